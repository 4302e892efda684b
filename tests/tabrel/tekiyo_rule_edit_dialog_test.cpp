/*
 * Checks the rule edit dialog without running it modally: a rule goes in through the constructor,
 * widgets are set by object name, and get_values() or the preview label is read back. The cases
 * cover the name and keywords derived from typed text, the rule's one tax spread over two combos
 * and folded back, and suggestions that follow the master tables. Only the suggestion test creates
 * a database; the others pass no path.
 */
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/tekiyo_rule_edit_dialog.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

using tabrel::_TekiyoRuleEditDialog;
using tabrel::KamokuSearchEdit;
using tabrel::TekiyoRule;

namespace {

class TekiyoRuleEditDialogTest : public orvane::test::TestEnv {
protected:
    QString db() const { return path("client.db"); }
    void make_masters() const {
        auto con = orvane::sql::Database::open(db());
        con.exec("CREATE TABLE mst_kamoku(id INTEGER PRIMARY KEY, kanjo_name TEXT, taishaku_kubun TEXT,"
                 " display_order INTEGER, is_valid INTEGER)");
        con.exec("CREATE TABLE mst_hojo_kamoku(id INTEGER PRIMARY KEY, kanjo_id INTEGER, hojo_name TEXT,"
                 " display_order INTEGER, is_valid INTEGER)");
        // display_order runs against id: 普通預金 has id 1 but order 2, 現金 id 2 but order 1, so a list
        // sorted by id would fail. 旧科目 with order 0 would come first if rows with is_valid 0 were
        // let in.
        con.exec("INSERT INTO mst_kamoku VALUES (1,'普通預金','資産',2,1),(2,'現金','資産',1,1),(3,'旧科目','資産',0,0)");
        con.exec("INSERT INTO mst_hojo_kamoku VALUES (1,1,'B銀行',2,1),(2,1,'A銀行',1,1),(3,2,'小口',1,1)");
    }
    // Reads the completer's model directly, with no typing or popup, and looks it up on each call
    // so that a model swapped in by an account change is seen.
    static QStringList items(QWidget& d, const char* name) {
        auto* model = d.findChild<KamokuSearchEdit*>(name)->findChild<QLineEdit*>()->completer()->model();
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, 0).data().toString();
        return out;
    }
    // Account fields are composite widgets and the rest plain line edits, so the composite is
    // looked up first. The name must match one of the two.
    static void set(QWidget& d, const char* name, const QString& text) {
        if (auto* e = d.findChild<KamokuSearchEdit*>(name)) e->setText(text);
        else d.findChild<QLineEdit*>(name)->setText(text);
    }
};

