#pragma once
// The per-user settings map, kept in ~/.orvane/settings.json.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace orvane {

// Default office-server address; a setting like the others.
// Empty: no office server is contacted until the office sets its address.
inline constexpr const char* DEFAULT_SERVER_URL = "";

// A map that keeps the order in which keys entered it.
class SettingsMap {
public:
    bool contains(const QString& key) const { return values_.contains(key); }
    QVariant value(const QString& key, const QVariant& def = {}) const { return values_.value(key, def); }
    QString str(const QString& key, const QString& def = {}) const;
    bool boolean(const QString& key, bool def = false) const;
    double number(const QString& key, double def = 0) const;
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);
    const QStringList& keys() const { return order_; }
    bool isEmpty() const { return order_.isEmpty(); }
    bool operator==(const SettingsMap& o) const { return order_ == o.order_ && values_ == o.values_; }
private:
    QStringList order_;
    QVariantMap values_;
};

// The 14 keys with their defaults, in file order.
const SettingsMap& DEFAULTS();
// The two keys held in the secret store.
const QStringList& SECRET_KEYS();

QString settings_path();
SettingsMap load_settings();
// Throws std::runtime_error with a Japanese message when the file cannot be written.
void save_settings(const SettingsMap& map);
QString resolve_api_key(const SettingsMap* map = nullptr);

}  // namespace orvane
