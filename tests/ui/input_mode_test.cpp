/*
 * Drives the receipt entry form and the export action of a real main window the way a user would,
 * then checks the widgets, the client database, the prompts and the written CSV. The base fixture
 * creates a client database, saves its settings and opens it in the window; tests insert receipts
 * by SQL and bring them into the form by a reload or by opening an id. Answers to file prompts
 * must be set before the action that asks for them. The export fixtures build on the form's
 * fixture, so they share its clock, window and helpers.
 */
#include "orvane/core/bank_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/export_log.h"
#include "orvane/core/passbook.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/export_log_dialog.h"
#include "orvane/ui/input_mode.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/receipt_list.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QApplication>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>
#include <random>

using namespace orvane;

namespace {

// Shared state for the tests below. A subclass may change keiri, but only before this SetUp runs,
// because the client settings are saved from it there and the window opens the client afterwards.
class InputModeTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // Installed before the window exists, so whatever it stamps comes from clk. The saving
        // test relies on this when it expects an exact updated_at.
        set_clock(&clk);
        db = path("clients/a.db");
        QDir().mkpath(path("clients"));
        // The database is created and closed first; the settings repository and the window then
        // open the finished file by its path.
        init_db(db).close();
        ClientSettings cs;
        cs.client_name = "田中商店";
        cs.keiri_hoshiki = keiri;
        ClientSettingsRepository(db).save(cs);
        w = std::make_unique<MainWindow>();
        w->open_db(db);
        // A borrowed pointer to the window's own tab. It is valid only until w is reset in
        // TearDown.
        t = w->input_tab;
    }
    void TearDown() override {
        // The window goes while the clock and the test environment are still in place. The global
        // clock pointer is cleared next, since clk is a member and dies with the fixture.
        w.reset();
        set_clock(nullptr);
        TestEnv::TearDown();
    }

    // One receipt, then the workspace reload.
    void add(qint64 id, QVariantMap cols = {}, bool reload = true) {
        // Names, placeholders and values grow in the same pass over the map, so they stay in step.
        // Column names become part of the SQL text and only the values are bound: {"amount": 100}
        // gives "INSERT INTO receipt (id,amount) VALUES (?,?)".
        QStringList names{"id"}, marks{"?"};
        QVariantList values{id};
        for (auto it = cols.cbegin(); it != cols.cend(); ++it) {
            names << it.key();
            marks << "?";
            values << it.value();
        }
        w->con()->execute(QString("INSERT INTO receipt (%1) VALUES (%2)").arg(names.join(','), marks.join(',')),
                          values);
        // Tests that insert several receipts can pass false for all but the last, so the window
        // loads them in one go.
        if (reload) w->reload_all();
    }
    // Reads the stored row, not the form, so a check with it shows what was really written. The
    // column name is spliced into the SQL and must be a literal from the test.
    QVariant col(qint64 id, const QString& c) {
        return w->con()->scalar(QString("SELECT %1 FROM receipt WHERE id = ?").arg(c), {id});
    }
    void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    test::FixedClock clk;
    // The tax-inclusive method is the default; TaxExclusiveClientTest replaces it.
    QString keiri = "税込経理";
    QString db;
    std::unique_ptr<MainWindow> w;
    InputModeTab* t = nullptr;
};

}  // namespace

TEST_F(InputModeTest, LoadsReceiptsAndStepsThroughAllIdsInOrder) {
    // The state before any receipt exists: no position, and a hint in place of the picture.
    EXPECT_EQ(t->page_label->text(), "0 / 0");
    EXPECT_EQ(t->image_label->text(), "領収書を選択するとここに表示されます");
    // The ids 3, 7 and 12 leave gaps, so a position can't be mistaken for an id. This receipt
    // stores the account 未確定, which the form shows as empty, and leaves out both tax categories
    // and the credit account, so the defaults 課税仕入, 対象外 and 現金 appear.
    add(3, {{"receipt_date", "2024-05-01"}, {"amount", 12345.0}, {"shop_name", "Aパーキング"}, {"tekiyo2", "駐車代"},
            {"tekiyo", "保存された摘要"}, {"kari_kanjo", "未確定"}, {"industry", "駐車場"}, {"exclude_flg", 1},
            {"qualified", 1}, {"invoice_no", "T1234567890123"}, {"memo", "メモ"}, {"kari_hojo", "A"},
            {"status", "exported"}, {"invoice_exempt", 1}});
    add(7, {{"kari_kanjo", "旅費交通費"}, {"kasi_kanjo", "普通預金"}, {"kari_zei", "対象外"}, {"kasi_zei", "課税仕入"}});
    add(12);

    // The first receipt after the reload, the stored description shown.
    EXPECT_EQ(t->page_label->text(), "1 / 3");
    EXPECT_FALSE(t->btn_prev->isEnabled());
    EXPECT_TRUE(t->btn_next->isEnabled());
    EXPECT_EQ(t->f_id->text(), "3");
    EXPECT_EQ(t->f_date->text(), "2024-05-01");
    EXPECT_EQ(t->f_amount->text(), "12,345");
    EXPECT_TRUE(t->f_exclude->isChecked());
    EXPECT_EQ(t->f_industry->text(), "駐車場");
    EXPECT_EQ(t->f_tekiyo->text(), "保存された摘要");
    EXPECT_EQ(t->f_kari_kanjo->currentText(), "");
    EXPECT_EQ(t->f_kari_hojo->currentText(), "A");
    EXPECT_EQ(t->f_kari_zei->currentText(), "課税仕入");
    EXPECT_EQ(t->f_kasi_kanjo->currentText(), "現金");
    EXPECT_EQ(t->f_kasi_zei->currentText(), "対象外");
    EXPECT_TRUE(t->f_qualified->isChecked());
    EXPECT_TRUE(t->f_exempt->isChecked());
    EXPECT_EQ(t->f_invoice_no->text(), "T1234567890123");
    EXPECT_EQ(t->f_memo->toPlainText(), "メモ");
    // No image path was stored. The message differs from the hint shown when there is no receipt
    // at all.
    EXPECT_EQ(t->image_label->text(), "画像を表示できません");

    click(t->btn_next);
    EXPECT_EQ(t->page_label->text(), "2 / 3");
    EXPECT_EQ(t->f_kari_kanjo->currentText(), "旅費交通費");
    EXPECT_EQ(t->f_kasi_kanjo->currentText(), "普通預金");
    EXPECT_EQ(t->f_kari_zei->currentText(), "対象外");
    EXPECT_EQ(t->f_kasi_zei->currentText(), "課税仕入");
    // Receipt 3 had both boxes ticked and this one stores neither flag, so a tick left over from
    // the previous receipt would show here.
    EXPECT_FALSE(t->f_exclude->isChecked());
    EXPECT_FALSE(t->f_exempt->isChecked());
    click(t->btn_next);
    EXPECT_EQ(t->f_id->text(), "12");
    EXPECT_FALSE(t->btn_next->isEnabled());
    // A disabled button ignores clicks, so it is forced on to let the click reach the handler and
    // test its own bound.
    t->btn_next->setEnabled(true);  // the end holds even when asked
    click(t->btn_next);
    EXPECT_EQ(t->f_id->text(), "12");
    click(t->btn_prev);
    EXPECT_EQ(t->f_id->text(), "7");

    w->tabs->setCurrentIndex(1);
    // Opening by id has to bring the input tab to the front as well as select the receipt.
    w->_open_input_by_id(3);
    EXPECT_EQ(w->tabs->currentIndex(), 2);
    EXPECT_EQ(t->f_id->text(), "3");
    w->tabs->setCurrentIndex(0);
    // An unknown id changes nothing: the current tab stays in front and the form keeps receipt 3.
    w->_open_input_by_id(99);
    EXPECT_EQ(w->tabs->currentIndex(), 0);
    EXPECT_EQ(t->f_id->text(), "3");
}

