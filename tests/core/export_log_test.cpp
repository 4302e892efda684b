/*
 * Checks what is stored about each export and how it is found again: the history list, and the
 * per-transaction log that is searched by date, amount, partner and category. Tests write through
 * the recording calls under a hand-set clock, then read back through the list, the search or plain
 * SQL. Expected search results are row ids, so the order in which a test inserts its entries is
 * part of its data. The last test reaches the log through a real card export instead of recording
 * directly.
 */
#include "orvane/core/card_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/export_log.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace orvane;
namespace el = orvane::export_log;

namespace {

// Gives each test a fresh client file and a clock that stands still until the test moves it, so
// that stored times can be compared as exact text.
class ExportLogTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_clock(&clk);
        db = path("client.db");
        // Creates the schema and closes at once. Tests then open their own connections, as the
        // calls that take only the file's path must do themselves.
        init_db(db).close();
    }
    void TearDown() override {
        // The clock was handed over as a pointer to a member of this fixture, so it has to be
        // taken back before the fixture is destroyed.
        set_clock(nullptr);
        TestEnv::TearDown();
    }
    // Fills only the three searchable keys; the other columns fall to what record_denshi stores
    // for a missing key.
    static QVariantMap entry(const QString& date, double amount, const QString& partner) {
        return {{"txn_date", date}, {"amount", amount}, {"partner", partner}};
    }
    // ids of the search result, in result order
    static QList<qint64> ids(const QList<QVariantMap>& rows) {
        QList<qint64> out;
        for (const auto& r : rows) out << r.value("id").toLongLong();
        return out;
    }
    // Starts at 2025-06-01 10:00:00, which the expected times below rely on.
    test::FixedClock clk;
    QString db;
};

TEST_F(ExportLogTest, RecordWritesHistoryRowsListedNewestFirst) {
    sql::Database con = connect(db);
    el::record(con, "領収書", "領収書", "receipt_20250601.csv", 3, 4500.0, {qint64(7), qint64(9)});
    // 65 seconds turn 10:00:00 into 10:01:05, so the second record is the newer one and has to be
    // listed first.
    clk.time = clk.time.addSecs(65);
    el::record_path(db, "通帳", "みずほ普通", "bank.csv", 0);

    const auto rows = el::list_all(con);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("category").toString(), QString("通帳"));
    EXPECT_EQ(rows[0].value("output_at").toString(), QString("2025-06-01 10:01:05"));
    // Id lists are kept as bracketed text: no ids give "[]", and 7 and 9 give "[7, 9]" with a
    // space after the comma.
    EXPECT_EQ(rows[0].value("receipt_ids").toString(), QString("[]"));
    EXPECT_EQ(rows[0].value("shiwake_ids").toString(), QString("[]"));
    EXPECT_EQ(rows[0].value("total_amount").toDouble(), 0.0);
    EXPECT_EQ(rows[1].value("output_at").toString(), QString("2025-06-01 10:00:00"));
    EXPECT_EQ(rows[1].value("filename").toString(), QString("receipt_20250601.csv"));
    EXPECT_EQ(rows[1].value("row_count").toLongLong(), 3);
    EXPECT_EQ(rows[1].value("receipt_ids").toString(), QString("[7, 9]"));
    EXPECT_EQ(rows[1].value("title").toString(), QString("領収書"));
    EXPECT_EQ(rows[1].value("total_amount").toDouble(), 4500.0);

    // A client file that is gone is an error, and no empty database appears.
    const QString gone = path("gone.db");
    EXPECT_THROW(el::record_path(gone, "通帳", "x", "x.csv", 1), sql::Error);
    // Opening a missing file with SQLite creates it by default, so the exception alone would not
    // prove that nothing was left on disk.
    EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST_F(ExportLogTest, RecordDenshiWritesOneTransaction) {
    // Unlike record_path, a missing client file is no error here: the call returns 0 records and
    // creates nothing.
    EXPECT_EQ(el::record_denshi(path("absent.db"), "領収書", "a.csv", {}), 0);
    EXPECT_FALSE(QFileInfo::exists(path("absent.db")));

    QVariantMap full = entry("2025-05-01", 1234.5, "セブンイレブン");
    full.insert({{"invoice_no", "T1234567890123"}, {"qualified", true}, {"kanjo", "消耗品費"},
                 {"tekiyo", "文具"}, {"image_path", "/img/a.png"}});
    // The empty map counts as a record too. It is stored with an empty date, amount 0 and
    // qualified 0, as checked on rows[1].
    EXPECT_EQ(el::record_denshi(db, "領収書", "r.csv", {full, QVariantMap{}}), 2);

    sql::Database con = connect(db);
    const auto rows = con.query("SELECT * FROM denshi_log ORDER BY id");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("partner").toString(), QString("セブンイレブン"));
    EXPECT_EQ(rows[0].value("qualified").toLongLong(), 1);
    EXPECT_EQ(rows[0].value("image_path").toString(), QString("/img/a.png"));
    EXPECT_EQ(rows[0].value("csv_file").toString(), QString("r.csv"));
    EXPECT_EQ(rows[0].value("category").toString(), QString("領収書"));
    EXPECT_EQ(rows[1].value("txn_date").toString(), QString(""));
    EXPECT_EQ(rows[1].value("amount").toDouble(), 0.0);
    EXPECT_EQ(rows[1].value("qualified").toLongLong(), 0);
    EXPECT_EQ(rows[0].value("exported_at"), rows[1].value("exported_at"));
    EXPECT_EQ(rows[0].value("exported_at").toString(), QString("2025-06-01 10:00:00"));

    // A failing insert leaves nothing behind.
    con.exec("CREATE TRIGGER no_second BEFORE INSERT ON denshi_log WHEN NEW.partner = 'bad' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger is part of the schema, so it still acts on the connection that record_denshi
    // opens for itself.
    con.close();
    // "ok" is inserted before "bad" is refused. ABORT undoes only the failing statement, so the
    // count staying at 2 shows that the whole call was rolled back, "ok" included.
    EXPECT_THROW(el::record_denshi(db, "通帳", "b.csv", {entry("2025-05-02", 1, "ok"), entry("2025-05-03", 1, "bad")}),
                 sql::Error);
    EXPECT_EQ(connect(db).scalar("SELECT COUNT(*) FROM denshi_log").toInt(), 2);
}

