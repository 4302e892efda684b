/*
 * Drives the dialog for description rules on a temporary database and compares its form, its grid
 * and the stored rules. Selecting rows fills the form from the topmost one, and saving writes the
 * form back, reloads the grid and selects the rule again. The tests reach the form fields through
 * an access class and the remaining buttons by caption. They read results from a fresh repository,
 * so that they check the file and not the dialog's memory. Modal dialogs and prompts are answered
 * before the click that opens them.
 */
#include "orvane/core/db.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/tekiyo_rule_dialog.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QCompleter>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using orvane::sql::Database;
using namespace tabrel;

namespace tabrel {
// Passes on the dialog's own widgets as plain pointers. They still belong to the dialog, so an
// access object must not be used after its dialog is gone.
class TekiyoRuleDialogTestAccess {
public:
    explicit TekiyoRuleDialogTestAccess(TekiyoRuleDialog& d) : d(d) {}
    QLineEdit* name() { return d.name_; }
    QLineEdit* keywords() { return d.keywords_; }
    QCheckBox* enabled() { return d.enabled_; }
    QComboBox* direction() { return d.direction_; }
    QComboBox* zei() { return d.zei_; }
    KamokuSearchEdit* kari_kanjo() { return d.kari_kanjo_; }
    KamokuSearchEdit* kasi_kanjo() { return d.kasi_kanjo_; }
    KamokuSearchEdit* kasi_hojo() { return d.kasi_hojo_; }
    QLineEdit* tekiyo() { return d.tekiyo_; }
    QLabel* title() { return d.title_; }
    QLabel* count() { return d.count_; }
    QPushButton* save() { return d.save_; }
    QLineEdit* test() { return d.test_; }
    QLabel* result() { return d.result_; }
    // Builds the menu without showing it, so a test can read and trigger its actions. The result
    // is null when no row is selected; otherwise the caller takes it over.
    QMenu* menu() { return d._build_context_menu(); }
    TekiyoRuleDialog& d;
};
}  // namespace tabrel

namespace {

class RuleEditorDialogTest : public orvane::test::TestEnv {
protected:
    // Besides the tables, init_db puts in the default accounts and sub-accounts that the
    // sub-account test looks up and counts.
    void SetUp() override {
        TestEnv::SetUp();
        orvane::init_db(db()).close();
    }
    QString db() const { return path("client.db"); }

    // Returns the id of the stored row. A rule that already carries an id is updated instead of
    // added.
    qint64 add(TekiyoRule r) { return TekiyoRuleRepository(db()).save(r); }
    qint64 add(const QString& name, const QStringList& keywords, bool enabled = true) {
        TekiyoRule r;
        r.name = name;
        r.keywords = keywords;
        r.enabled = enabled;
        return add(r);
    }
    QList<TekiyoRule> stored() const { return TekiyoRuleRepository(db()).load_all(); }

