// Two windows (or two PCs) on one client: every page that saves lines loads
// a row, another window saves it, and the first saves what it still shows.
// The other window's values stay; the first is told that another screen
// changed or wrote the row, stores nothing and shows the stored row again,
// and its next save (now up to date) is stored. A row that the other window
// wrote out or removed says so. Changing a receipt or invoice already
// written asks first, and it stays written.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/change_count.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/invoice.h"
#include "orvane/core/office_access.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/package_writer.h"
#include "orvane/ui/bank_account_page.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/gallery.h"
#include "orvane/ui/input_mode.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/receipt_list.h"
#include "orvane/ui/statement_grid.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/modal.h"
#include "tests/support/second_process.h"
#include "tests/support/test_env.h"
#include "tests/support/window_on_client.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace orvane;

namespace {

// Compared for exact equality with a prompt's title, and searched for in the output of the helper
// process, so it has to match the application's wording character for character.
const QString kStaleTitle = QStringLiteral("別の画面で変更されています");
// Begins with the particle は, so a test puts the noun of its row in front: "この明細" + kChanged is
// the whole text expected for a statement. This is the wording for a row that still exists but was
// changed. A receipt or invoice written out elsewhere also gets it, because its row stays in the
// table with output_flg 1.
const QString kChanged = QStringLiteral("は、この画面で開いた後に別の画面（別のPCを含む）で変更または書き出しされています。\n"
                                        "この画面での変更は保存していません。最新の内容を読み込み直しました。");
// The wording for a row that is no longer in its table. Statements and package lines get it after
// an export as well as after a removal, since the tests count zero rows for them once they are
// exported.
const QString kGone = QStringLiteral("は、この画面で開いた後に別の画面（別のPCを含む）で削除されたか、"
                                     "弥生CSVに書き出されて一覧から外れています。\n"
                                     "この画面での変更は保存していません。最新の内容を読み込み直しました。");

// Gives the tests a main window on a client, more pages on the same client to play the other
// window, and makers for one row of each kind. Most tests take the same path: load the row in both
// places, let the other place store first, then save here and compare the prompt, the screen and
// the database. The prompts are shared by all pages of the process, so a test clears them between
// the two saves to know whose warning it sees.
class StaleScreenTest : public test::WindowOnClient {
protected:
    // The extra pages were built with a pointer to the window, so they are destroyed before the
    // base class takes its own state down.
    void TearDown() override {
        others.clear();
        WindowOnClient::TearDown();
    }
    // Reads through con() and not through a page, so the answer is what the database holds
    // whatever the screens show. An amount comes back as a number and turns into "5500", whereas
    // an amount joined to text inside the SQL reads "5600.0"; expected values must follow the form
    // their query uses.
    QString stored(const QString& sql, const QVariantList& params = {}) { return con().scalar(sql, params).toString(); }
    // The last warning shown, or an empty one.
    test::Shown warned() const {
        // last() gives null when no warning was shown. Returning an empty value instead lets a
        // waiting loop compare the title again and again before the prompt arrives, and the copy
        // stays usable after the prompts are cleared.
        const test::Shown* s = prompts.last("warning");
        return s ? *s : test::Shown{};
    }
    // Looks through everything shown since the last clear, not just the latest prompt, so a stale
    // warning followed by another message still counts.
    bool stale_warned() const {
        for (const test::Shown& s : prompts.shown)
            if (s.title == kStaleTitle) return true;
        return false;
    }

    // Another window's page: built on the same window, holding its own view of the client.
    template <typename P, typename... A>
    P* other(A&&... args) {
        // Further arguments follow the window in the constructor call: an InvoicePage gets its
        // kind this way, the statement pages need nothing more.
        auto* p = new P(w.get(), std::forward<A>(args)...);
        // Ownership goes to the list; the caller keeps a plain pointer that stays valid until
        // TearDown, even when later rounds of a loop add more pages.
        others.emplace_back(p);
        return p;
    }

    // Saves one account and returns its id. A page that needs the whole account reads it back from
    // the repository by this id.
    qint64 bank_account() {
        BankAccount a;
        a.name = QStringLiteral("三井普通");
        return BankAccountRepository(db).save(a);
    }
    // Stores a statement with a single outgoing line, so row 0 of the grid is the line under test.
    // Each call makes a new statement, which lets a loop start every round from an untouched
    // amount.
    qint64 passbook(qint64 acc, double amount) {
        PassbookRepository pb(db);
        const qint64 id = pb.create_statement(acc, "p.png", {});
        pb.replace_lines(id, acc,
                         {{{"txn_date", "2025-05-01"}, {"description", "ﾃﾞﾝｷ"}, {"direction", "out"}, {"amount", amount},
                           {"kari_kanjo", "水道光熱費"}, {"kasi_kanjo", "普通預金"}}});
        return id;
    }
    // Returns the whole account with its new id filled in, because set_card takes the account and
    // card_statement needs both its name and its id.
    CardAccount card() {
        CardAccount c;
        c.name = QStringLiteral("法人カード");
        c.id = CardAccountRepository(db).save(c);
        return c;
    }
    // The card counterpart of passbook(): a new statement with one line, tied to the card by id so
    // that the page showing that card can select it.
    qint64 card_statement(const CardAccount& c, double amount) {
        CcRepository cr(db);
        const qint64 id = cr.create_statement("c.png", {}, c.name, QStringLiteral("未払金"), {}, "2025-05-31", c.id);
        cr.replace_lines(id, {{{"use_date", "2025-05-02"}, {"payee", "ENEOS"}, {"amount", amount},
                               {"kari_kanjo", "旅費交通費"}, {"kari_zei", "課税仕入"}}});
        return id;
    }
    // One employee whose net pay equals the salary, with no deductions, so the ledger balances as
    // loaded. A test that goes on to export has to change both cells by the same amount to keep it
    // so.
    qint64 ledger(double salary) {
        SalaryRepository sr(db);
        const qint64 id = sr.create_statement("s.png", {}, "2025-05-25", "5月分");
        sr.replace_lines(id, {{{"emp_name", "山田"}, {"emp_type", "staff"}, {"salary", salary}, {"net_pay", salary}}});
        return id;
    }
    // Status and output_flg are separate arguments because they are separate columns: a receipt
    // already written out needs "exported" together with 1, and giving only one of them would
    // describe a row in between.
    qint64 receipt(double amount, const char* status = "analyzed", int written = 0) {
        auto c = con();
        c.execute("INSERT INTO receipt (status, receipt_date, shop_name, amount, kari_kanjo, kari_zei, output_flg) "
                  "VALUES (?, '2025-05-03', 'ローソン', ?, '消耗品費', '課税仕入', ?)",
                  {QString(status), amount, written});
        // SQLite keeps the last inserted id per connection, so it is asked of the same connection
        // that ran the INSERT.
        return c.last_insert_id();
    }
    // Adds the invoice and then fills it by an update, so the row has been written once more
    // before a page loads it. Pages must therefore be refreshed after this call, not before.
    qint64 invoice(const QString& kind, double amount, const char* status = "analyzed", int written = 0) {
        InvoiceRepository repo(db);
        const qint64 id = repo.add(kind, "f.png", "", "");
        // The accounts depend on the kind: a sale debits 売掛金 against 売上高, a purchase debits 外注費
        // against 買掛金.
        const bool sales = kind == "sales";
        repo.update(id, {{"status", status},
                         {"output_flg", written},
                         {"inv_date", "2025-05-10"},
                         {"partner", "山田商事"},
                         {"amount", amount},
                         {"kari_kanjo", sales ? "売掛金" : "外注費"},
                         {"kasi_kanjo", sales ? "売上高" : "買掛金"}});
        return id;
    }
    // The client's only package line.
    qint64 package_line(const char* status, double amount, bool accounts = true) {
        // Earlier package lines are deleted first, so that row 0 of a view built afterwards is
        // this line. With accounts false both account names are stored as empty text, which makes
        // the confirmation ask about unset accounts.
        auto c = con();
        c.execute("DELETE FROM conv_shiwake");
        c.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku, "
                  "tekiyo, status) VALUES (1, '2025/05/01', ?, ?, ?, 'ﾃｽｳﾘﾖｳ', ?)",
                  {QString(accounts ? "雑費" : ""), QString(accounts ? "普通預金" : ""), amount, QString(status)});
        return c.last_insert_id();
    }
    // Answers the next receipt bulk edit: 摘要 set to text.
    static void answer_receipt_bulk(const QString& text) {
        // Has to be called before the action that opens the dialog, because a modal dialog holds
        // the caller until it is closed. A dialog of another type is rejected, so an unexpected
        // one ends instead of blocking the test.
        test::on_next_modal([text](QDialog* d) {
            auto* be = qobject_cast<BulkEditDialog*>(d);
            if (!be) return d->reject();
            // The row is found by its key and not by position. Both the text and the check box are
            // set, as a user would do to have this one field applied.
            for (const auto& row : be->rows())
                if (row.key == "tekiyo") {
                    row.edit->setText(text);
                    row.check->setChecked(true);
                }
            be->accept();
        });
    }

