// The main window's client lost under it, on every road that writes: its file
// replaced by an older or an identical copy (a sync client, a restore) before
// a save, a confirmation or an export of each kind; the client taken over by
// another PC. Nothing reaches the file, the window says what happened in
// Japanese, names what the screen held that the new file lacks, and opens
// the client again (a takeover: when the user says so, asked then as any
// opener).
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/client_guard.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/invoice.h"
#include "orvane/core/office_access.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/platform/atomic_file.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_account_page.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/input_mode.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/receipt_list.h"
#include "orvane/ui/statement_grid.h"
#include "orvane/ui/tabrel_tab.h"
#include "orvane/workspace/excel_importer_dialog.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/yayoi_export_dialog.h"
#include "orvane/platform/cp932.h"
#include "tests/support/modal.h"
#include "tests/support/statement_import.h"
#include "tests/support/client_change.h"
#include "tests/support/test_env.h"
#include "tests/support/window_on_client.h"

#include <QCryptographicHash>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace orvane;

namespace {

const auto digest = test::file_digest;

const QString kReplacedTitle = QStringLiteral("置き換えられた顧客ファイル");

class ClientLostTest : public test::WindowOnClient {
protected:

    // As a sync client or a restore does it.
    void replace_with(const QString& copy) { test::replace_client(copy, db); }
    // A click's road: through the event loop, where a refusal ends.
    static void press(const std::function<void()>& road) {
        QTimer::singleShot(0, road);
        QTest::qWait(0);
    }

};

TEST_F(ClientLostTest, AFileReplacedWhileOpenIsWrittenOnNoRoadSaidAndOpenedAgain) {
    struct Road {
        const char* name;
        std::function<void()> load;   // what the screen holds (stored after the older copy was taken)
        std::function<void()> write;  // the user's save, confirmation or export
        const char* held;             // how the older copy's lack is named
    };
    const QString out = path("clients/out.csv");
    BankAccount acc;
    acc.name = QStringLiteral("三井普通");
    qint64 acc_id = 0, card_id = 0, receipt_id = 0;
    const auto passbook = [&] {
        acc_id = BankAccountRepository(db).save(acc);
        PassbookRepository pb(db);
        const qint64 id = pb.create_statement(acc_id, "p.png", {});
        pb.replace_lines(id, acc_id,
                         {{{"txn_date", "2025-05-01"}, {"description", "ﾃﾞﾝｷ"}, {"direction", "out"}, {"amount", 5600},
                           {"kari_kanjo", "水道光熱費"}, {"kasi_kanjo", "普通預金"}}});
        w->outer->setCurrentIndex(2);
        w->bank_page->refresh_client();
        w->bank_page->open(acc_id);
    };
    const auto card = [&] {
        CardAccount c;
        c.name = QStringLiteral("法人カード");
        card_id = CardAccountRepository(db).save(c);
        CcRepository cr(db);
        const qint64 id = cr.create_statement("c.png", {}, c.name, QStringLiteral("未払金"), {}, "2025-05-31", card_id);
        cr.replace_lines(id, {{{"use_date", "2025-05-02"}, {"payee", "ENEOS"}, {"amount", 4400},
                               {"kari_kanjo", "旅費交通費"}, {"kari_zei", "課税仕入"}}});
        w->outer->setCurrentIndex(1);
        w->cc_page->refresh_client();
        w->cc_page->open(card_id);
    };
    const auto ledger = [&] {
        SalaryRepository sr(db);
        const qint64 id = sr.create_statement("s.png", {}, "2025-05-25", "5月分");
        sr.replace_lines(id, {{{"emp_name", "山田"}, {"emp_type", "staff"}, {"salary", 300000}, {"net_pay", 300000}}});
        w->outer->setCurrentIndex(3);
        w->payroll_page->refresh_client();
        w->payroll_page->select_statement(id);
    };
    const auto receipt = [&](const char* status) {
        auto c = con();
        c.execute("INSERT INTO receipt (status, receipt_date, shop_name, amount, kari_kanjo, kari_zei) "
                  "VALUES (?, '2025-05-03', 'ローソン', 880, '消耗品費', '課税仕入')",
                  {QString(status)});
        receipt_id = c.last_insert_id();
        w->outer->setCurrentIndex(0);
        w->reload_all();
    };
    const auto invoice = [&](const QString& kind, const char* status) {
        InvoiceRepository repo(db);
        const qint64 id = repo.add(kind, "f.png", "", "");
        const bool sales = kind == "sales";
        repo.update(id, {{"status", status},
                         {"inv_date", "2025-05-10"},
                         {"partner", "山田商事"},
                         {"amount", 33000},
                         {"kari_kanjo", sales ? "売掛金" : "外注費"},
                         {"kasi_kanjo", sales ? "売上高" : "買掛金"}});
        (sales ? w->inv_sales_page : w->inv_purchase_page)->refresh();
    };
    const QList<Road> roads = {
        {"receipt form 保存",
         [&] {
             receipt("confirmed");
             w->_open_input_by_id(receipt_id);
         },
         [&] {
             w->input_tab->f_amount->setValue(990);
             w->input_tab->btn_save->click();
         },
         "・領収書 1件（2025-05-03 ローソン 880円）"},
        {"receipt list 確定",
         [&] { receipt("analyzed"); },
         [&] {
             QTableView* t = w->receipt_list->table;
             t->selectionModel()->select(t->model()->index(0, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
             w->_confirm_selected();
         },
         "・領収書 1件（2025-05-03 ローソン 880円）"},
        {"receipt export", [&] { receipt("confirmed"); },
         [&] {
             prompts.answer(out);
             w->act_export->trigger();
         },
         "・領収書 1件（2025-05-03 ローソン 880円）"},
        {"passbook 保存", passbook,
         [&] {
             w->bank_page->page->grid()->set_text(0, BankAccountPage::OUT, "6,000");
             w->bank_page->page->save_lines();
         },
         "・通帳の明細行 1件（2025-05-01 ﾃﾞﾝｷ 5,600円）"},
        {"passbook export", passbook,
         [&] {
             prompts.answer(out);
             w->bank_page->page->export_csv();
         },
         "・通帳の明細行 1件（2025-05-01 ﾃﾞﾝｷ 5,600円）"},
        {"card 確定", card, [&] { w->cc_page->page->confirm(); }, "・カード明細の行 1件（2025-05-02 ENEOS 4,400円）"},
        {"card export", card,
         [&] {
             prompts.answer(out);
             w->cc_page->page->export_csv();
         },
         "・カード明細の行 1件（2025-05-02 ENEOS 4,400円）"},
        {"payroll 保存", ledger,
         [&] {
             w->payroll_page->grid()->set_text(0, 2, "310,000");
             w->payroll_page->save_lines();
         },
         "・賃金台帳の行 1件（山田 300,000円）"},
        {"payroll export", ledger,
         [&] {
             prompts.answer(out);
             w->payroll_page->export_csv();
         },
         "・賃金台帳の行 1件（山田 300,000円）"},
        {"sales invoice 保存", [&] { invoice("sales", "analyzed"); },
         [&] {
             w->inv_sales_page->model->set_cell(0, InvoicePage::C_AMOUNT, "44,000");
             w->inv_sales_page->save();
         },
         "・請求書 1件（2025-05-10 山田商事 33,000円）"},
        {"purchase invoice export", [&] { invoice("purchase", "confirmed"); },
         [&] {
             prompts.answer(out);
             w->inv_purchase_page->export_csv();
         },
         "・請求書 1件（2025-05-10 山田商事 33,000円）"},
    };
    for (const bool older : {true, false}) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(road.name) + (older ? ", older copy" : ", identical copy"));
            const QString copy = path("clients/copy.db");
            QFile::remove(copy);
            QFile::remove(out);
            if (older) {
                ASSERT_TRUE(QFile::copy(db, copy));
            }
            road.load();
            if (!older) {
                ASSERT_TRUE(QFile::copy(db, copy));
            }
            replace_with(copy);
            const QByteArray replaced = digest(db);
            // What the file holds when the window tells it, before it opens the file again.
            QByteArray when_told;
            prompts.clear();
            prompts.on_shown = [&](const test::Shown& s) {
                if (s.title == kReplacedTitle) when_told = digest(db);
            };
            press(road.write);
            ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.has("warning", kReplacedTitle); }, 60000))
                << prompts.texts().join('\n').toStdString();
            prompts.on_shown = nullptr;
            EXPECT_EQ(when_told, replaced);
            EXPECT_FALSE(QFileInfo::exists(out));
            const test::Shown* told = prompts.last("warning");
            const QString head = client_guard::replaced_text(db) + QStringLiteral("\n新しいファイルを開き直します。\n\n");
            EXPECT_TRUE(told->text.startsWith(head)) << told->text.toStdString();
            if (older) {
                const QString lacking = QStringLiteral("この画面にあって新しいファイルにないもの（変更されたものを含む）:\n");
                EXPECT_TRUE(told->text.contains(lacking)) << told->text.toStdString();
                EXPECT_TRUE(told->text.mid(told->text.indexOf(lacking)).split('\n').contains(QString::fromUtf8(road.held)))
                    << told->text.toStdString();
            } else
                EXPECT_TRUE(told->text.endsWith("この画面の内容は、すべて新しいファイルにもあります。")) << told->text.toStdString();
            // Told once, by the window alone; opened again, the file there now is the client.
            EXPECT_EQ(prompts.shown.size(), 1) << prompts.texts().join('\n').toStdString();
            EXPECT_FALSE(client_guard::loss(db).has_value());
            const QString mark = QStringLiteral("%1 %2").arg(road.name).arg(older);
            w->con()->execute("INSERT INTO receipt (status, shop_name) VALUES ('analyzed', ?)", {mark});
            EXPECT_EQ(con().scalar("SELECT COUNT(*) FROM receipt WHERE shop_name = ?", {mark}).toInt(), 1);
        }
    }
}

