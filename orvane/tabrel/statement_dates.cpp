/*
 * Turns statement cells into dates and finds the year where a text leaves it out.
 * read_statement_date tries full dates through parse_date, then a month and day completed from the
 * DateContext, then an Excel day number; numeric cells try the day number first. Two further paths
 * work on whole columns: _triple, _by_form and form_of_column settle how n/n/n texts are read, and
 * years_in_order dates a run of month-day pairs from their order. The text scanners share one
 * convention: they advance a position passed by reference and report a mismatch by their result.
 */
#include "orvane/tabrel/statement_dates.h"

#include "orvane/platform/clock.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/statement_amounts.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tabrel {
namespace dates {

// Reads 1..max ASCII digits at pos (exactly `exact` when given).
bool _num(QStringView s, qsizetype& pos, int min_len, int max_len, int& out) {
    int v = 0, n = 0;
    // Stops at max_len even when more digits follow; the caller's next literal or end check then
    // refuses the text, as with the fifth digit of "20245/1/1".
    while (pos < s.size() && n < max_len && s[pos] >= u'0' && s[pos] <= u'9') {
        v = v * 10 + (s[pos].unicode() - u'0');
        ++pos;
        ++n;
    }
    // On failure out is untouched, but pos may already have moved past some digits, so callers
    // give up or start again from a fresh position.
    if (n < min_len) return false;
    out = v;
    return true;
}

// Moves pos only on a match, so another literal can be tried at the same place, as _month_day does
// with 月 and then a slash.
bool _lit(QStringView s, qsizetype& pos, QChar c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

std::optional<QDate> _ymd(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    QDate date(y, m, d);
    // Drops days that the month lacks, such as 2023-02-29 or 4/31, and the year 0, which QDate
    // does not have.
    if (!date.isValid()) return std::nullopt;
    return date;
}

// hour:minute[:second] to the end of the text.
bool _time_to_end(QStringView s, qsizetype pos) {
    int h, mi, se;
    if (!_num(s, pos, 1, 2, h) || h > 23) return false;
    if (!_lit(s, pos, u':') || !_num(s, pos, 1, 2, mi) || mi > 59) return false;
    // Seconds are optional, but nothing may follow the last field: "9:05" and "9:05:30" pass,
    // "9:05 x" does not.
    if (pos == s.size()) return true;
    if (!_lit(s, pos, u':') || !_num(s, pos, 1, 2, se) || se > 59) return false;
    return pos == s.size();
}

// Y sep M sep D; pos left after D.
bool _y_m_d(QStringView s, qsizetype& pos, QChar sep, int& y, int& m, int& d) {
    return _num(s, pos, 4, 4, y) && _lit(s, pos, sep) && _num(s, pos, 1, 2, m) && _lit(s, pos, sep)
           && _num(s, pos, 1, 2, d);
}

// The forms are tried in a fixed order and each starts again at position 0. A text that fits a
// form but names no real day falls through to the later ones.
std::optional<QDate> _try_forms(QStringView s) {
    int a, b, c;
    // 1, 2: Y/M/D, Y-M-D
    for (QChar sep : {QChar(u'/'), QChar(u'-')}) {
        qsizetype p = 0;
        if (_y_m_d(s, p, sep, a, b, c) && p == s.size())
            if (auto d = _ymd(a, b, c)) return d;
    }
    // 3: Y年M月D日
    {
        qsizetype p = 0;
        if (_num(s, p, 4, 4, a) && _lit(s, p, u'年') && _num(s, p, 1, 2, b) && _lit(s, p, u'月')
            && _num(s, p, 1, 2, c) && _lit(s, p, u'日') && p == s.size())
            if (auto d = _ymd(a, b, c)) return d;
    }
    // 4, 5: M/D/Y, then D/M/Y
    {
        qsizetype p = 0;
        if (_num(s, p, 1, 2, a) && _lit(s, p, u'/') && _num(s, p, 1, 2, b) && _lit(s, p, u'/')
            && _num(s, p, 4, 4, c) && p == s.size()) {
            // Month first wins where both readings exist: "03/04/2024" is 4 March. "25/04/2024"
            // has no month 25, so the second line reads it as 25 April.
            if (auto d = _ymd(c, a, b)) return d;
            if (auto d = _ymd(c, b, a)) return d;
        }
    }
    // 6: Y/M/D or Y-M-D, blanks, time
    for (QChar sep : {QChar(u'/'), QChar(u'-')}) {
        qsizetype p = 0;
        if (!_y_m_d(s, p, sep, a, b, c)) continue;
        const qsizetype before = p;
        while (p < s.size() && s[p].isSpace()) ++p;
        // At least one blank must part the day from the time.
        if (p > before && _time_to_end(s, p))
            if (auto d = _ymd(a, b, c)) return d;
    }
    // 7: Y-M-DTtime
    {
        qsizetype p = 0;
        if (_y_m_d(s, p, u'-', a, b, c) && _lit(s, p, u'T') && _time_to_end(s, p))
            if (auto d = _ymd(a, b, c)) return d;
    }
    // 8: YY/M/D
    {
        qsizetype p = 0;
        // Exactly two digits are taken as the year, so "24/4/30" is 2024-04-30, while "4/5/24"
        // fails at its one-digit first field.
        if (_num(s, p, 2, 2, a) && _lit(s, p, u'/') && _num(s, p, 1, 2, b) && _lit(s, p, u'/') && _num(s, p, 1, 2, c)
            && p == s.size())
            if (auto d = _ymd(2000 + a, b, c)) return d;
    }
    return std::nullopt;
}

// n/n/n texts that more than one of those forms may read.
std::optional<_Triple> _triple(QStringView s) {
    _Triple t;
    qsizetype p = 0;
    auto part = [&](int& v, int& len) {
        const qsizetype at = p;
        if (!_num(s, p, 1, 4, v)) return false;
        // The written width is kept beside the value because it decides which forms apply: "04"
        // and "4" are the same number but not the same width.
        len = int(p - at);
        return true;
    };
    if (!part(t.a, t.la) || !_lit(s, p, u'/') || !part(t.b, t.lb) || !_lit(s, p, u'/') || !part(t.c, t.lc)
        || p != s.size())
        return std::nullopt;
    // Kept are one or two digits first with a four-digit end ("4/30/2024"), or two digits first
    // with a short end ("24/4/30"). "2024/4/30" is left out, since its leading year already fixes
    // the order.
    if (t.lb > 2 || !((t.la <= 2 && t.lc == 4) || (t.la == 2 && t.lc <= 2))) return std::nullopt;
    return t;
}

// Checks the widths again for each form, so a text counts only for forms it fits. "03/04/2024"
// gives 4 March as MDY, 3 April as DMY and nothing as YMD2.
std::optional<QDate> _by_form(const _Triple& t, _SlashForm f) {
    switch (f) {
    case _SlashForm::MDY: return t.la <= 2 && t.lc == 4 ? _ymd(t.c, t.a, t.b) : std::nullopt;
    case _SlashForm::DMY: return t.la <= 2 && t.lc == 4 ? _ymd(t.c, t.b, t.a) : std::nullopt;
    case _SlashForm::YMD2: return t.la == 2 && t.lc <= 2 ? _ymd(2000 + t.a, t.b, t.c) : std::nullopt;
    case _SlashForm::Free: break;
    }
    return std::nullopt;
}

// The form a pattern chose for its date column (Free: decided by the file).
_SlashForm _chosen_form(const QString& date_format) {
    if (date_format == u"MM/DD/YYYY") return _SlashForm::MDY;
    if (date_format == u"DD/MM/YYYY") return _SlashForm::DMY;
    // Triples with a four-digit leading year are refused by _triple, so a year-first choice only
    // matters for texts with a two-digit year.
    if (date_format == u"YYYY/MM/DD" || date_format == u"YYYY-MM-DD") return _SlashForm::YMD2;
    return _SlashForm::Free;
}

QString _fold_date_text(const QString& s) {
    // Most dates hold nothing to fold: they are taken as they are, uncopied.
    const auto folds = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0xFF10 && u <= 0xFF19) || u == u'／' || u == u'．';
    };
    if (std::none_of(s.cbegin(), s.cend(), folds)) return s;
    QString out = orvane::text::fold_digits(s);
    for (QChar& c : out) {
        if (c == u'／') c = u'/';
        else if (c == u'．') c = u'.';
    }
    return out;
}

