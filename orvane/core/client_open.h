#pragma once
// What both windows do when they open a client database, in one sequence:
// the file is checked (a regular file, not empty, not read-only, an SQLite
// file whose every page reads, of a layout this program knows), another
// program's database is used only when the user says so, the lock is taken
// (asking first when someone else holds it), the schema steps run, and the
// exports a kill left are settled; exports left to a writer that may still
// run are told to the user. A refusal leaves the client open before as it
// was, and no lock of this program beside the refused file.
#include "orvane/core/export_unit.h"
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace orvane {

// The heading under which both windows show a refused file (the sql::Error
// of open_client, its Japanese reason first).
inline constexpr const char* OPEN_REFUSED_TITLE = "顧客DBを開けません";

// Shown while the lock waits for another PC that is changing it (or left
// its guard behind), with 中止.
inline constexpr const char* WAITING_FOR_LOCK_TEXT = "他のPCがこの顧客の使用状況を書き換え中です… 待っています";

struct ClientLockTaken {
    // Someone else held the lock and the user opened anyway: no pending
    // export of the client may be finished or undone by this opening.
    bool other_holder = false;
    // The lock file names this program (it could be written).
    bool written = false;
};

// Takes the lock of db_path. When another PC or another live copy of the
// program holds it, the question "使用中の顧客" is asked (default No); No gives
// nullopt and nothing is written. Yes takes over the lock that was shown;
// when someone else took the client meanwhile, the question is asked again
// about that one. A wait for another PC's guard is shown with 中止; stopped,
// nullopt and nothing written.
std::optional<ClientLockTaken> take_client_lock(QWidget* parent, const QString& db_path);

struct OpenedClient {
    sql::Database con;
    bool other_holder = false;
    QList<ExportWriter> running;  // exports left to writers that may still run
};

// A window's schema steps on the checked and locked file (checked again
// after the user was asked about another holder): the connection to keep (or
// to close). Throws to refuse the file.
using SchemaSteps = std::function<sql::Database(const QString& db_path)>;

// Opens db_path as both windows do (the sequence above). Throws sql::Error
// with the Japanese reason for a file that is refused, and whatever the
// schema steps throw; nullopt when the user declined (another program's
// database, or a client someone else holds). reopening: db_path is the
// client open already, whose lock stays when the opening fails.
std::optional<OpenedClient> open_client(QWidget* parent, const QString& db_path, bool reopening,
                                        const SchemaSteps& schema);

// A window lets its client go (another client opened, the window closed):
// the guard no longer watches it for this window, and its lock goes when it
// is still this program's.
void let_go_client(const QString& db_path);

// What a window does when the guard found its client lost
// (client_guard::notifier): a takeover is told and the user asked whether to
// open the client again (asked then as any opener); a replaced file is told
// with what the screen held that the new file lacks, and opened again; a file
// gone away is told. It is told at once, also over a dialog still open;
// open_again (which opens db_path again) runs once no dialog or wait of the
// window is open any more, and not when the window let the client go.
void tell_lost_client(QWidget* parent, const QString& db_path, const std::function<void()>& open_again);

// Tells the user of the exports an opening left running (on this PC, by a
// copy that still runs, an information box). For each of another PC, whether
// it still exports cannot be asked: the user is told which PC and since
// when, and offered to settle it now once sure that PC no longer exports.
void tell_running_exports(QWidget* parent, const QString& db_path, const QList<ExportWriter>& running);

}  // namespace orvane
