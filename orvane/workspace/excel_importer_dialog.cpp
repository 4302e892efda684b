/*
 * Runs the import of a statement file into journal lines behind one dialog, from choosing file,
 * pattern and sheets to storing the result. _start leads to _check, which looks for an earlier
 * import on its own thread; _on_checked asks the user what is still open and _run starts the
 * reading. _on_finished puts the result in the grid, and _confirm stores it on a third thread.
 * choice_ counts changes of file, pattern or sheets, so an answer that belongs to an earlier
 * choice is recognised and dropped. result_ holds what may be confirmed and must be emptied
 * whenever it no longer matches the choice on screen.
 */
#include "orvane/workspace/excel_importer_dialog.h"

#include "orvane/workspace/app.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/workspace/journal_views.h"
#include "orvane/core/export_period.h"
#include "orvane/core/export_unit.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/platform/xls_reader.h"
#include "orvane/platform/xlsx_reader.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/sample_reader.h"
#include "orvane/theme/theme.h"

#include <algorithm>
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>

namespace tabrel {

namespace {




// Goes by the ending alone, in any case: "A.XLSX" passes, and the file is neither opened nor
// checked to exist.
bool _accepted_ending(const QString& path) {
    static const QStringList endings{"xlsx", "xls", "xlsm", "csv", "txt"};
    return endings.contains(QFileInfo(path).suffix().toLower());
}

// CSV and TXT have no sheets, so _sheet_infos gives up on them before opening anything.
bool _is_workbook(const QString& path) {
    const QString s = QFileInfo(path).suffix().toLower();
    return s == u"xlsx" || s == u"xls" || s == u"xlsm";
}

// First local file with an accepted ending among the addresses.
QString _first_accepted(const QList<QUrl>& urls) {
    // The dialog holds one file at a time, so the first usable address wins and the rest of a
    // multiple drop is ignored. Remote addresses are passed over.
    for (const QUrl& u : urls)
        if (u.isLocalFile() && _accepted_ending(u.toLocalFile())) return u.toLocalFile();
    return {};
}

// The first lines of the first sheet as texts, read as the import reads the
// file (CSV or TXT by its ending, else a workbook); none when it cannot be read.
QList<QStringList> _file_head(const QString& path, int n) {
    // Limits each row to its first 256 cells, so a very wide sheet cannot make the header search
    // slow.
    constexpr int kCols = 256;
    // Thrown to leave the row reader early, as the callback has no return value to stop it with.
    // It is caught right around the read; if it reached the outer catch, rows read successfully
    // would be thrown away as a failure.
    struct _Enough {};
    QList<QStringList> out;
    // An empty cell still adds an empty text, so each text keeps its column position.
    auto take = [&](const orvane::Row& row) {
        QStringList texts;
        for (const orvane::Cell& c : row) {
            if (texts.size() >= kCols) break;
            texts << (c.is_empty() ? QString() : c.to_text());
        }
        out << texts;
    };
    try {
        const QString suffix = QFileInfo(path).suffix().toLower();
        // The head alone: a long statement is not decoded on the window's thread.
        if (suffix == u"csv" || suffix == u"txt")
            return read_text_sample_rows(path, suffix == u"txt", n, kCols, 256 << 10);
        // The first eight bytes decide between the two workbook readers, not the ending, so a
        // workbook saved under the wrong ending still reaches the reader for its content. The
        // compound format is read whole and then cut to n rows; the other one is read row by row
        // and stopped early.
        if (orvane::xls::looks_like_compound_file(orvane::file_head(path, 8))) {
            const std::vector<orvane::Sheet> sheets = orvane::xls::read_all(path);
            if (!sheets.empty())
                for (size_t r = 0; r < sheets.front().rows.size() && out.size() < n; ++r) take(sheets.front().rows[r]);
            return out;
        }
        orvane::xlsx::RowReader reader(path);
        if (reader.sheet_names().isEmpty()) return {};
        try {
            reader.read(0, [&](orvane::Row&& row) {
                take(row);
                // Tested after the row is taken, so the head ends with exactly n rows when the
                // sheet has that many.
                if (out.size() >= n) throw _Enough{};
            });
        } catch (const _Enough&) {
        }
        return out;
    } catch (...) {
        // A file that cannot be read here gives an empty head and no message: the head only helps
        // to suggest a pattern, and loading the file goes on.
        return {};
    }
}

// Gives the sheets in workbook order with their hidden mark. CSV, TXT and an unreadable workbook
// all give an empty list, which _load_file treats like a single sheet: no sheet chooser is shown.
std::vector<orvane::SheetInfo> _sheet_infos(const QString& path) {
    if (!_is_workbook(path)) return {};
    try {
        const QByteArray head = orvane::file_head(path, 8);
        if (orvane::xls::looks_like_compound_file(head)) {
            std::vector<orvane::SheetInfo> infos;
            for (const orvane::Sheet& s : orvane::xls::read_all(path)) infos.push_back({s.name, s.hidden});
            return infos;
        }
        return orvane::xlsx::sheet_infos(path);
    } catch (...) {
        return {};
    }
}

// The box's own text may carry the hidden mark; the sheet's name is kept apart.
const char* const kSheetNameProperty = "sheetName";

// How one line status looks in the grid. The label is UTF-8 text and must be read with fromUtf8;
// the colours are names QColor understands.
struct _StatusLook {
    const char* status;
    const char* label;
    const char* background;
    const char* colour;
};
const _StatusLook kLooks[] = {
    {"ok", "変換済", "#EAF3DE", "#27500A"},
    {"dup", "重複", "#FCEBEB", "#791F1F"},
    {"unconv", "未変換", "#FAEEDA", "#633806"},
    {"err", "エラー", "#FCEBEB", "#791F1F"},
};
// The pointer leads into the static table and is not to be freed. It is null for a status the
// table lacks; the grid then shows the raw status text on white.
const _StatusLook* _look(const QString& status) {
    for (const _StatusLook& l : kLooks)
        if (status == QLatin1String(l.status)) return &l;
    return nullptr;
}

// Cuts the fraction off toward zero and does not round: 1234.9 gives ¥1,234 and -1234.9 gives
// ¥-1,234. The English locale fixes the comma grouping whatever the system's language.
QString _amount_text(double v) {
    return QStringLiteral("¥") + QLocale(QLocale::English).toString(qint64(std::trunc(v)));
}

// Asks the dates of sheets whose names carry none.
class _SheetDateConfirmDialog : public QDialog {
public:
    // names_ and edits_ run in parallel: the date field at index i belongs to the sheet name at
    // index i, and get_dates pairs them again by that index.
    explicit _SheetDateConfirmDialog(const QStringList& names, QWidget* parent = nullptr)
        : QDialog(parent), names_(names) {
        setWindowTitle(QStringLiteral("シートの日付を確認してください"));
        setMinimumWidth(420);
        auto* lay = new QVBoxLayout(this);
        lay->setSpacing(10);
        auto* text = new QLabel(QStringLiteral("以下のシートの日付をシート名から解析できませんでした。\n"
                                               "取込日付を手動で入力してください。"),
                                this);
        text->setWordWrap(true);
        orvane::theme::apply(text, orvane::theme::Role::DialogText);
        lay->addWidget(text);

        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* inner = new QWidget;
        auto* grid = new QGridLayout(inner);
        grid->setSpacing(8);
        grid->setContentsMargins(4, 4, 4, 4);
        // Taken once before the loop, so all fields start from the same day. A field the user
        // leaves alone returns this date.
        const QDate today = orvane::clock().today();
        for (int i = 0; i < names.size(); ++i) {
            auto* name = new QLabel(QStringLiteral("「%1」").arg(names[i]), inner);
            orvane::theme::apply(name, orvane::theme::Role::SheetName);
            auto* date = new QDateEdit(today, inner);
            date->setCalendarPopup(true);
            date->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
            orvane::theme::apply(date, orvane::theme::Role::DateField);
            grid->addWidget(name, i, 0);
            grid->addWidget(date, i, 1);
            edits_.append(date);
        }
        grid->setColumnStretch(0, 1);
        scroll->setWidget(inner);
        // Allows 48 px for each sheet plus 16, up to 300: two names ask for 112 px, six would need
        // 304 and get 300, and further ones are reached by scrolling.
        scroll->setMinimumHeight(std::min(48 * int(names.size()) + 16, 300));
        lay->addWidget(scroll, 1);

        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* ok = new QPushButton(QStringLiteral("取込開始"), this);
        auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
        ok->setDefault(true);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        lay->addLayout(buttons);
    }

