// A statement import as the import dialog runs it: the file on disk (a
// 100,000-row cp932 CSV, then the same rows as .xlsx) read, hashed, converted
// under a pattern with the client's 1,000 description rules, and stored by
// the saver into the client database. Each run starts from a fresh copy of
// the client. Prints min / median / max of the file-to-stored time against
// the targets (CSV 250 ms, xlsx 600 ms).
//
//   taskset -c 3 bench_import [runs=7] [rows=100000] [csv|xlsx: that form only]
#include "bench/bench_common.h"
#include "bench/statement_fixture.h"
#include "orvane/tabrel/excel_importer_worker.h"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace tabrel;

namespace {

struct Run {
    double convert_ms = 0, store_ms = 0, cpu_ms = 0;
    int lines = 0, ok = 0;
};

Run import_once(const QString& file, const QString& db) {
    Run out;
    bench::Clock t, cpu;
    const PatternMap pm = bench::statement_pattern();
    ImportWorker worker(file, pm, db, pm.pattern.id);
    std::optional<ImportResult> result;
    QString error;
    QObject::connect(&worker, &ImportWorker::finished, [&](const ImportResult& r) { result = r; });
    QObject::connect(&worker, &ImportWorker::error, [&](const QString& e) { error = e; });
    worker.run();
    out.convert_ms = t.wall_ms();
    if (!result) {
        std::printf("failed: %s\n", qPrintable(error));
        std::exit(1);
    }
    t.start();
    ImportSaver(db).save(*result, pm.pattern.id);
    out.store_ms = t.wall_ms();
    out.cpu_ms = cpu.cpu_ms();
    out.lines = result->total_rows;
    out.ok = result->ok_count;
    return out;
}

void measure(const char* form, const QString& file, const QString& pristine, const QString& db, int runs,
             double target) {
    std::vector<double> total, convert, store, cpu;
    Run last;
    for (int i = 0; i < runs; ++i) {
        bench::fresh_copy(pristine, db);
        last = import_once(file, db);
        convert.push_back(last.convert_ms);
        store.push_back(last.store_ms);
        total.push_back(last.convert_ms + last.store_ms);
        cpu.push_back(last.cpu_ms);
    }
    std::printf("%s: %d lines stored, %d ok\n", form, last.lines, last.ok);
    bench::report("  read + hash + rules + convert", convert);
    bench::report("  store", store);
    bench::report("  file to stored", total, target, cpu);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = bench::runs_from(argc, argv, 1, 7);
    const int rows = bench::runs_from(argc, argv, 2, 100'000);
    QTemporaryDir dir;
    const QString pristine = dir.filePath("client.db");
    const QString db = dir.filePath("run.db");
    const QString csv = dir.filePath("statement.csv");
    bench::make_rules_db(pristine, 1'000);
    if (!bench::write_statement_csv(csv, rows)) return 1;
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    std::printf("statement of %d rows, 1,000 rules; %d runs each\n", rows, runs);
    if (only != "xlsx") measure("CSV (cp932)", csv, pristine, db, runs, 250);
    if (only == "csv") return 0;
#ifdef ORVANE_HAVE_XLSXWRITER
    const QString xlsx = dir.filePath("statement.xlsx");
    if (!bench::write_statement_xlsx(xlsx, rows)) return 1;
    measure("xlsx", xlsx, pristine, db, runs, 600);
#else
    std::printf("xlsx: not measured (built without libxlsxwriter)\n");
#endif
    return 0;
}
