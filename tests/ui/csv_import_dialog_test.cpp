#include "orvane/ui/csv_import_dialog.h"

#include "orvane/core/ai_client.h"
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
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

const QString kChat = QStringLiteral("/v1/chat/completions");

class CsvImportDialogTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        csv = write_file("in/経費.csv", cp932::encode(QStringLiteral("日付,店名,金額,科目\n"
                                                                     "2024/05/01,文具店,\"1,100\",消耗品費\n"
                                                                     "2024/05/02,返品,0,\n"
                                                                     "2024/05/03,喫茶店,1234.9,会議費\n")));
    }
    void reply(const QString& content) {
        server.on("POST", kChat, FakeReply{200, FakeHttpServer::chat_completion(content)});
    }
    std::shared_ptr<AiClient> client() {
        return std::make_shared<AiClient>(QStringLiteral("sk-dlg-test"), server.base_url() + "/v1");
    }
    QStringList row_texts(QTableWidget* t, int r) {
        QStringList out;
        for (int c = 0; c < t->columnCount(); ++c) out << (t->item(r, c) ? t->item(r, c)->text() : QString("-"));
        return out;
    }

    FakeHttpServer server;
    QString csv;
};

TEST_F(CsvImportDialogTest, FileMappingPreviewAndAccept) {
    CsvImportDialog dlg("receipt", client(), "gpt-4o");
    EXPECT_EQ(dlg.windowTitle(), "CSV/Excel 取込 — 領収書・経費精算");
    EXPECT_FALSE(dlg.accept_button()->isEnabled());
    EXPECT_EQ(dlg.status_label()->text(), "ファイルを選択してから「AI で列を解析」を押してください。");
    QTest::mouseClick(dlg.analyze_button(), Qt::LeftButton);
    EXPECT_TRUE(prompts.has("information", "CSV解析"));
    EXPECT_EQ(server.count(kChat), 0);

    prompts.answer(csv);
    QPushButton* pick = nullptr;
    for (auto* b : dlg.findChildren<QPushButton*>())
        if (b->text() == "ファイルを選択") pick = b;
    ASSERT_TRUE(pick);
    QTest::mouseClick(pick, Qt::LeftButton);
    ASSERT_TRUE(prompts.has("open", "CSV/Excel を選択"));
    EXPECT_EQ(dlg.path_edit()->text(), csv);
    EXPECT_EQ(dlg.status_label()->text(), "読込: 4行。「AI で列を解析」を押してください。");

    reply(R"({"header_rows":1,"date_col":0,"shop_col":1,"amount_col":2,"category_col":3,"note":"見出しあり"})");
    QTest::mouseClick(dlg.analyze_button(), Qt::LeftButton);
    EXPECT_EQ(dlg.status_label()->text(), "解析完了: 2件 取込予定。見出しあり");
    QTableWidget* t = dlg.preview();
    EXPECT_EQ(t->columnCount(), 4);
    EXPECT_EQ(t->horizontalHeaderItem(3)->text(), "科目");
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(row_texts(t, 0), (QStringList{"2024/05/01", "文具店", "1100", "消耗品費"}));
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
        prompts.clear();
        QTest::mouseClick(none.analyze_button(), Qt::LeftButton);
        EXPECT_TRUE(prompts.has("warning", "CSV解析"));
        EXPECT_EQ(prompts.last()->text, c.text);
        EXPECT_FALSE(prompts.last()->text.contains("接続テスト"));
    }
    EXPECT_TRUE(NO_MODEL_ROUTE_TEXT.contains("OPENAI_API_KEY"));
    EXPECT_TRUE(NO_MODEL_ROUTE_TEXT.contains("事務所サーバーのアドレス"));
    EXPECT_EQ(server.count(kChat), 0);

    CsvImportDialog dlg("bank", client(), "gpt-4o");
    dlg.load_path(csv);
    reply(R"({"in_col":2,"out_col":5,"balance_col":-1,"note":""})");
    dlg.analyze();
    ASSERT_EQ(dlg.preview()->rowCount(), 2);
    // Bank preview: amount under 入金, 0 under 出金 (not right-aligned), balance 0.
    EXPECT_EQ(row_texts(dlg.preview(), 0), (QStringList{"2024/05/01", "文具店", "1100", "0", "0"}));
    EXPECT_FALSE(dlg.preview()->item(0, 3)->textAlignment() & Qt::AlignRight);
    const QString status = dlg.status_label()->text();

    server.on("POST", kChat, FakeReply{500, R"({"error":{"message":"server down"}})"});
    dlg.analyze();
    EXPECT_TRUE(prompts.has("critical", "AI解析エラー"));
    EXPECT_TRUE(prompts.last()->text.contains("500"));
    EXPECT_EQ(dlg.status_label()->text(), status);
    EXPECT_EQ(dlg.result_rows().size(), 2);
    EXPECT_TRUE(dlg.accept_button()->isEnabled());

    // A column value that is no whole number is an analysis failure too.
    reply(R"({"in_col":"入金"})");
    prompts.clear();
    dlg.analyze();
    EXPECT_TRUE(prompts.has("critical", "AI解析エラー"));
    EXPECT_EQ(dlg.result_rows().size(), 2);

    // A file that cannot be read leaves the rows and the path as they were.
    dlg.load_path(write_file("x.xlsx", "not a workbook"));
    EXPECT_TRUE(prompts.has("critical", "ファイル読込エラー"));
    EXPECT_EQ(dlg.path_edit()->text(), csv);

    // A new file drops the earlier result and the preview.
    dlg.load_path(write_file("empty.csv", ""));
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
    w.settings().set("model", QStringLiteral("gpt-4.1"));
    w.ai_options.service_base_url = server.base_url() + "/v1";
    reply(R"({"header_rows":1,"category_col":3})");

    QString title;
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
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_TRUE(reqs[0].body.contains("\"gpt-4.1\""));
    EXPECT_EQ(prompts.last()->title, "CSV取込");
    EXPECT_EQ(prompts.last()->text, "2件を取り込みました。");
    const auto rows = w.con()->query(
        "SELECT shop_name, receipt_date, amount, kari_kanjo, status FROM receipt ORDER BY id");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("shop_name").toString(), "文具店");
    EXPECT_EQ(rows[0].value("receipt_date").toString(), "2024-05-01");
    EXPECT_EQ(rows[0].value("kari_kanjo").toString(), "消耗品費");
    EXPECT_EQ(rows[1].value("status").toString(), "analyzed");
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
        s->server_edit()->setText(server.base_url() + "/");
        s->office_id_edit()->setText("OF-1");
        s->office_key_edit()->setText("k3y");
        s->button_box()->button(QDialogButtonBox::Save)->click();
    });
    w.act_settings->trigger();
    ASSERT_TRUE(prompts.has("information", "設定"));
    ASSERT_TRUE(w.settings().str("api_key").isEmpty());
    ASSERT_TRUE(w.get_ai_client() != nullptr);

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
        server.clear_requests();
        reply(c.mapping);
        prompts.clear();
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
        EXPECT_EQ(reqs[0].headers.value("authorization"), "Bearer OF-1:k3y");
        EXPECT_FALSE(prompts.has("warning", "CSV解析"));
        EXPECT_TRUE(prompts.has("information", "CSV取込"));
    }
}

}  // namespace
