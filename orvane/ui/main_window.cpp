/*
 * Hosts the work pages in one window, and ties them to the open client, the toolbar, dropped files
 * and an orderly end. The constructor builds the toolbar and pages first, then asks for the office
 * login and reopens the last client only if that succeeds. Tab positions are shared knowledge:
 * they decide which actions are enabled and which page receives a drop. Receipt views are reread
 * through a common path that keeps the current position within the list. Closing ends open edits,
 * lets the client go, and then stops analysis, page workers and pool tasks under one time limit.
 */
#include "orvane/ui/main_window.h"
#include "orvane/workspace/scroll_row.h"

#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/core/ai_client.h"
#include "orvane/core/client_guard.h"
#include "orvane/core/client_open.h"
#include "orvane/core/learning_cloud.h"
#include "orvane/core/office_access.h"
#include "orvane/core/receipt_splitter.h"
#include "orvane/core/version.h"
#include "orvane/platform/desktop_opener.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/bank_page.h"
#include "orvane/ui/credit_card_page.h"
#include "orvane/ui/denshi_search_dialog.h"
#include "orvane/ui/export_log_dialog.h"
#include "orvane/ui/gallery.h"
#include "orvane/ui/henkan_settings.h"
#include "orvane/ui/input_mode.h"
#include "orvane/core/change_count.h"
#include "orvane/workspace/view_util.h"
#include "orvane/ui/invoice_page.h"
#include "orvane/ui/korvid_viewer.h"
#include "orvane/ui/payroll_page.h"
#include "orvane/ui/settings_dialog.h"
#include "orvane/ui/tabrel_tab.h"

#include <QCloseEvent>
#include <algorithm>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QLabel>
#include <QMimeData>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace orvane {

namespace {
const QString kNeedClient = QStringLiteral("先に顧客を開いてください。");

// The suffix comes without its dot and in lower case, so Scan.PDF gives pdf. Extension lists
// compared with it must be written the same way.
QString ext_of(const QString& path) { return QFileInfo(path).suffix().toLower(); }

bool has_ext(const QString& path, const QStringList& exts) { return exts.contains(ext_of(path)); }
}  // namespace

// True when no password is configured or one of three tries is right. Cancelling returns false at
// once and without the error message, which appears only after the third wrong password. The
// second prompt says 2 tries remain and the third says 1.
bool office_login_prompt(QWidget* parent, bool configured, const std::function<bool(const QString&)>& verify) {
    if (!configured) return true;
    const QString base = QStringLiteral("この顧客データを開くにはパスワードが必要です:");
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString label = attempt == 0 ? base : base + QStringLiteral("（残り%1回）").arg(3 - attempt);
        std::optional<QString> pw = prompts().get_text(parent, QStringLiteral("共通ログイン"), label, {}, true);
        if (!pw) return false;
        if (verify(*pw)) return true;
    }
    prompts().critical(parent, QStringLiteral("共通ログイン"), QStringLiteral("パスワードが一致しません。"));
    return false;
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    settings_ = load_settings();
    setWindowTitle(QStringLiteral("Orvane — 弥生会計CSV変換"));
    tabrel::resize_within_screen(this, QSize(1340, 820));
    setAcceptDrops(true);

    build_toolbar();
    build_tabs();
    setStatusBar(new QStatusBar(this));

    start_update_check();
    // The notice looks once, four seconds after start. If the check has not answered by then, this
    // call finds no release and shows nothing.
    QTimer::singleShot(4000, this, &MainWindow::_show_update_notice);
    // Queued, so the handler runs from the event loop of the window's thread and not inside the
    // code that reported the loss.
    connect(client_guard::notifier(), &client_guard::Notifier::lost, this, &MainWindow::_on_client_lost,
            Qt::QueuedConnection);

    _login_ok = _office_login();
    const QString last = settings_.str("last_db");
    // A refused login or a missing file skips the reopening without a message; the window still
    // comes up, with no client.
    if (_login_ok && !last.isEmpty() && QFileInfo(last).isFile()) {
        // A client that fails to open at start is logged; the window still comes up.
        try {
            open_db(last);
        } catch (const std::exception& e) {
            append_error_report(describe_exception(e));
            prompts().warning(this, QStringLiteral("顧客DBを開けません"),
                              QStringLiteral("前回の顧客を開けませんでした。\n") + QString::fromUtf8(e.what()));
        } catch (...) {
            append_error_report(describe_unknown_exception());
        }
    }
    _update_actions();
}

