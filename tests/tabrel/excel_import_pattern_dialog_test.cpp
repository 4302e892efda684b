/*
 * Exercises import patterns from the outside, in three stages: their JSON file form, the list
 * dialog that stores, exports and imports them, and the editor that turns clicks on a previewed
 * sample into line configurations. The dialog tests find widgets by object name, queue the answer
 * to a prompt before the click that raises it, then compare labels and tables, and for stored data
 * what a new PatternRepository reads from client.db. A handler for a modal dialog must likewise be
 * registered before the click that opens it, because that click returns only after the dialog has
 * closed. Object names, Japanese captions and the JSON layout are therefore part of what is
 * checked, and changing one in the dialogs means changing it here.
 */
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using tabrel::CompoundLine;
using tabrel::CompoundRule;
using tabrel::ImportPattern;
using tabrel::PatternRepository;
using orvane::json::ordered;

namespace {

// Opened without QIODevice::Text, so line endings reach the byte comparison untranslated.
QByteArray read_bytes(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Sets values that the reader must treat differently: rule id 5 and preview_path are written to a
// file but dropped on reading, while the other values have to come back unchanged. Fields not set
// here show their defaults in kSampleFile.
ImportPattern sample_pattern() {
    ImportPattern p;
    p.name = "みずほ 普通";
    p.col_map = {{0, "date"}, {3, "tekiyo"}};
    p.header_rows = 2;
    CompoundRule r;
    r.id = 5;
    r.name = "給与";
    r.keywords = {"給与", "賞与"};
    CompoundLine l;
    l.kari_kanjo = "給与手当";
    l.kasi_kanjo = "普通預金";
    r.lines = {l};
    p.compound_rules = {r};
    p.preview_path = "C:/data/sample.xlsx";
    // A line configuration is held as ordered JSON, so amount_col must stay ahead of tekiyo_cols
    // to match the text in kSampleFile.
    p.line_configs = {ordered::parse(R"({"amount_col": 2, "tekiyo_cols": [3]})")};
    return p;
}

// The exact output expected for sample_pattern(): key order, two-space indent and unescaped
// Japanese all count. Integer column keys become strings, and the pattern's own id does not appear
// although rule ids do. A field added to the format needs its line here at the position where it
// is written.
const char* const kSampleFile = R"({
  "name": "みずほ 普通",
  "pat_type": "bank",
  "col_map": {
    "0": "date",
    "3": "tekiyo"
  },
  "header_rows": 2,
  "footer_rows": 0,
  "date_format": "auto",
  "nyukin_kari_kanjo": "",
  "nyukin_kari_hojo": "",
  "nyukin_kasi_kanjo": "",
  "nyukin_kasi_hojo": "",
  "nyukin_zei": "対象外",
  "syukin_kari_kanjo": "",
  "syukin_kari_hojo": "",
  "syukin_kasi_kanjo": "",
  "syukin_kasi_hojo": "",
  "syukin_zei": "対象外",
  "dup_check_mode": "date_amt_tekiyo",
  "amount_col_mode": "split",
  "abs_amount": true,
  "watch_folder": "",
  "watch_pattern": "*.xlsx",
  "shiwake_type": "single",
  "compound_kasi_mode": "same",
  "compound_rules": [
    {
      "id": 5,
      "name": "給与",
      "enabled": true,
      "keywords": [
        "給与",
        "賞与"
      ],
      "lines": [
        {
          "kari_kanjo": "給与手当",
          "kari_hojo": "",
          "kari_zei": "対象外",
          "kasi_kanjo": "普通預金",
          "kasi_hojo": "",
          "kasi_zei": "対象外",
          "amount_mode": "fixed",
          "amount_expr": "",
          "tekiyo": ""
        }
      ],
      "date_mode": "from_row",
      "date_value": ""
    }
  ],
  "date_source": "col",
  "credit_kanjo": "",
  "credit_hojo": "",
  "default_kari_kanjo": "",
  "default_kari_hojo": "",
  "amount_col": -1,
  "preview_path": "C:/data/sample.xlsx",
  "enabled": true,
  "line_configs": [
    {
      "amount_col": 2,
      "tekiyo_cols": [
        3
      ]
    }
  ]
})";

class PatternFileTest : public orvane::test::TestEnv {};

TEST_F(PatternFileTest, WrittenByteByByteAndReadBackWithoutSamplePath) {
    const QString file = path("out/みずほ.json");
    // The target folder has to exist before writing; an export into a missing folder is expected
    // to fail further down.
    QDir().mkpath(QFileInfo(file).absolutePath());
    tabrel::write_pattern_file(file, sample_pattern());
    EXPECT_EQ(read_bytes(file), QByteArray(kSampleFile));  // raw UTF-8, no BOM, no final newline

    const ImportPattern back = tabrel::read_pattern_file(file);
    ImportPattern expected = sample_pattern();
    // Two fields differ after a round trip: the sample path comes back empty and rule id 5 comes
    // back as 0. Everything else must compare equal, including the free-form line configuration.
    expected.preview_path.clear();
    expected.compound_rules[0].id = 0;
    EXPECT_EQ(back, expected);
    // The key stays in the format, emptied.
    EXPECT_EQ(tabrel::pattern_to_dict(back)["preview_path"], "");
    EXPECT_FALSE(tabrel::pattern_to_dict(back).contains("id"));
}

