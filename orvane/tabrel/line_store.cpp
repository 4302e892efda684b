#include "orvane/tabrel/line_store.h"

#include "orvane/platform/file_errors.h"
#include "orvane/platform/sheet.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/excel_importer.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace tabrel {

namespace {

// Blocks beyond this much memory go to the temporary file.
constexpr qsizetype kMemoryBytes = 8 << 20;

constexpr int kTexts = LineList::kTextCount;

// A line as written: its amount first (set_amount writes it in place), a
// byte of flags, the numbers that are not 0 as variable-length integers, then
// each of the texts as a code: 0 and 1 for the same text as the field had
// one or two lines before in the block (lines share their accounts, taxes,
// status and sheet), else its length + 2 and its UTF-8 bytes.
enum : quint8 {
    kHasDate = 1,
    kHasRule = 2,
    kHasLineNo = 4,
    kHasDupRef = 8,
    kHasSheet = 16,
    kHasTag = 32,
    kHasBalance = 64,
    kHasTekiyoRule = 128,
};

char* _put_varint(char* o, quint64 v) {
    while (v >= 0x80) {
        *o++ = char(0x80 | (v & 0x7F));
        v >>= 7;
    }
    *o++ = char(v);
    return o;
}

quint64 _get_varint(const char*& p) {
    quint64 v = 0;
    int shift = 0;
    while (true) {
        const auto b = quint8(*p++);
        v |= quint64(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
        shift += 7;
    }
}

quint64 _zigzag(qint64 v) { return (quint64(v) << 1) ^ quint64(v >> 63); }
qint64 _unzigzag(quint64 v) { return qint64(v >> 1) ^ -qint64(v & 1); }

const QString& _text_of(const ShiwakeLine& l, int i) {
    switch (i) {
    case 0: return l.kari_kanjo_name;
    case 1: return l.kari_hojo_name;
    case 2: return l.kasi_kanjo_name;
    case 3: return l.kasi_hojo_name;
    case 4: return l.kari_zei_kubun;
    case 5: return l.kasi_zei_kubun;
    case 6: return l.tekiyo;
    case 7: return l.tekiyo2;
    case 8: return l.tekiyo3;
    case 9: return l.source_sheet;
    case 10: return l.sha256;
    case 11: return l.status;
    case 12: return l.unconv_reason;
    default: return l.row_tekiyo;
    }
}

// The texts of the last two lines of a block, by field.
struct Recent {
    QByteArrayView text[kTexts][2];
    void push(int i, QByteArrayView t) {
        text[i][1] = text[i][0];
        text[i][0] = t;
    }
};

}  // namespace

struct LineList::Store {
    struct Block {
        QByteArray bytes;   // in memory; empty once written to the file
        qint64 at = -1;     // place in the file, -1 while in memory
        qsizetype size = 0;  // bytes
        int lines = 0;
        std::vector<qsizetype> offsets;  // of each line in the block
    };
    std::vector<Block> blocks;
    qsizetype count = 0;
    qsizetype memory = 0;  // bytes of the blocks kept in memory
    std::unique_ptr<QTemporaryFile> file;
    QSet<quint32> reversed;  // sheet << 8 | tag
    // Where the last two lines' texts stand in the block being filled.
    struct Placed {
        qsizetype at = 0, len = -1;  // -1: none yet in this block
    };
    Placed recent[kTexts][2];
    // The texts those came from, held so that their data stays what it was:
    // a line whose text is the very same (accounts, taxes, statuses and
    // sheets are shared by the lines) takes its code without encoding it.
    QString sources[kTexts][2];

    // Reading is shared by copies on two threads (the store while the result
    // grid paints): the caches below and the file's place are taken under it.
    mutable std::mutex reading;
    // The last block read from the file, and the lines of the last block decoded.
    mutable qsizetype cached_block = -1;
    mutable QByteArray cached_bytes;
    mutable qsizetype decoded_block = -1;
    mutable std::vector<ShiwakeLine> decoded;

