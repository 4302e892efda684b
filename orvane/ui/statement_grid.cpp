/*
 * Editing table for statement rows and a header date field, both of which hold on to unreadable
 * input without letting it replace the last good value. A delegate opens an editor by column kind
 * and hands its text to the model's setData, which reads it by that kind and either stores the
 * read form or marks the cell refused. The model then signals the view, which lets sub-accounts
 * follow a changed account, passes the edit on and puts a refusal into the status line. Filling
 * and changes by code take another path that checks the text too but reports no edit. Lists and
 * readers are supplied as functions and asked when needed, so they follow the client open at that
 * moment.
 */
#include "orvane/ui/statement_grid.h"

#include "orvane/platform/dates.h"

#include "orvane/core/kamoku_master.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/host.h"
#include "orvane/core/passbook_rowmap.h"
#include "orvane/core/wareki.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/ui/grid_nav.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/view_util.h"
#include "orvane/theme/theme.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

namespace orvane {

// Cuts toward zero before formatting, so 1234.9 is formatted as 1234, and anything between -1 and
// 1, such as 0.9 or -0.5, gives an empty text rather than a zero.
QString grid_yen(double v) {
    const double cut = std::trunc(v);
    if (cut == 0) return {};
    return comma_yen(cut);
}

// The year and first month passed along give context to a date typed without a year: the client's
// fiscal year and its starting month, or the current year and January when no client is open. The
// result has one fixed form, yyyy/MM/dd; nullopt means the text is no date.
std::optional<QString> typed_date(Host* host, const QString& text) {
    int year = clock().today().year(), first_month = 1;
    if (const ClientSettings* c = host ? host->client() : nullptr) {
        year = c->fiscal_year;
        first_month = c->kaikei_start_mm;
    }
    const std::optional<QDate> d = read_typed_date(text, year, first_month);
    if (!d) return std::nullopt;
    return d->toString(QStringLiteral("yyyy/MM/dd"));
}

QString refused_date_text(const QString& typed) {
    return QStringLiteral("日付として読めません:「%1」（2025/04/25・R7.4.25・4/25 のように入力してください）。この日付は保存されません。")
        .arg(typed);
}

// Gives cleaned text, not a number: "３３００" becomes "3300", while commas stay in. An empty text is
// a valid answer and means an emptied cell; only nullopt means refused, so callers must tell the
// two apart.
std::optional<QString> typed_amount(const QString& typed) {
    QString t = text::fold_width(typed).trimmed();
    // The pattern below knows only the ASCII hyphen as a minus.
    t.replace(QChar(0x2212), QLatin1Char('-'));  // the minus sign some input methods give
    if (t.isEmpty()) return t;
    // Compiled once and kept. After an optional sign comes a digit or a decimal point, so "1,200",
    // "-5." and ".5" pass and ",100" does not. The grouping of commas is not checked: "1,23"
    // passes as well.
    static const QRegularExpression number = text::compiled(QStringLiteral("^[+-]?(?:[0-9][0-9,]*(?:\\.[0-9]*)?|\\.[0-9]+)$"));
    if (!number.match(t).hasMatch()) return std::nullopt;
    return t;
}

QString refused_amount_text(const QString& typed) {
    return QStringLiteral("金額として読めません:「%1」（3,300・３３００ のように数字で入力してください）。この金額は保存されません。")
        .arg(typed);
}


// ---- model

StatementGridModel::StatementGridModel(QList<ColumnSpec> cols, QObject* parent)
    : QAbstractTableModel(parent), cols_(std::move(cols)) {}

// A valid parent gives 0 because the cells of a table have no children; Qt asks this of flat
// models.
int StatementGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}
int StatementGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(cols_.size());
}

