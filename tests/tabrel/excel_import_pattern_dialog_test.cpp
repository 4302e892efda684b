#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern_dialog.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QComboBox>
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

QByteArray read_bytes(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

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
    p.line_configs = {ordered::parse(R"({"amount_col": 2, "tekiyo_cols": [3]})")};
    return p;
}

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
    QDir().mkpath(QFileInfo(file).absolutePath());
    tabrel::write_pattern_file(file, sample_pattern());
    EXPECT_EQ(read_bytes(file), QByteArray(kSampleFile));  // raw UTF-8, no BOM, no final newline

    const ImportPattern back = tabrel::read_pattern_file(file);
    ImportPattern expected = sample_pattern();
    expected.preview_path.clear();
    expected.compound_rules[0].id = 0;
    EXPECT_EQ(back, expected);
    // The key stays in the format, emptied.
    EXPECT_EQ(tabrel::pattern_to_dict(back)["preview_path"], "");
    EXPECT_FALSE(tabrel::pattern_to_dict(back).contains("id"));
}

TEST_F(PatternFileTest, ReaderTakesOverKnownKeysAndOlderLines) {
    const ImportPattern p = tabrel::pattern_from_dict(ordered::parse(R"({
        "id": 77, "name": "カード", "unknown": 1, "col_map": {"0": "date", " 3": "tekiyo"},
        "header_rows": -4, "amount_col": -9, "enabled": false,
        "compound_rules": [{"id": 9, "enabled": 0, "lines": [
            {"side": "kasi", "kanjo_name": "普通預金", "hojo_name": "A銀行", "zei_kubun": "対象外"}]},
            {"name": "家賃", "keywords": null, "lines": null}]})"));
    EXPECT_EQ(p.id, 0);
    EXPECT_EQ(p.name, "カード");
    EXPECT_EQ(p.col_map, (QMap<int, QString>{{0, "date"}, {3, "tekiyo"}}));
    EXPECT_EQ(p.header_rows, 0);
    EXPECT_EQ(p.amount_col, -1);
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.watch_pattern, "*.xlsx");
    ASSERT_EQ(p.compound_rules.size(), 2);
    const CompoundRule& r = p.compound_rules[0];
    EXPECT_EQ(r.id, 0);
    EXPECT_EQ(r.name, "新規ルール");
    EXPECT_FALSE(r.enabled);
    ASSERT_EQ(r.lines.size(), 1);
    EXPECT_EQ(r.lines[0].kasi_kanjo, "普通預金");
    EXPECT_EQ(r.lines[0].kasi_hojo, "A銀行");
    EXPECT_EQ(r.lines[0].kari_kanjo, "");
    EXPECT_EQ(p.compound_rules[1].name, "家賃");
    EXPECT_TRUE(p.compound_rules[1].lines.isEmpty());
    // Written again in the two-sided form.
    EXPECT_EQ(tabrel::pattern_to_dict(p)["compound_rules"][0]["lines"][0],
              tabrel::compound_line_to_json(r.lines[0]));
}

TEST_F(PatternFileTest, BadFilesAreRefused) {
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
        EXPECT_THROW(tabrel::read_pattern_file(p), std::runtime_error) << c.name;
    }
    EXPECT_THROW(tabrel::read_pattern_file(path("missing.json")), std::runtime_error);
}

// ---- pattern list ----

class PatternListTest : public orvane::test::TestEnv {
protected:
    QString db() const { return path("client.db"); }
    qint64 add(ImportPattern p) {
        PatternRepository(db()).save(p);
        return p.id;
    }
    static QStringList texts(QListWidget* l) {
        QStringList out;
        for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
        return out;
    }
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
    EXPECT_EQ(texts(list), QStringList({"銀行 全シート共通[単一仕訳]", "カード - 全シート共通[複合仕訳]（無効）"}));
    EXPECT_EQ(list->item(1)->foreground().color(), QColor("#999999"));
    EXPECT_EQ(dlg.findChild<QLabel*>("count_label")->text(), "パターン一覧（登録数: 2）");
    EXPECT_EQ(list->currentRow(), 0);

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
    click(dlg, "delete_button");
    EXPECT_EQ(list->count(), 0);
    for (const char* b : {"toggle_button", "delete_button", "export_button"}) EXPECT_FALSE(enabled(dlg, b)) << b;
    for (const char* b : {"new_button", "import_button", "close_button"}) EXPECT_TRUE(enabled(dlg, b)) << b;
    EXPECT_EQ(dlg.findChild<QLabel*>("count_label")->text(), "パターン一覧（登録数: 0）");
}

