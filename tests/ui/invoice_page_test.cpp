/*
 * GoogleTest cases that drive the sales and purchase invoice pages of a real MainWindow from
 * intake through AI reading, correction and confirmation to the accounting CSV. The fixture gives
 * a test a client database, a window and a fake HTTP server, so replies queued on the server come
 * back as readings in the order the page sends its requests. Message boxes and file dialogs are
 * scripted: answers are queued before the call that asks, and what was shown is checked
 * afterwards. Tests reach state in three ways, through the page's model, through a fresh read of
 * the database and through the files left on disk. Runs work on a thread of their own, so a test
 * that starts one has to wait for it before checking results. The last part builds very large but
 * valid PNG files by hand to test the limits of image intake.
 */
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/invoice.h"
#include "orvane/core/learning.h"
#include "orvane/core/settings.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "tests/core/pdf_fixture.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QInputMethodEvent>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

// Requests are queued and counted under this path. It begins with /v1 because the base URL given
// to the window in SetUp ends there.
const QString kChat = QStringLiteral("/v1/chat/completions");

// The first arg() call fills %1 and %2 together, and %2 stands twice, so partner 乙工業 also gives
// the content 内容乙工業. The later calls fill the lowest placeholders left: %3 takes the amount,
// unquoted so that it is a JSON number, then %4 and %5 take the account and the invoice number.
// With the defaults those two are empty strings, not missing keys.
QByteArray reply_of(const QString& date, const QString& partner, double amount, const QString& kanjo = {},
                    const QString& no = {}) {
    // chat_completion wraps the JSON text as the message of a chat reply, so the page has to
    // unwrap and parse it as it would a real one.
    return FakeHttpServer::chat_completion(
        QString(R"({"inv_date":"%1","partner":"%2","amount":%3,"content":"内容%2","kanjo":"%4","invoice_no":"%5"})")
            .arg(date, partner)
            .arg(amount)
            .arg(kanjo, no));
}

// Owns the window and the server for one test. TestEnv brings the temporary paths, the scripted
// prompts and the recorder of opened files that the tests use.
class InvoicePageTest : public test::TestEnv {
protected:
    // TestEnv is set up first because path(), named_client() and the prompts come from it. The
    // client is opened before the key is set, and the service address then points at the local
    // server, so no reading leaves the machine.
    void SetUp() override {
        TestEnv::SetUp();
        // The invoices read here are of 2026: the client's year.
        db = named_client("clients/a.db", QStringLiteral("田中商店"), 2026);
        w = std::make_unique<MainWindow>();
        w->open_db(db);
        w->settings().set("api_key", QStringLiteral("sk-test-0003"));
        w->ai_options.service_base_url = server.base_url() + "/v1";
        // Anything shown while the window opened is dropped here, so a test can count prompts from
        // zero.
        prompts.clear();
    }
    // A test may end, or stop at a failed ASSERT, while a reading is still going. The wait keeps
    // the window alive until both threads are gone, and EXPECT instead of ASSERT lets the rest of
    // the teardown run after a timeout. A test that has already reset the window skips the wait.
    void TearDown() override {
        if (w) {
            for (InvoicePage* p : {w->inv_sales_page, w->inv_purchase_page}) {
                if (p->run_thread()) {
                    EXPECT_TRUE(QTest::qWaitFor([p] { return !p->run_thread(); }, 60000));
                }
            }
        }
        // The window goes before the base teardown, while the environment it was built in still
        // stands.
        w.reset();
        TestEnv::TearDown();
    }

