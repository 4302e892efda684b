// Documents found again by what was read from them, and the same file taken
// in by two intakes at one instant: the content check of every kind (a
// statement by its account or card, closing date and lines; an invoice by
// partner, date, amount and number; a wage ledger by month and kind), the
// answer kept with the document, and the digest's unique key.
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/document_intake.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class DocumentContentTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("client.db");
        init_db(db).close();
    }
    QString db;
};

struct Use {
    QString date;
    double amount;
    QString payee;
};

// One document of a kind, made as its intake makes it and read as its reading stores it.
struct Kind {
    const char* name;
    const char* table;
    // Makes a document holding what `variant` reads: 0 the first reading, 1
    // the same content again, 2 one use or figure changed, 3 another closing
    // date (or month).
    std::function<qint64(const QString& db, int variant)> make;
};

QList<QVariantMap> card_lines(int variant) {
    QList<Use> uses = {{"2025-05-02", 5500, "文具のミドリ"}, {"2025-05-10", 12100, "ENEOS"}, {"2025-05-20", 12100, "ＥＮＥＯＳ"}};
    if (variant == 1) std::swap(uses[0], uses[2]);  // read in another order, in another width
    if (variant == 2) uses[1].amount = 12000;
    if (variant == 3)
        for (Use& u : uses) u.date.replace("2025-05", "2025-06");
    QList<QVariantMap> out;
    for (const Use& u : uses) out << QVariantMap{{"use_date", u.date}, {"amount", u.amount}, {"payee", u.payee}};
    return out;
}

QList<Kind> kinds() {
    return {
        {"card statement", "cc_statement",
         [](const QString& db, int v) {
             CcRepository store(db);
             const qint64 id = store.create_statement(QStringLiteral("visa_%1.pdf").arg(v), {}, "VISA", "未払金", {}, {}, 3);
             store.replace_lines(id, card_lines(v));
             return id;
         }},
        {"passbook statement", "bank_statement",
         [](const QString& db, int v) {
             PassbookRepository store(db);
             const qint64 id = store.create_statement(5, QStringLiteral("通帳_%1.png").arg(v), {});
             QList<QVariantMap> lines = {
                 {{"txn_date", "2025/05/01"}, {"direction", "in"}, {"amount", 30000.0}, {"description", "ﾌﾘｺﾐ ﾀﾅｶ"}},
                 {{"txn_date", "2025/05/25"}, {"direction", "out"}, {"amount", 30000.0}, {"description", "ﾔﾁﾝ"}}};
             if (v == 1) lines[0]["description"] = "フリコミ　タナカ";
             if (v == 2) lines[1]["direction"] = "in";  // the same figure the other way
             if (v == 3) lines[1]["txn_date"] = "2025/06/25";
             store.replace_lines(id, 5, lines);
             return id;
         }},
        {"wage ledger", "salary_statement",
         [](const QString& db, int v) {
             SalaryRepository store(db);
             const QString pay = v == 3 ? "2025-05-25" : v == 1 ? "2025/04/30" : "2025-04-25";
             const qint64 id = store.create_statement(QStringLiteral("台帳_%1.pdf").arg(v), {}, pay);
             // A bonus ledger of the same month is another ledger.
             if (v == 2) store.update_statement(id, {{QStringLiteral("kind"), QStringLiteral("賞与")}});
             store.replace_lines(id, {{{"emp_name", "高橋"}, {"salary", 300000.0}, {"net_pay", 300000.0}}});
             return id;
         }},
        {"purchase invoice", "invoice",
         [](const QString& db, int v) {
             InvoiceRepository store(db);
             const qint64 id = store.add("purchase", QStringLiteral("外注_%1.pdf").arg(v), {}, {});
             QVariantMap f = {{"inv_date", "2025-05-31"},
                              {"partner", "株式会社 乙工業"},
                              {"amount", 33000.0},
                              {"invoice_no", "T1234567890123"},
                              {"status", "analyzed"}};
             if (v == 1) f["partner"] = "株式会社乙工業";  // the office's copy, read without the blank
             if (v == 2) f["amount"] = 33300.0;
             if (v == 3) f["inv_date"] = "2025-06-30";
             store.update(id, f);
             return id;
         }},
        {"sales invoice", "invoice",
         [](const QString& db, int v) {
             InvoiceRepository store(db);
             const qint64 id = store.add("sales", QStringLiteral("請求_%1.pdf").arg(v), {}, {});
             QVariantMap f = {{"inv_date", "2025-05-31"}, {"partner", "甲商事"}, {"amount", 110000.0}, {"status", "analyzed"}};
             if (v == 2) f["invoice_no"] = "T9999999999999";
             if (v == 3) f["inv_date"] = "2025-05-30";
             store.update(id, f);
             return id;
         }},
    };
}

