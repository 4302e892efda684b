/*
 * Lets the user write a client's journal as a CSV file for 弥生会計, with a preview of the first rows
 * and the line count. The constructor builds the widgets and starts a preview; refresh_preview()
 * repeats it for the current choices. An export runs in two passes: do_export() plans what would
 * be written, export_planned() asks about the period and overwriting and then starts the writing,
 * and finish_export() records the history and reports. Long work goes to a background job, with
 * preview_job_ and export_job_ naming the current one. Each job's ended handler compares itself
 * with that member first, so a replaced job leaves the window alone.
 */
#include "orvane/workspace/yayoi_export_dialog.h"
#include "orvane/core/own_transfer.h"
#include "orvane/core/export_log.h"
#include "orvane/core/export_period.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/journal_views.h"

#include "orvane/platform/clock.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

using orvane::sql::Database;
using orvane::sql::OpenMode;

namespace tabrel {

namespace {

const QString kToggleClosed = QStringLiteral("▶ 取込バッチを絞り込む（任意）");
const QString kToggleOpen = QStringLiteral("▼ 取込バッチを絞り込む（任意）");
// Bounds both the rows the exporter formats for the preview and the rows the table shows.
constexpr int kPreviewRows = 20;

// Takes the first field of a CSV row and gives the row's background. The three compound flags get
// shades of blue and a single slip gets green; anything else falls to white, which the legend in
// the preview's summary calls a normal entry. Change the colours and that legend together.
QColor flag_colour(const QString& flag) {
    if (flag == QLatin1String(FLAG_SINGLE_DEN)) return QColor(QStringLiteral("#EAF3DE"));
    if (flag == QLatin1String(FLAG_COMP_FIRST)) return QColor(QStringLiteral("#E6F1FB"));
    if (flag == QLatin1String(FLAG_COMP_MID)) return QColor(QStringLiteral("#F0F6FD"));
    if (flag == QLatin1String(FLAG_COMP_LAST)) return QColor(QStringLiteral("#E8F4FE"));
    return QColor(QStringLiteral("#FFFFFF"));
}

// The frame has no parent yet; the layout it is added to gives it one, which then owns it.
QFrame* hline(const QString& colour) {
    auto* f = new QFrame;
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Plain);
    orvane::theme::apply(f, orvane::theme::Role::LineColour, {colour});
    return f;
}

// Stored names may come from Windows; either separator ends the folder.
QString base_name(const QString& path) {
    // lastIndexOf gives -1 for a separator that does not occur, so the larger value is the last
    // one of either kind. For "C:\in\a.csv" that is 5 and mid(6) gives "a.csv"; with no separator
    // the whole text comes back.
    const qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return cut < 0 ? path : path.mid(cut + 1);
}

// The accounting method stored for the client (keiri_hoshiki); empty when
// none. An exempt client books 税込 whatever is stored.
QString client_keiri(const QString& db_path) {
    if (orvane::client_exempt(db_path)) return QStringLiteral("税込経理");
    try {
        Database db = Database::open(db_path, OpenMode::ReadOnly);
        if (!db.has_table(QStringLiteral("client_settings"))) return QString();
        return db.scalar(QStringLiteral("SELECT value FROM client_settings WHERE key = 'keiri_hoshiki'")).toString().trimmed();
    } catch (const std::exception&) {
        // A database that cannot be read counts as no stored method, which leaves the dialog on
        // its first choice, 税込経理, instead of keeping it from opening.
        return QString();
    }
}

// Lines the selection passed over: they name lines, as the warnings do.
QString skipped_lines_text(int n) { return QStringLiteral("スキップ: %1 行（出力済み・ゴミ箱・未変換）").arg(n); }

// Database errors carry their text as a QString through message(); for other exceptions the bytes
// of what() are read as UTF-8. The pointer form of dynamic_cast gives null for another type, where
// the reference form would throw.
QString error_text(const std::exception& e) {
    if (const auto* s = dynamic_cast<const orvane::sql::Error*>(&e)) return s->message();
    return QString::fromUtf8(e.what());
}


// One row of the export history for a written file, so that every history
// view lists it under the file's name with its total and, as for every other
// export, the rows the file holds. A history table made by the stand-alone
// window's own schema has only the first columns.
void record_history(const QString& db_path, const ExportResult& r) {
    Database con = Database::open(db_path, OpenMode::ReadWrite);
    // The category column tells the two schemas apart. With it the shared export log writes the
    // row; without it a plain INSERT fills the three columns named below, and the total is not
    // stored.
    if (con.columns(QStringLiteral("output_hist")).contains(QStringLiteral("category"))) {
        orvane::export_log::record(con, QStringLiteral("Excel/CSV仕訳"), QStringLiteral("Excel/CSV仕訳"),
                                   base_name(r.filepath), r.total_rows, double(r.total_amount));
        return;
    }
    con.execute(QStringLiteral("INSERT INTO output_hist (output_at, filename, row_count) VALUES (?, ?, ?)"),
                {orvane::clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), base_name(r.filepath), r.total_rows});
}

