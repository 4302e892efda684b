// The statement page frame, driven through the passbook page: page intake,
// preview, and the bank-account selection tab.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/invoice.h"
#include "orvane/core/db.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/platform/pdf_renderer.h"
#include "orvane/ui/bank_account_dialog.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/card_select_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/csv_import_dialog.h"
#include "orvane/ui/input_mode.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/statement_grid.h"
#include "orvane/ui/source_pages.h"
#include "tests/core/pdf_fixture.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/modal.h"
#include "tests/ui/bulk_edit_answer.h"
#include "tests/support/test_env.h"
#include "tests/support/window_on_client.h"

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Drives the passbook, card and payroll statement pages inside a real main window and checks the
// result in the grid, the client's database and the files on disk. A typical test saves an account
// through a repository, opens its page, hands files to load_paths() and then reads, edits,
// confirms or exports the statement. Replies to AI requests come from a local fake server, and
// message boxes are recorded in prompts. Queued replies, prompt answers and modal handlers must be
// in place before the call that uses them, and prompts is cleared before a step whose messages are
// counted. Rows written through a repository reach an open page after show_current() or
// reload_statements().
const QString kChat = QStringLiteral("/v1/chat/completions");

// One transaction as the model would report it. The member order matters because tests fill it by
// position: {8000, 0, 2000, "電気代"} means balance 8000, nothing in, 2000 out, with the default
// date.
struct Txn {
    double balance = 0;
    double in = 0;
    double out = 0;
    QString description = QStringLiteral("振込");
    QString txn_date = QStringLiteral("2025-05-01");
};

// Builds the reply to one reading request. The rows keep the order of the list, so a test decides
// whether the page is read newest or oldest first. raw_date and txn_date carry the same text.
test::FakeReply page_reply(const QList<Txn>& rows) {
    QJsonArray a;
    for (const Txn& r : rows)
        a.append(QJsonObject{{"raw_date", r.txn_date},
                             {"txn_date", r.txn_date},
                             {"description", r.description},
                             {"in_amount", r.in},
                             {"out_amount", r.out},
                             {"balance", r.balance}});
    const QJsonObject o{{"bank_name", "テスト銀行"}, {"rows", a}};
    // The statement JSON is passed on as text inside the chat completion, not as nested objects.
    // The page therefore has two layers to parse, which is how a later test can send a sound
    // completion around broken statement JSON.
    return {200, test::FakeHttpServer::chat_completion(
                     QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)))};
}

// SHA-256 of a file's content, used to show that stored page images are byte for byte what they
// should be. A file that cannot be opened gives an empty array instead of a test failure, while an
// empty file still gives a full hash.
QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Fixture for the statement page tests. The window w, the database path db, the recorded prompts
// and the helpers for test paths come from the base class; this class adds the fake AI server and
// ways to make accounts, input files and opened pages.
class StatementPageTest : public test::WindowOnClient {
protected:
    // The base set-up runs first because it provides the window whose settings are changed here.
    // The service address ends in /v1, which together with the client's request path has to give
    // kChat; otherwise queued replies and request counts would not match.
    void SetUp() override {
        WindowOnClient::SetUp();
        w->settings().set("api_key", QStringLiteral("sk-test-0003"));
        w->ai_options.service_base_url = server.base_url() + "/v1";
    }
    // Runs the event loop until a prompt with this title is recorded, and returns false after 20
    // seconds. It looks at every prompt since the last clear, so an older one with the same title
    // would satisfy it at once; clear prompts before starting the run.
    bool wait_prompt(const QString& title) {
        return QTest::qWaitFor([&] { return prompts.titles().contains(title); }, 20000);
    }
    // A new fixture is made for each test, so request counts and queued replies do not carry over
    // between tests.
    test::FakeHttpServer server;
    // Saves an account directly through the repository and returns its id. Only the name and the
    // two counterpart accounts are set; the bank's own side stays at its default. A grid already
    // on screen has to be reloaded before it shows the account.
    qint64 add_account(const QString& name) {
        BankAccount a;
        a.name = name;
        a.nyu_kasi_kanjo = QStringLiteral("売上高");
        a.syu_kari_kanjo = QStringLiteral("支払手数料");
        return BankAccountRepository(db).save(a);
    }
    // Opens the account on the passbook tab and returns its page.
    BankAccountPage* open_account(qint64 id) {
        // The account was written behind the window's back, so the tab is refreshed before it is
        // asked to open the id.
        w->bank_page->refresh_client();
        w->bank_page->open(id);
        // Index 1 is the passbook page and index 0 the selection grid. The same page object serves
        // whichever account is open, so a pointer kept from an earlier call shows the new account
        // after the next one.
        EXPECT_EQ(w->bank_page->currentIndex(), 1);
        return w->bank_page->page;
    }
    // Writes a one-colour picture below the test folder and returns its full path. The suffix of
    // the name decides the file format. Calling it again with the same name overwrites the file in
    // place, so paths obtained earlier then point to the new content.
    QString image(const QString& name, int wpx = 300, int hpx = 400, QColor c = Qt::white) {
        const QString p = path(name);
        // QImage::save() does not create folders, so the parent is made first.
        QDir().mkpath(QFileInfo(p).absolutePath());
        QImage img(wpx, hpx, QImage::Format_RGB32);
        img.fill(c);
        // Files of their own content: a file taken in again is refused.
        img.setPixel(0, 0, qRgb(++made_ & 0xFF, (made_ >> 8) & 0xFF, 7));
        EXPECT_TRUE(img.save(p));
        return p;
    }
    // Shared by image() and pdf() and not reset within a test, so that rewriting a name still
    // gives new content. In the first test scan.jpg takes 1 and the three PDF pages take 2 to 4;
    // the second round takes 5 and then 6 to 8.
    int made_ = 0;
    // Writes a PDF with the given number of text pages. Each page carries its page number and a
    // running number from made_; the running number is what makes two documents of the same name
    // and length differ.
    QString pdf(const QString& name, int pages) {
        const QString p = path(name);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QList<QList<test::PdfText>> content;
        for (int i = 0; i < pages; ++i)
            content << QList<test::PdfText>{{60, 80, QStringLiteral("page %1").arg(i + 1)}, {60, 100, QString::number(++made_)}};
        test::write_text_pdf(p, content);
        return p;
    }
    // Folder where the intake puts the passbook's page images for this fixture's client. The card
    // and payroll pages use folders of their own beside it.
    QString folder() const { return path("clients/a_pb_images"); }

    // The three statement pages, each with something open, and their image folders.
    struct Opened {
        // Label for SCOPED_TRACE, so that a failure inside a loop over the pages tells which page
        // it was.
        const char* name;
        StatementPage* page;
        QString folder;
    };
    // Returns the passbook, card and payroll pages in that order, and callers rely on it by taking
    // index 0 as the passbook and index 1 as the card. Each call saves another bank account and
    // another card, so a test calls it once and keeps the list. Payroll has no account to open and
    // is just refreshed.
    QList<Opened> statement_pages() {
        BankAccountPage* bank = open_account(add_account(QStringLiteral("三菱普通")));
        CardAccount c;
        c.name = QStringLiteral("法人カード");
        const qint64 card = CardAccountRepository(db).save(c);
        w->cc_page->refresh_client();
        w->cc_page->open(card);
        w->payroll_page->refresh_client();
        return {{"passbook", bank, folder()},
                {"card", w->cc_page->page, path("clients/a_cc_images")},
                {"payroll", w->payroll_page, path("clients/a_salary_images")}};
    }
    // Plain file names of a folder, sorted by name. A folder that does not exist gives an empty
    // list, so a check that nothing was stored also holds when the intake never created the
    // folder.
    static QStringList files_in(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

};

TEST_F(StatementPageTest, PageIntakeStoresImagesThenPdfPagesAsOneStatement) {
    const qint64 acc = add_account(QStringLiteral("みずほ普通"));
    BankAccountPage* page = open_account(acc);
    EXPECT_EQ(page->title_band()->text(), "通帳 — みずほ普通");
    const QString img = image("in/scan.jpg");
    const QString doc = pdf("in/book.pdf", 3);

    // One image and a three-page PDF make the four pages of the message. The text file is never
    // created; its suffix is not one the intake takes, so it is passed over without being
    // reported.
    page->load_paths({img, doc, path("in/notes.txt")});
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, "取込");
    EXPECT_EQ(prompts.shown[0].text, "4ページ取込。「AI変換」で仕訳化します。");

    const QList<PassbookStatement> list = PassbookRepository(db).list_by_account(acc);
    ASSERT_EQ(list.size(), 1);
    // A statement made from several files is named after the first one.
    EXPECT_EQ(list[0].src_name, "scan.jpg");
    QStringList names;
    for (const QString& p : list[0].pages()) names << QFileInfo(p).fileName();
    // An image keeps its own name, while each PDF page is named after the document with a
    // two-digit page number. The order is that of the paths handed in, then of the pages within
    // the PDF.
    EXPECT_EQ(names, QStringList({"scan.jpg", "book_p01.png", "book_p02.png", "book_p03.png"}));
    // The statement refers to copies in the client's folder, not to the files the user picked,
    // which may change or disappear later.
    EXPECT_EQ(QFileInfo(list[0].pages()[1]).absolutePath(), QFileInfo(folder()).absoluteFilePath());

    // MuPDF's PNG bytes are kept as rendered (a reader's digest check relies on it).
    QTemporaryDir tmp;
    // Renders the same document once more outside the intake. The digests can match only if the
    // intake rendered with the same value of 180 and wrote the bytes unchanged, without decoding
    // and saving the picture again.
    const QStringList rendered = pdf_renderer().render(doc, tmp.path(), 180);
    ASSERT_EQ(rendered.size(), 3);
    EXPECT_EQ(digest(rendered[0]), digest(list[0].pages()[1]));

    // The selector shows the new statement with its pages.
    EXPECT_EQ(page->selector()->count(), 1);
    EXPECT_EQ(page->selector()->currentText(), QStringLiteral("#%1 scan.jpg（未解析）").arg(list[0].id));
    EXPECT_EQ(page->pages().size(), 4);
    EXPECT_EQ(page->page_label()->text(), "1 / 4");
    EXPECT_FALSE(page->prev_button()->isEnabled());
    EXPECT_TRUE(page->next_button()->isEnabled());
    // This matches the number of paths handed to load_paths(), not the four pages that were
    // stored.
    EXPECT_EQ(page->loaded_paths().size(), 3);

    // A second intake of the same names never overwrites the first one's pages.
    const QByteArray first_scan = digest(list[0].pages()[0]);
    // Overwrites the source file that img still points to. The stored copy must not follow, which
    // is why its digest was taken beforehand.
    image("in/scan.jpg", 200, 200, Qt::black);
    pdf("in/book.pdf", 3);  // other pages under the same name: the same file would be refused
    page->load_paths({img, doc});
    const QList<PassbookStatement> again = PassbookRepository(db).list_by_account(acc);
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(digest(list[0].pages()[0]), first_scan);
    QStringList second;
    for (const QString& p : again[1].pages()) second << QFileInfo(p).fileName();
    // A name already taken gets _2 before its suffix, and each PDF page is numbered on its own:
    // book_p01.png exists, so the new page becomes book_p01_2.png.
    EXPECT_EQ(second, QStringList({"scan_2.jpg", "book_p01_2.png", "book_p02_2.png", "book_p03_2.png"}));
}

