// Yayoi journal CSV into converted lines and description rules.
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/yayoi_csv_import_dialog.h"
#include "orvane/tabrel/yayoi_csv_importer.h"
#include "tests/support/modal.h"
#include "tests/tabrel/package_writer_helper.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using namespace tabrel;
namespace sql = orvane::sql;

namespace {

// Builds importer input directly, with no CSV parsing involved. The date and the amount are the
// same for each row, so tests vary just the flag, the voucher position, the accounts and the
// description. idx stands for the record's place in the file and ends up in raw_row_index.
YayoiImportRow row(const QString& flag, int group, int line, const QString& kari = "旅費交通費", const QString& kasi = "現金",
                   const QString& tekiyo = "タクシー", int idx = 0) {
    YayoiImportRow r;
    r.flag = flag;
    r.shi_date = "2024/04/01";
    r.kari_kanjo_name = kari;
    r.kasi_kanjo_name = kasi;
    r.kingaku = 1000;
    r.tekiyo = tekiyo;
    r.compound_group = group;
    r.compound_line = line;
    // The flags 2110, 2100 and 2101 mark a line of a compound voucher. Anything else, such as 2000
    // or 2111, counts as a single entry.
    r.is_compound = flag == "2110" || flag == "2100" || flag == "2101";
    r.row_idx = idx;
    return r;
}

// One journal record; the credit amount is the debit's unless given.
QByteArray record(const QString& flag, const QString& kari, const QString& kari_hojo, const QString& kasi, const QString& amt,
                  const QString& tekiyo, const QString& kari_zei = "課対仕入10%", const QString& date = "2024/05/10",
                  const QString& kasi_amt = {}) {
    // A record has 25 columns, and those not set below stay empty. The join adds no quoting, so an
    // amount with a thousands separator must bring its own quotes, as "\"1,100\"" does, or it
    // would shift the columns after it.
    QStringList f(25);
    f[0] = flag;
    f[3] = date;
    f[4] = kari;
    f[5] = kari_hojo;
    f[7] = kari_zei;
    f[8] = amt;
    f[10] = kasi;
    f[13] = "対象外";
    // isNull() rather than isEmpty(): an omitted argument is a null string and takes the debit
    // amount, while an empty but non-null one is written as an empty column.
    f[14] = kasi_amt.isNull() ? amt : kasi_amt;
    f[16] = tekiyo;
    return orvane::cp932::encode(f.join(',') + "\r\n");
}

// Each test gets its own database file with the schema already in place. The importer and the
// dialogs are given the path and not a connection, so init_db's handle is closed at once.
class YayoiCsvImportTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("c.db");
        orvane::init_db(db).close();
    }
    // Every call opens another connection. A check made through it therefore sees what the
    // importer has committed, not the state of a transaction still open.
    sql::Database con() { return sql::Database::open(db); }
    QString db;
};

