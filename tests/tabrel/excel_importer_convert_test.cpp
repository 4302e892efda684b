/*
 * Checks how spreadsheet rows become journal lines, by building small patterns, rules and rows in
 * memory and comparing accounts, taxes, amounts, dates and statuses. Rows go through column roles,
 * line configurations or the aggregate entry of a sheet, and the matching rules then fill accounts
 * or split the amount. The importer works on the caller's PatternMap rather than a copy, so
 * several tests change the map between calls and expect the next call to follow. Counters of
 * left-out rows belong to the last call and are read after it. The later tests feed a long sheet
 * in blocks, and settle when a negative amount is a reversal.
 */
#include "orvane/tabrel/excel_importer.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/text_util.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>

using orvane::Cell;
using tabrel::CompoundExpander;
using tabrel::CompoundLine;
using tabrel::CompoundRule;
using tabrel::ExcelImporter;
using tabrel::LineConfig;
using tabrel::PatternMap;
using tabrel::Row;
using tabrel::Rows;
using tabrel::RuleMap;
using tabrel::ShiwakeLine;
using tabrel::TekiyoRule;

namespace {

// The expected texts are Japanese, so literals are decoded as UTF-8 explicitly. An empty literal
// compares equal to a null QString, which lets the tables write "" for a name that was not set.
QString U(const char* s) { return QString::fromUtf8(s); }
// Dates and amounts given through this helper arrive as text, so the importer has to parse them;
// N() and Cell::date() hand over typed values instead.
Cell T(const char* s) { return Cell::text(U(s)); }
Cell N(qint64 v) { return Cell::integer(v); }
Cell E() { return Cell(); }

// A rule as the worker hands it on (both side taxes resolved).
RuleMap rule(QStringList keywords, const char* kari, const char* kasi, const char* direction = "both",
             const char* zei = "対象外") {
    TekiyoRule r;
    // An empty list makes a keyword-less rule, which the lookup treats as a fallback behind the
    // rules whose keywords match.
    r.keywords = keywords;
    r.kari_kanjo_name = U(kari);
    r.kasi_kanjo_name = U(kasi);
    r.direction = U(direction);
    // The default tax is a non-empty text, so a rule built without the last argument brings a tax
    // of its own. Pass "" to test what happens when the rule leaves the tax open.
    r.zei_kubun = U(zei);
    return r.to_dict();
}
QStringList K(std::initializer_list<const char*> ks) {
    QStringList out;
    for (const char* k : ks) out << U(k);
    return out;
}

CompoundLine cline(const char* mode, const char* expr = "", const char* kari = "", const char* kasi = "") {
    CompoundLine l;
    l.amount_mode = U(mode);
    // The factor stays text, as a user would type it, so that a table can also pass blanks around
    // it, an empty factor or one that is no number.
    l.amount_expr = U(expr);
    l.kari_kanjo = U(kari);
    l.kasi_kanjo = U(kasi);
    return l;
}

// ---- compound expansion ------------------------------------------------------

TEST(CompoundExpand, AmountModes) {
    // The ratio lines are worked out first, the remainder next and the counterpart last. For 1000
    // with 0.9 this gives 900, then 1000 - 900 = 100, then 900 + 100 = 1000; the counterpart is
    // not deducted from the remainder. Halves go to the even neighbour: 500.5 gives 500 and 1501.5
    // gives 1502. A factor such as "1e2" counts as 0 and the line still has the status ok, while a
    // manual line is 0 and unconv.
    const struct {
        const char* name;
        std::vector<CompoundLine> lines;
        double base;
        // One amount and one status for each rule line, in rule order; the loop below uses the
        // same index for all three lists.
        std::vector<double> amounts;
        std::vector<const char*> statuses;
    } cases[] = {
        {"counterpart, ratio, remainder",
         {cline("counterpart_sum"), cline("ratio", "0.9"), cline("remainder")},
         1000,
         {1000, 900, 100},
         {"ok", "ok", "ok"}},
        {"ratio half to even", {cline("ratio", "0.5")}, 1001, {500}, {"ok"}},
        {"ratio 1.5 of 1001", {cline("ratio", "1.5")}, 1001, {1502}, {"ok"}},
        {"manual line", {cline("fixed"), cline("manual")}, 800, {800, 0}, {"ok", "unconv"}},
        {"bad and empty factors", {cline("ratio", "abc"), cline("ratio", ""), cline("ratio", "1e2")}, 100, {0, 0, 0},
         {"ok", "ok", "ok"}},
        {"unknown mode is a remainder", {cline("ratio", " 0.3 "), cline("whatever")}, 1000, {300, 700}, {"ok", "ok"}},
        {"counterpart counts manual as 0",
         {cline("fixed"), cline("manual"), cline("counterpart_sum")},
         250,
         {250, 0, 250},
         {"ok", "unconv", "ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompoundRule r;
        r.id = 7;
        r.lines = QList<CompoundLine>(c.lines.begin(), c.lines.end());
        // Needs at least one line in the case. Only the first line gets a text of its own, so the
        // others show the fallback to the text of the row.
        r.lines[0].tekiyo = U("専用摘要");
        // The rounding "round": a half to the even neighbour.
        const auto lines = CompoundExpander(U("round")).expand(r, QDate(2025, 4, 1), c.base, U("元の摘要"), 5);
        // A failed ASSERT leaves the whole test function, so the remaining cases are not run; it
        // has to stand before the loop, which would otherwise index past the end of the shorter
        // list.
        ASSERT_EQ(lines.size(), qsizetype(c.amounts.size()));
        for (qsizetype k = 0; k < lines.size(); ++k) {
            // Exact comparison of doubles works here because the expected amounts are whole
            // numbers after rounding.
            EXPECT_EQ(lines[k].kingaku, c.amounts[size_t(k)]) << k;
            EXPECT_EQ(lines[k].status, U(c.statuses[size_t(k)])) << k;
            EXPECT_EQ(lines[k].compound_rule_id, 7);
            // Line numbers count from 0 in the order of the rule's lines, not in the order in
            // which the amounts are worked out.
            EXPECT_EQ(lines[k].compound_line_no, k);
            EXPECT_EQ(lines[k].raw_row_index, 5);
            EXPECT_EQ(lines[k].shi_date, QDate(2025, 4, 1));
            EXPECT_EQ(lines[k].tekiyo, k == 0 ? U("専用摘要") : U("元の摘要"));
        }
    }
}

// ---- line-configuration mode ---------------------------------------------------

LineConfig config(std::initializer_list<std::pair<const char*, LineConfig>> kv) {
    // Keys that a test leaves out stay absent, so the importer's own defaults apply to them, for
    // instance for amount_abs and skip_empty_amount.
    LineConfig c = LineConfig::object();
    for (const auto& [k, v] : kv) c[k] = v;
    return c;
}

// Rule lookup as it fills the open side of a one-sided line configuration.
TEST(LineConfigRuleFill, LookupCases) {
    // A usable rule names an account for the open side, does not put the bank on the wrong side
    // and fits the direction. Among the usable ones the first in list order with a matching
    // keyword wins, and the first keyword-less rule is taken only when no keyword matches. With
    // 雑収入 (no keyword) listed before 売掛金 (振込), the text 振込 therefore gives 売掛金.
    const struct {
        const char* name;
        bool debit_given;  // the configuration gives the debit 普通預金, else the credit
        std::vector<RuleMap> rules;
        const char* tekiyo;
        // An empty text means that no rule could be used, and the line is then expected to be
        // unconv.
        const char* filled;  // the other side's account after the lookup
    } cases[] = {
        {"rule debiting the bank fills the credit", true, {rule(K({"入金"}), "普通預金", "売上高")}, "入金 A社", "売上高"},
        {"rule crediting the bank is withdrawal-only", true, {rule(K({"入金"}), "支払手数料", "普通預金")}, "入金 A社", ""},
        {"earlier of two matching rules", true,
         {rule(K({"振込"}), "", "売掛金"), rule(K({"A社"}), "", "前受金")}, "振込 A社", "売掛金"},
        {"order counts, not the keyword position", true,
         {rule(K({"A社"}), "", "前受金"), rule(K({"振込"}), "", "売掛金")}, "振込 A社", "前受金"},
        {"keyword rule beats an earlier keyword-less one", true,
         {rule({}, "", "雑収入"), rule(K({"振込"}), "", "売掛金")}, "振込", "売掛金"},
        {"first keyword-less rule when nothing matches", true,
         {rule(K({"zzz"}), "", "売掛金"), rule({}, "", "雑収入"), rule({}, "", "仮受金")}, "振込", "雑収入"},
        {"blank keyword counts as none", true, {rule(K({" ", ""}), "", "雑収入")}, "振込", "雑収入"},
        {"case distinguished", true, {rule(K({"abc"}), "", "売掛金")}, "ABC入金", ""},
        {"widths folded, as a rule made from a journal needs", true, {rule(K({"ＡＢＣ"}), "", "売掛金")}, "ABC入金", "売掛金"},
        {"a rule naming no account for the open side is passed over", true,
         {rule(K({"入金"}), "支払手数料", ""), rule(K({"A社"}), "", "売掛金")}, "入金 A社", "売掛金"},
        {"withdrawal-only rule skipped for a deposit", true,
         {rule(K({"振込"}), "", "売掛金", "syukin"), rule(K({"振込"}), "", "前受金", "nyukin")}, "振込", "前受金"},
        {"withdrawal: rule crediting the bank fills the debit", false,
         {rule(K({"手数料"}), "支払手数料", "普通預金")}, "振込手数料", "支払手数料"},
        {"withdrawal: rule debiting the bank is skipped", false,
         {rule(K({"手数料"}), "普通預金", "雑収入"), rule(K({"振込"}), "仮払金", "")}, "振込手数料", "仮払金"},
        {"overlapping keywords", false,
         {rule(K({"ABCD"}), "A", ""), rule(K({"BC"}), "B", "")}, "xABCx", "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatternMap pm;
        pm.pattern.header_rows = 0;
        // The single row is date, amount, description. The known account sits on the debit for a
        // deposit and on the credit for a withdrawal, and the key of the other side is left out so
        // that the lookup has something to fill.
        pm.pattern.line_configs = {config({{"date_cols", {0}}, {"amount_col", 1}, {"tekiyo_cols", {2}},
                                           {c.debit_given ? "kari_kanjo" : "kasi_kanjo", "普通預金"}})};
        pm.tekiyo_rules = QList<RuleMap>(c.rules.begin(), c.rules.end());
        ExcelImporter imp(pm);
        const auto lines = imp.apply_pattern({Row{T("2025/4/1"), N(1000), T(c.tekiyo)}});
        ASSERT_EQ(lines.size(), 1);
        const ShiwakeLine& l = lines[0];
        // Looks at the side the configuration left open, the credit when the debit was given and
        // the reverse.
        EXPECT_EQ(c.debit_given ? l.kasi_kanjo_name : l.kari_kanjo_name, U(c.filled));
        // Tests the first character of the literal, so an empty expected account selects unconv
        // and any other selects ok.
        EXPECT_EQ(l.status, U(*c.filled ? "ok" : "unconv"));
    }
}

// The rule gives the account, the sub-account and its general tax. Its replacement text and its
// side taxes have no effect in line-configuration mode, unlike the replacement text in column-role
// mode.
TEST(LineConfigRuleFill, TakesRuleSubAccountAndTaxOnly) {
    PatternMap pm;
    pm.pattern.header_rows = 0;
    pm.pattern.line_configs = {config({{"date_cols", {0}}, {"amount_col", 1}, {"tekiyo_cols", {2}},
                                       {"kari_kanjo", "普通預金"}, {"kasi_zei", "課税売上"}})};
    RuleMap r = rule(K({"入金"}), "", "売掛金", "both", "非課売上");
    r.kasi_hojo = U("A社");
    r.kasi_zei_kubun = U("課税売上10%");  // side taxes are not read in this mode
    r.tekiyo_replace = U("置換");
    // An empty tax on purpose: the second row has to keep the 課税売上 of the configuration, while the
    // first takes the 非課売上 of its rule.
    RuleMap plain = rule(K({"別件"}), "", "雑収入", "both", "");
    pm.tekiyo_rules = {r, plain};
    ExcelImporter imp(pm);
    const auto lines = imp.apply_pattern({Row{T("2025/4/1"), N(10), T("入金")}, Row{T("2025/4/1"), N(20), T("別件")}});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].kasi_kanjo_name, U("売掛金"));
    EXPECT_EQ(lines[0].kasi_hojo_name, U("A社"));
    EXPECT_EQ(lines[0].kasi_zei_kubun, U("非課売上"));
    // The rule carries a replacement text, yet the description of the row stands.
    EXPECT_EQ(lines[0].tekiyo, U("入金"));
    EXPECT_EQ(lines[1].kasi_zei_kubun, U("課税売上"));  // an empty rule tax keeps the configuration's
}

// Each data row is offered to both configurations, and one that finds an amount in its column
// gives a line. Both hold for the row of 2 April, which gives 300 by the first configuration and
// then 400 by the second, both with the same row index.
TEST(LineConfigMode, RowsDatesAndConfigurations) {
    PatternMap pm;
    pm.pattern.header_rows = 1;
    pm.pattern.footer_rows = 1;
    // The blanks around the account name must be trimmed, and the empty debit tax must come out as
    // 対象外. The first configuration joins columns 3 and 4 into the description.
    pm.pattern.line_configs = {
        config({{"date_cols", {0}}, {"amount_col", 1}, {"tekiyo_cols", {3, 4}}, {"tekiyo2_cols", {5}},
                {"kari_kanjo", " 普通預金 "}, {"kasi_kanjo", "売上高"}, {"kari_zei", ""}}),
        config({{"date_cols", {0}}, {"amount_col", 2}, {"tekiyo_cols", {3}}, {"kari_kanjo", "支払手数料"},
                {"kasi_kanjo", "普通預金"}, {"kari_zei", "課税仕入"}}),
    };
    // Row 0 is the header and row 5 the footer. Row 1 has an amount but no date before it, so it
    // gives nothing. Row 3 repeats the date above through 〃. Rows may be shorter than the
    // configured columns; a cell beyond the end reads as empty.
    const Rows rows = {
        {T("日付"), T("入金"), T("出金"), T("摘要")},
        {E(), N(500), E(), T("日付なし")},
        {T("2025/4/1"), N(1000), E(), T("A")},
        {T("〃"), E(), T("200"), T("B"), E(), T("メモ")},
        {Cell::date(QDate(2025, 4, 2)), N(300), Cell::real(400.5), T(" C "), T("x")},
        {T("合計"), N(1800), N(600)},
    };
    ExcelImporter imp(pm);
    // Collected as pairs so that the order and the number of calls are checked along with the
    // values.
    std::vector<std::pair<int, int>> progress;
    const auto lines = imp.apply_pattern(rows, [&](int i, int n) { progress.emplace_back(i, n); });
    // Six rows less one header and one footer row leave a total of 4. The count starts at 1 and
    // also moves on for the undated row, which gives no line.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    ASSERT_EQ(lines.size(), 4);
    const struct {
        int row;
        QDate date;
        double amount;
        const char* kari;
        const char* tekiyo;
        const char* tekiyo2;
    } want[] = {
        {2, QDate(2025, 4, 1), 1000, "普通預金", "A", ""},
        {3, QDate(2025, 4, 1), 200, "支払手数料", "B", ""},
        {4, QDate(2025, 4, 2), 300, "普通預金", "C x", ""},
        {4, QDate(2025, 4, 2), 400, "支払手数料", "C", ""},
    };
    // Lines come in row order and, within a row, in the order of the configurations. The third and
    // fourth show the text of 2 April read twice: "C x" from two columns, "C" from one.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].raw_row_index, want[i].row);
        EXPECT_EQ(lines[i].shi_date, want[i].date);
        EXPECT_EQ(lines[i].kingaku, want[i].amount);
        EXPECT_EQ(lines[i].kari_kanjo_name, U(want[i].kari));
        EXPECT_EQ(lines[i].tekiyo, U(want[i].tekiyo));
        EXPECT_EQ(lines[i].status, U("ok"));
        EXPECT_EQ(lines[i].compound_rule_id, 0);
    }
    EXPECT_EQ(lines[0].kari_zei_kubun, U("対象外"));
    EXPECT_EQ(lines[1].kari_zei_kubun, U("課税仕入"));
    // The credit tax is not given in the first configuration at all, and a missing key ends as 対象外
    // just like the empty one checked above.
    EXPECT_EQ(lines[0].kasi_zei_kubun, U("対象外"));
}

TEST(LineConfigMode, AmountFlagsColumnListsAndJoinedDates) {
    PatternMap pm;
    pm.pattern.header_rows = 0;
    pm.pattern.line_configs = {
        // year, month and day in three columns; non-index entries skipped
        config({{"date_cols", {0, "x", 1, -1, 2}}, {"amount_col", 3}, {"amount_abs", false}, {"kari_kanjo", "A"}}),
        config({{"date_cols", {0, 1, 2}}, {"amount_col", 4}, {"skip_empty_amount", false}, {"kasi_kanjo", "B"}}),
        config({{"date_cols", {0, 1, 2}}, {"amount_col", "3"}, {"skip_empty_amount", false}, {"kasi_kanjo", "C"},
                {"tekiyo_cols", {9, 1.5, 2}}}),
    };
    ExcelImporter imp(pm);
    // Four cells, so column 3 is the last. The date list {0, "x", 1, -1, 2} shrinks to columns 0,
    // 1 and 2, which join to 2025, 4, 1. Column 4 lies beyond the row and reads as an empty
    // amount.
    const auto lines = imp.apply_pattern({Row{T("2025"), T("4"), T("1"), N(-500)}});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].shi_date, QDate(2025, 4, 1));
    EXPECT_EQ(lines[0].kingaku, 500);  // a column of one sign: amounts of its own direction
    // Only the debit is given and there are no rules to fill the credit.
    EXPECT_EQ(lines[0].status, U("unconv"));
    EXPECT_EQ(lines[1].kingaku, 0);  // an empty amount still gives a line
    EXPECT_EQ(lines[2].kingaku, 0);  // a column that is no number means no amount
    // Of the columns {9, 1.5, 2}, the first lies beyond the row and the second is no index, so
    // only the cell "1" of column 2 is left.
    EXPECT_EQ(lines[2].tekiyo, U("1"));
}

