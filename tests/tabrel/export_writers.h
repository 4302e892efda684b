/*
 * Builds a list of cases whose steps share nothing but the client file: each function gets the
 * database path, and ids made while filling are looked up again later instead of being passed on.
 * A caller fills a file first, because the other steps work on the rows stored there, and then
 * exports, marks or edits in the order it wants to try. The SQL strings are run by the caller, to
 * count what is left or to play the other connection.
 */
#pragma once
// Every Yayoi writer of the program as a table: two 1,100-yen lines of its
// kind stored in a client, the export the program runs on what is still to be
// written, and the edit of the first line that its page or view makes.
#include "orvane/core/bank_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/package_writer.h"
#include "orvane/workspace/inline_grid_edit.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <stdexcept>

namespace orvane::test {

// Opens a new connection on each call, so a step sees what is stored in the file, not the state of
// an earlier step's connection.
inline sql::Database client(const QString& db) { return sql::Database::open(db, sql::OpenMode::ReadWrite); }

// The cases fill this struct by position, so the order of the members matters: still_to_write and
// written_elsewhere are neighbours of the same type, and swapping them would still compile. Check
// edit and edited before use, since the receipt case leaves both null and calling an empty
// std::function throws std::bad_function_call.
struct WriterCase {
    const char* name;
    // Needs a client file whose tables exist: the receipt and package cases use plain INSERTs and
    // create none.
    std::function<void(const QString& db)> fill;
    // The export; what it returns is the number of lines written.
    std::function<int(const QString& db, const QString& out)> run;
    // The unit differs by case. Passbook, card and payroll store two lines under one statement and
    // count statements, so this number can't be compared directly with the lines that run returns.
    const char* still_to_write;  // SQL: lines (or statements) not yet written
    // Another connection's export of one of the lines meanwhile.
    const char* written_elsewhere;
    // The first line changed (its debit account to 雑費; on a wage ledger the
    // employee's name) through the road the page or view takes to store an
    // edit; none for receipts, whose roads live in the main window.
    std::function<void(const QString& db)> edit;
    // The count can stand for yes or no because fill gives no row the new value and edit changes a
    // single row.
    const char* edited;  // SQL: 1 when the first line holds the change
};

// The lambdas capture nothing, so one list can serve many client files, and a case can be run
// again on a fresh one.
inline QList<WriterCase> writer_cases() {
    return {
        {"receipt",
         [](const QString& db) {
             auto con = client(db);
             // The ids are set by hand because written_elsewhere names id 1. The date is joined
             // from the id, 1 giving 2025-04-01, which works for one-digit ids only.
             for (int id : {1, 2})
                 con.execute("INSERT INTO receipt (id, status, receipt_date, amount, kari_kanjo, kari_zei) "
                             "VALUES (?, 'confirmed', '2025-04-0' || ?, 1100, '消耗品費', '課税仕入')",
                             {id, id});
         },
         [](const QString& db, const QString& o) { return YayoiReceiptExporter(db).export_(o).total_rows; },
         "SELECT COUNT(*) FROM receipt WHERE output_flg = 0",
         "UPDATE receipt SET status = 'exported', output_flg = 1 WHERE id = 1",
         nullptr, nullptr},
        {"passbook",
         [](const QString& db) {
             BankAccount a;
             a.name = "普通";
             // The account comes first, as both the statement and its lines are stored under its
             // id.
             const qint64 acc = BankAccountRepository(db).save(a);
             PassbookRepository repo(db);
             QList<QVariantMap> lines;
             for (const char* d : {"2025-04-01", "2025-04-02"})
                 lines << QVariantMap{{"txn_date", d},          {"direction", "out"},   {"amount", 1100},
                                      {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入"}, {"kasi_kanjo", "普通預金"}};
             // Both lines hang on this one statement, so marking it exported from elsewhere takes
             // the two together, unlike the receipt case, where one line is left.
             const qint64 s = repo.create_statement(acc, "p.png", {});
             repo.replace_lines(s, acc, lines);
             repo.update_statement(s, {{"status", "confirmed"}});
         },
         [](const QString& db, const QString& o) {
             // run is given paths only, so the account is found again; fill made just one, and MIN
             // picks it.
             const qint64 acc = client(db).scalar("SELECT MIN(id) FROM bank_account").toLongLong();
             return export_account(db, acc, {}, o).total_rows;
         },
         "SELECT COUNT(*) FROM bank_statement WHERE output_flg = 0",
         "UPDATE bank_statement SET status = 'exported', output_flg = 1",
         [](const QString& db) {
             PassbookRepository repo(db);
             const qint64 s = client(db).scalar("SELECT MIN(id) FROM bank_statement").toLongLong();
             const qint64 acc = client(db).scalar("SELECT MIN(id) FROM bank_account").toLongLong();
             // The whole list is read and handed back with one value changed, so the second line
             // goes through the replacement as it was.
             QList<QVariantMap> lines = repo.get_lines(s);
             lines[0].insert("kari_kanjo", "雑費");
             repo.replace_lines(s, acc, lines);
         },
         "SELECT COUNT(*) FROM bank_line WHERE kari_kanjo = '雑費'"},
        {"card",
         [](const QString& db) {
             CcRepository repo(db);
             QList<QVariantMap> uses;
             for (const char* d : {"2025-04-01", "2025-04-02"})
                 uses << QVariantMap{{"use_date", d},
                                     {"payee", "文具店"},
                                     {"amount", 1100},
                                     {"kari_kanjo", "消耗品費"},
                                     {"kari_zei", "課税仕入"}};
             // The statement is made before its lines because replace_lines needs its id; the
             // status is confirmed last, with the lines in place.
             const qint64 s = repo.create_statement("c.png", {}, "カード", "未払金", {}, "2025-04-30");
             repo.replace_lines(s, uses);
             repo.update_statement(s, {{"status", "confirmed"}});
         },
         [](const QString& db, const QString& o) { return export_statements(db, {}, std::nullopt, o).total_rows; },
         "SELECT COUNT(*) FROM cc_statement WHERE output_flg = 0",
         "UPDATE cc_statement SET status = 'exported', output_flg = 1",
         [](const QString& db) {
             CcRepository repo(db);
             const qint64 s = client(db).scalar("SELECT MIN(id) FROM cc_statement").toLongLong();
             QList<QVariantMap> uses = repo.get_lines(s);
             // insert overwrites the value under an existing key. Index 0 relies on fill having
             // stored lines.
             uses[0].insert("kari_kanjo", "雑費");
             repo.replace_lines(s, uses);
         },
         "SELECT COUNT(*) FROM cc_line WHERE kari_kanjo = '雑費'"},
        {"invoice",
         [](const QString& db) {
             InvoiceRepository repo(db);
             for (const char* d : {"2025-04-01", "2025-04-02"}) {
                 // Each pass makes an invoice of its own with its own output_flg, so one can be
                 // written elsewhere while the other still waits. add returns the id under which
                 // update then sets the date, amount and accounts.
                 const qint64 id = repo.add("sales", "f.pdf", "", "");
                 repo.update(id, {{"inv_date", d},
                                  {"amount", 1100},
                                  {"kari_kanjo", "売掛金"},
                                  {"kasi_kanjo", "売上高"},
                                  {"kasi_zei", "課税売上"},
                                  {"status", "confirmed"}});
             }
         },
         [](const QString& db, const QString& o) { return invoice::export_invoices(db, "sales", o); },
         "SELECT COUNT(*) FROM invoice WHERE output_flg = 0",
         "UPDATE invoice SET status = 'exported', output_flg = 1 WHERE id = (SELECT MIN(id) FROM invoice)",
         [](const QString& db) {
             const qint64 id = client(db).scalar("SELECT MIN(id) FROM invoice").toLongLong();
             // An invoice is a single row, so the changed field alone is passed, with no list to
             // read and put back.
             InvoiceRepository(db).update(id, {{"kari_kanjo", "雑費"}});
         },
         "SELECT COUNT(*) FROM invoice WHERE kari_kanjo = '雑費'"},
        {"payroll",
         [](const QString& db) {
             SalaryRepository repo(db);
             const qint64 s = repo.create_statement("w.pdf", {}, "2025-04-25");
             QList<QVariantMap> emps;
             for (const char* name : {"山田", "佐藤"})
                 emps << QVariantMap{{"emp_name", name}, {"salary", 1100}, {"net_pay", 1100}};
             // No status is set here, unlike the passbook and card cases: run picks ledgers by
             // output_flg alone.
             repo.replace_lines(s, emps);
         },
         [](const QString& db, const QString& o) {
             // The page offers the ledgers not yet written.
             QList<qint64> ids;
             // The ids are collected before the export begins, so a ledger written elsewhere in
             // between would still be in the list. If none is left, the export is called with an
             // empty list.
             for (const QVariantMap& r : client(db).query("SELECT id FROM salary_statement WHERE output_flg = 0"))
                 ids << r.value("id").toLongLong();
             return export_salary(db, o, ids).total_rows;
         },
         "SELECT COUNT(*) FROM salary_statement WHERE output_flg = 0",
         "UPDATE salary_statement SET status = 'exported', output_flg = 1",
         [](const QString& db) {
             SalaryRepository repo(db);
             const qint64 s = client(db).scalar("SELECT MIN(id) FROM salary_statement").toLongLong();
             QList<QVariantMap> emps = repo.get_lines(s);
             // Wage lines are filled without a debit account, so the name is what changes, from 山田
             // to 山田太郎.
             emps[0].insert("emp_name", "山田太郎");
             repo.replace_lines(s, emps);
         },
         "SELECT COUNT(*) FROM salary_line WHERE emp_name = '山田太郎'"},
        {"package",
         [](const QString& db) {
             auto con = client(db);
             // These rows are counted without a flag: a line leaves the table once written, which
             // is why the count takes all rows and the other connection's export is played by a
             // DELETE.
             for (const char* d : {"2025/04/01", "2025/04/02"})
                 con.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kari_kanjo_name, "
                             "kari_zei_kubun, kasi_kanjo_name, kingaku, status) "
                             "VALUES (1, ?, '消耗品費', '課税仕入', '普通預金', 1100, 'ok')",
                             {QString(d)});
         },
         [](const QString& db, const QString& o) { return tabrel::YayoiCsvExporter(db).export_(o).total_rows; },
         "SELECT COUNT(*) FROM conv_shiwake",
         "DELETE FROM conv_shiwake WHERE id = (SELECT MIN(id) FROM conv_shiwake)",
         [](const QString& db) {
             // The grids' road; the lowest line still stored (written ones leave).
             const qint64 id = client(db).scalar("SELECT MIN(id) FROM conv_shiwake").toLongLong();
             // A refused edit throws, so that a case can't carry on as if the change had been
             // stored.
             if (!tabrel::commit_cell(db, id, "kari_kanjo_name", "雑費")) throw std::runtime_error("not stored");
         },
         "SELECT COUNT(*) FROM conv_shiwake WHERE kari_kanjo_name = '雑費'"},
    };
}

}  // namespace orvane::test
