// The figures a statement row becomes: a compound entry adds up to the row
// to the yen, the tax stands on the counterpart of the statement's own
// account in every column mode, and a row's amount is booked whole when
// rules book parts of it from columns of their own.
#include "orvane/tabrel/excel_importer.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <random>

using orvane::Cell;
using namespace tabrel;

namespace {

// Turns a UTF-8 literal into a QString, so Japanese account names and descriptions compare as the
// importer holds them.
QString U(const char* s) { return QString::fromUtf8(s); }
Cell T(const char* s) { return Cell::text(U(s)); }
// Takes text already built with arg(), which generated descriptions need; the overload above only
// accepts literals.
Cell T(const QString& s) { return Cell::text(s); }
// An integer cell, not text, so the amounts in these tests don't depend on how commas or minus
// marks are read.
Cell N(qint64 v) { return Cell::integer(v); }
// A blank cell, which is how a row says that a column holds no amount; an integer 0 would be a
// value.
Cell E() { return Cell(); }

// Builds a rule in the dictionary form that PatternMap::tekiyo_rules takes. The keyword doubles as
// the rule's name, and an empty account string leaves that side unnamed. The default amount_col of
// -1 means the rule has no amount column of its own, so it works on the row's amount.
RuleMap rule(const char* keyword, const char* kari, const char* kasi, const char* zei, int amount_col = -1) {
    TekiyoRule r;
    r.name = U(keyword);
    r.keywords = {U(keyword)};
    r.kari_kanjo_name = U(kari);
    r.kasi_kanjo_name = U(kasi);
    r.zei_kubun = U(zei);
    r.amount_col = amount_col;
    return r.to_dict();
}

// Builds one part of a compound rule. The mode decides where the amount comes from, and expr
// matters to modes such as "ratio", where "0.5" is half the row. Only the debit tax can be set
// here; the credit tax keeps the default of CompoundLine.
CompoundLine part(const char* mode, const char* expr, const char* kari, const char* kasi, const char* kari_zei = "対象外") {
    CompoundLine l;
    l.amount_mode = U(mode);
    l.amount_expr = U(expr);
    l.kari_kanjo = U(kari);
    l.kari_zei = U(kari_zei);
    l.kasi_kanjo = U(kasi);
    return l;
}

// Builds a line configuration key by key on an explicit object, so the pairs become named entries
// and not a list. Where a key is given twice, the later value replaces the earlier.
LineConfig config(std::initializer_list<std::pair<const char*, LineConfig>> kv) {
    LineConfig c = LineConfig::object();
    for (const auto& [k, v] : kv) c[k] = v;
    return c;
}

// A bank statement of 日付, 入金, 出金, 摘要.
PatternMap bank(const QList<CompoundRule>& compound = {}) {
    // Only the own account's two sides are named: the debit of a deposit and the credit of a
    // withdrawal. The counterpart fields stay empty, so an account there must come from a rule,
    // and a line without one shows as unconverted. Column 4 is left unmapped, which lets a rule
    // claim it as its own amount column.
    PatternMap pm;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    pm.pattern.header_rows = 0;
    pm.pattern.nyukin_kari_kanjo = U("普通預金");
    pm.pattern.syukin_kasi_kanjo = U("普通預金");
    pm.pattern.compound_rules = compound;
    return pm;
}

// The amount stands in column 2 and column 1 is blank. Tests of a signed column reuse this row by
// mapping column 2 to "kingaku" and passing a negative amount.
Row withdrawal(qint64 amount, const QString& tekiyo) { return Row{T("2025/6/27"), E(), N(amount), T(tekiyo)}; }

// ---- compound entries --------------------------------------------------------------

CompoundRule kaji(std::vector<CompoundLine> parts, const char* name = "家事按分") {
    CompoundRule r;
    // The id must not be 0: check_row takes a single line with compound_rule_id 0 for a row that
    // no compound rule split.
    r.id = 4;
    r.name = U(name);
    // The half-width keyword has to occur in the descriptions passed to withdrawal(), such as
    // "ﾃﾞﾝｷﾀﾞｲ", or the rule would not be tried at all.
    r.keywords = {U("ﾃﾞﾝｷ")};
    r.lines = QList<CompoundLine>(parts.begin(), parts.end());
    return r;
}

// Checks one row's lines: either a compound entry whose parts add up to the
// row and whose bank side equals it, or the row whole as one unconverted line
// that names the rule. Returns true for the entry.
bool check_row(const QList<ShiwakeLine>& lines, double amount, const QString& rule_name) {
    EXPECT_FALSE(lines.isEmpty());
    // EXPECT_FALSE above records the failure but carries on, so this return keeps lines[0] below
    // from being read on an empty list. A fatal ASSERT can't be used in a function that returns a
    // value.
    if (lines.isEmpty()) return false;
    // Both conditions are needed: a lone line carrying a rule's id is still an entry and has to
    // pass the sums below.
    if (lines.size() == 1 && lines[0].compound_rule_id == 0) {
        const ShiwakeLine& l = lines[0];
        EXPECT_EQ(l.status, U("unconv"));
        EXPECT_EQ(l.kingaku, amount);
        EXPECT_EQ(l.kasi_kanjo_name, U("普通預金"));
        EXPECT_EQ(l.unconv_reason, QStringLiteral("複合ルール「%1」の金額が明細の金額を超えます").arg(rule_name));
        return false;
    }
    // Lines are sorted by their credit account, and each group must reach the row's amount by
    // itself: for 10,001 at one half, 5,000 + 5,001 on one side and 10,001 on the bank's. This
    // holds for withdrawals only, since a reversal puts the bank on the debit.
    double parts = 0, bank_side = 0;
    for (const ShiwakeLine& l : lines) {
        EXPECT_GT(l.kingaku, 0) << l.kari_kanjo_name.toStdString();
        // A fraction of a yen could cancel out in the sum, so each line is checked to be a whole
        // number by itself.
        EXPECT_EQ(l.kingaku, std::round(l.kingaku));
        EXPECT_EQ(l.status, U("ok"));
        EXPECT_TRUE(l.unconv_reason.isEmpty());
        if (l.kasi_kanjo_name == U("普通預金")) bank_side += l.kingaku;
        else parts += l.kingaku;
    }
    // Exact comparison of doubles is sound here because the terms are whole yen, far below the
    // size at which a double loses integers.
    EXPECT_EQ(parts, amount);
    EXPECT_EQ(bank_side, amount);
    return true;
}

TEST(CompoundFigures, PartsAddUpToTheRowOrTheRowStaysWhole) {
    // The bank's part names only a credit account and takes the sum of the others, so its expected
    // amount is the row's whole amount and stands last in each list.
    const CompoundLine bank_sum = part("counterpart_sum", "", "", "普通預金");
    const struct {
        const char* name;
        std::vector<CompoundLine> parts;
        qint64 amount;
        // Three thirds of 10,001 give 3,333.33 twice, cut to 3,333, and the remainder takes 3,335.
        // Ratios of 0.6 and 0.5 of 9,999 give 5,999 + 4,999 = 10,998, more than the row, so no
        // entry can be made and the list is empty.
        std::vector<double> amounts;  // empty: the row stays whole, unconverted
    } cases[] = {
        {"half of an odd amount", {part("ratio", "0.5", "地代家賃", ""), part("remainder", "", "事業主貸", ""), bank_sum},
         10001, {5000, 5001, 10001}},
        {"half of another odd amount, rounded down by default",
         {part("ratio", "0.5", "地代家賃", ""), part("remainder", "", "事業主貸", ""), bank_sum}, 10003,
         {5001, 5002, 10003}},
        {"three thirds",
         {part("ratio", "0.3333", "水道光熱費", ""), part("ratio", "0.3333", "地代家賃", ""),
          part("remainder", "", "事業主貸", ""), bank_sum},
         10001, {3333, 3333, 3335, 10001}},
        {"a ratio above 1", {part("ratio", "1.2", "地代家賃", ""), part("remainder", "", "事業主貸", ""), bank_sum},
         10001, {}},
        {"ratios above the whole", {part("ratio", "0.6", "地代家賃", ""), part("ratio", "0.5", "雑費", ""),
                                    part("remainder", "", "事業主貸", ""), bank_sum},
         9999, {}},
        {"a fixed part leaves no remainder", {part("fixed", "", "給料手当", ""), part("remainder", "", "預り金", ""),
                                              bank_sum},
         550, {}},
        {"a ratio of nothing", {part("ratio", "abc", "地代家賃", ""), part("remainder", "", "事業主貸", ""), bank_sum},
         8000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Column roles and a line configuration alike.
        PatternMap roles = bank({kaji(c.parts)});
        // The second pattern has no column roles. Its line configuration reads the amount from
        // column 2 and credits the bank, so the same withdrawal row must come out the same by
        // either path.
        PatternMap configs;
        configs.pattern.header_rows = 0;
        configs.pattern.compound_rules = {kaji(c.parts)};
        configs.pattern.line_configs = {
            config({{"date_cols", {0}}, {"amount_col", 2}, {"tekiyo_cols", {3}}, {"kasi_kanjo", "普通預金"}})};
        for (PatternMap* pm : {&roles, &configs}) {
            ExcelImporter imp(*pm);
            const auto lines = imp.apply_pattern({withdrawal(c.amount, U("ﾃﾞﾝｷﾀﾞｲ"))});
            const bool entry = check_row(lines, double(c.amount), U("家事按分"));
            // The kind of result is checked as well as its sums: a row that wrongly stayed whole
            // would pass check_row, but not this comparison.
            EXPECT_EQ(entry, !c.amounts.empty());
            // Booked, not left out: the row is a line of the import.
            EXPECT_TRUE(left_out_notes(imp.left_out()).isEmpty());
            if (entry) {
                // A wrong count ends the test here, before the loop below can index c.amounts past
                // its end.
                ASSERT_EQ(lines.size(), qsizetype(c.amounts.size()));
                for (qsizetype k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k].kingaku, c.amounts[size_t(k)]) << k;
            }
        }
    }
}

// A ratio part is rounded by the client's rounding before the remainder is
// taken, on the row's magnitude: a withdrawal, a reversal (a minus among the
// withdrawals) and a minus in a signed column give the same parts, and each
// entry adds up to its row.
TEST(CompoundFigures, RatioPartsTakeTheClientsRounding) {
    const CompoundLine bank_sum = part("counterpart_sum", "", "", "普通預金");
    const struct {
        const char* name;
        qint64 amount;
        std::vector<const char*> ratios;
        // The amounts expected for each ratio part, not for their total. 10,001 at 50 % is
        // 5,000.5, which gives 5,000, 5,000 and 5,001, the middle one being the half going to the
        // even number. 100 × 0.29 is slightly below 29 in binary floating point, so a bare floor
        // would give 28; the last case demands 29 in all three roundings.
        qint64 floor, round, ceil;  // each ratio part
    } cases[] = {
        {"10,001 at 50 %", 10001, {"0.5"}, 5000, 5000, 5001},
        {"10,003 at 50 %", 10003, {"0.5"}, 5001, 5002, 5002},
        {"10,001 at 33 % twice", 10001, {"0.33", "0.33"}, 3300, 3300, 3301},
        {"10,003 at 33 % twice", 10003, {"0.33", "0.33"}, 3300, 3301, 3301},
        {"10,005 at 30 %", 10005, {"0.3"}, 3001, 3002, 3002},  // 3,001.5: the half goes to the even 3,002
        {"100 at 29 %, exactly 29", 100, {"0.29"}, 29, 29, 29},
    };
    const struct {
        const char* name;
        // The two flags are not combined: a minus in a signed column is a plain withdrawal, while
        // a minus in the withdrawal column is a reversal that swaps debit and credit.
        bool signed_column;
        bool reversal;
    } modes[] = {{"withdrawal column", false, false},
                 {"a reversal in the withdrawal column", false, true},
                 {"a minus in a signed column", true, false}};
    for (const char* hasu : {"floor", "round", "ceil"}) {
        for (const auto& c : cases) {
            // Wrapping hasu in QByteArray compares the characters; comparing the bare pointers
            // with a literal would compare addresses.
            const qint64 each = QByteArray(hasu) == "floor" ? c.floor : QByteArray(hasu) == "round" ? c.round : c.ceil;
            std::vector<CompoundLine> parts;
            for (const char* r : c.ratios) parts.push_back(part("ratio", r, "地代家賃", "", "課税仕入"));
            parts.push_back(part("remainder", "", "事業主貸", ""));
            parts.push_back(bank_sum);
            // The remainder absorbs what rounding moved. For 10,001 at 33 % twice, floor leaves
            // 10,001 − 6,600 = 3,401 and ceil leaves 10,001 − 6,602 = 3,399.
            const qint64 rest = c.amount - each * qint64(c.ratios.size());
            for (const auto& m : modes) {
                SCOPED_TRACE(QStringLiteral("%1, %2, %3").arg(U(hasu), U(c.name), U(m.name)).toStdString());
                PatternMap pm = bank({kaji(parts)});
                // Column 2 changes its role from withdrawals to signed amounts, so the row layout
                // of withdrawal() still fits and only the sign of the amount differs.
                if (m.signed_column) pm.pattern.col_map = {{0, "date"}, {2, "kingaku"}, {3, "tekiyo"}};
                Rows rows{withdrawal(m.signed_column ? -c.amount : c.amount, U("ﾃﾞﾝｷﾀﾞｲ"))};
                // The withdrawal column holds both signs: its minus is a reversal.
                if (m.reversal) rows = {withdrawal(-c.amount, U("ﾃﾞﾝｷﾀﾞｲ")), withdrawal(1, U("ｿﾉﾀ"))};
                ExcelImporter imp(pm, U(hasu));
                // Only lines of row 0 are collected. In the reversal mode the second row of 1 yen
                // is there just to put a positive amount in the column, and its line would upset
                // the count and the sums.
                QList<ShiwakeLine> lines;
                for (const ShiwakeLine& l : imp.apply_pattern(rows))
                    if (l.raw_row_index == 0) lines << l;
                // One line for each ratio, then the remainder and the bank's sum.
                ASSERT_EQ(lines.size(), qsizetype(c.ratios.size() + 2));
                double bank_side = 0, others = 0;
                for (qsizetype k = 0; k < lines.size(); ++k) {
                    const ShiwakeLine& l = lines[k];
                    EXPECT_EQ(l.status, U("ok"));
                    // Lines are expected in the order of the rule's parts: the ratios first, the
                    // remainder second to last, the bank's sum last.
                    const qint64 want = k < qsizetype(c.ratios.size()) ? each : k == lines.size() - 2 ? rest : c.amount;
                    EXPECT_EQ(l.kingaku, double(want)) << k;
                    // A reversal books the same parts on the other sides.
                    const QString& bank_at = m.reversal ? l.kari_kanjo_name : l.kasi_kanjo_name;
                    (bank_at == u"普通預金" ? bank_side : others) += l.kingaku;
                }
                // The sides are added up here and not in check_row, which looks for the bank on
                // the credit only and would misjudge a reversal.
                EXPECT_EQ(bank_side, double(c.amount));
                EXPECT_EQ(others, double(c.amount));
            }
        }
    }
}

// Over seeded amounts and ratios: every row is an entry that adds up to it,
// or whole and unconverted when its parts would take more than it.
TEST(CompoundFigures, EveryEntryAddsUpOverGeneratedRows) {
    // A fixed seed keeps a failure repeatable. The generator's numbers are set by the C++
    // standard, but those of uniform_int_distribution are not, so amounts may differ between
    // standard libraries and the test relies on no particular row.
    std::mt19937 rng(20260627);
    std::uniform_int_distribution<qint64> amounts(1, 5'000'000);
    int entries = 0, whole = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<CompoundLine> parts;
        const int ratios = 1 + int(rng() % 3);
        double sum = 0;
        for (int k = 0; k < ratios; ++k) {
            // Each ratio is 1 to 70 %, so one alone always fits, while two or three can pass 100 %
            // and reach the unconverted outcome.
            const int percent = 1 + int(rng() % 70);
            sum += percent / 100.0;
            // Two decimals are enough to write a whole percentage exactly, as "0.07" for 7. The
            // temporary byte array lives until the call ends, and part() has copied the text into
            // a QString by then.
            parts.push_back(part("ratio", QByteArray::number(percent / 100.0, 'f', 2).constData(), "地代家賃", "",
                                 "課税仕入"));
        }
        // About one round in four also has a fixed part without an expression, placed ahead of the
        // remainder.
        if (rng() % 4 == 0) parts.push_back(part("fixed", "", "雑費", ""));
        parts.push_back(part("remainder", "", "事業主貸", ""));
        parts.push_back(part("counterpart_sum", "", "", "普通預金"));
        PatternMap pm = bank({kaji(parts)});
        ExcelImporter imp(pm);
        Rows rows;
        // Kept in step with rows, so the index of a row finds its expected amount.
        std::vector<qint64> row_amounts;
        for (int i = 0; i < 20; ++i) {
            row_amounts.push_back(amounts(rng));
            rows.push_back(withdrawal(row_amounts.back(), U("ﾃﾞﾝｷ %1").arg(i)));
        }
        const auto lines = imp.apply_pattern(rows);
        for (size_t i = 0; i < rows.size(); ++i) {
            // An entry spreads over several lines, so they are gathered by raw_row_index before
            // the sums are checked. A row that was dropped gives an empty list, which check_row
            // reports.
            QList<ShiwakeLine> of_row;
            for (const ShiwakeLine& l : lines)
                if (l.raw_row_index == int(i)) of_row << l;
            SCOPED_TRACE(QStringLiteral("round %1 row %2: %3 at ratios %4").arg(round).arg(i).arg(row_amounts[i]).arg(sum).toStdString());
            if (check_row(of_row, double(row_amounts[i]), U("家事按分"))) ++entries;
            else ++whole;
        }
    }
    // Of the 8,000 rows, enough must fall in each group; otherwise the loop could pass having
    // tried only one outcome. The limits are loose because the exact counts depend on the
    // generated amounts.
    EXPECT_GT(entries, 1000);  // both kinds were met
    EXPECT_GT(whole, 100);
}

