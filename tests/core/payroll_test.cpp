/*
 * Follows payroll from a stored ledger to the journal file. SalaryRepository keeps a ledger and
 * its employee lines, build_statement_rows turns them into one compound entry,
 * build_journal_preview shows that entry with its sides paired, and export_salary writes balanced
 * ledgers as CP932 CSV and marks them afterwards. The worker tests run PayrollAnalyzeWorker in a
 * thread against a fake HTTP server: a matching ledger PDF beside the database is read directly,
 * and pages it cannot settle go to the model. The fixtures make a new client database for a test,
 * and a replaced PDF renderer has to be put back.
 */
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/payroll.h"
#include "orvane/core/usage_meter.h"
#include "orvane/core/workers.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/pdf_renderer.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/core/pdf_fixture.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

// Mind the order of the arguments: net comes before type, and commute and cash follow it. Nothing
// checks that the amounts agree, which the tests use to build entries that do not balance.
QVariantMap emp(const QString& name, double salary, double social = 0, double itax = 0, double rtax = 0,
                double net = 0, const QString& type = "staff", double commute = 0, double cash = 0) {
    return {{"emp_name", name},     {"emp_type", type},    {"salary", salary},         {"commute", commute},
            {"social_ins", social}, {"income_tax", itax},  {"resident_tax", rtax},    {"net_pay", net},
            {"cash_pay", cash}};
}

// The expected 25 fields of one row that books a single side. The other side keeps an empty
// account, the tax category 対象外 and amount 0. The positions used further down are 4 and 10 for the
// accounts, 8 and 14 for the amounts, 9 for the debit tax and 16 for the description.
QStringList row(const QString& flag, const QString& no, const QString& date, bool debit, const QString& kanjo,
                const QString& hojo, const QString& zei, const QString& amount, const QString& desc) {
    const QString z = "対象外";
    return {flag, no, "", date, debit ? kanjo : "", debit ? hojo : "", "", debit ? zei : z, debit ? amount : "0", "0",
            debit ? "" : kanjo, debit ? "" : hojo, "", debit ? z : zei, debit ? "0" : amount, "0",
            desc, "", "", "3", "", "", "0", "0", "no"};
}

// Turns rows into plain strings, so one comparison covers the number of rows, their order and the
// fields that are written.
QList<QStringList> fields_of(const std::vector<YayoiRow>& rows) {
    QList<QStringList> out;
    for (const YayoiRow& r : rows) out << r.fields();
    return out;
}

// EXPECT_TRUE does not stop the test: a file that cannot be opened is reported here and then gives
// empty bytes to the comparison.
QByteArray read_all(const QString& p) {
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Gives a test an initialised client database, known by its path. Repositories, exports and direct
// SQL open it on their own, so what they see of each other has gone through the file.
class PayrollTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("client.db");
        // The connection that init_db returns is closed at once, so none is left open while the
        // tests open the same file by its path.
        init_db(db).close();
    }
    QString db;
};

TEST_F(PayrollTest, StoreKeepsLedgersAndLines) {
    SalaryRepository repo(db);
    // The source is given with a folder and only its last part is stored. The worker later looks
    // for a PDF of that name beside the database, so a path in it would get in the way.
    const qint64 a = repo.create_statement("../x/台帳.pdf", {"/p/台帳_p01.png"}, "2025-04-25", "4月分給与");
    const qint64 b = repo.create_statement("csv_import", {});
    auto s = repo.get_statement(a);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->src_name, "台帳.pdf");
    // The page list is stored as JSON with non-ASCII characters escaped; pages() turns it back
    // into the original paths. A ledger without images holds an empty array, not an empty string.
    EXPECT_EQ(s->image_paths, "[\"/p/\\u53f0\\u5e33_p01.png\"]");
    EXPECT_EQ(s->pages(), QStringList{"/p/台帳_p01.png"});
    EXPECT_EQ(repo.get_statement(b)->image_paths, "[]");
    ASSERT_EQ(repo.list_statements().size(), 2);

    // A line may be incomplete: a number may come as text, a blank one counts as 0, and a missing
    // type becomes staff.
    QVariantMap partial{{"emp_name", "佐藤"}, {"salary", "1200"}, {"commute", ""}};
    ASSERT_TRUE(repo.replace_lines(a, {emp("山田", 300, 40, 8, 12, 240, "officer"), partial}));
    const auto lines = repo.get_lines(a);
    ASSERT_EQ(lines.size(), 2);
    // Line numbers start at 0, so the second line has number 1. Storing lines also moves the
    // ledger to the status analyzed.
    EXPECT_EQ(lines[0]["emp_type"].toString(), "officer");
    EXPECT_EQ(lines[1]["line_no"].toInt(), 1);
    EXPECT_EQ(lines[1]["emp_type"].toString(), "staff");
    EXPECT_EQ(lines[1]["salary"].toDouble(), 1200);
    EXPECT_EQ(lines[1]["commute"].toDouble(), 0);
    EXPECT_EQ(repo.get_statement(a)->status, "analyzed");

    repo.update_statement(a, {{"pay_date", "2025-05-25"}, {"status", "confirmed"}});
    EXPECT_EQ(repo.get_statement(a)->pay_date, "2025-05-25");
    // Column names cannot be bound as SQL parameters, so a key that is not one of the ledger's
    // columns has to be refused with an exception before a statement is built from it.
    EXPECT_THROW(repo.update_statement(a, {{"output_flg; DROP TABLE salary_line", 1}}), std::invalid_argument);

    // Deleting a ledger takes its lines along; otherwise they would stay behind without an owner.
    repo.delete_statement(a);
    EXPECT_FALSE(repo.get_statement(a));
    EXPECT_TRUE(repo.get_lines(a).isEmpty());
    // A ledger that is gone takes no lines.
    EXPECT_FALSE(repo.replace_lines(a, {emp("山田", 300)}));
    EXPECT_TRUE(repo.get_lines(a).isEmpty());
}

