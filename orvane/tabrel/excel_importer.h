#pragma once
// Statement files (Excel workbooks, CSV and TXT) read into sheets of cell
// values, and the value parsers the import engine uses on them: dates (with
// Japanese era dates), amounts and dates taken from sheet names.
#include "orvane/platform/sheet.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/line_store.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tabrel {

using Cell = orvane::Cell;
using Row = orvane::Row;
using Sheet = orvane::Sheet;  // name + rows
using Rows = std::vector<Row>;

// The text forms parse_date tries, in order: Y is four digits, YY two (20YY),
// the other fields one or two; the time (seconds optional, date with "/" or
// "-" before a blank) is dropped. A statement's column of M/D/Y, D/M/Y and
// YY/M/D texts is read by one of them for the whole file.
inline constexpr const char* DATE_FORMATS[] = {
    "Y/M/D", "Y-M-D", "Y年M月D日", "M/D/Y", "D/M/Y", "Y/M/D h:m:s", "Y-M-DTh:m:s", "YY/M/D",
};

// One generated journal line, as the import store writes it into conv_shiwake.
struct ShiwakeLine {
    QDate shi_date;
    QString kari_kanjo_name;
    QString kari_hojo_name;
    QString kasi_kanjo_name;
    QString kasi_hojo_name;
    QString kari_zei_kubun = QStringLiteral("対象外");
    QString kasi_zei_kubun = QStringLiteral("対象外");
    double kingaku = 0.0;  // whole yen
    QString tekiyo;
    QString tekiyo2;
    QString tekiyo3;
    int raw_row_index = 0;        // source row in its sheet, header rows counted
    qint64 compound_rule_id = 0;  // 0 single; >0 compound rule; <0 aggregate (-(sheet position + 1))
    int compound_line_no = 0;     // aggregate: 0 the credit total, 1.. the debit lines
    QString sha256;               // never filled
    QString status = QStringLiteral("ok");  // "ok" or "unconv"
    qint64 dup_ref_id = 0;                   // never filled
    QString source_sheet;                    // set by the worker
    // Why an unconverted line could not be converted, shown with it (empty
    // for a line that only lacks an account).
    QString unconv_reason;
    // The statement row's own description where a rule gave the line another
    // one in tekiyo; empty otherwise. A download of the same rows is known by
    // it whatever rules were added between the two imports.
    QString row_tekiyo;
    // The balance the statement prints after its row, whole yen, where the
    // pattern reads one: a row downloaded again is known by it even when the
    // bank rewrote its description.
    std::optional<qint64> balance;
    // The description rule that gave the line its accounts (0: none), so that
    // a later change of that rule can reach the lines it made.
    qint64 rule_id = 0;

    bool operator==(const ShiwakeLine&) const = default;
};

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

// One imported statement file with its lines and counts.
struct ImportResult {
    QString filename;
    qint64 filesize = 0;
    QString sha256;
    QString loaded_at;  // YYYY/MM/DD HH:MM:SS, local time
    int total_rows = 0;  // generated lines, not source rows
    int ok_count = 0;
    int dup_count = 0;
    int unconv_count = 0;
    int err_count = 0;
    LineList shiwake_lines;  // sheet by sheet in file order
    QStringList errors;
    // Rows left out or read otherwise, by reason; shown by the import dialog.
    LeftOut left_out;
    // What became of each line of the file.
    RowAccount rows;
    // Digest of every sheet's data rows (after the header rows, as read): a
    // statement downloaded twice differs only in its preamble.
    QString data_sha256;
    // The same of the rows' values (dates, numbers, trimmed texts): the same
    // statement in another file form.
    QString value_sha256;
    // The names of the statement's own account (bank or card) in the pattern:
    // a line's direction is the side that holds it.
    QStringList own_accounts;
    // Places in shiwake_lines of the "dup" lines that were unconverted before
    // the duplicate check; the others were converted.
    QList<qsizetype> dup_unconv;
    // The largest import id the repeat check and the duplicate check saw
    // (-1: not made): the store makes both again, in its own transaction,
    // for the imports stored since.
    qint64 repeat_checked_through = -1;
    qint64 dups_checked_through = -1;
};

// The lines of one compound entry from a matched compound rule. A ratio part
// is whole yen before the remainder is taken, so the parts add up to the
// row's amount exactly: rounded by the client's rounding rule (hasu_type:
// "floor" down, "round" to the nearest with a half to the even neighbour,
// "ceil" up; any other value "floor"), on the row's magnitude, so that a
// reversal books the mirror of its use.
class CompoundExpander {
public:
    explicit CompoundExpander(const QString& hasu_type = QStringLiteral("floor")) : hasu_(hasu_type) {}
    QList<ShiwakeLine> expand(const CompoundRule& rule, const QDate& base_date, double base_amount,
                              const QString& base_tekiyo, int row_idx) const;

private:
    QString hasu_;
};

