#include "orvane/tabrel/statement_stream.h"

#include "orvane/platform/regular_file.h"

#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/sha256.h"
#include "orvane/platform/xls_reader.h"
#include "orvane/platform/xlsx_reader.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tabrel {

namespace {

using orvane::ReadError;
using orvane::Row;

constexpr qint64 kPiece = 1 << 16;
constexpr qint64 kMaxTextFileBytes = 512ll << 20;
constexpr int kSampleChars = 4096;
// No statement line comes near this; a record that does is an opening quote
// that never closes, and holding the rest of the file as one field would cost
// its whole size in memory for one useless row.
constexpr qsizetype kMaxRecordChars = 1 << 20;

QString _lower_suffix(const QString& path) {
    const QString s = QFileInfo(path).suffix().toLower();
    return s.isEmpty() ? QString() : QStringLiteral(".") + s;
}

QString _name(const QString& path) { return QFileInfo(path).fileName(); }

// Drops the first n bytes, moving the rest to the front of the same buffer
// (removing the front would leave the room behind it, and the next piece
// would need a new buffer).
void _drop_front(QByteArray& buf, qsizetype n) {
    if (n <= 0) return;
    const qsizetype rest = buf.size() - n;
    char* d = buf.data();
    std::memmove(d, d + n, size_t(rest));
    buf.resize(rest);
}

// Opened without blocking and checked on its handle: a regular file.
std::unique_ptr<orvane::OpenedFile> _open(const QString& path) { return std::make_unique<orvane::OpenedFile>(path); }

// The file's next piece into `buf` after what it holds; false at the end.
bool _read_piece(QFile& f, QByteArray& buf, const QString& path) {
    const qsizetype at = buf.size();
    buf.resize(at + kPiece);
    const qint64 got = f.read(buf.data() + at, kPiece);
    if (got < 0) throw ReadError(QStringLiteral("ファイルを読めません: %1").arg(_name(path)));
    buf.resize(at + qsizetype(got));
    return got > 0;
}

// True when the bytes hold a sequence that no UTF-8 reading accepts: a byte
// that never starts a character, or a lead byte without its continuation
// bytes. A code page 932 file fails here at its first kana. Anything less
// plain (overlong forms, surrogates, a cut end) is left to the decoder.
bool _surely_not_utf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int follow;
        if (b >= 0xC2 && b <= 0xDF) follow = 1;
        else if (b >= 0xE0 && b <= 0xEF) follow = 2;
        else if (b >= 0xF0 && b <= 0xF4) follow = 3;
        else return true;
        if (n - i <= follow) return false;
        for (int k = 1; k <= follow; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return true;
        i += follow + 1;
    }
    return false;
}

enum class Encoding { Utf8, Cp932 };

// Blocks of rows handed from the thread that reads them to the one that
// takes them, a few at most waiting.
class _Ahead {
public:
    // False once the taker has left.
    bool put(std::vector<Row>&& block) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return left_ || queue_.size() < kWaiting; });
        if (left_) return false;
        queue_.push_back(std::move(block));
        cv_.notify_all();
        return true;
    }
    // The reading ended, with its failure if it failed.
    void end(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(m_);
        ended_ = true;
        error_ = std::move(error);
        cv_.notify_all();
    }
    // The next block; false once the reading has ended and every block is taken.
    bool take(std::vector<Row>& block) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return ended_ || !queue_.empty(); });
        if (queue_.empty()) return false;
        block = std::move(queue_.front());
        queue_.pop_front();
        cv_.notify_all();
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(m_);
        left_ = true;
        cv_.notify_all();
    }
    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    static constexpr size_t kWaiting = 4;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::vector<Row>> queue_;
    bool ended_ = false, left_ = false;
    std::exception_ptr error_;
};

}  // namespace

struct StatementStream::Impl {
    QString path;
    const std::atomic<bool>* stop = nullptr;
    bool share_texts = true;
    QString sha;
    // The file's digest while it is still being made beside the reading.
    std::unique_ptr<orvane::Sha256Beside> file_hash;
    QStringList names;
    std::vector<qint64> hints;
    int next_sheet = 0;

