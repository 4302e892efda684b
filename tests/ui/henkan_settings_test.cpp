/*
 * Tests the dialog that keeps the learned rules from a shop key to an account, a tax category and
 * a note, using a database set up for each test. Rules are mostly written straight to the store,
 * the dialog is opened on the same connection and worked through its widgets, and the result is
 * checked both in the table and in the store. Rules must be stored before the dialog is built, or
 * followed by reload(), to be seen in it. Message boxes are recorded in prompts, which also
 * supplies the answers to questions. The last test reaches the dialog through the main window
 * instead.
 */
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/learning.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/henkan_settings.h"
#include "orvane/ui/main_window.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Each test gets its own connection, con, which the dialogs borrow; a dialog must not outlive it.
class HenkanSettingsTest : public test::TestEnv {
protected:
    void SetUp() override {
        test::TestEnv::SetUp();
        db_path = path("c.db");
        con = std::make_unique<sql::Database>(init_db(db_path));
    }
    void TearDown() override {
        // Closed before the base class tears down, in reverse order of SetUp().
        con.reset();
        test::TestEnv::TearDown();
    }
    // upsert_rule() takes no count, so hit_count is set by SQL afterwards. That statement matches
    // on store_key, so key must already be in its stored form, as 山川商 is.
    void rule(const QString& key, const QString& kanjo, const QString& zei, const QString& tekiyo, int hits) {
        learning::upsert_rule(*con, key, kanjo, zei, tekiyo);
        con->execute("UPDATE learn_kanjo SET hit_count=? WHERE store_key=?", {hits, key});
    }
    // Reads through the view's own model, so the result has the filter and the sort order the user
    // sees.
    static QStringList column(HenkanSettingsDialog& d, int col) {
        QStringList out;
        auto* m = d.table()->model();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, col).data().toString();
        return out;
    }
    // Finds the row by its key, because row numbers change with sorting and filtering. A key
    // hidden by the search counts as absent.
    static void select_row(HenkanSettingsDialog& d, const QString& key) {
        auto* m = d.table()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data().toString() == key) {
                d.table()->selectRow(r);
                return;
            }
        FAIL() << "no row " << key.toStdString();
    }
    // Matches the whole caption and gives null when no button has it.
    static QPushButton* button(QWidget& w, const QString& text) {
        for (QPushButton* b : w.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    QList<learning::LearnedRule> rules() { return learning::all_rules(*con); }

    QString db_path;
    std::unique_ptr<sql::Database> con;
};

}  // namespace

TEST_F(HenkanSettingsTest, TableFilterAndCount) {
    rule("山川商", "消耗品費", "課税仕入", "", 2);
    rule("喫茶ロ", "会議費", "課税仕入", "打合せ", 10);
    rule("東京電", "水道光熱費", "課税仕入", "", 9);
    rule("ホテルABC", "旅費交通費", "課税仕入", "会議出張", 1);

    HenkanSettingsDialog d(*con, {"消耗品費", "会議費"});
    EXPECT_EQ(d.windowTitle(), "変換設定（取引先 → 勘定科目）");
    EXPECT_EQ(d.size(), QSize(820, 560));
    EXPECT_EQ(d.table()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(d.table()->verticalHeader()->isVisible());
    QStringList headers;
    for (int c = 0; c < 5; ++c) headers << d.table()->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"取引先キー", "借方科目", "税区分", "内容", "登録回数"}));
    // The store's order (most confirmed first) until a header is clicked.
    EXPECT_EQ(column(d, 0), (QStringList{"喫茶ロ", "東京電", "山川商", "ホテルABC"}));
    EXPECT_EQ(d.count_label()->text(), "表示 4 件");
    EXPECT_EQ(d.match_label()->text(), "—");

    // 登録回数 sorts as a number.
    d.table()->sortByColumn(4, Qt::AscendingOrder);
    // Compared as text, 10 would come between 1 and 2.
    EXPECT_EQ(column(d, 4), (QStringList{"1", "2", "9", "10"}));

    // 会議 finds one rule by its account 会議費 and another by its note 会議出張. While a search is set,
    // the count line also names the total.
    struct Case { const char* search; QStringList keys; const char* count; } cases[] = {
        {"会議", {"喫茶ロ", "ホテルABC"}, "表示 2 件 / 全 4 件"},
        {"  abc ", {"ホテルABC"}, "表示 1 件 / 全 4 件"},  // trimmed, case-insensitive
        {"費 打合", {"喫茶ロ"}, "表示 1 件 / 全 4 件"},  // across the joined fields
        {"存在しない", {}, "表示 0 件 / 全 4 件"},
        {"水道光熱費", {"東京電"}, "表示 1 件 / 全 4 件"},
    };
    for (const Case& c : cases) {
        d.search_edit()->setText(QString::fromUtf8(c.search));
        // Both lists are sorted because the table is still ordered by count; this check is only
        // about which rows remain.
        QStringList got = column(d, 0);
        got.sort();
        QStringList want = c.keys;
        want.sort();
        EXPECT_EQ(got, want) << c.search;
        EXPECT_EQ(d.count_label()->text(), QString::fromUtf8(c.count)) << c.search;
    }
    // The user's sort still applies after a refill.
    d.search_edit()->setText("費");
    // All four accounts contain 費, so the search hides nothing and the whole order can be
    // compared.
    EXPECT_EQ(column(d, 4), (QStringList{"1", "2", "9", "10"}));
    QTest::mouseClick(button(d, "クリア"), Qt::LeftButton);
    EXPECT_EQ(d.search_edit()->text(), "");
    EXPECT_EQ(d.count_label()->text(), "表示 4 件");
}

