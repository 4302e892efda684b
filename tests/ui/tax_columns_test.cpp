// Every 税区分 column of both halves of the main window shows the longest
// name of its list whole at the default size, in the program's own theme.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_account_page.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/receipt_list.h"
#include "orvane/ui/statement_grid.h"
#include "orvane/ui/tabrel_tab.h"
#include "orvane/workspace/app.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Fixture that swaps the process-wide style sheet and font for the program's theme during each
// test and puts the saved ones back afterwards. It owns the window, so a test only has to fill `w`
// and TearDown destroys it.
class TaxColumnsTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // The program's theme (style sheet, font), as the windows are shown.
        old_sheet_ = qApp->styleSheet();
        // Both values have to be read before apply_theme runs; read later, they would be the
        // theme's own and TearDown would restore nothing.
        old_font_ = QApplication::font();
        apply_theme(*qApp);
    }
    void TearDown() override {
        // The window goes first, while the theme is still in force and the base environment is
        // still up. Its widgets are therefore not restyled by the next two lines, nor alive when
        // TestEnv::TearDown runs.
        w.reset();
        qApp->setStyleSheet(old_sheet_);
        QApplication::setFont(old_font_);
        TestEnv::TearDown();
    }
    // The width the text of a cell takes with the item's own margins.
    static int text_width(QTableView* v, const QString& text) {
        // A style sheet's font reaches a widget when it is polished, which normally happens on
        // first show. Forcing it here makes v->font() below the themed font even for a view on a
        // hidden tab.
        v->ensurePolished();
        // Qt's item views pad text by this metric plus one pixel on each side, hence the doubling
        // below: a metric of 2 gives a margin of 3, so a 150-pixel name needs a 156-pixel column.
        const int margin = v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1;
        return QFontMetrics(v->font()).horizontalAdvance(text) + 2 * margin;
    }
    // Compares pixel widths in the view's font, not character counts, because full-width kanji and
    // half-width digits differ. On a tie the earlier name stays, and an empty list gives an empty
    // string.
    static QString longest(const QStringList& names, QTableView* v) {
        QString out;
        for (const QString& n : names)
            if (QFontMetrics(v->font()).horizontalAdvance(n) > QFontMetrics(v->font()).horizontalAdvance(out)) out = n;
        return out;
    }

    QString old_sheet_;
    QFont old_font_;
    std::unique_ptr<MainWindow> w;
};