TEST_F(StatementPageTest, BadFilesGiveClearMessagesAndNoStatement) {
    const qint64 acc = add_account(QStringLiteral("ゆうちょ"));
    BankAccountPage* page = open_account(acc);
    const QString kept = image("in/ok.png");
    // One good statement is taken in first. The count then has to stay at 1 through the failing
    // cases, which shows both that nothing was added and that nothing already there was lost.
    page->load_paths({kept});
    ASSERT_EQ(PassbookRepository(db).list_by_account(acc).size(), 1);

    // The three kinds of bad input differ in how serious the message is: information when no file
    // has a usable suffix, a warning when an image cannot be decoded, critical when a PDF cannot
    // be opened. An empty text means that just the start of the message is compared.
    struct Case {
        const char* name;
        QStringList files;
        QString kind, text;
    } cases[] = {
        {"other suffixes only", {write_file("in/a.docx", "x"), write_file("in/b.csv", "x")}, "information",
         "画像 または PDF を取り込めます。"},
        {"an image Qt cannot decode", {write_file("in/broken.png", "not an image")}, "warning",
         "読み込めるページがありませんでした。\n読み込めなかったファイル: broken.png"},
        {"a damaged PDF", {write_file("in/damaged.pdf", "%PDF-1.4\nthis is not a pdf")}, "critical", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the prompts of the previous case would be counted, and shown[0] would be
        // the wrong one.
        prompts.clear();
        page->load_paths(c.files);
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, c.kind);
        EXPECT_EQ(prompts.shown[0].title, "取込");
        if (!c.text.isEmpty()) EXPECT_EQ(prompts.shown[0].text, c.text);
        else EXPECT_TRUE(prompts.shown[0].text.startsWith("damaged.pdf: ファイルを開けません（PDFとして読めません")) << prompts.shown[0].text.toStdString();
        EXPECT_EQ(PassbookRepository(db).list_by_account(acc).size(), 1);
    }
    // A good image beside a broken one is taken; the broken one is named.
    prompts.clear();
    // broken.png is still on disk from the case above. A mixed intake is not all or nothing: the
    // readable page becomes a statement and the message gains a second line with the name of the
    // file left out.
    page->load_paths({image("in/good.png"), path("in/broken.png")});
    EXPECT_EQ(prompts.last()->text, "1ページ取込。「AI変換」で仕訳化します。\n読み込めなかったファイル: broken.png");
    EXPECT_EQ(PassbookRepository(db).list_by_account(acc).size(), 2);
}

TEST_F(StatementPageTest, PreviewStepsZoomsAndFits) {
    BankAccountPage* page = open_account(add_account(QStringLiteral("りそな")));
    // Before any intake the preview area shows a hint instead of a picture, and the page counter
    // reads 0 of 0.
    EXPECT_EQ(page->image_label()->text(), "通帳(画像/PDF)を取込");
    EXPECT_EQ(page->page_label()->text(), "0 / 0");
    page->resize(1200, 800);
    // Two pages that need opposite treatment in a 1200 px wide page: one of 100 px that must not
    // be enlarged and one of 3000 px that must be shrunk.
    page->load_paths({image("in/narrow.png", 100, 150), image("in/wide.png", 3000, 1000)});
    // A page narrower than the view is shown at its own size.
    EXPECT_DOUBLE_EQ(page->zoom(), 1.0);
    EXPECT_EQ(page->image_label()->size(), QSize(100, 150));
    // Zooming multiplies and stops at 6.0. Starting from 1.0, eight steps of 1.25 give about 5.96
    // and the ninth would give 7.45, so the remaining steps must leave the value at the limit.
    for (int i = 0; i < 20; ++i) page->zoom_by(1.25);
    EXPECT_DOUBLE_EQ(page->zoom(), 6.0);
    // The lower limit is 0.1. From 6.0, eighteen steps of 0.8 give about 0.108 and the nineteenth
    // would pass the limit, so forty steps are more than enough to reach it.
    for (int i = 0; i < 40; ++i) page->zoom_by(0.8);
    EXPECT_DOUBLE_EQ(page->zoom(), 0.1);
    page->step(1);
    EXPECT_EQ(page->page_label()->text(), "2 / 2");
    EXPECT_FALSE(page->next_button()->isEnabled());
    // Fitting never counts the available width below 180 pixels.
    EXPECT_LE(page->zoom(), 1.0);
    // For the page 3000 px wide the smallest fit is 180 / 3000 = 0.06, which lies below the 0.1
    // where zooming by hand stops. The small allowance covers floating-point rounding.
    EXPECT_GE(page->zoom(), 180.0 / 3000.0 - 1e-9);
    page->step(1);  // outside: nothing
    EXPECT_EQ(page->page_index(), 1);
}

TEST_F(StatementPageTest, SelectionGridPlacesTilesAndRegistersAccounts) {
    BankPage* sel = w->bank_page->select;
    sel->refresh_client();
    EXPECT_EQ(sel->client_label()->text(), "顧客：田中商店");
    ASSERT_EQ(sel->tile_count(), 1);
    // With no account registered the grid still holds one tile, the one for adding an account.
    EXPECT_NE(qobject_cast<AddCard*>(sel->tile_at(0, 0)), nullptr);

    for (int i = 0; i < 4; ++i) add_account(QStringLiteral("口座%1").arg(i + 1));
    // The accounts were saved through the repository, so the grid has to read them again before
    // its tiles can be checked.
    sel->reload();
    // Tiles are laid out three to a row. Four accounts fill the first row and (1, 0), and the add
    // tile always follows the last account, here at (1, 1).
    for (auto [r, c] : {std::pair{0, 0}, {0, 1}, {0, 2}, {1, 0}})
        EXPECT_NE(qobject_cast<AccountCard*>(sel->tile_at(r, c)), nullptr) << r << "," << c;
    EXPECT_NE(qobject_cast<AddCard*>(sel->tile_at(1, 1)), nullptr);
    auto* first = qobject_cast<AccountCard*>(sel->tile_at(0, 0));
    // An account without any statement shows dashes for its last date and balance, not a zero that
    // could be taken for a real balance.
    EXPECT_EQ(first->info_label()->text(), "データ化した最終日付　—\n残高　—");
    EXPECT_EQ(first->journal_label()->text(), "入金: 借普通預金 / 貸売上高\n出金: 借支払手数料 / 貸普通預金");

    // Registering: a name of spaces only keeps the dialog open; the name is stored trimmed.
    bool warned_open = false;
    // The handler is installed before new_account(), because the dialog is modal and the call does
    // not return until it is closed. If the handler never reached the check, warned_open would
    // stay false and the expectation after the call would fail.
    test::on_next_modal([&](QDialog* d) {
        auto* dlg = qobject_cast<BankAccountDialog*>(d);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->windowTitle(), "銀行口座の登録");
        dlg->name_edit()->setText("   ");
        dlg->accept();
        // The first accept() must be turned down: the dialog is still visible and the warning is
        // recorded. Both are read here, since the second accept() closes the dialog.
        warned_open = dlg->isVisible() && prompts.has("warning", "入力エラー");
        dlg->name_edit()->setText("  信用金庫  ");
        // The account box takes text of the user's own; the expectation below finds it stored
        // unchanged, while the name loses its outer spaces.
        dlg->nyu_kari_kanjo->setEditText("独自預金");
        dlg->accept();
    });
    sel->new_account();
    EXPECT_TRUE(warned_open);
    const QList<BankAccount> all = BankAccountRepository(db).list();
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(all.last().name, "信用金庫");
    EXPECT_EQ(all.last().nyu_kari_kanjo, "独自預金");

    // Opening a tile shows the passbook page; a new client brings the grid back.
    first->open_button()->click();
    EXPECT_EQ(w->bank_page->currentIndex(), 1);
    // The page's back button is what leads from index 1 back to the selection grid.
    w->bank_page->page->back_button()->click();
    EXPECT_EQ(w->bank_page->currentIndex(), 0);
}

// Another PC registers an account and a card while this window shows its
// tabs: the selection page of each shows it the next time it comes into sight.
TEST_F(StatementPageTest, SelectionPagesShowWhatAnotherPcRegisteredWhenShownAgain) {
    // The window must be visible, because a tab page in a hidden window does not come into sight
    // when the tab changes.
    w->show();
    // Index 2 of the outer tabs holds the bank accounts and index 1 the cards. Both selection
    // pages share TileGridPage, so the same steps serve for each.
    for (const int tab : {2, 1}) {
        SCOPED_TRACE(tab);
        TileGridPage* sel = tab == 2 ? static_cast<TileGridPage*>(w->bank_page->select)
                                     : static_cast<TileGridPage*>(w->cc_page->select);
        w->outer->setCurrentIndex(tab);
        // Taken after the tab has been shown once. Any refresh caused by the first showing is thus
        // already in the count, and the increase by one comes from the record saved next.
        const int before = sel->tile_count();
        if (tab == 2) add_account(QStringLiteral("みずほ普通"));
        else {
            CardAccount c;
            c.name = QStringLiteral("法人VISA");
            CardAccountRepository(db).save(c);
        }
        // Selecting the tab that is already current would change nothing, so the test goes to
        // another tab and back to have the page shown again.
        w->outer->setCurrentIndex(0);
        w->outer->setCurrentIndex(tab);
        EXPECT_EQ(sel->tile_count(), before + 1);
    }
}

TEST_F(StatementPageTest, WithoutAClientTheGridIsEmptyAndNewAsksForOne) {
    // The order matters. The old window goes first, then the setting that names the last client's
    // database is emptied and saved, and then a new window is built from those settings. With the
    // setting left in place the new window would open the client again.
    w.reset();
    SettingsMap s = load_settings();
    s.set("last_db", QString());
    save_settings(s);
    w = std::make_unique<MainWindow>();
    ASSERT_TRUE(w->db_path().isEmpty());
    BankPage* sel = w->bank_page->select;
    sel->refresh_client();
    // Without a client even the tile for adding an account is absent, unlike the grid of a client
    // that has no accounts.
    EXPECT_EQ(sel->tile_count(), 0);
    EXPECT_EQ(sel->client_label()->text(), "顧客が未選択です（新規顧客／顧客を開く）");
    // The button shows a message and opens no dialog. No modal handler is installed here, so a
    // registration dialog would have nobody to close it.
    sel->new_button()->click();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, "新規登録");
    EXPECT_EQ(prompts.shown[0].text, "先に顧客を開いてください。");
}

}  // namespace