    void append(const ShiwakeLine& l, quint8 tag, quint16 sheet) {
        if (blocks.empty() || blocks.back().lines == kLinesPerBlock) {
            const qsizetype last = blocks.empty() ? 0 : blocks.back().size;
            spill_last();
            blocks.emplace_back();
            blocks.back().offsets.reserve(kLinesPerBlock);
            blocks.back().bytes.reserve(last + last / 8 + 4096);  // about as long as the one before
        }
        Block& b = blocks.back();
        if (b.lines == 0)
            for (auto& field : recent) field[0] = field[1] = Placed{};
        qsizetype need = 8 + 1 + 8 * 10;
        for (int i = 0; i < kTexts; ++i) need += 5 + 3 * _text_of(l, i).size();
        const qsizetype at = b.bytes.size();
        if (b.bytes.capacity() < at + need) b.bytes.reserve(std::max(at + need, 2 * b.bytes.capacity()));
        b.bytes.resize(at + need);
        char* const base = b.bytes.data();
        char* o = base + at;
        std::memcpy(o, &l.kingaku, 8);
        o += 8;
        quint8 flags = 0;
        if (l.shi_date.isValid()) flags |= kHasDate;
        if (l.compound_rule_id) flags |= kHasRule;
        if (l.compound_line_no) flags |= kHasLineNo;
        if (l.dup_ref_id) flags |= kHasDupRef;
        if (sheet) flags |= kHasSheet;
        if (tag) flags |= kHasTag;
        if (l.balance) flags |= kHasBalance;
        if (l.rule_id) flags |= kHasTekiyoRule;
        *o++ = char(flags);
        o = _put_varint(o, _zigzag(l.raw_row_index));
        if (flags & kHasDate) o = _put_varint(o, _zigzag(l.shi_date.toJulianDay()));
        if (flags & kHasRule) o = _put_varint(o, _zigzag(l.compound_rule_id));
        if (flags & kHasLineNo) o = _put_varint(o, _zigzag(l.compound_line_no));
        if (flags & kHasDupRef) o = _put_varint(o, _zigzag(l.dup_ref_id));
        if (flags & kHasSheet) o = _put_varint(o, sheet);
        if (flags & kHasTag) *o++ = char(tag);
        if (flags & kHasBalance) o = _put_varint(o, _zigzag(*l.balance));
        if (flags & kHasTekiyoRule) o = _put_varint(o, _zigzag(l.rule_id));
        char tmp[8];
        for (int i = 0; i < kTexts; ++i) {
            const QString& s = _text_of(l, i);
            int same = same_source(i, s);
            // Written after a room of five bytes for the code, then moved up.
            char* const text = o + 5;
            qsizetype len = 0;
            if (same < 0) {
                len = orvane::text::put_utf8(text, s) - text;
                for (int k = 0; k < 2 && same < 0; ++k)
                    if (recent[i][k].len == len && std::memcmp(base + recent[i][k].at, text, size_t(len)) == 0) same = k;
            }
            if (same >= 0) {
                *o++ = char(same);
                const Placed p = recent[i][same];
                if (same == 0 && recent[i][1].len == p.len && recent[i][1].at == p.at) continue;  // nothing moves
                recent[i][1] = recent[i][0];
                recent[i][0] = p;
                QString from = sources[i][same];
                sources[i][1] = std::move(sources[i][0]);
                sources[i][0] = std::move(from);
                continue;
            }
            sources[i][1] = std::move(sources[i][0]);
            sources[i][0] = s;
            char* const code_end = _put_varint(tmp, quint64(len) + 2);
            const qsizetype code_len = code_end - tmp;
            std::memcpy(o, tmp, size_t(code_len));
            std::memmove(o + code_len, text, size_t(len));
            recent[i][1] = recent[i][0];
            recent[i][0] = {o + code_len - base, len};
            o += code_len + len;
        }
        b.bytes.resize(o - base);
        b.offsets.push_back(at);
        b.size = b.bytes.size();
        ++b.lines;
        ++count;
        if (decoded_block == qsizetype(blocks.size()) - 1) decoded_block = -1;
    }

    // Which of the last two lines' texts of field i is s itself (its code
    // then as the comparison of bytes would find it: the first of equal
    // ones), or -1.
    int same_source(int i, const QString& s) const {
        for (int k = 0; k < 2; ++k) {
            const Placed& p = recent[i][k];
            if (p.len < 0 || sources[i][k].constData() != s.constData() || sources[i][k].size() != s.size()) continue;
            const Placed& first = recent[i][0];
            return k == 1 && first.len == p.len && first.at == p.at ? 0 : k;
        }
        return -1;
    }

