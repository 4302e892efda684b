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
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class ReceiptExportTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_clock(&clk);
        set_client_zei({});
        db = path("client.db");
        out = path("out.csv");
        con = std::make_unique<sql::Database>(init_db(db));
    }
    void TearDown() override {
        con.reset();
        set_clock(nullptr);
        set_client_zei({});
        TestEnv::TearDown();
    }

    // One receipt; unnamed columns keep their defaults apart from a
    // confirmed status, an amount and a debit account.
    void add(qint64 id, QVariantMap cols) {
        QVariantMap base{{"status", "confirmed"}, {"amount", 1100.0}, {"kari_kanjo", "消耗品費"},
                         {"kari_zei", "課税仕入"}, {"receipt_date", "2025-04-01"}};
        for (auto it = cols.cbegin(); it != cols.cend(); ++it) base[it.key()] = it.value();
        QStringList names{"id"}, marks{"?"};
        QVariantList values{id};
        for (auto it = base.cbegin(); it != base.cend(); ++it) {
            names << it.key();
            marks << "?";
            values << it.value();
        }
        con->execute(QString("INSERT INTO receipt (%1) VALUES (%2)").arg(names.join(','), marks.join(',')), values);
    }

    QString read_back(const QString& p) {
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const auto text = cp932::decode_strict(bytes);
        EXPECT_TRUE(text.has_value());
        return text.value_or(QString());
    }

    QStringList lines(const QString& text) {
        QStringList l = text.split("\r\n");
        EXPECT_TRUE(l.isEmpty() || l.last().isEmpty()) << "the last row ends with CR LF";
        if (!l.isEmpty()) l.removeLast();
        return l;
    }

    QVariantMap row(qint64 id) {
        return con->query("SELECT status, output_flg, updated_at FROM receipt WHERE id = ?", {id}).value(0);
    }

    ExportResult run(const SettingsMap* cfg = nullptr, std::optional<QList<qint64>> ids = std::nullopt,
                     bool mark = true) {
        return YayoiReceiptExporter(db, cfg).export_(out, ids, mark);
    }

    test::FixedClock clk;
    QString db;
    QString out;
    std::unique_ptr<sql::Database> con;
};

SettingsMap config(const QString& keiri, const QString& hasu) {
    SettingsMap m;
    m.set("keiri_type", keiri);
    m.set("hasu_type", hasu);
    return m;
}

}  // namespace

