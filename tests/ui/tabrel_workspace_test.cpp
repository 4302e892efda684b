#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/excel_importer_dialog.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/package_client_settings.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/workspace/yayoi_export_dialog.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/tabrel_tab.h"
#include "tests/support/sql_trace.h"
#include "tests/support/modal.h"
#include "tests/support/statement_import.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class TabrelWorkspaceTest : public test::TestEnv {
protected:
    void SetUp() override {
        test::TestEnv::SetUp();
        set_pc_name_override("PC-A");
        set_clock(&clock_);
    }
    void TearDown() override {
        set_clock(nullptr);
        test::TestEnv::TearDown();
    }

    static QPushButton* button(QWidget* w, const QString& text) {
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    template <typename T>
    static T* child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static void select_rows(QAbstractItemView* v, const QList<int>& rows) {
        auto* sm = v->selectionModel();
        sm->clearSelection();
        for (int r : rows)
            sm->select(v->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    static QString cell(QAbstractItemView* v, int r, int c) { return v->model()->index(r, c).data().toString(); }
    static int rows(QAbstractItemView* v) { return v->model()->rowCount(); }
    static void pick_column(QDialog* d, int col) {
        auto* pv = d->findChild<QTableWidget*>("preview_table");
        QTest::mouseClick(pv->viewport(), Qt::LeftButton, {}, pv->visualItemRect(pv->item(1, col)).center());
    }
    qint64 count(const QString& db, const QString& sql) {
        auto con = sql::Database::open(db, sql::OpenMode::ReadOnly);
        return con.scalar(sql).toLongLong();
    }

    // A new client made through the window's own dialogs.
    void new_client(MainWindow& w, const QString& file, const QString& name) {
        prompts.answer(false);  // not from a backup
        QDir().mkpath(QFileInfo(file).path());
        prompts.answer(file);
        prompts.answer(false);  // no import afterwards
        test::on_next_modal([name](QDialog* dlg) {
            dlg->findChild<QLineEdit*>("name_edit")->setText(name);
            dlg->accept();
        });
        w.new_db();
    }

    test::FixedClock clock_;  // 2025-06-01
};

// The whole road of a statement file, through the widgets a user would touch.
TEST_F(TabrelWorkspaceTest, StatementFileFromDropToExportAndHistories) {
    MainWindow w;
    TabrelTab* tab = w.tabrel_page;
    ASSERT_EQ(tab->inner_tabs()->count(), 1);
    EXPECT_EQ(tab->inner_tabs()->tabText(0), "未変換");
    EXPECT_TRUE(tab->hint_label()->text().contains("顧客"));
    tab->import_button()->click();
    EXPECT_EQ(prompts.last()->text, "先に顧客を開いてください。");

    const QString db = path("data/みどり商店.db");
    new_client(w, db, "みどり商店");
    ASSERT_EQ(w.db_path(), db);
    ASSERT_EQ(tab->inner_tabs()->count(), 6);
    QStringList titles;
    for (int i = 0; i < 6; ++i) titles << tab->inner_tabs()->tabText(i);
    EXPECT_EQ(titles, QStringList({"未変換（単一）", "未変換（複合）", "変換済み", "変換設定", "出力履歴", "取込履歴"}));
    EXPECT_TRUE(tab->hint_label()->text().startsWith("取込パターンがまだありません。")) << tab->hint_label()->text().toStdString();

    // A bank statement in cp932: date, description, deposit, withdrawal.
    const QString csv = write_file("downloads/6月明細.csv",
                                   cp932::encode("日付,摘要,入金,出金\n"
                                                 "2025/06/02,ﾃﾞﾝｷﾀﾞｲ ﾄｳｷｮｳ,,5500\n"
                                                 "2025/06/05,ｳﾘｱｹﾞ ｶ)ｱｵｿﾞﾗ,33000,\n"
                                                 "2025/06/20,ﾃﾞﾝｷﾀﾞｲ ﾄｳｷｮｳ,,4400\n"));
    w.outer->setCurrentIndex(6);
    prompts.clear();
    bool ran = false;
    test::on_next_modal([&](QDialog* d) {
        auto* imp = qobject_cast<tabrel::BulkImportDialog*>(d);
        ASSERT_NE(imp, nullptr);
        EXPECT_EQ(imp->file_path(), csv);
        EXPECT_TRUE(imp->status_label()->text().startsWith("取込パターンがありません。"));
        imp->start_button()->click();
        EXPECT_EQ(prompts.last()->title, "パターン未選択");

        // Define the pattern from the statement itself: one line per direction.
        test::on_next_modal([&](QDialog* list) {
            test::on_next_modal([&](QDialog* chooser) {
                test::on_next_modal([&](QDialog* editor) {
                    editor->findChild<QLineEdit*>("name_edit")->setText("みどり銀行 普通");
                    prompts.answer(csv);
                    child<QPushButton>(editor, "file_button")->click();
                    child<QSpinBox>(editor, "header_spin")->setValue(1);
                    auto line = [&](int amount_col, const char* side) {
                        pick_column(editor, 0);
                        child<QPushButton>(editor, "assign_date")->click();
                        pick_column(editor, amount_col);
                        child<QPushButton>(editor, "assign_amount")->click();
                        pick_column(editor, 1);
                        child<QPushButton>(editor, "assign_tekiyo")->click();
                        child<tabrel::KamokuSearchEdit>(editor, side)->setText("普通預金");
                        child<QPushButton>(editor, "add_button")->click();
                    };
                    line(3, "kasi_kanjo_edit");  // withdrawals: the bank is credited
                    line(2, "kari_kanjo_edit");  // deposits: the bank is debited
                    child<QPushButton>(editor, "save_button")->click();
                    if (editor->isVisible()) editor->reject();
                });
                button(chooser, "次へ ▶")->click();
            });
            child<QPushButton>(list, "new_button")->click();
            list->accept();
        });
        button(imp, "パターン設定を変更")->click();
        EXPECT_EQ(imp->pattern_combo()->currentText(), "みどり銀行 普通");
        imp->start_button()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !imp->running() && imp->confirm_button()->isEnabled(); }, 60000))
            << imp->status_label()->text().toStdString();
        EXPECT_EQ(imp->summary_label()->text(), "合計 3 件  ／  変換済 0 件  ／  重複 0 件  ／  未変換 3 件");
        imp->confirm_button()->click();
        ran = true;
    });
    w.route_drop({csv});
    ASSERT_TRUE(ran);
    EXPECT_TRUE(prompts.has("information", "保存完了"));

    // The lines are on screen in 未変換（単一）, and the hint is gone.
    tabrel::UnconvListView* single = tab->view_unconv_single();
    ASSERT_NE(single, nullptr);
    ASSERT_EQ(rows(single->grid()), 3);
    EXPECT_EQ(cell(single->grid(), 0, 4), "ﾃﾞﾝｷﾀﾞｲ ﾄｳｷｮｳ");
    EXPECT_EQ(cell(single->grid(), 0, 8), "普通預金");
    EXPECT_EQ(cell(single->grid(), 0, 3), "¥5,500");  // only a credit account: 貸方金額
    EXPECT_TRUE(tab->hint_label()->isHidden());
    EXPECT_EQ(rows(tab->view_importhist()->grid()), 1);
    EXPECT_EQ(cell(tab->view_importhist()->grid(), 0, 2), "6月明細.csv");

    // Complete two lines in the grid and confirm them; the checklist registers
    // the electricity rule, which converts the third line too.
    auto* m = single->grid()->model();
    ASSERT_TRUE(m->setData(m->index(0, 6), "水道光熱費"));
    ASSERT_TRUE(m->setData(m->index(1, 8), "売上高"));
    EXPECT_EQ(cell(single->grid(), 0, 10), "課税仕入");
    // Completed, a withdrawal stays under 貸方金額 and a deposit under 借方金額;
    // the totals are the two sides, with no difference to warn of.
    single->reload();
    EXPECT_EQ(cell(single->grid(), 0, 3), "¥5,500");
    EXPECT_EQ(cell(single->grid(), 1, 2), "¥33,000");
    EXPECT_EQ(single->kari_total_label()->text(), "借方合計: ¥33,000");
    EXPECT_EQ(single->kasi_total_label()->text(), "貸方合計: ¥9,900");
    EXPECT_EQ(single->balance_label()->text(), "");
    test::on_next_modal([&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "変換設定登録");
        EXPECT_EQ(d->findChild<QTableView*>("candidate_table")->model()->rowCount(), 2);
        button(d, "✅  選択したものを登録")->click();
    });
    select_rows(single->grid(), {0, 1});
    button(single, "変換確定")->click();
    EXPECT_EQ(prompts.last()->title, "一括登録完了");
    EXPECT_EQ(rows(single->grid()), 0);
    EXPECT_EQ(tab->view_patterns()->rules().size(), 2);  // the rule tab followed

    // The journal editor shows them without a manual reload, balanced.
    tabrel::ShiwakaEditorView* editor = tab->view_editor();
    ASSERT_EQ(editor->lines().size(), 3);
    EXPECT_EQ(editor->count_label()->text(), "3 件");
    EXPECT_EQ(editor->balance_label()->text(), "借方 ¥42,900  ＝  貸方 ¥42,900  ✅ 一致");
    // The history keeps what the import did; what is left open stands apart.
    EXPECT_EQ(cell(tab->view_importhist()->grid(), 0, 3), "0");
    EXPECT_EQ(cell(tab->view_importhist()->grid(), 0, 4), "3");
    EXPECT_EQ(cell(tab->view_importhist()->grid(), 0, 6), "3");
    EXPECT_EQ(cell(tab->view_importhist()->grid(), 0, 7), "0");

    // Export to a Yayoi file; the written lines leave the journal, the
    // export history shows the file.
    const QString out = path("out/弥生取込.csv");
    QDir().mkpath(path("out"));
    test::on_next_modal([&](QDialog* d) {
        auto* ex = qobject_cast<tabrel::YayoiExportDialog*>(d);
        ASSERT_NE(ex, nullptr);
        ex->findChild<QLineEdit*>("path_edit")->setText(out);
        button(ex, "CSV出力")->click();
        if (ex->isVisible()) ex->reject();
    });
    editor->export_button()->click();
    EXPECT_EQ(prompts.last()->title, "出力完了");
    ASSERT_TRUE(QFile::exists(out));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString written = cp932::decode_replace(f.readAll());
    EXPECT_EQ(written.count("\r\n"), 3);
    EXPECT_TRUE(written.contains("\"水道光熱費\""));
    EXPECT_TRUE(editor->lines().isEmpty());
    ASSERT_EQ(rows(tab->view_outhist()->grid()), 1);
    EXPECT_EQ(cell(tab->view_outhist()->grid(), 0, 2), "弥生取込.csv");
    EXPECT_EQ(cell(tab->view_outhist()->grid(), 0, 3), "3");
    // 過去ログ has the file's name and what it holds.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM output_hist WHERE filename = '弥生取込.csv' AND total_amount = 42900"), 1);
    // Written out, the import's own counts still stand.
    EXPECT_EQ(cell(tab->view_importhist()->grid(), 0, 4), "3");
    EXPECT_EQ(cell(tab->view_importhist()->grid(), 0, 6), "3");
    EXPECT_EQ(cell(tab->view_importhist()->grid(), 0, 7), "0");

    // Delete the import batch in the import history.
    select_rows(tab->view_importhist()->grid(), {0});
    prompts.answer(true);
    tab->view_importhist()->delete_button()->click();
    EXPECT_EQ(prompts.last()->title, "取込履歴の削除");
    EXPECT_EQ(rows(tab->view_importhist()->grid()), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM rawdata_file_hist"), 0);

    // Another client: six fresh views, nothing of the first client left.
    QPointer<tabrel::ShiwakaEditorView> old_editor = editor;
    const QString db2 = path("data/あおば.db");
    new_client(w, db2, "あおば");
    ASSERT_EQ(w.db_path(), db2);
    EXPECT_NE(tab->view_editor(), old_editor.data());
    EXPECT_EQ(rows(tab->view_outhist()->grid()), 0);
    EXPECT_TRUE(tab->view_patterns()->rules().isEmpty());
    EXPECT_EQ(tab->inner_tabs()->count(), 6);
    EXPECT_EQ(tab->inner_tabs()->currentIndex(), 0);
    // Opening the same client again changes nothing.
    tabrel::UnconvListView* now = tab->view_unconv_single();
    w.open_db(db2);
    EXPECT_EQ(tab->view_unconv_single(), now);
}

