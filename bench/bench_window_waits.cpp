// How long the window's thread stops answering on a large client: both
// windows (the main window's Excel/CSV page and the stand-alone window) on a
// client of N package lines, made from a statement file on disk by the real
// import, driven through every road that reads or writes those lines: open,
// the page's first showing, an import with the repeat and duplicate questions
// answered either way, closing the import dialog without storing, its
// confirmation, the export dialog's counts, the export, opening the client
// again, and in the views every selection-wide road: 書出し済にする and its
// undoing, 書出し済を削除, 削除（ゴミ箱へ）and 全件削除 of the converted
// lines; 変換確定, ゴミ箱へ, ゴミ箱から戻す, 完全削除 and 全件削除 of the
// unconverted ones; 削除 of every import in the import history. Prints per
// road the longest time the window's thread did not answer, against the
// budget (100 ms at 100,000 lines, 1 s at 1,000,000).
//
// How it measures: a 1 ms timer on the window's thread itself; a road's
// figure is the longest gap between two of its ticks, read once it has
// ticked after the road (a stall that ends the road counts). Before the
// roads, two known stalls of 150 ms check the timer: the bench fails unless
// each reads at least 150 ms. Each road starts from a fresh copy of the
// client; questions are answered through the prompts seam.
//
//   taskset -c 2,3 bench_window_waits [lines=100000] [runs=1] [main|tool]
#include "bench/bench_common.h"
#include "bench/statement_fixture.h"
#include "orvane/platform/background_job.h"
#include "orvane/platform/prompts.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tool/tool_window.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/tabrel_tab.h"
#include "orvane/workspace/excel_importer_dialog.h"
#include "orvane/workspace/history_views.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/workspace/journal_views.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/yayoi_export_dialog.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QStackedWidget>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// With BENCH_STALLS=ms, a wait longer than that prints where the window's
// thread is, every 50 ms, to find what holds it.
void print_stack(int) {
    void* frames[40];
    const int n = backtrace(frames, 40);
    const char mark[] = "---- window's thread:\n";
    (void)!write(2, mark, sizeof mark - 1);
    backtrace_symbols_fd(frames, n, 2);
}

// A 1 ms timer on the window's thread: the longest gap between two of its
// ticks since start() is the longest the thread did not answer. worst_ms()
// first lets the timer tick once more, so a stall that ends a road is in it.
// With BENCH_STALLS a thread of its own watches the ticks and makes the
// window's thread print where it is while a gap lasts.
class Probe {
public:
    Probe() : window_(pthread_self()), stall_ms_(qEnvironmentVariableIntValue("BENCH_STALLS")) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        start();
        timer_.start();
        if (stall_ms_ > 0) {
            std::signal(SIGUSR2, print_stack);
            watch_ = std::thread([this] { watch(); });
        }
    }
    ~Probe() {
        quit_ = true;
        if (watch_.joinable()) watch_.join();
    }
    void start() {
        last_ = Clock::now();
        last_ns_ = last_.time_since_epoch().count();
        worst_us_ = 0;
    }
    bool stalls() const { return stall_ms_ > 0; }
    double worst_ms() {
        const Clock::time_point asked = Clock::now();
        while (last_ <= asked) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return worst_us_ / 1000.0;
    }

private:
    void tick() {
        const Clock::time_point now = Clock::now();
        worst_us_ = std::max<qint64>(worst_us_, std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count());
        last_ = now;
        last_ns_ = now.time_since_epoch().count();
    }
    void watch() {
        while (!quit_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const Clock::time_point last{Clock::duration(last_ns_.load())};
            if (Clock::now() - last > std::chrono::milliseconds(stall_ms_)) {
                pthread_kill(window_, SIGUSR2);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        }
    }
    QTimer timer_;
    pthread_t window_;
    int stall_ms_;
    Clock::time_point last_;
    std::atomic<Clock::rep> last_ns_{0};
    qint64 worst_us_ = 0;
    std::atomic<bool> quit_{false};
    std::thread watch_;
};

