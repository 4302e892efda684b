/*
 * Runs a statement page: pages or CSV rows become stored statements, a combo box picks one, its
 * images and grid are shown, and the result is saved, confirmed, exported or deleted. Storage and
 * the grid's content come from hooks such as list_statements, show_statement and store_grid; this
 * code supplies the order around them. Nearly every action ends in reload_statements and often
 * select_statement, which both lead to _on_stmt_selected, the one place that sets current_id_,
 * pages_ and the preview. loaded_count_ tells whether the shown statement was changed elsewhere.
 * During an AI run the locked widgets stay off and run_id_ remembers the statement being read.
 */
#include "orvane/ui/statement_page.h"

#include "orvane/core/status_words.h"
#include "orvane/workspace/view_util.h"
#include "orvane/core/change_count.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/document_intake.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/host.h"
#include "orvane/core/own_transfer.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/file_errors.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/pdf_renderer.h"
#include "orvane/platform/regular_file.h"
#include "orvane/ui/background_task.h"
#include "orvane/ui/csv_import_dialog.h"
#include "orvane/ui/scaled_image.h"
#include "orvane/ui/statement_grid.h"
#include "orvane/theme/theme.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QFutureWatcher>
#include <QImageReader>
#include <QMap>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>

namespace orvane {

namespace {
// Longest side read for display; click positions stay in full-size pixels.
constexpr int kDisplayMax = 2400;
// The minus sign U+2212, put before a toggle's text while its pane is open; the full-width plus
// takes its place when the pane is closed.
const QString kMinus = QString(QChar(0x2212));
}  // namespace

QString statement_status_label(const QString& status) { return status_words::statement_label(status); }

// The position is in the label's own coordinates, so it refers to the zoomed picture and not to
// the file's pixels. Other buttons emit nothing, and the base class still gets every press.
void ClickLabel::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) emit clicked(e->position().toPoint());
    QLabel::mousePressEvent(e);
}

StatementPage::StatementPage(Host* host, PageConfig config, QWidget* parent)
    : QWidget(parent), host_(host), config_(std::move(config)) {
    // Both callbacks run later, on demand: the path is asked from the host each time, so another
    // client opened meanwhile is noticed, and reread() needs the widgets that _build makes below.
    shown_again_ = new tabrel::ShownAgain(this, [this] { return host_->db_path(); }, [this] { reread(); });
    shown_again_->watch(this);
    _build();
    // With no pages yet this draws the placeholder and turns the page buttons off. It has to
    // follow _build, since it writes to the label, the scroll area and the buttons.
    _render();
}

StatementPage::~StatementPage() = default;

