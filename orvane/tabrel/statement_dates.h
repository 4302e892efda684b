#pragma once
// The dates of a statement's cells: the text forms banks write (西暦, 和暦,
// two-digit years, a month and day without a year, Excel's day numbers),
// the one form of a column's n/n/n dates, and the years of year-less dates
// that follow the file's order.
#include "orvane/platform/sheet.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace tabrel {

using Cell = orvane::Cell;
using Row = orvane::Row;

// The text forms parse_date tries, in order: Y is four digits, YY two (20YY),
// the other fields one or two; the time (seconds optional, date with "/" or
// "-" before a blank) is dropped. A statement's column of M/D/Y, D/M/Y and
// YY/M/D texts is read by one of them for the whole file.
inline constexpr const char* DATE_FORMATS[] = {
    "Y/M/D", "Y-M-D", "Y年M月D日", "M/D/Y", "D/M/Y", "Y/M/D h:m:s", "Y-M-DTh:m:s", "YY/M/D",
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

namespace dates {

// Reads min..max ASCII digits at pos.
bool _num(QStringView s, qsizetype& pos, int min_len, int max_len, int& out);
// The day, when it exists.
std::optional<QDate> _ymd(int y, int m, int d);
// Full-width digits, slash and full stop as ASCII.
QString _fold_date_text(const QString& s);
// A month and a day without a year ("4月30日", "4/30"), folded first.
std::optional<std::pair<int, int>> _month_day(QStringView s);
// The year of a month and day: nearest to a date of the statement that has
// its year, else inside the client's fiscal year, else nearest to today.
std::optional<QDate> _with_year(int m, int d, const DateContext& ctx);
// Excel's day number of a plausible statement day (1990 to 2099).
std::optional<QDate> _excel_serial(double v);
// Digits only, with an optional fraction: a day number written as text.
std::optional<double> _serial_text(QStringView s);

// The forms that read the same text as different days, decided once for a
// column: M/D/Y, D/M/Y and YY/M/D.
enum class _SlashForm : quint8 { Free, MDY, DMY, YMD2 };
struct _Triple {
    int a = 0, b = 0, c = 0;
    int la = 0, lb = 0, lc = 0;
};
// n/n/n texts that more than one of those forms may read.
std::optional<_Triple> _triple(QStringView s);
std::optional<QDate> _by_form(const _Triple& t, _SlashForm f);
// The form a pattern chose (date_format; Free: decided by the file).
_SlashForm _chosen_form(const QString& date_format);
// The first form that reads every one of a column's n/n/n dates, else the
// one that reads most.
_SlashForm form_of_column(const std::vector<_Triple>& dates);

// The years of a file's dates without one, in file order: where the months
// wrap in the file's order (12 → 1 oldest first, 1 → 12 newest first) the
// year steps; of the years that keep that order and put no date after
// `today`, the one putting most dates inside [first, last] (the latest on a
// tie). A file of a few rows that reads in either order takes the order
// that puts more of them inside. Nothing when no year does.
std::optional<std::vector<QDate>> years_in_order(const std::vector<std::pair<int, int>>& month_days, const QDate& today,
                                                 const QDate& first, const QDate& last);

}  // namespace dates
}  // namespace tabrel
