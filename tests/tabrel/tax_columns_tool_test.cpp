// Every 税区分 column of the stand-alone window and of the package dialogs
// that list tax names shows its longest name whole at the default size, in
// the program's own theme, with the accounting product's long names too.
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/yayoi_import_types.h"
#include "orvane/tool/tool_window.h"
#include "orvane/tool/yayoi_csv_import_dialog.h"
#include "orvane/workspace/scroll_row.h"
#include "orvane/workspace/app.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QPushButton>
#include <QRect>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <gtest/gtest.h>

using orvane::sql::Database;

namespace {

const QStringList kYayoiNames{"対象外", "課対仕入込10%", "課対仕入込軽減8%区分80%", "課税売上込10%",
                              "課税売上込軽減8%", "非課仕入"};

class ToolTaxColumnsTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        old_sheet_ = qApp->styleSheet();
        old_font_ = QApplication::font();
        orvane::apply_theme(*qApp);
    }
    void TearDown() override {
        qApp->setStyleSheet(old_sheet_);
        QApplication::setFont(old_font_);
        TestEnv::TearDown();
    }
    // A client whose tax master holds the accounting product's names.
    QString client() {
        const QString db = path("client.db");
        orvane::init_db(db).close();
        Database con = Database::open(db);
        con.exec("DELETE FROM mst_zei");
        for (const QString& z : kYayoiNames) con.execute("INSERT INTO mst_zei (zei_kubun, is_valid) VALUES (?, 1)", {z});
        return db;
    }
    // The width the text takes in a cell of v, with the item's margins.
    static int text_width(QTableView* v, const QString& text) {
        v->ensurePolished();
        const int margin = v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1;
        return QFontMetrics(v->font()).horizontalAdvance(text) + 2 * margin;
    }
    static void expect_whole(QTableView* v, int column, const QString& name) {
        ASSERT_NE(v, nullptr);
        EXPECT_GE(v->columnWidth(column), text_width(v, name)) << name.toStdString();
    }
    // A journal book of the accounting product with its long names.
    QString journal() {
        auto rec = [](const char* kari_zei, const char* kasi_zei, const char* tekiyo) {
            QStringList f(25);
            f[0] = "2000";
            f[3] = "2025/04/10";
            f[4] = "消耗品費";
            f[7] = kari_zei;
            f[8] = "1080";
            f[10] = "売上高";
            f[13] = kasi_zei;
            f[14] = "1080";
            f[16] = tekiyo;
            return orvane::cp932::encode(f.join(',') + "\r\n");
        };
        return write_file("journal.csv", rec("課対仕入込軽減8%区分80%", "課税売上込軽減8%", "コーヒー豆") +
                                             rec("課対仕入込軽減8%区分80%", "課税売上込軽減8%", "コーヒー豆"));
    }

    QString old_sheet_;
    QFont old_font_;
};

TEST_F(ToolTaxColumnsTest, TheViewsOfTheStandAloneWindowShowTheLongestNameWhole) {
    const QString db = client();
    tabrel::MainWindow w;
    w.open_db(db);
    ASSERT_NE(w.tabs(), nullptr);
    const QString longest = "課対仕入込軽減8%区分80%";
    auto* single = qobject_cast<tabrel::UnconvListView*>(w.tabs()->widget(0));
    auto* compound = qobject_cast<tabrel::UnconvListView*>(w.tabs()->widget(1));
    auto* editor = qobject_cast<tabrel::ShiwakaEditorView*>(w.tabs()->widget(2));
    auto* rules = qobject_cast<tabrel::_TabrelPatternView*>(w.tabs()->widget(3));
    ASSERT_TRUE(single && compound && editor && rules);
    expect_whole(single->grid(), 10, longest);
    expect_whole(compound->grid(), 10, longest);
    expect_whole(editor->grid(), 4, longest);
    expect_whole(editor->grid(), 8, longest);
    expect_whole(rules->grid(), 10, longest);
}

