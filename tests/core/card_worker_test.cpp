/*
 * Runs CcAnalyzeWorker against a local fake chat server and checks what it leaves in the client
 * database. A test stores a statement, queues the model's replies, starts the worker on its own
 * thread and waits for its finished or error signal, then reads the lines back through
 * CcRepository. Replies must be queued before the run starts, since the worker asks for them as
 * soon as it reads pages. The account and tax of a line come from learned rules, the card's
 * defaults, the model's reading and the dining rule, and the cases fix which of these wins. The
 * rest cover failed, deleted and aborted runs.
 */
#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/learning.h"
#include "orvane/core/usage_meter.h"
#include "orvane/core/workers_cc.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

// The /v1 part is also in the base URL set by SetUp; the two must agree or the queued replies are
// not found.
const QString kPath = QStringLiteral("/v1/chat/completions");

// One use as the model reads it; an empty tax is left out of the reply.
struct U {
    // The tests fill this struct by position, so a new field belongs at the end with a default, or
    // the existing rows would shift.
    QString payee;
    double amount = 1000;
    QString kanjo;
    QString zei;
    QString content = QStringLiteral("品物");
    QString date = QStringLiteral("2026-05-10");
};

// Builds the JSON the model would answer with. An empty card leaves card_name out, which stands
// for a statement on which no card name was read. The text is returned as a plain string so that a
// test can compare it with the stored raw_ai_json.
QString reply_text(const QList<U>& uses, const QString& card = QStringLiteral("ORVANEカード")) {
    QJsonArray a;
    for (const U& u : uses) {
        QJsonObject o{{"use_date", u.date}, {"payee", u.payee}, {"content", u.content}, {"amount", u.amount},
                      {"kari_kanjo", u.kanjo}};
        if (!u.zei.isEmpty()) o.insert("tax_kubun", u.zei);
        a.append(o);
    }
    QJsonObject o{{"lines", a}};
    if (!card.isEmpty()) o.insert("card_name", card);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Wraps the text in a successful chat completion. The delay keeps the request open long enough for
// a test to act in the middle of a run.
FakeReply chat(const QString& content, int delay_ms = 0) {
    return FakeReply{200, FakeHttpServer::chat_completion(content), "application/json", delay_ms};
}

// Gives each test a client database with two learned payees, a fake server, AI settings and five
// page files. The helpers add a card, then a statement that refers to it by id, then a run over
// the statement's pages.
class CardWorkerTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        QDir().mkpath(path("clients"));
        db = path("clients/a.db");
        sql::Database con = init_db(db);
        // The client's own tax names, so that resolution shows.
        con.execute("DELETE FROM mst_zei");
        // None of these equals the coarse 課税仕入 or 課税仕入8, so a stored coarse name would show that
        // it was not mapped to the client's list.
        for (const char* z : {"課税対応仕入10%", "課税対応仕入8%(軽)", "非課税仕入", "対象外", "不課税"})
            con.execute("INSERT INTO mst_zei (zei_kubun) VALUES (?)", {QString::fromUtf8(z)});
        // One rule is taught without a tax and one with it, because a rule without a tax has to
        // take the tax from elsewhere.
        learning::remember(con, QStringLiteral("文具のミドリ"), QStringLiteral("消耗品費"), QString());
        learning::remember(con, QStringLiteral("タクシー東京"), QStringLiteral("旅費交通費"), QStringLiteral("課税仕入"));
        con.close();
        ClientSettings cs;
        cs.fiscal_year = 2026;
        ClientSettingsRepository(db).save(cs);
        s.set("api_key", QStringLiteral("sk-test-0001"));
        s.set("model", QStringLiteral("gpt-4o"));
        s.set("dining_rule", true);
        s.set("dining_threshold", qint64(5000));
        opts.service_base_url = server.base_url() + "/v1";
        // The contents are not real pictures; the answers come from the queue, whatever the pages
        // hold. Five pages are enough to need a second request.
        for (int i = 1; i <= 5; ++i) pages << write_file(QString("pages/c_p0%1.png").arg(i), "png-bytes");
        // Empties the usage meter, which is shared by the whole process, so that readings of
        // earlier tests are not counted here.
        usage_meter::take();
    }

    qint64 add_card(const QString& def_kanjo = {}, const QString& def_zei = QStringLiteral("課税仕入")) {
        CardAccount c;
        c.name = QStringLiteral("登録カード");
        c.kasi_hojo = QStringLiteral("カード会社");
        c.def_kari_kanjo = def_kanjo;
        c.def_kari_zei = def_zei;
        return CardAccountRepository(db).save(c);
    }
    // n_pages must match the number given to run or start, as the worker gets its page list
    // separately. The name 登録カード is what a reading with a card name replaces.
    qint64 add_statement(qint64 card, int n_pages = 2) {
        return CcRepository(db).create_statement("c.pdf", pages.mid(0, n_pages), QStringLiteral("登録カード"),
                                                 QStringLiteral("未払金"), {}, {}, card);
    }

    // Keeps the spies and the shared control but no pointer to the worker, so a test does not
    // depend on how long the worker lives after its thread has started.
    struct Run {
        std::unique_ptr<QSignalSpy> finished, error;
        std::shared_ptr<WorkerControl> control;
        // Either signal ends a run, so waiting on this cannot hang on a run that fails.
        bool done() const { return finished->size() + error->size() > 0; }
    };
    Run start(qint64 stmt, int n_pages = 2) {
        auto* w = new CcAnalyzeWorker(db, s, stmt, pages.mid(0, n_pages), opts);
        // Spies and control are taken before the thread starts; a quick worker could otherwise
        // emit its signal before anyone listens.
        Run r{std::make_unique<QSignalSpy>(w, &CcAnalyzeWorker::finished),
              std::make_unique<QSignalSpy>(w, &CcAnalyzeWorker::error), w->control()};
        run_in_thread(w);
        return r;
    }
    Run run(qint64 stmt, int n_pages = 2) {
        Run r = start(stmt, n_pages);
        // qWaitFor keeps the event loop going while it waits. EXPECT is used because ASSERT does
        // not compile in a function that returns a value; after a time-out the caller finds both
        // spies empty.
        EXPECT_TRUE(QTest::qWaitFor([&] { return r.done(); }, 20000));
        return r;
    }
    QMap<QString, QVariantMap> lines_by_payee(qint64 stmt) {
        QMap<QString, QVariantMap> out;
        for (const QVariantMap& l : CcRepository(db).get_lines(stmt)) out.insert(l["payee"].toString(), l);
        return out;
    }

    FakeHttpServer server;
    AiClientOptions opts;
    SettingsMap s;
    QString db;
    QStringList pages;
};

