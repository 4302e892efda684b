/*
 * Drives the workspace views as a user would and checks both what they show and what the client
 * database then holds. A test inserts rows with SQL, opens a view, edits through its grid model,
 * buttons or menus, and reads the rows back over a separate connection. Views load when they are
 * built, so rows added later need reload(). Clicking a button that opens a dialog does not return
 * until the dialog ends, so handlers and answers to prompts have to be set up before the click.
 * The clock is held at one day, because default dates and periods depend on it.
 */
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/package_client_settings_dialog.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/tool/tool_window.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using orvane::sql::Database;
using namespace tabrel;

namespace tabrel {
// Hands a test the context menu without popping it up, so its actions can be triggered directly.
// The menu is built for the rows selected at that moment, so select first and build a new one
// after the selection changes; the tests take ownership of the pointer.
class ShiwakaEditorTestAccess {
public:
    static QMenu* menu(ShiwakaEditorView& v) { return v._build_context_menu(); }
};
}  // namespace tabrel

namespace {

// One journal line for add(). The defaults describe a converted line of 1,000 yen, not yet written
// out and without accounts, so a test states just what matters to it. Designated initialisers must
// follow the order of declaration, so moving a field here breaks the calls below.
struct Ln {
    qint64 hist = 1;
    // 0 is a plain line. Lines that share the same hist and the same non-zero rule, -1 or -2 in
    // these tests, form one aggregate entry.
    qint64 rule = 0;
    // Within an aggregate entry 0 is the header, which carries the credit side, and 1 upwards are
    // the details with the debit side.
    qint64 no = 0;
    // The tests use "ok" for converted, "unconv" for still to be converted and "trash" for lines
    // in the bin.
    const char* status = "ok";
    double kingaku = 1000;
    const char* kari = "";
    const char* kasi = "";
    const char* tekiyo = "";
    const char* date = "2025/06/10";
    // 1 means already written out; the editor's output filter hides such lines until it is
    // changed.
    int flg = 0;
    qint64 row = 0;
};

// Gives each test an initialised client file of its own and the helpers to fill, query and operate
// it. The helpers open a new connection per call, so what they read is what was stored and not
// what a view still holds in memory.
class WorkspaceViewsTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        orvane::init_db(db()).close();
    }
    void TearDown() override {
        // The clock is a member of this fixture and was handed over by address, so it is taken out
        // again before the object goes away.
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }
    QString db() const { return path("client.db"); }
    // Inserts past the views and repositories, which allows states the program would reach by
    // several steps, such as an aggregate entry with one detail unconverted. Returns the new row's
    // id.
    qint64 add(const Ln& l) {
        Database d = Database::open(db());
        d.execute("INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, status,"
                  " kingaku, kari_kanjo_name, kasi_kanjo_name, tekiyo, shi_date, output_flg, updated_at)"
                  " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '')",
                  {l.hist, l.row, l.rule, l.no, l.status, l.kingaku, l.kari, l.kasi, l.tekiyo, l.date, l.flg});
        return d.last_insert_id();
    }
    // The column name is pasted into the SQL, since a name cannot be bound as a parameter; pass
    // literals. The id is bound.
    QVariant value(qint64 id, const char* col) {
        Database d = Database::open(db());
        return d.scalar(QStringLiteral("SELECT %1 FROM conv_shiwake WHERE id = ?").arg(col), {id});
    }
    // The condition is pasted in as SQL as well; the default "1" is true for any row, so count()
    // gives the whole table, trashed lines included.
    qint64 count(const QString& where = "1") {
        Database d = Database::open(db());
        return d.scalar("SELECT COUNT(*) FROM conv_shiwake WHERE " + where).toLongLong();
    }
    // Matches the whole caption, emoji and spaces included. When none fits, the failure is
    // recorded with the text looked for before the null pointer goes back to a caller that will
    // use it at once.
    static QPushButton* button(QWidget* w, const QString& text) {
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    static QAction* action(QMenu* m, const QString& text) {
        for (QAction* a : m->actions())
            if (a->text() == text) return a;
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }
    static QString cell(QAbstractItemView* v, int r, int c) { return v->model()->index(r, c).data().toString(); }
    // Replaces the selection through the selection model, without mouse or focus. The Rows flag
    // matters: selectedRows() reports a row only if all its columns are selected, and index (r, 0)
    // alone would not count.
    static void select_rows(QAbstractItemView* v, const QList<int>& rows) {
        auto* sm = v->selectionModel();
        sm->clearSelection();
        for (int r : rows)
            sm->select(v->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    orvane::test::FixedClock clock_;  // 2025-06-01
};

// The period is the twelve months from the start month that contain the given day. With start 4,
// 2025-03-31 is still the last day of the year begun on 2024-04-01; with start 3 the end falls on
// 28 or, in 2028, 29 February; with start 12, 2025-11-30 belongs to the year from 2024-12-01.
TEST_F(WorkspaceViewsTest, FiscalPeriods) {
    const struct {
        int start;
        QDate today, from, to;
    } cases[] = {
        {4, {2025, 8, 1}, {2025, 4, 1}, {2026, 3, 31}},  {4, {2025, 3, 31}, {2024, 4, 1}, {2025, 3, 31}},
        {1, {2025, 8, 1}, {2025, 1, 1}, {2025, 12, 31}}, {3, {2025, 5, 1}, {2025, 3, 1}, {2026, 2, 28}},
        {3, {2027, 5, 1}, {2027, 3, 1}, {2028, 2, 29}},  {12, {2025, 11, 30}, {2024, 12, 1}, {2025, 11, 30}},
    };
    for (const auto& c : cases) {
        const auto [a, b] = fiscal_period(c.start, c.today);
        EXPECT_EQ(a, c.from) << c.start;
        EXPECT_EQ(b, c.to) << c.start;
    }
}

TEST_F(WorkspaceViewsTest, EditorListsOkLinesOfThePeriodWithEntriesAndBalance) {
    add({.kingaku = 1100, .kari = "消耗品費", .kasi = "普通預金", .tekiyo = "文具"});
    add({.kingaku = 500, .tekiyo = "科目なし"});
    add({.status = "unconv", .kari = "消耗品費"});
    add({.kari = "消耗品費", .date = "2024/12/31"});  // before the period
    // Inside the period but already written out, so the opening filter leaves it out and the note
    // on lines outside the period does not count it. It comes back at the end, when the filter is
    // widened.
    add({.kari = "消耗品費", .kasi = "普通預金", .flg = 1});
    // An aggregate entry: header (credit) and two details, one still unconverted.
    add({.hist = 2, .rule = -1, .no = 0, .kingaku = 300, .kasi = "未払金", .date = "2025/06/05"});
    const qint64 d1 = add({.hist = 2, .rule = -1, .no = 1, .kingaku = 100, .kari = "旅費交通費", .date = "2025/06/05"});
    const qint64 d2 = add({.hist = 2, .rule = -1, .no = 2, .status = "unconv", .kingaku = 200, .date = "2025/06/05"});
    ShiwakaEditorView v(db());
    EXPECT_EQ(v.from_date()->date(), QDate(2025, 1, 1));
    EXPECT_EQ(v.to_date()->date(), QDate(2025, 12, 31));
    // Loaded are the header, its converted detail and two plain lines, hence 4 lines but 3
    // entries. The unconverted line, the one before the period and the written one stay out.
    ASSERT_EQ(v.lines().size(), 4);
    EXPECT_EQ(v.count_label()->text(), "3 件");
    EXPECT_EQ(v.outside_note()->text(), "表示期間外の変換済み仕訳: 1 件（日付の範囲を広げて「検索」）");
    EXPECT_FALSE(v.outside_note()->isHidden());
    // Counts the details that were loaded: the entry has two, one of them unconverted, so the
    // header says 1.
    EXPECT_EQ(cell(v.grid(), 0, 0), "▶ 1件");  // the entry comes first on its date
    EXPECT_TRUE(v.grid()->isRowHidden(1));
    EXPECT_EQ(cell(v.grid(), 2, 5), "¥1,100");
    EXPECT_EQ(cell(v.grid(), 2, 9), "¥1,100");
    EXPECT_EQ(cell(v.grid(), 3, 5), "¥500");  // no account: under 借方金額, in neither total
    // An aggregate entry enters the sum by its header: 300 + 1,100 + 500 = 1,900. Its detail of
    // 100 is not added again.
    EXPECT_EQ(v.summary_label()->text(),
              "件数: 3（内 集計複合仕訳 1件）  ／  合計金額: ¥1,900  ／  未書出し: 3 件  ／  書出し済: 0 件");
    // The unconverted detail is not loaded: its 200 shows as a difference.
    EXPECT_EQ(v.balance_label()->text(), "借方 ¥1,200  ／  貸方 ¥1,400  ⚠ 差額 ¥-200");
    // An amount typed into one side is stored and shown on both, in its yen form.
    ASSERT_TRUE(v.grid()->model()->setData(v.grid()->model()->index(2, 5), "2000"));
    // Read back from the database, while the two cells that follow come from the model: the edit
    // must reach both at once, without a reload.
    EXPECT_EQ(value(v.lines()[2].id, "kingaku").toDouble(), 2000);
    EXPECT_EQ(cell(v.grid(), 2, 5), "¥2,000");
    EXPECT_EQ(cell(v.grid(), 2, 9), "¥2,000");

    // Expanding the header shows its detail; a date edit there dates the whole entry.
    v.grid()->clicked(v.grid()->model()->index(0, 0));
    EXPECT_FALSE(v.grid()->isRowHidden(1));
    EXPECT_EQ(cell(v.grid(), 0, 0), "▼ 1件");
    // Typed without the leading zero and stored as 2025/06/20, the form the other dates have.
    ASSERT_TRUE(v.grid()->model()->setData(v.grid()->model()->index(1, 1), "2025/6/20"));
    EXPECT_EQ(value(d1, "shi_date").toString(), "2025/06/20");
    // This detail is unconverted and not loaded in the view, yet it has to follow, or the entry
    // would be split over two dates. The count of 3 is header and both details.
    EXPECT_EQ(value(d2, "shi_date").toString(), "2025/06/20");
    EXPECT_EQ(count("shi_date = '2025/06/20'"), 3);

    // A debit account typed on a line without tax sets that side's default tax.
    v.reload();
    // The entry now carries 2025/06/20 and sorts behind the two plain lines of 2025/06/10, so the
    // line without accounts has moved from row 3 to row 1.
    const int plain = 1;  // 科目なし comes before the entry now
    ASSERT_EQ(v.lines()[plain].tekiyo, "科目なし");
    v.grid()->model()->setData(v.grid()->model()->index(plain, 2), "消耗品費");
    EXPECT_EQ(value(v.lines()[plain].id, "kari_zei_kubun").toString(), "課税仕入");
    EXPECT_EQ(value(v.lines()[plain].id, "kasi_zei_kubun").toString(), "対象外");

    // Output filter "全て" and an account keyword with a LIKE wildcard taken literally.
    v.output_filter()->setCurrentIndex(1);
    // Taken as a wildcard, the percent sign would match any account and list everything; taken as
    // a character it matches none of these names.
    v.kamoku_filter()->setText("%");
    v.reload();
    EXPECT_TRUE(v.lines().isEmpty());
    v.kamoku_filter()->setText("消耗");
    v.reload();
    // The first line, the one given 消耗品費 just above, and the written-out one that the filter 全て
    // now lets in. The line of 2024 still lies before the period.
    EXPECT_EQ(v.lines().size(), 3);
}

TEST_F(WorkspaceViewsTest, EditorTrashDeleteAndOutputFlag) {
    // Dated a day after the others so that it sorts behind them and row 0 is an aggregate entry's
    // header.
    const qint64 a = add({.kari = "消耗品費", .kasi = "普通預金", .date = "2025/06/11"});
    const qint64 head = add({.hist = 2, .rule = -1, .no = 0, .kasi = "未払金"});
    const qint64 detail_unconv = add({.hist = 2, .rule = -1, .no = 1, .status = "unconv"});
    // Same import, another rule id, therefore another entry. It shows that trashing goes by import
    // and rule together and not by import alone.
    const qint64 other_entry = add({.hist = 2, .rule = -2, .no = 0, .kasi = "未払金"});
    ShiwakaEditorView v(db());
    ASSERT_EQ(v.lines().size(), 3);
    ASSERT_EQ(v.lines()[0].id, head);

    // Trash the header: every line of its entry goes, the import's other entry stays.
    select_rows(v.grid(), {0});
    std::unique_ptr<QMenu> menu(ShiwakaEditorTestAccess::menu(v));
    ASSERT_NE(menu, nullptr);
    // Prompts are answered from here, so the answer must be in place before the action that asks.
    prompts.answer(true);
    action(menu.get(), "削除（ゴミ箱へ）")->trigger();
    EXPECT_EQ(prompts.last()->text, "1 件をゴミ箱へ移動しますか？（未変換リストから復元できます）");
    EXPECT_EQ(value(head, "status").toString(), "trash");
    // The view had not loaded this line, yet it belongs to the trashed header. Left behind, it
    // would be a detail without an entry.
    EXPECT_EQ(value(detail_unconv, "status").toString(), "trash");
    EXPECT_EQ(value(other_entry, "status").toString(), "ok");

    // Flag a line written out, then the deletion of written-out lines counts all of them.
    const int row_a = v.lines()[0].id == a ? 0 : 1;
    select_rows(v.grid(), {row_a});
    menu.reset(ShiwakaEditorTestAccess::menu(v));
    action(menu.get(), "書出し済にする")->trigger();
    EXPECT_EQ(value(a, "output_flg").toInt(), 1);
    EXPECT_EQ(v.lines().size(), 1);  // "未書出しのみ" hides it now
    QSignalSpy updated(&v, &ShiwakaEditorView::shiwake_updated);
    // First the answer is no, and the line must survive; then the same button with yes deletes it.
    // The spy later counts one signal, so the refused attempt must not announce a change.
    prompts.answer(false);
    button(&v, "🗑 書出し済を削除")->click();
    EXPECT_EQ(prompts.last()->text,
              "書き出し済み（弥生CSV出力済み）の仕訳 1 件を\n完全に削除します。この操作は元に戻せません。\n\n本当に削除しますか？");
    EXPECT_EQ(count(QString("id = %1").arg(a)), 1);
    prompts.answer(true);
    button(&v, "🗑 書出し済を削除")->click();
    EXPECT_EQ(count(QString("id = %1").arg(a)), 0);
    EXPECT_EQ(updated.size(), 1);
    prompts.clear();
    button(&v, "🗑 書出し済を削除")->click();
    // Nothing written out remains, so the button says so instead of asking.
    EXPECT_EQ(prompts.last()->title, "削除対象なし");

    // Delete all: exactly the loaded lines.
    prompts.answer(true);
    button(&v, "🗑 全件削除")->click();
    EXPECT_EQ(count(QString("id = %1").arg(other_entry)), 0);
    // The trashed header and its trashed detail. Neither was loaded, so deleting all of the shown
    // lines does not touch them.
    EXPECT_EQ(count(), 2);  // the trashed entry stays
    prompts.clear();
    button(&v, "🗑 全件削除")->click();
    EXPECT_EQ(prompts.last()->text, "削除するデータがありません。");
    button(&v, "一括修正")->click();
    EXPECT_EQ(prompts.last()->title, "一括修正");
}

TEST_F(WorkspaceViewsTest, NewEntryAndBulkEditDialogs) {
    // Commas, a half-width yen sign, surrounding blanks and full-width digits are read, and an
    // empty text is 0. The full-width yen sign is refused, as are values that are not finite:
    // "nan", and "1e999", which is beyond the range of a double.
    const struct {
        const char* text;
        std::optional<double> value;
    } amounts[] = {{"1,200", 1200}, {"¥1,200", 1200}, {"", 0}, {" -5 ", -5}, {"１２", 12}, {"1e3", 1000},
                   {"￥100", std::nullopt}, {"nan", std::nullopt}, {"1e999", std::nullopt}, {"abc", std::nullopt}};
    for (const auto& c : amounts) EXPECT_EQ(_NewShiwakaDialog::parse_amount(c.text), c.value) << c.text;

    ShiwakaEditorView v(db());
    // The handler runs while the dialog is open inside the click further down. It first tries an
    // amount that does not read, finds the dialog still open, and then completes the same dialog.
    orvane::test::on_next_modal([&](QDialog* d) {
        auto* dlg = qobject_cast<_NewShiwakaDialog*>(d);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->windowTitle(), "新規仕訳");
        EXPECT_EQ(dlg->date_edit()->date(), QDate(2025, 6, 1));
        dlg->amount()->setText("￥100");
        dlg->ok_button()->click();
        EXPECT_EQ(prompts.last()->title, "入力エラー");
        EXPECT_TRUE(dlg->isVisible());
        // Blanks around account and description are expected to be gone in the stored line.
        dlg->kari_kanjo()->setText(" 消耗品費 ");
        dlg->kasi_kanjo()->setText("現金");
        dlg->kasi_zei()->setCurrentText("非課仕入");  // the credit side's own box
        dlg->amount()->setText("¥2,200");
        dlg->tekiyo()->setText(" コピー用紙 ");
        dlg->ok_button()->click();
    });
    button(&v, "新規仕訳追加")->click();
    ASSERT_EQ(v.lines().size(), 1);
    const EditorLine l = v.lines()[0];
    EXPECT_EQ(l.shi_date, "2025/06/01");
    EXPECT_EQ(l.kari_kanjo_name, "消耗品費");
    EXPECT_EQ(l.kingaku, 2200);
    EXPECT_EQ(l.tekiyo, "コピー用紙");
    // The credit tax box was set and the debit one left alone, so the debit side keeps 対象外: the
    // two boxes must not be tied together.
    EXPECT_EQ(l.kari_zei_kubun, "対象外");
    EXPECT_EQ(l.kasi_zei_kubun, "非課仕入");
    // 0 marks a line typed by hand, which belongs to no imported file.
    EXPECT_EQ(value(l.id, "rawdata_hist_id").toInt(), 0);

    // Bulk edit: only a tax category chosen sets both sides, nothing else.
    select_rows(v.grid(), {0});
    orvane::test::on_next_modal([&](QDialog* d) {
        auto* dlg = qobject_cast<_BulkEditDialog*>(d);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->windowTitle(), "一括修正（1 件）");
        // One tax box serves both sides here, unlike the two boxes of the new-entry dialog. The
        // account fields left empty mean no change, so 消耗品費 must still be there afterwards.
        dlg->zei()->setCurrentText("課税仕入");
        dlg->kasi_hojo()->setText("小口");
        dlg->ok_button()->click();
    });
    button(&v, "一括修正")->click();
    EXPECT_EQ(value(l.id, "kari_zei_kubun").toString(), "課税仕入");
    EXPECT_EQ(value(l.id, "kasi_zei_kubun").toString(), "課税仕入");
    EXPECT_EQ(value(l.id, "kasi_hojo_name").toString(), "小口");
    EXPECT_EQ(value(l.id, "kari_kanjo_name").toString(), "消耗品費");
    // Nothing filled: rejected, nothing written.
    select_rows(v.grid(), {0});
    // With all fields empty, OK must not be read as a request to clear them; the sub-account set
    // just before has to survive.
    orvane::test::on_next_modal([&](QDialog* d) { qobject_cast<_BulkEditDialog*>(d)->ok_button()->click(); });
    button(&v, "一括修正")->click();
    EXPECT_EQ(value(l.id, "kasi_hojo_name").toString(), "小口");
}

