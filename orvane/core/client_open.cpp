#include "orvane/core/client_open.h"

#include "orvane/core/db.h"
#include "orvane/core/office_access.h"
#include "orvane/platform/background_job.h"
#include "orvane/platform/busy.h"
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

namespace {

// The file's checks read every page: off the window's thread, with 中止 when
// they take long. Nothing when the user stopped them.
std::optional<QString> checked_problem(QWidget* parent, const QString& db_path) {
    QString why;
    if (!run_stoppable(parent, QStringLiteral("顧客ファイルを確かめています…"),
                       [&](TaskControl& c) { why = client_file_problem(db_path, &c); }))
        return std::nullopt;
    return why;
}

}  // namespace

std::optional<OpenedClient> open_client(QWidget* parent, const QString& db_path, bool reopening,
                                        const SchemaSteps& schema) {
    // A file that cannot be a client (empty, damaged, of a newer program…) is
    // refused before its lock is written; stopped, the previous client stays.
    const std::optional<QString> problem = checked_problem(parent, db_path);
    if (!problem) return std::nullopt;
    if (!problem->isEmpty()) throw sql::Error(*problem);
    // Another program's database would silently get every client table added.
    if (is_foreign_database(db_path) &&
        !prompts().question(parent, QStringLiteral("顧客DBを開く"),
                            QStringLiteral("このファイルは顧客データではありません。顧客データとして使いますか？"), false))
        return std::nullopt;
    const std::optional<ClientLockTaken> lock = take_client_lock(parent, db_path);
    if (!lock) return std::nullopt;
    // While the user was asked, the other PC may have gone on writing: the
    // file is checked afresh before the schema steps.
    if (lock->other_holder) {
        const std::optional<QString> again = checked_problem(parent, db_path);
        if (!again || !again->isEmpty()) {
            if (!reopening) release_lock(db_path);
            if (!again) return std::nullopt;
            throw sql::Error(*again);
        }
    }
    OpenedClient out;
    out.other_holder = lock->other_holder;
    try {
        out.con = schema(db_path);
    } catch (...) {
        if (!reopening) release_lock(db_path);
        throw;
    }
    // An export a kill cut short is finished or undone before anyone reads the lines.
    out.running = settle_pending_exports_logged(out.con, out.other_holder);
    return out;
}

void tell_running_exports(QWidget* parent, const QString& db_path, const QList<ExportWriter>& running) {
    QList<ExportWriter> here;
    for (const ExportWriter& w : running) {
        if (only_the_user_can_tell(w)) offer_to_settle(parent, db_path, QString(), w);
        else here << w;
    }
    if (!here.isEmpty()) prompts().information(parent, QString::fromUtf8(REFUSAL_TITLE), running_exports_text(here));
}

}  // namespace orvane
