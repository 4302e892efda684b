/*
 * Drives the five-step wizard that edits the compound entry settings of an ImportPattern. Column
 * roles, accounts and the credit amount mode go into the caller's pattern while the wizard runs,
 * whereas the header row count and date format wait for the save button. A loaded sample is split
 * into a header table and a data table, and a click on a column gives it the role of the current
 * step. Such a click also starts a timer that advances the wizard, so several tests have to wait
 * for it or prove that it no longer fires.
 */
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/compound_setup_dialog.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QCompleter>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

using tabrel::CompoundRuleEditorDialog;
using tabrel::ImportPattern;
using tabrel::KamokuSearchEdit;

namespace {

// The helpers find controls by object name, so renaming a control in the dialog breaks them. An
// assertion inside click() leaves only that helper, and the test itself continues.
class CompoundSetupTest : public orvane::test::TestEnv {
protected:
    QString db() const { return path("client.db"); }

    static void click(QDialog& d, const QString& name) {
        auto* b = d.findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        b->click();
    }
    static QString text(QDialog& d, const QString& name) { return d.findChild<QLabel*>(name)->text(); }
    static QRadioButton* radio(QDialog& d, const QString& name) { return d.findChild<QRadioButton*>(name); }
    static KamokuSearchEdit* entry(QDialog& d, const QString& name) { return d.findChild<KamokuSearchEdit*>(name); }
    static QTableWidget* table(QDialog& d, const QString& name) { return d.findChild<QTableWidget*>(name); }
    // Collects the five step labels in order. A label begins with ✓ once its step counts as done.
    static QStringList chips(QDialog& d) {
        QStringList out;
        for (int i = 0; i < 5; ++i) out << text(d, QStringLiteral("chip_%1").arg(i));
        return out;
    }
    static QString header_text(QTableWidget* t, int c) {
        return t->horizontalHeaderItem(c) ? t->horizontalHeaderItem(c)->text() : QString();
    }
    static QString header_color(QTableWidget* t, int c) {
        return t->horizontalHeaderItem(c)->background().color().name().toUpper();
    }
    // A click on the data table's header section of column c.
    static void click_column(QDialog& d, int c) {
        QHeaderView* h = table(d, "data_table")->horizontalHeader();
        // The click is sent to the viewport, because that is the widget of a header that receives
        // mouse events. The tests calling this show the dialog first, so that the sections are
        // laid out.
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2));
    }
    void load(QDialog& d, const QString& file) {
        // The answer has to be queued before the click, because the click opens the file dialog
        // and does not return until that is closed.
        prompts.answer(file);
        click(d, "open_file_button");
    }
    // Five columns, one title row and three data rows, in code page 932.
    QString small_csv() {
        return write_file("card.csv", orvane::cp932::encode("利用日,利用先,金額,備考,区分\n"
                                                            "2025/4/1,ストア,3000,,A\n"
                                                            "2025/4/2,カフェ,500,,B\n"
                                                            "2025/4/3,書店,1200,,A\n"));
    }
};

