/*
 * Checks how coarse tax names, the dining rule and a client's master tables become the names and
 * sentences put into an AI prompt. Most tests feed plain functions with tables of inputs and exact
 * expected strings, so a change of wording or of matching order shows up as a failed row. The
 * database test follows the longer path: rows are written to a fresh client database,
 * build_context gathers them into a PromptContext, and rules_text turns part of that into text.
 * Filtering happens at both stages, which is why that test checks the context and the text
 * separately.
 */
#include "orvane/core/ai_context.h"
#include "orvane/core/db.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Used just by the database test, which needs path() for its file; the other tests run as plain
// TESTs without an environment.
class AiContextTest : public test::TestEnv {};

// Holds a 10% and an 8% entry for both sales and purchases, plus 共通対応仕入10%, which a bare 課税仕入 must
// not pick.
const QStringList CLIENT = {"対象外",         "課税売上10%",    "課税売上8%(軽)", "非課税売上",
                            "輸出売上",       "課税対応仕入10%", "課税対応仕入8%(軽)", "共通対応仕入10%",
                            "非課税仕入",     "不課税"};

// An invalid QVariant leaves dining_threshold out of the map altogether, while 0 and "" are valid
// values and are stored. That keeps "not set" and "set to something blank" apart as two cases.
SettingsMap dining(bool on, const QVariant& threshold = {}) {
    SettingsMap s;
    s.set("dining_rule", on);
    if (threshold.isValid()) s.set("dining_threshold", threshold);
    return s;
}

}  // namespace

TEST(ResolveZei, MapsCoarseNamesToTheClientList) {
    // These short lists drive the fallbacks: without 不課税 the name becomes 対象外, and with neither of
    // them listed it comes back as it was given.
    const QStringList no_fukazei = {"対象外", "課税売上10%", "課税対応仕入10%"};
    const QStringList neither = {"課税売上10%", "課税対応仕入10%"};
    const QStringList kataisho_only = {"対象外", "課対仕入10%", "課税売上10%"};
    // The return and export entries stand first, so a search for the first entry containing
    // 課税売上10% would stop at 課税売上10%返還 and fail the row.
    const QStringList with_exceptions = {"課税売上10%返還", "輸出課税売上10%", "課税売上10%", "非課税資産売上",
                                         "非課税売上"};
    struct Case { QString in; QStringList list; QString want; } cases[] = {
        {"課税仕入", CLIENT, "課税対応仕入10%"},
        {"課税仕入8", CLIENT, "課税対応仕入8%(軽)"},
        {"課税仕入軽", CLIENT, "課税対応仕入8%(軽)"},
        {" 課税売上 ", CLIENT, "課税売上10%"},
        {"課税売上8", CLIENT, "課税売上8%(軽)"},
        {"課税売上軽", CLIENT, "課税売上8%(軽)"},
        {"非課売上", CLIENT, "非課税売上"},
        {"非課仕入", CLIENT, "非課税仕入"},
        {"輸出売上", CLIENT, "輸出売上"},
        {"輸出売上", neither, "輸出売上"},
        {"不課税", CLIENT, "不課税"},
        {"", CLIENT, "対象外"},
        {"対象外", CLIENT, "対象外"},
        {"不課税", no_fukazei, "対象外"},
        {"不課税", neither, "不課税"},
        {"", neither, ""},
        {"課税仕入", kataisho_only, "課税仕入"},  // no 課税 in 課対仕入10%
        {"課対仕入込10%", CLIENT, "課税対応仕入10%"},
        // A rate digit inside an invoice suffix is not the rate.
        {"課対仕入込10%区分80%", CLIENT, "課税対応仕入10%"},
        {"課対仕入込軽減8%適格", CLIENT, "課税対応仕入8%(軽)"},
        // Special words are passed over, the first plain entry wins.
        {"課税売上", with_exceptions, "課税売上10%"},
        {"非課売上", with_exceptions, "非課税売上"},
        // Falls back to 課税 + 仕入 without 共通/非課.
        {"課税仕入", {"共通対応仕入10%", "非課税仕入10%", "課税仕入10%"}, "課税仕入10%"},
        {"雑", CLIENT, "雑"},
        {"売上", {"課税売上8%"}, "売上"},  // 10% wanted, none listed
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_zei(c.in, c.list), c.want) << c.in.toStdString();
    // With an empty list there is nothing to map to, so the name comes back unmapped but still
    // trimmed.
    for (const QString& n : QStringList{"課税仕入", " 不課税 ", "x"}) EXPECT_EQ(resolve_zei(n, {}), n.trimmed());
}