    // Any kind other than "sales" gives the purchase page, so a misspelt kind does not fail here.
    InvoicePage* page(const QString& kind) {
        InvoicePage* p = kind == "sales" ? w->inv_sales_page : w->inv_purchase_page;
        return p;
    }
    // The format follows the suffix of the name, so "c.jpg" is written as a JPEG. Missing folders
    // are made first, because QImage::save does not create them.
    QString image(const QString& rel, QColor c = Qt::white) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QImage img(200, 280, QImage::Format_RGB32);
        img.fill(c);
        QPainter painter(&img);
        painter.drawText(20, 40, "INVOICE");
        // Files of their own content: a file taken in again is refused.
        painter.drawText(20, 60, QStringLiteral("%1 %2").arg(rel).arg(++made_));
        // Drawing is ended before saving so that no painter is still active on the image when it
        // is written.
        painter.end();
        EXPECT_TRUE(img.save(p));
        return p;
    }
    // Counted up by image() and by each page of pdf(). Two files made under the same relative name
    // therefore still differ in content, and the second is not turned away as a repeat.
    int made_ = 0;
    // The text carries the page number and the running counter, so two PDFs with the same number
    // of pages still differ.
    QString pdf(const QString& rel, int pages = 2) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QList<QList<test::PdfText>> content;
        for (int i = 0; i < pages; ++i)
            content << QList<test::PdfText>{{72, 72, QString("Invoice page %1").arg(i + 1)}, {72, 96, QString::number(++made_)}};
        test::write_text_pdf(p, content);
        return p;
    }
    // Waits for the run flag and the thread pointer both to clear, since a run can be over before
    // its thread is taken down. qWaitFor keeps the event loop turning, which lets results posted
    // to the window arrive. False means that 20 seconds passed.
    bool wait_idle(InvoicePage* p) {
        return QTest::qWaitFor([p] { return !p->run_active() && !p->run_thread(); }, 20000);
    }
    // Compares the model's raw cells, not the display text, and returns the first match or -1. An
    // empty partner finds an invoice that has not been read. Rows move when the list reloads or
    // sorts, so look the row up again after such a step.
    int row_of(InvoicePage* p, const QString& partner) {
        for (int r = 0; r < p->model->rowCount(); ++r)
            if (p->model->rows()[r].cells[InvoicePage::C_PARTNER] == partner) return r;
        return -1;
    }
    // Gives the text as the user sees it: an amount held as 110000 comes back as "110,000".
    QString cell(InvoicePage* p, int row, int col) {
        return p->model->data(p->model->index(row, col), Qt::DisplayRole).toString();
    }
    // Replaces the selection. Selecting column 0 with the Rows flag takes in the whole row, and
    // adding row by row allows rows that do not lie next to each other.
    void select(InvoicePage* p, const QList<int>& rows) {
        p->table->clearSelection();
        for (int r : rows)
            p->table->selectionModel()->select(p->model->index(r, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // A stored invoice of the kind with the given fields.
    qint64 stored(const QString& kind, const QVariantMap& fields, const QString& name = "f.png") {
        // Writes straight to the database, past the intake and its prompts. A page shows the row
        // once its list is reloaded, which most tests do with refresh(). The named file is not
        // created here; a test that needs it on disk writes it itself.
        InvoiceRepository repo(db);
        const qint64 id = repo.add(kind, name, path("img/" + name), path("img/" + name));
        repo.update(id, fields);
        return id;
    }
    // Reads the row afresh from the client database, so it shows what was saved and not what the
    // page holds unsaved. The result is dereferenced unchecked: the id must exist. It goes on
    // reading the first client even after the window has opened another.
    QVariantMap at(qint64 id) { return *InvoiceRepository(db).get(id); }
    // Decodes the CP932 bytes and splits at CRLF. The line end of the last row leaves an empty
    // piece behind, which is dropped, so "a\r\nb\r\n" counts as two lines.
    QStringList csv_lines(const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList lines = cp932::decode_replace(f.readAll()).split("\r\n");
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    // Declared before the window, so if TearDown did not run its course the window would still be
    // destroyed ahead of the server it talks to.
    FakeHttpServer server;
    QString db;
    std::unique_ptr<MainWindow> w;
};

// The whole road for each kind: three invoices (an image, a PDF, a folder),
// read against the test server, one corrected, confirmed and exported.
TEST_F(InvoicePageTest, DropReadCorrectConfirmExport) {
    // A client whose tax master holds Yayoi names, as one taken over from Yayoi.
    w->con()->exec("DELETE FROM mst_zei");
    for (const char* z : {"対象外", "課税売上10%", "課税売上8%（軽）", "課対仕入10%", "非課売上", "非課仕入"})
        w->con()->execute("INSERT INTO mst_zei (zei_kubun, is_valid) VALUES (?, 1)", {QString::fromUtf8(z)});
    // The rows were changed behind the window's back. The account and tax lists are reloaded
    // first, then both pages are refreshed so that they use the new names.
    w->_reload_kanjo_zei();
    for (InvoicePage* p : {w->inv_sales_page, w->inv_purchase_page}) p->refresh();
    // Both kinds go through the same steps with the same readings. `purchase` picks the
    // expectations that differ: the learned rule, the sides of the journal and the tax names.
    for (const QString kind : {"sales", "purchase"}) {
        SCOPED_TRACE(kind.toStdString());
        const bool purchase = kind == "purchase";
        InvoicePage* p = page(kind);
        const QString label = purchase ? "請求書（支払）" : "請求書（売上）";
        const QString in = "in_" + kind + "/";
        const QString a = image(in + "a.png");
        const QString b = pdf(in + "b.pdf");
        const QString folder = path(in + "batch");
        image(in + "batch/c.jpg");
        write_file(in + "batch/d.heic", "heic");
        write_file(in + "batch/e.txt", "text");
        image(in + "batch/sub/f.png");

        prompts.clear();
        // Declines the offer to read at once, so that the two invoices stay unread and join the
        // third in one run later.
        prompts.answer(false);
        p->load_paths({a, b});
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].title, label);
        EXPECT_EQ(prompts.shown[0].text, "2件を取り込みました。続けてAI解析しますか？");
        EXPECT_EQ(p->model->rowCount(), 2);
        const QDir images(path("clients/a_inv_" + kind + "_images"));
        // The invoice keeps the first page of its PDF; no other page is rendered.
        EXPECT_EQ(images.entryList(QDir::Files, QDir::Name), (QStringList{"a.png", "b.pdf", "b_p01.png"}));

        // The folder: only c.jpg is an invoice file directly inside it. The
        // store reads newest first: c, b, a.
        server.queue("POST", kChat, FakeReply{200, reply_of("2026-10-01", "丙運送", 3300, "荷造運賃")});
        server.queue("POST", kChat, FakeReply{200, reply_of("2026-09-30", "乙工業", 22000, "外注費")});
        server.queue("POST", kChat, FakeReply{200, reply_of("2026-11-15", "甲商事", 110000, "仕入高", "T1234567890123")});
        prompts.clear();
        // Two answers for two prompts in turn: the folder dialog takes the path, then the question
        // whether to read takes the yes. That is why the question is checked at index 1.
        prompts.answer(folder);
        prompts.answer(true);
        p->choose_folder();
        EXPECT_EQ(prompts.shown.value(1).text, "1件を取り込みました。続けてAI解析しますか？");
        EXPECT_TRUE(p->run_active());
        ASSERT_TRUE(wait_idle(p));
        ASSERT_NE(prompts.last("information"), nullptr);
        EXPECT_EQ(prompts.last("information")->title, "AI解析");
        EXPECT_EQ(prompts.last("information")->text, "解析 3件 / エラー 0件");
        // 110,000 + 22,000 + 3,300 = 135,300.
        EXPECT_EQ(p->count_label->text(), "3件 / 合計 135,300円");
        // Newest date first.
        EXPECT_EQ(cell(p, 0, InvoicePage::C_PARTNER), "甲商事");
        EXPECT_EQ(cell(p, 0, InvoicePage::C_STATUS), "●");
        EXPECT_EQ(cell(p, 0, InvoicePage::C_AMOUNT), "110,000");

        // Correct one invoice in the list.
        const int r = row_of(p, "乙工業");
        ASSERT_GE(r, 0);
        // Goes through setData with the edit role, as a cell editor does. The total follows at
        // once, before any save: 22,000 becomes 23,100, so 135,300 rises by 1,100 to 136,400.
        p->model->setData(p->model->index(r, InvoicePage::C_AMOUNT), "23100", Qt::EditRole);
        EXPECT_EQ(cell(p, r, InvoicePage::C_AMOUNT), "23,100");
        // The reading said 外注費. The rule looked up after confirming must hold 仕入高, which shows
        // that the corrected account is learned and not the one first read.
        if (purchase) p->model->setData(p->model->index(r, InvoicePage::C_KARI), "仕入高", Qt::EditRole);
        EXPECT_EQ(p->count_label->text(), "3件 / 合計 136,400円");

        prompts.clear();
        p->confirm_all();
        EXPECT_EQ(prompts.last()->title, "確定");
        EXPECT_EQ(prompts.last()->text, purchase ? "3件を確定しました（相手先→借方科目を学習）。" : "3件を確定しました。");
        const auto rule = learning::lookup(*w->con(), "乙工業");
        if (purchase) {
            ASSERT_TRUE(rule.has_value());
            EXPECT_EQ(rule->kari_kanjo, "仕入高");
        } else {
            // Sales teach nothing. This also needs the sales round to come first in the loop,
            // since the purchase round stores a rule for the same partner.
            EXPECT_FALSE(rule.has_value());
        }

        const QString out = path("out_" + kind + ".csv");
        prompts.clear();
        // Answers the save dialog. The dialog is prompts.shown[0] and the completion message is
        // the last one.
        prompts.answer(out);
        p->export_csv();
        EXPECT_EQ(prompts.shown[0].title, "弥生CSVを保存");
        EXPECT_EQ(prompts.last()->text, "3件 出力しました。\n" + out);
        const QStringList lines = csv_lines(out);
        ASSERT_EQ(lines.size(), 3);
        // Splitting at the quote-comma-quote between fields leaves stray quotes on the outermost
        // fields, which remove() takes off. Columns count from 0: 3 is the date, 4 the debit
        // account, 7 its tax, 8 the debit amount, 10 the credit account, 13 its tax and 16 the
        // description.
        auto field = [&](int line, int col) { return lines[line].split("\",\"").value(col).remove('"'); };
        // Oldest first: 乙工業 (corrected), 丙運送, 甲商事.
        EXPECT_EQ(field(0, 3), "2026/09/30");
        EXPECT_EQ(field(0, 8), "23100");
        EXPECT_EQ(field(0, 16), "乙工業　内容乙工業");
        if (purchase) {
            EXPECT_EQ(field(0, 4), "仕入高");
            // Neither of the first two has an invoice number, so the date decides the share:
            // 2026-09-30 gives 80% and 2026-10-01 gives 70%. The third carries a T number and
            // counts as 適格 whatever its date.
            EXPECT_EQ(field(0, 7), "課対仕入込10%区分80%");
            EXPECT_EQ(field(1, 7), "課対仕入込10%区分70%");
            EXPECT_EQ(field(2, 7), "課対仕入込10%適格");
            for (int l = 0; l < 3; ++l) {
                EXPECT_EQ(field(l, 10), "買掛金");
                EXPECT_EQ(field(l, 13), "対象外");
            }
        } else {
            for (int l = 0; l < 3; ++l) {
                EXPECT_EQ(field(l, 4), "売掛金");
                EXPECT_EQ(field(l, 7), "対象外");
                EXPECT_EQ(field(l, 10), "売上高");
                EXPECT_EQ(field(l, 13), "課税売上10%");
            }
        }
        // Exported invoices stay in the list, marked.
        EXPECT_EQ(p->model->rowCount(), 3);
        for (int row = 0; row < 3; ++row) EXPECT_EQ(p->model->rows()[row].cells[0], "exported");
        // The log holds one row per invoice under the page's own label, so the rows of the other
        // kind do not disturb the count.
        EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM denshi_log WHERE category = ?", {label}).toInt(), 3);
    }
}

// A failed reading must not stop the run or lose the invoice: the rest are read, the failure is
// named, and the next run takes up what failed and nothing else.
TEST_F(InvoicePageTest, FailedReadingsAreNamedAndReadAgain) {
    InvoicePage* p = page("purchase");
    prompts.answer(false);
    p->load_paths({image("in/x.png"), image("in/y.png")});
    // Newest first: y, then x.
    server.queue("POST", kChat, FakeReply{500, "{\"error\":{\"message\":\"overloaded\"}}"});
    server.queue("POST", kChat, FakeReply{200, reply_of("2026-09-01", "丁社", 1000, "雑費")});
    prompts.clear();
    p->start_ai();
    ASSERT_TRUE(wait_idle(p));
    const QString msg = prompts.last("information")->text;
    EXPECT_TRUE(msg.startsWith("解析 1件 / エラー 1件\n読めなかった請求書: y.png\n")) << msg.toStdString();
    // y.png was not read and so has no partner yet, which is how the empty name finds its row.
    EXPECT_EQ(cell(p, row_of(p, ""), InvoicePage::C_STATUS), "⚠");

    server.queue("POST", kChat, FakeReply{200, reply_of("2026-09-02", "戊社", 2000, "雑費")});
    prompts.clear();
    p->start_ai();
    ASSERT_TRUE(wait_idle(p));
    EXPECT_EQ(prompts.last("information")->text, "解析 1件 / エラー 0件");
    // Two requests in the first run and one in the second. The error was not retried within its
    // own run, and x.png, already read, was not sent again.
    EXPECT_EQ(server.count(kChat), 3);
    EXPECT_GE(row_of(p, "戊社"), 0);

    // Nothing left to read.
    prompts.clear();
    p->start_ai();
    EXPECT_EQ(prompts.last()->text, "未解析の請求書がありません。");
    EXPECT_FALSE(p->run_active());
}

// While a reading runs, its results are written to the same rows that the user could edit. The
// page therefore saves pending edits, locks the list and the buttons, and unlocks them when the
// run ends.
TEST_F(InvoicePageTest, ListIsReadOnlyWhileARunIsInProgress) {
    InvoicePage* p = page("purchase");
    const qint64 done = stored("purchase", {{"status", "analyzed"}, {"inv_date", "2026-01-05"}, {"partner", "既存社"},
                                            {"amount", 500}, {"kari_kanjo", "雑費"}, {"kasi_kanjo", "買掛金"}});
    prompts.answer(false);
    p->load_paths({image("in/slow.png")});
    // Left unsaved on purpose, so that the start of the run has something to save.
    p->model->setData(p->model->index(row_of(p, "既存社"), InvoicePage::C_CONTENT), "編集済み", Qt::EditRole);
    FakeReply slow{200, reply_of("2026-02-01", "遅い社", 1200, "雑費")};
    // The delay holds the run open while the checks below are made. With an immediate answer the
    // page could be unlocked again before they ran.
    slow.delay_ms = 1500;
    server.queue("POST", kChat, slow);
    p->start_ai();
    ASSERT_TRUE(p->run_active());
    // The edit made before the run was saved when it started.
    EXPECT_EQ(at(done)["content"].toString(), "編集済み");
    EXPECT_FALSE(p->btn_ai->isEnabled());
    EXPECT_EQ(p->btn_ai->text(), "AI解析中…");
    for (QPushButton* b : {p->btn_save, p->btn_confirm, p->btn_export, p->btn_delete, p->btn_bulk, p->btn_credit})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_FALSE(p->model->flags(p->model->index(0, InvoicePage::C_PARTNER)) & Qt::ItemIsEditable);
    // The model itself refuses the write, so a path that does not ask for the flags first cannot
    // change a row either.
    EXPECT_FALSE(p->model->setData(p->model->index(0, InvoicePage::C_PARTNER), "x", Qt::EditRole));
    const int col_before = p->sort_column();
    // Sorting saves and reorders the rows, so the page ignores it during a run and the sort column
    // stays as it was.
    p->sort_by(InvoicePage::C_AMOUNT);
    EXPECT_EQ(p->sort_column(), col_before);
    select(p, {0});
    // The caller takes ownership of the menu, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(p->build_context_menu());
    ASSERT_TRUE(menu);
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->isEnabled());
        }
    p->start_ai();  // a second click starts nothing
    // The progress text reaches the status bar through the event loop, so it has to be waited for;
    // straight after start_ai() it need not be there yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->statusBar()->currentMessage() == "請求書を解析中 1/1 …"; }, 60000));

    ASSERT_TRUE(wait_idle(p));
    // One request in all shows that the second click queued no further reading behind the first.
    EXPECT_EQ(server.count(kChat), 1);
    EXPECT_TRUE(p->btn_ai->isEnabled());
    EXPECT_EQ(p->btn_ai->text(), "AI解析 ▶");
    EXPECT_TRUE(p->btn_save->isEnabled());
    EXPECT_TRUE(p->model->flags(p->model->index(0, InvoicePage::C_PARTNER)) & Qt::ItemIsEditable);
    EXPECT_EQ(w->statusBar()->currentMessage(), "");
    EXPECT_GE(row_of(p, "遅い社"), 0);
}

