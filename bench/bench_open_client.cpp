// Opening a large client as a user's click does: MainWindow::open_db of a
// client with 20,000 receipts (4,000 of them not yet read, each with its own
// image file) and 50,000 package journal lines, through to the painted intake
// gallery and the painted receipt list. Prints the times and the memory
// against the budget (150 ms, 150 MB). The package lines fall in the
// current fiscal year, so the converted-lines view shows them as a user's
// would, and each run opens the other of two copies of the client: opening
// the client already open skips building the Excel/CSV tab's views. That page
// builds its views when it is first shown, timed apart as the user's turn to it.
// Two kinds of opening are timed: of a client another PC wrote since this
// one last opened it (its every page is read before anything is written),
// and of a client nobody wrote since this PC found it whole (that reading is
// not done again; a file counts as unwritten since only when its last write
// was a moment before the check, file times ticking coarsely).
//
//   bench_open_client [runs]     (default 7; the client is built once)
#include "bench/bench_common.h"
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/history_views.h"
#include "orvane/platform/background_job.h"
#include "orvane/workspace/journal_read.h"
#include "orvane/workspace/journal_views.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/ui/gallery.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/tabrel_tab.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/receipt_list.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace orvane;

namespace {

const int kReceipts = bench::scaled(20000);
const int kScanned = bench::scaled(4000);
const int kLines = bench::scaled(50000);

// Resident and peak resident memory of this process, in MB.
std::pair<double, double> memory_mb() {
    QFile f(QStringLiteral("/proc/self/status"));
    double rss = 0, hwm = 0;
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            auto kb = [&](const char* key) { return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0; };
            if (line.startsWith("VmRSS:")) rss = kb("VmRSS:");
            if (line.startsWith("VmHWM:")) hwm = kb("VmHWM:");
        }
    }
    return {rss, hwm};
}

// A scanned receipt: a phone-photo sized page with some print on it, so the
// JPEG decoder has real work. Each file differs.
void write_image(const QString& path, int i) {
    QImage img(800, 1130, QImage::Format_RGB32);
    img.fill(QColor(250, 248, 240));
    QPainter p(&img);
    p.setPen(Qt::black);
    QFont f = p.font();
    f.setPixelSize(28);
    p.setFont(f);
    p.drawText(60, 100, QStringLiteral("RECEIPT %1").arg(i));
    for (int y = 160; y < 1000; y += 42) p.drawText(60, y, QStringLiteral("item %1 ........ %2").arg(y + i).arg(i * 7 % 991));
    p.drawRect(40, 40, 720, 1050);
    p.end();
    img.save(path, "JPEG", 80);
}

void fill(const QString& path, const QString& image_dir) {
    QDir().mkpath(image_dir);
    auto con = init_db(path);
    sql::Transaction tx(con);
    auto r = con.prepare(
        "INSERT INTO receipt(image_path, src_name, sha256, status, shop_name, receipt_date, amount, kari_kanjo, "
        "kari_zei, kasi_kanjo, kasi_zei, tekiyo, tekiyo2, qualified) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, '課税仕入', '', '', ?, ?, ?)");
    const char* statuses[] = {"analyzed", "unconverted", "confirmed", "exported"};
    const char* accounts[] = {"消耗品費", "旅費交通費", "会議費", "接待交際費"};
    for (int i = 0; i < kReceipts; ++i) {
        const QString n = QString::number(i);
        // Every fifth receipt waits for reading; its image is on disk.
        const bool scanned = i % 5 == 4;
        QString image = QDir(image_dir).filePath(n + ".jpg");
        if (scanned) write_image(image, i);
        r.bind_all({image, n + ".jpg", QString("%1").arg(i, 64, 16, QChar('0')),
                    scanned ? QStringLiteral("scanned") : QString::fromLatin1(statuses[i % 4]),
                    scanned ? QString() : "ホームセンター" + QString::number(i % 700) + " 駅前店",
                    scanned ? QString()
                            : QString("2025-%1-%2").arg(1 + i % 12, 2, 10, QChar('0')).arg(1 + i % 28, 2, 10, QChar('0')),
                    scanned ? 0.0 : 1000.0 + i, scanned ? QString() : QString::fromUtf8(accounts[i % 4]),
                    i % 3 ? QString() : "文具 " + n, i % 2 ? QStringLiteral("文具") : QString(), i % 2});
        r.run();
        r.reset();
    }
    if (!con.has_table("conv_shiwake")) {
        con.exec(R"(CREATE TABLE conv_shiwake (
            id INTEGER PRIMARY KEY AUTOINCREMENT, rawdata_hist_id INTEGER NOT NULL, pat_sheet_id INTEGER DEFAULT 0,
            raw_row_index INTEGER DEFAULT 0, compound_rule_id INTEGER DEFAULT 0, compound_line_no INTEGER DEFAULT 0,
            shi_date TEXT NOT NULL, kari_kanjo_name TEXT DEFAULT '', kari_hojo_name TEXT DEFAULT '',
            kasi_kanjo_name TEXT DEFAULT '', kasi_hojo_name TEXT DEFAULT '', kari_zei_kubun TEXT DEFAULT '対象外',
            kasi_zei_kubun TEXT DEFAULT '対象外', kingaku REAL DEFAULT 0, tekiyo TEXT DEFAULT '',
            tekiyo2 TEXT DEFAULT '', source_sheet TEXT DEFAULT '', sha256 TEXT DEFAULT '', status TEXT DEFAULT 'ok',
            output_flg INTEGER DEFAULT 0, created_at TEXT DEFAULT (datetime('now','localtime')),
            updated_at TEXT DEFAULT (datetime('now','localtime')), tekiyo3 TEXT DEFAULT ''))");
    }
    auto l = con.prepare(
        "INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, shi_date, kari_kanjo_name, kasi_kanjo_name, "
        "kari_zei_kubun, kingaku, tekiyo, status) VALUES(1, ?, ?, '旅費交通費', '普通預金', '課税仕入', ?, ?, ?)");
    // This calendar year up to today: the fiscal year the editor shows by default.
    const QDate today = QDate::currentDate(), first(today.year(), 1, 1);
    for (int i = 0; i < kLines; ++i) {
        l.bind_all({i, first.addDays(i % today.dayOfYear()).toString("yyyy/MM/dd"), 500.0 + i,
                    "振込 カ）サンプル " + QString::number(i), i % 10 ? "ok" : "unconv"});
        l.run();
        l.reset();
    }
    tx.commit();
}

