/*
 * Shows the converted journal lines of one database in an editable grid with a filter bar, a tool
 * bar and a totals bar, and writes edits back. A load goes through a Part, which copies the period
 * and filter, prepares sorted lines, shades and totals, and hands them to show_listing(). The
 * model reads its texts from the view's lines_ by row number, so lines and shades have to be
 * replaced together and in the same order. Writes carry the change counts the lines were loaded
 * with; one found stale leads to a new load instead of overwriting.
 */
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/core/change_count.h"
#include "orvane/core/export_unit.h"

#include "orvane/platform/background_job.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/row_list.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/package_client_settings.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/theme/theme.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/lines_write.h"
#include "orvane/workspace/view_util.h"
#include "orvane/workspace/yayoi_export_dialog.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDateEdit>
#include <QFont>
#include <QFileInfo>
#include <QFrame>
#include <QHash>
#include <QSet>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <tuple>

namespace tabrel {

using orvane::sql::Database;
using orvane::sql::OpenMode;
using orvane::sql::Transaction;

namespace {

// Row colours of the journal editor.
const char* const COLOR_NORMAL = "#FFFFFF";
const char* const COLOR_COMPOUND_1 = "#E6F1FB";
const char* const COLOR_COMPOUND_MID = "#F0F6FD";
const char* const COLOR_COMPOUND_END = "#E8F4FE";
const char* const COLOR_AGGREGATE = "#E8F0E0";
const char* const COLOR_AGG_DEBIT = "#F4F9F0";
const char* const COLOR_OUTPUT_DONE = "#F5F5F5";

// Column numbers stand as plain literals in field_of(), flags(), data(), cell_text(), the
// delegate's kinds and the commit code. A column inserted or moved here shifts the meaning of all
// of them.
constexpr int kCols = 13;
const char* const _COLS[kCols] = {"#",        "日付",     "借方科目", "借方補助",  "借方税区分", "借方金額", "貸方科目",
                                  "貸方補助", "貸方税区分", "貸方金額", "摘要",      "摘要2",      "状態"};
const int _COL_WIDTHS[kCols] = {54, 88, 110, 90, 80, 88, 110, 90, 80, 88, 160, 130, 60};

// The field each editable column writes; SQL names come only from here.
QString field_of(int col) {
    // Columns 5 and 9 give the same field because a line holds a single amount that either side
    // may show. Columns 0 and 12 fall to the default, and _on_inline_commit() refuses an empty
    // name.
    switch (col) {
    case 1: return QStringLiteral("shi_date");
    case 2: return QStringLiteral("kari_kanjo_name");
    case 3: return QStringLiteral("kari_hojo_name");
    case 4: return QStringLiteral("kari_zei_kubun");
    case 5:
    case 9: return QStringLiteral("kingaku");
    case 6: return QStringLiteral("kasi_kanjo_name");
    case 7: return QStringLiteral("kasi_hojo_name");
    case 8: return QStringLiteral("kasi_zei_kubun");
    case 10: return QStringLiteral("tekiyo");
    case 11: return QStringLiteral("tekiyo2");
    default: return {};
    }
}

QString yen_or_empty(double v) {
    // Blank for an exact zero only: 0.4 truncates to 0 but is not 0, so it still gets a yen text.
    if (qint64(std::trunc(v)) == 0 && v == 0) return QString();
    return QStringLiteral("¥") + whole_yen_text(v);
}

// The list's order: date, import, aggregate sheet (others after), statement
// row, line number, id; so one compound entry's lines stay together. The date
// is carried by its rank among the list's dates.
void sort_lines(QList<EditorLine>& lines) {
    // The dates are ranked once, so that the sort compares small numbers instead of texts.
    const QHash<QString, int> date_rank = orvane::text_ranks(lines, [](const EditorLine& l) { return l.shi_date; });
    orvane::sort_rows_by_key(lines, [&date_rank](const EditorLine& l) {
        // An aggregate entry carries a negative rule id: -3 sorts as sheet 3, while ids of 0 and
        // above get 999999 and follow the aggregate entries of the same date and import. The
        // line's own id ends the key, so lines equal in all the rest still come in the same order
        // on each load.
        const qint64 sheet = l.compound_rule_id < 0 ? -l.compound_rule_id : 999999;
        return std::tuple(date_rank.value(l.shi_date), l.rawdata_hist_id, sheet, l.raw_row_index,
                          l.compound_line_no, l.id);
    });
}

void style_grid(JournalGrid* g) {
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A single click opens no editor, which leaves it free for folding an entry by its first
    // column.
    g->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    g->verticalHeader()->setVisible(false);
    g->verticalHeader()->setDefaultSectionSize(22);
    g->setFrameShape(QFrame::NoFrame);
    orvane::theme::apply(g, orvane::theme::Role::DataGrid);
}

QFrame* vsep(QWidget* parent) {
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::VLine);
    orvane::theme::apply(f, orvane::theme::Role::ToolSeparator);
    return f;
}

}  // namespace

// The fiscal year that contains today, for a year starting in month s; a month outside 1 to 12
// counts as January. With s = 4 and today 2024/02/10, February lies before April, so the year
// began in 2023 and the result is 2023/04/01 to 2024/03/31. With s = 1 both ends fall in today's
// year.
QPair<QDate, QDate> fiscal_period(int s, const QDate& today) {
    if (s < 1 || s > 12) s = 1;
    const int y = today.year(), m = today.month();
    const int f = m >= s ? y : y - 1;
    const int end_m = s > 1 ? s - 1 : 12;
    const int end_y = s > 1 ? f + 1 : f;
    // The end month itself is asked for its length, so a year that starts in March ends on 29
    // February when that is a leap year.
    const QDate end_first(end_y, end_m, 1);
    return {QDate(f, s, 1), QDate(end_y, end_m, end_first.daysInMonth())};
}

// ---------------------------------------------------------------------------

class _EditorModel : public QAbstractTableModel {
public:
    // A row's background; texts are made from the view's lines when painted,
    // so a large journal keeps no second copy of itself.
    enum Shade : quint8 { S_NORMAL, S_DONE, S_AGGREGATE, S_AGG_DEBIT, S_FIRST, S_MID, S_END, S_COUNT };

    explicit _EditorModel(ShiwakaEditorView* view) : QAbstractTableModel(view), view_(view) {
        // The names stand in the order of the Shade enum, whose values index shade_colour_. A
        // shade added to the enum needs its colour at the same place here.
        const char* const names[S_COUNT] = {COLOR_NORMAL,  COLOR_OUTPUT_DONE,  COLOR_AGGREGATE,   COLOR_AGG_DEBIT,
                                            COLOR_COMPOUND_1, COLOR_COMPOUND_MID, COLOR_COMPOUND_END};
        for (int i = 0; i < S_COUNT; ++i) shade_colour_[i] = QColor(QString::fromLatin1(names[i]));
    }

