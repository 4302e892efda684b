/*
 * Drives the pattern wizard through its own widgets, found by object name, and compares what the
 * user sees with what reaches the database. Tests share one fixture: a dialog is built on
 * client.db, prompt answers are queued before the click that asks for them, and saved patterns are
 * read back through PatternRepository. Steps count from 0, and the chosen type decides how many
 * there are and which page a step shows. Guided column steps advance by timer, so tests wait for
 * the question to change before they go on. Later tests cover failed saves, sample decoding,
 * agreement with the list editor, and closing with unsaved entries.
 */
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "tests/support/test_env.h"

#include <QScreen>
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QUrl>
#include <QTimer>
#include <xlsxwriter.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <optional>

using tabrel::CompoundLine;
using tabrel::CompoundRule;
using tabrel::ExcelPatternWizardDialog;
using tabrel::ImportPattern;
using tabrel::KamokuSearchEdit;
using tabrel::PatternRepository;

namespace {

// Fixture for the tests below. Its widget helpers are static and take the dialog as QDialog, so
// they also serve the list editor and can be called from lambdas that capture nothing.
class PatternWizardTest : public orvane::test::TestEnv {
protected:
    // One fixed path per test, so the dialog, the repository and any raw SQL connection work on
    // the same store.
    QString db() const { return path("client.db"); }

    // findChild searches the whole widget tree, so fields on steps or tabs that are not in front
    // are found as well. A wrong name is recorded as a failure and yields null; helpers that use
    // the result directly rely on the name existing.
    template <class T>
    static T* child(QDialog& d, const QString& name) {
        T* w = d.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    // QPushButton::click works on a button that is not visible but does nothing on a disabled one,
    // so a click without effect can also mean the button was disabled.
    static void click(QDialog& d, const QString& name) {
        if (auto* b = child<QPushButton>(d, name)) b->click();
    }
    static QString text(QDialog& d, const QString& name) { return child<QLabel>(d, name)->text(); }
    static QString next_text(QDialog& d) { return child<QPushButton>(d, "next_button")->text(); }
    static QTableWidget* table(QDialog& d, const QString& name) { return child<QTableWidget>(d, name); }
    static QComboBox* combo(QDialog& d, const QString& name) { return child<QComboBox>(d, name); }
    static KamokuSearchEdit* entry(QDialog& d, const QString& name) { return child<KamokuSearchEdit>(d, name); }
    // Takes the stored key, such as "date", not the label shown. For an unknown key findData gives
    // -1, which clears the combo instead of choosing a role.
    static void set_role(QDialog& d, int col, const QString& role) {
        QComboBox* c = combo(d, QStringLiteral("map_combo_%1").arg(col));
        c->setCurrentIndex(c->findData(role));
    }
    static QString role(QDialog& d, int col) {
        return combo(d, QStringLiteral("map_combo_%1").arg(col))->currentData().toString();
    }
    // Roles of the first n columns in order, with "none" for a column that has no role, so one
    // comparison also catches a role landing in the wrong column.
    static QStringList roles(QDialog& d, int n) {
        QStringList out;
        for (int c = 0; c < n; ++c) out << role(d, c);
        return out;
    }
    // A real click on the header section of column c.
    static void click_header(QTableWidget* t, int c) {
        // The event goes to the header's viewport, which is what receives mouse input.
        // sectionViewportPosition allows for scrolling, and half the section's width keeps the
        // click clear of the edges, where a press would start a resize.
        QHeaderView* h = t->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2));
    }
    static QString question(QDialog& d) { return text(d, "wiz_question"); }
    // A column without a header item reads as an empty string, so a comparison fails instead of
    // crashing.
    static QString header_text(QTableWidget* t, int c) {
        return t->horizontalHeaderItem(c) ? t->horizontalHeaderItem(c)->text() : QString();
    }
    // QColor::name gives lower-case hex; upper case lets the tests write colours as "#FFF080". The
    // header item must exist here.
    static QString header_color(QTableWidget* t, int c) {
        return t->horizontalHeaderItem(c)->background().color().name().toUpper();
    }
    // The path is queued first because the click itself asks for the file.
    void load(QDialog& d, const QString& file) {
        prompts.answer(file);
        click(d, "file_button");
    }
    // A bank statement with a title row, in code page 932.
    QString bank_csv() {
        // One header row and three data rows. Each data row fills either the deposit or the
        // withdrawal column, never both, which the conversion test relies on to get one line per
        // row.
        return write_file("bank.csv", orvane::cp932::encode("日付,摘要,入金,出金,残高\n"
                                                            "2025/04/01,振込　カトウ,10000,,50000\n"
                                                            "2025/04/02,ＡＴＭ,,3000,47000\n"
                                                            "2025/04/05,電気代,,5400,41600\n"));
    }
    // Reads the database afresh at each call, so a result shows what was written and not what a
    // dialog still holds in memory.
    QList<ImportPattern> stored() const { return PatternRepository(db()).load_all(); }
    // Compound rule ids are given anew by every save.
    static ImportPattern without_rule_ids(ImportPattern p) {
        // The pattern was taken by value, so clearing the ids leaves the caller's copy as it was.
        for (CompoundRule& r : p.compound_rules) r.id = 0;
        return p;
    }
    static QStringList step_chips(QDialog& d) {
        QStringList out;
        for (int i = 0; i < 4; ++i) {
            auto* chip = child<QLabel>(d, QStringLiteral("step_chip_%1").arg(i));
            // isVisibleTo asks whether the chip would show if the dialog did, so this also works
            // before show() and still leaves out a chip that was hidden explicitly.
            if (chip->isVisibleTo(&d)) out << chip->text();
        }
        return out;
    }
};

// The dialog is never shown here: the starting state has to be complete after construction alone.
TEST_F(PatternWizardTest, OpensOnTheFirstStepWithANewPattern) {
    ExcelPatternWizardDialog d(db());
    EXPECT_EQ(d.windowTitle(), "変換設定登録ウィザード");
    // Its size, within the screen it opens on (the frame and panels left room).
    EXPECT_EQ(d.size(), QSize(1080, 740).boundedTo(d.screen()->availableGeometry().size() - QSize(16, 40)).expandedTo(d.minimumSize()));
    // Also the floor in the size check above. An available area of 1024 by 768 gives 1008 by 728;
    // one of 800 by 600 gives 784 by 560, which is raised to 820 by 600.
    EXPECT_EQ(d.minimumSize(), QSize(820, 600));
    // Steps count from 0 while the chips are numbered from ①, so step 0 is chip ①.
    EXPECT_EQ(d.current_step(), 0);
    EXPECT_EQ(child<QLineEdit>(d, "name_edit")->text(), "新規パターン");
    EXPECT_TRUE(child<QPushButton>(d, "type_card_0")->isChecked());
    EXPECT_EQ(step_chips(d), QStringList({"① パターン名・タイプ", "② ファイル・ヘッダー", "③ 仕訳設定"}));
    EXPECT_FALSE(child<QPushButton>(d, "prev_button")->isEnabled());
    EXPECT_EQ(next_text(d), "次へ ▶");
}

