// Every export road of the main window against an earlier file and against
// an export of the same client running elsewhere: an export with nothing to
// write asks nothing and leaves the earlier file as it was; an export while
// another window's runs is refused with a message; an edit of lines that
// export writes is refused with a message naming it, and goes through once
// it has ended.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/core/office_access.h"
#include "orvane/platform/clock.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/input_mode.h"
#include "orvane/ui/receipt_list.h"
#include "orvane/ui/statement_grid.h"
#include "tests/support/test_env.h"
#include "tests/support/window_on_client.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QTableView>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class ExportGuardTest : public test::WindowOnClient {
protected:
    int scalar(const QString& sql) { return con().scalar(sql).toInt(); }
    static QByteArray bytes_of(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList kinds() const {
        QStringList out;
        for (const test::Shown& s : prompts.shown) out << s.kind;
        return out;
    }

    // Another PC's export of this client that started a minute ago, writing
    // lines of `kind`; removed again by the returned id.
    qint64 running_elsewhere(const char* kind) {
        auto c = con();
        // The table as an export lays it down.
        commit_export(c, path("clients/setup.csv"), "x\r\n", [](sql::Database&) {});
        c.execute("INSERT INTO export_pending (path, part_path, size, state, created_at, writer_pc, writer_user, "
                  "writer_pid, kind) VALUES ('C:/out.csv', '', 0, 'writing', ?, 'PC-B', '佐藤', 4242, ?)",
                  {QDateTime::currentDateTime().addSecs(-60).toString("yyyy-MM-dd HH:mm:ss"), QString(kind)});
        return c.last_insert_id();
    }
    void ended(qint64 id) { con().execute("DELETE FROM export_pending WHERE id = ?", {id}); }

    qint64 bank_account() {
        BankAccount a;
        a.name = QStringLiteral("三井普通");
        return BankAccountRepository(db).save(a);
    }
    // A statement of one withdrawal on a new account, open on the passbook page.
    void open_passbook_statement() {
        const qint64 acc = bank_account();
        PassbookRepository pb(db);
        const qint64 s = pb.create_statement(acc, "p.png", {});
        pb.replace_lines(s, acc, {{{"txn_date", "2025-05-03"}, {"direction", "out"}, {"amount", 2000},
                                   {"kari_kanjo", "水道光熱費"}, {"kasi_kanjo", "普通預金"}}});
        w->bank_page->refresh_client();
        w->bank_page->open(acc);
    }
    qint64 card() {
        CardAccount c;
        c.name = QStringLiteral("法人カード");
        return CardAccountRepository(db).save(c);
    }
    qint64 invoice(const QString& kind, const QString& date, double amount) {
        InvoiceRepository repo(db);
        const qint64 id = repo.add(kind, "f.png", "", "");
        const bool sales = kind == "sales";
        repo.update(id, {{"status", "confirmed"},
                         {"inv_date", date},
                         {"partner", "社"},
                         {"amount", amount},
                         {"kari_kanjo", sales ? "売掛金" : "雑費"},
                         {"kasi_kanjo", sales ? "売上高" : "買掛金"}});
        return id;
    }

};

