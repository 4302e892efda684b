/*
 * Checks the pattern list with its type tabs, detail card and buttons against a real temporary
 * database. Patterns are saved through the repository, and the view reads them when it is built,
 * on set_db or on 更新. Choosing a tab filters the list and selects its first row, and the selected
 * pattern fills the detail card. The tests read the card through the texts of its labels and group
 * boxes, and press buttons by their caption, so a changed wording fails them. Modal dialogs and
 * prompts get their answers before the click that opens them.
 */
#include "orvane/tool/pattern_view.h"

#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

using namespace tabrel;

namespace {

class PatternViewTest : public orvane::test::TestEnv {
protected:
    // The base class goes first because db() takes its path from it. The connection that init_db
    // returns is closed at once; the view and the repositories open the file by its path.
    void SetUp() override {
        TestEnv::SetUp();
        orvane::init_db(db()).close();
    }
    QString db() const { return path("client.db"); }

    qint64 add(const char* name, const char* pat_type, const char* shiwake_type) {
        ImportPattern p;
        p.name = name;
        p.pat_type = pat_type;
        p.shiwake_type = shiwake_type;
        return PatternRepository(db()).save(p);
    }
    // Covers both pattern types and the three journal types. The order of saving is also the order
    // the list is expected to show.
    void add_five() {
        add("普通預金", "bank", "single");
        add("給与口座", "bank", "compound");
        add("カードA", "general", "single");
        add("カード集計", "general", "aggregate_compound");
        add("複合B", "general", "compound");
    }
    static QStringList names(QListWidget* l) {
        QStringList out;
        for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
        return out;
    }
    // Without an object name it collects the text of every label below the widget, in child order.
    // The tests compare that order as well, and take the first label as the pattern's name.
    static QStringList labels(QWidget* w, const QString& object_name = {}) {
        QStringList out;
        for (QLabel* l : w->findChildren<QLabel*>())
            if (object_name.isEmpty() || l->objectName() == object_name) out << l->text();
        return out;
    }
    static QStringList groups(QWidget* w) {
        QStringList out;
        for (QGroupBox* g : w->findChildren<QGroupBox*>()) out << g->title();
        return out;
    }
    // The caption must match exactly, symbols and blanks included.
    static QPushButton* button(QWidget* w, const QString& text) {
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
};

TEST_F(PatternViewTest, TypeTabsFilterTheList) {
    add_five();
    _PatternView v(db());
    struct Case {
        int tab;
        QStringList names;
        const char* count;
    };
    // The tabs overlap: 給与口座 is a bank pattern and a compound one, so it stands under tabs 1 and
    // 3, and 2 + 1 + 3 makes 6 for five patterns. The first tab shows the total alone, the others
    // the number shown and the total.
    const Case cases[] = {
        {0, {"普通預金", "給与口座", "カードA", "カード集計", "複合B"}, "  5 件"},
        {1, {"普通預金", "給与口座"}, "  2 / 5 件"},
        {2, {"カードA"}, "  1 / 5 件"},  // a bank pattern of type single is not here
        {3, {"給与口座", "カード集計", "複合B"}, "  3 / 5 件"},
    };
    QStringList tab_texts;
    for (int i = 0; i < v.type_tabs()->count(); ++i) tab_texts << v.type_tabs()->tabText(i);
    EXPECT_EQ(tab_texts, QStringList({"全て", "★ 銀行", "単一仕訳", "複合仕訳"}));
    for (const Case& c : cases) {
        v.type_tabs()->setCurrentIndex(c.tab);
        EXPECT_EQ(names(v.list()), c.names) << c.tab;
        EXPECT_EQ(v.count_label()->text(), c.count);
        EXPECT_EQ(v.list()->currentRow(), 0);
        EXPECT_EQ(labels(v.detail()).value(0), c.names.first());
    }
    // Under 複合仕訳: the bank compound pattern in green, the others in purple.
    EXPECT_EQ(v.list()->item(0)->foreground().color().name().toUpper(), "#0A6A4A");
    EXPECT_EQ(v.list()->item(1)->foreground().color().name().toUpper(), "#5A2A6A");
    // Row 1 under this tab is カード集計, whose general and aggregate_compound appear in the tooltip as
    // その他 and 集計複合仕訳.
    EXPECT_EQ(v.list()->item(1)->toolTip(), "タイプ: その他 / 集計複合仕訳");
}

TEST_F(PatternViewTest, DetailCardShowsTheChosenPattern) {
    ImportPattern p;
    p.name = "三井住友";
    p.shiwake_type = "compound";
    p.compound_kasi_mode = "sum";
    // Keys are column numbers from 0: 0 is A, 3 is D, and 27 is AB, as 26 is AA. They are given
    // out of order because the chips are expected by column. tekiyo3 has no label of its own and
    // shows as it is.
    p.col_map = {{27, "tekiyo"}, {0, "date"}, {3, "tekiyo3"}};
    p.nyukin_kasi_kanjo = "売上高";
    p.nyukin_kari_hojo = "本店";
    p.header_rows = 2;
    p.dup_check_mode = "sha256";
    PatternRepository(db()).save(p);
    ImportPattern agg;
    agg.name = "集計";
    agg.pat_type = "general";
    agg.shiwake_type = "aggregate_compound";
    agg.compound_kasi_mode = "sum";
    agg.dup_check_mode = "custom";
    PatternRepository(db()).save(agg);

    _PatternView v(db());
    EXPECT_EQ(labels(v.detail(), "badge"), QStringList{"複合仕訳"});
    EXPECT_EQ(labels(v.detail(), "chip"), QStringList({"A列\n日付", "D列\ntekiyo3", "AB列\n摘要"}));
    EXPECT_EQ(groups(v.detail()), QStringList({"列マッピング", "勘定科目設定", "複合仕訳設定", "取込オプション"}));
    const QStringList texts = labels(v.detail());
    for (const char* t : {"入金　借方:", "（指定なし）　/ 本店", "入金　貸方:", "売上高", "借方の合計金額", "2",
                          "SHA256ハッシュ"})
        EXPECT_TRUE(texts.contains(t)) << t;
    EXPECT_FALSE(texts.contains("出金　借方:"));

    // The aggregate pattern carries the badge 単一仕訳 and gets no group for compound settings,
    // although its compound_kasi_mode is set. With no columns mapped a note replaces the chips,
    // and the unknown mode custom appears unchanged.
    v.list()->setCurrentRow(1);
    EXPECT_EQ(labels(v.detail(), "badge"), QStringList{"単一仕訳"});
    EXPECT_EQ(groups(v.detail()), QStringList{"取込オプション"});
    EXPECT_TRUE(labels(v.detail()).contains("列マッピング未設定"));
    EXPECT_TRUE(labels(v.detail()).contains("custom"));

    v.type_tabs()->setCurrentIndex(1);  // only 三井住友 is a bank pattern
    // Neither pattern has the type single, so the list is empty: the count reads 0 of 2, and the
    // card must drop the previous pattern for its placeholder.
    v.type_tabs()->setCurrentIndex(2);
    EXPECT_EQ(v.list()->count(), 0);
    EXPECT_EQ(v.count_label()->text(), "  0 / 2 件");
    EXPECT_EQ(labels(v.detail()), QStringList{"← パターンを選択してください"});
}

TEST_F(PatternViewTest, EditNewAndDeleteReloadTheList) {
    ImportPattern p;
    p.name = "元の名前";
    p.line_configs = {orvane::json::ordered::parse(R"({"amount_col": 2, "tekiyo_cols": [3]})")};
    const qint64 id = PatternRepository(db()).save(p);
    add("二番目", "bank", "single");
    // This rule belongs to the pattern deleted below and shows that the deletion does not reach
    // the rules.
    TekiyoRule rule;
    rule.name = "own";
    rule.pat_sheet_id = id;
    TekiyoRuleRepository(db()).save(rule);
    _PatternView v(db());

    // Registered before the click, because the click does not return until the modal dialog is
    // closed. The name field is recognised by its present content, the save button by its caption.
    orvane::test::on_next_modal([](QDialog* d) {
        for (QLineEdit* e : d->findChildren<QLineEdit*>())
            if (e->text() == "元の名前") e->setText("新しい名前");
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == "💾 保存して完了") b->click();
    });
    button(&v, "✎ このパターンを編集")->click();
    EXPECT_EQ(names(v.list()), QStringList({"新しい名前", "二番目"}));
    EXPECT_TRUE(labels(v.detail()).contains("新しい名前"));

