#pragma once
// Card statements (one intake of one card) and their lines (one per card
// use), and the writer that turns a statement into one compound entry of the
// Yayoi import CSV: the total on the credit side, one debit row per use.
//
// A line is a plain key/value record with the keys of the cc_line columns:
// use_date, payee, content, amount, kari_kanjo, kari_hojo, kari_zei, tekiyo,
// learned (and id, statement_id, line_no when read back).
#include "orvane/core/card_account.h"
#include "orvane/core/settings.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/yayoi_csv_exporter.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <utility>
#include <cmath>
#include <vector>

class QWidget;

namespace orvane {

// Flags and type of the rows of a compound entry.
inline constexpr const char* FLAG_COMPOUND_FIRST = "2110";
inline constexpr const char* FLAG_COMPOUND_MIDDLE = "2100";
inline constexpr const char* FLAG_COMPOUND_LAST = "2101";
inline constexpr const char* TYPE_COMPOUND = "3";

struct CcStatement {
    qint64 id = 0;  // also the voucher number of its entry
    qint64 card_id = 0;
    QString src_name;
    QString image_paths;  // JSON array of stored page paths
    QString card_name;
    QString kasi_kanjo;
    QString kasi_hojo;
    QString stmt_date;
    QString status;
    qint64 output_flg = 0;
    QString raw_ai_json;
    qint64 change_count = 0;  // writes of the statement and its lines (change_count.h)
    // The bill the statement prints (0: none read), the uses of it written
    // already while the statement stayed, and the difference of uses and
    // bill the user accepted (none: not asked, or not accepted).
    double billed_total = 0;
    double written_total = 0;
    std::optional<double> bill_accepted;
    // The stored page paths in order; a malformed list gives none.
    QStringList pages() const;
};

struct CcExportResult {
    QString filepath;
    int statements = 0;
    int total_rows = 0;
    // The file's total as its history records it (yayoi_debit_total).
    qint64 file_total = 0;
    int skipped = 0;
    QStringList warnings;
    // Written statements that stay because uses of theirs were left out for
    // an amount of 0 or less: every use not written stays as it was, the
    // written ones left with the file.
    QList<qint64> kept;
    // Uses not written as the other side of a transfer between the client's
    // own accounts written already (own_transfer.h); they leave as written.
    int transfers = 0;
};

// Every operation opens its own connection to the client database, commits
// what it writes and closes it before returning. Database errors are thrown.
class CcRepository {
public:
    explicit CcRepository(QString db_path) : db_path_(std::move(db_path)) {}
    const QString& db_path() const { return db_path_; }