// ---- compound rules in both row modes ---------------------------------------------

TEST(CompoundMatch, RowsTakenByCompoundRules) {
    // Compound rules are tried in list order, and the first enabled one that matches takes the
    // row. This disabled rule comes first and matches the same word, so its accounts X and Y would
    // show up if the flag were ignored.
    CompoundRule off;
    off.id = 1;
    off.enabled = false;
    off.keywords = K({"カード"});
    off.lines = {cline("fixed", "", "X", "Y")};
    CompoundRule card;
    card.id = 2;
    // The empty keyword must match nothing. Otherwise this rule would also take the row "ab",
    // which is expected to become a standard line.
    card.keywords = K({"", "カード"});
    card.lines = {cline("fixed", "", "未払金", ""), cline("ratio", "0.1", "", "支払手数料")};
    // Differs from the account rules, where a blank keyword counts as none. Here it is compared as
    // written, so "a b" matches and "ab" does not. The rule has no lines, so the row it takes
    // gives none and does not fall back to a standard line.
    CompoundRule space;
    space.id = 3;
    space.keywords = K({" "});  // a blank keyword matches any text with a space

    // Column-role mode.
    PatternMap pm;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}, {4, "tekiyo2"}};
    pm.pattern.compound_rules = {off, card, space};
    pm.pattern.nyukin_kari_kanjo = U("普通預金");
    pm.pattern.header_rows = 0;
    ExcelImporter imp(pm);
    // The first row gives 1000 and a tenth of it, 100. The second has no amount, the third is
    // taken by the rule without lines, and the fourth is a standard line: 2 + 0 + 0 + 1 = 3.
    const auto lines = imp.apply_pattern({
        Row{T("2025/4/1"), E(), N(1000), T("カード"), T("補足")},
        Row{T("2025/4/2"), E(), E(), T("カード 0円")},     // no amount: nothing to book
        Row{T("2025/4/3"), N(50), E(), T("a b")},          // the rule without lines takes the row
        Row{T("2025/4/4"), N(70), E(), T("ab")},
    });
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].compound_rule_id, 2);
    EXPECT_EQ(lines[0].kingaku, 1000);
    EXPECT_EQ(lines[1].kingaku, 100);
    EXPECT_EQ(lines[1].tekiyo2, U("補足"));
    // An id of 0 marks a line that no compound rule made.
    EXPECT_EQ(lines[2].compound_rule_id, 0);
    EXPECT_EQ(lines[2].kingaku, 70);

    // Line-configuration mode: a column of negative numbers only holds amounts
    // of the configuration's own direction.
    PatternMap lc;
    lc.pattern.header_rows = 0;
    lc.pattern.compound_rules = {card};
    // No account is given in the configuration; the ones on the lines come from the compound rule.
    // The configuration supplies the date, the amount and the texts.
    lc.pattern.line_configs = {config({{"date_cols", {0}}, {"amount_col", 1}, {"amount_abs", false},
                                       {"tekiyo_cols", {2}}, {"tekiyo3_cols", {3}}})};
    ExcelImporter imp2(lc);
    // The column holds only a negative number, so -1000 counts as 1000 in the column's own
    // direction and the ratio line becomes 100.
    const auto l2 = imp2.apply_pattern({Row{T("2025/4/1"), N(-1000), T("カード"), T("三")}});
    ASSERT_EQ(l2.size(), 2);
    EXPECT_EQ(l2[0].kingaku, 1000);
    EXPECT_EQ(l2[1].kingaku, 100);
    EXPECT_EQ(l2[1].tekiyo3, U("三"));
    // This line has a credit account and no debit. For a line of a compound rule one side is
    // enough to be ok.
    EXPECT_EQ(l2[1].status, U("ok"));
}

