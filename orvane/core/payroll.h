#pragma once
// Wage ledgers (one pay run of the client) and their employee lines, the
// payroll accounts, the writer that turns one ledger into ONE compound entry
// holding every employee, and the journal preview of that entry.
//
// An employee line is a plain key/value record with the keys emp_name,
// emp_type ("staff" or "officer"), salary, commute, social_ins, income_tax,
// resident_tax, net_pay, cash_pay (and optionally memo); a missing or empty
// amount counts as 0.
#include "orvane/core/credit_card.h"  // TYPE_COMPOUND, shared with the card writer
#include "orvane/core/statement_store.h"
#include "orvane/core/yayoi_csv_exporter.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <utility>
#include <vector>

namespace orvane {

inline constexpr const char* FLAG_COMP_FIRST = "2110";
inline constexpr const char* FLAG_COMP_MID = "2100";
inline constexpr const char* FLAG_COMP_LAST = "2101";

// Payroll account keys and their defaults (salary_kanjo, officer_kanjo,
// commute_kanjo, commute_zei, social_ins_kanjo, income_tax_kanjo,
// income_tax_hojo, resident_tax_kanjo, resident_tax_hojo, net_pay_kanjo,
// net_pay_hojo, cash_kanjo, and the bonus accounts bonus_kanjo and
// officer_bonus_kanjo).
using PayrollAccounts = QMap<QString, QString>;
const PayrollAccounts& DEFAULT_ACCTS();
// The accounts a ledger of that kind books: a bonus ledger's staff and
// officers' pay goes to the bonus accounts (賞与, 役員賞与).
PayrollAccounts accounts_for(const PayrollAccounts& accts, const QString& kind);
// The head of every description of a ledger's entry: its note; a bonus
// ledger's also names the kind (賞与) and, when the note names no month,
// the month of its pay date ("12月賞与").
QString ledger_heading(const QString& note, const QString& kind, const QString& pay_date);

// The kinds of a ledger: pay, or a bonus.
inline constexpr const char* LEDGER_PAY = "給与";
inline constexpr const char* LEDGER_BONUS = "賞与";
// LEDGER_BONUS when the text names a bonus, else LEDGER_PAY (empty included).
QString ledger_kind(const QString& stored);

struct SalaryStatement {
    qint64 id = 0;  // also the voucher number of its entry
    QString src_name;
    QString image_paths;  // JSON array of stored page paths
    QString pay_date;
    QString note;
    QString status;
    qint64 output_flg = 0;
    QString kind = QString::fromUtf8(LEDGER_PAY);
    qint64 change_count = 0;  // writes of the ledger and its lines (change_count.h)
    // The stored page paths in order; a malformed list gives none.
    QStringList pages() const;
};

struct SalaryExportResult {
    QString filepath;
    int total_rows = 0;
    // The file's total as its history records it (yayoi_debit_total).
    qint64 file_total = 0;
    int employees = 0;
    int skipped = 0;
    QStringList warnings;
};

// One line of the journal preview (a transfer voucher, debits and credits
// side by side). kind "line" carries emp_balanced, kind "grand" balanced.
struct SalaryPreviewLine {
    QString denno = QStringLiteral("1");
    QString emp;
    QString kind;
    QString kari_kanjo;
    QString kari_hojo;
    QString kari_zei;
    qint64 kari_amount = 0;
    QString kasi_kanjo;
    QString kasi_hojo;
    qint64 kasi_amount = 0;
    QString tekiyo;
    bool emp_balanced = false;
    bool balanced = false;
};

// Every operation opens its own connection to the client database, commits
// what it writes and closes it, so the worker thread and the page can use it
// side by side. Database errors are thrown.
class SalaryRepository {
public:
    explicit SalaryRepository(QString db_path) : db_path_(std::move(db_path)) {}
    const QString& db_path() const { return db_path_; }