// Each change a view reports reloads the others; a rule registration reloads
// only the rule tab.
TEST_F(TabrelWorkspaceTest, ViewsReloadEachOtherAndFollowTheClient) {
    const QString db = path("c/a.db");
    QDir().mkpath(path("c"));
    init_db(db).close();
    {
        auto con = sql::Database::open(db);
        con.execute("INSERT INTO rawdata_file_hist(filename, loaded_at) VALUES('x.csv', '2025-06-01 09:00:00')");
        con.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku,"
                    " tekiyo, status, updated_at) VALUES(1, '2025/06/03', '消耗品費', '普通預金', 800, 'ｱｽｸﾙ', 'unconv', '')");
    }
    MainWindow w;
    w.open_db(db);
    TabrelTab* tab = w.tabrel_page;
    EXPECT_TRUE(tab->view_editor()->lines().isEmpty());
    EXPECT_TRUE(tab->hint_label()->text().startsWith("取込パターンがまだありません。"));

    // A rule added behind the rule tab's back is seen only after a registration.
    {
        tabrel::TekiyoRule r;
        r.name = "外";
        r.keywords = {"外"};
        tabrel::TekiyoRuleRepository(db).save(r);
    }
    test::on_next_modal([&](QDialog* d) { button(d, "スキップ")->click(); });
    select_rows(tab->view_unconv_single()->grid(), {0});
    button(tab->view_unconv_single(), "変換確定")->click();
    EXPECT_EQ(tab->view_editor()->lines().size(), 1);
    EXPECT_EQ(tab->view_patterns()->rules().size(), 0);  // not part of the reload
    // Another database file vanishing under the page: the buttons say so.
    const QString gone = path("c/b.db");
    init_db(gone).close();
    w.open_db(gone);
    QFile::remove(gone);
    prompts.clear();
    tab->import_button()->click();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.last()->title, "Excel/CSV仕訳");
    EXPECT_TRUE(prompts.last()->text.startsWith("顧客ファイルが見つかりません:"));
    EXPECT_TRUE(tab->view_unconv_single()->grid()->model()->rowCount() == 0);
}