QVariant StatementGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size() || index.column() >= cols_.size()) return {};
    const Cell& cell = rows_[index.row()][index.column()];
    switch (role) {
    case tabrel::EDIT_REFUSED_ROLE: return cell.refused;
    case Qt::DisplayRole:
        // Dates read ("2025-04-25") and typed ("2025/04/25") show in one form.
        if (cols_[index.column()].kind == CellKind::Date && !cell.refused) {
            // Only the display changes: EditRole still gives the stored text. A text
            // normalize_date cannot turn into a date falls through and shows as it is.
            const QString shown = normalize_date(cell.text, QStringLiteral("/"));
            if (!shown.isEmpty()) return shown;
        }
        return cell.text;
    case Qt::EditRole: return cell.text;
    case Qt::TextAlignmentRole:
        if (cols_[index.column()].kind == CellKind::Number) return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        // The refused colours go before those given by set_color. The latter stay in the cell and
        // show again once an accepted text ends the refusal.
        if (cell.refused) return REFUSED_CELL_FG;
        if (cell.fg.isValid()) return cell.fg;
        return {};
    case Qt::BackgroundRole:
        if (cell.refused) return REFUSED_CELL_BG;
        if (cell.bg.isValid()) return cell.bg;
        return {};
    case Qt::ToolTipRole:
        if (cell.refused)
            return cols_[index.column()].kind == CellKind::Number ? refused_amount_text(cell.text)
                                                                   : refused_date_text(cell.text);
        return {};
    default: return {};
    }
}

QVariant StatementGridModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Horizontal) return section < cols_.size() ? QVariant(cols_[section].title) : QVariant();
    // Row numbers are shown from 1, while the row arguments in this code count from 0.
    return section + 1;
}

Qt::ItemFlags StatementGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!read_only_ && cols_[index.column()].editable) f |= Qt::ItemIsEditable;
    return f;
}

// The way in for edits from the cell editors. Date, number and account texts are trimmed and read;
// the other kinds are stored as given. An unreadable text is still stored and the call still gives
// true, so the user sees what was typed, while value() keeps giving the earlier content.
bool StatementGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable)) return false;
    Cell& cell = rows_[index.row()][index.column()];
    QString t = value.toString();
    bool refused = false;
    const CellKind kind = cols_[index.column()].kind;
    if (kind == CellKind::Date || kind == CellKind::Number || kind == CellKind::Account) {
        t = t.trimmed();
        // The read form replaces the typed one: a date is stored as yyyy/MM/dd, an amount with its
        // width folded.
        if (const std::optional<QString> held = read_typed(index.column(), t)) t = *held;
        else refused = true;
    }
    // Leaving an editor without a change ends here, so no edit is reported for it.
    if (cell.text == t && cell.refused == refused) return true;
    // Kept only on the step from accepted to refused. With "3300" in the cell, typing "abc" and
    // then "xyz" leaves "3300" kept; without the second condition "abc" would take its place.
    if (refused && !cell.refused) cell.kept = cell.text;
    const QString old = cell.text;
    cell.refused = refused;
    cell.text = t;
    emit dataChanged(index, index);
    // Sent before edited, so the sub-accounts of the row have already followed the new account
    // when listeners of edited look at it.
    if (kind == CellKind::Account && !refused) emit account_edited(index.row(), index.column(), old);
    emit edited(index.row(), index.column());
    if (refused) emit refused_text(index.row(), index.column(), t);
    return true;
}

// The one test of whether a text suits its column, used for typed and for filled cells alike.
// nullopt means refused. An empty date is accepted, and without a date reader or account check
// every text of that kind passes.
std::optional<QString> StatementGridModel::read_typed(int col, const QString& t) const {
    switch (cols_[col].kind) {
    case CellKind::Date:
        if (!date_reader_ || t.trimmed().isEmpty()) return t;
        return date_reader_(t);
    case CellKind::Number: return typed_amount(t);
    case CellKind::Account:
        // The check answers with a description of the problem; an empty answer means the account
        // is accepted.
        if (account_check_ && !account_check_(t).isEmpty()) return std::nullopt;
        return t;
    default: return t;
    }
}