// The import's store and the package export run on threads of their own,
// while their dialog is open: the client file replaced by an older or an
// identical copy, or moved away, under the open dialog is written by
// neither. The window tells it over the dialog and opens the new file once
// the dialog is closed; a file moved away is not made again at its path.
TEST_F(ClientLostTest, AnImportsStoreAndAPackageExportWriteNoFileReplacedOrMovedAway) {
    db = test::half_and_half_client(path("clients/按分.db"));
    w->open_db(db);
    const QString csv = write_file("in/6月.csv", cp932::encode("日付,入金,出金,摘要\n2025/06/27,,10001,ﾃﾞﾝｷﾀﾞｲ\n"));
    const QString out = path("clients/package.csv");
    const QString away = path("moved/按分.db");
    QDir().mkpath(path("moved"));
    using Change = test::ClientChange;
    struct Road {
        const char* name;
        // Opens the dialog, makes it ready, calls change(), then stores or exports; returns its status text.
        std::function<QString(const std::function<void()>& change)> run;
    };
    const QList<Road> roads = {
        {"import store",
         [&](const std::function<void()>& change) {
             QString status;
             test::on_next_modal([&](QDialog* d) {
                 auto* imp = qobject_cast<tabrel::BulkImportDialog*>(d);
                 if (!imp) return d->reject();
                 EXPECT_TRUE(test::ran_to_confirm(imp));
                 change();
                 imp->confirm_button()->click();
                 EXPECT_TRUE(QTest::qWaitFor([&] { return !imp->storing(); }, 60000));
                 QTest::qWait(50);
                 status = imp->status_label()->text();
                 imp->reject();
             });
             w->tabrel_page->import_files({csv});
             return status;
         }},
        {"package export",
         [&](const std::function<void()>& change) {
             test::on_next_modal([&](QDialog* d) {
                 auto* ex = qobject_cast<tabrel::YayoiExportDialog*>(d);
                 if (!ex) return d->reject();
                 ex->findChild<QLineEdit*>("path_edit")->setText(out);
                 change();
                 QTest::mouseClick(ex->findChild<QPushButton*>("export_btn"), Qt::LeftButton);
                 EXPECT_TRUE(QTest::qWaitFor([&] { return !ex->exporting(); }, 60000));
                 QTest::qWait(50);
                 ex->reject();
             });
             w->tabrel_page->view_editor()->export_button()->click();
             return QString();
         }},
    };
    int round = 0;
    for (const Change change : test::kClientChanges) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(road.name) + ", " + test::change_name(change));
            const QString copy = path("clients/copy.db");
            QFile::remove(copy);
            QFile::remove(out);
            if (change == Change::Older) ASSERT_TRUE(QFile::copy(db, copy));
            // What the screen holds that an older copy lacks: a converted line.
            const QString tekiyo = QStringLiteral("手入力%1").arg(++round);
            w->con()->execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, "
                              "kingaku, tekiyo, status) VALUES(0, '2025/06/01', '消耗品費', '現金', 770, ?, 'ok')",
                              {tekiyo});
            if (change == Change::Identical) ASSERT_TRUE(QFile::copy(db, copy));
            QByteArray changed, when_told;
            prompts.clear();
            prompts.on_shown = [&](const test::Shown& s) {
                if (s.kind == "warning") when_told = digest(change == Change::Away ? away : db);
            };
            const QString status = road.run([&] { changed = test::change_client(change, db, copy, away); });
            prompts.on_shown = nullptr;
            QTest::qWait(300);  // no second message comes
            EXPECT_EQ(when_told, changed);
            EXPECT_FALSE(QFileInfo::exists(out));
            if (*road.name == 'i') EXPECT_EQ(status, QStringLiteral("保存できませんでした（何も保存していません）"));
            const test::Shown* told = prompts.last("warning");
            ASSERT_NE(told, nullptr) << prompts.texts().join('\n').toStdString();
            EXPECT_EQ(prompts.shown.size(), 1) << prompts.texts().join('\n').toStdString();
            if (change == Change::Away) {
                EXPECT_EQ(told->title, "顧客ファイルが見つかりません");
                EXPECT_EQ(told->text, client_guard::missing_text(db));
                EXPECT_FALSE(QFileInfo::exists(db));
                EXPECT_EQ(digest(away), changed);
                ASSERT_TRUE(QFile::rename(away, db));
                w->open_db(db);
                continue;
            }
            EXPECT_EQ(told->title, kReplacedTitle);
            EXPECT_EQ(told->text.contains(QStringLiteral("・Excel/CSV仕訳 1件（2025/06/01 %1 770円）").arg(tekiyo)),
                      change == Change::Older)
                << told->text.toStdString();
            EXPECT_EQ(sql::Database::open(db).scalar("SELECT COUNT(*) FROM rawdata_file_hist").toInt(), 0);
            // Opened again once the dialog is closed: waited for, not timed.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !client_guard::loss(db).has_value(); }, 10000));
        }
    }
}

