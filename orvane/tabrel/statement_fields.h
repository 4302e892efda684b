#pragma once
// The fields of a statement's line: a cell by its column, the texts of
// columns joined, the width of a line, and the words of a closing row.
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

// True for a closing or carry-over row (合計, 小計, 繰越 …): its first
// non-empty cell, or one of its date cells, is such a word.
bool is_total_row(const Row& row, const std::vector<int>& date_cols = {});
namespace fields {

// The cell of a column; an empty cell beyond the line's end.
const Cell& _cell_at(const Row& row, int col);
// Trimmed texts of the non-blank cells of cols, in the given order, joined.
QString _join_texts(const Row& row, const std::vector<int>& cols, QChar sep = u' ');
// True when one of the columns holds something.
bool _has_text(const Row& row, const std::vector<int>& cols);
// A closing or carry-over word (合計, 小計, 繰越 …).
bool _total_word(const Cell& c);
// No cell holds anything.
bool blank(const Row& row);
// Fields up to the last non-empty one.
int filled_width(const Row& row);
// The width most of the first lines after a header have (the wider on a
// tie), or the header's where it is wider.
int common_width(const std::vector<const Row*>& first_lines, int header_width);

}  // namespace fields
}  // namespace tabrel
