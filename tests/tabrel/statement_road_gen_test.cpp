// The whole statement road over generated statements: a file of a random
// layout (CSV in code page 932 or UTF-8, or a workbook) and a random pattern
// with its rules are stored, imported, confirmed and written, and the journal
// file is read back with the journal parser. Every case checks what holds for
// every statement:
//   - each data row's amount is booked whole, or the row is counted with its
//     reason (the lines of a row move the statement's own account by exactly
//     the row's amount);
//   - every written voucher balances;
//   - at most one side of a line carries a tax category, never the side of
//     the statement's own bank or card account;
//   - the journal file read back holds exactly the lines written;
//   - a second import of the same file, or of the same rows in another file
//     form, finds the first; downloaded again with one more row, and with
//     the old rows' texts written in other widths and blanks, only the new
//     row is new;
//   - in a file of two accounts each row's lines carry its account's own
//     sub-account, and a row of an unlisted account is counted; a rule
//     registered from a line of one account and applied to the lines it
//     matches gives them their counterpart only, so each account's net
//     still equals its statement;
//   - every taxed line written carries the rate in force on its date (5 %
//     before 2014-04-01, 8 % until 2019-09-30, then 10 % or the reduced 8 %)
//     and the tax that rate gives.
// The statements fall in any month from 2013 to 2030, and interest received
// may have its rule (an exempt sale).
// Besides the layouts, a case may write its cells as banks do (▲1,000,
// (1,000), 1,000-, 1,000円, full-width forms, the backslash yen of code page
// 932, dates without a year, Excel day numbers) and hold two accounts.
// A failing case names its seed: ORVANE_GEN_SEED=<seed> runs that case
// alone; ORVANE_GEN_CASES=<n> runs n cases instead of the usual number.
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tabrel/yayoi_csv_importer.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/workspace/journal_read.h"
#include "orvane/workspace/unconv_rule_register.h"
#include "tests/support/statement_import.h"
#include "tests/support/test_env.h"
#include "tests/tabrel/package_writer_helper.h"

#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

#ifdef ORVANE_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <vector>

using orvane::sql::Database;

namespace {

// Invariants that hold once work now under way lands. While a gate is false
// the generator still makes the shapes it concerns, but does not hold them to
// that invariant.
//
// The own bank or card account's side is 対象外 in every column mode, also
// when the pattern names the card on the other side of a single signed column.
constexpr bool kOwnSideUntaxedInEveryMode = true;
// A side that no rule or pattern gave an account stores no tax category.
constexpr bool kNoTaxWithoutAccount = true;
// A rule with its own amount column books its part; the rest of the row is
// booked by the standard lines.
constexpr bool kOwnAmountRestBooked = true;
// The ratio parts of a compound entry are rounded before the remainder is
// taken, so its lines add up to the row's amount.
constexpr bool kCompoundPartsAddUp = true;
// An expansion that would give a line of 0 yen or less stays one unconverted
// line with its reason.
constexpr bool kCompoundOverrunUnconverted = true;
// A statement downloaded again with more rows finds the rows imported before
// (the per-line duplicate check).
constexpr bool kRepeatedRowsFound = true;
//
// Faults the generator found, each with its own small test below (skipped
// while its gate is false); until they are mended the generator makes no
// compound rules on workbooks of several sheets, and does not hold the rows a
// rule books twice to the booked-whole rule.
//
// The compound entries of two sheets at the same row are two vouchers, each
// with its own date (the writer takes them for one entry).
constexpr bool kCompoundEntriesApartBySheet = true;
// A row's lines never add up to more than the row: beside a rule with its
// own amount column, a rule without one books the row once more.
constexpr bool kRuleLinesNeverExceedTheRow = true;
// The cells banks write (▲1,000, (1,000), 1,000-, 1,000円, full-width forms,
// the backslash of code page 932, dates without a year, Excel day numbers)
// read as what they say.
constexpr bool kBankCellForms = true;
// One file of two accounts: each row books its own sub-account, a row of an
// account the pattern does not list is counted.
constexpr bool kTwoAccountFiles = true;

constexpr quint64 kFirstSeed = 20250601;
constexpr int kDefaultCases = 300;

QString U(const char* s) { return QString::fromUtf8(s); }

// ---- random choices ------------------------------------------------------------

class Rng {
public:
    explicit Rng(quint64 seed) : g_(seed) {}
    int below(int n) { return n <= 1 ? 0 : int(g_() % quint64(n)); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g_) < p; }
    template <class T>
    const T& pick(const std::vector<T>& v) { return v[size_t(below(int(v.size())))]; }
    QString pick(std::initializer_list<const char*> v) { return U(*(v.begin() + below(int(v.size())))); }
    qint64 amount() {
        switch (below(4)) {
        case 0: return 100 + below(9900);
        case 1: return 10 * (1 + below(20000));
        case 2: return 1000 * (1 + below(300));
        default: return 1 + below(999999);
        }
    }

private:
    std::mt19937_64 g_;
};

// ---- the statement -----------------------------------------------------------------

// One cell by what it means, and the text a CSV file writes for it.
struct Value {
    enum Kind { Empty, Text, Amount, Date } kind = Empty;
    QString text;
    qint64 amount = 0;
    QDate date;
    // How a workbook holds it: a text as the CSV writes it (a date without a
    // year), or Excel's day number of the date.
    bool text_only = false, day_number = false;

    static Value of_text(const QString& t) { return {Text, t, 0, {}}; }
};

enum class RowKind { Data, Undated, Unreadable, Zero, Closing, NoDescription, EmptyCompound, Blank, Fixed, UnknownAccount };

struct GenRow {
    std::vector<Value> cells;
    RowKind kind = RowKind::Fixed;  // Fixed: preamble, header and footer rows
    bool ditto = false;             // the date cell holds a mark: the date is carried, and counted
    QString own_hojo;               // a file of two accounts: the sub-account its value chooses
    qint64 movement = 0;            // Data: the own account's debits less its credits
    // Not held to the booked-whole rule while its gate is false.
    bool partial = false, rounding = false, overrun = false, overbooked = false;
    // The signed values of the amount columns, for the movement.
    qint64 in = 0, out = 0, single = 0;
};

struct GenSheet {
    QString name;
    std::vector<GenRow> rows;
};

enum class Shape { Split, CardRoles, Single, CardSingle, Configs, CardConfig, Aggregate };
enum class Format { CsvCp932, CsvUtf8, CsvUtf8Bom, TxtTab, Xlsx };

const char* shape_name(Shape s) {
    switch (s) {
    case Shape::Split: return "入金/出金の列";
    case Shape::CardRoles: return "カード（出金の列）";
    case Shape::Single: return "符号付き1列";
    case Shape::CardSingle: return "カード（1列・入金の貸方）";
    case Shape::Configs: return "仕訳設定2つ";
    case Shape::CardConfig: return "カード（仕訳設定1つ）";
    case Shape::Aggregate: return "集計";
    }
    return "";
}
const char* format_name(Format f) {
    switch (f) {
    case Format::CsvCp932: return "CSV cp932";
    case Format::CsvUtf8: return "CSV UTF-8";
    case Format::CsvUtf8Bom: return "CSV UTF-8 BOM";
    case Format::TxtTab: return "TXT tab";
    case Format::Xlsx: return "xlsx";
    }
    return "";
}

bool is_card(Shape s) { return s == Shape::CardRoles || s == Shape::CardSingle || s == Shape::CardConfig || s == Shape::Aggregate; }

// Columns of the statement; -1 when it has none.
struct Layout {
    int date = -1, t1 = -1, t2 = -1, nyukin = -1, syukin = -1, kingaku = -1, fee = -1, balance = -1, memo = -1,
        kamoku = -1, account = -1;
    int width = 0;
};

// How a column writes its amounts: all as they are, all with a minus, or with
// a minus for the reversals (a refund among uses, a cancelled transfer).
enum class Signs { Plain, Minus, Mixed };

struct Case {
    quint64 seed = 0;
    Shape shape = Shape::Split;
    Format format = Format::CsvCp932;
    Layout col;
    Signs in_signs = Signs::Plain, out_signs = Signs::Plain;
    tabrel::ImportPattern pattern;
    QList<tabrel::TekiyoRule> rules;
    std::vector<GenSheet> sheets;
    QString own, own_hojo;  // the statement's own account
    bool own_amount_rules = false;
    // The cells as banks write them, and two accounts in one file.
    bool bank_forms = false, two_accounts = false;
    QDate first_month;     // the first sheet's month
    bool interest = false;  // a rule books interest received as an exempt sale
    QString keiri, hasu;    // the accounting method and rounding the file is written with
    QString file;

    QString describe() const {
        QStringList parts;
        parts << QStringLiteral("seed %1").arg(seed) << U(shape_name(shape)) << U(format_name(format));
        parts << QStringLiteral("%1 sheet(s)").arg(sheets.size());
        parts << QStringLiteral("header %1, footer %2").arg(pattern.header_rows).arg(pattern.footer_rows);
        parts << QStringLiteral("abs %1").arg(pattern.abs_amount ? "on" : "off");
        parts << QStringLiteral("signs %1/%2").arg(int(in_signs)).arg(int(out_signs));
        parts << QStringLiteral("%1 rule(s)%2, %3 compound").arg(rules.size())
                     .arg(own_amount_rules ? " with own amount columns" : "")
                     .arg(pattern.compound_rules.size());
        parts << QStringLiteral("%1 configuration(s)").arg(pattern.line_configs.size());
        if (bank_forms) parts << QStringLiteral("bank cell forms");
        if (two_accounts) parts << QStringLiteral("two accounts");
        parts << first_month.toString(QStringLiteral("yyyy-MM"));
        if (interest) parts << QStringLiteral("interest rule");
        parts << keiri + u' ' + hasu;
        return parts.join(QStringLiteral(", ")) +
               QStringLiteral("\n  replay: ORVANE_GEN_SEED=%1 test_tabrel --gtest_filter=StatementRoadGen.*").arg(seed);
    }
};

// Descriptions by what they describe. Compound and own-amount keywords appear
// only in rows of their direction; the plain words of rows whose amount
// cannot be read match no compound rule and no rule with an amount column.
const std::vector<const char*> kOutPayees = {"ﾃﾞﾝｷﾘﾖｳｷﾝ", "NTTﾄﾞｺﾓ", "ｺﾝﾋﾞﾆ", "ﾔﾏﾄ運輸", "文具店", "ENEOS",
                                             "ｱﾏｿﾞﾝ", "水道局", "書店", "ｶﾞｽ料金"};
const std::vector<const char*> kInPayees = {"ﾌﾘｺﾐ ｶ)ﾐﾄﾞﾘ", "ﾌﾘｺﾐ ﾔﾏﾀﾞ ﾀﾛｳ", "利息", "ｶ)ｻｸﾗ", "売上入金", "ﾌﾘｺﾐ ｶ)ﾋｶﾘ"};
const std::vector<const char*> kPlain = {"ATM", "ﾄﾘｱﾂｶｲ", "ｻﾞｯｼｭｳ", "ﾒﾓ"};
const char* const kOutCompound = "家賃";
const char* const kOutCompound2 = "給与";
const char* const kInCompound = "会費";
const char* const kEmptyCompound = "ﾎﾘｭｳ";
const char* const kFeeKeyword = "ｿｳｷﾝ";

QString decorate(Rng& rng, QString t) {
    switch (rng.below(9)) {
    case 0: return t + QStringLiteral(" 4月分");
    case 7: return t + QStringLiteral("\nﾃｽﾄ");  // a line break inside a quoted cell
    case 1: return t + QStringLiteral(",ﾃｽﾄ");
    case 2: return QStringLiteral("\"") + t + QStringLiteral("\"");
    case 3: return QStringLiteral("  ") + t + QStringLiteral(" ");
    case 4: return t + QStringLiteral("　No.%1").arg(rng.below(1000));
    case 5: return t + QStringLiteral(" \"ﾃｽﾄ\" 店");
    default: return t;
    }
}

// ---- the pattern and its rules ------------------------------------------------------

tabrel::TekiyoRule rule(const char* keyword, const QString& kari, const QString& kasi, const char* direction,
                        const QString& zei) {
    tabrel::TekiyoRule r;
    r.name = U(keyword);
    if (*keyword) r.keywords = {U(keyword)};
    r.kari_kanjo_name = kari;
    r.kasi_kanjo_name = kasi;
    r.direction = U(direction);
    r.zei_kubun = zei;
    return r;
}

tabrel::CompoundLine cline(const char* mode, const char* expr, const QString& kari, const char* kari_zei,
                           const QString& kasi, const char* kasi_zei = "対象外") {
    tabrel::CompoundLine l;
    l.amount_mode = U(mode);
    l.amount_expr = U(expr);
    l.kari_kanjo = kari;
    l.kari_zei = U(kari_zei);
    l.kasi_kanjo = kasi;
    l.kasi_zei = U(kasi_zei);
    return l;
}