// 変換済み stands on the fiscal year of the newest line not yet written out
// whenever it is filled: at the open, after an import, after an export and
// after the client is opened again; a period the user set holds until クリア
// or the next opening of the client.
TEST_F(TabrelWorkspaceTest, ConvertedViewFollowsTheOpenLinesAtEveryFill) {
    // First month 4, today 2025-06-01: today's year starts 2025/04/01, that
    // of November 2024 on 2024/04/01.
    const QDate this_year(2025, 4, 1), last_year(2024, 4, 1), hand(2023, 1, 1);
    const QString csv = write_file("in/11月明細.csv", cp932::encode("日付,入金,出金,摘要\n"
                                                                    "2024/11/05,,1100,ﾃｽｳﾘｮｳ\n"
                                                                    "2024/11/06,,2200,ｶｲﾋ\n"));
    QDir().mkpath(path("out"));
    auto make_client = [&](const QString& name) {
        const QString db = path("c/" + name + ".db");
        QDir().mkpath(path("c"));
        init_db(db).close();
        tabrel::ClientSettingsRepository repo(db);
        auto cs = repo.load();
        cs.kaikei_start_mm = 4;
        repo.save(cs);
        tabrel::ImportPattern p;
        p.name = "みどり銀行";
        p.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
        p.nyukin_kari_kanjo = "普通預金";
        p.syukin_kasi_kanjo = "普通預金";
        p.syukin_kari_kanjo = "雑費";
        tabrel::PatternRepository(db).save(p);
        return db;
    };
    // Lines of another window's import, written behind this window's back.
    auto lines_from_elsewhere = [](const QString& db) {
        auto con = sql::Database::open(db);
        con.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku,"
                    " tekiyo, status, updated_at) VALUES(9, '2024/12/01', '雑費', '普通預金', 500, 'ｿﾄ', 'ok', '')");
    };
    auto import = [&](MainWindow& w) {
        bool ran = false;
        test::on_next_modal([&](QDialog* d) {
            auto* imp = qobject_cast<tabrel::BulkImportDialog*>(d);
            ASSERT_NE(imp, nullptr);
            imp->start_button()->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !imp->running() && imp->confirm_button()->isEnabled(); }, 60000))
                << imp->status_label()->text().toStdString();
            imp->confirm_button()->click();
            ran = true;
        });
        w.outer->setCurrentIndex(6);
        w.route_drop({csv});
        ASSERT_TRUE(ran);
    };
    auto export_all = [&](MainWindow& w) {
        test::on_next_modal([&](QDialog* d) {
            auto* ex = qobject_cast<tabrel::YayoiExportDialog*>(d);
            ASSERT_NE(ex, nullptr);
            ex->findChild<QLineEdit*>("path_edit")->setText(path("out/弥生.csv"));
            // The lines lie before the client's year: every one is written all the same.
            prompts.answer(true);
            button(ex, "CSV出力")->click();
            if (ex->isVisible()) ex->reject();
        });
        w.tabrel_page->view_editor()->export_button()->click();
    };
    auto by_hand = [&](MainWindow& w) { w.tabrel_page->view_editor()->from_date()->setDate(hand); };
    auto clear = [&](MainWindow& w) { button(w.tabrel_page->view_editor(), "クリア")->click(); };

    const struct {
        const char* moment;
        bool lines_first;  // the client holds November's lines before it is opened
        std::vector<std::function<void(MainWindow&, const QString&)>> steps;
        QDate from;
    } cases[] = {
        {"open", true, {}, last_year},
        {"a new client, then an import", false, {[&](MainWindow& w, const QString&) { import(w); }}, last_year},
        {"an export writes every open line", true, {[&](MainWindow& w, const QString&) { export_all(w); }}, this_year},
        {"opened again after lines came from elsewhere",
         false,
         {[&](MainWindow&, const QString& db) { lines_from_elsewhere(db); },
          [&](MainWindow& w, const QString& db) { w.open_db(db); }},
         last_year},
        {"a period set by hand holds over an import",
         false,
         {[&](MainWindow& w, const QString&) { by_hand(w); }, [&](MainWindow& w, const QString&) { import(w); }},
         hand},
        {"クリア follows the lines again",
         false,
         {[&](MainWindow& w, const QString&) { by_hand(w); }, [&](MainWindow& w, const QString&) { import(w); },
          [&](MainWindow& w, const QString&) { clear(w); }},
         last_year},
        {"opening the client again drops the period set by hand",
         true,
         {[&](MainWindow& w, const QString&) { by_hand(w); }, [&](MainWindow& w, const QString& db) { w.open_db(db); }},
         last_year},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString db = make_client(QString("client%1").arg(++n));
        if (c.lines_first) lines_from_elsewhere(db);
        MainWindow w;
        w.open_db(db);
        for (const auto& step : c.steps) step(w, db);
        tabrel::ShiwakaEditorView* editor = w.tabrel_page->view_editor();
        ASSERT_NE(editor, nullptr) << c.moment;
        EXPECT_EQ(editor->from_date()->date(), c.from) << c.moment;
        if (c.from != hand) {
            EXPECT_EQ(editor->to_date()->date(), c.from.addYears(1).addDays(-1)) << c.moment;
            // What the period holds is on screen, none of it outside.
            EXPECT_TRUE(editor->outside_note()->isHidden()) << c.moment;
        }
    }
}

