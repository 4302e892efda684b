#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/platform/text_util.h"

#include "orvane/platform/background_job.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/export_period.h"
#include "orvane/platform/regular_file.h"

#include "orvane/platform/clock.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/memory.h"
#include "orvane/platform/sha256.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/xlsx_reader.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/tabrel/statement_stream.h"
#include "orvane/tabrel/tekiyo_rule.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringEncoder>
#include <QtEndian>

#include <sqlite3.h>
#include <cstdio>
#include <iterator>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tabrel {

namespace {

using orvane::sql::Database;

constexpr qint64 _HASH_BLOCK = 65'536;

// The data-row digests of each import, beside its record (the record's own
// columns are read by name elsewhere and keep their shape). The digest of the
// rows' values and the keys of the stored lines came later: older rows hold
// none.
const char* const kCreateDigest =
    "CREATE TABLE IF NOT EXISTS rawdata_data_digest ("
    " hist_id INTEGER PRIMARY KEY,"
    " pat_sheet_id INTEGER DEFAULT 0,"
    " data_sha256 TEXT DEFAULT '',"
    " value_sha256 TEXT DEFAULT '',"
    " line_keys BLOB)";

bool _has_digest_column(Database& db, const char* column) {
    return db.columns(QStringLiteral("rawdata_data_digest")).contains(QString::fromLatin1(column), Qt::CaseInsensitive);
}
bool _has_value_digest(Database& db) { return _has_digest_column(db, "value_sha256"); }

void _setup_digest_table(Database& db) {
    db.exec(QString::fromLatin1(kCreateDigest));
    if (!_has_value_digest(db))
        db.exec(QStringLiteral("ALTER TABLE rawdata_data_digest ADD COLUMN value_sha256 TEXT DEFAULT ''"));
    if (!_has_digest_column(db, "line_keys"))
        db.exec(QStringLiteral("ALTER TABLE rawdata_data_digest ADD COLUMN line_keys BLOB"));
}

// The duplicate keys of the stored lines, as the import's digest row keeps
// them (the lines themselves leave the table once written out): a version
// byte, then the keys in ascending order, 8 bytes each, little-endian.
// Version 2 keys a line by the statement row's own description; version 1
// by the line's, which a rule may have replaced. Version 3, of a pattern that
// reads balances, keeps each line's description key with its balance key
// (0 for a line without a balance), 16 bytes a line, by description key.
constexpr char _KEYS_WITH_BALANCE = 3;
constexpr char _KEYS_VERSION = 2;
constexpr char _KEYS_BY_LINE_TEXT = 1;

QList<QByteArray> _utf8_list(const QStringList& names) {
    QList<QByteArray> out;
    for (const QString& n : names) out << n.toUtf8();
    return out;
}

// A line's description key with its balance key (0: none).
using _KeyPair = std::pair<quint64, quint64>;

_KeyPair _both_keys(const QDate& date, double amount, QByteArrayView kari_kanjo, QByteArrayView kasi_kanjo,
                    QByteArrayView tekiyo, std::optional<qint64> balance, const QList<QByteArray>& own,
                    bool as_written);

// The keys of a stored line; none for the lines of aggregate entries, which
// are not checked, and for duplicates left out.
std::optional<_KeyPair> _line_keys(const LineList::View& l, const QList<QByteArray>& own) {
    if (l.compound_rule_id < 0 || l.text[LineList::Status] == "dup") return std::nullopt;
    const QDate date = l.has_date ? QDate::fromJulianDay(l.julian_day) : QDate();
    const QByteArrayView row_text = l.text[LineList::RowTekiyo];
    return _both_keys(date, l.kingaku, l.text[LineList::KariKanjo], l.text[LineList::KasiKanjo],
                      row_text.isEmpty() ? l.text[LineList::Tekiyo] : row_text,
                      l.has_balance ? std::optional<qint64>(l.balance) : std::nullopt, own, false);
}

// The pairs in order. Their first halves are hashes, evenly spread: dealt
// out by their top 16 bits, the pairs of each part are a few to sort, at a
// fraction of a comparison sort's cost over the whole.
void _sort_pairs(std::vector<_KeyPair>& pairs) {
    if (pairs.size() < 4096) {
        std::sort(pairs.begin(), pairs.end());
        return;
    }
    auto part = [](const _KeyPair& k) { return size_t(k.first >> 48); };
    std::vector<quint32> start(65537, 0);
    for (const _KeyPair& k : pairs) ++start[part(k) + 1];
    for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::vector<quint32> next(start.begin(), start.end() - 1);
    std::vector<_KeyPair> dealt(pairs.size());
    for (const _KeyPair& k : pairs) dealt[next[part(k)]++] = k;
    for (size_t b = 0; b + 1 < start.size(); ++b)
        if (start[b + 1] - start[b] > 1) std::sort(dealt.begin() + start[b], dealt.begin() + start[b + 1]);
    pairs.swap(dealt);
}

// 16 bytes a line where any line has a balance, else 8.
QByteArray _keys_blob(std::vector<_KeyPair> keys, bool balances) {
    _sort_pairs(keys);
    const size_t width = balances ? 16 : 8;
    QByteArray blob(qsizetype(1 + keys.size() * width), Qt::Uninitialized);
    blob[0] = balances ? _KEYS_WITH_BALANCE : _KEYS_VERSION;
    for (size_t i = 0; i < keys.size(); ++i) {
        qToLittleEndian(keys[i].first, blob.data() + 1 + i * width);
        if (balances) qToLittleEndian(keys[i].second, blob.data() + 1 + i * width + 8);
    }
    return blob;
}

// The keys of an import's lines, gathered as they are stored, sorted once
// before the commit (a few milliseconds at 100,000 lines).
struct _LineKeys {
    std::vector<_KeyPair> pairs;
    bool balances = false;

