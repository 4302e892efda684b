/*
 * Takes credit card statements through the main window, from registering a card to the exported
 * Yayoi file. Each test has its own client database and a fake HTTP server that stands in for the
 * reading service; replies are queued before run_ai is called, and the test then waits for the
 * prompt that ends the reading. The page keeps statements and lines in its store, so the tests
 * check the grid, the database and the recorded prompts against each other. Dialogs are answered
 * by handlers or answers set up before the call that opens them.
 */
#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/learning.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/card_account_dialog.h"
#include "orvane/ui/card_select_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/csv_import_dialog.h"
#include "orvane/ui/main_window.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/modal.h"
#include "tests/ui/bulk_edit_answer.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStatusBar>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

// The window is given the fake server's address plus /v1, so its requests arrive under this path,
// where replies are queued and counted.
const QString kPath = QStringLiteral("/v1/chat/completions");
using P = CreditCardPage;

// One use of the card as the fake reading reports it. Only the fields that matter to a test need
// filling in; the rest have defaults.
struct U {
    QString payee;
    double amount = 1000;
    QString kanjo;
    // Left empty, the tax is missing from the reply altogether, whereas an empty account is still
    // sent as an empty string.
    QString zei;
    QString content = QStringLiteral("品物");
    QString date = QStringLiteral("2026-05-10");
};

// Builds what the service would send back: the uses as compact JSON text, wrapped in a chat
// completion. The delay lets a test look at the page while the reading runs.
FakeReply reply(const QList<U>& uses, int delay_ms = 0, double billed = 0) {
    QJsonArray a;
    for (const U& u : uses) {
        QJsonObject o{{"use_date", u.date}, {"payee", u.payee}, {"content", u.content}, {"amount", u.amount},
                      {"kari_kanjo", u.kanjo}};
        if (!u.zei.isEmpty()) o.insert("tax_kubun", u.zei);
        a.append(o);
    }
    QJsonObject o{{"card_name", "ORVANE VISA"}, {"lines", a}};
    // Zero stands for a statement without a printed bill: the key is left out, and the page then
    // hides its comparison.
    if (billed != 0) o.insert("billed_total", billed);
    return FakeReply{200, FakeHttpServer::chat_completion(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))),
                     "application/json", delay_ms};
}

// The rows of a Yayoi file: 25 unquoted fields each.
QList<QStringList> read_yayoi(const QString& path) {
    QFile f(path);
    // No file gives no rows, so a test that asserts the row count stops before it indexes into
    // them.
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString text = cp932::decode_replace(f.readAll());
    QList<QStringList> out;
    for (QString line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        // Takes off the outer quotes, then splits on the quotes and comma between fields: "a","b"
        // becomes a","b and then a and b. This holds while no field contains that sequence itself.
        line = line.mid(1, line.size() - 2);
        out << line.split(QStringLiteral("\",\""));
    }
    return out;
}