TEST_F(CardWorkerTest, DecidesEachUseStoresLinesAndUpdatesTheStatement) {
    const qint64 stmt = add_statement(add_card());
    const QString text = reply_text({
        {"文具のミドリ 本店", 1100, "雑費", "課税仕入8"},  // learned, rule without tax
        {"タクシー東京", 2400, "雑費", ""},                // learned with tax
        {"返品ストア", -3980, "消耗品費", "課税仕入"},     // a refund
        {"よく分からない店", 500, "", ""},                 // the model names no account
        {"レストラン銀座", 8000, "会議費", "課税仕入"},    // dining over the threshold
        {"喫茶室", 3000, "接待交際費", "課税仕入"},        // dining under it
        {"書店", 990, "新聞図書費", "課税仕入8"},
    });
    server.queue("POST", kPath, chat(text));
    Run r = run(stmt);
    ASSERT_EQ(r.error->size(), 0) << r.error->value(0).value(0).toString().toStdString();
    ASSERT_EQ(r.finished->size(), 1);
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 7);
    EXPECT_EQ(r.finished->at(0).at(1).toString(), "ORVANEカード");
    EXPECT_TRUE(r.finished->at(0).at(2).value<QList<int>>().isEmpty());
    EXPECT_EQ(server.count(kPath), 1);  // two pages: one request

    // Rows follow the order of the reply. The first payee carries a branch name and still matches
    // its learned rule; the account comes from the rule and the tax from the reading, 課税仕入8, hence
    // 8%. The second has no tax in the reply and takes the learned one. The fourth falls back to
    // the card's default tax. With the threshold at 5000, 8000 turns 会議費 into 接待交際費 and 3000 does
    // the reverse.
    struct Want {
        const char* payee;
        const char* kanjo;
        const char* zei;
        int learned;
        double amount;
    } wants[] = {
        {"文具のミドリ 本店", "消耗品費", "課税対応仕入8%(軽)", 1, 1100},
        {"タクシー東京", "旅費交通費", "課税対応仕入10%", 1, 2400},
        {"返品ストア", "消耗品費", "課税対応仕入10%", 0, -3980},
        {"よく分からない店", "未確定", "課税対応仕入10%", 0, 500},
        {"レストラン銀座", "接待交際費", "課税対応仕入10%", 0, 8000},
        {"喫茶室", "会議費", "課税対応仕入10%", 0, 3000},
        {"書店", "新聞図書費", "課税対応仕入8%(軽)", 0, 990},
    };
    const QList<QVariantMap> stored = CcRepository(db).get_lines(stmt);
    // ASSERT, since the loop below indexes seven rows.
    ASSERT_EQ(stored.size(), 7);
    for (int i = 0; i < 7; ++i) {
        const Want& w = wants[i];
        const QVariantMap& l = stored[i];
        // Line numbers start at 0 and keep the order of the reply.
        EXPECT_EQ(l["line_no"].toInt(), i);
        EXPECT_EQ(l["payee"].toString(), QString::fromUtf8(w.payee));
        EXPECT_EQ(l["kari_kanjo"].toString(), QString::fromUtf8(w.kanjo)) << w.payee;
        EXPECT_EQ(l["kari_zei"].toString(), QString::fromUtf8(w.zei)) << w.payee;
        EXPECT_EQ(l["learned"].toInt(), w.learned) << w.payee;
        EXPECT_EQ(l["amount"].toDouble(), w.amount) << w.payee;
        EXPECT_EQ(l["use_date"].toString(), "2026-05-10");
    }
    // The description is payee and content joined by a full-width space.
    EXPECT_EQ(stored[0]["tekiyo"].toString(), QString::fromUtf8("文具のミドリ 本店　品物"));

    const auto st = CcRepository(db).get_statement(stmt);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->status, "analyzed");
    EXPECT_EQ(st->card_name, "ORVANEカード");
    // The reply is kept word for word when a single request covered the statement.
    EXPECT_EQ(st->raw_ai_json, text);
    // The undecided use stays out of the entry; the refund reverses a use in it.
    EXPECT_EQ(CcRepository(db).count_skipped(stmt), 1);

    const auto used = usage_meter::take();
    ASSERT_EQ(used.size(), 1);
    EXPECT_EQ(used[0].kind, "クレジット");
    // Usage counts pages, not requests: one request with two pages gives one entry with n = 2.
    EXPECT_EQ(used[0].n, 2);
}

