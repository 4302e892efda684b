/*
 * Runs InvoiceAnalyzeWorker against a client database and a local fake HTTP server, then checks
 * the stored invoice rows, the signals and the usage records. A typical test adds scanned images
 * to the repository, queues one model reply for each expected request, runs the worker over the
 * ids and reads the rows back. Replies are matched to invoices only by order, so they are queued
 * before the run and in the order of its ids. The fixture shares the database path, the server and
 * the settings between these steps.
 */
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/invoice.h"
#include "orvane/core/invoice_worker.h"
#include "orvane/core/learning.h"
#include "orvane/core/usage_meter.h"
#include "orvane/core/workers.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

// googletest builds a new fixture for each test, so the settings and the replies still queued in
// the server do not pass from one test to the next.
class InvoiceWorkerTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("client.db");
        repo = InvoiceRepository(db);
        auto con = init_db(db);
        // The client's own Yayoi names, so resolution is visible.
        con.exec("DELETE FROM mst_zei");
        // The list holds 課税仕入 at both rates but 課税売上 only at 10%. Tests rely on that gap as well
        // as on the names present.
        for (const char* z : {"対象外", "課税売上10%", "課税仕入10%", "課税仕入8%"})
            con.execute("INSERT INTO mst_zei (zei_kubun) VALUES (?)", {QString::fromUtf8(z)});
        con.close();
        ClientSettingsRepository(db).save(ClientSettings{});
        s.set("api_key", QStringLiteral("sk-test-0001"));
        s.set("model", QStringLiteral("gpt-4o"));
        // The base address comes from the running server. The /v1 part has to agree with the
        // /v1/chat/completions path under which replies are queued.
        opts.service_base_url = server.base_url() + "/v1";
        // The result is dropped on purpose: the call empties the meter, so a later take() in a
        // test counts only that test's own events.
        usage_meter::take();
    }

    // The bytes are no real image, since the queued reply alone decides what is read. Loops reuse
    // one file name, and tell the invoices apart by the id returned here.
    qint64 scanned(const QString& kind, const QString& name) {
        return repo.add(kind, name, write_file("img/" + name, "png-bytes"), path("img/" + name));
    }
    // Wraps the text as the content of a successful chat completion. Text that is not JSON
    // therefore arrives as a good HTTP answer with unusable content, unlike a queued status 500.
    void reply(const QString& json) {
        server.queue("POST", "/v1/chat/completions", FakeReply{200, FakeHttpServer::chat_completion(json)});
    }

    // QSignalSpy can be neither copied nor moved, so the spies sit behind pointers to let run()
    // return them together.
    struct Run {
        std::unique_ptr<QSignalSpy> progress, finished, error;
    };
    // Pass wait as false to act while the worker is still busy; the caller then has to wait for
    // finished or error itself.
    Run run(const QString& kind, const QList<qint64>& ids, std::shared_ptr<WorkerControl>* control = nullptr,
            bool wait = true) {
        auto* w = new InvoiceAnalyzeWorker(db, s, kind, ids, opts);
        // Taken before the thread starts, because w is not touched after run_in_thread(). The
        // shared pointer stays with the caller.
        if (control) *control = w->control();
        // The spies are attached before the start, or an early signal could be missed.
        Run r{std::make_unique<QSignalSpy>(w, &InvoiceAnalyzeWorker::progress),
              std::make_unique<QSignalSpy>(w, &InvoiceAnalyzeWorker::finished),
              std::make_unique<QSignalSpy>(w, &InvoiceAnalyzeWorker::error)};
        run_in_thread(w);
        if (wait) {
            // Either signal ends the wait, so a run that fails does not sit out the 20 seconds.
            // This is EXPECT because googletest allows ASSERT only in functions returning void;
            // callers assert on finished themselves.
            EXPECT_TRUE(QTest::qWaitFor([&] { return r.finished->size() + r.error->size() > 0; }, 20000));
        }
        return r;
    }
    // The lookup result is dereferenced unchecked, so the id must belong to an invoice that is
    // still stored.
    QVariantMap at(qint64 id) { return *repo.get(id); }
    QString col(qint64 id, const char* c) { return at(id).value(c).toString(); }

    QString db;
    // Starts on an empty path because the database path is not known until SetUp, which replaces
    // it.
    InvoiceRepository repo{QString()};
    FakeHttpServer server;
    AiClientOptions opts;
    SettingsMap s;
};

