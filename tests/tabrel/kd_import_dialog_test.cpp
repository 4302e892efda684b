// The Yayoi data-file import dialog over a table source written in the test.
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/kd_import_dialog.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/support/damaged_jet.h"
#include "tests/support/fake_jet.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QThread>

using namespace tabrel;
using R = orvane::test::FakeJetBackend;

namespace {

// Runs the dialog on tables held in memory. The reader factory is a hook shared by all dialogs;
// SetUp() points it at the fake, so a test fills fake->tables first and then builds the dialog,
// which reads them in its constructor. Imports write to the fresh c.db, and the tests look there
// and in the recorded prompts for the result.
class KdImportDialogTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        fake = std::make_shared<R>();
        KdImportDialog::reader_factory() = [this](const QString& p) { return KdReader(p, fake); };
        db = path("c.db");
        orvane::init_db(db).close();
    }
    void TearDown() override {
        // The factory outlives the test and its lambda holds this, so a later dialog would
        // otherwise reach into a destroyed fixture.
        KdImportDialog::reader_factory() = {};
        TestEnv::TearDown();
    }
    std::shared_ptr<R> fake;
    QString db;
};

TEST_F(KdImportDialogTest, LoadChoosePeriodAndImport) {
    // Lower-case kd26 and upper-case KB25 both pass, so the case of the suffix must not matter.
    EXPECT_TRUE(KdImportDialog::acceptable_path("/x/data.kd26"));
    EXPECT_TRUE(KdImportDialog::acceptable_path("/x/backup.KB25"));
    EXPECT_FALSE(KdImportDialog::acceptable_path("/x/notes.txt"));

    KdImportDialog empty(db, "x.KD26");  // no ShiwakeData table
    EXPECT_EQ(prompts.last()->text, "弥生会計データファイルとして認識できませんでした。");
    EXPECT_FALSE(empty.start_btn->isEnabled());
    EXPECT_EQ(empty.status->text(), "");  // not left on "ファイルを読み込み中..."
    // The blue start button looks disabled while no file is loaded.
    empty.start_btn->resize(120, 30);
    // The pixel lies near the left edge, at mid-height. #4A90D9 has blue 217 and red 74, a
    // difference of 143, while a grey has almost none; 40 separates the two.
    const QImage look = empty.start_btn->grab().toImage();
    const QColor bg = look.pixelColor(6, look.height() / 2);
    EXPECT_LT(std::abs(bg.blue() - bg.red()), 40) << bg.name().toStdString();  // grey, not #4A90D9

    fake->tables["KaishaJoho"] = {R::row({{"KaishaName", "山田商店"}})};
    // Only the first day of a period is stored. The last is worked out as one year on less a day:
    // 2023/04/01 gives 2024/03/31.
    fake->tables["KessanJoho2"] = {R::row({{"NendoId", "1"}, {"Kessanki", "3"}, {"Kishubi", "2023/04/01"}}),
                                   R::row({{"NendoId", "2"}, {"Kessanki", "4"}, {"Kishubi", "2024/04/01"}})};
    // KanjoId is unique only within a NendoId: id 1 is 広告費 in period 2 and 旧科目 in period 1. Mixing
    // up the periods would show in the checks below.
    fake->tables["KanjoData"] = {R::row({{"NendoId", "2"}, {"KanjoId", "1"}, {"Name", "広告費"}, {"StatusFlg", "1"}, {"KanjoType", "1"}, {"DaiKBN", "12"}}),
                                 R::row({{"NendoId", "1"}, {"KanjoId", "1"}, {"Name", "旧科目"}, {"StatusFlg", "1"}, {"KanjoType", "1"}}),
                                 R::row({{"NendoId", "1"}, {"KanjoId", "2"}, {"Name", "現金"}})};
    fake->tables["ShiwakeData"] = {R::row({{"NendoId", "1"}, {"Tekiyo", "看板屋"}, {"DebitKanjoId", "1"}, {"CreditKanjoId", "2"}})};
    fake->tables["ShohizeiSettei"] = {R::row({{"NendoId", "2"}, {"KazeiHoshiki", "0"}, {"KeriShoriHoshiki", "1"}})};

    KdImportDialog dlg(db, "x.KD26");
    EXPECT_EQ(dlg.file_label->text(), "x.KD26  |  山田商店");
    ASSERT_EQ(dlg.nendo_combo->count(), 2);
    EXPECT_EQ(dlg.nendo_combo->itemText(0), "第3期  (2023/04/01 〜 2024/03/31)  仕訳 1 件");
    EXPECT_EQ(dlg.nendo_info->text(), "2023/04/01 〜 2024/03/31  /  仕訳 1 件");
    dlg.nendo_combo->setCurrentIndex(1);
    EXPECT_EQ(dlg.nendo_info->text(), "2024/04/01 〜 2025/03/31  /  仕訳 0 件");
    // Connected before the click so that the signal cannot be missed.
    QSignalSpy done(&dlg, &KdImportDialog::import_done);
    QTest::mouseClick(dlg.start_btn, Qt::LeftButton);
    // The import runs on a thread of its own; qWaitFor keeps the event loop turning so that its
    // signal can arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, 60000));
    EXPECT_EQ(dlg.result->toPlainText(),
              "✅ 取込完了\n  勘定科目      : 1 件\n  補助科目      : 0 件\n  変換ルール学習 : 1 件（変換設定へ登録）");
    auto con = orvane::sql::Database::open(db);
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM mst_kamoku WHERE kanjo_name='広告費'").toInt(), 1);
    // 旧科目 exists only in period 1, so its absence shows that accounts come from the chosen period
    // alone.
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM mst_kamoku WHERE kanjo_name='旧科目'").toInt(), 0);
    EXPECT_EQ(con.scalar("SELECT value FROM client_settings WHERE key='keiri_hoshiki'").toString(), "税込経理");
    EXPECT_EQ(con.scalar("SELECT value FROM client_settings WHERE key='kaikei_start'").toString(), "2024/04/01");
    // Rules come from every period's journal lines, whatever period was chosen.
    ASSERT_EQ(TekiyoRuleRepository(db).load_all().size(), 1);
    // The journal line is of period 1, so its KanjoId 1 has to be looked up there and not in the
    // chosen period, where it would give 広告費.
    EXPECT_EQ(TekiyoRuleRepository(db).load_all()[0].kari_kanjo_name, "旧科目");
}

}  // namespace

