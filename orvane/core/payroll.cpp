/*
 * Turns wage ledgers kept in a client's SQLite database into compound journal entries, and handles
 * their storage, preview and export. A ledger line travels as a QVariantMap: employee_entries
 * splits it into debit and credit entries, and ledger_rows turns those into YayoiRow records that
 * share one voucher number. The preview totals, the balance check and the export go through that
 * same row builder, so they apply the same rounding and the same omissions. Account names come
 * from _load_accts, with accounts_for swapping in the bonus accounts before rows are built. The
 * export reads its ledgers under a claim, drops those that fail a check, and passes the rest to
 * one write that also gets the ids to mark.
 */
#include "orvane/core/payroll.h"

#include "orvane/core/export_period.h"
#include "orvane/core/line_values.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/unwritable_names.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace orvane {

namespace {

// Needed because a ledger with a single row is first and last at once, so neither of the compound
// flags used in ledger_rows fits it.
const char* const _FLAG_ONE_ROW = "2111";
// The amount columns in storage order. _store_lines appends its parameters by walking this array,
// so the order must match the column list it passes to replace_lines; a new key also needs adding
// to the SELECT in read_lines.
const char* const _AMOUNT_KEYS[] = {"salary",       "commute", "social_ins", "income_tax",
                                    "resident_tax", "net_pay", "cash_pay"};

QString taisho() { return QStringLiteral("対象外"); }
QString staff() { return QStringLiteral("staff"); }

sql::Database open_client(const QString& path) { return statement_store::open_existing(path); }

// Turns a null QString into an empty one, so a note or date that was never set is bound as an
// empty string.
QString nz(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

// A source name is only ever a file name: whatever folder came with it is dropped.
QString base_name(const QString& name) {
    // Both kinds of slash are looked for and the later one wins, so "C:\in/may.pdf" gives
    // "may.pdf". With no slash the search yields -1, and mid(0) keeps the whole name.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return nz(name.mid(cut + 1));
}

double amount_of(const QVariantMap& line, const char* key) { return to_amount(line.value(QLatin1String(key))); }

qint64 yen(double v) { return qint64(text::round_half_even(v)); }

// Looks in the caller's map first and falls back to the default name when the key is absent. A key
// that is present with an empty name is returned as it is, without the fallback.
QString acct(const PayrollAccounts& accts, const char* key) {
    const QString k = QLatin1String(key);
    const auto it = accts.constFind(k);
    return it != accts.constEnd() ? *it : DEFAULT_ACCTS().value(k);
}

// One account and amount on one side of the journal; the list that holds it decides whether it is
// debit or credit. employee_entries adds only amounts above zero, turning the sign where needed.
struct Entry {
    QString kanjo;
    QString hojo;
    QString zei;
    double amount = 0;
};

// The entries of one employee; none when the employee gives no entry.
struct EmployeeEntries {
    QString name;
    QString tekiyo;
    QList<Entry> debits;
    QList<Entry> credits;
    // Adds the unrounded amounts, so it can differ by a fraction from the totals of the rows,
    // which are rounded one by one. The preview uses it for the mark per employee.
    double debit_total() const {
        double t = 0;
        for (const Entry& e : debits) t += e.amount;
        return t;
    }
    double credit_total() const {
        double t = 0;
        for (const Entry& e : credits) t += e.amount;
        return t;
    }
};

// Maps one ledger line to journal entries: pay, commuting and cash_pay on the debit side,
// deductions and net pay on the credit side. Salary 300,000 and commute 10,000 against social
// insurance 45,000, income tax 8,000, resident tax 12,000 and net 245,000 give 310,000 on both
// sides. Nothing here forces the sides to agree; the callers compare them afterwards. A line
// without a name or without an amount of at least a rounded yen gives nullopt.
std::optional<EmployeeEntries> employee_entries(const QVariantMap& line, const PayrollAccounts& accts,
                                                const QString& commute_zei, const QString& note) {
    EmployeeEntries e;
    if (!employee_booked(line)) return std::nullopt;
    e.name = text_or(line, "emp_name").trimmed();
    e.tekiyo = note.isEmpty() ? e.name : (note + QLatin1Char(' ') + e.name).trimmed();
    // The test is for equality with "staff", so a line with some other type text is booked on the
    // officer account.
    const bool is_staff = text_or(line, "emp_type", staff()) == staff();

    // Adds an entry only for an amount above zero, so a zero column leaves no row. A null hojo_key
    // means the account has no sub-account, and the field stays empty.
    auto add = [&](QList<Entry>& side, const char* amount_key, const char* kanjo_key, const char* hojo_key,
                   const QString& zei) {
        const double a = amount_of(line, amount_key);
        if (a > 0) side << Entry{acct(accts, kanjo_key), hojo_key ? acct(accts, hojo_key) : QString(), zei, a};
    };
    // A negative deduction (a 年末調整 refund of withheld tax) is paid back
    // to the employee: the same account on the debit side, as a positive amount.
    QList<Entry> refunds;
    // Keeps the entry balanced when a deduction is negative: salary 200,000 with income tax -5,000
    // and net 205,000 gives debits of 200,000 + 5,000 against a credit of 205,000.
    auto deduct = [&](const char* amount_key, const char* kanjo_key, const char* hojo_key) {
        const double a = amount_of(line, amount_key);
        if (a < 0) refunds << Entry{acct(accts, kanjo_key), hojo_key ? acct(accts, hojo_key) : QString(), taisho(), -a};
        else add(e.credits, amount_key, kanjo_key, hojo_key, taisho());
    };
    add(e.debits, "salary", is_staff ? "salary_kanjo" : "officer_kanjo", nullptr, taisho());
    add(e.debits, "commute", "commute_kanjo", nullptr, commute_zei);
    add(e.debits, "cash_pay", "cash_kanjo", nullptr, taisho());
    deduct("social_ins", "social_ins_kanjo", nullptr);
    deduct("income_tax", "income_tax_kanjo", "income_tax_hojo");
    deduct("resident_tax", "resident_tax_kanjo", "resident_tax_hojo");
    // A negative net adds nothing here and is picked up by the test that follows. Salary 10,000
    // with deductions of 15,000 and net -5,000 then gives debits of 10,000 + 5,000 against credits
    // of 15,000.
    add(e.credits, "net_pay", "net_pay_kanjo", "net_pay_hojo", taisho());
    // Deductions above the pay leave a net below zero: what the employee
    // owes the company (立替金), so the entry balances.
    if (const double net = amount_of(line, "net_pay"); net < 0)
        refunds << Entry{acct(accts, "advance_kanjo"), QString(), taisho(), -net};
    // Appended last, so the ordinary pay entries stay ahead of the refunds in both the preview and
    // the file.
    e.debits << refunds;
    return e;
}

// Shared by the single read and the list, which append their own WHERE or ORDER BY, so it has to
// end after the table name. statement_from_row fetches columns by these names, so a field added
// there must be added here too.
const QString kStatementSelect =
    QStringLiteral("SELECT id, src_name, image_paths, pay_date, note, status, output_flg, kind, "
                   "COALESCE(change_count, 0) AS change_count FROM salary_statement");

SalaryStatement statement_from_row(const sql::Statement& st) {
    SalaryStatement s;
    s.id = st.integer("id");
    s.src_name = st.text("src_name");
    s.image_paths = st.text("image_paths");
    s.pay_date = st.text("pay_date");
    s.note = st.text("note");
    s.status = st.text("status");
    s.output_flg = st.integer("output_flg");
    // Reduced to one of the two known kinds on reading, so later code never meets the raw stored
    // text.
    s.kind = ledger_kind(st.text("kind"));
    s.change_count = st.integer("change_count");
    return s;
}

// Works on a connection the caller already holds, which lets the export read inside its claim. An
// unknown id gives nullopt.
std::optional<SalaryStatement> read_statement(sql::Database& con, qint64 id) {
    sql::Statement st = con.prepare(kStatementSelect + QStringLiteral(" WHERE id = ?"));
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return statement_from_row(st);
}

// Returns the lines in their saved order, with id settling equal line numbers. The maps have the
// same keys that employee_entries and _store_lines look up.
QList<QVariantMap> read_lines(sql::Database& con, qint64 sid) {
    QList<QVariantMap> out;
    sql::Statement st = con.prepare(QStringLiteral(
        "SELECT statement_id, line_no, emp_name, emp_type, salary, commute, social_ins, income_tax, resident_tax, "
        "net_pay, cash_pay, memo FROM salary_line WHERE statement_id = ? ORDER BY line_no, id"));
    st.bind(1, sid);
    while (st.step()) {
        QVariantMap m;
        m.insert(QStringLiteral("statement_id"), st.integer("statement_id"));
        m.insert(QStringLiteral("line_no"), st.integer("line_no"));
        for (const char* k : {"emp_name", "emp_type", "memo"}) m.insert(QLatin1String(k), st.text(k));
        // A NULL amount is read as 0.0, so an empty column is treated like a zero and adds no
        // entry.
        for (const char* k : _AMOUNT_KEYS) m.insert(QLatin1String(k), st.is_null(k) ? 0.0 : st.real(k));
        out << m;
    }
    return out;
}

}  // namespace

// Serves both as the fallback in acct and as the starting map in _load_accts. The static is built
// on the first call, so its reference stays valid for the rest of the run.
const PayrollAccounts& DEFAULT_ACCTS() {
    static const PayrollAccounts accts{
        {"salary_kanjo", QStringLiteral("給料手当")},       {"officer_kanjo", QStringLiteral("役員報酬")},
        {"commute_kanjo", QStringLiteral("旅費交通費")},    {"commute_zei", QStringLiteral("課対仕入10%")},
        {"social_ins_kanjo", QStringLiteral("法定福利費")}, {"income_tax_kanjo", QStringLiteral("預り金")},
        {"income_tax_hojo", QStringLiteral("源泉所得税/給与")}, {"resident_tax_kanjo", QStringLiteral("預り金")},
        {"resident_tax_hojo", QStringLiteral("住民税")},    {"net_pay_kanjo", QStringLiteral("未払金")},
        {"net_pay_hojo", QStringLiteral("給与")},           {"cash_kanjo", QStringLiteral("現金")},
        {"bonus_kanjo", QStringLiteral("賞与")},            {"officer_bonus_kanjo", QStringLiteral("役員賞与")},
        {"advance_kanjo", QStringLiteral("立替金")},
    };
    return accts;
}

// Decides whether a line takes part at all. The test is "not zero" rather than "above zero", so a
// line holding just a refund of -3,000 is booked, while one whose single amount is 0.4 is not. The
// export counts employees by this same test.
bool employee_booked(const QVariantMap& line) {
    if (text_or(line, "emp_name").trimmed().isEmpty()) return false;
    for (const char* key : _AMOUNT_KEYS)
        if (yen(amount_of(line, key)) != 0) return true;
    return false;
}

QStringList SalaryStatement::pages() const { return json::string_list_from_json(image_paths); }

// Searches for the bonus word instead of comparing whole texts, so a longer stored text that
// contains it still counts as a bonus. Everything else, an empty text included, is an ordinary pay
// ledger.
QString ledger_kind(const QString& stored) {
    return stored.contains(QString::fromUtf8(LEDGER_BONUS)) ? QString::fromUtf8(LEDGER_BONUS)
                                                           : QString::fromUtf8(LEDGER_PAY);
}

// Puts the bonus account names under the ordinary salary and officer keys, so employee_entries can
// book a bonus without knowing the kind. For an ordinary pay ledger the map comes back unchanged.
PayrollAccounts accounts_for(const PayrollAccounts& accts, const QString& kind) {
    if (ledger_kind(kind) != QString::fromUtf8(LEDGER_BONUS)) return accts;
    PayrollAccounts out = accts;
    out.insert(QStringLiteral("salary_kanjo"), acct(accts, "bonus_kanjo"));
    out.insert(QStringLiteral("officer_kanjo"), acct(accts, "officer_bonus_kanjo"));
    return out;
}

// Builds the text that goes before the employee's name in each row's summary. An ordinary ledger
// keeps its trimmed note. A bonus with the note "夏季" and a pay date in July becomes "7月夏季"
// followed by the bonus word.
QString ledger_heading(const QString& note, const QString& kind, const QString& pay_date) {
    const QString head = note.trimmed();
    const QString bonus = QString::fromUtf8(LEDGER_BONUS);
    if (ledger_kind(kind) != bonus) return head;
    // A bonus says so, and names its month: the note's, else the pay date's.
    QString out = head.contains(bonus) ? head : head + bonus;
    // A note that already has "月" in it gets no second month, and a pay date that cannot be read
    // leaves the heading without one.
    if (!out.contains(QStringLiteral("月"))) {
        if (const auto d = normalize_date(pay_date)) out = QStringLiteral("%1月").arg(d->month()) + out;
    }
    return out;
}

// ---- store

qint64 SalaryRepository::create_statement(const QString& src_name, const QStringList& image_paths,
                                          const QString& pay_date, const QString& note) const {
    sql::Database con = open_client(db_path_);
    return create_statement(con, src_name, image_paths, pay_date, note);
}

// Inserts on the caller's connection, so the row belongs to whatever transaction is open there.
// The id has to be read from this same connection before another insert takes its place.
qint64 SalaryRepository::create_statement(sql::Database& con, const QString& src_name, const QStringList& image_paths,
                                          const QString& pay_date, const QString& note) {
    // The page paths are stored as one JSON array in a single column; SalaryStatement::pages reads
    // them back.
    json::ordered list = json::ordered::array();
    for (const QString& p : image_paths) list.push_back(json::to_std(p));
    con.execute(QStringLiteral("INSERT INTO salary_statement (src_name, image_paths, pay_date, note) "
                               "VALUES (?, ?, ?, ?)"),
                {base_name(src_name), json::dump_compact_ascii(list), nz(pay_date), nz(note)});
    return con.last_insert_id();
}

// Shared by replace_lines and save_lines; a null screen means the lines are stored without header
// values. The parameters are positional: id, line number, name, type, the seven amounts and the
// memo must follow the order of the twelve column names below.
std::optional<qint64> SalaryRepository::_store_lines(qint64 sid, const QList<QVariantMap>& lines,
                                                    const statement_store::ScreenSave* screen) const {
    QList<QVariantList> rows;
    qint64 pos = 0;
    for (const QVariantMap& l : lines) {
        // Lines are renumbered from 0 by their place in the list, whatever line_no they carry, so
        // the order the caller passes is the order read_lines gives back.
        QVariantList params{sid, pos++, text_or(l, "emp_name", ""), text_or(l, "emp_type", staff())};
        for (const char* k : _AMOUNT_KEYS) params << amount_of(l, k);
        params << QStringLiteral("");
        rows << params;
    }
    return statement_store::replace_lines(db_path_, "salary_statement", "salary_line", sid,
                                          {"statement_id", "line_no", "emp_name", "emp_type", "salary", "commute",
                                           "social_ins", "income_tax", "resident_tax", "net_pay", "cash_pay", "memo"},
                                          rows, screen);
}

bool SalaryRepository::replace_lines(qint64 sid, const QList<QVariantMap>& lines) const {
    return _store_lines(sid, lines, nullptr).has_value();
}

qint64 SalaryRepository::save_lines(qint64 sid, const QList<std::pair<QString, QVariant>>& header,
                                    const QList<QVariantMap>& lines, qint64 loaded) const {
    // The four header columns named here are the same as in update_statement; a new editable
    // column has to go into both lists. The object lives on the stack and is lent by pointer just
    // for the call.
    const statement_store::ScreenSave screen{loaded, header, {"pay_date", "note", "status", "kind"}};
    return *_store_lines(sid, lines, &screen);
}

QList<SalaryStatement> SalaryRepository::list_statements() const {
    sql::Database con = open_client(db_path_);
    QList<SalaryStatement> out;
    sql::Statement st = con.prepare(kStatementSelect + QStringLiteral(" ORDER BY id"));
    while (st.step()) out << statement_from_row(st);
    return out;
}

std::optional<SalaryStatement> SalaryRepository::get_statement(qint64 sid) const {
    sql::Database con = open_client(db_path_);
    return read_statement(con, sid);
}

QList<QVariantMap> SalaryRepository::get_lines(qint64 sid) const {
    sql::Database con = open_client(db_path_);
    return read_lines(con, sid);
}

void SalaryRepository::update_statement(qint64 sid, const QList<std::pair<QString, QVariant>>& values,
                                        const std::optional<qint64>& loaded) const {
    statement_store::update_columns(db_path_, "salary_statement", sid, values, {"pay_date", "note", "status", "kind"},
                                    loaded);
}

void SalaryRepository::delete_statement(qint64 sid, const std::optional<qint64>& loaded) const {
    statement_store::delete_statement(db_path_, "salary_statement", "salary_line", sid, loaded);
}

// ---- accounts

std::pair<PayrollAccounts, QString> _load_accts(const QString& db_path) {
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadOnly);
    QSet<QString> kanjo;
    {
        // The braces end the statement's life before con.close() below, since SQLite will not
        // fully close a connection that still has open statements.
        sql::Statement st = con.prepare(QStringLiteral("SELECT kanjo_name FROM mst_kamoku WHERE is_valid = 1"));
        while (st.step()) kanjo.insert(st.text("kanjo_name"));
    }
    QStringList zei;
    {
        sql::Statement st =
            con.prepare(QStringLiteral("SELECT zei_kubun FROM mst_zei WHERE is_valid = 1 ORDER BY id"));
        while (st.step()) zei << st.text("zei_kubun");
    }
    con.close();

