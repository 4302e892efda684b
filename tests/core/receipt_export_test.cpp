/*
 * Exports receipts from a client database to CSV and checks the rows, the counts and warnings, and
 * the marks left on the receipts. Most tests insert with add(), export with run(), then read the
 * file through read_back() and lines() and the marks through row(). An export without an id list
 * picks up confirmed receipts whose output flag is unset, so a test that exports repeatedly relies
 * on the earlier runs having marked theirs. The last two tests cut an export off in a child
 * process, which runs the helper test here, and check how the claim it leaves is settled.
 */
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/settings.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/second_process.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Keeps one connection, con, open for the test to insert and inspect with, while the exporter is
// given just the database's path. The member out is both the target of run() and the file the
// tests read back, so a test that changes it redirects both.
class ReceiptExportTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_clock(&clk);
        set_client_zei({});
        db = path("client.db");
        out = path("out.csv");
        // init_db() sets up the tables that add() inserts into, so it comes after db has its path.
        con = std::make_unique<sql::Database>(init_db(db));
    }
    void TearDown() override {
        // The connection is closed before the base class tears down the environment in which its
        // file lies.
        con.reset();
        // The clock is a member of this fixture, so its address must not stay registered once the
        // fixture is gone.
        set_clock(nullptr);
        set_client_zei({});
        TestEnv::TearDown();
    }

    // One receipt; unnamed columns keep their defaults apart from a
    // confirmed status, an amount and a debit account.
    void add(qint64 id, QVariantMap cols) {
        // The defaults also include a tax category and the date 2025-04-01. Receipts added without
        // a date therefore share one, and the file lists them by id.
        QVariantMap base{{"status", "confirmed"}, {"amount", 1100.0}, {"kari_kanjo", "消耗品費"},
                         {"kari_zei", "課税仕入"}, {"receipt_date", "2025-04-01"}};
        // A given column replaces its default even when its value is null, which is how a test
        // stores a NULL amount.
        for (auto it = cols.cbegin(); it != cols.cend(); ++it) base[it.key()] = it.value();
        // The three lists grow in step, so the nth name, placeholder and value belong together.
        QStringList names{"id"}, marks{"?"};
        QVariantList values{id};
        for (auto it = base.cbegin(); it != base.cend(); ++it) {
            names << it.key();
            marks << "?";
            values << it.value();
        }
        // Column names cannot be bound as parameters and are joined into the statement; the values
        // are bound.
        con->execute(QString("INSERT INTO receipt (%1) VALUES (%2)").arg(names.join(','), marks.join(',')), values);
    }

    // Decodes strictly, so bytes that are not valid cp932 fail the test. The checks are non-fatal
    // because the function returns a value: after a failure the caller goes on with an empty text.
    QString read_back(const QString& p) {
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const auto text = cp932::decode_strict(bytes);
        EXPECT_TRUE(text.has_value());
        return text.value_or(QString());
    }

    // Text ending in CR LF splits into the rows plus one empty piece, which is dropped:
    // "a\r\nb\r\n" gives a and b, and an empty text gives no rows. If the final CR LF were absent,
    // the check would fail and the last row would be dropped as well.
    QStringList lines(const QString& text) {
        QStringList l = text.split("\r\n");
        EXPECT_TRUE(l.isEmpty() || l.last().isEmpty()) << "the last row ends with CR LF";
        if (!l.isEmpty()) l.removeLast();
        return l;
    }

    // Queries anew at each call, so it sees what an export has committed since. An unknown id
    // gives an empty map, whose fields read as an empty string and 0.
    QVariantMap row(qint64 id) {
        return con->query("SELECT status, output_flg, updated_at FROM receipt WHERE id = ?", {id}).value(0);
    }

    // Without ids the exporter chooses by state; with a list it takes the named receipts whatever
    // their status. With mark off the file is written but the receipts stay as they were, so they
    // can be exported again.
    ExportResult run(const SettingsMap* cfg = nullptr, std::optional<QList<qint64>> ids = std::nullopt,
                     bool mark = true) {
        return YayoiReceiptExporter(db, cfg).export_(out, ids, mark);
    }

    test::FixedClock clk;
    QString db;
    QString out;
    std::unique_ptr<sql::Database> con;
};

// run() takes the settings by pointer, so callers keep the result in a variable that outlives the
// export.
SettingsMap config(const QString& keiri, const QString& hasu) {
    SettingsMap m;
    m.set("keiri_type", keiri);
    m.set("hasu_type", hasu);
    return m;
}

}  // namespace

