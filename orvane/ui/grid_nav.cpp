/*
 * Moves through table cells with Enter and the arrow keys, even while a combo box in a cell has
 * the focus. Combo boxes that stay in a QTableWidget are watched by an event filter, which looks
 * up the box's cell and gives the focus to the target cell. Editors opened by a delegate go
 * another way: their value is committed and the editor closed before the view moves on. On both
 * ways an open list or completer popup keeps its keys. The combo delegate at the end fills such an
 * editor and writes its text back.
 */
#include "orvane/ui/grid_nav.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <QWheelEvent>

namespace orvane {

namespace {
const QList<int> _ARROWS{Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right};
// Qt reports the main Return key and the keypad's Enter as two different keys.
const QList<int> _ENTERS{Qt::Key_Return, Qt::Key_Enter};

// In an editable combo box the keys go to its inner line edit, so the parent is tried as well.
QComboBox* combo_of(QObject* obj) {
    if (auto* cb = qobject_cast<QComboBox*>(obj)) return cb;
    if (obj && obj->isWidgetType())
        if (auto* cb = qobject_cast<QComboBox*>(obj->parent())) return cb;
    return nullptr;
}
}  // namespace

// StrongFocus leaves out the wheel, so scrolling over the box does not give it the focus.
NoScrollComboBox::NoScrollComboBox(QWidget* parent) : QComboBox(parent) { setFocusPolicy(Qt::StrongFocus); }

// An ignored wheel event goes on to the parent, which can scroll instead of the box changing its
// value.
void NoScrollComboBox::wheelEvent(QWheelEvent* e) { e->ignore(); }

ComboGridNav::ComboGridNav(QTableWidget* table) : QObject(table), table_(table) { table_->installEventFilter(this); }

// Call this after the box is made editable: its line edit exists only from then on and needs the
// filter too.
void ComboGridNav::attach(QComboBox* combo) {
    combo->installEventFilter(this);
    if (combo->isEditable() && combo->lineEdit()) combo->lineEdit()->installEventFilter(this);
}

bool ComboGridNav::eventFilter(QObject* obj, QEvent* ev) {
    if (ev->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(ev)->key();
    const bool enter = _ENTERS.contains(key);
    if (!enter && !_ARROWS.contains(key)) return false;

    if (obj == table_) {
        // The table handles arrows by itself; only Enter is taken over.
        if (!enter) return false;
        const QModelIndex cur = table_->currentIndex();
        if (!cur.isValid()) return false;
        _next_field(cur.row(), cur.column());
        return true;
    }

    QComboBox* cb = combo_of(obj);
    if (!cb) return false;
    if (cb->view() && cb->view()->isVisible()) return false;
    if (cb->completer() && cb->completer()->popup() && cb->completer()->popup()->isVisible()) return false;

    if (enter) {
        const auto cell = _cell_of(cb);
        if (!cell) return false;
        _next_field(cell->first, cell->second);
        return true;
    }

    if (cb->isEditable() && cb->lineEdit()) {
        const QLineEdit* le = cb->lineEdit();
        // Left and Right move the caret first and leave the cell only at the end of the text: in
        // "123" with the caret after 2, Right stays inside, and the next Right leaves. Selected
        // text skips this, so the arrow leaves at once.
        if (!le->hasSelectedText()) {
            if (key == Qt::Key_Right && le->cursorPosition() < le->text().size()) return false;
            if (key == Qt::Key_Left && le->cursorPosition() > 0) return false;
        }
    }
    // Arrow keys that arrive while _move_to is shifting the focus are swallowed.
    if (busy_) return true;
    const auto cell = _cell_of(cb);
    if (!cell) return false;
    auto [row, col] = *cell;
    switch (key) {
    case Qt::Key_Up: --row; break;
    case Qt::Key_Down: ++row; break;
    case Qt::Key_Left: --col; break;
    default: ++col; break;
    }
    // A move off the table does nothing, but the key never reaches the combo box.
    if (row >= 0 && row < table_->rowCount() && col >= 0 && col < table_->columnCount()) _move_to(row, col);
    return true;
}

// The cell is searched for on each key, so inserted or removed rows cannot leave a stale position
// behind. The cost is one pass over the table.
std::optional<std::pair<int, int>> ComboGridNav::_cell_of(const QComboBox* combo) const {
    for (int r = 0; r < table_->rowCount(); ++r)
        for (int c = 0; c < table_->columnCount(); ++c)
            if (table_->cellWidget(r, c) == combo) return std::make_pair(r, c);
    return std::nullopt;
}

// In a table of three columns, (0, 2) leads to (1, 0). From the very last cell nothing moves,
// though the callers still consume the key.
void ComboGridNav::_next_field(int row, int col) {
    if (col + 1 < table_->columnCount()) _move_to(row, col + 1);
    else if (row + 1 < table_->rowCount()) _move_to(row + 1, 0);
}

void ComboGridNav::_move_to(int row, int col) {
    busy_ = true;
    // The current cell is set first, then the focus goes to the cell's widget, or to the table if
    // the cell has none.
    table_->setCurrentCell(row, col);
    if (QWidget* w = table_->cellWidget(row, col)) w->setFocus();
    else table_->setFocus();
    // A cell that holds only a widget has no item, and then this scroll is skipped.
    if (QTableWidgetItem* it = table_->item(row, col)) table_->scrollToItem(it);
    busy_ = false;
}

bool editor_nav_key(QAbstractItemDelegate* delegate, QAbstractItemView* view, QObject* obj, QEvent* ev) {
    if (ev->type() != QEvent::KeyPress) return false;
    auto* editor = qobject_cast<QWidget*>(obj);
    if (!editor) return false;
    auto* cb = qobject_cast<QComboBox*>(obj);
    const int key = static_cast<QKeyEvent*>(ev)->key();
    // An open list or completer keeps its keys: the arrows choose there.
    if (cb && cb->view() && cb->view()->isVisible()) return false;
    if (cb && cb->completer() && cb->completer()->popup() && cb->completer()->popup()->isVisible()) return false;
    if (_ENTERS.contains(key)) {
        // The value must be committed before closeEditor, which ends the editor's life.
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor, QAbstractItemDelegate::EditNextItem);
        return true;
    }
    // Alt+Down opens the list, as in every combo box.
    const bool alt = static_cast<QKeyEvent*>(ev)->modifiers() & Qt::AltModifier;
    // Without this, Up and Down would change the box's value instead of the row.
    if (cb && !alt && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        const QModelIndex cur = view->currentIndex();
        emit delegate->commitData(cb);
        // NoHint keeps the view from choosing a cell itself; the new row is set below. At the top
        // or bottom edge the editor just closes.
        emit delegate->closeEditor(cb, QAbstractItemDelegate::NoHint);
        const int row = cur.row() + (key == Qt::Key_Up ? -1 : 1);
        if (cur.isValid() && row >= 0 && row < view->model()->rowCount())
            view->setCurrentIndex(view->model()->index(row, cur.column()));
        return true;
    }
    return false;
}

bool view_enter_key(QAbstractItemView* view, QKeyEvent* e, bool editing) {
    const QModelIndex cur = view->currentIndex();
    // While a cell is being edited, Enter is left to the editor's own handling.
    if (!_ENTERS.contains(e->key()) || !cur.isValid() || editing)
        return false;
    const int cols = view->model()->columnCount();
    if (cur.column() + 1 < cols) view->setCurrentIndex(view->model()->index(cur.row(), cur.column() + 1));
    else if (cur.row() + 1 < view->model()->rowCount()) view->setCurrentIndex(view->model()->index(cur.row() + 1, 0));
    e->accept();
    return true;
}

void complete_any_part(QComboBox* cb) {
    if (!cb || !cb->isEditable() || !cb->completer()) return;
    // Matches inside a word need the popup, since inline completion can only extend what was
    // typed: "ta" then finds "Data".
    cb->completer()->setCompletionMode(QCompleter::PopupCompletion);
    cb->completer()->setFilterMode(Qt::MatchContains);
    cb->completer()->setCaseSensitivity(Qt::CaseInsensitive);
}

ComboDelegate::ComboDelegate(ItemsFn items, QObject* parent, bool editable)
    : tabrel::CellEditDelegate(parent), items_(std::move(items)), editable_(editable) {}

QWidget* ComboDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* cb = new QComboBox(parent);
    cb->setEditable(editable_);
    // Typed text stays the cell's value and is not added to the box's list on Enter.
    if (editable_) cb->setInsertPolicy(QComboBox::NoInsert);
    // The items are fetched for each new editor, so it shows the list as it is now; an unset
    // function gives an empty one.
    cb->addItems(items_ ? items_() : QStringList());
    complete_any_part(cb);
    return cb;
}

void ComboDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* cb = qobject_cast<QComboBox*>(editor);
    if (!cb) return;
    const QString text = index.data(Qt::DisplayRole).toString();
    if (editable_) {
        // An editable box takes the text as it is, with or without a matching entry.
        cb->setCurrentText(text);
        return;
    }
    // A stored value outside the list stays choosable, so leaving the cell
    // never replaces it with another entry.
    int at = cb->findText(text);
    if (at < 0) {
        cb->insertItem(0, text);
        at = 0;
    }
    cb->setCurrentIndex(at);
}

void ComboDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* cb = qobject_cast<QComboBox*>(editor);
    if (!cb) return;
    const QString text = cb->currentText();
    // An unchanged text is not written, so merely passing through a cell causes no model change.
    if (text == index.data(Qt::DisplayRole).toString()) return;
    model->setData(index, text, Qt::EditRole);
}

}  // namespace orvane
