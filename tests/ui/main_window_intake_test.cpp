/*
 * Drives the main window through taking in receipts, having them read by the AI service, and
 * confirming and exporting them, with a local HTTP server in place of that service. The fixture
 * opens a window on a test client, stores an API key and points the AI address at the server. A
 * test typically writes pictures or PDFs to disk, hands them to _do_intake, starts the reading and
 * waits in the event loop for the closing prompt. Results are then compared across the recorded
 * prompts, the tabs and gallery, the receipt table and the requests the server counted. Replies
 * have to be registered before a run starts, and recorded prompts cleared before the same title is
 * awaited again.
 */
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/cp932.h"
#include "orvane/ui/gallery.h"
#include "orvane/ui/input_mode.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/receipt_list.h"
#include "tests/core/pdf_fixture.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"
#include "tests/support/window_on_client.h"

#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTableView>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

const QString kPath = QStringLiteral("/v1/chat/completions");

// A chat completion whose message content is itself JSON text. Shop, date and amount are all
// filled in, so a run counts the reading as a success; the same fields left blank would make the
// page not_receipt.
QByteArray good_reply() {
    const QJsonObject o{{"is_receipt", true},          {"shop_name", "文具のヤマダ"}, {"receipt_date", "2025-05-10"},
                        {"amount", 1100},              {"predicted_kanjo", "消耗品費"}, {"tax_kubun", "課税仕入"}};
    return FakeHttpServer::chat_completion(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

// The server is a member, so it is already listening for SetUp to ask its address, and it still
// exists while TearDown runs.
class MainWindowIntakeTest : public test::WindowOnClient {
protected:
    void SetUp() override {
        WindowOnClient::SetUp();
        w->settings().set("api_key", QStringLiteral("sk-test-0002"));
        // The /v1 belongs to the base address: the window's requests must arrive at kPath, or the
        // registered replies would not match and the counts would stay at zero.
        w->ai_options.service_base_url = server.base_url() + "/v1";
    }
    // Writes a one-colour picture and returns its full path. The folder is created first because
    // QImage::save does not create one. Callers use a different colour for each receipt so that no
    // two files have the same contents.
    QString image(const QString& name, QColor c) {
        const QString p = path(name);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QImage img(120, 160, QImage::Format_RGB32);
        img.fill(c);
        img.save(p, "PNG");
        return p;
    }
    // Keeps the event loop running while it waits, up to 20 seconds, so that a run can report back
    // to the window. It looks through every prompt recorded since the last clear, so an older
    // prompt with the same title satisfies it at once.
    bool wait_prompt(const QString& title) {
        return QTest::qWaitFor([&] { return prompts.titles().contains(title); }, 20000);
    }

    FakeHttpServer server;
};

TEST_F(MainWindowIntakeTest, IntakeReportsInTheStatusBarAndFillsTheGallery) {
    const QString a = image("in/a.png", Qt::red);
    const QString txt = write_file("in/notes.txt", "x");
    w->tabs->setCurrentIndex(2);
    // One call covers three outcomes: the first a.png is taken in as one page, its repeat is
    // skipped as a duplicate, and the text file is listed as an unsupported format without
    // stopping the rest.
    w->_do_intake({a, a, txt});
    EXPECT_EQ(w->tabs->currentIndex(), 0);
    EXPECT_EQ(w->gallery->cards().size(), 1);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              "1件 取込（1ページ）。重複スキップ 1件。\n\n■エラー\n未対応の形式: notes.txt"
              "\u3000不要な領収書を削除し「取込（AI解析を開始）」を押してください。");

    // The duplicate check also reaches back to earlier intakes. With nothing new taken in, the
    // message ends after the counts and has no hint about starting the analysis.
    w->_do_intake({a});
    EXPECT_EQ(w->statusBar()->currentMessage(), "0件 取込（0ページ）。重複スキップ 1件。");
}

TEST_F(MainWindowIntakeTest, GalleryCaptionsShowTheFilesOwnNames) {
    w->_do_intake({image("in/レシート_5月.png", Qt::red), image("in/scan 002.png", Qt::green)});
    const auto& cards = w->gallery->cards();
    ASSERT_EQ(cards.size(), 2);
    QStringList captions, stored;
    for (int r = 0; r < 2; ++r) {
        captions << w->gallery->model()->index(r, 0).data(Qt::DisplayRole).toString();
        stored << QFileInfo(cards[r].image_path).fileName();
    }
    EXPECT_EQ(captions, (QStringList{"レシート_5月.png", "scan 002.png"}));
    // The stored files keep names of their own; the captions are not those.
    EXPECT_NE(stored[0], captions[0]);
}

TEST_F(MainWindowIntakeTest, NothingToReadStartsNothing) {
    // Nothing taken in yet: says how to take receipts in.
    w->act_ai->trigger();
    ASSERT_EQ(prompts.texts().size(), 1);
    EXPECT_TRUE(prompts.texts()[0].startsWith("領収書がまだ取り込まれていません。"));
    EXPECT_FALSE(w->analysis_active());
}

TEST_F(MainWindowIntakeTest, RunFromTheGalleryEndsOnTheListTab) {
    w->_do_intake({image("in/a.png", Qt::red), image("in/b.png", Qt::green)});
    ASSERT_EQ(w->gallery->cards().size(), 2);
    server.on("POST", kPath, FakeReply{200, good_reply(), "application/json", 200});

    // The gallery's own request is what moves the window to the list tab when the run ends; the
    // same run started from act_ai leaves the tab alone, as the second half shows.
    emit w->gallery->analyze_requested();
    ASSERT_TRUE(w->analysis_active());
    ASSERT_NE(w->analysis_progress(), nullptr);
    EXPECT_EQ(w->analysis_progress()->labelText(), "AI解析中…");
    // A second start while the run is active changes nothing.
    w->act_ai->trigger();
    EXPECT_TRUE(prompts.has("warning", "実行中"));
    EXPECT_EQ(prompts.last()->text, "解析処理が実行中です。");

    ASSERT_TRUE(wait_prompt("AI解析完了"));
    EXPECT_EQ(prompts.last()->text, "成功 2件 / エラー 0件");
    EXPECT_EQ(w->tabs->currentIndex(), 1);
    EXPECT_TRUE(w->gallery->cards().isEmpty());
    EXPECT_FALSE(w->analysis_active());
    // One request for each receipt: the refused second start sent nothing.
    EXPECT_EQ(server.count(kPath), 2);

    // From the tool bar the current tab stays.
    w->con()->execute("UPDATE receipt SET status = 'error'");
    // The first run left a prompt titled AI解析完了. Without this clear the next wait would return
    // before the second run had finished.
    prompts.clear();
    w->tabs->setCurrentIndex(2);
    w->act_ai->trigger();
    ASSERT_TRUE(wait_prompt("AI解析完了"));
    EXPECT_EQ(w->tabs->currentIndex(), 2);
}

TEST_F(MainWindowIntakeTest, WithoutAKeyTheSummarySaysWhereTheKeyGoes) {
    const QByteArray env = qgetenv("OPENAI_API_KEY");
    // A key can come from the settings or from the environment, so both must be emptied for the
    // run to find none.
    qunsetenv("OPENAI_API_KEY");
    w->settings().set("api_key", QString());
    w->_do_intake({image("in/a.png", Qt::red)});
    w->act_ai->trigger();
    ASSERT_TRUE(wait_prompt("AI解析完了"));
    const QString text = prompts.last()->text;
    EXPECT_TRUE(text.startsWith("成功 0件 / エラー 1件\n\n最初のエラー:\nAI接続が設定されていません。")) << text.toStdString();
    EXPECT_TRUE(text.contains("環境変数 OPENAI_API_KEY")) << text.toStdString();
    EXPECT_TRUE(text.contains("「設定」の事務所ID・事務所キー")) << text.toStdString();
    // The missing key is noticed before anything is sent, yet the receipt still ends as error, so
    // the summary counts it.
    EXPECT_EQ(server.count(kPath), 0);
    EXPECT_EQ(w->con()->scalar("SELECT status FROM receipt").toString(), "error");
    // The environment is shared by the whole process, so the variable is put back for the tests
    // that follow. An unset variable reads as empty and is left unset.
    if (!env.isEmpty()) qputenv("OPENAI_API_KEY", env);
}

TEST_F(MainWindowIntakeTest, FailedRunIsReportedAndTheViewsReload) {
    w->_do_intake({image("in/a.png", Qt::red)});
    // A receipt the gallery does not show yet, and a run that cannot start.
    w->con()->execute("INSERT INTO receipt (image_path, status) VALUES ('', 'scanned')");
    // Replacing the table with one that lacks the expected columns makes reading the settings
    // fail, which breaks the run as a whole and not a single receipt.
    w->con()->execute("DROP TABLE client_settings");
    w->con()->execute("CREATE TABLE client_settings (x)");
    // Still one card: the row inserted by SQL went past the window. The count of two at the end
    // can therefore only come from a reload after the failed run.
    ASSERT_EQ(w->gallery->cards().size(), 1);
    w->act_ai->trigger();
    ASSERT_TRUE(wait_prompt("AI解析エラー"));
    EXPECT_EQ(prompts.last()->kind, "critical");
    EXPECT_FALSE(w->analysis_active());
    EXPECT_EQ(w->gallery->cards().size(), 2);
}

// Readings that fail in every way the service can, and pages without a
// receipt: each failure is counted where receipts are counted and shows its
// reason; a blank page is not a success.
TEST_F(MainWindowIntakeTest, FailedReadingsAreCountedWithTheirReason) {
    auto reading = [](const QJsonObject& o) {
        return FakeHttpServer::chat_completion(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    };
    // Announces a complete, valid reply but stops short at 10, so only the broken transfer can
    // cause the failure.
    FakeReply cut{200, good_reply()};
    cut.cut_at = 10;
    // Here status is the receipt status expected after the run, not the HTTP code. Seven cases end
    // as error, two as not_receipt and one as analyzed, which gives the 1, 7 and 2 in the summary.
    struct Case {
        const char* name;
        FakeReply reply;
        QString status;
    } cases[] = {
        {"server error", {500, R"({"error":{"message":"upstream failed"}})"}, "error"},
        {"refused key", {401, R"({"error":{"message":"invalid api key"}})"}, "error"},
        {"rate limit", {429, R"({"error":{"message":"rate limit"}})"}, "error"},
        {"not json", {200, "<html>gateway</html>", "text/html"}, "error"},
        {"content not json", {200, FakeHttpServer::chat_completion("申し訳ありませんが読めません")}, "error"},
        {"no choices", {200, R"({"choices":[]})"}, "error"},
        {"connection cut", cut, "error"},
        {"blank page", {200, reading({{"is_receipt", true}, {"shop_name", ""}, {"receipt_date", ""}, {"amount", 0}})},
         "not_receipt"},
        {"not a receipt", {200, reading({{"is_receipt", false}, {"shop_name", "会議資料"}})}, "not_receipt"},
        {"read", {200, good_reply()}, "analyzed"},
    };
    QStringList files;
    int k = 0;
    for (const Case& c : cases) {
        files << image(QStringLiteral("in/%1.png").arg(k), QColor::fromHsv(k * 30, 200, 200));
        // Queued replies are handed out in order, one per request. This ties case k to receipt k
        // only while receipts are read one after another in intake order and a failure is not
        // retried; a retry would use up the next case's reply.
        server.queue("POST", kPath, c.reply);
        ++k;
    }
    w->_do_intake(files);
    ASSERT_EQ(w->gallery->cards().size(), k);
    w->tabs->setCurrentIndex(0);
    w->act_ai->trigger();
    ASSERT_TRUE(wait_prompt("AI解析完了"));
    const QString done = prompts.last()->text;
    EXPECT_TRUE(done.startsWith("成功 1件 / エラー 7件 / 領収書なし 2件（対象外にしました）\n\n最初のエラー:\n"))
        << done.toStdString();

    // The intake page and the status bar count the failures.
    EXPECT_EQ(w->gallery->count_text(), "全7件\u3000未解析0件\u3000エラー7件\u3000— 不要な領収書は × か「選択を削除」で除外できます");
    // Only failures stay on the intake page: of ten receipts, the two without a receipt and the
    // one that was read have left it, so total and error count are both 7.
    EXPECT_TRUE(w->statusBar()->currentMessage().endsWith("　エラー:7")) << w->statusBar()->currentMessage().toStdString();

    // Ordering by id restores the intake order, so row i belongs to cases[i].
    const QList<QVariantMap> rows = w->con()->query("SELECT id, status, raw_ai_json FROM receipt ORDER BY id");
    ASSERT_EQ(rows.size(), k);
    for (int i = 0; i < k; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const qint64 id = rows[i].value("id").toLongLong();
        EXPECT_EQ(rows[i].value("status").toString(), c.status);
        // For a failed reading this column holds the reason as text, and the list, the gallery
        // card and the input form must all show that same text.
        const QString reason = rows[i].value("raw_ai_json").toString();
        ReceiptListModel* list = w->receipt_list->model;
        const QString tip = list->index(list->row_of(id), 1).data(Qt::ToolTipRole).toString();
        // Opening each receipt in turn in the same form also shows that the note is set afresh:
        // the last case, a good reading, must hide the note left by the one before.
        w->_open_input_by_id(id);
        QLabel* note = w->input_tab->f_reading_note;
        if (c.status == "error") {
            EXPECT_FALSE(reason.trimmed().isEmpty());
            EXPECT_EQ(tip, "エラー：" + reason.trimmed());
            // The gallery holds fewer receipts than the table, so the card is looked up by id
            // instead of using i.
            const int card = int(std::find_if(w->gallery->cards().begin(), w->gallery->cards().end(),
                                              [&](const GalleryItem& g) { return g.id == id; }) -
                                 w->gallery->cards().begin());
            EXPECT_EQ(w->gallery->model()->index(card, 0).data(Qt::ToolTipRole).toString(), tip);
            EXPECT_FALSE(note->isHidden());
            EXPECT_TRUE(note->text().startsWith("AI解析エラー：" + reason.trimmed())) << note->text().toStdString();
        } else if (c.status == "not_receipt") {
            EXPECT_FALSE(note->isHidden());
            EXPECT_EQ(note->text(), "AI解析で領収書が見つかりませんでした（対象外）。");
        } else {
            EXPECT_TRUE(note->isHidden());
        }
    }
}

// 中止 while the second of five readings is in flight: that reading ends and
// counts as read, the completion says the run was stopped and what is left.
TEST_F(MainWindowIntakeTest, StoppingAReadingSaysSoWithWhatWasReadAndWhatIsLeft) {
    struct Case {
        const char* name;
        int status;  // of the reply in hand when 中止 is pressed
        const char* counts;
    } cases[] = {{"in hand read", 200, "成功 2件 / エラー 0件"}, {"in hand failed", 500, "成功 1件 / エラー 1件"}};
    // Keeps counting across both cases, so the hues run from 0 to 80 in the first and from 100 to
    // 180 in the second, and no picture is repeated.
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        // Resets the request count, because the wait below looks for exactly two requests of this
        // case.
        server.clear_requests();
        w->con()->execute("DELETE FROM receipt");
        QStringList files;
        for (int i = 0; i < 5; ++i) files << image(QStringLiteral("stop/%1.png").arg(made), QColor::fromHsv(made++ * 20 % 360, 150, 220));
        w->_do_intake(files);
        server.queue("POST", kPath, FakeReply{200, good_reply()});
        FakeReply in_hand{c.status, c.status == 200 ? good_reply() : QByteArray(R"({"error":{"message":"busy"}})")};
        // A held reply is not sent until release_held, which keeps the second reading in flight
        // for as long as the test needs to press the button.
        in_hand.held = true;
        server.queue("POST", kPath, in_hand);
        // Answers whatever comes after the two queued replies. A run that ignored the stop would
        // go on to read the remaining three, and the request count below would show it.
        server.on("POST", kPath, FakeReply{200, good_reply()});
        w->act_ai->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kPath) == 2; }, 20000));
        QProgressDialog* progress = w->analysis_progress();
        ASSERT_NE(progress, nullptr);
        QPushButton* stop = nullptr;
        for (QPushButton* b : progress->findChildren<QPushButton*>())
            if (b->text() == "中止") stop = b;
        ASSERT_NE(stop, nullptr);
        // The click must come before the release. The other way round, the second reading could
        // finish and a third request go out before the stop was noticed.
        stop->click();
        EXPECT_EQ(server.release_held(), 1);
        ASSERT_TRUE(wait_prompt("AI解析中止"));
        const QString said = prompts.last()->text;
        // Both cases say 2 read and 3 left, since a reading that ended in failure also counts as
        // read; only the success and error figures on the next line differ.
        const QString head = QString("中止しました。2件を読み取り、残り 3件は読み取っていません"
                                     "（「取込（AI解析を開始）」で続きを読み取れます）。\n") + c.counts;
        if (c.status == 200) EXPECT_EQ(said, head);
        else EXPECT_TRUE(said.startsWith(head + "\n\n最初のエラー:\n")) << said.toStdString();
        EXPECT_FALSE(prompts.has("information", "AI解析完了"));
        EXPECT_EQ(server.count(kPath), 2);
        // The three receipts not reached keep the status scanned, so a later run can pick them up.
        EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM receipt WHERE status = 'scanned'").toInt(), 3);
    }
}