// Runs the window's events until cond holds; deferred deletions too, as the
// window's own loop would.
bool wait_until(const std::function<bool()>& cond, int timeout_ms = 600'000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Nothing of the package's lines is still being read or shown.
bool settled() { return !QApplication::activeModalWidget() && orvane::BackgroundJob::running() == 0; }

void settle() {
    if (!wait_until(settled)) std::printf("  (the window did not settle)\n");
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Questions answered by the road's script; everything shown is noted.
class BenchPrompts : public bench::DefaultPrompts {
public:
    std::function<bool(const QString& title)> answer = [](const QString&) { return true; };
    QStringList shown;

    void information(QWidget*, const QString& t, const QString& x) override { note(t, x); }
    void warning(QWidget*, const QString& t, const QString& x) override { note(t, x); }
    void critical(QWidget*, const QString& t, const QString& x) override { note(t, x); }
    bool question(QWidget*, const QString& t, const QString& x, bool) override {
        note(t, x);
        return answer(t);
    }
    int question3(QWidget*, const QString& t, const QString& x) override {
        note(t, x);
        return answer(t) ? 1 : 0;
    }

private:
    void note(const QString& t, const QString& x) { shown << t + QStringLiteral(": ") + x.left(80).replace('\n', ' '); }
};

// Runs fn on the next modal dialog (polled while exec() runs); fn closes it.
void on_next_modal(const std::function<void(QDialog*)>& fn) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dlg = qobject_cast<QDialog*>(modal);
        if (!dlg || dlg->objectName() == QLatin1String("orvane_busy_box")) return;
        if (dlg->inherits("QProgressDialog")) return;
        timer->stop();
        timer->deleteLater();
        fn(dlg);
    });
    timer->start();
}

QPushButton* button_named(QWidget* w, const char* name) { return w->findChild<QPushButton*>(QLatin1String(name)); }

// The import dialog's script: the same statement again, the repeat question
// and the duplicates question answered as given, then closed or confirmed.
struct ImportScript {
    bool repeat_yes = true;
    bool dups_yes = false;
    bool confirm = false;
};

void drive_import(QDialog* d, const QString& csv, const ImportScript& s, BenchPrompts& prompts) {
    auto* imp = qobject_cast<tabrel::BulkImportDialog*>(d);
    if (!imp) {
        std::printf("  (not the import dialog: %s)\n", qPrintable(d->windowTitle()));
        d->reject();
        return;
    }
    prompts.answer = [s](const QString& title) {
        if (title == QStringLiteral("同じファイルが取込済みです")) return s.repeat_yes;
        if (title == QStringLiteral("重複データが見つかりました")) return s.dups_yes;
        return true;
    };
    imp->_load_file(csv);
    imp->start_button()->click();
    // The run ends with its lines to confirm, or stops at the repeat question.
    wait_until([&] { return !imp->running() && (imp->confirm_button()->isEnabled() || imp->start_button()->isEnabled()); });
    wait_until([&] { return !imp->running(); });
    prompts.shown.clear();
    if (s.confirm && imp->confirm_button()->isEnabled()) {
        QPointer<QDialog> alive(d);
        imp->confirm_button()->click();
        wait_until([&] { return !alive || !alive->isVisible(); });
        return;
    }
    imp->close_button()->click();
}

// The export dialog's script: its counts, then closed or the file written.
void drive_export(QDialog* d, const QString& out, bool write, BenchPrompts& prompts) {
    auto* dlg = qobject_cast<tabrel::YayoiExportDialog*>(d);
    if (!dlg) {
        std::printf("  (not the export dialog: %s)\n", qPrintable(d->windowTitle()));
        d->reject();
        return;
    }
    prompts.answer = [](const QString&) { return true; };
    auto* summary = dlg->findChild<QLabel*>(QStringLiteral("summary_label"));
    wait_until([&] { return summary && summary->text().startsWith(QStringLiteral("出力行数")); });
    if (!write) {
        dlg->reject();
        return;
    }
    QFile::remove(out);
    dlg->findChild<QLineEdit*>(QStringLiteral("path_edit"))->setText(out);
    QPointer<QDialog> alive(dlg);
    button_named(dlg, "export_btn")->click();
    wait_until([&] { return !alive || !alive->isVisible(); });
}

}  // namespace

