/*
 * Runs AnalyzeWorker on its own thread against a fake chat-completion server and a client database
 * on disk, then checks the signals it sent and the rows it stored. A typical test adds receipts,
 * queues one reply per receipt, starts the run and waits for finished or error before reading the
 * rows back. Replies are matched to receipts by order alone, so both must be set up in the same
 * order. The cases cover the stored fields, learned accounts and tax rates, stopping a run, and
 * rows that change or vanish while it works.
 */
#include "orvane/core/ai_context.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/learning.h"
#include "orvane/core/usage_meter.h"
#include "orvane/core/workers.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;
using test::FakeReply;
using test::FakeHttpServer;

namespace {

const QString kPath = QStringLiteral("/v1/chat/completions");

// What the model says about one receipt. The defaults form a complete reading that ends as
// analyzed, so a test changes only the fields it is about.
struct Reading {
    QString shop = QStringLiteral("文具のヤマダ");
    QString date = QStringLiteral("2025-05-10");
    double amount = 1100;
    QString kanjo = QStringLiteral("消耗品費");
    bool is_receipt = true;
    QString invoice_no;
};

// Wraps a reading as JSON text inside a chat completion. The tax, category, description and
// confidence are fixed, which is why rows read from it show ボールペン in tekiyo2 unless learning
// supplied another text.
QByteArray reply_for(const Reading& r) {
    const QJsonObject o{{"is_receipt", r.is_receipt},     {"shop_name", r.shop},        {"receipt_date", r.date},
                        {"amount", r.amount},             {"tax_amount", 100},          {"tax_rate", 0.1},
                        {"predicted_kanjo", r.kanjo},     {"tax_kubun", "課税仕入"},    {"invoice_no", r.invoice_no},
                        {"content", "ボールペン"},        {"confidence", 0.9}};
    return FakeHttpServer::chat_completion(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

// Gives each test a new client database, a fixed clock, a fake server and settings to reach it.
// The worker is handed the database's path, not the connection con, so the tests see what it has
// really written to the file.
class WorkersTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // updated_at is checked against this clock's time, 2025-06-01 10:00:00.
        set_clock(&fixed);
        db = path("clients/a.db");
        QDir().mkpath(path("clients"));
        // Creates the file and its tables first; saving the client settings and opening con both
        // rely on them.
        init_db(db).close();
        ClientSettings cs;
        cs.client_name = QStringLiteral("田中商店");
        ClientSettingsRepository(db).save(cs);
        con = sql::Database::open(db);
        s.set("api_key", QStringLiteral("sk-test-0001"));
        s.set("model", QStringLiteral("gpt-4o"));
        opts.service_base_url = server.base_url() + "/v1";
    }
    void TearDown() override {
        con.close();
        // The clock is a member of this fixture, so the global pointer to it must be cleared
        // before the fixture is destroyed.
        set_clock(nullptr);
        TestEnv::TearDown();
    }
    // Writes an image and a row that points to it, and returns the row's id. The running number
    // gives each image its own name and bytes, so no two receipts share a picture. kasi_kanjo and
    // memo are filled in so that a test can see the reading leaves them alone.
    qint64 add_receipt(const QString& status = QStringLiteral("scanned")) {
        ++n_;
        const QString img = write_file(QStringLiteral("img/%1.png").arg(n_), QByteArray("png-bytes-") + QByteArray::number(n_));
        con.execute("INSERT INTO receipt (image_path, src_name, status, kasi_kanjo, memo) VALUES (?, 'x.png', ?, '現金', 'メモ')",
                    {img, status});
        return con.last_insert_id();
    }
    // Queries again on each call, so it shows the row as it is now; an id without a row gives an
    // empty map.
    QVariantMap row(qint64 id) { return con.query("SELECT * FROM receipt WHERE id = ?", {id}).value(0); }

    // Runs a worker to its end; the spies see every signal.
    struct Run {
        std::unique_ptr<QSignalSpy> progress, finished, error, elsewhere;
        // Both objects delete themselves after the run. A QPointer turns null when that happens,
        // so a test can ask whether they still exist without touching freed memory.
        QPointer<QThread> thread;
        QPointer<AnalyzeWorker> worker;
        // Shared ownership keeps the control usable even after the worker has deleted itself.
        std::shared_ptr<WorkerControl> control;
    };
    // The spies are attached and the control is fetched before the thread starts: a signal sent
    // earlier would be missed, and afterwards the worker may already be gone. Nobody here deletes
    // the worker.
    Run start(const QList<qint64>& ids, const SettingsMap& settings) {
        Run r;
        auto* w = new AnalyzeWorker(db, settings, ids, opts);
        r.progress = std::make_unique<QSignalSpy>(w, &AnalyzeWorker::progress);
        r.finished = std::make_unique<QSignalSpy>(w, &AnalyzeWorker::finished);
        r.error = std::make_unique<QSignalSpy>(w, &AnalyzeWorker::error);
        r.elsewhere = std::make_unique<QSignalSpy>(w, &AnalyzeWorker::read_elsewhere);
        r.worker = w;
        r.control = w->control();
        r.thread = run_in_thread(w);
        return r;
    }
    // Waits for either ending, so a run that fails as a whole does not use up the 20 seconds. The
    // event loop keeps running meanwhile. True says only that the run ended, so callers still
    // check which signal came.
    static bool wait_end(Run& r) {
        return QTest::qWaitFor([&] { return r.finished->size() + r.error->size() > 0; }, 20000);
    }

    test::FixedClock fixed;
    FakeHttpServer server;
    AiClientOptions opts;
    SettingsMap s;
    QString db;
    sql::Database con;
    int n_ = 0;
};

TEST_F(WorkersTest, ReadsEachReceiptWritesItsRowAndCountsUsage) {
    // One run with three outcomes: a full reading, one without a date and a failed request. The
    // third receipt starts in status error, so a receipt that failed before is accepted for
    // another run.
    const qint64 good = add_receipt(), no_date = add_receipt(), broken = add_receipt(QStringLiteral("error"));
    Reading nd;
    nd.date.clear();
    server.queue("POST", kPath, FakeReply{200, reply_for(Reading{})});
    server.queue("POST", kPath, FakeReply{200, reply_for(nd)});
    server.queue("POST", kPath, FakeReply{500, "{\"error\":{\"message\":\"boom\"}}"});

    Run r = start({good, no_date, broken}, s);
    ASSERT_TRUE(wait_end(r));
    ASSERT_EQ(r.error->size(), 0);
    ASSERT_EQ(r.finished->size(), 1);
    // finished carries the number read, then the number failed. The receipt without a date counts
    // as read, although its row ends as unconverted.
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 2);
    EXPECT_EQ(r.finished->at(0).at(1).toInt(), 1);
    ASSERT_EQ(r.progress->size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.progress->at(i).at(0).toInt(), i + 1);
        EXPECT_EQ(r.progress->at(i).at(1).toInt(), 3);
        EXPECT_EQ(r.progress->at(i).at(2).toString(), QStringLiteral("解析中 %1/3 …").arg(i + 1));
    }

    // The expected tax category is resolved through the same context and function, so the check
    // does not depend on how the category list spells it.
    PromptContext ctx = build_context(con, 2025, &s);
    const QVariantMap g = row(good);
    EXPECT_EQ(g["status"].toString(), "analyzed");
    EXPECT_EQ(g["shop_name"].toString(), "文具のヤマダ");
    EXPECT_EQ(g["receipt_date"].toString(), "2025-05-10");
    EXPECT_EQ(g["amount"].toDouble(), 1100);
    EXPECT_EQ(g["tax_amount"].toDouble(), 100);
    EXPECT_EQ(g["is_receipt"].toInt(), 1);
    EXPECT_EQ(g["pred_kanjo"].toString(), "消耗品費");
    EXPECT_EQ(g["kari_kanjo"].toString(), "消耗品費");
    EXPECT_EQ(g["kari_zei"].toString(), resolve_zei("課税仕入", ctx.zei));
    EXPECT_EQ(g["tekiyo2"].toString(), "ボールペン");
    EXPECT_EQ(g["learned"].toInt(), 0);
    EXPECT_DOUBLE_EQ(g["ai_confidence"].toDouble(), 0.9);
    EXPECT_TRUE(g["raw_ai_json"].toString().contains("文具のヤマダ"));
    EXPECT_EQ(g["updated_at"].toString(), "2025-06-01 10:00:00");
    // What the reading does not touch stays.
    EXPECT_EQ(g["kasi_kanjo"].toString(), "現金");
    EXPECT_EQ(g["memo"].toString(), "メモ");
    EXPECT_EQ(g["src_name"].toString(), "x.png");

    EXPECT_EQ(row(no_date)["status"].toString(), "unconverted");

    const QVariantMap b = row(broken);
    EXPECT_EQ(b["status"].toString(), "error");
    EXPECT_FALSE(b["raw_ai_json"].toString().isEmpty());
    // The error text is kept in the client's database, so the API key must not end up in it.
    EXPECT_FALSE(b["raw_ai_json"].toString().contains("sk-test-0001"));
    EXPECT_EQ(b["shop_name"].toString(), "");
    EXPECT_EQ(b["kasi_kanjo"].toString(), "現金");

    const auto events = usage_meter::take();
    // The failed request counts no usage: three receipts leave two events.
    ASSERT_EQ(events.size(), 2);
    for (const auto& e : events) EXPECT_EQ(e.kind, "領収書");

    // The thread and the worker release themselves once the thread has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return r.thread.isNull() && r.worker.isNull(); }, 60000));
}

