// Reopening a large client database: how long init_db takes once the file
// already holds 20,000 receipts and 50,000 package journal lines. init_db is
// one step of opening a client: bench_open_client measures the whole open
// (to the painted list and gallery) against its 300 ms / 150 MB budget, so
// this bench prints its figure without a budget of its own.
#include "bench/bench_common.h"
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvane;

namespace {

const int kReceipts = bench::scaled(20000);
const int kLines = bench::scaled(50000);
constexpr int kRuns = 20;

// Builds the client through init_db itself, so the reopening runs in main meet a file that init_db
// has already set up. The connection is local and is gone when the function returns, before the
// first timed opening.
void fill(const QString& path) {
    auto con = init_db(path);
    // One transaction spans both insert loops. Without it SQLite would commit every row on its
    // own, and building the file would take far longer.
    sql::Transaction tx(con);
    // A plain CREATE TABLE fails when the table exists, so it runs only if init_db has not made
    // the table.
    if (!con.has_table("conv_shiwake")) {
        con.exec(R"(CREATE TABLE conv_shiwake (
            id INTEGER PRIMARY KEY AUTOINCREMENT, rawdata_hist_id INTEGER NOT NULL, pat_sheet_id INTEGER DEFAULT 0,
            raw_row_index INTEGER DEFAULT 0, compound_rule_id INTEGER DEFAULT 0, compound_line_no INTEGER DEFAULT 0,
            shi_date TEXT NOT NULL, kari_kanjo_name TEXT DEFAULT '', kari_hojo_name TEXT DEFAULT '',
            kasi_kanjo_name TEXT DEFAULT '', kasi_hojo_name TEXT DEFAULT '', kari_zei_kubun TEXT DEFAULT '対象外',
            kasi_zei_kubun TEXT DEFAULT '対象外', kingaku REAL DEFAULT 0, tekiyo TEXT DEFAULT '',
            tekiyo2 TEXT DEFAULT '', source_sheet TEXT DEFAULT '', sha256 TEXT DEFAULT '', status TEXT DEFAULT 'ok',
            output_flg INTEGER DEFAULT 0, created_at TEXT DEFAULT (datetime('now','localtime')),
            updated_at TEXT DEFAULT (datetime('now','localtime')), tekiyo3 TEXT DEFAULT ''))");
    }
    auto r = con.prepare(
        "INSERT INTO receipt(image_path, src_name, sha256, status, shop_name, receipt_date, amount, tax_amount, "
        "tax_rate, kari_kanjo, kari_zei, kasi_kanjo, kasi_zei, tekiyo, raw_ai_json) "
        "VALUES(?, ?, ?, 'confirmed', ?, '2025-04-01', ?, ?, 0.1, '消耗品費', '課税仕入', '現金', '対象外', ?, ?)");
    for (int i = 0; i < kReceipts; ++i) {
        const QString n = QString::number(i);
        // The sha256 column gets the row number in hex, padded with zeros to 64 digits: row 255
        // gives 62 zeros and then ff. Each receipt thus has a different value of a real digest's
        // length.
        r.bind_all({"/data/顧客_images/" + n + ".jpg", n + ".jpg", QString("%1").arg(i, 64, 16, QChar('0')),
                    "ホームセンター" + n, 1000.0 + i, 90.0, "文具 " + n,
                    QStringLiteral("{\"shop_name\": \"ホームセンター\", \"amount\": 1000}")});
        r.run();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must come before the next bind_all.
        r.reset();
    }
    auto l = con.prepare(
        "INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, shi_date, kari_kanjo_name, kasi_kanjo_name, "
        "kari_zei_kubun, kingaku, tekiyo, status) VALUES(1, ?, '2025/04/01', '旅費交通費', '普通預金', '課税仕入', ?, ?, ?)");
    for (int i = 0; i < kLines; ++i) {
        // Rows 0, 10, 20 and so on are 'unconv', the other nine in ten 'ok'.
        l.bind_all({i, 500.0 + i, "振込 カ）サンプル " + QString::number(i), i % 10 ? "ok" : "unconv"});
        l.run();
        l.reset();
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
    std::printf("create + fill (%d receipts, %d package lines): %lld ms\n", kReceipts, kLines,
                static_cast<long long>(t.elapsed()));

    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        t.restart();
        auto con = init_db(path);
        // The time is taken while con is still open; it closes at the end of the pass, so closing
        // is not part of the figure.
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    bench::report("init_db on reopening", ms);

    // An older file: the receipt table without its later columns; the first opening migrates it.
    const QString old_path = dir.filePath("old.db");
    {
        // Opened without init_db, which would bring the table up to date before the timing. The
        // enclosing block ends this connection before the clock restarts.
        auto con = sql::Database::open(old_path);
        sql::Transaction tx(con);
        con.exec("CREATE TABLE receipt (id INTEGER PRIMARY KEY, image_path TEXT, src_name TEXT, sha256 TEXT, "
                 "status TEXT, shop_name TEXT, receipt_date TEXT, amount REAL, kari_kanjo TEXT, kasi_kanjo TEXT, "
                 "tekiyo TEXT, raw_ai_json TEXT, output_flg INTEGER DEFAULT 0, updated_at TEXT)");
        // The id is left out, so SQLite numbers the rows itself.
        auto r = con.prepare("INSERT INTO receipt(src_name, sha256, status, shop_name, amount) VALUES(?, ?, 'confirmed', ?, ?)");
        for (int i = 0; i < kReceipts; ++i) {
            r.bind_all({QString::number(i) + ".jpg", QString("%1").arg(i, 64, 16, QChar('0')),
                        "店" + QString::number(i), 100.0 + i});
            r.run();
            r.reset();
        }
        tx.commit();
    }
    t.restart();
    { auto con = init_db(old_path); }
    std::printf("init_db migrating an older file with %d receipts: %.2f ms\n", kReceipts, t.nsecsElapsed() / 1e6);
    return 0;
}