// The aggregate entries of the chosen batches that the export passes over
// whole, for holding unconverted lines beside converted ones; none when they
// cannot be read.
QStringList batch_warnings(const QString& db_path, const std::optional<QList<qint64>>& hist_ids,
                           const orvane::TaskControl* control) {
    QStringList out;
    try {
        Database con = Database::open(db_path, OpenMode::ReadOnly);
        const orvane::InterruptOnCancel stop(con, control);
        // A comparison yields 0 or 1 in SQLite, so SUM over it counts the matching lines. A batch
        // with 3 lines 'unconv' and 7 'ok' gives unconv 3, ok 7 and n 10; n also counts lines with
        // any other status.
        QString sql = QStringLiteral(
            "SELECT rawdata_hist_id, SUM(status = 'unconv') AS unconv, SUM(status = 'ok') AS ok, COUNT(*) AS n"
            " FROM conv_shiwake WHERE compound_rule_id < 0");
        QVariantList params;
        // No list means no filter on the batch. The ids are bound through one placeholder each, so
        // marks and params must grow together.
        if (hist_ids) {
            QStringList marks;
            for (qint64 id : *hist_ids) {
                marks << QStringLiteral("?");
                params << QVariant::fromValue(id);
            }
            sql += QStringLiteral(" AND rawdata_hist_id IN (%1)").arg(marks.join(','));
        }
        sql += QStringLiteral(" GROUP BY rawdata_hist_id ORDER BY rawdata_hist_id");
        auto st = con.prepare(sql);
        st.bind_all(params);
        while (st.step()) {
            // Both counts must be above zero: a batch wholly converted or wholly unconverted gets
            // no warning here.
            if (st.integer("unconv") > 0 && st.integer("ok") > 0)
                out << QStringLiteral("  ⚠ 取込ID %1: 未変換 %2/%3 行あり → 集計複合仕訳グループ全体をスキップ")
                           .arg(st.integer("rawdata_hist_id"))
                           .arg(st.integer("unconv"))
                           .arg(st.integer("n"));
        }
    } catch (const std::exception&) {
        // Warnings gathered before the failure are dropped too, so the preview does not show part
        // of a list as if it were whole.
        out.clear();
    }
    // A query broken off by 中止 can end as an exception that the handler above swallows. Checking
    // the control afterwards, outside the try, keeps a cancelled run from passing as one without
    // warnings.
    if (control && control->cancelled()) throw orvane::TaskCancelled{};
    return out;
}

// What the preview shows: the warnings, the counts and the first rows as fields.
struct Counted {
    // These three travel from the worker to the window's thread in one piece, so the table and the
    // summary come from the same run. total counts all the rows of the export, while lines holds
    // just the formatted ones.
    QStringList warnings;
    int total = 0;
    std::vector<orvane::csv::Record> lines;
};

// What an export would write, and the written entries by their date.
struct Planned {
    ExportResult plan;
    // Filled by the exporter's plan() through a pointer; export_planned() hands its written dates
    // to the period question.
    orvane::DateFilter probe;
};

// The outcome of the writing run together with the filter it ran under, whose left_out count
// finish_export() reports.
struct Written {
    ExportResult result;
    orvane::DateFilter dates;
};

// Work on a journal of this many lines is short enough for the window's thread.
bool short_work(const QString& db_path) { return at_once(journal_extent(db_path)); }

const char* const kCounting = "出力行数を数えています…";

}  // namespace