TEST_F(HenkanSettingsTest, AddAndUpdateGoThroughTheStoreKey) {
    HenkanSettingsDialog d(*con, {"消耗品費", "会議費"});
    EXPECT_TRUE(d.kanjo_combo()->isEditable());
    QStringList zei;
    for (int i = 0; i < d.zei_combo()->count(); ++i) zei << d.zei_combo()->itemText(i);
    EXPECT_EQ(zei, (QStringList{"課税仕入", "課税仕入8", "非課仕入", "対象外", "不課税"}));

    // Key or account missing: refused.
    for (auto [key, kanjo] : {std::pair<const char*, const char*>{"  ", "消耗品費"}, {"山川商店", " "}}) {
        // Emptied in each round, so that exactly one message is expected from this attempt. Spaces
        // alone count as missing, in either field.
        prompts.clear();
        d.key_edit()->setText(key);
        d.kanjo_combo()->setCurrentText(kanjo);
        d.add_or_update();
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, "warning");
        EXPECT_EQ(prompts.shown[0].title, "入力エラー");
        EXPECT_EQ(prompts.shown[0].text, "取引先と借方科目を入力してください。");
    }
    EXPECT_TRUE(rules().isEmpty());

    // The name is trimmed and shortened before it is stored: 山川商店 with spaces around it becomes
    // the key 山川商.
    d.key_edit()->setText(" 山川商店 ");
    d.kanjo_combo()->setCurrentText("消耗品費");
    d.add_or_update();
    ASSERT_EQ(rules().size(), 1);
    EXPECT_EQ(rules()[0].store_key, "山川商");
    EXPECT_EQ(rules()[0].sample_shop, "山川商");
    EXPECT_EQ(rules()[0].hit_count, 0);
    EXPECT_EQ(d.count_label()->text(), "表示 1 件");

    // A count other than 0 shows whether the update below leaves it alone or starts the rule anew.
    con->execute("UPDATE learn_kanjo SET hit_count=5");
    // The short form leads to the same key as the full name did, so this changes the existing rule
    // and adds no second one.
    d.key_edit()->setText("山川商");
    d.kanjo_combo()->setCurrentText("会議費");
    d.zei_combo()->setCurrentText("対象外");
    d.tekiyo_edit()->setText("  打合せ ");
    d.add_or_update();
    ASSERT_EQ(rules().size(), 1);
    const learning::LearnedRule r = rules()[0];
    EXPECT_EQ(r.kari_kanjo, "会議費");
    EXPECT_EQ(r.kari_zei, "対象外");
    EXPECT_EQ(r.tekiyo2, "打合せ");
    EXPECT_EQ(r.hit_count, 5);
    EXPECT_EQ(column(d, 1), QStringList{"会議費"});
}

