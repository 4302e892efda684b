// The package's Yayoi export of a large statement: 100,000 converted lines of
// one import (singles, compound and aggregate entries) written to the import
// CSV and deleted from the client database; the preview of the same lines.
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/yayoi_csv_exporter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

using namespace orvane;

namespace {

constexpr int kLines = 100000;

void fill(const QString& path) {
    auto con = init_db(path);
    sql::Transaction tx(con);
    auto st = con.prepare(
        "INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, shi_date, "
        "kari_kanjo_name, kasi_kanjo_name, kari_zei_kubun, kasi_zei_kubun, kingaku, tekiyo, tekiyo2, status) "
        "VALUES(1, ?, ?, ?, ?, ?, ?, ?, '対象外', ?, ?, ?, 'ok')");
    for (int i = 0; i < kLines; ++i) {
        // Nine in ten single lines; the rest two-line compound entries and
        // aggregate entries of a header and nine debit lines.
        const int kind = i % 100;
        qint64 rule = 0, no = 0, row = i;
        QString kari = QStringLiteral("旅費交通費"), kasi = QStringLiteral("普通預金");
        if (kind >= 90 && kind < 95) {
            rule = 3;
            row = i - (kind - 90) % 2;
            no = (kind - 90) % 2;
        } else if (kind >= 95) {
            // one aggregate entry per hundred lines would need 10; use 5 lines
            rule = -1 - (i / 100);
            no = kind - 95;
            if (no == 0) kari.clear();
            else kasi.clear();
        }
        const QString date = QStringLiteral("2025/%1/%2").arg(1 + (i / 10000) % 12, 2, 10, QChar('0'))
                                 .arg(1 + (i / 400) % 28, 2, 10, QChar('0'));
        st.bind_all({row, rule, no, date, kari, kasi, i % 3 ? "課税仕入" : "課税仕入8", 500.0 + i % 5000,
                     "振込 カ）サンプル商事 " + QString::number(i), i % 7 ? "" : "手数料"});
        st.run();
        st.reset();
    }
    tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.db");
    QElapsedTimer t;
    t.start();
    fill(path);
    std::printf("create + fill (%d package lines): %lld ms\n", kLines, static_cast<long long>(t.elapsed()));

    tabrel::YayoiCsvExporter writer(path, {{"keiri_type", "zeinuki"}, {"use_denno", true}});
    t.restart();
    const QString preview = writer.export_to_string();
    std::printf("preview (%lld characters): %.1f ms\n", static_cast<long long>(preview.size()), t.nsecsElapsed() / 1e6);

    const QString out = dir.filePath("out/yayoi.csv");
    t.restart();
    const tabrel::ExportResult r = writer.export_(out);
    std::printf("export: %.1f ms (budget 200 ms): %d lines, %d entries, %d skipped, %lld bytes\n",
                t.nsecsElapsed() / 1e6, r.total_rows, r.shiwake_count, r.skipped_count,
                static_cast<long long>(QFileInfo(out).size()));
    for (const QString& w : r.warnings) std::printf("warning: %s\n", w.toUtf8().constData());
    auto con = sql::Database::open(path);
    std::printf("lines left: %lld\n", con.scalar("SELECT COUNT(*) FROM conv_shiwake").toLongLong());
    return 0;
}
