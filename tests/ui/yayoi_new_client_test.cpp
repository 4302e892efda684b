// A new client from a Yayoi backup, and the import from a backup into an open
// client, driven through the main window over a table source written here.
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/learning.h"
#include "orvane/core/office_access.h"
#include "orvane/core/yayoi_import.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/rule_preview.h"
#include "orvane/ui/yayoi_new_client.h"
#include "tests/support/fake_jet.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QLineEdit>
#include <QSpinBox>

using namespace orvane;
using R = test::FakeJetBackend;

namespace {

// Serves the fake's tables whatever path is asked for, so names such as x.KD26 need no file behind
// them. The backend is shared with the fixture, and tables changed after this source is installed
// are seen by the next read.
class SharedSource : public TableSource {
public:
    explicit SharedSource(std::shared_ptr<test::FakeJetBackend> b) : b_(std::move(b)) {}
    jet::Rows rows(const QString&, const QString& t) override { return b_->read_table(t); }
    QSet<QString> tables(const QString&) override {
        QSet<QString> s;
        for (const QString& t : b_->list_tables()) s.insert(t);
        return s;
    }

private:
    std::shared_ptr<test::FakeJetBackend> b_;
};

// Sets up a small set of books as backup tables and puts it behind both ways of reading a backup,
// the table source and the KdReader factory. Both are process-wide settings, so they are installed
// before each test and taken away after it.
class NewClientFromBackup : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_pc_name_override("PC-A");
        fake = std::make_shared<test::FakeJetBackend>();
        set_table_source(std::make_shared<SharedSource>(fake));
        // The factory captures this and reads fake when it is called, so it must not outlive the
        // fixture.
        set_kd_reader_factory([this](const QString& p) { return tabrel::KdReader(p, fake); });
        auto k = [](const char* id, const char* name) { return R::row({{"NendoId", "1"}, {"KanjoId", id}, {"Name", name}}); };
        // The name is stored with quotation marks around it; the new client dialog is expected to
        // show it without them.
        fake->tables["KaishaJoho"] = {R::row({{"KaishaName", "\"株式会社テスト\""}})};
        // The first day of the term, 2024-04-01, is where the fiscal year 2024 and the starting
        // month 4 of the new client come from.
        fake->tables["KessanJoho2"] = {R::row({{"NendoId", "1"}, {"Kessanki", "3"}, {"Kishubi", "2024-04-01 00:00:00"}})};
        fake->tables["KanjoData"] = {k("1", "普通預金"), k("2", "売上高"), k("3", "消耗品費"), k("4", "現金"), k("5", "仮払金"),
                                     k("6", "定期預金"), k("7", "未払金")};
        fake->tables["HojoData"] = {};
        // Only codes 21 and 2 have a name here. The journals also use code 1, which has no row and
        // is learned as 対象外.
        fake->tables["ZeiKBNData2"] = {R::row({{"NendoId", "1"}, {"KazeiKBN", "21"}, {"RateKBN", "0"}, {"JigyoKBN", "0"}, {"ZeiKBNName", "課対仕入"}}),
                                       R::row({{"NendoId", "1"}, {"KazeiKBN", "2"}, {"RateKBN", "0"}, {"JigyoKBN", "0"}, {"ZeiKBNName", "課税売上"}})};
        // Arguments are the debit and credit account ids, the description, then the debit and
        // credit tax codes. The ids refer to KanjoData above: 1 is 普通預金, 4 is 現金.
        auto s = [](const char* d, const char* c, const char* desc, const char* dz, const char* cz) {
            return R::row({{"NendoId", "1"}, {"DebitKanjoId", d}, {"CreditKanjoId", c}, {"Tekiyo", desc},
                           {"DebitZeiKazeiKBN", dz}, {"CreditZeiKazeiKBN", cz}});
        };
        fake->tables["ShiwakeData"] = {
            s("1", "2", "振込 カ）ｴｰﾋﾞｰｼｰ", "1", "2"),  // bank line: credit counterpart, its own tax
            s("3", "4", "文具店 本店", "21", "1"),    // cash line: debit counterpart, its own tax
            s("1", "4", "現金預入", "1", "1"),         // bank line: 現金 learned
            s("7", "1", "カード引落", "1", "1"),       // bank line: 未払金 learned
            s("1", "6", "振替", "1", "1"),             // both bank: nothing
            s("5", "4", "仮払 精算", "1", "1"),        // skipped account
        };
    }
    // Clears both hooks before the base class tears down, so a later test can't read through this
    // fixture.
    void TearDown() override {
        set_table_source(nullptr);
        set_kd_reader_factory({});
        TestEnv::TearDown();
    }
    std::shared_ptr<test::FakeJetBackend> fake;
};