    void sort() { _sort_pairs(pairs); }
};

// The import's digest row, its keys written in place as _keys_blob lays them
// out: at a million lines they take 16 MB, and a bound blob would be copied
// twice more by SQLite at the end of a store whose page cache is full.
void _insert_digest_row(Database& db, qint64 hist_id, qint64 pat_id, const QString& data_sha256,
                        const QString& value_sha256, _LineKeys& keys) {
    keys.sort();
    const size_t width = keys.balances ? 16 : 8;
    const qint64 size = 1 + qint64(keys.pairs.size() * width);
    db.execute(QStringLiteral("INSERT OR REPLACE INTO rawdata_data_digest (hist_id, pat_sheet_id, data_sha256,"
                              " value_sha256, line_keys) VALUES (?, ?, ?, ?, zeroblob(?))"),
               {hist_id, pat_id, data_sha256, value_sha256, size});
    sqlite3* h = db.handle();
    sqlite3_blob* blob = nullptr;
    auto ok = [h](int rc) {
        if (rc != SQLITE_OK) throw orvane::sql::Error(QString::fromUtf8(sqlite3_errmsg(h)), rc);
    };
    ok(sqlite3_blob_open(h, "main", "rawdata_data_digest", "line_keys", hist_id, 1, &blob));
    const std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> held(blob, sqlite3_blob_close);
    std::vector<char> chunk;
    chunk.reserve(65'536);
    chunk.push_back(keys.balances ? _KEYS_WITH_BALANCE : _KEYS_VERSION);
    qint64 at = 0;
    auto flush = [&] {
        ok(sqlite3_blob_write(blob, chunk.data(), int(chunk.size()), int(at)));
        at += qint64(chunk.size());
        chunk.clear();
    };
    char bytes[16];
    for (const _KeyPair& k : keys.pairs) {
        qToLittleEndian(k.first, bytes);
        if (keys.balances) qToLittleEndian(k.second, bytes + 8);
        chunk.insert(chunk.end(), bytes, bytes + width);
        if (chunk.size() + width > chunk.capacity()) flush();
    }
    if (!chunk.empty()) flush();
    std::vector<_KeyPair>().swap(keys.pairs);
}

// The text of a failure as the dialog shows it: message first, then the trace.
QString _failure_text(const std::exception& e) {
    QString msg;
    if (auto* r = dynamic_cast<const orvane::ReadError*>(&e)) msg = r->message();
    else if (auto* s = dynamic_cast<const orvane::sql::Error*>(&e)) msg = s->message();
    else msg = QString::fromUtf8(e.what());
    return msg + u'\n' + orvane::describe_exception(e);
}

// Lines are inserted in blocks of _BLOCK rows by one prepared multi-row INSERT
// (a shorter one takes the rest), and the texts of a block are encoded into one
// buffer and bound without copies: at 100,000 lines the per-row statement runs
// and per-field allocations would cost more than SQLite's own work.
constexpr int _BLOCK = 50;
constexpr int _ROW_PARAMS = 20;  // per line; ?1 record, ?2 pattern, ?3 time are shared

QByteArray _insert_lines_sql(int rows) {
    QByteArray sql =
        "INSERT INTO conv_shiwake (rawdata_hist_id, pat_sheet_id, raw_row_index, compound_rule_id,"
        " compound_line_no, shi_date, kari_kanjo_name, kari_hojo_name, kasi_kanjo_name, kasi_hojo_name,"
        " kari_zei_kubun, kasi_zei_kubun, kingaku, tekiyo, tekiyo2, tekiyo3, source_sheet, sha256, status,"
        " unconv_reason, tekiyo_rule_id, dup_key, created_at, updated_at) VALUES ";
    for (int k = 0; k < rows; ++k) {
        if (k) sql += ',';
        sql += "(?1, ?2";
        const int b = 4 + k * _ROW_PARAMS;
        for (int i = 0; i < _ROW_PARAMS; ++i) sql += ", ?" + QByteArray::number(b + i);
        sql += ", ?3, ?3)";
    }
    return sql;
}

class _LineInserter {
public:
    _LineInserter(Database& db, int rows) : db_(db.handle()), rows_(rows) {
        const QByteArray sql = _insert_lines_sql(rows);
        const int rc = sqlite3_prepare_v2(db_, sql.constData(), int(sql.size()), &st_, nullptr);
        if (rc != SQLITE_OK) _fail(rc);
    }
    ~_LineInserter() { sqlite3_finalize(st_); }
    _LineInserter(const _LineInserter&) = delete;
    _LineInserter& operator=(const _LineInserter&) = delete;

    int rows() const { return rows_; }

    // Inserts exactly rows_ lines; their texts are bound where they lie.
    // `own`: the pattern's own accounts, for each line's duplicate key.
    void insert(qint64 hist_id, qint64 pat_id, const QByteArray& now, const LineList::View* lines,
                const QList<QByteArray>& own, _LineKeys& keys) {
        _ok(sqlite3_bind_int64(st_, 1, hist_id));
        _ok(sqlite3_bind_int64(st_, 2, pat_id));
        _ok(sqlite3_bind_text(st_, 3, now.constData(), int(now.size()), SQLITE_STATIC));
        dates_.resize(size_t(rows_) * 16);
        bound_empty_.resize(size_t(4 + rows_ * _ROW_PARAMS), 0);
        // Parameter offsets within a line of the texts, in the column order of
        // the statement; the row's own description is kept in the keys only.
        constexpr int kStored = LineList::RowTekiyo;
        constexpr int kTextAt[kStored] = {4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17};
        for (int k = 0; k < rows_; ++k) {
            const LineList::View& l = lines[k];
            const int b = 4 + k * _ROW_PARAMS;
            _ok(sqlite3_bind_int64(st_, b + 0, l.raw_row_index));
            _ok(sqlite3_bind_int64(st_, b + 1, l.compound_rule_id));
            _ok(sqlite3_bind_int64(st_, b + 2, l.compound_line_no));
            char* date = &dates_[size_t(k) * 16];
            _ok(sqlite3_bind_text(st_, b + 3, date, _date_text(l, date), SQLITE_STATIC));
            _ok(sqlite3_bind_double(st_, b + 10, l.kingaku));
            _ok(sqlite3_bind_int64(st_, b + 18, l.rule_id));
            // The key the import's digest row keeps for it, as a signed 64-bit integer.
            if (const std::optional<_KeyPair> key = _line_keys(l, own)) {
                _ok(sqlite3_bind_int64(st_, b + 19, qint64(key->first)));
                keys.balances = keys.balances || key->second != 0;
                keys.pairs.push_back(*key);
            } else {
                _ok(sqlite3_bind_null(st_, b + 19));
            }
            // An empty text is stored as '' like the columns' defaults, never NULL.
            // A binding outlives the statement's reset: a column that was
            // empty in this place the last time is left bound to ''.
            for (int i = 0; i < kStored; ++i) {
                const QByteArrayView t = l.text[i];
                const int at = b + kTextAt[i];
                char& empty = bound_empty_[size_t(at)];
                if (t.isEmpty()) {
                    if (empty) continue;
                    _ok(sqlite3_bind_text(st_, at, "", 0, SQLITE_STATIC));
                } else {
                    _ok(sqlite3_bind_text(st_, at, t.data(), int(t.size()), SQLITE_STATIC));
                }
                empty = t.isEmpty();
            }
        }
        const int rc = sqlite3_step(st_);
        sqlite3_reset(st_);
        if (rc != SQLITE_DONE) _fail(rc);
    }

private:
    // YYYY/MM/DD by hand: a formatted print per line costs more than its insert.
    static int _date_text(const LineList::View& l, char* out) {
        if (!l.has_date) return 0;
        const QDate d = QDate::fromJulianDay(l.julian_day);
        int y = 0, m = 0, dd = 0;
        d.getDate(&y, &m, &dd);
        if (y < 0 || y > 9999)  // as printed before
            return std::snprintf(out, 16, "%04d/%02d/%02d", y, m, dd) >= 10 ? 10 : 0;
        out[0] = char('0' + y / 1000);
        out[1] = char('0' + y / 100 % 10);
        out[2] = char('0' + y / 10 % 10);
        out[3] = char('0' + y % 10);
        out[4] = '/';
        out[5] = char('0' + m / 10);
        out[6] = char('0' + m % 10);
        out[7] = '/';
        out[8] = char('0' + dd / 10);
        out[9] = char('0' + dd % 10);
        return 10;
    }
    void _ok(int rc) const {
        if (rc != SQLITE_OK) _fail(rc);
    }
    [[noreturn]] void _fail(int rc) const { throw orvane::sql::Error(QString::fromUtf8(sqlite3_errmsg(db_)), rc); }

    sqlite3* db_;
    int rows_;
    sqlite3_stmt* st_ = nullptr;
    std::vector<char> dates_;
    std::vector<char> bound_empty_;  // by parameter: bound to '' now
};

void _refuse_if_overtaken(Database& db, const ImportResult& r, qint64 pat_id);

// One import's store on a connection, in one transaction: the lines block
// after block, then the import's record and digests. The record's id is
// taken at the start (the write lock is held from there to the commit), so
// that lines can be stored before the run that makes them has ended.
class _Storing {
public:
    // `beside_conversion`: the lines come while the run still converts.
    _Storing(Database& db, qint64 pat_id, const QStringList& own_accounts, qint64 lines_hint,
             bool beside_conversion = false)
        : db_(db), pat_id_(pat_id), own_(_utf8_list(own_accounts)) {
        // After a run, a whole statement fits the page cache, so no page is
        // written twice. Beside the conversion a small cache lets SQLite write
        // the pages out as they fill, while the next lines are converted, and
        // a thread of its own syncs them meanwhile: the commit after the last
        // line then has little more to write, and to wait for, than the pages
        // of the last few thousand lines.
        db.exec(beside_conversion ? "PRAGMA cache_size = -1024" : "PRAGMA cache_size = -65536");
        // SQLite's pages of the new lines, about 200 bytes a line, on large pages.
        orvane::keep_freed_memory();
        orvane::prepare_small_allocations(size_t(std::max<qint64>(0, lines_hint)) * 200);
        tx_.emplace(db, true);
        // A client's first import makes its tables in the transaction of its
        // lines: no commit, and no sync, of their own before the first line.
        if (beside_conversion) {
            setup_conv_tables(db);
            sync_.emplace(db);
        }
        keys_.pairs.reserve(size_t(std::max<qint64>(0, lines_hint)));
        // The columns' own default, read once instead of once per line and column.
        now_ = db.scalar("SELECT datetime('now','localtime')").toString().toUtf8();
        hist_id_ = last_import_id(db) + 1;
    }

    qint64 hist_id() const { return hist_id_; }

    // Blocks of a list hold a whole number of statements; only the last may
    // end in a shorter one. A stop leaves by ImportStopped: the transaction
    // rolls back whole.
    void add(const LineList& lines, const std::atomic<bool>* stop, const std::function<void(qint64)>& done) {
        auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
        lines.for_each_block([&](const LineList::View* v, int n) {
            if (stopped()) throw ImportStopped{};
            int at = 0;
            if (n >= _BLOCK && !full_) full_.emplace(db_, _BLOCK);
            for (; at + _BLOCK <= n; at += _BLOCK) full_->insert(hist_id_, pat_id_, now_, v + at, own_, keys_);
            if (at < n) _LineInserter(db_, n - at).insert(hist_id_, pat_id_, now_, v + at, own_, keys_);
            written_ += n;
            if (sync_ && written_ - sync_asked_ >= kSyncEvery) {
                sync_->request();
                sync_asked_ = written_;
            }
            if (done) done(written_);
        });
        if (stopped()) throw ImportStopped{};
    }

    // The record and digests of the import whose lines were added, then the commit.
    void finish(const ImportResult& r) {
        // The pages still in the cache go to the file now and are synced
        // while the record and the keys are written: the commit then waits
        // for the keys' pages, little more. (A page another reader holds
        // back is left for the commit.)
        if (sync_) {
            const int rc = sqlite3_db_cacheflush(db_.handle());
            if (rc != SQLITE_OK && rc != SQLITE_BUSY)
                throw orvane::sql::Error(QString::fromUtf8(sqlite3_errmsg(db_.handle())), rc);
            sync_->request();
        }
        const QString empty(QLatin1String(""));
        auto t = [&empty](const QString& s) -> const QString& { return s.isNull() ? empty : s; };
        db_.execute(QStringLiteral("INSERT INTO rawdata_file_hist (id, pat_sheet_id, filename, filesize, sha256,"
                                   " loaded_at, ok_count, dup_count, unconv_count, err_count, total_rows)"
                                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    {hist_id_, pat_id_, t(r.filename), r.filesize, t(r.sha256), t(r.loaded_at), r.ok_count,
                     r.dup_count, r.unconv_count, r.err_count, r.total_rows});
        _setup_digest_table(db_);
        // The keys' pages stay in the cache until the commit writes them once.
        db_.exec("PRAGMA cache_size = -65536");
        _insert_digest_row(db_, hist_id_, pat_id_, t(r.data_sha256), t(r.value_sha256), keys_);
        tx_->commit();
    }

private:
    Database& db_;
    qint64 pat_id_;
    QList<QByteArray> own_;
    std::optional<orvane::sql::Transaction> tx_;
    QByteArray now_;
    qint64 hist_id_ = 0;
    qint64 written_ = 0;
    std::optional<_LineInserter> full_;
    _LineKeys keys_;
    // Lines between two syncs beside the conversion: about 800 KB of pages.
    static constexpr qint64 kSyncEvery = 4096;
    std::optional<orvane::sql::BackgroundSync> sync_;
    qint64 sync_asked_ = 0;
};

void _store(Database& db, const ImportResult& r, qint64 pat_id, qint64& hist_id, const std::atomic<bool>* stop,
            const std::function<void(qint64, qint64)>& progress) {
    _Storing storing(db, pat_id, r.own_accounts, r.shiwake_lines.size());
    // Under the write lock: no other import can come in between this look and the commit.
    _refuse_if_overtaken(db, r, pat_id);
    hist_id = storing.hist_id();
    const qint64 total = r.shiwake_lines.size();
    storing.add(r.shiwake_lines, stop, [&](qint64 written) {
        if (progress) progress(written, total);
    });
    storing.finish(r);
}

}  // namespace

QString file_sha256(const QString& path) {
    const orvane::OpenedFile in(path);
    QFile& f = in.file();
    orvane::Sha256 h;
    QByteArray block;
    while (!f.atEnd()) {
        block = f.read(_HASH_BLOCK);
        if (block.isEmpty() && f.error() != QFileDevice::NoError)
            throw orvane::ReadError(QStringLiteral("ファイルを読めません: %1").arg(QFileInfo(path).fileName()));
        h.add(block);
    }
    return h.hex();
}

std::optional<EarlierImport> find_earlier_import(const QString& db_path, const QString& file_sha,
                                                 const QString& data_sha, qint64 pat_id, const QString& value_sha) {
    Database db = Database::open(db_path, orvane::sql::OpenMode::ReadWrite);
    return find_earlier_import(db, file_sha, data_sha, pat_id, value_sha, 0);
}

std::optional<EarlierImport> find_earlier_import(Database& db, const QString& file_sha, const QString& data_sha,
                                                 qint64 pat_id, const QString& value_sha, qint64 after) {
    if (!db.has_table(QStringLiteral("rawdata_file_hist"))) return std::nullopt;
    QString sql = QStringLiteral("SELECT loaded_at, total_rows, ok_count, unconv_count, dup_count FROM rawdata_file_hist h"
                                 " WHERE h.id > ? AND (h.sha256 = ?");
    QVariantList params{after, file_sha};
    if (db.has_table(QStringLiteral("rawdata_data_digest"))) {
        if (!data_sha.isEmpty()) {
            sql += QStringLiteral(" OR EXISTS (SELECT 1 FROM rawdata_data_digest d WHERE d.hist_id = h.id"
                                  " AND d.data_sha256 = ? AND d.pat_sheet_id = ?)");
            params << data_sha << pat_id;
        }
        if (!value_sha.isEmpty() && _has_value_digest(db)) {
            sql += QStringLiteral(" OR EXISTS (SELECT 1 FROM rawdata_data_digest d WHERE d.hist_id = h.id"
                                  " AND d.value_sha256 = ? AND d.pat_sheet_id = ?)");
            params << value_sha << pat_id;
        }
    }
    sql += QStringLiteral(") ORDER BY loaded_at DESC, id DESC LIMIT 1");
    auto st = db.prepare(sql);
    st.bind_all(params);
    if (!st.step()) return std::nullopt;
    return EarlierImport{st.text("loaded_at"), st.integer("total_rows"), st.integer("ok_count"),
                         st.integer("unconv_count"), st.integer("dup_count")};
}

qint64 last_import_id(Database& db) {
    if (!db.has_table(QStringLiteral("rawdata_file_hist"))) return 0;
    qint64 id = db.scalar(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM rawdata_file_hist")).toLongLong();
    // An import deleted from the history leaves its id taken.
    if (db.has_table(QStringLiteral("sqlite_sequence")))
        id = std::max(id, db.scalar(QStringLiteral("SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence"
                                                   " WHERE name = 'rawdata_file_hist'"))
                              .toLongLong());
    return id;
}

// ---- waiting for the client ------------------------------------------------------

ClientHeld::ClientHeld() : std::runtime_error(message().toStdString()) {}

QString ClientHeld::message() const {
    return QStringLiteral("他のPCが顧客ファイルに書き込み中のため、%1秒待って取込を中止しました（何も保存していません）")
        .arg(CLIENT_WAIT_SECONDS);
}

qint64 ClientWaitClock::elapsed_ms() const {
    static QElapsedTimer since;
    static std::once_flag started;
    std::call_once(started, [] { since.start(); });
    return since.elapsed();
}

void ClientWaitClock::pause(int ms) const { QThread::msleep(ulong(ms)); }

namespace {

std::atomic<const ClientWaitClock*> g_wait_clock{nullptr};

const ClientWaitClock& _wait_clock() {
    static const ClientWaitClock system;
    const ClientWaitClock* c = g_wait_clock.load();
    return c ? *c : system;
}

bool _is_busy(const orvane::sql::Error& e) {
    const int primary = e.code() & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Another connection holds the client file so that nothing of it can be read
// now (an exclusive transaction, a commit going on). Any other failure is the
// step's own to meet.
bool _client_held(const QString& db_path) {
    try {
        Database db = Database::open(db_path, orvane::sql::OpenMode::ReadWrite, false);
        db.set_busy_timeout(0);
        db.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
        return false;
    } catch (const orvane::sql::Error& e) {
        return _is_busy(e);
    }
}

// Between two looks at a held client file; 中止 is seen as often.
constexpr int _WAIT_STEP_MS = 100;

// Runs `step`, which reads the client, once the client file can be read:
// while another writer holds it (or the step's own reading meets the lock)
// the wait says so once through `waiting`, ends at a stop with
// ImportStopped and after CLIENT_WAIT_SECONDS with ClientHeld. The step never
// runs on without what it reads.
void _wait_for_client(const QString& db_path, const std::atomic<bool>* stop, const std::function<void()>& waiting,
                      const std::function<void()>& step) {
    const ClientWaitClock& clock = _wait_clock();
    const qint64 start = clock.elapsed_ms();
    bool said = false;
    for (;;) {
        if (!_client_held(db_path)) {
            try {
                step();
                return;
            } catch (const orvane::sql::Error& e) {
                if (!_is_busy(e)) throw;
            }
        }
        if (!said && waiting) waiting();
        said = true;
        if (stop && stop->load(std::memory_order_relaxed)) throw ImportStopped{};
        if (clock.elapsed_ms() - start >= qint64(CLIENT_WAIT_SECONDS) * 1000) throw ClientHeld();
        clock.pause(_WAIT_STEP_MS);
    }
}

// A step whose other failures the run goes on without (no table yet, an
// unreadable store: the Parts' own fallbacks); a stop and a client held past
// the wait end the run.
void _unless_held(const std::function<void()>& f) {
    try {
        f();
    } catch (const ImportStopped&) {
        throw;
    } catch (const ClientHeld&) {
        throw;
    } catch (...) {
    }
}

}  // namespace

void set_client_wait_clock(const ClientWaitClock* clock) { g_wait_clock.store(clock); }

// ---- repeat check ----------------------------------------------------------------

RepeatCheck::RepeatCheck(const QString& file_path, int header_rows, const QString& db_path, qint64 pat_id,
                         const QStringList& header_texts)
    : file_path_(file_path), header_rows_(header_rows), header_texts_(header_texts), db_path_(db_path), pat_id_(pat_id) {}

void RepeatCheck::request_stop() { stop_.store(true, std::memory_order_relaxed); }

// Where no import of the pattern keeps digests of its rows (its first
// import), only a file of the same bytes can have been imported before: its
// rows are not read for digests nobody could match, which the run makes as
// it reads them. The import ids are taken before the bytes are hashed, so an
// import stored meanwhile is one the store looks at again. False: the rows
// must be read (nothing emitted).
bool RepeatCheck::_bytes_alone_can_match() {
    bool rows_needed = true;
    qint64 through = 0;
    _wait_for_client(db_path_, &stop_, [this] { emit progress(0, 100, QString::fromUtf8(WAITING_FOR_CLIENT_TEXT)); },
                     [&] {
                         Database db = Database::open(db_path_, orvane::sql::OpenMode::ReadWrite);
                         orvane::sql::Transaction snapshot(db, false);
                         through = last_import_id(db);
                         rows_needed = db.has_table(QStringLiteral("rawdata_data_digest")) &&
                                       db.scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM rawdata_data_digest"
                                                                " WHERE pat_sheet_id = ?)"),
                                                 {pat_id_})
                                           .toBool();
                     });
    if (rows_needed) return false;
    const StatementDigests digests{file_sha256(file_path_), {}, {}};
    if (stop_.load(std::memory_order_relaxed)) throw ImportStopped{};
    std::optional<EarlierImport> e;
    _wait_for_client(db_path_, &stop_, [this] { emit progress(0, 100, QString::fromUtf8(WAITING_FOR_CLIENT_TEXT)); },
                     [&] {
                         Database db = Database::open(db_path_, orvane::sql::OpenMode::ReadWrite);
                         e = find_earlier_import(db, digests.file, {}, pat_id_, {}, 0);
                     });
    emit finished(digests, e.has_value(), e.value_or(EarlierImport{}), through);
    return true;
}

void RepeatCheck::run() {
    StatementDigests digests;
    try {
        emit progress(0, 100, QStringLiteral("取込済みのファイルか確かめています..."));
        if (_bytes_alone_can_match()) return;
        int shown = -1;
        try {
            digests = statement_digests(file_path_, header_rows_, &stop_, [&](qint64 done, qint64 total) {
                const int pct = int(std::min<qint64>(99, done * 100 / std::max<qint64>(total, 1)));
                if (pct == shown) return;
                shown = pct;
                emit progress(pct, 100, QStringLiteral("取込済みのファイルか確かめています... %1/%2行").arg(done).arg(total));
            }, header_texts_);
        } catch (const ImportStopped&) {
            throw;
        } catch (...) {
            // Its rows cannot be read: the bytes alone, when they can.
            digests = {file_sha256(file_path_), {}, {}};
        }
        if (stop_.load(std::memory_order_relaxed)) throw ImportStopped{};
        std::optional<EarlierImport> e;
        qint64 through = 0;
        _wait_for_client(
            db_path_, &stop_, [this, shown] { emit progress(std::max(shown, 0), 100, QString::fromUtf8(WAITING_FOR_CLIENT_TEXT)); },
            [&] {
                Database db = Database::open(db_path_, orvane::sql::OpenMode::ReadWrite);
                // One look: the imports found and the last id seen.
                orvane::sql::Transaction snapshot(db, false);
                through = last_import_id(db);
                e = find_earlier_import(db, digests.file, digests.data, pat_id_, digests.values, 0);
            });
        emit finished(digests, e.has_value(), e.value_or(EarlierImport{}), through);
    } catch (const ImportStopped&) {
        emit stopped();
    } catch (const ClientHeld& e) {
        emit failed(e.message());
    } catch (...) {
        // No import table yet, an unreadable file: nothing found; the import says what is wrong.
        emit finished(digests, false, EarlierImport{}, 0);
    }
}

// ---- storing while converting ------------------------------------------------------

// The lines of a run handed from the thread that converts them to the
// thread that stores them, in whole blocks and in order. The converting
// side begins the store (when nothing stored before can make a line a
// duplicate), pushes the blocks, and ends with the run's result or without
// one; the storing side stores the blocks as they come, then, with a
// result, the record, and commits: all in one transaction, which a failure,
// a stop or an end without a result rolls back. A run that reads its file
// again from the start begins again: what was stored of it is rolled back.
class ImportWorker::_Stream {
public:
    _Stream(const QString& db_path, qint64 pat_id, const std::atomic<bool>* stop)
        : db_path_(db_path), pat_id_(pat_id), stop_(stop) {}

    // Converting side.
    void begin(const QStringList& own, qint64 lines_hint) {
        std::lock_guard<std::mutex> lock(m_);
        began_ = true;
        ++generation_;
        queue_.clear();
        own_ = own;
        lines_hint_ = lines_hint;
        cv_.notify_all();
    }
    // Waits while the store is far behind; a failure of the store is raised here.
    void push(LineList block) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return error_ || queue_.size() < kAhead; });
        if (error_) std::rethrow_exception(error_);
        queue_.push_back(std::move(block));
        cv_.notify_all();
    }
    // `r`: the run's result, its lines all pushed; null: the run failed.
    void end(const ImportResult* r) {
        std::lock_guard<std::mutex> lock(m_);
        ended_ = true;
        result_ = r;
        cv_.notify_all();
    }
    bool began() const {
        std::lock_guard<std::mutex> lock(m_);
        return began_;
    }

    // Storing side, before the run begins: the connection opened while the
    // file is still being read (its failure is met again when the lines come).
    void prepare() {
        try {
            db_.emplace(Database::open(db_path_, orvane::sql::OpenMode::ReadWrite, true, true));
        } catch (const orvane::sql::Error&) {
            db_.reset();
        }
    }

    // Storing side: until the run has ended. Returns the record's id, 0
    // when nothing was stored (no store begun, or the run failed).
    qint64 serve() {
        try {
            const qint64 id = _serve();
            db_.reset();
            return id;
        } catch (...) {
            db_.reset();
            std::lock_guard<std::mutex> lock(m_);
            error_ = std::current_exception();
            cv_.notify_all();
            throw;
        }
    }

