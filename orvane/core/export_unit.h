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
#include "orvane/platform/sqlite_db.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace orvane {

// Writes bytes to path and runs mark on con (inside one BEGIN IMMEDIATE
// transaction) as one unit. A mark that throws leaves the lines as they were
// and no file under path. Throws YayoiWriteError when the file cannot be
// written, sql::Error for database failures.
void commit_export(sql::Database& con, const QString& path, const QByteArray& bytes,
                   const std::function<void(sql::Database&)>& mark);

// Completes or undoes the exports a kill left unfinished in this client
// database. Never throws; returns one Japanese note per export it touched.
QStringList finish_pending_exports(sql::Database& con);

// Tests only: called with "written" (part file complete, nothing marked) and
// "marked" (marks committed, not yet renamed). A test's child process ends
// itself there to play a kill.
using ExportStopHook = void (*)(const char* stage);
void set_export_stop_hook(ExportStopHook hook);

}  // namespace orvane