// Builds the widgets from top to bottom: header, free header lines, step band, statement bar, then
// preview and editor side by side. Parts whose text in config_ is empty are not created, so
// back_btn_, image_toggle_ and box_toggle_ may stay unset and need a check before use elsewhere.
void StatementPage::_build() {
    auto* root = new QVBoxLayout(this);

    // Page header.
    auto* head = new QHBoxLayout;
    if (!config_.back_text.isEmpty()) {
        back_btn_ = new QPushButton(config_.back_text, this);
        connect(back_btn_, &QPushButton::clicked, this, &StatementPage::back_requested);
        head->addWidget(back_btn_);
    }
    title_band_ = new QLabel(config_.title, this);
    title_band_->setObjectName(QStringLiteral("TitleBand"));
    head->addWidget(title_band_, 1);
    if (!config_.image_toggle.isEmpty()) {
        image_toggle_ = new QPushButton(kMinus + QStringLiteral(" ") + config_.image_toggle, this);
        image_toggle_->setFixedWidth(80);
        connect(image_toggle_, &QPushButton::clicked, this, [this] {
            const bool show = !preview_->isVisible();
            preview_->setVisible(show);
            image_toggle_->setText((show ? kMinus : QStringLiteral("＋")) + QStringLiteral(" ") + config_.image_toggle);
        });
        head->addWidget(image_toggle_);
    }
    if (!config_.box_toggle.isEmpty()) {
        box_toggle_ = new QPushButton(kMinus + QStringLiteral(" ") + config_.box_toggle, this);
        box_toggle_->setFixedWidth(110);
        connect(box_toggle_, &QPushButton::clicked, this, [this] {
            // The box is supplied from outside _build; until there is one, a click changes neither
            // the box nor the sign on the button.
            if (!toggled_box_) return;
            // isHidden() asks for the box's own hidden flag, so the answer does not depend on
            // whether its parents are on screen.
            const bool show = toggled_box_->isHidden();
            toggled_box_->setVisible(show);
            box_toggle_->setText((show ? kMinus : QStringLiteral("＋")) + QStringLiteral(" ") + config_.box_toggle);
        });
        head->addWidget(box_toggle_);
    }
    root->addLayout(head);

    header_lines_ = new QVBoxLayout;
    root->addLayout(header_lines_);

    step_band_ = new QLabel(config_.flow, this);
    orvane::theme::apply(step_band_, orvane::theme::Role::StatementStepBand);
    root->addWidget(step_band_);

    // Statement bar.
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("明細"), this));
    selector_ = new QComboBox(this);
    selector_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    bar->addWidget(selector_, 1);
    intake_btn_ = new QPushButton(config_.intake_button, this);
    csv_btn_ = new QPushButton(QStringLiteral("CSV/Excel取込"), this);
    ai_btn_ = new QPushButton(config_.ai_button, this);
    orvane::theme::apply(ai_btn_, orvane::theme::Role::PrimaryButton);
    delete_btn_ = new QPushButton(QStringLiteral("明細を削除"), this);
    refresh_btn_ = new QPushButton(QStringLiteral("更新"), this);
    for (QPushButton* b : {intake_btn_, csv_btn_, ai_btn_, delete_btn_, refresh_btn_}) bar->addWidget(b);
    root->addLayout(bar);
    // Any change of index shows a statement, by the user or by code. Code that refills the list
    // must therefore block the selector's signals, or each step of the refill would load a
    // statement.
    connect(selector_, &QComboBox::currentIndexChanged, this, [this] { _on_stmt_selected(); });
    connect(intake_btn_, &QPushButton::clicked, this, [this] { load_dialog(); });
    connect(csv_btn_, &QPushButton::clicked, this, [this] { load_csv(); });
    connect(ai_btn_, &QPushButton::clicked, this, [this] { run_ai(); });
    connect(delete_btn_, &QPushButton::clicked, this, [this] { delete_statement(); });
    connect(refresh_btn_, &QPushButton::clicked, this, [this] { shown_again_->reread_now(); });

    // Preview pane | editor.
    splitter_ = new QSplitter(Qt::Horizontal, this);
    preview_ = new QWidget(splitter_);
    auto* pv = new QVBoxLayout(preview_);
    pv->setContentsMargins(0, 0, 0, 0);
    auto* nav = new QHBoxLayout;
    prev_btn_ = new QPushButton(QStringLiteral("◀"), preview_);
    page_label_ = new QLabel(QStringLiteral("0 / 0"), preview_);
    page_label_->setAlignment(Qt::AlignCenter);
    next_btn_ = new QPushButton(QStringLiteral("▶"), preview_);
    auto* zin = new QPushButton(QStringLiteral("＋"), preview_);
    auto* zout = new QPushButton(QStringLiteral("－"), preview_);
    auto* fit = new QPushButton(QStringLiteral("全体"), preview_);
    // Buttons of a sign or two ask for no more than their text: the image
    // pane can be narrow and the grid beside it wide.
    for (QPushButton* b : {prev_btn_, next_btn_, zin, zout, fit})
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 24);
    nav->addWidget(prev_btn_);
    nav->addWidget(page_label_, 1);
    nav->addWidget(next_btn_);
    nav->addWidget(zin);
    nav->addWidget(zout);
    nav->addWidget(fit);
    pv->addLayout(nav);
    connect(prev_btn_, &QPushButton::clicked, this, [this] { step(-1); });
    connect(next_btn_, &QPushButton::clicked, this, [this] { step(1); });
    connect(zin, &QPushButton::clicked, this, [this] { zoom_by(1.25); });
    connect(zout, &QPushButton::clicked, this, [this] { zoom_by(0.8); });
    connect(fit, &QPushButton::clicked, this, [this] { zoom_fit(); });
    if (!config_.note_line.isEmpty()) {
        auto* note = new QLabel(config_.note_line, preview_);
        note->setWordWrap(true);
        pv->addWidget(note);
    }
    scroll_ = new QScrollArea(preview_);
    scroll_->setAlignment(Qt::AlignCenter);
    // _render sizes the label itself from the zoom. A resizable widget would be fitted to the
    // viewport by the scroll area, against the size the zoom asks for.
    scroll_->setWidgetResizable(false);
    orvane::theme::apply(scroll_, orvane::theme::Role::PreviewScroll);
    image_label_ = new ClickLabel(scroll_);
    image_label_->setAlignment(Qt::AlignCenter);
    scroll_->setWidget(image_label_);
    // The viewport's resize events reach eventFilter this way, which fits the page again when the
    // pane becomes wider or narrower.
    scroll_->viewport()->installEventFilter(this);
    pv->addWidget(scroll_, 1);
    if (config_.click_to_row) {
        image_label_->setCursor(Qt::PointingHandCursor);
        connect(image_label_, &ClickLabel::clicked, this, &StatementPage::image_clicked);
    }

    editor_ = new QWidget(splitter_);
    auto* ed = new QVBoxLayout(editor_);
    ed->setContentsMargins(0, 0, 0, 0);
    editor_body_ = new QVBoxLayout;
    ed->addLayout(editor_body_, 1);
    action_row_ = new QHBoxLayout;
    save_btn_ = new QPushButton(config_.save_button, editor_);
    confirm_btn_ = new QPushButton(config_.confirm_button, editor_);
    export_btn_ = new QPushButton(config_.export_button, editor_);
    orvane::theme::apply(export_btn_, orvane::theme::Role::Bold);
    action_row_->addWidget(save_btn_);
    action_row_->addWidget(confirm_btn_);
    action_row_->addStretch(1);
    action_row_->addWidget(export_btn_);
    ed->addLayout(action_row_);
    connect(save_btn_, &QPushButton::clicked, this, [this] { save_lines(); });
    connect(confirm_btn_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(export_btn_, &QPushButton::clicked, this, [this] { export_csv(); });

    splitter_->addWidget(preview_);
    splitter_->addWidget(editor_);
    // The grid's columns take most of the width; the image a quarter.
    splitter_->setStretchFactor(0, 1);
    // Stretch factors only share out space gained or lost by resizing; the first widths are set in
    // showEvent.
    splitter_->setStretchFactor(1, 3);
    root->addWidget(splitter_, 1);

    // Widgets that are off during a run. ai_btn_ is not among them because _set_running also
    // changes its text; pages add their own widgets through lock_while_running.
    for (QWidget* w : {static_cast<QWidget*>(save_btn_), static_cast<QWidget*>(confirm_btn_),
                       static_cast<QWidget*>(export_btn_), static_cast<QWidget*>(delete_btn_),
                       static_cast<QWidget*>(csv_btn_)})
        locked_ << w;
}

