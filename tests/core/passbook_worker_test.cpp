/*
 * Runs the passbook analysis worker in its own thread against a local HTTP server that plays the
 * model. A test queues one reply per page, starts the worker, waits for its finished or error
 * signal and then reads the client database. Along the way the read rows are ordered by their
 * balances, given counterpart accounts and stored as lines, while the layout of a well-read page
 * is learned outside the client database. Signal spies must be attached before the thread starts,
 * and replies queued before the worker asks for them.
 */
#include "orvane/core/bank_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/learning.h"
#include "orvane/core/passbook.h"
#include "orvane/core/usage_meter.h"
#include "orvane/core/workers.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <QDir>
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

// Must equal the "/v1" appended to the base URL in SetUp plus the path the client adds; replies
// queued under another path would not be served.
const QString kPath = QStringLiteral("/v1/chat/completions");

// One transaction as the model reads it.
struct R {
    // The field order matters, because the tests write rows by position: {8000, 0, 2000} is
    // balance 8000, nothing paid in, 2000 paid out. The two date defaults name the same day, once
    // as printed and once as the model converts it.
    double balance = 0;
    double in = 0;
    double out = 0;
    QString description = QStringLiteral("振込");
    QString raw_date = QStringLiteral("8-4-30");
    QString txn_date = QStringLiteral("2026-04-30");
};

// The rows are packed as JSON text inside a chat completion, so the worker has to unwrap the
// answer and parse it just as with a real reply.
FakeReply page_reply(const QList<R>& rows, const QString& bank = QStringLiteral("テスト銀行")) {
    QJsonArray a;
    for (const R& r : rows)
        a.append(QJsonObject{{"raw_date", r.raw_date},
                             {"txn_date", r.txn_date},
                             {"description", r.description},
                             {"in_amount", r.in},
                             {"out_amount", r.out},
                             {"balance", r.balance}});
    const QJsonObject o{{"bank_name", bank}, {"rows", a}};
    return FakeReply{200, FakeHttpServer::chat_completion(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)))};
}

// Reduces stored lines to their balances in stored order, which is enough to tell how the rows
// were arranged.
QList<double> balances(const QList<QVariantMap>& lines) {
    QList<double> out;
    for (const QVariantMap& l : lines) out << l.value("balance").toDouble();
    return out;
}

// Each test gets a client database, settings that lead to the local server and one page image.
// Most tests go through run; those that must act while the model is still answering, or watch
// another signal, build the worker themselves.
class PassbookWorkerTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("clients/a.db");
        QDir().mkpath(path("clients"));
        sql::Database con = init_db(db);
        con.execute("DELETE FROM mst_zei");  // tax names pass through unchanged
        con.close();
        ClientSettings cs;
        // Ties printed era years to a calendar year: year 8 of 令和 is 2026, so the default raw date
        // "8-4-30" becomes 2026-04-30.
        cs.fiscal_year = 2026;
        ClientSettingsRepository(db).save(cs);
        s.set("api_key", QStringLiteral("sk-test-0001"));
        s.set("model", QStringLiteral("gpt-4o"));
        // Sends the worker's requests to the fake server.
        opts.service_base_url = server.base_url() + "/v1";
        image = write_file("pages/p1.png", "png-bytes");
    }

    // The sub-accounts are filled in for every account, the main accounts just when passed. That
    // lets a test see whether a default sub-account is used when its main account is empty.
    qint64 add_account(const QString& name, const QString& syu_kari = {}, const QString& nyu_kasi = {}) {
        BankAccount a;
        a.name = name;
        a.syu_kari_kanjo = syu_kari;
        a.syu_kari_hojo = QStringLiteral("出金補助");
        a.nyu_kasi_kanjo = nyu_kasi;
        a.nyu_kasi_hojo = QStringLiteral("入金補助");
        return BankAccountRepository(db).save(a);
    }
    qint64 add_statement(qint64 account) {
        return PassbookRepository(db).create_statement(account, "p1.png", {image});
    }

    // Holds the spies through pointers so that they can be returned from run and read after the
    // worker has ended.
    struct Run {
        std::unique_ptr<QSignalSpy> finished, error;
    };
    // Blocks until the worker has ended one way or the other, or 20 seconds have passed. The
    // worker is handed to run_in_thread and must not be touched afterwards; callers look at the
    // spies instead.
    Run run(qint64 stmt, qint64 account) {
        auto* w = new BankAnalyzeWorker(db, s, stmt, account, {image}, opts);
        Run r{std::make_unique<QSignalSpy>(w, &BankAnalyzeWorker::finished),
              std::make_unique<QSignalSpy>(w, &BankAnalyzeWorker::error)};
        // Started after both spies are attached; a worker that ends at once could otherwise send
        // its signal unseen and the wait would run out.
        run_in_thread(w);
        EXPECT_TRUE(QTest::qWaitFor([&] { return r.finished->size() + r.error->size() > 0; }, 20000));
        return r;
    }
    // The learned format of an account name, or an empty map.
    QVariantMap format_of(const QString& name) {
        // Learned formats sit in a store shared by all clients, not in db. If it cannot be opened,
        // the result is the same empty map as for a format not yet learned.
        auto g = learning::_global_con();
        if (!g) return {};
        const auto rows = g->query("SELECT * FROM bank_format WHERE bank_key = ?", {learning::bank_key(name)});
        return rows.isEmpty() ? QVariantMap() : rows.value(0);
    }

    FakeHttpServer server;
    AiClientOptions opts;
    SettingsMap s;
    QString db, image;
};

