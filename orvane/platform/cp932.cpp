/*
 * Converts between UTF-16 and code page 932, and decodes UTF-8 strictly, for whole texts and for
 * files read in pieces. The code page functions share one set of tables, built from iconv on first
 * use and read without a lock afterwards. ASCII bypasses these tables on the main paths. The
 * piecewise decoders keep no state between calls: they return how many bytes they took, and the
 * caller must put the remaining ones in front of the next piece. On an invalid sequence they
 * return -1 and leave the output at its former length.
 */
#include "orvane/platform/cp932.h"

#include "orvane/platform/memory.h"

#include <QStringDecoder>
#include <QList>
#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <iconv.h>
#include <cerrno>

namespace orvane::cp932 {
namespace {

// Decode table built once from the platform codec (glibc's CP932), which
// decodes by Microsoft's table. Encoding is our own reverse of it.
struct Tables {
    std::array<char32_t, 256> single{};     // 0 = not a single-byte char
    std::array<bool, 256> lead{};
    std::vector<char32_t> dbl;               // index (lead<<8|trail) -> cp, 0 = invalid
    std::unordered_map<char32_t, uint16_t> enc;  // cp -> code (<=0xFF single byte)
    std::vector<uint16_t> bmp;                   // enc flattened for cp < 0x10000, 0 = none
};

// Returns 0 unless the whole input gives exactly one character, so a rejected or partly read
// sequence counts as invalid.
char32_t iconv_one(iconv_t cd, const unsigned char* in, size_t n) {
    char* ip = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    size_t il = n;
    char32_t out[4] = {0, 0, 0, 0};
    char* op = reinterpret_cast<char*>(out);
    size_t ol = sizeof(out);
    // Puts the descriptor back into its initial state, so that a failed earlier sequence cannot
    // affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r == size_t(-1) || il != 0) return 0;
    // UTF-32LE writes no byte-order mark, so one character is exactly 4 bytes.
    if (sizeof(out) - ol != 4) return 0;
    return out[0];
}

// ED/EE (NEC-selected IBM extensions) lose to FA-FC for the same character,
// as Windows' encoder prefers; otherwise the lowest code wins.
int rank(uint16_t code) {
    // The offset lifts these codes above every 16-bit value: 0xED40 ranks as 0x2ED40 and loses
    // even to 0xFC4B.
    if (code >= 0xED40 && code <= 0xEEFC) return 0x20000 + code;
    return code;
}

const Tables& tables() {
    static Tables t;
    static std::once_flag once;
    std::call_once(once, [] {
        t.dbl.assign(65536, 0);
        iconv_t cd = iconv_open("UTF-32LE", "CP932");
        if (cd == iconv_t(-1)) cd = iconv_open("UTF-32LE", "WINDOWS-31J");
        // Without a codec the lead flags stay false and bmp stays empty. ASCII still converts, and
        // everything else is treated as invalid or not encodable.
        if (cd == iconv_t(-1)) return;
        // Several codes may decode to one character; the one with the lowest rank is kept for
        // encoding.
        auto put = [&](char32_t cp, uint16_t code) {
            auto it = t.enc.find(cp);
            if (it == t.enc.end() || rank(code) < rank(it->second)) t.enc[cp] = code;
        };
        for (int b = 0; b < 256; ++b) {
            // The gap between the two ranges, 0xA0 to 0xDF, holds single bytes such as the
            // half-width katakana.
            bool is_lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
            t.lead[b] = is_lead;
            if (is_lead) continue;
            unsigned char in[1] = {static_cast<unsigned char>(b)};
            // ASCII is taken as it stands, so 0x5C is a backslash whatever the codec says.
            char32_t cp = b < 0x80 ? char32_t(b) : iconv_one(cd, in, 1);
            if (cp || b == 0) {
                t.single[b] = cp;
                // NUL is left out of the reverse table, where code 0 means "none"; the encoders
                // handle it as ASCII before any lookup.
                if (b != 0) put(cp, uint16_t(b));
            }
        }
        for (int l = 0x81; l <= 0xFC; ++l) {
            if (!t.lead[l]) continue;
            for (int tr = 0x40; tr <= 0xFC; ++tr) {
                // 0x7F is never a trail byte. Pairs skipped here keep their 0 in dbl and so decode
                // as invalid.
                if (tr == 0x7F) continue;
                unsigned char in[2] = {static_cast<unsigned char>(l), static_cast<unsigned char>(tr)};
                char32_t cp = iconv_one(cd, in, 2);
                if (cp) {
                    t.dbl[(l << 8) | tr] = cp;
                    put(cp, uint16_t((l << 8) | tr));
                }
            }
        }
        iconv_close(cd);
        // JIS forms written as their full-width counterparts.
        const std::pair<char32_t, char32_t> extras[] = {
            {0x301C, 0xFF5E}, {0x2016, 0x2225}, {0x2212, 0xFF0D},
            {0x00A2, 0xFFE0}, {0x00A3, 0xFFE1}, {0x00AC, 0xFFE2}};
        // This works one way: U+301C is written with the code of U+FF5E, and decoding that code
        // gives U+FF5E. An entry the codec already supplied is not replaced.
        for (auto [jis, full] : extras) {
            auto it = t.enc.find(full);
            if (it != t.enc.end() && !t.enc.count(jis)) t.enc[jis] = it->second;
        }
        // A flat array spares the hash lookup for nearly all text. It is filled last, so that it
        // includes the extra forms too.
        t.bmp.assign(0x10000, 0);
        for (const auto& [cp, code] : t.enc)
            if (cp < 0x10000) t.bmp[cp] = code;
    });
    return t;
}

}  // namespace

bool can_encode(char32_t cp) {
    // Needed for NUL, which is not in enc, and it answers for ASCII without building the tables.
    if (cp < 0x80) return true;
    return tables().enc.count(cp) > 0;
}

namespace {

// Writes the encoding of [p, end) at out, at most two bytes per UTF-16 unit
// (three for a doubled quote is not possible: '"' is one unit and two bytes).
char* encode_to(const Tables& t, const char16_t* p, const char16_t* const end, char* out, bool double_quotes) {
    const bool have_bmp = !t.bmp.empty();
    while (p < end) {
        const char16_t u = *p++;
        if (u < 0x80) {
            *out++ = char(u);
            if (u == u'"' && double_quotes) *out++ = '"';
            continue;
        }
        // Code 0 remains for an unknown character, a lone surrogate or missing tables, and all of
        // them become "?".
        uint16_t code = 0;
        // The pair is consumed as one character, so an unknown one gives a single "?", not two.
        if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
            const auto it = t.enc.find(QChar::surrogateToUcs4(u, *p++));
            if (it != t.enc.end()) code = it->second;
        } else if (!QChar::isSurrogate(u) && have_bmp) {
            code = t.bmp[u];
        }
        if (code == 0) {
            *out++ = '?';
        } else if (code <= 0xFF) {
            *out++ = char(code);
        } else {
            *out++ = char(code >> 8);
            *out++ = char(code & 0xFF);
        }
    }
    return out;
}

}  // namespace

