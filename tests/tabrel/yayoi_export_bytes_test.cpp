// The exact bytes of a package export and its preview over a mix of every
// entry form, under two configurations. Any change to what reaches Yayoi
// shows here first.
#include "orvane/tabrel/package_writer.h"

#include "orvane/core/db.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using orvane::sql::Database;

// Each case builds a fresh client, since an export changes the database it reads, and runs the
// exporter twice on it: once for the preview text and once for the file.
class PackageExportBytesTest : public orvane::test::TestEnv {
protected:
    // Clears the client tax settings, which are held outside the fixture, so that they do not
    // carry over into another test.
    void TearDown() override {
        orvane::set_client_zei({});
        orvane::test::TestEnv::TearDown();
    }

    // A client database holding every entry form the writer knows.
    QString make_db(const QString& name) {
        const QString db = path(name);
        auto con = orvane::init_db(db);
        // Only the six tax classes inserted below remain, so the expected bytes do not depend on
        // the list a new database starts with.
        con.exec("DELETE FROM mst_zei");
        con.exec("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, is_valid) VALUES('給与手当', '費用', 1)");
        for (const char* z : {"対象外", "課税仕入10%", "課税仕入8%(軽)", "課税売上10%", "非課仕入", "不課税"})
            con.execute("INSERT INTO mst_zei(zei_kubun, is_valid) VALUES(?, 1)", {QString::fromUtf8(z)});
        const char* sql =
            "INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, shi_date,"
            " kari_kanjo_name, kari_hojo_name, kari_zei_kubun, kasi_kanjo_name, kasi_hojo_name, kasi_zei_kubun,"
            " kingaku, tekiyo, tekiyo2, tekiyo3, status, output_flg) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
        // One row of conv_shiwake. The members follow the columns of the SQL and the values of
        // bind_all, so a new column has to be added in all three. A rule of 0 is a single line, a
        // positive one a compound entry, and -1 an aggregate entry.
        struct L {
            qint64 hist, row, rule, no;
            const char* date;
            const char* kk;
            const char* kh;
            const char* kz;
            const char* sk;
            const char* sh;
            const char* sz;
            double amt;
            const char* t1;
            const char* t2;
            const char* t3;
            const char* status;
            int flg;
        };
        const L lines[] = {
            // Single lines: taxed, untaxed, sub-accounts, quotes, characters outside the code page.
            {1, 0, 0, 0, "2025/04/15", "支払手数料", "", "課税仕入", "普通預金", "みどり", "対象外", 1100, "振込手数料", "", "", "ok", 0},
            {1, 1, 0, 0, "2025-04-16", "消耗品費", "文具", "課税仕入軽", "現金", "", "対象外", 1000.6, " 文具 \"A4\" ", "", "  ", "ok", 0},
            {1, 2, 0, 0, "20250417", "受取利息", "", "非課売上", "", "", "", 12, "利息", "café", "第３期", "ok", 0},
            {1, 3, 0, 0, "2025/04/18", "旅費交通費", "", "課税仕入8", "普通預金", "", "不課税", 777,
             "とても長い摘要の文字列がここに続いていて四十八文字を超えるところで切られることを確かめるための行です", "", "", "ok", 0},
            {1, 4, 0, 0, "2025/04/18", "雑費", "", "", "普通預金", "", "", 500, "未変換", "", "", "unconv", 0},
            {1, 5, 0, 0, "2025/04/18", "雑費", "", "", "普通預金", "", "", 500, "出力済", "", "", "ok", 1},
            {1, 6, 0, 0, "2025/4/9", "会議費", "", "課税仕入", "未払金", "", "対象外", 3300, "打合せ", "", "", "ok", 0},
            // A compound entry of three lines and one compound line alone.
            {1, 7, 3, 0, "2025/04/20", "給与手当", "", "対象外", "", "", "", 300000, "給与", "", "", "ok", 0},
            {1, 7, 3, 1, "2025/04/20", "", "", "", "普通預金", "みどり", "対象外", 270000, "給与振込", "", "", "ok", 0},
            {1, 7, 3, 2, "2025/04/20", "", "", "", "預り金", "源泉所得税", "対象外", 30000, "源泉徴収", "", "", "ok", 0},
            {1, 8, 5, 0, "2025/04/21", "支払手数料", "", "課税仕入", "普通預金", "", "対象外", 440, "手数料", "", "", "ok", 0},
            // An aggregate entry with a header and three debit lines, one without an account.
            {1, 9, -1, 0, "2025/04/30", "", "", "", "未払金", "カード", "対象外", 5500, "カード", "", "", "ok", 0},
            {1, 9, -1, 1, "2025/04/30", "消耗品費", "", "課税仕入", "", "", "", 2200, "文具店", "", "", "ok", 0},
            {1, 10, -1, 2, "2025/04/30", "", "", "", "", "", "", 1100, "不明", "", "", "ok", 0},
            {1, 11, -1, 3, "2025/04/30", "旅費交通費", "", "課税仕入", "", "", "", 3300, "タクシー", "", "", "ok", 0},
            // The older aggregate form of a second batch: no header line.
            {2, 0, -1, 1, "2025/05/01", "通信費", "", "課税仕入", "普通預金", "", "対象外", 1980, "電話", "", "", "ok", 0},
            {2, 1, -1, 2, "2025/05/01", "通信費", "", "課税仕入", "", "", "", 2980, "回線", "", "", "ok", 0},
            {2, 2, 0, 0, "2025/03/31", "売掛金", "", "対象外", "売上高", "", "課税売上", 11000, "売上", "", "", "ok", 0},
        };
        // All lines go in under one transaction, ended by the commit after the loop.
        orvane::sql::Transaction tx(con);
        auto st = con.prepare(QString::fromLatin1(sql));
        auto u = [](const char* s) { return QString::fromUtf8(s); };
        for (const L& l : lines) {
            st.bind_all({l.hist, l.row, l.rule, l.no, u(l.date), u(l.kk), u(l.kh), u(l.kz), u(l.sk), u(l.sh),
                         u(l.sz), l.amt, u(l.t1), u(l.t2), u(l.t3), u(l.status), l.flg});
            st.run();
            // A statement must be reset before it can be bound and run for the next line.
            st.reset();
        }
        tx.commit();
        return db;
    }