// A compound entry whose lines move the own account by the row's amount:
// `own_credit` for a withdrawal (the account on each line's credit side, or on
// a counterpart-sum line), else for a deposit.
tabrel::CompoundRule compound_rule(Rng& rng, const char* keyword, const QString& own, bool own_credit, bool overrun) {
    tabrel::CompoundRule r;
    r.name = U(keyword);
    r.keywords = {U(keyword)};
    const QString a = own_credit ? U("地代家賃") : U("売上高");
    const QString b = own_credit ? U("事業主貸") : U("雑収入");
    const char* ratio = overrun ? "1.2" : (rng.chance(0.5) ? "0.5" : (rng.chance(0.5) ? "0.3" : "0.75"));
    const char* zei = own_credit ? "課税仕入" : "課税売上";
    auto pair = [&](const char* mode, const char* expr, const QString& other, const char* other_zei) {
        return own_credit ? cline(mode, expr, other, other_zei, own) : cline(mode, expr, own, "対象外", other, other_zei);
    };
    switch (rng.below(3)) {
    case 0: r.lines = {pair("fixed", "", a, zei)}; break;
    case 1: r.lines = {pair("ratio", ratio, a, zei), pair("remainder", "", b, "対象外")}; break;
    default:
        // The parts on one side, the own account's total on the other.
        if (own_credit)
            r.lines = {cline("ratio", ratio, a, zei, {}), cline("remainder", "", b, "対象外", {}),
                       cline("counterpart_sum", "", {}, "対象外", own)};
        else
            r.lines = {cline("ratio", ratio, {}, "対象外", a, zei), cline("remainder", "", {}, "対象外", b, "対象外"),
                       cline("counterpart_sum", "", own, "対象外", {})};
    }
    return r;
}

bool has_ratio(const tabrel::CompoundRule& r) {
    for (const auto& l : r.lines)
        if (l.amount_mode == u"ratio") return true;
    return false;
}
double ratio_of(const tabrel::CompoundRule& r) {
    for (const auto& l : r.lines)
        if (l.amount_mode == u"ratio") return l.amount_expr.toDouble();
    return 1;
}

tabrel::LineConfig line_config(const Layout& col, int amount_col, const QString& kari, const QString& kari_zei,
                               const QString& kasi, const QString& kasi_zei, bool amount_abs) {
    tabrel::LineConfig c = tabrel::LineConfig::object();
    c["date_cols"] = {col.date};
    c["amount_col"] = amount_col;
    c["amount_abs"] = amount_abs;
    c["tekiyo_cols"] = col.t2 >= 0 ? orvane::json::ordered{col.t1, col.t2} : orvane::json::ordered{col.t1};
    c["kari_kanjo"] = kari.toStdString();
    c["kari_zei"] = kari_zei.toStdString();
    c["kasi_kanjo"] = kasi.toStdString();
    c["kasi_zei"] = kasi_zei.toStdString();
    return c;
}

// ---- building one case -----------------------------------------------------------------

class Builder {
public:
    Builder(quint64 seed, bool can_xlsx) : rng_(seed), forms_(seed ^ 0xB4A7C3E1ull), era_(seed ^ 0x5DEECE66Dull) {
        c_.seed = seed;
        c_.shape = Shape(rng_.below(7));
        std::vector<Format> formats = {Format::CsvCp932, Format::CsvCp932, Format::CsvUtf8, Format::CsvUtf8Bom,
                                       Format::TxtTab};
        if (can_xlsx) formats.insert(formats.end(), {Format::Xlsx, Format::Xlsx, Format::Xlsx});
        c_.format = rng_.pick(formats);
        // These two draw from a stream of their own: a case without them
        // is the case it always was.
        c_.bank_forms = kBankCellForms && forms_.chance(0.35);
        // A card's one line configuration that names both its accounts does
        // not tell which is the card's: no file of two cards there.
        c_.two_accounts = kTwoAccountFiles && c_.shape != Shape::Aggregate && c_.shape != Shape::CardConfig &&
                          forms_.chance(0.25);
        // The month and the interest rule draw from a stream of their own too.
        c_.first_month = QDate(2013 + era_.below(18), 1 + era_.below(12), 1);
        c_.interest = era_.chance(0.5);
        c_.keiri = era_.chance(0.5) ? U("zeikomi") : U("zeinuki");
        c_.hasu = era_.pick({"floor", "round", "ceil"});
    }

    Case build() {
        layout();
        pattern();
        const int sheets = c_.format == Format::Xlsx ? 1 + rng_.below(c_.shape == Shape::Aggregate ? 3 : 2) : 1;
        if (sheets > 1 && !kCompoundEntriesApartBySheet) c_.pattern.compound_rules.clear();
        for (int s = 0; s < sheets; ++s) c_.sheets.push_back(sheet(s));
        for (GenSheet& s : c_.sheets) movements(s);
        return std::move(c_);
    }

private:
    bool aggregate() const { return c_.shape == Shape::Aggregate; }
    bool two_columns() const { return c_.shape == Shape::Split || c_.shape == Shape::Configs; }
    bool single() const { return c_.shape == Shape::Single || c_.shape == Shape::CardSingle; }