// Opening a client reads its journal once and every view of the page fills
// from that read: the converted lines and their period, both unconverted
// lists and what each import still leaves open. So does opening it again,
// and what another window stored meanwhile shows then.
TEST_F(TabrelWorkspaceTest, OpeningReadsTheJournalOnceForEveryView) {
    const QString db = path("c/once.db");
    QDir().mkpath(path("c"));
    init_db(db).close();
    auto add = [&](const QString& date, const char* status, qint64 rule, qint64 line_no, const QString& tekiyo) {
        auto con = sql::Database::open(db);
        con.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku,"
                    " tekiyo, status, compound_rule_id, compound_line_no) VALUES(1, ?, '消耗品費', '普通預金', 800, ?,"
                    " ?, ?, ?)",
                    {date, tekiyo, QString(status), rule, line_no});
    };
    {
        auto con = sql::Database::open(db);
        con.execute("INSERT INTO rawdata_file_hist(filename, loaded_at) VALUES('x.csv', '2025-06-01 09:00:00')");
    }
    add("2024/11/02", "ok", 0, 0, "ｺﾝﾋﾞﾆ");
    add("2024/11/03", "ok", 0, 0, "ﾎﾝﾔ");
    add("2024/12/01", "unconv", 0, 0, "ﾌﾒｲ1");
    add("2024/11/20", "unconv", 0, 0, "ﾌﾒｲ2");
    add("2024/11/30", "ok", -1, 0, "ｶｰﾄﾞ");  // an aggregate entry: its credit line
    add("2024/11/30", "unconv", -1, 1, "ﾒｲｻｲ1");
    add("2024/11/30", "ok", -1, 2, "ﾒｲｻｲ2");

    auto check = [&](TabrelTab* tab, int converted, int single, const QString& open, const char* moment) {
        EXPECT_EQ(tab->view_editor()->lines().size(), converted) << moment;
        // The period of the newest converted line not yet written out.
        EXPECT_EQ(tab->view_editor()->from_date()->date(), QDate(2024, 1, 1)) << moment;
        EXPECT_EQ(rows(tab->view_unconv_single()->grid()), single) << moment;
        EXPECT_EQ(cell(tab->view_unconv_single()->grid(), 0, 4), "ﾌﾒｲ2") << moment;  // by date
        // The entry's row and its one open debit line.
        EXPECT_EQ(rows(tab->view_unconv_compound()->grid()), 2) << moment;
        EXPECT_EQ(cell(tab->view_unconv_compound()->grid(), 1, 4), "ﾒｲｻｲ1") << moment;
        EXPECT_EQ(cell(tab->view_importhist()->grid(), 0, 7), open) << moment;
    };
    MainWindow w;
    test::SqlTrace trace;
    w.open_db(db);
    // Every page of the file is read once, before its lock is taken.
    EXPECT_EQ(trace.count("quick_check"), 1);
    // The page is out of sight: its views wait for it, nothing of the journal is read.
    EXPECT_TRUE(w.tabrel_page->views_pending());
    EXPECT_TRUE(trace.journal_reads().isEmpty()) << trace.journal_reads().join("\n").toStdString();
    check(w.tabrel_page, 4, 2, "3", "opened");
    EXPECT_EQ(trace.journal_reads().size(), 1) << trace.journal_reads().join("\n").toStdString();

    // Lines another window stored, seen when the client is opened again.
    add("2024/12/05", "ok", 0, 0, "ｼﾝｷ");
    add("2024/12/06", "unconv", 0, 0, "ﾌﾒｲ3");
    trace.clear();
    w.open_db(db);
    EXPECT_EQ(trace.journal_reads().size(), 1) << trace.journal_reads().join("\n").toStdString();
    check(w.tabrel_page, 5, 3, "4", "opened again");

    // With the page in front, opening another client builds its views at
    // once, from one read.
    const QString other = path("c/other.db");
    QFile::copy(db, other);
    w.show();
    w.outer->setCurrentWidget(w.tabrel_page);
    QCoreApplication::processEvents();
    trace.clear();
    w.open_db(other);
    EXPECT_FALSE(w.tabrel_page->views_pending());
    EXPECT_EQ(trace.journal_reads().size(), 1) << trace.journal_reads().join("\n").toStdString();
    check(w.tabrel_page, 5, 3, "4", "another client in front");

    // A confirmation: every view shows it.
    test::on_next_modal([&](QDialog* d) { button(d, "スキップ")->click(); });
    select_rows(w.tabrel_page->view_unconv_single()->grid(), {0});
    button(w.tabrel_page->view_unconv_single(), "変換確定")->click();
    EXPECT_EQ(rows(w.tabrel_page->view_unconv_single()->grid()), 2);
    EXPECT_EQ(w.tabrel_page->view_editor()->lines().size(), 6);
    EXPECT_EQ(cell(w.tabrel_page->view_importhist()->grid(), 0, 7), "3");
}