TEST_F(InvoiceWorkerTest, SalesTakeBothSidesFromTheJournalAndNeverLearning) {
    // A rule for the partner exists, but a sales invoice never asks it.
    auto con = connect(db);
    learning::remember(con, "A商事", "外注費", "課税仕入");
    con.close();
    const qint64 id = scanned("sales", "a.png");
    reply(R"({"inv_date":"2026-11-30","partner":"A商事","amount":110000,"content":"設計料","kanjo":"外注費","invoice_no":"T1234567890123"})");
    Run r = run("sales", {id});
    ASSERT_EQ(r.finished->size(), 1);
    // The first argument of finished counts the invoices read, the second those that failed.
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 1);
    EXPECT_EQ(r.finished->at(0).at(1).toInt(), 0);
    ASSERT_EQ(r.progress->size(), 1);
    EXPECT_EQ(r.progress->at(0).at(2).toString(), "請求書を解析中 1/1 …");

    const QVariantMap inv = at(id);
    EXPECT_EQ(inv["status"].toString(), "analyzed");
    EXPECT_EQ(inv["kari_kanjo"].toString(), "売掛金");
    EXPECT_EQ(inv["kari_zei"].toString(), "対象外");
    // Both the rule and the reply say 外注費, so 売上高 here shows that neither was used. No defaults
    // are saved in this test, so these are the accounts a sales invoice gets without any.
    EXPECT_EQ(inv["kasi_kanjo"].toString(), "売上高");
    EXPECT_EQ(inv["kasi_zei"].toString(), "課税売上10%");
    EXPECT_EQ(inv["kasi_hojo"].toString(), "");
    EXPECT_EQ(inv["learned"].toInt(), 0);
    // With learning ruled out, the mark goes with the registration number read from the invoice.
    EXPECT_EQ(inv["qualified"].toInt(), 1);
    EXPECT_EQ(inv["invoice_no"].toString(), "T1234567890123");
    // The summary is the partner's name, not the content 設計料, which is looked for only in the raw
    // reply.
    EXPECT_EQ(inv["tekiyo"].toString(), "A商事");
    EXPECT_EQ(inv["amount"].toDouble(), 110000);
    EXPECT_TRUE(inv["raw_ai_json"].toString().contains("設計料"));
    const auto events = usage_meter::take();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].kind, "請求書");
}

// The cases share one database, and D社 comes three times. Its second case still expects no account
// and learned 0 after the first was analyzed with 消耗品費, so an analysis by itself must not create a
// rule.
TEST_F(InvoiceWorkerTest, PurchaseDebitComesFromLearningThenJournalThenModel) {
    auto con = connect(db);
    // The tax names are given short. 課税仕入8 is expected back as 課税仕入8% and the bare 課税仕入 as
    // 課税仕入10%, both from the client's own list.
    learning::remember(con, "B工業", "外注費", "課税仕入8", "", "T9999999999999", true);
    learning::remember(con, "C運輸", "荷造運賃", "課税仕入", "", "", true);
    con.close();

    struct Case {
        const char* partner;
        const char* kanjo;       // the model's debit account
        const char* invoice_no;  // as read
        // （AI診断） leaves the debit account to the model; any other value here is a real account
        // that beats the model's choice.
        const char* default_kari;
        const char* want_kari, *want_zei, *want_no, *want_status;
        int want_learned, want_qualified;
    } cases[] = {
        // The rule wins over a real default account; its number fills in.
        {"B工業", "仕入高", "", "仕入高", "外注費", "課税仕入8%", "T9999999999999", "analyzed", 1, 1},
        // The rule's number never replaces one that was read.
        {"B工業", "", "T1111111111111", "（AI診断）", "外注費", "課税仕入8%", "T1111111111111", "analyzed", 1, 1},
        // Qualified by learning alone, without a number.
        {"C運輸", "", "", "（AI診断）", "荷造運賃", "課税仕入10%", "", "analyzed", 1, 1},
        // No rule: the model chooses when the journal says so...
        {"D社", "消耗品費", "", "（AI診断）", "消耗品費", "課税仕入10%", "", "analyzed", 0, 0},
        // ...and without its choice the invoice is not complete.
        {"D社", "", "", "（AI診断）", "", "課税仕入10%", "", "unconv", 0, 0},
        // No rule and a real default account: the journal's account.
        {"D社", "消耗品費", "", "仕入高", "仕入高", "課税仕入10%", "", "analyzed", 0, 0},
    };
    for (const Case& c : cases) {
        // Saved anew in each round, so the default account of the previous case does not carry
        // over.
        repo.save_defaults("purchase", {{"kari_kanjo", QString::fromUtf8(c.default_kari)},
                                        {"kasi_kanjo", "未払金"},
                                        {"kasi_hojo", "月末"},
                                        {"zei", "課税仕入"}});
        const qint64 id = scanned("purchase", "p.png");
        // One arg() call with three values replaces all markers in a single pass, so text inserted
        // for one is not searched for the next.
        reply(QString(R"({"inv_date":"2026-10-15","partner":"%1","amount":5500,"content":"部品","kanjo":"%2","invoice_no":"%3"})")
                  .arg(QString::fromUtf8(c.partner), QString::fromUtf8(c.kanjo), QString::fromUtf8(c.invoice_no)));
        Run r = run("purchase", {id});
        // A failure here ends the whole test, not just this case. The partner is printed by hand
        // because the trace below is not set yet.
        ASSERT_EQ(r.finished->size(), 1) << c.partner;
        const QVariantMap inv = at(id);
        SCOPED_TRACE(std::string(c.partner) + " / " + c.default_kari);
        EXPECT_EQ(inv["kari_kanjo"].toString(), QString::fromUtf8(c.want_kari));
        EXPECT_EQ(inv["kari_zei"].toString(), QString::fromUtf8(c.want_zei));
        EXPECT_EQ(inv["invoice_no"].toString(), QString::fromUtf8(c.want_no));
        EXPECT_EQ(inv["status"].toString(), QString::fromUtf8(c.want_status));
        EXPECT_EQ(inv["learned"].toInt(), c.want_learned);
        EXPECT_EQ(inv["qualified"].toInt(), c.want_qualified);
        // The credit side is the journal's, whatever was learned.
        EXPECT_EQ(inv["kasi_kanjo"].toString(), "未払金");
        EXPECT_EQ(inv["kasi_hojo"].toString(), "月末");
        EXPECT_EQ(inv["kasi_zei"].toString(), "対象外");
    }
}

