/*
 * Wraps SQLite connections and prepared statements, turns failing result codes into exceptions,
 * and asks an optional file guard about writes. Opening a writable file records its path and file
 * id under the connection handle and gives the same record to the commit hook. The guard is asked
 * at opening, before an autocommit write run through a statement, after BEGIN IMMEDIATE and at
 * commit. A refusal inside the hook waits in a thread-local until the failing call rethrows it.
 * Separate parts pool repeated texts and sync the database file on a thread of their own.
 */
#include "orvane/platform/sqlite_db.h"

#include "orvane/platform/file_errors.h"
#include "orvane/platform/file_guard.h"

#include <sqlite3.h>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <iterator>
#include <memory>
#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace orvane::sql {

namespace {
// A plain pointer that nothing here deletes; the guard must stay alive while connections may still
// use it. Null switches the checks off.
std::atomic<FileGuard*> g_guard{nullptr};

// What a connection that may write knows of the file it opened.
struct ConnectionFile {
    QString path;  // absolute
    FileId id;     // the file it holds, whatever the name names later
};
QMutex g_files_mutex;
QHash<sqlite3*, std::shared_ptr<const ConnectionFile>> g_files;

// Null for read-only, in-memory and URI connections, which open() does not record. The shared
// pointer keeps the record alive after the lock is released, even if the connection is closed
// meanwhile.
std::shared_ptr<const ConnectionFile> file_of(sqlite3* db) {
    QMutexLocker lock(&g_files_mutex);
    return g_files.value(db);
}

// The guard's refusal at a commit, carried from SQLite's commit hook (which
// must not throw) to the step that ran the commit, on the same thread.
thread_local std::exception_ptr t_refused;

void guard_write(const ConnectionFile* file) {
    FileGuard* g = g_guard.load();
    if (g && file) g->writing(file->path, file->id);
}

void guard_write(sqlite3* db) {
    // Tested first so that without a guard no write has to take the map's mutex.
    if (!g_guard.load()) return;
    const std::shared_ptr<const ConnectionFile> file = file_of(db);
    guard_write(file.get());
}

int commit_hook(void* arg) {
    try {
        guard_write(static_cast<const ConnectionFile*>(arg));
    } catch (...) {
        t_refused = std::current_exception();
        return 1;  // the commit becomes a rollback
    }
    return 0;
}

// A failure the guard caused or explains is its own refusal, not SQLite's
// text ("constraint failed"; "attempt to write a readonly database" of a
// file replaced or moved under the connection).
void rethrow_guarded(sqlite3* db, int rc) {
    // This is an extended code: 531, whose low byte is the plain constraint code 19. It is seen
    // here only because open() turns extended codes on. The stored refusal is cleared before it is
    // thrown, so it cannot be taken for the reason of a later failure on this thread.
    if (rc == SQLITE_CONSTRAINT_COMMITHOOK && t_refused) {
        std::exception_ptr e = t_refused;
        t_refused = nullptr;
        std::rethrow_exception(e);
    }
    // The guard is asked again and may throw its own refusal; if it does not, this returns and the
    // caller reports SQLite's error.
    if (rc == SQLITE_READONLY_DBMOVED && db) guard_write(db);
}
}  // namespace

void set_file_guard(FileGuard* guard) { g_guard.store(guard); }

namespace {
// What SQLite's own texts mean for the user, said in Japanese first: "database
// or disk is full", "attempt to write a readonly database" (a folder or file
// turned read-only), "database is locked" (another PC holds the client file
// past the wait), "disk I/O error" (its folder dropped away).
QString lead(const QString& msg, int code) {
    QString first;
    // The low byte is the primary code, so each extended variant gets its family's text: 778, a
    // failed write, becomes 10, SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_FULL: first = QString::fromUtf8(DISK_FULL_TEXT); break;
    case SQLITE_READONLY: first = QString::fromUtf8(READ_ONLY_TEXT); break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: first = QString::fromUtf8(CLIENT_IN_USE_TEXT); break;
    case SQLITE_IOERR: first = QString::fromUtf8(FOLDER_UNREACHABLE_TEXT); break;
    default: break;
    }
    if (first.isEmpty()) return msg;
    // Said once: a text that names its reason already keeps it.
    for (const char* reason : {DISK_FULL_TEXT, READ_ONLY_TEXT, CLIENT_IN_USE_TEXT, FOLDER_UNREACHABLE_TEXT})
        if (msg.startsWith(QString::fromUtf8(reason))) return msg;
    return first + QStringLiteral("（") + msg + QStringLiteral("）");
}