TEST_F(InputModeTest, SavingWritesTheFormAndKeepsTheStatus) {
    add(1, {{"status", "analyzed"}, {"amount", 100.0}});
    // The spaces around several of these values are deliberate. The checks below expect them
    // trimmed and the date rewritten as 2024-05-01.
    t->f_date->setText(" 2024/5/1 ");
    t->f_amount->setValue(5000);
    t->f_exclude->setChecked(true);
    t->f_industry->setText(" 飲食 ");
    t->f_shop->setText(" 喫茶店 ");
    t->f_tekiyo2->setText("打合せ");
    t->f_kari_kanjo->setEditText(" 会議費 ");
    t->f_kari_hojo->setEditText("社内");
    t->f_kari_zei->setCurrentText("課税仕入8");
    t->f_kasi_kanjo->setEditText("未払金");
    t->f_kasi_zei->setCurrentText("対象外");
    t->f_qualified->setChecked(true);
    t->f_exempt->setChecked(true);
    t->f_invoice_no->setText(" T1111111111111 ");
    t->f_memo->setPlainText(" 確認済 ");
    click(t->btn_save);

    const QList<QVariantMap> rows = w->con()->query("SELECT * FROM receipt WHERE id = 1");
    const QVariantMap& r = rows.value(0);
    EXPECT_EQ(r.value("receipt_date").toString(), "2024-05-01");
    EXPECT_EQ(r.value("amount").toDouble(), 5000.0);
    EXPECT_EQ(r.value("exclude_flg").toInt(), 1);
    EXPECT_EQ(r.value("industry").toString(), "飲食");
    EXPECT_EQ(r.value("shop_name").toString(), "喫茶店");
    EXPECT_EQ(r.value("tekiyo2").toString(), "打合せ");
    // The description field was never touched, so it is made from payee and content, joined by a
    // full-width space. The payee's outer spaces must not end up inside it.
    EXPECT_EQ(r.value("tekiyo").toString(), "喫茶店　打合せ");
    EXPECT_EQ(r.value("kari_kanjo").toString(), "会議費");
    EXPECT_EQ(r.value("kari_hojo").toString(), "社内");
    EXPECT_EQ(r.value("kari_zei").toString(), "課税仕入8");
    EXPECT_EQ(r.value("kasi_kanjo").toString(), "未払金");
    EXPECT_EQ(r.value("kasi_zei").toString(), "対象外");
    EXPECT_EQ(r.value("qualified").toInt(), 1);
    EXPECT_EQ(r.value("invoice_exempt").toInt(), 1);
    EXPECT_EQ(r.value("invoice_no").toString(), "T1111111111111");
    EXPECT_EQ(r.value("memo").toString(), "確認済");
    // The row began as analyzed, and a plain save must leave it there; only confirming or
    // exporting moves a receipt on.
    EXPECT_EQ(r.value("status").toString(), "analyzed");
    EXPECT_EQ(r.value("updated_at").toString(), "2025-06-01 10:00:00");
    EXPECT_EQ(w->statusBar()->currentMessage(), "id=1 を保存しました");
}

TEST_F(InputModeTest, DatesAndAmountsSurviveALoadAndSave) {
    struct Case {
        QVariant stored_amount;
        const char* typed_date;
        double saved_amount;
        const char* saved_date;
    };
    const Case cases[] = {
        {-500.0, "2024-5-1", -500.0, "2024-05-01"},
        {1234.5, "２０２４年５月１日", 1234.5, "2024-05-01"},
        {5e12, "2024-13-01", 5e12, "2024-13-01"},  // beyond the field, not a date
        {QVariant(), "", 0.0, ""},
    };
    // Incremented before use, so the cases get ids 1 to 4 and a failure message names the case. Id
    // 2, which holds 1234.5, is used again after the loop.
    qint64 id = 0;
    for (const Case& c : cases) {
        add(++id, {{"amount", c.stored_amount}});
        w->_open_input_by_id(id);
        t->f_date->setText(c.typed_date);
        click(t->btn_save);
        EXPECT_EQ(col(id, "amount").toDouble(), c.saved_amount) << id;
        EXPECT_EQ(col(id, "receipt_date").toString(), c.saved_date) << id;
    }
    // A typed amount replaces the stored one; the field holds no fractions
    // and stays within a trillion either way.
    w->_open_input_by_id(2);
    t->f_amount->clear();
    // Typed key by key rather than with setValue, so the input passes through the field's own
    // editing and limits. The value is exactly the lower bound and must be accepted.
    QTest::keyClicks(t->f_amount, "-1000000000000");
    click(t->btn_save);
    EXPECT_EQ(col(2, "amount").toDouble(), -1e12);
    // A second edit of the same receipt: the amount just saved must give way to the newly typed
    // one.
    t->f_amount->clear();
    QTest::keyClicks(t->f_amount, "2500");
    click(t->btn_save);
    EXPECT_EQ(col(2, "amount").toDouble(), 2500.0);
}

TEST_F(InputModeTest, DescriptionFollowsPayeeAndContentUntilTyped) {
    add(1);
    t->f_shop->setText("Aパーキング");
    t->f_tekiyo2->setText("駐車代");
    EXPECT_EQ(t->f_tekiyo->text(), "Aパーキング　駐車代");
    // setText emits textChanged but not textEdited, so this works only while the form notices a
    // changed description without depending on textEdited. From here on a new payee must leave the
    // text alone.
    t->f_tekiyo->setText("駐車場代");
    t->f_shop->setText("Bパーキング");
    EXPECT_EQ(t->f_tekiyo->text(), "駐車場代");

    // A stored description counts as automatic right after loading.
    add(2, {{"shop_name", "店"}, {"tekiyo", "前の摘要"}});
    w->_open_input_by_id(2);
    EXPECT_EQ(t->f_tekiyo->text(), "前の摘要");
    // The stored text was not what payee and content would give, yet the first change to either
    // replaces it, because nobody has typed in the field since the load.
    t->f_tekiyo2->setText("文具");
    EXPECT_EQ(t->f_tekiyo->text(), "店　文具");

    // An emptied description is rebuilt on save.
    t->f_tekiyo->clear();
    // The cleared field reaches the save empty; what is stored must be the joined payee and
    // content, not an empty string.
    click(t->btn_save);
    EXPECT_EQ(col(2, "tekiyo").toString(), "店　文具");
}