// Opens a main window on a fresh client for each test and offers helpers for cards, page files and
// grid cells.
class CardPageTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("clients/a.db");
        QDir().mkpath(path("clients"));
        // init_db hands back an open connection. It is closed at once, and the repository and the
        // window open the file themselves.
        init_db(db).close();
        ClientSettings cs;
        cs.client_name = QStringLiteral("田中商店");
        // With a start in April, the year 2026 ends in March 2027, which is the period the client
        // label must show.
        cs.fiscal_year = 2026;
        cs.kaikei_start_mm = 4;
        ClientSettingsRepository(db).save(cs);
        w = std::make_unique<MainWindow>();
        w->open_db(db);
        w->settings().set("api_key", QStringLiteral("sk-test-0004"));
        // The dining rule is on with a limit of 5,000, so a restaurant use of 8,800 read as 会議費
        // turns into 接待交際費.
        w->settings().set("dining_rule", true);
        w->settings().set("dining_threshold", qint64(5000));
        // Must be set before a reading starts, or the requests would not go to the fake server.
        w->ai_options.service_base_url = server.base_url() + "/v1";
        tab = w->cc_page;
        page = tab->page;
        w->outer->setCurrentIndex(1);
    }
    void TearDown() override {
        // The window goes first, while the test environment and the database file it has open are
        // still there.
        w.reset();
        TestEnv::TearDown();
    }

    // Stores a card only. The tiles and the page do not show it until refresh_client has run.
    qint64 add_card(const QString& name = QStringLiteral("法人カード"), const QString& def = {}) {
        CardAccount c;
        c.name = name;
        c.kasi_hojo = QStringLiteral("三井住友");
        c.def_kari_kanjo = def;
        return CardAccountRepository(db).save(c);
    }
    qint64 open_card(const QString& name = QStringLiteral("法人カード")) {
        const qint64 id = add_card(name);
        // The new card has to be read in before it can be opened by its id.
        tab->refresh_client();
        tab->open(id);
        return id;
    }
    QString image(const QString& rel) {
        const QString p = path(rel);
        // QImage::save does not create folders.
        QDir().mkpath(QFileInfo(p).absolutePath());
        QImage img(200, 280, QImage::Format_RGB32);
        img.fill(Qt::white);
        // Files of their own content: a file taken in again is refused.
        QPainter(&img).drawText(10, 20, QStringLiteral("%1 %2").arg(rel).arg(++made_));
        // The painter above was a temporary and has already finished, so the image is complete
        // when it is saved.
        img.save(p, "PNG");
        return p;
    }
    // Goes into the drawn text, so two images differ even when a test asks for the same name
    // twice.
    int made_ = 0;
    QString pdf(const QString& rel, int pages) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QPdfWriter writer(p);
        writer.setResolution(72);
        QPainter painter(&writer);
        for (int i = 0; i < pages; ++i) {
            // A PDF writer starts on its first page, so a new one is begun only from the second
            // on; otherwise the file would open with a blank page.
            if (i) writer.newPage();
            painter.drawText(72, 72, QStringLiteral("Statement page %1").arg(i + 1));
        }
        // Finishes the document. Until then the file on disk may be incomplete for whoever reads
        // it next.
        painter.end();
        return p;
    }
    // Lines stored on the page's statement, as the grid would collect them.
    void set_lines(const QList<QVariantMap>& lines) {
        ASSERT_TRUE(page->current_id());
        // Goes round the grid straight into the store, so show_current is needed afterwards to
        // bring the lines onto the page.
        page->store()->replace_lines(*page->current_id(), lines);
        page->show_current();
    }
    void edit(int row, int col, const QString& text) {
        // Writes through the model as an editor would, so the totals and the amount format react
        // without an editor being opened.
        page->grid()->grid_model()->setData(page->grid()->grid_model()->index(row, col), text, Qt::EditRole);
    }
    // Returns the text as shown, so amounts carry their thousands separators.
    QStringList column(int col) const {
        QStringList out;
        for (int r = 0; r < page->grid()->row_count(); ++r) out << page->grid()->text(r, col);
        return out;
    }
    bool wait_prompt(const QString& title) {
        // Succeeds at once if the title was already recorded. Clear the prompts first when waiting
        // for a second message of the same title.
        return QTest::qWaitFor([&] { return prompts.titles().contains(title); }, 20000);
    }

    // Declared before the window, so it is destroyed after it even without TearDown.
    FakeHttpServer server;
    QString db;
    std::unique_ptr<MainWindow> w;
    // Owned by the window, like the page below, and invalid once it has been reset.
    CreditCardTab* tab = nullptr;
    CreditCardPage* page = nullptr;
};

