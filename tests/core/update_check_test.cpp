/*
 * Checks how version texts are parsed and compared, then runs latest_release against a local fake
 * server. A good reply yields a version and a download page; a bad reply, a refused connection, a
 * time-out or an abort yields an empty result, with no error raised to the caller. The last two
 * tests hold the reply back, so the check can only end from its own side.
 */
#include "orvane/core/update_check.h"
#include "orvane/core/version.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"
#include "tests/support/watchdog.h"

#include <QElapsedTimer>
#include <QTest>
#include <QtConcurrent>
#include <gtest/gtest.h>

using namespace orvane;
using test::FakeReply;

// Parsing drops spaces, a leading v and a suffix such as "-beta", and a part that is no number
// counts as 0.
TEST(Version, ParseAndCompare) {
    EXPECT_EQ(version::parse("v1.0.6"), (QList<qint64>{1, 0, 6}));
    EXPECT_EQ(version::parse(" V1.0.11-beta "), (QList<qint64>{1, 0, 11}));
    EXPECT_EQ(version::parse(""), (QList<qint64>{0}));
    EXPECT_EQ(version::parse("1.x.2"), (QList<qint64>{1, 0, 2}));
    // Parts compare as numbers, so "2" is older than "10". When one version merely continues the
    // other, the longer is newer: "1.0.0" beats "1.0", though both name the same release.
    const struct { const char* remote; const char* local; bool newer; } cases[] = {
        {"1.0.11", "1.0.6", true}, {"v1.1", "1.0.11", true},      {"1.0.0", "1.0", true},
        {"1.0", "1.0.0", false},   {"1.0.11", "1.0.11", false},   {"1.0.11.0", "1.0.11", true},
        {"1.0.6", "1.0.11", false}, {"v1.0.12", APP_VERSION, true}, {"2", "10", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.remote, c.local), c.newer) << c.remote << " vs " << c.local;
    // The "v1.0.12" cases here and below need APP_VERSION to be lower, so raising it means
    // revisiting them.
    EXPECT_STREQ(APP_VERSION, "1.0.11");
}

namespace {
class UpdateCheckTest : public test::TestEnv {
protected:
    SettingsMap settings(const QString& url) {
        SettingsMap s;
        s.set("cloud_learning_optin", false);  // the check runs whenever an address is set
        s.set("cloud_learning_url", url);
        return s;
    }
    test::FakeHttpServer server;
};
}  // namespace

TEST_F(UpdateCheckTest, ReadsTheTrimmedVersionAndTheDownloadPage) {
    server.on("GET", "/version", FakeReply{200, R"({"version": "  v1.0.12 "})"});
    // Surrounding spaces and extra slashes are stripped before "/version" is added; otherwise the
    // request would miss the path registered above. The download page is the same address with
    // exactly one slash.
    auto r = latest_release(settings("  " + server.base_url() + "//  "));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "v1.0.12");
    EXPECT_EQ(r->url, server.base_url() + "/");
    EXPECT_TRUE(is_newer(r->version, APP_VERSION));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].headers.value("user-agent"), "reredadu-ziv");
    EXPECT_FALSE(server.requests()[0].headers.contains("x-api-key"));
}

TEST_F(UpdateCheckTest, EveryFailureGivesNone) {
    // The 500 reply carries a valid version on purpose: the status alone must rule it out. The
    // number 12 shows that a version has to be a JSON string.
    const FakeReply replies[] = {
        {200, R"({"version": ""})"}, {200, R"({"version": 12})"}, {200, R"({"other": "1.0"})"},
        {200, R"(["1.0.12"])"},     {200, "not json"},           {500, R"({"version": "9.9"})"},
        {404, ""},
    };
    for (const auto& reply : replies) {
        server.queue("GET", "/version", reply);
        EXPECT_FALSE(latest_release(settings(server.base_url()))) << reply.body.toStdString();
    }
    EXPECT_FALSE(latest_release(settings("   ")));
    EXPECT_FALSE(latest_release(settings("http://127.0.0.1:1")));  // nothing listens there
}

// The reply is held back for good: only the check's own time-out ends it.
TEST_F(UpdateCheckTest, ASlowServerTimesOut) {
    FakeReply never{200, R"({"version": "9.9"})"};
    never.held = true;
    server.on("GET", "/version", never);
    // Without a time-out the check would hang the whole run, so after two minutes the watchdog
    // lets the reply go. That reply holds a valid version, so the expectation below would then
    // fail as well.
    const test::Watchdog guard(120000, "the check waited for a reply that never comes",
                               [this] { server.release_held(); });
    EXPECT_FALSE(latest_release(settings(server.base_url())));
}

TEST_F(UpdateCheckTest, AQuitAbortsARunningCheck) {
    // The program's exit waits for the pool; a pending check must not hold it up.
    FakeReply never{200, R"({"version": "9.9"})"};
    never.held = true;
    server.on("GET", "/version", never);
    const SettingsMap s = settings(server.base_url());
    // Only a clock tells the abort from the check's own time-out, which
    // starts after this one does: ended before it, the abort ended it.
    QElapsedTimer since_start;
    since_start.start();
    // The map is captured by value, so the worker thread has its own copy.
    QFuture<std::optional<Release>> f = QtConcurrent::run([s] { return latest_release(s); });
    // The abort must meet a check already under way, so wait until its request has reached the
    // server.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().isEmpty(); }, 60000));
    ASSERT_EQ(server.requests().size(), 1);
    {
        // The inner block ends the watchdog as soon as the check has finished.
        const test::Watchdog guard(120000, "the abort did not end the check", [this] { server.release_held(); });
        abort_update_check();
        f.waitForFinished();
    }
    EXPECT_FALSE(f.result());
    EXPECT_LT(since_start.elapsed(), 5000) << "ended by the check's own time-out of 5 s, not by the abort";

    // A later check works as before.
    server.on("GET", "/version", FakeReply{200, R"({"version": "1.0.12"})"});
    // This reply takes the place of the held one, and the check succeeding shows that an abort
    // does not carry over to later checks.
    auto r = latest_release(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "1.0.12");
}