// The parts per rate of a qualified receipt reach its row; parts that do
// not add up leave it for the user to check.
TEST_F(WorkersTest, PartsPerRateAreStoredAndCheckedAgainstTheTotal) {
    // The first reply adds up, 1100 + 540 = 1640. The second gives 1100 + 440 = 1540, 100 short of
    // the total, although each tax fits its own part. The third has no parts at all.
    const qint64 mixed = add_receipt(), off = add_receipt(), plain = add_receipt();
    const auto reply = [](double a10, double t10, double a8, double t8) {
        const QJsonObject o{{"shop_name", "スーパーみどり"}, {"receipt_date", "2025-05-10"}, {"amount", 1640},
                            {"tax_amount", 140},              {"tax_rate", 0.1},              {"predicted_kanjo", "消耗品費"},
                            {"tax_kubun", "課税仕入"},         {"amount_10", a10},             {"tax_10", t10},
                            {"amount_8", a8},                 {"tax_8", t8}};
        return FakeHttpServer::chat_completion(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    };
    server.queue("POST", kPath, FakeReply{200, reply(1100, 100, 540, 40)});
    server.queue("POST", kPath, FakeReply{200, reply(1100, 100, 440, 32)});
    server.queue("POST", kPath, FakeReply{200, reply_for(Reading{})});

    Run r = start({mixed, off, plain}, s);
    ASSERT_TRUE(wait_end(r));
    ASSERT_EQ(r.error->size(), 0);
    const QVariantMap m = row(mixed);
    EXPECT_EQ(m["status"].toString(), "analyzed");
    EXPECT_EQ(m["amount"].toDouble(), 1640);
    EXPECT_EQ(m["tax_amount"].toDouble(), 140);
    EXPECT_EQ(m["amount_10"].toDouble(), 1100);
    EXPECT_EQ(m["tax_10"].toDouble(), 100);
    EXPECT_EQ(m["amount_8"].toDouble(), 540);
    EXPECT_EQ(m["tax_8"].toDouble(), 40);
    EXPECT_EQ(row(off)["status"].toString(), "unconverted");
    // The parts are stored as read even when they do not add up; the status alone marks the row.
    EXPECT_EQ(row(off)["amount_8"].toDouble(), 440);
    // A reply without the parts reads as before.
    EXPECT_EQ(row(plain)["status"].toString(), "analyzed");
    EXPECT_EQ(row(plain)["amount_10"].toDouble(), 0);
    EXPECT_EQ(row(plain)["amount_8"].toDouble(), 0);
}

// A receipt in another currency keeps its own amount apart and waits,
// unconverted, for its yen amount; one in yen reads as before.
TEST_F(WorkersTest, AReceiptInAnotherCurrencyWaitsForItsYenAmount) {
    // Both replies carry the same figures and differ only in the currency, so whatever differs
    // between the rows comes from that field.
    const qint64 usd = add_receipt(), jpy = add_receipt();
    const auto reply = [](const char* currency) {
        const QJsonObject o{{"shop_name", "Blue Bottle"}, {"receipt_date", "2025-05-10"}, {"amount", 12.5},
                            {"tax_amount", 1.1},          {"predicted_kanjo", "会議費"},   {"currency", currency}};
        return FakeHttpServer::chat_completion(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    };
    server.queue("POST", kPath, FakeReply{200, reply("USD")});
    server.queue("POST", kPath, FakeReply{200, reply("JPY")});
    Run r = start({usd, jpy}, s);
    ASSERT_TRUE(wait_end(r));
    const QVariantMap u = row(usd);
    EXPECT_EQ(u["status"].toString(), "unconverted");
    EXPECT_EQ(u["currency"].toString(), "USD");
    // The 12.5 moves to foreign_amount and the yen fields become 0, so dollars are not taken for
    // yen.
    EXPECT_EQ(u["foreign_amount"].toDouble(), 12.5);
    EXPECT_EQ(u["amount"].toDouble(), 0);
    EXPECT_EQ(u["tax_amount"].toDouble(), 0);
    const QVariantMap j = row(jpy);
    EXPECT_EQ(j["status"].toString(), "analyzed");
    // Yen is stored as an empty currency, not as JPY.
    EXPECT_EQ(j["currency"].toString(), "");
    EXPECT_EQ(j["amount"].toDouble(), 12.5);
}

TEST_F(WorkersTest, DebitSideFromLearningOrModel) {
    learning::remember(con, QStringLiteral("喫茶ルポ"), QStringLiteral("接待交際費"), QStringLiteral("課税仕入"),
                       QStringLiteral("打合せ"), QStringLiteral("T1234567890123"));
    // The last argument marks the shop as qualified although no invoice number is known; the
    // second case expects qualified 1 with an empty number.
    learning::remember(con, QStringLiteral("八百屋"), QStringLiteral("福利厚生費"), QString(), QString(), QString(), true);
    // 3000 yen at レストランA is below the threshold of 5000, so the model's 接待交際費 becomes 会議費. 喫茶ルポ
    // has the same amount but keeps 接待交際費, because a learned account is not changed by the rule.
    s.set("dining_rule", true);
    s.set("dining_threshold", 5000);

    struct Case {
        const char* name;
        Reading reading;
        const char* status;
        const char* kari;
        int learned;
        const char* invoice_no;
        int qualified;
        const char* tekiyo2;
    };
    auto rd = [](const char* shop, double amount, const char* kanjo, bool receipt = true, const char* date = "2025-05-10") {
        Reading r;
        r.shop = QString::fromUtf8(shop);
        r.amount = amount;
        r.kanjo = QString::fromUtf8(kanjo);
        r.is_receipt = receipt;
        r.date = QString::fromUtf8(date);
        return r;
    };
    // For something that is not a receipt, learning is left out even though the shop is known: the
    // model's 雑費 stays and learned is 0. A missing account, a zero amount or an empty shop name
    // each leave the row unconverted, and only the missing account is replaced, by 未確定.
    const Case cases[] = {
        {"learned account and number", rd("喫茶ルポ", 3000, "会議費"), "analyzed", "接待交際費", 1, "T1234567890123", 1, "打合せ"},
        {"learned qualified without number", rd("八百屋", 800, "消耗品費"), "analyzed", "福利厚生費", 1, "", 1, "ボールペン"},
        {"not a receipt keeps the model's account", rd("喫茶ルポ", 3000, "雑費", false), "not_receipt", "雑費", 0, "", 0, "ボールペン"},
        {"dining rule on a model account", rd("レストランA", 3000, "接待交際費"), "analyzed", "会議費", 0, "", 0, "ボールペン"},
        {"no account anywhere", rd("謎の店", 500, ""), "unconverted", "未確定", 0, "", 0, "ボールペン"},
        {"zero amount", rd("文具店", 0, "消耗品費"), "unconverted", "消耗品費", 0, "", 0, "ボールペン"},
        {"empty shop name", rd("", 500, "消耗品費"), "unconverted", "消耗品費", 0, "", 0, "ボールペン"},
    };
    QList<qint64> ids;
    for (const Case& c : cases) {
        ids << add_receipt();
        server.queue("POST", kPath, FakeReply{200, reply_for(c.reading)});
    }
    Run r = start(ids, s);
    ASSERT_TRUE(wait_end(r));
    ASSERT_EQ(r.finished->size(), 1);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case& c = cases[i];
        const QVariantMap got = row(ids[i]);
        EXPECT_EQ(got["status"].toString(), c.status) << c.name;
        EXPECT_EQ(got["kari_kanjo"].toString(), QString::fromUtf8(c.kari)) << c.name;
        // pred_kanjo keeps the model's own answer, also where learning or the dining rule chose
        // another account for kari_kanjo.
        EXPECT_EQ(got["pred_kanjo"].toString(), c.reading.kanjo) << c.name;
        EXPECT_EQ(got["learned"].toInt(), c.learned) << c.name;
        EXPECT_EQ(got["invoice_no"].toString(), c.invoice_no) << c.name;
        EXPECT_EQ(got["qualified"].toInt(), c.qualified) << c.name;
        EXPECT_EQ(got["tekiyo2"].toString(), QString::fromUtf8(c.tekiyo2)) << c.name;
    }
}

// Learning fills the account, never the rate: a receipt printing the part
// of one rate is stored at that rate, whatever the shop was learned at; a
// receipt printing no part keeps the learned rate. Whether the purchase
// needs no invoice is read and stored.
TEST_F(WorkersTest, TheRateAReceiptPrintsWinsOverTheLearnedOne) {
    learning::remember(con, QStringLiteral("スーパーみどり"), QStringLiteral("会議費"), QStringLiteral("課税仕入"));
    learning::remember(con, QStringLiteral("青果いちば"), QStringLiteral("福利厚生費"), QStringLiteral("課税仕入8"));
    // The a and t fields are the amount and tax printed for each rate, 0 when not printed. In the
    // first case 1080 is printed at 8 %, so 課税仕入8 is stored although 課税仕入 was learned; in the
    // fourth nothing is printed and the learned 課税仕入8 stays.
    const struct Case {
        const char* shop;
        double amount, a10, t10, a8, t8;
        // The flag may come as a boolean, null or a string: true and "true" are stored as 1, while
        // false, null and "いいえ" are stored as 0.
        const char* exempt;  // the reply's invoice_exempt, as JSON text
        const char* zei;
        int stored_exempt;
    } cases[] = {
        {"スーパーみどり", 1080, 0, 0, 1080, 80, "false", "課税仕入8", 0},
        {"スーパーみどり", 1100, 0, 0, 0, 0, "null", "課税仕入", 0},
        {"青果いちば", 1100, 1100, 100, 0, 0, "\"いいえ\"", "課税仕入", 0},
        {"青果いちば", 1080, 0, 0, 0, 0, "true", "課税仕入8", 1},
        {"都営バス", 230, 0, 0, 0, 0, "\"true\"", "課税仕入", 1},
    };
    QList<qint64> ids;
    for (const Case& c : cases) {
        ids << add_receipt();
        // The format puts no quotes around %7, so each case decides which JSON type invoice_exempt
        // has.
        const QString json = QString(R"({"shop_name":"%1","receipt_date":"2025-06-01","amount":%2,"amount_10":%3,"tax_10":%4,)"
                                     R"("amount_8":%5,"tax_8":%6,"predicted_kanjo":"旅費交通費","tax_kubun":"課税仕入","invoice_exempt":%7})")
                                 .arg(QString::fromUtf8(c.shop)).arg(c.amount).arg(c.a10).arg(c.t10).arg(c.a8).arg(c.t8)
                                 .arg(QString::fromUtf8(c.exempt));
        server.queue("POST", kPath, FakeReply{200, FakeHttpServer::chat_completion(json)});
    }
    Run r = start(ids, s);
    ASSERT_TRUE(wait_end(r));
    ASSERT_EQ(r.finished->size(), 1);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const QVariantMap got = row(ids[i]);
        SCOPED_TRACE(std::string(cases[i].shop) + " #" + std::to_string(i));
        EXPECT_EQ(got["status"].toString(), "analyzed");
        EXPECT_EQ(got["kari_zei"].toString(), QString::fromUtf8(cases[i].zei));
        EXPECT_EQ(got["invoice_exempt"].toInt(), cases[i].stored_exempt);
    }
}