// The order of construction matters: the batch panel is built before the option widgets, and the
// first preview starts at the very end, since it reads the options and writes to the table, the
// summary and the progress row. Changing an option does not recount by itself; a batch tick or
// プレビュー更新 does, and an export reads the options again.
YayoiExportDialog::YayoiExportDialog(const QString& db_path, const std::optional<QList<qint64>>& hist_ids,
                                     QWidget* parent, const orvane::SettingsMap& settings)
    : QDialog(parent), db_path_(db_path), hist_ids_(hist_ids) {
    setWindowTitle(QStringLiteral("弥生会計 CSV出力"));
    resize(640, 520);

    auto* root = new QVBoxLayout(this);
    root->setSpacing(8);
    root->setContentsMargins(12, 12, 12, 12);

    // Output path
    auto* path_row = new QHBoxLayout;
    auto* path_label = new QLabel(QStringLiteral("出力先:"));
    orvane::theme::apply(path_label, orvane::theme::Role::FieldTitle);
    path_edit_ = new QLineEdit;
    path_edit_->setObjectName(QStringLiteral("path_edit"));
    path_edit_->setPlaceholderText(QStringLiteral("保存先ファイルを選択してください"));
    orvane::theme::apply(path_edit_, orvane::theme::Role::PathEdit);
    path_edit_->setText(QDir(QDir::homePath()).filePath(
        QStringLiteral("Downloads/yayoi_import_%1.csv").arg(orvane::clock().today().toString(QStringLiteral("yyyyMMdd")))));
    auto* browse_btn = new QPushButton(QStringLiteral("参照..."));
    browse_btn->setObjectName(QStringLiteral("browse_btn"));
    orvane::theme::apply(browse_btn, orvane::theme::Role::ExportButton);
    path_row->addWidget(path_label);
    path_row->addWidget(path_edit_, 1);
    path_row->addWidget(browse_btn);
    root->addLayout(path_row);
    connect(browse_btn, &QPushButton::clicked, this, &YayoiExportDialog::browse);

    // Batch filter
    toggle_ = new QPushButton(kToggleClosed);
    toggle_->setObjectName(QStringLiteral("batch_toggle"));
    toggle_->setCheckable(true);
    orvane::theme::apply(toggle_, orvane::theme::Role::DetailsToggle);
    root->addWidget(toggle_);
    panel_ = new QWidget;
    panel_->setObjectName(QStringLiteral("batch_panel"));
    // keiri_, hasu_ and the other options do not exist yet, so nothing in here may lead to
    // refresh_preview(), which reads them through config().
    build_batch_panel(panel_);
    panel_->setVisible(false);
    root->addWidget(panel_);
    connect(toggle_, &QPushButton::toggled, this, [this](bool on) {
        panel_->setVisible(on);
        toggle_->setText(on ? kToggleOpen : kToggleClosed);
        adjustSize();
    });

    // Options
    auto* opts = new QHBoxLayout;
    opts->setSpacing(12);
    // The position of an entry is its meaning: config() turns the index into the exporter's value.
    // A reordered or added entry here, in hasu_ or in kessan_ needs the same change in the arrays
    // there.
    keiri_ = new QComboBox;
    keiri_->setObjectName(QStringLiteral("keiri_combo"));
    keiri_->addItems({QStringLiteral("税込経理"), QStringLiteral("税抜経理")});
    keiri_->setFixedWidth(100);
    // The client's own accounting method: a 税抜経理 client would otherwise
    // get no tax amounts unless the user noticed.
    if (client_keiri(db_path_) == QStringLiteral("税抜経理")) keiri_->setCurrentIndex(1);
    // An exempt client's file is 税込 whatever is chosen: the choice is not offered.
    if (orvane::client_exempt(db_path_)) {
        keiri_->setEnabled(false);
        keiri_->setToolTip(QStringLiteral("免税事業者は消費税を区分しないため、税込経理で書き出します。"));
    }
    hasu_ = new QComboBox;
    hasu_->setObjectName(QStringLiteral("hasu_combo"));
    hasu_->addItems({QStringLiteral("切り捨て"), QStringLiteral("四捨五入"), QStringLiteral("切り上げ")});
    hasu_->setFixedWidth(88);
    // The rounding the other writers use, so that one client's files agree.
    const QString hasu = orvane::statement_store::hasu_type(settings);
    // The indexes follow the items above: "ceil" picks 切り上げ, "round" picks 四捨五入, and any other
    // setting falls to 切り捨て.
    hasu_->setCurrentIndex(hasu == QStringLiteral("ceil") ? 2 : hasu == QStringLiteral("round") ? 1 : 0);
    use_denno_ = new QCheckBox(QStringLiteral("伝票番号:"));
    use_denno_->setObjectName(QStringLiteral("denno_check"));
    denno_start_ = new QSpinBox;
    denno_start_->setObjectName(QStringLiteral("denno_spin"));
    denno_start_->setRange(1, 999999);
    denno_start_->setValue(1);
    denno_start_->setFixedWidth(60);
    denno_start_->setEnabled(false);
    // The start number can be edited just while the box is ticked. This is one reason why
    // end_busy() restores each widget's earlier state and does not simply enable them all.
    connect(use_denno_, &QCheckBox::toggled, denno_start_, &QSpinBox::setEnabled);
    bumon_ = new QLineEdit;
    bumon_->setObjectName(QStringLiteral("bumon_edit"));
    bumon_->setPlaceholderText(QStringLiteral("部門（任意）"));
    bumon_->setFixedWidth(90);
    kessan_ = new QComboBox;
    kessan_->setObjectName(QStringLiteral("kessan_combo"));
    kessan_->addItems({QStringLiteral("通常仕訳"), QStringLiteral("中間決算"), QStringLiteral("本決算")});
    kessan_->setFixedWidth(88);
    only_ok_ = new QCheckBox(QStringLiteral("未変換を除外"));
    only_ok_->setObjectName(QStringLiteral("only_ok_check"));
    only_ok_->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{keiri_, hasu_, use_denno_, denno_start_, bumon_, kessan_, only_ok_}) {
        orvane::theme::apply(w, orvane::theme::Role::Small);
        opts->addWidget(w);
    }
    opts->addStretch();
    root->addLayout(opts);

    root->addWidget(hline(QStringLiteral("#EEEEEE")));

    // Preview
    table_ = new QTableWidget(0, 6);
    table_->setObjectName(QStringLiteral("preview_table"));
    table_->setHorizontalHeaderLabels({QStringLiteral("識別"), QStringLiteral("日付"), QStringLiteral("借方科目"),
                                       QStringLiteral("借方補助"), QStringLiteral("貸方科目"),
                                       QStringLiteral("摘要（金額）")});
    table_->horizontalHeader()->setStretchLastSection(true);
    // A long 摘要 stays on its one line and is cut in its middle: the amount
    // at its end stays in sight.
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    orvane::theme::apply(table_, orvane::theme::Role::ExportTable);
    root->addWidget(table_, 1);

    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("summary_label"));
    orvane::theme::apply(summary_, orvane::theme::Role::ExportSummary);
    summary_->setWordWrap(true);
    root->addWidget(summary_);

    // A job's progress and 中止; hidden while none runs.
    busy_row_ = new QWidget;
    busy_row_->setObjectName(QStringLiteral("busy_row"));
    auto* busy = new QHBoxLayout(busy_row_);
    busy->setContentsMargins(0, 0, 0, 0);
    busy_label_ = new QLabel;
    orvane::theme::apply(busy_label_, orvane::theme::Role::ExportSummary);
    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("progress_bar"));
    // A range of 0 to 0 makes Qt draw a moving bar without a percentage; set_busy() gives it a
    // real scale once a total is known.
    bar_->setRange(0, 0);
    stop_btn_ = new QPushButton(QStringLiteral("中止"));
    stop_btn_->setObjectName(QStringLiteral("stop_btn"));
    orvane::theme::apply(stop_btn_, orvane::theme::Role::ExportButtonSmall);
    busy->addWidget(busy_label_);
    busy->addWidget(bar_, 1);
    busy->addWidget(stop_btn_);
    busy_row_->hide();
    root->addWidget(busy_row_);

    root->addWidget(hline(QStringLiteral("#DDD")));

    // Buttons
    auto* buttons = new QHBoxLayout;
    auto* refresh = new QPushButton(QStringLiteral("プレビュー更新"));
    refresh->setObjectName(QStringLiteral("refresh_btn"));
    orvane::theme::apply(refresh, orvane::theme::Role::ExportButtonSmall);
    auto* close_btn = new QPushButton(QStringLiteral("閉じる"));
    close_btn->setObjectName(QStringLiteral("close_btn"));
    orvane::theme::apply(close_btn, orvane::theme::Role::PlainButton);
    auto* export_btn = new QPushButton(QStringLiteral("CSV出力"));
    export_btn->setObjectName(QStringLiteral("export_btn"));
    orvane::theme::apply(export_btn, orvane::theme::Role::ConfirmButtonLarge);
    buttons->addWidget(refresh);
    buttons->addStretch();
    buttons->addWidget(close_btn);
    buttons->addWidget(export_btn);
    root->addLayout(buttons);
    connect(refresh, &QPushButton::clicked, this, &YayoiExportDialog::refresh_preview);
    connect(close_btn, &QPushButton::clicked, this, &YayoiExportDialog::reject);
    connect(export_btn, &QPushButton::clicked, this, &YayoiExportDialog::do_export);
    // Cancelling is a request: the job goes on until it notices, and its ended handler then puts
    // the row away. The button is disabled and the label changed meanwhile, so the user sees that
    // the press was taken.
    connect(stop_btn_, &QPushButton::clicked, this, [this] {
        for (orvane::BackgroundJob* job : {preview_job_.data(), export_job_.data()})
            if (job) job->cancel();
        if (export_job_ && export_job_->control().in_final_step()) return;  // the file is being written
        stop_btn_->setEnabled(false);
        busy_label_->setText(QStringLiteral("中止しています…"));
    });
    // The export's choices wait while it runs.
    busy_off_ = {path_edit_, browse_btn, toggle_, panel_, keiri_, hasu_, use_denno_, denno_start_,
                 bumon_, kessan_, only_ok_, refresh, export_btn};

    // Comes last because a short journal is counted right here, before the constructor returns,
    // and the result goes straight into the table and the summary.
    refresh_preview();
}