TEST_F(InputModeTest, DebitAccountSetsTheClientsTaxCategory) {
    // The stored category 課税仕入8 is not the one 普通預金 leads to, so a change to 対象外 can only come
    // from choosing the account.
    add(1, {{"kari_zei", "課税仕入8"}, {"kari_kanjo", "普通預金"}});
    // Chosen from the list.
    const int idx = t->f_kari_kanjo->findText("普通預金");
    ASSERT_GE(idx, 0);
    t->f_kari_kanjo->setCurrentIndex(idx);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex, so
    // the test sends the signal itself.
    emit t->f_kari_kanjo->activated(idx);
    EXPECT_EQ(t->f_kari_zei->currentText(), "対象外");

    struct Case {
        const char* typed;
        const char* zei;
    };
    for (const Case& c : {Case{"売上高", "課税売上"}, Case{"仮払金", "対象外"}, Case{"旅費交通費", "課税仕入"}}) {
        // Reset before each case to a value that none of them expects, so a handler that does
        // nothing fails all three.
        t->f_kari_zei->setCurrentText("課税仕入8");
        // As typed by the user (the key simulator takes ASCII only).
        t->f_kari_kanjo->lineEdit()->setText(c.typed);
        // setText clears the line edit's modified flag, so it is set by hand to look like typing.
        // Return then makes the line edit emit editingFinished.
        t->f_kari_kanjo->lineEdit()->setModified(true);
        QTest::keyClick(t->f_kari_kanjo->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(t->f_kari_zei->currentText(), c.zei) << c.typed;
    }
    // Leaving the field untouched keeps the stored category.
    w->_open_input_by_id(1);
    // Nothing was saved above, so reopening brings back 課税仕入8. Qt also emits editingFinished when
    // a field merely loses focus, so the signal without any typing must not replace the stored
    // category.
    emit t->f_kari_kanjo->lineEdit()->editingFinished();
    EXPECT_EQ(t->f_kari_zei->currentText(), "課税仕入8");
}

TEST_F(InputModeTest, StoredTaxOutsideTheListIsShownAndKept) {
    // Neither category is in the form's list. Each must be added for this receipt, or the combo
    // box could not show it and the next save would lose it.
    add(1, {{"kari_zei", "課対仕入10%旧"}, {"kasi_zei", "古い区分"}});
    add(2);
    w->_open_input_by_id(1);
    EXPECT_EQ(t->f_kari_zei->itemText(0), "課対仕入10%旧");
    EXPECT_EQ(t->f_kari_zei->currentText(), "課対仕入10%旧");
    EXPECT_EQ(t->f_kasi_zei->currentText(), "古い区分");
    click(t->btn_save);
    EXPECT_EQ(col(1, "kari_zei").toString(), "課対仕入10%旧");
    EXPECT_EQ(col(1, "kasi_zei").toString(), "古い区分");

    // The next receipt gets the plain list back.
    click(t->btn_next);
    // The extra entry belongs to receipt 1 only. If it stayed in the list, it could be picked for
    // receipts that never had it.
    EXPECT_EQ(t->f_kari_zei->findText("課対仕入10%旧"), -1);
    EXPECT_EQ(t->f_kari_zei->currentText(), "課税仕入");
    // The credit list has its usual first entry again, where 古い区分 would otherwise still stand.
    EXPECT_EQ(t->f_kasi_zei->itemText(0), "対象外");
}

TEST_F(InputModeTest, ConfirmNeedsAmountAndAccountThenLearnsAndMovesOn) {
    // Receipt 1 lacks an amount, receipt 2 an account, since 未確定 counts as none, and receipt 3 is
    // complete but already exported.
    add(1, {{"amount", 0.0}, {"kari_kanjo", "消耗品費"}, {"status", "analyzed"}});
    add(2, {{"amount", 800.0}, {"kari_kanjo", "未確定"}, {"status", "analyzed"}});
    add(3, {{"amount", 1500.0}, {"kari_kanjo", "消耗品費"}, {"shop_name", "ロフト 渋谷店"}, {"status", "exported"}});

    // Either gap alone must block the confirmation, with one warning, the status unchanged and the
    // same receipt still shown. The prompts are cleared in each pass so that the count covers one
    // click.
    for (qint64 id : {1, 2}) {
        w->_open_input_by_id(id);
        prompts.clear();
        click(t->btn_confirm);
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, "warning");
        EXPECT_EQ(prompts.shown[0].title, "確定不可");
        EXPECT_EQ(prompts.shown[0].text, "金額と借方科目を入力してください。");
        EXPECT_EQ(col(id, "status").toString(), "analyzed");
        EXPECT_EQ(t->f_id->text(), QString::number(id));
    }

    // The second receipt, completed in the form.
    t->f_kari_kanjo->setEditText("新聞図書費");
    t->f_shop->setText("ロフト 渋谷店");
    click(t->btn_confirm);
    EXPECT_EQ(col(2, "status").toString(), "confirmed");
    EXPECT_EQ(col(2, "kari_kanjo").toString(), "新聞図書費");
    EXPECT_EQ(w->statusBar()->currentMessage(), "id=2 を確定・学習しました");
    EXPECT_EQ(t->f_id->text(), "3");
    // Read without a WHERE clause, so a row learnt by mistake from the two refused confirmations
    // could turn up here.
    EXPECT_EQ(w->con()->scalar("SELECT kari_kanjo FROM learn_kanjo").toString(), "新聞図書費");

    // The last one stays shown, now confirmed whatever it was before.
    click(t->btn_confirm);
    // It was exported before, and confirming sets it back. With no receipt after it the form stays
    // where it is and does not wrap round to the first.
    EXPECT_EQ(col(3, "status").toString(), "confirmed");
    EXPECT_EQ(t->f_id->text(), "3");
    EXPECT_EQ(t->page_label->text(), "3 / 3");

    // Learning writes the fields and keeps the status.
    w->_open_input_by_id(1);
    t->f_kari_kanjo->setEditText("会議費");
    t->f_shop->setText("喫茶ルノアール");
    // The amount is still 0, which stopped the confirmation earlier. Learning the account does not
    // need an amount.
    click(t->btn_learn);
    EXPECT_EQ(col(1, "status").toString(), "analyzed");
    EXPECT_EQ(col(1, "kari_kanjo").toString(), "会議費");
    EXPECT_EQ(w->statusBar()->currentMessage(), "id=1 の科目を学習しました");
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM learn_kanjo WHERE kari_kanjo = '会議費'").toInt(), 1);
}

