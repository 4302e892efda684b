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
#include "orvane/platform/dates.h"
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

    // One export road: how it stores entries of the given dates (as texts,
    // in the form its store holds them), and how its export is pressed (the
    // answers are queued before).
    struct Road {
        const char* name;
        bool one_entry;  // the page writes one statement at a time
        std::function<void(const QStringList& dates)> store;
        std::function<void(const QString& out)> press;
        const char* unwritten;       // SQL: entries still to be written
        bool dashes_in_file = false;  // the package writes YYYYMMDD
    };
    QList<Road> roads() {
        const auto invoices = [this](const char* kind) {
            return [this, kind](const QStringList& dates) {
                InvoiceRepository repo(db);
                const bool sales = qstrcmp(kind, "sales") == 0;
                for (const QString& d : dates) {
                    const qint64 id = repo.add(kind, "f.png", "", "");
                    repo.update(id, {{"status", "confirmed"}, {"inv_date", d}, {"partner", "社"}, {"amount", 2200},
                                     {"kari_kanjo", sales ? "売掛金" : "仕入高"},
                                     {"kasi_kanjo", sales ? "売上高" : "買掛金"}});
                }
                (sales ? w->inv_sales_page : w->inv_purchase_page)->refresh();
            };
        };
        return {
            {"receipts", false,
             [this](const QStringList& dates) {
                 for (const QString& d : dates)
                     con().execute("INSERT INTO receipt (status, receipt_date, amount, kari_kanjo, kari_zei) "
                                   "VALUES ('confirmed', ?, 1100, '消耗品費', '課税仕入')",
                                   {d});
             },
             [this](const QString&) { w->act_export->trigger(); },
             "SELECT COUNT(*) FROM receipt WHERE status = 'confirmed' AND output_flg = 0"},
            {"sales invoices", false, invoices("sales"),
             [this](const QString&) { w->inv_sales_page->export_csv(); },
             "SELECT COUNT(*) FROM invoice WHERE kind = 'sales' AND status = 'confirmed' AND output_flg = 0"},
            {"purchase invoices", false, invoices("purchase"),
             [this](const QString&) { w->inv_purchase_page->export_csv(); },
             "SELECT COUNT(*) FROM invoice WHERE kind = 'purchase' AND status = 'confirmed' AND output_flg = 0"},
            {"passbook", false,
             [this](const QStringList& dates) {
                 BankAccount a;
                 a.name = QStringLiteral("三井普通");
                 const qint64 acc = BankAccountRepository(db).save(a);
                 PassbookRepository repo(db);
                 const qint64 s = repo.create_statement(acc, "p.png", {});
                 QList<QVariantMap> lines;
                 for (const QString& d : dates)
                     lines << QVariantMap{{"txn_date", d},           {"direction", "out"},       {"amount", 3000},
                                          {"kari_kanjo", "水道光熱費"}, {"kasi_kanjo", "普通預金"}, {"description", "電気"}};
                 repo.replace_lines(s, acc, lines);
                 con().execute("UPDATE bank_statement SET status = 'confirmed'");
                 w->bank_page->refresh_client();
                 w->bank_page->open(acc);
             },
             [this](const QString&) { w->bank_page->page->export_csv(); }, "SELECT COUNT(*) FROM bank_line"},
            {"card", true,
             [this](const QStringList& dates) {
                 CardAccount c;
                 c.name = QStringLiteral("法人カード");
                 const qint64 id = CardAccountRepository(db).save(c);
                 CcRepository repo(db);
                 const qint64 s = repo.create_statement("c.png", {}, "カード", "未払金", {}, dates.value(0), id);
                 repo.replace_lines(s, {{{"use_date", dates.value(0)}, {"payee", "文具店"}, {"amount", 1100},
                                         {"kari_kanjo", "消耗品費"}}});
                 w->cc_page->refresh_client();
                 w->cc_page->open(id);
             },
             [this](const QString&) { w->cc_page->page->export_csv(); },
             "SELECT COUNT(*) FROM cc_statement WHERE COALESCE(output_flg, 0) = 0"},
            {"payroll", true,
             [this](const QStringList& dates) {
                 SalaryRepository repo(db);
                 const qint64 s = repo.create_statement("台帳.pdf", {}, dates.value(0));
                 repo.replace_lines(s, {{{"emp_name", "山田"}, {"salary", 1100}, {"net_pay", 1100}}});
                 w->payroll_page->reload_statements();
                 w->payroll_page->select_statement(s);
             },
             [this](const QString&) { w->payroll_page->export_csv(); },
             "SELECT COUNT(*) FROM salary_statement WHERE COALESCE(output_flg, 0) = 0"},
            {"package", false,
             [this](const QStringList& dates) {
                 for (const QString& d : dates)
                     con().execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name,"
                                   " kingaku, tekiyo, status) VALUES (1, ?, '雑費', '普通預金', 500, 'ﾃｽｳﾘｮｳ', 'ok')",
                                   {d});
                 w->tabrel_page->set_db(db);
             },
             [this](const QString& out) {
                 test::on_next_modal([out](QDialog* d) {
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
    }

    QString db;
    std::unique_ptr<MainWindow> w;
};

// Each road stores four entries (two before the year), or one dated before
// it where the page writes one entry at a time, and presses its export.
TEST_F(ExportPeriodTest, EveryRoadAsksAboutEntriesOutsideTheYearAndLeavesThemOnNo) {
    const QStringList four = {"2025-12-20", "2026-01-10", "2025-11-30", "2026-02-01"};
    int n = 0;
    for (const Road& r : roads()) {
        const QStringList dates = r.one_entry ? QStringList{"2025-12-20"} : four;
        for (const bool all : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (all ? " はい" : " いいえ"));
            open_client(QString("c%1").arg(++n));
            QStringList stored = dates;
            if (r.dashes_in_file)
                for (QString& d : stored) d.replace('-', '/');
            r.store(stored);
            QStringList outside, inside;
            for (const QString& d : dates) (d < "2026-01-01" ? outside : inside) << d;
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

            QStringList want = all ? dates : inside;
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
            EXPECT_EQ(scalar(r.unwritten), before - int((all ? dates : inside).size()))
                << r.unwritten;
        }
    }
}

// Each road meets its store's dates in every form they are held in (older
// client files and some roads hold "2025/12/5"): each is read for the year
// question, inside the year and before it, and いいえ writes exactly the
// entries inside.
TEST_F(ExportPeriodTest, EveryRoadReadsEachStoredFormOfADate) {
    // Two entries before the year and two in it, with one- and two-digit months and days.
    const QList<QDate> days = {QDate(2025, 12, 5), QDate(2026, 1, 9), QDate(2025, 11, 30), QDate(2026, 2, 1)};
    const char* const forms[] = {"yyyy/M/d", "yyyy-M-d", "yyyy/MM/dd", "yyyy-MM-dd", "yyyyMMdd"};
    const auto read = [](const QString& written) {
        return written.contains('/') ? normalize_date(written).value_or(QDate()) : QDate::fromString(written, "yyyyMMdd");
    };
    int n = 0;
    for (const Road& r : roads()) {
        for (const char* form : forms) {
            // Eight digits are the package's form; the other writers take them for no date.
            if (!r.dashes_in_file && qstrcmp(form, "yyyyMMdd") == 0) continue;
            // A page of one entry at a time: one before the year, then one in it.
            const QList<QList<QDate>> runs =
                r.one_entry ? QList<QList<QDate>>{{days[0]}, {days[1]}} : QList<QList<QDate>>{days};
            for (const QList<QDate>& run : runs) {
                QStringList stored;
                QList<QDate> inside;
                QDate first_outside;
                int outside = 0;
                for (const QDate& d : run) {
                    stored << d.toString(QString::fromLatin1(form));
                    if (d.year() == 2026) {
                        inside << d;
                    } else {
                        ++outside;
                        if (!first_outside.isValid() || d < first_outside) first_outside = d;
                    }
                }
                SCOPED_TRACE(std::string(r.name) + " " + stored.join(' ').toStdString());
                open_client(QString("f%1").arg(++n));
                r.store(stored);
                const QString out = path(QString("out/f%1.csv").arg(n));
                QDir().mkpath(path("out"));

                prompts.clear();
                if (outside > 0) prompts.answer(false);
                prompts.answer(out);  // the save dialog, where there is one
                const int before = scalar(r.unwritten);
                r.press(out);

                const test::Shown* q = period_question();
                if (outside == 0) {
                    EXPECT_EQ(q, nullptr) << q->text.toStdString();
                } else {
                    ASSERT_NE(q, nullptr) << prompts.texts().join("\n").toStdString();
                    EXPECT_TRUE(q->text.startsWith(QString("会計期間（2026/01/01〜2026/12/31）外の日付の仕訳が %1 件あります"
                                                           "（最初の日付: %2）。\n弥生会計")
                                                       .arg(outside)
                                                       .arg(first_outside.toString("yyyy/MM/dd"))))
                        << q->text.toStdString();
                }
                QList<QDate> got;
                for (const QString& t : written_dates(out)) {
                    EXPECT_TRUE(read(t).isValid()) << t.toStdString();
                    if (!got.contains(read(t))) got << read(t);  // a compound entry dates each of its rows
                }
                std::sort(got.begin(), got.end());
                std::sort(inside.begin(), inside.end());
                EXPECT_EQ(got, inside) << prompts.texts().join("\n").toStdString();
                EXPECT_EQ(scalar(r.unwritten), before - int(inside.size())) << r.unwritten;
            }
        }
    }
}

}  // namespace