// The whole road: register, take in a 2-page PDF, read, edit, save, confirm, export.
TEST_F(CardPageTest, RegisterReadEditConfirmAndExportOneCompoundEntry) {
    // Register a card through the dialog.
    test::on_next_modal([](QDialog* d) {
        auto* dlg = qobject_cast<CardAccountDialog*>(d);
        // A dialog of another kind is closed, so the test fails in its checks and does not hang in
        // a modal loop.
        if (!dlg) return d->reject();
        dlg->name_edit->setText(QStringLiteral("法人カード"));
        dlg->kasi_hojo_edit->setText(QStringLiteral("三井住友"));
        dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // The handler has to be in place before this call, because the dialog opens inside it.
    tab->select->new_card();
    auto* tile = qobject_cast<CardCard*>(tab->select->tile_at(0, 0));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->info_label()->text(), "貸方\u3000未払金／三井住友\n既定借方\u3000—");
    // The tile for adding a card comes right after the last card.
    EXPECT_NE(qobject_cast<AddCard*>(tab->select->tile_at(0, 1)), nullptr);
    QTest::mouseClick(tile->open_button(), Qt::LeftButton);
    ASSERT_EQ(tab->currentIndex(), 1);
    EXPECT_EQ(page->title_band()->text(), "クレジットカード明細（複合仕訳）— 法人カード");
    // The period as the window title names it.
    EXPECT_EQ(page->client_label()->text(), "顧客：田中商店（2027年3月期）／経理方式：税込経理");

    // A taught payee.
    learning::remember(*w->con(), QStringLiteral("文具のミドリ"), QStringLiteral("消耗品費"), QStringLiteral("課税仕入"));

    // Drop a 2-page PDF on the card tab.
    const QString file = pdf("in/card_may.pdf", 2);
    w->route_drop({file});
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->title, "取込");
    EXPECT_EQ(prompts.last()->text, "2ページ取り込みました。「AI変換」で明細を読み取ります。");
    // The folder of page images sits beside the database and takes its name: a.db gives
    // a_cc_images.
    const QString folder = path("clients/a_cc_images");
    EXPECT_TRUE(QFileInfo::exists(folder + "/card_may_p01.png"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/card_may_p02.png"));
    ASSERT_EQ(page->selector()->count(), 1);
    EXPECT_EQ(page->selector()->itemText(0), QString("#%1 法人カード（未解析）").arg(*page->current_id()));
    EXPECT_EQ(page->page_label()->text(), "1 / 2");
    // Until a reading finds a name on the statement, the header is filled from the card itself.
    EXPECT_EQ(page->card_name_edit()->text(), "法人カード");
    EXPECT_EQ(page->kasi_hojo_combo()->currentText(), "三井住友");

    // Read against the test server.
    server.queue("POST", kPath,
                 reply({{"文具のミドリ", 1100, "雑費", "課税仕入"},
                        {"返品ストア", -3980, "消耗品費", "課税仕入"},
                        {"謎の店", 2200, "", ""},
                        {"レストラン銀座", 8800, "会議費", "課税仕入"},
                        {"書店", 990, "新聞図書費", "課税仕入8"}},
                       300));
    page->run_ai();
    // The reply is delayed by 300 ms, so the page is still busy here and its locked state can be
    // checked.
    EXPECT_EQ(page->ai_button()->text(), "AI変換中…");
    EXPECT_FALSE(page->ai_button()->isEnabled());
    EXPECT_FALSE(page->save_button()->isEnabled());
    EXPECT_FALSE(page->export_button()->isEnabled());
    EXPECT_TRUE(page->grid()->read_only());
    page->run_ai();  // a second press starts nothing
    ASSERT_TRUE(wait_prompt("AI変換完了"));
    EXPECT_EQ(prompts.last()->text, "5件の明細を読み取りました。");
    // A single request has carried both pages, and the second call of run_ai has sent none.
    EXPECT_EQ(server.count(kPath), 1);
    EXPECT_EQ(page->ai_button()->text(), "AI変換 ▶");
    EXPECT_TRUE(page->save_button()->isEnabled());
    EXPECT_FALSE(page->grid()->read_only());
    EXPECT_EQ(column(P::PAYEE), (QStringList{"文具のミドリ", "返品ストア", "謎の店", "レストラン銀座", "書店"}));
    // The taught payee wins over the 雑費 that was read, an empty account becomes 未確定, and the
    // restaurant falls under the dining rule. The other two stay as read.
    EXPECT_EQ(column(P::KARI), (QStringList{"消耗品費", "消耗品費", "未確定", "接待交際費", "新聞図書費"}));
    EXPECT_EQ(column(P::AMOUNT), (QStringList{"1,100", "-3,980", "2,200", "8,800", "990"}));
    EXPECT_EQ(page->card_name_edit()->text(), "ORVANE VISA");  // the card name read
    // The refund lowers the total: 1,100 - 3,980 + 2,200 + 8,800 + 990 = 9,110.
    EXPECT_EQ(page->total_label()->text(), "合計: 9,110");
    EXPECT_TRUE(page->bill_label()->isHidden());  // no bill read

    // Edit: decide the undecided use, retype an amount, set the header.
    edit(2, P::KARI, QStringLiteral("消耗品費"));
    edit(4, P::AMOUNT, QStringLiteral("1,234"));
    // The last use goes from 990 to 1,234, so the total rises by 244.
    EXPECT_EQ(page->total_label()->text(), "合計: 9,354");
    edit(4, P::AMOUNT, QStringLiteral("1234"));  // shown as every amount is
    EXPECT_EQ(page->grid()->text(4, P::AMOUNT), "1,234");
    EXPECT_EQ(page->total_label()->text(), "合計: 9,354");
    page->card_name_edit()->setText(QStringLiteral("  法人カード 5月 "));
    page->date_edit()->setText(QStringLiteral("2026-05-31"));
    page->save_lines();
    EXPECT_EQ(prompts.last()->title, "保存");
    EXPECT_EQ(prompts.last()->text, "明細を保存しました。");
    const qint64 id = *page->current_id();
    CcRepository store(db);
    EXPECT_EQ(store.get_statement(id)->card_name, "法人カード 5月");
    EXPECT_EQ(store.get_statement(id)->stmt_date, "2026/05/31");  // a typed date is stored as YYYY/MM/DD
    // The separator is for display; the stored amount is a plain number.
    EXPECT_EQ(store.get_lines(id).value(4).value("amount").toDouble(), 1234);
    // The description is made of payee and content with a full-width space between them.
    EXPECT_EQ(store.get_lines(id).value(2).value("tekiyo").toString(), "謎の店\u3000品物");

    // Confirm: payees learned.
    page->confirm();
    EXPECT_EQ(prompts.last()->title, "確定");
    EXPECT_EQ(prompts.last()->text, "確定し、利用先→科目を学習しました。");
    EXPECT_EQ(page->selector()->itemText(0), QString("#%1 法人カード 5月（確定済）").arg(id));
    // The account looked up is the one chosen by hand in the grid, not the 未確定 left by the
    // reading.
    const auto learned = learning::lookup(*w->con(), QStringLiteral("謎の店"));
    ASSERT_TRUE(learned);
    EXPECT_EQ(learned->kari_kanjo, "消耗品費");
    EXPECT_EQ(learned->tekiyo2, "品物");

    // Export: the refund reaches the file as the reversal of a use, so
    // nothing is left out and no question comes.
    const QString out = path("out/card.csv");
    QDir().mkpath(path("out"));
    // The queued text is the path that the save dialog returns, so it must be there before the
    // export asks.
    prompts.answer(out);
    page->export_csv();
    for (const auto& s : prompts.shown) EXPECT_FALSE(s.kind == "question" && s.title == "弥生CSV出力");
    EXPECT_EQ(prompts.last()->title, "弥生CSV出力 完了");
    // Five uses and one row for the payable make six rows.
    EXPECT_EQ(prompts.last()->text, QString("1明細・6行を出力しました。\n%1\n（この明細は過去ログへ移動しました）").arg(out));
    // The whole statement left the list.
    EXPECT_EQ(page->selector()->count(), 0);
    // Exporting moves the statement out of the table, so its id no longer finds anything.
    EXPECT_FALSE(store.get_statement(id));

    // The entry balances; the payable is the bill net of the refund.
    const QList<QStringList> rows = read_yayoi(out);
    ASSERT_EQ(rows.size(), 6);
    for (const QStringList& r : rows) {
        ASSERT_EQ(r.size(), 25);
        // The rows of one entry share the statement's id as their slip number.
        EXPECT_EQ(r[1], QString::number(id));
        EXPECT_EQ(r[3], "2026/05/31");
        EXPECT_EQ(r[19], "3");
    }
    // Marks the first row of a compound entry. The loop below expects 2100 on the rows between and
    // 2101 on the last.
    EXPECT_EQ(rows[0][0], "2110");
    EXPECT_EQ(rows[0][10], "未払金");
    EXPECT_EQ(rows[0][11], "三井住友");
    // The net payable: 1,100 + 2,200 + 8,800 + 1,234 = 13,334 of purchases less the refund of
    // 3,980.
    EXPECT_EQ(rows[0][14], "9354");
    EXPECT_EQ(rows[0][16], "法人カード 5月");
    qint64 debit = 0, credit = 0;
    QStringList kari, kasi, amounts;
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) EXPECT_EQ(rows[i][0], i + 1 == rows.size() ? "2101" : "2100");
        // Columns 8 and 14 hold the debit and credit amounts. Both sides add up to 13,334 here,
        // the credit side being 9,354 + 3,980.
        debit += rows[i][8].toLongLong();
        credit += rows[i][14].toLongLong();
        // The payable row counts in the sums but is left out of the lists, which then have one
        // entry per use.
        if (i == 0) continue;
        kari << rows[i][4];
        kasi << rows[i][10];
        // A use has its amount on one side and 0 on the other, so this takes whichever side is
        // filled.
        amounts << (rows[i][8] != "0" ? rows[i][8] : rows[i][14]);
    }
    EXPECT_EQ(debit, credit);
    EXPECT_EQ(kari, (QStringList{"消耗品費", "", "消耗品費", "接待交際費", "新聞図書費"}));
    // Only the refund names its account on the credit side; the purchases leave that field empty.
    EXPECT_EQ(kasi, (QStringList{"", "消耗品費", "", "", ""}));
    EXPECT_EQ(amounts, (QStringList{"1100", "3980", "2200", "8800", "1234"}));
    EXPECT_EQ(rows[2][13], "課対仕入込10%");  // the refund takes the use's tax, on its own side
    EXPECT_EQ(rows[3][16], "謎の店\u3000品物");

    // History total and e-bookkeeping entries: the file's total (its debit
    // side, the refunds written on the credit side) and every written line.
    const auto hist = w->con()->query("SELECT category, title, row_count, total_amount FROM output_hist");
    ASSERT_EQ(hist.size(), 1);
    EXPECT_EQ(hist[0].value("category").toString(), "クレジット");
    EXPECT_EQ(hist[0].value("title").toString(), "法人カード");
    // Counts the payable row too, while the log checked below has one entry for each of the five
    // uses.
    EXPECT_EQ(hist[0].value("row_count").toInt(), 6);
    EXPECT_EQ(hist[0].value("total_amount").toDouble(), double(debit));
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM denshi_log").toInt(), 5);
}