// New voucher numbers continue from the largest compound_rule_id stored, but never start below 1:
// a stored 7 gives 8 and 9, while a stored -3 or an empty table gives 1 and 2.
TEST_F(YayoiCsvImportTest, NumbersCompoundGroupsAboveTheLargestAndStoresTheRest) {
    struct Case {
        QVariant existing;  // compound_rule_id of a line already stored; invalid: none
        int first;
    };
    for (const Case& c : {Case{7, 8}, Case{-3, 1}, Case{QVariant(), 1}}) {
        SCOPED_TRACE(c.existing.toString().toStdString());
        auto d = con();
        // The cases share one database. Only the lines are cleared, so history rows from earlier
        // passes remain, and the queries below select by the rawdata_hist_id that this save
        // returned.
        d.exec("DELETE FROM conv_shiwake");
        if (c.existing.isValid())
            d.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, compound_rule_id) VALUES(99, '2024/01/01', ?)", {c.existing});
        // Index 5 is left out on purpose: the last voucher must come back as row 6, which shows
        // that raw_row_index follows row_idx and not the position in the list. The accounts and
        // descriptions are empty because only the numbering matters here.
        const QList<YayoiImportRow> rows{row("2101", 0, 1, {}, {}, {}, 0),  // orphan: before any first line
                                         row("2110", 1, 0, {}, {}, {}, 1), row("2100", 1, 1, {}, {}, {}, 2), row("2101", 1, 2, {}, {}, {}, 3),
                                         row("2000", 0, 0, {}, {}, {}, 4), row("2110", 2, 0, {}, {}, {}, 6), row("2101", 2, 1, {}, {}, {}, 7)};
        // The file does not exist. The rows are already in memory, so the save must succeed
        // without it and record the bare file name with a size of 0.
        const YayoiImportResult res = YayoiCsvImporter(db).save(rows, path("gone/journal.csv"));
        EXPECT_EQ(res.ok_count, 7);
        EXPECT_EQ(res.compound_groups, 2);
        // Three lines of the first voucher and two of the second. The orphan 2101 has group 0, so
        // it is not counted, although its flag marks it as compound; it is stored as a single line
        // with voucher and line number 0.
        EXPECT_EQ(res.compound_rows, 5);
        QStringList got;
        for (const auto& m : d.query("SELECT raw_row_index, compound_rule_id, compound_line_no, status FROM conv_shiwake "
                                     "WHERE rawdata_hist_id = ? ORDER BY id", {res.rawdata_hist_id}))
            got << QString("%1:%2:%3:%4").arg(m["raw_row_index"].toInt()).arg(m["compound_rule_id"].toInt()).arg(m["compound_line_no"].toInt()).arg(m["status"].toString());
        const QString a = QString::number(c.first), b = QString::number(c.first + 1);
        // The lines of one voucher share its first record as their statement
        // row: the writer takes them as one entry.
        EXPECT_EQ(got, QStringList({"0:0:0:ok", "1:" + a + ":0:ok", "1:" + a + ":1:ok", "1:" + a + ":2:ok", "4:0:0:ok", "6:" + b + ":0:ok", "6:" + b + ":1:ok"}));
        const auto h = d.query("SELECT * FROM rawdata_file_hist WHERE id = ?", {res.rawdata_hist_id}).value(0);
        EXPECT_EQ(h["filename"].toString(), "journal.csv");
        EXPECT_EQ(h["filesize"].toInt(), 0);
        // The column holds a fixed marker for this kind of import, not a digest of the file.
        EXPECT_EQ(h["sha256"].toString(), "yayoi_csv_import");
        EXPECT_EQ(h["ok_count"].toInt(), 7);
        EXPECT_EQ(h["total_rows"].toInt(), 7);
        EXPECT_EQ(h["loaded_at"].toString().size(), 16);
    }
}

// A save is all or nothing: when one line fails, the history row and the lines before it are
// undone as well. The first save, with two single rows, supplies the baseline that must survive.
TEST_F(YayoiCsvImportTest, SingleRowsOnlyAndRollbackOnFailure) {
    const YayoiImportResult res = YayoiCsvImporter(db).save({row("2000", 0, 0), row("2111", 0, 0)}, path("x.csv"));
    EXPECT_EQ(res.compound_groups, 0);
    EXPECT_EQ(res.compound_rows, 0);
    EXPECT_EQ(con().scalar("SELECT COUNT(*) FROM conv_shiwake WHERE compound_rule_id <> 0").toInt(), 0);

    // The trigger lets the first row of the next save through and aborts on the second, whose
    // index is 5. The failure thus comes after something has been written, which is the case a
    // rollback has to handle.
    con().exec("CREATE TRIGGER boom BEFORE INSERT ON conv_shiwake WHEN NEW.raw_row_index = 5 BEGIN SELECT RAISE(ABORT, 'boom'); END");
    EXPECT_ANY_THROW(YayoiCsvImporter(db).save({row("2000", 0, 0, "広告費"), row("2000", 0, 0, "広告費", "現金", "x", 5)}, path("x.csv")));
    // One history row and two lines are what the first save left. The new account 広告費 must not
    // appear in the master either.
    EXPECT_EQ(con().scalar("SELECT COUNT(*) FROM rawdata_file_hist").toInt(), 1);
    EXPECT_EQ(con().scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 2);
    EXPECT_EQ(con().scalar("SELECT COUNT(*) FROM mst_kamoku WHERE kanjo_name = '広告費'").toInt(), 0);
}

