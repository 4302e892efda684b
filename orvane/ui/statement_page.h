#pragma once
// The frame shared by the statement pages (passbook, card, wage ledger).
//
// Usage: derive, fill a PageConfig, and build the editor in the constructor:
//   MyPage::MyPage(Host* host, QWidget* parent) : StatementPage(host, my_config(), parent) {
//       editor_body()->addWidget(grid_ = new StatementGrid(host, cols, this));
//       lock_while_running(grid_);            // read-only during an AI run
//       lock_while_running(my_bulk_button);   // disabled during an AI run
//   }
// then implement the hooks below (the store, showing a statement, storing the
// grid, the run). The frame owns the flow: header, step band, statement bar
// and selector, preview pane (stepping, zoom, fit), page intake (files into
// the image folder, one new statement), CSV/Excel intake, the AI run (one
// worker per page, held weakly, registered with the window so that closing
// cancels and waits for it), save, confirm, export and delete. Every button
// action is virtual with the passbook's behaviour as its default.
#include "orvane/core/export_period.h"
#include "orvane/core/settings.h"
#include "orvane/core/workers.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/source_pages.h"

#include <QImage>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>

class QComboBox;
class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QSplitter;
class QVBoxLayout;

namespace tabrel {
class ShownAgain;
}

namespace orvane {

class Host;
class WorkerControl;

// The image label of the preview: reports a left-button press.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked(const QPoint& pos);

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

// A statement's status as the statement lists show it ("解析済" for
// "analyzed"; status_words.h).
QString statement_status_label(const QString& status);

// What differs between the pages in the shared pieces. Empty texts leave a
// piece out (no back button, no toggles, no note line).
struct PageConfig {
    QString title;             // title band until something is opened
    QString back_text;         // "← 口座選択へ戻る"
    QString image_toggle;      // "画像": the toggle "− 画像" / "＋ 画像"
    QString box_toggle;        // "口座設定": toggles the box set by set_toggled_box
    QString flow = source_pages::FLOW;
    QString intake_button = QStringLiteral("取込(画像/PDF)");
    QString ai_button = QStringLiteral("AI変換 ▶");
    QString ai_running = QStringLiteral("AI変換中…");
    QString placeholder = QStringLiteral("通帳(画像/PDF)を取込");
    QString note_line;         // under the preview navigation
    bool click_to_row = false; // pointing-hand cursor and image_clicked
    QString dialog_title = QStringLiteral("通帳を選択（画像・PDF）");
    QString dialog_filter = QStringLiteral("通帳 (*.jpg *.jpeg *.png *.webp *.bmp *.tif *.tiff *.pdf)");
    QString no_usable_text = QStringLiteral("画像 または PDF を取り込めます。");
    QString image_folder_ending = QStringLiteral("_pb_images");
    // The statements' table and the name of its documents in a repeat's refusal.
    const char* document_table = "bank_statement";
    QString document_label = QStringLiteral("通帳");
    QString save_button = QStringLiteral("保存");
    QString confirm_button = QStringLiteral("確定（学習）");
    QString export_button = QStringLiteral("弥生CSV出力（単一仕訳）");
    QString delete_question = QStringLiteral("この明細を削除しますか？");
    QString csv_category = QStringLiteral("bank");
    QString ai_title = QStringLiteral("AI変換");      // messages of the run
    QString ai_error_title = QStringLiteral("AI変換エラー");
};

// One page of the preview; its image is decoded only while it is shown.
struct ShownPage {
    QString path;
    int stored_index = 0;  // position in the statement's stored page list
    QSize full_size;       // of the image file
};

class StatementPage : public QWidget {
    Q_OBJECT
public:
    StatementPage(Host* host, PageConfig config, QWidget* parent = nullptr);
    ~StatementPage() override;

    const PageConfig& config() const { return config_; }
    Host* host() const { return host_; }