    // Lowercase hex, the form in which the expected digests are written.
    static QString sha(const QByteArray& b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
    }
};

// A digest shows only that some byte changed; the size and the three counts help to tell what. A
// deliberate change of the output means renewing all of them together. The preview is hashed as
// UTF-8 and the file as its raw bytes, so the two digests of a case are not comparable.
TEST_F(PackageExportBytesTest, ExportAndPreviewKeepTheirBytes) {
    struct Case {
        QVariantMap config;
        const char* preview;
        const char* file;
        qsizetype size;
        // The first case passes over two lines, the unconverted one and the one already exported.
        // With output_only_ok false the unconverted line is written as well: skipped falls from 2
        // to 1, rows rise from 14 to 15 and entries from 9 to 10.
        int rows, entries, skipped;
    };
    // The single line of 受取利息 without a credit account is never written.
    const Case cases[] = {
        {{},
         "cdf355d44e1113aaa5c4ae55c57f1e867c0f37f8ea6dcbaa4bab3455630a7036",
         "7cb28063c2d1668dd3c01e8363c9659071c85284d0e1d56c34d32fc4f88b0fbb", 2017, 14, 9, 2},
        {{{"keiri_type", "zeinuki"}, {"hasu_type", "round"}, {"use_denno", true}, {"denno_start", 100},
          {"bumon_name", "本社"}, {"kessan_mode", "中決"}, {"output_only_ok", false}},
         "b78afdfaae3d7c67d22c356a21a73034b54780997bd6e515a02df8bd93b2d877",
         "7a815242cff6e52a0164e98d51631e86f5dbd2146c1e26ba4445f88e4939e755", 2344, 15, 10, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString db = make_db(QStringLiteral("client%1.db").arg(n));
        // The out folder is not created here, so the export has to make it. n is raised on this
        // line, after the database name was built: client0.db goes with out0.
        const QString out = path(QStringLiteral("out%1/yayoi.csv").arg(n++));
        // The preview runs before the export and must leave the lines alone, or the file's digest
        // and counts would be off.
        const QString preview = tabrel::YayoiCsvExporter(db, c.config).export_to_string();
        const tabrel::ExportResult r = tabrel::YayoiCsvExporter(db, c.config).export_(out);
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // n is already raised, so a failure in the first case, client0.db, is traced as 1.
        SCOPED_TRACE(n);
        EXPECT_EQ(sha(preview.toUtf8()), QString::fromLatin1(c.preview));
        EXPECT_EQ(sha(bytes), QString::fromLatin1(c.file));
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(r.total_rows, c.rows);
        EXPECT_EQ(r.shiwake_count, c.entries);
        EXPECT_EQ(r.skipped_count, c.skipped);
        // The history's total is the file's own, counted as the rows are written.
        EXPECT_EQ(r.total_amount, orvane::yayoi_debit_total(bytes));
    }
}

}  // namespace