// Recorded replies with and without the per-rate parts, the withheld tax
// and the currency: what each stores, and whether the invoice is complete.
TEST_F(InvoiceWorkerTest, PartsWithholdingAndCurrencyAreStored) {
    // The amounts are the values expected in the row, not those in the reply; the two differ where
    // tax is added, withheld or in another currency.
    struct Case {
        const char* what;
        const char* kind;
        const char* reply;
        double amount, a10, a8, withheld, foreign;
        const char* currency;
        const char* status;
        int rest_tatekae = 0;
    };
    // A part is stored with its tax: 330000 with tax 30000 stays as read, while 100000 with tax
    // 10000 beside a total of 110000 becomes 110000. That total is 99790 plus the withheld 10210.
    // Completeness follows the sum: 330000 + 10800 gives 340800 and passes, 330000 + 9800 is 1000
    // short and gives unconv, though the figures are still stored. With postage, 198000 + 1500
    // makes 199500, and the rest is flagged as rest_tatekae.
    const Case cases[] = {
        {"a reply of today", "purchase", R"({"inv_date":"2026-10-15","partner":"D社","amount":5500,"kanjo":"消耗品費"})",
         5500, 0, 0, 0, 0, "", "analyzed"},
        {"a sale at two rates", "sales",
         R"({"inv_date":"2026-10-31","partner":"A商事","amount":340800,"amount_10":330000,"tax_10":30000,"amount_8":10800,"tax_8":800,"currency":"JPY"})",
         340800, 330000, 10800, 0, 0, "", "analyzed"},
        {"parts that do not add up", "sales",
         R"({"inv_date":"2026-10-31","partner":"A商事","amount":340800,"amount_10":330000,"tax_10":30000,"amount_8":9800,"tax_8":800})",
         340800, 330000, 9800, 0, 0, "", "unconv"},
        {"a tax adviser's fee read after the withheld tax", "purchase",
         R"({"inv_date":"2026-10-31","partner":"税理士法人そら","amount":99790,"amount_10":100000,"tax_10":10000,"withholding_tax":10210,"kanjo":"支払報酬"})",
         110000, 110000, 0, 10210, 0, "", "analyzed"},
        // Only a purchase books a withheld tax.
        {"a sale with a withheld tax", "sales",
         R"({"inv_date":"2026-10-31","partner":"A商事","amount":110000,"withholding_tax":10210})", 110000, 0, 0, 0, 0,
         "", "analyzed"},
        // The billed amount read with its withholding and no parts: booked at the total.
        {"a fee read as the billed amount", "purchase",
         R"({"inv_date":"2026-10-31","partner":"税理士法人そら","amount":99790,"withholding_tax":10210,"kanjo":"支払報酬"})",
         110000, 0, 0, 10210, 0, "", "analyzed"},
        // A credit note is read as complete, its parts by their size.
        {"a credit note", "purchase",
         R"({"inv_date":"2026-10-31","partner":"B工業","amount":-11000,"amount_10":-11000,"tax_10":-1000,"kanjo":"仕入高"})",
         -11000, 11000, 0, 0, 0, "", "analyzed"},
        {"postage advanced beside the part", "purchase",
         R"({"inv_date":"2026-10-31","partner":"C運輸","amount":199500,"amount_10":198000,"tax_10":18000,"tatekae":1500,"kanjo":"外注費"})",
         199500, 198000, 0, 0, 0, "", "analyzed", 1},
        {"dollars", "purchase",
         R"({"inv_date":"2026-10-31","partner":"AWS","amount":1250.00,"amount_10":1250,"withholding_tax":100,"currency":"USD","kanjo":"通信費"})",
         0, 0, 0, 0, 1250, "USD", "unconv"},
    };
    for (const Case& c : cases) {
        const qint64 id = scanned(c.kind, "p.png");
        reply(QString::fromUtf8(c.reply));
        Run r = run(c.kind, {id});
        ASSERT_EQ(r.finished->size(), 1) << c.what;
        const QVariantMap inv = at(id);
        SCOPED_TRACE(c.what);
        // For dollars the yen amount stays 0 and 1250 goes to foreign_amount, so the figure cannot
        // be taken for yen.
        EXPECT_EQ(inv["amount"].toDouble(), c.amount);
        EXPECT_EQ(inv["amount_10"].toDouble(), c.a10);
        EXPECT_EQ(inv["amount_8"].toDouble(), c.a8);
        EXPECT_EQ(inv["withholding_tax"].toDouble(), c.withheld);
        EXPECT_EQ(inv["foreign_amount"].toDouble(), c.foreign);
        // Yen is stored as an empty currency, whether the reply says JPY or leaves it out.
        EXPECT_EQ(inv["currency"].toString(), QString::fromUtf8(c.currency));
        EXPECT_EQ(inv["status"].toString(), QString::fromUtf8(c.status));
        EXPECT_EQ(inv["rest_tatekae"].toInt(), c.rest_tatekae);
    }
}