// ---- column-role mode ------------------------------------------------------------

PatternMap bank_pattern() {
    // Only the bank's own side is set: the debit of deposits and the credit of withdrawals. The
    // other side stays open, so a row that no rule fills comes out as unconv. Tests whose first
    // row already holds data set header_rows back to 0.
    PatternMap pm;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    pm.pattern.header_rows = 1;
    pm.pattern.nyukin_kari_kanjo = U("普通預金");
    pm.pattern.syukin_kasi_kanjo = U("普通預金");
    return pm;
}

TEST(ColumnRoleMode, StandardLinesWithBankDirection) {
    PatternMap pm = bank_pattern();
    pm.pattern.syukin_kari_kanjo = U("仮払金");
    pm.pattern.nyukin_zei = U("課税売上");
    // Both rules match 利息. The first debits the bank and so serves deposits only; the withdrawal
    // passes over it and takes 支払利息 from the second.
    pm.tekiyo_rules = {rule(K({"利息"}), "普通預金", "受取利息", "both", "非課売上"),
                       rule(K({"利息"}), "支払利息", "", "both", "課税仕入")};
    ExcelImporter imp(pm);
    // The row 不明 comes before any readable date and gives nothing. The row with 1000 and 300 gives
    // two lines, the deposit first. The undated row after it takes over 3 April, and the last has
    // no amount. That makes 1 + 1 + 2 + 1 = 5 lines.
    const Rows rows = {
        {T("日付"), T("入金"), T("出金"), T("摘要")},
        {T("不明"), N(5), E(), T("日付前")},
        {T("2025/4/1"), N(100), E(), T("普通預金利息")},
        {T("2025/4/2"), E(), N(50), T("貸付利息")},
        {T("2025/4/3"), N(1000), N(300), T("振替")},
        {E(), N(10), E(), T("続き")},
        {T("2025/4/5"), E(), E(), T("金額なし")},
    };
    const auto lines = imp.apply_pattern(rows);
    ASSERT_EQ(lines.size(), 5);
    const struct {
        int row;
        QDate date;
        double amount;
        const char *kari, *kasi, *kari_zei, *kasi_zei, *status;
    } want[] = {
        // The tax on the counterpart of the bank account, the bank side 対象外;
        // a counterpart without an account carries no tax yet.
        {2, QDate(2025, 4, 1), 100, "普通預金", "受取利息", "対象外", "非課売上", "ok"},
        {3, QDate(2025, 4, 2), 50, "支払利息", "普通預金", "課税仕入", "対象外", "ok"},
        {4, QDate(2025, 4, 3), 1000, "普通預金", "", "対象外", "対象外", "unconv"},
        {4, QDate(2025, 4, 3), 300, "仮払金", "普通預金", "対象外", "対象外", "ok"},
        {5, QDate(2025, 4, 3), 10, "普通預金", "", "対象外", "対象外", "unconv"},
    };
    // The two unconv lines also show that the pattern's deposit tax 課税売上 is held back until the
    // counterpart has an account.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].raw_row_index, want[i].row);
        EXPECT_EQ(lines[i].shi_date, want[i].date);
        EXPECT_EQ(lines[i].kingaku, want[i].amount);
        EXPECT_EQ(lines[i].kari_kanjo_name, U(want[i].kari));
        EXPECT_EQ(lines[i].kasi_kanjo_name, U(want[i].kasi));
        EXPECT_EQ(lines[i].kari_zei_kubun, U(want[i].kari_zei));
        EXPECT_EQ(lines[i].kasi_zei_kubun, U(want[i].kasi_zei));
        EXPECT_EQ(lines[i].status, U(want[i].status));
    }
}

// Which side comes from the pattern and which from the rule, sub-accounts included.
TEST(ColumnRoleMode, AccountSourcesOfStandardLines) {
    // Names starting with P come from the pattern, those with R from the rule. When the pattern
    // names the bank, that side keeps the pattern's account and sub-account and the rule fills
    // only the counterpart. When it does not, the rule fills both sides. A rule without a
    // sub-account leaves the pattern's one in place, so R借 can stand next to P借補.
    const struct {
        const char* name;
        bool deposit;
        bool bank_account_set;  // nyukin_kari_kanjo / syukin_kasi_kanjo
        bool rule_hojo;
        const char *kari, *kari_hojo, *kasi, *kasi_hojo;
    } cases[] = {
        {"deposit, bank set", true, true, true, "普通預金", "P借補", "R貸", "R貸補"},
        {"deposit, bank empty", true, false, true, "R借", "R借補", "R貸", "R貸補"},
        {"deposit, bank empty, rule without sub", true, false, false, "R借", "P借補", "R貸", "P貸補"},
        {"withdrawal, bank set", false, true, true, "R借", "R借補", "普通預金", "P貸補"},
        {"withdrawal, bank empty", false, false, true, "R借", "R借補", "R貸", "R貸補"},
        {"withdrawal, bank empty, rule without sub", false, false, false, "R借", "P借補", "R貸", "P貸補"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PatternMap pm = bank_pattern();
        pm.pattern.header_rows = 0;
        auto& p = pm.pattern;
        // Both directions are cleared together, so the same setup serves the deposit and the
        // withdrawal cases.
        if (!c.bank_account_set) p.nyukin_kari_kanjo = p.syukin_kasi_kanjo = QString();
        // Set for both directions and both sides, so that an expected P name shows the pattern's
        // value surviving and not merely an unset field.
        p.nyukin_kari_hojo = p.syukin_kari_hojo = U("P借補");
        p.nyukin_kasi_hojo = p.syukin_kasi_hojo = U("P貸補");
        RuleMap r = rule(K({"件"}), "R借", "R貸", "both", "");
        if (c.rule_hojo) {
            r.kari_hojo = U("R借補");
            r.kasi_hojo = U("R貸補");
        }
        r.tekiyo_replace = U("置換1");
        r.tekiyo2_replace = U("置換2");
        pm.tekiyo_rules = {r};
        ExcelImporter imp(pm);
        const auto lines =
            imp.apply_pattern({c.deposit ? Row{T("2025/4/1"), N(1), E(), T("件")} : Row{T("2025/4/1"), E(), N(1), T("件")}});
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].kari_kanjo_name, U(c.kari));
        EXPECT_EQ(lines[0].kari_hojo_name, U(c.kari_hojo));
        EXPECT_EQ(lines[0].kasi_kanjo_name, U(c.kasi));
        EXPECT_EQ(lines[0].kasi_hojo_name, U(c.kasi_hojo));
        // Replacement texts do apply to standard lines in this mode, unlike in line configurations
        // and in the aggregate entry.
        EXPECT_EQ(lines[0].tekiyo, U("置換1"));
        EXPECT_EQ(lines[0].tekiyo2, U("置換2"));
    }
}

TEST(ColumnRoleMode, AmountModesAndDates) {
    // One signed column forces the single mode.
    PatternMap single;
    // A column with the role kingaku carries both directions in its sign: -300 is a withdrawal of
    // 300 and the text "300" a deposit of 300.
    single.pattern.col_map = {{0, "date"}, {1, "kingaku"}, {2, "tekiyo"}};
    single.pattern.header_rows = 0;
    ExcelImporter si(single);
    auto lines = si.apply_pattern({Row{T("2025/4/1"), N(-300), T("出")}, Row{T("2025/4/1"), T("300"), T("入")}});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].kingaku, 300);
    EXPECT_EQ(lines[0].kari_zei_kubun, U("対象外"));  // withdrawal line
    EXPECT_EQ(lines[1].kingaku, 300);

    // Without abs_amount as with it: a column of negative numbers only holds
    // amounts of its own direction; a negative number in a column of both
    // signs is a reversal of that direction.
    PatternMap signed_split = bank_pattern();
    signed_split.pattern.header_rows = 0;
    signed_split.pattern.abs_amount = false;
    ExcelImporter ss(signed_split);
    // The deposit column holds -100 and 100.5, so both signs, and its -100 reverses a deposit. The
    // withdrawal column holds only -5, which is therefore a plain withdrawal of 5. The fraction
    // 100.5 goes to the even 100.
    lines = ss.apply_pattern({Row{T("2025/4/1"), N(-100), N(-5), T("x")}, Row{T("2025/4/1"), Cell::real(100.5), E(), T("y")}});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].kingaku, 100);
    EXPECT_EQ(lines[0].kasi_kanjo_name, U("普通預金"));  // the deposit reversed
    EXPECT_EQ(lines[0].kari_kanjo_name, U(""));
    EXPECT_EQ(lines[1].kingaku, 5);  // a withdrawal
    EXPECT_EQ(lines[1].kasi_kanjo_name, U("普通預金"));
    EXPECT_EQ(lines[2].kingaku, 100);
    EXPECT_EQ(lines[2].kari_kanjo_name, U("普通預金"));

    // Date cells found by the date-column search when no role names the column.
    PatternMap nodate;
    nodate.pattern.col_map = {{1, "nyukin"}, {2, "tekiyo"}};
    nodate.pattern.header_rows = 1;
    ExcelImporter nd(nodate);
    // Column 0 has no role in the map, and the dates have to be recognised by their content. The
    // time 9:30 of the last cell is dropped, leaving the day.
    lines = nd.apply_pattern({Row{T("日付"), T("入金"), T("摘要")},
                              Row{Cell::date(QDate(2025, 4, 1)), N(1), T("a")},
                              Row{Cell::date_time(QDateTime(QDate(2025, 4, 2), QTime(9, 30))), N(2), T("b")}});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].shi_date, QDate(2025, 4, 2));

    // Sheet and manual dates.
    PatternMap sheet = bank_pattern();
    sheet.pattern.header_rows = 0;
    // The rows hold a date from another year in the first row and none in the second. Both must
    // get the date of the sheet, so the date column is not consulted for this source.
    sheet.pattern.date_source = U("sheet_name");
    sheet.sheet_name = U("2025年4月");
    // Stands in for a sheet name that holds no date itself. The name 2025年4月 is read directly as
    // the first of that month, and Sheet1 is looked up here.
    sheet.sheet_dates = {{U("Sheet1"), U("2025/05/10")}};
    ExcelImporter sh(sheet);
    const Rows two = {Row{T("2024/1/1"), N(1), E(), T("a")}, Row{E(), N(2), E(), T("b")}};
    lines = sh.apply_pattern(two);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].shi_date, QDate(2025, 4, 1));
    // Changed after the importer was built; the next call already works with the new name.
    sheet.sheet_name = U("Sheet1");
    lines = sh.apply_pattern(two);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].shi_date, QDate(2025, 5, 10));
    sheet.sheet_name = U("明細");
    // Neither the name nor the table gives a date for this sheet. The rows are left out although
    // the first has a date cell of its own.
    EXPECT_TRUE(sh.apply_pattern(two).isEmpty());

    sheet.pattern.date_source = U("manual");
    // The manual date is still empty at this point, and there is no fallback to the sheet or to
    // the rows.
    EXPECT_TRUE(sh.apply_pattern(two).isEmpty());
    sheet.manual_date = U("2025/06/30");
    lines = sh.apply_pattern(two);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].shi_date, QDate(2025, 6, 30));
}