// The journal CSV preview and the rule candidates drawn from it show the
// file's own names; so does the checklist after a confirmation.
// Widened for long names, the journal import keeps its frame on a screen of
// 1280 × 720 wherever it opened: 参照... and 閉じる stay in sight.
TEST_F(ToolTaxColumnsTest, TheJournalImportWidensWithinTheScreen) {
    const QRect room(0, 0, 1280, 720);
    struct Case {
        const char* what;
        int x, want;
        bool moves;
    };
    const Case cases[] = {{"over the main window", 113, 1400, true},
                          {"at the left edge", 0, 1400, false},
                          {"room to the right", 40, 1100, false},
                          {"narrower than its least width", 113, 900, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tabrel::YayoiCsvImportDialog dlg(client());
        dlg.show();
        dlg.move(c.x, 20);
        QCoreApplication::processEvents();
        const int least = dlg.minimumWidth();
        const int frame = dlg.frameGeometry().width() - dlg.width();
        tabrel::widen_within(&dlg, c.want, room);
        QCoreApplication::processEvents();
        const QRect f = dlg.frameGeometry();
        EXPECT_GE(f.left(), room.left());
        EXPECT_LE(f.right(), room.right());
        EXPECT_EQ(dlg.width(), std::max(least, std::min(c.want, room.width() - std::max(frame, 16))));
        EXPECT_EQ(dlg.x() != c.x, c.moves) << dlg.x();
    }
}

TEST_F(ToolTaxColumnsTest, TheJournalImportAndTheRuleChecklistShowTheirNamesWhole) {
    const QString db = client();
    tabrel::YayoiCsvImportDialog dlg(db);
    dlg._load_file(journal());
    ASSERT_EQ(dlg.grid->rowCount(), 2);
    expect_whole(dlg.grid, 4, "課対仕入込軽減8%区分80%");
    expect_whole(dlg.grid, 7, "課税売上込軽減8%");
    // Shown at its least size, the description keeps its own width.
    dlg.resize(dlg.minimumSize());
    dlg.show();
    QCoreApplication::processEvents();
    EXPECT_GE(dlg.grid->columnWidth(9), 220) << dlg.width();

    QList<tabrel::YayoiImportRow> rows;
    for (int i = 0; i < 2; ++i) {
        tabrel::YayoiImportRow r;
        r.flag = "2000";
        r.shi_date = "2025/04/10";
        r.kari_kanjo_name = "消耗品費";
        r.kari_zei_kubun = "課対仕入込軽減8%区分80%";
        r.kingaku = r.kari_kingaku = r.kasi_kingaku = 1080;
        r.kasi_kanjo_name = "現金";
        r.tekiyo = "コーヒー豆";
        r.row_idx = i;
        rows << r;
    }
    tabrel::YayoiRuleCreateDialog rules(db, rows);
    ASSERT_GT(rules.grid->rowCount(), 0);
    expect_whole(rules.grid, 8, rules.grid->item(0, 8)->text());
    EXPECT_FALSE(rules.grid->item(0, 8)->text().isEmpty());

    {
        Database con = Database::open(db);
        con.exec("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku, tekiyo,"
                 " kari_zei_kubun, kasi_zei_kubun, status) VALUES(1, '2025/05/01', '消耗品費', '普通預金', 1080,"
                 " 'ｺｰﾋｰﾏﾒ', '課対仕入込軽減8%区分80%', '課対仕入込軽減8%区分80%', 'unconv')");
    }
    tabrel::UnconvListView view(db, nullptr, 0);
    bool seen = false;
    orvane::test::on_next_modal([&](QDialog* d) {
        auto* t = d->findChild<QTableView*>("candidate_table");
        if (t) {
            seen = true;
            expect_whole(t, 6, "課対仕入込軽減8%区分80%");
        }
        d->reject();
    });
    view.grid()->selectRow(0);
    for (QPushButton* b : view.findChildren<QPushButton*>())
        if (b->text() == "変換確定") b->click();
    EXPECT_TRUE(seen);
}

}  // namespace

