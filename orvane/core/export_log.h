#pragma once
// The two traces every Yayoi export leaves in the client database: the export
// history (output_hist, one row per written file) and the e-bookkeeping log
// (denshi_log, one row per exported transaction with the search keys the
// electronic bookkeeping law asks for).
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace orvane::export_log {

// One output_hist row on the given connection; output_at is the local time
// now and receipt_ids the ids as a JSON array ("[]" for none). Database errors
// are thrown (sql::Error).
void record(sql::Database& con, const QString& category, const QString& title, const QString& filename,
            qint64 row_count, double total = 0, const QVariantList& ids = {});
// The same on a connection of its own to the client database.
void record_path(const QString& db_path, const QString& category, const QString& title, const QString& filename,
                 qint64 row_count, double total = 0, const QVariantList& ids = {});
// Every output_hist row, highest id first.
QList<QVariantMap> list_all(sql::Database& con);

// One denshi_log row per entry (keys txn_date, amount, partner, invoice_no,
// qualified, kanjo, tekiyo, image_path; missing ones read as "" or 0), all with
// one time stamp, in one transaction on a connection of its own. An empty list
// opens nothing and gives 0. Returns the number of rows written. A txn_date
// that reads as a date is stored as YYYY-MM-DD whatever form it came in; the
// amount is stored as the file wrote it (a refund's as positive).
int record_denshi(const QString& db_path, const QString& category, const QString& csv_file,
                  const QList<QVariantMap>& entries);

// denshi_log rows meeting every given criterion, newest txn_date first, then
// highest id. Empty texts and missing bounds are no criterion. Date bounds
// written as a recognisable date ("2024/5/1", "２０２４年５月１日") are compared
// in the stored form YYYY-MM-DD, which records logged as YYYY/MM/DD meet as
// well; partner matches as a literal substring; amount bounds compare the
// amount as written, so a refund logged negative before is found too.
QList<QVariantMap> search_denshi(sql::Database& con, const QString& date_from = {}, const QString& date_to = {},
                                 std::optional<double> amount_min = std::nullopt,
                                 std::optional<double> amount_max = std::nullopt, const QString& partner = {},
                                 const QString& category = {});

// True when a denshi_log row names the file as its evidence.
bool names_evidence(sql::Database& con, const QString& path);

// Of the given rows of a document table (receipt, invoice, bank_statement,
// cc_statement, salary_statement), the ids that were written: marked by an
// export, or with a file the e-bookkeeping log names. Their files must stay
// while the log can open them. Another table throws std::invalid_argument.
QSet<qint64> written_documents(sql::Database& con, const char* table, const QList<qint64>& ids);

}  // namespace orvane::export_log