    ~_EditorModel() override {
        // The row data is handed away so that closing a view with a long journal does not wait
        // here while it is freed.
        orvane::BackgroundJob::release_elsewhere(std::move(shades_));
        orvane::BackgroundJob::release_elsewhere(std::move(details_));
    }
    void reset_rows(QVector<quint8> shades, QHash<QPair<qint64, qint64>, int> details) {
        beginResetModel();
        // After the swaps the parameters hold the old data, which can then be let go once the
        // model is whole again.
        std::swap(shades_, shades);
        std::swap(details_, details);
        // Typed texts and refusals are keyed by row number and would land on other lines after a
        // change of order. Folding or opening an entry comes through here as well, so cells then
        // fall back to the values held in lines_.
        edited_.clear();
        refused_.clear();
        endResetModel();
        // A long journal's shades and counts are freed off the window's thread.
        orvane::BackgroundJob::release_elsewhere(std::move(shades));
        orvane::BackgroundJob::release_elsewhere(std::move(details));
    }
    // A text typed into a cell is shown as typed until the next load.
    void set_text(int row, int col, const QString& t) {
        if (row < 0 || row >= shades_.size()) return;
        // Changes the shown text alone: neither the line in lines_ nor the database is touched,
        // and setData() is not entered, so no commit follows.
        edited_.insert(key(row, col), t);
        emit dataChanged(index(row, col), index(row, col));
    }
    // Back to the line's own value, as after a load (an amount in its yen form).
    void drop_text(int row, int col) {
        if (row < 0 || row >= shades_.size()) return;
        edited_.remove(key(row, col));
        emit dataChanged(index(row, col), index(row, col));
    }
    QString text(int row, int col) const {
        // Both lengths are checked because a load replaces lines_ first and shades_ a little
        // later; in between, a row can exist in one and not in the other.
        if (row < 0 || row >= shades_.size() || row >= view_->lines_.size()) return {};
        const auto it = edited_.constFind(key(row, col));
        return it != edited_.constEnd() ? *it : cell_text(row, col);
    }

    int rowCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : int(shades_.size()); }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : kCols; }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        if (o == Qt::Horizontal && role == Qt::DisplayRole && s >= 0 && s < kCols) return QString::fromUtf8(_COLS[s]);
        return QAbstractTableModel::headerData(s, o, role);
    }
    Qt::ItemFlags flags(const QModelIndex& idx) const override {
        if (!idx.isValid()) return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        const int c = idx.column();
        // An aggregate entry's header is its credit line: it takes no debit account.
        const bool header = idx.row() < view_->lines_.size() && view_->lines_[idx.row()].is_header();
        // Number and state are worked out by cell_text() and have no field to write. The remaining
        // columns can be edited, except the debit account and sub-account of a header line.
        if (c != 0 && c != 12 && !(header && (c == 2 || c == 3))) f |= Qt::ItemIsEditable;
        return f;
    }
    QVariant data(const QModelIndex& idx, int role) const override {
        // The lines are cleared at the start of a load, before the model is reset.
        if (!idx.isValid() || idx.row() >= shades_.size() || idx.row() >= view_->lines_.size()) return {};
        const int row = idx.row(), c = idx.column();
        const EditorLine& l = view_->lines_[row];
        switch (role) {
        case EDIT_REFUSED_ROLE: return refused_.contains(key(row, c));
        case Qt::DisplayRole:
        case Qt::EditRole: return text(row, c);
        case Qt::BackgroundRole: return shade_colour_[shades_[row]];
        case Qt::ForegroundRole: {
            static const QColor open(0x1A, 0x5F, 0xA5), detail(0x88, 0x88, 0x88), number(0x99, 0x99, 0x99),
                kari(0x1A, 0x3A, 0x6A), kasi(0x5A, 0x1A, 0x6A), done(0xAA, 0xAA, 0xAA);
            // A header's first cell looks like a link since a click on it folds the entry; details
            // and plain row numbers stay grey.
            if (c == 0) return l.is_header() ? open : l.is_detail() ? detail : number;
            // The colour goes by the shown text, so an amount is tinted only in the column that
            // carries it.
            if (c == 5 || c == 9) return text(row, c).isEmpty() ? QVariant() : QVariant(c == 5 ? kari : kasi);
            if (c == 12 && l.output_flg == 1) return done;
            return {};
        }
        case Qt::TextAlignmentRole:
            if (c == 0) return int(l.is_header() || l.is_detail() ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter);
            if (c == 5 || c == 9) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Qt::ToolTipRole:
            return c == 0 && l.is_header() ? QVariant(QStringLiteral("クリックで明細を展開/折りたたむ")) : QVariant();
        case Qt::UserRole: return l.id;
        default: return {};
        }
    }
    bool setData(const QModelIndex& idx, const QVariant& value, int role) override {
        if (!idx.isValid() || role != Qt::EditRole || !(flags(idx) & Qt::ItemIsEditable)) return false;
        const QString t = value.toString();
        // Leaving an editor without a change ends here, so nothing is written and the line's
        // change count stays as it is.
        if (text(idx.row(), idx.column()) == t) return false;
        // The typed text has to be shown before the commit runs. The commit may take it away again
        // with drop_text(), for a refused edit or to show an amount in its yen form, and a
        // set_text() after it would cover the stored value.
        set_text(idx.row(), idx.column(), t);
        // Whether the typed text was stored is kept for EDIT_REFUSED_ROLE.
        if (view_->_on_inline_commit(idx.row(), idx.column(), t)) refused_.remove(key(idx.row(), idx.column()));
        else refused_.insert(key(idx.row(), idx.column()));
        // True also for a refused text, since the edit was handled; whether it was stored is asked
        // through EDIT_REFUSED_ROLE.
        return true;
    }

private:
    // One number for each cell: row 2, column 5 gives 2 * 13 + 5 = 31. Two cells cannot meet as
    // long as the column stays below kCols.
    static quint64 key(int row, int col) { return quint64(row) * kCols + quint64(col); }

    QString cell_text(int row, int c) const {
        const EditorLine& l = view_->lines_[row];
        switch (c) {
        case 0:
            if (l.is_header()) {
                const bool open = view_->_expanded_agg_ids.contains(l.entry());
                // A collapsed entry with three detail lines reads "▶ 3件". The number comes from
                // Shading, which counts the details in the current list, so lines outside the date
                // range are not in it.
                return (open ? QStringLiteral("▼") : QStringLiteral("▶")) + QStringLiteral(" ") +
                       QString::number(details_.value(l.entry())) + QStringLiteral("件");
            }
            if (l.is_detail()) return QStringLiteral("  └");
            // Numbered by place in the list, hidden lines included: after a header at row 0 with
            // three collapsed details, the next plain line reads 5.
            return QString::number(row + 1);
        case 1: return orvane::text::cut(l.shi_date, 10);
        case 2: return l.kari_kanjo_name;
        case 3: return l.kari_hojo_name;
        case 4: return l.kari_zei_kubun;
        case 6: return l.kasi_kanjo_name;
        case 7: return l.kasi_hojo_name;
        case 8: return l.kasi_zei_kubun;
        case 5:  // the amount stands on the side that has an account, on the debit side when neither has
            return !l.kari_kanjo_name.isEmpty() || l.kasi_kanjo_name.isEmpty() ? yen_or_empty(l.kingaku) : QString();
        // A line with accounts on both sides shows its amount in both columns; one with a credit
        // account alone shows it here and leaves the debit column blank.
        case 9: return !l.kasi_kanjo_name.isEmpty() ? yen_or_empty(l.kingaku) : QString();
        case 10: return l.tekiyo;
        case 11: return l.tekiyo2;
        case 12:
            // The export state goes before the aggregate mark, so an exported header reads 書出済 and
            // no longer 集計複合.
            if (l.output_flg == 1) return QStringLiteral("書出済");
            if (l.is_header()) return QStringLiteral("集計複合");
            return QStringLiteral("未書出し");
        default: return {};
        }
    }

    ShiwakaEditorView* view_;
    // One shade for each line in list order; its length is the model's row count, even while
    // lines_ already holds another load.
    QVector<quint8> shades_;
    // Number of detail lines by entry, where an entry is the pair of import id and rule id.
    QHash<QPair<qint64, qint64>, int> details_;
    // Texts typed or set since the last reset, by key(); they are shown in place of the line's own
    // values.
    QHash<quint64, QString> edited_;
    QSet<quint64> refused_;  // cells whose last typed text was not stored
    QColor shade_colour_[S_COUNT];
};

