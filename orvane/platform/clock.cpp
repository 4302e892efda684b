#include "orvane/platform/clock.h"

#include <QHostInfo>
#include <QMutex>
#include <QSysInfo>
#include <atomic>

namespace orvane {
namespace {
const Clock kSystemClock;
std::atomic<const Clock*> g_clock{&kSystemClock};
QMutex g_pc_mutex;
QString g_pc_override;
}  // namespace

const Clock& clock() { return *g_clock.load(); }
void set_clock(const Clock* c) { g_clock.store(c ? c : &kSystemClock); }

QString pc_name() {
    {
        QMutexLocker lock(&g_pc_mutex);
        if (!g_pc_override.isEmpty()) return g_pc_override;
    }
    QString n = QSysInfo::machineHostName();
    if (n.isEmpty()) n = QHostInfo::localHostName();
    if (n.isEmpty()) n = qEnvironmentVariable("COMPUTERNAME");
    return n.isEmpty() ? QStringLiteral("PC") : n;
}

void set_pc_name_override(const QString& name) {
    QMutexLocker lock(&g_pc_mutex);
    g_pc_override = name;
}

}  // namespace orvane