// ---- the tax side of a statement line ----------------------------------------------

// A line as "debit tax / credit tax".
QString taxes(const ShiwakeLine& l) {
    // An account that is missing leaves its place empty but keeps the space, so an unconverted
    // credit side reads "/  対象外" with two blanks after the slash.
    return QStringLiteral("%1 %2 / %3 %4").arg(l.kari_kanjo_name, l.kari_zei_kubun, l.kasi_kanjo_name, l.kasi_zei_kubun);
}

TEST(TaxSide, TheOwnAccountsSideIsExemptInEveryColumnMode) {
    struct Case {
        const char* name;
        // A function and not a finished pattern, so a case can change columns, accounts, defaults
        // and rules on a fresh PatternMap.
        std::function<void(PatternMap&)> pattern;
        Row row;
        const char* want;
    };
    // Each rule names only the counterpart: eneos a debit, uriage a credit. The tax it carries has
    // to land on that side, and the statement's account on the other side stays 対象外.
    const RuleMap eneos = rule("ENEOS", "車両費", "", "課税仕入");
    const RuleMap uriage = rule("ﾔﾏﾀﾞ", "", "売上高", "課税売上");
    auto split_bank = [](PatternMap& pm) {
        pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
        pm.pattern.nyukin_kari_kanjo = pm.pattern.syukin_kasi_kanjo = U("普通預金");
    };
    // The arguments run deposit debit, deposit credit, withdrawal debit, withdrawal credit. The
    // returned function copies the pointers, which stay valid because they point to string
    // literals.
    auto single = [](const char* nk, const char* ns, const char* sk, const char* ss) {
        return [=](PatternMap& pm) {
            pm.pattern.col_map = {{0, "date"}, {1, "kingaku"}, {3, "tekiyo"}};
            pm.pattern.nyukin_kari_kanjo = U(nk);
            pm.pattern.nyukin_kasi_kanjo = U(ns);
            pm.pattern.syukin_kari_kanjo = U(sk);
            pm.pattern.syukin_kasi_kanjo = U(ss);
        };
    };
    // The tax is deliberately put on the own account's side of the configuration. The expected
    // lines show 対象外 there all the same, so a configured tax that leaked onto the bank or card
    // would be caught.
    auto one_sided = [](const char* side, const char* account, const char* zei) {
        return [=](PatternMap& pm) {
            pm.pattern.line_configs = {config({{"date_cols", {0}}, {"amount_col", 1}, {"tekiyo_cols", {3}},
                                               {side, account}, {QByteArray(side) == "kari_kanjo" ? "kari_zei" : "kasi_zei", zei}})};
        };
    };
    const Case cases[] = {
        {"deposit column, bank on the debit", split_bank, Row{T("2025/6/1"), N(55000), E(), T("ﾔﾏﾀﾞ")},
         "普通預金 対象外 / 売上高 課税売上"},
        {"withdrawal column, bank on the credit", split_bank, Row{T("2025/6/1"), E(), N(6540), T("ENEOS")},
         "車両費 課税仕入 / 普通預金 対象外"},
        {"signed column, bank", single("普通預金", "", "", "普通預金"), Row{T("2025/6/1"), N(-6540), E(), T("ENEOS")},
         "車両費 課税仕入 / 普通預金 対象外"},
        {"signed column, card on the deposit's credit", single("", "未払金", "", ""),
         Row{T("2025/6/1"), N(6540), E(), T("ENEOS")}, "車両費 課税仕入 / 未払金 対象外"},
        // The uses' default stands where no rule gives an account; a rule's account comes first.
        {"signed column, a card's pattern with the uses' default", [&](PatternMap& pm) {
             single("仮払金", "未払金", "", "")(pm);
             pm.pattern.pat_type = U("card");
         }, Row{T("2025/6/1"), N(6540), E(), T("ENEOS")}, "車両費 課税仕入 / 未払金 対象外"},
        {"signed column, the uses' default without a rule", [&](PatternMap& pm) {
             single("仮払金", "未払金", "", "")(pm);
             pm.pattern.pat_type = U("card");
             pm.pattern.nyukin_zei = U("課税仕入");
         }, Row{T("2025/6/1"), N(6540), E(), T("不明")}, "仮払金 課税仕入 / 未払金 対象外"},
        {"signed column, card on both of its fields", single("", "未払金", "未払金", ""),
         Row{T("2025/6/1"), N(6540), E(), T("ENEOS")}, "車両費 課税仕入 / 未払金 対象外"},
        {"signed column, a card refund on the withdrawal's debit", single("", "未払金", "未払金", ""),
         Row{T("2025/6/1"), N(-1100), E(), T("ﾔﾏﾀﾞ")}, "未払金 対象外 / 売上高 課税売上"},
        {"a configuration of the debit side", one_sided("kari_kanjo", "普通預金", "課税売上"),
         Row{T("2025/6/1"), N(55000), E(), T("ﾔﾏﾀﾞ")}, "普通預金 対象外 / 売上高 課税売上"},
        {"a configuration of the credit side", one_sided("kasi_kanjo", "未払金", "課税仕入"),
         Row{T("2025/6/1"), N(6540), E(), T("ENEOS")}, "車両費 課税仕入 / 未払金 対象外"},
        // A rule with a column of its own books its own line.
        {"a rule's own amount column", [&](PatternMap& pm) {
             split_bank(pm);
             pm.tekiyo_rules = {rule("ENEOS", "車両費", "普通預金", "課税仕入", 4)};
         }, Row{T("2025/6/1"), E(), N(6540), T("ENEOS"), N(6540)}, "車両費 課税仕入 / 普通預金 対象外"},
        // No rule gives the counterpart: no tax on its empty side.
        {"a deposit the rule does not fit", [&](PatternMap& pm) {
             split_bank(pm);
             pm.pattern.nyukin_zei = U("課税売上");
             pm.tekiyo_rules = {rule("ﾔﾏﾀﾞ", "外注費", "", "課税仕入")};
         }, Row{T("2025/6/1"), N(55000), E(), T("ﾔﾏﾀﾞ")}, "普通預金 対象外 /  対象外"},
        {"a configuration without a rule", one_sided("kasi_kanjo", "未払金", "課税仕入"),
         Row{T("2025/6/1"), N(6540), E(), T("不明")}, " 対象外 / 未払金 対象外"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatternMap pm;
        pm.pattern.header_rows = 0;
        // The common rules are set before c.pattern runs, because some cases replace the list with
        // a rule of their own; the other order would undo that.
        pm.tekiyo_rules = {eneos, uriage};
        c.pattern(pm);
        ExcelImporter imp(pm);
        const auto lines = imp.apply_pattern({c.row});
        // One line is right even for the rule with its own column: its 6,540 equals the
        // withdrawal, so nothing of the row is left to book.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(taxes(lines[0]), U(c.want));
    }
}

// ---- the statement's own account keeps its side ------------------------------------

// A line as "debit(sub) tax / credit(sub) tax status".
QString booked(const ShiwakeLine& l) {
    // Writes an account with its sub-account as "未払金(ABC)", the same form as Shape::own, so
    // expected and booked text can be compared directly.
    auto side = [](const QString& kanjo, const QString& hojo) { return hojo.isEmpty() ? kanjo : kanjo + u'(' + hojo + u')'; };
    return QStringLiteral("%1 %2 / %3 %4 %5")
        .arg(side(l.kari_kanjo_name, l.kari_hojo_name), l.kari_zei_kubun, side(l.kasi_kanjo_name, l.kasi_hojo_name),
             l.kasi_zei_kubun, l.status);
}

// Every column mode, with the bank (debited by a deposit) or the card
// (credited by a use) as the statement's account, meets an expense rule of
// each kind: a use books the rule's expense against the own account; the
// other direction keeps the own account on its side, and the rule's expense
// is never put in its place.
TEST(OwnSide, ARuleNeverTakesTheStatementsOwnAccount) {
    struct Shape {
        const char* name;
        std::function<void(PatternMap&)> pattern;
        const char* own;      // as booked, with its sub-account
        // With column roles the direction follows the column or the sign, so a card's use is
        // "nyukin". With line configurations it follows the side of the own account: a credit is
        // "syukin" for bank and card alike.
        const char* use_dir;  // the direction whose lines credit the own account
        // Both rows carry 1,080 and the same description, so any difference between their lines
        // comes from the direction alone.
        Row use, other;
        bool other_reverses;  // the other row is a use's reversal (its column holds both signs)
    };
    const Cell d = T("2025/7/3");
    const Cell seven = T("ｾﾌﾞﾝｲﾚﾌﾞﾝ 1234");
    auto roles = [](bool single, const char* nk, const char* ns, const char* sk, const char* ss, const char* hojo,
                    const char* type = "") {
        return [=](PatternMap& pm) {
            if (single) pm.pattern.col_map = {{0, "date"}, {1, "kingaku"}, {3, "tekiyo"}};
            else pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
            pm.pattern.pat_type = U(type);
            pm.pattern.nyukin_kari_kanjo = U(nk);
            pm.pattern.nyukin_kasi_kanjo = U(ns);
            pm.pattern.syukin_kari_kanjo = U(sk);
            pm.pattern.syukin_kasi_kanjo = U(ss);
            // The pairs hold pointers into the pattern, so writing through sub changes pm itself.
            // A sub-account is set only beside a named account, as one without an account would
            // show on the empty side.
            for (auto [name, sub] : {std::pair{&pm.pattern.nyukin_kari_kanjo, &pm.pattern.nyukin_kari_hojo},
                                     std::pair{&pm.pattern.nyukin_kasi_kanjo, &pm.pattern.nyukin_kasi_hojo},
                                     std::pair{&pm.pattern.syukin_kari_kanjo, &pm.pattern.syukin_kari_hojo},
                                     std::pair{&pm.pattern.syukin_kasi_kanjo, &pm.pattern.syukin_kasi_hojo}})
                if (!name->isEmpty()) *sub = U(hojo);
        };
    };
    // One configuration per amount column: the own account on the given side.
    auto configs = [](std::vector<std::pair<int, const char*>> columns, const char* own, const char* hojo) {
        return [=](PatternMap& pm) {
            // Adds one configuration for each amount column. The vector is captured by copy, so
            // the returned function does not depend on the argument still existing.
            for (auto [col, side] : columns)
                pm.pattern.line_configs << config({{"date_cols", {0}}, {"amount_col", col}, {"tekiyo_cols", {3}},
                                                   {side, own}, {QByteArray(side) == "kari_kanjo" ? "kari_hojo" : "kasi_hojo", hojo}});
        };
    };
    const Shape shapes[] = {
        {"split columns, bank", roles(false, "普通預金", "", "", "普通預金", "みどり"), "普通預金(みどり)", "syukin",
         Row{d, E(), N(1080), seven}, Row{d, N(1080), E(), seven}, false},
        {"split columns, card on its two fields", roles(false, "", "未払金", "未払金", "", "ABC"), "未払金(ABC)", "nyukin",
         Row{d, N(1080), E(), seven}, Row{d, E(), N(1080), seven}, false},
        {"split columns, a refund in the uses' column", roles(false, "", "未払金", "未払金", "", "ABC"), "未払金(ABC)",
         "nyukin", Row{d, N(1080), E(), seven}, Row{d, N(-1080), E(), seven}, true},
        {"signed column, bank", roles(true, "普通預金", "", "", "普通預金", "みどり"), "普通預金(みどり)", "syukin",
         Row{d, N(-1080), E(), seven}, Row{d, N(1080), E(), seven}, false},
        {"signed column, card on its two fields", roles(true, "", "未払金", "未払金", "", "ABC"), "未払金(ABC)", "nyukin",
         Row{d, N(1080), E(), seven}, Row{d, N(-1080), E(), seven}, false},
        {"signed column, a card's pattern naming the deposit's credit", roles(true, "", "未払金", "", "", "ABC", "card"),
         "未払金(ABC)", "nyukin", Row{d, N(1080), E(), seven}, Row{d, N(-1080), E(), seven}, false},
        {"configurations, bank", configs({{1, "kari_kanjo"}, {2, "kasi_kanjo"}}, "普通預金", "みどり"), "普通預金(みどり)",
         "syukin", Row{d, E(), N(1080), seven}, Row{d, N(1080), E(), seven}, false},
        {"configurations, card", configs({{1, "kasi_kanjo"}, {2, "kari_kanjo"}}, "未払金", "ABC"), "未払金(ABC)", "syukin",
         Row{d, N(1080), E(), seven}, Row{d, E(), N(1080), seven}, false},
        {"configuration, a refund in the uses' column", configs({{1, "kasi_kanjo"}}, "未払金", "ABC"), "未払金(ABC)",
         "syukin", Row{d, N(1080), E(), seven}, Row{d, N(-1080), E(), seven}, true},
    };
    enum Kind { Both, BothNamingOwn, UsesOnly, OtherOnly, OwnColumn };
    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {{"a both-direction rule of the expense", Both},
                 {"a both-direction rule naming the own account too", BothNamingOwn},
                 {"a rule of the uses' direction", UsesOnly},
                 {"a rule of the other direction (the expense credited)", OtherOnly},
                 {"a both-direction rule with its own amount column", OwnColumn}};
    for (const Shape& s : shapes) {
        const QString own = U(s.own);
        // Splits the booked form back into its parts: "普通預金(みどり)" gives 普通預金 before the bracket
        // and "みどり)" after it, from which chopped(1) takes the closing bracket.
        const QString own_name = own.section(u'(', 0, 0), own_hojo = own.section(u'(', 1).chopped(1);
        for (const auto& k : kinds) {
            SCOPED_TRACE(QStringLiteral("%1, %2").arg(U(s.name), U(k.name)).toStdString());
            TekiyoRule r;
            r.name = U("ｾﾌﾞﾝ");
            r.keywords = {U("ｾﾌﾞﾝ")};
            r.zei_kubun = U("課税仕入8");
            (k.kind == OtherOnly ? r.kasi_kanjo_name : r.kari_kanjo_name) = U("福利厚生費");
            // The rule then gives both sides, with the own account as credit. On a deposit this
            // must not turn the line round or put the expense where the bank stands.
            if (k.kind == BothNamingOwn) {
                r.kasi_kanjo_name = own_name;
                r.kasi_hojo_name = own_hojo;
            }
            if (k.kind == UsesOnly) r.direction = U(s.use_dir);
            if (k.kind == OtherOnly) r.direction = U(s.use_dir) == u"nyukin" ? U("syukin") : U("nyukin");
            // Column 1 is blank in the use row only when the use is written in column 2, so the
            // rule reads the column that holds the use's amount. In split columns that column is
            // blank in the other row, and the rule finds nothing there.
            if (k.kind == OwnColumn) r.amount_col = s.use[1].is_blank() ? 2 : 1;  // the use's amount
            PatternMap pm;
            pm.pattern.header_rows = 0;
            s.pattern(pm);
            pm.tekiyo_rules = {r.to_dict()};
            ExcelImporter imp(pm);
            const auto lines = imp.apply_pattern({s.use, s.other});
            // One line for each row, also for the rule with its own column, since it takes the
            // full 1,080 and leaves no rest.
            ASSERT_EQ(lines.size(), 2);
            // True when exactly one of the two holds. A rule of the other direction credits the
            // expense on an ordinary row of that direction; the remaining rules credit it only on
            // a reversal, where the sides of a use are swapped. A reversal does not fit the rule
            // of the other direction, so that line stays unconverted.
            const bool expense_credited = (k.kind == OtherOnly) != s.other_reverses;
            // A use under a rule of the other direction keeps the own account on the credit, with
            // an empty debit and status unconv. It must not borrow the rule's expense.
            const QString use = k.kind == OtherOnly ? QStringLiteral(" 対象外 / %1 対象外 unconv").arg(own)
                                                    : QStringLiteral("福利厚生費 課税仕入8 / %1 対象外 ok").arg(own);
            const QString other = expense_credited ? QStringLiteral("%1 対象外 / 福利厚生費 課税仕入8 ok").arg(own)
                                                   : QStringLiteral("%1 対象外 /  対象外 unconv").arg(own);
            EXPECT_EQ(booked(lines[0]), use);
            EXPECT_EQ(booked(lines[1]), other);
            // Amounts are booked as magnitudes: a row of -1080 also gives 1080, and the sides
            // alone tell the direction.
            for (const ShiwakeLine& l : lines) EXPECT_EQ(l.kingaku, 1080);
        }
    }
}

// ---- a rule with a column of its own ------------------------------------------------

TEST(OwnAmountColumn, TheRestOfTheRowIsBookedByTheStandardLines) {
    // Each row moves 33,660, of which 660 stands in column 4. The fee rule books the 660 and the
    // standard lines the remaining 33,000; booking the row whole beside the fee would make 34,320.
    const struct {
        const char* name;
        bool signed_column;
        bool rest_rule;  // a rule that books rows matches the payee
        std::vector<const char*> want;
    } cases[] = {
        {"withdrawal column", false, false,
         {"支払手数料 / 普通預金 660 ok", " / 普通預金 33000 unconv"}},
        {"withdrawal column, a rule for the rest", false, true,
         {"支払手数料 / 普通預金 660 ok", "外注費 / 普通預金 33000 ok"}},
        {"signed column", true, false, {"支払手数料 / 普通預金 660 ok", " / 普通預金 33000 unconv"}},
        // The rule that books rows takes the rest, not the row once more.
        {"signed column, a rule for the rest", true, true,
         {"支払手数料 / 普通預金 660 ok", "外注費 / 普通預金 33000 ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatternMap pm = bank();
        if (c.signed_column) pm.pattern.col_map = {{0, "date"}, {2, "kingaku"}, {3, "tekiyo"}};
        // The fee rule names both accounts because its line is booked on its own, apart from the
        // lines of the pattern.
        pm.tekiyo_rules = {rule("ﾐﾄﾞﾘ", "支払手数料", "普通預金", "課税仕入", 4)};
        // The second rule has the same keyword but no amount column, so both match the row. It
        // supplies the account for the rest and must not book the full 33,660 again.
        if (c.rest_rule) pm.tekiyo_rules << rule("ﾐﾄﾞﾘ", "外注費", "", "課税仕入");
        ExcelImporter imp(pm);
        const auto lines = imp.apply_pattern(
            {Row{T("2025/6/25"), E(), N(c.signed_column ? -33660 : 33660), T("振込 ﾐﾄﾞﾘｺｳｷﾞｮｳ"), N(660)}});
        QStringList got;
        for (const ShiwakeLine& l : lines)
            got << QStringLiteral("%1 / %2 %3 %4").arg(l.kari_kanjo_name, l.kasi_kanjo_name).arg(l.kingaku).arg(l.status);
        QStringList want;
        for (const char* w : c.want) want << U(w);
        // Comparing the whole list also fixes the order, the fee before the rest, and shows up any
        // extra line.
        EXPECT_EQ(got, want);
    }
}

// Over seeded rows: the lines of a row add up to its amount whatever its fee.
TEST(OwnAmountColumn, EveryRowIsBookedWholeOverGeneratedRows) {
    std::mt19937 rng(20260625);
    PatternMap pm = bank();
    pm.tekiyo_rules = {rule("振込", "支払手数料", "普通預金", "課税仕入", 4), rule("振込", "外注費", "", "課税仕入")};
    Rows rows;
    std::vector<qint64> want;
    for (int i = 0; i < 2000; ++i) {
        const qint64 amount = 1 + qint64(rng() % 2'000'000);
        // The fee is 0, 330 or 660, and never more than the row. A row of 200 drawn with 330 gets
        // a fee of 200, which leaves no rest to book.
        const qint64 fee = std::min<qint64>(amount, qint64(rng() % 3) * 330);
        const bool deposit = rng() % 5 == 0;
        // A fee of 0 is written as a blank cell, so about a third of the rows have no amount for
        // the fee rule and must be booked whole by the other lines.
        rows.push_back(Row{T("2025/6/25"), deposit ? N(amount) : E(), deposit ? E() : N(amount),
                           T(QStringLiteral("振込 %1").arg(i)), fee ? N(fee) : E()});
        want.push_back(amount);
    }
    ExcelImporter imp(pm);
    std::vector<double> booked(rows.size(), 0.0);
    for (const ShiwakeLine& l : imp.apply_pattern(rows)) {
        // Without this check a negative line could hide an amount booked twice, since the sum for
        // the row would still agree.
        EXPECT_GT(l.kingaku, 0);
        // Lines are added to the row they came from, so too much on one row can't make up for too
        // little on another.
        booked[size_t(l.raw_row_index)] += l.kingaku;
    }
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(booked[i], double(want[i])) << i;
}

}  // namespace