// Fills the panel with one checkbox per import batch, newest first, and records each in batches_,
// which chosen_hist_ids() and set_all_batches() work from. With no batches to list, batches_ stays
// empty and a label stands in for the buttons and the list.
void YayoiExportDialog::build_batch_panel(QWidget* panel) {
    auto* lay = new QVBoxLayout(panel);
    lay->setContentsMargins(0, 4, 0, 0);
    lay->setSpacing(3);

    struct Batch {
        qint64 id;
        QString text;
    };
    // The rows are collected before any widget is made, so a failed read leaves no half-built
    // list, and the number of rows is known for the height below.
    QList<Batch> rows;
    try {
        Database con = Database::open(db_path_, OpenMode::ReadOnly);
        auto st = con.prepare(QStringLiteral(
            "SELECT id, filename, loaded_at, ok_count, total_rows FROM rawdata_file_hist ORDER BY loaded_at DESC"));
        while (st.step())
            rows.append({st.integer("id"), QStringLiteral("%1  %2  (%3/%4件)")
                                               .arg(orvane::text::cut(st.text("loaded_at"), 16),
                                                    base_name(st.text("filename")))
                                               .arg(st.integer("ok_count"))
                                               .arg(st.integer("total_rows"))});
    } catch (const std::exception&) {
        // A failed read looks like an empty history: the label is shown and the export runs
        // without a batch filter.
        rows.clear();
    }

    if (rows.isEmpty()) {
        lay->addWidget(new QLabel(QStringLiteral("取込ファイルがありません")));
        return;
    }

    auto* sel_row = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("全選択"));
    all->setObjectName(QStringLiteral("select_all_btn"));
    auto* none = new QPushButton(QStringLiteral("全解除"));
    none->setObjectName(QStringLiteral("select_none_btn"));
    for (QPushButton* b : {all, none}) {
        b->setFixedHeight(22);
        orvane::theme::apply(b, orvane::theme::Role::SelectButton);
        sel_row->addWidget(b);
    }
    sel_row->addStretch();
    lay->addLayout(sel_row);
    connect(all, &QPushButton::clicked, this, [this] { set_all_batches(true); });
    connect(none, &QPushButton::clicked, this, [this] { set_all_batches(false); });

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("batch_scroll"));
    scroll->setWidgetResizable(true);
    orvane::theme::apply(scroll, orvane::theme::Role::OptionsScroll);
    // Roughly one line of 26 pixels per batch, up to a limit. Three batches give 90 and five give
    // 142; six would need 168 and are held at 150, where the list scrolls.
    scroll->setFixedHeight(std::min(26 * int(rows.size()) + 12, 150));
    auto* inner = new QWidget;
    auto* inner_lay = new QVBoxLayout(inner);
    for (const Batch& b : rows) {
        auto* box = new QCheckBox(b.text);
        orvane::theme::apply(box, orvane::theme::Role::Small);
        box->setProperty("hist_id", b.id);
        // Without a list from the caller every batch starts ticked, otherwise just the listed
        // ones. The tick is set before toggled is connected below, so building the list starts no
        // preview.
        box->setChecked(!hist_ids_ || hist_ids_->contains(b.id));
        inner_lay->addWidget(box);
        batches_.append({box, b.id});
        connect(box, &QCheckBox::toggled, this, &YayoiExportDialog::refresh_preview);
    }
    inner_lay->addStretch();
    scroll->setWidget(inner);
    lay->addWidget(scroll);
}