TEST_F(ReceiptExportTest, WritesConfirmedReceiptsByDateThenIdWithEveryField) {
    // The insertion order 7, 9, 4 differs from the expected file order 4, 9, 7: the two receipts
    // of 1 May come first, by id, then the one of 2 May.
    add(7, {{"receipt_date", "2024-05-02"}, {"tekiyo", "七"}, {"kasi_kanjo", "普通預金"}, {"kasi_hojo", "みずほ"},
            {"kari_hojo", "文具"}});
    add(9, {{"receipt_date", "2024-05-01"}, {"tekiyo", ""}, {"tekiyo2", "駐車代"}, {"kasi_zei", "対象外"}});
    // A registration number alone makes the receipt qualified; the empty
    // credit account is cash.
    add(4, {{"receipt_date", "2024-05-01"}, {"tekiyo", " 会議 "}, {"tekiyo2", "打合せ弁当"},
            {"invoice_no", "T1234567890123"}, {"qualified", 0}, {"kari_kanjo", " 会議費 "}, {"amount", 1100.4}});
    // None of these three is offered: one is not confirmed, one was exported, and one is confirmed
    // but has its output flag set. They are not counted as skipped either.
    add(5, {{"status", "analyzed"}});
    add(6, {{"status", "exported"}, {"output_flg", 1}});
    add(8, {{"status", "confirmed"}, {"output_flg", 1}});

    const ExportResult r = run();
    EXPECT_EQ(r.total_rows, 3);
    EXPECT_EQ(r.skipped, 0);
    EXPECT_TRUE(r.warnings.isEmpty());
    EXPECT_EQ(r.filepath, out);

    const QStringList l = lines(read_back(out));
    ASSERT_EQ(l.size(), 3);
    // The last eight of a row's 25 fields, the same for the three rows here.
    const QString tail = R"("","","0","","","0","0","no")";
    // Shows several normalisations at once: the account and both description parts are trimmed,
    // the parts are joined with a full-width space, and 1100.4 is written as 1100.
    EXPECT_EQ(l[0], R"("2000","","","2024/05/01","会議費","","","課対仕入込10%適格","1100","0","現金","","","対象外","1100","0","会議　打合せ弁当",)" + tail);
    // With tekiyo empty, tekiyo2 stands alone without a leading space. No invoice number and no
    // qualified flag give the 80% suffix for this date.
    EXPECT_EQ(l[1], R"("2000","","","2024/05/01","消耗品費","","","課対仕入込10%区分80%","1100","0","現金","","","対象外","1100","0","駐車代",)" + tail);
    EXPECT_EQ(l[2], R"("2000","","","2024/05/02","消耗品費","文具","","課対仕入込10%区分80%","1100","0","普通預金","みずほ","","対象外","1100","0","七",)" + tail);

    for (qint64 id : {4, 7, 9}) {
        EXPECT_EQ(row(id).value("status").toString(), "exported") << id;
        EXPECT_EQ(row(id).value("output_flg").toInt(), 1) << id;
        EXPECT_EQ(row(id).value("updated_at").toString(), "2025-06-01 10:00:00") << id;
    }
    EXPECT_EQ(row(5).value("status").toString(), "analyzed");
    EXPECT_EQ(row(8).value("status").toString(), "confirmed");

    // Nothing is left for a second run: nothing marked, and the first run's
    // file stays as it was.
    const qint64 size = QFile(out).size();
    EXPECT_EQ(run().total_rows, 0);
    // An export that replaced the file with an empty one would show here as a smaller size.
    EXPECT_EQ(QFile(out).size(), size);
}

