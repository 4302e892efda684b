// The conversion tool's own window: opening client databases, the recent list
// in its settings file, the menus and where dropped files go.
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/office_access.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/package_client_settings_dialog.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/package_client_settings.h"
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/tool/pattern_view.h"
#include "orvane/workspace/tekiyo_rule_dialog.h"
#include "orvane/tool/yayoi_setup_wizard.h"
#include "orvane/workspace/yayoi_export_dialog.h"
#include "orvane/workspace/excel_importer_dialog.h"
#include "orvane/tool/kd_import_dialog.h"
#include "orvane/tool/tool_window.h"
#include "orvane/tool/mst_kamoku_manager.h"
#include "orvane/tabrel/package_writer.h"
#include "orvane/tool/yayoi_csv_import_dialog.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/tabrel/yayoi_import_types.h"
#include "orvane/workspace/app.h"
#include "tests/support/damaged_client.h"
#include "tests/support/fake_jet.h"
#include "tests/support/statement_import.h"
#include "tests/support/modal.h"
#include "tests/support/second_process.h"
#include "tests/support/fifo.h"
#include "tests/support/sql_trace.h"
#include "tests/support/bytes_read.h"
#include "tests/support/test_env.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <functional>
#include <memory>

using orvane::sql::Database;

namespace tabrel {
// Drives the conversion tool's MainWindow as a user would and checks what shows in its widgets,
// settings file, lock files and client databases. A test usually builds a client with SQL, queues
// answers in prompts or a handler with on_next_modal, triggers an action or a drop, then reads the
// result back through a connection of its own. The handler has to be set before the trigger,
// because a modal dialog holds the call until it is closed. This class opens the window's private
// functions to the tests. Windows within a test share one settings file, so a later window starts
// from what an earlier one remembered.
class MainWindowTestAccess {
public:
    using Settings = MainWindow::Settings;
    static QString os_label(const QString& p) { return MainWindow::_os_label(p); }
    static QString settings_path() { return MainWindow::_settings_path(); }
    static Settings load() { return MainWindow::_load_settings(); }
    static QString detect(const QString& p) { return MainWindow::_detect_csv_type(p); }
    // Takes the month and the day as arguments, so a table of dates can be checked without moving
    // the clock.
    static QString period(int m, const QDate& d) { return MainWindow::_period_text(m, d); }
    // The three handlers are called with results filled in by hand, so their message and tab
    // switch can be checked without running an import or an export.
    static void import_done(MainWindow& w, const ImportResult& r) { w._on_import_done(r); }
    static void journal_done(MainWindow& w, const YayoiImportResult& r) { w._on_journal_import_done(r); }
    static void export_done(MainWindow& w, const ExportResult& r) { w._on_export_done(r); }
    // Returns a reference, so a test can put its own function in place of the window's. The
    // function is static and outlives the window, so a test that replaces it has to put one back.
    static std::function<void()>& give_up() { return MainWindow::_give_up(); }
};
}  // namespace tabrel

using tabrel::MainWindow;
using A = tabrel::MainWindowTestAccess;