    void layout() {
        Layout& l = c_.col;
        std::vector<int*> cols = {&l.date, &l.t1};
        if (aggregate()) {
            cols.push_back(&l.kingaku);
            if (rng_.chance(0.4)) cols.push_back(&l.kamoku);
        } else if (two_columns()) {
            cols.insert(cols.end(), {&l.nyukin, &l.syukin});
        } else if (single()) {
            cols.push_back(&l.kingaku);
        } else {
            cols.push_back(&l.syukin);  // a card's 利用金額
        }
        if (rng_.chance(0.35)) cols.push_back(&l.t2);
        if (rng_.chance(0.3)) cols.push_back(&l.memo);
        if (c_.two_accounts) cols.push_back(&l.account);  // 口座番号
        if (c_.shape == Shape::Split || c_.shape == Shape::Single) {
            if (rng_.chance(0.5)) cols.push_back(&l.balance);
            if (rng_.chance(0.5)) cols.push_back(&l.fee);
        }
        // The date column leads in most statements; the rest in any order.
        std::vector<int> order(cols.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
        std::shuffle(order.begin() + (rng_.chance(0.7) ? 1 : 0), order.end(), std::mt19937(rng_.below(1 << 30)));
        for (size_t i = 0; i < cols.size(); ++i) *cols[size_t(order[i])] = int(i);
        l.width = int(cols.size());
    }

    void pattern() {
        tabrel::ImportPattern& p = c_.pattern;
        Layout& l = c_.col;
        p.name = QStringLiteral("生成 %1").arg(c_.seed);
        p.pat_type = is_card(c_.shape) ? U("credit") : U("bank");
        c_.own = is_card(c_.shape) ? U("未払金") : U("普通預金");
        c_.own_hojo = rng_.chance(0.5) ? (is_card(c_.shape) ? U("法人カード") : U("みずほ銀行")) : QString();
        p.header_rows = 1;
        p.footer_rows = aggregate() ? 0 : (rng_.chance(0.25) ? 1 + rng_.below(2) : 0);
        p.abs_amount = rng_.chance(0.5);
        p.dup_check_mode = U("date_amt_tekiyo");
        // Columns of both signs are where reversals live: half the columns.
        auto signs = [&] { return rng_.chance(0.5) ? Signs::Mixed : (rng_.chance(0.5) ? Signs::Minus : Signs::Plain); };
        c_.in_signs = signs();
        c_.out_signs = signs();
        const QString own = c_.own;

        if (aggregate()) {
            p.shiwake_type = U("aggregate_compound");
            p.header_rows = 1;
            p.col_map = {{l.t1, "tekiyo"}};
            if (l.t2 >= 0) p.col_map.insert(l.t2, "tekiyo2");
            if (l.kamoku >= 0) p.col_map.insert(l.kamoku, "kari_kanjo");
            p.amount_col = l.kingaku;
            p.credit_kanjo = own;
            p.credit_hojo = c_.own_hojo;
            p.default_kari_kanjo = rng_.chance(0.75) ? U("消耗品費") : QString();
            c_.out_signs = rng_.chance(0.5) ? Signs::Mixed : Signs::Plain;
        } else if (c_.shape == Shape::Configs || c_.shape == Shape::CardConfig) {
            const bool absolute = rng_.chance(0.5);
            const QString cp_in = rng_.chance(0.7) ? U("売上高") : QString();
            const QString cp_out = rng_.chance(0.7) ? U("仮払金") : QString();
            if (c_.shape == Shape::Configs)
                p.line_configs.append(line_config(l, l.nyukin, own, U("対象外"), cp_in,
                                                  cp_in.isEmpty() ? U("対象外") : U("課税売上"), absolute));
            p.line_configs.append(line_config(l, l.syukin, cp_out, cp_out.isEmpty() ? U("対象外") : U("課税仕入"),
                                              own, U("対象外"), absolute));
            // The own account's sub-account stands on its side.
            for (auto& cfg : p.line_configs) {
                if (QString::fromStdString(cfg["kari_kanjo"].get<std::string>()) == own)
                    cfg["kari_hojo"] = c_.own_hojo.toStdString();
                else
                    cfg["kasi_hojo"] = c_.own_hojo.toStdString();
            }
            if (c_.shape == Shape::CardConfig) c_.in_signs = Signs::Plain;
        } else {
            p.col_map = {{l.date, "date"}, {l.t1, "tekiyo"}};
            if (l.t2 >= 0) p.col_map.insert(l.t2, "tekiyo2");
            if (l.memo >= 0) p.col_map.insert(l.memo, "biko");
            if (l.balance >= 0) p.col_map.insert(l.balance, "zandaka");
            if (l.nyukin >= 0) p.col_map.insert(l.nyukin, "nyukin");
            if (l.syukin >= 0) p.col_map.insert(l.syukin, "syukin");
            if (l.kingaku >= 0) p.col_map.insert(l.kingaku, "kingaku");
            if (single()) p.amount_col_mode = U("single");
            if (c_.shape == Shape::CardSingle) {
                // A card read as one column of uses: the card on the deposit's credit.
                p.nyukin_kasi_kanjo = own;
                p.nyukin_kasi_hojo = c_.own_hojo;
                p.nyukin_kari_kanjo = rng_.chance(0.6) ? U("仮払金") : QString();
                // Or on both of its fields: its refunds' debit too.
                if (rng_.chance(0.5)) {
                    p.syukin_kari_kanjo = own;
                    p.syukin_kari_hojo = c_.own_hojo;
                }
                c_.in_signs = c_.out_signs = Signs::Plain;
            } else if (c_.shape == Shape::CardRoles) {
                p.syukin_kasi_kanjo = own;
                p.syukin_kasi_hojo = c_.own_hojo;
                p.syukin_kari_kanjo = rng_.chance(0.7) ? U("消耗品費") : QString();
                p.syukin_zei = rng_.chance(0.5) ? U("課税仕入") : U("対象外");
            } else {
                p.nyukin_kari_kanjo = own;
                p.nyukin_kari_hojo = c_.own_hojo;
                p.syukin_kasi_kanjo = own;
                p.syukin_kasi_hojo = c_.own_hojo;
                p.nyukin_kasi_kanjo = rng_.chance(0.7) ? U("仮受金") : QString();
                p.nyukin_zei = rng_.chance(0.5) ? U("課税売上") : U("対象外");
                p.syukin_kari_kanjo = rng_.chance(0.7) ? U("仮払金") : QString();
                p.syukin_zei = rng_.chance(0.5) ? U("課税仕入") : U("対象外");
            }
            if (rng_.chance(0.2)) p.shiwake_type = U("compound");
        }

        // Compound rules (not in aggregate entries).
        if (!aggregate() && c_.shape != Shape::CardSingle && rng_.chance(0.5)) {
            const bool overrun = rng_.chance(0.1);
            p.compound_rules.append(compound_rule(rng_, is_card(c_.shape) ? "ETC" : kOutCompound, own, true, overrun));
            if (rng_.chance(0.4)) p.compound_rules.append(compound_rule(rng_, kOutCompound2, own, true, false));
            if (!is_card(c_.shape) && rng_.chance(0.5))
                p.compound_rules.append(compound_rule(rng_, kInCompound, own, false, false));
            if (rng_.chance(0.2)) {
                tabrel::CompoundRule empty;
                empty.name = U(kEmptyCompound);
                empty.keywords = {U(kEmptyCompound)};
                p.compound_rules.append(empty);
            }
        }

        // Description rules.
        const bool card = is_card(c_.shape);
        c_.own_amount_rules = (c_.shape == Shape::Split || c_.shape == Shape::Single) && rng_.chance(0.4);
        const int n = rng_.below(6);
        for (int i = 0; i < n; ++i) {
            if (aggregate() || c_.shape == Shape::CardSingle) {
                c_.rules.append(rule(rng_.pick(kOutPayees), rng_.pick({"消耗品費", "通信費", "旅費交通費"}), {},
                                     "both", U(rng_.chance(0.7) ? "課税仕入" : "対象外")));
                continue;
            }
            const bool deposit = !card && rng_.chance(0.4);
            // With rules of their own amount columns every rule books its own line: each names both sides.
            const bool name_own = c_.own_amount_rules || rng_.chance(0.3);
            if (deposit)
                c_.rules.append(rule(rng_.pick(kInPayees), name_own ? own : QString(),
                                     rng_.pick({"売上高", "売掛金", "受取利息"}), rng_.chance(0.5) ? "both" : "nyukin",
                                     U(rng_.chance(0.5) ? "課税売上" : "対象外")));
            else
                c_.rules.append(rule(rng_.pick(kOutPayees), rng_.pick({"水道光熱費", "通信費", "消耗品費"}),
                                     name_own ? own : QString(), rng_.chance(0.5) ? "both" : "syukin",
                                     rng_.pick({"課税仕入", "対象外", "非課仕入", "課税仕入8"})));
        }
        // Interest received, ahead of the other rules: an exempt sale.
        if (c_.interest && !card && !aggregate() && !c_.own_amount_rules)
            c_.rules.prepend(rule("利息", era_.chance(0.3) ? own : QString(), U("受取利息"), "nyukin", U("非課売上")));
        // A rule without keywords for what no other rule takes (not beside rules of their own
        // amount columns, where it would book every row once more).
        if (!aggregate() && c_.shape != Shape::CardSingle && !c_.own_amount_rules && rng_.chance(0.15))
            c_.rules.append(rule("", U("雑費"), QString(), "syukin", U("課税仕入")));
        if (c_.own_amount_rules) {
            if (l.fee >= 0) {
                tabrel::TekiyoRule fee = rule(kFeeKeyword, U("支払手数料"), own, "both", U("課税仕入"));
                fee.amount_col = l.fee;
                c_.rules.append(fee);
            }
            const int on = c_.shape == Shape::Split ? (rng_.chance(0.5) ? l.nyukin : l.syukin) : l.kingaku;
            const bool deposit = on == l.nyukin || (on == l.kingaku && rng_.chance(0.5));
            tabrel::TekiyoRule r = deposit ? rule(rng_.pick(kInPayees), own, U("売掛金"), "both", U("対象外"))
                                           : rule(rng_.pick(kOutPayees), U("外注費"), own, "both", U("課税仕入"));
            r.amount_col = on;
            c_.rules.append(r);
            own_column_rule_ = {on, r.keywords.value(0)};
        }
        for (auto& r : c_.rules) {
            r.kari_hojo_name = r.kari_kanjo_name == own ? c_.own_hojo : QString();
            r.kasi_hojo_name = r.kasi_kanjo_name == own ? c_.own_hojo : QString();
        }
        if (rng_.chance(0.5))
            for (auto& r : c_.rules) r.pat_sheet_id = -1;  // the pattern's own: set once it is stored
        two_accounts_pattern();
    }

    // ---- one file of two accounts

    // The accounts of the file: the value of its account column (as listed in
    // the pattern) and the own sub-account it chooses.
    static constexpr std::pair<const char*, const char*> kAccounts[] = {{"1234567", "本店"}, {"７６５４３２１", "駅前支店"}};

    void two_accounts_pattern() {
        if (!c_.two_accounts) return;
        c_.pattern.own_hojo_col = c_.col.account;
        for (const auto& [value, hojo] : kAccounts) c_.pattern.own_hojo_map.append({U(value), U(hojo)});
    }

    // The account cell of a row: one of the listed accounts, written as the
    // bank writes it (in either width, with blanks), or, for a transaction
    // row, sometimes one the pattern does not list.
    void account_of(GenRow& r, bool may_be_unknown) {
        if (!c_.two_accounts) return;
        if (may_be_unknown && forms_.chance(0.08)) {
            r.kind = RowKind::UnknownAccount;
            r.cells[size_t(c_.col.account)] = Value::of_text(QStringLiteral("9999999"));
            return;
        }
        const auto& [value, hojo] = kAccounts[forms_.below(2)];
        QString text = orvane::text::match_form(U(value));  // the plain digits
        if (forms_.chance(0.3)) {
            QString wide;
            for (QChar ch : text) wide += QChar(0xFF10 + ch.digitValue());
            text = wide;
        }
        if (forms_.chance(0.2)) text = QStringLiteral(" ") + text + QStringLiteral(" ");
        r.cells[size_t(c_.col.account)] = Value::of_text(text);
        r.own_hojo = U(hojo);
    }

    Value amount_value(qint64 v) {
        Value x;
        x.kind = Value::Amount;
        x.amount = v;
        const QString digits = QString::number(std::llabs(v));
        QString grouped;
        for (int i = 0; i < digits.size(); ++i) {
            if (i > 0 && (digits.size() - i) % 3 == 0) grouped += u',';
            grouped += digits[i];
        }
        if (c_.bank_forms && forms_.chance(0.5)) {
            x.text = bank_amount_text(v, grouped);
            return x;
        }
        const QString sign = v < 0 ? QStringLiteral("-") : QString();
        switch (rng_.below(7)) {
        case 0: x.text = sign + digits; break;
        case 1: x.text = sign + QStringLiteral("￥") + grouped; break;
        case 2: x.text = QStringLiteral(" ") + sign + grouped + QStringLiteral(" "); break;
        case 3: {
            QString wide;
            for (QChar ch : digits) wide += QChar(0xFF10 + ch.digitValue());
            x.text = sign + wide;
            break;
        }
        case 4:
            if (v > 0) {
                x.text = QStringLiteral("+") + grouped;
                break;
            }
            [[fallthrough]];
        default: x.text = sign + grouped;
        }
        return x;
    }

    // ---- the cells banks write

    // An amount as one bank or another writes it: the negative ones with a
    // triangle, in brackets, with a trailing or full-width minus; units and
    // yen signs, full-width digits and commas; the backslash of code page 932.
    QString bank_amount_text(qint64 v, const QString& grouped) {
        QString wide;
        for (QChar ch : grouped) wide += ch == u',' ? QChar(u'，') : QChar(0xFF10 + ch.digitValue());
        const bool cp932 = c_.format == Format::CsvCp932;
        if (v < 0) {
            switch (forms_.below(cp932 ? 7 : 6)) {
            case 0: return U("▲") + grouped;
            case 1: return U("△") + grouped;
            case 2: return QStringLiteral("(") + grouped + QStringLiteral(")");
            case 3: return U("（") + grouped + U("）");
            case 4: return grouped + QStringLiteral("-");
            case 5: return U("－") + wide;
            default: return U("▲\\") + grouped;
            }
        }
        switch (forms_.below(cp932 ? 5 : 4)) {
        case 0: return grouped + U("円");
        // Code page 932 has no "¥" of its own: such a file writes the backslash.
        case 1: return (cp932 ? QStringLiteral("\\") : U("¥")) + grouped;
        case 2: return wide;
        case 3: return wide + U("円");
        default: return QStringLiteral("\\") + grouped;
        }
    }

    // A date as some banks write it: without its year, or as Excel's day
    // number (a workbook cell without a date format, or its digits in a CSV).
    bool bank_date(Value& x, const QDate& d) {
        if (!c_.bank_forms || !forms_.chance(0.4)) return false;
        if (forms_.chance(0.6)) {
            x.text = forms_.chance(0.7) ? QStringLiteral("%1月%2日").arg(d.month()).arg(d.day())
                                        : QStringLiteral("%1/%2").arg(d.month()).arg(d.day());
            x.text_only = true;
        } else {
            x.text = QString::number(QDate(1899, 12, 30).daysTo(d));
            x.day_number = true;
        }
        return true;
    }

    Value date_value(const QDate& d) {
        Value x;
        x.kind = Value::Date;
        x.date = d;
        if (bank_date(x, d)) return x;
        switch (rng_.below(7)) {
        case 0: x.text = d.toString(QStringLiteral("yyyy/M/d")); break;
        case 1: x.text = d.toString(QStringLiteral("yyyy-MM-dd")); break;
        case 2: x.text = d.toString(QStringLiteral("yyyy年M月d日")); break;
        // In the era of the date: 令和 from 2019-05-01, 平成 before.
        case 3:
            x.text = d >= QDate(2019, 5, 1) ? QStringLiteral("令和%1年%2月%3日").arg(d.year() - 2018).arg(d.month()).arg(d.day())
                                            : QStringLiteral("平成%1年%2月%3日").arg(d.year() - 1988).arg(d.month()).arg(d.day());
            break;
        case 4:
            x.text = QStringLiteral("%1%2.%3.%4")
                         .arg(d >= QDate(2019, 5, 1) ? "R" : "H")
                         .arg(d.year() - (d >= QDate(2019, 5, 1) ? 2018 : 1988))
                         .arg(d.month())
                         .arg(d.day());
            break;
        case 5: x.text = d.toString(QStringLiteral("yyyyMMdd")); break;
        default: x.text = d.toString(QStringLiteral("yyyy/MM/dd"));
        }
        return x;
    }

    GenRow fixed_row(std::initializer_list<std::pair<int, QString>> cells) {
        GenRow r;
        r.cells.resize(size_t(c_.col.width));
        for (const auto& [c, t] : cells)
            if (c >= 0) r.cells[size_t(c)] = Value::of_text(t);
        return r;
    }

    GenSheet sheet(int index) {
        GenSheet s;
        const QDate month = c_.first_month.addMonths(index);
        s.name = aggregate() ? QStringLiteral("%1年%2月").arg(month.year()).arg(month.month())
                             : (index == 0 ? QStringLiteral("入出金明細") : QStringLiteral("明細%1").arg(index + 1));
        const Layout& l = c_.col;
        // Preamble rows, then the header row: all of them header rows of the pattern.
        if (index == 0 && rng_.chance(0.4)) {
            c_.pattern.header_rows += 2;
            s.rows.push_back(fixed_row({{0, U("入出金明細")}}));
            s.rows.push_back(fixed_row({{0, U("照会日時")}, {1, QStringLiteral("2025/06/%1 10:00").arg(1 + rng_.below(9))}}));
        } else if (index > 0 && c_.pattern.header_rows == 3) {
            s.rows.push_back(fixed_row({{0, U("入出金明細")}}));
            s.rows.push_back(fixed_row({{0, U("照会日時")}, {1, U("2025/06/10 09:30")}}));
        }
        s.rows.push_back(fixed_row({{l.date, U("日付")}, {l.t1, U("摘要")}, {l.t2, U("内容")}, {l.nyukin, U("入金")},
                                    {l.syukin, U(is_card(c_.shape) ? "利用金額" : "出金")}, {l.kingaku, U("金額")},
                                    {l.fee, U("手数料")}, {l.balance, U("残高")}, {l.memo, U("メモ")},
                                    {l.kamoku, U("科目")}}));

        const int n = 3 + rng_.below(26);
        QDate day = month;
        bool dated = false;
        for (int i = 0; i < n; ++i) {
            GenRow r;
            r.cells.resize(size_t(l.width));
            const int what = rng_.below(100);
            // The first rows may come before any date.
            if (!aggregate() && !dated && i == 0 && what < 12) {
                r.kind = RowKind::Undated;
                put_amount(r, rng_.amount(), /*out=*/true, kPlain);
                // Two reasons at once (no date, no amount): counted once, by the first.
                if (c_.bank_forms && forms_.chance(0.3)) r.cells[size_t(amount_column(true))] = Value::of_text(U("abc"));
                account_of(r, false);
                s.rows.push_back(std::move(r));
                continue;
            }
            if (what < 5) {
                r.kind = RowKind::Blank;
                s.rows.push_back(std::move(r));
                continue;
            }
            if (what < 10 && (dated || aggregate())) {
                account_of(r, false);
                closing_row(r);  // its word may stand in the account's cell
                s.rows.push_back(std::move(r));
                continue;
            }
            if (rng_.chance(0.6)) day = day.addDays(rng_.below(3));
            if (day.month() != month.month()) day = month.addMonths(1).addDays(-1);
            // The date cell: a date, a ditto mark or an empty cell after a dated row.
            const int date_kind = dated ? rng_.below(10) : 0;
            if (l.date >= 0) {
                if (date_kind == 1) {
                    r.cells[size_t(l.date)] = Value::of_text(rng_.pick({"〃", "同上"}));
                    r.ditto = !aggregate();  // an aggregate entry takes its sheet's date
                } else if (date_kind != 2) {
                    r.cells[size_t(l.date)] = date_value(day);
                }
            }
            dated = true;
            if (what < 15) {
                r.kind = RowKind::Unreadable;
                const QString bad = rng_.pick({"-(300)", "▲-500", "1.2.3", "1,000円-", "--5", "abc"});
                const int col = amount_column(rng_.chance(0.7));
                r.cells[size_t(col)] = Value::of_text(bad);
                r.cells[size_t(l.t1)] = Value::of_text(U(rng_.pick(kPlain)));
                r.ditto = false;  // counted as unreadable, not as carried
                account_of(r, false);
                s.rows.push_back(std::move(r));
                continue;
            }
            if (what < 19) {
                r.kind = RowKind::Zero;
                put_amount(r, 0, true, kPlain);
                r.ditto = false;
                account_of(r, false);
                s.rows.push_back(std::move(r));
                continue;
            }
            if (aggregate() && what < 23) {
                r.kind = RowKind::NoDescription;
                put_amount(r, rng_.amount(), true, kPlain);
                r.cells[size_t(l.t1)] = Value::of_text(rng_.chance(0.5) ? QString() : U("　"));
                if (l.t2 >= 0) r.cells[size_t(l.t2)] = Value();
                s.rows.push_back(std::move(r));
                continue;
            }
            r.kind = RowKind::Data;
            data_row(r);
            account_of(r, true);
            s.rows.push_back(std::move(r));
        }
        // Footer rows, given no line.
        for (int f = 0; f < c_.pattern.footer_rows; ++f) s.rows.push_back(fixed_row({{l.t1, U("以上")}}));
        return s;
    }

    int amount_column(bool out) const {
        const Layout& l = c_.col;
        if (l.kingaku >= 0) return l.kingaku;
        if (l.nyukin >= 0 && !out) return l.nyukin;
        return l.syukin >= 0 ? l.syukin : l.nyukin;
    }

    void put_amount(GenRow& r, qint64 v, bool out, const std::vector<const char*>& words) {
        r.cells[size_t(amount_column(out))] = amount_value(v);
        r.cells[size_t(c_.col.t1)] = Value::of_text(decorate(rng_, U(rng_.pick(words))));
    }

    void closing_row(GenRow& r) {
        const Layout& l = c_.col;
        r.kind = RowKind::Closing;
        const qint64 v = rng_.amount();
        r.cells[size_t(amount_column(true))] = amount_value(v);
        if (aggregate()) {
            r.cells[size_t(l.t1)] =
                Value::of_text(rng_.pick({"合計", "小　計", "当月ご利用合計額", "前月繰越", "ご利用 合 計", "総計"}));
            return;
        }
        const QString word = rng_.pick({"合計", "合　計", "小計", "総合計", "前月繰越", "次月繰越", " 計 "});
        // In the date cell, or in the row's first cell before an empty date cell.
        if (l.date != 0 && amount_column(true) != 0 && rng_.chance(0.3)) r.cells[0] = Value::of_text(word);
        else r.cells[size_t(l.date)] = Value::of_text(word);
    }

    // A transaction row: its amounts, its description by what it is.
    void data_row(GenRow& r) {
        const Layout& l = c_.col;
        const qint64 a = rng_.amount();
        const bool card = is_card(c_.shape);
        bool out = card ? true : !rng_.chance(0.35);
        if (c_.shape == Shape::CardSingle) out = true;
        // A reversal in a column of both signs: a refund among uses, a cancelled deposit.
        const Signs style = out ? c_.out_signs : c_.in_signs;
        const bool reversal = style == Signs::Mixed && rng_.chance(0.25);
        QString words;
        const std::vector<const char*>& vocab = out ? kOutPayees : kInPayees;
        words = U(rng_.pick(vocab));
        if (!aggregate()) {
            // Reversals meet compound rules and rules of their own column more often than other rows.
            const int pick = rng_.below(10) - (reversal ? 3 : 0);
            const int column = out ? (l.syukin >= 0 ? l.syukin : l.kingaku) : (l.nyukin >= 0 ? l.nyukin : l.kingaku);
            if (reversal && own_column_rule_.first == column && rng_.chance(0.5))
                words = own_column_rule_.second + QStringLiteral(" ") + rng_.pick({"ﾃｽﾄ", "4月分"});
            else if (pick < 2 && !c_.pattern.compound_rules.isEmpty())
                words = U(out ? (is_card(c_.shape) ? "ETC" : (rng_.chance(0.5) ? kOutCompound : kOutCompound2))
                              : kInCompound) + QStringLiteral(" ") + words;
            else if (pick == 2 && out && c_.col.fee >= 0)
                words = U(kFeeKeyword) + QStringLiteral(" ") + rng_.pick({"ｶ)ﾀﾅｶｼｮｳｼﾞ", "ｽｽﾞｷ ﾊﾅｺ"});
            else if (pick == 3)
                words = U(kEmptyCompound) + QStringLiteral(" ") + words;
        }
        // A card read from one signed column writes a refund as a minus among its uses.
        const bool refund = c_.shape == Shape::CardSingle && rng_.chance(0.2);
        if (reversal) words += out ? QStringLiteral(" 返金") : QStringLiteral(" 取消");
        if (refund) words += QStringLiteral(" 返品");
        r.cells[size_t(l.t1)] = Value::of_text(decorate(rng_, words));
        if (l.t2 >= 0 && rng_.chance(0.5)) r.cells[size_t(l.t2)] = Value::of_text(rng_.pick({"振込", "ｶｰﾄﾞ", "口座振替", "ﾈｯﾄ"}));
        if (l.memo >= 0 && rng_.chance(0.3)) r.cells[size_t(l.memo)] = Value::of_text(U("メモ"));
        if (l.balance >= 0) r.cells[size_t(l.balance)] = amount_value(100000 + rng_.below(900000));
        if (l.kamoku >= 0 && rng_.chance(0.5)) r.cells[size_t(l.kamoku)] = Value::of_text(rng_.pick({"会議費", "消耗品費"}));

        if (aggregate()) {
            r.single = reversal ? -a : a;
            r.cells[size_t(l.kingaku)] = amount_value(r.single);
            return;
        }
        if (single()) {
            r.single = out ? -a : a;
            if (c_.shape == Shape::CardSingle) r.single = refund ? -a : a;
            r.cells[size_t(l.kingaku)] = amount_value(r.single);
        } else {
            // As the column writes it: a minus for every amount, or for the reversals only.
            const bool minus = style == Signs::Minus || reversal;
            const qint64 written = minus ? -a : a;
            if (out) {
                r.out = written;
                r.cells[size_t(l.syukin)] = amount_value(written);
            } else {
                r.in = written;
                r.cells[size_t(l.nyukin)] = amount_value(written);
            }
        }
        if (l.fee >= 0 && out && !reversal && words.startsWith(U(kFeeKeyword))) {
            const qint64 fees[] = {440, 660, 880};
            r.cells[size_t(l.fee)] = amount_value(std::min<qint64>(a, fees[rng_.below(3)]));
        }
    }

    // What each data row moves the own account by, once the sheet's signs are
    // known (only data rows hold amounts that count for them: the others hold
    // none, 0, an unreadable text, or stand where the engine reads no sign).
    void movements(GenSheet& s) {
        bool in_pos = false, in_neg = false, out_pos = false, out_neg = false;
        for (const GenRow& r : s.rows) {
            in_pos = in_pos || r.in > 0;
            in_neg = in_neg || r.in < 0;
            out_pos = out_pos || r.out > 0;
            out_neg = out_neg || r.out < 0;
        }
        const bool in_mixed = in_pos && in_neg, out_mixed = out_pos && out_neg;
        for (GenRow& r : s.rows) {
            if (r.kind != RowKind::Data) continue;
            qint64 m = 0;
            if (aggregate()) m = -r.single;
            else if (c_.shape == Shape::CardSingle) m = -r.single;
            else if (single()) m = r.single;
            else {
                if (r.in) m += (in_mixed && r.in < 0) ? -std::llabs(r.in) : std::llabs(r.in);
                if (r.out) m += (out_mixed && r.out < 0) ? std::llabs(r.out) : -std::llabs(r.out);
            }
            r.movement = m;
            classify(r);
        }
    }

    // The joined description as the engine reads it: the second description
    // column is a part of it only in a line configuration.
    QString tekiyo(const GenRow& r) const {
        QStringList parts;
        const bool configs = !c_.pattern.line_configs.isEmpty();
        for (int c : {c_.col.t1, configs ? c_.col.t2 : -1}) {
            if (c < 0) continue;
            const Value& v = r.cells[size_t(c)];
            const QString t = v.text.trimmed();
            if (v.kind != Value::Empty && !t.isEmpty()) parts << t;
        }
        return parts.join(u' ');
    }

    // Rows taken by a compound rule or by a rule with its own amount column.
    void classify(GenRow& r) {
        const QString t = tekiyo(r);
        for (const tabrel::CompoundRule& cr : c_.pattern.compound_rules) {
            bool hit = false;
            for (const QString& k : cr.keywords) hit = hit || (!k.isEmpty() && t.contains(k));
            if (!hit) continue;
            if (cr.lines.isEmpty()) {
                r.kind = RowKind::EmptyCompound;
                return;
            }
            const double ratio = ratio_of(cr);
            const double part = std::llabs(r.movement) * ratio;
            r.rounding = has_ratio(cr) && part != std::floor(part);
            r.overrun = ratio > 1;
            return;
        }
        if (!c_.own_amount_rules) return;
        // Every row takes the rule-by-rule path: each passing rule of its own
        // amount column books its cell, and the first passing rule without one
        // books the row's one signed column where the pattern has it.
        const Layout& l = c_.col;
        const bool deposit = single() ? r.single > 0 : r.in != 0;
        auto cell_amount = [&r](int col) {
            const Value& v = r.cells[size_t(col)];
            return v.kind == Value::Amount ? v.amount : 0;
        };
        int booking = 0;
        bool plain_hit = false, fee = false;
        for (const tabrel::TekiyoRule& rule : c_.rules) {
            bool hit = rule.keywords.isEmpty();
            for (const QString& k : rule.keywords) hit = hit || (!k.trimmed().isEmpty() && t.contains(k));
            if (!rule.enabled || !hit) continue;
            QString dir = rule.direction;
            if (dir == u"both" && rule.kari_kanjo_name == c_.pattern.nyukin_kari_kanjo) dir = QStringLiteral("nyukin");
            else if (dir == u"both" && rule.kasi_kanjo_name == c_.pattern.syukin_kasi_kanjo) dir = QStringLiteral("syukin");
            if ((dir == u"nyukin" && !deposit) || (dir == u"syukin" && deposit)) continue;
            if (rule.amount_col >= 0) {
                if ((rule.amount_col == l.nyukin && r.in == 0) || (rule.amount_col == l.syukin && r.out == 0)) continue;
                if (cell_amount(rule.amount_col) == 0) continue;
                ++booking;
                fee = fee || rule.amount_col == l.fee;
            } else if (!plain_hit && l.kingaku >= 0 && cell_amount(l.kingaku) != 0) {
                plain_hit = true;
                ++booking;
            }
        }
        r.overbooked = booking > 1;
        r.partial = booking == 1 && fee && std::llabs(cell_amount(l.fee)) != std::llabs(r.movement);
    }

    Rng rng_;
    Rng forms_;  // the cells banks write and two accounts in one file
    Rng era_;    // the statement's months and its interest rule
    Case c_;
    std::pair<int, QString> own_column_rule_{-1, {}};  // a rule of its own amount column on a one-direction column
};

// ---- writing the statement ---------------------------------------------------------

QString csv_field(Rng& rng, const QString& t, QChar delim) {
    const bool must = t.contains(delim) || t.contains(u'"') || t.contains(u'\n') || t.contains(u'\r');
    if (!must && !rng.chance(0.25)) return t;
    QString q = t;
    q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QStringLiteral("\"") + q + QStringLiteral("\"");
}

// The text of an amount in a file of format f, as another download of the
// same rows writes it: the yen sign is the backslash in code page 932 (which
// has no "¥" of its own) and "¥" anywhere else.
QString cell_text(const Value& v, Format f) {
    if (v.kind != Value::Amount) return v.text;
    if (f == Format::CsvCp932) return QString(v.text).replace(QStringLiteral("¥"), QStringLiteral("\\"));
    return QString(v.text).replace(u'\\', QStringLiteral("¥"));
}

QByteArray csv_bytes(Rng& rng, const GenSheet& s, Format f) {
    const QChar delim = f == Format::TxtTab ? QChar(u'\t') : QChar(u',');
    const QString eol = rng.chance(0.5) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    // Some banks leave off the empty fields a line ends in (in a file split at
    // commas; a tab-split file keeps its fields).
    const bool short_lines = delim == u',' && rng.chance(0.3);
    QString text;
    for (const GenRow& r : s.rows) {
        QStringList fields;
        for (const Value& v : r.cells) fields << csv_field(rng, v.kind == Value::Empty ? QString() : cell_text(v, f), delim);
        if (short_lines)
            while (!fields.isEmpty() && fields.back().isEmpty()) fields.removeLast();
        text += fields.join(delim) + eol;
    }
    switch (f) {
    case Format::CsvCp932: return orvane::cp932::encode(text);
    case Format::CsvUtf8Bom: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    default: return text.toUtf8();
    }
}

#ifdef ORVANE_HAVE_XLSXWRITER
bool write_xlsx(Rng& rng, const std::vector<GenSheet>& sheets, const QString& path) {
    lxw_workbook* wb = workbook_new(QFile::encodeName(path).constData());
    if (!wb) return false;
    lxw_format* date_format = workbook_add_format(wb);
    format_set_num_format(date_format, "yyyy/mm/dd");
    for (const GenSheet& s : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, s.name.toUtf8().constData());
        for (size_t r = 0; r < s.rows.size(); ++r)
            for (size_t c = 0; c < s.rows[r].cells.size(); ++c) {
                const Value& v = s.rows[r].cells[c];
                const auto row = lxw_row_t(r);
                const auto col = lxw_col_t(c);
                switch (v.kind) {
                case Value::Empty: break;
                case Value::Amount:
                    if (rng.chance(0.8)) worksheet_write_number(ws, row, col, double(v.amount), nullptr);
                    else worksheet_write_string(ws, row, col, cell_text(v, Format::Xlsx).toUtf8().constData(), nullptr);
                    break;
                case Value::Date:
                    if (v.day_number) {
                        worksheet_write_number(ws, row, col, double(QDate(1899, 12, 30).daysTo(v.date)), nullptr);
                    } else if (v.text_only) {
                        worksheet_write_string(ws, row, col, v.text.toUtf8().constData(), nullptr);
                    } else if (rng.chance(0.7)) {
                        lxw_datetime dt{v.date.year(), v.date.month(), v.date.day(), 0, 0, 0};
                        worksheet_write_datetime(ws, row, col, &dt, date_format);
                    } else {
                        worksheet_write_string(ws, row, col, v.text.toUtf8().constData(), nullptr);
                    }
                    break;
                case Value::Text:
                    if (!v.text.isEmpty()) worksheet_write_string(ws, row, col, v.text.toUtf8().constData(), nullptr);
                    break;
                }
            }
    }
    return workbook_close(wb) == LXW_NO_ERROR;
}
#endif