namespace {

// Lines keep the names they were stored with: a journal book taken in from
// the accounting product holds its own, which a client whose master has the
// program's short names lacks. Each column also shows the longest name of
// the lines it lists whole, in the stand-alone window as in the main one.
TEST_F(ToolTaxColumnsTest, TheViewsShowTheNamesTheirLinesCarryWhole) {
    const QString db = path("plain.db");
    orvane::init_db(db).close();
    const struct {
        const char* status;
        int written;
        const char* kari_zei;
        const char* kasi_zei;
    } lines[] = {
        {"ok", 0, "課対仕入込軽減8%区分80%", "対象外"},
        {"ok", 0, "対象外", "課税売上込軽減8%"},
        {"ok", 1, "課対仕入込軽減8%区分控不", "課対仕入込軽減8%区分控不"},  // listed under 全て
        {"unconv", 0, "課対仕入込10%適格", "課対仕入込10%適格"},
    };
    {
        Database con = Database::open(db);
        for (const auto& l : lines)
            con.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku,"
                        " kari_zei_kubun, kasi_zei_kubun, status, output_flg) VALUES (1, '2025/04/10', '消耗品費',"
                        " '普通預金', 1080, ?, ?, ?, ?)",
                        {QString(l.kari_zei), QString(l.kasi_zei), QString(l.status), l.written});
    }
    tabrel::MainWindow w;
    w.open_db(db);
    ASSERT_NE(w.tabs(), nullptr);
    auto* single = qobject_cast<tabrel::UnconvListView*>(w.tabs()->widget(0));
    auto* editor = qobject_cast<tabrel::ShiwakaEditorView*>(w.tabs()->widget(2));
    ASSERT_TRUE(single && editor);
    ASSERT_EQ(editor->lines().size(), 2);
    const struct {
        const char* view;
        QTableView* grid;
        int column;
        const char* name;
    } columns[] = {
        {"未変換（単一）", single->grid(), 10, "課対仕入込10%適格"},
        {"変換済み 借方税区分", editor->grid(), 4, "課対仕入込軽減8%区分80%"},
        {"変換済み 貸方税区分", editor->grid(), 8, "課税売上込軽減8%"},
    };
    for (const auto& c : columns) {
        SCOPED_TRACE(c.view);
        expect_whole(c.grid, c.column, c.name);
    }
    // The written lines shown too: the column follows what is listed.
    editor->output_filter()->setCurrentIndex(1);
    editor->reload();
    ASSERT_EQ(editor->lines().size(), 3);
    expect_whole(editor->grid(), 4, "課対仕入込軽減8%区分控不");
    expect_whole(editor->grid(), 8, "課対仕入込軽減8%区分控不");
}

// The master taken from the accounting product while the client is open (the
// same client opened again, or another window's import): the views measure
// their columns again as they reload.
TEST_F(ToolTaxColumnsTest, TheColumnsFollowAMasterChangedWhileTheClientIsOpen) {
    const QString db = path("client.db");
    orvane::init_db(db).close();
    tabrel::MainWindow w;
    w.open_db(db);
    ASSERT_NE(w.tabs(), nullptr);
    {
        Database con = Database::open(db);
        con.exec("DELETE FROM mst_zei");
        for (const QString& z : kYayoiNames) con.execute("INSERT INTO mst_zei (zei_kubun, is_valid) VALUES (?, 1)", {z});
    }
    w.open_db(db);
    const QString longest = "課対仕入込軽減8%区分80%";
    auto* single = qobject_cast<tabrel::UnconvListView*>(w.tabs()->widget(0));
    auto* editor = qobject_cast<tabrel::ShiwakaEditorView*>(w.tabs()->widget(2));
    auto* rules = qobject_cast<tabrel::_TabrelPatternView*>(w.tabs()->widget(3));
    ASSERT_TRUE(single && editor && rules);
    expect_whole(single->grid(), 10, longest);
    expect_whole(editor->grid(), 4, longest);
    expect_whole(editor->grid(), 8, longest);
    expect_whole(rules->grid(), 10, longest);
}

}  // namespace