// Confirming completed lines offers them as rules; a registered rule converts
// the other unconverted lines whose description holds it.
TEST_F(WorkspaceViewsTest, ChecklistRegistersRulesThatConvertMatchingLines) {
    // This line and the next share description and accounts and must become one candidate. The
    // third, without accounts, gives no candidate but is still confirmed. The last two are not
    // selected: the one that contains the keyword is converted by the new rule, the other stays as
    // it is.
    const qint64 a = add({.status = "unconv", .kari = "水道光熱費", .kasi = "普通預金", .tekiyo = "ﾃﾞﾝｷﾀﾞｲ"});
    add({.status = "unconv", .kari = "水道光熱費", .kasi = "普通預金", .tekiyo = "ﾃﾞﾝｷﾀﾞｲ"});  // same key
    add({.status = "unconv", .tekiyo = "なし"});  // no account: not offered
    const qint64 other = add({.status = "unconv", .kasi = "普通預金", .tekiyo = "6月 ﾃﾞﾝｷﾀﾞｲ 東京"});
    const qint64 unrelated = add({.status = "unconv", .tekiyo = "ATM"});
    UnconvListView v(db(), nullptr, 0);
    // The spies have to exist before the click, as both signals are sent while it is being
    // handled.
    QSignalSpy confirmed(&v, &UnconvListView::shiwake_confirmed);
    QSignalSpy registered(&v, &UnconvListView::rule_registered);
    QStringList shown;
    orvane::test::on_next_modal([&](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "変換設定登録");
        for (auto* l : d->findChildren<QLabel*>()) shown << l->text();
        auto* t = d->findChild<QTableView*>("candidate_table");
        EXPECT_EQ(t->model()->rowCount(), 1);
        EXPECT_EQ(cell(t, 0, 1), "ﾃﾞﾝｷﾀﾞｲ");
        EXPECT_EQ(t->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
        button(d, "✅  選択したものを登録")->click();
    });
    select_rows(v.grid(), {0, 1, 2});
    // Answers the question about the line without an account. The checklist comes up after that,
    // so the modal handler and this answer are used in one and the same click.
    prompts.answer(true);  // "なし" has no account yet: asked first
    button(&v, "変換確定")->click();
    EXPECT_TRUE(shown.contains("変換設定に登録しますか？  ✅ にチェックした 1 件を登録します"));
    const QList<TekiyoRule> rules = TekiyoRuleRepository(db()).load_all();
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0].keywords, QStringList{"ﾃﾞﾝｷﾀﾞｲ"});
    EXPECT_EQ(rules[0].kari_kanjo_name, "水道光熱費");
    EXPECT_EQ(rules[0].tekiyo_replace, "ﾃﾞﾝｷﾀﾞｲ");
    EXPECT_EQ(value(other, "status").toString(), "ok");
    EXPECT_EQ(value(other, "kari_kanjo_name").toString(), "水道光熱費");
    // The whole description 6月 ﾃﾞﾝｷﾀﾞｲ 東京 gives way to the rule's replacement text; it is not just
    // the keyword inside it that is exchanged.
    EXPECT_EQ(value(other, "tekiyo").toString(), "ﾃﾞﾝｷﾀﾞｲ");
    EXPECT_EQ(value(unrelated, "status").toString(), "unconv");
    EXPECT_EQ(value(a, "status").toString(), "ok");
    // One signal per line: the three selected ones and the line that the new rule converted.
    EXPECT_EQ(confirmed.size(), 4);  // three confirmed, one converted
    EXPECT_EQ(registered.size(), 1);
    EXPECT_EQ(prompts.last()->title, "一括登録完了");
    EXPECT_EQ(prompts.last()->text, "1 件のルールを変換設定に登録しました:\n・ﾃﾞﾝｷﾀﾞｲ");
    EXPECT_EQ(v.grid()->model()->rowCount(), 1);  // only ATM is left

    // Skipped: nothing registered.
    add({.status = "unconv", .kari = "消耗品費", .tekiyo = "ｱｽｸﾙ"});
    v.reload();
    // Confirming and registering are separate decisions: skipping the checklist leaves the number
    // of rules at the 1 registered before.
    orvane::test::on_next_modal([&](QDialog* d) { button(d, "スキップ")->click(); });
    select_rows(v.grid(), {0, 1});
    prompts.answer(true);
    button(&v, "変換確定")->click();
    EXPECT_EQ(TekiyoRuleRepository(db()).load_all().size(), 1);
}