namespace {

TEST_F(StatementPageTest, ReadEditConfirmAndExportAStatement) {
    const qint64 acc = add_account(QStringLiteral("みずほ普通"));
    BankAccountPage* page = open_account(acc);
    // The intake reports its own message, which is cleared further down so that later checks see
    // the messages of the reading.
    page->load_paths({image("in/p1.png", 400, 600)});
    // Read newest first, as the passbook prints them.
    server.queue("POST", kChat,
                 page_reply({{8000, 0, 2000, QStringLiteral("電気代")},
                             {10000, 5000, 0, QStringLiteral("売上入金")},
                             {5000, 0, 1000, QStringLiteral("手数料")}}));
    prompts.clear();
    // run_ai() returns while the request is still under way. The checks that follow describe that
    // state and must come before anything that runs the event loop, or the run could already be
    // over.
    page->run_ai();
    EXPECT_TRUE(page->running());
    EXPECT_FALSE(page->ai_button()->isEnabled());
    EXPECT_EQ(page->ai_button()->text(), "AI変換中…");
    // During the run the grid is read-only and the actions are disabled.
    EXPECT_TRUE(page->grid()->read_only());
    for (QPushButton* b : {page->save_button(), page->confirm_button(), page->export_button(),
                           page->delete_button(), page->csv_button(), page->bulk_button()})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_EQ(w->running_page_workers(), 1);
    // The reply queue holds one reply. The count of one request further down shows that the second
    // call was ignored instead of being sent or put off until later.
    page->run_ai();  // a second press starts nothing
    ASSERT_TRUE(wait_prompt("AI変換完了"));
    EXPECT_EQ(prompts.last()->text, "3件の取引を仕訳化しました。");
    EXPECT_EQ(page->ai_button()->text(), "AI変換 ▶");
    EXPECT_FALSE(page->grid()->read_only());
    EXPECT_TRUE(page->save_button()->isEnabled());
    EXPECT_FALSE(page->running());  // the buttons it enabled are not refused meanwhile
    EXPECT_EQ(server.count(kChat), 1);

    // Newest first in the grid; the balance line matches.
    StatementGrid* g = page->grid();
    ASSERT_EQ(g->row_count(), 3);
    EXPECT_EQ(g->text(0, BankAccountPage::DESC), "電気代");
    EXPECT_EQ(g->text(0, BankAccountPage::OUT), "2,000");
    EXPECT_EQ(g->text(1, BankAccountPage::IN), "5,000");
    // The opening balance is worked back from the oldest row: a withdrawal of 1,000 left 5,000, so
    // 6,000 was there before. Going forward, 5,000 + 5,000 = 10,000 and 10,000 - 2,000 = 8,000,
    // which agrees with each balance read.
    EXPECT_EQ(page->opening_edit()->text(), "6,000");
    EXPECT_TRUE(page->balance_line()->text().startsWith("✓ 一致（残高ぴったり）")) << page->balance_line()->text().toStdString();
    // Deposits are the single 5,000; withdrawals are 2,000 + 1,000.
    EXPECT_EQ(page->totals_label()->text(), "入金 5,000 / 出金 3,000");

    // An edit that breaks the chain turns the line red; the row's balances are red.
    g->grid_model()->setData(g->grid_model()->index(1, BankAccountPage::IN), "5500", Qt::EditRole);
    EXPECT_EQ(g->text(1, BankAccountPage::IN), "5,500");
    EXPECT_TRUE(page->balance_line()->text().startsWith("✗ 不一致")) << page->balance_line()->text().toStdString();
    EXPECT_EQ(g->foreground(1, BankAccountPage::BALANCE), QColor("#C62828"));
    // Typed with a separator this time: the text is read as a number, the chain closes again and
    // the balance goes back to its normal colour.
    g->grid_model()->setData(g->grid_model()->index(1, BankAccountPage::IN), "5,000", Qt::EditRole);
    EXPECT_TRUE(page->balance_line()->text().startsWith("✓")) << page->balance_line()->text().toStdString();
    EXPECT_EQ(g->foreground(1, BankAccountPage::BALANCE), QColor("#1c1c1c"));

    // A deposit row has the bank on the debit side; the counterpart is edited.
    EXPECT_EQ(g->text(1, BankAccountPage::KARI), "普通預金");
    g->grid_model()->setData(g->grid_model()->index(1, BankAccountPage::KASI), "売上高", Qt::EditRole);
    // The tax is set after the account. An account entered by hand brings its own tax along, so in
    // the other order the account would replace this value.
    g->grid_model()->setData(g->grid_model()->index(1, BankAccountPage::TAX), "課税売上", Qt::EditRole);
    g->grid_model()->setData(g->grid_model()->index(0, BankAccountPage::KARI), "水道光熱費", Qt::EditRole);
    g->grid_model()->setData(g->grid_model()->index(2, BankAccountPage::KARI), "支払手数料", Qt::EditRole);

    // Clicking the page near the top lands on its first transaction read.
    page->on_image_click(QPoint(10, 2));
    EXPECT_EQ(g->selected_rows(), QList<int>({0}));
    // The row found is marked in yellow for a while. The next line waits for the colour to go back
    // to white, with a long limit so that a slow machine does not fail the test.
    EXPECT_EQ(g->background(0, BankAccountPage::DATE), QColor("#FFF3B0"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return g->background(0, BankAccountPage::DATE) == QColor("#FFFFFF"); }, 60000));

    prompts.clear();
    page->confirm();
    EXPECT_EQ(prompts.last()->text, "確定し、相手先→科目を学習しました。");
    const PassbookRepository repo(db);
    EXPECT_EQ(repo.get_statement(*page->current_id())->status, "confirmed");
    EXPECT_EQ(repo.get_lines(*page->current_id())[0].value("description").toString(), "手数料");  // oldest first
    // The deposit's tax is on its counterpart (the credit side), the bank side is 対象外.
    const QVariantMap deposit = repo.get_lines(*page->current_id())[1];
    EXPECT_EQ(deposit.value("kasi_zei").toString(), "課税売上");
    EXPECT_EQ(deposit.value("kari_zei").toString(), "対象外");

    prompts.clear();
    const QString out = path("out/pb.csv");
    QDir().mkpath(path("out"));
    // This is the answer to the file dialog that export_csv() opens. It has to be queued
    // beforehand because the export asks within the call.
    prompts.answer(out);
    page->export_csv();
    ASSERT_TRUE(prompts.has("information", "弥生CSV出力 完了"));
    EXPECT_EQ(prompts.last()->text, "3行を出力しました。\n" + out + "\n（この明細は過去ログへ移動しました）");
    // A statement whose lines were all written leaves the working list, as the last line of the
    // message tells the user.
    EXPECT_TRUE(repo.list_by_account(acc).isEmpty());
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_GE(lines.size(), 3);
}

TEST_F(StatementPageTest, ClosingDuringAReadingEndsQuicklyAndKeepsTheSavedRows) {
    const qint64 acc = add_account(QStringLiteral("りそな当座"));
    BankAccountPage* page = open_account(acc);
    page->load_paths({image("in/p1.png")});
    const qint64 id = *page->current_id();
    const PassbookRepository repo(db);
    // Stands for rows saved in an earlier session. They go straight into the database, so
    // show_current() is needed for the page to display them.
    repo.replace_lines(id, acc, {{{"txn_date", "2025-05-01"}, {"description", "保存済み"}, {"direction", "out"},
                                  {"amount", 500}, {"balance", 9500}}});
    page->show_current();
    // The reply never comes: only closing can end the reading.
    test::FakeReply never = page_reply({{9000, 0, 500, QStringLiteral("読み途中")}});
    // The server accepts the request but holds back the answer, which keeps the reading in
    // progress for as long as the test needs it.
    never.held = true;
    server.queue("POST", kChat, never);
    page->run_ai();
    // Closing earlier might end the run before the request was sent. Waiting for the server to
    // have seen it makes sure the window is closed in the middle of a reading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kChat) == 1; }, 60000));
    // Confirms that the client's lock file exists while the window is open; otherwise its absence
    // after closing would prove nothing.
    ASSERT_TRUE(QFile::exists(db + ".lock"));
    prompts.clear();

    w->close();
    // Checked right after close() without running the event loop, so close() itself has to end the
    // worker instead of leaving it to finish on its own.
    EXPECT_EQ(w->running_page_workers(), 0);
    EXPECT_FALSE(QFile::exists(db + ".lock"));
    QCoreApplication::processEvents();  // what the ended run posted
    const QList<QVariantMap> lines = repo.get_lines(id);
    ASSERT_EQ(lines.size(), 1);
    // The held reply carries another description, so this also shows that the unfinished reading
    // did not replace the stored row.
    EXPECT_EQ(lines[0].value("description").toString(), "保存済み");
    // A reading ended by closing is a cancellation and must not be reported to the user as a
    // failed one.
    EXPECT_FALSE(prompts.titles().contains("AI変換エラー"));
    EXPECT_FALSE(page->running());
}

TEST_F(StatementPageTest, ExportKeepsLinesLeftOutForTheirDateOrAmount) {
    const qint64 acc = add_account(QStringLiteral("三井普通"));
    BankAccountPage* page = open_account(acc);
    page->load_paths({image("in/p1.png")});
    const qint64 id = *page->current_id();
    const PassbookRepository repo(db);
    // Makes a line with both accounts filled in, so that a line can be left out here for its date
    // or its amount but not for a missing account.
    auto line = [](const char* date, const char* desc, const char* dir, double amount, const char* kari,
                   const char* kasi) {
        return QVariantMap{{"txn_date", date}, {"description", desc}, {"direction", dir}, {"amount", amount},
                           {"kari_kanjo", kari}, {"kasi_kanjo", kasi}};
    };
    // The first and third lines can be exported. The second has no date and the fourth has amount
    // 0; they sit between and after the good ones, so the test also sees that leaving a line out
    // does not end the export.
    repo.replace_lines(id, acc,
                       {line("2025-05-01", "売上入金", "in", 5000, "普通預金", "売上高"),
                        line("", "日付なし", "out", 300, "雑費", "普通預金"),
                        line("2025-05-03", "電気代", "out", 2000, "水道光熱費", "普通預金"),
                        line("2025-05-04", "ゼロ円", "out", 0, "雑費", "普通預金")});
    page->show_current();

    const QString out = path("out/pb.csv");
    QDir().mkpath(path("out"));
    prompts.clear();
    // Two answers are used in the order queued: yes to the question about the lines left out, then
    // the path for the file dialog.
    prompts.answer(true);
    prompts.answer(out);
    page->export_csv();
    ASSERT_TRUE(prompts.has("question", "弥生CSV出力"));
    EXPECT_EQ(prompts.shown[0].text,
              "出力されない行が 2 行あります（日付なし・金額0以下 2 行、科目未設定 0 行）。\n"
              "これらの行は出力せず、この明細に残します。続けますか？");
    EXPECT_EQ(prompts.last()->text, "2行を出力しました。\n" + out +
                                        "\n（書き出さなかった行はこの明細に残しました）\n"
                                        "書き出さなかった行: 1 行（日付なし）\n"
                                        "書き出さなかった行: 1 行（金額0以下）");

    // The file holds the written lines; the statement keeps the other two, unmarked.
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = f.readAll().split('\n');
    ASSERT_EQ(rows.size(), 3);  // two lines and the end
    // Dates are written with slashes and amounts as plain digits, each in quotes: 2025-05-01
    // becomes "2025/05/01" and 5000 becomes "5000".
    EXPECT_TRUE(rows[0].contains("\"2025/05/01\"") && rows[0].contains("\"5000\""));
    EXPECT_TRUE(rows[1].contains("\"2025/05/03\"") && rows[1].contains("\"2000\""));
    ASSERT_EQ(page->selector()->count(), 1);
    EXPECT_EQ(page->current_id(), id);
    // The statement is not marked as written while lines remain in it. With the mark it would
    // leave the list, and the user could no longer complete those two lines.
    EXPECT_EQ(repo.get_statement(id)->output_flg, 0);
    QStringList left;
    for (const QVariantMap& l : repo.get_lines(id)) left << l["description"].toString();
    EXPECT_EQ(left, QStringList({"日付なし", "ゼロ円"}));
    EXPECT_EQ(page->grid()->row_count(), 2);

    // Answering No to the question writes nothing and changes nothing.
    prompts.clear();
    // A single answer is enough, since No ends the export before the file dialog.
    prompts.answer(false);
    // The file from the first export is removed, so that finding it afterwards could only mean it
    // had been written again.
    QFile::remove(out);
    page->export_csv();
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(repo.get_lines(id).size(), 2);
}

