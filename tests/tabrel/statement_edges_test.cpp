// Statement rows at the edges of their rules: minus marks where no sign
// stands, year-less dates on the fiscal year's first and last days, a rule
// naming another own sub-account in a file of two accounts, identical rows
// of which one was deleted, equal withdrawals downloaded again newest first,
// a common rule ahead of a pattern's own, and keywords of one blank.
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <gtest/gtest.h>

#include <optional>

using orvane::Cell;
using orvane::Row;
using tabrel::ExcelImporter;
using tabrel::ImportPattern;
using tabrel::ImportResult;
using tabrel::PatternMap;
using tabrel::ShiwakeLine;
using tabrel::TekiyoRule;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }
Cell T(const char* s) { return Cell::text(U(s)); }

const QString kBank = QStringLiteral("普通預金");

// 日付, 入金, 出金, 摘要, 残高 of one bank account.
ImportPattern bank_pattern() {
    ImportPattern p;
    p.name = U("みどり銀行");
    p.header_rows = 0;
    p.abs_amount = false;
    p.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}, {4, "zandaka"}};
    p.nyukin_kari_kanjo = p.syukin_kasi_kanjo = kBank;
    p.nyukin_kasi_kanjo = U("仮受金");
    p.syukin_kari_kanjo = U("仮払金");
    return p;
}

PatternMap in_year(const ImportPattern& p) {
    PatternMap pm = tabrel::to_pattern_map(p);
    pm.fiscal_first = QDate(2025, 4, 1);
    pm.fiscal_last = QDate(2026, 3, 31);
    return pm;
}

// ---- cells -------------------------------------------------------------------