// ---------------------------------------------------------------------------

ShiwakaEditorView::ShiwakaEditorView(const QString& db_path, QWidget* parent, FirstLoad first)
    : QWidget(parent), db_path_(db_path) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(make_load_bar(this));

    // Filter bar
    auto* fbar = new QWidget(this);
    fbar->setObjectName(QStringLiteral("EditorFilterBar"));
    fbar->setFixedHeight(38);
    fbar->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(fbar, orvane::theme::Role::FilterBar);
    auto* fh = new QHBoxLayout(fbar);
    fh->setContentsMargins(8, 4, 8, 4);
    fh->setSpacing(6);
    from_ = new QDateEdit(fbar);
    to_ = new QDateEdit(fbar);
    for (QDateEdit* d : {from_, to_}) {
        // The same pattern as the texts take_lines() compares the stored dates with.
        d->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        d->setCalendarPopup(true);
        orvane::theme::apply(d, orvane::theme::Role::FilterDate);
    }
    // Qt shows this text only while the field stands at its minimum date.
    from_->setSpecialValueText(QStringLiteral("（指定なし）"));
    // A date the user sets holds the period; until then it follows the open lines.
    for (QDateEdit* d : {from_, to_})
        connect(d, &QDateEdit::dateChanged, this, [this] {
            if (!placing_period_) period_by_hand_ = true;
        });
    kamoku_ = new QLineEdit(fbar);
    kamoku_->setFixedWidth(140);
    kamoku_->setPlaceholderText(QStringLiteral("借方/貸方科目を絞込"));
    output_ = new QComboBox(fbar);
    output_->setFixedWidth(120);
    // converted_filter() passes on the index and not the text, so the order of these items is part
    // of the filter's meaning. Index 0 is also where クリア puts the box back.
    output_->addItems({QStringLiteral("未書出しのみ"), QStringLiteral("全て"), QStringLiteral("書出し済のみ")});
    auto* search = new QPushButton(QStringLiteral("検索"), fbar);
    orvane::theme::apply(search, orvane::theme::Role::SearchButton);
    auto* clear = new QPushButton(QStringLiteral("クリア"), fbar);
    orvane::theme::apply(clear, orvane::theme::Role::ClearButton);
    fh->addWidget(new QLabel(QStringLiteral("日付:"), fbar));
    fh->addWidget(from_);
    fh->addWidget(new QLabel(QStringLiteral("〜"), fbar));
    fh->addWidget(to_);
    fh->addWidget(vsep(fbar));
    fh->addWidget(new QLabel(QStringLiteral("科目:"), fbar));
    fh->addWidget(kamoku_);
    fh->addWidget(vsep(fbar));
    fh->addWidget(new QLabel(QStringLiteral("書出し:"), fbar));
    fh->addWidget(output_);
    fh->addWidget(search);
    fh->addWidget(clear);
    fh->addStretch(1);
    // The button is what applies the filter: changing a date only marks the period as set by hand,
    // and the account field and the export box start no load by themselves.
    connect(search, &QPushButton::clicked, this, &ShiwakaEditorView::reload);
    connect(clear, &QPushButton::clicked, this, &ShiwakaEditorView::_on_clear_filter);
    lay->addWidget(fbar);

    // Tool bar
    auto* tbar = new QWidget(this);
    tbar->setObjectName(QStringLiteral("EditorToolBar"));
    tbar->setFixedHeight(36);
    tbar->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(tbar, orvane::theme::Role::ToolStrip);
    auto* th = new QHBoxLayout(tbar);
    th->setContentsMargins(8, 4, 8, 4);
    th->setSpacing(6);
    // The button joins the bar as it is made, so the order of the calls below is the order on
    // screen.
    auto button = [&](const QString& text, orvane::theme::Role role) {
        auto* b = new QPushButton(text, tbar);
        orvane::theme::apply(b, role);
        th->addWidget(b);
        return b;
    };
    auto* add = button(QStringLiteral("新規仕訳追加"), orvane::theme::Role::ToolAddButtonBlack);
    auto* bulk = button(QStringLiteral("一括修正"), orvane::theme::Role::ToolButton);
    th->addWidget(vsep(tbar));
    export_btn_ = button(QStringLiteral("弥生CSV出力"),
                         orvane::theme::Role::ToolExportButton);
    th->addWidget(vsep(tbar));
    auto* del_out = button(QStringLiteral("🗑 書出し済を削除"), orvane::theme::Role::ToolDeleteButton);
    auto* del_all = button(QStringLiteral("🗑 全件削除"),
                           orvane::theme::Role::ToolDeleteAllButton);
    del_all->setToolTip(QStringLiteral("表示中の全件を完全に削除します（元に戻せません）"));
    th->addWidget(vsep(tbar));
    th->addStretch(1);
    // Converted lines the date range hides, so that an empty list is not a dead end.
    outside_ = new QLabel(tbar);
    outside_->setObjectName(QStringLiteral("outside_note"));
    orvane::theme::apply(outside_, orvane::theme::Role::OutsideText);
    outside_->hide();
    th->addWidget(outside_);
    count_ = new QLabel(QStringLiteral("0 件"), tbar);
    orvane::theme::apply(count_, orvane::theme::Role::CountNote);
    th->addWidget(count_);
    connect(add, &QPushButton::clicked, this, &ShiwakaEditorView::_on_new_shiwaka);
    connect(bulk, &QPushButton::clicked, this, &ShiwakaEditorView::_on_bulk_edit);
    connect(export_btn_, &QPushButton::clicked, this, &ShiwakaEditorView::_on_export);
    connect(del_out, &QPushButton::clicked, this, &ShiwakaEditorView::_on_delete_exported);
    connect(del_all, &QPushButton::clicked, this, &ShiwakaEditorView::_on_delete_all);
    lay->addWidget(tbar);

    // Grid
    grid_ = new JournalGrid(this);
    model_ = new _EditorModel(this);
    grid_->setModel(model_);
    style_grid(grid_);
    QHeaderView* hh = grid_->horizontalHeader();
    hh->setStretchLastSection(false);
    for (int c = 0; c < kCols; ++c) hh->resizeSection(c, _COL_WIDTHS[c]);
    // The two description columns share the width that is left over, which is why the last section
    // is not stretched above.
    hh->setSectionResizeMode(10, QHeaderView::Stretch);
    hh->setSectionResizeMode(11, QHeaderView::Stretch);
    const QHash<int, QString> kinds = {{1, "date"},   {2, "kamoku"}, {3, "hojo"},   {4, "zei"},
                                       {5, "amount"}, {6, "kamoku"}, {7, "hojo"},   {8, "zei"},
                                       {9, "amount"}, {10, "text"},  {11, "text"}};
    // Columns 0 and 12 have no kind because flags() keeps them closed. The pairs link each
    // sub-account column to the account column beside it: 3 to 2 and 7 to 6.
    auto* delegate = new JournalInlineDelegate(db_path_, kinds, {{3, 2}, {7, 6}}, grid_);
    grid_->setItemDelegate(delegate);
    connect(delegate, &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
                if (hint == QAbstractItemDelegate::SubmitModelCache)
                    QTimer::singleShot(0, grid_, [g = grid_] { g->focus_next_editable(); });
            });
    connect(grid_, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& idx) { _on_cell_clicked(idx.row(), idx.column()); });
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &QWidget::customContextMenuRequested, this, &ShiwakaEditorView::_on_context_menu);
    lay->addWidget(grid_, 1);

    // Summary bar
    auto* sbar = new QWidget(this);
    sbar->setObjectName(QStringLiteral("EditorSummaryBar"));
    sbar->setFixedHeight(26);
    sbar->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(sbar, orvane::theme::Role::SummaryBar);
    auto* sh = new QHBoxLayout(sbar);
    sh->setContentsMargins(12, 3, 12, 3);
    sh->setSpacing(16);
    summary_ = new QLabel(sbar);
    orvane::theme::apply(summary_, orvane::theme::Role::FileText);
    balance_ = new QLabel(sbar);
    orvane::theme::apply(balance_, orvane::theme::Role::BalanceText);
    sh->addWidget(summary_);
    sh->addStretch(1);
    sh->addWidget(balance_);
    lay->addWidget(sbar);

    // With another value the list stays empty until a load started by the caller, or fill(),
    // brings the lines.
    if (first == FirstLoad::Own) reload();
}