// A transfer between two passbooks of the client: the first page writes it,
// the other's statement leaves as written without a file.
TEST_F(StatementPageTest, ATransferWrittenByOnePassbookIsNotWrittenByTheOther) {
    // Gives the account its own name as sub-account on both bank sides: debit for deposits, credit
    // for withdrawals. That is what tells the two ordinary deposits apart in an entry between
    // them.
    auto account = [&](const QString& name) {
        BankAccount a;
        a.name = name;
        a.nyu_kari_hojo = a.syu_kasi_hojo = name;
        return BankAccountRepository(db).save(a);
    };
    const qint64 a = account(QStringLiteral("Ａ銀行")), b = account(QStringLiteral("Ｂ銀行"));
    const PassbookRepository repo(db);
    // Both passbooks hold the same entry, debit Ｂ銀行 and credit Ａ銀行, for 100000. Only the direction
    // and the date differ: out on the 10th in one, in on the 12th in the other. The match
    // therefore has to allow for a gap of days.
    auto transfer = [](const char* date, const char* dir) {
        return QVariantMap{{"txn_date", date}, {"description", "振替"}, {"direction", dir}, {"amount", 100000},
                           {"kari_kanjo", "普通預金"}, {"kari_hojo", "Ｂ銀行"}, {"kasi_kanjo", "普通預金"},
                           {"kasi_hojo", "Ａ銀行"}};
    };
    BankAccountPage* page = open_account(a);
    page->load_paths({image("in/a.png")});
    // The electricity line is an ordinary withdrawal beside the transfer; both are written, so the
    // message speaks of two lines.
    repo.replace_lines(*page->current_id(), a,
                       {transfer("2025-05-10", "out"),
                        {{"txn_date", "2025-05-11"}, {"description", "電気代"}, {"direction", "out"}, {"amount", 2000},
                         {"kari_kanjo", "水道光熱費"}, {"kasi_kanjo", "普通預金"}, {"kasi_hojo", "Ａ銀行"}}});
    page->show_current();
    const QString out = path("out/a.csv");
    QDir().mkpath(path("out"));
    prompts.clear();
    prompts.answer(out);
    page->export_csv();
    EXPECT_EQ(prompts.last()->text, "2行を出力しました。\n" + out + "\n（この明細は過去ログへ移動しました）");

    page = open_account(b);
    page->load_paths({image("in/b.png")});
    const qint64 id = *page->current_id();
    // The second passbook holds nothing but its half of the transfer, so no line is left to write.
    repo.replace_lines(id, b, {transfer("2025-05-12", "in")});
    page->show_current();
    prompts.clear();
    // No answer is queued this time, since an export without lines to write must not open the file
    // dialog.
    page->export_csv();
    ASSERT_EQ(prompts.shown.size(), 1);  // no question, no file dialog
    EXPECT_EQ(prompts.last()->title, "弥生CSV出力 完了");
    EXPECT_EQ(prompts.last()->text, "書き出す仕訳がないため、ファイルは作成していません。\n"
                                    "口座間振替（もう一方の明細で書き出し済み）: 1 行\n"
                                    "（この明細は過去ログへ移動しました）");
    EXPECT_EQ(page->selector()->count(), 0);
    EXPECT_TRUE(repo.list_by_account(b).isEmpty());
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files), QStringList{"a.csv"});
    // One row in the export history stands for the file of the first passbook; the second
    // statement was closed without adding another.
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM output_hist").toInt(), 1);
}

TEST_F(StatementPageTest, BulkEditWritesTheTickedFieldsOfTheSelectedRows) {
    using P = BankAccountPage;
    const qint64 acc = add_account(QStringLiteral("三井普通"));
    BankAccountPage* page = open_account(acc);
    page->load_paths({image("in/p1.png")});
    const qint64 id = *page->current_id();
    auto line = [](const char* desc, double amount) {
        return QVariantMap{{"txn_date", "2025-05-01"}, {"description", desc}, {"direction", "out"},
                           {"amount", amount},         {"kari_kanjo", "雑費"},  {"kasi_kanjo", "普通預金"}};
    };
    PassbookRepository(db).replace_lines(id, acc, {line("A", 100), line("B", 200), line("C", 300)});
    page->show_current();
    auto column = [&](int col) {
        QStringList out;
        for (int r = 0; r < page->grid()->row_count(); ++r) out << page->grid()->text(r, col);
        return out;
    };

    // Opening the statement may leave a row selected. With nothing selected, bulk_edit() gives the
    // hint and returns before opening its dialog.
    page->grid()->clearSelection();
    page->bulk_edit();
    EXPECT_EQ(prompts.last()->text, "明細の行を選択してください（Shift/⌘で複数選択）。");

    // One cell is selected in each of two rows, in different columns. The edit works on whole
    // rows, so the result message counts 2, and the column of the selected cell plays no part.
    page->grid()->selectionModel()->select(page->grid()->grid_model()->index(0, P::DESC), QItemSelectionModel::Select);
    page->grid()->selectionModel()->select(page->grid()->grid_model()->index(2, P::OUT), QItemSelectionModel::Select);
    QString title;
    // Arranges in advance how the modal dialog is filled in: the named fields are ticked and given
    // values. The dialog's title comes back through the pointer.
    test::answer_bulk_edit(&title, {{"kari_kanjo", "旅費交通費"}, {"kasi_hojo", "本店"}});
    page->bulk_edit();
    EXPECT_EQ(title, "通帳 明細の一括修正");
    EXPECT_EQ(column(P::KARI), (QStringList{"旅費交通費", "雑費", "旅費交通費"}));
    EXPECT_EQ(column(P::KASI_HOJO), (QStringList{"本店", "", "本店"}));
    // This field was not ticked, so the selected rows keep their value; row 1 was not selected and
    // keeps everything.
    EXPECT_EQ(column(P::KASI), (QStringList{"普通預金", "普通預金", "普通預金"}));
    EXPECT_EQ(prompts.last()->text, "2件に適用しました。「保存」「確定」で確定できます。");

    // The tax category keeps to the list: an empty or unlisted one is not written.
    const QStringList taxes = column(P::TAX);
    for (const QString& zei : {QString(), QStringLiteral("課税仕入99")}) {
        // A usable field goes along with the tax that cannot be used. The content must still be
        // written, so a bad tax skips that one field and not the whole edit.
        test::answer_bulk_edit(&title, {{"zei", zei}, {"content", "備品"}});
        page->bulk_edit();
        EXPECT_EQ(column(P::TAX), taxes) << zei.toStdString();
    }
    EXPECT_EQ(column(P::CONTENT), (QStringList{"備品", "", "備品"}));
    // Takes a name from the client's own list, so the test does not depend on which tax names the
    // client has.
    const QString listed = w->zei_list().value(1);
    test::answer_bulk_edit(&title, {{"zei", listed}});
    page->bulk_edit();
    EXPECT_EQ(column(P::TAX), (QStringList{listed, taxes[1], listed}));
}

// In an open list editor of the passbook, card and payroll grids, Up and Down
// go to the row above or below and leave the value, Enter goes on to the next
// field, and a value typed into an account list still commits.
TEST_F(StatementPageTest, ListEditorsOfTheStatementGridsMoveWithoutChangingTheValue) {
    BankAccountPage* bank = open_account(add_account(QStringLiteral("静岡普通")));
    CreditCardPage* card = w->cc_page->page;
    PayrollPage* pay = w->payroll_page;
    const QStringList zei = w->zei_list();
    // The two rows of the passbook and card grids get different taxes. With fewer than two names,
    // a value changed by an arrow key might go unnoticed.
    ASSERT_GE(zei.size(), 2);
    using P = BankAccountPage;
    using C = CreditCardPage;
    // Each case opens the editor at (row, col), presses one key and gives the cell that must be
    // current afterwards. value is the expected text of the cell that was edited, not of the one
    // arrived at.
    struct Case {
        const char* name;
        StatementGrid* grid;
        int row, col;
        Qt::Key key;
        QString typed;  // set into an editable list first
        int to_row, to_col;
        QString value;  // of (row, col) afterwards
    } cases[] = {
        {"passbook tax down", bank->grid(), 0, P::TAX, Qt::Key_Down, {}, 1, P::TAX, zei[0]},
        {"passbook tax up", bank->grid(), 1, P::TAX, Qt::Key_Up, {}, 0, P::TAX, zei[1]},
        {"passbook tax enter", bank->grid(), 0, P::TAX, Qt::Key_Enter, {}, 1, 0, zei[0]},
        {"passbook account down", bank->grid(), 0, P::KARI, Qt::Key_Down, {}, 1, P::KARI, "雑費"},
        {"passbook account enter", bank->grid(), 0, P::KARI, Qt::Key_Return, {}, 0, P::KARI_HOJO, "雑費"},
        {"passbook typed account", bank->grid(), 1, P::KARI, Qt::Key_Up, "旅費交通費", 0, P::KARI, "旅費交通費"},
        {"card tax down", card->grid(), 0, C::TAX, Qt::Key_Down, {}, 1, C::TAX, zei[0]},
        {"card account up", card->grid(), 1, C::KARI, Qt::Key_Up, {}, 0, C::KARI, "仕入高"},
        {"card account enter", card->grid(), 0, C::KARI, Qt::Key_Return, {}, 0, C::KARI_HOJO, "雑費"},
        {"card typed account", card->grid(), 0, C::KARI, Qt::Key_Down, "会議費", 1, C::KARI, "会議費"},
        {"payroll type down", pay->grid(), 0, 1, Qt::Key_Down, {}, 1, 1, "社員"},
        {"payroll type up", pay->grid(), 1, 1, Qt::Key_Up, {}, 0, 1, "役員"},
        {"payroll type enter", pay->grid(), 0, 1, Qt::Key_Return, {}, 0, 2, "社員"},
    };
    w->resize(1340, 820);
    w->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows are set anew for each case, because the cases with typed text change a cell and
        // would otherwise affect those after them.
        bank->grid()->set_rows({{"2025-05-01", "振込", "", "", "1,000", "", "9,000", "雑費", "", "普通預金", "", zei[0]},
                                {"2025-05-02", "入金", "", "2,000", "", "", "11,000", "仕入高", "", "売上高", "", zei[1]}});
        card->grid()->set_rows({{"2025-05-01", "A店", "", "1,000", "雑費", "", zei[0]},
                                {"2025-05-02", "B店", "", "2,000", "仕入高", "", zei[1]}});
        pay->grid()->set_rows({{"山田", "社員", "200,000"}, {"佐藤", "役員", "300,000"}});
        QWidget* tab = c.grid == bank->grid() ? static_cast<QWidget*>(w->bank_page)
                       : c.grid == card->grid() ? static_cast<QWidget*>(w->cc_page)
                                                : static_cast<QWidget*>(pay);
        w->outer->setCurrentWidget(tab);
        // The card tab has a selection page and a statement page of its own. The grid's page must
        // be the current one, or its editor could not take the focus.
        if (c.grid == card->grid()) w->cc_page->setCurrentWidget(card);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        const QModelIndex at = c.grid->grid_model()->index(c.row, c.col);
        c.grid->setFocus();
        c.grid->setCurrentIndex(at);
        c.grid->edit(at);
        // The open editor is reached as the index widget of its cell. A null here means that
        // edit() did not open a list for this column.
        auto* combo = qobject_cast<QComboBox*>(c.grid->indexWidget(at));
        ASSERT_NE(combo, nullptr);
        if (!c.typed.isEmpty()) combo->setEditText(c.typed);
        // In an editable box the keyboard focus is in the inner line edit, so the key goes there,
        // as it would when the user types. A plain list gets the key itself.
        QWidget* target = combo->isEditable() ? static_cast<QWidget*>(combo->lineEdit()) : combo;
        QTest::keyClick(target, c.key);
        // Lets anything posted by the key press run before the current cell is compared.
        QApplication::processEvents();
        EXPECT_EQ(std::make_pair(c.grid->currentIndex().row(), c.grid->currentIndex().column()),
                  std::make_pair(c.to_row, c.to_col));
        EXPECT_EQ(c.grid->text(c.row, c.col), c.value);
        // An editor opened by Enter on the next field is closed without a change.
        if (QWidget* open = QApplication::focusWidget(); open && open != c.grid) QTest::keyClick(open, Qt::Key_Escape);
    }
}

