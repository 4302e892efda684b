/*
 * Runs the list of unconverted journal lines through its grid, buttons, context menu and dialogs,
 * then checks what ended up in the client database as well as what the view shows. Tests put rows
 * into conv_shiwake, build a view on the same file in mode 0 (single lines) or mode 1 (aggregate
 * entries), act on it, and read the stored values back over a new connection. A view loads its
 * rows when it is built, so rows changed behind its back show up after reload(). Answers to
 * prompts and dialogs have to be prepared before the click that raises them. Two tests follow
 * lines further, from import or trash to the exported file.
 */
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/tabrel/package_writer.h"

#include "orvane/core/db.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tabrel/package_writer.h"
#include "tests/support/modal.h"
#include "tests/support/statement_import.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using orvane::sql::Database;
using tabrel::UnconvListView;
using tabrel::UnconvRecord;

namespace tabrel {
// Static forwarders to the view's underscore-named methods, so that tests can compare whole
// records and ids instead of formatted cell texts.
class UnconvListViewTestAccess {
public:
    // The records in display order, with the lines of collapsed groups left out. The list is a
    // snapshot returned by value: fetch it again after a click, an edit or a reload, because
    // positions and contents may have moved.
    static QList<UnconvRecord> rows(UnconvListView& v) { return v._filtered_rows(); }
    // The menu is built for the current selection and is null when nothing is selected. The tests
    // take ownership through a unique_ptr, and build a new menu whenever they change the
    // selection.
    static QMenu* menu(UnconvListView& v) { return v._build_context_menu(); }
    static QList<qint64> selected_ids(UnconvListView& v) { return v._selected_ids(); }
};
}  // namespace tabrel
using Access = tabrel::UnconvListViewTestAccess;

