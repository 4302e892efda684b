#include "orvane/tabrel/statement_header.h"

#include "orvane/tabrel/statement_amounts.h"
#include "orvane/tabrel/statement_dates.h"

#include <algorithm>

namespace tabrel {
namespace header_guess {

namespace {

int filled(const QStringList& row) {
    return int(std::count_if(row.cbegin(), row.cend(), [](const QString& c) { return !c.trimmed().isEmpty(); }));
}

}  // namespace

bool _date_cell(const QString& text) {
    const QString t = text.trimmed();
    return !t.isEmpty() && (parse_date(t) || is_yearless_date(t));
}

bool _amount_cell(const QString& text) {
    const QString t = text.trimmed();
    // The yen backslash of code page 932 is read too: it can only help here.
    return !t.isEmpty() && amounts::_amount_of_text(t, true) && !_date_cell(t);
}

bool _transaction(const QStringList& row) {
    for (qsizetype d = 0; d < row.size(); ++d) {
        if (!_date_cell(row[d])) continue;
        for (qsizetype a = 0; a < row.size(); ++a)
            if (a != d && _amount_cell(row[a])) return true;
    }
    return false;
}

bool _header_words(const QStringList& row, const QStringList& first_transaction) {
    for (const QString& c : row)
        if (_date_cell(c) || _amount_cell(c)) return false;
    // A title or an account line of the preamble fills fewer cells.
    return filled(row) >= std::max(2, filled(first_transaction) - 1);
}

}  // namespace header_guess

std::optional<SampleHeader> find_sample_header(const QList<QStringList>& rows) {
    using namespace header_guess;
    const auto blank = [](const QStringList& r) {
        return std::all_of(r.cbegin(), r.cend(), [](const QString& c) { return c.trimmed().isEmpty(); });
    };
    // The first transaction followed by another (a lone dated line of the
    // preamble is none); else the first one at all.
    int first = -1, lone = -1;
    for (int i = 0; i < rows.size() && first < 0; ++i) {
        if (!_transaction(rows[i])) continue;
        if (lone < 0) lone = i;
        int next = i + 1;
        while (next < rows.size() && blank(rows[next])) ++next;
        if (next >= rows.size() || _transaction(rows[next])) first = i;
    }
    if (first < 0) first = lone;
    if (first < 0) return std::nullopt;
    SampleHeader found;
    found.rows = first;
    found.worded = first > 0 && _header_words(rows[first - 1], rows[first]);
    return found;
}

QString sample_header_note(const SampleHeader& found) {
    if (found.worded) return QStringLiteral("見本から見出しを %1 行目と判断しました").arg(found.rows);
    if (found.rows == 0) return QStringLiteral("見本から見出しの行はないと判断しました（明細は 1 行目から）");
    return QStringLiteral("見本から明細が %1 行目から始まると判断しました").arg(found.rows + 1);
}

}  // namespace tabrel