// Walks the single type from an empty dialog to the stored pattern, entering columns and deposit
// accounts through the guided panel and the withdrawal side through the tabs.
TEST_F(PatternWizardTest, SinglePatternThroughEveryStep) {
    ExcelPatternWizardDialog d(db());
    // Shown because the test sends real mouse clicks to header sections and checks isVisible,
    // which is false as long as the window is hidden.
    d.show();
    QList<qint64> saved;
    QObject::connect(&d, &ExcelPatternWizardDialog::pattern_saved, [&](qint64 id) {
        saved << id;
        // Emitted once stored, before the confirmation.
        EXPECT_EQ(stored().size(), 1);
        EXPECT_FALSE(prompts.has("information", "保存完了"));
    });

    // Step 1: a name of blanks only is refused.
    child<QLineEdit>(d, "name_edit")->setText("   ");
    click(d, "next_button");
    EXPECT_EQ(prompts.last()->title, "入力エラー");
    EXPECT_EQ(prompts.last()->text, "パターン名を入力してください。");
    EXPECT_EQ(d.current_step(), 0);
    // The outer blanks are there to be trimmed and the inner one to be kept: the confirmation and
    // the stored name both read "みずほ 普通".
    child<QLineEdit>(d, "name_edit")->setText(" みずほ 普通 ");
    click(d, "next_button");
    ASSERT_EQ(d.current_step(), 1);
    EXPECT_TRUE(child<QPushButton>(d, "prev_button")->isEnabled());

    // Step 2: sample, header and footer rows.
    load(d, bank_csv());
    EXPECT_EQ(text(d, "file_label"), "bank.csv");
    // Header, data and footer rows add up to the file's rows: 1 + 3 + 0 = 4 here, and 1 + 2 + 1 =
    // 4 once a footer row is set.
    EXPECT_EQ(text(d, "file_status"), "✅ 4 行 × 5 列　ヘッダー: 1 行 / データ: 3 行 / フッター: 0 行");
    EXPECT_EQ(table(d, "step2_header_table")->rowCount(), 1);
    // The header row is cut off before the data table is filled, so row 0 is the second line of
    // the file. The full-width space has to survive decoding.
    EXPECT_EQ(table(d, "step2_data_table")->item(0, 1)->text(), "振込　カトウ");
    child<QSpinBox>(d, "footer_spin")->setValue(1);
    EXPECT_EQ(table(d, "step2_data_table")->rowCount(), 2);
    EXPECT_EQ(text(d, "file_status"), "✅ 4 行 × 5 列　ヘッダー: 1 行 / データ: 2 行 / フッター: 1 行");
    // Put back to 0 so that step 3 gets all three data rows.
    child<QSpinBox>(d, "footer_spin")->setValue(0);
    // The second entry of the list, stored as "YYYY/MM/DD" and checked after the save.
    combo(d, "date_format_combo")->setCurrentIndex(1);
    click(d, "next_button");
    ASSERT_EQ(d.current_step(), 2);
    EXPECT_EQ(next_text(d), "💾 保存して完了");

    // Step 3: guided date, amount, debit account, skipped credit account, description.
    QTableWidget* data = table(d, "p2_data_table");
    EXPECT_EQ(data->rowCount(), 3);
    EXPECT_EQ(question(d), "日付が入っている列を選んでください  年・月・日が別々の列に分かれている場合は複数列をクリックできます");
    // A date may be spread over several columns, so this step does not advance after a click; the
    // next button ends it.
    click_header(data, 0);
    EXPECT_EQ(text(d, "wiz_date_status"), "  ✅ A列が設定されています");
    EXPECT_EQ(text(d, "wiz_status"), "✅ 「日付」= A列（年/月/日など複数選択可。終わったら「次の項目 ▶」）");
    // A mapped column's header is its letter, a line break and the role's label; an unmapped one
    // shows the letter alone.
    EXPECT_EQ(header_text(data, 0), "A\n日付");
    click(d, "wiz_next_button");
    // A bank's amount step asks first whether deposits and withdrawals share one column.
    EXPECT_EQ(question(d), "入金と出金は同じ1列ですか、別々の2列ですか？  選んでから、その列をクリックしてください");
    EXPECT_TRUE(child<QWidget>(d, "wiz_amount_box")->isVisible());
    EXPECT_EQ(text(d, "wiz_col_assign"), "\u3000未設定");
    // Until one or two columns is chosen, a click cannot tell which role is meant, so it must
    // leave the role at "none" and only show a message.
    click_header(data, 2);
    EXPECT_EQ(text(d, "wiz_status"), "先に、入金と出金が1列か2列かを選んでください");
    EXPECT_EQ(role(d, 2), "none");
    child<QRadioButton>(d, "amount_two_cols_radio")->click();
    EXPECT_EQ(text(d, "wiz_col_hint"), "▼ 入金（受入・お預り）の列をクリックしてください");
    // The first of two amount columns must not end the step: the hint moves from deposit to
    // withdrawal while the question stays the same.
    click_header(data, 2);
    EXPECT_EQ(text(d, "wiz_status"), "✅ C列 → 「入金」を割り当てました");
    EXPECT_EQ(header_color(data, 2), "#FFF080");  // flashed
    EXPECT_EQ(text(d, "wiz_col_hint"), "▼ 出金（払出・お支払）の列をクリックしてください");
    EXPECT_EQ(question(d), "入金と出金は同じ1列ですか、別々の2列ですか？  選んでから、その列をクリックしてください");
    click_header(data, 3);
    EXPECT_EQ(text(d, "wiz_status"), "✅ D列 → 「出金」を割り当てました");
    // Once both columns are set the panel advances by itself after a delay. The wait ends as soon
    // as the question changes, so the 60 seconds only matter on a very slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return question(d).startsWith("デフォルトの借方科目"); }, 60000));
    // By now the yellow flash has given way to the lasting colour of an assigned column.
    EXPECT_EQ(header_color(data, 2), "#D6F0D6");
    EXPECT_EQ(text(d, "wiz_chip_1"), "✓ 金額");
    click_header(data, 4);  // an account step takes no column
    EXPECT_EQ(role(d, 4), "none");
    // The guided account steps edit the deposit defaults: leaving this one writes the trimmed text
    // into def_nyukin_kari.
    entry(d, "wiz_kanjo_edit")->setText(" 普通預金 ");
    click(d, "wiz_next_button");
    EXPECT_EQ(entry(d, "def_nyukin_kari")->text(), "普通預金");
    EXPECT_EQ(child<QPushButton>(d, "wiz_skip_button")->text(), "指定なしで次へ");
    // Skipping the credit account leaves nyukin_kasi_kanjo empty in the saved pattern.
    click(d, "wiz_skip_button");
    click_header(data, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return question(d).startsWith("貸方摘要"); }, 60000));
    EXPECT_EQ(child<QPushButton>(d, "wiz_next_button")->text(), "完了 ✔");
    // Skipping the credit description ends the guide without taking "tekiyo" away from column B,
    // as the roles below show.
    click(d, "wiz_skip_button");
    EXPECT_EQ(question(d), "✅ 全ての列マッピングが完了しました");
    EXPECT_EQ(child<QPushButton>(d, "wiz_next_button")->text(), "列マッピング完了 ✔");
    EXPECT_EQ(roles(d, 5), QStringList({"date", "tekiyo", "nyukin", "syukin", "none"}));

    // Tabs: withdrawal defaults and options.
    entry(d, "def_syukin_kari")->setText("支払手数料");
    entry(d, "def_syukin_kasi")->setText("普通預金");
    combo(d, "def_syukin_zei")->setCurrentText("課税仕入");
    // The second entry is stored as "sha256".
    combo(d, "dup_combo")->setCurrentIndex(1);
    EXPECT_FALSE(child<QCheckBox>(d, "abs_check")->isChecked());

    click(d, "next_button");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(prompts.last()->title, "保存完了");
    EXPECT_EQ(prompts.last()->text, "パターン「みずほ 普通」を保存しました。");
    const QList<ImportPattern> all = stored();
    ASSERT_EQ(all.size(), 1);
    const ImportPattern& p = all[0];
    EXPECT_EQ(p.id, saved[0]);
    EXPECT_EQ(p.name, "みずほ 普通");
    EXPECT_EQ(p.shiwake_type, "single");
    EXPECT_EQ(p.pat_type, "bank");
    // Only columns with a role are stored, so the balance column E, left at "none", has no entry.
    EXPECT_EQ(p.col_map, (QMap<int, QString>{{0, "date"}, {1, "tekiyo"}, {2, "nyukin"}, {3, "syukin"}}));
    EXPECT_EQ(p.header_rows, 1);
    // The header row is found again by its texts.
    EXPECT_EQ(p.header_texts, QStringList({"日付", "摘要", "入金", "出金", "残高"}));
    EXPECT_EQ(p.date_format, "YYYY/MM/DD");
    EXPECT_EQ(p.nyukin_kari_kanjo, "普通預金");
    EXPECT_EQ(p.nyukin_kasi_kanjo, "");
    EXPECT_EQ(p.syukin_kari_kanjo, "支払手数料");
    EXPECT_EQ(p.syukin_kasi_kanjo, "普通預金");
    EXPECT_EQ(p.syukin_zei, "課税仕入");
    EXPECT_EQ(p.dup_check_mode, "sha256");
    EXPECT_EQ(p.amount_col_mode, "split");
    EXPECT_FALSE(p.abs_amount);
    EXPECT_EQ(p.date_source, "col");
    EXPECT_EQ(p.preview_path, path("bank.csv"));
}

