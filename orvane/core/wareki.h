#pragma once
// Japanese era dates and short dates turned into Western "YYYY-MM-DD".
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

}  // namespace orvane
