#pragma once
// Statement files (Excel workbooks, CSV and TXT) read into sheets of cell
// values, and the import engine that makes their rows journal lines, stage
// by stage: the frame of a sheet (header, preamble, footer), each row's
// fields, date and amounts (statement_fields, statement_dates,
// statement_amounts), its lines, and the accounting of every line
// (row_account).
#include "orvane/platform/sheet.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/line_store.h"
#include "orvane/tabrel/row_account.h"
#include "orvane/tabrel/statement_amounts.h"
#include "orvane/tabrel/statement_dates.h"
#include "orvane/tabrel/statement_fields.h"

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
    // The client's fiscal year the run read (none without a client), the
    // lines dated outside it and the earliest such date: the export asks
    // about them; the dialog says so at once.
    QDate period_first, period_last;
    int outside_period = 0;
    QDate first_outside;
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

// A pattern's header row is looked for by the texts it keeps among a sheet's
// first header_rows + kHeaderReach lines; the first line holding them is the
// header, else the header stands where the pattern has it.
constexpr int kHeaderReach = 10;
// A line's texts are the header texts `want` (as header_texts_of gives them).
bool is_header_line(const QStringList& cells, const QStringList& want);
bool is_header_line(const Row& row, const QStringList& want);
// The line (0-based) of `head`, a sheet's first lines, that is the header of a
// pattern with these header rows and texts; -1 when the pattern keeps no texts
// or has no header, or none of the lines looked at holds them.
int found_header_line(const QList<QStringList>& head, int header_rows, const QStringList& header_texts);

// The data-row digests of a statement made as its rows pass: of the cells'
// texts as read (data_rows_sha256), and of what they read as: a date as a
// date, an amount as a number, any other text trimmed. The second is the same
// for a month's statement as CSV and as a workbook. The rows up to the header
// are left out, the header found by its texts as the import finds it.
class DataDigest {
public:
    explicit DataDigest(int header_rows, const QStringList& header_texts = {});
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
    void _header_at(int h);
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// SHA-256 (hex) of the data rows of the sheets, each sheet's rows up to its
// header left out: the cells' texts as read.
QString data_rows_sha256(const std::vector<Sheet>& sheets, int header_rows, const QStringList& header_texts = {});

// The digests of a statement file, read in blocks: of its bytes, of its data
// rows as read and of their values (DataDigest).
struct StatementDigests {
    QString file, data, values;
};
StatementDigests statement_digests(const QString& path, int header_rows, const QStringList& header_texts = {});
// The same, stopped by `stop` (ImportStopped) and followed by `progress`
// (data rows read so far, the data rows expected) after each block.
StatementDigests statement_digests(const QString& path, int header_rows, const std::atomic<bool>* stop,
                                   const std::function<void(qint64, qint64)>& progress,
                                   const QStringList& header_texts = {});
// The sheet names of a statement file without its rows (a CSV or TXT file is
// one sheet named after the file); raises as _load_excel_all_sheets does.
QStringList statement_sheet_names(const QString& path);

// A date from a sheet name as YYYY/MM/DD, or an empty text.
QString _parse_sheet_name_date(const QString& name);

}  // namespace tabrel