    // Other names of the same account only: an officer's pay is never booked
    // as staff pay, nor social insurance as welfare.
    static const QList<std::pair<const char*, QStringList>> candidates{
        {"salary_kanjo", {"給料手当", "給与手当", "賃金", "給与"}},
        {"officer_kanjo", {"役員報酬", "役員給与"}},
        {"commute_kanjo", {"旅費交通費", "交通費"}},
        {"social_ins_kanjo", {"法定福利費"}},
        {"income_tax_kanjo", {"預り金", "預かり金"}},
        {"resident_tax_kanjo", {"預り金", "預かり金"}},
        {"net_pay_kanjo", {"未払金", "未払費用", "普通預金"}},
        {"cash_kanjo", {"現金", "小口現金"}},
        {"bonus_kanjo", {"賞与", "賞与手当"}},
        {"officer_bonus_kanjo", {"役員賞与"}},
        {"advance_kanjo", {"立替金"}},
    };
    PayrollAccounts accts = DEFAULT_ACCTS();
    // Takes the first name in the list that the master holds as valid, so list order is
    // preference: a master with "賃金" and "給与" but neither of the first two gives "賃金". With no
    // match the first name stays, and the export's master check can then report it. The
    // sub-account keys are not in the list and keep their defaults.
    for (const auto& [key, names] : candidates) {
        QString chosen = names.first();
        for (const QString& n : names) {
            if (kanjo.contains(n)) {
                chosen = n;
                break;
            }
        }
        accts.insert(QLatin1String(key), chosen);
    }
    QString commute_zei = QStringLiteral("課対仕入10%");
    // The first valid class in id order wins. It must have "10%" and one of the two purchase
    // wordings in its name; if none does, the default above is used.
    for (const QString& z : zei) {
        if (z.contains(QStringLiteral("10%")) &&
            (z.contains(QStringLiteral("課税対応仕入")) || z.contains(QStringLiteral("課対仕入")))) {
            commute_zei = z;
            break;
        }
    }
    return {accts, commute_zei};
}

