/*
 * Drives the editor of one compound rule and the list that holds an editor per rule of a pattern.
 * An editor works directly on the rule it was given: a change in a field or table cell is written
 * into that rule and then announced through changed. The list passes its editors' changes on
 * through its own signal, and adds or deletes rules in the pattern set with set_pattern(). Since
 * adding and deleting move rules in memory, many checks edit after such a step and look at which
 * rule or line received the text.
 */
#include "orvane/workspace/compound_rule_widget.h"

#include "orvane/workspace/kamoku_search_widget.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

using namespace tabrel;

namespace {

// The table columns used below are 0 debit account, 1 debit sub-account, 2 debit tax, 3 to 5 the
// same for credit, 6 amount mode, 7 amount expression, 8 description and 9 the delete button.
class CompoundRuleWidgetTest : public orvane::test::TestEnv {
protected:
    static CompoundLine line(const char* kari, const char* kasi, const char* kari_zei = "対象外",
                             const char* mode = "fixed") {
        CompoundLine l;
        l.kari_kanjo = kari;
        l.kasi_kanjo = kasi;
        l.kari_zei = kari_zei;
        l.amount_mode = mode;
        return l;
    }
    static KamokuSearchEdit* entry(CompoundRuleWidget& w, int row, int col) {
        return qobject_cast<KamokuSearchEdit*>(w.table()->cellWidget(row, col));
    }
    static QComboBox* combo(CompoundRuleWidget& w, int row, int col) {
        return qobject_cast<QComboBox*>(w.table()->cellWidget(row, col));
    }
    static QString bg(CompoundRuleWidget& w, int row, int col) {
        // Reads the colour of the table item, not of the cell widget, so columns that show an
        // editor or combo box need an item behind it as well.
        return w.table()->item(row, col)->background().color().name().toUpper();
    }
    static QPushButton* button(QWidget* w, const QString& text) {
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    static QLineEdit* keywords(CompoundRuleWidget& w) { return w.findChild<QLineEdit*>("keywords"); }
    static QLineEdit* date(CompoundRuleWidget& w) { return w.findChild<QLineEdit*>("date_value"); }
    static QComboBox* date_mode(CompoundRuleWidget& w) { return w.findChild<QComboBox*>("date_mode"); }
};

TEST_F(CompoundRuleWidgetTest, ShowsTheRuleAndKeepsValuesOutsideTheChoices) {
    CompoundRule rule;
    rule.name = "給与";
    rule.keywords = {"給与", "給料"};
    rule.date_mode = "monthly";  // neither of the two
    rule.lines = {line("給料手当", "普通預金", "輸出売上"), line("", "預り金", "課税仕入", "sometimes"),
                  line("", "", "対象外", "counterpart_sum")};
    rule.lines[0].amount_expr = "0.5";
    rule.lines[0].tekiyo = "月給";
    // Kept to show that building the editor does not normalise values it cannot offer, such as
    // monthly or sometimes.
    const CompoundRule before = rule;
    CompoundRuleWidget w(rule);
    QSignalSpy changed(&w, &CompoundRuleWidget::changed);

    EXPECT_EQ(keywords(w)->text(), "給与｜給料");
    EXPECT_EQ(keywords(w)->placeholderText(), "給与｜給料（|区切りOR）");
    // What is shown can differ from what is stored: the unknown mode appears as 固定日付, yet the date
    // field stays disabled because the stored mode is not fixed.
    EXPECT_EQ(date_mode(w)->currentText(), "固定日付");
    EXPECT_FALSE(date(w)->isEnabled());
    EXPECT_EQ(w.table()->height(), 24 * 3 + 26);

    EXPECT_EQ(combo(w, 0, 2)->currentText(), "輸出売上");
    // A tax class outside the five standard choices is added as a sixth entry to that row's box
    // alone. Without it, writing the row back would replace 輸出売上 with some other choice.
    EXPECT_EQ(combo(w, 0, 2)->count(), 6);
    EXPECT_EQ(combo(w, 1, 2)->count(), 5);
    EXPECT_EQ(combo(w, 1, 6)->currentText(), "明細の金額をそのまま");
    EXPECT_EQ(combo(w, 2, 6)->currentText(), "相手方合計を利用");
    EXPECT_EQ(w.table()->item(0, 7)->text(), "0.5");
    EXPECT_EQ(w.table()->item(0, 8)->text(), "月給");
    EXPECT_EQ(bg(w, 0, 8), "#FFFFFF");
    EXPECT_EQ(bg(w, 1, 7), "#EAF0F8");
    EXPECT_EQ(bg(w, 2, 0), "#F4F4F4");  // a counterpart line is coloured across
    EXPECT_EQ(rule, before);
    EXPECT_EQ(changed.count(), 0);

    // Editing the first row writes it back with its tax unchanged.
    w.table()->item(0, 8)->setText("賞与");
    EXPECT_EQ(rule.lines[0].tekiyo, "賞与");
    EXPECT_EQ(rule.lines[0].kari_zei, "輸出売上");
    EXPECT_EQ(changed.count(), 1);

    CompoundRule empty;
    CompoundRuleWidget e(empty);
    // With no lines the table still keeps the height of one row, 24 + 26 = 50.
    EXPECT_EQ(e.table()->height(), 50);
}

TEST_F(CompoundRuleWidgetTest, EveryEditReachesTheRule) {
    CompoundRule rule;
    rule.lines = {line("", "")};
    CompoundRuleWidget w(rule);
    QSignalSpy changed(&w, &CompoundRuleWidget::changed);

    struct Kw {
        const char* text;
        QStringList expected;
    };
    // Keywords are split at the full-width ｜, trimmed, and dropped when empty: the first text has
    // four parts, of which two remain. The half-width | is no separator, so A|B stays one keyword.
    for (const Kw& k : {Kw{" 給与 ｜｜給料｜ ", {"給与", "給料"}}, Kw{"A|B", {"A|B"}}, Kw{"", {}}}) {
        keywords(w)->setText(k.text);
        EXPECT_EQ(rule.keywords, k.expected) << k.text;
    }
    w.findChild<QCheckBox*>()->setChecked(false);
    EXPECT_FALSE(rule.enabled);
    date_mode(w)->setCurrentIndex(1);
    EXPECT_EQ(rule.date_mode, "fixed");
    EXPECT_TRUE(date(w)->isEnabled());
    date(w)->setText("2025/13/99");  // stored unchecked
    EXPECT_EQ(rule.date_value, "2025/13/99");

    entry(w, 0, 0)->setText(" 給料手当 ");
    entry(w, 0, 1)->setText("本社");
    entry(w, 0, 3)->setText("普通預金");
    entry(w, 0, 4)->setText("みずほ");
    combo(w, 0, 2)->setCurrentText("課税仕入");
    combo(w, 0, 5)->setCurrentText("非課売上");
    // The third entry of the amount box stores the mode as ratio.
    combo(w, 0, 6)->setCurrentIndex(2);
    w.table()->item(0, 7)->setText("0.5");
    w.table()->item(0, 8)->setText("半額");
    CompoundLine expected;
    expected.kari_kanjo = "給料手当";
    expected.kari_hojo = "本社";
    expected.kari_zei = "課税仕入";
    expected.kasi_kanjo = "普通預金";
    expected.kasi_hojo = "みずほ";
    expected.kasi_zei = "非課売上";
    expected.amount_mode = "ratio";
    expected.amount_expr = "0.5";
    expected.tekiyo = "半額";
    ASSERT_EQ(rule.lines.size(), 1);
    EXPECT_EQ(rule.lines[0], expected);
    EXPECT_EQ(bg(w, 0, 7), "#FFFFFF");
    // Three keyword texts, the check box, the date mode, the date text and nine cells make 15
    // signals. Side effects such as enabling the date field or recolouring a row must not add to
    // the count.
    EXPECT_EQ(changed.count(), 3 + 1 + 1 + 1 + 9);
}

TEST_F(CompoundRuleWidgetTest, RowsEditTheirLineAfterDeletionsAndAdditions) {
    CompoundRule rule;
    rule.lines = {line("A", ""), line("B", ""), line("C", "")};
    CompoundRuleWidget w(rule);
    QSignalSpy changed(&w, &CompoundRuleWidget::changed);
    qobject_cast<QPushButton*>(w.table()->cellWidget(0, 9))->click();
    ASSERT_EQ(rule.lines.size(), 2);
    EXPECT_EQ(w.table()->height(), 24 * 2 + 26);
    // Deleting row 0 moves C from row 2 to row 1. An editor that kept the row number it was
    // created with would write past the end of the two remaining lines.
    entry(w, 1, 3)->setText("現金");  // the former third row
    EXPECT_EQ(rule.lines[1].kari_kanjo, "C");
    EXPECT_EQ(rule.lines[1].kasi_kanjo, "現金");
    EXPECT_EQ(rule.lines[0].kasi_kanjo, "");

    struct Add {
        const char* button;
        const char* color;
    };
    for (const Add& a : {Add{"＋ 借方：相手方合計行", "#F0FFF0"}, Add{"＋ 貸方：相手方合計行", "#FFFACD"}}) {
        button(&w, a.button)->click();
        const int row = int(rule.lines.size()) - 1;
        EXPECT_EQ(rule.lines[row].amount_mode, "counterpart_sum");
        EXPECT_EQ(combo(w, row, 6)->currentText(), "相手方合計を利用");
        // Columns 0 to 8 share the button's colour. Column 9 holds the delete button and is not
        // checked.
        for (int c = 0; c < 9; ++c) EXPECT_EQ(bg(w, row, c), a.color) << a.button << " col " << c;
        entry(w, row, 0)->setText("未払金");  // the first edit takes the accounts' colour
        EXPECT_EQ(bg(w, row, 0), "#EEF5E8");
        EXPECT_EQ(bg(w, row, 8), "#EEF5E8");
    }
    button(&w, "＋ 行を追加")->click();
    EXPECT_EQ(rule.lines.last(), CompoundLine{});
    EXPECT_EQ(w.table()->height(), 24 * 5 + 26);
    // One deletion, one account edit, an addition plus an edit for both counterpart rows, and one
    // blank row make 7. Recolouring on the first edit must not emit a signal of its own.
    EXPECT_EQ(changed.count(), 1 + 1 + 2 * 2 + 1);
}

TEST_F(CompoundRuleWidgetTest, ListAddsAndDeletesRulesOfThePattern) {
    CompoundRuleListWidget list;
    QSignalSpy changed(&list, &CompoundRuleListWidget::changed);
    list.add_button()->click();  // no pattern: nothing
    EXPECT_TRUE(list.rule_widgets().isEmpty());
    EXPECT_EQ(changed.count(), 0);

    ImportPattern p;
    p.compound_rules.resize(2);
    p.compound_rules[0].name = "給与";
    p.compound_rules[1].name = "社保";
    p.compound_rules[1].lines = {line("法定福利費", "")};
    list.set_pattern(&p);
    ASSERT_EQ(list.rule_widgets().size(), 2);
    for (int i = 0; i < 5; ++i) list.add_button()->click();  // the list grows and moves its rules
    ASSERT_EQ(p.compound_rules.size(), 7);
    // A new rule is named after its position, so the first one added to two existing rules becomes
    // ルール3.
    EXPECT_EQ(p.compound_rules[2].name, "ルール3");
    EXPECT_EQ(p.compound_rules[6].name, "ルール7");
    EXPECT_EQ(changed.count(), 5);
    keywords(*list.rule_widgets()[0])->setText("給与");
    EXPECT_EQ(p.compound_rules[0].keywords, QStringList{"給与"});

    button(list.rule_widgets()[0], "✕ 削除")->click();
    ASSERT_EQ(p.compound_rules.size(), 6);
    EXPECT_EQ(p.compound_rules[0].name, "社保");
    EXPECT_EQ(list.rule_widgets().size(), 6);
    // Five additions, one keyword edit forwarded from an editor and one deletion make 7.
    EXPECT_EQ(changed.count(), 7);
    // The remaining editors still write into their own rules.
    entry(*list.rule_widgets()[0], 0, 3)->setText("普通預金");
    EXPECT_EQ(p.compound_rules[0].lines[0].kasi_kanjo, "普通預金");
    keywords(*list.rule_widgets()[5])->setText("末尾");
    EXPECT_EQ(p.compound_rules[5].keywords, QStringList{"末尾"});

    ImportPattern other;
    list.set_pattern(&other);
    EXPECT_TRUE(list.rule_widgets().isEmpty());

    // A host that loads another pattern from inside an editor's own signal.
    list.set_pattern(&p);
    // The swap happens while the edited field is still emitting its signal. The old editors must
    // leave rule_widgets() at once but may be destroyed only later, or control would return into a
    // deleted widget.
    QObject::connect(
        &list, &CompoundRuleListWidget::changed, &list, [&] { list.set_pattern(&other); }, Qt::SingleShotConnection);
    keywords(*list.rule_widgets()[0])->setText("x");
    EXPECT_TRUE(list.rule_widgets().isEmpty());
    // Runs the pending deferred deletions now, since no event loop is turning here. Afterwards no
    // old editor may remain as a child of the list.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(list.findChildren<CompoundRuleWidget*>().isEmpty());
}

}  // namespace
