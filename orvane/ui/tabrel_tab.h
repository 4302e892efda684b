#pragma once
// The Excel/CSV page of the main window: title band, three action buttons and
// six views of the open client database (unconverted single and compound
// lines, converted journal, description rules, export and import history).
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QTabWidget;

#include "orvane/workspace/history_views.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"

namespace tabrel {
class ShownAgain;
}

namespace orvane {

class Host;

class TabrelTab : public QWidget {
    Q_OBJECT
public:
    explicit TabrelTab(Host* win, QWidget* parent = nullptr);
    // Called after each opening of a client; the views follow the window's
    // open client, not the argument.
    void set_db(const QString& path);
    // Statement files dropped on the page: one import dialog, holding the last.
    void import_files(const QStringList& files);

    // The inner tabs and views of the open client; views that wait for the
    // page to be shown are built first.
    QTabWidget* inner_tabs() {
        ensure_views();
        return tabs_;
    }
    QString built_for() const { return built_for_.value_or(QString()); }
    const QStringList& imported_files() const { return imported_; }
    QLabel* hint_label() const { return hint_; }
    QPushButton* import_button() const { return import_btn_; }
    QPushButton* pattern_button() const { return pattern_btn_; }
    QPushButton* korvid_button() const { return korvid_btn_; }
    QPushButton* refresh_button() const { return refresh_btn_; }

    tabrel::UnconvListView* view_unconv_single() { return ensure_views(), view_unconv_single_; }
    tabrel::UnconvListView* view_unconv_compound() { return ensure_views(), view_unconv_compound_; }
    tabrel::ShiwakaEditorView* view_editor() { return ensure_views(), view_editor_; }
    tabrel::_TabrelPatternView* view_patterns() { return ensure_views(), view_patterns_; }
    tabrel::_OutputHistView* view_outhist() { return ensure_views(), view_outhist_; }
    tabrel::_ImportHistView* view_importhist() { return ensure_views(), view_importhist_; }
    // The views of the open client wait for the page to be shown.
    bool views_pending() const { return views_pending_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    // A client opened while the page is out of sight has its views built (from
    // one read of its journal) when the page is first shown.
    void ensure_views();
    void build_client_views(const QString& path);
    void _build_views();
    // Reloads the five views, but for one that has just reloaded itself.
    void _reload_all(const QWidget* reloaded = nullptr);
    // Every view read again (更新, a view shown again after the file was written).
    void _reread();
    bool _require_db();
    void _on_import();
    void _on_pat_edit();
    void _on_korvid();
    void run_import(const QStringList& files);
    void update_hint();

    Host* win_;
    QTabWidget* tabs_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* import_btn_ = nullptr;
    QPushButton* pattern_btn_ = nullptr;
    QPushButton* korvid_btn_ = nullptr;
    QPushButton* refresh_btn_ = nullptr;
    tabrel::ShownAgain* shown_again_ = nullptr;
    std::optional<QString> built_for_;  // never built until the first build
    bool views_pending_ = false;
    QStringList imported_;

    QPointer<tabrel::UnconvListView> view_unconv_single_;
    QPointer<tabrel::UnconvListView> view_unconv_compound_;
    QPointer<tabrel::ShiwakaEditorView> view_editor_;
    QPointer<tabrel::_TabrelPatternView> view_patterns_;
    QPointer<tabrel::_OutputHistView> view_outhist_;
    QPointer<tabrel::_ImportHistView> view_importhist_;
};

}  // namespace orvane
