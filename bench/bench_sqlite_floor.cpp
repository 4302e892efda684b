// SQLite's own rates on this machine, the floors under the import and export
// figures: 100,000 journal lines of the statement bench's shape inserted by
// one prepared single-row INSERT in one transaction (texts bound as prepared
// UTF-8 bytes, nothing else done per row), then by 50-row INSERTs; every
// column of them read back; and all of them deleted in one transaction.
//
//   taskset -c 3 bench_sqlite_floor [runs=7]
#include "bench/bench_common.h"
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/conv_shiwake.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <string>

namespace {

constexpr int kLines = 100000;

struct Texts {
    std::string date, kari, kari_hojo, kasi, kasi_hojo, zei, tekiyo, now;
};

std::vector<Texts> texts() {
    std::vector<Texts> out(kLines);
    for (int i = 0; i < kLines; ++i) {
        Texts& t = out[size_t(i)];
        char date[16];
        std::snprintf(date, sizeof date, "2025/%02d/%02d", 1 + i % 12, 1 + i % 28);
        t.date = date;
        t.kari = i % 3 ? "普通預金" : "支払手数料";
        t.kasi = i % 3 ? "売上高" : "普通預金";
        t.zei = "対象外";
        t.tekiyo = "ﾌﾘｺﾐ ｶ)ﾃｽﾄｼｮｳｼﾞ" + std::to_string(i % 1500) + " ｻﾏ";
        t.now = "2026-12-15 10:00:00";
    }
    return out;
}

void check(sqlite3* db, int rc, int want = SQLITE_OK) {
    if (rc != want) {
        std::printf("sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

QByteArray insert_sql(int rows) {
    QByteArray sql =
        "INSERT INTO conv_shiwake (rawdata_hist_id, pat_sheet_id, raw_row_index, compound_rule_id,"
        " compound_line_no, shi_date, kari_kanjo_name, kari_hojo_name, kasi_kanjo_name, kasi_hojo_name,"
        " kari_zei_kubun, kasi_zei_kubun, kingaku, tekiyo, tekiyo2, tekiyo3, source_sheet, sha256, status,"
        " created_at, updated_at) VALUES ";
    for (int k = 0; k < rows; ++k) sql += k ? ",(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    return sql;
}

double insert(const QString& path, const std::vector<Texts>& rows, int per_statement) {
    auto con = orvane::sql::Database::open(path);
    sqlite3* db = con.handle();
    con.exec("PRAGMA cache_size = -65536");
    bench::Clock t;
    t.start();
    check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = insert_sql(per_statement);
    check(db, sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr));
    for (int i = 0; i < kLines; i += per_statement) {
        for (int k = 0; k < per_statement; ++k) {
            const Texts& r = rows[size_t(i + k)];
            const int b = k * 21;
            auto text = [&](int at, const std::string& s) { sqlite3_bind_text(st, b + at, s.data(), int(s.size()), SQLITE_STATIC); };
            sqlite3_bind_int64(st, b + 1, 1);
            sqlite3_bind_int64(st, b + 2, 1);
            sqlite3_bind_int64(st, b + 3, i + k + 1);
            sqlite3_bind_int64(st, b + 4, 0);
            sqlite3_bind_int64(st, b + 5, 0);
            text(6, r.date);
            text(7, r.kari);
            text(8, r.kari_hojo);
            text(9, r.kasi);
            text(10, r.kasi_hojo);
            text(11, r.zei);
            text(12, r.zei);
            sqlite3_bind_double(st, b + 13, 100 + i % 90000);
            text(14, r.tekiyo);
            text(15, r.kari_hojo);
            text(16, r.kari_hojo);
            text(17, r.kari_hojo);
            text(18, r.kari_hojo);
            sqlite3_bind_text(st, b + 19, "ok", 2, SQLITE_STATIC);
            text(20, r.now);
            text(21, r.now);
        }
        check(db, sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    return t.wall_ms();
}

double select_all(const QString& path) {
    auto con = orvane::sql::Database::open(path, orvane::sql::OpenMode::ReadOnly);
    sqlite3* db = con.handle();
    bench::Clock t;
    t.start();
    sqlite3_stmt* st = nullptr;
    check(db, sqlite3_prepare_v2(db, "SELECT * FROM conv_shiwake", -1, &st, nullptr));
    qint64 sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
            const int type = sqlite3_column_type(st, c);
            if (type == SQLITE_TEXT) sum += sqlite3_column_bytes(st, c);
            else if (type == SQLITE_INTEGER) sum += sqlite3_column_int64(st, c);
            else if (type == SQLITE_FLOAT) sum += qint64(sqlite3_column_double(st, c));
        }
    sqlite3_finalize(st);
    if (sum == 0) std::printf("nothing read\n");
    return t.wall_ms();
}

double delete_all(const QString& path, bool whole_table) {
    auto con = orvane::sql::Database::open(path);
    bench::Clock t;
    t.start();
    orvane::sql::Transaction tx(con);
    con.exec(whole_table ? "DELETE FROM conv_shiwake" : "DELETE FROM conv_shiwake WHERE id BETWEEN 1 AND 100000");
    tx.commit();
    return t.wall_ms();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = bench::runs_from(argc, argv, 1, 7);
    QTemporaryDir dir;
    const QString pristine = dir.filePath("client.db"), db = dir.filePath("run.db");
    orvane::init_db(pristine);
    tabrel::setup_conv_tables(pristine);
    const std::vector<Texts> rows = texts();
    std::vector<double> one, fifty, sel, del_range, del_all;
    for (int i = 0; i < runs; ++i) {
        bench::fresh_copy(pristine, db);
        one.push_back(insert(db, rows, 1));
        bench::fresh_copy(pristine, db);
        fifty.push_back(insert(db, rows, 50));
        sel.push_back(select_all(db));
        del_range.push_back(delete_all(db, false));
        bench::fresh_copy(pristine, db);
        insert(db, rows, 50);
        del_all.push_back(delete_all(db, true));
    }
    std::printf("SQLite %s, 100,000 lines of 21 columns\n", sqlite3_libversion());
    bench::report("insert, one row per statement", one);
    bench::report("insert, 50 rows per statement", fifty);
    bench::report("select every column of every line", sel);
    bench::report("delete by id range, one transaction", del_range);
    bench::report("delete the whole table, one transaction", del_all);
    return 0;
}