TEST_F(TekiyoRuleEditDialogTest, TitleFormAndReturnedValues) {
    TekiyoRule named;
    named.id = 4;
    named.name = "電気代";
    TekiyoRule start;  // built from a pattern's defaults: no row, no name
    start.kari_kanjo_name = "普通預金";
    const struct {
        std::optional<TekiyoRule> rule;
        const char* title;
    } titles[] = {{std::nullopt, "仕訳ルール追加"}, {start, "仕訳ルール追加"}, {named, "仕訳ルール編集"}};
    // Passing a rule is not enough for the edit title: start has an account but neither id nor
    // name, and still counts as an addition.
    for (const auto& c : titles) EXPECT_EQ(_TekiyoRuleEditDialog(c.rule).windowTitle(), c.title);

    // Names: the field, else the first keyword, else the debit account, else ルール.
    const struct {
        const char* name;
        const char* keywords;
        const char* kari;
        const char* want_name;
        QStringList want_keywords;
    } cases[] = {
        {"  光熱費 ", "電気、ガス, 水道 ,", "", "光熱費", {"電気", "ガス", "水道"}},
        {"", " 、 ,", "", "ルール", {}},
        {"", "", " 水道光熱費 ", "水道光熱費", {}},
        {"", "ＥＴＣ", "旅費交通費", "ＥＴＣ", {"ＥＴＣ"}},
    };
    // In the first case the trailing comma yields no empty keyword. In the second only separators
    // were typed, so no keyword can lend its text and the name falls through to ルール.
    for (const auto& c : cases) {
        _TekiyoRuleEditDialog d(std::nullopt);
        set(d, "name_edit", c.name);
        set(d, "keywords_edit", c.keywords);
        set(d, "kari_kanjo", c.kari);
        const auto v = d.get_values();
        EXPECT_EQ(v.name, c.want_name) << c.keywords;
        EXPECT_EQ(v.keywords, c.want_keywords) << c.keywords;
    }

    // Directions and taxes: unknown direction shows both; a category outside
    // the list stays as it was; each side comes back on its own.
    TekiyoRule r;
    r.id = 9;
    r.name = "通行料";
    r.keywords = {"ETC", "高速"};
    r.direction = "sideways";
    r.kari_kanjo_name = "旅費交通費";
    r.kasi_kanjo_name = "普通預金";
    r.kasi_hojo_name = "A銀行";
    r.zei_kubun = "課対仕入10%";
    // Only the debit side has a tax of its own, so the credit combo takes the rule's 課対仕入10%.
    r.kari_zei_kubun = "課税仕入";
    _TekiyoRuleEditDialog d(r);
    EXPECT_EQ(d.findChild<QLineEdit*>("keywords_edit")->text(), "ETC, 高速");
    EXPECT_EQ(d.findChild<QComboBox*>("direction_combo")->currentData().toString(), "both");
    auto* kasi_zei = d.findChild<QComboBox*>("kasi_zei_combo");
    EXPECT_EQ(kasi_zei->currentText(), "課対仕入10%");
    EXPECT_EQ(kasi_zei->count(), 10);  // the nine of the list and the stored one
    EXPECT_EQ(d.findChild<QComboBox*>("kari_zei_combo")->count(), 9);
    auto v = d.get_values();
    EXPECT_EQ(v.direction, "both");
    EXPECT_EQ(v.kari_zei_kubun, "課税仕入");
    EXPECT_EQ(v.kasi_zei_kubun, "課対仕入10%");
    // With two different taxes zei_kubun takes the credit side's, and it follows that side again
    // after the change to 非課仕入 below.
    EXPECT_EQ(v.zei_kubun, "課対仕入10%");
    EXPECT_EQ(v.kasi_hojo_name, "A銀行");
    d.findChild<QComboBox*>("direction_combo")->setCurrentIndex(2);
    kasi_zei->setCurrentText("非課仕入");
    v = d.get_values();
    EXPECT_EQ(v.direction, "syukin");
    EXPECT_EQ(v.kasi_zei_kubun, "非課仕入");
    EXPECT_EQ(v.zei_kubun, "非課仕入");
}

TEST_F(TekiyoRuleEditDialogTest, OneTaxIsTheRulesOwnForTheCounterpartSide) {
    // (stored zei_kubun, kari, kasi → shown debit, credit → chosen debit, credit → stored zei, kari, kasi)
    const struct {
        // With a single tax both side fields come back empty and only zei_kubun holds it. In the
        // last row the debit side has its own tax, so 課税売上 goes to the credit combo; picking 非課売上
        // there changes zei_kubun and also fills kasi_zei_kubun, which was stored empty.
        const char *zei, *kari, *kasi, *show_kari, *show_kasi, *pick_kari, *pick_kasi, *out_zei, *out_kari, *out_kasi;
    } cases[] = {
        // A purchase tax is shown on the debit side, a sales tax on the credit side.
        {"課税仕入", "", "", "課税仕入", "対象外", "課税仕入", "対象外", "課税仕入", "", ""},
        {"課税売上", "", "", "対象外", "課税売上", "対象外", "課税売上", "課税売上", "", ""},
        // The same tax on both sides is one tax: the statement's own side stays 対象外.
        {"課税仕入", "", "", "課税仕入", "対象外", "課税仕入", "課税仕入", "課税仕入", "", ""},
        // Two different taxes: each side is named.
        {"課税売上", "課税仕入", "", "課税仕入", "課税売上", "課税仕入", "非課売上", "非課売上", "課税仕入", "非課売上"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zei) + c.pick_kari + c.pick_kasi);
        TekiyoRule r;
        r.zei_kubun = c.zei;
        r.kari_zei_kubun = c.kari;
        r.kasi_zei_kubun = c.kasi;
        _TekiyoRuleEditDialog d(r);
        auto* kari = d.findChild<QComboBox*>("kari_zei_combo");
        auto* kasi = d.findChild<QComboBox*>("kasi_zei_combo");
        EXPECT_EQ(kari->currentText(), c.show_kari);
        EXPECT_EQ(kasi->currentText(), c.show_kasi);
        // The first two rows pick what is already shown, so they check that opening a rule and
        // reading it back changes nothing.
        kari->setCurrentText(c.pick_kari);
        kasi->setCurrentText(c.pick_kasi);
        const auto v = d.get_values();
        EXPECT_EQ(v.zei_kubun, c.out_zei);
        EXPECT_EQ(v.kari_zei_kubun, c.out_kari);
        EXPECT_EQ(v.kasi_zei_kubun, c.out_kasi);
    }
}