// One road per page: a first export writes the file; then the page holds
// nothing more to write (or only lines it cannot write), and the second
// export says so without a question or a file dialog, the earlier file
// byte for byte as it was.
TEST_F(ExportGuardTest, ASecondExportWithNothingToWriteAsksNothingAndKeepsTheEarlierFile) {
    struct Road {
        const char* name;
        // Stores what the first export writes and runs it, answering its questions.
        std::function<void(const QString& out)> first;
        // Leaves the page with nothing it can write and presses its export again.
        std::function<void()> second;
        const char* says;
    };
    const QList<Road> roads = {
        {"receipt",
         [&](const QString& out) {
             con().execute("INSERT INTO receipt (status, receipt_date, amount, kari_kanjo, kari_zei) "
                           "VALUES ('confirmed', '2025-04-01', 1100, '消耗品費', '課税仕入')");
             // Confirmed, but without an amount: it waits, and is never written.
             con().execute("INSERT INTO receipt (status, receipt_date, amount, kari_kanjo) "
                           "VALUES ('confirmed', '2025-04-02', 0, '消耗品費')");
             prompts.answer(out);
             w->act_export->trigger();
         },
         [&] { w->act_export->trigger(); },
         "未書出しの確定仕訳がありません。\nid=2: 金額または借方科目が未設定でスキップ\n書き出さなかった行: 1 行（金額0以下）"},
        {"purchase invoice",
         [&](const QString& out) {
             invoice("purchase", "2025-04-01", 1100);
             invoice("purchase", "", 500);  // no date: waits
             w->inv_purchase_page->refresh();
             prompts.answer(out);
             w->inv_purchase_page->export_csv();
         },
         [&] { w->inv_purchase_page->export_csv(); },
         "未書出しの確定済み請求書がありません。\n書き出さなかった行: 1 行（日付なし）"},
        {"sales invoice",
         [&](const QString& out) {
             invoice("sales", "2025-04-01", 1100);
             w->inv_sales_page->refresh();
             prompts.answer(out);
             w->inv_sales_page->export_csv();
         },
         [&] { w->inv_sales_page->export_csv(); },
         "未書出しの確定済み請求書がありません。"},
        {"passbook",
         [&](const QString& out) {
             const qint64 acc = bank_account();
             PassbookRepository repo(db);
             const qint64 s = repo.create_statement(acc, "p.png", {});
             auto line = [](const char* date, double amount) {
                 return QVariantMap{{"txn_date", date},         {"direction", "out"},     {"amount", amount},
                                    {"kari_kanjo", "水道光熱費"}, {"kasi_kanjo", "普通預金"}, {"description", "電気"}};
             };
             repo.replace_lines(s, acc, {line("2025-05-03", 2000), line("", 300)});
             w->bank_page->refresh_client();
             w->bank_page->open(acc);
             prompts.answer(true);  // the line without a date stays
             prompts.answer(out);
             w->bank_page->page->export_csv();
         },
         [&] { w->bank_page->page->export_csv(); },
         "書き出す仕訳がありません。ファイルは作成していません。\n書き出さなかった行: 1 行（日付なし）"},
        {"card",
         [&](const QString& out) {
             const qint64 id = card();
             CcRepository repo(db);
             const qint64 s = repo.create_statement("c.png", {}, "カード", "未払金", {}, "2025-04-30");
             repo.replace_lines(s, {{{"use_date", "2025-04-01"}, {"payee", "文具店"}, {"amount", 1100},
                                     {"kari_kanjo", "消耗品費"}},
                                    {{"use_date", "2025-04-02"}, {"payee", "書店"}, {"amount", 0},
                                     {"kari_kanjo", "新聞図書費"}}});
             con().execute("UPDATE cc_statement SET card_id = ?", {id});
             w->cc_page->refresh_client();
             w->cc_page->open(id);
             prompts.answer(true);  // the use of 0 yen stays
             prompts.answer(out);
             w->cc_page->page->export_csv();
         },
         [&] { w->cc_page->page->export_csv(); },
         "書き出す仕訳がありません。ファイルは作成していません。\n明細id=1: 有効な借方行がなくスキップ\n"
         "書き出さなかった行: 1 行（金額0以下）"},
        {"payroll",
         [&](const QString& out) {
             SalaryRepository repo(db);
             const qint64 s = repo.create_statement("台帳.pdf", {}, "2025-04-25");
             repo.replace_lines(s, {{{"emp_name", "山田"}, {"salary", 1100}, {"net_pay", 1100}}});
             w->payroll_page->reload_statements();
             w->payroll_page->select_statement(s);
             prompts.answer(out);
             w->payroll_page->export_csv();
         },
         [&] {
             // A ledger without a pay date gives no row.
             SalaryRepository repo(db);
             const qint64 s = repo.create_statement("台帳2.pdf", {});
             repo.replace_lines(s, {{{"emp_name", "佐藤"}, {"salary", 900}, {"net_pay", 900}}});
             w->payroll_page->reload_statements();
             w->payroll_page->select_statement(s);
             w->payroll_page->export_csv();
         },
         "書き出す仕訳がありません。ファイルは作成していません。\n書き出さなかった行: 2 行（日付なし）"},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        const QString out = path(QString("clients/%1.csv").arg(r.name));
        prompts.clear();
        r.first(out);
        const QByteArray earlier = bytes_of(out);
        ASSERT_TRUE(earlier.contains("\r\n")) << prompts.texts().join("\n").toStdString();

        prompts.clear();
        r.second();
        EXPECT_EQ(kinds(), QStringList{"information"}) << prompts.texts().join("\n").toStdString();
        ASSERT_NE(prompts.last(), nullptr);
        EXPECT_EQ(prompts.last()->title, "弥生CSV出力");
        EXPECT_EQ(prompts.last()->text, r.says);
        EXPECT_EQ(bytes_of(out), earlier);
        EXPECT_EQ(QDir(path("clients")).entryList({"*.part"}, QDir::Files), QStringList{});
    }
}

