#pragma once
// Fixtures of the statement import shared by the engine's, the dialog's and
// both windows' tests.
#include "orvane/core/db.h"
#include "orvane/tabrel/excel_import_pattern.h"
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

}  // namespace orvane::test
