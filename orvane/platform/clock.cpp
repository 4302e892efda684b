/*
 * Supplies the current clock and the name and id by which this PC marks its records. The clock is
 * an atomic pointer, while the overrides and the ids already read are guarded by one mutex. An id
 * joins a digest of the machine's id to a random part kept in the settings folder, so both a
 * copied folder on another machine and a second folder on the same machine give a different id.
 */
#include "orvane/platform/clock.h"

#include "orvane/platform/atomic_file.h"
#include "orvane/platform/error_log.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostInfo>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QRandomGenerator>
#include <QSysInfo>
#include <atomic>

namespace orvane {
namespace {
const Clock kSystemClock;
std::atomic<const Clock*> g_clock{&kSystemClock};
QMutex g_pc_mutex;
QString g_pc_override;
QString g_id_override;
QHash<QString, QString> g_folder_ids;  // settings folder → its id

// The count must be a multiple of 4, as whole 32-bit words are filled; 16 bytes give the 32 digits
// is_id asks for.
QString random_hex(int bytes) {
    QByteArray b(bytes, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(b.data()), bytes / 4);
    return QString::fromLatin1(b.toHex());
}

bool is_id(const QByteArray& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The id of the settings folder, made by the first program that needs it
// (two copies starting at once agree on one). A folder that cannot be written
// gives an id of this run only.
QString folder_id(const QString& dir) {
    const QString path = dir + QStringLiteral("/pc_id");
    // One pass may find a damaged file and the next may lose the race to create it, hence several
    // attempts.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray text = f.read(64).trimmed();
            if (is_id(text)) return QString::fromLatin1(text);
            // Damaged: made anew.
            f.close();
            QFile::remove(path);
        }
        QDir().mkpath(dir);
        const QString made = random_hex(16);
        if (write_new_file(path, made.toLatin1()) == NewFile::Made) return made;
        // The file exists although it was not made here: another program came first, and the next
        // pass reads its id. With no file there, trying again would not help.
        if (!QFile::exists(path)) break;
    }
    // pc_id keeps this value in g_folder_ids, so it stays the same for the rest of the run.
    return random_hex(16);
}

// A digest keyed by the machine id: the id itself is the system's secret.
QString machine_part() {
    static const QString part = [] {
        const QByteArray id = QSysInfo::machineUniqueId();
        // Without a machine id this part is empty and the whole id starts with the hyphen.
        if (id.isEmpty()) return QString();
        return QString::fromLatin1(
            QMessageAuthenticationCode::hash("orvane pc id", id, QCryptographicHash::Sha256).toHex().left(16));
    }();
    return part;
}
}  // namespace

const Clock& clock() { return *g_clock.load(); }
// The reference clock() returns points at this object, so it must outlive its use.
void set_clock(const Clock* c) { g_clock.store(c ? c : &kSystemClock); }

QString pc_name() {
    {
        // The lock ends with this block, so the host name lookups below do not hold up other
        // threads.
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

QString pc_id() {
    const QString dir = user_config_dir();
    QMutexLocker lock(&g_pc_mutex);
    if (!g_id_override.isEmpty()) return g_id_override;
    auto it = g_folder_ids.find(dir);
    // The lock is held while the file is read or made, so two threads cannot each make an id for
    // one folder.
    if (it == g_folder_ids.end()) it = g_folder_ids.insert(dir, folder_id(dir));
    return machine_part() + QLatin1Char('-') + *it;
}

void set_pc_id_override(const QString& id) {
    QMutexLocker lock(&g_pc_mutex);
    g_id_override = id;
}

bool is_this_pc(const QString& name, const QString& id) {
    // The name must match even when the id does: after a renaming, older records no longer count
    // as this PC's.
    if (name != pc_name()) return false;
    return id.isEmpty() || id == pc_id();
}

}  // namespace orvane
