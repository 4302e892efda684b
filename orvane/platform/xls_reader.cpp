/*
 * Reads legacy Excel .xls workbooks into sheets of typed cells. read_all loads the file, Compound
 * takes the workbook stream out of the OLE container, and Biff8 decodes it: first the
 * workbook-wide records, then each worksheet at the position those records gave, because cells
 * refer back to the shared strings, formats and date system. A stream that does not open as BIFF8
 * is handed to libfreexl, which reads the file itself by name. Inconsistent structures are thrown
 * as Bad inside and leave read_all as a ReadError naming the file. The cell limit is a running
 * total over all sheets of the workbook.
 */
#include "orvane/platform/xls_reader.h"

#include "orvane/platform/regular_file.h"

#include "orvane/platform/xlsx_reader.h"

#include <freexl.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cmath>
#include <cstring>

namespace orvane::xls {
namespace {

// The plain text a user gets for a workbook this reader cannot take.
QString cannot_read() {
    return QStringLiteral("この .xls ファイルは読めません。Excel で .xlsx として保存し直してください");
}

struct Bad {};  // a structure that does not hold together; turned into ReadError

// Little-endian, with the bounds checked before the bytes are touched. u32 is built on it, so a
// structure cut short raises Bad instead of reading past the end.
quint16 u16(const QByteArray& b, qsizetype at) {
    if (at < 0 || at + 2 > b.size()) throw Bad{};
    return quint16(uchar(b[at])) | quint16(uchar(b[at + 1])) << 8;
}
quint32 u32(const QByteArray& b, qsizetype at) { return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16; }
double f64(const QByteArray& b, qsizetype at) {
    if (at < 0 || at + 8 > b.size()) throw Bad{};
    quint64 v = 0;
    // Bytes are taken from the highest down, which puts the little-endian value together by
    // arithmetic rather than by the host's own byte order.
    for (int k = 7; k >= 0; --k) v = v << 8 | uchar(b[at + k]);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// ---- the OLE compound file around the workbook stream

class Compound {
public:
    explicit Compound(QByteArray file) : f_(std::move(file)) {
        if (f_.size() < 512 || !looks_like_compound_file(f_)) throw Bad{};
        const int shift = u16(f_, 0x1E);
        // The sector size is stored as a power of two; only 9 (512 bytes) and 12 (4096 bytes) are
        // accepted.
        if (shift != 9 && shift != 12) throw Bad{};
        ssz_ = 1 << shift;
        mini_cutoff_ = u32(f_, 0x38);
        // The FAT sectors: 109 in the header, the rest in the DIFAT chain.
        QList<quint32> fat_sectors;
        for (int k = 0; k < 109; ++k) fat_sectors << u32(f_, 0x4C + 4 * k);
        quint32 difat = u32(f_, 0x44);
        // Each DIFAT sector gives all but its last four bytes to FAT sector numbers, 127 of them
        // at 512 bytes; the last four name the next DIFAT sector. The guard ends a chain that
        // loops back on itself.
        for (int guard = 0; difat < kMaxRegSect && guard < 1 << 20; ++guard) {
            const qsizetype at = offset(difat);
            for (int k = 0; k < ssz_ / 4 - 1; ++k) fat_sectors << u32(f_, at + 4 * k);
            difat = u32(f_, at + ssz_ - 4);
        }
        for (quint32 s : fat_sectors) {
            // Unused slots hold marker values from kMaxRegSect up. The real sectors are joined in
            // list order, because an entry's index in fat_ is the number of the sector it
            // describes.
            if (s >= kMaxRegSect) continue;
            const qsizetype at = offset(s);
            for (int k = 0; k < ssz_ / 4; ++k) fat_ << u32(f_, at + 4 * k);
        }
        // chain() walks fat_, so the directory and the mini FAT can be loaded only after the table
        // above is complete.
        dir_ = chain(u32(f_, 0x30), -1);
        minifat_ = chain(u32(f_, 0x3C), -1);
    }

    // The named stream ("Workbook", or "Book" of older writers).
    QByteArray stream(const QString& a, const QString& b) {
        QByteArray root_data;
        bool have_root = false;
        // Directory entries are 128 bytes each: the name comes first, then its length at 0x40, the
        // type at 0x42, the first sector at 0x74 and the size at 0x78.
        for (qsizetype e = 0; e + 128 <= dir_.size(); e += 128) {
            const int type = uchar(dir_[e + 0x42]);
            const int name_len = u16(dir_, e + 0x40);
            if (name_len < 2 || name_len > 64) continue;
            // The stored length is in bytes and includes the closing null: "Workbook" has 18, and
            // 18 / 2 − 1 = 8 characters.
            const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(dir_.constData() + e),
                                                    name_len / 2 - 1);
            const quint32 start = u32(dir_, e + 0x74);
            const qint64 size = u32(dir_, e + 0x78);
            // Type 5 is the root entry, whose own stream is the container for all small streams.
            // It has to be met before a small workbook stream can be cut out of it.
            if (type == 5 && !have_root) {
                root_data = chain(start, size);
                have_root = true;
            } else if (type == 2 && (name.compare(a, Qt::CaseInsensitive) == 0 ||
                                     name.compare(b, Qt::CaseInsensitive) == 0)) {
                // Streams of at least the cutoff size lie in ordinary sectors; shorter ones lie in
                // 64-byte pieces inside the root's data. A start number means a different place in
                // each case, so the choice must follow the size.
                if (size >= mini_cutoff_) return chain(start, size);
                if (!have_root) throw Bad{};
                return mini_chain(root_data, start, size);
            }
        }
        throw Bad{};
    }

private:
    static constexpr quint32 kMaxRegSect = 0xFFFFFFFA;

    qsizetype offset(quint32 sector) const {
        // The header takes up the place of one sector, so sector 0 starts at ssz_: byte 512 with
        // 512-byte sectors. The sector must lie wholly inside the file.
        const qint64 at = (qint64(sector) + 1) * ssz_;
        if (at + ssz_ > f_.size()) throw Bad{};
        return qsizetype(at);
    }
    // The sectors of a chain; size -1 takes the whole chain.
    QByteArray chain(quint32 s, qint64 size) const {
        QByteArray out;
        for (qint64 guard = 0; s < kMaxRegSect; ++guard) {
            // A known size stops the walk as soon as enough is read: 5000 bytes take ten 512-byte
            // sectors (5120), cut to 5000 below. The guard bounds a chain that loops by the number
            // of FAT entries.
            if (guard > fat_.size() || (size >= 0 && out.size() >= size)) break;
            out += f_.mid(offset(s), ssz_);
            if (s >= quint32(fat_.size())) throw Bad{};
            s = fat_[s];
        }
        if (size >= 0) {
            // A chain that ends before the stated size is refused rather than passed on short.
            if (out.size() < size) throw Bad{};
            out.truncate(qsizetype(size));
        }
        return out;
    }
    QByteArray mini_chain(const QByteArray& mini, quint32 s, qint64 size) const {
        QByteArray out;
        for (qint64 guard = 0; s < kMaxRegSect && out.size() < size; ++guard) {
            if (guard > minifat_.size() / 4) throw Bad{};
            // Mini sector numbers count 64-byte pieces of the root stream, with no header in
            // front: number 3 starts at byte 192.
            const qint64 at = qint64(s) * 64;
            if (at + 64 > mini.size()) throw Bad{};
            out += mini.mid(qsizetype(at), 64);
            // minifat_ is kept as raw bytes, four to an entry, so the next number is read at s *
            // 4; a number beyond the table raises Bad in u32.
            s = u32(minifat_, qsizetype(s) * 4);
        }
        if (out.size() < size) throw Bad{};
        out.truncate(qsizetype(size));
        return out;
    }

    QByteArray f_;
    int ssz_ = 512;
    quint32 mini_cutoff_ = 4096;
    QList<quint32> fat_;
    QByteArray dir_;
    QByteArray minifat_;
};

// ---- BIFF8 records

struct Record {
    quint16 type = 0;
    QByteArray data;
    QList<QByteArray> continues;  // CONTINUE records that follow it
};

// Walks the stream record by record: two bytes of type, two of length, then the data. It keeps a
// reference to the stream, which must outlive it.
class Records {
public:
    Records(const QByteArray& s, qsizetype at) : s_(s), at_(at) {}
    bool next(Record& r) {
        // Fewer than four bytes left is a normal end; a length that runs past the stream is not,
        // and raises Bad.
        if (at_ + 4 > s_.size()) return false;
        r.type = u16(s_, at_);
        const quint16 len = u16(s_, at_ + 2);
        if (at_ + 4 + len > s_.size()) throw Bad{};
        r.data = s_.mid(at_ + 4, len);
        at_ += 4 + len;
        r.continues.clear();
        // CONTINUE records are gathered with the record they extend, so callers never meet one by
        // itself. They stay separate pieces because StringReader has to know where each one
        // begins.
        while (at_ + 4 <= s_.size() && u16(s_, at_) == 0x003C) {
            const quint16 n = u16(s_, at_ + 2);
            if (at_ + 4 + n > s_.size()) throw Bad{};
            r.continues << s_.mid(at_ + 4, n);
            at_ += 4 + n;
        }
        return true;
    }

private:
    const QByteArray& s_;
    qsizetype at_;
};

// Reads unicode strings that may run on into CONTINUE records; a string's
// characters that continue start with a fresh flags byte.
class StringReader {
public:
    explicit StringReader(const Record& r) {
        segs_ << r.data;
        segs_ += r.continues;
    }
    bool at_end() const { return seg_ >= segs_.size(); }
    quint8 byte() {
        settle();
        if (at_end()) throw Bad{};
        return quint8(segs_[seg_][pos_++]);
    }
    quint16 word() { return quint16(byte()) | quint16(byte()) << 8; }
    quint32 dword() { return quint32(word()) | quint32(word()) << 16; }
    void skip(qint64 n) {
        while (n-- > 0) byte();
    }
    // cch and flags already read (XLUnicodeRichExtendedString when rich_ext).
    QString chars(quint32 cch, quint8 flags, bool rich_ext) {
        // These counts stand before the characters, and the data they describe stands after them.
        // The order of reading, runs first and then ext, is the order in the file.
        quint16 runs = 0;
        quint32 ext = 0;
        if (rich_ext && (flags & 0x08)) runs = word();
        if (rich_ext && (flags & 0x04)) ext = dword();
        QString s;
        s.reserve(int(std::min<quint32>(cch, 1 << 16)));
        bool wide = flags & 0x01;
        for (quint32 k = 0; k < cch; ++k) {
            settle();
            if (at_end()) throw Bad{};
            // A record boundary within the characters brings a new flags byte, whose low bit sets
            // the width for the rest. A string of ten split after four may go on in two-byte units
            // although it began in single bytes.
            if (pos_ == 0 && k > 0 && seg_ > 0 && !fresh_used_) {
                wide = byte() & 0x01;  // the characters go on in the next record
                fresh_used_ = true;
                settle();
            }
            // A narrow character is the low byte of its UTF-16 unit, the high byte being zero, so
            // it needs no code page.
            if (wide) s += QChar(word());
            else s += QChar(ushort(byte()));
            fresh_used_ = false;
        }
        // Four bytes for each formatting run, plus the extended data. They are not used but must
        // be consumed, or the next string of the shared table would start in the middle of them.
        skip(qint64(runs) * 4 + ext);
        return s;
    }
    QString unicode_string(bool rich_ext) {
        const quint32 cch = word();
        const quint8 flags = byte();
        return chars(cch, flags, rich_ext);
    }

private:
    // Moves on to the next piece that still has bytes, stepping over empty ones. It is called
    // before a read, so a position at the end of a piece counts as the start of the next.
    void settle() {
        while (seg_ < segs_.size() && pos_ >= segs_[seg_].size()) {
            ++seg_;
            pos_ = 0;
            fresh_used_ = false;
        }
    }
    QList<QByteArray> segs_;
    qsizetype seg_ = 0;
    qsizetype pos_ = 0;
    bool fresh_used_ = false;
};

QString error_text(int code) {
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    default: return QStringLiteral("#ERROR!");
    }
}

// RK packs a number into 32 bits. Bit 1 marks a signed 30-bit integer, otherwise the upper 30 bits
// are the top of a double; bit 0 divides by 100. For 49383 both bits are set: 49383 >> 2 = 12345,
// which gives 123.45.
double rk_value(quint32 rk) {
    double v;
    if (rk & 0x02) {
        v = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&v, &bits, 8);
    }
    return (rk & 0x01) ? v / 100.0 : v;
}