    // A text file.
    bool text = false;
    Encoding encoding = Encoding::Utf8;
    bool ascii_only = false;  // every byte below 0x80: as good as code page 932
    qint64 size = 0;

    // A workbook read row by row, or sheets held whole.
    std::unique_ptr<orvane::xlsx::RowReader> rows;
    std::vector<orvane::Sheet> held;

    void check_stop() const {
        if (stop && stop->load(std::memory_order_relaxed)) throw ImportStopped{};
    }

    // Pass over a text file: its line breaks, and which of the two
    // encodings reads it whole. Once a byte rules UTF-8 out, code page 932
    // is the only reading left, and its decoder, which refuses the same
    // bytes, checks the rest as the text is read; the file's digest is made
    // of the bytes as they are read too.
    void probe_text() {
        const auto in = _open(path);
        QFile& f = in->file();
        size = f.size();
        if (size > kMaxTextFileBytes)
            throw ReadError(QStringLiteral("ファイルが大きすぎます（上限 %1 MB）: %2").arg(kMaxTextFileBytes >> 20).arg(_name(path)));
        // The first piece holds the file's start (64 KB, or the whole file).
        bool utf8 = true, cp932 = true, nul = false, first = true, high = false;
        qint64 lf = 0, cr = 0;
        char last_byte = 0;
        // Bytes not yet taken by a decoder (a character cut by the piece's end)
        // stay at the front of the buffer; each decoder knows its own place.
        QByteArray buf;
        qsizetype utf8_at = 0, cp932_at = 0;
        QString scratch;
        bool more = true;
        while (more) {
            check_stop();
            const qsizetype before = buf.size();
            more = _read_piece(f, buf, path);
            const QByteArrayView fresh(buf.constData() + before, buf.size() - before);
            if (!fresh.isEmpty()) {
                if (std::memchr(fresh.data(), 0, size_t(fresh.size()))) nul = true;
                if (!high) high = std::any_of(fresh.begin(), fresh.end(), [](char c) { return (c & 0x80) != 0; });
                lf += std::count(fresh.begin(), fresh.end(), '\n');
                // Carriage returns count only in a file without a line feed.
                if (lf == 0) cr += std::count(fresh.begin(), fresh.end(), '\r');
                last_byte = fresh.back();
            }
            const bool was_first = first;
            first = false;
            const bool last = !more;
            if (!utf8) {
                buf.clear();
                continue;
            }
            const QByteArrayView rest = QByteArrayView(buf).sliced(utf8_at);
            if (_surely_not_utf8(rest)) {
                utf8 = false;
            } else {
                scratch.resize(0);
                const qsizetype took = orvane::decode_utf8_piece(scratch, rest, was_first, last);
                if (took < 0) utf8 = false;
                else utf8_at += took;
            }
            if (cp932) {
                const qsizetype took = orvane::cp932::valid_piece(QByteArrayView(buf).sliced(cp932_at), last);
                if (took < 0) cp932 = false;
                else cp932_at += took;
            }
            const qsizetype keep = std::min(utf8 ? utf8_at : buf.size(), cp932 ? cp932_at : buf.size());
            _drop_front(buf, keep);
            utf8_at -= utf8 ? keep : 0;
            cp932_at -= cp932 ? keep : 0;
            if (!utf8) utf8_at = 0;
            if (!cp932) cp932_at = 0;
        }
        // A NUL never stands in a text file: binary data, or UTF-16, which is not read.
        if (nul) utf8 = cp932 = false;
        if (utf8) encoding = Encoding::Utf8;
        else if (cp932) encoding = Encoding::Cp932;
        else throw ReadError(QStringLiteral("ファイルの文字コード判定に失敗しました（UTF-8/Shift-JIS以外の可能性があります）"));
        ascii_only = !high;
        const qint64 breaks = lf > 0 ? lf : cr;
        const bool open_end = size > 0 && last_byte != '\n' && last_byte != '\r';
        hints = {breaks + (open_end ? 1 : 0)};
        names = {QFileInfo(path).completeBaseName()};
    }

