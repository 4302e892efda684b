#pragma once
// What both windows do when they open a client database: take its lock,
// asking first when someone else holds it, and tell the user about exports of
// the client that were left to a writer still at work.
#include "orvane/core/export_unit.h"

#include <QList>
#include <QString>
#include <optional>

class QWidget;

namespace orvane {

struct ClientLockTaken {
    // Someone else held the lock and the user opened anyway: no pending
    // export of the client may be finished or undone by this opening.
    bool other_holder = false;
};

// Takes the lock of db_path. When another PC or another live copy of the
// program holds it, the question "使用中の顧客" is asked (default No); No gives
// nullopt and nothing is written.
std::optional<ClientLockTaken> take_client_lock(QWidget* parent, const QString& db_path);

// An information box naming the exports left running; nothing when none.
void tell_running_exports(QWidget* parent, const QList<ExportWriter>& running);

}  // namespace orvane