// ---- writer and preview

namespace {

// The ledger's rows; rows whose amount rounds to 0 yen are left out and
// counted. A taxed row carries its tax by the split every writer uses.
std::vector<YayoiRow> ledger_rows(const QList<QVariantMap>& lines, const QString& denno, const QString& date,
                                  const PayrollAccounts& accts, const QString& commute_zei, const QString& note,
                                  const QString& keiri, const QString& hasu, int* left_out) {
    std::vector<YayoiRow> rows;
    for (const QVariantMap& l : lines) {
        const std::optional<EmployeeEntries> e = employee_entries(l, accts, commute_zei, note);
        if (!e) continue;
        for (const Entry& d : e->debits) {
            // Entries arrive above zero, so this catches those that round to 0, such as 0.4. The
            // counter is a null pointer for callers that do not report omissions.
            if (yen(d.amount) <= 0) {
                if (left_out) ++*left_out;
                continue;
            }
            YayoiRow r;
            // Each entry becomes a row of its own with one side filled, so the other side is
            // cleared before the fields are set.
            r.clear_kasi();
            r.kari_kanjo = d.kanjo;
            r.kari_hojo = d.hojo;
            r.kari_zei = yayoi_zei(d.zei, Qualification::Unknown, date, keiri);
            // The tax class must be converted first, because the split is calculated from the
            // converted r.kari_zei and not from the entry's own class.
            std::tie(r.kari_amount, r.kari_tax) = _calc_tax(d.amount, r.kari_zei, keiri, hasu);
            r.tekiyo = e->tekiyo;
            rows.push_back(r);
        }
        for (const Entry& c : e->credits) {
            if (yen(c.amount) <= 0) {
                if (left_out) ++*left_out;
                continue;
            }
            YayoiRow r;
            r.clear_kari();
            r.kasi_kanjo = c.kanjo;
            r.kasi_hojo = c.hojo;
            r.kasi_zei = yayoi_zei(c.zei, Qualification::Unknown, date, keiri);
            std::tie(r.kasi_amount, r.kasi_tax) = _calc_tax(c.amount, r.kasi_zei, keiri, hasu);
            r.tekiyo = e->tekiyo;
            rows.push_back(r);
        }
    }
    // Flags wait until all employees are in, because the last row is not known earlier and the
    // whole ledger is one entry. Three rows get first, middle, last; two get first and last. The
    // shared voucher number and date are set in the same pass.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        YayoiRow& r = rows[i];
        if (rows.size() == 1) r.flag = QLatin1String(_FLAG_ONE_ROW);
        else if (i == 0) r.flag = QLatin1String(FLAG_COMP_FIRST);
        else if (i + 1 == rows.size()) r.flag = QLatin1String(FLAG_COMP_LAST);
        else r.flag = QLatin1String(FLAG_COMP_MID);
        r.voucher_no = denno;
        r.date = date;
        r.type = QLatin1String(TYPE_COMPOUND);
    }
    return rows;
}

}  // namespace