namespace {

// A table that cannot be read ends the run before anything is written.
TEST_F(KdImportDialogTest, AnUnreadableTableEndsTheImportWithNothingWritten) {
    fake->tables["KessanJoho2"] = {R::row({{"NendoId", "1"}, {"Kessanki", "1"}, {"Kishubi", "2024/04/01"}})};
    fake->tables["KanjoData"] = {R::row({{"NendoId", "1"}, {"KanjoId", "1"}, {"Name", "広告費"}, {"StatusFlg", "1"}, {"KanjoType", "1"}})};
    // Empty but present: without this table the file is not recognised and the start button stays
    // disabled.
    fake->tables["ShiwakeData"] = {};
    fake->tables["ShohizeiSettei"] = {R::row({{"NendoId", "1"}, {"KazeiHoshiki", "0"}, {"KeriShoriHoshiki", "1"}})};
    fake->broken = {"ZeiKBNData2"};  // read only by the last step
    // Taken before the dialog exists, so a write during loading would show up as well as one
    // during the import.
    const QString before = orvane::test::db_dump(db);
    KdImportDialog dlg(db, "x.KD26");
    ASSERT_TRUE(dlg.start_btn->isEnabled());
    QTest::mouseClick(dlg.start_btn, Qt::LeftButton);
    // This run ends in an error prompt, so the wait is for that and not for import_done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.has("critical", "取込エラー"); }, 60000));
    EXPECT_TRUE(prompts.last()->text.contains("「ZeiKBNData2」")) << prompts.last()->text.toStdString();
    EXPECT_EQ(orvane::test::db_dump(db), before);
}

// A table source that takes its time, so the dialog can close mid-run.
class SlowBackend : public orvane::jet::Backend {
public:
    explicit SlowBackend(std::shared_ptr<R> b) : b_(std::move(b)) {}
    orvane::jet::Rows read_table(const QString& t) override {
        if (t == QLatin1String("KanjoData")) QThread::msleep(400);
        return b_->read_table(t);
    }
    QStringList list_tables() override { return b_->list_tables(); }

private:
    std::shared_ptr<R> b_;
};

TEST_F(KdImportDialogTest, ClosingWhileTheImportRunsLosesNothing) {
    fake->tables["KessanJoho2"] = {R::row({{"NendoId", "1"}, {"Kessanki", "1"}, {"Kishubi", "2024/04/01"}})};
    fake->tables["KanjoData"] = {R::row({{"NendoId", "1"}, {"KanjoId", "1"}, {"Name", "広告費"}, {"StatusFlg", "1"}, {"KanjoType", "1"}})};
    fake->tables["ShiwakeData"] = {};
    // Replaces the factory from SetUp(); TearDown() clears this one the same way.
    KdImportDialog::reader_factory() = [this](const QString& p) { return KdReader(p, std::make_shared<SlowBackend>(fake)); };
    // On the heap, so that the test can destroy it while the import is still running.
    auto* dlg = new KdImportDialog(db, "x.KD26");
    QTest::mouseClick(dlg->start_btn, Qt::LeftButton);
    // The 400 ms read keeps the worker busy here. Without it the import might end first and the
    // test would no longer cover closing mid-run.
    ASSERT_TRUE(dlg->running());
    dlg->close();
    delete dlg;  // the worker and its thread have no parent and end on their own
    // With the dialog gone there is no signal to wait for, so this is a fixed time, well above the
    // 400 ms delay.
    QTest::qWait(1500);
    auto con = orvane::sql::Database::open(db);
    // The account is there although its dialog is gone: closing does not cancel the import.
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM mst_kamoku WHERE kanjo_name='広告費'").toInt(), 1);
}

}  // namespace
