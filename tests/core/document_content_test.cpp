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
#include "tests/support/second_process.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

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

// ---- a corrected document issued again, and a kill while one is taken in

namespace {

using Uses = QList<QVariantMap>;

QVariantMap use(const QString& date, double amount, const QString& payee) {
    return {{"use_date", date}, {"amount", amount}, {"payee", payee}};
}

const Uses kBill = {use("2025-05-02", 5500, "文具のミドリ"), use("2025-05-10", 12100, "ENEOS"),
                    use("2025-05-20", 39160, "ヨドバシカメラ")};

qint64 card_statement(const QString& db, const QString& src, const Uses& uses, const QString& date = {}) {
    CcRepository store(db);
    const qint64 id = store.create_statement(src, {}, "VISA", "未払金", {}, date, 3);
    store.replace_lines(id, uses);
    return id;
}

}  // namespace

// A statement read wrong, corrected on its page (a use added, changed,
// deleted, a date changed, the statement's date set), confirmed and written:
// its re-issue read whole on another PC is asked about, and so is one read
// as wrong as the first reading was.
TEST_F(DocumentContentTest, ACorrectedStatementIssuedAgainIsAskedAboutAsCorrectedAndAsFirstRead) {
    const struct {
        const char* what;
        Uses first;           // as the first reading stored it
        QString corrected_date;  // the statement's date set on the page
    } cases[] = {
        {"a use missing", {kBill[0], kBill[2]}, {}},
        {"an amount misread", {kBill[0], use("2025-05-10", 12000, "ENEOS"), kBill[2]}, {}},
        {"a use read twice", {kBill[0], kBill[1], kBill[1], kBill[2]}, {}},
        {"a date misread", {kBill[0], kBill[1], use("2025-05-02", 39160, "ヨドバシカメラ")}, {}},
        {"the statement dated", {kBill[0], kBill[2]}, "2025-06-10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql::Database::open(db).exec("DELETE FROM doc_content");
        const qint64 first = card_statement(db, QStringLiteral("visa_first_%1.pdf").arg(c.what), c.first);
        ASSERT_FALSE(same_document(db, "cc_statement", first).has_value());
        // Corrected on the page, as its save stores it, and written.
        CcRepository store(db);
        store.save_lines(first, {{QStringLiteral("stmt_date"), c.corrected_date}}, kBill,
                         store.get_statement(first)->change_count);
        auto con = sql::Database::open(db);
        con.execute("UPDATE cc_statement SET output_flg = 1, status = 'exported' WHERE id = ?", {first});
        {
            sql::Transaction tx(con, true);
            forget_documents(con, "cc_statement", {first});
            con.execute("DELETE FROM cc_line WHERE statement_id = ?", {first});
            con.execute("DELETE FROM cc_statement WHERE id = ?", {first});
            tx.commit();
        }
        // The re-issue read whole (undated yet), and one read as short as the first.
        for (const Uses& again : {kBill, c.first}) {
            const qint64 id = card_statement(db, "visa_reissue.pdf", again);
            const std::optional<SameDocument> found = same_document(db, "cc_statement", id);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->doc_id, first);
            EXPECT_TRUE(found->written);
            CcRepository(db).delete_statement(id);
        }
        // Of another statement date: another statement.
        if (!c.corrected_date.isEmpty())
            EXPECT_FALSE(same_document(db, "cc_statement", card_statement(db, "visa_july.pdf", kBill, "2025-07-10"))
                             .has_value());
    }
}

// The card statement's date is its closing date; its last use only while it has none.
TEST_F(DocumentContentTest, ACardStatementClosesOnItsOwnDate) {
    const qint64 id = card_statement(db, "visa.pdf", kBill, "2025/06/10");
    auto con = sql::Database::open(db);
    EXPECT_EQ(con.scalar("SELECT closing FROM doc_content WHERE doc_table = 'cc_statement' AND doc_id = ? AND"
                         " first_reading = 0",
                         {id})
                  .toString(),
              "2025-06-10");
    CcRepository(db).update_statement(id, {{QStringLiteral("stmt_date"), QString()}});
    EXPECT_EQ(con.scalar("SELECT closing FROM doc_content WHERE doc_table = 'cc_statement' AND doc_id = ? AND"
                         " first_reading = 0",
                         {id})
                  .toString(),
              "2025-05-20");
}

