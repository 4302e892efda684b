#include "orvane/core/client_open.h"

#include "orvane/core/client_guard.h"
#include "orvane/core/conflict_copies.h"
#include "orvane/core/db.h"
#include "orvane/core/office_access.h"
#include "orvane/platform/background_job.h"
#include "orvane/platform/busy.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/prompts.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

namespace orvane {

namespace {

// A take waits while another's guard stands beside the lock (another PC
// changing it, or one it left behind, broken after a while): off the
// window's thread, saying so, and stoppable. nullopt when stopped.
std::optional<LockResult> waited_take(QWidget* parent, const QString& db_path,
                                      const std::function<LockResult(const TaskControl*)>& take) {
    LockResult lock;
    if (!run_stoppable(parent, QString::fromUtf8(WAITING_FOR_LOCK_TEXT),
                       [&](TaskControl& c) { lock = take(&c); }) ||
        lock.stopped)
        return std::nullopt;
    return lock;
}

}  // namespace

std::optional<ClientLockTaken> take_client_lock(QWidget* parent, const QString& db_path) {
    std::optional<LockResult> first =
        waited_take(parent, db_path, [&](const TaskControl* c) { return acquire_lock(db_path, false, c); });
    if (!first) return std::nullopt;
    LockResult lock = *first;
    if (lock.taken) return ClientLockTaken{false, lock.written};
    // Asked about the holder it found; one that took the client while the
    // user was asked is asked about in turn.
    while (lock.previous) {
        const LockHolder shown = *lock.previous;
        QString pc = holder_pc_label(shown.pc, shown.id);
        // A second copy on this PC (or another user of a terminal server) is told apart by its user.
        if (is_this_pc(shown.pc, shown.id) && !shown.user.isEmpty()) pc += QStringLiteral(" の ") + shown.user;
        const QString text = QStringLiteral("この顧客は %1 が使用中です（%2）。\n同時に編集するとデータが壊れる恐れがあります。\n\n"
                                            "それでも開きますか？（相手が閉じ忘れただけなら開いてOK）")
                                 .arg(pc, shown.at);
        if (!prompts().question(parent, QStringLiteral("使用中の顧客"), text, false)) return std::nullopt;
        std::optional<LockResult> again =
            waited_take(parent, db_path, [&](const TaskControl* c) { return take_over_lock(db_path, shown, c); });
        if (!again) return std::nullopt;
        lock = *again;
        if (lock.taken) return ClientLockTaken{true, lock.written};
    }
    return std::nullopt;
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
    // Only a new client is made (新規顧客, the wizard): an opening takes a file that stands.
    if (!QFileInfo(db_path).exists())
        throw sql::Error(QStringLiteral("顧客ファイル「%1」が見つかりません（移動、名前の変更または削除）。\n%2")
                             .arg(QFileInfo(db_path).fileName(), db_path));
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
    // Watched from here: the schema steps write the file as it stands now.
    client_guard::Opening guarded(db_path, lock->written, reopening);
    try {
        out.con = schema(db_path);
    } catch (...) {
        if (!reopening) release_lock(db_path);
        throw;
    }
    guarded.done();
    // An export a kill cut short is finished or undone before anyone reads the lines.
    out.running = settle_pending_exports_logged(out.con, out.other_holder);
    // A sync client's conflict copies beside it may hold another PC's work: told, never merged.
    tell_conflict_copies(parent, db_path);
    return out;
}

void let_go_client(const QString& db_path) {
    client_guard::forget(db_path);
    release_lock(db_path);
}

namespace {

// The opening again replaces the window's pages and views, which no handler
// still running (a dialog's, a wait's) may hold; dropped when the window let
// the client go meanwhile.
void reopen_when_free(QWidget* parent, const QString& db_path, const std::function<void()>& reopen) {
    when_no_dialog_is_open(parent, [db_path, reopen] {
        if (client_guard::loss(db_path)) reopen();
    });
}

}  // namespace

void tell_lost_client(QWidget* parent, const QString& db_path, const std::function<void()>& open_again) {
    const std::optional<ClientLost> lost = client_guard::loss(db_path);
    if (!lost) return;
    // One tell at a time: a write refused while it is shown is told by it.
    static QSet<QString> telling;
    const QString key = QFileInfo(db_path).absoluteFilePath();
    if (telling.contains(key)) return;
    telling.insert(key);
    const auto done = qScopeGuard([key] { telling.remove(key); });
    const auto reopen = [&] { reopen_when_free(parent, db_path, open_again); };
    switch (lost->why) {
    case ClientLost::Why::TakenOver:
        if (prompts().question(parent, QStringLiteral("引き継がれた顧客"),
                               lost->message() + QStringLiteral("\n\nこの顧客をもう一度開きますか？"), false))
            reopen();
        return;
    case ClientLost::Why::Replaced: {
        QString held;
        try {
            run_while_busy(parent, QStringLiteral("顧客ファイルを比べています…"),
                           [&] { held = client_guard::held_not_in_file(db_path); });
        } catch (const std::exception& e) {
            held = QStringLiteral("この画面の内容と新しいファイルを比べられませんでした（%1）。").arg(QString::fromUtf8(e.what()));
        }
        if (held.isEmpty()) held = QStringLiteral("この画面の内容は、すべて新しいファイルにもあります。");
        prompts().warning(parent, QStringLiteral("置き換えられた顧客ファイル"),
                          lost->message() + QStringLiteral("\n新しいファイルを開き直します。\n\n") + held);
        reopen();
        return;
    }
    case ClientLost::Why::Missing:
        prompts().warning(parent, QStringLiteral("顧客ファイルが見つかりません"), lost->message());
        return;
    }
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