// Learning fills the kind of a shop's tax, never its rate: the rate the
// reading gives (tax_rate, or a tax_kubun of the reduced rate) stands; a
// reading without one takes the learned category's.
TEST_F(WorkersTest, ALearnedShopTakesTheRateTheReceiptReads) {
    const char* const learned[] = {"課税仕入", "課税仕入8", "非課仕入", "対象外"};
    // Hides the file's Reading within this test. The rate may be a fraction or a percentage: 0.1
    // and 10 both mean 10 %.
    const struct Reading {
        const char* what;
        const char* rate;      // the reply's tax_rate, as JSON text; empty: none
        const char* tax_kubun;  // empty: none
    } readings[] = {
        {"10 %", "0.1", "課税仕入"}, {"8 %", "0.08", "課税仕入"}, {"8 % by its category", "", "課税仕入8"},
        {"10 % in percent", "10", ""}, {"none", "", ""}, {"none but the default category", "", "課税仕入"},
    };
    // The stored category: learned kind at the reading's rate, per reading.
    const char* const want[][std::size(readings)] = {
        {"課税仕入", "課税仕入8", "課税仕入8", "課税仕入", "課税仕入", "課税仕入"},
        {"課税仕入", "課税仕入8", "課税仕入8", "課税仕入", "課税仕入8", "課税仕入8"},
        {"非課仕入", "非課仕入", "非課仕入", "非課仕入", "非課仕入", "非課仕入"},
        {"対象外", "対象外", "対象外", "対象外", "対象外", "対象外"},
    };
    QList<qint64> ids;
    for (size_t l = 0; l < std::size(learned); ++l) {
        // Each learned category gets its own shop name, so that one remember() does not affect the
        // next.
        const QString shop = QString("ローソン%1").arg(l);
        learning::remember(con, shop, QStringLiteral("会議費"), QString::fromUtf8(learned[l]));
        for (const Reading& rd : readings) {
            ids << add_receipt();
            // The object is left open here; the optional fields and the closing brace are added
            // below.
            QString json = QString(R"({"shop_name":"%1","receipt_date":"2025-06-01","amount":550,"tax_amount":50,)"
                                   R"("predicted_kanjo":"消耗品費")")
                               .arg(shop);
            // An empty entry leaves the field out of the reply altogether, instead of sending it
            // as null or 0.
            if (*rd.rate) json += QString(R"(,"tax_rate":%1)").arg(rd.rate);
            if (*rd.tax_kubun) json += QString(R"(,"tax_kubun":"%1")").arg(QString::fromUtf8(rd.tax_kubun));
            server.queue("POST", kPath, FakeReply{200, FakeHttpServer::chat_completion(json + "}")});
        }
    }
    Run r = start(ids, s);
    ASSERT_TRUE(wait_end(r));
    ASSERT_EQ(r.finished->size(), 1);
    // Follows the order in which the receipts were added, categories outside and readings inside:
    // with six readings, at equals l * 6 + k.
    int at = 0;
    for (size_t l = 0; l < std::size(learned); ++l) {
        for (size_t k = 0; k < std::size(readings); ++k) {
            const QVariantMap got = row(ids[at++]);
            SCOPED_TRACE(std::string(learned[l]) + " read " + readings[k].what);
            EXPECT_EQ(got["kari_kanjo"].toString(), "会議費");
            // With 課税仕入8 learned, a rate of 0.1 gives 課税仕入, but the plain category 課税仕入 without a
            // rate leaves 課税仕入8, since it does not count as a reading of 10 %. 非課仕入 and 対象外 stay
            // whatever rate is read.
            EXPECT_EQ(got["kari_zei"].toString(), QString::fromUtf8(want[l][k]));
        }
    }
}

