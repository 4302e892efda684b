// Paths that are no regular files (a FIFO, a link to /dev/zero, a folder),
// dropped on every page of the main window and on its Excel/CSV import: each
// is refused by name with its reason at once, and nothing is taken in.
#include "orvane/core/card_account.h"
#include "orvane/core/bank_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/tabrel_tab.h"
#include "orvane/workspace/excel_importer_dialog.h"
#include "tests/core/pdf_fixture.h"
#include "tests/support/modal.h"
#include "tests/support/fifo.h"
#include "tests/support/bytes_read.h"
#include "tests/support/test_env.h"
#include "tests/support/window_on_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStatusBar>
#include <QTabWidget>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

using namespace orvane;

namespace {

// Far below what a read of /dev/zero takes in an instant; above what the
// window itself reads meanwhile (its client file, its settings).
constexpr qint64 kReadLimit = 16 * 1024 * 1024;

class IrregularFilesTest : public test::WindowOnClient {
protected:
    void SetUp() override {
        WindowOnClient::SetUp();
        BankAccount a;
        a.name = QStringLiteral("三菱普通");
        bank = BankAccountRepository(db).save(a);
        CardAccount c;
        c.name = QStringLiteral("法人カード");
        card = CardAccountRepository(db).save(c);
    }
    QString fifo(const QString& name) {
        QDir().mkpath(QFileInfo(path("in/" + name)).absolutePath());
        fifos.push_back(std::make_unique<test::Fifo>(path("in/" + name)));
        EXPECT_TRUE(fifos.back()->ok());
        return fifos.back()->path();
    }
    QString zero_link(const QString& name) {
        const QString p = path("in/" + name);
        QDir().mkpath(path("in"));
        EXPECT_TRUE(QFile::link(QStringLiteral("/dev/zero"), p));
        return p;
    }
    QString folder(const QString& name) {
        const QString p = path("in/" + name);
        EXPECT_TRUE(QDir().mkpath(p));
        return p;
    }
    // The outer tab, with the card or the account open where the page needs one.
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
    int rows(const char* table) {
        return sql::Database::open(db).scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
    }
    // The warnings shown, joined.
    QString warnings() const {
        QStringList out;
        for (const auto& s : prompts.shown)
            if (s.kind == "warning") out << s.text;
        return out.join('\n');
    }

    qint64 bank = 0, card = 0;
    std::vector<std::unique_ptr<test::Fifo>> fifos;
};

TEST_F(IrregularFilesTest, EveryPageRefusesThemByNameAtOnceAndTakesNothing) {
    const QString pipe_pdf = fifo("pipe.pdf");
    const QString zero_png = zero_link("zero.png");
    const QString dir_pdf = folder("scans.pdf");
    // A folder handed to the receipts is searched: a FIFO inside it is passed over.
    const QString inner_dir = folder("box");
    fifo("box/inner.png");

    struct Case {
        const char* page;
        int tab;
        QStringList dropped;
        QStringList refused;  // names that must be named with a reason
        const char* table;    // nothing may be stored here
    };
    const QList<Case> cases = {
        {"receipts", 0, {pipe_pdf, zero_png, inner_dir}, {"pipe.pdf", "zero.png"}, "receipt"},
        {"card", 1, {pipe_pdf, zero_png, dir_pdf}, {"pipe.pdf", "zero.png", "scans.pdf"}, "cc_statement"},
        {"passbook", 2, {pipe_pdf, zero_png, dir_pdf}, {"pipe.pdf", "zero.png", "scans.pdf"}, "bank_statement"},
        {"payroll", 3, {pipe_pdf, zero_png, dir_pdf}, {"pipe.pdf", "zero.png", "scans.pdf"}, "salary_statement"},
        {"sales invoices", 4, {pipe_pdf, zero_png, dir_pdf}, {"pipe.pdf", "zero.png", "scans.pdf"}, "invoice"},
        {"purchase invoices", 5, {pipe_pdf, zero_png, dir_pdf}, {"pipe.pdf", "zero.png", "scans.pdf"}, "invoice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        prompts.clear();
        show_page(c.tab);
        const test::BytesRead read;
        w->route_drop(c.dropped);
        if (read.measured()) {
            EXPECT_LT(read.since(), kReadLimit) << "bytes read from what is no file";
        }
        const QString shown = warnings();
        for (const QString& name : c.refused) EXPECT_TRUE(shown.contains(name + ": ")) << shown.toStdString();
        EXPECT_TRUE(shown.contains("名前付きパイプ（FIFO）です（通常のファイルではありません）")) << shown.toStdString();
        EXPECT_TRUE(shown.contains("zero.png: デバイスファイルです（通常のファイルではありません）")) << shown.toStdString();
        EXPECT_EQ(rows(c.table), 0);
    }
    EXPECT_TRUE(QDir(path("clients/a_images")).entryList(QDir::Files).isEmpty());
}

TEST_F(IrregularFilesTest, TheExcelCsvImportRefusesThemBeforeReading) {
    const QString pipe_csv = fifo("pipe.csv");
    const QString zero_xlsx = zero_link("zero.xlsx");
    const QString dir_csv = folder("month.csv");
    w->outer->setCurrentIndex(6);
    std::optional<test::BytesRead> read;
    QString taken = QStringLiteral("(not shown)");
    qint64 at_dialog = -1;
    QString before_dialog;
    test::on_next_modal([&](QDialog* d) {
        // Every refusal came before the dialog waits for the user.
        at_dialog = read->measured() ? read->since() : 0;
        before_dialog = warnings();
        if (auto* imp = qobject_cast<tabrel::BulkImportDialog*>(d)) taken = imp->file_path();
        d->reject();
    });
    read.emplace();
    w->route_drop({pipe_csv, zero_xlsx, dir_csv});
    for (const char* name : {"pipe.csv: 名前付きパイプ（FIFO）です", "zero.xlsx: デバイスファイルです",
                             "month.csv: フォルダです"})
        EXPECT_TRUE(before_dialog.contains(QString::fromUtf8(name))) << before_dialog.toStdString();
    EXPECT_GE(at_dialog, 0);
    EXPECT_LT(at_dialog, kReadLimit) << "bytes read from what is no file";
    EXPECT_EQ(taken, QString());  // the dialog holds no file to import
    EXPECT_EQ(rows("rawdata_file_hist"), 0);
}

// A file checked by name and then swapped for a FIFO before it is read
// (here while the user answers a question) is refused on the opened handle:
// the reading never waits on it.
TEST_F(IrregularFilesTest, AFileSwappedForAFifoAfterTheCheckIsRefusedWhenOpened) {
    const QString swapped = path("in/a.pdf");
    const QString big = path("in/b.pdf");
    QDir().mkpath(path("in"));
    test::write_text_pdf(swapped, {{}});
    // More than 200 pages: the drop asks before it reads them.
    test::write_text_pdf(big, QList<QList<test::PdfText>>(201));
    std::unique_ptr<test::Fifo> fifo;
    prompts.on_shown = [&](const test::Shown& shown) {
        if (shown.kind != "question" || fifo) return;
        QFile::remove(swapped);
        fifo = std::make_unique<test::Fifo>(swapped);
    };
    prompts.answer(true);
    w->outer->setCurrentIndex(3);  // 給与
    w->route_drop({swapped, big});
    prompts.on_shown = nullptr;
    ASSERT_TRUE(fifo && fifo->ok());
    const test::Shown* shown = prompts.last("critical");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->text.contains("a.pdf: 名前付きパイプ（FIFO）です（通常のファイルではありません）")) << shown->text.toStdString();
    EXPECT_EQ(rows("salary_statement"), 0);
}

TEST_F(IrregularFilesTest, AStatementFileSwappedForAFifoBeforeTheImportIsRefusedWhenOpened) {
    const QString csv = write_file("in/4月.csv", "日付,入金,出金,摘要\n2025/04/01,,1234,ﾃｽﾄ\n");
    tabrel::PatternMap pm;
    pm.pattern.id = 1;
    pm.pattern.name = QStringLiteral("みどり銀行");
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    tabrel::BulkImportDialog dlg(db, {pm});
    dlg._load_file(csv);
    ASSERT_EQ(dlg.file_path(), csv);
    QFile::remove(csv);
    const test::Fifo fifo(csv);
    ASSERT_TRUE(fifo.ok());
    QTest::mouseClick(dlg.start_button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.running() && dlg.start_button()->isEnabled(); }, 20000));
    const QString status = dlg.status_label()->text();
    EXPECT_TRUE(status.contains("名前付きパイプ（FIFO）です")) << status.toStdString();
    EXPECT_FALSE(dlg.import_result().has_value());
    EXPECT_EQ(rows("rawdata_file_hist"), 0);
}

