#pragma once
// Passbook statements (one intake of one bank account) and their lines, and
// the writer that turns them into single entries of the Yayoi import CSV.
//
// A line is a plain key/value record with the keys of the bank_line columns:
// txn_date, description, direction ("in" deposit / "out" withdrawal), amount,
// balance, kari_kanjo, kari_hojo, kari_zei, kasi_kanjo, kasi_hojo, kasi_zei,
// tekiyo, content, learned (and id, statement_id, account_id, line_no when
// read back).
#include "orvane/core/bank_account.h"
#include "orvane/core/settings.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/yayoi_csv_exporter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace orvane {

struct PassbookStatement {
    qint64 id = 0;
    qint64 account_id = 0;
    QString src_name;
    QString image_paths;  // JSON array of stored page paths
    QString stmt_date;
    QString status;
    qint64 output_flg = 0;
    QString page_map;  // JSON array of per-page balance lists, empty until read
    qint64 change_count = 0;  // writes of the statement and its lines (change_count.h)
    // The stored page paths in order; a malformed list gives none.
    QStringList pages() const;
};

struct PbExportResult {
    QString filepath;
    int total_rows = 0;
    // The file's total as its history records it (yayoi_debit_total).
    qint64 file_total = 0;
    int skipped = 0;
    QStringList warnings;
    // Statements that stay because lines of theirs were left out for their
    // date or amount: those lines stay as they were, the written ones left.
    QList<qint64> kept;
    // Lines not written as the other side of a transfer between the
    // client's own accounts written already (own_transfer.h); they leave as
    // written.
    int transfers = 0;
};

// Every operation opens its own connection to the client database, commits
// what it writes and closes it before returning. Database errors are thrown.
class PassbookRepository {
public:
    explicit PassbookRepository(QString db_path) : db_path_(std::move(db_path)) {}
    const QString& db_path() const { return db_path_; }

    qint64 create_statement(qint64 account_id, const QString& src_name, const QStringList& image_paths,
                            const QString& stmt_date = {}) const;
    // The same on the caller's connection, inside its transaction (an intake's take_documents).
    static qint64 create_statement(sql::Database& con, qint64 account_id, const QString& src_name,
                                   const QStringList& image_paths, const QString& stmt_date = {});
    // Replaces every line of the statement by the records in list order and
    // sets the statement "analyzed", in one transaction.
    // False, storing nothing, when the statement no longer exists.
    bool replace_lines(qint64 statement_id, qint64 account_id, const QList<QVariantMap>& lines) const;
    // The page's save of the statement it shows: replace_lines, provided the
    // statement still carries the change count the page loaded; otherwise
    // (also when it is gone) StaleEdit is thrown and nothing stored. Returns
    // the statement's count after the save.
    qint64 save_lines(qint64 statement_id, qint64 account_id, const QList<QVariantMap>& lines, qint64 loaded) const;
    QList<PassbookStatement> list_by_account(qint64 account_id) const;
    std::optional<PassbookStatement> get_statement(qint64 id) const;
    QList<QVariantMap> get_lines(qint64 statement_id) const;
    // Sets the named columns of one statement. Only "status" and "page_map" may
    // be named; any other name throws std::invalid_argument and changes nothing.
    // With `loaded`, only while the statement carries that change count
    // (StaleEdit otherwise), as for delete_statement.
    void update_statement(qint64 id, const QList<std::pair<QString, QVariant>>& values,
                          const std::optional<qint64>& loaded = std::nullopt) const;
    // Deletes the lines, then the statement, in one transaction. Page images stay.
    void delete_statement(qint64 id, const std::optional<qint64>& loaded = std::nullopt) const;
    // Number of stored lines of the statement that the writer would leave out.
    int count_skipped(qint64 statement_id) const;

private:
    std::optional<qint64> _store_lines(qint64 statement_id, qint64 account_id, const QList<QVariantMap>& lines,
                                       const statement_store::ScreenSave* screen) const;
    QString db_path_;
};

// Whether the writer writes this line: a date, an amount above 0 in whole yen
// and both accounts set.
bool is_exportable(const QVariantMap& line);
// Lines the writer would leave out.
int count_skipped_lines(const QList<QVariantMap>& lines);
// Of those, the lines left out for their date or amount: they stay in their
// statement after the export, with every other line not written.
int count_kept_lines(const QList<QVariantMap>& lines);
// Asks "弥生CSV出力" whether to export although `skipped` lines would not be
// written, `kept` of them for their date or amount. With none kept the
// statement leaves the list and the skipped lines with it; otherwise they
// stay. True when nothing is skipped or the answer is Yes.
bool confirm_skipped_lines(int skipped, int kept, QWidget* parent = nullptr);

// Dates of intake rows ("2024-05-01 00:00:00", "2024/5/1") in stored form
// "YYYY-MM-DD"; a text that is no date stays as it is.
void normalize_line_dates(QList<QVariantMap>& lines);

// One single entry per exportable line, in line order.
std::vector<YayoiRow> build_rows(const QList<QVariantMap>& lines, const QString& keiri = QStringLiteral("zeikomi"),
                                 const QString& hasu = QStringLiteral("floor"));

// Writes the chosen statements' rows to output_path (nothing when it is
// empty, no file when there are no rows), and marks them exported, as one
// unit (export_unit.h): with marks they are read under the export's claim and
// a statement already written counts as nothing to write. A statement with a
// line left out for its date or amount is not marked: its written lines are
// deleted in the same unit, and it is named in `kept`. Without statement_ids:
// the account's confirmed, not yet written statements. Lines left out for
// their date or amount are counted in a warning. File and database errors,
// and ExportRefused, are thrown; then no statement is marked and no file
// stands under output_path. With dates, a line dated outside its range
// stays in its statement as a line left out for its date does.
PbExportResult export_account(const QString& db_path, qint64 account_id, const SettingsMap& config = {},
                              const QString& output_path = {},
                              const std::optional<QList<qint64>>& statement_ids = std::nullopt,
                              bool mark_exported = true, DateFilter* dates = nullptr);

// The passbook page's export of one statement: writes the file and marks the
// statement (export_account), then records the export history ("通帳", the
// account name, the file's base name, rows written, the total of the written
// lines) and the e-bookkeeping log of the written lines. The caller deletes
// the statement afterwards. Nothing is marked or recorded when writing fails.
// With without_file and no path: a statement whose every line is the other
// side of a transfer written already is marked without a file (nothing
// recorded); one with lines to write is left as it is.
PbExportResult export_statement(const QString& db_path, const BankAccount& account, qint64 statement_id,
                                const SettingsMap& config, const QString& output_path, DateFilter* dates = nullptr,
                                bool without_file = false);

}  // namespace orvane