void YayoiExportDialog::set_all_batches(bool ticked) {
    // One refresh for the whole change.
    bool changed = false;
    for (const auto& [box, id] : batches_) {
        // A box already in the wanted state is passed over, so pressing 全選択 with everything ticked
        // starts no new count.
        if (box->isChecked() == ticked) continue;
        // Blocks the box's toggled signal for this round of the loop; otherwise each changed box
        // would start a preview of its own and cancel the one before.
        const QSignalBlocker block(box);
        box->setChecked(ticked);
        changed = true;
    }
    if (changed) refresh_preview();
}

// Turns the widgets into the settings the exporter is built with. The preview, the plan and the
// writing each take a fresh map, so a run works from the choices as they stood when it began.
QVariantMap YayoiExportDialog::config() const {
    static const char* const keiri[] = {"zeikomi", "zeinuki"};
    static const char* const hasu[] = {"floor", "round", "ceil"};
    static const char* const kessan[] = {"", "中決", "本決"};
    // currentIndex() is -1 when a combo box has no selection; the clamp turns that into the first
    // entry and keeps each index inside its array. The kessan values are read as UTF-8 because
    // they hold Japanese text, the other two as Latin-1.
    return {
        {QStringLiteral("keiri_type"), QString::fromLatin1(keiri[std::clamp(keiri_->currentIndex(), 0, 1)])},
        {QStringLiteral("hasu_type"), QString::fromLatin1(hasu[std::clamp(hasu_->currentIndex(), 0, 2)])},
        {QStringLiteral("use_denno"), use_denno_->isChecked()},
        {QStringLiteral("denno_start"), denno_start_->value()},
        {QStringLiteral("bumon_name"), bumon_->text()},
        {QStringLiteral("kessan_mode"), QString::fromUtf8(kessan[std::clamp(kessan_->currentIndex(), 0, 2)])},
        {QStringLiteral("output_only_ok"), only_ok_->isChecked()},
    };
}

std::optional<QList<qint64>> YayoiExportDialog::chosen_hist_ids() const {
    QList<qint64> ticked;
    for (const auto& [box, id] : batches_)
        if (box->isChecked()) ticked << id;
    // No tick at all means the same as every tick: no filter. Of four batches, ticking two returns
    // those two ids, while ticking none or all four returns nullopt and the whole journal is
    // taken.
    if (ticked.isEmpty() || ticked.size() == batches_.size()) return std::nullopt;
    return ticked;
}