    void hash_file() {
        const auto in = _open(path);
        QFile& f = in->file();
        orvane::Sha256 h;
        QByteArray buf;
        while (true) {
            check_stop();
            buf.clear();
            if (!_read_piece(f, buf, path)) break;
            h.add(buf);
        }
        sha = h.hex();
    }

    void read_text(const std::function<void(std::vector<Row>&)>& fn) {
        const auto in = _open(path);
        QFile& f = in->file();
        const QChar fallback = _lower_suffix(path) == u".txt" ? QChar(u'\t') : QChar(u',');
        std::unique_ptr<orvane::csv::Stream> csv;
        QString head;  // decoded text before the delimiter is known
        std::vector<Row> block;
        block.reserve(kBlockRows);
        auto take = [&](orvane::csv::Record& rec) {
            Row row;
            row.reserve(rec.size());
            for (auto& field : rec) row.push_back(orvane::Cell::text(std::move(field)));
            block.push_back(std::move(row));
            if (int(block.size()) == kBlockRows) {
                check_stop();
                fn(block);
                block.clear();
            }
        };
        // The file's digest, of the bytes as they are read, unless it is
        // known already; kept once the whole file has been read.
        std::unique_ptr<orvane::Sha256Beside> digest;
        if (sha.isEmpty() && !file_hash) digest = std::make_unique<orvane::Sha256Beside>();
        QByteArray buf;
        bool first = true, more = true;
        while (more) {
            check_stop();
            const qsizetype before = buf.size();
            more = _read_piece(f, buf, path);
            if (digest && buf.size() > before) digest->add(QByteArrayView(buf).sliced(before));
            const bool last = !more;
            QString& out = csv ? csv->text() : head;
            const qsizetype took = encoding == Encoding::Utf8
                                       ? orvane::decode_utf8_piece(out, buf, first, last)
                                       : orvane::cp932::decode_piece(out, buf, last);
            if (took < 0)
                throw ReadError(QStringLiteral("ファイルの文字コード判定に失敗しました（UTF-8/Shift-JIS以外の可能性があります）"));
            _drop_front(buf, took);
            first = false;
            if (!csv) {
                // The delimiter from the start of the text, once there is enough of it.
                if (head.size() <= kSampleChars && !last) continue;
                const QStringView sample = QStringView(head).left(kSampleChars);
                const QChar delim = orvane::csv::detect_delimiter(sample, head.size() > kSampleChars).value_or(fallback);
                csv = std::make_unique<orvane::csv::Stream>(delim, size, kMaxRecordChars, share_texts);
                csv->text() = std::move(head);
            }
            try {
                csv->records(last, take);
            } catch (const orvane::csv::RecordTooLong& e) {
                throw ReadError(QStringLiteral("%1行目の引用符（\"）が閉じていないため、ファイルを読めません: %2")
                                    .arg(e.record)
                                    .arg(_name(path)));
            }
        }
        if (!block.empty()) fn(block);
        if (digest && sha.isEmpty() && !file_hash) file_hash = std::move(digest);
    }

    void read_rows(int i, const std::function<void(std::vector<Row>&)>& fn) {
        std::vector<Row> block;
        block.reserve(kBlockRows);
        rows->read(i, [&](Row&& row) {
            block.push_back(std::move(row));
            if (int(block.size()) == kBlockRows) {
                check_stop();
                fn(block);
                block.clear();
            }
        });
        if (!block.empty()) fn(block);
    }

    struct _Left {};  // the taker stopped taking blocks

    // `read` run on a thread of its own, a few blocks ahead of the caller:
    // inflating and parsing a sheet's XML costs about as much as what is
    // done with its rows. `fn` gets the same
    // blocks in the same order here, and a failure of the reading after the
    // rows before it.
    void read_beside(const std::function<void(const std::function<void(std::vector<Row>&)>&)>& read,
                     const std::function<void(std::vector<Row>&)>& fn) {
        _Ahead ahead;
        auto run = [&] {
            try {
                read([&](std::vector<Row>& block) {
                    if (!ahead.put(std::move(block))) throw _Left{};
                    block = std::vector<Row>();
                    block.reserve(kBlockRows);
                });
                ahead.end(nullptr);
            } catch (const _Left&) {
                ahead.end(nullptr);
            } catch (...) {
                ahead.end(std::current_exception());
            }
        };
        std::thread reader;
        try {
            reader = std::thread(run);
        } catch (const std::system_error&) {
            return read(fn);  // no thread to be had: read here
        }
        try {
            std::vector<Row> block;
            while (ahead.take(block)) {
                check_stop();
                fn(block);
                block.clear();
            }
        } catch (...) {
            ahead.leave();
            reader.join();
            throw;
        }
        reader.join();
        ahead.rethrow();
    }