// Results are stored invoice by invoice, not at the end of the run, so closing loses at most the
// reading in hand.
TEST_F(InvoicePageTest, ClosingTheWindowDuringARunKeepsWhatWasRead) {
    InvoicePage* p = page("sales");
    prompts.answer(false);
    p->load_paths({image("in/first.png"), image("in/second.png")});
    const QList<qint64> ids = p->row_ids();  // second, first
    server.queue("POST", kChat, FakeReply{200, reply_of("2026-03-01", "早い社", 1000)});
    // The second reply never comes: only closing can end the reading.
    FakeReply never{200, reply_of("2026-03-02", "来ない社", 2000)};
    never.held = true;
    server.queue("POST", kChat, never);
    p->start_ai();
    // The first result is looked for in the database, because the page and its model end with the
    // window. The next wait makes sure that the second request has reached the server, so that the
    // window closes in the middle of a reading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return at(ids[0])["status"].toString() == "analyzed"; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kChat) == 2; }, 60000));
    // close() must stop the request that is still waiting and see the worker out before it
    // returns; the count of workers is checked right after, with no wait between.
    w->close();
    EXPECT_EQ(w->running_page_workers(), 0);
    EXPECT_EQ(at(ids[0])["partner"].toString(), "早い社");
    // The invoice in hand is left to be read again.
    EXPECT_EQ(at(ids[1])["status"].toString(), "scanned");
}

// Opening another client during a reading stops the reading and waits for
// it: nothing of it is reported against the new client's invoices.
TEST_F(InvoicePageTest, OpeningAnotherClientStopsTheReading) {
    const QString other = path("clients/b.db");
    init_db(other).close();
    ClientSettings cs;
    cs.client_name = QStringLiteral("佐藤商店");
    ClientSettingsRepository(other).save(cs);
    const InvoiceRepository b(other);
    // These two are in the error state, the one the completion message lists by name. A report
    // made against the newly opened client would show B1.png, which is checked below.
    for (const char* name : {"B1.png", "B2.png"}) b.update(b.add("purchase", name, {}, {}), {{"status", "error"}});

    InvoicePage* p = page("purchase");
    prompts.answer(false);
    p->load_paths({image("in/x.png"), image("in/y.png")});
    const QList<qint64> ids = p->row_ids();
    // The first reply waits until the other client is open, however slow the machine.
    FakeReply failing{500, "{\"error\":{\"message\":\"overloaded\"}}"};
    failing.held = true;
    // Queued twice although the run should send one request: a reading that wrongly went on would
    // get its second failure quickly and reach its report.
    server.queue("POST", kChat, failing);
    server.queue("POST", kChat, failing);
    p->start_ai();
    // The first request is in flight from here on, so the switch of client meets a reading that is
    // really under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kChat) == 1; }, 20000));
    prompts.clear();
    // Returns with the reading stopped. The checks on the run and its thread follow without a
    // wait.
    w->open_db(other);
    server.release_held();  // too late now: the reading has stopped
    EXPECT_FALSE(p->run_active());
    EXPECT_TRUE(!p->run_thread() || p->run_thread()->isFinished());
    EXPECT_TRUE(p->btn_ai->isEnabled());
    // Waits for a message that must not come, so a passing test spends the full 1.5 seconds here.
    // It gives late signals from the old thread time to show up.
    EXPECT_FALSE(QTest::qWaitFor([&] { return prompts.titles().contains("AI解析"); }, 1500));
    for (const auto& shown : prompts.shown) EXPECT_FALSE(shown.text.contains("B1.png")) << shown.text.toStdString();
    // The invoice in hand on the old client is left to be read again.
    for (qint64 id : ids) EXPECT_EQ(at(id)["status"].toString(), "scanned");
    // The list now holds B1 and B2 of the new client, both untouched.
    EXPECT_EQ(p->row_ids().size(), 2);
}

// A header click saves pending edits before it reorders the list, and rows with equal values keep
// a settled order.
TEST_F(InvoicePageTest, SortingSavesEditsAndKeepsTies) {
    InvoicePage* p = page("sales");
    const qint64 a = stored("sales", {{"inv_date", "2026-01-10"}, {"partner", "A"}, {"amount", 900}});
    const qint64 b = stored("sales", {{"inv_date", "2026-03-10"}, {"partner", "B"}, {"amount", 10000}});
    const qint64 c = stored("sales", {{"inv_date", "2026-01-10"}, {"partner", "C"}, {"amount", 50}});
    p->refresh();
    EXPECT_EQ(p->row_ids(), (QList<qint64>{b, c, a}));  // newest first, then highest id
    // Row 2 is invoice a, by the order checked just above. The edit stays unsaved until the first
    // header click.
    p->model->setData(p->model->index(2, InvoicePage::C_CONTENT), "手直し", Qt::EditRole);

    // The steps build on each other: a second click on the same column turns the direction, and a
    // click on another column starts it ascending. They cannot be reordered on their own.
    struct Step {
        int col;
        QList<qint64> want;
    } steps[] = {
        {InvoicePage::C_DATE, {c, a, b}},    // the fresh page's date column turns ascending; ties keep c before a
        {InvoicePage::C_DATE, {b, c, a}},    // and back
        {InvoicePage::C_AMOUNT, {c, a, b}},  // numbers, not texts
        {InvoicePage::C_AMOUNT, {b, a, c}},
        {InvoicePage::C_PARTNER, {a, b, c}},
    };
    for (const Step& s : steps) {
        // Emits the header's signal, so the connection from the header to the page is tested along
        // with the sort. As numbers the amounts run 50, 900, 10000; as texts 10000 would come
        // first.
        p->table->horizontalHeader()->sectionClicked(s.col);
        EXPECT_EQ(p->row_ids(), s.want) << "column " << s.col;
    }
    EXPECT_EQ(at(a)["content"].toString(), "手直し");
    EXPECT_EQ(cell(p, 0, InvoicePage::C_CONTENT), "手直し");
}

// Confirming needs a debit account and an amount above zero. What it learns is narrower still: the
// debit side of purchases, and never 仮払金.
TEST_F(InvoicePageTest, ConfirmSkipsIncompleteRowsAndLearnsOnlyPurchaseDebits) {
    for (const QString kind : {"purchase", "sales"}) {
        SCOPED_TRACE(kind.toStdString());
        InvoicePage* p = page(kind);
        // Builds an invoice that would pass on its own; each case below spoils one thing. The
        // partner name starts with the kind, because both pages share the client's learned rules
        // and a sale must not find a rule left by a purchase.
        auto inv = [&](const QString& partner, double amount, const QString& kari, const QString& kasi) {
            return stored(kind, {{"status", "analyzed"}, {"inv_date", "2026-05-01"}, {"partner", partner},
                                 {"content", "作業"}, {"amount", amount}, {"kari_kanjo", kari}, {"kasi_kanjo", kasi},
                                 {"kari_zei", "課税仕入"}, {"kasi_zei", "課税売上"}, {"invoice_no", "T5555555555555"},
                                 {"qualified", 1}});
        };
        const qint64 good = inv(kind + "良", 1000, "外注費", "買掛金");
        const qint64 zero = inv(kind + "零", 0, "外注費", "買掛金");
        const qint64 blank = inv(kind + "空", 1000, "", "買掛金");
        // A suspense account is good enough to confirm, but it says nothing about the partner. So
        // it counts among the two confirmed, and the lookup below finds no rule for it.
        const qint64 suspense = inv(kind + "仮", 1000, "仮払金", "買掛金");
        p->refresh();
        prompts.clear();
        p->confirm_all();
        EXPECT_EQ(prompts.last()->text, kind == "purchase" ? "2件を確定しました（相手先→借方科目を学習）。"
                                                           : "2件を確定しました。");
        EXPECT_EQ(at(good)["status"].toString(), "confirmed");
        EXPECT_EQ(at(suspense)["status"].toString(), "confirmed");
        EXPECT_EQ(at(zero)["status"].toString(), "analyzed");
        EXPECT_EQ(at(blank)["status"].toString(), "analyzed");
        const auto learned = learning::lookup(*w->con(), kind + "良");
        EXPECT_EQ(learned.has_value(), kind == "purchase");
        if (learned) {
            EXPECT_EQ(learned->kari_kanjo, "外注費");
            EXPECT_EQ(learned->invoice_no, "T5555555555555");
        }
        EXPECT_FALSE(learning::lookup(*w->con(), kind + "仮").has_value());
        EXPECT_EQ(cell(p, row_of(p, kind + "良"), InvoicePage::C_STATUS), "✓");
    }
}

// The tax column offers a fixed list. A name stored earlier that is not in it has to survive being
// shown, opened in the editor and saved.
TEST_F(InvoicePageTest, TaxCellKeepsAStoredNameOutsideTheList) {
    InvoicePage* p = page("purchase");
    const qint64 odd = stored("purchase", {{"partner", "旧税"}, {"amount", 100}, {"kari_zei", "旧仕入区分"},
                                           {"kari_kanjo", "雑費"}, {"kasi_kanjo", "買掛金"}});
    const qint64 empty = stored("purchase", {{"partner", "無税"}, {"amount", 100}});
    p->refresh();
    const int r = row_of(p, "旧税");
    EXPECT_EQ(cell(p, r, InvoicePage::C_ZEI), "旧仕入区分");
    EXPECT_EQ(cell(p, row_of(p, "無税"), InvoicePage::C_ZEI), p->default_tax());

    // Opening and leaving the fixed tax editor keeps the stored name.
    const QModelIndex idx = p->model->index(r, InvoicePage::C_ZEI);
    p->table->setCurrentIndex(idx);
    p->table->edit(idx);
    // The view is asked for the editor of this cell first; failing that, the combo box is looked
    // for among the children of the viewport, where item views place their editors.
    auto* editor = qobject_cast<QComboBox*>(p->table->indexWidget(idx));
    if (!editor) editor = p->table->viewport()->findChild<QComboBox*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->isEditable());
    EXPECT_EQ(editor->currentText(), "旧仕入区分");
    // The stored name is put at the top of the choices. A combo that cannot be edited shows
    // nothing but its entries, so without this the cell would fall to another tax on leaving.
    EXPECT_EQ(editor->itemText(0), "旧仕入区分");
    // Commits by hand what the delegate would write on leaving the cell, so the check does not
    // depend on focus.
    p->table->itemDelegateForColumn(InvoicePage::C_ZEI)->setModelData(editor, p->model, idx);
    p->table->setCurrentIndex(p->model->index(r, InvoicePage::C_DATE));
    EXPECT_EQ(cell(p, r, InvoicePage::C_ZEI), "旧仕入区分");
    prompts.clear();
    p->save();
    EXPECT_EQ(prompts.last()->text, "保存しました。");
    EXPECT_EQ(at(odd)["kari_zei"].toString(), "旧仕入区分");
    // On a purchase the tax belongs to the debit side, and saving sets the credit side to 対象外.
    EXPECT_EQ(at(odd)["kasi_zei"].toString(), "対象外");
    EXPECT_EQ(at(empty)["kari_zei"].toString(), p->default_tax());
}

