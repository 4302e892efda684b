/*
 * Measures, cuts, orders, folds and formats text for code that must treat Unicode code points,
 * Japanese widths and ledger wording alike. The functions take text in and give a new value back;
 * none keeps state that a later call depends on. Some build on others: is_closing_label first asks
 * is_closing_word, yen rounds through round_half_even, and re hands its options to compiled.
 * QString stores UTF-16 units, so the code that counts, cuts, orders or encodes has to handle
 * surrogate pairs itself.
 */
#include "orvane/platform/text_util.h"

#include <QLocale>
#include <cmath>

namespace orvane::text {

// A valid surrogate pair counts once; an unpaired half counts as one character by itself.
int char_count(const QString& s) {
    int n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

QString cut(const QString& s, int n) {
    if (n <= 0) return QString();
    if (s.size() <= n) return s;  // n units hold n characters at most
    int count = 0;
    qsizetype i = 0;
    // i moves by whole characters, so it can pass n. With n = 2, a BMP character followed by a
    // pair stops at i = 3, and three units are kept.
    while (i < s.size() && count < n) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) i += 2;
        else i += 1;
        ++count;
    }
    return s.left(i);
}

bool less_by_code_point(const QString& a, const QString& b) {
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        // Surrogates (U+D800–DFFF) stand for code points above every BMP one.
        const bool sx = QChar::isSurrogate(x), sy = QChar::isSurrogate(y);
        // By unit, U+20000 (first unit D840) would sort before U+FF5E; here the non-surrogate side
        // comes first. Two surrogates can be compared by unit, as high surrogates rise with the
        // code point.
        if (sx != sy) return sx < sy;
        return x < y;
    }
    // A prefix sorts before the longer text, and equal texts give false, as a strict ordering for
    // sorting needs.
    return a.size() < b.size();
}

QString fold_width(const QString& s) {
    QString out = s;
    for (qsizetype i = 0; i < out.size(); ++i) {
        ushort c = out[i].unicode();
        // The full-width block runs parallel to ASCII: U+FF21 − 0xFEE0 = 0x41, "A". One unit
        // replaces one unit, so length and positions stay the same.
        if (c >= 0xFF01 && c <= 0xFF5E) out[i] = QChar(ushort(c - 0xFEE0));
        else if (c == 0x3000) out[i] = QChar(' ');
    }
    return out;
}

QString fold_digits(const QString& s) {
    QString out = s;
    for (qsizetype i = 0; i < out.size(); ++i) {
        ushort c = out[i].unicode();
        if (c >= 0xFF10 && c <= 0xFF19) out[i] = QChar(ushort('0' + (c - 0xFF10)));
    }
    return out;
}

namespace {

bool _is_bracket(char16_t c) {
    switch (c) {
    case u'(': case u')': case u'[': case u']': case u'{': case u'}':
    case u'「': case u'」': case u'『': case u'』': case u'【': case u'】': case u'〔': case u'〕':
    case u'〈': case u'〉': case u'《': case u'》': case u'〘': case u'〙': case u'〖': case u'〗':
        return true;
    default: return false;
    }
}

}  // namespace

QString match_form(const QString& s) {
    // Most texts need nothing: printable ASCII without brackets or runs of blanks.
    bool plain = true;
    for (qsizetype i = 0; i < s.size() && plain; ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x20 || c > 0x7E || _is_bracket(c) || (c == u' ' && i > 0 && s[i - 1] == u' ')) plain = false;
    }
    if (plain) return s;
    const QString folded = s.normalized(QString::NormalizationForm_KC);
    QString out;
    out.reserve(folded.size());
    // Brackets are tested after normalisation because NFKC can produce them: "㈱" becomes "(株)" and
    // leaves here as " 株 ".
    for (QChar c : folded) {
        if (c.isSpace() || _is_bracket(c.unicode())) {
            // A blank or bracket after a blank already written adds nothing, so a mixed run such
            // as ") (" comes out as one blank.
            if (!out.isEmpty() && out.back() == u' ') continue;
            out.append(u' ');
        } else {
            out.append(c);
        }
    }
    return out;
}

