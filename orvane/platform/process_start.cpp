#include "orvane/platform/process_start.h"

#include <QCoreApplication>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <signal.h>
#include <sys/types.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace orvane {

namespace {

#ifdef Q_OS_UNIX
// The process exists; EPERM: it exists but belongs to another user (a terminal server).
bool exists(qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno == EPERM; }
#endif

#ifdef Q_OS_LINUX
// Field 22 of the stat line. The name (field 2) is in brackets and may hold
// blanks and brackets of its own: the fields after it are counted from the
// last ")".
std::optional<qint64> linux_start(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = f.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    // fields[0] is field 3 (the state).
    bool ok = false;
    const qint64 start = fields.value(22 - 3).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return start;
}
#endif

}  // namespace

std::optional<qint64> process_start(qint64 pid) {
    if (pid <= 0) return std::nullopt;
#ifdef Q_OS_LINUX
    if (const std::optional<qint64> start = linux_start(pid)) return start;
    // Without /proc (a restricted container) only the id can be asked.
    if (QFile::exists(QStringLiteral("/proc/self/stat"))) return std::nullopt;
    return exists(pid) ? std::optional<qint64>(0) : std::nullopt;
#elif defined(Q_OS_UNIX)
    return exists(pid) ? std::optional<qint64>(0) : std::nullopt;
#elif defined(Q_OS_WIN)
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED ? std::optional<qint64>(0) : std::nullopt;
    DWORD code = 0;
    FILETIME created{}, ended{}, kernel{}, user{};
    std::optional<qint64> out;
    if (GetExitCodeProcess(h, &code) && code == STILL_ACTIVE) {
        out = 0;
        if (GetProcessTimes(h, &created, &ended, &kernel, &user))
            out = (qint64(created.dwHighDateTime) << 32) | qint64(created.dwLowDateTime);
    }
    CloseHandle(h);
    return out;
#else
    return 0;
#endif
}

qint64 own_process_start() {
    static const qint64 start = process_start(QCoreApplication::applicationPid()).value_or(0);
    return start;
}

}  // namespace orvane
