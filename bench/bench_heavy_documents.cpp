// Long and heavy documents taken in as a user's drop does: a 2,000-page PDF
// and a one-page PDF of 200 × 200 inches on the passbook, card and payroll
// pages, on the invoice page and in the receipt intake, then the payroll
// reading of the long ledger stopped with 中止. For each: the time, the peak resident memory, and the
// longest the window's thread went without handling its timer (how long the
// window did not answer).
//
//   bench_heavy_documents [pages=2000] [page size in points=595x842] [targets=all]
// targets: names joined by commas, of passbook, card, payroll, invoice, receipts.
// Questions are answered はい (the one after an invoice intake いいえ).
#include "bench/bench_common.h"
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/payroll.h"
#include "orvane/core/workers.h"
#include "orvane/platform/pdf_renderer.h"
#include "orvane/platform/prompts.h"
#include "orvane/ui/bank_account_page.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/payroll_page.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

using namespace orvane;

namespace {

// Answers every question with はい and prints every message.
class YesPrompts : public Prompts {
public:
    // Each message goes to standard output and the call returns at once, so no modal box holds up
    // a measured run.
    void information(QWidget*, const QString& t, const QString& x) override { say("情報", t, x); }
    void warning(QWidget*, const QString& t, const QString& x) override { say("警告", t, x); }
    void critical(QWidget*, const QString& t, const QString& x) override { say("エラー", t, x); }
    // The reading after an invoice intake is not started.
    bool question(QWidget*, const QString& t, const QString& x, bool) override {
        // The text, not the title, decides: a question that mentions AI解析 gets false, every other
        // one true. The printed kind follows the same flag, so the log shows which answer was
        // given.
        const bool yes = !x.contains(QStringLiteral("AI解析"));
        say(yes ? "質問→はい" : "質問→いいえ", t, x);
        return yes;
    }
    int question3(QWidget*, const QString& t, const QString& x) override {
        say("質問→はい", t, x);
        return 1;
    }
    // Unlike bench::DefaultPrompts, which hands back the offered value, both input prompts return
    // nullopt, so no value is supplied.
    std::optional<QString> get_text(QWidget*, const QString&, const QString&, const QString&, bool) override {
        return std::nullopt;
    }
    std::optional<QString> get_item(QWidget*, const QString&, const QString&, const QStringList&, int,
                                    bool) override {
        return std::nullopt;
    }
    QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList open_file_names(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString existing_directory(QWidget*, const QString&, const QString&) override { return {}; }

private:
    static void say(const char* kind, const QString& title, const QString& text) {
        // One message takes one line of output: line breaks become " / " and the text is cut at
        // 120 characters.
        QString one = text;
        one.replace('\n', QStringLiteral(" / "));
        std::printf("    [%s] %s: %s\n", kind, qPrintable(title), qPrintable(one.left(120)));
    }
};

// Writes `pages` equal pages of w x h points and returns false if MuPDF raises an error on the
// way. All pages are given the same resource dictionary and content buffer. For 595 x 842 the
// content is a 555 x 802 frame set in by 20 points, then a line from one corner to the opposite
// one.
bool write_pdf(const QString& path, int pages, float w, float h) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    pdf_document* doc = nullptr;
    pdf_obj* res = nullptr;
    fz_buffer* buf = nullptr;
    bool ok = true;
    // The path and the content are built before fz_try: MuPDF leaves that block by longjmp on an
    // error, which would skip the destructors of C++ objects created inside it.
    const QByteArray file = QFile::encodeName(path);
    // A frame and a cross, so that the page is not empty.
    const QByteArray content = "0 0 0 RG 4 w 20 20 " + QByteArray::number(w - 40) + " " +
                               QByteArray::number(h - 40) + " re S 0 0 m " + QByteArray::number(w) + " " +
                               QByteArray::number(h) + " l S\n";
    // These pointers are assigned inside the try block and read after a possible longjmp. fz_var
    // keeps their current values visible to fz_always; without it the clean-up could see stale
    // ones.
    fz_var(doc);
    fz_var(res);
    fz_var(buf);
    fz_try(ctx) {
        doc = pdf_create_document(ctx);
        res = pdf_new_dict(ctx, doc, 1);
        buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content.constData()),
                                             size_t(content.size()));
        for (int i = 0; i < pages; ++i) {
            pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, w, h), 0, res, buf);
            // Position -1 appends, so the pages keep the order of the loop. The document holds its
            // own reference to the page afterwards, and the one from pdf_add_page is dropped here.
            pdf_insert_page(ctx, doc, -1, page);
            pdf_drop_obj(ctx, page);
        }
        pdf_write_options opts = pdf_default_write_options;
        opts.do_compress = 1;
        pdf_save_document(ctx, doc, file.constData(), &opts);
    }
    fz_always(ctx) {
        // Runs after success and after an error alike. A pointer not yet assigned is still null,
        // which the drop functions accept.
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, res);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) { ok = false; }
    fz_drop_context(ctx);
    return ok;
}