private:
    static constexpr size_t kAhead = 64;  // blocks of 250 lines waiting at most

    qint64 _serve() {
        std::optional<Database>& db = db_;
        for (;;) {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [this] { return began_ || ended_; });
            if (!began_) return 0;
            const int generation = generation_;
            const QStringList own = own_;
            const qint64 hint = lines_hint_;
            lock.unlock();
            if (!db) db.emplace(Database::open(db_path_, orvane::sql::OpenMode::ReadWrite, true, true));
            if (const std::optional<qint64> id = _store(*db, own, hint, generation)) return *id;
        }
    }

    // The blocks of one beginning; nothing when the run began again.
    std::optional<qint64> _store(Database& db, const QStringList& own, qint64 lines_hint, int generation) {
        _Storing storing(db, pat_id_, own, lines_hint, true);
        for (;;) {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [&] { return ended_ || !queue_.empty() || generation_ != generation; });
            if (generation_ != generation) return std::nullopt;  // rolled back
            if (queue_.empty()) break;
            LineList block = std::move(queue_.front());
            queue_.pop_front();
            cv_.notify_all();
            lock.unlock();
            storing.add(block, stop_, {});
        }
        if (!result_) return 0;  // the run failed: rolled back
        // Under the write lock held since the first line: the checks the
        // result was made with, made again, then the record.
        _refuse_if_overtaken(db, *result_, pat_id_);
        storing.finish(*result_);
        return storing.hist_id();
    }

    const QString db_path_;
    const qint64 pat_id_;
    const std::atomic<bool>* stop_;
    std::optional<Database> db_;  // the store's own connection
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<LineList> queue_;
    bool began_ = false, ended_ = false;
    int generation_ = 0;
    QStringList own_;
    qint64 lines_hint_ = 0;
    const ImportResult* result_ = nullptr;
    std::exception_ptr error_;
};