namespace {

// One record of a Yayoi journal CSV, as text.
QString journal_line(const QString& flag) {
    // Fields not set below stay empty but still count: the join gives 24 commas, so the record
    // keeps its 25 columns. Both amounts, at 8 and 14, are 1100, so the entry balances.
    QStringList f(25);
    // The flag decides how the record is read: the detection test gets a journal for 2000 and
    // 2110, but an account list for 2001.
    f[0] = flag;
    f[1] = "1";
    f[3] = "2024/05/10";
    f[4] = "広告費";
    f[7] = "課対仕入10%";
    f[8] = "1100";
    f[10] = "現金";
    f[13] = "対象外";
    f[14] = "1100";
    f[16] = "チラシ";
    return f.join(',') + "\r\n";
}
// Files on disk are in cp932, so tests that write one use this form; journal_line stays text, so
// that other records can be joined to it before encoding.
QByteArray journal_record(const QString& flag) { return orvane::cp932::encode(journal_line(flag)); }

// Fixture for the window tests. It fixes the time, builds small clients and turns window state
// into string lists, so that a failed comparison prints the whole list.
class ToolWindowTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        // The base runs first, so nothing it sets up can replace the clock installed on the next
        // line.
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
    }

    // A client database with one converted and two unconverted lines.
    QString client(const QString& name) {
        const QString db = path(name);
        // Names may carry a folder, as "dir/顧客A.db" does, and SQLite creates a file but not the
        // folders above it.
        QDir().mkpath(QFileInfo(db).absolutePath());
        // init_db hands back an open connection. It is closed at once, and the lines go in through
        // a second one that ends with this function, so no connection of the helper is open when a
        // window opens the file.
        orvane::init_db(db).close();
        Database con = Database::open(db);
        // These three lines are the 1 and 2 in the count texts. Their date, 2025/05/01, lies both
        // in the year from January 2025 and in the one from April 2025, so a changed first month
        // moves the period and leaves the counts. They name no accounts; tests that export add
        // lines with accounts or fill them in.
        for (const char* status : {"ok", "unconv", "unconv"})
            con.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kingaku, status) VALUES(1, '2025/05/01', 100, ?)",
                        {QString(status)});
        return db;
    }
    // A missing file and an empty one both give empty bytes, so a test that must tell them apart
    // checks for the file itself.
    QByteArray settings_bytes() const {
        QFile f(A::settings_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Replaces the whole file, so keys a window stored earlier, last_db among them, are gone
    // afterwards. A failed ASSERT here returns from this helper only; the calling test goes on.
    void write_settings(const QByteArray& b) {
        QFile f(A::settings_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
    }
    static QStringList tab_labels(const MainWindow& w) {
        QStringList out;
        // tabs() is null until a client is open. The test for it in the loop condition makes such
        // a window give an empty list.
        for (int i = 0; w.tabs() && i < w.tabs()->count(); ++i) out << w.tabs()->tabText(i);
        return out;
    }
    static QStringList recent_entries(const MainWindow& w) {
        QStringList out;
        // The mark for a disabled entry lets one comparison cover text and state together, as for
        // the placeholder shown when there is no history.
        for (QAction* a : w.recent_menu()->actions()) out << a->text() + (a->isEnabled() ? "" : " [off]");
        return out;
    }
    static QStringList recent_paths() {
        QStringList out;
        const auto s = A::load();
        // The key is looked up first because settings that are missing or unreadable load without
        // it; the result is then an empty list.
        if (s.contains("recent_dbs"))
            for (const auto& v : s["recent_dbs"]) out << QString::fromStdString(v.get<std::string>());
        return out;
    }

    // SetUp passes its address on, so it has to live as long as the test and cannot be a local
    // there. The expected periods and the lock time 2025-06-01 10:00:00 depend on it.
    orvane::test::FixedClock clock_;
};

TEST_F(ToolWindowTest, StartsWithoutDatabaseThenOpensOneWithSixTabs) {
    // The test's own home folder holds the file, and its name ends in the label that os_label
    // gives for the platform.
    EXPECT_EQ(A::settings_path(), home() + "/.tabrel_tool_settings_linux.json");
    MainWindow w;
    EXPECT_EQ(w.windowTitle(), "Pelmik");
    // Its first size, within the screen it opens on (less room for a frame).
    EXPECT_EQ(w.size(), QSize(1280, 780).boundedTo(w.screen()->availableGeometry().size() - QSize(16, 40)));
    EXPECT_TRUE(w.acceptDrops());
    EXPECT_EQ(w.centralWidget(), w.start_page());
    EXPECT_EQ(w.tabs(), nullptr);
    EXPECT_EQ(w.db_label()->text(), "  DBなし  ");
    EXPECT_EQ(w.count_label()->text(), "");
    EXPECT_EQ(recent_entries(w), QStringList{"（履歴なし） [off]"});
    QStringList start_texts;
    for (QLabel* l : w.start_page()->findChildren<QLabel*>()) start_texts << l->text();
    EXPECT_TRUE(start_texts.contains("顧客DBを選択して開始してください"));
    EXPECT_TRUE(start_texts.contains("📂  CSV / KD ファイルをここにドロップ"));
    EXPECT_FALSE(QFile::exists(A::settings_path()));  // nothing written before a database is opened

    const QString db = client("dir/顧客A.db");
    w.open_db(db);
    EXPECT_EQ(tab_labels(w), QStringList({"未変換（単一）", "未変換（複合）", "変換済み", "変換設定", "出力履歴", "取込履歴"}));
    EXPECT_EQ(w.centralWidget(), w.tabs());
    EXPECT_EQ(w.tabs()->currentIndex(), 0);
    EXPECT_EQ(w.windowTitle(), "Pelmik — 顧客A");
    EXPECT_EQ(w.db_label()->text(), "  DB: 顧客A  ");
    // Fiscal year from month 1 on 1 June 2025.
    EXPECT_EQ(w.count_label()->text(), "  [2025/01/01 〜 2025/12/31]  変換済: 1 件  ／  未変換: 2 件  ");
    // Compared byte for byte: two spaces of indent, last_db before recent_dbs, Japanese names as
    // plain UTF-8 and no line break at the end.
    EXPECT_EQ(settings_bytes(), QString("{\n  \"last_db\": \"%1\",\n  \"recent_dbs\": [\n    \"%1\"\n  ]\n}").arg(db).toUtf8());
    EXPECT_EQ(recent_entries(w), QStringList{"顧客A  (" + home() + "/dir)"});

    // The client settings' first month moves the period.
    tabrel::ClientSettingsRepository repo(db);
    // The settings are saved behind the window's back, so the count line changes only with the
    // reload. With first month 4, 1 June 2025 falls in the year that starts on 2025/04/01 and ends
    // the day before 2026/04/01.
    auto cs = repo.load();
    cs.kaikei_start_mm = 4;
    repo.save(cs);
    w.reload_all_views();
    EXPECT_EQ(w.count_label()->text(), "  [2025/04/01 〜 2026/03/31]  変換済: 1 件  ／  未変換: 2 件  ");

    // A new window opens the last database again.
    MainWindow again;
    // The path comes from last_db in the settings file. The first window still has the same client
    // open in this process, and that does not keep the second from opening it.
    EXPECT_EQ(again.db_path(), db);
    EXPECT_EQ(tab_labels(again).size(), 6);
}

// Opening a client reads its journal once: the six tabs and the count line
// fill from that read; a refresh of every view reads it once again and shows
// what was stored meanwhile.
TEST_F(ToolWindowTest, OpeningReadsTheJournalOnce) {
    const QString db = client("c.db");
    MainWindow w;
    // Started after the client is built and the window constructed, so only statements run by
    // open_db are counted.
    orvane::test::SqlTrace trace;
    w.open_db(db);
    EXPECT_EQ(trace.journal_reads().size(), 1) << trace.journal_reads().join("\n").toStdString();
    // Every page of the file is read once too, before its lock is taken.
    EXPECT_EQ(trace.count("quick_check"), 1);
    // Tabs are taken by position: 0 and 1 hold the unconverted lines, 2 the converted ones, 4 the
    // export history and 5 the import history. A changed tab order breaks these lookups throughout
    // the tests.
    auto* single = qobject_cast<tabrel::UnconvListView*>(w.tabs()->widget(0));
    auto* editor = qobject_cast<tabrel::ShiwakaEditorView*>(w.tabs()->widget(2));
    ASSERT_TRUE(single && editor);
    EXPECT_EQ(single->grid()->model()->rowCount(), 2);
    EXPECT_EQ(editor->lines().size(), 1);
    EXPECT_EQ(w.count_label()->text(), "  [2025/01/01 〜 2025/12/31]  変換済: 1 件  ／  未変換: 2 件  ");

    {
        // Stored through another connection, so the window is not told. The block closes the
        // connection before the reload has to find the line.
        Database con = Database::open(db);
        con.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kingaku, status) VALUES(1, '2025/05/02', 100, 'ok')");
    }
    // Drops the reads made by the opening; without this the next count would be 2.
    trace.clear();
    w.reload_all_views();
    EXPECT_EQ(trace.journal_reads().size(), 1) << trace.journal_reads().join("\n").toStdString();
    EXPECT_EQ(editor->lines().size(), 2);
    EXPECT_EQ(w.count_label()->text(), "  [2025/01/01 〜 2025/12/31]  変換済: 2 件  ／  未変換: 2 件  ");
}

TEST_F(ToolWindowTest, RecentDatabasesNewestFirstUniqueAtMostTenOtherKeysKept) {
    // Keys the window does not own stand before and after one that it does, so a save that dropped
    // or reordered them would show in the key list below.
    write_settings("{\n  \"theme\": \"blue\",\n  \"recent_dbs\": [],\n  \"zoom\": [1, 2]\n}");
    QStringList dbs;
    // One client more than the list holds. After opening c0 to c10 the list reads c10 down to c1,
    // and c0 has dropped out.
    for (int i = 0; i < 11; ++i) dbs << client(QString("c%1.db").arg(i));
    {
        MainWindow w;
        for (const QString& d : dbs) w.open_db(d);
        QStringList want;
        for (int i = 10; i >= 1; --i) want << dbs[i];
        EXPECT_EQ(recent_paths(), want);  // the oldest is gone
        // Opening a listed client moves its entry instead of adding one: the list becomes c4, c10,
        // c9 and so on, still ten long.
        w.open_db(dbs[4]);
        want.removeAll(dbs[4]);
        want.prepend(dbs[4]);
        EXPECT_EQ(recent_paths(), want);
        EXPECT_EQ(w.recent_menu()->actions().size(), 10);
        EXPECT_EQ(w.recent_menu()->actions().first()->text(), "c4  (" + home() + ")");
    }
    const auto s = A::load();
    QStringList keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys << QString::fromStdString(it.key());
    // The three keys from the file keep their order, and last_db, which was not there before, goes
    // to the end.
    EXPECT_EQ(keys, QStringList({"theme", "recent_dbs", "zoom", "last_db"}));
    EXPECT_EQ(s["theme"], "blue");
    EXPECT_EQ(s["last_db"], dbs[4].toStdString());

    // A last database that is gone: no database open, its entry disabled;
    // choosing an existing entry opens it.
    QFile::remove(dbs[4]);
    MainWindow w;
    EXPECT_TRUE(w.db_path().isEmpty());
    EXPECT_EQ(w.windowTitle(), "Pelmik");
    EXPECT_FALSE(w.recent_menu()->actions().first()->isEnabled());
    EXPECT_TRUE(w.recent_menu()->actions().at(1)->isEnabled());
    // Entry 1 is c10, since c4 was opened last and stands first. The missing c4 stays in the list,
    // only disabled, so positions do not shift.
    w.recent_menu()->actions().at(1)->trigger();
    EXPECT_EQ(w.db_path(), dbs[10]);
}

TEST_F(ToolWindowTest, UnreadableSettingsCountAsEmpty) {
    const QString db = client("x.db");
    // 200 balanced brackets are well-formed JSON, yet the file counts as unreadable, and the good
    // last_db standing beside them is ignored with it.
    const QByteArray deep = QByteArray(200, '[') + QByteArray(200, ']');
    // In turn: no JSON, an array where an object is expected, values of the wrong type, nesting
    // too deep, and an empty file. Where the client's path appears, the file exists, so a window
    // that took the path would open it and fail the check.
    const QList<QByteArray> cases = {
        "not json", "[\"" + db.toUtf8() + "\"]", "{\"last_db\": 5, \"recent_dbs\": \"" + db.toUtf8() + "\"}",
        "{\"last_db\": \"" + db.toUtf8() + "\", \"x\": " + deep + "}", "",
    };
    for (const QByteArray& c : cases) {
        write_settings(c);
        MainWindow w;
        EXPECT_TRUE(w.db_path().isEmpty()) << c.left(40).toStdString();
        EXPECT_EQ(recent_entries(w), QStringList{"（履歴なし） [off]"}) << c.left(40).toStdString();
        w.open_db(db);
        // The first open after a bad file writes a good one, holding just this client.
        EXPECT_EQ(recent_paths(), QStringList{db});
    }
}

TEST_F(ToolWindowTest, MenusAndEntriesThatNeedADatabase) {
    MainWindow w;
    QStringList menus;
    // The texts keep their & shortcuts, and action() looks entries up by that full text, so
    // relabelling a menu entry means changing the tests too.
    for (QAction* a : w.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, QStringList({"ファイル(&F)", "取込(&I)", "変換(&C)", "出力(&O)", "マスタ(&M)", "ヘルプ(&H)"}));
    EXPECT_EQ(w.tool_bar()->windowTitle(), "メインツールバー");
    EXPECT_FALSE(w.tool_bar()->isMovable());
    EXPECT_EQ(w.tool_bar()->actions().first()->text(), "📥 Excel取込");
    const QList<std::pair<QString, QString>> shortcuts = {
        {"顧客DBを開く(&O)...", "Ctrl+O"}, {"終了(&Q)", "Ctrl+Q"}, {"Excel取込(&E)...", "Ctrl+I"},
        {"弥生CSV取込(&Y)...", "Ctrl+Y"}, {"弥生KDファイル取込(&K)...", "Ctrl+K"}, {"弥生CSV出力(&Y)...", "Ctrl+E"},
    };
    for (const auto& [text, key] : shortcuts) {
        ASSERT_NE(w.action(text), nullptr) << text.toStdString();
        EXPECT_EQ(w.action(text)->shortcut().toString(), key);
    }
    // Entries that need a client stay enabled without one and answer with a message. Exactly one
    // prompt per entry also shows that no dialog followed the message.
    for (const char* text : {"📥 Excel取込", "Excel取込(&E)...", "弥生CSV取込(&Y)...", "弥生KDファイル取込(&K)...",
                                "エクセル設定(&E)...", "弥生CSV出力(&Y)...", "顧客設定（消費税・事業所）(&S)...",
                                "勘定科目マスタ(&K)...", "仕訳ルール(&T)...", "パターン詳細編集(&P)...", "パターン一覧(&L)..."}) {
        prompts.clear();
        ASSERT_NE(w.action(QString::fromUtf8(text)), nullptr) << text;
        w.action(QString::fromUtf8(text))->trigger();
        ASSERT_EQ(prompts.shown.size(), 1) << text;
        EXPECT_EQ(prompts.shown[0].kind, "information");
        EXPECT_EQ(prompts.shown[0].title, "DBなし");
        EXPECT_EQ(prompts.shown[0].text, "先に顧客DBを開いてください。");
    }
    // Open: the file dialog starts in the home folder; cancelling leaves no database.
    prompts.clear();
    // A null string stands for a cancelled file dialog.
    prompts.answer(QString());
    w.action("顧客DBを開く(&O)...")->trigger();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "open");
    EXPECT_EQ(prompts.shown[0].title, "顧客DBを開く");
    EXPECT_TRUE(w.db_path().isEmpty());

    // With a database the entries open their dialogs.
    w.open_db(client("c.db"));
    QString seen;
    // The handler must close the dialog itself, or trigger() below would not return. An unexpected
    // dialog gives "other", while no dialog at all leaves the text empty, so the two failures can
    // be told apart.
    orvane::test::on_next_modal([&](QDialog* d) {
        auto* k = qobject_cast<tabrel::KamokuManagerDialog*>(d);
        seen = k ? k->tabs->tabText(k->tabs->currentIndex()) : QString("other");
        d->reject();
    });
    w.action("勘定科目マスタ(&K)...")->trigger();
    EXPECT_EQ(seen, "① 登録済み科目");
}