// An invoice without a tax takes the tax of its page's default journal, on
// screen, on save and in the file; a tax the user set, 対象外 included, stays.
TEST_F(InvoicePageTest, AnEmptyTaxTakesTheDefaultJournalsTax) {
    // `stored` is the tax in the database beforehand, `shown` is the cell text and also what
    // saving writes back, and `written` is the name in the CSV. The purchases have no invoice
    // number and are dated 2026-05-10, hence the 80% in their names.
    struct Case {
        QString kind, partner, stored, shown, written;
    };
    const Case cases[] = {
        {"purchase", "無税仕入", "", "課税仕入", "課対仕入込10%区分80%"},
        {"purchase", "軽減仕入", "課税仕入8", "課税仕入8", "課対仕入込軽減8%区分80%"},
        {"purchase", "対象外仕入", "対象外", "対象外", "対象外"},
        {"sales", "無税売上", "", "課税売上", "課税売上10%"},
        {"sales", "非課売上先", "非課売上", "非課売上", "非課売上"},
        {"sales", "対象外売上", "対象外", "対象外", "対象外"},
    };
    QMap<QString, qint64> ids;
    for (const Case& c : cases) {
        const bool sales = c.kind == "sales";
        QVariantMap f{{"status", "confirmed"}, {"inv_date", "2026-05-10"}, {"partner", c.partner}, {"amount", 11000},
                      {"kari_kanjo", sales ? "売掛金" : "仕入高"}, {"kasi_kanjo", sales ? "売上高" : "買掛金"}};
        // The taxed side depends on the kind, debit for a purchase and credit for a sale, so the
        // column is asked for and not spelled out.
        f[invoice::taxed_column(c.kind)] = c.stored;
        ids[c.partner] = stored(c.kind, f, c.partner + ".png");
    }
    for (const QString kind : {"purchase", "sales"}) {
        InvoicePage* p = page(kind);
        p->refresh();
        for (const Case& c : cases)
            if (c.kind == kind) EXPECT_EQ(cell(p, row_of(p, c.partner), InvoicePage::C_ZEI), c.shown) << c.partner.toStdString();
        prompts.clear();
        // Saving first puts the shown tax into the database, so the export and the check on the
        // stored column see the same value.
        p->save();
        const QString out = path(kind + ".csv");
        prompts.answer(out);
        p->export_csv();
        EXPECT_TRUE(prompts.last()->text.startsWith("3件 出力しました。")) << prompts.last()->text.toStdString();
        const QStringList lines = csv_lines(out);
        ASSERT_EQ(lines.size(), 3);
        for (const Case& c : cases) {
            if (c.kind != kind) continue;
            const QString column = invoice::taxed_column(kind);
            EXPECT_EQ(at(ids[c.partner])[column].toString(), c.shown) << c.partner.toStdString();
            QStringList f;
            // Rows are matched by partner, so the test does not depend on the order of the file.
            // Cutting off the first and last quote leaves plain fields to split.
            for (const QString& l : lines)
                if (l.contains(c.partner)) f = l.mid(1).chopped(1).split(R"(",")");
            ASSERT_EQ(f.size(), 25) << c.partner.toStdString();
            const bool sales = kind == "sales";
            // The taxed side carries the name under test and the other side 対象外. The indices swap
            // with the kind: 7 is the debit tax and 13 the credit tax.
            EXPECT_EQ(f[sales ? 13 : 7], c.written) << c.partner.toStdString();
            EXPECT_EQ(f[sales ? 7 : 13], "対象外") << c.partner.toStdString();
            EXPECT_EQ(f[8], "11000");
            EXPECT_EQ(f[14], "11000");
        }
    }

    // A new default journal: rows without a tax of their own follow it.
    InvoicePage* p = page("purchase");
    // A row with no tax of its own, stored after the earlier save, so it still follows the default
    // when that changes.
    const qint64 later = stored("purchase", {{"partner", "後日"}, {"amount", 500}, {"kari_zei", ""}}, "later.png");
    p->refresh();
    EXPECT_EQ(cell(p, row_of(p, "後日"), InvoicePage::C_ZEI), "課税仕入");
    p->def_zei->setCurrentText("課税仕入8");
    // Saving the defaults updates the list by itself; no refresh() is called before the next
    // check. The row with its own 対象外 must not move.
    p->save_defaults();
    EXPECT_EQ(cell(p, row_of(p, "後日"), InvoicePage::C_ZEI), "課税仕入8");
    EXPECT_EQ(cell(p, row_of(p, "対象外仕入"), InvoicePage::C_ZEI), "対象外");
    p->save();
    EXPECT_EQ(at(later)["kari_zei"].toString(), "課税仕入8");
}

// Bulk changes work on the selected rows in the list and are not stored at once; deleting
// afterwards must save the edits of the rows that stay.
TEST_F(InvoicePageTest, BulkChangesContextMenuAndDelete) {
    InvoicePage* p = page("purchase");
    const qint64 a = stored("purchase", {{"partner", "A"}, {"inv_date", "2026-01-03"}, {"kasi_kanjo", "買掛金"}}, "a.png");
    const qint64 b = stored("purchase", {{"partner", "B"}, {"inv_date", "2026-01-02"}, {"kasi_kanjo", "買掛金"}}, "b.png");
    const qint64 c = stored("purchase", {{"partner", "C"}, {"inv_date", "2026-01-01"}, {"kasi_kanjo", "買掛金"}}, "c.png");
    // Gives b a real file, to show that deleting the invoice leaves its document on disk.
    const QString kept = write_file("img/b.png", "png");
    p->refresh();

    // Nothing selected.
    prompts.clear();
    p->bulk_change_credit();
    p->bulk_edit();
    EXPECT_EQ(prompts.texts(), (QStringList{"行を選択してください。", "行を選択してください。"}));
    EXPECT_EQ(prompts.titles(), (QStringList{"一括変更", "一括修正"}));
    // Without a selection there is no menu at all, so the caller has to allow for null.
    EXPECT_EQ(p->build_context_menu(), nullptr);

    select(p, {0, 1});
    std::unique_ptr<QMenu> menu(p->build_context_menu());
    QStringList entries;
    for (QAction* act : menu->actions()) entries << (act->isSeparator() ? "-" : act->text());
    EXPECT_EQ(entries, (QStringList{"選択を確定（2件）", "一括修正…", "貸方を一括変更…", "-", "選択を削除（2件）"}));

    prompts.clear();
    prompts.answer(QString("未払金"));
    p->bulk_change_credit();
    EXPECT_EQ(prompts.last()->title, "貸方を一括変更");
    EXPECT_EQ(prompts.last()->text, "選択中 2件の貸方科目:");
    EXPECT_EQ(cell(p, 0, InvoicePage::C_KASI), "未払金");
    EXPECT_EQ(cell(p, 1, InvoicePage::C_KASI), "未払金");
    EXPECT_EQ(cell(p, 2, InvoicePage::C_KASI), "買掛金");
    EXPECT_EQ(at(a)["kasi_kanjo"].toString(), "買掛金");  // nothing saved yet

    // Installed before bulk_edit(), because the modal dialog blocks that call until the handler
    // accepts it. An ASSERT in the handler leaves the handler alone, not the test.
    test::on_next_modal([](QDialog* dlg) {
        auto* bulk = qobject_cast<LineBulkEditDialog*>(dlg);
        ASSERT_NE(bulk, nullptr);
        EXPECT_EQ(dlg->windowTitle(), "請求書（支払） 一括修正");
        for (const auto& row : bulk->rows()) {
            if (row.key == "content") row.edit->setText("保守料");
            if (row.key == "kari_kanjo") row.combo->setEditText("修繕費");
            // A tax name outside the list, ticked like the other two fields. The row must keep its
            // default tax while the other fields are applied.
            if (row.key == "zei") row.combo->setEditText("存在しない税");
            if (row.key == "content" || row.key == "kari_kanjo" || row.key == "zei") row.check->setChecked(true);
        }
        dlg->accept();
    });
    p->bulk_edit();
    EXPECT_EQ(cell(p, 0, InvoicePage::C_CONTENT), "保守料");
    EXPECT_EQ(cell(p, 1, InvoicePage::C_KARI), "修繕費");
    EXPECT_EQ(cell(p, 1, InvoicePage::C_ZEI), p->default_tax());  // a fixed list takes only its own entries
    // Row 2 was not in the selection made above, so nothing in it changes.
    EXPECT_EQ(cell(p, 2, InvoicePage::C_CONTENT), "");

    prompts.clear();
    prompts.answer(true);
    // Row 1 is b by date order. The unsaved edits of row 0 must still be saved by the delete, as
    // the last two checks show.
    select(p, {1});
    p->delete_selected();
    EXPECT_EQ(prompts.last()->title, "削除");
    EXPECT_EQ(prompts.last()->text, "1件を削除しますか？");
    EXPECT_EQ(p->row_ids(), (QList<qint64>{a, c}));
    EXPECT_FALSE(InvoiceRepository(db).get(b).has_value());
    EXPECT_TRUE(QFileInfo::exists(kept));
    // The edits of the other rows were kept by the delete.
    EXPECT_EQ(at(a)["content"].toString(), "保守料");
    EXPECT_EQ(at(a)["kasi_kanjo"].toString(), "未払金");
}

