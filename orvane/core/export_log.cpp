/*
 * Writes and reads two tables of the client database: output_hist, the history of written files,
 * and denshi_log, with one row per exported transaction. The logging calls either use the caller's
 * connection or open their own for the length of the call. record_denshi stores dates and amounts
 * in one form, and search_denshi brings both its bounds and older rows to that form before
 * comparing. written_documents combines a document's own export marks with names_evidence, which
 * looks a file path up in denshi_log.
 */
#include "orvane/core/export_log.h"

#include "orvane/platform/clock.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/text_util.h"

#include <QDate>
#include <QRegularExpression>
#include <cmath>
#include <stdexcept>

namespace orvane::export_log {

namespace {

QString now_text() { return clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// A typed bound that reads as a date is compared in stored form; any other text as typed.
QString _normalize_date(const QString& text) {
    // Text that is no date is kept as it stands, so record_denshi never loses what the page held,
    // and a search bound of that kind is compared as plain text.
    const QString d = normalize_date(text, QStringLiteral("-"));
    return d.isEmpty() ? text : d;
}

// A missing key gives an invalid QVariant, for which isNull() is true as well, so absent and null
// values end in the same empty text.
QString entry_text(const QVariantMap& e, const char* key) {
    const QVariant v = e.value(QLatin1String(key));
    return v.isNull() ? QString() : v.toString();
}

}  // namespace

// Begins no transaction itself, so the row shares the fate of whatever transaction the caller has
// open on con.
void record(sql::Database& con, const QString& category, const QString& title, const QString& filename,
            qint64 row_count, double total, const QVariantList& ids) {
    // Ids 3 and 7 are stored as the text [3,7].
    const QString ids_json = json::dump_compact(json::from_variant(QVariant(ids)));
    con.execute(QStringLiteral("INSERT INTO output_hist (output_at, filename, row_count, receipt_ids, category, "
                               "title, total_amount) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {now_text(), filename, row_count, ids_json, category, title, total});
}

void record_path(const QString& db_path, const QString& category, const QString& title, const QString& filename,
                 qint64 row_count, double total, const QVariantList& ids) {
    // No create: a vanished client file is an error, not a new empty database.
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    record(con, category, title, filename, row_count, total, ids);
}

QList<QVariantMap> list_all(sql::Database& con) {
    return con.query(QStringLiteral("SELECT * FROM output_hist ORDER BY id DESC"));
}

int record_denshi(const QString& db_path, const QString& category, const QString& csv_file,
                  const QList<QVariantMap>& entries) {
    if (entries.isEmpty()) return 0;
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    // Taken once before the loop, so a batch that runs across a second boundary still carries a
    // single exported_at.
    const QString at = now_text();
    // An exception from any row leaves the function before commit(), so a count is returned only
    // when the whole batch is in.
    sql::Transaction tx(con);
    sql::Statement st = con.prepare(QStringLiteral(
        "INSERT INTO denshi_log (txn_date, amount, partner, category, invoice_no, qualified, kanjo, tekiyo, "
        "image_path, csv_file, exported_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariantMap& e : entries) {
        const QVariant amount = e.value(QStringLiteral("amount"));
        // SQLite takes new bindings only on a statement that has been reset since its last step,
        // so this comes before bind_all on every round.
        st.reset();
        // One stored form whatever the page held (an edited date cell holds YYYY/MM/DD).
        // The amount as the file wrote it: a refund or a return is written on
        // the other side, never negative.
        st.bind_all({_normalize_date(entry_text(e, "txn_date")), amount.isNull() ? 0.0 : std::fabs(amount.toDouble()),
                     entry_text(e, "partner"), category, entry_text(e, "invoice_no"),
                     qint64(e.value(QStringLiteral("qualified")).toBool() ? 1 : 0), entry_text(e, "kanjo"),
                     entry_text(e, "tekiyo"), entry_text(e, "image_path"), csv_file, at});
        st.run();
    }
    // The last run() has no reset after it, so the insert statement is let go here, before the
    // transaction commits.
    st = sql::Statement();
    tx.commit();
    return int(entries.size());
}

QList<QVariantMap> search_denshi(sql::Database& con, const QString& date_from, const QString& date_to,
                                 std::optional<double> amount_min, std::optional<double> amount_max,
                                 const QString& partner, const QString& category) {
    // Conditions and parameters grow in pairs: the placeholders are positional, so each clause
    // must add its value in the same block, in the same order.
    QStringList where;
    QVariantList params;
    // Records logged before every date was stored as YYYY-MM-DD may hold
    // YYYY/MM/DD: both compare, and sort, in the one form.
    const QString date = QStringLiteral("REPLACE(txn_date, '/', '-')");
    // The bound "2024/5/1" becomes "2024-05-01". With zero-padded parts, comparing the texts gives
    // the same order as comparing the dates.
    if (!date_from.isEmpty()) {
        where << date + QStringLiteral(" >= ?");
        params << _normalize_date(date_from);
    }
    if (!date_to.isEmpty()) {
        where << date + QStringLiteral(" <= ?");
        params << _normalize_date(date_to);
    }
    // By the amount as the file wrote it: records logged before a refund
    // was logged so hold it negative.
    if (amount_min) {
        where << QStringLiteral("ABS(amount) >= ?");
        params << *amount_min;
    }
    // The bounds are optionals rather than plain numbers so that 0 can be a real bound: a maximum
    // of 0 finds just the rows whose amount is zero.
    if (amount_max) {
        where << QStringLiteral("ABS(amount) <= ?");
        params << *amount_max;
    }
    if (!partner.isEmpty()) {
        where << QStringLiteral("partner LIKE ? ESCAPE '\\'");
        // The outer percent signs are the wildcards; those inside the typed text are escaped
        // first, so searching for "50%" does not match "500".
        params << QStringLiteral("%") + sql::like_escape(partner) + QStringLiteral("%");
    }
    if (!category.isEmpty()) {
        where << QStringLiteral("category = ?");
        params << category;
    }
    QString q = QStringLiteral("SELECT * FROM denshi_log");
    if (!where.isEmpty()) q += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    // The replaced form serves comparing and sorting only; the rows come back with txn_date as it
    // was stored. The id settles the order within one day.
    q += QStringLiteral(" ORDER BY ") + date + QStringLiteral(" DESC, id DESC");
    return con.query(q, params);
}

bool names_evidence(sql::Database& con, const QString& path) {
    // Entries without an image are logged with an empty image_path. Without this test a document
    // that has no file would match those rows and count as evidence.
    if (path.trimmed().isEmpty()) return false;
    return con.scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM denshi_log WHERE image_path = ?)"), {path})
               .toLongLong() != 0;
}

// Checks each row's own marks first and asks the log about its files only when there are none. An
// id whose row no longer exists is left out of the result, just like one that was not written.
QSet<qint64> written_documents(sql::Database& con, const char* table, const QList<qint64>& ids) {
    // The table's evidence columns; a list of pages is a JSON array.
    struct Kind {
        const char* table;
        // Serves both as the column list of the SELECT and, split at comma and space, as the keys
        // for reading the row, so the separator must be exactly ", ".
        const char* files;
        bool list;
    };
    static const Kind kinds[] = {{"receipt", "image_path", false},
                                 {"invoice", "image_path, file_path", false},
                                 {"bank_statement", "image_paths", true},
                                 {"cc_statement", "image_paths", true},
                                 {"salary_statement", "image_paths", true}};
    const Kind* kind = nullptr;
    for (const Kind& k : kinds)
        if (qstrcmp(k.table, table) == 0) kind = &k;
    // Thrown before any query, even for an empty id list. The SQL below takes its table and column
    // names from the matched entry, not from the argument.
    if (!kind) throw std::invalid_argument("written_documents: unknown table");
    QSet<qint64> out;
    const QString sql = QStringLiteral("SELECT COALESCE(output_flg, 0) AS flg, COALESCE(status, '') AS st, %1 FROM %2 "
                                       "WHERE id = ?")
                            .arg(QLatin1String(kind->files), QLatin1String(kind->table));
    for (qint64 id : ids) {
        const QList<QVariantMap> rows = con.query(sql, {id});
        if (rows.isEmpty()) continue;
        const QVariantMap& r = rows.first();
        // Either mark is enough, and the log need not be asked then.
        if (r.value("flg").toLongLong() != 0 || r.value("st").toString() == QLatin1String("exported")) {
            out.insert(id);
            continue;
        }
        // An invoice gives one path from each of its two columns; a statement holding
        // ["a.png","b.png"] gives two from its single column.
        QStringList files;
        for (const QString& column : QString::fromLatin1(kind->files).split(QStringLiteral(", "))) {
            const QString v = r.value(column).toString();
            if (kind->list) files << json::string_list_from_json(v);
            else files << v;
        }
        // One logged file settles the document, so the remaining paths are not looked up.
        for (const QString& f : files) {
            if (names_evidence(con, f)) {
                out.insert(id);
                break;
            }
        }
    }
    return out;
}

}  // namespace orvane::export_log