    // The receipt list: one cell typed, or rows selected.
    int list_row(qint64 id) const {
        // Searches by receipt id, since the list may hold receipts of earlier rounds and its order
        // is not assumed. Gives -1 when the receipt is not listed, which then fails in the
        // caller's check.
        ReceiptListModel* m = w->receipt_list->model;
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->row(r).id == id) return r;
        return -1;
    }
    // setData must return true even for an edit that is refused as out of date: the same helper is
    // used for those. True therefore means that the cell took the edit, not that the value was
    // stored, and the callers check the database themselves. The assertion leaves only this helper
    // when it fails, not the test that called it.
    void list_type(qint64 id, int col, const QString& text) {
        ReceiptListModel* m = w->receipt_list->model;
        ASSERT_TRUE(m->setData(m->index(list_row(id), col), text, Qt::EditRole));
    }
    // Clears the earlier selection and takes the whole row, so an action on the selection reaches
    // exactly this receipt.
    void list_select(qint64 id) {
        QTableView* t = w->receipt_list->table;
        t->selectionModel()->select(t->model()->index(list_row(id), 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The text as displayed, with its thousands separator. Callers compare the end of it, so
    // something in front of the figure does not matter.
    QString list_amount(qint64 id) const {
        ReceiptListModel* m = w->receipt_list->model;
        return m->data(m->index(list_row(id), COL_AMT_KARI), Qt::DisplayRole).toString();
    }
    // Commits an edit the way a grid's editor does, through the model. For the package views the
    // warning and the new reading come after this call returns, so callers wait for them.
    static void cell(QAbstractItemModel* m, int row, int col, const QString& text) {
        ASSERT_TRUE(m->setData(m->index(row, col), text, Qt::EditRole));
    }
    static QString shown(QAbstractItemModel* m, int row, int col) { return m->index(row, col).data().toString(); }
    static void select_row(QTableView* t, int row) {
        t->selectionModel()->select(t->model()->index(row, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The package view's counterpart of answer_receipt_bulk: it sets the debit sub-account and
    // presses the dialog's own OK button. It too must be called before the dialog is opened.
    static void answer_package_bulk(const QString& hojo) {
        test::on_next_modal([hojo](QDialog* d) {
            auto* dlg = qobject_cast<tabrel::_BulkEditDialog*>(d);
            if (!dlg) return d->reject();
            dlg->kari_hojo()->setText(hojo);
            dlg->ok_button()->click();
        });
    }
    // Finds a button by its exact label among all descendants. The callers click the result
    // directly, so the label given must be one that the view really has.
    static QPushButton* button(QWidget* in, const QString& text) {
        for (QPushButton* b : in->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    // Looked up when a step runs and not when the table of steps is built: the ids are known only
    // once the whole table exists. An unknown name gives 0.
    qint64 roads_id(const QString& name) const { return road_ids_.value(name); }

    // Owns the pages made by other(). They live for the whole test, so a page of an earlier round
    // is still there, with its old view, while later rounds run.
    std::vector<std::unique_ptr<QWidget>> others;
    // Row ids under the names that the helper process also uses; filled by the test with two
    // processes before any of its steps runs.
    QHash<QString, qint64> road_ids_;
};

// A loads, B saves 5,500 over the 5,600 both loaded, A saves 6,000: B's
// value stays, A is told and shows 5,500; A's next save is stored.
TEST_F(StaleScreenTest, ASaveFromAScreenOutOfDateWritesNothingSaysSoAndReloads) {
    // One way of saving a row. The loop runs load, b_saves and a_saves in that order, then a_saves
    // a second time, so a_saves has to be repeatable: it types its value anew and queues its own
    // answers on each run.
    struct Road {
        const char* name;
        // Put before kChanged to make the full text of the warning.
        QString noun;
        // Loads the row in both screens; returns what reads it back as stored.
        std::function<std::function<QString()>()> load;
        // Must be accepted without a warning, because the other window is the first to save after
        // both have loaded.
        std::function<void()> b_saves;  // the other window stores its value
        std::function<void()> a_saves;  // this window stores what it shows, changed
        std::function<QString()> a_shows;
        // Both are compared with what the reader returned by load gives. That is not always the
        // amount: where the reader looks at a status or a 摘要, b_value is the untouched value and
        // a_value the one after the accepted save.
        QString b_value, a_value;  // as stored
    };
    const qint64 acc = bank_account();
    const CardAccount cc = card();
    // These pointers are set by the load step and captured by reference, so the steps built into
    // the table below see the pages of the current round although they are still null when the
    // table is made.
    BankAccountPage* bank = nullptr;
    BankAccountPage* bank_b = nullptr;
    CreditCardPage* card_b = nullptr;
    PayrollPage* pay_b = nullptr;
    InvoicePage* inv_b = nullptr;
    std::unique_ptr<tabrel::UnconvListView> unconv_a, unconv_b;
    std::unique_ptr<tabrel::ShiwakaEditorView> editor_a, editor_b;
    // Shared by all roads: each load overwrites it, and the readers and edits use whatever it
    // holds when they run.
    qint64 id = 0;
    // Both pages select the statement before either one saves. That order makes the test: had the
    // second page loaded after the first save, it would be up to date and nothing would be
    // refused.
    const auto open_passbook = [&](double amount) {
        id = passbook(acc, amount);
        w->bank_page->refresh_client();
        w->bank_page->open(acc);
        bank = w->bank_page->page;
        bank->select_statement(id);
        bank_b = other<BankAccountPage>();
        bank_b->set_account(*BankAccountRepository(db).get(acc));
        bank_b->select_statement(id);
        return [&] { return stored("SELECT amount FROM bank_line WHERE statement_id = ?", {id}); };
    };
    // Types into the outgoing amount of the first line without saving; the caller chooses between
    // save_lines and confirm.
    const auto pb_out = [](BankAccountPage* p, const QString& v) { p->grid()->set_text(0, BankAccountPage::OUT, v); };
    CreditCardPage* card_a = w->cc_page->page;
    // The window's own card page is reused in each round. Setting the card and selecting the new
    // statement again brings it to the new row, and a fresh page plays the other window.
    const auto open_card = [&] {
        id = card_statement(cc, 5600);
        card_a->set_card(cc);
        card_a->select_statement(id);
        card_b = other<CreditCardPage>();
        card_b->set_card(cc);
        card_b->select_statement(id);
        return [&] { return stored("SELECT amount FROM cc_line WHERE statement_id = ?", {id}); };
    };
    PayrollPage* pay_a = w->payroll_page;
    // Both pages refresh the client before selecting, because the ledger was stored after they
    // came into being and is not yet in what they know.
    const auto open_ledger = [&] {
        id = ledger(300000);
        pay_a->refresh_client();
        pay_a->select_statement(id);
        pay_b = other<PayrollPage>();
        pay_b->refresh_client();
        pay_b->select_statement(id);
        return [&] { return stored("SELECT salary FROM salary_line WHERE statement_id = ?", {id}); };
    };
    // The receipt's other window is another copy of the program: its own
    // connection writes the row as every writer does, counting one change.
    const auto open_receipt = [&](const char* status) {
        // The list is loaded after the INSERT and before receipt_b runs, so it holds the row as it
        // was at 5,600.
        id = receipt(5600, status);
        w->reload_all();
        return [&] { return stored("SELECT amount FROM receipt WHERE id = ?", {id}); };
    };
    const auto open_form = [&](const char* status) {
        // Loads the list first and then opens the form on the same receipt, so both show the old
        // row when the other copy writes.
        auto read = open_receipt(status);
        w->_open_input_by_id(id);
        return read;
    };
    const auto receipt_b = [&] {
        // The count goes up in the same statement that changes the amount, so a reader can never
        // see the new value with the old count. A second column changes too, although the tests
        // look at the amount.
        con().execute("UPDATE receipt SET amount = 5500, kari_hojo = 'B', change_count = change_count + 1 WHERE id = ?",
                      {id});
    };
    InvoicePage* inv_a = nullptr;
    // The kind picks one of the window's two invoice pages and is also passed to the other
    // window's page, so both list the same invoices. The refresh comes after the row is stored.
    const auto open_invoice = [&](const QString& kind) {
        id = invoice(kind, 5600);
        inv_a = kind == "sales" ? w->inv_sales_page : w->inv_purchase_page;
        inv_a->refresh();
        inv_b = other<InvoicePage>(kind);
        inv_b->refresh();
        return [&] { return stored("SELECT amount FROM invoice WHERE id = ?", {id}); };
    };
    // The views are built after the line is stored and get no refresh call, so it is their
    // construction that takes the line in. Replacing the pointers also drops the views of an
    // earlier round.
    const auto open_unconv = [&] {
        id = package_line("unconv", 5600);
        unconv_a = std::make_unique<tabrel::UnconvListView>(db, nullptr, 0);
        unconv_b = std::make_unique<tabrel::UnconvListView>(db, nullptr, 0);
        return [&] { return stored("SELECT kingaku FROM conv_shiwake WHERE id = ?", {id}); };
    };
    // The editor works on lines that are already converted, hence the status "ok", where the
    // unconverted list needs "unconv".
    const auto open_editor = [&] {
        id = package_line("ok", 5600);
        editor_a = std::make_unique<tabrel::ShiwakaEditorView>(db);
        editor_b = std::make_unique<tabrel::ShiwakaEditorView>(db);
        return [&] { return stored("SELECT kingaku FROM conv_shiwake WHERE id = ?", {id}); };
    };

    // In these entries the other window's amount is one step down and this window's one step up
    // from what both loaded: 5,600 becomes 5,500 there and 6,000 here, or 300,000 becomes 290,000
    // and 310,000. The three values differ, so a check can tell whose save is stored.
    const QList<Road> roads = {
        {"passbook 保存", "この明細", [&] { return open_passbook(5600); },
         [&] { pb_out(bank_b, "5,500"); bank_b->save_lines(); },
         [&] { pb_out(bank, "6,000"); bank->save_lines(); },
         [&] { return bank->grid()->text(0, BankAccountPage::OUT); }, "5500", "6000"},
        {"passbook 確定", "この明細", [&] { return open_passbook(5600); },
         [&] { pb_out(bank_b, "5,500"); bank_b->save_lines(); },
         [&] { pb_out(bank, "6,000"); bank->confirm(); },
         [&] { return bank->grid()->text(0, BankAccountPage::OUT); }, "5500", "6000"},
        {"card 保存", "この明細", open_card,
         [&] { card_b->grid()->set_text(0, 3, "5,500"); card_b->save_lines(); },
         [&] { card_a->grid()->set_text(0, 3, "6,000"); card_a->save_lines(); },
         [&] { return card_a->grid()->text(0, 3); }, "5500", "6000"},
        {"card 確定", "この明細", open_card,
         [&] { card_b->grid()->set_text(0, 3, "5,500"); card_b->confirm(); },
         [&] { card_a->grid()->set_text(0, 3, "6,000"); card_a->confirm(); },
         [&] { return card_a->grid()->text(0, 3); }, "5500", "6000"},
        {"payroll 保存", "この給与明細", open_ledger,
         [&] { pay_b->grid()->set_text(0, 2, "290,000"); pay_b->save_lines(); },
         [&] { pay_a->grid()->set_text(0, 2, "310,000"); pay_a->save_lines(); },
         [&] { return pay_a->grid()->text(0, 2); }, "290000", "310000"},
        {"payroll 確定", "この給与明細", open_ledger,
         [&] { pay_b->grid()->set_text(0, 2, "290,000"); pay_b->confirm(); },
         [&] { pay_a->grid()->set_text(0, 2, "310,000"); pay_a->confirm(); },
         [&] { return pay_a->grid()->text(0, 2); }, "290000", "310000"},
        {"receipt list cell", "この領収書", [&] { return open_receipt("analyzed"); }, receipt_b,
         [&] { list_type(id, COL_AMT_KARI, "6,000"); }, [&] { return list_amount(id); }, "5500", "6000"},
        // What the list shows is confirmed, or nothing: here the status tells.
        {"receipt list 確定", "この領収書",
         [&] {
             // The reader that open_receipt returns is dropped and replaced by one for the status.
             // The other copy changes only the amount, so the status is "analyzed" before and
             // after the refusal and turns "confirmed" at the second try.
             open_receipt("analyzed");
             return [&] { return stored("SELECT status FROM receipt WHERE id = ?", {id}); };
         },
         receipt_b,
         [&] {
             list_select(id);
             w->_confirm_selected();
         },
         [&] { return list_amount(id); }, "analyzed", "confirmed"},
        {"receipt list bulk edit", "この領収書",
         [&] {
             // The bulk edit writes 摘要, so that column is read. COALESCE makes an unset one an
             // empty text, which is the expected value while the edit is refused.
             open_receipt("analyzed");
             return [&] { return stored("SELECT COALESCE(tekiyo, '') FROM receipt WHERE id = ?", {id}); };
         },
         receipt_b,
         [&] {
             list_select(id);
             // The answer is registered inside the step because the step runs twice and each run
             // needs its own.
             answer_receipt_bulk("修正");
             w->_bulk_edit();
         },
         [&] { return list_amount(id); }, "", "修正"},
        {"receipt form 保存", "この領収書", [&] { return open_form("confirmed"); }, receipt_b,
         [&] {
             // Sets the amount in the form's field and presses the real button, so the whole path
             // of a user's save is covered and not just the storing function.
             w->input_tab->f_amount->setValue(6000);
             w->input_tab->btn_save->click();
         },
         [&] { return w->input_tab->f_amount->text(); }, "5500", "6000"},
        {"receipt form 確定", "この領収書", [&] { return open_form("analyzed"); }, receipt_b,
         [&] {
             w->input_tab->f_amount->setValue(6000);
             w->input_tab->btn_confirm->click();
         },
         [&] { return w->input_tab->f_amount->text(); }, "5500", "6000"},
        {"sales invoice 保存", "この請求書", [&] { return open_invoice("sales"); },
         [&] { inv_b->model->set_cell(0, InvoicePage::C_AMOUNT, "5,500"); inv_b->save(); },
         [&] { inv_a->model->set_cell(0, InvoicePage::C_AMOUNT, "6,000"); inv_a->save(); },
         [&] { return shown(inv_a->model, 0, InvoicePage::C_AMOUNT); }, "5500", "6000"},
        {"purchase invoice 確定", "この請求書", [&] { return open_invoice("purchase"); },
         [&] { inv_b->model->set_cell(0, InvoicePage::C_AMOUNT, "5,500"); inv_b->save(); },
         [&] { inv_a->model->set_cell(0, InvoicePage::C_AMOUNT, "6,000"); inv_a->confirm_all(); },
         [&] { return shown(inv_a->model, 0, InvoicePage::C_AMOUNT); }, "5500", "6000"},
        {"unconverted list cell", "この仕訳", open_unconv,
         [&] { cell(unconv_b->grid()->model(), 0, 2, "5,500"); },
         [&] { cell(unconv_a->grid()->model(), 0, 2, "6,000"); },
         [&] { return shown(unconv_a->grid()->model(), 0, 2); }, "5500", "6000"},
        // A line without accounts: no rule is offered after the confirmation.
        {"unconverted list 変換確定", "この仕訳",
         [&] {
             // Stored without accounts and read back by status: after the refusal the line is
             // still "unconv", and after the second try it is "ok".
             id = package_line("unconv", 5600, false);
             unconv_a = std::make_unique<tabrel::UnconvListView>(db, nullptr, 0);
             unconv_b = std::make_unique<tabrel::UnconvListView>(db, nullptr, 0);
             return [&] { return stored("SELECT status FROM conv_shiwake WHERE id = ?", {id}); };
         },
         [&] { cell(unconv_b->grid()->model(), 0, 2, "5,500"); },
         [&] {
             // The row is selected anew on each run, since the view is read again after the
             // refusal and the earlier selection cannot be counted on.
             select_row(unconv_a->grid(), 0);
             prompts.answer(true);  // 科目が未設定の行 … このまま変換確定しますか？
             button(unconv_a.get(), "変換確定")->click();
         },
         [&] { return shown(unconv_a->grid()->model(), 0, 2); }, "unconv", "ok"},
        {"converted journal cell", "この仕訳", open_editor,
         [&] { cell(editor_b->grid()->model(), 0, 5, "5,500"); },
         [&] { cell(editor_a->grid()->model(), 0, 5, "6,000"); },
         [&] { return shown(editor_a->grid()->model(), 0, 5); }, "5500", "6000"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // load returns the reader, and it is kept for the round: it asks the database each time it
        // is called.
        const std::function<QString()> value = road.load();
        road.b_saves();
        // Shows that the other window's save really arrived. Without this a road whose first save
        // failed could pass for the wrong reason.
        ASSERT_EQ(value(), road.b_value);
        // The first to save must not be warned; the check stands before the clear because both
        // windows report to the same prompts.
        ASSERT_FALSE(stale_warned());
        prompts.clear();
        road.a_saves();
        // A cell's commit tells once it has returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return stale_warned(); }, 60000));
        EXPECT_EQ(warned().title, kStaleTitle);
        EXPECT_EQ(warned().text, road.noun + kChanged);
        EXPECT_EQ(value(), road.b_value);
        // Shown again as stored (the package views read anew once the edit has returned).
        const QString b_shown = road.b_value == "290000" ? QStringLiteral("290,000") : QStringLiteral("5,500");
        // The amount is compared even for the roads that read a status or a 摘要, since the other
        // window changed the amount there as well. Just the end of the text has to match: a
        // display of "5,500" with something before it is accepted.
        EXPECT_TRUE(QTest::qWaitFor([&] { return road.a_shows().endsWith(b_shown); }, 60000))
            << road.a_shows().toStdString();
        // Up to date now: the same save is stored.
        prompts.clear();
        // Runs the identical step again with nothing reloaded by the test. It succeeds only if the
        // refusal itself brought the page up to the stored row; had the page kept its old state,
        // it would be refused a second time.
        road.a_saves();
        EXPECT_FALSE(stale_warned());
        EXPECT_EQ(value(), road.a_value);
    }
}

// 弥生CSV出力 from a statement page out of date: nothing of its grid is
// stored and no file is written; once it shows the stored lines, the file
// holds the other window's amounts.
TEST_F(StaleScreenTest, AnExportFromAPageOutOfDateWritesNoFileAndNoneOfItsValues) {
    // Unlike a plain save, an export has two results to check, the database and the file. The same
    // step is run twice: first with typed values that are out of date, then on the reloaded page
    // without typing.
    struct Road {
        const char* name;
        // Gives both pages as their common base, so that one loop can type, save and export
        // without knowing which kind of page it has.
        std::function<std::pair<StatementPage*, StatementPage*>()> load;  // this page, the other window's
        QList<int> cols;  // the amount cells typed (a wage ledger's pay and net pay, so it balances)
        QString b_typed, a_typed, in_file;
    };
    const qint64 acc = bank_account();
    const CardAccount cc = card();
    const QList<Road> roads = {
        {"passbook",
         [&]() -> std::pair<StatementPage*, StatementPage*> {
             // Both pages choose the same statement before anything is typed, as the case needs
             // two views of the same starting amount.
             const qint64 id = passbook(acc, 5600);
             w->bank_page->refresh_client();
             w->bank_page->open(acc);
             BankAccountPage* b = other<BankAccountPage>();
             b->set_account(*BankAccountRepository(db).get(acc));
             for (BankAccountPage* p : {w->bank_page->page, b}) p->select_statement(id);
             return {w->bank_page->page, b};
         },
         {BankAccountPage::OUT}, "5,500", "6,000", "\"5500\""},
        {"card",
         [&]() -> std::pair<StatementPage*, StatementPage*> {
             const qint64 id = card_statement(cc, 5600);
             CreditCardPage* b = other<CreditCardPage>();
             for (CreditCardPage* p : {w->cc_page->page, b}) {
                 p->set_card(cc);
                 p->select_statement(id);
             }
             return {w->cc_page->page, b};
         },
         {3}, "5,500", "6,000", "\"5500\""},
        {"payroll",
         [&]() -> std::pair<StatementPage*, StatementPage*> {
             // The new ledger is known to a page only after refresh_client, so each page refreshes
             // before it selects.
             const qint64 id = ledger(300000);
             PayrollPage* b = other<PayrollPage>();
             for (PayrollPage* p : {w->payroll_page, b}) {
                 p->refresh_client();
                 p->select_statement(id);
             }
             return {w->payroll_page, b};
         },
         {2, 7}, "290,000", "310,000", "\"290000\""},
    };
    const QString out = path("clients/out.csv");
    // The grid is found as a child of the page, because the loop holds only the common base.
    const auto grid = [](StatementPage* p) { return p->findChild<StatementGrid*>(); };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Removed first, so that the file found or not found later belongs to this round.
        QFile::remove(out);
        const auto [a, b] = road.load();
        for (int col : road.cols) grid(b)->set_text(0, col, road.b_typed);
        b->save_lines();
        // Typed but not saved: it is the export that meets the pending values, and it has to
        // notice that they rest on an old view.
        for (int col : road.cols) grid(a)->set_text(0, col, road.a_typed);
        prompts.clear();
        // The path is the queued answer to the export's file question. It is queued for the
        // refused run too, so a missing file there is not for want of a name.
        prompts.answer(out);
        a->export_csv();
        EXPECT_EQ(warned().title, kStaleTitle);
        EXPECT_FALSE(QFile::exists(out));
        // The typed value is gone from the grid and the other window's stands in its place, so the
        // export that follows starts from stored lines.
        EXPECT_EQ(grid(a)->text(0, road.cols.first()), road.b_typed);
        // As stored now: written with the other window's amount.
        prompts.clear();
        prompts.answer(out);
        a->export_csv();
        EXPECT_FALSE(stale_warned());
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray file = f.readAll();
        EXPECT_TRUE(file.contains(road.in_file.toLatin1())) << file.toStdString();
        // The typed figure is searched for without its separator, as the file writes amounts:
        // "6,000" is looked for as 6000. It may not occur anywhere in the file.
        EXPECT_FALSE(file.contains(QString(road.a_typed).remove(',').toLatin1()));
    }
}

// The other window wrote the row out or removed it before this one saves:
// this one says so, stores nothing (no row comes back, a written one stays
// as written) and shows what is stored.
TEST_F(StaleScreenTest, AnEditOfARowAnotherWindowWroteOrRemovedSaysSo) {
    // One way for a row to leave or be written out between loading here and saving here. There is
    // no second try: the refused change must leave the stored result exactly as the other window
    // made it.
    struct Road {
        const char* name;
        // The full text and not just the noun, because the roads differ: a row that is gone takes
        // kGone, one that stayed in its table takes kChanged.
        QString says;                          // noun and text
        std::function<void()> load;            // this window shows the row
        std::function<void()> elsewhere;       // the other window writes it out or removes it
        std::function<void()> edit;            // this window stores a change of it
        std::function<QString()> stored;       // the row as stored afterwards
        QString expected;
    };
    const qint64 acc = bank_account();
    const CardAccount cc = card();
    CreditCardPage* card_a = nullptr;
    qint64 id = 0;
    std::unique_ptr<tabrel::UnconvListView> unconv;
    std::unique_ptr<tabrel::ShiwakaEditorView> editor;
    const QString out = path("clients/out.csv");
    // Writes the package line out with the exporter itself, without a second view. The count of
    // one shows that the line was exported, so its absence afterwards comes from that export.
    const auto package_export = [&] {
        const tabrel::ExportResult r = tabrel::YayoiCsvExporter(db).export_(out);
        ASSERT_EQ(r.total_rows, 1);
    };
    const auto line_gone = [&] { return stored("SELECT COUNT(*) FROM conv_shiwake WHERE id = ?", {id}); };
    // The check on the line count makes sure that the editor holds the line before it goes away;
    // the edit would otherwise have no row to act on.
    const auto load_editor = [&] {
        id = package_line("ok", 5600);
        editor = std::make_unique<tabrel::ShiwakaEditorView>(db);
        ASSERT_EQ(editor->lines().size(), 1);
    };
    BankAccountPage* bank = nullptr;
    InvoicePage* inv = w->inv_sales_page;
    const QList<Road> roads = {
        {"converted journal cell, exported elsewhere", "この仕訳" + kGone, load_editor, package_export,
         [&] { cell(editor->grid()->model(), 0, 2, "消耗品費"); }, line_gone, "0"},
        {"converted journal bulk edit, exported elsewhere", "この仕訳" + kGone, load_editor, package_export,
         [&] {
             // Row selected, answer registered, button pressed: the order matters, as the click
             // opens the dialog and returns after it has been dealt with.
             select_row(editor->grid(), 0);
             answer_package_bulk("小口");
             button(editor.get(), "一括修正")->click();
         },
         line_gone, "0"},
        {"unconverted list cell, removed elsewhere", "この仕訳" + kGone,
         [&] {
             id = package_line("unconv", 5600);
             unconv = std::make_unique<tabrel::UnconvListView>(db, nullptr, 0);
         },
         [&] { con().execute("DELETE FROM conv_shiwake WHERE id = ?", {id}); },
         [&] { cell(unconv->grid()->model(), 0, 6, "消耗品費"); }, line_gone, "0"},
        {"passbook, exported elsewhere", "この明細" + kGone,
         [&] {
             id = passbook(acc, 5600);
             w->bank_page->refresh_client();
             w->bank_page->open(acc);
             bank = w->bank_page->page;
             bank->select_statement(id);
         },
         [&] {
             // This other page is made after the first has loaded and exports without changes of
             // its own, so it is up to date and its export goes through.
             BankAccountPage* b = other<BankAccountPage>();
             b->set_account(*BankAccountRepository(db).get(acc));
             b->select_statement(id);
             prompts.answer(out);
             b->export_csv();
             // Proves that the export took place, so the case really is one of an exported
             // statement.
             ASSERT_TRUE(QFile::exists(out));
         },
         [&] {
             // A save that put the lines back would bring an exported statement to life again. The
             // two counts are joined as text, so "00" means that neither the statement nor a line
             // of it exists.
             bank->grid()->set_text(0, BankAccountPage::OUT, "6,000");
             bank->save_lines();
         },
         [&] { return stored("SELECT COUNT(*) FROM bank_statement WHERE id = ?", {id}) +
                      stored("SELECT COUNT(*) FROM bank_line WHERE statement_id = ?", {id}); },
         "00"},
        {"card, exported elsewhere", "この明細" + kGone,
         [&] {
             id = card_statement(cc, 5600);
             card_a = w->cc_page->page;
             card_a->set_card(cc);
             card_a->select_statement(id);
         },
         [&] {
             CreditCardPage* b = other<CreditCardPage>();
             b->set_card(cc);
             b->select_statement(id);
             prompts.answer(out);
             b->export_csv();
             ASSERT_TRUE(QFile::exists(out));
         },
         [&] {
             // Same rule as for the passbook: neither the card statement nor its line may come
             // back from the values still in this grid.
             card_a->grid()->set_text(0, 3, "6,000");
             card_a->save_lines();
         },
         [&] { return stored("SELECT COUNT(*) FROM cc_statement WHERE id = ?", {id}) +
                      stored("SELECT COUNT(*) FROM cc_line WHERE statement_id = ?", {id}); },
         "00"},
        {"payroll, exported elsewhere", "この給与明細" + kGone,
         [&] {
             id = ledger(300000);
             w->payroll_page->refresh_client();
             w->payroll_page->select_statement(id);
         },
         [&] {
             PayrollPage* b = other<PayrollPage>();
             b->refresh_client();
             b->select_statement(id);
             prompts.answer(out);
             b->export_csv();
             ASSERT_TRUE(QFile::exists(out));
         },
         [&] {
             // The refusal is about the missing statement, so it is enough here to change the pay
             // alone; the ledger is not brought to an export.
             w->payroll_page->grid()->set_text(0, 2, "310,000");
             w->payroll_page->save_lines();
         },
         [&] { return stored("SELECT COUNT(*) FROM salary_statement WHERE id = ?", {id}) +
                      stored("SELECT COUNT(*) FROM salary_line WHERE statement_id = ?", {id}); },
         "00"},
        {"receipt list cell, removed elsewhere", "この領収書" + kGone,
         [&] {
             id = receipt(5600, "analyzed");
             w->reload_all();
         },
         [&] { con().execute("DELETE FROM receipt WHERE id = ?", {id}); },
         [&] { list_type(id, COL_AMT_KARI, "6,000"); },
         [&] { return stored("SELECT COUNT(*) FROM receipt WHERE id = ?", {id}); }, "0"},
        // A card of the intake gallery: the other copy read the receipt
        // meanwhile, so its × deletes nothing.
        {"receipt gallery delete, read elsewhere", "この領収書" + kChanged,
         [&] {
             // A receipt just scanned, with no amount yet. The check for a single card holds
             // because the receipt of the road before this one has been deleted.
             id = receipt(0, "scanned");
             w->reload_all();
             ASSERT_EQ(w->gallery->cards().size(), 1);
         },
         [&] {
             // The receipt moves on from scanned to analyzed while the gallery still shows the old
             // card. Raising the count in the same statement marks the row as changed since it was
             // loaded.
             con().execute("UPDATE receipt SET status = 'analyzed', amount = 5600, change_count = change_count + 1 "
                           "WHERE id = ?",
                           {id});
         },
         [&] {
             prompts.answer(true);  // 削除の確認
             // Sends the gallery's signal directly in place of a click on the card. The
             // confirmation is answered with yes, so the receipt survives only because its row
             // changed; SQLite joins the amount to the text as 5600.0.
             emit w->gallery->delete_requested({id});
         },
         [&] { return stored("SELECT status || ' ' || amount FROM receipt WHERE id = ?", {id}); }, "analyzed 5600.0"},
        {"purchase invoice, removed elsewhere", "この請求書" + kGone,
         [&] {
             id = invoice("purchase", 5600);
             w->inv_purchase_page->refresh();
         },
         [&] { InvoiceRepository(db).remove({id}); },
         [&] {
             // A save of a row that no longer exists must not create it anew, which the count of
             // zero confirms.
             w->inv_purchase_page->model->set_cell(0, InvoicePage::C_AMOUNT, "900");
             w->inv_purchase_page->save();
         },
         [&] { return stored("SELECT COUNT(*) FROM invoice WHERE id = ?", {id}); }, "0"},
        {"receipt form, exported elsewhere", "この領収書" + kChanged,
         [&] {
             // Confirmed, because the export is expected to take exactly one row. The receipt left
             // over from the gallery case is only analyzed and must not be counted.
             id = receipt(5600, "confirmed");
             w->reload_all();
             w->_open_input_by_id(id);
         },
         [&] { ASSERT_EQ(YayoiReceiptExporter(db).export_(out).total_rows, 1); },
         [&] {
             // The row is still in its table after the export, so the expected text is kChanged.
             // The amount stays 5600.0 and the row stays exported with flag 1, whatever was typed
             // into the form.
             w->input_tab->f_amount->setValue(900);
             w->input_tab->btn_save->click();
         },
         [&] { return stored("SELECT amount || ' ' || status || ' ' || output_flg FROM receipt WHERE id = ?", {id}); },
         "5600.0 exported 1"},
        {"sales invoice, exported elsewhere", "この請求書" + kChanged,
         [&] {
             id = invoice("sales", 5600, "confirmed");
             inv->refresh();
         },
         [&] { ASSERT_EQ(invoice::export_invoices(db, "sales", out), 1); },
         [&] {
             // As with the receipt, an exported invoice keeps its row, and the typed 900 must
             // reach neither the amount nor the status.
             inv->model->set_cell(0, InvoicePage::C_AMOUNT, "900");
             inv->save();
         },
         [&] { return stored("SELECT amount || ' ' || status || ' ' || output_flg FROM invoice WHERE id = ?", {id}); },
         "5600.0 exported 1"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        QFile::remove(out);
        road.load();
        // Runs between loading and editing. The clear after it drops whatever the export showed,
        // so a warning found later comes from the edit.
        road.elsewhere();
        prompts.clear();
        // Called once, with no wait inside; the loop below it gives the package views time to
        // report after the cell edit has returned.
        road.edit();
        // A cell's commit tells once it has returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return warned().title == kStaleTitle; }, 60000));
        EXPECT_EQ(warned().text, road.says);
        // The query is run again after the warning, so a write made despite the message would
        // show.
        EXPECT_EQ(road.stored(), road.expected);
    }
    // The views show what is stored: the package line is gone from them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return unconv->grid()->model()->rowCount() == 0; }, 60000));
    // This is the editor of the bulk edit road, the last one to replace the pointer. It too has
    // dropped the line, so an edit on a vanished line cannot be tried again from it.
    EXPECT_EQ(editor->lines().size(), 0);
}

// A receipt or invoice already written to a Yayoi file: a change asks
// first, saying that the file and the e-bookkeeping record keep what was
// written. いいえ stores nothing and shows the stored value; はい stores it and
// the row stays written. A save that changes nothing asks nothing.
TEST_F(StaleScreenTest, ChangingAWrittenReceiptOrInvoiceAsksFirstAndItStaysWritten) {
    const QString asked_receipt =
        QStringLiteral("この領収書は弥生CSVに書き出し済みです。\n変更しても、書き出したファイルと電子帳簿保存の記録は"
                       "書き出した時の内容のままです（この変更は反映されません）。領収書は書き出し済みのまま残ります。\n"
                       "変更しますか？");
    // The wording is the same apart from the noun, which occurs twice in the text; replace()
    // changes both places.
    const QString asked_invoice = QString(asked_receipt).replace(QStringLiteral("領収書"), QStringLiteral("請求書"));
    // One way to change a row that is already written out. The change step is run twice on the
    // same row, first answered with no and then with yes, so it must type its value again each
    // time.
    struct Road {
        const char* name;
        const char* table;
        QString asked;
        std::function<qint64()> load;      // a written row of 2,200, shown
        std::function<void()> change;      // 900 typed and stored
        std::function<QString()> shown;    // the amount on screen
    };
    InvoicePage* inv = w->inv_purchase_page;
    qint64 id = 0;
    // "exported" with flag 1 makes the receipt look written without running an export, so no file
    // is involved. The id is kept for the steps and also returned to the loop.
    const auto load_receipt = [&] {
        id = receipt(2200, "exported", 1);
        w->reload_all();
        return id;
    };
    const QList<Road> roads = {
        {"receipt list cell", "receipt", asked_receipt, load_receipt,
         [&] { list_type(id, COL_AMT_KARI, "900"); }, [&] { return list_amount(id); }},
        {"receipt list bulk edit", "receipt", asked_receipt, load_receipt,
         [&] {
             // This road changes 摘要 and not the amount. So that the loop can use one check for all
             // roads, its last step translates: an unchanged 摘要 reports "2,200", a changed one
             // "900".
             list_select(id);
             answer_receipt_bulk("修正");
             w->_bulk_edit();
         },
         [&] { return stored("SELECT COALESCE(tekiyo, '') FROM receipt WHERE id = ?", {id}) == "修正"
                          ? QStringLiteral("900") : QStringLiteral("2,200"); }},
        {"receipt form", "receipt", asked_receipt,
         [&] {
             // The form needs the receipt loaded first; id is set by load_receipt before it is
             // used to open the form.
             load_receipt();
             w->_open_input_by_id(id);
             return id;
         },
         [&] {
             w->input_tab->f_amount->setValue(900);
             w->input_tab->btn_save->click();
         },
         [&] { return w->input_tab->f_amount->text(); }},
        {"purchase invoice", "invoice", asked_invoice,
         [&] {
             id = invoice("purchase", 2200, "exported", 1);
             inv->refresh();
             return id;
         },
         [&] {
             // The page saves through the model and its own save(), so the question is expected
             // from save() and not while the cell is typed.
             inv->model->set_cell(0, InvoicePage::C_AMOUNT, "900");
             inv->save();
         },
         [&] { return shown(inv->model, 0, InvoicePage::C_AMOUNT); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const qint64 row = road.load();
        // Builds one text from the changed column, the status and the flag. A receipt of 2,200
        // reads "2200.0 exported 1" and after the change "900.0 exported 1". For the bulk edit the
        // first part is 摘要: empty before, "修正" after.
        const QString select = QStringLiteral("SELECT %1 || ' ' || status || ' ' || output_flg FROM %2 WHERE id = ?")
                                   .arg(QLatin1String(road.table == QLatin1String("receipt") && QString(road.name).contains("bulk")
                                                          ? "COALESCE(tekiyo, '')" : "amount"),
                                        QLatin1String(road.table));
        const QString before = stored(select, {row});
        // No comes first, on purpose of order: it must leave the row as it was, so the yes that
        // follows starts from the same stored value.
        for (const bool yes : {false, true}) {
            prompts.clear();
            prompts.answer(yes);
            road.change();
            // Fatal, because the next checks read through this pointer and it is null when no
            // question was shown.
            ASSERT_NE(prompts.last("question"), nullptr);
            EXPECT_EQ(prompts.last("question")->title, "書き出し済みの変更");
            EXPECT_EQ(prompts.last("question")->text, road.asked);
            // Checked for the refusal alone: the screen has to go back from the typed 900 to the
            // stored value.
            if (!yes) {
                EXPECT_EQ(stored(select, {row}), before);
                EXPECT_TRUE(road.shown().endsWith("2,200")) << road.shown().toStdString();
            }
        }
        // Stored, and still written: the next export does not write it again.
        EXPECT_NE(stored(select, {row}), before);
        // The leading space belongs to the joined text and keeps the status a whole word; the
        // final 1 is the flag that the change must not reset.
        EXPECT_TRUE(stored(select, {row}).endsWith(" exported 1")) << stored(select, {row}).toStdString();
    }
    // The form saved again without a change asks nothing.
    prompts.clear();
    // The form still shows the receipt of its own road, stored by then with 900. Saving it
    // untouched must pass without a question even though the receipt is written out.
    w->input_tab->btn_save->click();
    EXPECT_EQ(prompts.last("question"), nullptr);
}

// Run as a second copy of the program: opens the client (使用中 answered
// Yes) and, on every page named in ORVANE_STALE_ROADS, changes the row of
// ORVANE_STALE_<ROAD> from 5,600 to 5,500 (a wage of 300,000 to 290,000) and
// saves it; prints what it was shown.
TEST_F(StaleScreenTest, SecondCopyHelper) {
    // The variable is set only by the test that starts this one in a process of its own; in an
    // ordinary run it is empty and the test is skipped.
    const QString client = qEnvironmentVariable("ORVANE_STALE_DB");
    if (client.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    // Reads one id from the environment. A variable that is missing gives 0, which matches no row
    // the parent made.
    const auto row = [](const char* road) { return qEnvironmentVariable(QByteArray("ORVANE_STALE_") + road).toLongLong(); };
    // The window that SetUp made stands on this process's own test client, so it is dropped before
    // another one is opened on the parent's client.
    w.reset();
    db = client;
    // Queued before the client is opened, since the question about the client being in use comes
    // up during the opening.
    prompts.answer(true);
    w = std::make_unique<MainWindow>();
    w->open_db(client);
    // If the opening had been declined, the window would stand on another client and the edits
    // below would go to the wrong database.
    ASSERT_EQ(w->db_path(), client);
    // The order is the one the parent gives. Each branch loads its row and saves it at once, so
    // this copy is up to date at each of its saves.
    for (const QString& road : qEnvironmentVariable("ORVANE_STALE_ROADS").split(u',')) {
        if (road == "PASSBOOK") {
            const qint64 acc = row("ACCOUNT");
            w->bank_page->refresh_client();
            w->bank_page->open(acc);
            w->bank_page->page->select_statement(row("PASSBOOK"));
            w->bank_page->page->grid()->set_text(0, BankAccountPage::OUT, "5,500");
            w->bank_page->page->save_lines();
        } else if (road == "CARD") {
            CreditCardPage* page = w->cc_page->page;
            // Only the id crosses the process boundary, so the card itself is read from the shared
            // database.
            page->set_card(*CardAccountRepository(client).get(row("CARD_ACCOUNT")));
            page->select_statement(row("CARD"));
            page->grid()->set_text(0, 3, "5,500");
            page->save_lines();
        } else if (road == "PAYROLL") {
            w->payroll_page->refresh_client();
            w->payroll_page->select_statement(row("PAYROLL"));
            w->payroll_page->grid()->set_text(0, 2, "290,000");
            w->payroll_page->save_lines();
        } else if (road == "LIST") {
            // Loads the list first, because the row is looked up there by its id.
            w->reload_all();
            list_type(row("LIST"), COL_AMT_KARI, "5,500");
        } else if (road == "FORM") {
            w->reload_all();
            w->_open_input_by_id(row("FORM"));
            w->input_tab->f_amount->setValue(5500);
            w->input_tab->btn_save->click();
        } else if (road == "SALES" || road == "PURCHASE") {
            // One branch serves both kinds; the name of the road decides which page and, by that,
            // which invoices are meant.
            InvoicePage* page = road == "SALES" ? w->inv_sales_page : w->inv_purchase_page;
            page->refresh();
            page->model->set_cell(0, InvoicePage::C_AMOUNT, "5,500");
            page->save();
        } else if (road == "UNCONV") {
            // The view lives only for this branch. The edit is stored by the cell's commit, so no
            // separate save is needed before it goes away.
            tabrel::UnconvListView view(client, nullptr, 0);
            cell(view.grid()->model(), 0, 2, "5,500");
        } else if (road == "EDITOR") {
            tabrel::ShiwakaEditorView view(client);
            cell(view.grid()->model(), 0, 5, "5,500");
        }
    }
    // The parent reads this output and fails if the title of the stale warning is in it. It is
    // also added to the parent's own failure messages.
    for (const test::Shown& s : prompts.shown) std::printf("%s|%s\n", qPrintable(s.title), qPrintable(s.text));
    // Flushed before the window is closed, so the lines are handed over even if the closing should
    // not end normally.
    std::fflush(stdout);
    w->close();
}

// Two copies of the program on one client, for every page that saves lines:
// this one shows the row, the other copy (another process with its own
// connection) saves it; this one's save is refused, told, and shows what the
// other stored; the database keeps the other's value.
TEST_F(StaleScreenTest, AnotherCopyOfTheProgramSavedFirst) {
    const qint64 acc = bank_account();
    const CardAccount cc = card();
    // Does not delete earlier lines as package_line does, because here an unconverted and a
    // converted line exist together. Each view's row 0 is used, so each must list just the lines
    // of its own status.
    const auto add_line = [&](const char* status) {
        auto c = con();
        c.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku, "
                  "tekiyo, status) VALUES (1, '2025/05/01', '雑費', '普通預金', 5600, 'ﾃｽｳﾘﾖｳ', ?)",
                  {QString(status)});
        return c.last_insert_id();
    };
    // The steps of this copy only; what the other copy does for the same name is written in
    // SecondCopyHelper. The two must agree on names and on the values it stores.
    struct Road {
        const char* name;   // as the helper knows it
        QString noun;
        // The row is created while the table is being built, so all rows exist before a screen is
        // loaded or a process is started.
        qint64 id;
        std::function<void()> show;        // this copy shows the row
        std::function<void()> save;        // this copy stores what it shows, changed
        std::function<QString()> shown;
        // Takes the row's id as its one bound value, so it names the statement for the statement
        // pages and the row itself for the others.
        const char* stored_sql;            // the row's value as stored
        QString b_value, b_shown;
    };
    std::unique_ptr<tabrel::UnconvListView> unconv;
    std::unique_ptr<tabrel::ShiwakaEditorView> editor;
    CreditCardPage* card_page = w->cc_page->page;
    const QList<Road> roads = {
        {"PASSBOOK", "この明細", passbook(acc, 5600),
         [&] {
             // Opens only the account; its statement is selected after all the pages have been
             // shown, when the ids can be looked up by name.
             w->bank_page->refresh_client();
             w->bank_page->open(acc);
         },
         [&] {
             w->bank_page->page->grid()->set_text(0, BankAccountPage::OUT, "6,000");
             w->bank_page->page->save_lines();
         },
         [&] { return w->bank_page->page->grid()->text(0, BankAccountPage::OUT); },
         "SELECT amount FROM bank_line WHERE statement_id = ?", "5500", "5,500"},
        {"CARD", "この明細", card_statement(cc, 5600), [&] { card_page->set_card(cc); },
         [&] {
             card_page->grid()->set_text(0, 3, "6,000");
             card_page->save_lines();
         },
         [&] { return card_page->grid()->text(0, 3); }, "SELECT amount FROM cc_line WHERE statement_id = ?", "5500",
         "5,500"},
        {"PAYROLL", "この給与明細", ledger(300000), [&] { w->payroll_page->refresh_client(); },
         [&] {
             w->payroll_page->grid()->set_text(0, 2, "310,000");
             w->payroll_page->save_lines();
         },
         [&] { return w->payroll_page->grid()->text(0, 2); }, "SELECT salary FROM salary_line WHERE statement_id = ?",
         "290000", "290,000"},
        {"LIST", "この領収書", receipt(5600), [&] { w->reload_all(); },
         [&] { list_type(roads_id("LIST"), COL_AMT_KARI, "6,000"); }, [&] { return list_amount(roads_id("LIST")); },
         "SELECT amount FROM receipt WHERE id = ?", "5500", "5,500"},
        {"FORM", "この領収書", receipt(5600, "confirmed"),
         [&] {
             w->reload_all();
             w->_open_input_by_id(roads_id("FORM"));
         },
         [&] {
             w->input_tab->f_amount->setValue(6000);
             w->input_tab->btn_save->click();
         },
         [&] { return w->input_tab->f_amount->text(); }, "SELECT amount FROM receipt WHERE id = ?", "5500",
         "5,500"},
        {"SALES", "この請求書", invoice("sales", 5600), [&] { w->inv_sales_page->refresh(); },
         [&] {
             w->inv_sales_page->model->set_cell(0, InvoicePage::C_AMOUNT, "6,000");
             w->inv_sales_page->save();
         },
         [&] { return shown(w->inv_sales_page->model, 0, InvoicePage::C_AMOUNT); },
         "SELECT amount FROM invoice WHERE id = ?", "5500", "5,500"},
        {"PURCHASE", "この請求書", invoice("purchase", 5600), [&] { w->inv_purchase_page->refresh(); },
         [&] {
             w->inv_purchase_page->model->set_cell(0, InvoicePage::C_AMOUNT, "6,000");
             w->inv_purchase_page->save();
         },
         [&] { return shown(w->inv_purchase_page->model, 0, InvoicePage::C_AMOUNT); },
         "SELECT amount FROM invoice WHERE id = ?", "5500", "5,500"},
        {"UNCONV", "この仕訳", add_line("unconv"),
         [&] { unconv = std::make_unique<tabrel::UnconvListView>(db, nullptr, 0); },
         [&] { cell(unconv->grid()->model(), 0, 2, "6,000"); }, [&] { return shown(unconv->grid()->model(), 0, 2); },
         "SELECT kingaku FROM conv_shiwake WHERE id = ?", "5500", "5,500"},
        {"EDITOR", "この仕訳", add_line("ok"), [&] { editor = std::make_unique<tabrel::ShiwakaEditorView>(db); },
         [&] { cell(editor->grid()->model(), 0, 5, "6,000"); }, [&] { return shown(editor->grid()->model(), 0, 5); },
         "SELECT kingaku FROM conv_shiwake WHERE id = ?", "5500", "5,500"},
    };
    // Filled before the first show step runs, as several steps look their row up here.
    road_ids_.clear();
    for (const Road& r : roads) road_ids_.insert(QString::fromLatin1(r.name), r.id);
    // No lock can be written beside this client (a folder stands in its
    // place): the lock only warns, and both copies work in the client at once.
    release_lock(db);
    // Possible only after the lock of the already open client has been released, because a folder
    // cannot be made where a file of that name stands.
    ASSERT_TRUE(QDir().mkpath(db + ".lock"));
    prompts.answer(true);  // 使用中の顧客 (不明)
    w->open_db(db);
    prompts.clear();
    // This copy's screens, all loaded before the other copy saves.
    for (const Road& r : roads) r.show();
    // The three statement pages need this second step: showing the account, card or client does
    // not by itself settle which statement is on screen.
    w->bank_page->page->select_statement(roads_id("PASSBOOK"));
    card_page->select_statement(roads_id("CARD"));
    w->payroll_page->select_statement(roads_id("PAYROLL"));
    // The receipt list and the form reload together: one copy's run each.
    for (const QStringList& group : {QStringList{"PASSBOOK", "CARD", "PAYROLL", "LIST", "SALES", "PURCHASE", "UNCONV",
                                                 "EDITOR"},
                                     QStringList{"FORM"}}) {
        QList<QPair<QString, QString>> env{{"ORVANE_STALE_DB", db},
                                           {"ORVANE_STALE_ROADS", group.join(u',')},
                                           {"ORVANE_STALE_ACCOUNT", QString::number(acc)},
                                           {"ORVANE_STALE_CARD_ACCOUNT", QString::number(cc.id)}};
        // A name such as "LIST" becomes ORVANE_STALE_LIST with the row's id, the form in which the
        // helper reads it. Account ids go separately, as two of the pages need them to reach their
        // statement.
        for (const QString& name : group) env.append({"ORVANE_STALE_" + name, QString::number(roads_id(name))});
        if (group.first() == "FORM") {
            // Shown again after the list's refusal: the form is out of date once more.
            w->reload_all();
            // Opened before the second child process runs, so the form again holds the row as it
            // was before that process saves it.
            w->_open_input_by_id(roads_id("FORM"));
        }
        // Gives back the exit code and output of the finished process, so by the next line the
        // other copy's saves are done and this copy's screens are behind.
        const test::ChildRun child = test::run_helper_process("StaleScreenTest.SecondCopyHelper", env);
        ASSERT_EQ(child.exit_code, 0) << child.output.toStdString();
        // The other copy saves first and has to be accepted. If it had been refused, there would
        // be no newer value for this copy to run into.
        EXPECT_FALSE(child.output.contains(kStaleTitle)) << child.output.toStdString();
        for (const Road& road : roads) {
            // Rows that this child process did not touch are passed over: a save of them would be
            // up to date and would bring no warning.
            if (!group.contains(QString::fromLatin1(road.name))) continue;
            SCOPED_TRACE(road.name);
            // Confirms across processes that the new value is in the shared database before this
            // copy tries its own.
            ASSERT_EQ(stored(road.stored_sql, {road.id}), road.b_value) << child.output.toStdString();
            prompts.clear();
            road.save();
            EXPECT_TRUE(QTest::qWaitFor([&] { return stale_warned(); }, 60000));
            EXPECT_EQ(warned().text, road.noun + kChanged);
            // The refused 6,000 or 310,000 must not be stored: for PAYROLL the database still
            // reads 290000, while the screen is expected to come to "290,000".
            EXPECT_EQ(stored(road.stored_sql, {road.id}), road.b_value);
            EXPECT_TRUE(QTest::qWaitFor([&] { return road.shown().endsWith(road.b_shown); }, 60000))
                << road.shown().toStdString();
        }
    }
}

}  // namespace