namespace tabrel {
// The views' context menus, as a right click builds them.
class ShiwakaEditorTestAccess {
public:
    static QMenu* menu(ShiwakaEditorView& v) { return v._build_context_menu(); }
};
class UnconvListViewTestAccess {
public:
    static QMenu* menu(UnconvListView& v) { return v._build_context_menu(); }
};
}  // namespace tabrel

namespace {

// Brings a view to the front of every tab and stack it is in, as the user's
// clicks on its tabs do.
void bring_forward(QWidget* v) {
    for (QWidget* c = v; c && c->parentWidget(); c = c->parentWidget()) {
        auto* stack = qobject_cast<QStackedWidget*>(c->parentWidget());
        if (!stack) continue;
        if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) tabs->setCurrentWidget(c);
        else stack->setCurrentWidget(c);
    }
}

// Right click on the selection, then the menu's entry whose text starts with `text`.
template <typename Access, typename View>
void menu_entry(View* v, const QString& text) {
    std::unique_ptr<QMenu> menu(Access::menu(*v));
    if (!menu) {
        std::printf("  (no menu: nothing selected)\n");
        return;
    }
    // The menu is shown, then its entry clicked: two of the user's events.
    QCoreApplication::processEvents();
    for (QAction* a : menu->actions())
        if (a->text().startsWith(text)) {
            a->trigger();
            return;
        }
    std::printf("  (no entry %s)\n", qPrintable(text));
}

QPushButton* button_text(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    std::printf("  (no button %s)\n", qPrintable(text));
    return nullptr;
}

void click(QPushButton* b) {
    if (b) b->click();
}

// Every line of a grid selected, as Ctrl+A does.
void select_all(QAbstractItemView* g) {
    g->setFocus();
    g->selectAll();
}

// The views of one window.
struct Views {
    tabrel::ShiwakaEditorView* editor = nullptr;
    tabrel::UnconvListView* single = nullptr;
    tabrel::_ImportHistView* imports = nullptr;
};

struct Road {
    std::string window, name;
    std::vector<double> worst_ms;
};

class Bench {
public:
    Bench(const QString& dir, int lines) : dir_(dir), lines_(lines) {}

    bool build() {
        pristine_ = QDir(dir_).filePath("client.db");
        csv_ = QDir(dir_).filePath("statement.csv");
        QFile::remove(pristine_);
        bench::make_rules_db(pristine_, 1'000);
        tabrel::ImportPattern p = bench::statement_pattern().pattern;
        p.id = 0;
        p.name = QStringLiteral("ベンチ銀行");
        tabrel::PatternRepository(pristine_).save(p);
        if (!bench::write_statement_csv(csv_, lines_)) return false;
        tabrel::PatternMap pm = tabrel::to_pattern_map(p);
        tabrel::ImportWorker worker(csv_, pm, pristine_, p.id);
        std::optional<tabrel::ImportResult> result;
        QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const tabrel::ImportResult& r) { result = r; });
        worker.run();
        if (!result) return false;
        tabrel::ImportSaver(pristine_).save(*result, p.id);
        stored_ = result->total_rows;
        converted_ = result->ok_count;
        return true;
    }

    // A fresh copy of the client for one road.
    QString fresh() {
        const QString path = QDir(dir_).filePath(QStringLiteral("run%1.db").arg(++copies_));
        bench::fresh_copy(pristine_, path);
        return path;
    }

    void measure(const char* window, const char* name, const std::function<void()>& road) {
        // BENCH_ONLY=text: of the views' roads ("view: road"), only those whose
        // name holds it; the other roads always run (later ones start from them).
        static const QString only = qEnvironmentVariable("BENCH_ONLY");
        const QString n = QString::fromUtf8(name);
        if (!only.isEmpty() && n.contains(QStringLiteral(": ")) && !n.contains(only)) return;
        settle();
        if (probe_->stalls()) std::fprintf(stderr, "==== start of road\n");
        probe_->start();
        road();
        settle();
        const double ms = probe_->worst_ms();
        const std::string key = std::string(window) + "/" + name;
        if (!roads_.count(key)) order_.push_back(key);
        Road& r = roads_[key];
        r.window = window;
        r.name = name;
        r.worst_ms.push_back(ms);
        std::printf("  %-16s %-44s %9.1f ms\n", window, name, ms);
        if (probe_->stalls()) std::fprintf(stderr, "==== end of road: %s / %s\n", window, name);
        std::fflush(stdout);
    }

    void main_window(BenchPrompts& prompts);
    void tool_window(BenchPrompts& prompts);
    // The roads of the views' selections and their buttons, each from a
    // fresh client opened by `open_fresh`.
    void view_roads(const char* window, const std::function<void()>& open_fresh, const std::function<Views()>& views,
                    BenchPrompts& prompts);
    // Known stalls of 150 ms on the window's thread, in a road and at its
    // end: each must read at least 150 ms.
    bool check_probe();
    void report() const;

    std::unique_ptr<Probe> probe_;
    int stored_ = 0, converted_ = 0;

