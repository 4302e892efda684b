// Filling the receipt list of a client that holds 20,000 receipts: how long
// one reload takes (query, sort, model reset and the first paint), and a
// re-sort by a text column. The list fill is one step of opening a client:
// bench_open_client measures the whole open against its 300 ms budget, so
// these figures are printed without a budget of their own.
#include "bench/bench_common.h"
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/receipt_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvane;

namespace {

const int kReceipts = bench::scaled(20000);
constexpr int kRuns = 10;

void fill(const QString& path) {
    auto con = init_db(path);
    sql::Transaction tx(con);
    auto r = con.prepare(
        "INSERT INTO receipt(image_path, sha256, status, shop_name, receipt_date, amount, kari_kanjo, kari_zei, "
        "kasi_kanjo, kasi_zei, tekiyo, tekiyo2, qualified) VALUES(?, ?, ?, ?, ?, ?, ?, '課税仕入', '', '', ?, ?, ?)");
    const char* statuses[] = {"analyzed", "unconverted", "confirmed", "exported", "scanned"};
    const char* accounts[] = {"消耗品費", "旅費交通費", "会議費", "接待交際費"};
    for (int i = 0; i < kReceipts; ++i) {
        const QString n = QString::number(i);
        r.bind_all({"/data/顧客_images/" + n + ".jpg", QString("%1").arg(i, 64, 16, QChar('0')),
                    QString::fromLatin1(statuses[i % 5]), "ホームセンター" + QString::number(i % 700) + " 駅前店",
                    QString("2025-%1-%2").arg(1 + i % 12, 2, 10, QChar('0')).arg(1 + i % 28, 2, 10, QChar('0')),
                    1000.0 + i, QString::fromUtf8(accounts[i % 4]), i % 3 ? QString() : "文具 " + n,
                    i % 2 ? QStringLiteral("文具") : QString(), i % 2});
        r.run();
        r.reset();
    }
    tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // The window reads and writes its settings under HOME: keep them private.
    qputenv("HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString path = home.filePath("bench.db");
    QElapsedTimer t;
    t.start();
    fill(path);
    std::printf("create + fill (%d receipts): %lld ms\n", kReceipts, static_cast<long long>(t.elapsed()));

    MainWindow w;
    t.restart();
    w.open_db(path);
    std::printf("open_db with the first list fill: %lld ms (%d rows)\n", static_cast<long long>(t.elapsed()),
                w.receipt_list->model->rowCount());
    w.tabs->setCurrentIndex(1);
    w.show();
    app.processEvents();

    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        t.restart();
        w.reload_table();
        w.receipt_list->table->viewport()->repaint();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    bench::report("reload_table + paint, date order", ms);

    ms.clear();
    for (int i = 0; i < kRuns; ++i) {
        t.restart();
        w._sort_list_by(4);  // text column: the slowest key
        w.receipt_list->table->viewport()->repaint();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    bench::report("sort by 摘要 + paint", ms);
    return 0;
}