// A receipt in another currency shows its own amount under the amount
// field and is confirmed only once the yen amount is in it.
TEST_F(InputModeTest, AReceiptInAnotherCurrencyIsConfirmedWithItsYenAmount) {
    add(1, {{"amount", 0.0}, {"kari_kanjo", "会議費"}, {"status", "unconverted"}, {"currency", "USD"},
            {"foreign_amount", 12.5}});
    add(2, {{"amount", 800.0}, {"kari_kanjo", "会議費"}, {"status", "analyzed"}});
    w->_open_input_by_id(1);
    // isHidden tells whether the note itself was hidden. isVisible would be false either way,
    // because this window is never shown.
    EXPECT_FALSE(t->f_currency_note->isHidden());
    EXPECT_EQ(t->f_currency_note->text(), "外貨建て: USD 12.50　金額には円換算額を入力してください。");
    prompts.clear();
    click(t->btn_confirm);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, "確定不可");
    // Same title as the ordinary refusal but a text of its own, so the user learns that a
    // converted amount is wanted. The foreign amount has two decimals: 12.5 reads 12.50.
    EXPECT_EQ(prompts.shown[0].text, "USD 12.50 の外貨建ての書類です。円換算額を金額に入力してから確定してください。");
    EXPECT_EQ(col(1, "status").toString(), "unconverted");

    t->f_amount->setValue(1900);
    click(t->btn_confirm);
    EXPECT_EQ(col(1, "status").toString(), "confirmed");
    EXPECT_EQ(col(1, "amount").toDouble(), 1900);
    // Confirming adds the yen amount and leaves the original currency on the record.
    EXPECT_EQ(col(1, "currency").toString(), "USD");
    // The next one is in yen: no note.
    EXPECT_EQ(t->f_id->text(), "2");
    EXPECT_TRUE(t->f_currency_note->isHidden());
}

TEST_F(InputModeTest, ImageIsFittedAndZoomedWithinBounds) {
    QImage img(100, 50, QImage::Format_RGB32);
    img.fill(Qt::white);
    // The temporary painter ends with this statement, so the image is no longer being painted on
    // when it is saved.
    QPainter(&img).fillRect(10, 10, 30, 30, Qt::red);
    const QString file = path("clients/a_images/r1.png");
    QDir().mkpath(path("clients/a_images"));
    ASSERT_TRUE(img.save(file));
    add(1, {{"image_path", file}});
    // The path is stored but no such file exists, so this receipt takes the failed-load branch.
    add(2, {{"image_path", path("clients/a_images/gone.png")}});
    w->_open_input_by_id(1);

    auto width = [&] { return t->image_label->pixmap().width(); };
    EXPECT_EQ(width(), 100);  // narrower than the pane: its own size
    // Enough clicks to run past the bound: twelve steps of 1.25 would be over 14 times the size,
    // but the width stops at 600, six times the fitted 100. The thirty clicks back stop at 10, a
    // tenth of it.
    for (int i = 0; i < 12; ++i) click(t->btn_zoom_in);
    EXPECT_EQ(width(), 600);
    for (int i = 0; i < 30; ++i) click(t->btn_zoom_out);
    EXPECT_EQ(width(), 10);
    click(t->btn_fit);
    EXPECT_EQ(width(), 100);

    click(t->btn_next);
    EXPECT_EQ(t->image_label->text(), "画像を表示できません");
    click(t->btn_zoom_in);  // nothing to zoom
    // Zooming must cope with having no picture loaded and must not put one in place of the
    // message.
    EXPECT_TRUE(t->image_label->pixmap().isNull());
}

TEST_F(InputModeTest, ReloadKeepsThePositionInsideTheSequence) {
    for (qint64 id : {1, 2, 3}) add(id);
    w->_open_input_by_id(2);
    // The form stood at position 2 of 3. With ids 1 and 3 left, position 2 is receipt 3; once that
    // is gone too, the position falls back to the last receipt, 1 of 1.
    w->con()->execute("DELETE FROM receipt WHERE id = 2");
    w->reload_all();
    EXPECT_EQ(t->f_id->text(), "3");  // the one that took its place
    EXPECT_EQ(t->page_label->text(), "2 / 2");
    w->con()->execute("DELETE FROM receipt WHERE id = 3");
    w->reload_all();
    EXPECT_EQ(t->f_id->text(), "1");
    EXPECT_EQ(t->page_label->text(), "1 / 1");
    w->con()->execute("DELETE FROM receipt");
    w->reload_all();
    EXPECT_EQ(t->page_label->text(), "0 / 0");
    EXPECT_FALSE(t->btn_prev->isEnabled());
    EXPECT_FALSE(t->btn_next->isEnabled());
}

// With no receipt left to show (all gone, or another client without
// receipts opened) the form shows nothing of the receipt it held before.
TEST_F(InputModeTest, WithNoReceiptToShowTheFormIsEmpty) {
    // The file starts out empty and is overwritten with a real picture below, so the fill helper
    // can insist that the form shows one.
    const QString img = write_file("img/r.png", QByteArray());
    {
        QImage pic(120, 80, QImage::Format_RGB32);
        pic.fill(Qt::white);
        ASSERT_TRUE(pic.save(img));
    }
    // Reused for both ways of losing the receipt. Id 1 is free again the second time because the
    // table was emptied in between. A failing ASSERT here leaves only the lambda, not the test.
    const auto fill = [&] {
        add(1, {{"status", "confirmed"}, {"receipt_date", "2025-05-04"}, {"amount", 5600}, {"shop_name", "ローソン"},
                {"tekiyo", "ローソン 文房具"}, {"kari_kanjo", "会議費"}, {"invoice_no", "T1234567890123"},
                {"qualified", 1}, {"invoice_exempt", 1}, {"memo", "メモ"}, {"image_path", img}});
        w->_open_input_by_id(1);
        ASSERT_EQ(t->f_id->text(), "1");
        ASSERT_FALSE(t->image_label->pixmap().isNull());
    };
    // Looks at several kinds of widget, since a field forgotten when the form is cleared would
    // show the old receipt's data under no receipt or under another client.
    const auto empty = [&] {
        EXPECT_EQ(t->page_label->text(), "0 / 0");
        for (QLineEdit* e : {t->f_id, t->f_date, t->f_shop, t->f_tekiyo, t->f_invoice_no}) EXPECT_TRUE(e->text().isEmpty());
        EXPECT_EQ(t->f_amount->value(), 0);
        EXPECT_TRUE(t->f_kari_kanjo->currentText().isEmpty());
        EXPECT_FALSE(t->f_qualified->isChecked());
        EXPECT_FALSE(t->f_exempt->isChecked());
        EXPECT_TRUE(t->f_memo->toPlainText().isEmpty());
        EXPECT_TRUE(t->image_label->pixmap().isNull());
        EXPECT_EQ(t->image_label->text(), "領収書を選択するとここに表示されます");
    };
    fill();
    w->con()->execute("DELETE FROM receipt");
    w->reload_all();
    empty();

    fill();
    // The second way to end with no receipt: a new client with an empty database is opened while
    // receipt 1 of the first client is on screen.
    const QString other = path("clients/b.db");
    init_db(other).close();
    w->open_db(other);
    ASSERT_EQ(w->db_path(), QFileInfo(other).absoluteFilePath());
    empty();
    // Nothing to save: the other client's receipt is not written into this one.
    click(t->btn_save);
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM receipt").toInt(), 0);
}