// However many lines one action confirms, each view of the page reloads once
// (a reload per line made confirming 1,000 lines take seconds).
TEST_F(TabrelWorkspaceTest, OneConfirmationReloadsEachViewOnce) {
    const QString db = path("c/many.db");
    QDir().mkpath(path("c"));
    init_db(db).close();
    {
        auto con = sql::Database::open(db);
        con.execute("INSERT INTO rawdata_file_hist(filename, loaded_at) VALUES('x.csv', '2025-06-01 09:00:00')");
        for (int i = 0; i < 5; ++i)
            con.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku,"
                        " tekiyo, status, updated_at) VALUES(1, '2025/06/03', '消耗品費', '普通預金', 800, ?, 'unconv', '')",
                        {QString("ｱｽｸﾙ%1").arg(i)});
    }
    MainWindow w;
    w.open_db(db);
    TabrelTab* tab = w.tabrel_page;
    const QList<QAbstractItemView*> grids = {tab->view_unconv_single()->grid(), tab->view_unconv_compound()->grid(),
                                             tab->view_editor()->grid(), tab->view_outhist()->grid(),
                                             tab->view_importhist()->grid()};
    std::vector<std::unique_ptr<QSignalSpy>> resets;
    for (QAbstractItemView* g : grids)
        resets.push_back(std::make_unique<QSignalSpy>(g->model(), &QAbstractItemModel::modelReset));
    test::on_next_modal([&](QDialog* d) { button(d, "スキップ")->click(); });
    select_rows(tab->view_unconv_single()->grid(), {0, 1, 2, 3, 4});
    button(tab->view_unconv_single(), "変換確定")->click();
    EXPECT_EQ(tab->view_editor()->lines().size(), 5);
    EXPECT_EQ(cell(tab->view_importhist()->grid(), 0, 7), "0");  // nothing of the import left open
    for (size_t i = 0; i < resets.size(); ++i) EXPECT_EQ(resets[i]->count(), 1) << "view " << i;
}