// An invoice the e-bookkeeping log names was written: deleting it says so,
// and its file stays where the search opens it.
TEST_F(InvoicePageTest, DeletingAWrittenInvoiceSaysSoAndKeepsItsFile) {
    // Both files exist and both invoices look alike. The difference between them is the log row
    // inserted for a, which must add the notice to the question.
    InvoicePage* p = page("purchase");
    const qint64 a = stored("purchase", {{"partner", "A"}, {"inv_date", "2026-01-03"}}, "a.png");
    const qint64 b = stored("purchase", {{"partner", "B"}, {"inv_date", "2026-01-02"}}, "b.png");
    const QString file_a = write_file("img/a.png", "png");
    const QString file_b = write_file("img/b.png", "png");
    w->con()->execute("INSERT INTO denshi_log(txn_date, amount, partner, category, image_path, csv_file) "
                      "VALUES('2026-01-03', 1000, 'A', '請求書（支払）', ?, 'out.csv')",
                      {file_a});
    p->refresh();
    struct Case { qint64 id; const char* text; } cases[] = {
        {a, "これは弥生CSVに書き出し済みです。画像は電子帳簿の検索から開けるよう残します。\n1件を削除しますか？"},
        {b, "1件を削除しますか？"}};
    for (const Case& c : cases) {
        prompts.clear();
        prompts.answer(true);
        // The row is worked out from the id on each pass, since deleting the first invoice moves
        // the second one up.
        select(p, {int(p->row_ids().indexOf(c.id))});
        QTest::mouseClick(p->btn_delete, Qt::LeftButton);
        EXPECT_EQ(prompts.last()->text, c.text);
        EXPECT_FALSE(InvoiceRepository(db).get(c.id).has_value());
    }
    EXPECT_TRUE(QFileInfo::exists(file_a));
    EXPECT_TRUE(QFileInfo::exists(file_b));
}

// The document is opened by the system, so the page checks that it exists and is of a document
// type, and follows links to what they point at. When it refuses, it does so without a message.
TEST_F(InvoicePageTest, EvidenceOpensOnlyExistingDocumentFiles) {
    InvoicePage* p = page("sales");
    const QString pdf_file = write_file("ev/a.pdf", "%PDF");
    const QString img = write_file("ev/b.PNG", "png");
    const QString script = write_file("ev/c.sh", "#!/bin/sh");
    // The name ends in .pdf but the target is a shell script. Judging by the name alone would open
    // it.
    QFile::link(script, path("ev/d.pdf"));
    // The file is tried first, and the image is used when no file is recorded. A recorded file
    // that is gone does not fall back to the image: the case with gone.pdf has a good image and
    // still opens nothing.
    struct Case {
        QString file, image;
        QString opened;  // empty: nothing opened
    } cases[] = {
        {pdf_file, img, pdf_file},
        {"", img, img},
        {script, "", ""},
        {path("ev/d.pdf"), "", ""},  // a link dressed as a PDF
        {path("ev/gone.pdf"), img, ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        InvoiceRepository repo(db);
        const qint64 id = repo.add("sales", "x", c.image, c.file);
        p->refresh();
        opener.opened.clear();
        prompts.clear();
        // The id is turned into a row after the refresh, because open_evidence() takes a row
        // number.
        p->open_evidence(p->row_ids().indexOf(id));
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(opener.opened.isEmpty()) << c.file.toStdString();
        } else {
            ASSERT_EQ(opener.opened.size(), 1);
            EXPECT_EQ(opener.opened[0].toLocalFile(), c.opened);
        }
        EXPECT_TRUE(prompts.shown.isEmpty());
        // Removes the invoice so that the next case starts from an empty list again.
        repo.remove({id});
    }
}

// Copies go into the client's own folder. Names already there get a number, and bad files do not
// stop the good ones beside them.
TEST_F(InvoicePageTest, IntakeNeverOverwritesAndPassesOverBadFiles) {
    InvoicePage* p = page("sales");
    prompts.answer(false);
    p->load_paths({image("one/a.png"), pdf("one/b.pdf", 1), write_file("one/broken.pdf", "not a pdf"),
                   write_file("one/x.heic", "h"), path("one/missing.png")});
    // One warning and one question for five paths: broken.pdf is named because it looked like an
    // invoice, while the .heic and the missing file are passed over in silence.
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].kind, "warning");
    EXPECT_EQ(prompts.shown[0].title, "取込");
    EXPECT_TRUE(prompts.shown[0].text.startsWith("broken.pdf: "));
    EXPECT_EQ(prompts.shown[1].text, "2件を取り込みました。続けてAI解析しますか？");

    prompts.clear();
    prompts.answer(false);
    // Same names from another folder, with different content so that they are not refused as
    // repeats. The page image takes its name from the numbered copy: b_2.pdf gives b_2_p01.png.
    p->load_paths({image("two/a.png", Qt::gray), pdf("two/b.pdf", 1)});
    const QDir images(path("clients/a_inv_sales_images"));
    EXPECT_EQ(images.entryList(QDir::Files, QDir::Name),
              (QStringList{"a.png", "a_2.png", "b.pdf", "b_2.pdf", "b_2_p01.png", "b_p01.png"}));
    // Nothing may be left of folders used while the files were taken in, hidden ones included.
    EXPECT_TRUE(images.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    // The newest intake points at its own copies.
    InvoiceRepository repo(db);
    const auto list = repo.list_by_kind("sales");
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(QFileInfo(list[0]["image_path"].toString()).fileName(), "b_2_p01.png");
    EXPECT_EQ(QFileInfo(list[0]["file_path"].toString()).fileName(), "b_2.pdf");
    // The name shown to the user stays that of the source file, although the copy is called
    // b_2.pdf.
    EXPECT_EQ(list[0]["src_name"].toString(), "b.pdf");
    EXPECT_EQ(QFileInfo(list[1]["file_path"].toString()).fileName(), "a_2.png");
    // For an image both paths name the same copy; for a PDF they differ, as checked for the row
    // above.
    EXPECT_EQ(list[1]["image_path"].toString(), list[1]["file_path"].toString());
    EXPECT_EQ(list[1]["status"].toString(), "scanned");
}

// Both the actions and the buttons must survive a window that has no client open, and each says
// once what to do first.
TEST_F(InvoicePageTest, WithoutAClientTheOperationsSaySo) {
    // The fixture's window is closed and the remembered client cleared, so that the new window
    // starts with nothing open. TearDown then finds `w` empty and skips its wait.
    w.reset();
    SettingsMap m = load_settings();
    m.set("last_db", QString());
    save_settings(m);
    MainWindow bare;
    InvoicePage* p = bare.inv_purchase_page;
    EXPECT_EQ(p->count_label->text(), "0件 / 合計 0円");
    EXPECT_EQ(p->def_zei->count(), InvoicePage::ZEI_PURCHASE.size());
    prompts.clear();
    p->load_paths({image("in/a.png")});
    p->choose_files();
    p->choose_folder();
    p->start_ai();
    p->export_csv();
    // Five calls, five messages. The loop below also shows that no file or folder dialog came up
    // before the check for a client.
    EXPECT_EQ(prompts.shown.size(), 5);
    for (const auto& s : prompts.shown) {
        EXPECT_EQ(s.title, "請求書（支払）");
        EXPECT_EQ(s.text, "先に顧客を開いてください。");
    }
    // Its buttons say so too; a header click sorts nothing.
    prompts.clear();
    p->save_defaults();
    p->confirm_all();
    p->save();
    EXPECT_EQ(prompts.texts(), QStringList(3, "先に顧客を開いてください。"));
    prompts.clear();
    p->sort_by(InvoicePage::C_AMOUNT);
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(p->sort_column(), InvoicePage::C_DATE);
}

// Checks the texts and the parts that differ between the two kinds, then how the default journal
// is saved and shown again.
TEST_F(InvoicePageTest, LayoutAndDefaultJournal) {
    struct Case {
        QString kind, box_title;
        bool credit_button;
    } cases[] = {
        {"sales", "既定の仕訳（売上請求書: 借方=売掛金 / 貸方=売上・変更可）", false},
        {"purchase", "既定の仕訳（支払請求書: 貸方=買掛金・変更可 / 借方=AIが内容で判断）", true},
    };
    for (const Case& c : cases) {
        InvoicePage* p = page(c.kind);
        EXPECT_EQ(p->band->objectName(), "TitleBand");
        EXPECT_EQ(p->band->text(), p->label());
        EXPECT_EQ(p->defaults_box->title(), c.box_title);
        // The button for changing credits exists on the purchase page alone; on the sales page the
        // pointer is null, so code shared by both pages has to test it.
        EXPECT_EQ(p->btn_credit != nullptr, c.credit_button);
        QStringList headers;
        for (int col = 0; col < p->model->columnCount(); ++col)
            headers << p->model->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_EQ(headers, InvoicePage::COLS);
        QStringList buttons;
        for (QPushButton* b : p->findChildren<QPushButton*>()) buttons << b->text();
        for (const char* t : {"取込(PDF/画像)", "フォルダ取込", "AI解析 ▶", "選択を削除", "一括修正", "保存", "確定（学習）",
                              "弥生CSV出力（単一仕訳）", "既定を保存"})
            EXPECT_TRUE(buttons.contains(QString::fromUtf8(t))) << t;
    }

    InvoicePage* p = page("purchase");
    // On a purchase the debit may be left to the AI, so the first entry stands for no fixed
    // account. The sales page has no such entry, which the last check confirms.
    EXPECT_EQ(p->def_kari->itemText(0), "（AI診断）");
    EXPECT_EQ(p->def_kari->currentText(), "（AI診断）");
    EXPECT_EQ(p->def_kasi->currentText(), "買掛金");
    EXPECT_EQ(p->def_zei->currentText(), "課税仕入");
    EXPECT_FALSE(p->def_zei->isEditable());
    // Typed with spaces on both sides; the stored name checked below has none.
    p->def_kari->setCurrentText(" 仕入高 ");
    p->def_kasi_hojo->setText("月末払い");
    prompts.clear();
    p->save_defaults();
    EXPECT_EQ(prompts.last()->title, "請求書（支払）");
    EXPECT_EQ(prompts.last()->text, "既定の仕訳を保存しました（次回のAI解析から適用）。");
    const QVariantMap j = InvoiceRepository(db).get_defaults("purchase");
    EXPECT_EQ(j["kari_kanjo"].toString(), "仕入高");
    EXPECT_EQ(j["kasi_hojo"].toString(), "月末払い");

    // A saved tax outside the client's list is offered as a choice of its own.
    InvoiceRepository(db).save_defaults("sales", {{"kari_kanjo", "売掛金"}, {"kasi_kanjo", "売上高"}, {"zei", "特別売上"}});
    InvoicePage* s = page("sales");
    s->refresh();
    EXPECT_EQ(s->def_zei->currentText(), "特別売上");
    // One entry more than the client's own list: the saved name is added so that the combo can
    // show it and does not change the setting quietly.
    EXPECT_EQ(s->def_zei->count(), s->zei_choices().size() + 1);
    EXPECT_EQ(s->def_kari->itemText(0) == "（AI診断）", false);
}