private:
    QString dir_, pristine_, csv_;
    int lines_;
    int copies_ = 0;
    std::map<std::string, Road> roads_;
    std::vector<std::string> order_;
};

const ImportScript kRepeatNo{false, false, false};
const ImportScript kDupsNo{true, false, false};
const ImportScript kDupsYes{true, true, false};
const ImportScript kConfirm{true, true, true};

void Bench::main_window(BenchPrompts& prompts) {
    const char* W = "main window";
    auto w = std::make_unique<orvane::MainWindow>();
    w->resize(1340, 820);
    w->show();
    settle();
    orvane::TabrelTab* page = w->tabrel_page;
    auto show_page = [&] { w->outer->setCurrentWidget(page); };
    auto front = [&] { w->outer->setCurrentIndex(0); };
    const QString out = QDir(dir_).filePath("yayoi.csv");

    // The client opens while another page is in front; the page's first showing reads it.
    auto open_fresh = [&] {
        front();
        settle();
        w->open_db(fresh());
    };
    front();
    QString path = fresh();
    measure(W, "open (another page in front)", [&] { w->open_db(path); });
    measure(W, "first showing of the Excel/CSV page", show_page);
    auto import_road = [&](const ImportScript& s) {
        on_next_modal([&, s](QDialog* d) { drive_import(d, csv_, s, prompts); });
        page->import_button()->click();
    };
    measure(W, "import, repeat question いいえ", [&] { import_road(kRepeatNo); });
    measure(W, "import, duplicates いいえ, closed unstored", [&] { import_road(kDupsNo); });
    measure(W, "import, duplicates はい, closed unstored", [&] { import_road(kDupsYes); });
    measure(W, "import, duplicates はい, confirmed", [&] { import_road(kConfirm); });
    // The other roads each start from the client as it was.
    open_fresh();
    show_page();
    settle();
    auto export_road = [&](bool write) {
        on_next_modal([&, write](QDialog* d) { drive_export(d, out, write, prompts); });
        page->view_editor()->export_button()->click();
    };
    measure(W, "export dialog's counts, closed", [&] { export_road(false); });
    measure(W, "export", [&] { export_road(true); });
    open_fresh();
    show_page();
    settle();
    measure(W, "opening the client again", [&] { w->open_db(w->db_path()); });
    view_roads(
        W, [&] { open_fresh(); show_page(); },
        [&] { return Views{page->view_editor(), page->view_unconv_single(), page->view_importhist()}; }, prompts);
    w.reset();
    settle();
}