    void read_held(int i, const std::function<void(std::vector<Row>&)>& fn) {
        std::vector<Row>& all = held[size_t(i)].rows;
        std::vector<Row> block;
        for (size_t at = 0; at < all.size(); at += kBlockRows) {
            check_stop();
            const size_t end = std::min(all.size(), at + kBlockRows);
            block.assign(std::make_move_iterator(all.begin() + qsizetype(at)),
                         std::make_move_iterator(all.begin() + qsizetype(end)));
            fn(block);
        }
        std::vector<Row>().swap(all);
    }
};

StatementStream::StatementStream(const QString& path, const Options& options) : d_(std::make_unique<Impl>()) {
    d_->path = path;
    d_->stop = options.stop;
    d_->share_texts = options.share_texts;
    const bool hold_workbook = options.hold_workbook;
    const QString suffix = _lower_suffix(path);
    if (options.as_text || suffix == u".csv" || suffix == u".txt") {
        d_->text = true;
        d_->probe_text();
        return;
    }
    QByteArray head;
    {
        const auto in = _open(path);
        QFile& f = in->file();
        head = f.read(8);
    }
    d_->hash_file();
    if (orvane::xls::looks_like_compound_file(head)) {
        d_->held = orvane::xls::read_all(path);
    } else if (hold_workbook) {
        d_->held = orvane::xlsx::read_all(path);
    } else {
        d_->rows = std::make_unique<orvane::xlsx::RowReader>(path);
        d_->names = d_->rows->sheet_names();
        for (int i = 0; i < d_->names.size(); ++i) d_->hints.push_back(d_->rows->dimension_rows(i));
    }
    if (!d_->rows) {
        if (d_->held.empty()) d_->held.push_back(orvane::Sheet{QStringLiteral("Sheet1"), {}});
        for (const orvane::Sheet& s : d_->held) {
            d_->names << s.name;
            d_->hints.push_back(qint64(s.rows.size()));
        }
    } else if (d_->names.isEmpty()) {
        // A workbook without worksheets reads as one empty sheet.
        d_->rows.reset();
        d_->held.push_back(orvane::Sheet{QStringLiteral("Sheet1"), {}});
        d_->names = {QStringLiteral("Sheet1")};
        d_->hints = {0};
    }
}

StatementStream::~StatementStream() = default;

const QString& StatementStream::sha256() const {
    if (d_->file_hash) {
        d_->sha = d_->file_hash->hex();
        d_->file_hash.reset();
    } else if (d_->sha.isEmpty()) {
        d_->hash_file();  // a text not read yet
    }
    return d_->sha;
}
int StatementStream::sheet_count() const { return int(d_->names.size()); }
bool StatementStream::backslash_is_yen() const {
    return d_->text && (d_->encoding == Encoding::Cp932 || d_->ascii_only);
}
QString StatementStream::sheet_name(int i) const { return d_->names.value(i); }
qint64 StatementStream::row_hint(int i) const { return i >= 0 && size_t(i) < d_->hints.size() ? d_->hints[size_t(i)] : 0; }

void StatementStream::read(int i, const std::function<void(std::vector<orvane::Row>&)>& fn) {
    if (i < d_->next_sheet || i >= sheet_count()) throw std::logic_error("sheets are read in order, each once");
    d_->next_sheet = i + 1;
    // A text's rows are read here: handed to another thread, their texts
    // would be freed far from where they were made, which costs more than
    // decoding them.
    if (d_->text) d_->read_text(fn);
    else if (d_->rows) d_->read_beside([this, i](const auto& put) { d_->read_rows(i, put); }, fn);
    else d_->read_held(i, fn);
}

}  // namespace tabrel