TEST_F(WorkersTest, CancelFinishesTheReceiptInHandOnly) {
    QList<qint64> ids;
    for (int i = 0; i < 5; ++i) ids << add_receipt();
    server.queue("POST", kPath, FakeReply{200, reply_for(Reading{})});
    // The delay on the second reply leaves time to cancel while its request is still open.
    server.queue("POST", kPath, FakeReply{200, reply_for(Reading{}), "application/json", 600});
    // Answers further requests normally, so a run that went on after the cancel would show in the
    // request count and in the later rows.
    server.on("POST", kPath, FakeReply{200, reply_for(Reading{})});

    Run r = start(ids, s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.progress->size() >= 2; }, 60000));
    r.control->cancel();
    ASSERT_TRUE(wait_end(r));
    ASSERT_EQ(r.finished->size(), 1);
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 2);
    EXPECT_EQ(r.finished->at(0).at(1).toInt(), 0);
    EXPECT_EQ(row(ids[1])["status"].toString(), "analyzed");
    // Receipts whose turn did not come keep the status they had.
    for (int i = 2; i < 5; ++i) EXPECT_EQ(row(ids[i])["status"].toString(), "scanned");
    EXPECT_EQ(server.count(kPath), 2);
}

// 中止 asks the run to stop after the receipt in hand; when that request then
// fails, the receipt is an error of the run, not a reading cut short.
TEST_F(WorkersTest, AFailureReplyAfterCancelIsCountedAsAnError) {
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i) ids << add_receipt();
    server.queue("POST", kPath, FakeReply{200, reply_for(Reading{})});
    // Delayed like the reply in the test above, so the failure arrives after the cancel.
    server.queue("POST", kPath, FakeReply{500, R"({"error": {"message": "overloaded"}})", "application/json", 600});
    server.on("POST", kPath, FakeReply{200, reply_for(Reading{})});

    Run r = start(ids, s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.progress->size() >= 2; }, 60000));
    r.control->cancel();
    ASSERT_TRUE(wait_end(r));
    ASSERT_EQ(r.finished->size(), 1);
    // One read and one failed: the cancel neither hides the failure nor keeps its text from being
    // stored. The third receipt is not sent.
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 1);
    EXPECT_EQ(r.finished->at(0).at(1).toInt(), 1);
    const QVariantMap failed = row(ids[1]);
    EXPECT_EQ(failed["status"].toString(), "error");
    EXPECT_TRUE(failed["raw_ai_json"].toString().contains("HTTP 500")) << failed["raw_ai_json"].toString().toStdString();
    EXPECT_EQ(row(ids[2])["status"].toString(), "scanned");
    EXPECT_EQ(server.count(kPath), 2);
}

