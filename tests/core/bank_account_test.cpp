/*
 * Checks that BankAccountRepository stores an account's name and journal columns while leaving the
 * date, balance and sort order of the row alone. Each test works on its own database file, and raw
 * SQL on a second connection sets or reads the columns that a save does not touch. The repository
 * is given a path, not a connection, so a missing file is also a case to cover.
 */
#include "orvane/core/bank_account.h"
#include "orvane/core/db.h"
#include "tests/support/test_env.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class BankAccountTest : public test::TestEnv {
protected:
    // TestEnv::SetUp comes first because path() belongs to it. The connection is closed at once;
    // the file with its tables is all the repository needs.
    void SetUp() override {
        TestEnv::SetUp();
        db = path("client.db");
        init_db(db).close();
    }
    QString db;
};

TEST_F(BankAccountTest, SaveInsertsAndUpdatesTheJournalColumnsOnly) {
    BankAccountRepository repo(db);
    BankAccount a;
    a.name = "みずほ 普通";
    a.nyu_kasi_kanjo = "売掛金";
    a.syu_kari_kanjo = "買掛金";
    a.syu_kari_hojo = "A社";
    const qint64 id = repo.save(a);
    ASSERT_GT(id, 0);

    auto got = repo.get(id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, "みずほ 普通");
    // Not set above: 普通預金 is the struct's default, here and in syu_kasi_kanjo.
    EXPECT_EQ(got->nyu_kari_kanjo, "普通預金");
    EXPECT_EQ(got->nyu_kasi_kanjo, "売掛金");
    EXPECT_EQ(got->syu_kari_hojo, "A社");
    EXPECT_EQ(got->syu_kasi_kanjo, "普通預金");
    EXPECT_EQ(got->last_date, "");
    EXPECT_EQ(got->balance, 0.0);

    // Tile values are read as stored and never written by a save.
    {
        auto con = connect(db);
        con.execute("UPDATE bank_account SET last_date = '2025-05-31', balance = 12345.0, sort_order = 4 "
                    "WHERE id = ?", {id});
    }
    got->name = "みずほ 当座";
    got->syu_kasi_hojo = "当座";
    // Stale values on purpose: if save wrote them, the row would lose 2025-05-31 and 12345.
    got->last_date = "1999-01-01";
    got->balance = 1;
    EXPECT_EQ(repo.save(*got), id);
    got = repo.get(id);
    EXPECT_EQ(got->name, "みずほ 当座");
    EXPECT_EQ(got->syu_kasi_hojo, "当座");
    EXPECT_EQ(got->last_date, "2025-05-31");
    EXPECT_EQ(got->balance, 12345.0);
    auto con = connect(db);
    EXPECT_EQ(con.scalar("SELECT sort_order FROM bank_account WHERE id = ?", {id}).toInt(), 4);

    // NULL tile values read as empty text and 0.
    con.execute("UPDATE bank_account SET last_date = NULL, balance = NULL WHERE id = ?", {id});
    got = repo.get(id);
    EXPECT_EQ(got->last_date, "");
    EXPECT_EQ(got->balance, 0.0);

    // An id that is gone: nothing changes, the id comes back.
    BankAccount ghost;
    // A nonzero id means update. An update that hits no row must not turn into an insert, hence
    // the count of 1 below.
    ghost.id = 999;
    ghost.name = "幽霊";
    EXPECT_EQ(repo.save(ghost), 999);
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM bank_account").toInt(), 1);
    EXPECT_FALSE(repo.get(999));
}

TEST_F(BankAccountTest, ListIsInSortOrderThenId) {
    BankAccountRepository repo(db);
    QList<qint64> ids;
    for (const char* n : {"A", "B", "C"}) {
        BankAccount a;
        a.name = n;
        ids << repo.save(a);
    }
    auto con = connect(db);
    // A moves behind the others although it has the lowest id; B and C tie and fall back to id
    // order.
    con.execute("UPDATE bank_account SET sort_order = 1 WHERE id = ?", {ids[0]});
    QStringList names;
    for (const auto& a : repo.list()) names << a.name;
    EXPECT_EQ(names, (QStringList{"B", "C", "A"}));
}

// SQLite creates a missing file on a default open, so the last check makes sure that neither
// reading nor saving leaves an empty database behind.
TEST_F(BankAccountTest, MissingDatabaseIsAnErrorAndNotCreated) {
    BankAccountRepository repo(path("gone.db"));
    EXPECT_THROW(repo.list(), sql::Error);
    EXPECT_THROW(repo.save(BankAccount{}), sql::Error);
    EXPECT_FALSE(QFileInfo::exists(path("gone.db")));
}

}  // namespace