    // Keyed by the sheet's name as it was passed in, with the date as yyyy/MM/dd. Call it while
    // the dialog still exists, since it reads the live fields.
    QMap<QString, QString> get_dates() const {
        QMap<QString, QString> out;
        for (int i = 0; i < names_.size(); ++i)
            out.insert(names_[i], edits_[i]->date().toString(QStringLiteral("yyyy/MM/dd")));
        return out;
    }

private:
    QStringList names_;
    QList<QDateEdit*> edits_;
};

// The one date of a pattern that takes its dates from the user; nothing when cancelled.
std::optional<QString> _ask_manual_date(QWidget* parent) {
    // The dialog lives on the stack and owns the widgets below as children, so the chosen date has
    // to be turned into text before this function returns.
    QDialog dlg(parent);
    dlg.setWindowTitle(QStringLiteral("取込日付"));
    auto* lay = new QVBoxLayout(&dlg);
    auto* date = new QDateEdit(orvane::clock().today(), &dlg);
    date->setCalendarPopup(true);
    date->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    lay->addWidget(date);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    QObject::connect(box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    lay->addWidget(box);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return date->date().toString(QStringLiteral("yyyy/MM/dd"));
}

}  // namespace

// ---- result grid model -----------------------------------------------------------

class _ResultModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The lines shown before may be the last holders of a long result: they
    // are let go off the window's thread.
    ~_ResultModel() override { orvane::BackgroundJob::release_elsewhere(std::move(lines_)); }
    // The old lines are moved out between begin and end of the reset, so the view never asks for
    // rows of a list that is being replaced. They are handed over for release only after the reset
    // ends. An empty list clears the grid.
    void set_lines(const LineList& lines) {
        beginResetModel();
        LineList before = std::move(lines_);
        lines_ = lines;
        endResetModel();
        orvane::BackgroundJob::release_elsewhere(std::move(before));
    }

    // The table is flat: a valid parent means a cell, and cells have no rows beneath them.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(lines_.size()); }
    // The seven columns must stay in step with the heads in headerData, the switch in data and the
    // column widths set in _build.
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 7; }

    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        static const char* const heads[] = {"日付", "状態", "借方科目", "借方補助", "貸方科目", "貸方補助", "摘要（金額）"};
        if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 7)
            return QString::fromUtf8(heads[section]);
        return {};
    }

    QVariant data(const QModelIndex& idx, int role) const override {
        if (!idx.isValid() || idx.row() >= lines_.size()) return {};
        // Works on a copy of the line, looked up anew for each role and cell the view asks about.
        const ShiwakeLine l = lines_.at(idx.row());
        const _StatusLook* look = _look(l.status);
        switch (role) {
        case Qt::DisplayRole:
            switch (idx.column()) {
            case 0: return l.shi_date.toString(QStringLiteral("yyyy/MM/dd"));
            case 1: return look ? QString::fromUtf8(look->label) : l.status;
            case 2: return l.kari_kanjo_name;
            case 3: return l.kari_hojo_name;
            case 4: return l.kasi_kanjo_name;
            case 5: return l.kasi_hojo_name;
            // Description and amount share the last column, with the amount at the end; the
            // eliding set in _build relies on that order.
            case 6: return l.tekiyo + QStringLiteral("  ") + _amount_text(l.kingaku);
            }
            return {};
        case Qt::BackgroundRole:
            // The status colours the background of the whole row, while the text colour below
            // changes in the status column alone.
            return QColor(look ? look->background : "white");
        case Qt::ForegroundRole:
            if (idx.column() == 1) return QColor(look ? look->colour : "#333");
            return {};
        case Qt::ToolTipRole:
            // The reason a line was not converted shows as a tooltip on every column of its row.
            if (!l.unconv_reason.isEmpty()) return l.unconv_reason;
            return {};
        }
        return {};
    }

private:
    LineList lines_;
};

// ---- dialog ------------------------------------------------------------------------

BulkImportDialog::BulkImportDialog(const QString& db_path, const QList<PatternMap>& patterns, QWidget* parent,
                                   const orvane::SettingsMap& settings)
    : QDialog(parent), db_path_(db_path), patterns_(patterns), settings_(settings) {
    setWindowTitle(QStringLiteral("Excel一括取込"));
    setModal(true);
    setAcceptDrops(true);
    resize(700, 560);
    // Must come before _fill_combo: filling the combo box fires _choice_changed, which already
    // uses the confirm button.
    _build();
    _fill_combo({});
    _show_pattern_state();
}

// Compares the status with its own message, so that only this message is replaced once patterns
// exist. The outcome of a run in the same label is left alone.
void BulkImportDialog::_show_pattern_state() {
    if (running()) return;
    const QString none = QStringLiteral("取込パターンがありません。「パターン設定を変更」でパターンを作成してください。");
    if (patterns_.isEmpty()) status_->setText(none);
    else if (status_->text() == none) status_->setText(QStringLiteral("取込待機中"));
}

// A run still going on ends at its next block; its thread deletes it.
BulkImportDialog::~BulkImportDialog() {
    // The threads are only asked to stop and not waited for, so closing the window does not block
    // on a long file.
    if (worker_) worker_->request_stop();
    if (check_) check_->request_stop();
    if (store_) store_->request_stop();
    if (dups_job_) dups_job_->cancel();
    // May still hide the hint label, as child widgets are deleted only after this destructor's
    // body has run.
    drop_result();
}

void BulkImportDialog::drop_result() {
    // A long result's lines are let go off the window's thread.
    if (result_) orvane::BackgroundJob::release_elsewhere(std::move(*result_));
    // Needed after the move above: an optional stays engaged when its value is moved out, and
    // result_ would go on looking like a usable result.
    result_.reset();
    if (result_hint_) result_hint_->hide();
}

