#pragma once
// Small RAII layer over the SQLite C API. Every connection gets a 5 s busy
// time-out; values are always bound, never spliced into SQL text.
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QList>
#include <initializer_list>
#include <stdexcept>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::sql {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& msg, int code = 0);
    QString message() const { return msg_; }
    int code() const { return code_; }
private:
    QString msg_;
    int code_;
};

enum class OpenMode { ReadWriteCreate, ReadWrite, ReadOnly };

class Statement;

class Database {
public:
    Database() = default;
    ~Database();
    Database(Database&& o) noexcept;
    Database& operator=(Database&& o) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (and for ReadWriteCreate creates) the file; foreign keys on by default.
    // With one_thread the connection is never used by two threads at once, and
    // SQLite leaves out its locking around every call on it (a bulk insert
    // makes millions of them).
    static Database open(const QString& path, OpenMode mode = OpenMode::ReadWriteCreate,
                         bool foreign_keys = true, bool one_thread = false);
    static Database open_memory();

    bool is_open() const { return db_ != nullptr; }
    void close();
    QString path() const { return path_; }
    sqlite3* handle() const { return db_; }

    // Runs one or more statements without parameters.
    void exec(const QString& sql);
    Statement prepare(const QString& sql);
    // Runs one statement with bound values; returns the number of changed rows.
    int execute(const QString& sql, const QVariantList& params = {});
    // First column of the first row, or an invalid QVariant.
    QVariant scalar(const QString& sql, const QVariantList& params = {});
    QList<QVariantMap> query(const QString& sql, const QVariantList& params = {});

    qint64 last_insert_id() const;
    int changes() const;
    bool has_table(const QString& table);
    QStringList columns(const QString& table);  // table must be a constant of the caller
    bool in_transaction() const;
    // How long a statement waits for a lock another connection holds.
    void set_busy_timeout(int ms);
    int busy_timeout();

private:
    sqlite3* db_ = nullptr;
    QString path_;
};

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const QString& sql);
    ~Statement();
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // 1-based. An invalid QVariant binds NULL; any QString, empty or null, binds text.
    Statement& bind(int index, const QVariant& v);
    Statement& bind(int index, const QString& v);
    Statement& bind(int index, qint64 v);
    Statement& bind(int index, int v) { return bind(index, qint64(v)); }
    Statement& bind(int index, double v);
    Statement& bind_null(int index);
    Statement& bind_all(const QVariantList& params);

    // True while a row is available.
    bool step();
    void run();  // steps to the end
    void reset();

    int column_count() const;
    QString column_name(int i) const;
    int column_index(const char* name) const;  // -1 when absent
    bool has_column(const char* name) const { return column_index(name) >= 0; }
    bool is_null(int i) const;
    bool is_null(const char* name) const;

    QVariant value(int i) const;
    QVariant value(const char* name) const;
    QString text(int i) const;
    QString text(const char* name) const;  // "" for NULL
    // The column's UTF-8 bytes, valid until the next step or reset; empty for NULL.
    QByteArrayView utf8(int i) const;
    qint64 integer(int i) const;
    qint64 integer(const char* name) const;
    double real(int i) const;
    double real(const char* name) const;
    QVariantMap row() const;

private:
    int need(const char* name) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
    QString sql_;
};

// Column texts that repeat down a result (accounts, tax categories, dates):
// one string per distinct value instead of one per row. An empty or NULL
// column gives "" as Statement::text does.
class TextPool {
public:
    QString get(QByteArrayView utf8);
    // The same, for a text of result column `column` (below 32): a value equal
    // to that column's one of the row before is found without a lookup.
    QString get(int column, QByteArrayView utf8);

private:
    QHash<QByteArray, QString>::const_iterator find_or_add(QByteArrayView utf8);

    struct Last {
        QByteArray bytes;  // shares the pool's key
        QString value;
    };
    QHash<QByteArray, QString> pool_;
    Last last_[32];
};

// Rolls back unless committed. BEGIN IMMEDIATE takes the write lock at once
// and so waits out the busy time-out for it; a plain BEGIN that has read
// fails at once with "database is locked" when another connection writes.
// Pass false only for a snapshot that never writes.
class Transaction {
public:
    explicit Transaction(Database& db, bool immediate = true);
    ~Transaction();
    void commit();
    void rollback();
private:
    Database& db_;
    bool done_ = false;
};

// The pages a long write transaction has written so far, made to reach the
// disk on a thread of its own while the transaction goes on: its commit then
// waits for the sync of the last pages only, not of the whole file. The
// connection's main file is opened once more through SQLite's own file
// layer, which keeps the process's locks on the file when that handle is
// closed. An early sync changes nothing a crash would leave: the rollback
// journal is synced before any page of the file is written. Nothing is done
// for an in-memory database or a file that cannot be opened again; a sync
// that fails is left for the commit's own to meet.
class BackgroundSync {
public:
    explicit BackgroundSync(Database& db);  // the connection outlives it
    ~BackgroundSync();                      // waits for a sync under way
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // From the writing thread: what has been written by now is synced soon
    // (one sync for requests that come while one runs).
    void request();
    // Syncs made so far.
    int syncs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Escapes %, _ and \ for a LIKE pattern used with ESCAPE '\'.
QString like_escape(const QString& text);

}  // namespace orvane::sql
