/*
 * Tests the CSV intake from file to stored rows and on to the exported file, with a local HTTP
 * server playing the AI service. A test writes a file, sets the column mapping the server will
 * answer with, and lets the dialog load, analyze and accept; the page or window then stores the
 * rows. Dialogs opened by a page are modal, so a handler has to be registered with on_next_modal
 * before the intake starts. Server routes and the prompts list persist within a test, so loops
 * reset them between cases.
 */
#include "orvane/ui/csv_import_dialog.h"

#include "orvane/core/ai_client.h"
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/settings_dialog.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

// Path as the server sees it. The clients are given a base URL ending in /v1, so the two must
// agree or no scripted reply is found.
const QString kChat = QStringLiteral("/v1/chat/completions");

// GoogleTest builds a new fixture for each test, so the server starts without requests or routes
// and counts need no baseline.
class CsvImportDialogTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // Four lines chosen for their amounts: a header, a quoted number with a thousands comma, a
        // zero that the intake drops, and a fraction. Two rows are therefore left after analysis,
        // a count that several tests rely on.
        csv = write_file("in/経費.csv", cp932::encode(QStringLiteral("日付,店名,金額,科目\n"
                                                                     "2024/05/01,文具店,\"1,100\",消耗品費\n"
                                                                     "2024/05/02,返品,0,\n"
                                                                     "2024/05/03,喫茶店,1234.9,会議費\n")));
    }
    // Calling it again replaces the earlier answer, which lets one test move from a good mapping
    // to a failing one.
    void reply(const QString& content) {
        server.on("POST", kChat, FakeReply{200, FakeHttpServer::chat_completion(content)});
    }
    std::shared_ptr<AiClient> client() {
        return std::make_shared<AiClient>(QStringLiteral("sk-dlg-test"), server.base_url() + "/v1");
    }
    // A cell without an item reads as "-", so it cannot be mistaken for a cell holding empty text.
    QStringList row_texts(QTableWidget* t, int r) {
        QStringList out;
        for (int c = 0; c < t->columnCount(); ++c) out << (t->item(r, c) ? t->item(r, c)->text() : QString("-"));
        return out;
    }

    // A client with a bank account 普通預金 and a card 法人カード (its
    // credit sub-account kasi_hojo), kept by `keiri`.
    QString page_client(const QString& keiri, const QString& kasi_hojo) {
        // The database is created and closed first; the repositories then work from its path. The
        // ids of the saved account and card are left in account_id_ and card_id_, which stay 0
        // until this has run.
        const QString db = path("clients/a.db");
        QDir().mkpath(path("clients"));
        init_db(db).close();
        ClientSettings cs;
        cs.client_name = QStringLiteral("田中商店");
        cs.keiri_hoshiki = keiri;
        ClientSettingsRepository(db).save(cs);
        BankAccount account;
        account.name = QStringLiteral("普通預金");
        account_id_ = BankAccountRepository(db).save(account);
        CardAccount card;
        card.name = QStringLiteral("法人カード");
        card.kasi_hojo = kasi_hojo;
        card_id_ = CardAccountRepository(db).save(card);
        return db;
    }
    // Opens the client in w, its readings going to the local server.
    void open_routed(MainWindow& w, const QString& db) {
        // The key gives the window a route of its own, and the base URL turns that route to the
        // local server. Both are set after the client is opened and before any intake.
        w.open_db(db);
        w.settings().set("api_key", QStringLiteral("sk-test-0004"));
        w.ai_options.service_base_url = server.base_url() + "/v1";
    }

    FakeHttpServer server;
    QString csv;
    qint64 account_id_ = 0, card_id_ = 0;
};