TEST_F(PayrollTest, CompoundEntryRunsEmployeeByEmployee) {
    const auto& d = DEFAULT_ACCTS();
    // Four cases in one ledger: full deductions, a blank name that is skipped in spite of its 500,
    // an officer without deductions, and an employee with nothing but 0. Seven rows remain, five
    // for 社員A and two for 社員B.
    const QList<QVariantMap> lines{emp("社員A", 300, 40, 8, 12, 240), emp("  ", 500, 0, 0, 0, 500),
                                   emp("社員B", 200, 0, 0, 0, 200, "officer"), emp("社員C", 0, 0, 0, 0, 0)};
    const auto rows = fields_of(build_statement_rows(lines, "7", "2025/04/25", d, "課対仕入10%", "4月分給与"));
    const QString da = "4月分給与 社員A", db_ = "4月分給与 社員B";
    // The flag ties the rows into one voucher: 2110 opens it, 2100 continues and 2101 closes it,
    // across employees and not once for each. Amounts of 0 give no row, and the pay rows stay 対象外
    // whatever tax category was passed in.
    const QList<QStringList> want{
        row("2110", "7", "2025/04/25", true, "給料手当", "", "対象外", "300", da),
        row("2100", "7", "2025/04/25", false, "法定福利費", "", "対象外", "40", da),
        row("2100", "7", "2025/04/25", false, "預り金", "源泉所得税/給与", "対象外", "8", da),
        row("2100", "7", "2025/04/25", false, "預り金", "住民税", "対象外", "12", da),
        row("2100", "7", "2025/04/25", false, "未払金", "給与", "対象外", "240", da),
        row("2100", "7", "2025/04/25", true, "役員報酬", "", "対象外", "200", db_),
        row("2101", "7", "2025/04/25", false, "未払金", "給与", "対象外", "200", db_),
    };
    EXPECT_EQ(rows, want);

    // One row: the one-row flag; travel with its tax category, rounding half to even.
    auto one = fields_of(build_statement_rows({emp("社員A", 1234.5, 0, 0, 0, 0, "x")}, "1", "", {}, "課対仕入10%"));
    ASSERT_EQ(one.size(), 1);
    // With an empty account map the default accounts are used, and with an empty note the
    // description is the name alone. The type here is neither staff nor officer and is booked as
    // 役員報酬. 1234.5 lies halfway and goes to the even 1234.
    EXPECT_EQ(one[0], row("2111", "1", "", true, "役員報酬", "", "対象外", "1234", "社員A"));
    auto travel = fields_of(build_statement_rows({emp("社員A", 1235.5, 0, 0, 0, 0, "staff", 500, 3)}, "1", "", {},
                                                 "課税対応仕入10%", QString(60, QChar(u'長'))));
    // Pay, travel and cash give a row each; the zero deductions and the zero net give none.
    ASSERT_EQ(travel.size(), 3);
    EXPECT_EQ(travel[0][8], "1236");
    EXPECT_EQ(travel[1][4], "旅費交通費");
    // The client's own purchase name in the one spelling of every writer.
    EXPECT_EQ(travel[1][7], "課対仕入込10%");
    EXPECT_EQ(travel[1][9], "0");
    EXPECT_EQ(travel[2][4], "現金");
    // Descriptions are cut at 48 characters. A note of 60 characters uses up the room, so the
    // employee's name no longer appears.
    EXPECT_EQ(travel[0][16], QString(48, QChar(u'長')));
    // 0.4 rounds to 0, so the row is dropped although the amount read is not zero. Without any row
    // the result is empty and no voucher with a flag is left over.
    EXPECT_TRUE(build_statement_rows({emp("社員A", 0, 0, 0, 0, 0), emp("社員B", 0.4)}, "1", "", d, "").empty());
}