// Creates all widgets first and connects the signals last, so no handler can run while a widget it
// uses is still missing. Widgets are owned by the dialog or by the frame or view they sit in.
void BulkImportDialog::_build() {
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(8);

    drop_zone_ = new QFrame(this);
    drop_zone_->setObjectName("dropZone");
    auto* zl = new QVBoxLayout(drop_zone_);
    zl->setContentsMargins(12, 8, 12, 8);
    auto* icon = new QLabel(QStringLiteral("📂"), drop_zone_);
    icon->setAlignment(Qt::AlignCenter);
    orvane::theme::apply(icon, orvane::theme::Role::DropIcon);
    auto* hint = new QLabel(QStringLiteral("ここにExcel / CSVファイルをドロップ\nまたは Ctrl+V でファイルパスを貼り付け"),
                            drop_zone_);
    hint->setAlignment(Qt::AlignCenter);
    orvane::theme::apply(hint, orvane::theme::Role::DropHint);
    zl->addWidget(icon);
    zl->addWidget(hint);
    _set_zone_style("idle");
    lay->addWidget(drop_zone_);

    auto* file_row = new QHBoxLayout;
    file_row->addWidget(new QLabel(QStringLiteral("ファイル:"), this));
    path_label_ = new QLabel(QStringLiteral("ファイルが選択されていません"), this);
    orvane::theme::apply(path_label_, orvane::theme::Role::PathIdle);
    path_label_->setMinimumWidth(360);
    file_row->addWidget(path_label_, 1);
    browse_btn_ = new QPushButton(QStringLiteral("参照..."), this);
    file_row->addWidget(browse_btn_);
    lay->addLayout(file_row);

    auto* pat_row = new QHBoxLayout;
    pat_row->addWidget(new QLabel(QStringLiteral("パターン:"), this));
    combo_ = new QComboBox(this);
    combo_->setMinimumWidth(260);
    pat_row->addWidget(combo_, 1);
    edit_btn_ = new QPushButton(QStringLiteral("パターン設定を変更"), this);
    pat_row->addWidget(edit_btn_);
    lay->addLayout(pat_row);

    sheet_frame_ = new QFrame(this);
    sheet_frame_->setObjectName("sheetFrame");
    orvane::theme::apply(sheet_frame_, orvane::theme::Role::SheetFrame);
    auto* sl = new QVBoxLayout(sheet_frame_);
    sl->setContentsMargins(8, 6, 8, 6);
    sl->setSpacing(4);
    auto* head = new QHBoxLayout;
    auto* head_label = new QLabel(QStringLiteral("取込するシートを選択:"), sheet_frame_);
    orvane::theme::apply(head_label, orvane::theme::Role::SheetHead);
    head->addWidget(head_label);
    head->addStretch(1);
    all_btn_ = new QPushButton(QStringLiteral("全て選択"), sheet_frame_);
    none_btn_ = new QPushButton(QStringLiteral("全て解除"), sheet_frame_);
    for (QPushButton* b : {all_btn_, none_btn_}) {
        b->setFixedWidth(72);
        orvane::theme::apply(b, orvane::theme::Role::Small);
        head->addWidget(b);
    }
    sl->addLayout(head);
    sheet_box_layout_ = new QVBoxLayout;
    sheet_box_layout_->setSpacing(4);
    sl->addLayout(sheet_box_layout_);
    sheet_frame_->hide();
    lay->addWidget(sheet_frame_);

    auto* sep = new QFrame(this);
    sep->setFrameShape(QFrame::HLine);
    orvane::theme::apply(sep, orvane::theme::Role::Separator);
    lay->addWidget(sep);

    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(true);
    lay->addWidget(bar_);
    status_ = new QLabel(QStringLiteral("取込待機中"), this);
    // The counts of a long file wrap rather than widen the dialog off the screen.
    status_->setWordWrap(true);
    orvane::theme::apply(status_, orvane::theme::Role::StatusText);
    lay->addWidget(status_);

    grid_ = new QTableView(this);
    model_ = new _ResultModel(grid_);
    grid_->setModel(model_);
    grid_->verticalHeader()->hide();
    grid_->verticalHeader()->setDefaultSectionSize(22);
    grid_->horizontalHeader()->setStretchLastSection(true);
    // At the default width Qt's 100 px columns leave 摘要（金額） off the dialog's edge.
    const int widths[] = {80, 64, 104, 76, 104, 76};
    // Sets six of the seven columns: 80 + 64 + 104 + 76 + 104 + 76 is 504 px, and the last column
    // stretches over what the 700 px dialog has left.
    for (int c = 0; c < int(std::size(widths)); ++c) grid_->setColumnWidth(c, widths[c]);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A long description gives way in its middle, on one line: the amount at
    // its end stays shown.
    grid_->setWordWrap(false);
    grid_->setTextElideMode(Qt::ElideMiddle);
    orvane::theme::apply(grid_, orvane::theme::Role::ImportGrid);
    lay->addWidget(grid_, 1);

    summary_ = new QLabel(this);
    orvane::theme::apply(summary_, orvane::theme::Role::SmallHint);
    lay->addWidget(summary_);
    result_hint_ = new QLabel(this);
    result_hint_->setWordWrap(true);
    orvane::theme::apply(result_hint_, orvane::theme::Role::WarningHint);
    result_hint_->hide();
    lay->addWidget(result_hint_);

    auto* buttons = new QHBoxLayout;
    start_btn_ = new QPushButton(QStringLiteral("取込開始"), this);
    orvane::theme::apply(start_btn_, orvane::theme::Role::ImportStartButton);
    buttons->addWidget(start_btn_);
    stop_btn_ = new QPushButton(QStringLiteral("中止"), this);
    // The state of this button also serves as a flag. While something runs, a disabled stop button
    // means that a stop was asked for; _on_progress and _on_checked read it that way, so it must
    // not be disabled for other reasons.
    stop_btn_->setEnabled(false);
    buttons->addWidget(stop_btn_);
    buttons->addStretch(1);
    close_btn_ = new QPushButton(QStringLiteral("閉じる"), this);
    buttons->addWidget(close_btn_);
    confirm_btn_ = new QPushButton(QStringLiteral("この結果を確定して閉じる"), this);
    orvane::theme::apply(confirm_btn_, orvane::theme::Role::ImportConfirmButton);
    confirm_btn_->setEnabled(false);
    buttons->addWidget(confirm_btn_);
    lay->addLayout(buttons);

    // A key press goes to the focused widget first. Combo box and grid are watched so that pasting
    // a file works while either has the focus.
    combo_->installEventFilter(this);
    grid_->installEventFilter(this);
    connect(browse_btn_, &QPushButton::clicked, this, &BulkImportDialog::_browse);
    connect(edit_btn_, &QPushButton::clicked, this, &BulkImportDialog::_edit_patterns);
    connect(combo_, &QComboBox::currentIndexChanged, this, &BulkImportDialog::_choice_changed);
    connect(all_btn_, &QPushButton::clicked, this, [this] {
        // Each box that really changes sends its own toggled signal and so counts as a change of
        // choice; a box already ticked sends none.
        for (QCheckBox* b : sheet_boxes_) b->setChecked(true);
    });
    connect(none_btn_, &QPushButton::clicked, this, [this] {
        for (QCheckBox* b : sheet_boxes_) b->setChecked(false);
    });
    connect(start_btn_, &QPushButton::clicked, this, &BulkImportDialog::_start);
    connect(stop_btn_, &QPushButton::clicked, this, &BulkImportDialog::stop);
    connect(close_btn_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_btn_, &QPushButton::clicked, this, &BulkImportDialog::_confirm);
}

