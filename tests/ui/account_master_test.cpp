// An account typed on a line must stand in the client's master (or be one of
// the placeholders): every place a line's account is typed refuses any other
// with its reason, and nothing of it is stored or learned.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/invoice.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/passbook.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_account_page.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/card_select_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/input_mode.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/receipt_list.h"
#include "orvane/ui/statement_grid.h"
#include "tests/support/window_on_client.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStringListModel>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// The whole refusal text with the typed account in its first bracket pair. The tests compare
// complete strings, so a case that expects this text has to type exactly zzz.
const QString kNotInMaster =
    QStringLiteral("「zzz」は勘定科目にありません。一覧から選ぶか、先に勘定科目を登録してください。");

// What is typed: an account of the master, a placeholder, one the master lacks.
struct Typed {
    // UTF-8 bytes, turned into a QString by fromUtf8 before they are typed or compared with a
    // stored value.
    const char* text;
    // True when the typed text must end up in the database, false when the account set up before
    // the typing must still be there.
    bool taken;
};

// Runs the tests on a real main window. The window, the database path and the recorded prompts
// used below are inherited; this class adds typing into a cell and two short lookups.
class AccountMasterTest : public test::WindowOnClient {
protected:
    // The window has to be exposed before a test opens a cell editor, because type_cell relies on
    // focus and key events. A failed ASSERT here makes gtest skip the test body.
    void SetUp() override {
        WindowOnClient::SetUp();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    // Typed into the cell's own editor and ended with Return, as the user does.
    void type_cell(QAbstractItemView* view, const QModelIndex& at, const QString& text) {
        view->setCurrentIndex(at);
        view->edit(at);
        // indexWidget also returns an editor opened by the delegate. It is null when the cell did
        // not open for editing, which ends the typing here rather than at the first use of the
        // pointer.
        QWidget* editor = view->indexWidget(at);
        ASSERT_NE(editor, nullptr);
        QLineEdit* line = qobject_cast<QLineEdit*>(editor);
        // An account cell may open as a combo box or as a plain line edit. For a combo the cast
        // above gave null, so the key goes to the line edit inside it, which exists only while the
        // combo is editable.
        if (auto* cb = qobject_cast<QComboBox*>(editor)) {
            ASSERT_TRUE(cb->isEditable());
            cb->setEditText(text);
            line = cb->lineEdit();
        } else {
            ASSERT_NE(line, nullptr);
            line->setText(text);
        }
        QTest::keyClick(line, Qt::Key_Return);
        // The delegate may queue the commit that Return causes, so pending events run before a
        // caller looks at the model or the database.
        QApplication::processEvents();
        // Return may open the next cell's editor: left without a change.
        if (QWidget* next = QApplication::focusWidget(); next && next != view && next != line)
            QTest::keyClick(next, Qt::Key_Escape);
        // Views dispose of closed editors with deleteLater, which processEvents can leave pending.
        // Deleting them now keeps an old editor from being found when the same cell is opened in
        // the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The temporary message of the status bar, empty after clearMessage. The loops clear it before
    // typing, so a text left by an earlier case cannot satisfy the check.
    QString status() const { return w->statusBar()->currentMessage(); }
    // Counts the rules whose debit account is exactly this name. A rule for the credit side alone
    // would not show up here.
    qint64 learned(const QString& account) {
        return w->con()->scalar("SELECT COUNT(*) FROM learn_kanjo WHERE kari_kanjo = ?", {account}).toLongLong();
    }
};

}  // namespace

TEST_F(AccountMasterTest, TheMasterAndItsPlaceholdersAloneStandOnALine) {
    const QStringList master = load_kanjo_names(*w->con());
    ASSERT_TRUE(master.contains("消耗品費"));
    // An empty result means there is no objection. Blank text passes too, so a line may be left
    // without an account.
    for (const char* p : {"未確定", "仮払金", "（AI診断）", "", "  "}) EXPECT_EQ(account_problem(master, p), "") << p;
    // Surrounding spaces are dropped before the lookup, so a padded name counts as the master's
    // own.
    EXPECT_EQ(account_problem(master, " 消耗品費 "), "");
    EXPECT_EQ(account_problem(master, "zzz"), kNotInMaster);
    // The same rule asked through a connection, which reads the names itself and does not take a
    // list loaded earlier.
    EXPECT_EQ(account_problem(*w->con(), "zzz"), kNotInMaster);
    EXPECT_EQ(account_problem(*w->con(), "消耗品費"), "");
    // An account the master holds as no longer valid is not in it.
    w->con()->execute("UPDATE mst_kamoku SET is_valid = 0 WHERE kanjo_name = '雑費'");
    // The list loaded at the top still holds this name, so the check goes through the connection
    // to see the update. The text would name 雑費 and not zzz, hence only a test for non-empty.
    EXPECT_FALSE(account_problem(*w->con(), "雑費").isEmpty());
}

TEST_F(AccountMasterTest, TheReceiptListRefusesAnAccountTheMasterLacks) {
    const Typed cases[] = {{"消耗品費", true}, {"未確定", true}, {"zzz", false}};
    for (const Typed& c : cases) {
        SCOPED_TRACE(c.text);
        // One receipt per case, so the row looked at cannot come from the case before.
        w->con()->execute("DELETE FROM receipt");
        // The stored account differs from each typed one. 雑費 afterwards therefore means the cell
        // was left alone, and any other value means it was written.
        w->con()->execute("INSERT INTO receipt(status, receipt_date, shop_name, amount, kari_kanjo, kari_zei) "
                          "VALUES('analyzed', '2025-05-10', '文具のヤマダ', 1100, '雑費', '課税仕入')");
        const qint64 id = w->con()->last_insert_id();
        // The row was inserted behind the window's back, so the lists must be read again before
        // the model can find its id.
        w->reload_all();
        w->outer->setCurrentIndex(0);
        w->tabs->setCurrentIndex(1);
        w->statusBar()->clearMessage();
        ReceiptListModel* m = w->receipt_list->model;
        // The row is looked up by id, not assumed to be the first. Column 6 is the debit account,
        // which the comparison with kari_kanjo below bears out.
        type_cell(w->receipt_list->table, m->index(m->row_of(id), 6), QString::fromUtf8(c.text));
        const QString stored = w->con()->scalar("SELECT kari_kanjo FROM receipt WHERE id = ?", {id}).toString();
        EXPECT_EQ(stored, c.taken ? QString::fromUtf8(c.text) : QString("雑費"));
        // The cell must show what is stored. After zzz both have to say 雑費, so the refused text
        // may not linger on the screen.
        EXPECT_EQ(m->index(m->row_of(id), 6).data().toString(), stored);
        if (!c.taken) EXPECT_EQ(status(), kNotInMaster);
    }
    // Checked once after the loop, since nothing in it clears the learned rules: a rule made by
    // the refused case would still be found.
    EXPECT_EQ(learned("zzz"), 0);
}

TEST_F(AccountMasterTest, InputModeRefusesAnAccountTheMasterLacksBeforeSavingOrLearning) {
    const Typed cases[] = {{"消耗品費", true}, {"仮払金", true}, {"zzz", false}};
    InputModeTab* t = w->input_tab;
    for (const Typed& c : cases) {
        SCOPED_TRACE(c.text);
        w->con()->execute("DELETE FROM receipt");
        // Emptied for each case, so a count of 1 below can only come from this confirmation and a
        // count of 0 proves that the refusal came before learning.
        w->con()->execute("DELETE FROM learn_kanjo");
        w->con()->execute("INSERT INTO receipt(status, receipt_date, shop_name, amount, kari_kanjo) "
                          "VALUES('analyzed', '2025-05-10', '文具のヤマダ', 1100, '未確定')");
        const qint64 id = w->con()->last_insert_id();
        w->reload_all();
        w->_open_input_by_id(id);
        // Cleared after the receipt is opened, so the warning found below was raised by the button
        // and not by loading.
        prompts.clear();
        t->f_kari_kanjo->setEditText(QString::fromUtf8(c.text));
        QTest::mouseClick(t->btn_confirm, Qt::LeftButton);
        const QString stored = w->con()->scalar("SELECT kari_kanjo FROM receipt WHERE id = ?", {id}).toString();
        const QString st = w->con()->scalar("SELECT status FROM receipt WHERE id = ?", {id}).toString();
        if (c.taken) {
            EXPECT_EQ(stored, QString::fromUtf8(c.text));
            EXPECT_EQ(st, "confirmed");
            // Confirming teaches one rule for the shop, and the placeholder 仮払金 is learned just as
            // an account of the master is.
            EXPECT_EQ(learned(QString::fromUtf8(c.text)), 1);
        } else {
            ASSERT_NE(prompts.last("warning"), nullptr);
            EXPECT_EQ(prompts.last("warning")->title, "勘定科目");
            EXPECT_EQ(prompts.last("warning")->text, kNotInMaster);
            // Both the account and the status are as inserted, so the check ran before the first
            // write of the confirmation.
            EXPECT_EQ(stored, "未確定");
            EXPECT_EQ(st, "analyzed");
            EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM learn_kanjo").toLongLong(), 0);
        }
    }
    // The credit side is checked too, and 保存 refuses as 確定 does.
    t->f_kari_kanjo->setEditText("消耗品費");
    // The form still holds the receipt of the last case. Its debit account has just been put
    // right, so a refusal can now come from the credit side alone.
    t->f_kasi_kanjo->setEditText("zzz");
    prompts.clear();
    QTest::mouseClick(t->btn_save, Qt::LeftButton);
    ASSERT_NE(prompts.last("warning"), nullptr);
    EXPECT_EQ(prompts.last("warning")->text, kNotInMaster);
    // No WHERE is needed: the loop left a single receipt in the table.
    EXPECT_NE(w->con()->scalar("SELECT kasi_kanjo FROM receipt").toString(), "zzz");
}

TEST_F(AccountMasterTest, StatementPagesRefuseAnAccountTheMasterLacks) {
    BankAccount a;
    a.name = QStringLiteral("三菱普通");
    a.nyu_kasi_kanjo = QStringLiteral("売上高");
    a.syu_kari_kanjo = QStringLiteral("支払手数料");
    const qint64 acc = BankAccountRepository(db).save(a);
    // The account was saved through the repository, so the page reads the client again before it
    // is asked to open the new id.
    w->bank_page->refresh_client();
    w->bank_page->open(acc);
    BankAccountPage* bank = w->bank_page->page;
    CardAccount card;
    card.name = QStringLiteral("法人カード");
    // The id goes back into the struct, because set_card and create_statement below both need the
    // stored card and not an unsaved one.
    card.id = CardAccountRepository(db).save(card);
    CreditCardPage* cc = w->cc_page->page;
    cc->set_card(card);
    const PassbookRepository pb(db);
    const CcRepository cr(db);
    const Typed cases[] = {{"消耗品費", true}, {"未確定", true}, {"zzz", false}};
    // Both statement pages go through one body by way of their common StatementPage base; what
    // differs is the repository, the grid and the number of the account column.
    for (bool passbook : {true, false}) {
        for (const Typed& c : cases) {
            SCOPED_TRACE(std::string(passbook ? "passbook " : "card ") + c.text);
            StatementPage* page = passbook ? static_cast<StatementPage*>(bank) : static_cast<StatementPage*>(cc);
            StatementGrid* grid = passbook ? bank->grid() : cc->grid();
            const int col = passbook ? int(BankAccountPage::KARI) : int(CreditCardPage::KARI);
            qint64 id = 0;
            if (passbook) {
                id = pb.create_statement(acc, "p.png", {});
                pb.replace_lines(id, acc, {{{"txn_date", "2025/05/01"}, {"description", "振込"}, {"amount", -100},
                                            {"balance", 900}, {"kari_kanjo", "雑費"}, {"kasi_kanjo", "普通預金"}}});
            } else {
                id = cr.create_statement("c.png", {}, card.name, QStringLiteral("未払金"), {}, "2025/05/20", card.id);
                cr.replace_lines(id, {{{"use_date", "2025/05/01"}, {"payee", "A店"}, {"amount", 100}, {"kari_kanjo", "雑費"}}});
            }
            // The statement was written straight to the database. The page must list it first, or
            // select_statement would have nothing to select.
            page->reload_statements();
            page->select_statement(id);
            ASSERT_EQ(page->current_id(), id);
            // The grid has to be on the visible page for its editor to take focus and keys. The
            // card page sits one level deeper, in a stack of its own that must show it as well.
            w->outer->setCurrentWidget(passbook ? static_cast<QWidget*>(w->bank_page) : static_cast<QWidget*>(w->cc_page));
            if (!passbook) w->cc_page->setCurrentWidget(cc);
            w->statusBar()->clearMessage();
            type_cell(grid, grid->grid_model()->index(0, col), QString::fromUtf8(c.text));
            // The grid marks a refused cell. With zzz the mark is set, and the save that follows
            // still writes 雑費.
            EXPECT_EQ(grid->grid_model()->refused(0, col), !c.taken);
            if (!c.taken) EXPECT_EQ(status(), kNotInMaster);
            page->save_lines();
            // value(0) gives an empty map when no line was stored, so a lost line fails the
            // comparison below and does not index past the end.
            const QString stored = passbook ? pb.get_lines(id).value(0).value("kari_kanjo").toString()
                                            : cr.get_lines(id).value(0).value("kari_kanjo").toString();
            EXPECT_EQ(stored, c.taken ? QString::fromUtf8(c.text) : QString("雑費"));
        }
    }
}

TEST_F(AccountMasterTest, InvoicePagesRefuseAnAccountTheMasterLacks) {
    const Typed cases[] = {{"消耗品費", true}, {"（AI診断）", true}, {"zzz", false}};
    // The purchase and sales pages are two objects of one class; the kind passed to add is what
    // puts the invoice on the right one.
    for (InvoicePage* p : {w->inv_purchase_page, w->inv_sales_page}) {
        for (const Typed& c : cases) {
            SCOPED_TRACE(c.text);
            InvoiceRepository repo(db);
            const qint64 id = repo.add(p->kind(), "a.png", path("img/a.png"), path("img/a.png"));
            repo.update(id, {{"partner", "A"}, {"inv_date", "2025-05-03"}, {"kari_kanjo", "雑費"}, {"kasi_kanjo", "雑費"}});
            p->refresh();
            w->statusBar()->clearMessage();
            // indexOf gives -1 for an invoice the page does not list, which the next line turns
            // into a failure before the row is used.
            const int row = int(p->row_ids().indexOf(id));
            ASSERT_GE(row, 0);
            type_cell(p->table, p->model->index(row, InvoicePage::C_KARI), QString::fromUtf8(c.text));
            if (!c.taken) EXPECT_EQ(status(), kNotInMaster);
            // Saving after a refusal must write the earlier account back, not the text that was
            // typed.
            p->save();
            EXPECT_EQ(repo.get(id)->value("kari_kanjo").toString(), c.taken ? QString::fromUtf8(c.text) : QString("雑費"));
            repo.remove({id}, {});
        }
    }
}

// Every account choice of the receipt and statement pages offers the names
// holding the typed text anywhere, as the package's do.
TEST_F(AccountMasterTest, AccountChoicesCompleteAnyPartOfAName) {
    w->con()->execute("INSERT INTO receipt(status, kari_kanjo) VALUES('analyzed', '雑費')");
    w->reload_all();
    w->outer->setCurrentIndex(0);
    w->tabs->setCurrentIndex(1);
    QTableView* list = w->receipt_list->table;
    const QModelIndex at = w->receipt_list->model->index(0, 6);
    // The editor is made by the delegate directly and never opened by the view, so the test owns
    // it. It is destroyed before its parent viewport, which Qt permits.
    std::unique_ptr<QWidget> editor(list->itemDelegateForColumn(6)->createEditor(list->viewport(), {}, at));
    auto* cell = qobject_cast<QComboBox*>(editor.get());
    ASSERT_NE(cell, nullptr);
    for (QComboBox* cb : {cell, w->input_tab->f_kari_kanjo, w->input_tab->f_kasi_kanjo}) {
        ASSERT_NE(cb->completer(), nullptr);
        // QCompleter matches from the start of a name by default, so this fails if a combo loses
        // its own setting.
        EXPECT_EQ(cb->completer()->filterMode(), Qt::MatchContains);
        // A name found by a character past its first.
        const QString name = cb->itemText(cb->count() - 1);
        ASSERT_GE(name.size(), 2);
        // Takes the second character as the search text: a name such as 雑費 would be looked up by
        // 費, which a match from the start would miss.
        cb->completer()->setCompletionPrefix(name.mid(1, 1));
        QStringList offered;
        // setCurrentRow returns false past the last match, which ends the loop; no separate count
        // is needed.
        for (int i = 0; cb->completer()->setCurrentRow(i); ++i) offered << cb->completer()->currentCompletion();
        EXPECT_TRUE(offered.contains(name)) << name.toStdString() << ": " << offered.join(",").toStdString();
    }
}
