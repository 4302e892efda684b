// The new-client wizard driven through its pages: pre-fill from a data file
// and a work database written in the test, the account sources, the tax step,
// the creation and what the main application then opens.
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/package_client_settings_dialog.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tool/yayoi_setup_wizard.h"
#include "tests/support/damaged_jet.h"
#include "tests/support/fake_jet.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <functional>
#include <iostream>

using namespace tabrel;
using R = orvane::test::FakeJetBackend;

namespace {

// Clicks the new-client wizard through its four steps with tables held in memory in place of real
// Access files. The fixture puts two table sets behind the wizard's reader factories; a test fills
// them, drives the widgets, then checks labels, messages and the SQLite file that was created.
// Answers to message boxes and file choosers are queued in prompts before the click that raises
// them. This wrapper lets a reader own its backend while the tables stay shared with the test,
// which can therefore change them between two readings.
class Shared : public orvane::jet::Backend {
public:
    explicit Shared(std::shared_ptr<R> b) : b_(std::move(b)) {}
    orvane::jet::Rows read_table(const QString& t) override { return b_->read_table(t); }
    QStringList list_tables() override { return b_->list_tables(); }

private:
    std::shared_ptr<R> b_;
};

class WizardTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock);  // current year 2025
        kd = std::make_shared<R>();
        mdb = std::make_shared<R>();
        // The factory runs when the wizard opens a data file and looks at kd_unreadable at that
        // moment, so a test can make a file unreadable after it was chosen.
        NewClientWizard::kd_reader_factory() = [this](const QString& p) {
            if (kd_unreadable) throw orvane::jet::BackendError(QStringLiteral("mdbtools が見つかりません"), true);
            return KdReader(p, kd);
        };
        // The reader takes its backend as a unique_ptr, so every call wraps the shared tables anew
        // and the fixture keeps its own hold on them.
        NewClientWizard::mdb_reader_factory() = [this](const QString& p) {
            return std::make_unique<KorvidMdbReader>(p, std::make_unique<Shared>(mdb));
        };
        // A folder apart from the other test files, so that a listing of it shows exactly what a
        // creation or a cancel left there.
        out = path("out");
        QDir().mkpath(out);
    }
    void TearDown() override {
        // The factories outlive the fixture and their lambdas capture this, so they must be
        // emptied before it goes.
        NewClientWizard::kd_reader_factory() = {};
        NewClientWizard::mdb_reader_factory() = {};
        TestEnv::TearDown();
    }

    // A data file with two periods; the later one holds 広告費 and 現金.
    void kd_file() {
        // Rows belong together by NendoId. Period 2 holds two accounts, a sub-account whose
        // OyaKanjoId 2 points to 現金, one journal row and the tax settings. 旧科目 belongs to period 1
        // and must not come in when period 2 is chosen.
        kd->tables["KaishaJoho"] = {R::row({{"KaishaName", "山田商店"}})};
        kd->tables["KessanJoho2"] = {R::row({{"NendoId", "1"}, {"Kessanki", "3"}, {"Kishubi", "2023/04/01"}}),
                                     R::row({{"NendoId", "2"}, {"Kessanki", "4"}, {"Kishubi", "2024/04/01"}})};
        kd->tables["KanjoData"] = {
            R::row({{"NendoId", "2"}, {"KanjoId", "1"}, {"Name", "広告費"}, {"StatusFlg", "1"}, {"KanjoType", "1"}, {"DaiKBN", "12"}}),
            R::row({{"NendoId", "2"}, {"KanjoId", "2"}, {"Name", "現金"}, {"StatusFlg", "1"}, {"KanjoType", "1"}}),
            R::row({{"NendoId", "1"}, {"KanjoId", "1"}, {"Name", "旧科目"}, {"StatusFlg", "1"}, {"KanjoType", "1"}})};
        kd->tables["HojoData"] = {R::row({{"NendoId", "2"}, {"OyaKanjoId", "2"}, {"Name", "本店金庫"}})};
        kd->tables["ShiwakeData"] = {R::row({{"NendoId", "2"}, {"Tekiyo", "看板屋"}, {"DebitKanjoId", "1"}, {"CreditKanjoId", "2"}})};
        kd->tables["ShohizeiSettei"] = {
            R::row({{"NendoId", "2"}, {"KazeiHoshiki", "1"}, {"KeriShoriHoshiki", "1"}, {"GyoshuKubun", "5"}})};
    }
    void mdb_file() {
        // The tests read these settings back as 免税事業者 from p_kazei_type 3, and as the client name
        // 佐藤工務店 from the file name, without its folder, bracket and extension.
        mdb->tables["mst_config"] = {R::row({{"p_kazei_type", "3"}, {"p_keiri_type", "1"}, {"y_data_filename", "C:\\Yayoi\\佐藤工務店(R6).KD24"}})};
        // The bracketed [経費] is a heading above 外注工賃; only 外注工賃 is expected among the stored
        // accounts.
        mdb->tables["mst_kamoku"] = {R::row({{"su_KanjoName", "[経費]"}, {"s_KaisoLevel", "1"}, {"s_OyaName", ""}, {"s_Valid", "1"}, {"dsp_odr", "1"}}),
                                     R::row({{"su_KanjoName", "外注工賃"}, {"s_KaisoLevel", "4"}, {"s_OyaName", "[経費]"}, {"s_Valid", "1"}, {"dsp_odr", "2"}})};
        mdb->tables["mst_hojo_kamoku"] = {R::row({{"su_HojoName", "A社"}, {"su_KanjoName", "外注工賃"}, {"s_Valid", "1"}, {"dsp_odr", "1"}})};
        mdb->tables["mst_conv_target_list"] = {R::row({{"KsRepO1", "ガソリン"}, {"KariKanjoName", "旅費交通費"}, {"KasiKanjoName", "現金"}})};
        // The same row twice, which must end as a single rule.
        mdb->tables["conv_main"] = {R::row({{"KariInfo1", "ｺﾝﾋﾞﾆ"}, {"KariKanjoName", "消耗品費"}, {"KasiKanjoName", "普通預金"}}),
                                    R::row({{"KariInfo1", "ｺﾝﾋﾞﾆ"}, {"KariKanjoName", "消耗品費"}, {"KasiKanjoName", "普通預金"}})};
        mdb->tables["mst_pat_sheet"] = {R::row({{"pid", "1"}, {"RegistName", "みずほ"}})};
        mdb->tables["mst_pat_bank_detail"] = {R::row({{"mst_pat_sheet_pid", "1"}, {"MeisaiDateCol", "0"}, {"MeisaiNyukinCol", "3"},
                                                      {"MeisaiSyukinCol", "2"}, {"ShiKanjoName", "普通預金"}})};
    }

    // Typed one character at a time, as the keyboard gives them.
    static void type(QLineEdit* e, const QString& text) {
        // Key events make QLineEdit emit textEdited, which setText does not, so this also covers
        // whatever the wizard does only for text the user typed.
        for (const QChar c : text) {
            QKeyEvent ev(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(e, &ev);
        }
    }
    void next(NewClientWizard& w) { QTest::mouseClick(w.next_btn, Qt::LeftButton); }
    // Step 1 with a typed name and a chosen path, then on to step 2.
    void basic(NewClientWizard& w, const QString& name, const QString& db) {
        // The path goes in before the name: a path of the user's own stays while the name is
        // typed, so the file ends up where the test wants it.
        w.step1()->path_edit->setText(db);
        type(w.step1()->name_edit, name);
        next(w);
        ASSERT_EQ(w.current_step(), 1);
    }
    // On to step `step`; a step that refuses to go on fails the test instead of holding it.
    void forward_to(NewClientWizard& w, int step) {
        // Steps count from 0, so the confirmation page is 3. The limit of eight clicks ends the
        // loop when a step refuses its input, and the check below then names the step it stopped
        // at.
        for (int k = 0; k < 8 && w.current_step() < step; ++k) next(w);
        ASSERT_EQ(w.current_step(), step) << "the wizard stays at step " << w.current_step();
    }
    void to_create(NewClientWizard& w) {
        forward_to(w, 3);
        QTest::mouseClick(w.create_btn, Qt::LeftButton);
    }
    QString setting(orvane::sql::Database& con, const char* key) {
        return con.scalar("SELECT value FROM client_settings WHERE key = ?", {QString::fromLatin1(key)}).toString();
    }
    // Gives the first column of every result row as text, in the order of the query; a query
    // without ORDER BY promises no order.
    QStringList names(const QString& db, const char* sql) {
        auto con = orvane::sql::Database::open(db);
        QStringList l;
        for (const auto& r : con.query(QString::fromUtf8(sql))) l << r.first().toString();
        return l;
    }
    // Every entry of a folder, hidden ones included.
    QStringList entries(const QString& dir) {
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    orvane::test::FixedClock clock;
    std::shared_ptr<R> kd, mdb;
    bool kd_unreadable = false;
    QString out;
};

TEST_F(WizardTest, DataFileAndStandardListRoadOpensInTheMainApplication) {
    kd_file();
    NewClientWizard w;
    w.show();
    EXPECT_EQ(w.windowTitle(), "新規顧客DB作成ウィザード");
    EXPECT_FALSE(w.back_btn->isEnabled());
    EXPECT_TRUE(w.create_btn->isHidden());
    _Step1Widget* s1 = w.step1();
    // Eight years from 2020 reach 2027, around the fixed clock's 2025. The default period starts
    // in April 2025 and so ends in March 2026; the end lists are disabled because the end is
    // worked out from the start.
    EXPECT_EQ(s1->start_year->count(), 8);
    EXPECT_EQ(s1->start_year->itemText(0), "2020年");
    EXPECT_EQ(s1->start_year->currentText() + s1->start_month->currentText(), "2025年4月");
    EXPECT_EQ(s1->end_year->currentText() + s1->end_month->currentText(), "2026年3月");
    EXPECT_FALSE(s1->end_year->isEnabled());

    type(s1->name_edit, "手入力");
    // The path follows the name letter by letter while nobody wrote a path of their own.
    EXPECT_EQ(s1->path_edit->text(), QDir::home().filePath("Pelmikデータ/手入力.db"));
    // Queued for the file chooser that the click opens. The file need not exist, because the
    // factory answers from the tables.
    prompts.answer(path("山田.KD26"));
    QTest::mouseClick(s1->kd_btn, Qt::LeftButton);
    EXPECT_EQ(prompts.last("open")->title, "弥生会計データファイルを選択");
    // The company name of the data file takes the place of the typed one, and the path, still the
    // proposed one, changes with it.
    EXPECT_EQ(s1->name_edit->text(), "山田商店");
    const QString db = s1->path_edit->text();
    EXPECT_EQ(db, QDir::home().filePath("Pelmikデータ/山田商店.db"));
    EXPECT_EQ(s1->kd_drop->label->text(), "✅  山田.KD26  |  山田商店");
    ASSERT_TRUE(s1->nendo_row->isVisibleTo(&w));
    ASSERT_EQ(s1->nendo_combo->count(), 2);
    // The later period is chosen at first. Its end is a year after Kishubi less one day, and the
    // count in brackets is its one journal row.
    EXPECT_EQ(s1->nendo_combo->currentText(), "第4期  2024/04/01 〜 2025/03/31  (1件)");
    EXPECT_EQ(w.data().kd_nendo_id, 2);
    EXPECT_EQ(s1->start_year->currentText() + s1->start_month->currentText(), "2024年4月");
    // A period taken from the data file switches the automatic end off, which opens the end lists
    // for editing.
    EXPECT_FALSE(s1->auto_end->isChecked());
    EXPECT_TRUE(s1->end_year->isEnabled());
    next(w);

    _Step2Widget* s2 = w.step2();
    EXPECT_TRUE(s2->rb_kd->isVisibleTo(&w));
    EXPECT_TRUE(s2->rb_kd->isChecked());
    EXPECT_EQ(s2->count_label->text(), "✅  KDファイルから勘定科目・補助科目を取り込みます");
    // Choosing the standard list does not drop the data file: its accounts, sub-accounts and rules
    // are still added at the creation, as the counts further down show.
    s2->rb_standard->setChecked(true);
    EXPECT_EQ(s2->count_label->text(), "標準科目 124 件を登録します");
    EXPECT_FALSE(s2->preview->isVisibleTo(&w));
    next(w);

    _Step3Widget* s3 = w.step3();
    EXPECT_TRUE(s3->rb_kani->isChecked());  // from the data file
    EXPECT_TRUE(s3->rb_zeikomi->isChecked());
    EXPECT_EQ(s3->gyoshu_combo->currentData().toString(), "第5種");
    EXPECT_TRUE(s3->gyoshu_group->isEnabled());
    s3->kikan_combo->setCurrentText("3ヶ月");
    next(w);

    EXPECT_TRUE(w.next_btn->isHidden());
    EXPECT_FALSE(w.create_btn->isHidden());
    const QStringList lines = w.step4()->summary->toPlainText().split('\n');
    EXPECT_EQ(lines[0], QString(44, QChar(0x2550)));
    EXPECT_EQ(lines[1], "  顧客名　　: 山田商店");
    EXPECT_EQ(lines[3], "  KDファイル: 山田.KD26  (第4期相当)");  // the chosen period's own number
    EXPECT_TRUE(lines.contains("  会計期間　: 2024/04/01 〜 2025/03/31"));
    EXPECT_TRUE(lines.contains("  勘定科目　: 弥生標準科目 約110科目を自動登録"));
    EXPECT_TRUE(lines.contains("  事業区分　: 第5種"));
    EXPECT_TRUE(lines.contains("  課税期間　: 3ヶ月"));
    // A step already passed shows a tick, the current one its number.
    EXPECT_EQ(w.indicator()->badges[0]->text(), "✓");
    EXPECT_EQ(w.indicator()->badges[3]->text(), "4");

    QTest::mouseClick(w.create_btn, Qt::LeftButton);
    // 125 is the 124 standard names plus 広告費. 現金 is in both sources and counts once, and its
    // sub-account 本店金庫 hangs on the standard row.
    EXPECT_EQ(w.step4()->result->text(),
              "✅ DB「山田商店.db」を作成しました。\n\n  勘定科目: 125 件\n  補助科目: 1 件\n  消費税　: 簡易課税 / 税込経理");
    EXPECT_EQ(w.step4()->progress->value(), 100);
    EXPECT_TRUE(w.create_btn->isHidden());
    EXPECT_FALSE(w.close_btn->isHidden());
    EXPECT_FALSE(w.back_btn->isEnabled());
    ASSERT_TRUE(w.created_db_path.has_value());
    EXPECT_EQ(*w.created_db_path, db);
    EXPECT_EQ(entries(QFileInfo(db).absolutePath()), QStringList{"山田商店.db"});  // no work file left beside it

    // The standard accounts first in their order, then the data file's new names.
    const QStringList order = names(db, "SELECT kanjo_name FROM mst_kamoku ORDER BY id");
    ASSERT_EQ(order.size(), 125);
    EXPECT_EQ(order.first(), "現金");
    EXPECT_EQ(order.last(), "広告費");
    // Display orders count from 0, so 123 belongs to the 124th standard name.
    EXPECT_EQ(names(db, "SELECT display_order FROM mst_kamoku WHERE kanjo_name = '法人税等'"), QStringList{"123"});
    EXPECT_EQ(names(db, "SELECT k.kanjo_name || '/' || h.hojo_name FROM mst_hojo_kamoku h JOIN mst_kamoku k ON k.id = h.kanjo_id"),
              QStringList{"現金/本店金庫"});
    // The single journal row, 看板屋 booked from 広告費 to 現金, becomes one rule.
    ASSERT_EQ(TekiyoRuleRepository(db).load_all().size(), 1);

    // The main application's opening: no migration error, the settings as chosen, no WAL.
    {
        orvane::sql::Database con = orvane::init_db(db);
        EXPECT_EQ(con.scalar("PRAGMA journal_mode").toString().toLower(), "delete");
        EXPECT_EQ(setting(con, "jigyosho_name"), "山田商店");
        EXPECT_EQ(setting(con, "kaikei_end"), "2025/03/31");
        EXPECT_EQ(setting(con, "kazei_kikan"), "3ヶ月");
        EXPECT_EQ(setting(con, "gyoshu_kubun"), "第5種");
    }
    // Two repository classes read the same settings table, the core's and the package's. Both are
    // asked, so that neither finds the file's keys or date form strange.
    EXPECT_EQ(orvane::ClientSettingsRepository(db).load().kaikei_start_mm, 4);
    const ClientSettings cs = ClientSettingsRepository(db).load();
    EXPECT_EQ(cs.jigyosho_name, "山田商店");
    EXPECT_EQ(cs.kaikei_start_mm, 4);
    EXPECT_EQ(cs.zei_shinkoku, "簡易課税");

    QTest::mouseClick(w.close_btn, Qt::LeftButton);
    // Accepted is the result after a creation closed with this button; leaving with cancel gives
    // Rejected even when a file was made.
    EXPECT_EQ(w.result(), QDialog::Accepted);
}

TEST_F(WizardTest, NothingChosenGivesTheFullSchemaAndTheElevenSettingsOnly) {
    const QString db = out + "/empty.db";
    {
        NewClientWizard w;
        // The folder none is deliberately absent. The failure must not create it, and the wizard
        // must stay usable for a second try with another path.
        basic(w, "空の顧客", out + "/none/empty.db");
        w.step2()->rb_none->setChecked(true);
        EXPECT_FALSE(w.step2()->count_label->isVisibleTo(&w));
        // A folder that does not exist fails the creation; another try may follow.
        to_create(w);
        EXPECT_EQ(w.step4()->result->text(), "❌ 作成失敗: 保存先のフォルダがありません: " + out + "/none");
        EXPECT_FALSE(QFileInfo::exists(out + "/none"));
        // Goes back to step 1 by button, again with a limit, so that a button that no longer
        // reacts fails the test instead of hanging it.
        for (int k = 0; k < 8 && w.current_step() > 0; ++k) QTest::mouseClick(w.back_btn, Qt::LeftButton);
        ASSERT_EQ(w.current_step(), 0);
        w.step1()->path_edit->setText(db);
        to_create(w);
        EXPECT_TRUE(w.step4()->result->text().contains("勘定科目: 0 件\n  補助科目: 0 件"));
        EXPECT_TRUE(w.step4()->summary->toPlainText().contains("  勘定科目　: 登録しない"));
        QTest::mouseClick(w.cancel_btn, Qt::LeftButton);
        EXPECT_EQ(w.result(), QDialog::Rejected);  // the file stays; the caller does not open it
    }
    ASSERT_TRUE(QFileInfo::exists(db));
    auto con = orvane::sql::Database::open(db);
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM mst_kamoku").toInt(), 0);
    // Counts the stored keys, whether their values are empty or not: memo is stored as an empty
    // text, while the rate and the period get their defaults.
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM client_settings").toInt(), 11);
    EXPECT_EQ(setting(con, "memo"), "");
    EXPECT_EQ(setting(con, "hyojun_zei_rate"), "10");
    EXPECT_EQ(setting(con, "kaikei_start"), "2025/04/01");

    // Every table and column the main application lays down is there.
    const QString ref = path("ref.db");
    // A database made by init_db serves as the reference. Comparing against it, instead of a list
    // written here, makes this test fail when the main schema gains a table or column that the
    // wizard does not lay down.
    orvane::init_db(ref).close();
    auto ref_con = orvane::sql::Database::open(ref);
    const QString list = "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name";
    QStringList ref_tables;
    for (const auto& r : ref_con.query(list)) ref_tables << r.first().toString();
    // Without this check two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(ref_tables.isEmpty());
    EXPECT_EQ(names(db, list.toUtf8().constData()), ref_tables);
    for (const QString& t : ref_tables) EXPECT_EQ(con.columns(t), ref_con.columns(t)) << t.toStdString();
}

TEST_F(WizardTest, CancelAtAnyStepLeavesNoFileBehind) {
    // Cancels once at every step, with a new wizard each time. Step 0 needs no click forward, and
    // step 3 is the confirmation page just before the creation.
    for (int step = 0; step < 4; ++step) {
        {
            NewClientWizard w;
            type(w.step1()->name_edit, "キャンセル商事");  // makes the default folder
            // With this source step 2 lets the wizard pass; the CSV source, chosen at first, would
            // hold it there for want of a file.
            w.step2()->rb_standard->setChecked(true);
            forward_to(w, step);
            prompts.answer(true);  // a name was typed: closing asks first
            QTest::mouseClick(w.cancel_btn, Qt::LeftButton);
            ASSERT_NE(prompts.last("question"), nullptr);
            EXPECT_EQ(prompts.last("question")->title, "確認");
            EXPECT_EQ(w.result(), QDialog::Rejected);
            EXPECT_FALSE(w.created_db_path.has_value());
        }
        // The folder that appeared while the name was typed has to go as well, not only the
        // database file.
        EXPECT_FALSE(QFileInfo::exists(QDir::home().filePath("Pelmikデータ"))) << step;
        EXPECT_TRUE(entries(out).isEmpty());
    }
}

TEST_F(WizardTest, OverwriteAsksThenReplacesTheFileAndItsSideFiles) {
    const QString db = out + "/old.db";
    {
        auto con = orvane::init_db(db);
        // A marker row: as long as it is found the old file is still in place, and once it is gone
        // the file was replaced.
        con.execute("INSERT INTO mst_kamoku(kanjo_name) VALUES('旧い科目')");
    }
    NewClientWizard w;
    basic(w, "上書き商店", db);
    w.step2()->rb_none->setChecked(true);
    // The no is queued before the create button is pressed. Declining leaves the old file as it
    // was and the button enabled for another try.
    prompts.answer(false);
    to_create(w);
    EXPECT_EQ(prompts.last("question")->title, "上書き確認");
    EXPECT_EQ(prompts.last("question")->text, "「old.db」は既に存在します。\n上書きしますか？");
    EXPECT_TRUE(w.create_btn->isEnabled());
    EXPECT_EQ(names(db, "SELECT kanjo_name FROM mst_kamoku WHERE kanjo_name = '旧い科目'").size(), 1);

    // A side file that cannot be removed fails the creation; the old file stays whole.
    write_file("out/old.db-wal", "x");
    // A folder with something in it, named like the journal, cannot be deleted as a file, and that
    // forces the failure. Afterwards all three entries must still be there: the -wal file must not
    // be lost to an attempt that did not succeed.
    QDir().mkpath(out + "/old.db-journal/busy");
    prompts.answer(true);
    QTest::mouseClick(w.create_btn, Qt::LeftButton);
    EXPECT_TRUE(w.step4()->result->text().startsWith("❌ 作成失敗: ")) << w.step4()->result->text().toStdString();
    EXPECT_TRUE(w.create_btn->isEnabled());
    EXPECT_FALSE(w.step4()->progress->isVisibleTo(&w));
    EXPECT_FALSE(w.created_db_path.has_value());
    EXPECT_EQ(entries(out), (QStringList{"old.db", "old.db-journal", "old.db-wal"}));
    QDir(out + "/old.db-journal").removeRecursively();

    prompts.answer(true);
    // With the obstacle removed the same wizard succeeds. Only old.db remains, the stale -wal file
    // is gone, and the new database holds neither the marker row nor any other account.
    QTest::mouseClick(w.create_btn, Qt::LeftButton);
    ASSERT_TRUE(w.created());
    EXPECT_EQ(entries(out), QStringList{"old.db"});
    EXPECT_TRUE(names(db, "SELECT kanjo_name FROM mst_kamoku").isEmpty());
    auto con = orvane::sql::Database::open(db);
    EXPECT_EQ(setting(con, "jigyosho_name"), "上書き商店");
}

TEST_F(WizardTest, CsvSourceRequiresACsvAndSavesSubAccountsUnderTheirRows) {
    // Five rows name four accounts, because 普通預金 occurs alone and again with みずほ. 雑費 occurs only
    // together with its sub-account A, and 謎 has a kind that is not known.
    const QString csv = write_file("kamoku.csv", orvane::cp932::encode("1,普通預金,x,,資産\r\n2,普通預金,x,みずほ,資産\r\n"
                                                                      "3,会議費,x,,費用\r\n4,雑費,x,A,費用\r\n5,謎,x,,未知\r\n"));
    const QString db = out + "/csv.db";
    NewClientWizard w;
    basic(w, "CSV商店", db);
    _Step2Widget* s2 = w.step2();
    // Without a data file its source is not offered and the CSV source is the one chosen at first,
    // so going on without a CSV has to be refused.
    EXPECT_TRUE(s2->rb_kd->isHidden());
    EXPECT_TRUE(s2->rb_csv->isChecked());
    EXPECT_EQ(s2->csv_path_label->text(), "（未選択）");
    const QString need = "弥生CSVを選択してください。\nCSVを使わない場合は「標準勘定科目を自動登録する」を選択してください。";
    next(w);
    EXPECT_EQ(w.current_step(), 1);
    EXPECT_EQ(prompts.last("warning")->title, "入力エラー");
    EXPECT_EQ(prompts.last("warning")->text, need);
    // The standard rows do not carry over to the CSV source.
    s2->rb_standard->setChecked(true);
    s2->rb_csv->setChecked(true);
    // Cleared so that the warning checked below can only come from the next click, not from the
    // refusal before it.
    prompts.clear();
    next(w);
    EXPECT_EQ(w.current_step(), 1);
    ASSERT_NE(prompts.last("warning"), nullptr);
    EXPECT_EQ(prompts.last("warning")->text, need);

    prompts.answer(path("missing.csv"));
    QTest::mouseClick(s2->csv_btn, Qt::LeftButton);
    EXPECT_EQ(prompts.last("warning")->title, "読み込みエラー");
    EXPECT_EQ(s2->csv_path_label->text(), "（未選択）");
    // A file without one account row is refused at once, with no tick.
    for (const QString& none : {write_file("note.txt", "勘定科目の控え\n"), write_file("empty.csv", "")}) {
        // Clearing for every file keeps the warning of one from passing as the warning of the
        // other.
        prompts.clear();
        prompts.answer(none);
        QTest::mouseClick(s2->csv_btn, Qt::LeftButton);
        ASSERT_NE(prompts.last("warning"), nullptr) << none.toStdString();
        // A file of 0 bytes is refused for being empty, before it is read.
        EXPECT_TRUE(prompts.last("warning")->text.startsWith(none.endsWith("empty.csv") ? QString("empty.csv: ファイルが空です")
                                                                                    : QString("勘定科目が1件も読み取れませんでした。")))
            << prompts.last("warning")->text.toStdString();
        EXPECT_EQ(s2->csv_path_label->text(), "（未選択）");
        EXPECT_FALSE(s2->csv_drop->taken());
    }

    prompts.answer(csv);
    QTest::mouseClick(s2->csv_btn, Qt::LeftButton);
    EXPECT_EQ(prompts.last("open")->title, "弥生 勘定科目CSVを選択");
    EXPECT_EQ(s2->csv_path_label->text(), "kamoku.csv");
    EXPECT_EQ(s2->csv_drop->label->text(), "✅  kamoku.csv");
    EXPECT_EQ(s2->count_label->text(), "✅  勘定科目 4 件・補助科目 2 件を取り込みます");  // 雑費 comes with its sub-account
    // The preview has one line per CSV row, sub-account rows included, so five lines stand beside
    // a count of four accounts.
    ASSERT_EQ(s2->preview->rowCount(), 5);
    EXPECT_EQ(s2->preview->item(1, 1)->text(), "みずほ");
    // The row colour follows the kind: one for 資産, one for 費用, and white where the kind is
    // unknown.
    EXPECT_EQ(s2->preview->item(0, 0)->background().color(), QColor("#E8F4FE"));
    EXPECT_EQ(s2->preview->item(2, 2)->background().color(), QColor("#FFF8E8"));
    EXPECT_EQ(s2->preview->item(4, 0)->background().color(), QColor("#FFFFFF"));
    next(w);
    next(w);
    EXPECT_TRUE(w.step4()->summary->toPlainText().contains("  勘定科目　: kamoku.csv から  勘定科目 4 件・補助科目 2 件"));
    QTest::mouseClick(w.create_btn, Qt::LeftButton);
    // 雑費/A has no account row of its own: 雑費 is made first, and the counts say what was stored.
    EXPECT_TRUE(w.step4()->result->text().contains("勘定科目: 4 件\n  補助科目: 2 件"));
    // Order 0 to 2 go to the rows that name an account alone. 雑費 stands before 謎 in the file but
    // is made only for its sub-account, so it follows with 3. 謎 keeps an empty kind.
    EXPECT_EQ(names(db, "SELECT kanjo_name || ':' || display_order || ':' || taishaku_kubun FROM mst_kamoku ORDER BY id"),
              (QStringList{"普通預金:0:資産", "会議費:1:費用", "謎:2:", "雑費:3:費用"}));
    EXPECT_EQ(names(db, "SELECT k.kanjo_name || '/' || h.hojo_name FROM mst_hojo_kamoku h JOIN mst_kamoku k ON k.id = h.kanjo_id"
                        " ORDER BY h.id"),
              (QStringList{"普通預金/みずほ", "雑費/A"}));
}

TEST_F(WizardTest, StepOneChecksThePeriodAndCleansNames) {
    NewClientWizard w;
    _Step1Widget* s1 = w.step1();
    // The end year and month count only where auto_end is false; the rows with zeros leave the end
    // to the wizard. The start June 2027 would end in May 2028, a year that is not in the list, so
    // the period is refused.
    struct Case {
        const char* name;
        const char* path;
        int sy, sm, ey, em;
        bool auto_end;
        const char* error;
    } cases[] = {
        {"", "/x.db", 2025, 4, 2026, 3, true, "顧客名を入力してください。"},
        {"a", "  ", 2025, 4, 2026, 3, true, "DB保存先を選択してください。"},
        {"a", "/x.db", 2025, 4, 2025, 3, false, "終了年月は開始年月より後に設定してください。"},
        {"a", "/x.db", 2025, 4, 2025, 4, false, ""},  // one month is a period
        {"a", "/x.db", 2025, 1, 0, 0, true, ""},      // January ends in December of the same year
        {"a", "/x.db", 2027, 6, 0, 0, true, "終了年月は開始年月より後に設定してください。"},  // 2028 not offered
    };
    for (const Case& c : cases) {
        // Switched on first so that every case starts from a computed end and nothing of the
        // previous case's own end is left over.
        s1->auto_end->setChecked(true);
        s1->name_edit->setText(QString::fromUtf8(c.name));
        s1->path_edit->setText(QString::fromUtf8(c.path));
        // Chosen by the stored year and not by position, since the list's first year depends on
        // the clock.
        s1->start_year->setCurrentIndex(s1->start_year->findData(c.sy));
        s1->start_month->setCurrentIndex(s1->start_month->findData(c.sm));
        s1->auto_end->setChecked(c.auto_end);
        if (!c.auto_end) {
            // Set only after the automatic end was switched off, because the wizard works the end
            // out itself while it is on.
            s1->end_year->setCurrentIndex(s1->end_year->findData(c.ey));
            s1->end_month->setCurrentIndex(s1->end_month->findData(c.em));
        }
        EXPECT_EQ(s1->validate(), QString::fromUtf8(c.error)) << c.sy << "/" << c.sm;
    }
    s1->auto_end->setChecked(true);
    s1->start_year->setCurrentIndex(s1->start_year->findData(2025));
    s1->start_month->setCurrentIndex(s1->start_month->findData(1));
    EXPECT_EQ(s1->end_year->currentText() + s1->end_month->currentText(), "2025年12月");
    // March 2025 ends in February 2026. The end is saved as the last day of its month, so here as
    // the 28th.
    s1->start_month->setCurrentIndex(s1->start_month->findData(3));
    s1->save_to_data();
    EXPECT_EQ(w.data().kaikei_start, "2025/03/01");
    EXPECT_EQ(w.data().kaikei_end, "2026/02/28");
    // The same months one leap year on: March 2023 to February 2024 ends on the 29th.
    s1->start_year->setCurrentIndex(s1->start_year->findData(2023));
    s1->save_to_data();
    EXPECT_EQ(w.data().kaikei_end, "2024/02/29");
    EXPECT_EQ(w.data().kaikei_start_mm, 3);

    // A period outside the offered years: the years are added in order and chosen.
    kd->tables["KessanJoho2"] = {R::row({{"NendoId", "0"}, {"Kessanki", "1"}, {"Kishubi", "2015/10/01"}})};
    kd->tables["ShiwakeData"] = {};
    s1->_load_kd(path("Sample(1期～3期).KD24"));
    // The tables hold no company name here, so the name comes from the file name, cut before the
    // bracket.
    EXPECT_EQ(s1->name_edit->text(), "Sample");
    EXPECT_EQ(s1->start_year->itemText(0), "2015年");
    EXPECT_EQ(s1->end_year->itemText(0), "2016年");
    EXPECT_EQ(s1->start_year->currentText() + s1->start_month->currentText(), "2015年10月");
    EXPECT_EQ(s1->end_year->currentText() + s1->end_month->currentText(), "2016年9月");
    EXPECT_EQ(w.data().kd_nendo_id, 0);

    // File names from a name: the office's safe-name rule, 顧客名 when nothing is left.
    struct Name {
        // Characters a file name may not hold become underscores one by one. Blanks or dots alone
        // leave nothing, which gives 顧客名, and con, a reserved device name on Windows, gets an
        // underscore in front.
        const char* typed;
        const char* file;
    } names_[] = {{"  ", "顧客名.db"}, {"A/B:C*", "A_B_C_.db"}, {"...", "顧客名.db"}, {"con", "_con.db"}};
    for (const Name& n : names_) {
        // An emptied path counts as no path of the user's own, so the next name proposes one
        // again.
        s1->path_edit->clear();
        s1->name_edit->setText(QString::fromUtf8(n.typed));
        EXPECT_EQ(QFileInfo(s1->path_edit->text()).fileName(), QString::fromUtf8(n.file)) << n.typed;
    }
    // A path of the user's own stays whatever the name becomes.
    s1->path_edit->setText("/data/own.db");
    type(s1->name_edit, "追記");
    EXPECT_EQ(s1->path_edit->text(), "/data/own.db");
    // An empty answer stands for a file chooser that was cancelled; only its title is checked.
    prompts.answer(QString());
    s1->name_edit->setText("株式会社X");
    QTest::mouseClick(s1->browse_btn, Qt::LeftButton);
    EXPECT_EQ(prompts.last("save")->title, "DB保存先を選択");
}

// "/" and "*" both become "_.db": the second may not take the first one's
// file; a name longer than a file name allows is refused too.
TEST_F(WizardTest, StepOneRefusesANameThatTakesAnotherClientsFileOrIsTooLong) {
    // The very path the wizard proposes for the name *, already taken by a client that is called /
    // in its settings.
    const QString taken = QDir::home().filePath("Pelmikデータ/_.db");
    QDir().mkpath(QFileInfo(taken).absolutePath());
    {
        orvane::sql::Database con = orvane::sql::Database::open(taken);
        // One table with one key is enough: the check reads the stored client name and compares it
        // with the typed one.
        con.exec("CREATE TABLE client_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')");
        con.exec("INSERT INTO client_settings VALUES ('jigyosho_name', '/')");
    }
    NewClientWizard w;
    _Step1Widget* s1 = w.step1();
    type(s1->name_edit, "*");
    EXPECT_EQ(s1->path_edit->text(), taken);
    EXPECT_EQ(s1->validate(),
              "顧客名「*」は既存の顧客「/」と同じフォルダ名・ファイル名（_）になります。別の顧客名にしてください。");
    s1->name_edit->setText("/");  // the same client again: the overwrite question decides
    EXPECT_EQ(s1->validate(), "");
    // 51 characters are refused and 50 pass, so the limit itself is allowed. The characters are
    // kanji, which shows that characters are counted and not UTF-8 bytes.
    s1->name_edit->setText(QString(51, QChar(0x6797)));
    EXPECT_EQ(s1->validate(), "顧客名が長すぎます（50文字まで）");
    s1->name_edit->setText(QString(50, QChar(0x6797)));
    EXPECT_EQ(s1->validate(), "");
}

TEST_F(WizardTest, DataFilesThatCannotBeReadOrHoldNothing) {
    NewClientWizard w;
    _Step1Widget* s1 = w.step1();
    s1->name_edit->setText("既存");
    kd_unreadable = true;
    // A reader that fails must leave the page as it was: the name stays, no data file is recorded
    // and the drop area does not count as filled.
    s1->_load_kd(path("x.KD26"));
    EXPECT_EQ(prompts.last("warning")->title, "読み込みエラー");
    EXPECT_EQ(prompts.last("warning")->text, "mdbtools が見つかりません");
    EXPECT_EQ(s1->name_edit->text(), "既存");
    EXPECT_TRUE(w.data().kd_file_path.isEmpty());
    EXPECT_FALSE(s1->kd_drop->taken());

    // Dropped, not chosen: the first file that looks like a data file is read.
    kd_unreadable = false;
    kd->tables["ShiwakeData"] = {};  // a data file, with nothing in it
    QMimeData mime;
    // memo.txt comes first and has to be passed over; the small letters in .kd25 must not matter.
    mime.setUrls({QUrl::fromLocalFile(path("memo.txt")), QUrl::fromLocalFile(path("空(R6).kd25"))});
    // Qt delivers a drop only to a widget that accepted the drag on entry, so both events are sent
    // in that order and the first is checked.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s1->kd_drop, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s1->kd_drop, &drop);
    // No company name is stored, so the name comes from the file name without (R6) and takes the
    // place of the one set before. For the same reason the label ends after its separator.
    EXPECT_EQ(s1->name_edit->text(), "空");
    EXPECT_FALSE(s1->nendo_row->isVisibleTo(&w));
    EXPECT_EQ(s1->kd_drop->label->text(), "✅  空(R6).kd25  |  ");
    // No period row means no period: -1 is kept, the period list stays hidden and the summary
    // speaks of 第0期.
    EXPECT_EQ(w.data().kd_nendo_id, -1);
    s1->path_edit->setText(out + "/kd.db");
    next(w);
    EXPECT_TRUE(w.step2()->rb_kd->isChecked());
    w.step2()->rb_none->setChecked(true);
    QTest::mouseClick(w.back_btn, Qt::LeftButton);
    next(w);
    EXPECT_TRUE(w.step2()->rb_kd->isChecked());  // shown again with a data file: its source again
    next(w);
    next(w);
    EXPECT_TRUE(w.step4()->summary->toPlainText().contains("(第0期相当)"));
    QTest::mouseClick(w.create_btn, Qt::LeftButton);
    ASSERT_TRUE(w.created());
    // The data file is the chosen source but holds no accounts; the creation still succeeds, with
    // an empty account table.
    EXPECT_EQ(names(out + "/kd.db", "SELECT COUNT(*) FROM mst_kamoku"), QStringList{"0"});
}

// The stand-alone window's wizard starts a client where the main window's
// 新規顧客 starts one: 本則課税 and 税込経理, stored so when left alone.
TEST_F(WizardTest, ANewClientStartsAtTheMainWindowsAccountingMethod) {
    NewClientWizard w;
    // Read before step 3 was ever shown, so this is the state the widgets are built with and not
    // one loaded on entry.
    EXPECT_TRUE(w.step3()->rb_zeikomi->isChecked());  // before any step was shown
    basic(w, "既定", out + "/d.db");
    w.step2()->rb_none->setChecked(true);
    next(w);
    _Step3Widget* s3 = w.step3();
    EXPECT_TRUE(s3->rb_honsoku->isChecked());
    EXPECT_TRUE(s3->rb_zeikomi->isChecked());
    EXPECT_FALSE(s3->rb_zeinuki->isChecked());
    to_create(w);
    ASSERT_TRUE(w.created());
    auto con = orvane::sql::Database::open(out + "/d.db");
    // Compared first with the literal text and then with the default of the core's settings. If
    // that default changes, the test fails until the wizard starts from the same value.
    EXPECT_EQ(setting(con, "keiri_hoshiki"), "税込経理");
    EXPECT_EQ(setting(con, "keiri_hoshiki"), orvane::ClientSettings{}.keiri_hoshiki);
    EXPECT_EQ(setting(con, "zei_shinkoku"), orvane::ClientSettings{}.zei_shinkoku);
    EXPECT_EQ(orvane::ClientSettingsRepository(out + "/d.db").load().keiri_type(), "zeikomi");
}

TEST_F(WizardTest, AnExemptClientBooksTaxInclusive) {
    NewClientWizard w;
    basic(w, "免税", out + "/m.db");
    w.step2()->rb_none->setChecked(true);
    next(w);
    _Step3Widget* s3 = w.step3();
    // Choosing 免税 after 税抜 moves the method to 税込 by itself. 税抜 can still be clicked afterwards,
    // so going on has to refuse the pair, and the wizard stays on step 2 counted from 0.
    s3->rb_zeinuki->setChecked(true);
    s3->rb_menzei->setChecked(true);
    EXPECT_TRUE(s3->rb_zeikomi->isChecked());
    s3->rb_zeinuki->setChecked(true);
    next(w);
    EXPECT_EQ(w.current_step(), 2);
    ASSERT_NE(prompts.last("warning"), nullptr);
    EXPECT_EQ(prompts.last("warning")->title, "入力エラー");
    EXPECT_TRUE(prompts.last("warning")->text.startsWith("免税事業者は"));
    s3->rb_zeikomi->setChecked(true);
    next(w);
    EXPECT_EQ(w.current_step(), 3);
    EXPECT_TRUE(w.step4()->summary->toPlainText().contains("  経理方式　: 税込経理"));
}

TEST_F(WizardTest, WorkDatabaseAloneOrBesideADataFile) {
    mdb_file();
    kd_file();
    // Once with the work database alone and once with a data file added, each time with a new
    // wizard and a database name of its own.
    for (const bool with_kd : {false, true}) {
        const QString db = out + (with_kd ? "/both.db" : "/mdb.db");
        NewClientWizard w;
        _Step1Widget* s1 = w.step1();
        prompts.answer(path("work.mdb"));
        QTest::mouseClick(s1->mdb_btn, Qt::LeftButton);
        EXPECT_EQ(s1->mdb_drop->label->text(), "✅  work.mdb");
        EXPECT_EQ(s1->name_edit->text(), "佐藤工務店");  // an empty name is filled
        EXPECT_EQ(w.data().zei_shinkoku, "免税事業者");
        if (with_kd) s1->_load_kd(path("y.KD26"));  // the data file wins the name and the later tax settings
        s1->path_edit->setText(db);
        next(w);
        w.step2()->rb_none->setChecked(true);
        next(w);
        // The later choice wins the tax answer: 簡易課税 from the data file, or 免税 from the work
        // database when it is alone.
        EXPECT_TRUE((with_kd ? w.step3()->rb_kani : w.step3()->rb_menzei)->isChecked());
        next(w);
        EXPECT_TRUE(w.step4()->summary->toPlainText().contains("  KORVIDデータ: work.mdb"));
        QTest::mouseClick(w.create_btn, Qt::LeftButton);
        ASSERT_TRUE(w.created()) << w.step4()->result->text().toStdString();
        QStringList rules;
        for (const TekiyoRule& r : TekiyoRuleRepository(db).load_all()) rules << r.kari_kanjo_name;
        // Sorted because this test is about which rules came in, not about their order.
        rules.sort();
        EXPECT_EQ(names(db, "SELECT name FROM pat_sheet"), QStringList{"みずほ"});
        // With a data file the accounts come from it alone, so 外注工賃 is missing. The rules are 広告費
        // from its journal and 旅費交通費 from the work database's list; 消耗品費, taken from conv_main in
        // the other case, does not come in. The sheet pattern is read in both cases.
        if (with_kd) {
            EXPECT_EQ(names(db, "SELECT kanjo_name FROM mst_kamoku ORDER BY id"), (QStringList{"広告費", "現金"}));
            EXPECT_EQ(rules, (QStringList{"広告費", "旅費交通費"}));
            EXPECT_TRUE(w.step4()->result->text().contains("勘定科目: 2 件\n  補助科目: 1 件"));
        } else {
            // The heading [経費] is not stored as an account, and the two equal conv_main rows give
            // one 消耗品費 rule.
            EXPECT_EQ(names(db, "SELECT kanjo_name FROM mst_kamoku"), QStringList{"外注工賃"});
            EXPECT_EQ(names(db, "SELECT hojo_name FROM mst_hojo_kamoku"), QStringList{"A社"});
            EXPECT_EQ(rules, (QStringList{"旅費交通費", "消耗品費"}));
            EXPECT_TRUE(w.step4()->result->text().contains("勘定科目: 1 件\n  補助科目: 1 件"));
        }
    }
    // A typed name stays when a work database is chosen afterwards.
    NewClientWizard w;
    w.step1()->name_edit->setText("手入力");
    w.step1()->_set_mdb(path("work.mdb"));
    EXPECT_EQ(w.step1()->name_edit->text(), "手入力");
}

TEST_F(WizardTest, TaxStepShowsWhatWasLastSavedAfterGoingBack) {
    NewClientWizard w;
    basic(w, "税", out + "/t.db");
    w.step2()->rb_none->setChecked(true);
    next(w);
    _Step3Widget* s3 = w.step3();
    EXPECT_TRUE(s3->rb_honsoku->isChecked());
    EXPECT_FALSE(s3->gyoshu_group->isEnabled());
    // 簡易課税 needs a business class, so going on without one is refused and the wizard stays on the
    // step.
    s3->rb_kani->setChecked(true);
    next(w);
    EXPECT_EQ(w.current_step(), 2);
    EXPECT_EQ(prompts.last("warning")->text, "簡易課税の場合は事業区分を選択してください。");
    s3->gyoshu_combo->setCurrentIndex(s3->gyoshu_combo->findData("第2種"));
    next(w);
    EXPECT_TRUE(w.step4()->summary->toPlainText().contains("  事業区分　: 第2種"));
    QTest::mouseClick(w.back_btn, Qt::LeftButton);
    s3->rb_menzei->setChecked(true);  // abandoned with < 戻る
    s3->kikan_combo->setCurrentText("1ヶ月");
    // The second click back leaves step 3 without saving its choice. Shown again, the step has
    // 簡易課税, the last answer saved by going on, while the period combo still has the 1ヶ月 chosen
    // just before.
    QTest::mouseClick(w.back_btn, Qt::LeftButton);
    next(w);
    EXPECT_TRUE(s3->rb_kani->isChecked());
    EXPECT_EQ(s3->kikan_combo->currentText(), "1ヶ月");
}

TEST_F(WizardTest, DedupKeepsTheLowestIdsAndIsAllOrNothing) {
    const QString loose = path("loose.db");
    {
        auto con = orvane::sql::Database::open(loose);
        // X exists as 3 and 9, so 3 is kept and the sub-accounts of 9 move to it. Rows 1 and 2 are
        // then both 3/A and the lower id 1 stays; 4 is the only B. Row 6 points to account 77,
        // which does not exist, and goes.
        con.exec("CREATE TABLE mst_kamoku(id INTEGER PRIMARY KEY, kanjo_name TEXT);"
                 "CREATE TABLE mst_hojo_kamoku(id INTEGER PRIMARY KEY, kanjo_id INTEGER, hojo_name TEXT);"
                 "INSERT INTO mst_kamoku VALUES(3, 'X'), (9, 'X'), (5, 'Y');"
                 "INSERT INTO mst_hojo_kamoku VALUES(1, 9, 'A'), (2, 3, 'A'), (4, 3, 'B'), (6, 77, 'Z');");
    }
    _dedup_kamoku(loose);
    EXPECT_EQ(names(loose, "SELECT id FROM mst_kamoku ORDER BY id"), (QStringList{"3", "5"}));
    EXPECT_EQ(names(loose, "SELECT id || ':' || kanjo_id || hojo_name FROM mst_hojo_kamoku ORDER BY id"), (QStringList{"1:3A", "4:3B"}));

    const QString strict = path("strict.db");
    {
        auto con = orvane::sql::Database::open(strict);
        // Here UNIQUE stands in the way: moving row 1 from account 9 to 3 collides with row 2,
        // already 3/A, and the call throws. The counts of 2 and 3 afterwards show that nothing was
        // kept of the attempt, not even the removal of row 6.
        con.exec("CREATE TABLE mst_kamoku(id INTEGER PRIMARY KEY, kanjo_name TEXT);"
                 "CREATE TABLE mst_hojo_kamoku(id INTEGER PRIMARY KEY, kanjo_id INTEGER, hojo_name TEXT, UNIQUE(kanjo_id, hojo_name));"
                 "INSERT INTO mst_kamoku VALUES(3, 'X'), (9, 'X');"
                 "INSERT INTO mst_hojo_kamoku VALUES(1, 9, 'A'), (2, 3, 'A'), (6, 77, 'Z');");
    }
    EXPECT_ANY_THROW(_dedup_kamoku(strict));
    EXPECT_EQ(names(strict, "SELECT COUNT(*) FROM mst_kamoku"), QStringList{"2"});
    EXPECT_EQ(names(strict, "SELECT COUNT(*) FROM mst_hojo_kamoku"), QStringList{"3"});
}

TEST_F(WizardTest, DateOutsideTheStoredPeriod) {
    const QString db = path("p.db");
    {
        auto con = orvane::sql::Database::open(db);
        // The two bounds are stored with different separators on purpose, and the dates asked for
        // use both forms as well. First and last day belong to the period; the message repeats the
        // bounds as they are stored.
        con.exec("CREATE TABLE client_settings(key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');"
                 "INSERT INTO client_settings VALUES('kaikei_start', '2024/04/01'), ('kaikei_end', '2025-03-31');");
    }
    EXPECT_FALSE(check_date_in_period(db, "2024-04-01").has_value());
    EXPECT_FALSE(check_date_in_period(db, "2025/03/31").has_value());
    EXPECT_EQ(check_date_in_period(db, "2025/04/01").value_or(""),
              "日付 2025/04/01 は会計期間（2024/04/01 〜 2025-03-31）外です。\n取り込む場合は顧客設定で会計期間を変更してください。");
    // Without a database there is no period to compare with, so the date is let through.
    EXPECT_FALSE(check_date_in_period(path("none.db"), "2030/01/01").has_value());
}

}  // namespace

