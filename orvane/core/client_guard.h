#pragma once
// The one check that every write and every export of an open client passes,
// on every connection of every thread (the windows', the pages', the workers'
// and the import's store): installed as the connections' file guard, it
// refuses the write, and nothing is written, when
// - the file at the client's path is no longer the one the program opened (a
//   sync client resolving a conflict, a restore from a backup put another
//   file there), or the connection holds another file than that one;
// - there is no file at the path any more (moved or renamed away): it is
//   never made anew there either, a connection to it only opens the file
//   that stands;
// - the client's lock no longer names this program: another PC took the
//   client over.
// A loss of the first or the last kind stands until the client is opened
// again: nothing more is written. Each loss is told once through notifier()
// (queued, never from inside the write); the open clients are also looked at
// every 20 s, so a takeover is learnt within a minute without any write.
#include "orvane/platform/atomic_file.h"
#include "orvane/platform/sqlite_db.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace orvane {

class ClientLost : public sql::Error {
public:
    enum class Why { TakenOver, Replaced, Missing };
    ClientLost(const QString& db_path, Why why, const QString& text);
    QString db_path;
    Why why;
    bool told = false;  // the window is told of this refusal already
};

namespace client_guard {

// Registers the client a window opens (the file now at db_path, and whether
// the lock file names this program) for as long as the opening is not undone.
// reopening: the window holds this client already (it is opened again).
class Opening {
public:
    Opening(const QString& db_path, bool lock_written, bool reopening);
    ~Opening();  // undone: the client as registered before
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;
    void done();

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// The window lets the client go (another client opened, the window closed).
void forget(const QString& db_path);

// Throws ClientLost when a write to db_path must not happen (see above);
// opened: the file the writing connection holds. Nothing for a path no window
// holds.
void check(const QString& db_path, const FileId& opened = {});

// While one stands on a thread, a program whose client was taken over may
// still remove what it alone wrote and that would stand in the new holder's
// way (its export's claim): nothing else.
class OwnCleanup {
public:
    OwnCleanup();
    ~OwnCleanup();
    OwnCleanup(const OwnCleanup&) = delete;
    OwnCleanup& operator=(const OwnCleanup&) = delete;
};

// An action of the user was refused by `lost` without the window being told
// (a connection that could not open a file gone away): it is told now.
void tell_refused(const ClientLost& lost);

// The loss found for db_path, when there is one.
std::optional<ClientLost> loss(const QString& db_path);

// Emits lost(db_path), queued, once for each loss found.
class Notifier : public QObject {
    Q_OBJECT
signals:
    void lost(const QString& db_path);
};
Notifier* notifier();

// Looks at every open client now (what the timer does).
void check_all();
// Tests only: the timer's interval (20 s).
void set_check_interval(int ms);

// For a client file replaced under the program: what the file it opened holds
// that the file now at the path does not (rows missing or different), named
// by kind with a few examples; empty when the new file holds all of it.
QString held_not_in_file(const QString& db_path);

// The Japanese texts of the losses; `tried`: told to an operation it refused
// (which says it wrote nothing), else as found with no operation tried.
QString taken_over_text(const QString& pc, const QString& at);
QString replaced_text(const QString& db_path, bool tried = true);
QString missing_text(const QString& db_path, bool tried = true);

}  // namespace client_guard
}  // namespace orvane