// Learning and the default journal fill the debit account, never the rate:
// an invoice printing the part of one rate is stored at that rate.
TEST_F(InvoiceWorkerTest, TheRateAnInvoicePrintsWinsOverTheLearnedOne) {
    auto con = connect(db);
    learning::remember(con, "丸八食品", "仕入高", "課税仕入");
    con.close();
    const qint64 food = scanned("purchase", "f.png"), plain = scanned("purchase", "g.png"),
                 sale = scanned("sales", "s.png");
    // The replies follow the id order of the run below: the first is for food, the second for
    // plain.
    reply(R"({"inv_date":"2026-10-31","partner":"丸八食品","amount":10800,"amount_8":10800,"tax_8":800,"kanjo":"仕入高"})");
    reply(R"({"inv_date":"2026-10-31","partner":"丸八食品","amount":11000,"kanjo":"仕入高"})");
    run("purchase", {food, plain});
    reply(R"({"inv_date":"2026-10-31","partner":"A商事","amount":10800,"amount_8":10800,"tax_8":800})");
    run("sales", {sale});
    EXPECT_EQ(col(food, "kari_zei"), "課税仕入8%");
    // Same partner and same rule as food, but no part is printed, so the rate falls back to 10%.
    EXPECT_EQ(col(plain, "kari_zei"), "課税仕入10%");
    // The client's list has no 8% name for sales, so the short name is kept. It must not turn into
    // 課税売上10%, the only sales name there.
    EXPECT_EQ(col(sale, "kasi_zei"), "課税売上8");
}