TEST_F(WorkspaceViewsTest, RuleFormSavesAndOffersTheMatchingLines) {
    // The blanks at both ends are there to show that the form proposes the trimmed description as
    // keyword, ﾄｳｷｮｳｶﾞｽ 6月.
    const qint64 line = add({.status = "unconv", .kasi = "普通預金", .tekiyo = " ﾄｳｷｮｳｶﾞｽ 6月 "});
    const qint64 match = add({.status = "unconv", .tekiyo = "TOKYO GAS ﾄｳｷｮｳｶﾞｽ"});
    UnconvListView v(db(), nullptr, 0);
    button(&v, "📋 ルール登録")->click();
    EXPECT_EQ(prompts.last()->title, "行を選択してください");

    QSignalSpy registered(&v, &UnconvListView::rule_registered);
    // Opens the form from row 0, checks what it was filled with from the line, enters the rule and
    // presses 登録. The handler is registered before the click that opens the form, and the caller
    // sets any prompt answer beforehand.
    auto fill = [&](const QString& keywords) {
        orvane::test::on_next_modal([&, keywords](QDialog* d) {
            EXPECT_EQ(d->windowTitle(), "変換設定 ルール登録");
            auto* kw = d->findChild<QPlainTextEdit*>("keywords_edit");
            EXPECT_EQ(kw->toPlainText(), "ﾄｳｷｮｳｶﾞｽ 6月");
            EXPECT_EQ(d->findChild<QLineEdit*>("kasi_kanjo_edit")->text(), "普通預金");
            kw->setPlainText(keywords);
            d->findChild<QLineEdit*>("kari_kanjo_edit")->setText("水道光熱費");
            d->findChild<QLineEdit*>("kari_hojo_edit")->setText("ガス");
            d->findChild<QLineEdit*>("kasi_hojo_edit")->setText("みどり銀行");
            d->findChild<QComboBox*>("zei_combo")->setCurrentText("課税仕入");
            d->findChild<QLineEdit*>("tekiyo1_edit")->setText("東京ガス");
            button(d, "登録")->click();
        });
        select_rows(v.grid(), {0});
        button(&v, "📋 ルール登録")->click();
    };
    // A blank line and spaces make no keyword. Accepting them would leave a rule with nothing to
    // match by, so the form must refuse and store nothing.
    fill("  \n ");
    EXPECT_EQ(prompts.last()->title, "キーワード未入力");
    EXPECT_TRUE(TekiyoRuleRepository(db()).load_all().isEmpty());

    prompts.answer(true);
    // One keyword per line, and one hit is enough: the selected line holds just ﾄｳｷｮｳｶﾞｽ. The
    // count of 2 in the question includes the line the rule was made from.
    fill("tokyo gas\nﾄｳｷｮｳｶﾞｽ");
    ASSERT_TRUE(prompts.has("question", "未変換行への適用"));
    EXPECT_TRUE(prompts.texts().contains("このルールに一致する未変換行が 2 件あります。\n"
                                         "今すぐ仕訳を適用して「変換済み」にしますか？"));
    EXPECT_EQ(prompts.last()->title, "登録完了");
    // The rule is named after the line's description as first proposed, not after the keywords
    // typed in its place.
    EXPECT_EQ(prompts.last()->text, "ルール「ﾄｳｷｮｳｶﾞｽ 6月」を登録しました。\n次回の取込から自動仕訳が適用されます。");
    EXPECT_EQ(registered.size(), 1);
    for (qint64 id : {line, match}) {
        EXPECT_EQ(value(id, "status").toString(), "ok");
        EXPECT_EQ(value(id, "kari_kanjo_name").toString(), "水道光熱費");
        EXPECT_EQ(value(id, "kari_hojo_name").toString(), "ガス");
        EXPECT_EQ(value(id, "kasi_hojo_name").toString(), "みどり銀行");
        EXPECT_EQ(value(id, "kari_zei_kubun").toString(), "課税仕入");
        EXPECT_EQ(value(id, "tekiyo").toString(), "東京ガス");
    }
    // This line had no credit account; it takes the one the rule inherited from the line it was
    // made from.
    EXPECT_EQ(value(match, "kasi_kanjo_name").toString(), "普通預金");
}