int _digits_value(const QString& s) {
    int v = 0;
    // digitValue is -1 for a character that is no digit; the max turns that into 0 so it cannot
    // lower the sum.
    for (QChar c : s) v = v * 10 + std::max(0, c.digitValue());
    return v;
}

const QRegularExpression& _wareki_name_re() {
    // Compiled once per thread. The pattern is tied to the start of the text only, so a weekday or
    // time after the day does not stop a match.
    thread_local const QRegularExpression re = orvane::text::re(
        QStringLiteral(R"(^(令和|平成|昭和|大正|明治)\s*(\d{1,2})\s*年\s*(\d{1,2})\s*月\s*(\d{1,2})\s*日?)"));
    return re;
}
const QRegularExpression& _wareki_letter_re() {
    thread_local const QRegularExpression re = orvane::text::re(
        QStringLiteral(R"(^([RrHhSsTtMm])\s*(\d{1,2})[.\-/年]\s*(\d{1,2})[.\-/月]\s*(\d{1,2})日?)"));
    return re;
}

// The offset is the year before the era's first, so adding the era year gives the western one: 令和6
// is 2018 + 6 = 2024. The keys must cover every era name and letter the two patterns capture,
// since an unknown key adds 0.
int _era_offset(const QString& key) {
    static const QHash<QString, int> offsets = {
        {QStringLiteral("令和"), 2018}, {QStringLiteral("R"), 2018}, {QStringLiteral("r"), 2018},
        {QStringLiteral("平成"), 1988}, {QStringLiteral("H"), 1988}, {QStringLiteral("h"), 1988},
        {QStringLiteral("昭和"), 1925}, {QStringLiteral("S"), 1925}, {QStringLiteral("s"), 1925},
        {QStringLiteral("大正"), 1911}, {QStringLiteral("T"), 1911}, {QStringLiteral("t"), 1911},
        {QStringLiteral("明治"), 1867}, {QStringLiteral("M"), 1867}, {QStringLiteral("m"), 1867},
    };
    return offsets.value(key, 0);
}