namespace {

TEST_F(WizardTest, ImportFailuresWarnAndTheCreationGoesOn) {
    kd_file();
    {
        NewClientWizard w;
        w.step1()->_load_kd(path("y.KD26"));
        w.step1()->path_edit->setText(out + "/kdfail.db");
        next(w);
        // Set only now, so that choosing the file and the first step succeed and the failure falls
        // into the creation. The database is made all the same, with 0 accounts and a warning that
        // says so.
        kd_unreadable = true;  // the file went away before the creation
        to_create(w);
        ASSERT_TRUE(w.created());
        ASSERT_NE(prompts.last("warning"), nullptr);
        EXPECT_EQ(prompts.last("warning")->title, "KD取込警告");
        EXPECT_EQ(prompts.last("warning")->text,
                  "KDファイルの取込中にエラーが発生しました。\nDBは作成されています。後で再取込できます。\n\nmdbtools が見つかりません");
        EXPECT_TRUE(w.step4()->result->text().contains("勘定科目: 0 件"));
    }
    mdb_file();
    // An order value that is no number stops the import at the sub-accounts, after the accounts
    // were stored.
    mdb->tables["mst_hojo_kamoku"].first()["dsp_odr"] = "x";
    NewClientWizard w;
    w.step1()->_set_mdb(path("work.mdb"));
    w.step1()->path_edit->setText(out + "/mdbfail.db");
    next(w);
    w.step2()->rb_none->setChecked(true);
    to_create(w);
    ASSERT_TRUE(w.created());
    EXPECT_EQ(prompts.last("warning")->title, "KORVID取込警告");
    // What came in before the failure is counted and kept.
    EXPECT_TRUE(w.step4()->result->text().contains("勘定科目: 1 件\n  補助科目: 0 件"));
    EXPECT_EQ(names(out + "/mdbfail.db", "SELECT kanjo_name FROM mst_kamoku"), QStringList{"外注工賃"});
}

}  // namespace