    // ---- the pieces (for adapters and tests)
    QLabel* title_band() const { return title_band_; }
    QPushButton* back_button() const { return back_btn_; }
    QPushButton* image_toggle() const { return image_toggle_; }
    QPushButton* box_toggle() const { return box_toggle_; }
    QLabel* step_band() const { return step_band_; }
    QComboBox* selector() const { return selector_; }
    QPushButton* intake_button() const { return intake_btn_; }
    QPushButton* csv_button() const { return csv_btn_; }
    QPushButton* ai_button() const { return ai_btn_; }
    QPushButton* delete_button() const { return delete_btn_; }
    QPushButton* refresh_button() const { return refresh_btn_; }
    QPushButton* save_button() const { return save_btn_; }
    QPushButton* confirm_button() const { return confirm_btn_; }
    QPushButton* export_button() const { return export_btn_; }
    QWidget* preview_pane() const { return preview_; }
    QWidget* editor() const { return editor_; }
    QLabel* page_label() const { return page_label_; }
    ClickLabel* image_label() const { return image_label_; }
    QScrollArea* scroll_area() const { return scroll_; }
    QPushButton* prev_button() const { return prev_btn_; }
    QPushButton* next_button() const { return next_btn_; }
    // Lines between the page header and the step band (rule and client lines).
    QVBoxLayout* header_lines() const { return header_lines_; }
    // The editor above the action row.
    QVBoxLayout* editor_body() const { return editor_body_; }
    // The action row: save, confirm, stretch, export; adapters may insert.
    QHBoxLayout* action_row() const { return action_row_; }
    // The box that the second header toggle hides and shows.
    void set_toggled_box(QWidget* box) { toggled_box_ = box; }
    // Disabled (a StatementGrid: read-only) while a run is going.
    void lock_while_running(QWidget* w);

    // ---- state
    std::optional<qint64> current_id() const { return current_id_; }
    const QList<ShownPage>& pages() const { return pages_; }
    int page_index() const { return page_index_; }
    double zoom() const { return zoom_; }
    // From the start of a run until its end is shown (its thread may still be winding down).
    bool running() const { return ui_locked_; }
    // Whether the current page's image is shown (not still being decoded).
    bool page_image_ready() const { return !shown_.pending && !shown_.image.isNull(); }
    // The paths last handed to load_paths (the window's drop routing).
    const QStringList& loaded_paths() const { return loaded_; }

    // ---- the flow
    virtual void load_dialog();
    virtual void load_paths(const QStringList& paths);
    virtual void load_csv();
    virtual void run_ai();
    virtual void save_lines();
    virtual void confirm();
    virtual void export_csv();
    virtual void delete_statement();

    // Selector: refill from the store (shows the first, or clears the page),
    // and select by id (shows it when present).
    void reload_statements();
    void select_statement(qint64 id);
    // Re-shows the selected statement from the store.
    void show_current();
    // What another PC or window stored since the page read it (更新, and the
    // page shown again after the client file was written): the list anew, and
    // the statement shown read again when it was changed or removed meanwhile.
    void reread();

    // Preview.
    void step(int delta);
    void zoom_by(double factor);
    void zoom_fit();
    void set_title(const QString& text);

