// The receipt writer's stages one by one: which receipts are read and in
// what file order, whether a receipt is written and how its row is built,
// how its taxes are named and split, and how the rows and warnings come out
// in file order.
#include "orvane/core/receipt_stages.h"

#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QRandomGenerator>
#include <algorithm>
#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::receipt_stages;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Opens a fresh client database for each test. The client tax settings live outside the fixture,
// so they are emptied before and after each test to keep one test's settings from reaching the
// next.
class ReceiptStagesTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_client_zei({});
        db_ = path("client.db");
        con_ = std::make_unique<sql::Database>(init_db(db_));
    }
    void TearDown() override {
        // The connection is closed before the base class tears down the environment that holds its
        // file.
        con_.reset();
        set_client_zei({});
        TestEnv::TearDown();
    }
    // Drains a reader into a vector. No ids at all (nullopt) asks for the default selection,
    // whereas an empty list asks for nothing. Only the numbers, flags, rates and place of the
    // returned receipts may be used, as the texts belong to the reader and change with each
    // next().
    std::vector<ReadReceipt> read_all(const std::optional<QList<qint64>>& ids) {
        ReceiptReader reader(*con_, ids);
        std::vector<ReadReceipt> out;
        ReadReceipt r;
        while (reader.next(r)) {
            out.push_back(r);  // its texts are not read after the next receipt
        }
        return out;
    }

    QString db_;
    std::unique_ptr<sql::Database> con_;
};

// ---- 1. select the receipts

TEST_F(ReceiptStagesTest, TheSelectionReadsTheReceiptsAsked) {
    // Row 1 is the plain case. Row 2 is already exported, row 3 is not confirmed, row 4 is
    // excluded, and row 5 has NULL for both the export flag and the amount.
    const char* rows =
        "INSERT INTO receipt(id, status, output_flg, exclude_flg, receipt_date, amount, kari_kanjo, invoice_no, qualified,"
        " amount_10, tax_10) VALUES"
        " (1, 'confirmed', 0, 0, '2025-05-01', 1100, '消耗品費', '', 0, 1100, 100),"
        " (2, 'confirmed', 1, 0, '2025-05-01', 1100, '消耗品費', '', 0, 0, 0),"
        " (3, 'analyzed', 0, 0, '2025-05-01', 1100, '消耗品費', '', 0, 0, 0),"
        " (4, 'confirmed', 0, 1, '2025-05-01', 1100, '消耗品費', '', 0, 0, 0),"
        " (5, 'confirmed', NULL, 0, '2025-04-01', NULL, ' 会議費 ', 'T1', 1, 0, 0)";
    con_->exec(QString::fromUtf8(rows));
    const struct {
        const char* name;
        std::optional<QList<qint64>> ids;
        QList<qint64> read;
    } cases[] = {
        {"every confirmed receipt not yet exported", std::nullopt, {1, 4, 5}},
        {"exactly the ids asked, whatever their status", QList<qint64>{2, 3, 9}, {2, 3}},
        {"no ids: nothing", QList<qint64>{}, {}},
    };
    // Receipt 5 has the earliest date and is still read last, so the reader does not sort by date;
    // the file order comes later, from each receipt's place. Id 9 does not exist and is passed
    // over without an error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<qint64> got;
        for (const ReadReceipt& r : read_all(c.ids)) got << r.id;
        EXPECT_EQ(got, c.read);
    }
    const std::vector<ReadReceipt> all = read_all(std::nullopt);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_FALSE(all[0].excluded);
    EXPECT_EQ(all[0].amount, 1100);
    EXPECT_EQ(all[0].rates.amount_10, 1100);
    EXPECT_EQ(all[0].rates.tax_10, 100);
    EXPECT_TRUE(all[1].excluded);  // an excluded receipt is read, to be counted
    // Index 2 is receipt 5, whose NULL amount is read as 0 and whose NULL export flag counts as
    // not exported.
    EXPECT_EQ(all[2].amount, 0);   // none stored
    EXPECT_TRUE(all[2].qualified);
}

