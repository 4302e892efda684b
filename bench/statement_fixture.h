#pragma once
// The bank statement the import benches read: a cp932 CSV (and the same rows
// as .xlsx) of deposits and withdrawals whose descriptions name 1,500 shops,
// and a client database holding 1,000 description rules for 1,000 of them.
// Written row by row, so that building a large one costs no memory.
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/tekiyo_rule.h"

#ifdef ORVANE_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

#include <QFile>

namespace bench {

inline QString shop(int i) { return QStringLiteral("ｶ)ﾃｽﾄｼｮｳｼﾞ%1").arg(i); }

struct StatementRow {
    QString date, deposit, withdrawal, description, balance;
};

inline StatementRow statement_row(int i) {
    const QString amount = QString::number(100 + (i * 37) % 90'000);
    const bool deposit = i % 3 == 0;
    return {QStringLiteral("2025/%1/%2").arg(1 + i % 12).arg(1 + i % 28), deposit ? amount : QString(),
            deposit ? QString() : amount, QStringLiteral("ﾌﾘｺﾐ %1 ｻﾏ").arg(shop(i % 1'500)),
            QString::number(1'000'000 + i)};
}

inline bool write_statement_csv(const QString& path, int rows) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QString block = QStringLiteral("日付,入金,出金,摘要,残高\r\n");
    for (int i = 0; i < rows; ++i) {
        const StatementRow r = statement_row(i);
        block += r.date + u',' + r.deposit + u',' + r.withdrawal + u',' + r.description + u',' + r.balance +
                 QStringLiteral("\r\n");
        if (block.size() > (1 << 20) || i + 1 == rows) {
            if (f.write(orvane::cp932::encode(block)) < 0) return false;
            block.clear();
        }
    }
    return f.flush();
}

#ifdef ORVANE_HAVE_XLSXWRITER
// Inline strings (libxlsxwriter's constant-memory mode) unless `shared_strings`.
inline bool write_statement_xlsx(const QString& path, int rows, bool shared_strings = false) {
    lxw_workbook_options opts{};
    opts.constant_memory = shared_strings ? LXW_FALSE : LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.toUtf8().constData(), &opts);
    if (!wb) return false;
    lxw_worksheet* ws = workbook_add_worksheet(wb, "明細");
    const char* head[] = {"日付", "入金", "出金", "摘要", "残高"};
    for (int c = 0; c < 5; ++c) worksheet_write_string(ws, 0, lxw_col_t(c), head[c], nullptr);
    for (int i = 0; i < rows; ++i) {
        const StatementRow r = statement_row(i);
        const lxw_row_t row = lxw_row_t(i + 1);
        worksheet_write_string(ws, row, 0, r.date.toUtf8().constData(), nullptr);
        if (!r.deposit.isEmpty()) worksheet_write_number(ws, row, 1, r.deposit.toDouble(), nullptr);
        if (!r.withdrawal.isEmpty()) worksheet_write_number(ws, row, 2, r.withdrawal.toDouble(), nullptr);
        worksheet_write_string(ws, row, 3, r.description.toUtf8().constData(), nullptr);
        worksheet_write_number(ws, row, 4, r.balance.toDouble(), nullptr);
    }
    return workbook_close(wb) == LXW_NO_ERROR;
}
#endif

// A client database with `rules` description rules of the common set.
inline void make_rules_db(const QString& db, int rules) {
    orvane::init_db(db);
    tabrel::TekiyoRuleRepository repo(db);  // its tables
    auto con = orvane::sql::Database::open(db);
    orvane::sql::Transaction tx(con);
    auto st = con.prepare(QStringLiteral(
        "INSERT INTO tekiyo_rule (name, pat_sheet_id, enabled, keywords_json, direction,"
        " kari_kanjo_name, kasi_kanjo_name, zei_kubun, sort_order)"
        " VALUES (?, 0, 1, ?, ?, '支払手数料', '売上高', '対象外', ?)"));
    for (int i = 0; i < rules; ++i) {
        st.bind_all({shop(i), QStringLiteral("[\"%1 \", \"ﾀﾞﾐｰ%2\"]").arg(shop(i)).arg(i),
                     i % 2 ? QStringLiteral("both") : QStringLiteral("syukin"), i});
        st.run();
        st.reset();
    }
    tx.commit();
}

// The pattern of the statement: date, deposit, withdrawal, description, balance.
inline tabrel::PatternMap statement_pattern() {
    tabrel::PatternMap pm;
    pm.pattern.id = 1;
    pm.pattern.header_rows = 1;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}, {4, "zandaka"}};
    pm.pattern.nyukin_kari_kanjo = QStringLiteral("普通預金");
    pm.pattern.syukin_kasi_kanjo = QStringLiteral("普通預金");
    return pm;
}

}  // namespace bench
