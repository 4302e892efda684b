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

// The worksheet the workbook opens on (its active tab; the first worksheet
// when that is not a worksheet); an empty sheet when there is none.
Sheet read_active_sheet(const QString& path, const Limits& limits = {});

// One worksheet by name (exact match); a missing name raises ReadError.
Sheet read_sheet(const QString& path, const QString& name, const Limits& limits = {});

// True when the bytes start like a zip archive.
bool looks_like_zip(const QByteArray& head);

enum class NumberFormatKind { Number, Date, DateTime, Time };
// Classifies a built-in format id (with `code` empty) or a format code.
NumberFormatKind classify_number_format(int id, const QString& code);

}  // namespace orvane::xlsx
