#pragma once
// The client's fiscal year at export time. 弥生会計 refuses rows dated
// outside the year it imports into, so before a file is asked for, every
// export counts its entries dated outside the client's year and asks whether
// to write them too. On いいえ the writer is told a date range: entries
// dated outside it are neither written nor marked and wait as they were.
//
// Usage, on every export road:
//   DateFilter probe;                          // what the file would hold
//   writer(..., no path, &probe);
//   const RangeChoice c = choose_export_range(parent, title, period, probe.written);
//   if (!c.go) return;                         // nothing would be left to write
//   DateFilter filter{c.within};
//   writer(..., path, &filter);                // filter.left_out: entries kept back
#include "orvane/core/client_settings.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringView>
#include <optional>
#include <utility>

class QWidget;

namespace orvane::sql {
class Database;
}

namespace orvane {

// Dates from first to last, both included.
struct DateRange {
    QDate first;
    QDate last;
    bool contains(const QDate& d) const { return d >= first && d <= last; }
    // "2026/01/01〜2026/12/31"
    QString text() const;
    bool operator==(const DateRange&) const = default;
};

// The fiscal year the client's settings name: its first month in the year
// fiscal_year, twelve months long.
DateRange fiscal_year_range(const ClientSettings& s);
// The same for the open client of a page; none without one.
std::optional<DateRange> fiscal_year_range(const ClientSettings* s);

// The last day of the fiscal year that holds d, the year beginning on the
// first of first_month (1 to 12; any other value is January).
QDate fiscal_year_end(const QDate& d, int first_month);

// The first month of the client's fiscal year as its client_settings hold
// it (kaikei_start_mm); 1 when unset or unreadable.
int stored_fiscal_first_month(sql::Database& con);

// The period an export of the client database is checked against, read from
// its client_settings: with package, the package's own period (kaikei_start
// to kaikei_end) when both are stored dates; otherwise the fiscal year of
// fiscal_year and kaikei_start_mm. None when the file holds neither.
std::optional<DateRange> stored_export_period(const QString& db_path, bool package);

// The entries an export writes (or would write), counted by their date.
class EntryDates {
public:
    // One entry of that written date ("YYYY/M/D" with one or two digits,
    // "YYYY-MM-DD" or "YYYYMMDD").
    void add(QStringView date);
    int total() const { return total_; }
    // Entries outside range and the earliest date among them; apart, the
    // entries whose date cannot be read (not known to be inside) and the
    // least of their texts.
    struct Outside {
        int count = 0;
        QDate first;
        int unreadable = 0;
        QString first_unreadable;
    };
    Outside outside(const DateRange& range) const;

private:
    QHash<QString, int> by_text_;
    QString last_;  // the run of equal dates not yet in by_text_
    int last_run_ = 0;
    int total_ = 0;
};

// What every writer is given to choose its entries by date: an entry dated
// outside `within` (when set), or whose date cannot be read, is left as it
// is and counted in left_out (the unreadable ones in unreadable too); the
// others are counted in written. A writer asks take() once for each entry it
// would otherwise write, with the entry's written date.
struct DateFilter {
    DateFilter() = default;
    explicit DateFilter(std::optional<DateRange> range) : within(std::move(range)) {}

    std::optional<DateRange> within;
    EntryDates written;
    int left_out = 0;
    int unreadable = 0;  // of left_out

    bool take(QStringView date);

private:
    enum class Kept { No, Outside, Unreadable };
    // Entries come in date order: the last date's answer serves the next.
    QString last_text_;
    Kept last_ = Kept::No;
};

struct RangeChoice {
    bool go = true;                   // false: いいえ left nothing to write (the user was told)
    std::optional<DateRange> within;  // set on いいえ: the writer's range
};

// The question of an export whose entries lie partly outside period. None
// outside and none of an unreadable date (or no period): nothing is asked
// and every entry is written. Otherwise it asks, naming how many entries and
// the first date, and apart those whose date it cannot read: はい writes
// every entry, いいえ only those inside the period.
RangeChoice choose_export_range(QWidget* parent, const QString& title, const std::optional<DateRange>& period,
                                const EntryDates& dates);

// The note of a completion whose export kept entries back for their date
// (empty when none was).
QString left_out_for_period_text(const DateFilter& dates);

}  // namespace orvane