TEST_F(WorkersTest, AbortEndsTheRequestInHand) {
    const qint64 id = add_receipt();
    // The reply never comes: only the abort can end the request (the
    // reading's own time-out is minutes away).
    FakeReply never{200, reply_for(Reading{})};
    never.held = true;
    server.on("POST", kPath, never);
    Run r = start({id}, s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kPath) == 1; }, 60000));
    r.control->abort();
    // The result is kept and asserted only after release_held(), so a failed abort does not leave
    // the test with a reply still held.
    const bool ended = wait_end(r);
    server.release_held();
    ASSERT_TRUE(ended) << "the abort did not end the request";
    // The thread may have deleted itself already; if not, it gets two seconds to end.
    ASSERT_TRUE(r.thread.isNull() || r.thread->wait(2000));
    ASSERT_EQ(r.finished->size(), 1);
    // Unlike a failure reply, an abort stores no error: the receipt is not counted as read and
    // stays scanned.
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 0);
    EXPECT_EQ(row(id)["status"].toString(), "scanned");
}

TEST_F(WorkersTest, DeletedReceiptIsSkippedAndPositionsStay) {
    const qint64 a = add_receipt(), gone = add_receipt(), c = add_receipt();
    // The id is still handed to the run, as when a receipt is deleted after the list was made.
    con.execute("DELETE FROM receipt WHERE id = ?", {gone});
    server.on("POST", kPath, FakeReply{200, reply_for(Reading{})});
    Run r = start({a, gone, c}, s);
    ASSERT_TRUE(wait_end(r));
    // The missing receipt sends no progress, and the last one still reports 3 of 3: the position
    // comes from the list of ids, not from the number read so far.
    ASSERT_EQ(r.progress->size(), 2);
    EXPECT_EQ(r.progress->at(0).at(0).toInt(), 1);
    EXPECT_EQ(r.progress->at(1).at(0).toInt(), 3);
    EXPECT_EQ(r.progress->at(1).at(2).toString(), QStringLiteral("解析中 3/3 …"));
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 2);
}