// Walks the compound type, which adds a fourth step for rules, and checks that editing, switching
// and removing rules leaves the right lines in each of them.
TEST_F(PatternWizardTest, CompoundPatternFromAWorkbook) {
    // Two sheets; the workbook opens on the second, which the sample shows.
    const QString xlsx = path("salary.xlsx");
    lxw_workbook* wb = workbook_new(xlsx.toUtf8().constData());
    lxw_worksheet* other = workbook_add_worksheet(wb, "メモ");
    worksheet_write_string(other, 0, 0, "表紙", nullptr);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "明細");
    const char* head[3] = {"日付", "摘要", "金額"};
    for (int c = 0; c < 3; ++c) worksheet_write_string(ws, 0, c, head[c], nullptr);
    worksheet_write_string(ws, 1, 0, "2025/05/25", nullptr);
    worksheet_write_string(ws, 1, 1, "給与振込", nullptr);
    worksheet_write_number(ws, 1, 2, 300000, nullptr);
    // Without this the first sheet would stay active and the sample would show only its cover
    // text.
    worksheet_activate(ws);
    // The file is written when the workbook is closed, so this must come before the dialog loads
    // it. Closing also frees the workbook and its sheets, so neither pointer may be used
    // afterwards.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    ExcelPatternWizardDialog d(db());
    d.show();
    child<QLineEdit>(d, "name_edit")->setText("給与口座");
    // Cards 0, 1 and 2 are saved as "single", "compound" and "aggregate_compound".
    click(d, "type_card_1");
    click(d, "next_button");
    EXPECT_EQ(step_chips(d), QStringList({"① パターン名・タイプ", "② ファイル・ヘッダー", "③ 仕訳設定", "④ 複合仕訳ルール"}));
    load(d, xlsx);
    ASSERT_EQ(table(d, "step2_data_table")->rowCount(), 1);
    EXPECT_EQ(table(d, "step2_data_table")->item(0, 1)->text(), "給与振込");
    // The cell holds a number, and the sample shows it without decimals.
    EXPECT_EQ(table(d, "step2_data_table")->item(0, 2)->text(), "300000");
    click(d, "next_button");
    // Step 3 is not the last one for this type, so the button still says next and saving moves to
    // step 4.
    EXPECT_EQ(next_text(d), "次へ ▶");
    // Roles set in the mapping combos bypass the guided panel but end up in the same col_map.
    set_role(d, 0, "date");
    set_role(d, 1, "tekiyo");
    set_role(d, 2, "kingaku");
    EXPECT_EQ(header_text(table(d, "p2_data_table"), 2), "C\n入出金（1列）");
    click(d, "next_button");
    ASSERT_EQ(d.current_step(), 3);
    EXPECT_EQ(d.working_pattern().col_map.size(), 3);  // collected on the way
    EXPECT_EQ(next_text(d), "💾 保存して完了");

    // No rule yet: the placeholder, and no line can be added.
    auto* side = child<QStackedWidget>(d, "rule_side");
    // Page 0 of the side stack is the placeholder and page 1 the rule form, which appears once a
    // rule is selected.
    EXPECT_EQ(side->currentIndex(), 0);
    click(d, "add_line_button");
    EXPECT_EQ(table(d, "line_table")->rowCount(), 0);

    // Adding a rule also selects it, so the form that appears next edits "ルール1".
    click(d, "add_rule_button");
    auto* list = child<QListWidget>(d, "rule_list");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "ルール1");
    EXPECT_EQ(side->currentIndex(), 1);
    child<QLineEdit>(d, "rule_name_edit")->setText(" 給与 ");
    // One keyword per line: blanks around a word are trimmed and empty lines dropped, which leaves
    // 給与 and 賞与.
    child<QPlainTextEdit>(d, "rule_keywords_edit")->setPlainText("給与\n 賞与 \n\n");
    QTableWidget* lines = table(d, "line_table");
    for (int i = 0; i < 3; ++i) click(d, "add_line_button");
    ASSERT_EQ(lines->rowCount(), 3);
    // The cast is unchecked, so c must be a column that holds a combo: 2 and 5 for the debit and
    // credit tax, 6 for the amount mode. The other columns used here are 0 and 3 for the accounts,
    // 7 for the expression and 8 for the description.
    const auto cell_combo = [&](int r, int c) { return static_cast<QComboBox*>(lines->cellWidget(r, c)); };
    // A new line starts with the same values as a default CompoundLine. The comparison at the end
    // depends on this, since it sets only the fields typed here.
    EXPECT_EQ(cell_combo(0, 6)->currentData().toString(), "fixed");
    EXPECT_EQ(cell_combo(0, 2)->currentText(), "対象外");
    lines->item(0, 0)->setText("給与手当");
    lines->item(0, 3)->setText("普通預金");
    lines->item(1, 0)->setText("普通預金");
    lines->item(1, 3)->setText("預り金");
    cell_combo(1, 6)->setCurrentIndex(cell_combo(1, 6)->findData("ratio"));
    lines->item(1, 7)->setText("0.1");
    cell_combo(1, 5)->setCurrentText("課税仕入");
    lines->item(1, 8)->setText("源泉所得税");
    // Column 9 holds each row's own delete button. Removing the third line must leave the first
    // two as entered.
    static_cast<QPushButton*>(lines->cellWidget(2, 9))->click();
    EXPECT_EQ(lines->rowCount(), 2);

    // Back and forward again: the form was stored into its rule.
    click(d, "prev_button");
    click(d, "next_button");
    EXPECT_EQ(list->item(0)->text(), "給与");
    EXPECT_EQ(lines->rowCount(), 2);
    // A second rule, then removed again.
    click(d, "add_rule_button");
    // The new rule's form has to start empty; lines left over from the first rule would end up
    // stored in both.
    EXPECT_EQ(list->item(1)->text(), "ルール2");
    EXPECT_EQ(lines->rowCount(), 0);
    click(d, "del_rule_button");
    EXPECT_EQ(list->count(), 1);
    // Removing the selected rule selects the remaining one and loads its two lines back into the
    // form.
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(lines->rowCount(), 2);
    // The check box in the list is the rule's enabled flag. Clearing it must keep the name,
    // keywords and lines.
    list->item(0)->setCheckState(Qt::Unchecked);

    click(d, "next_button");
    ASSERT_EQ(d.result(), QDialog::Accepted);
    // value(0) gives a default pattern when nothing was stored, so a failed save shows up as
    // mismatches instead of an out-of-range access.
    const ImportPattern p = stored().value(0);
    EXPECT_EQ(p.shiwake_type, "compound");
    EXPECT_EQ(p.col_map, (QMap<int, QString>{{0, "date"}, {1, "tekiyo"}, {2, "kingaku"}}));
    ASSERT_EQ(p.compound_rules.size(), 1);
    const CompoundRule& r = p.compound_rules[0];
    EXPECT_EQ(r.name, "給与");
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(r.keywords, QStringList({"給与", "賞与"}));
    CompoundLine first;
    first.kari_kanjo = "給与手当";
    first.kasi_kanjo = "普通預金";
    CompoundLine second;
    second.kari_kanjo = "普通預金";
    second.kasi_kanjo = "預り金";
    second.kasi_zei = "課税仕入";
    second.amount_mode = "ratio";
    second.amount_expr = "0.1";
    second.tekiyo = "源泉所得税";
    EXPECT_EQ(r.lines, (QList<CompoundLine>{first, second}));
}