// ▲ and △ are minus signs before the number only: after it, inside it, or
// beside a bracket (a second sign) they make no amount, and the row is
// counted as unreadable rather than booked with a sign nobody wrote.
TEST(StatementEdges, MinusMarksOutsideTheirPlaceAreNoAmount) {
    for (const char* text : {"1,000▲", "1,000△", "1▲000", "10△00", "▲(1,000)", "(▲1,000)", "△（500）", "（△500）",
                             "(1,000)▲", "▲1,000▲", "▲△500", "1,000-▲"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(tabrel::read_amount(T(text)), std::nullopt);
        EXPECT_TRUE(tabrel::amount_unreadable(T(text)));
    }
    // Before the number they still read.
    EXPECT_EQ(tabrel::read_amount(T("▲1,000")), -1000.0);
    EXPECT_EQ(tabrel::read_amount(T("△ 500")), -500.0);
    // Through the import: counted, nothing booked.
    const PatternMap pm = in_year(bank_pattern());
    ExcelImporter imp(pm);
    const QList<ShiwakeLine> lines = imp.apply_pattern({Row{T("2025/5/1"), Cell(), T("1,000▲"), T("x")},
                                                        Row{T("2025/5/2"), Cell(), T("(▲500)"), T("y")}});
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(imp.left_out().unread_amount, 2);
}

// A month and day without a year on the fiscal year's first or last day,
// with no dated row before it, lies in that fiscal year.
TEST(StatementEdges, YearLessDatesOnTheYearsFirstAndLastDays) {
    const struct {
        QDate first, last;
        const char* text;
        QDate want;
    } cases[] = {
        {{2025, 4, 1}, {2026, 3, 31}, "4月1日", {2025, 4, 1}},
        {{2025, 4, 1}, {2026, 3, 31}, "4/1", {2025, 4, 1}},
        {{2025, 4, 1}, {2026, 3, 31}, "３月３１日", {2026, 3, 31}},
        {{2025, 1, 1}, {2025, 12, 31}, "1月1日", {2025, 1, 1}},
        {{2025, 1, 1}, {2025, 12, 31}, "12/31", {2025, 12, 31}},
        {{2024, 10, 1}, {2025, 9, 30}, "10月1日", {2024, 10, 1}},
        {{2024, 10, 1}, {2025, 9, 30}, "9月30日", {2025, 9, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        tabrel::DateContext ctx;
        ctx.fiscal_first = c.first;
        ctx.fiscal_last = c.last;
        EXPECT_EQ(tabrel::read_statement_date(T(c.text), ctx).value_or(QDate()), c.want);
    }
    // The first and the last row of a year's statement, booked on their days.
    const PatternMap pm = in_year(bank_pattern());
    ExcelImporter imp(pm);
    const QList<ShiwakeLine> lines =
        imp.apply_pattern({Row{T("4月1日"), T("5,000"), Cell(), T("ﾌﾘｺﾐ")}, Row{T("12月31日"), Cell(), T("300"), T("ﾃｽｳﾘｮｳ")},
                           Row{T("1月1日"), Cell(), T("400"), T("ﾃｽｳﾘｮｳ")}, Row{T("3月31日"), Cell(), T("700"), T("ﾃｽｳﾘｮｳ")}});
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].shi_date, QDate(2025, 4, 1));
    EXPECT_EQ(lines[1].shi_date, QDate(2025, 12, 31));
    EXPECT_EQ(lines[2].shi_date, QDate(2026, 1, 1));
    EXPECT_EQ(lines[3].shi_date, QDate(2026, 3, 31));
    EXPECT_EQ(imp.left_out(), tabrel::LeftOut{});
}

// In a file of two accounts a rule that books a row to another own
// sub-account (a transfer to the time deposit) keeps it; the row's own side
// takes the row's account.
TEST(StatementEdges, ARuleNamingAnotherOwnSubAccountKeepsIt) {
    ImportPattern p = bank_pattern();
    p.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}, {5, "zandaka"}};
    p.own_hojo_col = 4;
    p.own_hojo_map = {{U("本店"), U("本店")}, {U("渋谷"), U("渋谷")}};
    PatternMap pm = in_year(p);
    TekiyoRule to_time;
    to_time.keywords = {U("ﾃｲｷ")};
    to_time.direction = U("syukin");
    to_time.kari_kanjo_name = kBank;
    to_time.kari_hojo_name = U("定期");
    TekiyoRule fee;
    fee.keywords = {U("ﾃｽｳﾘｮｳ")};
    fee.kari_kanjo_name = U("支払手数料");
    pm.tekiyo_rules = {to_time.to_dict(), fee.to_dict()};
    ExcelImporter imp(pm);
    const QList<ShiwakeLine> lines = imp.apply_pattern({
        Row{T("2025/5/1"), Cell(), T("100,000"), T("ﾃｲｷ ﾌﾘｶｴ"), T("本店"), T("400,000")},
        Row{T("2025/5/1"), Cell(), T("50,000"), T("ﾃｲｷ ﾌﾘｶｴ"), T("渋谷"), T("150,000")},
        Row{T("2025/5/2"), Cell(), T("440"), T("ﾃｽｳﾘｮｳ"), T("渋谷"), T("149,560")},
    });
    ASSERT_EQ(lines.size(), 3);
    QStringList got;
    for (const ShiwakeLine& l : lines)
        got << QStringLiteral("%1/%2 %3/%4 %5").arg(l.kari_kanjo_name, l.kari_hojo_name, l.kasi_kanjo_name,
                                                    l.kasi_hojo_name, QString::number(qint64(l.kingaku)));
    EXPECT_EQ(got, (QStringList{U("普通預金/定期 普通預金/本店 100000"), U("普通預金/定期 普通預金/渋谷 50000"),
                                U("支払手数料/ 普通預金/渋谷 440")}));
}

// ---- imports into a client ----------------------------------------------------------