namespace {

// Records what a confirmation hands on for rule registration.
class RecordingView : public UnconvListView {
public:
    using UnconvListView::UnconvListView;
    // One inner list for each confirmation that offered lines. The outer size therefore counts the
    // offers and the inner size the lines of one offer, which lets a test tell a single offer of
    // three lines from three offers.
    QList<QList<UnconvRecord>> offered;

private:
    // The base implementation is not called, so a confirmation in this view records its lines and
    // carries on without asking about a rule.
    void _ask_rule_register_multi(const QList<UnconvRecord>& records) override { offered << records; }
};

// A row for add(), with defaults that describe an open single line without accounts. Tests fill it
// with designated initializers, which C++ requires in declaration order: .kingaku has to come
// before .kari, and .sheet before .kasi_hojo. Moving a field here breaks those calls.
struct Line {
    qint64 hist = 0;
    // 0 makes a single line and a negative number an aggregate entry. In these tests, lines
    // sharing hist and rule form one entry, so rule -1 under hist 1 and rule -1 under hist 2 are
    // two separate entries.
    qint64 rule = 0;
    // Position within an entry: 0 is the credit line, 1 and up are the debit lines. Single lines
    // leave it at 0.
    qint64 no = 0;
    const char* status = "unconv";
    double kingaku = 0;
    const char* kari = "";
    const char* kasi = "";
    const char* tekiyo = "";
    const char* date = "2025/04/01";
    // add() writes this to both the debit and the credit tax column. A test that needs different
    // taxes on the two sides updates one of them afterwards.
    const char* zei = "対象外";
    const char* sheet = "";
    const char* kasi_hojo = "";
    // Id of the pat_sheet row the line was read with. The pattern names the statement's own
    // account, which decides the side an amount is shown on and which side counts as the
    // counterpart; 0 means no pattern.
    qint64 pat = 0;
};

// Fixture with a fresh client database, a fixed clock and a small account master. An account
// outside that master has to be inserted by the test if the step under test looks it up.
class UnconvListTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        Database db = orvane::init_db(db_path());
        // The tables are emptied first, so the explicit ids 1 to 3 cannot collide with rows
        // already there and the tests know the whole master. The account classes matter: in the
        // tests below the expense 消耗品費 brings the default tax 課税仕入 and the revenue 売上高 brings
        // 課税売上.
        db.exec(
            "DELETE FROM mst_hojo_kamoku; DELETE FROM mst_kamoku;"
            "INSERT INTO mst_kamoku(id, kanjo_name, taishaku_kubun, display_order, is_valid) VALUES"
            " (1, '消耗品費', '費用', 1, 1), (2, '売上高', '収益', 2, 1), (3, '普通預金', '資産', 3, 1);");
    }
    // The clock set in SetUp is a member of this fixture and dies with it, so it is withdrawn here
    // before anything could ask a destroyed object for the time.
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    QString db_path() const { return path("client.db"); }

    // Stores one line directly, bypassing import and view, and returns its id. The debit
    // sub-account is not among the columns, and updated_at is stored empty. A view that is already
    // open does not learn of the new row until it reloads.
    qint64 add(const Line& l) {
        Database db = Database::open(db_path());
        db.execute("INSERT INTO conv_shiwake(rawdata_hist_id, compound_rule_id, compound_line_no, status,"
                   " kingaku, kari_kanjo_name, kasi_kanjo_name, kasi_hojo_name, tekiyo, shi_date,"
                   " kari_zei_kubun, kasi_zei_kubun, source_sheet, pat_sheet_id, updated_at)"
                   " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '')",
                   {l.hist, l.rule, l.no, l.status, l.kingaku, l.kari, l.kasi, l.kasi_hojo, l.tekiyo, l.date,
                    l.zei, l.zei, l.sheet, l.pat});
        // SQLite keeps the last inserted id per connection, so it must be read from the connection
        // that ran the INSERT.
        return db.last_insert_id();
    }
    // Reads one stored column over a connection of its own, so the result is what was committed,
    // not what the view holds in memory.
    QVariant value(qint64 id, const char* column) {
        Database db = Database::open(db_path());
        // column is one of the test's own constants
        return db.scalar(QStringLiteral("SELECT %1 FROM conv_shiwake WHERE id = ?").arg(column), {id});
    }
    // The default condition "1" is true for every row, so count() without an argument counts the
    // whole table. A condition is pasted into the SQL as it stands.
    qint64 count(const QString& where = "1") {
        Database db = Database::open(db_path());
        return db.scalar("SELECT COUNT(*) FROM conv_shiwake WHERE " + where).toLongLong();
    }

    // The display text of a cell. Columns used in these tests: 0 number, 1 date, 2 debit amount, 3
    // credit amount, 4 description, 6 debit account, 8 credit account, 10 tax, 11 status. The row
    // is a display position, so sorting and collapsing change which line it means.
    static QString cell(UnconvListView& v, int row, int col) {
        return v.grid()->model()->index(row, col).data().toString();
    }
    // Replaces the selection with the given display rows. The Rows flag widens each index to its
    // full row, and going through the selection model works without showing the window, unlike a
    // mouse click.
    static void select_rows(UnconvListView& v, const QList<int>& rows) {
        auto* sm = v.grid()->selectionModel();
        sm->clearSelection();
        for (int r : rows)
            sm->select(v.grid()->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Matches the full label, emoji and spaces included, and returns null when no button carries
    // it. Most callers click the result at once, so a changed label has to be changed here too.
    static QPushButton* button(UnconvListView& v, const QString& text) {
        for (auto* b : v.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Matches the start of the label, because menu labels can end in a count such as （3 件）. The
    // prefix 変換確定 does not hit 科目を設定して変換確定, which merely contains it.
    static QAction* action(QMenu* m, const QString& prefix) {
        for (QAction* a : m->actions())
            if (a->text().startsWith(prefix)) return a;
        return nullptr;
    }
    // Answers the next edit dialog with the named button, keeping its texts;
    // fill first sets what a user would set in it.
    void answer_dialog(const QString& button_text, QStringList* texts = nullptr,
                       std::function<void(QDialog*)> fill = {}) {
        // A modal dialog blocks the code that opened it, so the answer has to come from a timer
        // firing in the dialog's own event loop. Call this before the action that opens the
        // dialog. The timer polls every 10 ms until it has answered one dialog, so use it only
        // where a dialog is expected.
        auto* timer = new QTimer;
        timer->setInterval(10);
        // Everything is captured by value because answer_dialog has returned long before the timer
        // fires. The list behind texts, and whatever fill refers to, must live until the dialog
        // has been answered.
        QObject::connect(timer, &QTimer::timeout, [timer, button_text, texts, fill] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QDialog*>(w);
                // Passes over other top-level windows, such as the view itself, and an edit dialog
                // that is not on screen yet; the next tick looks again.
                if (!d || d->objectName() != "UnconvEditDialog" || !d->isVisible()) continue;
                // Filling comes before the texts are read, because labels like 適用フィールド depend on
                // what has been entered. The texts in turn are read before the button is clicked,
                // while the dialog is still open.
                if (fill) fill(d);
                if (texts) {
                    *texts << d->windowTitle();
                    for (auto* l : d->findChildren<QLabel*>()) *texts << l->text();
                }
                for (auto* b : d->findChildren<QPushButton*>())
                    if (b->text() == button_text) b->click();
                timer->stop();
                // This runs inside the timer's own timeout signal, so the timer may not be deleted
                // on the spot; deleteLater leaves that to the event loop.
                timer->deleteLater();
                return;
            }
        });
        timer->start();
    }

    // Lives in the fixture so that it outlasts every view a test creates on its stack.
    orvane::test::FixedClock clock_;
};

// ---------------------------------------------------------------------------

TEST_F(UnconvListTest, SingleModeListsUnconvertedSingleLinesWithAmountsAndTotals) {
    // The latest date is stored first, so storage order alone would give a wrong list. The next
    // two lines share 2025/04/02 and fall back on their ids.
    const qint64 kasi_only = add({.kingaku = 1500.7, .kasi = "売上高", .date = "2025/04/03"});
    const qint64 none = add({.kingaku = 2000, .date = "2025/04/02"});
    const qint64 both = add({.kingaku = 0, .kari = "消耗品費", .kasi = "普通預金", .date = "2025/04/02"});
    // The lines that must stay out each carry 9, so one slipping into the list would shift a total
    // as well as the row count.
    add({.status = "ok", .kingaku = 9});
    add({.status = "trash", .kingaku = 9});
    add({.hist = 1, .rule = 3, .no = 1, .kingaku = 9});   // compound entry: no view
    add({.hist = 1, .rule = -1, .no = 1, .kingaku = 9});  // aggregate line: the other view
    add({.rule = 0, .kingaku = 9, .date = "2025/04/04"});
    {
        // add() can store only a number, so the NULL is set afterwards, finding the row by a date
        // no other line has. A NULL rule has to be listed as a single line just as 0 is.
        Database db = Database::open(db_path());
        db.exec("UPDATE conv_shiwake SET compound_rule_id = NULL WHERE shi_date = '2025/04/04'");
    }

    UnconvListView v(db_path(), nullptr, 0);
    const auto rows = Access::rows(v);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].id, none);  // by date, then id
    EXPECT_EQ(rows[1].id, both);
    EXPECT_EQ(rows[2].id, kasi_only);
    EXPECT_EQ(v.count_label()->text(), QString("4 件  （未変換 4 件）"));

    EXPECT_EQ(cell(v, 0, 2), QString("¥2,000"));
    EXPECT_EQ(cell(v, 0, 3), QString());
    EXPECT_EQ(cell(v, 1, 2), QString());  // zero shows empty
    EXPECT_EQ(cell(v, 2, 3), QString("¥1,500"));  // credit only, fraction cut
    EXPECT_EQ(cell(v, 2, 2), QString());
    EXPECT_EQ(cell(v, 0, 11), QString("未変換"));
    EXPECT_EQ(cell(v, 2, 0), QString("3"));

    // A line without accounts counts as debit: 2,000 + 0 + 9 = 2,009. The line that has only a
    // credit account counts as credit, with 1500.7 cut to 1,500.
    EXPECT_EQ(v.kari_total_label()->text(), QString("借方合計: ¥2,009"));
    EXPECT_EQ(v.kasi_total_label()->text(), QString("貸方合計: ¥1,500"));
    // Single lines each hold one amount: no difference to warn of.
    EXPECT_EQ(v.balance_label()->text(), QString());
    auto* model = v.grid()->model();
    EXPECT_FALSE(model->index(0, 0).flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(model->index(0, 6).flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(model->index(0, 11).flags() & Qt::ItemIsEditable);
}

// The expected display rows are: 0 header and 1 line of import 0; 2 header of entry A with its
// open lines at 3, 4 and 5; 6 header of entry B with its line at 7. Entry C does not appear. The
// row numbers used below rest on this layout.
TEST_F(UnconvListTest, CompoundModeBuildsGroupsAndCollapsesPerImportAndSheet) {
    // Entry A: credit line, three unconverted, two ok and one trashed debit line.
    const qint64 credit = add({.hist = 1, .rule = -1, .no = 0, .status = "ok", .kingaku = 999,
                               .kasi = "普通預金", .date = "2025/04/30", .sheet = "S1", .kasi_hojo = "みずほ"});
    const qint64 a1 = add({.hist = 1, .rule = -1, .no = 1, .kingaku = 100, .sheet = "S1"});
    add({.hist = 1, .rule = -1, .no = 2, .status = "ok", .kingaku = 50, .sheet = "S1"});
    const qint64 a3 = add({.hist = 1, .rule = -1, .no = 3, .kingaku = 200, .sheet = "S1"});
    add({.hist = 1, .rule = -1, .no = 4, .status = "trash", .kingaku = 70, .sheet = "S1"});
    const qint64 a5 = add({.hist = 1, .rule = -1, .no = 5, .kingaku = 300, .sheet = "S1"});
    // Entry B of the same import and sheet, without a credit line, stored first.
    const qint64 b1 = add({.hist = 1, .rule = -2, .no = 1, .kingaku = 40, .date = "2025/05/01", .sheet = "S1"});
    // Entry C has no unconverted debit line left.
    add({.hist = 1, .rule = -3, .no = 0, .kingaku = 5, .kasi = "普通預金"});
    // The credit line of this entry is still unconverted, but that alone does not list the entry:
    // an open debit line is needed.
    add({.hist = 1, .rule = -3, .no = 1, .status = "ok", .kingaku = 5});
    // An earlier import comes first.
    const qint64 d1 = add({.hist = 0, .rule = -1, .no = 1, .kingaku = 10, .sheet = "S0"});

    UnconvListView v(db_path(), nullptr, 1);
    auto rows = Access::rows(v);
    // A header plus its open debit lines for each entry: 1+1 for import 0, 1+3 for A and 1+1 for
    // B.
    ASSERT_EQ(rows.size(), 2 + 4 + 2);
    EXPECT_EQ(rows[1].id, d1);
    const UnconvRecord& a = rows[2];
    EXPECT_TRUE(a.is_compound_header);
    // The header borrows the id of the credit line. It still reports "unconv" although that line
    // is stored as "ok", because the header stands for the open lines below it.
    EXPECT_EQ(a.id, credit);
    EXPECT_EQ(a.shi_date, QString("2025/04/30"));
    EXPECT_EQ(a.tekiyo, QString("集計複合仕訳  未変換 3件 残り"));
    EXPECT_EQ(a.tekiyo2, QString("貸方: 普通預金（みずほ）"));
    // 100 + 200 + 300 from the open debit lines. The 999 stored on the credit line, the converted
    // 50 and the trashed 70 play no part.
    EXPECT_EQ(*a.kingaku, 600.0);
    EXPECT_EQ(a.status, QString("unconv"));
    // all_ids is the credit line plus the open debit lines, group_ids the open debit lines alone.
    // Neither holds the converted or the trashed line of the entry.
    EXPECT_EQ(a.all_ids, (QList<qint64>{credit, a1, a3, a5}));
    EXPECT_EQ(a.group_ids, (QList<qint64>{a1, a3, a5}));
    EXPECT_EQ(rows[3].line_label, QString("明細1/3  "));
    EXPECT_EQ(rows[5].line_label, QString("明細3/3  "));
    EXPECT_EQ(rows[6].tekiyo2, QString("貸方: "));
    // Without a credit line the header falls back on the id of the first debit line, so header and
    // line share an id here and an id alone does not tell them apart.
    EXPECT_EQ(rows[6].id, b1);

    EXPECT_EQ(cell(v, 2, 3), QString("¥600"));  // header amount on the credit side
    EXPECT_EQ(cell(v, 3, 2), QString("¥100"));
    EXPECT_EQ(cell(v, 2, 1), QString());
    EXPECT_EQ(cell(v, 2, 11), QString("複合仕訳"));
    EXPECT_EQ(cell(v, 2, 0), QString("▼ 3"));
    EXPECT_FALSE(v.grid()->model()->index(2, 6).flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(v.grid()->model()->index(3, 6).flags() & Qt::ItemIsEditable);
    EXPECT_EQ(v.balance_label()->text(), QString("✅ 一致"));
    // Eight rows are shown, but headers do not count as unconverted lines, which leaves 1 + 3 + 1
    // = 5.
    EXPECT_EQ(v.count_label()->text(), QString("8 件  （未変換 5 件）"));

    v.resize(1200, 500);
    // The click below needs real geometry from visualRect, so the view must be laid out and
    // exposed first.
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    // Clicking the number cell of B's header also folds A, because folding goes by import and
    // sheet and both entries belong to import 1, sheet S1.
    QTest::mouseClick(v.grid()->viewport(), Qt::LeftButton, {}, v.grid()->visualRect(v.grid()->model()->index(6, 0)).center());
    rows = Access::rows(v);
    ASSERT_EQ(rows.size(), 4);  // both groups of import 1 / S1 collapsed
    EXPECT_EQ(cell(v, 2, 0), QString("▶ 3"));
    // Folded lines leave the debit total while their headers stay in the credit total: credit is
    // 10 + 600 + 40 = 650, debit only the 10 of import 0, a difference of 640.
    EXPECT_EQ(v.balance_label()->text(), QString("⚠ 差額: ¥640"));

    // With the groups collapsed, the lower header trashes exactly its own group.
    select_rows(v, {3});
    button(v, "ゴミ箱へ")->click();
    EXPECT_EQ(value(b1, "status").toString(), QString("trash"));
    EXPECT_EQ(value(a1, "status").toString(), QString("unconv"));
}

// The entry has a converted debit line that the list does not show. Trashing the header has to
// take it along with the credit line, or a part of the entry would stay behind and could still be
// exported.
TEST_F(UnconvListTest, TrashingAHeaderTrashesTheWholeEntry) {
    const qint64 credit = add({.hist = 1, .rule = -1, .no = 0, .status = "ok", .kingaku = 30, .kasi = "普通預金"});
    const qint64 u = add({.hist = 1, .rule = -1, .no = 1, .kingaku = 10});
    const qint64 ok = add({.hist = 1, .rule = -1, .no = 2, .status = "ok", .kingaku = 20});
    const qint64 other = add({.hist = 2, .rule = -1, .no = 1, .kingaku = 5});

    UnconvListView v(db_path(), nullptr, 1);
    select_rows(v, {0});
    button(v, "ゴミ箱へ")->click();
    for (qint64 id : {credit, u, ok}) EXPECT_EQ(value(id, "status").toString(), QString("trash")) << id;
    EXPECT_EQ(value(other, "status").toString(), QString("unconv"));
    EXPECT_EQ(Access::rows(v).size(), 2);

    // Restoring in this view changes nothing: no trashed line is listed.
    select_rows(v, {0, 1});
    // The remaining header and its line are unconverted, not trashed. The restore must leave them
    // alone and must not reach for the trashed entry either.
    button(v, "ゴミ箱から戻す")->click();
    EXPECT_EQ(value(other, "status").toString(), QString("unconv"));
    EXPECT_EQ(value(u, "status").toString(), QString("trash"));
}

// Row 1 is a debit line, not the header, so it goes to the trash alone. The stored credit amount
// has to follow the debit lines that remain, 30 - 10 = 20, to keep the entry balanced.
TEST_F(UnconvListTest, TrashingAndRestoringLinesReTotalsTheCreditLine) {
    const qint64 credit = add({.hist = 1, .rule = -1, .no = 0, .kingaku = 30, .kasi = "普通預金"});
    const qint64 d1 = add({.hist = 1, .rule = -1, .no = 1, .kingaku = 10});
    add({.hist = 1, .rule = -1, .no = 2, .kingaku = 20});

    UnconvListView v(db_path(), nullptr, 1);
    select_rows(v, {1});
    button(v, "ゴミ箱へ")->click();
    EXPECT_EQ(value(d1, "status").toString(), QString("trash"));
    EXPECT_EQ(value(credit, "kingaku").toDouble(), 20.0);
    EXPECT_EQ(value(credit, "status").toString(), QString("unconv"));
}

// Each case starts from the same six rows: one aggregate entry of four lines and two single lines.
// The mode decides which of them count as listed, and so what a full deletion takes.
TEST_F(UnconvListTest, DeleteAll) {
    struct Case {
        int mode;
        bool yes;
        QString question;
        // Rows that remain of the six. Mode 1 deletes the entry's four lines and leaves 2, mode 0
        // deletes the one open single line and leaves 5, and a refusal leaves all 6.
        qint64 left;
    };
    const Case cases[] = {
        // mode 1: every line of each listed entry, "ok" debit lines included
        {1, true, "表示中の 4 件を完全に削除します。\n\nこの操作は元に戻せません。よろしいですか？", 2},
        {1, false, "表示中の 4 件を完全に削除します。\n\nこの操作は元に戻せません。よろしいですか？", 6},
        {0, true, "表示中の 1 件を完全に削除します。\n\nこの操作は元に戻せません。よろしいですか？", 5},
    };
    for (const Case& c : cases) {
        Database(Database::open(db_path())).exec("DELETE FROM conv_shiwake");
        add({.hist = 1, .rule = -1, .no = 0, .kasi = "普通預金"});
        add({.hist = 1, .rule = -1, .no = 1});
        add({.hist = 1, .rule = -1, .no = 2, .status = "ok"});
        add({.hist = 1, .rule = -1, .no = 3, .status = "trash"});
        add({.status = "unconv"});
        add({.status = "ok"});
        // Forgets the prompts of the case before, so that last("question") cannot be satisfied by
        // an old question.
        prompts.clear();
        prompts.answer(c.yes);
        UnconvListView v(db_path(), nullptr, c.mode);
        button(v, "🗑 全件削除")->click();
        ASSERT_TRUE(prompts.last("question")) << c.mode;
        EXPECT_EQ(prompts.last("question")->title, QString("全件削除の確認"));
        EXPECT_EQ(prompts.last("question")->text, c.question);
        EXPECT_EQ(count(), c.left) << c.mode << c.yes;
    }

    Database(Database::open(db_path())).exec("DELETE FROM conv_shiwake");
    prompts.clear();
    // With nothing listed there is nothing to confirm: a notice appears in place of the question.
    UnconvListView empty(db_path(), nullptr, 0);
    button(empty, "🗑 全件削除")->click();
    ASSERT_TRUE(prompts.last("information"));
    EXPECT_EQ(prompts.last("information")->text, QString("削除するデータがありません。"));
}

TEST_F(UnconvListTest, ContextMenuCountsEachLineOnceAndDeletesPermanently) {
    add({.hist = 1, .rule = -1, .no = 0, .kasi = "普通預金"});
    add({.hist = 1, .rule = -1, .no = 1});
    add({.hist = 1, .rule = -1, .no = 2});
    add({.hist = 1, .rule = -1, .no = 3, .status = "ok"});
    add({.hist = 2, .rule = -1, .no = 1});

    UnconvListView v(db_path(), nullptr, 1);
    EXPECT_EQ(Access::menu(v), nullptr);  // nothing selected, no menu
    select_rows(v, {0, 1});
    std::unique_ptr<QMenu> m(Access::menu(v));
    ASSERT_TRUE(m);
    EXPECT_TRUE(action(m.get(), "変換確定（3 件）"));
    EXPECT_TRUE(action(m.get(), "科目を設定して一括変換確定（3 件）"));
    EXPECT_TRUE(action(m.get(), "ゴミ箱へ移動（3 件）"));

    prompts.answer(true);
    action(m.get(), "完全削除")->trigger();
    ASSERT_TRUE(prompts.last("question"));
    EXPECT_EQ(prompts.last("question")->title, QString("完全削除確認"));
    EXPECT_EQ(prompts.last("question")->text, QString("4 件を完全に削除しますか？（この操作は元に戻せません）"));
    EXPECT_EQ(count(), 1);  // only the other import's line is left
    EXPECT_EQ(Access::rows(v).size(), 2);
}

TEST_F(UnconvListTest, SortingByAmountAndByText) {
    // The texts are chosen for their code points: b is U+0062, Ａ is U+FF21 and 𠀋 is U+2000B.
    // QString stores the last one as a surrogate pair starting at 0xD840, so a comparison of
    // UTF-16 units would put it before Ａ.
    add({.kingaku = 300, .tekiyo = "b"});
    add({.kingaku = 100, .tekiyo = "𠀋"});  // beyond the BMP sorts after U+FF21
    add({.kingaku = 200, .tekiyo = "Ａ"});

    UnconvListView v(db_path(), nullptr, 0);
    v.resize(1200, 400);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    QHeaderView* hh = v.grid()->horizontalHeader();
    // Clicks a header section 10 pixels in from its left edge. The position is taken at the time
    // of the click, since section offsets depend on the current layout.
    auto click = [&](int col) {
        QTest::mouseClick(hh->viewport(), Qt::LeftButton, {},
                          QPoint(hh->sectionViewportPosition(col) + 10, hh->height() / 2));
    };
    auto amounts = [&] {
        QStringList out;
        for (const auto& r : Access::rows(v)) out << QString::number(*r.kingaku);
        return out;
    };
    click(2);
    EXPECT_EQ(amounts(), (QStringList{"100", "200", "300"}));
    click(2);
    EXPECT_EQ(amounts(), (QStringList{"300", "200", "100"}));
    EXPECT_EQ(v.grid()->model()->headerData(2, Qt::Horizontal).toString(), QString("借方金額 ▼"));
    // The chosen order has to survive a reload: 250 lands between 300 and 200 instead of at the
    // end.
    add({.kingaku = 250});
    v.reload();
    EXPECT_EQ(amounts(), (QStringList{"300", "250", "200", "100"}));
    click(4);
    EXPECT_EQ(v.grid()->model()->headerData(2, Qt::Horizontal).toString(), QString("借方金額"));
    // The line added last has no text and sorts first, so the order is empty, b, Ａ, 𠀋.
    EXPECT_EQ(Access::rows(v)[1].tekiyo, QString("b"));
    EXPECT_EQ(Access::rows(v)[3].tekiyo, QString("𠀋"));
    click(3);  // not sortable
    EXPECT_EQ(v.grid()->model()->headerData(4, Qt::Horizontal).toString(), QString("摘要 ▲"));

    add({.hist = 1, .rule = -1, .no = 1, .kingaku = 5});
    add({.hist = 1, .rule = -2, .no = 1, .kingaku = 9});
    UnconvListView c(db_path(), nullptr, 1);
    c.resize(1200, 400);
    c.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&c));
    QHeaderView* ch = c.grid()->horizontalHeader();
    // The credit amount column does not sort in mode 1 either: the entry of 5 stays ahead of the
    // entry of 9 and the title gets no arrow.
    QTest::mouseClick(ch->viewport(), Qt::LeftButton, {}, QPoint(ch->sectionViewportPosition(3) + 10, 5));
    EXPECT_EQ(*Access::rows(c)[0].kingaku, 5.0);
    EXPECT_EQ(c.grid()->model()->headerData(3, Qt::Horizontal).toString(), QString("貸方金額"));
}