// A file that cannot be opened, written or journaled because its folder is
// gone ("unable to open database file", "disk I/O error", "attempt to write
// a readonly database" of a file moved away) is that folder out of reach;
// anywhere else it stays SQLite's own text.
QString folder_lead(const QString& msg, int code, const QString& file) {
    const int primary = code & 0xff;
    if (primary != SQLITE_CANTOPEN && primary != SQLITE_IOERR && primary != SQLITE_READONLY) return msg;
    if (file.isEmpty() || file == u":memory:" || file.startsWith(u"file:")) return msg;
    // While the folder is still there, the cause lies elsewhere and the text stays as it is.
    if (QFileInfo(QFileInfo(file).absolutePath()).isDir()) return msg;
    return QString::fromUtf8(FOLDER_UNREACHABLE_TEXT) + QStringLiteral("（") + msg + QStringLiteral("）");
}

// A statement on an open file that cannot open a file of its own ("unable to
// open database file": the journal beside it) met a folder that takes no new
// file, one turned read-only.
QString journal_lead(const QString& msg, int code, const QString& file) {
    if ((code & 0xff) != SQLITE_CANTOPEN) return msg;
    if (file.isEmpty() || file == u":memory:" || file.startsWith(u"file:")) return msg;
    const QFileInfo info(file);
    if (!info.isFile() || !QFileInfo(info.absolutePath()).isDir()) return msg;
    return QString::fromUtf8(READ_ONLY_TEXT) + QStringLiteral("（") + msg + QStringLiteral("）");
}
}  // namespace

// lead() also sees texts that folder_lead() or journal_lead() has already prefixed and leaves them
// alone. A read-only error from a vanished folder therefore keeps the folder text and does not
// gain the read-only one as well.
Error::Error(const QString& msg, int code)
    : std::runtime_error(lead(msg, code).toStdString()), msg_(lead(msg, code)), code_(code) {}

namespace {
[[noreturn]] void fail(sqlite3* db, int rc, const QString& what) {
    // Comes first, so a refusal by the guard replaces SQLite's message.
    rethrow_guarded(db, rc);
    QString m = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    if (!what.isEmpty()) m = what + ": " + m;
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    const QString name = file ? QString::fromUtf8(file) : QString();
    // At most one of the two adds its text: folder_lead() needs the folder to be gone,
    // journal_lead() needs both folder and file to exist.
    throw Error(journal_lead(folder_lead(m, rc, name), rc, name), rc);
}
}  // namespace

Database::~Database() { close(); }

// The record of the file is keyed by the SQLite handle, not by this object, so a move leaves it
// valid.
Database::Database(Database&& o) noexcept : db_(o.db_), path_(std::move(o.path_)) { o.db_ = nullptr; }

Database& Database::operator=(Database&& o) noexcept {
    if (this != &o) {
        close();
        db_ = o.db_;
        path_ = std::move(o.path_);
        o.db_ = nullptr;
    }
    return *this;
}