void YayoiExportDialog::refresh_preview() {
    // An export has the progress row and the choices to itself; its ended handler calls this again
    // when the dialog stays open.
    if (export_job_) return;
    // A newer choice counts afresh.
    if (preview_job_) {
        // Cancelled and forgotten at once. When the old job ends later, its handler finds that
        // preview_job_ is no longer itself and returns, so it cannot hide the row that now belongs
        // to the newer job.
        preview_job_->cancel();
        preview_job_ = nullptr;
    }
    // The database path and the choices are read here, on the window's thread, and copied into the
    // job. The worker must not touch the widgets, so its lambda captures these values and not the
    // dialog.
    const QString db = db_path_;
    const QVariantMap cfg = config();
    const auto hist = chosen_hist_ids();
    orvane::BackgroundJob* job = orvane::BackgroundJob::start_or_run<Counted>(
        short_work(db), this,
        [db, cfg, hist](orvane::TaskControl& c) {
            Counted out;
            out.warnings = batch_warnings(db, hist, &c);
            // Only the rows shown are formatted; the count takes every row.
            YayoiCsvExporter writer(db, cfg);
            writer.set_control(&c);
            const YayoiCsvExporter::Preview preview = writer.preview(kPreviewRows, hist);
            // The count comes from the exporter and not from the parsed text, which holds the
            // first rows alone.
            out.total = preview.counts.total_rows;
            for (auto& rec : orvane::csv::parse(preview.text, ','))
                if (!(rec.empty() || (rec.size() == 1 && rec[0].isEmpty()))) out.lines.push_back(std::move(rec));
            return out;
        },
        [this](Counted& c) {
            const int total = c.total;
            const int shown = std::min(int(c.lines.size()), kPreviewRows);
            table_->clearContents();
            table_->setRowCount(shown);
            for (int r = 0; r < shown; ++r) {
                const auto& f = c.lines[r];
                // A record with too few fields keeps its row in the table but leaves it blank; the
                // fixed positions read below go up to 16.
                if (int(f.size()) < YAYOI_COL_COUNT) continue;
                // Field 8 is the debit amount and field 14 the credit amount. A line of a compound
                // entry can carry just one side: with "0" in field 8 and "5500" in field 14, 5500
                // is shown.
                QString amount = f[8];
                if (amount.isEmpty() || amount == QLatin1String("0")) amount = f[14];
                QString last = f[16];
                if (!amount.isEmpty() && amount != QLatin1String("0")) {
                    // An amount that does not parse as a number is shown as it stands in the row,
                    // after the yen sign.
                    bool ok = false;
                    const double v = amount.toDouble(&ok);
                    last += QStringLiteral("  ¥") + (ok ? orvane::text::yen(v) : amount);
                }
                const QStringList cells = {f[0], f[3], f[4], f[5], f[10], last};
                const QColor colour = flag_colour(f[0]);
                for (int col = 0; col < cells.size(); ++col) {
                    auto* item = new QTableWidgetItem(cells[col]);
                    item->setBackground(colour);
                    table_->setItem(r, col, item);
                }
            }
            QString summary = QStringLiteral("出力行数: %1 行  ／  （白=通常仕訳  緑=単票伝票  青=複合仕訳）").arg(total);
            // With 57 rows and 20 shown, a second line gives both figures. When everything is in
            // the table the count above is enough.
            if (total > shown) {
                const QLocale ja(QLocale::Japanese);
                summary += '\n' + QStringLiteral("先頭 %1 行を表示（全 %2 行）").arg(ja.toString(shown), ja.toString(total));
            }
            if (!c.warnings.isEmpty()) summary += '\n' + c.warnings.join('\n');
            summary_->setText(summary);
        },
        [this](const std::exception_ptr& e) {
            summary_->setText(QStringLiteral("プレビューエラー: %1").arg(orvane::task_failure_text(e)));
        });
    // No job comes back when the work was done on the spot: the result is already on screen and
    // there is no progress to follow.
    if (!job) return;
    preview_job_ = job;
    // The bar's row says it; the summary waits for the figures.
    summary_->clear();
    set_busy(QString::fromUtf8(kCounting), job);
    connect(job, &orvane::BackgroundJob::ended, this, [this, job] {
        if (preview_job_ != job) return;
        preview_job_ = nullptr;
        end_busy();
        // The summary was cleared at the start, and both the result and the error handler write to
        // it. If it is still empty when the job ends, neither ran, so the count was stopped.
        if (summary_->text().isEmpty())
            summary_->setText(QStringLiteral("出力行数の計算を中止しました（「プレビュー更新」で数え直します）"));
    });
}

// Shows the progress row for a job and follows its progress signal. A preview and an export share
// this row, so whoever calls it must see that end_busy() runs when the last job ends. Disabling
// the choices is left to the export's callers.
void YayoiExportDialog::set_busy(const QString& text, orvane::BackgroundJob* job) {
    busy_label_->setText(text);
    bar_->setRange(0, 0);
    stop_btn_->setEnabled(true);
    busy_row_->show();
    connect(job, &orvane::BackgroundJob::progress, this, [this, job](qint64 done, qint64 total) {
        if (job->control().in_final_step()) {
            // Past its last point of return: the file and its lines go through together.
            busy_label_->setText(QStringLiteral("ファイルを書き込んでいます…"));
            stop_btn_->setEnabled(false);
            bar_->setRange(0, 0);
            return;
        }
        // No total is known yet, so the bar keeps moving without a scale; this also keeps the
        // division below from a zero divisor.
        if (total <= 0) return;
        bar_->setRange(0, 1000);
        // The scale is in thousandths, multiplied first because the division drops fractions: 250
        // of 2000 lines gives 250 * 1000 / 2000 = 125, an eighth of the bar.
        bar_->setValue(int(std::clamp<qint64>(done * 1000 / total, 0, 1000)));
    });
}

// Hides the progress row and gives the choices back as they were before the export. A widget
// without the stored property was not disabled by an export, so after a preview this just hides
// the row.
void YayoiExportDialog::end_busy() {
    busy_row_->hide();
    for (QWidget* w : std::as_const(busy_off_)) {
        const QVariant was = w->property("enabled_before_export");
        if (was.isValid()) {
            w->setEnabled(was.toBool());
            // Setting an invalid QVariant removes the property, so a later call does not bring
            // back an outdated state.
            w->setProperty("enabled_before_export", QVariant());
        }
    }
}