std::vector<YayoiRow> build_statement_rows(const QList<QVariantMap>& lines, const QString& denno,
                                           const QString& date, const PayrollAccounts& accts,
                                           const QString& commute_zei, const QString& note, const QString& keiri,
                                           const QString& hasu) {
    return ledger_rows(lines, denno, date, accts, commute_zei, note, keiri, hasu, nullptr);
}

// Lays each employee's entries out side by side for the screen, then adds one line of totals for
// the whole ledger. Employees who give no entry are passed over, and if none is left the list is
// empty, without a total line.
QList<SalaryPreviewLine> build_journal_preview(const QList<QVariantMap>& lines, const PayrollAccounts& accts,
                                               const QString& commute_zei, const QString& note) {
    QList<SalaryPreviewLine> out;
    for (const QVariantMap& l : lines) {
        const std::optional<EmployeeEntries> e = employee_entries(l, accts, commute_zei, note);
        if (!e) continue;
        const double dt = e->debit_total(), ct = e->credit_total();
        // The mark per employee allows a difference below 2 because it compares unrounded sums;
        // the grand line below is judged on the rounded rows instead.
        const bool agrees = std::fabs(dt - ct) < 2.0;
        // The k-th debit is shown beside the k-th credit purely by position. Two debits and four
        // credits make four lines, the last two with an empty debit side.
        const qsizetype n = std::max(e->debits.size(), e->credits.size());
        for (qsizetype k = 0; k < n; ++k) {
            SalaryPreviewLine p;
            p.emp = e->name;
            p.kind = QStringLiteral("line");
            p.tekiyo = e->tekiyo;
            p.emp_balanced = agrees;
            if (k < e->debits.size()) {
                const Entry& d = e->debits[k];
                p.kari_kanjo = d.kanjo;
                p.kari_hojo = d.hojo;
                p.kari_zei = d.zei;
                p.kari_amount = yen(d.amount);
            }
            if (k < e->credits.size()) {
                const Entry& c = e->credits[k];
                p.kasi_kanjo = c.kanjo;
                p.kasi_hojo = c.hojo;
                p.kasi_amount = yen(c.amount);
            }
            out << p;
        }
    }
    if (!out.isEmpty()) {
        // The totals are those of the rows the file will hold, each rounded
        // on its own: only when they are equal does the entry balance.
        const SalaryBalance b =
            rows_balance(build_statement_rows(lines, QStringLiteral("1"), {}, accts, commute_zei, note));
        SalaryPreviewLine g;
        g.kind = QStringLiteral("grand");
        g.kari_amount = b.debit;
        g.kasi_amount = b.credit;
        g.tekiyo = QStringLiteral("賃金台帳 借貸合計（複合仕訳1件）");
        g.balanced = b.balanced();
        out << g;
    }
    return out;
}