// Walks the aggregate type, where columns are chosen by clicking the preview. The first click sets
// the amount, the second the description, and once both are set a menu asks which one to move.
TEST_F(PatternWizardTest, AggregatePatternPicksColumnsInThePreview) {
    ExcelPatternWizardDialog d(db());
    d.show();
    child<QLineEdit>(d, "name_edit")->setText("楽天カード");
    click(d, "type_card_2");
    click(d, "next_button");
    EXPECT_EQ(step_chips(d), QStringList({"① パターン名・タイプ", "② ファイル・ヘッダー", "③ 集計複合仕訳設定"}));
    load(d, write_file("card.csv", orvane::cp932::encode("利用日,利用先,金額\n2025/04/01,タクシー,1200\n"
                                                          "2025/04/03,書店,800\n")));
    click(d, "next_button");
    ASSERT_EQ(d.current_step(), 2);
    // Step number and page index differ for this type: its third step, number 2, shows page 4 of
    // the stack.
    EXPECT_EQ(child<QStackedWidget>(d, "page_stack")->currentIndex(), 4);
    EXPECT_EQ(next_text(d), "💾 保存して完了");
    QTableWidget* pv = table(d, "p4_preview");
    ASSERT_EQ(pv->rowCount(), 2);
    EXPECT_EQ(text(d, "p4_amount_state"), "（未選択）");

    // Positions are zero-based, so column 2 is shown as letter C and as the third column.
    click_header(pv, 2);
    EXPECT_EQ(text(d, "p4_amount_state"), "列 C（3列目）");
    EXPECT_EQ(header_text(pv, 2), "💴 C");
    EXPECT_EQ(header_color(pv, 2), "#B8EEB8");
    click_header(pv, 2);  // the same column may describe too
    EXPECT_EQ(text(d, "p4_tekiyo_state"), "列 C（3列目）");
    // When one column serves as both amount and description, the header keeps the amount's mark.
    EXPECT_EQ(header_text(pv, 2), "💴 C");
    // Both set: a menu chooses; dismissed, nothing changes.
    // Answers the column menu once it is shown: an action's position, or -1 to dismiss it.
    QStringList menu_texts;
    // Must be called before the click that opens the menu, because the answer has to come while
    // the menu is up.
    const auto answer_menu = [&](int action) {
        auto* poll = new QTimer(&d);
        // poll and action are copied because answer_menu has already returned when the timer
        // fires; d and menu_texts are locals of the test and still exist then.
        QObject::connect(poll, &QTimer::timeout, [&, poll, action] {
            auto* menu = d.findChild<QMenu*>("p4_col_menu");
            // The menu is not up yet, so the next tick, 20 ms later, looks again.
            if (!menu || !menu->isVisible()) return;
            // Stopped before the menu is answered so that no later tick answers a second time.
            // deleteLater is needed because this code runs inside the timer's own signal.
            poll->stop();
            poll->deleteLater();
            // The texts are copied while the menu is still open, so the test can compare them
            // after it has gone.
            menu_texts.clear();
            for (QAction* a : menu->actions()) menu_texts << a->text();
            if (action < 0) {
                menu->close();
            } else {
                // Chosen by keyboard, the way a user would: the entry is made current and Return
                // triggers it.
                menu->setActiveAction(menu->actions().at(action));
                QTest::keyClick(menu, Qt::Key_Return);
            }
        });
        poll->start(20);
    };
    answer_menu(-1);
    click_header(pv, 0);
    EXPECT_EQ(text(d, "p4_tekiyo_state"), "列 C（3列目）");
    EXPECT_EQ(text(d, "p4_amount_state"), "列 C（3列目）");
    // Position 1 is the description entry, so the description moves from C to B while the amount
    // stays on C.
    answer_menu(1);
    click_header(pv, 1);
    EXPECT_EQ(menu_texts, QStringList({"💴 金額列に設定（列 B）", "📝 摘要列に設定（列 B）"}));
    EXPECT_EQ(text(d, "p4_tekiyo_state"), "列 B（2列目）");
    EXPECT_EQ(header_text(pv, 1), "📝 B");
    EXPECT_EQ(header_color(pv, 1), "#B8D4F0");
    // #D4F0D4 marks a column that holds neither the amount nor the description.
    EXPECT_EQ(header_color(pv, 0), "#D4F0D4");

    child<QLineEdit>(d, "p4_credit_edit")->setText(" 未払金 ");
    child<QLineEdit>(d, "p4_credit_hojo_edit")->setText("楽天");
    child<QLineEdit>(d, "p4_kari_edit")->setText("旅費交通費");
    click(d, "next_button");
    ASSERT_EQ(d.result(), QDialog::Accepted);
    const ImportPattern p = stored().value(0);
    EXPECT_EQ(p.shiwake_type, "aggregate_compound");
    // The amount column is kept in amount_col, counted from 0, and not in col_map, which holds the
    // description alone.
    EXPECT_EQ(p.amount_col, 2);
    EXPECT_EQ(p.col_map, (QMap<int, QString>{{1, "tekiyo"}}));
    EXPECT_EQ(p.credit_kanjo, "未払金");
    EXPECT_EQ(p.credit_hojo, "楽天");
    EXPECT_EQ(p.default_kari_kanjo, "旅費交通費");
    EXPECT_EQ(p.default_kari_hojo, "");
    // Nothing in this test picks a date source; an aggregate pattern is saved with this one.
    EXPECT_EQ(p.date_source, "sheet_name");

    // Reset both columns: saved as none, roles dropped.
    ExcelPatternWizardDialog again(db(), p);
    again.show();
    EXPECT_EQ(text(again, "p4_amount_state"), "列 C（3列目）");
    EXPECT_EQ(text(again, "p4_tekiyo_state"), "列 B（2列目）");
    EXPECT_EQ(child<QLineEdit>(again, "p4_credit_edit")->text(), "未払金");
    click(again, "p4_amount_state_reset");
    click(again, "p4_tekiyo_state_reset");
    click(again, "next_button");
    click(again, "next_button");
    click(again, "next_button");
    const ImportPattern back = stored().value(0);
    // -1 stands for no amount column, since 0 would mean column A.
    EXPECT_EQ(back.amount_col, -1);
    EXPECT_TRUE(back.col_map.isEmpty());
}

// Changes name, header rows, roles and rules, then leaves without saving. The dialog must have
// worked on a copy of its own, so both the caller's object and the database stay as they were.
TEST_F(PatternWizardTest, CancelLeavesTheCallersPatternAndTheStore) {
    ImportPattern p;
    p.name = "給与口座";
    p.shiwake_type = "compound";
    p.col_map = {{0, "date"}, {2, "kingaku"}};
    CompoundRule r;
    r.name = "給与";
    r.keywords = {"給与"};
    r.lines = {CompoundLine{}};
    p.compound_rules = {r};
    PatternRepository(db()).save(p);
    // Copied after the save, so it holds the pattern exactly as it is handed to the dialog.
    const ImportPattern caller = p;
    const QList<ImportPattern> before = stored();

    // Both ways out, the cancel button and closing the window, must end as rejected and emit no
    // pattern_saved.
    for (bool by_close : {false, true}) {
        ExcelPatternWizardDialog d(db(), p);
        d.show();
        QList<qint64> saved;
        QObject::connect(&d, &ExcelPatternWizardDialog::pattern_saved, [&](qint64 id) { saved << id; });
        child<QLineEdit>(d, "name_edit")->setText("別名");
        click(d, "next_button");
        child<QSpinBox>(d, "header_spin")->setValue(5);
        click(d, "next_button");
        set_role(d, 1, "tekiyo");
        click(d, "next_button");
        click(d, "add_rule_button");
        click(d, "del_rule_button");
        // The pattern came with one rule and another was added, so two removals empty the working
        // copy while the caller's keeps its rule.
        click(d, "del_rule_button");
        EXPECT_TRUE(d.working_pattern().compound_rules.isEmpty());
        if (by_close)
            d.close();
        else
            click(d, "cancel_button");
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_TRUE(saved.isEmpty());
        EXPECT_TRUE(p == caller);
        EXPECT_TRUE(stored() == before);
    }
}