// An employee on leave (deductions, no pay) is booked, a net below zero is
// the employee's debt (立替金), and only an employee of all 0 is left out,
// by the writer, the preview and the export alike.
TEST_F(PayrollTest, AnEmployeeWithoutPayIsBookedAndANegativeNetIsTheirDebt) {
    const auto& d = DEFAULT_ACCTS();
    // A negative net moves to the debit side with its sign turned. For 時短一郎, 10,000 - 40,000 - 500
    // = -30,500, so the debits 10,000 + 30,500 equal the credits 40,000 + 500.
    const struct {
        const char* what;
        QVariantMap line;
        QStringList rows;  // "debit/credit account amount" of each row
    } cases[] = {
        {"on leave", emp("休職花子", 0, 40000, 0, 0, -40000), {"D 立替金 40000", "C 法定福利費 40000"}},
        {"pay below deductions", emp("時短一郎", 10000, 40000, 0, 500, -30500),
         {"D 給料手当 10000", "D 立替金 30500", "C 法定福利費 40000", "C 預り金 500"}},
        {"all zero", emp("無給次郎", 0), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // employee_booked has to agree with the rows: it is true exactly for the cases that
        // produce some, so a caller can count employees without building the entry.
        EXPECT_EQ(employee_booked(c.line), !c.rows.isEmpty());
        QStringList got;
        // A row fills one side only, so a debit amount above 0 is enough to tell which side it is.
        for (const YayoiRow& r : build_statement_rows({c.line}, "1", "2025/05/25", d, "課対仕入10%"))
            got << (r.kari_amount > 0 ? "D " + r.kari_kanjo + " " + QString::number(r.kari_amount)
                                      : "C " + r.kasi_kanjo + " " + QString::number(r.kasi_amount));
        EXPECT_EQ(got, c.rows);
        const QList<SalaryPreviewLine> preview = build_journal_preview({c.line}, d, "課対仕入10%");
        EXPECT_EQ(preview.isEmpty(), c.rows.isEmpty());
        if (!preview.isEmpty()) EXPECT_TRUE(preview.last().balanced);
    }

    // A ledger with the employee on leave beside one with pay: written whole and balanced.
    SalaryRepository repo(db);
    const qint64 id = repo.create_statement("ledger.pdf", {}, "2025-05-25", "5月分給与");
    // 山田太郎 gives five rows (pay, three deductions, net) and 休職花子 two, which makes the 7 checked
    // below. The third employee adds neither a row nor to the count of employees.
    repo.replace_lines(id, {emp("山田太郎", 300000, 45000, 6000, 12000, 237000), emp("休職花子", 0, 40000, 0, 0, -40000),
                            emp("無給次郎", 0)});
    const QString out = path("salary.csv");
    const SalaryExportResult res = export_salary(db, out, {id});
    EXPECT_EQ(res.employees, 2);
    EXPECT_EQ(res.total_rows, 7);
    EXPECT_TRUE(res.warnings.isEmpty()) << res.warnings.join('|').toStdString();
    const QString file = cp932::decode_replace(read_all(out));
    // The match runs from the debit account to the debit amount, so it fails if 立替金 lands on the
    // credit side or picks up a sub-account.
    EXPECT_TRUE(file.contains(R"("立替金","","","対象外","40000")")) << file.toStdString();
    EXPECT_EQ(repo.get_statement(id)->status, "exported");
}

TEST_F(PayrollTest, PreviewPairsSidesAndChecksBalance) {
    // Debits are 300 + 10 and credits 40 + 8 + 12 + 250, both 310. Two debits stand beside four
    // credits in order, so the employee takes four lines, the last two with an empty debit side,
    // and the grand total makes five.
    auto p = build_journal_preview({emp("社員A", 300, 40, 8, 12, 250, "staff", 10)}, {}, "課対仕入10%");
    ASSERT_EQ(p.size(), 5);
    EXPECT_EQ(p[0].kari_kanjo, "給料手当");
    EXPECT_EQ(p[0].kasi_kanjo, "法定福利費");
    EXPECT_EQ(p[1].kari_zei, "課対仕入10%");
    EXPECT_EQ(p[1].kasi_hojo, "源泉所得税/給与");
    EXPECT_EQ(p[3].kari_kanjo, "");
    EXPECT_EQ(p[3].kari_amount, 0);
    EXPECT_EQ(p[3].kasi_amount, 250);
    EXPECT_TRUE(p[0].emp_balanced);
    EXPECT_EQ(p[4].kind, "grand");
    EXPECT_EQ(p[4].kari_amount, 310);
    EXPECT_EQ(p[4].tekiyo, "賃金台帳 借貸合計（複合仕訳1件）");
    // The voucher number is the same on the lines and on the total, since the whole ledger is one
    // entry.
    for (const auto& l : p) EXPECT_EQ(l.denno, "1");

    // An employee agrees within 2 yen; the total only when the rows as
    // written (each rounded) are equal.
    const struct {
        // Against a debit of 300, a net of 298.5 is 1.5 off and agrees, while 298 is 2 off and
        // does not: the limit itself is excluded. The total is stricter. 298.5 is written as 298
        // and fails, but 299.5 and 300.4 are both written as 300 and pass.
        double net;
        bool agrees;
        bool total;
    } diffs[] = {{298.5, true, false}, {298, false, false}, {301.9, true, false}, {299.5, true, true},
                 {300.4, true, true}};
    for (const auto& c : diffs) {
        const auto q = build_journal_preview({emp("社員A", 300, 0, 0, 0, c.net)}, {}, "");
        EXPECT_EQ(q[0].emp_balanced, c.agrees) << c.net;
        EXPECT_EQ(q.last().balanced, c.total) << c.net;
    }
    // Each 1 yen apart agrees, the three together do not.
    const auto three = build_journal_preview(
        {emp("A", 100, 0, 0, 0, 99), emp("B", 100, 0, 0, 0, 99), emp("C", 100, 0, 0, 0, 99)}, {}, "");
    // The single differences stay below the tolerance, but the totals are 300 against 297. The
    // total line has to catch what the employees' own checks let through.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(three[i].emp_balanced);
    EXPECT_FALSE(three.last().balanced);
    // A gross pay alone does not agree, nor a net without pay; nobody usable gives nothing.
    EXPECT_FALSE(build_journal_preview({emp("A", 100)}, {}, "")[0].emp_balanced);
    // With a single side there is nothing to agree with: a net of 5 without pay fails, although
    // the tolerance is only missed by a few yen.
    EXPECT_FALSE(build_journal_preview({emp("A", 0, 0, 0, 0, 5)}, {}, "")[0].emp_balanced);
    // When no employee can be booked, the grand total line is left out too, so an empty preview
    // means there is nothing to write.
    EXPECT_TRUE(build_journal_preview({emp("A", 0), emp(" ", 100)}, {}, "").isEmpty());
}

TEST_F(PayrollTest, PreviewTotalsAreTheFileTotals) {
    // 100.5 + 100.5 against 201: equal as read, 200 against 201 as written.
    SalaryRepository repo(db);
    const qint64 sid = repo.create_statement("a.pdf", {}, "2025-04-25");
    // The halves go to the even 100 twice, so 社員A's debits are written as 200 against 201. With
    // 300 on both sides for 社員B the file would hold 500 against 501.
    const QList<QVariantMap> lines{emp("社員A", 100.5, 0, 0, 0, 201, "staff", 100.5), emp("社員B", 300, 0, 0, 0, 300)};
    repo.replace_lines(sid, lines);
    const auto p = build_journal_preview(lines, {}, "課対仕入10%");
    EXPECT_TRUE(p[0].emp_balanced);
    EXPECT_EQ(p.last().kari_amount, 500);
    EXPECT_EQ(p.last().kasi_amount, 501);
    EXPECT_FALSE(p.last().balanced);

    // The balance is worked out from the stored lines and gives the same totals as the preview.
    // The five rows are pay, travel and net for 社員A, and pay and net for 社員B.
    const SalaryBalance b = salary_entry_balance(db, sid);
    EXPECT_EQ(b.debit, 500);
    EXPECT_EQ(b.credit, 501);
    EXPECT_EQ(b.rows, 5);
    EXPECT_FALSE(b.balanced());
    // An entry that does not balance is never written; the ledger stays.
    const QString out = path("out.csv");
    // A refused ledger is counted as skipped and reported with the text of unbalanced_ledger_text,
    // built from the same balance. Its mark stays 0, so it can be exported after a correction.
    SalaryExportResult r = export_salary(db, out, {sid});
    EXPECT_EQ(r.total_rows, 0);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(r.warnings, QStringList{unbalanced_ledger_text(sid, b)});
    EXPECT_TRUE(r.warnings.value(0).contains("借方合計 500円 と貸方合計 501円")) << r.warnings.value(0).toStdString();
    EXPECT_FALSE(QFile::exists(out));  // nothing to write: no file
    EXPECT_EQ(repo.get_statement(sid)->output_flg, 0);

    // Once it balances as written, the file holds what the preview showed.
    repo.replace_lines(sid, {emp("社員A", 100.5, 0, 0, 0, 200, "staff", 100.5), lines[1]});
    // The preview is built from the lines as stored and not from the ones just passed in, so
    // rounding or conversion in the database would be noticed.
    const auto fixed = build_journal_preview(repo.get_lines(sid), {}, "課対仕入10%");
    ASSERT_TRUE(fixed.last().balanced);
    r = export_salary(db, out, {sid});
    EXPECT_EQ(r.total_rows, 5);
    qint64 debit = 0, credit = 0;
    // Adds up the file itself. Amounts carry quotes, hence the cut of one character at both ends.
    // Splitting the raw bytes works because the second byte of a CP932 character is never a comma
    // or a line feed. The empty piece after the last line break has too few fields and is passed
    // over.
    for (const QByteArray& line : read_all(out).split('\n')) {
        const QList<QByteArray> f = line.split(',');
        if (f.size() < 15) continue;
        debit += f[8].mid(1, f[8].size() - 2).toLongLong();
        credit += f[14].mid(1, f[14].size() - 2).toLongLong();
    }
    EXPECT_EQ(debit, fixed.last().kari_amount);
    EXPECT_EQ(credit, fixed.last().kasi_amount);
    // A ledger that does not exist gives a balance without rows instead of an exception.
    EXPECT_EQ(salary_entry_balance(db, 999).rows, 0);
}

// A 年末調整 refund of withheld tax is paid back: 預り金 with its sub-account
// on the debit side, so the entry balances. The taxed travel debit carries its
// tax under 税抜経理 (the split every writer uses), 0 under 税込経理.
TEST_F(PayrollTest, NegativeDeductionsAreDebitsAndTaxedRowsCarryTheirTax) {
    // An empty account master makes the entry fall back to the default names, so the expected rows
    // do not depend on what a new client's master holds.
    sql::Database::open(db).exec("DELETE FROM mst_kamoku");  // the default accounts
    SalaryRepository repo(db);
    const QList<QVariantMap> lines{
        // 300,000 + 11,000 travel + 12,000 refund = 45,000 + 15,000 + 263,000
        emp("山田", 300000, 45000, -12000, 15000, 263000, "staff", 11000),
        // a refund of social insurance and of resident tax as well
        emp("佐藤", 200000, -1000, 4000, -500, 197500),
    };
    const QString y = "山田", s = "佐藤";
    // Debits come before credits within an employee, so the 12,000 refund moves up behind travel.
    // For 佐藤 the debits 200,000 + 1,000 + 500 equal the credits 4,000 + 197,500. The travel row
    // takes its tax separately because row() always writes 0 there.
    const auto want = [&](qint64 id, const QString& travel_tax, const QString& travel_zei) {
        const QString no = QString::number(id), d = "2025/12/25";
        QStringList travel = row("2100", no, d, true, "旅費交通費", "", travel_zei, "11000", "12月分給与 " + y);
        travel[9] = travel_tax;
        return QList<QStringList>{
            row("2110", no, d, true, "給料手当", "", "対象外", "300000", "12月分給与 " + y),
            travel,
            row("2100", no, d, true, "預り金", "源泉所得税/給与", "対象外", "12000", "12月分給与 " + y),
            row("2100", no, d, false, "法定福利費", "", "対象外", "45000", "12月分給与 " + y),
            row("2100", no, d, false, "預り金", "住民税", "対象外", "15000", "12月分給与 " + y),
            row("2100", no, d, false, "未払金", "給与", "対象外", "263000", "12月分給与 " + y),
            row("2100", no, d, true, "給料手当", "", "対象外", "200000", "12月分給与 " + s),
            row("2100", no, d, true, "法定福利費", "", "対象外", "1000", "12月分給与 " + s),
            row("2100", no, d, true, "預り金", "住民税", "対象外", "500", "12月分給与 " + s),
            row("2100", no, d, false, "預り金", "源泉所得税/給与", "対象外", "4000", "12月分給与 " + s),
            row("2101", no, d, false, "未払金", "給与", "対象外", "197500", "12月分給与 " + s),
        };
    };
    // An empty text means the setting is not set at all, and that gives the result of zeikomi. The
    // spelling of the tax category changes with the bookkeeping type. 11,000 at 10 % contains
    // exactly 1,000 of tax, so floor and ceil cannot differ here.
    const struct {
        const char* keiri;
        const char* hasu;
        const char* travel_tax;
        const char* travel_zei;
    } cases[] = {{"zeikomi", "floor", "0", "課対仕入込10%"},
                 {"zeinuki", "floor", "1000", "課対仕入10%"},
                 {"zeinuki", "ceil", "1000", "課対仕入10%"},
                 {"", "", "0", "課対仕入込10%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keiri);
        // A new ledger for every case: its id is the voucher number in the file, and its output
        // mark starts unset, so the check of the mark below proves this export.
        const qint64 id = repo.create_statement("csv_import", {}, "2025-12-25", "12月分給与");
        repo.replace_lines(id, lines);
        // The preview agrees with the file, employee by employee.
        const auto p = build_journal_preview(lines, {}, "課対仕入10%", "12月分給与");
        for (const SalaryPreviewLine& l : p)
            if (l.kind == "line") EXPECT_TRUE(l.emp_balanced) << l.emp.toStdString();
        EXPECT_TRUE(p.last().balanced);
        // 323,000 for 山田 plus 201,500 for 佐藤. The preview is the same under both bookkeeping
        // types, as the tax is contained in the amount and not added to it.
        EXPECT_EQ(p.last().kari_amount, 524500);

        SettingsMap cfg;
        if (*c.keiri) cfg.set("keiri_type", QString::fromUtf8(c.keiri));
        if (*c.hasu) cfg.set("hasu_type", QString::fromUtf8(c.hasu));
        const QString out = path(QStringLiteral("pay_%1.csv").arg(id));
        const SalaryExportResult r = export_salary(db, out, {id}, cfg);
        EXPECT_EQ(r.employees, 2);
        EXPECT_TRUE(r.warnings.isEmpty());
        QByteArray bytes;
        // The file is compared byte for byte: all fields in quotes, CRLF after each row, and CP932
        // as the encoding.
        for (const QStringList& f : want(id, QString::fromUtf8(c.travel_tax), QString::fromUtf8(c.travel_zei)))
            bytes += cp932::encode("\"" + f.join("\",\"") + "\"\r\n");
        EXPECT_EQ(read_all(out), bytes);
        EXPECT_EQ(repo.get_statement(id)->output_flg, 1);
    }
    // 10,000 at 10 %: 909 rounded down, 910 rounded up.
    const auto tax_of = [&](const char* hasu) {
        // Index 1 is the travel row, directly behind the pay row. The net of 10,100 covers pay and
        // travel, so the entry itself balances.
        return build_statement_rows({emp("山田", 100, 0, 0, 0, 10100, "staff", 10000)}, "1", "2025/04/25", {},
                                    "課対仕入10%", {}, "zeinuki", QString::fromUtf8(hasu))[1]
            .kari_tax;
    };
    // The tax inside 10,000 is 10,000 × 10 / 110 = 909.09, so rounding to the nearest gives the
    // same as rounding down and only ceil reaches 910.
    EXPECT_EQ(tax_of("floor"), 909);
    EXPECT_EQ(tax_of("ceil"), 910);
    EXPECT_EQ(tax_of("round"), 909);
}

// A bonus ledger books 役員賞与 for officers and 賞与 for staff, and every
// description names the ledger's month and kind; a pay ledger as before.
TEST_F(PayrollTest, BonusLedgersBookBonusAccountsAndNameMonthAndKind) {
    SalaryRepository repo(db);
    // The officer has pay, income tax and net, which is three rows; the staff member also has
    // social insurance, which makes four. The counts of descriptions further down rest on this
    // split.
    const QList<QVariantMap> lines{emp("山田", 1000000, 0, 100000, 0, 900000, "officer"),
                                   emp("佐藤", 500000, 70000, 20000, 0, 410000, "staff")};
    struct Case {
        const char* kind;
        const char* note;
        const char* pay_date;
        const char* officer;
        const char* staff;
        const char* head;  // the descriptions' head, before the name
    };
    // A pay ledger uses its note as it stands, even an empty one. A bonus ledger adds what the
    // note lacks: nothing to 12月分賞与, the month and the kind to 冬季, and both of them when there is
    // no note. Without a pay date there is no month to add, so 夏季賞与 stays.
    const Case cases[] = {
        {"給与", "12月分給与", "2025-12-25", "役員報酬", "給料手当", "12月分給与 "},
        {"給与", "", "2025-12-25", "役員報酬", "給料手当", ""},
        {"賞与", "12月分賞与", "2025-12-10", "役員賞与", "賞与", "12月分賞与 "},
        {"賞与", "", "2025-12-10", "役員賞与", "賞与", "12月賞与 "},
        {"賞与", "冬季", "2025-12-10", "役員賞与", "賞与", "12月冬季賞与 "},
        {"賞与", "夏季賞与", "", "役員賞与", "賞与", "夏季賞与 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.note);
        const qint64 id = repo.create_statement("a.pdf", {}, QString::fromUtf8(c.pay_date), QString::fromUtf8(c.note));
        // The kind is set by an update after creation, in the same way as other columns of the
        // ledger.
        repo.update_statement(id, {{"kind", QString::fromUtf8(c.kind)}});
        repo.replace_lines(id, lines);
        EXPECT_EQ(repo.get_statement(id)->kind, QString::fromUtf8(c.kind));
        // The preview shows what the file will hold.
        const auto [accts, zei] = _load_accts(db);
        // accounts_for picks the accounts for the ledger's kind and ledger_heading builds the head
        // of the descriptions. A preview has to pass through both, or it would show the pay
        // accounts for a bonus ledger.
        const auto preview = build_journal_preview(
            lines, accounts_for(accts, c.kind), zei, ledger_heading(c.note, c.kind, c.pay_date));
        ASSERT_FALSE(preview.isEmpty());
        EXPECT_EQ(preview[0].kari_kanjo, QString::fromUtf8(c.officer));
        EXPECT_TRUE(preview.last().balanced);

        // A ledger without a pay date is not written; the rows are looked at unwritten.
        const SalaryExportResult r = export_salary(db, QString(), {id});
        // The ledger without a pay date yields no rows to export, so its heading can only be
        // checked in the preview; the comparison with a file is left out for it.
        if (!*c.pay_date) {
            EXPECT_EQ(r.total_rows, 0);
            EXPECT_EQ(preview[0].tekiyo, QString::fromUtf8(c.head) + "山田");
            continue;
        }
        const QString out = path(QStringLiteral("bonus_%1.csv").arg(id));
        ASSERT_EQ(export_salary(db, out, {id}).total_rows, 7);
        const QStringList lines_out = cp932::decode_replace(read_all(out)).split("\r\n", Qt::SkipEmptyParts);
        QStringList debits, descriptions;
        for (const QString& l : lines_out) {
            // Takes off the outer quotes and splits at the quote-comma-quote between fields, so a
            // comma inside a text would not shift the positions. 25 fields prove the split worked
            // before fields 4 and 16 are used.
            const QStringList f = l.mid(1).chopped(1).split("\",\"");
            ASSERT_EQ(f.size(), 25);
            // The debit account is empty on credit rows, so what is collected are the two pay
            // accounts in the order of the employees.
            if (!f[4].isEmpty()) debits << f[4];
            descriptions << f[16];
        }
        EXPECT_EQ(debits, (QStringList{QString::fromUtf8(c.officer), QString::fromUtf8(c.staff)}));
        const QString head = QString::fromUtf8(c.head);
        QStringList want(3, head + "山田");
        want << QStringList(4, head + "佐藤");
        EXPECT_EQ(descriptions, want);
    }
}

TEST_F(PayrollTest, AccountsFollowTheClientMasters) {
    auto con = sql::Database::open(db);
    // With both masters empty the accounts and the purchase tax category come from the defaults.
    con.exec("DELETE FROM mst_kamoku");
    con.exec("DELETE FROM mst_zei");
    con.close();
    auto [accts, zei] = _load_accts(db);
    EXPECT_EQ(accts["salary_kanjo"], "給料手当");
    EXPECT_EQ(zei, "課対仕入10%");

    con = sql::Database::open(db);
    // The names differ from the defaults but mean the same, and the client's own spelling has to
    // win. The default travel account is present too, but switched off with is_valid 0, so 交通費 is
    // used in its place.
    con.exec("INSERT INTO mst_kamoku (kanjo_name) VALUES ('給与手当'), ('交通費'), ('小口現金')");
    con.exec("INSERT INTO mst_kamoku (kanjo_name, is_valid) VALUES ('旅費交通費', 0)");
    // The sales category comes first in the table and must be passed over, since pay entries need
    // one for purchases. Of the two purchase spellings, the one listed first is returned.
    con.exec("INSERT INTO mst_zei (zei_kubun) VALUES ('課税売上10%'), ('課税対応仕入10%'), ('課対仕入10%')");
    con.close();
    std::tie(accts, zei) = _load_accts(db);
    EXPECT_EQ(accts["salary_kanjo"], "給与手当");
    EXPECT_EQ(accts["commute_kanjo"], "交通費");
    EXPECT_EQ(accts["cash_kanjo"], "小口現金");
    // No row of the master concerns the sub-account, so it keeps its default next to accounts that
    // were replaced.
    EXPECT_EQ(accts["income_tax_hojo"], "源泉所得税/給与");
    EXPECT_EQ(zei, "課税対応仕入10%");
    // A database that is not there is an error. Returning the defaults would hide a wrong path
    // behind plausible accounts.
    EXPECT_ANY_THROW(_load_accts(path("missing.db")));
}

TEST_F(PayrollTest, ANewClientsMasterHoldsTheEntrysAccountsAndNoneChangesMeaning) {
    // A new client: every account the entry names is in its master.
    auto [accts, zei] = _load_accts(db);
    auto con = sql::Database::open(db);
    for (const char* key : {"salary_kanjo", "officer_kanjo", "commute_kanjo", "social_ins_kanjo", "income_tax_kanjo",
                            "resident_tax_kanjo"}) {
        SCOPED_TRACE(key);
        // The count must be exactly 1: 0 would mean the entry names an account unknown to the
        // client, and 2 that the master lists it twice.
        EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM mst_kamoku WHERE kanjo_name = ? AND is_valid = 1",
                             {accts[QLatin1String(key)]})
                      .toInt(),
                  1);
    }
    // (key → the entry's account, whatever neighbour of another meaning the master holds)
    con.exec("DELETE FROM mst_kamoku");
    // 福利厚生費 resembles the social insurance account but means something else, so 法定福利費 is kept
    // although this master lacks it. 役員給与 is another spelling of officers' pay and is accepted.
    con.exec("INSERT INTO mst_kamoku (kanjo_name) VALUES ('福利厚生費'), ('給料手当'), ('役員給与')");
    con.close();
    std::tie(accts, zei) = _load_accts(db);
    const struct {
        const char* key;
        const char* account;
    } cases[] = {{"social_ins_kanjo", "法定福利費"}, {"salary_kanjo", "給料手当"}, {"officer_kanjo", "役員給与"}};
    for (const auto& c : cases) EXPECT_EQ(accts[QLatin1String(c.key)], QString::fromUtf8(c.account)) << c.key;
    // With the officers' account gone, only 給料手当 is left as a pay account. Falling back to it
    // would book officers as staff.
    sql::Database::open(db).exec("DELETE FROM mst_kamoku WHERE kanjo_name = '役員給与'");
    std::tie(accts, zei) = _load_accts(db);
    EXPECT_EQ(accts["officer_kanjo"], "役員報酬");  // never the staff account
}

TEST_F(PayrollTest, ExportWritesTheFileThenMarksWrittenLedgers) {
    sql::Database::open(db).exec("DELETE FROM mst_kamoku");  // the default accounts
    SalaryRepository repo(db);
    // The pay date is stored with blanks around it; the file must hold it trimmed and with
    // slashes, as 2025/04/25.
    const qint64 a = repo.create_statement("a.pdf", {}, " 2025-04-25 ", "4月分給与");
    repo.replace_lines(a, {emp("社員A", 300, 40, 8, 12, 240), emp("社員B", 0)});
    const qint64 empty = repo.create_statement("b.pdf", {});
    repo.replace_lines(empty, {emp("社員C", 0)});

    const QString out = path("salary.csv");
    // The list holds an unknown id, a ledger without anything to book, and the first ledger twice.
    // The repeated id must not write the voucher again: five rows are the entry of 社員A once.
    const SalaryExportResult r = export_salary(db, out, {a, 999, empty, a});
    EXPECT_EQ(r.filepath, out);
    EXPECT_EQ(r.total_rows, 5);
    EXPECT_EQ(r.employees, 1);
    EXPECT_EQ(r.skipped, 1);
    // 社員B has only zeros and does not appear, so the net row of 社員A has to carry the closing flag
    // 2101.
    QByteArray want;
    const QString desc = "4月分給与 社員A", no = QString::number(a);
    for (const QStringList& f : {row("2110", no, "2025/04/25", true, "給料手当", "", "対象外", "300", desc),
                                 row("2100", no, "2025/04/25", false, "法定福利費", "", "対象外", "40", desc),
                                 row("2100", no, "2025/04/25", false, "預り金", "源泉所得税/給与", "対象外", "8", desc),
                                 row("2100", no, "2025/04/25", false, "預り金", "住民税", "対象外", "12", desc),
                                 row("2101", no, "2025/04/25", false, "未払金", "給与", "対象外", "240", desc)})
        want += cp932::encode("\"" + f.join("\",\"") + "\"\r\n");
    EXPECT_EQ(read_all(out), want);
    EXPECT_EQ(repo.get_statement(a)->status, "exported");
    EXPECT_EQ(repo.get_statement(a)->output_flg, 1);
    // A ledger that gave no rows keeps the status it got when its lines were stored, and therefore
    // does not look exported.
    EXPECT_EQ(repo.get_statement(empty)->status, "analyzed");

    // Nothing to write: no file, nothing marked. A file that cannot be
    // written marks nothing either.
    EXPECT_EQ(export_salary(db, path("none.csv"), {empty}).total_rows, 0);
    EXPECT_FALSE(QFileInfo::exists(path("none.csv")));
    const qint64 c = repo.create_statement("c.pdf", {}, "2025-04-25");
    repo.replace_lines(c, {emp("社員A", 100, 0, 0, 0, 100)});
    // The folder does not exist, so writing fails with an exception. The mark is still 0
    // afterwards, which holds only as long as ledgers are marked after the file has been written.
    EXPECT_THROW(export_salary(db, path("no/such/dir/x.csv"), {c}), YayoiWriteError);
    EXPECT_EQ(repo.get_statement(c)->output_flg, 0);
}

// ---- the reading worker

class PayrollWorkerTest : public PayrollTest {
protected:
    void SetUp() override {
        PayrollTest::SetUp();
        ClientSettingsRepository(db).save(ClientSettings{});
        s.set("api_key", QStringLiteral("sk-test-0001"));
        s.set("model", QStringLiteral("gpt-4o"));
        // The client is pointed at the local server, and the requests are counted under the path
        // that begins with /v1. Without this line a test would call the real service.
        opts.service_base_url = server.base_url() + "/v1";
        QDir().mkpath(path("client_salary_images"));
    }
    // Holds the signals of one finished run. unread_pages takes the first argument of the first
    // pages_unread signal and gives an empty list when that signal was not sent, so callers can
    // compare without checking first.
    struct Run {
        std::unique_ptr<QSignalSpy> finished, error, unread;
        QList<int> unread_pages() const {
            return unread->isEmpty() ? QList<int>() : unread->at(0).at(0).value<QList<int>>();
        }
    };
    Run run(qint64 sid, const QStringList& pages) {
        auto* w = new PayrollAnalyzeWorker(db, s, sid, pages, opts);
        // The spies are attached before the thread starts; a quick worker could otherwise send its
        // result before anyone listens.
        Run r{std::make_unique<QSignalSpy>(w, &PayrollAnalyzeWorker::finished),
              std::make_unique<QSignalSpy>(w, &PayrollAnalyzeWorker::error),
              std::make_unique<QSignalSpy>(w, &PayrollAnalyzeWorker::pages_unread)};
        run_in_thread(w);
        // Waits for whichever of finished and error comes first, up to 20 seconds, while the event
        // loop keeps running. A timeout is reported here, and the caller's assertion on the number
        // of signals then stops the test.
        EXPECT_TRUE(QTest::qWaitFor([&] { return r.finished->size() + r.error->size() > 0; }, 20000));
        return r;
    }
    // A ledger PDF of the layout beside the database, and its first page
    // rendered into the image folder as the page intake does.
    QString ledger_pdf(const QString& name) {
        // One employee at the layout's heights for name, gross pay and net, which is enough for a
        // complete page that needs no model.
        const QString pdf = path(name);
        test::write_text_pdf(pdf, {{{200, 84, "山田太郎"}, {200, 337, "300000"}, {200, 518, "250000"}}});
        return pdf;
    }
    QString render_first(const QString& pdf) {
        return pdf_renderer().render(pdf, path("client_salary_images"), 180).first();
    }
    // The name 佐藤 and the pay of 200,000 differ from what ledger_pdf writes, so the stored line
    // shows whether the PDF or the model was used.
    static QByteArray model_reply() {
        return FakeHttpServer::chat_completion(
            R"({"pay_date":"2025-04-25","note":"x","employees":[{"emp_name":"佐藤","emp_type":"staff","salary":200000,"net_pay":180000}]})");
    }

    FakeHttpServer server;
    AiClientOptions opts;
    SettingsMap s;
};

TEST_F(PayrollWorkerTest, LedgerPdfBesideTheDatabaseIsReadWithoutTheModel) {
    const QString pdf = ledger_pdf("台帳.pdf");
    const QString page = render_first(pdf);
    SalaryRepository repo(db);
    // The finished signal carries the number of employees and the pay date that was read. The
    // layout yields no date, so the signal has an empty one and the date already stored must stay.
    const qint64 sid = repo.create_statement("台帳.pdf", {page}, "2025-03-31");
    Run r = run(sid, {page});
    ASSERT_EQ(r.finished->size(), 1);
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 1);
    EXPECT_EQ(r.finished->at(0).at(1).toString(), "");
    // No request and no metered use: a ledger read from its own PDF costs nothing.
    EXPECT_EQ(server.count("/v1/chat/completions"), 0);
    EXPECT_TRUE(usage_meter::take().isEmpty());
    EXPECT_EQ(repo.get_lines(sid).value(0)["emp_name"].toString(), "山田太郎");
    EXPECT_EQ(repo.get_statement(sid)->pay_date, "2025-03-31");
}