// (current data row counted from 1, number of data rows), before each data row.
using ProgressFn = std::function<void(int, int)>;

class ExcelImporter {
public:
    // Keeps the map by reference and reads it anew at every call, so keys the
    // worker sets later (tekiyo_rules, sheet_name) take effect. The map must
    // outlive the importer and must not change during a call.
    // `hasu_type` rounds the ratio parts of compound entries (CompoundExpander).
    explicit ExcelImporter(const PatternMap& pattern, const QString& hasu_type = QStringLiteral("floor"));
    ExcelImporter(const ExcelImporter&) = delete;
    ExcelImporter& operator=(const ExcelImporter&) = delete;

    // Lines of one sheet: line-configuration mode when the pattern has line
    // configurations, column-role mode otherwise. (SheetConverter makes the
    // same lines from rows that come in blocks.)
    QList<ShiwakeLine> apply_pattern(const Rows& rows, const ProgressFn& progress = {});
    // The whole sheet as one aggregate entry: credit total line first (when the
    // pattern names a credit account), then one debit line per data row.
    QList<ShiwakeLine> apply_pattern_aggregate(const Rows& rows, const QString& sheet_name = {},
                                               qint64 start_compound_id = -1);
    // Rows of the last sheet converted, left out or read otherwise.
    const LeftOut& left_out() const { return left_out_; }
    const RowAccount& rows() const { return rows_; }
    // Data rows whose amount cell was not blank, could not be read as an
    // amount and which gave no line.
    int unread_amount_rows() const { return left_out_.unread_amount; }
    // Rows that took the carried date although their date cell was not empty
    // (an unreadable date or a ditto mark).
    int carried_date_rows() const { return left_out_.carried_date; }
    // Aggregate rows left out for an amount of 0.
    int nonpositive_rows() const { return left_out_.nonpositive; }

    // Every sheet of a statement file: a .csv or .txt file is one sheet named
    // after the file without its suffix; any other file is a workbook whose
    // worksheets come in workbook order (none → one empty sheet "Sheet1").
    // Failures raise orvane::ReadError with the message to show.
    static std::vector<Sheet> _load_excel_all_sheets(const QString& path);
    // Rows of a CSV or TXT file (encoding and delimiter detected).
    static Rows _load_csv(const QString& path);
    // Rows of the first worksheet.
    static Rows _load_excel(const QString& path);
    // Rows of the first sheet of a workbook or of a CSV/TXT file; any other
    // suffix raises "未対応のファイル形式: {suffix}".
    static Rows load_file(const QString& path);

    // The date column of a pattern that names none: the leftmost of the first
    // 30 columns in which at least 80 % of the non-blank cells of the up to 5
    // rows after the header read as dates; -1 when none.
    static int _auto_detect_date_col(const Rows& rows, int header_n);

private:
    friend class SheetConverter;
    struct _Rules;  // description rules indexed for keyword lookup
    struct _Sheet;  // one sheet's conversion

    // The first enabled compound rule with a keyword in the description;
    // `forms` holds each rule's keywords in match_form, `tekiyo_form` the
    // description's.
    static const CompoundRule* _match_compound(const QString& tekiyo_form, const QList<CompoundRule>& rules,
                                               const std::vector<QStringList>& forms);
    // The matching rule, or an empty rule map: the first rule in rule order
    // whose keyword the description holds (both in match_form) and that names
    // an account on the side the line needs filled (`need_debit`; nothing:
    // the line has both), else the first keyword-less such rule. A rule that
    // names none there is passed over: it cannot book the line.
    // A rule of both directions that books `own` on one direction's side of
    // it describes that direction only.
    static const RuleMap& _match_tekiyo(const QString& tekiyo, const _Rules& rules, bool is_nyukin,
                                        const OwnAccount& own, std::optional<bool> need_debit,
                                        bool ignore_direction = false);
    // The same, looked up afresh.
    static const RuleMap& _find_tekiyo(const QString& tekiyo, const _Rules& rules, bool is_nyukin,
                                       const OwnAccount& own, std::optional<bool> need_debit, bool ignore_direction);

    const PatternMap& pattern_;
    CompoundExpander expander_;
    LeftOut left_out_;
    RowAccount rows_;
};

// The lines of one sheet, made while its rows arrive (in order, in blocks of
// any size): each row is let go once it has given its lines, so that a long
// statement is never held whole. Rows wait only as long as they must: for the
// date-column search (five rows), for the footer (its number of rows), and,
// for a pattern without absolute amounts, for the signs of the whole sheet.
// Lines go to `out`; counts and notes are those of apply_pattern and
// apply_pattern_aggregate, which are made the same way.
class SheetConverter {
public:
    // `aggregate_id`: an aggregate entry with that compound id (the worker's
    // -(sheet position + 1)); none: the pattern's own mode. `sheet_no` tells
    // the sheets of one list apart. `rows_hint`: the sheet's rows as far as
    // known, for the progress.
    SheetConverter(ExcelImporter& importer, LineList& out, const QString& sheet_name,
                   std::optional<qint64> aggregate_id, quint16 sheet_no, const ProgressFn& progress,
                   qint64 rows_hint);
    ~SheetConverter();
    SheetConverter(const SheetConverter&) = delete;
    SheetConverter& operator=(const SheetConverter&) = delete;