// The longest gap between two ticks of a 10 ms timer of the window's thread.
class Stall {
public:
    Stall() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // restart() returns the milliseconds since the previous tick and begins the next gap
            // in one step. Without a stall the gap is about the timer's 10 ms, so the figure does
            // not go down to 0.
            max_ = std::max(max_, since_.restart());
        });
    }
    void start() {
        max_ = 0;
        since_.start();
        timer_.start(10);
    }
    qint64 stop() {
        timer_.stop();
        // The time since the last tick counts too. If the work blocks the thread for 3 s and
        // returns without handling events, no tick fires at all, and only this term reports the
        // 3,000 ms.
        return std::max(max_, since_.elapsed());
    }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 max_ = 0;
};

// Runs the work once on the window's thread. The peak is reset first, so that it belongs to this
// run and not to an earlier, heavier one; `before` gives the resident size it started from.
template <typename F>
void measure(const char* label, F&& run) {
    std::printf("%s\n", label);
    Stall stall;
    bench::reset_peak();
    const double before = bench::rss_mb();
    bench::Clock t;
    stall.start();
    run();
    // Stopped before anything is printed, so that the output does not count as a stall.
    const qint64 longest = stall.stop();
    std::printf("  %-44s %8.0f ms, peak %6.0f MB (before %4.0f MB), window stalled at most %5lld ms\n", "",
                t.wall_ms(), bench::peak_mb(), before, static_cast<long long>(longest));
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // HOME points to the temporary directory before QApplication exists, so that whatever looks up
    // the home directory later finds the temporary one. `home` is declared first and therefore
    // removed last, after the window is gone.
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int pages = bench::runs_from(argc, argv, 1, 2000);
    float pw = 595, ph = 842;
    if (argc > 2) {
        const QStringList wh = QString::fromLocal8Bit(argv[2]).split('x');
        // "595x842" gives 595 and 842; an argument that does not split into exactly two parts
        // leaves the default size.
        if (wh.size() == 2) pw = wh[0].toFloat(), ph = wh[1].toFloat();
    }
    const QStringList only = argc > 3 ? QString::fromLocal8Bit(argv[3]).split(',') : QStringList();

    const QString dir = QDir(home.path()).filePath("clients");
    QDir().mkpath(dir);
    const QString db = QDir(dir).filePath("heavy.db");
    init_db(db).close();
    ClientSettings cs;
    cs.client_name = QStringLiteral("重い書類商店");
    ClientSettingsRepository(db).save(cs);
    BankAccount acc;
    acc.name = QStringLiteral("普通預金");
    const qint64 acc_id = BankAccountRepository(db).save(acc);
    CardAccount card;
    card.name = QStringLiteral("法人カード");
    const qint64 card_id = CardAccountRepository(db).save(card);

    const QString long_pdf = QDir(dir).filePath("long.pdf");
    const QString huge_pdf = QDir(dir).filePath("huge.pdf");
    // A PDF point is 1/72 inch, so 200 inches are 14,400 points.
    if (!write_pdf(long_pdf, pages, pw, ph) || !write_pdf(huge_pdf, 1, 14400, 14400)) return 1;
    std::printf("%s: %d pages of %.0f x %.0f pt, %lld bytes; %s: 1 page of 200 x 200 in, %lld bytes\n\n",
                qPrintable(QFileInfo(long_pdf).fileName()), pages, pw, ph,
                static_cast<long long>(QFileInfo(long_pdf).size()), qPrintable(QFileInfo(huge_pdf).fileName()),
                static_cast<long long>(QFileInfo(huge_pdf).size()));

    {
        // What rendering alone costs a page, for comparison with the intakes.
        QTemporaryDir out;
        PdfPages what;
        what.dpi = 180;
        // At most 20 pages are rendered, since only the average per page is wanted.
        what.count = std::min(pages, 20);
        bench::Clock t;
        const int n = int(pdf_renderer().render_pages(long_pdf, out.path(), what).size());
        // The average is over the files actually produced; max(1, n) avoids a division by zero
        // when there are none.
        std::printf("MuPDF alone: %d pages at 180 dpi to PNG files, %.1f ms a page\n\n", n, t.wall_ms() / std::max(1, n));
    }

    YesPrompts yes;
    // Set before the window is built, so that its questions already find these answers. `yes` is
    // declared before `w` and so outlives it.
    set_prompts(&yes);
    MainWindow w;
    w.resize(1340, 820);
    w.show();
    w.open_db(db);
    w.bank_page->refresh_client();
    // The passbook and card pages are opened on the accounts saved above before the table below
    // reads their `page` pointers.
    w.bank_page->open(acc_id);
    w.cc_page->refresh_client();
    w.cc_page->open(card_id);
    w.payroll_page->refresh_client();

    struct Target {
        const char* name;
        std::function<void(const QString&)> take;
        StatementPage* page;
    } targets[] = {
        {"passbook", [&](const QString& f) { w.bank_page->page->load_paths({f}); }, w.bank_page->page},
        {"card", [&](const QString& f) { w.cc_page->page->load_paths({f}); }, w.cc_page->page},
        {"payroll", [&](const QString& f) { w.payroll_page->load_paths({f}); }, w.payroll_page},
        {"invoice", [&](const QString& f) { w.inv_purchase_page->load_paths({f}); }, nullptr},
        {"receipts", [&](const QString& f) { w._do_intake({f}); }, nullptr},
    };
    for (const Target& t : targets) {
        // An empty list means every target; otherwise the name must match exactly.
        if (!only.isEmpty() && !only.contains(QString::fromLatin1(t.name))) continue;
        for (const QString& f : {long_pdf, huge_pdf}) {
            const QByteArray label = QByteArray(t.name) + ": " + QFileInfo(f).fileName().toUtf8() + " taken in";
            measure(label.constData(), [&] {
                t.take(f);
                // The first page is shown once decoded.
                if (t.page) {
                    // The wait is part of the measured time and gives up after 60 s. Handling
                    // events here also lets the stall timer tick. Targets with a null page are
                    // timed until their call returns.
                    QElapsedTimer wait;
                    wait.start();
                    while (!t.page->page_image_ready() && wait.elapsed() < 60000) app.processEvents(QEventLoop::AllEvents, 20);
                }
            });
        }
    }

    // The payroll reading of the long ledger (its PDF beside the client),
    // stopped 300 ms after its start as the window's 中止 on close does.
    SalaryRepository repo(db);
    // The ledger is looked up among the stored statements by its file name. If none carries it,
    // for instance because the payroll target was left out, this measurement does not take place.
    const QList<SalaryStatement> ledgers = repo.list_statements();
    for (const SalaryStatement& s : ledgers) {
        if (s.src_name != QFileInfo(long_pdf).fileName()) continue;
        measure("payroll reading of the long ledger, stopped after 300 ms", [&] {
            auto* worker = new PayrollAnalyzeWorker(db, w.settings(), s.id, s.pages());
            // The timer below captures this shared control and not the worker, so the abort can
            // still be called if the worker has already ended by then.
            const std::shared_ptr<WorkerControl> control = worker->control();
            bool done = false;
            // Both signals are connected before the thread starts, so that a quick end is not
            // missed.
            QObject::connect(worker, &PayrollAnalyzeWorker::finished, [&] { done = true; });
            QObject::connect(worker, &PayrollAnalyzeWorker::error, [&] { done = true; });
            QThread* thread = run_in_thread(worker);
            // Fires from the event loop below, so the 300 ms are inside the printed time: a
            // reading that ends 150 ms after the abort shows as about 450 ms.
            QTimer::singleShot(300, [control] { control->abort(); });
            QElapsedTimer since;
            since.start();
            while (!done && since.elapsed() < 120000) app.processEvents(QEventLoop::AllEvents, 20);
            (void)thread;
            std::printf("    ended %s\n", done ? "" : "(not within 120 s)");
        });
        // One ledger is enough, even if several statements carry the same name.
        break;
    }
    // Withdraws the pointer while `yes` still exists.
    set_prompts(nullptr);
    return 0;
}