// 📋ルール登録 from a line of each account of a file of two accounts (本店,
// 渋谷) and of another bank's pattern (三井): with はい, every matching line
// takes the rule's counterpart and keeps its own account; with いいえ, none
// changes. A withdrawal of the same words is not the rule's direction.
TEST_F(WorkspaceViewsTest, ARuleFromALineOfOneAccountSetsOnlyTheCounterpartOfTheLinesItIsAppliedTo) {
    {
        // Both patterns name 普通預金 as the file's own account, on the debit side for deposits and on
        // the credit side for withdrawals. Import 1 uses pattern 1 and import 2 pattern 2. The
        // braces close the connection before the rounds begin.
        Database d = Database::open(db());
        for (int pat : {1, 2})
            d.execute("INSERT INTO pat_sheet (id, name, nyukin_kari_kanjo, syukin_kasi_kanjo) VALUES (?, ?, '普通預金', '普通預金')",
                      {pat, QStringLiteral("銀行%1").arg(pat)});
        for (int hist : {1, 2})
            d.execute("INSERT INTO rawdata_file_hist (id, pat_sheet_id, filename, loaded_at) VALUES (?, ?, 'a.csv', '2025/06/01')",
                      {hist, hist});
    }
    struct Own {
        qint64 hist;
        const char* hojo;
    };
    // Two sub-accounts under import 1 and one under import 2, so a rule is applied within its own
    // file and also across files.
    const Own owns[] = {{1, "本店"}, {1, "渋谷"}, {2, "三井"}};
    // Three starting lines times two answers make six rounds.
    for (int from = 0; from < 3; ++from) {
        for (bool apply : {true, false}) {
            SCOPED_TRACE(QStringLiteral("from %1, %2").arg(owns[from].hojo, apply ? "はい" : "いいえ").toStdString());
            Database d = Database::open(db());
            // Rules are emptied as well as lines: one left from the previous round would match the
            // same description and change what this round's rule does.
            d.exec("DELETE FROM conv_shiwake");
            d.exec("DELETE FROM tekiyo_rule");
            QList<qint64> deposits;
            int day = 10;
            // The deposits fall on 10, 11 and 12 June in the order of owns, so the day alone tells
            // them apart; they share amount, account and description.
            for (const Own& o : owns) {
                d.execute("INSERT INTO conv_shiwake (rawdata_hist_id, pat_sheet_id, status, kingaku, kari_kanjo_name,"
                          " kari_hojo_name, tekiyo, shi_date, output_flg, updated_at) VALUES (?, ?, 'unconv', 100000,"
                          " '普通預金', ?, 'ﾌﾘｺﾐ ｶ)ﾔﾏﾀﾞ', ?, 0, '')",
                          {o.hist, o.hist, o.hojo, QStringLiteral("2025/06/%1").arg(day++)});
                deposits << d.last_insert_id();
            }
            // Same words and same bank account, but on the credit side: money going out. It must
            // not count among the matches nor be converted.
            d.execute("INSERT INTO conv_shiwake (rawdata_hist_id, pat_sheet_id, status, kingaku, kasi_kanjo_name,"
                      " kasi_hojo_name, tekiyo, shi_date, output_flg, updated_at) VALUES (1, 1, 'unconv', 5000, '普通預金', '本店',"
                      " 'ﾌﾘｺﾐ ｶ)ﾔﾏﾀﾞ', '2025/06/20', 0, '')");
            const qint64 withdrawal = d.last_insert_id();

            UnconvListView v(db(), nullptr, 0);
            int row = -1;
            // Searches the cells for the day of the chosen deposit rather than relying on the
            // grid's order. Either date form, with or without the year, is accepted.
            for (int r = 0; r < v.grid()->model()->rowCount(); ++r)
                for (int c = 0; c < v.grid()->model()->columnCount(); ++c)
                    if (cell(v.grid(), r, c).contains(QStringLiteral("2025/06/%1").arg(10 + from)) ||
                        cell(v.grid(), r, c).contains(QStringLiteral("06/%1").arg(10 + from)))
                        row = r;
            ASSERT_GE(row, 0);
            orvane::test::on_next_modal([&](QDialog* dlg) {
                // The form is filled with the own account and sub-account of the line it starts
                // from; the counterpart on the credit side is what the user adds.
                EXPECT_EQ(dlg->findChild<QLineEdit*>("kari_kanjo_edit")->text(), "普通預金");
                EXPECT_EQ(dlg->findChild<QLineEdit*>("kari_hojo_edit")->text(), owns[from].hojo);
                dlg->findChild<QLineEdit*>("kasi_kanjo_edit")->setText("売上高");
                button(dlg, "登録")->click();
            });
            select_rows(v.grid(), {row});
            prompts.clear();
            prompts.answer(apply);
            button(&v, "📋 ルール登録")->click();
            ASSERT_TRUE(prompts.has("question", "未変換行への適用"));
            // The count is 3 wherever the rule starts: the three deposits, across both files,
            // without the withdrawal.
            EXPECT_TRUE(prompts.texts().contains("このルールに一致する未変換行が 3 件あります。\n"
                                                 "今すぐ仕訳を適用して「変換済み」にしますか？"));
            for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(owns[i].hojo);
                EXPECT_EQ(value(deposits[i], "kari_kanjo_name").toString(), "普通預金");
                // The core of the test. A rule made from the 本店 line holds 本店 as its debit
                // sub-account, and copying it to the 渋谷 line would book that line to the wrong
                // account; so a line's own side stays, whatever the rule says.
                EXPECT_EQ(value(deposits[i], "kari_hojo_name").toString(), owns[i].hojo);
                EXPECT_EQ(value(deposits[i], "kasi_kanjo_name").toString(), apply ? "売上高" : "");
                EXPECT_EQ(value(deposits[i], "status").toString(), apply ? "ok" : "unconv");
            }
            EXPECT_EQ(value(withdrawal, "status").toString(), "unconv");
            EXPECT_EQ(value(withdrawal, "kasi_hojo_name").toString(), "本店");
            // Saving the rule does not depend on the answer about applying it.
            EXPECT_EQ(TekiyoRuleRepository(db()).load_all().size(), 1);
        }
    }
}