// Order for the account: learned rule, then the card's default, then the model's reading. For the
// tax of a payee without a rule, the model's value comes first and the card's default fills a gap.
TEST_F(CardWorkerTest, CardDefaultsStandForUntaughtPayees) {
    struct Case {
        const char* name;
        // Coarse names, as a card stores them; they are mapped to the client's list during the
        // run, so 課税仕入8 is expected back as 課税対応仕入8%(軽).
        QString def_kanjo, def_zei;
        U use;
        const char* kanjo;
        const char* zei;
    } cases[] = {
        {"default account replaces the model's", "消耗品費", "課税仕入8", {"ホームセンター", 800, "雑費", ""},
         "消耗品費", "課税対応仕入8%(軽)"},
        {"the model's tax wins over the default tax", "消耗品費", "課税仕入8",
         {"ホームセンター", 800, "雑費", "対象外"}, "消耗品費", "対象外"},
        {"default replaces 未確定", "消耗品費", "課税仕入", {"ホームセンター", 800, "", ""}, "消耗品費",
         "課税対応仕入10%"},
        {"a learned rule wins over the default", "消耗品費", "課税仕入8", {"タクシー東京", 800, "雑費", ""},
         "旅費交通費", "課税対応仕入10%"},
        {"no default account: the default tax still fills", "", "非課仕入", {"ホームセンター", 800, "", ""},
         "未確定", "非課税仕入"},
        {"no default account: dining rule as usual", "", "課税仕入", {"料亭", 9000, "会議費", ""}, "接待交際費",
         "課税対応仕入10%"},
    };
    for (const Case& c : cases) {
        // Every case gets a new card and statement, so lines of an earlier case cannot satisfy a
        // later one.
        const qint64 stmt = add_statement(add_card(c.def_kanjo, c.def_zei));
        server.queue("POST", kPath, chat(reply_text({c.use})));
        Run r = run(stmt);
        ASSERT_EQ(r.finished->size(), 1) << c.name;
        const QList<QVariantMap> l = CcRepository(db).get_lines(stmt);
        ASSERT_EQ(l.size(), 1) << c.name;
        EXPECT_EQ(l[0]["kari_kanjo"].toString(), QString::fromUtf8(c.kanjo)) << c.name;
        EXPECT_EQ(l[0]["kari_zei"].toString(), QString::fromUtf8(c.zei)) << c.name;
    }
}

