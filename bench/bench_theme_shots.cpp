// Pictures of the windows, views and dialogs the theme draws, one PNG each
// (and one per page of every tab and stack in them), so that a change meant
// to keep every look can be compared pixel by pixel with the pictures taken
// before it:
//   bench_theme_shots OUT_DIR      (under QT_QPA_PLATFORM=offscreen)
//   compare -metric AE before/x.png after/x.png null:
// Same size, font, date and data each run; nothing is asked (every prompt is
// answered "no").
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/tool/kd_import_dialog.h"
#include "orvane/tool/mst_kamoku_manager.h"
#include "orvane/tool/package_client_settings_dialog.h"
#include "orvane/tool/pattern_view.h"
#include "orvane/tool/tool_window.h"
#include "orvane/tool/yayoi_csv_import_dialog.h"
#include "orvane/tool/yayoi_setup_wizard.h"
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/client_settings_dialog.h"
#include "orvane/ui/denshi_search_dialog.h"
#include "orvane/ui/export_log_dialog.h"
#include "orvane/ui/korvid_viewer.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/settings_dialog.h"
#include "orvane/workspace/app.h"
#include "orvane/workspace/compound_rule_widget.h"
#include "orvane/workspace/compound_setup_dialog.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/workspace/excel_importer_dialog.h"
#include "orvane/workspace/history_views.h"
#include "orvane/workspace/korvid_import.h"
#include "orvane/workspace/korvid_mdb_import_dialog.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/tekiyo_rule_dialog.h"
#include "orvane/workspace/tekiyo_rule_edit_dialog.h"
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/workspace/yayoi_export_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QStackedWidget>
#include <QTabWidget>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Installed by main through set_clock before the first window is built. Both answers name the same
// day and must stay in step, or a window that takes its date from one and its time from the other
// would disagree with itself. Moving the day changes each picture that shows it, so the earlier
// pictures must then be taken again.
class FixedClock : public orvane::Clock {
public:
    QDate today() const override { return QDate(2025, 6, 1); }
    QDateTime now() const override { return QDateTime(QDate(2025, 6, 1), QTime(10, 0, 0)); }
};

