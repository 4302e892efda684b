#include "orvane/core/db.h"
#include "orvane/core/kamoku_master.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {
class KamokuMasterTest : public test::TestEnv {};
}  // namespace

TEST_F(KamokuMasterTest, AutoZeiFollowsTheKeywordOrder) {
    auto con = init_db(path("k.db"));
    con.exec("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun) VALUES('売上原価', '費用'), "
             "('受取家賃', '収益'), ('諸口', '資産')");
    struct Case { QString name; QString cls; bool with_con; std::optional<QString> want; } cases[] = {
        {"減価償却累計額", "", false, "対象外"},  // non-taxable word first
        {"売上高", "", false, "課税売上"},
        {"売上原価", "費用", false, "課税仕入"},  // cost of sales is a purchase
        {"売上原価", "", false, "課税仕入"},
        {"売上原価", "", true, "課税仕入"},
        {"売上値引", "収益", false, "課税売上"},
        {"給与手当", "", false, "対象外"},
        {"雑費", "", false, "課税仕入"},
        {"雑収入", "", false, "課税売上"},
        {"普通預金", "", false, "対象外"},
        {"諸口", "", true, "対象外"},  // class from the master
        {"受取家賃", "", true, "課税売上"},
        {"受取家賃", "", false, "課税売上"},  // a name of income is income without a class
        {"  消耗品費 ", "", false, "課税仕入"},
        {"", "費用", false, std::nullopt},
        {"　", "", false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(auto_zei_for_kanjo(c.name, c.cls, c.with_con ? &con : nullptr), c.want) << c.name.toStdString();
    // A failing class lookup is passed over.
    auto closed = sql::Database::open_memory();
    EXPECT_EQ(auto_zei_for_kanjo("受取家賃", "", &closed), QString("課税売上"));
}

TEST_F(KamokuMasterTest, ListsFollowValidityAndOrder) {
    auto con = init_db(path("k.db"));
    con.exec("UPDATE mst_kamoku SET is_valid=0 WHERE kanjo_name='会議費'");
    con.exec("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, keywords) "
             "VALUES('受取手数料', '収益', 0, NULL)");
    const QStringList names = load_kanjo_names(con);
    EXPECT_EQ(names.size(), 39);  // the seeds hold every account the program names
    EXPECT_EQ(names.mid(0, 3), QStringList({"旅費交通費", "受取手数料", "接待交際費"}));  // display order, then id
    EXPECT_FALSE(names.contains("会議費"));
    const QStringList expense = load_kanjo_names(con, true);
    EXPECT_EQ(expense.size(), 23);
    EXPECT_FALSE(expense.contains("受取手数料"));
    EXPECT_FALSE(expense.contains("売上高"));
    EXPECT_FALSE(expense.contains("現金"));

    const auto hints = load_kanjo_hints(con);
    ASSERT_EQ(hints.size(), 39);
    EXPECT_EQ(hints[0].first, QString("旅費交通費"));
    EXPECT_TRUE(hints[0].second.startsWith("電車,タクシー"));
    EXPECT_EQ(hints[1], qMakePair(QString("受取手数料"), QString("")));

    EXPECT_EQ(load_zei_list(con), SEED_ZEI);
    con.exec("UPDATE mst_zei SET is_valid=0 WHERE zei_kubun='課税仕入軽'");
    EXPECT_EQ(load_zei_list(con).size(), 7);
}

TEST_F(KamokuMasterTest, InterestAndPremiumsAreExemptWhileTaxesPayAndPayoutsStayOutside) {
    struct Case { const char* name; const char* cls; const char* want; } cases[] = {
        {"受取利息", "収益", "非課売上"}, {"受取利息", "", "非課売上"},   {"利息", "", "非課売上"},
        {"預金利息", "", "非課売上"},     {"支払利息", "費用", "非課仕入"}, {"支払利息", "", "非課仕入"},
        {"借入金利息", "", "非課仕入"},   {"社債利息", "費用", "非課仕入"}, {"保険料", "", "非課仕入"},
        {"損害保険料", "費用", "非課仕入"},
        // Taxes, pay, dividends, donations, payouts and social insurance stay outside tax.
        {"法人税", "", "対象外"},         {"給与", "", "対象外"},           {"受取配当金", "収益", "対象外"},
        {"寄付金", "費用", "対象外"},     {"受取保険金", "収益", "対象外"}, {"社会保険料", "費用", "対象外"},
        {"健康保険料", "", "対象外"},     {"労働保険料", "", "対象外"},
        // Accounts that hold them on the balance sheet.
        {"未収利息", "", "対象外"},       {"前払保険料", "", "対象外"},     {"未払利息", "負債", "対象外"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(auto_zei_for_kanjo(QString::fromUtf8(c.name), QString::fromUtf8(c.cls)).value_or(""),
                  QString::fromUtf8(c.want))
            << c.name << " " << c.cls;
    // The seeded master carries the same.
    auto con = init_db(path("seeded.db"));
    EXPECT_EQ(con.scalar("SELECT default_zei FROM mst_kamoku WHERE kanjo_name = '受取利息'").toString(), "非課売上");
}

// The side of the books comes from the class where the master gives one, else
// from the name; the accounts the general words get wrong have their own entry.
TEST_F(KamokuMasterTest, AnAccountsDefaultTaxKeepsToItsSideOfTheBooks) {
    struct Case { const char* name; const char* cls; const char* want; } cases[] = {
        // Rent and ground rent received, exports, land sold.
        {"受取家賃", "", "課税売上"},       {"受取家賃", "収益", "課税売上"},   {"受取地代", "", "非課売上"},
        {"受取地代", "収益", "非課売上"},   {"輸出売上高", "", "輸出売上"},     {"輸出売上高", "収益", "輸出売上"},
        {"輸出売上", "", "輸出売上"},       {"土地売却益", "", "非課売上"},     {"土地売却益", "収益", "非課売上"},
        // Housing, ground rent and credit guarantees paid are exempt; a building's rent is not.
        {"社宅家賃", "", "非課仕入"},       {"社宅家賃", "費用", "非課仕入"},   {"住宅家賃", "", "非課仕入"},
        {"支払地代", "", "非課仕入"},       {"支払地代", "費用", "非課仕入"},   {"地代", "", "非課仕入"},
        {"信用保証料", "", "非課仕入"},     {"信用保証料", "費用", "非課仕入"}, {"地代家賃", "", "課税仕入"},
        {"地代家賃", "費用", "課税仕入"},
        // Names of income without a class: …売上, 受取…, …収入, …益.
        {"受取手数料", "", "課税売上"},     {"業務受託収入", "", "課税売上"},   {"雑益", "", "課税売上"},
        {"商品売上", "", "課税売上"},       {"受取保険料", "", "非課売上"},
        // A class never takes a category of the other side.
        {"手数料", "収益", "課税売上"},     {"賃貸料", "収益", "課税売上"},     {"保険料", "収益", "非課売上"},
        {"受取手数料", "費用", "課税仕入"}, {"雑収入", "費用", "課税仕入"},     {"売上割戻", "費用", "課税仕入"},
        {"受取地代", "費用", "非課仕入"},   {"輸出売上", "費用", "課税仕入"},   {"社宅家賃", "収益", "非課売上"},
        // What held before holds.
        {"売上原価", "", "課税仕入"},       {"支払利息", "", "非課仕入"},       {"受取利息", "", "非課売上"},
        {"受取配当金", "", "対象外"},       {"未払地代", "", "対象外"},         {"前受家賃", "", "対象外"},
        {"土地", "", "対象外"},             {"土地", "資産", "対象外"},         {"消耗品費", "", "課税仕入"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(auto_zei_for_kanjo(QString::fromUtf8(c.name), QString::fromUtf8(c.cls)).value_or(""),
                  QString::fromUtf8(c.want))
            << c.name << " " << c.cls;
    // The class read from the master decides as a given one does.
    auto con = init_db(path("classes.db"));
    con.exec("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun) VALUES('賃貸料', '収益'), ('受取手数料', '費用')");
    EXPECT_EQ(auto_zei_for_kanjo("賃貸料", "", &con), QString("課税売上"));
    EXPECT_EQ(auto_zei_for_kanjo("受取手数料", "", &con), QString("課税仕入"));
}