// A shop's learned account is that of its purchases: its fee lines (and the
// refund of a fee) keep the account and tax they were read with, while its
// purchases and their returns take what was learned.
TEST_F(CardWorkerTest, FeeLinesOfALearnedShopKeepTheirReading) {
    const qint64 stmt = add_statement(add_card());
    server.queue("POST", kPath,
                 chat(reply_text({
                     {"文具のミドリ", 3300, "雑費", "課税仕入", "USBメモリ"},
                     {"文具のミドリ", 1200, "支払手数料", "非課仕入", "分割手数料"},
                     {"文具のミドリ", -1200, "支払手数料", "非課仕入", "分割手数料 返金"},
                     {"文具のミドリ", -3300, "雑費", "課税仕入", "USBメモリ 返品"},
                     {"文具のミドリ", 1320, "支払手数料", "非課仕入", "年会費"},
                 })));
    Run r = run(stmt);
    ASSERT_EQ(r.finished->size(), 1);
    // The sign does not decide: the fee and its refund both stay 支払手数料, while the purchase and its
    // return both take the learned 消耗品費. This shop's rule has no tax, so the purchases keep the
    // 課税仕入 they were read with, mapped to 10%.
    const struct {
        const char* kanjo;
        const char* zei;
        int learned;
    } wants[] = {
        {"消耗品費", "課税対応仕入10%", 1},
        {"支払手数料", "非課税仕入", 0},
        {"支払手数料", "非課税仕入", 0},
        {"消耗品費", "課税対応仕入10%", 1},
        {"支払手数料", "非課税仕入", 0},
    };
    // Compared by position, because all five lines share one payee.
    const QList<QVariantMap> stored = CcRepository(db).get_lines(stmt);
    ASSERT_EQ(stored.size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(stored[i]["content"].toString().toStdString());
        EXPECT_EQ(stored[i]["kari_kanjo"].toString(), QString::fromUtf8(wants[i].kanjo));
        EXPECT_EQ(stored[i]["kari_zei"].toString(), QString::fromUtf8(wants[i].zei));
        EXPECT_EQ(stored[i]["learned"].toInt(), wants[i].learned);
    }
}

TEST_F(CardWorkerTest, ReadingWithoutCardNameKeepsTheStatementsName) {
    const qint64 stmt = add_statement(0);  // taken in without a card: no defaults
    server.queue("POST", kPath, chat(reply_text({{"店", 100, "", ""}}, QString())));
    Run r = run(stmt);
    ASSERT_EQ(r.finished->size(), 1);
    // The signal reports what was read, here nothing, even though the statement keeps its stored
    // name.
    EXPECT_EQ(r.finished->at(0).at(1).toString(), "");
    EXPECT_EQ(CcRepository(db).get_statement(stmt)->card_name, "登録カード");
    // Without a model account, a learned rule or a card default, the account is stored as 未確定.
    EXPECT_EQ(CcRepository(db).get_lines(stmt).value(0)["kari_kanjo"].toString(), "未確定");
}