    // src_name is stored as its base name.
    qint64 create_statement(const QString& src_name, const QStringList& image_paths, const QString& card_name = {},
                            const QString& kasi_kanjo = QStringLiteral("未払金"), const QString& kasi_hojo = {},
                            const QString& stmt_date = {}, qint64 card_id = 0) const;
    // The same on the caller's connection, inside its transaction (an intake's take_documents).
    static qint64 create_statement(sql::Database& con, const QString& src_name, const QStringList& image_paths,
                                   const QString& card_name, const QString& kasi_kanjo, const QString& kasi_hojo,
                                   const QString& stmt_date, qint64 card_id);
    // By id.
    QList<CcStatement> list_by_card(qint64 card_id) const;
    QList<CcStatement> list_statements() const;
    // Replaces every line of the statement by the records in list order and
    // sets the statement "analyzed", in one transaction.
    // False, storing nothing, when the statement no longer exists.
    bool replace_lines(qint64 statement_id, const QList<QVariantMap>& lines) const;
    // The page's save of the statement it shows: the header columns (those
    // update_statement takes) and the lines in one transaction, provided the
    // statement still carries the change count the page loaded; otherwise
    // (also when it is gone) StaleEdit is thrown and nothing stored. Returns
    // the statement's count after the save.
    qint64 save_lines(qint64 statement_id, const QList<std::pair<QString, QVariant>>& header,
                      const QList<QVariantMap>& lines, qint64 loaded) const;
    std::optional<CcStatement> get_statement(qint64 id) const;
    // By line_no, then id.
    QList<QVariantMap> get_lines(qint64 statement_id) const;
    // Sets the named columns of one statement. Only card_name, kasi_kanjo,
    // kasi_hojo, stmt_date, status, raw_ai_json, billed_total and
    // bill_accepted may be named; any other name
    // throws std::invalid_argument and changes nothing.
    // With `loaded`, only while the statement carries that change count
    // (StaleEdit otherwise), as for delete_statement.
    void update_statement(qint64 id, const QList<std::pair<QString, QVariant>>& values,
                          const std::optional<qint64>& loaded = std::nullopt) const;
    // Deletes the lines, then the statement, in one transaction. Page images stay.
    void delete_statement(qint64 id, const std::optional<qint64>& loaded = std::nullopt) const;
    // Number of stored lines of the statement that the writer would leave out.
    int count_skipped(qint64 statement_id) const;

private:
    std::optional<qint64> _store_lines(qint64 statement_id, const QList<QVariantMap>& lines,
                                       const statement_store::ScreenSave* screen) const;
    QString db_path_;
};

// Whether the writer writes this use as a debit row: an amount above 0 (whole yen) and a
// debit account that is neither blank nor "未確定".
bool is_card_line_written(const QVariantMap& line);
// Uses the writer would leave out. The page asks about them with
// confirm_skipped_lines (passbook.h) before it writes.
int count_skipped_card_lines(const QList<QVariantMap>& lines);
// Of those, the uses left out for an amount of 0 or less (whole yen).
int count_kept_card_lines(const QList<QVariantMap>& lines);

// For a use that no learned rule decided: the card's default debit account,
// when the card has one, replaces the model's account (or "未確定"), and the
// card's default tax fills an empty tax. True when the default was applied;
// with no default nothing changes.
bool apply_card_defaults(QVariantMap& line, const CardAccount& card);

// Use dates of intake rows ("2024-05-01 00:00:00", "2024/5/1") in stored form
// "YYYY-MM-DD"; a text that is no date stays as it is.
void normalize_use_dates(QList<QVariantMap>& lines);

// The rows of the statement's compound entry: one row of the bill (the net of
// uses and refunds: credited, or debited when refunds exceed the uses, none
// at 0), then one row per written line in order, a use debited and a refund
// credited with the use's account and tax; none when no line is written or
// the entry has no date (no statement date and no use date).
std::vector<YayoiRow> build_statement_rows(const CcStatement& statement, const QList<QVariantMap>& lines,
                                           const QString& keiri = QStringLiteral("zeikomi"),
                                           const QString& hasu = QStringLiteral("floor"));

// One compound entry of a statement, with the places (in the statement's
// lines) of the uses it writes.
struct CardVoucher {
    QString date;  // "YYYY/MM/DD"
    std::vector<YayoiRow> rows;
    QList<qsizetype> lines;
};
// The statement's entries: uses dated in a fiscal year before the one of
// the entry's date (the statement date, else the last use's) in an entry of
// their own dated the last day of their year, earliest first; the others
// in the entry of the statement date, last. Each entry is built as
// build_statement_rows builds one, under the statement's voucher number.
// fiscal_first_month 0 keeps every use in one entry; lines at the places
// in leave_out are not written.
std::vector<CardVoucher> card_vouchers(const CcStatement& statement, const QList<QVariantMap>& lines,
                                       int fiscal_first_month, const QString& keiri = QStringLiteral("zeikomi"),
                                       const QString& hasu = QStringLiteral("floor"),
                                       const QSet<qsizetype>& leave_out = {});

// The uses read beside the printed bill: the net of the statement's uses
// (refunds subtracted) plus those written already, and the bill; no check
// when no bill was read.
struct BillCheck {
    double uses = 0;
    double billed = 0;
    bool checked() const { return billed != 0; }
    double difference() const { return uses - billed; }
    bool agrees() const { return !checked() || std::fabs(difference()) < 1.0; }
    // "✓ 一致（利用合計 29,700 ／ 請求額 29,700）" or "✗ 不一致（利用合計 16,500 ／
    // 請求額 29,700・差額 -13,200）"; empty without a bill.
    QString text() const;
    // Its style sheet, in the colours of the passbook's balance line.
    QString style() const;
};
// With the client's file: a use between the card's payable and another of
// the client's own accounts (an earlier bill paid from the bank) is a
// transfer, left out of the bill as the export leaves it out.
BillCheck check_bill(const CcStatement& statement, const QList<QVariantMap>& lines, sql::Database* con = nullptr);
// Whether a statement whose uses differ from its bill may be confirmed or
// written: yes when they agree or the user accepted this very difference
// before (`accepted`); otherwise the user is asked (title: the action).
// The caller keeps a yes on the statement (bill_accepted).
bool bill_question(QWidget* parent, const QString& title, const BillCheck& check,
                   const std::optional<double>& accepted);

// Writes the chosen statements' entries to output_path (nothing when it is
// empty, and no file when no statement gives rows), then marks the written
// ones exported. Without statement_ids: every confirmed, not yet written card
// statement. A written statement with a use left out for its amount is not
// marked: its written uses are deleted in the same unit and it is named in
// `kept`. With marks the statements are read under the export's claim, and
// a statement already written counts as nothing to write, with ids or
// without. File and database errors, and ExportRefused, are thrown; then no
// statement is marked and no file stands under output_path. With dates, a
// statement whose entry is dated outside its range stays as it is.
CcExportResult export_statements(const QString& db_path, const SettingsMap& config = {},
                                 const std::optional<QList<qint64>>& statement_ids = std::nullopt,
                                 const QString& output_path = {}, bool mark_exported = true,
                                 DateFilter* dates = nullptr);

// The card page's export of one statement: writes the file and marks the
// statement (export_statements), then, when the statement was written,
// records the export history ("クレジット", the card's name, the file's base
// name, rows written, the total of the written uses) and the e-bookkeeping log
// of the written uses. The caller deletes a written statement afterwards,
// unless it is kept.
// Nothing is marked or recorded when writing fails or the statement was skipped.
// With without_file and no path: a statement whose every use is the other
// side of a transfer written already is marked without a file (nothing
// recorded); one with uses to write is left as it is.
CcExportResult export_card_statement(const QString& db_path, const CardAccount& card, qint64 statement_id,
                                     const SettingsMap& config, const QString& output_path,
                                     DateFilter* dates = nullptr, bool without_file = false);

}  // namespace orvane