// The reading says whether the ledger is a bonus one (the model by its
// key, the fixed layout by its title) and the month it is for; a note the
// user wrote stays.
TEST_F(PayrollWorkerTest, TheReadingGivesTheLedgersKindAndMonth) {
    SalaryRepository repo(db);
    // The content is not a real image, and there is no PDF named p1.png to read, so the page goes
    // to the model and the queued reply decides the result.
    const QString page = write_file("client_salary_images/p1.png", "png");
    const struct {
        const char* reply;
        const char* note_before;
        const char* kind, *note;
    } cases[] = {
        {R"({"pay_date":"2025-12-10","note":"12月分賞与","kind":"賞与","employees":[{"emp_name":"佐藤","salary":500000,"net_pay":500000}]})",
         "", "賞与", "12月分賞与"},
        {R"({"pay_date":"2025-12-10","note":"12月分賞与","kind":"賞与","employees":[{"emp_name":"佐藤","salary":500000,"net_pay":500000}]})",
         "冬季ボーナス", "賞与", "冬季ボーナス"},
        // A reply of today: a pay ledger.
        {R"({"pay_date":"2025-04-25","note":"4月分給与","employees":[{"emp_name":"佐藤","salary":200000,"net_pay":200000}]})",
         "", "給与", "4月分給与"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note_before);
        // One reply is queued per case right before its run, so a run that asked twice would not
        // find a second one.
        server.queue("POST", "/v1/chat/completions", FakeReply{200, FakeHttpServer::chat_completion(c.reply)});
        const qint64 sid = repo.create_statement("p1.png", {page}, {}, QString::fromUtf8(c.note_before));
        Run r = run(sid, {page});
        ASSERT_EQ(r.finished->size(), 1);
        // The second case keeps 冬季ボーナス as its note but still takes the kind from the reply: the
        // two are decided separately. A reply without a kind gives a pay ledger.
        EXPECT_EQ(repo.get_statement(sid)->kind, QString::fromUtf8(c.kind));
        EXPECT_EQ(repo.get_statement(sid)->note, QString::fromUtf8(c.note));
    }

    // The fixed layout, without the model: the title says 賞与.
    const QString pdf = path("賞与台帳.pdf");
    test::write_text_pdf(pdf, {{{200, 30, "賞与支払明細一覧表"}, {200, 84, "山田太郎"}, {200, 337, "300000"},
                                {200, 518, "300000"}}});
    const QString first = render_first(pdf);
    const qint64 sid = repo.create_statement("賞与台帳.pdf", {first}, "2025-12-10");
    Run r = run(sid, {first});
    ASSERT_EQ(r.finished->size(), 1);
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 1);
    EXPECT_EQ(repo.get_statement(sid)->kind, "賞与");
}