TEST(ColumnRoleMode, AmountTexts) {
    // At most one of the two amounts is set, and both at 0 mean that the text gives no line. A
    // sign may follow the currency mark, full-width digits are read, and 12.5 and 13.5 go to the
    // even 12 and 14. Exponents are not accepted. The 16-digit number is below 2^53, so a double
    // still holds it exactly.
    const struct {
        const char* text;
        double deposit;
        double withdrawal;
    } cases[] = {
        {"1,234", 1234, 0},       {"-1,234", 0, 1234},     {"0012", 12, 0},
        {" 12 ", 12, 0},          {"+5", 5, 0},            {"12.5", 12, 0},
        {"13.5", 14, 0},          {"¥-2,000", 0, 2000},    {"１２３", 123, 0},
        {"1234567890123456", 1234567890123456, 0},         {"-", 0, 0},
        {",5", 5, 0},             {"5,", 5, 0},            {"1e3", 0, 0},
    };
    PatternMap pm;
    pm.pattern.col_map = {{0, "date"}, {1, "kingaku"}};
    pm.pattern.header_rows = 0;
    pm.pattern.nyukin_kari_kanjo = U("普通預金");
    ExcelImporter imp(pm);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto lines = imp.apply_pattern({Row{T("2025/4/1"), T(c.text)}});
        // One of the two is 0 in every case, so the sum is the expected amount without a choice of
        // direction.
        const double want = c.deposit + c.withdrawal;
        ASSERT_EQ(lines.size(), want > 0 ? 1 : 0);
        if (want > 0) {
            EXPECT_EQ(lines[0].kingaku, want);
            // Only the debit account of deposits is set in the pattern, so its presence shows
            // which direction the sign selected.
            EXPECT_EQ(lines[0].kari_kanjo_name, c.deposit > 0 ? U("普通預金") : QString());
        }
    }
}

// The rules are added to the map after the importer was built, and the same row changes from
// unconv to 売掛金. The importer therefore depends on the caller's map, which has to live at least as
// long as the importer.
TEST(ColumnRoleMode, RulesAreReadAtEveryCall) {
    PatternMap pm = bank_pattern();
    pm.pattern.header_rows = 0;
    ExcelImporter imp(pm);
    const Rows rows = {Row{T("2025/4/1"), N(1), E(), T("売上 A社")}};
    EXPECT_EQ(imp.apply_pattern(rows)[0].status, U("unconv"));
    pm.tekiyo_rules = {rule(K({"A社"}), "", "売掛金")};
    EXPECT_EQ(imp.apply_pattern(rows)[0].kasi_kanjo_name, U("売掛金"));
}

TEST(ColumnRoleMode, RuleByRulePath) {
    PatternMap pm = bank_pattern();
    pm.pattern.header_rows = 0;
    // The role kingaku stands beside the separate deposit and withdrawal columns. Here the column
    // only feeds the rule that names it as its amount column.
    pm.pattern.col_map[7] = U("kingaku");
    pm.pattern.syukin_kari_kanjo = U("仮払金");
    RuleMap fee = rule(K({"カード"}), "支払手数料", "普通預金");
    fee.amount_col = 4;
    RuleMap tax = rule(K({"カード"}), "租税公課", "普通預金", "both", "課税仕入");
    tax.amount_col = 5;
    tax.tekiyo_col = 6;
    tax.tekiyo2_replace = U("印紙");
    // A disabled copy placed before the original: if the flag were ignored, the fee of 100 would
    // be booked twice.
    RuleMap off = fee;
    off.enabled = false;
    RuleMap on_deposit_col = rule({}, "普通預金", "雑収入");
    on_deposit_col.amount_col = 1;  // the deposit column: only rows with a deposit
    RuleMap one_sided = rule(K({"会費"}), "諸会費", "");
    one_sided.amount_col = 7;  // the "kingaku" cell
    pm.tekiyo_rules = {off, fee, tax, on_deposit_col, one_sided};

    // The first row books 100 and 200 by the two card rules and leaves 1000 - 300 = 700. The
    // second has no deposit for the keyword-less rule, so its 500 stays whole. The third books 80
    // and leaves 500 - 80 = 420. Together that is 3 + 1 + 2 = 6 lines.
    const Rows rows = {
        Row{T("2025/4/1"), E(), N(1000), T("カード利用"), N(100), N(200), T(" 収入印紙 ")},
        Row{T("2025/4/2"), E(), N(500), T("その他")},
        Row{T("2025/4/3"), E(), N(500), T("年会費"), E(), E(), E(), N(-80)},
    };
    // Both types must give the same six lines here; they differ only in the status checked in the
    // inner block.
    for (const char* type : {"single", "compound"}) {
        SCOPED_TRACE(type);
        pm.pattern.shiwake_type = U(type);
        ExcelImporter imp(pm);
        const auto lines = imp.apply_pattern(rows);
        ASSERT_EQ(lines.size(), 6);
        EXPECT_EQ(lines[0].kari_kanjo_name, U("支払手数料"));
        EXPECT_EQ(lines[0].kingaku, 100);
        EXPECT_EQ(lines[0].tekiyo, U("カード利用"));
        EXPECT_EQ(lines[1].kari_kanjo_name, U("租税公課"));
        EXPECT_EQ(lines[1].kingaku, 200);
        // The text comes from the rule's own description column and is trimmed. The fee line above
        // has no such column and keeps the text of the row.
        EXPECT_EQ(lines[1].tekiyo, U("収入印紙"));
        EXPECT_EQ(lines[1].tekiyo2, U("印紙"));
        EXPECT_EQ(lines[1].kari_zei_kubun, U("課税仕入"));
        EXPECT_EQ(lines[1].raw_row_index, 0);
        // The rest of the 1,000 withdrawal: the standard line.
        EXPECT_EQ(lines[2].kari_kanjo_name, U("仮払金"));
        EXPECT_EQ(lines[2].kasi_kanjo_name, U("普通預金"));
        EXPECT_EQ(lines[2].kingaku, 700);
        EXPECT_EQ(lines[2].raw_row_index, 0);
        // No rule passes: the standard withdrawal line.
        EXPECT_EQ(lines[3].kari_kanjo_name, U("仮払金"));
        EXPECT_EQ(lines[3].kasi_kanjo_name, U("普通預金"));
        EXPECT_EQ(lines[3].kingaku, 500);
        EXPECT_EQ(lines[3].status, U("ok"));
        // A rule that names one side: the statement's account stands on the other.
        EXPECT_EQ(lines[4].kari_kanjo_name, U("諸会費"));
        EXPECT_EQ(lines[4].kasi_kanjo_name, U("普通預金"));
        EXPECT_EQ(lines[4].kingaku, 80);
        EXPECT_EQ(lines[4].status, U("ok"));
        {
            // Without an account of the statement, one account is enough only
            // for a compound-type pattern.
            PatternMap bare = pm;
            bare.pattern.nyukin_kari_kanjo.clear();
            bare.pattern.syukin_kasi_kanjo.clear();
            bare.pattern.syukin_kari_kanjo.clear();
            ExcelImporter imp2(bare);
            const auto bare_lines = imp2.apply_pattern(rows);
            ASSERT_EQ(bare_lines.size(), 6);
            EXPECT_EQ(bare_lines[4].kari_kanjo_name, U("諸会費"));
            EXPECT_EQ(bare_lines[4].kasi_kanjo_name, QString());
            // Wrapped in QByteArray to compare the characters; comparing two char pointers would
            // compare addresses.
            EXPECT_EQ(bare_lines[4].status, U(QByteArray(type) == "compound" ? "ok" : "unconv"));
        }
        // The rest of its 500 by the standard line.
        EXPECT_EQ(lines[5].kari_kanjo_name, U("仮払金"));
        EXPECT_EQ(lines[5].kasi_kanjo_name, U("普通預金"));
        EXPECT_EQ(lines[5].kingaku, 420);
        EXPECT_EQ(lines[5].status, U("ok"));
        // Lines made by account rules carry no compound rule id, even when the pattern's type is
        // "compound".
        for (const auto& l : lines) EXPECT_EQ(l.compound_rule_id, 0);
    }
}

// ---- aggregate mode ----------------------------------------------------------------

