// A line's sub-account when its account changes, on every road that changes
// an account: the statement pages' grids (cell, copy from above, menu, bulk
// edit), the invoice list, the receipt list, the package's unconverted list
// and journal editor (cell and bulk edit), which both windows show, and the
// description rules' grid and bulk edit.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/invoice.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/passbook.h"
#include "orvane/platform/clock.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/receipt_list.h"
#include "orvane/ui/source_pages.h"
#include "orvane/ui/statement_grid.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/tekiyo_rule_dialog.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"
#include "tests/ui/bulk_edit_answer.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace tabrel {
// Lets a test get at the unconverted list's context menu and trigger its actions directly, with no
// click at a screen position.
class UnconvListViewTestAccess {
public:
    // The caller takes over the menu; the bulk edit road below holds it in a unique_ptr.
    static QMenu* menu(UnconvListView& v) { return v._build_context_menu(); }
};
}  // namespace tabrel

using namespace orvane;

namespace {

// The masters: 普通預金 and 当座預金 both have みずほ銀行 (one by its account's
// id, one by its parent name only), 消耗品費 has none, and 普通預金's 旧支店 is
// no longer valid.
void seed_masters(sql::Database& con) {
    // Whatever sub-accounts a new database may start with are removed, so the three rows added
    // below are the only ones a lookup can find.
    con.exec("DELETE FROM mst_hojo_kamoku");
    // An account already in the master is left as it is, which is why its id is read back by name
    // afterwards and not assumed.
    for (const char* k : {"普通預金", "当座預金", "消耗品費"})
        con.execute("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, is_valid) VALUES(?, '資産', 1)",
                    {QString::fromUtf8(k)});
    const qint64 futsu = con.scalar("SELECT id FROM mst_kamoku WHERE kanjo_name = '普通預金'").toLongLong();
    con.execute("INSERT INTO mst_hojo_kamoku(kanjo_id, hojo_name, is_valid) VALUES(?, 'みずほ銀行', 1)", {futsu});
    con.execute("INSERT INTO mst_hojo_kamoku(kanjo_id, hojo_name, is_valid) VALUES(?, '旧支店', 0)", {futsu});
    // With kanjo_id 0 this row can't be reached through the id of 当座預金; a lookup has to match
    // parent_kanjo as well, or the change to 当座預金 would wrongly lose みずほ銀行.
    con.exec("INSERT INTO mst_hojo_kamoku(kanjo_id, parent_kanjo, hojo_name, is_valid) VALUES(0, '当座預金', 'みずほ銀行', 1)");
}

// Checks the rule alone, without a window, so that a failure in the road test below can be told
// apart: if this one passes, the road does not apply the rule properly.
TEST(SubAccountRule, KeepsTheSubAccountOnlyWhereTheNewAccountHasIt) {
    QTemporaryDir dir;
    const QString db = dir.filePath("c.db");
    sql::Database con = init_db(db);
    seed_masters(con);
    // (old account, new account, sub-account → after)
    const struct {
        // Blanks around an account name don't make it another account: " 消耗品費 " equals 消耗品費, so
        // 手書き stays although no master lists it. Blanks around a sub-account are ignored for the
        // lookup but kept in the result, as the last row expects.
        const char *from, *to, *hojo, *after;
    } cases[] = {
        {"普通預金", "消耗品費", "みずほ銀行", ""},
        {"普通預金", "当座預金", "みずほ銀行", "みずほ銀行"},  // listed under its parent name only
        {"当座預金", "普通預金", "みずほ銀行", "みずほ銀行"},  // listed by the account's id
        {"消耗品費", "普通預金", "旧支店", ""},                // an invalid row is no sub-account
        {"消耗品費", "普通預金", "みずほ", ""},                // names are compared whole
        {"普通預金", "", "みずほ銀行", ""},                    // no account, no sub-account
        {"消耗品費", " 消耗品費 ", "手書き", "手書き"},         // the account as it was
        {"普通預金", "消耗品費", "", ""},
        {"", "普通預金", " みずほ銀行 ", " みずほ銀行 "},
    };
    // One rule object answers all the cases in turn, so an answer for one account must not colour
    // that for the next: みずほ銀行 is kept for 当座預金 right after it was cleared for 消耗品費.
    SubAccountRule rule(&con);
    for (const auto& c : cases)
        EXPECT_EQ(rule.after_change(QString::fromUtf8(c.from), QString::fromUtf8(c.to), QString::fromUtf8(c.hojo)),
                  QString::fromUtf8(c.after))
            << c.from << " → " << c.to << " / " << c.hojo;
    // Without a connection or a sub-account table every changed account clears it.
    EXPECT_EQ(SubAccountRule(nullptr).after_change("普通預金", "当座預金", "みずほ銀行"), "");
    // The table goes only after the cases above have run. The rule for the next check is built
    // anew on the same connection, so it meets a database without the table from its start.
    con.exec("DROP TABLE mst_hojo_kamoku");
    // The same change keeps みずほ銀行 in the table of cases above, so an empty result here can come
    // only from the missing table.
    EXPECT_EQ(SubAccountRule(&con).after_change("普通預金", "当座預金", "みずほ銀行"), "");
}

// Line A (普通預金 / みずほ銀行) and line B (消耗品費 / 手書き, a sub-account of no
// master) on each road; a single change reaches A, a bulk change A and B.
class SubAccountRoadTest : public test::TestEnv {
public:  // the roads' table reaches the fixture
    // Builds the client from nothing: the environment first, since the paths come from it, then
    // the fixed clock, the database with its masters, the client's settings, and last the window
    // that opens it. The road test also calls this itself, so it must work repeatedly on one
    // fixture object.
    void SetUp() override {
        TestEnv::SetUp();
        set_clock(&clock_);
        db = path("clients/a.db");
        // SQLite creates a missing file but not a missing folder, so the folder has to exist
        // before init_db.
        QDir().mkpath(path("clients"));
        {
            // The block closes this connection before the settings are saved and the window opens
            // the same file.
            sql::Database con = init_db(db);
            seed_masters(con);
        }
        ClientSettings cs;
        cs.client_name = QStringLiteral("田中商店");
        ClientSettingsRepository(db).save(cs);
        w = std::make_unique<MainWindow>();
        w->open_db(db);
    }
    // Undoes SetUp in reverse: the window is destroyed while the clock and the environment it was
    // built on still stand, and only then are those taken away.
    void TearDown() override {
        w.reset();
        set_clock(nullptr);
        TestEnv::TearDown();
    }
    // Writes a blank white PNG below the test's folder and returns its full path. The statement
    // pages need some picture to hang their lines on; what it shows doesn't matter. QImage::save
    // makes no folders, hence the mkpath. A failed save is recorded, but the path is returned all
    // the same.
    QString image(const QString& rel) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QImage img(200, 280, QImage::Format_RGB32);
        img.fill(Qt::white);
        EXPECT_TRUE(img.save(p, "PNG"));
        return p;
    }
    // Finds the first row whose edit text in the column equals the text. A miss is recorded as a
    // failure without ending the test, and the caller gets -1.
    static int row_of(const QAbstractItemModel* m, int col, const QString& text) {
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, col).data(Qt::EditRole).toString() == text) return r;
        ADD_FAILURE() << "no row " << text.toStdString();
        return -1;
    }
    // Replaces the selection with whole rows. The Select flag only adds to what is selected, so
    // the old selection has to be cleared first; the Rows flag widens the cell in column 0 to its
    // full row.
    static void select_rows(QAbstractItemView* v, const QList<int>& rows) {
        v->clearSelection();
        for (int r : rows)
            v->selectionModel()->select(v->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Reads through a connection of its own, so it sees what was written to the database and not
    // what a widget or model still holds in memory. Table and column names can't be bound as SQL
    // parameters and are put into the text; only the key is bound.
    QString stored(const char* table, const char* col, const char* key_col, const QString& key) {
        return sql::Database::open(db)
            .scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(col, table, key_col), {key})
            .toString();
    }

    // ---- the statement pages: the grid's sub-account cells of A and B

    BankAccountPage* passbook() {
        BankAccount a;
        a.name = QStringLiteral("三井普通");
        // The account has to be saved first, since the page is opened by the id that save returns.
        const qint64 acc = BankAccountRepository(db).save(a);
        w->bank_page->refresh_client();
        w->bank_page->open(acc);
        BankAccountPage* page = w->bank_page->page;
        // The loaded picture becomes the page's current one; current_id() is dereferenced below
        // and would have nothing to give without it.
        page->load_paths({image("in/p.png")});
        // Both lines share date, direction, amount and credit account, so they differ only in the
        // description that identifies them and in the debit account and sub-account under test.
        auto line = [](const char* desc, const QString& kanjo, const char* hojo) {
            return QVariantMap{{"txn_date", "2025-05-01"}, {"description", desc}, {"direction", "out"},
                               {"amount", 1000},           {"kari_kanjo", kanjo},  {"kari_hojo", hojo},
                               {"kasi_kanjo", "現金"}};
        };
        PassbookRepository(db).replace_lines(*page->current_id(), acc,
                                             {line("A", "普通預金", "みずほ銀行"), line("B", "消耗品費", "手書き")});
        // The lines were written to the database past the page, so the page has to show its
        // picture again before the grid holds them.
        page->show_current();
        return page;
    }
    // Returns A's sub-account, then B's. The rows are found by their key text and not by number,
    // because the copy from above inserts a row and moves A down.
    static QStringList grid_subs(StatementGrid* g, int key_col, int sub_col) {
        return {g->text(row_of(g->model(), key_col, "A"), sub_col), g->text(row_of(g->model(), key_col, "B"), sub_col)};
    }
    // The same steps as passbook(), with the card's own columns: save, refresh, open, load a
    // picture, replace its lines, show again. Here the lines go in through the page's store.
    CreditCardPage* card() {
        CardAccount c;
        c.name = QStringLiteral("法人カード");
        const qint64 id = CardAccountRepository(db).save(c);
        w->cc_page->refresh_client();
        w->cc_page->open(id);
        CreditCardPage* page = w->cc_page->page;
        page->load_paths({image("in/c.png")});
        auto use = [](const char* payee, const char* kanjo, const char* hojo) {
            return QVariantMap{{"use_date", "2025-05-10"}, {"payee", payee}, {"content", "品物"},
                               {"amount", 1000},           {"kari_kanjo", kanjo}, {"kari_hojo", hojo}};
        };
        page->store()->replace_lines(*page->current_id(), {use("A", "普通預金", "みずほ銀行"), use("B", "消耗品費", "手書き")});
        page->show_current();
        return page;
    }
    // Adds each purchase invoice and then fills in its fields by the new id. The list is refreshed
    // at the end, since the rows were written through a separate repository.
    InvoicePage* invoices() {
        InvoiceRepository repo(db);
        for (const auto& [partner, kanjo, hojo] :
             {std::tuple{"A", "普通預金", "みずほ銀行"}, std::tuple{"B", "消耗品費", "手書き"}}) {
            const qint64 id = repo.add("purchase", "f.png", path("img/f.png"), path("img/f.png"));
            repo.update(id, {{"partner", partner}, {"inv_date", "2025-05-01"}, {"kari_kanjo", kanjo}, {"kari_hojo", hojo}});
        }
        InvoicePage* p = w->inv_purchase_page;
        p->refresh();
        return p;
    }
    // Reads the sub-accounts as the list displays them, A's first, and not from the database as
    // the receipt and package roads do.
    static QStringList invoice_subs(InvoicePage* p) {
        const auto cell = [p](const char* partner) {
            const int r = row_of(p->model, InvoicePage::C_PARTNER, partner);
            return p->model->index(r, InvoicePage::C_KARI_HOJO).data().toString();
        };
        return {cell("A"), cell("B")};
    }

    // ---- the receipt list: stored sub-accounts of A and B

    void receipts() {
        // The lines go in through the window's own connection, and reload_all then brings them
        // into the receipt list, which already exists at this point.
        for (const auto& [shop, kanjo, hojo] :
             {std::tuple{"A", "普通預金", "みずほ銀行"}, std::tuple{"B", "消耗品費", "手書き"}})
            w->con()->execute("INSERT INTO receipt(status, receipt_date, shop_name, amount, kari_kanjo, kari_hojo, kasi_kanjo)"
                              " VALUES('analyzed', '2025-05-01', ?, 1000, ?, ?, '現金')",
                              {shop, kanjo, hojo});
        w->reload_all();
    }
    // Finds a receipt by the shop name in the model's row data, not by a cell's text. A miss is
    // recorded as a failure and gives -1.
    int receipt_row(const char* shop) {
        ReceiptListModel* m = w->receipt_list->model;
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->row(r).shop_name == QString::fromUtf8(shop)) return r;
        ADD_FAILURE() << "no receipt " << shop;
        return -1;
    }
    QStringList receipt_subs() {
        return {stored("receipt", "kari_hojo", "shop_name", "A"), stored("receipt", "kari_hojo", "shop_name", "B")};
    }

    // ---- the package's views: stored sub-accounts of A and B

    void package_lines(const char* status) {
        // The status decides which view the lines turn up in: the roads pass "unconv" for the
        // unconverted list and "ok" for the journal editor. Nothing is reloaded here, as those
        // roads build their view only after the lines are stored.
        for (const auto& [tekiyo, kanjo, hojo] :
             {std::tuple{"A", "普通預金", "みずほ銀行"}, std::tuple{"B", "消耗品費", "手書き"}})
            w->con()->execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kari_hojo_name,"
                              " kasi_kanjo_name, kingaku, tekiyo, status) VALUES(1, '2025/06/10', ?, ?, '現金', 1000, ?, ?)",
                              {kanjo, hojo, tekiyo, status});
    }
    QStringList package_subs() {
        return {stored("conv_shiwake", "kari_hojo_name", "tekiyo", "A"),
                stored("conv_shiwake", "kari_hojo_name", "tekiyo", "B")};
    }
    // ---- description rules A and B: their stored debit sub-accounts

    QList<qint64> rules() {
        // Collects the ids that save puts into each rule; the rules' bulk edit dialog is told by
        // them which rules to change.
        QList<qint64> ids;
        tabrel::TekiyoRuleRepository repo(db);
        for (const auto& [name, kanjo, hojo] :
             {std::tuple{"A", "普通預金", "みずほ銀行"}, std::tuple{"B", "消耗品費", "手書き"}}) {
            tabrel::TekiyoRule r;
            r.name = QString::fromUtf8(name);
            r.keywords = {r.name};
            r.kari_kanjo_name = QString::fromUtf8(kanjo);
            r.kari_hojo_name = QString::fromUtf8(hojo);
            r.kasi_kanjo_name = QStringLiteral("現金");
            repo.save(r);
            ids << r.id;
        }
        return ids;
    }
    QStringList rule_subs() {
        // The question marks stand until a rule of that name is found, so a lost rule is not
        // mistaken for one whose sub-account was cleared.
        QStringList out{"?", "?"};
        for (const tabrel::TekiyoRule& r : tabrel::TekiyoRuleRepository(db).load_all()) {
            if (r.name == "A") out[0] = r.kari_hojo_name;
            if (r.name == "B") out[1] = r.kari_hojo_name;
        }
        return out;
    }

    // Answers the unconverted list's edit dialog: the fields set, saved.
    static void answer_unconv_edit(const QString& kanjo, const QString& hojo) {
        // Has to be called before the menu action is triggered: the trigger doesn't return while
        // the dialog is open, so only a timer running inside the dialog's event loop can fill it
        // in. It looks again each 10 ms until the dialog is there.
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, kanjo, hojo] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QDialog*>(top);
                // Other windows may be open too, and the dialog may exist before it is shown, so
                // both its name and its visibility are checked.
                if (!d || d->objectName() != "UnconvEditDialog" || !d->isVisible()) continue;
                auto* f = d->findChild<tabrel::BulkAccountFields*>("bulk_fields");
                f->kari_kanjo()->setText(kanjo);
                f->kari_hojo()->setText(hojo);
                // The button is found by its exact caption. It saves the accounts and leaves the
                // lines unconverted, so only the account change is tested and no conversion.
                for (auto* b : d->findChildren<QPushButton*>())
                    if (b->text() == QStringLiteral("💾 保存のみ（未変換のまま）")) b->click();
                timer->stop();
                // The timer is running this very callback, so it may not be deleted on the spot;
                // deleteLater leaves that to the event loop.
                timer->deleteLater();
                return;
            }
        });
        timer->start();
    }

    test::FixedClock clock_;  // 2025-06-01
    QString db;
    // Held by pointer so that TearDown can destroy the window at a chosen moment, before the clock
    // is unset, and SetUp can build a new one.
    std::unique_ptr<MainWindow> w;
};