// A name other than "loaded" or "drag" gets the idle look. The name is also kept in the zoneState
// property.
void BulkImportDialog::_set_zone_style(const char* which) {
    auto role = orvane::theme::Role::ImportZoneIdle;
    if (qstrcmp(which, "loaded") == 0) role = orvane::theme::Role::ImportZoneLoaded;
    else if (qstrcmp(which, "drag") == 0) role = orvane::theme::Role::ImportZoneDrag;
    orvane::theme::apply(drop_zone_, role);
    drop_zone_->setProperty("zoneState", QString::fromLatin1(which));
}

// Each entry carries its index in patterns_ as data, and _start reads the pattern back through it,
// so the box must be refilled whenever patterns_ changes. Clearing and filling fire
// _choice_changed, which withdraws a shown result.
void BulkImportDialog::_fill_combo(const QString& select_name) {
    combo_->clear();
    int select = -1;
    for (int i = 0; i < patterns_.size(); ++i) {
        const QString& name = patterns_[i].pattern.name;
        const QString shown = name.isEmpty() ? QStringLiteral("—") : name;
        combo_->addItem(shown, i);
        // Compares the shown text, so a pattern without a name is found again by its dash. Of
        // several with the same name the first is taken.
        if (select < 0 && !select_name.isEmpty() && shown == select_name) select = i;
    }
    // With no name given or none found, the first entry is selected; with no patterns at all the
    // box stays without a selection.
    select = std::max(select, 0);
    if (combo_->count() > 0) combo_->setCurrentIndex(select);
}

// The order matters: header_matches_ holds indexes into patterns_ and has to be worked out again
// after the list is replaced. The status text comes last because refilling the box may reset it.
void BulkImportDialog::set_single_pattern(const PatternMap& pattern) {
    patterns_ = {pattern};
    _fill_combo({});
    _find_header_matches();
    status_->setText(QStringLiteral("パターン「%1」を適用します").arg(pattern.pattern.name));
}

void BulkImportDialog::_load_file(const QString& path) {
    // The confirmed result is being stored: it is what the user chose to keep.
    if (storing()) return;
    // Read only when regular: a FIFO or a link to a device would hold the window.
    if (const QString why = orvane::irregular_reason(path); !why.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("取込"), orvane::refusal_text(path, why));
        return;
    }
    // Done before the new path is taken over: it stops a check or run on the file before and
    // raises choice_, so that an answer still on its way is dropped.
    _choice_changed();
    file_path_ = path;
    path_label_->setText(path);
    orvane::theme::apply(path_label_, orvane::theme::Role::PathLoaded);
    _set_zone_style("loaded");

    // The boxes belong to the file before. Deleting a widget also takes it out of its layout, so
    // no empty rows stay behind.
    for (QCheckBox* b : sheet_boxes_) delete b;
    sheet_boxes_.clear();
    const std::vector<orvane::SheetInfo> sheets = _sheet_infos(path);
    // A single sheet leaves nothing to choose, so the frame is hidden and selected_sheets gives an
    // empty list.
    if (sheets.size() > 1) {
        for (const orvane::SheetInfo& s : sheets) {
            // A hidden sheet holds what the workbook's owner put away (old
            // months, workings): it is offered, not taken by default.
            auto* box = new QCheckBox(s.hidden ? s.name + QStringLiteral("（非表示）") : s.name, sheet_frame_);
            box->setProperty(kSheetNameProperty, s.name);
            // Ticked before the signal is connected, so building the list does not count as a
            // change by the user.
            box->setChecked(!s.hidden);
            connect(box, &QCheckBox::toggled, this, &BulkImportDialog::_choice_changed);
            orvane::theme::apply(box, orvane::theme::Role::Medium);
            sheet_box_layout_->addWidget(box);
            sheet_boxes_.append(box);
        }
        sheet_frame_->show();
    } else {
        sheet_frame_->hide();
    }
    // The pattern made on a file of this layout is the one to read it with;
    // where several or none hold its header the choice stays as it was.
    _find_header_matches();
    // An empty combo box has no data; -1 then stands for no pattern and equals no index.
    const int at = combo_->currentData().isValid() ? combo_->currentData().toInt() : -1;
    if (header_matches_.size() == 1 && header_matches_.front() != at)
        combo_->setCurrentIndex(combo_->findData(header_matches_.front()));
}

// Collects the indexes of the patterns whose header line is found near the top of the loaded file.
// _load_file uses them to choose a pattern, _other_pattern_names to doubt a result. Call it again
// whenever the file or patterns_ changes.
void BulkImportDialog::_find_header_matches() {
    header_matches_.clear();
    if (file_path_.isEmpty()) return;
    // The number of lines to read is set by the pattern that needs most: its header rows plus
    // kHeaderReach. Patterns without header texts ask for nothing, and if no pattern asks the file
    // is not opened.
    int reach = 0;
    for (const PatternMap& pm : patterns_)
        if (pm.pattern.header_rows > 0 && !header_texts_of(pm.pattern.header_texts).isEmpty())
            reach = std::max(reach, pm.pattern.header_rows + kHeaderReach);
    if (reach == 0) return;
    // One head serves all patterns, so the file is read once however many there are. It never goes
    // beyond 1000 lines.
    const QList<QStringList> head = _file_head(file_path_, std::min(reach, 1000));
    for (int i = 0; i < patterns_.size(); ++i)
        if (found_header_line(head, patterns_[i].pattern.header_rows, patterns_[i].pattern.header_texts) >= 0)
            header_matches_ << i;
}

QString BulkImportDialog::_other_pattern_hint() const {
    const QString names = _other_pattern_names();
    // A non-empty list of names also guarantees that a result exists and that its pattern index is
    // in range, which the lines below rely on.
    if (names.isEmpty()) return {};
    const ImportPattern& used = patterns_[result_pat_idx_].pattern;
    return QStringLiteral("パターン「%1」では、ファイルの %2 行のうち取込は %3 行でした。"
                          "このファイルの見出し行はパターン%4と一致します。"
                          "「パターン:」で%4を選び、もう一度「取込開始」を押してください。")
        .arg(used.name.isEmpty() ? QStringLiteral("—") : used.name)
        .arg(result_->rows.lines)
        .arg(result_->rows.booked)
        .arg(names);
}

QString BulkImportDialog::_other_pattern_names() const {
    // Names the patterns that fit the file better than the one the result was read with, or
    // nothing when there is no ground for doubt. Both the hint under the grid and the question in
    // _confirm come from here, so they agree on when to warn.
    if (!result_ || result_pat_idx_ < 0 || result_pat_idx_ >= patterns_.size()) return {};
    if (header_matches_.contains(result_pat_idx_)) return {};
    QStringList others;
    for (int i : header_matches_)
        if (i != result_pat_idx_ && i < patterns_.size()) {
            const QString& name = patterns_[i].pattern.name;
            others << QStringLiteral("「%1」").arg(name.isEmpty() ? QStringLiteral("—") : name);
        }
    if (others.isEmpty()) return {};
    const ImportPattern& used = patterns_[result_pat_idx_].pattern;
    const RowAccount& a = result_->rows;
    const int data = a.lines - a.header - a.preamble - a.footer - a.total;
    const bool little = a.booked == 0 || a.booked * 2 < data;
    // The header the run's pattern was made on is not in this file.
    const bool own_header_missing = used.header_rows > 0 && !header_texts_of(used.header_texts).isEmpty();
    // The run's own pattern did not match, as tested above. If it has header texts, that alone is
    // enough to doubt it, even when many lines were booked.
    if (!little && !own_header_missing) return {};
    return others.join(QStringLiteral("、"));
}

