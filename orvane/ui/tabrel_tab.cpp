/*
 * Builds the tab that turns Excel/CSV statement files into journal entries by patterns, and keeps
 * its views in step with the open client. set_db and the constructor lead to _build_views, which
 * refills the views of the same client, drops those of another, or leaves the building to the
 * first showEvent. build_client_views then makes the views, wires their signals and fills the
 * journal ones from a single read. Afterwards, imports, dialogs, view signals and 更新 come back to
 * _reload_all, which spares a view that has already reloaded itself. The state shared by these
 * paths is built_for_ (the path the tabs stand for) and views_pending_ (a client is open but its
 * views are not built yet).
 */
#include "orvane/ui/tabrel_tab.h"

#include "orvane/core/host.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/workspace/excel_importer_dialog.h"
#include "orvane/workspace/history_views.h"
#include "orvane/workspace/journal_views.h"
#include "orvane/workspace/korvid_mdb_import_dialog.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/workspace/view_util.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace orvane {

namespace {

// UTF-8 bytes, so its users convert it with QString::fromUtf8.
const char* const kTitle = "Excel/CSV仕訳";

QLabel* placeholder(const QString& text) {
    auto* l = new QLabel(text);
    l->setAlignment(Qt::AlignCenter);
    orvane::theme::apply(l, orvane::theme::Role::EmptyNotice);
    return l;
}

}  // namespace

TabrelTab::TabrelTab(Host* win, QWidget* parent) : QWidget(parent), win_(win) {
    auto* lay = new QVBoxLayout(this);
    auto* band = new QLabel(QStringLiteral("Excel/CSV仕訳（パターン変換・AI不使用）"), this);
    band->setObjectName("TitleBand");
    lay->addWidget(band);

    auto* row = new QHBoxLayout;
    import_btn_ = new QPushButton(QStringLiteral("Excel/CSV取込 ▶"), this);
    orvane::theme::apply(import_btn_, orvane::theme::Role::PrimaryButton);
    pattern_btn_ = new QPushButton(QStringLiteral("エクセル設定（パターン編集）…"), this);
    korvid_btn_ = new QPushButton(QStringLiteral("KORVIDから設定取込…"), this);
    refresh_btn_ = new QPushButton(QStringLiteral("更新"), this);
    row->addWidget(import_btn_);
    row->addWidget(pattern_btn_);
    row->addWidget(korvid_btn_);
    row->addStretch(1);
    row->addWidget(refresh_btn_);
    lay->addLayout(row);
    connect(import_btn_, &QPushButton::clicked, this, &TabrelTab::_on_import);
    connect(pattern_btn_, &QPushButton::clicked, this, &TabrelTab::_on_pat_edit);
    connect(korvid_btn_, &QPushButton::clicked, this, &TabrelTab::_on_korvid);
    // Lines, rules and imports another PC or window stored: read again at 更新
    // and when a view is shown again after the client file was written.
    shown_again_ = new tabrel::ShownAgain(this, [this] { return win_ ? win_->db_path() : QString(); },
                                          [this] { _reread(); });
    // The tab itself is watched here; build_client_views adds its views one by one, since they
    // come and go with the client.
    shown_again_->watch(this);
    connect(refresh_btn_, &QPushButton::clicked, this, [this] {
        if (_require_db()) shown_again_->reread_now();
    });

    // What to do next while there is nothing to work on yet.
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("TabrelHint"));
    hint_->setWordWrap(true);
    orvane::theme::apply(hint_, orvane::theme::Role::WarningHint);
    lay->addWidget(hint_);

    tabs_ = new QTabWidget(this);
    lay->addWidget(tabs_, 1);
    // Comes last because it fills tabs_ and sets the text of hint_. The tab is not visible during
    // construction, so a client already open is just noted as pending here.
    _build_views();
}

