// The receipt workspace's intake and analysis run of the main window.
#include "orvane/core/receipt_intake.h"
#include "orvane/core/workers.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/background_task.h"
#include "orvane/ui/csv_import_dialog.h"
#include "orvane/ui/gallery.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/source_pages.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>
#include <algorithm>

namespace orvane {

namespace {

// Takes receipt files and CSV rows into the open client's database and runs the AI analysis over
// stored receipts. File picks and folder scans meet in _do_intake, which works off the window's
// thread and then reloads the window. analyze_all picks the receipts and analyze_ids starts a
// worker whose signals come back to the window. _run_control marks a run as live: it is set before
// the worker's thread starts and reset by _cleanup_thread, and the progress and end handlers
// return early while it is empty.
const QString kIntakeTitle = QStringLiteral("取込");
const QString kIntakeNeedClient = QStringLiteral("先に顧客を開く/新規作成してください。");

// The drop filter's formats (no .heic: most systems cannot show it).
const QStringList IMG_EXTS{"bmp", "jpg", "jpeg", "png", "tif", "tiff", "webp", "pdf"};

}  // namespace

void MainWindow::intake_dialog() {
    if (!con_) {
        prompts().information(this, kIntakeTitle, kIntakeNeedClient);
        return;
    }
    const QStringList files =
        prompts().open_file_names(this, QStringLiteral("領収書を選択（複数可）"), QDir::currentPath(),
                                  QStringLiteral("領収書 (*.jpg *.jpeg *.png *.webp *.bmp *.tif *.tiff *.pdf)"));
    if (!files.isEmpty()) _do_intake(files);
}

void MainWindow::intake_folder() {
    if (!con_) {
        prompts().information(this, kIntakeTitle, kIntakeNeedClient);
        return;
    }
    const QString dir = prompts().existing_directory(this, QStringLiteral("領収書フォルダを選択"), QString());
    if (dir.isEmpty()) return;
    QStringList files;
    // Walks the whole tree below the folder. Hidden files are taken, symbolic links are left out.
    QDirIterator it(dir, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        // suffix() is the part after the last dot, so "shop.2.JPG" gives "jpg" and passes.
        if (IMG_EXTS.contains(QFileInfo(f).suffix().toLower())) files << f;
    }
    if (files.isEmpty()) {
        prompts().information(this, kIntakeTitle, QStringLiteral("このフォルダに画像/PDFが見つかりませんでした。"));
        return;
    }
    // QDirIterator promises no order. Sorting the paths makes the same folder come in the same way
    // each time; the order is textual, so "10.jpg" goes before "2.jpg".
    std::sort(files.begin(), files.end());
    _do_intake(files);
}

void MainWindow::_do_intake(const QStringList& paths) {
    // Kept before the client check, so the paths are remembered even when the intake is refused.
    last_intake_ = paths;
    if (!con_) {
        prompts().information(this, kIntakeTitle, kIntakeNeedClient);
        return;
    }
    // The path and the setting are copied here, on the window's thread, so the task does not read
    // the window's members while it runs.
    const QString db = db_path_;
    const bool split = settings_.boolean("split_multi", false);
    // Rendering and splitting run off the window's thread, on a connection of their own.
    IntakeResult r;
    try {
        // Pages are counted first because the number serves twice: as the threshold for the
        // question and as the maximum of the progress shown below. A count equal to kAskAbovePages
        // is taken in without asking.
        const int pages = run_off_window<int>(this, kIntakeTitle, QStringLiteral("ページ数を確かめています…"),
                                              [&](TaskControl&) { return intake_page_count(paths); });
        if (pages > source_pages::kAskAbovePages &&
            !prompts().question(this, kIntakeTitle, source_pages::many_pages_question(pages)))
            return;
        // The task captures this function's locals by reference. That holds because the call hands
        // back the task's result, so the locals outlive the work.
        r = run_off_window<IntakeResult>(this, kIntakeTitle, QStringLiteral("領収書を取り込んでいます…"),
                                         [&](TaskControl& c) {
                                             IntakeControl control;
                                             // Passes the intake's cancel check on to the task's
                                             // own cancel state. control lives on the task's
                                             // stack, which is enough since intake_files gets it
                                             // by pointer for the length of the call only.
                                             control.cancelled = [&c] { return c.cancelled(); };
                                             control.progress = [&c, pages](int n) { c.set_progress(n, pages); };
                                             sql::Database own = sql::Database::open(db, sql::OpenMode::ReadWrite);
                                             return intake_files(own, db, paths, split, &control);
                                         });
    } catch (const std::exception& e) {
        prompts().warning(this, kIntakeTitle, QStringLiteral("取込できませんでした: ") + QString::fromUtf8(e.what()));
        return;
    }
    // Also reached after a stopped intake, which is reported through r.stopped and not thrown, so
    // the receipts taken in before the stop appear.
    reload_all();
    tabs->setCurrentIndex(0);

    QString msg = QStringLiteral("%1件 取込（%2ページ）。重複スキップ %3件。")
                      .arg(r.added.size())
                      .arg(r.pages)
                      .arg(r.duplicated);
    if (r.split > 0) msg += QStringLiteral("\nうち %1枚は複数領収書ページから自動分割しました。").arg(r.split);
    if (r.stopped) msg += QStringLiteral("\n取込を中止しました（それまでの分は取り込み済みです）。");
    // At most the first eight errors are listed, to keep the message readable.
    if (!r.errors.isEmpty()) msg += QStringLiteral("\n\n■エラー\n") + r.errors.mid(0, 8).join(QLatin1Char('\n'));
    show_status(msg, 6000);
    if (!r.added.isEmpty())
        show_status(msg + QStringLiteral("\u3000不要な領収書を削除し「取込（AI解析を開始）」を押してください。"), 8000);
    // The status line shows one line at a time: files refused unopened are named in a box.
    if (!r.refused.isEmpty()) prompts().warning(this, kIntakeTitle, refused_files_text(r.refused));
}

void MainWindow::intake_csv() {
    if (!con_) {
        prompts().information(this, QStringLiteral("CSV取込"), QStringLiteral("先に顧客を開いてください。"));
        return;
    }
    const QString model = settings_.contains("model") ? settings_.str("model") : QStringLiteral("gpt-4o");
    CsvImportDialog dlg(QStringLiteral("receipt"), ai_route(), model, _kanjo, this);
    // A dialog accepted without rows ends the same way as a cancel: nothing is stored and no count
    // is reported.
    if (dlg.exec() != QDialog::Accepted || dlg.result_rows().isEmpty()) return;
    const int n = store_csv_receipts(*con_, dlg.result_rows());
    reload_all();
    prompts().information(this, QStringLiteral("CSV取込"), QStringLiteral("%1件を取り込みました。").arg(n));
}

void MainWindow::_reload_gallery() {
    // Without a client the gallery keeps what it shows; it is not emptied here.
    if (!con_ || !gallery) return;
    // Thousands of rows: read by position, no map per row.
    QList<GalleryItem> items;
    // The columns are read by index, so their order here must match the order of GalleryItem's
    // fields below. The stored AI text is fetched for error rows only; the others carry an empty
    // string.
    sql::Statement st = con_->prepare(QStringLiteral(
        "SELECT id, image_path, shop_name, status, src_name, COALESCE(change_count, 0), "
        "CASE WHEN status = 'error' THEN COALESCE(raw_ai_json, '') ELSE '' END FROM receipt "
        "WHERE status IN ('scanned', 'error') ORDER BY id"));
    // A failed reading waits to be read again, as the receipts not read yet.
    while (st.step())
        items << GalleryItem{st.integer(0), st.text(1), st.text(2), st.text(3), st.text(4), st.integer(5), st.text(6)};
    st.reset();
    gallery->refresh(items);
}

// nullptr becomes an empty std::function, which _on_analyze_done tests before calling.
void MainWindow::analyze_all() { analyze_all(nullptr); }

// Reads the receipts that the gallery lists, failed ones included, in id order. When no run
// starts, after is dropped without being called.
void MainWindow::analyze_all(std::function<void()> after) {
    // Nothing to read says why: no client, nothing taken in, or all read.
    if (!require_client(QStringLiteral("AI解析"), true)) return;
    QList<qint64> ids;
    for (const QVariantMap& r :
         con_->query(QStringLiteral("SELECT id FROM receipt WHERE status IN ('scanned', 'error') ORDER BY id")))
        ids << r.value("id").toLongLong();
    if (ids.isEmpty()) {
        // Tells an empty table apart from one whose receipts have all left the two waiting states,
        // so the message can name the right next step.
        const bool none = con_->scalar(QStringLiteral("SELECT COUNT(*) FROM receipt")).toLongLong() == 0;
        prompts().information(this, QStringLiteral("AI解析"),
                              none ? QStringLiteral("領収書がまだ取り込まれていません。\n"
                                                    "「ファイル選択」「フォルダ選択」か、この画面へのドラッグ＆ドロップで"
                                                    "領収書を取り込んでから解析してください。")
                                   : QStringLiteral("未解析の領収書がありません。"));
        return;
    }
    analyze_ids(ids, std::move(after));
}

// Starts one run and returns while it is still going; the result arrives in _on_analyze_done or
// _on_analyze_error. A second call during a run is turned away before _after is touched, so the
// first run keeps its callback.
void MainWindow::analyze_ids(const QList<qint64>& ids, std::function<void()> after) {
    if (_run_control) {
        prompts().warning(this, QStringLiteral("実行中"), QStringLiteral("解析処理が実行中です。"));
        return;
    }
    _after = std::move(after);

    auto* dlg = new QProgressDialog(QStringLiteral("AI解析中…"), QStringLiteral("中止"), 0, int(ids.size()), this);
    dlg->setWindowModality(Qt::WindowModal);
    // Left on, these two would reset and hide the dialog as soon as the value reached the maximum.
    // It has to stay until _cleanup_thread takes it down.
    dlg->setAutoClose(false);
    dlg->setAutoReset(false);
    dlg->setMinimumDuration(0);
    dlg->setValue(0);
    dlg->show();
    _progress = dlg;

    // The worker takes its own copy of the settings now; later changes in the
    // window do not reach the run.
    auto* worker = new AnalyzeWorker(db_path_, settings_, ids, ai_options);
    // From here until _cleanup_thread a run counts as live, and further calls are refused.
    _run_control = worker->control();
    connect(worker, &AnalyzeWorker::progress, this, &MainWindow::_on_progress);
    connect(worker, &AnalyzeWorker::finished, this, &MainWindow::_on_analyze_done);
    connect(worker, &AnalyzeWorker::error, this, &MainWindow::_on_analyze_error);
    // The tallies start from zero before run_in_thread below, so no signal of this run can be lost
    // to the reset. _on_analyze_done reads them for its summary.
    _first_error.clear();
    _read_elsewhere = 0;
    // Only the first non-empty error text is kept; the summary has room for one cause.
    connect(worker, &AnalyzeWorker::reading_failed, this, [this](qint64, const QString& text) {
        if (_first_error.isEmpty()) _first_error = text;
    });
    connect(worker, &AnalyzeWorker::read_elsewhere, this, [this](qint64) { ++_read_elsewhere; });
    _no_receipts = 0;
    connect(worker, &AnalyzeWorker::no_receipt, this, [this](qint64) { ++_no_receipts; });
    _run_total = int(ids.size());
    _run_reached = 0;
    // A second listener on progress: _on_progress draws the dialog, this one remembers how far the
    // run came, for the count of unread receipts after a stop.
    connect(worker, &AnalyzeWorker::progress, this, [this](int done, int, const QString&) { _run_reached = done; });
    // Set directly from this thread: a request queued to the busy worker
    // thread would arrive only after the run.
    connect(dlg, &QProgressDialog::canceled, this, [control = _run_control] { control->cancel(); });
    _worker = worker;
    // Started last, once the signals are connected and the members are set.
    _thread = run_in_thread(worker);
}

// The switch to the second tab waits for the run's normal end. After an error in the worker the
// gallery stays in front.
void MainWindow::_start_ai_from_gallery() {
    analyze_all([this] { tabs->setCurrentIndex(1); });
}

QProgressDialog* MainWindow::analysis_progress() const { return _progress; }

void MainWindow::_on_progress(int done, int total, const QString& text) {
    if (!_run_control || !_progress) return;
    _progress->setMaximum(total);
    _progress->setLabelText(text);
    // Must stay last. On a modal dialog setValue processes pending events, so an end handler may
    // run inside it and clear _progress.
    _progress->setValue(done);
}

void MainWindow::_on_analyze_done(int successes, int errors) {
    if (!_run_control) return;  // the run was given up when the window closed
    const QString first_error = _first_error;
    // Read before _cleanup_thread, which resets _run_control.
    const bool stopped = _run_control->cancelled();
    _cleanup_thread();
    reload_all();
    // Moved out and cleared before the call, so the callback runs at most once and the member is
    // already empty while it runs.
    std::function<void()> after = std::move(_after);
    _after = nullptr;
    if (after) after();
    QString summary = QStringLiteral("成功 %1件 / エラー %2件").arg(successes).arg(errors);
    if (_no_receipts > 0) summary += QStringLiteral(" / 領収書なし %1件（対象外にしました）").arg(_no_receipts);
    // The receipt in hand when 中止 was pressed was read to its end: it counts as read.
    const int left = std::max(0, _run_total - _run_reached);
    // The three outcomes add up to the receipts read. For a run of 10 stopped at 4 with 2
    // successes, 1 error and 1 without a receipt, the text gives 4 read and 6 left. The usual
    // counts follow after it.
    if (stopped)
        summary = QStringLiteral("中止しました。%1件を読み取り、残り %2件は読み取っていません"
                                 "（「取込（AI解析を開始）」で続きを読み取れます）。\n")
                      .arg(successes + errors + _no_receipts)
                      .arg(left) +
                  summary;
    if (_read_elsewhere > 0)
        summary += QStringLiteral("\n別の画面（別のPCを含む）で読み取りまたは変更された %1件は、その内容のまま残しました。")
                       .arg(_read_elsewhere);
    // Why it failed, so the user can act on it (the text is also kept with the receipt).
    if (errors > 0 && !first_error.isEmpty()) summary += QStringLiteral("\n\n最初のエラー:\n") + first_error;
    prompts().information(this, stopped ? QStringLiteral("AI解析中止") : QStringLiteral("AI解析完了"), summary);
}

// The run's callback is dropped, not called: it belongs to a run that reached its end.
void MainWindow::_on_analyze_error(const QString& text) {
    if (!_run_control) return;
    _cleanup_thread();
    _after = nullptr;
    prompts().critical(this, QStringLiteral("AI解析エラー"), text);
    // Receipts finished before the failure were written.
    reload_all();
}

void MainWindow::_cleanup_thread() {
    if (_progress) {
        // Closing the dialog would report a cancel.
        disconnect(_progress, &QProgressDialog::canceled, this, nullptr);
        _progress->hide();
        // Deleted later, not here, because this can be reached from events processed inside the
        // dialog's own setValue.
        _progress->deleteLater();
    }
    _progress = nullptr;
    // The thread and the worker delete themselves once the thread has ended.
    _thread = nullptr;
    _worker = nullptr;
    // Ends the live state. End signals still queued from the old worker then find no control and
    // do nothing.
    _run_control.reset();
}

// Aborts the run and waits for the thread until the deadline. Returns true at once when no thread
// is running. On false the members are left in place, so the caller can wait again.
bool MainWindow::_stop_analysis(QDeadlineTimer deadline) {
    if (_run_control) _run_control->abort();
    const bool stopped = !_thread || _thread->wait(deadline);
    if (stopped) _cleanup_thread();
    return stopped;
}

}  // namespace orvane