// The Excel/CSV page's import rounds a compound entry's ratio part by the
// settings' hasu_type, as the writers round for the client.
TEST_F(TabrelWorkspaceTest, ImportRoundsCompoundPartsByTheSettings) {
    const QString db = test::half_and_half_client(path("data/按分商店.db"));
    const QString csv = write_file("downloads/6月.csv", cp932::encode("日付,入金,出金,摘要\n"
                                                                     "2025/06/27,,10003,ﾃﾞﾝｷﾀﾞｲ\n"));
    MainWindow w;
    w.open_db(db);
    ASSERT_EQ(w.db_path(), db);
    for (const char* hasu : {"floor", "round", "ceil"}) {
        SCOPED_TRACE(hasu);
        w.settings().set("hasu_type", QString::fromLatin1(hasu));
        QList<tabrel::ShiwakeLine> lines;
        test::on_next_modal([&](QDialog* d) {
            auto* imp = qobject_cast<tabrel::BulkImportDialog*>(d);
            ASSERT_NE(imp, nullptr);
            ASSERT_TRUE(test::ran_to_confirm(imp));
            lines = imp->import_result()->shiwake_lines.to_list();
            imp->reject();
        });
        w.tabrel_page->import_files({csv});
        ASSERT_EQ(lines.size(), 3);
        const double half = QByteArray(hasu) == "floor" ? 5001 : 5002;
        EXPECT_EQ(lines[0].kingaku, half);
        EXPECT_EQ(lines[1].kingaku, 10003 - half);
        EXPECT_EQ(lines[2].kingaku, 10003);
    }
}