    // Thread of the run in hand (nullptr when idle); for tests and the window.
    QThread* run_thread() const { return thread_.data(); }

signals:
    void back_requested();
    void image_clicked(const QPoint& pos);
    void statement_shown();

protected:
    // ---- hooks
    // Whether intake and the selector have a store to work on.
    virtual bool has_store() const = 0;
    // Shown once when page intake or the file dialog is refused (nothing shown when it returns false silently).
    virtual bool intake_allowed(bool from_dialog);
    // (id, label) of every statement to list, ascending id.
    virtual QList<std::pair<qint64, QString>> list_statements() const = 0;
    // Fills the grid and header of a statement and gives its stored page
    // paths; nullopt when it no longer exists.
    virtual std::optional<QStringList> show_statement(qint64 id) = 0;
    // No statement: empty grid and header.
    virtual void clear_statement() = 0;
    // A new statement from page intake, made on `con` inside the intake's
    // transaction (take_documents); returns its id.
    virtual qint64 create_statement(sql::Database& con, const QString& src_name, const QStringList& pages) = 0;
    // The message after page intake of n pages.
    virtual QString intake_done_text(int n) const;
    // CSV/Excel intake: whether allowed (shows its own message otherwise),
    // then the statement made on `con` inside the intake's transaction, then
    // its lines from the rows; store_csv_rows gives the message.
    virtual bool csv_allowed();
    virtual qint64 create_csv_statement(sql::Database& con) = 0;
    virtual QString store_csv_rows(qint64 id, const QList<QVariantMap>& rows) = 0;
    // Stores the grid (and header) into the statement; false when it is gone.
    virtual bool store_grid(qint64 id) = 0;
    // The information after a save.
    virtual QString save_done_text() const;
    // Confirm after storing: learning and the status.
    virtual QString confirm_statement(qint64 id) = 0;
    // Export after storing the grid (file dialog, writing, records, deletion).
    virtual void export_statement(qint64 id) = 0;
    // Deletes the statement; with `loaded` only while it carries that change
    // count (the delete button), without it after its export.
    virtual void remove_statement(qint64 id, const std::optional<qint64>& loaded) = 0;
    // Starts the run on the statement's pages (start_worker); a statement
    // without pages gets the page's message instead.
    virtual void start_run(qint64 id, const QStringList& pages) = 0;
    virtual QStringList stored_pages(qint64 id) const = 0;
    virtual QString no_pages_text() const { return QStringLiteral("通帳ページがありません。"); }
    // The information after a successful run.
    virtual QString run_done_text(int n, const QString& extra) const;
    // Called after every fill of the page from a statement or none.
    virtual void after_show() {}
    // Called when the run lock changes (true while running).
    virtual void on_running_changed(bool running) { (void)running; }

    // Starts the worker on its thread, holds it weakly and registers it with
    // the window; `finished(int, QString)` and `error(QString)` end the run.
    template <typename W>
    void start_worker(W* worker) {
        std::shared_ptr<WorkerControl> control = worker->control();
        connect(worker, &W::finished, this, [this](int n, const QString& extra) { _run_done(n, extra); });
        // A run stopped by the window closing ends with an error that is none.
        connect(worker, &W::error, this,
                [this, control](const QString& text) { _run_error(text, control && control->cancelled()); });
        QThread* thread = run_in_thread(worker);
        _hold_run(worker, thread, std::move(control));
    }

    void show_information(const QString& title, const QString& text);
    // The first showing gives the preview its third of the width; a fitted
    // page is fitted again when the preview's width changes.
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;
    // A file name proposed by a save dialog, in the client database's folder.
    QString in_client_folder(const QString& file_name) const;