// What the cell counts as: its text, or during a refusal the text kept from before. Use text() for
// what the user sees. A position outside the table gives an empty text.
QString StatementGridModel::value(int r, int c) const {
    if (r < 0 || r >= rows_.size() || c < 0 || c >= cols_.size()) return {};
    const Cell& cell = rows_[r][c];
    return cell.refused ? cell.kept : cell.text;
}

bool StatementGridModel::refused(int r, int c) const {
    if (r < 0 || r >= rows_.size() || c < 0 || c >= cols_.size()) return false;
    return rows_[r][c].refused;
}

// Puts in a text that was not typed by the user. The text stays exactly as given, since the read
// form is used only for the refused mark: "2025-04-25" is not rewritten. kept gets the same text,
// so value() still returns a stored content that cannot be read.
void StatementGridModel::place(Cell& cell, int col, const QString& t) const {
    cell.text = t;
    cell.refused = !read_typed(col, t);
    cell.kept = t;
}

QString StatementGridModel::text(int r, int c) const {
    if (r < 0 || r >= rows_.size() || c < 0 || c >= cols_.size()) return {};
    return rows_[r][c].text;
}

// A change by code: it ignores read-only and non-editable columns and sends dataChanged but
// neither edited nor account_edited. A caller that changes an account must see to the sub-accounts
// itself, as StatementGrid::put does.
void StatementGridModel::set_text(int r, int c, const QString& t) {
    if (r < 0 || r >= rows_.size() || c < 0 || c >= cols_.size()) return;
    Cell& cell = rows_[r][c];
    if (cell.text == t && !cell.refused) return;
    place(cell, c, t);
    emit dataChanged(index(r, c), index(r, c));
}

// A colour left out keeps the present one. To take a colour away, pass an invalid QColor, which
// data() treats as none.
void StatementGridModel::set_color(int r, int c, std::optional<QColor> fg, std::optional<QColor> bg) {
    if (r < 0 || r >= rows_.size() || c < 0 || c >= cols_.size()) return;
    if (fg) rows_[r][c].fg = *fg;
    if (bg) rows_[r][c].bg = *bg;
    emit dataChanged(index(r, c), index(r, c), {Qt::ForegroundRole, Qt::BackgroundRole});
}

QColor StatementGridModel::foreground(int r, int c) const {
    if (r < 0 || r >= rows_.size() || c < 0 || c >= cols_.size()) return {};
    return rows_[r][c].fg;
}

QColor StatementGridModel::background(int r, int c) const {
    if (r < 0 || r >= rows_.size() || c < 0 || c >= cols_.size()) return {};
    return rows_[r][c].bg;
}

// The row always has one cell per column, which the unchecked column access elsewhere relies on. A
// short list leaves the remaining cells unfilled, and surplus texts are dropped.
QList<StatementGridModel::Cell> StatementGridModel::make_row(const QStringList& cells) const {
    QList<Cell> row(cols_.size());
    for (int c = 0; c < cols_.size() && c < cells.size(); ++c) place(row[c], c, cells[c]);
    return row;
}

// Replaces all cells, so colours and earlier refusals go with them. The reset signal also makes
// the view measure its columns again.
void StatementGridModel::set_rows(const QList<QStringList>& rows) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(rows.size());
    for (const QStringList& r : rows) rows_ << make_row(r);
    endResetModel();
}

// The texts as they stand in the cells, a refused one included; value() is what gives the kept
// text.
QList<QStringList> StatementGridModel::rows() const {
    QList<QStringList> out;
    out.reserve(rows_.size());
    for (const auto& r : rows_) {
        QStringList texts;
        for (const Cell& c : r) texts << c.text;
        out << texts;
    }
    return out;
}

void StatementGridModel::insert_row(int at, const QStringList& cells) {
    // A position past the end appends and a negative one goes to the top. It must be settled
    // before beginInsertRows, which announces the exact place to the views.
    at = std::clamp(at, 0, int(rows_.size()));
    beginInsertRows({}, at, at);
    rows_.insert(at, make_row(cells));
    endInsertRows();
}