namespace {

TEST_F(WizardTest, AnAccessFileThatIsNoDataFileIsRefusedAtOnce) {
    // KaishaJoho is present, but the tables that hold periods and entries are not, so one known
    // table does not make a data file. Its company name must not reach the name field either.
    kd->tables["Customers"] = {R::row({{"Name", "得意先A"}})};
    kd->tables["KaishaJoho"] = {R::row({{"KaishaName", "別の会社"}})};
    NewClientWizard w;
    _Step1Widget* s1 = w.step1();
    const struct {
        const char* typed;
        bool dropped;
    } cases[] = {{"", false}, {"入力済み", true}};
    // The same file comes once through the button with an empty name and once as a drop with a
    // name already set. Both must end with the warning, the idle label and the name unchanged.
    for (const auto& c : cases) {
        prompts.clear();
        s1->name_edit->setText(QString::fromUtf8(c.typed));
        if (c.dropped) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(path("得意先(R6).KD26"))});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(s1->kd_drop, &enter);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(s1->kd_drop, &drop);
        } else {
            prompts.answer(path("得意先(R6).KD26"));
            QTest::mouseClick(s1->kd_btn, Qt::LeftButton);
        }
        ASSERT_NE(prompts.last("warning"), nullptr) << c.typed;
        EXPECT_EQ(prompts.last("warning")->title, "ファイルエラー");
        EXPECT_EQ(prompts.last("warning")->text, "弥生会計データファイルとして認識できませんでした。");
        EXPECT_EQ(s1->name_edit->text(), QString::fromUtf8(c.typed));
        EXPECT_FALSE(s1->kd_drop->taken());
        EXPECT_EQ(s1->kd_drop->label->text(), "📂  .KD ファイルをここにドロップ、または右のボタンで選択");
        EXPECT_TRUE(w.data().kd_file_path.isEmpty());
        EXPECT_FALSE(s1->nendo_row->isVisibleTo(&w));
    }
}