TEST_F(CardPageTest, ExportOfOnlyUndecidedUsesKeepsTheStatement) {
    open_card();
    page->load_paths({image("in/p.png")});
    set_lines({{{"payee", "A店"}, {"amount", 100}, {"kari_kanjo", "未確定"}, {"use_date", "2026-05-01"}}});
    const qint64 id = *page->current_id();
    const QString out = path("out/none.csv");
    QDir().mkpath(path("out"));
    prompts.clear();
    // The only use has no decided account, so no debit row remains and the export ends before it
    // asks for a path.
    page->export_csv();
    // Nothing to write: no question, no file dialog, no file; the page says so.
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.last()->kind, "information");
    EXPECT_EQ(prompts.last()->title, "弥生CSV出力");
    EXPECT_EQ(prompts.last()->text,
              QString("書き出す仕訳がありません。ファイルは作成していません。\n明細id=%1: 有効な借方行がなくスキップ").arg(id));
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(page->selector()->count(), 1);
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM output_hist").toInt(), 0);

    // Saying No to the left-out uses writes nothing; cancelling the file dialog too.
    set_lines({{{"payee", "A店"}, {"amount", 100}, {"kari_kanjo", "雑費"}, {"use_date", "2026-05-01"}},
               {{"payee", "B店"}, {"amount", 0}, {"kari_kanjo", "雑費"}}});
    // B店 has an amount of 0 and would be left out, so the page asks first. The queued No ends the
    // export there.
    prompts.answer(false);
    page->export_csv();
    EXPECT_EQ(prompts.last()->kind, "question");
    prompts.answer(true);
    // An empty path is what a cancelled save dialog returns. The Yes queued before it answers the
    // question, so the order of the two matters.
    prompts.answer(QString());
    page->export_csv();
    EXPECT_EQ(prompts.last()->kind, "save");
    EXPECT_EQ(prompts.last()->title, "弥生CSV（複合仕訳）を保存");
    // Neither attempt may move or mark the statement: it stays in the list and keeps its status.
    EXPECT_EQ(page->selector()->count(), 1);
    EXPECT_EQ(CcRepository(db).get_statement(id)->status, "analyzed");
}