// ---- worker -------------------------------------------------------------------

ImportWorker::ImportWorker(const QString& file_path, const PatternMap& pattern, const QString& db_path,
                           qint64 pat_id, const orvane::SettingsMap& settings)
    : file_path_(file_path), pattern_(pattern), db_path_(db_path), pat_id_(pat_id), settings_(settings) {}

ImportWorker::~ImportWorker() = default;

void ImportWorker::run() {
    // Nothing may escape into the thread's event loop.
    try {
        if (store_) {
            ImportResult r;
            const qint64 id = _run_and_store(r);
            emit stored(r, id);
            return;
        }
        emit finished(_run());
    } catch (const ImportStopped&) {
        emit stopped();
    } catch (const ClientHeld& e) {
        // A reason, not a fault: no trace.
        emit error(e.message());
    } catch (const std::exception& e) {
        emit error(_failure_text(e));
    } catch (...) {
        emit error(orvane::describe_unknown_exception());
    }
}

namespace {
// Lines from which an import's freed memory is worth more to the system than
// to the next import.
constexpr int kHandBackFrom = 250000;
}  // namespace

qint64 ImportWorker::_run_and_store(ImportResult& r) {
    // The store on this thread, whose memory is the one later work here
    // reuses (SQLite's pages above all); the reading and converting on one
    // of its own.
    _Stream stream(db_path_, pat_id_, &stop_);
    stream_ = &stream;
    handed_ = 0;
    std::promise<void> rules_read, dup_read;
    rules_early_ = rules_read.get_future();
    dup_early_ = dup_read.get_future();
    std::exception_ptr failed;
    std::thread convert([&] {
        try {
            r = _run();
            // The lines not handed over yet: those of the block still filled.
            if (streaming_)
                for (qsizetype b = handed_; b < r.shiwake_lines.block_count(); ++b)
                    stream.push(r.shiwake_lines.block_lines(b));
            stream.end(&r);
        } catch (...) {
            failed = std::current_exception();
            stream.end(nullptr);
        }
    });
    qint64 id = 0;
    std::exception_ptr store_failed;
    // What the run reads of the client, and the store's connection, here
    // while the converting thread makes its first pass over the file.
    if (_read_client_early(rules_read, dup_read)) stream.prepare();
    try {
        id = stream.serve();
    } catch (...) {
        store_failed = std::current_exception();  // raised in the converting thread too
    }
    convert.join();
    stream_ = nullptr;
    // What the converting thread let go stays with its own arena, where the
    // work after a large import (an export, above all) cannot reuse it. A
    // small import's is kept for the next, which would only take it again.
    if (r.total_rows >= kHandBackFrom) orvane::return_free_memory();
    if (failed) std::rethrow_exception(failed);
    if (store_failed) std::rethrow_exception(store_failed);
    if (stream.began()) return id;
    // Lines an earlier import may hold: duplicates left out, as the dialog's
    // default answer leaves them, then stored as after a review.
    drop_duplicates(r);
    return ImportSaver(db_path_).save(r, pat_id_, &stop_);
}

void ImportWorker::request_stop() { stop_.store(true, std::memory_order_relaxed); }

bool ImportWorker::stop_requested() const { return stop_.load(std::memory_order_relaxed); }

ImportResult ImportWorker::_run() {
    const QFileInfo fi(file_path_);
    if (!fi.exists() && !fi.isSymLink())
        throw orvane::ReadError(QStringLiteral("ファイルが見つかりません: %1").arg(file_path_));
    emit progress(0, 100, QStringLiteral("ファイルを読み込み中..."));

    // Checked on the opened file, which is what is read: before two gigabytes are hashed for nothing.
    orvane::check_input_size(file_path_);
    const qint64 filesize = fi.size();
    // The rows pass in blocks and let their memory go for the next ones; the
    // lines kept meanwhile take a few megabytes, on large pages where the
    // system offers them (each fresh small page costs more to touch than the
    // work done in it).
    orvane::keep_freed_memory();
    orvane::prepare_small_allocations(size_t(std::min<qint64>(3 * filesize, 24ll << 20)));
    // The pattern's own id decides which rules apply.
    pat_id_ = pattern_.pattern.id;
    try {
        return _read_and_convert(filesize, false);
    } catch (const orvane::xlsx::OutOfOrderRows&) {
        // Rows out of order can only be read with the whole sheet at hand.
        return _read_and_convert(filesize, true);
    }
}

// What the sheets of one run gave, as they are read.
struct ImportWorker::_Conversion {
    explicit _Conversion(const ImportPattern& p) : digest(p.header_rows, p.header_texts) {}
    LineList all;
    DataDigest digest;
    bool digests_known = false;  // the repeat check made them of the same bytes
    int ok = 0, dups = 0, unconv = 0;
    LeftOut left;
    RowAccount rows;
    QList<qsizetype> dup_unconv;
    qint64 dups_checked_through = -1;
    std::optional<DuplicateChecker> dup;  // made before the run when it stores
};

