// A second copy of the program (another PC on the shared folder: its own
// connections to the same client file) adds and changes rows while this
// window shows a page. Every page shows them when it is shown again and at
// 更新; what is typed into a row nobody else changed stays.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_account_page.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/gallery.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/receipt_list.h"
#include "orvane/ui/tabrel_tab.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace orvane;

namespace {

// Holds one window open on a client with one bank account and one card account. The helpers write
// to the same database file behind the window's back, so a new row can appear on a page only if
// the page reads the file again.
class OtherCopyTest : public test::TestEnv {
protected:
    // The accounts are saved before open_db, so the window finds them when it loads the client.
    // Prompts are cleared last, so the test's final count of 0 covers only dialogs raised after
    // setup.
    void SetUp() override {
        TestEnv::SetUp();
        db = named_client("clients/a.db", QStringLiteral("田中商店"));
        BankAccount a;
        a.name = QStringLiteral("三井普通");
        account = BankAccountRepository(db).save(a);
        CardAccount c;
        c.name = QStringLiteral("法人カード");
        card = CardAccountRepository(db).save(c);
        w = std::make_unique<MainWindow>();
        w->open_db(db);
        w->show();
        prompts.clear();
    }
    // The window goes first, while the environment and client file it works on are still there.
    void TearDown() override {
        w.reset();
        TestEnv::TearDown();
    }
    // The other copy's writes: each through its own connection.
    void receipt(const QString& shop) {
        // Opened for this one write and local to the call, so nothing is shared with the window's
        // connections.
        sql::Database c = sql::Database::open(db, sql::OpenMode::ReadWrite);
        c.execute("INSERT INTO receipt (status, receipt_date, shop_name, amount, kari_kanjo) "
                  "VALUES ('analyzed', '2025-05-03', ?, 1100, '消耗品費')",
                  {shop});
    }
    void package_line(const QString& tekiyo) {
        sql::Database c = sql::Database::open(db, sql::OpenMode::ReadWrite);
        c.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kasi_kanjo_name, kingaku, tekiyo, status) "
                  "VALUES (1, '2025/05/01', '普通預金', 550, ?, 'unconv')",
                  {tekiyo});
    }
    // QTabWidget reports a change only when the index really changes, so selecting the current tab
    // again would do nothing. The detour uses tab 0, or tab 1 when 0 is the one wanted: 3 goes to
    // 0 and back to 3, 0 goes to 1 and back to 0.
    void show_again(int tab) {
        w->outer->setCurrentIndex(tab == 0 ? 1 : 0);
        w->outer->setCurrentIndex(tab);
    }

    QString db;
    qint64 account = 0;
    qint64 card = 0;
    // Held by pointer so that it can be built after the client is filled and destroyed before the
    // base class tears down.
    std::unique_ptr<MainWindow> w;
};

TEST_F(OtherCopyTest, EveryPageShowsWhatAnotherCopyAdded) {
    // Describes each page by the same steps, so one loop can test them all. "open" is empty where
    // the tab needs no choice; passbook and card pages must first be opened on their account. The
    // lambdas look up the page and its model when called, so a model replaced by a reload is not
    // read through an old pointer.
    const struct Page {
        const char* what;
        int tab;
        std::function<void()> open;
        std::function<void(int)> add;  // the other copy adds its n-th row
        std::function<int()> shown;
        std::function<QPushButton*()> refresh;
    } pages[] = {
        {"給与", 3, [] {},
         [&](int n) { SalaryRepository(db).create_statement(QString("台帳%1.pdf").arg(n), {}, "2025-05-25"); },
         [&] { return w->payroll_page->selector()->count(); }, [&] { return w->payroll_page->refresh_button(); }},
        {"請求書（売上）", 4, [] {}, [&](int n) { InvoiceRepository(db).add("sales", QString("s%1.pdf").arg(n), "", ""); },
         [&] { return w->inv_sales_page->model->rowCount(); }, [&] { return w->inv_sales_page->btn_refresh; }},
        {"請求書（支払）", 5, [] {},
         [&](int n) { InvoiceRepository(db).add("purchase", QString("p%1.pdf").arg(n), "", ""); },
         [&] { return w->inv_purchase_page->model->rowCount(); }, [&] { return w->inv_purchase_page->btn_refresh; }},
        {"通帳", 2, [&] { w->bank_page->open(account); },
         [&](int n) { PassbookRepository(db).create_statement(account, QString("通帳%1.png").arg(n), {}); },
         [&] { return w->bank_page->page->selector()->count(); }, [&] { return w->bank_page->page->refresh_button(); }},
        {"クレジットカード", 1, [&] { w->cc_page->open(card); },
         [&](int n) {
             // Gives each statement its own month: n = 1 becomes "2025-05-25" and n = 2 becomes
             // "2025-06-25". The single digit after the 0 limits n to 5.
             CcRepository(db).create_statement(QString("明細%1.pdf").arg(n), {}, "法人カード", "未払金", {},
                                               QString("2025-0%1-25").arg(n + 4), card);
         },
         [&] { return w->cc_page->page->selector()->count(); }, [&] { return w->cc_page->page->refresh_button(); }},
        {"領収書", 0, [] {}, [&](int n) { receipt(QString("店%1").arg(n)); },
         [&] { return w->receipt_list->model->rowCount(); }, [&] { return w->receipt_list->btn_refresh; }},
        {"Excel/CSV仕訳", 6, [] {}, [&](int n) { package_line(QString("ﾌﾘｺﾐ%1").arg(n)); },
         [&] { return w->tabrel_page->view_unconv_single()->grid()->model()->rowCount(); },
         [&] { return w->tabrel_page->refresh_button(); }},
    };
    for (const Page& p : pages) {
        w->outer->setCurrentIndex(p.tab);
        p.open();
        // Counts are compared with this starting value, so rows or entries a page already shows
        // don't matter.
        const int before = p.shown();
        p.add(1);
        show_again(p.tab);
        EXPECT_EQ(p.shown(), before + 1) << p.what << ": shown again";
        // The tab is not left this time, so the button is put to the test on its own. With nothing
        // shown before, the counts run 0, 1, 2.
        p.add(2);
        QPushButton* refresh = p.refresh();
        ASSERT_NE(refresh, nullptr) << p.what;
        EXPECT_EQ(refresh->text(), "更新") << p.what;
        refresh->click();
        EXPECT_EQ(p.shown(), before + 2) << p.what << ": 更新";
    }
    // The receipt that came in unread is on the intake cards too.
    EXPECT_EQ(prompts.shown.size(), 0);
}

