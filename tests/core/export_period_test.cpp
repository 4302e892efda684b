// The client's period at export time, and a writer told a date range.
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/export_period.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QRandomGenerator>
#include <QSet>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class ExportPeriodCoreTest : public test::TestEnv {};

// Which period an export of a client file is checked against.
TEST_F(ExportPeriodCoreTest, StoredPeriodIsThePackagesOwnWhereSetElseTheFiscalYear) {
    const struct {
        const char* name;
        QList<std::pair<const char*, const char*>> keys;
        bool package;
        const char* first;  // empty: no period
        const char* last;
    } cases[] = {
        {"fiscal year from April", {{"fiscal_year", "2026"}, {"kaikei_start_mm", "4"}}, false, "2026-04-01", "2027-03-31"},
        {"the package's own period",
         {{"fiscal_year", "2026"}, {"kaikei_start", "2025/07/01"}, {"kaikei_end", "2026/06/30"}}, true, "2025-07-01",
         "2026-06-30"},
        {"the main roads keep the fiscal year",
         {{"fiscal_year", "2026"}, {"kaikei_start", "2025/07/01"}, {"kaikei_end", "2026/06/30"}}, false, "2026-01-01",
         "2026-12-31"},
        {"a package period without its end", {{"fiscal_year", "2024"}, {"kaikei_start", "2025/07/01"}}, true,
         "2024-01-01", "2024-12-31"},
        {"a reversed package period", {{"fiscal_year", "2024"}, {"kaikei_start", "2026-07-01"}, {"kaikei_end", "2025-06-30"}},
         true, "2024-01-01", "2024-12-31"},
        {"nothing stored", {}, true, "", ""},
        {"a year that is no number", {{"fiscal_year", "令和8"}}, false, "", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString db = path(QString("c%1.db").arg(++n));
        {
            sql::Database con = sql::Database::open(db);
            con.exec("CREATE TABLE client_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')");
            for (const auto& [k, v] : c.keys)
                con.execute("INSERT INTO client_settings VALUES (?, ?)", {QString(k), QString::fromUtf8(v)});
        }
        const std::optional<DateRange> got = stored_export_period(db, c.package);
        if (!*c.first) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->first, QDate::fromString(c.first, Qt::ISODate));
        EXPECT_EQ(got->last, QDate::fromString(c.last, Qt::ISODate));
    }
}

// Over generated receipts and fiscal years: the count and first date the
// question names are those of the receipts outside the year; told the
// year, the writer writes exactly the receipts inside it and leaves the
// others unmarked; told nothing, it writes them all.
TEST_F(ExportPeriodCoreTest, ToldTheYearAReceiptWriterWritesExactlyTheReceiptsInsideIt) {
    QRandomGenerator rng(20260117);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const QString db = path(QString("r%1.db").arg(round));
        sql::Database con = init_db(db);
        ClientSettings cs;
        cs.fiscal_year = 2025 + rng.bounded(2);
        cs.kaikei_start_mm = 1 + rng.bounded(12);
        const DateRange year = fiscal_year_range(cs);
        EXPECT_EQ(year.first.addYears(1).addDays(-1), year.last);
        EXPECT_EQ(year.text(), year.first.toString("yyyy/MM/dd") + "〜" + year.last.toString("yyyy/MM/dd"));

        const int count = 1 + rng.bounded(30);
        QSet<qint64> inside;
        QDate first_outside;
        int outside = 0;
        const QDate base(2024, 1, 1);
        for (int i = 1; i <= count; ++i) {
            const QDate d = base.addDays(rng.bounded(4 * 365));
            // Both stored forms occur in old client files.
            const QString text = d.toString(rng.bounded(2) ? "yyyy-MM-dd" : "yyyy/MM/dd");
            con.execute("INSERT INTO receipt (id, status, receipt_date, amount, kari_kanjo, kari_zei) "
                        "VALUES (?, 'confirmed', ?, ?, '消耗品費', '課税仕入')",
                        {i, text, 100.0 + rng.bounded(10000)});
            if (year.contains(d)) {
                inside.insert(i);
            } else {
                ++outside;
                if (!first_outside.isValid() || d < first_outside) first_outside = d;
            }
        }

        DateFilter probe;
        const ExportResult plan = YayoiReceiptExporter(db).export_(QString(), std::nullopt, true, &probe);
        EXPECT_EQ(plan.total_rows, count);
        EXPECT_EQ(probe.written.total(), count);
        const EntryDates::Outside o = probe.written.outside(year);
        EXPECT_EQ(o.count, outside);
        EXPECT_EQ(o.first, first_outside);

        const QString out = path(QString("r%1.csv").arg(round));
        DateFilter within(year);
        const ExportResult res = YayoiReceiptExporter(db).export_(out, std::nullopt, true, &within);
        EXPECT_EQ(QSet<qint64>(res.written_ids.begin(), res.written_ids.end()), inside);
        EXPECT_EQ(within.left_out, outside);
        EXPECT_EQ(within.written.total(), int(inside.size()));
        EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM receipt WHERE status = 'confirmed' AND output_flg = 0").toInt(),
                  outside);

        // The next export, told nothing, writes what waited.
        DateFilter all;
        const ExportResult rest = YayoiReceiptExporter(db).export_(out, std::nullopt, true, &all);
        EXPECT_EQ(rest.total_rows, outside);
        EXPECT_EQ(all.left_out, 0);
        EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM receipt WHERE output_flg = 0").toInt(), 0);
    }
}

}  // namespace