// After 一括変換確定, the checklist proposes keys by the one rule of rule
// keys: a generic head alone (振込, 口座振替, ﾃﾞﾋﾞｯﾄ, 出金) is no key, and a key
// whose lines went to more than one counterpart is offered unticked.
TEST_F(WorkspaceViewsTest, TheChecklistAfterAConfirmationNeverOffersAGenericHeadAndUnticksAKeyOfTwoCounterparts) {
    // These lines have both accounts filled, so a lack of accounts cannot be the reason why they
    // are not offered; it has to be the description itself.
    for (const char* head : {"振込", "口座振替", "ﾃﾞﾋﾞｯﾄ", "出金"})
        add({.status = "unconv", .kari = "仮払金", .kasi = "普通預金", .tekiyo = head});
    // One description, two directions: here the counterpart is 売上高 on the credit side, in the next
    // line 地代家賃 on the debit side. No single rule suits both.
    add({.status = "unconv", .kari = "普通預金", .kasi = "売上高", .tekiyo = "ﾌﾘｺﾐ ｶ)ｺｳﾂ"});
    add({.status = "unconv", .kari = "地代家賃", .kasi = "普通預金", .tekiyo = "ﾌﾘｺﾐ ｶ)ｺｳﾂ"});
    add({.status = "unconv", .kari = "水道光熱費", .kasi = "普通預金", .tekiyo = "ﾃﾞﾝｷﾀﾞｲ"});
    UnconvListView v(db(), nullptr, 0);
    QStringList offered;
    QMap<QString, int> ticks;
    // Runs while the dialog is open and copies its table into the two containers declared outside,
    // because the table is gone once the dialog ends.
    orvane::test::on_next_modal([&](QDialog* d) {
        auto* t = d->findChild<QTableView*>("candidate_table");
        for (int r = 0; r < t->model()->rowCount(); ++r) {
            offered << cell(t, r, 1);
            ticks[cell(t, r, 1)] = t->model()->index(r, 0).data(Qt::CheckStateRole).toInt();
        }
        button(d, "スキップ")->click();
    });
    QList<int> all;
    for (int r = 0; r < v.grid()->model()->rowCount(); ++r) all << r;
    select_rows(v.grid(), all);
    prompts.answer(true);
    button(&v, "変換確定")->click();
    for (const QString& o : offered)
        for (const char* head : {"振込", "口座振替", "ﾃﾞﾋﾞｯﾄ", "出金"}) EXPECT_NE(o, QString::fromUtf8(head));
    // A key that was not offered would read as 0, which equals Qt::Unchecked; this check therefore
    // also proves that the ordinary key was in the list.
    EXPECT_EQ(ticks.value("ﾃﾞﾝｷﾀﾞｲ"), int(Qt::Checked));
    int kotsu = 0;
    for (const QString& o : offered)
        if (o.startsWith("ﾌﾘｺﾐ ｶ)ｺｳﾂ")) {
            ++kotsu;
            EXPECT_EQ(ticks.value(o), int(Qt::Unchecked)) << o.toStdString();
            // The row text carries its number of lines. The two lines are listed as two rows of
            // 1件, one per counterpart, and not merged into one of two.
            EXPECT_TRUE(o.contains("1件")) << o.toStdString();
        }
    EXPECT_EQ(kotsu, 2) << offered.join('|').toStdString();
}

