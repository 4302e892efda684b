#include "orvane/core/office_access.h"

#include "orvane/core/data_paths.h"
#include "orvane/platform/atomic_file.h"
#include "orvane/platform/background_job.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/process_start.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSaveFile>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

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
        if (const auto id = j.find("id"); id != j.end() && id->is_string()) h.id = json::from_std(id->get<std::string>());
        return h;
    } catch (...) {
        return _unknown_holder();
    }
}

// The record of this process: the lock's content, and the guard's.
json::ordered _this_process(bool with_time) {
    json::ordered j = json::ordered::object();
    j["pc"] = json::to_std(pc_name());
    if (with_time) j["at"] = json::to_std(clock().now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    j["user"] = json::to_std(os_user_name());
    j["pid"] = qint64(QCoreApplication::applicationPid());
    j["start"] = own_process_start();
    j["id"] = json::to_std(pc_id());
    return j;
}

constexpr qint64 kOtherPcGuardMs = 20000;
constexpr qint64 kLiveGuardMs = 60000;

// A guard nobody will remove: its process of this PC is gone, or it stood
// unchanged for longer than any change of a lock takes (another PC's cannot
// be asked; a process of this PC that hangs).
bool _guard_left(const QString& path, qint64 unchanged_ms) {
    const std::optional<LockHolder> g = _read_holder(path);
    if (!g) return false;
    if (is_this_pc(g->pc, g->id) && g->pid > 0) {
        if (!process_runs(g->pid, g->start)) return true;
        return unchanged_ms > kLiveGuardMs;
    }
    return unchanged_ms > kOtherPcGuardMs;
}

QByteArray _small_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(kMaxLockBytes) : QByteArray();
}

// Moves a guard judged left aside and removes it; one made since by someone
// else is put back.
void _break_guard(const QString& path, const QByteArray& judged) {
    const QString aside = path + QStringLiteral(".%1.broken").arg(QCoreApplication::applicationPid());
    QFile::remove(aside);
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) return;
    const QByteArray moved = _small_file(aside);
    if (moved != judged) write_new_file(path, moved);
    QFile::remove(aside);
}

// The guard under which one lock is changed, held for a moment.
class LockGuard {
public:
    explicit LockGuard(const QString& lock) : path_(lock + QStringLiteral(".take")) {}
    ~LockGuard() {
        if (held_) QFile::remove(path_);
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    enum class Taken { Held, NoFile, Stopped };

    // NoFile when the folder takes no file (no lock can be written there
    // either); Stopped when the user stopped the wait for another's guard.
    Taken take(const TaskControl* stop = nullptr) {
        const QByteArray mine = json::dump_pretty(_this_process(false)).toUtf8();
        QByteArray seen;
        FileStamp seen_stamp;
        QElapsedTimer unchanged;
        unchanged.start();
        int pause_us = 100;
        for (;;) {
            switch (write_new_file(path_, mine)) {
            case NewFile::Made: held_ = true; return Taken::Held;
            case NewFile::Failed: return Taken::NoFile;
            case NewFile::Exists: break;
            }
            // The same guard, not merely one of the same holder: each one is a file of its own.
            const FileStamp stamp = file_stamp(path_);
            const QByteArray now = _small_file(path_);
            if (now != seen || !(stamp == seen_stamp)) {
                seen = now;
                seen_stamp = stamp;
                unchanged.restart();
            }
            if (now.isEmpty()) {
                // Not a file that can be read (a folder of that name): no guard, no lock.
                if (unchanged.elapsed() > kOtherPcGuardMs) return Taken::NoFile;
            } else if (_guard_left(path_, unchanged.elapsed())) {
                _break_guard(path_, now);
                continue;
            }
            if (stop && stop->cancelled()) return Taken::Stopped;
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
            pause_us = qMin(pause_us * 2, 20000);
        }
    }

private:
    QString path_;
    bool held_ = false;
};

// Under the guard: the lock of this process in place of whatever stands
// (`existing`: a lock stands). False when it cannot be written.
bool _write_lock(const QString& lock, bool existing) {
    const QByteArray bytes = json::dump_pretty(_this_process(true)).toUtf8();
    if (existing) return replace_file_with(lock, bytes);
    return write_new_file(lock, bytes) == NewFile::Made;
}

// The one step both takes share, under the guard: `keep(holder)` decides
// whether the lock that stands now is kept (refused with it).
template <typename Keep>
LockResult _take(const QString& db_path, const TaskControl* stop, Keep keep) {
    const QString lock = _lock_path(db_path);
    LockGuard guard(lock);
    switch (guard.take(stop)) {
    case LockGuard::Taken::Held: break;
    // The lock is advisory: where no file can be made the opening goes on without one.
    case LockGuard::Taken::NoFile: return {true, std::nullopt, false};
    case LockGuard::Taken::Stopped: return {false, std::nullopt, false, true};
    }
    const std::optional<LockHolder> holder = _read_holder(lock);
    if (holder && keep(*holder)) return {false, holder, false};
    if (!_write_lock(lock, holder.has_value())) return {true, std::nullopt, false};
    return {true, holder, true};
}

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
    if (!is_this_pc(holder.pc, holder.id)) return true;
    // A lock of an older version names no process: taken silently, as before.
    if (holder.pid <= 0 || is_this_process(holder.pid, holder.start)) return false;
    return process_runs(holder.pid, holder.start);
}

bool is_own_lock(const LockHolder& h) { return is_this_pc(h.pc, h.id) && is_this_process(h.pid, h.start); }

QString holder_pc_label(const QString& pc, const QString& id) {
    if (pc.isEmpty()) return QStringLiteral("別のPC");
    if (pc == pc_name() && !id.isEmpty() && !is_this_pc(pc, id)) return pc + QStringLiteral("（同じ名前の別のPC）");
    return pc;
}

LockResult acquire_lock(const QString& db_path, bool force, const TaskControl* stop) {
    return _take(db_path, stop, [force](const LockHolder& h) { return !force && held_by_other(h); });
}

LockResult take_over_lock(const QString& db_path, const LockHolder& shown, const TaskControl* stop) {
    return _take(db_path, stop, [&shown](const LockHolder& h) { return !(h == shown) && held_by_other(h); });
}

void set_lock_release_hook(LockReleaseHook hook) { g_release_hook.store(hook); }

void release_lock(const QString& db_path) {
    const std::optional<LockHolder> holder = lock_holder(db_path);
    if (!holder || !is_own_lock(*holder)) return;
    if (LockReleaseHook hook = g_release_hook.load()) hook(db_path);
    // Another holder may have taken the client over since the lock was read
    // (its question answered a moment ago): read again under the guard.
    const QString lock = _lock_path(db_path);
    LockGuard guard(lock);
    if (guard.take() != LockGuard::Taken::Held) return;
    const std::optional<LockHolder> now = _read_holder(lock);
    if (now && is_own_lock(*now)) QFile::remove(lock);
}

QByteArray pbkdf2_hmac_sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length) {
    if (iterations < 1 || length < 1) return {};
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, iterations,
                                              quint64(length));
}

bool auth_configured() { return QFileInfo::exists(_auth_path()); }

bool auth_configured_at(const QString& root) {
    return QFileInfo::exists(root + "/" + QString::fromUtf8(AUTH_FILE_NAME));
}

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
