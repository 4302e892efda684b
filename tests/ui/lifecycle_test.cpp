#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/core/office_access.h"
#include "orvane/core/settings.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/excel_importer_dialog.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/card_select_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/tabrel_tab.h"
#include "tests/support/modal.h"
#include "tests/support/damaged_client.h"
#include "tests/support/second_process.h"
#include "tests/support/test_env.h"
#include "tests/support/unwind_leaks.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QProcess>
#include <QStatusBar>
#include <QStringListModel>
#include <QThreadPool>
#include <QTest>
#include <QToolBar>
#include <cstdio>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class LifecycleTest : public test::TestEnv {
protected:
    void SetUp() override {
        test::TestEnv::SetUp();
        set_pc_name_override("PC-A");
    }
    // A client database with its settings, closed.
    QString make_client(const QString& file, const QString& name, int year = 2025, int month = 4) {
        const QString p = path(file);
        QDir().mkpath(QFileInfo(p).absolutePath());
        init_db(p).close();
        ClientSettings cs;
        cs.client_name = name;
        cs.fiscal_year = year;
        cs.kaikei_start_mm = month;
        ClientSettingsRepository(p).save(cs);
        return p;
    }
    std::optional<LockHolder> holder(const QString& db) { return lock_holder(db); }
};

}  // namespace

TEST_F(LifecycleTest, OpeningAClientFillsTheHostAndTakesTheLock) {
    const QString a = make_client("clients/a.db", "田中商店");
    MainWindow w;
    w.open_db(a);
    EXPECT_EQ(w.db_path(), QFileInfo(a).absoluteFilePath());
    ASSERT_NE(w.con(), nullptr);
    ASSERT_NE(w.client(), nullptr);
    EXPECT_EQ(w.windowTitle(), "Orvane — 田中商店（2026年3月期／本則課税・税込経理）");
    EXPECT_EQ(holder(a)->pc, "PC-A");
    EXPECT_EQ(load_settings().str("last_db"), w.db_path());
    EXPECT_TRUE(w.kanjo_list().contains("旅費交通費"));
    ASSERT_NE(w.kanjo_model(), nullptr);
    EXPECT_EQ(w.kanjo_model()->stringList(), w.kanjo_list());
    EXPECT_FALSE(w.zei_list().isEmpty());
    EXPECT_EQ(w.tabrel_page->built_for(), w.db_path());
    for (QAction* act : {w.act_client, w.act_yayoi, w.act_img, w.act_csv, w.act_ai, w.act_export})
        EXPECT_TRUE(act->isEnabled()) << act->text().toStdString();
    w.outer->setCurrentIndex(2);
    for (QAction* act : {w.act_img, w.act_csv, w.act_ai, w.act_export}) EXPECT_FALSE(act->isEnabled());
    EXPECT_TRUE(w.act_client->isEnabled());
    w.outer->setCurrentIndex(0);
    EXPECT_TRUE(w.act_export->isEnabled());
    EXPECT_TRUE(prompts.shown.isEmpty());

    // The title without a client name: the file stem.
    const QString b = make_client("clients/b_2025.db", "");
    w.open_db(b);
    EXPECT_EQ(w.windowTitle(), "Orvane — b_2025");
    EXPECT_FALSE(QFile::exists(a + ".lock"));  // A's lock went with the switch
    EXPECT_EQ(holder(b)->pc, "PC-A");

    w.close();
    EXPECT_FALSE(QFile::exists(b + ".lock"));
}

TEST_F(LifecycleTest, AClientLockedByAnotherPcOpensOnlyWhenTheUserAgrees) {
    const QString a = make_client("a.db", "A社");
    const QString b = make_client("b.db", "B社");
    set_pc_name_override("PC-B");
    ASSERT_TRUE(acquire_lock(b).taken);
    const auto b_lock = holder(b);
    set_pc_name_override("PC-A");

    MainWindow w;
    w.open_db(a);
    prompts.answer(false);
    w.open_db(b);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, "使用中の顧客");
    EXPECT_EQ(prompts.shown[0].text,
              QString("この顧客は PC-B が使用中です（%1）。\n同時に編集するとデータが壊れる恐れがあります。\n\n"
                      "それでも開きますか？（相手が閉じ忘れただけなら開いてOK）")
                  .arg(b_lock->at));
    EXPECT_EQ(w.db_path(), QFileInfo(a).absoluteFilePath());  // nothing changed
    EXPECT_EQ(holder(a)->pc, "PC-A");
    EXPECT_EQ(holder(b)->pc, "PC-B");

    prompts.answer(true);
    w.open_db(b);
    EXPECT_EQ(w.db_path(), QFileInfo(b).absoluteFilePath());
    EXPECT_EQ(holder(b)->pc, "PC-A");
    EXPECT_FALSE(QFile::exists(a + ".lock"));
}

