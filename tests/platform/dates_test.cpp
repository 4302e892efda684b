/*
 * Runs normalize_date over a table of accepted and refused spellings, then over other separators
 * and the one-argument form that gives a QDate.
 */
#include "orvane/platform/dates.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(NormalizeDate, AcceptsTheCommonFormsOfRealDates) {
    // An empty want means the input is refused; accepted ones come back with month and day padded
    // to two digits, so 2025/4/1 becomes 2025-04-01.
    struct Case { QString in; QString want; } cases[] = {
        {"2025-04-01", "2025-04-01"},
        {"2025/4/1", "2025-04-01"},
        {"2025.12.31", "2025-12-31"},
        {"2025年4月1日", "2025-04-01"},
        {" 2025-04-01 10:30:00 ", "2025-04-01"},
        {"2025-04-01T10:30", "2025-04-01"},
        {"2025/04/01 9:05", "2025-04-01"},
        {"２０２５／４／１", "2025-04-01"},
        {"２０２５年１２月３日", "2025-12-03"},
        {"2024-02-29", "2024-02-29"},
        {"2025-02-29", ""},   // not a calendar date
        {"2025/13/01", ""},
        {"2025-04/01", ""},   // mixed separators
        {"25/4/1", ""},
        {"20250401", ""},
        {"2025-04-01 foo", ""},
        {"令和7年4月1日", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_date(c.in, "-"), c.want) << c.in.toStdString();
    // The separator asked for is independent of the one read.
    EXPECT_EQ(normalize_date("2025/4/1", "/"), "2025/04/01");
    EXPECT_EQ(normalize_date("2025/4/1", ""), "20250401");
    EXPECT_EQ(normalize_date("2026年10月1日"), QDate(2026, 10, 1));
}