// CPU time of this thread so far (user and system), in ms: beside the wall
// time, what the open itself cost on a machine that others keep busy.
double thread_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Stats {
    double min, median, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void report(const char* what, const std::vector<double>& ms, const char* budget) {
    const Stats s = stats(ms);
    std::printf("%-46s min %7.1f  median %7.1f  max %7.1f ms%s\n", what, s.min, s.median, s.max, budget);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // The window reads and writes its settings under HOME: keep them private.
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    const QString path = home.filePath("bench.db"), other = home.filePath("bench2.db");
    const QString changed[2] = {home.filePath("bench3.db"), home.filePath("bench4.db")};
    QElapsedTimer t;
    t.start();
    fill(path, home.filePath("bench_images"));
    QFile::copy(path, other);
    for (const QString& c : changed) QFile::copy(path, c);
    std::printf("client built: %d receipts (%d scanned with images), %d package lines, %lld ms\n", kReceipts,
                kScanned, kLines, static_cast<long long>(t.elapsed()));

    MainWindow w;
    w.resize(1340, 820);
    w.show();
    app.processEvents();
    const auto [rss0, hwm0] = memory_mb();
    std::printf("window shown, no client: RSS %.0f MB\n", rss0);

    struct Series {
        std::vector<double> open_ms, gallery_ms, list_ms, total_ms, cpu_ms, thumbs_ms, package_ms, package_filled_ms;
    } written, same;
    int gallery_rows = 0, list_rows = 0;
    auto open_once = [&](const QString& file, Series& into) {
        std::vector<double>&open_ms = into.open_ms, &gallery_ms = into.gallery_ms, &list_ms = into.list_ms,
        &total_ms = into.total_ms, &cpu_ms = into.cpu_ms, &thumbs_ms = into.thumbs_ms, &package_ms = into.package_ms,
        &package_filled_ms = into.package_filled_ms;
        w.tabs->setCurrentIndex(0);
        app.processEvents();
        const double cpu0 = thread_cpu_ms();
        t.restart();
        w.open_db(file);
        const double a = t.nsecsElapsed() / 1e6;
        // The gallery is the tab shown after opening: its layout and first
        // paint (the views lay out on the next turn of the event loop).
        app.processEvents();
        w.repaint();
        const double b = t.nsecsElapsed() / 1e6;
        // The user turns to 一覧: its first paint.
        w.tabs->setCurrentIndex(1);
        app.processEvents();
        w.repaint();
        const double c = t.nsecsElapsed() / 1e6;
        open_ms.push_back(a);
        gallery_ms.push_back(b - a);
        list_ms.push_back(c - b);
        total_ms.push_back(c);
        cpu_ms.push_back(thread_cpu_ms() - cpu0);

        // The user turns to the Excel/CSV page: its views, built from one
        // read of the journal when the page is first shown, and their paint.
        {
            QElapsedTimer pt;
            pt.start();
            w.outer->setCurrentWidget(w.tabrel_page);
            app.processEvents();
            w.repaint();
            package_ms.push_back(pt.nsecsElapsed() / 1e6);
            // Its views filled by the read beside the window, as the user sees them.
            QTimer wake;
            wake.start(10);
            while ((tabrel::JournalLoad::running() > 0 || BackgroundJob::running() > 0) && pt.elapsed() < 20000)
                app.processEvents(QEventLoop::WaitForMoreEvents);
            package_filled_ms.push_back(pt.nsecsElapsed() / 1e6);
            w.outer->setCurrentIndex(0);
            app.processEvents();
        }
        // The thumbnails of the cards in sight arrive after the first paint.
        w.tabs->setCurrentIndex(0);
        app.processEvents();
        w.repaint();
        QElapsedTimer tt;
        tt.start();
        // Waiting as the program's own event loop does, not spinning beside the readers.
        QTimer wake;
        wake.start(10);
        while (w.gallery->thumbnails_pending() > 0 && tt.elapsed() < 10000) app.processEvents(QEventLoop::WaitForMoreEvents);
        w.repaint();
        thumbs_ms.push_back(tt.nsecsElapsed() / 1e6);
        gallery_rows = int(w.gallery->cards().size());
        list_rows = w.receipt_list->model->rowCount();
        // The views of the client left are deleted later; without a running
        // event loop that needs asking for, as the program's own loop does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Another PC's work on the client between two openings: a row changed.
    auto write_as_another_pc = [](const QString& file, int i) {
        sql::Database con = sql::Database::open(file, sql::OpenMode::ReadWrite, false);
        con.execute("UPDATE receipt SET memo = ? WHERE id = 1", {QString::number(i)});
    };
    for (int i = 0; i < runs; ++i) {
        write_as_another_pc(changed[i % 2], i);
        open_once(changed[i % 2], written);
    }
    // Each of the two other copies opened once (its first opening stores the
    // client's settings), left alone a moment, found whole, then opened in turn.
    for (int round = 0; round < 2; ++round) {
        for (const QString& f : {other, path}) {
            Series warm;
            open_once(f, warm);
        }
        if (round == 0) QThread::msleep(2100);
    }
    for (int i = 0; i < runs; ++i) open_once(i % 2 ? path : other, same);
    const auto [rss1, hwm1] = memory_mb();

    // Where open_db's time goes: its steps one by one on the open client.
    std::vector<double> init_ms, table_ms, gal_ms, pages_ms, editor_ms, tabrel_ms, inv_ms;
    auto time = [&](std::vector<double>& into, auto&& step) {
        QElapsedTimer st;
        st.start();
        step();
        into.push_back(st.nsecsElapsed() / 1e6);
    };
    for (int i = 0; i < runs; ++i) {
        time(init_ms, [&] { init_db(path).close(); });
        time(table_ms, [&] { w.reload_table(); });
        time(gal_ms, [&] { w._reload_gallery(); });
        time(pages_ms, [&] { w._refresh_source_pages(); });
        // What the Excel/CSV tab builds for a newly opened client: one read
        // of the journal, and the six views filled from it.
        using tabrel::JournalRead;
        JournalRead read;
        time(editor_ms, [&] {
            read = tabrel::read_journal(path, JournalRead::Single | JournalRead::Entries | JournalRead::Converted |
                                                  JournalRead::Anchor | JournalRead::OpenByImport);
        });
        time(tabrel_ms, [&] {
            using First = tabrel::JournalView::FirstLoad;
            tabrel::UnconvListView single(path, nullptr, 0, First::Host), compound(path, nullptr, 1, First::Host);
            tabrel::ShiwakaEditorView editor(path, nullptr, First::Host);
            tabrel::_TabrelPatternView patterns(path);
            tabrel::_OutputHistView outhist(path);
            tabrel::_ImportHistView importhist(path, nullptr, First::Host);
            single.fill(read);
            compound.fill(read);
            editor.fill(read);
            importhist.fill(read);
        });
        time(inv_ms, [&] {
            w.inv_sales_page->refresh();
            w.inv_purchase_page->refresh();
        });
    }

    std::printf("gallery cards %d, list rows %d, %d runs\n", gallery_rows, list_rows, runs);
    for (const auto& [title, s] : {std::pair<const char*, const Series&>{"a client another PC wrote since (every page read):", written},
                                   std::pair<const char*, const Series&>{"a client nobody wrote since this PC found it whole:", same}}) {
        std::printf("%s\n", title);
        report("open_db (init, lists, list fill, gallery fill)", s.open_ms, "");
        report("  first paint of the gallery", s.gallery_ms, "");
        report("  first paint of the list", s.list_ms, "");
        report("open_db to painted gallery and list", s.total_ms, "   (budget 150 ms)");
        report("  the same in CPU time of the window's thread", s.cpu_ms, "");
        report("  then the thumbnails in sight (background)", s.thumbs_ms, "");
        report("turning to the Excel/CSV page, to its paint", s.package_ms, "");
        report("  then to its views filled (read beside the window)", s.package_filled_ms, "");
    }
    std::printf("steps of open_db, each on its own:\n");
    report("  init_db (of the file found whole before)", init_ms, "");
    report("  reload_table (receipt list fill)", table_ms, "");
    report("  _reload_gallery (gallery fill)", gal_ms, "");
    report("  card, passbook and payroll pages", pages_ms, "");
    report("  Excel/CSV tab: the journal, read once", editor_ms, "");
    report("  Excel/CSV tab: six views filled from the read", tabrel_ms, "");
    report("  invoice pages", inv_ms, "");
    std::printf("memory: RSS %.0f MB, peak %.0f MB; growth over the empty window %.0f MB (budget 150 MB)\n", rss1, hwm1,
                hwm1 - rss0);
    return 0;
}
