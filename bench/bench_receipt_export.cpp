// The receipt Yayoi export as the export action runs it: 20,000 confirmed
// receipts (among 25,000) selected, converted, written and marked exported,
// select to marked. Each run starts from a fresh copy of the client.
//
//   taskset -c 3 bench_receipt_export [runs=7]
#include "bench/bench_common.h"
#include "bench/receipt_fixture.h"
#include "orvane/core/db.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <sqlite3.h>

using namespace orvane;

namespace {

using bench::kReceipts;

// The floors under the export, each step alone on a fresh copy: what SQLite
// and the disk cost before any conversion is done.
void floors(const QString& pristine, const QString& db, const QString& out, int runs) {
    const char* select =
        "SELECT id, exclude_flg, receipt_date, amount, kari_kanjo, kari_hojo, kari_zei, kasi_kanjo, kasi_hojo, "
        "kasi_zei, tekiyo, tekiyo2, invoice_no, qualified FROM receipt "
        "WHERE status = 'confirmed' AND COALESCE(output_flg, 0) = 0 ORDER BY receipt_date, id";
    std::vector<double> sel, mark, mark_batched, empty, file, sel_c, mark_c, mark_batched_c, empty_c, file_c;
    QList<qint64> ids;
    for (int i = 0; i < runs; ++i) {
        bench::fresh_copy(pristine, db);
        auto con = sql::Database::open(db, sql::OpenMode::ReadWrite);
        con.exec("PRAGMA cache_size = -65536");
        bench::Clock t;
        // The select alone: every row stepped, every column's text touched.
        ids.clear();
        {
            sqlite3_stmt* h = nullptr;
            sqlite3_prepare_v2(con.handle(), select, -1, &h, nullptr);
            qsizetype bytes = 0;
            while (sqlite3_step(h) == SQLITE_ROW) {
                ids << sqlite3_column_int64(h, 0);
                for (int c = 2; c < 14; ++c) {
                    sqlite3_column_text(h, c);
                    bytes += sqlite3_column_bytes(h, c);
                }
            }
            sqlite3_finalize(h);
        }
        sel.push_back(t.wall_ms());
        sel_c.push_back(t.cpu_ms());
        // The marks alone, in one transaction each: one UPDATE per receipt
        // (the old form), then one per 500 ids in id order (the export's).
        for (const bool batched : {false, true}) {
            if (batched) {
                con.close();
                bench::fresh_copy(pristine, db);
                con = sql::Database::open(db, sql::OpenMode::ReadWrite);
                con.exec("PRAGMA cache_size = -65536");
                std::sort(ids.begin(), ids.end());
            }
            t.start();
            sql::Transaction tx(con, true);
            const int chunk = batched ? 500 : 1;
            QString marks = QStringLiteral("?");
            for (int k = 1; k < chunk; ++k) marks += QStringLiteral(",?");
            auto up = con.prepare(QStringLiteral("UPDATE receipt SET status = 'exported', output_flg = 1, "
                                                 "updated_at = ? WHERE id IN (%1)").arg(marks));
            for (qsizetype at = 0; at + chunk <= ids.size(); at += chunk) {
                up.reset();
                up.bind(1, QStringLiteral("2026-12-15 10:00:00"));
                for (int k = 0; k < chunk; ++k) up.bind(k + 2, ids[at + k]);
                up.run();
            }
            tx.commit();
            (batched ? mark_batched : mark).push_back(t.wall_ms());
            (batched ? mark_batched_c : mark_c).push_back(t.cpu_ms());
        }
        // A write transaction that changes one row: the journal's fsyncs.
        t.start();
        {
            sql::Transaction tx(con, true);
            con.execute("UPDATE receipt SET updated_at = updated_at WHERE id = 1");
            tx.commit();
        }
        empty.push_back(t.wall_ms());
        empty_c.push_back(t.cpu_ms());
        // The file alone: 3 MB written and synced through QSaveFile.
        const QByteArray bytes(3256376, 'x');
        t.start();
        {
            QSaveFile f(out + ".floor");
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            f.commit();
        }
        file.push_back(t.wall_ms());
        file_c.push_back(t.cpu_ms());
    }
    std::printf("floors, each step alone (%lld rows selected):\n", static_cast<long long>(ids.size()));
    bench::report("  select of 25,000 rows (no conversion)", sel, 0, sel_c);
    bench::report("  marks, one UPDATE per receipt + commit", mark, 0, mark_c);
    bench::report("  marks, one UPDATE per 500 ids + commit", mark_batched, 0, mark_batched_c);
    bench::report("  one-row write transaction (commit cost)", empty, 0, empty_c);
    bench::report("  3 MB file written and synced", file, 0, file_c);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = bench::runs_from(argc, argv, 1, 7);
    QTemporaryDir dir;
    const QString pristine = dir.filePath("client.db"), db = dir.filePath("run.db");
    bench::write_receipts_db(pristine);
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
    floors(pristine, db, out, runs);
    return 0;
}