QRegularExpression re(const QString& pattern, bool case_insensitive) {
    QRegularExpression::PatternOptions o = QRegularExpression::UseUnicodePropertiesOption;
    if (case_insensitive) o |= QRegularExpression::CaseInsensitiveOption;
    return compiled(pattern, o);
}

bool is_closing_word(QStringView cell) {
    // Blanks anywhere go: ledgers print "合　計" as often as "合計".
    QChar buf[4];
    qsizetype n = 0;
    for (QChar c : cell) {
        if (c.isSpace() || c == QChar(0x3000)) continue;
        // The longest words have four characters, so a fifth non-blank one settles the answer and
        // keeps the writes inside buf.
        if (n == 4) return false;
        buf[n++] = c;
    }
    const QStringView t(buf, n);
    if (t.isEmpty()) return false;
    static const QString words[] = {QStringLiteral("合計"),     QStringLiteral("小計"),     QStringLiteral("総合計"),
                                    QStringLiteral("総計"),     QStringLiteral("計"),       QStringLiteral("前月繰越"),
                                    QStringLiteral("次月繰越"), QStringLiteral("繰越")};
    for (const QString& w : words)
        if (t == w) return true;
    return false;
}

bool is_closing_label(QStringView cell) {
    if (is_closing_word(cell)) return true;
    QString compact;
    QStringView s = cell;
    // The blank-free copy is built only once a blank is met. s then views compact, which has to
    // live until the search below is done.
    for (QChar c : cell)
        if (c.isSpace() || c == QChar(0x3000)) {
            for (QChar d : cell)
                if (!d.isSpace() && d != QChar(0x3000)) compact += d;
            s = compact;
            break;
        }
    // A lone 計 counts only as the whole cell, through is_closing_word; a text such as 会計 holds
    // none of these four.
    static const char16_t* const words[] = {u"小計", u"合計", u"総計", u"繰越"};
    for (const char16_t* w : words)
        if (s.contains(QStringView(w))) return true;
    return false;
}

double round_half_even(double v) {
    // In any rounding mode, without reading or setting it (that costs more
    // than the rounding): std::round takes halves away from zero, and only
    // an exact half goes to its even neighbour instead.
    if (std::fabs(v - std::trunc(v)) != 0.5) return std::round(v);
    // Half of an exact half ends in .25 or .75, so this round never meets a tie: 2.5 gives 1.25,
    // 1, then 2; 3.5 gives 1.75, 2, then 4.
    return 2.0 * std::round(v / 2.0);
}

QString yen(double amount) {
    double r = round_half_even(amount);
    // Tested after rounding, so 0.5 and -0.4 also give the empty text.
    if (r == 0) return QString();
    qint64 v = qint64(r);
    bool neg = v < 0;
    QString digits = QString::number(neg ? -v : v);
    QString out;
    int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        // A comma goes in where the digits left are a multiple of three: with 1234567 that is
        // before index 1 (six left) and index 4 (three left).
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return neg ? "-" + out : out;
}

char* put_utf8(char* o, QStringView text) {
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        const char16_t u = *p++;
        if (u < 0x80) {
            *o++ = char(u);
        } else if (u < 0x800) {
            *o++ = char(0xC0 | (u >> 6));
            *o++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
            // Two units become four bytes here, which stays within the three bytes per unit the
            // caller has to provide.
            const char32_t cp = QChar::surrogateToUcs4(u, *p++);
            *o++ = char(0xF0 | (cp >> 18));
            *o++ = char(0x80 | ((cp >> 12) & 0x3F));
            *o++ = char(0x80 | ((cp >> 6) & 0x3F));
            *o++ = char(0x80 | (cp & 0x3F));
        } else if (QChar::isSurrogate(u)) {
            *o++ = '?';
        } else {
            *o++ = char(0xE0 | (u >> 12));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
            *o++ = char(0x80 | (u & 0x3F));
        }
    }
    return o;
}

}  // namespace orvane::text