TEST_F(TekiyoRuleEditDialogTest, PictureFollowsEveryChangeAndEscapesText) {
    TekiyoRule r;
    r.kari_kanjo_name = "<b>消耗品費</b>";
    r.kari_hojo_name = "A&B";
    _TekiyoRuleEditDialog d(r);
    // Reads the label anew on each call, so every check sees the text after the latest change.
    const auto html = [&] { return d.findChild<QLabel*>("preview_label")->text(); };
    EXPECT_TRUE(html().contains("&lt;b&gt;消耗品費&lt;/b&gt;")) << html().toStdString();
    EXPECT_TRUE(html().contains("A&amp;B"));
    EXPECT_FALSE(html().contains("<b>消耗品費</b>"));
    EXPECT_TRUE(html().contains("（全行）"));
    EXPECT_TRUE(html().contains("↕ 入金・出金"));
    EXPECT_TRUE(html().contains("color:#AAAAAA;\">─"));  // no credit account yet

    set(d, "keywords_edit", "電気, <ガス>");
    // No event loop runs between these setters and the checks, so the preview has to be rebuilt
    // during the setter calls.
    d.findChild<QComboBox*>("direction_combo")->setCurrentIndex(1);
    set(d, "kasi_kanjo", "普通預金");
    d.findChild<QComboBox*>("kari_zei_combo")->setCurrentText("課税仕入");
    EXPECT_TRUE(html().contains("<b>電気、&lt;ガス&gt;</b>")) << html().toStdString();
    EXPECT_TRUE(html().contains("↑ 入金のみ"));
    EXPECT_TRUE(html().contains("<b>普通預金</b>"));
    EXPECT_TRUE(html().contains("課税仕入"));
    // Taken after the other changes to isolate the name, which the picture leaves out.
    const QString before = html();
    set(d, "name_edit", "名前は出ない");
    EXPECT_EQ(html(), before);
}

TEST_F(TekiyoRuleEditDialogTest, SuggestionsComeFromTheMasters) {
    {
        _TekiyoRuleEditDialog d(std::nullopt);  // no database: nothing offered, still usable
        EXPECT_TRUE(items(d, "kari_kanjo").isEmpty());
        set(d, "kari_kanjo", "普通預金");
        EXPECT_TRUE(items(d, "kari_hojo").isEmpty());
        // An account unknown to any master is returned as typed: suggestions do not restrict the
        // input.
        EXPECT_EQ(d.get_values().kari_kanjo_name, "普通預金");
    }
    make_masters();
    TekiyoRule r;
    r.kasi_kanjo_name = "普通預金";
    // The credit account comes with the rule, so its sub-account list must be filled while
    // opening, with no later text change to trigger it.
    _TekiyoRuleEditDialog d(r, db());
    EXPECT_EQ(items(d, "kari_kanjo"), QStringList({"現金", "普通預金"}));
    EXPECT_TRUE(items(d, "kari_hojo").isEmpty());  // no debit account at opening
    EXPECT_EQ(items(d, "kasi_hojo"), QStringList({"A銀行", "B銀行"}));
    set(d, "kari_kanjo", "現金");
    EXPECT_EQ(items(d, "kari_hojo"), QStringList({"小口"}));
    set(d, "kari_kanjo", "");
    // Clearing the account offers the sub-accounts of both accounts, unlike the empty list at
    // opening. Sorting by display_order alone would put B銀行 (2) last, after 小口 (1).
    EXPECT_EQ(items(d, "kari_hojo"), QStringList({"A銀行", "B銀行", "小口"}));
}

}  // namespace
