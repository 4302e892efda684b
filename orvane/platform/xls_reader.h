#pragma once
// Read-only reader of Excel 97-2003 workbooks (BIFF, .xls) over libfreexl:
// every worksheet in workbook order with stored values (texts, whole and real
// numbers, dates, date-times and times as the file formats them). Trailing
// empty cells and rows are not kept. Failures raise ReadError in Japanese.
#include "orvane/platform/sheet.h"

namespace orvane::xls {

std::vector<Sheet> read_all(const QString& path, qint64 max_cells = 16'000'000);

// True when the bytes start like an OLE compound file (the .xls container).
bool looks_like_compound_file(const QByteArray& head);

}  // namespace orvane::xls