void Bench::tool_window(BenchPrompts& prompts) {
    const char* W = "stand-alone";
    auto w = std::make_unique<tabrel::MainWindow>();
    w->resize(1340, 820);
    w->show();
    settle();
    const QString out = QDir(dir_).filePath("yayoi.csv");
    auto open_fresh = [&] { w->open_db(fresh()); };
    const QString path = fresh();
    measure(W, "open", [&] { w->open_db(path); });
    auto import_road = [&](const ImportScript& s) {
        on_next_modal([&, s](QDialog* d) { drive_import(d, csv_, s, prompts); });
        w->action(QStringLiteral("📥 Excel取込"))->trigger();
    };
    measure(W, "import, repeat question いいえ", [&] { import_road(kRepeatNo); });
    measure(W, "import, duplicates いいえ, closed unstored", [&] { import_road(kDupsNo); });
    measure(W, "import, duplicates はい, closed unstored", [&] { import_road(kDupsYes); });
    measure(W, "import, duplicates はい, confirmed", [&] { import_road(kConfirm); });
    open_fresh();
    settle();
    auto export_road = [&](bool write) {
        on_next_modal([&, write](QDialog* d) { drive_export(d, out, write, prompts); });
        w->action(QStringLiteral("弥生CSV出力(&Y)..."))->trigger();
    };
    measure(W, "export dialog's counts, closed", [&] { export_road(false); });
    measure(W, "export", [&] { export_road(true); });
    open_fresh();
    settle();
    measure(W, "opening the client again", [&] { w->open_db(w->db_path()); });
    view_roads(W, open_fresh, [&] {
        QTabWidget* tabs = w->tabs();
        auto tab = [tabs](const QString& name) -> QWidget* {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == name) return tabs->widget(i);
            return nullptr;
        };
        return Views{qobject_cast<tabrel::ShiwakaEditorView*>(tab(QStringLiteral("変換済み"))),
                     qobject_cast<tabrel::UnconvListView*>(tab(QStringLiteral("未変換（単一）"))),
                     qobject_cast<tabrel::_ImportHistView*>(tab(QStringLiteral("取込履歴")))};
    }, prompts);
    w.reset();
    settle();
}

bool Bench::check_probe() {
    using namespace std::chrono_literals;
    bool ok = true;
    auto check = [&](const char* name, const std::function<void()>& road) {
        settle();
        probe_->start();
        road();
        settle();
        const double ms = probe_->worst_ms();
        const bool right = ms >= 150.0;
        std::printf("  check: known stall of 150 ms %-26s read %7.1f ms  %s\n", name, ms, right ? "ok" : "WRONG");
        ok = ok && right;
    };
    check("inside a road", [] { std::this_thread::sleep_for(150ms); });
    check("ending a road", [] { QTimer::singleShot(0, [] { std::this_thread::sleep_for(150ms); }); });
    std::fflush(stdout);
    return ok;
}