// A month and a day without a year: "4月30日", "4月30", "4/30" (full-width
// digits and slashes folded first); nothing otherwise.
std::optional<std::pair<int, int>> _month_day(QStringView s) {
    qsizetype p = 0;
    int m = 0, d = 0;
    auto blanks = [&] {
        while (p < s.size() && s[p].isSpace()) ++p;
    };
    if (!_num(s, p, 1, 2, m)) return std::nullopt;
    blanks();
    if (_lit(s, p, u'月')) {
        blanks();
        if (!_num(s, p, 1, 2, d)) return std::nullopt;
        blanks();
        // The closing 日 may be missing, so the result is not checked.
        _lit(s, p, u'日');
    } else if (!_lit(s, p, u'/') || !_num(s, p, 1, 2, d)) {
        return std::nullopt;
    }
    // The whole text must be used up, which keeps "4/30/2024" from passing as 4/30. The check
    // below uses a leap year so that 2/29 stays possible.
    if (p != s.size() || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    // A day that no year has (4/31) is no date.
    if (!QDate(2024, m, d).isValid()) return std::nullopt;
    return std::pair{m, d};
}

// The year of a month and day: nearest to a date of the statement that has
// its year, else inside the client's fiscal year, else nearest to today.
std::optional<QDate> _with_year(int m, int d, const DateContext& ctx) {
    auto nearest = [&](const QDate& to) -> std::optional<QDate> {
        std::optional<QDate> best;
        // Three years are enough to find the closest one across a year end: 12/28 near 2024-01-05
        // becomes 2023-12-28, 8 days away. For 2/29 none of the three may be a leap year, and then
        // there is no result.
        for (int y = to.year() - 1; y <= to.year() + 1; ++y) {
            const QDate c(y, m, d);
            if (!c.isValid()) continue;
            if (!best || std::llabs(c.daysTo(to)) < std::llabs(best->daysTo(to))) best = c;
        }
        return best;
    };
    // A valid near date decides alone; the fiscal year is not consulted after it.
    if (ctx.near.isValid()) return nearest(ctx.near);
    if (ctx.fiscal_first.isValid()) {
        const QDate first = ctx.fiscal_first;
        // With a fiscal year from 2024-04-01, 4/1 to 12/31 fall in 2024 and 1/1 to 3/31 in 2025. A
        // day past fiscal_last gives nothing instead of falling back to today.
        const bool same_year = m > first.month() || (m == first.month() && d >= first.day());
        const QDate c(first.year() + (same_year ? 0 : 1), m, d);
        if (c.isValid() && (!ctx.fiscal_last.isValid() || c <= ctx.fiscal_last)) return c;
        // 2/29 of a year that has none: the fiscal year holds no such day.
        return std::nullopt;
    }
    return nearest(orvane::clock().today());
}

// Excel's day number of a date (1 = 1900-01-01, with its day 60 for a
// 29 February 1900 that never was): plausible for a statement from 1990 to 2099.
std::optional<QDate> _excel_serial(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    // The fraction is the time of day and is dropped: 45412.75 becomes 45412, which is 2024-04-30.
    const double day = std::floor(v);
    if (day < 32874 || day > 73050) return std::nullopt;  // 1990-01-01 .. 2099-12-31
    // Counting from 30 December 1899 makes up for the day 1900-02-29 that Excel counts; this holds
    // from day 61 on, far below the lower bound above.
    return QDate(1899, 12, 30).addDays(qint64(day));
}

// Digits only, with an optional fraction (a date and time): Excel's day
// number written as text.
std::optional<double> _serial_text(QStringView s) {
    if (s.isEmpty() || s.size() > 12) return std::nullopt;
    const std::optional<double> v = amounts::_decimal(s);
    // _decimal accepts a leading sign, so signed texts have to be refused here.
    if (!v || s.front() == u'-' || s.front() == u'+') return std::nullopt;
    return v;
}


_SlashForm form_of_column(const std::vector<_Triple>& all) {
    _SlashForm best = _SlashForm::MDY;
    size_t most = 0;
    for (_SlashForm f : {_SlashForm::MDY, _SlashForm::DMY, _SlashForm::YMD2}) {
        size_t n = 0;
        for (const _Triple& t : all) n += _by_form(t, f).has_value();
        // Only a strictly higher count replaces the best, so ties keep the order MDY, DMY, YMD2.
        // For "03/04/2024" and "25/04/2024", MDY reads one and DMY reads both, so DMY wins.
        if (n > most) best = f, most = n;
        // Stops at the first form that reads everything; a column whose texts all fit MDY stays
        // MDY, and so does an empty one.
        if (n == all.size()) break;
    }
    return best;
}

std::optional<std::vector<QDate>> years_in_order(const std::vector<std::pair<int, int>>& md, const QDate& today,
                                                 const QDate& ff, const QDate& fl) {
    const size_t n = md.size();
    // Pairs compare by month, then day; equal neighbours count for neither direction.
    int asc = 0, desc = 0;
    for (size_t i = 1; i < n; ++i) {
        if (md[i] > md[i - 1]) ++asc;
        else if (md[i] < md[i - 1]) ++desc;
    }
    // The order most steps show first; a few rows may read either way
    // (4/1 then 3/31), and the one putting more of them in the year wins.
    const bool likely_oldest_first = asc >= desc;
    std::optional<std::vector<QDate>> best;
    // Starting at -1 lets a year with no date inside the fiscal year still be taken, which is also
    // the case when no fiscal year is known.
    qsizetype best_in = -1;
    // The second order wins only by putting strictly more dates inside. Take 12/28 then 1/5 with a
    // fiscal year of 2023-04-01 to 2024-03-31 and today in June 2024: newest first gives
    // 2023-12-28 and 2023-01-05, one inside; oldest first gives 2023-12-28 and 2024-01-05, both
    // inside, and wins.
    for (const bool oldest_first : {likely_oldest_first, !likely_oldest_first}) {
        std::vector<int> step(n, 0);
        for (size_t i = 1; i < n; ++i) {
            const bool wrap = oldest_first ? md[i] < md[i - 1] : md[i] > md[i - 1];
            // Each entry is the year's distance from the first row. Oldest first, 11/30, 12/28,
            // 1/5 gives 0, 0, 1; newest first, 1/5, 12/28, 11/30 gives 0, -1, -1.
            step[i] = step[i - 1] + (wrap ? (oldest_first ? 1 : -1) : 0);
        }
        // y is the year of the first row. Going from late to early, together with the strict
        // comparison below, keeps the latest year on a tie.
        for (int y = today.year() + 1; y >= today.year() - 30; --y) {
            std::vector<QDate> dates;
            dates.reserve(n);
            qsizetype in = 0;
            for (size_t i = 0; i < n; ++i) {
                const QDate d(y + step[i], md[i].first, md[i].second);
                // Leaving the loop early keeps dates shorter than n, and the size check below then
                // rejects this year as a whole.
                if (!d.isValid() || d > today) break;
                if (ff.isValid() && d >= ff && (!fl.isValid() || d <= fl)) ++in;
                dates.push_back(d);
            }
            if (dates.size() == n && in > best_in) best = std::move(dates), best_in = in;
        }
    }
    return best;
}

}  // namespace dates

