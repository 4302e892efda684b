// The package's two journal views take a typed account only when the
// client's master holds it (or it is a placeholder): any other is refused
// with its reason and nothing of it is stored.
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using orvane::sql::Database;

namespace {

// The typed name is part of this text, so it fits only the refused entry "zzz"; another refused
// name in the table would need its own expected message.
const QString kNotInMaster =
    QStringLiteral("「zzz」は勘定科目にありません。一覧から選ぶか、先に勘定科目を登録してください。");

class AccountMasterViewsTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // The global clock holds a pointer to this fixture's member, so TearDown must set it back
        // to nullptr before the fixture is destroyed.
        orvane::set_clock(&clock_);
        orvane::init_db(db()).close();
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }
    QString db() const { return path("client.db"); }
    // Adds a line whose debit is 雑費, the name the test later searches the grids for, and returns
    // its id. The status decides which view lists it: "unconv" the unconverted list, "ok" the
    // journal editor.
    qint64 line(const char* status) {
        Database c = Database::open(db());
        c.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku,"
                  " status) VALUES(1, '2025/05/01', '雑費', '普通預金', 1100, ?)",
                  {QString(status)});
        return c.last_insert_id();
    }
    // Reads over a new connection, so the test compares what is stored rather than what a grid's
    // model holds.
    QString kari_of(qint64 id) {
        return Database::open(db()).scalar("SELECT kari_kanjo_name FROM conv_shiwake WHERE id = ?", {id}).toString();
    }
    // Typed into the cell's editor and ended with Return.
    static void type_cell(QTableView* view, const QModelIndex& at, const QString& text) {
        view->setCurrentIndex(at);
        view->edit(at);
        auto* cb = view->viewport()->findChild<QComboBox*>();
        ASSERT_NE(cb, nullptr);
        ASSERT_TRUE(cb->isEditable());
        cb->setEditText(text);
        QTest::keyClick(cb->lineEdit(), Qt::Key_Return);
        QApplication::processEvents();
        // Return may move on and open an editor in another cell. Escape closes that one without
        // entering anything, so only the cell under test changes.
        if (QWidget* next = QApplication::focusWidget(); next && next != view && next != cb->lineEdit())
            QTest::keyClick(next, Qt::Key_Escape);
        // Closed editors are deleted later, through a posted event. Flushing those events here
        // keeps findChild above from picking up a dead combo box on the next call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    orvane::test::FixedClock clock_;
};

}  // namespace

TEST_F(AccountMasterViewsTest, BothJournalViewsRefuseAnAccountTheMasterLacks) {
    const struct {
        const char* text;
        bool taken;
    } typed[] = {{"消耗品費", true}, {"仮払金", true}, {"未確定", true}, {"zzz", false}};
    for (const auto& t : typed) {
        // Both lines are stored before the views are built, one for each view, so an edit in one
        // grid leaves the other's line at 雑費.
        const qint64 open = line("unconv");
        const qint64 done = line("ok");
        tabrel::UnconvListView unconv(db(), nullptr, 0);
        tabrel::ShiwakaEditorView editor(db());
        unconv.show();
        editor.show();
        const struct {
            const char* view;
            QTableView* grid;
            int column;  // the debit account
            qint64 id;
        } views[] = {
            {"unconverted list", unconv.grid(), 6, open},
            {"converted journal", editor.grid(), 2, done},
        };
        for (const auto& v : views) {
            SCOPED_TRACE(std::string(v.view) + " " + t.text);
            int row = -1;
            // Finds the line by its old account; row stays -1 when no cell shows it, and the
            // assertion below then stops the test before an invalid index is edited.
            for (int r = 0; r < v.grid->model()->rowCount(); ++r)
                if (v.grid->model()->index(r, v.column).data().toString() == "雑費") row = r;
            ASSERT_GE(row, 0);
            // Drops the prompts of earlier steps, so a warning found below can only come from this
            // edit.
            prompts.clear();
            type_cell(v.grid, v.grid->model()->index(row, v.column), QString::fromUtf8(t.text));
            EXPECT_EQ(kari_of(v.id), t.taken ? QString::fromUtf8(t.text) : QString("雑費"));
            if (!t.taken) {
                ASSERT_NE(prompts.last("warning"), nullptr);
                EXPECT_EQ(prompts.last("warning")->title, "勘定科目");
                EXPECT_EQ(prompts.last("warning")->text, kNotInMaster);
                // The grid shows what is stored.
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return v.grid->model()->index(row, v.column).data().toString() == "雑費"; }, 20000));
            } else {
                EXPECT_EQ(prompts.last("warning"), nullptr);
            }
        }
        // Each pass starts with just its own two lines.
        Database::open(db()).execute("DELETE FROM conv_shiwake");
    }
    // The store refuses it too, whoever calls it.
    const qint64 id = line("ok");
    EXPECT_FALSE(tabrel::commit_cell(db(), id, "kasi_kanjo_name", "zzz"));
    // Same line and column with another name: the refusal above was due to "zzz", not to the id or
    // the column.
    EXPECT_TRUE(tabrel::commit_cell(db(), id, "kasi_kanjo_name", "現金"));
}