TEST_F(CsvImportDialogTest, FileMappingPreviewAndAccept) {
    CsvImportDialog dlg("receipt", client(), "gpt-4o");
    EXPECT_EQ(dlg.windowTitle(), "CSV/Excel 取込 — 領収書・経費精算");
    EXPECT_FALSE(dlg.accept_button()->isEnabled());
    EXPECT_EQ(dlg.status_label()->text(), "ファイルを選択してから「AI で列を解析」を押してください。");
    // Without a file the dialog only informs; the zero count proves that no request left it.
    QTest::mouseClick(dlg.analyze_button(), Qt::LeftButton);
    EXPECT_TRUE(prompts.has("information", "CSV解析"));
    EXPECT_EQ(server.count(kChat), 0);

    // The answer to the file chooser must be queued before the click, because the chooser is asked
    // for during the click.
    prompts.answer(csv);
    QPushButton* pick = nullptr;
    for (auto* b : dlg.findChildren<QPushButton*>())
        if (b->text() == "ファイルを選択") pick = b;
    ASSERT_TRUE(pick);
    QTest::mouseClick(pick, Qt::LeftButton);
    ASSERT_TRUE(prompts.has("open", "CSV/Excel を選択"));
    EXPECT_EQ(dlg.path_edit()->text(), csv);
    // Counts the raw lines, header and zero row included. Filtering happens only in the analysis.
    EXPECT_EQ(dlg.status_label()->text(), "読込: 4行。「AI で列を解析」を押してください。");

    reply(R"({"header_rows":1,"date_col":0,"shop_col":1,"amount_col":2,"category_col":3,"note":"見出しあり"})");
    QTest::mouseClick(dlg.analyze_button(), Qt::LeftButton);
    // Four lines less one header and the zero-amount row leave 2. The mapping's note is appended
    // to the status.
    EXPECT_EQ(dlg.status_label()->text(), "解析完了: 2件 取込予定。見出しあり");
    QTableWidget* t = dlg.preview();
    EXPECT_EQ(t->columnCount(), 4);
    EXPECT_EQ(t->horizontalHeaderItem(3)->text(), "科目");
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(row_texts(t, 0), (QStringList{"2024/05/01", "文具店", "1100", "消耗品費"}));
    // The preview cuts 1234.9 to 1234, where rounding would give 1235. The accepted row below
    // still carries 1234.9, so the cut is for display only.
    EXPECT_EQ(row_texts(t, 1)[2], "1234");
    EXPECT_TRUE(t->item(0, 2)->textAlignment() & Qt::AlignRight);
    EXPECT_FALSE(t->item(0, 3)->textAlignment() & Qt::AlignRight);
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    ASSERT_TRUE(dlg.accept_button()->isEnabled());

    QTest::mouseClick(dlg.accept_button(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(dlg.result_rows().size(), 2);
    EXPECT_EQ(dlg.result_rows()[1].value("shop_name").toString(), "喫茶店");
    EXPECT_DOUBLE_EQ(dlg.result_rows()[1].value("amount").toDouble(), 1234.9);
}

TEST_F(CsvImportDialogTest, FailuresKeepTheEarlierResult) {
    // Without a route the message names the settings that exist; a route
    // that was refused gives its own reason.
    struct NoRoute {
        ModelRoute route;
        QString text;
    } no_routes[] = {
        {nullptr, NO_MODEL_ROUTE_TEXT},
        {ModelRoute(nullptr, INSECURE_OFFICE_TEXT), INSECURE_OFFICE_TEXT},
    };
    for (const NoRoute& c : no_routes) {
        CsvImportDialog none("credit", c.route, "gpt-4o");
        none.load_path(csv);
        // Cleared after loading, so the prompt checked next can only come from the analysis.
        prompts.clear();
        QTest::mouseClick(none.analyze_button(), Qt::LeftButton);
        EXPECT_TRUE(prompts.has("warning", "CSV解析"));
        EXPECT_EQ(prompts.last()->text, c.text);
        EXPECT_FALSE(prompts.last()->text.contains("接続テスト"));
    }
    EXPECT_TRUE(NO_MODEL_ROUTE_TEXT.contains("OPENAI_API_KEY"));
    EXPECT_TRUE(NO_MODEL_ROUTE_TEXT.contains("事務所サーバーのアドレス"));
    EXPECT_EQ(server.count(kChat), 0);

    // The mapping omits the header count, date and description, and the preview still takes
    // columns 0 and 1 and skips the header. out_col 5 lies beyond the file's four columns and
    // balance_col -1 means none; both read as 0.
    CsvImportDialog dlg("bank", client(), "gpt-4o");
    dlg.load_path(csv);
    reply(R"({"in_col":2,"out_col":5,"balance_col":-1,"note":""})");
    dlg.analyze();
    ASSERT_EQ(dlg.preview()->rowCount(), 2);
    // Bank preview: amount under 入金, 0 under 出金 (not right-aligned), balance 0.
    EXPECT_EQ(row_texts(dlg.preview(), 0), (QStringList{"2024/05/01", "文具店", "1100", "0", "0"}));
    EXPECT_FALSE(dlg.preview()->item(0, 3)->textAlignment() & Qt::AlignRight);
    const QString status = dlg.status_label()->text();

    // Replaces the good reply. The failed second analysis must leave status, rows and the accept
    // button as the first one set them, so the user can still take the earlier result.
    server.on("POST", kChat, FakeReply{500, R"({"error":{"message":"server down"}})"});
    dlg.analyze();
    EXPECT_TRUE(prompts.has("critical", "AI解析エラー"));
    EXPECT_TRUE(prompts.last()->text.contains("500"));
    EXPECT_EQ(dlg.status_label()->text(), status);
    EXPECT_EQ(dlg.result_rows().size(), 2);
    EXPECT_TRUE(dlg.accept_button()->isEnabled());

    // A column value that is no whole number is an analysis failure too.
    reply(R"({"in_col":"入金"})");
    // The previous failure had the same kind and title, so without clearing, the check below would
    // pass on the old prompt.
    prompts.clear();
    dlg.analyze();
    EXPECT_TRUE(prompts.has("critical", "AI解析エラー"));
    EXPECT_EQ(dlg.result_rows().size(), 2);

    // A file that cannot be read leaves the rows and the path as they were.
    dlg.load_path(write_file("x.xlsx", "not a workbook"));
    // No clearing is needed here, since this title differs from the analysis failures already in
    // the list.
    EXPECT_TRUE(prompts.has("critical", "ファイル読込エラー"));
    EXPECT_EQ(dlg.path_edit()->text(), csv);

    // A file of 0 bytes is refused as empty: the rows and the path stay.
    prompts.clear();
    dlg.load_path(write_file("empty.csv", ""));
    ASSERT_NE(prompts.last("critical"), nullptr);
    EXPECT_EQ(prompts.last("critical")->text, "empty.csv: ファイルが空です");
    EXPECT_EQ(dlg.path_edit()->text(), csv);
    EXPECT_EQ(dlg.result_rows().size(), 2);

    // A new file drops the earlier result and the preview.
    dlg.load_path(write_file("bom.csv", "\xEF\xBB\xBF"));  // nothing but the byte-order mark
    // Three bytes make the file non-empty, so unlike the 0-byte one it loads, as 0 lines. Because
    // it is a different file, the two rows of the old one must not remain acceptable.
    EXPECT_EQ(dlg.status_label()->text(), "読込: 0行。「AI で列を解析」を押してください。");
    EXPECT_EQ(dlg.preview()->rowCount(), 0);
    EXPECT_FALSE(dlg.accept_button()->isEnabled());
    EXPECT_TRUE(dlg.result_rows().isEmpty());
}

TEST_F(CsvImportDialogTest, MainWindowStoresTheAcceptedRowsAsReceipts) {
    const QString db = path("clients/a.db");
    QDir().mkpath(path("clients"));
    init_db(db).close();
    ClientSettings cs;
    cs.client_name = QStringLiteral("田中商店");
    ClientSettingsRepository(db).save(cs);
    MainWindow w;
    w.open_db(db);
    w.settings().set("api_key", QStringLiteral("sk-test-0003"));
    // A model chosen in the settings, checked in the request body below to show that the window
    // passes its setting on to the dialog.
    w.settings().set("model", QStringLiteral("gpt-4.1"));
    w.ai_options.service_base_url = server.base_url() + "/v1";
    // Date, shop and amount columns are left out, so the stored rows also show the defaults 0, 1
    // and 2 at work.
    reply(R"({"header_rows":1,"category_col":3})");

    QString title;
    // Registered before the trigger, which does not return until the dialog closes. Any other
    // dialog is rejected, so a wrong window fails the checks below instead of blocking the run.
    test::on_next_modal([&](QDialog* d) {
        auto* dlg = qobject_cast<CsvImportDialog*>(d);
        if (!dlg) return d->reject();
        title = dlg->windowTitle();
        dlg->load_path(csv);
        dlg->analyze();
        QTest::mouseClick(dlg->accept_button(), Qt::LeftButton);
    });
    ASSERT_TRUE(w.act_csv->isEnabled());
    w.act_csv->trigger();
    EXPECT_EQ(title, "CSV/Excel 取込 — 領収書・経費精算");
    const auto reqs = server.requests();
    // One request covers the whole file: the server supplies the column mapping, and the rows are
    // read locally.
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_TRUE(reqs[0].body.contains("\"gpt-4.1\""));
    EXPECT_EQ(prompts.last()->title, "CSV取込");
    EXPECT_EQ(prompts.last()->text, "2件を取り込みました。");
    const auto rows = w.con()->query(
        "SELECT shop_name, receipt_date, amount, kari_kanjo, status FROM receipt ORDER BY id");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("shop_name").toString(), "文具店");
    // Dates are normalised on storing, from 2024/05/01 to 2024-05-01, and the file's category ends
    // up in kari_kanjo.
    EXPECT_EQ(rows[0].value("receipt_date").toString(), "2024-05-01");
    EXPECT_EQ(rows[0].value("kari_kanjo").toString(), "消耗品費");
    EXPECT_EQ(rows[1].value("status").toString(), "analyzed");
}

// CSV/Excel取込 on every page: the closing and carried-forward rows are left
// out (and said so), a negative amount is a refund or return written as the
// reversal, a wage ledger's 合計 row is no employee and its 年末調整 refund a
// debit. From the file taken in to the file written, under 税抜経理.
TEST_F(CsvImportDialogTest, EveryIntakeLeavesOutClosingRowsAndWritesNegativesReversed) {
    // Under 税抜経理 the exported lines carry a tax amount beside the gross one, so the expected files
    // can check both.
    const QString db = page_client(QStringLiteral("税抜経理"), QStringLiteral("三井住友"));
    const qint64 account_id = account_id_, card_id = card_id_;
    MainWindow w;
    open_routed(w, db);
    // The last 8 of a line's 25 fields, after the description in field 17. The two endings differ
    // in field 20: "0" for lines flagged 2000, which hold both sides themselves, and "3" for lines
    // flagged 2110, 2100 or 2101, which together form one voucher.
    const QString tail = R"(,"","","0","","","0","0","no")";
    const QString tail3 = R"(,"","","3","","","0","0","no")";
    // Gives the same text whether SQLite returns an integer or a real, so 5500 and 5500.0 compare
    // equal.
    const auto num = [](const QVariant& v) { return QString::number(v.toDouble(), 'f', 0); };
    // The final CRLF leaves an empty last element, which is removed. A missing file yields a
    // marker line, so it is not confused with a file that has no lines.
    auto file_rows = [](const QString& out) {
        QFile f(out);
        if (!f.open(QIODevice::ReadOnly)) return QStringList{"(no file)"};
        QStringList l = cp932::decode_replace(f.readAll()).split("\r\n");
        if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
        return l;
    };

    // One page's run from end to end: the csv is read with the mapping, intake opens the dialog,
    // message and stored check what was kept, then write prepares the rows and exports them for
    // comparison with want_file. The name in what is also the file name.
    struct Case {
        const char* what;
        QString csv;
        QString mapping;
        std::function<void()> intake;
        QString message;
        std::function<QStringList()> stored;  // what the intake stored
        QStringList want_stored;
        std::function<void(const QString&)> write;  // completes the lines and exports to the path
        QStringList want_file;
    };
    // Each source also carries total or carried-forward rows that must not be stored. Receipts:
    // 5500 and -3980 stay, while 合計 (1,520) and 次月繰越 go. The refund there uses a typographic minus
    // rather than the ASCII one, and must still read as negative.
    Case cases[] = {
        {"receipt",
         "日付,店名,金額,科目\n2025/06/03,さくら文具,\"5,500\",消耗品費\n2025/06/10,さくら文具,−3980,消耗品費\n"
         "合計,,\"1,520\",\n2025/06/30,次月繰越,,\n",
         R"({"header_rows":1,"date_col":0,"shop_col":1,"amount_col":2,"category_col":3})",
         [&] {
             w.outer->setCurrentIndex(0);
             w.act_csv->trigger();
         },
         "2件を取り込みました。",
         [&] {
             QStringList out;
             for (const auto& r : w.con()->query("SELECT receipt_date, shop_name, amount, kari_kanjo FROM receipt ORDER BY id"))
                 out << QStringLiteral("%1 %2 %3 %4").arg(r["receipt_date"].toString(), r["shop_name"].toString(),
                                                          num(r["amount"]), r["kari_kanjo"].toString());
             return out;
         },
         {"2025-06-03 さくら文具 5500 消耗品費", "2025-06-10 さくら文具 -3980 消耗品費"},
         [&](const QString& out) {
             // The intake stores receipts as analyzed; this stands in for the user's confirmation
             // before export. The refund then comes out as 3980 with the sides swapped, 現金 debit
             // and 消耗品費 credit, and its tax is 3980 × 10 / 110 cut to 361.
             w.con()->exec("UPDATE receipt SET status = 'confirmed'");
             prompts.answer(out);
             w.act_export->trigger();
         },
         {R"("2000","","","2025/06/03","消耗品費","","","課対仕入10%区分80%","5500","500","現金","","","対象外","5500","0","さくら文具")" + tail,
          R"("2000","","","2025/06/10","現金","","","対象外","3980","0","消耗品費","","","課対仕入10%区分80%","3980","361","さくら文具")" + tail}},
        {"credit",
         "利用日,利用先,金額\n前月繰越,,\"12,000\"\n2025/06/03,さくら文具,\"5,500\"\n2025/06/10,さくら文具,-3980\n"
         "2025/06/12,ひかり書店,\"6,235\"\n合　計,,\"7,755\"\n",
         R"({"header_rows":1,"date_col":0,"payee_col":1,"amount_col":2})",
         [&] {
             w.outer->setCurrentIndex(1);
             w.cc_page->refresh_client();
             w.cc_page->open(card_id);
             w.cc_page->page->load_csv();
         },
         "3件を取り込みました。",
         [&] {
             QStringList out;
             const CcRepository repo(db);
             // value(0) gives a default entry when no statement was stored, so a failed intake
             // shows up as a mismatch and not as an out-of-range access.
             for (const auto& l : repo.get_lines(repo.list_by_card(card_id).value(0).id))
                 out << QStringLiteral("%1 %2 %3").arg(l["use_date"].toString(), l["payee"].toString(), num(l["amount"]));
             return out;
         },
         {"2025-06-03 さくら文具 5500", "2025-06-10 さくら文具 -3980", "2025-06-12 ひかり書店 6235"},
         [&](const QString& out) {
             // Accounts are filled in through the repository, so show_current() has to reload the
             // page before it exports. The voucher credits 未払金 with 5500 - 3980 + 6235 = 7755 and
             // the refund with 3980, which equals the debits of 5500 + 6235 = 11735. All its lines
             // carry the latest use date, 2025/06/12.
             const CcRepository repo(db);
             const qint64 id = repo.list_by_card(card_id).value(0).id;
             QList<QVariantMap> lines = repo.get_lines(id);
             for (QVariantMap& l : lines) l["kari_kanjo"] = l["payee"].toString() == "ひかり書店" ? "新聞図書費" : "消耗品費";
             repo.replace_lines(id, lines);
             w.cc_page->page->show_current();
             prompts.answer(out);
             w.cc_page->page->export_csv();
         },
         {R"("2110","1","","2025/06/12","","","","対象外","0","0","未払金","三井住友","","対象外","7755","0","法人カード")" + tail3,
          R"("2100","1","","2025/06/12","消耗品費","","","課対仕入10%","5500","500","","","","対象外","0","0","さくら文具")" + tail3,
          R"("2100","1","","2025/06/12","","","","対象外","0","0","消耗品費","","","課対仕入10%","3980","361","さくら文具")" + tail3,
          R"("2101","1","","2025/06/12","新聞図書費","","","課対仕入10%","6235","566","","","","対象外","0","0","ひかり書店")" + tail3}},
        {"bank",
         "日付,摘要,入金,出金,残高\n2025/06/01,前月繰越,,,\"100,000\"\n2025/06/02,電気代,,-660,\"99,340\"\n"
         "2025/06/03,振込 ヤマダ,\"5,000\",,\"104,340\"\n合計,,\"5,000\",-660,\n",
         R"({"header_rows":1,"date_col":0,"desc_col":1,"in_col":2,"out_col":3,"balance_col":4})",
         [&] {
             w.outer->setCurrentIndex(2);
             w.bank_page->refresh_client();
             w.bank_page->open(account_id);
             w.bank_page->page->load_csv();
         },
         "2件を取り込みました。",
         [&] {
             // The -660 in the 出金 column is stored as a payment of 660, in line with the balance
             // falling from 100,000 to 99,340. A minus in that column is therefore no refund, and
             // the exported line is not reversed.
             QStringList out;
             const PassbookRepository repo(db);
             for (const auto& l : repo.get_lines(repo.list_by_account(account_id).value(0).id))
                 out << QStringLiteral("%1 %2 %3 %4").arg(l["txn_date"].toString(), l["description"].toString(),
                                                          l["direction"].toString(), num(l["amount"]));
             return out;
         },
         {"2025-06-02 電気代 out 660", "2025-06-03 振込 ヤマダ in 5000"},
         [&](const QString& out) {
             const PassbookRepository repo(db);
             const qint64 id = repo.list_by_account(account_id).value(0).id;
             QList<QVariantMap> lines = repo.get_lines(id);
             // The bank account goes on the debit side for money coming in and on the credit side
             // for money going out; the other side gets the income or expense account.
             for (QVariantMap& l : lines) {
                 const bool in = l["direction"].toString() == "in";
                 l["kari_kanjo"] = in ? "普通預金" : "水道光熱費";
                 l["kasi_kanjo"] = in ? "売上高" : "普通預金";
             }
             repo.replace_lines(id, account_id, lines);
             w.bank_page->page->show_current();
             prompts.answer(out);
             w.bank_page->page->export_csv();
         },
         {R"("2000","","","2025/06/02","水道光熱費","","","対象外","660","0","普通預金","","","対象外","660","0","電気代")" + tail,
          R"("2000","","","2025/06/03","普通預金","","","対象外","5000","0","売上高","","","対象外","5000","0","振込 ヤマダ")" + tail}},
        {"payroll",
         "氏名,給与,旅費,社会保険,源泉所得税,住民税,差引支給額\n山田,\"300,000\",\"11,000\",\"45,000\",\"-12,000\","
         "\"15,000\",\"263,000\"\n佐藤,\"250,000\",,\"37,000\",\"5,000\",,\"208,000\"\n"
         "合計,\"550,000\",\"11,000\",\"82,000\",\"-7,000\",\"15,000\",\"471,000\"\n",
         R"({"header_rows":1,"name_col":0,"salary_col":1,"commute_col":2,"social_col":3,"income_tax_col":4,)"
         R"("resident_tax_col":5,"net_pay_col":6})",
         [&] {
             // Payroll belongs to no account or card, so nothing is opened. The memo is entered
             // before the intake and returns in front of the employee's name in each exported
             // line.
             w.outer->setCurrentIndex(3);
             w.payroll_page->refresh_client();
             w.payroll_page->memo_edit()->setText("12月分給与");
             w.payroll_page->load_csv();
         },
         "2名を取り込みました。",
         [&] {
             // Net pay confirms the sign of the refund: 300,000 + 11,000 - 45,000 + 12,000 -
             // 15,000 = 263,000. 佐藤's blank travel cell is read as 0.
             QStringList out;
             const SalaryRepository repo(db);
             for (const auto& l : repo.get_lines(repo.list_statements().value(0).id))
                 out << QStringLiteral("%1 %2 %3 %4 %5")
                            .arg(l["emp_name"].toString(), num(l["salary"]), num(l["commute"]), num(l["income_tax"]),
                                 num(l["net_pay"]));
             return out;
         },
         {"山田 300000 11000 -12000 263000", "佐藤 250000 0 5000 208000"},
         [&](const QString& out) {
             // The pay date becomes the date of every payroll line, rewritten as 2025/12/25, so it
             // has to be set before the export.
             w.payroll_page->pay_date_edit()->setText("2025-12-25");
             prompts.answer(out);
             w.payroll_page->export_csv();
         },
         {}},
    };
    // The payroll entry: one voucher, the refund on the debit side, the travel taxed.
    {
        const qint64 no = 1;
        // Builds one expected line with a single side filled. The account, sub-account and amount
        // go to the debit or the credit fields, and the opposite side gets blanks, 対象外 and 0.
        auto r = [&](const char* flag, bool debit, const QString& k, const QString& h, const QString& z,
                     const QString& amount, const QString& tax, const QString& who) {
            const QString e = debit ? k : "", f = debit ? h : "", kk = debit ? "" : k, l = debit ? "" : h;
            return QStringLiteral(R"("%1","%2","","2025/12/25","%3","%4","","%5","%6","%7","%8","%9","",)")
                       .arg(flag, QString::number(no), e, f, debit ? z : "対象外", debit ? amount : "0",
                            debit ? tax : "0", kk, l) +
                   QStringLiteral(R"("%1","%2","0","12月分給与 %3","","","3","","","0","0","no")")
                       .arg(debit ? "対象外" : z, debit ? "0" : amount, who);
        };
        // Index 3 is the payroll case, so the order of the array matters. Both employees share one
        // voucher: the first line is flagged 2110, the last 2101 and those between 2100. 山田's
        // -12,000 tax becomes a 12,000 debit on 預り金, and amounts of 0 get no line. Debits and
        // credits each come to 573,000.
        cases[3].want_file = {
            r("2110", true, "給料手当", "", "対象外", "300000", "0", "山田"),
            r("2100", true, "旅費交通費", "", "課対仕入10%", "11000", "1000", "山田"),
            r("2100", true, "預り金", "源泉所得税/給与", "対象外", "12000", "0", "山田"),
            r("2100", false, "法定福利費", "", "対象外", "45000", "0", "山田"),
            r("2100", false, "預り金", "住民税", "対象外", "15000", "0", "山田"),
            r("2100", false, "未払金", "給与", "対象外", "263000", "0", "山田"),
            r("2100", true, "給料手当", "", "対象外", "250000", "0", "佐藤"),
            r("2100", false, "法定福利費", "", "対象外", "37000", "0", "佐藤"),
            r("2100", false, "預り金", "源泉所得税/給与", "対象外", "5000", "0", "佐藤"),
            r("2101", false, "未払金", "給与", "対象外", "208000", "0", "佐藤"),
        };
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mapping has to be in place before the intake, since the dialog sends its request
        // while the intake is still running.
        reply(c.mapping);
        prompts.clear();
        const QString csv_path = write_file(QStringLiteral("in/%1.csv").arg(c.what), cp932::encode(c.csv));
        QString status;
        test::on_next_modal([&](QDialog* d) {
            auto* dlg = qobject_cast<CsvImportDialog*>(d);
            if (!dlg) return d->reject();
            dlg->load_path(csv_path);
            dlg->analyze();
            // Copied out here because the dialog is closed by the time the intake returns and the
            // text can be checked.
            status = dlg->status_label()->text();
            QTest::mouseClick(dlg->accept_button(), Qt::LeftButton);
        });
        c.intake();
        EXPECT_TRUE(status.contains("合計・繰越の行")) << status.toStdString();
        EXPECT_EQ(prompts.last()->title, "CSV取込");
        EXPECT_EQ(prompts.last()->text, c.message);
        EXPECT_EQ(c.stored(), c.want_stored);

        const QString out = path(QStringLiteral("out/%1.csv").arg(c.what));
        QDir().mkpath(path("out"));
        // Drops the intake's messages, so the completion notice checked below belongs to the
        // export.
        prompts.clear();
        c.write(out);
        EXPECT_TRUE(prompts.has("information", "弥生CSV出力 完了")) << prompts.titles().join('|').toStdString();
        const QStringList rows = file_rows(out);
        EXPECT_EQ(rows, c.want_file);
        // Every voucher balances and every line is 25 fields.
        qint64 debit = 0, credit = 0;
        for (const QString& row : rows) {
            // Strips the outermost quotes and splits on the quote-comma-quote between fields. This
            // holds as long as no field contains that sequence.
            const QStringList f = row.mid(1, row.size() - 2).split("\",\"");
            EXPECT_EQ(f.size(), 25) << row.toStdString();
            // Fields 9 and 15 are the gross debit and credit amounts. Tax is left out of the sum
            // because it is contained in them: 5500 includes its 500.
            debit += f.value(8).toLongLong();
            credit += f.value(14).toLongLong();
        }
        EXPECT_EQ(debit, credit);
    }
    // One analysis request per case; the exports add none.
    EXPECT_EQ(server.count(kChat), 4);
}

// A statement file taken in once through CSV/Excel取込 is refused when it is
// chosen again on its page, with the document intakes' message naming the
// statement it became, and nothing more is stored; also once that statement
// was written out and left the list. Another file comes in.
TEST_F(CsvImportDialogTest, AStatementFileTakenInAgainIsRefusedOnEveryPage) {
    const QString db = page_client(QStringLiteral("税込経理"), QString());
    const qint64 account_id = account_id_, card_id = card_id_;
    MainWindow w;
    open_routed(w, db);
    // csv and other share one column layout, so a single mapping serves both, but their contents
    // differ and only the repeat may be refused.
    struct Case {
        const char* what;
        const char* table;
        QString label;
        QString csv, other, mapping;
        std::function<void()> intake;
    };
    const QList<Case> cases = {
        {"card", "cc_statement", "カード明細", "利用日,利用先,金額\n2025/06/03,さくら文具,\"5,500\"\n",
         "利用日,利用先,金額\n2025/07/03,さくら文具,\"2,200\"\n",
         R"({"header_rows":1,"date_col":0,"payee_col":1,"amount_col":2})",
         [&] {
             w.cc_page->refresh_client();
             w.cc_page->open(card_id);
             w.cc_page->page->load_csv();
         }},
        {"passbook", "bank_statement", "通帳", "日付,摘要,入金,出金\n2025/06/02,電気代,,660\n",
         "日付,摘要,入金,出金\n2025/07/02,電気代,,720\n",
         R"({"header_rows":1,"date_col":0,"desc_col":1,"in_col":2,"out_col":3})",
         [&] {
             w.bank_page->refresh_client();
             w.bank_page->open(account_id);
             w.bank_page->page->load_csv();
         }},
        {"payroll", "salary_statement", "賃金台帳", "氏名,給与,差引支給額\n山田,\"300,000\",\"300,000\"\n",
         "氏名,給与,差引支給額\n佐藤,\"250,000\",\"250,000\"\n",
         R"({"header_rows":1,"name_col":0,"salary_col":1,"net_pay_col":2})", [&] { w.payroll_page->load_csv(); }},
    };
    const auto count = [&](const char* table) {
        return w.con()->scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reply(c.mapping);
        const QString file = write_file(QStringLiteral("in/%1.csv").arg(c.what), cp932::encode(c.csv));
        const QString other = write_file(QStringLiteral("in/%1_7月.csv").arg(c.what), cp932::encode(c.other));
        // Chooses the file in the dialog; true when it was read and taken.
        const auto take = [&](const QString& path) {
            // A refused file leaves the dialog's path as it was, so comparing file_path() with the
            // chosen path tells whether it was taken. A refused dialog must be rejected here, or
            // it would stay open and the intake would never return.
            bool loaded = false;
            test::on_next_modal([&](QDialog* d) {
                auto* dlg = qobject_cast<CsvImportDialog*>(d);
                if (!dlg) return d->reject();
                dlg->load_path(path);
                loaded = dlg->file_path() == path;
                if (!loaded) return d->reject();
                dlg->analyze();
                QTest::mouseClick(dlg->accept_button(), Qt::LeftButton);
            });
            c.intake();
            return loaded;
        };
        prompts.clear();
        ASSERT_TRUE(take(file));
        ASSERT_EQ(count(c.table), 1);
        // The table holds one row at this point, so the highest id is the statement the later
        // refusals have to name.
        const qint64 id = w.con()->scalar(QStringLiteral("SELECT MAX(id) FROM %1").arg(c.table)).toLongLong();
        const QString said = QStringLiteral("に%1 #%2「%3.csv」として取込済み）").arg(c.label).arg(id).arg(c.what);
        // The first pass repeats the file while its statement is still listed. The second repeats
        // it after the statement was marked exported and deleted.
        for (const bool written : {false, true}) {
            if (written) {
                // The rows are marked through a separate connection, closed again before the
                // repository deletes the statement.
                auto con = sql::Database::open(db);
                con.execute(QStringLiteral("UPDATE %1 SET output_flg = 1, status = 'exported' WHERE id = ?").arg(c.table),
                            {id});
                con.close();
                // The table name is a char pointer, so it is wrapped to compare the text and not
                // the addresses.
                if (QByteArray(c.table) == "cc_statement") CcRepository(db).delete_statement(id);
                else if (QByteArray(c.table) == "bank_statement") PassbookRepository(db).delete_statement(id);
                else SalaryRepository(db).delete_statement(id);
            }
            prompts.clear();
            EXPECT_FALSE(take(file));
            ASSERT_NE(prompts.last("warning"), nullptr);
            // Only the beginning and the end of the message are fixed; the part between them is
            // left unchecked. After the deletion the end still names the old id, so the record of
            // the intake has to outlive the statement's own row.
            EXPECT_TRUE(prompts.last("warning")->text.startsWith(QStringLiteral("重複スキップ: %1.csv（").arg(c.what)));
            EXPECT_TRUE(prompts.last("warning")->text.endsWith(said)) << prompts.last("warning")->text.toStdString();
            EXPECT_EQ(count(c.table), written ? 0 : 1);
        }
        prompts.clear();
        EXPECT_TRUE(take(other));
        // The first statement is gone by now, so the single row is the one made from the other
        // file.
        EXPECT_EQ(count(c.table), 1);
    }
}

// Two windows (two PCs) on one client take the same statement file in at
// one instant: the second is still in its dialog when the first stores the
// file; its acceptance finds that intake and makes no second statement.
TEST_F(CsvImportDialogTest, TwoIntakesOfOneStatementFileAtOneInstantMakeOneStatement) {
    const QString db = page_client(QStringLiteral("税込経理"), QString());
    const qint64 account_id = account_id_, card_id = card_id_;
    // Both windows open the same database file and share the fake server, so one reply serves both
    // analyses.
    MainWindow w, other;
    open_routed(w, db);
    open_routed(other, db);
    struct Case {
        const char* what;
        const char* table;
        QString label, csv, mapping;
        std::function<void(MainWindow&)> intake;
    };
    const QList<Case> cases = {
        {"card", "cc_statement", "カード明細", "利用日,利用先,金額\n2025/06/03,さくら文具,\"5,500\"\n",
         R"({"header_rows":1,"date_col":0,"payee_col":1,"amount_col":2})",
         [&](MainWindow& m) {
             m.cc_page->refresh_client();
             m.cc_page->open(card_id);
             m.cc_page->page->load_csv();
         }},
        {"passbook", "bank_statement", "通帳", "日付,摘要,入金,出金\n2025/06/02,電気代,,660\n",
         R"({"header_rows":1,"date_col":0,"desc_col":1,"in_col":2,"out_col":3})",
         [&](MainWindow& m) {
             m.bank_page->refresh_client();
             m.bank_page->open(account_id);
             m.bank_page->page->load_csv();
         }},
        {"payroll", "salary_statement", "賃金台帳", "氏名,給与,差引支給額\n山田,\"300,000\",\"300,000\"\n",
         R"({"header_rows":1,"name_col":0,"salary_col":1,"net_pay_col":2})",
         [&](MainWindow& m) { m.payroll_page->load_csv(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reply(c.mapping);
        const QString file = write_file(QStringLiteral("in/%1.csv").arg(c.what), cp932::encode(c.csv));
        // Reads and accepts the file in the dialog; between the reading and the acceptance, cross() runs.
        const auto choose = [&](const std::function<void()>& cross) {
            // cross is captured by value on purpose. The argument is a temporary that dies when
            // choose() returns, while the handler runs later, inside the intake.
            test::on_next_modal([&, cross](QDialog* d) {
                auto* dlg = qobject_cast<CsvImportDialog*>(d);
                if (!dlg) return d->reject();
                dlg->load_path(file);
                dlg->analyze();
                if (cross) cross();
                QTest::mouseClick(dlg->accept_button(), Qt::LeftButton);
            });
        };
        prompts.clear();
        bool crossed = false;
        // The order is nested: w's dialog reads and analyzes the file, then cross() registers a
        // second handler and runs the whole intake in the other window. Only afterwards does w's
        // dialog press accept. So other stores the statement, and w is the one that has to notice
        // it.
        choose([&] {
            choose(nullptr);
            c.intake(other);
            crossed = true;
        });
        c.intake(w);
        // Without this the single row below would prove nothing, since it would also be there if
        // the second window had never started.
        ASSERT_TRUE(crossed);
        EXPECT_EQ(w.con()->scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(c.table)).toInt(), 1);
        // This is the statement stored by the other window; w's warning has to name it although w
        // loaded the file before it existed.
        const qint64 id = w.con()->scalar(QStringLiteral("SELECT MAX(id) FROM %1").arg(c.table)).toLongLong();
        ASSERT_NE(prompts.last("warning"), nullptr) << prompts.texts().join('\n').toStdString();
        EXPECT_TRUE(prompts.last("warning")->text.endsWith(
            QStringLiteral("に%1 #%2「%3.csv」として取込済み）").arg(c.label).arg(id).arg(c.what)))
            << prompts.last("warning")->text.toStdString();
    }
}

// With only the office server's address, the office ID and the office key
// entered in 設定 (no own key), the CSV/Excel intake of every page goes to
// the office server, as the readings do.
TEST_F(CsvImportDialogTest, EveryPagesIntakeUsesTheOfficeRouteSetInTheSettings) {
    const QString db = path("clients/a.db");
    QDir().mkpath(path("clients"));
    init_db(db).close();
    ClientSettings cs;
    cs.client_name = QStringLiteral("田中商店");
    ClientSettingsRepository(db).save(cs);
    BankAccount account;
    account.name = QStringLiteral("普通預金");
    const qint64 account_id = BankAccountRepository(db).save(account);
    CardAccount card;
    card.name = QStringLiteral("法人カード");
    const qint64 card_id = CardAccountRepository(db).save(card);

    MainWindow w;
    w.open_db(db);
    test::on_next_modal([&](QDialog* d) {
        auto* s = qobject_cast<SettingsDialog*>(d);
        if (!s) return d->reject();
        // The trailing slash is deliberate: requests must still arrive at exactly kChat, without a
        // doubled slash in the path.
        s->server_edit()->setText(server.base_url() + "/");
        s->office_id_edit()->setText("OF-1");
        s->office_key_edit()->setText("k3y");
        s->button_box()->button(QDialogButtonBox::Save)->click();
    });
    w.act_settings->trigger();
    ASSERT_TRUE(prompts.has("information", "設定"));
    // With no key of its own, the window can only have got its client from the office entries. The
    // service base URL is not redirected in this test either, so a request by the other route
    // would not reach the local server.
    ASSERT_TRUE(w.settings().str("api_key").isEmpty());
    ASSERT_TRUE(w.get_ai_client() != nullptr);

    // All four pages read the fixture's one file, so the mappings bend it to fit: payroll takes
    // the shop as the employee's name, and -1 marks columns that do not exist. An intake on one
    // page must not count as a repeat on the next.
    struct Case {
        const char* what;
        QString mapping;
        std::function<void()> intake;
    } cases[] = {
        {"receipt", R"({"header_rows":1,"category_col":3})", [&] { w.act_csv->trigger(); }},
        {"bank", R"({"in_col":2,"out_col":5})",
         [&] {
             w.outer->setCurrentIndex(2);
             w.bank_page->refresh_client();
             w.bank_page->open(account_id);
             w.bank_page->page->load_csv();
         }},
        {"credit", R"({"date_col":0,"payee_col":1,"amount_col":2})",
         [&] {
             w.outer->setCurrentIndex(1);
             w.cc_page->refresh_client();
             w.cc_page->open(card_id);
             w.cc_page->page->load_csv();
         }},
        {"payroll", R"({"name_col":1,"salary_col":2,"social_col":-1,"income_tax_col":-1,"resident_tax_col":-1,"net_pay_col":-1})",
         [&] {
             w.outer->setCurrentIndex(3);
             w.payroll_page->refresh_client();
             w.payroll_page->load_csv();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "receipt") w.outer->setCurrentIndex(0);
        // Requests pile up across the cases; clearing them lets the check below demand exactly one
        // for this page.
        server.clear_requests();
        reply(c.mapping);
        prompts.clear();
        // Stays -1 if the expected dialog never appears, which sets that failure apart from a
        // preview with no rows.
        int rows = -1;
        test::on_next_modal([&](QDialog* d) {
            auto* dlg = qobject_cast<CsvImportDialog*>(d);
            if (!dlg) return d->reject();
            dlg->load_path(csv);
            dlg->analyze();
            rows = dlg->preview()->rowCount();
            QTest::mouseClick(dlg->accept_button(), Qt::LeftButton);
        });
        c.intake();
        EXPECT_EQ(rows, 2);
        const auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1);
        EXPECT_EQ(reqs[0].path, kChat);
        // The office ID and key joined by a colon form the bearer token, which shows that this
        // page used the office route and not an own key.
        EXPECT_EQ(reqs[0].headers.value("authorization"), "Bearer OF-1:k3y");
        EXPECT_FALSE(prompts.has("warning", "CSV解析"));
        EXPECT_TRUE(prompts.has("information", "CSV取込"));
    }
}

}  // namespace