class Biff8 {
public:
    Biff8(const QByteArray& wb, qint64 max_cells, const QString& name) : wb_(wb), max_cells_(max_cells), name_(name) {}

    std::vector<Sheet> read() {
        struct Bound {
            quint32 pos;
            QString name;
            bool hidden;
        };
        QList<Bound> bounds;
        Records recs(wb_, 0);
        Record r;
        bool first = true;
        while (recs.next(r)) {
            if (first) {
                // The first record must be a BOF with version 0x0600. Any other start is thrown as
                // NotBiff8, not Bad, so that read_all can try the older reader.
                if (r.type != 0x0809 || u16(r.data, 0) != 0x0600) throw NotBiff8{};
                first = false;
                continue;
            }
            switch (r.type) {
            // A break would leave only the switch and run on into the sheets' own records, hence
            // the goto.
            case 0x000A: goto globals_done;  // EOF of the globals
            case 0x0022: date1904_ = u16(r.data, 0) != 0; break;
            case 0x041E: {
                const int id = u16(r.data, 0);
                Record sub = r;
                // The copy drops the leading format id but keeps the CONTINUE pieces, so the
                // string reader starts exactly at the text.
                sub.data = r.data.mid(2);
                StringReader s(sub);
                formats_.insert(id, s.unicode_string(false));
                break;
            }
            // Cells name their XF by its position in the file, so each XF record must be appended,
            // in order, even when its format is of no interest.
            case 0x00E0: xf_format_ << u16(r.data, 2); break;
            case 0x0085: {
                const quint32 pos = u32(r.data, 0);
                const int kind = uchar(r.data.at(5));
                const bool hidden = (uchar(r.data.at(4)) & 0x03) != 0;  // 1 hidden, 2 very hidden
                Record sub = r;
                sub.data = r.data.mid(6);
                StringReader s(sub);
                const quint8 cch = s.byte();
                const quint8 flags = s.byte();
                const QString nm = s.chars(cch, flags, false);
                if (kind == 0) bounds << Bound{pos, nm, hidden};  // worksheets; charts and macros are no data
                break;
            }
            case 0x00FC: {
                StringReader s(r);
                // The first count is the total of uses in the workbook; only the second, the
                // number of distinct strings, tells how many follow.
                s.dword();
                const quint32 unique = s.dword();
                for (quint32 k = 0; k < unique && !s.at_end(); ++k) sst_ << s.unicode_string(true);
                break;
            }
            default: break;
            }
        }
    globals_done:
        if (first) throw Bad{};
        std::vector<Sheet> out;
        // Sheets are read only now, when the strings, formats and date system from the globals are
        // all in place.
        for (const Bound& b : bounds) {
            out.push_back(sheet(b.pos, b.name));
            out.back().hidden = b.hidden;
        }
        return out;
    }

