// Reads of a large journal run off the window's thread: the views show the
// load's bar and 中止 while it runs, 中止 leaves them as they were, a view or
// window that goes meanwhile is left out, and what a view shows is the same
// whichever thread read it.
#include "orvane/core/db.h"
#include "orvane/platform/background_job.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/tool_window.h"
#include "orvane/workspace/history_views.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/journal_views.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/test_env.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using orvane::sql::Database;
using namespace tabrel;

namespace {

// Every load of the test goes to its thread, however short the journal.
struct LoadsOnTheirThread {
    LoadsOnTheirThread() { JournalLoad::set_inline_lines(0); }
    ~LoadsOnTheirThread() { JournalLoad::set_inline_lines(kDefault); }
    const qint64 kDefault = JournalLoad::inline_lines();
};

bool all_ended() {
    return QTest::qWaitFor([] { return orvane::BackgroundJob::running() == 0 && JournalLoad::running() == 0; }, 30000);
}

class JournalLoadTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        orvane::init_db(db()).close();
    }
    void TearDown() override {
        EXPECT_TRUE(all_ended());
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }
    QString db() const { return path("client.db"); }
    void add(int n, const char* status, int from = 0) {
        Database d = Database::open(db());
        orvane::sql::Transaction tx(d);
        for (int i = from; i < from + n; ++i)
            d.execute("INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, status, kingaku, kari_kanjo_name,"
                      " kasi_kanjo_name, tekiyo, shi_date, updated_at) VALUES(1, ?, ?, ?, ?, '普通預金', ?, ?, '')",
                      {i, status, 100 + i, QString(status) == "ok" ? "消耗品費" : "", QString("行%1").arg(i),
                       QString("2025/%1/10").arg(1 + i % 12, 2, 10, QChar('0'))});
        tx.commit();
    }
    static QStringList column(QAbstractItemView* v, int col) {
        QStringList out;
        for (int r = 0; r < v->model()->rowCount(); ++r) out << v->model()->index(r, col).data().toString();
        return out;
    }
    // What the three views show of the journal, cell by cell.
    struct Shown {
        QStringList single, editor, history;
        QString single_count, editor_count, editor_summary;
        bool operator==(const Shown&) const = default;
    };
    static Shown shown(UnconvListView& s, ShiwakaEditorView& e, _ImportHistView& h) {
        Shown out;
        for (int c = 0; c < 12; ++c) out.single += column(s.grid(), c);
        for (int c = 0; c < 13; ++c) out.editor += column(e.grid(), c);
        for (int c = 0; c < 8; ++c) out.history += column(h.grid(), c);
        out.single_count = s.count_label()->text();
        out.editor_count = e.count_label()->text();
        out.editor_summary = e.summary_label()->text() + e.balance_label()->text();
        return out;
    }

    orvane::test::FixedClock clock_;
};

// The same journal shown by views filled at once and by views whose one load
// ran on its thread: every cell, count and total alike.
TEST_F(JournalLoadTest, ALoadOnItsThreadShowsWhatAReadAtOnceShows) {
    add(40, "unconv");
    add(25, "ok", 40);
    {
        Database d = Database::open(db());
        d.execute("INSERT INTO rawdata_file_hist(id, filename, loaded_at, ok_count, unconv_count, total_rows)"
                  " VALUES(1, '4月.csv', '2025/05/01 10:00:00', 25, 40, 65)");
    }
    using First = JournalView::FirstLoad;
    UnconvListView s1(db(), nullptr, 0, First::Host);
    ShiwakaEditorView e1(db(), nullptr, First::Host);
    _ImportHistView h1(db(), nullptr, First::Host);
    JournalLoad::run(db(), {&s1, &e1, &h1});
    ASSERT_FALSE(s1.loading());
    const Shown at_once = shown(s1, e1, h1);
    ASSERT_EQ(s1.grid()->model()->rowCount(), 40);
    ASSERT_EQ(e1.lines().size(), 25);

    LoadsOnTheirThread threaded;
    UnconvListView s2(db(), nullptr, 0, First::Host);
    ShiwakaEditorView e2(db(), nullptr, First::Host);
    _ImportHistView h2(db(), nullptr, First::Host);
    bool then_ran = false;
    JournalLoad::run(db(), {&s2, &e2, &h2}, 0, [&](JournalRead&) { then_ran = true; });
    // While it runs, each view shows the bar with 中止 and waits.
    for (JournalView* v : std::initializer_list<JournalView*>{&s2, &e2, &h2}) {
        EXPECT_TRUE(v->loading());
        EXPECT_FALSE(v->load_bar()->isHidden());
        EXPECT_TRUE(v->load_stop_button()->isEnabled());
    }
    EXPECT_FALSE(s2.grid()->isEnabled());
    EXPECT_FALSE(e2.grid()->isEnabled());
    EXPECT_FALSE(then_ran);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s2.loading() && !e2.loading() && !h2.loading(); }, 30000));
    EXPECT_TRUE(then_ran);
    EXPECT_TRUE(s2.load_bar()->isHidden());
    EXPECT_TRUE(s2.grid()->isEnabled());
    EXPECT_TRUE(e2.grid()->isEnabled());
    EXPECT_TRUE(shown(s2, e2, h2) == at_once);
}