// はい to a client another PC holds: an export pending there may still be that
// PC's, even when its row names no writer or began more than a day ago; the
// window leaves it alone and says so.
TEST_F(LifecycleTest, AForcedOpenLeavesThePendingExportOfAClientAnotherPcHolds) {
    auto at = [](int hours_before) {
        return QDateTime::currentDateTime().addSecs(-3600 * hours_before).toString("yyyy-MM-dd HH:mm:ss");
    };
    const struct {
        const char* what;
        ExportWriter writer;
    } cases[] = {
        {"a row that names no writer", {"", "", 0, at(1)}},
        {"PC-B's row, a day and more ago", {"PC-B", "佐藤", 4242, at(25)}},
    };
    QDir().mkpath(path("out"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString tag = c.writer.pc.isEmpty() ? "none" : "b";
        const QString db = make_client("held_" + tag + ".db", "B社");
        const QString part = path("out/held_" + tag + ".csv.part");
        {
            sql::Database con = sql::Database::open(db);
            // The table as an export lays it down, then PC-B's export under way.
            commit_export(con, path("out/earlier.csv"), "x\r\n", [](sql::Database&) {});
            QFile f(part);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("a\r\n");
            f.close();
            con.execute("INSERT INTO export_pending (path, part_path, size, state, created_at, writer_pc, "
                        "writer_user, writer_pid) VALUES (?, ?, 3, 'writing', ?, ?, ?, ?)",
                        {path("out/held_" + tag + ".csv"), part, c.writer.started_at, c.writer.pc, c.writer.user, c.writer.pid});
        }
        set_pc_name_override("PC-B");
        ASSERT_TRUE(acquire_lock(db).taken);
        set_pc_name_override("PC-A");

        prompts.clear();
        prompts.answer(true);
        MainWindow w;
        w.open_db(db);
        ASSERT_EQ(w.db_path(), QFileInfo(db).absoluteFilePath());
        EXPECT_EQ(prompts.titles(), (QStringList{"使用中の顧客", "弥生CSV出力中"}));
        EXPECT_TRUE(QFile::exists(part));
        EXPECT_EQ(w.con()->scalar("SELECT COUNT(*) FROM export_pending").toInt(), 1);
        w.close();
        QFile::remove(part);
    }
}

// Asked to open the client it has open, the window keeps its lock: another
// PC is still asked before it opens the client.
TEST_F(LifecycleTest, OpeningTheOpenClientAgainKeepsItsLock) {
    const QString a = make_client("a.db", "A社");
    MainWindow w;
    w.open_db(a);
    w.open_db(a);
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(w.db_path(), QFileInfo(a).absoluteFilePath());
    ASSERT_TRUE(holder(a));
    EXPECT_EQ(holder(a)->pc, "PC-A");
    set_pc_name_override("PC-B");
    EXPECT_FALSE(acquire_lock(a).taken);
    set_pc_name_override("PC-A");
    w.close();
    EXPECT_FALSE(QFile::exists(a + ".lock"));
}

TEST_F(LifecycleTest, SwitchingAwayReleasesOnlyOurOwnLock) {
    const QString a = make_client("a.db", "A社");
    const QString b = make_client("b.db", "B社");
    MainWindow w;
    w.open_db(a);
    // Another PC forced its way into A meanwhile.
    set_pc_name_override("PC-B");
    acquire_lock(a, true);
    set_pc_name_override("PC-A");
    w.open_db(b);
    EXPECT_EQ(holder(a)->pc, "PC-B");
}

TEST_F(LifecycleTest, AFailureWhileOpeningLeavesThePreviousClientOpen) {
    const QString a = make_client("a.db", "A社");
    const QString bad = write_file("bad.db", QByteArray(4096, 'x'));  // not a database
    MainWindow w;
    w.open_db(a);
    EXPECT_ANY_THROW(w.open_db(bad));
    EXPECT_EQ(w.db_path(), QFileInfo(a).absoluteFilePath());
    ASSERT_NE(w.con(), nullptr);
    EXPECT_EQ(w.con()->scalar("SELECT COUNT(*) FROM mst_kamoku").toInt(), int(DEFAULT_KAMOKU.size()));
    EXPECT_EQ(w.windowTitle(), "Orvane — A社（2026年3月期／本則課税・税込経理）");
    EXPECT_EQ(holder(a)->pc, "PC-A");
    EXPECT_FALSE(QFile::exists(bad + ".lock"));  // no stale lock
    EXPECT_EQ(load_settings().str("last_db"), w.db_path());

    SettingsMap m = load_settings();
    m.set("last_db", "");
    save_settings(m);
    MainWindow fresh;  // with no client before: still none after
    EXPECT_ANY_THROW(fresh.open_db(bad));
    EXPECT_EQ(fresh.con(), nullptr);
    EXPECT_TRUE(fresh.db_path().isEmpty());
    EXPECT_FALSE(fresh.act_client->isEnabled());
}

TEST_F(LifecycleTest, TheLastClientReopensAtStartUnlessItIsGone) {
    const QString a = make_client("a.db", "A社");
    {
        MainWindow w;
        w.open_db(a);
    }
    {
        MainWindow w;
        EXPECT_EQ(w.db_path(), QFileInfo(a).absoluteFilePath());
        EXPECT_TRUE(w.act_client->isEnabled());
    }
    QFile::rename(a, path("moved.db"));
    MainWindow w;
    EXPECT_TRUE(w.db_path().isEmpty());
    EXPECT_FALSE(w.act_client->isEnabled());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(LifecycleTest, ACancelledLoginAtStartIsAskedAgainBeforeOpening) {
    const QString a = make_client("a.db", "A社");
    setup_auth("pw");
    prompts.answer_cancel();
    MainWindow w;
    EXPECT_FALSE(w.login_ok());
    prompts.answer_cancel();
    w.open_db(a);
    EXPECT_TRUE(w.db_path().isEmpty());
    prompts.answer("pw");
    w.open_db(a);
    EXPECT_EQ(w.db_path(), QFileInfo(a).absoluteFilePath());
    EXPECT_EQ(prompts.shown.size(), 3);
}

TEST_F(LifecycleTest, OpeningMergesSharedLearningAndSurvivesAnUnreachableFolder) {
    const QString a = make_client("a.db", "A社");
    // Another PC's file in the shared folder holds one office rule.
    const QString shared = path("shared");
    QDir().mkpath(shared);
    {
        auto db = sql::Database::open(shared + "/" + learning::pc_file_name("PC-B"));
        db.exec("CREATE TABLE learn_kanjo (id INTEGER PRIMARY KEY AUTOINCREMENT, store_key TEXT NOT NULL UNIQUE,"
                " sample_shop TEXT DEFAULT '', kari_kanjo TEXT DEFAULT '', kari_zei TEXT DEFAULT '課税仕入',"
                " tekiyo2 TEXT DEFAULT '', hit_count INTEGER DEFAULT 1, updated_at TEXT DEFAULT '',"
                " invoice_no TEXT DEFAULT '', qualified INTEGER DEFAULT -1)");
        db.execute("INSERT INTO learn_kanjo(store_key, kari_kanjo, hit_count) VALUES(?, ?, 3)",
                   {QString("山川商"), QString("消耗品費")});
    }
    qputenv("ORVANE_SHARED_DIR", shared.toUtf8());
    MainWindow w;
    w.open_db(a);
    auto hit = learning::lookup(*w.con(), "山川商店");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->kari_kanjo, "消耗品費");

    qputenv("ORVANE_SHARED_DIR", path("no/such/folder").toUtf8());
    MainWindow w2;
    w2.open_db(a);
    EXPECT_FALSE(w2.db_path().isEmpty());
    qunsetenv("ORVANE_SHARED_DIR");
}

TEST_F(LifecycleTest, NewClientByHandGetsDbExtensionAndOpens) {
    prompts.answer(false);  // not from a backup
    const QString target = path("new/山田商店");  // typed without .db
    QDir().mkpath(path("new"));
    prompts.answer(target);
    prompts.answer(false);  // no import afterwards
    test::on_next_modal([](QDialog* dlg) {
        dlg->findChild<QLineEdit*>("name_edit")->setText("山田商店");
        dlg->accept();
    });
    MainWindow w;
    w.new_db();
    EXPECT_EQ(w.db_path(), target + ".db");
    EXPECT_TRUE(QFile::exists(target + ".db"));
    EXPECT_EQ(w.client()->client_name, "山田商店");
    EXPECT_TRUE(w.windowTitle().startsWith("Orvane — 山田商店（"));
    ASSERT_GE(prompts.shown.size(), 3);
    EXPECT_EQ(prompts.shown[0].title, "新規顧客");
    EXPECT_EQ(prompts.shown[1].title, "顧客DBの保存先（既定: 顧客先データ／顧客名）");
    EXPECT_EQ(prompts.last()->title, "弥生から取込");
    EXPECT_EQ(prompts.last()->text, "弥生/KORVIDのバックアップ（.mdb / .KD26）から\n勘定科目・補助科目・会計期間を取り込みますか？");
    // The default folder was made for the new name.
    EXPECT_TRUE(QFileInfo(home() + "/ridezare/顧客先データ/山田商店").isDir());
}

// 新規顧客 left at its defaults books 税込経理, where the stand-alone wizard starts too.
TEST_F(LifecycleTest, ANewClientStartsTaxInclusive) {
    prompts.answer(false);  // not from a backup
    prompts.answer(path("d.db"));
    prompts.answer(false);  // no import afterwards
    bool shown_inclusive = false;
    test::on_next_modal([&shown_inclusive](QDialog* dlg) {
        for (QRadioButton* b : dlg->findChildren<QRadioButton*>())
            if (b->text() == "税込経理") shown_inclusive = b->isChecked();
        dlg->findChild<QLineEdit*>("name_edit")->setText("既定");
        dlg->accept();
    });
    MainWindow w;
    w.new_db();
    EXPECT_TRUE(shown_inclusive);
    ASSERT_EQ(w.db_path(), path("d.db"));
    EXPECT_EQ(ClientSettingsRepository(path("d.db")).load().keiri_hoshiki, "税込経理");
}

TEST_F(LifecycleTest, NewClientFromAnUnreadableBackupGoesOnByHand) {
    prompts.answer(true);
    prompts.answer(write_file("backup.KD26", "not an access file"));
    prompts.answer(path("c.db"));
    prompts.answer(true);  // import afterwards: the file dialog is cancelled
    test::on_next_modal([](QDialog* dlg) {
        EXPECT_TRUE(dlg->findChild<QLineEdit*>("name_edit")->text().isEmpty());  // defaults
        dlg->findChild<QLineEdit*>("name_edit")->setText("C社");
        dlg->accept();
    });
    MainWindow w;
    w.new_db();
    ASSERT_GE(prompts.shown.size(), 5);
    EXPECT_EQ(prompts.shown[2].kind, "warning");
    EXPECT_EQ(prompts.shown[2].title, "弥生から取込");
    EXPECT_TRUE(prompts.shown[2].text.startsWith("バックアップを読めませんでした（手入力で続行します）:\n"));
    EXPECT_EQ(w.db_path(), path("c.db"));
    const test::Shown* last = prompts.last();
    EXPECT_EQ(last->kind, "open");
    EXPECT_EQ(last->title, "弥生(.KD26)/KORVID(.mdb)のファイルを選択");
}

TEST_F(LifecycleTest, CancellingTheNewClientDialogCreatesNothing) {
    prompts.answer(false);
    test::on_next_modal([](QDialog* dlg) { dlg->reject(); });
    MainWindow w;
    w.new_db();
    EXPECT_TRUE(w.db_path().isEmpty());
    EXPECT_EQ(prompts.shown.size(), 1);
}

TEST_F(LifecycleTest, EditingClientSettingsUpdatesTitleAndStore) {
    const QString a = make_client("a.db", "A社");
    MainWindow w;
    w.open_db(a);
    test::on_next_modal([](QDialog* dlg) {
        dlg->findChild<QLineEdit*>("name_edit")->setText("A社 改");
        dlg->accept();
    });
    w.edit_client_settings();
    EXPECT_TRUE(w.windowTitle().startsWith("Orvane — A社 改（"));
    EXPECT_EQ(ClientSettingsRepository(a).load().client_name, "A社 改");
    EXPECT_EQ(prompts.last()->text, "顧客設定を保存しました。");
}

TEST_F(LifecycleTest, DropsGoToTheTabShown) {
    const QString a = make_client("a.db", "A社");
    MainWindow w;
    w.open_db(a);
    const QString folder = path("scans");
    QDir().mkpath(folder);
    const QStringList files{"r.JPG", "s.pdf", "t.docx", "u.csv", "v.XLSX", "w.txt", "x.heic"};
    QStringList paths;
    for (const QString& f : files) paths << path(f);
    paths << folder;

    struct Case {
        int tab;
        int stack;  // page index of the card/bank stack, -1 when not used
        QString message_title;  // empty: no message
        QStringList expect;     // file names the page gets
    } cases[] = {
        {0, -1, "", {"r.JPG", "s.pdf", "scans"}},
        {1, 0, "クレジットカード", {}},
        {1, 1, "", {"r.JPG", "s.pdf", "t.docx", "u.csv", "v.XLSX", "w.txt", "x.heic", "scans"}},
        {2, 0, "通帳", {}},
        {2, 1, "", {"r.JPG", "s.pdf", "t.docx", "u.csv", "v.XLSX", "w.txt", "x.heic", "scans"}},
        // The payroll page takes the drop in at once: these files do not exist, so it says so.
        {3, -1, "取込", {"r.JPG", "s.pdf", "t.docx", "u.csv", "v.XLSX", "w.txt", "x.heic", "scans"}},
        {4, -1, "", {"r.JPG", "s.pdf"}},
        {5, -1, "", {"r.JPG", "s.pdf"}},
        {6, -1, "", {"u.csv", "v.XLSX", "w.txt"}},
    };
    for (const Case& c : cases) {
        prompts.clear();
        w.outer->setCurrentIndex(c.tab);
        if (c.tab == 1) w.cc_page->setCurrentIndex(c.stack);
        if (c.tab == 2) w.bank_page->setCurrentIndex(c.stack);
        QString chosen;
        if (c.tab == 6)
            test::on_next_modal([&chosen](QDialog* dlg) {
                if (auto* imp = qobject_cast<tabrel::BulkImportDialog*>(dlg)) chosen = imp->file_path();
                dlg->reject();
            });
        w.route_drop(paths);
        QStringList got;
        switch (c.tab) {
        case 0: got = w.last_intake(); break;
        case 1: got = c.stack == 1 ? w.cc_page->page->loaded_paths() : QStringList(); break;
        case 2: got = c.stack == 1 ? w.bank_page->page->loaded_paths() : QStringList(); break;
        case 3: got = w.payroll_page->loaded_paths(); break;
        case 4: got = w.inv_sales_page->loaded_paths(); break;
        case 5: got = w.inv_purchase_page->loaded_paths(); break;
        case 6: got = w.tabrel_page->imported_files(); break;
        }
        QStringList names;
        for (const QString& g : got) names << QFileInfo(g).fileName();
        EXPECT_EQ(names, c.expect) << "tab " << c.tab;
        if (c.tab == 6) EXPECT_EQ(QFileInfo(chosen).fileName(), "w.txt");  // the last file stays chosen
        if (c.message_title.isEmpty()) EXPECT_TRUE(prompts.shown.isEmpty()) << "tab " << c.tab;
        else {
            ASSERT_EQ(prompts.shown.size(), 1);
            EXPECT_EQ(prompts.shown[0].title, c.message_title);
        }
    }

    // Nothing usable: the invoice and Excel/CSV tabs say so, the receipts tab stays silent.
    struct Empty { int tab; QString title; QString text; } empties[] = {
        {4, "請求書", "PDFまたは画像をドロップしてください。"},
        {6, "Excel/CSV仕訳", "Excel/CSVファイルをドロップしてください。"},
        {0, "", ""},
    };
    for (const Empty& e : empties) {
        prompts.clear();
        w.outer->setCurrentIndex(e.tab);
        w.route_drop({path("t.docx")});
        if (e.title.isEmpty()) EXPECT_TRUE(prompts.shown.isEmpty());
        else {
            ASSERT_EQ(prompts.shown.size(), 1);
            EXPECT_EQ(prompts.shown[0].title, e.title);
            EXPECT_EQ(prompts.shown[0].text, e.text);
        }
    }
    // A folder alone on the Excel/CSV tab is not passed on.
    prompts.clear();
    w.outer->setCurrentIndex(6);
    w.route_drop({folder});
    EXPECT_EQ(prompts.shown.size(), 1);
}

// Two processes on one machine: the helper below, run as a second process,
// takes the lock under another name; this process is then warned.
TEST(LockHelperProcess, TakeLock) {
    const QByteArray db = qgetenv("ORVANE_LOCK_HELPER_DB");
    if (db.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    set_pc_name_override(qEnvironmentVariable("ORVANE_LOCK_HELPER_PC"));
    ASSERT_TRUE(acquire_lock(QString::fromUtf8(db)).taken);
}

TEST_F(LifecycleTest, ASecondProcessIsWarned) {
    const QString a = make_client("shared.db", "共有社");
    const test::ChildRun other = test::run_helper_process(
        "LockHelperProcess.TakeLock",
        {{"ORVANE_LOCK_HELPER_DB", a}, {"ORVANE_LOCK_HELPER_PC", "PC-OTHER"}, {"HOME", home()}});
    ASSERT_EQ(other.exit_code, 0) << other.output.toStdString();
    ASSERT_TRUE(lock_holder(a));
    ASSERT_EQ(lock_holder(a)->pc, "PC-OTHER");  // the helper ran, not merely ended

    prompts.answer(false);
    MainWindow w;
    w.open_db(a);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_TRUE(prompts.shown[0].text.startsWith("この顧客は PC-OTHER が使用中です"));
    EXPECT_TRUE(w.db_path().isEmpty());
}

TEST_F(LifecycleTest, ALastClientThatFailsToOpenIsLoggedAndTheWindowStarts) {
    const QString bad = write_file("bad.db", QByteArray(4096, 'x'));
    SettingsMap m = load_settings();
    m.set("last_db", bad);
    save_settings(m);
    MainWindow w;
    EXPECT_TRUE(w.db_path().isEmpty());
    EXPECT_FALSE(w.act_client->isEnabled());
    QFile log(home() + "/.orvane/error.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().endsWith(QByteArray("\n") + QByteArray(60, '-') + "\n"));
    EXPECT_FALSE(QFile::exists(bad + ".lock"));
}

namespace {
void click_action(MainWindow& w, QAction* act) {
    QToolBar* bar = w.findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    QWidget* button = bar->widgetForAction(act);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}
}  // namespace

// A tool-bar action that fails is shown, not only logged; the client open
// before stays open and no lock is left beside the file that failed.
TEST_F(LifecycleTest, AFailingOpenFromTheToolBarIsShownAndChangesNothing) {
    const test::QtUnwindLeaksIgnored qt_unwinds;  // the failed opens throw through Qt
    const QString a = make_client("a.db", "A社");
    const QString damaged = make_client("damaged.db", "壊れ社");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(100);
        f.write(QByteArray(8192, '\xA5'));
    }
    const QString newer = make_client("newer.db", "新版社");
    sql::Database::open(newer).exec("PRAGMA user_version = 99");
    const QString zeroed = make_client("zeroed.db", "欠頁社");
    test::zero_a_page(zeroed);
    const QString read_only = make_client("readonly.db", "読取社");
    ASSERT_TRUE(QFile::setPermissions(read_only, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    struct Case {
        const char* name;
        QString file;
        QString why;  // the reason shown after the first line
    } cases[] = {
        {"not a database", write_file("bad.db", QByteArray(4096, 'x')), "顧客ファイルではありません"},
        {"damaged", damaged, "顧客ファイルが壊れています。"},
        {"a page zeroed", zeroed, "顧客ファイルが壊れています。"},
        {"0 bytes", write_file("empty.db", ""), "顧客ファイルが空です（0バイト）。"},
        {"newer schema", newer, "新しいバージョンで作成された顧客ファイルです。"},
        {"read-only", read_only, "顧客ファイルが読み取り専用のため開けません。"},
    };
    auto bytes_of = [](const QString& f) {
        QFile in(f);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    const QByteArray newer_bytes = bytes_of(newer);
    MainWindow w;
    w.show();
    w.open_db(a);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        prompts.answer(c.file);
        click_action(w, w.act_open);
        ASSERT_EQ(prompts.shown.size(), 2);
        EXPECT_EQ(prompts.shown[1].kind, "warning");
        EXPECT_EQ(prompts.shown[1].title, "顧客DBを開けません");
        EXPECT_TRUE(prompts.shown[1].text.startsWith(c.why)) << prompts.shown[1].text.toStdString();
        EXPECT_EQ(w.db_path(), QFileInfo(a).absoluteFilePath());
        EXPECT_EQ(w.con()->scalar("SELECT COUNT(*) FROM mst_kamoku").toInt(), int(DEFAULT_KAMOKU.size()));
        EXPECT_EQ(holder(a)->pc, "PC-A");
        EXPECT_FALSE(QFile::exists(c.file + ".lock"));
    }
    // The newer client is left exactly as it was.
    EXPECT_EQ(bytes_of(newer), newer_bytes);
    EXPECT_FALSE(QFile::exists(newer + "-journal"));
}

TEST_F(LifecycleTest, AnotherProgramsDatabaseIsOnlyUsedWhenTheUserSaysSo) {
    const QString foreign = path("other.db");
    {
        auto db = sql::Database::open(foreign);
        db.exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)");
        db.exec("INSERT INTO notes(body) VALUES('memo')");
    }
    QFile f(foreign);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    EXPECT_TRUE(is_foreign_database(foreign));
    EXPECT_FALSE(is_foreign_database(make_client("ours.db", "自社")));
    EXPECT_FALSE(is_foreign_database(path("missing.db")));

    MainWindow w;
    prompts.answer(false);
    w.open_db(foreign);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "question");
    EXPECT_EQ(prompts.shown[0].text, "このファイルは顧客データではありません。顧客データとして使いますか？");
    EXPECT_TRUE(w.db_path().isEmpty());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);  // untouched
    f.close();
    EXPECT_FALSE(QFile::exists(foreign + ".lock"));

    prompts.answer(true);
    w.open_db(foreign);
    EXPECT_EQ(w.db_path(), QFileInfo(foreign).absoluteFilePath());
    EXPECT_EQ(w.con()->scalar("SELECT body FROM notes").toString(), "memo");
}

TEST_F(LifecycleTest, ANewClientThatIsNotCreatedLeavesNoEmptyFolder) {
    const test::QtUnwindLeaksIgnored qt_unwinds;  // the failed creation throws through Qt
    const QString folder = home() + "/ridezare/顧客先データ/森商店";
    auto fill_dialog = [] {
        test::on_next_modal([](QDialog* dlg) {
            dlg->findChild<QLineEdit*>("name_edit")->setText("森商店");
            dlg->accept();
        });
    };
    MainWindow w;
    w.show();
    // The save dialog cancelled.
    prompts.answer(false);
    prompts.answer(QString());
    fill_dialog();
    w.new_db();
    EXPECT_FALSE(QFileInfo::exists(folder));

    // A folder that cannot be written (under a plain file), started from the tool bar.
    const QString blocker = write_file("blocker", "x");
    prompts.clear();
    prompts.answer(false);
    prompts.answer(blocker + "/sub/森商店.db");
    fill_dialog();
    click_action(w, w.act_new);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(prompts.has("warning", "エラー"));
    EXPECT_TRUE(prompts.last()->text.startsWith("操作を完了できませんでした。\n"));
    EXPECT_TRUE(w.db_path().isEmpty());

    // Created in the suggested folder: it stays.
    prompts.clear();
    prompts.answer(false);
    prompts.answer(folder + "/森商店.db");
    prompts.answer(false);
    fill_dialog();
    w.new_db();
    EXPECT_TRUE(QFileInfo::exists(folder + "/森商店.db"));
}

// Run as a second copy of the program on this PC: answers 使用中の顧客 with
// Yes, opens the client in a main window and prints what it was shown.
TEST_F(LifecycleTest, SecondCopyHelper) {
    const QString db = qEnvironmentVariable("ORVANE_SECOND_COPY_DB");
    if (db.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    prompts.answer(true);
    {
        MainWindow w;
        w.open_db(db);
        ASSERT_EQ(w.db_path(), db);
        w.close();
    }
    for (const test::Shown& s : prompts.shown) std::printf("%s|%s\n", qPrintable(s.title), qPrintable(s.text));
    std::fflush(stdout);
}

// Run as the program on another PC (ORVANE_TAKEOVER_PC): takes the client
// over through 使用中の顧客 → はい, says so, and works in it until told to quit.
TEST_F(LifecycleTest, TakeoverHelper) {
    const QString db = qEnvironmentVariable("ORVANE_TAKEOVER_DB");
    if (db.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    set_pc_name_override(qEnvironmentVariable("ORVANE_TAKEOVER_PC"));
    prompts.answer(true);
    MainWindow w;
    w.open_db(db);
    ASSERT_EQ(w.db_path(), db);
    std::printf("open\n");
    std::fflush(stdout);
    QFile in;
    ASSERT_TRUE(in.open(stdin, QIODevice::ReadOnly));
    in.readLine();  // until the test says quit
    w.close();
}

// Two processes: PC-B takes client A over through the question while PC-A has
// it open; PC-A's switch to B leaves PC-B's lock, and PC-A is asked before it
// opens A again. Only PC-B's own close removes its lock.
TEST_F(LifecycleTest, ASwitchLeavesTheLockOfAPcThatTookTheClientOver) {
    const QString a = make_client("clients/a.db", "A社");
    const QString b = make_client("clients/b.db", "B社");
    MainWindow w;
    w.open_db(a);
    QProcess other;
    test::start_helper_process(other, "LifecycleTest.TakeoverHelper",
                               {{"ORVANE_TAKEOVER_DB", w.db_path()}, {"ORVANE_TAKEOVER_PC", "PC-B"}});
    QByteArray said;
    while (!said.contains("open\n") && other.waitForReadyRead(60000)) said += other.readAll();
    ASSERT_TRUE(said.contains("open\n")) << said.toStdString();
    ASSERT_TRUE(holder(a));
    ASSERT_EQ(holder(a)->pc, "PC-B");

    w.open_db(b);
    ASSERT_TRUE(holder(a));
    EXPECT_EQ(holder(a)->pc, "PC-B");
    prompts.answer(false);
    w.open_db(a);
    ASSERT_NE(prompts.last("question"), nullptr);
    EXPECT_TRUE(prompts.last("question")->text.startsWith("この顧客は PC-B が使用中です"));
    EXPECT_EQ(w.db_path(), QFileInfo(b).absoluteFilePath());

    other.write("quit\n");
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(60000));
    EXPECT_EQ(other.exitCode(), 0) << (said + other.readAll()).toStdString();
    EXPECT_FALSE(QFile::exists(a + ".lock"));
}

// A second copy opens the client (使用中 answered Yes) while this copy's
// receipt export has written its part file: the second copy says an export
// runs and leaves it alone; this copy, whose client was taken over, marks
// nothing and leaves no file, its claim gone; nothing is written twice, and
// the receipts are written once by the next export.
TEST_F(LifecycleTest, ASecondCopyOpeningDuringAnExportLeavesItToItsWriterWhichThenWritesNothing) {
    const QString a = make_client("clients/a.db", "田中商店");
    const QString out = path("clients/領収書.csv");
    static QString db;
    static test::ChildRun child;
    {
        MainWindow w;
        w.open_db(a);
        db = w.db_path();
        for (int id : {1, 2})
            w.con()->execute("INSERT INTO receipt (id, status, receipt_date, amount, kari_kanjo, kari_zei) "
                             "VALUES (?, 'confirmed', '2025-04-0' || ?, 1100, '消耗品費', '課税仕入')",
                             {id, id});
        child = {};
        set_export_stop_hook([](const char* stage) {
            if (QByteArray(stage) == "written")
                child = test::run_helper_process("LifecycleTest.SecondCopyHelper", {{"ORVANE_SECOND_COPY_DB", db}});
        });
        prompts.answer(out);
        prompts.answer(false);  // not opened again
        // As a click does: through the event loop.
        QMetaObject::invokeMethod(w.act_export, &QAction::trigger, Qt::QueuedConnection);
        EXPECT_TRUE(QTest::qWaitFor([&] { return prompts.has("question", "引き継がれた顧客"); }, 60000));
        set_export_stop_hook(nullptr);
        EXPECT_EQ(child.exit_code, 0) << child.output.toStdString();
        EXPECT_TRUE(child.output.contains("使用中の顧客|この顧客は PC-A")) << child.output.toStdString();
        EXPECT_TRUE(child.output.contains("弥生CSV出力中|この顧客では、別の画面で弥生CSV出力が実行中です。\n・PC-A"))
            << child.output.toStdString();
        // The second copy has closed again: who took the client over is no longer written anywhere.
        EXPECT_EQ(prompts.last("question")->text,
                  "この顧客は 別のPC が引き継ぎました。このPCでは、これ以降この顧客に何も書き込みません。\n\n"
                  "この顧客をもう一度開きますか？");
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_TRUE(QDir(path("clients")).entryList({"*.part"}, QDir::Files).isEmpty());
        sql::Database con = sql::Database::open(a, sql::OpenMode::ReadOnly);
        EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM receipt WHERE output_flg = 1").toInt(), 0);
        EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
        w.close();
    }
    // Both have closed: the client opens with nothing pending, and its receipts are written once.
    MainWindow again;
    again.open_db(a);
    EXPECT_EQ(again.con()->scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
    prompts.clear();
    prompts.answer(out);
    again.act_export->trigger();
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->title, "弥生CSV出力 完了") << prompts.texts().join("\n").toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().count("\r\n"), 2);
    EXPECT_TRUE(QDir(path("clients")).entryList({"*.part"}, QDir::Files).isEmpty());
}

// Another copy of the program (or any process) holds the common learning
// database in a write transaction: opening a client waits only a moment for
// it, and the client's rules reach it later, once it is free.
TEST_F(LifecycleTest, OpeningWaitsOnlyAMomentForAHeldCommonLearningDatabase) {
    const QString a = make_client("a.db", "A社");
    {
        sql::Database con = sql::Database::open(a);
        learning::upsert_rule(con, QStringLiteral("みどり薬局"), QStringLiteral("消耗品費"));
    }
    const QString common = learning::global_db_path();
    ASSERT_TRUE(learning::_global_con());
    auto in_common = [&] {
        return sql::Database::open(common, sql::OpenMode::ReadOnly)
            .scalar("SELECT COUNT(*) FROM learn_kanjo WHERE store_key = 'みどり薬局'")
            .toInt();
    };
    MainWindow w;
    QElapsedTimer t;
    t.start();
    w.open_db(make_client("b.db", "B社"));  // nothing held: the usual time of an opening
    const qint64 free_ms = t.elapsed();

    sql::Database locker = sql::Database::open(common);
    locker.exec("BEGIN IMMEDIATE");
    locker.exec("DELETE FROM learn_kanjo");
    t.restart();
    w.open_db(a);
    const qint64 held_ms = t.elapsed();
    EXPECT_EQ(w.db_path(), QFileInfo(a).absoluteFilePath());
    // Only a clock tells "a moment" from the usual busy time-out of 5 s.
    EXPECT_LT(held_ms, free_ms + 4000) << "free " << free_ms << " ms, held " << held_ms << " ms";
    locker.exec("ROLLBACK");
    // Read later: the rule arrives without another opening.
    EXPECT_TRUE(QTest::qWaitFor([&] { return in_common() == 1; }, 20000));
    QThreadPool::globalInstance()->waitForDone(20000);
}

// "/" and "*" both become the folder and file "_": the second is refused in
// the dialog, which stays open; so is a name too long for a file name.
TEST_F(LifecycleTest, ANewClientNamedLikeAnotherOrTooLongIsRefusedInTheDialog) {
    const QString slash = make_client("ridezare/顧客先データ/_/_.db", "/");
    const QByteArray before = [&] {
        QFile f(slash);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const struct {
        QString name;
        QString why;
    } cases[] = {
        {"*", "顧客名「*」は既存の顧客「/」と同じフォルダ名・ファイル名（_）になります。別の顧客名にしてください。"},
        {QString(51, QChar(0x6728)), "顧客名が長すぎます（50文字まで）"},
    };
    MainWindow w;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why.toStdString());
        prompts.clear();
        prompts.answer(false);  // not from a backup
        bool stayed_open = false;
        test::on_next_modal([&](QDialog* dlg) {
            dlg->findChild<QLineEdit*>("name_edit")->setText(c.name);
            dlg->accept();
            stayed_open = dlg->isVisible();
            dlg->reject();
        });
        w.new_db();
        EXPECT_TRUE(stayed_open);
        ASSERT_NE(prompts.last("warning"), nullptr);
        EXPECT_EQ(prompts.last("warning")->title, "入力エラー");
        EXPECT_EQ(prompts.last("warning")->text, c.why);
        EXPECT_FALSE(prompts.has("save", "顧客DBの保存先（既定: 顧客先データ／顧客名）"));
        EXPECT_TRUE(w.db_path().isEmpty());
    }
    QFile f(slash);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(ClientSettingsRepository(slash).load().client_name, "/");
}

