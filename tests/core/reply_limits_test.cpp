// Every road that reads a server's reply stops at its size limit (32 MB for
// the model's readings and column analysis, 8 MB for the office server) and
// says so in Japanese, without holding the reply; a reply cut short says that.
#include "orvane/core/ai_client.h"
#include "orvane/core/csv_importer.h"
#include "orvane/core/learning_cloud.h"
#include "orvane/core/settings.h"
#include "orvane/core/update_check.h"
#include "orvane/platform/http_fetch.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QThreadPool>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

constexpr qint64 kMB = 1024 * 1024;

// Resident memory of this process, now and at its peak since the last reset (bytes; 0 unknown).
qint64 status_kb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}
// Starts a new peak at the present size; false where the system cannot.
bool reset_peak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

class ReplyLimitsTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        qputenv("ORVANE_GLOBAL_DB", path("common/共通学習.db").toUtf8());
    }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone(15000);
        qunsetenv("ORVANE_GLOBAL_DB");
        TestEnv::TearDown();
    }
};

struct Road {
    const char* name;
    QString method;
    QString path;
    qint64 limit;
    // Runs the road against the server; the error text the user would get,
    // "(none)" for a road that answers nothing (the update check).
    std::function<QString(FakeHttpServer&, const QString& image)> run;
};

SettingsMap office(FakeHttpServer& s) {
    SettingsMap m;
    m.set("cloud_learning_optin", true);
    m.set("cloud_learning_url", s.base_url());
    m.set("cloud_office_id", "OF-1");
    m.set("cloud_learning_key", "office-key-0001");
    return m;
}

QList<Road> roads() {
    return {
        {"receipt reading", "POST", "/v1/chat/completions", 32 * kMB,
         [](FakeHttpServer& s, const QString& image) {
             SettingsMap m;
             m.set("api_key", QStringLiteral("sk-test-limit-01"));
             AiClientOptions o;
             o.service_base_url = s.base_url() + "/v1";
             return Orvane(m, o).analyze(image, {QStringLiteral("消耗品費")}, nullptr).error;
         }},
        {"column analysis", "POST", "/v1/chat/completions", 32 * kMB,
         [](FakeHttpServer& s, const QString&) {
             const AiClient client(QStringLiteral("sk-test-limit-02"), s.base_url() + "/v1");
             try {
                 analyze_structure(client, QStringLiteral("gpt-4o"), QStringLiteral("receipt"), {{"日付", "金額"}});
             } catch (const CsvImportError& e) {
                 return QString::fromUtf8(e.what());
             }
             return QString();
         }},
        {"learning exchange", "GET", "/pull", 8 * kMB,
         [](FakeHttpServer& s, const QString&) { return learning_cloud::sync(office(s)).error; }},
        {"update check", "GET", "/version", 8 * kMB,
         [](FakeHttpServer& s, const QString&) {
             return latest_release(office(s)) ? QStringLiteral("a release") : QStringLiteral("(none)");
         }},
    };
}

TEST_F(ReplyLimitsTest, AReplyPastTheLimitFailsOnEveryRoadWithoutBeingHeld) {
    const QString image = write_file("r/receipt.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
    for (const Road& road : roads()) {
        for (bool announced : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (announced ? " (length announced)" : ""));
            FakeHttpServer s;
            FakeReply endless;
            endless.body = R"({"choices":[{"message":{"content":")";
            endless.stream_bytes = 512 * kMB;
            endless.announce_length = announced;
            s.on(road.method, road.path, endless);
            const bool measured = reset_peak();
            const qint64 before = status_kb("VmRSS:");
            const QString error = road.run(s, image);
            const qint64 grown = (status_kb("VmHWM:") - before) * 1024;
            if (QString(road.name) == "update check") {
                EXPECT_EQ(error, "(none)");
            } else {
                EXPECT_TRUE(error.contains(QStringLiteral("サーバーからの応答が大きすぎます（上限 %1 MB）")
                                               .arg(road.limit / kMB)))
                    << error.toStdString();
            }
            // Given up near the limit, not read to its end (the system's socket
            // buffers hold some tens of MB more), and never held whole: on a
            // loaded machine Qt's network thread reads further ahead of us, so
            // the memory bound leaves it the same room.
            EXPECT_LT(s.streamed(), road.limit + 128 * kMB);
            if (measured && before > 0) EXPECT_LT(grown, road.limit + 128 * kMB);
            EXPECT_GE(s.count(road.path), 1);
        }
    }
}

TEST_F(ReplyLimitsTest, AReplyCutShortSaysSoOnEveryRoad) {
    const QString image = write_file("r/receipt.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        FakeHttpServer s;
        FakeReply cut;
        cut.body = FakeHttpServer::chat_completion(QStringLiteral(R"({"is_receipt": true})")) + QByteArray(2000, ' ');
        cut.cut_at = 40;
        s.on(road.method, road.path, cut);
        const QString error = road.run(s, image);
        if (QString(road.name) == "update check") EXPECT_EQ(error, "(none)");
        else EXPECT_TRUE(error.contains("サーバーからの応答が途中で切れました")) << error.toStdString();
        EXPECT_FALSE(error.contains("通信エラー (")) << error.toStdString();
    }
}

}  // namespace
