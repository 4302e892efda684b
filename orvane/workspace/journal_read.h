#pragma once
// The client's package journal as the workspace views show it, taken in one
// pass over its lines. Opening a client, and a refresh of every view at once,
// read the lines once and each view fills itself from that read; a view
// refreshing alone asks for its own part only.
#include "orvane/workspace/editor_line.h"
#include "orvane/workspace/unconv_record.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

namespace orvane {
class TaskControl;
}

namespace tabrel {

// What the converted view lists: `written` as its 書出し choice (0 lines not
// written out, 1 all, 2 written out only) and lines holding `account` on
// either side (as LIKE does: ASCII letters in any case), every line when empty.
struct ConvertedFilter {
    int written = 0;
    QString account;
    bool operator==(const ConvertedFilter&) const = default;
};

// A line of an aggregate entry, as the compound list groups them.
struct EntryLine {
    UnconvRecord line;  // rawdata_hist_id and compound_rule_id set
    qint64 line_no = 0;  // NULL reads 0, as the list takes it
    bool unnumbered = false;  // a NULL line number: first in its entry, as SQL orders NULL
};

}  // namespace tabrel

Q_DECLARE_TYPEINFO(tabrel::EntryLine, Q_RELOCATABLE_TYPE);

namespace tabrel {

struct JournalRead {
    enum Part : unsigned {
        Anchor = 1,         // the newest open line's day (newest_open)
        Converted = 2,      // the converted lines of `filter`
        Single = 4,         // unconverted single lines
        Entries = 8,        // aggregate entries holding an unconverted debit line
        OpenByImport = 16,  // unconverted lines per import
        Counts = 32,        // converted and unconverted lines in all
        Trash = 64,         // every line in the trash, grouped or not
    };
    unsigned parts = 0;
    unsigned failed = 0;  // parts that could not be read: their lists stay empty
    ConvertedFilter filter;

    // The newest day among converted lines not written out, else among
    // unconverted ones (dates of the shape yyyy/mm/dd or yyyy-mm-dd only);
    // invalid when none.
    QDate newest_open;
    // Converted lines of the filter with a date, by id; their dates are not
    // yet held against any period.
    QList<EditorLine> converted;
    // Dates of the lines of the filter's 書出し choice that lack its account:
    // the view counts those outside its period too.
    QList<QString> other_dates;
    // By date, then id.
    QList<UnconvRecord> single;
    QList<UnconvRecord> trash;
    // Every line of each listed entry but its trashed or converted debit
    // lines; by import, entry, line number and id.
    QList<EntryLine> entries;
    QHash<qint64, qint64> open_by_import;
    qint64 n_converted = 0;
    qint64 n_unconverted = 0;

    bool has(unsigned p) const { return (parts & p) == p; }
    bool ok(unsigned p) const { return has(p) && !(failed & p); }
};

// One pass over conv_shiwake for `parts`. Never throws: what fails is marked
// in `failed`; with a control, it follows the lines read (of the largest id)
// and a cancel ends the pass with orvane::TaskCancelled.
JournalRead read_journal(const QString& db_path, unsigned parts, const ConvertedFilter& filter = {},
                         orvane::TaskControl* control = nullptr);

// The largest line id the journal ever gave: no more lines than that are
// stored. 0 when there are none or the journal cannot be read.
qint64 journal_extent(const QString& db_path);

// The day whose fiscal period the converted view opens on: that of the newest
// converted line not yet written out, else of the newest unconverted line,
// else today. An office closing last year's books sees them at once.
QDate period_anchor(const JournalRead& read, const QDate& today);
QDate period_anchor(const QString& db_path, const QDate& today);

}  // namespace tabrel