void append_encoded(QByteArray& out, QStringView text, bool double_quotes) {
    const Tables& t = tables();
    const qsizetype at = out.size();
    const qsizetype need = at + 2 * text.size();
    // At least doubling the capacity keeps many small appends from copying the buffer each time.
    if (out.capacity() < need) out.reserve(std::max(need, 2 * out.capacity()));
    out.resize(need);
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    // Taken after the resize, which may have moved the buffer.
    char* const begin = out.data() + at;
    char* const end = encode_to(t, p, p + text.size(), begin, double_quotes);
    // Cuts off the unused room. With 10 bytes already there, "aあb" reserves up to 16 and uses
    // 1+2+1, so 14 remain.
    out.resize(at + (end - begin));
}

QByteArray encode(const QString& text) {
    QByteArray out;
    append_encoded(out, text);
    return out;
}

namespace {

// The code point starting at p (a surrogate pair read whole) and whether
// the code page holds it; p moves past it.
bool next_encodable(const Tables& t, const char16_t*& p, const char16_t* end, char32_t& cp) {
    const char16_t u = *p++;
    cp = u;
    if (u < 0x80) return true;
    if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
        cp = QChar::surrogateToUcs4(u, *p++);
        return t.enc.count(cp) > 0;
    }
    // A lone surrogate has no code; cp then holds the bare surrogate unit.
    if (QChar::isSurrogate(u)) return false;
    return !t.bmp.empty() && t.bmp[u] != 0;
}

}  // namespace

