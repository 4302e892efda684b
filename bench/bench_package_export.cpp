// The package's Yayoi export as the export dialog runs it: 100,000 converted
// lines (singles, compound and aggregate entries) selected, converted,
// written to the import CSV and deleted from the client database, select to
// deleted; then the same lines spread over 100 imports with one import of
// 1,000 lines chosen, whose cost should follow the lines written; and the
// preview. Each run starts from a fresh copy of the client.
//
//   taskset -c 3 bench_package_export [runs=7]
#include "bench/bench_common.h"
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/package_writer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace orvane;

namespace {

const int kLines = bench::scaled(100000);

// Lines of `imports` imports in turn (the line's import is its number modulo imports).
void fill(const QString& path, int imports) {
    auto con = init_db(path);
    sql::Transaction tx(con);
    auto st = con.prepare(
        "INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, shi_date, "
        "kari_kanjo_name, kasi_kanjo_name, kari_zei_kubun, kasi_zei_kubun, kingaku, tekiyo, tekiyo2, status) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, '対象外', ?, ?, ?, 'ok')");
    for (int i = 0; i < kLines; ++i) {
        // Nine in ten single lines; the rest two-line compound entries and
        // aggregate entries of a header and four debit lines.
        const int kind = i % 100;
        qint64 rule = 0, no = 0, row = i;
        QString kari = QStringLiteral("旅費交通費"), kasi = QStringLiteral("普通預金");
        if (kind >= 90 && kind < 95) {
            rule = 3;
            row = i - (kind - 90) % 2;
            no = (kind - 90) % 2;
        } else if (kind >= 95) {
            rule = -1 - (i / 100);
            no = kind - 95;
            if (no == 0) kari.clear();
            else kasi.clear();
        }
        const QString date = QStringLiteral("2025/%1/%2").arg(1 + (i / 10000) % 12, 2, 10, QChar('0'))
                                 .arg(1 + (i / 400) % 28, 2, 10, QChar('0'));
        st.bind_all({1 + (i / 100) % imports, row, rule, no, date, kari, kasi, i % 3 ? "課税仕入" : "課税仕入8",
                     500.0 + i % 5000, "振込 カ）サンプル商事 " + QString::number(i), i % 7 ? "" : "手数料"});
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
    const QString one = dir.filePath("one.db"), many = dir.filePath("many.db"), db = dir.filePath("run.db");
    fill(one, 1);
    fill(many, 100);
    const QString out = dir.filePath("out/yayoi.csv");
    const QVariantMap config{{"keiri_type", "zeinuki"}, {"use_denno", true}};

    std::vector<double> all_ms, chosen_ms, preview_ms, all_cpu, chosen_cpu;
    double filled_mb = bench::peak_mb(), export_mb = 0;
    tabrel::ExportResult all, chosen;
    qint64 bytes = 0;
    for (int i = 0; i < runs; ++i) {
        bench::fresh_copy(one, db);
        bench::Clock t;
        t.start();
        all = tabrel::YayoiCsvExporter(db, config).export_(out);
        all_ms.push_back(t.wall_ms());
        all_cpu.push_back(t.cpu_ms());
        bytes = QFileInfo(out).size();
        // The first export's own high point: the clients were filled below it.
        if (i == 0) export_mb = bench::peak_mb();
        if (sql::Database::open(db).scalar("SELECT COUNT(*) FROM conv_shiwake").toLongLong() != 0) {
            std::printf("lines left after the export\n");
            return 1;
        }

        bench::fresh_copy(many, db);
        t.start();
        chosen = tabrel::YayoiCsvExporter(db, config).export_(out, QList<qint64>{37});
        chosen_ms.push_back(t.wall_ms());
        chosen_cpu.push_back(t.cpu_ms());

        t.start();
        const QString preview = tabrel::YayoiCsvExporter(db, config).export_to_string();
        preview_ms.push_back(t.wall_ms());
    }
    std::printf("%d lines: %d written, %d entries, %d skipped, %lld bytes\n", kLines, all.total_rows,
                all.shiwake_count, all.skipped_count, static_cast<long long>(bytes));
    bench::report("export of 100,000 lines, select to deleted", all_ms, 100, all_cpu);
    std::printf("one import of 100 chosen: %d lines written of %d stored\n", chosen.total_rows, kLines);
    bench::report("export of 1,000 of 100,000 stored lines", chosen_ms, 100.0 * chosen.total_rows / kLines + 10, chosen_cpu);
    bench::report("preview of 99,000 lines", preview_ms);
    bench::report_mb("process peak, clients filled", filled_mb);
    bench::report_mb("process peak after the first export", export_mb);
    bench::report_mb("process peak of the run", bench::peak_mb());
    return 0;
}