// New accounts are appended after the largest display_order, here 9, and that one belongs to an
// invalid account. Accounts already present keep their order, class and validity. An account whose
// class cannot be told from its name, such as 謎科目, is stored with a blank one.
TEST_F(YayoiCsvImportTest, RegistersAccountsInCodePointOrderWithClasses) {
    auto d = con();
    // Sub-accounts go first because they refer to accounts through kanjo_id.
    d.exec("DELETE FROM mst_hojo_kamoku; DELETE FROM mst_kamoku");
    d.exec("INSERT INTO mst_kamoku(id, kanjo_name, display_order, is_valid) VALUES(1, '現金', 4, 1), (2, '旧口座', 9, 0)");
    d.exec("INSERT INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) VALUES(2, 'A銀行', 3, 0)");
    auto r1 = row("2000", 0, 0, "消耗品費", "旧口座");
    r1.kasi_hojo_name = "A銀行";  // exists, invalid: not again
    auto r2 = row("2000", 0, 0, "謎科目", "普通預金");
    r2.kasi_hojo_name = "A銀行";
    auto r3 = row("2000", 0, 0, "消耗品費", "旧口座");
    r3.kasi_hojo_name = "B銀行";
    auto r4 = row("2000", 0, 0, "", "普通預金");
    r4.kasi_hojo_name = "A銀行";
    // Beyond U+FFFF (𠮷, U+20BB7) comes after ｱ (U+FF71), though its UTF-16 unit is smaller.
    auto r5 = row("2000", 0, 0, "𠮷野家", "ｱｲ商事");
    // Blank account names are skipped and not registered as an empty account. The pair is the
    // number of accounts added, then the number of sub-accounts.
    EXPECT_EQ(YayoiCsvImporter(db).register_kamoku_from_rows({row("2000", 0, 0, "", "")}), std::make_pair(0, 0));
    // Two sub-accounts are new: B銀行 under 旧口座, and A銀行 under 普通預金. The same name under another
    // account is a separate sub-account, while r4 repeats a pair r2 already gave and adds nothing.
    EXPECT_EQ(YayoiCsvImporter(db).register_kamoku_from_rows({r1, r2, r3, r4, r5}), std::make_pair(5, 2));
    QStringList got;
    for (const auto& m : d.query("SELECT kanjo_name, taishaku_kubun, display_order, is_valid FROM mst_kamoku ORDER BY id"))
        got << QString("%1/%2/%3/%4").arg(m["kanjo_name"].toString(), m["taishaku_kubun"].toString()).arg(m["display_order"].toInt()).arg(m["is_valid"].toInt());
    // 普 (U+666E) < 消 (U+6D88) < 謎 (U+8B0E)
    EXPECT_EQ(got, QStringList({"現金//4/1", "旧口座//9/0", "普通預金/資産/10/1", "消耗品費/費用/11/1", "謎科目//12/1", "ｱｲ商事//13/1",
                                "𠮷野家//14/1"}));
    QStringList hojo;
    for (const auto& m : d.query("SELECT k.kanjo_name, h.hojo_name, h.display_order FROM mst_hojo_kamoku h JOIN mst_kamoku k ON k.id = h.kanjo_id ORDER BY h.id"))
        hojo << QString("%1/%2/%3").arg(m["kanjo_name"].toString(), m["hojo_name"].toString()).arg(m["display_order"].toInt());
    // Sub-account order runs within each account: B銀行 follows the 3 of A銀行 under 旧口座 and gets 4,
    // while the first one under 普通預金 starts at 0.
    EXPECT_EQ(hojo, QStringList({"旧口座/A銀行/3", "旧口座/B銀行/4", "普通預金/A銀行/0"}));
}

