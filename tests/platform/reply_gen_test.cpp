// Generated replies against the reply reader: a body of any size, sent in
// any framing (announced, chunked with extensions and trailers, to the close)
// and any encoding (none, gzip, deflate with and without its wrapper), comes
// back whole; the same reply cut or made malformed in every way the framing
// allows (a body short of its length, two lengths that disagree, a chunked
// reply closed before its last chunk or inside one, a chunk longer or
// shorter than its size line, a size that is no number, a compressed stream
// without its end, a status line that is none) is a cut, and nothing of it
// is handed on.
// A failing case names its seed: ORVANE_GEN_SEED=<seed> runs that case
// alone; ORVANE_GEN_CASES=<n> runs n cases instead of the usual number.
#include "orvane/platform/http_fetch.h"
#include "tests/support/seeded.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <random>
#include <zlib.h>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

constexpr quint64 kFirstSeed = 7100;
constexpr quint64 kDefaultCases = 300;

using orvane::test::env_number;

using orvane::test::Rng;

enum class Framing { Length, Chunked, Close };
enum class Encoding { None, Gzip, Zlib, RawDeflate };

const char* framing_name(Framing f) {
    return f == Framing::Length ? "length" : f == Framing::Chunked ? "chunked" : "to the close";
}
const char* encoding_name(Encoding e) {
    switch (e) {
    case Encoding::None: return "none";
    case Encoding::Gzip: return "gzip";
    case Encoding::Zlib: return "deflate";
    case Encoding::RawDeflate: return "bare deflate";
    }
    return "";
}