// All three lines start with the same tax on both sides, as add() writes it. A change on one side
// with the other left as it was therefore shows that an edit touched the intended column alone.
TEST_F(UnconvListTest, InPlaceEditsStoreTheFieldAndTheDefaultTax) {
    const qint64 plain = add({.kingaku = 100});
    const qint64 taxed = add({.kingaku = 100, .zei = "非課仕入"});
    const qint64 kept = add({.kingaku = 100, .kari = "売上高", .zei = "非課仕入"});
    UnconvListView v(db_path(), nullptr, 0);
    auto* model = v.grid()->model();

    EXPECT_TRUE(model->setData(model->index(0, 6), "消耗品費"));
    EXPECT_EQ(value(plain, "kari_kanjo_name").toString(), QString("消耗品費"));
    // The account's default tax goes to the counterpart side only.
    EXPECT_EQ(value(plain, "kari_zei_kubun").toString(), QString("課税仕入"));
    EXPECT_EQ(value(plain, "kasi_zei_kubun").toString(), QString("対象外"));
    EXPECT_EQ(cell(v, 0, 10), QString("課税仕入"));
    EXPECT_EQ(Access::rows(v)[0].kari_kanjo_name, QString("消耗品費"));

    // A side that had no account takes the account's own tax, whatever it
    // held; one that had an account keeps its tax when the account changes.
    model->setData(model->index(1, 6), "消耗品費");
    EXPECT_EQ(value(taxed, "kari_zei_kubun").toString(), QString("課税仕入"));
    model->setData(model->index(2, 6), "消耗品費");
    EXPECT_EQ(value(kept, "kari_zei_kubun").toString(), QString("非課仕入"));

    // The tax cell writes the counterpart side; the other keeps what it holds.
    model->setData(model->index(1, 10), "課税売上");
    EXPECT_EQ(value(taxed, "kari_zei_kubun").toString(), QString("課税売上"));
    // The credit side still holds what add() stored. The line has a debit account only, so the
    // debit side is the counterpart that the tax cell writes to.
    EXPECT_EQ(value(taxed, "kasi_zei_kubun").toString(), QString("非課仕入"));

    // A date typed with hyphens is stored with slashes, the form the other rows use.
    model->setData(model->index(0, 1), "2025-05-06");
    EXPECT_EQ(value(plain, "shi_date").toString(), QString("2025/05/06"));
    // The cell keeps showing the typed text although it was refused, so the user can correct it;
    // the record behind it still holds the last valid date.
    model->setData(model->index(0, 1), "いつか");  // refused: database and record unchanged
    EXPECT_EQ(value(plain, "shi_date").toString(), QString("2025/05/06"));
    EXPECT_EQ(cell(v, 0, 1), QString("いつか"));
    EXPECT_EQ(Access::rows(v)[0].shi_date, QString("2025/05/06"));

    // The thousands separator is accepted on input and dropped before the amount is stored.
    model->setData(model->index(0, 2), "1,234");
    EXPECT_EQ(value(plain, "kingaku").toDouble(), 1234.0);
    EXPECT_EQ(*Access::rows(v)[0].kingaku, 1234.0);
}