// Two copies of the program read the same receipts: a receipt the other one
// read (and its user confirmed) before its turn is not read again, and one
// the other stored while its reading was in flight keeps what was stored,
// also when this reading fails. Each is told, and only the rest counts.
TEST_F(WorkersTest, AReceiptAnotherScreenStoredFirstKeepsWhatWasStored) {
    const qint64 fresh = add_receipt(), read_before = add_receipt(), read_meanwhile = add_receipt(),
                 failed_meanwhile = add_receipt();
    // The other copy's user: amount 900 under 会議費, confirmed.
    const auto other_confirms = [&](qint64 id) {
        // Stands in for the other copy's write. It raises change_count along with the fields, and
        // COALESCE lets the count start from null.
        con.execute("UPDATE receipt SET status = 'confirmed', amount = 900, kari_kanjo = '会議費', "
                    "change_count = COALESCE(change_count, 0) + 1 WHERE id = ?",
                    {id});
    };
    // Confirmed before the run starts but still in its list, so the worker has to look at the row
    // when its turn comes.
    other_confirms(read_before);
    server.queue("POST", kPath, FakeReply{200, reply_for(Reading{})});
    FakeReply held{200, reply_for(Reading{})};
    // A held reply waits for release_held(). That fixes the order: the request arrives, the other
    // copy writes, then the reply goes out.
    held.held = true;
    server.queue("POST", kPath, held);
    FakeReply failing{500, R"({"error": {"message": "overloaded"}})"};
    failing.held = true;
    server.queue("POST", kPath, failing);

    Run r = start({fresh, read_before, read_meanwhile, failed_meanwhile}, s);
    // fresh makes the first request and read_before makes none, so read_meanwhile is request 2 and
    // failed_meanwhile is request 3.
    for (const qint64 id : {read_meanwhile, failed_meanwhile}) {
        // Its request is in flight: the other copy stores the receipt, then the reply comes.
        const int asked = id == read_meanwhile ? 2 : 3;
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kPath) == asked; }, 60000));
        other_confirms(id);
        // Tried again until exactly one reply is let go, in case the request is counted shortly
        // before its reply is held.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.release_held() == 1; }, 60000));
    }
    ASSERT_TRUE(wait_end(r));
    ASSERT_EQ(r.finished->size(), 1);
    // Only fresh counts as read. The failed request adds no error either, because its row had
    // already been stored by the other copy.
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 1);
    EXPECT_EQ(r.finished->at(0).at(1).toInt(), 0);
    EXPECT_EQ(server.count(kPath), 3);  // the one read before was not sent
    EXPECT_EQ(row(fresh)["status"].toString(), "analyzed");
    for (const qint64 id : {read_before, read_meanwhile, failed_meanwhile}) {
        const QVariantMap m = row(id);
        EXPECT_EQ(m["status"].toString() + " " + m["amount"].toString() + " " + m["kari_kanjo"].toString(),
                  "confirmed 900 会議費")
            << id;
    }
    // One signal for each receipt left alone, in the order of the ids.
    ASSERT_EQ(r.elsewhere->size(), 3);
    EXPECT_EQ(r.elsewhere->at(0).at(0).toLongLong(), read_before);
    EXPECT_EQ(r.elsewhere->at(1).at(0).toLongLong(), read_meanwhile);
    EXPECT_EQ(r.elsewhere->at(2).at(0).toLongLong(), failed_meanwhile);
}

