#pragma once
// SQLite's own work on journal lines of the statement bench's shape, the
// floor under the import and export figures: the lines inserted by one
// prepared INSERT of `per_statement` rows in one transaction (texts bound as
// prepared UTF-8 bytes, nothing else done per row), every column of them read
// back, and all of them deleted in one transaction. Shared by
// bench_sqlite_floor and the benches that print their floor beside them.
#include "bench/bench_common.h"
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/conv_shiwake.h"

#include <sqlite3.h>
#include <cstdio>
#include <string>
#include <vector>

namespace bench::floor {

// The texts of the lines, each kept once: a million lines cost the floor no
// memory of their own.
class Texts {
public:
    explicit Texts(int lines) : lines_(lines) {
        for (int m = 0; m < 12; ++m)
            for (int d = 0; d < 28; ++d) {
                char date[16];
                std::snprintf(date, sizeof date, "2025/%02d/%02d", 1 + m, 1 + d);
                dates_.emplace_back(date);
            }
        for (int k = 0; k < 1500; ++k) tekiyo_.push_back("ﾌﾘｺﾐ ｶ)ﾃｽﾄｼｮｳｼﾞ" + std::to_string(k) + " ｻﾏ");
    }
    int size() const { return lines_; }
    const std::string& date(int i) const { return dates_[size_t((i % 12) * 28 + i % 28)]; }
    const std::string& kari(int i) const { return i % 3 ? bank_ : fee_; }
    const std::string& kasi(int i) const { return i % 3 ? sales_ : bank_; }
    const std::string& tekiyo(int i) const { return tekiyo_[size_t(i % 1500)]; }
    const std::string zei = "対象外", none, now = "2026-12-15 10:00:00";

private:
    int lines_;
    std::vector<std::string> dates_, tekiyo_;
    const std::string bank_ = "普通預金", fee_ = "支払手数料", sales_ = "売上高";
};

inline void check(sqlite3* db, int rc, int want = SQLITE_OK) {
    if (rc != want) {
        std::printf("sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

inline QByteArray insert_sql(int rows) {
    QByteArray sql =
        "INSERT INTO conv_shiwake (rawdata_hist_id, pat_sheet_id, raw_row_index, compound_rule_id,"
        " compound_line_no, shi_date, kari_kanjo_name, kari_hojo_name, kasi_kanjo_name, kasi_hojo_name,"
        " kari_zei_kubun, kasi_zei_kubun, kingaku, tekiyo, tekiyo2, tekiyo3, source_sheet, sha256, status,"
        " created_at, updated_at) VALUES ";
    for (int k = 0; k < rows; ++k) sql += k ? ",(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    return sql;
}

// A client database with the journal's tables and nothing in them.
inline void make_client(const QString& path) {
    orvane::init_db(path);
    tabrel::setup_conv_tables(path);
}

// Every line inserted; `per_statement` divides the number of lines.
inline double insert(const QString& path, const Texts& rows, int per_statement) {
    auto con = orvane::sql::Database::open(path);
    sqlite3* db = con.handle();
    con.exec("PRAGMA cache_size = -65536");
    bench::Clock t;
    t.start();
    check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = insert_sql(per_statement);
    check(db, sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr));
    const int lines = rows.size();
    for (int i = 0; i + per_statement <= lines; i += per_statement) {
        for (int k = 0; k < per_statement; ++k) {
            const int at = i + k;
            const int b = k * 21;
            auto text = [&](int at, const std::string& s) { sqlite3_bind_text(st, b + at, s.data(), int(s.size()), SQLITE_STATIC); };
            sqlite3_bind_int64(st, b + 1, 1);
            sqlite3_bind_int64(st, b + 2, 1);
            sqlite3_bind_int64(st, b + 3, i + k + 1);
            sqlite3_bind_int64(st, b + 4, 0);
            sqlite3_bind_int64(st, b + 5, 0);
            text(6, rows.date(at));
            text(7, rows.kari(at));
            text(8, rows.none);
            text(9, rows.kasi(at));
            text(10, rows.none);
            text(11, rows.zei);
            text(12, rows.zei);
            sqlite3_bind_double(st, b + 13, 100 + i % 90000);
            text(14, rows.tekiyo(at));
            text(15, rows.none);
            text(16, rows.none);
            text(17, rows.none);
            text(18, rows.none);
            sqlite3_bind_text(st, b + 19, "ok", 2, SQLITE_STATIC);
            text(20, rows.now);
            text(21, rows.now);
        }
        check(db, sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    return t.wall_ms();
}

inline double select_all(const QString& path) {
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

// By id range (the lines of one import) or the whole table.
inline double delete_all(const QString& path, bool whole_table, int lines) {
    auto con = orvane::sql::Database::open(path);
    bench::Clock t;
    t.start();
    orvane::sql::Transaction tx(con);
    if (whole_table) con.exec("DELETE FROM conv_shiwake");
    else con.execute(QStringLiteral("DELETE FROM conv_shiwake WHERE id BETWEEN 1 AND ?"), {qint64(lines)});
    tx.commit();
    return t.wall_ms();
}

}  // namespace bench::floor
