// Reads one 40-row passbook page whose balances return to earlier values
// (pass-through pairs: money in and straight out again, plus fees) through
// the passbook reading worker against a loopback model server, and times the
// balance line the page recomputes on every edit. Prints min / median / max
// of each. Run by hand: ./bench_passbook_chain
#include "orvane/core/bank_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/passbook.h"
#include "orvane/core/passbook_rowmap.h"
#include "orvane/core/workers.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/fake_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvane;

namespace {

constexpr int kRuns = 25;

struct Txn {
    double balance, in, out;
    QString description;
};

// 40 rows in time order: deposits passed straight on, so the balance comes
// back to the same value again and again.
QList<Txn> pass_through_rows() {
    QList<Txn> rows;
    double bal = 50000;
    for (int i = 0; rows.size() < 40; ++i) {
        bal += 30000;
        rows << Txn{bal, 30000, 0, QStringLiteral("家賃預り")};
        bal -= 30000;
        rows << Txn{bal, 0, 30000, QStringLiteral("家賃送金")};
        if (i % 2 == 1 && rows.size() < 40) {
            bal -= 110;
            rows << Txn{bal, 0, 110, QStringLiteral("振込手数料")};
        }
    }
    return rows;
}

// 40 rows of one amount going up and down: the hardest case for the search.
QList<Txn> one_amount_rows() {
    QList<Txn> rows;
    for (int i = 0; i < 40; ++i)
        rows << (i % 2 ? Txn{1000, 0, 100, QStringLiteral("出金")} : Txn{1100, 100, 0, QStringLiteral("入金")});
    return rows;
}

QByteArray reply_body(QList<Txn> rows) {
    std::reverse(rows.begin(), rows.end());  // the passbook prints newest first
    QJsonArray a;
    for (const Txn& r : rows)
        a.append(QJsonObject{{"raw_date", "7-5-1"},
                             {"txn_date", "2025-05-01"},
                             {"description", r.description},
                             {"in_amount", r.in},
                             {"out_amount", r.out},
                             {"balance", r.balance}});
    const QJsonObject o{{"bank_name", "ベンチ銀行"}, {"rows", a}};
    return test::FakeHttpServer::chat_completion(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

void print(const char* label, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s min %7.2f ms  median %7.2f ms  max %7.2f ms  (%zu runs)\n", label, ms.front(),
                ms[ms.size() / 2], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // The worker learns the bank's format in the user's folder: keep it private.
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);

    const QString db = home.filePath(QStringLiteral("bench.db"));
    init_db(db).close();
    ClientSettings cs;
    cs.fiscal_year = 2025;
    ClientSettingsRepository(db).save(cs);
    BankAccount acct;
    acct.name = QStringLiteral("ベンチ普通");
    acct.nyu_kasi_kanjo = QStringLiteral("売上高");
    acct.syu_kari_kanjo = QStringLiteral("支払手数料");
    acct.id = BankAccountRepository(db).save(acct);
    const QString image = home.filePath(QStringLiteral("p1.png"));
    {
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write("png");
    }

    test::FakeHttpServer server;
    SettingsMap s;
    s.set("api_key", QStringLiteral("sk-bench"));
    AiClientOptions opts;
    opts.service_base_url = server.base_url() + "/v1";
    const PassbookRepository store(db);

    const struct {
        const char* label;
        QList<Txn> rows;
    } cases[] = {{"40 rows, pass-through pairs", pass_through_rows()},
                 {"40 rows of one amount", one_amount_rows()},
                 // The same road with next to no search, for comparison.
                 {"3 rows", pass_through_rows().mid(0, 3)}};

    for (const auto& c : cases) {
        server.on("POST", "/v1/chat/completions", test::FakeReply{200, reply_body(c.rows)});
        std::vector<double> read_ms, line_ms;
        int chained = 0;
        for (int run = 0; run < kRuns; ++run) {
            const qint64 stmt = store.create_statement(acct.id, QStringLiteral("p1.png"), {image});
            auto* w = new BankAnalyzeWorker(db, s, stmt, acct.id, {image}, opts);
            bool done = false;
            QString error;
            QObject::connect(w, &BankAnalyzeWorker::finished, &app, [&](int, const QString&) { done = true; });
            QObject::connect(w, &BankAnalyzeWorker::error, &app, [&](const QString& t) {
                error = t;
                done = true;
            });
            QElapsedTimer t;
            t.start();
            run_in_thread(w);
            while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            read_ms.push_back(t.nsecsElapsed() / 1e6);
            if (!error.isEmpty()) {
                std::printf("reading failed: %s\n", qPrintable(error));
                return 1;
            }

            // The balance line over the stored rows, newest first as shown.
            const QList<QVariantMap> lines = store.get_lines(stmt);
            QList<BalanceRow> shown;
            for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
                const bool in = it->value("direction").toString() == QLatin1String("in");
                const double amount = it->value("amount").toDouble();
                shown << BalanceRow{in ? amount : 0, in ? 0 : amount, it->value("balance").toDouble()};
            }
            t.restart();
            const Reconciliation rec = reconcile(shown, QString());
            line_ms.push_back(t.nsecsElapsed() / 1e6);
            chained = int(lines.size()) - rec.mismatches;
            store.delete_statement(stmt);
        }
        std::printf("%s: %d of %d rows on the balance chain\n", c.label, chained, int(c.rows.size()));
        print("  page reading (request, chain, store)", read_ms);
        print("  balance line", line_ms);
    }
    QCoreApplication::processEvents();
    return 0;
}