// The default journal's one tax follows the account typed on either side; an
// account without a tax (買掛金) leaves it.
TEST_F(InvoicePageTest, TheDefaultTaxFollowsTheAccountTyped) {
    {
        // Changes the accounts through a second connection, which is closed at the end of the
        // block, before the page looks any account up.
        auto con = sql::Database::open(db);
        con.execute("DELETE FROM mst_kamoku");
        con.execute("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, default_zei, display_order, is_valid) VALUES"
                    " ('会議費', '費用', '課税仕入8', 1, 1), ('買掛金', '負債', '対象外', 2, 1),"
                    " ('支払利息', '費用', '非課仕入', 3, 1)");
    }
    InvoicePage* p = page("purchase");
    w->show();
    // Types as an input method commits text: the old text is selected so that the commit replaces
    // it, then focus moves to another field to end the editing. The window has to be active, or
    // setFocus() would not give the field the focus.
    const auto type = [&](QComboBox* c, const char* name) {
        QApplication::setActiveWindow(w.get());
        c->setFocus();
        c->lineEdit()->selectAll();
        QInputMethodEvent typed;
        typed.setCommitString(QString::fromUtf8(name));
        QApplication::sendEvent(c->lineEdit(), &typed);
        p->def_kari_hojo->setFocus();
    };
    type(p->def_kari, "会議費");
    EXPECT_EQ(p->def_zei->currentText(), "課税仕入8");
    // 買掛金 is listed with 対象外. Following it would wipe the tax that the debit account has just set,
    // so 課税仕入8 stays.
    type(p->def_kasi, "買掛金");
    EXPECT_EQ(p->def_zei->currentText(), "課税仕入8");
    type(p->def_kari, "支払利息");
    EXPECT_EQ(p->def_zei->currentText(), "非課仕入");
}

// Confirmed invoices the file leaves out are counted by their reason: no date
// or no amount, or a blank account.
TEST_F(InvoicePageTest, ExportCountsTheInvoicesLeftOutByTheirReason) {
    InvoicePage* p = page("purchase");
    const auto confirmed = [&](const char* date, double amount, const char* kari, const char* kasi) {
        return stored("purchase", {{"status", "confirmed"}, {"inv_date", date}, {"partner", "社"}, {"amount", amount},
                                   {"kari_kanjo", kari}, {"kasi_kanjo", kasi}});
    };
    const qint64 good = confirmed("2026-04-02", 1000, "雑費", "買掛金");
    // One without a date, one with amount 0, one without a debit and one without a credit. The
    // last two share a reason, which gives the counts 1, 1 and 2 in the message.
    const QList<qint64> kept{confirmed("", 500, "雑費", "買掛金"), confirmed("2026-04-03", 0, "雑費", "買掛金"),
                             confirmed("2026-04-04", 800, "", "買掛金"), confirmed("2026-04-05", 700, "雑費", "")};
    p->refresh();
    const QString out = path("left_out.csv");
    prompts.clear();
    prompts.answer(out);
    p->export_csv();
    EXPECT_EQ(prompts.last()->text, QString("1件 出力しました。\n%1\n"
                                            "書き出さなかった行: 2 行（科目未設定）\n"
                                            "書き出さなかった行: 1 行（日付なし）\n"
                                            "書き出さなかった行: 1 行（金額0以下）")
                                        .arg(out));
    // The invoice that was written is flagged; those left out stay confirmed and come up again in
    // the next export.
    EXPECT_EQ(at(good)["output_flg"].toInt(), 1);
    for (qint64 id : kept) EXPECT_EQ(at(id)["status"].toString(), "confirmed") << id;
}

// The parts box shows and edits the current invoice's parts per rate, its
// withheld tax and its currency; confirming refuses what does not add up
// and a document not in yen until its yen amount is typed; the file holds
// one voucher per invoice.
TEST_F(InvoicePageTest, PartsWithholdingAndCurrencyAreShownCheckedAndWritten) {
    InvoicePage* p = page("purchase");
    const QVariantMap base{{"status", "analyzed"}, {"inv_date", "2026-04-30"}, {"kari_kanjo", "支払報酬"},
                           {"kari_zei", "課税仕入"}, {"kasi_kanjo", "買掛金"}, {"invoice_no", "T1234567890123"},
                           {"qualified", 1}};
    // Copies the common fields and lays the given ones over them, so `base` stays unchanged for
    // the next invoice.
    auto with = [&](QVariantMap extra) {
        QVariantMap m = base;
        m.insert(extra);
        return m;
    };
    // 110,000 includes 10,000 tax. With 10,210 withheld, 110,000 - 10,210 = 99,790 remains
    // payable, the figure in the note and in the file.
    const qint64 fee = stored("purchase", with({{"partner", "税理士法人そら"}, {"amount", 110000}, {"amount_10", 110000},
                                                {"tax_10", 10000}, {"withholding_tax", 10210}}));
    // Amount 0 together with a foreign amount means that the yen value is still to be typed. Until
    // then the cell shows the dollars.
    const qint64 usd = stored("purchase", with({{"partner", "AWS"}, {"amount", 0}, {"currency", "USD"},
                                                {"foreign_amount", 1250.0}}));
    // The parts come to 330,000 + 11,800 = 341,800, which is 1,000 more than the amount, so this
    // one cannot be confirmed as it stands.
    const qint64 two = stored("purchase", with({{"partner", "丸八食品"}, {"amount", 340800}, {"amount_10", 330000},
                                                {"tax_10", 30000}, {"amount_8", 11800}, {"tax_8", 800}}));
    p->refresh();
    ASSERT_NE(p->f_withholding, nullptr);
    // No row is current after the refresh, so the box has nothing to edit and is disabled.
    EXPECT_FALSE(p->parts_box->isEnabled());

    const int rf = row_of(p, "税理士法人そら"), ru = row_of(p, "AWS"), rt = row_of(p, "丸八食品");
    p->table->setCurrentIndex(p->model->index(rf, 0));
    EXPECT_TRUE(p->parts_box->isEnabled());
    EXPECT_EQ(p->f_amount_10->value(), 110000);
    EXPECT_EQ(p->f_tax_10->value(), 10000);
    EXPECT_EQ(p->f_withholding->value(), 10210);
    EXPECT_EQ(p->parts_note->text(),
              "源泉所得税 10,210円を預り金（源泉所得税）に、残り 99,790円を買掛金に計上する複合仕訳で書き出します。");

    // Not in yen: the amount cell shows the document's own amount, red.
    EXPECT_EQ(cell(p, ru, InvoicePage::C_AMOUNT), "USD 1,250.00");
    EXPECT_EQ(p->model->data(p->model->index(ru, InvoicePage::C_AMOUNT), Qt::ToolTipRole).toString(),
              "USD 1,250.00 の外貨建ての書類です。円換算額を金額に入力してから確定してください。");
    p->table->setCurrentIndex(p->model->index(ru, 0));
    EXPECT_EQ(p->f_currency->text(), "USD");

    p->table->setCurrentIndex(p->model->index(rt, 0));
    EXPECT_EQ(p->parts_note->text(), "税率別の内訳（10%・8%）の合計が金額を超えています（このままでは確定できません）");

    prompts.clear();
    // The two refused invoices are listed in the order of the list: the dates are equal, so the
    // higher id, 丸八食品, comes first. The good one is confirmed all the same.
    p->confirm_all();
    EXPECT_EQ(prompts.last()->text,
              "1件を確定しました（相手先→借方科目を学習）。\n\n確定しなかった請求書:\n"
              "・丸八食品: 税率別の内訳（10%・8%）の合計が金額を超えています\n"
              "・AWS: USD 1,250.00 の外貨建ての書類です。円換算額を金額に入力してから確定してください。");
    EXPECT_EQ(at(fee)["status"].toString(), "confirmed");
    EXPECT_EQ(at(usd)["status"].toString(), "analyzed");
    EXPECT_EQ(at(two)["status"].toString(), "analyzed");

    // The 8 % part corrected in the box, the yen amount typed in the list.
    const int rt2 = row_of(p, "丸八食品"), ru2 = row_of(p, "AWS");
    p->table->setCurrentIndex(p->model->index(rt2, 0));
    // Changes the current row through the box: 330,000 + 10,800 = 340,800 now equals the amount,
    // and the note turns from the warning to the description of the voucher.
    p->f_amount_8->setValue(10800);
    EXPECT_EQ(p->parts_note->text(), "10%と8%の借方2行・貸方1行の複合仕訳で書き出します。");
    p->model->setData(p->model->index(ru2, InvoicePage::C_AMOUNT), "187500", Qt::EditRole);
    EXPECT_EQ(cell(p, ru2, InvoicePage::C_AMOUNT), "187,500");
    prompts.clear();
    p->confirm_all();
    // Three, not two: the invoice confirmed in the first round is counted again.
    EXPECT_EQ(prompts.last()->text, "3件を確定しました（相手先→借方科目を学習）。");
    EXPECT_EQ(at(two)["amount_8"].toDouble(), 10800);
    EXPECT_EQ(at(usd)["amount"].toDouble(), 187500);
    EXPECT_EQ(at(usd)["currency"].toString(), "USD");

    const QString out = path("parts.csv");
    prompts.clear();
    prompts.answer(out);
    p->export_csv();
    // Three invoices, seven rows: the e-bookkeeping log holds the invoices,
    // the export history the rows, as the completion names them.
    EXPECT_EQ(prompts.last()->text, "3件 出力しました。\n" + out);
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM denshi_log").toInt(), 3);
    // 3 rows for the one with withholding, 1 for the plain one in dollars and 3 for the one at two
    // rates.
    EXPECT_EQ(w->con()->scalar("SELECT row_count FROM output_hist").toInt(), 7);
    QStringList got;
    for (const QString& l : csv_lines(out)) {
        const QStringList f = l.mid(1).chopped(1).split("\",\"");
        ASSERT_EQ(f.size(), 25);
        // Field 0 marks the place of a row in its voucher: 2110 opens, 2100 continues, 2101 closes
        // and 2000 is a voucher of a single row. The debits of a voucher match its credits:
        // 110,000 = 10,210 + 99,790 and 330,000 + 10,800 = 340,800.
        got << QStringList{f[0], f[4], f[5], f[7], f[8], f[10], f[11], f[14], f[19]}.join('|');
    }
    const QString no_f = QString::number(fee), no_u = QString::number(usd), no_t = QString::number(two);
    EXPECT_EQ(got, (QStringList{
                       "2110|支払報酬||課対仕入込10%適格|110000|||0|3",
                       "2100|||対象外|0|預り金|源泉所得税|10210|3",
                       "2101|||対象外|0|買掛金||99790|3",
                       "2000|支払報酬||課対仕入込10%適格|187500|買掛金||187500|0",
                       "2110|支払報酬||課対仕入込10%適格|330000|||0|3",
                       "2100|支払報酬||課対仕入込軽減8%適格|10800|||0|3",
                       "2101|||対象外|0|買掛金||340800|3",
                   }));

    // The sales page has no withheld tax to edit.
    EXPECT_EQ(page("sales")->f_withholding, nullptr);
}