QString suffix_of(Format f) {
    switch (f) {
    case Format::TxtTab: return QStringLiteral(".txt");
    case Format::Xlsx: return QStringLiteral(".xlsx");
    default: return QStringLiteral(".csv");
    }
}

// ---- what the road gives ----------------------------------------------------------------

// A tax category's kind, by its stored or written name.
QString tax_kind(const QString& name) {
    if (name.isEmpty() || name == u"対象外") return {};
    QString kind;
    if (name.contains(u"非課")) kind = QStringLiteral("非課");
    else if (name.contains(u"輸出")) kind = QStringLiteral("輸出");
    else if (name.contains(u"不課税")) kind = QStringLiteral("不課税");
    else if (name.contains(u"仕入")) kind = QStringLiteral("仕入");
    else if (name.contains(u"売上")) kind = QStringLiteral("売上");
    else kind = name;
    if (name.contains(u'8')) kind += QStringLiteral("8");
    return kind;
}

QString combined(const QString& a, const QString& b, const QString& c) {
    QStringList parts;
    for (const QString* p : {&a, &b, &c})
        if (!p->trimmed().isEmpty()) parts << p->trimmed();
    const QList<uint> cps = parts.join(u' ').toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), std::min<qsizetype>(cps.size(), 48));
}

struct Stored {
    qint64 id, hist, row, rule;
    int line_no;
    QString date, kari, kari_hojo, kari_zei, kasi, kasi_hojo, kasi_zei, tekiyo, status, sheet;
    double kingaku;
};

