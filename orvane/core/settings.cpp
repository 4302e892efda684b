/*
 * Loads and saves the user's settings as one JSON object, with the secret keys going through the
 * secret store. A load starts from DEFAULTS(), lays the file's members over it and then the
 * non-empty secrets, so a later source wins. A save splits the map again: secrets to the store,
 * everything else to the file. The two are linked by g_bad_file_seen, which a load sets on meeting
 * an unusable file and the next save uses to move that file aside before writing.
 */
#include "orvane/core/settings.h"

#include "orvane/platform/error_log.h"
#include "orvane/platform/file_errors.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/secret_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <stdexcept>

namespace orvane {

// A null variant gives def just as a missing key does, while a stored empty string is returned as
// it is.
QString SettingsMap::str(const QString& key, const QString& def) const {
    auto it = values_.find(key);
    if (it == values_.end() || it->isNull()) return def;
    return it->toString();
}

bool SettingsMap::boolean(const QString& key, bool def) const {
    auto it = values_.find(key);
    if (it == values_.end() || it->isNull()) return def;
    return it->toBool();
}

double SettingsMap::number(const QString& key, double def) const {
    auto it = values_.find(key);
    if (it == values_.end() || it->isNull()) return def;
    bool ok = false;
    // Text that is no number clears ok and gives def: "12" reads as 12, "abc" as def.
    double d = it->toDouble(&ok);
    return ok ? d : def;
}

void SettingsMap::set(const QString& key, const QVariant& value) {
    // A key set again keeps its first place, so order_ holds each key once and stays in step with
    // values_.
    if (!values_.contains(key)) order_ << key;
    values_.insert(key, value);
}

void SettingsMap::remove(const QString& key) {
    order_.removeAll(key);
    values_.remove(key);
}

const SettingsMap& DEFAULTS() {
    static const SettingsMap m = [] {
        SettingsMap d;
        d.set("api_key", QString(""));
        d.set("model", QString("gpt-5.5"));
        d.set("keiri_type", QString("zeikomi"));
        d.set("hasu_type", QString("floor"));
        d.set("split_multi", false);
        d.set("dining_rule", false);
        d.set("dining_threshold", qint64(5000));
        d.set("last_db", QString(""));
        d.set("data_root", QString(""));
        d.set("shared_learning_dir", QString(""));
        d.set("cloud_learning_optin", false);
        d.set("cloud_learning_url", QString(DEFAULT_SERVER_URL));
        d.set("cloud_office_id", QString(""));
        d.set("cloud_learning_key", QString(""));
        return d;
    }();
    return m;
}

const QStringList& SECRET_KEYS() {
    static const QStringList k{"api_key", "cloud_learning_key"};
    return k;
}

QString settings_path() { return user_config_dir() + "/settings.json"; }

namespace {
QMutex g_bad_mutex;
bool g_bad_file_seen = false;  // a file existed but could not be read or parsed

enum class FileState { Missing, Bad, Ok };

// *out is assigned only when the result is Ok. A file that parses but holds no object at the top,
// such as [], counts as Bad.
FileState read_file(json::ordered* out) {
    QFile f(settings_path());
    // Tested before opening, so that a first run without a file is Missing and does not raise the
    // bad-file flag.
    if (!QFileInfo::exists(settings_path())) return FileState::Missing;
    if (!f.open(QIODevice::ReadOnly)) return FileState::Bad;
    QByteArray data = f.readAll();
    try {
        json::ordered j = json::parse(data);
        if (!j.is_object()) return FileState::Bad;
        *out = std::move(j);
        return FileState::Ok;
    } catch (...) {
        return FileState::Bad;
    }
}
}  // namespace

SettingsMap load_settings() {
    SettingsMap m = DEFAULTS();
    json::ordered j;
    FileState st = read_file(&j);
    if (st == FileState::Bad) {
        QMutexLocker l(&g_bad_mutex);
        g_bad_file_seen = true;
    }
    if (st == FileState::Ok) {
        // Members unknown to DEFAULTS() are kept too, placed after the known keys, and
        // save_settings writes them back.
        for (auto it = j.begin(); it != j.end(); ++it)
            m.set(QString::fromStdString(it.key()), json::to_variant(it.value()));
    }
    SecretStore& store = secret_store();
    for (const QString& k : SECRET_KEYS()) {
        std::optional<QString> v = store.read(k);
        // An absent or empty secret leaves the value the file gave, so a clear-text key still in
        // the file goes on working.
        if (v && !v->isEmpty()) m.set(k, *v);
    }
    return m;
}

void save_settings(const SettingsMap& map) {
    const QString dir = user_config_dir();
    if (!QDir().mkpath(dir))
        throw std::runtime_error(QStringLiteral("設定フォルダを作成できません: %1").arg(dir).toStdString());

    SecretStore& store = secret_store();
    json::ordered on_disk;
    // Read before the file is moved or replaced below, because old clear-text secrets may have to
    // be copied from it.
    const bool disk_ok = read_file(&on_disk) == FileState::Ok;

    json::ordered out = json::ordered::object();
    QStringList order;
    // The known keys come first in their fixed order, then the map's extra ones, so the file's
    // layout does not depend on how the map was filled.
    for (const QString& k : DEFAULTS().keys()) order << k;
    for (const QString& k : map.keys())
        if (!order.contains(k)) order << k;

    for (const QString& k : order) {
        const bool secret = SECRET_KEYS().contains(k);
        if (secret) {
            // A secret missing from the map reads as empty here and is removed from the store, the
            // same as one that was cleared.
            const QString v = map.str(k);
            bool stored = v.isEmpty() ? store.remove(k) : store.write(k, v);
            if (!stored || !store.persistent()) {
                // No safe store: the value lives for this session only. An old
                // clear-text member stays exactly as it was.
                const std::string key = k.toStdString();
                if (disk_ok && on_disk.contains(key)) out[key] = on_disk[key];
            }
            // The new value of a secret never reaches the general write below. Once the store
            // holds it persistently, the old clear-text member is dropped from the file as well.
            continue;
        }
        // A known key the map lacks is left out of the file; the next load takes it from
        // DEFAULTS() again.
        if (!map.contains(k)) continue;
        out[k.toStdString()] = json::from_variant(map.value(k));
    }

    {
        QMutexLocker l(&g_bad_mutex);
        if (g_bad_file_seen) {
            // Keep the unreadable file instead of overwriting it with defaults.
            const QString bad = settings_path() + ".bad";
            // QFile::rename does not replace an existing target, so an earlier .bad file has to go
            // first.
            QFile::remove(bad);
            QFile::rename(settings_path(), bad);
            g_bad_file_seen = false;
        }
    }

    // QSaveFile collects the bytes in a temporary file and puts it in place on commit, so a failed
    // write leaves no half-written settings file.
    QSaveFile f(settings_path());
    const QByteArray bytes = json::dump_pretty(out).toUtf8();
    auto failed = [&] {
        return std::runtime_error(
            disk_full_first(QStringLiteral("設定ファイルを書き込めません: %1")
                                .arg(write_error_text(f, settings_path(), bytes.size())))
                .toStdString());
    };
    if (!f.open(QIODevice::WriteOnly)) throw failed();
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        // The message is built before cancelWriting, while f still carries the error of the failed
        // write.
        const auto e = failed();
        f.cancelWriting();
        throw e;
    }
    if (!f.commit()) throw failed();
}

QString resolve_api_key(const SettingsMap* map) {
    const QString env = qEnvironmentVariable("OPENAI_API_KEY").trimmed();
    if (!env.isEmpty()) return env;
    // A non-empty map is final: if it has no api_key, the result is empty and the stored settings
    // are not consulted.
    if (map && !map->isEmpty()) return map->str("api_key").trimmed();
    SettingsMap fresh = load_settings();
    return fresh.str("api_key").trimmed();
}

}  // namespace orvane