TEST_F(CardPageTest, UnreadPagesAreNamedAndReadingErrorsShown) {
    open_card();
    QStringList files;
    for (int i = 1; i <= 5; ++i) files << image(QString("in/s%1.png").arg(i));
    page->load_paths(files);
    // The five pages go out in two requests. The first reply brings a use, the second fails, so
    // the message names page 5 and the use is kept.
    server.queue("POST", kPath, reply({{"A店", 100, "雑費", ""}}));
    server.queue("POST", kPath, FakeReply{500, "{}"});
    page->run_ai();
    ASSERT_TRUE(wait_prompt("AI変換完了"));
    EXPECT_EQ(prompts.last()->text, "1件の明細を読み取りました。\n読めなかったページ: 5");
    EXPECT_EQ(page->pages().size(), 5);

    // A failed reading keeps the lines; the message is critical.
    prompts.clear();
    server.queue("POST", kPath, FakeReply{500, "{}"});
    server.queue("POST", kPath, FakeReply{500, "{}"});
    // The message can appear before the run has fully ended, and run_ai starts nothing while one
    // is going. Without this wait the second reading might not begin.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->running(); }, 60000));
    page->run_ai();
    ASSERT_TRUE(wait_prompt("AI変換エラー"));
    EXPECT_EQ(prompts.last()->kind, "critical");
    // Both requests failed, so there is nothing to replace the use from the first reading with.
    EXPECT_EQ(column(P::PAYEE), QStringList{"A店"});
}