// From the statement file to the Yayoi file: the tax stands on the
// counterpart of the bank account only, however the line got its accounts.
TEST_F(UnconvListTest, StatementLinesReachTheFileWithTheTaxOnTheCounterpartOnly) {
    {
        Database db = Database::open(db_path());
        db.exec("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) VALUES"
                " ('雑費', '費用', 4, 1), ('雑収入', '収益', 5, 1), ('支払手数料', '費用', 6, 1),"
                " ('受取利息', '収益', 7, 1), ('仮払金', '資産', 8, 1), ('仮受金', '負債', 9, 1);"
                // Pattern 1 books what no rule takes to its own accounts with its own taxes;
                // pattern 2 leaves such lines for the user.
                "INSERT INTO pat_sheet(id, name, nyukin_kari_kanjo, syukin_kasi_kanjo) VALUES"
                " (1, 'みどり', '普通預金', '普通預金'), (2, 'あおば', '普通預金', '普通預金');");
        // Rules of one tax, and rules naming a side's tax (the bank side's too);
        // one replaces the second description.
        const char* rules[][8] = {
            {"利息", "nyukin", "", "受取利息", "非課売上", "", "", ""},
            {"手数料", "syukin", "支払手数料", "", "課税仕入", "", "", "振込手数料"},
            {"ﾃｽﾄ", "nyukin", "", "売上高", "対象外", "", "課税売上", ""},
            {"文具", "syukin", "消耗品費", "", "対象外", "課税仕入8", "不課税", ""},
        };
        // Gives the rules ascending sort_order values in the order they are listed above.
        int order = 0;
        for (const auto& r : rules)
            db.execute("INSERT INTO tekiyo_rule(name, keywords_json, direction, kari_kanjo_name, kasi_kanjo_name,"
                       " zei_kubun, kari_zei_kubun, kasi_zei_kubun, tekiyo2_replace, sort_order)"
                       " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {QString::fromUtf8(r[0]), QStringLiteral("[\"%1\"]").arg(QString::fromUtf8(r[0])),
                        QString::fromUtf8(r[1]), QString::fromUtf8(r[2]), QString::fromUtf8(r[3]),
                        QString::fromUtf8(r[4]), QString::fromUtf8(r[5]), QString::fromUtf8(r[6]),
                        QString::fromUtf8(r[7]), order++});
    }
    // Imports a small CP932 statement as the given pattern. The account names are repeated here
    // because the worker gets its own pattern object, while the view reads the pat_sheet rows;
    // both have to name 普通預金 as the bank account.
    auto import = [&](qint64 pat, const QString& name, const QString& rows) {
        tabrel::PatternMap pm;
        pm.pattern.id = pat;
        pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
        pm.pattern.nyukin_kari_kanjo = pm.pattern.syukin_kasi_kanjo = QStringLiteral("普通預金");
        // Pattern 1 has a counterpart account for each direction, so lines that match no rule are
        // booked as well. Pattern 2 lacks them, which leaves its four lines open for the view.
        if (pat == 1) {
            pm.pattern.nyukin_kasi_kanjo = QStringLiteral("仮受金");
            pm.pattern.syukin_kari_kanjo = QStringLiteral("仮払金");
            pm.pattern.nyukin_zei = QStringLiteral("課税売上");
            pm.pattern.syukin_zei = QStringLiteral("課税仕入");
        }
        const QString file = write_file(name, orvane::cp932::encode(QStringLiteral("日付,入金,出金,摘要\r\n") + rows));
        tabrel::ImportWorker worker(file, pm, db_path(), pat);
        std::optional<tabrel::ImportResult> result;
        QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const tabrel::ImportResult& r) { result = r; });
        // run() is called directly rather than on a thread, so finished has been delivered and
        // result is set by the time it returns.
        worker.run();
        // A failing ASSERT leaves just this lambda, so the test itself would go on with fewer
        // lines and fail again further down.
        ASSERT_TRUE(result);
        EXPECT_TRUE(orvane::test::rows_add_up(*result, file));
        tabrel::ImportSaver(db_path()).save(*result, pat);
    };
    import(1, "a.csv",
           "2025/04/01,1100,,利息\r\n2025/04/02,,1100,手数料\r\n2025/04/03,1100,,ﾃｽﾄ入金\r\n"
           "2025/04/04,,1100,文具\r\n2025/04/05,1100,,入金その他\r\n2025/04/06,,1100,出金その他\r\n");
    import(2, "b.csv",
           "2025/04/07,1100,,手入力入金\r\n2025/04/08,,1100,手入力出金\r\n"
           "2025/04/09,1100,,既定入金\r\n2025/04/10,,1100,既定出金\r\n");

    {
        RecordingView v(db_path(), nullptr, 0);
        auto* model = v.grid()->model();
        // The four lines are those of pattern 2; the six of pattern 1 were booked at import. In
        // date order rows 0 and 2 are deposits, whose counterpart is the credit account in column
        // 8, and rows 1 and 3 are withdrawals, with the counterpart in column 6.
        ASSERT_EQ(model->rowCount(), 4);
        // By hand: the counterpart's account, then a tax of the user's choice.
        model->setData(model->index(0, 8), "雑収入");
        model->setData(model->index(0, 10), "非課売上");
        model->setData(model->index(1, 6), "雑費");
        model->setData(model->index(1, 10), "非課仕入");
        // The account alone: its default tax.
        model->setData(model->index(2, 8), "売上高");
        model->setData(model->index(3, 6), "消耗品費");
        EXPECT_EQ(cell(v, 2, 10), QString("課税売上"));
        EXPECT_EQ(cell(v, 3, 10), QString("課税仕入"));
        v.grid()->selectAll();
        button(v, "変換確定")->click();
    }
    const QString out = path("out.csv");
    tabrel::YayoiCsvExporter(db_path(), {{"keiri_type", "zeinuki"}}).export_(out);

    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto text = orvane::cp932::decode_strict(f.readAll());
    ASSERT_TRUE(text);
    // Keyed by the description in field 16. Two lines with the same description would merge into
    // one, so the descriptions are all different and the size check below notices a missing or
    // extra line.
    QHash<QString, QStringList> by_tekiyo;
    for (const auto& r : orvane::csv::parse(*text, ',')) {
        ASSERT_EQ(r.size(), 25);
        by_tekiyo.insert(r[16], QStringList(r.begin(), r.end()));
    }
    // (description, debit account, H, J, credit account, N, P)
    const struct {
        // Each tax amount is the part contained in the gross 1100: at 10% it is 1100 × 10 / 110 =
        // 100, at the reduced 8% it is 1100 × 8 / 108 = 81.48, written as 81. Tax-free categories
        // give 0.
        const char *tekiyo, *kari, *kari_zei, *kari_tax, *kasi, *kasi_zei, *kasi_tax;
    } want[] = {
        {"利息", "普通預金", "対象外", "0", "受取利息", "非課売上", "0"},
        {"手数料 振込手数料", "支払手数料", "課対仕入10%", "100", "普通預金", "対象外", "0"},  // 摘要2 replaced
        {"ﾃｽﾄ入金", "普通預金", "対象外", "0", "売上高", "課税売上10%", "100"},
        {"文具", "消耗品費", "課対仕入軽減8%", "81", "普通預金", "不課税", "0"},  // the rule named both sides
        {"入金その他", "普通預金", "対象外", "0", "仮受金", "課税売上10%", "100"},
        {"出金その他", "仮払金", "課対仕入10%", "100", "普通預金", "対象外", "0"},
        {"手入力入金", "普通預金", "対象外", "0", "雑収入", "非課売上", "0"},
        {"手入力出金", "雑費", "非課仕入", "0", "普通預金", "対象外", "0"},
        {"既定入金", "普通預金", "対象外", "0", "売上高", "課税売上10%", "100"},
        {"既定出金", "消耗品費", "課対仕入10%", "100", "普通預金", "対象外", "0"},
    };
    ASSERT_EQ(by_tekiyo.size(), int(std::size(want)));
    for (const auto& w : want) {
        SCOPED_TRACE(w.tekiyo);
        const QStringList r = by_tekiyo.value(QString::fromUtf8(w.tekiyo));
        ASSERT_EQ(r.size(), 25);
        // The fields are numbered from 0, so column H is r[7], J is r[9], N is r[13] and P is
        // r[15].
        EXPECT_EQ(r[0], "2000");
        EXPECT_EQ(r[4], QString::fromUtf8(w.kari));
        EXPECT_EQ(r[7], QString::fromUtf8(w.kari_zei));
        EXPECT_EQ(r[9], QString::fromUtf8(w.kari_tax));
        EXPECT_EQ(r[10], QString::fromUtf8(w.kasi));
        // A tax a rule names for one side wins over the rule's general tax: the ﾃｽﾄ rule says 対象外
        // in general, but its credit side names 課税売上 and is written as 課税売上10%.
        EXPECT_EQ(r[13], QString::fromUtf8(w.kasi_zei));
        EXPECT_EQ(r[15], QString::fromUtf8(w.kasi_tax));
        EXPECT_EQ(r[8], "1100");
        EXPECT_EQ(r[14], "1100");
    }
}