// A confirmed import fills every view of the page from one read of the
// journal: at a million lines each read holds the window for seconds.
TEST_F(TabrelWorkspaceTest, AConfirmedImportReadsTheJournalOnce) {
    const QString db = test::half_and_half_client(path("data/一度商店.db"));
    const QString csv = write_file("downloads/7月.csv", cp932::encode("日付,入金,出金,摘要\n"
                                                                     "2025/07/01,,500,ｺﾝﾋﾞﾆ\n"));
    MainWindow w;
    w.open_db(db);
    w.show();
    w.outer->setCurrentWidget(w.tabrel_page);
    QCoreApplication::processEvents();
    ASSERT_FALSE(w.tabrel_page->views_pending());
    test::SqlTrace trace;
    test::on_next_modal([&](QDialog* d) {
        auto* imp = qobject_cast<tabrel::BulkImportDialog*>(d);
        ASSERT_NE(imp, nullptr);
        ASSERT_TRUE(test::ran_to_confirm(imp));
        trace.clear();
        imp->confirm_button()->click();
    });
    w.tabrel_page->import_files({csv});
    EXPECT_EQ(rows(w.tabrel_page->view_unconv_single()->grid()), 1);
    EXPECT_EQ(cell(w.tabrel_page->view_importhist()->grid(), 0, 7), "1");
    EXPECT_EQ(trace.journal_reads().size(), 1) << trace.journal_reads().join("\n").toStdString();
}

}  // namespace

