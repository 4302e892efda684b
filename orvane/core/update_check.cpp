#include "orvane/core/update_check.h"

#include "orvane/platform/json_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <atomic>
#include <mutex>

namespace orvane {

namespace {

constexpr int kTimeoutMs = 5000;

// Raised by abort_update_check; a check remembers the value it started under.
std::atomic<quint64> g_abort_epoch{0};

void install_quit_hook() {
    static std::once_flag once;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    std::call_once(once, [app] { QObject::connect(app, &QCoreApplication::aboutToQuit, app, &abort_update_check); });
}

}  // namespace

std::optional<Release> latest_release(const SettingsMap& settings) {
    try {
        QString base = settings.str("cloud_learning_url").trimmed();
        while (base.endsWith('/')) base.chop(1);
        if (base.isEmpty()) return std::nullopt;
        QUrl url(base + "/version");
        if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) return std::nullopt;
        install_quit_hook();
        const quint64 epoch = g_abort_epoch.load();

        QNetworkAccessManager nam;
        QNetworkRequest req(url);
        req.setHeader(QNetworkRequest::UserAgentHeader, "reredadu-ziv");
        req.setTransferTimeout(kTimeoutMs);
        QNetworkReply* reply = nam.get(req);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QElapsedTimer clock_;
        clock_.start();
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (g_abort_epoch.load() != epoch || clock_.elapsed() > kTimeoutMs + 500) loop.quit();
        });
        poll.start();
        if (!reply->isFinished()) loop.exec();
        poll.stop();
        if (!reply->isFinished()) {
            reply->abort();
            reply->deleteLater();
            return std::nullopt;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        const QByteArray body = ok ? reply->readAll() : QByteArray();
        reply->deleteLater();
        if (!ok) return std::nullopt;
        const std::optional<QJsonDocument> doc = json::parse_document(body);
        if (!doc || !doc->isObject()) return std::nullopt;
        QJsonValue v = doc->object().value("version");
        if (!v.isString()) return std::nullopt;
        QString ver = v.toString().trimmed();
        if (ver.isEmpty()) return std::nullopt;
        return Release{ver, base + "/"};
    } catch (...) {
        return std::nullopt;
    }
}

void abort_update_check() { ++g_abort_epoch; }

}  // namespace orvane