// A second part that the first already contains is not repeated. The comparison uses the trimmed
// second part, while the first keeps its own inner space, full-width or plain.
TEST_F(ReceiptExportTest, DescriptionSaysEachPartOnce) {
    // (tekiyo, tekiyo2, description written)
    const struct {
        const char* t1;
        const char* t2;
        const char* out;
    } cases[] = {
        {"さくら文具店　事務用品", "事務用品", "さくら文具店　事務用品"},
        {"さくら文具店 事務用品", " 事務用品 ", "さくら文具店 事務用品"},
        {"事務用品", "事務用品", "事務用品"},
        {"さくら文具店", "事務用品", "さくら文具店　事務用品"},
        {"", "事務用品", "事務用品"},
        {"さくら文具店", "", "さくら文具店"},
    };
    qint64 id = 1;
    // The receipts share a date, so ids rising from 1 put the file's rows in the order of the
    // cases, and row k can be compared with case k.
    for (const auto& c : cases) add(id++, {{"tekiyo", QString::fromUtf8(c.t1)}, {"tekiyo2", QString::fromUtf8(c.t2)}});
    run();
    const QStringList l = lines(read_back(out));
    ASSERT_EQ(l.size(), int(std::size(cases)));
    for (size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(l[qsizetype(k)].split("\",\"").value(16), QString::fromUtf8(cases[k].out)) << cases[k].t1;
}

TEST_F(ReceiptExportTest, IncompleteReceiptsAreSkippedAndKeepTheirState) {
    add(1, {{"exclude_flg", 1}});
    add(2, {{"amount", 0.0}});
    add(3, {{"amount", QVariant()}});
    // An invalid QVariant stores NULL, which is treated like an amount of zero.
    add(4, {{"kari_kanjo", "  "}});
    add(5, {{"kari_kanjo", " 未確定 "}});
    // Rounded to whole yen this is 0, so it is skipped as an amount not set and not written as a
    // return.
    add(6, {{"amount", -0.4}});  // a return of less than a yen
    add(7, {});

    const ExportResult r = run();
    EXPECT_EQ(r.total_rows, 1);
    // The excluded receipt 1 is counted here but gets no warning of its own.
    EXPECT_EQ(r.skipped, 6);
    // Receipts 2 to 6 are named one by one. The last line then counts those with no amount again,
    // 2, 3 and 6; receipts 4 and 5 have the default 1100 and lack just an account.
    const QStringList want{"id=2: 金額または借方科目が未設定でスキップ", "id=3: 金額または借方科目が未設定でスキップ",
                           "id=4: 金額または借方科目が未設定でスキップ", "id=5: 金額または借方科目が未設定でスキップ",
                           "id=6: 金額または借方科目が未設定でスキップ",
                           "書き出さなかった行: 3 行（金額0以下）"};
    EXPECT_EQ(r.warnings, want);
    EXPECT_EQ(lines(read_back(out)).size(), 1);
    for (qint64 id : {1, 2, 3, 4, 5, 6}) {
        EXPECT_EQ(row(id).value("status").toString(), "confirmed") << id;
        EXPECT_EQ(row(id).value("output_flg").toInt(), 0) << id;
    }
    EXPECT_EQ(row(7).value("status").toString(), "exported");

    // Completed later, a skipped receipt is offered to the next export.
    con->execute("UPDATE receipt SET amount = 300 WHERE id = 2");
    // Receipt 7 was marked by the first run and the others are still incomplete, so the completed
    // receipt 2 is the single row.
    EXPECT_EQ(run().total_rows, 1);
    EXPECT_EQ(row(2).value("status").toString(), "exported");
}

// A receipt in another currency is written by the yen amount entered for
// it, never by its own amount; without one it is not written.
TEST_F(ReceiptExportTest, AReceiptInAnotherCurrencyIsWrittenInYenOnly) {
    // The foreign amount is set while the yen amount is 0. If the exporter fell back to
    // foreign_amount, the first run would write a row of 1250.
    add(1, {{"amount", 0.0}, {"currency", "USD"}, {"foreign_amount", 1250.0}, {"kari_kanjo", "会議費"},
            {"kari_zei", "対象外"}});
    EXPECT_EQ(run().total_rows, 0);
    EXPECT_EQ(row(1).value("status").toString(), "confirmed");

    con->execute("UPDATE receipt SET amount = 187500 WHERE id = 1");
    EXPECT_EQ(run().total_rows, 1);
    // Stripping the outer quotes and splitting at "," between quotes leaves 25 bare fields,
    // addressed by index from 0.
    const QStringList f = lines(read_back(out)).value(0).mid(1).chopped(1).split("\",\"");
    ASSERT_EQ(f.size(), 25);
    // Index 4 is the debit account, 7 its tax category, 8 its amount and 9 its tax; 13 and 14 are
    // the credit side's category and amount.
    EXPECT_EQ((QStringList{f[4], f[7], f[8], f[9], f[13], f[14]}),
              (QStringList{"会議費", "対象外", "187500", "0", "対象外", "187500"}));
    EXPECT_EQ(row(1).value("status").toString(), "exported");
}

// A return (a negative amount) is the expense reversed: the payment account
// on the debit side, the expense with its tax category and tax on the credit side.
TEST_F(ReceiptExportTest, AReturnIsWrittenAsTheExpenseReversed) {
    // An ordinary expense for contrast: in the same file its account stays on the debit side while
    // the returns below change sides.
    add(1, {{"receipt_date", "2025-04-01"}, {"amount", 1100.0}, {"tekiyo", "文具店"}});
    add(2, {{"receipt_date", "2025-04-02"}, {"amount", -3980.0}, {"tekiyo", "文具店 返品"}, {"qualified", 1}});
    add(3, {{"receipt_date", "2025-04-03"}, {"amount", -540.0}, {"kari_zei", "課税仕入8"}, {"tekiyo", "返品"},
            {"kasi_kanjo", "普通預金"}, {"kasi_hojo", "みずほ"}});
    // A return of goods at both rates: the compound entry reversed.
    add(4, {{"receipt_date", "2025-04-04"}, {"amount", -1640.0}, {"amount_10", -1100.0}, {"tax_10", -100.0},
            {"amount_8", -540.0}, {"tax_8", -40.0}, {"tekiyo", "返品 食品"}, {"qualified", 1}});
    const QString tail = R"("","","0","","","0","0","no")";
    // The tail of a compound entry's lines, which carry a 3 where a single line's tail has a 0.
    const QString c3 = R"("","","3","","","0","0","no")";
    // The written amounts have no minus in either method, as the swapped sides express the return.
    // Under zeinuki the tax is split out of the gross amount and rounded down: 3980 × 10 / 110 =
    // 361.8 gives 361, and 540 × 8 / 108 gives 40.
    const struct {
        const char* keiri;
        QStringList rows;
        qint64 total;  // the file's total as the export history gives it: its debit side
    } cases[] = {
        {"zeikomi",
         {R"("2000","","","2025/04/01","消耗品費","","","課対仕入込10%区分80%","1100","0","現金","","","対象外","1100","0","文具店",)" + tail,
          R"("2000","","","2025/04/02","現金","","","対象外","3980","0","消耗品費","","","課対仕入込10%適格","3980","0","文具店 返品",)" + tail,
          R"("2000","","","2025/04/03","普通預金","みずほ","","対象外","540","0","消耗品費","","","課対仕入込軽減8%区分80%","540","0","返品",)" + tail,
          R"("2110","4","","2025/04/04","現金","","","対象外","1640","0","","","","対象外","0","0","返品 食品",)" + c3,
          R"("2100","4","","2025/04/04","","","","対象外","0","0","消耗品費","","","課対仕入込10%適格","1100","0","返品 食品",)" + c3,
          R"("2101","4","","2025/04/04","","","","対象外","0","0","消耗品費","","","課対仕入込軽減8%適格","540","0","返品 食品",)" + c3},
         1100 + 3980 + 540 + 1640},
        {"zeinuki",
         {R"("2000","","","2025/04/01","消耗品費","","","課対仕入10%区分80%","1100","100","現金","","","対象外","1100","0","文具店",)" + tail,
          R"("2000","","","2025/04/02","現金","","","対象外","3980","0","消耗品費","","","課対仕入10%適格","3980","361","文具店 返品",)" + tail,
          R"("2000","","","2025/04/03","普通預金","みずほ","","対象外","540","0","消耗品費","","","課対仕入軽減8%区分80%","540","40","返品",)" + tail,
          R"("2110","4","","2025/04/04","現金","","","対象外","1640","0","","","","対象外","0","0","返品 食品",)" + c3,
          R"("2100","4","","2025/04/04","","","","対象外","0","0","消耗品費","","","課対仕入10%適格","1100","100","返品 食品",)" + c3,
          R"("2101","4","","2025/04/04","","","","対象外","0","0","消耗品費","","","課対仕入軽減8%適格","540","40","返品 食品",)" + c3},
         1100 + 3980 + 540 + 1640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keiri);
        const SettingsMap cfg = config(QString::fromUtf8(c.keiri), "floor");
        // Marking is off and the ids are named, so the second configuration meets the same four
        // receipts in the same state.
        const ExportResult r = run(&cfg, QList<qint64>{1, 2, 3, 4}, false);
        // Counts receipts, not lines: the three single entries and the compound one of three lines
        // make six lines. The compound entry likewise adds its 1640 to the total once.
        EXPECT_EQ(r.total_rows, 4);
        EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join('\n').toStdString();
        EXPECT_EQ(r.total_amount, c.total);
        EXPECT_EQ(lines(read_back(out)), c.rows);
    }
    // What the writer writes, the list and the input form let be confirmed.
    EXPECT_TRUE(receipt_exportable(-3980, "消耗品費"));
    // Less than half a yen rounds to zero, so a minus sign alone does not make a return that can
    // be exported.
    EXPECT_FALSE(receipt_exportable(-0.4, "消耗品費"));
    EXPECT_FALSE(receipt_exportable(-3980, "未確定"));
}

TEST_F(ReceiptExportTest, IdListExportsExactlyThoseAndMarkingCanBeOff) {
    add(3, {{"status", "analyzed"}, {"receipt_date", "2025-05-02"}});
    add(1, {{"status", "exported"}, {"output_flg", 1}, {"receipt_date", "2025-05-03"}});
    add(2, {{"receipt_date", "2025-05-01"}});

    // Receipt 1 was exported before and 3 is merely analyzed, yet both are written because they
    // are named. The id 99 matches no receipt and is passed over. Rows follow the dates and not
    // the list, so 3 comes before 1.
    ExportResult r = run(nullptr, QList<qint64>{1, 3, 99}, false);
    EXPECT_EQ(r.total_rows, 2);
    QStringList l = lines(read_back(out));
    ASSERT_EQ(l.size(), 2);
    EXPECT_TRUE(l[0].contains("2025/05/02"));
    EXPECT_TRUE(l[1].contains("2025/05/03"));
    EXPECT_EQ(row(3).value("status").toString(), "analyzed");

    // With marking on, a named receipt goes from analyzed straight to exported; receipt 2,
    // confirmed but not named, is left alone.
    r = run(nullptr, QList<qint64>{3});
    EXPECT_EQ(r.total_rows, 1);
    EXPECT_EQ(row(3).value("status").toString(), "exported");
    EXPECT_EQ(row(2).value("status").toString(), "confirmed");
}

TEST_F(ReceiptExportTest, TaxFieldsFollowTheAccountingMethodAndRounding) {
    struct Case {
        const char* keiri;
        const char* hasu;
        const char* zei;
        double amount;
        const char* h;
        const char* i;
        const char* j;
    };
    // The tax is the part contained in the gross amount: 1000 × 10 / 110 = 90.9 gives 91 rounded
    // and 90 floored, and 1100 × 8 / 108 = 81.5 gives 82 with ceil. It is 0 under zeikomi and for
    // a purchase that is not taxed. The last two cases show that hasu_type does not govern the
    // amount itself: 101.5 becomes 102 even with floor.
    const Case cases[] = {
        {"zeinuki", "round", "課税仕入", 1000, "課対仕入10%区分80%", "1000", "91"},
        {"zeinuki", "floor", "課税仕入", 1000, "課対仕入10%区分80%", "1000", "90"},
        {"zeinuki", "ceil", "課税仕入8", 1100, "課対仕入軽減8%区分80%", "1100", "82"},
        {"zeikomi", "round", "課税仕入", 1000, "課対仕入込10%区分80%", "1000", "0"},
        {"zeinuki", "round", "非課仕入", 1000, "非課仕入", "1000", "0"},
        // Half yen to the even neighbour.
        {"zeikomi", "floor", "課税仕入", 100.5, "課対仕入込10%区分80%", "100", "0"},
        {"zeikomi", "floor", "課税仕入", 101.5, "課対仕入込10%区分80%", "102", "0"},
    };
    qint64 id = 0;
    for (const Case& c : cases) {
        ++id;
        add(id, {{"kari_zei", c.zei}, {"amount", c.amount}});
        const SettingsMap cfg = config(c.keiri, c.hasu);
        // The earlier cases' receipts are already marked, so this run writes the new one alone and
        // its fields are in row 0.
        ASSERT_EQ(run(&cfg).total_rows, 1) << id;
        const QStringList f = lines(read_back(out)).value(0).mid(1).chopped(1).split(R"(",")");
        ASSERT_EQ(f.size(), 25) << id;
        EXPECT_EQ(f[7], c.h) << id;
        EXPECT_EQ(f[8], c.i) << id;
        EXPECT_EQ(f[9], c.j) << id;
        // The credit side carries the same gross amount as the debit side, and its tax is 0 even
        // where the debit side splits tax out.
        EXPECT_EQ(f[14], c.i) << id;
        EXPECT_EQ(f[15], "0") << id;
    }
}

TEST_F(ReceiptExportTest, InvoiceSuffixFollowsTheReceiptDate) {
    struct Case {
        const char* date;
        int qualified;
        const char* invoice_no;
        int exempt;  // needs no invoice
        const char* h;
    };
    // Pairs of dates straddle the changes: no suffix up to 2023-09-30 and 80% from the next day,
    // 80% up to 2026-09-30 and 70% from the next day. An exempt receipt gets no suffix at its
    // date, while a qualified flag or an invoice number gives 適格. Dates with hyphens, slashes or a
    // one-digit day are understood alike.
    const Case cases[] = {
        {"2023-09-30", 0, "", 0, "課対仕入込10%"},
        {"2023-09-30", 0, "", 1, "課対仕入込10%"},
        {"2023-10-01", 0, "", 0, "課対仕入込10%区分80%"},
        {"2023-10-01", 0, "", 1, "課対仕入込10%"},
        {"2026-09-30", 0, "", 0, "課対仕入込10%区分80%"},
        {"2026-10-01", 0, "", 0, "課対仕入込10%区分70%"},
        {"2026-10-1", 0, "", 0, "課対仕入込10%区分70%"},
        {"2029/10/01", 0, "", 0, "課対仕入込10%区分50%"},
        {"2031/10/01", 0, "", 0, "課対仕入込10%区分控不"},
        {"2031/10/01", 0, "", 1, "課対仕入込10%"},
        {"2029-10-01", 1, "", 0, "課対仕入込10%適格"},
        {"2029-10-01", 0, "T9999999999999", 0, "課対仕入込10%適格"},
    };
    qint64 id = 0;
    for (const Case& c : cases) {
        ++id;
        add(id, {{"receipt_date", c.date}, {"qualified", c.qualified}, {"invoice_no", c.invoice_no},
                 {"invoice_exempt", c.exempt}});
        ASSERT_EQ(run().total_rows, 1) << c.date;
        const QStringList f = lines(read_back(out)).value(0).mid(1).chopped(1).split(R"(",")");
        ASSERT_EQ(f.size(), 25);
        // Just the separators change: 2026-10-1 is written as 2026/10/1, without padding the day.
        EXPECT_EQ(f[3], QString(c.date).replace('-', '/')) << c.date;
        EXPECT_EQ(f[7], c.h) << c.date << " exempt " << c.exempt;
    }
}

TEST_F(ReceiptExportTest, FileThatCannotBeWrittenMarksNothing) {
    add(1, {});
    // The parent folder does not exist, so the file cannot be created there.
    out = path("missing/folder/out.csv");
    try {
        run();
        // Reached when the export returns without an exception; FAIL() then ends the test.
        FAIL() << "no error";
    } catch (const YayoiWriteError& e) {
        EXPECT_EQ(e.path, out);
        EXPECT_FALSE(e.error.isEmpty());
    }
    // Marks set despite the failure would hide the receipt from the next export although no file
    // holds it.
    EXPECT_EQ(row(1).value("status").toString(), "confirmed");
    EXPECT_EQ(row(1).value("output_flg").toInt(), 0);
    EXPECT_FALSE(QFile::exists(out));
}

TEST_F(ReceiptExportTest, ClientTaxNamesAreUsedForTheCreditSide) {
    // Replaces the client's tax names with two, and the purchase name among them lacks the 込 that
    // the default method writes.
    con->execute("DELETE FROM mst_zei");
    con->execute("INSERT INTO mst_zei (zei_kubun, is_valid) VALUES ('課対仕入10%', 1), ('対象外', 1)");
    add(1, {{"kasi_zei", ""}, {"tekiyo", QString("長い摘要").repeated(15)}});
    ASSERT_EQ(run().total_rows, 1);
    const QStringList f = lines(read_back(out)).value(0).mid(1).chopped(1).split(R"(",")");
    ASSERT_EQ(f.size(), 25);
    // Purchase names are rebuilt whatever the client's list holds.
    EXPECT_EQ(f[7], "課対仕入込10%区分80%");
    // The receipt's own credit category is empty, and the row takes this name for it.
    EXPECT_EQ(f[13], "対象外");
    // The description goes in as 60 characters, a phrase of four repeated 15 times, and its first
    // 48 are written.
    EXPECT_EQ(f[16], QString("長い摘要").repeated(12));
}

// A receipt with goods at 10 % and 8 % is one compound entry: the total on
// the credit side, one debit line per rate with that rate's category and tax.
TEST_F(ReceiptExportTest, AReceiptOfTwoRatesIsOneCompoundEntry) {
    // The parts include their tax and add up to the total, 1100 + 540 = 1640. The receipts below
    // change single columns of this one.
    const QVariantMap mixed{{"amount", 1640.0}, {"amount_10", 1100.0}, {"tax_10", 100.0}, {"amount_8", 540.0},
                            {"tax_8", 40.0},    {"tax_amount", 140.0}, {"invoice_no", "T1234567890123"},
                            {"tekiyo", "スーパー　食品"}};
    // Takes the map by value and overwrites in the copy, so mixed stays the same for the next
    // receipt.
    const auto with = [&](QVariantMap m, const QVariantMap& more) {
        for (auto it = more.cbegin(); it != more.cend(); ++it) m[it.key()] = it.value();
        return m;
    };
    add(1, mixed);
    // The taxes printed (the seller rounded up) are the ones written.
    add(2, with(mixed, {{"amount", 1650.0}, {"amount_10", 1105.0}, {"tax_10", 101.0}, {"amount_8", 545.0},
                        {"tax_8", 41.0}, {"kasi_kanjo", "普通預金"}, {"kasi_hojo", "みずほ"}, {"invoice_no", ""},
                        {"qualified", 0}}));
    // No taxes printed: split as every amount is.
    add(3, with(mixed, {{"amount", 1650.0}, {"amount_10", 1105.0}, {"tax_10", 0.0}, {"amount_8", 545.0},
                        {"tax_8", 0.0}}));
    // One rate only: one line, as any receipt.
    add(4, with(mixed, {{"amount_8", 0.0}, {"tax_8", 0.0}, {"amount", 1100.0}}));
    // Not a taxed purchase: one line.
    add(5, with(mixed, {{"kari_zei", "対象外"}}));
    // Parts that do not add up are neither guessed at nor written.
    add(6, with(mixed, {{"amount_8", 500.0}}));
    // The parts add up here, but a tax of 540 on a part of 540 cannot be contained in it, so the
    // receipt is skipped with its own message.
    add(7, with(mixed, {{"tax_8", 540.0}}));

    const SettingsMap zeinuki = config("zeinuki", "floor");
    const ExportResult r = run(&zeinuki);
    // Three compound entries of three lines and two single lines make the eleven lines expected
    // below.
    EXPECT_EQ(r.total_rows, 5);
    EXPECT_EQ(r.skipped, 2);
    EXPECT_EQ(r.warnings, QStringList({"id=6: 税率別の内訳（10%・8%）の合計が金額と一致しないためスキップ",
                                       "id=7: 8%対象 540円の消費税 540円が合いません（540円に含まれる消費税は40円）（スキップ）"}));
    const QString c = R"("","","3","","","0","0","no")";  // tail of a compound line
    const QString t = R"("","","0","","","0","0","no")";
    // In a compound entry the total comes first on the credit side, then the 10% and the 8% part
    // on the debit side, with a shared number in the second field. Receipt 2 keeps its printed
    // taxes, 101 and 41; receipt 3 has the same amounts without taxes and gets the floored 100 and
    // 40.
    const QStringList want{
        R"("2110","1","","2025/04/01","","","","対象外","0","0","現金","","","対象外","1640","0","スーパー　食品",)" + c,
        R"("2100","1","","2025/04/01","消耗品費","","","課対仕入10%適格","1100","100","","","","対象外","0","0","スーパー　食品",)" + c,
        R"("2101","1","","2025/04/01","消耗品費","","","課対仕入軽減8%適格","540","40","","","","対象外","0","0","スーパー　食品",)" + c,
        R"("2110","2","","2025/04/01","","","","対象外","0","0","普通預金","みずほ","","対象外","1650","0","スーパー　食品",)" + c,
        R"("2100","2","","2025/04/01","消耗品費","","","課対仕入10%区分80%","1105","101","","","","対象外","0","0","スーパー　食品",)" + c,
        R"("2101","2","","2025/04/01","消耗品費","","","課対仕入軽減8%区分80%","545","41","","","","対象外","0","0","スーパー　食品",)" + c,
        R"("2110","3","","2025/04/01","","","","対象外","0","0","現金","","","対象外","1650","0","スーパー　食品",)" + c,
        R"("2100","3","","2025/04/01","消耗品費","","","課対仕入10%適格","1105","100","","","","対象外","0","0","スーパー　食品",)" + c,
        R"("2101","3","","2025/04/01","消耗品費","","","課対仕入軽減8%適格","545","40","","","","対象外","0","0","スーパー　食品",)" + c,
        R"("2000","","","2025/04/01","消耗品費","","","課対仕入10%適格","1100","100","現金","","","対象外","1100","0","スーパー　食品",)" + t,
        R"("2000","","","2025/04/01","消耗品費","","","対象外","1640","0","現金","","","対象外","1640","0","スーパー　食品",)" + t,
    };
    EXPECT_EQ(lines(read_back(out)), want);
    for (qint64 id : {1, 2, 3, 4, 5}) EXPECT_EQ(row(id).value("status").toString(), "exported") << id;
    // Skipped receipts keep their state, so they are offered again once their parts have been
    // corrected.
    for (qint64 id : {6, 7}) {
        EXPECT_EQ(row(id).value("status").toString(), "confirmed") << id;
        EXPECT_EQ(row(id).value("output_flg").toInt(), 0) << id;
    }

    // Under 税込経理 the names say so and no tax is split out.
    con->execute("UPDATE receipt SET status = 'confirmed', output_flg = 0 WHERE id = 1");
    const SettingsMap zeikomi = config("zeikomi", "floor");
    // Naming receipt 1 keeps 6 and 7 out of this run, as they are still confirmed.
    ASSERT_EQ(run(&zeikomi, QList<qint64>{1}).total_rows, 1);
    const QStringList l = lines(read_back(out));
    ASSERT_EQ(l.size(), 3);
    EXPECT_TRUE(l[1].contains(R"("課対仕入込10%適格","1100","0",)")) << l[1].toStdString();
    EXPECT_TRUE(l[2].contains(R"("課対仕入込軽減8%適格","540","0",)")) << l[2].toStdString();
    EXPECT_TRUE(l[0].contains(R"("現金","","","対象外","1640","0",)")) << l[0].toStdString();
}

// Checks the decision by itself, without a database: Single when one or both parts are zero, Mixed
// when both are set and consistent, Mismatch otherwise.
TEST(ReceiptRateSplit, WhenAReceiptHasTwoRates) {
    struct Case {
        double amount;
        ReceiptRates r;
        RateSplit want;
    };
    // The four numbers are the 10% part, its tax, the 8% part and its tax. Adding up is not
    // enough: 2000 and -360 make 1640 but differ in sign, and a tax must be neither negative nor
    // as large as its part. Sums are compared in whole yen, so 1640.4 matches 1100.2 and 540.2 as
    // 1640 = 1100 + 540.
    const Case cases[] = {
        {1640, {0, 0, 0, 0}, RateSplit::Single},
        {1640, {1640, 149, 0, 0}, RateSplit::Single},
        {540, {0, 0, 540, 40}, RateSplit::Single},
        {1640, {1100, 100, 540, 40}, RateSplit::Mixed},
        {1640, {1100, 0, 540, 0}, RateSplit::Mixed},
        {1640.4, {1100.2, 100, 540.2, 40}, RateSplit::Mixed},  // whole yen, as written
        {1640, {1100, 100, 500, 40}, RateSplit::Mismatch},
        {1640, {1000, 100, 500, 40}, RateSplit::Mismatch},     // before tax: not the total
        {1640, {1100, 1100, 540, 40}, RateSplit::Mismatch},    // a tax as large as its part
        {1640, {1100, -1, 540, 40}, RateSplit::Mismatch},
        {1640, {2000, 100, -360, 0}, RateSplit::Mismatch},
        // A return splits as the receipt it reverses, its parts written with or without the minus.
        {-1640, {-1100, -100, -540, -40}, RateSplit::Mixed},
        {-1640, {1100, 100, 540, 40}, RateSplit::Mixed},
        {-1640, {-1100, -100, -500, -40}, RateSplit::Mismatch},
        {-1640, {0, 0, 0, 0}, RateSplit::Single},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(receipt_rate_split(c.amount, c.r)), int(c.want))
            << c.amount << " " << c.r.amount_10 << "/" << c.r.tax_10 << " " << c.r.amount_8 << "/" << c.r.tax_8;
    // receipt_exportable() applies the same split, so a receipt with an account and an amount is
    // still refused when its parts do not match.
    EXPECT_TRUE(receipt_exportable(1640, "消耗品費", {1100, 100, 540, 40}));
    EXPECT_FALSE(receipt_exportable(1640, "消耗品費", {1100, 100, 500, 40}));
}

// Run as a second process: exports the client's receipts and ends itself at
// the named stage, as a kill would.
TEST(ReceiptExportKillHelper, StopAt) {
    // An ordinary run of the suite has no such variable and skips this test; the tests below set
    // it when they start the child.
    const QByteArray db = qgetenv("ORVANE_KILL_DB");
    if (db.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    // Static, so that the hook's lambda can read it without a capture.
    static QByteArray stage = qgetenv("ORVANE_KILL_STAGE");
    // Played as another PC's export that a power cut stopped.
    if (const QString pc = qEnvironmentVariable("ORVANE_KILL_PC"); !pc.isEmpty()) set_pc_name_override(pc);
    // The hook is called with the name of the stage reached. _Exit() runs no destructors and no
    // exit handlers, so the export gets no chance to tidy up and its claim stays behind.
    set_export_stop_hook([](const char* s) {
        if (stage == s) std::_Exit(0);
    });
    YayoiReceiptExporter(QString::fromUtf8(db)).export_(qEnvironmentVariable("ORVANE_KILL_OUT"));
    // A code other than 0 lets the parent tell a finished export or a misspelt stage from a
    // cut-off at the right place.
    std::_Exit(3);  // the stage was never reached
}

// At "written" the rows exist but no receipt is marked; at "marked" the marks are stored but the
// file does not yet have its final name. The marks therefore decide whether opening the database
// undoes the export or completes it.
TEST_F(ReceiptExportTest, KilledExportIsFinishedOrUndoneAtTheNextOpen) {
    for (const char* stage : {"written", "marked"}) {
        SCOPED_TRACE(stage);
        // Both rounds use one database and one target, so the receipts and the file of the
        // previous round are removed first.
        con->execute("DELETE FROM receipt");
        QFile::remove(out);
        add(1, {});
        add(2, {{"receipt_date", "2025-04-02"}});
        const test::ChildRun child = test::run_helper_process(
            "ReceiptExportKillHelper.StopAt",
            {{"ORVANE_KILL_DB", db}, {"ORVANE_KILL_OUT", out}, {"ORVANE_KILL_STAGE", stage}, {"HOME", home()}});
        // Exit code 0 comes from the hook, so it proves the child stopped at the stage asked for.
        ASSERT_EQ(child.exit_code, 0) << child.output.toStdString();
        // Cut off at its stage: pending, nothing under the final name yet.
        ASSERT_EQ(con->scalar("SELECT COUNT(*) FROM export_pending").toInt(), 1) << child.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));

        // Opening settles the pending export. The second connection is closed at once, and con
        // then reads what it committed.
        init_db(db).close();  // the client is opened again
        EXPECT_EQ(con->scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
        // Undone or completed, the export must leave no partial file beside the target.
        EXPECT_EQ(QDir(QFileInfo(out).absolutePath()).entryList({"*.part"}, QDir::Files), QStringList{});
        if (QByteArray(stage) == "written") {
            // Nothing marked yet: undone, both receipts still to export.
            EXPECT_FALSE(QFileInfo::exists(out));
            for (qint64 id : {1, 2}) {
                EXPECT_EQ(row(id).value("status").toString(), "confirmed") << id;
                EXPECT_EQ(row(id).value("output_flg").toInt(), 0) << id;
            }
        } else {
            // Both marked: the file is completed under its name.
            EXPECT_EQ(lines(read_back(out)).size(), 2);
            for (qint64 id : {1, 2}) {
                EXPECT_EQ(row(id).value("status").toString(), "exported") << id;
                EXPECT_EQ(row(id).value("output_flg").toInt(), 1) << id;
            }
        }
    }
}

// An export cut off (a kill, a power cut) leaves its claim. Of a process of
// this PC that has ended, or whose id the system has since given to another
// process, the next export settles it itself; of another PC it is refused
// with that PC and since when, and settled once the user has made sure. Either
// way every receipt reaches exactly one file and the marks equal the files.
TEST_F(ReceiptExportTest, AClaimNobodyCanFinishIsSettledAndEveryReceiptReachesOneFile) {
    // Declared outside the loops but started just in the IdReused rounds, so each such round has
    // to end it before the next start.
    QProcess other_process;  // holds the id of the writer that has ended
    const QString out2 = path("out2.csv");
    enum Writer { AnotherPc, Ended, IdReused };
    for (Writer writer : {AnotherPc, Ended, IdReused}) {
        for (const char* stage : {"written", "marked"}) {
            SCOPED_TRACE(std::string(writer == AnotherPc ? "another PC" : writer == Ended ? "ended" : "id reused") +
                         ", cut off " + stage);
            con->execute("DELETE FROM receipt");
            // The rows of both files are counted at the end of a round, so files from an earlier
            // round would distort the result.
            for (const QString& f : {out, out2}) QFile::remove(f);
            add(1, {{"tekiyo", "R1"}});
            add(2, {{"tekiyo", "R2"}, {"receipt_date", "2025-04-02"}});
            QList<QPair<QString, QString>> env{
                {"ORVANE_KILL_DB", db}, {"ORVANE_KILL_OUT", out}, {"ORVANE_KILL_STAGE", stage}, {"HOME", home()}};
            // Makes the child record its claim under another PC's name, for which the process id
            // says nothing on this PC.
            if (writer == AnotherPc) env.append(qMakePair(QStringLiteral("ORVANE_KILL_PC"), QStringLiteral("PC-B")));
            const test::ChildRun child = test::run_helper_process("ReceiptExportKillHelper.StopAt", env);
            ASSERT_EQ(child.exit_code, 0) << child.output.toStdString();
            ASSERT_EQ(con->scalar("SELECT COUNT(*) FROM export_pending").toInt(), 1);
            // A running process that is not the exporter gets its id into the claim. A check that
            // merely asked whether the id is alive would take the export for still working.
            if (writer == IdReused) {
                other_process.start("sleep", {"60"});
                ASSERT_TRUE(other_process.waitForStarted());
                con->execute("UPDATE export_pending SET writer_pid = ?", {other_process.processId()});
            }
            // Added after the cut-off, so there is something for the second export at either
            // stage. After "written" out2.csv gets R1, R2 and R3; after "marked" out.csv holds R1
            // and R2 and out2.csv gets R3.
            add(3, {{"tekiyo", "R3"}, {"receipt_date", "2025-04-03"}});

            try {
                YayoiReceiptExporter(db).export_(out2);
                // Reached when nothing was thrown, which is right for a claim of this PC and wrong
                // for one of another.
                EXPECT_NE(writer, AnotherPc) << "another PC's claim may still be at work";
            } catch (const ExportRefused& e) {
                // A refusal is accepted for the other PC's claim alone; this assertion ends the
                // test for the other two writers.
                ASSERT_EQ(writer, AnotherPc) << e.error.toStdString();
                ASSERT_TRUE(e.blocker.has_value());
                EXPECT_EQ(e.blocker->pc, "PC-B");
                EXPECT_TRUE(e.error.contains("PC-B")) << e.error.toStdString();
                EXPECT_TRUE(e.error.contains(e.blocker->started_at)) << e.error.toStdString();
                // The refused attempt must not have produced a file.
                EXPECT_FALSE(QFileInfo::exists(out2));
                // The user has made sure PC-B no longer exports.
                const QStringList notes = settle_exports_of(*con, *e.blocker);
                EXPECT_EQ(notes, QStringList{(QByteArray(stage) == "marked" ? QString("前回中断した弥生CSV出力を完了しました: ")
                                                                            : QString("前回中断した弥生CSV出力を取り消しました: ")) +
                                             out});
                // With the claim gone the same export goes through; without this second call the
                // new receipt would be in no file.
                YayoiReceiptExporter(db).export_(out2);
            }
            if (other_process.state() != QProcess::NotRunning) {
                other_process.kill();
                // Waits for the process to be gone, since a QProcess cannot be started again while
                // it is running.
                other_process.waitForFinished();
            }

            QStringList written;
            // After an undone export out.csv does not exist, so a file that is absent simply adds
            // no rows.
            for (const QString& f : {out, out2})
                if (QFileInfo::exists(f))
                    for (const QString& l : lines(read_back(f))) written << l.section(',', 16, 16).remove('"');
            // Sorting makes the comparison independent of which file holds a row. A receipt
            // written twice would show as an extra entry and a lost one as a gap.
            std::sort(written.begin(), written.end());
            EXPECT_EQ(written, (QStringList{"R1", "R2", "R3"}));
            // Ties the marks to the files: as many flagged receipts as rows written.
            EXPECT_EQ(con->scalar("SELECT COUNT(*) FROM receipt WHERE output_flg = 1").toInt(), written.size());
            EXPECT_EQ(con->scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
            EXPECT_EQ(QDir(QFileInfo(out).absolutePath()).entryList({"*.part"}, QDir::Files), QStringList{});
        }
    }
}