// A learned account fills later receipts: one the client's master lacks is
// refused with its reason and nothing is learned.
TEST_F(HenkanSettingsTest, AnAccountTheMasterLacksIsNotLearned) {
    HenkanSettingsDialog d(*con, {"消耗品費", "会議費"});
    d.key_edit()->setText("山川商店");
    d.kanjo_combo()->setCurrentText("zzz");
    // Clicks the real button, so its connection to the check is tested as well.
    QTest::mouseClick(button(d, "追加 / 更新"), Qt::LeftButton);
    ASSERT_NE(prompts.last("warning"), nullptr);
    EXPECT_EQ(prompts.last("warning")->title, "勘定科目");
    EXPECT_EQ(prompts.last("warning")->text, "「zzz」は勘定科目にありません。一覧から選ぶか、先に勘定科目を登録してください。");
    EXPECT_TRUE(rules().isEmpty());
}

TEST_F(HenkanSettingsTest, SelectingFillsTheFormAndKeepsAnUnlistedTax) {
    rule("山川商", "消耗品費", "課税仕入8", "文具", 3);
    rule("軽食堂", "会議費", "課税仕入軽", "", 2);
    HenkanSettingsDialog d(*con, {"消耗品費", "会議費"});

    select_row(d, "山川商");
    EXPECT_EQ(d.key_edit()->text(), "山川商");
    EXPECT_EQ(d.kanjo_combo()->currentText(), "消耗品費");
    EXPECT_EQ(d.zei_combo()->currentText(), "課税仕入8");
    EXPECT_EQ(d.tekiyo_edit()->text(), "文具");

    // A category outside the five is shown as it is and written back unchanged.
    select_row(d, "軽食堂");
    EXPECT_EQ(d.zei_combo()->currentText(), "課税仕入軽");
    // The five fixed categories and the one added for this rule.
    EXPECT_EQ(d.zei_combo()->count(), 6);
    EXPECT_EQ(d.tekiyo_edit()->text(), "");
    // The form is saved untouched; the unlisted category must survive and not fall back to one of
    // the five.
    d.add_or_update();
    EXPECT_EQ(learning::lookup(*con, "軽食堂")->kari_zei, "課税仕入軽");

    select_row(d, "山川商");
    // The added entry goes away again with the next rule, so such entries do not pile up.
    EXPECT_EQ(d.zei_combo()->count(), 5);
    EXPECT_EQ(d.zei_combo()->currentText(), "課税仕入8");
}

// The rule's tax follows the account typed or chosen in its form, as in every
// form that holds an account and its tax; the user may change it afterwards.
TEST_F(HenkanSettingsTest, TheRulesTaxFollowsTheAccountTyped) {
    HenkanSettingsDialog d(*con, {"消耗品費", "租税公課", "支払利息", "会議費"});
    // The focus changes made below need a shown window.
    d.show();
    QLineEdit* account = d.kanjo_combo()->lineEdit();
    ASSERT_NE(account, nullptr);
    // Japanese as the input method commits it, then a click elsewhere.
    auto type = [&](const QString& name) {
        QApplication::setActiveWindow(&d);
        account->setFocus(Qt::OtherFocusReason);
        // Selects the old account so that the committed text replaces it and is not added to it.
        account->selectAll();
        QInputMethodEvent ev;
        ev.setCommitString(name);
        QApplication::sendEvent(account, &ev);
        // Hides a completion list the text may have opened, so that it does not get in the way of
        // the focus change.
        if (QCompleter* c = account->completer(); c && c->popup()) c->popup()->hide();
        // Leaving the field finishes the entry, as a click into the next field would.
        d.tekiyo_edit()->setFocus(Qt::MouseFocusReason);
    };
    // Each expected tax differs from the one before, so a form that failed to follow the account
    // could not pass by keeping its old value.
    struct Case { const char* account; const char* tax; } cases[] = {
        {"租税公課", "対象外"}, {"消耗品費", "課税仕入"}, {"支払利息", "非課仕入"}, {"会議費", "課税仕入"},
    };
    for (const Case& c : cases) {
        type(QString::fromUtf8(c.account));
        EXPECT_EQ(d.zei_combo()->currentText(), QString::fromUtf8(c.tax)) << c.account;
    }
    // Chosen from the list as well.
    const int at = d.kanjo_combo()->findText("租税公課");
    ASSERT_GE(at, 0);
    // Setting the index from code does not emit textActivated(), so the user's choice is signalled
    // by hand on the next line.
    d.kanjo_combo()->setCurrentIndex(at);
    emit d.kanjo_combo()->textActivated("租税公課");
    EXPECT_EQ(d.zei_combo()->currentText(), "対象外");

    // The user's own tax after the account is what the rule keeps.
    type("消耗品費");
    // Has to come after the account, since entering an account sets the tax again.
    d.zei_combo()->setCurrentText("課税仕入8");
    d.key_edit()->setText("アスクル");
    d.add_or_update();
    ASSERT_EQ(rules().size(), 1);
    EXPECT_EQ(rules()[0].kari_kanjo, "消耗品費");
    EXPECT_EQ(rules()[0].kari_zei, "課税仕入8");

    // Selecting a stored rule shows its own tax, not its account's.
    rule("市役所", "租税公課", "課税仕入", "", 1);
    // rule() writes to the store without the dialog knowing, so the table must be read again
    // before the row can be selected.
    d.reload();
    select_row(d, "市役所");
    // Typing 租税公課 would have given 対象外; filling the form from a stored rule must not trigger that.
    EXPECT_EQ(d.zei_combo()->currentText(), "課税仕入");
}