// Follows one page through the whole run: order, dropped row, stored dates, page map, learned
// format and usage count.
TEST_F(PassbookWorkerTest, OrdersByBalanceDropsNoiseLearnsFormatAndStoresLines) {
    const qint64 acct = add_account("みずほ普通");
    const qint64 stmt = add_statement(acct);
    // Read newest first; the last row is cut at the image edge and repeats a balance.
    server.queue("POST", kPath,
                 page_reply({{8000, 0, 2000}, {10000, 5000, 0}, {5000, 0, 1000}, {8000, 0, 3000}}));
    Run r = run(stmt, acct);
    ASSERT_EQ(r.error->size(), 0) << r.error->value(0).value(0).toString().toStdString();
    ASSERT_EQ(r.finished->size(), 1);
    // The first argument is the number of lines stored, not the four rows read; the second is the
    // bank name from the reply.
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 3);
    EXPECT_EQ(r.finished->at(0).at(1).toString(), "テスト銀行");

    const PassbookRepository repo(db);
    const QList<QVariantMap> lines = repo.get_lines(stmt);
    // Oldest first: 5000 + 5000 = 10000 and 10000 − 2000 = 8000. The fourth row, 8000 after paying
    // out 3000, would need 11000 before it, fits nowhere and is dropped.
    EXPECT_EQ(balances(lines), (QList<double>{5000, 10000, 8000}));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0]["txn_date"].toString(), "2026-04-30");  // "8-4-30" in 令和, fiscal year 2026
    EXPECT_EQ(lines[1]["direction"].toString(), "in");
    EXPECT_EQ(lines[1]["amount"].toDouble(), 5000);
    const auto st = repo.get_statement(stmt);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->status, "analyzed");
    // The page map keeps the balances as read, in page order and with the dropped row, so it still
    // describes the picture rather than the stored lines.
    EXPECT_EQ(QJsonDocument::fromJson(st->page_map.toUtf8()).array(),
              QJsonArray({QJsonArray{8000, 10000, 5000, 8000}}));

    const QVariantMap f = format_of("みずほ普通");
    EXPECT_EQ(f.value("order_style").toString(), "newest_first");
    EXPECT_EQ(f.value("sign_style").toString(), "two_cols");
    EXPECT_EQ(f.value("date_style").toString(), "和暦");
    // Counts the rows read on the page, so the dropped one is included.
    EXPECT_DOUBLE_EQ(f.value("rows_per_page").toDouble(), 4.0);

    const QList<usage_meter::UsageEvent> used = usage_meter::take();
    // One page read successfully makes one usage event.
    ASSERT_EQ(used.size(), 1);
    EXPECT_EQ(used[0].kind, "通帳");
    EXPECT_EQ(used[0].n, 1);
}

