#include "orvane/core/update_check.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace orvane {

std::optional<Release> latest_release(const SettingsMap& settings) {
    try {
        QString base = settings.str("cloud_learning_url").trimmed();
        while (base.endsWith('/')) base.chop(1);
        if (base.isEmpty()) return std::nullopt;
        QUrl url(base + "/version");
        if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) return std::nullopt;

        QNetworkAccessManager nam;
        QNetworkRequest req(url);
        req.setHeader(QNetworkRequest::UserAgentHeader, "reredadu-ziv");
        req.setTransferTimeout(5000);
        QNetworkReply* reply = nam.get(req);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5500, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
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
        QJsonParseError err{};
        QJsonDocument doc = QJsonDocument::fromJson(body, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
        QJsonValue v = doc.object().value("version");
        if (!v.isString()) return std::nullopt;
        QString ver = v.toString().trimmed();
        if (ver.isEmpty()) return std::nullopt;
        return Release{ver, base + "/"};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace orvane
