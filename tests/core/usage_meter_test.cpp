/*
 * Checks a queue of usage events in a database: recording them, taking them, purging them and
 * capping their number. Taking only reads, so an event stays queued until its id is purged, and
 * the tests take again to see what is left. For the cap, a test fills and counts the table
 * directly through learning::_global_con().
 */
#include "orvane/core/usage_meter.h"
#include "orvane/core/learning.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace orvane;

namespace {
class UsageMeterTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        qunsetenv("ORVANE_GLOBAL_DB");  // the default place inside the test's HOME
    }
};
}  // namespace

TEST_F(UsageMeterTest, RecordsTakesOldestFirstAndPurges) {
    usage_meter::record("領収書");
    usage_meter::record("通帳", 3);
    // A count of zero or below queues nothing, so these four calls leave two events.
    usage_meter::record("給与", 0);
    usage_meter::record("給与", -2);
    EXPECT_TRUE(QFile::exists(QDir::homePath() + "/ridezare/共通学習.db"));

    auto events = usage_meter::take();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].kind, "領収書");
    EXPECT_EQ(events[0].n, 1);
    EXPECT_EQ(events[1].kind, "通帳");
    EXPECT_EQ(events[1].n, 3);
    EXPECT_TRUE(QDateTime::fromString(events[1].at, "yyyy-MM-dd HH:mm:ss").isValid()) << events[1].at.toStdString();
    EXPECT_EQ(usage_meter::take(1).size(), 1);

    usage_meter::purge({events[0].id});
    events = usage_meter::take();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].kind, "通帳");
}

TEST_F(UsageMeterTest, KeepsTheNewestTenThousand) {
    {
        auto db = learning::_global_con();
        ASSERT_TRUE(db);
        // record() has not run yet in this test, so the table may not exist.
        db->exec("CREATE TABLE IF NOT EXISTS usage_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT, n INTEGER, at TEXT)");
        // One transaction for the whole fill; otherwise SQLite would commit each insert by itself.
        sql::Transaction tx(*db);
        auto st = db->prepare("INSERT INTO usage_queue (kind, n, at) VALUES ('請求書', 1, '2025-01-01 00:00:00')");
        for (int i = 0; i < usage_meter::MAX_EVENTS; ++i) {
            st.run();
            st.reset();
        }
        tx.commit();
    }
    usage_meter::record("クレジット", 2);
    auto db = learning::_global_con();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM usage_queue").toLongLong(), usage_meter::MAX_EVENTS);
    // The fill took ids 1 to MAX_EVENTS; the recorded event got the next one, and id 1, the
    // oldest, was dropped.
    EXPECT_EQ(db->scalar("SELECT MIN(id) FROM usage_queue").toLongLong(), 2);
    EXPECT_EQ(db->scalar("SELECT kind FROM usage_queue ORDER BY id DESC LIMIT 1").toString(), "クレジット");

    // A purge of more ids than one statement may bind.
    QList<qint64> ids;
    for (const auto& e : usage_meter::take(1200)) ids << e.id;
    EXPECT_EQ(ids.size(), 1200);
    usage_meter::purge(ids);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM usage_queue").toLongLong(), usage_meter::MAX_EVENTS - 1200);
}

TEST_F(UsageMeterTest, AnUnopenableDatabaseIsSilent) {
    // A folder where the database file should be.
    QDir().mkpath(path("blocked.db"));
    qputenv("ORVANE_GLOBAL_DB", path("blocked.db").toUtf8());
    usage_meter::record("領収書");
    EXPECT_TRUE(usage_meter::take().isEmpty());
    // Nothing to compare: the call passes by returning.
    usage_meter::purge({1, 2});
    qunsetenv("ORVANE_GLOBAL_DB");
}
