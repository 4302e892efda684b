/*
 * Exercises the receipt list of the main window against a client database on disk: texts and
 * colours, cell edits, filters, sorting, confirming, deleting, bulk edit and the context menu. A
 * test adds its rows first and then calls open(), which builds the window and loads them; the
 * helpers that read the model or the stored values work only after that. Actions go through the
 * window's methods, its buttons or the model, and the outcome is read back from the model, the
 * database and the disk. Message boxes are answered and recorded by prompts, while the bulk edit
 * dialog is driven by a handler registered just before it opens.
 */
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/learning.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/input_mode.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/receipt_list.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"
#include "tests/support/typing.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// The defaults describe an analysed receipt that can be confirmed as it stands, with an amount and
// a debit account. A test names only the fields it is about. The credit side is left empty, which
// the list shows as 現金 and 対象外.
struct Rec {
    QString status = "analyzed";
    QString date = "2025-04-01";
    QString shop = "山田商店";
    double amount = 1000;
    QString kari = "消耗品費";
    QString kari_zei = "課税対応仕入10%";
    QString kasi = "";
    QString kasi_zei = "";
    int qualified = 0;
    int exempt = 0;
    QString tekiyo = "";
    QString tekiyo2 = "";
    QString image = "";
};

class ReceiptListTest : public test::TestEnv {
protected:
    void SetUp() override {
        test::TestEnv::SetUp();
        db = path("clients/テスト商事.db");
        QDir().mkpath(QFileInfo(db).absolutePath());
        sql::Database con = init_db(db);
        // A client whose own tax names differ from the coarse ones.
        con.exec("DELETE FROM mst_zei");
        // These names come back later as the choices of the tax editors and as the category an
        // account brings with it.
        for (const char* z : {"課税対応仕入10%", "課税対応仕入8%", "対象外", "非課仕入"})
            con.execute("INSERT INTO mst_zei(zei_kubun, short_name, is_valid) VALUES(?, ?, 1)", {z, z});
        // Closed before the settings repository, which gets only the path, writes to the same
        // file.
        con.close();
        ClientSettings cs;
        cs.client_name = "テスト商事";
        ClientSettingsRepository(db).save(cs);
    }

    // Returns the new row's id. Tests keep hold of ids and not of row numbers, because sorting and
    // filtering move the rows.
    qint64 add(const Rec& r) {
        auto con = sql::Database::open(db);
        con.execute("INSERT INTO receipt(status, receipt_date, shop_name, amount, kari_kanjo, kari_zei, kasi_kanjo, "
                    "kasi_zei, qualified, invoice_exempt, tekiyo, tekiyo2, image_path) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
                    {r.status, r.date, r.shop, r.amount, r.kari, r.kari_zei, r.kasi, r.kasi_zei, r.qualified,
                     r.exempt, r.tekiyo, r.tekiyo2, r.image});
        return con.last_insert_id();
    }

    // Call it after add(), so that the rows are in the file when the window loads it, and before
    // any helper that goes through w or list.
    void open() {
        w = std::make_unique<MainWindow>();
        w->open_db(db);
        list = w->receipt_list;
        ASSERT_NE(list, nullptr);
    }

