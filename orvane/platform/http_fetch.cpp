#include "orvane/platform/http_fetch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace orvane {

namespace {

// How often the stop and the clock are looked at while nothing arrives.
constexpr int kPollMs = 50;

QString mb(qint64 bytes) { return QString::number(bytes / (1024 * 1024)); }

QString network_text(QNetworkReply::NetworkError e, const QString& raw) {
    switch (e) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("接続が拒否されました");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("サーバーが見つかりません");
    case QNetworkReply::TimeoutError: return QStringLiteral("タイムアウト");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("TLSの検証に失敗しました");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("ネットワークに接続できません");
    default: return raw.isEmpty() ? QStringLiteral("通信エラー") : QStringLiteral("通信エラー（%1）").arg(raw);
    }
}

// A header name or value never carries a line break into the request.
QByteArray one_line(QByteArray v) {
    v.replace('\r', ' ');
    v.replace('\n', ' ');
    return v;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// CURL and CURLM are both void to C++: a deleter each.
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one transfer learns as it goes: the reply's head, its body (counted
// against the limit as each piece arrives, inflated where it came
// compressed) and why it was given up, where it was.
struct Transfer {
    const HttpCall& call;
    HttpReply& out;
    CURL* easy = nullptr;
    QElapsedTimer clock;
    HttpFailure failure = HttpFailure::None;
    QString why;
    bool head_bytes = false;  // any line of a reply head came
    int status = 0;           // of the head being read
    QByteArray length;        // its Content-Length, once
    QByteArray encoding;      // its Content-Encoding, lower case
    qint64 held = 0;
    // The inflation of a compressed body. libcurl's own would take a gzip
    // stream without its end as whole (7.88 checks no end), so it is ours.
    std::unique_ptr<z_stream> z;
    bool z_end = false;
    bool tried_raw = false;
    QByteArray start;  // a deflate body's bytes before its first output

    ~Transfer() {
        if (z) inflateEnd(z.get());
    }
    void give_up(HttpFailure f, const QString& text = QString()) {
        if (failure != HttpFailure::None) return;
        failure = f;
        why = text;
    }
    bool encoded() const { return !encoding.isEmpty() && encoding != "identity"; }
    bool hold(const char* p, qint64 n);
    bool inflate_in(const char* p, qint64 n);
};

bool Transfer::hold(const char* p, qint64 n) {
    if (held + n > call.max_bytes) {
        out.body = QByteArray();
        give_up(HttpFailure::TooLarge);
        return false;
    }
    if (out.body.capacity() == 0) {
        // The reply's one array, made once at its full size: room not yet
        // written takes no memory, and the bytes are never moved, so the
        // reply is held once. A compressed body's length says nothing of it.
        curl_off_t announced = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        out.body.reserve(!encoded() && announced > 0 && announced <= call.max_bytes ? qsizetype(announced)
                                                                                    : qsizetype(call.max_bytes));
    }
    out.body.append(p, qsizetype(n));
    held += n;
    return true;
}

bool Transfer::inflate_in(const char* p, qint64 n) {
    if (!z) {
        if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate") {
            give_up(HttpFailure::Cut, QStringLiteral("対応していない圧縮形式（%1）").arg(QString::fromLatin1(encoding)));
            return false;
        }
        z = std::make_unique<z_stream>();
        *z = z_stream{};
        // 15 + 32: a gzip or zlib header, whichever comes.
        if (inflateInit2(z.get(), 15 + 32) != Z_OK) {
            z.reset();
            give_up(HttpFailure::Cut, QStringLiteral("圧縮を解けません"));
            return false;
        }
    }
    if (z_end) return true;  // after the compressed stream's end
    // "deflate" as servers send it: zlib's wrapper, or the bare stream. Until
    // the wrapper has given its first byte out, what came is kept, so that
    // the bare stream is read from its start whatever pieces it came in.
    const bool may_retry = encoding == "deflate" && !tried_raw && z->total_out == 0;
    if (may_retry) start.append(p, qsizetype(n));
    char piece[64 * 1024];
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    z->avail_in = uInt(n);
    while (z->avail_in > 0 && !z_end) {
        z->next_out = reinterpret_cast<Bytef*>(piece);
        z->avail_out = sizeof piece;
        const int rc = inflate(z.get(), Z_NO_FLUSH);
        if (rc == Z_DATA_ERROR && encoding == "deflate" && z->total_out == 0 && !tried_raw) {
            tried_raw = true;
            inflateReset2(z.get(), -15);
            z->next_in = reinterpret_cast<Bytef*>(start.data());
            z->avail_in = uInt(start.size());
            continue;
        }
        const qint64 made = qint64(sizeof piece - z->avail_out);
        if (made > 0 && !hold(piece, made)) return false;
        if (rc == Z_STREAM_END) {
            z_end = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            give_up(HttpFailure::Cut, QStringLiteral("圧縮された本文が壊れています"));
            return false;
        } else if (rc == Z_BUF_ERROR && made == 0) {
            break;
        }
    }
    if (tried_raw || z->total_out > 0) start = QByteArray();
    return true;
}

