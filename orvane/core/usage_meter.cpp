/*
 * Keeps a bounded queue of counted events in an SQLite table. Recording appends a row, taking only
 * reads, and purging deletes by id, so events taken but not purged can be handed out again by the
 * next take. Each of the three creates the table if needed and swallows exceptions, so a failure
 * here does not disturb the caller.
 */
#include "orvane/core/usage_meter.h"

#include "orvane/core/learning.h"

namespace orvane::usage_meter {

namespace {
void ensure_table(sql::Database& db) {
    db.exec("CREATE TABLE IF NOT EXISTS usage_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT, n INTEGER, at TEXT)");
}
}  // namespace

void record(const QString& kind, qint64 n) {
    if (n <= 0) return;
    try {
        auto db = learning::_global_con();
        if (!db) return;
        ensure_table(*db);
        sql::Transaction tx(*db);
        // With MAX_EVENTS at 10000, the offset in the DELETE lands on the 10001st highest id. With
        // fewer rows the subquery gives NULL, the comparison is not true and nothing is deleted.
        db->execute("INSERT INTO usage_queue (kind, n, at) VALUES (?, ?, datetime('now','localtime'))", {kind, n});
        // Ids grow, so everything at or below the (MAX+1)-th highest id goes.
        db->execute("DELETE FROM usage_queue WHERE id <= (SELECT id FROM usage_queue ORDER BY id DESC LIMIT 1 OFFSET ?)",
                    {MAX_EVENTS});
        tx.commit();
    } catch (...) {
    }
}

QList<UsageEvent> take(int limit) {
    QList<UsageEvent> out;
    try {
        auto db = learning::_global_con();
        if (!db) return out;
        ensure_table(*db);
        sql::Statement st = db->prepare("SELECT id, kind, n, at FROM usage_queue ORDER BY id LIMIT ?");
        // SQLite reads a negative LIMIT as no limit, so a negative argument is raised to 0 and
        // yields no rows.
        st.bind(1, qint64(qMax(0, limit)));
        while (st.step()) {
            UsageEvent e;
            e.id = st.integer("id");
            e.kind = st.text("kind");
            e.n = st.integer("n");
            e.at = st.text("at");
            out.append(e);
        }
    } catch (...) {
        // Rows read before a failure are dropped from the result; they stay in the table for a
        // later take.
        out.clear();
    }
    return out;
}

void purge(const QList<qint64>& ids) {
    if (ids.isEmpty()) return;
    try {
        auto db = learning::_global_con();
        if (!db) return;
        ensure_table(*db);
        // One transaction spans the chunks: 1200 ids go as 500, 500 and 200 and are committed
        // together.
        sql::Transaction tx(*db);
        // One placeholder per id, in chunks below SQLite's variable limit.
        constexpr qsizetype kChunk = 500;
        for (qsizetype i = 0; i < ids.size(); i += kChunk) {
            const QList<qint64> part = ids.mid(i, kChunk);
            QStringList marks;
            QVariantList params;
            for (qint64 id : part) {
                marks << "?";
                params << id;
            }
            db->execute("DELETE FROM usage_queue WHERE id IN (" + marks.join(",") + ")", params);
        }
        tx.commit();
    } catch (...) {
    }
}

}  // namespace orvane::usage_meter