bool encodable(QStringView text) {
    const Tables& t = tables();
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = p + text.size();
    char32_t cp = 0;
    while (p < end)
        if (!next_encodable(t, p, end, cp)) return false;
    return true;
}

QString unencodable_chars(QStringView text) {
    const Tables& t = tables();
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = p + text.size();
    QList<char32_t> seen;
    QString out;
    char32_t cp = 0;
    while (p < end) {
        // The call must stand first in the condition, because it is what moves p forward and sets
        // cp.
        if (next_encodable(t, p, end, cp) || seen.contains(cp)) continue;
        seen << cp;
        out += QString::fromUcs4(&cp, 1);
    }
    return out;
}

int unencodable_count(const QString& text) {
    int n = 0;
    // Going by code points, a surrogate pair counts once, matching the single "?" it is written
    // as.
    for (uint cp : text.toUcs4())
        if (!can_encode(cp)) ++n;
    return n;
}

namespace {
// With strict unset there is one U+FFFD for each byte that cannot be used, and decoding goes on at
// the next byte.
std::optional<QString> decode_impl(const QByteArray& bytes, bool strict) {
    const Tables& t = tables();
    // Straight into UTF-16: every byte gives at most one unit, and the code
    // page holds only characters of the basic plane.
    const qsizetype n = bytes.size();
    QString out(n, Qt::Uninitialized);
    orvane::prefer_large_pages(out.constData(), size_t(n) * sizeof(char16_t));
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    char16_t* const begin = o;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    auto put = [&o](char32_t cp) {
        if (cp < 0x10000) {
            *o++ = char16_t(cp);
        } else {
            *o++ = QChar::highSurrogate(cp);
            *o++ = QChar::lowSurrogate(cp);
        }
    };
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = b;
            continue;
        }
        if (t.lead[b]) {
            if (i + 1 < n) {
                // A failed pair uses up its lead byte alone, and the second byte is then read on
                // its own: 0x81 0x30 gives U+FFFD and "0".
                const char32_t cp = t.dbl[(b << 8) | p[i + 1]];
                if (cp) {
                    put(cp);
                    ++i;
                    continue;
                }
            }
            if (strict) return std::nullopt;
            *o++ = 0xFFFD;
            continue;
        }
        const char32_t cp = t.single[b];
        if (cp) {
            put(cp);
        } else {
            if (strict) return std::nullopt;
            *o++ = 0xFFFD;
        }
    }
    // A two-byte character fills one unit, so the text is often shorter than the bytes: 0x61 0x82
    // 0xA0 0x62 gives 3 units from 4.
    out.resize(o - begin);
    return out;
}
}  // namespace

std::optional<QString> decode_strict(const QByteArray& bytes) { return decode_impl(bytes, true); }

