// What the pages say about the state of their rows: every state in
// Japanese, counts that agree with the rows (a written row stays 書出済 when
// it is confirmed again), and no word of the program's own (scanned, unconv,
// ok, dup, …) on any page of the main window, whatever state its rows are in.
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
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/test_env.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using namespace orvane;

namespace {

// Holds one client database by its path and the window that shows it. The helpers open their own
// connections or repositories on that path, so a test can write rows before a window exists or
// while one is open.
class ScreenWordsTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = named_client("clients/a.db", QStringLiteral("田中商店"));
    }
    // The window is destroyed before the environment it was opened in is torn down. Left to the
    // member's destructor it would outlive TestEnv::TearDown, because the fixture object is
    // destroyed only after that call.
    void TearDown() override {
        w.reset();
        TestEnv::TearDown();
    }
    // Replaces the window of an earlier call, so rows written since then are loaded afresh. The
    // window is shown because the page walk below skips widgets that are not visible, and the
    // prompts are cleared so that later checks see only what the test itself causes.
    void open() {
        w = std::make_unique<MainWindow>();
        w->open_db(db);
        w->show();
        prompts.clear();
    }
    sql::Database con() { return sql::Database::open(db, sql::OpenMode::ReadWrite); }
    qint64 receipt(const QString& status, int written = 0, const QString& shop = QStringLiteral("ローソン")) {
        // One connection serves both statements: last_insert_id belongs to the connection that ran
        // the insert, and a second call of con() would open another one.
        auto c = con();
        // The status goes into the table by plain SQL, so even a word the program does not know,
        // such as queued, can be stored. The written flag is set apart from the status, which
        // makes a row that is confirmed and written possible.
        c.execute("INSERT INTO receipt (status, receipt_date, shop_name, amount, kari_kanjo, kari_zei, output_flg) "
                  "VALUES (?, '2025-05-03', ?, 1100, '消耗品費', '課税仕入', ?)",
                  {status, shop, written});
        return c.last_insert_id();
    }
    qint64 invoice(const QString& kind, const QString& status, int written = 0, double amount = 11000) {
        InvoiceRepository repo(db);
        const qint64 id = repo.add(kind, "f.png", "", "");
        // The repository creates the row, then the update forces the state under test on it. The
        // accounts follow the kind, so a sales row and a purchase row both carry a complete entry.
        repo.update(id, {{"status", status},
                         {"output_flg", written},
                         {"inv_date", "2025-05-10"},
                         {"partner", "山田商事"},
                         {"amount", amount},
                         {"kari_kanjo", kind == "sales" ? "売掛金" : "外注費"},
                         {"kasi_kanjo", kind == "sales" ? "売上高" : "買掛金"}});
        return id;
    }
    // Finds the row by its id, so the checks do not depend on the order in which the model lists
    // invoices. Gives -1 when the id is not in the list.
    int row_of(InvoiceListModel* m, qint64 id) {
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->rows().at(r).id() == id) return r;
        return -1;
    }
    QString status_text() { return w->statusBar()->currentMessage(); }
    qint64 account() {
        BankAccount a;
        a.name = QStringLiteral("三井普通");
        return BankAccountRepository(db).save(a);
    }
    qint64 card_account() {
        CardAccount c;
        c.name = QStringLiteral("法人カード");
        return CardAccountRepository(db).save(c);
    }

    QString db;
    std::unique_ptr<MainWindow> w;
};

// The words stored for receipts. Invoices and converted bank lines store unconv where receipts
// store unconverted, so the walk over the pages writes its invoice states from a list of its own.
const QStringList kStates = {"scanned", "analyzed", "unconverted", "confirmed", "exported", "error", "not_receipt"};

