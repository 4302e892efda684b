#pragma once
// An export as one unit: the Yayoi file under its final name and the marks
// (or deletions) of the lines it holds either both happen or neither does,
// whatever point a kill or power cut strikes at.
//
// The bytes go to a part file beside the target first. The marks are then
// committed together with a pending-export row naming the part file; only
// after that is the part file renamed over the target, and the row removed.
// A row left behind by a kill is finished or undone at the next open
// (finish_pending_exports): before the marks, the part file is removed; after
// them, the rename is completed.
//
// The row names its writer (PC, user, process, start), so that an opener
// touches only a row whose writer is gone: a second copy of the program or
// another PC opening the client while an export runs leaves that export to
// its writer. The writer in turn never marks once its part file has gone.
#include "orvane/platform/sqlite_db.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace orvane {

// Who runs (or ran) a pending export. Rows of older versions name nobody.
struct ExportWriter {
    QString pc;
    QString user;
    qint64 pid = 0;
    QString started_at;  // local time, "YYYY-MM-DD HH:MM:SS"
    bool operator==(const ExportWriter&) const = default;
};

// Writes bytes to path and runs mark on con (inside one BEGIN IMMEDIATE
// transaction) as one unit. A mark that throws leaves the lines as they were
// and no file under path. Throws YayoiWriteError when the file cannot be
// written, when another writer's export of this client may still run, or
// when the part file vanished before the marks (the lines then stay as they
// were); sql::Error for database failures.
void commit_export(sql::Database& con, const QString& path, const QByteArray& bytes,
                   const std::function<void(sql::Database&)>& mark);

struct PendingExports {
    QStringList notes;            // one Japanese note per export finished or undone
    QList<ExportWriter> running;  // left alone: their writers may still be at work
};

// Completes or undoes the exports of this client database whose writers are
// gone: a process of this PC that has ended (or this process), a row older
// than a day, or a row that names no writer. With other_holder (the opener
// found someone else holding the client's lock) nothing is touched. Never
// throws.
PendingExports settle_pending_exports(sql::Database& con, bool other_holder);

// settle_pending_exports with its notes appended to the error log, as an
// opening does; returns the exports left running.
QList<ExportWriter> settle_pending_exports_logged(sql::Database& con, bool other_holder);

// settle_pending_exports without another holder; the notes only.
QStringList finish_pending_exports(sql::Database& con);

// The message an opener shows for exports left running; empty when none.
QString running_exports_text(const QList<ExportWriter>& running);

// Tests only: called with "written" (part file complete, nothing marked) and
// "marked" (marks committed, not yet renamed). A test's child process ends
// itself there to play a kill; a test may also open the client from another
// process there, as a second copy of the program would.
using ExportStopHook = void (*)(const char* stage);
void set_export_stop_hook(ExportStopHook hook);

}  // namespace orvane
