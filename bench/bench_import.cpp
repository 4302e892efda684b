// A statement import on the road a user takes: the import dialog on a
// client with 1,000 description rules, a 100,000-row cp932 CSV (then the
// same rows as .xlsx) chosen, 取込開始 pressed, through to the result shown
// (read, hashed, converted; nothing stored yet); then 取込確定 pressed,
// through to the lines stored and the dialog closed. Each figure is set
// against SQLite's own insert of as many lines (bench_sqlite_floor's 50-row
// insert) into a fresh client by a fresh process of this bench, run just
// before each run of the road: the two alternate, so a floor and its road
// share the machine's minutes. Prints min / median / max of each and of the
// two ratios, against their budgets (the CSV's result within 1.3× the floor,
// its store within 1.2×; the xlsx's result within 2×).
//
//   taskset -c 2,3 bench_import [runs=7] [rows=100000] [csv|xlsx: that form only]
#include "bench/bench_common.h"
#include "bench/sqlite_floor.h"
#include "bench/statement_fixture.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/workspace/excel_importer_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>

using namespace tabrel;

namespace {

// The dialog's questions: yes to each (a fresh client asks none).
class YesPrompts : public bench::DefaultPrompts {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString& t, const QString& x) override { say(t, x); }
    void critical(QWidget*, const QString& t, const QString& x) override { say(t, x); }
    bool question(QWidget*, const QString&, const QString&, bool) override { return true; }
    int question3(QWidget*, const QString&, const QString&) override { return 1; }

private:
    static void say(const QString& t, const QString& x) {
        std::printf("  (%s: %s)\n", qPrintable(t), qPrintable(x.left(120)));
    }
};

bool wait_until(const std::function<bool()>& cond, int timeout_ms = 1'800'000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// SQLite's insert of `lines` lines into a fresh copy of `empty`, by a fresh
// process of this bench (its own figure, the process's start left out).
double floor_in_fresh_process(const QString& empty, const QString& db, int lines) {
    bench::fresh_copy(empty, db);
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("floor"), QString::number(lines), db});
    if (!p.waitForFinished(600'000) || p.exitCode() != 0) {
        std::printf("the floor's process failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    return p.readAllStandardOutput().trimmed().toDouble();
}

struct Road {
    double shown_ms = 0, stored_ms = 0;
    int lines = 0, ok = 0;
};

// The dialog's road on a fresh copy of the client.
Road dialog_road(const QString& file, const QString& db) {
    Road out;
    const PatternMap pm = bench::statement_pattern();
    auto* dlg = new BulkImportDialog(db, {pm});
    dlg->set_single_pattern(pm);
    dlg->show();
    QCoreApplication::processEvents();
    bench::Clock t;
    dlg->_load_file(file);
    dlg->start_button()->click();
    const bool shown = wait_until([&] { return !dlg->running() && dlg->confirm_button()->isEnabled(); });
    out.shown_ms = t.wall_ms();
    if (!shown || !dlg->import_result()) {
        std::printf("no result was shown\n");
        std::exit(1);
    }
    out.lines = dlg->import_result()->total_rows;
    out.ok = dlg->import_result()->ok_count;
    QPointer<BulkImportDialog> alive(dlg);
    t.start();
    dlg->confirm_button()->click();
    wait_until([&] { return !alive || (!alive->running() && !alive->isVisible()); });
    out.stored_ms = t.wall_ms();
    const qint64 stored =
        orvane::sql::Database::open(db).scalar(QStringLiteral("SELECT COUNT(*) FROM conv_shiwake")).toLongLong();
    if (stored != out.lines) {
        std::printf("%lld lines stored of %d\n", static_cast<long long>(stored), out.lines);
        std::exit(1);
    }
    if (alive) alive->release();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return out;
}

void measure(const char* form, const QString& file, const QString& pristine, const QString& db,
             const QString& empty, int runs, double shown_budget, double stored_budget) {
    std::vector<double> shown, stored, floor, shown_ratio, stored_ratio;
    Road last;
    // One road first, unmeasured: its line count sizes the floor.
    bench::fresh_copy(pristine, db);
    last = dialog_road(file, db);
    for (int i = 0; i < runs; ++i) {
        floor.push_back(floor_in_fresh_process(empty, db, last.lines / 50 * 50));
        bench::fresh_copy(pristine, db);
        last = dialog_road(file, db);
        shown.push_back(last.shown_ms);
        stored.push_back(last.stored_ms);
        shown_ratio.push_back(last.shown_ms / floor.back());
        stored_ratio.push_back(last.stored_ms / floor.back());
    }
    std::printf("%s: %d lines stored, %d ok\n", form, last.lines, last.ok);
    bench::report("  file chosen to result shown", shown);
    bench::report("  取込確定 to stored", stored);
    bench::report("  SQLite's insert, fresh process", floor);
    auto ratio = [](const char* label, const std::vector<double>& v, double budget) {
        const bench::Stats r = bench::stats(v);
        std::printf("  %-42s min %8.2f  median %8.2f  max %8.2f x", label, r.min, r.median, r.max);
        if (budget > 0) std::printf("  (target <= %.1f x) %s", budget, r.median <= budget ? "ok" : "OVER");
        std::printf("  [load %s]\n", bench::load().constData());
    };
    ratio("result shown / floor", shown_ratio, shown_budget);
    ratio("stored / floor", stored_ratio, stored_budget);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The floor's own process: "floor LINES DB" prints its insert's time.
    if (argc == 4 && qstrcmp(argv[1], "floor") == 0) {
        const bench::floor::Texts rows(std::atoi(argv[2]));
        std::printf("%.3f\n", bench::floor::insert(QString::fromLocal8Bit(argv[3]), rows, 50));
        return 0;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    YesPrompts prompts;
    orvane::set_prompts(&prompts);
    const int runs = bench::runs_from(argc, argv, 1, 7);
    const int rows = bench::runs_from(argc, argv, 2, 100'000);
    QTemporaryDir dir;
    const QString pristine = dir.filePath("client.db");
    const QString db = dir.filePath("run.db");
    const QString empty = dir.filePath("empty.db");
    bench::floor::make_client(empty);
    const QString csv = dir.filePath("statement.csv");
    bench::make_rules_db(pristine, 1'000);
    if (!bench::write_statement_csv(csv, rows)) return 1;
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    std::printf("statement of %d rows, 1,000 rules; %d runs each\n", rows, runs);
    if (only != "xlsx") measure("CSV (cp932)", csv, pristine, db, empty, runs, 1.3, 1.2);
    if (only == "csv") return 0;
#ifdef ORVANE_HAVE_XLSXWRITER
    const QString xlsx = dir.filePath("statement.xlsx");
    if (!bench::write_statement_xlsx(xlsx, rows)) return 1;
    measure("xlsx", xlsx, pristine, db, empty, runs, 2.0, 0);
#else
    std::printf("xlsx: not measured (built without libxlsxwriter)\n");
#endif
    orvane::set_prompts(nullptr);
    return 0;
}