ImportResult ImportWorker::_read_and_convert(qint64 filesize, bool hold_workbook) {
    StatementStream::Options options;
    options.hold_workbook = hold_workbook;
    options.stop = &stop_;
    options.share_texts = false;  // each block's rows are let go of once converted
    StatementStream stream(file_path_, options);
    const int n = stream.sheet_count();
    qint64 m = 0;
    for (int i = 0; i < n; ++i) m += stream.row_hint(i);
    emit progress(10, 100, QStringLiteral("%1シート / %2行を読み込みました").arg(n).arg(m));

    // Its digests' threads start while the rules are still being read.
    _Conversion c(pattern_.pattern);
    _load_rules();
    _read_cells_as(stream);
    ExcelImporter importer(pattern_, orvane::statement_store::hasu_type(settings_));
    c.digest.set_backslash_yen(stream.backslash_is_yen());
    c.digests_known = known_ && known_->file == stream.sha256() && !known_->data.isEmpty();
    const QStringList own = own_accounts(pattern_.pattern);
    // Stored as they come only when nothing stored before can make a line a
    // duplicate: a first import of the pattern, or a pattern that checks none.
    handed_ = 0;
    streaming_ = stream_ && !_duplicate_checker(own, c, 10).active();
    if (streaming_) stream_->begin(own, m);
    for (int i = 0; i < n; ++i) _convert_sheet(stream, i, importer, c);

    emit progress(70, 100, QStringLiteral("重複チェック中..."));
    // After every sheet is whole: a line's sides are final only at its sheet's
    // end (a reversal found there swaps them).
    _mark_duplicates(own, c);
    // A stop asked for at the very end still stores nothing.
    if (stop_requested()) throw ImportStopped{};
    emit progress(100, 100, QStringLiteral("完了"));
    return _result(filesize, stream.sha256(), own, c);
}

std::function<void()> ImportWorker::_waiting(int pct) {
    return [this, pct] { emit progress(pct, 100, QString::fromUtf8(WAITING_FOR_CLIENT_TEXT)); };
}

void ImportWorker::_load_rules() {
    // Read beside the file's first pass, if they could be.
    if (rules_early_.valid()) rules_early_.get();
    if (rules_loaded_) return;
    // Without the store the rules the pattern carries stay in force.
    _unless_held([&] { _wait_for_client(db_path_, &stop_, _waiting(10), [&] { _read_rules(); }); });
    rules_loaded_ = true;
}

void ImportWorker::_read_rules() {
    const QList<TekiyoRule> rules = TekiyoRuleRepository(db_path_).load_all(pattern_.pattern.id);
    QList<RuleMap> maps;
    maps.reserve(rules.size());
    // A client's rules name a few accounts and taxes over and over: each
    // text held once, so that the lines copying them share a few texts at
    // hand instead of one per rule scattered through memory.
    QSet<QString> texts;
    auto once = [&texts](QString& s) {
        if (!s.isEmpty()) s = *texts.insert(s);
    };
    for (const TekiyoRule& r : rules) {
        if (!r.enabled) continue;
        RuleMap m = r.to_dict();
        for (QString* s : {&m.direction, &m.kari_kanjo, &m.kari_hojo, &m.kasi_kanjo, &m.kasi_hojo, &m.zei_kubun,
                           &m.kari_zei_kubun, &m.kasi_zei_kubun, &m.tekiyo2_replace})
            once(*s);
        maps.append(std::move(m));
    }
    pattern_.tekiyo_rules = std::move(maps);
}

bool ImportWorker::_read_client_early(std::promise<void>& rules_done, std::promise<void>& dup_done) {
    // Only a client free at once: a wait, and what it says, is the run's;
    // and only for a file the run will read (else it touches no client).
    // Whatever fails here is met again, and answered, when the run reads it.
    bool free = false;
    try {
        free = !rules_loaded_ && QFileInfo::exists(file_path_) && !_client_held(db_path_);
        if (free) {
            orvane::check_input_size(file_path_);
            _read_rules();
            rules_loaded_ = true;
            if (!pattern_.fiscal_first.isValid()) {
                _read_period();
                period_read_ = true;
            }
        }
    } catch (...) {
        free = false;
    }
    rules_done.set_value();
    try {
        if (free)
            early_dup_ = std::make_unique<DuplicateChecker>(db_path_, pattern_.pattern.dup_check_mode,
                                                            pattern_.pattern.id, own_accounts(pattern_.pattern),
                                                            &stop_, _dup_progress(10));
    } catch (...) {
        early_dup_.reset();
    }
    dup_done.set_value();
    return free;
}

void ImportWorker::_read_period() {
    if (const auto year = orvane::stored_export_period(db_path_, true)) {
        pattern_.fiscal_first = year->first;
        pattern_.fiscal_last = year->last;
    }
}

// How the file and the client read its cells: the yen sign of code page
// 932, and the fiscal year that a date written without a year lies in.
void ImportWorker::_read_cells_as(const StatementStream& stream) {
    pattern_.backslash_yen = stream.backslash_is_yen();
    const QString suffix = QFileInfo(file_path_).suffix().toLower();
    pattern_.text_file = suffix == u"csv" || suffix == u"txt";
    if (pattern_.fiscal_first.isValid() || period_read_) return;
    // No settings to read: such a date takes the year nearest to today.
    _unless_held([&] { _wait_for_client(db_path_, &stop_, _waiting(10), [&] { _read_period(); }); });
}

void ImportWorker::_convert_sheet(StatementStream& stream, int i, ExcelImporter& importer, _Conversion& c) {
    const int n = stream.sheet_count();
    const QString name = stream.sheet_name(i);
    const QStringList& selected = pattern_.selected_sheets;
    c.digest.begin_sheet();
    // A sheet left out still counts in the data-row digests.
    if (!selected.isEmpty() && !selected.contains(name)) {
        if (!c.digests_known)
            stream.read(i, [&](Rows& block) {
                for (const Row& r : block) c.digest.add(r);
            });
        return;
    }
    pattern_.sheet_name = name;
    const bool aggregate = pattern_.pattern.shiwake_type == u"aggregate_compound";
    const int base = 20 + int(qint64(i) * 50 / n);
    const int span = n > 0 ? 50 / n : 50;
    emit progress(base, 100, QStringLiteral("パターン適用中... シート%1/%2「%3」").arg(i + 1).arg(n).arg(name));
    ProgressFn report;
    const QString prefix = QStringLiteral("パターン適用中... 「%1」 ").arg(name);
    // A row whose percentage equals the last one shown is not reported
    // again: at 100,000 rows the queued signals would cost more than the
    // conversion itself, and the bar could not show the difference.
    int shown = -1;
    if (!aggregate) {
        report = [&](int done, int t) {
            const int pct = base + int(qint64(done) * span / std::max(t, 1));
            if (pct == shown && done != t) return;
            shown = pct;
            emit progress(pct, 100, prefix + QStringLiteral("%1/%2行").arg(done).arg(t));
        };
    }
    SheetConverter conv(importer, c.all, name, aggregate ? std::optional<qint64>(-(qint64(i) + 1)) : std::nullopt,
                        quint16(i), report, stream.row_hint(i));
    conv.set_before_store([&](ShiwakeLine& l) {
        l.source_sheet = name;
        if (l.status == u"unconv") ++c.unconv;
        else ++c.ok;
    });
    stream.read(i, [&](Rows& block) {
        if (!c.digests_known)
            for (const Row& r : block) c.digest.add(r);
        conv.add(block);
        if (stop_requested()) throw ImportStopped{};
        _stream_lines(c, conv.final_lines());
    });
    conv.finish();
    c.left += conv.left_out();
    c.rows += conv.rows();
    _stream_lines(c, conv.final_lines());
}

std::function<void(qint64, qint64)> ImportWorker::_dup_progress(int pct) {
    return [this, pct](qint64 done, qint64 total) {
        emit progress(pct, 100, QStringLiteral("重複チェック中... 取込済みの明細 %1/%2件").arg(done).arg(total));
    };
}

DuplicateChecker& ImportWorker::_duplicate_checker(const QStringList& own, _Conversion& c, int pct) {
    if (dup_early_.valid()) dup_early_.get();
    if (!c.dup && early_dup_) {
        c.dup.emplace(std::move(*early_dup_));
        early_dup_.reset();
    }
    if (!c.dup)
        _wait_for_client(db_path_, &stop_, _waiting(pct), [&] {
            c.dup.emplace(db_path_, pattern_.pattern.dup_check_mode, pattern_.pattern.id, own, &stop_,
                          _dup_progress(pct));
        });
    c.dups_checked_through = c.dup->checked_through();
    return *c.dup;
}

void ImportWorker::_stream_lines(_Conversion& c, qsizetype final_lines) {
    if (!streaming_) return;
    // Whole blocks only: the block being filled still changes.
    while ((handed_ + 1) * LineList::kLinesPerBlock <= final_lines) stream_->push(c.all.block_lines(handed_++));
}

void ImportWorker::_mark_duplicates(const QStringList& own, _Conversion& c) {
    DuplicateChecker& dup = _duplicate_checker(own, c, 70);
    if (!dup.active()) return;
    const qsizetype total = c.all.size();
    qsizetype at = 0;
    c.all = c.all.mapped([&](ShiwakeLine& l) {
        const qsizetype i = at++;
        if ((i & 0xFFFF) == 0)
            emit progress(70 + int(i * 29 / std::max<qsizetype>(total, 1)), 100,
                          QStringLiteral("重複チェック中... %1/%2行").arg(i).arg(total));
        if ((i & 0xFFF) == 0 && stop_requested()) throw ImportStopped{};
        if (dup.check(l) != u"dup") return;
        if (l.status == u"unconv") {
            --c.unconv;
            c.dup_unconv << i;
        } else {
            --c.ok;
        }
        ++c.dups;
        l.status = QStringLiteral("dup");
    });
}

