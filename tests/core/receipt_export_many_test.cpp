// A receipt export of more receipts than one marking statement takes: every
// written receipt is marked, no other one, and the rows keep the order of
// their stored date text, then id.
#include "orvane/core/db.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>

using namespace orvane;

namespace {

class ReceiptExportManyTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_clock(&clk);
        set_client_zei({});
        db = path("client.db");
        out = path("out.csv");
    }
    void TearDown() override {
        set_clock(nullptr);
        set_client_zei({});
        TestEnv::TearDown();
    }

    // Receipts 1..n: every 7th only read, every 11th excluded, the rest
    // confirmed. Dates repeat in both written forms and out of id order.
    void fill(int n) {
        auto con = init_db(db);
        sql::Transaction tx(con);
        auto st = con.prepare(
            "INSERT INTO receipt (id, status, exclude_flg, receipt_date, amount, kari_kanjo, kari_zei, tekiyo)"
            " VALUES (?, ?, ?, ?, ?, '消耗品費', '課税仕入', ?)");
        const char* dates[] = {"2025-05-01", "2025/05/01", "2025-04-30", "2025-05-01 ", "2025-04-01"};
        for (int id = 1; id <= n; ++id) {
            st.bind_all({id, id % 7 == 0 ? "analyzed" : "confirmed", id % 11 == 0 ? 1 : 0,
                         QString::fromLatin1(dates[(id * 3) % 5]), 100.0 + id, QStringLiteral("r%1").arg(id)});
            st.run();
            st.reset();
        }
        tx.commit();
    }

    // The ids in the written rows' descriptions, in file order.
    QList<qint64> written_ids() {
        QFile f(out);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QString text = cp932::decode_strict(f.readAll()).value_or(QString());
        QList<qint64> ids;
        for (const QString& line : text.split("\r\n", Qt::SkipEmptyParts)) {
            const QString tekiyo = line.split(',').value(16);
            ids << tekiyo.mid(2, tekiyo.size() - 3).toLongLong();  // "\"r12\""
        }
        return ids;
    }

    test::FixedClock clk;
    QString db;
    QString out;
};

TEST_F(ReceiptExportManyTest, EveryWrittenReceiptIsMarkedAndNoOther) {
    const int n = 1203;  // two full marking statements and a short one
    fill(n);
    const ExportResult r = YayoiReceiptExporter(db).export_(out);

    auto con = sql::Database::open(db);
    QList<std::pair<QString, qint64>> expected;
    auto st = con.prepare("SELECT id, status, output_flg, updated_at, receipt_date FROM receipt ORDER BY id");
    const QString now = clk.now().toString("yyyy-MM-dd HH:mm:ss");
    while (st.step()) {
        const qint64 id = st.integer(0);
        const bool exported = id % 7 != 0 && id % 11 != 0;
        SCOPED_TRACE(id);
        EXPECT_EQ(st.text(1), exported ? "exported" : id % 7 == 0 ? "analyzed" : "confirmed");
        EXPECT_EQ(st.integer(2), exported ? 1 : 0);
        EXPECT_EQ(st.text(3) == now, exported);
        if (exported) expected.append({st.text(4), id});
    }
    std::sort(expected.begin(), expected.end());
    QList<qint64> order;
    for (const auto& [date, id] : expected) order << id;
    EXPECT_EQ(r.total_rows, order.size());
    EXPECT_EQ(written_ids(), order);
}

TEST_F(ReceiptExportManyTest, IdListBeyondOneStatementMarksExactlyThose) {
    fill(1300);
    QList<qint64> ids;
    for (qint64 id = 1300; id >= 1; id -= 2) ids << id;  // odd ids, any status, given backwards
    const ExportResult r = YayoiReceiptExporter(db).export_(out, ids);

    auto con = sql::Database::open(db);
    std::set<qint64> want;
    for (qint64 id : ids)
        if (id % 11 != 0) want.insert(id);  // excluded ones are skipped even when named
    EXPECT_EQ(r.total_rows, int(want.size()));
    auto st = con.prepare("SELECT id, output_flg FROM receipt ORDER BY id");
    while (st.step()) EXPECT_EQ(st.integer(1), want.count(st.integer(0)) ? 1 : 0) << st.integer(0);
    const QList<qint64> got = written_ids();
    EXPECT_EQ(std::set<qint64>(got.begin(), got.end()), want);
}

}  // namespace