TEST_F(ScreenWordsTest, ReceiptStatesAreSaidInJapaneseAndWrittenOnesCountAsWritten) {
    const struct {
        QString status;
        int written;
        QString label;
        QString icon;
    } rows[] = {
        {"scanned", 0, "未解析", "…"},   {"analyzed", 0, "未仕訳", "●"}, {"unconverted", 0, "未変換", "⚠"},
        {"confirmed", 0, "確定済", "✓"}, {"exported", 1, "書出済", "✓"}, {"error", 0, "エラー", "⚠"},
        {"not_receipt", 0, "対象外", "—"},
        // Written, then confirmed again: it is not written twice, so it is a written row.
        {"confirmed", 1, "書出済", "✓"},
        {"queued", 0, "状態不明", ""},
    };
    // Maps each new receipt's id to its place in the table above, so the expectation is found from
    // the id whatever order the list shows the rows in.
    QHash<qint64, int> ids;
    for (int i = 0; i < int(std::size(rows)); ++i) ids.insert(receipt(rows[i].status, rows[i].written), i);
    open();
    ReceiptListModel* m = w->receipt_list->model;
    ASSERT_EQ(m->rowCount(), int(std::size(rows)));
    for (int r = 0; r < m->rowCount(); ++r) {
        const auto& want = rows[ids.value(m->row(r).id)];
        // Column 1 carries the state twice: the icon as its display text and the Japanese label as
        // its tooltip.
        const QString tip = m->index(r, 1).data(Qt::ToolTipRole).toString();
        // A held receipt's label goes on with what holds it.
        if (want.status == "unconverted") EXPECT_TRUE(tip.startsWith(want.label + "（")) << tip.toStdString();
        else EXPECT_EQ(tip, want.label) << want.status.toStdString();
        EXPECT_EQ(m->index(r, 1).data().toString(), want.icon) << want.status.toStdString();
    }
    // Nine receipts, but the counts add up to seven: the 対象外 row and the row with the unknown
    // status are in no count. 書出済 is 2 because the confirmed row with the written flag is counted
    // there and not under 確定済.
    EXPECT_EQ(status_text(), "領収書　未解析:1　未仕訳:1　未変換:1　確定済:1　書出済:2　エラー:1");

    // The filters show the rows the counts count.
    const struct {
        const char* stage;
        int rows;
    } filters[] = {{"exported", 2}, {"confirmed", 1}, {"analyzed", 1}, {"", int(std::size(rows))}};
    // Two rows store confirmed, yet that filter shows one, since the written one belongs to
    // exported. The empty stage shows all nine. The status bar must keep counting the whole list
    // while a filter narrows the rows.
    for (const auto& f : filters) {
        w->receipt_list->select_status(f.stage);
        EXPECT_EQ(m->rowCount(), f.rows) << f.stage;
        EXPECT_EQ(status_text(), "領収書　未解析:1　未仕訳:1　未変換:1　確定済:1　書出済:2　エラー:1") << f.stage;
    }
    // The last filter applied was the empty one, so unticking the box takes the two written rows
    // out of the full list: 9 - 2 = 7.
    w->receipt_list->show_exported->setChecked(false);
    EXPECT_EQ(m->rowCount(), int(std::size(rows)) - 2);
}

// The road of the report: receipts written out, then confirmed again.
TEST_F(ScreenWordsTest, ReceiptsConfirmedAgainAfterTheirExportStillCountAsWritten) {
    receipt("exported", 1);
    receipt("exported", 1);
    receipt("analyzed");
    open();
    // There is no エラー part here, while the test above has one with a single failed receipt: the
    // error count is left out when it is zero, unlike the other counts, which are shown as 0.
    EXPECT_EQ(status_text(), "領収書　未解析:0　未仕訳:1　未変換:0　確定済:0　書出済:2");
    QTableView* t = w->receipt_list->table;
    t->selectAll();
    // The answer is queued before the click, because the question is asked while the click is
    // being handled.
    prompts.answer(true);  // the written ones are confirmed again
    w->receipt_list->btn_confirm->click();
    const QString summary = status_text();
    // The analyzed receipt becomes the one 確定済. The other two have been confirmed again but keep
    // their written flag, so they stay under 書出済; counting by the status word alone would move
    // them over and give 3 and 0.
    EXPECT_TRUE(summary.endsWith("確定済:1　書出済:2")) << summary.toStdString();
}

