// Replies read up to a size limit within a time-out over the whole reply,
// against the loopback server: endless, announced-too-long, cut, trickling.
#include "orvane/platform/http_fetch.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/memory_peak.h"
#include "tests/support/test_env.h"

#include <QTcpServer>
#include <gtest/gtest.h>
#include <atomic>
#include <zlib.h>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

constexpr qint64 kMB = 1024 * 1024;

// A request with a small body to a server's "/big", up to limit.
HttpCall big_call(const FakeHttpServer& s, const char* verb, qint64 limit) {
    HttpCall c;
    c.request = QNetworkRequest(QUrl(s.base_url() + "/big"));
    c.verb = verb;
    c.body = "{}";
    c.max_bytes = limit;
    c.timeout_ms = 120000;
    return c;
}

class HttpFetchTest : public test::TestEnv {
protected:
    HttpCall call_to(const QString& path, qint64 limit = kMB, int timeout_ms = 30000) {
        HttpCall c;
        c.request = QNetworkRequest(QUrl(server.base_url() + path));
        c.max_bytes = limit;
        c.timeout_ms = timeout_ms;
        return c;
    }
    FakeHttpServer server;
};

TEST_F(HttpFetchTest, AWholeReplyComesBackWithItsStatus) {
    server.on("GET", "/ok", FakeReply{200, R"({"a":1})"});
    server.on("GET", "/missing", FakeReply{404, R"({"error":"x"})"});
    const HttpReply ok = http_fetch(call_to("/ok"));
    EXPECT_EQ(ok.failure, HttpFailure::None);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, R"({"a":1})");
    const HttpReply nf = http_fetch(call_to("/missing"));
    EXPECT_EQ(nf.failure, HttpFailure::None);
    EXPECT_EQ(nf.status, 404);
    EXPECT_EQ(nf.body, R"({"error":"x"})");
    // Exactly at the limit is still whole.
    FakeReply full;
    full.stream_bytes = kMB;
    server.on("GET", "/full", full);
    const HttpReply at = http_fetch(call_to("/full"));
    EXPECT_EQ(at.failure, HttpFailure::None);
    EXPECT_EQ(at.body.size(), kMB);
}

// A reply just inside the limit comes back whole, held once: the pieces it
// came in go as they are joined, for a POST and a GET, announced or chunked.
TEST_F(HttpFetchTest, AReplyInsideTheLimitIsHeldOnce) {
    constexpr qint64 limit = 32 * kMB;
    for (const char* verb : {"GET", "POST"}) {
        for (bool chunked : {false, true}) {
            SCOPED_TRACE(std::string(verb) + (chunked ? " chunked" : " announced"));
            FakeHttpServer s;
            FakeReply big;
            big.stream_bytes = limit - kMB;
            big.announce_length = !chunked;
            big.chunked = chunked;
            s.on(verb, "/big", big);
            const HttpCall c = big_call(s, verb, limit);
            const test::MemoryPeak peak;
            const HttpReply r = http_fetch(c);
            EXPECT_EQ(r.failure, HttpFailure::None);
            EXPECT_EQ(r.body.size(), limit - kMB);
            if (peak.measured()) EXPECT_LT(peak.grown(), limit + 16 * kMB) << peak.grown() / kMB << " MB";
        }
    }
}

// A reply past the limit is given up as it comes: the server has sent little
// of its 512 MB when the connection goes, whether the length was announced or not.
TEST_F(HttpFetchTest, AReplyPastTheLimitIsGivenUpEarly) {
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "not announced");
        FakeHttpServer s;
        FakeReply endless;
        endless.body = R"({"choices":[{"message":{"content":")";
        endless.stream_bytes = 512 * kMB;
        endless.announce_length = announced;
        s.on("POST", "/big", endless);
        HttpCall c;
        c.request = QNetworkRequest(QUrl(s.base_url() + "/big"));
        c.verb = "POST";
        c.body = "{}";
        c.request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        c.max_bytes = 4 * kMB;
        c.timeout_ms = 60000;
        const HttpReply r = http_fetch(c);
        EXPECT_EQ(r.failure, HttpFailure::TooLarge);
        EXPECT_TRUE(r.body.isEmpty());
        EXPECT_EQ(http_failure_text(r, c), "サーバーからの応答が大きすぎます（上限 4 MB）");
        EXPECT_LT(s.streamed(), 64 * kMB);
    }
}

// A reply that announces a length past the limit is refused on its header,
// before its body is read: the server gets to send a small part of what the
// limit would have let in, and the request holds none of it.
TEST_F(HttpFetchTest, AnAnnouncedLengthPastTheLimitIsRefusedBeforeTheBodyIsRead) {
    constexpr qint64 limit = 64 * kMB;
    for (const char* verb : {"GET", "POST"}) {
        SCOPED_TRACE(verb);
        FakeHttpServer s;
        FakeReply big;
        big.stream_bytes = 512 * kMB;
        big.announce_length = true;
        s.on(verb, "/big", big);
        const HttpCall c = big_call(s, verb, limit);
        const test::MemoryPeak peak;
        const HttpReply r = http_fetch(c);
        EXPECT_EQ(r.failure, HttpFailure::TooLarge);
        EXPECT_TRUE(r.body.isEmpty());
        EXPECT_LT(s.streamed(), limit / 4) << s.streamed() / kMB << " MB sent before the refusal";
        if (peak.measured()) {
            EXPECT_LT(peak.grown(), limit / 4) << peak.grown() / kMB << " MB held";
        }
    }
}

