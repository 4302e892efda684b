// The export history gives each file the total of the file itself (the
// debit side of its rows), whichever writer made it; and a statement's id,
// the voucher number of its entry, is never given again once the statement
// left the list.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/export_log.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/package_writer.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// The file's debit amounts (field I of each row), read back from its bytes.
qint64 debit_side(const QString& path) {
    QFile f(path);
    // The -1 marks a file that can't be opened, so a missing file is told apart from one whose
    // rows add up to 0.
    if (!f.open(QIODevice::ReadOnly)) return -1;
    qint64 sum = 0;
    // The last row also ends in a line break, and skipping empty parts drops the empty piece
    // behind it. A line break inside a field would cut its row in two.
    for (QString line : cp932::decode_replace(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        // Drops the row's outer quotes, so that splitting on quote-comma-quote leaves bare fields:
        // "2000","","x" becomes 2000","","x and then 2000, an empty field and x. This holds only
        // while every field is quoted.
        line = line.mid(1, line.size() - 2);
        // Index 8 counts from zero and is the ninth field. A row with fewer fields, or with text
        // there that is no whole number, adds 0 instead of failing.
        sum += line.split(QStringLiteral("\",\"")).value(8).toLongLong();
    }
    return sum;
}

class ExportFiguresTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = named_client("clients/a.db", QStringLiteral("田中商店"), 2025);
        // The card case books a use to 車両費. OR IGNORE leaves the row alone if the client file
        // already has it.
        sql::Database::open(db).execute(
            "INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, is_valid) VALUES('車両費', '費用', 1)");
    }
    // Looks the export up by bare file name, without its folder, so each writer needs a file name
    // of its own within the one client file.
    double history_total(const QString& file) {
        return sql::Database::open(db)
            .scalar("SELECT total_amount FROM output_hist WHERE filename = ?", {QFileInfo(file).fileName()})
            .toDouble();
    }
    QString db;
};

