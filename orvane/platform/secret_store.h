#pragma once
// The two secrets (model-service key, office key) live only here.
#include <QString>
#include <QMap>
#include <QMutex>
#include <optional>

namespace orvane {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<QString> read(const QString& key) = 0;
    virtual bool write(const QString& key, const QString& value) = 0;
    virtual bool remove(const QString& key) = 0;
    // False when values last only for this session.
    virtual bool persistent() const = 0;
};

class MemorySecretStore : public SecretStore {
public:
    // persistent: whether it stands for a store that outlives the session.
    explicit MemorySecretStore(bool persistent = false) : persistent_(persistent) {}
    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;
    bool persistent() const override { return persistent_; }
private:
    bool persistent_;
    QMutex mutex_;
    QMap<QString, QString> values_;
};

// The platform keychain through QtKeychain. When no keychain answers, it
// keeps the values in memory for the session and reports persistent() false.
class KeychainSecretStore : public SecretStore {
public:
    explicit KeychainSecretStore(const QString& service = QStringLiteral("Orvane"));
    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;
    bool persistent() const override;
private:
    QString service_;
    bool failed_ = false;
    MemorySecretStore fallback_;
};

SecretStore& secret_store();
// Installs a store (not owned); nullptr restores the keychain store.
void set_secret_store(SecretStore* s);

}  // namespace orvane