// Save, confirm and export of a statement that was deleted meanwhile (another
// window, another PC) say so, store nothing and show the list anew.
TEST_F(StatementPageTest, AStatementGoneMeanwhileIsNotReportedAsSaved) {
    const qint64 acc = add_account(QStringLiteral("静岡普通"));
    BankAccountPage* bank = open_account(acc);
    CardAccount card;
    card.name = QStringLiteral("法人カード");
    card.id = CardAccountRepository(db).save(card);
    CreditCardPage* cc = w->cc_page->page;
    cc->set_card(card);
    PayrollPage* pay = w->payroll_page;
    const PassbookRepository pb(db);
    const CcRepository cr(db);
    const SalaryRepository sr(db);
    const QString gone = QStringLiteral("は、この画面で開いた後に別の画面（別のPCを含む）で削除されたか、"
                                        "弥生CSVに書き出されて一覧から外れています。\n"
                                        "この画面での変更は保存していません。最新の内容を読み込み直しました。");
    // Pairs a page with a member function of the common base class, so that save, confirm and
    // export run through one loop on pages of different types. noun is the word with which the
    // page's message begins.
    struct Case {
        const char* name;
        StatementPage* page;
        void (StatementPage::*action)();
        QString noun;
    } cases[] = {
        {"passbook save", bank, &StatementPage::save_lines, "この明細"},
        {"passbook confirm", bank, &StatementPage::confirm, "この明細"},
        {"passbook export", bank, &StatementPage::export_csv, "この明細"},
        {"card save", cc, &StatementPage::save_lines, "この明細"},
        {"payroll save", pay, &StatementPage::save_lines, "この給与明細"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 id = 0;
        std::function<bool()> remains;
        // Each case has a statement of its own. remains reads the database again when called and
        // is true if either the statement or any line of it is left. It keeps its own copy of id
        // and refers to the repositories, which outlive the loop.
        if (c.page == bank) {
            id = pb.create_statement(acc, "p.png", {});
            remains = [&, id] { return pb.get_statement(id) || !pb.get_lines(id).isEmpty(); };
        } else if (c.page == cc) {
            id = cr.create_statement("c.png", {}, card.name, QStringLiteral("未払金"), {}, {}, card.id);
            remains = [&, id] { return cr.get_statement(id) || !cr.get_lines(id).isEmpty(); };
        } else {
            id = sr.create_statement("s.png", {});
            remains = [&, id] { return sr.get_statement(id) || !sr.get_lines(id).isEmpty(); };
        }
        c.page->reload_statements();
        c.page->select_statement(id);
        ASSERT_EQ(c.page->current_id(), id);
        // Fills the grid without saving, so the page holds changes that the action would store if
        // it did not notice that the statement is gone.
        if (c.page == bank)
            bank->grid()->set_rows({{"2025-05-01", "振込", "", "", "1,000", "", "9,000", "雑費", "", "普通預金", "", "対象外"}});
        else if (c.page == cc)
            cc->grid()->set_rows({{"2025-05-01", "A店", "", "1,000", "雑費", "", "対象外"}});
        else
            pay->grid()->set_rows({{"山田", "社員", "200,000"}});
        // Deletes through the repository, without the page being told. For the page this is the
        // same as a deletion on another PC.
        if (c.page == bank) pb.delete_statement(id);
        else if (c.page == cc) cr.delete_statement(id);
        else sr.delete_statement(id);
        prompts.clear();
        (c.page->*c.action)();
        // One warning and nothing else: no success message follows, and the export does not reach
        // its file dialog.
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.last()->kind, "warning");
        EXPECT_EQ(prompts.last()->title, "別の画面で変更されています");
        EXPECT_EQ(prompts.last()->text, c.noun + gone);
        // Looks for lines as well as for the statement, because a save that writes lines without
        // checking would leave rows belonging to no statement.
        EXPECT_FALSE(remains());
        EXPECT_EQ(c.page->selector()->count(), 0);
        EXPECT_FALSE(c.page->current_id());
    }
}

// Deleting a statement whose page the e-bookkeeping log names says it was
// written first; its page stays where the search opens it.
TEST_F(StatementPageTest, DeletingAWrittenStatementSaysSoAndKeepsItsPage) {
    const qint64 acc = add_account(QStringLiteral("静岡普通"));
    BankAccountPage* bank = open_account(acc);
    CardAccount card;
    card.name = QStringLiteral("法人カード");
    card.id = CardAccountRepository(db).save(card);
    CreditCardPage* cc = w->cc_page->page;
    cc->set_card(card);
    PayrollPage* pay = w->payroll_page;
    const PassbookRepository pb(db);
    const CcRepository cr(db);
    const SalaryRepository sr(db);
    const QString written = QStringLiteral("これは弥生CSVに書き出し済みです。画像は電子帳簿の検索から開けるよう残します。\n");
    // written decides whether a log entry is made for the page, and with it whether the question
    // must begin with the extra sentence.
    struct Case {
        const char* name;
        StatementPage* page;
        bool written;
    } cases[] = {{"passbook", bank, true}, {"passbook unwritten", bank, false}, {"card", cc, true},
                 {"payroll", pay, true},   {"payroll unwritten", pay, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case. With a shared path, the log entry of a written case would make
        // the unwritten case after it count as written too.
        const QString page = image(QStringLiteral("pages/%1.png").arg(++n));
        qint64 id = 0;
        if (c.page == bank) id = pb.create_statement(acc, "p.png", {page});
        else if (c.page == cc) id = cr.create_statement("c.png", {page}, card.name, QStringLiteral("未払金"), {}, {}, card.id);
        else id = sr.create_statement("s.png", {page});
        // The entry is tied to the statement through its image path. The same category text is
        // used for the card and payroll cases, so the match cannot depend on a category of their
        // own.
        if (c.written)
            w->con()->execute("INSERT INTO denshi_log(txn_date, amount, partner, category, image_path, csv_file) "
                              "VALUES('2025-05-01', 1000, 'A店', '通帳', ?, 'out.csv')",
                              {page});
        c.page->reload_statements();
        c.page->select_statement(id);
        ASSERT_EQ(c.page->current_id(), id);
        prompts.clear();
        prompts.answer(true);
        // Clicking a disabled button does nothing, so this keeps the failure at its cause instead
        // of at the prompt count below.
        ASSERT_TRUE(c.page->delete_button()->isEnabled());
        c.page->delete_button()->click();
        ASSERT_EQ(prompts.shown.size(), 1);
        // The page's own question comes last in both cases; for a written statement the notice is
        // put in front of it.
        EXPECT_EQ(prompts.last()->text, (c.written ? written : QString()) + c.page->config().delete_question);
        // findData() gives -1 when no entry carries this id, so the statement has left the
        // selector.
        EXPECT_EQ(c.page->selector()->findData(id), -1);
        // This holds for the unwritten cases too: the page image lies outside the client's image
        // folder and is still there after the deletion.
        EXPECT_TRUE(QFile::exists(page));
    }
}

// A date typed into the passbook's 日付, the card's 利用日 and 計上日 or the
// payroll's 支払日 is stored as YYYY/MM/DD when it is one of the readers'
// forms; anything else shows red with a message and the date stored before stays.
TEST_F(StatementPageTest, TypedDatesAreStoredAsDatesOrRefused) {
    const qint64 acc = add_account(QStringLiteral("静岡普通"));
    BankAccountPage* bank = open_account(acc);
    CardAccount card;
    card.name = QStringLiteral("法人カード");
    card.id = CardAccountRepository(db).save(card);
    CreditCardPage* cc = w->cc_page->page;
    cc->set_card(card);
    PayrollPage* pay = w->payroll_page;
    const PassbookRepository pb(db);
    const CcRepository cr(db);
    const SalaryRepository sr(db);
    // Two targets are cells of a grid and two are single date fields. The card page has one of
    // each, so the page alone does not tell which way a date is entered.
    enum Target { PASSBOOK, CARD_LINE, CARD_DATE, PAY_DATE };
    struct Case {
        Target target;
        const char* typed;
        // The accepted forms include the Japanese era: R7 and 令和7年 are 2018 + 7 = 2025. Refused
        // are texts without a full month and day, such as 25日, and days that do not exist, such as
        // February 30.
        const char* stored;  // "" = refused: the date stored before stays
    } cases[] = {
        {PASSBOOK, "R7.4.25", "2025/04/25"},    {PASSBOOK, "4/25", "2025/04/25"},
        {PASSBOOK, "5月分", ""},                 {CARD_LINE, "令和7年4月25日", "2025/04/25"},
        {CARD_LINE, "2025/2/30", ""},            {CARD_DATE, "R7.4.25", "2025/04/25"},
        {CARD_DATE, "5月分", ""},                {PAY_DATE, "2025-4-25", "2025/04/25"},
        {PAY_DATE, "25日", ""},
    };
    // Written with hyphens on purpose. An accepted date is stored with slashes, so a refused one
    // is also shown to have been left exactly as it was, not just rewritten in the new form.
    const QString before = QStringLiteral("2025-05-01");
    for (const Case& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        SCOPED_TRACE(c.typed);
        const bool refused = QString::fromUtf8(c.stored).isEmpty();
        const QString expected = refused ? before : QString::fromUtf8(c.stored);
        StatementPage* page = c.target == PASSBOOK ? static_cast<StatementPage*>(bank)
                              : c.target == PAY_DATE ? static_cast<StatementPage*>(pay)
                                                     : static_cast<StatementPage*>(cc);
        qint64 id = 0;
        if (page == bank) {
            id = pb.create_statement(acc, "p.png", {});
            pb.replace_lines(id, acc, {{{"txn_date", before}, {"description", "振込"}, {"amount", 100}, {"balance", 900}}});
        } else if (page == cc) {
            id = cr.create_statement("c.png", {}, card.name, QStringLiteral("未払金"), {}, before, card.id);
            cr.replace_lines(id, {{{"use_date", before}, {"payee", "A店"}, {"amount", 100}, {"kari_kanjo", "雑費"}}});
        } else {
            id = sr.create_statement("s.png", {}, before);
        }
        page->reload_statements();
        page->select_statement(id);
        ASSERT_EQ(page->current_id(), id);
        // An accepted date must leave the status bar empty, which says something only if the
        // message of the previous case is gone.
        w->statusBar()->clearMessage();

        bool shown_red = false;
        QString shown;
        if (c.target == PASSBOOK || c.target == CARD_LINE) {
            StatementGrid* grid = c.target == PASSBOOK ? bank->grid() : cc->grid();
            const int col = c.target == PASSBOOK ? int(BankAccountPage::DATE) : int(CreditCardPage::USE_DATE);
            // Typed into the cell's editor, as the user does.
            const QModelIndex at = grid->grid_model()->index(0, col);
            w->outer->setCurrentWidget(page == bank ? static_cast<QWidget*>(w->bank_page) : static_cast<QWidget*>(w->cc_page));
            if (page == cc) w->cc_page->setCurrentWidget(cc);
            w->show();
            grid->setCurrentIndex(at);
            grid->edit(at);
            auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(at));
            ASSERT_NE(editor, nullptr);
            editor->setText(typed);
            // Return commits the text and may open the editor of the next field. The following
            // line closes that one with Escape, so it cannot write anything of its own.
            QTest::keyClick(editor, Qt::Key_Return);
            if (QWidget* next = QApplication::focusWidget(); next && next != grid) QTest::keyClick(next, Qt::Key_Escape);
            shown = grid->text(0, col);
            // Checks both the model's mark and the colour shown, since either could be right
            // without the other.
            shown_red = grid->grid_model()->refused(0, col) &&
                        grid->grid_model()->index(0, col).data(Qt::ForegroundRole).value<QColor>() == QColor("#C62828");
        } else {
            DateEdit* field = c.target == CARD_DATE ? cc->date_edit() : pay->pay_date_edit();
            field->setText(typed);
            // setText() does not emit editingFinished, so the signal is sent by hand to start the
            // check that leaving the field would start.
            emit field->editingFinished();
            shown = field->text();
            shown_red = field->refused() && field->styleSheet().contains("#C62828");
        }
        EXPECT_EQ(shown, refused ? typed : expected);
        EXPECT_EQ(shown_red, refused);
        EXPECT_EQ(w->statusBar()->currentMessage(), refused ? refused_date_text(typed) : QString());

        // Saving goes through even while a refused text is on screen. The old date is written in
        // that place, so one bad entry does not block the rest of the statement.
        page->save_lines();
        QString stored;
        if (c.target == PASSBOOK) stored = pb.get_lines(id).value(0).value("txn_date").toString();
        else if (c.target == CARD_LINE) stored = cr.get_lines(id).value(0).value("use_date").toString();
        else if (c.target == CARD_DATE) stored = cr.get_statement(id)->stmt_date;
        else stored = sr.get_statement(id)->pay_date;
        EXPECT_EQ(stored, expected);
    }
}