// An edit still open ends first, while the lines it would write to are here;
// a long list's lines are then freed off the window's thread.
ShiwakaEditorView::~ShiwakaEditorView() {
    end_open_edits(this, false);
    orvane::BackgroundJob::release_elsewhere(std::move(lines_));
}

// Changes nothing on screen by itself. The next load asks for the anchor again through
// journal_parts() and works the period out from it.
void ShiwakaEditorView::follow_open_lines() { period_by_hand_ = false; }

namespace {

// The client's first month of its fiscal year; 1 when its settings cannot be
// read. Read only: a load's thread must not wait for another reader.
int client_start_month(const QString& db_path) {
    try {
        return ClientSettingsRepository::read(db_path).kaikei_start_mm;
    } catch (const std::exception&) {
        return 1;
    }
}

}  // namespace

// Row shades and detail counts of the lines in list order.
struct ShiwakaEditorView::Shading {
    // Worked out in two passes, because whether a line is the last of its run is not known until
    // the whole list has been seen. The shades go by row number, so the lines must already be in
    // their final order.
    QVector<quint8> shades;
    QHash<QPair<qint64, qint64>, int> details;
    int entries = 0;

    explicit Shading(const QList<EditorLine>& lines) {
        // Compound runs by rule id, in list order: first, middle and last line.
        QHash<qint64, QPair<int, int>> run;  // rule id -> (first row, last row)
        for (int i = 0; i < lines.size(); ++i) {
            const EditorLine& l = lines[i];
            // Positive ids only; negative ones belong to aggregate entries, which are shaded by
            // header and detail instead.
            if (l.compound_rule_id > 0) {
                auto it = run.find(l.compound_rule_id);
                // The first line met sets both ends and later ones move the second: lines of one
                // rule at rows 4, 5 and 6 end as (4, 6).
                if (it == run.end()) run.insert(l.compound_rule_id, {i, i});
                else it->second = i;
            }
            // A header with three details counts as one entry. The lines of an ordinary compound
            // entry are no details, so each of them counts as one.
            if (l.is_detail()) ++details[l.entry()];
            else ++entries;
        }
        shades.reserve(lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            const EditorLine& l = lines[i];
            quint8 shade = _EditorModel::S_NORMAL;
            // An exported line is grey whatever entry it belongs to, so this test has to come
            // first.
            if (l.output_flg == 1) shade = _EditorModel::S_DONE;
            else if (l.is_header()) shade = _EditorModel::S_AGGREGATE;
            else if (l.is_detail()) shade = _EditorModel::S_AGG_DEBIT;
            else if (l.compound_rule_id > 0) {
                const auto [first, last] = run.value(l.compound_rule_id);
                // Rows 4, 5 and 6 of a run become first, middle and last. A run of a single line
                // is both ends at once and takes the first shade, as that is asked before the
                // last.
                shade = i == first ? _EditorModel::S_FIRST : i == last ? _EditorModel::S_END : _EditorModel::S_MID;
            }
            shades << shade;
        }
    }
};

// The summary bar's figures.
struct ShiwakaEditorView::Summary {
    // Two ways of adding up: entries, headers, done and total leave detail lines out, while kari
    // and kasi take each line that names an account on that side. A header of 300 on the credit
    // side with debit details of 100 and 200 gives one entry, a total of 300, and 300 on both
    // sides.
    int entries = 0, headers = 0, done = 0;
    double total = 0, kari = 0, kasi = 0;

    explicit Summary(const QList<EditorLine>& lines) {
        for (const EditorLine& l : lines) {
            if (!l.is_detail()) {
                ++entries;
                total += l.kingaku;
                if (l.output_flg == 1) ++done;
                if (l.is_header()) ++headers;
            }
            // A line with both accounts adds its amount to both sums and so cannot upset the
            // balance.
            if (!l.kari_kanjo_name.isEmpty()) kari += l.kingaku;
            if (!l.kasi_kanjo_name.isEmpty()) kasi += l.kingaku;
        }
    }
};

struct ShiwakaEditorView::Listing {
    // What one load brings to the view. Part fills it and show_listing() uses it up; shades and
    // totals may be left unset, and are then made from the lines on the spot.
    std::optional<QPair<QDate, QDate>> period;  // set while the period follows the open lines
    QList<EditorLine> lines;
    qint64 outside = 0;
    QStringList kari_names, kasi_names;
    std::optional<Shading> shading;
    std::optional<Summary> summary;
};