// A file of 0 bytes (a failed copy or sync) and a PDF that MuPDF cannot read,
// dropped on every page: each is named with what is wrong in Japanese, no
// raw text of the library is the whole message, and nothing is stored.
TEST_F(IrregularFilesTest, EmptyAndUnreadableDocumentsAreRefusedInJapanese) {
    const QString empty_png = write_file("in/empty.png", {});
    const QString empty_pdf = write_file("in/empty.pdf", {});
    const QString broken_pdf = write_file("in/broken.pdf", "%PDF-1.4\n1 0 obj << /Type /Pages /Kids [1 0 R] >>\n");
    const struct {
        const char* page;
        int tab;
        const char* table;
    } cases[] = {
        {"receipts", 0, "receipt"},      {"card", 1, "cc_statement"},   {"passbook", 2, "bank_statement"},
        {"payroll", 3, "salary_statement"}, {"sales invoices", 4, "invoice"}, {"purchase invoices", 5, "invoice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        prompts.clear();
        show_page(c.tab);
        w->route_drop({empty_png, empty_pdf, broken_pdf});
        // The receipts name what they could not take in on the status line.
        QString shown = w->statusBar()->currentMessage() + '\n';
        for (const auto& s : prompts.shown) shown += s.text + '\n';
        EXPECT_TRUE(shown.contains("empty.png: ファイルが空です")) << shown.toStdString();
        EXPECT_TRUE(shown.contains("empty.pdf: ファイルが空です")) << shown.toStdString();
        EXPECT_TRUE(shown.contains("broken.pdf: ファイルを開けません（PDFとして読めません")) << shown.toStdString();
        EXPECT_FALSE(shown.contains("cannot tell")) << shown.toStdString();
        EXPECT_EQ(rows(c.table), 0);
    }
    EXPECT_TRUE(QDir(path("clients/a_images")).entryList(QDir::Files).isEmpty());

    // The Excel/CSV import: an empty statement file is refused before reading.
    prompts.clear();
    const QString empty_csv = write_file("in/empty.csv", {});
    w->outer->setCurrentIndex(6);
    QString taken = QStringLiteral("(not shown)");
    test::on_next_modal([&](QDialog* d) {
        if (auto* imp = qobject_cast<tabrel::BulkImportDialog*>(d)) taken = imp->file_path();
        d->reject();
    });
    w->route_drop({empty_csv});
    EXPECT_TRUE(warnings().contains("empty.csv: ファイルが空です")) << warnings().toStdString();
    EXPECT_EQ(taken, QString());
    EXPECT_EQ(rows("rawdata_file_hist"), 0);
}

}  // namespace
