#pragma once
// Japanese era dates and short dates turned into Western "YYYY-MM-DD".
#include <QDate>
#include <QMap>
#include <QString>
#include <optional>

namespace orvane {

// Era marker (lower case) → the year before the era's first year.
extern const QMap<QString, int> ERA_BASE;

// "令和8年4月30日", "R8.4.30", "2026/4/30" or a short "8-4-30" (read in the
// default era, or moved next to the fiscal year) → "YYYY-MM-DD"; anything
// else gives an empty text. Month and day are not validated.
QString to_seireki(const QString& text, const QString& default_era = QStringLiteral("令和"),
                   std::optional<int> fiscal_year = std::nullopt);

// A date typed into a date cell or field: Western ("2025/4/25",
// "2025-04-25", "2025年4月25日"), era ("R7.4.25", "令和7年4月25日", a short
// "7.4.25" read as to_seireki reads it) or month and day alone ("4/25",
// "4月25日"), which take the year of the fiscal period (its first month and
// the calendar year it starts in) that holds that month. nullopt for anything
// that is not a calendar date ("5月分", "2025/2/30").
std::optional<QDate> read_typed_date(const QString& text, int fiscal_year, int first_month);

}  // namespace orvane