// Adds a widget to those held during a run; null is ignored. One added while a run is going is
// locked at once, as _set_running has already passed over the list. A grid becomes read-only
// instead of disabled, so its rows can still be scrolled and selected.
void StatementPage::lock_while_running(QWidget* w) {
    if (!w) return;
    locked_ << w;
    if (ui_locked_) {
        if (auto* g = qobject_cast<StatementGrid*>(w)) g->set_read_only(true);
        else w->setEnabled(false);
    }
}

void StatementPage::set_title(const QString& text) { title_band_->setText(text); }

// A suggested path beside the client's database file; without an open client the bare file name is
// returned and the dialog picks the folder.
QString StatementPage::in_client_folder(const QString& file_name) const {
    const QString db = host_->db_path();
    if (db.isEmpty()) return file_name;
    return QDir(QFileInfo(db).absolutePath()).filePath(file_name);
}

// Returns an empty text when the dialog is closed without a name. The page is then read anew from
// the store with the same statement selected, so the caller has only to stop.
QString StatementPage::ask_export_path(qint64 id, const QString& title, const QString& file_name) {
    const QString path =
        prompts().save_file_name(this, title, in_client_folder(file_name), QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) {
        reload_statements();
        select_statement(id);
    }
    return path;
}

// Works on a copy: the open client's keiri_type replaces the one in the host's settings for this
// export, and the host's own settings stay as they were.
SettingsMap StatementPage::export_settings() const {
    SettingsMap config = host_->settings();
    if (const ClientSettings* c = host_->client()) config.set(QStringLiteral("keiri_type"), c->keiri_type());
    return config;
}

// Ends an export that may hold own transfers and nothing else. With 0 rows and 0 transfers the
// user hears that there is nothing to write; with rows above 0 the statement is only shown again.
// With 0 rows and 3 transfers finish_export runs as if a file had been written, so the statement
// is moved to the past log unless kept is set.
void StatementPage::finish_transfers_only(qint64 id, int rows, int transfers, bool kept,
                                          const QStringList& warnings) {
    if (transfers == 0 && nothing_to_write(id, rows, warnings)) return;
    if (rows > 0) {
        reload_statements();
        select_statement(id);
        return;
    }
    finish_export(id, kept, true,
                  QStringLiteral("書き出す仕訳がないため、ファイルは作成していません。\n") + own_transfer::kept_text(transfers),
                  warnings);
}

// True means the export is over and the user has been told, warnings included; the caller must
// stop. With at least one row it returns false and touches nothing.
bool StatementPage::nothing_to_write(qint64 id, int rows, const QStringList& warnings) {
    if (rows > 0) return false;
    reload_statements();
    select_statement(id);
    QString text = QStringLiteral("書き出す仕訳がありません。ファイルは作成していません。");
    if (!warnings.isEmpty()) text += QLatin1Char('\n') + warnings.join(QLatin1Char('\n'));
    prompts().information(this, QStringLiteral("弥生CSV出力"), text);
    return true;
}

// When the choice has go unset the page is shown anew from the store, as after a closed file
// dialog; the caller must look at go before using the range.
RangeChoice StatementPage::ask_export_range(qint64 id, const EntryDates& dates) {
    const RangeChoice c =
        choose_export_range(this, QStringLiteral("弥生CSV出力"), fiscal_year_range(host_->client()), dates);
    if (!c.go) {
        reload_statements();
        select_statement(id);
    }
    return c;
}

// Closes an export in one of three ways. kept goes before written: if lines were left out, the
// statement stays even though a file exists. Written in full, it is removed and the list shows its
// first entry. With neither, it is shown again unchanged. Warnings follow the text in each case.
void StatementPage::finish_export(qint64 id, bool kept, bool written, QString text, const QStringList& warnings) {
    if (kept) {
        // Lines left out for their date or amount stay to be mended.
        reload_statements();
        select_statement(id);
        text += QStringLiteral("\n（書き出さなかった行はこの明細に残しました）");
    } else if (written) {
        // No change count is handed over here, unlike in delete_statement. The removal comes
        // before the reload so that the list no longer holds the statement.
        remove_statement(id, std::nullopt);
        reload_statements();
        text += QStringLiteral("\n（この明細は過去ログへ移動しました）");
    } else {
        reload_statements();
        select_statement(id);
    }
    if (!warnings.isEmpty()) text += QLatin1Char('\n') + warnings.join(QLatin1Char('\n'));
    prompts().information(this, QStringLiteral("弥生CSV出力 完了"), text);
}

// Fills the three pointers with new buttons owned by the editor widget and connects none of them.
// The returned layout has no parent until the caller adds it to one.
QHBoxLayout* StatementPage::row_tools(QPushButton*& add, QPushButton*& del, QPushButton*& bulk) {
    auto* tools = new QHBoxLayout;
    add = new QPushButton(QStringLiteral("行追加"), editor());
    del = new QPushButton(QStringLiteral("行削除"), editor());
    bulk = new QPushButton(QStringLiteral("一括修正"), editor());
    tools->addWidget(add);
    tools->addWidget(del);
    tools->addWidget(bulk);
    return tools;
}

void StatementPage::show_information(const QString& title, const QString& text) {
    prompts().information(this, title, text);
}

// ---- selector

void StatementPage::reload_statements() {
    shown_again_->mark();
    const QList<std::pair<qint64, QString>> items = has_store() ? list_statements()
                                                                : QList<std::pair<qint64, QString>>();
    {
        // clear() and the first addItem() each change the current index, and each would load a
        // statement. The block holds those signals back, and the single call below loads the first
        // entry once, also when the index ends where it was.
        const QSignalBlocker block(selector_);
        selector_->clear();
        for (const auto& [id, label] : items) selector_->addItem(label, id);
        if (selector_->count() > 0) selector_->setCurrentIndex(0);
    }
    _on_stmt_selected();
}

