#pragma once
// The one lenient reader of calendar dates written by people and other
// programs: "2025-4-1", "2025/04/01", "2025.4.1", "2025年4月1日", optionally
// followed by a time after blanks or "T" (dropped). Full-width digits and
// signs are folded first. Only real calendar dates are accepted.
#include <QDate>
#include <QString>
#include <optional>

namespace orvane {

std::optional<QDate> normalize_date(const QString& text);
// The date written "YYYY{sep}MM{sep}DD" ("-", "/" or "" as sep), or an empty
// text when the input is not a date.
QString normalize_date(const QString& text, const QString& sep);

}  // namespace orvane