using Road = std::function<QStringList(SubAccountRoadTest&, const QString& to, const QString& hojo)>;

// Runs each road with each case it can carry out and compares A's and B's sub-accounts with what
// the rule demands. A new road needs only an entry in the table: it sets up its own lines, makes
// the change the way a user's action would, and returns the two sub-accounts.
TEST_F(SubAccountRoadTest, EveryRoadKeepsASubAccountOnlyUnderAnAccountThatHasIt) {
    using P = BankAccountPage;
    using C = CreditCardPage;
    const struct {
        const char* what;
        bool bulk;           // A and B changed; else A alone
        bool has_hojo_field; // the bulk edit can set the sub-account too
        Road run;
    } roads[] = {
        {"passbook cell", false, false,
         [](SubAccountRoadTest& t, const QString& to, const QString&) {
             BankAccountPage* p = t.passbook();
             auto* m = p->grid()->grid_model();
             m->setData(m->index(row_of(m, P::DESC, "A"), P::KARI), to, Qt::EditRole);
             return grid_subs(p->grid(), P::DESC, P::KARI_HOJO);
         }},
        {"passbook copy from above", false, false,
         [](SubAccountRoadTest& t, const QString& to, const QString&) {
             BankAccountPage* p = t.passbook();
             // A row of the new account right above A.
             const int above = row_of(p->grid()->model(), P::DESC, "A");
             // The new row takes A's index and pushes A down by one: with A in row 0, the new row
             // is 0 and A is 1. That is why the current cell is set at above + 1.
             p->grid()->insert_row(above);
             p->grid()->set_text(above, P::KARI, to);
             // The copy works on the current cell, so A's debit account cell is made current; the
             // value taken over is the new account in the row just inserted.
             p->grid()->setCurrentIndex(p->grid()->grid_model()->index(above + 1, P::KARI));
             EXPECT_TRUE(p->grid()->copy_from_above());
             return grid_subs(p->grid(), P::DESC, P::KARI_HOJO);
         }},
        {"passbook menu", true, false,
         [](SubAccountRoadTest& t, const QString& to, const QString&) {
             BankAccountPage* p = t.passbook();
             const int a = row_of(p->grid()->model(), P::DESC, "A"), b = row_of(p->grid()->model(), P::DESC, "B");
             // One call changes both rows, so the rule has to judge each by its own old account
             // and sub-account.
             p->set_column({a, b}, P::KARI, to);
             return grid_subs(p->grid(), P::DESC, P::KARI_HOJO);
         }},
        {"passbook bulk edit", true, true,
         [](SubAccountRoadTest& t, const QString& to, const QString& hojo) {
             BankAccountPage* p = t.passbook();
             select_rows(p->grid(), {0, 1});
             QString title;
             QList<QPair<QString, QString>> fields{{"kari_kanjo", to}};
             // The sub-account is among the answered fields only when the case sets one. Otherwise
             // the dialog changes the account alone, and the rule decides about the sub-account.
             if (!hojo.isEmpty()) fields << QPair<QString, QString>{"kari_hojo", hojo};
             // The answer is set up before bulk_edit() is called, since that call opens the dialog
             // and waits for it.
             test::answer_bulk_edit(&title, fields);
             p->bulk_edit();
             return grid_subs(p->grid(), P::DESC, P::KARI_HOJO);
         }},
        {"card cell", false, false,
         [](SubAccountRoadTest& t, const QString& to, const QString&) {
             CreditCardPage* p = t.card();
             auto* m = p->grid()->grid_model();
             m->setData(m->index(row_of(m, C::PAYEE, "A"), C::KARI), to, Qt::EditRole);
             return grid_subs(p->grid(), C::PAYEE, C::KARI_HOJO);
         }},
        {"card bulk edit", true, true,
         [](SubAccountRoadTest& t, const QString& to, const QString& hojo) {
             CreditCardPage* p = t.card();
             select_rows(p->grid(), {0, 1});
             QString title;
             QList<QPair<QString, QString>> fields{{"kari_kanjo", to}};
             if (!hojo.isEmpty()) fields << QPair<QString, QString>{"kari_hojo", hojo};
             test::answer_bulk_edit(&title, fields);
             p->bulk_edit();
             return grid_subs(p->grid(), C::PAYEE, C::KARI_HOJO);
         }},
        {"invoice cell", false, false,
         [](SubAccountRoadTest& t, const QString& to, const QString&) {
             InvoicePage* p = t.invoices();
             p->model->setData(p->model->index(row_of(p->model, InvoicePage::C_PARTNER, "A"), InvoicePage::C_KARI), to,
                               Qt::EditRole);
             return invoice_subs(p);
         }},
        {"invoice bulk edit", true, false,
         [](SubAccountRoadTest& t, const QString& to, const QString&) {
             InvoicePage* p = t.invoices();
             select_rows(p->table, {0, 1});
             QString title;
             test::answer_bulk_edit(&title, {{"kari_kanjo", to}});
             p->bulk_edit();
             return invoice_subs(p);
         }},
        {"receipt list cell", false, false,
         [](SubAccountRoadTest& t, const QString& to, const QString&) {
             t.receipts();
             ReceiptListModel* m = t.w->receipt_list->model;
             // A's row is looked up again after the edit, so the check that follows doesn't depend
             // on A having stayed in the same place.
             EXPECT_TRUE(m->setData(m->index(t.receipt_row("A"), 6), to, Qt::EditRole));
             // The list shows what is stored.
             EXPECT_EQ(m->index(t.receipt_row("A"), 7).data().toString(), t.receipt_subs().value(0));
             return t.receipt_subs();
         }},
        {"receipt bulk edit", true, true,
         [](SubAccountRoadTest& t, const QString& to, const QString& hojo) {
             t.receipts();
             select_rows(t.w->receipt_list->table, {0, 1});
             test::on_next_modal([to, hojo](QDialog* dlg) {
                 auto* be = qobject_cast<BulkEditDialog*>(dlg);
                 ASSERT_NE(be, nullptr);
                 for (const auto& row : be->rows()) {
                     if (row.key == "kari_kanjo") row.combo->setEditText(to);
                     if (row.key == "kari_hojo") row.edit->setText(hojo);
                     // The account is always ticked, the sub-account only when the case gives one.
                     // A ticked empty field would be a request to blank it, which is not what
                     // these cases test.
                     if (row.key == "kari_kanjo" || (row.key == "kari_hojo" && !hojo.isEmpty())) row.check->setChecked(true);
                 }
                 be->learn_check->setChecked(false);
                 be->accept();
             });
             t.w->_bulk_edit();
             return t.receipt_subs();
         }},
        {"unconverted list cell", false, false,
         [](SubAccountRoadTest& t, const QString& to, const QString&) {
             t.package_lines("unconv");
             // Built after the lines are stored, on the same file as the window's, so it starts
             // out with them.
             tabrel::UnconvListView v(t.db, nullptr, 0);
             auto* m = v.grid()->model();
             const int a = row_of(m, 4, "A");
             EXPECT_TRUE(m->setData(m->index(a, 6), to));
             EXPECT_EQ(m->index(a, 7).data().toString(), t.package_subs().value(0));  // shown as stored
             return t.package_subs();
         }},
        {"unconverted list bulk edit", true, true,
         [](SubAccountRoadTest& t, const QString& to, const QString& hojo) {
             t.package_lines("unconv");
             tabrel::UnconvListView v(t.db, nullptr, 0);
             select_rows(v.grid(), {0, 1});
             std::unique_ptr<QMenu> menu(tabrel::UnconvListViewTestAccess::menu(v));
             answer_unconv_edit(to, hojo);
             // The action is found by the start of its caption, and its trigger returns only once
             // the timer set above has answered the dialog.
             for (QAction* act : menu->actions())
                 if (act->text().startsWith(QStringLiteral("科目を設定して一括変換確定"))) act->trigger();
             return t.package_subs();
         }},
        {"journal editor cell", false, false,
         [](SubAccountRoadTest& t, const QString& to, const QString&) {
             t.package_lines("ok");
             tabrel::ShiwakaEditorView v(t.db);
             auto* m = v.grid()->model();
             // Columns are given by number here: 10 holds the description, 2 the debit account and
             // 3 its sub-account.
             const int a = row_of(m, 10, "A");
             EXPECT_TRUE(m->setData(m->index(a, 2), to));
             EXPECT_EQ(m->index(a, 3).data().toString(), t.package_subs().value(0));  // shown as stored
             return t.package_subs();
         }},
        {"journal editor bulk edit", true, true,
         [](SubAccountRoadTest& t, const QString& to, const QString& hojo) {
             t.package_lines("ok");
             tabrel::ShiwakaEditorView v(t.db);
             select_rows(v.grid(), {0, 1});
             test::on_next_modal([to, hojo](QDialog* d) {
                 auto* dlg = qobject_cast<tabrel::_BulkEditDialog*>(d);
                 ASSERT_NE(dlg, nullptr);
                 dlg->kari_kanjo()->setText(to);
                 // The field is filled even when the case sets no sub-account. An empty field has
                 // to count as not set: with 消耗品費 alone, B must still come out with 手書き.
                 dlg->kari_hojo()->setText(hojo);
                 dlg->ok_button()->click();
             });
             for (auto* b : v.findChildren<QPushButton*>())
                 if (b->text() == QStringLiteral("一括修正")) b->click();
             return t.package_subs();
         }},
        {"rule grid cell", false, false,
         [](SubAccountRoadTest& t, const QString& to, const QString&) {
             t.rules();
             tabrel::_TabrelPatternView v(t.db);
             auto* m = v.grid()->model();
             const int a = row_of(m, 2, "A");
             EXPECT_TRUE(m->setData(m->index(a, 4), to));
             EXPECT_EQ(m->index(a, 5).data().toString(), t.rule_subs().value(0));  // shown as stored
             return t.rule_subs();
         }},
        {"rule bulk edit", true, true,
         [](SubAccountRoadTest& t, const QString& to, const QString& hojo) {
             // The rules are stored while the dialog's arguments are made. The dialog is never run
             // modally; its fields are set and OK is clicked directly, so no answer has to be
             // prepared beforehand.
             tabrel::BulkEditRuleDialog dlg(t.rules(), tabrel::TekiyoRuleRepository(t.db));
             dlg.findChild<tabrel::KamokuSearchEdit*>("kari_kanjo_name")->setText(to);
             dlg.findChild<tabrel::KamokuSearchEdit*>("kari_hojo_name")->setText(hojo);
             dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
             return t.rule_subs();
         }},
    };
    // (new debit account, sub-account set with it → A's and B's sub-accounts
    // after a single change, after a bulk change)
    const struct {
        // Traced for 当座預金: A keeps みずほ銀行, which that account has too; B's 手書き is in no master, so
        // a bulk change clears it, while a single change never reaches B. The third case has no
        // single result because the roads with a sub-account field are all bulk ones.
        const char *to, *hojo;
        QStringList single, bulk;
    } cases[] = {
        {"消耗品費", "", {"", "手書き"}, {"", "手書き"}},        // B's account stays as it was
        {"当座預金", "", {"みずほ銀行", "手書き"}, {"みずほ銀行", ""}},
        {"消耗品費", "本店", {}, {"本店", "本店"}},               // what the dialog sets stands
    };
    for (const auto& road : roads) {
        for (const auto& c : cases) {
            // Looks at the first character: an empty string starts with its terminating zero, so
            // it counts as no sub-account given.
            const bool with_hojo = *c.hojo;
            if (with_hojo && !road.has_hojo_field) continue;
            SCOPED_TRACE(std::string(road.what) + " → " + c.to + (with_hojo ? " + " : "") + c.hojo);
            // Each run starts from a new window and fresh lines, or the lines of the run before
            // would still be there under the same names. The first pass ends the SetUp that gtest
            // made; gtest's own TearDown ends the last one.
            TearDown();
            SetUp();
            const QStringList got = road.run(*this, QString::fromUtf8(c.to), QString::fromUtf8(c.hojo));
            EXPECT_EQ(got, road.bulk ? c.bulk : c.single);
        }
    }
}

}  // namespace