TEST_F(PayrollWorkerTest, UnrelatedPdfOfTheSameNameGoesToTheModel) {
    const QString page = render_first(ledger_pdf("other.pdf"));
    // A PDF of the source's name beside the database whose first page is not the stored one.
    test::write_text_pdf(path("台帳.pdf"), {{{200, 84, "偽名前"}, {200, 337, "999999"}}});
    // The name alone is not enough to use a PDF: its first page is rendered and compared with the
    // stored image. They differ here, so 999,999 and 偽名前 must not reach the ledger.
    server.queue("POST", "/v1/chat/completions", FakeReply{200, model_reply()});
    SalaryRepository repo(db);
    const qint64 sid = repo.create_statement("台帳.pdf", {page});
    Run r = run(sid, {page});
    ASSERT_EQ(r.finished->size(), 1);
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 1);
    EXPECT_EQ(r.finished->at(0).at(1).toString(), "2025-04-25");
    EXPECT_EQ(server.count("/v1/chat/completions"), 1);
    EXPECT_EQ(repo.get_lines(sid).value(0)["emp_name"].toString(), "佐藤");
    // The ledger had no pay date, so the model's date is stored as well as reported.
    EXPECT_EQ(repo.get_statement(sid)->pay_date, "2025-04-25");
    const auto events = usage_meter::take();
    // The single request leaves one usage event under the kind 給与. Further events would mean the
    // same reading is counted more than once.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].kind, "給与");
    EXPECT_EQ(events[0].n, 1);
}