// A client made from a backup stores its sub-accounts by account id, one made
// by hand by account name: the sub-account lists of both statement grids and
// of the passbook's and card's own accounts hold both, valid ones only, in
// display order, each name once.
TEST_F(StatementPageTest, SubAccountListsHoldSubAccountsStoredByNameOrByAccountId) {
    {
        // The connection lives in its own block and is closed before the pages are opened, so they
        // find the sub-accounts already stored when they read their lists.
        auto con = sql::Database::open(db);
        // Per account: one by name, three by id (one of them the same name again), one no longer valid.
        for (const auto& [account, by_hand] : {std::pair{"普通預金", "手入力"}, std::pair{"未払金", "法人カード"}}) {
            const qint64 id =
                con.scalar("SELECT id FROM mst_kamoku WHERE kanjo_name = ?", {QString::fromUtf8(account)}).toLongLong();
            ASSERT_GT(id, 0) << account;
            // Five rows for each account. 廃止 has order 0 and would come first, but it is not
            // valid. The name entered by hand appears at order 2 by account name and at order 4 by
            // id. The expected list is therefore orders 1, 2, 3, with the repeated name kept at
            // its first place.
            con.execute("INSERT INTO mst_hojo_kamoku (kanjo_id, parent_kanjo, hojo_name, display_order, is_valid) VALUES "
                        "(0, ?1, ?3, 2, 1), (?2, '', '取込A', 1, 1), (?2, '', '取込B', 3, 1), "
                        "(?2, '', ?3, 4, 1), (?2, '', '廃止', 0, 0)",
                        {QString::fromUtf8(account), id, QString::fromUtf8(by_hand)});
        }
    }
    const QStringList want{"取込A", "手入力", "取込B"};
    // 未払金 also holds the seeded sub-account of the pay owed, last.
    const QStringList want_card{"取込A", "法人カード", "取込B", "給与"};
    const QList<Opened> pages = statement_pages();
    auto* bank = qobject_cast<BankAccountPage*>(pages[0].page);
    auto* card = qobject_cast<CreditCardPage*>(pages[1].page);
    ASSERT_TRUE(bank && card);
    // The card's own account shows with a statement of the card.
    ASSERT_TRUE(card->card());
    const qint64 bill =
        CcRepository(db).create_statement("c.png", {}, "法人カード", "未払金", {}, "2025-04-30", card->card()->id);
    card->reload_statements();
    card->select_statement(bill);
    // Texts of a combo box without its blank entry, so they can be compared directly with the
    // grid's lists.
    auto items = [](QComboBox* cb) {
        QStringList out;
        for (int i = 0; i < cb->count(); ++i)
            if (!cb->itemText(i).isEmpty()) out << cb->itemText(i);
        return out;
    };
    EXPECT_EQ(bank->grid()->sub_accounts("普通預金"), want);
    EXPECT_EQ(card->grid()->sub_accounts("普通預金"), want);
    EXPECT_EQ(bank->grid()->sub_accounts("未払金"), want_card);
    // An account without sub-accounts gives an empty list, so entries of other accounts do not
    // leak into it.
    EXPECT_TRUE(bank->grid()->sub_accounts("旅費交通費").isEmpty());
    EXPECT_EQ(items(bank->bank_hojo_combo()), want);   // the passbook's own 普通預金
    EXPECT_EQ(items(card->kasi_hojo_combo()), want_card);  // the card's own 未払金
}