    struct NotBiff8 {};

private:
    Cell number(double v, int xf) const {
        using xlsx::NumberFormatKind;
        NumberFormatKind kind = NumberFormatKind::Number;
        // An XF index outside the table leaves the value a plain number.
        if (xf >= 0 && xf < xf_format_.size()) {
            const int id = xf_format_[xf];
            kind = xlsx::classify_number_format(id, formats_.value(id));
        }
        // Only values from 0 up to the last day of year 9999, counted from 1900, are turned into
        // dates or times; others stay numbers whatever their format.
        if (kind != NumberFormatKind::Number && v >= 0 && v < 2958466.0) {
            if (kind == NumberFormatKind::Time && v < 1.0) {
                qint64 ms = std::llround(v * 86400000.0);
                // Rounding can reach a full day, which is no valid time of day, so the value is
                // held at the last millisecond. 0.75 gives 64800000 ms, that is 18:00.
                if (ms >= 86400000) ms = 86399999;
                return Cell::time(QTime::fromMSecsSinceStartOfDay(int(ms)));
            }
            qint64 days = qint64(std::floor(v));
            qint64 ms = std::llround((v - double(days)) * 86400000.0);
            // The same rounding on a date with a time carries into the next day at midnight.
            if (ms >= 86400000) {
                ++days;
                ms = 0;
            }
            QDate base = date1904_ ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
            // Excel counts a 29 February 1900 that never was. With this base, serial 61 is 1 March
            // 1900 as it stands, while serial 59 needs the extra day to give 28 February.
            if (!date1904_ && days < 60) ++days;  // before the fictitious 29 February 1900
            const QDate d = base.addDays(days);
            // A date format drops the time of day, and a value at exactly midnight becomes a plain
            // date even under a date-and-time format.
            if (kind == NumberFormatKind::Date || ms == 0) return Cell::date(d);
            return Cell::date_time(QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(ms))));
        }
        // Whole values become integers only below 9.0e15, just under 2^53, where a double still
        // holds each integer exactly.
        if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return Cell::integer(qint64(v));
        return Cell::real(v);
    }

    Sheet sheet(quint32 pos, const QString& nm) {
        Sheet s;
        s.name = nm;
        if (pos >= quint32(wb_.size())) throw Bad{};
        Records recs(wb_, qsizetype(pos));
        Record r;
        if (!recs.next(r) || r.type != 0x0809) throw Bad{};
        // Stores a cell and grows the sheet to reach it. The count covers every slot made, blank
        // ones too: a first cell at row 9, column 4 adds 10 rows and 5 cells, 15 in all. Empty
        // cells and empty texts are dropped first, so they never enlarge a sheet.
        auto put = [&](quint32 row, quint32 col, Cell c) {
            if (c.is_empty() || row > 1048575 || col > 16383) return;
            if (c.kind() == Cell::Kind::Text && c.text_value().isEmpty()) return;
            if (row >= s.rows.size()) {
                cells_ += qint64(row + 1 - s.rows.size());
                s.rows.resize(row + 1);
            }
            // The reference is taken after the rows have grown, since resizing may move them.
            Row& rw = s.rows[row];
            if (col >= rw.size()) {
                cells_ += qint64(col + 1 - rw.size());
                rw.resize(col + 1);
            }
            if (cells_ > max_cells_)
                throw ReadError(
                    QStringLiteral("Excelファイルのセルが多すぎます（上限 %1 セル）: %2").arg(max_cells_).arg(name_));
            rw[col] = std::move(c);
        };
        std::optional<std::pair<quint32, quint32>> pending_string;  // a formula whose text follows
        while (recs.next(r)) {
            const QByteArray& d = r.data;
            switch (r.type) {
            case 0x000A: return trimmed(std::move(s));
            case 0x00FD: {
                const quint32 i = u32(d, 6);
                // An index beyond the shared table leaves the cell empty instead of failing the
                // workbook.
                if (i < quint32(sst_.size())) put(u16(d, 0), u16(d, 2), Cell::text(sst_[i]));
                break;
            }
            case 0x0204: {
                Record sub = r;
                sub.data = d.mid(6);
                StringReader sr(sub);
                put(u16(d, 0), u16(d, 2), Cell::text(sr.unicode_string(false)));
                break;
            }
            case 0x0203: put(u16(d, 0), u16(d, 2), number(f64(d, 6), u16(d, 4))); break;
            case 0x027E: put(u16(d, 0), u16(d, 2), number(rk_value(u32(d, 6)), u16(d, 4))); break;
            case 0x00BD: {
                const quint16 row = u16(d, 0);
                const quint16 first = u16(d, 2);
                // After the row and first column come six bytes per cell, format and RK value, and
                // then two for the last column. Three cells make 24 bytes: (24 − 6) / 6 = 3.
                const qsizetype n = (d.size() - 6) / 6;
                for (qsizetype k = 0; k < n; ++k)
                    put(row, first + quint32(k), number(rk_value(u32(d, 4 + 6 * k + 2)), u16(d, 4 + 6 * k)));
                break;
            }
            case 0x0205: {
                const quint16 row = u16(d, 0), col = u16(d, 2);
                if (d.size() < 8) throw Bad{};
                // Byte 7 tells a boolean (0) from an error code; byte 6 holds the value of either.
                if (uchar(d[7]) == 0) put(row, col, Cell::boolean(uchar(d[6]) != 0));
                else put(row, col, Cell::text(error_text(uchar(d[6]))));
                break;
            }
            case 0x0006: {
                // The formula's saved result, as the program that wrote the file computed it.
                const quint16 row = u16(d, 0), col = u16(d, 2), xf = u16(d, 4);
                // An earlier formula whose text never came must not receive the text of this one.
                pending_string.reset();
                // The result takes bytes 6 to 13. FFFF in its last two would make a double a NaN,
                // so it marks a result that is not a number, and byte 6 then gives its kind. Kinds
                // other than 0, 1 and 2 leave the cell empty.
                if (u16(d, 12) == 0xFFFF) {
                    const int kind = uchar(d.at(6));
                    if (kind == 0) pending_string = std::make_pair(quint32(row), quint32(col));
                    else if (kind == 1) put(row, col, Cell::boolean(uchar(d.at(8)) != 0));
                    else if (kind == 2) put(row, col, Cell::text(error_text(uchar(d.at(8)))));
                } else {
                    put(row, col, number(f64(d, 6), xf));
                }
                break;
            }
            case 0x0207: {
                // This record carries no cell address; its text belongs to the formula remembered
                // above, and without one it is ignored.
                if (!pending_string) break;
                StringReader sr(r);
                put(pending_string->first, pending_string->second, Cell::text(sr.unicode_string(false)));
                pending_string.reset();
                break;
            }
            default: break;
            }
        }
        // A sheet whose records stop without an end record keeps the cells read so far.
        return trimmed(std::move(s));
    }

    // Trailing empty rows and cells are not kept.
    static Sheet trimmed(Sheet s) {
        // Only the tail is cut. Blank cells and rows in between stay, so that an index still
        // equals the position on the sheet.
        for (Row& r : s.rows)
            while (!r.empty() && r.back().is_empty()) r.pop_back();
        while (!s.rows.empty() && s.rows.back().empty()) s.rows.pop_back();
        return s;
    }

    const QByteArray& wb_;
    qint64 max_cells_;
    QString name_;
    bool date1904_ = false;
    QHash<int, QString> formats_;
    QList<int> xf_format_;
    QList<QString> sst_;
    qint64 cells_ = 0;
};