TEST_F(CompoundSetupTest, OpeningShowsThePatternAndSavingWritesTheOptions) {
    struct Case {
        const char* name;
        QMap<int, QString> col_map;
        QString kasi_mode;
        bool manual;
        QString date_line;
        // Opening alone may already change the map: in sum mode a kasi_kingaku column has no use
        // and is removed, while same leaves it in place.
        QMap<int, QString> col_map_after_open;
    };
    const Case cases[] = {
        {"empty map", {}, "same", false, "  未設定", {}},
        {"date column", {{1, "date"}}, "same", false, "  ✅ B列が設定されています", {{1, "date"}}},
        {"roles without date", {{1, "biko"}}, "same", true, "  → 取込時に手入力します", {{1, "biko"}}},
        {"sum drops the credit column", {{0, "date"}, {2, "kasi_kingaku"}}, "sum", false,
         "  ✅ A列が設定されています", {{0, "date"}}},
        {"same keeps it", {{0, "date"}, {2, "kasi_kingaku"}}, "same", false, "  ✅ A列が設定されています",
         {{0, "date"}, {2, "kasi_kingaku"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportPattern p;
        p.name = "カード";
        p.col_map = c.col_map;
        p.compound_kasi_mode = c.kasi_mode;
        p.date_source = "col";
        CompoundRuleEditorDialog d(p, {});
        EXPECT_EQ(d.windowTitle(), "複合仕訳設定 — カード");
        // Manual entry is preselected when the map has roles but none of them is the date. An
        // empty map counts as not set up yet and leaves it off.
        EXPECT_EQ(radio(d, "date_manual_radio")->isChecked(), c.manual);
        EXPECT_EQ(text(d, "date_assign"), c.date_line);
        EXPECT_EQ(p.col_map, c.col_map_after_open);
        EXPECT_EQ(p.compound_kasi_mode, c.kasi_mode);
        // At opening the credit amount alone is ticked, even if a date column is known. The date
        // label gets its tick when step 1 is left, as checked after Next.
        EXPECT_EQ(chips(d), QStringList({"日付", "借方科目", "借方摘要", "貸方科目", "✓ 貸方金額"}));
        EXPECT_EQ(text(d, "status_label"), "ステップ 1/5");
        EXPECT_FALSE(d.findChild<QPushButton*>("prev_button")->isEnabled());
        click(d, "next_button");
        EXPECT_EQ(chips(d)[0], c.manual || !c.col_map_after_open.isEmpty() ? "✓ 日付" : "日付");
        EXPECT_EQ(d.findChild<QPushButton*>("skip_button")->text(), "指定なしで次へ");
        click(d, "save_button");
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // The manual choice shown in the third case is derived from the map for display. Opening,
        // stepping on and saving must not turn it into a new date_source.
        EXPECT_EQ(p.date_source, "col");
    }

    // Out-of-range options come back inside the dialog's tables.
    ImportPattern p;
    // The header count is held within 0 to 5, so 8 is saved as 5 and -2 as 0. A date format the
    // box does not offer falls back to auto unless another entry is picked before saving.
    p.header_rows = 8;
    p.date_format = "YY.MM.DD";
    {
        CompoundRuleEditorDialog d(p, {});
        EXPECT_EQ(d.findChild<QSpinBox*>("header_spin")->value(), 5);
        click(d, "save_button");
    }
    EXPECT_EQ(p.header_rows, 5);
    EXPECT_EQ(p.date_format, "auto");
    p.header_rows = -2;
    p.date_format = "DD/MM/YYYY";
    {
        CompoundRuleEditorDialog d(p, {});
        d.findChild<QComboBox*>("date_format_combo")->setCurrentIndex(1);
        click(d, "save_button");
    }
    EXPECT_EQ(p.header_rows, 0);
    EXPECT_EQ(p.date_format, "YYYY/MM/DD");
}

TEST_F(CompoundSetupTest, WizardWritesAccountsAndModeIntoThePattern) {
    ImportPattern p;
    p.col_map = {{0, "date"}, {3, "odd_role"}};
    p.nyukin_kasi_kanjo = "未払金";
    p.nyukin_kasi_hojo = "カードA";
    p.syukin_kari_kanjo = "旅費交通費";
    p.compound_rules = {tabrel::CompoundRule{}};
    p.header_rows = 2;
    CompoundRuleEditorDialog d(p, {});
    bool closed = false;
    // Records whether the dialog finishes by itself. Next on the last step reports completion but
    // must leave the window open.
    QObject::connect(&d, &QDialog::finished, [&] { closed = true; });

    click(d, "next_button");  // step 2
    entry(d, "kanjo_edit")->setText("  消耗品費 ");
    entry(d, "hojo_edit")->setText("事務用");
    EXPECT_TRUE(p.nyukin_kari_kanjo.isEmpty());  // written only when the step is left
    click(d, "next_button");  // step 3
    // The account is trimmed on its way into the pattern, so the spaces typed around 消耗品費 are
    // gone.
    EXPECT_EQ(p.nyukin_kari_kanjo, "消耗品費");
    EXPECT_EQ(p.nyukin_kari_hojo, "事務用");
    EXPECT_EQ(chips(d)[1], "✓ 借方科目");
    EXPECT_EQ(text(d, "col_assign"), "　未設定");
    click(d, "skip_button");  // step 4 shows the stored credit account
    EXPECT_EQ(entry(d, "kanjo_edit")->text(), "未払金");
    EXPECT_EQ(entry(d, "hojo_edit")->text(), "カードA");
    click(d, "skip_button");  // 指定なしで次へ empties what was there
    EXPECT_TRUE(p.nyukin_kasi_kanjo.isEmpty());
    EXPECT_TRUE(p.nyukin_kasi_hojo.isEmpty());
    EXPECT_EQ(d.findChild<QPushButton*>("next_button")->text(), "完了 ✔");
    radio(d, "kgk_sum")->setChecked(true);
    // Choosing an amount mode writes it at once, unlike the account texts, which wait until their
    // step is left.
    EXPECT_EQ(p.compound_kasi_mode, "sum");
    radio(d, "kgk_col")->setChecked(true);
    click(d, "next_button");
    EXPECT_EQ(p.compound_kasi_mode, "col");
    EXPECT_EQ(text(d, "status_label"), "✅ 複合仕訳の設定が完了しました");
    EXPECT_FALSE(closed);

    // Back to step 2 and a reset there: the four accounts are emptied and the
    // typed text is not written; the unknown role survives.
    click(d, "prev_button");
    click(d, "prev_button");
    click(d, "prev_button");
    // Three steps back from step 5 lead to step 2, which is filled again from the pattern.
    EXPECT_EQ(entry(d, "kanjo_edit")->text(), "消耗品費");
    entry(d, "kanjo_edit")->setText("会議費");
    // The reset also returns to step 1 and so leaves step 2. If it stored the entry as other moves
    // do, 会議費 would end up in the account just emptied.
    click(d, "reset_button");
    EXPECT_TRUE(p.nyukin_kari_kanjo.isEmpty() && p.nyukin_kari_hojo.isEmpty());
    EXPECT_EQ(p.col_map, (QMap<int, QString>{{3, "odd_role"}}));
    EXPECT_EQ(p.compound_kasi_mode, "same");
    EXPECT_TRUE(radio(d, "kgk_same")->isChecked());
    EXPECT_EQ(text(d, "status_label"), "ステップ 1/5");

    // Cancel keeps what was written; only the options wait for saving.
    d.findChild<QSpinBox*>("header_spin")->setValue(0);
    click(d, "next_button");
    entry(d, "kanjo_edit")->setText("交際費");
    click(d, "cancel_button");
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // Cancel does not count as leaving the step, so 交際費 is dropped and the account stays empty
    // from the reset.
    EXPECT_TRUE(p.nyukin_kari_kanjo.isEmpty());
    EXPECT_EQ(p.header_rows, 2);
    // Neither the reset nor the cancel touches syukin_kari_kanjo or the compound rules, which this
    // wizard does not edit.
    EXPECT_EQ(p.syukin_kari_kanjo, "旅費交通費");
    EXPECT_EQ(p.compound_rules.size(), 1);
}

TEST_F(CompoundSetupTest, AccountSuggestionsComeFromTheMasters) {
    {
        auto con = orvane::sql::Database::open(db());
        con.exec("CREATE TABLE mst_kamoku(id INTEGER PRIMARY KEY, kanjo_name TEXT, taishaku_kubun TEXT,"
                 " display_order INTEGER, is_valid INTEGER)");
        con.exec("CREATE TABLE mst_hojo_kamoku(kanjo_id INTEGER, hojo_name TEXT, display_order INTEGER,"
                 " is_valid INTEGER)");
        // 未払金 exists twice: id 1 is valid and id 3 is not. This tells apart a lookup by name from
        // one that also respects is_valid.
        con.exec("INSERT INTO mst_kamoku VALUES (1,'未払金','負債',2,1),(2,'消耗品費','費用',1,1),"
                 "(3,'未払金','負債',3,0)");
        con.exec("INSERT INTO mst_hojo_kamoku VALUES (1,'カードB',2,1),(1,'カードA',1,1),(3,'旧カード',1,1),"
                 "(2,'事務用',1,1)");
    }
    ImportPattern p;
    CompoundRuleEditorDialog d(p, db());
    const auto items = [&](const char* name) {
        // The model is fetched anew on each call, since the dialog may replace or refill it when
        // the account changes.
        auto* model = entry(d, name)->findChild<QLineEdit*>()->completer()->model();
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, 0).data().toString();
        return out;
    };
    click(d, "next_button");
    // The accounts follow display_order, not id, and the invalid duplicate is left out.
    EXPECT_EQ(items("kanjo_edit"), QStringList({"消耗品費", "未払金"}));
    // With no account chosen every sub-account is offered, including 旧カード, which belongs to the
    // invalid account.
    EXPECT_EQ(items("hojo_edit"), QStringList({"カードA", "カードB", "事務用", "旧カード"}));
    entry(d, "kanjo_edit")->setText("未払金");
    // The name resolves to the valid id 1, so 旧カード under id 3 is not offered.
    EXPECT_EQ(items("hojo_edit"), QStringList({"カードA", "カードB"}));
    entry(d, "kanjo_edit")->setText("独自科目");
    // An account unknown to the master does not empty the suggestions but brings back the full
    // list of four.
    EXPECT_EQ(items("hojo_edit").size(), 4);
    click(d, "none_button");
    EXPECT_EQ(entry(d, "kanjo_edit")->text(), "");
}

TEST_F(CompoundSetupTest, SampleIsSplitAndColumnsAreAssignedByClicks) {
    ImportPattern p;
    p.header_rows = 1;
    CompoundRuleEditorDialog d(p, {});
    d.show();
    load(d, small_csv());  // code page 932 after UTF-8 fails
    EXPECT_EQ(text(d, "file_label"), "card.csv");
    EXPECT_EQ(text(d, "status_label"), "4 行 × 5 列　ヘッダ:1行 / データ:3行　｜　列ヘッダをクリックして役割を割り当て");
    QTableWidget* head = table(d, "header_table");
    QTableWidget* data = table(d, "data_table");
    ASSERT_EQ(head->rowCount(), 1);
    ASSERT_EQ(data->rowCount(), 3);
    EXPECT_EQ(head->item(0, 1)->text(), "利用先");
    EXPECT_EQ(data->item(2, 1)->text(), "書店");
    EXPECT_EQ(header_text(data, 0), "A");

    // Step 1: the date column; the wizard moves on by itself 700 ms later.
    click_column(d, 0);
    EXPECT_EQ(p.col_map, (QMap<int, QString>{{0, "date"}}));
    EXPECT_EQ(header_text(data, 0), "A\n日付");
    EXPECT_EQ(header_text(head, 0), "A\n日付");
    EXPECT_EQ(header_color(data, 0), "#FFF080");  // highlighted
    // Cells use the role's colour with an alpha of 160. The header takes the same #FFD6D6 once the
    // yellow highlight has ended.
    EXPECT_EQ(data->item(0, 0)->background().color(), QColor(0xFF, 0xD6, 0xD6, 160));
    EXPECT_EQ(text(d, "status_label"), "✅ A列 → 「日付」を割り当てました");
    // The limit is far above the 700 ms delay so that a slow machine does not fail the test. The
    // wait ends as soon as the text matches.
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(d, "status_label") == "ステップ 2/5"; }, 20000))
        << text(d, "status_label").toStdString();
    EXPECT_EQ(header_color(data, 0), "#FFD6D6");

    // Account step: clicks do nothing.
    click_column(d, 1);
    EXPECT_EQ(p.col_map.size(), 1);
    click(d, "next_button");

    // Step 3: a click moves the role; giving it to the date column takes the date away.
    QTest::mouseClick(data->viewport(), Qt::LeftButton, {}, data->visualItemRect(data->item(1, 1)).center());
    click_column(d, 2);
    EXPECT_EQ(p.col_map, (QMap<int, QString>{{0, "date"}, {2, "tekiyo"}}));
    EXPECT_EQ(header_text(data, 1), "B");
    click_column(d, 0);
    // A role sits in one column and a column has one role. Giving tekiyo to A therefore clears C
    // and replaces the date, which also unticks the date label.
    EXPECT_EQ(p.col_map, (QMap<int, QString>{{0, "tekiyo"}}));
    EXPECT_EQ(chips(d)[0], "日付");

    // Re-splitting keeps the header texts and colours.
    d.findChild<QSpinBox*>("header_spin")->setValue(0);
    EXPECT_EQ(head->rowCount(), 0);
    EXPECT_EQ(data->rowCount(), 4);
    EXPECT_EQ(header_text(data, 0), "A\n摘要1");
    EXPECT_EQ(data->item(3, 0)->background().color().alpha(), 160);
    // Five header rows exceed the four rows of the sample, so all four go to the header table and
    // the data table is empty.
    d.findChild<QSpinBox*>("header_spin")->setValue(5);
    EXPECT_EQ(data->rowCount(), 0);
    EXPECT_EQ(head->rowCount(), 4);

    // The three clicks on step 3 each advanced once: on to step 5 and past it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(d, "status_label") == "✅ 複合仕訳の設定が完了しました"; }, 20000))
        << text(d, "status_label").toStdString();
    EXPECT_EQ(d.findChild<QPushButton*>("next_button")->text(), "完了 ✔");

    // Step 5: only with 別の列から取得, and the wizard stays.
    d.findChild<QSpinBox*>("header_spin")->setValue(1);
    click_column(d, 4);
    // While the mode is still same, the click on E is ignored.
    EXPECT_FALSE(p.col_map.contains(4));
    radio(d, "kgk_col")->setChecked(true);
    click_column(d, 4);
    EXPECT_EQ(p.col_map.value(4), "kasi_kingaku");
    EXPECT_EQ(text(d, "status_label"), "✅ E列 → 「貸方金額（別列）」を割り当てました");
    // Waits longer than the 700 ms delay to show that an assignment on step 5 starts no advance.
    QTest::qWait(800);
    EXPECT_EQ(text(d, "status_label"), "✅ E列 → 「貸方金額（別列）」を割り当てました");
    radio(d, "kgk_same")->setChecked(true);
    // Leaving the separate column mode takes the role away again, so no unused kasi_kingaku column
    // stays in the map.
    EXPECT_FALSE(p.col_map.contains(4));
    d.reject();
}