// A rule registered from a line that an earlier rule always takes: the report
// says the earlier rule wins instead of promising the rule for the next import.
TEST_F(WorkspaceViewsTest, RuleFormSaysAShadowedRuleIsNotUsedInsteadOfPromisingIt) {
    // Saved first, so it stands ahead of the rule registered below. Its keyword ﾃﾞﾝｷ is contained
    // in ﾃﾞﾝｷ 6月, so a text the new rule matches is already taken by this one.
    TekiyoRule earlier;
    earlier.name = "電気";
    earlier.keywords = {"ﾃﾞﾝｷ"};
    earlier.kari_kanjo_name = "水道光熱費";
    earlier.kasi_kanjo_name = "普通預金";
    TekiyoRuleRepository(db()).save(earlier);
    add({.status = "unconv", .kasi = "普通預金", .tekiyo = "ﾃﾞﾝｷ 6月"});
    UnconvListView v(db(), nullptr, 0);
    orvane::test::on_next_modal([&](QDialog* d) {
        d->findChild<QLineEdit*>("kari_kanjo_edit")->setText("通信費");
        button(d, "登録")->click();
    });
    select_rows(v.grid(), {0});
    // The line is not converted now, which leaves the closing report as the thing under test.
    prompts.answer(false);
    button(&v, "📋 ルール登録")->click();
    ASSERT_EQ(prompts.last()->title, "登録完了");
    const QString said = prompts.last()->text;
    EXPECT_TRUE(said.startsWith("ルール「ﾃﾞﾝｷ 6月」を登録しました。")) << said.toStdString();
    EXPECT_FALSE(said.contains("次回の取込から自動仕訳が適用されます")) << said.toStdString();
    EXPECT_TRUE(said.contains("先に並ぶルール「電気」")) << said.toStdString();
    // Being shadowed is no ground for refusal: the rule is stored all the same and the report
    // explains its standing.
    EXPECT_EQ(TekiyoRuleRepository(db()).load_all().size(), 2);
}

// A line another screen changed after the list loaded it: the rule is saved,
// its conversion of the listed lines is not (not one of them), and the
// warning says both before the registration is reported.
TEST_F(WorkspaceViewsTest, RuleFormKeepsTheRuleButConvertsNothingWhenAListedLineChangedElsewhere) {
    const qint64 line = add({.status = "unconv", .kasi = "普通預金", .tekiyo = "ﾃﾞﾝｷ 6月"});
    const qint64 match = add({.status = "unconv", .kasi = "普通預金", .tekiyo = "ﾃﾞﾝｷ 7月"});
    UnconvListView v(db(), nullptr, 0);
    // Comes after the view has loaded its lines, which is the point. The raised change_count is
    // how another screen's edit shows; without it the view would have no sign that its copy is out
    // of date.
    orvane::sql::Database::open(db()).execute(
        "UPDATE conv_shiwake SET tekiyo2 = 'x', change_count = COALESCE(change_count, 0) + 1 WHERE id = ?", {match});
    orvane::test::on_next_modal([&](QDialog* d) {
        // The proposed keyword ﾃﾞﾝｷ 6月 is widened to ﾃﾞﾝｷ, so that the rule matches both lines,
        // the changed one included.
        d->findChild<QPlainTextEdit*>("keywords_edit")->setPlainText("ﾃﾞﾝｷ");
        d->findChild<QLineEdit*>("kari_kanjo_edit")->setText("水道光熱費");
        button(d, "登録")->click();
    });
    select_rows(v.grid(), {0});
    prompts.answer(true);
    button(&v, "📋 ルール登録")->click();
    // Checks the order too: question, then warning, then the report, so the user has read that
    // nothing was converted before being told of the registration.
    EXPECT_EQ(prompts.titles(), QStringList({"未変換行への適用", "別の画面で変更されています", "登録完了"}));
    ASSERT_NE(prompts.last("warning"), nullptr);
    EXPECT_TRUE(prompts.last("warning")->text.endsWith("（ルールは登録済みです。一致する行には適用していません）"));
    EXPECT_EQ(TekiyoRuleRepository(db()).load_all().size(), 1);
    // The first line was not changed by anyone, yet it stays unconverted as well: the application
    // is all or nothing.
    for (qint64 id : {line, match}) {
        EXPECT_EQ(value(id, "status").toString(), "unconv");
        EXPECT_EQ(value(id, "kari_kanjo_name").toString(), "");
    }
}

TEST_F(WorkspaceViewsTest, RuleTabEditsTestsAndToggles) {
    // Kept open through the test and asked again after each edit, so the checks see what was
    // stored and not the view's own list.
    TekiyoRuleRepository repo(db());
    TekiyoRule r1;
    r1.name = "電気";
    r1.keywords = {"ﾃﾞﾝｷ"};
    repo.save(r1);
    TekiyoRule r2;
    r2.name = "Gas";
    r2.keywords = {"Gas"};
    r2.enabled = false;
    repo.save(r2);
    _TabrelPatternView v(db());
    EXPECT_EQ(v.count_label()->text(), "2 件");
    EXPECT_EQ(cell(v.grid(), 1, 1), "✗");

    // Keyword cells split at slashes and blanks, the ideographic one included.
    ASSERT_TRUE(v.grid()->model()->setData(v.grid()->model()->index(0, 3), "ﾃﾞﾝｷ / 電力\u3000東電／X"));
    EXPECT_EQ(repo.load_all()[0].keywords, QStringList({"ﾃﾞﾝｷ", "電力", "東電／X"}));

    // Holds a word of each rule. The enabled one is found through 電力, a keyword that the cell edit
    // above has just added, so the test field works with the edited rules.
    v.test_edit()->setText("GAS と 電力");
    EXPECT_EQ(v.test_result()->text(), "✅ マッチ: 電気");  // the disabled rule is not listed
    EXPECT_EQ(v.grid()->model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>().name().toUpper(), "#FFFDE0");
    v.test_edit()->setText("none");
    EXPECT_EQ(v.test_result()->text(), "❌ マッチなし");

    button(&v, "＋ 新規ルール")->click();
    EXPECT_EQ(v.rules().last().name, "新規ルール3");
    // One enabled and one disabled rule are selected together: the button flips each by itself and
    // does not bring them to a common state.
    select_rows(v.grid(), {0, 1});
    button(&v, "有効/無効切替")->click();
    const QList<TekiyoRule> now = repo.load_all();
    EXPECT_FALSE(now[0].enabled);
    EXPECT_TRUE(now[1].enabled);

    prompts.answer(true);
    select_rows(v.grid(), {2});
    button(&v, "削除")->click();
    EXPECT_EQ(prompts.last()->text, "1 件のルールを削除しますか？\n\n・新規ルール3");
    EXPECT_EQ(repo.load_all().size(), 2);
    v.grid()->clearSelection();
    button(&v, "一括修正")->click();
    EXPECT_EQ(prompts.last()->title, "選択なし");
}