Database Database::open(const QString& path, OpenMode mode, bool foreign_keys, bool one_thread) {
    Database d;
    int flags = SQLITE_OPEN_URI;
    // SQLite then does no locking of its own on the connection, so the caller must not use it from
    // two threads at once.
    if (one_thread) flags |= SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case OpenMode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenMode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    }
    // A file path is passed as a plain name; only our own callers build URIs.
    QByteArray p = path.toUtf8();
    if (!path.startsWith("file:")) flags &= ~SQLITE_OPEN_URI;
    // Stays empty for in-memory databases and URIs; these skip both the guard and the record of
    // open files.
    QString absolute;
    if (!path.isEmpty() && path != u":memory:" && !path.startsWith(u"file:")) absolute = QFileInfo(path).absoluteFilePath();
    // When the guard answers true, a missing file is an error instead of becoming a new, empty
    // database.
    if (FileGuard* g = g_guard.load(); g && !absolute.isEmpty() && g->opening(absolute)) flags &= ~SQLITE_OPEN_CREATE;
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(p.constData(), &h, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still returns a handle. It carries the message, which must be read
        // before the handle is closed.
        QString m = h ? QString::fromUtf8(sqlite3_errmsg(h)) : QString::fromUtf8(sqlite3_errstr(rc));
        if (h) sqlite3_close_v2(h);
        throw Error(folder_lead(QStringLiteral("データベースを開けませんでした: %1 (%2)").arg(path, m), rc, path), rc);
    }
    d.db_ = h;
    d.path_ = path;
    if (mode != OpenMode::ReadOnly && !absolute.isEmpty()) {
        auto file = std::make_shared<const ConnectionFile>(ConnectionFile{absolute, file_id(absolute)});
        // The hook gets a raw pointer to the record. The shared pointer stored in the map keeps
        // that record alive until close() removes it.
        sqlite3_commit_hook(h, commit_hook, const_cast<ConnectionFile*>(file.get()));
        QMutexLocker lock(&g_files_mutex);
        g_files.insert(h, std::move(file));
    }
    // A locked database is retried for up to five seconds before SQLITE_BUSY is reported.
    sqlite3_busy_timeout(h, 5000);
    sqlite3_extended_result_codes(h, 1);
    // SQLite keeps this setting per connection, so it has to be made at each opening.
    if (foreign_keys) d.exec("PRAGMA foreign_keys = ON");
    return d;
}

Database Database::open_memory() { return open(":memory:"); }

void Database::set_busy_timeout(int ms) {
    if (!db_) throw Error("データベースが開かれていません");
    sqlite3_busy_timeout(db_, ms);
}

int Database::busy_timeout() { return int(scalar(QStringLiteral("PRAGMA busy_timeout")).toLongLong()); }