// Account registration must not cost the user the imported journal. If it fails, the lines stay
// committed, ok_count still counts them, and the failure is reported in error_messages instead of
// being thrown.
TEST_F(YayoiCsvImportTest, FailedRegistrationKeepsTheLinesAndSaysSo) {
    con().exec("CREATE TRIGGER nok BEFORE INSERT ON mst_kamoku BEGIN SELECT RAISE(ABORT, 'locked'); END");
    const YayoiImportResult res = YayoiCsvImporter(db).save({row("2000", 0, 0, "新科目")}, path("x.csv"));
    EXPECT_EQ(res.ok_count, 1);
    ASSERT_EQ(res.error_messages.size(), 1);
    EXPECT_TRUE(res.error_messages[0].startsWith("勘定科目マスタの登録に失敗しました: "));
    EXPECT_EQ(con().scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 1);
}

TEST_F(YayoiCsvImportTest, StoreKeysAndCandidates) {
    EXPECT_EQ(_yayoi_store_key(""), "");
    // The key is the text before the first separator, and the full-width space U+3000 counts as
    // one.
    EXPECT_EQ(_yayoi_store_key("ローソン\u3000新宿店"), "ローソン");
    // A description that opens with a bracket or a space has no key; the text after it is not used
    // in its place.
    EXPECT_EQ(_yayoi_store_key("（株）ABC"), "");
    EXPECT_EQ(_yayoi_store_key(" ABC"), "");
    // The 25 characters are cut to the first 20.
    EXPECT_EQ(_yayoi_store_key("あいうえおかきくけこさしすせそたちつてとなにぬねの"), "あいうえおかきくけこさしすせそたちつてと");
    // Twenty characters, a pair beyond U+FFFF among them, never half of one.
    EXPECT_EQ(_yayoi_store_key("あいうえおかきくけこさしすせそたちつて𠮷野家"), "あいうえおかきくけこさしすせそたちつて𠮷");
    // The 12 characters take 24 UTF-16 units. The limit counts characters, so nothing is cut here,
    // though a limit on QString::size() would have shortened it.
    EXPECT_EQ(_yayoi_store_key("𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷 店"), "𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷");

    // Only the credit side's tax class is set, so the zei_kubun expected below has to be taken
    // from that side.
    auto r = [](const QString& t, const QString& kari, const QString& zei = "対象外") {
        auto x = row("2000", 0, 0, kari, "現金", t);
        x.kasi_zei_kubun = zei;
        return x;
    };
    // Full descriptions come before store keys, larger counts first, and equal counts in order of
    // first appearance. Rows with the same description and counterpart merge, as the two ENEOS 本店
    // rows do. The last row has no accounts, so it yields no candidate.
    const QList<_RuleCandidate> c = _extract_candidates({r("ENEOS 本店", "旅費交通費"), r("ENEOS 本店", "旅費交通費"), r("ENEOS 支店", "車両費", "課対仕入10%"),
                                                          r("ENEOS 西店", "車両費", "課対仕入10%"), r("ENEOS 東店", "旅費交通費"), r("A 店", "雑費"),
                                                          r("B", "雑費"), r("B 店", "雑費"), row("2000", 0, 0, "", "", "残り")});
    QStringList got;
    for (const auto& x : c) got << QString("%1|%2|%3|%4|%5").arg(x.kind, x.keyword, x.kari_kanjo_name, x.zei_kubun).arg(x.count);
    EXPECT_EQ(got, QStringList({"full|ENEOS 本店|旅費交通費|対象外|2", "full|ENEOS 支店|車両費|課対仕入10%|1", "full|ENEOS 西店|車両費|課対仕入10%|1",
                                "full|ENEOS 東店|旅費交通費|対象外|1", "full|A 店|雑費|対象外|1", "full|B|雑費|対象外|1", "full|B 店|雑費|対象外|1",
                                // ENEOS names two counterparts: one candidate each, with its own count;
                                // "B" is a whole description, "A" too short
                                "store|ENEOS|旅費交通費|対象外|3", "store|ENEOS|車両費|課対仕入10%|2"}));
    for (const auto& x : c) {
        // Left to the user, naming both.
        EXPECT_EQ(x.ticked, x.keyword != "ENEOS") << x.keyword.toStdString();
        if (x.keyword == "ENEOS") EXPECT_EQ(x.counterparts, "旅費交通費／現金 3件 / 車両費／現金 2件");
    }
}

