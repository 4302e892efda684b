#include "orvane/platform/http_fetch.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace orvane {

namespace {

// What the socket keeps of a reply before we take it: the limit is checked as
// the bytes come, so this bounds what waits beside what we hold.
constexpr qint64 kReadBuffer = 256 * 1024;
constexpr int kPollMs = 50;
// The status line with the headers, and each chunk-size or trailer line.
constexpr qsizetype kHeadLimit = 64 * 1024;
constexpr qsizetype kLineLimit = 4 * 1024;
// Fifteen hex digits stay below 2^60: more is no chunk size but an overflow.
constexpr qsizetype kChunkDigits = 15;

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

QNetworkReply::NetworkError network_error(QAbstractSocket::SocketError e) {
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::NetworkError: return QNetworkReply::TemporaryNetworkFailureError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

// A header name or value never carries a line break into the request.
QByteArray one_line(QByteArray v) {
    v.replace('\r', ' ');
    v.replace('\n', ' ');
    return v;
}

// The request as it goes on the wire: HTTP/1.1, one request per connection.
// The body's encodings are ours to undo (gzip, deflate), so that a
// compressed body that does not end is seen.
QByteArray request_bytes(const HttpCall& call, const QUrl& url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    const bool tls = url.scheme() == QLatin1String("https");
    if (url.port() > 0 && url.port() != (tls ? 443 : 80)) host += ':' + QByteArray::number(url.port());

    QByteArray out = one_line(call.verb) + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool has_length = false, has_encoding = false;
    for (const QByteArray& name : call.request.rawHeaderList()) {
        const QByteArray low = name.toLower();
        if (low == "host" || low == "connection" || low == "transfer-encoding") continue;
        has_length = has_length || low == "content-length";
        has_encoding = has_encoding || low == "accept-encoding";
        out += one_line(name) + ": " + one_line(call.request.rawHeader(name)) + "\r\n";
    }
    if (!has_encoding) out += "Accept-Encoding: gzip, deflate\r\n";
    if (!has_length && (call.verb != "GET" || !call.body.isEmpty()))
        out += "Content-Length: " + QByteArray::number(call.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

// Reads one reply as its bytes arrive: the head, then the body by its
// announced length, in chunks, or to the close, decompressed where it came
// compressed. Every way a reply can be short or malformed ends as Cut.
class ReplyReader {
public:
    ReplyReader(HttpReply& out, const HttpCall& call) : out_(out), call_(call) {}
    ~ReplyReader() {
        if (z_) inflateEnd(z_.get());
    }

    bool done() const { return state_ == State::Done; }
    bool failed() const { return failure_ != HttpFailure::None; }
    HttpFailure failure() const { return failure_; }
    const QString& why() const { return why_; }
    bool any_bytes() const { return seen_ > 0; }

    // Takes the bytes that came; false once the reply has failed.
    bool feed(const char* p, qsizetype n) {
        seen_ += n;
        while (n > 0 && !failed() && state_ != State::Done) {
            const qsizetype used = step(p, n);
            p += used;
            n -= used;
        }
        return !failed();
    }

    // The connection closed: whatever was announced and did not come is a cut.
    void closed() {
        if (failed() || state_ == State::Done) return;
        if (state_ == State::ToClose) return finish();
        if (state_ == State::Length)
            return fail(HttpFailure::Cut, QStringLiteral("%1 バイトのうち %2 バイトで終わりました")
                                              .arg(length_)
                                              .arg(length_ - left_));
        fail(HttpFailure::Cut, QString());
    }

private:
    enum class State { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailer, ToClose, Done };

    void fail(HttpFailure f, const QString& why) {
        if (failed()) return;
        failure_ = f;
        why_ = why;
    }

    // A whole line (without its CR LF) gathered in line_, or false while it
    // has not ended in the bytes given; *used counts what it took.
    bool take_line(const char* p, qsizetype n, qsizetype* used) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(n)));
        const qsizetype upto = nl ? nl - p + 1 : n;
        line_.append(p, upto);
        *used = upto;
        if (line_.size() > kLineLimit) {
            fail(HttpFailure::Cut, QStringLiteral("行が長すぎます"));
            return false;
        }
        if (!nl) return false;
        line_.chop(1);
        if (line_.endsWith('\r')) line_.chop(1);
        return true;
    }

    qsizetype step(const char* p, qsizetype n) {
        switch (state_) {
        case State::Head: return head(p, n);
        case State::Length: {
            const qsizetype k = qsizetype(std::min<qint64>(left_, n));
            body(p, k);
            left_ -= k;
            if (left_ == 0) finish();
            return k;
        }
        case State::ToClose: body(p, n); return n;
        case State::ChunkSize: {
            qsizetype used = 0;
            if (!take_line(p, n, &used)) return used;
            chunk_size();
            line_.clear();
            return used;
        }
        case State::ChunkData: {
            const qsizetype k = qsizetype(std::min<qint64>(left_, n));
            body(p, k);
            left_ -= k;
            if (left_ == 0) state_ = State::ChunkEnd;
            return k;
        }
        case State::ChunkEnd: {
            qsizetype used = 0;
            if (!take_line(p, n, &used)) return used;
            if (!line_.isEmpty()) fail(HttpFailure::Cut, QStringLiteral("チャンクの後ろに余分なデータがあります"));
            line_.clear();
            state_ = State::ChunkSize;
            return used;
        }
        case State::Trailer: {
            qsizetype used = 0;
            if (!take_line(p, n, &used)) return used;
            const bool end = line_.isEmpty();
            line_.clear();
            if (end) finish();
            return used;
        }
        case State::Done: return n;
        }
        return n;
    }

    qsizetype head(const char* p, qsizetype n) {
        const qsizetype before = head_.size();
        head_.append(p, n);
        qsizetype end = head_.indexOf("\r\n\r\n");
        qsizetype sep = 4;
        if (end < 0) {
            end = head_.indexOf("\n\n");
            sep = 2;
        }
        if (end < 0) {
            if (head_.size() > kHeadLimit) fail(HttpFailure::Cut, QStringLiteral("ヘッダーが長すぎます"));
            return n;
        }
        const QByteArray text = head_.left(end);
        const qsizetype used = end + sep - before;
        head_.clear();
        parse_head(text);
        return used;
    }

    void parse_head(const QByteArray& text) {
        const QList<QByteArray> lines = text.split('\n');
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int code = status.value(1).toInt(&ok);
        if (!status.value(0).startsWith("HTTP/") || !ok || code < 100 || code > 999)
            return fail(HttpFailure::Cut, QStringLiteral("応答の先頭が読めません"));
        // An interim reply: the real one follows.
        if (code >= 100 && code < 200 && code != 101) return;
        out_.status = code;
        QByteArray length, transfer, encoding;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& l = lines[i];
            const qsizetype colon = l.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (name == "content-length") {
                if (!length.isEmpty() && length != value)
                    return fail(HttpFailure::Cut, QStringLiteral("長さの指定が食い違っています"));
                length = value;
            } else if (name == "transfer-encoding") {
                transfer += value.toLower() + ',';
            } else if (name == "content-encoding") {
                encoding += value.toLower();
            }
        }
        if (code >= 300 && code < 400) return fail(HttpFailure::Redirect, QString());
        if (!encoding.isEmpty() && encoding != "identity") {
            if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate")
                return fail(HttpFailure::Cut, QStringLiteral("対応していない圧縮形式（%1）").arg(QString::fromLatin1(encoding)));
            z_ = std::make_unique<z_stream>();
            *z_ = z_stream{};
            // 15 + 32: a gzip or zlib header, whichever comes.
            if (inflateInit2(z_.get(), 15 + 32) != Z_OK) {
                z_.reset();
                return fail(HttpFailure::Cut, QStringLiteral("圧縮を解けません"));
            }
            raw_deflate_ = encoding == "deflate";
        }
        if (code == 204 || code == 304 || code == 101) return finish();
        if (transfer.contains("chunked")) {
            state_ = State::ChunkSize;
        } else if (!length.isEmpty()) {
            bool valid = false;
            const qint64 len = length.toLongLong(&valid);
            if (!valid || len < 0) return fail(HttpFailure::Cut, QStringLiteral("長さの指定が読めません"));
            if (len > call_.max_bytes) return fail(HttpFailure::TooLarge, QString());
            length_ = left_ = len;
            state_ = State::Length;
            if (len == 0) return finish();
        } else {
            state_ = State::ToClose;
        }
        // The reply's one array, made once at its full size: room not yet
        // written takes no memory, and the bytes are never moved, so the
        // reply is held once. A compressed body's length says nothing of it.
        if (out_.body.capacity() == 0)
            out_.body.reserve(state_ == State::Length && !z_ && length_ > 0 ? length_ : call_.max_bytes);
    }