TEST_F(PayrollWorkerTest, ModelErrorStoresNothingAndVanishedLedgerFinishesWithZero) {
    const QString page = write_file("client_salary_images/p1.png", "png");
    SalaryRepository repo(db);
    const qint64 sid = repo.create_statement("p1.png", {page});
    // Lines from an earlier reading. They have to outlive a failed one, so the old lines may be
    // replaced only after a usable answer has arrived.
    repo.replace_lines(sid, {emp("元の社員", 100)});
    server.queue("POST", "/v1/chat/completions", FakeReply{500, "{\"error\":{\"message\":\"boom\"}}"});
    Run r = run(sid, {page});
    ASSERT_EQ(r.error->size(), 1);
    EXPECT_FALSE(r.error->at(0).at(0).toString().isEmpty());
    EXPECT_EQ(repo.get_lines(sid).value(0)["emp_name"].toString(), "元の社員");

    // The ledger disappears before the worker starts, and no reply is queued for this run. It ends
    // normally with 0 employees instead of an error, and no lines are left without a ledger.
    repo.delete_statement(sid);
    Run gone = run(sid, {page});
    ASSERT_EQ(gone.finished->size(), 1);
    EXPECT_EQ(gone.finished->at(0).at(0).toInt(), 0);
    EXPECT_TRUE(repo.get_lines(sid).isEmpty());
}