// ---- the export action

class ReceiptExportActionTest : public InputModeTest {
protected:
    QString out() { return path("clients/領収書_弥生インポート.csv"); }
    QStringList file_lines() {
        QFile f(out());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        // Strict decoding also checks that the file is valid CP932. Rows end in CRLF, so the split
        // leaves an empty last piece, which is dropped. A file that can't be decoded becomes an
        // empty string and so gives no lines, which the callers' size checks catch.
        QStringList l = cp932::decode_strict(f.readAll()).value_or(QString()).split("\r\n");
        l.removeLast();
        return l;
    }
    int count(const QString& table) { return w->con()->scalar("SELECT COUNT(*) FROM " + table).toInt(); }
};

TEST_F(ReceiptExportActionTest, NothingToExportOrCancelledWritesNothing) {
    // Neither receipt is waiting for export: the first is confirmed but excluded, the second has
    // been exported before.
    add(1, {{"status", "confirmed"}, {"exclude_flg", 1}, {"amount", 100.0}, {"kari_kanjo", "雑費"}});
    add(2, {{"status", "exported"}, {"output_flg", 1}, {"amount", 100.0}, {"kari_kanjo", "雑費"}});
    w->act_export->trigger();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "information");
    EXPECT_EQ(prompts.shown[0].title, "弥生CSV出力");
    EXPECT_EQ(prompts.shown[0].text, "未書出しの確定仕訳がありません。");

    add(3, {{"status", "confirmed"}, {"amount", 100.0}, {"kari_kanjo", "雑費"}, {"receipt_date", "2025-05-10"}});
    prompts.clear();
    // With a receipt to write the save dialog does open; cancelling it must leave no file, no mark
    // and no history.
    prompts.answer_cancel();
    w->act_export->trigger();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "save");
    EXPECT_EQ(prompts.shown[0].title, "弥生CSVを保存");
    EXPECT_FALSE(QFile::exists(out()));
    EXPECT_EQ(col(3, "status").toString(), "confirmed");
    EXPECT_EQ(count("output_hist"), 0);
}

TEST_F(ReceiptExportActionTest, ExportWritesMarksThenRecordsHistoryAndLog) {
    // Only this receipt can be written. The next has no amount, the third no account, and the
    // fourth is excluded.
    add(1, {{"status", "confirmed"}, {"amount", 1100.0}, {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入"},
            {"receipt_date", "2025-05-10"}, {"shop_name", "文具店"}, {"tekiyo", "文具"}, {"image_path", "/x/r1.png"}},
        false);
    add(2, {{"status", "confirmed"}, {"amount", 0.0}, {"kari_kanjo", "消耗品費"}}, false);
    add(3, {{"status", "confirmed"}, {"amount", 500.0}, {"kari_kanjo", "未確定"}}, false);
    add(4, {{"status", "confirmed"}, {"amount", 700.0}, {"kari_kanjo", "雑費"}, {"exclude_flg", 1}});

    // Each trace row notes how many receipts were marked when it was written.
    w->con()->exec(
        "CREATE TABLE probe (tbl TEXT, marked INTEGER);"
        "CREATE TRIGGER probe_hist AFTER INSERT ON output_hist BEGIN INSERT INTO probe SELECT 'hist', "
        "COUNT(*) FROM receipt WHERE status = 'exported'; END;"
        "CREATE TRIGGER probe_log AFTER INSERT ON denshi_log BEGIN INSERT INTO probe SELECT 'log', "
        "COUNT(*) FROM receipt WHERE status = 'exported'; END;");
    prompts.answer(out());
    w->act_export->trigger();

    const QStringList l = file_lines();
    ASSERT_EQ(l.size(), 1);
    // This client keeps tax-inclusive books, so the tax column is 0 and the amount is the full
    // 1100. The receipt's 課税仕入 comes out as a detailed category containing 込, unlike the one in
    // TaxExclusiveClientTest.
    EXPECT_TRUE(l[0].startsWith(R"("2000","","","2025/05/10","消耗品費","","","課対仕入込10%区分80%","1100","0","現金")"));
    EXPECT_EQ(col(1, "status").toString(), "exported");
    for (qint64 id : {2, 3, 4}) EXPECT_EQ(col(id, "status").toString(), "confirmed") << id;

    const QList<QVariantMap> hist = w->con()->query("SELECT * FROM output_hist");
    ASSERT_EQ(hist.size(), 1);
    EXPECT_EQ(hist[0].value("category").toString(), "領収書");
    EXPECT_EQ(hist[0].value("title").toString(), "領収書");
    // The history and the log store the bare file name, without the folder the user chose.
    EXPECT_EQ(hist[0].value("filename").toString(), "領収書_弥生インポート.csv");
    EXPECT_EQ(hist[0].value("row_count").toInt(), 1);
    const QList<QVariantMap> log = w->con()->query("SELECT * FROM denshi_log");
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].value("txn_date").toString(), "2025-05-10");
    EXPECT_EQ(log[0].value("amount").toDouble(), 1100.0);
    EXPECT_EQ(log[0].value("partner").toString(), "文具店");
    EXPECT_EQ(log[0].value("kanjo").toString(), "消耗品費");
    EXPECT_EQ(log[0].value("image_path").toString(), "/x/r1.png");
    EXPECT_EQ(log[0].value("csv_file").toString(), "領収書_弥生インポート.csv");

    // Ordered by rowid, the rows give the sequence of writes: history before log, and a count of 1
    // in both, so the receipt was already marked when each was written.
    const QList<QVariantMap> probe = w->con()->query("SELECT tbl, marked FROM probe ORDER BY rowid");
    ASSERT_EQ(probe.size(), 2);
    EXPECT_EQ(probe[0].value("tbl").toString(), "hist");
    EXPECT_EQ(probe[0].value("marked").toInt(), 1);
    EXPECT_EQ(probe[1].value("marked").toInt(), 1);

    const test::Shown* done = prompts.last("information");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->title, "弥生CSV出力 完了");
    // The 3 skipped receipts include the excluded one, which gets no line of its own. The last
    // line counts rows by cause; only receipt 2 has an amount of zero or less.
    EXPECT_EQ(done->text, "1件 出力しました。\n" + out() +
                              "\n\nスキップ 3件\nid=2: 金額または借方科目が未設定でスキップ\nid=3: "
                              "金額または借方科目が未設定でスキップ\n書き出さなかった行: 1 行（金額0以下）");

    // A second run finds nothing new; the log holds the receipt once.
    prompts.clear();
    // Moved out of the way because confirmed receipts that can't be written add their reasons to
    // the message, as OnlySkippedReceiptsAskNothingAndWriteNoFile shows. What remains is one
    // exported receipt and one excluded one.
    w->con()->execute("UPDATE receipt SET status = 'analyzed' WHERE id IN (2, 3)");
    w->act_export->trigger();
    EXPECT_EQ(prompts.last()->text, "未書出しの確定仕訳がありません。");
    EXPECT_EQ(count("denshi_log"), 1);
}