// Refreshes the list without losing work: the shown statement stays selected if it still exists,
// otherwise the first one is taken. Unlike reload_statements, it reads the statement again only if
// its stored change count differs from loaded_count_. With 4 loaded and 4 stored the grid stays as
// typed; with 5 stored it is filled anew.
void StatementPage::reread() {
    // A run writes its statement itself and the page shows it when it ends.
    if (running()) return;
    const std::optional<qint64> keep = current_id_;
    const QList<std::pair<qint64, QString>> items = has_store() ? list_statements()
                                                                : QList<std::pair<qint64, QString>>();
    {
        const QSignalBlocker block(selector_);
        selector_->clear();
        for (const auto& [id, label] : items) selector_->addItem(label, id);
        // findData gives -1 for a statement no longer listed. The fallback is index 0, or -1 for
        // an empty list, which later counts as no statement.
        const int at = keep ? selector_->findData(*keep) : -1;
        selector_->setCurrentIndex(at >= 0 ? at : (selector_->count() > 0 ? 0 : -1));
    }
    // The statement shown is read again only when it was changed or removed
    // elsewhere: what is typed into one nobody else touched stays. With no
    // statement before or now there is nothing to show anew.
    if (!keep && selector_->count() == 0) return;
    if (keep && selector_->findData(*keep) >= 0 && stored_count(*keep) == loaded_count_) return;
    _on_stmt_selected();
}

// The change count in the database now, read through a connection opened for this call only. A
// failure gives -1, which matches no count of 0 or more, so reread() then takes the statement as
// changed.
qint64 StatementPage::stored_count(qint64 id) const {
    try {
        sql::Database db = sql::Database::open(host_->db_path(), sql::OpenMode::ReadOnly);
        return change_count::current(db, config_.document_table, id);
    } catch (const std::exception&) {
        return -1;
    }
}

// Tells the user why an action cannot start and returns false. Callers test running() first, so
// during a run the click is dropped without a message.
bool StatementPage::_has_statement(const QString& title) {
    if (current_id_) return true;
    // A button with nothing to work on says why.
    if (!has_store() && host_->db_path().isEmpty())
        prompts().information(this, title, QStringLiteral("先に顧客を開いてください。"));
    else
        prompts().information(this, title,
                              QStringLiteral("明細がありません。先に「%1」か「CSV/Excel取込」で明細を取り込んでください。")
                                  .arg(config_.intake_button));
    return false;
}

// Shows the statement again even when it is already current: setting the same index emits no
// signal, so that case calls the handler directly. An id missing from the list is ignored and the
// current entry stays, which callers rely on after a reload when the statement may be gone.
void StatementPage::select_statement(qint64 id) {
    const int at = selector_->findData(id);
    if (at < 0) return;
    if (at == selector_->currentIndex()) _on_stmt_selected();
    else selector_->setCurrentIndex(at);
}

void StatementPage::show_current() { _on_stmt_selected(); }

// Every path that shows a statement ends here. The order matters: the hook fills the grid first,
// then the page list is built and set to its first page, zoom_fit draws it, and only then do
// after_show and the signal run, so they find grid and preview in step.
void StatementPage::_on_stmt_selected() {
    const QVariant data = selector_->currentData();
    std::optional<QStringList> stored;
    // Reset before the hook runs, so the count of the statement shown before cannot pass for the
    // count of this one.
    loaded_count_ = 0;
    if (data.isValid()) {
        current_id_ = data.toLongLong();
        stored = show_statement(*current_id_);
    }
    // Reached with an empty list, and also when show_statement finds nothing under the id. Both
    // leave no current statement, and the button actions then stop in _has_statement.
    if (!stored) {
        current_id_.reset();
        clear_statement();
        stored = QStringList();
    }
    _load_pages(*stored);
    page_index_ = 0;
    zoom_fit();
    after_show();
    emit statement_shown();
}

void StatementPage::_load_pages(const QStringList& stored) {
    // Only the sizes are read here; a page is decoded when it is shown.
    pages_.clear();
    for (int i = 0; i < stored.size(); ++i) {
        const QSize full = image_file_size(stored[i]);
        if (!full.isValid() || full.isEmpty()) continue;  // a page that does not load is left out
        // The index in the stored list is kept beside the path because skipped pages leave gaps.
        // With three stored pages and the second unreadable, the indexes held are 0 and 2 while
        // the label counts 1 / 2 and 2 / 2.
        pages_ << ShownPage{stored[i], i, full};
    }
}

// Starts reading the current page on another thread and returns at once; page_index_ must be
// valid. shown_ holds one page at a time, and its path is set before the read starts, so repeated
// calls from _render neither start a second read nor retry a page that failed.
void StatementPage::_decode_current() {
    const ShownPage& p = pages_[page_index_];
    if (shown_.path == p.path) return;
    shown_ = {};
    shown_.path = p.path;
    shown_.pending = true;
    const QString path = p.path;
    // Only pages with a side above kDisplayMax are reduced: 4800 x 3200 is read as 2400 x 1600.
    // For a very thin page the division can give 0, as 10000 x 2 does, and expandedTo brings that
    // side back to 1.
    const QSize want = std::max(p.full_size.width(), p.full_size.height()) > kDisplayMax
                           ? p.full_size.scaled(kDisplayMax, kDisplayMax, Qt::KeepAspectRatio).expandedTo(QSize(1, 1))
                           : p.full_size;
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        // A result for a page no longer shown is dropped.
        if (shown_.path != path) return;
        shown_.image = watcher->result();
        shown_.pending = false;
        // The path is still the same, so this second pass finds the finished image and does not
        // start another read.
        _render();
    });
    // Set after the connection, so the end of the read cannot be missed. The job holds copies of
    // the path and size and touches no member of the page, which may change or be destroyed
    // meanwhile.
    watcher->setFuture(QtConcurrent::run([path, want] { return read_image_scaled(path, want); }));
}