qsizetype decode_piece(QString& out, QByteArrayView bytes, bool last) {
    const Tables& t = tables();
    const qsizetype n = bytes.size();
    const qsizetype at = out.size();
    // Room for two units a byte; what is not used is taken back below.
    out.resize(at + 2 * n);
    char16_t* o = reinterpret_cast<char16_t*>(out.data()) + at;
    char16_t* const begin = o;
    auto put = [&o](char32_t cp) {
        if (cp < 0x10000) {
            *o++ = char16_t(cp);
        } else {
            *o++ = QChar::highSurrogate(cp);
            *o++ = QChar::lowSurrogate(cp);
        }
    };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    qsizetype i = 0;
    for (; i < n; ++i) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = b;
            continue;
        }
        char32_t cp = 0;
        if (t.lead[b]) {
            // The count returned then excludes this byte. For 0x61 0x82 it is 1, and the next
            // piece must begin with 0x82. A piece holding nothing but a lead byte returns 0, so
            // the caller has to add bytes to get any further.
            if (i + 1 >= n && !last) break;  // its trail byte comes with the next piece
            // At the end of the last piece no trail byte can follow, so cp stays 0 and the
            // sequence is invalid.
            if (i + 1 < n) cp = t.dbl[(b << 8) | p[i + 1]];
            if (cp) ++i;
        } else {
            cp = t.single[b];
        }
        // A real NUL byte was already handled as ASCII, so 0 here can only mean invalid.
        if (!cp) {
            // Takes back what this piece had added, so the caller keeps just the text of the
            // earlier pieces.
            out.resize(at);
            return -1;
        }
        put(cp);
    }
    out.resize(at + (o - begin));
    return i;
}

// Follows the same steps as decode_piece, and the two must be changed together so that their
// counts agree.
qsizetype valid_piece(QByteArrayView bytes, bool last) {
    const Tables& t = tables();
    const qsizetype n = bytes.size();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    qsizetype i = 0;
    for (; i < n; ++i) {
        const unsigned char b = p[i];
        if (b < 0x80) continue;
        if (t.lead[b]) {
            // Stopping at i leaves the lead byte for the next piece; in the last piece it is an
            // error.
            if (i + 1 >= n) return last ? -1 : i;
            if (!t.dbl[(b << 8) | p[i + 1]]) return -1;
            ++i;
            continue;
        }
        if (!t.single[b]) return -1;
    }
    return i;
}
// Without strict, decode_impl has no path that returns nullopt, so there is a value to
// dereference.
QString decode_replace(const QByteArray& bytes) { return *decode_impl(bytes, false); }

}  // namespace orvane::cp932

namespace orvane {
std::optional<QString> decode_utf8_strict(const QByteArray& bytes) {
    QByteArray b = bytes;
    if (b.startsWith("\xEF\xBB\xBF")) b.remove(0, 3);
    // Stateless makes a character cut off at the end an error, instead of holding it back for a
    // later call.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec.decode(b);
    if (dec.hasError()) return std::nullopt;
    return s;
}

qsizetype decode_utf8_piece(QString& out, QByteArrayView bytes, bool first, bool last) {
    qsizetype begin = 0;
    // The decoder drops one further mark itself in the first piece, which is why that piece needs
    // six bytes: two marks of three.
    if (first && bytes.startsWith("\xEF\xBB\xBF")) begin = 3;
    qsizetype end = bytes.size();
    if (!last) {
        // Leave a character whose bytes are not all here yet.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        // Steps back over the continuation bytes (10xxxxxx), four at most, so that j - 1 is the
        // last byte that could start a character.
        qsizetype j = end;
        while (j > begin && end - j < 4 && (p[j - 1] & 0xC0) == 0x80) --j;
        if (j > begin) {
            const unsigned char lead = p[j - 1];
            const int len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            // For a piece ending in 0xE3 0x81 the lead asks for 3 bytes and 2 are there, so both
            // are left for the next piece. Malformed bytes stay in and are reported by the
            // decoder.
            if (len > 1 && end - (j - 1) < len) end = j - 1;
        }
    }
    // Only the first piece may start with a mark to drop, as the whole text would.
    const auto flags = first ? QStringDecoder::Flag::Stateless
                             : QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
    QStringDecoder dec(QStringDecoder::Utf8, flags);
    const QByteArrayView piece = bytes.sliced(begin, end - begin);
    const qsizetype at = out.size();
    // requiredSpace is an upper bound; the rest is cut off once the real end is known.
    out.resize(at + dec.requiredSpace(piece.size()));
    QChar* const o = out.data() + at;
    QChar* const e = dec.appendToBuffer(o, piece);
    if (dec.hasError()) {
        out.resize(at);
        return -1;
    }
    out.resize(at + (e - o));
    // Counts bytes of the input, including a dropped mark, so the caller can go on from this
    // offset.
    return end;
}
}  // namespace orvane