TEST_F(PayrollWorkerTest, StoresOfficerOnlyForAnOfficer) {
    const QString page = write_file("client_salary_images/p1.png", "png");
    // The English word must match exactly, with lower case, while 役員 counts anywhere in the text.
    // Anything else becomes staff, so a doubtful answer does not book a person as an officer.
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {{"officer", "officer"}, {"役員", "officer"}, {"取締役（役員）", "officer"}, {"staff", "staff"},
                 {"Officer", "staff"},   {"manager", "staff"}, {"", "staff"},                {"社員", "staff"}};
    QString emps;
    // The case text doubles as the employee's name, which keeps the names distinct; the empty one
    // is named 空 so that no employee is nameless.
    for (const auto& c : cases)
        emps += QStringLiteral(R"({"emp_name":"%1","emp_type":"%2","salary":1000,"net_pay":1000},)")
                    .arg(QString::fromUtf8(c.given).isEmpty() ? "空" : QString::fromUtf8(c.given),
                         QString::fromUtf8(c.given));
    // Removes the comma after the last employee, which JSON does not allow.
    emps.chop(1);
    server.queue("POST", "/v1/chat/completions",
                 FakeReply{200, FakeHttpServer::chat_completion(R"({"pay_date":"","employees":[)" + emps + "]}")});
    SalaryRepository repo(db);
    const qint64 sid = repo.create_statement("p1.png", {page});
    Run r = run(sid, {page});
    ASSERT_EQ(r.finished->size(), 1);
    const auto lines = repo.get_lines(sid);
    ASSERT_EQ(lines.size(), int(std::size(cases)));
    for (int i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]["emp_type"].toString(), cases[i].stored) << cases[i].given;
    // Blanks around the word are ignored, although the comparison is otherwise exact.
    EXPECT_EQ(payroll_emp_type(" officer "), "officer");
}

