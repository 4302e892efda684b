// Documents at the edges of their rules: a credit note read after its
// withholding, fees whose withholding fits both readings or a tax rounded
// up, a document read again, two intakes of one file at one instant, a lock
// guard its process left behind, and a receipt of two rates whose
// sub-account the file cannot hold.
#include "orvane/core/db.h"
#include "orvane/core/document_intake.h"
#include "orvane/core/invoice.h"
#include "orvane/core/office_access.h"
#include "orvane/core/passbook.h"
#include "orvane/core/settings.h"
#include "orvane/core/unwritable_names.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class DocumentEdgesTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_client_zei({});
        db = path("client.db");
        init_db(db).close();
    }
    void TearDown() override {
        set_client_zei({});
        TestEnv::TearDown();
    }
    QString db;
};

QVariantMap purchase(const QVariantMap& cols) {
    QVariantMap m{{"id", 5},           {"kind", "purchase"},  {"inv_date", "2025-06-30"}, {"partner", "相手"},
                  {"amount", 1100.0},  {"qualified", 1},      {"kari_kanjo", "支払報酬"}, {"kari_zei", "課税仕入"},
                  {"kasi_kanjo", "買掛金"}, {"kasi_zei", "対象外"}};
    for (auto it = cols.cbegin(); it != cols.cend(); ++it) m[it.key()] = it.value();
    return m;
}

// The amounts of a voucher: its debits and its credits.
std::pair<qint64, qint64> debits_credits(const std::vector<YayoiRow>& rows) {
    qint64 d = 0, c = 0;
    for (const YayoiRow& r : rows) {
        const QStringList f = r.fields();
        if (!f[4].isEmpty()) d += f[8].toLongLong();
        if (!f[10].isEmpty()) c += f[14].toLongLong();
    }
    return {d, c};
}

// A credit note read at its billed amount, after its withholding: the total
// is the billed amount and the withholding together, with the credit note's
// sign, however the withholding's sign was read.
TEST_F(DocumentEdgesTest, ACreditNoteReadAfterItsWithholdingIsItsWholeReversed) {
    for (const double withheld : {10210.0, -10210.0}) {
        SCOPED_TRACE(withheld);
        EXPECT_EQ(invoice::read_total(-99790, {}, "2025-06-30", withheld), -110000);
        // Read at its total it stays so.
        EXPECT_EQ(invoice::read_total(-110000, {}, "2025-06-30", withheld), -110000);
    }
    // And a fee, for the same figures.
    EXPECT_EQ(invoice::read_total(99790, {}, "2025-06-30", 10210), 110000);
    // The note is booked at the whole: the expense of 110,000 taken back.
    const double total = invoice::read_total(-99790, {}, "2025-06-30", -10210);
    const QVariantMap inv = purchase({{"amount", total}, {"withholding_tax", -10210.0}});
    EXPECT_EQ(invoice::breakdown_problem(inv, "purchase"), "");
    const std::vector<YayoiRow> rows = invoice::build_rows({inv}, "zeinuki");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(debits_credits(rows), (std::pair<qint64, qint64>{110000, 110000}));
}

// Small fees fit a withholding of either reading: the amount is then taken
// as read; a withholding worked out on a fee whose tax was rounded up fits.
TEST_F(DocumentEdgesTest, FeesWhoseWithholdingFitsBothReadingsOrATaxRoundedUp) {
    const struct {
        const char* what;
        double amount, withheld, total;
    } cases[] = {
        // 531 is 10.21 % of 5,201 and of 5,732 less its tax (rounded up): as read.
        {"fits both, near the top", 5201, 531, 5201},
        {"fits both, small", 1000, 102, 1000},
        // 1,002 less its tax rounded up (92) is 910, whose 10.21 % is 92;
        // rounded down (91) it would be 911 → 93.
        {"tax rounded up", 1002, 92, 1002},
        // Only the billed reading fits: the total is the two together.
        {"billed", 89790, 10210, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double total = invoice::read_total(c.amount, {}, "2025-06-30", c.withheld);
        EXPECT_EQ(total, c.total);
        EXPECT_TRUE(invoice::withholding_fits(qint64(total), {}, "2025-06-30", qint64(c.withheld)));
        const QVariantMap inv = purchase({{"amount", total}, {"withholding_tax", c.withheld}});
        EXPECT_EQ(invoice::breakdown_problem(inv, "purchase"), "");
        const std::vector<YayoiRow> rows = invoice::build_rows({inv}, "zeinuki");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(debits_credits(rows), (std::pair<qint64, qint64>{qint64(total), qint64(total)}));
    }
}

// A document read again is compared with the others, never with its own
// earlier reading, and keeps one record of its content.
TEST_F(DocumentEdgesTest, ADocumentReadAgainIsNotTheSameAsItself) {
    PassbookRepository store(db);
    const QList<QVariantMap> lines = {
        {{"txn_date", "2025/05/01"}, {"direction", "in"}, {"amount", 30000.0}, {"description", "ﾌﾘｺﾐ ﾀﾅｶ"}},
        {{"txn_date", "2025/05/25"}, {"direction", "out"}, {"amount", 12000.0}, {"description", "ﾔﾁﾝ"}}};
    const qint64 id = store.create_statement(5, QStringLiteral("通帳5月.png"), {});
    store.replace_lines(id, 5, lines);
    EXPECT_FALSE(same_document(db, "bank_statement", id).has_value());
    for (int again = 0; again < 2; ++again) {
        store.replace_lines(id, 5, lines);
        EXPECT_FALSE(same_document(db, "bank_statement", id).has_value()) << again;
    }
    auto con = sql::Database::open(db);
    // One record of its content now (its first reading is kept beside it).
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM doc_content WHERE doc_table = 'bank_statement' AND doc_id = ?"
                         " AND first_reading = 0",
                         {id})
                  .toInt(),
              1);
    // Another file of that content is still found, as the first.
    const qint64 other = store.create_statement(5, QStringLiteral("通帳5月_再発行.png"), {});
    store.replace_lines(other, 5, lines);
    const std::optional<SameDocument> same = same_document(db, "bank_statement", other);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->doc_id, id);
}