// ---- preview

void StatementPage::_render() {
    const bool has = page_index_ >= 0 && page_index_ < pages_.size();
    if (!has) {
        image_label_->setPixmap(QPixmap());
        image_label_->setText(config_.placeholder);
        orvane::theme::apply(image_label_, orvane::theme::Role::PlaceholderText);
        image_label_->resize(std::max(200, scroll_->viewport()->width() - 8), 200);
        page_label_->setText(QStringLiteral("0 / 0"));
        prev_btn_->setEnabled(false);
        next_btn_->setEnabled(false);
        return;
    }
    const ShownPage& p = pages_[page_index_];
    // The size on screen comes from the file's full size, not from the reduced image, so zoom_
    // means the same for every page. The height follows from the rounded width: 2480 x 3508 at
    // 0.25 gives 620 and then 877. Neither side falls below 1.
    const int w = std::max(1, int(std::lround(p.full_size.width() * zoom_)));
    const int h = std::max(1, int(std::lround(double(p.full_size.height()) * w / std::max(1, p.full_size.width()))));
    // Has to come before shown_ is looked at: on a new page it clears the old image, which would
    // otherwise be drawn in the new page's size.
    _decode_current();
    if (shown_.pending || shown_.image.isNull()) {
        image_label_->setPixmap(QPixmap());
        image_label_->setText(shown_.pending ? QStringLiteral("読み込み中…") : QStringLiteral("画像を表示できません"));
        orvane::theme::apply(image_label_, orvane::theme::Role::PlaceholderText);
        // The text takes the room the picture will have, so the scroll range does not jump when
        // the image arrives.
        image_label_->resize(w, h);
    } else {
        const QPixmap pix =
            QPixmap::fromImage(shown_.image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        image_label_->setStyleSheet(QString());
        // QLabel holds either a text or a pixmap, and setting one drops the other. The text is
        // cleared first; after setPixmap this line would remove the picture.
        image_label_->setText(QString());
        image_label_->setPixmap(pix);
        image_label_->resize(pix.size());
    }
    page_label_->setText(QStringLiteral("%1 / %2").arg(page_index_ + 1).arg(pages_.size()));
    prev_btn_->setEnabled(page_index_ > 0);
    next_btn_->setEnabled(page_index_ < pages_.size() - 1);
}

// Steps past either end are ignored. A new page is fitted to the width again, so a zoom chosen on
// the page before is not carried over.
void StatementPage::step(int delta) {
    const int to = page_index_ + delta;
    if (to < 0 || to >= pages_.size()) return;
    page_index_ = to;
    zoom_fit();
}

void StatementPage::zoom_by(double factor) {
    if (pages_.isEmpty()) return;
    // From here on a resized pane leaves the zoom alone, until zoom_fit sets the flag again.
    fitted_ = false;
    // The buttons pass 1.25 and 0.8, whose product is 1, so one press of each returns to the same
    // zoom unless a limit of 0.1 or 6.0 was met between.
    zoom_ = std::clamp(zoom_ * factor, 0.1, 6.0);
    _render();
}

// Fits the width only; a tall page still scrolls. Small pages are not enlarged. With a viewport of
// 608 and a page 2400 wide, 600 / 2400 gives 0.25. It also runs with no page, where zoom_ stays
// and _render shows the placeholder.
void StatementPage::zoom_fit() {
    fitted_ = true;
    // Stored before drawing: a scroll bar that appears through _render resizes the viewport, and
    // eventFilter must compare that with the new width.
    fit_width_ = scroll_->viewport()->width();
    if (page_index_ >= 0 && page_index_ < pages_.size()) {
        const double available = std::max(180, scroll_->viewport()->width() - 8);
        const int pw = pages_[page_index_].full_size.width();
        double z = pw > 0 ? std::min(1.0, available / pw) : 1.0;
        if (z <= 0) z = 1.0;
        zoom_ = z;
    }
    _render();
}

void StatementPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Done once, at the first show with a real width, so widths the user drags later survive
    // hiding and showing the page. A width of 1203 is split into 300 and 903.
    if (sized_ || splitter_->width() <= 0) return;
    sized_ = true;
    // The editor's rows ask for most of the width; without sizes of its own
    // the preview is left too narrow to read.
    const int w = splitter_->width();
    splitter_->setSizes({w / 4, w - w / 4});
}

bool StatementPage::eventFilter(QObject* obj, QEvent* ev) {
    // A scroll bar coming or going changes the width a little: no new fit for that.
    if (obj == scroll_->viewport() && ev->type() == QEvent::Resize && fitted_ &&
        std::abs(scroll_->viewport()->width() - fit_width_) > 24)
        zoom_fit();
    return QWidget::eventFilter(obj, ev);
}

// ---- page intake

bool StatementPage::intake_allowed(bool from_dialog) {
    (void)from_dialog;
    return has_store();
}

QString StatementPage::intake_done_text(int n) const {
    return QStringLiteral("%1ページ取込。「AI変換」で仕訳化します。").arg(n);
}

void StatementPage::load_dialog() {
    if (!intake_allowed(true)) return;
    const QStringList files = prompts().open_file_names(this, config_.dialog_title, QString(), config_.dialog_filter);
    if (files.isEmpty()) return;
    load_paths(files);
}