class AggregateMode : public testing::Test {
protected:
    // The clock is fixed because a sheet without a date gets today's date. The base pattern is a
    // card statement: description in column 0, amount in column 1, a second text in column 2, one
    // credit account for the total and a default debit account.
    void SetUp() override {
        clock_.date = QDate(2025, 6, 15);
        orvane::set_clock(&clock_);
        pm.pattern.pat_type = U("card");
        pm.pattern.shiwake_type = U("aggregate_compound");
        pm.pattern.header_rows = 0;
        pm.pattern.col_map = {{0, "tekiyo"}, {2, "tekiyo2"}};
        pm.pattern.amount_col = 1;
        pm.pattern.credit_kanjo = U("未払金");
        pm.pattern.credit_hojo = U("カードA");
        pm.pattern.default_kari_kanjo = U("雑費");
    }
    // The clock was registered by address and clock_ is destroyed with the fixture, so the global
    // pointer must be reset before that.
    void TearDown() override { orvane::set_clock(nullptr); }

    orvane::test::FixedClock clock_;
    // The fixture is built anew for each test, so changes to the pattern in one test do not reach
    // the next. Importers made from it see later changes within the same test.
    PatternMap pm;
};

TEST_F(AggregateMode, OneEntryPerSheet) {
    ExcelImporter imp(pm);
    // The credit line comes first with the total of the kept rows, 100 + 250 = 350; the 小計 row is
    // not added. One debit line per kept row follows. The last argument becomes the rule id of the
    // whole entry and ties its lines together.
    const auto lines = imp.apply_pattern_aggregate(
        {Row{T("交通費"), N(100)}, Row{T("会議費"), T("250"), T("お茶")}, Row{T("小計"), N(350)}}, U("2025年4月"), -2);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].kasi_kanjo_name, U("未払金"));
    EXPECT_EQ(lines[0].kasi_hojo_name, U("カードA"));
    EXPECT_EQ(lines[0].kari_kanjo_name, U(""));
    EXPECT_EQ(lines[0].kingaku, 350);
    EXPECT_EQ(lines[0].tekiyo, U(""));
    // The total belongs to no single row; it carries index 0, the same as the first debit line.
    EXPECT_EQ(lines[0].raw_row_index, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].compound_line_no, i);
        EXPECT_EQ(lines[i].compound_rule_id, -2);
        EXPECT_EQ(lines[i].shi_date, QDate(2025, 4, 1));
        EXPECT_EQ(lines[i].status, U("ok"));
    }
    EXPECT_EQ(lines[1].kari_kanjo_name, U("雑費"));
    EXPECT_EQ(lines[1].kasi_kanjo_name, U(""));
    EXPECT_EQ(lines[2].kingaku, 250);
    EXPECT_EQ(lines[2].tekiyo2, U("お茶"));
    EXPECT_EQ(lines[2].raw_row_index, 1);
}

TEST_F(AggregateMode, RowsLeftOut) {
    // Closing words are recognised with a blank inside (小 計), with a suffix (合計額) and at the end
    // of a longer text (当月ご利用 合計). The single character 計 counts only when it stands alone, so 会計
    // and 時計 remain ordinary descriptions.
    const struct {
        Cell description;
        Cell amount;
        bool kept;
    } cases[] = {
        {T("a"), N(-100), true},        {T("a"), N(0), false},          {T("a"), T(" "), false},  // a refund stays
        {T("a"), T("abc"), false},      {T("a"), T("¥1,000"), true},    {T("a"), T("１２０"), true},
        {T("a"), T("￥12.5"), true},    {T("a"), T("1e3"), false},      {T("小 計"), N(1), false},
        {T("合計額"), N(1), false},     {T("総計"), N(1), false},       {T("前月繰越"), N(1), false},
        {T("内訳"), N(1), false},       {T("計"), N(1), false},         {T("会計"), N(1), true},
        {T("　"), N(1), false},         {E(), N(1), false},             {T("当月ご利用 合計"), N(1), false},
        {T("時計"), N(1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.description.to_text() + QStringLiteral(" / ") + c.amount.to_text()).toStdString());
        ExcelImporter imp(pm);
        const auto lines = imp.apply_pattern_aggregate({Row{c.description, c.amount}}, U("2025年4月"));
        // A kept row gives the credit total and its own debit line. A row left out gives nothing
        // at all, not even a credit line of 0.
        EXPECT_EQ(lines.size(), c.kept ? 2 : 0);
    }
    ExcelImporter imp(pm);
    EXPECT_EQ(imp.apply_pattern_aggregate({Row{T("a"), T("¥1,000")}})[1].kingaku, 1000);
    EXPECT_EQ(imp.apply_pattern_aggregate({Row{T("a")}}).size(), 0);  // amount beyond the row
    // An amount column of -1 means that none is set. There are no line configurations to take one
    // from, so the sheet gives no entry.
    pm.pattern.amount_col = -1;
    EXPECT_TRUE(imp.apply_pattern_aggregate({Row{T("a"), N(10)}}).isEmpty());
}

TEST_F(AggregateMode, AccountsRulesAndDates) {
    // The debit account comes from the cell of the row, then from a rule, then from the default.
    // The role kari_kanjo is given to two columns; the rows end at column 3, so column 4 has no
    // cell and the value of column 2 must still be found.
    pm.pattern.col_map = {{0, "tekiyo"}, {2, "kari_kanjo"}, {3, "kari_hojo"}, {4, "kari_kanjo"}};
    pm.pattern.credit_kanjo.clear();
    pm.pattern.default_kari_hojo = U("既定補助");
    RuleMap r = rule(K({"タクシー"}), "旅費交通費", "", "syukin", "課税仕入");
    r.kari_zei_kubun = U("課税仕入10%");  // only zei_kubun is read here
    r.tekiyo_replace = U("置換");
    pm.tekiyo_rules = {r};
    // 50 + 4 + 6 = 60 characters, with the keyword starting after the 50th. The description is cut
    // to 48 before the rules are searched, so the keyword is gone and the default account applies.
    const QString long_text = QString(50, u'あ') + U("タクシー") + QString(6, u'い');
    ExcelImporter imp(pm);
    const Rows rows = {
        Row{T("タクシー"), N(1000), T(" 会議費 "), T("")},
        Row{T("タクシー"), N(500), T(""), T("社長")},
        Row{Cell::text(long_text), N(300)},
        Row{T("タクシー"), N(200), T("消耗品費"), T("文具")},
    };
    const auto lines = imp.apply_pattern_aggregate(rows, U("Sheet1"), -1);
    ASSERT_EQ(lines.size(), 4);  // no credit account: debit lines only
    EXPECT_EQ(lines[0].kari_kanjo_name, U("会議費"));
    EXPECT_EQ(lines[0].kari_hojo_name, U("既定補助"));  // the rule's sub-account is empty
    // Numbering starts at 1 even though no credit line was made, since 0 belongs to the credit
    // line.
    EXPECT_EQ(lines[0].compound_line_no, 1);
    EXPECT_EQ(lines[1].kari_kanjo_name, U("旅費交通費"));  // directions are ignored
    // The row has 社長 in its sub-account cell but no account cell. The sub-account of a row counts
    // only together with an account from the same row, as the last row with 消耗品費 and 文具 shows.
    EXPECT_EQ(lines[1].kari_hojo_name, U("既定補助"));
    EXPECT_EQ(lines[1].kari_zei_kubun, U("課税仕入"));
    // The rule's replacement text is not used in the aggregate entry.
    EXPECT_EQ(lines[1].tekiyo, U("タクシー"));
    EXPECT_EQ(lines[2].kari_kanjo_name, U("雑費"));  // keyword beyond the 48 characters
    EXPECT_EQ(orvane::text::char_count(lines[2].tekiyo), 48);
    EXPECT_EQ(lines[2].kari_zei_kubun, U("対象外"));
    EXPECT_EQ(lines[3].kari_hojo_name, U("文具"));
    for (const auto& l : lines) {
        EXPECT_EQ(l.shi_date, QDate(2025, 6, 15));  // no date for the sheet: today
        EXPECT_EQ(l.kasi_zei_kubun, U("対象外"));
    }

    // Added after the calls above, with the importer unchanged. The date with slashes is accepted,
    // while the one with hyphens is treated like a missing one and ends at the fixed day of the
    // clock.
    pm.sheet_dates = {{U("Sheet1"), U("2025/5/3")}, {U("Sheet2"), U("2025-05-03")}};
    EXPECT_EQ(imp.apply_pattern_aggregate(rows, U("Sheet1"))[0].shi_date, QDate(2025, 5, 3));
    EXPECT_EQ(imp.apply_pattern_aggregate(rows, U("Sheet2"))[0].shi_date, QDate(2025, 6, 15));  // "/" only
    // Eight digits in the sheet name are read as year, month and day.
    EXPECT_EQ(imp.apply_pattern_aggregate(rows, U("20250420"))[0].shi_date, QDate(2025, 4, 20));

    // With neither a cell, a rule nor a default to name the debit, the line is still made but
    // marked unconv. The credit account was cleared earlier, so it is the only line.
    pm.pattern.default_kari_kanjo.clear();
    pm.tekiyo_rules.clear();
    const auto unconv = imp.apply_pattern_aggregate({Row{T("何か"), N(10)}});
    ASSERT_EQ(unconv.size(), 1);
    EXPECT_EQ(unconv[0].status, U("unconv"));
}

TEST_F(AggregateMode, SettingsFromTheFirstLineConfiguration) {
    pm.pattern.amount_col = -1;
    pm.pattern.credit_kanjo.clear();
    pm.pattern.credit_hojo.clear();
    pm.pattern.default_kari_kanjo.clear();
    pm.pattern.col_map.clear();
    // The pattern names no columns and no accounts, so all of them come from the first
    // configuration. The second points to another amount column and another credit account, which
    // would be visible if it were read.
    pm.pattern.line_configs = {config({{"date_cols", {0}}, {"amount_col", 2}, {"kari_kanjo", "消耗品費"},
                                       {"kari_hojo", "事務"}, {"kasi_kanjo", "未払金"}, {"kasi_hojo", "カードB"},
                                       {"tekiyo_cols", {1}}, {"tekiyo2_cols", {3}}}),
                               config({{"amount_col", 3}, {"kasi_kanjo", "使われない"}})};
    ExcelImporter imp(pm);
    auto lines = imp.apply_pattern_aggregate({Row{T("2025/4/1"), T("文具"), N(800), T("備考")}}, U("2025年4月"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].kasi_kanjo_name, U("未払金"));
    EXPECT_EQ(lines[0].kasi_hojo_name, U("カードB"));
    EXPECT_EQ(lines[0].kingaku, 800);
    EXPECT_EQ(lines[1].kari_kanjo_name, U("消耗品費"));
    EXPECT_EQ(lines[1].kari_hojo_name, U("事務"));
    EXPECT_EQ(lines[1].tekiyo, U("文具"));
    EXPECT_EQ(lines[1].tekiyo2, U("備考"));

    // The pattern's own settings win where they are given.
    pm.pattern.credit_kanjo = U("買掛金");
    // With its own columns and credit account, the pattern no longer borrows the debit account of
    // the configuration. The debit stays empty and the line is unconv instead of showing 消耗品費.
    pm.pattern.amount_col = 2;
    pm.pattern.col_map = {{1, "tekiyo"}};
    lines = imp.apply_pattern_aggregate({Row{T("2025/4/1"), T("文具"), N(800)}}, U("2025年4月"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].kasi_kanjo_name, U("買掛金"));
    EXPECT_EQ(lines[1].kari_kanjo_name, U(""));
    EXPECT_EQ(lines[1].status, U("unconv"));
    EXPECT_EQ(lines[1].tekiyo2, U(""));
}