    orvane::test::on_next_modal([](QDialog* d) { d->reject(); });  // the journal-type chooser
    button(&v, "＋ 新規パターン")->click();
    EXPECT_EQ(v.patterns().size(), 2);

    // A declined prompt must leave the list alone; the same click with a yes then deletes. The
    // prompt naming the new name shows that the edited pattern stayed selected after the reload.
    prompts.answer(false);
    button(&v, "削除")->click();
    EXPECT_EQ(prompts.last()->title, "削除確認");
    EXPECT_EQ(prompts.last()->text, "パターン「新しい名前」を削除しますか？");
    EXPECT_EQ(v.patterns().size(), 2);
    prompts.answer(true);
    button(&v, "削除")->click();
    EXPECT_EQ(names(v.list()), QStringList{"二番目"});
    // Asks the database itself, since the list alone would not prove that the row is gone.
    EXPECT_EQ(PatternRepository(db()).load_all().size(), 1);
    EXPECT_EQ(TekiyoRuleRepository(db()).load_all().size(), 1);  // its rules stay
}

TEST_F(PatternViewTest, UnreadableDatabaseGivesAnEmptyListAndSetDbSwitches) {
    // 3200 bytes of text (32 × 100), longer than the 100 byte header of an SQLite file but without
    // its signature, so the file cannot be read as a database.
    const QString junk = write_file("junk.db", QByteArray("not a database at all, just text", 32).repeated(100));
    _PatternView v(junk);
    EXPECT_EQ(v.list()->count(), 0);
    EXPECT_EQ(v.count_label()->text(), "  0 件");
    add("普通預金", "bank", "single");
    // set_db has to load the new file by itself; no refresh is pressed here.
    v.set_db(db());
    EXPECT_EQ(names(v.list()), QStringList{"普通預金"});
    // Deleted past the view, which learns of it only through 更新.
    PatternRepository(db()).delete_(v.patterns()[0].id);
    button(&v, "更新")->click();
    EXPECT_EQ(v.list()->count(), 0);
}

}  // namespace
