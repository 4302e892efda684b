#pragma once
// The accounting of a statement file's lines: each non-empty line booked,
// read as the header, a preamble, a footer or a total, or counted by its
// reason; and the notes the import shows for them.
#include <QList>
#include <QString>
#include <QStringList>

namespace tabrel {

// Rows of a statement left out, or read otherwise, by reason: the import's
// status line names each.
struct LeftOut {
    int unread_amount = 0;   // an amount that could not be read ("△500"): no line
    int carried_date = 0;    // took the previous row's date (a ditto mark, an unreadable date)
    int nonpositive = 0;     // aggregate entries: 0 yen
    int closing = 0;         // a closing or carried-forward row (合計, 小計, 繰越 …) holding an amount
    int undated = 0;         // an amount and no date
    int no_description = 0;  // aggregate entries: an amount and no description
    int empty_compound = 0;  // taken by a compound rule that has no lines
    int unknown_account = 0;  // a file of several accounts: a value that names none of them
    int amount_elsewhere = 0;  // a date, and a number only in columns the pattern does not read
    int no_amount = 0;         // no amount at all (a note, a row of 0 yen)
    int extra_fields = 0;      // more fields than the sheet's other lines: never read shifted
    int stray_total = 0;       // no date and no description, and not the total of the rows above
    int skipped_in_header = 0;  // a date and an amount among the rows taken for the header
    // Where the lines of more fields stand (1-based lines of the sheet, the first few).
    QList<int> extra_field_lines;
    LeftOut& operator+=(const LeftOut& o);
    // The rows counted here, each by its one reason (the carried dates are
    // rows booked).
    int rows() const;
    bool operator==(const LeftOut&) const = default;
};

// The status notes of the counts above that are not 0, in this order.
QStringList left_out_notes(const LeftOut& left);

// Every non-empty line of the sheets read, by what became of it: booked,
// read as the header, a preamble, a footer or a total row, or counted by its
// reason in LeftOut.
struct RowAccount {
    int lines = 0;     // non-empty lines
    int booked = 0;    // gave lines
    int header = 0;    // the header row
    int preamble = 0;  // lines above the header
    int footer = 0;    // the pattern's footer rows
    int total = 0;     // a total: a closing word, or the sum of the rows above
    // The header found by its texts on another line than the pattern's
    // (1-based; 0: where the pattern has it).
    int header_moved_to = 0;
    // Totals of a card file without a word, each equal to the uses above it.
    QList<qint64> bill_totals;
    RowAccount& operator+=(const RowAccount& o);
    bool operator==(const RowAccount&) const = default;
    // True when each line is in one of the counts.
    bool adds_up(const LeftOut& left) const;
};
// The dialog's line of the file's rows, and the note of a header found
// elsewhere and of the totals compared (empty when there is none).
QString row_account_text(const RowAccount& rows, const LeftOut& left);
QStringList row_account_notes(const RowAccount& rows);

// The import status note for n rows whose amount could not be read; empty for 0.
QString unread_amount_note(int n);
// The notes for n closing rows, n rows without a date, n aggregate rows
// without a description and n rows of a compound rule without lines; empty
// for 0.
QString closing_rows_note(int n);
QString undated_rows_note(int n);
QString no_description_note(int n);
QString empty_compound_note(int n);
// The note for n rows of a file of several accounts whose value names none
// of the pattern's; empty for 0.
QString unknown_account_note(int n);
// The reason a card's line paying an earlier bill is left unconverted.
QString bill_payment_reason();
// The note for n lines of more fields than the others, naming where they stand.
QString extra_fields_note(int n, const QList<int>& lines);
// The reason an unconverted line names when the parts of a compound rule
// would leave a line of 0 yen or less.
QString compound_over_reason(const QString& rule_name);
// The status note for n rows that took the previous row's date; empty for 0.
QString carried_date_note(int n);
// The status note for n aggregate rows of 0 yen or below; empty for 0.
QString nonpositive_note(int n);
}  // namespace tabrel
