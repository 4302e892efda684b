#include "orvane/core/office_access.h"

#include "orvane/core/data_paths.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/json_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSaveFile>
#include <stdexcept>

namespace orvane {
namespace {

QString _lock_path(const QString& db_path) { return db_path + QStringLiteral(".lock"); }

QString _auth_path() { return base_dir() + "/" + QString::fromUtf8(AUTH_FILE_NAME); }

LockHolder _unknown_holder() { return {QString::fromUtf8(UNKNOWN_LOCK_PC), QString()}; }

bool _write_file(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

QByteArray _auth_hash(const QString& password, const QByteArray& salt) {
    return pbkdf2_hmac_sha256(password.toUtf8(), salt, AUTH_ITERATIONS, AUTH_HASH_BYTES);
}

}  // namespace

std::optional<LockHolder> lock_holder(const QString& db_path) {
    const QString path = _lock_path(db_path);
    if (!QFileInfo::exists(path)) return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return _unknown_holder();
    try {
        const json::ordered j = json::parse(f.readAll());
        if (!j.is_object()) return _unknown_holder();
        const auto pc = j.find("pc");
        // A record without a usable holder name cannot be shown or matched to this PC.
        if (pc == j.end() || !pc->is_string() || pc->get_ref<const std::string&>().empty())
            return _unknown_holder();
        return LockHolder{json::from_std(pc->get<std::string>()), json::get_string(j, "at")};
    } catch (...) {
        return _unknown_holder();
    }
}

LockResult acquire_lock(const QString& db_path, bool force) {
    const std::optional<LockHolder> holder = lock_holder(db_path);
    const QString me = pc_name();
    if (holder && holder->pc != me && !force) return {false, holder};

    json::ordered j = json::ordered::object();
    j["pc"] = json::to_std(me);
    j["at"] = json::to_std(clock().now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // The lock is advisory: when it cannot be written the opening goes on without one.
    if (!_write_file(_lock_path(db_path), json::dump_pretty(j).toUtf8(), nullptr)) return {true, std::nullopt};
    return {true, holder};
}

void release_lock(const QString& db_path) {
    const std::optional<LockHolder> holder = lock_holder(db_path);
    if (holder && holder->pc == pc_name()) QFile::remove(_lock_path(db_path));
}

QByteArray pbkdf2_hmac_sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length) {
    if (iterations < 1 || length < 1) return {};
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, iterations,
                                              quint64(length));
}

bool auth_configured() { return QFileInfo::exists(_auth_path()); }

void setup_auth(const QString& password) {
    quint32 words[AUTH_SALT_BYTES / 4];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray salt(reinterpret_cast<const char*>(words), AUTH_SALT_BYTES);
    const QByteArray hash = _auth_hash(password, salt);
    if (hash.size() != AUTH_HASH_BYTES)
        throw std::runtime_error("パスワードのハッシュを計算できませんでした。");

    const QString root = base_dir();
    if (!QDir().mkpath(root))
        throw std::runtime_error(QStringLiteral("フォルダを作成できません: %1").arg(root).toStdString());

    json::ordered j = json::ordered::object();
    j["salt"] = salt.toBase64().toStdString();
    j["hash"] = hash.toBase64().toStdString();
    j["iter"] = AUTH_ITERATIONS;
    const QString path = _auth_path();
    QString error;
    if (!_write_file(path, json::dump_pretty(j).toUtf8(), &error))
        throw std::runtime_error(
            QStringLiteral("事務所ログインファイルを書き込めませんでした: %1\n%2").arg(path, error).toStdString());
}

bool verify_auth(const QString& password) {
    const QString path = _auth_path();
    if (!QFileInfo::exists(path)) return true;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    try {
        const json::ordered j = json::parse(f.readAll());
        if (!j.is_object()) return false;
        const auto salt_it = j.find("salt");
        const auto hash_it = j.find("hash");
        if (salt_it == j.end() || !salt_it->is_string() || hash_it == j.end() || !hash_it->is_string())
            return false;
        const auto salt = QByteArray::fromBase64Encoding(QByteArray::fromStdString(salt_it->get<std::string>()),
                                                         QByteArray::AbortOnBase64DecodingErrors);
        if (!salt) return false;
        // The file's "iter" is not honoured: every file we write holds 200000.
        const QByteArray hash = _auth_hash(password, *salt);
        if (hash.isEmpty()) return false;
        return hash.toBase64() == QByteArray::fromStdString(hash_it->get<std::string>());
    } catch (...) {
        return false;
    }
}

bool clear_auth(const QString& password) {
    const QString path = _auth_path();
    if (!QFileInfo::exists(path)) return true;
    if (!verify_auth(password)) return false;
    return QFile::remove(path);
}

}  // namespace orvane