// Each case sends one page and checks the stored order, the repaired directions and whether the
// layout was learned. Learning depends on the share of neighbouring rows whose balances follow
// from each other.
TEST_F(PassbookWorkerTest, ChainCasesOrderRepairAndLearnOnlyGoodChains) {
    struct Case {
        const char* name;
        QList<R> rows;
        QList<double> stored_balances;
        QList<QString> directions;  // empty: not checked
        QList<double> amounts;      // empty: not checked
        bool learned;
    };
    // Eight rows have seven steps between them, and all seven fit. With the three unrelated rows
    // of its case that makes 11 rows, 10 steps and 7 fits.
    QList<R> good_tail;  // eight deposits of 100 in time order: 7 fits
    for (int b = 1100; b <= 1800; b += 100) good_tail << R{double(b), 100, 0};
    // In the split case 900 − 50 = 850 and 600 − 100 = 500 fit, but 850 to 600 does not match a
    // withdrawal of 100: 2 of 3 is too few, while 7 of 10 is enough. In the deposit case the
    // balance rises from 10000 to 15000, so the 5000 must have been paid in; the direction is
    // corrected for storage, yet the chain as read has no fitting step and teaches nothing.
    const QList<Case> cases = {
        {"two usable rows stay in reading order", {{900, 0, 100}, {1000, 100, 0}}, {900, 1000}, {}, {}, true},
        {"a row without balance goes first, keeping its direction",
         {{8000, 0, 2000}, {0, 0, 700}, {10000, 5000, 0}, {5000, 0, 1000}},
         {0, 5000, 10000, 8000},
         {"out", "out", "in", "out"},
         {700, 1000, 5000, 2000},
         true},
        {"a missing transaction splits the chain; 2/3 learns nothing",
         {{500, 0, 100}, {600, 0, 100}, {850, 0, 50}, {900, 0, 100}},
         {900, 850, 600, 500},
         {},
         {},
         false},
        {"segments are chained from the one without upstream; 7/10 learns",
         QList<R>{{5000, 7, 0}, {6000, 7, 0}} + good_tail + QList<R>{{7000, 7, 0}},
         QList<double>{7000, 6000, 5000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800},
         {},
         {},
         true},
        {"a withdrawal whose balance rises becomes a deposit",
         {{10000, 1000, 0}, {15000, 0, 5000}},
         {10000, 15000},
         {"in", "in"},
         {1000, 5000},
         false},  // the chain is judged as read
        {"zero amounts store nothing", {{1000, 0, 0}, {2000, 0, 0}}, {}, {}, {}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Formats are found again by account name, so every case needs a name of its own;
        // otherwise one learned earlier would show up in a case that expects none.
        const QString name = QStringLiteral("口座%1").arg(++n);
        const qint64 acct = add_account(name);
        const qint64 stmt = add_statement(acct);
        server.queue("POST", kPath, page_reply(c.rows));
        Run r = run(stmt, acct);
        ASSERT_EQ(r.finished->size(), 1);
        const QList<QVariantMap> lines = PassbookRepository(db).get_lines(stmt);
        // The reported number has to agree with what was stored, also when zero amounts leave no
        // line at all.
        EXPECT_EQ(r.finished->at(0).at(0).toInt(), lines.size());
        EXPECT_EQ(balances(lines), c.stored_balances);
        if (!c.directions.isEmpty()) {
            QList<QString> dirs;
            QList<double> amounts;
            for (const QVariantMap& l : lines) {
                dirs << l["direction"].toString();
                amounts << l["amount"].toDouble();
            }
            EXPECT_EQ(dirs, c.directions);
            EXPECT_EQ(amounts, c.amounts);
        }
        EXPECT_EQ(!format_of(name).isEmpty(), c.learned);
        // A page that yields no lines still counts as analyzed.
        EXPECT_EQ(PassbookRepository(db).get_statement(stmt)->status, "analyzed");
    }
}

TEST_F(PassbookWorkerTest, CounterpartFromLearnedRuleOrAccountDefaultsAndDates) {
    // There is a default counterpart for deposits but none for withdrawals, so both ways of
    // filling in an unknown description appear below.
    const qint64 acct = add_account("ゆうちょ", /*syu_kari=*/{}, /*nyu_kasi=*/"売上高");
    {
        sql::Database con = sql::Database::open(db);
        // Rules are keyed by description and kept in the client's own database. They have to be in
        // place before the worker starts.
        learning::remember_desc(con, "デンキ", "水道光熱費", "課税仕入");
        learning::remember_desc(con, "リソク", "受取利息", "非課売上");
        con.close();
    }
    const qint64 stmt = add_statement(acct);
    // The four balances form an unbroken chain in reading order, 9000, 8000, 9500, 9501, so the
    // stored lines keep these positions and can be compared by index.
    R fee{9000, 0, 1000, "テスウリョウ", "xx", "2026-05-01"};        // no rule; unreadable raw date
    R power{8000, 0, 1000, "デンキ", "26-04-30", "2026-05-02"};     // rule; far-off era year
    R sale{9500, 1500, 0, "フリコミ", "2026/05/03", "2026-05-03"};  // no rule
    R interest{9501, 1, 0, "リソク", "", "2026-05-04"};              // rule; raw date missing
    server.queue("POST", kPath, page_reply({fee, power, sale, interest}));
    Run r = run(stmt, acct);
    ASSERT_EQ(r.finished->size(), 1);
    const QList<QVariantMap> l = PassbookRepository(db).get_lines(stmt);
    ASSERT_EQ(l.size(), 4);

    struct Want {
        QString date, kari, kari_hojo, kari_zei, kasi, kasi_hojo, kasi_zei;
        int learned;
    };
    // A learned rule brings its account and tax name and leaves the sub-account blank; the
    // account's default sub-account goes with the default alone. Without a rule or a default, a
    // withdrawal falls back to 仮払金. Dates follow the model's own reading wherever the printed one
    // is unreadable, missing or, as year 26 of an era, too far off.
    const QList<Want> want = {
        {"2026-05-01", "仮払金", "出金補助", "対象外", "普通預金", "", "対象外", 0},
        {"2026-05-02", "水道光熱費", "", "課税仕入", "普通預金", "", "対象外", 1},
        {"2026-05-03", "普通預金", "", "対象外", "売上高", "入金補助", "対象外", 0},
        {"2026-05-04", "普通預金", "", "対象外", "受取利息", "", "非課売上", 1},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l[i]["txn_date"].toString(), want[i].date);
        EXPECT_EQ(l[i]["kari_kanjo"].toString(), want[i].kari);
        EXPECT_EQ(l[i]["kari_hojo"].toString(), want[i].kari_hojo);
        EXPECT_EQ(l[i]["kari_zei"].toString(), want[i].kari_zei);
        EXPECT_EQ(l[i]["kasi_kanjo"].toString(), want[i].kasi);
        EXPECT_EQ(l[i]["kasi_hojo"].toString(), want[i].kasi_hojo);
        EXPECT_EQ(l[i]["kasi_zei"].toString(), want[i].kasi_zei);
        EXPECT_EQ(l[i]["learned"].toInt(), want[i].learned);
        // The summary text starts out as the description read from the page.
        EXPECT_EQ(l[i]["tekiyo"].toString(), l[i]["description"].toString());
    }
}