// Giving up on a date column must clear the role from each column that holds it, whether by
// skipping or by choosing another source. One column left behind would still be read as part of a
// date.
TEST_F(PatternWizardTest, SkipManualAndSheetNameTakeTheDateFromEveryColumn) {
    const QString csv = write_file("ymd.csv", "年,月,日,金額\n2025,4,1,100\n");
    const struct {
        const char* action;
        const char* status;  // date status afterwards, on the date step
    } cases[] = {
        {"wiz_skip_button", "  未設定"},
        {"date_manual_radio", "  → 取込時に手入力します"},
        {"date_sheet_radio", "  未設定"},
    };
    for (const auto& c : cases) {
        ExcelPatternWizardDialog d(db());
        d.show();
        click(d, "next_button");
        load(d, csv);
        click(d, "next_button");
        QTableWidget* data = table(d, "p2_data_table");
        // The date role adds up over clicks where one-column roles move, so A, B and C all hold it
        // afterwards.
        for (int col : {0, 1, 2}) click_header(data, col);
        EXPECT_EQ(text(d, "wiz_status"), "✅ 「日付」= A・B・C列（年/月/日など複数選択可。終わったら「次の項目 ▶」）");
        click_header(data, 1);  // a second click releases a date column
        EXPECT_EQ(text(d, "wiz_status"), "B列の「日付」を解除しました");
        click_header(data, 1);
        EXPECT_EQ(roles(d, 4), QStringList({"date", "date", "date", "none"})) << c.action;
        // The radio buttons stay on the date step, while skip goes on to the next one. The skip
        // case therefore steps back before the status is read.
        if (QString(c.action).endsWith("radio")) {
            child<QRadioButton>(d, c.action)->click();
            click_header(data, 3);  // no column while the date is not taken from one
        } else {
            click(d, c.action);
            click(d, "wiz_prev_button");
        }
        EXPECT_EQ(roles(d, 4), QStringList({"none", "none", "none", "none"})) << c.action;
        EXPECT_EQ(text(d, "wiz_date_status"), c.status) << c.action;
        EXPECT_EQ(header_text(data, 0), "A") << c.action;
    }
}

// Opens stored patterns and saves them without an edit. Settings the wizard does not offer, or
// values it does not know, must come back as they were instead of being replaced by what its
// widgets can show.
TEST_F(PatternWizardTest, StoredPatternIsShownAndSavedBackUnchanged) {
    ImportPattern p;
    p.name = "三井住友 当座";
    p.pat_type = "general";
    // A column beyond the rows the wizard offers is kept as stored.
    p.col_map = {{0, "date"}, {1, "tekiyo"}, {2, "nyukin"}, {3, "syukin"}, {5, "biko"}, {700, "zandaka"}};
    p.header_rows = 2;
    p.footer_rows = 1;
    p.date_format = "YYYY-MM-DD";
    p.nyukin_kari_kanjo = "当座預金";
    p.nyukin_kari_hojo = "本店";
    p.nyukin_kasi_kanjo = "売掛金";
    p.nyukin_kasi_hojo = "A社";
    p.nyukin_zei = "課税売上";
    p.syukin_kari_kanjo = "買掛金";
    p.syukin_kari_hojo = "B社";
    p.syukin_kasi_kanjo = "当座預金";
    p.syukin_kasi_hojo = "本店";
    p.syukin_zei = "課税仕入10%";  // a client's own name, outside the five
    p.dup_check_mode = "none";
    // Kept as stored although the columns are mapped as separate deposit and withdrawal; the
    // wizard must not derive the mode from the mapping when it saves.
    p.amount_col_mode = "single";
    p.abs_amount = false;
    p.watch_folder = "/data/in";
    p.compound_kasi_mode = "sum";
    p.enabled = false;
    // Four rows of six columns: with two header rows and one footer row, a single data row is
    // left.
    p.preview_path = write_file("kept.csv", "a,b,c,d,e,f\n1,2,3,4,5,6\n7,8,9,10,11,12\n13,14,15,16,17,18\n");
    // Per-line settings as the list editor makes them; saving from the wizard has to carry them
    // along.
    p.line_configs = {orvane::json::ordered::parse(R"({"amount_col": 2})")};
    p.shiwake_type = "compound";
    CompoundRule r;
    r.name = "振替";
    r.keywords = {"振替"};
    r.date_mode = "fixed";
    r.date_value = "2025/04/30";
    CompoundLine a;
    a.kari_kanjo = "普通預金";
    a.amount_mode = "counterpart_sum";
    a.kari_zei = "課税仕入8%（軽）";
    CompoundLine b;
    b.kasi_kanjo = "当座預金";
    b.amount_mode = "by_formula";  // no mode of ours
    b.amount_expr = "x*2";
    r.lines = {a, b};
    p.compound_rules = {r};
    PatternRepository(db()).save(p);
    // Read back from the store so that the comparison starts from what was really stored.
    const ImportPattern original = stored().value(0);

    ExcelPatternWizardDialog d(db(), original);
    d.show();
    EXPECT_EQ(child<QLineEdit>(d, "name_edit")->text(), "三井住友 当座");
    EXPECT_TRUE(child<QPushButton>(d, "type_card_1")->isChecked());
    EXPECT_EQ(child<QSpinBox>(d, "header_spin")->value(), 2);
    EXPECT_EQ(combo(d, "date_format_combo")->currentText(), "YYYY-MM-DD");
    EXPECT_EQ(text(d, "file_label"), "kept.csv");
    EXPECT_EQ(roles(d, 6), QStringList({"date", "tekiyo", "nyukin", "syukin", "none", "biko"}));
    // A tax name outside the standard list is put first in the combo so that it can be shown and
    // saved again.
    EXPECT_EQ(combo(d, "def_syukin_zei")->itemText(0), "課税仕入10%");
    EXPECT_EQ(combo(d, "def_syukin_zei")->currentText(), "課税仕入10%");
    EXPECT_EQ(combo(d, "amount_col_mode_combo")->currentData().toString(), "single");
    for (int i = 0; i < 3; ++i) click(d, "next_button");
    ASSERT_EQ(d.current_step(), 3);
    QTableWidget* lines = table(d, "line_table");
    ASSERT_EQ(lines->rowCount(), 2);
    const auto cell_combo = [&](int r, int c) { return static_cast<QComboBox*>(lines->cellWidget(r, c)); };
    QStringList modes;
    // Exactly five entries: the unknown mode of the second line is not added to the first line's
    // choices.
    for (int i = 0; i < cell_combo(0, 6)->count(); ++i) modes << cell_combo(0, 6)->itemText(i);
    EXPECT_EQ(modes, QStringList({"明細の金額をそのまま", "手入力", "比率 (×0.5 など)", "差額自動", "相手方合計を利用"}));
    EXPECT_EQ(cell_combo(0, 6)->currentText(), "相手方合計を利用");
    // An unknown mode is shown by its raw key, which lets it be saved back unchanged.
    EXPECT_EQ(cell_combo(1, 6)->currentText(), "by_formula");
    EXPECT_EQ(cell_combo(0, 2)->currentText(), "課税仕入8%（軽）");
    click(d, "next_button");
    ASSERT_EQ(d.result(), QDialog::Accepted);
    // Rule ids differ after any save, so they are cleared on both sides before comparing.
    EXPECT_EQ(without_rule_ids(stored().value(0)), without_rule_ids(original));

    // An aggregate pattern the same way.
    ImportPattern agg;
    agg.name = "カード集計";
    agg.shiwake_type = "aggregate_compound";
    agg.col_map = {{4, "tekiyo"}};
    agg.amount_col = 3;
    agg.credit_kanjo = "未払金";
    agg.credit_hojo = "JCB";
    agg.default_kari_kanjo = "消耗品費";
    agg.default_kari_hojo = "備品";
    agg.date_source = "sheet_name";
    agg.abs_amount = false;
    agg.header_rows = 3;
    PatternRepository(db()).save(agg);
    ExcelPatternWizardDialog a2(db(), agg);
    for (int i = 0; i < 3; ++i) click(a2, "next_button");
    ASSERT_EQ(a2.result(), QDialog::Accepted);
    // The second stored pattern; the compound one saved above is still the first.
    EXPECT_EQ(stored().value(1), agg);
}