// Decides from result_ whether the result can be confirmed and gathers what the user should know
// first. Only a result without lines blocks the button; the other notes are warnings. Call it
// after each step that leaves a result standing, since _set_busy never enables the button itself.
void BulkImportDialog::_offer_confirm() {
    QStringList notes;
    const bool lines = result_ && !result_->shiwake_lines.isEmpty();
    if (result_) {
        // A result without lines would only record the file as imported,
        // and the right pattern's run would then be asked about a repeat.
        if (!lines) notes << QStringLiteral("この結果には保存する仕訳がないため、確定できません。");
        else if (!dups_kept_ && result_->dup_count >= qsizetype(result_->shiwake_lines.size()))
            notes << QStringLiteral("この結果の仕訳はすべて取込済みと重複しています。確定しても仕訳は追加されず、取込の記録だけが残ります。");
        if (const QString other = _other_pattern_hint(); !other.isEmpty()) notes << other;
        if (result_->outside_period > 0)
            notes << QStringLiteral("会計期間（%1）外の日付の仕訳が %2 件あります（最初の日付: %3）。"
                                    "弥生会計は会計期間外の仕訳を受け付けません。書き出すときにもう一度確かめます。")
                         .arg(orvane::DateRange{result_->period_first, result_->period_last}.text())
                         .arg(result_->outside_period)
                         .arg(result_->first_outside.toString(QStringLiteral("yyyy/MM/dd")));
    }
    confirm_btn_->setEnabled(lines);
    // The tooltip explains a disabled button only. Without lines, the reason was added first and
    // is therefore the front note.
    confirm_btn_->setToolTip(lines || notes.isEmpty() ? QString() : notes.front());
    result_hint_->setText(notes.join(QStringLiteral("\n")));
    result_hint_->setVisible(!notes.isEmpty());
}

QStringList BulkImportDialog::selected_sheets() const {
    QStringList out;
    // isHidden tells whether the frame itself was hidden. isVisible would also be false while the
    // whole dialog is not on screen, and the ticks would be lost.
    if (sheet_frame_->isHidden()) return out;
    for (const QCheckBox* b : sheet_boxes_)
        if (b->isChecked()) out << b->property(kSheetNameProperty).toString();
    return out;
}

bool BulkImportDialog::checking() const { return check_thread_ && check_thread_->isRunning(); }

bool BulkImportDialog::storing() const { return store_thread_ && store_thread_->isRunning(); }

// Goes by the pointer, not by a thread: it is set when the job starts in the background and
// cleared when the job has ended.
bool BulkImportDialog::keeping_duplicates() const { return dups_job_ != nullptr; }

// True until the thread itself has ended, so it can still hold for a moment after a result has
// arrived. A new run and the deletion in release both wait for this.
bool BulkImportDialog::running() const {
    return (thread_ && thread_->isRunning()) || (check_thread_ && check_thread_->isRunning()) || storing() ||
           keeping_duplicates();
}

// Accepts the drag only if a usable file is in it, so the cursor already shows whether a drop will
// work.
void BulkImportDialog::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls() && !_first_accepted(e->mimeData()->urls()).isEmpty()) {
        _set_zone_style("drag");
        e->acceptProposedAction();
    } else {
        e->ignore();
    }
}

void BulkImportDialog::dragLeaveEvent(QDragLeaveEvent* e) {
    _set_zone_style("idle");
    e->accept();
}

// Back to idle first, so a drop that is refused does not leave the drag look; _load_file then sets
// the loaded look.
void BulkImportDialog::dropEvent(QDropEvent* e) {
    _set_zone_style("idle");
    const QString path = e->mimeData()->hasUrls() ? _first_accepted(e->mimeData()->urls()) : QString();
    if (path.isEmpty()) {
        e->ignore();
        return;
    }
    _load_file(path);
    e->acceptProposedAction();
}

// Files on the clipboard come first, then text that is the path of an existing file. False means
// that nothing was loaded and the key press should take its normal way.
bool BulkImportDialog::_paste_file() {
    const QMimeData* md = QApplication::clipboard()->mimeData();
    QString path;
    if (md && md->hasUrls()) path = _first_accepted(md->urls());
    if (path.isEmpty() && md && md->hasText()) {
        QString t = md->text().trimmed();
        // Takes off one pair of double quotes, then one pair of single quotes, as copied paths
        // often come quoted. The size test keeps a lone quote character from counting as both the
        // opening and the closing one.
        for (QChar q : {QChar(u'"'), QChar(u'\'')})
            if (t.size() >= 2 && t.startsWith(q) && t.endsWith(q)) t = t.mid(1, t.size() - 2);
        if (!t.isEmpty() && QFileInfo::exists(t)) path = t;
    }
    if (path.isEmpty()) return false;
    _load_file(path);
    return true;
}

void BulkImportDialog::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Paste) && _paste_file()) return;
    QDialog::keyPressEvent(e);
}

bool BulkImportDialog::eventFilter(QObject* watched, QEvent* e) {
    // The combo takes the key for its own search and never hands it on.
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->matches(QKeySequence::Paste) && _paste_file())
        return true;
    return QDialog::eventFilter(watched, e);
}

void BulkImportDialog::stop() {
    // A thread may still be winding up after its worker is gone; there is then nothing left to
    // ask.
    if (!running() || (!worker_ && !check_ && !store_ && !dups_job_)) return;
    if (worker_) worker_->request_stop();
    if (check_) check_->request_stop();
    if (store_) store_->request_stop();
    if (dups_job_) dups_job_->cancel();
    // From here on, progress that is still queued is ignored and a check that ends just now counts
    // as stopped. The controls are reset later, when the stopped signal arrives.
    stop_btn_->setEnabled(false);
    status_->setText(QStringLiteral("中止しています..."));
}

void BulkImportDialog::reject() {
    // Closing stops the run too: nothing of it is stored.
    stop();
    // A store ends first, rolled back or, when it was already committing,
    // stored: the window then learns of it as of any other.
    if (storing()) {
        // The store's handlers close the dialog once the outcome is known. A check or a run needs
        // no such wait, as neither leaves a result the user has confirmed.
        close_pending_ = true;
        return;
    }
    QDialog::reject();
}

// For an owner that is done with the dialog. While something runs, the dialog is only hidden; the
// handlers then leave it alone, and the last thread or job to end deletes it.
void BulkImportDialog::release() {
    hide();
    if (running()) {
        release_pending_ = true;
        return;
    }
    deleteLater();
}