void Database::close() {
    if (db_) {
        {
            // Removed before the handle is freed: a new connection could get the same address, and
            // a later removal would then take away its record. sqlite3_close_v2 puts off the real
            // closing until the last statement is finalized.
            QMutexLocker lock(&g_files_mutex);
            g_files.remove(db_);
        }
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Database::exec(const QString& sql) {
    if (!db_) throw Error("データベースが開かれていません");
    char* err = nullptr;
    QByteArray s = sql.toUtf8();
    // Runs all statements in the text. It does not pass through Statement::step(), so a write here
    // meets the guard only at its commit.
    int rc = sqlite3_exec(db_, s.constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        QString m = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
        // Freed before rethrow_guarded(), which may throw; the text is already copied into m.
        sqlite3_free(err);
        rethrow_guarded(db_, rc);
        const char* file = sqlite3_db_filename(db_, "main");
        throw Error(folder_lead(m, rc, file ? QString::fromUtf8(file) : QString()), rc);
    }
}

Statement Database::prepare(const QString& sql) {
    if (!db_) throw Error("データベースが開かれていません");
    return Statement(db_, sql);
}

// The count is that of the latest INSERT, UPDATE or DELETE on the connection, so after another
// kind of statement it still shows an earlier one.
int Database::execute(const QString& sql, const QVariantList& params) {
    Statement st = prepare(sql);
    st.bind_all(params);
    st.run();
    return changes();
}

// No row and a NULL in the first column both give an invalid QVariant.
QVariant Database::scalar(const QString& sql, const QVariantList& params) {
    Statement st = prepare(sql);
    st.bind_all(params);
    if (st.step()) return st.value(0);
    return {};
}

QList<QVariantMap> Database::query(const QString& sql, const QVariantList& params) {
    Statement st = prepare(sql);
    st.bind_all(params);
    QList<QVariantMap> out;
    while (st.step()) out.append(st.row());
    return out;
}

qint64 Database::last_insert_id() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
int Database::changes() const { return db_ ? sqlite3_changes(db_) : 0; }
// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, also when it
// rolls back by itself.
bool Database::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

bool Database::has_table(const QString& table) {
    return scalar("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {table}).isValid();
}

QStringList Database::columns(const QString& table) {
    QStringList out;
    Statement st = prepare("SELECT name FROM pragma_table_info(?)");
    st.bind(1, table);
    while (st.step()) out << st.text(0);
    return out;
}

Statement::Statement(sqlite3* db, const QString& sql) : db_(db), sql_(sql) {
    QByteArray s = sql.toUtf8();
    // Only the first statement of the text is compiled. On failure SQLite leaves st_ null, so
    // nothing has to be finalized when the constructor throws.
    int rc = sqlite3_prepare_v2(db, s.constData(), int(s.size()), &st_, nullptr);
    if (rc != SQLITE_OK) fail(db, rc, {});
}

Statement::~Statement() {
    if (st_) sqlite3_finalize(st_);
}

Statement::Statement(Statement&& o) noexcept : db_(o.db_), st_(o.st_), sql_(std::move(o.sql_)) {
    o.st_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        if (st_) sqlite3_finalize(st_);
        db_ = o.db_;
        st_ = o.st_;
        sql_ = std::move(o.sql_);
        o.st_ = nullptr;
    }
    return *this;
}

Statement& Statement::bind(int index, const QString& v) {
    // A text value is always text, also when empty: a null QString is not SQL
    // NULL (that is an invalid QVariant or bind_null).
    QByteArray b = v.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since b is gone when this returns. Parameters
    // count from 1, result columns from 0.
    int rc = sqlite3_bind_text(st_, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) fail(db_, rc, {});
    return *this;
}

Statement& Statement::bind(int index, qint64 v) {
    int rc = sqlite3_bind_int64(st_, index, v);
    if (rc != SQLITE_OK) fail(db_, rc, {});
    return *this;
}

Statement& Statement::bind(int index, double v) {
    int rc = sqlite3_bind_double(st_, index, v);
    if (rc != SQLITE_OK) fail(db_, rc, {});
    return *this;
}

Statement& Statement::bind_null(int index) {
    int rc = sqlite3_bind_null(st_, index);
    if (rc != SQLITE_OK) fail(db_, rc, {});
    return *this;
}

Statement& Statement::bind(int index, const QVariant& v) {
    if (!v.isValid()) return bind_null(index);
    // Tested before isNull(), so a null QString is stored as empty text and not as NULL.
    if (v.typeId() == QMetaType::QString) return bind(index, v.toString());
    if (v.isNull()) return bind_null(index);
    switch (v.typeId()) {
    case QMetaType::Bool: return bind(index, qint64(v.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return bind(index, v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return bind(index, v.toDouble());
    case QMetaType::QByteArray: {
        QByteArray b = v.toByteArray();
        int rc = sqlite3_bind_blob(st_, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) fail(db_, rc, {});
        return *this;
    }
    // Other types are stored in their QVariant text form, a QDate as "2024-01-31" for example.
    default: return bind(index, v.toString());
    }
}

Statement& Statement::bind_all(const QVariantList& params) {
    // The first list entry goes to parameter 1. Parameters beyond the list keep what they had,
    // NULL on a fresh statement.
    for (int i = 0; i < params.size(); ++i) bind(i + 1, params[i]);
    return *this;
}

// Returns true for a row and false at the end; other results throw. The guard is asked only at the
// first step of a run, because a statement that has given a row counts as busy. Inside a
// transaction the check is left to the start of an immediate Transaction and to the commit hook.
bool Statement::step() {
    // A write outside a transaction is checked before it starts, not only at its commit.
    if (!sqlite3_stmt_busy(st_) && sqlite3_get_autocommit(db_) && !sqlite3_stmt_readonly(st_)) guard_write(db_);
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc, {});
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    // The result only repeats the failure of the last step, which step() has already thrown.
    // Clearing sets each parameter to NULL, so no value of the previous run slips into the next;
    // bind again after this call.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
}

int Statement::column_count() const { return sqlite3_column_count(st_); }
QString Statement::column_name(int i) const { return QString::fromUtf8(sqlite3_column_name(st_, i)); }

// Ignores ASCII case and returns the first match when two columns share a name. Each lookup by
// name walks the columns, so a loop over many rows does better with the index.
int Statement::column_index(const char* name) const {
    int n = sqlite3_column_count(st_);
    for (int i = 0; i < n; ++i)
        if (sqlite3_stricmp(sqlite3_column_name(st_, i), name) == 0) return i;
    return -1;
}

int Statement::need(const char* name) const {
    int i = column_index(name);
    if (i < 0) throw Error(QStringLiteral("列がありません: %1").arg(QString::fromUtf8(name)));
    return i;
}

bool Statement::is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
bool Statement::is_null(const char* name) const { return is_null(need(name)); }

QVariant Statement::value(int i) const {
    // Goes by the type of the value stored in this row, not by the column's declared type. It is
    // read first because fetching a value as another type may convert it.
    switch (sqlite3_column_type(st_, i)) {
    case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(st_, i)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(st_, i));
    case SQLITE_TEXT: return QVariant(text(i));
    case SQLITE_BLOB: {
        const void* p = sqlite3_column_blob(st_, i);
        int n = sqlite3_column_bytes(st_, i);
        return QVariant(QByteArray(static_cast<const char*>(p), n));
    }
    default: return QVariant();
    }
}
QVariant Statement::value(const char* name) const { return value(need(name)); }

QString Statement::text(int i) const {
    const unsigned char* p = sqlite3_column_text(st_, i);
    if (!p) return QString("");
    // The length is asked for after sqlite3_column_text, which may convert the value and so change
    // its size. Passing it also keeps text behind an embedded zero byte.
    return QString::fromUtf8(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, i));
}
QString Statement::text(const char* name) const { return text(need(name)); }
QHash<QByteArray, QString>::const_iterator TextPool::find_or_add(QByteArrayView utf8) {
    // The lookup key only points at the caller's bytes, so a hit copies nothing. The insert below
    // makes its own copy, because SQLite's bytes do not outlast the next step. The iterator
    // returned holds only until the next insert.
    const auto it = pool_.constFind(QByteArray::fromRawData(utf8.data(), utf8.size()));
    if (it != pool_.constEnd()) return it;
    return pool_.insert(utf8.toByteArray(), QString::fromUtf8(utf8));
}

QString TextPool::get(QByteArrayView utf8) {
    if (utf8.isEmpty()) return QString(QLatin1String(""));  // NULL too, as text() gives it
    return *find_or_add(utf8);
}

QString TextPool::get(int column, QByteArrayView utf8) {
    if (utf8.isEmpty()) return QString(QLatin1String(""));
    if (column < 0 || column >= int(std::size(last_))) return get(utf8);
    // Remembers the last text of each column: ten rows in a row with the same text cost one hash
    // lookup and nine comparisons. A null bytes marks a slot not yet filled. Columns beyond the
    // array use the pool alone.
    Last& last = last_[column];
    if (!last.bytes.isNull() && QByteArrayView(last.bytes) == utf8) return last.value;
    const auto it = find_or_add(utf8);
    // Shares the pool's data without copying it, and stays valid when the pool grows.
    last.bytes = it.key();
    last.value = it.value();
    return last.value;
}

// The view points into SQLite's memory and ends with the next step, reset or finalize, or with a
// conversion of the same column. TextPool copies what it keeps.
QByteArrayView Statement::utf8(int i) const {
    const unsigned char* p = sqlite3_column_text(st_, i);
    if (!p) return {};
    return QByteArrayView(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, i));
}
// SQLite converts on reading: NULL gives 0, the same as a stored zero, so use is_null() where the
// difference matters. real() behaves alike.
qint64 Statement::integer(int i) const { return sqlite3_column_int64(st_, i); }
qint64 Statement::integer(const char* name) const { return integer(need(name)); }
double Statement::real(int i) const { return sqlite3_column_double(st_, i); }
double Statement::real(const char* name) const { return real(need(name)); }

QVariantMap Statement::row() const {
    QVariantMap m;
    int n = column_count();
    // Entries are sorted by name, not in column order, and of two columns with one name the later
    // value stays.
    for (int i = 0; i < n; ++i) m.insert(column_name(i), value(i));
    return m;
}

Transaction::Transaction(Database& db, bool immediate) : db_(db) {
    // BEGIN IMMEDIATE takes the write lock now; plain BEGIN takes none until a statement needs it,
    // and the guard is then asked only at commit.
    db_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    if (!immediate) return;
    // Checked once the write lock is held, before anything is written.
    try {
        guard_write(db_.handle());
    } catch (...) {
        done_ = true;
        try {
            // The destructor does not run when a constructor throws, so the transaction is ended
            // here. A failing ROLLBACK is swallowed to let the guard's refusal through.
            db_.exec("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

Transaction::~Transaction() {
    if (!done_) {
        try {
            // SQLite may have rolled back already, after a refused commit for instance, and
            // ROLLBACK would then be an error. A destructor must not throw, so failures end here.
            if (db_.in_transaction()) db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Set only after COMMIT succeeds: if it fails as busy, the transaction is still open and the
    // destructor rolls it back.
    done_ = true;
}

void Transaction::rollback() {
    // Set first, so the destructor does not repeat a ROLLBACK that throws.
    done_ = true;
    if (db_.in_transaction()) db_.exec("ROLLBACK");
}

// "50%_a" becomes "50\%\_a". The query must name the backslash in an ESCAPE clause, since LIKE in
// SQLite has no escape character by default.
QString like_escape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

// Holds a second, read-only handle on the database file and the thread that syncs it. Requests are
// a flag, not a queue: three made during one sync lead to a single further one.
struct BackgroundSync::Impl {
    sqlite3_vfs* vfs = nullptr;
    std::unique_ptr<char[]> memory;
    sqlite3_file* file = nullptr;  // open while the thread runs
    std::mutex m;
    std::condition_variable cv;
    bool wanted = false, ending = false;
    int done = 0;
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [this] { return ending || wanted; });
            // Ending wins over a waiting request, which is then dropped.
            if (ending) return;
            // Cleared before the sync starts, so a request made while it runs leads to another one
            // that covers the newer writes.
            wanted = false;
            lock.unlock();
            file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
            lock.lock();
            ++done;
        }
    }
};

// Opens the file through SQLite's own VFS, not as a plain file: on POSIX systems closing any
// descriptor of a file drops the process's locks on it, which the VFS guards against. The
// connection must stay open as long as this object lives, since the file keeps using its name.
BackgroundSync::BackgroundSync(Database& db) : d_(std::make_unique<Impl>()) {
    sqlite3* h = db.handle();
    const char* name = h ? sqlite3_db_filename(h, "main") : nullptr;
    if (!name || !*name) return;  // in memory, or a temporary database
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs) return;
    // The caller supplies the memory for a VFS file object, in the size the VFS states. It starts
    // zeroed, so pMethods is null unless xOpen sets it.
    d_->memory = std::make_unique<char[]>(size_t(vfs->szOsFile));
    auto* file = reinterpret_cast<sqlite3_file*>(d_->memory.get());
    int out = 0;
    // The name as SQLite gives it stays valid while the connection is open.
    if (vfs->xOpen(vfs, name, file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &out) != SQLITE_OK) {
        // SQLite's rule: once pMethods is set, xClose is due even though the opening failed.
        if (file->pMethods) file->pMethods->xClose(file);
        return;
    }
    d_->vfs = vfs;
    // Set only on success; while it is null, request() and the destructor do nothing. The thread
    // starts last, when the fields it reads are in place.
    d_->file = file;
    d_->thread = std::thread([impl = d_.get()] { impl->run(); });
}

BackgroundSync::~BackgroundSync() {
    if (!d_->file) return;
    {
        std::lock_guard<std::mutex> lock(d_->m);
        d_->ending = true;
        d_->cv.notify_all();
    }
    // The thread may still be inside xSync, so the file is closed only after it has ended.
    d_->thread.join();
    d_->file->pMethods->xClose(d_->file);
}

void BackgroundSync::request() {
    if (!d_->file) return;
    std::lock_guard<std::mutex> lock(d_->m);
    d_->wanted = true;
    d_->cv.notify_all();
}

// Counts finished passes, not requests, so it can be lower than the number of request() calls.
int BackgroundSync::syncs() const {
    std::lock_guard<std::mutex> lock(d_->m);
    return d_->done;
}

}  // namespace orvane::sql