// Two intakes of one file at one instant, on connections of their own: one
// makes the document, the other is refused as its repeat; neither fails.
TEST_F(DocumentEdgesTest, TwoIntakesOfOneFileAtOneInstantNeverFail) {
    constexpr int kRounds = 24;
    int made_total = 0, refused_total = 0;
    for (int round = 0; round < kRounds; ++round) {
        const QString file = write_file(QStringLiteral("in/通帳%1.pdf").arg(round),
                                        QByteArray("%PDF-1.4 the same bytes ") + QByteArray::number(round));
        const DocumentCheck check = check_documents(db, "bank_statement", "通帳", {file});
        ASSERT_EQ(check.fresh.size(), 1);
        std::atomic<int> ready{0}, made{0};
        TakenDocument taken[2];
        QString failed[2];
        auto intake = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            try {
                taken[i] = take_documents(db, "bank_statement", "通帳", check.fresh, [&](sql::Database& con) {
                    made.fetch_add(1);
                    // Long enough for the other to meet the transaction in most rounds.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return PassbookRepository::create_statement(con, 1, "通帳.pdf", {});
                });
            } catch (const std::exception& e) {
                failed[i] = QString::fromUtf8(e.what());
            }
        };
        std::thread a(intake, 0), b(intake, 1);
        a.join();
        b.join();
        SCOPED_TRACE(round);
        EXPECT_EQ(failed[0], "");
        EXPECT_EQ(failed[1], "");
        EXPECT_EQ(made.load(), 1);
        EXPECT_EQ(int(taken[0].id > 0) + int(taken[1].id > 0), 1);
        EXPECT_EQ(taken[0].refused.size() + taken[1].refused.size(), 1);
        made_total += made.load();
        refused_total += int(taken[0].refused.size() + taken[1].refused.size());
    }
    EXPECT_EQ(made_total, kRounds);
    EXPECT_EQ(refused_total, kRounds);
    EXPECT_EQ(sql::Database::open(db).scalar("SELECT COUNT(*) FROM bank_statement").toInt(), kRounds);
}

// A lock's guard left by a process of this PC that has ended is broken at
// once: the open does not wait the minute a live holder is given.
TEST_F(DocumentEdgesTest, AGuardLeftByAGoneProcessOfThisPcIsBrokenAtOnce) {
    set_pc_name_override("PC-A");
    QProcess gone;
    gone.start("true", {});
    ASSERT_TRUE(gone.waitForStarted(60000));
    const qint64 dead_pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(60000));
    const QString client = path("田中商店_2025.db");
    json::ordered j;
    j["pc"] = "PC-A";
    j["user"] = "tanaka";
    j["pid"] = dead_pid;
    j["start"] = qint64(1);
    j["id"] = json::to_std(pc_id());
    const QString guard = client + ".lock.take";
    write_file(QFileInfo(guard).fileName(), json::dump_pretty(j).toUtf8());
    QElapsedTimer t;
    t.start();
    const LockResult r = acquire_lock(client);
    // A minute is what the slowest machine would never take without waiting.
    EXPECT_LT(t.elapsed(), 30000);
    EXPECT_TRUE(r.taken);
    EXPECT_FALSE(QFile::exists(guard));
    release_lock(client);
    set_pc_name_override({});
}

// A receipt of two rates writes two rows of one sub-account: a name the file
// cannot hold is named once for that receipt.
TEST_F(DocumentEdgesTest, ATwoRateReceiptNamesAnUnwritableSubAccountOnce) {
    {
        auto con = sql::Database::open(db);
        con.execute("INSERT INTO receipt (status, receipt_date, amount, amount_10, tax_10, amount_8, tax_8, kari_kanjo,"
                    " kari_hojo, kari_zei, kasi_kanjo, kasi_hojo, tekiyo, invoice_no, qualified)"
                    " VALUES ('confirmed', '2025-06-10', 2180, 1100, 100, 1080, 80, '会議費', '𠮷野家', '課税仕入',"
                    " '未払金', '𠮷野家', '弁当', 'T1234567890123', 1)");
    }
    SettingsMap cfg;
    cfg.set("keiri_type", QStringLiteral("zeinuki"));
    cfg.set("hasu_type", QStringLiteral("floor"));
    const ExportResult r = YayoiReceiptExporter(db, &cfg).export_(path("out.csv"));
    EXPECT_EQ(r.total_rows, 1);  // one receipt, its two rates in one voucher
    // One line per field (借方補助, 貸方補助), each naming the receipt once.
    QStringList named;
    for (const QString& w : r.warnings)
        if (w.startsWith(UNWRITABLE_WARNING_HEAD)) named << w;
    ASSERT_EQ(named.size(), 2) << named.join('\n').toStdString();
    for (const QString& w : named) EXPECT_EQ(w.count(QStringLiteral("（2025/06/10）")), 1) << w.toStdString();
}

}  // namespace
