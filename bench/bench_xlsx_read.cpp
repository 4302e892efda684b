// The .xlsx reader alone: the import bench's 100,000-row statement (inline
// strings, as a constant-memory writer stores it) and the same rows with
// shared strings (as Excel stores them), read file to sheets. Also the bare
// inflate of the worksheet part through libzip: the floor under the reader.
//
//   taskset -c 2 bench_xlsx_read [runs=9] [rows=100000]
#include "bench/bench_common.h"
#include "bench/statement_fixture.h"
#include "orvane/platform/xlsx_reader.h"

#include <zip.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

// Inflates one part to nowhere; returns its inflated size.
qint64 inflate_part(const QString& file, const char* part) {
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &err);
    if (!z) return -1;
    qint64 total = 0;
    if (zip_file_t* f = zip_fopen(z, part, ZIP_FL_NOCASE)) {
        static char buf[256 * 1024];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) total += n;
        zip_fclose(f);
    }
    zip_discard(z);
    return total;
}

void measure(const char* form, const QString& file, int runs) {
    std::vector<double> read, cpu, inflate;
    size_t rows = 0;
    qint64 sheet_bytes = 0;
    for (int i = 0; i < runs; ++i) {
        bench::Clock t;
        const auto sheets = orvane::xlsx::read_all(file);
        read.push_back(t.wall_ms());
        cpu.push_back(t.cpu_ms());
        rows = sheets.empty() ? 0 : sheets[0].rows.size();
        t.start();
        sheet_bytes = inflate_part(file, "xl/worksheets/sheet1.xml");
        inflate.push_back(t.wall_ms());
    }
    std::printf("%s: %zu rows, %lld bytes file, sheet part %lld bytes inflated\n", form, rows,
                (long long)QFile(file).size(), (long long)sheet_bytes);
    bench::report("  read_all (file to sheets)", read, 0, cpu);
    bench::report("  inflate of the sheet part alone", inflate);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = bench::runs_from(argc, argv, 1, 9);
    const int rows = bench::runs_from(argc, argv, 2, 100'000);
#ifdef ORVANE_HAVE_XLSXWRITER
    QTemporaryDir dir;
    const QString inl = dir.filePath("inline.xlsx");
    const QString shared = dir.filePath("shared.xlsx");
    if (!bench::write_statement_xlsx(inl, rows) || !bench::write_statement_xlsx(shared, rows, true)) return 1;
    measure("inline strings (the import bench's file)", inl, runs);
    measure("shared strings", shared, runs);
#else
    std::printf("not measured (built without libxlsxwriter)\n");
#endif
    return 0;
}