TEST_F(ScreenWordsTest, InvoiceStatesAreSaidInJapanese) {
    const struct {
        QString status;
        int written;
        double amount;
        QString mark;
        QString tip;
    } rows[] = {
        {"scanned", 0, 0, "…", "未解析"},       {"analyzed", 0, 11000, "●", "未仕訳"},
        {"unconv", 0, 11000, "⚠", "未変換"},     {"confirmed", 0, 11000, "✓", "確定済"},
        {"exported", 1, 11000, "✓", "書出済"},   {"error", 0, 0, "⚠", "エラー"},
        {"confirmed", 1, 11000, "✓", "書出済"},  // written, confirmed again
        {"unconv", 0, -3300, "⚠", "未変換"},     // a credit note
        {"analyzed", 0, -3300, "●", "未仕訳"},
        {"queued", 0, 0, "？", "状態不明"},
    };
    // Both rounds write into the same database, so in the second one it holds twenty invoices. The
    // page must still list ten, which also shows that each page keeps to its own kind.
    for (const QString kind : {"sales", "purchase"}) {
        QHash<qint64, int> ids;
        for (int i = 0; i < int(std::size(rows)); ++i)
            ids.insert(invoice(kind, rows[i].status, rows[i].written, rows[i].amount), i);
        open();
        InvoicePage* page = kind == "sales" ? w->inv_sales_page : w->inv_purchase_page;
        InvoiceListModel* m = page->model;
        ASSERT_EQ(m->rowCount(), int(std::size(rows)));
        for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
            const int r = row_of(m, it.key());
            const auto& want = rows[it.value()];
            // An unknown status shows ？ here, where the receipt list shows an empty icon; the
            // tooltip 状態不明 is the same in both.
            EXPECT_EQ(m->index(r, 0).data().toString(), want.mark) << kind.toStdString() << want.status.toStdString();
            EXPECT_EQ(m->index(r, 0).data(Qt::ToolTipRole).toString(), want.tip)
                << kind.toStdString() << " " << want.status.toStdString() << " " << want.amount;
        }
    }
}

TEST_F(ScreenWordsTest, StatementStatesAreSaidInJapanese) {
    const QStringList statuses = {"scanned", "analyzed", "confirmed", "error", "queued"};
    const QStringList labels = {"未解析", "解析済", "確定済", "エラー", "状態不明"};
    const qint64 acc = account();
    const qint64 card = card_account();
    for (const QString& s : statuses) {
        // The statements are created through their repositories, and plain SQL then sets the
        // status, so that the unknown word queued can be stored as well.
        const qint64 pb = PassbookRepository(db).create_statement(acc, "p.png", {});
        const qint64 cc = CcRepository(db).create_statement("c.png", {}, "法人カード", "未払金", {}, {}, card);
        const qint64 sal = SalaryRepository(db).create_statement("s.png", {});
        con().execute("UPDATE bank_statement SET status = ? WHERE id = ?", {s, pb});
        con().execute("UPDATE cc_statement SET status = ? WHERE id = ?", {s, cc});
        con().execute("UPDATE salary_statement SET status = ? WHERE id = ?", {s, sal});
    }
    open();
    // The bank and card pages list the statements of one account, so that account has to be opened
    // first. The payroll page needs no such step.
    w->bank_page->open(acc);
    w->cc_page->open(card);
    // The casts give the three page types one common pointer type. Without them the braced list
    // would hold different types and the loop would not compile.
    for (StatementPage* page : {static_cast<StatementPage*>(w->bank_page->page), static_cast<StatementPage*>(w->cc_page->page),
                                static_cast<StatementPage*>(w->payroll_page)}) {
        ASSERT_EQ(page->selector()->count(), statuses.size());
        for (int i = 0; i < statuses.size(); ++i) {
            const QString item = page->selector()->itemText(i);
            // Item i is compared with label i, so this relies on the selector listing the
            // statements in the order they were created. The stored word analyzed reads 解析済 here,
            // while for receipts and invoices it reads 未仕訳.
            EXPECT_TRUE(item.endsWith("（" + labels[i] + "）")) << item.toStdString();
        }
    }
}

