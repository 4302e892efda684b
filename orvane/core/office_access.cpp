#include "orvane/core/office_access.h"

#include "orvane/core/data_paths.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/json_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSaveFile>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace orvane {
namespace {

QString _lock_path(const QString& db_path) { return db_path + QStringLiteral(".lock"); }

QString _auth_path() { return base_dir() + "/" + QString::fromUtf8(AUTH_FILE_NAME); }

constexpr qint64 kMaxLockBytes = 64 * 1024;

bool _process_alive(qint64 pid) {
#ifdef Q_OS_UNIX
    // EPERM: the process exists but belongs to another user (a terminal server).
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#elif defined(Q_OS_WIN)
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
#else
    Q_UNUSED(pid);
    return true;
#endif
}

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
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return std::nullopt;
    // Opening a FIFO or a device would block the GUI thread; a lock file is small.
    if (!info.isFile() || info.size() > kMaxLockBytes) return _unknown_holder();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return _unknown_holder();
    try {
        const json::ordered j = json::parse(f.read(kMaxLockBytes));
        if (!j.is_object()) return _unknown_holder();
        const auto pc = j.find("pc");
        // A record without a usable holder name cannot be shown or matched to this PC.
        if (pc == j.end() || !pc->is_string() || pc->get_ref<const std::string&>().empty())
            return _unknown_holder();
        LockHolder h{json::from_std(pc->get<std::string>()), json::get_string(j, "at")};
        if (const auto user = j.find("user"); user != j.end() && user->is_string())
            h.user = json::from_std(user->get<std::string>());
        if (const auto pid = j.find("pid"); pid != j.end() && pid->is_number_integer())
            h.pid = pid->get<qint64>();
        return h;
    } catch (...) {
        return _unknown_holder();
    }
}

QString os_user_name() {
    for (const char* var : {"USER", "USERNAME", "LOGNAME"}) {
        const QString v = qEnvironmentVariable(var);
        if (!v.isEmpty()) return v;
    }
#ifdef Q_OS_UNIX
    if (const passwd* pw = getpwuid(getuid())) return QString::fromLocal8Bit(pw->pw_name);
#endif
    return {};
}

bool held_by_other(const LockHolder& holder) {
    if (holder.pc != pc_name()) return true;
    if (holder.pid <= 0 || holder.pid == QCoreApplication::applicationPid()) return false;
    return _process_alive(holder.pid);
}

LockResult acquire_lock(const QString& db_path, bool force) {
    const std::optional<LockHolder> holder = lock_holder(db_path);
    if (holder && held_by_other(*holder) && !force) return {false, holder};

    json::ordered j = json::ordered::object();
    j["pc"] = json::to_std(pc_name());
    j["at"] = json::to_std(clock().now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    j["user"] = json::to_std(os_user_name());
    j["pid"] = qint64(QCoreApplication::applicationPid());
    // The lock is advisory: when it cannot be written the opening goes on without one.
    if (!_write_file(_lock_path(db_path), json::dump_pretty(j).toUtf8(), nullptr)) return {true, std::nullopt};
    return {true, holder};
}

void release_lock(const QString& db_path) {
    const std::optional<LockHolder> holder = lock_holder(db_path);
    if (holder && holder->pc == pc_name() && holder->pid == QCoreApplication::applicationPid())
        QFile::remove(_lock_path(db_path));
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
