/*
 * Checks how dates written in Japanese eras or Western years become Western dates. to_seireki
 * gives ISO text, or an empty string when it reads no date; for a short date such as 8-4-30 it
 * uses a default era and, when given, a fiscal year. read_typed_date gives a QDate or nothing, and
 * fills in a missing year.
 */
#include "orvane/core/wareki.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

struct EraCase {
    const char* text;
    std::optional<int> fiscal_year;
    const char* expected;
};

TEST(ToSeireki, Table) {
    // An era year is added to the era's base: 令和8 is 2018 + 8 = 2026, and 元年 counts as 1. For a
    // short date, the fiscal year can switch the era: 31 near 2019 would be 2049 in 令和 but 1988 +
    // 31 = 2019 in 平成, so 平成 is taken.
    const EraCase cases[] = {
        {"令和8年4月30日", std::nullopt, "2026-04-30"},
        {"R8.4.30", std::nullopt, "2026-04-30"},
        {"r 8/4/30", std::nullopt, "2026-04-30"},
        {"㋿8-4-30", std::nullopt, "2026-04-30"},
        {"H31/4/30", std::nullopt, "2019-04-30"},
        {"平成元年5月1日", std::nullopt, "1989-05-01"},
        {"令和元年5月1日", std::nullopt, "2019-05-01"},
        {"昭和64年1月7日", std::nullopt, "1989-01-07"},
        {"showa 50.3.1", std::nullopt, "1975-03-01"},
        {"taisho15年12月25日", std::nullopt, "1926-12-25"},
        {"Reiwa8.4.30", std::nullopt, ""},  // romaji names in lower case only
        {"令和８年４月３０日", std::nullopt, "2026-04-30"},
        {"令和　8年4月30日", std::nullopt, "2026-04-30"},
        {"R８．４．３０", std::nullopt, "2026-04-30"},
        {"2026-04-30", std::nullopt, "2026-04-30"},
        {"2026/4/3 10:00", std::nullopt, "2026-04-03"},
        {"2026年4月3日", std::nullopt, "2026-04-03"},
        {"２０２６／４／３", std::nullopt, "2026-04-03"},
        {"2026-13-40", std::nullopt, "2026-13-40"},  // not validated
        {"8-4-30", 2025, "2026-04-30"},
        {"8-4-30", std::nullopt, "2026-04-30"},
        {"31-4-30", 2019, "2019-04-30"},
        {"26-04-30", 2025, "2044-04-30"},
        {"29-4-1", 2019, "2017-04-01"},  // exactly 2 from the fiscal year: the other era
        {"28-4-1", 2019, "2046-04-01"},  // 3 away: kept
        {"7/1/5", 2026, "2025-01-05"},
        {"4/30", std::nullopt, ""},
        {"8-4-30 x", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"令和", std::nullopt, ""},
        {"abc", std::nullopt, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_seireki(QString::fromUtf8(c.text), QStringLiteral("令和"), c.fiscal_year),
                  QString::fromUtf8(c.expected))
            << c.text;
}

TEST(ToSeireki, DefaultEraForShortDates) {
    EXPECT_EQ(to_seireki("30-4-1", QStringLiteral("平成")), "2018-04-01");
    // An era name it does not know counts as 令和: 2018 + 30 = 2048.
    EXPECT_EQ(to_seireki("30-4-1", QStringLiteral("unknown")), "2048-04-01");
    EXPECT_EQ(ERA_BASE.value("h"), 1988);
    EXPECT_EQ(ERA_BASE.value(QStringLiteral("大正")), 1911);
}

// Dates typed into the statement pages' date cells and fields: the readers'
// forms, with or without a year, and only calendar dates.
TEST(ReadTypedDate, Table) {
    // Without a year, the date falls in the twelve months starting at first_month of fiscal_year:
    // with 2025 and 4, 4/25 is in 2025 but 3/31 in 2026.
    struct Case {
        const char* text;
        int fiscal_year, first_month;
        const char* expected;  // "" = refused
    } cases[] = {
        {"R7.4.25", 2025, 4, "2025/04/25"},
        {"令和7年4月25日", 2025, 4, "2025/04/25"},
        {"Ｒ７．４．２５", 2025, 4, "2025/04/25"},
        {"H31/4/30", 2025, 4, "2019/04/30"},
        {"7.4.25", 2025, 4, "2025/04/25"},
        {"2025/4/25", 2025, 4, "2025/04/25"},
        {"2025-04-25", 2025, 4, "2025/04/25"},
        {"2025年4月25日", 2025, 4, "2025/04/25"},
        {" 4/25 ", 2025, 4, "2025/04/25"},
        {"4月25日", 2025, 4, "2025/04/25"},
        {"3/31", 2025, 4, "2026/03/31"},
        {"12.1", 2025, 1, "2025/12/01"},
        {"5月分", 2025, 4, ""},
        {"2025/2/30", 2025, 4, ""},
        {"R7.2.30", 2025, 4, ""},
        {"2/30", 2025, 4, ""},
        {"13/1", 2025, 4, ""},
        {"R7.4.25 振込", 2025, 4, ""},
        {"abc", 2025, 4, ""},
        {"", 2025, 4, ""},
    };
    for (const Case& c : cases) {
        const std::optional<QDate> d = read_typed_date(QString::fromUtf8(c.text), c.fiscal_year, c.first_month);
        // A refused date becomes a null QString, which compares equal to the empty expected text.
        EXPECT_EQ(d ? d->toString("yyyy/MM/dd") : QString(), QString::fromUtf8(c.expected)) << c.text;
    }
}

}  // namespace
