/*
 * Drives the dialog that registers or changes a credit card account, from its first look to the
 * card it returns. The tests set the fields directly, press the OK button of its button box and
 * read result_card. A new card starts from the defaults, a stored one is passed in and must come
 * back with the values that were not touched. Given a client database as well, the dialog fills in
 * the tax from the debit account, which the last test follows through keyboard, input method and
 * focus changes.
 */
#include "orvane/ui/card_account_dialog.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class CardAccountDialogTest : public test::TestEnv {
protected:
    static QPushButton* ok_button(QDialog& d) {
        return d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    }
    // The entries in display order, so one comparison checks both the content and the order of a
    // list.
    static QStringList items(const QComboBox* c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        return out;
    }
    const QStringList kanjo{"消耗品費", "会議費", "旅費交通費"};
};

TEST_F(CardAccountDialogTest, NewCardFormAndResult) {
    // Built without a stored card, which is what gives the registering title and the default
    // values checked below.
    CardAccountDialog d(kanjo);
    EXPECT_EQ(d.windowTitle(), "カードの登録");
    EXPECT_GE(d.minimumWidth(), 460);
    EXPECT_EQ(ok_button(d)->text(), "保存");
    EXPECT_EQ(d.name_edit->placeholderText(), "例）〇〇カード");
    EXPECT_EQ(items(d.kasi_combo), (QStringList{"未払金", "未払費用"}));
    EXPECT_TRUE(d.kasi_combo->isEditable());
    EXPECT_EQ(d.kasi_combo->currentText(), "未払金");
    EXPECT_EQ(d.kasi_hojo_edit->placeholderText(), "カード会社（補助）");
    EXPECT_EQ(items(d.kari_combo), kanjo);
    EXPECT_FALSE(d.zei_combo->isEditable());
    EXPECT_EQ(items(d.zei_combo), ZEI_KARI);
    EXPECT_EQ(d.zei_combo->currentText(), "課税仕入");
    bool note = false;
    // The two literals join into one string. The flag stays true once a label has matched,
    // whatever labels follow.
    for (auto* l : d.findChildren<QLabel*>())
        note = note || l->text() == "貸方は未払金（カード会社）。借方科目の初期値です。"
                                    "※学習していない取引先には、この借方科目が設定されます。";
    EXPECT_TRUE(note);

    // An empty name warns and keeps the dialog open.
    d.name_edit->setText("   ");
    // open() returns at once, unlike exec(), so the test itself can press the button and then see
    // whether the dialog is still visible.
    d.open();
    ok_button(d)->click();
    EXPECT_TRUE(d.isVisible());
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->title, "入力エラー");
    EXPECT_EQ(prompts.last()->text, "カード名を入力してください。");

    d.name_edit->setText("  法人カード ");
    d.kasi_combo->setCurrentText("  ");  // cleared: 未払金
    d.kasi_hojo_edit->setText(" 三井住友 ");
    // An account outside the offered list is accepted here and comes back without its spaces.
    d.kari_combo->setCurrentText(" 手入力の科目 ");
    d.zei_combo->setCurrentText("課税仕入8");
    ok_button(d)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    const CardAccount c = d.result_card();
    // A card that has not been stored yet carries id 0.
    EXPECT_EQ(c.id, 0);
    EXPECT_EQ(c.name, "法人カード");
    EXPECT_EQ(c.kasi_kanjo, "未払金");
    EXPECT_EQ(c.kasi_hojo, "三井住友");
    EXPECT_EQ(c.def_kari_kanjo, "手入力の科目");
    EXPECT_EQ(c.def_kari_zei, "課税仕入8");
}

TEST_F(CardAccountDialogTest, StoredCardKeepsItsValues) {
    CardAccount stored;
    stored.id = 7;
    stored.name = "旧カード";
    stored.kasi_kanjo = "未払費用";
    stored.def_kari_kanjo = "会議費";
    stored.def_kari_zei = "課税仕入軽";  // outside the list
    stored.last_date = "2026-04-30";
    stored.balance = 1234;
    CardAccountDialog d(kanjo, stored);
    EXPECT_EQ(d.windowTitle(), "カード設定");
    EXPECT_EQ(d.name_edit->text(), "旧カード");
    EXPECT_EQ(d.kasi_combo->currentText(), "未払費用");
    EXPECT_EQ(d.kari_combo->currentText(), "会議費");
    // The stored tax is shown as an extra first entry and saved unchanged.
    EXPECT_EQ(d.zei_combo->currentText(), "課税仕入軽");
    // The stored tax comes in front of the usual list and replaces none of its entries.
    EXPECT_EQ(items(d.zei_combo), QStringList{"課税仕入軽"} + ZEI_KARI);
    const CardAccount c = d.result_card();
    EXPECT_EQ(c.id, 7);
    EXPECT_EQ(c.def_kari_zei, "課税仕入軽");
    // The date and balance are set on the stored card only and must come back with it, or saving
    // the dialog would wipe them.
    EXPECT_EQ(c.last_date, "2026-04-30");
    EXPECT_EQ(c.balance, 1234);
}

// With the client's master, the debit tax follows the account chosen or
// typed; the user may change it afterwards.
TEST_F(CardAccountDialogTest, TheTaxFollowsTheDebitAccount) {
    const QString db = named_client("c.db", "田中商店");
    {
        auto con = sql::Database::open(db);
        // Replaced by three accounts with three different taxes, so each change of account is
        // visible in the tax box. The connection closes with this block, before the dialog is
        // given the database.
        con.execute("DELETE FROM mst_kamoku");
        con.execute("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, default_zei, display_order, is_valid) VALUES"
                    " ('消耗品費', '費用', '課税仕入', 1, 1), ('会議費', '費用', '課税仕入8', 2, 1),"
                    " ('旅費交通費', '費用', '非課仕入', 3, 1)");
    }
    CardAccountDialog d(kanjo, std::nullopt, nullptr, db);
    d.show();
    // Focus changes take effect only in an active window, and the steps below depend on them.
    QApplication::setActiveWindow(&d);
    d.kari_combo->setCurrentIndex(0);
    d.kari_combo->setFocus();
    // One step down from index 0 reaches 会議費, whose tax in the master is 課税仕入8.
    QTest::keyClick(d.kari_combo, Qt::Key_Down);  // chosen: 会議費
    EXPECT_EQ(d.kari_combo->currentText(), "会議費");
    EXPECT_EQ(d.zei_combo->currentText(), "課税仕入8");
    // Changed by hand after the account set it. Moving the focus out of the account box must not
    // put the master's tax back.
    d.zei_combo->setCurrentText("課税仕入");
    d.zei_combo->setFocus();
    EXPECT_EQ(d.zei_combo->currentText(), "課税仕入");
    // Typed, as an input method commits it, and the field left.
    d.kari_combo->setFocus();
    // Selected first, so the committed text replaces 会議費 and is not inserted into it.
    d.kari_combo->lineEdit()->selectAll();
    QInputMethodEvent typed;
    typed.setCommitString("旅費交通費");
    QApplication::sendEvent(d.kari_combo->lineEdit(), &typed);
    // Leaving the field settles the typed account: 旅費交通費 brings 非課仕入, which now replaces the tax
    // set by hand.
    d.name_edit->setFocus();
    EXPECT_EQ(d.zei_combo->currentText(), "非課仕入");
    d.name_edit->setText("法人カード");
    ok_button(d)->click();
    EXPECT_EQ(d.result_card().def_kari_kanjo, "旅費交通費");
    EXPECT_EQ(d.result_card().def_kari_zei, "非課仕入");
}

}  // namespace