// Runs for 閉じる, and for Escape and the window's close button, which QDialog sends here as well. A
// preview is dropped at once, but a running export keeps the dialog open until its job has ended.
void YayoiExportDialog::reject() {
    if (preview_job_) {
        preview_job_->cancel();
        preview_job_ = nullptr;
    }
    if (export_job_) {
        // What is written goes through; a run not yet writing stops.
        export_job_->cancel();
        // The ended handler of the export job reads this and closes the dialog then, without the
        // message about a stopped export or a new preview.
        close_pending_ = true;
        return;
    }
    QDialog::reject();
}

void YayoiExportDialog::browse() {
    const QString chosen = orvane::prompts().save_file_name(this, QStringLiteral("出力先を選択"), path_edit_->text(),
                                                            QStringLiteral("CSV (*.csv);;テキスト (*.txt)"));
    // An empty name means the file dialog was cancelled; the path already entered stays.
    if (!chosen.isEmpty()) path_edit_->setText(chosen);
}

namespace {

// Nothing to write: no file, and the dialog stays for other choices.
void tell_nothing(QWidget* parent, const ExportResult& r) {
    QStringList lines = {QStringLiteral("書き出す仕訳がありません。ファイルは作成していません。"),
                         skipped_lines_text(r.skipped_count)};
    // Five warnings at most, so that a long list does not outgrow the message box.
    if (!r.warnings.isEmpty()) lines << QString() << QStringLiteral("警告:") << r.warnings.mid(0, 5);
    orvane::prompts().information(parent, QStringLiteral("CSV出力"), lines.join('\n'));
}

}  // namespace

// The first pass of an export: it writes no file and hands its findings to export_planned(), which
// asks the questions and starts the second pass. The path is checked before any work begins.
void YayoiExportDialog::do_export() {
    const QString path = path_edit_->text().trimmed();
    if (path.isEmpty()) {
        orvane::prompts().warning(this, QStringLiteral("出力先未指定"), QStringLiteral("出力先ファイルを指定してください。"));
        return;
    }
    if (export_job_) return;
    // The plan counts afresh.
    if (preview_job_) {
        preview_job_->cancel();
        preview_job_ = nullptr;
        // The dropped preview's ended handler will return early, so the progress row has to be put
        // away here. A plan that runs on the spot shows no row of its own to replace it.
        end_busy();
    }
    // What the file would hold, before anything is asked: an export of
    // nothing offers no file for replacing, and the entries dated outside the
    // client's period are counted.
    const QString db = db_path_;
    const QVariantMap cfg = config();
    const auto hist = chosen_hist_ids();
    orvane::BackgroundJob* job = orvane::BackgroundJob::start_or_run<Planned>(
        short_work(db), this,
        [db, cfg, hist](orvane::TaskControl& c) {
            Planned out;
            YayoiCsvExporter writer(db, cfg);
            writer.set_control(&c);
            out.plan = writer.plan(hist, std::nullopt, &out.probe);
            return out;
        },
        [this](Planned& p) { export_planned(p.plan, p.probe); },
        [this](const std::exception_ptr& e) { show_export_failure(e); });
    if (!job) return;
    export_job_ = job;
    set_busy(QStringLiteral("出力する仕訳を確かめています…"), job);
    for (QWidget* w : std::as_const(busy_off_)) {
        // The state is stored before the widget is disabled. The start number without its tick and
        // an exempt client's accounting method are disabled already and must come back that way.
        w->setProperty("enabled_before_export", w->isEnabled());
        w->setEnabled(false);
    }
    connect(job, &orvane::BackgroundJob::ended, this, [this, job] {
        // When export_planned() has started the writing job, export_job_ names that one. Cleaning
        // up here would enable the choices and hide the row in the middle of the writing. If the
        // user declined a question, the plan is still current and the window is released below.
        if (export_job_ != job) return;  // the export itself has started
        export_job_ = nullptr;
        end_busy();
        if (close_pending_) {
            // The base class is called directly because the dialog's own reject() is for a request
            // to close; the visibility check passes over a dialog that is closed already.
            if (isVisible()) QDialog::reject();
            return;
        }
        if (job->cancelled())
            orvane::prompts().information(this, QStringLiteral("CSV出力"),
                                          QStringLiteral("出力を中止しました。ファイルは作成していません。"));
        refresh_preview();
    });
}

