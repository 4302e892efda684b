// A new client's account master holds every account the program itself
// names: the writers' and pages' defaults, the choices the pages offer and
// the placeholders; the names are gathered from the program's own constants.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/choice_lists.h"
#include "orvane/core/db.h"
#include "orvane/core/invoice.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/core/payroll.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/ui/bank_account_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/receipt_list.h"
#include "tests/support/test_env.h"

#include <QItemSelectionModel>
#include <QTableView>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class SeededMasterTest : public test::TestEnv {};

QStringList accounts_the_program_names() {
    QStringList names;
    for (auto it = DEFAULT_ACCTS().cbegin(); it != DEFAULT_ACCTS().cend(); ++it)
        if (it.key().endsWith("_kanjo")) names << it.value();
    for (const InvoiceJournal& j : KIND_DEFAULTS()) names << j.kari_kanjo << j.kasi_kanjo;
    names << CardAccount{}.kasi_kanjo << BankAccount{}.nyu_kari_kanjo << BankAccount{}.syu_kasi_kanjo;
    names << KASI_KANJO << KANJO_EXTRA << MENU_KARI << MENU_KASI;
    names << CreditCardPage::KASI_KANJO << CreditCardPage::MENU_KANJO << InvoicePage::CREDIT_FIRST;
    names << QString::fromUtf8(KANJO_SUSPENSE) << QString::fromUtf8(KANJO_CASH);
    // The statement import's own patterns when the client's cannot be read.
    for (const tabrel::PatternMap& pm : tabrel::make_sample_patterns()) {
        const tabrel::ImportPattern& p = pm.pattern;
        names << p.nyukin_kari_kanjo << p.nyukin_kasi_kanjo << p.syukin_kari_kanjo << p.syukin_kasi_kanjo;
        for (const tabrel::CompoundRule& c : p.compound_rules)
            for (const tabrel::CompoundLine& l : c.lines) names << l.kari_kanjo << l.kasi_kanjo;
        for (const tabrel::RuleMap& r : pm.tekiyo_rules) names << r.kari_kanjo << r.kasi_kanjo;
    }
    names.removeAll(QString());
    // Placeholders that mark an account still to be chosen are no account.
    names.removeAll(QString::fromUtf8(AI_KANJO));
    names.removeAll(QString::fromUtf8(KANJO_UNDECIDED));
    names.removeDuplicates();
    return names;
}

}  // namespace

TEST_F(SeededMasterTest, EveryAccountTheProgramNamesIsSeededWithItsClassAndTax) {
    const QStringList wanted = accounts_the_program_names();
    ASSERT_TRUE(wanted.contains("売掛金"));  // the gathering reaches the writers' defaults
    auto con = init_db(path("new.db"));
    for (const QString& name : wanted) {
        SCOPED_TRACE(name.toStdString());
        const QVariantMap row =
            con.query("SELECT taishaku_kubun, default_zei, is_valid FROM mst_kamoku WHERE kanjo_name = ?", {name}).value(0);
        ASSERT_FALSE(row.isEmpty()) << "not seeded";
        EXPECT_EQ(row.value("is_valid").toInt(), 1);
        EXPECT_FALSE(row.value("taishaku_kubun").toString().isEmpty());
    }
    // Every seeded account's tax is what its class and name give it, as for
    // an account typed by hand; the bonus accounts are pay, not purchases.
    for (const DefaultKamoku& k : DEFAULT_KAMOKU)
        EXPECT_EQ(auto_zei_for_kanjo(k.kanjo_name, k.taishaku_kubun).value_or(""), k.default_zei)
            << k.kanjo_name.toStdString();
    for (const char* bonus : {"役員賞与", "賞与"})
        EXPECT_EQ(con.scalar("SELECT default_zei FROM mst_kamoku WHERE kanjo_name = ?", {QString(bonus)}).toString(),
                  "対象外");
}

