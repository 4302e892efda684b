#pragma once
// The statement import dialog: choose a file and a pattern, run the import on
// a worker thread, check the lines and store them.
#include "orvane/platform/background_job.h"
#include "orvane/tabrel/excel_importer_worker.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;
class QThread;
class QVBoxLayout;

namespace tabrel {

class _ResultModel;

class BulkImportDialog : public QDialog {
    Q_OBJECT
public:
    // `settings`: the window's settings, copied; each run's worker gets its own
    // copy (hasu_type rounds the ratio parts of compound entries).
    BulkImportDialog(const QString& db_path, const QList<PatternMap>& patterns, QWidget* parent = nullptr,
                     const orvane::SettingsMap& settings = {});
    ~BulkImportDialog() override;

    // Chooses the file as if it had been dropped, whatever its ending.
    void _load_file(const QString& path);
    // Replaces the pattern list by this one pattern.
    void set_single_pattern(const PatternMap& pattern);

    // Deletes the dialog now, or once a run still going on has ended (the
    // dialog stays hidden meanwhile). For dialogs made with new.
    void release();

    // A repeat check, an import run or the store of a confirmed import is
    // going on.
    bool running() const;
    // The store of a confirmed import is going on.
    bool storing() const;
    // The repeat check before a run is going on.
    bool checking() const;
    // The lines found stored before are being taken back in (はい to the
    // duplicates question).
    bool keeping_duplicates() const;
    const QString& file_path() const { return file_path_; }
    QStringList selected_sheets() const;
    const std::optional<ImportResult>& import_result() const { return result_; }

    // Widgets, for the host and tests.
    QComboBox* pattern_combo() const { return combo_; }
    QPushButton* start_button() const { return start_btn_; }
    QPushButton* stop_button() const { return stop_btn_; }
    QPushButton* confirm_button() const { return confirm_btn_; }
    QPushButton* close_button() const { return close_btn_; }
    QPushButton* browse_button() const { return browse_btn_; }
    QPushButton* select_all_button() const { return all_btn_; }
    QPushButton* select_none_button() const { return none_btn_; }
    QFrame* drop_zone() const { return drop_zone_; }
    QFrame* sheet_frame() const { return sheet_frame_; }
    const QList<QCheckBox*>& sheet_boxes() const { return sheet_boxes_; }
    QLabel* path_label() const { return path_label_; }
    QLabel* status_label() const { return status_; }
    QLabel* summary_label() const { return summary_; }
    QProgressBar* progress_bar() const { return bar_; }
    QTableView* result_view() const { return grid_; }
    // Why the result cannot be confirmed, and the pattern whose header the
    // file holds where the run's pattern booked little of it.
    QLabel* result_hint_label() const { return result_hint_; }

    // Asks a run or a store going on to stop between two blocks; nothing of
    // it is stored.
    void stop();