void Bench::view_roads(const char* W, const std::function<void()>& open_fresh, const std::function<Views()>& views,
                       BenchPrompts& prompts) {
    using EditorMenu = tabrel::ShiwakaEditorTestAccess;
    using ListMenu = tabrel::UnconvListViewTestAccess;
    prompts.answer = [](const QString&) { return true; };
    // A view of a fresh client, in front and read.
    auto fresh_view = [&](auto pick) {
        open_fresh();
        settle();
        auto* v = pick(views());
        bring_forward(v);
        settle();
        return v;
    };
    auto editor = [&] { return fresh_view([](const Views& v) { return v.editor; }); };
    auto single = [&] { return fresh_view([](const Views& v) { return v.single; }); };
    // Every line written out, then shown: the roads that start from there.
    auto all_written = [&](tabrel::ShiwakaEditorView* v) {
        select_all(v->grid());
        menu_entry<EditorMenu>(v, QStringLiteral("書出し済にする"));
        settle();
        for (QComboBox* c : v->findChildren<QComboBox*>())
            if (c->findText(QStringLiteral("全て")) >= 0) c->setCurrentIndex(c->findText(QStringLiteral("全て")));
        click(button_text(v, QStringLiteral("検索")));
        settle();
    };

    auto* e = editor();
    measure(W, "変換済: 全件選択 → 書出し済にする", [&] {
        select_all(e->grid());
        menu_entry<EditorMenu>(e, QStringLiteral("書出し済にする"));
    });
    e = editor();
    all_written(e);
    measure(W, "変換済: 全件選択 → 書出し済を解除", [&] {
        select_all(e->grid());
        menu_entry<EditorMenu>(e, QStringLiteral("書出し済を解除"));
    });
    e = editor();
    all_written(e);
    measure(W, "変換済: 書出し済を削除", [&] { click(button_text(e, QStringLiteral("🗑 書出し済を削除"))); });
    e = editor();
    measure(W, "変換済: 全件選択 → 削除（ゴミ箱へ）", [&] {
        select_all(e->grid());
        menu_entry<EditorMenu>(e, QStringLiteral("削除（ゴミ箱へ）"));
    });
    e = editor();
    measure(W, "変換済: 全件削除", [&] { click(button_text(e, QStringLiteral("🗑 全件削除"))); });

    auto* u = single();
    measure(W, "未変換: 全件選択 → 変換確定", [&] {
        select_all(u->grid());
        // The rule question that follows is closed.
        on_next_modal([](QDialog* d) { d->reject(); });
        click(button_text(u, QStringLiteral("変換確定")));
    });
    u = single();
    measure(W, "未変換: 全件選択 → ゴミ箱へ", [&] {
        select_all(u->grid());
        click(button_text(u, QStringLiteral("ゴミ箱へ")));
    });
    u = single();
    select_all(u->grid());
    click(button_text(u, QStringLiteral("ゴミ箱へ")));
    settle();
    click(button_text(u, QStringLiteral("ゴミ箱を表示")));
    settle();
    measure(W, "ゴミ箱: 全件選択 → ゴミ箱から戻す", [&] {
        select_all(u->grid());
        click(button_text(u, QStringLiteral("ゴミ箱から戻す")));
    });
    u = single();
    measure(W, "未変換: 全件選択 → 完全削除", [&] {
        select_all(u->grid());
        menu_entry<ListMenu>(u, QStringLiteral("完全削除"));
    });
    u = single();
    measure(W, "未変換: 全件削除", [&] { click(button_text(u, QStringLiteral("🗑 全件削除"))); });

    auto* h = fresh_view([](const Views& v) { return v.imports; });
    measure(W, "取込履歴: 全件選択 → 削除", [&] {
        select_all(h->grid());
        click(h->delete_button());
    });
}

void Bench::report() const {
    const double budget = lines_ >= 1'000'000 ? 1000 : 100;
    std::printf("\nlongest wait of the window's thread per road (%d lines; budget %.0f ms)\n", lines_, budget);
    for (const std::string& key : order_) {
        const Road& r = roads_.at(key);
        const bench::Stats s = bench::stats(r.worst_ms);
        std::printf("%-16s %-44s max %9.1f ms  (median %8.1f)  %s\n", r.window.c_str(), r.name.c_str(), s.max,
                    s.median, s.max <= budget ? "ok" : "OVER");
    }
    std::printf("[load %s, peak %.0f MB]\n", bench::load().constData(), bench::peak_mb());
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // BENCH_KEEP=1 leaves the client and its statement for walking the roads by hand.
    if (qEnvironmentVariableIsSet("BENCH_KEEP")) {
        home.setAutoRemove(false);
        std::printf("client and statement kept in %s\n", qPrintable(home.path()));
    }
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The main window goes before the stand-alone window comes.
    app.setQuitOnLastWindowClosed(false);
    const int lines = bench::runs_from(argc, argv, 1, 100'000);
    const int runs = bench::runs_from(argc, argv, 2, 1);
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    BenchPrompts prompts;
    orvane::set_prompts(&prompts);

    Bench b(home.path(), lines);
    int rc = 0;
    QTimer::singleShot(0, [&] {
        bench::Clock t;
        if (!b.build()) {
            std::printf("client could not be built\n");
            rc = 1;
            app.quit();
            return;
        }
        std::printf("client of %d lines (%d converted) from a %d-row statement, 1,000 rules, built in %.0f ms\n",
                    b.stored_, b.converted_, lines, t.wall_ms());
        b.probe_ = std::make_unique<Probe>();
        if (!b.check_probe()) rc = 1;
        for (int i = 0; i < runs; ++i) {
            std::printf("run %d\n", i + 1);
            if (only != "tool") b.main_window(prompts);
            if (only != "main") b.tool_window(prompts);
        }
        b.probe_.reset();
        b.report();
        app.quit();
    });
    app.exec();
    orvane::set_prompts(nullptr);
    return rc;
}