// Of the five rows ticked at saving, two become rules, two are skipped as duplicates and one is
// dropped for its empty keyword. The dropped row is in neither count of the message.
TEST_F(YayoiCsvImportTest, RuleDialogSavesEditedKeywordsAndSkipsDuplicates) {
    // The existing rules differ in what they block: an enabled rule reserves its keyword, a
    // disabled one does not. The largest sort_order, 5, makes the new rules start at 6.
    con().exec("INSERT INTO tekiyo_rule(name, enabled, keywords_json, sort_order) VALUES('既存', 1, '[\"既存\"]', 5), "
               "('旧', 0, '[\"旧\"]', 2)");
    auto a = row("2000", 0, 0, "広告費", "現金", "既存");
    auto b = row("2000", 0, 0, "交際費", "現金", "旧");
    auto c1 = row("2000", 0, 0, "会議費", "現金", "喫茶");
    auto c2 = row("2000", 0, 0, "交際費", "現金", "喫茶");
    auto e = row("2000", 0, 0, "雑費", "現金", "消す");
    auto f = row("2000", 0, 0, "雑費", "現金", "外す");
    YayoiRuleCreateDialog dlg(db, {a, b, c1, c2, e, f});
    // No description contains a separator, so each store key equals its full description and adds
    // no row. 喫茶 takes two rows, one for each debit account.
    ASSERT_EQ(dlg.grid->rowCount(), 6);
    // 喫茶 names two counterparts: both wait unticked for the user.
    EXPECT_EQ(dlg.sel_label->text(), "4 件選択中");
    EXPECT_EQ(dlg.grid->item(2, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(dlg.grid->item(3, 0)->checkState(), Qt::Unchecked);
    dlg.grid->item(2, 0)->setCheckState(Qt::Checked);
    dlg.grid->item(3, 0)->setCheckState(Qt::Checked);
    // Ticking a row in code updates the label too, so the count follows the item's check state and
    // not just mouse clicks.
    EXPECT_EQ(dlg.sel_label->text(), "6 件選択中");
    EXPECT_EQ(dlg.grid->item(0, 1)->text(), "摘要");
    dlg.grid->item(1, 3)->setText("  旧  ");       // edited keyword; held only by a disabled rule
    dlg.grid->item(1, 4)->setText("接待交際費");
    dlg.grid->item(4, 3)->setText(" ");             // emptied: dropped
    dlg.grid->item(5, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dlg.sel_label->text(), "5 件選択中");
    QSignalSpy saved(&dlg, &YayoiRuleCreateDialog::rules_saved);
    QTest::mouseClick(dlg.save_btn, Qt::LeftButton);
    EXPECT_EQ(prompts.last()->title, "登録完了");
    // The two skipped are 既存, held by an enabled rule, and the second 喫茶, whose keyword the first
    // 喫茶 has just taken in the same save. Duplicates are thus checked within the batch as well as
    // against the table.
    EXPECT_EQ(prompts.last()->text, "摘要ルールを 2 件登録しました。\n（既存のキーワードと重複した 2 件はスキップしました）");
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved[0][0].toInt(), 2);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    QStringList got;
    for (const auto& m : con().query("SELECT name, keywords_json, kari_kanjo_name, pat_sheet_id, direction, sort_order FROM tekiyo_rule WHERE id > 2 ORDER BY id"))
        got << QString("%1|%2|%3|%4|%5|%6").arg(m["name"].toString(), m["keywords_json"].toString(), m["kari_kanjo_name"].toString())
                   .arg(m["pat_sheet_id"].toInt()).arg(m["direction"].toString()).arg(m["sort_order"].toInt());
    // The keyword is trimmed before it is stored and also becomes the rule's name. The edited
    // debit account replaces the one from the journal.
    EXPECT_EQ(got, QStringList({"旧|[\"旧\"]|接待交際費|0|both|6", "喫茶|[\"喫茶\"]|会議費|0|both|7"}));

    YayoiRuleCreateDialog none(db, {a});
    QTest::mouseClick(none.clear_all_btn, Qt::LeftButton);
    EXPECT_EQ(none.sel_label->text(), "0 件選択中");
    QTest::mouseClick(none.save_btn, Qt::LeftButton);
    EXPECT_EQ(prompts.last()->title, "未選択");
    // Rejected is also the value a QDialog starts with, so this shows that saving with nothing
    // ticked did not accept the dialog.
    EXPECT_EQ(none.result(), QDialog::Rejected);
}

TEST_F(YayoiCsvImportTest, ImportDialogLoadsImportsAndOpensTheRuleDialog) {
    // Three entries in four rows: two single ones and a voucher of two lines. The amount "x" is
    // not a number, yet the row is kept and shown with a blank amount.
    QByteArray csv = record("2000", "広告費", "", "現金", "\"1,100\"", "チラシ印刷 本店") + record("2110", "消耗品費", "", "普通預金", "500", "文具 A") +
                     record("2101", "", "", "普通預金", "500", "文具 B") + record("2000", "広告費", "", "現金", "x", "チラシ印刷 支店");
    QByteArray bad = record("2000", "広告費", "", "現金", "1", "t");
    // A record whose date cannot be read is left out of the grid, so the file's five records show
    // as four rows. The date is plain ASCII, so it can be replaced in the encoded bytes.
    bad.replace("2024/05/10", "99/99/99");
    const QString file = write_file("j.csv", csv + bad);

    YayoiCsvImportDialog dlg(db);
    dlg.show();
    // The answer has to be queued before the click, because the click itself brings up the file
    // prompt.
    prompts.answer(file);
    QTest::mouseClick(dlg.browse_btn, Qt::LeftButton);
    EXPECT_EQ(dlg.path_edit->text(), file);
    EXPECT_EQ(dlg.summary->text(), "全 4 行（仕訳 3 件）  ／  通常仕訳 2 件  ／  複合仕訳 1 件（2 行）");
    EXPECT_EQ(dlg.warn_btn->text(), "⚠ 警告 1 件");
    EXPECT_TRUE(dlg.import_btn->isEnabled());
    EXPECT_EQ(dlg.grid->item(0, 8)->text(), "1,100");
    EXPECT_EQ(dlg.grid->item(3, 8)->text(), "");
    EXPECT_EQ(dlg.grid->item(1, 0)->background().color(), QColor("#E6F1FB"));

    prompts.answer(false);  // 取込確認: No
    QTest::mouseClick(dlg.import_btn, Qt::LeftButton);
    EXPECT_EQ(prompts.last()->title, "取込確認");
    // The lines go where the stand-alone window shows converted lines.
    EXPECT_EQ(prompts.last()->text, "4 行（仕訳 3 件）を変換済みの仕訳として取り込みます。\n\n"
                                    "取り込んだ仕訳は「変換済み」タブで確認・編集できます。\n実行しますか？");
    // Declining the confirmation must leave the dialog idle, so that the same dialog can run the
    // import below.
    EXPECT_FALSE(dlg.running());

    QSignalSpy done(&dlg, &YayoiCsvImportDialog::import_done);
    bool rule_dialog = false;
    // Registered before the import starts, because the rule dialog opens while the test is still
    // waiting for import_done. The handler must close it, or the import dialog would not get to
    // finish.
    orvane::test::on_next_modal([&](QDialog* d) {
        auto* r = qobject_cast<YayoiRuleCreateDialog*>(d);
        // 4 descriptions, the store key "チラシ印刷", and "文具" once per counterpart
        rule_dialog = r && r->grid->rowCount() == 7;
        d->reject();
    });
    prompts.answer(true);  // 取込確認
    prompts.answer(true);  // already in the accounting product
    prompts.answer(true);  // 取込完了: make rules
    QTest::mouseClick(dlg.import_btn, Qt::LeftButton);
    // The click returns while the import is still running. The button is disabled meanwhile so
    // that the same file cannot be started twice.
    EXPECT_FALSE(dlg.import_btn->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, 60000));
    EXPECT_TRUE(rule_dialog);
    // Closing the rule dialog without saving does not undo the import: the import dialog is still
    // accepted.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The compound line is followed directly by the export state. No count of stored lines
    // appears, because the four rows became four lines. The number of accounts added is left
    // unchecked.
    EXPECT_TRUE(prompts.last("question")->text.startsWith(
        "取込が完了しました。\n\n登録件数:\u3000\u3000  4 行（仕訳 3 件）\nうち複合仕訳:  1 件 （2 行）\n"
        "書出し済みとして保存しました（弥生CSVには書き出しません）。\n勘定科目マスタ: 勘定科目 "));
    EXPECT_TRUE(prompts.last("question")->text.contains("\n" + QString(32, QChar(0x2500)) + "\n取り込んだ仕訳"));
    EXPECT_EQ(con().scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 4);
    // The table was empty before, so the only voucher gets number 1, and both its lines carry it.
    EXPECT_EQ(con().scalar("SELECT COUNT(*) FROM conv_shiwake WHERE compound_rule_id = 1").toInt(), 2);
}

