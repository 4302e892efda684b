#pragma once
// Read-only reader of Office Open XML workbooks (.xlsx, .xlsm): stored cell
// values (a formula gives the result last saved), worksheets in workbook order
// (chart and macro sheets are not worksheets). Shared and inline strings become
// texts (phonetic runs left out), numbers whole or real as stored, booleans,
// error values as their text, and numbers whose format is a date, date-time or
// time format become such values. Merged ranges keep their value in the
// top-left cell only. Trailing empty cells of a row and trailing empty rows of a
// sheet are not kept.
//
// Hostile files are refused with a Japanese message (ReadError): a file that is
// not a zip or is cut short, a part that inflates beyond its limit (checked
// while inflating, not only by the stored size), more cells than the limit.
#include "orvane/platform/sheet.h"

#include <QIODevice>
#include <QStringList>

#include <functional>
#include <memory>

namespace orvane::xlsx {

struct Limits {
    qint64 max_sheet_part_bytes = 512ll << 20;   // one worksheet's XML, inflated
    qint64 max_shared_strings_bytes = 64ll << 20;
    qint64 max_small_part_bytes = 16ll << 20;    // workbook, relationships, styles
    qint64 max_cells = 16'000'000;               // over the workbook, gaps inside rows included
    int max_sheets = 1000;
};

// Every worksheet. `display_name` names the file in messages.
std::vector<Sheet> read_all(const QString& path, const Limits& limits = {});
std::vector<Sheet> read_all(QIODevice* device, const QString& display_name,
                            const Limits& limits = {});

// Worksheet names in workbook order, without reading any sheet.
QStringList sheet_names(const QString& path, const Limits& limits = {});

// The same with whether each is hidden (state "hidden" or "veryHidden").
std::vector<SheetInfo> sheet_infos(const QString& path, const Limits& limits = {});

// The worksheet the workbook opens on (its active tab; the first worksheet
// when that is not a worksheet); an empty sheet when there is none.
Sheet read_active_sheet(const QString& path, const Limits& limits = {});

// One worksheet by name (exact match); a missing name raises ReadError.
Sheet read_sheet(const QString& path, const QString& name, const Limits& limits = {});

// A workbook read sheet by sheet and row by row, so that a large sheet is
// never held whole: the same values and limits as read_all.
class RowReader {
public:
    explicit RowReader(const QString& path, const Limits& limits = {});
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    QStringList sheet_names() const;
    // The last row the sheet's stored dimension names (a hint of its length,
    // blank rows at the end included); 0 when it names none.
    int dimension_rows(int sheet);
    // Every row of the sheet in order, row 0 first, the empty rows between
    // rows included; nothing after the last row that holds a value. A file
    // whose rows are not in ascending order raises OutOfOrderRows once it
    // meets one (such a file can still be read whole).
    void read(int sheet, const std::function<void(Row&&)>& fn);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

class OutOfOrderRows : public ReadError {
public:
    explicit OutOfOrderRows(const QString& name);
};

// True when the bytes start like a zip archive.
bool looks_like_zip(const QByteArray& head);

enum class NumberFormatKind { Number, Date, DateTime, Time };
// Classifies a built-in format id (with `code` empty) or a format code.
NumberFormatKind classify_number_format(int id, const QString& code);

}  // namespace orvane::xlsx