TEST_F(ToolWindowTest, CsvKindDetection) {
    // Leading empty records are passed over. The last two cases fix the limit: after 30 filler
    // records the journal record has zero-based index 30 and is still found, after 31 it has index
    // 31 and is not. A journal flag anywhere in that range decides for the journal; a known
    // heading, or a code with a name after it, decides for the account list.
    const QList<std::pair<QString, QString>> cases = {
        {"\r\n,,\r\n" + journal_line("2110"), "shiwake"},
        {"勘定科目,補助科目\r\n現金,\r\n", "kamoku"},
        {"101,現金\r\n", "kamoku"},
        {"１０１,現金\r\n", "kamoku"},          // full-width digits
        {"101, \r\n", "unknown"},               // no name after the code
        {journal_line("2001"), "kamoku"},       // a flag outside the five reads as a code
        {"Account,Name\r\n", "kamoku"},
        {"日付,金額\r\nメモ,x\r\n", "unknown"},
        {QString("a,b\r\n").repeated(31) + journal_line("2000"), "unknown"},  // past record 30
        {QString("a,b\r\n").repeated(30) + journal_line("2000"), "shiwake"},
    };
    int i = 0;
    for (const auto& [bytes, want] : cases) {
        // The file names say nothing about the kind, so the answer can come from the contents
        // only.
        const QString f = write_file(QString("k%1.csv").arg(i++), orvane::cp932::encode(bytes));
        EXPECT_EQ(A::detect(f), want) << bytes.left(40).toStdString();
    }
    // A file that cannot be read is "unknown", the same answer as for unrecognised contents.
    EXPECT_EQ(A::detect(path("missing.csv")), "unknown");
}

TEST_F(ToolWindowTest, DragAcceptsOnlyKnownEndings) {
    // Endings are compared without regard to case. For data files a bare kd and the numbers 1 to
    // 29 at the edges pass, while 0 and 30 do not. One acceptable file is enough to accept a mixed
    // drag; the others are sorted out at the drop.
    const QList<std::pair<QStringList, bool>> cases = {
        {{"/x/a.csv"}, true},  {{"/x/a.DB"}, true},    {{"/x/x.KD26"}, true},  {{"/x/x.kd"}, true},
        {{"/x/x.kd1"}, true},  {{"/x/x.kd29"}, true},  {{"/x/x.kd30"}, false}, {{"/x/x.kd0"}, false},
        {{"/x/x.kb26"}, false}, {{"/x/x.xlsx"}, false}, {{"/x/x.xlsx", "/x/y.csv"}, true}, {{}, false},
    };
    for (const auto& [files, want] : cases) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : files) urls << QUrl::fromLocalFile(f);
        mime.setUrls(urls);
        EXPECT_EQ(MainWindow::accepts_drag(&mime), want) << files.join(" ").toStdString();
    }
    QMimeData web;
    // The ending would fit, but the address is not a local file, so there is nothing on disk to
    // import.
    web.setUrls({QUrl("https://example.com/a.csv")});
    EXPECT_FALSE(MainWindow::accepts_drag(&web));
}

TEST_F(ToolWindowTest, DroppedFilesGoToTheirImport) {
    const QString db = client("c.db");
    const QString journal = write_file("j.csv", journal_record("2000"));
    const QString kamoku = write_file("k.csv", orvane::cp932::encode("勘定科目,補助科目\r\n会議費,\r\n"));
    const QString odd = write_file("odd.csv", orvane::cp932::encode("日付,金額\r\n"));
    const QString kd = write_file("data.KD26", "not a data file");
    MainWindow w;

    // A database among the files is opened and nothing else is taken in.
    w.handle_drop({QUrl::fromLocalFile(journal), QUrl::fromLocalFile(db), QUrl::fromLocalFile(kamoku)});
    EXPECT_EQ(w.db_path(), db);
    // The journal stands before the database in the list and is still not imported; no question
    // and no dialog comes up for it.
    EXPECT_TRUE(prompts.shown.isEmpty());

    QStringList opened;
    // Declared as a std::function because the lambda hands itself to on_next_modal again, and it
    // can only name itself through a variable that already has a type.
    std::function<void(QDialog*)> record = [&](QDialog* d) {
        if (auto* y = qobject_cast<tabrel::YayoiCsvImportDialog*>(d))
            opened << "journal " + y->path_edit->text();
        else if (auto* k = qobject_cast<tabrel::KamokuManagerDialog*>(d))
            opened << QString("kamoku %1 %2 %3").arg(k->tabs->currentIndex()).arg(k->csv_path_edit->text()).arg(k->csv_grid->rowCount() > 0);
        else if (qobject_cast<tabrel::KdImportDialog*>(d))
            opened << "kd";
        else
            opened << "other";
        d->reject();
        // A handler serves one dialog, so it is set again for the next one until the four expected
        // dialogs have been seen.
        if (opened.size() < 4) orvane::test::on_next_modal(record);
    };
    orvane::test::on_next_modal(record);
    // Answers are used in the order they are queued. The first goes to the first odd.csv, whose
    // contents name no kind, the second to the same file further down the list.
    prompts.answer_cancel();            // the kind of odd.csv: cancelled, the file is skipped
    prompts.answer(QString("勘定科目 CSV"));  // the kind of the second odd.csv
    w.handle_drop({QUrl::fromLocalFile(odd), QUrl::fromLocalFile(journal), QUrl::fromLocalFile(kd), QUrl::fromLocalFile(kamoku),
                   QUrl::fromLocalFile(odd), QUrl::fromLocalFile(path("notes.txt"))});
    // The data file is third in the drop but opens last: the CSV files are worked through first.
    // The first odd.csv and notes.txt open nothing.
    EXPECT_EQ(opened, QStringList({"journal " + journal, "kamoku 2 " + kamoku + " 1", "kamoku 2 " + odd + " 1", "kd"}));
    QStringList items;
    for (const auto& s : prompts.shown)
        if (s.kind == "item") items << s.title + " " + s.text;
    // The same path dropped twice is asked about twice; duplicates are not merged.
    EXPECT_EQ(items, QStringList(2, "取込種別を選択 「odd.csv」の取込種別を選択してください:"));
    EXPECT_EQ(w.statusBar()->currentMessage(), "弥生KDファイルを検出: data.KD26");
}

// Dropped paths that are no regular files are named with their reason at
// once and never read (a FIFO would hold the window, /dev/zero never ends).
TEST_F(ToolWindowTest, DroppedFilesThatAreNotRegularAreRefusedByName) {
    const QString db = client("c.db");
    const orvane::test::Fifo pipe(path("pipe.csv"));
    ASSERT_TRUE(pipe.ok());
    const QString fifo = pipe.path();
    // Makes a symbolic link to the device. Like the pipe and the folder, it has an ending the drop
    // accepts, so only the check of what the path really is can stop it.
    ASSERT_TRUE(QFile::link("/dev/zero", path("zero.KD26")));
    ASSERT_TRUE(QDir().mkpath(path("month.csv")));
    MainWindow w;
    w.open_db(db);
    // Clears what the opening may have shown, so that the single prompt counted below belongs to
    // the drop.
    prompts.clear();
    const orvane::test::RefuseModals modals;  // an import dialog would wait for the user
    const orvane::test::BytesRead read;
    w.handle_drop({QUrl::fromLocalFile(fifo), QUrl::fromLocalFile(path("zero.KD26")), QUrl::fromLocalFile(path("month.csv"))});
    // The number of bytes read is not available everywhere; where it is missing, only the messages
    // are checked. The bound is loose on purpose: ordinary reads fit under it, an endless device
    // would not.
    if (read.measured()) {
        EXPECT_LT(read.since(), 16 * 1024 * 1024) << "bytes read from what is no file";
    }
    EXPECT_EQ(modals.titles, QStringList());
    // One warning names all three paths, a line for each, rather than one message per file.
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "warning");
    EXPECT_EQ(prompts.shown[0].text,
              "取り込めないファイル:\npipe.csv: 名前付きパイプ（FIFO）です（通常のファイルではありません）\n"
              "zero.KD26: デバイスファイルです（通常のファイルではありません）\n"
              "month.csv: フォルダです（ファイルではありません）");
}

TEST_F(ToolWindowTest, DropWithoutDatabaseAsksForOneFirst) {
    const QString db = client("c.db");
    const QString journal = write_file("j.csv", journal_record("2000"));
    MainWindow w;
    // No: the open dialog; cancelled, nothing is imported.
    prompts.answer(false);
    // Two questions, two answers: No to making a new client, then a cancelled open dialog. Both
    // are queued before the drop because the drop asks them while it runs.
    prompts.answer(QString());
    w.handle_drop({QUrl::fromLocalFile(journal)});
    // Guards the two index accesses below; with fewer prompts the test stops here instead of
    // reading past the list.
    ASSERT_GE(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].kind, "question");
    EXPECT_EQ(prompts.shown[0].title, "顧客DBを選択");
    EXPECT_EQ(prompts.shown[0].text, "ファイルを取り込む前に顧客DBを選択してください。\n新規作成しますか？");
    EXPECT_EQ(prompts.shown[1].kind, "open");
    EXPECT_TRUE(w.db_path().isEmpty());

    // No, then a database: it opens and the file goes to its import.
    prompts.clear();
    prompts.answer(false);
    prompts.answer(db);
    QString seen;
    orvane::test::on_next_modal([&](QDialog* d) {
        if (auto* y = qobject_cast<tabrel::YayoiCsvImportDialog*>(d)) seen = y->path_edit->text();
        d->reject();
    });
    // The dropped file is kept through both questions and goes to its import once the chosen
    // client is open, without a second drop.
    w.handle_drop({QUrl::fromLocalFile(journal)});
    EXPECT_EQ(w.db_path(), db);
    EXPECT_EQ(seen, journal);
}

