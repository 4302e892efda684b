#pragma once
#include "orvane/core/change_count.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/host.h"
#include "orvane/core/settings.h"
#include "orvane/core/update_check.h"
#include "orvane/core/workers.h"
#include "orvane/core/yayoi_import.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QStringListModel>
#include <QTabWidget>
#include <functional>
#include <memory>
#include <optional>

class QThread;
class QMenu;
class QProgressDialog;

namespace tabrel {
class ShownAgain;
}

namespace orvane {

struct ReceiptRates;
class IntakeGallery;
class CreditCardTab;
class BankTab;
class PayrollPage;
class InvoicePage;
class TabrelTab;
class ReceiptListTab;
class InputModeTab;

// Stores the kept candidates as learned rules, skipping keys that already
// have one; returns how many were stored.
int register_rule_candidates(sql::Database& con, const QList<RuleCandidate>& kept);

// The office login prompt: up to three tries; true when no login is set up.
bool office_login_prompt(QWidget* parent, bool configured, const std::function<bool(const QString&)>& verify);

class MainWindow : public QMainWindow, public Host {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Host
    QString db_path() const override { return db_path_; }
    sql::Database* con() override { return con_.get(); }
    SettingsMap& settings() override { return settings_; }
    const ClientSettings* client() const override { return client_value_ ? &*client_value_ : nullptr; }
    const QStringList& kanjo_list() const override { return _kanjo; }
    const QStringList& zei_list() const override { return _zei; }
    QStringListModel* kanjo_model() override { return _kanjo_model; }
    void show_status(const QString& text, int timeout_ms = 0) override;
    void clear_status() override;
    std::shared_ptr<AiClient> get_ai_client() override;
    ModelRoute ai_route() override;
    void register_worker(QThread* thread, std::shared_ptr<WorkerControl> control) override;
    AiClientOptions ai_client_options() const override { return ai_options; }
    // Page runs registered and still going.
    int running_page_workers() const;

    // Client lifecycle.
    void open_db(const QString& path);
    void _choose_db();
    void new_db();
    void import_from_yayoi();
    void edit_client_settings();
    void _generate_rules_from_kd26(const QString& path);
    void _reload_kanjo_zei();
    // False when the file is another program's database and the user keeps it so.
    bool _accept_foreign_file(const QString& path);
    void _apply_title();
    void _refresh_source_pages();
    void reload_all();
    // The receipts another PC or window took in or changed (更新 of the list,
    // and a receipt page shown again after the client file was written): the
    // list and the gallery anew, the form's receipt only when it changed.
    void _reread_receipts();
    void _update_actions();

    // Routes dropped local paths by the outer tab shown.
    void route_drop(const QStringList& paths);
    // Receipt intake of dropped paths (files and folders).
    virtual void _do_intake(const QStringList& paths);
    const QStringList& last_intake() const { return last_intake_; }

    // Shown 4 s after start when a newer version is offered.
    void _show_update_notice();
    void set_latest_release(const std::optional<Release>& r) { _latest_release = r; }
    bool login_ok() const { return _login_ok; }

    QAction* act_new = nullptr;
    QAction* act_open = nullptr;
    QAction* act_client = nullptr;
    QAction* act_yayoi = nullptr;
    QAction* act_img = nullptr;
    QAction* act_csv = nullptr;
    QAction* act_ai = nullptr;
    QAction* act_export = nullptr;
    QAction* act_log = nullptr;
    QAction* act_denshi = nullptr;
    QAction* act_henkan = nullptr;
    QAction* act_korvid = nullptr;
    QAction* act_settings = nullptr;

    QTabWidget* outer = nullptr;
    QTabWidget* tabs = nullptr;
    IntakeGallery* gallery = nullptr;
    CreditCardTab* cc_page = nullptr;
    BankTab* bank_page = nullptr;
    PayrollPage* payroll_page = nullptr;
    InvoicePage* inv_sales_page = nullptr;
    InvoicePage* inv_purchase_page = nullptr;
    TabrelTab* tabrel_page = nullptr;