    void chunk_size() {
        QByteArray size = line_;
        if (const qsizetype semi = size.indexOf(';'); semi >= 0) size.truncate(semi);
        size = size.trimmed();
        bool hex = !size.isEmpty() && size.size() <= kChunkDigits;
        for (const char c : size) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        if (!hex)
            return fail(HttpFailure::Cut, QStringLiteral("チャンクの長さ「%1」が読めません")
                                              .arg(QString::fromLatin1(size.left(20))));
        const qint64 n = size.toLongLong(nullptr, 16);
        if (n == 0) {
            state_ = State::Trailer;
            return;
        }
        if (!z_ && held_ + n > call_.max_bytes) return fail(HttpFailure::TooLarge, QString());
        left_ = n;
        state_ = State::ChunkData;
    }

    void hold(const char* p, qsizetype n) {
        if (held_ + n > call_.max_bytes) {
            out_.body = QByteArray();
            return fail(HttpFailure::TooLarge, QString());
        }
        out_.body.append(p, n);
        held_ += n;
    }

    void body(const char* p, qsizetype n) {
        if (n <= 0 || failed()) return;
        if (!z_) return hold(p, n);
        if (z_end_) return;  // after the compressed stream's end
        char out[64 * 1024];
        z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        z_->avail_in = uInt(n);
        while (z_->avail_in > 0 && !failed() && !z_end_) {
            z_->next_out = reinterpret_cast<Bytef*>(out);
            z_->avail_out = sizeof out;
            int rc = inflate(z_.get(), Z_NO_FLUSH);
            // "deflate" as servers send it: zlib's wrapper, or the bare stream.
            if (rc == Z_DATA_ERROR && raw_deflate_ && z_->total_out == 0 && !tried_raw_) {
                tried_raw_ = true;
                inflateReset2(z_.get(), -15);
                z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
                z_->avail_in = uInt(n);
                continue;
            }
            const qsizetype made = qsizetype(sizeof out - z_->avail_out);
            if (made > 0) hold(out, made);
            if (rc == Z_STREAM_END) z_end_ = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                return fail(HttpFailure::Cut, QStringLiteral("圧縮された本文が壊れています"));
            else if (rc == Z_BUF_ERROR && made == 0) break;
        }
    }

