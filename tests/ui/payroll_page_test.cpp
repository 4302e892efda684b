// The payroll tab: ledgers from PDF and image pages, the employee grid, the
// journal preview against the written file, save, confirm, export, delete.
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/export_log.h"
#include "orvane/core/payroll.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/pdf_renderer.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/statement_grid.h"
#include "tests/core/pdf_fixture.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <QAction>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;
using test::PdfText;

namespace {

// Gives the SHA-256 of a whole file, so that two page images can be compared byte for byte. A file
// that can't be opened gives an empty array.
QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A page of the fixed layout: captions at the left, one column per employee.
QList<PdfText> ledger_page(const QList<std::pair<QString, QStringList>>& emps) {
    // The caption rows at y 337, 401 and 518 are the same heights as the first, second and last
    // entry of ys, which puts each figure on its caption's line.
    QList<PdfText> page{{40, 84, "氏名"}, {40, 337, "総支給額"}, {40, 401, "社会保険合計"}, {40, 518, "差引支給額"}};
    // One height per value, in the order the tests list them: 337 takes the salary, 401 the social
    // insurance and 518 the net pay. An employee may therefore have at most seven values.
    const double ys[] = {337, 401, 412, 423, 433, 465.5, 518};
    double x = 200;
    for (const auto& [name, values] : emps) {
        page << PdfText{x, 84, name};
        // An empty string draws nothing but still uses up its place, so the values after it keep
        // their row. In {"250,000", "37,000", "5,000", "", "", "", "208,000"} the net pay still
        // lands at 518.
        for (int i = 0; i < values.size(); ++i)
            if (!values[i].isEmpty()) page << PdfText{x, ys[i], values[i]};
        // Columns are 100 points apart, so three employees stand at x 200, 300 and 400.
        x += 100;
    }
    return page;
}

// The debit (I) and credit (O) sums of a written Yayoi file, and its rows.
struct FileTotals {
    // Whole yen, added up over the rows that were counted.
    qint64 debit = 0, credit = 0;
    // Counts only rows with the full 25 fields, so it can be compared with the row count the
    // export reports.
    int rows = 0;
    QStringList names;  // descriptions in order
};
// Reads an exported file back on its own, without the page's preview, so a test can set the two
// against each other.
FileTotals file_totals(const QString& path) {
    QFile f(path);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't be
    // used in a function that returns one.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    FileTotals t;
    // Decoded before splitting, because in cp932 the second byte of a character can look like an
    // ASCII one.
    const QString text = cp932::decode_replace(f.readAll());
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        // A plain split on commas: a field with a comma inside would change the count, and its
        // line would then be left out by the size check.
        QStringList fields = line.split(QLatin1Char(','));
        // Each field is written in quotes; taking off the first and last character turns "765000"
        // with quotes into a text that toLongLong can read.
        for (QString& x : fields) x = x.mid(1, x.size() - 2);
        if (fields.size() != 25) continue;
        // Counting from 0, field 8 holds the debit amount, field 14 the credit amount and field 16
        // the description.
        t.debit += fields[8].toLongLong();
        t.credit += fields[14].toLongLong();
        t.names << fields[16];
        ++t.rows;
    }
    return t;
}

// Fixture with one client database, a main window opened on it and showing the payroll tab, and a
// local server in place of the AI service. Tests act through the page, then check the database or
// the file with separate repository and reader objects.
class PayrollPageTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        QDir().mkpath(path("clients"));
        db = path("clients/a.db");
        // The database is created and closed again here, then given its client name, so that the
        // window finds a finished client when it opens the file.
        init_db(db).close();
        ClientSettings cs;
        cs.client_name = QStringLiteral("田中商店");
        ClientSettingsRepository(db).save(cs);
        w = std::make_unique<MainWindow>();
        w->settings().set("api_key", QStringLiteral("sk-test-0001"));
        // Points the AI requests at the fake server. This is set before any test can start a
        // reading.
        w->ai_options.service_base_url = server.base_url() + "/v1";
        w->open_db(db);
        page = w->payroll_page;
        w->resize(1340, 820);
        // The window is really shown, with the payroll tab in front, since some tests click on
        // headers, look up cell positions or measure column widths.
        w->show();
        w->outer->setCurrentWidget(page);
    }
    void TearDown() override {
        // The window goes first, while the test environment and the fake server it may still use
        // are alive.
        w.reset();
        TestEnv::TearDown();
    }
    // Runs the event loop until a prompt with this title has been shown, for at most 20 seconds.
    // It looks through all prompts recorded so far, so tests clear the list before they start the
    // action they wait for.
    bool wait_prompt(const QString& title) {
        return QTest::qWaitFor([&] { return prompts.titles().contains(title); }, 20000);
    }
    // Changes a cell through the model with the edit role, the way a cell editor does, so the
    // model's own parsing and formatting run. A failed assertion here ends only this helper, not
    // the calling test.
    void edit(int row, int col, const QString& text) {
        StatementGridModel* m = page->grid()->grid_model();
        ASSERT_TRUE(m->setData(m->index(row, col), text, Qt::EditRole));
    }
    // Text of a journal preview cell. A cell without an item gives an empty string, the same as a
    // blank one.
    QString jcell(int r, int c) const {
        const QTableWidgetItem* it = page->journal()->item(r, c);
        return it ? it->text() : QString();
    }
    // A ledger with employee lines, shown on the page.
    qint64 ledger(const QList<QVariantMap>& lines, const QString& note = {}) {
        // Writes straight to the database, past the page's intake and reading, so the lines arrive
        // exactly as given. The page then has to reload its list before the new id can be
        // selected.
        SalaryRepository repo(db);
        // No page images, and a fixed pay date in April 2025, which the descriptions of a bonus
        // ledger later draw on.
        const qint64 id = repo.create_statement("台帳.pdf", {}, "2025-04-25", note);
        repo.replace_lines(id, lines);
        page->reload_statements();
        page->select_statement(id);
        return id;
    }
    // One employee line as the repository stores it. Taxes and cash pay stay 0, so an entry
    // balances when salary plus commute equals social insurance plus net pay: 300 + 10 = 40 + 270.
    static QVariantMap emp(const QString& name, double salary, double social = 0, double net = 0,
                           const QString& type = "staff", double commute = 0) {
        return {{"emp_name", name},     {"emp_type", type},  {"salary", salary},   {"commute", commute},
                {"social_ins", social}, {"income_tax", 0.0}, {"resident_tax", 0.0}, {"net_pay", net},
                {"cash_pay", 0.0}};
    }

    QString db;
    FakeHttpServer server;
    // Declared after the server, so even without TearDown the window would be destroyed before it.
    std::unique_ptr<MainWindow> w;
    // Belongs to the window and is not valid after TearDown has reset it.
    PayrollPage* page = nullptr;
};