ImportResult ImportWorker::_result(qint64 filesize, const QString& sha256, const QStringList& own, _Conversion& c) {
    ImportResult r;
    r.filename = QFileInfo(file_path_).fileName();
    r.filesize = filesize;
    r.sha256 = sha256;
    r.loaded_at = orvane::clock().now().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    r.total_rows = int(c.all.size());
    if (pattern_.fiscal_first.isValid() && pattern_.fiscal_last.isValid()) {
        r.period_first = pattern_.fiscal_first;
        r.period_last = pattern_.fiscal_last;
        const qint64 first = r.period_first.toJulianDay(), last = r.period_last.toJulianDay();
        qint64 earliest = 0;
        c.all.for_each_block([&](const LineList::View* v, int n) {
            for (int i = 0; i < n; ++i) {
                if (!v[i].has_date || (v[i].julian_day >= first && v[i].julian_day <= last)) continue;
                if (r.outside_period++ == 0 || v[i].julian_day < earliest) earliest = v[i].julian_day;
            }
        });
        if (r.outside_period > 0) r.first_outside = QDate::fromJulianDay(earliest);
    }
    r.ok_count = c.ok;
    r.dup_count = c.dups;
    r.unconv_count = c.unconv;
    r.err_count = 0;
    r.shiwake_lines = std::move(c.all);
    r.left_out = c.left;
    r.rows = c.rows;
    r.data_sha256 = c.digests_known ? known_->data : c.digest.hex();
    r.value_sha256 = c.digests_known ? known_->values : c.digest.value_hex();
    r.own_accounts = own;
    r.dup_unconv = std::move(c.dup_unconv);
    r.repeat_checked_through = repeat_checked_through_;
    r.dups_checked_through = c.dups_checked_through;
    return r;
}

// ---- saver --------------------------------------------------------------------

namespace {

// Two copies may import one statement at about the same time, or one may
// review its result while the other stores: the dialog's repeat and
// duplicate checks are made again here, in the store's transaction, over
// the imports stored since those checks looked, by the same matching.
void _refuse_if_overtaken(Database& db, const ImportResult& r, qint64 pat_id) {
    ImportOvertaken found;
    if (r.repeat_checked_through >= 0)
        found.file = find_earlier_import(db, r.sha256, r.data_sha256, pat_id, r.value_sha256, r.repeat_checked_through);
    if (r.dups_checked_through >= 0) {
        DuplicateChecker dup(db, pat_id, r.own_accounts, r.dups_checked_through);
        if (dup.active())
            for (const ShiwakeLine& l : r.shiwake_lines)
                if (l.status != u"dup" && dup.check(l) == u"dup") ++found.lines;
    }
    if (found.file || found.lines > 0) throw found;
}

}  // namespace

ImportSaver::ImportSaver(const QString& db_path) : db_path_(db_path) {
    if (db_path == u":memory:") {
        mem_ = std::make_unique<Database>(Database::open_memory());
        setup_conv_tables(*mem_);
    } else {
        setup_conv_tables(db_path);
    }
}

ImportSaver::~ImportSaver() = default;

qint64 ImportSaver::save(const ImportResult& result, qint64 pat_id, const std::atomic<bool>* stop,
                         const std::function<void(qint64, qint64)>& progress) {
    qint64 id = 0;
    if (mem_) {
        _store(*mem_, result, pat_id, id, stop, progress);
        return id;
    }
    // Opened, used and closed here, on this thread only.
    Database db = Database::open(db_path_, orvane::sql::OpenMode::ReadWrite, true, true);
    _store(db, result, pat_id, id, stop, progress);
    db.close();
    return id;
}

// ---- store ----------------------------------------------------------------------

ImportStore::ImportStore(const QString& db_path, const ImportResult& result, qint64 pat_id, bool drop_dups)
    : db_path_(db_path), result_(result), pat_id_(pat_id), drop_dups_(drop_dups) {}

void ImportStore::request_stop() { stop_.store(true, std::memory_order_relaxed); }

void ImportStore::run() {
    try {
        emit progress(0, 100, QStringLiteral("保存しています..."));
        if (drop_dups_) drop_duplicates(result_);
        if (stop_.load(std::memory_order_relaxed)) throw ImportStopped{};
        int shown = -1;
        const qint64 id = ImportSaver(db_path_).save(result_, pat_id_, &stop_, [&](qint64 done, qint64 total) {
            const int pct = int(std::min<qint64>(99, done * 100 / std::max<qint64>(total, 1)));
            if (pct == shown) return;
            shown = pct;
            emit progress(pct, 100, QStringLiteral("保存しています... %1/%2行").arg(done).arg(total));
        });
        emit stored(result_, id);
    } catch (const ImportStopped&) {
        emit stopped();
    } catch (const ImportOvertaken& o) {
        emit overtaken(o.file.has_value(), o.file.value_or(EarlierImport{}), o.lines);
    } catch (...) {
        emit failed(std::current_exception());
    }
}

// ---- duplicate check ------------------------------------------------------------

QStringList own_accounts(const ImportPattern& p) {
    const QSet<QString> names = own_account(p).names;
    QStringList own(names.cbegin(), names.cend());
    own.sort();
    return own;
}