TEST_F(CardWorkerTest, FailedReadingKeepsTheStoredLines) {
    const qint64 stmt = add_statement(add_card());
    CcRepository(db).replace_lines(stmt, {{{"payee", "手入力"}, {"amount", 100}, {"kari_kanjo", "雑費"}}});
    // A status other than the one a successful run sets, so that an overwrite would be seen.
    CcRepository(db).update_statement(stmt, {{"status", "confirmed"}});
    struct Case {
        const char* name;
        FakeReply reply;
    } cases[] = {
        {"server error", FakeReply{500, R"({"error": {"message": "boom"}})"}},
        {"broken JSON", chat("not json")},
    };
    // Both cases use the same statement, so the second also starts from what the first failure
    // left behind. The broken JSON arrives with status 200: the failure there lies in the content,
    // not in the transfer.
    for (const Case& c : cases) {
        server.queue("POST", kPath, c.reply);
        Run r = run(stmt);
        ASSERT_EQ(r.error->size(), 1) << c.name;
        EXPECT_NE(r.error->at(0).at(0).toString(), "") << c.name;
        EXPECT_EQ(r.finished->size(), 0) << c.name;
        const QList<QVariantMap> l = CcRepository(db).get_lines(stmt);
        ASSERT_EQ(l.size(), 1) << c.name;
        EXPECT_EQ(l[0]["payee"].toString(), "手入力");
        EXPECT_EQ(CcRepository(db).get_statement(stmt)->status, "confirmed");
    }
    // Failed readings add nothing to the usage meter.
    EXPECT_TRUE(usage_meter::take().isEmpty());
}

// Five pages take two requests, pages 1 to 4 and then page 5. One readable chunk is enough for the
// run to end with finished; its third argument lists the unread pages, counted from 1.
TEST_F(CardWorkerTest, FailedChunkIsNamedAndTheOthersAreStored) {
    const qint64 stmt = add_statement(add_card(), 5);
    server.queue("POST", kPath, chat(reply_text({{"店A", 100, "雑費", ""}, {"店B", 200, "雑費", ""}})));
    server.queue("POST", kPath, FakeReply{500, "{}"});
    Run r = run(stmt, 5);
    ASSERT_EQ(r.finished->size(), 1);
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 2);
    EXPECT_EQ(r.finished->at(0).at(2).value<QList<int>>(), (QList<int>{5}));
    // Two requests in total also means that the failed one was not sent again.
    EXPECT_EQ(server.count(kPath), 2);
    // The unread page stays in the statement, to be read again.
    EXPECT_EQ(CcRepository(db).get_statement(stmt)->pages().size(), 5);
    EXPECT_EQ(CcRepository(db).get_statement(stmt)->raw_ai_json, "");  // several requests
}

TEST_F(CardWorkerTest, StatementDeletedBeforeOrDuringTheRunGetsNothing) {
    const qint64 gone = add_statement(add_card());
    CcRepository(db).delete_statement(gone);
    // A statement that is already gone ends as a normal finish with 0 lines, and no request is
    // spent on it.
    Run before = run(gone);
    ASSERT_EQ(before.finished->size(), 1);
    EXPECT_EQ(before.finished->at(0).at(0).toInt(), 0);
    EXPECT_EQ(server.count(kPath), 0);

    const qint64 stmt = add_statement(add_card());
    server.queue("POST", kPath, chat(reply_text({{"店", 100, "雑費", ""}}), 600));
    Run during = start(stmt);
    // Waits until the server has the request, so the deletion falls between asking and storing;
    // the 600 ms delay keeps that gap open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kPath) == 1; }, 60000));
    CcRepository(db).delete_statement(stmt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return during.done(); }, 20000));
    ASSERT_EQ(during.finished->size(), 1);
    EXPECT_EQ(during.finished->at(0).at(0).toInt(), 0);
    // Counts the rows directly, so that lines left behind without their statement would be found.
    sql::Database con = sql::Database::open(db, sql::OpenMode::ReadWrite);
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM cc_line WHERE statement_id = ?", {stmt}).toInt(), 0);
}