    // Receipt list
    ReceiptListTab* receipt_list = nullptr;
    void reload_table();
    // The receipts' counts in the status bar while the receipt tab is shown.
    void _show_page_counts();
    // With `loaded` (the list, the input form) only receipts still as the
    // screen loaded them are deleted; otherwise none.
    void delete_receipts(const QList<qint64>& ids, const QList<change_count::Loaded>& loaded = {});
    QList<qint64> _selected_ids() const;
    // The selected receipts as the list loaded them.
    QList<change_count::Loaded> _selected_loaded() const;
    // Every write of receipts the user makes on the list or the form: one
    // BEGIN IMMEDIATE transaction, refused while another screen exports
    // receipts and when a receipt of `loaded` changed or vanished since the
    // screen loaded it (the screens then reload). False, with the reason
    // shown, when nothing was written. From a cell's commit (`in_commit`) the
    // screens reload, and say why, once the commit has returned.
    bool _write_receipts(const QList<change_count::Loaded>& loaded, const std::function<void(sql::Database&)>& write,
                         bool in_commit = false);
    // Asks before a change of `n` receipts already written to a Yayoi file
    // (none: nothing asked); true to go on.
    bool _written_edit_allowed(int n);
    void _bulk_edit();
    void _confirm_selected();
    void _delete_selected_rows();
    void _sort_list_by(int col);
    void _open_in_input_mode(qint64 id);
    void _on_list_item_changed(int row, int col, const QString& text);
    void _table_context_menu(const QPoint& pos);
    // The context menu for a point of the table's viewport; nullptr over no row.
    QMenu* _build_list_menu(const QPoint& pos);
    // Receipt input mode
    InputModeTab* input_tab = nullptr;
    void _open_input_by_id(qint64 id);
    // Receipt intake and analysis
    void intake_folder();
    void analyze_all(std::function<void()> after);
    void analyze_ids(const QList<qint64>& ids, std::function<void()> after = {});
    void _start_ai_from_gallery();
    void _on_progress(int done, int total, const QString& text);
    void _on_analyze_done(int successes, int errors);
    void _on_analyze_error(const QString& text);
    // The guard found the open client lost (taken over, replaced, gone).
    void _on_client_lost(const QString& path);
    void _cleanup_thread();
    void _reload_gallery();
    // From analyze_ids until its finished or error has been handled.
    bool analysis_active() const { return _run_control != nullptr; }
    QProgressDialog* analysis_progress() const;
    // Where the receipt reader sends its requests.
    AiClientOptions ai_options;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void build_toolbar();
    void build_tabs();
    void start_update_check();
    bool _office_login();
    bool require_client(const QString& title, bool need_con);

    void intake_dialog();
    void intake_csv();
    void analyze_all();
    void export_csv();
    void show_export_log();
    void show_denshi_search();
    void open_henkan_settings();
    void open_korvid_viewer();
    void open_settings();

    SettingsMap settings_;
    QString db_path_;
    // The client the guard watches for this window, until it is let go.
    QString held_path_;
    std::unique_ptr<sql::Database> con_;
    std::optional<ClientSettings> client_value_;
    QString _receipt_counts;
    QStringList _kanjo;
    QStringList _zei;
    QStringListModel* _kanjo_model = nullptr;
    QPointer<QThread> _thread;
    QPointer<QObject> _worker;
    QList<qint64> _ids;
    int _cur = -1;
    double _scale = 1.0;
    QPixmap _pixmap;
    // The current receipt's image file and its size; the picture is read
    // from it at the size shown.
    QString _image_file;
    QSize _image_size;
    std::optional<Release> _latest_release;
    bool _login_ok = true;
    QStringList last_intake_;

    // Receipt list
    QWidget* _build_list_tab();
    void _refill_list_kanjo_filter();
    int _list_sort_col = 3;
    Qt::SortOrder _list_sort_order = Qt::DescendingOrder;
    // Receipt input mode
    void _connect_input_tab();
    void _refresh_input_choices();
    void _delete_current();
    void _reload_after_input_write();
    void _update_page_label();
    void _step(int delta);
    std::optional<qint64> _current_id() const;
    void _load();
    void _fit_image();
    void _zoom(double factor);
    void _render_image();
    void _auto_tekiyo();
    void _auto_zei_kari();
    double _form_amount() const;
    // False when nothing was saved (refused, out of date or declined; the
    // user was told).
    bool _save_fields(qint64 id, const QString& status = {});
    // False when the common learning database missed it (queued for the next sync).
    bool _learn(qint64 id);
    void save_current();
    void learn_current();
    void confirm_current();
    QString _last_auto_tekiyo;
    double _loaded_amount = 0;
    double _shown_amount = 0;
    // The form's receipt as loaded: its change count and whether it was written.
    qint64 _loaded_count = 0;
    bool _loaded_written = false;
    tabrel::ShownAgain* _receipts_shown = nullptr;
    // The parts per rate as the form holds them; a field left as loaded
    // keeps the stored value.
    ReceiptRates _form_rates() const;
    double _loaded_rates[4] = {0, 0, 0, 0};
    double _shown_rates[4] = {0, 0, 0, 0};
    // Receipt intake and analysis
    QPointer<QProgressDialog> _progress;
    // The run's first failed reading, for its summary.
    QString _first_error;
    int _read_elsewhere = 0;  // receipts of the run another screen stored first
    int _no_receipts = 0;     // readings of the run that found no receipt
    int _run_total = 0;       // receipts handed to the run
    int _run_reached = 0;     // position of the receipt the run took last
    std::function<void()> _after;
    std::shared_ptr<WorkerControl> _run_control;
    // Ends the receipt run in hand and waits for its thread until the
    // deadline; false when the thread still runs.
    bool _stop_analysis(QDeadlineTimer deadline);
    // Cancels every registered page run and waits until the deadline; false
    // when a thread still runs.
    bool _stop_page_workers(QDeadlineTimer deadline);
    struct PageRun {
        QPointer<QThread> thread;
        std::shared_ptr<WorkerControl> control;
    };
    QList<PageRun> _page_runs;
};

}  // namespace orvane
