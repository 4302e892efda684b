#include "orvane/core/office_access.h"

#include "orvane/core/data_paths.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/process_start.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSaveFile>
#include <atomic>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace orvane {
namespace {

QString _lock_path(const QString& db_path) { return db_path + QStringLiteral(".lock"); }

QString _auth_path() { return base_dir() + "/" + QString::fromUtf8(AUTH_FILE_NAME); }

constexpr qint64 kMaxLockBytes = 64 * 1024;

std::atomic<LockReleaseHook> g_release_hook{nullptr};

LockHolder _unknown_holder() { return {QString::fromUtf8(UNKNOWN_LOCK_PC), QString()}; }

// The holder a lock file names; nullopt when the file is not there.
std::optional<LockHolder> _read_holder(const QString& path) {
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
        if (const auto pid = j.find("pid"); pid != j.end() && pid->is_number_integer()) h.pid = pid->get<qint64>();
        if (const auto start = j.find("start"); start != j.end() && start->is_number_integer())
            h.start = start->get<qint64>();
        return h;
    } catch (...) {
        return _unknown_holder();
    }
}

bool _ours(const LockHolder& h) { return h.pc == pc_name() && is_this_process(h.pid, h.start); }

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

std::optional<LockHolder> lock_holder(const QString& db_path) { return _read_holder(_lock_path(db_path)); }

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

bool process_runs(qint64 pid, qint64 start) {
    const std::optional<qint64> now = process_start(pid);
    if (!now) return false;
    return start == 0 || *now == 0 || *now == start;
}

bool is_this_process(qint64 pid, qint64 start) {
    if (pid != QCoreApplication::applicationPid()) return false;
    const qint64 own = own_process_start();
    return start == 0 || own == 0 || start == own;
}

bool held_by_other(const LockHolder& holder) {
    if (holder.pc != pc_name()) return true;
    // A lock of an older version names no process: taken silently, as before.
    if (holder.pid <= 0 || is_this_process(holder.pid, holder.start)) return false;
    return process_runs(holder.pid, holder.start);
}

LockResult acquire_lock(const QString& db_path, bool force) {
    const std::optional<LockHolder> holder = lock_holder(db_path);
    if (holder && held_by_other(*holder) && !force) return {false, holder};

    json::ordered j = json::ordered::object();
    j["pc"] = json::to_std(pc_name());
    j["at"] = json::to_std(clock().now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    j["user"] = json::to_std(os_user_name());
    j["pid"] = qint64(QCoreApplication::applicationPid());
    j["start"] = own_process_start();
    // The lock is advisory: when it cannot be written the opening goes on without one.
    if (!_write_file(_lock_path(db_path), json::dump_pretty(j).toUtf8(), nullptr)) return {true, std::nullopt};
    return {true, holder};
}

void set_lock_release_hook(LockReleaseHook hook) { g_release_hook.store(hook); }

void release_lock(const QString& db_path) {
    const std::optional<LockHolder> holder = lock_holder(db_path);
    if (!holder || !_ours(*holder)) return;
    if (LockReleaseHook hook = g_release_hook.load()) hook(db_path);
    // Another holder may have written the lock since it was read (its question
    // answered a moment ago): the file is taken aside in one step and read
    // again there, so only a lock that is still ours is ever removed.
    const QString lock = _lock_path(db_path);
    const QString aside = lock + QStringLiteral(".%1.release").arg(QCoreApplication::applicationPid());
    QFile::remove(aside);
    if (!QFile::rename(lock, aside)) return;
    const std::optional<LockHolder> moved = _read_holder(aside);
    if (moved && _ours(*moved)) {
        QFile::remove(aside);
        return;
    }
    // Another holder's: back under its name, unless a newer lock stands there already.
    if (!QFile::rename(aside, lock)) QFile::remove(aside);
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