// The export dialog of the converted view starts at the rounding every other
// writer of the window takes from the settings, whatever it was before.
TEST_F(TabrelWorkspaceTest, TheExportDialogStartsAtTheSettingsRounding) {
    const QString db = test::half_and_half_client(path("data/按分商店.db"));
    MainWindow w;
    w.open_db(db);
    ASSERT_EQ(w.db_path(), db);
    const struct {
        const char* hasu;  // nullptr: the settings name none
        const char* shown;
    } cases[] = {{"ceil", "切り上げ"}, {"round", "四捨五入"}, {"floor", "切り捨て"}, {nullptr, "切り捨て"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hasu ? c.hasu : "none");
        if (c.hasu) w.settings().set("hasu_type", QString::fromLatin1(c.hasu));
        else w.settings().remove("hasu_type");
        QString shown, configured;
        test::on_next_modal([&](QDialog* d) {
            auto* ex = qobject_cast<tabrel::YayoiExportDialog*>(d);
            ASSERT_NE(ex, nullptr);
            shown = child<QComboBox>(ex, "hasu_combo")->currentText();
            configured = ex->config().value("hasu_type").toString();
            ex->reject();
        });
        w.tabrel_page->view_editor()->export_button()->click();
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        EXPECT_EQ(configured, c.hasu ? QString::fromLatin1(c.hasu) : QStringLiteral("floor"));
    }
}
