// SQLite's own rates on this machine, the floors under the import and export
// figures: 100,000 journal lines of the statement bench's shape inserted by
// one prepared single-row INSERT in one transaction (texts bound as prepared
// UTF-8 bytes, nothing else done per row), then by 50-row INSERTs; every
// column of them read back; and all of them deleted in one transaction.
//
//   taskset -c 3 bench_sqlite_floor [runs=7] [lines=100000]
#include "bench/sqlite_floor.h"

#include <QCoreApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = bench::runs_from(argc, argv, 1, 7);
    const int lines = bench::runs_from(argc, argv, 2, 100'000) / 50 * 50;
    QTemporaryDir dir;
    const QString pristine = dir.filePath("client.db"), db = dir.filePath("run.db");
    bench::floor::make_client(pristine);
    const bench::floor::Texts rows(lines);
    std::vector<double> one, fifty, sel, del_range, del_all;
    for (int i = 0; i < runs; ++i) {
        bench::fresh_copy(pristine, db);
        one.push_back(bench::floor::insert(db, rows, 1));
        bench::fresh_copy(pristine, db);
        fifty.push_back(bench::floor::insert(db, rows, 50));
        sel.push_back(bench::floor::select_all(db));
        del_range.push_back(bench::floor::delete_all(db, false, lines));
        bench::fresh_copy(pristine, db);
        bench::floor::insert(db, rows, 50);
        del_all.push_back(bench::floor::delete_all(db, true, lines));
    }
    std::printf("SQLite %s, %d lines of 21 columns\n", sqlite3_libversion(), lines);
    bench::report("insert, one row per statement", one);
    bench::report("insert, 50 rows per statement", fifty);
    bench::report("select every column of every line", sel);
    bench::report("delete by id range, one transaction", del_range);
    bench::report("delete the whole table, one transaction", del_all);
    return 0;
}
