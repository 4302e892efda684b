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
#include "orvane/tool/tool_window.h"
#include "orvane/tabrel/package_writer.h"
#include "tests/support/second_process.h"
#include "tests/support/test_env.h"
#include "tests/tabrel/export_writers.h"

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

    QString db;
    QString out;
};

TEST_F(ExportSecondOpenerTest, AnExportRunningWhileASecondProcessOpensTheClientReachesItsFileOnce) {
    struct Case {
        QString opener;
        const char* stage;
    };
    for (const test::WriterCase& w : test::writer_cases()) {
        QList<Case> cases = {{"core", "written"}, {"core", "marked"}};
        // The stand-alone window opens through its own path; one writer is enough.
        if (w.name == QByteArray("package")) cases << Case{"window", "written"};
        // What the export writes when nobody interferes.
        TearDown();
        SetUp();
        w.fill(db);
        w.run(db, out);
        const QByteArray expected = bytes_of(out);
        ASSERT_GE(expected.count("\r\n"), 2) << w.name;

        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + " " + c.opener.toStdString() + " " + c.stage);
            TearDown();
            SetUp();
            w.fill(db);
            g_opening = {db, c.opener, c.stage, {}, 0};
            set_export_stop_hook(open_from_second_process);
            EXPECT_NO_THROW(w.run(db, out));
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
                w.run(db, again);
            } catch (const std::exception&) {
            }
            EXPECT_EQ(bytes_of(again).count("\r\n"), 0);
            EXPECT_EQ(QDir(path("out")).entryList({"*.part"}, QDir::Files), QStringList{});
        }
    }
}

}  // namespace