    // A full block goes to the file once the memory kept is used up.
    void spill_last() {
        if (blocks.empty()) return;
        Block& b = blocks.back();
        if (memory + b.size <= kMemoryBytes) {
            b.bytes.squeeze();
            memory += b.size;
            return;
        }
        if (!file) {
            file = std::make_unique<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("orvane_import_XXXXXX")));
            if (!file->open())
                throw orvane::ReadError(QStringLiteral("一時ファイルを作成できません: %1").arg(file->errorString()));
            // Used from the run's thread, then from the window's: no events of its own.
            file->moveToThread(nullptr);
        }
        const qint64 at = file->size();
        // Flushed at once: a full temporary folder stops the run here, with
        // its reason, not the store at 取込確定 that reads the block back.
        if (!file->seek(at) || file->write(b.bytes) != b.size || !file->flush())
            throw orvane::ReadError(orvane::disk_full_first(
                QStringLiteral("一時ファイルに書き込めません（%1）: %2")
                    .arg(QDir::toNativeSeparators(QFileInfo(file->fileName()).absolutePath()),
                         orvane::write_error_text(*file, file->fileName(), b.size))));
        b.at = at;
        b.bytes = QByteArray();
    }

    // The bytes of block i, in memory or read from the file into `into`.
    // The file is read under `reading`.
    const QByteArray& bytes_of(qsizetype i, QByteArray& into, std::unique_lock<std::mutex>* held = nullptr) const {
        const Block& b = blocks[size_t(i)];
        if (b.at < 0) return b.bytes;
        std::unique_lock<std::mutex> lock(reading, std::defer_lock);
        if (!held) lock.lock();
        into.resize(b.size);
        if (!file->seek(b.at) || file->read(into.data(), b.size) != b.size)
            throw orvane::ReadError(QStringLiteral("一時ファイルを読めません: %1").arg(file->errorString()));
        return into;
    }

    // The same through the cache of the last block read; under `reading`.
    const QByteArray& cached_bytes_of(qsizetype i, std::unique_lock<std::mutex>& held) const {
        const Block& b = blocks[size_t(i)];
        if (b.at < 0) return b.bytes;
        if (cached_block != i) {
            cached_block = -1;
            bytes_of(i, cached_bytes, &held);
            cached_block = i;
        }
        return cached_bytes;
    }

    // The lines of a block, read one after another.
    void views(const char* block, int n, View* out) const {
        Recent recent_texts;
        const char* p = block;
        for (int k = 0; k < n; ++k) {
            View& v = out[k];
            std::memcpy(&v.kingaku, p, 8);
            p += 8;
            const auto flags = quint8(*p++);
            v.raw_row_index = int(_unzigzag(_get_varint(p)));
            v.has_date = flags & kHasDate;
            v.julian_day = v.has_date ? _unzigzag(_get_varint(p)) : 0;
            v.compound_rule_id = flags & kHasRule ? _unzigzag(_get_varint(p)) : 0;
            v.compound_line_no = flags & kHasLineNo ? int(_unzigzag(_get_varint(p))) : 0;
            v.dup_ref_id = flags & kHasDupRef ? _unzigzag(_get_varint(p)) : 0;
            const quint32 sheet = flags & kHasSheet ? quint32(_get_varint(p)) : 0;
            const quint32 tag = flags & kHasTag ? quint8(*p++) : 0;
            v.has_balance = flags & kHasBalance;
            v.balance = v.has_balance ? _unzigzag(_get_varint(p)) : 0;
            v.rule_id = flags & kHasTekiyoRule ? _unzigzag(_get_varint(p)) : 0;
            for (int i = 0; i < kTexts; ++i) {
                const quint64 code = _get_varint(p);
                if (code < 2) {
                    const QByteArrayView t = recent_texts.text[i][code];
                    recent_texts.push(i, t);
                    v.text[i] = t;
                } else {
                    const QByteArrayView t(p, qsizetype(code - 2));
                    p += code - 2;
                    recent_texts.push(i, t);
                    v.text[i] = t;
                }
            }
            if (tag && reversed.contains(sheet << 8 | tag)) {
                std::swap(v.text[KariKanjo], v.text[KasiKanjo]);
                std::swap(v.text[KariHojo], v.text[KasiHojo]);
                std::swap(v.text[KariZei], v.text[KasiZei]);
            }
        }
    }

    ShiwakeLine line(qsizetype index) const {
        std::unique_lock<std::mutex> lock(reading);
        const qsizetype b = index / kLinesPerBlock;
        if (decoded_block != b) {
            decoded_block = -1;
            const Block& blk = blocks[size_t(b)];
            std::vector<View> vs(size_t(blk.lines));
            views(cached_bytes_of(b, lock).constData(), blk.lines, vs.data());
            decoded.assign(size_t(blk.lines), ShiwakeLine{});
            for (int k = 0; k < blk.lines; ++k) {
                const View& v = vs[size_t(k)];
                ShiwakeLine& l = decoded[size_t(k)];
                l.shi_date = v.has_date ? QDate::fromJulianDay(v.julian_day) : QDate();
                l.compound_rule_id = v.compound_rule_id;
                l.dup_ref_id = v.dup_ref_id;
                l.kingaku = v.kingaku;
                l.raw_row_index = v.raw_row_index;
                l.compound_line_no = v.compound_line_no;
                l.balance = v.has_balance ? std::optional<qint64>(v.balance) : std::nullopt;
                l.rule_id = v.rule_id;
                QString* texts[kTexts] = {&l.kari_kanjo_name, &l.kari_hojo_name, &l.kasi_kanjo_name, &l.kasi_hojo_name,
                                          &l.kari_zei_kubun,  &l.kasi_zei_kubun, &l.tekiyo,          &l.tekiyo2,
                                          &l.tekiyo3,         &l.source_sheet,   &l.sha256,          &l.status,
                                          &l.unconv_reason,   &l.row_tekiyo};
                for (int i = 0; i < kTexts; ++i)
                    *texts[i] = v.text[i].isEmpty() ? QString() : QString::fromUtf8(v.text[i]);
            }
            decoded_block = b;
        }
        return decoded[size_t(index % kLinesPerBlock)];
    }
};