TEST_F(CompoundSetupTest, SampleFilesAreCutDecodedAndRefused) {
    ImportPattern p;
    p.header_rows = 1;
    CompoundRuleEditorDialog d(p, {});
    QTableWidget* head = table(d, "header_table");
    QTableWidget* data = table(d, "data_table");

    QByteArray big;
    for (int r = 0; r < 100; ++r) {
        QStringList cells;
        for (int c = 0; c < 40; ++c) cells << QStringLiteral("r%1c%2").arg(r).arg(c);
        big += cells.join(u',').toUtf8() + "\n";
    }
    load(d, write_file("big.csv", "\xEF\xBB\xBF" + big));
    EXPECT_EQ(head->rowCount(), 1);
    // The preview is cut to 60 rows and 30 columns: one header row leaves 59 data rows. The last
    // column has index 29, and with AA at index 26 that is AD.
    EXPECT_EQ(data->rowCount(), 59);
    EXPECT_EQ(data->columnCount(), 30);
    EXPECT_EQ(header_text(data, 29), "AD");
    // The byte order mark must be removed before splitting, or it would stick to the first cell.
    EXPECT_EQ(head->item(0, 0)->text(), "r0c0");

    // Without a delimiter in the first 4,096 characters a .txt is split at
    // tabs and a .csv at commas; short rows stay short.
    QByteArray head_lines;
    // Fifty lines of 101 characters make 5,050, so the delimiters on the final line lie beyond the
    // part examined for them.
    for (int r = 0; r < 50; ++r) head_lines += QByteArray(100, 'x') + "\n";
    for (auto [name, cells] : {std::pair{"memo.txt", QStringList({"1,2", "3"})},
                               std::pair{"memo.csv", QStringList({"1", "2\t3"})}}) {
        load(d, write_file(name, head_lines + "1,2\t3\n"));
        // The sample has 51 lines. One goes to the header table, which puts the final line at data
        // row 49.
        EXPECT_EQ(data->rowCount(), 50);
        ASSERT_EQ(data->columnCount(), 2);
        EXPECT_EQ(data->item(49, 0)->text(), cells[0]);
        EXPECT_EQ(data->item(49, 1)->text(), cells[1]);
        EXPECT_EQ(data->item(0, 1)->text(), "");
    }
    // The loop ended with memo.csv. Loading memo.txt again gives the failed loads below a known
    // sample to keep.
    load(d, write_file("memo.txt", head_lines + "1,2\t3\n"));

    // Files that cannot be read leave the sample as it was.
    for (const QString& bad : {write_file("old.xls", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(504, '\0')),
                               path("missing.csv"), write_file("broken.xlsx", "PK not really")}) {
        const int shown = int(prompts.shown.size());
        load(d, bad);
        // Counting from the prompts shown before this load keeps earlier dialogs out of the check.
        ASSERT_EQ(prompts.shown.size(), shown + 2);  // the file dialog, then the warning
        EXPECT_EQ(prompts.shown.back().kind, "warning");
        EXPECT_EQ(prompts.shown.back().title, "読み込みエラー");
        EXPECT_TRUE(prompts.shown.back().text.startsWith("ファイルを開けませんでした:\n")) << prompts.shown.back().text.toStdString();
        EXPECT_EQ(text(d, "file_label"), "memo.txt");
        EXPECT_EQ(data->columnCount(), 2);
    }

    // A cancelled file dialog does nothing; an empty file empties both tables.
    load(d, QString());
    EXPECT_EQ(text(d, "file_label"), "memo.txt");
    load(d, write_file("empty.csv", ""));
    EXPECT_EQ(text(d, "file_label"), "empty.csv");
    // Counts cannot be negative, so a sum of zero means that each of them is zero. An empty file
    // is accepted as a new sample and replaces the old one.
    EXPECT_EQ(head->rowCount() + data->rowCount() + data->columnCount(), 0);
    // The header figure repeats the setting of one row, although the sample has no row to fill it.
    EXPECT_EQ(text(d, "status_label"), "0 行 × 0 列　ヘッダ:1行 / データ:0行　｜　列ヘッダをクリックして役割を割り当て");

    // Workbooks: the first sheet's values as texts.
    const QString xlsx = path("card.xlsx");
    lxw_workbook* wb = workbook_new(xlsx.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "利用日", nullptr);
    worksheet_write_string(ws, 0, 1, "金額", nullptr);
    worksheet_write_string(ws, 1, 0, "2025/04/01", nullptr);
    worksheet_write_number(ws, 1, 1, 3000, nullptr);
    // Closing writes the workbook to disk, so it has to succeed before the dialog can load the
    // file.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    load(d, xlsx);
    ASSERT_EQ(data->rowCount(), 1);
    EXPECT_EQ(head->item(0, 1)->text(), "金額");
    // The numeric cell appears as 3000, without a decimal part.
    EXPECT_EQ(data->item(0, 1)->text(), "3000");
}

