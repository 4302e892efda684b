// The whole road of a bank statement: the cp932 CSV file on disk read,
// converted under the client's 1,000 description rules, stored, and every
// stored line exported to the Yayoi import CSV (and deleted). Prints each
// stage, the whole and the peak memory of a run, against the targets
// (250 + 100 ms at 100,000 rows; 600 MB at 1,000,000 rows).
//
// With a folder as third argument the statement and the client stay there,
// for bench/road_compare.py to do the same job:
//   taskset -c 3 bench_road [rows=100000] [runs=5] [folder]
//   taskset -c 3 python3 bench/road_compare.py folder
#include "bench/bench_common.h"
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

    std::vector<double> import_ms, store_ms, export_ms, total_ms, cpu_ms;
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
            std::optional<ImportResult> result;
            QString error;
            QObject::connect(&worker, &ImportWorker::finished, [&](const ImportResult& res) { result = res; });
            QObject::connect(&worker, &ImportWorker::error, [&](const QString& e) { error = e; });
            worker.run();
            if (!result) {
                std::printf("import failed: %s\n", qPrintable(error));
                return 1;
            }
            import_ms.push_back(t.wall_ms());
            bench::Clock s;
            s.start();
            ImportSaver(db).save(*result, pm.pattern.id);
            store_ms.push_back(s.wall_ms());
            stored = result->total_rows;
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
    }
    const double peak = std::max(import_peak, export_peak);
    std::printf("%d lines stored, %d written (%lld bytes), %d skipped\n", stored, r.total_rows,
                static_cast<long long>(QFileInfo(out).size()), r.skipped_count);
    const double scale = rows / 100'000.0;
    bench::report("file to converted lines", import_ms);
    bench::report("store", store_ms);
    bench::report("export, select to deleted", export_ms);
    bench::report("file in to Yayoi file out", total_ms, 350 * scale, cpu_ms);
    bench::report_mb("peak memory, file to stored", import_peak);
    bench::report_mb("peak memory, export", export_peak);
    bench::report_mb("peak memory of a run", peak, rows >= 1'000'000 ? 600 : 300);
    return 0;
}