// Brings the tabs in line with the window's current path. built_for_ is empty until the first
// call, which differs from holding an empty path: so the first call without a client still gets
// past the comparison and puts up the placeholder tab.
void TabrelTab::_build_views() {
    const QString path = win_ ? win_->db_path() : QString();
    if (built_for_ && *built_for_ == path) {
        // Views still to be built will read the journal then.
        if (views_pending_) return;
        // The same client opened again: the views stay, filled afresh, as a
        // new open would show them (lines may have come from another window).
        if (view_editor_) view_editor_->follow_open_lines();
        // With no client there is nothing to read, and the placeholder from the earlier call
        // stays.
        if (!path.isEmpty()) {
            _reload_all();
            // Rules and the master may have changed too.
            if (view_patterns_) view_patterns_->reload();
        }
        return;
    }
    built_for_ = path;

    // removeTab takes the page out without deleting it. deleteLater puts the deletion off to the
    // event loop, so a view whose own signal led here is not destroyed under its running code;
    // hide keeps it off the screen until then.
    while (tabs_->count() > 0) {
        QWidget* w = tabs_->widget(0);
        tabs_->removeTab(0);
        w->hide();
        w->deleteLater();
    }
    // The old views still exist until the event loop deletes them, so the pointers are cleared by
    // hand. Otherwise _reload_all would go on filling the views of the previous client.
    view_unconv_single_ = nullptr;
    view_unconv_compound_ = nullptr;
    view_editor_ = nullptr;
    view_patterns_ = nullptr;
    view_outhist_ = nullptr;
    view_importhist_ = nullptr;

    // Reset before the branches below, as the previous client may have been left pending.
    views_pending_ = false;
    if (path.isEmpty()) {
        tabs_->addTab(placeholder(QStringLiteral("先に顧客を開いてください。")), QStringLiteral("未変換"));
        update_hint();
        return;
    }
    if (!isVisible()) {
        // Another page is in front: the open does not wait for these views.
        views_pending_ = true;
        // The hint needs just the client file, not the views, so it is right even while they are
        // pending.
        update_hint();
        return;
    }
    build_client_views(path);
}

// Builds the views put off by _build_views, and does nothing otherwise. The flag is cleared first,
// so showing the tab again does not build a second set.
void TabrelTab::ensure_views() {
    if (!views_pending_) return;
    views_pending_ = false;
    build_client_views(built_for());
}

void TabrelTab::showEvent(QShowEvent* e) {
    ensure_views();
    QWidget::showEvent(e);
}

// Pending views read the journal when they are built, and without a client there is nothing to
// read. The pattern view is reloaded apart because _reload_all leaves it out.
void TabrelTab::_reread() {
    if (views_pending_ || built_for().isEmpty()) return;
    _reload_all();
    if (view_patterns_) view_patterns_->reload();
}

void TabrelTab::build_client_views(const QString& path) {
    shown_again_->mark();
    try {
        using First = tabrel::JournalView::FirstLoad;
        // The number picks the kind of lines: 0 for the single tab, 1 for the compound one. The
        // four views made with First::Host are the same four handed to JournalLoad::run below,
        // which gives them their first content.
        auto* single = new tabrel::UnconvListView(path, nullptr, 0, First::Host);
        auto* compound = new tabrel::UnconvListView(path, nullptr, 1, First::Host);
        auto* editor = new tabrel::ShiwakaEditorView(path, nullptr, First::Host);
        // Passed as a function, so the settings are fetched from the window when the editor asks
        // for them, not frozen at the time of building.
        editor->set_writer_settings([win = win_] { return win->settings(); });
        auto* patterns = new tabrel::_TabrelPatternView(path);
        auto* outhist = new tabrel::_OutputHistView(path);
        auto* importhist = new tabrel::_ImportHistView(path, nullptr, First::Host);
        // Assigned once all six constructors have returned; if one throws, the members stay null
        // and _reload_all passes over them.
        view_unconv_single_ = single;
        view_unconv_compound_ = compound;
        view_editor_ = editor;
        view_patterns_ = patterns;
        view_outhist_ = outhist;
        view_importhist_ = importhist;
        for (tabrel::UnconvListView* v : {single, compound}) {
            // One reload of each view per action, however many lines it stored.
            connect(v, &tabrel::UnconvListView::lines_changed, this, [this, v] { _reload_all(v); });
            connect(v, &tabrel::UnconvListView::rule_registered, patterns, &tabrel::_TabrelPatternView::reload);
        }
        // The editor reloads itself once its export dialog has closed.
        connect(editor, &tabrel::ShiwakaEditorView::export_done, this, [this, editor] { _reload_all(editor); });
        // The views were made without a parent; addTab gives them to the tab widget, which then
        // owns them.
        tabs_->addTab(single, QStringLiteral("未変換（単一）"));
        tabs_->addTab(compound, QStringLiteral("未変換（複合）"));
        tabs_->addTab(editor, QStringLiteral("変換済み"));
        tabs_->addTab(patterns, QStringLiteral("変換設定"));
        tabs_->addTab(outhist, QStringLiteral("出力履歴"));
        tabs_->addTab(importhist, QStringLiteral("取込履歴"));
        for (QWidget* v : std::initializer_list<QWidget*>{single, compound, editor, patterns, outhist, importhist})
            shown_again_->watch(v);
        // One read of the journal fills the views of the client just opened.
        tabrel::JournalLoad::run(path, {single, compound, editor, importhist}, 0,
                                 [this](tabrel::JournalRead&) { update_hint(); }, this);
    } catch (const std::exception& e) {
        // Tabs added before the failure go too, so a half-built set is never shown beside the
        // error tab.
        while (tabs_->count() > 0) {
            QWidget* w = tabs_->widget(0);
            tabs_->removeTab(0);
            w->deleteLater();
        }
        tabs_->addTab(placeholder(QStringLiteral("Excel/CSV仕訳モジュールの読込に失敗: %1").arg(QString::fromUtf8(e.what()))),
                      QStringLiteral("エラー"));
    }
    update_hint();
}