TEST_F(SeededMasterTest, TaxesAndWithholdingAreNoPurchaseAndThatIsLearned) {
    const struct {
        const char* name;
        const char* cls;
        const char* want;
    } cases[] = {
        {"法人税等", "", "対象外"},          {"法人税、住民税及び事業税", "費用", "対象外"},
        {"住民税", "", "対象外"},            {"事業税", "費用", "対象外"},
        {"国税", "", "対象外"},              {"地方税", "", "対象外"},
        {"源泉所得税", "", "対象外"},        {"賞与", "費用", "対象外"},
        {"仮払消費税", "資産", "対象外"},    {"仮受消費税", "負債", "対象外"},
        {"消耗品費", "費用", "課税仕入"},    {"売上高", "", "課税売上"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(auto_zei_for_kanjo(c.name, c.cls).value_or(""), c.want) << c.name;

    // The receipt list's road: the account typed, its tax set, then learned.
    const QString db = path("clients/法人.db");
    QDir().mkpath(QFileInfo(db).absolutePath());
    init_db(db).execute("INSERT INTO receipt(status, receipt_date, shop_name, amount, kari_kanjo, kari_zei) "
                        "VALUES('analyzed', '2025-05-31', '税務署', 70000, '租税公課', '課税仕入')");
    // A corporation's master names the account typed below.
    sql::Database::open(db).execute(
        "INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, is_valid) VALUES('法人税等', '費用', 1)");
    MainWindow w;
    w.open_db(db);
    ReceiptListModel* model = w.receipt_list->model;
    ASSERT_EQ(model->rowCount(), 1);
    ASSERT_TRUE(model->setData(model->index(0, 6), QString("法人税等"), Qt::EditRole));
    EXPECT_EQ(w.con()->scalar("SELECT kari_zei FROM receipt").toString(), "対象外");
    w.receipt_list->table->selectionModel()->select(model->index(0, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w._confirm_selected();
    const auto rule = learning::lookup(*w.con(), "税務署");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->kari_kanjo, "法人税等");
    EXPECT_EQ(rule->kari_zei, "対象外");
}

TEST_F(SeededMasterTest, EverySubAccountTheWritersNameIsSeededUnderItsAccountAndComesBack) {
    // Gathered from the writers' own constants: each *_hojo of the payroll
    // accounts under its *_kanjo, and the withheld tax of a fee.
    QList<QPair<QString, QString>> wanted;
    for (auto it = DEFAULT_ACCTS().cbegin(); it != DEFAULT_ACCTS().cend(); ++it)
        if (it.key().endsWith("_hojo")) {
            const QString parent = DEFAULT_ACCTS().value(it.key().chopped(5) + "_kanjo");
            ASSERT_FALSE(parent.isEmpty()) << it.key().toStdString();
            wanted.append({parent, it.value()});
        }
    wanted.append({QString::fromUtf8(WITHHOLDING_KANJO), QString::fromUtf8(WITHHOLDING_HOJO)});
    ASSERT_EQ(wanted.size(), 4);

    const QString db = path("clients/新規.db");
    QDir().mkpath(QFileInfo(db).absolutePath());
    auto check = [&](const char* when) {
        sql::Database con = init_db(db);
        for (const auto& [kanjo, hojo] : wanted)
            EXPECT_TRUE(hojo_names(&con, kanjo).contains(hojo)) << when << ": " << kanjo.toStdString() << "/"
                                                                << hojo.toStdString();
        return con.scalar("SELECT COUNT(*) FROM mst_hojo_kamoku").toInt();
    };
    const int seeded = check("new client");
    EXPECT_EQ(check("opened again"), seeded);  // nothing twice

    // A master import replaces the sub-accounts (kanjo_id 0 when the parent is
    // missing, the parent's name kept); the next open adds back only what is missing.
    {
        sql::Database con = init_db(db);
        con.execute("DELETE FROM mst_hojo_kamoku");
        con.execute("INSERT INTO mst_hojo_kamoku(kanjo_id, parent_kanjo, hojo_name, display_order) "
                    "VALUES(0, '預り金', '源泉所得税', 0), (0, '普通預金', 'みどり銀行', 1)");
    }
    EXPECT_EQ(check("after an import"), seeded + 1);

    // A tax adviser's fee, booked with its withholding, has its account in a new master.
    sql::Database con = init_db(db);
    EXPECT_EQ(con.scalar("SELECT default_zei FROM mst_kamoku WHERE kanjo_name = '支払報酬'").toString(), "課税仕入");
}
