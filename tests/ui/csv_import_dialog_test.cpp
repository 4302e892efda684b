#include "orvane/ui/csv_import_dialog.h"

#include "orvane/core/ai_client.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/main_window.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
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
    CsvImportDialog none("credit", nullptr, "gpt-4o");
    none.load_path(csv);
    QTest::mouseClick(none.analyze_button(), Qt::LeftButton);
    EXPECT_TRUE(prompts.has("warning", "CSV解析"));
    EXPECT_EQ(prompts.last()->text, "OpenAI APIキーが未設定です（設定→接続テスト）。");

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

}  // namespace