void StatementGridModel::remove_row(int r) {
    if (r < 0 || r >= rows_.size()) return;
    beginRemoveRows({}, r, r);
    rows_.removeAt(r);
    endRemoveRows();
}

// order[i] is the present row that moves to place i: with rows A, B, C the order {2, 0, 1} gives
// C, A, B. It must name each present row once; a list of another length is ignored. Whole cells
// move, so colours and refusals stay with their rows.
void StatementGridModel::reorder(const QList<int>& order) {
    if (order.size() != rows_.size()) return;
    emit layoutAboutToBeChanged();
    QList<QList<Cell>> next;
    next.reserve(rows_.size());
    for (int i : order) next << rows_[i];
    rows_ = std::move(next);
    emit layoutChanged();
}

void StatementGridModel::set_read_only(bool ro) {
    if (read_only_ == ro) return;
    read_only_ = ro;
    // An empty table has no last row to name in the signal, hence the test.
    if (!rows_.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// ---- cell editors

namespace {

// Chooses the editor by column kind: a line edit for text, numbers and dates, a combo box for
// accounts, sub-accounts, tax categories and fixed lists. It does no checking itself; what is
// typed is judged in the model's setData.
class GridDelegate : public tabrel::CellEditDelegate {
public:
    explicit GridDelegate(StatementGrid* grid) : tabrel::CellEditDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        const ColumnSpec& spec = grid_->columns()[index.column()];
        if (spec.kind == CellKind::Text || spec.kind == CellKind::Number || spec.kind == CellKind::Date)
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* cb = new NoScrollComboBox(parent);
        const QString cur = index.data(Qt::EditRole).toString();
        switch (spec.kind) {
        case CellKind::Account: {
            cb->setEditable(true);
            // Enter in an editable combo box would otherwise add the typed text to its list, and
            // that list may be the host's shared model.
            cb->setInsertPolicy(QComboBox::NoInsert);
            QStringListModel* shared = grid_->host() ? grid_->host()->kanjo_model() : nullptr;
            if (shared) cb->setModel(shared);
            else cb->addItems(grid_->account_list());
            complete_any_part(cb);
            break;
        }
        case CellKind::SubAccount: {
            cb->setEditable(true);
            cb->setInsertPolicy(QComboBox::NoInsert);
            // Taken from the same row each time an editor opens, so the choices fit the account
            // shown there now. A column without an account column asks with an empty account.
            const QString account =
                spec.account_col >= 0 ? grid_->text(index.row(), spec.account_col).trimmed() : QString();
            // The blank first entry lets the user choose no sub-account.
            cb->addItem(QString());
            cb->addItems(grid_->sub_accounts(account));
            break;
        }
        case CellKind::Tax: {
            QStringList items = grid_->tax_list();
            // A stored category outside the list stays choosable, so leaving
            // the cell never changes it.
            if (!cur.isEmpty() && !items.contains(cur)) items.prepend(cur);
            cb->addItems(items);
            break;
        }
        case CellKind::List: {
            QStringList items = spec.items;
            if (!cur.isEmpty() && !items.contains(cur)) items.prepend(cur);
            cb->addItems(items);
            break;
        }
        default: break;
        }
        auto* self = const_cast<GridDelegate*>(this);
        // activated comes from a choice by the user, not from setCurrentIndex, so filling the
        // editor does not close it. The commit has to come first, while the editor still holds the
        // choice.
        QObject::connect(cb, &QComboBox::activated, self, [self, cb] {
            emit self->commitData(cb);
            emit self->closeEditor(cb);
        });
        return cb;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* cb = qobject_cast<QComboBox*>(editor);
        if (!cb) return QStyledItemDelegate::setEditorData(editor, index);
        const QString cur = index.data(Qt::EditRole).toString();
        if (cb->isEditable()) {
            const int at = cb->findText(cur);
            if (at >= 0) cb->setCurrentIndex(at);
            // A fresh combo box stands on its first entry. Setting the text as well shows a value
            // the list does not hold instead of that entry.
            cb->setEditText(cur);
        } else {
            const int at = cb->findText(cur);
            // createEditor adds a missing value to the tax and fixed lists, so the value is not
            // found only when the cell is empty; the first entry is shown then.
            cb->setCurrentIndex(at >= 0 ? at : 0);
        }
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* cb = qobject_cast<QComboBox*>(editor);
        if (!cb) {
            if (auto* le = qobject_cast<QLineEdit*>(editor)) {
                // Text columns are trimmed here alone, since setData trims only dates, numbers and
                // accounts.
                model->setData(index, le->text().trimmed(), Qt::EditRole);
                return;
            }
            return QStyledItemDelegate::setModelData(editor, model, index);
        }
        model->setData(index, cb->currentText().trimmed(), Qt::EditRole);
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        // Navigation keys are offered first; an event they use up never reaches the base filter.
        return editor_nav_key(this, grid_, obj, ev) || tabrel::CellEditDelegate::eventFilter(obj, ev);
    }

private:
    StatementGrid* grid_;
};

}  // namespace

// ---- view

StatementGrid::StatementGrid(Host* host, QList<ColumnSpec> cols, QWidget* parent)
    : QTableView(parent), host_(host), model_(new StatementGridModel(std::move(cols), this)) {
    setModel(model_);
    setItemDelegate(new GridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setContextMenuPolicy(Qt::CustomContextMenu);
    tabrel::keep_scroll_on_click(this);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultSectionSize(26);
    const auto& specs = model_->columns();
    for (int c = 0; c < specs.size(); ++c) {
        if (specs[c].width > 0) setColumnWidth(c, specs[c].width);
        if (specs[c].stretch) horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
    }
    // The list follows the open client: measured again at each fill.
    connect(model_, &QAbstractItemModel::modelReset, this, &StatementGrid::_fit_tax_columns);
    connect(model_, &QAbstractItemModel::modelReset, this, &StatementGrid::_fit_text_columns);
    connect(model_, &StatementGridModel::account_edited, this, &StatementGrid::_follow_account);
    connect(model_, &StatementGridModel::edited, this, &StatementGrid::cell_edited);
    // The host is asked at each reading, not once here, so a change of client needs no new reader.
    model_->set_date_reader([host](const QString& t) { return typed_date(host, t); });
    // The client's master as the window holds it for the open client.
    model_->set_account_check([host](const QString& t) { return host ? account_problem(host->kanjo_list(), t) : QString(); });
    // Tells the user why the entry was refused, in words suited to the column kind. Without a host
    // there is no status line to write to.
    connect(model_, &StatementGridModel::refused_text, this, [this](int, int col, const QString& typed) {
        if (!host_) return;
        const CellKind kind = columns()[col].kind;
        host_->show_status(kind == CellKind::Number    ? refused_amount_text(typed)
                           : kind == CellKind::Account ? model_->account_problem_of(typed)
                                                       : refused_date_text(typed),
                           10000);
    });
}

void StatementGrid::show_typed_amount(int r, int c) {
    // A refused text stays as typed, red; it is never read as a number.
    if (model_->refused(r, c)) return;
    const std::optional<QString> typed = typed_amount(text(r, c));
    // Writes an accepted amount back through set_number, which gives typed and filled amounts one
    // look. An empty cell stays empty instead of becoming a zero.
    if (typed && !typed->isEmpty()) set_number(r, c, read_number(*typed));
}

// Reads value(), so a cell with a refused text still counts with the amount it kept.
double StatementGrid::number(int r, int c) const { return read_number(value(r, c)); }

// Sorts, drops duplicates and removes from the bottom up, because each removal shifts the rows
// below it. {3, 1, 3} becomes {1, 3}: row 3 goes first and row 1 is still in its place.
void StatementGrid::remove_rows(QList<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) model_->remove_row(*it);
}

// Rows with at least one selected cell between the two columns, each once and in ascending order.
// A negative last_col means up to the last column.
QList<int> StatementGrid::selected_rows(int first_col, int last_col) const {
    if (last_col < 0) last_col = model_->columnCount() - 1;
    QList<int> out;
    if (!selectionModel()) return out;
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        if (i.column() >= first_col && i.column() <= last_col && !out.contains(i.row())) out << i.row();
    std::sort(out.begin(), out.end());
    return out;
}

void StatementGrid::select_row_cell(int row, int col) {
    if (row < 0 || row >= row_count()) return;
    clearSelection();
    const QModelIndex idx = model_->index(row, col);
    // NoUpdate moves only the current cell; the call below then selects the whole row, which the
    // cell-wise selection behaviour would not do by itself.
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    selectionModel()->select(QItemSelection(model_->index(row, 0), model_->index(row, model_->columnCount() - 1)),
                             QItemSelectionModel::Select);
}

void StatementGrid::set_read_only(bool ro) {
    // An open editor writes through setData, which turns down every cell once the model is
    // read-only, so text still in the editor would be lost if the lock came first.
    if (ro && state() == QAbstractItemView::EditingState) {
        // Moving the current cell ends the open editor before the lock.
        const QModelIndex cur = currentIndex();
        setCurrentIndex(QModelIndex());
        setCurrentIndex(cur);
    }
    model_->set_read_only(ro);
}

QStringList StatementGrid::account_list() const { return account_list_ ? account_list_() : QStringList(); }
QStringList StatementGrid::tax_list() const { return tax_list_ ? tax_list_() : QStringList(); }

void StatementGrid::set_tax_list(std::function<QStringList()> fn) {
    tax_list_ = std::move(fn);
    // The rows may be in place already, so the fit cannot wait for the next reset.
    _fit_tax_columns();
}

// A column of no set width is as wide as its header and the texts it holds
// (within bounds), not the view's default: narrow ones leave room for the rest.
void StatementGrid::_fit_text_columns() {
    const auto& specs = model_->columns();
    for (int c = 0; c < specs.size(); ++c) {
        // Set widths and stretched columns are left alone, and tax columns are measured by their
        // list in _fit_tax_columns.
        if (specs[c].width > 0 || specs[c].stretch || specs[c].kind == CellKind::Tax) continue;
        const int wanted = std::max(horizontalHeader()->sectionSizeHint(c), sizeHintForColumn(c));
        // A wanted width of 20 becomes 48 and one of 500 becomes 320, so a single long text cannot
        // push the other columns out.
        setColumnWidth(c, std::clamp(wanted, 48, 320));
    }
}

void StatementGrid::_fit_tax_columns() {
    if (!tax_list_) return;
    const auto& specs = model_->columns();
    QStringList names;
    for (int c = 0; c < specs.size(); ++c) {
        if (specs[c].kind != CellKind::Tax) continue;
        // Fetched at the first tax column and used again for the next ones; a table without such a
        // column never asks for the list.
        if (names.isEmpty()) names = tax_list();
        tabrel::fit_names_column(this, c, names);
    }
}
QStringList StatementGrid::sub_accounts(const QString& account) const {
    return sub_accounts_ ? sub_accounts_(account) : QStringList();
}

// Sets a cell by code and lets the sub-accounts follow, which set_text alone does not do. The old
// account has to be read before it is overwritten, as the rule needs both.
void StatementGrid::put(int r, int c, const QString& t) {
    const QString old = text(r, c);
    set_text(r, c, t);
    if (model_->columns().value(c).kind == CellKind::Account) _follow_account(r, c, old);
}

// Goes through every sub-account column tied to account column c, since a row can have more than
// one such pair. SubAccountRule decides from the old account, the new one and the present
// sub-account what the cell holds next. Writing with set_text reports no further edit.
void StatementGrid::_follow_account(int r, int c, const QString& old_account) {
    const QList<ColumnSpec>& specs = model_->columns();
    SubAccountRule rule([this](const QString& a) { return sub_accounts(a); });
    for (int k = 0; k < specs.size(); ++k)
        if (specs[k].kind == CellKind::SubAccount && specs[k].account_col == c)
            set_text(r, k, rule.after_change(old_account, text(r, c), text(r, k)));
}

// Gives false, with nothing changed, in a read-only grid, in the first row, without a current cell
// or in a column that is not editable. A copy goes through put, so it is announced by
// copied_from_above and not by cell_edited.
bool StatementGrid::copy_from_above() {
    if (read_only()) return false;
    const QModelIndex cur = currentIndex();
    if (!cur.isValid() || cur.row() == 0) return false;
    if (!model_->columns()[cur.column()].editable) return false;
    // A date or amount copies what its row keeps, never a refused text.
    const CellKind kind = model_->columns()[cur.column()].kind;
    const bool kept = kind == CellKind::Date || kind == CellKind::Number;
    const QString above = kept ? value(cur.row() - 1, cur.column()) : text(cur.row() - 1, cur.column());
    put(cur.row(), cur.column(), above);
    emit copied_from_above(cur.row(), cur.column());
    return true;
}

void StatementGrid::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F && (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        copy_from_above();
        // Accepted even when nothing was copied, so the key goes no further as a search or as
        // typed text.
        e->accept();
        return;
    }
    if (view_enter_key(this, e, state() == EditingState)) return;
    QTableView::keyPressEvent(e);
}