namespace {

// FNV-1a, 64 bits: stable across runs and versions, as stored keys must be.
struct _Fnv {
    quint64 h = 14695981039346656037ull;
    void add(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    void add(QByteArrayView s) { add(s.data(), size_t(s.size())); }
};

// UTF-8 without the blanks around it: ASCII white space and the ideographic
// space, the blanks a statement pads its texts with.
QByteArrayView _trim(QByteArrayView s) {
    auto blank_at = [&s](qsizetype i) -> int {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') return 1;
        return 0;
    };
    const QByteArrayView ideo("\xE3\x80\x80");
    for (;;) {
        if (!s.isEmpty() && blank_at(0)) s = s.sliced(1);
        else if (s.startsWith(ideo)) s = s.sliced(3);
        else break;
    }
    for (;;) {
        if (!s.isEmpty() && blank_at(s.size() - 1)) s.chop(1);
        else if (s.endsWith(ideo)) s.chop(3);
        else break;
    }
    return s;
}

bool _is_own(QByteArrayView name, const QList<QByteArray>& own) {
    if (name.isEmpty()) return false;
    for (const QByteArray& o : own)
        if (o == name) return true;
    return false;
}

}  // namespace

namespace {

// Date, amount and direction: the start of both keys of a line.
void _add_movement(_Fnv& f, const QDate& date, double amount, QByteArrayView kari_kanjo, QByteArrayView kasi_kanjo,
                   const QList<QByteArray>& own) {
    const qint64 day = date.isValid() ? date.toJulianDay() : 0;
    const qint64 yen = std::llround(amount);
    f.add(&day, sizeof day);
    f.add(&yen, sizeof yen);
    const QByteArrayView kari = _trim(kari_kanjo), kasi = _trim(kasi_kanjo);
    const bool own_kari = _is_own(kari, own), own_kasi = _is_own(kasi, own);
    if (own_kari != own_kasi) {
        f.add(own_kari ? "i" : "o", 1);
    } else {
        f.add("=", 1);
        f.add(kari);
        f.add("\x1f", 1);
        f.add(kasi);
    }
}

}  // namespace

namespace {

// A description as its key takes it: in the one form keywords and
// descriptions are compared in (widths, blanks, brackets), so a
// re-download that writes an old row in another width finds it. Keys
// stored before took the description as it stood (`as_written`).
QByteArray _key_text(QByteArrayView tekiyo, bool as_written) {
    const QByteArrayView t = _trim(tekiyo);
    if (as_written) return t.toByteArray();
    // A statement names the same payees over and over: each description's
    // form is made once on a thread (a bounded number of them kept), as its
    // normalization costs more than the line's insert.
    thread_local QHash<QByteArray, QByteArray> forms;
    const QByteArray key = QByteArray::fromRawData(t.data(), t.size());
    if (const auto it = forms.constFind(key); it != forms.constEnd()) return *it;
    QByteArray form = orvane::text::match_form(QString::fromUtf8(t)).trimmed().toUtf8();
    if (forms.size() >= 16384) forms.clear();
    forms.insert(t.toByteArray(), form);
    return form;
}

// Both keys of a line, their common start made once.
_KeyPair _both_keys(const QDate& date, double amount, QByteArrayView kari_kanjo, QByteArrayView kasi_kanjo,
                    QByteArrayView tekiyo, std::optional<qint64> balance, const QList<QByteArray>& own,
                    bool as_written) {
    _Fnv f;
    _add_movement(f, date, amount, kari_kanjo, kasi_kanjo, own);
    quint64 by_balance = 0;
    if (balance) {
        _Fnv b = f;
        b.add("\x1d", 1);
        b.add(&*balance, sizeof *balance);
        // 0 stands for "no balance" in the stored pairs.
        by_balance = b.h ? b.h : 1;
    }
    f.add("\x1e", 1);
    f.add(_key_text(tekiyo, as_written));
    return {f.h, by_balance};
}


}  // namespace

quint64 duplicate_key(const QDate& date, double amount, QByteArrayView kari_kanjo, QByteArrayView kasi_kanjo,
                      QByteArrayView tekiyo, const QList<QByteArray>& own) {
    return _both_keys(date, amount, kari_kanjo, kasi_kanjo, tekiyo, std::nullopt, own, false).first;
}

quint64 duplicate_key_as_written(const QDate& date, double amount, QByteArrayView kari_kanjo,
                                 QByteArrayView kasi_kanjo, QByteArrayView tekiyo, const QList<QByteArray>& own) {
    return _both_keys(date, amount, kari_kanjo, kasi_kanjo, tekiyo, std::nullopt, own, true).first;
}

quint64 balance_key(const QDate& date, double amount, QByteArrayView kari_kanjo, QByteArrayView kasi_kanjo,
                    qint64 balance, const QList<QByteArray>& own) {
    return _both_keys(date, amount, kari_kanjo, kasi_kanjo, {}, balance, own, false).second;
}

DuplicateChecker::DuplicateChecker(const QString& db_path, const QString& mode, qint64 pat_id, QStringList own,
                                   const std::atomic<bool>* stop, const std::function<void(qint64, qint64)>& progress)
    : own_(_utf8_list(own)) {
    if (pat_id <= 0 || db_path.isEmpty() || (!mode.isEmpty() && mode != u"date_amt_tekiyo")) return;
    try {
        Database db = Database::open(db_path, orvane::sql::OpenMode::ReadWrite);
        // One look: the keys and the last id they were read up to.
        orvane::sql::Transaction snapshot(db, false);
        const qint64 through = last_import_id(db);
        _read(db, pat_id, 0, through, stop, progress);
        through_ = through;
    } catch (const std::exception& e) {
        // Nothing read: every line is new, unless the file is only held by
        // another writer for now (the caller waits for it).
        stored_.clear();
        by_text_.clear();
        by_balance_.clear();
        auto* sql = dynamic_cast<const orvane::sql::Error*>(&e);
        if (sql && _is_busy(*sql)) throw;
        through_ = 0;
    }
}

DuplicateChecker::DuplicateChecker(Database& db, qint64 pat_id, QStringList own, qint64 after)
    : own_(_utf8_list(own)) {
    through_ = last_import_id(db);
    if (pat_id > 0) _read(db, pat_id, after, through_, nullptr, {});
}

void DuplicateChecker::_read(Database& db, qint64 pat_id, qint64 after, qint64 through, const std::atomic<bool>* stop,
                             const std::function<void(qint64, qint64)>& progress) {
    auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    if (!db.has_table(QStringLiteral("rawdata_file_hist"))) return;
    const bool digests = db.has_table(QStringLiteral("rawdata_data_digest")) && _has_digest_column(db, "line_keys");
    QList<qint64> unkeyed;
    // An import deleted from the history keeps the keys of the lines it
    // wrote: its digest row stays without the record.
    auto st = db.prepare(digests ? QStringLiteral("SELECT h.id, d.line_keys FROM rawdata_file_hist h"
                                                  " LEFT JOIN rawdata_data_digest d ON d.hist_id = h.id"
                                                  " WHERE h.pat_sheet_id = ?1 AND h.id > ?2 AND h.id <= ?3"
                                                  " UNION ALL SELECT d.hist_id, d.line_keys FROM rawdata_data_digest d"
                                                  " WHERE d.pat_sheet_id = ?1 AND d.hist_id > ?2 AND d.hist_id <= ?3"
                                                  " AND NOT EXISTS (SELECT 1 FROM rawdata_file_hist h WHERE h.id = d.hist_id)"
                                                  " ORDER BY 1")
                                 : QStringLiteral("SELECT id, NULL FROM rawdata_file_hist WHERE pat_sheet_id = ?1"
                                                  " AND id > ?2 AND id <= ?3 ORDER BY id"));
    st.bind_all({pat_id, after, through});
    while (st.step()) {
        if (stopped()) throw ImportStopped{};
        const QByteArray blob = st.value(1).toByteArray();
        const char version = blob.isEmpty() ? 0 : blob[0];
        if (version == _KEYS_WITH_BALANCE) {
            for (qsizetype at = 1; at + 16 <= blob.size(); at += 16)
                _add(qFromLittleEndian<quint64>(blob.constData() + at),
                     qFromLittleEndian<quint64>(blob.constData() + at + 8));
        } else if (version == _KEYS_VERSION || version == _KEYS_BY_LINE_TEXT) {
            for (qsizetype at = 1; at + 8 <= blob.size(); at += 8) _add(qFromLittleEndian<quint64>(blob.constData() + at), 0);
        } else {
            unkeyed << st.integer(0);
        }
    }
    st.reset();
    // Imports stored before their keys were kept: the lines they still
    // hold, read line by line (a large client's take seconds), so with
    // progress against the rows those imports read and stopped between
    // lines.
    if (unkeyed.isEmpty() || !db.has_table(QStringLiteral("conv_shiwake"))) return;
    qint64 total = 0, done = 0;
    auto rows = db.prepare(QStringLiteral("SELECT COALESCE(total_rows, 0) FROM rawdata_file_hist WHERE id = ?"));
    for (const qint64 hist : unkeyed) {
        rows.bind_all({hist});
        if (rows.step()) total += std::max<qint64>(0, rows.integer(0));
        rows.reset();
    }
    auto lines = db.prepare(QStringLiteral("SELECT shi_date, kingaku, kari_kanjo_name, kasi_kanjo_name, tekiyo"
                                           " FROM conv_shiwake WHERE rawdata_hist_id = ? AND compound_rule_id >= 0"));
    for (const qint64 hist : unkeyed) {
        lines.bind_all({hist});
        while (lines.step()) {
            if ((done & 0x3FFF) == 0 && progress) progress(done, std::max(total, done));
            if ((done & 0xFFF) == 0 && stopped()) throw ImportStopped{};
            ++done;
            _add(duplicate_key(QDate::fromString(lines.text(0), QStringLiteral("yyyy/MM/dd")), lines.value(1).toDouble(),
                               lines.utf8(2), lines.utf8(3), lines.utf8(4), own_),
                 0);
        }
        lines.reset();
    }
}

void DuplicateChecker::_add(quint64 text_key, quint64 balance_key) {
    const int i = int(stored_.size());
    stored_.push_back({text_key, balance_key, true});
    by_text_[text_key].append(i);
    if (balance_key) by_balance_[balance_key].append(i);
}

QString DuplicateChecker::check(const ShiwakeLine& l) {
    if (l.compound_rule_id < 0 || stored_.empty()) return QStringLiteral("ok");
    const QByteArray kari = l.kari_kanjo_name.toUtf8(), kasi = l.kasi_kanjo_name.toUtf8();
    auto key_of = [&](const QString& text) { return duplicate_key(l.shi_date, l.kingaku, kari, kasi, text.toUtf8(), own_); };
    const quint64 bal = l.balance ? balance_key(l.shi_date, l.kingaku, kari, kasi, *l.balance, own_) : 0;
    // Takes the first stored line of a list that is still free and fits.
    auto take = [&](const QHash<quint64, QList<int>>& index, quint64 key, auto&& fits) {
        const auto it = index.constFind(key);
        if (it == index.cend()) return false;
        for (int i : *it) {
            _Stored& s = stored_[size_t(i)];
            if (!s.free || !fits(s)) continue;
            s.free = false;
            return true;
        }
        return false;
    };
    const auto any = [](const _Stored&) { return true; };
    // A key as stored before the one form: taken where it differs from the one of now.
    const auto take_as_written = [&](const QString& t, quint64 now) {
        const quint64 k = duplicate_key_as_written(l.shi_date, l.kingaku, kari, kasi, t.toUtf8(), own_);
        return k != now && take(by_text_, k, any);
    };
    // By the row's own description; stored before the keys named it (or as
    // lines), a line a rule gave another description is known by that one.
    const QString& row_text = l.row_tekiyo.isEmpty() ? l.tekiyo : l.row_tekiyo;
    const quint64 text = key_of(row_text);
    std::optional<quint64> line_text;
    const auto line_key = [&] {
        if (!line_text) line_text = key_of(l.tekiyo);
        return *line_text;
    };
    const bool dup =
        // The same row: description and balance.
        (bal && take(by_text_, text, [bal](const _Stored& s) { return s.balance == bal; })) ||
        // The same row whose description the bank wrote anew: date, amount,
        // direction and the balance after it.
        (bal && take(by_balance_, bal, any)) || take(by_text_, text, any) ||
        (!l.row_tekiyo.isEmpty() && take(by_text_, line_key(), any)) ||
        // Keys stored before took the description as it was written.
        take_as_written(row_text, text) || (!l.row_tekiyo.isEmpty() && take_as_written(l.tekiyo, line_key()));
    return dup ? QStringLiteral("dup") : QStringLiteral("ok");
}

namespace {

constexpr qsizetype _ID_CHUNK = 500;

void _in_chunks(const QList<qint64>& ids, const std::function<void(const QString&, const QVariantList&)>& f) {
    for (qsizetype at = 0; at < ids.size(); at += _ID_CHUNK) {
        QStringList marks;
        QVariantList params;
        for (qsizetype i = at; i < std::min(ids.size(), at + _ID_CHUNK); ++i) {
            marks << QStringLiteral("?");
            params << ids[i];
        }
        f(marks.join(QStringLiteral(", ")), params);
    }
}

// Removes one of each given key from the keys an import's digest row keeps;
// a key given with another form (second, 0 for none) takes that one where
// the row holds no key of the first.
void _take_keys(Database& db, qint64 hist_id, const std::vector<std::pair<quint64, quint64>>& gone) {
    const QVariant v =
        db.scalar(QStringLiteral("SELECT line_keys FROM rawdata_data_digest WHERE hist_id = ?"), {hist_id});
    const QByteArray blob = v.toByteArray();
    if (blob.isEmpty()) return;
    const bool balances = blob[0] == _KEYS_WITH_BALANCE;
    if (!balances && blob[0] != _KEYS_VERSION && blob[0] != _KEYS_BY_LINE_TEXT) return;
    const qsizetype width = balances ? 16 : 8;
    std::vector<_KeyPair> keys;
    keys.reserve(size_t(blob.size() / width));
    for (qsizetype at = 1; at + width <= blob.size(); at += width)
        keys.emplace_back(qFromLittleEndian<quint64>(blob.constData() + at),
                          balances ? qFromLittleEndian<quint64>(blob.constData() + at + 8) : 0);
    std::sort(keys.begin(), keys.end());
    // Each key to drop takes one stored line of that description key (lines
    // alike in it differ at most in their balance, never written).
    QHash<quint64, int> held, drop;
    for (const _KeyPair& k : keys) ++held[k.first];
    for (const auto& [key, other] : gone) {
        const quint64 k = held.value(key) > 0 ? key : (other && held.value(other) > 0 ? other : 0);
        if (!k) continue;
        --held[k];
        ++drop[k];
    }
    std::vector<_KeyPair> kept;
    kept.reserve(keys.size());
    for (const _KeyPair& k : keys) {
        if (const auto d = drop.find(k.first); d != drop.end() && *d > 0) {
            --*d;
            continue;
        }
        kept.push_back(k);
    }
    if (kept.size() == keys.size()) return;
    QByteArray fresh = _keys_blob(std::move(kept), balances);
    fresh[0] = blob[0];
    db.execute(QStringLiteral("UPDATE rawdata_data_digest SET line_keys = ? WHERE hist_id = ?"), {fresh, hist_id});
}

bool _keeps_keys(Database& db) {
    return db.has_table(QStringLiteral("rawdata_data_digest")) && _has_digest_column(db, "line_keys") &&
           db.columns(QStringLiteral("conv_shiwake")).contains(QStringLiteral("dup_key"), Qt::CaseInsensitive);
}

// The keys of the lines `where` selects (a bound IN list of `params`), by
// import, added to `by_import`.
void _keys_of(Database& db, const QString& where, const QVariantList& params,
              QHash<qint64, std::vector<std::pair<quint64, quint64>>>& by_import, std::optional<PatternAccounts>& sides,
              QHash<qint64, QList<QByteArray>>& own_of) {
    auto st = db.prepare(QStringLiteral("SELECT rawdata_hist_id, dup_key, shi_date, kingaku, kari_kanjo_name,"
                                        " kasi_kanjo_name, tekiyo, pat_sheet_id FROM conv_shiwake WHERE ") +
                         where +
                         QStringLiteral(" AND COALESCE(compound_rule_id, 0) >= 0 AND COALESCE(status, '') <> 'trash'"
                                        " AND (output_flg IS NULL OR output_flg = '' OR output_flg = 0)"));
    st.bind_all(params);
    while (st.step()) {
        const qint64 hist = st.integer(0);
        const QVariant key = st.value(1);
        if (!key.isNull()) {
            by_import[hist].push_back({quint64(key.toLongLong()), 0});
            continue;
        }
        if (!sides) sides = pattern_sides(db);
        const qint64 pat = st.integer(7);
        if (!own_of.contains(pat)) {
            const QSet<QString> own = sides->value(pat).names;
            QStringList names(own.cbegin(), own.cend());
            names.sort();
            own_of.insert(pat, _utf8_list(names));
        }
        // Stored before each line kept its key: keyed in the one form, or,
        // by an earlier version, as its text was written.
        const QDate date = QDate::fromString(st.text(2), QStringLiteral("yyyy/MM/dd"));
        const quint64 now = duplicate_key(date, st.value(3).toDouble(), st.utf8(4), st.utf8(5), st.utf8(6), own_of.value(pat));
        const quint64 before =
            duplicate_key_as_written(date, st.value(3).toDouble(), st.utf8(4), st.utf8(5), st.utf8(6), own_of.value(pat));
        by_import[hist].push_back({now, before == now ? 0 : before});
    }
    st.reset();
}

// Each import's keys are read, sorted and written once, however many chunks
// of ids there are: the work grows with the lines.
void _forget_keys(Database& db, const QList<qint64>& ids, const char* column) {
    if (ids.isEmpty() || !_keeps_keys(db)) return;
    QHash<qint64, std::vector<std::pair<quint64, quint64>>> by_import;
    std::optional<PatternAccounts> sides;  // read for lines stored before their keys were kept
    QHash<qint64, QList<QByteArray>> own_of;
    _in_chunks(ids, [&](const QString& marks, const QVariantList& params) {
        _keys_of(db, QStringLiteral("%1 IN (%2)").arg(QLatin1String(column), marks), params, by_import, sides, own_of);
    });
    for (auto it = by_import.cbegin(); it != by_import.cend(); ++it) _take_keys(db, it.key(), it.value());
}

}  // namespace

void forget_duplicate_keys(Database& db, const QList<qint64>& line_ids) { _forget_keys(db, line_ids, "id"); }

void forget_import_duplicate_keys(Database& db, const QList<qint64>& hist_ids) {
    _forget_keys(db, hist_ids, "rawdata_hist_id");
}

void keep_duplicates(ImportResult& r, orvane::TaskControl* control) {
    const QList<qsizetype>& unconv = r.dup_unconv;
    qsizetype at = 0, next = 0;
    const qsizetype n = r.shiwake_lines.size();
    r.shiwake_lines = r.shiwake_lines.mapped([&](ShiwakeLine& l) {
        const qsizetype i = at++;
        if (control && (i & 0xFFF) == 0) {
            if (control->cancelled()) throw orvane::TaskCancelled{};
            control->set_progress(i, n);
        }
        if (l.status != u"dup") return;
        const bool was_unconv = next < unconv.size() && unconv[next] == i;
        if (was_unconv) ++next;
        l.status = was_unconv ? QStringLiteral("unconv") : QStringLiteral("ok");
    });
    r.unconv_count += int(unconv.size());
    r.ok_count += r.dup_count - int(unconv.size());
    r.dup_count = 0;
    r.dup_unconv.clear();
}

void drop_duplicates(ImportResult& r) {
    if (r.dup_count == 0) return;
    LineList kept;
    for (const ShiwakeLine& l : r.shiwake_lines)
        if (l.status != u"dup") kept.append(l);
    r.shiwake_lines = kept;
}

// ---- sample patterns ------------------------------------------------------------

namespace {

using orvane::json::ordered;

// A bank pattern of the samples: deposits to and withdrawals from the bank's
// ordinary account.
ImportPattern _sample_bank(qint64 id, const QString& name, const QString& bank, const QString& mask,
                           bool with_balance) {
    ImportPattern p;
    p.id = id;
    p.name = name;
    p.pat_type = QStringLiteral("bank");
    p.col_map = {{0, QStringLiteral("date")}, {1, QStringLiteral("nyukin")}, {2, QStringLiteral("syukin")},
                 {3, QStringLiteral("tekiyo")}};
    if (with_balance) p.col_map.insert(4, QStringLiteral("zandaka"));
    p.header_rows = 1;
    p.footer_rows = 0;
    p.date_format = QStringLiteral("auto");
    p.nyukin_kari_kanjo = QStringLiteral("普通預金");
    p.nyukin_kari_hojo = bank;
    p.nyukin_zei = QStringLiteral("対象外");
    p.syukin_kasi_kanjo = QStringLiteral("普通預金");
    p.syukin_kasi_hojo = bank;
    p.syukin_zei = QStringLiteral("対象外");
    p.dup_check_mode = QStringLiteral("date_amt_tekiyo");
    p.amount_col_mode = QStringLiteral("split");
    p.abs_amount = true;
    p.watch_folder.clear();
    p.watch_pattern = mask;
    return p;
}

CompoundLine _older_line(const char* side, const QString& kanjo, const QString& hojo, const char* mode,
                         const QString& tekiyo) {
    ordered d = ordered::object();
    d["side"] = side;
    d["kanjo_name"] = kanjo.toStdString();
    d["hojo_name"] = hojo.toStdString();
    d["zei_kubun"] = "対象外";
    d["amount_mode"] = mode;
    d["amount_expr"] = "";
    d["tekiyo"] = tekiyo.toStdString();
    return _load_compound_line(d);
}

RuleMap _sample_rule(qint64 id, const QStringList& keywords, const QString& kari, const QString& kasi,
                     const QString& zei, const QString& direction) {
    TekiyoRule r;
    r.id = id;
    r.keywords = keywords;
    r.kari_kanjo_name = kari;
    r.kasi_kanjo_name = kasi;
    r.zei_kubun = zei;
    r.direction = direction;
    return r.to_dict();
}

}  // namespace

QList<PatternMap> make_sample_patterns() {
    const QString bank1 = QStringLiteral("みどり銀行");
    PatternMap a = to_pattern_map(_sample_bank(1, QStringLiteral("みどり - 全シート共通"), bank1,
                                               QStringLiteral("みどり*.xlsx"), true));
    CompoundRule salary;
    salary.id = 1;
    salary.name = QStringLiteral("給与");
    salary.enabled = true;
    salary.keywords = {QStringLiteral("給与"), QStringLiteral("給料")};
    salary.lines = {
        _older_line("kari", QStringLiteral("給料手当"), {}, "manual", QStringLiteral("給与")),
        _older_line("kasi", QStringLiteral("普通預金"), bank1, "fixed", QStringLiteral("給与振込")),
        _older_line("kasi", QStringLiteral("預り金"), QStringLiteral("源泉所得税"), "remainder",
                    QStringLiteral("源泉徴収")),
    };
    a.pattern.compound_rules = {salary};
    a.tekiyo_rules = {
        _sample_rule(1, {QStringLiteral("利息"), QStringLiteral("利子")}, {}, QStringLiteral("受取利息"),
                     QStringLiteral("非課売上"), QStringLiteral("nyukin")),
        _sample_rule(2, {QStringLiteral("振込手数料"), QStringLiteral("手数料")}, QStringLiteral("支払手数料"), {},
                     QStringLiteral("課税仕入"), QStringLiteral("syukin")),
    };

    const QString bank2 = QStringLiteral("あおば信用金庫");
    PatternMap b = to_pattern_map(_sample_bank(2, bank2, bank2, QStringLiteral("aoba*.csv"), false));
    return {a, b};
}

}  // namespace tabrel