// The view's share of a load: its period and filter when the load starts.
class ShiwakaEditorView::Part : public JournalPart {
public:
    explicit Part(ShiwakaEditorView* v)
        : view_(v), db_path_(v->db_path_), by_hand_(v->period_by_hand_), from_(v->from_->date()),
          to_(v->to_->date()), today_(orvane::clock().today()) {
        // These two describe the read this part needs. The view's fields are copied along with
        // them when the load starts, so that prepare() can run without touching a widget.
        parts = v->journal_parts();
        filter = v->converted_filter();
    }
    void prepare(JournalRead& read) override {
        // Lines that arrived (an import, another window) or left (an export)
        // move the period with them, unless the user has set one.
        QDate from = from_, to = to_;
        if (!by_hand_) {
            // The anchor is in the read whenever this branch is taken, because journal_parts()
            // asks for it under the same condition.
            l_.period = fiscal_period(client_start_month(db_path_), period_anchor(read, today_));
            from = l_.period->first;
            to = l_.period->second;
        }
        // Where the converted lines are not there, the listing stays empty and the steps below
        // make shades and totals for no lines.
        if (read.ok(JournalRead::Converted)) take_lines(read, from, to);
        // The client's tax names whole, also after its master changed, and the
        // names the listed lines carry.
        const QStringList tax = package_tax_names(db_path_);
        l_.kari_names = with_texts_of(tax, l_.lines, [](const EditorLine& l) -> const QString& { return l.kari_zei_kubun; });
        l_.kasi_names = with_texts_of(tax, l_.lines, [](const EditorLine& l) -> const QString& { return l.kasi_zei_kubun; });
        // Shades belong to row numbers, so they are made after take_lines() has removed and sorted
        // lines.
        l_.shading.emplace(l_.lines);
        l_.summary.emplace(l_.lines);
    }
    void show() override {
        // The view may have been closed while the load ran; the pointer is then null and the
        // listing is dropped. The listing is moved out, so this can show it once.
        if (view_) view_->show_listing(std::move(l_));
    }

private:
    // Those in the date range are listed, the others only counted for the
    // note (which ignores the account filter). Dates compare as SQLite's
    // BETWEEN compares them: by their UTF-8 bytes.
    void take_lines(JournalRead& read, const QDate& first, const QDate& last) {
        // Zero-padded year, month and day make text order the same as date order: 2024/04/01 comes
        // before 2024/04/15. A stored text that goes on after the day compares greater than the
        // bare day, so on the last day of the range it falls outside. So does an empty date.
        const QByteArray from = first.toString(QStringLiteral("yyyy/MM/dd")).toUtf8();
        const QByteArray to = last.toString(QStringLiteral("yyyy/MM/dd")).toUtf8();
        QHash<QString, bool> inside_of;
        const QChar* seen = nullptr;
        bool seen_inside = false;
        auto inside = [&](const QString& d) {
            // Lines of one day share one string: most lines need no lookup.
            if (d.constData() == seen && seen) return seen_inside;
            auto it = inside_of.constFind(d);
            if (it == inside_of.constEnd()) {
                const QByteArray u = d.toUtf8();
                it = inside_of.insert(d, u >= from && u <= to);
            }
            seen = d.constData();
            seen_inside = *it;
            return seen_inside;
        };
        // Taken out of the read and not copied: nothing that runs after this may count on
        // read.converted.
        l_.lines = std::move(read.converted);
        l_.lines.removeIf([&](const EditorLine& l) {
            if (inside(l.shi_date)) return false;
            // Counted in the same pass that removes it, so a line is either listed or part of the
            // note's number.
            ++l_.outside;
            return true;
        });
        // Dates are enough for these lines, since they are counted and never shown.
        for (const QString& d : read.other_dates)
            if (!inside(d)) ++l_.outside;
        orvane::fit_rows(l_.lines);
        // Sorted here rather than by SQLite: cheaper than its sorter on a large journal.
        sort_lines(l_.lines);
    }

    QPointer<ShiwakaEditorView> view_;
    QString db_path_;
    bool by_hand_;
    QDate from_, to_, today_;
    Listing l_;
};

ConvertedFilter ShiwakaEditorView::converted_filter() const {
    // The account text is trimmed here, so blanks around it make no difference to the read or to
    // the comparison in fill().
    return {output_->currentIndex(), kamoku_->text().trimmed()};
}

unsigned ShiwakaEditorView::journal_parts() const {
    // The anchor is needed only to place the period, so a period set by hand saves the reader that
    // work.
    return JournalRead::Converted | (period_by_hand_ ? 0u : unsigned(JournalRead::Anchor));
}

std::unique_ptr<JournalPart> ShiwakaEditorView::journal_part() { return std::make_unique<Part>(this); }

void ShiwakaEditorView::reload() { JournalLoad::run(db_path_, {this}); }

void ShiwakaEditorView::fill(JournalRead& read) {
    // The read was made for a certain filter and set of parts. If the user has changed either
    // since then, its lines would not match what the filter bar says, and a load of the view's own
    // replaces it.
    if (!read.has(journal_parts()) || !(read.filter == converted_filter())) return reload();
    // A fitting read goes through the same Part as a load does, but is prepared and shown here
    // before the call returns.
    Part part(this);
    part.prepare(read);
    part.show();
}

void ShiwakaEditorView::show_listing(Listing&& l) {
    // Asked again because the user may have set a date while the load ran; the fields then keep
    // that date.
    if (l.period && !period_by_hand_) {
        // setDate() sends dateChanged just as the user's own change does. Without this flag the
        // handler in the constructor would take the placed period for one set by hand, and it
        // would stop following the lines.
        placing_period_ = true;
        from_->setDate(l.period->first);
        to_->setDate(l.period->second);
        placing_period_ = false;
    }
    // The model keeps its old row count from here until show_shading() resets it, which is what
    // the length checks in data() and text() are for.
    orvane::BackgroundJob::release_elsewhere(std::move(lines_));
    lines_ = std::move(l.lines);
    fit_names_column(grid_, 4, l.kari_names);
    fit_names_column(grid_, 8, l.kasi_names);
    outside_->setText(QStringLiteral("表示期間外の変換済み仕訳: %1 件（日付の範囲を広げて「検索」）").arg(l.outside));
    outside_->setVisible(l.outside > 0);
    show_shading(l.shading ? std::move(*l.shading) : Shading(lines_));
    show_summary(l.summary ? *l.summary : Summary(lines_));
}

// Builds the shades again from the lines in memory, without reading the database. The reset that
// comes with it also drops the typed texts shown over the lines.
void ShiwakaEditorView::_render_grid() { show_shading(Shading(lines_)); }

void ShiwakaEditorView::show_shading(Shading&& s) {
    grid_->setUpdatesEnabled(false);
    {
        // This stops the signals the grid itself sends, not those of the model, so the grid still
        // learns of the reset.
        const QSignalBlocker block(grid_);
        model_->reset_rows(std::move(s.shades), std::move(s.details));
        // Comes after the reset because rows are hidden by number, and the numbers belong to the
        // new lines.
        _apply_hidden();
    }
    grid_->setUpdatesEnabled(true);
    // The two containers have been moved out of s by now; entries is a plain number and still
    // holds.
    count_->setText(QStringLiteral("%1 件").arg(s.entries));
}

void ShiwakaEditorView::_apply_hidden() {
    // Only rows whose state changes: most lines are never hidden.
    for (int i = 0; i < lines_.size(); ++i) {
        // Opened entries are remembered by import and rule id and not by row, so a load that
        // changes the order leaves them open.
        const bool hide = lines_[i].is_detail() && !_expanded_agg_ids.contains(lines_[i].entry());
        if (grid_->isRowHidden(i) != hide) grid_->setRowHidden(i, hide);
    }
}

void ShiwakaEditorView::_update_summary() { show_summary(Summary(lines_)); }

