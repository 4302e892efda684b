/*
 * Runs the learning exchange against a fake HTTP server and checks what is sent, what is stored
 * and what survives a failure. An exchange pulls rules and passbook formats into the common
 * database, pushes the office's own back, then reports the queued usage; a failed pull or push
 * ends it there. The fixture gives each test its settings, a common database and good standing
 * replies, which a test replaces with on() or overrides for one request with queue(). Tests that
 * hold a reply back need a watchdog or an abort to end the wait, and background tasks must finish
 * before the fixture goes.
 */
#include "orvane/core/learning_cloud.h"
#include "orvane/core/learning.h"
#include "orvane/core/usage_meter.h"
#include "orvane/platform/clock.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"
#include "tests/support/watchdog.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace orvane;
using test::FakeReply;
namespace lc = orvane::learning_cloud;

namespace {

const char* const kKey = "office-secret-0042";

// Two rules and one format make 3 received. The office rule goes to learn_kanjo and the global one
// to learn_global; only the office rule and the format go back, so 2 are sent.
const QByteArray kPullReply = R"({"rules": [
  {"store_key": "みどり薬局", "sample_shop": "みどり薬局 北口店", "kari_kanjo": "消耗品費", "kari_zei": "課税仕入",
   "tekiyo2": "", "hit_count": 4, "invoice_no": "T1234567890123", "qualified": 1, "scope": "office"},
  {"store_key": "そら電機", "sample_shop": "そら電機", "kari_kanjo": "消耗品費", "kari_zei": "課税仕入",
   "tekiyo2": "", "hit_count": 7, "scope": "global"}],
 "bank_formats": [{"bank_key": "テスト銀行", "order_style": "newest_first", "success_count": 2}]})";

class CloudTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        qputenv("ORVANE_GLOBAL_DB", path("common/共通学習.db").toUtf8());
        // The name has kanji and a space, so it can travel in a header only when percent-encoded.
        set_pc_name_override("経理PC 1");
        s.set("cloud_learning_optin", true);
        // The trailing slash here and the blanks around the office id below are deliberate:
        // requests must still arrive at /pull and carry OF-1.
        s.set("cloud_learning_url", server.base_url() + "/");
        s.set("cloud_office_id", " OF-1 ");
        s.set("cloud_learning_key", kKey);
        // A null list counts as an empty one, not as a bad reply.
        server.on("GET", "/pull", FakeReply{200, R"({"rules": [], "bank_formats": null})"});
        server.on("POST", "/push", FakeReply{200, "{}"});
        server.on("POST", "/usage", FakeReply{200, R"({"ok": true})"});
    }
    void TearDown() override {
        // Tasks still running use the common database and the fake server, so they must end before
        // the variable is unset and the server is destroyed.
        QThreadPool::globalInstance()->waitForDone(15000);
        qunsetenv("ORVANE_GLOBAL_DB");
        TestEnv::TearDown();
    }
    QList<test::FakeRequest> sent(const QString& path) {
        QList<test::FakeRequest> out;
        for (const auto& r : server.requests())
            if (r.path == path) out << r;
        return out;
    }
    // Adds up the counts, not the rows: one record of 3 adds 3. Reading leaves the queue as it is,
    // so a test can call this repeatedly.
    qint64 queued() {
        qint64 n = 0;
        for (const auto& e : usage_meter::take(100000)) n += e.n;
        return n;
    }
    test::FakeHttpServer server;
    SettingsMap s;
};

}  // namespace