QList<Stored> stored_lines(const QString& db) {
    QList<Stored> out;
    auto con = Database::open(db, orvane::sql::OpenMode::ReadOnly);
    auto st = con.prepare(QStringLiteral(
        "SELECT id, rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, shi_date, kari_kanjo_name,"
        " kari_hojo_name, kari_zei_kubun, kasi_kanjo_name, kasi_hojo_name, kasi_zei_kubun, kingaku, tekiyo, tekiyo2,"
        " tekiyo3, status, source_sheet FROM conv_shiwake ORDER BY id"));
    while (st.step())
        out.append({st.integer("id"), st.integer("rawdata_hist_id"), st.integer("raw_row_index"),
                    st.integer("compound_rule_id"), int(st.integer("compound_line_no")), st.text("shi_date"),
                    st.text("kari_kanjo_name"), st.text("kari_hojo_name"), st.text("kari_zei_kubun"),
                    st.text("kasi_kanjo_name"), st.text("kasi_hojo_name"), st.text("kasi_zei_kubun"),
                    combined(st.text("tekiyo"), st.text("tekiyo2"), st.text("tekiyo3")), st.text("status"),
                    st.text("source_sheet"), st.real("kingaku")});
    return out;
}

// Every value the client keeps of its imports (type and value), but the
// time of day of the store.
QString stored_values(const QString& db) {
    QStringList out;
    auto con = Database::open(db, orvane::sql::OpenMode::ReadOnly);
    for (const char* table : {"rawdata_file_hist", "rawdata_data_digest", "conv_shiwake"}) {
        if (!con.has_table(QString::fromLatin1(table))) continue;
        auto st = con.prepare(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QString::fromLatin1(table)));
        while (st.step()) {
            QStringList cells{QString::fromLatin1(table)};
            for (int i = 0; i < st.column_count(); ++i) {
                const QString name = st.column_name(i);
                if (name == u"created_at" || name == u"updated_at") continue;
                const QVariant v = st.value(i);
                cells << name + u'=' + QString::fromLatin1(v.metaType().name()) + u':' +
                             (v.typeId() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray().toHex()) : v.toString());
            }
            out << cells.join(u'|');
        }
    }
    return out.join(u'\n');
}

// One side of a written line: "D|C date account/sub amount tax-kind description".
// A date as yyyy/MM/dd, from that form, yyyy-MM-dd or yyyyMMdd.
QString slashed(const QString& d) {
    if (d.size() == 8) return d.left(4) + u'/' + d.mid(4, 2) + u'/' + d.right(2);
    return QString(d).replace(u'-', u'/');
}

// Before 2019-10-01 every taxed line is written at the one rate in force:
// the stored reduced rate is no kind of its own there.
QString posting(bool debit, const QString& date, const QString& account, const QString& hojo, qint64 amount,
                const QString& zei, const QString& tekiyo) {
    QString kind = tax_kind(zei);
    if (slashed(date) < u"2019/10/01" && kind.endsWith(u'8')) kind.chop(1);
    return QStringLiteral("%1 %2 %3/%4 %5 [%6] %7")
        .arg(debit ? "D" : "C", date, account, hojo)
        .arg(amount)
        .arg(kind, tekiyo);
}

// Whether a written line's tax name and tax carry the rate in force on its
// date and the tax that rate gives by the client's rounding (none when tax is
// included); the fault, else empty.
QString rate_fault(const QString& file_date, const QString& zei, const QString& amount_text, const QString& tax_text,
                   const QString& keiri, const QString& hasu) {
    const QString date = slashed(file_date);
    const QString kind = tax_kind(zei);
    if (kind.isEmpty() || kind.startsWith(u"非課") || kind == u"不課税" || kind == u"輸出") return {};
    const bool reduced = zei.contains(u'軽');
    const int want = date < u"2014/04/01" ? 5 : date < u"2019/10/01" ? 8 : reduced ? 8 : 10;
    const int rate = zei.contains(u"10%") ? 10 : zei.contains(u"8%") ? 8 : zei.contains(u"5%") ? 5 : 0;
    if (rate != want || (reduced && date < u"2019/10/01"))
        return QStringLiteral("%1 %2 is not at the rate in force (%3 %)").arg(date, zei).arg(want);
    const qint64 amount = amount_text.toLongLong(), tax = tax_text.toLongLong();
    const qint64 num = amount * want, den = 100 + want;
    const qint64 given = keiri == u"zeikomi" ? 0
                         : hasu == u"ceil"   ? (num + den - 1) / den
                         : hasu == u"round"  ? (num + den / 2) / den
                                             : num / den;
    if (tax != given)
        return QStringLiteral("%1 %2 %3 carries the tax %4; the rate gives %5").arg(date, zei, amount_text, tax_text).arg(given);
    return {};
}

// What a run went through, so that a generator that stopped making some
// shape, or stopped writing anything, is seen.
struct Stats {
    QSet<int> shapes, formats;
    int journal_rows = 0, reversals = 0, left_out = 0;
    int gated = 0;  // rows not held to the booked-whole rule while a gate is false
    int bank_form_cases = 0, two_account_cases = 0;
    // Taxed sides written with their tax, interest written as an exempt
    // sale, and lines dated in the 5 % and the 8 % years.
    int taxed_lines = 0, interest = 0, five = 0, eight = 0;
    // Rules registered from a line of a file of two accounts and the lines
    // they converted; re-downloads whose old texts changed width and blanks.
    int line_rules = 0, rule_lines = 0, restyled = 0;
};

// A description as another download writes it: letters and digits in the
// other width, half-width kana in full width, its blanks ideographic or doubled.
QString restyled(const QString& t, Rng& rng) {
    const int how = rng.below(3);
    QString out;
    for (const QChar c : how == 2 ? t.normalized(QString::NormalizationForm_KC) : t) {
        const char16_t u = c.unicode();
        if (u == u' ') out += how == 0 ? QStringLiteral("\u3000") : QStringLiteral("  ");
        else if (how != 2 && u > 0x20 && u < 0x7F && c.isLetterOrNumber()) out += QChar(char16_t(u + 0xFEE0));
        else if (how != 2 && u >= 0xFF01 && u <= 0xFF5E) out += QChar(char16_t(u - 0xFEE0));
        else out += c;
    }
    return out;
}

// 📋ルール登録 from one unconverted line of a file of two accounts, with はい:
// a rule of a word of its description, its own side as the line holds it and
// a counterpart, applied to every listed line it matches. Gives the number
// of lines it converted (-1: no line to register from).
int rule_from_a_line(const QString& db, const QString& own, Rng& rng) {
    const tabrel::JournalRead read = tabrel::read_journal(db, tabrel::JournalRead::Single);
    QList<tabrel::UnconvRecord> from;
    for (const tabrel::UnconvRecord& r : read.single)
        if (r.statement_side != 0 && !r.tekiyo.trimmed().isEmpty() && r.unconv_reason.isEmpty()) from << r;
    if (from.isEmpty()) return -1;
    const tabrel::UnconvRecord& row = from[rng.below(int(from.size()))];
    tabrel::TekiyoRule rule;
    rule.keywords = {row.tekiyo.trimmed().section(u' ', 0, 0).section(u'\u3000', 0, 0)};
    rule.name = rule.keywords.front();
    rule.direction = rng.chance(0.3) ? U("both") : tabrel::line_direction(row);
    const bool own_debit = row.statement_side == 1;
    rule.kari_kanjo_name = own_debit ? own : U("雑費");
    rule.kari_hojo_name = own_debit ? row.kari_hojo_name : QString();
    rule.kasi_kanjo_name = own_debit ? U("雑収入") : own;
    rule.kasi_hojo_name = own_debit ? QString() : row.kasi_hojo_name;
    rule.zei_kubun = U("対象外");
    const QList<qint64> ids = tabrel::lines_a_rule_converts(rule, read.single);
    Database con = Database::open(db);
    orvane::sql::Transaction tx(con, true);
    tabrel::TekiyoRuleRepository::ensure_table(con);
    tabrel::TekiyoRuleRepository::save_in(con, rule);
    tabrel::write_rule_into_lines(con, ids, rule, read.single);
    tx.commit();
    return int(ids.size());
}

class StatementRoadGen : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        // Memory-backed where the system has it: each case commits a few
        // transactions, and waiting for the disk would be most of its time.
        if (QFileInfo(QStringLiteral("/dev/shm")).isDir())
            work_ = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/orvane-gen-XXXXXX"));
        if (!work_ || !work_->isValid()) work_ = std::make_unique<QTemporaryDir>(path(QStringLiteral("gen-XXXXXX")));
        template_db_ = work_->filePath(QStringLiteral("template.db"));
        orvane::init_db(template_db_).execute(
            "INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, is_valid) VALUES('事業主貸', '資産', 1)");
        tabrel::setup_conv_tables(template_db_);
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    // Runs one case; returns the failures it found (empty: all held).
    QStringList run_case(quint64 seed, Stats& stats);

    orvane::test::FixedClock clock_;
    std::unique_ptr<QTemporaryDir> work_;
    QString template_db_;
};

struct Failures {
    QStringList list;
    void add(const QString& what) {
        if (list.size() < 12) list << what;
    }
};