// Has neither a client database nor a window, so that a test can look at the page before any
// client is opened.
class PayrollBarePageTest : public test::TestEnv {};

TEST_F(PayrollBarePageTest, PageWithoutClientOrLedger) {
    MainWindow bare;
    PayrollPage* p = bare.payroll_page;
    EXPECT_EQ(p->title_band()->text(), "給与（複合仕訳）");
    EXPECT_EQ(p->step_band()->text(), PayrollPage::FLOW);
    EXPECT_EQ(p->client_line()->text(), "顧客が未選択です（新規顧客／顧客を開く）");
    EXPECT_EQ(p->back_button(), nullptr);
    EXPECT_EQ(p->image_toggle(), nullptr);
    EXPECT_EQ(p->intake_button()->text(), "取込(PDF/画像)");
    EXPECT_EQ(p->ai_button()->text(), "AI読取 ▶");
    EXPECT_EQ(p->export_button()->text(), "弥生CSV出力（複合仕訳）");
    EXPECT_EQ(p->selector()->count(), 0);
    EXPECT_EQ(p->image_label()->text(), "賃金台帳(PDF/画像)を取込");
    EXPECT_EQ(p->page_label()->text(), "0 / 0");
    EXPECT_EQ(p->total_label()->text(), "社員 0名 / 給料手当合計 0円");
    EXPECT_EQ(p->journal()->rowCount(), 0);
    EXPECT_EQ(p->journal_info()->text(), "複合仕訳なし / 社員 0名");  // no ledger: nothing said to balance
    QStringList heads;
    for (int c = 0; c < p->grid()->model()->columnCount(); ++c)
        heads << p->grid()->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(heads, PayrollPage::COLS);

    // Without a client: the dialog, the CSV intake and the reading say so, drops do nothing.
    prompts.clear();
    // Four calls but three prompts: load_paths adds none, which is why the prompt at index 2 is
    // the one from run_ai.
    p->load_dialog();
    p->load_csv();
    p->load_paths({write_file("a.png", "x")});
    p->run_ai();
    ASSERT_EQ(prompts.shown.size(), 3);
    EXPECT_EQ(prompts.shown[2].title, "AI読取");
    EXPECT_EQ(prompts.shown[2].text, "先に顧客を開いてください。");
    EXPECT_EQ(prompts.shown[0].title, "取込");
    EXPECT_EQ(prompts.shown[0].text, "先に顧客を開いてください。");
    EXPECT_EQ(prompts.shown[1].title, "CSV取込");
    EXPECT_EQ(prompts.shown[1].text, "先に顧客を開いてください。");
}

TEST_F(PayrollPageTest, ClientLineNamesTheOpenClient) {
    EXPECT_EQ(page->client_line()->text(), "顧客：田中商店");
    EXPECT_TRUE(page->store().has_value());
}