TEST_F(WorkspaceViewsTest, ImportHistoryDeletesBatchesWithTheirLines) {
    {
        // Eight imports, one per day. The odd ones have an unconverted line and the newest, number
        // 8, has no file name.
        Database d = Database::open(db());
        for (int i = 1; i <= 8; ++i)
            d.execute("INSERT INTO rawdata_file_hist(id, filename, loaded_at, ok_count, unconv_count, dup_count, total_rows)"
                      " VALUES(?, ?, ?, 1, ?, 0, 2)",
                      {i, i == 8 ? QString() : QString("C:/in/file%1.csv").arg(i),
                       QString("2025-06-0%1 10:00:00").arg(i), i % 2});
    }
    // The 未変換 count is the import's lines as they are now.
    for (int i = 1; i <= 8; ++i) add({.hist = i, .status = i % 2 ? "unconv" : "ok"});
    _ImportHistView v(db());
    EXPECT_EQ(v.count_label()->text(), "8 件");
    // Newest first: row 0 is import 8 and row 1 is import 7, whose path is cut down to file7.csv.
    EXPECT_EQ(cell(v.grid(), 0, 2), "");  // the newest has no file name
    EXPECT_EQ(cell(v.grid(), 1, 2), "file7.csv");
    // Colour appears where the count is above zero: import 7 has one unconverted line, import 8
    // none.
    EXPECT_EQ(v.grid()->model()->index(1, 4).data(Qt::BackgroundRole).value<QColor>().name().toUpper(), "#FAEEDA");
    EXPECT_FALSE(v.grid()->model()->index(0, 4).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(v.delete_button()->isEnabled());
    select_rows(v.grid(), {1, 2, 3, 4, 5, 6, 7});
    EXPECT_TRUE(v.delete_button()->isEnabled());
    prompts.answer(true);
    v.delete_button()->click();
    EXPECT_EQ(prompts.last()->title, "取込履歴の削除");
    // Seven are selected, five are named and the rest is given as …他 2 件. Each import has one
    // line, which makes the 7 lines to be deleted with them.
    EXPECT_EQ(prompts.last()->text,
              "以下 7 件の取込履歴を削除します。\n\nfile7.csv\nfile6.csv\nfile5.csv\nfile4.csv\nfile3.csv\n…他 2 件\n\n"
              "関連する仕訳データ 7 件も同時に削除されます。\nこの操作は元に戻せません。続けますか？");
    EXPECT_EQ(v.count_label()->text(), "1 件");
    // The line of import 8, the one not selected; lines leave the table together with their
    // import.
    EXPECT_EQ(count(), 1);

    // A vanished client file: empty histories, no file created.
    _OutputHistView gone(path("gone.db"));
    EXPECT_EQ(gone.count_label()->text(), "0 件");
    // SQLite creates an absent file when it is opened in its usual mode, so showing a history for
    // a client that is gone could leave an empty database behind.
    EXPECT_FALSE(QFile::exists(path("gone.db")));
}

// What the user sees selected is what an action reaches: a range or Ctrl+A
// over a collapsed aggregate entry also selects its hidden detail lines, but a
// field edit reaches the visible lines only and never puts a debit account on
// the entry's header (credit) line; the output flag takes a collapsed entry
// whole, an expanded one line by line.
TEST_F(WorkspaceViewsTest, EditorActionsReachWhatIsSeenSelected) {
    // One way of selecting combined with one action. The selection covers all five lines at first,
    // and the digits in changed say which of them the action may touch.
    struct Case {
        const char* what;
        bool expand;          // the entry shown open
        bool select_all;      // Ctrl+A rather than a shift-click range
        bool bulk;            // 一括修正 of the debit account, else 書出し済にする
        const char* changed;  // per line a, header, d1, d2, b: '1' changed
        bool drop_header = false;  // then Ctrl+click the header out of the selection
    };
    // Collapsed, a bulk edit reaches the two plain lines ("10001"); expanded, the details too but
    // not the header ("10111"). The output flag covers the whole entry through its header, so with
    // the header taken out of the selection the hidden details, although still selected, stay
    // unflagged.
    const Case cases[] = {
        {"range, collapsed, bulk edit", false, false, true, "10001"},
        {"all, collapsed, bulk edit", false, true, true, "10001"},
        {"all, expanded, bulk edit", true, true, true, "10111"},
        {"range, collapsed, output flag", false, false, false, "11111"},
        {"all, expanded, output flag", true, true, false, "11111"},
        {"all but the collapsed header, output flag", false, true, false, "10001", true},
    };
    for (const Case& c : cases) {
        Database(Database::open(db())).exec("DELETE FROM conv_shiwake");
        // The order is that of the digits in changed. The dates keep it in the grid too, so line i
        // is row i; a braced list is evaluated from left to right, so the ids rise in the same
        // order.
        const qint64 ids[] = {
            add({.kari = "消耗品費", .kasi = "普通預金", .date = "2025/06/01"}),
            add({.hist = 2, .rule = -1, .no = 0, .kingaku = 300, .kasi = "未払金", .date = "2025/06/02"}),
            add({.hist = 2, .rule = -1, .no = 1, .kingaku = 100, .kari = "旅費交通費", .date = "2025/06/02"}),
            add({.hist = 2, .rule = -1, .no = 2, .kingaku = 200, .kari = "会議費", .date = "2025/06/02"}),
            add({.kari = "消耗品費", .kasi = "普通預金", .date = "2025/06/03"}),
        };
        ShiwakaEditorView v(db());
        v.resize(1340, 600);
        // The window has to be on screen: the mouse clicks aim at cell rectangles, which need a
        // finished layout, and Ctrl+A needs the grid to have the focus.
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        ASSERT_EQ(v.lines().size(), 5);
        ASSERT_EQ(v.lines()[1].id, ids[1]);
        // Column 0 holds the arrow that opens an entry. The mouse clicks below go to column 1, so
        // that selecting does not open the entry as a side effect.
        if (c.expand) v.grid()->clicked(v.grid()->model()->index(1, 0));
        ASSERT_EQ(v.grid()->isRowHidden(2), !c.expand);
        if (c.select_all) {
            v.grid()->setFocus();
            QTest::keyClick(v.grid(), Qt::Key_A, Qt::ControlModifier);
        } else {
            QTest::mouseClick(v.grid()->viewport(), Qt::LeftButton, {},
                              v.grid()->visualRect(v.grid()->model()->index(0, 1)).center());
            QTest::mouseClick(v.grid()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                              v.grid()->visualRect(v.grid()->model()->index(4, 1)).center());
        }
        // Confirms the premise: Qt puts hidden rows into a range or a select-all. Without this,
        // the collapsed cases would pass without testing anything.
        ASSERT_EQ(v.grid()->selectionModel()->selectedRows().size(), 5) << c.what;  // hidden ones too
        if (c.drop_header) {
            QTest::mouseClick(v.grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              v.grid()->visualRect(v.grid()->model()->index(1, 1)).center());
            ASSERT_EQ(v.grid()->selectionModel()->selectedRows().size(), 4) << c.what;
        }
        const char* before[] = {"消耗品費", "", "旅費交通費", "会議費", "消耗品費"};
        if (c.bulk) {
            orvane::test::on_next_modal([&](QDialog* d) {
                auto* dlg = qobject_cast<_BulkEditDialog*>(d);
                ASSERT_NE(dlg, nullptr);
                // Counts the visible lines selected: two plain lines and the header make 3 when
                // collapsed, all lines make 5 when expanded. The header is counted although a
                // debit account is not written to it.
                EXPECT_EQ(dlg->windowTitle(), c.expand ? "一括修正（5 件）" : "一括修正（3 件）") << c.what;
                dlg->kari_kanjo()->setText("旅費交通費");
                dlg->kari_hojo()->setText("出張");
                dlg->ok_button()->click();
            });
            button(&v, "一括修正")->click();
            for (int i = 0; i < 5; ++i) {
                const bool changed = c.changed[i] == '1' && i != 1;
                EXPECT_EQ(value(ids[i], "kari_kanjo_name").toString(), changed ? "旅費交通費" : before[i]) << c.what << i;
                EXPECT_EQ(value(ids[i], "kari_hojo_name").toString(), changed ? "出張" : "") << c.what << i;
            }
        } else {
            std::unique_ptr<QMenu> menu(ShiwakaEditorTestAccess::menu(v));
            action(menu.get(), "書出し済にする")->trigger();
            // Written to the database line by line, so that a detail hidden in a collapsed entry
            // is checked as well.
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(value(ids[i], "output_flg").toInt(), c.changed[i] == '1' ? 1 : 0) << c.what << i;
        }
    }
    // The header line's debit account cannot be typed in either.
    ShiwakaEditorView v(db());
    // The last round left the two plain lines flagged as written out. The opening filter would
    // hide them and move the header away from row 1, so the filter is set to show all.
    v.output_filter()->setCurrentIndex(1);
    v.reload();
    ASSERT_TRUE(v.lines()[1].is_header());
    EXPECT_FALSE(v.grid()->model()->index(1, 2).flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(v.grid()->model()->index(1, 3).flags() & Qt::ItemIsEditable);
    // Column 6 is on the credit side, which the header does carry; the line after shows that a
    // detail's debit account remains open to typing.
    EXPECT_TRUE(v.grid()->model()->index(1, 6).flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(v.grid()->model()->index(2, 2).flags() & Qt::ItemIsEditable);
}

// The converted view opens on the fiscal year of the newest line not yet
// written out (a converted one first), and on today's only when there is none.
TEST_F(WorkspaceViewsTest, ConvertedViewOpensOnTheYearOfTheNewestOpenLine) {
    {
        ClientSettings cs;
        // A year from April makes the cases sharper than the calendar year would: 2025/03/31 and
        // 2025/05/01 then fall into different years.
        cs.kaikei_start_mm = 4;
        ClientSettingsRepository(db()).save(cs);
    }
    // The held clock says 2025-06-01, so today's year starts on 2025-04-01, as in the cases
    // without a usable line. In the second case the newer line is written out, so the open one of
    // 2025/03/31 decides and the view starts on 2024-04-01.
    const struct {
        const char* what;
        std::vector<Ln> lines;
        QDate from;
    } cases[] = {
        {"nothing: today's year", {}, {2025, 4, 1}},
        {"last year's open line", {{.date = "2025/03/31"}, {.date = "2025/05/01", .flg = 1}}, {2024, 4, 1}},
        {"two years back, written lines ignored", {{.date = "2023/12/01"}, {.date = "2025/04/02", .flg = 1}}, {2023, 4, 1}},
        {"converted before unconverted", {{.date = "2024/06/01"}, {.status = "unconv", .date = "2025/04/05"}}, {2024, 4, 1}},
        {"only unconverted", {{.status = "unconv", .date = "2024-05-06"}}, {2024, 4, 1}},
        {"a typed date is no date", {{.date = "5月分"}, {.date = "2024/10/10"}}, {2024, 4, 1}},
        {"trashed lines do not count", {{.status = "trash", .date = "2022/01/01"}}, {2025, 4, 1}},
    };
    for (const auto& c : cases) {
        // Emptied before each case, since the newest line of an earlier one would otherwise decide
        // the year.
        Database(Database::open(db())).exec("DELETE FROM conv_shiwake");
        for (const Ln& l : c.lines) add(l);
        ShiwakaEditorView v(db());
        EXPECT_EQ(v.from_date()->date(), c.from) << c.what;
        EXPECT_EQ(v.to_date()->date(), c.from.addYears(1).addDays(-1)) << c.what;
    }
}

// The import history's four counts are what the import stored, whatever
// became of its lines since; those still unconverted stand in a column of
// their own. Its deletion question keeps a file name holding "%1" as it is.
TEST_F(WorkspaceViewsTest, ImportHistoryShowsTheStoredCountsBesideWhatIsStillOpen) {
    {
        // The stored counts, 28 + 3 = 31 with 1 duplicate, are deliberately not backed by rows:
        // just the three unconverted lines exist. Counting rows instead of reading the stored
        // figures would show.
        Database d = Database::open(db());
        d.execute("INSERT INTO rawdata_file_hist(id, filename, loaded_at, ok_count, unconv_count, dup_count, total_rows)"
                  " VALUES(1, 'C:/in/明細%1.csv', '2025-06-01 10:00:00', 28, 3, 1, 31)");
    }
    const qint64 a = add({.status = "unconv"});
    add({.status = "unconv"});
    add({.status = "unconv"});
    _ImportHistView v(db());
    // Reads columns 3 to 7 at the moment of the call, so the same lambda serves before and after
    // the reload: converted, unconverted, duplicate, total, and what is still open.
    auto row = [&] {
        QStringList r;
        for (int c = 3; c <= 7; ++c) r << cell(v.grid(), 0, c);
        return r;
    };
    EXPECT_EQ(v.grid()->model()->headerData(7, Qt::Horizontal).toString(), "残り未変換");
    EXPECT_EQ(row(), (QStringList{"28", "3", "1", "31", "3"}));
    // One line confirmed, another confirmed and written out, the converted
    // ones exported and gone.
    {
        Database d = Database::open(db());
        d.execute("UPDATE conv_shiwake SET status = 'ok' WHERE id = ?", {a});
        // The table started empty, so the second line added has the id 2.
        d.exec("UPDATE conv_shiwake SET status = 'ok', output_flg = 1 WHERE id = 2");
        d.exec("DELETE FROM conv_shiwake WHERE status = 'ok'");
    }
    v.reload();
    // Two of the three open lines have been confirmed and deleted, so the last column falls from 3
    // to 1 while the four stored counts stand.
    EXPECT_EQ(row(), (QStringList{"28", "3", "1", "31", "1"}));
    // The colour follows the stored count in its own column, still 3 here, and the duplicate
    // column has a different colour for its 1.
    EXPECT_EQ(v.grid()->model()->index(0, 4).data(Qt::BackgroundRole).value<QColor>(), QColor("#FAEEDA"));
    EXPECT_EQ(v.grid()->model()->index(0, 5).data(Qt::BackgroundRole).value<QColor>(), QColor("#FCEBEB"));

    select_rows(v.grid(), {0});
    prompts.answer(false);
    v.delete_button()->click();
    // A text filled in by successive arg() calls would take the %1 of the file name for a place to
    // fill, and the name would come out changed.
    EXPECT_EQ(prompts.last()->text,
              "以下 1 件の取込履歴を削除します。\n\n明細%1.csv\n\n"
              "関連する仕訳データ 1 件も同時に削除されます。\nこの操作は元に戻せません。続けますか？");
    EXPECT_EQ(count(), 1);
}

}  // namespace

// Words of the views: the import history's count of converted lines is
// headed in Japanese, and the journal's 状態 says of every line whether it
// was written.
TEST_F(WorkspaceViewsTest, HeadersAndStatesSayWhatTheyAreInJapanese) {
    add({.kari = "消耗品費", .kasi = "普通預金", .tekiyo = "未出力"});
    {
        ShiwakaEditorView v(db());
        ASSERT_EQ(v.lines().size(), 1);
        EXPECT_EQ(v.grid()->model()->headerData(12, Qt::Horizontal).toString(), "状態");
        EXPECT_EQ(cell(v.grid(), 0, 12), "未書出し");
    }
    _ImportHistView h(db());
    QStringList heads;
    for (int c = 0; c < h.grid()->model()->columnCount(); ++c)
        heads << h.grid()->model()->headerData(c, Qt::Horizontal).toString();
    // Columns 3 to 5, the same first three counts that the history test reads by position; moving
    // a column breaks both tests.
    EXPECT_EQ(heads.mid(3, 3), (QStringList{"変換済", "未変換", "重複"}));
    EXPECT_FALSE(heads.contains("OK"));
}