// With `as_converted`, the run stores its lines too, as it converts them.
std::optional<tabrel::ImportResult> import(const QString& file, const tabrel::PatternMap& pm, const QString& db,
                                           const tabrel::StatementDigests& digests, QString* error,
                                           bool as_converted = false) {
    tabrel::ImportWorker worker(file, pm, db, pm.pattern.id);
    worker.set_digests(digests);
    if (as_converted) worker.store_as_converted();
    std::optional<tabrel::ImportResult> result;
    QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const tabrel::ImportResult& r) { result = r; });
    QObject::connect(&worker, &tabrel::ImportWorker::stored, [&](const tabrel::ImportResult& r, qint64) { result = r; });
    QObject::connect(&worker, &tabrel::ImportWorker::error, [&](const QString& e) { *error = e; });
    worker.run();
    return result;
}

// The statement and its lines, for a case run alone.
QString dump(const Case& c, const QList<tabrel::ShiwakeLine>& lines) {
    static const char* const kinds[] = {"data", "undated", "unreadable", "zero", "closing", "no description",
                                        "empty compound", "blank", "", "unknown account"};
    QStringList out{QStringLiteral("statement:")};
    for (const GenSheet& s : c.sheets) {
        out << QStringLiteral("  [%1]").arg(s.name);
        for (size_t i = 0; i < s.rows.size(); ++i) {
            const GenRow& r = s.rows[i];
            QStringList cells;
            for (const Value& v : r.cells) cells << (v.kind == Value::Empty ? QString() : v.text);
            out << QStringLiteral("  %1 %2%3 %4: %5")
                       .arg(i, 3)
                       .arg(QString::fromUtf8(kinds[int(r.kind)]), r.ditto ? QStringLiteral(" ditto") : QString())
                       .arg(r.kind == RowKind::Data ? QString::number(r.movement) : QString())
                       .arg(cells.join(QStringLiteral(" | ")));
        }
    }
    out << QStringLiteral("lines:");
    for (const tabrel::ShiwakeLine& l : lines)
        out << QStringLiteral("  %1#%2 %3 %4 %5 / %6 %7 %8 %9 (%10)")
                   .arg(l.source_sheet)
                   .arg(l.raw_row_index)
                   .arg(l.shi_date.toString(QStringLiteral("yyyy/MM/dd")), l.kari_kanjo_name, l.kari_zei_kubun,
                        l.kasi_kanjo_name, l.kasi_zei_kubun)
                   .arg(l.kingaku)
                   .arg(l.status, l.tekiyo);
    out << QStringLiteral("rules:");
    for (const tabrel::TekiyoRule& r : c.rules)
        out << QStringLiteral("  %1 %2 %3/%4 %5 amount col %6").arg(r.keywords.join(u','), r.direction, r.kari_kanjo_name,
                                                                    r.kasi_kanjo_name, r.zei_kubun).arg(r.amount_col);
    for (const tabrel::CompoundRule& r : c.pattern.compound_rules) {
        QStringList parts;
        for (const tabrel::CompoundLine& l : r.lines)
            parts << QStringLiteral("%1 %2 %3/%4").arg(l.amount_mode, l.amount_expr, l.kari_kanjo, l.kasi_kanjo);
        out << QStringLiteral("  compound %1: %2").arg(r.keywords.join(u','), parts.join(QStringLiteral("; ")));
    }
    return out.join(u'\n');
}