TEST_F(TaxColumnsTest, EveryTaxColumnShowsItsLongestNameWhole) {
    const QString db = named_client("clients/a.db", QStringLiteral("田中商店"));
    // A master taken from a Yayoi backup: the accounting product's long names.
    const QStringList client_names{"対象外", "課対仕入込10%", "課対仕入込軽減8%区分80%", "課税売上込10%",
                                   "課税売上込軽減8%", "非課仕入"};
    {
        sql::Database con = sql::Database::open(db);
        // Emptying the table first leaves exactly the names in client_names, so the expected
        // widths below rest on a known list.
        con.exec("DELETE FROM mst_zei");
        for (const QString& z : client_names) con.execute("INSERT INTO mst_zei (zei_kubun, is_valid) VALUES (?, 1)", {z});
        BankAccount a;
        a.name = QStringLiteral("三井普通");
        const qint64 acc = BankAccountRepository(db).save(a);
        // One statement of each kind is stored so that the pages opened with 1 further down have a
        // statement to show.
        PassbookRepository(db).create_statement(acc, "p.png", {});
        CardAccount c;
        c.name = QStringLiteral("法人カード");
        const qint64 card = CardAccountRepository(db).save(c);
        CcRepository(db).create_statement("c.png", {}, "カード", "未払金", {}, "", card);
        SalaryRepository sr(db);
        const qint64 ledger = sr.create_statement("台帳.pdf", {}, "2025-04-25");
        sr.replace_lines(ledger, {{{"emp_name", "山田"}, {"salary", 300000}, {"commute", 11000}, {"net_pay", 311000}}});
    }
    w = std::make_unique<MainWindow>();
    w->resize(1340, 820);
    w->open_db(db);
    w->bank_page->open(1);
    w->cc_page->open(1);
    w->payroll_page->reload_statements();
    w->payroll_page->select_statement(1);
    w->payroll_page->refresh_preview();

    // The package views are held to the widest name of the built-in list and the client's master
    // together, while the other pages are held to the client's names alone.
    const QStringList package_names = tabrel::ZEI_KUBUN_LIST + client_names;
    struct Column {
        const char* view;
        QTableView* table;
        int column;
        QStringList names;
    };
    const QList<Column> columns = {
        {"未変換（単一）", w->tabrel_page->view_unconv_single()->grid(), 10, package_names},
        {"変換済み 借方税区分", w->tabrel_page->view_editor()->grid(), 4, package_names},
        {"変換済み 貸方税区分", w->tabrel_page->view_editor()->grid(), 8, package_names},
        {"ルール", w->tabrel_page->view_patterns()->grid(), 10, package_names},
        {"通帳", w->bank_page->page->grid(), BankAccountPage::TAX, client_names},
        {"クレジット", w->cc_page->page->grid(), CreditCardPage::TAX, client_names},
        {"請求書（売上）", w->inv_sales_page->table, InvoicePage::C_ZEI, client_names},
        {"請求書（支払）", w->inv_purchase_page->table, InvoicePage::C_ZEI, client_names},
        {"領収書 借方税区分", w->receipt_list->table, 8, client_names},
        {"領収書 貸方税区分", w->receipt_list->table, 12, client_names},
        // The entry's travel is taxed with the client's 10 % purchase name.
        {"給与 仕訳プレビュー", w->payroll_page->journal(), 7, {"課対仕入込10%"}},
    };
    for (const Column& c : columns) {
        SCOPED_TRACE(c.view);
        // A null table ends the test here, as the next lines dereference it. The width check is an
        // EXPECT, so one narrow column doesn't hide the others, and the trace names the view that
        // failed.
        ASSERT_NE(c.table, nullptr);
        const QString name = longest(c.names, c.table);
        EXPECT_GE(c.table->columnWidth(c.column), text_width(c.table, name)) << name.toStdString();
    }
}

// The same client opened again after its master was taken from the
// accounting product: the package views measure their columns again.
TEST_F(TaxColumnsTest, ThePackageViewsFollowAMasterChangedWhileTheClientIsOpen) {
    const QString db = named_client("clients/a.db", QStringLiteral("田中商店"));
    w = std::make_unique<MainWindow>();
    // This first open happens before the long names are inserted, so widths measured now can't
    // already account for them.
    w->open_db(db);
    {
        sql::Database con = sql::Database::open(db);
        con.exec("DELETE FROM mst_zei");
        for (const char* z : {"対象外", "課対仕入込10%", "課対仕入込軽減8%区分80%"})
            con.execute("INSERT INTO mst_zei (zei_kubun, is_valid) VALUES (?, 1)", {QString(z)});
    }
    w->open_db(db);
    // This local string hides the fixture's longest() helper; the widest name is fixed by hand
    // because the master holds just three.
    const QString longest = QStringLiteral("課対仕入込軽減8%区分80%");
    const QList<std::pair<QTableView*, int>> columns = {
        {w->tabrel_page->view_unconv_single()->grid(), 10}, {w->tabrel_page->view_unconv_compound()->grid(), 10},
        {w->tabrel_page->view_editor()->grid(), 4},         {w->tabrel_page->view_editor()->grid(), 8},
        {w->tabrel_page->view_patterns()->grid(), 10},      {w->receipt_list->table, 8}};
    for (const auto& [table, column] : columns) {
        SCOPED_TRACE(column);
        ASSERT_NE(table, nullptr);
        EXPECT_GE(table->columnWidth(column), text_width(table, longest));
    }
}

}  // namespace
