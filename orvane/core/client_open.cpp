#include "orvane/core/client_open.h"

#include "orvane/core/office_access.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/prompts.h"

namespace orvane {

std::optional<ClientLockTaken> take_client_lock(QWidget* parent, const QString& db_path) {
    const LockResult lock = acquire_lock(db_path);
    if (lock.taken) return ClientLockTaken{};
    QString pc = lock.previous && !lock.previous->pc.isEmpty() ? lock.previous->pc : QStringLiteral("別のPC");
    // A second copy on this PC (or another user of a terminal server) is told apart by its user.
    if (lock.previous && lock.previous->pc == pc_name() && !lock.previous->user.isEmpty())
        pc += QStringLiteral(" の ") + lock.previous->user;
    const QString at = lock.previous ? lock.previous->at : QString();
    const QString text = QStringLiteral("この顧客は %1 が使用中です（%2）。\n同時に編集するとデータが壊れる恐れがあります。\n\n"
                                        "それでも開きますか？（相手が閉じ忘れただけなら開いてOK）")
                             .arg(pc, at);
    if (!prompts().question(parent, QStringLiteral("使用中の顧客"), text, false)) return std::nullopt;
    acquire_lock(db_path, true);
    return ClientLockTaken{true};
}

void tell_running_exports(QWidget* parent, const QList<ExportWriter>& running) {
    if (running.isEmpty()) return;
    prompts().information(parent, QStringLiteral("弥生CSV出力中"), running_exports_text(running));
}

}  // namespace orvane