// All writers run in turn on the same client file. Each entry stores its own data, exports it and
// returns the recorded total, and the loop at the end compares that with the sum read back from
// the file.
TEST_F(ExportFiguresTest, EveryWritersHistoryGivesItsFilesTotal) {
    struct Writer {
        // Also gives the output file its name, so it has to differ from entry to entry.
        const char* name;
        // Writes its file at path and gives the total its history (or its result) holds.
        std::function<double(ExportFiguresTest&, const QString& path)> write;
    };
    const std::vector<Writer> writers = {
        {"passbook",
         [this](ExportFiguresTest&, const QString& path) {
             BankAccount a;
             a.name = QStringLiteral("三菱普通");
             a.id = BankAccountRepository(db).save(a);
             PassbookRepository pb(db);
             const qint64 s = pb.create_statement(a.id, "p.png", {});
             // One deposit and one withdrawal, each with its own debit account. The debits come to
             // 30000 + 8800 = 38800, while the net movement is 21200, so a history holding the
             // balance change would not match the file.
             pb.replace_lines(s, a.id,
                              {{{"txn_date", "2025-05-01"}, {"direction", "in"}, {"amount", 30000.0},
                                {"description", "ﾌﾘｺﾐ"}, {"kari_kanjo", "普通預金"}, {"kasi_kanjo", "売上高"}},
                               {{"txn_date", "2025-05-02"}, {"direction", "out"}, {"amount", 8800.0},
                                {"description", "ﾃﾞﾝｷ"}, {"kari_kanjo", "水道光熱費"}, {"kasi_kanjo", "普通預金"}}});
             export_statement(db, a, s, {}, path);
             return history_total(path);
         }},
        {"card",
         [this](ExportFiguresTest&, const QString& path) {
             CardAccount c;
             c.name = QStringLiteral("法人カード");
             c.id = CardAccountRepository(db).save(c);
             CcRepository cc(db);
             const qint64 s = cc.create_statement("c.png", {}, c.name, "未払金", {}, "2025-05-27", c.id);
             // The use of -1100 separates two ways of adding up: 28600 with its sign, 30800
             // without. The history has to treat it the way the file's rows do.
             cc.replace_lines(s, {{{"use_date", "2025-05-02"}, {"payee", "文具のミドリ"}, {"amount", 5500.0},
                                   {"kari_kanjo", "消耗品費"}},
                                  {{"use_date", "2025-05-10"}, {"payee", "ENEOS"}, {"amount", 24200.0},
                                   {"kari_kanjo", "車両費"}},
                                  {{"use_date", "2025-05-12"}, {"payee", "文具のミドリ"}, {"amount", -1100.0},
                                   {"kari_kanjo", "消耗品費"}}});
             export_card_statement(db, c, s, {}, path);
             return history_total(path);
         }},
        {"purchase invoices",
         [this](ExportFiguresTest&, const QString& path) {
             InvoiceRepository inv(db);
             const qint64 id = inv.add("purchase", "fee.png", {}, {});
             // The withholding tax of 10210 would leave 99790 of the 110000 to pay, so a total
             // taken after the tax would differ from the full expense.
             inv.update(id, {{"inv_date", "2025-05-31"}, {"partner", "山田税理士事務所"}, {"amount", 110000.0},
                             {"withholding_tax", 10210.0}, {"kari_kanjo", "支払報酬"}, {"kari_zei", "課税仕入"},
                             {"kasi_kanjo", "買掛金"}, {"invoice_no", "T1234567890123"}, {"qualified", 1},
                             {"status", "confirmed"}});
             invoice::export_and_record(db, "purchase", path, {});
             return history_total(path);
         }},
        {"payroll",
         [this](ExportFiguresTest&, const QString& path) {
             SalaryRepository sr(db);
             const qint64 s = sr.create_statement("台帳.pdf", {}, "2025-04-25", "4月分給与");
             // No deductions here: 800000 + 12000 is the net pay of 812000.
             sr.replace_lines(s, {{{"emp_name", "高橋"}, {"salary", 800000.0}, {"commute", 12000.0},
                                   {"net_pay", 812000.0}}});
             MainWindow w;
             w.open_db(db);
             PayrollPage* page = w.payroll_page;
             // The list is read again first, so that the statement just stored is there to be
             // selected.
             page->reload_statements();
             page->select_statement(s);
             // The answer is queued before the export starts, because the export asks for its file
             // while it runs.
             prompts.answer(path);
             page->export_csv();
             return history_total(path);
         }},
        {"receipts",
         [this](ExportFiguresTest&, const QString& path) {
             auto con = sql::Database::open(db);
             // A receipt with two tax rates, whose parts 2160 and 1080 add up to the amount of
             // 3240. However the rows are divided, their debits should give that sum.
             con.exec("INSERT INTO receipt(status, receipt_date, shop_name, amount, kari_kanjo, kari_zei, kasi_kanjo,"
                      " amount_10, tax_10, amount_8, tax_8) VALUES"
                      " ('confirmed', '2025-05-03', 'みどり商店', 3240, '消耗品費', '課税仕入', '現金', 2160, 196, 1080, 80)");
             con.close();
             // The total is taken from the exporter's result here, not from the history.
             return double(YayoiReceiptExporter(db).export_(path).total_amount);
         }},
        {"package",
         [this](ExportFiguresTest&, const QString& path) {
             auto con = sql::Database::open(db);
             // Both entries point to the import row with id 1, which is therefore inserted first.
             // Their amounts make 51200.
             con.exec("INSERT INTO rawdata_file_hist (id, filename, loaded_at) VALUES (1, 'a.csv', '2025/05/31 10:00:00');"
                      "INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kingaku, kari_kanjo_name, kasi_kanjo_name,"
                      " status) VALUES (1, '2025/05/01', 1200, '支払手数料', '普通預金', 'ok'),"
                      " (1, '2025/05/02', 50000, '普通預金', '売上高', 'ok')");
             con.close();
             return double(tabrel::YayoiCsvExporter(db).export_(path).total_amount);
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const QString file = path(QStringLiteral("out/%1.csv").arg(w.name));
        QDir().mkpath(path("out"));
        const double recorded = w.write(*this, file);
        // On failure the dialog texts are printed, since a refused export explains itself there.
        EXPECT_TRUE(QFileInfo::exists(file)) << prompts.texts().join('\n').toStdString();
        // The totals are whole yen, so the cast from double loses nothing. If the file is missing,
        // debit_side gives -1 and this check fails too.
        EXPECT_EQ(qint64(recorded), debit_side(file));
    }
}

// A statement that left the list (written, or deleted) keeps its id taken:
// the next statement of its kind is numbered on, so no two files carry one
// voucher number, also in a client file made before ids were kept.
TEST_F(ExportFiguresTest, StatementIdsAreNeverGivenTwice) {
    struct Kind {
        const char* table;
        const char* line_table;
        const char* category;
        std::function<qint64(const QString& db)> make;
    };
    const std::vector<Kind> kinds = {
        {"bank_statement", "bank_line", "通帳", [](const QString& db) { return PassbookRepository(db).create_statement(1, "p.png", {}); }},
        {"cc_statement", "cc_line", "クレジット",
         [](const QString& db) { return CcRepository(db).create_statement("c.png", {}); }},
        {"salary_statement", "salary_line", "給与",
         [](const QString& db) { return SalaryRepository(db).create_statement("s.pdf", {}); }},
    };
    // The bool becomes 0 or 1 in the file name, so each round works on its own client file.
    for (const bool older : {false, true}) {
        const QString file = named_client(QStringLiteral("clients/ids %1.db").arg(older), QStringLiteral("田中商店"));
        if (older) {
            // Tables of a client made before: ids given by rowid alone.
            auto con = sql::Database::open(file);
            for (const Kind& k : kinds) {
                // The table definition is read before the drop, which removes it from
                // sqlite_master.
                QString ddl = con.scalar("SELECT sql FROM sqlite_master WHERE name = ?", {QString::fromLatin1(k.table)}).toString();
                // Without AUTOINCREMENT, SQLite normally gives the highest existing rowid plus
                // one, so deleting the newest statement would free its id for the next.
                ddl.replace(" AUTOINCREMENT", "");
                con.exec(QStringLiteral("DROP TABLE %1").arg(k.table));
                con.exec(ddl);
            }
        }
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.table) + (older ? " (older file)" : ""));
            // With ids 1 and 2 here, a plain rowid table would hand out 2 again once the second
            // statement is deleted.
            const qint64 first = k.make(file);
            const qint64 second = k.make(file);
            // The second written and gone with its export, the history naming it.
            export_log::record_path(file, QString::fromUtf8(k.category), "t", QStringLiteral("%1.csv").arg(k.table), 2, 0,
                                    {second});
            statement_store::delete_statement(file, k.table, k.line_table, second);
            if (older) init_db(file).close();  // the next open keeps the ids
            EXPECT_GT(k.make(file), second);
            // Every statement deleted, the file opened again: still numbered on.
            auto con = sql::Database::open(file);
            con.execute(QStringLiteral("DELETE FROM %1").arg(k.table));
            con.close();
            init_db(file).close();
            // The third statement got at least second + 1 and was deleted without an export
            // recorded here. In the example it was 3, so the next must be 4 or more, even though
            // the table was empty when the file was opened again.
            EXPECT_GT(k.make(file), second + 1);
            EXPECT_GT(second, first);
        }
    }
}

}  // namespace