void BulkImportDialog::_browse() {
    const QString path = orvane::prompts().open_file_name(this, QStringLiteral("Excelファイルを選択"), QString(),
                                                          QStringLiteral("Excel/CSV/TXT (*.xlsx *.xls *.xlsm *.csv *.txt)"));
    if (!path.isEmpty()) _load_file(path);
}

void BulkImportDialog::_edit_patterns() {
    {
        // The inner block destroys the list dialog before the patterns are read again.
        ExcelPatternListDialog dlg(db_path_, this);
        dlg.exec();
    }
    try {
        const QString before = combo_->currentText();
        QList<PatternMap> fresh;
        // Builds the new list completely before patterns_ is replaced. If loading fails, the
        // patterns, the combo box and the header matches all stay as they were.
        for (const ImportPattern& p : PatternRepository(db_path_).load_all()) fresh.append(to_pattern_map(p));
        patterns_ = fresh;
        _fill_combo(before);
        _find_header_matches();
    } catch (...) {
    }
    _show_pattern_state();
}

void BulkImportDialog::_choice_changed() {
    // Raised even while a store is going on. Signal handlers compare it with the value they
    // captured at their start, so any change in between marks their answer as out of date.
    ++choice_;
    if (storing()) return;
    // Keeping duplicates alone does not lead to a stop here. That job finds result_ empty when it
    // ends and drops its outcome.
    if (checking() || (thread_ && thread_->isRunning())) stop();
    const bool had = result_.has_value();
    drop_result();
    digests_.reset();
    dups_kept_ = false;
    confirm_btn_->setEnabled(false);
    // Without a result the grid is already empty, and the status may hold a message that should
    // stay, such as the one set by stop.
    if (!had) return;
    model_->set_lines({});
    summary_->clear();
    bar_->setValue(0);
    status_->setText(QStringLiteral("取込待機中"));
}

// Switches between running and idle. Leaving the busy state does not bring the confirm button
// back; that is left to _offer_confirm, which looks at the result.
void BulkImportDialog::_set_busy(bool busy) {
    start_btn_->setEnabled(!busy);
    stop_btn_->setEnabled(busy);
    if (busy) confirm_btn_->setEnabled(false);
}

void BulkImportDialog::_start() {
    if (running()) return;
    if (file_path_.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("ファイル未選択"),
                                  QStringLiteral("取込するExcelファイルを選択してください。"));
        return;
    }
    const int idx = combo_->currentData().isValid() ? combo_->currentData().toInt() : -1;
    if (idx < 0 || idx >= patterns_.size()) {
        orvane::prompts().warning(this, QStringLiteral("パターン未選択"),
                                  QStringLiteral("取込パターンがありません。\n「パターン設定を変更」で"
                                                 "明細ファイルの列を指定してパターンを作成してください。"));
        return;
    }
    // Each run gets its own copy, so keys of an earlier run never reach it.
    PatternMap pm = patterns_[idx];
    // Remembered for the hints about a better pattern; it is an index into patterns_, not the
    // pattern's id.
    result_pat_idx_ = idx;
    pm.sheet_dates.clear();
    pm.selected_sheets.clear();
    pm.sheet_name.clear();
    pm.selected_sheets = selected_sheets();
    _check(std::move(pm), true);
}

// First half of a run. Everything shown from the run before is cleared at once, so an old result
// cannot be confirmed while the new check goes on. ask_dates is false when the pattern already
// carries the user's dates.
void BulkImportDialog::_check(const PatternMap& pm, bool ask_dates) {
    // The repeat check reads the whole file: off the window's thread, with
    // the bar and 中止 of the run. The same data rows under the same pattern
    // count too, as read (a re-download differs only in its preamble) or by
    // their values (the same month as CSV and as a workbook).
    digests_.reset();
    checked_through_ = -1;
    drop_result();
    dups_kept_ = false;
    model_->set_lines({});
    summary_->clear();
    bar_->setValue(0);
    _set_busy(true);
    // The object is moved to the thread before the start, so run executes there, and its signals
    // reach the dialog queued on the window's thread. Every way the check can end must also quit
    // the thread; otherwise it would run on and neither object would be deleted.
    auto* thread = new QThread;
    auto* check = new RepeatCheck(file_path_, pm.pattern.header_rows, db_path_, pm.pattern.id, pm.pattern.header_texts);
    check->moveToThread(thread);
    connect(thread, &QThread::started, check, &RepeatCheck::run);
    connect(check, &RepeatCheck::progress, this, &BulkImportDialog::_on_progress);
    // Captured by value: the handlers below need the number as it was at the start of this check.
    const quint64 choice = choice_;
    connect(check, &RepeatCheck::finished, this,
            [this, pm, choice, ask_dates](const StatementDigests& d, bool found, const EarlierImport& e, qint64 through) {
                // Checked for a file or pattern chosen before the one now shown.
                if (choice != choice_) return _on_check_stopped();
                checked_through_ = through;
                _on_checked(pm, d, found, e, ask_dates);
            });
    connect(check, &RepeatCheck::stopped, this, &BulkImportDialog::_on_check_stopped);
    connect(check, &RepeatCheck::failed, this, [this, choice](const QString& message) {
        if (choice != choice_) return _on_check_stopped();
        _on_error(message);
    });
    connect(check, &RepeatCheck::finished, thread, &QThread::quit);
    connect(check, &RepeatCheck::stopped, thread, &QThread::quit);
    connect(check, &RepeatCheck::failed, thread, &QThread::quit);
    connect(thread, &QThread::finished, check, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this] {
        if (release_pending_ && !running()) deleteLater();
    });
    check_thread_ = thread;
    check_ = check;
    // Sent before the thread starts, so a listener can connect to the check without missing a
    // signal.
    emit check_started(check);
    thread->start();
}

void BulkImportDialog::_on_check_stopped() {
    if (release_pending_) return;
    _set_busy(false);
    status_->setText(QStringLiteral("取込を中止しました"));
    bar_->setValue(0);
}

// Second half of the check: asks about a repeat, then about sheet dates, then about a manual date,
// and starts the run. Answering no or cancelling at any of these leaves the dialog idle with
// nothing read.
void BulkImportDialog::_on_checked(const PatternMap& checked, const StatementDigests& digests, bool found,
                                   const EarlierImport& e, bool ask_dates) {
    if (release_pending_) return;
    // A stop pressed just as the check ended still stops.
    if (!stop_btn_->isEnabled()) return _on_check_stopped();
    _set_busy(false);
    bar_->setValue(0);
    status_->setText(QStringLiteral("取込待機中"));
    // Kept for _run, which hands them to the worker. Without data digests the member stays empty,
    // as _check left it.
    if (!digests.data.isEmpty()) digests_ = digests;
    if (found) {
        // The parts add up to the total: rows that import found stored before are named too.
        const QString dups = e.dup_count > 0 ? QStringLiteral("  重複: %1 件").arg(e.dup_count) : QString();
        const QString text =
            QStringLiteral("このファイルは %1 にすでに取り込まれています。\n（合計 %2 件  変換済: %3 件%4  未変換: %5 件）\n\n"
                           "再取込すると重複データが作成される可能性があります。\n続けますか？")
                .arg(e.loaded_at)
                .arg(e.total_rows)
                .arg(e.ok_count)
                .arg(dups)
                .arg(e.unconv_count);
        if (!orvane::prompts().question(this, QStringLiteral("同じファイルが取込済みです"), text, false)) return;
    }
    // Checked again after a store found itself overtaken: the dates asked
    // for the run before still hold.
    if (!ask_dates) return _run(checked);
    PatternMap pm = checked;
    const ImportPattern& p = pm.pattern;
    if (p.shiwake_type == u"aggregate_compound" || p.date_source == u"sheet_name") {
        QStringList missing;
        // If listing the sheets fails partway, the names gathered so far are incomplete; the flag
        // then keeps the user from being asked about only some of them.
        bool read = false;
        try {
            for (const QString& name : statement_sheet_names(file_path_))
                if (_parse_sheet_name_date(name).isEmpty()) missing << name;
            read = true;
        } catch (...) {
        }
        if (read && !missing.isEmpty()) {
            _SheetDateConfirmDialog ask(missing, this);
            if (ask.exec() != QDialog::Accepted) return;
            pm.sheet_dates = ask.get_dates();
        }
    }
    if (p.date_source == u"manual") {
        const std::optional<QString> date = _ask_manual_date(this);
        if (!date) return;
        pm.manual_date = *date;
    }
    _run(std::move(pm));
}

