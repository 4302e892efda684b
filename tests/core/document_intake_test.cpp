// The repeat check of the documents an intake takes in, on its own: a file
// is found again by its bytes among the documents of its kind only, once per
// intake, and comes in again after its document was deleted unwritten.
#include "orvane/core/db.h"
#include "orvane/core/document_intake.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

class DocumentIntakeTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("client.db");
        init_db(db).close();
    }
    // A document row of that table, as a store makes it.
    qint64 add_document(const char* table) {
        sql::Database con = sql::Database::open(db);
        con.exec(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(QLatin1String(table)));
        return con.scalar("SELECT last_insert_rowid()").toLongLong();
    }
    static QStringList paths(const QList<DocumentFile>& files) {
        QStringList out;
        for (const DocumentFile& f : files) out << f.path;
        return out;
    }
    QString db;
};

// Each kind of document the pages take in, by its table and its label.
const struct Kind {
    const char* table;
    const char* label;
} kKinds[] = {
    {"bank_statement", "通帳"},          {"cc_statement", "カード明細"},    {"salary_statement", "賃金台帳"},
    {"invoice", "請求書（売上）"}, {"invoice", "請求書（支払）"},
};

TEST_F(DocumentIntakeTest, EachKindRefusesAFileTakenInBeforeNamingTheDocumentItBecame) {
    int n = 0;
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.label);
        const QString label = QString::fromUtf8(k.label);
        // The same bytes under another name are the same document.
        const QByteArray bytes = "%PDF-1.4 page of " + QByteArray(k.label) + QByteArray::number(++n);
        const QString file = write_file(QStringLiteral("in/%1/明細.pdf").arg(n), bytes);
        const QString copy = write_file(QStringLiteral("in/%1/明細のコピー.pdf").arg(n), bytes);
        const QString other = write_file(QStringLiteral("in/%1/別.pdf").arg(n), bytes + " (2)");

        const DocumentCheck first = check_documents(db, k.table, label, {file});
        ASSERT_EQ(paths(first.fresh), QStringList{file});
        EXPECT_TRUE(first.refused.isEmpty());
        EXPECT_EQ(first.fresh[0].sha256.size(), 64);
        const qint64 id = add_document(k.table);
        record_documents(db, k.table, id, label, first.fresh);

        const DocumentCheck again = check_documents(db, k.table, label, {other, copy});
        EXPECT_EQ(paths(again.fresh), QStringList{other});
        ASSERT_EQ(again.refused.size(), 1);
        const QString taken_at =
            sql::Database::open(db)
                .scalar("SELECT taken_at FROM doc_intake WHERE doc_table = ? AND doc_id = ?", {QString(k.table), id})
                .toString();
        EXPECT_FALSE(taken_at.isEmpty());
        EXPECT_EQ(again.refused[0], QStringLiteral("重複スキップ: 明細のコピー.pdf（%1 に%2 #%3「明細.pdf」として取込済み）")
                                        .arg(taken_at, label)
                                        .arg(id));
    }
}

// Handed twice in one intake (or under two names): taken once, the second
// refused naming the first; a third file of other bytes is taken.
TEST_F(DocumentIntakeTest, TheSameBytesTwiceInOneIntakeAreTakenOnce) {
    const QString a = write_file("in/a.png", "same bytes");
    const QString b = write_file("in/b.png", "same bytes");
    const QString c = write_file("in/c.png", "other bytes");
    const DocumentCheck got = check_documents(db, "bank_statement", "通帳", {a, c, a, b});
    EXPECT_EQ(paths(got.fresh), (QStringList{a, c}));
    EXPECT_EQ(got.refused, (QStringList{"重複スキップ: a.png（同時に選んだ「a.png」と同じファイル）",
                                        "重複スキップ: b.png（同時に選んだ「a.png」と同じファイル）"}));
    // Nothing is recorded by the look alone.
    EXPECT_EQ(sql::Database::open(db).scalar("SELECT COUNT(*) FROM doc_intake").toInt(), 0);
}

// A document's kind is part of the look-up: a sales invoice's file is no
// repeat as a purchase invoice, nor a passbook page as a card statement;
// within its kind it is one whichever account or page took it.
TEST_F(DocumentIntakeTest, TheKindIsKeptApart) {
    const QString file = write_file("in/scan.png", "one scan");
    const qint64 sale = add_document("invoice");
    record_documents(db, "invoice", sale, "請求書（売上）", check_documents(db, "invoice", "請求書（売上）", {file}).fresh);
    const qint64 page = add_document("bank_statement");
    record_documents(db, "bank_statement", page, "通帳", check_documents(db, "bank_statement", "通帳", {file}).fresh);
    const struct {
        const char* table;
        const char* label;
        bool repeat;
    } cases[] = {
        {"invoice", "請求書（売上）", true}, {"invoice", "請求書（支払）", false}, {"bank_statement", "通帳", true},
        {"cc_statement", "カード明細", false}, {"salary_statement", "賃金台帳", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const DocumentCheck got = check_documents(db, c.table, QString::fromUtf8(c.label), {file});
        EXPECT_EQ(got.refused.size(), c.repeat ? 1 : 0) << got.refused.join('\n').toStdString();
        EXPECT_EQ(got.fresh.size(), c.repeat ? 0 : 1);
    }
}

// Deleted before it was written out, a document's files may come in again;
// written out, its files stay known after the rows are gone.
TEST_F(DocumentIntakeTest, ADocumentDeletedUnwrittenIsForgottenAWrittenOneIsNot) {
    for (const Kind& k : kKinds) {
        for (const bool written : {false, true}) {
            SCOPED_TRACE(std::string(k.label) + (written ? ", written out" : ", never written"));
            const QString label = QString::fromUtf8(k.label);
            const QString file =
                write_file(QStringLiteral("in/%1_%2_%3.png").arg(k.table, label).arg(written), QByteArray(k.label) + char('0' + written));
            const QString kept = write_file(QStringLiteral("in/%1_%2_%3_kept.png").arg(k.table, label).arg(written),
                                            QByteArray(k.label) + char('0' + written) + "kept");
            const qint64 id = add_document(k.table);
            const qint64 other = add_document(k.table);
            record_documents(db, k.table, id, label, check_documents(db, k.table, label, {file}).fresh);
            record_documents(db, k.table, other, label, check_documents(db, k.table, label, {kept}).fresh);
            {
                sql::Database con = sql::Database::open(db);
                if (written)
                    con.execute(QStringLiteral("UPDATE %1 SET output_flg = 1 WHERE id = ?").arg(QLatin1String(k.table)), {id});
                sql::Transaction tx(con, true);
                forget_documents(con, k.table, {id});
                tx.commit();
            }
            const DocumentCheck got = check_documents(db, k.table, label, {file, kept});
            EXPECT_EQ(paths(got.fresh), written ? QStringList{} : QStringList{file});
            EXPECT_EQ(got.refused.size(), written ? 2 : 1) << "the other document keeps its file";
        }
    }
}

}  // namespace