// ---- BIFF5 and older: libfreexl

class Handle {
public:
    // Closing in the destructor releases the library's handle on every way out of read_older, its
    // ReadErrors included.
    ~Handle() {
        if (h_) freexl_close(h_);
    }
    const void** out() { return &h_; }
    const void* get() const { return h_; }
private:
    const void* h_ = nullptr;
};

Cell cell_of(const FreeXL_CellValue& v) {
    switch (v.type) {
    case FREEXL_CELL_INT: return Cell::integer(v.value.int_value);
    case FREEXL_CELL_DOUBLE: return Cell::real(v.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT: {
        QString s = QString::fromUtf8(v.value.text_value ? v.value.text_value : "");
        // Empty text becomes an empty cell, which read_older then skips, so both readers leave
        // such cells out.
        return s.isEmpty() ? Cell() : Cell::text(s);
    }
    case FREEXL_CELL_DATE:
        return Cell::date(QDate::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("yyyy-MM-dd")));
    case FREEXL_CELL_DATETIME:
        return Cell::date_time(QDateTime::fromString(QString::fromLatin1(v.value.text_value),
                                                     QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    case FREEXL_CELL_TIME:
        return Cell::time(QTime::fromString(QString::fromLatin1(v.value.text_value), QStringLiteral("HH:mm:ss")));
    default: return {};
    }
}

std::vector<Sheet> read_older(const OpenedFile& in, qint64 max_cells, const QString& name) {
    Handle h;
    // The library takes a name: the name of the handle that was checked.
    const QByteArray native = QFile::encodeName(in.library_path());
    if (freexl_open(native.constData(), h.out()) != FREEXL_OK) throw ReadError(cannot_read() + QStringLiteral(": ") + name);
    unsigned int count = 0;
    if (freexl_get_info(h.get(), FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
        throw ReadError(cannot_read() + QStringLiteral(": ") + name);
    std::vector<Sheet> out;
    qint64 cells = 0;
    // The library takes the sheet number as an unsigned short, hence the upper bound next to
    // count.
    for (unsigned int s = 0; s < count && s < 65535; ++s) {
        Sheet sheet;
        const char* nm = nullptr;
        if (freexl_get_worksheet_name(h.get(), (unsigned short)s, &nm) == FREEXL_OK && nm)
            sheet.name = QString::fromUtf8(nm);
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_select_active_worksheet(h.get(), (unsigned short)s) != FREEXL_OK ||
            freexl_worksheet_dimensions(h.get(), &rows, &cols) != FREEXL_OK)
            throw ReadError(cannot_read() + QStringLiteral(": ") + name);
        for (unsigned int r = 0; r < rows; ++r) {
            Row row;
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                // A cell the library cannot give is left blank; the rest of the sheet is still
                // read.
                if (freexl_get_cell_value(h.get(), r, c, &v) != FREEXL_OK) continue;
                Cell cell = cell_of(v);
                if (cell.is_empty()) continue;
                // The row grows only for a cell with content, so it has no blank tail to trim.
                row.resize(size_t(c) + 1);
                row[c] = std::move(cell);
            }
            if (row.empty()) continue;
            // Counts the row's cells plus the blank rows skipped before it: with two rows stored,
            // a row of four cells at r = 5 adds 4 + 3 = 7. The limit is tested before those rows
            // are made.
            cells += qint64(row.size()) + (qint64(r) - qint64(sheet.rows.size()));
            if (cells > max_cells)
                throw ReadError(QStringLiteral("Excelファイルのセルが多すぎます（上限 %1 セル）: %2").arg(max_cells).arg(name));
            // Fills up with blank rows so that the row pushed next lands at index r.
            sheet.rows.resize(r);
            sheet.rows.push_back(std::move(row));
        }
        out.push_back(std::move(sheet));
    }
    return out;
}

}  // namespace

// Tests the eight-byte signature of an OLE compound file. Shorter input gives false, and so does
// an .xlsx, which is a ZIP archive.
bool looks_like_compound_file(const QByteArray& head) {
    return head.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1"));
}

std::vector<Sheet> read_all(const QString& path, qint64 max_cells) {
    const QString name = QFileInfo(path).fileName();
    const OpenedFile in(path);
    // The whole workbook is held at once; a statement's is small, and the
    // caller refuses oversized files before reading.
    QByteArray bytes = in.file().readAll();
    if (in.file().error() != QFileDevice::NoError) throw ReadError(QStringLiteral("ファイルを読めません: %1").arg(name));
    try {
        Compound cf(std::move(bytes));
        // Biff8 and its record walkers refer to these bytes without copying them, so the stream is
        // held in a local that outlives the parse.
        const QByteArray wb = cf.stream(QStringLiteral("Workbook"), QStringLiteral("Book"));
        try {
            return Biff8(wb, max_cells, name).read();
        } catch (const Biff8::NotBiff8&) {
            return read_older(in, max_cells, name);  // Excel 5/95 workbooks
        }
    } catch (const Bad&) {
        throw ReadError(cannot_read() + QStringLiteral(": ") + name);
    }
}

}  // namespace orvane::xls
