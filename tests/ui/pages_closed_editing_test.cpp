// The main window's pages with an editable grid, switched to another client
// and closed while a cell is being edited: the edit ends first and goes to
// the client it was typed for, the other client is untouched, and nothing
// reaches a model that is gone (run under AddressSanitizer by
// scripts/test-asan).
#include "orvane/core/bank_account.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_account_page.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/receipt_list.h"
#include "orvane/ui/statement_grid.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Builds clients with one row for each grid under test, opens a cell editor and leaves it open,
// and reads the files directly afterwards to see where the typed value went.
class PagesClosedEditingTest : public test::TestEnv {
protected:
    struct Client {
        QString db;
        qint64 bank = 0;
    };
    // Makes a client file holding one receipt, one passbook line and one sales invoice. Every
    // client gets the same content, so the name must be new for each call to keep the files apart.
    Client client(const QString& name) {
        Client c;
        c.db = named_client("clients/" + name, QStringLiteral("田中商店"), 2025);
        auto con = sql::Database::open(c.db);
        con.exec("INSERT INTO receipt(status, receipt_date, shop_name, amount, kari_kanjo, kasi_kanjo)"
                 " VALUES('analyzed', '2025-05-01', 'みどり薬局', 1100, '消耗品費', '現金')");
        // Ends this connection before the repositories work on the same file.
        con.close();
        BankAccount a;
        a.name = QStringLiteral("三菱普通");
        c.bank = BankAccountRepository(c.db).save(a);
        PassbookRepository pb(c.db);
        const qint64 s = pb.create_statement(c.bank, "p.png", {});
        pb.replace_lines(s, c.bank, {{{"txn_date", "2025-05-01"}, {"description", "ﾌﾘｺﾐ"}, {"direction", "in"},
                                      {"amount", 5000.0}, {"balance", 5000.0}}});
        InvoiceRepository inv(c.db);
        const qint64 id = inv.add("sales", "s.png", {}, {});
        inv.update(id, {{"inv_date", "2025-05-31"}, {"partner", "甲商事"}, {"amount", 11000.0}, {"status", "analyzed"},
                        {"kari_kanjo", "売掛金"}, {"kasi_kanjo", "売上高"}});
        return c;
    }
    // Starts an edit and returns while it is still open: no Enter and no change of focus, so the
    // value has not been committed by this function. False means the cell gave no line edit, for
    // instance because it is not editable.
    static bool type_into(QAbstractItemView* grid, int row, int col, const QString& text) {
        const QModelIndex at = grid->model()->index(row, col);
        grid->setFocus();
        grid->setCurrentIndex(at);
        grid->edit(at);
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(at));
        // The editor may be a container with the line edit inside it, so its children are searched
        // too.
        if (!editor) {
            if (auto* w = grid->indexWidget(at)) editor = w->findChild<QLineEdit*>();
        }
        if (!editor) return false;
        editor->setText(text);
        return true;
    }
    // Opens the file anew for each query, so the answer comes from what is stored and not from the
    // window's state.
    static QString one(const QString& db, const QString& sql) { return sql::Database::open(db).scalar(sql).toString(); }
};

TEST_F(PagesClosedEditingTest, EveryPageEndsItsEditBeforeTheClientGoes) {
    // One page's way to an open editor, with the text to type and, where "query" is set, the value
    // expected in client A. "2,500" is typed with a comma and must be stored as 2500.
    struct Road {
        const char* name;
        // Shows the page and gives its grid with the cell to type into.
        std::function<QAbstractItemView*(MainWindow&, const Client&, int* row, int* col)> show;
        const char* typed;
        const char* query;  // what client A holds afterwards (empty: nothing to read)
        const char* kept;
    };
    const std::vector<Road> roads = {
        {"receipt list",
         [](MainWindow& w, const Client&, int* row, int* col) -> QAbstractItemView* {
             // Two levels of tabs: 0 is the receipts page, and 1 within it is the list.
             w.outer->setCurrentIndex(0);
             w.tabs->setCurrentIndex(1);
             *row = 0;
             *col = COL_AMT_KARI;
             return w.receipt_list->table;
         },
         "2,500", "SELECT amount FROM receipt", "2500"},
        {"passbook grid",
         [](MainWindow& w, const Client& c, int* row, int* col) -> QAbstractItemView* {
             w.outer->setCurrentIndex(2);
             w.bank_page->refresh_client();
             w.bank_page->open(c.bank);
             StatementGrid* g = w.bank_page->page->grid();
             *row = 0;
             *col = -1;
             // Takes the first editable column instead of a fixed one; the loop stops once col is
             // set. If none is editable col stays -1, and the caller's ASSERT_GE reports it.
             for (int k = 0; k < g->model()->columnCount() && *col < 0; ++k)
                 if (g->model()->flags(g->model()->index(0, k)) & Qt::ItemIsEditable) *col = k;
             return g;
         },
         "2025-05-02", "", ""},
        {"sales invoices",
         [](MainWindow& w, const Client&, int* row, int* col) -> QAbstractItemView* {
             w.outer->setCurrentIndex(4);
             *row = 0;
             *col = InvoicePage::C_PARTNER;
             return w.inv_sales_page->table;
         },
         "乙商事", "", ""},
    };
    // Three pages times two ways to leave gives six runs, each with a fresh window and its own
    // pair of files.
    for (const bool close : {false, true}) {
        for (const Road& r : roads) {
            SCOPED_TRACE(std::string(r.name) + (close ? " (closed)" : " (switched)"));
            const Client a = client(QStringLiteral("%1 %2 a.db").arg(r.name).arg(close));
            const Client b = client(QStringLiteral("%1 %2 b.db").arg(r.name).arg(close));
            // Client B's values from all three tables, taken before a window exists. An edit
            // written to the wrong client would change the joined text, whichever page it came
            // from.
            const QString b_before = one(b.db, "SELECT group_concat(amount || shop_name) FROM receipt") +
                                     one(b.db, "SELECT group_concat(txn_date || description) FROM bank_line") +
                                     one(b.db, "SELECT group_concat(partner) FROM invoice");
            auto w = std::make_unique<MainWindow>();
            w->open_db(a.db);
            w->show();
            // The grid needs a window that is really on screen before it is given focus and an
            // editor.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
            int row = 0, col = 0;
            QAbstractItemView* grid = r.show(*w, a, &row, &col);
            ASSERT_NE(grid, nullptr);
            ASSERT_GE(col, 0);
            ASSERT_TRUE(type_into(grid, row, col, r.typed));
            if (close) {
                w->close();
            } else {
                // Switches with A's editor still open, which is the moment the edit must end and
                // be stored for A. Events are then run while the window lives, so a write still
                // queued happens before the files are read.
                w->open_db(b.db);
                QApplication::processEvents();
            }
            w.reset();
            // Runs what was left queued after the window's destruction; a call that still pointed
            // at a destroyed model would come to light here.
            QApplication::processEvents();
            // Read only once the window is gone, so the value must have reached the file by then.
            // An empty query skips this check, while the comparison for B is made in every run.
            if (*r.query) EXPECT_EQ(one(a.db, r.query), r.kept);
            EXPECT_EQ(one(b.db, "SELECT group_concat(amount || shop_name) FROM receipt") +
                          one(b.db, "SELECT group_concat(txn_date || description) FROM bank_line") +
                          one(b.db, "SELECT group_concat(partner) FROM invoice"),
                      b_before);
        }
    }
}

}  // namespace