// Covers two ways a run can store nothing: the model fails, which is an error and keeps earlier
// work, or the statement disappears meanwhile, which is a normal end.
TEST_F(PassbookWorkerTest, FailedReadingLeavesStatementAndDeletedStatementGetsNothing) {
    const qint64 acct = add_account("りそな");
    const PassbookRepository repo(db);
    const qint64 stmt = add_statement(acct);
    // Earlier work that the failed run must not touch. The lines go in first because storing them
    // resets the status that the next call sets.
    repo.replace_lines(stmt, acct, {{{"txn_date", "2026-04-01"}, {"direction", "out"}, {"amount", 10}}});
    repo.update_statement(stmt, {{"status", "confirmed"}, {"page_map", "[[1]]"}});

    server.queue("POST", kPath, FakeReply{500, "{\"error\":{\"message\":\"boom\"}}"});
    Run failed = run(stmt, acct);
    ASSERT_EQ(failed.finished->size(), 0);
    ASSERT_EQ(failed.error->size(), 1);
    EXPECT_FALSE(failed.error->at(0).at(0).toString().isEmpty());
    EXPECT_EQ(repo.get_lines(stmt).size(), 1);
    EXPECT_EQ(repo.get_statement(stmt)->status, "confirmed");
    EXPECT_EQ(repo.get_statement(stmt)->page_map, "[[1]]");
    // A reading that failed is not counted as usage.
    EXPECT_TRUE(usage_meter::take().isEmpty());

    // Deleted while the model reads: nothing is stored, the run ends with 0.
    const qint64 gone = add_statement(acct);
    // Forgets the request of the failed run, so that a count of 1 below means the new worker has
    // asked.
    server.clear_requests();
    FakeReply slow = page_reply({{900, 0, 100}, {1000, 100, 0}});
    // Keeps the model busy long enough for the deletion to fall between the request and the reply.
    slow.delay_ms = 400;
    server.queue("POST", kPath, slow);
    // Built by hand because run would not return until the worker had ended, too late to delete
    // anything.
    auto* w = new BankAnalyzeWorker(db, s, gone, acct, {image}, opts);
    QSignalSpy fin(w, &BankAnalyzeWorker::finished), err(w, &BankAnalyzeWorker::error);
    run_in_thread(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kPath) == 1; }, 60000));
    repo.delete_statement(gone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fin.size() + err.size() > 0; }, 20000));
    ASSERT_EQ(fin.size(), 1);
    // Reported as finished with 0 lines and not as an error, since the user removed the statement
    // on purpose.
    EXPECT_EQ(fin.at(0).at(0).toInt(), 0);
    EXPECT_FALSE(repo.get_statement(gone));
    sql::Database con = sql::Database::open(db);
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM bank_line WHERE statement_id = ?", {gone}).toInt(), 0);
}