TEST_F(CompoundSetupTest, ClosingStopsPendingAdvancesAndHighlights) {
    {  // Within one open dialog a click and Next give two advances.
        ImportPattern p;
        CompoundRuleEditorDialog d(p, {});
        d.show();
        load(d, small_csv());
        click_column(d, 0);
        click(d, "next_button");
        EXPECT_EQ(text(d, "status_label"), "ステップ 2/5");
        // Next moves to step 2 at once, and the timer started by the earlier click then moves on
        // to step 3. Next does not cancel that timer.
        EXPECT_TRUE(QTest::qWaitFor([&] { return text(d, "status_label") == "ステップ 3/5"; }, 20000))
            << text(d, "status_label").toStdString();
        d.reject();
    }
    // A click, Next onto the account step, text typed, Cancel: the pending
    // advance must not write the entry after the dialog has closed.
    ImportPattern p;
    CompoundRuleEditorDialog d(p, {});
    d.show();
    load(d, small_csv());
    click_column(d, 1);
    click(d, "next_button");
    entry(d, "kanjo_edit")->setText("交際費");
    click(d, "cancel_button");
    // Outlasts the 700 ms delay. An advance running now would leave step 2 and thereby store 交際費
    // in the pattern.
    QTest::qWait(800);
    EXPECT_TRUE(p.nyukin_kari_kanjo.isEmpty());
    EXPECT_EQ(text(d, "status_label"), "ステップ 2/5");
    EXPECT_EQ(header_color(table(d, "data_table"), 1), "#FFF080");  // the highlight end did not run either
    // The role was written at the click itself, so cancelling does not take it back.
    EXPECT_EQ(p.col_map, (QMap<int, QString>{{1, "date"}}));
}

TEST_F(CompoundSetupTest, UsageGuideOpensAndCloses) {
    ImportPattern p;
    CompoundRuleEditorDialog d(p, {});
    QString title;
    QStringList labels;
    // The handler is registered before the click because the guide is modal and help_button
    // returns only after it closes. Texts are copied inside the handler, while the guide certainly
    // exists, and its close button ends the wait.
    orvane::test::on_next_modal([&](QDialog* guide) {
        title = guide->windowTitle();
        for (QLabel* l : guide->findChildren<QLabel*>()) labels << l->text();
        guide->findChild<QPushButton*>("close_button")->click();
    });
    click(d, "help_button");
    EXPECT_EQ(title, "複合仕訳 — 使い方ガイド");
    // The list is searched for whole label texts, so a heading merged into a longer label would
    // not be found.
    for (const char* s : {"① 複合仕訳とは？", "② 代表的な使用例", "③ 設定手順（ウィザードの進め方）", "④ よくある質問",
                          "Step 1  日付", "Step 5  貸方金額", "Q: 設定後に変更できる？"})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(s))) << s;
}

}  // namespace