TEST_F(PayrollPageTest, FixedLayoutPdfIsReadWithoutTheModelAndExportsABalancedEntry) {
    // The ledger lies in the client's folder; its names need the wider name rule.
    const QString pdf = path("clients/4月台帳.pdf");
    // The first column balances only if -5,000 is taken as travel money paid out: 300,000 + 5,000
    // = 45,000 + 6,000 + 12,000 + 242,000. The grid is later expected to show it as 5,000 under
    // commuting.
    test::write_text_pdf(pdf, {ledger_page({
                                  {"佐々木", {"300,000", "45,000", "6,000", "12,000", "-5,000", "", "242,000"}},
                                  {"山﨑", {"250,000", "37,000", "5,000", "", "", "", "208,000"}},
                                  {"𠮷田", {"200,000", "30,000", "3,000", "", "", "", "167,000"}},
                              })});
    page->load_paths({pdf});
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].text, "1ページ取込。「AI読取」で社員データを読み取ります。");
    const QList<SalaryStatement> list = SalaryRepository(db).list_statements();
    ASSERT_EQ(list.size(), 1);
    const qint64 id = list[0].id;
    EXPECT_EQ(list[0].src_name, "4月台帳.pdf");
    ASSERT_EQ(list[0].pages().size(), 1);
    // The images go to a folder named after the database file, next to it: a.db gives
    // a_salary_images.
    EXPECT_EQ(QFileInfo(list[0].pages()[0]).absolutePath(), QFileInfo(path("clients/a_salary_images")).absoluteFilePath());
    // MuPDF's PNG bytes as rendered: the reader's digest check finds the PDF again.
    QTemporaryDir tmp;
    // Renders the page a second time at the same resolution of 180. Any re-encoding of the stored
    // image would change the digest even if the picture looked the same.
    EXPECT_EQ(digest(pdf_renderer().render(pdf, tmp.path(), 180).value(0)), digest(list[0].pages()[0]));
    EXPECT_EQ(page->selector()->currentText(), QStringLiteral("#%1 4月台帳.pdf（未解析）").arg(id));
    EXPECT_EQ(page->page_label()->text(), "1 / 1");

    prompts.clear();
    page->run_ai();
    EXPECT_EQ(page->ai_button()->text(), "AI読取中…");
    ASSERT_TRUE(wait_prompt("AI読取完了"));
    EXPECT_EQ(prompts.last()->text, "3名の給与データを読み取りました。");
    // The figures came from the PDF's own text; no request reached the AI service.
    EXPECT_EQ(server.count("/v1/chat/completions"), 0);
    // The completion prompt may be seen before the reading has fully ended, so the button's
    // resting caption is checked only after running() turns false.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->running(); }, 60000));
    EXPECT_EQ(page->ai_button()->text(), "AI読取 ▶");
    ASSERT_EQ(page->grid()->row_count(), 3);
    EXPECT_EQ(page->grid()->text(0, 0), "佐々木");
    EXPECT_EQ(page->grid()->text(1, 0), "山﨑");
    EXPECT_EQ(page->grid()->text(2, 0), "𠮷田");
    EXPECT_EQ(page->grid()->text(0, 2), "300,000");
    EXPECT_EQ(page->grid()->text(0, 3), "5,000");
    // Salaries only: 300,000 + 250,000 + 200,000. The 5,000 of travel money is not part of this
    // figure.
    EXPECT_EQ(page->total_label()->text(), "社員 3名 / 給料手当合計 750,000円");
    EXPECT_EQ(page->journal_info()->text(), "複合仕訳 1件（賃金台帳1枚）/ 社員 3名 / 借貸一致 ✓");

    // Edit, then confirm and export.
    edit(2, 2, "210000");
    EXPECT_EQ(page->grid()->text(2, 2), "210,000");
    edit(2, 7, "177,000");
    page->pay_date_edit()->setText("2025-04-25");
    page->memo_edit()->setText("4月分給与");
    // Setting the text from code is not the same as a user finishing the field, so the preview is
    // rebuilt explicitly to take up the new date and note.
    page->refresh_preview();
    const int last = page->journal()->rowCount() - 1;
    EXPECT_EQ(jcell(last, 7), "✓ 一致");
    // Debit: salaries of 760,000 and travel of 5,000. Credit: social insurance 112,000, income tax
    // 14,000, resident tax 12,000 and net pay 627,000. Both come to 765,000.
    EXPECT_EQ(jcell(last, 3), "借 765,000");
    EXPECT_EQ(jcell(last, 6), "貸 765,000");
    EXPECT_EQ(jcell(0, 8), "4月分給与 佐々木");
    prompts.clear();
    page->confirm();
    EXPECT_EQ(prompts.last()->text, "給与明細を確定しました。");
    EXPECT_EQ(SalaryRepository(db).get_statement(id)->status, "confirmed");
    EXPECT_TRUE(page->selector()->currentText().endsWith("（確定済）"));

    const QString out = path("out/給与.csv");
    QDir().mkpath(path("out"));
    prompts.clear();
    // The answer has to be queued before export_csv, because the file dialog asks for it during
    // that call.
    prompts.answer(out);
    page->export_csv();
    ASSERT_EQ(prompts.shown.size(), 2);  // no question: the entry balances
    EXPECT_EQ(prompts.shown[0].kind, "save");
    EXPECT_EQ(prompts.shown[0].title, "弥生CSV（給与複合仕訳）を保存");
    EXPECT_EQ(prompts.shown[1].title, "弥生CSV出力 完了");
    const FileTotals t = file_totals(out);
    // 𠮷田's rows keep their description with "?", counted.
    EXPECT_EQ(prompts.shown[1].text, QStringLiteral("3名・%1行を出力しました。\n%2\n（この明細は過去ログへ移動しました）\n警告:\n"
                                                    "cp932で書けない文字を「?」にしました: 摘要 4 行（𠮷）")
                                         .arg(t.rows)
                                         .arg(out));
    EXPECT_EQ(t.debit, t.credit);
    EXPECT_EQ(t.debit, 765000);  // what the preview showed
    EXPECT_EQ(t.names.value(0), "4月分給与 佐々木");
    // A successful export takes the ledger out of the payroll list, so neither the repository nor
    // the selector finds it any more.
    EXPECT_FALSE(SalaryRepository(db).get_statement(id));
    EXPECT_EQ(page->selector()->count(), 0);
    EXPECT_TRUE(QFileInfo::exists(list[0].pages()[0]));  // the page image stays

    // The export leaves one history entry holding the file's name without its folder, the row
    // count and the debit total.
    auto con = sql::Database::open(db);
    const auto hist = export_log::list_all(con);
    ASSERT_EQ(hist.size(), 1);
    EXPECT_EQ(hist[0]["category"].toString(), "給与");
    EXPECT_EQ(hist[0]["title"].toString(), "4月分給与");
    EXPECT_EQ(hist[0]["filename"].toString(), "給与.csv");
    EXPECT_EQ(hist[0]["row_count"].toInt(), t.rows);
    EXPECT_EQ(hist[0]["total_amount"].toDouble(), t.debit);  // the file's total, travel included
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM denshi_log").toInt(), 0);
}