TEST_F(CloudTest, OneExchangePullsPushesAndReportsUsage) {
    server.on("GET", "/pull", FakeReply{200, kPullReply});
    usage_meter::record("領収書");
    usage_meter::record("通帳", 3);

    const lc::SyncResult r = lc::sync(s);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.received, 3);
    EXPECT_EQ(r.sent, 2);  // the office rule and the format; global rules are never sent
    // Usage leaves the queue once the server has accepted it.
    EXPECT_EQ(queued(), 0);

    auto g = learning::_global_con();
    EXPECT_EQ(g->scalar("SELECT invoice_no FROM learn_kanjo WHERE store_key='みどり薬局'").toString(), "T1234567890123");
    EXPECT_EQ(g->scalar("SELECT COUNT(*) FROM learn_global WHERE store_key='そら電機'").toLongLong(), 1);
    EXPECT_EQ(g->scalar("SELECT COUNT(*) FROM learn_kanjo WHERE store_key='そら電機'").toLongLong(), 0);

    for (const QString& p : {"/pull", "/push", "/usage"}) {
        const QList<test::FakeRequest> reqs = sent(p);  // kept: h refers into it
        ASSERT_EQ(reqs.size(), 1) << p.toStdString();
        const auto& h = reqs[0].headers;
        EXPECT_EQ(h.value("x-api-key"), kKey);
        EXPECT_EQ(h.value("content-type"), "application/json");
        // The UTF-8 bytes of each kanji are escaped one by one and the space becomes %20; the
        // letters and the digit stay as they are.
        EXPECT_EQ(h.value("x-pc-name"), "%E7%B5%8C%E7%90%86PC%201");
        EXPECT_EQ(h.value("x-office-id"), "OF-1");
    }
    const QByteArray push = sent("/push")[0].body;
    EXPECT_TRUE(push.contains("みどり薬局")) << "non-ASCII is sent as it is";
    const QJsonObject body = QJsonDocument::fromJson(push).object();
    const QJsonObject rule = body["rules"].toArray()[0].toObject();
    // The list is exact, so scope, row ids and other columns of the table must not be sent.
    // QJsonObject returns its keys sorted.
    EXPECT_EQ(rule.keys(), (QStringList{"hit_count", "invoice_no", "kari_kanjo", "kari_zei", "qualified",
                                        "sample_shop", "store_key", "tekiyo2"}));
    EXPECT_EQ(rule["qualified"].toInt(), 1);
    EXPECT_EQ(body["bank_formats"].toArray()[0].toObject()["bank_key"].toString(), "テスト銀行");
    const QJsonArray events = QJsonDocument::fromJson(sent("/usage")[0].body).object()["events"].toArray();
    // One event for each record call, in the order recorded: the 3 stay one event with n 3.
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].toObject()["kind"].toString(), "通帳");
    EXPECT_EQ(events[1].toObject()["n"].toInt(), 3);
    EXPECT_EQ(events[1].toObject().keys(), (QStringList{"at", "kind", "n"}));
}

TEST_F(CloudTest, FailedPullsEndTheExchangeWithoutLeakingTheKey) {
    // In turn: a server error, broken JSON, a list in place of an object, rules that are no list,
    // a rule lacking its fields, and a redirect.
    const FakeReply replies[] = {
        {500, R"({"error": "boom"})"}, {200, "{broken"}, {200, "[1, 2]"},
        {200, R"({"rules": "x"})"},   {200, R"({"rules": [{"store_key": "a"}]})"},
        {302, ""},
    };
    usage_meter::record("領収書", 2);
    for (const auto& reply : replies) {
        server.clear_requests();
        server.queue("GET", "/pull", reply);
        const lc::SyncResult r = lc::sync(s);
        EXPECT_FALSE(r.error.isEmpty()) << reply.body.toStdString();
        EXPECT_FALSE(r.error.contains(kKey));
        EXPECT_EQ(r.received, 0);
        // The push and the usage report wait for a good pull, so neither may be tried.
        EXPECT_EQ(server.count("/push") + server.count("/usage"), 0);
    }
    EXPECT_EQ(queued(), 2);
}

TEST_F(CloudTest, FailedPushOrUsageLosesNothing) {
    server.on("GET", "/pull", FakeReply{200, kPullReply});
    for (int i = 0; i < 3; ++i) usage_meter::record("請求書");

    server.queue("POST", "/usage", FakeReply{503, "{}"});
    lc::SyncResult r = lc::sync(s);
    EXPECT_EQ(r.error, "");  // a usage failure is ignored
    EXPECT_EQ(queued(), 3);

    // A 200 whose body is not JSON is no receipt, so the events stay. Called directly, flush_usage
    // throws where sync passes over the failure.
    server.queue("POST", "/usage", FakeReply{200, "<html>ok</html>"});
    EXPECT_THROW(lc::flush_usage(s), std::exception);
    EXPECT_EQ(queued(), 3);

    server.queue("POST", "/push", FakeReply{200, "not json"});
    r = lc::sync(s);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(r.sent, 0);
    EXPECT_EQ(learning::_global_con()->scalar("SELECT COUNT(*) FROM learn_kanjo").toLongLong(), 1);  // pull stays
    // The standing usage reply is good, so a full queue shows that the failed push ended the
    // exchange before usage was reported.
    EXPECT_EQ(queued(), 3);

    EXPECT_EQ(lc::flush_usage(s), 3);
    EXPECT_EQ(queued(), 0);
}

TEST_F(CloudTest, UsageGoesOutInBatchesOfAThousand) {
    {
        // The rows are written straight into the queue table, in one transaction to spare 1200
        // separate commits. The block closes the connection before the flush begins.
        auto db = learning::_global_con();
        db->exec("CREATE TABLE IF NOT EXISTS usage_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT, n INTEGER, at TEXT)");
        sql::Transaction tx(*db);
        for (int i = 0; i < 1200; ++i)
            db->execute("INSERT INTO usage_queue (kind, n, at) VALUES ('領収書', 1, '2025-06-01 10:00:00')");
        tx.commit();
    }
    EXPECT_EQ(lc::flush_usage(s), 1000);
    EXPECT_EQ(lc::flush_usage(s), 200);
    // An empty queue sends no request, so the server has seen two posts and not three.
    EXPECT_EQ(lc::flush_usage(s), 0);
    EXPECT_EQ(server.count("/usage"), 2);
}