// What is typed into a statement or an invoice stays when another copy adds
// rows; the statement or invoice that copy changed shows what it stored.
TEST_F(OtherCopyTest, TypedValuesStayUnlessTheirRowChangedElsewhere) {
    // These repositories play the other copy, writing straight to the file the window has open.
    SalaryRepository sr(db);
    const qint64 ledger = sr.create_statement("a.pdf", {}, "2025-05-25", "5月分");
    InvoiceRepository inv(db);
    const qint64 invoice = inv.add("sales", "a.pdf", "", "");
    inv.update(invoice, {{"status", "analyzed"}, {"partner", "山田商事"}, {"amount", 11000}});

    // The ledger was stored after the window opened the client, so the page is refreshed to pick
    // it up before anything is typed.
    w->outer->setCurrentIndex(3);
    w->payroll_page->refresh_button()->click();
    PayrollPage* pay = w->payroll_page;
    // Must hold before typing, or the memo field would belong to another statement and the checks
    // below would prove nothing.
    ASSERT_EQ(pay->current_id(), ledger);
    QLineEdit* memo = pay->memo_edit();
    // Differs from the stored "5月分", so the check after the reload can tell kept text from text
    // read again.
    memo->setText("5月分給与（修正中）");
    sr.create_statement("b.pdf", {}, "2025-06-25", "6月分");
    show_again(3);
    EXPECT_EQ(pay->selector()->count(), 2);
    EXPECT_EQ(pay->current_id(), ledger);
    EXPECT_EQ(memo->text(), "5月分給与（修正中）");
    // Now the edited statement itself changes in the file. The stored note replaces the typed
    // text, where the unrelated new statement left it alone.
    sr.update_statement(ledger, {{"note", "5月分（別PC）"}});
    show_again(3);
    EXPECT_EQ(memo->text(), "5月分（別PC）");

    w->outer->setCurrentIndex(4);
    w->inv_sales_page->btn_refresh->click();
    InvoiceListModel* m = w->inv_sales_page->model;
    ASSERT_EQ(m->rowCount(), 1);
    // setData with EditRole is the path a cell editor takes; true means the model accepted the
    // value.
    ASSERT_TRUE(m->setData(m->index(0, InvoicePage::C_CONTENT), "6月分 保守料", Qt::EditRole));
    inv.add("sales", "b.pdf", "", "");
    show_again(4);
    ASSERT_EQ(m->rowCount(), 2);
    // The added invoice may be listed before or after the first one, so the row is found by id and
    // not assumed to be 0. It stays -1 if the id is gone, which the assertion catches.
    int row = -1;
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->rows().at(r).id() == invoice) row = r;
    ASSERT_GE(row, 0);
    EXPECT_EQ(m->index(row, InvoicePage::C_CONTENT).data().toString(), "6月分 保守料");
    // The invoice takes its reload from the button, while the statement above took it from showing
    // the tab again, so both ways are covered for a changed row.
    inv.update(invoice, {{"content", "別PCの内容"}});
    w->inv_sales_page->btn_refresh->click();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->rows().at(r).id() == invoice) EXPECT_EQ(m->index(r, InvoicePage::C_CONTENT).data().toString(), "別PCの内容");
}

}  // namespace