// Adds up the amount fields of both sides; the tax fields take no part. No rows give zero on both
// sides and a row count of 0.
SalaryBalance rows_balance(const std::vector<YayoiRow>& rows) {
    SalaryBalance b;
    for (const YayoiRow& r : rows) {
        b.debit += r.kari_amount;
        b.credit += r.kasi_amount;
    }
    b.rows = int(rows.size());
    return b;
}

// Works out one stored ledger's totals from the accounts, kind and heading the export would use,
// without claiming or writing anything. An id that is not found returns a default SalaryBalance.
SalaryBalance salary_entry_balance(const QString& db_path, qint64 sid) {
    const auto [accts, commute_zei] = _load_accts(db_path);
    sql::Database con = open_client(db_path);
    const std::optional<SalaryStatement> s = read_statement(con, sid);
    if (!s) return {};
    return rows_balance(build_statement_rows(read_lines(con, sid), QString::number(sid), _yayoi_date(s->pay_date),
                                             accounts_for(accts, s->kind), commute_zei,
                                             ledger_heading(s->note, s->kind, s->pay_date)));
}

// ---- export

QString unbalanced_ledger_text(qint64 sid, const SalaryBalance& b) {
    const auto comma = [](qint64 v) {
        // text::yen can come back empty, and the message should then show "0" rather than a gap
        // before 円.
        const QString t = text::yen(double(v));
        return t.isEmpty() ? QStringLiteral("0") : t;
    };
    return QStringLiteral("明細id=%1: 借方合計 %2円 と貸方合計 %3円 が一致しないため書き出しませんでした（貸借不一致）")
        .arg(sid)
        .arg(comma(b.debit), comma(b.credit));
}