class StatementEdgesImport : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        db_ = path("client.db");
        orvane::init_db(db_).close();
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }
    qint64 save(ImportPattern p) { return tabrel::PatternRepository(db_).save(p); }
    ImportPattern stored(qint64 pat) {
        for (const ImportPattern& p : tabrel::PatternRepository(db_).load_all())
            if (p.id == pat) return p;
        ADD_FAILURE() << "no pattern " << pat;
        return {};
    }
    // Imports the text as a cp932 file, stored when asked. Gives the result.
    std::optional<ImportResult> import(qint64 pat, const char* text, bool store) {
        const QString file = write_file(QStringLiteral("in%1.csv").arg(++files_), orvane::cp932::encode(U(text)));
        tabrel::ImportWorker worker(file, tabrel::to_pattern_map(stored(pat)), db_, pat);
        std::optional<ImportResult> result;
        QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const ImportResult& r) { result = r; });
        worker.run();
        EXPECT_TRUE(result.has_value());
        // Stored as 取込確定 stores it: the duplicates left out.
        if (result && store) {
            ImportResult kept = *result;
            tabrel::drop_duplicates(kept);
            tabrel::ImportSaver(db_).save(kept, pat);
        }
        return result;
    }
    QString db_;
    int files_ = 0;
    orvane::test::FixedClock clock_;
};

// Two identical rows of a statement without a balance, one deleted before it
// was written: it gives back its own key only. The same file again brings
// the deleted twin in anew and finds the kept one.
TEST_F(StatementEdgesImport, OneOfTwoIdenticalRowsDeletedGivesBackOneKey) {
    ImportPattern p = bank_pattern();
    p.col_map.remove(4);
    p.syukin_kari_kanjo = U("雑費");
    const qint64 pat = save(p);
    const char* file = "日付,入金,出金,摘要\n"
                       "2025/04/01,,1200,ｺﾝﾋﾞﾆ\n"
                       "2025/04/01,,1200,ｺﾝﾋﾞﾆ\n"
                       "2025/04/02,5000,,ﾌﾘｺﾐ ﾀﾅｶ\n";
    ASSERT_EQ(import(pat, file, true)->dup_count, 0);
    {
        orvane::sql::Database con = orvane::sql::Database::open(db_);
        const qint64 twin = con.scalar("SELECT MIN(id) FROM conv_shiwake WHERE kingaku = 1200").toLongLong();
        orvane::sql::Transaction tx(con);
        tabrel::forget_duplicate_keys(con, {twin});
        con.execute("DELETE FROM conv_shiwake WHERE id = ?", {twin});
        tx.commit();
    }
    const std::optional<ImportResult> again = import(pat, file, true);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->dup_count, 2);
    // The books hold each row once.
    EXPECT_EQ(orvane::sql::Database::open(db_).scalar("SELECT COUNT(*) FROM conv_shiwake WHERE kingaku = 1200").toInt(),
              2);
}

// Two equal withdrawals of one day, the month downloaded again newest first
// with one description rewritten by the bank: each is found by its own
// balance, and neither is booked again.
TEST_F(StatementEdgesImport, EqualWithdrawalsDownloadedAgainNewestFirstAreToldApartByBalance) {
    const char* oldest_first = "日付,入金,出金,摘要,残高\n"
                               "2025/04/01,,1000,ｺﾝﾋﾞﾆ,9000\n"
                               "2025/04/01,,1000,ｺﾝﾋﾞﾆ,8000\n"
                               "2025/04/02,3000,,ﾌﾘｺﾐ,11000\n";
    const char* newest_first = "日付,入金,出金,摘要,残高\n"
                               "2025/04/02,3000,,ﾌﾘｺﾐ,11000\n"
                               "2025/04/01,,1000,ｺﾝﾋﾞﾆ,8000\n"
                               "2025/04/01,,1000,ｺﾝﾋﾞﾆ,9000\n";
    const struct {
        const char* name;
        const char* first;
        const char* again;
    } cases[] = {
        {"again newest first, the older one rewritten", oldest_first,
         "日付,入金,出金,摘要,残高\n"
         "2025/04/02,3000,,ﾌﾘｺﾐ,11000\n"
         "2025/04/01,,1000,ｺﾝﾋﾞﾆ,8000\n"
         "2025/04/01,,1000,ｺﾝﾋﾞﾆ ｼﾌﾞﾔ,9000\n"},
        {"again newest first, the newer one rewritten", oldest_first,
         "日付,入金,出金,摘要,残高\n"
         "2025/04/02,3000,,ﾌﾘｺﾐ,11000\n"
         "2025/04/01,,1000,ｺﾝﾋﾞﾆ ｼﾌﾞﾔ,8000\n"
         "2025/04/01,,1000,ｺﾝﾋﾞﾆ,9000\n"},
        {"first newest first, again oldest first, the newer one rewritten", newest_first,
         "日付,入金,出金,摘要,残高\n"
         "2025/04/01,,1000,ｺﾝﾋﾞﾆ,9000\n"
         "2025/04/01,,1000,ｺﾝﾋﾞﾆ ｼﾌﾞﾔ,8000\n"
         "2025/04/02,3000,,ﾌﾘｺﾐ,11000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db_ = path(QStringLiteral("clients/%1.db").arg(U(c.name)));
        QDir().mkpath(path("clients"));
        orvane::init_db(db_).close();
        const qint64 pat = save(bank_pattern());
        ASSERT_EQ(import(pat, c.first, true)->dup_count, 0);
        const std::optional<ImportResult> r = import(pat, c.again, false);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->dup_count, 3);
    }
}