// Takes document files in by stages: sort out unusable files, refuse those taken in before, count
// pages, store the page images, then record the statement. Only the last stage makes a statement,
// so a stop before it leaves the list as it was. The refusals collected on the way are added to
// whatever message ends the intake.
void StatementPage::load_paths(const QStringList& paths) {
    // Noted before any check, so it holds the paths last asked for even when nothing is taken in.
    loaded_ = paths;
    if (intake_busy_ || !intake_allowed(false)) return;
    // A FIFO or a link to a device named .pdf would block the reading for good:
    // only regular files go on, the others are named with their reason.
    QStringList wanted;
    for (const QString& p : paths)
        if (source_pages::is_image(p) || source_pages::is_pdf(p)) wanted << p;
    const RegularFiles regular = split_regular(wanted);
    // Begins with two line breaks because it is appended to other messages; where it stands alone
    // it is trimmed.
    QString refused =
        regular.refused.isEmpty() ? QString() : QStringLiteral("\n\n") + refused_files_text(regular.refused);
    if (regular.files.isEmpty()) {
        if (!regular.refused.isEmpty()) prompts().warning(this, QStringLiteral("取込"), refused_files_text(regular.refused));
        else prompts().information(this, QStringLiteral("取込"), config_.no_usable_text);
        return;
    }
    // One intake at a time: the window answers while the pages are made.
    intake_busy_ = true;
    // Clears the flag on every way out, the many early returns and exceptions included; left set,
    // it would block each later intake.
    const auto done = qScopeGuard([this] { intake_busy_ = false; });
    const QString title = QStringLiteral("取込");
    const QString folder = source_pages::image_folder(host_->db_path(), config_.image_folder_ending);
    const QString db = host_->db_path();
    source_pages::StoredPages got;
    QStringList usable;
    DocumentCheck docs;
    try {
        // A file taken in before (read, booked and perhaps exported) is
        // refused, as the receipts skip a page they hold.
        docs = run_off_window<DocumentCheck>(this, title, QStringLiteral("取込済みのファイルか確かめています…"),
                                             [&](TaskControl& c) {
                                                 return check_documents(db, config_.document_table, config_.document_label,
                                                                        regular.files, [&c] { return c.cancelled(); });
                                             });
        for (const DocumentFile& f : docs.fresh) usable << f.path;
        if (!docs.refused.isEmpty()) refused = QStringLiteral("\n\n") + docs.refused.join(u'\n') + refused;
        if (usable.isEmpty()) {
            prompts().warning(this, title, refused.trimmed());
            return;
        }
        const int pages = run_off_window<int>(this, title, QStringLiteral("ページ数を確かめています…"),
                                              [&](TaskControl& c) { return source_pages::count_pages(usable, &c); });
        // A count equal to the limit passes without a question. A refusal ends here, before any
        // page has been stored.
        if (pages > source_pages::kAskAbovePages &&
            !prompts().question(this, title, source_pages::many_pages_question(pages)))
            return;
        got = run_off_window<source_pages::StoredPages>(
            this, title, QStringLiteral("ページを取り込んでいます…"), [&](TaskControl& c) {
                c.set_progress(0, pages);
                return source_pages::store_pages(usable, folder, 180, &c);
            });
    } catch (const PdfCancelled&) {
        prompts().information(this, title, QStringLiteral("取込を中止しました。ページは取り込んでいません。"));
        return;
    } catch (const std::exception& e) {
        // No statement is made; pages stored before the failure stay in the folder.
        append_error_report(describe_exception(e));
        prompts().critical(this, title, QString::fromUtf8(e.what()) + refused);
        return;
    }
    const QString skipped = got.skipped.isEmpty()
                                ? QString()
                                : QStringLiteral("\n読み込めなかったファイル: ") + got.skipped.join(QStringLiteral("、"));
    if (got.paths.isEmpty()) {
        prompts().warning(this, title, QStringLiteral("読み込めるページがありませんでした。") + skipped + refused);
        return;
    }
    // Recorded in one transaction with a second look: another screen or PC
    // may have taken the same file in while its pages were being made.
    TakenDocument taken;
    try {
        // The statement is named after the first usable file only, even when several files are
        // taken in together.
        const QString src = QFileInfo(usable.first()).fileName();
        taken = take_documents(db, config_.document_table, config_.document_label, docs.fresh,
                               [&](sql::Database& con) { return create_statement(con, src, got.paths); });
    } catch (const std::exception& e) {
        // The page images were stored before the record was made. Without a statement nothing
        // refers to them, so they are removed here and also when the second look refuses the
        // files.
        source_pages::remove_pages(got.paths);
        append_error_report(describe_exception(e));
        prompts().critical(this, title, disk_full_first(QString::fromUtf8(e.what())) + refused);
        return;
    }
    // Id 0 means no statement was made because the files were refused. The reload lets the list
    // show what another screen may have added.
    if (taken.id == 0) {
        source_pages::remove_pages(got.paths);
        reload_statements();
        prompts().warning(this, title, (taken.refused.join(u'\n') + refused).trimmed());
        return;
    }
    const qint64 id = taken.id;
    reload_statements();
    select_statement(id);
    prompts().information(this, title, intake_done_text(int(got.paths.size())) + skipped + refused);
}

// ---- CSV/Excel intake

bool StatementPage::csv_allowed() {
    if (has_store()) return true;
    prompts().information(this, QStringLiteral("CSV取込"), QStringLiteral("先に口座を選択してください。"));
    return false;
}