// The Korvid slot refuses a file that is no work database when it is given,
// as the data-file slot does: nothing is chosen, a work database chosen
// before stays, and the creation reads nothing from the refused file.
TEST_F(WizardTest, TheKorvidSlotRefusesAFileThatIsNoWorkDatabaseAtOnce) {
    // Two of the cases need the real reader, so without the mdbtools programs the whole test is
    // skipped.
    if (!KorvidMdbReader::is_available()) GTEST_SKIP() << "mdbtools missing";
    // The text file and the sample database go to the real reader (the
    // mdbtools programs); work.mdb and other.mdb are the test's own tables.
    NewClientWizard::mdb_reader_factory() = [this](const QString& p) {
        if (p.endsWith("work.mdb") || p.endsWith("other.mdb"))
            return std::make_unique<KorvidMdbReader>(p, std::make_unique<Shared>(mdb));
        return std::make_unique<KorvidMdbReader>(p);
    };
    const QString idle = "🗄  .mdb ファイルをここにドロップ、または右のボタンで選択";
    const struct {
        const char* what;
        QString file;
        bool dropped;
        bool work_db_before;
    } cases[] = {
        {"a text file chosen", write_file("note.txt", "勘定科目の控え\n"), false, false},
        {"an Access file of another kind dropped", orvane::test::nwind_path(), true, false},
        {"an Access file of another kind after a work database", path("other.mdb"), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A missing sample database skips this case alone; GTEST_SKIP would end the test and lose
        // the remaining ones. The case with a work database uses made-up paths and needs no file.
        if (!c.work_db_before && !QFileInfo(c.file).isFile()) {
            std::cerr << "skipped \"" << c.what << "\": ../shared/fixtures is not beside the project\n";
            continue;
        }
        prompts.clear();
        NewClientWizard w;
        _Step1Widget* s1 = w.step1();
        if (c.work_db_before) {
            mdb_file();
            s1->_set_mdb(path("work.mdb"));
            ASSERT_TRUE(s1->mdb_drop->taken());
            // Swapped after work.mdb was taken. Both names read the same shared tables, so from
            // here on other.mdb looks like an Access file of another kind.
            mdb->tables = {{"Customers", {R::row({{"CompanyName", "Alfreds"}})}}};
        }
        const QString label_before = s1->mdb_drop->label->text();
        s1->name_edit->setText("山田商店");
        if (c.dropped) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(c.file)});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(s1->mdb_drop, &enter);
            EXPECT_TRUE(enter.isAccepted());
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(s1->mdb_drop, &drop);
        } else {
            prompts.answer(c.file);
            QTest::mouseClick(s1->mdb_btn, Qt::LeftButton);
        }
        ASSERT_NE(prompts.last("warning"), nullptr);
        EXPECT_EQ(prompts.last("warning")->title, "KORVIDデータではありません");
        EXPECT_TRUE(prompts.last("warning")->text.startsWith("このファイルは KORVID の作業データベース（.mdb）ではありません。"))
            << prompts.last("warning")->text.toStdString();
        EXPECT_TRUE(prompts.last("warning")->text.contains(c.file));
        // A refusal restores nothing and clears nothing: the label, the path and the tax answer
        // are those of the earlier work database, or the initial ones if there was none.
        EXPECT_EQ(s1->mdb_drop->label->text(), c.work_db_before ? label_before : idle);
        EXPECT_EQ(s1->mdb_drop->taken(), c.work_db_before);
        EXPECT_EQ(w.data().mdb_path, c.work_db_before ? path("work.mdb") : QString());
        EXPECT_EQ(w.data().zei_shinkoku, c.work_db_before ? "免税事業者" : "本則課税");
        EXPECT_EQ(s1->name_edit->text(), "山田商店");
        // The creation below is for the cases without a work database; here work.mdb is still
        // chosen, and its tables were replaced above.
        if (c.work_db_before) continue;

        // Nothing of the refused file is read at the creation.
        const QString db = out + "/" + QString::number(&c - cases) + ".db";
        s1->path_edit->setText(db);
        next(w);
        w.step2()->rb_none->setChecked(true);
        next(w);
        next(w);
        EXPECT_FALSE(w.step4()->summary->toPlainText().contains("KORVIDデータ"));
        prompts.clear();
        QTest::mouseClick(w.create_btn, Qt::LeftButton);
        ASSERT_TRUE(w.created());
        // The list was cleared just before the click, so a null here means that the creation
        // raised no warning.
        EXPECT_EQ(prompts.last("warning"), nullptr);
    }
}