void ShiwakaEditorView::show_summary(const Summary& s) {
    const QString note = s.headers > 0 ? QStringLiteral("（内 集計複合仕訳 %1件）").arg(s.headers) : QString();
    // arg() fills the lowest mark still left, and the call with two texts takes %2 and %3 in one
    // go. The calls therefore have to stay in the order of the marks.
    summary_->setText(QStringLiteral("件数: %1%2  ／  合計金額: ¥%3  ／  未書出し: %4 件  ／  書出し済: %5 件")
                          .arg(s.entries)
                          .arg(note, whole_yen_text(s.total))
                          .arg(s.entries - s.done)
                          .arg(s.done));
    const double kari = s.kari, kasi = s.kasi;
    // Positive when the debit side is larger: 1000 against 1200 gives -200.
    const double d = kari - kasi;
    // The sums are floating point numbers and may differ in their last digits, so a gap below 0.01
    // counts as balanced.
    if (std::fabs(d) < 0.01) {
        balance_->setText(QStringLiteral("借方 ¥%1  ＝  貸方 ¥%2  ✅ 一致").arg(whole_yen_text(kari), whole_yen_text(kasi)));
        orvane::theme::apply(balance_, orvane::theme::Role::BalanceOk);
    } else {
        balance_->setText(QStringLiteral("借方 ¥%1  ／  貸方 ¥%2  ⚠ 差額 ¥%3")
                              .arg(whole_yen_text(kari), whole_yen_text(kasi), whole_yen_text(d)));
        orvane::theme::apply(balance_, orvane::theme::Role::BalanceNg);
    }
}

void ShiwakaEditorView::_on_cell_clicked(int row, int col) {
    if (col != 0 || row < 0 || row >= lines_.size() || !lines_[row].is_header()) return;
    const auto key = lines_[row].entry();
    if (_expanded_agg_ids.contains(key)) _expanded_agg_ids.remove(key);
    else _expanded_agg_ids.insert(key);
    // Both the mark in the first cell and the hidden rows depend on the set just changed, so the
    // whole grid is made anew.
    _render_grid();
}

bool ShiwakaEditorView::_on_inline_commit(int row, int col, const QString& text) {
    // Runs from setData(), when the typed text is already on screen. It stores the text first and
    // then brings lines_, the totals and the cells that depend on it into step; the result tells
    // whether the text was stored. Whether a side was empty is noted early, because the line takes
    // the new account further down.
    const QString field = field_of(col);
    if (field.isEmpty() || row < 0 || row >= lines_.size()) return false;
    EditorLine& l = lines_[row];
    const CompoundHint hint{l.compound_rule_id, l.rawdata_hist_id, l.raw_row_index};
    // A side that had no account takes the tax of the account set there.
    const bool side_was_empty = (col == 2 && l.kari_kanjo_name.trimmed().isEmpty()) ||
                                (col == 6 && l.kasi_kanjo_name.trimmed().isEmpty());
    CommitEffects effects;
    // Refused for an export elsewhere: the cell shows the stored value again;
    // for a line changed elsewhere since it was loaded, the journal is read anew.
    if (!commit_cell_or_tell(this, db_path_, l.id, field, text, hint, [this, row, col] { model_->drop_text(row, col); },
                             &effects, l.change_count)) {
        // Put off to the event loop, as a load resets the model and setData() is still at work on
        // this cell.
        if (effects.stale) QTimer::singleShot(0, this, [this] { reload(); });
        return false;
    }
    // The line takes over the new count, so that the next edit of it is not mistaken for one made
    // on an outdated line.
    l.change_count = effects.change_count;
    // The entry's other lines that took the date counted one change each.
    for (EditorLine& o : lines_)
        if (o.id != l.id && effects.carried.contains(o.id)) ++o.change_count;
    // An account changed away from its sub-account's account leaves it.
    if (effects.hojo) {
        QString& hojo = col == 2 ? l.kari_hojo_name : l.kasi_hojo_name;
        if (*effects.hojo != hojo) {
            hojo = *effects.hojo;
            model_->set_text(row, col + 1, hojo);  // shown only; stored with the account
        }
    }

    if (field == QLatin1String("kingaku")) {
        // A text that is no amount leaves the line's value and the shown text alone.
        if (auto v = _NewShiwakaDialog::parse_amount(text)) {
            l.kingaku = *v;
            model_->drop_text(row, 5);  // both sides show the stored amount
            model_->drop_text(row, 9);
        }
    } else if (field == QLatin1String("shi_date")) l.shi_date = text;
    else if (field == QLatin1String("kari_kanjo_name")) l.kari_kanjo_name = text;
    else if (field == QLatin1String("kari_hojo_name")) l.kari_hojo_name = text;
    else if (field == QLatin1String("kari_zei_kubun")) l.kari_zei_kubun = text;
    else if (field == QLatin1String("kasi_kanjo_name")) l.kasi_kanjo_name = text;
    else if (field == QLatin1String("kasi_hojo_name")) l.kasi_hojo_name = text;
    else if (field == QLatin1String("kasi_zei_kubun")) l.kasi_zei_kubun = text;
    else if (field == QLatin1String("tekiyo")) l.tekiyo = text;
    else if (field == QLatin1String("tekiyo2")) l.tekiyo2 = text;

    if ((col == 2 || col == 6) && !text.trimmed().isEmpty()) {
        const int zcol = col == 2 ? 4 : 8;
        const QString zfield = field_of(zcol);
        // Read from the model and not from the line, so the test below goes by what the user sees
        // in the tax cell.
        const QString shown = model_->text(row, zcol);
        // As for a new line, an empty side takes the account's own default
        // whatever it held; otherwise a side without a tax the class default.
        const QString t = side_was_empty ? account_default_zei(db_path_, text.trimmed())
                                         : default_zei_for_kanjo(db_path_, text.trimmed());
        CommitEffects tax;
        // A side that already has a tax keeps it when its account changes, unless the side had no
        // account before; an empty tax and 対象外 count as none. This is a second write and goes out
        // with the count the first one returned, as the older one would look stale. If it is
        // refused, the account stays stored and the call still returns true.
        if ((side_was_empty || shown.isEmpty() || shown == QStringLiteral("対象外")) && t != shown &&
            commit_cell_or_tell(this, db_path_, l.id, zfield, t, std::nullopt, {}, &tax, l.change_count)) {
            l.change_count = tax.change_count;
            model_->set_text(row, zcol, t);  // shown only; no second commit
            if (zcol == 4) l.kari_zei_kubun = t;
            else l.kasi_zei_kubun = t;
        }
    }
    // The totals follow the edit but the list does not: a line given another date keeps its row,
    // even outside the period, until the next load.
    _update_summary();
    return true;
}