TEST_F(HttpFetchTest, CutSlowAndRefusedRepliesFailWithJapaneseTexts) {
    FakeReply cut;
    cut.body = QByteArray(4000, 'x');
    cut.cut_at = 1000;
    server.on("GET", "/cut", cut);
    const HttpCall cc = call_to("/cut");
    const HttpReply rc = http_fetch(cc);
    EXPECT_EQ(rc.failure, HttpFailure::Cut);
    EXPECT_TRUE(http_failure_text(rc, cc).startsWith("サーバーからの応答が途中で切れました")) << http_failure_text(rc, cc).toStdString();

    // One byte every 50 ms keeps the connection busy; the time-out counts the
    // whole reply, so it ends the request long before the last byte.
    FakeReply slow;
    slow.body = QByteArray(400, 'x');
    slow.trickle_ms = 50;
    server.on("GET", "/slow", slow);
    const HttpCall sc = call_to("/slow", kMB, 1000);
    const qint64 sent_before = server.streamed();
    const HttpReply rs = http_fetch(sc);
    EXPECT_EQ(rs.failure, HttpFailure::TimedOut);
    EXPECT_LT(server.streamed() - sent_before, 400);
    EXPECT_TRUE(http_failure_text(rs, sc).startsWith("サーバーからの応答がタイムアウトしました")) << http_failure_text(rs, sc).toStdString();

    // Asked to stop: it stops at its next look.
    std::atomic<bool> stop{true};
    HttpCall stopped = call_to("/slow");
    stopped.cancelled = [&] { return stop.load(); };
    EXPECT_EQ(http_fetch(stopped).failure, HttpFailure::Cancelled);

    // Nobody listens on the port.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    HttpCall refused;
    refused.request = QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)));
    const HttpReply rr = http_fetch(refused);
    EXPECT_EQ(rr.failure, HttpFailure::Network);
    EXPECT_EQ(http_failure_text(rr, refused), "接続が拒否されました");
}