TEST_F(MainWindowIntakeTest, ClosingEndsARunningAnalysisPromptly) {
    w->_do_intake({image("in/a.png", Qt::red)});
    // The reply never comes: only closing can end the analysis.
    FakeReply never{200, good_reply()};
    never.held = true;
    server.on("POST", kPath, never);
    w->act_ai->trigger();
    // Waits until the request has arrived, so that the window is closed in the middle of a reading
    // and not before it starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kPath) == 1; }, 60000));
    w->close();
    // Checked straight after close() with no waiting, so close() itself has to end the run.
    EXPECT_FALSE(w->analysis_active());
    QCoreApplication::processEvents();  // what the ended run posted
    EXPECT_FALSE(prompts.has("information", "AI解析完了"));
    // The connection may already be gone once the window is closed, and then there is nothing to
    // query. If it is still there, the interrupted receipt must be scanned, not error.
    EXPECT_EQ(w->con() ? w->con()->scalar("SELECT status FROM receipt").toString() : QString("scanned"), "scanned");
}

// Receipt pages are rendered off the window's thread, no larger than a
// reading needs; more than 200 pages ask first (いいえ takes nothing), and
// 中止 stops before the next page, keeping the pages taken before it.
TEST_F(MainWindowIntakeTest, PdfPagesAreRenderedOffTheWindowBoundedAskedAboveTwoHundredAndStoppable) {
    QDir().mkpath(path("in"));
    test::write_blank_pdf(path("in/long.pdf"), 201);
    // A page 200 times as wide as it is high, with its left half painted black. Scaled to a
    // longest side of 4000 pixels it would be only 20 high, so the limit has to apply to the
    // longer side.
    test::write_blank_pdf(path("in/wide.pdf"), 1, 14400, 72, "0 0 0 rg 0 0 7200 72 re f\n");
    test::CountingRenderer renderer;
    set_pdf_renderer(&renderer);
    auto receipts = [&] { return w->con()->scalar("SELECT COUNT(*) FROM receipt").toInt(); };

    // The answer is set beforehand because _do_intake asks and returns within one call.
    prompts.answer(false);
    w->_do_intake({path("in/long.pdf")});
    EXPECT_EQ(prompts.texts(), QStringList{"201ページあります。取り込みには時間がかかります。取り込みますか？"});
    // The question comes before any rendering, so refusing costs no page.
    EXPECT_EQ(renderer.pages.load(), 0);
    EXPECT_EQ(receipts(), 0);

    prompts.clear();
    w->_do_intake({path("in/wide.pdf")});
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_FALSE(renderer.on_main_thread);
    ASSERT_EQ(receipts(), 1);
    const QImage page(w->con()->scalar("SELECT image_path FROM receipt").toString());
    EXPECT_LE(std::max(page.width(), page.height()), 4000);
    // The lower bound shows that the page is scaled to just under the limit and not simply made
    // small.
    EXPECT_GE(page.width(), 3990);

    // 中止 while the long PDF's first page renders: that page is taken, no other.
    renderer.after_page = [](int done, const std::function<bool()>& cancelled) {
        if (done != 1) return;
        // Holds the renderer after its first page until the cancel arrives, for at most 6000 waits
        // of 10 ms, or 60 seconds. The sleep is on the rendering thread, so the window can still
        // handle the click.
        for (int i = 0; i < 6000 && !cancelled(); ++i) QThread::msleep(10);
    };
    bool pressed = false;
    QTimer poll;
    // _do_intake does not return until the intake is over, so the button has to be pressed from a
    // timer that fires while the progress box is open. The pressed flag limits this to one click.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        // The page count comes first, in a box of its own (shown while it lasts).
        if (!dlg || pressed || dlg->labelText() == "ページ数を確かめています…") return;
        EXPECT_EQ(dlg->labelText(), "領収書を取り込んでいます…");
        if (auto* stop = dlg->findChild<QPushButton*>()) stop->click();
        pressed = true;
    });
    poll.start(20);
    prompts.answer(true);
    w->_do_intake({path("in/long.pdf")});
    poll.stop();
    // The renderer is a local of this test, so it must not stay installed after the test returns.
    set_pdf_renderer(nullptr);
    EXPECT_TRUE(pressed);
    // One page from the wide PDF and one from the long one; the refused first attempt added none.
    EXPECT_EQ(renderer.pages.load(), 2);
    EXPECT_EQ(receipts(), 2);
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM receipt WHERE src_name = 'long.pdf'").toInt(), 1);
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith(
        "1件 取込（1ページ）。重複スキップ 0件。\n取込を中止しました（それまでの分は取り込み済みです）。"))
        << w->statusBar()->currentMessage().toStdString();
    // One stored image for each of the two receipts: the stopped intake leaves no stray file
    // behind.
    QStringList left = QDir(path("clients/a_images")).entryList(QDir::Files);
    EXPECT_EQ(left.size(), 2) << left.join(",").toStdString();
}