// 中止 leaves the views as they were; a later load shows the journal as it is.
TEST_F(JournalLoadTest, StopLeavesTheViewsAsTheyWere) {
    add(3, "unconv");
    UnconvListView v(db(), nullptr, 0);
    ShiwakaEditorView e(db());
    ASSERT_EQ(v.grid()->model()->rowCount(), 3);
    const QStringList before = column(v.grid(), 4);
    add(2, "unconv", 3);
    add(2, "ok", 5);

    LoadsOnTheirThread threaded;
    JournalLoad::run(db(), {&v, &e});
    ASSERT_TRUE(v.loading());
    // Pressed before the read could be shown: nothing of it is.
    v.load_stop_button()->click();
    EXPECT_FALSE(v.load_stop_button()->isEnabled());
    ASSERT_TRUE(all_ended());
    EXPECT_FALSE(v.loading());
    EXPECT_FALSE(e.loading());
    EXPECT_TRUE(v.load_bar()->isHidden());
    EXPECT_TRUE(v.grid()->isEnabled());
    EXPECT_EQ(column(v.grid(), 4), before);
    EXPECT_EQ(v.count_label()->text(), "3 件  （未変換 3 件）");
    EXPECT_TRUE(e.lines().isEmpty());

    v.reload();
    ASSERT_TRUE(all_ended());
    EXPECT_EQ(v.grid()->model()->rowCount(), 5);
}

// A view's newer load replaces its older one: what is shown is the journal as
// the newer read found it.
TEST_F(JournalLoadTest, ANewerLoadReplacesTheOlder) {
    add(2, "unconv");
    LoadsOnTheirThread threaded;
    UnconvListView v(db(), nullptr, 0);
    EXPECT_TRUE(v.loading());
    add(3, "unconv", 2);
    v.reload();
    EXPECT_TRUE(v.loading());
    ASSERT_TRUE(all_ended());
    EXPECT_EQ(v.grid()->model()->rowCount(), 5);
    EXPECT_EQ(v.count_label()->text(), "5 件  （未変換 5 件）");
}

// A view, or the whole window, that goes while its load runs is left out:
// nothing reaches what is gone, and the load's thread ends.
TEST_F(JournalLoadTest, AViewOrWindowGoneDuringItsLoadIsLeftOut) {
    add(50, "unconv");
    add(50, "ok", 50);
    LoadsOnTheirThread threaded;
    {
        auto* kept = new UnconvListView(db(), nullptr, 0, JournalView::FirstLoad::Host);
        auto* gone = new ShiwakaEditorView(db(), nullptr, JournalView::FirstLoad::Host);
        JournalLoad::run(db(), {kept, gone});
        delete gone;
        ASSERT_TRUE(all_ended());
        EXPECT_EQ(kept->grid()->model()->rowCount(), 50);
        delete kept;
    }
    {
        auto* alone = new UnconvListView(db(), nullptr, 1);
        EXPECT_TRUE(alone->loading());
        delete alone;
        EXPECT_TRUE(all_ended());
    }
    {
        auto w = std::make_unique<MainWindow>();
        w->open_db(db());
        auto* single = qobject_cast<UnconvListView*>(w->tabs()->widget(0));
        ASSERT_TRUE(single);
        EXPECT_TRUE(single->loading());
        w.reset();
        EXPECT_TRUE(all_ended());
    }
    // The stand-alone window's views and count line come from its one load.
    MainWindow w;
    w.open_db(db());
    EXPECT_TRUE(w.count_label()->text().isEmpty());
    ASSERT_TRUE(all_ended());
    auto* single = qobject_cast<UnconvListView*>(w.tabs()->widget(0));
    auto* editor = qobject_cast<ShiwakaEditorView*>(w.tabs()->widget(2));
    ASSERT_TRUE(single && editor);
    EXPECT_EQ(single->grid()->model()->rowCount(), 50);
    EXPECT_EQ(editor->lines().size(), 50);
    EXPECT_EQ(w.count_label()->text(), "  [2025/01/01 〜 2025/12/31]  変換済: 50 件  ／  未変換: 50 件  ");
}

// A cancelled read ends soon with TaskCancelled, whatever part it was in.
TEST_F(JournalLoadTest, ACancelledReadEnds) {
    add(40'000, "ok");
    orvane::TaskControl control;
    control.cancel();
    EXPECT_THROW(read_journal(db(), JournalRead::Converted | JournalRead::Counts, {}, &control), orvane::TaskCancelled);
    orvane::TaskControl running;
    const JournalRead r = read_journal(db(), JournalRead::Counts, {}, &running);
    EXPECT_EQ(r.n_converted, 40'000);
    EXPECT_EQ(running.total(), 40'000);
    EXPECT_GT(running.done(), 0);
}

}  // namespace