TEST_F(HenkanSettingsTest, DeleteNeedsASelectedRowAndYes) {
    rule("山川商", "消耗品費", "課税仕入", "", 3);
    rule("東京電", "水道光熱費", "課税仕入", "", 1);
    HenkanSettingsDialog d(*con, {});

    d.delete_selected();  // nothing selected: no question
    EXPECT_TRUE(prompts.shown.isEmpty());

    select_row(d, "東京電");
    // Set before the call, because the question is asked and answered inside delete_selected().
    prompts.answer(false);
    d.delete_selected();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "question");
    EXPECT_EQ(prompts.shown[0].title, "削除");
    EXPECT_EQ(prompts.shown[0].text, "この変換設定を削除しますか？");
    EXPECT_EQ(rules().size(), 2);

    // Sorted differently, the selected row still names its own rule.
    d.table()->sortByColumn(0, Qt::DescendingOrder);
    // In the store's order 山川商 is row 0, having more hits. Sorted descending by code point, 東京電
    // takes row 0, so deleting by the store's position would remove the wrong rule.
    select_row(d, "東京電");
    prompts.answer(true);
    d.delete_selected();
    ASSERT_EQ(rules().size(), 1);
    EXPECT_EQ(rules()[0].store_key, "山川商");
    EXPECT_EQ(column(d, 0), QStringList{"山川商"});
}

TEST_F(HenkanSettingsTest, MatchTestShowsTheRuleThatWouldHit) {
    rule("山川商", "消耗品費", "課税仕入", "", 1);
    HenkanSettingsDialog d(*con, {});
    struct Case { const char* shop; const char* shown; } cases[] = {
        {"山川商店 本店", "→ 消耗品費（課税仕入）［キー: 山川商］"},
        {"見知らぬ店", "→ 未登録（AIが予測します）"},
        {"", "→ 未登録（AIが予測します）"},
    };
    for (const Case& c : cases) {
        // Setting a text equal to the current one emits no change signal. Going through x makes
        // each case a real change, so the empty name is looked up too.
        d.match_edit()->setText("x");
        d.match_edit()->setText(QString::fromUtf8(c.shop));
        EXPECT_EQ(d.match_label()->text(), QString::fromUtf8(c.shown)) << c.shop;
    }
}

TEST_F(HenkanSettingsTest, MainWindowOpensTheDialogOnTheOpenClient) {
    // Gives up the fixture's connection before the main window opens the same file with its own.
    con.reset();
    ClientSettings cs;
    cs.client_name = "田中商店";
    ClientSettingsRepository(db_path).save(cs);
    MainWindow w;
    w.open_db(db_path);
    // Written through the window's connection, the one the dialog is expected to work on.
    learning::upsert_rule(*w.con(), "山川商", "消耗品費");
    QString title, count;
    // Registered before the action is triggered, because a modal dialog holds trigger() until it
    // is closed; reject() is what lets the test go on.
    test::on_next_modal([&](QDialog* dlg) {
        auto* h = qobject_cast<HenkanSettingsDialog*>(dlg);
        ASSERT_NE(h, nullptr);
        // Copied out here, since the dialog may be gone once trigger() returns.
        title = h->windowTitle();
        count = h->count_label()->text();
        h->reject();
    });
    w.act_henkan->trigger();
    EXPECT_EQ(title, "変換設定（取引先 → 勘定科目）");
    EXPECT_EQ(count, "表示 1 件");
    EXPECT_TRUE(prompts.shown.isEmpty());
}