TEST_F(ReceiptExportActionTest, TheHistoryShowsTheAmountWritten) {
    add(1, {{"status", "confirmed"}, {"amount", 1100.0}, {"kari_kanjo", "消耗品費"}, {"receipt_date", "2025-05-10"}},
        false);
    add(2, {{"status", "confirmed"}, {"amount", 1460.0}, {"kari_kanjo", "会議費"}, {"receipt_date", "2025-05-11"}},
        false);
    // Not written: the history counts only what the file holds.
    add(3, {{"status", "analyzed"}, {"amount", 900.0}, {"kari_kanjo", "雑費"}}, false);
    add(4, {{"status", "confirmed"}, {"amount", 800.0}, {"kari_kanjo", "雑費"}, {"exclude_flg", 1}});
    prompts.answer(out());
    w->act_export->trigger();
    ASSERT_EQ(file_lines().size(), 2);
    // 1100 + 1460 = 2560. Adding either of the other two receipts, 900 or 800, would show in the
    // sum.
    EXPECT_EQ(w->con()->scalar("SELECT total_amount FROM output_hist").toDouble(), 2560.0);

    ExportLogDialog dlg(db);
    // Found by object name in the dialog, which opens the database by path on its own. This local
    // t hides the fixture's pointer to the form.
    auto* t = dlg.findChild<QTableView*>("log_table");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->model()->rowCount(), 1);
    // Column 4 holds the number of rows and column 5 the total, formatted with thousands
    // separators.
    EXPECT_EQ(t->model()->index(0, 4).data().toString(), "2");
    EXPECT_EQ(t->model()->index(0, 5).data().toString(), "2,560");
}

// The completion names the receipts and the rows of the file apart (a
// receipt of two rates is one compound entry of three rows, a description may
// hold a line break): the receipts are the e-bookkeeping records, the rows
// what the file holds and the export history counts. Over seeded mixes.
TEST_F(ReceiptExportActionTest, TheCompletionCountsReceiptsAndRowsAsTheLogAndTheHistoryDo) {
    // A fixed seed makes the mixes repeat. The raw generator output is used with a modulo because
    // the standard fixes the values of mt19937 but not those of its distributions.
    std::mt19937 gen(20261217);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // All three tables are emptied, so ids can start at 1 again and the counts below cover
        // this round only.
        w->con()->exec("DELETE FROM receipt; DELETE FROM output_hist; DELETE FROM denshi_log;");
        const int n = 1 + int(gen() % 5);
        for (int i = 1; i <= n; ++i) {
            QVariantMap r{{"status", "confirmed"}, {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入"},
                          {"receipt_date", QString("2025-05-%1").arg(i, 2, 10, QChar('0'))},
                          {"shop_name", "店"}, {"tekiyo", gen() % 3 == 0 ? "文具\n雑貨" : "文具"}};
            if (gen() % 2) {
                // The printed rates add up to the total, 1100 + 540 = 1640. A receipt like this
                // becomes the three-row entry, one without the split a single row.
                r.insert({{"amount", 1640.0}, {"amount_10", 1100.0}, {"tax_10", 100.0}, {"amount_8", 540.0}, {"tax_8", 40.0}});
            } else {
                r.insert({{"amount", 1100.0}});
            }
            add(i, r, i == n);
        }
        // Removed so that a round whose export fails can't pass by reading the previous round's
        // file.
        QFile::remove(out());
        prompts.clear();
        prompts.answer(out());
        w->act_export->trigger();
        const test::Shown* done = prompts.last("information");
        ASSERT_NE(done, nullptr);
        QFile f(out());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        int rows = 0;
        // Counts row starts instead of line breaks, because a description with a break in it runs
        // over two lines. Splitting the raw bytes is sound in CP932, where a line feed never
        // occurs inside a two-byte character.
        for (const QByteArray& l : bytes.split('\n')) rows += l.startsWith("\"2");  // every row's flag, 2000 or 21xx
        const int logged = count("denshi_log");
        EXPECT_EQ(logged, n);
        // The two counts differ as soon as a receipt has two rates: one such receipt and one plain
        // one make 2 log records but 4 rows.
        EXPECT_EQ(w->con()->scalar("SELECT row_count FROM output_hist").toInt(), rows);
        EXPECT_EQ(done->text, QString("%1件 出力しました。\n%2").arg(logged).arg(out()));
    }
}

// A return is written as the expense reversed, for its size: the
// e-bookkeeping record holds that amount, so a search by it finds the return.
TEST_F(ReceiptExportActionTest, AReturnIsLoggedAsWrittenAndFoundByItsAmount) {
    add(1, {{"status", "confirmed"}, {"amount", -3300.0}, {"kari_kanjo", "消耗品費"}, {"receipt_date", "2025-05-12"},
            {"shop_name", "文具店"}, {"tekiyo", "文具店 返品"}},
        false);
    prompts.answer(out());
    w->act_export->trigger();
    const QStringList l = file_lines();
    ASSERT_EQ(l.size(), 1);
    // Cuts off the outermost quotes and splits on the quote-comma-quote between fields, which
    // works because each field is quoted. The size check guards the fixed positions used next.
    const QStringList f = l[0].mid(1, l[0].size() - 2).split("\",\"");
    ASSERT_EQ(f.size(), 25);
    EXPECT_EQ(f[10], "消耗品費");  // reversed: the expense on the credit side
    EXPECT_EQ(f[14], "3300");
    const QList<QVariantMap> log = w->con()->query("SELECT amount FROM denshi_log");
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0].value("amount").toDouble(), 3300.0);
    // The range 3000 to 4000 would miss a stored -3300, so a hit shows that the record holds the
    // positive size.
    const QList<QVariantMap> found = export_log::search_denshi(*w->con(), {}, {}, 3000.0, 4000.0);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].value("partner").toString(), "文具店");
}

TEST_F(ReceiptExportActionTest, OnlySkippedReceiptsAskNothingAndWriteNoFile) {
    add(1, {{"status", "confirmed"}, {"amount", 0.0}, {"kari_kanjo", "雑費"}, {"receipt_date", "2025-05-10"}});
    w->act_export->trigger();
    // One prompt in all means that the save dialog never came up; the reasons for the skip are
    // added to the usual message.
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "information");
    EXPECT_EQ(prompts.shown[0].text, "未書出しの確定仕訳がありません。\nid=1: 金額または借方科目が未設定でスキップ\n"
                                     "書き出さなかった行: 1 行（金額0以下）");
    EXPECT_FALSE(QFile::exists(out()));
    EXPECT_EQ(col(1, "status").toString(), "confirmed");
    EXPECT_EQ(count("output_hist"), 0);
    EXPECT_EQ(count("denshi_log"), 0);
}