// Each call returns at once instead of opening a modal box, which would wait for a click that
// nobody gives in an offscreen run. The answers are those of a user who backs out: false, -1, no
// value or an empty path.
class SilentPrompts : public orvane::Prompts {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void critical(QWidget*, const QString&, const QString&) override {}
    bool question(QWidget*, const QString&, const QString&, bool) override { return false; }
    int question3(QWidget*, const QString&, const QString&) override { return -1; }
    // No value differs from an empty string here: the caller can tell that nothing was entered
    // from a text left blank.
    std::optional<QString> get_text(QWidget*, const QString&, const QString&, const QString&, bool) override {
        return std::nullopt;
    }
    std::optional<QString> get_item(QWidget*, const QString&, const QString&, const QStringList&, int,
                                    bool) override {
        return std::nullopt;
    }
    // An empty path is also what Qt's own file dialogs return when they are cancelled.
    QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList open_file_names(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString existing_directory(QWidget*, const QString&, const QString&) override { return {}; }
};

// Handling one event can post others, such as a layout request followed by a paint, so the queue
// is run several times. It does not wait for timers that are not yet due or for work in other
// threads.
void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

int shots = 0;

// Settles first because shoot calls it straight after showing the window or turning a page. The
// name becomes the file name, so a second picture of the same name replaces the first. A failed
// write is reported on stderr and the run goes on.
void save(QWidget* w, const QString& dir, const QString& name) {
    settle();
    const QString file = QDir(dir).filePath(name + QStringLiteral(".png"));
    if (!w->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    ++shots;
}

// The widget as it opens, then each page of each tab widget and stack in it.
void shoot(const QString& dir, const QString& name, QWidget* w) {
    // Takes over the widget that the factory made with new and deletes it on return, so one screen
    // is gone before main builds the next.
    std::unique_ptr<QWidget> owner(w);
    w->resize(1100, 760);
    w->show();
    save(w, dir, name);
    // n numbers the tab widgets in the order findChildren gives, and i their pages: the third page
    // of the second tab widget in ui_main is ui_main-tab1-2.png. A tab widget added ahead of
    // others shifts their numbers, and so the names to compare. Each one stays on its last page,
    // which later pictures of the same window then show.
    int n = 0;
    for (auto* tabs : w->findChildren<QTabWidget*>()) {
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            save(w, dir, QStringLiteral("%1-tab%2-%3").arg(name).arg(n).arg(i));
        }
        ++n;
    }
    n = 0;
    for (auto* stack : w->findChildren<QStackedWidget*>()) {
        // A QTabWidget keeps its pages in an inner stack whose parent is the tab widget. Those
        // pages were taken above, and turning the inner stack directly would leave the tab bar on
        // another tab. The skip comes before ++n, so inner stacks use up no number.
        if (qobject_cast<QTabWidget*>(stack->parentWidget())) continue;
        for (int i = 0; i < stack->count(); ++i) {
            stack->setCurrentIndex(i);
            save(w, dir, QStringLiteral("%1-stack%2-%3").arg(name).arg(n).arg(i));
        }
        ++n;
    }
    // Hidden, not closed: close() would run the window's close handling and could delete a widget
    // set to delete itself on close, which owner deletes as well.
    w->hide();
}

void fill(const QString& db_path) {
    orvane::init_db(db_path).close();
    auto d = orvane::sql::Database::open(db_path);
    struct Line {
        const char* status;
        double kingaku;
        const char* kari;
        const char* kasi;
        const char* tekiyo;
        int flg;
    };
    // Two lines lack a debit account and two are complete, and of the complete ones one has
    // output_flg 0 and the other 1, so both statuses and both flags occur in the data.
    const Line lines[] = {
        {"unconv", 1200, "", "普通預金", "ｺﾝﾋﾞﾆ ﾄｳｷｮｳ", 0},
        {"unconv", 54000, "", "普通預金", "ﾃﾞﾝｷﾀﾞｲ", 0},
        {"ok", 3300, "消耗品費", "普通預金", "文具店", 0},
        {"ok", 880, "旅費交通費", "普通預金", "交通費", 1},
    };
    // Gives the lines raw_row_index 0 to 3, which tells them apart under the one rawdata_hist_id
    // they share.
    int row = 0;
    for (const Line& l : lines)
        d.execute("INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no,"
                  " status, kingaku, kari_kanjo_name, kasi_kanjo_name, tekiyo, shi_date, output_flg, updated_at)"
                  " VALUES(1, ?, 0, 0, ?, ?, ?, ?, ?, '2025/05/10', ?, '')",
                  {row++, l.status, l.kingaku, l.kari, l.kasi, l.tekiyo, l.flg});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    // One fixed home, so that paths shown in the windows read the same each run.
    QDir home(QDir::temp().filePath(QStringLiteral("orvane_theme_shots_home")));
    // Clears what an interrupted run left behind, so that fill starts with no client.db. As the
    // path is fixed, only one run at a time can use it.
    home.removeRecursively();
    QDir().mkpath(home.path());
    // Set before the application object exists, so that whatever looks up the home folder from its
    // construction on finds this one.
    qputenv("HOME", home.path().toLocal8Bit());
    orvane::OrvaneApplication app(argc, argv);
    orvane::apply_theme(app);
    // A caret that blinks would differ between runs.
    QApplication::setCursorFlashTime(0);
    // Set after apply_theme so that this application font is the one that stands. Where it is not
    // installed Qt substitutes another, so compare only pictures taken with the same fonts.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(9);
    app.setFont(font);
    FixedClock clock;
    orvane::set_clock(&clock);
    SilentPrompts prompts;
    orvane::set_prompts(&prompts);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    const QString db = home.filePath(QStringLiteral("client.db"));
    fill(db);

    using namespace tabrel;
    tabrel::ImportPattern pattern;
    // The first member is the prefix of the file names: keep it unique, and unchanged if old
    // pictures are to be compared. The factories run one by one in table order, and they capture
    // db and pattern by reference. The screens given db share one client file, so anything one of
    // them stored would show in those after it.
    const std::pair<const char*, std::function<QWidget*()>> screens[] = {
        {"ws_editor", [&] { return new ShiwakaEditorView(db); }},
        {"ws_unconv_single", [&] { return new UnconvListView(db, nullptr, 0); }},
        {"ws_unconv_compound", [&] { return new UnconvListView(db, nullptr, 1); }},
        {"ws_rule_tab", [&] { return new _TabrelPatternView(db); }},
        {"ws_out_hist", [&] { return new _OutputHistView(db); }},
        {"ws_imp_hist", [&] { return new _ImportHistView(db); }},
        {"ws_rule_dialog", [&] { return new TekiyoRuleDialog(db); }},
        {"ws_rule_edit", [&] { return new _TekiyoRuleEditDialog(std::nullopt, db); }},
        {"ws_pattern_list", [&] { return new ExcelPatternListDialog(db); }},
        {"ws_type_chooser", [&] { return new ShiwakeTypeChooserDialog(); }},
        {"ws_bulk_import", [&] { return new BulkImportDialog(db, {}); }},
        {"ws_korvid_import", [&] { return new KorvidImportDialog(db); }},
        {"ws_korvid_mdb", [&] { return new KorvidMdbImportDialog(db); }},
        {"ws_compound_list", [&] { return new CompoundRuleListWidget(db); }},
        {"ws_compound_setup", [&] { return new CompoundRuleEditorDialog(pattern, db); }},
        {"ws_export", [&] { return new YayoiExportDialog(db); }},
        {"ws_new_entry", [&] { return new _NewShiwakaDialog(db); }},
        {"ws_bulk_edit", [&] { return new _BulkEditDialog({1, 2}, db); }},
        {"tool_window", [&] {
             auto* w = new tabrel::MainWindow();
             w->open_db(db);
             return w;
         }},
        {"tool_pattern_edit", [&] { return new ExcelImportPatternDialog(db); }},
        {"tool_pattern_wizard", [&] { return new ExcelPatternWizardDialog(db); }},
        {"tool_kd_import", [&] { return new KdImportDialog(db); }},
        {"tool_kamoku", [&] { return new KamokuManagerDialog(db); }},
        {"tool_client_settings", [&] { return new tabrel::ClientSettingsDialog(db); }},
        {"tool_pattern_view", [&] { return new _PatternView(db); }},
        {"tool_journal_import", [&] { return new YayoiCsvImportDialog(db); }},
        {"tool_new_client", [&] { return new NewClientWizard(); }},
        {"ui_main", [&] { return new orvane::MainWindow(); }},
        {"ui_settings", [&] { return new orvane::SettingsDialog(); }},
        {"ui_client_settings", [&] { return new orvane::ClientSettingsDialog(std::nullopt, true); }},
        {"ui_bulk_edit", [&] {
             return new orvane::BulkEditDialog({QStringLiteral("消耗品費")}, 2, nullptr,
                                               {QStringLiteral("対象外")});
         }},
        {"ui_denshi", [&] { return new orvane::DenshiSearchDialog(db); }},
        {"ui_export_log", [&] { return new orvane::ExportLogDialog(db); }},
        {"ui_korvid_viewer", [&] { return new orvane::KorvidViewerDialog(nullptr, db); }},
    };
    for (const auto& [name, make] : screens) shoot(out, QString::fromLatin1(name), make());
    std::printf("%d pictures in %s\n", shots, qPrintable(out));
    // Both objects are locals of main, so the global pointers are cleared before they go out of
    // scope.
    orvane::set_prompts(nullptr);
    orvane::set_clock(nullptr);
    home.removeRecursively();
    return 0;
}
