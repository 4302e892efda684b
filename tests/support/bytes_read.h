#pragma once
// The bytes this process read over a stretch of a test (every thread, from
// files, pipes and devices alike), from the kernel's own counter (Linux);
// elsewhere nothing is measured. Tells "refused before reading" apart from
// "read, then refused" without a clock.
#include <QFile>
#include <QList>

namespace orvane::test {

class BytesRead {
public:
    BytesRead() : before_(rchar()) {}
    // False where the system cannot tell.
    bool measured() const { return before_ >= 0; }
    qint64 since() const { return rchar() - before_; }

private:
    static qint64 rchar() {
        QFile f(QStringLiteral("/proc/self/io"));
        if (!f.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
        return -1;
    }
    qint64 before_;
};

}  // namespace orvane::test
