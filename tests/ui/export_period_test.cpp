// Every export road against a client whose year is 2026: entries dated
// before it are counted and asked about before a file is asked for. はい
// writes every entry; いいえ writes those inside the year and leaves the
// others unwritten and unmarked.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/export_period.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/card_select_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/tabrel_tab.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/yayoi_export_dialog.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class ExportPeriodTest : public test::TestEnv {
protected:
    // A client whose fiscal year is 2026, January to December.
    void open_client(const QString& name) {
        w.reset();
        db = named_client("clients/" + name + ".db", QStringLiteral("田中商店"), 2026);
        w = std::make_unique<MainWindow>();
        w->open_db(db);
        prompts.clear();
    }
    void TearDown() override {
        w.reset();
        TestEnv::TearDown();
    }
    sql::Database con() { return sql::Database::open(db, sql::OpenMode::ReadWrite); }
    int scalar(const QString& sql) { return con().scalar(sql).toInt(); }

    // Field D of every line of a written file, in file order; none without a file.
    static QStringList written_dates(const QString& file) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out;
        for (const auto& rec : csv::parse(cp932::decode_replace(f.readAll()), ','))
            if (rec.size() == 25 && !rec[3].isEmpty()) out << rec[3];
        return out;
    }
    const test::Shown* period_question() const {
        for (const test::Shown& s : prompts.shown)
            if (s.kind == "question" && s.text.startsWith("会計期間（")) return &s;
        return nullptr;
    }

    QString db;
    std::unique_ptr<MainWindow> w;
};

