// The package's account master store, the account-title CSV and the manager dialog.
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/mst_kamoku_manager.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

using namespace tabrel;

namespace {

// Covers three layers of the account master: the fixed standard list, the CSV parser with the
// repository, and the dialog that uses them. The dialog test works on one database from start to
// end, so its counts build on what earlier clicks stored. Buttons are clicked as a user would, and
// the outcome is read from the last message shown.
class KamokuManagerTest : public orvane::test::TestEnv {};

TEST(StandardKamoku, OneHundredTwentyFourNamesOnceEach) {
    QSet<QString> seen;
    int n = 0;
    for (const auto& [k, names] : STANDARD_KAMOKU()) {
        // While n is 0 the group must be the first of KUBUN_ORDER; a later group is looked up
        // there by its own name.
        EXPECT_EQ(k, KUBUN_ORDER[n == 0 ? 0 : KUBUN_ORDER.indexOf(k)]);
        for (const QString& s : names) seen.insert(s);
        n += int(names.size());
    }
    EXPECT_EQ(n, 124);
    // The sum and the set agree only if no name occurs twice, within a group or across groups.
    EXPECT_EQ(seen.size(), 124);
}

TEST_F(KamokuManagerTest, AccountTitleCsvRows) {
    // Eleven lines give five rows. The ! line, the heading, the blank line, 101,現金, the line
    // without a name and the one-field line give none. 旅費,1 becomes 資産, Expense becomes 費用, and
    // the unknown 未知 leaves the kind empty.
    const QByteArray csv = orvane::cp932::encode(
        "!勘定科目,エクスポート\r\n科目名称,区分\r\n\r\n101,現金\r\n旅費,1\r\n,,,,費用\r\n1,交際費,x,,Expense\r\n"
        "2,普通預金,x,みずほ,資産\r\n2,普通預金,x,りそな,資産\r\n3,謎,未知\r\nひとつ\r\n");
    const auto [rows, warn] = YayoiKamokuParser().parse(write_file("k.csv", csv));
    EXPECT_TRUE(warn.isEmpty());
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0], (KamokuCsvRow{"旅費", "", "資産"}));
    EXPECT_EQ(rows[1], (KamokuCsvRow{"交際費", "", "費用"}));
    EXPECT_EQ(rows[2], (KamokuCsvRow{"普通預金", "みずほ", "資産"}));
    EXPECT_EQ(rows[4], (KamokuCsvRow{"謎", "", ""}));
    EXPECT_THROW(YayoiKamokuParser().parse(path("none.csv")), std::runtime_error);
}

TEST_F(KamokuManagerTest, StoreAndDialogRoad) {
    const QString db = path("new.db");  // no file yet: the full schema is laid down
    KamokuRepository repo(db);
    {
        auto con = orvane::sql::Database::open(db);
        EXPECT_TRUE(con.has_table("receipt"));
        EXPECT_TRUE(con.columns("mst_kamoku").contains("default_zei"));
    }
    Kamoku dup{0, "現金", "資産", 5, true};
    EXPECT_EQ(repo.save(dup), 0);  // seeded already: left as it was
    // The second 新科目 meets the first one of the same call, hence one insert and one skip.
    const auto [ins, skip] = repo.bulk_insert({{"新科目", "費用", 1}, {"新科目", "費用", 2}});
    EXPECT_EQ(ins, 1);
    EXPECT_EQ(skip, 1);

    KamokuManagerDialog dlg(db);
    EXPECT_EQ(dlg.status->text(), QStringLiteral("  登録済み科目: %1 件").arg(repo.count()));
    dlg.filter_edit->setText("新");
    int visible = 0;
    for (int i = 0; i < dlg.tree->topLevelItemCount(); ++i) visible += dlg.tree->topLevelItem(i)->isHidden() ? 0 : 1;
    EXPECT_EQ(visible, 1);

    QTest::mouseClick(dlg.std_btn, Qt::LeftButton);
    ASSERT_EQ(prompts.last()->title, "登録完了");
    const int before = repo.count();
    // All 124 names are stored by now, so a second click may only skip.
    QTest::mouseClick(dlg.std_btn, Qt::LeftButton);
    EXPECT_TRUE(prompts.last()->text.endsWith("新規登録: 0 件\nスキップ（既存）: 124 件"));
    EXPECT_EQ(repo.count(), before);
    for (QCheckBox* c : dlg.kubun_checks) c->setChecked(false);
    EXPECT_EQ(dlg.std_tree->topLevelItemCount(), 0);
    QTest::mouseClick(dlg.std_btn, Qt::LeftButton);
    EXPECT_EQ(prompts.last()->title, "未選択");

    // Three rows name the same account with different sub-accounts: one account, three
    // sub-accounts. Importing the same file again must add nothing.
    const QString csv = write_file("k.csv", orvane::cp932::encode("1,店舗費,x,本店,費用\r\n1,店舗費,x,支店,費用\r\n1,店舗費,x,倉庫,費用\r\n"));
    dlg.tabs->setCurrentIndex(2);
    dlg.csv_path_edit->setText(csv);
    dlg._load_csv_preview(csv);
    EXPECT_EQ(dlg.csv_summary->text(), "解析結果: 勘定科目 1 件 ／ 補助科目 3 件");
    prompts.answer(true);
    QTest::mouseClick(dlg.csv_import_btn, Qt::LeftButton);
    EXPECT_TRUE(prompts.last()->text.endsWith("勘定科目 新規登録: 1 件\n補助科目 新規登録: 3 件"));
    prompts.answer(true);
    QTest::mouseClick(dlg.csv_import_btn, Qt::LeftButton);
    EXPECT_TRUE(prompts.last()->text.endsWith("勘定科目 新規登録: 0 件\n補助科目 新規登録: 0 件"));

    dlg.tree->setCurrentItem(dlg.tree->topLevelItem(0));  // a group row
    dlg.delete_selected();
    EXPECT_EQ(prompts.last()->title, "未選択");
}

}  // namespace