// The file order the reader's places give is SQLite's ORDER BY receipt_date,
// id, for dates stored as texts, numbers, NULL and blobs alike.
TEST_F(ReceiptStagesTest, PlacesSortAsSQLiteOrdersTheDates) {
    // A fixed seed gives the same rows on every run, so a failure can be repeated.
    QRandomGenerator rng(20261217);
    // SQLite sorts NULL before numbers, numbers before texts and texts before blobs. With ten
    // values over 300 rows many dates are equal, and there the id has to decide.
    const QVariant values[] = {QVariant(), QVariant(20250501), QVariant(20250501.5), QVariant(U("2025-05-01")),
                               QVariant(U("2025/05/01")), QVariant(U(" 2025-05-01")), QVariant(U("")),
                               QVariant(U("令和7年")), QVariant(QByteArray("\x01\xff")), QVariant(U("2025-04-30"))};
    sql::Transaction tx(*con_);
    // The ids are scattered so that they do not follow the order of insertion, yet stay unique
    // because the last three digits come from the counter: a random 42 with counter 7 gives 42007.
    for (int id = 1; id <= 300; ++id)
        con_->execute("INSERT INTO receipt(id, status, receipt_date, amount, kari_kanjo) VALUES(?, 'confirmed', ?, 1, 'x')",
                      {int(rng.bounded(100000)) * 1000 + id, values[rng.bounded(int(std::size(values)))]});
    tx.commit();
    std::vector<ReadReceipt> read = read_all(std::nullopt);
    // std::sort does not keep equal elements in order, but no two places are equal, as the id is
    // part of each.
    std::sort(read.begin(), read.end(), [](const ReadReceipt& a, const ReadReceipt& b) { return a.place < b.place; });
    QList<qint64> ours, sqlite;
    for (const ReadReceipt& r : read) ours << r.id;
    // All rows were inserted as confirmed, so this query covers the same receipts as the reader's
    // default selection.
    for (const QVariantMap& m : con_->query("SELECT id FROM receipt ORDER BY receipt_date, id")) sqlite << m["id"].toLongLong();
    EXPECT_EQ(ours, sqlite);
}

// ---- 2. build the entry

// A receipt as the reader gives it, its texts held by the case.
struct Given {
    // The defaults describe a receipt that is written, so each case states only what differs. The
    // cases name fields with designated initialisers, which C++ requires in declaration order;
    // moving a field breaks them.
    const char* date = "2025-05-01";
    const char* kk = "消耗品費";
    const char* sk = "";
    const char* t1 = "";
    const char* t2 = "";
    const char* invoice = "";
    double amount = 1100;
    bool excluded = false;
    bool qualified = false;
    // All zero means that the receipt has no split by rate. The values are the amount and tax at
    // 10%, then the amount and tax at 8%, with the tax contained in the amount.
    ReceiptRates rates = {};
};

// Owns the strings that r.text refers to, as the reader does for a real receipt. It has to stay
// alive and in place while r is used, since a copy's r would still refer to the texts of the
// original.
struct Held {
    QString texts[T_COUNT];
    ReadReceipt r;
    explicit Held(const Given& g) {
        texts[T_DATE] = U(g.date);
        texts[T_KK] = U(g.kk);
        texts[T_KZ] = U("課税仕入");
        texts[T_SK] = U(g.sk);
        texts[T_SZ] = U("対象外");
        texts[T_T1] = U(g.t1);
        texts[T_T2] = U(g.t2);
        texts[T_INVOICE] = U(g.invoice);
        // Runs after every text is set, because assigning to a string later could leave r.text
        // referring to its old contents.
        for (int k = 0; k < T_COUNT; ++k) r.text[k] = texts[k];
        // The same id appears as the voucher number in the expected rows of receipts with two tax
        // rates.
        r.id = 7;
        r.amount = g.amount;
        r.excluded = g.excluded;
        r.qualified = g.qualified;
        r.rates = g.rates;
    }
};

