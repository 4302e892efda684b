/*
 * Drives the bulk edit dialog against a real SQLite file and checks what reaches the rules and the
 * journal line. The fixture stores three rules, snapshots them and adds one line that a save would
 * fill. The tests open the dialog on the first two ids, and the saving ones fill fields by object
 * name and press the update button. Results are read back from the database, so a change held only
 * in the widgets would not pass.
 */
#include "orvane/workspace/tekiyo_rule_dialog.h"

#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "tests/support/test_env.h"
#include "tests/support/unwind_leaks.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using orvane::sql::Database;
using tabrel::BulkEditRuleDialog;
using tabrel::KamokuSearchEdit;
using tabrel::TekiyoRule;
using tabrel::TekiyoRuleRepository;

namespace {

class BulkEditRuleDialogTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::init_db(db_path());
        repo = std::make_unique<TekiyoRuleRepository>(db_path());
        for (const char* name : {"電気", "ガス", "水道"}) {
            // Built afresh in each round, because a rule that already carries an id is updated
            // instead of inserted.
            TekiyoRule r;
            r.name = name;
            r.keywords = {name};
            r.kari_kanjo_name = "水道光熱費";
            r.kasi_kanjo_name = "普通預金";
            r.kari_zei_kubun = "課税仕入8";
            r.tekiyo_replace = "元の摘要";
            ids << repo->save(r);
        }
        before = repo->load_all();
        // A stored line the write-back of a saved rule would fill.
        Database db = Database::open(db_path());
        // Added after the rules are saved: a save runs the write-back, so the 電気 rule would
        // already have filled an earlier line and a later filling could not be seen.
        db.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, tekiyo, tekiyo2)"
                   " VALUES(1, '2025/04/01', '', '口座振替 電気料金')");
    }
    QString db_path() const { return path("client.db"); }

    // The dialog for the first two rules, shown without a modal loop.
    std::unique_ptr<BulkEditRuleDialog> open() {
        auto dlg = std::make_unique<BulkEditRuleDialog>(ids.mid(0, 2), *repo);
        dlg->show();
        return dlg;
    }
    static KamokuSearchEdit* field(QDialog& d, const char* name) {
        return d.findChild<KamokuSearchEdit*>(name);
    }
    static QLineEdit* text_field(QDialog& d, const char* name) { return d.findChild<QLineEdit*>(name); }
    // The ASSERT leaves only this helper, not the calling test. mouseClick is synchronous, so the
    // dialog has handled the click on return.
    static void press_update(QDialog& d) {
        QPushButton* ok = d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        ASSERT_EQ(ok->text(), QString("一括更新"));
        QTest::mouseClick(ok, Qt::LeftButton);
    }
    QString line_tekiyo() {
        return Database::open(db_path()).scalar("SELECT tekiyo FROM conv_shiwake").toString();
    }

    std::unique_ptr<TekiyoRuleRepository> repo;
    QList<qint64> ids;
    QList<TekiyoRule> before;
};

TEST_F(BulkEditRuleDialogTest, FormOffersNoChangeEverywhere) {
    auto dlg = open();
    EXPECT_EQ(dlg->windowTitle(), QString("ルール一括修正（2 件）"));
    auto* zei = dlg->findChild<QComboBox*>();
    ASSERT_NE(zei, nullptr);
    QStringList items;
    for (int i = 0; i < zei->count(); ++i) items << zei->itemText(i);
    EXPECT_EQ(items, QStringList{"（変更しない）"} + tabrel::ZEI_KUBUN_LIST);
    for (const char* name : {"kari_kanjo_name", "kari_hojo_name", "kasi_kanjo_name", "kasi_hojo_name"}) {
        ASSERT_NE(field(*dlg, name), nullptr) << name;
        EXPECT_EQ(field(*dlg, name)->findChild<QLineEdit*>()->placeholderText(), QString("（変更しない）"));
    }
    EXPECT_EQ(text_field(*dlg, "tekiyo_replace")->placeholderText(), QString("（変更しない）"));
}

TEST_F(BulkEditRuleDialogTest, FilledFieldsChangeEveryChosenRuleOnly) {
    auto dlg = open();
    field(*dlg, "kari_kanjo_name")->setText(" 消耗品費 ");
    field(*dlg, "kasi_hojo_name")->setText("   ");  // blanks only: no change
    dlg->findChild<QComboBox*>()->setCurrentText("課税仕入");
    text_field(*dlg, "tekiyo2_replace")->setText("新しい摘要2");
    press_update(*dlg);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);

    const QList<TekiyoRule> after = repo->load_all();
    ASSERT_EQ(after.size(), 3);
    for (int i = 0; i < 2; ++i) {
        // Starting from the stored rule makes the comparison cover the untouched fields too, such
        // as kasi_hojo_name, where the blank entry must not be stored.
        TekiyoRule expected = before[i];
        expected.kari_kanjo_name = "消耗品費";
        expected.zei_kubun = "課税仕入";  // the side tax stays 課税仕入8
        expected.tekiyo2_replace = "新しい摘要2";
        EXPECT_EQ(after[i], expected) << i;
    }
    EXPECT_EQ(after[2], before[2]);
    // Saving ran the write-back of the rule's description 1.
    EXPECT_EQ(line_tekiyo(), QString("元の摘要"));
}

TEST_F(BulkEditRuleDialogTest, NothingEnteredAcceptsAndSavesNothing) {
    auto dlg = open();
    // Blanks count as nothing entered. The empty line_tekiyo() below shows that no rule was saved
    // even with unchanged values, since that would have filled the line.
    text_field(*dlg, "tekiyo_replace")->setText("  ");
    press_update(*dlg);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(repo->load_all(), before);
    EXPECT_EQ(line_tekiyo(), QString());
}

TEST_F(BulkEditRuleDialogTest, VanishedRulesAreSkippedAndErrorsKeepTheDialogOpen) {
    // ids still lists the deleted rule, so the dialog gets one live and one dead id. after[1] is
    // then the third rule, which was not chosen.
    repo->delete_(ids[1]);
    auto dlg = open();
    field(*dlg, "kasi_kanjo_name")->setText("現金");
    press_update(*dlg);
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    const QList<TekiyoRule> after = repo->load_all();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].kasi_kanjo_name, QString("現金"));
    EXPECT_EQ(after[1].kasi_kanjo_name, QString("普通預金"));

    const orvane::test::QtUnwindLeaksIgnored qt_unwinds;  // the failed update throws through Qt
    auto broken = open();
    // Dropped once the dialog is open, so the failure comes from the update and not from building
    // the form.
    Database::open(db_path()).exec("DROP TABLE tekiyo_rule");
    field(*broken, "kasi_kanjo_name")->setText("現金");
    press_update(*broken);
    // A dialog closed by rejection would also have a result other than Accepted, so visibility is
    // checked as well.
    EXPECT_TRUE(broken->isVisible());
    EXPECT_NE(broken->result(), QDialog::Accepted);
}

}  // namespace