TEST_F(DocumentContentTest, EveryKindFindsTheSameContentReadFromAnotherFile) {
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        sql::Database::open(db).exec("DELETE FROM doc_content");
        const qint64 first = k.make(db, 0);
        EXPECT_FALSE(same_document(db, k.table, first).has_value());

        // The same content from other bytes: found, naming the first, not written.
        const qint64 again = k.make(db, 1);
        const std::optional<SameDocument> found = same_document(db, k.table, again);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->doc_id, first);
        EXPECT_FALSE(found->written);
        EXPECT_FALSE(found->summary.isEmpty());
        EXPECT_FALSE(found->src_name.isEmpty());

        // A changed use or figure, another closing date or month: another document.
        for (int variant : {2, 3}) {
            SCOPED_TRACE(variant);
            const qint64 other = k.make(db, variant);
            EXPECT_FALSE(same_document(db, k.table, other).has_value());
        }

        // Taken in knowing it: its reading again asks nothing, and the answer stays with it.
        keep_same_answer(db, k.table, again, *found);
        EXPECT_FALSE(same_document(db, k.table, again).has_value());
        EXPECT_TRUE(sql::Database::open(db)
                        .scalar("SELECT answer FROM doc_content WHERE doc_table = ? AND doc_id = ?",
                                {QString::fromLatin1(k.table), again})
                        .toString()
                        .contains(QStringLiteral("#%1").arg(first)));
    }
}

// A written document is found with its word "written", also once it has
// left its table with the export; one deleted unwritten is no longer found.
TEST_F(DocumentContentTest, WrittenAndDeletedDocumentsAsTheyLeft) {
    for (const Kind& k : kinds()) {
        SCOPED_TRACE(k.name);
        sql::Database::open(db).exec("DELETE FROM doc_content");
        const qint64 first = k.make(db, 0);
        ASSERT_FALSE(same_document(db, k.table, first).has_value());
        auto con = sql::Database::open(db);
        con.execute(QStringLiteral("UPDATE %1 SET output_flg = 1, status = 'exported' WHERE id = ?").arg(k.table), {first});
        const qint64 again = k.make(db, 1);
        std::optional<SameDocument> found = same_document(db, k.table, again);
        ASSERT_TRUE(found.has_value());
        EXPECT_TRUE(found->written);

        // Gone from its table after its export: still found, still written.
        {
            sql::Transaction tx(con, true);
            forget_documents(con, k.table, {first});
            con.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(k.table), {first});
            tx.commit();
        }
        found = same_document(db, k.table, again);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->doc_id, first);
        EXPECT_TRUE(found->written);

        // The copy, never written, deleted: a third reading finds the written first only.
        {
            sql::Transaction tx(con, true);
            forget_documents(con, k.table, {again});
            con.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(k.table), {again});
            tx.commit();
        }
        EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM doc_content WHERE doc_table = ? AND doc_id = ?",
                             {QString::fromLatin1(k.table), again})
                      .toInt(),
                  0);
    }
}

// Two intakes of the same bytes that both looked before either recorded:
// the first makes its document, the second finds it in its own transaction
// and makes nothing; the key holds even for a record made by hand.
TEST_F(DocumentContentTest, TwoIntakesOfOneFileAtOneInstantMakeOneDocument) {
    const QString file = write_file("in/通帳5月.pdf", "%PDF-1.4 the same bytes");
    const DocumentCheck a = check_documents(db, "bank_statement", "通帳", {file});
    const DocumentCheck b = check_documents(db, "bank_statement", "通帳", {file});
    ASSERT_EQ(a.fresh.size(), 1);
    ASSERT_EQ(b.fresh.size(), 1);
    int made = 0;
    const auto make = [&](sql::Database& con) {
        ++made;
        return PassbookRepository::create_statement(con, 1, "通帳5月.pdf", {});
    };
    const TakenDocument first = take_documents(db, "bank_statement", "通帳", a.fresh, make);
    const TakenDocument second = take_documents(db, "bank_statement", "通帳", b.fresh, make);
    EXPECT_GT(first.id, 0);
    EXPECT_EQ(second.id, 0);
    EXPECT_EQ(made, 1);
    ASSERT_EQ(second.refused.size(), 1);
    EXPECT_TRUE(second.refused[0].contains(QStringLiteral("通帳 #%1「通帳5月.pdf」として取込済み").arg(first.id)))
        << second.refused[0].toStdString();
    auto con = sql::Database::open(db);
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM bank_statement").toInt(), 1);
    // The digest's key is unique: a second row of it cannot be written.
    EXPECT_THROW(con.execute("INSERT INTO doc_intake (doc_table, doc_id, label, sha256) VALUES ('bank_statement', 9, '通帳', ?)",
                             {a.fresh[0].sha256}),
                 sql::Error);
    // The same bytes as another kind of document are another document.
    const TakenDocument card = take_documents(db, "cc_statement", "カード明細", a.fresh, [](sql::Database& c) {
        return CcRepository::create_statement(c, "通帳5月.pdf", {}, {}, "未払金", {}, {}, 0);
    });
    EXPECT_GT(card.id, 0);
}

// A client file whose digests were recorded twice before the key existed
// keeps the first record of each and takes the key at its next open.
TEST_F(DocumentContentTest, DigestsRecordedTwiceBeforeKeepTheirFirst) {
    {
        auto con = sql::Database::open(db);
        con.exec("DROP INDEX idx_doc_intake_key");
        for (int id : {4, 5})
            con.execute("INSERT INTO doc_intake (doc_table, doc_id, label, sha256, src_name) VALUES"
                        " ('bank_statement', ?, '通帳', 'abc', 'a.pdf')",
                        {id});
    }
    init_db(db).close();
    auto con = sql::Database::open(db);
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM doc_intake").toInt(), 1);
    EXPECT_EQ(con.scalar("SELECT doc_id FROM doc_intake").toInt(), 4);
    EXPECT_TRUE(con.scalar("SELECT 1 FROM sqlite_master WHERE name = 'idx_doc_intake_key'").isValid());
}

}  // namespace