// The 8 of 80% must not count as the reduced rate. Without its suffix 課対仕入込10%区分80% is a 10% name,
// so false; 課対仕入込軽減8%区分80% still has its own 8%, so true.
TEST(ResolveZei, ReducedRateIgnoresOneInvoiceSuffix) {
    struct Case { QString in; bool want; } cases[] = {
        {"課税仕入8", true},           {"課税仕入軽", true},          {"課税仕入", false},
        {"課対仕入込10%区分80%", false}, {"課対仕入込軽減8%区分80%", true}, {"課対仕入10%区分50%", false},
        {"課対仕入込10%区分控不", false}, {"課対仕入込軽減8%適格", true},   {"課税仕入10%控不", false},
        {"課税仕入8%", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_reduced_rate(c.in), c.want) << c.in.toStdString();
}

// The threshold is inclusive: 5000 stays 会議費 and 5001 becomes 接待交際費. The swap works in both
// directions, a missing amount counts as under the threshold, and an empty settings map means the
// rule is off.
TEST(DiningRule, SwapsOnlyTheTwoAccountsByThreshold) {
    struct Case { SettingsMap s; QString kanjo; std::optional<double> amount; QString want; } cases[] = {
        {dining(true), "会議費", 5000, "会議費"},
        {dining(true), "会議費", 5001, "接待交際費"},
        {dining(true), "接待交際費", 3000, "会議費"},
        {dining(true), "接待交際費", std::nullopt, "会議費"},
        {dining(true, 0), "会議費", 5001, "接待交際費"},       // 0 acts as 5000
        {dining(true, ""), "会議費", 5000, "会議費"},
        {dining(true, 10000), "接待交際費", 8000, "会議費"},
        {dining(true, "10000"), "会議費", 10001, "接待交際費"},
        {dining(true), "旅費交通費", 99999, "旅費交通費"},
        {dining(false), "会議費", 99999, "会議費"},
        {SettingsMap{}, "接待交際費", 1, "接待交際費"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_dining_rule(c.kanjo, c.amount, c.s), c.want) << c.kanjo.toStdString();

    EXPECT_EQ(dining_guide(dining(false)), "");
    EXPECT_EQ(dining_guide(dining(true)), "飲食店の支出は、税込 5,000 円以下なら『会議費』、超なら『接待交際費』を選ぶこと。");
    EXPECT_EQ(dining_guide(dining(true, 0)), dining_guide(dining(true)));
    // The fraction is cut, not rounded: 12345.6 is shown as 12,345, where rounding would give
    // 12,346.
    EXPECT_TRUE(dining_guide(dining(true, 12345.6)).contains("税込 12,345 円以下"));
    EXPECT_TRUE(dining_guide(dining(true, 1234567)).contains("税込 1,234,567 円以下"));
}

TEST(PromptLines, AccountRuleAndYearLines) {
    PromptContext ctx;
    EXPECT_EQ(kanjo_list_text(ctx), "");
    EXPECT_EQ(rules_text(ctx), "");
    EXPECT_EQ(year_hint(ctx), "日付の年が不明な場合も、最も妥当な西暦を推定（和暦は西暦へ変換）。");
    // Year 0 is treated like no year at all, so both give the general sentence.
    ctx.fiscal_year = 0;
    EXPECT_EQ(year_hint(ctx), "日付の年が不明な場合も、最も妥当な西暦を推定（和暦は西暦へ変換）。");
    // Two calendar years are named because a fiscal year can run into the next one.
    ctx.fiscal_year = 2025;
    EXPECT_EQ(year_hint(ctx),
              "日付に西暦の年が記載されていない場合は会計年度 2025 年（または 2026 年）として西暦を補完。和暦は西暦へ変換。");

    ctx.kanjo_hints = {{"消耗品費", "文具,日用品"}, {"雑費", ""}};
    EXPECT_EQ(kanjo_list_text(ctx), "消耗品費（例: 文具,日用品）、雑費");
    // A rule with either side blank is dropped, and when no rule is left the heading goes too,
    // leaving an empty string.
    ctx.rules = {{"", "雑費"}, {"コンビニ", ""}};
    EXPECT_EQ(rules_text(ctx), "");
    ctx.rules.append(QPair<QString, QString>("アマゾン", "消耗品費"));
    ctx.rules.append(QPair<QString, QString>("タクシー", "旅費交通費"));
    // The two incomplete rules are still in ctx.rules here, so this also shows that they leave no
    // stray separator.
    EXPECT_EQ(rules_text(ctx),
              "既存の変換設定（取引先→科目。取引先が一致/類似する場合はこれを最優先）: アマゾン→消耗品費、タクシー→旅費交通費");
    EXPECT_TRUE(ZEI_GUIDE.startsWith("税区分の判定: 飲食料品（酒類除く）"));
    EXPECT_TRUE(ZEI_GUIDE.endsWith("などは『対象外』。"));
}

TEST_F(AiContextTest, BuildContextReadsTheClientDatabase) {
    auto con = init_db(path("c.db"));
    con.exec("DELETE FROM mst_kamoku");
    // Inserted against display_order, so the expected order cannot come from insertion. 旧科目 has
    // the lowest order and would come first if is_valid were ignored.
    con.execute("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, keywords, display_order, is_valid) VALUES"
                "('雑費','費用',NULL,2,1), ('消耗品費','費用','文具',1,1), ('旧科目','費用','',0,0)");
    // 41 rules: hit counts 41..1; the one with the most hits has no account.
    for (int i = 1; i <= 41; ++i)
        con.execute("INSERT INTO learn_kanjo(store_key, kari_kanjo, hit_count) VALUES(?, ?, ?)",
                    {QString("店%1").arg(i), i == 41 ? QString() : QString("科目%1").arg(i), i});
    SettingsMap s = dining(true, 3000);
    PromptContext ctx = build_context(con, 2024, &s);
    ASSERT_EQ(ctx.kanjo_hints.size(), 2);
    EXPECT_EQ(ctx.kanjo_hints[0], (QPair<QString, QString>{"消耗品費", "文具"}));
    EXPECT_EQ(ctx.kanjo_hints[1], (QPair<QString, QString>{"雑費", ""}));
    // The default limit is 40, taken by falling hit count, so of the 41 rules 店1 drops out.
    ASSERT_EQ(ctx.rules.size(), 40);
    EXPECT_EQ(ctx.rules.first().first, "店41");
    EXPECT_EQ(ctx.rules.last().first, "店2");
    const QString line = rules_text(ctx);
    // The rule without an account uses up one of the 40 places and is left out only when the text
    // is made, so the line holds 39 rules.
    EXPECT_FALSE(line.contains("店41"));
    EXPECT_TRUE(line.contains("店2→科目2"));
    // The arrow ends the name: a bare 店1 would also match 店10 to 店19.
    EXPECT_FALSE(line.contains("店1→"));
    EXPECT_EQ(ctx.fiscal_year, 2024);
    EXPECT_TRUE(ctx.dining_guide.contains("3,000"));
    EXPECT_EQ(ctx.zei.first(), "対象外");
    EXPECT_TRUE(ctx.bank_hints.isEmpty());

    // No settings map: no dining guide; no tax rows: the fallback names.
    con.exec("DELETE FROM mst_zei");
    ctx = build_context(con, std::nullopt, nullptr, 5);
    EXPECT_EQ(ctx.rules.size(), 5);
    EXPECT_EQ(ctx.dining_guide, "");
    EXPECT_EQ(ctx.zei, (QStringList{"対象外", "課税仕入", "課税仕入8", "非課仕入", "不課税"}));

    // A missing rule table must surface as an error, not pass for a client without rules.
    con.exec("DROP TABLE learn_kanjo");
    EXPECT_ANY_THROW(build_context(con));
}