// Makes the database refuse one rule in the middle of a save, then checks that the store is as
// before and the dialog still holds the user's entries.
TEST_F(PatternWizardTest, FailedSaveKeepsTheStoredRulesAndSaysSo) {
    ImportPattern p;
    p.name = "給与口座";
    p.shiwake_type = "compound";
    CompoundRule r;
    r.name = "給与";
    p.compound_rules = {r};
    PatternRepository(db()).save(p);
    const QList<ImportPattern> before = stored();
    {
        // In a block of its own so that the connection is closed before the dialog uses the
        // database.
        auto con = orvane::sql::Database::open(db());
        // RAISE(ABORT) undoes only the statement that failed. Rows written or deleted earlier in
        // the same save return only when the whole transaction is rolled back, which the
        // comparison with before checks.
        con.exec("CREATE TRIGGER no_second AFTER INSERT ON pat_compound_rule WHEN NEW.name = '賞与'"
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    ExcelPatternWizardDialog d(db(), p);
    QList<qint64> saved;
    QObject::connect(&d, &ExcelPatternWizardDialog::pattern_saved, [&](qint64 id) { saved << id; });
    for (int i = 0; i < 3; ++i) click(d, "next_button");
    click(d, "add_rule_button");
    child<QLineEdit>(d, "rule_name_edit")->setText("賞与");
    click(d, "next_button");
    EXPECT_EQ(prompts.last()->kind, "critical");
    EXPECT_EQ(prompts.last()->title, "保存エラー");
    EXPECT_TRUE(prompts.last()->text.startsWith("パターンを保存できませんでした。保存済みの内容は変更されていません。\n"));
    EXPECT_TRUE(prompts.last()->text.contains("refused"));
    EXPECT_TRUE(saved.isEmpty());
    // The dialog stays open on the rule step, so the user can try again.
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.current_step(), 3);
    EXPECT_TRUE(stored() == before);
    EXPECT_EQ(d.working_pattern().compound_rules.size(), 2);  // nothing entered is lost
}

// Makes the same settings in the wizard and in the list editor, which store them in different
// forms, and requires both patterns to convert the bank file to identical lines.
TEST_F(PatternWizardTest, ConvertsLikeTheSameSettingsMadeInTheListEditor) {
    const QString csv = bank_csv();
    // Kept from the signal because the store holds two patterns in the end and the id tells them
    // apart.
    qint64 wizard_id = 0;
    {
        ExcelPatternWizardDialog d(db());
        d.show();
        QObject::connect(&d, &ExcelPatternWizardDialog::pattern_saved, [&](qint64 id) { wizard_id = id; });
        child<QLineEdit>(d, "name_edit")->setText("ウィザード");
        click(d, "next_button");
        load(d, csv);
        click(d, "next_button");
        click_header(table(d, "p2_data_table"), 0);
        click(d, "wiz_next_button");
        click(d, "wiz_skip_button");  // no signed amount column
        entry(d, "wiz_kanjo_edit")->setText("普通預金");
        click(d, "wiz_next_button");
        entry(d, "wiz_kanjo_edit")->setText("売上高");
        click(d, "wiz_next_button");
        click_header(table(d, "p2_data_table"), 1);
        set_role(d, 2, "nyukin");
        set_role(d, 3, "syukin");
        // typed as a user types: the withdrawal's tax follows the account
        QLineEdit* typed = entry(d, "def_syukin_kari")->lineEdit();
        typed->setText("支払手数料");
        emit typed->textEdited(typed->text());
        emit typed->editingFinished();
        entry(d, "def_syukin_kasi")->setText("普通預金");
        click(d, "next_button");
        ASSERT_EQ(d.result(), QDialog::Accepted);
    }
    qint64 editor_id = 0;
    {
        tabrel::SetteiListEditorDialog e(db());
        e.show();
        QObject::connect(&e, &tabrel::SetteiListEditorDialog::pattern_saved,
                         [&](const ImportPattern& p) { editor_id = p.id; });
        load(e, csv);
        auto* pv = e.findChild<QTableWidget*>("preview_table");
        // Selects a cell in the top preview row, then presses a button that gives its column the
        // part to play. The preview must be laid out, since the click is placed by the cell's
        // rectangle.
        const auto pick = [&](int col, const char* assign) {
            QTest::mouseClick(pv->viewport(), Qt::LeftButton, {}, pv->visualItemRect(pv->item(0, col)).center());
            click(e, assign);
        };
        // One setting per amount column: C for deposits, D for withdrawals, with the same accounts
        // the wizard was given above.
        const struct {
            int amount;
            const char *kari, *kasi;
        } settings[] = {{2, "普通預金", "売上高"}, {3, "支払手数料", "普通預金"}};
        for (const auto& s : settings) {
            pick(0, "assign_date");
            pick(s.amount, "assign_amount");
            pick(1, "assign_tekiyo");
            entry(e, "kari_kanjo_edit")->setText(s.kari);
            entry(e, "kasi_kanjo_edit")->setText(s.kasi);
            click(e, "add_button");
        }
        click(e, "save_button");
        ASSERT_EQ(e.result(), QDialog::Accepted);
    }
    ImportPattern by_wizard, by_editor;
    // The conditional yields one of the two variables to assign to. Whatever is not the wizard's
    // pattern counts as the editor's, which the id check below confirms.
    for (const ImportPattern& p : stored()) (p.id == wizard_id ? by_wizard : by_editor) = p;
    ASSERT_EQ(by_editor.id, editor_id);
    // The wizard describes the file by column roles and leaves this list empty, while the editor
    // stores one entry for each setting added.
    EXPECT_TRUE(by_wizard.line_configs.isEmpty());
    EXPECT_EQ(by_editor.line_configs.size(), 2);

    const tabrel::Rows rows = tabrel::ExcelImporter::load_file(csv);
    const tabrel::PatternMap wm = tabrel::to_pattern_map(by_wizard);
    const tabrel::PatternMap em = tabrel::to_pattern_map(by_editor);
    tabrel::ExcelImporter wizard_engine(wm), editor_engine(em);
    const QList<tabrel::ShiwakeLine> lines = wizard_engine.apply_pattern(rows);
    EXPECT_EQ(lines, editor_engine.apply_pattern(rows));
    // Equality alone would also hold if both engines were wrong in the same way, so fixed values
    // follow: three data rows give three lines, and the empty amount cells give none.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].kari_kanjo_name, "普通預金");
    EXPECT_EQ(lines[0].kasi_kanjo_name, "売上高");
    EXPECT_EQ(lines[0].kingaku, 10000);
    EXPECT_EQ(lines[0].tekiyo, "振込　カトウ");
    EXPECT_EQ(lines[2].kari_kanjo_name, "支払手数料");
    EXPECT_EQ(lines[2].kingaku, 5400);
    EXPECT_EQ(lines[2].shi_date, QDate(2025, 4, 5));
}

// Reads samples that differ in separator, encoding and extension, then files that cannot be read.
// An unreadable text file empties the sample quietly, while a workbook that fails to open brings a
// message.
TEST_F(PatternWizardTest, SampleFilesAreCutDecodedOrRefused) {
    QByteArray big;
    for (int r = 0; r < 100; ++r) {
        QStringList cells;
        for (int c = 0; c < 50; ++c) cells << QString::number(r * 100 + c);
        // Each cell holds row times 100 plus column, so its text tells where it came from. Of 100
        // rows and 50 columns only 60 by 30 are kept; the last row is number 59, and its column B
        // reads 5901.
        big += cells.join(';').toUtf8() + "\n";
    }
    // Covers semicolon, tab, comma and pipe as separators, code page 932 and UTF-8 with a byte
    // order mark, and an extension in capitals.
    const struct {
        const char* file;
        QByteArray bytes;
        int rows, cols;      // sample size
        QString last_b;      // column B of the last data row
    } cases[] = {
        {"big.csv", big, 60, 30, "5901"},
        {"sjis.txt", orvane::cp932::encode("日付\t摘要\n2025/1/5\t振込　ｶﾄｳ\n"), 2, 2, "振込　ｶﾄｳ"},
        {"bom.csv", "\xEF\xBB\xBF" "a,b\n1,é\n", 2, 2, "é"},
        {"UPPER.CSV", "a|b|c\n1|2|3\n", 2, 3, "2"},
    };
    for (const auto& c : cases) {
        ExcelPatternWizardDialog d(db());
        click(d, "next_button");
        load(d, write_file(c.file, c.bytes));
        QTableWidget* data = table(d, "step2_data_table");
        // One is added for the header row, which the data table does not contain.
        EXPECT_EQ(data->rowCount() + 1, c.rows) << c.file;
        EXPECT_EQ(data->columnCount(), c.cols) << c.file;
        EXPECT_EQ(data->item(data->rowCount() - 1, 1)->text(), c.last_b) << c.file;
        EXPECT_EQ(d.working_pattern().preview_path, path(c.file));
        if (c.cols == 30) {
            // One footer row cuts the last of the 60 rows read.
            child<QSpinBox>(d, "footer_spin")->setValue(1);
            // 60 rows read, less one header and one footer row, leave 58.
            EXPECT_EQ(data->rowCount(), 58);
            // Letters run on after Z: index 25 is Z, 26 is AA, and 29 is AD.
            EXPECT_EQ(data->horizontalHeaderItem(29)->text(), "AD");
        }
    }

    ExcelPatternWizardDialog d(db());
    click(d, "next_button");
    // A readable sample comes first so that there is something in the tables to stay.
    load(d, write_file("good.csv", "x,y\n1,2\n"));
    prompts.clear();
    // Neither encoding reads it: the sample empties, no message, the tables stay.
    load(d, write_file("binary.csv", "\xFF\xFE\x80\x81\xFD"));
    // The last prompt is still the one that asked for the file, so no message came after it.
    EXPECT_EQ(prompts.last()->kind, "open");
    EXPECT_EQ(text(d, "file_label"), "binary.csv");
    EXPECT_EQ(table(d, "step2_data_table")->item(0, 0)->text(), "1");
    // A workbook reader that cannot open the file.
    for (const char* bad : {"fake.xls", "fake.xlsx"}) {
        load(d, write_file(bad, "not a workbook"));
        EXPECT_EQ(prompts.last()->title, "読み込みエラー") << bad;
        EXPECT_TRUE(prompts.last()->text.startsWith("ファイルを開けませんでした:\n")) << bad;
        EXPECT_EQ(text(d, "file_label"), "binary.csv");
    }
}

// Covers the guided panel when roles change quickly, when they change from the mapping tab, and
// when the dialog closes while an advance is still waiting.
TEST_F(PatternWizardTest, GuidedStepsMoveRolesAndStopWithTheDialog) {
    const QString csv = write_file("s.csv", "a,b,c\n1,2,3\n");
    ExcelPatternWizardDialog d(db());
    d.show();
    click(d, "next_button");
    click(d, "next_button");
    // Without a sample there are no rows: nothing to click, steps pass empty.
    EXPECT_EQ(table(d, "p2_data_table")->columnCount(), 0);
    click(d, "prev_button");
    load(d, csv);
    click(d, "next_button");
    QTableWidget* data = table(d, "p2_data_table");
    click(d, "wiz_next_button");
    // One-column step: a second column takes the role over; two quick clicks advance twice.
    child<QRadioButton>(d, "amount_one_col_radio")->click();
    // The amount step is number 1 of the guide. Each click schedules its own advance, so the panel
    // passes the debit account and lands on the credit account, number 3.
    click_header(data, 0);
    click_header(data, 1);
    EXPECT_EQ(roles(d, 3), QStringList({"none", "kingaku", "none"}));
    EXPECT_EQ(header_text(data, 0), "A");
    ASSERT_TRUE(QTest::qWaitFor([&] { return question(d).startsWith("デフォルトの貸方科目"); }, 60000));
    // The mapping tab's roles reach the panel.
    click(d, "wiz_prev_button");
    click(d, "wiz_prev_button");
    set_role(d, 2, "kingaku");
    // Leaving the step and coming back makes the panel read the roles again. B and C both hold
    // "kingaku" now, and the status names the first of them.
    click(d, "wiz_next_button");
    click(d, "wiz_prev_button");
    EXPECT_EQ(text(d, "wiz_col_assign"), "✅ B列が設定されています");
    // Skip takes the role from every column holding it.
    click(d, "wiz_skip_button");
    EXPECT_EQ(roles(d, 3), QStringList({"none", "none", "none"}));

    // A pending advance does not outlive the dialog.
    click(d, "wiz_prev_button");
    click_header(data, 2);
    prompts.answer(true);  // closing with entered values asks first
    d.reject();
    // Taken right after closing, so any later difference comes from a timer that was still
    // running.
    const QString before = question(d);
    QTest::qWait(900);
    EXPECT_EQ(question(d), before);
    EXPECT_EQ(header_color(data, 2), "#FFF080");  // the flash end was dropped too
}

// Checks which dropped files the file step takes, and how account suggestions come from the master
// tables and narrow to the chosen account.
TEST_F(PatternWizardTest, DropsOnTheFileStepAndSuggestionsFromTheMasters) {
    {
        auto con = orvane::sql::Database::open(db());
        con.exec("CREATE TABLE mst_kamoku(id INTEGER PRIMARY KEY, kanjo_name TEXT, taishaku_kubun TEXT,"
                 " display_order INTEGER, is_valid INTEGER)");
        con.exec("CREATE TABLE mst_hojo_kamoku(kanjo_id INTEGER, hojo_name TEXT, display_order INTEGER,"
                 " is_valid INTEGER)");
        // The display order runs against the ids, and the invalid account has the lowest order, so
        // a list that is unsorted or unfiltered cannot pass.
        con.exec("INSERT INTO mst_kamoku VALUES (1,'普通預金','資産',2,1),(2,'現金','資産',1,1),(3,'旧科目','資産',0,0)");
        // Two valid sub-accounts for 普通預金 stored in reverse order, one invalid entry, and one that
        // belongs to 現金.
        con.exec("INSERT INTO mst_hojo_kamoku VALUES (1,'B銀行',2,1),(1,'A銀行',1,1),(1,'閉鎖',0,0),(2,'小口',1,1)");
    }
    ImportPattern gone;
    gone.preview_path = path("moved/sample.csv");
    ExcelPatternWizardDialog d(db(), gone);
    EXPECT_TRUE(prompts.shown.isEmpty());  // a sample that has gone is passed over
    EXPECT_EQ(text(d, "file_label"), "ファイル未選択");

    // Drops: the first file of a known kind is read, anything else refused.
    const QString csv = write_file("drop.csv", "x,y,z\n1,2,3\n");
    QWidget* page = child<QWidget>(d, "file_page");
    // Sends a drag-enter or a drop straight to the page and tells whether it was accepted.
    // sendEvent returns after handling, so the local mime data lives long enough.
    const auto drag = [&](const QStringList& files, bool drop) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : files) urls << QUrl::fromLocalFile(f);
        mime.setUrls(urls);
        if (drop) {
            QDropEvent ev(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(page, &ev);
            return ev.isAccepted();
        }
        QDragEnterEvent ev(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page, &ev);
        return ev.isAccepted();
    };
    EXPECT_FALSE(drag({path("a.pdf"), path("b.docx")}, false));
    // Drag-enter judges by the file name alone, in either case: B.XLS is never created here.
    EXPECT_TRUE(drag({path("a.pdf"), path("B.XLS")}, false));
    // The PDF is passed over and the CSV read; the workbook after it is ignored, since the first
    // known kind wins.
    EXPECT_TRUE(drag({path("a.pdf"), csv, path("later.xlsx")}, true));
    EXPECT_EQ(text(d, "file_label"), "drop.csv");
    EXPECT_EQ(d.working_pattern().preview_path, csv);

    // Reads the model behind the completer, so it gives the full suggestion list in its order,
    // whatever has been typed.
    const auto items = [&](const char* name) {
        auto* model = entry(d, name)->findChild<QLineEdit*>()->completer()->model();
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, 0).data().toString();
        return out;
    };
    EXPECT_EQ(items("def_nyukin_kari"), QStringList({"現金", "普通預金"}));
    // With no account chosen, sub-accounts of all accounts are offered, grouped by account.
    // Sorting by display_order alone would put 小口 before B銀行.
    EXPECT_EQ(items("def_nyukin_kari_hojo"), QStringList({"A銀行", "B銀行", "小口"}));
    entry(d, "def_nyukin_kari")->setText("普通預金");
    EXPECT_EQ(items("def_nyukin_kari_hojo"), QStringList({"A銀行", "B銀行"}));
    // The withdrawal side has its own account field, so the choice on the deposit side must not
    // narrow its list.
    EXPECT_EQ(items("def_syukin_kari_hojo"), QStringList({"A銀行", "B銀行", "小口"}));
    entry(d, "def_nyukin_kari")->setText("");
    EXPECT_EQ(items("def_nyukin_kari_hojo"), QStringList({"A銀行", "B銀行", "小口"}));

    // The guided account step shows and edits the deposit fields.
    entry(d, "def_nyukin_kari")->setText("現金");
    entry(d, "def_nyukin_kari_hojo")->setText("小口");
    click(d, "next_button");
    click(d, "next_button");
    // Two steps on, past the date and the amount, to the debit account.
    click(d, "wiz_next_button");
    click(d, "wiz_next_button");
    EXPECT_EQ(entry(d, "wiz_kanjo_edit")->text(), "現金");
    EXPECT_EQ(entry(d, "wiz_hojo_edit")->text(), "小口");
    EXPECT_EQ(items("wiz_kanjo_edit"), QStringList({"現金", "普通預金"}));
    EXPECT_EQ(items("wiz_hojo_edit"), QStringList({"小口"}));
    entry(d, "wiz_kanjo_edit")->setText("普通預金");
    EXPECT_EQ(items("wiz_hojo_edit"), QStringList({"A銀行", "B銀行"}));
    entry(d, "wiz_hojo_edit")->setText(" A銀行 ");
    // Going back stores the fields just as going on does, with blanks trimmed.
    click(d, "wiz_prev_button");
    EXPECT_EQ(entry(d, "def_nyukin_kari")->text(), "普通預金");
    EXPECT_EQ(entry(d, "def_nyukin_kari_hojo")->text(), "A銀行");

    // An emptied name at save sends the user back to the first step.
    child<QLineEdit>(d, "name_edit")->setText(" ");
    click(d, "next_button");
    EXPECT_EQ(prompts.last()->title, "入力エラー");
    EXPECT_EQ(d.current_step(), 0);
    EXPECT_TRUE(PatternRepository(db()).load_all().isEmpty());
}

}  // namespace