// Writes several ledgers into one file. A ledger goes in whole or not at all: its rows are built
// and tested first and joined to the output only after the last test that can hold it back.
// Skipped ledgers are counted, while those outside the date range are passed over without a count.
SalaryExportResult export_salary(const QString& db_path, const QString& output_path,
                                 const QList<qint64>& statement_ids, const SettingsMap& config, DateFilter* dates) {
    const auto [keiri, hasu] = statement_store::keiri_hasu(config, db_path);
    const auto [accts, commute_zei] = _load_accts(db_path);
    sql::Database con = open_client(db_path);

    // The ledgers and their lines are read under the export's claim.
    struct Ledger {
        SalaryStatement statement;
        QList<QVariantMap> lines;
    };
    QList<Ledger> ledgers;
    // Optional because it can only be built inside the callback below, on the connection that
    // holds the claim; the loop further down relies on it having been filled there.
    std::optional<MasterCheck> master;
    const std::unique_ptr<ExportUnit> unit =
        statement_store::claim_and_read(con, output_path, export_kind::PAYROLL, true, [&](sql::Database& c) {
            master.emplace(c);
            // A repeated id would book its ledger twice.
            QSet<qint64> seen;
            for (qint64 id : statement_ids) {
                if (seen.contains(id)) continue;
                seen.insert(id);
                const std::optional<SalaryStatement> s = read_statement(c, id);
                // Written already (by another window, say): not written twice.
                if (!s || s->output_flg) continue;
                ledgers << Ledger{*s, read_lines(c, id)};
            }
        });

    SalaryExportResult res;
    res.filepath = output_path;
    std::vector<YayoiRow> rows;
    QList<qint64> written;
    statement_store::LeftOutReport left_out;
    UnwritableNames names;
    for (const Ledger& ledger : ledgers) {
        const SalaryStatement& s = ledger.statement;
        const qint64 id = s.id;
        const QList<QVariantMap>& lines = ledger.lines;
        const QString date = _yayoi_date(s.pay_date);
        int dropped = 0;
        // The date filter that follows is asked last in its condition, after the tests for rows,
        // date and balance. A ledger that fails one of those therefore goes on to be counted as
        // skipped below, even if its date lies outside the range.
        const std::vector<YayoiRow> entry =
            ledger_rows(lines, QString::number(id), date, accounts_for(accts, s.kind), commute_zei,
                        ledger_heading(s.note, s.kind, s.pay_date), keiri, hasu, &dropped);
        // Outside the export's range: the ledger stays as it is, unwritten.
        if (dates && !entry.empty() && !date.isEmpty() && rows_balance(entry).balanced() && !dates->take(date))
            continue;
        // Added after the date filter, so amounts dropped from a ledger outside the range do not
        // appear in the warnings.
        left_out.add(statement_store::LeftOut::NotPositive, dropped);
        // A ledger without a pay date waits for one.
        if (date.isEmpty()) left_out.add(statement_store::LeftOut::NoDate, int(entry.size()));
        // No rows or no date ends it here, before the balance test, where an empty entry would
        // pass with 0 on both sides.
        if (entry.empty() || date.isEmpty()) {
            ++res.skipped;
            continue;
        }
        // Yayoi refuses an entry whose sides differ: it stays to be corrected.
        const SalaryBalance b = rows_balance(entry);
        if (!b.balanced()) {
            ++res.skipped;
            res.warnings << unbalanced_ledger_text(id, b);
            continue;
        }
        // An account the client's master lacks: the ledger stays unwritten, named.
        if (const QString lacking = master->missing(entry); !lacking.isEmpty()) {
            ++res.skipped;
            master->hold(QStringLiteral("明細id=%1").arg(id), lacking);
            continue;
        }
        // From here on the ledger is part of the file. The name and sub-account checks below
        // collect warnings and do not hold it back.
        rows.insert(rows.end(), entry.begin(), entry.end());
        for (const YayoiRow& r : entry) {
            names.check(r, QStringLiteral("明細id=%1").arg(id));
            master->check_sub_accounts(r, QStringLiteral("明細id=%1").arg(id));
        }
        // Counted from the lines and not from the rows, since one employee usually gives several
        // rows.
        for (const QVariantMap& l : lines)
            if (employee_booked(l)) ++res.employees;
        written << id;
    }
    res.total_rows = int(rows.size());
    res.warnings = names.warnings() + master->warnings() + res.warnings + left_out.warnings();
    // Receives just the ids whose rows were added, so skipped ledgers are not among those to mark
    // and remain available for a later export. The claim is still owned by this function and is
    // lent as a raw pointer.
    res.file_total = statement_store::write_and_mark(unit.get(), output_path, rows, "salary_statement", written);
    return res;
}

}  // namespace orvane