TEST_F(ExportLogTest, SearchCriteria) {
    el::record_denshi(db, "領収書", "r.csv",
                      {entry("2025-05-01", 1000, "セブンイレブン"), entry("2025-05-03", 1234.5, "ローソン"),
                       entry("2025-05-01", 5000, "セブン商事"), entry("2025-04-30", 300, "10%オフ店")});
    el::record_denshi(db, "請求書（支払）", "p.csv", {entry("2025-05-10", 80000, "ABC_株式会社")});
    // ids 1..5 in insertion order
    sql::Database con = connect(db);
    using O = std::optional<double>;
    // Results run from the latest date down; ids 3 and 1 share 2025-05-01 and come in that order.
    // Bounds are inclusive: 1000 to 5000 keeps both the 1,000 and the 5,000 entry. A bound that is
    // no date is compared as text, so "2025-05-02x" still lies before 2025-05-03. As a wildcard,
    // "セ_ン" would match both セブン partners; taken literally it matches none.
    const struct {
        const char* name;
        QString from, to;
        O min, max;
        QString partner, category;
        QList<qint64> want;
    } cases[] = {
        {"all", "", "", {}, {}, "", "", {5, 2, 3, 1, 4}},
        {"date range", "2025-05-01", "2025-05-03", {}, {}, "", "", {2, 3, 1}},
        {"typed dates", "2025/5/1", "２０２５年５月３日", {}, {}, "", "", {2, 3, 1}},
        {"full-width slashes", "２０２５／５／２", "", {}, {}, "", "", {5, 2}},
        {"not a date stays text", "2025-05-02x", "", {}, {}, "", "", {5, 2}},
        {"date with time", "2025-05-02 00:00:00", "", {}, {}, "", "", {5, 2}},
        {"amount bounds", "", "", 1000.0, 5000.0, "", "", {2, 3, 1}},
        {"partner", "", "", {}, {}, "セブン", "", {3, 1}},
        {"percent is literal", "", "", {}, {}, "10%", "", {4}},
        {"underscore is literal", "", "", {}, {}, "C_株", "", {5}},
        {"underscore no wildcard", "", "", {}, {}, "セ_ン", "", {}},
        {"category", "", "", {}, {}, "", "請求書（支払）", {5}},
        {"all together", "2025-05-01", "2025-05-31", 500.0, {}, "セブン", "領収書", {3, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(el::search_denshi(con, c.from, c.to, c.min, c.max, c.partner, c.category)), c.want)
            << c.name;
}

// Every record is logged as YYYY-MM-DD whatever form the page held (an
// edited passbook date cell holds YYYY/MM/DD); records logged earlier in the
// YYYY/MM/DD form are found and ordered with the rest.
TEST_F(ExportLogTest, DatesAreLoggedInOneFormAndBothFormsAreFound) {
    // The third entry is the hardest form: "2025/6/30 00:00:00" has to lose its time and gain a
    // leading zero to become 2025-06-30.
    el::record_denshi(db, "通帳", "b.csv",
                      {entry("2025/06/05", 1, "a"), entry("2025-06-10", 2, "b"), entry("2025/6/30 00:00:00", 3, "c"),
                       entry("2025/07/01", 4, "d"), entry("2025/05/31", 5, "e")});
    el::record_denshi(db, "請求書（支払）", "p.csv", {entry("6月分", 6, "f")});  // no date: kept as it came
    sql::Database con = connect(db);
    QStringList stored;
    for (const auto& r : con.query("SELECT txn_date FROM denshi_log ORDER BY id")) stored << r.value("txn_date").toString();
    EXPECT_EQ(stored, (QStringList{"2025-06-05", "2025-06-10", "2025-06-30", "2025-07-01", "2025-05-31", "6月分"}));

    // Rows logged before, in the other form (ids 7 to 9).
    for (const char* d : {"2025/06/15", "2025/06/01", "2025/06/30"})
        con.execute("INSERT INTO denshi_log (txn_date, amount, partner, category) VALUES (?, 9, 'old', '通帳')",
                    {QString::fromUtf8(d)});
    // Compared as plain text, "/" sorts after "-", so "2025/06/01" would fall beyond an upper
    // bound of "2025-06-30" and ids 7 to 9 would be missed. Ids 9 and 3 are the same day in the
    // two forms and must stand together, ahead of 7 (June 15). The category keeps out id 6, which
    // has no date.
    const struct {
        const char* from;
        const char* to;
        QList<qint64> want;
    } cases[] = {
        {"2025-06-01", "2025-06-30", {9, 3, 7, 2, 1, 8}},
        {"2025/06/01", "2025/6/30", {9, 3, 7, 2, 1, 8}},
        {"2025-06-15", "", {4, 9, 3, 7}},
        {"", "2025-06-01", {8, 5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(el::search_denshi(con, c.from, c.to, {}, {}, "", "通帳")), c.want) << c.from << " " << c.to;
}

}  // namespace

namespace {

// A card refund is written 3,300 (the use's account on the credit side): it
// is logged 3,300 and found by that amount; a refund an older version logged
// as −3,300 is found by the same search.
TEST_F(ExportLogTest, ARefundIsLoggedAsWrittenAndFoundByThatAmount) {
    CardAccount card;
    card.name = QStringLiteral("法人カード");
    // The statement below refers to the card by its id, so the card has to be saved first.
    card.id = CardAccountRepository(db).save(card);
    CcRepository repo(db);
    const qint64 s = repo.create_statement("c.png", {}, "カード", "未払金", {}, "2025-06-30", card.id);
    repo.replace_lines(s, {{{"use_date", "2025-06-02"}, {"payee", "文具店"}, {"amount", 5500}, {"kari_kanjo", "消耗品費"}},
                           {{"use_date", "2025-06-09"}, {"payee", "文具店"}, {"amount", -3300}, {"kari_kanjo", "消耗品費"}}});
    const QString out = path("card.csv");
    // The export itself fills the log; this test never calls record_denshi.
    const CcExportResult res = export_card_statement(db, card, s, {}, out);
    ASSERT_EQ(res.statements, 1);

    sql::Database con = connect(db);
    QList<double> logged;
    for (const auto& r : con.query("SELECT amount FROM denshi_log ORDER BY id")) logged << r.value("amount").toDouble();
    EXPECT_EQ(logged, (QList<double>{5500, 3300}));
    // The file wrote the refund as 3,300, on the credit side.
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The opening quote is part of the text looked for, so a field written as "-3300" would not
    // match.
    EXPECT_TRUE(f.readAll().contains("\"3300\",\"0\",\""));

    // Inserted by SQL to get a negative amount into the log, since the export above stores the
    // refund as positive.
    con.execute("INSERT INTO denshi_log (txn_date, amount, partner, category) VALUES ('2025-05-09', -3300, '書店', 'クレジット')");
    // Bounds are held against the size of the amount, so 3,300 and −3,300 both lie between 3,000
    // and 4,000 while 5,500 does not. Compared with its sign, −3,300 would be missed here and
    // wrongly found below under a maximum of 3,000.
    const auto found = el::search_denshi(con, {}, {}, 3000.0, 4000.0);
    QStringList partners;
    for (const auto& r : found) partners << r.value("txn_date").toString() + " " + r.value("partner").toString();
    EXPECT_EQ(partners, (QStringList{"2025-06-09 文具店", "2025-05-09 書店"}));
    // A bound below the refund's size leaves both out.
    EXPECT_TRUE(el::search_denshi(con, {}, {}, std::nullopt, 3000.0).isEmpty());
}

}  // namespace