// The sales page: a sale printed all at 8 % says it is booked at 8 % and is
// written so; one in dollars waits for its yen amount as a purchase does.
TEST_F(InvoicePageTest, ASaleAt8PercentAndOneInDollarsOnTheSalesPage) {
    InvoicePage* p = page("sales");
    const QVariantMap base{{"status", "analyzed"}, {"inv_date", "2026-04-30"}, {"kari_kanjo", "売掛金"},
                           {"kasi_kanjo", "売上高"}, {"kasi_zei", "課税売上"}, {"qualified", 1}};
    QVariantMap food = base, usd = base;
    // The 8% part makes up the whole amount. The stored tax is the general 課税売上, yet the file must
    // say 8%: the printed parts win over it.
    food.insert({{"partner", "丸八食品"}, {"amount", 10800}, {"amount_8", 10800}, {"tax_8", 800}});
    usd.insert({{"partner", "ACME Inc."}, {"amount", 0}, {"currency", "USD"}, {"foreign_amount", 1250.0}});
    stored("sales", food);
    stored("sales", usd);
    p->refresh();
    p->table->setCurrentIndex(p->model->index(row_of(p, "丸八食品"), 0));
    EXPECT_EQ(p->parts_note->text(), "内訳は8%（軽減税率）のみのため、8%の税区分で書き出します。");
    const int ru = row_of(p, "ACME Inc.");
    p->table->setCurrentIndex(p->model->index(ru, 0));
    EXPECT_EQ(p->f_currency->text(), "USD");
    EXPECT_EQ(cell(p, ru, InvoicePage::C_AMOUNT), "USD 1,250.00");

    prompts.clear();
    p->confirm_all();
    EXPECT_EQ(prompts.last()->text, "1件を確定しました。\n\n確定しなかった請求書:\n"
                                    "・ACME Inc.: USD 1,250.00 の外貨建ての書類です。円換算額を金額に入力してから確定してください。");
    p->model->setData(p->model->index(row_of(p, "ACME Inc."), InvoicePage::C_AMOUNT), "187500", Qt::EditRole);
    // Confirms again now that the yen amount is in. It has no parts per rate, so its stored tax
    // stands and the file says 10%.
    p->confirm_all();
    const QString out = path("sales_parts.csv");
    prompts.clear();
    prompts.answer(out);
    p->export_csv();
    QStringList got;
    for (const QString& l : csv_lines(out)) {
        const QStringList f = l.mid(1).chopped(1).split("\",\"");
        ASSERT_EQ(f.size(), 25);
        got << QStringList{f[0], f[4], f[8], f[10], f[13], f[14]}.join('|');
    }
    EXPECT_EQ(got, (QStringList{"2000|売掛金|10800|売上高|課税売上8%(軽)|10800",
                                "2000|売掛金|187500|売上高|課税売上10%|187500"}));
}

// A credit note's parts note names the sides the reversal is written on:
// the rows per rate change sides with the entry, a withholding with them.
TEST_F(InvoicePageTest, ACreditNotesNoteNamesTheSidesOfTheReversal) {
    struct Case {
        const char* kind;
        // Laid over the common fields in the loop, so a case names just what differs. The first
        // two cases keep the common amount of -16,400.
        QVariantMap fields;
        QString note;
    };
    // -11,000 and -5,400 add up to the common amount of -16,400. All parts carry the minus sign of
    // the credit note.
    const QVariantMap two{{"amount_10", -11000}, {"tax_10", -1000}, {"amount_8", -5400}, {"tax_8", -400}};
    const QList<Case> cases{
        {"purchase", two,
         "借方1行・10%と8%の貸方2行の複合仕訳で書き出します。"
         "返還インボイス（値引き・返品）: 仕入の取消として、貸方に仕入高と消費税、借方に買掛金で書き出します。"},
        {"sales", two,
         "10%と8%の借方2行・貸方1行の複合仕訳で書き出します。"
         "返還インボイス（値引き・返品）: 売上の取消として、借方に売上高と消費税、貸方に売掛金で書き出します。"},
        {"purchase", QVariantMap{{"amount", -110000}, {"amount_10", -110000}, {"tax_10", -10000},
                                 {"withholding_tax", -10210}},
         "源泉所得税 10,210円を預り金（源泉所得税）に、残り 99,790円を買掛金に計上する複合仕訳で書き出します。"
         "返還インボイス（値引き・返品）: 仕入の取消として、貸方に仕入高と消費税、借方に買掛金と預り金（源泉所得税）で書き出します。"},
        {"purchase", QVariantMap{{"amount", -120800}, {"amount_10", -110000}, {"tax_10", -10000},
                                 {"amount_8", -10800}, {"tax_8", -800}, {"withholding_tax", -11231}},
         "10%と8%の貸方2行で計上し、源泉所得税 11,231円を預り金（源泉所得税）に、残り 109,569円を買掛金に計上する複合仕訳で書き出します。"
         "返還インボイス（値引き・返品）: 仕入の取消として、貸方に仕入高と消費税、借方に買掛金と預り金（源泉所得税）で書き出します。"},
    };
    // The invoices of earlier cases stay in the list, so the number keeps each partner and file
    // name distinct and row_of() finds the new one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note.toStdString());
        InvoicePage* p = page(c.kind);
        const QString partner = QStringLiteral("丸山食品%1").arg(++n);
        QVariantMap f{{"status", "analyzed"}, {"inv_date", "2026-03-20"}, {"partner", partner},
                      {"amount", -16400}, {"kari_kanjo", "仕入高"}, {"kasi_kanjo", "買掛金"},
                      {"kari_zei", "課税仕入"}, {"kasi_zei", "課税売上"}, {"invoice_no", "T1234567890123"},
                      {"qualified", 1}};
        if (QString::fromLatin1(c.kind) == "sales") {
            f.insert("kari_kanjo", "売掛金");
            f.insert("kasi_kanjo", "売上高");
        }
        // Comes last so that the fields of the case replace the common ones, the amount among
        // them. For the last case 110,000 + 10,800 = 120,800, and less the withheld 11,231 that
        // leaves 109,569, as the note says.
        f.insert(c.fields);
        stored(c.kind, f, QStringLiteral("f%1.png").arg(n));
        p->refresh();
        p->table->setCurrentIndex(p->model->index(row_of(p, partner), 0));
        EXPECT_EQ(p->parts_note->text(), c.note);
    }
}

// An export that writes nothing must change nothing, whether there was nothing to write, the file
// could not be created or the user cancelled.
TEST_F(InvoicePageTest, ExportWithNothingToWriteOrAFileThatCannotBeWritten) {
    InvoicePage* p = page("purchase");
    const qint64 zero = stored("purchase", {{"status", "confirmed"}, {"inv_date", "2026-04-01"}, {"partner", "零社"},
                                            {"amount", 0}, {"kari_kanjo", "雑費"}, {"kasi_kanjo", "買掛金"}});
    p->refresh();
    prompts.clear();
    p->export_csv();
    // Nothing to write: no file dialog, no file.
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.last()->text, "未書出しの確定済み請求書がありません。\n書き出さなかった行: 1 行（金額0以下）");
    EXPECT_EQ(at(zero)["status"].toString(), "confirmed");
    // No entry in the export history either, so an empty export leaves no trace behind.
    EXPECT_EQ(w->con()->scalar("SELECT COUNT(*) FROM output_hist").toInt(), 0);

    const qint64 good = stored("purchase", {{"status", "confirmed"}, {"inv_date", "2026-04-02"}, {"partner", "良社"},
                                            {"amount", 1000}, {"kari_kanjo", "雑費"}, {"kasi_kanjo", "買掛金"}});
    p->refresh();
    prompts.clear();
    // The folder does not exist, so opening the file fails after the dialog was answered. The
    // invoice must be neither marked nor flagged, or it would be missing from the next export.
    prompts.answer(path("no/such/dir/x.csv"));
    p->export_csv();
    EXPECT_EQ(prompts.last()->kind, "critical");
    EXPECT_EQ(prompts.last()->title, "弥生CSV出力");
    EXPECT_EQ(at(good)["status"].toString(), "confirmed");
    EXPECT_EQ(at(good)["output_flg"].toInt(), 0);

    // Cancelling the save dialog writes nothing.
    prompts.clear();
    prompts.answer(QString());
    p->export_csv();
    // The one prompt is the save dialog itself: after a cancel there is no completion message and
    // no error.
    EXPECT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(at(good)["status"].toString(), "confirmed");
}

}  // namespace

namespace {

// Keyboard entry is meant to run through the list without the mouse. The dates put 上 in row 0 and
// 下 in row 1.
TEST_F(InvoicePageTest, EnterGoesToTheNextFieldAndArrowsLeaveAClosedCombo) {
    InvoicePage* p = page("sales");
    stored("sales", {{"inv_date", "2026-02-01"}, {"partner", "上"}, {"amount", 100}, {"kasi_zei", "課税売上"}});
    stored("sales", {{"inv_date", "2026-01-01"}, {"partner", "下"}, {"amount", 200}, {"kasi_zei", "課税売上"}});
    p->refresh();
    w->show();
    w->outer->setCurrentWidget(p);
    // Key presses and editors need a window that is really on screen and a page that is the
    // visible tab.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));

    // On the table: Enter moves on, past the last column to the next row.
    p->table->setCurrentIndex(p->model->index(0, InvoicePage::C_ZEI));
    QTest::keyClick(p->table, Qt::Key_Return);
    EXPECT_EQ(p->table->currentIndex(), p->model->index(1, 0));

    // In a text editor: Enter commits and opens the next field.
    const QModelIndex partner = p->model->index(0, InvoicePage::C_PARTNER);
    p->table->setCurrentIndex(partner);
    p->table->edit(partner);
    // edit() gives the focus to the editor it opens, so the focused widget is the cell's line
    // edit.
    auto* line = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(line, nullptr);
    line->setText("上書き");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(cell(p, 0, InvoicePage::C_PARTNER), "上書き");
    EXPECT_EQ(p->table->currentIndex(), p->model->index(0, InvoicePage::C_CONTENT));
    // Enter has opened the editor of the next field. It is closed here, so that the tax editor
    // below does not open beside it.
    if (auto* next = qobject_cast<QLineEdit*>(QApplication::focusWidget())) QTest::keyClick(next, Qt::Key_Escape);

    // In a closed tax combo: Down goes to the row below and keeps the value.
    const QModelIndex zei = p->model->index(0, InvoicePage::C_ZEI);
    p->table->setCurrentIndex(zei);
    p->table->edit(zei);
    auto* combo = p->table->viewport()->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    const QString before = cell(p, 0, InvoicePage::C_ZEI);
    // A Qt combo box that is closed changes its value on Down by itself. The page has to catch the
    // key first, or moving through the list would alter taxes unnoticed.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(p->table->currentIndex(), p->model->index(1, InvoicePage::C_ZEI));
    EXPECT_EQ(cell(p, 0, InvoicePage::C_ZEI), before);
}

}  // namespace