// A button with nothing to do says why.
TEST_F(ScreenWordsTest, ButtonsWithNothingToDoSayWhy) {
    // The window is built here and not through open(), because the first click has to happen while
    // no client is open.
    w = std::make_unique<MainWindow>();
    QPushButton* go = nullptr;
    // The button is looked up by the start of its text, so a new caption has to be followed here;
    // the assertion after the loop stops the test before a null pointer is clicked.
    for (QPushButton* b : w->gallery->findChildren<QPushButton*>())
        if (b->text().startsWith("取込（AI解析を開始）")) go = b;
    ASSERT_NE(go, nullptr);
    go->click();  // no client
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->text, "先に顧客を開いてください。");
    w->open_db(db);
    // Cleared after the client is opened, so that the last prompt is the one the click raises.
    prompts.clear();
    go->click();  // nothing taken in
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->title, "AI解析");
    EXPECT_TRUE(prompts.last()->text.startsWith("領収書がまだ取り込まれていません。")) << prompts.last()->text.toStdString();
    // This receipt is written while the window is already open. The next click must answer for it,
    // so the reply has to come from the table as it is at the click and not from what was loaded
    // earlier.
    receipt("confirmed");
    prompts.clear();
    go->click();  // everything read
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->text, "未解析の領収書がありません。");

    // The payroll page without a ledger, and the invoice page without a selection.
    const struct {
        QPushButton* button;
        const char* title;
    } empty[] = {{w->payroll_page->ai_button(), "AI読取"},    {w->payroll_page->save_button(), "保存"},
                 {w->payroll_page->confirm_button(), "確定"}, {w->payroll_page->export_button(), "弥生CSV出力"},
                 {w->payroll_page->delete_button(), "削除"},  {w->inv_sales_page->btn_delete, "削除"}};
    // The title has to match the button's action, and the text only has to be there. Clearing the
    // prompts in each round keeps an earlier button's message from passing for this one.
    for (const auto& e : empty) {
        prompts.clear();
        e.button->click();
        ASSERT_NE(prompts.last(), nullptr) << e.title;
        EXPECT_EQ(prompts.last()->title, e.title);
        EXPECT_FALSE(prompts.last()->text.isEmpty());
    }
    // The prompt still held is that of the last table entry, the delete button of the sales
    // invoices; a new entry at the end of the table would change what is checked here.
    EXPECT_EQ(prompts.last()->text, "削除する行を選択してください。");
}

