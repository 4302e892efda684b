// Every HTTP road of the program (the model's readings and column analysis,
// the office server's /pull, /push, /usage and /version, the mdbtools
// download) stops at its size limit whether the request is a GET or a POST
// and however the length comes (announced, to the close, chunked), holding no
// more than the limit and a small buffer; says so in Japanese; says when a
// reply is cut short; and never follows a redirect.
#include "orvane/core/ai_client.h"
#include "orvane/core/csv_importer.h"
#include "orvane/core/learning_cloud.h"
#include "orvane/core/settings.h"
#include "orvane/core/update_check.h"
#include "orvane/core/usage_meter.h"
#include "orvane/platform/http_fetch.h"
#include "orvane/tabrel/korvid_mdb_import.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/memory_peak.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>
#include <QThreadPool>
#include <functional>
#include <zlib.h>
#include <gtest/gtest.h>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;
namespace lc = orvane::learning_cloud;

namespace {

constexpr qint64 kMB = 1024 * 1024;
// What a road may hold beyond its limit: Qt's read buffer, the pieces being
// joined, the JSON the road itself builds.
constexpr qint64 kSmallBuffer = 16 * kMB;

class ReplyLimitsTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        qputenv("ORVANE_GLOBAL_DB", path("common/共通学習.db").toUtf8());
        image = write_file("r/receipt.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
    }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone(15000);
        qunsetenv("ORVANE_GLOBAL_DB");
        TestEnv::TearDown();
    }
    QString image;
};

SettingsMap office(FakeHttpServer& s) {
    SettingsMap m;
    m.set("cloud_learning_optin", true);
    m.set("cloud_learning_url", s.base_url());
    m.set("cloud_office_id", "OF-1");
    m.set("cloud_learning_key", "office-key-0001");
    return m;
}

const QByteArray kPullWithARule = R"({"rules": [{"store_key": "みどり薬局", "sample_shop": "みどり薬局",
  "kari_kanjo": "消耗品費", "kari_zei": "課税仕入", "tekiyo2": "", "hit_count": 3}], "bank_formats": []})";

QString what_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

struct Road {
    const char* name;
    QString method;
    QString path;
    qint64 limit;
    // Runs the road against the server; the text the user (or the log) gets,
    // "(none)" for a road that answers nothing (the update check).
    std::function<QString(FakeHttpServer&, const QString& image)> run;
};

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
             return what_of([&] {
                 analyze_structure(client, QStringLiteral("gpt-4o"), QStringLiteral("receipt"), {{"日付", "金額"}});
             });
         }},
        {"learning pull", "GET", "/pull", 8 * kMB,
         [](FakeHttpServer& s, const QString&) { return lc::sync(office(s)).error; }},
        {"learning push", "POST", "/push", 8 * kMB,
         [](FakeHttpServer& s, const QString&) {
             // A rule pulled first gives the push something to send.
             s.on("GET", "/pull", FakeReply{200, kPullWithARule});
             return lc::sync(office(s)).error;
         }},
        {"usage report", "POST", "/usage", 8 * kMB,
         [](FakeHttpServer& s, const QString&) {
             usage_meter::record(QStringLiteral("領収書"));
             return what_of([&] { lc::flush_usage(office(s)); });
         }},
        {"update check", "GET", "/version", 8 * kMB,
         [](FakeHttpServer& s, const QString&) {
             return latest_release(office(s)) ? QStringLiteral("a release") : QStringLiteral("(none)");
         }},
        {"mdbtools download", "GET", "/mdbtools.zip", 64 * kMB,
         [](FakeHttpServer& s, const QString&) {
             QTemporaryDir dir;
             QString last;
             tabrel::KorvidMdbReader::download_mdbtools_win([&](const QString& t) { last = t; },
                                                            s.base_url() + "/mdbtools.zip", QString(64, '0'),
                                                            dir.filePath("mdbtools_win"));
             return last;
         }},
    };
}

bool silent(const Road& road) { return QString(road.name) == "update check"; }