// One document gathers the tolerated oddities: an id, an unknown key, a column key with a leading
// blank, numbers below their range, 0 used as false, null lists and a line in the one-sided form.
TEST_F(PatternFileTest, ReaderTakesOverKnownKeysAndOlderLines) {
    const ImportPattern p = tabrel::pattern_from_dict(ordered::parse(R"({
        "id": 77, "name": "カード", "unknown": 1, "col_map": {"0": "date", " 3": "tekiyo"},
        "header_rows": -4, "amount_col": -9, "enabled": false,
        "compound_rules": [{"id": 9, "enabled": 0, "lines": [
            {"side": "kasi", "kanjo_name": "普通預金", "hojo_name": "A銀行", "zei_kubun": "対象外"}]},
            {"name": "家賃", "keywords": null, "lines": null}]})"));
    // The 77 in the file is ignored. An id of 0 marks a pattern that is not stored yet, so saving
    // it inserts a row instead of looking for pattern 77.
    EXPECT_EQ(p.id, 0);
    EXPECT_EQ(p.name, "カード");
    EXPECT_EQ(p.col_map, (QMap<int, QString>{{0, "date"}, {3, "tekiyo"}}));
    // Numbers that are too low are raised to their floor: header_rows -4 becomes 0 and amount_col
    // -9 becomes -1, which stands for no column.
    EXPECT_EQ(p.header_rows, 0);
    EXPECT_EQ(p.amount_col, -1);
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.watch_pattern, "*.xlsx");
    ASSERT_EQ(p.compound_rules.size(), 2);
    const CompoundRule& r = p.compound_rules[0];
    EXPECT_EQ(r.id, 0);
    // The first rule has no name key, so it gets the default rule name.
    EXPECT_EQ(r.name, "新規ルール");
    EXPECT_FALSE(r.enabled);
    ASSERT_EQ(r.lines.size(), 1);
    // An older line describes one side only. With side "kasi", kanjo_name and hojo_name land in
    // the kasi fields, and the kari account stays empty.
    EXPECT_EQ(r.lines[0].kasi_kanjo, "普通預金");
    EXPECT_EQ(r.lines[0].kasi_hojo, "A銀行");
    EXPECT_EQ(r.lines[0].kari_kanjo, "");
    EXPECT_EQ(p.compound_rules[1].name, "家賃");
    // null is accepted for a rule's lists and read as empty, whereas a null pattern name makes the
    // whole file unreadable in the next test.
    EXPECT_TRUE(p.compound_rules[1].lines.isEmpty());
    // Written again in the two-sided form.
    EXPECT_EQ(tabrel::pattern_to_dict(p)["compound_rules"][0]["lines"][0],
              tabrel::compound_line_to_json(r.lines[0]));
}

TEST_F(PatternFileTest, BadFilesAreRefused) {
    // Each entry breaks one thing. The "bom" text would be a valid object without its first three
    // bytes, and "huge column" shows that an amount_col that is too high is refused, although one
    // that is too low is corrected to -1.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", ""},
        {"array", "[]"},
        {"bom", "\xEF\xBB\xBF{\"name\": \"x\"}"},
        {"broken", "{\"name\": "},
        {"null name", "{\"name\": null}"},
        {"text column", "{\"col_map\": {\"A\": \"date\"}}"},
        {"huge column", "{\"amount_col\": 99999999}"},
        {"rules not a list", "{\"compound_rules\": {}}"},
        {"bad utf-8", "{\"name\": \"\xFF\"}"},
    };
    for (const auto& c : cases) {
        const QString p = write_file(QString("bad_%1.json").arg(c.name), c.bytes);
        // Only std::runtime_error or a type derived from it satisfies this, so an error of another
        // family coming out of the JSON parser would fail the case.
        EXPECT_THROW(tabrel::read_pattern_file(p), std::runtime_error) << c.name;
    }
    EXPECT_THROW(tabrel::read_pattern_file(path("missing.json")), std::runtime_error);
}

// ---- pattern list ----

class PatternListTest : public orvane::test::TestEnv {
protected:
    QString db() const { return path("client.db"); }
    // save() writes the new id into its argument. The parameter is a copy, so the caller's pattern
    // keeps id 0 and must use the returned value.
    qint64 add(ImportPattern p) {
        PatternRepository(db()).save(p);
        return p.id;
    }
    static QStringList texts(QListWidget* l) {
        QStringList out;
        for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
        return out;
    }
    // The name has to be the object name of an existing button, because the pointer from findChild
    // is used without a check.
    static bool enabled(QDialog& d, const char* name) { return d.findChild<QPushButton*>(name)->isEnabled(); }
    static void click(QDialog& d, const char* name) { d.findChild<QPushButton*>(name)->click(); }
};