// A client whose settings hold no name is named by its file on every page
// and in the title; no page says that no client is chosen. The status bar's
// counts say they are the receipts' and leave with the receipt tab.
TEST_F(LifecycleTest, EveryPageOfANamelessClientNamesItByItsFile) {
    {
        // Before any client is open the pages do say so.
        MainWindow none_open;
        EXPECT_EQ(none_open.payroll_page->client_line()->text(), "顧客が未選択です（新規顧客／顧客を開く）");
        EXPECT_EQ(none_open.cc_page->page->client_label()->text(), "顧客が未選択です（新規顧客／顧客を開く）");
    }
    const QString db = make_client("clients/noname.db", "");
    CardAccount card;
    card.name = "法人カード";
    const qint64 card_id = CardAccountRepository(db).save(card);
    BankAccount account;
    account.name = "三菱普通";
    const qint64 account_id = BankAccountRepository(db).save(account);
    MainWindow w;
    w.open_db(db);
    w.show();
    EXPECT_EQ(w.windowTitle(), "Orvane — noname");
    EXPECT_EQ(w.cc_page->select->client_label()->text(), "顧客：noname");
    EXPECT_EQ(w.bank_page->select->client_label()->text(), "顧客：noname");
    EXPECT_EQ(w.payroll_page->client_line()->text(), "顧客：noname");
    // Every page as the user sees it, the selection pages and the opened card
    // and account pages.
    auto says_no_client = [&](const char* page) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QLabel* l : w.findChildren<QLabel*>()) {
            if (!l->isVisible()) continue;
            EXPECT_FALSE(l->text().contains("未選択")) << page << ": " << l->text().toStdString();
            EXPECT_FALSE(l->text().contains("先に顧客を")) << page << ": " << l->text().toStdString();
        }
    };
    for (int tab = 0; tab < w.outer->count(); ++tab) {
        w.outer->setCurrentIndex(tab);
        says_no_client(w.outer->tabText(tab).toUtf8().constData());
    }
    w.outer->setCurrentWidget(w.cc_page);
    w.cc_page->open(card_id);
    EXPECT_EQ(w.cc_page->page->client_label()->text(), "顧客：noname（2026年3月期）／経理方式：税込経理");
    says_no_client("card page");
    w.outer->setCurrentWidget(w.bank_page);
    w.bank_page->open(account_id);
    says_no_client("passbook page");
    // Blanks are no name either; a name is shown as it is.
    {
        ClientSettings cs = ClientSettingsRepository(db).load();
        cs.client_name = "  ";
        ClientSettingsRepository(db).save(cs);
    }
    w.open_db(db);
    EXPECT_EQ(w.windowTitle(), "Orvane — noname");
    EXPECT_EQ(w.payroll_page->client_line()->text(), "顧客：noname");

    w.outer->setCurrentIndex(0);
    w.reload_all();
    EXPECT_EQ(w.statusBar()->currentMessage(), "領収書　未解析:0　未仕訳:0　未変換:0　確定済:0　書出済:0");
    for (int tab = 1; tab < w.outer->count(); ++tab) {
        w.outer->setCurrentIndex(tab);
        EXPECT_EQ(w.statusBar()->currentMessage(), "") << tab;
        w.reload_all();  // the receipts reloaded behind another page
        EXPECT_EQ(w.statusBar()->currentMessage(), "") << tab;
    }
    w.outer->setCurrentIndex(0);
    EXPECT_TRUE(w.statusBar()->currentMessage().startsWith("領収書　未解析:0"));
}