LineList::LineList() : d_(std::make_shared<Store>()) {}

LineList::LineList(const QList<ShiwakeLine>& lines) : LineList() {
    for (const ShiwakeLine& l : lines) d_->append(l, 0, 0);
}

LineList::~LineList() = default;
LineList::LineList(const LineList&) = default;
LineList& LineList::operator=(const LineList&) = default;
LineList::LineList(LineList&& other) : d_(std::exchange(other.d_, std::make_shared<Store>())) {}
LineList& LineList::operator=(LineList&& other) {
    if (this != &other) d_ = std::exchange(other.d_, std::make_shared<Store>());
    return *this;
}

qsizetype LineList::size() const { return d_->count; }

void LineList::_detach() {
    if (d_.use_count() == 1) return;
    *this = mapped([](ShiwakeLine&) {});
}

void LineList::append(const ShiwakeLine& line, quint8 reverse_tag, quint16 sheet) {
    _detach();
    d_->append(line, reverse_tag, sheet);
}

void LineList::reverse(quint16 sheet, quint8 tag) {
    if (tag == 0) return;
    d_->reversed.insert(quint32(sheet) << 8 | tag);
    d_->decoded_block = -1;
}

void LineList::set_amount(qsizetype index, double amount) {
    Store& s = *d_;
    const qsizetype b = index / kLinesPerBlock;
    Store::Block& blk = s.blocks[size_t(b)];
    const qsizetype at = blk.offsets[size_t(index % kLinesPerBlock)];  // the amount comes first
    if (blk.at < 0) {
        std::memcpy(blk.bytes.data() + at, &amount, sizeof amount);
    } else {
        if (!s.file->seek(blk.at + at) ||
            s.file->write(reinterpret_cast<const char*>(&amount), sizeof amount) != qint64(sizeof amount))
            throw orvane::ReadError(QStringLiteral("一時ファイルに書き込めません: %1").arg(s.file->errorString()));
        if (s.cached_block == b) s.cached_block = -1;
    }
    if (s.decoded_block == b) s.decoded_block = -1;
}

ShiwakeLine LineList::at(qsizetype index) const { return d_->line(index); }
ShiwakeLine LineList::operator[](qsizetype index) const { return d_->line(index); }
ShiwakeLine LineList::const_iterator::operator*() const { return list_->at(i_); }

QList<ShiwakeLine> LineList::to_list() const {
    QList<ShiwakeLine> out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i) out.append(d_->line(i));
    return out;
}

void LineList::for_each_block(const std::function<void(const View*, int)>& fn) const {
    View views[kLinesPerBlock];
    // A buffer of its own: the views stay valid whatever another reader of
    // these lines reads meanwhile.
    QByteArray bytes;
    for (qsizetype b = 0; b < qsizetype(d_->blocks.size()); ++b) {
        const Store::Block& blk = d_->blocks[size_t(b)];
        d_->views(d_->bytes_of(b, bytes).constData(), blk.lines, views);
        fn(views, blk.lines);
    }
}

qsizetype LineList::block_count() const { return qsizetype(d_->blocks.size()); }

LineList LineList::block_lines(qsizetype b) const {
    LineList out;
    const Store& s = *d_;
    const Store::Block& from = s.blocks[size_t(b)];
    QByteArray read;
    const QByteArray& bytes = s.bytes_of(b, read);
    Store& o = *out.d_;
    Store::Block& to = o.blocks.emplace_back();
    to.bytes = QByteArray(bytes.constData(), from.size);
    to.size = from.size;
    to.lines = from.lines;
    to.offsets = from.offsets;
    o.count = from.lines;
    o.memory = from.size;
    o.reversed = s.reversed;
    return out;
}

LineList LineList::mapped(const std::function<void(ShiwakeLine&)>& fn) const {
    LineList out;
    for (qsizetype i = 0; i < size(); ++i) {
        ShiwakeLine l = d_->line(i);
        fn(l);
        out.d_->append(l, 0, 0);
    }
    return out;
}

}  // namespace tabrel