// ---- rows whose amount cannot be read -----------------------------------------------

TEST(UnreadAmountRows, CountedPerCall) {
    PatternMap pm = bank_pattern();
    pm.pattern.header_rows = 0;
    ExcelImporter imp(pm);
    // A row counts when it holds an amount text that cannot be read and gives no line. The row
    // with "abc" and 300 gave a line and the "0" was readable, so 4 of the 6 count.
    const Rows rows = {
        Row{T("2025/4/1"), T("abc"), E(), T("a")},      // counted
        Row{T("2025/4/1"), E(), T("-(500)"), T("b")},   // counted: two signs
        Row{T("2025/4/1"), T("1.2.3"), E(), T("c")},    // counted
        Row{T("2025/4/1"), T("0"), E(), T("d")},        // a readable zero
        Row{T("2025/4/1"), T("abc"), N(300), T("e")},   // gave a line
        Row{T("2025/4/1"), T("▲-500"), E(), T("f")},    // counted
    };
    EXPECT_EQ(imp.apply_pattern(rows).size(), 1);
    EXPECT_EQ(imp.unread_amount_rows(), 4);
    EXPECT_EQ(imp.apply_pattern({Row{T("2025/4/1"), N(1), E(), T("a")}}).size(), 1);
    // The counter starts afresh with every call, so it has to be read before the importer is used
    // again.
    EXPECT_EQ(imp.unread_amount_rows(), 0);

    // Rows before the first date give no line for want of a date, not of an
    // amount: a row failing for both is counted once, by the first.
    EXPECT_TRUE(imp.apply_pattern({Row{T("x"), T("abc"), E(), T("a")}}).isEmpty());
    EXPECT_EQ(imp.unread_amount_rows(), 0);
    EXPECT_EQ(imp.left_out().undated, 1);

    PatternMap lc;
    lc.pattern.header_rows = 0;
    lc.pattern.line_configs = {config({{"date_cols", {0}}, {"amount_col", 1}}), config({{"date_cols", {0}}, {"amount_col", 2}})};
    ExcelImporter li(lc);
    // Counting is per row, not per configuration. The first row fails in column 1 and is empty in
    // column 2, which makes one; the second gives a line through the other configuration and does
    // not count.
    EXPECT_EQ(li.apply_pattern({Row{T("2025/4/1"), T("abc"), E()}, Row{T("2025/4/1"), T("abc"), N(5)}}).size(), 1);
    EXPECT_EQ(li.unread_amount_rows(), 1);

    PatternMap ag;
    ag.pattern.header_rows = 0;
    ag.pattern.col_map = {{0, "tekiyo"}};
    ag.pattern.amount_col = 1;
    // No credit account is set, so the two lines expected below are the debit lines of the rows b
    // and c, without a total line.
    ExcelImporter ai(ag);
    // The refund of -5 is a line of the entry (the reversal of a use).
    EXPECT_EQ(ai.apply_pattern_aggregate({Row{T("a"), T("abc")}, Row{T("b"), N(-5)}, Row{T("c"), N(5)}},
                                         U("2025年4月")).size(), 2);
    EXPECT_EQ(ai.unread_amount_rows(), 1);
}

}  // namespace

namespace {

TEST(ColumnRoleMode, RuleByRulePathBooksTheRowAmountOnce) {
    PatternMap pm = bank_pattern();
    pm.pattern.header_rows = 0;
    // This column repeats the 5000 of the withdrawal column. The row must still be booked for 5000
    // in all, 440 + 4560, and not once per column.
    pm.pattern.col_map[5] = U("kingaku");
    RuleMap fee = rule(K({"振込"}), "支払手数料", "普通預金");
    fee.amount_col = 4;
    // Two passing rules without an amount column: the first one only, for
    // what the fee leaves of the row.
    pm.tekiyo_rules = {fee, rule(K({"振込"}), "外注費", "普通預金"), rule({}, "雑費", "普通預金")};
    ExcelImporter imp(pm);
    const auto lines = imp.apply_pattern({Row{T("2025/4/1"), E(), N(5000), T("振込 A社"), N(440), N(5000)}});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].kari_kanjo_name, U("支払手数料"));
    EXPECT_EQ(lines[0].kingaku, 440);
    // The rest of the row, with the statement's account on its side.
    EXPECT_EQ(lines[1].kari_kanjo_name, U("外注費"));
    EXPECT_EQ(lines[1].kasi_kanjo_name, U("普通預金"));
    EXPECT_EQ(lines[1].kingaku, 4560);
}

TEST(ColumnRoleMode, ClosingAndCarryRowsGiveNoLine) {
    PatternMap pm = bank_pattern();
    pm.pattern.header_rows = 0;
    pm.pattern.syukin_kari_kanjo = U("仮払金");
    ExcelImporter imp(pm);
    // The closing words stand in the date column here. Rows with such a word give no line even
    // when they hold an amount, and they must not pass as undated rows that take over the date
    // above. 計算機 is a description that only begins like a closing word and is booked.
    const auto lines = imp.apply_pattern({
        Row{T("前月繰越"), E(), E(), T(""), N(90000)},
        Row{T("2025/4/1"), E(), N(300), T("a")},
        // Closing words of four characters, holding an amount after a dated row.
        Row{T("前月繰越"), N(90000), E(), T("")},
        Row{T("次月繰越"), E(), N(89700), T("")},
        Row{T("　合計　"), E(), N(97293), T("")},  // full-width blanks around it
        Row{T(" 小計 "), E(), N(300), T("")},
        Row{T("2025/4/2"), E(), N(200), T("計算機")},  // a word that merely starts so
    });
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].kingaku, 300);
    EXPECT_EQ(lines[1].kingaku, 200);
    // Had the closing rows been taken as rows without a date of their own, they would have been
    // counted here.
    EXPECT_EQ(imp.carried_date_rows(), 0);
}

TEST(AggregateRefunds, ARefundReversesAUseAndZeroRowsAreCounted) {
    PatternMap pm;
    pm.pattern.shiwake_type = U("aggregate_compound");
    pm.pattern.header_rows = 0;
    pm.pattern.amount_col = 1;
    pm.pattern.col_map = {{0, "tekiyo"}};
    pm.pattern.credit_kanjo = U("未払金");
    pm.pattern.default_kari_kanjo = U("消耗品費");
    ExcelImporter imp(pm);
    // The total is 11735 - 3980 = 7755. The row of 0 is left out, and 小計 is recognised by its word
    // before its amount of -5 can matter.
    const auto lines = imp.apply_pattern_aggregate(
        {Row{T("文具"), N(11735)}, Row{T("返品"), N(-3980)}, Row{T("無料"), N(0)}, Row{T("小計"), N(-5)}}, "2025年4月");
    // The refund stays as a negative line: the credit total is the net bill.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].kasi_kanjo_name, U("未払金"));
    EXPECT_EQ(lines[0].kingaku, 7755);
    EXPECT_EQ(lines[2].kingaku, -3980);
    EXPECT_EQ(lines[2].kari_kanjo_name, U("消耗品費"));
    // Only the row of 0 is counted; the refund is negative but was booked, and the subtotal is
    // left out for another reason.
    EXPECT_EQ(imp.nonpositive_rows(), 1);
    EXPECT_EQ(tabrel::nonpositive_note(1), "集計に含めなかった行（0円以下）: 1 行");
}

}  // namespace

// ---- rows converted as they arrive -------------------------------------------------

