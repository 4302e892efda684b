// A view that goes away while one of its grid cells is being edited (the
// window closed, the client switched) first ends the edit: a value that
// reads is stored, one that does not is left out and said so at the
// window, and nothing reaches a model that is gone (run under
// AddressSanitizer by scripts/test-asan).
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tool/tool_window.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using orvane::sql::Database;

namespace {

class ViewClosedEditingTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        db_ = client("a.db");
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }
    QString client(const QString& name) {
        const QString db = path("clients/" + name);
        QDir().mkpath(path("clients"));
        auto con = orvane::init_db(db);
        con.exec("INSERT INTO rawdata_file_hist (id, filename, loaded_at) VALUES (1, 'a.csv', '2025/04/30 10:00:00');"
                 "INSERT INTO conv_shiwake (id, rawdata_hist_id, shi_date, kingaku, tekiyo, kari_kanjo_name,"
                 " kasi_kanjo_name, status) VALUES"
                 " (1, 1, '2025/04/01', 1200, 'ﾃｽｳﾘｮｳ', '', '普通預金', 'unconv'),"
                 " (2, 1, '2025/04/02', 3300, 'ｺﾋﾟｰﾀﾞｲ', '雑費', '普通預金', 'ok')");
        tabrel::TekiyoRule r;
        r.name = "電気代";
        r.keywords = {"ﾃﾞﾝｷ"};
        tabrel::TekiyoRuleRepository(db).save(r);
        return db;
    }
    QString stored(const QString& db, const QString& sql) { return Database::open(db).scalar(sql).toString(); }

    // Opens the editor of a cell and types into it without ending the edit.
    static bool type_into(QAbstractItemView* grid, int row, int col, const QString& text) {
        const QModelIndex at = grid->model()->index(row, col);
        grid->setCurrentIndex(at);
        grid->edit(at);
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(at));
        if (!editor) return false;
        editor->setText(text);
        return true;
    }

    QString db_;
    orvane::test::FixedClock clock_;
};

struct ViewCase {
    const char* name;
    // Builds the view shown, types into its grid; the grid of the view.
    std::function<QWidget*(const QString& db)> make;
    std::function<QAbstractItemView*(QWidget*)> grid;
    int row, col;
    const char* text;
    const char* query;  // what the client holds afterwards
    const char* kept;   // as typed, or as before when the text does not read
    bool refused;
};

QList<ViewCase> view_cases() {
    auto unconv = [](const QString& db) -> QWidget* { return new tabrel::UnconvListView(db, nullptr, 0); };
    auto unconv_grid = [](QWidget* w) -> QAbstractItemView* { return static_cast<tabrel::UnconvListView*>(w)->grid(); };
    auto editor = [](const QString& db) -> QWidget* { return new tabrel::ShiwakaEditorView(db); };
    auto editor_grid = [](QWidget* w) -> QAbstractItemView* { return static_cast<tabrel::ShiwakaEditorView*>(w)->grid(); };
    auto rules = [](const QString& db) -> QWidget* { return new tabrel::_TabrelPatternView(db); };
    auto rules_grid = [](QWidget* w) -> QAbstractItemView* { return static_cast<tabrel::_TabrelPatternView*>(w)->grid(); };
    return {
        {"unconverted list, a description", unconv, unconv_grid, 0, 4, "手数料 4月分",
         "SELECT tekiyo FROM conv_shiwake WHERE id = 1", "手数料 4月分", false},
        {"unconverted list, an amount that does not read", unconv, unconv_grid, 0, 2, "千二百",
         "SELECT kingaku FROM conv_shiwake WHERE id = 1", "1200", true},
        {"converted journal, a description", editor, editor_grid, 0, 10, "コピー用紙",
         "SELECT tekiyo FROM conv_shiwake WHERE id = 2", "コピー用紙", false},
        {"converted journal, a date that does not read", editor, editor_grid, 0, 1, "4月31日",
         "SELECT shi_date FROM conv_shiwake WHERE id = 2", "2025/04/02", true},
        {"rule grid, a rule's name", rules, rules_grid, 0, 2, "電気料金",
         "SELECT name FROM tekiyo_rule", "電気料金", false},
    };
}