    // ---- the export glue of the passbook and card pages
    // The Yayoi file's path from a save dialog (`title`, `file_name` in the
    // client's folder); when cancelled the statement is shown again and the
    // path is empty.
    QString ask_export_path(qint64 id, const QString& title, const QString& file_name);
    // What an export writes with: the program's settings and the client's
    // bookkeeping type.
    SettingsMap export_settings() const;
    // Asked first, before any question: when the export of statement `id`
    // would write no row, says so with the warnings (the statement shown
    // again) and gives true; nothing is asked or written.
    bool nothing_to_write(qint64 id, int rows, const QStringList& warnings);
    // Asked before the path: whether entries dated outside the client's
    // fiscal year are written too (export_period.h). When nothing is left to
    // write the statement is shown again and go is false.
    RangeChoice ask_export_range(qint64 id, const EntryDates& dates);
    // After the export of statement `id`: with lines kept back it stays in
    // the list, a written statement goes to the log, otherwise it is shown
    // again. `text` (the summary), what became of the statement and the
    // warnings are shown.
    void finish_export(qint64 id, bool kept, bool written, QString text, const QStringList& warnings);
    // After an export of statement `id` made without a file because its plan
    // held only the other sides of transfers written before: those leave as
    // written, and no file is said; lines to write that came in meanwhile
    // show the statement again, to be asked anew.
    void finish_transfers_only(qint64 id, int rows, int transfers, bool kept, const QStringList& warnings);
    // The change count of the statement shown, as show_statement read it,
    // and after each save of it: every save passes it to the store, which
    // refuses (StaleEdit) when another screen changed the statement since.
    qint64 loaded_count() const { return loaded_count_; }
    void set_loaded_count(qint64 count) { loaded_count_ = count; }
    // 行追加, 行削除 and 一括修正 at the start of a new tool row.
    QHBoxLayout* row_tools(QPushButton*& add, QPushButton*& del, QPushButton*& bulk);

private:
    void _hold_run(QObject* worker, QThread* thread, std::shared_ptr<WorkerControl> control);
    // Whether a statement is shown; else says why the button has nothing to do.
    bool _has_statement(const QString& title);
    // The stored change count of a statement (0 when gone, -1 unreadable).
    qint64 stored_count(qint64 id) const;
    void _run_done(int n, const QString& extra);
    // After a reading of statement id: the content check; a statement the
    // user does not take in is removed again. False when it was removed.
    bool _keep_after_reading(qint64 id);
    void _run_error(const QString& text, bool cancelled);
    // Save, confirm or export found the statement gone: the list is shown anew.
    void _statement_gone(const QString& title);
    // A save refused for a screen out of date: says so and shows the stored statement.
    void _stale(qint64 id, const QString& text);
    void _set_running(bool on);
    void _on_stmt_selected();
    void _load_pages(const QStringList& stored);
    // Starts decoding the current page off the window's thread unless it is
    // decoded or on its way.
    void _decode_current();
    void _render();
    void _build();

    Host* host_;
    PageConfig config_;
    std::optional<qint64> current_id_;
    std::optional<qint64> run_id_;  // the statement the run in hand reads
    qint64 loaded_count_ = 0;
    QList<ShownPage> pages_;
    // The one decoded page image, scaled down for display.
    struct Decoded {
        QString path;
        QImage image;
        bool pending = false;
    } shown_;
    bool intake_busy_ = false;
    int page_index_ = 0;
    double zoom_ = 1.0;
    bool fitted_ = true;     // the page is shown at the fitted zoom
    int fit_width_ = 0;      // the viewport width of that fit
    bool sized_ = false;     // the splitter got its first sizes
    QStringList loaded_;
    QPointer<QObject> worker_;
    QPointer<QThread> thread_;
    std::shared_ptr<WorkerControl> control_;
    bool ui_locked_ = false;
    QList<QPointer<QWidget>> locked_;
    QWidget* toggled_box_ = nullptr;

    QLabel* title_band_ = nullptr;
    QPushButton* back_btn_ = nullptr;
    QPushButton* image_toggle_ = nullptr;
    QPushButton* box_toggle_ = nullptr;
    QVBoxLayout* header_lines_ = nullptr;
    QLabel* step_band_ = nullptr;
    QComboBox* selector_ = nullptr;
    QPushButton* intake_btn_ = nullptr;
    QPushButton* csv_btn_ = nullptr;
    QPushButton* ai_btn_ = nullptr;
    QPushButton* delete_btn_ = nullptr;
    QPushButton* refresh_btn_ = nullptr;
    tabrel::ShownAgain* shown_again_ = nullptr;
    QSplitter* splitter_ = nullptr;
    QWidget* preview_ = nullptr;
    QWidget* editor_ = nullptr;
    QVBoxLayout* editor_body_ = nullptr;
    QHBoxLayout* action_row_ = nullptr;
    QPushButton* save_btn_ = nullptr;
    QPushButton* confirm_btn_ = nullptr;
    QPushButton* export_btn_ = nullptr;
    QPushButton* prev_btn_ = nullptr;
    QPushButton* next_btn_ = nullptr;
    QLabel* page_label_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    ClickLabel* image_label_ = nullptr;
};

}  // namespace orvane