TEST_F(WizardTest, LeavingWithEnteredValuesAsksFirst) {
    const struct {
        const char* what;
        std::function<void(NewClientWizard&)> enter;
        bool asks;
    } cases[] = {
        {"nothing entered", [](NewClientWizard&) {}, false},
        {"a name typed", [](NewClientWizard& w) { type(w.step1()->name_edit, "途中商店"); }, true},
        {"a tax answer on step 3",
         [this](NewClientWizard& w) {
             // Written before the name, so that the wizard proposes no path under the home folder.
             w.step1()->path_edit->setText(out + "/x.db");
             w.step1()->name_edit->setText("税");
             next(w);
             w.step2()->rb_none->setChecked(true);
             next(w);
             w.step3()->rb_menzei->setChecked(true);
         },
         true},
        {"after the creation", [this](NewClientWizard& w) {
             w.step1()->path_edit->setText(out + "/made.db");
             w.step1()->name_edit->setText("作成済み");
             next(w);
             w.step2()->rb_none->setChecked(true);
             to_create(w);
             ASSERT_TRUE(w.created());
         }, false},
    };
    for (const auto& c : cases) {
        NewClientWizard w;
        w.show();
        c.enter(w);
        // Cleared after the values were entered, so that what is listed below comes from leaving
        // and not from the way there.
        prompts.clear();
        prompts.answer(false);
        // Escape and close() must go the same way: the first is answered with no and keeps the
        // window, the second with yes and shuts it. Where nothing is at stake Escape shuts it
        // without a question.
        QTest::keyClick(&w, Qt::Key_Escape);
        if (c.asks) {
            ASSERT_NE(prompts.last("question"), nullptr) << c.what;
            EXPECT_EQ(prompts.last("question")->title, "確認");
            EXPECT_EQ(prompts.last("question")->text, "入力した内容は保存されていません。\nウィザードを閉じますか？");
            EXPECT_TRUE(w.isVisible()) << c.what;  // いいえ: everything entered stays
            prompts.answer(true);
            w.close();
        } else {
            EXPECT_TRUE(prompts.shown.isEmpty()) << c.what;
        }
        EXPECT_FALSE(w.isVisible()) << c.what;
        // Leaving by Escape gives Rejected even after a creation, just as the cancel button does.
        EXPECT_EQ(w.result(), QDialog::Rejected) << c.what;
    }
}

}  // namespace

// The year and month lists show their entries whole, the current one's mark
// included, though the combos are narrower.
TEST_F(WizardTest, ThePeriodsListsShowTheirEntriesWhole) {
    NewClientWizard w;
    w.show();
    _Step1Widget* s1 = w.step1();
    for (QComboBox* c : {s1->start_year, s1->start_month, s1->end_year, s1->end_month}) {
        // The list gets its final width when it opens, so it has to be shown before it is
        // measured. The viewport leaves out frame and scroll bar, so it is the room an entry
        // really has.
        c->showPopup();
        QAbstractItemView* v = c->view();
        EXPECT_GE(v->viewport()->width(), v->sizeHintForColumn(0)) << c->currentText().toStdString();
        c->hidePopup();
    }
}