// ---- header date field

DateEdit::DateEdit(Host* host, QWidget* parent) : QLineEdit(parent), host_(host) {
    connect(this, &QLineEdit::editingFinished, this, &DateEdit::_check);
}

// Keeps two forms: "2025-04-25" is shown as "2025/04/25" while kept_ holds the stored spelling. A
// stored text that is no date is shown unchanged and marked refused at once, yet stays in kept_.
void DateEdit::set_stored(const QString& text) {
    // Shown in the one form of every date on the pages, kept as stored.
    const QString shown = normalize_date(text, QStringLiteral("/"));
    shown_ = shown.isEmpty() ? text : shown;
    setText(shown_);
    kept_ = text;
    _show_refused(!text.trimmed().isEmpty() && !typed_date(host_, text));
}

// Reads the field as it stands, without waiting for _check, so it can be called while the user is
// still typing. An emptied field gives an empty text, a newly typed date its yyyy/MM/dd form, and
// an unreadable entry the date kept before it.
QString DateEdit::value() const {
    const QString t = text().trimmed();
    if (t.isEmpty() || t == kept_.trimmed()) return t;  // as stored
    if (t == shown_.trimmed()) return kept_;
    if (const std::optional<QString> d = typed_date(host_, t)) return *d;
    return kept_;
}