TEST_F(ReplyLimitsTest, AReplyPastTheLimitFailsOnEveryRoadHoldingOnlyTheLimit) {
    enum Length { Announced, ToTheClose, Chunked };
    for (const Road& road : roads()) {
        for (Length length : {Announced, ToTheClose, Chunked}) {
            SCOPED_TRACE(std::string(road.name) + (length == Announced    ? " (length announced)"
                                                   : length == ToTheClose ? " (to the close)"
                                                                          : " (chunked)"));
            FakeHttpServer s;
            FakeReply endless;
            endless.body = R"({"choices":[{"message":{"content":")";
            endless.stream_bytes = 512 * kMB;
            endless.announce_length = length == Announced;
            endless.chunked = length == Chunked;
            s.on(road.method, road.path, endless);
            const test::MemoryPeak peak;
            const QString error = road.run(s, image);
            if (silent(road)) {
                EXPECT_EQ(error, "(none)");
            } else {
                EXPECT_TRUE(error.contains(QStringLiteral("サーバーからの応答が大きすぎます（上限 %1 MB）")
                                               .arg(road.limit / kMB)))
                    << error.toStdString();
            }
            // Given up near the limit, not read to its end (the system's socket
            // buffers hold some tens of MB more), and never held beyond it.
            EXPECT_LT(s.streamed(), road.limit + 64 * kMB);
            if (peak.measured()) {
                EXPECT_LT(peak.grown(), road.limit + kSmallBuffer) << peak.grown() / kMB << " MB";
            }
            EXPECT_EQ(s.count(road.path), 1);
        }
    }
}

TEST_F(ReplyLimitsTest, AReplyCutShortSaysSoOnEveryRoad) {
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        FakeHttpServer s;
        FakeReply cut;
        cut.body = FakeHttpServer::chat_completion(QStringLiteral(R"({"is_receipt": true})")) + QByteArray(2000, ' ');
        cut.cut_at = 40;
        s.on(road.method, road.path, cut);
        const QString error = road.run(s, image);
        if (silent(road)) EXPECT_EQ(error, "(none)");
        else EXPECT_TRUE(error.contains("サーバーからの応答が途中で切れました")) << error.toStdString();
        EXPECT_FALSE(error.contains("通信エラー (")) << error.toStdString();
    }
}

// A redirect would carry the key, a document or the request to an address
// nobody chose: no road follows one, each says so.
TEST_F(ReplyLimitsTest, NoRoadFollowsARedirect) {
    for (const Road& road : roads()) {
        for (int status : {301, 302, 307}) {
            SCOPED_TRACE(std::string(road.name) + " " + std::to_string(status));
            FakeHttpServer s, elsewhere;
            FakeReply moved;
            moved.status = status;
            moved.location = (elsewhere.base_url() + road.path).toUtf8();
            s.on("GET", "/pull", FakeReply{200, R"({"rules": []})"});
            s.on(road.method, road.path, moved);
            elsewhere.on(road.method, road.path,
                         FakeReply{200, FakeHttpServer::chat_completion(QStringLiteral("{}"))});
            elsewhere.on("GET", road.path, FakeReply{200, R"({"version": "9.9.9"})"});
            const QString error = road.run(s, image);
            if (silent(road)) EXPECT_EQ(error, "(none)");
            else EXPECT_TRUE(error.contains(QStringLiteral("別のアドレスへの転送（HTTP %1）").arg(status))) << error.toStdString();
            EXPECT_EQ(s.count(road.path), 1);
            EXPECT_TRUE(elsewhere.requests().isEmpty());
        }
    }
}

}  // namespace