namespace {

// Closing asks only when something would be lost. Opening a stored pattern and leaving it alone
// does not count, so filling in the form must not be taken for an entry.
TEST_F(PatternWizardTest, LeavingWithEnteredValuesAsksFirst) {
    ImportPattern stored_one;
    stored_one.name = "保存済み";
    stored_one.col_map = {{0, "date"}};
    const qint64 id = PatternRepository(db()).save(stored_one);
    // what names the case in failure messages, and existing opens the stored pattern instead of a
    // new one. enter is a std::function because the last case captures this to reach the
    // non-static helpers.
    const struct {
        const char* what;
        bool existing;
        std::function<void(ExcelPatternWizardDialog&)> enter;
        bool asks;
    } cases[] = {
        {"nothing entered", false, [](ExcelPatternWizardDialog&) {}, false},
        {"a stored pattern shown unchanged", true, [](ExcelPatternWizardDialog&) {}, false},
        {"a name typed", false, [](ExcelPatternWizardDialog& d) { child<QLineEdit>(d, "name_edit")->setText("楽天カード"); }, true},
        {"another kind of statement", true,
         [](ExcelPatternWizardDialog& d) {
             if (auto* card = child<QRadioButton>(d, "pat_type_card")) card->click();
         },
         true},
        {"a sample read", false, [this](ExcelPatternWizardDialog& d) {
             click(d, "next_button");
             load(d, bank_csv());
         }, true},
    };
    for (const auto& c : cases) {
        // Left empty for a new pattern; otherwise loaded again for each case.
        std::optional<ImportPattern> handed;
        if (c.existing) handed = PatternRepository(db()).load_all().first();
        ExcelPatternWizardDialog d(db(), handed);
        d.show();
        c.enter(d);
        // Cleared after the entries are made, so the file prompt of the sample case does not count
        // as a question about closing.
        prompts.clear();
        prompts.answer(false);
        // Escape is the first way out and close() further down the second, so both have to go
        // through the same question.
        QTest::keyClick(&d, Qt::Key_Escape);
        if (c.asks) {
            ASSERT_NE(prompts.last("question"), nullptr) << c.what;
            EXPECT_EQ(prompts.last("question")->title, "確認");
            EXPECT_EQ(prompts.last("question")->text, "入力した内容は保存されていません。\nウィザードを閉じますか？");
            EXPECT_TRUE(d.isVisible()) << c.what;  // いいえ: the wizard stays with what was entered
            prompts.answer(true);
            d.close();
        } else {
            EXPECT_TRUE(prompts.shown.isEmpty()) << c.what;
        }
        EXPECT_FALSE(d.isVisible()) << c.what;
        EXPECT_EQ(d.result(), QDialog::Rejected) << c.what;
    }
    // One pattern with its old id: no case saved anything, including those that were closed with
    // entries.
    EXPECT_EQ(PatternRepository(db()).load_all().size(), 1);
    EXPECT_EQ(PatternRepository(db()).load_all().first().id, id);
}

// Saves one pattern per kind of statement and checks the stored key, the list label and the choice
// shown on reopening.
TEST_F(PatternWizardTest, SavesTheKindOfStatementTheUserChose) {
    const struct {
        const char* button;
        const char* want;
        // The label prefix marks only a bank's pattern as [銀]; card and general both read [単].
        const char* label;
    } cases[] = {{"pat_type_card", "card", "[単] カード明細\nウィザードで設定"},
                 {"pat_type_general", "general", "[単] カード明細\nウィザードで設定"},
                 {"pat_type_bank", "bank", "[銀] カード明細\nウィザードで設定"}};
    for (const auto& c : cases) {
        qint64 id = 0;
        {
            ExcelPatternWizardDialog d(db());
            QObject::connect(&d, &ExcelPatternWizardDialog::pattern_saved, [&](qint64 saved) { id = saved; });
            auto* bank = child<QRadioButton>(d, "pat_type_bank");
            auto* chosen = child<QRadioButton>(d, c.button);
            ASSERT_TRUE(bank && chosen);
            EXPECT_TRUE(bank->isChecked());  // a new pattern starts as a bank's
            child<QLineEdit>(d, "name_edit")->setText("カード明細");
            chosen->click();
            // A step that refuses to go on ends the loop, not the test run.
            for (int k = 0; k < 8 && d.result() != QDialog::Accepted && d.current_step() < 3; ++k)
                click(d, "next_button");
            // Still 0 if pattern_saved never came, which stops here with the button's name.
            ASSERT_GT(id, 0) << c.button;
        }
        // Looked up by id because each case adds another pattern to the same store.
        ImportPattern saved;
        for (const ImportPattern& p : stored())
            if (p.id == id) saved = p;
        EXPECT_EQ(saved.pat_type, c.want);
        EXPECT_EQ(tabrel::_pat_list_label(saved), c.label);
        // Shown again, the same kind is chosen.
        ExcelPatternWizardDialog again(db(), saved);
        EXPECT_TRUE(child<QRadioButton>(again, c.button)->isChecked()) << c.button;
    }
}

// The tick on a chip has to follow what was set, not which steps were passed.
TEST_F(PatternWizardTest, SkippedGuidedStepsAreNotShownAsDone) {
    ExcelPatternWizardDialog d(db());
    d.show();
    click(d, "next_button");
    load(d, bank_csv());
    click(d, "next_button");
    click_header(table(d, "p2_data_table"), 0);  // 日付 = A
    click(d, "wiz_next_button");
    click(d, "wiz_skip_button");                  // 金額 skipped
    click(d, "wiz_skip_button");                  // 借方科目 left empty
    entry(d, "wiz_kanjo_edit")->setText("売上高");
    click(d, "wiz_next_button");                  // 貸方科目 set
    QStringList chips;
    for (int i = 0; i < 5; ++i) chips << text(d, QStringLiteral("wiz_chip_%1").arg(i));
    // Amount and debit account were passed without a value and stay unticked. The debit
    // description is the step now open and has no column yet.
    EXPECT_EQ(chips, QStringList({"✓ 日付", "金額", "借方科目", "✓ 貸方科目", "借方摘要"}));
}

}  // namespace
