/*
 * Reads Japanese and Western date texts by trying patterns from the most explicit to the most
 * ambiguous. The converter normalises full-width signs, then tries a four-digit year, a named era
 * and a bare short date. The typed-date reader tries the shared date parser first, then the
 * converter, whose result it checks against the calendar, and last a month and day alone.
 */
#include "orvane/core/wareki.h"

#include "orvane/platform/dates.h"
#include "orvane/platform/text_util.h"

#include <cstdlib>

namespace orvane {

const QMap<QString, int> ERA_BASE = {
    {QStringLiteral("令和"), 2018}, {QStringLiteral("reiwa"), 2018}, {QStringLiteral("r"), 2018},
    {QStringLiteral("㋿"), 2018},   {QStringLiteral("平成"), 1988}, {QStringLiteral("heisei"), 1988},
    {QStringLiteral("h"), 1988},    {QStringLiteral("昭和"), 1925}, {QStringLiteral("showa"), 1925},
    {QStringLiteral("s"), 1925},    {QStringLiteral("大正"), 1911}, {QStringLiteral("taisho"), 1911},
    {QStringLiteral("t"), 1911},
};

namespace {

// Month and day pass through int so that "4" and "04" both become "04", the form read_typed_date
// parses back.
QString ymd(const QString& year, const QString& month, const QString& day) {
    return QStringLiteral("%1-%2-%3").arg(year).arg(month.toInt(), 2, 10, QChar('0')).arg(day.toInt(), 2, 10, QChar('0'));
}

}  // namespace

QString to_seireki(const QString& text, const QString& default_era, std::optional<int> fiscal_year) {
    if (text.isEmpty()) return QString();
    QString s = text.trimmed();
    s.replace(QStringLiteral("／"), QStringLiteral("/"));
    s.replace(QStringLiteral("．"), QStringLiteral("."));
    s.remove(QChar(0x3000));
    // The era pattern takes digits only, so 令和元年5月1日 must become 令和1年5月1日 to match and give 2018 +
    // 1 = 2019.
    s.replace(QStringLiteral("元年"), QStringLiteral("1年"));
    s = text::fold_digits(s);

    // Not anchored at the end: text after the day is ignored here, which is why read_typed_date
    // checks the ending itself.
    static const QRegularExpression western =
        text::re(QStringLiteral("^([0-9]{4})[-/.年]([0-9]{1,2})[-/.月]([0-9]{1,2})"));
    if (const auto m = western.match(s); m.hasMatch())
        return ymd(m.captured(1), m.captured(2), m.captured(3));

    // Romaji markers in lower case only; the longer names go before their letters.
    static const QRegularExpression era = text::re(QStringLiteral(
        "^(令和|平成|昭和|大正|reiwa|heisei|showa|taisho|[RrHhSsTt]|㋿)\\s*([0-9]{1,2})[-/.年]([0-9]{1,2})[-/.月]([0-9]{1,2})"));
    if (const auto m = era.match(s); m.hasMatch()) {
        const int base = ERA_BASE.value(m.captured(1).toLower());
        return ymd(QString::number(base + m.captured(2).toInt()), m.captured(3), m.captured(4));
    }

    static const QRegularExpression short_date =
        text::re(QStringLiteral("^([0-9]{1,2})[-/.]([0-9]{1,2})[-/.]([0-9]{1,2})$"));
    if (const auto m = short_date.match(s); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        int year = ERA_BASE.value(default_era.toLower(), 2018) + n;
        // A short year far from the books' year is retried in both eras. For "30-4-1" and fiscal
        // year 2019, 2018 + 30 = 2048 is 29 years off, while 1988 + 30 = 2018 is within 2 and
        // wins. If neither era fits, the default era's year stays.
        if (fiscal_year && std::abs(year - *fiscal_year) > 5) {
            for (int base : {2018, 1988}) {
                if (std::abs(base + n - *fiscal_year) <= 2) {
                    year = base + n;
                    break;
                }
            }
        }
        return ymd(QString::number(year), m.captured(2), m.captured(3));
    }
    return QString();
}

std::optional<QDate> read_typed_date(const QString& text, int fiscal_year, int first_month) {
    const QString s = text::fold_width(text).trimmed();
    if (s.isEmpty()) return std::nullopt;
    if (const std::optional<QDate> d = normalize_date(s)) return d;

    // The readers' forms, the whole text a date: nothing but 日 may follow.
    static const QRegularExpression ends_as_date = text::re(QStringLiteral("[0-9]日?$"));
    if (ends_as_date.match(s).hasMatch()) {
        const QString western = to_seireki(s, QStringLiteral("令和"), fiscal_year);
        if (!western.isEmpty()) {
            const QDate d = QDate::fromString(western, QStringLiteral("yyyy-MM-dd"));
            if (d.isValid()) return d;
            // A full date that does not exist ends the search, so it is not tried again as a month
            // and day.
            return std::nullopt;
        }
    }

    static const QRegularExpression month_day =
        text::re(QStringLiteral("^([0-9]{1,2})(?:[-/.]|月)([0-9]{1,2})日?$"));
    if (const auto m = month_day.match(s); m.hasMatch()) {
        const int month = m.captured(1).toInt(), day = m.captured(2).toInt();
        const int first = first_month >= 1 && first_month <= 12 ? first_month : 1;
        // With a period starting in April 2025, "4/25" falls in 2025 and "3/31" in 2026. A first
        // month outside 1 to 12 counts as January, which puts every month in fiscal_year.
        const int year = month >= first ? fiscal_year : fiscal_year + 1;
        const QDate d(year, month, day);
        if (d.isValid()) return d;
    }
    return std::nullopt;
}

}  // namespace orvane