// The second pass. It can be reached with the plan's background job still ending or straight from
// do_export() after a plan on the spot, and the state of export_job_ tells the two apart.
void YayoiExportDialog::export_planned(const ExportResult& plan, const orvane::DateFilter& probe) {
    if (plan.total_rows == 0 && plan.transfers == 0) return tell_nothing(this, plan);
    const QString title = QStringLiteral("CSV出力");
    // Only lines another statement wrote already: no file, nothing to ask.
    const bool file = plan.total_rows > 0;
    // Without a file the period question is skipped and the default RangeChoice is used; its go
    // must be true for the run to reach export_() and settle the transfer lines.
    const orvane::RangeChoice range =
        file ? orvane::choose_export_range(this, title, orvane::stored_export_period(db_path_, true), probe.written)
             : orvane::RangeChoice{};
    if (!range.go) return;
    const QString path = path_edit_->text().trimmed();
    // Written lines leave the table, so an earlier file may be their only copy.
    if (file && QFileInfo::exists(path) &&
        !orvane::prompts().question(this, QStringLiteral("上書き確認"),
                                    QStringLiteral("「%1」は既に存在します。\n上書きしますか？").arg(QFileInfo(path).fileName()),
                                    false))
        return;
    // Taken again from the widgets because the writing is a run of its own, with its own exporter;
    // it does not reuse the plan's figures.
    const QString db = db_path_;
    const QVariantMap cfg = config();
    const auto hist = chosen_hist_ids();
    const std::optional<orvane::DateRange> within = range.within;
    orvane::BackgroundJob* job = orvane::BackgroundJob::start_or_run<Written>(
        short_work(db), this,
        [db, cfg, hist, path, within](orvane::TaskControl& c) {
            Written out;
            YayoiCsvExporter writer(db, cfg);
            writer.set_control(&c);
            // The filter starts from the chosen range, or from no range, and is passed by pointer,
            // so what it counts during the writing comes back beside the result.
            out.dates = orvane::DateFilter(within);
            out.result = writer.export_(path, hist, std::nullopt, &out.dates);
            return out;
        },
        [this](Written& w) { finish_export(w.result, w.dates); },
        [this](const std::exception_ptr& e) { show_export_failure(e); });
    if (!job) return;
    const bool waiting = export_job_ != nullptr;  // the plan's run is still ending
    export_job_ = job;
    set_busy(QStringLiteral("出力しています…"), job);
    // After a background plan the choices are disabled already and their earlier state is stored.
    // Storing it again would record "disabled" for all of them, and end_busy() would then leave
    // them locked.
    if (!waiting)
        for (QWidget* w : std::as_const(busy_off_)) {
            w->setProperty("enabled_before_export", w->isEnabled());
            w->setEnabled(false);
        }
    connect(job, &orvane::BackgroundJob::ended, this, [this, job] {
        if (export_job_ != job) return;
        export_job_ = nullptr;
        end_busy();
        if (close_pending_) {
            if (isVisible()) QDialog::reject();
            return;
        }
        if (!isVisible()) return;  // done: the dialog closed with the completion
        if (job->cancelled())
            orvane::prompts().information(this, QStringLiteral("CSV出力"),
                                          QStringLiteral("出力を中止しました。ファイルは作成していません。"));
        refresh_preview();
    });
}

// Sorts the outcome into three: lines settled without a file, nothing written, or a file. The
// first and the last announce the result through export_done and close the dialog; the second
// leaves it open for other choices.
void YayoiExportDialog::finish_export(const ExportResult& r, const orvane::DateFilter& dates) {
    result_ = r;
    // Must come before the plain check for no rows, which would report a run that settled
    // transfers as one that did nothing.
    if (r.total_rows == 0 && r.transfers > 0) {
        // No file and no history: the lines left as written.
        orvane::prompts().information(this, QStringLiteral("出力完了"),
                                      QStringLiteral("書き出す仕訳がないため、ファイルは作成していません。\n") +
                                          orvane::own_transfer::kept_text(r.transfers));
        emit export_done(r);
        accept();
        return;
    }
    if (r.total_rows == 0) {
        // Written meanwhile by another window.
        tell_nothing(this, r);
        // The result was stored on entry; it is cleared because nothing was exported and the
        // dialog stays open.
        result_.reset();
        return;
    }
    QStringList lines = {QStringLiteral("出力完了"),
                         QString(),
                         QStringLiteral("ファイル: %1").arg(r.filepath),
                         QStringLiteral("仕訳件数: %1 件").arg(r.shiwake_count),
                         QStringLiteral("CSV行数: %1 行").arg(r.total_rows),
                         skipped_lines_text(r.skipped_count)};
    if (r.transfers > 0) lines << orvane::own_transfer::kept_text(r.transfers);
    if (dates.left_out > 0) lines << orvane::left_out_for_period_text(dates);
    if (!r.warnings.isEmpty()) {
        lines << QString() << QStringLiteral("警告:");
        lines += r.warnings.mid(0, 5);
    }
    // The file exists by now, so a history row that cannot be written becomes a note in the
    // completion message and does not turn the export into a failure.
    try {
        record_history(db_path_, r);
    } catch (const std::exception& e) {
        lines << QString() << QStringLiteral("出力履歴に記録できませんでした: %1").arg(error_text(e));
    }
    orvane::prompts().information(this, QStringLiteral("出力完了"), lines.join('\n'));
    // Emitted before the dialog closes, and after the message has been answered.
    emit export_done(r);
    accept();
}

// Serves both the plan and the writing run. The exception arrives as a pointer from the job and is
// thrown again to get its type back, so the pointer must not be null.
void YayoiExportDialog::show_export_failure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // show_if_refused() gets the first look and returns true when it has told the user itself;
        // otherwise the general error box appears, so there is one message per failure.
        if (!orvane::show_if_refused(this, e)) orvane::prompts().critical(this, QStringLiteral("出力エラー"), error_text(e));
    } catch (...) {
        orvane::prompts().critical(this, QStringLiteral("出力エラー"), QStringLiteral("不明なエラー"));
    }
}

}  // namespace tabrel