TEST_F(PayrollPageTest, ScannedImageIsReadByTheModelAndAnUnbalancedEntryAsksFirst) {
    QImage img(600, 800, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.drawText(40, 60, QStringLiteral("賃金台帳 2025年4月"));
    }
    const QString scan = path("in/scan.png");
    QDir().mkpath(path("in"));
    ASSERT_TRUE(img.save(scan));
    page->load_paths({scan});
    ASSERT_EQ(SalaryRepository(db).list_statements().size(), 1);
    const qint64 id = SalaryRepository(db).list_statements()[0].id;

    // emp_type comes back as free text: a title containing 役員 is expected to become "officer", and
    // パート to end up as ordinary staff. The 100000.4 checks that part of a yen doesn't reach the
    // totals.
    server.queue("POST", "/v1/chat/completions",
                 FakeReply{200, FakeHttpServer::chat_completion(
                                    R"({"pay_date":"2025-04-25","note":"","employees":[)"
                                    R"({"emp_name":"高橋","emp_type":"取締役（役員）","salary":400000,"social_ins":60000,"income_tax":20000,"net_pay":320000},)"
                                    R"({"emp_name":"中村","emp_type":"パート","salary":100000.4,"net_pay":100000.4}]})")});
    prompts.clear();
    page->run_ai();
    ASSERT_TRUE(wait_prompt("AI読取完了"));
    // Shown done is done: what follows is not refused while the reading's thread winds down.
    EXPECT_FALSE(page->running());
    EXPECT_EQ(prompts.last()->text, "2名の給与データを読み取りました。");
    EXPECT_EQ(server.count("/v1/chat/completions"), 1);
    // A scanned page has no text to read, so the picture itself must be in the request body.
    EXPECT_TRUE(server.requests().last().body.contains("data:image/png;base64,"));
    EXPECT_EQ(page->pay_date_edit()->text(), "2025/04/25");  // shown in the one form of the pages' dates
    EXPECT_EQ(page->grid()->text(0, 1), "役員");
    EXPECT_EQ(page->grid()->text(1, 1), "社員");
    EXPECT_EQ(jcell(0, 1), "役員報酬");
    EXPECT_EQ(SalaryRepository(db).get_lines(id)[0]["emp_type"].toString(), "officer");

    // 1 yen short on the credit side: each employee within 2 yen, the entry not.
    edit(1, 7, "99,999");
    const int last = page->journal()->rowCount() - 1;
    EXPECT_EQ(jcell(last, 7), "✗ 不一致");
    EXPECT_EQ(jcell(last, 3), "借 500,000");
    EXPECT_EQ(jcell(last, 6), "貸 499,999");
    EXPECT_EQ(page->journal()->item(last, 0)->background().color(), QColor("#fdeaea"));
    EXPECT_EQ(page->journal_info()->text(), "複合仕訳 1件（賃金台帳1枚）/ 社員 2名 / 借貸一致 ✓");

    // Export asks; No writes nothing and keeps the edits stored.
    const QString out = path("out.csv");
    prompts.clear();
    // Answers the question with No. A file dialog after it would show up as a second prompt and
    // fail the count below.
    prompts.answer(false);
    page->export_csv();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "question");
    EXPECT_EQ(prompts.shown[0].title, "弥生CSV出力");
    EXPECT_TRUE(prompts.shown[0].text.contains("500,000円")) << prompts.shown[0].text.toStdString();
    EXPECT_TRUE(prompts.shown[0].text.contains("499,999円"));
    EXPECT_FALSE(QFileInfo::exists(out));
    // Nothing called save_lines, so this value shows that export stores the grid before it asks.
    EXPECT_EQ(SalaryRepository(db).get_lines(id)[1]["net_pay"].toDouble(), 99999);
    EXPECT_EQ(page->current_id(), id);

    // Yes leaves the ledger out: no file dialog, no file, nothing marked,
    // and the user is told nothing was written.
    prompts.clear();
    prompts.answer(true);
    page->export_csv();
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].kind, "question");
    EXPECT_EQ(prompts.shown[1].kind, "information");
    EXPECT_TRUE(prompts.shown[1].text.startsWith("書き出す給与明細がありません。")) << prompts.shown[1].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    // Still 0: a ledger that was left out must not count as exported, or it would vanish from the
    // work list without a file.
    EXPECT_EQ(SalaryRepository(db).get_statement(id)->output_flg, 0);
    EXPECT_EQ(page->current_id(), id);

    // Corrected, it is written without a question.
    edit(1, 7, "100,000");
    prompts.clear();
    prompts.answer(out);
    page->export_csv();
    // The first prompt is already the file dialog, so a balanced entry goes through without the
    // question.
    EXPECT_EQ(prompts.shown.value(0).kind, "save");
    const FileTotals t = file_totals(out);
    EXPECT_EQ(t.debit, 500000);
    EXPECT_EQ(t.credit, 500000);
    EXPECT_EQ(prompts.last()->title, "弥生CSV出力 完了");
}