using namespace dates;

std::optional<QDate> parse_date(const Cell& value) {
    switch (value.kind()) {
    case Cell::Kind::Empty: return std::nullopt;
    case Cell::Kind::Date:
    case Cell::Kind::DateTime: return value.date_value();
    default: return parse_date(value.to_text());
    }
}

std::optional<QDate> parse_date(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    // Folding comes before matching because the forms and era patterns look for ASCII separators.
    const QString s = _fold_date_text(trimmed);
    if (auto d = _try_forms(s)) return d;
    if (auto d = _parse_wareki(s)) return d;
    QString digits;
    for (QChar c : s)
        if (c.isDigit()) digits.append(QChar(u'0' + c.digitValue()));
    // Last resort: exactly eight digits, whatever stands between them, read as YYYYMMDD. This
    // takes "20240430" and "2024.04.30"; "2024.4.30" has only seven digits and is no date.
    if (digits.size() == 8) return _ymd(digits.left(4).toInt(), digits.mid(4, 2).toInt(), digits.mid(6, 2).toInt());
    return std::nullopt;
}

std::optional<QDate> _parse_wareki(const QString& text) {
    for (const QRegularExpression* re : {&_wareki_name_re(), &_wareki_letter_re()}) {
        const auto m = re->match(text);
        if (!m.hasMatch()) continue;
        // The first pattern that matches is final, even if the day does not exist. Years past the
        // end of an era are still counted on: 平成36年 gives 1988 + 36 = 2024.
        return _ymd(_era_offset(m.captured(1)) + _digits_value(m.captured(2)), _digits_value(m.captured(3)),
                    _digits_value(m.captured(4)));
    }
    return std::nullopt;
}


std::optional<QDate> read_statement_date(const Cell& value, const DateContext& ctx) {
    if (value.is_number()) {
        // A number outside the day range, such as 20240430, goes on to parse_date instead.
        if (auto d = _excel_serial(value.number())) return d;
        return parse_date(value);
    }
    if (value.kind() != Cell::Kind::Text) return parse_date(value);
    const QString text = value.text_value().trimmed();
    // Full dates come first, so eight digits are read as YYYYMMDD before the day number is tried;
    // "45412" matches none of the earlier steps and reaches _serial_text.
    if (auto d = parse_date(text)) return d;
    const QString s = _fold_date_text(text);
    // A text that is a month and day ends here, even when no year can be found for it.
    if (auto md = _month_day(s)) return _with_year(md->first, md->second, ctx);
    if (auto v = _serial_text(s)) return _excel_serial(*v);
    return std::nullopt;
}

// Trims and folds as read_statement_date does, so both agree on what counts as a month and day.
bool is_yearless_date(const QString& text) { return _month_day(_fold_date_text(text.trimmed())).has_value(); }


}  // namespace tabrel
