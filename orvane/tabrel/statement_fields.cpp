/*
 * Small helpers over one row of cells: safe column access, joined texts, blank and width checks,
 * and the test for closing rows. Column numbers may be negative or lie past the row's end, and
 * such columns count as empty.
 */
#include "orvane/tabrel/statement_fields.h"

#include "orvane/platform/text_util.h"

#include <map>

namespace tabrel {
namespace fields {

const Cell& _cell_at(const Row& row, int col) {
    // Static because a reference to it is returned and must outlive the call.
    static const Cell empty{};
    return (col >= 0 && size_t(col) < row.size()) ? row[size_t(col)] : empty;
}

// Trimmed texts of the non-blank cells of cols, in the given order, joined
// with one half-width space.
QString _join_texts(const Row& row, const std::vector<int>& cols, QChar sep) {
    QString out;
    bool first = true;
    for (int c : cols) {
        const Cell& cell = _cell_at(row, c);
        if (cell.is_empty()) continue;
        QString t = cell.to_text().trimmed();
        if (t.isEmpty()) continue;
        // A flag marks the first text, so separators stand only between texts that were kept.
        if (first) {
            out = std::move(t);
            first = false;
        } else {
            out += sep;
            out += t;
        }
    }
    return out;
}

// True when one of the date columns holds something (a text that is no date, a ditto mark).
bool _has_text(const Row& row, const std::vector<int>& cols) {
    for (int c : cols)
        if (!_cell_at(row, c).is_blank()) return true;
    return false;
}

bool _total_word(const Cell& c) {
    // Only text cells can be closing words; numbers and dates are ruled out by kind.
    return c.kind() == Cell::Kind::Text && orvane::text::is_closing_word(c.text_value());
}

bool blank(const Row& row) {
    for (const Cell& c : row)
        if (!c.is_blank()) return false;
    return true;
}

int filled_width(const Row& row) {
    // Only blanks at the end are dropped; a blank between filled cells still counts.
    int n = int(row.size());
    while (n > 0 && row[size_t(n - 1)].is_blank()) --n;
    return n;
}

int common_width(const std::vector<const Row*>& first_lines, int header_width) {
    std::map<int, int> seen;
    for (const Row* r : first_lines)
        if (!blank(*r)) ++seen[int(r->size())];
    int best = 0, most = 0;
    // The map runs from narrow to wide, so >= lets the wider win a tie: two lines of 5 and two of
    // 7 give 7.
    for (const auto& [w, n] : seen)
        if (n >= most) best = w, most = n;
    return std::max({best, header_width, 0});
}

}  // namespace fields

using namespace fields;


bool is_total_row(const Row& row, const std::vector<int>& date_cols) {
    for (int c : date_cols)
        if (c >= 0 && size_t(c) < row.size() && _total_word(row[size_t(c)])) return true;
    for (const Cell& c : row) {
        if (c.is_blank()) continue;
        // The first cell that is not blank decides alone; a closing word further right does not
        // count.
        return _total_word(c);
    }
    return false;
}

}  // namespace tabrel
