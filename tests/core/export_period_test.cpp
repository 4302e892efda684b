// The client's period at export time, and a writer told a date range.
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/export_period.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/prompts.h"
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

// The year check reads every form a store or writer holds a date in; a
// date it cannot read is never taken for inside (written without a word)
// nor for outside (counted among those of another year): it is named apart
// in the question and kept back on いいえ.
TEST_F(ExportPeriodCoreTest, EveryStoredDateFormIsReadAndAnUnreadableDateIsAskedAboutApart) {
    const DateRange year{QDate(2025, 1, 1), QDate(2025, 12, 31)};
    enum Where { In, Out, Unread };
    const struct {
        const char* date;
        Where where;
        const char* day;  // the date read, where it is one
    } cases[] = {
        {"2024/4/5", Out, "2024-04-05"},   {"2024/04/05", Out, "2024-04-05"}, {"2024-04-05", Out, "2024-04-05"},
        {"2024-4-5", Out, "2024-04-05"},   {"20240405", Out, "2024-04-05"},   {"2026/1/1", Out, "2026-01-01"},
        {"20260101", Out, "2026-01-01"},   {" 2024/12/31", Out, "2024-12-31"}, {"2025/1/1", In, ""},
        {"2025/01/01", In, ""},            {"2025-12-31", In, ""},            {"20251231", In, ""},
        {"2025/7/09", In, ""},             {"R7.4.25", Unread, ""},           {"5月分", Unread, ""},
        {"2025/13/01", Unread, ""},        {"20250230", Unread, ""},          {"2025045", Unread, ""},
        {"", Unread, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        const QString date = QString::fromUtf8(c.date);
        // Each beside one entry inside the year, so that いいえ leaves something to write.
        EntryDates probe;
        probe.add(u"2025/06/01");
        probe.add(date);
        const EntryDates::Outside o = probe.outside(year);
        EXPECT_EQ(o.count, c.where == Out ? 1 : 0);
        EXPECT_EQ(o.unreadable, c.where == Unread ? 1 : 0);
        if (c.where == Out) {
            EXPECT_EQ(o.first, QDate::fromString(c.day, Qt::ISODate));
        } else if (c.where == Unread) {
            EXPECT_EQ(o.first_unreadable, date);
        }

        DateFilter within(year);
        EXPECT_TRUE(within.take(u"2025/06/01"));
        EXPECT_EQ(within.take(date), c.where == In);
        EXPECT_EQ(within.left_out, c.where == In ? 0 : 1);
        EXPECT_EQ(within.unreadable, c.where == Unread ? 1 : 0);
        EXPECT_EQ(within.written.total(), c.where == In ? 2 : 1);

        // Told nothing (はい, or the first look), every entry is taken.
        DateFilter all;
        EXPECT_TRUE(all.take(date));
        EXPECT_EQ(all.left_out, 0);

        // Asked exactly when the entry is outside or unreadable; いいえ keeps it back.
        prompts.clear();
        prompts.answer(false);
        const RangeChoice choice = choose_export_range(nullptr, "弥生CSV出力", year, probe);
        EXPECT_TRUE(choice.go);
        EXPECT_EQ(prompts.shown.size(), c.where == In ? 0 : 1);
        EXPECT_EQ(choice.within.has_value(), c.where != In);
    }
}

// The question and the completion note name the entries of another year and
// those of an unreadable date each with their own count.
TEST_F(ExportPeriodCoreTest, TheQuestionAndTheNoteCountOutsideAndUnreadableApart) {
    const DateRange year{QDate(2026, 1, 1), QDate(2026, 12, 31)};
    const struct {
        const char* name;
        QStringList dates;
        const char* question;  // empty: nothing asked
        const char* note;      // after いいえ
    } cases[] = {
        {"all inside", {"2026/1/5", "20260301"}, "", ""},
        {"outside only",
         {"2025/12/5", "2026/01/10", "2025-11-30"},
         "会計期間（2026/01/01〜2026/12/31）外の日付の仕訳が 2 件あります（最初の日付: 2025/11/30）。\n"
         "弥生会計は、取り込む年度の会計期間外の仕訳を受け付けません。\n\n"
         "期間外の仕訳も書き出しますか？\n"
         "「はい」: すべての仕訳を書き出します。\n"
         "「いいえ」: 期間内の仕訳だけを書き出し、期間外の仕訳は書き出さずに残します。",
         "会計期間外の仕訳 2 件は書き出さずに残しました。"},
        {"unreadable only",
         {"2026/1/5", "R8.1.5"},
         "会計期間（2026/01/01〜2026/12/31）内か分からない、日付を読み取れない仕訳が 1 件あります（「R8.1.5」など）。\n"
         "弥生会計は、取り込む年度の会計期間外の仕訳を受け付けません。\n\n"
         "日付を読み取れない仕訳も書き出しますか？\n"
         "「はい」: すべての仕訳を書き出します。\n"
         "「いいえ」: 期間内の仕訳だけを書き出し、日付を読み取れない仕訳は書き出さずに残します。",
         "日付を読み取れない仕訳 1 件は書き出さずに残しました。"},
        {"both",
         {"2025/12/5", "2026/1/5", "1月分", "1月分", "%1分"},
         "会計期間（2026/01/01〜2026/12/31）外の日付の仕訳が 1 件あります（最初の日付: 2025/12/05）。\n"
         "また、日付を読み取れない仕訳が 3 件あります（「%1分」など）。\n"
         "弥生会計は、取り込む年度の会計期間外の仕訳を受け付けません。\n\n"
         "期間外の仕訳と日付を読み取れない仕訳も書き出しますか？\n"
         "「はい」: すべての仕訳を書き出します。\n"
         "「いいえ」: 期間内の仕訳だけを書き出し、期間外の仕訳と日付を読み取れない仕訳は書き出さずに残します。",
         "会計期間外の仕訳 1 件と日付を読み取れない仕訳 3 件は書き出さずに残しました。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DateFilter probe;
        for (const QString& d : c.dates) EXPECT_TRUE(probe.take(d));
        prompts.clear();
        prompts.answer(false);
        const RangeChoice choice = choose_export_range(nullptr, "弥生CSV出力", year, probe.written);
        ASSERT_TRUE(choice.go);
        if (!*c.question) {
            EXPECT_TRUE(prompts.shown.isEmpty());
            EXPECT_FALSE(choice.within.has_value());
            continue;
        }
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, "question");
        EXPECT_EQ(prompts.shown[0].text, QString::fromUtf8(c.question));
        ASSERT_TRUE(choice.within.has_value());
        DateFilter dates(choice.within);
        for (const QString& d : c.dates) dates.take(d);
        EXPECT_EQ(left_out_for_period_text(dates), QString::fromUtf8(c.note));
    }
    // Nothing inside: いいえ leaves nothing to write, and says so.
    DateFilter probe;
    probe.take(u"2025/12/5");
    probe.take(u"R8.1.5");
    prompts.clear();
    prompts.answer(false);
    EXPECT_FALSE(choose_export_range(nullptr, "弥生CSV出力", year, probe.written).go);
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[1].text, "会計期間内の仕訳がないため、書き出していません。ファイルは作成していません。");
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