    // Clears first, then adds one row after another, so the given order is the order of selection.
    // The Rows flag extends each index to its whole row, which is what selectedRows counts.
    static void select_rows(QTableView* v, const QList<int>& rows) {
        auto* sm = v->selectionModel();
        sm->clearSelection();
        for (int r : rows) sm->select(v->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    static QPushButton* button(QWidget* w, const QString& text) {
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    // A cell without a background yields an invalid colour, whose name is #000000, so it cannot
    // pass for one of the expected tints.
    static QString bg(QTableView* v, int r, int c) {
        return v->model()->index(r, c).data(Qt::BackgroundRole).value<QColor>().name().toUpper();
    }
};

TEST_F(RuleEditorDialogTest, OpensOnAFileWithoutRuleTable) {
    const QString bare = path("bare.db");
    // The connection is a temporary that ends with this statement, so the dialog then opens a
    // closed file that holds nothing but an unrelated table.
    Database::open(bare).execute("CREATE TABLE t(x)");
    TekiyoRuleDialog d(bare);
    TekiyoRuleDialogTestAccess a(d);
    EXPECT_EQ(d.windowTitle(), "仕訳ルール");
    EXPECT_EQ(a.count()->text(), "0 件");
    EXPECT_FALSE(a.save()->isEnabled());
    // Opening the dialog is enough to create the missing table; no rule was saved.
    EXPECT_EQ(Database::open(bare).scalar("SELECT count(*) FROM sqlite_master WHERE name='tekiyo_rule'").toInt(), 1);
}

// Selecting a stored rule and saving it untouched writes back exactly what
// was stored: hidden fields, a tax outside the list and keywords that hold
// blanks. Only a direction outside the three becomes "both".
TEST_F(RuleEditorDialogTest, SavingAnUntouchedRuleKeepsEveryStoredField) {
    struct Case {
        const char* zei;
        const char* direction;
        QStringList keywords;
        const char* shown_zei;
        const char* stored_direction;
    };
    // The first case has a duplicate keyword and one with a blank inside, and both must survive.
    // The second has a tax outside the list, the third no keywords at all. In the last, sideways
    // is no known direction, so the form falls back to both and saving stores that.
    const Case cases[] = {
        {"課税仕入", "syukin", {"ﾃﾞﾝｷ", "東京 電力", "ﾃﾞﾝｷ"}, "課税仕入", "syukin"},
        {"課税仕入8", "nyukin", {"ｶﾞｽ"}, "課税仕入8", "nyukin"},
        {"課税売上10%", "both", {}, "課税売上10%", "both"},
        {"不課税", "sideways", {"x"}, "不課税", "both"},
    };
    for (const Case& c : cases) {
        TekiyoRule r;
        r.name = "電気";
        r.pat_sheet_id = 3;
        r.enabled = false;
        r.keywords = c.keywords;
        r.direction = c.direction;
        r.kari_kanjo_name = "水道光熱費";
        r.kari_hojo_name = "電気";
        r.kasi_kanjo_name = "普通預金";
        r.kasi_hojo_name = "みずほ";
        r.zei_kubun = c.zei;
        r.kari_zei_kubun = "課税仕入10%";
        r.kasi_zei_kubun = "対象外";
        r.sort_order = 5;
        r.tekiyo_replace = "東京電力";
        r.tekiyo2_replace = "電気代";
        r.amount_col = 4;
        r.tekiyo_col = 2;
        const qint64 id = add(r);
        r.id = id;
        // The rule now has its id, so this save updates the row just added and makes its
        // sort_order 5.
        TekiyoRuleRepository(db()).save(r);  // the stored order too

        TekiyoRuleDialog d(db());
        TekiyoRuleDialogTestAccess a(d);
        // The cases share one database and the same sort order, so the rule just added is the last
        // row of the grid and the last one stored.
        const int row = int(d.rules().size()) - 1;
        select_rows(d.grid(), {row});
        ASSERT_TRUE(a.save()->isEnabled());
        EXPECT_EQ(a.zei()->currentText(), c.shown_zei);
        EXPECT_FALSE(a.enabled()->isChecked());
        a.save()->click();
        // Starts from the full rule as stored and changes the direction alone, so the comparison
        // also covers fields the form does not show.
        TekiyoRule expected = r;
        expected.direction = c.stored_direction;
        EXPECT_EQ(stored().last(), expected) << c.zei << " " << c.direction;
        // The form shows the rule as stored and the grid reselected it.
        EXPECT_EQ(d.current_rule()->id, id);
        EXPECT_EQ(d.grid()->selectionModel()->selectedRows().size(), 1);
    }
    // The extra tax entry belongs to the rule that had it.
    TekiyoRuleDialog d(db());
    TekiyoRuleDialogTestAccess a(d);
    // The list has 9 fixed taxes. Row 1 has 課税仕入8, which is not among them, so it is put in front
    // and makes 10. Row 3 has 不課税, which is, so the extra entry must be gone again and the count
    // back at 9.
    select_rows(d.grid(), {0});
    EXPECT_EQ(a.zei()->count(), 9);
    select_rows(d.grid(), {1});
    EXPECT_EQ(a.zei()->count(), 10);
    EXPECT_EQ(a.zei()->itemText(0), "課税仕入8");
    select_rows(d.grid(), {3});
    EXPECT_EQ(a.zei()->count(), 9);
}

TEST_F(RuleEditorDialogTest, EditedFieldsAreStoredAndKeywordsSplitOnlyWhenEdited) {
    add("電気", {"東京 電力"});
    TekiyoRuleDialog d(db());
    TekiyoRuleDialogTestAccess a(d);
    // Counts the signal by which the dialog reports changes; one save must give exactly one.
    QSignalSpy updated(&d, &TekiyoRuleDialog::rules_updated);
    select_rows(d.grid(), {0});
    EXPECT_EQ(a.keywords()->text(), "\"東京 電力\"");  // one keyword, in quotes
    EXPECT_EQ(a.title()->text(), "選択行を編集  ─  「電気」");

    // Name, account and description are typed with blanks around them, which saving must trim.
    a.name()->setText("  電気代 ");
    a.kari_kanjo()->setText(" 水道光熱費 ");
    // Index 2 of the direction box is stored as syukin.
    a.direction()->setCurrentIndex(2);
    a.zei()->setCurrentText("課税仕入");
    a.tekiyo()->setText(" 電力 ");
    a.save()->click();
    TekiyoRule r = stored().first();
    EXPECT_EQ(r.name, "電気代");
    // The keyword field was not touched, so the stored list is kept as it was and 東京 電力 remains
    // one keyword, blank included.
    EXPECT_EQ(r.keywords, QStringList{"東京 電力"});
    EXPECT_EQ(r.kari_kanjo_name, "水道光熱費");
    EXPECT_EQ(r.direction, "syukin");
    EXPECT_EQ(r.zei_kubun, "課税仕入");
    EXPECT_EQ(r.tekiyo_replace, "電力");
    EXPECT_EQ(updated.count(), 1);

    // Now the text is edited, so it is split at runs of blanks, full-width spaces and tabs. That
    // gives three keywords, the repeated one kept, and the form shows them again joined by single
    // blanks.
    a.keywords()->setText("  ﾃﾞﾝｷ\u3000\u3000東京  ﾃﾞﾝｷ\t ");
    a.save()->click();
    EXPECT_EQ(stored().first().keywords, QStringList({"ﾃﾞﾝｷ", "東京", "ﾃﾞﾝｷ"}));
    EXPECT_EQ(a.keywords()->text(), "ﾃﾞﾝｷ 東京 ﾃﾞﾝｷ");
}

TEST_F(RuleEditorDialogTest, SubAccountChoicesFollowTheAccount) {
    Database con = Database::open(db());
    const qint64 bank = con.scalar("SELECT id FROM mst_kamoku WHERE kanjo_name='普通預金'").toLongLong();
    const qint64 cash = con.scalar("SELECT id FROM mst_kamoku WHERE kanjo_name='現金'").toLongLong();
    // The numbers run against the order of insertion: 三井住友 has display order 1 and みずほ 2. 旧口座 is
    // marked invalid, and 小口 belongs to 現金.
    con.execute("INSERT INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) VALUES"
                " (?, 'みずほ', 2, 1), (?, '三井住友', 1, 1), (?, '旧口座', 3, 0), (?, '小口', 1, 1)",
                {bank, bank, bank, cash});
    con.close();
    TekiyoRuleDialog d(db());
    TekiyoRuleDialogTestAccess a(d);
    // Looks up the completer and its model on each call, so it reads the present choices even if
    // the dialog has replaced the model.
    auto items = [&] {
        QStringList out;
        QAbstractItemModel* m = a.kasi_hojo()->findChild<QCompleter*>()->model();
        for (int i = 0; i < m->rowCount(); ++i) out << m->index(i, 0).data().toString();
        return out;
    };
    // Every valid sub-account at first: these three and the seeded ones.
    const int all = 3 + int(orvane::DEFAULT_HOJO_KAMOKU.size());
    EXPECT_EQ(items().size(), all);
    a.kasi_kanjo()->setText("普通預金");
    // Sorted by display_order, without the invalid 旧口座 and without 小口 of the other account.
    EXPECT_EQ(items(), QStringList({"三井住友", "みずほ"}));
    // An empty account lifts the restriction, and the choices are complete again.
    a.kasi_kanjo()->setText("");
    EXPECT_EQ(items().size(), all);
}

TEST_F(RuleEditorDialogTest, TopmostSelectedRowIsTheOneSaved) {
    for (const char* n : {"A", "B", "C"}) add(n, {n});
    TekiyoRuleDialog d(db());
    TekiyoRuleDialogTestAccess a(d);
    // Selected from the bottom up, so the test can tell the topmost row from the one selected
    // first, which would be C.
    select_rows(d.grid(), {2, 1, 0});
    EXPECT_EQ(a.name()->text(), "A");
    EXPECT_EQ(a.title()->text(), "選択行を編集  ▶  選択中: 3 件  （保存すると選択した1件目のみ更新）");
    // Three rows are selected, yet the edit goes to A alone; B and C must come back unchanged.
    a.name()->setText("A2");
    a.save()->click();
    QStringList names;
    for (const TekiyoRule& r : stored()) names << r.name;
    EXPECT_EQ(names, QStringList({"A2", "B", "C"}));
    // An empty selection leaves the form as it was.
    d.grid()->clearSelection();
    EXPECT_EQ(a.name()->text(), "A2");
}

TEST_F(RuleEditorDialogTest, NewRulesBelongToTheDialogsPatternAndNeedAName) {
    TekiyoRule own;
    own.name = "own";
    own.pat_sheet_id = 4;
    add(own);
    // 0 is a dialog without a pattern, 7 one opened for a pattern. The first pass leaves one more
    // rule behind, so the expected number is 1 for 0 and 2 for 7.
    for (qint64 pat : {0, 7}) {
        TekiyoRuleDialog d(db(), pat, nullptr);
        TekiyoRuleDialogTestAccess a(d);
        button(&d, "＋ 新規追加")->click();
        EXPECT_EQ(a.title()->text(), "選択行を編集  ─  新規追加");
        EXPECT_EQ(a.name()->text(), "新しいルール");
        // The suggested name is selected as a whole, so typing replaces it.
        EXPECT_EQ(a.name()->selectedText(), "新しいルール");
        EXPECT_EQ(a.zei()->currentText(), "対象外");
        EXPECT_TRUE(a.save()->isEnabled());
        EXPECT_EQ(stored().size(), 1 + (pat == 7));  // nothing stored yet

        // Blanks alone count as no name: saving shows the error and stores nothing, and the form
        // stays open for the next attempt.
        a.name()->setText("   ");
        a.save()->click();
        EXPECT_EQ(prompts.last()->title, "入力エラー");
        EXPECT_EQ(prompts.last()->text, "ルール名を入力してください。");
        EXPECT_EQ(stored().size(), 1 + (pat == 7));

        a.name()->setText(QStringLiteral("new%1").arg(pat));
        a.keywords()->setText("k");
        a.save()->click();
        EXPECT_EQ(stored().last().pat_sheet_id, pat);
        // The new rule has received its id from the database, so saving it again would update it
        // and not add another.
        EXPECT_GT(d.current_rule()->id, 0);
    }
    // Editing a rule of another pattern keeps it there.
    TekiyoRuleDialog d(db());
    TekiyoRuleDialogTestAccess a(d);
    select_rows(d.grid(), {0});
    a.name()->setText("own2");
    a.save()->click();
    EXPECT_EQ(stored().first().pat_sheet_id, 4);
}

TEST_F(RuleEditorDialogTest, TestTextHighlightsMatchingRules) {
    // The empty keyword is deliberate. Every text contains an empty string, so unless it is
    // skipped this rule would match each test text.
    add("電気", {"ﾃﾞﾝｷ", ""});
    add("ガス", {"gas"}, false);
    add("水道", {"ｽｲﾄﾞｳ"});
    TekiyoRuleDialog d(db());
    TekiyoRuleDialogTestAccess a(d);
    struct Case {
        const char* text;
        const char* result;
        QList<int> hit_rows;
    };
    // The first text contains the keywords of rows 0 and 2, so both names are listed, in row
    // order. gas matches only the disabled rule, which is coloured but not named as a match. A
    // text of blanks gives no result line at all.
    const Case cases[] = {
        {"  ﾃﾞﾝｷ ｽｲﾄﾞｳ ", "→ マッチ: 電気 / 水道", {0, 2}},
        {"gas 代", "→ マッチなし", {1}},  // only the disabled rule
        {"GAS 代", "→ マッチなし", {}},   // case counts
        {"   ", "", {}},
    };
    for (const Case& c : cases) {
        a.test()->setText(c.text);
        EXPECT_EQ(a.result()->text(), c.result) << c.text;
        for (int row = 0; row < 3; ++row) {
            const bool hit = c.hit_rows.contains(row);
            // Column 2 lies within the part that is coloured for enabled and disabled rules alike,
            // so one comparison serves both.
            EXPECT_EQ(bg(d.grid(), row, 2) == "#FFFDE0", hit) << c.text << " row " << row;
        }
    }
    a.test()->setText("ﾃﾞﾝｷ");
    EXPECT_EQ(bg(d.grid(), 0, 0), "#FFFDE0");
    EXPECT_EQ(bg(d.grid(), 0, 4), "#EEF4FB");  // enabled: own tint beyond column 3
    a.test()->setText("gas");
    EXPECT_EQ(bg(d.grid(), 1, 6), "#FFFDE0");  // disabled: the whole row
    EXPECT_EQ(d.grid()->model()->index(1, 1).data().toString(), "✗");
    EXPECT_EQ(d.grid()->model()->index(1, 2).data(Qt::ForegroundRole).value<QColor>().name().toUpper(), "#BBBBBB");
    // Without a test text the cells return to their own colours: grey for the disabled rule, and
    // for an enabled one a tint that depends on the column.
    a.test()->clear();
    EXPECT_EQ(bg(d.grid(), 1, 6), "#F5F5F5");
    EXPECT_EQ(bg(d.grid(), 2, 8), "#F2FAF0");
}

TEST_F(RuleEditorDialogTest, ToggleDeleteAndBulkEditWorkOnTheSelection) {
    // Twelve rules, so that the delete prompt has more names than it lists. R2 alone starts
    // disabled, which makes the selection of the first two rows a mixed one.
    for (int i = 1; i <= 12; ++i) add(QStringLiteral("R%1").arg(i), {QStringLiteral("k%1").arg(i)}, i != 2);
    TekiyoRuleDialog d(db());
    TekiyoRuleDialogTestAccess a(d);
    QSignalSpy updated(&d, &TekiyoRuleDialog::rules_updated);

    struct Empty {
        const char* button;
        const char* text;
    };
    // With nothing selected each button only explains what to select. None of them may report a
    // change, which the count of 1 after the toggle below confirms.
    for (const Empty& e : {Empty{"有効/無効切替", "有効/無効を切り替える行を選択してください。"},
                           Empty{"削除", "削除する行を選択してください。"},
                           Empty{"一括修正", "一括修正する行を選択してください（Ctrl/Shiftクリック）。"}}) {
        button(&d, e.button)->click();
        EXPECT_EQ(prompts.last()->title, "選択なし");
        EXPECT_EQ(prompts.last()->text, e.text);
    }
    EXPECT_EQ(a.menu(), nullptr);

    select_rows(d.grid(), {1, 0});
    // The test owns the menu and releases it at the end. The empty text among the captions is the
    // separator before the delete action.
    std::unique_ptr<QMenu> menu(a.menu());
    QStringList texts;
    for (QAction* act : menu->actions()) texts << act->text();
    EXPECT_EQ(texts, QStringList({"一括修正（2 件）", "有効/無効切替（2 件）", "", "削除（2 件）"}));
    menu->actions()[1]->trigger();  // a mixed selection swaps each rule
    EXPECT_FALSE(stored()[0].enabled);
    EXPECT_TRUE(stored()[1].enabled);
    EXPECT_EQ(updated.count(), 1);
    // The toggle reloads the grid, and the topmost selected rule must still be the current one
    // afterwards.
    EXPECT_EQ(d.current_rule()->name, "R1");

    // Set up before the click, which blocks until the dialog closes. Only the credit account is
    // filled in, and its field is found by the name of the rule field it changes.
    orvane::test::on_next_modal([](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "ルール一括修正（2 件）");
        dlg->findChild<KamokuSearchEdit*>("kasi_kanjo_name")->setText("現金");
        dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    select_rows(d.grid(), {0, 1});
    button(&d, "一括修正")->click();
    EXPECT_EQ(d.rules()[1].kasi_kanjo_name, "現金");
    // The third rule was not selected and keeps its empty account. Two changed rules still give a
    // single signal.
    EXPECT_EQ(stored()[2].kasi_kanjo_name, "");
    EXPECT_EQ(updated.count(), 2);

    select_rows(d.grid(), {0});
    // The prompt is declined, so all twelve rules remain and no signal is sent; the final count of
    // 3 stands for the toggle, the bulk edit and the confirmed deletion.
    prompts.answer(false);
    button(&d, "削除")->click();
    EXPECT_EQ(stored().size(), 12);
    QList<int> all;
    for (int i = 0; i < 12; ++i) all << i;
    select_rows(d.grid(), all);
    prompts.answer(true);
    button(&d, "削除")->click();
    // The prompt gives the full number but names the first ten rules only; … stands for R11 and
    // R12.
    EXPECT_EQ(prompts.last()->text,
              "12 件のルールを削除しますか？\n\n・R1\n・R2\n・R3\n・R4\n・R5\n・R6\n・R7\n・R8\n・R9\n・R10\n…");
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(a.count()->text(), "0 件");
    // With no rules left the form has nothing to edit: no current rule, saving disabled and the
    // title back to its plain text.
    EXPECT_FALSE(d.current_rule().has_value());
    EXPECT_FALSE(a.save()->isEnabled());
    EXPECT_EQ(a.title()->text(), "選択行を編集");
    EXPECT_EQ(updated.count(), 3);
}

}  // namespace
