#include "orvane/platform/http_fetch.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTimer>
#include <memory>

namespace orvane {

namespace {

// What Qt keeps of a reply before we take it: the limit is checked as the
// bytes come, so this bounds what waits beside what we hold.
constexpr qint64 kReadBuffer = 256 * 1024;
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

}  // namespace

HttpReply http_fetch(const HttpCall& call) {
    HttpReply out;
    QNetworkAccessManager nam;
    // No route follows a redirect: it would carry a key, or the user's
    // document, to an address nobody chose.
    QNetworkRequest request = call.request;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 only: the read-ahead bound below is Qt's for that protocol;
    // HTTP/2 (which an https server may offer) keeps its own stream buffers.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply* reply = call.verb == "GET"    ? nam.get(request)
                           : call.verb == "POST" ? nam.post(request, call.body)
                                                 : nam.sendCustomRequest(request, call.verb, call.body);
    const std::unique_ptr<QNetworkReply> own(reply);
    // Qt's network thread reads only this far ahead of us. A request with a
    // body starts on a later turn of the event loop, after a size set here
    // has been passed over: set again once it has started, before any of
    // the reply can have come.
    reply->setReadBufferSize(kReadBuffer);
    QMetaObject::invokeMethod(reply, [reply] { reply->setReadBufferSize(kReadBuffer); }, Qt::QueuedConnection);

    QEventLoop loop;
    auto give_up = [&](HttpFailure why) {
        if (out.failure != HttpFailure::None) return;
        out.failure = why;
        reply->abort();
        loop.quit();
    };
    QObject::connect(reply, &QNetworkReply::requestSent, &loop, [&] { reply->setReadBufferSize(kReadBuffer); });
    // The status and the announced length decide before a byte of the body is read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400) return give_up(HttpFailure::Redirect);
        const QVariant len = reply->header(QNetworkRequest::ContentLengthHeader);
        if (len.isValid() && len.toLongLong() > call.max_bytes) return give_up(HttpFailure::TooLarge);
        // The reply's one array, made once at its full size: room not yet
        // written takes no memory, and the bytes are never moved, so the
        // reply is held once. Grown as it comes (or joined from pieces), it
        // would be held twice while a block is copied into a larger one.
        if (out.body.capacity() == 0)
            out.body.reserve(len.isValid() && len.toLongLong() > 0 ? len.toLongLong() : call.max_bytes);
    });
    qint64 held = 0;
    auto take = [&] {
        if (out.failure != HttpFailure::None) return;
        const qint64 n = reply->bytesAvailable();
        if (n <= 0) return;
        if (held + n > call.max_bytes) {
            out.body = QByteArray();
            give_up(HttpFailure::TooLarge);
            return;
        }
        out.body += reply->read(n);
        held = out.body.size();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (reply->isFinished()) return;
        if (call.cancelled && call.cancelled()) give_up(HttpFailure::Cancelled);
        else if (clock.elapsed() > call.timeout_ms) give_up(HttpFailure::TimedOut);
    });
    poll.start();
    if (!reply->isFinished()) loop.exec();
    poll.stop();
    take();

    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (out.failure != HttpFailure::None) {
        out.body = QByteArray();  // nothing of a failed reply is handed on
        return out;
    }
    out.error = reply->error();
    out.error_string = reply->errorString();
    if (out.error == QNetworkReply::RemoteHostClosedError) {
        out.failure = HttpFailure::Cut;
    } else if (out.error != QNetworkReply::NoError && out.status == 0) {
        out.failure = HttpFailure::Network;
    } else {
        const QVariant len = reply->header(QNetworkRequest::ContentLengthHeader);
        if (out.error == QNetworkReply::NoError && len.isValid() && out.body.size() < len.toLongLong())
            out.failure = HttpFailure::Cut;
    }
    if (out.failure == HttpFailure::Cut) out.body.clear();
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