// The body compressed by zlib: gzip, zlib's own wrapper, or the bare stream.
QByteArray compressed(const QByteArray& in, int window_bits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(int(deflateBound(&z, uLong(in.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray head_of(const QByteArray& fields) { return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + fields + "\r\n"; }

struct RawCase {
    const char* name;
    QByteArray raw;
};

// Every way a reply can end short or come malformed: each is a cut, and
// nothing of it is handed on, however much of it looked whole.
TEST_F(HttpFetchTest, EveryShortOrMalformedReplyIsCut) {
    const QByteArray json = R"({"rules": [], "bank_formats": []})";
    const QByteArray gz = compressed(json + QByteArray(3000, ' '), 15 + 16);
    const QByteArray n = QByteArray::number(json.size());
    const QByteArray hex = QByteArray::number(json.size(), 16);
    const std::vector<RawCase> cases = {
        {"a chunk longer than its size line",
         head_of("Transfer-Encoding: chunked\r\n") + QByteArray::number(json.size() - 6, 16) + "\r\n" + json + "\r\n0\r\n\r\n"},
        {"a chunk shorter than its size line",
         head_of("Transfer-Encoding: chunked\r\n") + QByteArray::number(json.size() + 6, 16) + "\r\n" + json + "\r\n0\r\n\r\n"},
        {"two lengths that disagree, the body fitting the second",
         head_of("Content-Length: 5\r\nContent-Length: " + n + "\r\n") + json},
        {"two lengths that disagree, the body fitting the first",
         head_of("Content-Length: " + n + "\r\nContent-Length: 5\r\n") + json},
        {"a length listing two values", head_of("Content-Length: " + n + ", 5\r\n") + json},
        {"chunked, closed before its last chunk", head_of("Transfer-Encoding: chunked\r\n") + hex + "\r\n" + json + "\r\n"},
        {"chunked, closed inside a chunk",
         head_of("Transfer-Encoding: chunked\r\n") + hex + "\r\n" + json.left(json.size() / 2)},
        {"chunked, closed inside a size line", head_of("Transfer-Encoding: chunked\r\n") + hex + "\r\n" + json + "\r\n1"},
        {"a chunk size that is no number", head_of("Transfer-Encoding: chunked\r\n") + "zz\r\n" + json + "\r\n0\r\n\r\n"},
        {"a chunk size past 64 bits",
         head_of("Transfer-Encoding: chunked\r\n") + "FFFFFFFFFFFFFFFFF0\r\n" + json + "\r\n0\r\n\r\n"},
        {"shorter than its length", head_of("Content-Length: " + QByteArray::number(json.size() + 40) + "\r\n") + json},
        {"gzip cut short", head_of("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gz.size() / 2) +
                                   "\r\n") + gz.left(gz.size() / 2)},
        {"gzip without its end", head_of("Content-Encoding: gzip\r\n") + compressed(json, 15 + 16).chopped(8)},
        {"gzip that is none", head_of("Content-Encoding: gzip\r\nContent-Length: " + n + "\r\n") + json},
        {"an encoding nobody asked for", head_of("Content-Encoding: x-unheard\r\nContent-Length: " + n + "\r\n") + json},
        {"a head without its end", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Ty"},
        {"no status line", "HTXP/1.1 200 OK\r\nContent-Length: " + n + "\r\n\r\n" + json},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer s;
        FakeReply reply;
        reply.raw = c.raw;
        s.on("GET", "/r", reply);
        HttpCall call;
        call.request = QNetworkRequest(QUrl(s.base_url() + "/r"));
        call.timeout_ms = 60000;
        const HttpReply r = http_fetch(call);
        EXPECT_EQ(r.failure, HttpFailure::Cut) << int(r.failure) << " " << r.error_string.toStdString();
        EXPECT_TRUE(r.body.isEmpty()) << r.body.toStdString();
        EXPECT_TRUE(http_failure_text(r, call).startsWith("サーバーからの応答が途中で切れました"))
            << http_failure_text(r, call).toStdString();
        EXPECT_EQ(s.count("/r"), 1);
    }
}

// What a server may rightly send comes back whole: chunks with extensions
// and trailers, each compression, a reply to the close, an interim reply.
TEST_F(HttpFetchTest, WholeRepliesInEveryFramingAreRead) {
    const QByteArray json = R"({"version": "9.9.9", "notes": "ok"})";
    const QByteArray n = QByteArray::number(json.size());
    const std::vector<RawCase> cases = {
        {"announced", head_of("Content-Length: " + n + "\r\n") + json},
        {"the same length twice", head_of("Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n") + json},
        {"to the close", head_of("Connection: close\r\n") + json},
        {"chunks, an extension and a trailer",
         head_of("Transfer-Encoding: chunked\r\n") + "5;x=1\r\n" + json.left(5) + "\r\n" +
             QByteArray::number(json.size() - 5, 16) + "\r\n" + json.mid(5) + "\r\n0\r\nX-Trailer: 1\r\n\r\n"},
        {"gzip", head_of("Content-Encoding: gzip\r\n") + compressed(json, 15 + 16)},
        {"deflate with its wrapper", head_of("Content-Encoding: deflate\r\n") + compressed(json, 15)},
        {"bare deflate", head_of("Content-Encoding: deflate\r\n") + compressed(json, -15)},
        {"bare deflate, its first byte a chunk of its own", [&] {
             const QByteArray z = compressed(json, -15);
             return head_of("Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n") + "1\r\n" + z.left(1) +
                    "\r\n" + QByteArray::number(z.size() - 1, 16) + "\r\n" + z.mid(1) + "\r\n0\r\n\r\n";
         }()},
        {"an interim reply first", "HTTP/1.1 100 Continue\r\n\r\n" + head_of("Content-Length: " + n + "\r\n") + json},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer s;
        FakeReply reply;
        reply.raw = c.raw;
        s.on("GET", "/r", reply);
        HttpCall call;
        call.request = QNetworkRequest(QUrl(s.base_url() + "/r"));
        call.timeout_ms = 60000;
        const HttpReply r = http_fetch(call);
        EXPECT_EQ(r.failure, HttpFailure::None) << r.error_string.toStdString();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, json);
    }
}

// The connection is made to the address asked, never through a proxy the
// environment names (it would carry the request elsewhere).
TEST_F(HttpFetchTest, AProxyOfTheEnvironmentIsNotUsed) {
    FakeHttpServer proxy;
    proxy.on("GET", "/ok", FakeReply{200, R"({"from":"proxy"})"});
    server.on("GET", "/ok", FakeReply{200, R"({"from":"server"})"});
    const QByteArray via = proxy.base_url().toUtf8();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qputenv(name, via);
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    const HttpReply r = http_fetch(call_to("/ok"));
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) qunsetenv(name);
    EXPECT_EQ(r.failure, HttpFailure::None);
    EXPECT_EQ(r.body, R"({"from":"server"})");
    EXPECT_TRUE(proxy.requests().isEmpty());
}

// A stop asked while the reply is under way ends it at the next look,
// long before the reply would have ended.
TEST_F(HttpFetchTest, AStopAskedMidReplyEndsIt) {
    FakeReply slow;
    slow.body = QByteArray(4000, 'x');
    slow.trickle_ms = 20;
    server.on("GET", "/slow", slow);
    std::atomic<bool> stop{false};
    HttpCall c = call_to("/slow", kMB, 600000);
    const qint64 before = server.streamed();
    c.cancelled = [&] {
        if (server.streamed() - before > 3) stop = true;
        return stop.load();
    };
    const HttpReply r = http_fetch(c);
    EXPECT_EQ(r.failure, HttpFailure::Cancelled);
    EXPECT_TRUE(r.body.isEmpty());
    EXPECT_LT(server.streamed() - before, 4000);
}

}  // namespace