// A transfer slip between two own accounts whose movement a passbook wrote:
// it leaves as written, and with nothing else no file is asked or written.
TEST_F(ReceiptExportActionTest, ATransferSlipAPassbookWroteLeavesWithoutAFile) {
    BankAccount a, b;
    for (BankAccount* acc : {&a, &b}) {
        // The sub-account names equal the bank names, so the passbook line and the slip below name
        // the same two sides of the transfer. Saving returns the id that the statement needs.
        acc->name = acc == &a ? "Ａ銀行" : "Ｂ銀行";
        acc->nyu_kari_hojo = acc->syu_kasi_hojo = acc->name;
        acc->id = BankAccountRepository(db).save(*acc);
    }
    PassbookRepository repo(db);
    const qint64 sid = repo.create_statement(a.id, a.name, {});
    repo.replace_lines(sid, a.id,
                       {{{"txn_date", "2025-05-10"}, {"direction", "out"}, {"amount", 100000}, {"kari_kanjo", "普通預金"},
                         {"kari_hojo", "Ｂ銀行"}, {"kasi_kanjo", "普通預金"}, {"kasi_hojo", "Ａ銀行"}}});
    // The passbook side has to be exported first, since the slip is left out only once its
    // movement has been written from there.
    export_statement(db, a, sid, {}, path("a.csv"));
    // Same accounts, sub-accounts and amount as the passbook line but dated a day later: a bank's
    // date and a slip's date need not agree for the two to match.
    add(1, {{"status", "confirmed"}, {"amount", 100000.0}, {"receipt_date", "2025-05-11"}, {"kari_kanjo", "普通預金"},
            {"kari_hojo", "Ｂ銀行"}, {"kari_zei", "対象外"}, {"kasi_kanjo", "普通預金"}, {"kasi_hojo", "Ａ銀行"}});
    // Taken after the passbook export, so history it may have added is not blamed on the receipt
    // action.
    const int history = count("output_hist");
    w->act_export->trigger();
    ASSERT_EQ(prompts.shown.size(), 1);  // no range, no file dialog
    EXPECT_EQ(prompts.shown[0].title, "弥生CSV出力 完了");
    EXPECT_EQ(prompts.shown[0].text,
              "書き出す仕訳がないため、ファイルは作成していません。\n口座間振替（もう一方の明細で書き出し済み）: 1 行");
    EXPECT_FALSE(QFile::exists(out()));
    // The slip is marked as output although no file was made, so it no longer waits for export.
    EXPECT_EQ(col(1, "output_flg").toInt(), 1);
    EXPECT_EQ(count("output_hist"), history);
}

TEST_F(ReceiptExportActionTest, UnwritableFileIsReportedAndNothingIsMarked) {
    add(1, {{"status", "confirmed"}, {"amount", 100.0}, {"kari_kanjo", "雑費"}, {"receipt_date", "2025-05-10"}});
    // The folder does not exist, so opening the file for writing fails.
    const QString bad = path("missing/out.csv");
    prompts.answer(bad);
    w->act_export->trigger();
    const test::Shown* box = prompts.last("critical");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title, "弥生CSV出力");
    EXPECT_TRUE(box->text.startsWith("ファイルを書き込めませんでした:\n" + bad + "\n")) << box->text.toStdString();
    // Something must follow the path, namely a reason, but its wording is not compared.
    EXPECT_GT(box->text.size(), QString("ファイルを書き込めませんでした:\n" + bad + "\n").size());
    EXPECT_EQ(col(1, "status").toString(), "confirmed");
    EXPECT_EQ(count("output_hist"), 0);
    EXPECT_EQ(count("denshi_log"), 0);
    // A failed export must not also announce completion.
    EXPECT_EQ(prompts.last("information"), nullptr);
}

// Runs the export for a client with tax-exclusive books. The method is set before the base SetUp,
// which saves it to the client settings; set afterwards it would have no effect.
class TaxExclusiveClientTest : public ReceiptExportActionTest {
protected:
    void SetUp() override {
        keiri = "税抜経理";
        ReceiptExportActionTest::SetUp();
    }
};

TEST_F(TaxExclusiveClientTest, ClientsAccountingMethodSplitsTheTax) {
    // The rounding rule matters here: the tax within 1000 at 10% is 1000 × 10 / 110 = 90.9, which
    // rounds to 91, while cutting off the fraction would give 90.
    w->settings().set("hasu_type", QString("round"));
    add(1, {{"status", "confirmed"}, {"amount", 1000.0}, {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入"},
            {"receipt_date", "2025-05-10"}});
    prompts.answer(out());
    w->act_export->trigger();
    const QStringList f = file_lines().value(0).mid(1).chopped(1).split(R"(",")");
    ASSERT_EQ(f.size(), 25);
    EXPECT_EQ(f[7], "課対仕入10%区分80%");
    // The amount column keeps the full 1000 and the tax stands beside it in its own column. It is
    // not deducted, so debit and credit still balance at 1000.
    EXPECT_EQ(f[8], "1000");
    EXPECT_EQ(f[9], "91");
    EXPECT_EQ(f[14], "1000");
}

namespace {

QString write_image(const QString& file, QSize size, const char* format) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    // A red top-left quarter on white lets a test check the displayed pixels as well as the size.
    QPainter(&img).fillRect(QRect(QPoint(0, 0), size / 2), Qt::red);
    // EXPECT rather than ASSERT, because ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_TRUE(img.save(file, format));
    return file;
}

}  // namespace

TEST_F(InputModeTest, AtTheDefaultSizeTheWholeFormIsVisible) {
    add(1, {{"image_path", write_image(path("clients/a_images/wide.png"), {2400, 1600}, "PNG")}});
    w->resize(1340, 820);
    w->show();
    // The widths checked below exist only once the window is shown and laid out, so the test waits
    // for it and then handles pending events.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->_open_input_by_id(1);
    QApplication::processEvents();
    QScrollArea* form = t->form_scroll;
    // Nothing to scroll sideways: the form is as wide as it needs.
    EXPECT_EQ(form->horizontalScrollBar()->maximum(), 0) << form->width();
    EXPECT_GE(form->viewport()->width(), form->widget()->minimumSizeHint().width());
    EXPECT_GE(t->f_date->width(), 150);
    EXPECT_GE(t->f_kari_kanjo->width(), 120);
    EXPECT_GE(t->f_amount->width(), 150);

    // A size the user gives the panes stays while receipts change.
    const QList<int> sizes{700, t->split->width() - 700 - t->split->handleWidth()};
    // The two sizes and the handle add up to the splitter's full width, so the splitter has no
    // reason to rescale them and they can be compared exactly afterwards.
    t->split->setSizes(sizes);
    // A picture of a very different shape, 300 by 3000 after 2400 by 1600, would move the panes if
    // their sizes followed the content.
    add(2, {{"image_path", write_image(path("clients/a_images/tall.png"), {300, 3000}, "PNG")}});
    w->_open_input_by_id(2);
    QApplication::processEvents();
    EXPECT_EQ(t->split->sizes(), sizes);
}

