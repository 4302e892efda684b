// The receipt Yayoi export as the export action runs it: 20,000 confirmed
// receipts (among 25,000) selected, converted, written and marked exported,
// select to marked. Each run starts from a fresh copy of the client.
//
//   taskset -c 3 bench_receipt_export [runs=7]
#include "bench/bench_common.h"
#include "orvane/core/db.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace orvane;

namespace {

constexpr int kReceipts = 25000;

void fill(const QString& path) {
    auto con = init_db(path);
    sql::Transaction tx(con);
    auto st = con.prepare(
        "INSERT INTO receipt(image_path, src_name, sha256, status, shop_name, receipt_date, amount, kari_kanjo, "
        "kari_hojo, kari_zei, kasi_kanjo, kasi_zei, tekiyo, tekiyo2, invoice_no, qualified) "
        "VALUES('', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?)");
    const char* accounts[] = {"消耗品費", "旅費交通費", "会議費", "接待交際費"};
    const char* taxes[] = {"課税仕入", "課税仕入軽", "課税仕入", "対象外"};
    for (int i = 0; i < kReceipts; ++i) {
        const QString n = QString::number(i);
        // Four in five confirmed, the rest read but not yet confirmed.
        st.bind_all({n + ".jpg", QString("%1").arg(i, 64, 16, QChar('0')),
                     i % 5 == 4 ? QStringLiteral("analyzed") : QStringLiteral("confirmed"),
                     "ホームセンター" + QString::number(i % 700) + " 駅前店",
                     QString("2025-%1-%2").arg(1 + i % 12, 2, 10, QChar('0')).arg(1 + i % 28, 2, 10, QChar('0')),
                     1000.0 + i, QString::fromUtf8(accounts[i % 4]), i % 9 ? QString() : QStringLiteral("文具"),
                     QString::fromUtf8(taxes[i % 4]), i % 3 ? QString() : QStringLiteral("普通預金"),
                     "ホームセンター" + QString::number(i % 700), i % 2 ? QStringLiteral("文具") : QString(),
                     i % 4 ? QString() : QStringLiteral("T1234567890123"), i % 3 == 1});
        st.run();
        st.reset();
    }
    tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = bench::runs_from(argc, argv, 1, 7);
    QTemporaryDir dir;
    const QString pristine = dir.filePath("client.db"), db = dir.filePath("run.db");
    fill(pristine);
    const QString out = dir.filePath("receipts.csv");
    SettingsMap config;
    config.set("keiri_type", QStringLiteral("zeinuki"));
    std::vector<double> ms, cpu;
    ExportResult r;
    for (int i = 0; i < runs; ++i) {
        bench::fresh_copy(pristine, db);
        bench::Clock t;
        t.start();
        r = YayoiReceiptExporter(db, &config).export_(out);
        ms.push_back(t.wall_ms());
        cpu.push_back(t.cpu_ms());
    }
    std::printf("%d receipts written of %d stored, %lld bytes\n", r.total_rows, kReceipts,
                static_cast<long long>(QFileInfo(out).size()));
    bench::report("receipt export of 20,000, select to marked", ms, 100, cpu);
    return 0;
}