    void reject() override;

signals:
    void import_done(const tabrel::ImportResult& result);
    // A run's worker, before its thread starts (for tests).
    void run_started(tabrel::ImportWorker* worker);
    // The repeat check, before its thread starts (for tests).
    void check_started(tabrel::RepeatCheck* check);
    // The store of a confirmed import, before its thread starts (for tests).
    void store_started(tabrel::ImportStore* store);
    // The duplicates being taken back in on their own thread (for tests).
    void keep_started(orvane::BackgroundJob* job);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // Ctrl+V on the pattern combo or the result grid chooses a file as on the dialog.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void _build();
    void _fill_combo(const QString& select_name);
    // The file the clipboard names, chosen; false when it names none.
    bool _paste_file();
    // The status line says when there is no pattern to import with.
    void _show_pattern_state();
    void _set_zone_style(const char* which);
    void _browse();
    void _edit_patterns();
    void _start();
    void _on_progress(int current, int total, const QString& message);
    void _on_finished(const ImportResult& result);
    void _on_error(const QString& message);
    void _on_stopped();
    void _show_result();
    void _confirm();
    void _on_stored(const ImportResult& stored);
    void _on_store_failed(const std::exception_ptr& error);
    void _on_store_stopped();
    // The repeat check runs on its own thread; its answer goes on here.
    // ask_dates: ask the sheet dates or the manual date (a first start).
    void _on_checked(const PatternMap& pm, const StatementDigests& digests, bool found, const EarlierImport& earlier,
                     bool ask_dates);
    // The repeat check of the chosen file under pm, then the run.
    void _check(const PatternMap& pm, bool ask_dates);
    // Another import stored the file or lines of it since this one's
    // checks: nothing stored; the checks and their questions again.
    void _on_store_overtaken(bool file_found, const EarlierImport& earlier, qint64 lines);
    void _on_check_stopped();
    // はい to the duplicates question: off the window's thread, with the bar and 中止.
    void _keep_duplicates();
    // Forgets the result; its lines go off the window's thread.
    void drop_result();
    void _run(PatternMap pm);
    void _set_busy(bool busy);
    // The patterns (places in patterns_) whose header texts stand near the
    // top of the chosen file, as the import finds them.
    void _find_header_matches();
    // 確定 is offered while the result holds lines to store; else the reason shows.
    void _offer_confirm();
    // The patterns to try instead, where the run's pattern booked nothing or
    // little of a file holding their header; empty otherwise.
    QString _other_pattern_hint() const;
    // The same patterns' names (「…」、「…」), empty where no hint stands.
    QString _other_pattern_names() const;
    // Another file, pattern or sheet was chosen: what was run before no longer
    // describes it. The result goes, a check or run still going is stopped
    // and dropped, and 取込確定 waits for a run of the new choice.
    void _choice_changed();
    // The digests the repeat check found for the chosen file, for the run.
    std::optional<StatementDigests> digests_;
    // The largest import id the repeat check saw (-1: none made).
    qint64 checked_through_ = -1;
    // The pattern map of the last run, with the dates asked for it.
    std::optional<PatternMap> last_run_;

    QString db_path_;
    QList<PatternMap> patterns_;
    orvane::SettingsMap settings_;
    QString file_path_;
    std::optional<ImportResult> result_;
    qint64 result_pat_id_ = 0;
    // The combo place of the pattern the result was made with (-1: none).
    int result_pat_idx_ = -1;
    QList<int> header_matches_;
    bool dups_kept_ = false;
    // Counts the choices of file, pattern and sheets; a check or run answers
    // only for the choice it was started with.
    quint64 choice_ = 0;
    bool release_pending_ = false;
    // Closing asked for while the store runs: it closes once the store has ended.
    bool close_pending_ = false;

    QPointer<QThread> thread_;
    QPointer<ImportWorker> worker_;
    QPointer<QThread> check_thread_;
    QPointer<RepeatCheck> check_;
    QPointer<QThread> store_thread_;
    QPointer<ImportStore> store_;
    QPointer<orvane::BackgroundJob> dups_job_;

    QFrame* drop_zone_ = nullptr;
    QLabel* path_label_ = nullptr;
    QPushButton* browse_btn_ = nullptr;
    QComboBox* combo_ = nullptr;
    QPushButton* edit_btn_ = nullptr;
    QFrame* sheet_frame_ = nullptr;
    QVBoxLayout* sheet_box_layout_ = nullptr;
    QList<QCheckBox*> sheet_boxes_;
    QPushButton* all_btn_ = nullptr;
    QPushButton* none_btn_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QTableView* grid_ = nullptr;
    _ResultModel* model_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* result_hint_ = nullptr;
    QPushButton* start_btn_ = nullptr;
    QPushButton* stop_btn_ = nullptr;
    QPushButton* close_btn_ = nullptr;
    QPushButton* confirm_btn_ = nullptr;
};

}  // namespace tabrel