// A client set up from the accounting product's data keeps the product's own
// tax names (課対仕入込10% ...), and no name of that list is a purchase
// category's. An account typed on the passbook, the card statement or the
// receipt form still gives the line its tax: the category, shown as an extra
// entry and written by the one rule of the writers, or the client's own
// name where the list has one. It never keeps the tax the line had.
TEST_F(StatementPageTest, AnAccountSetByHandTakesItsTaxWhereTheClientKeepsTheProductsNames) {
    {
        auto con = sql::Database::open(db);
        // The tax names are replaced completely. Had the usual names stayed, a purchase category
        // would be found in the list and the case of an entry outside it would not arise.
        con.exec("DELETE FROM mst_zei");
        for (const char* z : {"対象外", "課対仕入込10%", "課対仕入込10%適格", "課対仕入込軽減8%", "課税売上込10%",
                              "非課仕入", "不課税"})
            con.execute("INSERT INTO mst_zei(zei_kubun, short_name, is_valid) VALUES(?, ?, 1)",
                        {QString::fromUtf8(z), QString::fromUtf8(z)});
    }
    // The window read its tax list when the client was opened; opening it again makes it read the
    // new one.
    w->open_db(db);
    ASSERT_EQ(w->zei_list().value(1), "課対仕入込10%");

    const QList<Opened> pages = statement_pages();
    auto* bank = qobject_cast<BankAccountPage*>(pages[0].page);
    auto* card = qobject_cast<CreditCardPage*>(pages[1].page);
    ASSERT_TRUE(bank && card && bank->account());
    bank->load_paths({image("in/p1.png")});
    card->load_paths({image("in/c1.png")});
    ASSERT_TRUE(bank->current_id() && card->current_id());
    // Both taxes start as 対象外 and the account to be changed is 仮払金. A tax that failed to follow
    // the new account would therefore be seen as 対象外.
    auto line = [](const char* date, const char* desc, const char* dir, const char* kari, const char* kasi) {
        return QVariantMap{{"txn_date", date}, {"description", desc}, {"direction", dir}, {"amount", 1100.0},
                           {"kari_kanjo", kari}, {"kasi_kanjo", kasi}, {"kari_zei", "対象外"}, {"kasi_zei", "対象外"}};
    };
    PassbookRepository(db).replace_lines(*bank->current_id(), bank->account()->id,
                                         {line("2025-05-01", "デンキ", "out", "仮払金", "普通預金"),
                                          line("2025-05-02", "ウリアゲ", "in", "普通預金", "仮払金")});
    bank->show_current();
    card->store()->replace_lines(*card->current_id(), {{{"use_date", "2025-05-03"}, {"payee", "文具店"},
                                                        {"amount", 550.0}, {"kari_kanjo", "雑費"}, {"kari_zei", "対象外"}}});
    card->show_current();

    // Finds a row by its text, because the grid's order differs from the order in which the lines
    // were stored. A text that is not found gives -1, which the loop below turns into a clear
    // failure.
    auto row_of = [](StatementGrid* g, int col, const QString& text) {
        for (int r = 0; r < g->row_count(); ++r)
            if (g->text(r, col) == text) return r;
        return -1;
    };
    struct Case {
        const char* road;
        StatementGrid* grid;
        int row;
        int account_col;
        const char* account;
        int tax_col;
        const char* tax;
    };
    using B = BankAccountPage;
    using C = CreditCardPage;
    // The account cell differs by direction: the counterpart of a withdrawal or card use is the
    // debit side, that of a deposit the credit side. 課税仕入 is not in the client's list and is shown
    // as an extra entry, while sales have a name of the client's own, 課税売上込10%. The rows are
    // looked up here, after both grids were filled.
    const Case cases[] = {
        {"passbook withdrawal", bank->grid(), row_of(bank->grid(), B::DESC, "デンキ"), B::KARI, "水道光熱費", B::TAX, "課税仕入"},
        {"passbook deposit", bank->grid(), row_of(bank->grid(), B::DESC, "ウリアゲ"), B::KASI, "売上高", B::TAX, "課税売上込10%"},
        {"card use", card->grid(), row_of(card->grid(), C::PAYEE, "文具店"), C::KARI, "消耗品費", C::TAX, "課税仕入"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.road);
        ASSERT_GE(k.row, 0);
        k.grid->grid_model()->setData(k.grid->grid_model()->index(k.row, k.account_col), QString::fromUtf8(k.account),
                                      Qt::EditRole);
        EXPECT_EQ(k.grid->text(k.row, k.tax_col), QString::fromUtf8(k.tax));
    }
    // Stored as shown, so the passbook file and the learned rule carry it.
    bank->save_lines();
    // Lines are picked by description because the stored order is not the point here. A withdrawal
    // carries the tax on its debit side.
    for (const QVariantMap& l : PassbookRepository(db).get_lines(*bank->current_id()))
        if (l.value("description") == "デンキ") EXPECT_EQ(l.value("kari_zei").toString(), "課税仕入");

    // The receipt form: typed, the extra entry is selected and saved.
    w->con()->execute("INSERT INTO receipt(id, status, receipt_date, amount, kari_kanjo, kari_zei) "
                      "VALUES(1, 'analyzed', '2025-05-04', 1100, '会議費', '対象外')");
    w->reload_all();
    w->_open_input_by_id(1);
    InputModeTab* t = w->input_tab;
    t->f_kari_kanjo->lineEdit()->setText(QStringLiteral("水道光熱費"));
    // setText() clears the line edit's modified flag, while typing sets it. Setting it here makes
    // the text count as typed by the user.
    t->f_kari_kanjo->lineEdit()->setModified(true);
    QTest::keyClick(t->f_kari_kanjo->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(t->f_kari_zei->currentText(), "課税仕入");
    QTest::mouseClick(t->btn_save, Qt::LeftButton);
    // Read from the table, not from the form, to show that a tax outside the list survives saving.
    EXPECT_EQ(w->con()->scalar("SELECT kari_zei FROM receipt WHERE id = 1").toString(), "課税仕入");
}

// Amount cells of the statement grids and of the invoice list take numbers
// (full-width digits and separators too); any other text stays on screen in
// red with a message, and the amount stored before is what is saved.
TEST_F(StatementPageTest, TypedAmountsAreStoredAsNumbersOrRefused) {
    const qint64 acc = add_account(QStringLiteral("静岡普通"));
    BankAccountPage* bank = open_account(acc);
    CardAccount card;
    card.name = QStringLiteral("法人カード");
    card.id = CardAccountRepository(db).save(card);
    CreditCardPage* cc = w->cc_page->page;
    cc->set_card(card);
    PayrollPage* pay = w->payroll_page;
    InvoicePage* inv = w->inv_purchase_page;
    const PassbookRepository pb(db);
    const CcRepository cr(db);
    const SalaryRepository sr(db);
    // Two passbook columns are tested because they are stored apart: a withdrawal goes into the
    // line's amount and the balance into a field of its own.
    enum Target { PB_OUT, PB_BALANCE, CARD, PAY, INVOICE };
    struct Case {
        Target target;
        const char* typed;
        // The accepted forms are digits with separators, half or full width: １２，０００ is 12000. 1e3
        // is refused although a general number parser would take it as 1000, and so is an amount
        // with a currency sign.
        double stored;  // -1: refused, the amount stored before stays
    } cases[] = {
        {PB_OUT, "3,300", 3300},         {PB_OUT, "売掛金", -1},        {PB_BALANCE, "１２，０００", 12000},
        {PB_BALANCE, "1e3", -1},         {CARD, "３３００", 3300},      {CARD, "¥1,000", -1},
        {CARD, "売掛金", -1},            {PAY, "250,000", 250000},      {PAY, "なし", -1},
        {INVOICE, "１１，０００", 11000}, {INVOICE, "売掛金", -1},
    };
    for (const Case& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        SCOPED_TRACE(c.typed);
        const bool refused = c.stored < 0;
        w->statusBar()->clearMessage();
        // The invoice list is not a statement page. It is edited through its model, saved by its
        // own save() and finished within this branch.
        if (c.target == INVOICE) {
            InvoiceRepository repo(db);
            const qint64 id = repo.add("purchase", "i.png", path("img/i.png"), path("img/i.png"));
            repo.update(id, {{"amount", 500}, {"partner", "A社"}});
            inv->refresh();
            int row = -1;
            // Invoices of earlier cases stay in the list, so the row is found by id and not
            // assumed.
            for (int r = 0; r < inv->model->rowCount(); ++r)
                if (inv->model->rows()[r].id() == id) row = r;
            ASSERT_GE(row, 0);
            const QModelIndex at = inv->model->index(row, InvoicePage::C_AMOUNT);
            inv->model->setData(at, typed, Qt::EditRole);
            EXPECT_EQ(at.data().toString(), refused ? typed : QStringLiteral("11,000"));
            EXPECT_EQ(at.data(Qt::ForegroundRole).value<QColor>() == QColor("#C62828"), refused);
            EXPECT_EQ(at.data(Qt::BackgroundRole).value<QColor>() == QColor("#FDECEA"), refused);
            EXPECT_EQ(w->statusBar()->currentMessage(), refused ? refused_amount_text(typed) : QString());
            inv->save();
            // After a refused text, 500 is still the stored amount although the cell shows
            // something else.
            EXPECT_EQ(repo.get(id)->value("amount").toDouble(), refused ? 500 : c.stored);
            continue;
        }
        StatementPage* page = c.target == CARD ? static_cast<StatementPage*>(cc)
                              : c.target == PAY ? static_cast<StatementPage*>(pay)
                                                : static_cast<StatementPage*>(bank);
        StatementGrid* grid = c.target == CARD ? cc->grid() : c.target == PAY ? pay->grid() : bank->grid();
        int col = 0;
        qint64 id = 0;
        double before = 0;
        if (page == bank) {
            id = pb.create_statement(acc, "p.png", {});
            pb.replace_lines(id, acc, {{{"txn_date", "2025-05-01"}, {"description", "振込"}, {"direction", "out"}, {"amount", 100},
                                        {"balance", 900}}});
            // Picks the column and the amount it holds before the edit. The line is a withdrawal,
            // so its amount of 100 is in the outgoing column, and 900 is the balance after it.
            col = c.target == PB_OUT ? int(BankAccountPage::OUT) : int(BankAccountPage::BALANCE);
            before = c.target == PB_OUT ? 100 : 900;
        } else if (page == cc) {
            id = cr.create_statement("c.png", {}, card.name, QStringLiteral("未払金"), {}, "2025-05-01", card.id);
            cr.replace_lines(id, {{{"use_date", "2025-05-01"}, {"payee", "A店"}, {"amount", 100}, {"kari_kanjo", "雑費"}}});
            col = CreditCardPage::AMOUNT;
            before = 100;
        } else {
            id = sr.create_statement("s.png", {}, "2025-05-25");
            sr.replace_lines(id, {{{"emp_name", "山田"}, {"salary", 200000}}});
            col = 2;  // 給料手当
            before = 200000;
        }
        page->reload_statements();
        page->select_statement(id);
        ASSERT_EQ(page->current_id(), id);
        // Typed into the cell's editor, as the user does.
        const QModelIndex at = grid->grid_model()->index(0, col);
        w->outer->setCurrentWidget(page == bank  ? static_cast<QWidget*>(w->bank_page)
                                   : page == cc ? static_cast<QWidget*>(w->cc_page)
                                                : static_cast<QWidget*>(pay));
        if (page == cc) w->cc_page->setCurrentWidget(cc);
        w->show();
        grid->setCurrentIndex(at);
        grid->edit(at);
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(at));
        ASSERT_NE(editor, nullptr);
        editor->setText(typed);
        QTest::keyClick(editor, Qt::Key_Return);
        if (QWidget* next = QApplication::focusWidget(); next && next != grid) QTest::keyClick(next, Qt::Key_Escape);
        EXPECT_EQ(grid->grid_model()->refused(0, col), refused);
        // Red on its own ground (the reconciliation colours balance texts too).
        EXPECT_EQ(at.data(Qt::BackgroundRole).value<QColor>() == QColor("#FDECEA"), refused);
        if (refused) EXPECT_EQ(grid->text(0, col), typed);
        else EXPECT_EQ(grid->text(0, col), grid_yen(c.stored));
        // The text and the number of a cell can differ: after a refused entry text() gives what
        // was typed, while number() still gives the earlier amount, which is what saving writes.
        EXPECT_EQ(grid->number(0, col), refused ? before : c.stored);
        EXPECT_EQ(w->statusBar()->currentMessage(), refused ? refused_amount_text(typed) : QString());

        page->save_lines();
        QVariantMap line;
        if (page == bank) line = pb.get_lines(id).value(0);
        else if (page == cc) line = cr.get_lines(id).value(0);
        else line = sr.get_lines(id).value(0);
        // Name of the stored field behind the edited column. Both the passbook's withdrawal and
        // the card's amount are stored as amount.
        const char* key = c.target == PB_BALANCE ? "balance" : c.target == PAY ? "salary" : "amount";
        EXPECT_EQ(line.value(key).toDouble(), refused ? before : c.stored);
    }
}