// Every text on every page, with rows in every state: none is a stored word.
TEST_F(ScreenWordsTest, NoStoredWordOnAnyPage) {
    for (const QString& s : kStates) receipt(s, s == "exported" ? 1 : 0);
    receipt("confirmed", 1);
    for (const QString kind : {"sales", "purchase"})
        for (const QString s : {"scanned", "analyzed", "unconv", "confirmed", "exported", "error"})
            invoice(kind, s, s == "exported" ? 1 : 0, s == "unconv" ? -3300 : 11000);
    const qint64 acc = account();
    const qint64 card = card_account();
    const qint64 pb = PassbookRepository(db).create_statement(acc, "p.png", {});
    // A statement line with real values puts cells on the bank page; an empty statement would
    // leave the walk nothing to read there.
    PassbookRepository(db).replace_lines(pb, acc,
                                         {{{"txn_date", "2025-05-01"}, {"description", "ﾃﾞﾝｷ"}, {"direction", "out"},
                                           {"amount", 5500}, {"kari_kanjo", "水道光熱費"}, {"kasi_kanjo", "普通預金"}}});
    CcRepository(db).create_statement("c.png", {}, "法人カード", "未払金", {}, "2025-05-31", card);
    const qint64 sal = SalaryRepository(db).create_statement("s.png", {}, "2025-05-25", "5月分");
    SalaryRepository(db).replace_lines(sal, {{{"emp_name", "山田"}, {"emp_type", "officer"}, {"salary", 300000}}});
    {
        // The block closes this connection before the window opens the same database. The rows
        // give the conversion tabs one entry in each of three states, and the rule stores its
        // direction as syukin, another word that must not reach the screen.
        auto k = con();
        for (const char* s : {"ok", "unconv", "trash"})
            k.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku, "
                      "tekiyo, status) VALUES (1, '2025/05/01', '雑費', '普通預金', 550, 'ﾃｽｳﾘﾖｳ', ?)",
                      {QString::fromLatin1(s)});
        k.execute("INSERT INTO tekiyo_rule (name, keywords_json, direction, kari_kanjo_name) "
                  "VALUES ('手数料', '[\"ﾃｽｳﾘﾖｳ\"]', 'syukin', '支払手数料')");
    }
    open();
    w->bank_page->open(acc);
    w->cc_page->open(card);

    // Without the Unicode option \b counts only ASCII letters, digits and the underscore as word
    // characters, so a stored word is found even when it touches Japanese text, while one inside a
    // longer English word is not. The match is case-sensitive: ok is caught, OK is not.
    static const QRegularExpression stored(
        QStringLiteral("\\b(scanned|analyzed|unconverted|unconv|confirmed|exported|error|not_receipt|ok|dup|err|"
                       "trash|both|nyukin|syukin|staff|officer|sales|purchase|zeinuki|zeikomi)\\b"));
    QStringList found;
    QStringList read;  // every text looked at
    // Collects hits instead of failing at the first one, so a single run lists each offending text
    // with the page and kind of widget it came from.
    auto check = [&](const QString& where, const QString& text) {
        if (text.isEmpty()) return;
        read << text;
        const QRegularExpressionMatch hit = stored.match(text);
        if (hit.hasMatch()) found << where + ": 「" + text + "」";
    };
    // Reads the texts of the page now on screen. findChildren also returns the widgets of the tabs
    // behind it, so the visibility test is what ties a text to its page, and the tab has to be
    // made current before this is called.
    auto visit = [&](const QString& page) {
        for (QWidget* x : w->findChildren<QWidget*>()) {
            if (!x->isVisible()) continue;
            check(page + " tooltip", x->toolTip());
            if (auto* l = qobject_cast<QLabel*>(x)) check(page + " label", l->text());
            if (auto* b = qobject_cast<QAbstractButton*>(x)) check(page + " button", b->text());
            if (auto* e = qobject_cast<QLineEdit*>(x)) check(page + " field", e->text());
            // The entries are read from the box itself, because a closed list is not visible and
            // its view is passed over.
            if (auto* cb = qobject_cast<QComboBox*>(x))
                for (int i = 0; i < cb->count(); ++i) check(page + " list", cb->itemText(i));
            if (auto* bar = qobject_cast<QTabBar*>(x))
                for (int i = 0; i < bar->count(); ++i) check(page + " tab", bar->tabText(i));
            // Cells are read from the model and not from the painted view, so rows scrolled out of
            // sight are checked too, with their tooltips.
            if (auto* v = qobject_cast<QAbstractItemView*>(x); v && v->model()) {
                QAbstractItemModel* m = v->model();
                for (int r = 0; r < m->rowCount(); ++r)
                    for (int col = 0; col < m->columnCount(); ++col)
                        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
                            check(page + " cell", m->index(r, col).data(role).toString());
                for (int col = 0; col < m->columnCount(); ++col)
                    check(page + " header", m->headerData(col, Qt::Horizontal).toString());
            }
        }
        check(page + " status bar", w->statusBar()->currentMessage());
    };
    for (int t = 0; t < w->outer->count(); ++t) {
        w->outer->setCurrentIndex(t);
        const QString page = w->outer->tabText(t);
        // The first outer tab and the one at index 6 hold tabs of their own, and each inner tab
        // has to be made current in turn to become visible. The indexes are fixed, so moving an
        // outer tab means changing them here.
        if (t == 0) {
            for (int i = 0; i < w->tabs->count(); ++i) {
                w->tabs->setCurrentIndex(i);
                visit(page + "/" + w->tabs->tabText(i));
            }
        } else if (t == 6) {
            QTabWidget* inner = w->tabrel_page->inner_tabs();
            for (int i = 0; i < inner->count(); ++i) {
                inner->setCurrentIndex(i);
                visit(page + "/" + inner->tabText(i));
            }
        } else {
            visit(page);
        }
    }
    // An empty list alone would also come from a walk that read nothing. The words looked for
    // after it prove that texts from different pages were really reached.
    EXPECT_TRUE(found.isEmpty()) << found.join("\n").toStdString();
    // The walk saw the states of every page, said in Japanese.
    for (const char* word : {"（解析済）", "（未解析）", "未変換", "書出済", "変換済", "役員"})
        EXPECT_TRUE(std::any_of(read.begin(), read.end(), [&](const QString& t) { return t.contains(word); }))
            << word << " in " << read.size() << " texts";
}

}  // namespace
