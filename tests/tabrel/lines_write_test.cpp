// The views' selection-wide writes run beside the window: while one waits for
// the client file (another connection holds it), the window's thread goes on
// answering and shows the box with 中止; 中止 then leaves every line, key and
// import as it was, and the same road without 中止 stores all of it.
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/workspace/history_views.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/lines_write.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/test_env.h"
#include "tests/support/modal.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using orvane::sql::Database;

namespace tabrel {
// Runs nine selection-wide or whole-list writes of the editor, the unconverted list and the import
// history while a second connection holds the database. A polling timer finds the busy box,
// presses its stop button if asked, and then lets the database go. Every road runs twice on one
// client: stopped, after which the stored state must equal the earlier one, and then to its end,
// after which it must differ. The two access classes hand the views' context menus to the helpers
// here.
class ShiwakaEditorTestAccess {
public:
    static QMenu* menu(ShiwakaEditorView& v) { return v._build_context_menu(); }
};
class UnconvListViewTestAccess {
public:
    static QMenu* menu(UnconvListView& v) { return v._build_context_menu(); }
};
}  // namespace tabrel

namespace {

// Triggers the first entry whose text begins with the given words, so an entry may carry more text
// after them. Finding none is a test failure.
template <typename Access, typename View>
void menu_entry(View& v, const QString& text) {
    // The menu belongs to the caller, so the unique_ptr deletes it after the triggered action has
    // returned.
    std::unique_ptr<QMenu> menu(Access::menu(v));
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions())
        if (a->text().startsWith(text)) return a->trigger();
    ADD_FAILURE() << "no entry " << text.toStdString();
}

// Unlike the menu search this compares the whole label, the leading symbol included.
QPushButton* button(QWidget& w, const QString& text) {
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

class LinesWriteTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        // With the limit at 0 even the handful of lines in these clients goes to the background
        // write; the limit is not part of the fixture, so TearDown has to set it again.
        tabrel::set_inline_write_lines(0);  // every write beside the window
    }
    void TearDown() override {
        tabrel::set_inline_write_lines(1'000);
        // The clock is a member of this fixture, so the global pointer to it must be taken back
        // before the fixture is destroyed.
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    // A client of its own: two imports, each with a converted line, one
    // written out and one unconverted.
    void make_client(const QString& name) {
        db_ = path(name + QStringLiteral(".db"));
        orvane::init_db(db_).close();
        Database d = Database::open(db_);
        tabrel::setup_conv_tables(d);
        d.exec("INSERT INTO rawdata_file_hist(id, filename, loaded_at, total_rows) VALUES"
               " (1, 'a.csv', '2025-06-01 09:00:00', 3), (2, 'b.csv', '2025-06-02 09:00:00', 3)");
        // In both imports i = 0 gives an ok line not written out, i = 1 an ok line written out and
        // i = 2 an unconverted one. That makes six lines, so the roads for converted, written-out
        // and unconverted lines all find something to change.
        for (int hist = 1; hist <= 2; ++hist)
            for (int i = 0; i < 3; ++i)
                d.execute("INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, shi_date, kari_kanjo_name,"
                          " kasi_kanjo_name, kingaku, tekiyo, status, output_flg, updated_at)"
                          " VALUES(?, ?, '2025/06/10', '消耗品費', '普通預金', ?, 'ﾃｽﾄ', ?, ?, '')",
                          {hist, i, 1000 + i, i == 2 ? "unconv" : "ok", i == 1 ? 1 : 0});
    }

    // Every line and import as stored.
    QString state() {
        // Read through a connection of its own, so only what was committed shows. The fixed order
        // by id makes two results comparable as strings, and the edited sub-account name is
        // included because the bulk edit changes that column.
        Database d = Database::open(db_);
        QString out;
        for (const QVariantMap& m :
             d.query("SELECT id, status, output_flg, rawdata_hist_id, change_count, kasi_hojo_name FROM conv_shiwake"
                     " ORDER BY id"))
            out += QStringLiteral("%1:%2:%3:%4:%5:%6 ")
                       .arg(m["id"].toString(), m["status"].toString(), m["output_flg"].toString(),
                            m["rawdata_hist_id"].toString(), m["change_count"].toString(), m["kasi_hojo_name"].toString());
        out += d.scalar("SELECT group_concat(id) FROM rawdata_file_hist").toString();
        return out;
    }

    // Runs the road while another connection holds the client file: the
    // write waits beside the window, whose thread shows the box; `stop`
    // presses its 中止 before the file is let go. Whether the box came.
    bool road_while_held(const std::function<void()>& road, bool stop) {
        Database other = Database::open(db_);
        // Held in an optional so that the timer's callback can end the transaction while road() is
        // still running further up the same stack.
        std::optional<orvane::sql::Transaction> held(std::in_place, other, true);
        bool box_seen = false;
        QTimer look;
        look.setInterval(10);
        // The callback runs on the window's thread, so it can fire during road() only if that
        // thread still handles events while the write waits.
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() != QLatin1String("orvane_busy_box") || !w->isVisible()) continue;
                box_seen = true;
                // The stop comes before the database is let go; the other way round the write
                // could finish before it was told to stop.
                if (stop)
                    for (QPushButton* b : w->findChildren<QPushButton*>())
                        if (b->text() == QStringLiteral("中止")) b->click();
                look.stop();
                held.reset();
            }
        });
        look.start();
        road();
        look.stop();
        // Needed when no box came: the lock would otherwise last until the function's end. After a
        // release in the callback this does nothing.
        held.reset();
        return box_seen;
    }

    QString db_;
    orvane::test::FixedClock clock_;
};

