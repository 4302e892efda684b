// A whole statement import: a generated 100,000-row cp932 CSV with 1,000
// description rules in the client database, read, converted by the worker (on
// its own thread, progress delivered to the GUI thread as in the dialog) and
// stored by the saver. Prints the time of each stage. Run by hand: ./bench_import
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/tekiyo_rule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace tabrel;

namespace {

constexpr int kRows = 100'000;
constexpr int kRules = 1'000;

QString shop(int i) { return QStringLiteral("ｶ)ﾃｽﾄｼｮｳｼﾞ%1").arg(i); }

QByteArray statement() {
    QString text = QStringLiteral("日付,入金,出金,摘要,残高\r\n");
    text.reserve(kRows * 48);
    for (int i = 0; i < kRows; ++i) {
        const QString amount = QString::number(100 + (i * 37) % 90'000);
        const bool deposit = i % 3 == 0;
        text += QStringLiteral("2025/%1/%2,%3,%4,ﾌﾘｺﾐ %5 ｻﾏ,%6\r\n")
                    .arg(1 + i % 12)
                    .arg(1 + i % 28)
                    .arg(deposit ? amount : QString())
                    .arg(deposit ? QString() : amount)
                    .arg(shop(i % 1'500))
                    .arg(1'000'000 + i);
    }
    return orvane::cp932::encode(text);
}

void store_rules(const QString& db) {
    TekiyoRuleRepository repo(db);
    auto con = orvane::sql::Database::open(db);
    orvane::sql::Transaction tx(con);
    for (int i = 0; i < kRules; ++i) {
        con.execute(QStringLiteral("INSERT INTO tekiyo_rule (name, pat_sheet_id, enabled, keywords_json, direction,"
                                   " kari_kanjo_name, kasi_kanjo_name, zei_kubun, sort_order)"
                                   " VALUES (?, 0, 1, ?, ?, '支払手数料', '売上高', '対象外', ?)"),
                    {shop(i), QStringLiteral("[\"%1 \", \"ﾀﾞﾐｰ%2\"]").arg(shop(i)).arg(i),
                     i % 2 ? QStringLiteral("both") : QStringLiteral("syukin"), i});
    }
    tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString db = dir.filePath("client.db");
    const QString file = dir.filePath("statement.csv");
    orvane::init_db(db);
    store_rules(db);
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(statement()) < 0) return 1;
    }

    PatternMap pm;
    pm.pattern.id = 1;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}, {4, "zandaka"}};
    pm.pattern.nyukin_kari_kanjo = QStringLiteral("普通預金");
    pm.pattern.syukin_kasi_kanjo = QStringLiteral("普通預金");

    QElapsedTimer total;
    total.start();
    auto* thread = new QThread;
    auto* worker = new ImportWorker(file, pm, db, pm.pattern.id);
    worker->moveToThread(thread);
    std::optional<ImportResult> result;
    QString error;
    qint64 progress_events = 0;
    QObject ctx;
    QObject::connect(thread, &QThread::started, worker, &ImportWorker::run);
    QObject::connect(worker, &ImportWorker::progress, &ctx, [&](int, int, const QString&) { ++progress_events; });
    QObject::connect(worker, &ImportWorker::finished, &ctx, [&](const ImportResult& r) {
        result = r;
        app.quit();
    });
    QObject::connect(worker, &ImportWorker::error, &ctx, [&](const QString& e) {
        error = e;
        app.quit();
    });
    QObject::connect(worker, &ImportWorker::finished, thread, &QThread::quit);
    QObject::connect(worker, &ImportWorker::error, thread, &QThread::quit);
    QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start();
    app.exec();
    thread->quit();  // its queued quit may still wait in the ended loop
    thread->wait();
    delete thread;
    const qint64 run_ms = total.elapsed();
    if (!result) {
        std::printf("failed: %s\n", qPrintable(error));
        return 1;
    }

    QElapsedTimer t;
    t.start();
    ImportSaver(db).save(*result, pm.pattern.id);
    const qint64 save_ms = t.elapsed();

    std::printf("read + convert (worker) %6lld ms  %d lines, %d ok, %lld progress signals\n",
                static_cast<long long>(run_ms), result->total_rows, result->ok_count,
                static_cast<long long>(progress_events));
    std::printf("store                   %6lld ms\n", static_cast<long long>(save_ms));
    std::printf("total                   %6lld ms  (budget 500 ms)\n", static_cast<long long>(total.elapsed()));
    return 0;
}