TEST_F(ReceiptExportTest, WritesConfirmedReceiptsByDateThenIdWithEveryField) {
    add(7, {{"receipt_date", "2024-05-02"}, {"tekiyo", "七"}, {"kasi_kanjo", "普通預金"}, {"kasi_hojo", "みずほ"},
            {"kari_hojo", "文具"}});
    add(9, {{"receipt_date", "2024-05-01"}, {"tekiyo", ""}, {"tekiyo2", "駐車代"}, {"kasi_zei", "対象外"}});
    // A registration number alone makes the receipt qualified; the empty
    // credit account is cash.
    add(4, {{"receipt_date", "2024-05-01"}, {"tekiyo", " 会議 "}, {"tekiyo2", "打合せ弁当"},
            {"invoice_no", "T1234567890123"}, {"qualified", 0}, {"kari_kanjo", " 会議費 "}, {"amount", 1100.4}});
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
    const QString tail = R"("","","0","","","0","0","no")";
    EXPECT_EQ(l[0], R"("2000","","","2024/05/01","会議費","","","課対仕入込10%適格","1100","0","現金","","","対象外","1100","0","会議　打合せ弁当",)" + tail);
    EXPECT_EQ(l[1], R"("2000","","","2024/05/01","消耗品費","","","課対仕入込10%区分80%","1100","0","現金","","","対象外","1100","0","駐車代",)" + tail);
    EXPECT_EQ(l[2], R"("2000","","","2024/05/02","消耗品費","文具","","課対仕入込10%区分80%","1100","0","普通預金","みずほ","","対象外","1100","0","七",)" + tail);

    for (qint64 id : {4, 7, 9}) {
        EXPECT_EQ(row(id).value("status").toString(), "exported") << id;
        EXPECT_EQ(row(id).value("output_flg").toInt(), 1) << id;
        EXPECT_EQ(row(id).value("updated_at").toString(), "2025-06-01 10:00:00") << id;
    }
    EXPECT_EQ(row(5).value("status").toString(), "analyzed");
    EXPECT_EQ(row(8).value("status").toString(), "confirmed");

    // Nothing is left for a second run: an empty file, nothing marked.
    EXPECT_EQ(run().total_rows, 0);
    EXPECT_EQ(QFile(out).size(), 0);
}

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
    add(4, {{"kari_kanjo", "  "}});
    add(5, {{"kari_kanjo", " 未確定 "}});
    add(6, {{"amount", -500.0}});
    add(7, {});

    const ExportResult r = run();
    EXPECT_EQ(r.total_rows, 1);
    EXPECT_EQ(r.skipped, 6);
    const QStringList want{"id=2: 金額または借方科目が未設定でスキップ", "id=3: 金額または借方科目が未設定でスキップ",
                           "id=4: 金額または借方科目が未設定でスキップ", "id=5: 金額または借方科目が未設定でスキップ",
                           "id=6: 金額または借方科目が未設定でスキップ",
                           "書き出さなかった行: 3 行（日付なし・金額0以下）"};
    EXPECT_EQ(r.warnings, want);
    EXPECT_EQ(lines(read_back(out)).size(), 1);
    for (qint64 id : {1, 2, 3, 4, 5, 6}) {
        EXPECT_EQ(row(id).value("status").toString(), "confirmed") << id;
        EXPECT_EQ(row(id).value("output_flg").toInt(), 0) << id;
    }
    EXPECT_EQ(row(7).value("status").toString(), "exported");

    // Completed later, a skipped receipt is offered to the next export.
    con->execute("UPDATE receipt SET amount = 300 WHERE id = 2");
    EXPECT_EQ(run().total_rows, 1);
    EXPECT_EQ(row(2).value("status").toString(), "exported");
}

TEST_F(ReceiptExportTest, IdListExportsExactlyThoseAndMarkingCanBeOff) {
    add(3, {{"status", "analyzed"}, {"receipt_date", "2025-05-02"}});
    add(1, {{"status", "exported"}, {"output_flg", 1}, {"receipt_date", "2025-05-03"}});
    add(2, {{"receipt_date", "2025-05-01"}});

    ExportResult r = run(nullptr, QList<qint64>{1, 3, 99}, false);
    EXPECT_EQ(r.total_rows, 2);
    QStringList l = lines(read_back(out));
    ASSERT_EQ(l.size(), 2);
    EXPECT_TRUE(l[0].contains("2025/05/02"));
    EXPECT_TRUE(l[1].contains("2025/05/03"));
    EXPECT_EQ(row(3).value("status").toString(), "analyzed");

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
        ASSERT_EQ(run(&cfg).total_rows, 1) << id;
        const QStringList f = lines(read_back(out)).value(0).mid(1).chopped(1).split(R"(",")");
        ASSERT_EQ(f.size(), 25) << id;
        EXPECT_EQ(f[7], c.h) << id;
        EXPECT_EQ(f[8], c.i) << id;
        EXPECT_EQ(f[9], c.j) << id;
        EXPECT_EQ(f[14], c.i) << id;
        EXPECT_EQ(f[15], "0") << id;
    }
}

