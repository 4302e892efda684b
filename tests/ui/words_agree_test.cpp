// What the pages say agrees with their rows: 適格 before the invoice
// system, why a receipt is held, one form of dates, the account of a bank's
// card with its sub-account.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/receipt_list.h"
#include "orvane/ui/statement_grid.h"
#include "tests/support/window_on_client.h"

#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Receipts and card lines are written straight into the client's database, and the tests then
// reload the window and read its models and widgets, so the wording is checked as a user would see
// it. The bank card test needs no rows: it builds its widget from a struct alone.
class WordsAgreeTest : public test::WindowOnClient {
protected:
    // Inserts one receipt with a fixed tax category and returns its id. The insert and the id
    // query share one connection, because SQLite keeps the last inserted id per connection.
    qint64 receipt(const QString& status, const QString& date, const QString& shop, double amount,
                   const QString& kari, int qualified) {
        sql::Database c = con();
        c.execute("INSERT INTO receipt(status, receipt_date, shop_name, amount, kari_kanjo, kari_zei, qualified) "
                  "VALUES(?, ?, ?, ?, ?, '課税仕入10%', ?)",
                  {status, date, shop, amount, kari, qualified});
        return c.last_insert_id();
    }
    // Looks the row up by id, so no test depends on the order of the list. Call it after
    // reload_all, once the model has the inserted rows.
    QModelIndex at(qint64 id, int col) {
        ReceiptListModel* m = w->receipt_list->model;
        return m->index(m->row_of(id), col);
    }
};

}  // namespace

// 適格 is blank before 2023-10-01, when no document was qualified or not.
TEST_F(WordsAgreeTest, QualifiedIsBlankBeforeTheInvoiceSystem) {
    // The flag and the date are set against each other at the boundary: 2023-09-30 with 1 stays
    // blank, while 2023-10-01 with 0 shows ✗. The last case has the slash form of a date, which
    // must be cut off in the same way.
    const struct {
        const char* date;
        int qualified;
        const char* shown;
    } cases[] = {
        {"2014-05-01", 0, ""},          {"2019-08-01", 0, ""},        {"2023-09-30", 1, ""},
        {"2023-10-01", 0, "✗"},         {"2024-01-10", 1, "適格"},     {"2019/09/30", 0, ""},
    };
    // ids runs parallel to cases, so index i means the same receipt in both loops.
    QList<qint64> ids;
    for (const auto& c : cases) ids << receipt("analyzed", c.date, "山田商店", 1000, "消耗品費", c.qualified);
    w->reload_all();
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_EQ(at(ids[i], 2).data().toString(), QString::fromUtf8(cases[i].shown)) << cases[i].date;
}

// A held (未変換) receipt's mark says what holds it.
TEST_F(WordsAgreeTest, AHeldReceiptsTooltipGivesItsReason) {
    // The receipts differ from a complete one only in what is being tested, so each tooltip can be
    // traced to one cause.
    const qint64 no_date = receipt("unconverted", "", "山田商店", 1000, "消耗品費", 0);
    // 未確定 is a filled-in account, yet it counts as undecided and holds the receipt.
    const qint64 open = receipt("unconverted", "2025-04-01", "山田商店", 1000, "未確定", 0);
    // An amount of 0 counts as missing. With two reasons the tooltip joins them by ・, the amount
    // before the shop.
    const qint64 both = receipt("unconverted", "2025-04-01", "", 0, "消耗品費", 0);
    const qint64 ready = receipt("unconverted", "2025-04-01", "山田商店", 1000, "消耗品費", 0);
    // Same data as ready with another status, so the difference in their tooltips comes from the
    // status alone.
    const qint64 analyzed = receipt("analyzed", "2025-04-01", "山田商店", 1000, "消耗品費", 0);
    w->reload_all();
    auto tip = [&](qint64 id) { return at(id, 1).data(Qt::ToolTipRole).toString(); };
    EXPECT_EQ(tip(no_date), "未変換（日付がありません）");
    EXPECT_EQ(tip(open), "未変換（借方科目が未確定です）");
    EXPECT_EQ(tip(both), "未変換（金額がありません・店名がありません）");
    EXPECT_EQ(tip(ready), "未変換（読み取り結果を確かめて確定してください）");
    EXPECT_EQ(tip(analyzed), "未仕訳");
}