    // Called with each line before it is kept.
    void set_before_store(std::function<void(ShiwakeLine&)> fn);
    void add(Row&& row);
    void add(Rows& block);  // the block is emptied
    // Ends the sheet: the rows still waiting are converted (or are its
    // footer) and the importer's counts are set.
    void finish();

    const LeftOut& left_out() const;
    const RowAccount& rows() const;

    // How many lines of `out` no longer change: those of the sheets before
    // and, of this sheet, those before its first line whose sides or amount
    // are known only at the sheet's end (a possible reversal, an aggregate
    // entry); once finished, every line.
    qsizetype final_lines() const;

private:
    std::unique_ptr<ExcelImporter::_Sheet> d_;
};

// The data-row digests of a statement made as its rows pass: of the cells'
// texts as read (data_rows_sha256), and of what they read as: a date as a
// date, an amount as a number, any other text trimmed. The second is the same
// for a month's statement as CSV and as a workbook.
class DataDigest {
public:
    explicit DataDigest(int header_rows);
    ~DataDigest();
    // The file is in code page 932: "\\7,000" is an amount.
    void set_backslash_yen(bool yes);
    DataDigest(const DataDigest&) = delete;
    DataDigest& operator=(const DataDigest&) = delete;
    void begin_sheet();
    void add(const Row& row);  // every row of the sheet in order, its header rows too
    QString hex();             // once each, at the end
    QString value_hex();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// A date from a cell value, or nothing.
std::optional<QDate> parse_date(const Cell& value);
std::optional<QDate> parse_date(const QString& text);
// A date written with a Japanese era at the start of the text, or nothing.
std::optional<QDate> _parse_wareki(const QString& text);

// Where the dates of a statement lie, for the dates it writes without a year.
struct DateContext {
    QDate fiscal_first, fiscal_last;  // the client's fiscal year; null: none known
    QDate near;  // a date of the same statement that has its year; null: none read yet
};
// A date cell of a statement, as every column mode reads it: what parse_date
// reads; a month and day without a year ("4月30日", "4/30") in the year that
// puts it nearest to `near` when the statement's other dates tell, else inside
// the client's fiscal year (else nearest to today); and a number that is a
// plausible Excel day number (1990 to 2099, as a cell without a date format
// or as its digits in a text file) as that day.
std::optional<QDate> read_statement_date(const Cell& value, const DateContext& ctx);
// True for a month and day without a year.
bool is_yearless_date(const QString& text);

// An amount; 0 for anything it cannot read. Never fails. Besides plain
// numbers it reads the forms banks write: ¥, ￥ and 円 around the number,
// full-width digits, commas, minus and brackets, and a negative amount as
// "▲1,000", "△1,000", "(1,000)" or "1,000-". `backslash_yen`: the text comes
// from a file of code page 932, where a backslash before the number is the
// yen sign ("\7,000").
double parse_amount(const Cell& value, bool backslash_yen = false);
double parse_amount(const QString& text, bool backslash_yen = false);
// The amount, or nothing when the cell is not blank and holds no amount that
// parse_amount reads ("abc", "-", "1.2.3").
std::optional<double> read_amount(const Cell& value, bool backslash_yen = false);
// True for a cell that holds something parse_amount cannot read as a number.
bool amount_unreadable(const Cell& value, bool backslash_yen = false);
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
// True for a closing or carry-over row (合計, 小計, 繰越 …): its first
// non-empty cell, or one of its date cells, is such a word.
bool is_total_row(const Row& row, const std::vector<int>& date_cols = {});
// SHA-256 (hex) of the data rows of the sheets, each sheet's first
// header_rows rows left out: the cells' texts as read.
QString data_rows_sha256(const std::vector<Sheet>& sheets, int header_rows);

// The digests of a statement file, read in blocks: of its bytes, of its data
// rows as read and of their values (DataDigest).
struct StatementDigests {
    QString file, data, values;
};
StatementDigests statement_digests(const QString& path, int header_rows);
// The same, stopped by `stop` (ImportStopped) and followed by `progress`
// (data rows read so far, the data rows expected) after each block.
StatementDigests statement_digests(const QString& path, int header_rows, const std::atomic<bool>* stop,
                                   const std::function<void(qint64, qint64)>& progress);
// The sheet names of a statement file without its rows (a CSV or TXT file is
// one sheet named after the file); raises as _load_excel_all_sheets does.
QStringList statement_sheet_names(const QString& path);

// A date from a sheet name as YYYY/MM/DD, or an empty text.
QString _parse_sheet_name_date(const QString& name);

}  // namespace tabrel