TEST_F(WorkersTest, FailureOfTheRunIsReportedOnceAsError) {
    // A client file that is gone: the run fails as a whole and makes no file.
    db = path("clients/missing.db");
    Run r = start({1}, s);
    ASSERT_TRUE(wait_end(r));
    // The two endings exclude each other here: failures of single receipts are counted in
    // finished, while a run that cannot work at all sends error instead.
    EXPECT_EQ(r.finished->size(), 0);
    ASSERT_EQ(r.error->size(), 1);
    EXPECT_FALSE(r.error->at(0).at(0).toString().isEmpty());
    // SQLite creates a missing file by default when opening it, which would leave an empty
    // database in the place of the client's.
    EXPECT_FALSE(QFileInfo::exists(db));
}

TEST_F(WorkersTest, WorkerKeepsItsOwnSettings) {
    const qint64 id = add_receipt();
    server.on("POST", kPath, FakeReply{200, reply_for(Reading{})});
    SettingsMap mine = s;
    // Built by hand instead of through start(), because the settings have to change between the
    // worker's construction and its run.
    auto* w = new AnalyzeWorker(db, mine, {id}, opts);
    mine.set("model", QStringLiteral("changed"));
    EXPECT_EQ(w->settings.str("model"), "gpt-4o");
    // Attached before the thread starts; after that the worker may delete itself, so w is not used
    // again.
    QSignalSpy fin(w, &AnalyzeWorker::finished);
    run_in_thread(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fin.size() == 1; }, 60000));
    // The request body shows which model was really asked for, not just what the worker holds.
    EXPECT_TRUE(server.requests().last().body.contains("gpt-4o"));
}

}  // namespace
