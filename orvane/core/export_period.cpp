/*
 * Works out a client's accounting period, counts entries by whether their date falls inside it,
 * and asks the user what to do with the rest. The period comes from loaded settings or straight
 * from the database file. DateFilter::take judges one entry at a time and passes the kept ones to
 * EntryDates, whose totals choose_export_range then checks against the period. The range it
 * returns goes into a second filter for the real write, and that filter's counters feed the
 * closing note. Dates that cannot be read are tracked apart from those outside throughout.
 */
#include "orvane/core/export_period.h"

#include "orvane/platform/dates.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"

#include <algorithm>

namespace orvane {

namespace {

// A written date in any form the stores and writers hold: "yyyy/m/d" with
// one or two digits, "yyyy-mm-dd" or "yyyymmdd", read by the one date
// reader. Anything else is no date.
QDate read_written_date(QStringView text) {
    QString s = text.trimmed().toString();
    // The length alone does not tell the compact form, since "2026/1/5" has eight characters too;
    // hence the digit test. "20260105" becomes "2026-01-05".
    const bool compact = s.size() == 8 && std::all_of(s.cbegin(), s.cend(), [](QChar c) {
                             return c.unicode() >= u'0' && c.unicode() <= u'9';
                         });
    if (compact) s = s.left(4) + u'-' + s.mid(4, 2) + u'-' + s.right(2);
    return normalize_date(s).value_or(QDate());
}

QString slashed(const QDate& d) { return d.toString(QStringLiteral("yyyy/MM/dd")); }

}  // namespace

QString DateRange::text() const { return slashed(first) + QStringLiteral("〜") + slashed(last); }

DateRange fiscal_year_range(const ClientSettings& s) {
    // A month outside 1 to 12 falls back to January, so callers may pass a stored value unchecked.
    const int month = s.kaikei_start_mm >= 1 && s.kaikei_start_mm <= 12 ? s.kaikei_start_mm : 1;
    const QDate first(s.fiscal_year, month, 1);
    // Going a year ahead and one day back finds the right month end, leap years included: year
    // 2023 from March runs from 2023/03/01 to 2024/02/29.
    return {first, first.addYears(1).addDays(-1)};
}

std::optional<DateRange> fiscal_year_range(const ClientSettings* s) {
    if (!s) return std::nullopt;
    return fiscal_year_range(*s);
}

// With first_month 4, 2026-02-10 lies in the year begun on 2025-04-01, so the result is
// 2026-03-31; 2026-04-01 gives 2027-03-31.
QDate fiscal_year_end(const QDate& d, int first_month) {
    if (first_month < 1 || first_month > 12) first_month = 1;
    // The year begins in d's calendar year, or the one before when d comes earlier.
    const int year = d.month() >= first_month ? d.year() : d.year() - 1;
    return QDate(year, first_month, 1).addYears(1).addDays(-1);
}

int stored_fiscal_first_month(sql::Database& con) {
    try {
        if (!con.has_table(QStringLiteral("client_settings"))) return 1;
        bool ok = false;
        // A missing row reads as empty text, which toInt() rejects, so it takes the same way to 1
        // as an unreadable value.
        const int m = con.scalar(QStringLiteral("SELECT value FROM client_settings WHERE key = 'kaikei_start_mm'"))
                          .toString()
                          .trimmed()
                          .toInt(&ok);
        return ok && m >= 1 && m <= 12 ? m : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

// Having no period is a normal answer: choose_export_range then asks nothing and lets every entry
// through. A file that cannot be opened or read gives the same answer.
std::optional<DateRange> stored_export_period(const QString& db_path, bool package) {
    QHash<QString, QString> kv;
    try {
        sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadOnly);
        if (!con.has_table(QStringLiteral("client_settings"))) return std::nullopt;
        sql::Statement st = con.prepare(QStringLiteral(
            "SELECT key, value FROM client_settings WHERE key IN "
            "('fiscal_year', 'kaikei_start_mm', 'kaikei_start', 'kaikei_end')"));
        while (st.step()) kv.insert(st.text(0), st.text(1).trimmed());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The package's own period counts only when both ends can be read and are in order; otherwise
    // the fiscal year below is used.
    if (package) {
        const std::optional<QDate> a = normalize_date(kv.value(QStringLiteral("kaikei_start")));
        const std::optional<QDate> b = normalize_date(kv.value(QStringLiteral("kaikei_end")));
        if (a && b && *a <= *b) return DateRange{*a, *b};
    }
    bool ok = false;
    ClientSettings s;
    s.fiscal_year = kv.value(QStringLiteral("fiscal_year")).toInt(&ok);
    // This test must come before the month is read, because the next toInt() overwrites ok.
    if (!ok || s.fiscal_year < 1) return std::nullopt;
    const int month = kv.value(QStringLiteral("kaikei_start_mm")).toInt(&ok);
    // Only unreadable text is replaced here; a number such as 13 is passed on and becomes January
    // in fiscal_year_range.
    s.kaikei_start_mm = ok ? month : 1;
    return fiscal_year_range(s);
}

// Counts runs of equal dates so that the hash is touched only when the date changes. For the dates
// A, A, B, A the hash holds A=2 and B=1 while the last A is still in the open run.
void EntryDates::add(QStringView date) {
    ++total_;
    if (last_run_ > 0 && date == last_) {
        ++last_run_;
        return;
    }
    if (last_run_ > 0) by_text_[last_] += last_run_;
    // Copied, because the view may point to text that is gone after the call.
    last_ = date.toString();
    last_run_ = 1;
}

// Reads the hash and the open run without merging them, so one text can be counted in two parts;
// the sums still come out right. The hash has no fixed order, which is why the earliest date and
// the least text are found by comparing.
EntryDates::Outside EntryDates::outside(const DateRange& range) const {
    Outside out;
    auto count = [&](const QString& text, int n) {
        const QDate d = read_written_date(text);
        if (!d.isValid()) {
            // Not known to be inside: named on its own, never counted as outside.
            out.unreadable += n;
            // The sum equals n only for the first unreadable text. It has to be taken outright, as
            // no text sorts before the empty initial value.
            if (out.unreadable == n || text < out.first_unreadable) out.first_unreadable = text;
            return;
        }
        if (range.contains(d)) return;
        out.count += n;
        if (!out.first.isValid() || d < out.first) out.first = d;
    };
    for (auto it = by_text_.cbegin(); it != by_text_.cend(); ++it) count(it.key(), it.value());
    if (last_run_ > 0) count(last_, last_run_);
    return out;
}

// Without a range nothing is judged and each entry is counted as written, which is how a probe
// learns what the file would hold.
bool DateFilter::take(QStringView date) {
    if (within) {
        // An empty date compares equal to the initial null text. Without the null test, a first
        // entry with no date would get the initial answer No and be written.
        if (date != last_text_ || last_text_.isNull()) {
            last_text_ = date.toString();
            // Makes an empty date a non-null text, so that the next empty one is answered from the
            // stored result.
            if (last_text_.isNull()) last_text_ = QStringLiteral("");
            const QDate d = read_written_date(date);
            // Kept names why an entry is held back, so No means that it is written.
            last_ = !d.isValid() ? Kept::Unreadable : within->contains(d) ? Kept::No : Kept::Outside;
        }
        if (last_ != Kept::No) {
            ++left_out;
            // Unreadable entries are in both counters; left_out_for_period_text relies on this
            // when it subtracts.
            if (last_ == Kept::Unreadable) ++unreadable;
            return false;
        }
    }
    written.add(date);
    return true;
}

RangeChoice choose_export_range(QWidget* parent, const QString& title, const std::optional<DateRange>& period,
                                const EntryDates& dates) {
    // An empty result stands for go with no range, so the writer takes every entry. It is returned
    // without a period, when nothing lies outside, and when the user answers はい.
    if (!period) return {};
    const EntryDates::Outside out = dates.outside(*period);
    if (out.count == 0 && out.unreadable == 0) return {};
    QString head;
    if (out.count > 0)
        head = QStringLiteral("会計期間（%1）外の日付の仕訳が %2 件あります（最初の日付: %3）。\n")
                   .arg(period->text())
                   .arg(out.count)
                   .arg(slashed(out.first));
    if (out.unreadable > 0) {
        // The stored text last: it may hold anything, a "%1" too.
        const QString shown = out.first_unreadable.trimmed().isEmpty()
                                  ? QStringLiteral("日付なし")
                                  : QStringLiteral("「%1」").arg(out.first_unreadable);
        head += (out.count > 0 ? QStringLiteral("また、日付を読み取れない仕訳が %1 件あります（%2など）。\n")
                                     .arg(out.unreadable)
                               : QStringLiteral("会計期間（%1）内か分からない、日付を読み取れない仕訳が %2 件あります"
                                                "（%3など）。\n")
                                     .arg(period->text())
                                     .arg(out.unreadable))
                    .arg(shown);
    }
    const QString others = out.unreadable == 0 ? QStringLiteral("期間外の仕訳")
                           : out.count == 0    ? QStringLiteral("日付を読み取れない仕訳")
                                               : QStringLiteral("期間外の仕訳と日付を読み取れない仕訳");
    // The argument fills both places marked %1, so the question and the いいえ line name the same
    // entries.
    const QString text = head +
                         QStringLiteral("弥生会計は、取り込む年度の会計期間外の仕訳を受け付けません。\n\n"
                                        "%1も書き出しますか？\n"
                                        "「はい」: すべての仕訳を書き出します。\n"
                                        "「いいえ」: 期間内の仕訳だけを書き出し、%1は書き出さずに残します。")
                             .arg(others);
    if (prompts().question(parent, title, text, false)) return {};
    // With 5 entries, 3 outside and 2 unreadable, いいえ would leave an empty file. The total must
    // therefore come from a probe that ran without a range.
    if (out.count + out.unreadable >= dates.total()) {
        prompts().information(parent, title,
                              QStringLiteral("会計期間内の仕訳がないため、書き出していません。ファイルは作成していません。"));
        return {false, std::nullopt};
    }
    // The writer's filter also holds back unreadable dates once a range is set, as the question
    // has told the user.
    return {true, period};
}

QString left_out_for_period_text(const DateFilter& dates) {
    // With 7 left out, 2 of them unreadable, the note names 5 outside the period and 2 unreadable;
    // a part with a count of zero is dropped.
    const int outside = dates.left_out - dates.unreadable;
    if (outside <= 0 && dates.unreadable <= 0) return {};
    QStringList parts;
    if (outside > 0) parts << QStringLiteral("会計期間外の仕訳 %1 件").arg(outside);
    if (dates.unreadable > 0) parts << QStringLiteral("日付を読み取れない仕訳 %1 件").arg(dates.unreadable);
    return parts.join(QStringLiteral("と")) + QStringLiteral("は書き出さずに残しました。");
}

}  // namespace orvane