QStringList StatementRoadGen::run_case(quint64 seed, Stats& stats) {
    Failures fail;
#ifdef ORVANE_HAVE_XLSXWRITER
    const bool can_xlsx = true;
#else
    const bool can_xlsx = false;
#endif
    Case c = Builder(seed, can_xlsx).build();
    Rng rng(seed ^ 0x9e3779b97f4a7c15ull);
    const QString dir = work_->filePath(QStringLiteral("case%1").arg(seed));
    QDir().mkpath(dir);
    const QString db = dir + QStringLiteral("/client.db");
    QFile::copy(template_db_, db);

    // The pattern and its rules, stored and read back as the import dialog reads them.
    tabrel::PatternRepository patterns(db);
    const qint64 pat_id = patterns.save(c.pattern);
    tabrel::TekiyoRuleRepository rules(db);
    for (int i = 0; i < c.rules.size(); ++i) {
        tabrel::TekiyoRule r = c.rules[i];
        r.pat_sheet_id = r.pat_sheet_id < 0 ? pat_id : 0;
        r.sort_order = i;
        rules.save(r);
    }
    tabrel::PatternMap pm;
    for (const tabrel::ImportPattern& p : patterns.load_all())
        if (p.id == pat_id) pm = tabrel::to_pattern_map(p);

    // The statement file.
    const QString stem = c.shape == Shape::Aggregate
                             ? QStringLiteral("%1年%2月利用分").arg(c.first_month.year()).arg(c.first_month.month())
                             : QStringLiteral("明細");
    // Today is a little after the statement: a date without its year lies near it.
    clock_.date = c.first_month.addMonths(int(c.sheets.size()) + 1);
    clock_.time = QDateTime(clock_.date, QTime(10, 0, 0));
    c.file = dir + u'/' + stem + suffix_of(c.format);
    auto write_statement = [&](const QString& file, Format f, const std::vector<GenSheet>& sheets) {
        if (f == Format::Xlsx) {
#ifdef ORVANE_HAVE_XLSXWRITER
            return write_xlsx(rng, sheets, file);
#endif
        }
        QFile out(file);
        return out.open(QIODevice::WriteOnly) && out.write(csv_bytes(rng, sheets.front(), f)) >= 0;
    };
    if (!write_statement(c.file, c.format, c.sheets)) return {QStringLiteral("the statement could not be written")};
    // A sheet of a CSV file is named after the file.
    if (c.format != Format::Xlsx) c.sheets.front().name = stem;

    // The repeat check finds nothing before the first import.
    const tabrel::StatementDigests digests = tabrel::statement_digests(c.file, pm.pattern.header_rows);
    if (tabrel::find_earlier_import(db, digests.file, digests.data, pat_id, digests.values))
        fail.add(QStringLiteral("a first import finds an earlier one"));

    // The client before its first import, for the same rows many times over below.
    const QString pristine_db = dir + QStringLiteral("/pristine.db");
    QFile::copy(db, pristine_db);
    QString error;
    const std::optional<tabrel::ImportResult> result = import(c.file, pm, db, digests, &error);
    if (!result) return {QStringLiteral("the import failed: ") + error.section(u'\n', 0, 0)};
    const QList<tabrel::ShiwakeLine> lines = result->shiwake_lines.to_list();

    // ---- every row booked whole or counted with its reason
    QHash<QString, const GenRow*> rows;
    tabrel::LeftOut want;
    for (const GenSheet& s : c.sheets) {
        for (size_t i = 0; i < s.rows.size(); ++i) {
            const GenRow& r = s.rows[i];
            rows.insert(s.name + u'#' + QString::number(i), &r);
            switch (r.kind) {
            case RowKind::Data:
            case RowKind::EmptyCompound:
                // A carried date is counted on a row that gave lines.
                if (r.ditto && r.kind == RowKind::Data) ++want.carried_date;
                if (r.kind == RowKind::EmptyCompound) ++want.empty_compound;
                break;
            case RowKind::Undated: ++want.undated; break;
            case RowKind::Unreadable: ++want.unread_amount; break;
            case RowKind::Closing: ++want.closing; break;
            case RowKind::NoDescription: ++want.no_description; break;
            case RowKind::UnknownAccount: ++want.unknown_account; break;
            case RowKind::Zero:
                if (c.shape == Shape::Aggregate) ++want.nonpositive;
                else ++want.no_amount;
                break;
            default: break;
            }
        }
    }
    auto counts = [](const tabrel::LeftOut& l) {
        return QStringLiteral("unread %1, carried %2, nonpositive %3, closing %4, undated %5, no description %6, "
                              "empty compound %7, unknown account %8")
            .arg(l.unread_amount).arg(l.carried_date).arg(l.nonpositive).arg(l.closing).arg(l.undated)
            .arg(l.no_description).arg(l.empty_compound).arg(l.unknown_account) +
               QStringLiteral(", no amount %1, elsewhere %2, fields %3, stray %4, in header %5")
                   .arg(l.no_amount).arg(l.amount_elsewhere).arg(l.extra_fields).arg(l.stray_total).arg(l.skipped_in_header);
    };
    if (!(result->left_out == want))
        fail.add(QStringLiteral("rows left out: %1; the statement holds %2").arg(counts(result->left_out), counts(want)));
    if (const auto added = orvane::test::rows_add_up(*result, c.file, pm.selected_sheets); !added)
        fail.add(QString::fromStdString(added.message()));

    const QString& own = c.own;
    QHash<QString, qint64> moved;
    QHash<QString, int> debit_lines;  // aggregate entries: the debit lines of each row
    QHash<QString, double> aggregate_total, aggregate_header;
    for (const tabrel::ShiwakeLine& l : lines) {
        const QString key = l.source_sheet + u'#' + QString::number(l.raw_row_index);
        if (l.compound_rule_id < 0) {
            if (l.compound_line_no == 0) {
                aggregate_header[l.source_sheet] += l.kingaku;
                if (l.kasi_kanjo_name != own) fail.add(QStringLiteral("an aggregate entry credits %1").arg(l.kasi_kanjo_name));
                continue;
            }
            aggregate_total[l.source_sheet] += l.kingaku;
            moved[key] -= qint64(l.kingaku);
            ++debit_lines[key];
        } else {
            if (l.kari_kanjo_name == own) moved[key] += qint64(l.kingaku);
            if (l.kasi_kanjo_name == own) moved[key] -= qint64(l.kingaku);
            // A compound entry may hold its parts on lines of their own.
            if (l.compound_rule_id == 0 && l.kari_kanjo_name != own && l.kasi_kanjo_name != own)
                fail.add(QStringLiteral("row %1: a line of %2 without the own account (%3 / %4)")
                             .arg(key).arg(l.kingaku).arg(l.kari_kanjo_name, l.kasi_kanjo_name));
        }
        const GenRow* r = rows.value(key);
        if (!r || (r->kind != RowKind::Data && !(r->kind == RowKind::Zero && l.kingaku == 0)))
            fail.add(QStringLiteral("row %1 gives a line of %2 though it is no transaction").arg(key).arg(l.kingaku));
        // One file of two accounts: the own account's side carries the row's own sub-account.
        if (c.two_accounts && r && kTwoAccountFiles)
            for (const auto& [kanjo, hojo] : {std::pair{l.kari_kanjo_name, l.kari_hojo_name}, std::pair{l.kasi_kanjo_name, l.kasi_hojo_name}})
                if (kanjo == own && hojo != r->own_hojo)
                    fail.add(QStringLiteral("row %1: %2 carries the sub-account %3; the row's account is %4").arg(key, own, hojo, r->own_hojo));
    }
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        const GenRow& r = **it;
        if (r.kind != RowKind::Data) continue;
        if ((r.partial && !kOwnAmountRestBooked) || (r.overbooked && !kRuleLinesNeverExceedTheRow) ||
            (r.rounding && !kCompoundPartsAddUp) || (r.overrun && !kCompoundOverrunUnconverted)) {
            ++stats.gated;
            continue;
        }
        if (moved.value(it.key()) != r.movement)
            fail.add(QStringLiteral("row %1 moves the own account by %2 in its lines; the statement says %3")
                         .arg(it.key()).arg(moved.value(it.key())).arg(r.movement));
        if (c.shape == Shape::Aggregate && debit_lines.value(it.key()) != 1)
            fail.add(QStringLiteral("row %1 gives %2 lines of the aggregate entry").arg(it.key()).arg(debit_lines.value(it.key())));
    }
    for (auto it = aggregate_total.cbegin(); it != aggregate_total.cend(); ++it)
        if (aggregate_header.value(it.key()) != it.value())
            fail.add(QStringLiteral("sheet %1: the aggregate credit %2 is not the sum %3 of its lines")
                         .arg(it.key()).arg(aggregate_header.value(it.key())).arg(it.value()));

    // ---- taxes on the stored lines
    const bool own_untaxed_checked = kOwnSideUntaxedInEveryMode || c.shape != Shape::CardSingle;
    for (const tabrel::ShiwakeLine& l : lines) {
        const bool kari_taxed = !tax_kind(l.kari_zei_kubun).isEmpty(), kasi_taxed = !tax_kind(l.kasi_zei_kubun).isEmpty();
        const QString at = QStringLiteral("row %1#%2 (%3 %4 / %5 %6)")
                               .arg(l.source_sheet).arg(l.raw_row_index)
                               .arg(l.kari_kanjo_name, l.kari_zei_kubun, l.kasi_kanjo_name, l.kasi_zei_kubun);
        if (kari_taxed && kasi_taxed) fail.add(QStringLiteral("a line taxed on both sides: ") + at);
        if (own_untaxed_checked && ((kari_taxed && l.kari_kanjo_name == own) || (kasi_taxed && l.kasi_kanjo_name == own)))
            fail.add(QStringLiteral("the own account's side is taxed: ") + at);
        if (kNoTaxWithoutAccount && ((kari_taxed && l.kari_kanjo_name.isEmpty()) || (kasi_taxed && l.kasi_kanjo_name.isEmpty())))
            fail.add(QStringLiteral("a side without an account is taxed: ") + at);
    }

    // ---- confirmed and written
    tabrel::ImportResult confirmed = *result;
    tabrel::ImportSaver(db).save(confirmed, pat_id);
    // A rule registered from a line of one account of a file of two.
    if (c.two_accounts) {
        const int converted = rule_from_a_line(db, own, rng);
        if (converted >= 0) {
            ++stats.line_rules;
            stats.rule_lines += converted;
        }
    }
    const QList<Stored> before = stored_lines(db);
    // Each account's net equals its statement: the rows' movements by their
    // own sub-account against what the stored lines move it by.
    if (c.two_accounts) {
        QHash<QString, qint64> want_net, got_net;
        bool held = true;
        for (const GenRow* r : rows) {
            if (r->kind != RowKind::Data) continue;
            held = held && !((r->partial && !kOwnAmountRestBooked) || (r->overbooked && !kRuleLinesNeverExceedTheRow) ||
                             (r->rounding && !kCompoundPartsAddUp) || (r->overrun && !kCompoundOverrunUnconverted));
            want_net[r->own_hojo] += r->movement;
        }
        for (const Stored& st : before) {
            if (st.kari == own) got_net[st.kari_hojo] += qint64(st.kingaku);
            if (st.kasi == own) got_net[st.kasi_hojo] -= qint64(st.kingaku);
        }
        for (QHash<QString, qint64>* m : {&want_net, &got_net})
            for (auto it = m->begin(); it != m->end();) it = it.value() == 0 ? m->erase(it) : std::next(it);
        if (held && want_net != got_net) {
            QStringList w, g;
            for (auto it = want_net.cbegin(); it != want_net.cend(); ++it) w << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
            for (auto it = got_net.cbegin(); it != got_net.cend(); ++it) g << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
            w.sort();
            g.sort();
            fail.add(QStringLiteral("the accounts' nets are %1; their statements say %2").arg(g.join(u", "), w.join(u", ")));
        }
    }
    if (before.size() != lines.size()) fail.add(QStringLiteral("%1 lines stored of %2").arg(before.size()).arg(lines.size()));
    const QString out = dir + QStringLiteral("/yayoi.csv");
    const int file_rows = tabrel::test::write_with_package_writer(db, out, {}, c.keiri, c.hasu);
    stats.shapes.insert(int(c.shape));
    stats.formats.insert(int(c.format));
    stats.bank_form_cases += c.bank_forms;
    stats.two_account_cases += c.two_accounts;
    stats.journal_rows += file_rows;
    for (const GenRow* r : rows) stats.reversals += r->kind == RowKind::Data && r->movement != 0 &&
                                                    ((r->in < 0 && r->movement < 0) || (r->out < 0 && r->movement > 0));
    stats.left_out += want.unread_amount + want.closing + want.undated + want.no_description + want.nonpositive +
                      want.empty_compound + want.unknown_account;
    QSet<qint64> left;
    for (const Stored& s : stored_lines(db)) left.insert(s.id);
    QList<Stored> written;
    for (const Stored& s : before)
        if (!left.contains(s.id)) written << s;

    // Every converted line of a complete entry is written.
    QHash<QString, bool> entry_open;  // entries holding an unconverted line
    auto entry_of = [](const Stored& s) {
        if (s.rule == 0) return QStringLiteral("L%1").arg(s.id);
        if (s.rule < 0) return QStringLiteral("A%1/%2").arg(s.hist).arg(s.rule);
        // A compound entry is one row of one sheet.
        return QStringLiteral("C%1/%2#%3").arg(s.hist).arg(s.sheet).arg(s.row);
    };
    QHash<QString, bool> entry_negative;  // compound entries with a part below 0
    for (const Stored& s : before) {
        if (s.status != u"ok") entry_open[entry_of(s)] = true;
        if (s.rule > 0 && s.kingaku < 0) entry_negative[entry_of(s)] = true;
    }
    for (const Stored& s : before) {
        if (s.status != u"ok" || left.contains(s.id) == false) continue;
        if (entry_open.value(entry_of(s)) || s.kingaku == 0) continue;
        if (s.rule == 0 && (s.kari.trimmed().isEmpty() || s.kasi.trimmed().isEmpty())) continue;
        if (s.rule < 0 && s.line_no == 0) continue;  // the header of an entry written stays while its lines do
        if (entry_negative.value(entry_of(s)) && !kCompoundOverrunUnconverted) continue;
        fail.add(QStringLiteral("a converted line is not written: row %1#%2 %3 / %4 %5")
                     .arg(s.sheet).arg(s.row).arg(s.kari, s.kasi).arg(s.kingaku));
    }

    // The postings the written lines give, entry by entry.
    QMap<QString, QStringList> want_vouchers;
    QHash<QString, qint64> payable;
    QHash<QString, const Stored*> header_of;
    for (const Stored& s : before)
        if (s.rule < 0 && s.line_no == 0) header_of.insert(entry_of(s), &s);
    for (const Stored& s : written) {
        const QString e = entry_of(s);
        const qint64 k = qint64(std::trunc(s.kingaku));
        if (s.rule < 0) {
            if (s.line_no == 0) continue;
            const Stored* h = header_of.value(e);
            const QString date = h ? h->date : s.date;
            if (k > 0) want_vouchers[e] << posting(true, date, s.kari, s.kari_hojo, k, s.kari_zei, s.tekiyo);
            else want_vouchers[e] << posting(false, date, s.kari, s.kari_hojo, -k, s.kari_zei, s.tekiyo);
            payable[e] += k;
            continue;
        }
        if (!s.kari.isEmpty()) want_vouchers[e] << posting(true, s.date, s.kari, s.kari_hojo, k, s.kari_zei, s.tekiyo);
        if (!s.kasi.isEmpty()) want_vouchers[e] << posting(false, s.date, s.kasi, s.kasi_hojo, k, s.kasi_zei, s.tekiyo);
    }
    for (auto it = payable.cbegin(); it != payable.cend(); ++it) {
        const Stored* h = header_of.value(it.key());
        if (!h) continue;
        if (it.value() > 0) want_vouchers[it.key()] << posting(false, h->date, h->kasi, h->kasi_hojo, it.value(), {}, {});
        else if (it.value() < 0) want_vouchers[it.key()] << posting(true, h->date, h->kasi, h->kasi_hojo, -it.value(), {}, {});
    }
    QStringList want_list;
    for (QStringList v : want_vouchers) {
        v.sort();
        want_list << v.join(QStringLiteral(" | "));
    }
    want_list.sort();

    // ---- the journal file read back
    QStringList got_list;
    if (!written.isEmpty() || file_rows > 0) {
        const auto [parsed, messages] = tabrel::YayoiCsvParser().parse(out);
        if (!messages.isEmpty()) fail.add(QStringLiteral("the journal parser says: ") + messages.join(u' '));
        if (parsed.size() != file_rows) fail.add(QStringLiteral("%1 journal rows read of %2 written").arg(parsed.size()).arg(file_rows));
        // The rate and the tax of each taxed side, as the file holds them.
        {
            QFile f(out);
            const QString text = f.open(QIODevice::ReadOnly) ? orvane::cp932::decode_replace(f.readAll()) : QString();
            for (const orvane::csv::Record& rec : orvane::csv::parse(text, u','))
                if (rec.size() == 25)
                    for (const int at : {7, 13}) {
                        const QString fault = rate_fault(rec[3], rec[size_t(at)], rec[size_t(at + 1)], rec[size_t(at + 2)], c.keiri, c.hasu);
                        if (!fault.isEmpty()) fail.add(QStringLiteral("the file's line: ") + fault);
                        stats.taxed_lines += fault.isEmpty() && !rec[size_t(at + 2)].isEmpty() && rec[size_t(at + 2)] != u"0";
                        if (rec[size_t(at)] == u"非課売上" && rec[size_t(at == 7 ? 4 : 10)] == u"受取利息") ++stats.interest;
                        if (rec[3] < u"20140401") stats.five += at == 7;
                        else if (rec[3] < u"20191001") stats.eight += at == 7;
                    }
        }
        QStringList voucher;
        qint64 debit = 0, credit = 0;
        auto close = [&] {
            if (voucher.isEmpty()) return;
            if (debit != credit) fail.add(QStringLiteral("a written voucher does not balance: %1 / %2: %3").arg(debit).arg(credit).arg(voucher.join(" | ")));
            voucher.sort();
            got_list << voucher.join(QStringLiteral(" | "));
            voucher.clear();
            debit = credit = 0;
        };
        for (const tabrel::YayoiImportRow& p : parsed) {
            if (p.flag == u"2000" || p.flag == u"2111" || p.flag == u"2110") close();
            const bool kari_taxed = !tax_kind(p.kari_zei_kubun).isEmpty(), kasi_taxed = !tax_kind(p.kasi_zei_kubun).isEmpty();
            const QString at = QStringLiteral("%1 %2 %3 / %4 %5").arg(p.shi_date, p.kari_kanjo_name, p.kari_zei_kubun,
                                                                    p.kasi_kanjo_name, p.kasi_zei_kubun);
            if (kari_taxed && kasi_taxed) fail.add(QStringLiteral("a written line taxed on both sides: ") + at);
            if (own_untaxed_checked &&
                ((kari_taxed && p.kari_kanjo_name == own) || (kasi_taxed && p.kasi_kanjo_name == own)))
                fail.add(QStringLiteral("the own account's side is taxed in the file: ") + at);
            if (!p.kari_kanjo_name.isEmpty()) {
                voucher << posting(true, p.shi_date, p.kari_kanjo_name, p.kari_hojo_name, qint64(p.kari_kingaku),
                                   p.kari_zei_kubun, p.tekiyo);
                debit += qint64(p.kari_kingaku);
            }
            if (!p.kasi_kanjo_name.isEmpty()) {
                voucher << posting(false, p.shi_date, p.kasi_kanjo_name, p.kasi_hojo_name, qint64(p.kasi_kingaku),
                                   p.kasi_zei_kubun, p.tekiyo);
                credit += qint64(p.kasi_kingaku);
            }
            if (p.flag == u"2000" || p.flag == u"2111" || p.flag == u"2101") close();
        }
        close();
        got_list.sort();
    }
    if (got_list != want_list) {
        QStringList missing, extra;
        for (const QString& v : want_list)
            if (!got_list.contains(v)) missing << v;
        for (const QString& v : got_list)
            if (!want_list.contains(v)) extra << v;
        fail.add(QStringLiteral("the journal file read back differs from the lines written:\n    written: %1\n    read:    %2")
                     .arg(missing.mid(0, 3).join(QStringLiteral("\n             ")),
                          extra.mid(0, 3).join(QStringLiteral("\n             "))));
    }

    // ---- a second import of the same file, or of the same rows in another form
    auto found = [&](const QString& file) {
        const tabrel::StatementDigests d = tabrel::statement_digests(file, pm.pattern.header_rows);
        return tabrel::find_earlier_import(db, d.file, d.data, pat_id, d.values).has_value();
    };
    if (!found(c.file)) fail.add(QStringLiteral("the same file imported again is not found"));
    {
        std::vector<Format> others = {Format::CsvCp932, Format::CsvUtf8, Format::CsvUtf8Bom, Format::TxtTab};
        if (can_xlsx) others.push_back(Format::Xlsx);
        if (c.sheets.size() > 1) others = {Format::Xlsx};
        const Format f = rng.pick(others);
        std::vector<GenSheet> again = c.sheets;
        // Another download of the same rows: the preamble differs, blank rows come and go.
        for (GenSheet& s : again) {
            std::vector<GenRow> kept;
            for (GenRow& r : s.rows) {
                if (r.kind == RowKind::Blank && rng.chance(0.5)) continue;
                for (Value& v : r.cells)
                    if (v.kind == Value::Text && v.text.startsWith(U("2025/06/"))) v.text = U("2025/06/11 08:15");
                kept.push_back(r);
            }
            s.rows = std::move(kept);
        }
        const QString file = dir + QStringLiteral("/again") + suffix_of(f);
        if (write_statement(file, f, again) && !found(file))
            fail.add(QStringLiteral("the same rows as %1 are not found").arg(U(format_name(f))));
    }
    // Downloaded again with one more row: the lines of the rows imported
    // before are duplicates, those of the new row are not. (Aggregate entries
    // are not checked line by line.)
    if (kRepeatedRowsFound && c.shape != Shape::Aggregate) {
        std::vector<GenSheet> grown = c.sheets;
        GenSheet& last = grown.back();
        const Layout& l = c.col;
        GenRow extra;
        extra.kind = RowKind::Data;
        extra.cells.resize(size_t(l.width));
        const QDate extra_day = c.first_month.addDays(27);
        extra.cells[size_t(l.date)] = Value{Value::Date, extra_day.toString(QStringLiteral("yyyy/MM/dd")), 0, extra_day};
        extra.cells[size_t(l.t1)] = Value::of_text(QStringLiteral("ﾂｲｶ ﾒｲｻｲ"));
        if (l.account >= 0) extra.cells[size_t(l.account)] = Value::of_text(QStringLiteral("1234567"));
        // In the column's own way of writing, so that its signs read as before:
        // with a minus where every amount of the sheet's column has one.
        const int col = l.kingaku >= 0 ? l.kingaku : l.syukin;
        bool plus = false, minus = false;
        for (const GenRow& r : last.rows) {
            plus = plus || r.out > 0;
            minus = minus || r.out < 0;
        }
        const qint64 v = l.kingaku < 0 && minus && !plus ? -777777 : 777777;
        extra.cells[size_t(col)] = Value{Value::Amount, QString::number(v), v, {}};
        const qsizetype at = qsizetype(last.rows.size()) - c.pattern.footer_rows;
        last.rows.insert(last.rows.begin() + at, extra);
        // The old rows' texts in other widths and blanks, as a re-download may write them.
        if (rng.chance(0.5)) {
            ++stats.restyled;
            for (GenSheet& s : grown)
                for (GenRow& r : s.rows)
                    if (r.kind == RowKind::Data && &r != &last.rows[size_t(at)])
                        for (const int t : {l.t1, l.t2})
                            if (t >= 0 && r.cells[size_t(t)].kind == Value::Text)
                                r.cells[size_t(t)].text = restyled(r.cells[size_t(t)].text, rng);
        }
        const QString file = dir + QStringLiteral("/grown") + suffix_of(c.format);
        if (!write_statement(file, c.format, grown)) {
            fail.add(QStringLiteral("the grown statement could not be written"));
        } else {
            const tabrel::StatementDigests d = tabrel::statement_digests(file, pm.pattern.header_rows);
            QString e;
            const auto again = import(file, pm, db, d, &e);
            if (!again) {
                fail.add(QStringLiteral("the grown statement's import failed: ") + e.section(u'\n', 0, 0));
            } else {
                const QString new_row = last.name + u'#' + QString::number(at);
                int dups = 0;
                for (const tabrel::ShiwakeLine& ln : again->shiwake_lines.to_list()) {
                    const QString key = (c.format == Format::Xlsx ? ln.source_sheet : last.name) + u'#' +
                                        QString::number(ln.raw_row_index);
                    const bool is_dup = ln.status == u"dup";
                    dups += is_dup ? 1 : 0;
                    if (is_dup == (key == new_row))
                        fail.add(QStringLiteral("downloaded again with one more row: row %1 is %2 a duplicate")
                                     .arg(key, is_dup ? QString() : QStringLiteral("not")));
                }
                if (again->dup_count != dups)
                    fail.add(QStringLiteral("%1 duplicates counted of %2").arg(again->dup_count).arg(dups));
            }
        }
    }

    // ---- the same rows many times over, stored as they are converted
    // Long enough for blocks of lines to be stored while their sheet is still
    // read: the lines a later row may still change (a reversal, an aggregate
    // entry's total) wait for the sheet's end, and the client holds what the
    // store after the run holds. One case in four, for time.
    if (seed % 4 == 0) {
        std::vector<GenSheet> longer = c.sheets;
        for (GenSheet& s : longer) {
            const std::vector<GenRow> once = s.rows;
            while (!once.empty() && s.rows.size() < 350) s.rows.insert(s.rows.end(), once.begin(), once.end());
        }
        const QString file = dir + QStringLiteral("/longer") + suffix_of(c.format);
        const QString after_db = dir + QStringLiteral("/after.db"), streamed_db = dir + QStringLiteral("/streamed.db");
        QFile::copy(pristine_db, after_db);
        QFile::copy(pristine_db, streamed_db);
        QString e;
        const tabrel::StatementDigests d =
            write_statement(file, c.format, longer) ? tabrel::statement_digests(file, pm.pattern.header_rows)
                                                    : tabrel::StatementDigests{};
        const auto after = d.file.isEmpty() ? std::nullopt : import(file, pm, after_db, d, &e);
        const auto streamed = after ? import(file, pm, streamed_db, d, &e, true) : std::nullopt;
        if (!streamed) {
            fail.add(QStringLiteral("the longer statement's import failed: ") + e.section(u'\n', 0, 0));
        } else {
            tabrel::ImportSaver(after_db).save(*after, pat_id);
            const QString want = stored_values(after_db), got = stored_values(streamed_db);
            if (got != want)
                fail.add(QStringLiteral("stored as converted, the client holds otherwise:\n%1\nstored after the run:\n%2")
                             .arg(got.left(4000), want.left(4000)));
            if (streamed->total_rows != after->total_rows || streamed->ok_count != after->ok_count ||
                streamed->unconv_count != after->unconv_count || !(streamed->left_out == after->left_out))
                fail.add(QStringLiteral("stored as converted, the run counts otherwise"));
        }
    }

    QDir(dir).removeRecursively();
    if (fail.list.isEmpty()) return {};
    QStringList report{c.describe()};
    report += fail.list;
    if (qEnvironmentVariableIsSet("ORVANE_GEN_SEED")) report << dump(c, lines);
    return report;
}