QByteArray compressed(const QByteArray& in, Encoding e) {
    if (e == Encoding::None) return in;
    const int bits = e == Encoding::Gzip ? 15 + 16 : e == Encoding::Zlib ? 15 : -15;
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(in.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// A JSON-like body of printable bytes (never a CR or LF, so that a chunk
// running on into it is malformed, not read as its end).
QByteArray body_of(Rng& rng) {
    const int size = rng.chance(10) ? 0 : rng.chance(70) ? rng.between(1, 3000) : rng.between(3000, 120000);
    QByteArray b;
    b.reserve(size);
    static const char words[][10] = {"{\"a\":", "1,", "\"値\"", "[]", "true", " ", "}", "\"x\":\"y\""};
    while (b.size() < size) b += words[rng.below(8)];
    b.truncate(size);
    return b;
}

struct Reply {
    Framing framing;
    Encoding encoding;
    QByteArray fields;  // the head's fields but the framing's
    QByteArray wire;    // the body as framed
    QList<qsizetype> chunk_sizes;
};

// The chunks of a body: sizes, extensions, a trailer now and then.
QByteArray chunked(Rng& rng, const QByteArray& data, QList<qsizetype>* sizes) {
    QByteArray out;
    qsizetype at = 0;
    while (at < data.size()) {
        const qsizetype n = std::min<qsizetype>(data.size() - at, rng.chance(50) ? rng.between(1, 64) : rng.between(64, 40000));
        QByteArray size = QByteArray::number(n, 16);
        if (rng.chance(30)) size = size.toUpper();
        if (rng.chance(20)) size += ";ext=" + QByteArray::number(rng.below(100));
        out += size + "\r\n" + data.mid(at, n) + "\r\n";
        sizes->append(n);
        at += n;
    }
    out += "0\r\n";
    if (rng.chance(20)) out += "X-Check: " + QByteArray::number(rng.below(1000)) + "\r\n";
    out += "\r\n";
    return out;
}

QByteArray head(const QByteArray& fields) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n" + fields + "\r\n";
}

// The whole reply as generated, and the way it is cut or spoiled.
struct Case {
    quint64 seed = 0;
    QByteArray body;
    Framing framing = Framing::Length;
    Encoding encoding = Encoding::None;
    QByteArray whole;
    QByteArray spoiled;
    QString fault;
};

Case make_case(quint64 seed) {
    Rng rng(seed);
    Case c;
    c.seed = seed;
    c.body = body_of(rng);
    c.framing = Framing(rng.below(3));
    c.encoding = rng.chance(50) ? Encoding::None : Encoding(rng.between(1, 3));
    const QByteArray data = compressed(c.body, c.encoding);
    QByteArray fields;
    if (c.encoding != Encoding::None) fields += QByteArray("Content-Encoding: ") + (c.encoding == Encoding::Gzip ? "gzip" : "deflate") + "\r\n";
    QList<qsizetype> sizes;
    switch (c.framing) {
    case Framing::Length:
        c.whole = head(fields + "Content-Length: " + QByteArray::number(data.size()) + "\r\n") + data;
        break;
    case Framing::Chunked: c.whole = head(fields + "Transfer-Encoding: chunked\r\n") + chunked(rng, data, &sizes); break;
    case Framing::Close: c.whole = head(fields) + data; break;
    }

    // The ways this reply can be spoiled; one is taken.
    std::vector<std::pair<QString, std::function<QByteArray()>>> faults;
    const bool encoded = c.encoding != Encoding::None;
    if (encoded && data.size() > 1) {
        // The compressed stream stops short, the framing around it whole.
        faults.push_back({"a compressed stream without its end", [&] {
                              const QByteArray part = data.left(rng.between(1, int(data.size() - 1)));
                              Rng r2(seed ^ 0x51);
                              QList<qsizetype> s2;
                              if (c.framing == Framing::Length)
                                  return head(fields + "Content-Length: " + QByteArray::number(part.size()) + "\r\n") + part;
                              if (c.framing == Framing::Chunked)
                                  return head(fields + "Transfer-Encoding: chunked\r\n") + chunked(r2, part, &s2);
                              return head(fields) + part;
                          }});
    }
    if (c.framing == Framing::Length && data.size() > 0) {
        faults.push_back({"a body short of its length", [&] {
                              const QByteArray h = head(fields + "Content-Length: " + QByteArray::number(data.size()) + "\r\n");
                              return h + data.left(rng.below(int(data.size())));
                          }});
        faults.push_back({"two lengths that disagree", [&] {
                              const QByteArray n = QByteArray::number(data.size());
                              const QByteArray other = QByteArray::number(data.size() + rng.between(1, 50) * (rng.chance(50) ? 1 : -1));
                              const QByteArray f = rng.chance(50) ? "Content-Length: " + n + "\r\nContent-Length: " + other + "\r\n"
                                                                  : "Content-Length: " + other + "\r\nContent-Length: " + n + "\r\n";
                              return head(fields + f) + data;
                          }});
    }
    if (c.framing == Framing::Chunked && data.size() > 0) {
        const QByteArray h = head(fields + "Transfer-Encoding: chunked\r\n");
        const QByteArray tail_less = c.whole.left(c.whole.lastIndexOf("0\r\n"));
        faults.push_back({"closed before its last chunk", [=] { return tail_less; }});
        faults.push_back({"closed inside a chunk", [&, tail_less] {
                              const qsizetype first_data = tail_less.indexOf("\r\n\r\n") + 4;
                              const qsizetype line_end = tail_less.indexOf("\r\n", first_data) + 2;
                              return tail_less.left(line_end + rng.below(int(sizes.front())));
                          }});
        faults.push_back({"a chunk longer than its size line", [&, h] {
                              const qsizetype d = rng.between(1, 30);
                              const QByteArray extra = QByteArray(int(d), 'z');
                              return h + QByteArray::number(data.size(), 16) + "\r\n" + data + extra + "\r\n0\r\n\r\n";
                          }});
        faults.push_back({"a chunk shorter than its size line", [&, h] {
                              const qsizetype d = rng.between(2, 5000);
                              return h + QByteArray::number(data.size() + d, 16) + "\r\n" + data + "\r\n0\r\n\r\n";
                          }});
        faults.push_back({"a size that is no number", [&, h] {
                              static const char* bad[] = {"zz", "-5", "x10", "FFFFFFFFFFFFFFFFF", " "};
                              return h + QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" + bad[rng.below(5)] +
                                     "\r\nabc\r\n0\r\n\r\n";
                          }});
    }
    faults.push_back({"a status line that is none", [&] {
                          QByteArray w = c.whole;
                          w.replace(0, 8, rng.chance(50) ? "HTXP/1.1" : "XTTP/1.1");
                          return w;
                      }});
    const auto& f = faults[size_t(rng.below(int(faults.size())))];
    c.fault = f.first;
    c.spoiled = f.second();
    return c;
}

QString name_of(const Case& c) {
    return QStringLiteral("seed %1, %2, %3, %4 bytes, %5\n  replay: ORVANE_GEN_SEED=%1 test_platform --gtest_filter=ReplyGen.*")
        .arg(c.seed)
        .arg(framing_name(c.framing), encoding_name(c.encoding))
        .arg(c.body.size())
        .arg(c.fault);
}

TEST(ReplyGen, WholeRepliesAreReadAndEverySpoiledOneIsCut) {
    std::vector<quint64> seeds;
    if (qEnvironmentVariableIsSet("ORVANE_GEN_SEED")) {
        seeds.push_back(env_number("ORVANE_GEN_SEED", kFirstSeed));
    } else {
        const quint64 n = env_number("ORVANE_GEN_CASES", kDefaultCases);
        for (quint64 i = 0; i < n; ++i) seeds.push_back(kFirstSeed + i);
    }
    FakeHttpServer server;
    QMap<QString, int> faults;
    for (const quint64 seed : seeds) {
        const Case c = make_case(seed);
        SCOPED_TRACE(name_of(c).toStdString());
        const QString whole_path = QStringLiteral("/w%1").arg(seed), spoiled_path = QStringLiteral("/s%1").arg(seed);
        FakeReply whole, spoiled;
        whole.raw = c.whole;
        spoiled.raw = c.spoiled;
        server.on("GET", whole_path, whole);
        server.on("GET", spoiled_path, spoiled);
        HttpCall call;
        call.timeout_ms = 60000;
        call.max_bytes = 1024 * 1024;
        call.request = QNetworkRequest(QUrl(server.base_url() + whole_path));
        const HttpReply w = http_fetch(call);
        EXPECT_EQ(w.failure, HttpFailure::None) << w.error_string.toStdString();
        EXPECT_EQ(w.status, 200);
        EXPECT_TRUE(w.body == c.body) << w.body.size() << " bytes of " << c.body.size();
        call.request = QNetworkRequest(QUrl(server.base_url() + spoiled_path));
        const HttpReply s = http_fetch(call);
        EXPECT_EQ(s.failure, HttpFailure::Cut) << int(s.failure) << " " << s.error_string.toStdString();
        EXPECT_TRUE(s.body.isEmpty());
        ++faults[c.fault];
        if (::testing::Test::HasFailure() && seeds.size() > 1) break;  // the first failing seed names the case
    }
    // Over the usual run every way of spoiling a reply was tried.
    if (seeds.size() >= kDefaultCases) EXPECT_EQ(faults.size(), 9) << faults.keys().join(", ").toStdString();
}

}  // namespace