// 📋ルール登録 with 税区分 対象外 from a line whose account was typed (and so
// took the account's own tax): every line the rule converts, and the file,
// carry the rule's 対象外, as a line the rule converts at an import does.
TEST_F(UnconvListTest, ARuleOfTaxOutsideStandsOverTheAccountsOwnTax) {
    Database::open(db_path()).exec(
        "INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) VALUES ('通信費', '費用', 4, 1)");
    const qint64 typed = add({.kingaku = 5500, .kasi = "普通預金", .tekiyo = "NTT 6月"});
    const qint64 plain = add({.kingaku = 3300, .kasi = "普通預金", .tekiyo = "NTT 7月", .date = "2025/04/02"});
    UnconvListView v(db_path(), nullptr, 0);
    // The row is looked up by id so that the test does not depend on how the list is sorted.
    int row = -1;
    for (int i = 0; i < Access::rows(v).size(); ++i)
        if (Access::rows(v)[i].id == typed) row = i;
    ASSERT_GE(row, 0);
    auto* model = v.grid()->model();
    // The debit side had no account, so typing one replaces the stored 対象外 with the account's
    // default. This creates the conflict the test is about: the line holds 課税仕入 while the rule
    // will say 対象外.
    ASSERT_TRUE(model->setData(model->index(row, 6), "通信費"));
    ASSERT_EQ(value(typed, "kari_zei_kubun").toString(), QString("課税仕入"));

    QString offered;
    // The handler has to be in place before the button is clicked, because the click does not
    // return until the dialog is closed. It also notes the tax the dialog opened with, which
    // should be the one the line held.
    orvane::test::on_next_modal([&](QDialog* d) {
        d->findChild<QPlainTextEdit*>("keywords_edit")->setPlainText("NTT");
        auto* zei = d->findChild<QComboBox*>("zei_combo");
        offered = zei->currentText();
        zei->setCurrentText("対象外");
        for (auto* b : d->findChildren<QPushButton*>())
            if (b->text() == "登録") b->click();
    });
    prompts.answer(true);  // apply to the matching lines
    select_rows(v, {row});
    button(v, "📋 ルール登録")->click();
    EXPECT_EQ(offered, QString("課税仕入"));
    ASSERT_TRUE(prompts.has("question", "未変換行への適用"));
    const QList<tabrel::TekiyoRule> rules = tabrel::TekiyoRuleRepository(db_path()).load_all();
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0].zei_kubun, QString("対象外"));
    // One line starts from an account with its own tax, the other without any account. Both must
    // end up the same, or the result of a rule would depend on what had been typed before it was
    // registered.
    for (qint64 id : {typed, plain}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(value(id, "status").toString(), QString("ok"));
        EXPECT_EQ(value(id, "kari_kanjo_name").toString(), QString("通信費"));
        EXPECT_EQ(value(id, "kari_zei_kubun").toString(), QString("対象外"));
    }

    const QString out = path("out.csv");
    tabrel::YayoiCsvExporter(db_path()).export_(out);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto text = orvane::cp932::decode_strict(f.readAll());
    ASSERT_TRUE(text);
    const auto rows = orvane::csv::parse(*text, ',');
    ASSERT_EQ(rows.size(), 2);
    for (const auto& r : rows) {
        ASSERT_EQ(r.size(), 25);
        EXPECT_EQ(r[4], QString("通信費"));
        EXPECT_EQ(r[7], QString("対象外")) << r[16].toStdString();
        EXPECT_EQ(r[9], QString("0"));
        EXPECT_EQ(r[10], QString("普通預金"));
        EXPECT_EQ(r[13], QString("対象外"));
    }
}

// Rows: 0 header of import 1 with its lines at 1 and 2, then 3 header of import 2 with its lines
// at 4 and 5. The selection mixes a whole group with one line of another group, which are
// confirmed differently.
TEST_F(UnconvListTest, ConfirmingGroupsAndLines) {
    const qint64 credit = add({.hist = 1, .rule = -1, .no = 0, .kingaku = 1, .kasi = "普通預金"});
    const qint64 g1 = add({.hist = 1, .rule = -1, .no = 1, .kingaku = 10});
    const qint64 g2 = add({.hist = 1, .rule = -1, .no = 2, .kingaku = 20, .kari = "消耗品費"});
    const qint64 h1 = add({.hist = 2, .rule = -1, .no = 1, .kingaku = 7, .kari = "消耗品費"});
    add({.hist = 2, .rule = -1, .no = 2, .kingaku = 8});

    RecordingView v(db_path(), nullptr, 1);
    // Reload on every signal, as the host does.
    QObject::connect(&v, &UnconvListView::shiwake_confirmed, &v, [&v] { v.reload(); });
    QSignalSpy spy(&v, &UnconvListView::shiwake_confirmed);
    select_rows(v, {0, 4});  // group 1 header and a line of group 2
    prompts.answer(true);    // group 1 holds a line without its debit account
    button(v, "変換確定")->click();
    for (qint64 id : {credit, g1, g2, h1}) EXPECT_EQ(value(id, "status").toString(), QString("ok")) << id;
    // The credit line was stored with 1 and is re-totalled from its debit lines when confirmed: 10
    // + 20 = 30.
    EXPECT_EQ(value(credit, "kingaku").toDouble(), 30.0);
    QList<int> ids;
    for (const auto& args : spy) ids << args.at(0).toInt();
    // One signal for each stored line, in the order credit line, its debit lines, then the
    // separate line. The header itself sends none of its own.
    EXPECT_EQ(ids, (QList<int>{int(credit), int(g1), int(g2), int(h1)}));
    ASSERT_EQ(v.offered.size(), 1);
    ASSERT_EQ(v.offered[0].size(), 1);  // groups are not offered
    EXPECT_EQ(v.offered[0][0].id, h1);
    EXPECT_EQ(v.offered[0][0].kari_kanjo_name, QString("消耗品費"));
    // The header of import 2 and the line that was not selected.
    EXPECT_EQ(Access::rows(v).size(), 2);  // group 2 stays with its last line
}

