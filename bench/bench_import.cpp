// A statement import, file to stored lines: the file on disk (a 100,000-row
// cp932 CSV, then the same rows as .xlsx) read, hashed, converted under a
// pattern with the client's 1,000 description rules, and stored into the
// client database, the lines already converted being stored on a second
// thread while the next are converted. Each run starts from a fresh copy of
// the client and is followed by SQLite's own insert of as many lines (the
// floor, bench_sqlite_floor's 50-row insert) into a fresh client, so that
// each figure has its floor beside it from the same minutes, and by the
// two stages measured one after the other. Prints min / median / max of
// each and of the ratio of the first two against the targets.
//
//   taskset -c 2,3 bench_import [runs=7] [rows=100000] [csv|xlsx: that form only]
#include "bench/bench_common.h"
#include "bench/sqlite_floor.h"
#include "bench/statement_fixture.h"
#include "orvane/tabrel/excel_importer_worker.h"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace tabrel;

namespace {

struct Run {
    double ms = 0, cpu_ms = 0;
    int lines = 0, ok = 0;
    std::optional<ImportResult> result;
};

// With `overlapped`, the lines stored while the next are converted;
// without, the conversion alone (the result is kept for the store alone).
Run import_once(const QString& file, const QString& db, bool overlapped) {
    Run out;
    bench::Clock t, cpu;
    const PatternMap pm = bench::statement_pattern();
    ImportWorker worker(file, pm, db, pm.pattern.id);
    if (overlapped) worker.store_as_converted();
    QString error;
    auto keep = [&](const ImportResult& r) { out.result = r; };
    QObject::connect(&worker, &ImportWorker::stored, keep);
    QObject::connect(&worker, &ImportWorker::finished, keep);
    QObject::connect(&worker, &ImportWorker::error, [&](const QString& e) { error = e; });
    worker.run();
    out.ms = t.wall_ms();
    out.cpu_ms = cpu.cpu_ms();
    if (!out.result) {
        std::printf("failed: %s\n", qPrintable(error));
        std::exit(1);
    }
    out.lines = out.result->total_rows;
    out.ok = out.result->ok_count;
    return out;
}

double store_alone(const ImportResult& r, const QString& db) {
    bench::Clock t;
    ImportSaver(db).save(r, bench::statement_pattern().pattern.id);
    return t.wall_ms();
}

void measure(const char* form, const QString& file, const QString& pristine, const QString& db,
             const QString& empty, int runs, double budget) {
    std::vector<double> total, cpu, floor, ratio, convert, store;
    Run last;
    std::optional<bench::floor::Texts> rows;
    for (int i = 0; i < runs; ++i) {
        bench::fresh_copy(pristine, db);
        last = import_once(file, db, true);
        total.push_back(last.ms);
        cpu.push_back(last.cpu_ms);
        if (!rows) rows.emplace(last.lines / 50 * 50);
        bench::fresh_copy(empty, db);
        floor.push_back(bench::floor::insert(db, *rows, 50));
        ratio.push_back(total.back() / floor.back());
        // Where the time goes: each stage on its own.
        bench::fresh_copy(pristine, db);
        const Run alone = import_once(file, db, false);
        convert.push_back(alone.ms);
        store.push_back(store_alone(*alone.result, db));
    }
    std::printf("%s: %d lines stored, %d ok\n", form, last.lines, last.ok);
    bench::report("  file to stored", total, 0, cpu);
    bench::report("  SQLite's insert of as many lines", floor);
    bench::report("  (read, hash, rules, convert alone)", convert);
    bench::report("  (store alone)", store);
    const bench::Stats r = bench::stats(ratio);
    std::printf("  %-42s min %8.2f  median %8.2f  max %8.2f x  (target <= %.1f x) %s\n", "ratio to the floor", r.min,
                r.median, r.max, budget, r.median <= budget ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = bench::runs_from(argc, argv, 1, 7);
    const int rows = bench::runs_from(argc, argv, 2, 100'000);
    QTemporaryDir dir;
    const QString pristine = dir.filePath("client.db");
    const QString db = dir.filePath("run.db");
    const QString empty = dir.filePath("empty.db");
    bench::floor::make_client(empty);
    const QString csv = dir.filePath("statement.csv");
    bench::make_rules_db(pristine, 1'000);
    if (!bench::write_statement_csv(csv, rows)) return 1;
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    std::printf("statement of %d rows, 1,000 rules; %d runs each\n", rows, runs);
    if (only != "xlsx") measure("CSV (cp932)", csv, pristine, db, empty, runs, 1.3);
    if (only == "csv") return 0;
#ifdef ORVANE_HAVE_XLSXWRITER
    const QString xlsx = dir.filePath("statement.xlsx");
    if (!bench::write_statement_xlsx(xlsx, rows)) return 1;
    measure("xlsx", xlsx, pristine, db, empty, runs, 2.0);
#else
    std::printf("xlsx: not measured (built without libxlsxwriter)\n");
#endif
    return 0;
}