TEST_F(CardPageTest, CsvIntakeMakesAStatementWithoutPages) {
    open_card();
    // The first date carries a time. It has to be dropped, since the column below shows both rows
    // as plain dates.
    const QString csv = write_file("in/card.csv", "利用日,利用先,金額\n2026/05/01 00:00:00,書店,1100\n2026/05/02,花屋,550\n");
    // The service is asked about the layout, not the lines: one header row, then date, payee and
    // amount in columns 0, 1 and 2.
    server.queue("POST", kPath,
                 FakeReply{200, FakeHttpServer::chat_completion(
                                    R"({"header_rows":1,"date_col":0,"payee_col":1,"amount_col":2})")});
    QString title;
    // The handler captures local variables by reference, which holds because it runs inside
    // load_csv below, before they go out of scope.
    test::on_next_modal([&](QDialog* d) {
        auto* dlg = qobject_cast<CsvImportDialog*>(d);
        if (!dlg) return d->reject();
        title = dlg->windowTitle();
        dlg->load_path(csv);
        dlg->analyze();
        QTest::mouseClick(dlg->accept_button(), Qt::LeftButton);
    });
    page->load_csv();
    EXPECT_EQ(title, "CSV/Excel 取込 — クレジットカード明細");
    EXPECT_EQ(prompts.last()->title, "CSV取込");
    EXPECT_EQ(prompts.last()->text, "2件を取り込みました。");
    ASSERT_EQ(page->selector()->count(), 1);
    EXPECT_TRUE(page->selector()->itemText(0).endsWith("法人カード（解析済）"));
    EXPECT_EQ(column(P::USE_DATE), (QStringList{"2026-05-01", "2026-05-02"}));
    const auto st = page->store()->get_statement(*page->current_id());
    EXPECT_EQ(st->src_name, "csv_import");
    // The credit sub-account comes from the opened card; the CSV has no such column.
    EXPECT_EQ(st->kasi_hojo, "三井住友");
    prompts.clear();
    // An imported statement has no page images, so the reading stops with this message before a
    // request is made.
    page->run_ai();
    EXPECT_EQ(prompts.last()->text, "明細ページがありません。");
}

TEST_F(CardPageTest, ClosingDuringAReadingEndsQuicklyAndKeepsTheSavedLines) {
    open_card();
    page->load_paths({image("in/p.png")});
    set_lines({{{"payee", "保存済み"}, {"amount", 500}, {"kari_kanjo", "雑費"}}});
    // Saved before the reading starts, so there is something on disk that an interrupted run could
    // damage.
    page->save_lines();
    const qint64 id = *page->current_id();
    // The reply never comes: only closing can end the reading.
    test::FakeReply never = reply({{"読み途中", 100, "雑費", ""}});
    never.held = true;
    server.queue("POST", kPath, never);
    page->run_ai();
    // Waits until the server has the request. Closing earlier could end the window before the
    // reading was really under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kPath) == 1; }, 60000));
    // The lock file stands beside the database while the client is open, and its absence after
    // closing shows that the client was let go.
    ASSERT_TRUE(QFile::exists(db + ".lock"));
    prompts.clear();
    w->close();
    // Must be zero as soon as close returns: a worker that outlived it could still post to the
    // page or write to the database.
    EXPECT_EQ(w->running_page_workers(), 0);
    EXPECT_FALSE(QFile::exists(db + ".lock"));
    QCoreApplication::processEvents();  // what the ended run posted
    const QList<QVariantMap> lines = CcRepository(db).get_lines(id);
    // The line of the unfinished reading must not have replaced or joined the saved one.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].value("payee").toString(), "保存済み");
    // A reading stopped by closing is no error.
    EXPECT_FALSE(prompts.titles().contains("AI変換エラー"));
    EXPECT_EQ(page->ai_button()->text(), "AI変換 ▶");
}

