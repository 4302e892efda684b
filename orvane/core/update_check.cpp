/*
 * Asks the server named in the settings for its current version over HTTP and hands back that
 * version with a page address, or nothing if a step fails. A check and its cancellation share one
 * atomic counter: the check notes the value before the request, quitting raises it, and the
 * request's cancel callback compares the two. The quit hook must be connected before the request
 * blocks.
 */
#include "orvane/core/update_check.h"

#include "orvane/platform/http_fetch.h"
#include "orvane/platform/json_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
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

// Returning before call_once when no application exists leaves the flag unused, so a later check
// can still make the connection.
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
        // With the counter at 3, an abort makes it 4 and this check's callback reports cancelled;
        // a check begun afterwards notes 4 and runs normally, so nothing needs resetting.
        const quint64 epoch = g_abort_epoch.load();

        HttpCall call;
        call.request = QNetworkRequest(url);
        call.request.setHeader(QNetworkRequest::UserAgentHeader, "reredadu-ziv");
        call.max_bytes = OFFICE_REPLY_LIMIT;
        call.timeout_ms = kTimeoutMs;
        call.cancelled = [epoch] { return g_abort_epoch.load() != epoch; };
        const HttpReply reply = http_fetch(call);
        const bool ok = reply.failure == HttpFailure::None && reply.error == QNetworkReply::NoError &&
                        reply.status >= 200 && reply.status < 300;
        if (!ok) return std::nullopt;
        const QByteArray& body = reply.body;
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
