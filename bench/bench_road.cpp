// The whole road of a bank statement: the cp932 CSV file on disk read,
// converted under the client's 1,000 description rules and stored (the
// lines already converted stored while the next are converted), and every
// stored line exported to the Yayoi import CSV (and deleted). Each run is
// followed by SQLite's own insert, select and delete of as many lines in a
// fresh client (bench_sqlite_floor's), so that the road has its floor beside
// it from the same minutes. Prints each stage, the whole, the floor, their
// ratio (target 1.3) and the peak memory of a run (target 250 MB).
//
// With a folder as third argument the statement and the client stay there,
// for bench/road_compare.py to do the same job:
//   taskset -c 3 bench_road [rows=100000] [runs=5] [folder]
//   taskset -c 3 python3 bench/road_compare.py folder
#include "bench/bench_common.h"
#include "bench/sqlite_floor.h"
#include "bench/statement_fixture.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/package_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace tabrel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = bench::runs_from(argc, argv, 1, 100'000);
    const int runs = bench::runs_from(argc, argv, 2, 5);
    QTemporaryDir tmp;
    const QString dir = argc > 3 ? QString::fromLocal8Bit(argv[3]) : tmp.path();
    QDir().mkpath(dir);
    const QString pristine = QDir(dir).filePath("client.db"), db = QDir(dir).filePath("run.db");
    const QString csv = QDir(dir).filePath("statement.csv"), out = QDir(dir).filePath("yayoi.csv");
    QFile::remove(pristine);
    bench::make_rules_db(pristine, 1'000);
    if (!bench::write_statement_csv(csv, rows)) return 1;
    std::printf("statement of %d rows (%lld bytes), 1,000 rules; %d runs\n", rows,
                static_cast<long long>(QFileInfo(csv).size()), runs);

    const QString empty = QDir(dir).filePath("empty.db");
    QFile::remove(empty);
    bench::floor::make_client(empty);
    std::optional<bench::floor::Texts> lines;
    std::vector<double> import_ms, export_ms, total_ms, cpu_ms, floor_ins, floor_sel, floor_del, floor_ms, ratio;
    double import_peak = 0, export_peak = 0;
    ExportResult r;
    int stored = 0;
    for (int i = 0; i < runs; ++i) {
        bench::fresh_copy(pristine, db);
        bench::reset_peak();
        bench::Clock t;
        t.start();
        {
            const PatternMap pm = bench::statement_pattern();
            ImportWorker worker(csv, pm, db, pm.pattern.id);
            worker.store_as_converted();
            QString error;
            QObject::connect(&worker, &ImportWorker::stored, [&](const ImportResult& res, qint64) { stored = res.total_rows; });
            QObject::connect(&worker, &ImportWorker::error, [&](const QString& e) { error = e; });
            stored = -1;
            worker.run();
            if (stored < 0) {
                std::printf("import failed: %s\n", qPrintable(error));
                return 1;
            }
            import_ms.push_back(t.wall_ms());
        }
        // Each stage's own peak: the import's high-water mark, then a new one for the export.
        import_peak = std::max(import_peak, bench::peak_mb());
        bench::reset_peak();
        bench::Clock e;
        e.start();
        r = YayoiCsvExporter(db).export_(out);
        export_ms.push_back(e.wall_ms());
        total_ms.push_back(t.wall_ms());
        cpu_ms.push_back(t.cpu_ms());
        export_peak = std::max(export_peak, bench::peak_mb());
        // The floor: as many lines inserted, read back and deleted by SQLite alone.
        lines.emplace(stored / 50 * 50);
        bench::fresh_copy(empty, db);
        floor_ins.push_back(bench::floor::insert(db, *lines, 50));
        floor_sel.push_back(bench::floor::select_all(db));
        floor_del.push_back(bench::floor::delete_all(db, false, lines->size()));
        floor_ms.push_back(floor_ins.back() + floor_sel.back() + floor_del.back());
        ratio.push_back(total_ms.back() / floor_ms.back());
        // The floor's texts go before the next run: held, they would add to
        // the road's memory what the program never holds.
        lines.reset();
    }
    const double peak = std::max(import_peak, export_peak);
    std::printf("%d lines stored, %d written (%lld bytes), %d skipped\n", stored, r.total_rows,
                static_cast<long long>(QFileInfo(out).size()), r.skipped_count);
    bench::report("file to stored lines", import_ms);
    bench::report("export, select to deleted", export_ms);
    bench::report("file in to Yayoi file out", total_ms, 0, cpu_ms);
    bench::report("SQLite's insert of as many lines", floor_ins);
    bench::report("SQLite's select of them", floor_sel);
    bench::report("SQLite's delete of them", floor_del);
    bench::report("SQLite's insert, select and delete", floor_ms);
    const bench::Stats q = bench::stats(ratio);
    std::printf("%-44s min %8.2f  median %8.2f  max %8.2f x  (target <= 1.3 x) %s\n", "road to its floor", q.min,
                q.median, q.max, q.median <= 1.3 ? "ok" : "OVER");
    bench::report_mb("peak memory, file to stored", import_peak);
    bench::report_mb("peak memory, export", export_peak);
    bench::report_mb("peak memory of a run", peak, 250);
    return 0;
}