TEST_F(PatternListTest, ExportThenImportAddsASecondPattern) {
    ImportPattern p = sample_pattern();
    const qint64 id = add(p);
    const qint64 rule_id = PatternRepository(db()).load_all()[0].compound_rules[0].id;
    tabrel::ExcelPatternListDialog dlg(db());

    const QString file = path("exported.json");
    prompts.answer(file);
    click(dlg, "export_button");
    EXPECT_EQ(prompts.last()->title, "エクスポート完了");
    EXPECT_EQ(prompts.last()->text, "「みずほ 普通」を書き出しました。");
    const ordered written = ordered::parse(read_bytes(file).toStdString());
    EXPECT_FALSE(written.contains("id"));
    EXPECT_EQ(written["compound_rules"][0]["id"], rule_id);
    EXPECT_EQ(written["preview_path"], "C:/data/sample.xlsx");

    prompts.answer(file);
    click(dlg, "import_button");
    EXPECT_EQ(prompts.last()->title, "インポート完了");
    const QList<ImportPattern> all = PatternRepository(db()).load_all();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].name, all[0].name);
    EXPECT_GT(all[1].id, id);
    EXPECT_EQ(all[1].preview_path, "");
    ASSERT_EQ(all[1].compound_rules.size(), 1);
    EXPECT_NE(all[1].compound_rules[0].id, rule_id);
    auto* list = dlg.findChild<QListWidget*>("pattern_list");
    EXPECT_EQ(list->currentItem()->data(Qt::UserRole).toLongLong(), all[1].id);

    // A refused file stores nothing; no file name chosen does nothing.
    prompts.answer(write_file("array.json", "[1]"));
    click(dlg, "import_button");
    EXPECT_EQ(prompts.last()->kind, "critical");
    EXPECT_EQ(prompts.last()->title, "インポート失敗");
    EXPECT_EQ(PatternRepository(db()).load_all().size(), 2);
    const int shown = int(prompts.shown.size());
    prompts.answer(QString());
    click(dlg, "export_button");
    EXPECT_EQ(prompts.shown.size(), shown + 1);  // only the file dialog

    prompts.answer(path("no/such/folder/x.json"));
    click(dlg, "export_button");
    EXPECT_EQ(prompts.last()->title, "エクスポート失敗");
}

TEST_F(PatternListTest, NewPatternGoesThroughChooserAndEditor) {
    const QString csv = write_file("s.csv", "日付,金額,摘要\n2025/1/5,1000,振込\n");
    tabrel::ExcelPatternListDialog dlg(db());
    QString chosen_title;
    orvane::test::on_next_modal([&](QDialog* chooser) {
        chosen_title = chooser->windowTitle();
        chooser->findChild<QRadioButton*>("compound")->setChecked(true);
        orvane::test::on_next_modal([&](QDialog* editor) {
            EXPECT_EQ(editor->findChild<QComboBox*>("type_combo")->currentData().toString(), "compound");
            EXPECT_TRUE(editor->findChild<QPushButton*>("compound_button")->isVisible());
            editor->findChild<QLineEdit*>("name_edit")->setText("給与口座");
            prompts.answer(csv);
            editor->findChild<QPushButton*>("file_button")->click();
            auto* pv = editor->findChild<QTableWidget*>("preview_table");
            QTest::mouseClick(pv->viewport(), Qt::LeftButton, {}, pv->visualItemRect(pv->item(1, 1)).center());
            editor->findChild<QPushButton*>("assign_amount")->click();
            editor->findChild<QLineEdit*>("kari_kanjo_edit")->setText("普通預金");
            editor->findChild<QPushButton*>("add_button")->click();
            editor->findChild<QPushButton*>("save_button")->click();
            if (editor->isVisible()) editor->reject();
        });
        for (QPushButton* b : chooser->findChildren<QPushButton*>())
            if (b->text() == "次へ ▶") b->click();
    });
    click(dlg, "new_button");
    EXPECT_EQ(chosen_title, "新規パターン — 仕訳タイプの選択");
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