// Each line of a reply head. libcurl takes the last of several lengths; two
// that disagree leave the reply's end unknown, so it is refused.
size_t on_header(char* p, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    t->head_bytes = true;
    const QByteArray line = QByteArray(p, qsizetype(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new head (after an interim 1xx reply): what the last one said goes.
        const QList<QByteArray> parts = line.split(' ');
        t->status = parts.value(1).toInt();
        t->length.clear();
        t->encoding.clear();
        return bytes;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return bytes;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        for (const QByteArray& one : value.split(',')) {
            const QByteArray v = one.trimmed();
            if (!t->length.isEmpty() && t->length != v) {
                t->give_up(HttpFailure::Cut, QStringLiteral("長さの指定が食い違っています"));
                return 0;
            }
            t->length = v;
        }
    } else if (name == "content-encoding") {
        t->encoding = value.toLower();
    }
    return bytes;
}

// The body as it arrives: refused at the first byte past the limit, so a
// reply past it is never held whole. A redirect is refused before its body.
size_t on_body(char* p, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const qint64 bytes = qint64(size * n);
    if (t->status >= 300 && t->status < 400) {
        t->give_up(HttpFailure::Redirect);
        return 0;
    }
    const bool ok = t->encoded() ? t->inflate_in(p, bytes) : t->hold(p, bytes);
    return ok ? size_t(bytes) : 0;
}

// Asked by libcurl while the transfer runs: the stop, and the whole
// reply's time-out as a second guard beside libcurl's own.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->call.cancelled && t->call.cancelled()) {
        t->give_up(HttpFailure::Cancelled);
        return 1;
    }
    if (t->clock.elapsed() > t->call.timeout_ms) {
        t->give_up(HttpFailure::TimedOut);
        return 1;
    }
    return 0;
}

QNetworkReply::NetworkError network_error(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_CONNECT: return QNetworkReply::ConnectionRefusedError;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return QNetworkReply::HostNotFoundError;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return QNetworkReply::SslHandshakeFailedError;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return QNetworkReply::TemporaryNetworkFailureError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

// What a failed transfer was: refused, unknown host, TLS and the like are
// no reply at all; once a reply's head began, every way it ends short or
// malformed is a cut.
void take_failure(Transfer& t, CURLcode rc, const char* errbuf) {
    const QByteArray raw = errbuf[0] ? QByteArray(errbuf) : QByteArray(curl_easy_strerror(rc));
    switch (rc) {
    case CURLE_OK: return;
    case CURLE_OPERATION_TIMEDOUT: return t.give_up(HttpFailure::TimedOut);
    case CURLE_FILESIZE_EXCEEDED: return t.give_up(HttpFailure::TooLarge);
    case CURLE_ABORTED_BY_CALLBACK: return t.give_up(HttpFailure::Cancelled);
    case CURLE_PARTIAL_FILE: {
        curl_off_t got = 0;
        curl_easy_getinfo(t.easy, CURLINFO_SIZE_DOWNLOAD_T, &got);
        bool known = false;
        const qint64 announced = t.length.toLongLong(&known);
        if (!known || t.encoded()) return t.give_up(HttpFailure::Cut);
        return t.give_up(HttpFailure::Cut,
                         QStringLiteral("%1 バイトのうち %2 バイトで終わりました").arg(announced).arg(qint64(got)));
    }
    case CURLE_BAD_CONTENT_ENCODING:
        return t.give_up(HttpFailure::Cut, QStringLiteral("圧縮された本文が壊れています"));
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // a reply without a status line
        return t.give_up(HttpFailure::Cut, QStringLiteral("応答の先頭が読めません"));
    case CURLE_GOT_NOTHING: return t.give_up(HttpFailure::Cut);
    default: break;
    }
    if (t.head_bytes) {
        if (raw.contains("chunk")) return t.give_up(HttpFailure::Cut, QStringLiteral("チャンクの形式が正しくありません"));
        return t.give_up(HttpFailure::Cut);
    }
    const QString text = QString::fromUtf8(raw);
    t.out.error = network_error(rc);
    t.give_up(HttpFailure::Network, text);
}

}  // namespace

