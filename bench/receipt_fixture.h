#pragma once
// The benches' receipts: 25,000 of them, four in five confirmed, dates,
// accounts, tax names, credit accounts, descriptions and registration
// numbers repeating in cycles of their own. The change time is fixed, so two
// dumps of the same client compare equal.
#include "orvane/core/db.h"
#include "bench/bench_common.h"
#include "orvane/platform/sqlite_db.h"

#include <QString>

namespace bench {

inline const int kReceipts = bench::scaled(25000);

// A new client database at path holding the receipts.
inline void write_receipts_db(const QString& path) {
    auto con = orvane::init_db(path);
    orvane::sql::Transaction tx(con);
    auto st = con.prepare(
        "INSERT INTO receipt(image_path, src_name, sha256, status, shop_name, receipt_date, amount, kari_kanjo, "
        "kari_hojo, kari_zei, kasi_kanjo, kasi_zei, tekiyo, tekiyo2, invoice_no, qualified, updated_at) "
        "VALUES('', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?, '2025-01-01 00:00:00')");
    const char* accounts[] = {"消耗品費", "旅費交通費", "会議費", "接待交際費"};
    const char* taxes[] = {"課税仕入", "課税仕入軽", "課税仕入", "対象外"};
    for (int i = 0; i < kReceipts; ++i) {
        const QString n = QString::number(i);
        // Four in five confirmed, the rest read but not yet confirmed.
        st.bind_all({n + ".jpg", QString("%1").arg(i, 64, 16, QChar('0')),
                     i % 5 == 4 ? QStringLiteral("analyzed") : QStringLiteral("confirmed"),
                     "ホームセンター" + QString::number(i % 700) + " 駅前店",
                     QString("2025-%1-%2").arg(1 + i % 12, 2, 10, QChar('0')).arg(1 + i % 28, 2, 10, QChar('0')),
                     1000.0 + i, QString::fromUtf8(accounts[i % 4]), i % 9 ? QString() : QStringLiteral("文具"),
                     QString::fromUtf8(taxes[i % 4]), i % 3 ? QString() : QStringLiteral("普通預金"),
                     "ホームセンター" + QString::number(i % 700), i % 2 ? QStringLiteral("文具") : QString(),
                     i % 4 ? QString() : QStringLiteral("T1234567890123"), i % 3 == 1});
        st.run();
        st.reset();
    }
    tx.commit();
}

}  // namespace bench