// Reads a statement file through the dialog and stores its rows. The file is checked three times
// for an earlier intake: when it is chosen, after the dialog closes, and inside the transaction
// that makes the statement. The rows are stored only after that, because they need the new id, and
// their content is then compared once more.
void StatementPage::load_csv() {
    if (running() || !csv_allowed()) return;
    const QString model = host_->settings().str(QStringLiteral("model"), QStringLiteral("gpt-4o"));
    CsvImportDialog dlg(config_.csv_category, host_->ai_route(),
                        model.isEmpty() ? QStringLiteral("gpt-4o") : model, host_->kanjo_list(), this);
    // A statement file taken in before is refused as it is chosen, as a
    // document page is; an unreadable one is left to the dialog's reading.
    const QString db = host_->db_path();
    const auto repeat = [this, db](const QString& file) {
        try {
            return check_documents(db, config_.document_table, config_.document_label, {file}).refused.join(u'\n');
        } catch (const std::exception&) {
            // An empty answer means no objection, so a failed look-up does not keep the user from
            // choosing the file; the check after the dialog does report its failure.
            return QString();
        }
    };
    dlg.set_file_check(repeat);
    // Accepting the dialog with no rows counts as closing it: nothing is made and no message
    // appears.
    if (dlg.exec() != QDialog::Accepted || dlg.result_rows().isEmpty()) return;
    // Looked up again: another screen may have taken it in meanwhile.
    DocumentCheck docs;
    try {
        docs = check_documents(db, config_.document_table, config_.document_label, {dlg.file_path()});
    } catch (const std::exception& e) {
        prompts().warning(this, QStringLiteral("CSV取込"), QString::fromUtf8(e.what()));
        return;
    }
    if (!docs.refused.isEmpty()) {
        prompts().warning(this, QStringLiteral("CSV取込"), docs.refused.join(u'\n'));
        return;
    }
    // Made in one transaction with a second look at the file's digest.
    TakenDocument taken;
    try {
        taken = take_documents(db, config_.document_table, config_.document_label, docs.fresh,
                               [&](sql::Database& con) { return create_csv_statement(con); });
    } catch (const std::exception& e) {
        prompts().warning(this, QStringLiteral("CSV取込"), disk_full_first(QString::fromUtf8(e.what())));
        return;
    }
    if (taken.id == 0) {
        prompts().warning(this, QStringLiteral("CSV取込"), taken.refused.join(u'\n'));
        return;
    }
    const qint64 id = taken.id;
    const QString text = store_csv_rows(id, dlg.result_rows());
    // What was read is compared with the statements taken in before.
    if (!_keep_after_reading(id)) {
        reload_statements();
        prompts().information(this, QStringLiteral("CSV取込"),
                              source_pages::not_taken_text(config_.document_label, QFileInfo(dlg.file_path()).fileName()));
        return;
    }
    reload_statements();
    select_statement(id);
    prompts().information(this, QStringLiteral("CSV取込"), text);
}

// ---- AI run

QString StatementPage::run_done_text(int n, const QString& extra) const {
    (void)extra;
    return QStringLiteral("%1件の取引を仕訳化しました。").arg(n);
}

// Needs stored pages: a statement without images, as one from a CSV file may be, gets a message
// instead of a run.
void StatementPage::run_ai() {
    if (running() || !_has_statement(config_.ai_title)) return;
    const QStringList stored = stored_pages(*current_id_);
    if (stored.isEmpty()) {
        prompts().information(this, config_.ai_title, no_pages_text());
        return;
    }
    // Kept apart from current_id_ because the selector is not among the widgets locked in _build;
    // _run_done must compare the statement that was read, whichever one is shown by then.
    run_id_ = *current_id_;
    start_run(*current_id_, stored);
}

// Takes hold of a started run, makes it known to the host and locks the page. The thread pointer
// caught below is only compared, never followed, so it does no harm if the thread object is gone.
void StatementPage::_hold_run(QObject* worker, QThread* thread, std::shared_ptr<WorkerControl> control) {
    worker_ = worker;
    thread_ = thread;
    control_ = control;
    host_->register_worker(thread, control);
    // The page lets go of the run once its thread has ended (unless a later run holds it by then).
    connect(thread, &QThread::finished, this, [this, thread] {
        if (thread_ && thread_.data() != thread) return;
        worker_.clear();
        thread_.clear();
        control_.reset();
    });
    _set_running(true);
}

// Locks or frees the page for a run. ui_locked_ is set first so that lock_while_running treats
// widgets added later alike. Widgets are held by guarded pointers, and those deleted meanwhile are
// skipped.
void StatementPage::_set_running(bool on) {
    ui_locked_ = on;
    ai_btn_->setEnabled(!on);
    ai_btn_->setText(on ? config_.ai_running : config_.ai_button);
    for (const QPointer<QWidget>& w : locked_) {
        if (!w) continue;
        if (auto* g = qobject_cast<StatementGrid*>(w.data())) g->set_read_only(on);
        else w->setEnabled(!on);
    }
    on_running_changed(on);
}

// True when the statement stays, false when it was a repeat and has been removed. If the removal
// fails, the user is told and the answer is true, so callers go on to show a statement that still
// exists.
bool StatementPage::_keep_after_reading(qint64 id) {
    if (source_pages::keep_after_reading(this, host_->db_path(), config_.document_table, id, config_.document_label))
        return true;
    // Not taken in: gone as a statement never written, its files free to come again.
    try {
        remove_statement(id, std::nullopt);
    } catch (const std::exception& e) {
        if (!show_if_refused(this, e)) prompts().warning(this, QStringLiteral("取込"), disk_full_first(QString::fromUtf8(e.what())));
        return true;
    }
    return false;
}