// The view destroyed with the cell open, as its host drops it.
TEST_F(ViewClosedEditingTest, AViewDestroyedMidEditStoresWhatReadsAndNothingAfter) {
    for (const ViewCase& c : view_cases()) {
        SCOPED_TRACE(c.name);
        const QString db = client(QStringLiteral("%1.db").arg(c.name));
        QWidget* view = c.make(db);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        ASSERT_TRUE(type_into(c.grid(view), c.row, c.col, c.text));
        delete view;
        QApplication::processEvents();
        EXPECT_EQ(stored(db, c.query), c.kept);
    }
}

// Ended by the window before it lets go of its views: the value that does
// not read is named, nothing of it stored.
TEST_F(ViewClosedEditingTest, TheWindowEndingAnEditNamesAValueNotKept) {
    for (const ViewCase& c : view_cases()) {
        SCOPED_TRACE(c.name);
        const QString db = client(QStringLiteral("w %1.db").arg(c.name));
        std::unique_ptr<QWidget> view(c.make(db));
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(type_into(c.grid(view.get()), c.row, c.col, c.text));
        prompts.clear();
        const QList<tabrel::EndedEdit> ended = tabrel::end_open_edits(view.get(), true);
        ASSERT_EQ(ended.size(), 1);
        EXPECT_EQ(ended[0].text, c.text);
        EXPECT_EQ(ended[0].refused, c.refused);
        EXPECT_EQ(prompts.has("warning", "入力中のセル"), c.refused);
        if (c.refused) EXPECT_TRUE(prompts.last("warning")->text.contains(QString("「%1」").arg(c.text)));
        EXPECT_EQ(c.grid(view.get())->indexWidget(c.grid(view.get())->currentIndex()), nullptr);
        EXPECT_EQ(stored(db, c.query), c.kept);
    }
}

// The stand-alone window switched to another client, and closed, while a
// cell of each of its editable views is being edited: the edit goes to the
// client it was typed for, the other client is untouched.
TEST_F(ViewClosedEditingTest, TheStandAloneWindowSwitchedOrClosedMidEdit) {
    struct Road {
        const char* name;
        int tab;  // the view's tab
        int row, col;
        const char* query;
        const char* other_before;
    };
    const Road roads[] = {
        {"unconverted list", 0, 0, 4, "SELECT tekiyo FROM conv_shiwake WHERE id = 1", "ﾃｽｳﾘｮｳ"},
        {"converted journal", 2, 0, 10, "SELECT tekiyo FROM conv_shiwake WHERE id = 2", "ｺﾋﾟｰﾀﾞｲ"},
        {"rule grid", 3, 0, 2, "SELECT name FROM tekiyo_rule", "電気代"},
    };
    for (const bool close : {false, true}) {
        for (const Road& r : roads) {
            SCOPED_TRACE(std::string(r.name) + (close ? " (closed)" : " (switched)"));
            const QString a = client(QStringLiteral("%1 %2 a.db").arg(r.name).arg(close));
            const QString b = client(QStringLiteral("%1 %2 b.db").arg(r.name).arg(close));
            auto w = std::make_unique<tabrel::MainWindow>();
            w->open_db(a);
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
            auto* tabs = qobject_cast<QTabWidget*>(w->centralWidget());
            ASSERT_NE(tabs, nullptr);
            tabs->setCurrentIndex(r.tab);
            QAbstractItemView* grid = tabs->currentWidget()->findChild<tabrel::JournalGrid*>();
            ASSERT_NE(grid, nullptr);
            ASSERT_TRUE(type_into(grid, r.row, r.col, "入力中"));
            if (close) {
                w->close();
                w.reset();
            } else {
                w->open_db(b);
                QApplication::processEvents();
                w.reset();
            }
            EXPECT_EQ(stored(a, r.query), "入力中");
            EXPECT_EQ(stored(b, r.query), r.other_before);
        }
    }
}

}  // namespace
