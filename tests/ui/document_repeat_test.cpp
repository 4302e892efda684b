// A document file taken in again, on every page that takes documents in
// (passbook, card, payroll, both invoice pages): refused by name with the
// receipts' word for it, naming the document it became, and nothing is
// stored. A statement that left the list with its export still refuses its
// file; one deleted unwritten lets it come in again.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/main_window.h"
#include "tests/core/pdf_fixture.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class DocumentRepeatTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        w = std::make_unique<MainWindow>();
    }
    // A client of its own for each page (the digests are the client's), with
    // an account and a card to open.
    void open_client(int n) {
        db = named_client(QStringLiteral("clients/%1.db").arg(n), QStringLiteral("田中商店"));
        w->open_db(db);
        BankAccount a;
        a.name = QStringLiteral("三菱普通");
        bank = BankAccountRepository(db).save(a);
        CardAccount c;
        c.name = QStringLiteral("法人カード");
        card = CardAccountRepository(db).save(c);
    }
    void TearDown() override {
        w.reset();
        TestEnv::TearDown();
    }
    QString image(const QString& name, QColor colour) {
        QDir().mkpath(path("in"));
        QImage img(240, 120, QImage::Format_RGB32);
        img.fill(colour);
        QPainter(&img).drawText(20, 60, name);
        const QString p = path("in/" + name);
        EXPECT_TRUE(img.save(p));
        return p;
    }
    int rows(const char* table) {
        return sql::Database::open(db).scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
    }
    qint64 last_id(const char* table) {
        return sql::Database::open(db).scalar(QStringLiteral("SELECT MAX(id) FROM %1").arg(table)).toLongLong();
    }
    // Everything shown: a refusal beside a file taken comes with the
    // intake's message, alone as a warning.
    QString shown() const {
        QStringList out;
        for (const auto& s : prompts.shown) out << s.text;
        return out.join('\n');
    }
    void show_page(int tab) {
        w->outer->setCurrentIndex(tab);
        if (tab == 1) {
            w->cc_page->refresh_client();
            w->cc_page->open(card);
        } else if (tab == 2) {
            w->bank_page->refresh_client();
            w->bank_page->open(bank);
        }
    }

    QString db;
    qint64 bank = 0, card = 0;
    std::unique_ptr<MainWindow> w;
};

TEST_F(DocumentRepeatTest, EveryPageRefusesAFileTakenInBefore) {
    const QString pdf = path("in/card_2025-05.pdf");
    QDir().mkpath(path("in"));
    test::write_text_pdf(pdf, {{{72, 72, "VISA 2025/05"}}, {{72, 72, "page 2"}}});
    const QString scan = image("scan.png", Qt::white);
    const QString other = image("other.png", Qt::yellow);
    struct Case {
        const char* page;
        int tab;
        const char* table;
        QString file;
        const char* label;
        bool statement;  // leaves its list with its export
    };
    const QList<Case> cases = {
        {"card", 1, "cc_statement", pdf, "カード明細", true},
        {"passbook", 2, "bank_statement", scan, "通帳", true},
        {"payroll", 3, "salary_statement", scan, "賃金台帳", true},
        {"sales invoices", 4, "invoice", scan, "請求書（売上）", false},
        {"purchase invoices", 5, "invoice", pdf, "請求書（支払）", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        open_client(c.tab);
        show_page(c.tab);
        const QString name = QFileInfo(c.file).fileName();

        prompts.clear();
        w->route_drop({c.file, c.file});  // the same file twice in one drop is taken once
        ASSERT_EQ(rows(c.table), 1) << shown().toStdString();
        const qint64 id = last_id(c.table);
        EXPECT_TRUE(shown().contains(QStringLiteral("重複スキップ: %1（同時に選んだ「%1」と同じファイル）").arg(name)))
            << shown().toStdString();

        // Again, alone and beside a new file: the repeat is refused, the new one taken.
        prompts.clear();
        w->route_drop({c.file});
        EXPECT_EQ(rows(c.table), 1);
        const QString refusal = QStringLiteral("重複スキップ: %1（").arg(name);
        const QString names_earlier = QStringLiteral("に%1 #%2「%3」として取込済み）").arg(c.label).arg(id).arg(name);
        EXPECT_TRUE(shown().contains(refusal) && shown().contains(names_earlier)) << shown().toStdString();
        EXPECT_TRUE(prompts.has("warning", "取込"));
        prompts.clear();
        w->route_drop({other, c.file});
        EXPECT_EQ(rows(c.table), 2);
        EXPECT_TRUE(shown().contains(names_earlier)) << shown().toStdString();

        if (c.statement) {
            // Written out and gone from the list: still refused.
            auto con = sql::Database::open(db);
            con.execute(QStringLiteral("UPDATE %1 SET output_flg = 1, status = 'exported' WHERE id = ?").arg(c.table), {id});
            con.close();
            if (c.tab == 1) CcRepository(db).delete_statement(id);
            else if (c.tab == 2) PassbookRepository(db).delete_statement(id);
            else SalaryRepository(db).delete_statement(id);
            prompts.clear();
            w->route_drop({c.file});
            EXPECT_EQ(rows(c.table), 1);
            EXPECT_TRUE(shown().contains(names_earlier)) << shown().toStdString();
        }
        // Deleted unwritten (the one with the other file): its file comes in again.
        const qint64 other_id = last_id(c.table);
        if (c.statement) {
            if (c.tab == 1) CcRepository(db).delete_statement(other_id);
            else if (c.tab == 2) PassbookRepository(db).delete_statement(other_id);
            else SalaryRepository(db).delete_statement(other_id);
        } else {
            InvoiceRepository(db).remove({other_id});
        }
        const int before = rows(c.table);
        prompts.clear();
        w->route_drop({other});
        EXPECT_EQ(rows(c.table), before + 1) << shown().toStdString();
    }
}

}  // namespace