// Dates read ("2027-03-20") and typed ("2027/04/07") show in one form on
// the card page, in its grid and in its 計上日; what is stored stays.
TEST_F(WordsAgreeTest, ACardsDatesShowInOneForm) {
    CardAccount card;
    card.name = QStringLiteral("法人カード");
    // The id must be set before the statement is created and the page gets the card, since both
    // use it.
    card.id = CardAccountRepository(db).save(card);
    const CcRepository cr(db);
    const qint64 id = cr.create_statement("c.png", {}, card.name, QStringLiteral("未払金"), {}, "2027-03-31", card.id);
    // Row 0 is left untouched and row 1 is edited below, which gives one read date and one typed
    // date to compare.
    cr.replace_lines(id, {{{"use_date", "2027-03-20"}, {"payee", "A店"}, {"amount", 100}, {"kari_kanjo", "雑費"}},
                          {{"use_date", "2027-03-21"}, {"payee", "B店"}, {"amount", 200}, {"kari_kanjo", "雑費"}}});
    CreditCardPage* cc = w->cc_page->page;
    cc->set_card(card);
    w->outer->setCurrentWidget(w->cc_page);
    w->cc_page->setCurrentWidget(cc);
    w->show();
    cc->reload_statements();
    cc->select_statement(id);
    StatementGrid* grid = cc->grid();
    const QModelIndex second = grid->grid_model()->index(1, CreditCardPage::USE_DATE);
    grid->setCurrentIndex(second);
    grid->edit(second);
    // indexWidget returns the editor that edit() opened on this cell, or null if none is open.
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(second));
    ASSERT_NE(editor, nullptr);
    // Month and day are typed without leading zeros, so 2027/4/7 has to come out padded as
    // 2027/04/07.
    editor->setText("2027/4/7");
    QTest::keyClick(editor, Qt::Key_Return);
    // Return can leave the focus in another widget, such as an editor on a further cell. Escape
    // closes that one without entering anything.
    if (QWidget* next = QApplication::focusWidget(); next && next != grid) QTest::keyClick(next, Qt::Key_Escape);
    const QString read = grid->grid_model()->index(0, CreditCardPage::USE_DATE).data().toString();
    const QString typed = grid->grid_model()->index(1, CreditCardPage::USE_DATE).data().toString();
    EXPECT_EQ(read, "2027/03/20");
    EXPECT_EQ(typed, "2027/04/07");
    EXPECT_EQ(cc->date_edit()->text(), "2027/03/31");
    // Shown alike, stored as they were: an untouched date is not rewritten.
    EXPECT_EQ(cc->date_edit()->value(), "2027-03-31");
    EXPECT_EQ(grid->value(0, CreditCardPage::USE_DATE), "2027-03-20");
}

// A bank's card names each side's account with its sub-account.
TEST_F(WordsAgreeTest, ABanksCardNamesTheSubAccounts) {
    // The bank's own side is not named here, neither the debit of a deposit nor the credit of a
    // withdrawal, and the label gives 普通預金 for both.
    BankAccount a;
    a.name = QStringLiteral("渋谷");
    a.nyu_kari_hojo = QStringLiteral("渋谷7654321");
    a.nyu_kasi_kanjo = QStringLiteral("売上高");
    a.syu_kari_kanjo = QStringLiteral("支払手数料");
    a.syu_kasi_hojo = QStringLiteral("渋谷7654321");
    const AccountCard card(a);
    EXPECT_EQ(card.journal_label()->text(),
              "入金: 借普通預金（渋谷7654321） / 貸売上高\n出金: 借支払手数料 / 貸普通預金（渋谷7654321）");
    // An account without a name shows as —, and an empty sub-account leaves out the brackets.
    // nyu_kasi_kanjo is cleared explicitly so that the deposit's credit side is certainly empty.
    BankAccount bare;
    bare.name = QStringLiteral("本店");
    bare.nyu_kasi_kanjo.clear();
    EXPECT_EQ(AccountCard(bare).journal_label()->text(), "入金: 借普通預金 / 貸—\n出金: 借— / 貸普通預金");
}