TEST_F(PatternListTest, ListsDeletesAndSwitches) {
    ImportPattern a;
    a.name = "銀行 全シート共通";
    add(a);
    ImportPattern b;
    b.name = "カード";
    b.shiwake_type = "aggregate_compound";
    b.enabled = false;
    const qint64 b_id = add(b);

    tabrel::ExcelPatternListDialog dlg(db());
    auto* list = dlg.findChild<QListWidget*>("pattern_list");
    // An entry is the name, " - 全シート共通", the type in brackets and a mark when disabled. The suffix
    // is left out when the name already contains it, as in the first entry. aggregate_compound
    // carries the same 複合仕訳 tag as compound.
    EXPECT_EQ(texts(list), QStringList({"銀行 全シート共通[単一仕訳]", "カード - 全シート共通[複合仕訳]（無効）"}));
    EXPECT_EQ(list->item(1)->foreground().color(), QColor("#999999"));
    EXPECT_EQ(dlg.findChild<QLabel*>("count_label")->text(), "パターン一覧（登録数: 2）");
    EXPECT_EQ(list->currentRow(), 0);

    // Toggling is stored at once, without a save step, and must leave the same pattern current.
    // The id kept under Qt::UserRole proves that, since the text itself changes.
    list->setCurrentRow(1);
    click(dlg, "toggle_button");
    EXPECT_EQ(texts(list)[1], "カード - 全シート共通[複合仕訳]");
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toLongLong(), b_id);
    EXPECT_TRUE(PatternRepository(db()).load_all()[1].enabled);

    // No keeps the pattern; Yes deletes it and selects the first item.
    prompts.answer(false);
    click(dlg, "delete_button");
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(prompts.last("question")->text, "パターン「カード」を削除しますか？");
    prompts.answer(true);
    click(dlg, "delete_button");
    EXPECT_EQ(texts(list), QStringList({"銀行 全シート共通[単一仕訳]"}));
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(enabled(dlg, "export_button"));
    prompts.answer(true);
    // Deletes the last remaining pattern, to reach the state with no selection.
    click(dlg, "delete_button");
    EXPECT_EQ(list->count(), 0);
    // The three buttons that act on the current pattern go dead on an empty list, while creating,
    // importing and closing must still work.
    for (const char* b : {"toggle_button", "delete_button", "export_button"}) EXPECT_FALSE(enabled(dlg, b)) << b;
    for (const char* b : {"new_button", "import_button", "close_button"}) EXPECT_TRUE(enabled(dlg, b)) << b;
    EXPECT_EQ(dlg.findChild<QLabel*>("count_label")->text(), "パターン一覧（登録数: 0）");
}

TEST_F(PatternListTest, ExportThenImportAddsASecondPattern) {
    ImportPattern p = sample_pattern();
    const qint64 id = add(p);
    // The store hands out rule ids, so the real one is read back instead of assuming the 5 from
    // sample_pattern().
    const qint64 rule_id = PatternRepository(db()).load_all()[0].compound_rules[0].id;
    tabrel::ExcelPatternListDialog dlg(db());

    const QString file = path("exported.json");
    // The same answer queue serves yes/no questions and file dialogs; here the answer is the
    // chosen file name.
    prompts.answer(file);
    click(dlg, "export_button");
    EXPECT_EQ(prompts.last()->title, "エクスポート完了");
    EXPECT_EQ(prompts.last()->text, "「みずほ 普通」を書き出しました。");
    const ordered written = ordered::parse(read_bytes(file).toStdString());
    EXPECT_FALSE(written.contains("id"));
    // Export writes the rule id and the sample path as they are stored. Dropping them is the
    // reader's work, as the checks after the import show.
    EXPECT_EQ(written["compound_rules"][0]["id"], rule_id);
    EXPECT_EQ(written["preview_path"], "C:/data/sample.xlsx");

    prompts.answer(file);
    click(dlg, "import_button");
    EXPECT_EQ(prompts.last()->title, "インポート完了");
    const QList<ImportPattern> all = PatternRepository(db()).load_all();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].name, all[0].name);
    // An import inserts a new row even when the name is already taken, so the original pattern is
    // not overwritten.
    EXPECT_GT(all[1].id, id);
    EXPECT_EQ(all[1].preview_path, "");
    ASSERT_EQ(all[1].compound_rules.size(), 1);
    EXPECT_NE(all[1].compound_rules[0].id, rule_id);
    auto* list = dlg.findChild<QListWidget*>("pattern_list");
    // After an import the new pattern is the current one, so a following toggle, delete or export
    // acts on it.
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toLongLong(), all[1].id);

    // A refused file stores nothing; no file name chosen does nothing.
    prompts.answer(write_file("array.json", "[1]"));
    click(dlg, "import_button");
    EXPECT_EQ(prompts.last()->kind, "critical");
    EXPECT_EQ(prompts.last()->title, "インポート失敗");
    EXPECT_EQ(PatternRepository(db()).load_all().size(), 2);
    // Counts the prompts so far. A null file name stands for a cancelled file dialog, and a rise
    // of exactly one shows that no success or error message followed it.
    const int shown = int(prompts.shown.size());
    prompts.answer(QString());
    click(dlg, "export_button");
    EXPECT_EQ(prompts.shown.size(), shown + 1);  // only the file dialog

    // The folder does not exist, so the write fails, and the dialog has to report that instead of
    // announcing success.
    prompts.answer(path("no/such/folder/x.json"));
    click(dlg, "export_button");
    EXPECT_EQ(prompts.last()->title, "エクスポート失敗");
}