// Played as the intake of another PC: statements taken in one after another
// (the document made with its digest, its lines stored, its content
// checked), until it is killed.
TEST(DocumentContentKillHelper, TakeInUntilKilled) {
    const QString db = qEnvironmentVariable("ORVANE_CONTENT_KILL_DB");
    if (db.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    const int lines = qEnvironmentVariableIntValue("ORVANE_CONTENT_KILL_LINES");
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (int n = 0;; ++n) {
        const DocumentFile f{QStringLiteral("card_%1.pdf").arg(n), QStringLiteral("%1-%2").arg(getpid()).arg(n)};
        const TakenDocument doc = take_documents(db, "cc_statement", "カード明細", {f}, [&](sql::Database& con) {
            return CcRepository::create_statement(con, f.path, {}, "VISA", "未払金", {}, {}, 3);
        });
        Uses uses;
        for (int i = 0; i < lines; ++i) uses << use("2025-05-20", 1000 + n * lines + i, "ENEOS");
        CcRepository(db).replace_lines(doc.id, uses);
        same_document(db, "cc_statement", doc.id);
    }
}

// Killed at any instant of taking in a statement: every statement holding
// lines has its content record, so the same lines in another file are asked
// about.
TEST_F(DocumentContentTest, AKillWhileAStatementIsTakenInNeverLeavesItsLinesWithoutARecord) {
    const int lines = 1200;
    std::mt19937 random(20251218);
    int checked = 0;
    for (int run = 0; run < 16; ++run) {
        SCOPED_TRACE(run);
        const QString client = path(QStringLiteral("kill%1.db").arg(run));
        init_db(client).close();
        QProcess child;
        test::start_helper_process(child, "DocumentContentKillHelper.TakeInUntilKilled",
                                   {{"ORVANE_CONTENT_KILL_DB", client},
                                    {"ORVANE_CONTENT_KILL_LINES", QString::number(lines)},
                                    {"HOME", home()}});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        while (!out.contains("ready") && child.state() == QProcess::Running) {
            child.waitForReadyRead(1000);
            out += child.readAll();
        }
        ASSERT_TRUE(out.contains("ready")) << out.toStdString();
        // Some instant within the first few statements.
        QThread::usleep(std::uniform_int_distribution<int>(0, 150000)(random));
        child.kill();
        child.waitForFinished();

        auto con = sql::Database::open(client);
        for (const QVariantMap& s : con.query("SELECT id FROM cc_statement WHERE id IN (SELECT statement_id FROM cc_line)")) {
            const qint64 id = s.value("id").toLongLong();
            Uses same = CcRepository(client).get_lines(id);
            const qint64 copy = card_statement(client, "copy.pdf", same);
            const std::optional<SameDocument> found = same_document(client, "cc_statement", copy);
            ASSERT_TRUE(found.has_value()) << "statement " << id << " of " << same.size() << " lines";
            EXPECT_EQ(found->doc_id, id);
            CcRepository(client).delete_statement(copy);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

namespace {

// A document of each other kind read wrong (variant 2 of kinds(): a changed
// figure; for the ledger, a bonus read as pay), corrected as its page saves
// it, then issued again: the re-issue read right is asked about.
TEST_F(DocumentContentTest, EveryKindCorrectedOnItsPageIsFoundAsCorrected) {
    const struct {
        const char* kind;
        std::function<void(qint64)> correct;
    } cases[] = {
        {"passbook statement",
         [this](qint64 id) {
             PassbookRepository store(db);
             QList<QVariantMap> lines = store.get_lines(id);
             lines[1]["direction"] = "out";
             store.save_lines(id, 5, lines, store.get_statement(id)->change_count);
         }},
        {"wage ledger",
         [this](qint64 id) { SalaryRepository(db).update_statement(id, {{QStringLiteral("kind"), QStringLiteral("給与")}}); }},
        {"purchase invoice",
         [this](qint64 id) {
             InvoiceRepository store(db);
             store.save({{id, {{"amount", 33000.0}}, store.get(id)->value("change_count").toLongLong()}});
         }},
    };
    const QList<Kind> all = kinds();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const Kind* k = nullptr;
        for (const Kind& x : all)
            if (QByteArray(x.name) == c.kind) k = &x;
        ASSERT_NE(k, nullptr);
        sql::Database::open(db).exec("DELETE FROM doc_content");
        const qint64 wrong = k->make(db, 2);
        ASSERT_FALSE(same_document(db, k->table, wrong).has_value());
        c.correct(wrong);
        const std::optional<SameDocument> found = same_document(db, k->table, k->make(db, 0));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->doc_id, wrong);
    }
}

}  // namespace