// Ends a successful run. If statement 7 was read while the user had moved to 9, then 7 is compared
// with earlier intakes and 9 is selected again. With n at 0 the comparison is left out.
void StatementPage::_run_done(int n, const QString& extra) {
    _set_running(false);
    const std::optional<qint64> keep = current_id_;
    // Takes the id and clears it in one step, so no early return below can leave it for a later
    // run.
    const std::optional<qint64> read = std::exchange(run_id_, std::nullopt);
    // A reading that stored nothing (its statement deleted meanwhile) has nothing to compare.
    if (read && n > 0) {
        QString src;
        // The label is looked up before the comparison, which may remove the statement from the
        // list; the message below still needs its name.
        for (const auto& [sid, label] : list_statements())
            if (sid == *read) src = label;
        if (!_keep_after_reading(*read)) {
            reload_statements();
            prompts().information(this, config_.ai_title,
                                  QStringLiteral("読み取った内容が取込済みの%1と同じため、この明細（%2）は取り込みませんでした。")
                                      .arg(config_.document_label, src));
            return;
        }
    }
    reload_statements();
    if (keep) select_statement(*keep);
    prompts().information(this, config_.ai_title + QStringLiteral("完了"), run_done_text(n, extra));
}

// Frees the page without reloading it, so what is shown stays. A cancelled run ends with no
// message, as the user asked for it.
void StatementPage::_run_error(const QString& text, bool cancelled) {
    _set_running(false);
    run_id_.reset();
    if (!cancelled) prompts().critical(this, config_.ai_error_title, text);
}

// ---- save, confirm, export, delete

QString StatementPage::save_done_text() const { return QStringLiteral("明細を保存しました。"); }

// For a store that found no statement under the id. The reload replaces the typed rows, which is
// why the message says they were not saved.
void StatementPage::_statement_gone(const QString& title) {
    reload_statements();
    prompts().warning(this, title,
                      QStringLiteral("この明細は見つかりません（削除されたか、弥生CSVに出力されて過去ログへ移動しています）。\n"
                                     "表の内容は保存されていません。"));
}

void StatementPage::_stale(qint64 id, const QString& text) {
    // The statement as stored now (or the list without it); what was typed is not kept.
    reload_statements();
    // Does nothing if the statement is gone; the first entry chosen by the reload then stays.
    select_statement(id);
    prompts().warning(this, QString::fromUtf8(change_count::STALE_TITLE), text);
}

// Stores the grid and shows the statement as stored. A refused edit leaves the grid untouched,
// while a stale one or a missing statement replaces its content, because what was typed no longer
// fits the stored rows.
void StatementPage::save_lines() {
    if (running() || !_has_statement(QStringLiteral("保存"))) return;
    // Copied first, because reload_statements makes the first entry current and changes
    // current_id_.
    const qint64 id = *current_id_;
    try {
        if (!store_grid(id)) return _statement_gone(QStringLiteral("保存"));
    } catch (const EditRefused& e) {
        // The grid keeps what was typed, to be saved once the export is done.
        show_refusal(this, e);
        return;
    } catch (const StaleEdit& e) {
        return _stale(id, e.text);
    }
    reload_statements();
    select_statement(id);
    prompts().information(this, QStringLiteral("保存"), save_done_text());
}

void StatementPage::confirm() {
    if (running() || !_has_statement(QStringLiteral("確定"))) return;
    const qint64 id = *current_id_;
    QString text;
    try {
        // The grid is stored before confirming, so confirm_statement works on the rows the user
        // sees. If storing fails, nothing is confirmed.
        if (!store_grid(id)) return _statement_gone(QStringLiteral("確定"));
        text = confirm_statement(id);
    } catch (const EditRefused& e) {
        show_refusal(this, e);
        return;
    } catch (const StaleEdit& e) {
        return _stale(id, e.text);
    }
    reload_statements();
    select_statement(id);
    prompts().information(this, QStringLiteral("確定"), text);
}

// Stores the grid, then leaves the range, the file and the closing message to export_statement; a
// successful export says nothing here. Each failure has its own end: a refused edit keeps the
// typed rows, while the others read the statement again from the store.
void StatementPage::export_csv() {
    if (running() || !_has_statement(QStringLiteral("弥生CSV出力"))) return;
    const qint64 id = *current_id_;
    const QString title = QStringLiteral("弥生CSV出力");
    try {
        if (!store_grid(id)) return _statement_gone(title);
        export_statement(id);
    } catch (const EditRefused& e) {
        show_refusal(this, e);
    } catch (const StaleEdit& e) {
        // Nothing stale was stored or written: the file is made from what is stored.
        _stale(id, e.text);
    } catch (const ExportRefused& e) {
        // Nothing was marked and no file written: the statement as it was.
        reload_statements();
        select_statement(id);
        show_refusal(this, e);
    } catch (const YayoiWriteError& e) {
        // The grid may already have been stored when the file failed. Reading the statement again
        // brings the page in line with the store before the message names the path and the cause.
        reload_statements();
        select_statement(id);
        prompts().critical(this, title, disk_full_first(QStringLiteral("ファイルを書き込めませんでした:\n%1\n%2").arg(e.path, e.error)));
    }
}

void StatementPage::delete_statement() {
    if (running() || !_has_statement(QStringLiteral("削除"))) return;
    const qint64 id = *current_id_;
    // The note about earlier writing stands before the page's own question, so the user reads it
    // before answering.
    if (!prompts().question(this, QStringLiteral("削除"),
                            source_pages::written_note(host_->db_path(), config_.document_table, {id}) +
                                config_.delete_question))
        return;
    try {
        // The count from the time of loading goes along, so a statement changed elsewhere since
        // then ends in StaleEdit and is shown anew instead of being deleted unseen.
        remove_statement(id, loaded_count_);
    } catch (const EditRefused& e) {
        show_refusal(this, e);
        return;
    } catch (const StaleEdit& e) {
        return _stale(id, e.text);
    }
    reload_statements();
}

}  // namespace orvane