TEST_F(CloudTest, DisabledEmptyOfficeIdAndUnsafeAddresses) {
    usage_meter::record("給与", 2);
    SettingsMap off = s;
    off.set("cloud_learning_optin", false);
    EXPECT_EQ(lc::sync(off).error, "クラウド学習は無効（オプトインOFF）");
    lc::sync_async(off);
    SettingsMap blank = s;
    blank.set("cloud_learning_url", "  ");
    EXPECT_FALSE(lc::enabled(blank));
    // Waiting for the pool first gives a task started by mistake the time to show up in the
    // requests.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    EXPECT_TRUE(server.requests().isEmpty());

    SettingsMap no_office = s;
    no_office.set("cloud_office_id", "  ");
    no_office.set("cloud_learning_key", "");
    // Gives the push a format to carry, since the standing pull reply brings none.
    learning::merge_global({}, {{{"bank_key", "テスト銀行"}}});
    EXPECT_EQ(lc::sync(no_office).error, "");
    EXPECT_EQ(server.count("/pull"), 1);
    EXPECT_EQ(server.count("/push"), 1);
    EXPECT_EQ(server.count("/usage"), 0);
    for (const auto& req : server.requests()) {
        EXPECT_FALSE(req.headers.contains("x-office-id"));
        // value() is also empty for a header that is absent, so its presence is checked
        // separately.
        EXPECT_TRUE(req.headers.contains("x-api-key"));
        EXPECT_EQ(req.headers.value("x-api-key"), "");
    }
    // Without an office id the usage report is skipped and its events stay queued.
    EXPECT_EQ(queued(), 2);

    server.clear_requests();
    // The whole host has to be checked: one of these only begins like the loopback address, and
    // another has localhost as the user name before the @. The last has no scheme.
    for (const char* url : {"http://192.0.2.7:8080", "http://127.0.0.1.example.test", "ftp://127.0.0.1",
                            "http://localhost@192.0.2.7", "127.0.0.1:8080"}) {
        SettingsMap bad = s;
        bad.set("cloud_learning_url", url);
        EXPECT_EQ(lc::sync(bad).error, "事務所サーバーのアドレスは https:// で始めてください") << url;
    }
    SettingsMap broken_id = s;
    // Trimming does not remove a line break inside the id, and in a header it would begin a new
    // line. The exchange must end before a request goes out.
    broken_id.set("cloud_office_id", "OF-1\r\nX-Evil: 1");
    EXPECT_FALSE(lc::sync(broken_id).error.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

// The reply is held back for good: only the exchange's own time-out ends it.
TEST_F(CloudTest, SlowServerTimesOutAndKeepsTheQueue) {
    usage_meter::record("領収書");
    server.on("GET", "/pull", FakeReply{200, kPullReply});
    FakeReply never{200, "{}"};
    never.held = true;
    server.queue("POST", "/usage", never);
    // Should the time-out fail, the guard releases the reply so that the test ends instead of
    // hanging.
    const test::Watchdog guard(120000, "the exchange waited for a reply that never comes",
                               [this] { server.release_held(); });
    EXPECT_THROW(lc::flush_usage(s), std::exception);
    EXPECT_EQ(queued(), 1);
}

TEST_F(CloudTest, SyncAsyncReturnsAtOnceAndAbortsAtQuit) {
    FakeReply never{200, kPullReply};
    never.held = true;
    server.queue("GET", "/pull", never);
    // Only a clock tells the abort from the exchange's own time-out, which
    // starts after this one does: ended before it, the abort ended it.
    QElapsedTimer since_start;
    since_start.start();
    {
        const test::Watchdog guard(120000, "sync_async waited for the exchange", [this] { server.release_held(); });
        lc::sync_async(s);
    }
    s.set("cloud_learning_url", "http://127.0.0.1:9");  // later edits do not reach the running task
    // Returned while its exchange still waits for the reply.
    EXPECT_GE(QThreadPool::globalInstance()->activeThreadCount(), 1);
    // The abort must meet an exchange already waiting for its reply, so the request has to reach
    // the server first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count("/pull") == 1; }, 60000));
    lc::abort_running();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    EXPECT_LT(since_start.elapsed(), lc::EXCHANGE_TIMEOUT_MS) << "ended by the exchange's own time-out, not by the abort";
    // An aborted pull ends the exchange like a failed one, without a push.
    EXPECT_EQ(server.count("/push"), 0);
    server.release_held();

    // A later exchange runs normally and does its work.
    SettingsMap again = s;
    // The copy took over the address edited above, so it needs the server's own again.
    again.set("cloud_learning_url", server.base_url());
    server.on("GET", "/pull", FakeReply{200, kPullReply});
    lc::sync_async(again);
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    // The first push of this test: the earlier abort does not carry over to new exchanges.
    EXPECT_EQ(server.count("/push"), 1);
    EXPECT_EQ(learning::_global_con()->scalar("SELECT COUNT(*) FROM learn_global").toLongLong(), 1);
}