TEST_F(UnconvListTest, ConfirmingSingleLinesKeepsTheirOwnValues) {
    const qint64 a = add({.kingaku = 1, .kari = "消耗品費", .tekiyo = "A"});
    const qint64 b = add({.kingaku = 2, .kasi = "売上高", .tekiyo = "B"});
    const qint64 c = add({.kingaku = 3, .tekiyo = "C"});
    RecordingView v(db_path(), nullptr, 0);
    QObject::connect(&v, &UnconvListView::shiwake_confirmed, &v, [&v] { v.reload(); });
    // A debit account entered in the grid is offered without reselecting.
    select_rows(v, {0, 1, 2});
    v.grid()->model()->setData(v.grid()->model()->index(2, 6), "普通預金");
    // Every line lacks one side: the user is asked first, and No changes nothing.
    button(v, "変換確定")->click();
    // No answer was prepared, and the unanswered question counts as No.
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "question");
    // All three count: the first has just a debit account, the second just a credit account, and
    // the third just the debit account typed above.
    EXPECT_TRUE(prompts.shown[0].text.startsWith("科目が未設定の行が 3 件あります。"));
    for (qint64 id : {a, b, c}) EXPECT_EQ(value(id, "status").toString(), QString("unconv"));
    select_rows(v, {0, 1, 2});
    prompts.answer(true);
    button(v, "変換確定")->click();
    for (qint64 id : {a, b, c}) EXPECT_EQ(value(id, "status").toString(), QString("ok"));
    EXPECT_EQ(value(b, "kasi_kanjo_name").toString(), QString("売上高"));
    EXPECT_EQ(value(b, "tekiyo").toString(), QString("B"));
    ASSERT_EQ(v.offered.size(), 1);
    // The three lines arrive in one offer and in list order, with the account typed into the grid
    // already in the third record.
    ASSERT_EQ(v.offered[0].size(), 3);
    EXPECT_EQ(v.offered[0][2].kari_kanjo_name, QString("普通預金"));
    EXPECT_EQ(v.offered[0][1].kasi_kanjo_name, QString("売上高"));
    EXPECT_TRUE(Access::rows(v).isEmpty());
}

// A line stored with an account the master lacks is not confirmed by the
// edit application: the reason is said and nothing is stored.
TEST_F(UnconvListTest, EditApplicationRefusesAnAccountTheMasterLacks) {
    const qint64 id = add({.kingaku = 5, .kari = "zzz", .kasi = "普通預金", .tekiyo = "文具"});
    UnconvListView v(db_path(), nullptr, 0);
    select_rows(v, {0});
    std::unique_ptr<QMenu> m(Access::menu(v));
    prompts.clear();
    answer_dialog("✅ 変換済みへ");
    action(m.get(), "科目を設定して変換確定")->trigger();
    ASSERT_NE(prompts.last("warning"), nullptr);
    EXPECT_EQ(prompts.last("warning")->text,
              "「zzz」は勘定科目にありません。一覧から選ぶか、先に勘定科目を登録してください。");
    EXPECT_EQ(value(id, "status").toString(), QString("unconv"));
}

// The same line goes through the dialog three times: saved but left open, cancelled, and
// confirmed. Of these, confirming alone changes the status, sends the signal and offers the line
// for a rule.
TEST_F(UnconvListTest, EditApplicationOnOneLine) {
    const qint64 id = add({.kingaku = 5, .kari = "消耗品費", .tekiyo = " 文具 ", .zei = "課税仕入10%"});
    RecordingView v(db_path(), nullptr, 0);
    QSignalSpy spy(&v, &UnconvListView::shiwake_confirmed);
    select_rows(v, {0});
    std::unique_ptr<QMenu> m(Access::menu(v));
    QStringList texts;
    answer_dialog("💾 保存のみ（未変換のまま）", &texts);
    action(m.get(), "科目を設定して変換確定")->trigger();
    EXPECT_TRUE(texts.contains("仕訳の確認"));
    EXPECT_TRUE(texts.contains("以下の内容を保存します（1件）"));
    EXPECT_TRUE(texts.contains("¥5"));
    EXPECT_EQ(value(id, "status").toString(), QString("unconv"));
    // A tax category outside the fixed list is kept as stored, on both sides.
    EXPECT_EQ(value(id, "kari_zei_kubun").toString(), QString("課税仕入10%"));
    EXPECT_EQ(value(id, "kasi_zei_kubun").toString(), QString("課税仕入10%"));
    // The spaces around the description are removed on saving.
    EXPECT_EQ(value(id, "tekiyo").toString(), QString("文具"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(v.offered.isEmpty());

    // The selection and the menu are set up again for each round, because the menu belongs to the
    // selection it was built from.
    select_rows(v, {0});
    m.reset(Access::menu(v));
    answer_dialog("キャンセル");
    action(m.get(), "科目を設定して変換確定")->trigger();
    EXPECT_EQ(value(id, "status").toString(), QString("unconv"));

    select_rows(v, {0});
    m.reset(Access::menu(v));
    answer_dialog("✅ 変換済みへ");
    action(m.get(), "科目を設定して変換確定")->trigger();
    EXPECT_EQ(value(id, "status").toString(), QString("ok"));
    EXPECT_EQ(spy.count(), 1);
    ASSERT_EQ(v.offered.size(), 1);
    EXPECT_EQ(v.offered[0][0].kari_kanjo_name, QString("消耗品費"));
}

// One line confirmed through its dialog: the shown tax is the counterpart's,
// and it is stored on the counterpart's side only.
TEST_F(UnconvListTest, OneLineDialogKeepsTheTaxOnTheCounterpart) {
    {
        Database db = Database::open(db_path());
        db.exec("INSERT INTO pat_sheet(id, name, nyukin_kari_kanjo, syukin_kasi_kanjo) VALUES(1, '銀行', '普通預金', '普通預金')");
    }
    // The pattern names 普通預金 as the statement's account, so the counterpart is the debit side of
    // the withdrawal and the credit side of the deposit. The two updates below put a tax on that
    // side and leave 対象外 on the bank side.
    const qint64 out = add({.kingaku = 1100, .kari = "消耗品費", .kasi = "普通預金", .tekiyo = "出", .pat = 1});
    const qint64 in = add({.kingaku = 2200, .kari = "普通預金", .kasi = "売上高", .tekiyo = "入", .pat = 1});
    {
        Database db = Database::open(db_path());
        db.execute("UPDATE conv_shiwake SET kari_zei_kubun = '課税仕入' WHERE id = ?", {out});
        db.execute("UPDATE conv_shiwake SET kasi_zei_kubun = '課税売上' WHERE id = ?", {in});
    }
    // (row, shown tax, stored debit tax, stored credit tax)
    const struct {
        qint64 id;
        // Both cases use row 0: once the first line is confirmed it leaves the list and the second
        // moves up.
        int row;
        const char *shown, *kari_zei, *kasi_zei;
    } cases[] = {{out, 0, "課税仕入", "課税仕入", "対象外"}, {in, 0, "課税売上", "対象外", "課税売上"}};
    RecordingView v(db_path(), nullptr, 0);
    for (const auto& c : cases) {
        select_rows(v, {c.row});
        std::unique_ptr<QMenu> m(Access::menu(v));
        QString shown;
        answer_dialog("✅ 変換済みへ", nullptr, [&shown](QDialog* d) {
            // The value label is found by its object name, which ends in the caption of the field.
            if (auto* l = d->findChild<QLabel*>("value_税区分")) shown = l->text();
        });
        action(m.get(), "科目を設定して変換確定")->trigger();
        EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.id;
        EXPECT_EQ(value(c.id, "status").toString(), QString("ok")) << c.id;
        EXPECT_EQ(value(c.id, "kari_zei_kubun").toString(), QString::fromUtf8(c.kari_zei)) << c.id;
        EXPECT_EQ(value(c.id, "kasi_zei_kubun").toString(), QString::fromUtf8(c.kasi_zei)) << c.id;
    }
    ASSERT_EQ(v.offered.size(), 2);
    EXPECT_EQ(v.offered[1][0].zei(), QString("課税売上"));  // the rule offered keeps the sale's tax
}

// 科目を設定して一括変換確定 writes only what the user sets in its dialog: every
// line keeps its own tax category, and any field left empty, unless set there.
// A chosen tax goes to the counterpart of the statement's account.
TEST_F(UnconvListTest, BulkConfirmationWritesOnlyWhatTheDialogSets) {
    {
        Database db = Database::open(db_path());
        db.exec("INSERT INTO pat_sheet(id, name, nyukin_kari_kanjo, syukin_kasi_kanjo) VALUES(1, '銀行', '普通預金', '普通預金')");
    }
    struct Want {
        const char* kari;
        const char* kari_zei;
        const char* kasi_zei;
    };
    // One choice made in the dialog and its effect on the three lines. An account set there goes
    // to all of them, even over the deposit's 普通預金, and leaves their taxes alone. A tax set there
    // goes to the counterpart: debit for the two withdrawals, credit for the deposit, whose debit
    // side stays 対象外.
    struct Case {
        const char* kari;  // set in the dialog, "" for unchanged
        const char* zei;   // chosen, "" for unchanged
        const char* applied;
        Want want[3];
    };
    // Two withdrawals (one completed by hand) and a completed deposit.
    const Case cases[] = {
        {"消耗品費", "", "適用フィールド: 借方科目",
         {{"消耗品費", "課税仕入", "課税仕入"}, {"消耗品費", "非課仕入", "非課仕入"}, {"消耗品費", "対象外", "対象外"}}},
        {"", "課税仕入軽", "適用フィールド: 税区分",
         {{"", "課税仕入軽", "課税仕入"}, {"旅費交通費", "課税仕入軽", "非課仕入"}, {"普通預金", "対象外", "課税仕入軽"}}},
        {"", "", "適用フィールド: なし（状態のみ変更）",
         {{"", "課税仕入", "課税仕入"}, {"旅費交通費", "非課仕入", "非課仕入"}, {"普通預金", "対象外", "対象外"}}},
    };
    for (const Case& c : cases) {
        Database(Database::open(db_path())).exec("DELETE FROM conv_shiwake");
        const qint64 ids[3] = {
            add({.kingaku = 1, .kasi = "普通預金", .tekiyo = "一", .zei = "課税仕入", .pat = 1}),
            add({.kingaku = 2, .kari = "旅費交通費", .kasi = "普通預金", .tekiyo = "二", .zei = "非課仕入", .pat = 1}),
            add({.kingaku = 3, .kari = "普通預金", .kasi = "売上高", .tekiyo = "三", .pat = 1}),
        };
        RecordingView v(db_path(), nullptr, 0);
        select_rows(v, {0, 1, 2});
        std::unique_ptr<QMenu> m(Access::menu(v));
        QStringList texts;
        answer_dialog("✅ 変換済みへ", &texts, [&c](QDialog* d) {
            auto* f = d->findChild<tabrel::BulkAccountFields*>("bulk_fields");
            // The ASSERT leaves this callback, not the test; the dialog is then still answered by
            // the click that follows.
            ASSERT_NE(f, nullptr);
            f->kari_kanjo()->setText(QString::fromUtf8(c.kari));
            // The tax box is left untouched when the case has none, because its initial entry is
            // what stands for "unchanged".
            if (*c.zei) f->zei()->setCurrentText(QString::fromUtf8(c.zei));
        });
        action(m.get(), "科目を設定して一括変換確定（3 件）")->trigger();
        EXPECT_TRUE(texts.contains("3 件を一括更新します"));
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.applied))) << texts.join("|").toStdString();
        for (int i = 0; i < 3; ++i) {
            const Want& w = c.want[i];
            EXPECT_EQ(value(ids[i], "status").toString(), QString("ok")) << c.applied << i;
            EXPECT_EQ(value(ids[i], "kari_kanjo_name").toString(), QString::fromUtf8(w.kari)) << c.applied << i;
            EXPECT_EQ(value(ids[i], "kari_zei_kubun").toString(), QString::fromUtf8(w.kari_zei)) << c.applied << i;
            EXPECT_EQ(value(ids[i], "kasi_zei_kubun").toString(), QString::fromUtf8(w.kasi_zei)) << c.applied << i;
        }
        EXPECT_EQ(value(ids[2], "kasi_kanjo_name").toString(), QString("売上高"));
        EXPECT_EQ(value(ids[2], "tekiyo").toString(), QString("三"));
        ASSERT_EQ(v.offered.size(), 1);
        EXPECT_EQ(v.offered[0].size(), 3);
        // The offered record shows the line as it was after the dialog's values were applied, not
        // as it was selected.
        EXPECT_EQ(v.offered[0][1].kari_kanjo_name, QString::fromUtf8(c.want[1].kari));
    }
}