TEST_F(LinesWriteTest, EachRoadWritesBesideTheWindowAndStopsWhole) {
    using EditorMenu = tabrel::ShiwakaEditorTestAccess;
    using ListMenu = tabrel::UnconvListViewTestAccess;
    struct Case {
        const char* name;
        std::function<void(const QString& db)> road;
    };
    const std::vector<Case> cases = {
        {"書出し済にする",
         [](const QString& db) {
             tabrel::ShiwakaEditorView v(db);
             v.grid()->selectAll();
             menu_entry<EditorMenu>(v, "書出し済にする");
         }},
        {"一括修正",
         [](const QString& db) {
             tabrel::ShiwakaEditorView v(db);
             v.grid()->selectAll();
             // Registered before the click, because the button's handler does not return until the
             // dialog is closed.
             orvane::test::on_next_modal([](QDialog* d) {
                 auto* dlg = qobject_cast<tabrel::_BulkEditDialog*>(d);
                 ASSERT_NE(dlg, nullptr);
                 dlg->kasi_hojo()->setText("小口");
                 dlg->ok_button()->click();
                 if (dlg->isVisible()) dlg->reject();  // stopped: the dialog stays for another try
             });
             button(v, "一括修正")->click();
         }},
        {"削除（ゴミ箱へ）",
         [](const QString& db) {
             tabrel::ShiwakaEditorView v(db);
             v.grid()->selectAll();
             menu_entry<EditorMenu>(v, "削除（ゴミ箱へ）");
         }},
        {"変換済の全件削除",
         [](const QString& db) {
             tabrel::ShiwakaEditorView v(db);
             button(v, "🗑 全件削除")->click();
         }},
        {"書出し済を削除",
         [](const QString& db) {
             tabrel::ShiwakaEditorView v(db);
             button(v, "🗑 書出し済を削除")->click();
         }},
        {"未変換のゴミ箱へ",
         [](const QString& db) {
             tabrel::UnconvListView v(db, nullptr, 0);
             v.grid()->selectAll();
             button(v, "ゴミ箱へ")->click();
         }},
        {"未変換の完全削除",
         [](const QString& db) {
             tabrel::UnconvListView v(db, nullptr, 0);
             v.grid()->selectAll();
             menu_entry<ListMenu>(v, "完全削除");
         }},
        {"未変換の全件削除",
         [](const QString& db) {
             tabrel::UnconvListView v(db, nullptr, 0);
             button(v, "🗑 全件削除")->click();
         }},
        {"取込履歴の削除",
         [](const QString& db) {
             tabrel::_ImportHistView v(db);
             v.grid()->selectAll();
             v.delete_button()->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_client(QString::fromUtf8(c.name));
        const QString before = state();
        // A yes is given anew before both runs, for the question a road may ask before it writes.
        prompts.answer(true);
        EXPECT_TRUE(road_while_held([&] { c.road(db_); }, true));
        EXPECT_EQ(state(), before);  // 中止: nothing of it
        prompts.answer(true);
        // The stopped run changed nothing, so this one starts from the same six lines and `before`
        // still serves for the comparison.
        EXPECT_TRUE(road_while_held([&] { c.road(db_); }, false));
        EXPECT_NE(state(), before);  // the same road to its end
    }
}

}  // namespace