QList<int> ShiwakaEditorView::_selected_rows() const {
    // A range or Ctrl+A also selects the hidden lines of a collapsed entry:
    // what the user sees selected is what counts.
    QList<int> rows;
    const QItemSelection selection = grid_->selectionModel()->selection();
    const int last_column = model_->columnCount() - 1;
    // Whole rows (every range spans the columns) are read by range: asking
    // each row of a long list costs a look at each of its cells.
    if (std::all_of(selection.cbegin(), selection.cend(),
                    [&](const QItemSelectionRange& r) { return r.left() == 0 && r.right() == last_column; })) {
        // Marks instead of a list, so that overlapping ranges yield a row once and reading the
        // marks from the top gives ascending order without a sort.
        std::vector<char> chosen(size_t(lines_.size()), 0);
        for (const QItemSelectionRange& range : selection)
            for (int r = std::max(0, range.top()); r <= range.bottom() && r < lines_.size(); ++r) chosen[size_t(r)] = 1;
        for (int r = 0; r < int(chosen.size()); ++r)
            if (chosen[size_t(r)] && !grid_->isRowHidden(r)) rows << r;
        return rows;
    }
    // Reached when some range does not span the columns. selectedRows() then yields just the rows
    // selected in full, in no promised order, hence the sort.
    for (const QModelIndex& idx : grid_->selectionModel()->selectedRows())
        if (idx.row() >= 0 && idx.row() < lines_.size() && !grid_->isRowHidden(idx.row())) rows << idx.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<qint64> ShiwakaEditorView::_selected_ids() const {
    QList<qint64> ids;
    // Visible lines only; where the details of a collapsed entry should go along,
    // _selected_entry_ids() is the one to use.
    for (int r : _selected_rows()) ids << lines_[r].id;
    return ids;
}

QList<orvane::change_count::Loaded> ShiwakaEditorView::_loaded_of(const QList<qint64>& ids) const {
    // Pairs the ids with the counts their lines had when loaded, by which a write can tell that a
    // line has changed since. The counts go into a hash first, so a large selection does not
    // search the list once for each id. An id that is not in the list is left out.
    QHash<qint64, qint64> counts;
    counts.reserve(lines_.size());
    for (const EditorLine& l : lines_) counts.insert(l.id, l.change_count);
    QList<orvane::change_count::Loaded> out;
    for (qint64 id : ids)
        if (counts.contains(id)) out.append({id, counts.value(id)});
    return out;
}

// The selection, with the listed details of collapsed headers added. If header 10 hides details 11
// and 12, selecting it gives 10, 11 and 12; with the entry open it gives 10 alone, since the user
// can then select the details directly.
QList<qint64> ShiwakaEditorView::_selected_entry_ids() const {
    QList<qint64> ids;
    QSet<QPair<qint64, qint64>> collapsed;
    for (int r : _selected_rows()) {
        ids << lines_[r].id;
        if (lines_[r].is_header() && !_expanded_agg_ids.contains(lines_[r].entry())) collapsed.insert(lines_[r].entry());
    }
    if (collapsed.isEmpty()) return ids;
    QSet<qint64> seen(ids.begin(), ids.end());
    for (const EditorLine& l : lines_)
        if (l.is_detail() && collapsed.contains(l.entry()) && !seen.contains(l.id)) {
            seen.insert(l.id);
            ids << l.id;
        }
    return ids;
}

QMenu* ShiwakaEditorView::_build_context_menu() {
    const QList<qint64> ids = _selected_ids();
    // Without a selected line there is no menu, and callers have to expect null.
    if (ids.isEmpty()) return nullptr;
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("この行を編集（セルをダブルクリックでも可）")), &QAction::triggered, this,
            [this] {
                const QModelIndex cur = grid_->currentIndex();
                if (!cur.isValid()) return;
                // A header line has no debit account: its editing starts at the credit account.
                const bool header = cur.row() < lines_.size() && lines_[cur.row()].is_header();
                const QModelIndex idx = model_->index(cur.row(), header ? 6 : 2);
                grid_->setCurrentIndex(idx);
                grid_->edit(idx);
            });
    // The number is that of the visible selected lines, which is what the bulk edit works on. The
    // export flag and the trash go by _selected_entry_ids() and may reach more lines.
    connect(menu->addAction(QStringLiteral("一括修正（%1 件）").arg(ids.size())), &QAction::triggered, this,
            &ShiwakaEditorView::_on_bulk_edit);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("書出し済にする")), &QAction::triggered, this, [this] { _set_output_flg(1); });
    connect(menu->addAction(QStringLiteral("書出し済を解除")), &QAction::triggered, this, [this] { _set_output_flg(0); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("削除（ゴミ箱へ）")), &QAction::triggered, this,
            &ShiwakaEditorView::_move_to_trash);
    return menu;
}

void ShiwakaEditorView::_on_context_menu(const QPoint& pos) {
    QMenu* menu = _build_context_menu();
    if (!menu) return;
    menu->exec(grid_->viewport()->mapToGlobal(pos));
    // The view is the menu's parent and a new menu is built for each request, so without this they
    // would pile up until the view closes.
    menu->deleteLater();
}

void ShiwakaEditorView::_set_output_flg(int flag) {
    const QList<qint64> ids = _selected_entry_ids();
    if (ids.isEmpty()) return;
    const QList<orvane::change_count::Loaded> loaded = _loaded_of(ids);
    const QString path = db_path_;
    try {
        write_lines(this, ids.size(), QStringLiteral("仕訳を更新しています…"), [&](orvane::TaskControl& c) {
            Database con = Database::open(path, OpenMode::ReadWrite);
            orvane::change_count::screen_write(
                con, "conv_shiwake", orvane::export_kind::PACKAGE, loaded, [&](Database& db) {
                for_id_chunks(ids, c, [&](const QString& ph, const QVariantList& params) {
                    // The flag and the count of changes go into one UPDATE, so neither is written
                    // without the other. The values are bound in the order of the marks: the flag
                    // first, then the ids of the chunk.
                    db.execute(QStringLiteral("UPDATE conv_shiwake SET output_flg = ?, %1 WHERE id IN (%2)")
                                   .arg(QLatin1String(orvane::change_count::BUMP), ph),
                               QVariantList{flag} + params);
                });
                before_commit(c);
            });
        });
    } catch (const orvane::StaleEdit& e) {
        // _stale() starts the load itself, so the one at the end is left out.
        return _stale(e.text);
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DBエラー"), failure_text(e));
    }
    // Reached after a failed write too, so that the list shows what the database holds.
    reload();
}

void ShiwakaEditorView::_move_to_trash() {
    const QList<qint64> ids = _selected_entry_ids();
    if (ids.isEmpty()) return;
    // Selected headers are kept apart from the ids because their entries are moved as a whole
    // further down.
    QList<QPair<qint64, qint64>> entries;
    for (int r : _selected_rows())
        if (lines_[r].is_header()) entries << lines_[r].entry();
    if (!orvane::prompts().question(
            this, QStringLiteral("削除確認"),
            QStringLiteral("%1 件をゴミ箱へ移動しますか？（未変換リストから復元できます）").arg(ids.size())))
        return;
    const QList<orvane::change_count::Loaded> loaded = _loaded_of(ids);
    const QString path = db_path_;
    try {
        write_lines(this, ids.size(), QStringLiteral("ゴミ箱へ移動しています…"), [&](orvane::TaskControl& c) {
            Database con = Database::open(path, OpenMode::ReadWrite);
            orvane::change_count::screen_write(
                con, "conv_shiwake", orvane::export_kind::PACKAGE, loaded, [&](Database& db) {
                // Taken once, so lines trashed together carry the same time.
                const QString now = now_stamp();
                const QString trash = QString::fromLatin1(STATUS_TRASH);
                const QString bump = QString::fromLatin1(orvane::change_count::BUMP);
                for_id_chunks(ids, c, [&](const QString& ph, const QVariantList& params) {
                    db.execute(QStringLiteral("UPDATE conv_shiwake SET status = ?, updated_at = ?, %1 WHERE id IN (%2)")
                                   .arg(bump, ph),
                               QVariantList{trash, now} + params);
                });
                // Goes by import and rule id and so reaches lines that are not among the ids: the
                // details of an opened header that was selected alone, or those the date range
                // keeps out of the list. An entry is not torn apart by this.
                for (const auto& [hist, rule] : entries) {
                    write_step(c, ids.size(), ids.size());
                    db.execute(QStringLiteral("UPDATE conv_shiwake SET status = ?, updated_at = ?, %1"
                                              " WHERE rawdata_hist_id = ? AND compound_rule_id = ?")
                                   .arg(bump),
                               {trash, now, hist, rule});
                }
                before_commit(c);
            });
        });
    } catch (const orvane::StaleEdit& e) {
        return _stale(e.text);
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DBエラー"), failure_text(e));
    }
    reload();
}