TEST_F(UnconvListTest, EditApplicationCopiesAccountsAndConfirmsGroupsWithoutDialog) {
    add({.hist = 1, .rule = -1, .no = 0, .kasi = "普通預金"});
    const qint64 d1 = add({.hist = 1, .rule = -1, .no = 1, .kari = "消耗品費", .kasi = "普通預金", .tekiyo = "x"});
    const qint64 d2 = add({.hist = 1, .rule = -1, .no = 2, .tekiyo = "y"});
    RecordingView v(db_path(), nullptr, 1);
    select_rows(v, {1, 2});
    std::unique_ptr<QMenu> m(Access::menu(v));
    QStringList texts;
    answer_dialog("💾 保存のみ（未変換のまま）", &texts, [](QDialog* d) {
        d->findChild<tabrel::BulkAccountFields*>("bulk_fields")->kari_kanjo()->setText("消耗品費");
    });
    action(m.get(), "科目を設定して一括変換確定")->trigger();
    EXPECT_TRUE(texts.contains("適用フィールド: 借方科目")) << texts.join("|").toStdString();
    EXPECT_EQ(value(d2, "kari_kanjo_name").toString(), QString("消耗品費"));
    EXPECT_EQ(value(d1, "kasi_kanjo_name").toString(), QString("普通預金"));  // not set, kept
    EXPECT_EQ(value(d2, "tekiyo").toString(), QString("y"));
    EXPECT_EQ(value(d2, "status").toString(), QString("unconv"));

    select_rows(v, {0, 1});
    m.reset(Access::menu(v));
    QSignalSpy spy(&v, &UnconvListView::shiwake_confirmed);
    action(m.get(), "科目を設定して一括変換確定")->trigger();  // no dialog: a header confirms
    // The selection was the header and d1, yet three lines are confirmed: the header brings in the
    // credit line and d2, and d1 is not confirmed twice.
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(value(d1, "status").toString(), QString("ok"));
    EXPECT_TRUE(v.offered.isEmpty());
    EXPECT_TRUE(Access::rows(v).isEmpty());
}

TEST_F(UnconvListTest, FailuresShowTheDatabaseError) {
    add({.kingaku = 1});
    UnconvListView v(db_path(), nullptr, 0);
    {
        Database db = Database::open(db_path());
        // The trigger makes each UPDATE of the table fail with a real SQLite error whose text is
        // "locked", while reading and inserting still work.
        db.exec("CREATE TRIGGER no_updates BEFORE UPDATE ON conv_shiwake BEGIN SELECT RAISE(ABORT, 'locked'); END;");
    }
    QSignalSpy spy(&v, &UnconvListView::shiwake_confirmed);
    select_rows(v, {0});
    prompts.answer(true);  // the line has no account yet
    button(v, "変換確定")->click();
    ASSERT_TRUE(prompts.last("warning"));
    EXPECT_EQ(prompts.last("warning")->title, QString("DB エラー"));
    EXPECT_TRUE(prompts.last("warning")->text.contains("locked"));
    // No signal may go out for a line that was not stored, or listeners would treat it as
    // confirmed.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(count("status = 'unconv'"), 1);

    QFile::remove(db_path());
    UnconvListView missing(db_path(), nullptr, 0);  // a failing load: empty, no message
    EXPECT_TRUE(Access::rows(missing).isEmpty());
    EXPECT_EQ(missing.count_label()->text(), QString("0 件"));
}

}  // namespace

namespace {

// One voucher has one date: the writer must never see an entry whose lines
// carry different dates because one of them was edited.
TEST_F(UnconvListTest, DateEditOnALineOfAGroupDatesTheWholeEntry) {
    const qint64 credit = add({.hist = 1, .rule = -1, .no = 0, .status = "ok", .kingaku = 300, .kasi = "未払金"});
    const qint64 d1 = add({.hist = 1, .rule = -1, .no = 1, .kingaku = 100, .kari = "消耗品費"});
    const qint64 d2 = add({.hist = 1, .rule = -1, .no = 2, .status = "ok", .kingaku = 200, .kari = "旅費交通費"});
    const qint64 d3 = add({.hist = 1, .rule = -1, .no = 3, .kingaku = 0});
    // Same group id in another import, and another sheet of this import: untouched.
    const qint64 other = add({.hist = 2, .rule = -1, .no = 1, .kingaku = 5});
    // Same import and same sheet as the entry above, but group -2. The date edit must therefore go
    // by the group as well as the import.
    const qint64 sheet2 = add({.hist = 1, .rule = -2, .no = 1, .kingaku = 7});
    UnconvListView v(db_path(), nullptr, 1);
    auto* model = v.grid()->model();
    ASSERT_EQ(Access::rows(v).size(), 7);  // header, d1, d3, then the other two entries
    ASSERT_EQ(Access::rows(v)[2].id, d3);
    ASSERT_TRUE(model->setData(model->index(2, 1), "2025/5/31"));
    // The credit line and d2 are stored as "ok" and d2 is not listed at all, yet both get the new
    // date. The day and month are padded on the way, from 2025/5/31 to 2025/05/31.
    for (qint64 id : {credit, d1, d2, d3}) EXPECT_EQ(value(id, "shi_date").toString(), QString("2025/05/31")) << id;
    for (qint64 id : {other, sheet2}) EXPECT_EQ(value(id, "shi_date").toString(), QString("2025/04/01")) << id;
    // The other shown line of the entry follows at once.
    EXPECT_EQ(cell(v, 1, 1), QString("2025/05/31"));
    EXPECT_EQ(Access::rows(v)[1].shi_date, QString("2025/05/31"));

    // A single line's date stays its own.
    const qint64 s1 = add({.kingaku = 1});
    const qint64 s2 = add({.kingaku = 2});
    UnconvListView single(db_path(), nullptr, 0);
    single.grid()->model()->setData(single.grid()->model()->index(0, 1), "2025/06/01");
    EXPECT_EQ(value(s1, "shi_date").toString(), QString("2025/06/01"));
    EXPECT_EQ(value(s2, "shi_date").toString(), QString("2025/04/01"));
}

}  // namespace

