#pragma once
// Statement files (Excel workbooks, CSV and TXT) read into sheets of cell
// values, and the value parsers the import engine uses on them: dates (with
// Japanese era dates), amounts and dates taken from sheet names.
#include "orvane/platform/sheet.h"

#include <QDate>
#include <QString>
#include <optional>
#include <vector>

namespace tabrel {

using Cell = orvane::Cell;
using Row = orvane::Row;
using Sheet = orvane::Sheet;  // name + rows
using Rows = std::vector<Row>;

// The seven text forms parse_date tries, in order: Y is four digits, the other
// fields one or two; the time (seconds optional, date with "/" or "-" before a
// blank) is dropped.
inline constexpr const char* DATE_FORMATS[] = {
    "Y/M/D", "Y-M-D", "Y年M月D日", "M/D/Y", "D/M/Y", "Y/M/D h:m:s", "Y-M-DTh:m:s",
};

class ExcelImporter {
public:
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
};

// A date from a cell value, or nothing.
std::optional<QDate> parse_date(const Cell& value);
std::optional<QDate> parse_date(const QString& text);
// A date written with a Japanese era at the start of the text, or nothing.
std::optional<QDate> _parse_wareki(const QString& text);

// An amount; 0 for anything it cannot read. Never fails.
double parse_amount(const Cell& value);
double parse_amount(const QString& text);
// The amount, or nothing when the cell is not blank and holds no amount that
// parse_amount reads ("△500", "(500)", "500円", "1，234", "-").
std::optional<double> read_amount(const Cell& value);
// True for a cell that holds something parse_amount cannot read as a number.
bool amount_unreadable(const Cell& value);
// The import status note for n rows whose amount could not be read; empty for 0.
QString unread_amount_note(int n);

// A date from a sheet name as YYYY/MM/DD, or an empty text.
QString _parse_sheet_name_date(const QString& name);

}  // namespace tabrel