    // src_name is stored as its base name. Returns the new id.
    qint64 create_statement(const QString& src_name, const QStringList& image_paths, const QString& pay_date = {},
                            const QString& note = {}) const;
    // The same on the caller's connection, inside its transaction (an intake's take_documents).
    static qint64 create_statement(sql::Database& con, const QString& src_name, const QStringList& image_paths,
                                   const QString& pay_date = {}, const QString& note = {});
    // Replaces the ledger's employee lines by the given ones (line_no 0, 1, …;
    // emp_type "staff" when absent; an amount that is absent, empty or not a
    // number as 0) and sets it "analyzed", in one transaction. False, storing
    // nothing, when the ledger no longer exists.
    bool replace_lines(qint64 sid, const QList<QVariantMap>& lines) const;
    // The page's save of the ledger it shows: the header columns (those
    // update_statement takes) and the lines in one transaction, provided the
    // ledger still carries the change count the page loaded; otherwise (also
    // when it is gone) StaleEdit is thrown and nothing stored. Returns the
    // ledger's count after the save.
    qint64 save_lines(qint64 sid, const QList<std::pair<QString, QVariant>>& header, const QList<QVariantMap>& lines,
                      qint64 loaded) const;
    // By id.
    QList<SalaryStatement> list_statements() const;
    std::optional<SalaryStatement> get_statement(qint64 sid) const;
    // By line_no.
    QList<QVariantMap> get_lines(qint64 sid) const;
    // Sets the named columns; only pay_date, note, status and kind may be named (any
    // other throws std::invalid_argument and changes nothing). Nothing named,
    // nothing done.
    // With `loaded`, only while the ledger carries that change count
    // (StaleEdit otherwise), as for delete_statement.
    void update_statement(qint64 sid, const QList<std::pair<QString, QVariant>>& values,
                          const std::optional<qint64>& loaded = std::nullopt) const;
    // The employee lines, then the ledger, in one transaction. Page images stay.
    void delete_statement(qint64 sid, const std::optional<qint64>& loaded = std::nullopt) const;

private:
    std::optional<qint64> _store_lines(qint64 sid, const QList<QVariantMap>& lines,
                                       const statement_store::ScreenSave* screen) const;
    QString db_path_;
};

// The payroll accounts resolved against the client's valid accounts, and the
// commute tax category from its valid tax categories. Throws when the
// database cannot be opened or read.
std::pair<PayrollAccounts, QString> _load_accts(const QString& db_path);

// Whether an employee line gives entries: a name and some amount that is not
// 0 in whole yen. An employee on leave with deductions and no pay is booked;
// one whose every amount is 0 is left out. The one test of the writer, the
// preview and every reading of a ledger.
bool employee_booked(const QVariantMap& line);

// The rows of the ledger's compound entry, employee by employee, debits
// before credits; empty when no employee gives an entry. A negative
// deduction (social insurance, income or resident tax) is a debit of its
// account, as a positive amount; a net pay below zero is a debit of
// 立替金 (advance_kanjo), the employee's debt. A taxed row (the travel debit) carries its
// tax by _calc_tax under keiri ("zeinuki" splits it; "zeikomi" gives 0).
// Missing account keys take their defaults.
std::vector<YayoiRow> build_statement_rows(const QList<QVariantMap>& lines, const QString& denno,
                                           const QString& date, const PayrollAccounts& accts,
                                           const QString& commute_zei, const QString& note = {},
                                           const QString& keiri = QStringLiteral("zeikomi"),
                                           const QString& hasu = QStringLiteral("floor"));

// The same entry laid out for the journal preview, with a last "grand" line
// when any employee gave an entry. Missing account keys take their defaults.
// An employee agrees when its sides differ by less than 2 yen; the grand line
// carries the totals of the rows as written and balances only when they are
// equal.
QList<SalaryPreviewLine> build_journal_preview(const QList<QVariantMap>& lines, const PayrollAccounts& accts,
                                               const QString& commute_zei, const QString& note = {});

// The debit and credit totals of a compound entry's rows as written.
struct SalaryBalance {
    qint64 debit = 0;
    qint64 credit = 0;
    int rows = 0;
    bool balanced() const { return debit == credit; }
};
SalaryBalance rows_balance(const std::vector<YayoiRow>& rows);
// The totals of the entry that export_salary would write for the stored
// ledger now; no rows for a ledger that is gone or gives none. Throws as
// _load_accts does.
SalaryBalance salary_entry_balance(const QString& db_path, qint64 sid);

// Writes the given ledgers (each once, in the given order; vanished ones and
// ones already written are passed over) to output_path and, as one unit with
// the file, marks the ledgers that gave rows "exported" with output_flg 1.
// A ledger whose entry does not balance is never written: it is skipped with
// a warning and stays as it was. config's keiri_type and hasu_type
// ("zeikomi" and "floor" when absent) split the tax of taxed rows.
// No rows: no file. An empty output_path writes nothing and gives what the
// file would hold. Throws YayoiWriteError when the file cannot be written or
// another export stands in the way (nothing is marked) and sql::Error for
// database failures. Records no history: the payroll page does that. With
// dates, a ledger paid outside its range stays as it is.
SalaryExportResult export_salary(const QString& db_path, const QString& output_path,
                                 const QList<qint64>& statement_ids, const SettingsMap& config = {},
                                 DateFilter* dates = nullptr);

// The warning of a ledger left out because its sides differ.
QString unbalanced_ledger_text(qint64 sid, const SalaryBalance& b);

}  // namespace orvane