TEST_F(ToolWindowTest, MessagesAfterImportsAndExports) {
    MainWindow w;
    w.open_db(client("c.db"));
    // Starts away from the first tab, so that a switch to it, or the lack of one, can be seen.
    w.tabs()->setCurrentIndex(3);
    tabrel::ImportResult ir;
    ir.ok_count = 5;
    ir.dup_count = 1;
    A::import_done(w, ir);
    EXPECT_EQ(w.tabs()->currentIndex(), 3);  // nothing unconverted: the tab stays
    EXPECT_EQ(w.statusBar()->currentMessage(), "取込完了: 変換済 5 件 / 重複 1 件 / 未変換 0 件");
    // The same result, now with 2 unconverted lines, sends the user to the first tab where they
    // wait.
    ir.unconv_count = 2;
    A::import_done(w, ir);
    EXPECT_EQ(w.tabs()->currentIndex(), 0);

    tabrel::YayoiImportResult jr;
    jr.ok_count = 7;
    w.tabs()->setCurrentIndex(2);
    A::journal_done(w, jr);
    // Unlike the statement import, a journal import goes to the first tab even though this result
    // sets no unconverted count.
    EXPECT_EQ(w.tabs()->currentIndex(), 0);
    EXPECT_EQ(w.statusBar()->currentMessage(), "弥生CSV取込完了: 保存した仕訳行 7 行");
    // The part in brackets appears only when there are compound entries; with none the message
    // ends at the line count.
    jr.compound_groups = 2;
    A::journal_done(w, jr);
    EXPECT_EQ(w.statusBar()->currentMessage(), "弥生CSV取込完了: 保存した仕訳行 7 行（複合仕訳 2 件）");

    tabrel::ExportResult er;
    // Entries and rows are counted apart, 3 entries in 12 rows. No file is made here: the message
    // uses just the name at the end of the path.
    er.total_rows = 12;
    er.shiwake_count = 3;  // one aggregate entry of ten lines among them
    er.filepath = path("out/yayoi_20250601.csv");
    A::export_done(w, er);
    EXPECT_EQ(w.statusBar()->currentMessage(), "CSV出力完了: 仕訳 3 件（12 行） → yayoi_20250601.csv");
}

TEST_F(ToolWindowTest, FiscalPeriodAndSettingsName) {
    // A day before the first month belongs to the year begun the calendar year before: with month
    // 4, 2025/02/10 gives 2024/04/01 to 2025/03/31, and 2025/04/01 itself starts the next one. The
    // end is the day before the next start, so with month 3 it is 02/28 or, in 2024, 02/29. A
    // month outside 1 to 12 gives an empty text.
    const QList<std::tuple<int, QDate, QString>> cases = {
        {4, QDate(2025, 2, 10), "  [2024/04/01 〜 2025/03/31]  "},
        {4, QDate(2025, 4, 1), "  [2025/04/01 〜 2026/03/31]  "},
        {1, QDate(2025, 7, 9), "  [2025/01/01 〜 2025/12/31]  "},
        {3, QDate(2024, 3, 1), "  [2024/03/01 〜 2025/02/28]  "},
        {3, QDate(2023, 12, 1), "  [2023/03/01 〜 2024/02/29]  "},
        {12, QDate(2025, 11, 30), "  [2024/12/01 〜 2025/11/30]  "},
        {0, QDate(2025, 1, 1), ""},
        {13, QDate(2025, 1, 1), ""},
    };
    for (const auto& [m, d, want] : cases) EXPECT_EQ(A::period(m, d), want) << m << " " << d.toString().toStdString();
    // Only win32 and darwin have labels of their own; any other platform name tried here, cygwin
    // included, counts as linux. The label is part of the settings file's name, so changing one
    // would make a window look for another file.
    for (const auto& [p, want] : QList<std::pair<QString, QString>>{
             {"win32", "win"}, {"darwin", "mac"}, {"linux", "linux"}, {"freebsd14", "linux"}, {"cygwin", "linux"}})
        EXPECT_EQ(A::os_label(p), want);
}

TEST_F(ToolWindowTest, OpeningPreparesANewFileAndKeepsRollbackJournal) {
    const QString db = path("new.db");
    {
        // Only the wizard makes a client file: a path with no file is refused, and nothing made there.
        MainWindow w;
        w.open_db(db);
        ASSERT_NE(prompts.last("warning"), nullptr);
        EXPECT_TRUE(prompts.last("warning")->text.startsWith("顧客ファイル「new.db」が見つかりません"));
        EXPECT_FALSE(QFileInfo::exists(db));
        prompts.clear();
    }
    // Making and dropping a table has SQLite write its first page. The result is a real database
    // without tables, which is accepted; a file of 0 bytes is refused, as a later test shows.
    Database::open(db).exec("CREATE TABLE t (x); DROP TABLE t");  // a database with no tables yet
    {
        MainWindow w;
        w.open_db(db);
        // The second open lays the tables on a file that already has them, which has to pass
        // without a prompt and without doubling the tax list checked below.
        w.open_db(db);
        EXPECT_TRUE(prompts.shown.isEmpty()) << prompts.texts().join("\n").toStdString();
    }
    Database con = Database::open(db);
    // WAL mode is stored in the file itself, so this new connection would report it if an open had
    // switched the client over.
    EXPECT_EQ(con.scalar("PRAGMA journal_mode").toString(), "delete");
    for (const char* t : {"conv_shiwake", "rawdata_file_hist", "output_hist", "mst_kamoku", "mst_zei", "pat_sheet",
                          "tekiyo_rule", "client_settings"})
        EXPECT_TRUE(con.has_table(t)) << t;
    QStringList zei;
    for (const auto& r : con.query("SELECT zei_kubun FROM mst_zei ORDER BY id")) zei << r["zei_kubun"].toString();
    EXPECT_EQ(zei, QStringList({"対象外", "課税売上", "非課売上", "課税仕入", "非課仕入", "輸出売上", "不課税"}));
    // A client's own tax list stays as it is.
    const QString yayoi = client("yayoi.db");
    {
        // The block closes this connection before the window opens the file. The seeded list is
        // emptied and replaced by one entry, which is what a client with its own tax names looks
        // like.
        Database y = Database::open(yayoi);
        y.exec("DELETE FROM mst_zei");
        y.exec("INSERT INTO mst_zei(zei_kubun, short_name) VALUES('課対仕入10%', '課仕10')");
    }
    // The window is a temporary, gone at the end of the statement, so the list is read after it
    // has let go of the file.
    MainWindow().open_db(yayoi);
    EXPECT_EQ(Database::open(yayoi).scalar("SELECT group_concat(zei_kubun) FROM mst_zei").toString(), "課対仕入10%");

    // OR IGNORE skips a row only where a constraint forbids it. A count of 1 therefore shows that
    // kanjo_name is unique; without that the second insert would make it 2.
    con.exec("INSERT OR IGNORE INTO mst_kamoku(kanjo_name) VALUES('現金')");
    con.exec("INSERT OR IGNORE INTO mst_kamoku(kanjo_name) VALUES('現金')");
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM mst_kamoku").toInt(), 1);
}

TEST_F(ToolWindowTest, ForeignDatabaseIsLeftAloneUnlessTheUserAgrees) {
    const QString other = path("other.db");
    Database::open(other).exec("CREATE TABLE notes(x)");
    MainWindow w;
    // The answer is No. Unlike the database without tables above, one that holds other tables is
    // not taken without asking.
    prompts.answer(false);
    w.open_db(other);
    EXPECT_TRUE(w.db_path().isEmpty());
    EXPECT_EQ(prompts.last()->text, "このファイルは顧客データではありません。顧客データとして使いますか？");
    EXPECT_FALSE(Database::open(other).has_table("conv_shiwake"));
    // A refused file is not remembered either, so the next start does not try it again.
    EXPECT_FALSE(QFile::exists(A::settings_path()));
}

}  // namespace

