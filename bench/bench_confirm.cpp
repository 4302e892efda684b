// Confirming many statement lines as a user's click does: the Excel/CSV page
// of the main window on a client with 20,000 converted lines in the fiscal
// period and 1,000 unconverted bank lines, all 1,000 selected in
// 未変換（単一）, "変換確定" pressed, through to the rule checklist on screen
// (the lines stored, every view of the page reloaded). Each run opens a fresh
// copy of the client. Prints the time against the budget (1 s).
//
//   taskset -c 3 bench_confirm [runs=5]
#include "bench/bench_common.h"
#include "orvane/core/db.h"
#include "orvane/platform/background_job.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/tabrel_tab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDate>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

using namespace orvane;

namespace {

const int kConverted = bench::scaled(20000);
const int kOpen = bench::scaled(1000);

void fill(const QString& path) {
    auto con = init_db(path);
    tabrel::setup_conv_tables(con);
    sql::Transaction tx(con);
    con.exec("INSERT INTO rawdata_file_hist(id, filename, loaded_at, total_rows) VALUES(1, 'old.csv', '2025-01-05 09:00:00', 20000),"
             " (2, 'new.csv', '2025-06-01 09:00:00', 1000)");
    auto st = con.prepare(
        "INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, shi_date, kari_kanjo_name, kasi_kanjo_name, "
        "kari_zei_kubun, kasi_zei_kubun, kingaku, tekiyo, status, updated_at) VALUES(?, ?, ?, ?, '普通預金', ?, '対象外', ?, ?, ?, '')");
    // This calendar year up to today: the period the converted view opens on.
    const QDate today = QDate::currentDate(), first(today.year(), 1, 1);
    for (int i = 0; i < kConverted + kOpen; ++i) {
        const bool open = i >= kConverted;
        st.bind_all({open ? 2 : 1, i, first.addDays(i % today.dayOfYear()).toString("yyyy/MM/dd"),
                     // The open lines carry the account a user sets before confirming
                     // (an empty one makes the confirmation ask first).
                     open ? "消耗品費" : "旅費交通費", open ? "対象外" : "課税仕入", 500.0 + i % 3000,
                     // A statement repeats its payees: 50 descriptions among the open lines.
                     QString("振込 カ）サンプル商事 %1").arg(open ? i % 50 : i), open ? "unconv" : "ok"});
        st.run();
        st.reset();
    }
    tx.commit();
}

// Runs the window's events until cond holds (at most a minute).
bool wait_until(const std::function<bool()>& cond) {
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return cond();
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = bench::runs_from(argc, argv, 1, 5);
    const QString fixture = home.filePath("fixture.db");
    fill(fixture);

    MainWindow w;
    w.resize(1340, 820);
    w.show();
    app.processEvents();

    std::vector<double> shown_ms, shown_cpu;
    int stored = 0, editor_lines = 0;
    for (int i = 0; i < runs; ++i) {
        // Another file each run, so the page builds its views anew.
        const QString db = home.filePath(QString("run%1.db").arg(i));
        bench::fresh_copy(fixture, db);
        w.open_db(db);
        TabrelTab* tab = w.tabrel_page;
        // The page in front, as the user's click on its tab; a journal of
        // this size is read beside the window, so its views fill a moment later.
        w.outer->setCurrentWidget(tab);
        tabrel::UnconvListView* single = tab->view_unconv_single();
        wait_until([&] { return single && !single->loading() && orvane::BackgroundJob::running() == 0; });
        if (!single || single->grid()->model()->rowCount() != kOpen) {
            std::printf("the list does not show the %d open lines\n", kOpen);
            return 1;
        }
        single->grid()->selectAll();
        QPushButton* confirm = nullptr;
        for (QPushButton* b : single->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("変換確定")) confirm = b;

        bench::Clock t;
        bool seen = false;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!d || d->objectName() != QStringLiteral("RuleChecklistDialog")) return;
            if (!seen) {
                shown_ms.push_back(t.wall_ms());
                shown_cpu.push_back(t.cpu_ms());
                seen = true;
            }
            d->reject();
        });
        watch.start();
        t.start();
        confirm->click();
        wait_until([&] { return seen; });
        watch.stop();
        wait_until([&] { return orvane::BackgroundJob::running() == 0; });
        if (!seen) {
            std::printf("no rule checklist came\n");
            return 1;
        }
        stored = int(sql::Database::open(db).scalar("SELECT COUNT(*) FROM conv_shiwake WHERE status = 'ok'").toLongLong());
        editor_lines = int(tab->view_editor()->lines().size());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::printf("%d converted + %d confirmed: %d lines ok, %d in the converted view\n", kConverted, kOpen, stored,
                editor_lines);
    bench::report("confirm 1,000 of 21,000, to the checklist", shown_ms, 1000, shown_cpu);
    return 0;
}