void ShiwakaEditorView::_on_delete_exported() {
    qint64 count = 0;
    try {
        Database db = Database::open(db_path_, OpenMode::ReadOnly);
        // Asked of the whole table and not of the list: the DELETE below has the same condition,
        // so exported lines that the filter or the dates hide go as well, and the number in the
        // question includes them.
        count = db.scalar(QStringLiteral("SELECT COUNT(*) FROM conv_shiwake WHERE output_flg = 1")).toLongLong();
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DBエラー"), failure_text(e));
        return;
    }
    if (count == 0) {
        orvane::prompts().information(this, QStringLiteral("削除対象なし"), QStringLiteral("書き出し済みの仕訳はありません。"));
        return;
    }
    if (!orvane::prompts().question(this, QStringLiteral("書き出し済み仕訳の削除"),
                                    QStringLiteral("書き出し済み（弥生CSV出力済み）の仕訳 %1 件を\n"
                                                   "完全に削除します。この操作は元に戻せません。\n\n本当に削除しますか？")
                                        .arg(whole_yen_text(double(count))),
                                    false))
        return;
    const QString path = db_path_;
    try {
        write_lines(this, count, QStringLiteral("書き出し済みの仕訳を削除しています…"), [&](orvane::TaskControl& c) {
            Database db = Database::open(path, OpenMode::ReadWrite);
            // A single statement: 中止 interrupts it, and the rollback keeps every line.
            orvane::InterruptOnCancel stop(db, &c);
            Transaction tx(db, true);
            // Asked inside the transaction and ahead of the DELETE: a refusal is thrown, and the
            // handler below shows it.
            orvane::refuse_edit_during_export(db, orvane::export_kind::PACKAGE);
            db.execute(QStringLiteral("DELETE FROM conv_shiwake WHERE output_flg = 1"));
            before_commit(c);
            tx.commit();
        });
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DBエラー"), failure_text(e));
        // After a failure the list is still right, so there is neither a load nor a signal.
        return;
    }
    reload();
    emit shiwake_updated();
}

void ShiwakaEditorView::_on_delete_all() {
    if (lines_.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("削除"), QStringLiteral("削除するデータがありません。"));
        return;
    }
    // Details inside collapsed entries are among these ids, lines outside the period or the filter
    // are not. The same ids serve the question's number, the staleness check and the DELETE, so no
    // line that arrives meanwhile is taken along.
    QList<qint64> ids;
    for (const EditorLine& l : lines_) ids << l.id;
    if (!orvane::prompts().question(this, QStringLiteral("全件削除の確認"),
                                    QStringLiteral("表示中の %1 件を完全に削除します。\n\n"
                                                   "この操作は元に戻せません。よろしいですか？")
                                        .arg(whole_yen_text(double(ids.size()))),
                                    false))
        return;
    const QList<orvane::change_count::Loaded> loaded = _loaded_of(ids);
    const QString path = db_path_;
    try {
        write_lines(this, ids.size(), QStringLiteral("仕訳を削除しています…"), [&](orvane::TaskControl& c) {
            Database con = Database::open(path, OpenMode::ReadWrite);
            orvane::change_count::screen_write(
                con, "conv_shiwake", orvane::export_kind::PACKAGE, loaded, [&](Database& db) {
                // Lines never written give their duplicate keys back first.
                write_step(c, 0, ids.size());
                forget_duplicate_keys(db, ids);
                // The chunks share one connection inside screen_write(), and the stored change
                // counts are checked against those in loaded, so an outdated list deletes nothing
                // and ends in _stale().
                for_id_chunks(ids, c, [&](const QString& ph, const QVariantList& params) {
                    db.execute(QStringLiteral("DELETE FROM conv_shiwake WHERE id IN (%1)").arg(ph), params);
                });
                before_commit(c);
            });
        });
    } catch (const orvane::StaleEdit& e) {
        return _stale(e.text);
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().warning(this, QStringLiteral("DBエラー"), failure_text(e));
        return;
    }
    reload();
    emit shiwake_updated();
}

void ShiwakaEditorView::_on_export() {
    try {
        // writer_settings_ may be unset; the dialog then gets an empty map.
        YayoiExportDialog dlg(db_path_, std::nullopt, this,
                              writer_settings_ ? writer_settings_() : orvane::SettingsMap{});
        // The dialog records the file in the export history.
        connect(&dlg, &YayoiExportDialog::export_done, this, [this](const ExportResult& r) { emit export_done(r); });
        dlg.exec();
    } catch (const std::exception& e) {
        if (!orvane::show_if_refused(this, e)) orvane::prompts().critical(this, QStringLiteral("出力エラー"), failure_text(e));
    }
    // Runs however the dialog ended, as exported lines leave the default list and the period may
    // move with them.
    reload();
}

void ShiwakaEditorView::_stale(const QString& text) {
    // The load is started ahead of the message, so it does not wait for the user to close it.
    reload();
    orvane::prompts().warning(this, QString::fromUtf8(orvane::change_count::STALE_TITLE), text);
}

void ShiwakaEditorView::_on_new_shiwaka() {
    _NewShiwakaDialog dlg(db_path_, this);
    if (dlg.exec() == QDialog::Accepted) reload();
}

void ShiwakaEditorView::_on_bulk_edit() {
    const QList<qint64> ids = _selected_ids();
    if (ids.isEmpty()) {
        orvane::prompts().information(this, QStringLiteral("一括修正"), QStringLiteral("行を選択してください。"));
        return;
    }
    _BulkEditDialog dlg(ids, db_path_, this, _loaded_of(ids));
    // A dialog that found its lines changed elsewhere calls for a load even when the user cancels
    // it.
    if (dlg.exec() == QDialog::Accepted || dlg.stale()) reload();
}

void ShiwakaEditorView::_on_clear_filter() {
    // The date fields are not emptied here: with the mark gone, the load works out the fiscal
    // period and show_listing() places it in them. The mark has to be cleared before reload(),
    // which reads it when the load starts.
    period_by_hand_ = false;
    kamoku_->clear();
    output_->setCurrentIndex(0);
    reload();
}

}  // namespace tabrel
