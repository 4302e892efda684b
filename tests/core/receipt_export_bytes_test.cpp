// The exact bytes of a receipt export over a mix of receipts, under two
// configurations, and the marks it leaves.
#include "orvane/core/db.h"
#include "orvane/core/settings.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Fixes what could make the exported bytes differ between runs: the clock stands still and the
// client's tax names start out empty. Both are held outside the fixture, so TearDown has to put
// them back before the next test.
class ReceiptExportBytesTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_clock(&clk);
        set_client_zei({});
    }
    void TearDown() override {
        // clk is a member and dies with the fixture, so the pointer handed over in SetUp must be
        // withdrawn here or it would dangle.
        set_clock(nullptr);
        set_client_zei({});
        TestEnv::TearDown();
    }

    // Fills a new client database with twelve receipts and returns its path. The test needs one
    // per configuration, since an export marks what it writes and a second run over the same
    // receipts would find none left.
    QString make_db(const QString& name) {
        const QString db = path(name);
        auto con = init_db(db);
        // The fields stand in the order of the INSERT's columns below, because bind_all() gets the
        // values by position.
        struct R {
            const char* status;
            int exclude;
            const char* date;
            QVariant amount;
            const char* kk;
            const char* kh;
            const char* kz;
            const char* sk;
            const char* sh;
            const char* sz;
            const char* t1;
            const char* t2;
            const char* invoice;
            int qualified;
            int flg;
        };
        // The first six are written. The next four count as skipped: excluded, zero amount, the
        // account 未確定, no date. The last two, one with its output flag already set and one still
        // analyzed, are not picked up and appear in neither count. The row order also fixes the
        // ids by which the marks are read later.
        const R rows[] = {
            {"confirmed", 0, "2025-04-02", 1100.0, "消耗品費", "", "課税仕入", "", "", "", "文具", "", "", 0, 0},
            {"confirmed", 0, "2025-04-01", 1080.0, " 会議費 ", "弁当", "課税仕入軽", "普通預金", "みどり", "対象外", " 打合せ ", "弁当代", "T1234567890123", 0, 0},
            {"confirmed", 0, "2025-04-01", 999.5, "旅費交通費", "", "課税仕入", "未払金", "", "", "", "タクシー \"深夜\"", "", 1, 0},
            // 70 % and 50 % of the input tax without an invoice.
            {"confirmed", 0, "2026-10-05", 5000.0, "接待交際費", "", "課税仕入", "", "", "", "贈答 café", "", "", 0, 0},
            {"confirmed", 0, "2029-12-01", 333.0, "通信費", "", "課税仕入8", "", "", "", "切手", "", "", 0, 0},
            {"confirmed", 0, "2025/05/01", 770.0, "雑費", "", "対象外", "現金", "", "", "雑", "", "", 0, 0},
            {"confirmed", 1, "2025-04-03", 500.0, "雑費", "", "課税仕入", "", "", "", "除外", "", "", 0, 0},
            {"confirmed", 0, "2025-04-03", 0.0, "雑費", "", "課税仕入", "", "", "", "零円", "", "", 0, 0},
            {"confirmed", 0, "2025-04-03", 500.0, "未確定", "", "課税仕入", "", "", "", "未定", "", "", 0, 0},
            {"confirmed", 0, "", 500.0, "雑費", "", "課税仕入", "", "", "", "日付なし", "", "", 0, 0},
            {"confirmed", 0, "2025-04-04", 500.0, "雑費", "", "課税仕入", "", "", "", "出力済", "", "", 0, 1},
            {"analyzed", 0, "2025-04-04", 500.0, "雑費", "", "課税仕入", "", "", "", "未確定", "", "", 0, 0},
        };
        sql::Transaction tx(con);
        auto st = con.prepare(
            "INSERT INTO receipt (status, exclude_flg, receipt_date, amount, kari_kanjo, kari_hojo, kari_zei, kasi_kanjo,"
            " kasi_hojo, kasi_zei, tekiyo, tekiyo2, invoice_no, qualified, output_flg)"
            " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        auto u = [](const char* s) { return QString::fromUtf8(s); };
        for (const R& r : rows) {
            st.bind_all({u(r.status), r.exclude, u(r.date), r.amount, u(r.kk), u(r.kh), u(r.kz), u(r.sk), u(r.sh),
                         u(r.sz), u(r.t1), u(r.t2), u(r.invoice), r.qualified, r.flg});
            st.run();
            // A stepped SQLite statement has to be reset before the next row's values can be bound
            // to it.
            st.reset();
        }
        tx.commit();
        return db;
    }

    test::FixedClock clk;
};

TEST_F(ReceiptExportBytesTest, FileAndMarksKeepTheirShape) {
    struct Case {
        const char* keiri;
        const char* hasu;
        const char* sha;
        qsizetype size;
        int rows, skipped;
        qint64 total;
    };
    // The total is in whole yen: 1100 + 1080 + 1000 + 5000 + 333 + 770 = 9283, where 999.5 goes to
    // its even neighbour 1000. Both configurations share it because the amounts stay
    // tax-inclusive; the category names and tax fields differ.
    const Case cases[] = {
        {"zeikomi", "floor", "9bf5a81efce9f0acb5a899e267c3be000a3fcb5fc923564193d08cd51c15beac", 902, 6, 4, 9283},
        {"zeinuki", "round", "6657c7a55909342e4b3d66f3d73e27964183e6ac805d4fff79f310358f87dc00", 899, 6, 4, 9283},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // n is raised in the next line, so the database and the file of a case share a number:
        // client0.db goes with out0.csv.
        const QString db = make_db(QStringLiteral("client%1.db").arg(n));
        const QString out = path(QStringLiteral("out%1.csv").arg(n++));
        SettingsMap cfg;
        cfg.set("keiri_type", QString::fromLatin1(c.keiri));
        cfg.set("hasu_type", QString::fromLatin1(c.hasu));
        const ExportResult r = YayoiReceiptExporter(db, &cfg).export_(out);
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(sha, QString::fromLatin1(c.sha));
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(r.total_rows, c.rows);
        EXPECT_EQ(r.skipped, c.skipped);
        EXPECT_EQ(r.total_amount, c.total);
        // The description café lost its é; two skipped receipts, one left
        // out for its date and one for its amount.
        ASSERT_EQ(r.warnings.size(), 5);
        // Taking the first warning relies on the size check above, which ends the test when the
        // list has another length.
        EXPECT_EQ(r.warnings.first(), QString::fromUtf8("cp932で書けない文字を「?」にしました: 摘要 1 行（é）"));
        // The marks: written receipts exported at the clock's time, the rest as they were.
        auto con = sql::Database::open(db);
        // A receipt becomes status/flag/time, with t where updated_at is the fixed clock's time
        // and - otherwise.
        QStringList marks;
        for (const auto& m : con.query("SELECT status, output_flg, updated_at FROM receipt ORDER BY id"))
            marks << QStringLiteral("%1/%2/%3").arg(m["status"].toString(), m["output_flg"].toString(),
                                                    m["updated_at"].toString() == u"2025-06-01 10:00:00" ? "t" : "-");
        // The eleventh, confirmed/1/-, had its flag set before the run and must not get a new
        // time.
        EXPECT_EQ(marks.join(' '), QStringLiteral("exported/1/t exported/1/t exported/1/t exported/1/t exported/1/t "
                                                  "exported/1/t confirmed/0/- confirmed/0/- confirmed/0/- "
                                                  "confirmed/0/- confirmed/1/- analyzed/0/-"));
    }
}

}  // namespace