TEST_F(CardPageTest, TilesShowTheCardsAndEditThem) {
    add_card(QStringLiteral("A"), QStringLiteral("消耗品費"));
    CardAccount b;
    b.name = QStringLiteral("B");
    b.kasi_kanjo = QStringLiteral("未払費用");
    // Saved without a sub-account or default debit, so its tile shows the credit account alone and
    // a dash.
    CardAccountRepository(db).save(b);
    for (const char* n : {"C", "D"}) add_card(QString::fromUtf8(n));
    tab->refresh_client();
    EXPECT_EQ(qobject_cast<CardCard*>(tab->select->tile_at(0, 0))->info_label()->text(),
              "貸方\u3000未払金／三井住友\n既定借方\u3000消耗品費");
    EXPECT_EQ(qobject_cast<CardCard*>(tab->select->tile_at(0, 1))->info_label()->text(),
              "貸方\u3000未払費用\n既定借方\u3000—");
    // Tiles stand three to a row: A, B and C fill the first, D begins the second and the tile for
    // adding follows it.
    EXPECT_NE(qobject_cast<CardCard*>(tab->select->tile_at(1, 0)), nullptr);
    EXPECT_NE(qobject_cast<AddCard*>(tab->select->tile_at(1, 1)), nullptr);
    EXPECT_EQ(qobject_cast<CardCard*>(tab->select->tile_at(0, 0))->open_button()->text(), "このカードの明細を開く");

    test::on_next_modal([](QDialog* d) {
        auto* dlg = qobject_cast<CardAccountDialog*>(d);
        if (!dlg) return d->reject();
        // A credit account left empty falls back to 未払金, so B changes from 未払費用.
        dlg->kasi_combo->setCurrentText(QString());
        dlg->accept();
    });
    QTest::mouseClick(qobject_cast<CardCard*>(tab->select->tile_at(0, 1))->edit_button(), Qt::LeftButton);
    const auto cards = CardAccountRepository(db).list();
    EXPECT_EQ(cards[1].kasi_kanjo, "未払金");
    EXPECT_EQ(qobject_cast<CardCard*>(tab->select->tile_at(0, 1))->info_label()->text(),
              "貸方\u3000未払金\n既定借方\u3000—");
}

// A reading that missed a use: the page shows the uses beside the bill, and
// 確定 waits for the user; the shop learns from its purchase only, not from
// its fee line or its refund.
TEST_F(CardPageTest, UsesBesideTheBillAndAShopLearnedFromItsPurchase) {
    open_card();
    // A statement must exist before it can be read; taking in one page image creates it.
    page->load_paths({image("in/p.png")});
    const QString shop = QStringLiteral("ヨドバシカメラ");
    server.queue("POST", kPath,
                 reply({{shop, 33000, "消耗品費", "課税仕入", "USBメモリ"},
                        {shop, 1500, "支払手数料", "非課仕入", "分割手数料"},
                        {shop, -2000, "雑費", "課税仕入", "返品"}},
                       0, 37500));
    page->run_ai();
    ASSERT_TRUE(wait_prompt("AI変換完了"));
    const qint64 id = *page->current_id();
    EXPECT_EQ(page->store()->get_statement(id)->billed_total, 37500);
    // The uses come to 33,000 + 1,500 - 2,000 = 32,500. The difference is uses less bill, so a
    // missed use shows as a negative amount.
    EXPECT_EQ(page->bill_label()->text(), "✗ 不一致（利用合計 32,500 ／ 請求額 37,500・差額 -5,000）");
    EXPECT_FALSE(page->bill_label()->isHidden());

    // The answer No to the question about the difference. The statement must then keep the status
    // it had before.
    prompts.answer(false);
    page->confirm();
    EXPECT_EQ(prompts.last()->kind, "question");
    EXPECT_EQ(prompts.last()->title, "確定");
    EXPECT_TRUE(prompts.last()->text.contains("差額 -5,000")) << prompts.last()->text.toStdString();
    EXPECT_EQ(page->store()->get_statement(id)->status, "analyzed");

    // The missing use typed in: they agree, and 確定 asks nothing.
    page->add_row();
    // The added row is taken to be the last one, so the index is read after adding it.
    const int last = page->grid()->row_count() - 1;
    edit(last, P::USE_DATE, QStringLiteral("2026-05-20"));
    edit(last, P::PAYEE, QStringLiteral("書店"));
    edit(last, P::KARI, QStringLiteral("新聞図書費"));
    edit(last, P::AMOUNT, QStringLiteral("5000"));
    // The typed 5,000 closes the gap: 32,500 + 5,000 = 37,500.
    EXPECT_EQ(page->bill_label()->text(), "✓ 一致（利用合計 37,500 ／ 請求額 37,500）");
    prompts.clear();
    page->confirm();
    EXPECT_EQ(prompts.last()->title, "確定");
    // The last prompt is the plain notice and not the question, so the confirmation went straight
    // through.
    EXPECT_EQ(prompts.last()->kind, "information");
    EXPECT_EQ(page->store()->get_statement(id)->status, "confirmed");
    const auto learned = learning::lookup(*w->con(), shop);
    ASSERT_TRUE(learned);
    // The three lines of this shop carry three different accounts. A rule from the fee would say
    // 支払手数料 and one from the refund 雑費.
    EXPECT_EQ(learned->kari_kanjo, "消耗品費");
    EXPECT_EQ(learned->kari_zei, "課税仕入");
}


