// An export that runs while a second copy of the program opens the same
// client: every writer, paused after its part file or after its marks while
// another process opens the client. The opener leaves the export to its
// writer, and every line reaches the file exactly once.
#include "orvane/core/bank_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/core/settings.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/main_window.h"
#include "orvane/tabrel/yayoi_csv_exporter.h"
#include "tests/support/second_process.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

const char* const kRunningText = "この顧客では、別の画面で弥生CSV出力が実行中です。";

// Run as the second process: opens the client as a second copy of the
// program would, through the stand-alone window ("window") or the opening
// every window runs (init_db), and prints what it was told.
class SecondOpenerHelper : public test::TestEnv {};

TEST_F(SecondOpenerHelper, Open) {
    const QString db = qEnvironmentVariable("ORVANE_SECOND_OPENER_DB");
    if (db.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    QString told;
    if (qEnvironmentVariable("ORVANE_SECOND_OPENER") == "window") {
        tabrel::MainWindow w;
        w.open_db(db);
        ASSERT_EQ(w.db_path(), db);
        for (const test::Shown& s : prompts.shown) told += s.title + "|" + s.text + "\n";
    } else {
        QList<ExportWriter> running;
        init_db(db, false, &running).close();
        told = running_exports_text(running);
    }
    std::printf("%s\n", told.toUtf8().constData());
    std::fflush(stdout);
}

// What the hook below does when the writer reaches its stage.
struct Opening {
    QString db;
    QString opener;
    QByteArray stage;
    test::ChildRun child;
    int runs = 0;
} g_opening;

void open_from_second_process(const char* stage) {
    if (g_opening.stage != stage) return;
    ++g_opening.runs;
    g_opening.child = test::run_helper_process("SecondOpenerHelper.Open", {{"ORVANE_SECOND_OPENER_DB", g_opening.db},
                                                                           {"ORVANE_SECOND_OPENER", g_opening.opener}});
}

class ExportSecondOpenerTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_client_zei({});
        db = path("client.db");
        init_db(db).close();
        QDir().mkpath(path("out"));
        out = path("out/弥生.csv");
    }
    void TearDown() override {
        set_export_stop_hook(nullptr);
        set_client_zei({});
        TestEnv::TearDown();
    }
    int scalar(const QString& sql) { return connect(db).scalar(sql).toInt(); }
    static QByteArray bytes_of(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Two 1,100-yen lines of each writer's kind, and the export the program
    // would run on what is still to be written.
    struct Writer {
        const char* name;
        std::function<void(ExportSecondOpenerTest&)> fill;
        std::function<void(ExportSecondOpenerTest&, const QString& out)> run;
        const char* still_to_write;  // SQL: lines (or statements) not yet written
    };
    static QList<Writer> writers() {
        return {
            {"receipt",
             [](ExportSecondOpenerTest& t) {
                 auto con = connect(t.db);
                 for (int id : {1, 2})
                     con.execute("INSERT INTO receipt (id, status, receipt_date, amount, kari_kanjo, kari_zei) "
                                 "VALUES (?, 'confirmed', '2025-04-0' || ?, 1100, '消耗品費', '課税仕入')",
                                 {id, id});
             },
             [](ExportSecondOpenerTest& t, const QString& o) { YayoiReceiptExporter(t.db).export_(o); },
             "SELECT COUNT(*) FROM receipt WHERE output_flg = 0"},
            {"passbook",
             [](ExportSecondOpenerTest& t) {
                 BankAccount a;
                 a.name = "普通";
                 const qint64 acc = BankAccountRepository(t.db).save(a);
                 PassbookRepository repo(t.db);
                 QList<QVariantMap> lines;
                 for (const char* d : {"2025-04-01", "2025-04-02"})
                     lines << QVariantMap{{"txn_date", d},          {"direction", "out"},   {"amount", 1100},
                                          {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入"}, {"kasi_kanjo", "普通預金"}};
                 const qint64 s = repo.create_statement(acc, "p.png", {});
                 repo.replace_lines(s, acc, lines);
                 repo.update_statement(s, {{"status", "confirmed"}});
             },
             [](ExportSecondOpenerTest& t, const QString& o) {
                 const qint64 acc = connect(t.db).scalar("SELECT MIN(id) FROM bank_account").toLongLong();
                 export_account(t.db, acc, {}, o);
             },
             "SELECT COUNT(*) FROM bank_statement WHERE output_flg = 0"},
            {"card",
             [](ExportSecondOpenerTest& t) {
                 CcRepository repo(t.db);
                 QList<QVariantMap> uses;
                 for (const char* d : {"2025-04-01", "2025-04-02"})
                     uses << QVariantMap{{"use_date", d},
                                         {"payee", "文具店"},
                                         {"amount", 1100},
                                         {"kari_kanjo", "消耗品費"},
                                         {"kari_zei", "課税仕入"}};
                 const qint64 s = repo.create_statement("c.png", {}, "カード", "未払金", {}, "2025-04-30");
                 repo.replace_lines(s, uses);
                 repo.update_statement(s, {{"status", "confirmed"}});
             },
             [](ExportSecondOpenerTest& t, const QString& o) { export_statements(t.db, {}, std::nullopt, o); },
             "SELECT COUNT(*) FROM cc_statement WHERE output_flg = 0"},
            {"invoice",
             [](ExportSecondOpenerTest& t) {
                 InvoiceRepository repo(t.db);
                 for (const char* d : {"2025-04-01", "2025-04-02"}) {
                     const qint64 id = repo.add("sales", "f.pdf", "", "");
                     repo.update(id, {{"inv_date", d},
                                      {"amount", 1100},
                                      {"kari_kanjo", "売掛金"},
                                      {"kasi_kanjo", "売上高"},
                                      {"kasi_zei", "課税売上"},
                                      {"status", "confirmed"}});
                 }
             },
             [](ExportSecondOpenerTest& t, const QString& o) { invoice::export_invoices(t.db, "sales", o); },
             "SELECT COUNT(*) FROM invoice WHERE output_flg = 0"},
            {"payroll",
             [](ExportSecondOpenerTest& t) {
                 SalaryRepository repo(t.db);
                 const qint64 s = repo.create_statement("w.pdf", {}, "2025-04-25");
                 QList<QVariantMap> emps;
                 for (const char* name : {"山田", "佐藤"})
                     emps << QVariantMap{{"emp_name", name}, {"salary", 1100}, {"net_pay", 1100}};
                 repo.replace_lines(s, emps);
             },
             [](ExportSecondOpenerTest& t, const QString& o) {
                 // The page offers the ledgers not yet written.
                 QList<qint64> ids;
                 for (const QVariantMap& r : connect(t.db).query("SELECT id FROM salary_statement WHERE output_flg = 0"))
                     ids << r.value("id").toLongLong();
                 export_salary(t.db, o, ids);
             },
             "SELECT COUNT(*) FROM salary_statement WHERE output_flg = 0"},
            {"package",
             [](ExportSecondOpenerTest& t) {
                 auto con = connect(t.db);
                 for (const char* d : {"2025/04/01", "2025/04/02"})
                     con.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kari_kanjo_name, "
                                 "kari_zei_kubun, kasi_kanjo_name, kingaku, status) "
                                 "VALUES (1, ?, '消耗品費', '課税仕入', '普通預金', 1100, 'ok')",
                                 {QString(d)});
             },
             [](ExportSecondOpenerTest& t, const QString& o) { tabrel::YayoiCsvExporter(t.db).export_(o); },
             "SELECT COUNT(*) FROM conv_shiwake"},
        };
    }

    QString db;
    QString out;
};

TEST_F(ExportSecondOpenerTest, AnExportRunningWhileASecondProcessOpensTheClientReachesItsFileOnce) {
    struct Case {
        QString opener;
        const char* stage;
    };
    for (const Writer& w : writers()) {
        QList<Case> cases = {{"core", "written"}, {"core", "marked"}};
        // The stand-alone window opens through its own path; one writer is enough.
        if (w.name == QByteArray("package")) cases << Case{"window", "written"};
        // What the export writes when nobody interferes.
        TearDown();
        SetUp();
        w.fill(*this);
        w.run(*this, out);
        const QByteArray expected = bytes_of(out);
        ASSERT_GE(expected.count("\r\n"), 2) << w.name;

        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + " " + c.opener.toStdString() + " " + c.stage);
            TearDown();
            SetUp();
            w.fill(*this);
            g_opening = {db, c.opener, c.stage, {}, 0};
            set_export_stop_hook(open_from_second_process);
            EXPECT_NO_THROW(w.run(*this, out));
            set_export_stop_hook(nullptr);
            ASSERT_EQ(g_opening.runs, 1);
            EXPECT_EQ(g_opening.child.exit_code, 0) << g_opening.child.output.toStdString();
            // The second copy was told, and left the export to its writer.
            EXPECT_TRUE(g_opening.child.output.contains(kRunningText)) << g_opening.child.output.toStdString();
            EXPECT_EQ(bytes_of(out), expected);
            EXPECT_EQ(scalar(w.still_to_write), 0);

            // Both have closed: the next opening finds nothing left, and the
            // next export has nothing to write.
            init_db(db).close();
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM export_pending"), 0);
            const QString again = path("out/again.csv");
            try {
                w.run(*this, again);
            } catch (const std::exception&) {
            }
            EXPECT_EQ(bytes_of(again).count("\r\n"), 0);
            EXPECT_EQ(QDir(path("out")).entryList({"*.part"}, QDir::Files), QStringList{});
        }
    }
}

}  // namespace
