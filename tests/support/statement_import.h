#pragma once
// Fixtures of the statement import shared by the engine's, the dialog's and
// both windows' tests.
#include "orvane/core/db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/workspace/excel_importer_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace orvane::test {

// 家事按分 of ﾃﾞﾝｷ withdrawals: 50 % 水道光熱費, the rest 事業主貸, the bank
// credited with the sum.
inline tabrel::CompoundRule half_and_half_rule() {
    auto part = [](const char* mode, const char* expr, const char* kari, const char* kasi) {
        tabrel::CompoundLine l;
        l.amount_mode = QString::fromUtf8(mode);
        l.amount_expr = QString::fromUtf8(expr);
        l.kari_kanjo = QString::fromUtf8(kari);
        l.kasi_kanjo = QString::fromUtf8(kasi);
        return l;
    };
    tabrel::CompoundRule r;
    r.name = QStringLiteral("家事按分");
    r.keywords = {QStringLiteral("ﾃﾞﾝｷ")};
    r.lines = {part("ratio", "0.5", "水道光熱費", ""), part("remainder", "", "事業主貸", ""),
               part("counterpart_sum", "", "", "普通預金")};
    return r;
}

// A new client whose one pattern reads 日付, 入金, 出金, 摘要 of 普通預金
// with half_and_half_rule.
inline QString half_and_half_client(const QString& db) {
    QDir().mkpath(QFileInfo(db).absolutePath());
    orvane::init_db(db).close();
    tabrel::ImportPattern p;
    p.name = QStringLiteral("みどり銀行");
    p.col_map = {{0, QStringLiteral("date")}, {1, QStringLiteral("nyukin")}, {2, QStringLiteral("syukin")},
                 {3, QStringLiteral("tekiyo")}};
    p.nyukin_kari_kanjo = p.syukin_kasi_kanjo = QStringLiteral("普通預金");
    p.compound_rules = {half_and_half_rule()};
    tabrel::PatternRepository(db).save(p);
    return db;
}

// Starts the dialog's run and waits until its lines may be confirmed.
inline ::testing::AssertionResult ran_to_confirm(tabrel::BulkImportDialog* imp) {
    imp->start_button()->click();
    if (QTest::qWaitFor([&] { return !imp->running() && imp->confirm_button()->isEnabled(); }, 60000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << imp->status_label()->text().toStdString();
}

// Every non-empty line of the file's sheets read is in one of the import's
// counts: booked, the header, a preamble, a footer, a total or a reason.
inline ::testing::AssertionResult rows_add_up(const tabrel::ImportResult& r, const QString& file,
                                              const QStringList& selected_sheets = {}) {
    int lines = 0;
    for (const tabrel::Sheet& sheet : tabrel::ExcelImporter::_load_excel_all_sheets(file)) {
        if (!selected_sheets.isEmpty() && !selected_sheets.contains(sheet.name)) continue;
        for (const tabrel::Row& row : sheet.rows)
            for (const tabrel::Cell& c : row)
                if (!c.is_blank()) {
                    ++lines;
                    break;
                }
    }
    const tabrel::RowAccount& a = r.rows;
    if (a.lines == lines && a.adds_up(r.left_out)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "lines " << lines << " counted " << a.lines << ": booked " << a.booked
                                         << " header " << a.header << " preamble " << a.preamble << " footer "
                                         << a.footer << " total " << a.total << " left out " << r.left_out.rows();
}

}  // namespace orvane::test