TEST_F(PassbookWorkerTest, MissingAccountEndsWithError) {
    const qint64 acct = add_account("消える口座");
    const qint64 stmt = add_statement(acct);
    // An id that no account has. The worker must notice before it calls the model, so the server
    // sees no request and nothing is spent.
    Run r = run(stmt, acct + 100);
    ASSERT_EQ(r.error->size(), 1);
    EXPECT_TRUE(r.error->at(0).at(0).toString().contains("口座"));
    EXPECT_EQ(server.count(kPath), 0);
}

// Balances that return to earlier values made the chain search explode.
TEST_F(PassbookWorkerTest, PassThroughPagesFinishWithEveryRowChained) {
    struct Case {
        const char* name;
        QList<R> rows;  // in time order
    };
    // Equal rows recur eight times each, so many orders fit equally well. All 16 must be stored;
    // none may be dropped as a repeat because its balance was seen before.
    QList<R> one_amount;  // 16 rows of one amount: 1000, 1100, 1000, ...
    for (int i = 0; i < 16; ++i) one_amount << (i % 2 ? R{1000, 0, 100} : R{1100, 100, 0});
    QList<R> pairs;  // 40 rows: pass-through pairs back to earlier balances, and fees
    double bal = 50000;
    // Two rounds add four pass-through rows and one fee, so 16 rounds give exactly 40 rows. The
    // balance runs 50000, 80000, 50000, 80000, 50000, 49890 and then starts over from there.
    for (int i = 0; pairs.size() < 40; ++i) {
        bal += 30000;
        pairs << R{bal, 30000, 0, QStringLiteral("立替入金")};
        bal -= 30000;
        pairs << R{bal, 0, 30000, QStringLiteral("立替送金")};
        if (i % 2 == 1 && pairs.size() < 40) {
            bal -= 110;
            pairs << R{bal, 0, 110, QStringLiteral("手数料")};
        }
    }
    const QList<Case> cases = {{"16 rows of one amount", one_amount}, {"40 rows with pass-through pairs", pairs}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 acct = add_account(QStringLiteral("立替口座%1").arg(++n));
        const qint64 stmt = add_statement(acct);
        // The page shows the newest row on top, so the worker has to turn the order as well as
        // find the chain.
        QList<R> newest_first = c.rows;
        std::reverse(newest_first.begin(), newest_first.end());
        server.queue("POST", kPath, page_reply(newest_first));
        Run r = run(stmt, acct);
        ASSERT_EQ(r.error->size(), 0);
        ASSERT_EQ(r.finished->size(), 1);
        const QList<QVariantMap> lines = PassbookRepository(db).get_lines(stmt);
        ASSERT_EQ(lines.size(), c.rows.size());
        // Stored in an order along which every balance follows from the one before.
        for (int i = 1; i < lines.size(); ++i) {
            // Tests each step rather than one fixed order, because rows with equal values can
            // change places and still fit: 50000 + 30000 = 80000, then 80000 − 30000 = 50000.
            const double sign = lines[i]["direction"].toString() == "in" ? 1 : -1;
            EXPECT_DOUBLE_EQ(lines[i - 1]["balance"].toDouble() + sign * lines[i]["amount"].toDouble(),
                             lines[i]["balance"].toDouble())
                << "line " << i;
        }
    }
}