// Runs when editing ends, by Enter or by leaving the field. Emptying the field is a valid entry
// and clears the kept date too.
void DateEdit::_check() {
    const QString t = text().trimmed();
    if (t.isEmpty()) {
        kept_.clear();
        _show_refused(false);
        return;
    }
    if (t == shown_.trimmed() && !shown_.isEmpty()) return;  // the stored value, untouched
    if (const std::optional<QString> d = typed_date(host_, t)) {
        // Rewrites the entry in the common form, such as "R7.4.25" to "2025/04/25".
        if (*d != text()) setText(*d);
        kept_ = *d;
        _show_refused(false);
        return;
    }
    if (t == kept_) return;  // a stored value that is no date stays as it is
    // The typed text stays in the field for correction and kept_ is not touched, so value() goes
    // on giving the earlier date.
    _show_refused(true);
    if (host_) host_->show_status(refused_date_text(t), 10000);
}

// The tooltip quotes the field's present text, so the text must be set before this is called, as
// set_stored does. Ending a refusal clears the widget's whole style sheet, including one set from
// elsewhere.
void DateEdit::_show_refused(bool on) {
    refused_ = on;
    if (on)
        orvane::theme::apply(this, orvane::theme::Role::DateRefused);
    else
        setStyleSheet(QString());
    setToolTip(on ? refused_date_text(text().trimmed()) : QString());
}

}  // namespace orvane