HttpReply http_fetch(const HttpCall& call) {
    HttpReply out;
    const QUrl url = call.request.url();
    const bool tls = url.scheme() == QLatin1String("https");
    if (!url.isValid() || url.host().isEmpty() || (!tls && url.scheme() != QLatin1String("http"))) {
        out.failure = HttpFailure::Network;
        out.error = QNetworkReply::ProtocolUnknownError;
        out.error_string = QStringLiteral("アドレスが正しくありません: %1").arg(url.toString());
        return out;
    }
    global_init();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        out.failure = HttpFailure::Network;
        out.error_string = QStringLiteral("通信の準備ができません");
        return out;
    }
    Transfer t{call, out};
    t.easy = easy.get();
    CURL* c = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {};

    // One request, HTTP/1.1; libcurl reads the framing (length, chunks, the
    // close) and says when any of it is short or malformed; the body's
    // encodings are ours to undo (gzip, deflate), so that a compressed body
    // that does not end is seen. No route follows a redirect: it would carry a key, or the
    // user's document, to an address nobody chose. The connection is always
    // direct, as a proxy named by the environment is no address the user chose.
    const QByteArray url_bytes = url.toEncoded();
    curl_easy_setopt(c, CURLOPT_URL, url_bytes.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::max(1, call.timeout_ms)));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(call.max_bytes));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    QByteArray encodings = "gzip, deflate";
    curl_slist* raw_headers = nullptr;
    for (const QByteArray& name : call.request.rawHeaderList()) {
        const QByteArray low = name.toLower();
        if (low == "host" || low == "connection" || low == "transfer-encoding" || low == "content-length") continue;
        if (low == "accept-encoding") {
            encodings = one_line(call.request.rawHeader(name));
            continue;
        }
        // "Name:" alone would take the header away: libcurl sends an empty one as "Name;".
        const QByteArray value = one_line(call.request.rawHeader(name));
        const QByteArray field = value.trimmed().isEmpty() ? one_line(name) + ';' : one_line(name) + ": " + value;
        raw_headers = curl_slist_append(raw_headers, field.constData());
    }
    // A body is sent at once, not after a wait for "100 Continue".
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    std::unique_ptr<curl_slist, ListDeleter> headers(raw_headers);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Offered by libcurl, undone by us.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, encodings.constData());
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);

    if (call.verb == "GET" && call.body.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(call.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body.constData());
        const QByteArray verb = one_line(call.verb);
        if (verb != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb.constData());
    }

    // The transfer runs on this thread; between its steps the thread's own
    // events are served, as a local event loop would.
    t.clock.start();
    curl_multi_add_handle(multi.get(), c);
    CURLcode rc = CURLE_OK;
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
            break;
        }
        int left = 0;
        bool finished = false;
        while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == c) {
                rc = m->data.result;
                finished = true;
            }
        }
        if (finished || running == 0) break;
        if (on_progress(&t, 0, 0, 0, 0) != 0) break;
        curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
        QCoreApplication::processEvents();
    }
    curl_multi_remove_handle(multi.get(), c);

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    out.status = int(status);
    if (t.failure == HttpFailure::None && out.status >= 300 && out.status < 400) t.give_up(HttpFailure::Redirect);
    if (t.failure == HttpFailure::None) take_failure(t, rc, errbuf);
    if (t.failure == HttpFailure::None && t.encoded() && !t.z_end)
        t.give_up(HttpFailure::Cut, QStringLiteral("圧縮された本文が終わっていません"));

    if (t.failure != HttpFailure::None) {
        out.failure = t.failure;
        out.body = QByteArray();  // nothing of a failed reply is handed on
        out.error_string = (t.failure == HttpFailure::Network || t.failure == HttpFailure::Cut) ? t.why : QString();
        return out;
    }
    out.error = QNetworkReply::NoError;
    out.error_string.clear();
    return out;
}

QString http_failure_text(const HttpReply& r, const HttpCall& call) {
    switch (r.failure) {
    case HttpFailure::None: return {};
    case HttpFailure::Cancelled: return QStringLiteral("中断されました");
    case HttpFailure::TimedOut:
        return QStringLiteral("サーバーからの応答がタイムアウトしました（%1秒以内に終わりませんでした）").arg(call.timeout_ms / 1000.0);
    case HttpFailure::TooLarge:
        return QStringLiteral("サーバーからの応答が大きすぎます（上限 %1 MB）").arg(mb(call.max_bytes));
    case HttpFailure::Cut:
        return r.error_string.isEmpty()
                   ? QStringLiteral("サーバーからの応答が途中で切れました")
                   : QStringLiteral("サーバーからの応答が途中で切れました（%1）").arg(r.error_string);
    case HttpFailure::Network: return network_text(r.error, r.error_string);
    case HttpFailure::Redirect:
        return QStringLiteral("サーバーが別のアドレスへの転送（HTTP %1）を返しました。転送先には接続しません").arg(r.status);
    }
    return {};
}

}  // namespace orvane
