#pragma once
// The growth of this process's resident memory over a stretch of a test, from
// the kernel's own counters (Linux); elsewhere nothing is measured.
#include <QFile>
#include <QList>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace orvane::test {

class MemoryPeak {
public:
    // Starts a new peak at the present size. The heap an earlier stretch
    // freed is given back first: left resident, it would serve this stretch
    // and hide its growth.
    MemoryPeak() {
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        QFile f(QStringLiteral("/proc/self/clear_refs"));
        measured_ = f.open(QIODevice::WriteOnly) && f.write("5") == 1;
        f.close();
        before_ = kb("VmRSS:");
        measured_ = measured_ && before_ > 0;
    }
    // False where the system cannot tell.
    bool measured() const { return measured_; }
    // Bytes the peak rose above the size at construction.
    qint64 grown() const { return (kb("VmHWM:") - before_) * 1024; }

private:
    static qint64 kb(const char* field) {
        QFile f(QStringLiteral("/proc/self/status"));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith(field))
                return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
        return 0;
    }
    bool measured_ = false;
    qint64 before_ = 0;
};

}  // namespace orvane::test