// ---- rules -----------------------------------------------------------------------------

// A rule common to every pattern, ahead of a pattern's own rule it always
// hits first, is named by the registration's check, as stored rules load.
TEST_F(StatementEdgesImport, ACommonRuleShadowsAPatternsOwnRule) {
    const qint64 pat = save(bank_pattern());
    tabrel::TekiyoRuleRepository repo(db_);
    TekiyoRule common;
    common.name = U("ATM");
    common.keywords = {U("ATM")};
    common.kari_kanjo_name = U("現金");
    common.kasi_kanjo_name = U("現金");
    repo.save(common);
    TekiyoRule own = common;
    own.id = 0;
    own.name = U("ATM イーネット");
    own.keywords = {U("ＡＴＭ　イーネット")};
    own.pat_sheet_id = pat;
    repo.save(own);
    const QList<TekiyoRule> all = repo.load_all();
    ASSERT_EQ(all.size(), 2);
    const std::optional<TekiyoRule> by = tabrel::shadowing_rule(all, own);
    ASSERT_TRUE(by.has_value());
    EXPECT_EQ(by->id, common.id);
    // The pattern's rule does not shadow a common one, nor one of another pattern.
    TekiyoRule later = own;
    later.keywords = {U("ATM イーネット 1")};
    later.pat_sheet_id = 0;
    later.id = 0;
    later.sort_order = 99;
    QList<TekiyoRule> without_common = {own, later};
    EXPECT_FALSE(tabrel::shadowing_rule(without_common, later).has_value());
    later.pat_sheet_id = pat + 1;
    EXPECT_FALSE(tabrel::shadowing_rule(without_common, later).has_value());
    later.pat_sheet_id = pat;
    EXPECT_TRUE(tabrel::shadowing_rule(without_common, later).has_value());
}

// A keyword of one blank matches a description the bank wrote with a run of
// blanks, half-width or ideographic, and the rule books it.
TEST(StatementEdges, AKeywordOfOneBlankMatchesARunOfBlanks) {
    for (const char* text : {"ATM  CARD 0401", "ATM   CARD", "ATM\tCARD", "ATM　 CARD", "ＡＴＭ　　ＣＡＲＤ"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(tabrel::keyword_in_text(U("ATM CARD"), U(text)));
    }
    ImportPattern p = bank_pattern();
    PatternMap pm = in_year(p);
    TekiyoRule r;
    r.keywords = {U("ATM CARD")};
    r.kari_kanjo_name = U("現金");
    pm.tekiyo_rules = {r.to_dict()};
    ExcelImporter imp(pm);
    const QList<ShiwakeLine> lines = imp.apply_pattern({Row{T("2025/5/1"), Cell(), T("10,000"), T("ATM  CARD 0501")}});
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].kari_kanjo_name, U("現金"));
}

}  // namespace