// In the mismatch case the parts are 1000 + 540 = 1540 against an amount of 1100. Account and
// credit account are trimmed before use, so a blank account counts as missing, and an empty credit
// account becomes 現金.
TEST_F(ReceiptStagesTest, AReceiptIsWrittenOrSkippedForItsReason) {
    const struct {
        const char* name;
        Given given;
        Verdict verdict;
        const char* row;  // "date debit credit description" of a receipt written
        // Raised only for a missing amount or date. Other skipped receipts, the excluded one among
        // them, leave it at 0.
        int left_out;     // the lines counted among the left-out ones
    } cases[] = {
        {"a receipt", {.t1 = "会議", .t2 = "打合せ弁当"}, Verdict::Write, "2025/05/01 消耗品費 現金 会議　打合せ弁当", 0},
        {"its own credit account, one description part",
         {.date = " 2025-05-01 ", .kk = " 消耗品費 ", .sk = " 普通預金 ", .t2 = "打合せ弁当"},
         Verdict::Write, "2025/05/01 消耗品費 普通預金 打合せ弁当", 0},
        {"a description already holding the content",
         {.t1 = "さくら文具店　事務用品", .t2 = "事務用品"}, Verdict::Write, "2025/05/01 消耗品費 現金 さくら文具店　事務用品", 0},
        {"a return", {.amount = -1100}, Verdict::Write, "2025/05/01 消耗品費 現金 ", 0},
        {"excluded", {.excluded = true}, Verdict::Excluded, "", 0},
        {"no amount", {.amount = 0}, Verdict::NotWritable, "", 1},
        {"an amount that rounds to 0", {.amount = 0.4}, Verdict::NotWritable, "", 1},
        {"no account", {.kk = " "}, Verdict::NotWritable, "", 0},
        {"the account not decided", {.kk = " 未確定 "}, Verdict::NotWritable, "", 0},
        {"parts per rate that do not add up", {.rates = {1000, 90, 540, 40}}, Verdict::RateMismatch, "", 0},
        {"no date", {.date = " "}, Verdict::NoDate, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tally per case, so the counts checked below come from this one receipt.
        ReceiptTally tally;
        ReceiptBuilder builder(tally);
        ReceiptEntry e;
        Held h(c.given);
        EXPECT_EQ(builder.build(h.r, e), c.verdict);
        // Every verdict other than Write adds one to skipped, whatever the reason.
        EXPECT_EQ(tally.skipped, c.verdict == Verdict::Write ? 0 : 1);
        EXPECT_EQ(tally.left_out.total(), c.left_out);
        if (c.verdict != Verdict::Write) continue;
        EXPECT_EQ(QStringList({e.row.date, e.row.kari_kanjo, e.row.kasi_kanjo, e.row.tekiyo}).join(' '), U(c.row));
        // The amount of the entry has no sign: the return of -1100 also gives 1100, and is_return
        // alone tells that it was negative.
        EXPECT_EQ(e.amount, 1100);
        EXPECT_EQ(e.is_return, c.given.amount < 0);
    }
}

// Either the flag or an invoice number is enough. A number made only of spaces counts as none.
TEST_F(ReceiptStagesTest, AReceiptIsQualifiedByItsFlagOrItsNumber) {
    const struct {
        bool flag;
        const char* invoice;
        bool qualified;
    } cases[] = {{false, "", false}, {true, "", true}, {false, "T1234567890123", true}, {false, "  ", false}};
    for (const auto& c : cases) {
        ReceiptTally tally;
        ReceiptBuilder builder(tally);
        ReceiptEntry e;
        Held h({.invoice = c.invoice, .qualified = c.flag});
        ASSERT_EQ(builder.build(h.r, e), Verdict::Write);
        EXPECT_EQ(e.qualified, c.qualified) << c.flag << " " << c.invoice;
    }
}

// ---- 3. name the taxes and amounts

QString row_text(const YayoiRow& r) {
    // Each later arg() fills the lowest placeholder still left, so the calls have to stay in the
    // order of the fields. An empty voucher number is shown as "-" to keep it visible in a failure
    // message.
    return QStringLiteral("%1 %2 %3/%4/%5/%6 %7/%8/%9/%10")
        .arg(r.flag, r.voucher_no.isEmpty() ? QStringLiteral("-") : r.voucher_no, r.kari_kanjo, r.kari_zei)
        .arg(r.kari_amount)
        .arg(r.kari_tax)
        .arg(r.kasi_kanjo, r.kasi_zei)
        .arg(r.kasi_amount)
        .arg(r.kasi_tax);
}

// With 税込経理 the tax column is 0; with 税抜経理 it holds the tax contained in the amount, 1100 * 10 /
// 110 = 100. For 1000 that is 90.9, which "round" makes 91. A return swaps debit and credit and
// keeps the amounts positive. Two rates give a row with the total on one side, 1100 + 540 = 1640,
// followed by one row per rate on the other side.
TEST_F(ReceiptStagesTest, TaxesAreNamedByTheRuleOfEveryWriterAndSplit) {
    const struct {
        const char* name;
        const char* keiri;
        const char* hasu;
        Given given;
        std::vector<const char*> rows;
        // The signed amount that name() returns, negative for a return although its rows hold
        // positive amounts.
        qint64 written;
    } cases[] = {
        {"qualified, 税込経理", "zeikomi", "floor", {.qualified = true},
         {"2000 - 消耗品費/課対仕入込10%適格/1100/0 現金/対象外/1100/0"}, 1100},
        {"not qualified, 税抜経理", "zeinuki", "floor", {.date = "2025-03-01"},
         {"2000 - 消耗品費/課対仕入10%区分80%/1100/100 現金/対象外/1100/0"}, 1100},
        {"before the invoice system: no suffix", "zeinuki", "floor", {.date = "2023-09-30"},
         {"2000 - 消耗品費/課対仕入10%/1100/100 現金/対象外/1100/0"}, 1100},
        {"rounding: round", "zeinuki", "round", {.amount = 1000, .qualified = true},
         {"2000 - 消耗品費/課対仕入10%適格/1000/91 現金/対象外/1000/0"}, 1000},
        {"a return: the sides exchanged", "zeinuki", "floor", {.amount = -1100, .qualified = true},
         {"2000 - 現金/対象外/1100/0 消耗品費/課対仕入10%適格/1100/100"}, -1100},
        {"two rates: one compound voucher numbered by the receipt", "zeinuki", "floor",
         {.amount = 1640, .qualified = true, .rates = {1100, 100, 540, 40}},
         {"2110 7 /対象外/0/0 現金/対象外/1640/0", "2100 7 消耗品費/課対仕入10%適格/1100/100 /対象外/0/0",
          "2101 7 消耗品費/課対仕入軽減8%適格/540/40 /対象外/0/0"},
         1640},
        {"two rates returned", "zeikomi", "floor", {.amount = -1640, .qualified = true, .rates = {-1100, -100, -540, -40}},
         {"2110 7 現金/対象外/1640/0 /対象外/0/0", "2100 7 /対象外/0/0 消耗品費/課対仕入込10%適格/1100/0",
          "2101 7 /対象外/0/0 消耗品費/課対仕入込軽減8%適格/540/0"},
         -1640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiptTally tally;
        ReceiptBuilder builder(tally);
        ReceiptTaxNamer namer(U(c.keiri), U(c.hasu));
        ReceiptEntry e;
        Held h(c.given);
        // The namer works on the entry that build() fills, so a receipt that was not written must
        // stop the test here.
        ASSERT_EQ(builder.build(h.r, e), Verdict::Write);
        EXPECT_EQ(namer.name(e), c.written);
        std::vector<QString> got, want;
        // An entry with one rate is written from its single row; with two rates the rows in
        // rate_rows take its place.
        if (e.rate_rows.empty()) got.push_back(row_text(e.row));
        for (const YayoiRow& r : e.rate_rows) got.push_back(row_text(r));
        for (const char* r : c.rows) want.push_back(U(r));
        EXPECT_EQ(got, want);
    }
}

// ---- 4. format the rows, in file order

TEST_F(ReceiptStagesTest, RowsAndWarningsComeOutInFileOrder) {
    ReceiptFile file;
    // Sets only what ordering and reporting need. All places have the same kind, so the date bytes
    // decide and then the id.
    auto receipt = [](qint64 id, const char* date, bool was_written) {
        ReadReceipt r;
        r.id = id;
        r.place.kind = 2;
        r.place.bytes = date;
        r.place.id = id;
        r.was_written = was_written;
        return r;
    };
    // Entries differ only in their description, so one line template serves for all expected rows.
    auto entry = [](const char* tekiyo) {
        ReceiptEntry e;
        e.row.date = U("2025/05/01");
        e.row.kari_kanjo = U("消耗品費");
        e.row.kari_zei = U("課対仕入込10%");
        e.row.kari_amount = e.row.kasi_amount = 1100;
        e.row.kasi_kanjo = U("現金");
        e.row.kasi_zei = U("対象外");
        e.row.tekiyo = U(tekiyo);
        return e;
    };
    // The receipts are handed over as 9, 4, 7, 3, while the file order is 4, 7, 9, 3: receipts 4
    // and 7 share a date, so the lower id goes first.
    ReadReceipt a = receipt(9, "2025-05-02", false), b = receipt(4, "2025-05-01", true), c = receipt(7, "2025-05-01", false),
                d = receipt(3, "2025-05-03", false);
    file.add(a, entry("九"));
    file.warn(b, Verdict::NotWritable);
    // The description tests two things at once: quotes, which a CSV field has to double, and an
    // emoji, which CP932 cannot represent.
    file.add(c, entry("\"七\"😀"));
    file.warn(d, Verdict::RateMismatch);
    const ReceiptFile::Result r = file.finish();
    // Only finish() settles the order. The written ids and the warnings are separate lists, and
    // each follows the file order rather than the order of the calls.
    EXPECT_EQ(r.written, (QList<qint64>{7, 9}));
    EXPECT_EQ(r.unwritten, 2);
    EXPECT_EQ(r.warnings, (QStringList{U("id=4: 金額または借方科目が未設定でスキップ"),
                                       U("id=3: 税率別の内訳（10%・8%）の合計が金額と一致しないためスキップ")}));
    // Every field is quoted, numbers included, and the line ends in CR LF. %1 stands where the
    // description goes.
    const QString line = U("\"2000\",\"\",\"\",\"2025/05/01\",\"消耗品費\",\"\",\"\",\"課対仕入込10%\",\"1100\",\"0\",\"現金\","
                           "\"\",\"\",\"対象外\",\"1100\",\"0\",\"%1\",\"\",\"\",\"0\",\"\",\"\",\"0\",\"0\",\"no\"\r\n");
    // arg() returns a new string, so the template can be used twice. The quotes come out doubled,
    // and the emoji, though two UTF-16 units in a QString, becomes a single question mark.
    EXPECT_EQ(r.bytes, cp932::encode(line.arg(U("\"\"七\"\"?")) + line.arg(U("九"))));
}

}  // namespace