TEST(RowsInBlocks, GiveTheLinesOfTheHeldSheet) {
    // Long, with repeated and one-off descriptions, rule-by-rule and compound
    // rows, closing totals, carried dates and unreadable amounts.
    Rows rows{{T("日付"), T("入金"), T("出金"), T("摘要"), T("金額")}};
    // The remainders use different periods so that the special rows meet in many combinations and
    // fall at varying places of a block. The day is 1 + i / 5000 and reaches 28 at most, so every
    // generated date exists. The first 〃 comes at i = 5, after dated rows.
    for (int i = 0; i < 140'000; ++i) {
        const Cell date = i % 97 == 5 ? T("〃") : Cell::text(QStringLiteral("2025/4/%1").arg(1 + i / 5'000));
        const Cell amount = i % 1'001 == 7 ? T("不明") : N(100 + i % 5'000);
        QString text = QStringLiteral("店%1").arg(i % 2'000);
        if (i % 7 == 0) text = QStringLiteral("振込手数料");
        else if (i % 11 == 0) text = QStringLiteral("カード %1").arg(i);  // one-off
        else if (i % 13 == 0) text = QStringLiteral("会費");
        // The closing row is shorter than the others and ends at the withdrawal column, so the
        // description and the rule's amount column are missing there.
        if (i % 5'000 == 4'999) rows.push_back({T("合計"), E(), N(1)});
        else if (i % 3 == 0) rows.push_back({date, amount, E(), Cell::text(text), N(i % 50)});
        else rows.push_back({date, E(), amount, Cell::text(text), N(i % 50)});
    }
    CompoundRule card;
    card.id = 2;
    card.keywords = K({"カード"});
    card.lines = {cline("fixed", "", "未払金", ""), cline("ratio", "0.1", "", "支払手数料")};
    RuleMap per_column = rule(K({"会費"}), "諸会費", "普通預金");
    // The amount for this rule is i % 50 and so is sometimes 0, which also brings in rows where
    // the rule finds nothing to book.
    per_column.amount_col = 4;
    per_column.tekiyo_col = 3;

    PatternMap roles = bank_pattern();
    roles.pattern.compound_rules = {card};
    roles.tekiyo_rules = {rule(K({"手数料"}), "支払手数料", "", "syukin"), per_column};
    PatternMap configs;
    configs.pattern.header_rows = 1;
    // The last three rows must be left out. When the rows come in blocks, the rows themselves show
    // which ones are the last only at the end of the sheet.
    configs.pattern.footer_rows = 3;
    configs.pattern.compound_rules = {card};
    configs.tekiyo_rules = roles.tekiyo_rules;
    configs.pattern.line_configs = {
        config({{"date_cols", {0}}, {"amount_col", 2}, {"tekiyo_cols", {3}}, {"kari_kanjo", ""},
                {"kasi_kanjo", "普通預金"}}),
        config({{"date_cols", {0}}, {"amount_col", 1}, {"tekiyo_cols", {3, 4}}, {"kari_kanjo", "普通預金"},
                {"kasi_kanjo", ""}}),
    };
    PatternMap found_date = roles;  // the date column found from the first rows
    // Without a date role the column has to be recognised from the rows. In blocks of 7 the first
    // block holds only the header and six data rows.
    found_date.pattern.col_map.remove(0);
    for (const PatternMap* pm : {&roles, &configs, &found_date}) {
        SCOPED_TRACE(pm == &roles ? "column roles" : pm == &configs ? "line configurations" : "date column found");
        ExcelImporter held(*pm);
        // The conversion of the whole sheet in one call is the reference for the lines and for the
        // counters.
        const QList<ShiwakeLine> want = held.apply_pattern(rows);
        // More lines than data rows, because a compound rule with two lines and the rule with its
        // own amount column can give more than one line for a row.
        EXPECT_GT(want.size(), 140'000);
        EXPECT_GT(held.carried_date_rows(), 0);
        // The sheet has 140,001 rows. Blocks of 7 leave a single row for the last block, and
        // blocks of 1024 leave 737.
        for (const size_t block : {size_t(7), size_t(1024)}) {
            SCOPED_TRACE(block);
            ExcelImporter streamed(*pm);
            // The converter writes into this list and into the counters of the importer, so both
            // are declared before it and outlive it.
            tabrel::LineList got;
            int last = 0;
            tabrel::SheetConverter conv(streamed, got, {}, std::nullopt, 0, [&](int c, int) { last = c; }, -1);
            for (size_t at = 0; at < rows.size(); at += block) {
                // The end is clipped to the sheet, as the last block is shorter than the others.
                Rows part(rows.begin() + qsizetype(at), rows.begin() + qsizetype(std::min(rows.size(), at + block)));
                conv.add(part);
                // The converter empties the block it is given; a caller must fill it again before
                // the next add().
                EXPECT_TRUE(part.empty());
            }
            // The lines and counters are compared only after this call, which tells the converter
            // that no more rows follow.
            conv.finish();
            ASSERT_EQ(got.size(), want.size());
            // Compared by hand and stopped at the first difference; one EXPECT per line could
            // print a message for each of more than 140,000 lines.
            for (qsizetype i = 0; i < want.size(); ++i)
                if (!(got[i] == want[i])) FAIL() << "line " << i << " differs";
            // The progress ends at the number of data rows: 140,001 less the header and the
            // footer, so 139,997 for the line configurations.
            EXPECT_EQ(last, 140'000 - pm->pattern.footer_rows);
            EXPECT_EQ(streamed.unread_amount_rows(), held.unread_amount_rows());
            EXPECT_EQ(streamed.carried_date_rows(), held.carried_date_rows());
        }
    }
}

// ---- signed amounts ------------------------------------------------------------------

namespace {

// A line as "debit tax / credit tax amount".
QStringList described(const QList<ShiwakeLine>& lines) {
    // Both sides and their taxes go into one text, so a reversal that swapped the accounts but not
    // the taxes would show up as a difference.
    QStringList out;
    for (const ShiwakeLine& l : lines)
        out << QStringLiteral("%1 %2 / %3 %4 %5")
                   .arg(l.kari_kanjo_name, l.kari_zei_kubun, l.kasi_kanjo_name, l.kasi_zei_kubun)
                   .arg(l.kingaku);
    return out;
}

}  // namespace

// Whatever abs_amount (or a configuration's amount_abs) says: a one-direction
// column whose amounts in the sheet all carry one sign gives amounts of its
// own direction; with both signs its negative amounts are reversals, booked
// with the sides (and their taxes) swapped. The closing row and a row before
// the first date, both holding an amount, are counted, not booked.
TEST(SignedAmounts, OneDirectionColumnsByTheirSheetsSigns) {
    // Selects the setup: deposits in column 1 and withdrawals in column 2 by roles, or column 2
    // through a line configuration.
    enum Column { Deposit, Withdrawal, Config };
    const struct {
        const char* name;
        Column column;
        double a, b, c;
        std::vector<const char*> lines;
    } cases[] = {
        {"deposits, positive", Deposit, 1000, 200, 30,
         {"普通預金 対象外 / 売上高 課税売上 1000", "普通預金 対象外 / 売上高 課税売上 200",
          "普通預金 対象外 / 売上高 課税売上 30"}},
        {"deposits, negative", Deposit, -1000, -200, -30,
         {"普通預金 対象外 / 売上高 課税売上 1000", "普通預金 対象外 / 売上高 課税売上 200",
          "普通預金 対象外 / 売上高 課税売上 30"}},
        {"deposits, both", Deposit, 1000, -200, 30,
         {"普通預金 対象外 / 売上高 課税売上 1000", "売上高 課税売上 / 普通預金 対象外 200",
          "普通預金 対象外 / 売上高 課税売上 30"}},
        {"withdrawals, positive", Withdrawal, 660, 200, 30,
         {"消耗品費 課税仕入 / 普通預金 対象外 660", "消耗品費 課税仕入 / 普通預金 対象外 200",
          "消耗品費 課税仕入 / 普通預金 対象外 30"}},
        {"withdrawals, negative", Withdrawal, -660, -200, -30,
         {"消耗品費 課税仕入 / 普通預金 対象外 660", "消耗品費 課税仕入 / 普通預金 対象外 200",
          "消耗品費 課税仕入 / 普通預金 対象外 30"}},
        {"withdrawals, both", Withdrawal, 660, -200, 30,
         {"消耗品費 課税仕入 / 普通預金 対象外 660", "普通預金 対象外 / 消耗品費 課税仕入 200",
          "消耗品費 課税仕入 / 普通預金 対象外 30"}},
        {"configuration, positive", Config, 11735, 200, 30,
         {"消耗品費 課税仕入10% / 未払金 対象外 11735", "消耗品費 課税仕入10% / 未払金 対象外 200",
          "消耗品費 課税仕入10% / 未払金 対象外 30"}},
        {"configuration, negative", Config, -11735, -200, -30,
         {"消耗品費 課税仕入10% / 未払金 対象外 11735", "消耗品費 課税仕入10% / 未払金 対象外 200",
          "消耗品費 課税仕入10% / 未払金 対象外 30"}},
        {"configuration, both", Config, 11735, -3980, 30,
         {"消耗品費 課税仕入10% / 未払金 対象外 11735", "未払金 対象外 / 消耗品費 課税仕入10% 3980",
          "消耗品費 課税仕入10% / 未払金 対象外 30"}},
    };
    for (const auto& c : cases) {
        // Both settings of the flag are compared with the same expected lines, so the signs found
        // in the column decide and not the flag.
        for (const bool absolute : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (absolute ? ", absolute" : ", signed"));
            PatternMap pm;
            pm.pattern.header_rows = 1;
            pm.pattern.abs_amount = absolute;
            const int col = c.column == Deposit ? 1 : 2;
            if (c.column == Config) {
                pm.pattern.line_configs = {config({{"date_cols", {0}}, {"amount_col", 2}, {"tekiyo_cols", {3}},
                                                   {"amount_abs", absolute}, {"kari_kanjo", "消耗品費"},
                                                   {"kari_zei", "課税仕入10%"}, {"kasi_kanjo", "未払金"}})};
            } else {
                pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
                pm.pattern.nyukin_kari_kanjo = U("普通預金");
                pm.pattern.nyukin_kasi_kanjo = U("売上高");
                pm.pattern.nyukin_zei = U("課税売上");
                pm.pattern.syukin_kari_kanjo = U("消耗品費");
                pm.pattern.syukin_kasi_kanjo = U("普通預金");
                // The withdrawal tax comes from this rule, since the pattern itself gives none.
                // Its direction syukin keeps it away from the deposits, which have the same 店 in
                // their text.
                pm.tekiyo_rules = {rule(K({"店"}), "消耗品費", "", "syukin", "課税仕入")};
            }
            auto row = [&](const char* date, double amount, const char* text) {
                Row r{T(date), E(), E(), T(text)};
                // All other amount cells stay empty, so the signs of exactly one column are tested
                // in a case.
                r[size_t(col)] = Cell::integer(qint64(amount));
                return r;
            };
            ExcelImporter imp(pm);
            // The undated row holds +999 even when the booked amounts are negative. It must not
            // count when the signs are determined: otherwise -1000, -200 and -30 would share a
            // column with a positive amount and be booked as reversals. The closing row holds the
            // plain sum of the three.
            const auto lines = imp.apply_pattern({
                Row{T("日付"), T("入金"), T("出金"), T("摘要")},
                row("", 999, "前の行"),  // before the first date
                row("2025/4/1", c.a, "店 1"),
                row("2025/4/5", c.b, "店 2"),
                row("2025/4/9", c.c, "店 3"),
                row("合計", c.a + c.b + c.c, ""),
            });
            QStringList want;
            for (const char* l : c.lines) want << U(l);
            // Comparing whole lists covers the number and the order of the lines as well, and
            // shows that neither 999 nor the total was booked.
            EXPECT_EQ(described(lines), want);
            EXPECT_EQ(imp.left_out().undated, 1);
            EXPECT_EQ(imp.left_out().closing, 1);
            EXPECT_EQ(tabrel::left_out_notes(imp.left_out()),
                      (QStringList{U("日付のない行: 1 行（取込されません）"), U("合計・繰越の行: 1 行（取込されません）")}));
        }
    }
}

// A card statement read by one line configuration (金額 column, credit 未払金):
// the refund is the reversal of a use, so the payable booked is the bill's
// net total, and no input tax is claimed on the refund.
TEST(SignedAmounts, CardRefundThroughALineConfiguration) {
    PatternMap pm;
    pm.pattern.header_rows = 1;
    pm.pattern.line_configs = {config({{"date_cols", {0}}, {"amount_col", 2}, {"tekiyo_cols", {1}},
                                       {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入10%"},
                                       {"kasi_kanjo", "未払金"}})};
    ExcelImporter imp(pm);
    const auto lines = imp.apply_pattern({
        Row{T("利用日"), T("利用店"), T("金額")},
        Row{T("2025/04/01"), T("文具店"), T("11,735")},
        Row{T("2025/04/05"), T("文具店 返品"), T("-3,980")},
        Row{T("合計"), E(), T("7,755")},
    });
    EXPECT_EQ(described(lines), (QStringList{U("消耗品費 課税仕入10% / 未払金 対象外 11735"),
                                            U("未払金 対象外 / 消耗品費 課税仕入10% 3980")}));
    // Net sums over both sides: a credit to the payable adds and a debit to it subtracts, while
    // input tax adds on the debit and subtracts on the credit. With the refund swapped this is
    // 11735 - 3980 = 7755 for both, the total printed on the statement.
    double payable = 0, taxed = 0;
    for (const ShiwakeLine& l : lines) {
        if (l.kasi_kanjo_name == U("未払金")) payable += l.kingaku;
        if (l.kari_kanjo_name == U("未払金")) payable -= l.kingaku;
        if (l.kari_zei_kubun == U("課税仕入10%")) taxed += l.kingaku;
        if (l.kasi_zei_kubun == U("課税仕入10%")) taxed -= l.kingaku;
    }
    EXPECT_EQ(payable, 7755);
    EXPECT_EQ(taxed, 7755);
    EXPECT_EQ(imp.left_out().closing, 1);
}

TEST(SignedAmounts, AggregateRowsLeftOutAreCounted) {
    PatternMap pm;
    pm.pattern.shiwake_type = U("aggregate_compound");
    pm.pattern.header_rows = 0;
    pm.pattern.amount_col = 1;
    pm.pattern.col_map = {{0, "tekiyo"}};
    pm.pattern.credit_kanjo = U("未払金");
    pm.pattern.default_kari_kanjo = U("消耗品費");
    ExcelImporter imp(pm);
    // Only the first row is kept, giving a credit and a debit of 100. The full-width blank counts
    // as no description although the row has an amount, and the two total rows count as closing.
    const auto lines = imp.apply_pattern_aggregate(
        {Row{T("文具"), N(100)}, Row{T("　"), N(50)}, Row{T("小計"), N(100)}, Row{T("合計"), N(150)}}, U("2025年4月"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].kingaku, 100);
    EXPECT_EQ(imp.left_out().no_description, 1);
    EXPECT_EQ(imp.left_out().closing, 2);
    // The notes have an order of their own, with closing rows before rows without a description,
    // although the row without a description comes first in the sheet.
    EXPECT_EQ(tabrel::left_out_notes(imp.left_out()),
              (QStringList{U("合計・繰越の行: 2 行（取込されません）"), U("摘要のない行: 1 行（集計に含めません）")}));
}

namespace {

// One statement's columns: 日付, 入金, 出金, 摘要.
Row bank_row(const char* date, qint64 in, qint64 out, const char* text) {
    // A 0 stands for an empty cell here, so this helper cannot write a row that really holds a
    // zero.
    return Row{T(date), in ? N(in) : E(), out ? N(out) : E(), T(text)};
}

CompoundRule compound(qint64 id, const char* keyword, QList<CompoundLine> lines) {
    CompoundRule r;
    r.id = id;
    r.keywords = K({keyword});
    r.lines = std::move(lines);
    return r;
}

}  // namespace

// A reversal belongs to the column its amount came from, whatever made its
// lines: the second of two line configurations, a compound rule on either
// column, a rule with its own amount column on either column. Only a column
// holding both signs has reversals; another column's negative amounts stay
// amounts of its own direction.
TEST(SignedAmounts, AReversalStaysWithItsOwnColumn) {
    // Two one-direction columns, each read by its own configuration with its own tax. The signs
    // have to be judged for each column separately.
    auto configs = [] {
        PatternMap pm;
        pm.pattern.header_rows = 0;
        pm.pattern.line_configs = {
            config({{"date_cols", {0}}, {"amount_col", 1}, {"tekiyo_cols", {3}}, {"kari_kanjo", "普通預金"},
                    {"kasi_kanjo", "売上高"}, {"kasi_zei", "課税売上"}}),
            config({{"date_cols", {0}}, {"amount_col", 2}, {"tekiyo_cols", {3}}, {"kari_kanjo", "消耗品費"},
                    {"kari_zei", "課税仕入"}, {"kasi_kanjo", "普通預金"}})};
        return pm;
    };
    // The same accounts and taxes by column roles. The compound and own-amount cases start from
    // this pattern, so their remaining rows give standard lines to compare with.
    auto roles = [] {
        PatternMap pm = bank_pattern();
        pm.pattern.header_rows = 0;
        pm.pattern.nyukin_kasi_kanjo = U("売上高");
        pm.pattern.nyukin_zei = U("課税売上");
        pm.pattern.syukin_kari_kanjo = U("消耗品費");
        pm.pattern.syukin_zei = U("課税仕入");
        return pm;
    };
    auto with_compound = [&](CompoundRule r) {
        PatternMap pm = roles();
        pm.pattern.compound_rules = {std::move(r)};
        return pm;
    };
    // The rule is taken by value and gets its amount column here, so the same kind of rule can be
    // pointed at the deposits (1) or the withdrawals (2).
    auto with_own_amount = [&](RuleMap r, int amount_col) {
        PatternMap pm = roles();
        r.amount_col = amount_col;
        pm.tekiyo_rules = {r};
        return pm;
    };
    CompoundLine rent = cline("ratio", "0.6", "地代家賃", "普通預金");
    // Only this line of the compound rule has a tax, so the refund shows whether the tax moves to
    // the other side along with its account.
    rent.kari_zei = U("非課仕入");
    const CompoundLine owner = cline("remainder", "", "事業主貸", "普通預金");
    // Both lines are "fixed" and each takes the full amount of the row, 5000. This rule is for the
    // deposit column, where a reversal has to swap both of its lines.
    const CompoundLine dues_bank = cline("fixed", "", "普通預金", "売上高");
    const CompoundLine dues_fee = cline("fixed", "", "支払手数料", "売上高");

    // The rent of 100000 splits into 60000 and 40000, and its refund of 12000 into 7200 and 4800
    // with the sides swapped. In the case of the cancelled deposit, the first column holds 55000
    // and -55000 and so has a reversal, while the second holds only -3300 and -1100, which stay
    // ordinary withdrawals.
    const struct {
        const char* name;
        PatternMap pm;
        Rows rows;
        std::vector<const char*> lines;
    } cases[] = {
        {"second configuration: a return among withdrawals", configs(),
         {bank_row("2025/4/1", 55000, 0, "売上 A社"), bank_row("2025/4/2", 0, 3300, "文具"),
          bank_row("2025/4/3", 0, -1100, "文具 返品")},
         {"普通預金 対象外 / 売上高 課税売上 55000", "消耗品費 課税仕入 / 普通預金 対象外 3300",
          "普通預金 対象外 / 消耗品費 課税仕入 1100"}},
        {"first configuration: a cancelled deposit, withdrawals written negative", configs(),
         {bank_row("2025/4/1", 55000, 0, "売上 A社"), bank_row("2025/4/2", -55000, 0, "売上 A社 取消"),
          bank_row("2025/4/3", 0, -3300, "文具"), bank_row("2025/4/4", 0, -1100, "文具")},
         {"普通預金 対象外 / 売上高 課税売上 55000", "売上高 課税売上 / 普通預金 対象外 55000",
          "消耗品費 課税仕入 / 普通預金 対象外 3300", "消耗品費 課税仕入 / 普通預金 対象外 1100"}},
        {"compound rule: a refund among withdrawals", with_compound(compound(5, "家賃", {rent, owner})),
         {bank_row("2025/4/1", 30000, 0, "入金"), bank_row("2025/4/25", 0, 100000, "家賃 5月分"),
          bank_row("2025/4/28", 0, -12000, "家賃 返金")},
         {"普通預金 対象外 / 売上高 課税売上 30000", "地代家賃 非課仕入 / 普通預金 対象外 60000",
          "事業主貸 対象外 / 普通預金 対象外 40000", "普通預金 対象外 / 地代家賃 非課仕入 7200",
          "普通預金 対象外 / 事業主貸 対象外 4800"}},
        {"compound rule: a cancelled deposit", with_compound(compound(6, "会費", {dues_bank, dues_fee})),
         {bank_row("2025/4/1", 5000, 0, "会費 4月"), bank_row("2025/4/2", -5000, 0, "会費 取消"),
          bank_row("2025/4/3", 0, 3300, "文具")},
         {"普通預金 対象外 / 売上高 対象外 5000", "支払手数料 対象外 / 売上高 対象外 5000",
          "売上高 対象外 / 普通預金 対象外 5000", "売上高 対象外 / 支払手数料 対象外 5000",
          "消耗品費 課税仕入 / 普通預金 対象外 3300"}},
        {"own amount column on the deposits: a cancelled transfer",
         with_own_amount(rule(K({"振込"}), "普通預金", "売掛金"), 1),
         {bank_row("2025/4/1", 50000, 0, "振込 ｶ)ﾃｽﾄ"), bank_row("2025/4/2", -50000, 0, "振込 取消 ｶ)ﾃｽﾄ"),
          bank_row("2025/4/3", 0, 3300, "文具")},
         {"普通預金 対象外 / 売掛金 対象外 50000", "売掛金 対象外 / 普通預金 対象外 50000",
          "消耗品費 課税仕入 / 普通預金 対象外 3300"}},
        {"own amount column on the withdrawals: a fee given back",
         with_own_amount(rule(K({"手数料"}), "支払手数料", "普通預金", "both", "課税仕入"), 2),
         {bank_row("2025/4/1", 50000, 0, "入金"), bank_row("2025/4/2", 0, 660, "振込手数料"),
          bank_row("2025/4/3", 0, -660, "振込手数料 戻し")},
         {"普通預金 対象外 / 売上高 課税売上 50000", "支払手数料 課税仕入 / 普通預金 対象外 660",
          "普通預金 対象外 / 支払手数料 課税仕入 660"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on the pattern stored in the table, which outlives the importer of this round.
        ExcelImporter imp(c.pm);
        QStringList want;
        for (const char* l : c.lines) want << U(l);
        EXPECT_EQ(described(imp.apply_pattern(c.rows)), want);
    }
}