TEST_F(PayrollWorkerTest, PageWithANameTheLayoutCannotReadGoesToTheModelAlone) {
    // Page 1 reads whole; page 2's band holds "山田 花子" (a blank), which the
    // layout refuses, beside 鈴木一郎.
    const QString pdf = path("台帳.pdf");
    test::write_text_pdf(pdf, {{{200, 84, "山田太郎"}, {200, 337, "300000"}, {200, 518, "250000"}},
                               {{200, 84, "山田 花子"}, {200, 337, "1"}, {300, 84, "鈴木一郎"}, {300, 337, "200000"}}});
    const QStringList pages = pdf_renderer().render(pdf, path("client_salary_images"), 180);
    ASSERT_EQ(pages.size(), 2);
    SalaryRepository repo(db);
    const qint64 sid = repo.create_statement("台帳.pdf", pages);
    // The reply also names 山田太郎 with a pay of 1. He was read from the first page, so this entry
    // must be dropped and not overwrite the 300,000.
    server.queue("POST", "/v1/chat/completions",
                 FakeReply{200, FakeHttpServer::chat_completion(
                                    R"({"pay_date":"2025-04-25","employees":[)"
                                    R"({"emp_name":"山田 花子","emp_type":"staff","salary":180000,"net_pay":150000},)"
                                    R"({"emp_name":"鈴木一郎","emp_type":"staff","salary":200000,"net_pay":170000},)"
                                    R"({"emp_name":"山田太郎","emp_type":"staff","salary":1,"net_pay":1}]})")});
    Run r = run(sid, pages);
    ASSERT_EQ(r.finished->size(), 1);
    // One employee from the layout and two from the model. The order follows the pages, although
    // the two came by different ways.
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 3);
    EXPECT_TRUE(r.unread->isEmpty());
    QStringList names;
    for (const auto& l : repo.get_lines(sid)) names << l["emp_name"].toString();
    EXPECT_EQ(names, QStringList({"山田太郎", "山田 花子", "鈴木一郎"}));
    EXPECT_EQ(repo.get_lines(sid)[0]["salary"].toDouble(), 300000);  // page 1 from the layout
    ASSERT_EQ(server.count("/v1/chat/completions"), 1);
    // Counts the images in the request body. Sending the complete first page along would cost more
    // and bring its employees in a second time.
    EXPECT_EQ(server.requests().last().body.count("data:image/"), 1);  // page 2 only
    EXPECT_EQ(repo.get_statement(sid)->pay_date, "2025-04-25");
    const auto events = usage_meter::take();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].n, 1);

    // The model fails on that page: page 1 stands and page 2 is named.
    server.queue("POST", "/v1/chat/completions", FakeReply{500, "{\"error\":{\"message\":\"boom\"}}"});
    Run again = run(sid, pages);
    ASSERT_EQ(again.finished->size(), 1);
    EXPECT_EQ(again.finished->at(0).at(0).toInt(), 1);
    EXPECT_EQ(again.unread_pages(), QList<int>({2}));
    EXPECT_FALSE(again.unread->at(0).at(1).toString().isEmpty());
    // 鈴木一郎 could be read on the second page, yet he is not stored. An incomplete page is given up
    // as a whole and reported, so the user does not take a partial page for a full one.
    EXPECT_EQ(repo.get_lines(sid).size(), 1);
    EXPECT_EQ(unread_pages_text({2, 4}), "読めなかったページ: 2, 4");
}

TEST_F(PayrollWorkerTest, ChunksThatFailedAreNamed) {
    QStringList pages;
    // Four pages need two requests: the first covers pages 1 to 3 and the second page 4, which is
    // why a failure of the second names page 4 alone.
    for (int i = 1; i <= 4; ++i) pages << write_file(QStringLiteral("client_salary_images/p%1.png").arg(i), "png");
    server.queue("POST", "/v1/chat/completions", FakeReply{200, model_reply()});
    server.queue("POST", "/v1/chat/completions", FakeReply{500, "{\"error\":{\"message\":\"boom\"}}"});
    SalaryRepository repo(db);
    const qint64 sid = repo.create_statement("p1.png", pages);
    Run r = run(sid, pages);
    ASSERT_EQ(r.finished->size(), 1);
    // A failed group does not discard the others. The run ends with finished, and the employee
    // from the first group is stored.
    EXPECT_EQ(r.finished->at(0).at(0).toInt(), 1);
    EXPECT_EQ(r.unread_pages(), QList<int>({4}));
    EXPECT_EQ(server.count("/v1/chat/completions"), 2);
    EXPECT_EQ(repo.get_statement(sid)->pages(), pages);  // kept for another reading
}

// A ledger PDF found by name beside the database is compared with the
// stored first page by rendering that page alone, however long the PDF; a
// cancel stops the reading at the next page and stores nothing.
TEST_F(PayrollWorkerTest, LedgerPdfIsComparedByItsFirstPageAloneAndACancelStopsTheReading) {
    QList<QList<test::PdfText>> content{{{200, 84, "山田太郎"}, {200, 337, "300000"}, {200, 518, "250000"}}};
    // Eight pages show "alone" as well as thirty: each page rendered here costs time.
    for (int i = 0; i < 7; ++i) content << QList<test::PdfText>{};
    const QString pdf = path("台帳.pdf");
    test::write_text_pdf(pdf, content);
    // The stored images come from the real renderer before it is swapped, so these eight pages are
    // not part of the count below.
    const QStringList pages = pdf_renderer().render(pdf, path("client_salary_images"), 180);
    ASSERT_EQ(pages.size(), 8);
    SalaryRepository repo(db);

    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while the first page renders" : "read");
        const qint64 sid = repo.create_statement("台帳.pdf", pages);
        // The worker is built here and not through run(), because its control has to be at hand
        // for the cancel and the counting renderer has to be in place before the thread starts.
        auto* worker = new PayrollAnalyzeWorker(db, s, sid, pages, opts);
        QSignalSpy finished(worker, &PayrollAnalyzeWorker::finished);
        QSignalSpy error(worker, &PayrollAnalyzeWorker::error);
        test::CountingRenderer renderer;
        if (cancel)
            renderer.after_page = [control = worker->control()](int, const std::function<bool()>&) {
                control->cancel();
            };
        set_pdf_renderer(&renderer);
        run_in_thread(worker);
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished.size() + error.size() > 0; }, 20000));
        // The renderer is shared by the process and this one is a local object. It has to be taken
        // out before the round ends, or later renders would use a destroyed object.
        set_pdf_renderer(nullptr);

        // One page in both rounds: the comparison stops after the first page even without a
        // cancel, although the PDF has eight.
        EXPECT_EQ(renderer.pages.load(), 1);
        // A cancelled reading ends with finished and 0 employees, not with an error, and leaves
        // the ledger without lines. In the other round the first page gives its one employee.
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), cancel ? 0 : 1);
        EXPECT_EQ(repo.get_lines(sid).size(), cancel ? 0 : 1);
        EXPECT_EQ(server.count("/v1/chat/completions"), 0);
    }
}

}  // namespace