// A receipt with goods at both rates, from the reading through the input
// form to the file: the 8 % part was misread, so the receipt waits; the
// user corrects it in the form, confirms and exports one compound entry.
TEST_F(MainWindowIntakeTest, AReceiptOfTwoRatesFromReadingToFile) {
    w->_do_intake({image("in/super.png", Qt::yellow)});
    // The parts add up to 1100 + 500 = 1600 against a total of 1640, while the taxes, 100 + 40, do
    // match the 140. The reading itself succeeds, but the receipt becomes unconverted instead of
    // analyzed.
    const QJsonObject o{{"is_receipt", true},          {"shop_name", "スーパーみどり"}, {"receipt_date", "2025-05-10"},
                        {"amount", 1640},              {"tax_amount", 140},           {"tax_rate", 0.1},
                        {"predicted_kanjo", "消耗品費"}, {"tax_kubun", "課税仕入"},      {"content", "食品と日用品"},
                        {"invoice_no", "T1234567890123"}, {"amount_10", 1100},       {"tax_10", 100},
                        {"amount_8", 500},             {"tax_8", 40}};
    server.queue("POST", kPath,
                 FakeReply{200, FakeHttpServer::chat_completion(
                                    QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)))});
    w->act_ai->trigger();
    ASSERT_TRUE(wait_prompt("AI解析完了"));
    const qint64 id = w->con()->scalar("SELECT id FROM receipt").toLongLong();
    EXPECT_EQ(w->con()->scalar("SELECT status FROM receipt").toString(), "unconverted");

    // The list will not confirm it, and says why.
    w->receipt_list->table->selectRow(0);
    prompts.clear();
    // Works on the table's selection, hence the selected row. Here 0 of 1 is confirmed, and the
    // reason is part of the same message.
    w->_confirm_selected();
    EXPECT_EQ(prompts.last()->text, "0件を確定・学習しました（1件中）。\n1件は税率別の内訳（10%・8%）の合計か消費税が合わない"
                                    "ため確定していません（入力モードで内訳を直してください）。");

    w->_open_input_by_id(id);
    InputModeTab* t = w->input_tab;
    EXPECT_EQ(t->f_amount->value(), 1640);
    EXPECT_EQ(t->f_amount_10->value(), 1100);
    EXPECT_EQ(t->f_tax_10->value(), 100);
    EXPECT_EQ(t->f_amount_8->value(), 500);
    EXPECT_EQ(t->f_tax_8->value(), 40);
    EXPECT_FALSE(t->f_rates_note->isHidden());
    EXPECT_TRUE(t->f_rates_note->text().startsWith("税率別の内訳（10%・8%）の合計が金額と一致しません")) << t->f_rates_note->text().toStdString();
    prompts.clear();
    // The form applies the same rule as the list: the click is refused with a prompt and the
    // stored status does not change.
    QTest::mouseClick(t->btn_confirm, Qt::LeftButton);
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->title, "確定不可");
    EXPECT_EQ(w->con()->scalar("SELECT status FROM receipt").toString(), "unconverted");

    // Selecting the old value first makes the typing replace it. With 540 the parts reach 1100 +
    // 540 = 1640, and the note changes as soon as the figures agree, before anything is saved.
    t->f_amount_8->selectAll();
    QTest::keyClicks(t->f_amount_8, "540");
    EXPECT_EQ(t->f_rates_note->text(), "10%と8%の借方2行・貸方1行の複合仕訳で書き出します。");
    QTest::mouseClick(t->btn_confirm, Qt::LeftButton);
    const QVariantMap stored =
        w->con()->query("SELECT status, amount, amount_10, tax_10, amount_8, tax_8 FROM receipt").value(0);
    EXPECT_EQ(stored["status"].toString(), "confirmed");
    EXPECT_EQ(stored["amount_8"].toDouble(), 540);
    EXPECT_EQ(stored["tax_8"].toDouble(), 40);
    EXPECT_EQ(stored["amount_10"].toDouble(), 1100);
    const int row = w->receipt_list->model->row_of(id);
    EXPECT_EQ(w->receipt_list->model->index(row, COL_AMT_KARI).data(Qt::ToolTipRole).toString(),
              "10%対象 1,100円 ／ 8%対象 540円");

    const QString out = path("clients/領収書_弥生インポート.csv");
    prompts.clear();
    // Supplies the path that the export asks for when it wants a file name.
    prompts.answer(out);
    w->act_export->trigger();
    EXPECT_EQ(prompts.last()->title, "弥生CSV出力 完了");
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The closing columns are the same in all three rows, as is the description d, which joins
    // shop and content with a full-width space.
    const QString c = R"("","","3","","","0","0","no")";
    const QString d = "スーパーみどり　食品と日用品";
    const QString v = QString::number(id);
    // The credit row of 1640 in cash comes first, followed by the debits of 1100 and 540 that add
    // up to it. All three carry the receipt's id, which holds the entry together. Bytes that are
    // not valid CP932 decode to an empty text and fail the comparison.
    EXPECT_EQ(cp932::decode_strict(f.readAll()).value_or(QString()),
              R"("2110",")" + v + R"(","","2025/05/10","","","","対象外","0","0","現金","","","対象外","1640","0",")" + d + "\"," + c + "\r\n" +
              R"("2100",")" + v + R"(","","2025/05/10","消耗品費","","","課対仕入込10%適格","1100","0","","","","対象外","0","0",")" + d + "\"," + c + "\r\n" +
              R"("2101",")" + v + R"(","","2025/05/10","消耗品費","","","課対仕入込軽減8%適格","540","0","","","","対象外","0","0",")" + d + "\"," + c + "\r\n");
    EXPECT_EQ(w->con()->scalar("SELECT status FROM receipt").toString(), "exported");
    // One receipt, one e-bookkeeping record of its total.
    const auto log = w->con()->query("SELECT amount, partner FROM denshi_log");
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0]["amount"].toDouble(), 1640);
}


}  // namespace