// A statement that prints the last bill's payment from the bank: that line
// is a transfer, no part of this bill; the uses agree and 確定 asks nothing.
TEST_F(CardPageTest, TheLastBillsPaymentIsNoPartOfTheBill) {
    open_card();
    page->load_paths({image("in/p.png")});
    server.queue("POST", kPath,
                 reply({{QStringLiteral("ヨドバシカメラ"), 33000, "消耗品費", "課税仕入", "USBメモリ"},
                        {QStringLiteral("口座振替"), -29700, "普通預金", "対象外", "前回分"}},
                       0, 33000));
    page->run_ai();
    ASSERT_TRUE(wait_prompt("AI変換完了"));
    // Counting the transfer would leave 3,300 against a bill of 33,000. Its account is a bank
    // deposit, outside the tax, and it stays out of the sum.
    EXPECT_EQ(page->bill_label()->text(), "✓ 一致（利用合計 33,000 ／ 請求額 33,000）");
    prompts.clear();
    page->confirm();
    EXPECT_EQ(prompts.last()->kind, "information");
    EXPECT_EQ(page->store()->get_statement(*page->current_id())->status, "confirmed");
}

}  // namespace

namespace {

// The common learning database held by another process while a statement is
// confirmed: the confirmation goes on, the rules wait in the queue, and the
// status bar says so.
TEST_F(CardPageTest, ConfirmingWhileTheCommonLearningDatabaseIsHeldSaysTheRulesWait) {
    open_card();
    page->load_paths({image("in/p.png")});
    set_lines({{{"payee", "A店"}, {"amount", 100}, {"kari_kanjo", "雑費"}, {"use_date", "2026-05-01"}},
               {{"payee", "B店"}, {"amount", 200}, {"kari_kanjo", "雑費"}, {"use_date", "2026-05-02"}}});
    // Makes sure the common database can be opened before a second connection to the same file
    // takes the lock.
    ASSERT_TRUE(learning::_global_con());
    auto locker = sql::Database::open(learning::global_db_path());
    // IMMEDIATE takes SQLite's write lock at once, so another connection cannot write until the
    // transaction ends.
    locker.exec("BEGIN IMMEDIATE");
    locker.exec("DELETE FROM learn_kanjo");
    w->statusBar()->clearMessage();
    page->confirm();
    // Undoes the DELETE and frees the file. It comes after confirm, so the lock was held for the
    // whole confirmation.
    locker.exec("ROLLBACK");
    EXPECT_EQ(prompts.last()->text, "確定し、利用先→科目を学習しました。");
    EXPECT_EQ(w->statusBar()->currentMessage(), QString::fromUtf8(learning::LEARN_QUEUED_TEXT));
    // One waiting rule for each of the two payees, kept in the client's own database.
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM learn_pending").toInt(), 2);
}

}  // namespace
