// Every page that takes documents in compares what it read with the
// documents of its kind taken in before: a statement issued again as a new
// file (the same uses), an invoice's office copy. A match asks, naming the
// earlier one and whether it was written; いいえ (the default) takes nothing
// in, はい keeps the document with the answer. Another use or another
// closing date asks nothing. And two intakes of one file at one instant
// make one document, on every page.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/core/statement_store.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_account_page.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

const QString kChat = QStringLiteral("/v1/chat/completions");

QByteArray json(const QJsonObject& o) {
    return FakeHttpServer::chat_completion(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

// What the model reads of a document of each kind: variant 0 the first
// reading, 1 the same content from another file, 2 one use or figure
// changed, 3 another closing date or month.
QByteArray card_reply(int v) {
    QJsonArray a;
    const QString month = v == 3 ? "2025-06" : "2025-05";
    a.append(QJsonObject{{"use_date", month + "-02"}, {"payee", "文具のミドリ"}, {"content", "文具"}, {"amount", 5500}});
    a.append(QJsonObject{{"use_date", month + "-20"}, {"payee", "ENEOS"}, {"content", "ガソリン"}, {"amount", v == 2 ? 24100 : 24200}});
    return json({{"card_name", "ORVANE VISA"}, {"lines", a}});
}
QByteArray passbook_reply(int v) {
    QJsonArray a;
    a.append(QJsonObject{{"raw_date", "2025-05-01"}, {"txn_date", "2025-05-01"}, {"description", "ﾌﾘｺﾐ ﾀﾅｶ"},
                         {"in_amount", 30000}, {"out_amount", 0}, {"balance", 130000}});
    const QString last = v == 3 ? "2025-06-25" : "2025-05-25";
    a.append(QJsonObject{{"raw_date", last}, {"txn_date", last}, {"description", "ﾔﾁﾝ"}, {"in_amount", 0},
                         {"out_amount", v == 2 ? 80000 : 90000}, {"balance", v == 2 ? 50000 : 40000}});
    return json({{"bank_name", "テスト銀行"}, {"rows", a}});
}
QByteArray payroll_reply(int v) {
    QJsonArray e;
    e.append(QJsonObject{{"emp_name", "高橋"}, {"emp_type", "社員"}, {"salary", 300000}, {"net_pay", 300000}});
    QJsonObject o{{"pay_date", v == 3 ? "2025-05-25" : v == 1 ? "2025-04-30" : "2025-04-25"}, {"note", ""}, {"employees", e}};
    if (v == 2) o.insert("kind", "賞与");
    return json(o);
}
QByteArray invoice_reply(int v) {
    return json({{"inv_date", v == 3 ? "2025-06-30" : "2025-05-31"},
                 {"partner", v == 1 ? "株式会社乙工業" : "株式会社 乙工業"},
                 {"amount", v == 2 ? 33300 : 33000},
                 {"content", "外注加工"},
                 {"kanjo", "外注費"},
                 {"invoice_no", "T1234567890123"}});
}

class DocumentContentPagesTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        w = std::make_unique<MainWindow>();
    }
    void TearDown() override {
        w.reset();
        TestEnv::TearDown();
    }
    void open_client(const QString& name) {
        db = named_client(QStringLiteral("clients/%1.db").arg(name), QStringLiteral("田中商店"), 2025);
        w->open_db(db);
        w->settings().set("api_key", QStringLiteral("sk-test-0068"));
        w->ai_options.service_base_url = server.base_url() + "/v1";
        BankAccount a;
        a.name = QStringLiteral("三菱普通");
        bank = BankAccountRepository(db).save(a);
        CardAccount c;
        c.name = QStringLiteral("法人カード");
        card = CardAccountRepository(db).save(c);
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
    QString image(const QString& name) {
        QDir().mkpath(path("in"));
        QImage img(240, 120, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter(&img).drawText(20, 60, name);  // files of their own bytes
        const QString p = path("in/" + name);
        EXPECT_TRUE(img.save(p));
        return p;
    }
    int rows(const char* table, const QString& where = "1") {
        return sql::Database::open(db).scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where)).toInt();
    }
    StatementPage* statement_page(int tab) {
        if (tab == 1) return w->cc_page->page;
        if (tab == 2) return w->bank_page->page;
        return w->payroll_page;
    }
    InvoicePage* invoice_page(int tab) { return tab == 4 ? w->inv_sales_page : w->inv_purchase_page; }

    // Takes the file in on the page and has it read with `reply`; the
    // answer to a content question is queued by the caller.
    void take_in_and_read(int tab, const QString& file, const QByteArray& reply) {
        server.queue("POST", kChat, FakeReply{200, reply});
        if (tab >= 4) {
            prompts.answer(true);  // 続けてAI解析しますか？
            w->route_drop({file});
            ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.has("information", "AI解析"); }, 20000))
                << prompts.texts().join('\n').toStdString();
            ASSERT_TRUE(QTest::qWaitFor([&] { return invoice_page(tab)->run_thread() == nullptr; }, 20000));
            return;
        }
        w->route_drop({file});
        StatementPage* page = statement_page(tab);
        ASSERT_TRUE(page->current_id().has_value()) << prompts.texts().join('\n').toStdString();
        page->run_ai();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->running(); }, 20000));
    }

    FakeHttpServer server;
    QString db;
    qint64 bank = 0, card = 0;
    std::unique_ptr<MainWindow> w;
};