// An edit still open in any page ends before the pages go.
MainWindow::~MainWindow() {
    tabrel::end_open_edits(this, false);
    // closeEvent clears held_path_ after letting the client go, so this applies only when the
    // window is destroyed with the path still held.
    if (!held_path_.isEmpty()) client_guard::forget(held_path_);
}

void MainWindow::build_toolbar() {
    QToolBar* tb = addToolBar(QStringLiteral("メイン"));
    tb->setObjectName("メイン");
    tb->setMovable(false);
    // Ties a toolbar text to a slot without arguments and returns the action. The toolbar owns the
    // actions; the members keep pointers so that _update_actions can switch them.
    auto add = [&](const QString& text, void (MainWindow::*slot)()) {
        QAction* a = tb->addAction(text);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    act_new = add(QStringLiteral("新規顧客"), &MainWindow::new_db);
    act_open = add(QStringLiteral("顧客を開く"), &MainWindow::_choose_db);
    act_client = add(QStringLiteral("顧客設定"), &MainWindow::edit_client_settings);
    act_yayoi = add(QStringLiteral("弥生から取込"), &MainWindow::import_from_yayoi);
    tb->addSeparator();
    act_img = add(QStringLiteral("ファイルから取込"), &MainWindow::intake_dialog);
    act_csv = add(QStringLiteral("CSV/Excel取込"), &MainWindow::intake_csv);
    act_ai = add(QStringLiteral("AI解析"), &MainWindow::analyze_all);
    tb->addSeparator();
    act_export = add(QStringLiteral("弥生CSV出力"), &MainWindow::export_csv);
    act_log = add(QStringLiteral("過去ログ"), &MainWindow::show_export_log);
    act_denshi = add(QStringLiteral("電子帳簿検索"), &MainWindow::show_denshi_search);
    tb->addSeparator();
    act_henkan = add(QStringLiteral("変換設定"), &MainWindow::open_henkan_settings);
    act_korvid = add(QStringLiteral("Korvidの変換設定"), &MainWindow::open_korvid_viewer);
    act_settings = add(QStringLiteral("設定"), &MainWindow::open_settings);
}

void MainWindow::build_tabs() {
    tabs = new QTabWidget;
    gallery = new IntakeGallery(this);
    QWidget* list_tab = _build_list_tab();
    input_tab = new InputModeTab;
    _connect_input_tab();
    tabs->addTab(gallery, QStringLiteral("取込"));
    tabs->addTab(list_tab, QStringLiteral("一覧"));
    tabs->addTab(input_tab, QStringLiteral("入力モード"));
    // The three receipt pages share one watcher, which is given the open client's path and the
    // reread that keeps typed text. reload_all calls mark on the same object.
    _receipts_shown = new tabrel::ShownAgain(this, [this] { return db_path_; }, [this] { _reread_receipts(); });
    for (QWidget* page : {static_cast<QWidget*>(gallery), list_tab, static_cast<QWidget*>(input_tab)})
        _receipts_shown->watch(page);
    connect(gallery, &IntakeGallery::analyze_requested, this, &MainWindow::_start_ai_from_gallery);
    connect(gallery, &IntakeGallery::browse_files, this, &MainWindow::intake_dialog);
    connect(gallery, &IntakeGallery::open_requested, this, &MainWindow::_open_input_by_id);
    connect(gallery, &IntakeGallery::delete_requested, this, [this](const QList<qint64>& ids) {
        // Only receipts still as their cards show them: one read or changed
        // elsewhere since is not deleted unseen.
        QHash<qint64, qint64> counts;
        for (const GalleryItem& c : gallery->cards()) counts.insert(c.id, c.change_count);
        QList<change_count::Loaded> loaded;
        // The change count comes from the card the user saw, not from a fresh read, so that
        // delete_receipts can compare it. An id without a card is passed with -1.
        for (qint64 id : ids) loaded.append({id, counts.value(id, -1)});
        delete_receipts(ids, loaded);
    });
    connect(gallery, &IntakeGallery::browse_folder, this, &MainWindow::intake_folder);

    cc_page = new CreditCardTab(this);
    bank_page = new BankTab(this);
    payroll_page = new PayrollPage(this);
    inv_sales_page = new InvoicePage(this, "sales");
    inv_purchase_page = new InvoicePage(this, "purchase");
    tabrel_page = new TabrelTab(this);

    outer = new QTabWidget;
    // The order of these tabs is relied on elsewhere: route_drop switches on the indexes 0 to 6,
    // and _update_actions takes index 0 for the receipts. Moving or inserting a tab means changing
    // both.
    outer->addTab(tabs, QStringLiteral("領収書"));
    outer->addTab(cc_page, QStringLiteral("クレジットカード"));
    outer->addTab(bank_page, QStringLiteral("通帳"));
    outer->addTab(payroll_page, QStringLiteral("給与"));
    outer->addTab(inv_sales_page, QStringLiteral("請求書（売上）"));
    outer->addTab(inv_purchase_page, QStringLiteral("請求書（支払）"));
    outer->addTab(tabrel_page, QStringLiteral("Excel/CSV仕訳"));
    // Connected after the tabs are added, since adding the first one already changes the current
    // index and would run this handler while the window is still being built.
    connect(outer, &QTabWidget::currentChanged, this, [this] {
        _update_actions();
        _show_page_counts();
    });
    setCentralWidget(outer);
}

void MainWindow::start_update_check() {
    // The check runs as a pool task; its answer reaches the window by a queued
    // signal. The program never waits for it.
    auto* watcher = new QFutureWatcher<std::optional<Release>>(this);
    // Connected before setFuture, so that a task that ends quickly cannot finish unnoticed.
    connect(watcher, &QFutureWatcher<std::optional<Release>>::finished, this, [this, watcher] {
        try {
            // result() rethrows what the task threw. A failed check therefore counts as no
            // release, and the user is not told.
            _latest_release = watcher->result();
        } catch (...) {
            _latest_release.reset();
        }
        watcher->deleteLater();
    });
    // The task gets its own copy, because settings_ may be replaced or changed in the window's
    // thread while the check is running.
    const SettingsMap copy = settings_;
    watcher->setFuture(QtConcurrent::run([copy] { return latest_release(copy); }));
}

// Asks only when a release is known, is newer than the running version and has not been announced
// yet.
void MainWindow::_show_update_notice() {
    if (!_latest_release) return;
    const QString ver = _latest_release->version;
    if (!is_newer(ver, QString::fromLatin1(APP_VERSION))) return;
    if (settings_.str("update_notified") == ver) return;
    // Stored before the question is put, so a version is announced once whichever way the user
    // answers.
    settings_.set("update_notified", ver);
    save_settings(settings_);
    const QString text = QStringLiteral("新しいバージョン %1 が公開されています（現在 v%2）。\nダウンロードページを開きますか？")
                             .arg(ver, QString::fromLatin1(APP_VERSION));
    if (prompts().question(this, QStringLiteral("アップデート"), text))
        desktop_opener().open_url(QUrl(_latest_release->url));
}

bool MainWindow::_office_login() {
    return office_login_prompt(this, auth_configured(), [](const QString& pw) { return verify_auth(pw); });
}

void MainWindow::show_status(const QString& text, int timeout_ms) { statusBar()->showMessage(text, timeout_ms); }
void MainWindow::clear_status() { statusBar()->clearMessage(); }
std::shared_ptr<AiClient> MainWindow::get_ai_client() { return ai_route().client; }

// An exception while the route is worked out becomes a route built from a null client and a fixed
// text, so callers need no handler of their own but must allow for having no client.
ModelRoute MainWindow::ai_route() {
    try {
        return model_route(settings_, ai_options);
    } catch (...) {
        return ModelRoute(nullptr, NO_MODEL_ROUTE_TEXT);
    }
}

// Rereads the list and gallery and always loads the form again, so text typed there is replaced.
// _reread_receipts is the gentler way.
void MainWindow::reload_all() {
    if (_receipts_shown) _receipts_shown->mark();
    reload_table();
    _reload_gallery();
    // _cur is a position in _ids, with -1 for none. A list that was empty and now has rows starts
    // at 0. With 3 rows left, a position of 5 becomes 2, and with no rows the second line gives
    // -1.
    if (!_ids.isEmpty() && _cur < 0) _cur = 0;
    _cur = qMin(_cur, int(_ids.size()) - 1);
    _load();
}

void MainWindow::_reread_receipts() {
    if (!con_) return;
    // Taken before the reread, as this is the receipt the form holds. _cur is only a position, and
    // after the reread the same position may belong to another receipt.
    const QString shown = input_tab->f_id->text();
    reload_table();
    _reload_gallery();
    if (!_ids.isEmpty() && _cur < 0) _cur = 0;
    _cur = qMin(_cur, int(_ids.size()) - 1);
    // What is typed into the form stays unless its receipt changed or went elsewhere.
    const std::optional<qint64> id = _current_id();
    // The form is left alone only if it shows the same id and that receipt's change count is still
    // the one it was loaded with. If it shows 12 and the position now means 15, the form is loaded
    // again.
    if (id && shown == QString::number(*id) && change_count::current(*con_, "receipt", *id) == _loaded_count)
        _update_page_label();
    else
        _load();
}

void MainWindow::_update_actions() {
    const bool has_client = con_ != nullptr;
    // Without an outer tab widget the receipts page is assumed. Intake, analysis and export need
    // both this page and an open client; the client settings and the Yayoi import need only the
    // client.
    const bool receipts = outer == nullptr || outer->currentIndex() == 0;
    act_client->setEnabled(has_client);
    act_yayoi->setEnabled(has_client);
    for (QAction* a : {act_img, act_csv, act_ai, act_export}) a->setEnabled(has_client && receipts);
    for (QAction* a : {act_new, act_open, act_log, act_denshi, act_henkan, act_korvid, act_settings})
        a->setEnabled(true);
}

// Shows the notice itself, so callers just return on false. need_con asks for an open connection,
// which a caller that uses *con_ must have; without it a known client path is enough, as for
// dialogs that take only the path.
bool MainWindow::require_client(const QString& title, bool need_con) {
    const bool ok = need_con ? con_ != nullptr : !db_path_.isEmpty();
    if (!ok) prompts().information(this, title, kNeedClient);
    return ok;
}


void MainWindow::show_export_log() {
    if (!require_client(QStringLiteral("過去ログ"), false)) return;
    ExportLogDialog dlg(db_path(), this);
    dlg.exec();
}

void MainWindow::show_denshi_search() {
    if (!require_client(QStringLiteral("電子帳簿検索"), false)) return;
    DenshiSearchDialog dlg(db_path(), this);
    dlg.exec();
}

void MainWindow::open_henkan_settings() {
    if (!require_client(QStringLiteral("変換設定"), true)) return;
    HenkanSettingsDialog dlg(*con_, _kanjo, this);
    dlg.exec();
    // Read again however the dialog was closed, because its result is not looked at.
    reload_table();
}

// Needs no open client of this program. The dialog starts without a path, so its tables are empty
// until the user picks a file.
void MainWindow::open_korvid_viewer() {
    KorvidViewerDialog dlg(this);
    dlg.exec();
}

void MainWindow::open_settings() {
    SettingsDialog dlg(this, [] { return receipt_splitter::available(); });
    const bool accepted = dlg.exec() == QDialog::Accepted;
    // Settings saved before an office login count even when the dialog is then cancelled.
    if (accepted || dlg.saved()) settings_ = load_settings();
    if (accepted) prompts().information(this, QStringLiteral("設定"), QStringLiteral("設定を保存しました。"));
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    // Accepts anything with URLs while dragging. What can really be taken is decided later:
    // dropEvent keeps local files, and route_drop looks at the page and the extensions.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
    if (!e->mimeData()->hasUrls()) return;
    QStringList paths;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    e->acceptProposedAction();
    // Taken in after the drop has ended: an intake may take long, and the
    // program the files came from waits for the drop's end.
    QTimer::singleShot(0, this, [this, paths] { route_drop(paths); });
}

// Sends the files to the page that is current when this runs. The card, bank and payroll pages get
// the list as dropped; the others get only the extensions they take. On the invoice and Excel
// pages unsuitable files are left out silently, and a message appears only when none remain.
void MainWindow::route_drop(const QStringList& paths) {
    if (!con_) {
        prompts().information(this, QStringLiteral("取込"), QStringLiteral("先に顧客を開く/新規作成してください。"));
        return;
    }
    switch (outer->currentIndex()) {
    case 1:
        // Inner tab 1 is the page that takes files, and it needs a card to have been chosen; on
        // any other inner tab the drop is refused with a hint.
        if (cc_page->currentIndex() == 1) cc_page->page->load_paths(paths);
        else
            prompts().information(this, QStringLiteral("クレジットカード"),
                                  QStringLiteral("カードを選んでから明細を取り込んでください。"));
        return;
    case 2:
        if (bank_page->currentIndex() == 1) bank_page->page->load_paths(paths);
        else
            prompts().information(this, QStringLiteral("通帳"), QStringLiteral("口座を選んでから通帳を取り込んでください。"));
        return;
    case 3: payroll_page->load_paths(paths); return;
    case 4:
    case 5: {
        static const QStringList exts{"pdf", "jpg", "jpeg", "png", "webp", "bmp", "tif", "tiff"};
        QStringList keep;
        for (const QString& p : paths)
            if (has_ext(p, exts)) keep << p;
        if (keep.isEmpty()) {
            prompts().information(this, QStringLiteral("請求書"), QStringLiteral("PDFまたは画像をドロップしてください。"));
            return;
        }
        (outer->currentIndex() == 4 ? inv_sales_page : inv_purchase_page)->load_paths(keep);
        return;
    }
    case 6: {
        static const QStringList exts{"xlsx", "xls", "xlsm", "csv", "txt"};
        QStringList keep;
        for (const QString& p : paths)
            if (has_ext(p, exts)) keep << p;  // a folder so named is refused by the import
        if (keep.isEmpty()) {
            prompts().information(this, QStringLiteral("Excel/CSV仕訳"),
                                  QStringLiteral("Excel/CSVファイルをドロップしてください。"));
            return;
        }
        tabrel_page->import_files(keep);
        return;
    }
    // The receipts page also takes folders, whatever their names. If nothing suitable was dropped
    // it stays silent, unlike the invoice and Excel pages.
    default: {
        static const QStringList exts{"bmp", "jpg", "jpeg", "pdf", "png", "tif", "tiff", "webp"};
        QStringList keep;
        for (const QString& p : paths)
            if (QFileInfo(p).isDir() || has_ext(p, exts)) keep << p;
        if (!keep.isEmpty()) _do_intake(keep);
        return;
    }
    }
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // A cell still being edited is stored (or said not to be) while its client is open.
    tabrel::end_open_edits(this, true);
    if (!held_path_.isEmpty()) {
        try {
            // An exception here must not stop the window from closing. The path is cleared in
            // either case, so the destructor does not handle it a second time.
            let_go_client(held_path_);
        } catch (...) {
        }
        held_path_.clear();
    }
    // Background tasks are asked to stop and given a bounded time; a task
    // that still runs then must not keep the program from ending.
    abort_update_check();
    learning_cloud::abort_running();
    // One limit of five seconds for everything below, not five for each step: if the analysis
    // takes three, the page workers and the pool share the remaining two. The timer holds a point
    // in time, so the copy passed by value runs out at the same moment.
    QDeadlineTimer deadline(5000);
    // quick_exit ends the process without running destructors, so none of them can wait for, or be
    // used by, a thread that is still running. Nothing below this line happens then.
    if (!_stop_analysis(deadline)) std::quick_exit(0);
    if (!_stop_page_workers(deadline)) std::quick_exit(0);
    // Covers tasks in the global pool, among them the update check. The clamp to 0 matters because
    // a negative time would make waitForDone wait without limit.
    if (!QThreadPool::globalInstance()->waitForDone(int(qMax<qint64>(0, deadline.remainingTime()))))
        std::quick_exit(0);
    e->accept();
    QMainWindow::closeEvent(e);
}

// Lets a page's run be stopped when the window closes. Entries whose thread object has been
// deleted are dropped on each call, so the list does not grow with every run. A thread that has
// finished but still exists stays listed until it is deleted.
void MainWindow::register_worker(QThread* thread, std::shared_ptr<WorkerControl> control) {
    if (!thread) return;
    _page_runs.erase(std::remove_if(_page_runs.begin(), _page_runs.end(),
                                    [](const PageRun& r) { return r.thread.isNull(); }),
                     _page_runs.end());
    _page_runs.append({QPointer<QThread>(thread), std::move(control)});
}

// A thread that has ended but is not yet deleted is still in the list and does not count.
int MainWindow::running_page_workers() const {
    int n = 0;
    for (const auto& r : _page_runs)
        if (r.thread && r.thread->isRunning()) ++n;
    return n;
}

bool MainWindow::_stop_page_workers(QDeadlineTimer deadline) {
    // All runs are asked to stop before the first wait, so they wind down side by side: three that
    // need two seconds each take about two together, not six.
    const auto runs = _page_runs;  // copy: waiting may run queued deletions
    for (const auto& r : runs)
        if (r.control) r.control->abort();
    bool all = true;
    for (const auto& r : runs) {
        // Goes on after a thread that overran, so the others are still checked. Once the deadline
        // has passed, wait returns at once for any thread still running, and the false result
        // makes closeEvent end the process.
        if (r.thread && r.thread->isRunning() && !r.thread->wait(deadline)) all = false;
    }
    return all;
}

}  // namespace orvane