namespace {

// A file that is no client, opened after a good one: the good client stays
// open with its lock, the refused file gets no lock and no change, and the
// warning says why in Japanese.
TEST_F(ToolWindowTest, AFailedOpenLeavesThePreviousClientOpen) {
    const QString good = client("good.db");
    const QString zeroed = client("zeroed.db");
    {
        // ReadWrite does not truncate: only the first 4096 bytes, where SQLite keeps its header,
        // become zero, and the rest of the client stays.
        QFile f(zeroed);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(QByteArray(4096, '\0'));
    }
    const QString read_only = client("readonly.db");
    ASSERT_TRUE(QFile::setPermissions(read_only, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    const QString newer = client("newer.db");
    // user_version is the number in the file that gives the schema's version; 99 puts it above
    // what this program knows.
    Database::open(newer).exec("PRAGMA user_version = 99");
    const QString page_zeroed = client("page_zeroed.db");
    // The header stays good, so the file opens like a client; the damage shows only when its pages
    // are checked.
    orvane::test::zero_a_page(page_zeroed);
    // Opens and reads like a client, but the package's tables cannot be laid on it.
    const QString odd = path("odd.db");
    {
        Database con = Database::open(odd);
        con.exec("CREATE TABLE conv_shiwake (id INTEGER PRIMARY KEY); CREATE TABLE mst_zei (x)");
    }
    // Only the beginning of the warning is compared, so details may follow it. The last case has a
    // title of its own because it fails while the tables are being laid, after the file has passed
    // the earlier checks.
    struct Case {
        const char* name;
        QString file;
        const char* title;
        const char* why;
    } cases[] = {
        {"text named .db", write_file("notes.db", "顧客ではないメモ\n"), "顧客DBを開けません", "顧客ファイルではありません"},
        {"first page zeroed", zeroed, "顧客DBを開けません", "顧客ファイルではありません"},
        {"read-only", read_only, "顧客DBを開けません", "顧客ファイルが読み取り専用のため開けません。"},
        {"0 bytes", write_file("empty.db", ""), "顧客DBを開けません", "顧客ファイルが空です（0バイト）。"},
        {"newer schema", newer, "顧客DBを開けません", "新しいバージョンで作成された顧客ファイルです。"},
        {"a page in the middle zeroed", page_zeroed, "顧客DBを開けません", "顧客ファイルが壊れています。"},
        {"tables cannot be laid", odd, "DBスキーマ初期化エラー", "顧客DBを開けませんでした。"},
    };
    auto bytes_of = [](const QString& f) {
        QFile in(f);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    MainWindow w;
    w.open_db(good);
    // The pointer is kept to show later that the same tab widget is still there, not one rebuilt
    // for the same client.
    QTabWidget* tabs = w.tabs();
    ASSERT_NE(tabs, nullptr);
    // Taken after the good client was opened, so any trace of a refused file in the history would
    // make a difference.
    const QByteArray settings = settings_bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        const QByteArray before = bytes_of(c.file);
        w.open_db(c.file);
        ASSERT_NE(prompts.last("warning"), nullptr);
        EXPECT_EQ(prompts.last("warning")->title, QString::fromUtf8(c.title));
        EXPECT_TRUE(prompts.last("warning")->text.startsWith(QString::fromUtf8(c.why)))
            << prompts.last("warning")->text.toStdString();
        EXPECT_EQ(w.db_path(), good);
        EXPECT_EQ(w.tabs(), tabs);
        EXPECT_EQ(tab_labels(w).size(), 6);
        ASSERT_TRUE(orvane::lock_holder(good));
        EXPECT_EQ(orvane::lock_holder(good)->pc, orvane::pc_name());
        // A refused file must not keep a lock file, or the client would look in use to another PC.
        EXPECT_FALSE(QFile::exists(c.file + ".lock"));
        EXPECT_EQ(bytes_of(c.file), before);
        EXPECT_EQ(settings_bytes(), settings);  // not remembered
    }
    // The laying of tables fails partway on this file; none of the package's own tables may remain
    // in it.
    EXPECT_FALSE(Database::open(odd).has_table("pat_sheet"));

    // With no client before, none after: the start page stays.
    write_settings("{}");
    // The settings were emptied just before, so this window finds no last_db and starts on the
    // start page.
    MainWindow fresh;
    fresh.open_db(write_file("junk.db", QByteArray(4096, 'x')));
    EXPECT_TRUE(fresh.db_path().isEmpty());
    EXPECT_EQ(fresh.tabs(), nullptr);
}

}  // namespace

namespace {

// A table source that takes its time, so the dialog can close mid-run.
class SlowJet : public orvane::jet::Backend {
public:
    explicit SlowJet(std::shared_ptr<orvane::test::FakeJetBackend> b) : b_(std::move(b)) {}
    orvane::jet::Rows read_table(const QString& t) override {
        // The 600 ms pause comes in the middle of the reading, so the import is still under way
        // when the handler rejects the dialog right after the start.
        if (t == QLatin1String("KanjoData")) QThread::msleep(600);
        return b_->read_table(t);
    }
    QStringList list_tables() override { return b_->list_tables(); }

private:
    // Shared, because the factory builds a new SlowJet for each reader while the test and the
    // factory keep hold of the same fake tables.
    std::shared_ptr<orvane::test::FakeJetBackend> b_;
};

TEST_F(ToolWindowTest, ClosingWaitsForAnImportItsDialogLeftRunning) {
    using R = orvane::test::FakeJetBackend;
    auto fake = std::make_shared<R>();
    fake->tables["KessanJoho2"] = {R::row({{"NendoId", "1"}, {"Kessanki", "1"}, {"Kishubi", "2024/04/01"}})};
    fake->tables["KanjoData"] = {R::row({{"NendoId", "1"}, {"KanjoId", "1"}, {"Name", "広告費"}, {"StatusFlg", "1"}, {"KanjoType", "1"}})};
    fake->tables["ShiwakeData"] = {};
    // The factory is static and outlives the test, so it is put back at the end. The tables come
    // from the fake backend, which is why the data file itself can hold a single letter.
    tabrel::KdImportDialog::reader_factory() = [fake](const QString& p) { return tabrel::KdReader(p, std::make_shared<SlowJet>(fake)); };
    bool gave_up = false;
    // The function normally set ends the process, which would take the test run with it. Here it
    // only leaves a mark that the window stopped waiting.
    A::give_up() = [&] { gave_up = true; };

    const QString db = client("c.db");
    const QString kd = write_file("data.KD26", "x");
    auto w = std::make_unique<MainWindow>();
    w->open_db(db);
    bool started = false;
    orvane::test::on_next_modal([&](QDialog* d) {
        auto* k = qobject_cast<tabrel::KdImportDialog*>(d);
        if (k) {
            QTest::mouseClick(k->start_btn, Qt::LeftButton);
            // Read before the dialog is rejected. Without it the test could pass with an import
            // that never started or had already ended.
            started = k->running();
        }
        d->reject();
    });
    w->handle_drop({QUrl::fromLocalFile(kd)});
    EXPECT_TRUE(started);
    w->close();
    EXPECT_FALSE(gave_up);
    // The window is destroyed before the database is read, so the account found below was stored
    // by the time the closing was over, not later.
    w.reset();
    Database con = Database::open(db);
    // The account from the fake table is there exactly once: the import ran to its end although
    // its dialog had closed.
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM mst_kamoku WHERE kanjo_name='広告費'").toInt(), 1);

    tabrel::KdImportDialog::reader_factory() = {};
    A::give_up() = [] { std::quick_exit(0); };
}

}  // namespace

namespace {

// Which dialog each entry opens, read off the modal dialog that appears.
QString dialog_kind(QDialog* d) {
    if (qobject_cast<tabrel::BulkImportDialog*>(d)) return "statement import";
    if (qobject_cast<tabrel::YayoiCsvImportDialog*>(d)) return "journal csv";
    if (qobject_cast<tabrel::KdImportDialog*>(d)) return "data file";
    if (qobject_cast<tabrel::ExcelPatternListDialog*>(d)) return "pattern list";
    if (qobject_cast<tabrel::ExcelImportPatternDialog*>(d)) return "pattern editor";
    if (qobject_cast<tabrel::YayoiExportDialog*>(d)) return "export";
    if (qobject_cast<tabrel::ClientSettingsDialog*>(d)) return "client settings";
    if (qobject_cast<tabrel::KamokuManagerDialog*>(d)) return "accounts";
    if (qobject_cast<tabrel::TekiyoRuleDialog*>(d)) return "rules";
    if (qobject_cast<tabrel::NewClientWizard*>(d)) return "wizard";
    // The pattern view's dialog is recognised by the widget inside it rather than by a dialog
    // class. The class name returned last makes an unknown dialog readable in the failure message.
    if (d->findChild<tabrel::_PatternView*>()) return "pattern view";
    return d->metaObject()->className();
}

TEST_F(ToolWindowTest, EveryEntryOpensItsDialog) {
    MainWindow w;
    w.open_db(client("c.db"));
    const QList<std::pair<QString, QString>> cases = {
        {"📥 Excel取込", "statement import"},       {"Excel取込(&E)...", "statement import"},
        {"弥生CSV取込(&Y)...", "journal csv"},      {"弥生KDファイル取込(&K)...", "data file"},
        {"エクセル設定(&E)...", "pattern list"},     {"パターン詳細編集(&P)...", "pattern editor"},
        {"パターン一覧(&L)...", "pattern view"},     {"弥生CSV出力(&Y)...", "export"},
        {"顧客設定（消費税・事業所）(&S)...", "client settings"}, {"勘定科目マスタ(&K)...", "accounts"},
        {"仕訳ルール(&T)...", "rules"},              {"新規顧客DB作成(&N)...", "wizard"},
    };
    for (const auto& [text, want] : cases) {
        ASSERT_NE(w.action(text), nullptr) << text.toStdString();
        EXPECT_TRUE(w.action(text)->isEnabled()) << text.toStdString();
        // Declared inside the loop, so an entry that opens nothing gives an empty text and not the
        // kind seen before.
        QString seen;
        orvane::test::on_next_modal([&](QDialog* d) {
            seen = dialog_kind(d);
            d->reject();
        });
        w.action(text)->trigger();
        EXPECT_EQ(seen, want) << text.toStdString();
    }
    // The wizard's new database is opened and named in the status bar.
    const QString made = client("new/新規顧客.db");
    orvane::test::on_next_modal([&](QDialog* d) {
        auto* wz = qobject_cast<tabrel::NewClientWizard*>(d);
        // A failed ASSERT leaves only this lambda, not the test; the checks after the trigger then
        // fail because made was not opened.
        ASSERT_NE(wz, nullptr);
        // The wizard's pages are not gone through. The file already exists, and the path is set by
        // hand, so what is tested is what the window does once the wizard is accepted.
        wz->created_db_path = made;
        wz->accept();
    });
    w.action("新規顧客DB作成(&N)...")->trigger();
    EXPECT_EQ(w.db_path(), made);
    EXPECT_EQ(w.statusBar()->currentMessage(), "顧客DB「新規顧客.db」を作成しました");
    EXPECT_EQ(w.windowTitle(), "Pelmik — 新規顧客");
}

}  // namespace

namespace {

TEST_F(ToolWindowTest, RealDragAndDropOfADatabase) {
    const QString db = client("d.db");
    MainWindow w;
    // sendEvent delivers at once, so the event and its data can be locals. They are gone when the
    // lambda returns, so the drop, handled later, has to rest on addresses taken out of them
    // during the event.
    auto send = [&](QEvent::Type type, const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        if (type == QEvent::DragEnter) {
            QDragEnterEvent e(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&w, &e);
            return e.isAccepted();
        }
        QDropEvent e(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &e);
        return e.isAccepted();
    };
    EXPECT_FALSE(send(QEvent::DragEnter, {QUrl::fromLocalFile(path("a.xlsx"))}));
    EXPECT_TRUE(send(QEvent::DragEnter, {QUrl::fromLocalFile(db)}));
    EXPECT_TRUE(send(QEvent::Drop, {QUrl::fromLocalFile(db)}));
    QTest::qWait(50);  // the drop is handled once the drag has returned
    EXPECT_EQ(w.db_path(), db);
}

}  // namespace

namespace {

TEST_F(ToolWindowTest, StartButtonsKeepTheirSizeUnderTheTheme) {
    // The style sheet belongs to the application, not to this test, so the old one is put back at
    // the end, after the inner block has destroyed the window.
    const QString old = qApp->styleSheet();
    qApp->setStyleSheet(orvane::style_sheet());
    {
        MainWindow w;
        w.show();
        // Lets the layout and the style take effect; before that the buttons do not have their
        // final size.
        QApplication::processEvents();
        for (const char* name : {"StartNew", "StartOpen"}) {
            auto* b = w.start_page()->findChild<QPushButton*>(name);
            ASSERT_NE(b, nullptr) << name;
            EXPECT_EQ(b->size(), QSize(200, 40)) << name;
        }
    }
    qApp->setStyleSheet(old);
}

}  // namespace

namespace {

TEST_F(ToolWindowTest, ExportHistoryTabShowsAnExportFromEitherRoad) {
    // Through the 出力 menu, and through the 変換済み tab's own button.
    for (const bool from_menu : {true, false}) {
        MainWindow w;
        // Each road gets its own folder, so the second export neither finds the first one's file
        // nor adds to its history.
        const QString db = client(from_menu ? "menu/c.db" : "tab/c.db");
        Database::open(db).execute(
            "INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku, status)"
            " VALUES(1, '2025/05/02', '消耗品費', '普通預金', 880, 'ok')");
        w.open_db(db);
        const QString out = path(from_menu ? "menu/yayoi.csv" : "tab/yayoi.csv");
        orvane::test::on_next_modal([&](QDialog* d) {
            d->findChild<QLineEdit*>("path_edit")->setText(out);
            // No reject is needed here: an export that succeeds closes the dialog itself.
            d->findChild<QPushButton*>("export_btn")->click();
        });
        if (from_menu) {
            w.action("弥生CSV出力(&Y)...")->trigger();
        } else {
            w.tabs()->setCurrentIndex(2);
            QPushButton* button = nullptr;
            for (QPushButton* b : w.tabs()->widget(2)->findChildren<QPushButton*>())
                if (b->text().contains("弥生CSV出力")) button = b;
            ASSERT_NE(button, nullptr);
            button->click();
        }
        ASSERT_TRUE(QFileInfo::exists(out)) << from_menu;
        // The tab is read without a reload by the test, so the window has to refresh its history
        // after an export by either road.
        auto* grid = w.tabs()->widget(4)->findChild<QAbstractItemView*>();
        ASSERT_NE(grid, nullptr);
        ASSERT_EQ(grid->model()->rowCount(), 1) << from_menu;
        EXPECT_EQ(grid->model()->index(0, 2).data().toString(), "yayoi.csv");
        EXPECT_EQ(Database::open(db).scalar("SELECT COUNT(*) FROM output_hist").toInt(), 1);
    }
}

// The window opens a client as the main program does: the client's lock,
// asked for when another PC holds it and released on a switch and on close,
// and an export a kill cut short finished or undone before the views read
// the lines.
TEST_F(ToolWindowTest, OpeningTakesTheLockAndSettlesAnExportCutShort) {
    // Both stages write to the same path, so the file is removed at the end of a round; the next
    // one begins by checking that it is not there.
    const QString out = path("out/弥生.csv");
    QDir().mkpath(path("out"));
    for (const char* stage : {"written", "marked"}) {
        SCOPED_TRACE(stage);
        const QString db = path(QString("k_%1.db").arg(stage));
        orvane::init_db(db).close();
        Database::open(db).exec(
            "INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku, status) "
            "VALUES(1, '2025/05/01', '消耗品費', '普通預金', 1100, 'ok'), (1, '2025/05/02', '', '', 500, 'unconv')");
        // The export is stopped in a process of its own, because cutting it short ends the process
        // it runs in. The child gets the database, the output path, the stage to stop at and this
        // test's home folder.
        const orvane::test::ChildRun killed = orvane::test::run_helper_process(
            "ExportKillHelper.StopAt",
            {{"ORVANE_KILL_DB", db}, {"ORVANE_KILL_OUT", out}, {"ORVANE_KILL_STAGE", stage}, {"HOME", home()}});
        ASSERT_EQ(killed.exit_code, 0) << killed.output.toStdString();
        // The row the dead process left behind is what the window has to settle. Without it the
        // checks below would pass with nothing to recover.
        ASSERT_EQ(Database::open(db).scalar("SELECT COUNT(*) FROM export_pending").toInt(), 1)
            << killed.output.toStdString();
        ASSERT_FALSE(QFile::exists(out));

        MainWindow w;
        w.open_db(db);
        ASSERT_EQ(w.db_path(), db);
        ASSERT_TRUE(orvane::lock_holder(db));
        EXPECT_EQ(orvane::lock_holder(db)->pc, orvane::pc_name());
        // The lock names this process, so it is the window's own and nothing left over from the
        // child.
        EXPECT_EQ(orvane::lock_holder(db)->pid, QCoreApplication::applicationPid());
        EXPECT_EQ(Database::open(db).scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
        EXPECT_EQ(QDir(path("out")).entryList({"*.part"}, QDir::Files), QStringList{});
        // The stage decides the way out. For "written" the converted line still counts, 1 and 1;
        // for "marked" it has been written out and no longer counts, 0 and 1, so dropping the file
        // then would lose the line from both places.
        if (QByteArray(stage) == "written") {
            // Nothing was marked: undone, the lines still in the views.
            EXPECT_FALSE(QFile::exists(out));
            EXPECT_EQ(w.count_label()->text(), "  [2025/01/01 〜 2025/12/31]  変換済: 1 件  ／  未変換: 1 件  ");
        } else {
            // The lines had gone with the marks: the file is completed.
            EXPECT_TRUE(QFile::exists(out));
            EXPECT_EQ(w.count_label()->text(), "  [2025/01/01 〜 2025/12/31]  変換済: 0 件  ／  未変換: 1 件  ");
        }
        w.close();
        EXPECT_FALSE(QFile::exists(db + ".lock"));
        QFile::remove(out);
    }

    // Another PC holds the next client: asked, No leaves the open one as it was.
    const QString a = client("a.db");
    const QString b = client("b.db");
    // Another PC is played by changing the name under which the lock is taken. It has to be set
    // back before the window opens anything, or the window would act as PC-B too.
    orvane::set_pc_name_override("PC-B");
    ASSERT_TRUE(orvane::acquire_lock(b).taken);
    orvane::set_pc_name_override({});
    MainWindow w;
    w.open_db(a);
    prompts.clear();
    prompts.answer(false);
    w.open_db(b);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, "使用中の顧客");
    EXPECT_TRUE(prompts.shown[0].text.startsWith("この顧客は PC-B が使用中です（2025-06-01 10:00:00）。"));
    EXPECT_EQ(w.db_path(), a);
    ASSERT_TRUE(orvane::lock_holder(a));
    EXPECT_EQ(orvane::lock_holder(a)->pc, orvane::pc_name());
    EXPECT_EQ(orvane::lock_holder(b)->pc, "PC-B");
    // はい takes the lock over although the other PC never released it; the lock of the client left
    // behind is released only now, after the new one is open.
    prompts.answer(true);
    w.open_db(b);
    EXPECT_EQ(w.db_path(), b);
    EXPECT_EQ(orvane::lock_holder(b)->pc, orvane::pc_name());
    EXPECT_FALSE(QFile::exists(a + ".lock"));  // released with the switch
    w.close();
    EXPECT_FALSE(QFile::exists(b + ".lock"));

    // The last client, held by another PC at start and not opened: the window without a client.
    orvane::set_pc_name_override("PC-B");
    // This client was opened last, so the next window tries it from its constructor. That is why
    // the answer is queued before the window is built.
    ASSERT_TRUE(orvane::acquire_lock(b).taken);
    orvane::set_pc_name_override({});
    prompts.clear();
    prompts.answer(false);
    MainWindow started;
    EXPECT_EQ(prompts.titles(), QStringList{"使用中の顧客"});
    EXPECT_TRUE(started.db_path().isEmpty());
    EXPECT_EQ(started.centralWidget(), started.start_page());
    EXPECT_EQ(started.db_label()->text(), "  DBなし  ");
    EXPECT_EQ(orvane::lock_holder(b)->pc, "PC-B");
}

// はい to a client another PC holds: an export pending there may still be that
// PC's, even when its row names no writer or began more than a day ago; the
// window leaves it alone and says so.
TEST_F(ToolWindowTest, AForcedOpenLeavesThePendingExportOfAClientAnotherPcHolds) {
    auto at = [&](int hours_before) {
        // Counts back from the fixed clock: at 2025-06-01 10:00, at(1) is 09:00 the same day and
        // at(25) is 09:00 the day before, just past a full day.
        return clock_.time.addSecs(-3600 * hours_before).toString("yyyy-MM-dd HH:mm:ss");
    };
    const struct {
        const char* what;
        // The initialisers give PC, user, process id and start time in that order; empty names
        // with process id 0 make a row that names no writer.
        orvane::ExportWriter writer;
    } cases[] = {
        {"a row that names no writer", {"", "", 0, at(1)}},
        {"PC-B's row, a day and more ago", {"PC-B", "佐藤", 4242, at(25)}},
    };
    QDir().mkpath(path("out"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString tag = c.writer.pc.isEmpty() ? "none" : "b";
        const QString db = client("held_" + tag + ".db");
        const QString part = path("out/held_" + tag + ".csv.part");
        {
            // The function passed in marks nothing, so this export leaves the client's lines
            // alone.
            Database con = Database::open(db);
            // The table as an export lays it down, then PC-B's export under way.
            orvane::commit_export(con, path("out/earlier.csv"), "x\r\n", [](Database&) {});
            QFile f(part);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Three bytes, the same as the size given in the row below, so the part file and its
            // row agree.
            f.write("a\r\n");
            f.close();
            con.execute("INSERT INTO export_pending (path, part_path, size, state, created_at, writer_pc, "
                        "writer_user, writer_pid) VALUES (?, ?, 3, 'writing', ?, ?, ?, ?)",
                        {path("out/held_" + tag + ".csv"), part, c.writer.started_at, c.writer.pc, c.writer.user, c.writer.pid});
        }
        orvane::set_pc_name_override("PC-B");
        ASSERT_TRUE(orvane::acquire_lock(db).taken);
        orvane::set_pc_name_override({});

        prompts.clear();
        prompts.answer(true);
        MainWindow w;
        w.open_db(db);
        ASSERT_EQ(w.db_path(), db);
        // Two messages in this order: the question about the lock, answered with はい, then the
        // notice that an export is under way.
        EXPECT_EQ(prompts.titles(), (QStringList{"使用中の顧客", "弥生CSV出力中"}));
        // Settling the export, as in the test above, would have removed the part file and the row.
        // Both have to remain, since the other PC may still be writing.
        EXPECT_TRUE(QFile::exists(part));
        EXPECT_EQ(Database::open(db).scalar("SELECT COUNT(*) FROM export_pending").toInt(), 1);
        w.close();
        QFile::remove(part);
    }
}

// Asked to open the client it has open, the window keeps its lock: another
// PC is still asked before it opens the client.
TEST_F(ToolWindowTest, OpeningTheOpenClientAgainKeepsItsLock) {
    const QString a = client("a.db");
    MainWindow w;
    w.open_db(a);
    prompts.clear();
    w.open_db(a);
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(w.db_path(), a);
    ASSERT_TRUE(orvane::lock_holder(a));
    EXPECT_EQ(orvane::lock_holder(a)->pid, QCoreApplication::applicationPid());
    orvane::set_pc_name_override("PC-B");
    // Tried under the other name, the lock is refused. Had the second open released it along with
    // the "previous" client, this call would succeed.
    EXPECT_FALSE(orvane::acquire_lock(a).taken);
    orvane::set_pc_name_override({});
    w.close();
    EXPECT_FALSE(QFile::exists(a + ".lock"));
}

}  // namespace

// The tool window's converted tab opens on the year of the open lines, and its
// count line names that period; one confirmation of many lines reloads each
// view once.
TEST_F(ToolWindowTest, ConvertedTabFollowsTheOpenLinesAndOneConfirmationReloadsOnce) {
    const QString db = path("old.db");
    orvane::init_db(db).close();
    {
        Database con = Database::open(db);
        // The lines are from November 2024 while the clock stands in June 2025, so a view that
        // went by today's date would start in 2025 and fail.
        for (int i = 0; i < 3; ++i)
            con.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kingaku, kari_kanjo_name, kasi_kanjo_name,"
                        " tekiyo, status, updated_at) VALUES(1, '2024/11/20', 100, '消耗品費', '普通預金', ?, 'unconv', '')",
                        {QString("文具%1").arg(i)});
    }
    MainWindow w;
    w.open_db(db);
    auto* single = qobject_cast<tabrel::UnconvListView*>(w.tabs()->widget(0));
    auto* editor = qobject_cast<tabrel::ShiwakaEditorView*>(w.tabs()->widget(2));
    ASSERT_TRUE(single && editor);
    EXPECT_EQ(editor->from_date()->date(), QDate(2024, 1, 1));
    EXPECT_TRUE(w.count_label()->text().startsWith("  [2024/01/01 〜 2024/12/31]  ")) << w.count_label()->text().toStdString();

    QList<QAbstractItemModel*> models;
    // These four tabs show lines or imports; the settings tab and the export history are left out.
    for (int i : {0, 1, 2, 5}) models << w.tabs()->widget(i)->findChild<QTableView*>()->model();
    std::vector<std::unique_ptr<QSignalSpy>> resets;
    // Attached after the opening, so its resets are not counted. The spies are held by pointer
    // because a QSignalSpy cannot be copied or moved into the vector.
    for (QAbstractItemModel* m : models) resets.push_back(std::make_unique<QSignalSpy>(m, &QAbstractItemModel::modelReset));
    orvane::test::on_next_modal([](QDialog* d) { d->reject(); });  // the rule checklist
    single->grid()->selectAll();
    for (QPushButton* b : single->findChildren<QPushButton*>())
        if (b->text() == "変換確定") b->click();
    EXPECT_EQ(editor->lines().size(), 3);
    // Three lines are confirmed with one click, and each model resets once; a reload per line
    // would give 3.
    for (size_t i = 0; i < resets.size(); ++i) EXPECT_EQ(resets[i]->count(), 1) << "view " << i;
}


namespace {

// The window's 変換済み tab stands on the fiscal year of the newest line not
// yet written out at each fill: the open, an import, an export from the menu
// and from the tab, and the client opened again; a period the user set holds
// over an import until クリア.
TEST_F(ToolWindowTest, ConvertedTabFollowsTheOpenLinesAtEveryFill) {
    // With first month 4 and the clock in June 2025, this_year is the current fiscal year and
    // last_year holds the November and December 2024 lines. The date set by hand matches neither,
    // so it cannot be mistaken for a computed one.
    const QDate this_year(2025, 4, 1), last_year(2024, 4, 1), hand(2023, 1, 1);
    const QString csv = write_file("in/11月明細.csv", orvane::cp932::encode("日付,入金,出金,摘要\n"
                                                                            "2024/11/05,,1100,ﾃｽｳﾘｮｳ\n"
                                                                            "2024/11/06,,2200,ｶｲﾋ\n"));
    QDir().mkpath(path("out"));
    auto make_client = [&](const QString& name, bool with_lines) {
        const QString db = path("c/" + name + ".db");
        QDir().mkpath(path("c"));
        orvane::init_db(db).close();
        tabrel::ClientSettingsRepository repo(db);
        auto cs = repo.load();
        cs.kaikei_start_mm = 4;
        repo.save(cs);
        tabrel::ImportPattern p;
        p.name = "みどり銀行";
        // The columns follow the CSV above: date, deposit, withdrawal, text. Both of its rows are
        // withdrawals, so they take 雑費 as debit and 普通預金 as credit.
        p.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
        p.nyukin_kari_kanjo = "普通預金";
        p.syukin_kasi_kanjo = "普通預金";
        p.syukin_kari_kanjo = "雑費";
        tabrel::PatternRepository(db).save(p);
        if (with_lines)
            Database::open(db).execute(
                "INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku, tekiyo,"
                " status, updated_at) VALUES(9, '2024/12/01', '雑費', '普通預金', 500, 'ｿﾄ', 'ok', '')");
        return db;
    };
    // Looked up afresh at each use, because opening a client gives new views and a kept pointer
    // could be to one that is gone.
    auto editor = [](MainWindow& w) { return qobject_cast<tabrel::ShiwakaEditorView*>(w.tabs()->widget(2)); };
    using Step = std::function<void(MainWindow&)>;
    const Step import = [&](MainWindow& w) {
        bool ran = false;
        orvane::test::on_next_modal([&](QDialog* d) {
            auto* imp = qobject_cast<tabrel::BulkImportDialog*>(d);
            ASSERT_NE(imp, nullptr);
            imp->_load_file(csv);
            imp->start_button()->click();
            // The import runs while the event loop goes on, so the handler waits for it to stop
            // and for the confirm button to be enabled; an earlier click would store nothing.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !imp->running() && imp->confirm_button()->isEnabled(); }, 60000))
                << imp->status_label()->text().toStdString();
            imp->confirm_button()->click();
            ran = true;
        });
        w.action("Excel取込(&E)...")->trigger();
        // An ASSERT inside the handler ends only the handler. ran is set on its last line, so a
        // handler that stopped early, or no dialog at all, still stops this step.
        ASSERT_TRUE(ran);
    };
    auto export_by = [&](bool menu) {
        // menu is captured by value because the step runs after export_by has returned and its
        // parameter is gone; the rest are locals of the test and can go by reference.
        return Step([&, menu](MainWindow& w) {
            orvane::test::on_next_modal([&](QDialog* d) {
                d->findChild<QLineEdit*>("path_edit")->setText(path(menu ? "out/menu.csv" : "out/tab.csv"));
                d->findChild<QPushButton*>("export_btn")->click();
                if (d->isVisible()) d->reject();
            });
            if (menu) w.action("弥生CSV出力(&Y)...")->trigger();
            else editor(w)->export_button()->click();
        });
    };
    const Step by_hand = [&](MainWindow& w) { editor(w)->from_date()->setDate(hand); };
    const Step clear = [&](MainWindow& w) {
        for (QPushButton* b : editor(w)->findChildren<QPushButton*>())
            if (b->text() == "クリア") b->click();
    };
    // For example, the client with a line from 2024/12/01 opens on 2024/04/01. Once that line is
    // exported nothing is left to write, and the period falls back to the current year,
    // 2025/04/01.
    const struct {
        const char* moment;
        bool lines_first;
        std::vector<Step> steps;
        QDate from;
    } cases[] = {
        {"open", true, {}, last_year},
        {"a new client, then an import", false, {import}, last_year},
        {"an export from the menu", true, {export_by(true)}, this_year},
        {"an export from the tab", true, {export_by(false)}, this_year},
        {"a period set by hand holds over an import", false, {by_hand, import}, hand},
        {"クリア follows the lines again", false, {by_hand, import, clear}, last_year},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString db = make_client(QString("client%1").arg(++n), c.lines_first);
        MainWindow w;
        w.open_db(db);
        for (const Step& step : c.steps) step(w);
        ASSERT_NE(editor(w), nullptr) << c.moment;
        EXPECT_EQ(editor(w)->from_date()->date(), c.from) << c.moment;
        // For the hand-set cases only the start was changed, so the end, the note and the count
        // line are not compared. For the others the end is one year on less a day: 2024/04/01
        // gives 2025/03/31.
        if (c.from != hand) {
            EXPECT_EQ(editor(w)->to_date()->date(), c.from.addYears(1).addDays(-1)) << c.moment;
            EXPECT_TRUE(editor(w)->outside_note()->isHidden()) << c.moment;
            const QString period = c.from.toString("yyyy/MM/dd");
            EXPECT_TRUE(w.count_label()->text().startsWith("  [" + period)) << c.moment;
        }
    }
    // Opened again: a fresh view on the lines now there.
    const QString db = make_client("again", false);
    MainWindow w;
    w.open_db(db);
    // Sets a period by hand, then opens the same client again: the new view follows the line just
    // stored and does not carry the hand-set date over.
    by_hand(w);
    Database::open(db).execute(
        "INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku, status, updated_at)"
        " VALUES(9, '2024/12/01', '雑費', '普通預金', 500, 'ok', '')");
    w.open_db(db);
    EXPECT_EQ(editor(w)->from_date()->date(), last_year);
}

// The stand-alone window's export, pressed again once everything is written:
// no question to replace the first export's file, which stays as it was.
TEST_F(ToolWindowTest, ASecondExportWithNothingToWriteAsksNothingAndKeepsTheFirstFile) {
    MainWindow w;
    const QString db = client("second/c.db");
    // The helper's converted line names no accounts; they are filled in here to give the first
    // export a line to write.
    Database::open(db).execute(
        "UPDATE conv_shiwake SET kari_kanjo_name = '消耗品費', kasi_kanjo_name = '普通預金' WHERE status = 'ok'");
    w.open_db(db);
    const QString out = path("second/yayoi.csv");
    QByteArray earlier;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        prompts.clear();
        bool closed = false;
        orvane::test::on_next_modal([&](QDialog* d) {
            d->findChild<QLineEdit*>("path_edit")->setText(out);
            d->findChild<QPushButton*>("export_btn")->click();
            // Nothing to write leaves the dialog open for other choices.
            if (d->isVisible()) d->reject();
            closed = true;
        });
        w.action("弥生CSV出力(&Y)...")->trigger();
        ASSERT_TRUE(closed);
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The first round only makes the file and keeps its bytes for comparison; the checks below
        // belong to the second.
        if (round == 0) {
            earlier = f.readAll();
            ASSERT_TRUE(earlier.startsWith("\"2000\""));
            continue;
        }
        EXPECT_EQ(f.readAll(), earlier);
        QStringList kinds;
        for (const orvane::test::Shown& s : prompts.shown) kinds << s.kind;
        // The path already exists, so a question about replacing it would show here as a second
        // kind. The check for something to write has to come first.
        EXPECT_EQ(kinds, QStringList{"information"}) << prompts.texts().join("\n").toStdString();
        EXPECT_TRUE(prompts.texts().value(0).startsWith("書き出す仕訳がありません。ファイルは作成していません。"));
    }
}

// The window's imports round a compound entry's ratio part by the rounding
// its own settings file names, "floor" when it names none.
TEST_F(ToolWindowTest, ImportsRoundCompoundPartsByTheWindowsOwnSettings) {
    const QString db = orvane::test::half_and_half_client(path("c/按分.db"));
    const QString csv = write_file("in/6月明細.csv", orvane::cp932::encode("日付,入金,出金,摘要\n"
                                                                          "2025/06/27,,10001,ﾃﾞﾝｷﾀﾞｲ\n"));
    for (const char* hasu : {"", "ceil", "round"}) {
        SCOPED_TRACE(hasu);
        // Written before the window is built. The first round has no hasu_type in the settings and
        // has to come first, because the later ones leave the key in the file.
        if (*hasu) write_settings(QByteArray("{\n  \"hasu_type\": \"") + hasu + "\"\n}");
        MainWindow w;
        w.open_db(db);
        QList<tabrel::ShiwakeLine> lines;
        orvane::test::on_next_modal([&](QDialog* d) {
            auto* imp = qobject_cast<tabrel::BulkImportDialog*>(d);
            ASSERT_NE(imp, nullptr);
            imp->_load_file(csv);
            ASSERT_TRUE(orvane::test::ran_to_confirm(imp));
            // Taken out while the dialog is open. It is then rejected without storing, so the next
            // round imports the same file into an unchanged client.
            lines = imp->import_result()->shiwake_lines.to_list();
            imp->reject();
        });
        w.action("Excel取込(&E)...")->trigger();
        ASSERT_EQ(lines.size(), 3);
        // Half of 10001 is 5000.5. floor gives 5000, ceil 5001, and round takes this tie to 5000
        // too. The second part is the rest and not rounded itself, 5001 or 5000, so the two always
        // add up to the 10001 on the third line.
        const double half = QByteArray(hasu) == "ceil" ? 5001 : 5000;
        EXPECT_EQ(lines[0].kingaku, half);
        EXPECT_EQ(lines[1].kingaku, 10001 - half);
        EXPECT_EQ(lines[2].kingaku, 10001);
    }
}

// Both roads to the export dialog start it at the rounding the window's
// imports take from its own settings.
TEST_F(ToolWindowTest, TheExportDialogStartsAtTheWindowsRounding) {
    const QString db = client("c/c.db");
    const struct {
        const char* hasu;  // empty: the settings name none
        const char* shown;
    } cases[] = {{"ceil", "切り上げ"}, {"round", "四捨五入"}, {"", "切り捨て"}};
    for (const auto& c : cases)
        for (const bool from_menu : {true, false}) {
            SCOPED_TRACE(std::string(c.hasu) + (from_menu ? " menu" : " tab"));
            // The whole file is written anew for each case. The one without a rounding comes last,
            // so it needs an empty object to be rid of the value before it.
            write_settings(*c.hasu ? QByteArray("{\n  \"hasu_type\": \"") + c.hasu + "\"\n}" : QByteArray("{}"));
            MainWindow w;
            w.open_db(db);
            QString shown;
            orvane::test::on_next_modal([&](QDialog* d) {
                shown = d->findChild<QComboBox*>("hasu_combo")->currentText();
                d->reject();
            });
            if (from_menu) {
                w.action("弥生CSV出力(&Y)...")->trigger();
            } else {
                auto* editor = qobject_cast<tabrel::ShiwakaEditorView*>(w.tabs()->widget(2));
                ASSERT_NE(editor, nullptr);
                editor->export_button()->click();
            }
            EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        }
}

}  // namespace

// The window fits a screen of 1280 × 720 logical pixels at every scale: on
// each tab, what its layouts demand is no larger (run at each scale in a
// process of its own).
TEST_F(ToolWindowTest, FitsTheScreenAtTheScaleOfThisProcess) {
    // Without the variable the test skips itself in a normal run. The scale is fixed when the
    // application starts, so it can be checked only in a process started with it.
    if (qEnvironmentVariableIsEmpty("ORVANE_TEST_FIT_SCALE")) GTEST_SKIP() << "a helper of the test below";
    MainWindow w;
    w.open_db(client("c.db"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QStringList large;
    // Round -1 measures the window as it opens, before any tab is chosen, and is listed without a
    // name; the rounds after it go through the tabs.
    for (int i = -1; i < w.tabs()->count(); ++i) {
        if (i >= 0) w.tabs()->setCurrentIndex(i);
        QCoreApplication::processEvents();
        // Has the layout worked out again after the tab change, so the hint read next is not the
        // previous tab's.
        w.layout()->activate();
        const QSize s = w.minimumSizeHint().expandedTo(w.minimumSize());
        // The same 16 and 40 pixels for a frame as in the first size, so the window may demand at
        // most 1264 × 680.
        if (s.width() > 1280 - 16 || s.height() > 720 - 40)
            large << QStringLiteral("%1: %2×%3").arg(i < 0 ? QString() : w.tabs()->tabText(i)).arg(s.width()).arg(s.height());
    }
    EXPECT_TRUE(large.isEmpty()) << large.join("\n").toStdString();
}

TEST_F(ToolWindowTest, FitsTheScreenAtEveryScale) {
    for (const char* scale : {"1", "1.25", "1.5", "2"}) {
        SCOPED_TRACE(scale);
        const orvane::test::ChildRun run = orvane::test::run_helper_process(
            "ToolWindowTest.FitsTheScreenAtTheScaleOfThisProcess",
            {{"ORVANE_TEST_FIT_SCALE", "1"}, {"QT_SCALE_FACTOR", QString::fromLatin1(scale)}}, 120000);
        EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
        // An exit code of 0 is not enough: GoogleTest also returns it when the test was skipped or
        // the name matched none. The line with 1 passed test shows that it really ran.
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
    }
}
