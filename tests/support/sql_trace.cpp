/*
 * Collects SQL text through SQLite's auto-extension hook: each connection opened while a SqlTrace
 * lives gets a trace callback, which passes statements to the object held in one global pointer.
 * The list is guarded by a mutex, since connections may run on several threads. Only one SqlTrace
 * may live at a time, because a second would take over the pointer.
 */
#include "tests/support/sql_trace.h"

#include <sqlite3.h>

#include <atomic>

namespace orvane::test {

// The friend through which the free C callback reaches the private seen().
struct SqlTraceAccess {
    static void seen(SqlTrace* t, const char* sql) { t->seen(sql); }
};

namespace {

std::atomic<SqlTrace*> g_trace{nullptr};

int on_trace(unsigned type, void*, void* p, void* x) {
    if (type != SQLITE_TRACE_STMT) return 0;
    const char* text = static_cast<const char*>(x);
    // Trigger programs come as comments; only the statement itself counts.
    if (!text || (text[0] == '-' && text[1] == '-')) return 0;
    // The statement's own text keeps its placeholders: a query with `id = ?` is recorded so,
    // whatever value is bound.
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
    if (SqlTrace* t = g_trace.load()) SqlTraceAccess::seen(t, sql ? sql : text);
    return 0;
}

int on_connection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_trace, nullptr);
    return SQLITE_OK;
}

using Entry = void (*)();

}  // namespace

SqlTrace::SqlTrace() {
    g_trace.store(this);
    sqlite3_auto_extension(reinterpret_cast<Entry>(on_connection));
}

SqlTrace::~SqlTrace() {
    // Connections already open keep their callback; once the pointer is null it records nothing.
    sqlite3_cancel_auto_extension(reinterpret_cast<Entry>(on_connection));
    g_trace.store(nullptr);
}

void SqlTrace::seen(const char* sql) {
    const QString s = QString::fromUtf8(sql).simplified();
    const std::lock_guard<std::mutex> lock(mutex_);
    seen_ << s;
}

QStringList SqlTrace::statements() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

QStringList SqlTrace::journal_reads() const {
    QStringList out;
    // Works on a copy, so the lock is not held while filtering. An INSERT ... SELECT from
    // conv_shiwake is left out, as it does not start with "select".
    for (const QString& s : statements()) {
        const QString l = s.toLower();
        if (!l.startsWith(QLatin1String("select")) || !l.contains(QLatin1String("conv_shiwake"))) continue;
        // Questions about the table itself read none of its lines.
        if (l.contains(QLatin1String("sqlite_master")) || l.contains(QLatin1String("pragma_"))) continue;
        out << s;
    }
    return out;
}

int SqlTrace::count(const QString& part) const {
    int n = 0;
    // A run counts once, however often `part` occurs in it.
    for (const QString& s : statements())
        if (s.contains(part, Qt::CaseInsensitive)) ++n;
    return n;
}

void SqlTrace::clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
}

}  // namespace orvane::test
