/*
 * Exchanges learned rules, passbook formats and usage counts with an office server over HTTP. A
 * full exchange pulls, then pushes, then reports usage, and each step goes through one request
 * function that checks the address, sets the headers and throws on failure; sync turns that
 * exception into the error text of its result. The background variant runs the same exchange on
 * the thread pool with its own settings copy. Cancelling works through a shared epoch counter: a
 * request stops as soon as the counter differs from the value it started under.
 */
#include "orvane/core/learning_cloud.h"

#include "orvane/core/learning.h"
#include "orvane/core/usage_meter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/http_fetch.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/text_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace orvane::learning_cloud {

namespace {

const char* const kInsecureBase = "事務所サーバーのアドレスは https:// で始めてください";
const char* const kDisabled = "クラウド学習は無効（オプトインOFF）";

// Raised by abort_running; a task remembers the value it started under.
std::atomic<quint64> g_abort_epoch{0};
// Set only while a sync_async task runs on this thread. When it is empty, as in a direct call to
// pull or push, request uses the current epoch and so reacts only to an abort raised after that
// request began.
thread_local std::optional<quint64> t_task_epoch;

// toStdString yields UTF-8, which sync relies on when it reads the message back with fromUtf8.
[[noreturn]] void fail(const QString& text) { throw std::runtime_error(text.toStdString()); }

QString base_url(const SettingsMap& s) {
    // Paths begin with a slash, so trailing ones are dropped here: "api//" joined with "/pull"
    // becomes "api/pull".
    QString base = s.str("cloud_learning_url").trimmed();
    while (base.endsWith('/')) base.chop(1);
    return base;
}

// Header values come from settings; a line break would forge headers.
QByteArray header_value(const QString& v) {
    for (QChar c : v)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            fail(QStringLiteral("事務所IDまたは事務所キーに使えない文字が含まれています"));
    return v.toUtf8();
}

// One request to base + path with the common headers; returns the parsed
// reply. The office key travels only in a header and never into a text.
json::ordered request(const SettingsMap& s, const QString& path, const QByteArray* body) {
    const QString base = base_url(s);
    // Checked before any header is built, so the office key is never put on a request to a refused
    // address.
    if (!is_safe_office_base(base)) fail(kInsecureBase);
    const quint64 epoch = t_task_epoch.value_or(g_abort_epoch.load());
    const QString what = QStringLiteral("事務所サーバー（%1）: ").arg(path);
    // Catches an abort raised while the task still waited in the pool or between two requests:
    // started under epoch 4, it throws here once the counter reads 5, before any network use.
    if (g_abort_epoch.load() != epoch) fail(what + QStringLiteral("中断されました"));

    HttpCall call;
    QNetworkRequest& req = call.request;
    req = QNetworkRequest(QUrl(base + path));
    req.setRawHeader("X-Api-Key", header_value(s.str("cloud_learning_key")));
    req.setRawHeader("Content-Type", "application/json");
    // Percent-encoding keeps the header plain ASCII even when the computer name is Japanese.
    req.setRawHeader("X-Pc-Name", QUrl::toPercentEncoding(pc_name(), "/"));
    const QString office = s.str("cloud_office_id").trimmed();
    if (!office.isEmpty()) req.setRawHeader("X-Office-Id", header_value(office));
    if (body) {
        call.verb = "POST";
        call.body = *body;
    }
    call.max_bytes = OFFICE_REPLY_LIMIT;
    call.timeout_ms = EXCHANGE_TIMEOUT_MS;
    // The epoch is captured by value, so the running request keeps comparing against its own
    // starting value.
    call.cancelled = [epoch] { return g_abort_epoch.load() != epoch; };
    const HttpReply reply = http_fetch(call);
    const QByteArray& data = reply.body;
    if (reply.failure == HttpFailure::TimedOut) fail(what + QStringLiteral("タイムアウト"));
    if (reply.failure != HttpFailure::None && reply.failure != HttpFailure::Network)
        fail(what + http_failure_text(reply, call));
    // Tested before the Network failure below, so a reply with status 503 is reported by its
    // number even if the transport also flagged an error. Status 0 skips this test and is left to
    // the next one.
    if (reply.status != 0 && (reply.status < 200 || reply.status >= 300))
        fail(what + QStringLiteral("HTTP %1").arg(reply.status));
    if (reply.failure != HttpFailure::None || reply.error != QNetworkReply::NoError)
        fail(what + http_failure_text(reply, call));
    // push and flush_usage ignore the parsed value, yet a reply that does not parse still makes
    // them throw.
    try {
        return json::parse(data);
    } catch (...) {
        fail(what + QStringLiteral("応答がJSONではありません"));
    }
}

QByteArray body_bytes(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QJsonArray to_array(const QList<QVariantMap>& maps) {
    QJsonArray a;
    for (const QVariantMap& m : maps) a.append(QJsonObject::fromVariantMap(m));
    return a;
}

// A list of objects from the reply; missing or null is empty.
QList<QVariantMap> object_list(const json::ordered& reply, const char* key, const QString& what) {
    QList<QVariantMap> out;
    if (!reply.contains(key) || reply[key].is_null()) return out;
    const json::ordered& list = reply[key];
    if (!list.is_array()) fail(what + QStringLiteral("%1 が一覧ではありません").arg(key));
    for (const auto& item : list) {
        // One wrong element rejects the whole reply; pull reads both lists before merging, so
        // nothing from such a reply is merged.
        if (!item.is_object()) fail(what + QStringLiteral("%1 の要素がオブジェクトではありません").arg(key));
        out.append(json::to_variant(item).toMap());
    }
    return out;
}

void install_quit_hook() {
    static std::once_flag once;
    QCoreApplication* app = QCoreApplication::instance();
    // Returning before call_once leaves the flag unused, so a later call can still connect once
    // the application object exists.
    if (!app) return;
    std::call_once(once, [app] { QObject::connect(app, &QCoreApplication::aboutToQuit, app, &abort_running); });
}

}  // namespace

bool is_safe_office_base(const QString& base) {
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    const QString host = url.host().toLower();
    // Whole host names are compared, not prefixes, so a longer name that merely starts with
    // localhost is refused. QUrl returns an IPv6 host without brackets, hence "::1".
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

bool enabled(const SettingsMap& settings) {
    return settings.boolean("cloud_learning_optin") && !settings.str("cloud_learning_url").trimmed().isEmpty();
}

int pull(const SettingsMap& settings) {
    const json::ordered reply = request(settings, "/pull", nullptr);
    const QString what = QStringLiteral("事務所サーバー（/pull）: ");
    if (!reply.is_object()) fail(what + QStringLiteral("応答がオブジェクトではありません"));
    const QList<QVariantMap> rules = object_list(reply, "rules", what);
    const QList<QVariantMap> formats = object_list(reply, "bank_formats", what);
    const auto [rules_added, formats_added] = learning::merge_global(rules, formats);
    return rules_added + formats_added;
}

int push(const SettingsMap& settings) {
    // Sends everything export_global returns, not just changes, so the result counts rules and
    // formats sent, not those new to the server.
    const auto [rules, formats] = learning::export_global();
    if (rules.isEmpty() && formats.isEmpty()) return 0;
    const QByteArray body = body_bytes({{"rules", to_array(rules)}, {"bank_formats", to_array(formats)}});
    request(settings, "/push", &body);
    return int(rules.size() + formats.size());
}

int flush_usage(const SettingsMap& settings) {
    // Checked before take, so without an office ID no events are fetched or purged.
    if (settings.str("cloud_office_id").trimmed().isEmpty()) return 0;
    const QList<usage_meter::UsageEvent> events = usage_meter::take(1000);
    if (events.isEmpty()) return 0;
    QJsonArray list;
    QList<qint64> ids;
    qint64 units = 0;
    for (const auto& e : events) {
        list.append(QJsonObject{{"kind", e.kind}, {"n", e.n}, {"at", e.at}});
        ids << e.id;
        units += e.n;
    }
    const QByteArray body = body_bytes({{"events", list}});
    request(settings, "/usage", &body);
    // Reached only after the request succeeded; a throw skips it, so unreported events are not
    // purged. The result sums n: events with 1, 2 and 5 give 8, not 3.
    usage_meter::purge(ids);
    return int(units);
}

SyncResult sync(const SettingsMap& settings) {
    SyncResult r;
    if (!enabled(settings)) {
        r.error = kDisabled;
        return r;
    }
    try {
        const int received = pull(settings);
        const int sent = push(settings);
        // A usage failure is swallowed so that it cannot turn a finished pull and push into an
        // error. The counts are filled in only after both succeeded.
        try {
            flush_usage(settings);
        } catch (...) {
        }
        r.received = received;
        r.sent = sent;
    } catch (const std::exception& e) {
        r.error = text::cut(QString::fromUtf8(e.what()), 200);
    } catch (...) {
        r.error = QStringLiteral("不明なエラー");
    }
    return r;
}

void sync_async(const SettingsMap& settings) {
    if (!enabled(settings)) return;
    install_quit_hook();
    // A copy of its own, so later edits of the settings never reach the task.
    SettingsMap copy;
    for (const QString& k : settings.keys()) copy.set(k, settings.value(k));
    const quint64 epoch = g_abort_epoch.load();
    QThreadPool::globalInstance()->start([copy, epoch] {
        t_task_epoch = epoch;
        try {
            sync(copy);
        } catch (...) {
        }
        // Pool threads are reused, so a leftover epoch would be applied to later work on this
        // thread.
        t_task_epoch.reset();
    });
}

// The counter is only ever raised: tasks already queued or running stop matching, while those
// started afterwards take the new value and run normally.
void abort_running() { ++g_abort_epoch; }

}  // namespace orvane::learning_cloud