// Each page's export while another PC's export of the client runs: refused
// with the message, nothing marked, no file; once that export has ended the
// page exports as usual.
TEST_F(ExportGuardTest, AnExportWhileAnotherWindowsRunsIsRefusedOnEveryPage) {
    con().execute("INSERT INTO receipt (id, status, receipt_date, amount, kari_kanjo) "
                  "VALUES (1, 'confirmed', '2025-04-01', 1100, '消耗品費')");
    const qint64 inv = invoice("sales", "2025-04-01", 1100);
    w->inv_sales_page->refresh();
    open_passbook_statement();
    const struct {
        const char* name;
        std::function<void()> press;
        const char* still_to_write;
        const char* title;
    } pages[] = {
        {"receipt", [&] { w->act_export->trigger(); }, "SELECT COUNT(*) FROM receipt WHERE output_flg = 0",
         "弥生CSV出力中"},
        {"invoice", [&] { w->inv_sales_page->export_csv(); }, "SELECT COUNT(*) FROM invoice WHERE output_flg = 0",
         "弥生CSV出力中"},
        {"passbook", [&] { w->bank_page->page->export_csv(); },
         "SELECT COUNT(*) FROM bank_statement WHERE output_flg = 0", "弥生CSV出力中"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        const QString out = path(QString("clients/%1.csv").arg(p.name));
        const qint64 other = running_elsewhere(export_kind::PACKAGE);
        prompts.clear();
        prompts.answer(out);
        prompts.answer(false);  // PC-B may still be exporting: nothing is settled
        p.press();
        ASSERT_NE(prompts.last(), nullptr);
        EXPECT_EQ(prompts.last()->kind, "question");
        EXPECT_EQ(prompts.last()->title, p.title);
        EXPECT_TRUE(prompts.last()->text.startsWith("この顧客の弥生CSV出力が別の画面で実行中です（PC-B の 佐藤、"))
            << prompts.last()->text.toStdString();
        EXPECT_TRUE(prompts.last()->text.contains("開始）。終わってからもう一度出力してください。\n\n"));
        EXPECT_TRUE(prompts.last()->text.endsWith("片付けますか？"));
        EXPECT_FALSE(QFileInfo::exists(out));
        EXPECT_EQ(scalar(p.still_to_write), 1);

        ended(other);
        prompts.clear();
        prompts.answer(out);
        p.press();
        EXPECT_TRUE(QFileInfo::exists(out)) << prompts.texts().join("\n").toStdString();
        EXPECT_EQ(scalar(p.still_to_write), 0);
    }
    EXPECT_EQ(InvoiceRepository(db).get(inv)->value("output_flg").toInt(), 1);
}

// An edit on each page while another PC exports the lines it changes: the
// page says why and stores nothing, and keeps what was typed where it can;
// after that export the same edit is stored.
TEST_F(ExportGuardTest, AnEditWhileAnotherWindowExportsItsLinesIsRefusedAndStoredAfterwards) {
    open_passbook_statement();
    BankAccountPage* bank = w->bank_page->page;
    const qint64 inv = invoice("purchase", "2025-04-01", 1100);
    w->inv_purchase_page->refresh();
    InvoicePage* invoices = w->inv_purchase_page;
    con().execute("INSERT INTO receipt (id, status, receipt_date, amount, kari_kanjo) "
                  "VALUES (7, 'analyzed', '2025-04-01', 1100, '消耗品費')");
    w->reload_table();
    ReceiptListModel* receipts = w->receipt_list->model;

    const struct {
        const char* name;
        const char* kind;
        const char* label;
        std::function<void()> edit;
        const char* edited;  // SQL: 1 once stored
        std::function<bool()> kept;  // the page still shows what was typed
    } edits[] = {
        {"passbook save", export_kind::PASSBOOK, "通帳",
         [&] {
             StatementGridModel* m = bank->grid()->grid_model();
             m->setData(m->index(0, BankAccountPage::KARI), "雑費", Qt::EditRole);
             bank->save_lines();
         },
         "SELECT COUNT(*) FROM bank_line WHERE kari_kanjo = '雑費'",
         [&] { return bank->grid()->text(0, BankAccountPage::KARI) == "雑費"; }},
        {"invoice save", export_kind::INVOICE, "請求書",
         [&] {
             invoices->model->setData(invoices->model->index(0, InvoicePage::C_PARTNER), "新社", Qt::EditRole);
             invoices->save();
         },
         "SELECT COUNT(*) FROM invoice WHERE partner = '新社'",
         [&] { return invoices->model->rows().value(0).cells[InvoicePage::C_PARTNER] == "新社"; }},
        {"receipt list", export_kind::RECEIPT, "領収書",
         [&] { receipts->setData(receipts->index(receipts->row_of(7), 6), "雑費", Qt::EditRole); },
         "SELECT COUNT(*) FROM receipt WHERE kari_kanjo = '雑費'", nullptr},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        const qint64 other = running_elsewhere(e.kind);
        prompts.clear();
        prompts.answer(false);  // PC-B may still be exporting: nothing is settled
        e.edit();
        ASSERT_NE(prompts.last(), nullptr);
        EXPECT_EQ(prompts.last()->kind, "question");
        EXPECT_TRUE(prompts.last()->text.startsWith(QString("この顧客の%1の弥生CSV出力が別の画面で実行中のため（PC-B の 佐藤、")
                                                        .arg(e.label)))
            << prompts.last()->text.toStdString();
        EXPECT_TRUE(prompts.last()->text.contains("この変更は保存していません。")) << prompts.last()->text.toStdString();
        EXPECT_EQ(scalar(e.edited), 0);
        if (e.kept) EXPECT_TRUE(e.kept());

        ended(other);
        prompts.clear();
        e.edit();
        EXPECT_EQ(scalar(e.edited), 1) << prompts.texts().join("\n").toStdString();
    }
    EXPECT_EQ(InvoiceRepository(db).get(inv)->value("partner").toString(), "新社");
}

// An export of another PC that stands in the way (its PC stopped mid-export)
// is named with its PC and time wherever it is met, an export refused by it
// or the forced opening of the client that PC holds, and settled only once the
// user says that PC no longer exports: the written file is completed, and the
// receipts are then in exactly one file.
TEST_F(ExportGuardTest, AnotherPcsExportThatStandsInTheWayIsSettledOnceTheUserIsSure) {
    const QString left = path("clients/PC-Bの出力.csv");
    const QString out = path("clients/領収書.csv");
    enum Road { RefusedExport, ForcedOpen };
    for (Road road : {RefusedExport, ForcedOpen}) {
        SCOPED_TRACE(road == RefusedExport ? "refused export" : "forced open");
        for (const QString& f : {left, out}) QFile::remove(f);
        con().execute("DELETE FROM receipt");
        con().execute("INSERT INTO receipt (id, status, receipt_date, amount, kari_kanjo, tekiyo) VALUES "
                      "(1, 'exported', '2025-04-01', 1100, '消耗品費', 'R1'), "
                      "(2, 'confirmed', '2025-04-02', 2200, '消耗品費', 'R2')");
        // PC-B wrote R1 and marked it; its file waits under the part name.
        const qint64 other = running_elsewhere(export_kind::RECEIPT);
        write_file("clients/PC-Bの出力.csv.9.part", "\"2000\",R1\r\n");
        con().execute("UPDATE export_pending SET path = ?, part_path = ?, size = 11, state = 'marked' WHERE id = ?",
                      {left, left + ".9.part", other});
        con().execute("UPDATE receipt SET output_flg = 1 WHERE id = 1");
        const QString since = con().scalar("SELECT created_at FROM export_pending").toString();
        prompts.clear();
        if (road == RefusedExport) {
            prompts.answer(out);
            prompts.answer(true);  // the user has made sure PC-B no longer exports
            w->act_export->trigger();
        } else {
            const QString me = pc_name();
            set_pc_name_override("PC-B");
            acquire_lock(db, true);
            set_pc_name_override(me);
            prompts.answer(true);  // 使用中の顧客: open anyway
            prompts.answer(true);  // the user has made sure PC-B no longer exports
            w->open_db(db);
        }
        const test::Shown* offer = prompts.last("question");
        ASSERT_NE(offer, nullptr);
        EXPECT_TRUE(offer->text.contains("PC-B の 佐藤")) << offer->text.toStdString();
        EXPECT_TRUE(offer->text.contains("PC-B の 佐藤 で " + since + " から")) << offer->text.toStdString();
        ASSERT_NE(prompts.last("information"), nullptr);
        EXPECT_EQ(prompts.last("information")->text,
                  "残っていた出力を片付けました。\n前回中断した弥生CSV出力を完了しました: " + left);
        EXPECT_EQ(bytes_of(left), "\"2000\",R1\r\n");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM export_pending"), 0);

        // R2 goes to the next export, R1 stays in PC-B's file only.
        prompts.clear();
        prompts.answer(out);
        w->act_export->trigger();
        EXPECT_TRUE(bytes_of(out).contains("R2")) << prompts.texts().join("\n").toStdString();
        EXPECT_FALSE(bytes_of(out).contains("R1"));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM receipt WHERE output_flg = 1"), 2);
    }
}

// Every place of the main window where an edit meets another PC's export of
// its lines: one title, the refusal's own text with the offer to settle that
// export (answered No here), nothing stored, and no report in the error log
// (a refusal is no fault).
TEST_F(ExportGuardTest, EveryRefusalHasOneTitleItsTextAndNoErrorReport) {
    con().execute("INSERT INTO receipt (id, status, receipt_date, amount, kari_kanjo) "
                  "VALUES (7, 'analyzed', '2025-04-01', 1100, '消耗品費')");
    w->reload_table();
    auto select_receipt = [&] {
        QTableView* t = w->receipt_list->table;
        t->clearSelection();
        t->selectionModel()->select(t->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    open_passbook_statement();
    SalaryRepository sr(db);
    const qint64 ledger = sr.create_statement("台帳.pdf", {}, "2025-04-25");
    sr.replace_lines(ledger, {{{"emp_name", "山田"}, {"salary", 1100}, {"net_pay", 1100}}});
    w->payroll_page->reload_statements();
    w->payroll_page->select_statement(ledger);

    const struct {
        const char* place;
        const char* kind;
        const char* label;
        std::function<void()> act;
        const char* unchanged;  // SQL: 1 while nothing was stored
    } places[] = {
        {"receipt list 確定", export_kind::RECEIPT, "領収書",
         [&] {
             select_receipt();
             w->receipt_list->btn_confirm->click();
         },
         "SELECT COUNT(*) FROM receipt WHERE status = 'analyzed'"},
        {"receipt list 削除", export_kind::RECEIPT, "領収書",
         [&] {
             select_receipt();
             prompts.answer(true);
             w->receipt_list->btn_delete->click();
         },
         "SELECT COUNT(*) FROM receipt"},
        {"receipt input 保存", export_kind::RECEIPT, "領収書",
         [&] {
             w->_open_in_input_mode(7);
             w->input_tab->f_tekiyo->setText("打合せ");
             w->input_tab->btn_save->click();
         },
         "SELECT COUNT(*) FROM receipt WHERE COALESCE(tekiyo, '') = ''"},
        {"passbook 確定", export_kind::PASSBOOK, "通帳", [&] { w->bank_page->page->confirm(); },
         "SELECT COUNT(*) FROM bank_statement WHERE status = 'analyzed'"},
        {"passbook 削除", export_kind::PASSBOOK, "通帳",
         [&] {
             prompts.answer(true);
             w->bank_page->page->delete_statement();
         },
         "SELECT COUNT(*) FROM bank_statement"},
        {"payroll 削除", export_kind::PAYROLL, "給与",
         [&] {
             prompts.answer(true);
             w->payroll_page->delete_statement();
         },
         "SELECT COUNT(*) FROM salary_statement"},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.place);
        QFile::remove(error_log_path());
        const qint64 other = running_elsewhere(p.kind);
        prompts.clear();
        p.act();
        ASSERT_NE(prompts.last("question"), nullptr) << prompts.texts().join("\n").toStdString();
        EXPECT_EQ(prompts.last("question")->title, "弥生CSV出力中");
        EXPECT_TRUE(prompts.last("question")->text.startsWith(
            QString("この顧客の%1の弥生CSV出力が別の画面で実行中のため（PC-B の 佐藤、").arg(p.label)))
            << prompts.last("question")->text.toStdString();
        EXPECT_TRUE(prompts.last("question")->text.endsWith("片付けますか？"));
        EXPECT_EQ(scalar(p.unchanged), 1);
        EXPECT_FALSE(QFileInfo::exists(error_log_path()));
        ended(other);
    }
}

}  // namespace