namespace {

QByteArray gzipped(const QByteArray& in) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(int(deflateBound(&z, uLong(in.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray head(const QByteArray& fields) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + fields + "Connection: close\r\n\r\n";
}

// What a road's request takes as a whole, good reply.
QByteArray whole_body(const Road& road) {
    if (road.path == "/version") return R"({"version": "9.9.9"})";
    if (road.path == "/pull") return R"({"rules": [], "bank_formats": []})";
    return FakeHttpServer::chat_completion(QStringLiteral(R"({"is_receipt": true})"));
}

}  // namespace

// A reply that came short of what it announced, a compressed body without
// its end and a chunk whose size cannot be read are no whole replies: each
// road fails with the cut reply's text, never going on with what came.
TEST_F(ReplyLimitsTest, AShortOrMalformedReplyIsCutOnEveryRoad) {
    for (const Road& road : roads()) {
        const QByteArray body = whole_body(road);
        const QByteArray gz = gzipped(body + QByteArray(4000, ' '));
        const QByteArray unended = gzipped(body).chopped(8);  // its CRC and length left off
        struct Case {
            const char* name;
            QByteArray raw;
        };
        const std::vector<Case> cases = {
            {"gzip cut short", head("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) +
                                    "\r\n") + gz.left(gz.size() / 2)},
            {"gzip without its end",
             head("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(unended.size()) + "\r\n") + unended},
            {"chunk size zz", head("Transfer-Encoding: chunked\r\n") + QByteArray::number(body.size(), 16) + "\r\n" +
                                  body + "\r\nzz\r\n" + body + "\r\n0\r\n\r\n"},
            {"chunk size past 64 bits", head("Transfer-Encoding: chunked\r\n") + QByteArray::number(body.size(), 16) +
                                            "\r\n" + body + "\r\nFFFFFFFFFFFFFFF0\r\n" + body + "\r\n0\r\n\r\n"},
            {"first chunk size zz", head("Transfer-Encoding: chunked\r\n") + "zz\r\n" + body + "\r\n0\r\n\r\n"},
            {"a chunk longer than its size line", head("Transfer-Encoding: chunked\r\n") +
                                                      QByteArray::number(body.size() - 4, 16) + "\r\n" + body +
                                                      "\r\n0\r\n\r\n"},
            {"two lengths that disagree", head("Content-Length: 8\r\nContent-Length: " +
                                               QByteArray::number(body.size()) + "\r\n") + body},
            {"chunked, closed before its last chunk", head("Transfer-Encoding: chunked\r\n") +
                                                          QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(road.name) + ": " + c.name);
            FakeHttpServer s;
            s.on("GET", "/pull", FakeReply{200, kPullWithARule});
            FakeReply reply;
            reply.raw = c.raw;
            s.on(road.method, road.path, reply);
            const QString error = road.run(s, image);
            if (silent(road)) EXPECT_EQ(error, "(none)");
            else EXPECT_TRUE(error.contains("サーバーからの応答が途中で切れました")) << error.toStdString();
            EXPECT_EQ(s.count(road.path), 1);
        }
    }
}

// The same roads take a whole compressed reply, and a chunked one, as whole.
TEST_F(ReplyLimitsTest, WholeCompressedAndChunkedRepliesAreRead) {
    const Road reading = roads().front();
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked gzip" : "gzip");
        FakeHttpServer s;
        const QByteArray gz = gzipped(whole_body(reading));
        FakeReply reply;
        reply.raw = chunked ? head("Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") +
                                  QByteArray::number(gz.size() / 2, 16) + "\r\n" + gz.left(gz.size() / 2) + "\r\n" +
                                  QByteArray::number(gz.size() - gz.size() / 2, 16) + ";x=1\r\n" +
                                  gz.mid(gz.size() / 2) + "\r\n0\r\n\r\n"
                            : head("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size()) +
                                   "\r\n") + gz;
        s.on(reading.method, reading.path, reply);
        EXPECT_EQ(reading.run(s, image), "");
    }
    FakeHttpServer s;
    FakeReply version;
    const QByteArray json = R"({"version": "9.9.9"})";
    version.raw = head("Transfer-Encoding: chunked\r\n") + "5\r\n" + json.left(5) + "\r\n" +
                  QByteArray::number(json.size() - 5, 16) + "\r\n" + json.mid(5) + "\r\n0\r\n\r\n";
    s.on("GET", "/version", version);
    SettingsMap m = office(s);
    const std::optional<Release> r = latest_release(m);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->version, "9.9.9");
}