// An entry whose rows do not balance is never written unasked, whether the
// ledger gives one row ("2111") or several: export asks first, and no
// unbalanced voucher reaches a file; the ledger stays.
TEST_F(PayrollPageTest, AnUnbalancedEntryOfOneRowOrMoreIsNeverWrittenUnasked) {
    // In the first case the net pay is 0, so the only row is a debit of 100,000 with nothing
    // against it. In the second, 400,000 stands against 60,000 + 339,999 = 399,999, in three rows:
    // salary, social insurance and net pay.
    const struct {
        const char* what;
        QVariantMap employee;
        int rows;
    } cases[] = {
        {"one row: the net pay unread", emp("山田", 100000), 1},
        {"several rows, 1 yen short", emp("高橋", 400000, 60000, 339999), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 id = ledger({c.employee});
        // Checks the case itself first: if the row count or the balance were not as intended, the
        // export below would prove nothing.
        const SalaryBalance b = salary_entry_balance(db, id);
        ASSERT_EQ(b.rows, c.rows);
        ASSERT_FALSE(b.balanced());
        EXPECT_EQ(jcell(page->journal()->rowCount() - 1, 7), "✗ 不一致");

        // A question is declined; a file dialog, whenever one comes, is given a path.
        const QString out = path(QStringLiteral("unbalanced_%1.csv").arg(id));
        prompts.clear();
        // The path is supplied only when a file dialog appears, so it can't be used up by a
        // question that comes earlier.
        prompts.on_shown = [&](const test::Shown& shown) {
            if (shown.kind == "save") prompts.answer(out);
        };
        page->export_csv();
        // The handler holds references to this round's locals, so it has to be removed before they
        // go out of scope.
        prompts.on_shown = nullptr;
        ASSERT_FALSE(prompts.shown.isEmpty());
        EXPECT_TRUE(prompts.shown[0].kind.startsWith("question")) << prompts.shown[0].kind.toStdString();
        EXPECT_EQ(prompts.shown[0].title, "弥生CSV出力");
        // A file may exist only if what is in it balances; no file at all is just as acceptable.
        if (QFileInfo::exists(out)) {
            const FileTotals t = file_totals(out);
            EXPECT_EQ(t.debit, t.credit);
        }
        EXPECT_TRUE(SalaryRepository(db).get_statement(id));
        // Removed so that the next case starts with its own ledger alone in the list.
        SalaryRepository(db).delete_statement(id);
        page->reload_statements();
    }
}

TEST_F(PayrollPageTest, GridFillCollectAndTotals) {
    // "manager" is a type the grid has no caption for, and 1234.9 has a fraction: the first is
    // shown as 社員, the second is cut to 1,234 rather than rounded.
    ledger({emp("社員A", 250000, 0, 0, "officer"), emp("社員B", 0, 0, 0, "manager"), emp("社員C", 1234.9)});
    StatementGrid* g = page->grid();
    ASSERT_EQ(g->row_count(), 3);
    EXPECT_EQ(g->text(0, 1), "役員");
    EXPECT_EQ(g->text(1, 1), "社員");
    EXPECT_EQ(g->text(1, 2), "");  // 0 shows blank
    EXPECT_EQ(g->text(2, 2), "1,234");
    EXPECT_EQ(g->grid_model()->data(g->grid_model()->index(0, 2), Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(page->total_label()->text(), "社員 3名 / 給料手当合計 251,234円");

    // Text that is no amount stays on screen, red; the amount it had counts and is stored.
    edit(2, 2, "25万");
    EXPECT_EQ(g->text(2, 2), "25万");
    EXPECT_TRUE(g->grid_model()->refused(2, 2));
    EXPECT_EQ(page->total_label()->text(), "社員 3名 / 給料手当合計 251,234円");
    edit(1, 2, "250,000");
    const QList<QVariantMap> lines = page->collect_lines();
    EXPECT_EQ(lines[0]["emp_type"].toString(), "officer");
    // Collecting turns the grid's captions back into stored types, so the unknown "manager" is
    // written back as "staff".
    EXPECT_EQ(lines[1]["emp_type"].toString(), "staff");
    EXPECT_EQ(lines[1]["salary"].toDouble(), 250000);
    EXPECT_EQ(lines[2]["salary"].toDouble(), 1234);
    page->save_lines();
    EXPECT_EQ(prompts.last()->text, "給与明細を保存しました。");
    const auto stored = SalaryRepository(db).get_lines(*page->current_id());
    EXPECT_EQ(stored[1]["emp_type"].toString(), "staff");
    EXPECT_EQ(stored[2]["salary"].toDouble(), 1234);
}

TEST_F(PayrollPageTest, JournalPreviewBlocksColoursAndMemo) {
    // A and A again form one block; B gives no line (every amount 0); C disagrees.
    ledger({emp("A", 300, 40, 270, "staff", 10), emp("A", 100, 0, 100), emp("B", 0), emp("C", 100, 0, 90)});
    QTableWidget* j = page->journal();
    QStringList heads;
    for (int c = 0; c < j->columnCount(); ++c) heads << j->horizontalHeaderItem(c)->text();
    EXPECT_EQ(heads, PayrollPage::JCOLS);
    EXPECT_FALSE(j->verticalHeader()->isVisible());
    // Debits and credits are set side by side, so an employee needs as many rows as the longer
    // side. The first A has salary and travel against social insurance and net pay, hence two
    // rows; the second A and C take one each.
    ASSERT_EQ(j->rowCount(), 5);  // A: 2 + 1, C: 1, total
    EXPECT_EQ(jcell(0, 0), "1");
    // The number stands only on the first row of the entry, so a blank here marks a continuation.
    EXPECT_EQ(jcell(1, 0), "");
    EXPECT_EQ(jcell(0, 1), "給料手当");
    EXPECT_EQ(jcell(0, 4), _load_accts(db).first.value("social_ins_kanjo"));  // as the client's master resolves it
    EXPECT_EQ(jcell(1, 1), "旅費交通費");
    EXPECT_EQ(jcell(1, 7), "課対仕入10%");
    EXPECT_EQ(jcell(1, 6), "270");
    EXPECT_EQ(jcell(0, 7), "対象外");
    // The background changes with the employee, not with the row: rows 0 to 2 share one colour and
    // C in row 3 gets the other.
    EXPECT_EQ(j->item(0, 0)->background().color(), QColor("#f7faff"));
    EXPECT_EQ(j->item(2, 0)->background().color(), QColor("#f7faff"));  // still A
    EXPECT_EQ(j->item(3, 0)->background().color(), QColor("#ffffff"));
    EXPECT_EQ(j->item(0, 1)->foreground().color(), QColor("#1457c4"));
    EXPECT_EQ(j->item(0, 4)->foreground().color(), QColor("#b5651d"));
    EXPECT_EQ(j->item(0, 3)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(jcell(4, 1), "▼ 賃金台帳 合計");
    // 300 + 10 + 100 + 100 on the debit side against 40 + 270 + 100 + 90 on the credit side. The
    // gap of 10 is all C's, which is why one employee is named as not matching.
    EXPECT_EQ(jcell(4, 3), "借 510");
    EXPECT_EQ(jcell(4, 6), "貸 500");
    EXPECT_EQ(jcell(4, 7), "✗ 不一致");
    EXPECT_EQ(jcell(4, 8), "賃金台帳 借貸合計（複合仕訳1件）");
    EXPECT_TRUE(j->item(4, 1)->font().bold());
    // Two employees, although four lines were stored: both lines named A count once, and B, with
    // no amounts, is not counted.
    EXPECT_EQ(page->journal_info()->text(), "複合仕訳 1件（賃金台帳1枚）/ 社員 2名 / ⚠ 社員別 不一致 1名");

    EXPECT_EQ(jcell(0, 8), "A");
    page->memo_edit()->setFocus();
    page->memo_edit()->setText("4月分給与");
    // The Return key ends the input, and that is what makes the preview take the note into its
    // descriptions.
    QTest::keyClick(page->memo_edit(), Qt::Key_Return);
    EXPECT_EQ(jcell(0, 8), "4月分給与 A");
    EXPECT_EQ(jcell(3, 8), "4月分給与 C");
}

// The ledger's kind is shown and chosen on the page: a bonus previews and
// writes 役員賞与 and 賞与, with the month and kind in every description.
TEST_F(PayrollPageTest, ABonusLedgerIsChosenPreviewedSavedAndWritten) {
    const qint64 id = ledger({emp("山田", 1000000, 0, 1000000, "officer"), emp("佐藤", 500000, 0, 500000)});
    EXPECT_EQ(page->kind_box()->currentText(), "給与");
    EXPECT_EQ(jcell(0, 1), "役員報酬");
    EXPECT_EQ(jcell(1, 1), "給料手当");

    // Changing the kind is enough to redraw the preview; nothing has been saved at this point.
    page->kind_box()->setCurrentText("賞与");
    EXPECT_EQ(jcell(0, 1), "役員賞与");
    EXPECT_EQ(jcell(1, 1), "賞与");
    EXPECT_EQ(jcell(0, 8), "4月賞与 山田");  // no note: the pay date's month
    page->memo_edit()->setText("12月分賞与");
    QTest::keyClick(page->memo_edit(), Qt::Key_Return);
    EXPECT_EQ(jcell(1, 8), "12月分賞与 佐藤");
    page->save_lines();
    EXPECT_EQ(SalaryRepository(db).get_statement(id)->kind, "賞与");

    // Shown again as stored.
    page->reload_statements();
    page->select_statement(id);
    EXPECT_EQ(page->kind_box()->currentText(), "賞与");

    const QString out = path("bonus.csv");
    prompts.clear();
    prompts.answer(out);
    page->export_csv();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = cp932::decode_replace(f.readAll());
    // The account, two empty fields, the tax class and the amount are matched as one run of text,
    // so the amount must be on the same row as its account.
    EXPECT_TRUE(text.contains("\"役員賞与\",\"\",\"\",\"対象外\",\"1000000\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"賞与\",\"\",\"\",\"対象外\",\"500000\"")) << text.toStdString();
    EXPECT_FALSE(text.contains("役員報酬"));
    // Each name appears twice because salary and net pay are written as separate rows, one debit
    // and one credit.
    EXPECT_EQ(file_totals(out).names, (QStringList{"12月分賞与 山田", "12月分賞与 山田", "12月分賞与 佐藤", "12月分賞与 佐藤"}));
}

TEST_F(PayrollPageTest, SortingAndRowEditing) {
    ledger({emp("B", 200), emp("A", 300, 0, 0, "officer"), emp("C", 100)});
    StatementGrid* g = page->grid();
    auto names = [&] {
        QStringList out;
        for (int r = 0; r < g->row_count(); ++r) out << g->text(r, 0);
        return out;
    };
    edit(2, 2, "150");  // unsaved: kept through the sorts
    page->sort_by(2);
    // Amounts are compared as numbers, with the unsaved 150 counted: 150, 200, 300.
    EXPECT_EQ(names(), QStringList({"C", "B", "A"}));
    EXPECT_EQ(g->horizontalHeader()->sortIndicatorSection(), 2);
    EXPECT_EQ(g->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    // The same column again reverses the order, and a third time turns it back. Another column
    // starts over in ascending order.
    page->sort_by(2);
    EXPECT_EQ(names(), QStringList({"A", "B", "C"}));
    EXPECT_EQ(g->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    page->sort_by(2);
    EXPECT_EQ(names(), QStringList({"C", "B", "A"}));
    page->sort_by(1);
    EXPECT_EQ(names(), QStringList({"A", "C", "B"}));  // officers first, the rest as they stood
    // The row was found by name after the sorts, so this shows that the edited amount moved along
    // with its employee.
    for (int r = 0; r < 3; ++r)
        if (g->text(r, 0) == "C") EXPECT_EQ(g->text(r, 2), "150");
    // A click on the header sorts too.
    QTest::mouseClick(g->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(g->horizontalHeader()->sectionViewportPosition(0) + 5, 5));
    EXPECT_EQ(names(), QStringList({"A", "B", "C"}));

    page->add_row();
    EXPECT_EQ(g->row_count(), 4);
    EXPECT_EQ(page->total_label()->text().left(6), "社員 4名 ");
    // Delete: the rows of selected name or amount cells, not of the type column.
    g->clearSelection();
    // Only a type cell is selected, so the deletion must leave all four rows.
    g->selectionModel()->select(g->model()->index(0, 1), QItemSelectionModel::Select);
    page->delete_selected_rows();
    EXPECT_EQ(g->row_count(), 4);
    g->selectionModel()->select(g->model()->index(0, 0), QItemSelectionModel::Select);
    // Row 3 is the blank row just added. Together with A in row 0 it goes, which leaves B and C
    // with 200 + 150 = 350.
    g->selectionModel()->select(g->model()->index(3, 4), QItemSelectionModel::Select);
    page->delete_selected_rows();
    EXPECT_EQ(names(), QStringList({"B", "C"}));
    EXPECT_EQ(page->total_label()->text(), "社員 2名 / 給料手当合計 350円");

    // Context menu on a row with nothing selected: insert below, delete that row.
    g->clearSelection();
    const QPoint on_first = g->visualRect(g->model()->index(0, 0)).center();
    // The caller owns the returned menu, so it is held in a unique_ptr; reset() later frees it
    // before the next one is used.
    std::unique_ptr<QMenu> menu(page->context_menu(on_first));
    ASSERT_TRUE(menu);
    QStringList entries;
    for (QAction* a : menu->actions()) entries << a->text();
    EXPECT_EQ(entries, QStringList({"行を追加（下に挿入）", "行を削除（1件）"}));
    menu->actions()[0]->trigger();
    EXPECT_EQ(names(), QStringList({"B", "", "C"}));
    // The new row becomes current at its name cell, ready for typing.
    EXPECT_EQ(g->currentIndex().row(), 1);
    EXPECT_EQ(g->currentIndex().column(), 0);
    g->clearSelection();
    // The same point still lies on row 0, which is B, as the insertion went in below it.
    menu.reset(page->context_menu(on_first));
    menu->actions()[1]->trigger();
    EXPECT_EQ(names(), QStringList({"", "C"}));
    // Below the last row, with nothing selected: insert only, at the end.
    g->clearSelection();
    // A y of 2000 lies far below the rows of an 820 pixel high window, so the point belongs to no
    // row and the menu has no delete entry.
    menu.reset(page->context_menu(QPoint(5, 2000)));
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions()[0]->trigger();
    EXPECT_EQ(g->row_count(), 3);
}

TEST_F(PayrollPageTest, SelectionFollowsSaveExportAndDelete) {
    const qint64 three = ledger({emp("X", 100, 0, 100)}, "3月分");
    // Created second and therefore the one shown. Without a note the selector falls back to the
    // source file name.
    const qint64 five = ledger({emp("Y", 100, 0, 100)});
    EXPECT_EQ(page->selector()->currentText(), QStringLiteral("#%1 台帳.pdf（解析済）").arg(five));
    // The spaces around the date check that it is trimmed before it is converted.
    page->pay_date_edit()->setText(" 2025-05-25 ");
    page->save_lines();
    EXPECT_EQ(page->current_id(), five);
    EXPECT_EQ(SalaryRepository(db).get_statement(five)->pay_date, "2025/05/25");  // a typed date is stored as YYYY/MM/DD

    // Cancelling the file dialog keeps what was stored and writes nothing.
    page->memo_edit()->setText("5月分");
    prompts.clear();
    // An empty path stands for a cancelled file dialog.
    prompts.answer(QString());
    page->export_csv();
    EXPECT_EQ(SalaryRepository(db).get_statement(five)->note, "5月分");
    // A cancelled export stores the note but must not move the ledger on to another status.
    EXPECT_EQ(SalaryRepository(db).get_statement(five)->status, "analyzed");
    EXPECT_EQ(page->current_id(), five);
    EXPECT_EQ(page->selector()->currentText(), QStringLiteral("#%1 5月分（解析済）").arg(five));

    // Exporting with a pay date typed and not saved writes that date.
    page->pay_date_edit()->setText("2025-05-26");
    const QString out = path("five.csv");
    prompts.answer(out);
    page->export_csv();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("\"2025/05/26\""));
    // The exported ledger has left the list, so the page moves to the one that remains.
    EXPECT_EQ(page->current_id(), three);
    EXPECT_EQ(page->selector()->currentText(), QStringLiteral("#%1 3月分（解析済）").arg(three));

    // A ledger that gives no row (every amount 0) stays; nothing is asked and no file written.
    edit(0, 2, "");
    edit(0, 7, "");
    prompts.clear();
    page->export_csv();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.last()->kind, "information");
    EXPECT_TRUE(prompts.last()->text.startsWith(QStringLiteral("書き出す仕訳がありません。ファイルは作成していません。")));
    EXPECT_TRUE(SalaryRepository(db).get_statement(three));
    EXPECT_EQ(page->current_id(), three);

    prompts.clear();
    // No comes first and must keep the ledger; only the second round, with Yes, deletes it and
    // empties the grid and the preview.
    prompts.answer(false);
    page->delete_statement();
    EXPECT_EQ(prompts.last()->text, "この給与明細を削除しますか？");
    EXPECT_TRUE(SalaryRepository(db).get_statement(three));
    prompts.answer(true);
    page->delete_statement();
    EXPECT_FALSE(SalaryRepository(db).get_statement(three));
    EXPECT_EQ(page->selector()->count(), 0);
    EXPECT_EQ(page->grid()->row_count(), 0);
    EXPECT_EQ(page->journal()->rowCount(), 0);
}

TEST_F(PayrollPageTest, WhileReadingTheLedgerIsLockedAndUnreadPagesAreNamed) {
    QStringList pages;
    QDir().mkpath(path("in"));
    for (int i = 1; i <= 4; ++i) {
        QImage img(200, 300, QImage::Format_RGB32);
        // A different red value for each page (40, 80, 120, 160), so the four images are not
        // identical.
        img.fill(QColor(i * 40, 255, 255));
        const QString p = path(QStringLiteral("in/p%1.png").arg(i));
        ASSERT_TRUE(img.save(p));
        pages << p;
    }
    page->load_paths(pages);
    const qint64 id = *page->current_id();
    FakeReply slow{200, FakeHttpServer::chat_completion(
                            R"({"pay_date":"2025-04-25","employees":[{"emp_name":"佐藤","salary":200000,"net_pay":200000}]})")};
    // The delay keeps the reading busy long enough for the checks on the locked page to run before
    // the first answer arrives.
    slow.delay_ms = 600;
    server.queue("POST", "/v1/chat/completions", slow);
    // The second request fails. As only page 4 is then named as unread, the first request must
    // have carried pages 1 to 3.
    server.queue("POST", "/v1/chat/completions", FakeReply{500, "{\"error\":{\"message\":\"boom\"}}"});
    prompts.clear();
    page->run_ai();
    ASSERT_TRUE(page->running());
    EXPECT_FALSE(page->ai_button()->isEnabled());
    for (QPushButton* b : {page->save_button(), page->confirm_button(), page->export_button(), page->delete_button(),
                           page->csv_button(), page->add_row_button(), page->delete_row_button()})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(page->grid()->read_only());
    page->run_ai();  // a second run starts nothing
    page->sort_by(0);
    // -1 means that no column is sorted: the request to sort was ignored while the page was
    // locked.
    EXPECT_EQ(page->sort_column(), -1);

    ASSERT_TRUE(wait_prompt("AI読取完了"));
    // Only the first two lines of the message are compared; whatever follows them is left open.
    EXPECT_EQ(prompts.last()->text.section('\n', 0, 1), "1名の給与データを読み取りました。\n読めなかったページ: 4");
    // One request for each of the two queued replies. A second run, or another try after the
    // error, would have raised this count.
    EXPECT_EQ(server.count("/v1/chat/completions"), 2);
    EXPECT_FALSE(page->grid()->read_only());
    EXPECT_TRUE(page->save_button()->isEnabled());
    EXPECT_EQ(page->current_id(), id);
    EXPECT_EQ(page->grid()->text(0, 0), "佐藤");
    EXPECT_EQ(SalaryRepository(db).get_statement(id)->pages().size(), 4);
}

}  // namespace

// The preview's descriptions are read whole: at every page width that holds
// the entry, no cell is cut, the ledger's total line of bold text included.
TEST_F(PayrollPageTest, EveryPreviewTextFitsItsColumnWhenThereIsRoom) {
    // The first employee is 10,000 short on purpose: the total line then shows its mismatch text,
    // and the long note makes the descriptions wide.
    ledger({emp("佐藤", 200000, 0, 190000), emp("鈴木", 180000, 0, 180000)}, QStringLiteral("2025年4月分 給与"));
    QTableWidget* j = page->journal();
    ASSERT_GT(j->rowCount(), 0);
    QHeaderView* h = j->horizontalHeader();
    int widths_with_room = 0;
    // 43 page widths, from 900 to 2580 in steps of 40.
    for (int width = 900; width <= 2600; width += 40) {
        w->resize(width, 820);
        // Lets the resize and the new layout take effect; otherwise the section sizes would still
        // be those of the width before.
        QCoreApplication::processEvents();
        int total = 0;
        for (int c = 0; c < j->columnCount(); ++c) total += h->sectionSize(c);
        // One pixel of leeway between the sum of the columns and the viewport.
        if (total > j->viewport()->width() + 1) continue;  // scrolled sideways: each column as wide as its text
        ++widths_with_room;
        for (int r = 0; r < j->rowCount(); ++r)
            for (int c = 0; c < j->columnCount(); ++c)
                if (const QTableWidgetItem* it = j->item(r, c))
                    EXPECT_GE(h->sectionSize(c), QFontMetrics(it->font()).horizontalAdvance(it->text()))
                        << "page " << width << ", row " << r << ", column " << c << ": " << it->text().toStdString();
    }
    // Without this the test would also pass if every width were skipped and no cell ever measured.
    EXPECT_GT(widths_with_room, 0);
}