// At four bytes per pixel, 4960 × 7016 needs about 133 MiB, above the 128 MiB that Qt 6 image
// readers allow by default. The picture therefore has to be scaled while it is read.
TEST_F(InputModeTest, ALargeScanIsShownScaled) {
    // An A4 page at 600 dpi: over Qt's allocation limit when read whole.
    add(1, {{"image_path", write_image(path("clients/a_images/a4.jpg"), {4960, 7016}, "JPEG")}});
    w->resize(1340, 820);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->_open_input_by_id(1);
    QApplication::processEvents();
    click(t->btn_fit);
    const QPixmap shown = t->image_label->pixmap();
    ASSERT_FALSE(shown.isNull()) << t->image_label->text().toStdString();
    // The width a large picture is fitted to: the viewport less 8 pixels, but at least 200.
    const int avail = std::max(200, t->image_scroll->viewport()->width() - 8);
    EXPECT_EQ(shown.width(), avail);
    EXPECT_NEAR(shown.height(), avail * 7016.0 / 4960.0, 1.0);
    const QImage img = shown.toImage();
    // JPEG is lossy, so the colour is checked with limits. The point lies in the red quarter, so a
    // blank or undecoded picture would fail.
    EXPECT_GT(img.pixelColor(5, 5).red(), 200);
    EXPECT_LT(img.pixelColor(5, 5).green(), 60);
    // Zoomed, it is read again at the new size.
    for (int i = 0; i < 3; ++i) click(t->btn_zoom_in);
    // Three steps multiply the width by about 1.95, and the result is cut to a whole pixel; an
    // avail of 600 would give 1171.
    EXPECT_EQ(t->image_label->pixmap().width(), int(avail * 1.25 * 1.25 * 1.25));
}

// An edit in 一覧 of the receipt that 入力モード shows reloads the form, so a
// later 保存 there never writes the old values back.
TEST_F(InputModeTest, AListEditOfTheShownReceiptIsNotUndoneByTheForm) {
    add(5, {{"receipt_date", "2024-05-01"}, {"amount", 1000.0}, {"shop_name", "A店"}, {"kari_kanjo", "消耗品費"}});
    add(6, {{"receipt_date", "2024-05-02"}, {"amount", 2000.0}, {"shop_name", "B店"}, {"kari_kanjo", "消耗品費"}});
    w->_open_input_by_id(5);
    ASSERT_EQ(t->f_id->text(), "5");
    ReceiptListModel* m = w->receipt_list->model;
    // Looks the row up by id, since the order in the list is the model's affair. An unknown id
    // gives -1 and with it an invalid index.
    auto row_of = [&](qint64 id) {
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->row(r).id == id) return r;
        return -1;
    };
    ASSERT_TRUE(m->setData(m->index(row_of(5), COL_AMT_KARI), "1,500", Qt::EditRole));
    ASSERT_TRUE(m->setData(m->index(row_of(5), 6), "旅費交通費", Qt::EditRole));
    // Edits the receipt that is not on screen. The form must keep showing receipt 5 with the two
    // values just changed.
    ASSERT_TRUE(m->setData(m->index(row_of(6), COL_AMT_KARI), "2,500", Qt::EditRole));
    EXPECT_EQ(t->f_amount->text(), "1,500");
    EXPECT_EQ(t->f_kari_kanjo->currentText(), "旅費交通費");

    // Each of these buttons writes the whole form back, so each could restore old values.
    // Confirming moves on to the next receipt, hence the return to 5.
    for (QPushButton* b : {t->btn_save, t->btn_learn, t->btn_confirm}) {
        click(b);
        if (t->f_id->text() != "5") w->_open_input_by_id(5);
    }
    EXPECT_EQ(col(5, "amount").toDouble(), 1500.0);
    EXPECT_EQ(col(5, "kari_kanjo").toString(), "旅費交通費");
    EXPECT_EQ(col(5, "status").toString(), "confirmed");
    EXPECT_EQ(col(6, "amount").toDouble(), 2500.0);  // another receipt's edit leaves the form alone
}

TEST_F(InputModeTest, TheNoteOnAPrintedRateFollowsTheTaxShown) {
    const QString eight = "内訳は8%（軽減税率）のみのため、8%の税区分で書き出します。";
    // Shown one after the other: each receipt's note is its own.
    add(1, {{"receipt_date", "2025-05-10"}, {"amount", 1100.0}, {"kari_kanjo", "会議費"}, {"kari_zei", "課税仕入"}});
    // Receipts 2 and 3 carry the same 8% amounts and differ only in the chosen tax category. Only
    // 3 needs the note, because its category does not match the printed rate.
    add(2, {{"receipt_date", "2025-05-20"}, {"amount", 1080.0}, {"amount_8", 1080.0}, {"tax_8", 80.0},
            {"kari_kanjo", "会議費"}, {"kari_zei", "課税仕入8"}});
    add(3, {{"receipt_date", "2025-05-21"}, {"amount", 1080.0}, {"amount_8", 1080.0}, {"tax_8", 80.0},
            {"kari_kanjo", "会議費"}, {"kari_zei", "課税仕入"}});
    // Two rates: a return is written reversed, its rows per rate on the credit side.
    add(4, {{"receipt_date", "2025-05-22"}, {"amount", 2180.0}, {"amount_10", 1100.0}, {"tax_10", 100.0},
            {"amount_8", 1080.0}, {"tax_8", 80.0}, {"kari_kanjo", "会議費"}, {"kari_zei", "課税仕入"}});
    add(5, {{"receipt_date", "2025-05-23"}, {"amount", -2180.0}, {"amount_10", -1100.0}, {"tax_10", -100.0},
            {"amount_8", -1080.0}, {"tax_8", -80.0}, {"kari_kanjo", "会議費"}, {"kari_zei", "課税仕入"}});
    const QString two = "10%と8%の借方2行・貸方1行の複合仕訳で書き出します。";
    const QString two_back = "借方1行・10%と8%の貸方2行の複合仕訳で書き出します。";
    // The order returns to receipts already shown, so a note left over from the previous one would
    // be noticed in both directions.
    const struct {
        qint64 id;
        QString note;
    } shown[] = {{1, ""}, {2, ""}, {3, eight}, {2, ""}, {1, ""}, {4, two}, {5, two_back}, {4, two}};
    for (const auto& c : shown) {
        w->_open_input_by_id(c.id);
        // Hiding the label need not clear its text, so the text counts only while the label is not
        // hidden.
        EXPECT_EQ(t->f_rates_note->isHidden() ? QString() : t->f_rates_note->text(), c.note) << c.id;
    }
    // A tax chosen by hand is noted at once.
    w->_open_input_by_id(2);
    // This gives receipt 2 the category of receipt 3 in the form alone, without a save or a
    // reload, and the note must follow.
    t->f_kari_zei->setCurrentText("課税仕入");
    EXPECT_EQ(t->f_rates_note->isHidden() ? QString() : t->f_rates_note->text(), eight);
}