// Refills the journal views and the output history. `reloaded` is the view that caused the call
// and is already up to date; null means none is left out. The pattern view is not covered, so
// callers that may have changed rules reload it themselves.
void TabrelTab::_reload_all(const QWidget* reloaded) {
    shown_again_->mark();
    // Generic so that each view keeps its own type: the result goes into the JournalView list for
    // some and is used as an _OutputHistView below.
    auto unless_reloaded = [reloaded](auto* view) { return view == reloaded ? nullptr : view; };
    // One read of the journal for every view that shows it (the client the views show).
    QList<tabrel::JournalView*> views;
    // Example: after lines_changed from the single view, its entry is null and the list holds
    // compound, editor and import history. With no views built, it stays empty and the journal is
    // not read.
    for (tabrel::JournalView* v : std::initializer_list<tabrel::JournalView*>{
             unless_reloaded(view_unconv_single_.data()), unless_reloaded(view_unconv_compound_.data()),
             unless_reloaded(view_editor_.data()), unless_reloaded(view_importhist_.data())})
        if (v) views << v;
    if (!views.isEmpty())
        tabrel::JournalLoad::run(built_for(), views, 0, [this](tabrel::JournalRead&) { update_hint(); }, this);
    // One view failing does not keep the others stale.
    if (tabrel::_OutputHistView* v = unless_reloaded(view_outhist_.data())) {
        try {
            v->reload();
        } catch (...) {
        }
    }
    update_hint();
}