// A stop while the model is answering must discard that answer and leave the lines stored before.
TEST_F(PassbookWorkerTest, StopRequestStoresNothing) {
    const qint64 acct = add_account("中止口座");
    const PassbookRepository repo(db);
    const qint64 stmt = add_statement(acct);
    repo.replace_lines(stmt, acct, {{{"txn_date", "2026-04-01"}, {"direction", "out"}, {"amount", 10}}});
    FakeReply slow = page_reply({{900, 0, 100}, {1000, 100, 0}, {1100, 100, 0}});
    slow.delay_ms = 400;
    server.queue("POST", kPath, slow);
    auto* w = new BankAnalyzeWorker(db, s, stmt, acct, {image}, opts);
    QSignalSpy fin(w, &BankAnalyzeWorker::finished), err(w, &BankAnalyzeWorker::error);
    // Taken before the thread starts: the shared pointer stays valid even if the worker is gone by
    // the time cancel is called.
    const std::shared_ptr<WorkerControl> control = w->control();
    run_in_thread(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count(kPath) == 1; }, 60000));
    // The request has arrived and its reply is held back for 400 ms, so the stop falls in the
    // middle of the reading.
    control->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fin.size() + err.size() > 0; }, 20000));
    ASSERT_EQ(err.size(), 1);
    // A stop is reported through the error signal with its own message, so finished stays reserved
    // for runs that went through.
    EXPECT_EQ(err.at(0).at(0).toString(), "中止しました。");
    ASSERT_EQ(repo.get_lines(stmt).size(), 1);
    EXPECT_EQ(repo.get_lines(stmt)[0]["amount"].toDouble(), 10);
}

// Reads three pages of which the second fails. The others must still be stored, the failed one
// named, and the row shared by two pages kept once.
TEST_F(PassbookWorkerTest, UnreadPagesAreNamedAndRepeatsNeedTheWholeRow) {
    const qint64 acct = add_account("家賃口座");
    const QString p2 = write_file("pages/p2.png", "png-bytes");
    const QString p3 = write_file("pages/p3.png", "png-bytes");
    const qint64 stmt = PassbookRepository(db).create_statement(acct, "p1.png", {image, p2, p3});
    // The May rows differ from the April ones in the date alone; balance, amount and description
    // are the same. The printed dates are empty, so the model's dates decide.
    const R rent_in{200000, 100000, 0, QStringLiteral("家賃入金"), "", "2026-04-25"};
    const R rent_out{100000, 0, 100000, QStringLiteral("家賃"), "", "2026-04-26"};
    R may_in = rent_in, may_out = rent_out;
    may_in.txn_date = "2026-05-25";
    may_out.txn_date = "2026-05-26";
    // Replies are handed out in the order queued, so this one answers the first page, the error
    // the second and the last reply the third.
    server.queue("POST", kPath, page_reply({rent_in, rent_out}));
    server.queue("POST", kPath, FakeReply{500, "{\"error\":{\"message\":\"boom\"}}"});
    // The third page repeats the last row of the first, then the same pair a month later.
    server.queue("POST", kPath, page_reply({rent_out, may_in, may_out}));
    auto* w = new BankAnalyzeWorker(db, s, stmt, acct, {image, p2, p3}, opts);
    QSignalSpy fin(w, &BankAnalyzeWorker::finished), err(w, &BankAnalyzeWorker::error),
        unread(w, &BankAnalyzeWorker::unread_pages);
    run_in_thread(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fin.size() + err.size() > 0; }, 20000));
    // One failed page among readable ones is no error for the run, unlike a statement whose single
    // page fails.
    ASSERT_EQ(err.size(), 0);
    ASSERT_EQ(unread.size(), 1);
    // Pages are numbered from 1, as a user would count them.
    EXPECT_EQ(unread.at(0).at(0).value<QList<int>>(), QList<int>({2}));
    const QList<QVariantMap> lines = PassbookRepository(db).get_lines(stmt);
    QStringList dates;
    for (const QVariantMap& l : lines) dates << l["txn_date"].toString();
    // Five rows were read and four remain. The April payment repeated on the third page goes,
    // while the May pair stays because its dates make it different.
    EXPECT_EQ(dates, QStringList({"2026-04-25", "2026-04-26", "2026-05-25", "2026-05-26"}));
    // The unread page stays in the statement to be read again.
    EXPECT_EQ(PassbookRepository(db).get_statement(stmt)->pages(), QStringList({image, p2, p3}));
}

}  // namespace