void BulkImportDialog::_run(PatternMap pm) {
    drop_result();
    dups_kept_ = false;
    _set_busy(true);
    model_->set_lines({});
    summary_->clear();
    bar_->setValue(0);
    result_pat_id_ = pm.pattern.id;
    // Kept with the sheets and dates chosen for it, so that _on_store_overtaken can check and run
    // the same import again without asking for them.
    last_run_ = pm;

    // Neither object gets a parent: the dialog may go before the run ends, and
    // both are released only once the thread has finished.
    auto* thread = new QThread;
    auto* worker = new ImportWorker(file_path_, pm, db_path_, pm.pattern.id, settings_);
    // What the check found goes to the worker by direct calls, so it has to be set before the
    // thread starts.
    if (digests_) worker->set_digests(*digests_);
    worker->set_repeat_checked_through(checked_through_);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &ImportWorker::run);
    connect(worker, &ImportWorker::progress, this, &BulkImportDialog::_on_progress);
    const quint64 choice = choice_;
    connect(worker, &ImportWorker::finished, this, [this, choice](const ImportResult& r) {
        // The lines of a file or pattern chosen before the one now shown.
        if (choice != choice_) return _on_stopped();
        _on_finished(r);
    });
    connect(worker, &ImportWorker::error, this, &BulkImportDialog::_on_error);
    connect(worker, &ImportWorker::stopped, this, &BulkImportDialog::_on_stopped);
    connect(worker, &ImportWorker::finished, thread, &QThread::quit);
    connect(worker, &ImportWorker::error, thread, &QThread::quit);
    connect(worker, &ImportWorker::stopped, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this] {
        if (release_pending_ && !running()) deleteLater();
    });
    thread_ = thread;
    worker_ = worker;
    emit run_started(worker);
    thread->start();
}

void BulkImportDialog::_on_progress(int current, int total, const QString& message) {
    if (!stop_btn_->isEnabled() && running()) return;  // still queued from before the stop
    // The product is made in 64 bits: 30,000,000 of a total times 100 is 3,000,000,000, more than
    // an int holds. A total of 0 counts as 1, which avoids a division by zero.
    bar_->setValue(int(qint64(current) * 100 / std::max(total, 1)));
    status_->setText(message);
}

void BulkImportDialog::_on_finished(const ImportResult& result) {
    if (release_pending_) return;  // closed meanwhile: the result is dropped
    drop_result();
    // The signal's result is only borrowed, so the dialog keeps its own copy for the grid, the
    // duplicate question and the store.
    result_ = result;
    dups_kept_ = false;
    start_btn_->setEnabled(true);
    stop_btn_->setEnabled(false);
    _show_result();
    // Every row left out is counted with its reason, and every line of the
    // file is in one count.
    QStringList notes = left_out_notes(result.left_out) + row_account_notes(result.rows);
    if (const QString rows = row_account_text(result.rows, result.left_out); !rows.isEmpty()) notes << rows;
    // Appended to the text the run's last progress message left in the label, so that message has
    // to come before this.
    for (const QString& note : notes) status_->setText(status_->text() + QStringLiteral("  ") + note);
    // The confirm button stays off until this is answered. With yes, the job that keeps the
    // duplicates calls _offer_confirm at its end; with no, it is called right below.
    if (result_->dup_count > 0) {
        const bool keep = orvane::prompts().question(
            this, QStringLiteral("重複データが見つかりました"),
            QStringLiteral("%1件の重複データが見つかりました。\n重複データも取り込みますか？").arg(result_->dup_count),
            false);
        if (keep) return _keep_duplicates();
    }
    _offer_confirm();
}

void BulkImportDialog::_keep_duplicates() {
    _set_busy(true);
    bar_->setValue(0);
    const QString status = status_->text();
    const QString keeping = QStringLiteral("重複データを取り込み中...");
    status_->setText(keeping);
    // Runs once at the end, whatever the outcome, and tells three cases apart: dups_kept_ is set
    // on success, the status starts with the error mark on failure, and anything else was a stop.
    // The last case restores the earlier status and adds a note to it.
    auto finish = [this, status, keeping] {
        // Cleared first, because running() counts this pointer and the release test below would
        // otherwise never delete the dialog.
        dups_job_ = nullptr;
        if (release_pending_) {
            if (!running()) deleteLater();
            return;
        }
        if (!dups_kept_ && !status_->text().startsWith(QStringLiteral("エラー: ")))
            status_->setText(status + QStringLiteral("  重複データの取り込みを中止しました（重複データは取り込みません）"));
        _set_busy(false);
        bar_->setValue(100);
        _offer_confirm();
    };
    // The result is changed on a copy: 中止 leaves it as it was.
    orvane::BackgroundJob* job = orvane::BackgroundJob::start_or_run<ImportResult>(
        at_once(result_->shiwake_lines.size()), this,
        [r = *result_](orvane::TaskControl& c) mutable {
            keep_duplicates(r, &c);
            return std::move(r);
        },
        [this, status](ImportResult& kept) {
            if (!result_) return;  // withdrawn meanwhile
            drop_result();
            result_ = std::move(kept);
            // Tells _confirm to pass the store the opposite setting for duplicates, and keeps
            // _offer_confirm from saying that all lines are repeats.
            dups_kept_ = true;
            _show_result();
            status_->setText(status);
        },
        [this](const std::exception_ptr& e) {
            status_->setText(QStringLiteral("エラー: ") + orvane::text::cut(orvane::task_failure_text(e), 80));
        });
    // No job means that the work was already done within the call. No ended signal will come, so
    // the closing step is called here.
    if (!job) return finish();
    connect(job, &orvane::BackgroundJob::progress, this, [this](qint64 done, qint64 total) {
        if (total > 0) bar_->setValue(int(done * 100 / total));
    });
    connect(job, &orvane::BackgroundJob::ended, this, finish);
    dups_job_ = job;
    emit keep_started(job);
}