// Another PC takes the client over: this window learns it at its next write
// (or from its look every 20 s, without any), writes nothing more, and opens
// the client again only when the user says so, asked as any opener.
TEST_F(ClientLostTest, ADisplacedWindowSaysWhoTookTheClientAndOpensItAgainOnlyAsked) {
    for (const bool by_write : {true, false}) {
        SCOPED_TRACE(by_write ? "at a write" : "without one");
        auto c = con();
        c.execute("INSERT INTO receipt (status, receipt_date, shop_name, amount) VALUES ('analyzed', '2025-05-03', 'A', 1)");
        const qint64 id = c.last_insert_id();
        w->reload_all();
        set_pc_name_override("PC-B");
        set_pc_id_override("pc-b");
        ASSERT_TRUE(take_over_lock(db, *lock_holder(db)).written);
        const QString at = lock_holder(db)->at;
        set_pc_name_override({});
        set_pc_id_override(QString::fromLatin1(test::kTestPcId));
        const QByteArray before = digest(db);
        const QString text = QStringLiteral("この顧客は PC-B が引き継ぎました（%1）。このPCでは、これ以降この顧客に何も書き込みません。")
                                 .arg(at);
        prompts.clear();
        prompts.answer(false);  // not opened again
        if (by_write) {
            press([&] {
                w->_open_input_by_id(id);
                w->input_tab->f_amount->setValue(2);
                w->input_tab->btn_save->click();
            });
        } else {
            client_guard::set_check_interval(1);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.has("question", "引き継がれた顧客"); }, 60000));
        client_guard::set_check_interval(20000);
        EXPECT_EQ(prompts.shown.size(), 1) << prompts.texts().join('\n').toStdString();
        EXPECT_EQ(prompts.last("question")->text, text + QStringLiteral("\n\nこの顧客をもう一度開きますか？"));
        EXPECT_EQ(digest(db), before);
        EXPECT_EQ(lock_holder(db)->pc, "PC-B");
        // Declined: a save still writes nothing and says why again; opened
        // again, the opening asks about PC-B first.
        prompts.answer(false);
        press([&] { w->input_tab->btn_save->click(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.shown.size() == 2; }, 10000));
        EXPECT_EQ(prompts.last("question")->text, text + QStringLiteral("\n\nこの顧客をもう一度開きますか？"));
        EXPECT_EQ(digest(db), before);
        prompts.clear();
        prompts.answer(true);  // 使用中の顧客: open anyway
        w->open_db(db);
        ASSERT_NE(prompts.last("question"), nullptr);
        EXPECT_EQ(prompts.last("question")->title, "使用中の顧客");
        EXPECT_TRUE(prompts.last("question")->text.startsWith(QStringLiteral("この顧客は PC-B が使用中です（%1）。").arg(at)));
        EXPECT_TRUE(is_own_lock(*lock_holder(db)));
        w->con()->execute("UPDATE receipt SET memo = 'mine again'");
        EXPECT_NE(digest(db), before);
    }
}

}  // namespace
