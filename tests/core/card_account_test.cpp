/*
 * Checks that CardAccountRepository stores a card's own columns, leaves date, balance and sort
 * order alone, and fills blank columns with usable defaults on reading. One test goes through save
 * and get; the other writes rows by raw SQL, which allows NULLs, and reads them through list.
 */
#include "orvane/core/card_account.h"
#include "orvane/core/db.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

class CardAccountTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("client.db");
        init_db(db).close();
    }
    QString db;
};

TEST_F(CardAccountTest, SaveInsertsAndUpdatesTheCardColumnsOnly) {
    CardAccountRepository repo(db);
    CardAccount c;
    c.name = "楽天カード";
    c.kasi_hojo = "楽天";
    const qint64 id = repo.save(c);
    ASSERT_GT(id, 0);

    auto got = repo.get(id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, "楽天カード");
    // 未払金 was not set above; it is the struct's default credit account, as 課税仕入 is for the tax.
    EXPECT_EQ(got->kasi_kanjo, "未払金");
    EXPECT_EQ(got->kasi_hojo, "楽天");
    EXPECT_EQ(got->def_kari_kanjo, "");
    EXPECT_EQ(got->def_kari_zei, "課税仕入");
    EXPECT_EQ(got->last_date, "");
    EXPECT_EQ(got->balance, 0.0);
    auto con = connect(db);
    // Fields never set are stored as empty text, not NULL.
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM card_account WHERE def_kari_kanjo = ''").toInt(), 1);

    // Written by raw SQL because save leaves these columns out; the half in 5000.5 also shows that
    // the balance is not cut to a whole number.
    con.execute("UPDATE card_account SET last_date = '2025-05-31', balance = 5000.5, sort_order = 3 WHERE id = ?",
                {id});
    got->name = "楽天ゴールド";
    got->kasi_kanjo = "未払費用";
    got->def_kari_kanjo = "消耗品費";
    got->def_kari_zei = "課税仕入8";
    // Values that must not reach the row: the checks below still expect 2025-05-31 and 5000.5.
    got->last_date = "1999-01-01";
    got->balance = 1;
    EXPECT_EQ(repo.save(*got), id);
    got = repo.get(id);
    EXPECT_EQ(got->name, "楽天ゴールド");
    EXPECT_EQ(got->kasi_kanjo, "未払費用");
    EXPECT_EQ(got->def_kari_kanjo, "消耗品費");
    EXPECT_EQ(got->def_kari_zei, "課税仕入8");
    EXPECT_EQ(got->last_date, "2025-05-31");
    EXPECT_EQ(got->balance, 5000.5);
    EXPECT_EQ(con.scalar("SELECT sort_order FROM card_account WHERE id = ?", {id}).toInt(), 3);
    EXPECT_FALSE(repo.get(id + 100));
}

TEST_F(CardAccountTest, ListOrderAndBlankColumnsOnRead) {
    auto con = connect(db);
    // Card 2 has sort order 1 and comes first; cards 1 and 3 share 2, so their ids decide.
    con.exec("INSERT INTO card_account (id, name, sort_order, def_kari_zei, balance, last_date) VALUES "
             "(1, 'b', 2, '', NULL, NULL), (2, 'a', 1, NULL, 10, '2025-01-31'), (3, 'c', 2, '不課税', 0, '')");
    const auto cards = CardAccountRepository(db).list();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0].id, 2);
    EXPECT_EQ(cards[1].id, 1);
    EXPECT_EQ(cards[2].id, 3);
    // Empty text and NULL both read as 課税仕入, while a tax that was stored, such as 不課税, is kept.
    EXPECT_EQ(cards[1].def_kari_zei, "課税仕入");
    EXPECT_EQ(cards[0].def_kari_zei, "課税仕入");
    EXPECT_EQ(cards[2].def_kari_zei, "不課税");
    EXPECT_EQ(cards[1].balance, 0.0);
    EXPECT_EQ(cards[1].last_date, "");
    // Both the names and their order are pinned, so adding or moving an entry needs a change here.
    EXPECT_EQ(ZEI_KARI, (QStringList{"課税仕入", "課税仕入8", "非課仕入", "対象外", "不課税"}));
}

}  // namespace