void BulkImportDialog::_show_result() {
    model_->set_lines(result_->shiwake_lines);
    // An account or sub-account (渋谷7654321) shows whole where the dialog has room.
    for (int c = 2; c <= 5; ++c) {
        // Fits each account column to its content, at most 180 px and never below its present
        // width. From 104 px, content of 150 gives 150, content of 260 gives 180 and content of 60
        // leaves 104.
        const int before = grid_->columnWidth(c);
        grid_->resizeColumnToContents(c);
        grid_->setColumnWidth(c, std::max(before, std::min(grid_->columnWidth(c), 180)));
    }
    // Journal lines, not statement rows: a compound entry counts each of its lines.
    summary_->setText(QStringLiteral("合計 %1 件  ／  変換済 %2 件  ／  重複 %3 件  ／  未変換 %4 件")
                          .arg(result_->total_rows)
                          .arg(result_->ok_count)
                          .arg(result_->dup_count)
                          .arg(result_->unconv_count));
}

// Also reached when a finished run belongs to an earlier choice; its lines are then treated like
// those of a stopped run.
void BulkImportDialog::_on_stopped() {
    if (release_pending_) return;
    drop_result();
    start_btn_->setEnabled(true);
    stop_btn_->setEnabled(false);
    confirm_btn_->setEnabled(false);
    status_->setText(QStringLiteral("取込を中止しました"));
    bar_->setValue(0);
}

void BulkImportDialog::_on_error(const QString& message) {
    if (release_pending_) return;
    drop_result();
    start_btn_->setEnabled(true);
    stop_btn_->setEnabled(false);
    confirm_btn_->setEnabled(false);
    status_->setText(QStringLiteral("エラー: ") + orvane::text::cut(message, 80));
    bar_->setValue(0);
}

void BulkImportDialog::_confirm() {
    // One store at a time; the run before may still be ending its thread.
    if (!result_ || storing()) return;
    // Read through another pattern than the one the file's header names:
    // its lines may be read from the wrong columns, however many it booked.
    if (const QString others = _other_pattern_names(); !others.isEmpty()) {
        // The index is in range here, since names are only given for a result whose pattern is
        // still in the list.
        const QString& used = patterns_[result_pat_idx_].pattern.name;
        if (!orvane::prompts().question(
                this, QStringLiteral("パターンの確認"),
                QStringLiteral("このファイルの見出し行はパターン%1と一致しますが、この結果はパターン「%2」で読んだものです。\n"
                               "このまま確定しますか？\n\n"
                               "「いいえ」で戻ります。「パターン:」で%1を選び、もう一度「取込開始」を押してください。")
                    .arg(others, used.isEmpty() ? QStringLiteral("—") : used),
                false))
            return;
    }
    // The store of a long statement takes seconds: on its own thread and
    // connection, with the bar and 中止; the lines are shared, not copied.
    close_pending_ = false;
    _set_busy(true);
    // Pattern editing stays off until the store reports back, so each of the four outcome handlers
    // has to enable it again.
    edit_btn_->setEnabled(false);
    bar_->setValue(0);
    auto* thread = new QThread;
    auto* store = new ImportStore(db_path_, *result_, result_pat_id_, !dups_kept_);
    store->moveToThread(thread);
    connect(thread, &QThread::started, store, &ImportStore::run);
    connect(store, &ImportStore::progress, this, &BulkImportDialog::_on_progress);
    connect(store, &ImportStore::stored, this, [this](const ImportResult& r, qint64) { _on_stored(r); });
    connect(store, &ImportStore::failed, this, &BulkImportDialog::_on_store_failed);
    connect(store, &ImportStore::stopped, this, &BulkImportDialog::_on_store_stopped);
    connect(store, &ImportStore::overtaken, this, &BulkImportDialog::_on_store_overtaken);
    connect(store, &ImportStore::overtaken, thread, &QThread::quit);
    connect(store, &ImportStore::stored, thread, &QThread::quit);
    connect(store, &ImportStore::failed, thread, &QThread::quit);
    connect(store, &ImportStore::stopped, thread, &QThread::quit);
    connect(thread, &QThread::finished, store, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this] {
        if (release_pending_ && !running()) deleteLater();
    });
    store_thread_ = thread;
    store_ = store;
    emit store_started(store);
    thread->start();
}

// Does not look at release_pending_, unlike the handlers of a run: the lines are stored by now,
// and import_done goes out even if the dialog was released. It is sent before accept, while the
// dialog is still open.
void BulkImportDialog::_on_stored(const ImportResult& stored) {
    _set_busy(false);
    edit_btn_->setEnabled(true);
    bar_->setValue(100);
    emit import_done(stored);
    accept();
}

// The result is still held, so _offer_confirm turns the button on again and the user can try the
// same store once more.
void BulkImportDialog::_on_store_failed(const std::exception_ptr& error) {
    _set_busy(false);
    edit_btn_->setEnabled(true);
    _offer_confirm();
    bar_->setValue(0);
    status_->setText(QStringLiteral("保存できませんでした（何も保存していません）"));
    // Shown as the window's own failures are: a refusal in its one box,
    // anything else logged and in the error box.
    try {
        // Thrown again to get at its type, which decides between the box for a refusal and an
        // error report with a general message.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) {
            orvane::append_error_report(orvane::describe_exception(e));
            orvane::prompts().warning(this, QStringLiteral("エラー"), orvane::failure_text(QString::fromUtf8(e.what())));
        }
    } catch (...) {
        orvane::append_error_report(orvane::describe_unknown_exception());
        orvane::prompts().warning(this, QStringLiteral("エラー"), orvane::failure_text(QStringLiteral("不明なエラー")));
    }
    // Calls the base class on purpose: the store's thread may not have ended yet, and this class's
    // own reject would then only note the wish to close and return. It comes last, so the user
    // sees the message first.
    if (close_pending_) QDialog::reject();
}

// Another import stored the same file or lines after this one was checked. The result rests on
// outdated findings, so it is dropped, and after the message the same file and pattern go through
// _check again. Only the question about a repeat can come up, not the dates.
void BulkImportDialog::_on_store_overtaken(bool file_found, const EarlierImport&, qint64 lines) {
    _set_busy(false);
    edit_btn_->setEnabled(true);
    bar_->setValue(0);
    drop_result();
    model_->set_lines({});
    summary_->clear();
    status_->setText(QStringLiteral("別の取込が先に保存しました（何も保存していません）"));
    const QString what = file_found ? QStringLiteral("同じファイル") : QStringLiteral("同じ明細 %1 件").arg(lines);
    orvane::prompts().information(
        this, QStringLiteral("別の取込が先に保存しました"),
        QStringLiteral("この取込を確かめた後に、別の取込（他のPCまたは別の画面）が%1を保存しました。\n"
                       "この取込は何も保存していません。もう一度確かめます。")
            .arg(what));
    if (close_pending_) return QDialog::reject();
    // The questions again, on what is stored now; the file, pattern and
    // sheets are still the ones of the run.
    if (last_run_) _check(*last_run_, false);
}

// The result stays, unlike after a stopped run, so the user can confirm it again without reading
// the file anew.
void BulkImportDialog::_on_store_stopped() {
    _set_busy(false);
    edit_btn_->setEnabled(true);
    _offer_confirm();
    bar_->setValue(0);
    status_->setText(QStringLiteral("保存を中止しました（何も保存していません）"));
    if (close_pending_) QDialog::reject();
}

}  // namespace tabrel