    // Needed only where a test opens cell editors or works with positions on screen, since both
    // depend on a table that is laid out and exposed. The other tests leave the window hidden.
    void show_list() {
        w->tabs->setCurrentIndex(1);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    ReceiptListModel* model() { return list->model; }
    QTableView* table() { return list->table; }
    QString cell(int r, int c) { return model()->index(r, c).data().toString(); }
    QList<qint64> shown_ids() {
        QList<qint64> out;
        for (const ReceiptRow& r : model()->rows()) out << r.id;
        return out;
    }
    int row_of(qint64 id) { return model()->row_of(id); }
    // A column name cannot be a bound parameter, so it is joined into the statement; the id is
    // bound. For a deleted receipt the result is an invalid QVariant, which the deletion test
    // relies on.
    QVariant stored(qint64 id, const QString& col) {
        // col is one of the test's own constants
        return w->con()->scalar("SELECT " + col + " FROM receipt WHERE id=?", {id});
    }
    // Starts from an empty selection and adds whole rows one by one, so the result is exactly the
    // given ids, whatever was selected before.
    void select(const QList<qint64>& ids) {
        table()->clearSelection();
        for (qint64 id : ids)
            table()->selectionModel()->select(model()->index(row_of(id), 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Takes the same way as a cell editor, through setData with the edit role, so parsing, storing
    // and the status message all run. The row is looked up anew for every edit.
    void edit(qint64 id, int col, const QString& text) {
        ASSERT_TRUE(model()->setData(model()->index(row_of(id), col), text, Qt::EditRole));
    }
    QString status_text() { return w->statusBar()->currentMessage(); }

    QString db;
    std::unique_ptr<MainWindow> w;
    ReceiptListTab* list = nullptr;
};

}  // namespace

// Four receipts cover the rules for the texts. Without a tekiyo the shop name stands in 摘要 (a); an
// empty credit account reads 現金 and an empty credit tax 対象外 (a, b); an amount of 0 is left blank
// (b); and 1234.9 is cut to 1,234, not rounded up.
TEST_F(ReceiptListTest, ColumnsAndTextsAsTheBookShowsThem) {
    const qint64 a = add({.status = "unconverted", .date = "2025-04-02", .shop = "ローソン 渋谷店", .amount = 1234.9,
                          .kari = "会議費", .kasi = "", .kasi_zei = "", .qualified = 1});
    const qint64 b = add({.status = "scanned", .date = "2025-04-01", .shop = "", .amount = 0, .kari = "",
                          .kari_zei = "", .tekiyo = ""});
    const qint64 c = add({.status = "confirmed", .date = "2025-04-03", .shop = "東急ストア", .amount = 500,
                          .kasi = "普通預金", .kasi_zei = "非課仕入", .tekiyo = "東急 飲料", .tekiyo2 = "飲料"});
    const qint64 d = add({.status = "odd", .date = "", .amount = 10});
    open();

    QStringList headers;
    for (int i = 0; i < 15; ++i) headers << model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(headers, (QStringList{"No", "状", "適格", "日付", "摘要", "内容", "借方科目", "借方補助", "借方税",
                                    "借方金額", "貸方科目", "貸方補助", "貸方税", "貸方金額", "キーワード"}));
    // Initial order: date descending; an empty date last.
    EXPECT_EQ(shown_ids(), (QList<qint64>{c, a, b, d}));
    EXPECT_EQ(table()->horizontalHeader()->sortIndicatorSection(), 3);
    EXPECT_EQ(table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    auto texts = [&](qint64 id) {
        QStringList out;
        for (int col = 0; col < 15; ++col) out << cell(row_of(id), col);
        return out;
    };
    EXPECT_EQ(texts(a), (QStringList{QString::number(a), "⚠", "適格", "2025-04-02", "ローソン 渋谷店", "", "会議費", "",
                                     "課税対応仕入10%", "1,234", "現金", "", "対象外", "1,234", "ローソン"}));
    // The 適格 mark stays blank for this scanned receipt, while the confirmed one below, with the
    // same flag of 0, gets ✗.
    EXPECT_EQ(texts(b), (QStringList{QString::number(b), "…", "", "2025-04-01", "", "", "", "", "", "", "現金", "",
                                     "対象外", "", ""}));
    EXPECT_EQ(texts(c), (QStringList{QString::number(c), "✓", "✗", "2025-04-03", "東急 飲料", "飲料", "消耗品費", "",
                                     "課税対応仕入10%", "500", "普通預金", "", "非課仕入", "500", "東急ストア"}));
    // A status the list does not know gets no symbol, and its row stays white.
    EXPECT_EQ(cell(row_of(d), 1), "");

    const QModelIndex ia = model()->index(row_of(a), 1);
    EXPECT_EQ(ia.data(Qt::BackgroundRole).value<QColor>(), QColor("#FBDFD2"));
    EXPECT_EQ(ia.data(Qt::ForegroundRole).value<QColor>(), QColor("#D33"));
    EXPECT_EQ(model()->index(row_of(a), 2).data(Qt::ForegroundRole).value<QColor>(), QColor("#2E7D32"));
    EXPECT_EQ(model()->index(row_of(c), 2).data(Qt::ForegroundRole).value<QColor>(), QColor("#C62828"));
    EXPECT_EQ(model()->index(row_of(c), 4).data(Qt::ForegroundRole).value<QColor>(), QColor("#1c1c1c"));
    EXPECT_EQ(model()->index(row_of(d), 4).data(Qt::BackgroundRole).value<QColor>(), QColor("#FFFFFF"));
    EXPECT_EQ(model()->index(row_of(c), 0).data(Qt::UserRole).toLongLong(), c);
    // Columns 3 (日付) to 12 (貸方税) can be edited. The credit amount in 13 repeats the debit amount
    // in 9, and the keyword in 14 is shown only.
    for (int col = 0; col < 15; ++col)
        EXPECT_EQ(bool(model()->flags(model()->index(0, col)) & Qt::ItemIsEditable), col >= 3 && col <= 12) << col;

    // Three of the four receipts are counted, one each as scanned, unconverted and confirmed; the
    // one with the unknown status falls under none of the headings.
    EXPECT_EQ(status_text(), "領収書　未解析:1　未仕訳:0　未変換:1　確定済:1　書出済:0");
    EXPECT_EQ(list->band->objectName(), "TitleBand");
    EXPECT_FALSE(table()->verticalHeader()->isVisible());
    EXPECT_EQ(table()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(table()->columnWidth(4), 210);
}

TEST_F(ReceiptListTest, EditingCellsWritesAtOnceAndKeepsTheStatus) {
    const qint64 id = add({.status = "unconverted", .amount = 100});
    open();
    // The cases run in order on one receipt, so a refused text is judged by what the case before
    // it stored: after 5,000, both abc and 1e3 leave 5000.0. Full-width digits are understood in
    // dates and amounts. A date is not checked against the calendar, so 2024/13/40 only gets its
    // dashes, and 不明 is kept as typed.
    struct Case { int col; QString typed; QString column; QVariant stored; QString shown; } cases[] = {
        {3, "2024/5/1", "receipt_date", "2024-05-01", "2024-05-01"},
        {3, "２０２４年５月２日", "receipt_date", "2024-05-02", "2024-05-02"},
        {3, "2024/13/40", "receipt_date", "2024-13-40", "2024-13-40"},
        {3, "不明", "receipt_date", "不明", "不明"},
        {9, "5,000", "amount", 5000.0, "5,000"},
        // Text that is no amount is refused: the amount it had stays.
        {9, "abc", "amount", 5000.0, "5,000"},
        {9, "1e3", "amount", 5000.0, "5,000"},
        {9, "１，２００", "amount", 1200.0, "1,200"},
        {4, "  タクシー代 ", "tekiyo", "タクシー代", "タクシー代"},
        {11, "A銀行", "kasi_hojo", "A銀行", "A銀行"},
    };
    for (const Case& k : cases) {
        edit(id, k.col, k.typed);
        EXPECT_EQ(stored(id, k.column), k.stored) << k.typed.toStdString();
        EXPECT_EQ(cell(row_of(id), k.col), k.shown) << k.typed.toStdString();
        // There is a single stored amount, so an edit on the debit side has to appear on the
        // credit side too.
        if (k.col == 9) EXPECT_EQ(cell(row_of(id), 13), k.shown);
    }
    EXPECT_EQ(stored(id, "status").toString(), "unconverted");
    // The message names the column of the last case, 11.
    EXPECT_EQ(status_text(), "No." + QString::number(id) + " を修正しました（貸方補助）");

    // An account sets the client's own tax category; one without a category leaves it.
    edit(id, 6, "旅費交通費");
    EXPECT_EQ(stored(id, "kari_zei").toString(), "課税対応仕入10%");
    edit(id, 6, "普通預金");
    EXPECT_EQ(stored(id, "kari_zei").toString(), "対象外");
    EXPECT_EQ(cell(row_of(id), 8), "対象外");
}

TEST_F(ReceiptListTest, CellEditorsUseTheClientsListsAndKeepAnUnlistedTax) {
    // 課税仕入 is deliberately not among the four tax names that SetUp stores.
    const qint64 id = add({.kari = "消耗品費", .kari_zei = "課税仕入"});
    open();
    show_list();

    // A closed editor is deleted through the event queue. Without carrying out those deletes
    // first, findChild could return the combo box of the cell edited before. The result is null
    // when the cell opens no combo box.
    auto open_editor = [&](int col) -> QComboBox* {
        const QModelIndex idx = model()->index(row_of(id), col);
        table()->setCurrentIndex(idx);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // editors closed before
        table()->edit(idx);
        return table()->viewport()->findChild<QComboBox*>();
    };
    // The delegate commits on Return through a queued call, so the value is stored only once the
    // events have been processed.
    auto close_editor = [&](QComboBox* cb) {
        QTest::keyClick(cb, Qt::Key_Return);
        QApplication::processEvents();
    };

    QComboBox* kari = open_editor(6);
    ASSERT_NE(kari, nullptr);
    EXPECT_TRUE(kari->isEditable());
    QStringList items;
    for (int i = 0; i < kari->count(); ++i) items << kari->itemText(i);
    EXPECT_EQ(items, w->kanjo_list());
    kari->setEditText("旅費交通費");
    QTest::keyClick(kari->lineEdit(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(stored(id, "kari_kanjo").toString(), "旅費交通費");
    // The new account has replaced the unlisted tax as well, which is why the old value is put
    // back before the tax cell is tried.
    EXPECT_EQ(stored(id, "kari_zei").toString(), "課税対応仕入10%");

    // Back to an unlisted stored value: opening and leaving the tax cell keeps it.
    w->con()->execute("UPDATE receipt SET kari_zei='課税仕入' WHERE id=?", {id});
    // The UPDATE went past the model, so the table has to be loaded again before the editor can
    // see the value.
    w->reload_table();
    QComboBox* zei = open_editor(8);
    ASSERT_NE(zei, nullptr);
    // Unlike the account, the tax can only be picked from a list. The unlisted value must
    // therefore be offered as the current entry, or Return without a choice would overwrite it.
    EXPECT_FALSE(zei->isEditable());
    EXPECT_EQ(zei->currentText(), "課税仕入");
    close_editor(zei);
    EXPECT_EQ(stored(id, "kari_zei").toString(), "課税仕入");

    QComboBox* kasi_zei = open_editor(12);
    ASSERT_NE(kasi_zei, nullptr);
    QStringList kz;
    for (int i = 0; i < kasi_zei->count(); ++i) kz << kasi_zei->itemText(i);
    // 対象外 moves to the front for the credit side and the client's other names follow in their
    // stored order, so index 3 below is 非課仕入.
    EXPECT_EQ(kz, (QStringList{"対象外", "課税対応仕入10%", "課税対応仕入8%", "非課仕入"}));
    kasi_zei->setCurrentIndex(3);
    close_editor(kasi_zei);
    EXPECT_EQ(stored(id, "kasi_zei").toString(), "非課仕入");
}

TEST_F(ReceiptListTest, FiltersStagesAndSorting) {
    // a and c share date and amount, which makes them the tie in the sorting checks at the end.
    const qint64 a = add({.status = "analyzed", .date = "2025-04-01", .amount = 300, .kari = "会議費"});
    const qint64 b = add({.status = "exported", .date = "2025-04-02", .amount = 100});
    const qint64 c = add({.status = "confirmed", .date = "2025-04-01", .amount = 300});
    const qint64 d = add({.status = "not_receipt", .date = "2025-04-03", .amount = 200});
    open();
    ASSERT_EQ(model()->rowCount(), 4);

    // The not_receipt row belongs to none of the five counts, so they add up to three of the four
    // receipts.
    const QString every = "領収書　未解析:0　未仕訳:1　未変換:0　確定済:1　書出済:1";
    EXPECT_EQ(status_text(), every);
    list->select_status("exported");
    EXPECT_EQ(shown_ids(), QList<qint64>{b});
    EXPECT_EQ(status_text(), every);  // the counts are of every receipt, whatever is shown
    // Both filters apply together: only exported receipts are asked for and exported ones are
    // hidden, which leaves nothing. The clear button has to reset the two of them.
    list->show_exported->setChecked(false);
    EXPECT_EQ(model()->rowCount(), 0);
    list->btn_clear->click();
    EXPECT_EQ(list->status_filter->currentText(), "すべて");
    EXPECT_TRUE(list->show_exported->isChecked());
    EXPECT_EQ(model()->rowCount(), 4);

    list->kanjo_filter->setCurrentIndex(list->kanjo_filter->findData("会議費"));
    EXPECT_EQ(shown_ids(), QList<qint64>{a});
    list->btn_clear->click();

    QStringList stage;
    for (QPushButton* btn : list->stage_buttons) stage << btn->text();
    EXPECT_EQ(stage, (QStringList{"未仕訳", "未変換", "確定済（変換済）", "書出済", "すべて"}));
    // Positions follow the texts just compared: 2 is 確定済（変換済） and 4 is すべて.
    list->stage_buttons[2]->click();
    EXPECT_EQ(shown_ids(), QList<qint64>{c});
    list->stage_buttons[4]->click();
    EXPECT_EQ(model()->rowCount(), 4);
    QStringList statuses;
    for (int i = 0; i < list->status_filter->count(); ++i) statuses << list->status_filter->itemText(i);
    EXPECT_EQ(statuses, (QStringList{"すべて", "未仕訳", "未変換", "確定済", "書出済", "対象外"}));

    // Amount header: ascending, then descending; equal amounts stay in date and id order.
    w->_sort_list_by(9);
    // Amounts 100 and 200 come first, then the two of 300 with a before c.
    EXPECT_EQ(shown_ids(), (QList<qint64>{b, d, a, c}));
    w->_sort_list_by(9);
    // Descending is not the ascending list reversed: a still stands before c, although the amounts
    // now run 300, 300, 200, 100.
    EXPECT_EQ(shown_ids(), (QList<qint64>{a, c, d, b}));
    EXPECT_EQ(table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(ReceiptListTest, ConfirmingChecksEachRowAndLearnsTheShop) {
    // Already exported, so confirming it also shows that the status goes back to confirmed.
    const qint64 ok = add({.status = "exported", .shop = "ローソン 渋谷店", .amount = 800, .kari = "会議費",
                           .kari_zei = "課税対応仕入8%", .qualified = 1, .tekiyo2 = "飲料"});
    const qint64 zero = add({.shop = "セブン", .amount = 0});
    // The spaces around 未確定 must not make it pass for a chosen account.
    const qint64 open_kanjo = add({.shop = "ファミマ", .amount = 500, .kari = " 未確定 "});
    const qint64 no_key = add({.shop = "", .amount = 100});
    open();

    // Nothing is selected yet, so the call ends with a hint.
    w->_confirm_selected();
    EXPECT_EQ(prompts.last()->text, "一覧で行を選択してください。");

    // One of the three passes: zero has no amount and open_kanjo no decided account, so both keep
    // their status and the message counts 1 of 3.
    select({ok, zero, open_kanjo});
    w->_confirm_selected();
    EXPECT_EQ(prompts.last()->title, "確定");
    EXPECT_EQ(prompts.last()->text, "1件を確定・学習しました（3件中）。");
    EXPECT_EQ(stored(ok, "status").toString(), "confirmed");
    EXPECT_EQ(stored(zero, "status").toString(), "analyzed");
    EXPECT_EQ(stored(open_kanjo, "status").toString(), "analyzed");
    // The rule is filed under ローソン, without the branch 渋谷店, so it also serves the chain's other
    // shops.
    auto rule = learning::lookup(*w->con(), "ローソン");
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->kari_kanjo, "会議費");
    EXPECT_EQ(rule->kari_zei, "課税対応仕入8%");
    EXPECT_EQ(rule->tekiyo2, "飲料");
    EXPECT_FALSE(learning::lookup(*w->con(), "ファミマ"));

    // Without a shop name there is no key to learn under. The receipt is confirmed all the same,
    // and the table still holds just the ローソン rule.
    select({no_key});
    w->_confirm_selected();
    EXPECT_EQ(stored(no_key, "status").toString(), "confirmed");
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM learn_kanjo").toInt(), 1);
}

// A receipt in another currency shows its own amount, red, until its yen
// amount is typed, and is not confirmed before.
TEST_F(ReceiptListTest, AReceiptInAnotherCurrencyShowsItAndWaitsForYen) {
    const qint64 id = add({.status = "unconverted", .shop = "Blue Bottle", .amount = 0, .kari = "会議費"});
    // Rec has no currency fields, so they are set here, before open() loads the row.
    sql::Database::open(db).execute("UPDATE receipt SET currency = 'USD', foreign_amount = 12.5 WHERE id = ?", {id});
    open();
    const int r = row_of(id);
    // While the yen amount is 0, both amount columns show the foreign one with two decimals: 12.5
    // becomes USD 12.50.
    for (int c : {COL_AMT_KARI, COL_AMT_KASI}) {
        EXPECT_EQ(cell(r, c), "USD 12.50");
        EXPECT_EQ(model()->index(r, c).data(Qt::ForegroundRole).value<QColor>(), QColor("#C62828"));
    }
    // The editor starts empty, so the foreign figure cannot be taken over as yen by mistake.
    EXPECT_EQ(model()->index(r, COL_AMT_KARI).data(Qt::EditRole).toString(), "");

    select({id});
    w->_confirm_selected();
    EXPECT_EQ(prompts.last()->text, "0件を確定・学習しました（1件中）。\n1件は外貨建てで円換算額が未入力のため確定していません"
                                    "（入力モードで金額に円換算額を入力してください）。");
    EXPECT_EQ(stored(id, "status").toString(), "unconverted");

    // Once yen are typed the cell shows them, and the foreign amount moves to the tooltip beside
    // the converted one.
    edit(id, COL_AMT_KARI, "1,900");
    EXPECT_EQ(cell(row_of(id), COL_AMT_KARI), "1,900");
    EXPECT_EQ(model()->index(row_of(id), COL_AMT_KASI).data(Qt::ToolTipRole).toString(), "USD 12.50（円換算 1,900円）");
    select({id});
    w->_confirm_selected();
    EXPECT_EQ(prompts.last()->text, "1件を確定・学習しました（1件中）。");
    EXPECT_EQ(stored(id, "status").toString(), "confirmed");
    // Confirming in yen does not erase the original currency.
    EXPECT_EQ(stored(id, "currency").toString(), "USD");
}

TEST_F(ReceiptListTest, DeletingRemovesOnlyImagesOfThisClient) {
    const QString images = path("clients/テスト商事_images");
    QDir().mkpath(images);
    const QString inside = write_file("clients/テスト商事_images/aa.png", "png");
    const QString outside = write_file("elsewhere/bb.png", "png");
    const QString other_client = write_file("clients/別の顧客_images/cc.png", "png");
    const QString link = images + "/link.png";
    ASSERT_TRUE(QFile::link(outside, link));
    // Only a's file really lies in this client's image folder. The path of e is a link there to a
    // file elsewhere, and that of f begins with the folder but climbs out through "..", so
    // comparing path prefixes alone would count both as inside. The receipt csv has no image at
    // all.
    const qint64 a = add({.image = inside});
    const qint64 b = add({.image = outside});
    const qint64 c = add({.image = other_client});
    const qint64 e = add({.image = link});
    const qint64 f = add({.image = images + "/../../elsewhere/bb.png"});
    const qint64 csv = add({.image = ""});
    const qint64 keep = add({});
    open();

    // Answering no must leave both the file and all seven rows as they were.
    prompts.answer(false);
    w->delete_receipts({a});
    EXPECT_EQ(prompts.last()->title, "削除の確認");
    EXPECT_EQ(prompts.last()->text, "1件の領収書を削除します。元に戻せません。");
    EXPECT_TRUE(QFile::exists(inside));
    EXPECT_EQ(model()->rowCount(), 7);

    prompts.answer(true);
    // All six rows go, whatever their image; only the files are treated differently. f and b lead
    // to the same file, which has to survive both.
    select({a, b, c, e, f, csv});
    w->_delete_selected_rows();
    EXPECT_EQ(prompts.last()->text, "6件の領収書を削除します。元に戻せません。");
    EXPECT_FALSE(QFile::exists(inside));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(other_client));
    EXPECT_EQ(shown_ids(), QList<qint64>{keep});
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM receipt").toInt(), 1);
    EXPECT_EQ(status_text(), "6件を削除しました");

    // An empty list of ids returns without asking anything.
    const int asked = int(prompts.shown.size());
    w->delete_receipts({});
    EXPECT_EQ(prompts.shown.size(), asked);
}

// A written receipt's image is the evidence the e-bookkeeping search opens:
// deleting the row says it was written and leaves the image; an unwritten
// receipt's image goes with it. Through the list's button and 入力モード's.
TEST_F(ReceiptListTest, DeletingAWrittenReceiptKeepsItsImage) {
    auto image = [&](const char* name) { return write_file(QString("clients/テスト商事_images/%1").arg(name), "png"); };
    const QString exported = image("exported.png");
    const QString logged = image("logged.png");
    const QString plain = image("plain.png");
    const QString single = image("single.png");
    const QString fresh = image("fresh.png");
    const qint64 a = add({.status = "exported", .image = exported});
    const qint64 b = add({.status = "confirmed", .image = logged});  // only the log names it
    const qint64 c = add({.status = "confirmed", .image = plain});
    const qint64 d = add({.status = "exported", .image = single});
    const qint64 e = add({.status = "confirmed", .image = fresh});
    {
        // Marks the written receipts: a and d by the flag and a log entry, b by the log entry
        // alone. Receipts c and e get neither, so their images may go. The three log entries must
        // still be there at the end.
        auto con = sql::Database::open(db);
        con.execute("UPDATE receipt SET output_flg = 1 WHERE id IN (?, ?)", {a, d});
        for (const QString& f : {exported, logged, single})
            con.execute("INSERT INTO denshi_log(txn_date, amount, partner, category, image_path, csv_file) "
                        "VALUES('2025-04-01', 1000, '山田商店', '領収書', ?, 'out.csv')",
                        {f});
    }
    open();

    prompts.answer(true);
    select({a, b, c});
    QTest::mouseClick(list->btn_delete, Qt::LeftButton);
    // Of the three, a and b count as written, hence うち2件 in the question.
    EXPECT_EQ(prompts.last()->text, "3件の領収書を削除します。うち2件は弥生CSVに書き出し済みです。書き出した領収書の画像は、"
                                    "電子帳簿の検索から開けるよう残します。元に戻せません。");
    EXPECT_TRUE(QFile::exists(exported));
    EXPECT_TRUE(QFile::exists(logged));
    EXPECT_FALSE(QFile::exists(plain));
    EXPECT_EQ(shown_ids(), (QList<qint64>{d, e}));

    // 入力モード's 削除: the written one keeps its image, the other does not.
    struct Case { qint64 id; QString file; bool written; } cases[] = {{d, single, true}, {e, fresh, false}};
    // The written flag decides both the wording of the question and whether the file survives; the
    // row itself is gone in either case.
    for (const Case& k : cases) {
        w->_open_input_by_id(k.id);
        prompts.answer(true);
        QTest::mouseClick(w->input_tab->btn_delete, Qt::LeftButton);
        EXPECT_EQ(prompts.last()->text.contains("書き出し済み"), k.written) << prompts.last()->text.toStdString();
        EXPECT_EQ(QFile::exists(k.file), k.written);
        EXPECT_EQ(stored(k.id, "id"), QVariant());
    }
    // The search still finds what it opens.
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM denshi_log").toInt(), 3);
}

TEST_F(ReceiptListTest, BulkEditAppliesTickedFieldsToSelectedRows) {
    const qint64 a = add({.shop = "ローソン", .amount = 800, .kari = "消耗品費", .tekiyo = "元の摘要"});
    const qint64 b = add({.shop = "セブン", .amount = 0, .kari = "消耗品費", .tekiyo = "元の摘要"});
    const qint64 untouched = add({.shop = "ファミマ", .amount = 500, .kari = "消耗品費", .tekiyo = "元の摘要"});
    open();

    w->_bulk_edit();
    EXPECT_EQ(prompts.last()->text, "一覧で行を選択してください（Shift/⌘で複数選択）。");

    select({a, b});
    // Has to be registered before _bulk_edit(), which does not return until the dialog is closed.
    test::on_next_modal([](QDialog* dlg) {
        auto* be = qobject_cast<BulkEditDialog*>(dlg);
        ASSERT_NE(be, nullptr);
        for (const auto& row : be->rows()) {
            if (row.key == "kari_kanjo") {
                // Emptied first, so that the typed account does not join the text already there.
                // Typing is enough to tick a field: neither text field has its box set here, yet
                // both are applied, the second without its outer spaces.
                row.combo->setEditText("");
                test::type_text(row.combo->lineEdit(), "会議費");
            }
            if (row.key == "kari_hojo") test::type_text(row.edit, "  A社 ");
            if (row.key == "qualified") row.check->setChecked(true);  // ticked, left on 適格
        }
        // Confirming in bulk keeps the usual conditions: a with 800 is confirmed, b with an amount
        // of 0 gets the new values but stays analyzed.
        be->confirm_check->setChecked(true);
        be->accept();
    });
    w->_bulk_edit();
    for (qint64 id : {a, b}) {
        EXPECT_EQ(stored(id, "kari_kanjo").toString(), "会議費");
        EXPECT_EQ(stored(id, "kari_hojo").toString(), "A社");
        EXPECT_EQ(stored(id, "qualified").toInt(), 1);
        EXPECT_EQ(stored(id, "tekiyo").toString(), "元の摘要");
        EXPECT_EQ(stored(id, "kari_zei").toString(), "課税対応仕入10%");  // no tax derived here
    }
    EXPECT_EQ(stored(a, "status").toString(), "confirmed");
    EXPECT_EQ(stored(b, "status").toString(), "analyzed");
    EXPECT_EQ(stored(untouched, "kari_kanjo").toString(), "消耗品費");
    EXPECT_EQ(stored(untouched, "qualified").toInt(), 0);
    EXPECT_EQ(status_text(), "2件に一括適用しました。（うち 1件を確定）");
    // Learning does not wait for the confirmation: b was not confirmed, yet its shop now has a
    // rule with the new account.
    ASSERT_TRUE(learning::lookup(*w->con(), "セブン"));
    EXPECT_EQ(learning::lookup(*w->con(), "セブン")->kari_kanjo, "会議費");

    // Cancelled: nothing changes.
    select({untouched});
    test::on_next_modal([](QDialog* dlg) { dlg->reject(); });
    w->_bulk_edit();
    EXPECT_EQ(stored(untouched, "kari_kanjo").toString(), "消耗品費");
}

TEST_F(ReceiptListTest, APurchaseThatNeedsNoInvoiceIsShownAndBulkEdited) {
    // Both receipts have the qualified flag at 0; only the exemption makes the bus read 不要 where
    // the taxi gets ✗.
    const qint64 bus = add({.date = "2025-04-02", .shop = "都営バス", .amount = 230, .exempt = 1});
    const qint64 taxi = add({.date = "2025-04-01", .shop = "日本交通", .amount = 1500});
    open();
    const QModelIndex shown = model()->index(row_of(bus), 2);
    EXPECT_EQ(shown.data().toString(), "不要");
    EXPECT_EQ(shown.data(Qt::ForegroundRole).value<QColor>(), QColor("#2E7D32"));
    EXPECT_EQ(shown.data(Qt::ToolTipRole).toString(), "インボイス不要");
    EXPECT_EQ(cell(row_of(taxi), 2), "✗");

    select({bus, taxi});
    test::on_next_modal([](QDialog* dlg) {
        auto* be = qobject_cast<BulkEditDialog*>(dlg);
        ASSERT_NE(be, nullptr);
        for (const auto& row : be->rows())
            if (row.key == "invoice_exempt") {
                // Setting the text from code sends no activated signal, the one that ticks a field
                // when a user picks an entry, so the box is ticked by hand.
                row.combo->setCurrentText("しない");
                row.check->setChecked(true);
            }
        be->accept();
    });
    w->_bulk_edit();
    EXPECT_EQ(stored(bus, "invoice_exempt").toInt(), 0);
    EXPECT_EQ(cell(row_of(bus), 2), "✗");
    // This time the choice is not touched: ticking alone applies する, stored as 1.
    select({taxi});
    test::on_next_modal([](QDialog* dlg) {
        for (const auto& row : qobject_cast<BulkEditDialog*>(dlg)->rows())
            if (row.key == "invoice_exempt") row.check->setChecked(true);  // left on する
        dlg->accept();
    });
    w->_bulk_edit();
    EXPECT_EQ(stored(taxi, "invoice_exempt").toInt(), 1);
    EXPECT_EQ(cell(row_of(taxi), 2), "不要");
}

TEST_F(ReceiptListTest, BulkEditDialogChoicesAndChanges) {
    BulkEditDialog dlg({"消耗品費", "会議費"}, 3, nullptr, {"課税対応仕入10%", "対象外", "非課仕入"});
    EXPECT_EQ(dlg.windowTitle(), "一括修正");
    EXPECT_EQ(dlg.minimumWidth(), 460);
    // With no field ticked only the two options remain, confirming off and learning on.
    EXPECT_EQ(dlg.changes(), (QVariantMap{{"_confirm", false}, {"_learn", true}}));
    // Returns a copy, but the copy points to the dialog's own widgets, so acting on it changes the
    // dialog.
    auto row = [&](const QString& key) {
        for (const auto& r : dlg.rows())
            if (r.key == key) return r;
        return BulkEditDialog::Row{};
    };
    auto items = [](QComboBox* cb) {
        QStringList out;
        for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
        return out;
    };
    // Four fixed credit accounts come first, followed by the client's own list.
    EXPECT_EQ(items(row("kasi_kanjo").combo), (QStringList{"現金", "普通預金", "未払金", "事業主借", "消耗品費", "会議費"}));
    EXPECT_EQ(items(row("kasi_zei").combo), (QStringList{"対象外", "課税対応仕入10%", "非課仕入"}));
    EXPECT_EQ(row("tekiyo").edit->placeholderText(), "支払先＋内容 など");

    row("exclude_flg").combo->setCurrentIndex(0);
    // activated comes only from a user's choice, so it is sent by hand to tick the field. The
    // stored value is not the index: entry 0 of exclude_flg gives 1, and entry 1 of qualified
    // gives 0.
    emit row("exclude_flg").combo->activated(0);
    row("qualified").combo->setCurrentIndex(1);
    emit row("qualified").combo->activated(1);
    // Ticked but left empty is a change too: it sets the field to an empty text.
    row("tekiyo2").check->setChecked(true);
    EXPECT_EQ(dlg.changes(), (QVariantMap{{"exclude_flg", 1}, {"qualified", 0}, {"tekiyo2", ""}, {"_confirm", false},
                                          {"_learn", true}}));

    // Without tax names from the client the dialog falls back to the fixed lists ZEI_KARI and
    // ZEI_KASI.
    BulkEditDialog bare({}, 1, nullptr, {});
    EXPECT_EQ(items(row("kari_zei").combo).size(), 3);
    for (const auto& r : bare.rows()) {
        if (r.key == "kari_zei") EXPECT_EQ(items(r.combo), ZEI_KARI);
        if (r.key == "kasi_zei") EXPECT_EQ(items(r.combo), ZEI_KASI);
    }
}

TEST_F(ReceiptListTest, ContextMenuSelectsTheRowUnderThePointer) {
    const qint64 a = add({.date = "2025-04-02"});
    const qint64 b = add({.date = "2025-04-01"});
    open();
    show_list();
    select({a});
    const QPoint over_b = table()->visualRect(model()->index(row_of(b), 4)).center();
    // The pointer is on a row outside the selection, so that row replaces the selection before the
    // entries are counted. The caller owns the returned menu.
    std::unique_ptr<QMenu> menu(w->_build_list_menu(over_b));
    ASSERT_TRUE(menu);
    EXPECT_EQ(w->_selected_ids(), QList<qint64>{b});
    QStringList texts;
    for (QAction* act : menu->actions()) texts << (act->isSeparator() ? "|" : act->text());
    EXPECT_EQ(texts, (QStringList{"入力モードで開く", "選択を確定（1件）", "一括修正（1件）…", "|", "選択行を削除（1件）"}));

    // A pointer on a row already selected keeps the whole selection. With two receipts the entry
    // for 入力モード, which opens a single one, no longer comes first.
    select({a, b});
    std::unique_ptr<QMenu> menu2(w->_build_list_menu(over_b));
    EXPECT_EQ(menu2->actions().first()->text(), "選択を確定（2件）");
    // A point near the bottom edge lies below the last row, where no menu is built.
    EXPECT_EQ(w->_build_list_menu(QPoint(5, table()->viewport()->height() - 3)), nullptr);
}
