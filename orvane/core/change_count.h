#pragma once
// Saves from a screen that is out of date. Several PCs share one data
// folder and the lock file only warns, so a screen may still show rows that
// another screen (or PC) changed, wrote out or removed since it loaded them.
//
// Every row a screen edits (receipt, statement with its lines, invoice,
// package journal line) carries a change count: every write of the row adds
// one (BUMP in its SET clause). A save from a screen passes the counts it
// loaded to expect() inside its BEGIN IMMEDIATE transaction, before it
// writes: a row whose count moved on, or that is gone, makes the whole save
// throw StaleEdit, so nothing of it is stored. The screen then shows the
// text and reloads.
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QString>
#include <functional>
#include <stdexcept>

namespace orvane {

// A save refused because rows it would write changed or vanished since the
// screen loaded them; nothing of it was stored. text is the Japanese message.
class StaleEdit : public std::runtime_error {
public:
    StaleEdit(const QString& text, int changed, int gone);
    QString text;
    int changed = 0;  // rows another screen changed or wrote
    int gone = 0;     // rows no longer there
};

namespace change_count {

// In the SET clause of every write of a counted row.
inline constexpr const char* BUMP = "change_count = COALESCE(change_count, 0) + 1";

// The title the screens show StaleEdit's text under.
inline constexpr const char* STALE_TITLE = "別の画面で変更されています";

// A row as a screen loaded it.
struct Loaded {
    qint64 id = 0;
    qint64 count = 0;
};

// The one way a screen stores rows of a counted table: in one write
// transaction on `con`, refused while a live export of `export_kind`
// (export_unit.h) claims the client (EditRefused), and only while every row
// of `loaded` still carries the count it was loaded with (StaleEdit, below);
// then `write`, and the commit. Whatever throws, nothing of it is stored.
void screen_write(sql::Database& con, const char* table, const char* export_kind, const QList<Loaded>& loaded,
                  const std::function<void(sql::Database&)>& write);

// Throws StaleEdit unless every row still exists in `table` (a counted table:
// receipt, bank_statement, cc_statement, salary_statement, invoice,
// conv_shiwake) with the count it was loaded with. Call it inside the
// writing transaction, before the writes; it writes nothing itself. The
// text speaks of one row when `rows` holds one, else of the rows selected.
void expect(sql::Database& con, const char* table, const QList<Loaded>& rows);
void expect(sql::Database& con, const char* table, qint64 id, qint64 loaded);

// The stored count of a row (0 for none), e.g. to read back after a save.
qint64 current(sql::Database& con, const char* table, qint64 id);

// The question asked before rows already written to a Yayoi file (receipts,
// invoices) are changed: the file and the e-bookkeeping record keep what
// was written, and the rows stay written. `n` of the rows changed are such.
inline constexpr const char* WRITTEN_EDIT_TITLE = "書き出し済みの変更";
QString written_edit_question(const char* table, int n);

// The message of a refused save of `of` rows, `changed` of them changed or
// written elsewhere and `gone` removed.
QString stale_text(const char* table, int of, int changed, int gone);

}  // namespace change_count

}  // namespace orvane