struct PageKind {
    const char* page;
    int tab;
    const char* table;
    const char* line_table;
    const char* label;
    std::function<QByteArray(int)> reply;
};

const QList<PageKind> kPages = {
    {"card", 1, "cc_statement", "cc_line", "カード明細", card_reply},
    {"passbook", 2, "bank_statement", "bank_line", "通帳", passbook_reply},
    {"payroll", 3, "salary_statement", "salary_line", "賃金台帳", payroll_reply},
    {"sales invoices", 4, "invoice", nullptr, "請求書（売上）", invoice_reply},
    {"purchase invoices", 5, "invoice", nullptr, "請求書（支払）", invoice_reply},
};

TEST_F(DocumentContentPagesTest, TheSameContentFromAnotherFileAsksOnEveryPage) {
    const QString title = QStringLiteral("同じ内容の書類が取込済みです");
    for (const PageKind& k : kPages) {
        SCOPED_TRACE(k.page);
        open_client(k.page);
        show_page(k.tab);
        prompts.clear();
        take_in_and_read(k.tab, image(QStringLiteral("%1_a.png").arg(k.page)), k.reply(0));
        ASSERT_FALSE(prompts.has("question", title));
        ASSERT_EQ(rows(k.table), 1);
        const qint64 first = sql::Database::open(db).scalar(QStringLiteral("SELECT MAX(id) FROM %1").arg(k.table)).toLongLong();

        // Read again from another file: asked, いいえ takes nothing in.
        prompts.clear();
        prompts.on_shown = [&](const test::Shown& s) {
            if (s.kind == "question" && s.title == title) prompts.answer(false);
        };
        take_in_and_read(k.tab, image(QStringLiteral("%1_b.png").arg(k.page)), k.reply(1));
        prompts.on_shown = nullptr;
        const test::Shown* asked = nullptr;
        for (const test::Shown& s : prompts.shown)
            if (s.title == title) asked = &s;
        ASSERT_NE(asked, nullptr) << prompts.texts().join('\n').toStdString();
        EXPECT_TRUE(asked->text.contains(QStringLiteral("%1 #%2「%3_a.png」と同じ内容です").arg(k.label).arg(first).arg(k.page)))
            << asked->text.toStdString();
        EXPECT_TRUE(asked->text.contains(QStringLiteral("前の%1はまだ弥生CSVに書き出していません。").arg(k.label)))
            << asked->text.toStdString();
        EXPECT_EQ(rows(k.table), 1);
        // Its file may come in again: it was never taken in.
        EXPECT_EQ(rows("doc_intake", QStringLiteral("src_name = '%1_b.png'").arg(k.page)), 0);

        // The first written (and, for statements, gone with its export): はい keeps the copy, with the answer.
        {
            auto con = sql::Database::open(db);
            con.execute(QStringLiteral("UPDATE %1 SET output_flg = 1, status = 'exported' WHERE id = ?").arg(k.table), {first});
        }
        const bool statement = k.tab < 4;
        if (statement) {
            // A statement leaves its list with its export.
            statement_store::delete_statement(db, k.table, k.line_table, first);
            statement_page(k.tab)->reload_statements();
        }
        prompts.clear();
        prompts.on_shown = [&](const test::Shown& s) {
            if (s.kind == "question" && s.title == title) prompts.answer(true);
        };
        take_in_and_read(k.tab, image(QStringLiteral("%1_c.png").arg(k.page)), k.reply(1));
        prompts.on_shown = nullptr;
        EXPECT_TRUE(prompts.texts().join('\n').contains(QStringLiteral("前の%1は弥生CSVに書き出し済みです。").arg(k.label)))
            << prompts.texts().join('\n').toStdString();
        EXPECT_EQ(rows(k.table), statement ? 1 : 2);
        EXPECT_EQ(rows("doc_content", QStringLiteral("answer LIKE '%#%1「%2_a.png」%'").arg(first).arg(k.page)), 1);

        // Another use, another closing date or month: asked nothing.
        for (int variant : {2, 3}) {
            SCOPED_TRACE(variant);
            prompts.clear();
            take_in_and_read(k.tab, image(QStringLiteral("%1_%2.png").arg(k.page).arg(variant)), k.reply(variant));
            EXPECT_FALSE(prompts.has("question", title)) << prompts.texts().join('\n').toStdString();
        }
        EXPECT_EQ(rows(k.table), statement ? 3 : 4);
    }
}