namespace {

// The CRC-32 that PNG chunks carry, worked byte by byte from a table. The table is rebuilt on each
// call, which costs little next to the megabytes it is run over. Empty data gives 0.
quint32 crc32_of(const QByteArray& data) {
    quint32 table[256];
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        // 0u - (c & 1u) is all ones when the low bit is set and zero when not, so the polynomial
        // is mixed in without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        table[n] = c;
    }
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) c = table[(c ^ quint8(ch)) & 0xFFu] ^ (c >> 8);
    return ~c;
}

// Lays out one PNG chunk: length, type, body, CRC. The length counts the body alone, while the CRC
// covers type and body, so the empty IEND chunk takes 4 + 4 + 0 + 4 = 12 bytes. Both numbers are
// big-endian. `type` must be four characters long.
QByteArray png_chunk(const char* type, const QByteArray& body) {
    QByteArray len(4, 0), crc(4, 0);
    qToBigEndian(quint32(body.size()), len.data());
    const QByteArray typed = QByteArray(type) + body;
    qToBigEndian(crc32_of(typed), crc.data());
    return len + typed + crc;
}

// A zlib stream of `n` zero bytes in one block of fixed Huffman codes: a
// literal 0, then copies of 258 bytes at distance 1 (13 bits each), so that
// gigabytes of zeros take a few megabytes and no time to write.
QByteArray zlib_zeros(qint64 n) {
    QByteArray out("\x78\x01", 2);
    // Bits wait here until a full byte is ready. Fewer than 8 are left after each put(), and at
    // most 8 are added at a time, so the accumulator cannot overflow.
    quint64 acc = 0;
    int bits = 0;
    auto put = [&](quint32 value, int count) {  // LSB first
        acc |= quint64(value) << bits;
        bits += count;
        while (bits >= 8) {
            out.append(char(acc & 0xFFu));
            acc >>= 8;
            bits -= 8;
        }
    };
    // A Huffman code goes most significant bit first.
    auto code = [&](quint32 value, int count) {
        // Turns the code round, because put() sends the lowest bit first. 0xC5 is 11000101 and
        // goes in as 10100011, so its leading 1 is the first bit in the stream.
        quint32 r = 0;
        for (int i = 0; i < count; ++i) r |= ((value >> i) & 1u) << (count - 1 - i);
        put(r, count);
    };
    put(1, 1);  // the last block
    put(1, 2);  // fixed codes
    code(0x30, 8);  // literal 0
    // One zero is already written as the literal that the copies repeat, so n must be at least 1.
    // For n = 600, 599 are left: two copies make 516 and 83 literals the rest, and 1 + 516 + 83 =
    // 600.
    qint64 left = n - 1;
    for (; left >= 258; left -= 258) {
        // Length 258 is symbol 285. The fixed codes for 280 to 287 start at 0xC0, so it is 0xC0 +
        // 5 = 0xC5, and it has no extra bits after it.
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    for (; left > 0; --left) code(0x30, 8);
    code(0, 7);  // end of block
    // Fills the last byte with zero bits, since the checksum must start on a byte boundary.
    if (bits > 0) put(0, 8 - bits);
    // Adler-32 of n zeros: a = 1, b = n.
    QByteArray adler(4, 0);
    // The sum b grows by a = 1 with each zero byte and is kept modulo 65521. It goes in the upper
    // half and a in the lower, big-endian as zlib stores it.
    qToBigEndian(quint32((quint64(n) % 65521u) << 16 | 1u), adler.data());
    return out + adler;
}

// A complete, valid grey PNG of width × height black pixels: small on disk,
// but a decoder must hold all of its pixels to read it.
QByteArray png_of_size(int width, int height) {
    // Thirteen bytes: width, height, then five single settings. The three not set below stay 0:
    // standard compression, standard filtering and no interlacing.
    QByteArray ihdr(13, 0);
    qToBigEndian(quint32(width), ihdr.data());
    qToBigEndian(quint32(height), ihdr.data() + 4);
    ihdr[8] = 8;  // bits per sample
    ihdr[9] = 0;  // greyscale
    // Each row: filter type 0 and its pixels, all zero.
    const QByteArray idat = zlib_zeros(qint64(height) * (1 + width));
    // The signature holds a byte that is not text and both kinds of line end. The explicit length
    // of 8 takes it exactly as written.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", idat) +
           png_chunk("IEND", {});
}

}  // namespace

// Each file gives one invoice and one page image: the first page of a PDF,
// rendered off the window's thread and no larger than a reading needs. The
// other pages of a long PDF are never rendered; files one by one, so no
// question comes for a single long PDF.
TEST_F(InvoicePageTest, IntakeRendersTheFirstPageOnlyBoundedAndOffTheWindow) {
    InvoicePage* p = page("purchase");
    const QString images = path("clients/a_inv_purchase_images");
    QDir().mkpath(path("in"));
    test::write_blank_pdf(path("in/long.pdf"), 250);
    // A page 14400 points wide and 72 high, its left half black. At an ordinary reading resolution
    // it would be a huge image, which makes it a test of the size limit.
    test::write_blank_pdf(path("in/wide.pdf"), 1, 14400, 72, "0 0 0 rg 0 0 7200 72 re f\n");
    test::CountingRenderer renderer;
    // The counting renderer is a local object, so the standard one is put back with nullptr right
    // after the intake, before the ASSERT below can leave the test with a dangling pointer in
    // place.
    set_pdf_renderer(&renderer);
    prompts.answer(false);
    p->load_paths({path("in/long.pdf"), path("in/wide.pdf")});
    set_pdf_renderer(nullptr);

    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].text, "2件を取り込みました。続けてAI解析しますか？");
    // Two pages for two files, though the PDFs hold 251 between them. The counter is read with
    // load() because pages are rendered on another thread.
    EXPECT_EQ(renderer.pages.load(), 2);
    EXPECT_FALSE(renderer.on_main_thread);
    EXPECT_EQ(QDir(images).entryList(QDir::Files, QDir::Name),
              (QStringList{"long.pdf", "long_p01.png", "wide.pdf", "wide_p01.png"}));
    const QSize wide = QImage(QDir(images).filePath("wide_p01.png")).size();
    EXPECT_LE(std::max(wide.width(), wide.height()), 4000);
    // With the upper bound above, this shows that the page was scaled to just about the limit and
    // not made much smaller than a reading could use.
    EXPECT_GE(wide.width(), 3990);
}

// An image is decoded at intake (scaled, so a 600 dpi A4 scan is taken);
// one that cannot be decoded (not an image, its data cut short, a
// 30000 × 30000 grey PNG, which Qt cannot read smaller) is refused by name,
// with no invoice and no copy. A large grey PNG within the limit is taken.
TEST_F(InvoicePageTest, ImagesThatCannotBeDecodedAreRefusedByName) {
    InvoicePage* p = page("sales");
    const QString images = path("clients/a_inv_sales_images");
    {
        // 4960 × 7016 pixels is A4 at 600 dpi. The block frees this large image before the intake
        // decodes the file again.
        QImage scan(4960, 7016, QImage::Format_RGB888);
        scan.fill(Qt::white);
        QDir().mkpath(path("in"));
        ASSERT_TRUE(scan.save(path("in/scan600.png")));
    }
    const QString garbage = write_file("in/garbage.png", "this is not an image");
    // 900 million pixels from a valid file of a few megabytes: its size on disk gives no warning,
    // and the refusal has to come from the size of the picture.
    const QString huge = write_file("in/huge.png", png_of_size(30000, 30000));
    const QString wide = write_file("in/wide.png", png_of_size(6000, 2000));
    const QString cut = path("in/cut.jpg");
    {
        QImage small(400, 300, QImage::Format_RGB32);
        small.fill(Qt::gray);
        ASSERT_TRUE(small.save(cut));
        QFile f(cut);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The file still begins as a JPEG, so a look at its first bytes would accept it; the
        // picture has to be decoded to find that it is cut short. The block closes the file before
        // the intake opens it.
        ASSERT_TRUE(f.resize(40));  // the header and a little more
    }
    prompts.answer(false);
    p->load_paths({garbage, path("in/scan600.png"), huge, cut, wide});

    const QString why = QStringLiteral("画像を読み込めません（壊れているか、大きすぎて扱えません）。");
    QStringList shown;
    for (const auto& m : prompts.shown) shown << m.kind + "|" + m.title + "|" + m.text;
    // The warnings come in the order of the paths, one for each refused file, and a single
    // question follows for the two that were taken.
    EXPECT_EQ(shown, (QStringList{"warning|取込|garbage.png: " + why, "warning|取込|huge.png: " + why,
                                  "warning|取込|cut.jpg: " + why,
                                  "question|請求書（売上）|2件を取り込みました。続けてAI解析しますか？"}));
    QStringList names;
    for (const QVariantMap& inv : InvoiceRepository(db).list_by_kind("sales")) names << inv["src_name"].toString();
    // The store lists newest first, which would give wide.png before scan600.png, so the names are
    // sorted to compare the set alone.
    names.sort();
    EXPECT_EQ(names, (QStringList{"scan600.png", "wide.png"}));
    // Images make no page files of their own, so the folder holds exactly the two copies and
    // nothing of the refused three.
    EXPECT_EQ(QDir(images).entryList(QDir::Files, QDir::Name), (QStringList{"scan600.png", "wide.png"}));
}
