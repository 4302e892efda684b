#pragma once
// A write over many of a client's lines (a selection's status, the deletion
// of thousands of lines or of imports) runs on a thread of its own while the
// window goes on answering; after a moment a box shows its progress and
// 中止. The write is one transaction: 中止 or a failure leaves every line as
// it was. A write of a few lines runs at once on the window's thread.
#include "orvane/platform/background_job.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <functional>

class QWidget;

namespace tabrel {

// Runs `body` (which opens its own connection) beside the window when it
// touches more than inline_write_lines() lines, else at once. False when the
// user stopped it; a failure of `body` is thrown again here.
bool write_lines(QWidget* parent, qint64 lines, const QString& text,
                 const std::function<void(orvane::TaskControl&)>& body);

// Writes over this many lines or fewer run at once.
qint64 inline_write_lines();
// For tests: 0 sends every write beside the window.
void set_inline_write_lines(qint64 lines);

// Between the steps of such a write: stops it at 中止 (TaskCancelled), and
// tells how far it is.
void write_step(orvane::TaskControl& c, qint64 done, qint64 total);
// Last before its commit: from here the write is stored whole; 中止 before
// it stores nothing.
void before_commit(orvane::TaskControl& c);

// for_id_chunks with a step between the chunks.
void for_id_chunks(const QList<qint64>& ids, orvane::TaskControl& c,
                   const std::function<void(const QString&, const QVariantList&)>& f);

}  // namespace tabrel