// Picks one message, the earliest missing step first: no client, unreadable file, no patterns, no
// imports. With none of these the label is hidden. Example: 3 rows in pat_sheet and no
// rawdata_file_hist table give patterns = 3 and imports = 0, so the import hint shows; with
// pat_sheet empty the pattern hint wins, whatever was imported.
void TabrelTab::update_hint() {
    const QString path = win_ ? win_->db_path() : QString();
    QString text;
    if (path.isEmpty()) {
        text = QStringLiteral("顧客が開かれていません。ツールバーの「新規顧客」または「顧客を開く」で顧客を開いてください。");
    } else {
        qint64 patterns = -1, imports = -1;
        try {
            // Read-only, so refreshing the hint cannot alter the client file. A missing table
            // counts as 0 rows instead of failing the query.
            sql::Database db = sql::Database::open(path, sql::OpenMode::ReadOnly);
            patterns = db.has_table(QStringLiteral("pat_sheet"))
                           ? db.scalar(QStringLiteral("SELECT COUNT(*) FROM pat_sheet")).toLongLong()
                           : 0;
            imports = db.has_table(QStringLiteral("rawdata_file_hist"))
                          ? db.scalar(QStringLiteral("SELECT COUNT(*) FROM rawdata_file_hist")).toLongLong()
                          : 0;
        } catch (const std::exception&) {
            // A text set here also keeps the count checks below from replacing it.
            text = QStringLiteral("顧客ファイルを開けません: %1").arg(path);
        }
        if (text.isEmpty() && patterns == 0)
            text = QStringLiteral("取込パターンがまだありません。「エクセル設定（パターン編集）…」で明細ファイルの"
                                  "列を指定してパターンを作成し、明細ファイルをこのタブにドロップしてください。");
        else if (text.isEmpty() && imports == 0)
            text = QStringLiteral("まだ何も取り込まれていません。銀行・カードの明細ファイル（.xlsx / .xls / .csv / .txt）を"
                                  "このタブにドロップするか、「Excel/CSV取込 ▶」で取り込んでください。");
    }
    hint_->setText(text);
    hint_->setVisible(!text.isEmpty());
}

// The argument is ignored: the path is taken from the window, which must already have switched to
// the new client when this is called.
void TabrelTab::set_db(const QString&) { _build_views(); }

// Shows its own message on failure, so callers just return. Success also means win_ is not null,
// since a null window gives an empty path; callers rely on this when they use win_ directly.
bool TabrelTab::_require_db() {
    const QString path = win_ ? win_->db_path() : QString();
    if (path.isEmpty()) {
        prompts().information(this, QString::fromUtf8(kTitle), QStringLiteral("先に顧客を開いてください。"));
        return false;
    }
    if (!QFileInfo::exists(path)) {
        prompts().warning(this, QString::fromUtf8(kTitle),
                          QStringLiteral("顧客ファイルが見つかりません:\n%1\n\n顧客を開き直してください。").arg(path));
        return false;
    }
    return true;
}

void TabrelTab::_on_import() { run_import({}); }

void TabrelTab::import_files(const QStringList& files) { run_import(files); }

// Opens the import dialog with `files` loaded and returns after it has closed. An empty list, as
// from the button, opens it without files and leaves imported_ at the last list given.
void TabrelTab::run_import(const QStringList& files) {
    if (!_require_db()) return;
    if (!files.isEmpty()) imported_ = files;
    const QString db = win_->db_path();
    QList<tabrel::PatternMap> patterns;
    try {
        for (const tabrel::ImportPattern& p : tabrel::PatternRepository(db).load_all())
            patterns.append(tabrel::to_pattern_map(p));
    } catch (...) {
        // Replaces whatever was gathered before the failure. A repository that loads but holds no
        // patterns does not come here and gives an empty list.
        patterns = tabrel::make_sample_patterns();
    }
    auto* dlg = new tabrel::BulkImportDialog(db, patterns, this, win_->settings());
    // Each file has its own try, so one that cannot be loaded is passed over and the rest still
    // reach the dialog.
    for (const QString& f : files) {
        try {
            dlg->_load_file(f);
        } catch (...) {
        }
    }
    dlg->exec();
    // A run still going on keeps the dialog (hidden) until its thread ends.
    dlg->release();
    // One read of the journal for an import confirmed and for the patterns
    // and rules edited from the dialog alike.
    _reload_all();
}

void TabrelTab::_on_pat_edit() {
    if (!_require_db()) return;
    {
        tabrel::ExcelPatternListDialog dlg(win_->db_path(), this);
        dlg.exec();
    }
    // Patterns do not alter the journal, so its views are not read again; the hint is, because a
    // first pattern moves it on to the next step.
    if (view_patterns_) view_patterns_->reload();
    update_hint();
}

void TabrelTab::_on_korvid() {
    if (!_require_db()) return;
    {
        tabrel::KorvidMdbImportDialog dlg(win_->db_path(), QString(), this);
        dlg.exec();
    }
    // Runs however the dialog was closed, as its result is not looked at. Both the journal views
    // and the patterns are refreshed.
    _reload_all();
    if (view_patterns_) view_patterns_->reload();
}

}  // namespace orvane
