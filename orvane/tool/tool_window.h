#pragma once
// The package's own window for the rule-based conversion tool, which nothing
// in the main application builds.
#include "orvane/core/export_unit.h"
#include "orvane/core/settings.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/workspace/history_views.h"
#include "orvane/workspace/journal_read.h"
#include "orvane/workspace/rule_tab.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>

class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPushButton;
class QCloseEvent;
class QDate;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QTabWidget;
class QTableView;
class QToolBar;

namespace tabrel {

class ShownAgain;
struct ExportResult;
struct ImportResult;
struct YayoiImportResult;
class ShiwakaEditorView;
class UnconvListView;

// The conversion tool's window: one client database at a time, the six
// workspace views as tabs, the imports, the export and the masters in its
// menus, and the databases it opened in a settings file of its own. The
// settings file is touched only once a window is built.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    void open_db(const QString& db_path);
    void new_db();
    void reload_all_views();
    // Dropped files, as a drop hands them over.
    void handle_drop(const QList<QUrl>& urls);
    static bool accepts_drag(const QMimeData* mime);

    const QString& db_path() const { return db_path_; }
    // The tab widget while a database is open, else nullptr.
    QTabWidget* tabs() const { return tabs_; }
    QWidget* start_page() const { return start_; }
    QLabel* db_label() const { return db_label_; }
    QLabel* count_label() const { return count_label_; }
    QMenu* recent_menu() const { return recent_menu_; }
    QToolBar* tool_bar() const { return tool_bar_; }
    // Entries of the menu bar and tool bar, by their text.
    QAction* action(const QString& text) const;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    friend class MainWindowTestAccess;
    using Settings = nlohmann::ordered_json;

    static QString _os_label(const QString& platform);
    static QString _settings_path();
    static Settings _load_settings();
    // What the window's writers and imports take of its settings: the
    // rounding, when one was written there.
    static orvane::SettingsMap _writer_settings();
    static void _save_settings(const Settings& s);
    static QStringList _recent_dbs(const Settings& s);
    static QString _detect_csv_type(const QString& path);
    static bool _acceptable(const QString& local_path);
    // "  [YYYY/MM/01 〜 YYYY/MM/DD]  " for the fiscal year holding today; empty
    // when the first month is not a month.
    static QString _period_text(int first_month, const QDate& today);
    // The package's tables, in one transaction; the failure's text, empty on success.
    static QString _init_schema(const QString& db_path);
    // Lets the open client go: the guard no longer watches it for this
    // window, and its lock goes when it is still this program's own.
    void _release_lock();
    // The guard found the open client lost (taken over, replaced, gone).
    void _on_client_lost(const QString& path);
    // What closing does when an import still runs after the wait: end the
    // process without destroying its thread.
    static std::function<void()>& _give_up();

    void _build_menus();
    void _build_tool_bar();
    QWidget* _build_start_page();
    void _rebuild_recent_menu();
    void _remember(const QString& db_path);
    void _update_count();
    // The count line from a read holding the counts and the newest open day.
    void _show_count(const tabrel::JournalRead& read);
    // Refills the views showing the journal, but `skip`, from one read of it.
    void _fill_journal_views(const QWidget* skip = nullptr);
    bool _need_db();
    void _open_dialog();
    void _run_import();
    void _run_yayoi_csv(const QString& path);
    void _run_kamoku_csv(const QString& path);
    void _run_kd(const QString& path);
    void _run_pattern_list();
    void _run_export();
    void _run_client_settings();
    void _run_kamoku_manager();
    void _run_rule_dialog();
    void _run_pattern_editor();
    void _run_pattern_view();
    void _about();
    void _on_import_done(const ImportResult& r);
    void _on_journal_import_done(const YayoiImportResult& r);
    void _on_export_done(const ExportResult& r);
    // A dialog whose import may still run after it was closed: deleted now, or
    // kept hidden until the run has ended.
    template <typename D>
    void _release(D* dlg);
    // Runs f; a failure to provide the dialog is shown as "モジュールエラー".
    void _guard(const std::function<void()>& f);

    QString db_path_;
    bool held_ = false;  // the guard watches db_path_ for this window
    QTabWidget* tabs_ = nullptr;
    QWidget* start_ = nullptr;
    QLabel* db_label_ = nullptr;
    QLabel* count_label_ = nullptr;
    QMenu* recent_menu_ = nullptr;
    QToolBar* tool_bar_ = nullptr;
    QList<QAction*> actions_;

    QPointer<UnconvListView> unconv_single_;
    QPointer<UnconvListView> unconv_compound_;
    QPointer<ShiwakaEditorView> editor_;
    QPointer<_TabrelPatternView> rules_;
    QPointer<_OutputHistView> out_hist_;
    QPointer<_ImportHistView> imp_hist_;
    ShownAgain* shown_again_ = nullptr;

    // Closed dialogs whose run goes on.
    QList<std::function<bool()>> running_;
};

}  // namespace tabrel