TEST_F(ReceiptExportTest, InvoiceSuffixFollowsTheReceiptDate) {
    struct Case {
        const char* date;
        int qualified;
        const char* invoice_no;
        const char* h;
    };
    const Case cases[] = {
        {"2026-09-30", 0, "", "課対仕入込10%区分80%"},
        {"2026-10-01", 0, "", "課対仕入込10%区分50%"},
        {"2026-10-1", 0, "", "課対仕入込10%区分50%"},
        {"2029/10/01", 0, "", "課対仕入込10%区分控不"},
        {"2029-10-01", 1, "", "課対仕入込10%適格"},
        {"2029-10-01", 0, "T9999999999999", "課対仕入込10%適格"},
    };
    qint64 id = 0;
    for (const Case& c : cases) {
        ++id;
        add(id, {{"receipt_date", c.date}, {"qualified", c.qualified}, {"invoice_no", c.invoice_no}});
        ASSERT_EQ(run().total_rows, 1) << c.date;
        const QStringList f = lines(read_back(out)).value(0).mid(1).chopped(1).split(R"(",")");
        ASSERT_EQ(f.size(), 25);
        EXPECT_EQ(f[3], QString(c.date).replace('-', '/')) << c.date;
        EXPECT_EQ(f[7], c.h) << c.date;
    }
}

TEST_F(ReceiptExportTest, FileThatCannotBeWrittenMarksNothing) {
    add(1, {});
    out = path("missing/folder/out.csv");
    try {
        run();
        FAIL() << "no error";
    } catch (const YayoiWriteError& e) {
        EXPECT_EQ(e.path, out);
        EXPECT_FALSE(e.error.isEmpty());
    }
    EXPECT_EQ(row(1).value("status").toString(), "confirmed");
    EXPECT_EQ(row(1).value("output_flg").toInt(), 0);
    EXPECT_FALSE(QFile::exists(out));
}

TEST_F(ReceiptExportTest, ClientTaxNamesAreUsedForTheCreditSide) {
    con->execute("DELETE FROM mst_zei");
    con->execute("INSERT INTO mst_zei (zei_kubun, is_valid) VALUES ('課対仕入10%', 1), ('対象外', 1)");
    add(1, {{"kasi_zei", ""}, {"tekiyo", QString("長い摘要").repeated(15)}});
    ASSERT_EQ(run().total_rows, 1);
    const QStringList f = lines(read_back(out)).value(0).mid(1).chopped(1).split(R"(",")");
    ASSERT_EQ(f.size(), 25);
    // Purchase names are rebuilt whatever the client's list holds.
    EXPECT_EQ(f[7], "課対仕入込10%区分80%");
    EXPECT_EQ(f[13], "対象外");
    EXPECT_EQ(f[16], QString("長い摘要").repeated(12));
}

// Run as a second process: exports the client's receipts and ends itself at
// the named stage, as a kill would.
TEST(ReceiptExportKillHelper, StopAt) {
    const QByteArray db = qgetenv("ORVANE_KILL_DB");
    if (db.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    static QByteArray stage = qgetenv("ORVANE_KILL_STAGE");
    set_export_stop_hook([](const char* s) {
        if (stage == s) std::_Exit(0);
    });
    YayoiReceiptExporter(QString::fromUtf8(db)).export_(qEnvironmentVariable("ORVANE_KILL_OUT"));
    std::_Exit(3);  // the stage was never reached
}

TEST_F(ReceiptExportTest, KilledExportIsFinishedOrUndoneAtTheNextOpen) {
    for (const char* stage : {"written", "marked"}) {
        SCOPED_TRACE(stage);
        con->execute("DELETE FROM receipt");
        QFile::remove(out);
        add(1, {});
        add(2, {{"receipt_date", "2025-04-02"}});
        const test::ChildRun child = test::run_helper_process(
            "ReceiptExportKillHelper.StopAt",
            {{"ORVANE_KILL_DB", db}, {"ORVANE_KILL_OUT", out}, {"ORVANE_KILL_STAGE", stage}, {"HOME", home()}});
        ASSERT_EQ(child.exit_code, 0) << child.output.toStdString();
        // Cut off at its stage: pending, nothing under the final name yet.
        ASSERT_EQ(con->scalar("SELECT COUNT(*) FROM export_pending").toInt(), 1) << child.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));

        init_db(db).close();  // the client is opened again
        EXPECT_EQ(con->scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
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