TEST_F(StatementPageTest, BadReadingsAndFilesGiveClearMessagesAndLoseNothing) {
    const qint64 acc = add_account(QStringLiteral("静岡普通"));
    BankAccountPage* page = open_account(acc);
    page->load_paths({image("in/p1.png")});
    const qint64 id = *page->current_id();
    const PassbookRepository repo(db);
    repo.replace_lines(id, acc, {{{"txn_date", "2025-05-01"}, {"description", "保存済み"}, {"direction", "out"},
                                  {"amount", 500}, {"balance", 9500}}});
    // A confirmed status is the harder case: a failed reading must neither drop the rows nor set
    // the statement back to an unconfirmed state.
    repo.update_statement(id, {{"status", "confirmed"}});
    page->show_current();
    // Reads the database anew on each call and is true only if there is still one statement, with
    // its one line and its confirmed status.
    const auto kept = [&] {
        const QList<QVariantMap> lines = repo.get_lines(id);
        return repo.list_by_account(acc).size() == 1 && lines.size() == 1 &&
               lines[0].value("description").toString() == "保存済み" && repo.get_statement(id)->status == "confirmed";
    };

    // Model replies that cannot be used.
    struct Reply {
        const char* name;
        test::FakeReply reply;
        QString text;
    } replies[] = {
        {"a reply cut off mid-way",
         {200, test::FakeHttpServer::chat_completion(
                   R"({"bank_name":"テスト銀行","rows":[{"raw_date":"7-5-1","txn_date":"2025-05-01","in_amount":10)")},
         "JSON解析に失敗"},
        {"an empty body", {200, ""}, ""},
    };
    for (const Reply& c : replies) {
        SCOPED_TRACE(c.name);
        server.queue("POST", kChat, c.reply);
        prompts.clear();
        page->run_ai();
        ASSERT_TRUE(wait_prompt("AI変換エラー"));
        const QString text = prompts.last()->text;
        if (!c.text.isEmpty()) EXPECT_TRUE(text.contains(c.text)) << text.toStdString();
        EXPECT_FALSE(text.isEmpty());
        // The error box can be recorded before the run has fully ended, so the test waits for the
        // end before it looks at the rows and starts the next run.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page->running(); }, 60000));
        EXPECT_TRUE(kept());
        EXPECT_EQ(page->grid()->row_count(), 1);
    }

    // A CSV without a column of amounts: the dialog says so and stores nothing.
    const QString csv = write_file("in/memo.csv", "メモ,備考\nあ,い\nう,え\n");
    // The reply describes the columns of the CSV, with -1 for a column that is not there. Here
    // there is a text column but neither a date nor any amount, so no row can be used.
    server.queue("POST", kChat,
                 {200, test::FakeHttpServer::chat_completion(
                           R"({"header_rows":1,"date_col":-1,"desc_col":0,"in_col":-1,"out_col":-1,"balance_col":-1})")});
    prompts.clear();
    // Starts as true, so the test fails if the handler never gets as far as reading the button.
    bool accept_enabled = true;
    test::on_next_modal([&](QDialog* d) {
        auto* dlg = qobject_cast<CsvImportDialog*>(d);
        // Any other dialog is closed at once, because load_csv() waits until its dialog has ended.
        if (!dlg) return d->reject();
        dlg->load_path(csv);
        dlg->analyze();
        accept_enabled = dlg->accept_button()->isEnabled();
        dlg->reject();
    });
    page->load_csv();
    EXPECT_FALSE(accept_enabled);
    ASSERT_TRUE(prompts.has("warning", "CSV解析"));
    EXPECT_EQ(prompts.last()->text, "取り込める行がありません。日付・金額の列がある CSV/Excel か確かめてください。");
    EXPECT_TRUE(kept());
}

}  // namespace

// A 600 dpi A4 scan, as PNG and as JPEG (beyond Qt's own allocation limit),
// a register roll longer than the bound on one side only, and a PDF page of
// 200 by 1 inches (left half black) are taken in by the statement pages, each
// stored no larger than a reading needs (4000 px on its longest side), the
// whole page kept, not cut. The pages share one intake: the costly A4 scans go
// through it once, the roll and the PDF page on every page.
TEST_F(StatementPageTest, LargeScansAndHugePdfPagesAreStoredScaledOnEveryPage) {
    QDir().mkpath(path("in"));
    // A white picture with a black top-left quarter. A scaled copy keeps dark and light in the
    // same proportions, whereas a copy cut at the limit would not, so two sample points are enough
    // to tell them apart.
    auto scan = [&](int width, int height) {
        QImage img(width, height, QImage::Format_RGB888);
        img.fill(Qt::white);
        QPainter painter(&img);
        painter.fillRect(0, 0, width / 2, height / 2, Qt::black);  // the top-left quarter
        painter.end();
        return img;
    };
    {
        // At three bytes a pixel this image takes about 100 MB; the block releases it before the
        // pages are loaded.
        const QImage a4 = scan(4960, 7016);
        ASSERT_TRUE(a4.save(path("in/scan600.png"), nullptr, 90));  // light compression: quick to write
        ASSERT_TRUE(a4.save(path("in/scan600.jpg"), nullptr, 80));
        ASSERT_TRUE(scan(700, 6000).save(path("in/roll.png")));
    }
    // 72 points are an inch, so 14400 by 72 points is 200 by 1 inches. The drawing commands fill
    // the first 7200 points of the width with black.
    test::write_blank_pdf(path("in/wide.pdf"), 1, 14400, 72, "0 0 0 rg 0 0 7200 72 re f\n");

    struct Want {
        const char* file;
        QSize size;
    };
    // The longest side becomes 4000 and the other follows: 4960 × 4000 / 7016 is about 2827.8.
    // Rounding may go either way, so the comparison below allows one pixel.
    const QList<Want> a4_wants{{"scan600.png", {2827, 4000}}, {"scan600.jpg", {2827, 4000}}};
    // For the roll, 700 × 4000 / 6000 is about 466.7. The PDF page is 200 times as wide as it is
    // high, which gives 20 px of height at about 4000 px of width.
    const QList<Want> every_page{{"roll.png", {467, 4000}}, {"wide_p01.png", {3999, 20}}};
    bool first = true;
    for (const Opened& o : statement_pages()) {
        SCOPED_TRACE(o.name);
        QStringList files{path("in/roll.png"), path("in/wide.pdf")};
        QList<Want> wants = every_page;
        if (first) {
            files = QStringList{path("in/scan600.png"), path("in/scan600.jpg")} + files;
            wants = a4_wants + wants;
        }
        first = false;
        o.page->resize(1200, 800);
        prompts.clear();
        o.page->load_paths(files);
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, "information");
        // Every file here holds a single page, so the number of files is also the number of pages.
        // Only the start of the message is compared, because it is the part that the three pages
        // have in common.
        EXPECT_TRUE(prompts.shown[0].text.startsWith(QStringLiteral("%1ページ取").arg(files.size())))
            << prompts.shown[0].text.toStdString();
        QStringList names;
        for (const Want& want : wants) names << want.file;
        // files_in() returns names in order, so the expected names are sorted to match.
        names.sort();
        EXPECT_EQ(files_in(o.folder), names);

        for (const Want& want : wants) {
            SCOPED_TRACE(want.file);
            const QImage stored(QDir(o.folder).filePath(want.file));
            ASSERT_FALSE(stored.isNull());
            EXPECT_LE(std::abs(stored.width() - want.size.width()), 1) << stored.width();
            EXPECT_LE(std::abs(stored.height() - want.size.height()), 1) << stored.height();
            // Scaled, not cut: dark top-left, light bottom-right.
            EXPECT_LT(qGray(stored.pixel(stored.width() / 5, stored.height() / 5)), 64);
            // The limits of 64 and 192 leave room for JPEG loss and for smoothing during scaling,
            // and still separate black from white clearly.
            EXPECT_GT(qGray(stored.pixel(stored.width() * 4 / 5, stored.height() * 4 / 5)), 192);
        }
        // The preview shows the first page once it is decoded, fitted to the view.
        ASSERT_EQ(o.page->pages().size(), files.size());
        // The page image is decoded after load_paths() has returned, so the label is checked once
        // the page reports that it is ready.
        ASSERT_TRUE(QTest::qWaitFor([&] { return o.page->page_image_ready(); }, 20000));
        EXPECT_FALSE(o.page->image_label()->pixmap().isNull());
        EXPECT_EQ(o.page->image_label()->size(), o.page->image_label()->pixmap().size());
    }
}

// More than 200 pages in one intake asks first; いいえ stores nothing.
TEST_F(StatementPageTest, AnIntakeOfMoreThan200PagesAsksFirst) {
    QDir().mkpath(path("in"));
    // One document just over the limit and one exactly at it, to show that the question starts at
    // 201 pages.
    test::write_blank_pdf(path("in/long.pdf"), 201);
    test::write_blank_pdf(path("in/two_hundred.pdf"), 200);
    for (const Opened& o : statement_pages()) {
        SCOPED_TRACE(o.name);
        prompts.clear();
        prompts.answer(false);
        o.page->load_paths({path("in/long.pdf")});
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, "question");
        EXPECT_EQ(prompts.shown[0].title, "取込");
        EXPECT_EQ(prompts.shown[0].text, "201ページあります。取り込みには時間がかかります。取り込みますか？");
        EXPECT_EQ(o.page->selector()->count(), 0);
        EXPECT_TRUE(files_in(o.folder).isEmpty());
    }
    // はい takes every page; 200 pages come without a question.
    BankAccountPage* bank = w->bank_page->page;
    prompts.clear();
    prompts.answer(true);
    bank->load_paths({path("in/long.pdf")});
    // The question comes first and the result second. The intake of 200 pages below gives one
    // message, with no answer queued for it.
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[1].text, "201ページ取込。「AI変換」で仕訳化します。");
    EXPECT_EQ(files_in(folder()).size(), 201);
    EXPECT_EQ(bank->pages().size(), 201);
    prompts.clear();
    bank->load_paths({path("in/two_hundred.pdf")});
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "information");
    EXPECT_EQ(prompts.shown[0].text, "200ページ取込。「AI変換」で仕訳化します。");
}

// Pages are rendered off the window's thread, which answers meanwhile (its
// timer presses 中止 in the progress dialog); 中止 stops before the next page
// and leaves no statement and no file.
TEST_F(StatementPageTest, IntakeRendersOffTheWindowAndStopsBetweenPages) {
    BankAccountPage* page = open_account(add_account(QStringLiteral("千葉普通")));
    QDir().mkpath(path("in"));
    test::write_blank_pdf(path("in/long.pdf"), 40);
    test::CountingRenderer renderer;
    // The first page waits until 中止 has been pressed.
    renderer.after_page = [](int done, const std::function<bool()>& cancelled) {
        if (done != 1) return;
        // Holds up the rendering thread after page one until the cancel is seen. The loop ends
        // after 6000 × 10 ms, about a minute, so a cancel that never arrives fails the test
        // instead of hanging it.
        for (int i = 0; i < 6000 && !cancelled(); ++i) QThread::msleep(10);
    };
    // The renderer is set for the whole program and this one is a local object, so it is taken out
    // again right after load_paths(), before the expectations and before it goes out of scope.
    set_pdf_renderer(&renderer);
    bool pressed = false;
    QTimer poll;
    // load_paths() does not return until the intake is over, so the button can be pressed only
    // from an event handled meanwhile. That this timer fires at all shows that the window's thread
    // is not blocked by the rendering.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        // The page count comes first, in a box of its own (shown while it lasts).
        if (!dlg || pressed || dlg->labelText() == "ページ数を確かめています…") return;
        EXPECT_EQ(dlg->windowTitle(), "取込");
        EXPECT_EQ(dlg->labelText(), "ページを取り込んでいます…");
        auto* stop = dlg->findChild<QPushButton*>();
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(stop->text(), "中止");
        stop->click();
        pressed = true;
    });
    poll.start(20);
    page->load_paths({path("in/long.pdf")});
    poll.stop();
    set_pdf_renderer(nullptr);

    EXPECT_TRUE(pressed);
    EXPECT_FALSE(renderer.on_main_thread);
    // Of the 40 pages, the first is finished before the cancel takes effect. A second is tolerated
    // in case it was already started; more would mean that the cancel is not looked at between
    // pages.
    EXPECT_LE(renderer.pages.load(), 2);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].text, "取込を中止しました。ページは取り込んでいません。");
    EXPECT_EQ(page->selector()->count(), 0);
    // The page rendered before the cancel must be gone too, so a stopped intake leaves the folder
    // as it was.
    EXPECT_TRUE(files_in(folder()).isEmpty());
}