TEST_F(CardWorkerTest, AbortEndsTheRunQuicklyAndStoresNothing) {
    const qint64 stmt = add_statement(add_card(), 5);
    CcRepository(db).replace_lines(stmt, {{{"payee", "保存済み"}, {"amount", 100}, {"kari_kanjo", "雑費"}}});
    // The first chunk reads; the second's reply never comes: only the abort
    // can end the run (the reading's own time-out is minutes away).
    server.queue("POST", kPath, chat(reply_text({{"店A", 100, "雑費", ""}})));
    FakeReply never = chat(reply_text({{"店B", 100, "雑費", ""}}));
    // A held reply is kept back until release_held, unlike a delayed one, which would arrive by
    // itself and could end the run without the abort.
    never.held = true;
    server.queue("POST", kPath, never);
    Run r = start(stmt, 5);
    // The second request shows that the first chunk has been read, so at the abort there is a
    // partial result that could wrongly be stored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kPath) == 2; }, 60000));
    r.control->abort();
    // The result is kept and the held reply released before the ASSERT, so that a failing test
    // does not leave the server holding a reply.
    const bool ended = QTest::qWaitFor([&] { return r.done(); }, 60000);
    server.release_held();
    ASSERT_TRUE(ended) << "the abort did not end the run";
    // An abort ends in error, not in finished with unread pages as for a failed chunk. 店A was
    // read, yet the saved line must be the one still there.
    EXPECT_EQ(r.error->size(), 1);
    const QList<QVariantMap> l = CcRepository(db).get_lines(stmt);
    ASSERT_EQ(l.size(), 1);
    EXPECT_EQ(l[0]["payee"].toString(), "保存済み");
}

}  // namespace

// A learned shop's kind of tax at the rate a line reads: a food purchase read
// at the reduced rate is stored so; a line read without one keeps the
// learned category's rate.
TEST_F(CardWorkerTest, ALearnedShopTakesTheReducedRateALineReads) {
    {
        // Adds a rule on top of the two from SetUp, this time one learned at the reduced rate.
        sql::Database con = sql::Database::open(db);
        learning::remember(con, QStringLiteral("ローソン"), QStringLiteral("会議費"), QStringLiteral("課税仕入8"));
    }
    const qint64 stmt = add_statement(add_card());
    server.queue("POST", kPath,
                 chat(reply_text({
                     {"タクシー東京", 2000, "旅費交通費", "課税仕入8", "弁当"},
                     {"タクシー東京", 2200, "旅費交通費", "課税仕入", "乗車"},
                     {"ローソン", 550, "会議費", "課税仕入", "コーヒー"},
                     {"ローソン", 540, "会議費", "課税仕入8", "おにぎり"},
                 })));
    Run r = run(stmt);
    ASSERT_EQ(r.finished->size(), 1);
    // The taxi rule is learned at 課税仕入: the lunch read as 課税仕入8 goes to 8%, the ride stays at 10%.
    // The other shop is learned at 課税仕入8, so its coffee stays at 8% although it was read as plain
    // 課税仕入; a reading without a rate does not raise it to 10%.
    const char* const wants[] = {"課税対応仕入8%(軽)", "課税対応仕入10%", "課税対応仕入8%(軽)", "課税対応仕入8%(軽)"};
    const QList<QVariantMap> stored = CcRepository(db).get_lines(stmt);
    ASSERT_EQ(stored.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(stored[i]["content"].toString().toStdString());
        EXPECT_EQ(stored[i]["kari_zei"].toString(), QString::fromUtf8(wants[i]));
        // Taking the rate from the line does not clear the learned mark; the rule still decided
        // the account.
        EXPECT_EQ(stored[i]["learned"].toInt(), 1);
    }
}