TEST_F(NewClientFromBackup, LearningTakesTheCounterpartWithItsOwnSidesTax) {
    const QString db = path("c.db");
    sql::Database con = init_db(db);
    // An existing rule with five hits under the key 文具, the key that the journal text 文具店 本店 is
    // also reduced to.
    con.execute("INSERT INTO learn_kanjo(store_key, kari_kanjo, kari_zei, hit_count) VALUES('文具', '雑費', '対象外', 5)");
    const KdImportSummary s = import_from_kd(db, "x.KD26");
    EXPECT_TRUE(s.errors.isEmpty()) << s.errors.join("\n").toStdString();
    // The cash line counts as one store rule even though the older rule wins. The three
    // description rules are the bank lines whose other side is not a bank account.
    EXPECT_EQ(s.store_rules, 1);
    EXPECT_EQ(s.desc_rules, 3);
    auto rule = [&](const QString& key) {
        return con.query("SELECT kari_kanjo || ':' || kari_zei FROM learn_kanjo WHERE store_key = ?", {key}).value(0).first().toString();
    };
    // The key drops the space of the journal text. The bank is on the debit side, so account and
    // tax both come from the credit side: 売上高 with code 2, not the debit's code 1.
    EXPECT_EQ(rule("振込カ）ｴｰﾋﾞｰｼｰ"), "売上高:課税売上");
    EXPECT_EQ(rule("現金預入"), "現金:対象外");
    EXPECT_EQ(rule("カード引落"), "未払金:対象外");
    EXPECT_EQ(rule("文具"), "雑費:対象外");  // 1 line does not beat 5
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM learn_kanjo WHERE store_key IN ('振替', '仮払')").toInt(), 0);
    EXPECT_EQ(s.tekiyo_rules, int(tabrel::TekiyoRuleRepository(db).load_all().size()));
    EXPECT_GT(s.tekiyo_rules, 0);

    // A failing step is reported and the others still run.
    sql::Database(std::move(con)).close();
    const QString ro = path("ro.db");
    // Without this table the account step fails, while learn_kanjo is still there for the learning
    // step to write to.
    init_db(ro).execute("DROP TABLE mst_zei");
    const KdImportSummary f = import_from_kd(ro, "x.KD26");
    ASSERT_FALSE(f.errors.isEmpty());
    EXPECT_TRUE(f.errors[0].startsWith("科目取込: "));
    EXPECT_EQ(f.store_rules, 1);
}

TEST_F(NewClientFromBackup, NewClientIsPresetAndFilledThroughTheWindow) {
    // Answers are used up in the order they are queued: yes to a backup, the file to read, then
    // the path of the new client.
    prompts.answer(true);  // from a backup
    prompts.answer(path("backup.KD26"));
    prompts.answer(path("テスト.db"));
    // Must be registered before new_db, which doesn't return until the modal dialog is closed.
    test::on_next_modal([](QDialog* dlg) {
        EXPECT_EQ(dlg->findChild<QLineEdit*>("name_edit")->text(), "株式会社テスト");
        dlg->accept();
    });
    MainWindow w;
    w.new_db();
    ASSERT_EQ(w.db_path(), path("テスト.db"));
    EXPECT_EQ(w.client()->fiscal_year, 2024);
    EXPECT_EQ(w.client()->kaikei_start_mm, 4);
    ASSERT_TRUE(prompts.has("information", "弥生から取込 完了"));
    // Picks the report by its title, since other messages may be shown too. If it is missing, the
    // empty string fails the check below.
    const QString report = [&] {
        for (const auto& s : prompts.shown)
            if (s.title == "弥生から取込 完了") return s.text;
        return QString();
    }();
    EXPECT_TRUE(report.startsWith("勘定科目 7件 / 補助科目 0件")) << report.toStdString();
    EXPECT_TRUE(w.kanjo_list().contains("消耗品費"));
}

TEST_F(NewClientFromBackup, ImportIntoAnOpenClientOffersTheCandidates) {
    const QString db = path("open.db");
    // Creates the client file and closes it, so the window opens it on a connection of its own.
    init_db(db).close();
    MainWindow w;
    w.open_db(db);
    prompts.answer(path("backup.KD26"));  // the file
    prompts.answer(true);                 // make rules from the journals
    test::on_next_modal([](QDialog* dlg) { dlg->accept(); });
    // Index 1 is the cash line 文具店 本店. The window is already open, but the import reads the shared
    // tables only when it runs.
    fake->tables["ShiwakeData"].append(fake->tables["ShiwakeData"][1]);  // 文具店 twice: a candidate
    w.import_from_yayoi();
    EXPECT_TRUE(prompts.has("information", "弥生から取込 完了"));
    EXPECT_TRUE(prompts.has("information", "変換設定"));
    // This client starts with no rule for the shop, so the journals decide and 消耗品費 is learned,
    // unlike the case above where 雑費 had five hits.
    auto hit = learning::lookup(*w.con(), "文具店");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->kari_kanjo, "消耗品費");
    EXPECT_EQ(hit->kari_zei, "課税仕入");  // the account's own tax category
}

}  // namespace

namespace {

TEST_F(NewClientFromBackup, AFileOfAnotherKindIsNamedNotCountedAsZero) {
    const QString db = path("open.db");
    init_db(db).close();
    MainWindow w;
    w.open_db(db);
    // Leaves a readable database with none of the expected tables, so reading succeeds but finds
    // no accounts.
    fake->tables.clear();
    fake->tables["Customers"] = {R::row({{"CustomerID", "ALFKI"}})};
    // Only the file is answered: the import has to stop at the warning, before it asks about
    // making rules.
    prompts.answer(path("nwind.mdb"));
    w.import_from_yayoi();
    // last() is a pointer, so the null check has to stop the test before the lines below
    // dereference it.
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->kind, "warning");
    EXPECT_TRUE(prompts.last()->text.startsWith("勘定科目を読み取れませんでした。"));
    EXPECT_FALSE(prompts.has("information", "弥生から取込 完了"));
}

}  // namespace
