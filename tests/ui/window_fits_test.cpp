// Both windows fit a screen of 1280 × 720 logical pixels at any scale: on
// every tab and page, what the layouts demand is no larger; and the grids'
// columns fit their texts where the window has room.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/passbook.h"
#include "orvane/ui/bank_account_page.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/statement_grid.h"
#include "tests/support/second_process.h"
#include "tests/support/window_on_client.h"

#include <QHeaderView>
#include <QLayout>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// The screen less a window frame's title bar and borders.
constexpr int kRoomW = 1280 - 16;
constexpr int kRoomH = 720 - 40;

QSize least(QWidget* w) {
    QCoreApplication::processEvents();
    if (w->layout()) w->layout()->activate();
    return w->minimumSizeHint().expandedTo(w->minimumSize());
}

// The least size of the window with each page of its tabs and stacks shown.
QStringList too_large(QWidget* window) {
    QStringList out;
    auto look = [&](const QString& where) {
        const QSize s = least(window);
        if (s.width() > kRoomW || s.height() > kRoomH)
            out << QStringLiteral("%1: %2×%3").arg(where).arg(s.width()).arg(s.height());
    };
    look(QStringLiteral("start"));
    for (QTabWidget* t : window->findChildren<QTabWidget*>())
        for (int i = 0; i < t->count(); ++i) {
            t->setCurrentIndex(i);
            look(t->tabText(i));
        }
    for (QStackedWidget* s : window->findChildren<QStackedWidget*>()) {
        if (qobject_cast<QTabWidget*>(s->parentWidget())) continue;
        for (int i = 0; i < s->count(); ++i) {
            s->setCurrentIndex(i);
            look(QStringLiteral("%1 %2").arg(s->metaObject()->className()).arg(i));
        }
    }
    return out;
}

class WindowFitsTest : public test::WindowOnClient {
protected:
    // A passbook page and a card page with lines, their images shown.
    void fill_pages() {
        BankAccount a;
        a.name = QStringLiteral("渋谷普通");
        a.nyu_kasi_kanjo = QStringLiteral("売上高");
        a.syu_kari_kanjo = QStringLiteral("支払手数料");
        account = BankAccountRepository(db).save(a);
        const qint64 st = PassbookRepository(db).create_statement(account, "p.png", {});
        PassbookRepository(db).replace_lines(st, account,
                                             {{{"txn_date", "2025-05-01"}, {"description", "フリコミ カ）ヤマダショウジ"},
                                               {"amount", 110000}, {"balance", 910000}, {"kari_kanjo", "普通預金"},
                                               {"kasi_kanjo", "売掛金"}, {"kasi_hojo", "ヤマダ商事"}}});
        CardAccount card;
        card.name = QStringLiteral("法人カード");
        card.id = CardAccountRepository(db).save(card);
        cc = card;
        const qint64 cs = CcRepository(db).create_statement("c.png", {}, card.name, QStringLiteral("未払金"), {},
                                                            "2025-05-31", card.id);
        CcRepository(db).replace_lines(cs, {{{"use_date", "2025-05-03"}, {"payee", "Amazon"},
                                              {"content", "ＵＳＢ－Ｃ充電器　６５Ｗ　２ポート　急速充電対応"},
                                              {"amount", 4980}, {"kari_kanjo", "消耗品費"}}});
        passbook_id = st;
        card_id = cs;
    }
    qint64 account = 0, passbook_id = 0, card_id = 0;
    CardAccount cc;
};

}  // namespace

// Run in a process of its own at a scale (QT_SCALE_FACTOR), by the test below.
TEST_F(WindowFitsTest, AtTheScaleOfThisProcess) {
    if (qEnvironmentVariableIsEmpty("ORVANE_TEST_FIT_SCALE")) GTEST_SKIP() << "a helper of the test below";
    w->resize(1280, 720);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    fill_pages();
    w->bank_page->refresh_client();
    w->bank_page->open(account);
    w->cc_page->page->set_card(cc);
    const QStringList large = too_large(w.get());
    EXPECT_TRUE(large.isEmpty()) << large.join("\n").toStdString();
}

TEST_F(WindowFitsTest, TheMainWindowFitsAtEveryScale) {
    for (const char* scale : {"1", "1.25", "1.5", "2"}) {
        SCOPED_TRACE(scale);
        const test::ChildRun run = test::run_helper_process(
            "WindowFitsTest.AtTheScaleOfThisProcess",
            {{"ORVANE_TEST_FIT_SCALE", "1"}, {"QT_SCALE_FACTOR", QString::fromLatin1(scale)}}, 120000);
        EXPECT_EQ(run.exit_code, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
    }
}

// At 1280 × 720 with the image beside them, the passbook's columns stand
// within the grid (貸方 and its sub-account included) and the card's 内容
// shows its text whole.
TEST_F(WindowFitsTest, TheGridsColumnsFitTheirTextsBesideTheImage) {
    fill_pages();
    w->resize(1280, 720);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->outer->setCurrentWidget(w->bank_page);
    w->bank_page->refresh_client();
    w->bank_page->open(account);
    BankAccountPage* bank = w->bank_page->page;
    bank->select_statement(passbook_id);
    QCoreApplication::processEvents();
    StatementGrid* g = bank->grid();
    const int room = g->viewport()->width();
    for (int c : {int(BankAccountPage::KASI), int(BankAccountPage::KASI_HOJO), int(BankAccountPage::TAX)})
        EXPECT_LE(g->columnViewportPosition(c) + g->columnWidth(c), room)
            << "column " << c << " beyond " << room;

    w->outer->setCurrentWidget(w->cc_page);
    CreditCardPage* card = w->cc_page->page;
    card->set_card(cc);
    w->cc_page->setCurrentWidget(card);
    card->select_statement(card_id);
    QCoreApplication::processEvents();
    StatementGrid* cg = card->grid();
    const QString content = cg->text(0, CreditCardPage::CONTENT);
    ASSERT_FALSE(content.isEmpty());
    EXPECT_GE(cg->columnWidth(CreditCardPage::CONTENT), cg->fontMetrics().horizontalAdvance(content))
        << cg->columnWidth(CreditCardPage::CONTENT);
}