// Each road stores four entries (two before the year), or one dated before
// it where the page writes one entry at a time, and presses its export.
TEST_F(ExportPeriodTest, EveryRoadAsksAboutEntriesOutsideTheYearAndLeavesThemOnNo) {
    const QStringList four = {"2025-12-20", "2026-01-10", "2025-11-30", "2026-02-01"};
    struct Road {
        const char* name;
        QStringList dates;
        std::function<void()> store;
        std::function<void(const QString& out)> press;  // the answers are queued before
        const char* unwritten;                          // SQL: entries still to be written
        bool dashes_in_file = false;                    // the package writes YYYYMMDD
    };
    const QList<Road> roads = {
        {"receipts", four,
         [&] {
             for (const QString& d : four)
                 con().execute("INSERT INTO receipt (status, receipt_date, amount, kari_kanjo, kari_zei) "
                               "VALUES ('confirmed', ?, 1100, '消耗品費', '課税仕入')",
                               {d});
         },
         [&](const QString&) { w->act_export->trigger(); },
         "SELECT COUNT(*) FROM receipt WHERE status = 'confirmed' AND output_flg = 0"},
        {"sales invoices", four,
         [&] {
             InvoiceRepository repo(db);
             for (const QString& d : four) {
                 const qint64 id = repo.add("sales", "f.png", "", "");
                 repo.update(id, {{"status", "confirmed"}, {"inv_date", d}, {"partner", "社"}, {"amount", 2200},
                                  {"kari_kanjo", "売掛金"}, {"kasi_kanjo", "売上高"}});
             }
             w->inv_sales_page->refresh();
         },
         [&](const QString&) { w->inv_sales_page->export_csv(); },
         "SELECT COUNT(*) FROM invoice WHERE status = 'confirmed' AND output_flg = 0"},
        {"passbook", four,
         [&] {
             BankAccount a;
             a.name = QStringLiteral("三井普通");
             const qint64 acc = BankAccountRepository(db).save(a);
             PassbookRepository repo(db);
             const qint64 s = repo.create_statement(acc, "p.png", {});
             QList<QVariantMap> lines;
             for (const QString& d : four)
                 lines << QVariantMap{{"txn_date", d},           {"direction", "out"},       {"amount", 3000},
                                      {"kari_kanjo", "水道光熱費"}, {"kasi_kanjo", "普通預金"}, {"description", "電気"}};
             repo.replace_lines(s, acc, lines);
             con().execute("UPDATE bank_statement SET status = 'confirmed'");
             w->bank_page->refresh_client();
             w->bank_page->open(acc);
         },
         [&](const QString&) { w->bank_page->page->export_csv(); },
         "SELECT COUNT(*) FROM bank_line"},
        {"card", {"2025-12-20"},
         [&] {
             CardAccount c;
             c.name = QStringLiteral("法人カード");
             const qint64 id = CardAccountRepository(db).save(c);
             CcRepository repo(db);
             const qint64 s = repo.create_statement("c.png", {}, "カード", "未払金", {}, "2025-12-20", id);
             repo.replace_lines(s, {{{"use_date", "2025-12-01"}, {"payee", "文具店"}, {"amount", 1100},
                                     {"kari_kanjo", "消耗品費"}}});
             w->cc_page->refresh_client();
             w->cc_page->open(id);
         },
         [&](const QString&) { w->cc_page->page->export_csv(); },
         "SELECT COUNT(*) FROM cc_statement WHERE COALESCE(output_flg, 0) = 0"},
        {"payroll", {"2025-12-25"},
         [&] {
             SalaryRepository repo(db);
             const qint64 s = repo.create_statement("台帳.pdf", {}, "2025-12-25");
             repo.replace_lines(s, {{{"emp_name", "山田"}, {"salary", 1100}, {"net_pay", 1100}}});
             w->payroll_page->reload_statements();
             w->payroll_page->select_statement(s);
         },
         [&](const QString&) { w->payroll_page->export_csv(); },
         "SELECT COUNT(*) FROM salary_statement WHERE COALESCE(output_flg, 0) = 0"},
        {"package", four,
         [&] {
             for (const QString& d : four)
                 con().execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name,"
                               " kingaku, tekiyo, status) VALUES (1, ?, '雑費', '普通預金', 500, 'ﾃｽｳﾘｮｳ', 'ok')",
                               {QString(d).replace('-', '/')});
             w->tabrel_page->set_db(db);
         },
         [&](const QString& out) {
             test::on_next_modal([&](QDialog* d) {
                 auto* ex = qobject_cast<tabrel::YayoiExportDialog*>(d);
                 ASSERT_NE(ex, nullptr);
                 ex->findChild<QLineEdit*>("path_edit")->setText(out);
                 ex->findChild<QPushButton*>("export_btn")->click();
                 if (ex->isVisible()) ex->reject();
             });
             w->tabrel_page->view_editor()->export_button()->click();
         },
         "SELECT COUNT(*) FROM conv_shiwake", true},
    };

    int n = 0;
    for (const Road& r : roads) {
        for (const bool all : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (all ? " はい" : " いいえ"));
            open_client(QString("c%1").arg(++n));
            r.store();
            QStringList outside, inside;
            for (const QString& d : r.dates) (d < "2026-01-01" ? outside : inside) << d;
            QStringList first = outside;
            std::sort(first.begin(), first.end());
            const QString out = path(QString("out/%1.csv").arg(n));
            QDir().mkpath(path("out"));

            prompts.clear();
            prompts.answer(all);
            if (all || !inside.isEmpty()) prompts.answer(out);  // the save dialog, where there is one
            const int before = scalar(r.unwritten);
            r.press(out);

            const test::Shown* q = period_question();
            ASSERT_NE(q, nullptr) << prompts.texts().join("\n").toStdString();
            EXPECT_TRUE(q->text.startsWith(QString("会計期間（2026/01/01〜2026/12/31）外の日付の仕訳が %1 件あります"
                                                   "（最初の日付: %2）。")
                                               .arg(outside.size())
                                               .arg(QString(first.first()).replace('-', '/'))))
                << q->text.toStdString();
            // Asked before any file: the save dialog, where there is one, comes after.
            for (const test::Shown& s : prompts.shown) {
                if (&s == q) break;
                EXPECT_NE(s.kind, "save");
            }

            QStringList want = all ? r.dates : inside;
            for (QString& d : want) d = r.dashes_in_file ? QString(d).remove('-') : QString(d).replace('-', '/');
            QStringList got = written_dates(out);
            got.removeDuplicates();  // a compound entry dates each of its rows
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << prompts.texts().join("\n").toStdString();
            if (!all && inside.isEmpty()) {
                EXPECT_FALSE(QFileInfo::exists(out));
                EXPECT_EQ(prompts.last()->text, "会計期間内の仕訳がないため、書き出していません。ファイルは作成していません。");
            }
            // What was left out waits, unwritten and unmarked, for the next export.
            EXPECT_EQ(scalar(r.unwritten), before - int((all ? r.dates : inside).size()))
                << r.unwritten;
        }
    }
}

}  // namespace
