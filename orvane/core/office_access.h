#pragma once
// The advisory lock file beside a client database, and the office login that
// guards every PC using one data root.
#include <QByteArray>
#include <QString>
#include <optional>

namespace orvane {

class TaskControl;

// Who holds a client lock. An unreadable lock file gives {"不明", ""}.
// `user` and `pid` tell two copies of the program on one PC (or two users of
// one terminal server) apart, `start` the process from a later one that was
// given the same id, `id` the PC from another of the same name (pc_id);
// locks of older versions have none of them.
struct LockHolder {
    QString pc;
    QString at;  // local time, "YYYY-MM-DD HH:MM:SS"
    QString user{};
    qint64 pid = 0;
    qint64 start = 0;  // process_start of pid; 0 unknown
    QString id{};
    bool operator==(const LockHolder&) const = default;
};

struct LockResult {
    bool taken = false;
    std::optional<LockHolder> previous;  // the holder found before writing
    bool written = false;                // the lock file names this program now
    bool stopped = false;                // the wait for another's guard was stopped: nothing written
};

inline constexpr const char* UNKNOWN_LOCK_PC = "不明";
inline constexpr const char* AUTH_FILE_NAME = "事務所ログイン.json";
inline constexpr int AUTH_ITERATIONS = 200000;
inline constexpr int AUTH_SALT_BYTES = 16;
inline constexpr int AUTH_HASH_BYTES = 32;

// The lock file of a client database; nullopt when there is none. Only a
// regular file of at most 64 KB is read; anything else is held by "不明".
std::optional<LockHolder> lock_holder(const QString& db_path);

// The login name of the user running this program.
QString os_user_name();

// The one test of whether a holder (of a lock or of an export claim) may
// still be at work. A process of this PC runs while its id is taken by a
// process of the same start (when both starts are known): an id the system
// gave to another process since does not keep it alive.
bool process_runs(qint64 pid, qint64 start);
// True when pid and start name this very process.
bool is_this_process(qint64 pid, qint64 start);

// True when the holder is someone else: another PC, or a live process on this
// PC other than this one. A lock of this PC whose process is gone is not.
bool held_by_other(const LockHolder& holder);
// True when the lock names this very process of this PC.
bool is_own_lock(const LockHolder& holder);

// The holder's PC as users are shown it: its name, told apart from this PC
// when only the name is the same (a cloned machine).
QString holder_pc_label(const QString& pc, const QString& id);

// Every change of a lock file (its making, a takeover, its removal) happens
// under a short guard file beside it, made only where none stands; so a lock
// is read and written in one step, whoever else changes it at that instant.
// A guard left by a process that is gone is broken at once, one of another
// PC after 20 s. A wait for another's guard ends, with nothing written and
// `stopped` set, once `stop` is cancelled.
//
// Takes the lock: it is made only where none stands, or where the one that
// stands is no one else's (this process, or a process of this PC that is
// gone). Otherwise refused, with the holder, and nothing written; with force
// it is replaced whatever stands. A lock that cannot be written still
// reports taken, with no holder and nothing written.
LockResult acquire_lock(const QString& db_path, bool force = false, const TaskControl* stop = nullptr);

// Takes over the lock that was shown to the user (`shown`, from a refusal):
// it is replaced only while it is still that one (or no one else's); when
// someone else took the client meanwhile, refused with that holder.
LockResult take_over_lock(const QString& db_path, const LockHolder& shown, const TaskControl* stop = nullptr);

// Removes the lock only when it is this program's own (this PC, this very
// process). A lock another holder wrote, even a moment before, is never
// removed: it is looked at again under the guard.
void release_lock(const QString& db_path);

// Tests only: called by release_lock after it found the lock its own and
// before it takes the guard, where another holder may write the lock.
using LockReleaseHook = void (*)(const QString& db_path);
void set_lock_release_hook(LockReleaseHook hook);

// PBKDF2-HMAC-SHA256; returns the raw derived key.
QByteArray pbkdf2_hmac_sha256(const QByteArray& password, const QByteArray& salt, int iterations,
                              int length = AUTH_HASH_BYTES);

// True when the office login file exists in the data root.
bool auth_configured();
// The same for a data root given, saved or not.
bool auth_configured_at(const QString& root);

// Writes a new login file with a fresh salt; throws std::runtime_error when
// the data root or the file cannot be written.
void setup_auth(const QString& password);

// True when there is no login file or the password matches; any fault in the
// file makes every password wrong.
bool verify_auth(const QString& password);

// True when the login was removed or none existed.
bool clear_auth(const QString& password);

}  // namespace orvane