// Walks through creating a pattern across two nested modal dialogs, down to the stored row and its
// list entry.
TEST_F(PatternListTest, NewPatternGoesThroughChooserAndEditor) {
    const QString csv = write_file("s.csv", "日付,金額,摘要\n2025/1/5,1000,振込\n");
    tabrel::ExcelPatternListDialog dlg(db());
    QString chosen_title;
    // The handler runs inside the click on new_button further down. Variables captured by
    // reference stay valid because that click does not return before the dialogs are closed.
    orvane::test::on_next_modal([&](QDialog* chooser) {
        chosen_title = chooser->windowTitle();
        chooser->findChild<QRadioButton*>("compound")->setChecked(true);
        // Registered from inside the chooser's handler, before the button leading onward is
        // pressed, so that it catches the editor and not the chooser itself.
        orvane::test::on_next_modal([&](QDialog* editor) {
            EXPECT_EQ(editor->findChild<QComboBox*>("type_combo")->currentData().toString(), "compound");
            EXPECT_TRUE(editor->findChild<QPushButton*>("compound_button")->isVisible());
            editor->findChild<QLineEdit*>("name_edit")->setText("給与口座");
            prompts.answer(csv);
            editor->findChild<QPushButton*>("file_button")->click();
            auto* pv = editor->findChild<QTableWidget*>("preview_table");
            // Item views take mouse input on their viewport, so the click goes there, to the
            // centre of cell (1, 1). That selects column B, which the next click makes the amount
            // column.
            QTest::mouseClick(pv->viewport(), Qt::LeftButton, {}, pv->visualItemRect(pv->item(1, 1)).center());
            editor->findChild<QPushButton*>("assign_amount")->click();
            // An amount column and an account on one side are enough for add_button to accept the
            // line.
            editor->findChild<tabrel::KamokuSearchEdit*>("kari_kanjo_edit")->setText("普通預金");
            editor->findChild<QPushButton*>("add_button")->click();
            editor->findChild<QPushButton*>("save_button")->click();
            // After a refused save the editor would stay open and its modal loop would block the
            // test forever. Rejecting it lets the checks below report the failure.
            if (editor->isVisible()) editor->reject();
        });
        for (QPushButton* b : chooser->findChildren<QPushButton*>())
            if (b->text() == "次へ ▶") b->click();
    });
    click(dlg, "new_button");
    EXPECT_EQ(chosen_title, "新規パターン — 仕訳タイプの選択");
    // On failure the titles of all prompts are printed, which names the refusal that stopped the
    // save.
    EXPECT_TRUE(prompts.has("information", "保存完了")) << prompts.titles().join(",").toStdString();
    const QList<ImportPattern> all = PatternRepository(db()).load_all();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].name, "給与口座");
    EXPECT_EQ(all[0].shiwake_type, "compound");
    auto* list = dlg.findChild<QListWidget*>("pattern_list");
    EXPECT_EQ(texts(list), QStringList({"給与口座 - 全シート共通[複合仕訳]"}));

    // A cancelled chooser opens no editor.
    orvane::test::on_next_modal([](QDialog* chooser) { chooser->reject(); });
    click(dlg, "new_button");
    EXPECT_EQ(PatternRepository(db()).load_all().size(), 1);
}

}  // namespace

// ---- settings-list editor ----

namespace {

// Shared steps for the editor tests. A sample is loaded with file_button, a click in the preview
// picks a column, the assign buttons put that column into the form, and add_button turns the form
// into a row of settings_table.
class SetteiListEditorTest : public orvane::test::TestEnv {
protected:
    QString db() const { return path("client.db"); }