// Two windows (two PCs) on one client take in the same file at one instant:
// the second has looked the file up before the first recorded it, and finds
// it when it records its own. One document, the second told which.
TEST_F(DocumentContentPagesTest, TwoIntakesOfOneFileAtOneInstantMakeOneDocument) {
    for (const PageKind& k : kPages) {
        SCOPED_TRACE(k.page);
        open_client(QStringLiteral("%1 at once").arg(k.page));
        show_page(k.tab);
        MainWindow other;
        other.open_db(db);
        other.outer->setCurrentIndex(k.tab);
        if (k.tab == 1) {
            other.cc_page->refresh_client();
            other.cc_page->open(card);
        } else if (k.tab == 2) {
            other.bank_page->refresh_client();
            other.bank_page->open(bank);
        }
        prompts.clear();
        QStringList files;
        bool crossed = false;
        if (k.tab < 4) {
            // More pages than an intake takes unasked: the question comes
            // between the look-up and the record, and there the other PC takes the same files in.
            for (int i = 0; i < source_pages::kAskAbovePages + 1; ++i)
                files << image(QStringLiteral("%1_p%2.png").arg(k.page).arg(i));
            prompts.on_shown = [&](const test::Shown& s) {
                if (s.kind != "question" || crossed) return;
                crossed = true;
                prompts.answer(true);  // the other PC's own question
                other.route_drop(files);
                prompts.answer(true);  // this PC goes on
            };
        } else {
            // A file that cannot be read comes first: its warning stands
            // between the look-up and the record of the next one.
            files << write_file(QStringLiteral("in/%1_broken.png").arg(k.page), "not an image")
                  << image(QStringLiteral("%1_copy.png").arg(k.page));
            prompts.answer(false);  // no reading after the intake
            prompts.on_shown = [&](const test::Shown& s) {
                if (s.kind != "warning" || crossed) return;
                crossed = true;
                prompts.answer(false);
                other.route_drop({files.last()});
            };
        }
        w->route_drop(files);
        prompts.on_shown = nullptr;
        ASSERT_TRUE(crossed) << prompts.texts().join('\n').toStdString();
        EXPECT_EQ(rows(k.table), 1) << prompts.texts().join('\n').toStdString();
        EXPECT_TRUE(prompts.texts().join('\n').contains(QStringLiteral("として取込済み")))
            << prompts.texts().join('\n').toStdString();
    }
}

}  // namespace