TEST_F(InvoiceWorkerTest, FailedReadingsAreStoredCountedAndReadAgain) {
    const qint64 a = scanned("purchase", "a.png");
    const qint64 b = scanned("purchase", "b.png");
    const qint64 gone = scanned("purchase", "gone.png");
    const qint64 c = scanned("purchase", "c.png");
    // Removed after its id was taken, so the run is given an id with no row behind it. No reply is
    // queued for it: the three below go to a, b and c.
    repo.remove({gone});
    reply(R"({"inv_date":"2026-09-01","partner":"E社","amount":1000,"content":"x","kanjo":"雑費"})");
    server.queue("POST", "/v1/chat/completions", FakeReply{500, "{\"error\":{\"message\":\"boom\"}}"});
    reply("not json at all");
    Run r = run("purchase", {a, b, gone, c});
    ASSERT_EQ(r.finished->size(), 1);
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 1);
    // Two failed and one read make three of the four ids; the removed one is in neither count.
    EXPECT_EQ(r.finished->at(0).at(1).toInt(), 2);
    // The vanished invoice is passed over without a progress step.
    QStringList steps;
    for (const auto& p : *r.progress) steps << p.at(2).toString();
    // The number is the position in the id list, which is why 3/4 is missing instead of the last
    // step reading 3/4.
    EXPECT_EQ(steps, (QStringList{"請求書を解析中 1/4 …", "請求書を解析中 2/4 …", "請求書を解析中 4/4 …"}));
    EXPECT_EQ(col(a, "status"), "analyzed");
    EXPECT_EQ(col(b, "status"), "error");
    // A failed request also leaves something in raw_ai_json, so the row keeps a trace of what
    // happened.
    EXPECT_FALSE(col(b, "raw_ai_json").isEmpty());
    EXPECT_EQ(col(c, "status"), "error");
    // Only the invoice that was read leaves a usage event; the status 500 and the unusable text
    // add none.
    EXPECT_EQ(usage_meter::take().size(), 1);

    // Read again, the failed ones now succeed.
    reply(R"({"inv_date":"2026-09-02","partner":"F社","amount":2000,"content":"y","kanjo":"雑費"})");
    reply(R"({"inv_date":"2026-09-03","partner":"G社","amount":3000,"content":"z","kanjo":"雑費"})");
    // The same ids are passed again: the error status must not keep an invoice out of a later run.
    Run again = run("purchase", {b, c});
    ASSERT_EQ(again.finished->size(), 1);
    EXPECT_EQ(again.finished->at(0).at(0).toInt(), 2);
    EXPECT_EQ(col(b, "status"), "analyzed");
    EXPECT_EQ(col(c, "partner"), "G社");
}

TEST_F(InvoiceWorkerTest, AbortLeavesTheInvoiceInHandToBeReadAgain) {
    const qint64 a = scanned("sales", "a.png");
    const qint64 b = scanned("sales", "b.png");
    reply(R"({"inv_date":"2026-09-01","partner":"E社","amount":1000,"content":"x"})");
    FakeReply slow{200, FakeHttpServer::chat_completion(R"({"inv_date":"2026-09-02","partner":"F社","amount":1})")};
    // Holds the second answer back for five seconds, so that the abort arrives while b is still
    // being read.
    slow.delay_ms = 5000;
    server.queue("POST", "/v1/chat/completions", slow);
    std::shared_ptr<WorkerControl> control;
    Run r = run("sales", {a, b}, &control, false);
    // The second progress step means that a is done and b has begun. Aborting earlier could stop
    // the run before a is stored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.progress->size() == 2; }, 60000));
    control->abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.finished->size() + r.error->size() > 0; }, 60000));
    // An aborted run ends with finished, not error, and the invoice cut short counts neither as
    // read nor as failed.
    ASSERT_EQ(r.finished->size(), 1);
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 1);
    EXPECT_EQ(r.finished->at(0).at(1).toInt(), 0);
    EXPECT_EQ(col(a, "status"), "analyzed");
    // b keeps the status it had before the run, so it is not mistaken for a failed reading.
    EXPECT_EQ(col(b, "status"), "scanned");
}

TEST_F(InvoiceWorkerTest, AVanishedClientFileEndsWithError) {
    const qint64 a = scanned("sales", "a.png");
    // Built by hand because run() uses the fixture's database. The folder in this path was not
    // created either.
    auto* w = new InvoiceAnalyzeWorker(path("no/such.db"), s, "sales", {a}, opts);
    QSignalSpy finished(w, &InvoiceAnalyzeWorker::finished), error(w, &InvoiceAnalyzeWorker::error);
    run_in_thread(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() + error.size() > 0; }, 60000));
    EXPECT_EQ(error.size(), 1);
    EXPECT_FALSE(error.at(0).at(0).toString().isEmpty());
    // Opening a missing database must not leave a new, empty file in its place.
    EXPECT_FALSE(QFileInfo::exists(path("no/such.db")));
}

}  // namespace