quint64 env_number(const char* name, quint64 def) {
    bool ok = false;
    const quint64 v = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? v : def;
}

TEST_F(StatementRoadGen, EveryRowBookedEveryVoucherBalancedAndTheFileReadsBack) {
    std::vector<quint64> seeds;
    if (qEnvironmentVariableIsSet("ORVANE_GEN_SEED")) {
        seeds.push_back(env_number("ORVANE_GEN_SEED", kFirstSeed));
    } else {
        const quint64 n = env_number("ORVANE_GEN_CASES", kDefaultCases);
        for (quint64 i = 0; i < n; ++i) seeds.push_back(kFirstSeed + i);
    }
    QStringList failing;
    Stats stats;
    for (const quint64 seed : seeds) {
        const QStringList found = run_case(seed, stats);
        if (found.isEmpty()) continue;
        failing << QString::number(seed);
        ADD_FAILURE() << found.join(QStringLiteral("\n  ")).toStdString();
        if (failing.size() >= 10) break;
    }
    EXPECT_TRUE(failing.isEmpty()) << "failing seeds: " << failing.join(QStringLiteral(" ")).toStdString();
    std::printf("statement road: %d cases, %d journal rows written, %d reversals, %d rows left out with their reason,"
                " %d rows waiting for a gate, %d taxed sides, %d of interest, %d rows at 5 %%, %d at 8 %%,"
                " %d rules from a line of two accounts (%d lines), %d re-downloads in other widths\n",
                int(seeds.size()), stats.journal_rows, stats.reversals, stats.left_out, stats.gated, stats.taxed_lines,
                stats.interest, stats.five, stats.eight, stats.line_rules, stats.rule_lines, stats.restyled);
    if (seeds.size() >= size_t(kDefaultCases)) {
        EXPECT_EQ(stats.shapes.size(), 7u);
        EXPECT_EQ(stats.formats.size(), 5u);
        EXPECT_GT(stats.journal_rows, 5 * int(seeds.size()));
        EXPECT_GT(stats.reversals, int(seeds.size()) / 4);
        EXPECT_GT(stats.left_out, int(seeds.size()));
        EXPECT_GT(stats.bank_form_cases, int(seeds.size()) / 5);
        EXPECT_GT(stats.two_account_cases, int(seeds.size()) / 8);
        EXPECT_GT(stats.taxed_lines, int(seeds.size()));
        EXPECT_GT(stats.interest, int(seeds.size()) / 20);
        EXPECT_GT(stats.five, int(seeds.size()) / 4);
        EXPECT_GT(stats.eight, int(seeds.size()));
        EXPECT_GT(stats.line_rules, int(seeds.size()) / 25);
        EXPECT_GT(stats.rule_lines, stats.line_rules);
        EXPECT_GT(stats.restyled, int(seeds.size()) / 4);
    }
}

// ---- faults the generator found ---------------------------------------------------

class StatementRoadFaults : public orvane::test::TestEnv {};

// A card workbook of two monthly sheets whose 10th-row uses both match the
// same compound rule: two entries, each of its own month.
TEST_F(StatementRoadFaults, CompoundEntriesOfTwoSheetsAtOneRowAreTwoVouchersOfTheirOwnDates) {
    if (!kCompoundEntriesApartBySheet) GTEST_SKIP() << "the writer takes them for one entry";
    const QString db = path("c.db");
    orvane::init_db(db).execute(
        "INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, is_valid) VALUES('事業主貸', '資産', 1)");
    tabrel::ImportResult r;
    r.filename = QStringLiteral("card.xlsx");
    QList<tabrel::ShiwakeLine> lines;
    for (const auto& [sheet, day] : {std::pair{"4月", QDate(2025, 4, 10)}, std::pair{"5月", QDate(2025, 5, 10)}}) {
        for (const auto& [kari, amount] : {std::pair{"地代家賃", 60000}, std::pair{"事業主貸", 40000}}) {
            tabrel::ShiwakeLine l;
            l.shi_date = day;
            l.kari_kanjo_name = U(kari);
            l.kasi_kanjo_name = U("普通預金");
            l.kingaku = amount;
            l.tekiyo = U("家賃");
            l.raw_row_index = 9;
            l.compound_rule_id = 3;
            l.compound_line_no = int(lines.size() % 2);
            l.source_sheet = U(sheet);
            lines << l;
        }
    }
    r.shiwake_lines = lines;
    r.total_rows = r.ok_count = int(lines.size());
    tabrel::ImportSaver(db).save(r, 0);
    const QString out = path("yayoi.csv");
    ASSERT_EQ(tabrel::test::write_with_package_writer(db, out), 4);
    const auto parsed = tabrel::YayoiCsvParser().parse(out).first;
    QStringList vouchers;
    for (const tabrel::YayoiImportRow& p : parsed)
        if (p.flag == u"2110") vouchers << p.shi_date;
    EXPECT_EQ(vouchers, (QStringList{QStringLiteral("2025/04/10"), QStringLiteral("2025/05/10")}));
    QStringList dates;
    for (const tabrel::YayoiImportRow& p : parsed) dates << p.shi_date;
    EXPECT_EQ(dates, (QStringList{QStringLiteral("2025/04/10"), QStringLiteral("2025/04/10"), QStringLiteral("2025/05/10"),
                                  QStringLiteral("2025/05/10")}));
}

// Beside a rule of its own amount column, a matching rule without one books
// the whole row once more: a transfer of 33,660 with its 660 fee is booked
// 34,320; a deposit of 550,109 that two rules name is booked twice.
TEST_F(StatementRoadFaults, ARowIsBookedOnceBesideARuleOfItsOwnAmountColumn) {
    if (!kRuleLinesNeverExceedTheRow) GTEST_SKIP() << "the row is booked once more";
    auto rule_map = [](const char* keyword, const char* kari, const char* kasi, int amount_col) {
        tabrel::TekiyoRule r = rule(keyword, U(kari), U(kasi), "both", U("対象外"));
        r.amount_col = amount_col;
        return r.to_dict();
    };
    const struct {
        const char* name;
        orvane::Row row;
        QList<tabrel::RuleMap> rules;
        qint64 moved;  // the bank's debits less its credits
    } cases[] = {
        {"a fee column", {orvane::Cell::text(U("2025/4/1")), orvane::Cell::integer(-33660), orvane::Cell::text(U("ｿｳｷﾝ ｶ)ﾀﾅｶ")),
                          orvane::Cell::integer(660)},
         {rule_map("ｶ)ﾀﾅｶ", "外注費", "普通預金", -1), rule_map("ｿｳｷﾝ", "支払手数料", "普通預金", 3)}, -33660},
        {"the amount column itself", {orvane::Cell::text(U("2025/4/5")), orvane::Cell::integer(550109),
                                      orvane::Cell::text(U("売上入金"))},
         {rule_map("売上入金", "普通預金", "受取利息", -1), rule_map("売上入金", "普通預金", "売掛金", 1)}, 550109},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tabrel::PatternMap pm;
        pm.pattern.header_rows = 0;
        pm.pattern.col_map = {{0, "date"}, {1, "kingaku"}, {2, "tekiyo"}};
        pm.pattern.nyukin_kari_kanjo = pm.pattern.syukin_kasi_kanjo = U("普通預金");
        pm.tekiyo_rules = c.rules;
        tabrel::ExcelImporter imp(pm);
        qint64 moved = 0;
        for (const tabrel::ShiwakeLine& l : imp.apply_pattern({c.row})) {
            if (l.kari_kanjo_name == u"普通預金") moved += qint64(l.kingaku);
            if (l.kasi_kanjo_name == u"普通預金") moved -= qint64(l.kingaku);
        }
        EXPECT_EQ(moved, c.moved);
    }
}

}  // namespace