// A journal taken in asks whether its entries are already in the accounting
// product (はい is the usual answer and the default): then they are kept as
// written and the next export writes none of them; いいえ keeps them to be
// written, as for a round trip. Every count names what it counts, and the
// preview, the question and the completion count the file's rows and entries
// alike; the stored lines, one more for a line whose sides differ, apart.
TEST_F(YayoiCsvImportTest, AJournalTakenInIsKeptAsWrittenOrToWriteAndCountedAlike) {
    auto rec = [](const char* flag, const char* date, const char* kari, const char* kari_amt, const char* kasi,
                  const char* kasi_amt, const QString& tekiyo) {
        return record(flag, kari, "", kasi, kari_amt, tekiyo, "対象外", date, kasi_amt);
    };
    QByteArray csv;
    for (int i = 0; i < 9; ++i)
        csv += rec("2000", "2025/04/10", "消耗品費", "1100", "現金", "1100", QString("文具 %1").arg(i));
    // The salary voucher balances over its three lines: 300000 debit against 270000 + 20000 +
    // 10000 credit. Its first line has two different amounts and is stored as two lines. The next
    // two have a zero debit and stay one line each, so 14 rows make 15 stored lines.
    csv += rec("2110", "2025/04/25", "給料手当", "300000", "普通預金", "270000", "4月分給与");
    // The following lines of a voucher have no date of their own, yet they are accepted and
    // counted as rows, unlike a record with an unreadable date.
    csv += rec("2100", "", "", "0", "預り金", "20000", "源泉所得税");
    csv += rec("2101", "", "", "0", "預り金", "10000", "住民税");
    csv += rec("2110", "2025/04/26", "消耗品費", "500", "普通預金", "500", "事務用品");
    csv += rec("2101", "", "消耗品費", "300", "普通預金", "300", "事務用品");
    const QString file = write_file("journal.csv", csv);

    const struct {
        const char* name;
        bool written;
        int exported;  // rows the next package export writes
    } cases[] = {{"already in the accounting product", true, 0}, {"to be written", false, 15}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own database and output file, so lines stored by the first cannot add
        // to the counts of the second.
        const QString client = path(QStringLiteral("c%1.db").arg(++n));
        orvane::init_db(client).close();
        YayoiCsvImportDialog dlg(client);
        dlg._load_file(file);
        EXPECT_EQ(dlg.summary->text(), "全 14 行（仕訳 11 件）  ／  通常仕訳 9 件  ／  複合仕訳 2 件（5 行）");
        // Clearing makes shown[0] and shown[1] below the first two prompts of this case. The
        // answers are used in the order queued: the confirmation, the question about earlier
        // registration, the offer to make rules.
        prompts.clear();
        prompts.answer(true);       // 取込確認
        prompts.answer(c.written);  // already in the accounting product?
        prompts.answer(false);      // no rules
        QSignalSpy done(&dlg, &YayoiCsvImportDialog::import_done);
        QTest::mouseClick(dlg.import_btn, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, 60000));
        EXPECT_TRUE(prompts.has("question", "取込確認"));
        EXPECT_TRUE(prompts.shown[0].text.startsWith("14 行（仕訳 11 件）を変換済みの仕訳として取り込みます。"));
        ASSERT_TRUE(prompts.has("question", "弥生会計に登録済みの仕訳"));
        EXPECT_TRUE(prompts.shown[1].text.startsWith("この仕訳は弥生会計にすでに登録されていますか？"));
        const QString completion = prompts.last("question")->text;
        EXPECT_TRUE(completion.startsWith("取込が完了しました。\n\n登録件数:\u3000\u3000  14 行（仕訳 11 件）\n"
                                          "うち複合仕訳:  2 件 （5 行）\n"
                                          "保存した仕訳行: 15 行（借方と貸方の金額が違う行は、借方・貸方の2行に分けて保存）\n"))
            << completion.toStdString();
        EXPECT_TRUE(completion.contains(c.written ? "書出し済みとして保存しました（弥生CSVには書き出しません）。"
                                                  : "未書出しとして保存しました（次の弥生CSV出力で書き出します）。"));
        auto db = sql::Database::open(client);
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 15);
        // The answer is kept on each stored line: output_flg 1 marks it as written. Both halves of
        // the split line need it, or one of them would still be exported.
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake WHERE output_flg = 1").toInt(), c.written ? 15 : 0);
        db.close();
        // Runs the actual export on the stored lines, so the flag is tested by its effect: 0 rows
        // written if the journal was already registered, all 15 otherwise.
        EXPECT_EQ(tabrel::test::write_with_package_writer(client, path(QStringLiteral("out%1.csv").arg(n))), c.exported);
    }
}

// An unreadable file and a file without journal records are reported differently. In both cases
// there is nothing to import, so the import button stays disabled.
TEST_F(YayoiCsvImportTest, ImportDialogFileErrors) {
    YayoiCsvImportDialog dlg(db);
    dlg._load_file(path("missing.csv"));
    EXPECT_EQ(prompts.last()->title, "ファイル読み込みエラー");
    EXPECT_EQ(dlg.summary->text(), "エラー: ファイルを読み込めませんでした");
    // The file can be read, but its one record has just two columns and gives no journal row.
    dlg._load_file(write_file("empty.csv", "a,b\r\n"));
    EXPECT_EQ(prompts.last()->title, "データなし");
    EXPECT_FALSE(dlg.import_btn->isEnabled());
}

}  // namespace