    void finish() {
        if (z_ && !z_end_) return fail(HttpFailure::Cut, QStringLiteral("圧縮された本文が終わっていません"));
        state_ = State::Done;
    }

    HttpReply& out_;
    const HttpCall& call_;
    State state_ = State::Head;
    QByteArray head_;
    QByteArray line_;
    qint64 length_ = 0;
    qint64 left_ = 0;
    qint64 held_ = 0;
    qint64 seen_ = 0;
    std::unique_ptr<z_stream> z_;
    bool z_end_ = false;
    bool raw_deflate_ = false;
    bool tried_raw_ = false;
    HttpFailure failure_ = HttpFailure::None;
    QString why_;
};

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
    // One request per connection, HTTP/1.1, read by ReplyReader: the limit, a
    // short or malformed reply and the encodings are all seen here. No route
    // follows a redirect: it would carry a key, or the user's document, to an
    // address nobody chose.
    std::unique_ptr<QTcpSocket> socket = tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    socket->setReadBufferSize(kReadBuffer);
    ReplyReader reader(out, call);
    const QByteArray request = request_bytes(call, url);

    QEventLoop loop;
    bool ended = false;
    auto end = [&] {
        if (ended) return;
        ended = true;
        loop.quit();
    };
    auto give_up = [&](HttpFailure why) {
        if (ended || out.failure != HttpFailure::None) return;
        out.failure = why;
        end();
        socket->abort();
    };
    auto take = [&] {
        if (ended) return;
        while (socket->bytesAvailable() > 0) {
            const QByteArray piece = socket->read(kReadBuffer);
            if (piece.isEmpty()) break;
            if (!reader.feed(piece.constData(), piece.size())) {
                out.error_string = reader.why();
                give_up(reader.failure());
                return;
            }
            if (reader.done()) {
                end();
                socket->abort();
                return;
            }
        }
    };
    auto send = [&] {
        socket->write(request);
        if (!call.body.isEmpty()) socket->write(call.body);
    };
    QNetworkReply::NetworkError socket_error = QNetworkReply::NoError;
    QString socket_text;
    auto at_close = [&] {
        if (ended) return;
        take();
        if (ended) return;
        reader.closed();
        if (reader.failed()) {
            out.error_string = reader.why();
            // Nothing at all came: the server went away without a reply.
            if (!reader.any_bytes() && socket_error != QNetworkReply::NoError &&
                socket_error != QNetworkReply::RemoteHostClosedError) {
                out.error = socket_error;
                out.error_string = socket_text;
                give_up(HttpFailure::Network);
                return;
            }
            give_up(reader.failure());
            return;
        }
        end();
    };

    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket.get());
        QObject::connect(ssl, &QSslSocket::encrypted, &loop, send);
    } else {
        QObject::connect(socket.get(), &QTcpSocket::connected, &loop, send);
    }
    QObject::connect(socket.get(), &QTcpSocket::readyRead, &loop, take);
    QObject::connect(socket.get(), &QTcpSocket::disconnected, &loop, at_close);
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError e) {
        if (ended) return;
        socket_error = network_error(e);
        socket_text = socket->errorString();
        if (e == QAbstractSocket::RemoteHostClosedError) return at_close();
        // Refused, unknown host, TLS and the like: no reply at all, or a
        // connection that broke in the middle of one.
        if (!reader.any_bytes()) {
            out.error = socket_error;
            out.error_string = socket_text;
            give_up(HttpFailure::Network);
            return;
        }
        out.error_string = socket_text;
        give_up(HttpFailure::Cut);
    });

    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ended) return;
        if (call.cancelled && call.cancelled()) give_up(HttpFailure::Cancelled);
        else if (clock.elapsed() > call.timeout_ms) give_up(HttpFailure::TimedOut);
    });
    poll.start();
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (tls) static_cast<QSslSocket*>(socket.get())->connectToHostEncrypted(url.host(), port);
    else socket->connectToHost(url.host(), port);
    if (!ended) loop.exec();
    poll.stop();
    socket->disconnect(&loop);
    socket->abort();

    if (out.failure != HttpFailure::None) {
        out.body = QByteArray();  // nothing of a failed reply is handed on
        if (out.failure != HttpFailure::Network && out.failure != HttpFailure::Cut) out.error_string.clear();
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