namespace {

// Trashed lines are not lost: the view's trash listing shows them, ゴミ箱から戻す
// gives them back (a line of an aggregate entry with the entry's credit line),
// and they then reach the Yayoi file like any other line.
TEST_F(UnconvListTest, TrashListingGivesLinesBackForExport) {
    Database::open(db_path()).exec("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) VALUES"
                                   " ('未払金', '負債', 4, 1), ('旅費交通費', '費用', 5, 1);");
    const qint64 single = add({.kingaku = 1100, .kari = "消耗品費", .kasi = "普通預金", .tekiyo = "文具"});
    const qint64 credit = add({.hist = 1, .rule = -1, .no = 0, .kingaku = 300, .kasi = "未払金"});
    const qint64 debit = add({.hist = 1, .rule = -1, .no = 1, .kingaku = 300, .kari = "旅費交通費", .tekiyo = "電車"});
    const qint64 kept = add({.kingaku = 50, .tekiyo = "残る"});
    RecordingView v(db_path(), nullptr, 0);
    UnconvListView c(db_path(), nullptr, 1);
    // Watches the first view alone, so trashing the entry through the second view adds nothing to
    // the count of 1.
    QSignalSpy changed(&v, &UnconvListView::lines_changed);
    select_rows(v, {0});
    button(v, "ゴミ箱へ")->click();
    select_rows(c, {0});
    button(c, "ゴミ箱へ")->click();
    ASSERT_EQ(count("status = 'trash'"), 3);
    EXPECT_EQ(changed.count(), 1);

    ASSERT_NE(v.trash_toggle(), nullptr);
    v.trash_toggle()->click();
    EXPECT_TRUE(v.showing_trash());
    EXPECT_EQ(v.trash_toggle()->text(), QString("ゴミ箱を閉じる"));
    EXPECT_FALSE(button(v, "変換確定")->isEnabled());
    QList<qint64> listed;
    for (const UnconvRecord& r : Access::rows(v)) listed << r.id;
    // The trash listing of the single-line view also shows the aggregate lines that were trashed
    // in the other view, one by one and without a header.
    EXPECT_EQ(listed, (QList<qint64>{single, credit, debit}));
    EXPECT_EQ(cell(v, 2, 11), QString("ゴミ箱"));
    EXPECT_EQ(v.count_label()->text(), QString("3 件"));
    // The credit line at row 1 is deliberately not selected. It has to come back with its debit
    // line, since the entry could not be written without it.
    select_rows(v, {0, 2});
    std::unique_ptr<QMenu> m(Access::menu(v));
    EXPECT_EQ(action(m.get(), "変換確定"), nullptr);  // trashed lines come back or go for good
    ASSERT_NE(action(m.get(), "ゴミ箱から戻す"), nullptr);
    button(v, "ゴミ箱から戻す")->click();
    for (qint64 id : {single, credit, debit}) EXPECT_EQ(value(id, "status").toString(), QString("unconv")) << id;
    EXPECT_TRUE(Access::rows(v).isEmpty());
    EXPECT_EQ(value(credit, "kingaku").toDouble(), 300.0);

    // Back in the list, confirmed, written out.
    v.trash_toggle()->click();
    EXPECT_FALSE(v.showing_trash());
    ASSERT_EQ(Access::rows(v).size(), 2);
    select_rows(v, {0});
    button(v, "変換確定")->click();
    // The lines were restored through the other view, so this one has to read the table again
    // before the entry can be selected.
    c.reload();
    select_rows(c, {0});
    button(c, "変換確定")->click();
    const tabrel::ExportResult r = tabrel::YayoiCsvExporter(db_path()).export_(path("out/弥生.csv"));
    // Three stored lines give a count of two: the credit and debit line of the entry count as one.
    EXPECT_EQ(r.shiwake_count, 2);
    QFile f(path("out/弥生.csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString written = orvane::cp932::decode_replace(f.readAll());
    EXPECT_TRUE(written.contains("\"文具\"")) << written.toStdString();
    EXPECT_TRUE(written.contains("\"旅費交通費\""));
    EXPECT_TRUE(written.contains("\"未払金\""));
    EXPECT_EQ(count(), 1);  // what was written left the table
    EXPECT_EQ(value(kept, "status").toString(), QString("unconv"));
}

// A statement line keeps its amount on its statement account's side once the
// counterpart is filled in: deposits under 借方金額, withdrawals under 貸方金額,
// whether the pattern names the bank in its deposit and withdrawal accounts or
// in its line configurations (also when they name it on one side only). The
// totals are the two sides; single lines are never "unbalanced".
TEST_F(UnconvListTest, StatementLinesStayOnTheirAccountsSide) {
    {
        Database db = Database::open(db_path());
        db.exec("INSERT INTO pat_sheet(id, name, nyukin_kari_kanjo, syukin_kasi_kanjo) VALUES(1, '銀行', '普通預金', '普通預金');"
                "INSERT INTO pat_sheet(id, name, line_configs_json) VALUES(2, 'カード',"
                " '[{\"amount_col\": 3, \"kasi_kanjo\": \"未払金\"}, {\"amount_col\": 2, \"kari_kanjo\": \"未払金\"}]');"
                "INSERT INTO pat_sheet(id, name, line_configs_json) VALUES(3, 'カード利用のみ',"
                " '[{\"amount_col\": 3, \"kasi_kanjo\": \"未払金\"}]');"
                "INSERT INTO pat_sheet(id, name, line_configs_json) VALUES(4, '入金のみ',"
                " '[{\"amount_col\": 2, \"kari_kanjo\": \"普通預金\"}]')");
    }
    const struct {
        const char* kari;
        const char* kasi;
        double amount;
        qint64 pat;
        // The amount column expected to be filled, 2 for debit or 3 for credit. The other one must
        // be empty.
        int col;
    } cases[] = {
        {"水道光熱費", "普通預金", 5500, 1, 3},  // withdrawal, completed
        {"普通預金", "売上高", 33000, 1, 2},     // deposit, completed
        {"", "普通預金", 4400, 1, 3},            // withdrawal, still open
        {"消耗品費", "未払金", 980, 2, 3},       // card purchase, completed
        {"未払金", "消耗品費", 120, 2, 2},       // card refund, completed
        {"消耗品費", "現金", 10, 0, 2},          // no pattern: the debit side
        {"消耗品費", "未払金", 2000, 3, 3},      // card purchase, the card on the credit side only
        {"普通預金", "売上高", 300, 4, 2},       // deposit, the bank on the debit side only
    };
    // The lines share one date, so they are listed by id and row i of the grid is case i.
    for (const auto& c : cases) add({.kingaku = c.amount, .kari = c.kari, .kasi = c.kasi, .pat = c.pat});
    UnconvListView v(db_path(), nullptr, 0);
    ASSERT_EQ(Access::rows(v).size(), int(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const auto& c = cases[i];
        EXPECT_FALSE(cell(v, i, c.col).isEmpty()) << c.kari << " / " << c.kasi;
        EXPECT_TRUE(cell(v, i, c.col == 2 ? 3 : 2).isEmpty()) << c.kari << " / " << c.kasi;
    }
    // Debit: 33,000 + 120 + 10 + 300 = 33,430. Credit: 5,500 + 4,400 + 980 + 2,000 = 12,880. The
    // two differ by 20,550, and still no warning may appear.
    EXPECT_EQ(v.kari_total_label()->text(), QString("借方合計: ¥33,430"));
    EXPECT_EQ(v.kasi_total_label()->text(), QString("貸方合計: ¥12,880"));
    EXPECT_EQ(v.balance_label()->text(), QString());
}

}  // namespace

// 「ゴミ箱から戻す」 is offered for lines in the trash only; a line held
// without a reason of its own says why it was held.
TEST_F(UnconvListTest, TheMenuGivesBackOnlyFromTheTrashAndAHeldLineSaysWhy) {
    add({.kingaku = 100, .tekiyo = "ミズホ"});
    add({.kingaku = 200, .tekiyo = "ソニー"});
    const qint64 trashed = add({.status = "trash", .kingaku = 300, .tekiyo = "ゴミ"});
    {
        Database db = Database::open(db_path());
        // add() has no field for the reason, so it is set on one line here. The other line keeps
        // none and must show the general text about no matching rule.
        db.execute("UPDATE conv_shiwake SET unconv_reason = 'カードの支払（口座からの引落し）' WHERE tekiyo = 'ソニー'");
    }
    UnconvListView v(db_path(), nullptr, 0);
    select_rows(v, {0, 1});
    {
        std::unique_ptr<QMenu> m(Access::menu(v));
        ASSERT_TRUE(m);
        for (QAction* a : m->actions()) EXPECT_FALSE(a->text().startsWith("ゴミ箱から戻す")) << a->text().toStdString();
    }
    QStringList tips;
    // The reason is the tooltip of the status cell, not its text. The tips are collected and
    // searched, so the order of the two lines does not matter.
    for (int r = 0; r < 2; ++r) tips << v.grid()->model()->index(r, 11).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tips.contains("カードの支払（口座からの引落し）")) << tips.join(" | ").toStdString();
    EXPECT_TRUE(tips.contains("未変換：変換設定のルールに一致せず、相手科目が決まっていません")) << tips.join(" | ").toStdString();

    // Switches to the trash listing directly rather than through the toggle button. The two open
    // lines disappear and the trashed one is listed alone.
    v.show_trash(true);
    ASSERT_EQ(Access::rows(v).size(), 1);
    EXPECT_EQ(Access::rows(v)[0].id, trashed);
    select_rows(v, {0});
    std::unique_ptr<QMenu> m(Access::menu(v));
    ASSERT_TRUE(m);
    EXPECT_TRUE(action(m.get(), "ゴミ箱から戻す"));
}