    // A cell without an item reads as an empty string, so a row can be compared as a whole list.
    static QStringList row(QTableWidget* t, int r) {
        QStringList out;
        for (int c = 0; c < t->columnCount(); ++c) out << (t->item(r, c) ? t->item(r, c)->text() : QString());
        return out;
    }
    static QTableWidget* settings(QDialog& d) { return d.findChild<QTableWidget*>("settings_table"); }
    static QTableWidget* preview(QDialog& d) { return d.findChild<QTableWidget*>("preview_table"); }
    static void click(QDialog& d, const QString& name) {
        auto* b = d.findChild<QPushButton*>(name);
        // ASSERT_NE needs a void function and leaves only this helper. The calling test continues
        // after the recorded failure.
        ASSERT_NE(b, nullptr) << name.toStdString();
        b->click();
    }
    static QString label(QDialog& d, const QString& name) { return d.findChild<QLabel*>(name)->text(); }
    // Needs a loaded sample, since the cell in row 0 must exist. The tests using it also show the
    // dialog first, so that the cell has a laid-out position to click.
    static void pick_column(QDialog& d, int col) {
        QTableWidget* pv = preview(d);
        QTest::mouseClick(pv->viewport(), Qt::LeftButton, {}, pv->visualItemRect(pv->item(0, col)).center());
    }
    static void select_row(QDialog& d, int r) { settings(d)->selectRow(r); }
    // A dialog with a CSV sample of 5 columns and 3 rows loaded.
    void load_sample(QDialog& d) {
        prompts.answer(write_file("sample.csv", "日付,摘要,入金,出金,残高\n2025/1/5,振込,1000,,5000\n"
                                                "2025/1/6,ATM,,300,4700\n"));
        click(d, "file_button");
    }
};

// A pattern without line_configs is converted when the editor opens: its column roles and account
// fields become settings rows.
TEST_F(SetteiListEditorTest, OlderSettingsAreSeededAsLines) {
    ImportPattern bank;
    // Separate deposit and withdrawal columns give one line each. Both share date column 0 and
    // text column 3; the first takes the nyukin accounts and the second the syukin accounts.
    bank.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    bank.nyukin_kari_kanjo = "普通預金";
    bank.syukin_kasi_kanjo = "普通預金";
    tabrel::SetteiListEditorDialog d(db(), bank);
    ASSERT_EQ(settings(d)->rowCount(), 2);
    // The cells are date, amount, debit account and sub-account, credit account and sub-account,
    // then the two text columns. Stored indexes count from 0, so amount_col 1 shows as B列 and
    // column 3 as D列.
    EXPECT_EQ(row(settings(d), 0), QStringList({"A列", "B列", "普通預金", "", "", "", "D列", ""}));
    EXPECT_EQ(row(settings(d), 1), QStringList({"A列", "C列", "", "", "普通預金", "", "D列", ""}));
    EXPECT_EQ(label(d, "settings_count"), "設定: 2件");
    // Comparing the dumped text pins the key order as well as the values.
    EXPECT_EQ(d.working_pattern().line_configs[0].dump(),
              R"({"date_cols":[0],"amount_col":1,"amount_abs":true,"skip_empty_amount":true,"kari_kanjo":"普通預金",)"
              R"("kari_hojo":"","kari_zei":"対象外","kasi_kanjo":"","kasi_hojo":"","kasi_zei":"対象外",)"
              R"("tekiyo_cols":[3],"tekiyo2_cols":[]})");

    ImportPattern agg;
    agg.shiwake_type = "aggregate_compound";
    agg.col_map = {{0, "date"}};
    // Without an amount column (the default is -1) there is nothing to build a line from. The
    // temporary dialog lives until the end of this statement, so the table is still there when its
    // rows are counted.
    EXPECT_EQ(settings(*std::make_unique<tabrel::SetteiListEditorDialog>(db(), agg))->rowCount(), 0);
    // Index 5 is column F. For this type the debit side comes from default_kari_kanjo and the
    // credit side from credit_kanjo.
    agg.amount_col = 5;
    agg.default_kari_kanjo = "消耗品費";
    agg.credit_kanjo = "未払金";
    tabrel::SetteiListEditorDialog a(db(), agg);
    ASSERT_EQ(settings(a)->rowCount(), 1);
    EXPECT_EQ(row(settings(a), 0), QStringList({"A列", "F列", "消耗品費", "", "未払金", "", "", ""}));
}

TEST_F(SetteiListEditorTest, ColumnAssignmentsFollowClickOrder) {
    tabrel::SetteiListEditorDialog d(db());
    d.show();
    // No column has been picked yet, so the assignment is refused with a message.
    click(d, "assign_date");
    EXPECT_EQ(prompts.last()->title, "列未選択");

    // Rows of 3 and 5 fields: 5 columns, short rows padded.
    prompts.answer(write_file("ragged.csv", "a,b,c\n1,2,3,4,5\n"));
    click(d, "file_button");
    EXPECT_EQ(label(d, "file_label"), "ragged.csv");
    EXPECT_EQ(preview(d)->columnCount(), 5);
    EXPECT_EQ(preview(d)->item(0, 4)->text(), "");

    // Date columns form a list in click order, so C then A reads "C・A列". Assigning a column that
    // is already in the list takes it out again, which leaves A alone after the third assignment.
    pick_column(d, 2);
    EXPECT_EQ(label(d, "selected_label"), "選択中の列: C列");
    click(d, "assign_date");
    pick_column(d, 0);
    click(d, "assign_date");
    EXPECT_EQ(label(d, "label_date"), "C・A列");
    pick_column(d, 2);
    click(d, "assign_date");
    EXPECT_EQ(label(d, "label_date"), "A列");

    // The amount holds a single column: assigning D replaces B instead of joining it.
    pick_column(d, 1);
    click(d, "assign_amount");
    pick_column(d, 3);
    click(d, "assign_amount");
    EXPECT_EQ(label(d, "label_amount"), "D列");
    EXPECT_EQ(label(d, "summary_label"), "（新規） 日付:A列 / 金額:D列");

    // Colours: selected column, assigned columns, header rows, the rest.
    d.findChild<QSpinBox*>("header_spin")->setValue(2);
    pick_column(d, 4);
    // QColor::name() returns lower case, hence the conversion before comparing.
    const auto color = [&](int r, int c) { return preview(d)->item(r, c)->background().color().name().toUpper(); };
    // With two header rows the whole sample counts as header, so these cells show the precedence:
    // selected column first, then assigned columns, then header. Column B lost the amount to D,
    // which is why (1, 1) has the header colour, and clearing the amount sends column D back to it
    // too.
    EXPECT_EQ(color(0, 4), "#FFF080");
    EXPECT_EQ(color(0, 0), "#D6E8FF");
    EXPECT_EQ(color(0, 3), "#D6E8FF");
    EXPECT_EQ(color(1, 1), "#EEEEEE");
    click(d, "clear_amount");
    EXPECT_EQ(label(d, "label_amount"), "未設定");
    EXPECT_EQ(color(0, 3), "#EEEEEE");
}

TEST_F(SetteiListEditorTest, SampleFilesAreCutAndDecoded) {
    QByteArray big;
    for (int r = 0; r < 100; ++r) {
        QStringList cells;
        // The value encodes its position: row 39, column 1 holds 39 * 100 + 1 = 3901, so the text
        // in the last row shown proves where the cut was made.
        for (int c = 0; c < 50; ++c) cells << QString::number(r * 100 + c);
        big += cells.join(',').toUtf8() + "\n";
    }
    const struct {
        const char* file;
        QByteArray bytes;
        int rows, cols;
        QString last_row_b;  // column B of the last row shown
    } cases[] = {
        {"big.csv", big, 40, 40, "3901"},
        {"sjis.csv", orvane::cp932::encode("日付,摘要\n2025/1/5,振込　ｶﾄｳ\n"), 2, 2, "振込　ｶﾄｳ"},
        // Nothing to detect in the first 4,096 characters: tab for .txt, comma otherwise.
        {"long.txt", QByteArray(5000, 'x') + "\na\tb,c\n", 2, 2, "b,c"},
        {"long.csv", QByteArray(5000, 'x') + "\na\tb,c\n", 2, 2, "c"},
    };
    for (const auto& c : cases) {
        tabrel::SetteiListEditorDialog d(db());
        prompts.answer(write_file(c.file, c.bytes));
        click(d, "file_button");
        EXPECT_EQ(preview(d)->rowCount(), c.rows) << c.file;
        EXPECT_EQ(preview(d)->columnCount(), c.cols) << c.file;
        // Both long files end up with two columns, so only the text tells the separators apart.
        // Splitting "a", tab, "b,c" at the tab leaves "b,c" in column B, while splitting at the
        // comma leaves "c". For sjis.csv the full-width space and half-width kana must survive
        // decoding.
        EXPECT_EQ(preview(d)->item(c.rows - 1, 1)->text(), c.last_row_b) << c.file;
        // The last column shown has index 39, which is 26 + 13 and therefore lettered AN.
        if (c.cols == 40) EXPECT_EQ(preview(d)->horizontalHeaderItem(39)->text(), "AN");
        // The working pattern keeps the full path, although the label shows just the file name.
        EXPECT_EQ(d.working_pattern().preview_path, path(c.file));
    }
    tabrel::SetteiListEditorDialog d(db());
    // This file was never written, so loading fails and the label stays in its not-loaded state.
    prompts.answer(path("gone.csv"));
    click(d, "file_button");
    EXPECT_EQ(prompts.last()->title, "読み込みエラー");
    EXPECT_EQ(label(d, "file_label"), "（プレビュー未読込）");
}

TEST_F(SetteiListEditorTest, LinesAreAddedEditedAndDeleted) {
    tabrel::SetteiListEditorDialog d(db());
    d.show();
    load_sample(d);
    // The amount is checked before the accounts: an empty form is refused for the missing amount,
    // and the same click after assigning column C is refused for the missing account.
    click(d, "add_button");
    EXPECT_EQ(prompts.last()->title, "金額未設定");
    pick_column(d, 2);
    click(d, "assign_amount");
    click(d, "add_button");
    EXPECT_EQ(prompts.last()->title, "科目未設定");
    EXPECT_EQ(label(d, "label_amount"), "C列");  // the form stays

    // The blanks around the account are trimmed when the line is added. A debit account alone is
    // accepted, with the credit side left empty.
    d.findChild<tabrel::KamokuSearchEdit*>("kari_kanjo_edit")->setText("  普通預金 ");
    pick_column(d, 1);
    click(d, "assign_tekiyo");
    click(d, "add_button");
    ASSERT_EQ(settings(d)->rowCount(), 1);
    EXPECT_EQ(row(settings(d), 0), QStringList({"", "C列", "普通預金", "", "", "", "B列", ""}));
    // A successful add clears the form, in contrast to the refused one above.
    EXPECT_EQ(label(d, "label_amount"), "未設定");
    EXPECT_EQ(d.findChild<tabrel::KamokuSearchEdit*>("kari_kanjo_edit")->text(), "");

    // Load the row, change the credit side, write it back in place.
    select_row(d, 0);
    // Editing puts the row back into the form, and add_button then replaces that row instead of
    // appending. The row count staying at 1 after the next click shows this.
    click(d, "edit_row_button");
    auto* add = d.findChild<QPushButton*>("add_button");
    EXPECT_EQ(add->text(), "✓ 修正を反映");
    EXPECT_EQ(label(d, "summary_label"), "（修正中） 金額:C列 / 借:普通預金");
    EXPECT_EQ(d.findChild<tabrel::KamokuSearchEdit*>("kari_kanjo_edit")->text(), "普通預金");
    d.findChild<tabrel::KamokuSearchEdit*>("kasi_kanjo_edit")->setText("売掛金");
    click(d, "add_button");
    ASSERT_EQ(settings(d)->rowCount(), 1);
    EXPECT_EQ(row(settings(d), 0)[4], "売掛金");
    EXPECT_EQ(add->text(), "➕ この設定を追加");

    click(d, "delete_row_button");  // nothing selected
    EXPECT_EQ(settings(d)->rowCount(), 1);
    select_row(d, 0);
    click(d, "delete_row_button");
    EXPECT_EQ(settings(d)->rowCount(), 0);
    EXPECT_EQ(label(d, "settings_count"), "設定: 0件");
}

// The editor holds no tax: each side takes its account's default, so a
// card's purchases book their input tax and the bank or card side none.
TEST_F(SetteiListEditorTest, EachSideTakesItsAccountsDefaultTax) {
    // The third case leaves the credit account empty, and that side still gets 対象外 instead of an
    // empty tax value.
    const struct {
        const char* kari;
        const char* kasi;
        const char* kari_zei;
        const char* kasi_zei;
    } cases[] = {
        {"消耗品費", "未払金", "課税仕入", "対象外"},
        {"普通預金", "売上高", "対象外", "課税売上"},
        {"普通預金", "", "対象外", "対象外"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kari);
        tabrel::SetteiListEditorDialog d(db());
        d.show();
        load_sample(d);
        pick_column(d, 2);
        click(d, "assign_amount");
        d.findChild<tabrel::KamokuSearchEdit*>("kari_kanjo_edit")->setText(QString::fromUtf8(c.kari));
        d.findChild<tabrel::KamokuSearchEdit*>("kasi_kanjo_edit")->setText(QString::fromUtf8(c.kasi));
        click(d, "add_button");
        ASSERT_EQ(d.working_pattern().line_configs.size(), 1);
        const auto& line = d.working_pattern().line_configs[0];
        EXPECT_EQ(line["kari_zei"].get<std::string>(), c.kari_zei);
        EXPECT_EQ(line["kasi_zei"].get<std::string>(), c.kasi_zei);
    }
}

TEST_F(SetteiListEditorTest, SavingStoresTheCopyAndReportsAVanishedPattern) {
    ImportPattern stored;
    stored.name = "給与口座";
    stored.shiwake_type = "compound";
    stored.col_map = {{0, "date"}, {2, "kingaku"}};
    stored.nyukin_kari_kanjo = "普通預金";
    stored.abs_amount = false;
    stored.compound_rules = {CompoundRule{}};
    // save() puts the new id into stored, so the editors opened on it below update this row.
    PatternRepository(db()).save(stored);

    // Read back instead of using stored, because the rule ids in the database differ from those in
    // the saved record.
    const ImportPattern before = PatternRepository(db()).load_all()[0];
    {  // Cancel after changes stores nothing.
        tabrel::SetteiListEditorDialog d(db(), stored);
        select_row(d, 0);
        // The row disappears from the editor's working copy only; nothing reaches the database
        // until save_button.
        click(d, "delete_row_button");
        click(d, "cancel_button");
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_TRUE(PatternRepository(db()).load_all()[0] == before);
    }
    {  // Saved untouched: the seeded line keeps amount_abs false, compound rules stay.
        tabrel::SetteiListEditorDialog d(db(), stored);
        QList<ImportPattern> emitted;
        QObject::connect(&d, &tabrel::SetteiListEditorDialog::pattern_saved,
                         [&](const ImportPattern& p) { emitted << p; });
        d.findChild<QSpinBox*>("header_spin")->setValue(3);
        click(d, "save_button");
        EXPECT_EQ(d.result(), QDialog::Accepted);
        ASSERT_EQ(emitted.size(), 1);
        EXPECT_EQ(emitted[0].id, stored.id);
        EXPECT_EQ(prompts.last()->text, "パターン「給与口座」を保存しました。");
        const ImportPattern back = PatternRepository(db()).load_all()[0];
        // The column roles now live in line_configs: the kingaku role on column 2 became
        // amount_col 2, and col_map is emptied. Older account fields such as nyukin_kari_kanjo
        // stay as they were.
        EXPECT_TRUE(back.col_map.isEmpty());
        EXPECT_EQ(back.header_rows, 3);
        EXPECT_EQ(back.compound_rules.size(), 1);
        EXPECT_EQ(back.nyukin_kari_kanjo, "普通預金");
        ASSERT_EQ(back.line_configs.size(), 1);
        // Seeding carried abs_amount false over into the line.
        EXPECT_EQ(back.line_configs[0]["amount_abs"], false);
        EXPECT_EQ(back.line_configs[0]["amount_col"], 2);
    }
    const ImportPattern now = PatternRepository(db()).load_all()[0];
    {  // Re-added through the form: amount_abs true; switched to single: rules dropped.
        tabrel::SetteiListEditorDialog d(db(), now);
        select_row(d, 0);
        // Loading the line and adding it back unchanged still rewrites it from the form, and that
        // sets amount_abs to true.
        click(d, "edit_row_button");
        click(d, "add_button");
        d.findChild<QComboBox*>("type_combo")->setCurrentIndex(0);
        // isVisibleTo() asks whether the button would show if the dialog did. The dialog is not
        // shown here, so isVisible() would be false in either case.
        EXPECT_FALSE(d.findChild<QPushButton*>("compound_button")->isVisibleTo(&d));
        click(d, "save_button");
        const ImportPattern back = PatternRepository(db()).load_all()[0];
        EXPECT_EQ(back.line_configs[0]["amount_abs"], true);
        EXPECT_EQ(back.shiwake_type, "single");
        EXPECT_TRUE(back.compound_rules.isEmpty());
    }
    {  // Refusals, then a pattern deleted meanwhile.
        // Opened on the copy read before the switch to single, so the editor still holds the
        // compound type and its one rule.
        tabrel::SetteiListEditorDialog d(db(), now);
        QList<ImportPattern> emitted;
        QObject::connect(&d, &tabrel::SetteiListEditorDialog::pattern_saved,
                         [&](const ImportPattern& p) { emitted << p; });
        d.findChild<QLineEdit*>("name_edit")->setText("  ");
        click(d, "save_button");
        EXPECT_EQ(prompts.last()->title, "入力エラー");
        d.findChild<QLineEdit*>("name_edit")->setText("給与口座2");
        // Removes the row behind the open editor. The save then finds no pattern with that id,
        // reports it, and neither emits pattern_saved nor closes the dialog.
        PatternRepository(db()).delete_(now.id);
        click(d, "save_button");
        EXPECT_EQ(prompts.last()->kind, "critical");
        EXPECT_EQ(prompts.last()->title, "保存エラー");
        EXPECT_EQ(prompts.last()->text, "パターンが見つかりません（削除されています）");
        EXPECT_TRUE(emitted.isEmpty());
        EXPECT_NE(d.result(), QDialog::Accepted);
        EXPECT_TRUE(PatternRepository(db()).load_all().isEmpty());
        EXPECT_EQ(d.working_pattern().compound_rules.size(), 1);  // a failed save changes nothing

        select_row(d, 0);
        click(d, "delete_row_button");
        click(d, "save_button");
        // The pattern is still gone from the database, yet the message is about missing lines, so
        // that check comes before the attempt to store.
        EXPECT_EQ(prompts.last()->title, "設定なし");
    }
}

TEST_F(SetteiListEditorTest, TypeChoiceAndCompoundButton) {
    ImportPattern p;
    // A type that is not known selects the first entry. The combo order is single, compound,
    // aggregate, and the test relies on these indexes.
    p.shiwake_type = "odd";
    p.compound_rules = {CompoundRule{}, CompoundRule{}};
    tabrel::SetteiListEditorDialog d(db(), p);
    auto* combo = d.findChild<QComboBox*>("type_combo");
    EXPECT_EQ(combo->currentIndex(), 0);
    combo->setCurrentIndex(2);
    EXPECT_EQ(prompts.last()->title, "集計複合");
    combo->setCurrentIndex(1);
    auto* btn = d.findChild<QPushButton*>("compound_button");
    EXPECT_TRUE(btn->isVisibleTo(&d));
    // The title and the working pattern further down show the trimmed name, so opening the setup
    // takes the name over from the form.
    d.findChild<QLineEdit*>("name_edit")->setText(" 給与 ");
    // The setup runs modally on the working copy; its writes stay after Cancel.
    QString setup_title;
    orvane::test::on_next_modal([&](QDialog* setup) {
        setup_title = setup->windowTitle();
        setup->findChild<QPushButton*>("next_button")->click();  // to the debit account step
        setup->findChild<tabrel::KamokuSearchEdit*>("kanjo_edit")->setText(" 給与手当 ");
        setup->findChild<QPushButton*>("next_button")->click();
        setup->findChild<QPushButton*>("cancel_button")->click();
    });
    btn->click();
    EXPECT_EQ(setup_title, "複合仕訳設定 — 給与");
    EXPECT_EQ(btn->text(), "複合仕訳ルールを設定 ▶（2件）");
    EXPECT_EQ(d.working_pattern().name, "給与");
    EXPECT_EQ(d.working_pattern().nyukin_kari_kanjo, "給与手当");
    EXPECT_EQ(d.working_pattern().compound_rules.size(), 2);
}

TEST_F(SetteiListEditorTest, StoredSampleIsReopenedAndAccountsAreSuggested) {
    {
        // The inner scope closes this connection before the editor opens the same database.
        auto con = orvane::sql::Database::open(db());
        con.exec("CREATE TABLE mst_kamoku(id INTEGER PRIMARY KEY, kanjo_name TEXT, taishaku_kubun TEXT,"
                 " display_order INTEGER, is_valid INTEGER)");
        con.exec("CREATE TABLE mst_hojo_kamoku(kanjo_id INTEGER, hojo_name TEXT, display_order INTEGER,"
                 " is_valid INTEGER)");
        // The account with the lowest display_order is marked invalid, so it would head the list
        // if the flag were ignored. The valid ones sort by display_order, not id: 現金 before 普通預金.
        con.exec("INSERT INTO mst_kamoku VALUES (1,'普通預金','資産',2,1),(2,'現金','資産',1,1),(3,'旧科目','資産',0,0)");
        con.exec("INSERT INTO mst_hojo_kamoku VALUES (1,'B銀行',2,1),(1,'A銀行',1,1),(2,'小口',1,1)");
    }
    ImportPattern p;
    // A stored sample path is loaded while the editor opens, without a file prompt.
    p.preview_path = write_file("kept.csv", "x,y\n");
    tabrel::SetteiListEditorDialog d(db(), p);
    EXPECT_EQ(label(d, "file_label"), "kept.csv");
    EXPECT_EQ(preview(d)->columnCount(), 2);

    // Reads the suggestions from the completer of the line edit inside the named search widget, in
    // the order they are offered.
    const auto items = [&](const char* name) {
        auto* model = d.findChild<tabrel::KamokuSearchEdit*>(name)->findChild<QLineEdit*>()->completer()->model();
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, 0).data().toString();
        return out;
    };
    EXPECT_EQ(items("kari_kanjo_edit"), QStringList({"現金", "普通預金"}));
    // Without a chosen account the sub-accounts of all accounts are offered. Sorting by
    // display_order alone would put 小口 ahead of B銀行.
    EXPECT_EQ(items("kari_hojo_edit"), QStringList({"A銀行", "B銀行", "小口"}));
    d.findChild<tabrel::KamokuSearchEdit*>("kari_kanjo_edit")->setText("普通預金");
    // Choosing a debit account narrows the sub-accounts on that side only; the credit list stays
    // complete.
    EXPECT_EQ(items("kari_hojo_edit"), QStringList({"A銀行", "B銀行"}));
    EXPECT_EQ(items("kasi_hojo_edit"), QStringList({"A銀行", "B銀行", "小口"}));
}

}  // namespace
