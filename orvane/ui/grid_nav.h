#pragma once
// Cell editing helpers shared by the journal grids: a combo box that leaves
// the wheel to the grid, the Enter/arrow key filter for combo boxes placed in
// cells, and a combo-box cell editor for table views.
#include "orvane/workspace/inline_grid_edit.h"

#include <QComboBox>
#include <QObject>
#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>
#include <utility>

class QAbstractItemDelegate;
class QAbstractItemView;
class QKeyEvent;
class QTableWidget;

namespace orvane {

class NoScrollComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit NoScrollComboBox(QWidget* parent = nullptr);

protected:
    // Turning the wheel over a cell scrolls the grid, never changes the value.
    void wheelEvent(QWheelEvent* e) override;
};

class ComboGridNav : public QObject {
    Q_OBJECT
public:
    // Installs itself on the table at once.
    explicit ComboGridNav(QTableWidget* table);
    // Installs the filter on a combo box placed in a cell (and its line edit).
    void attach(QComboBox* combo);

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    std::optional<std::pair<int, int>> _cell_of(const QComboBox* combo) const;
    void _next_field(int row, int col);
    void _move_to(int row, int col);

    QTableWidget* table_;
    bool busy_ = false;
};

// The keys of a table view's open cell editor, for a delegate's event filter:
// Enter commits and opens the next field; Up and Down in a combo box whose
// list is closed commit what was typed and go to the row above or below, so
// the list never changes the value. True when the key was taken.
bool editor_nav_key(QAbstractItemDelegate* delegate, QAbstractItemView* view, QObject* obj, QEvent* ev);

// Enter on a table view without an open editor: the next field of the
// current cell (past the last column, the first of the next row). `editing`:
// the view is in its editing state. True when the key was taken.
bool view_enter_key(QAbstractItemView* view, QKeyEvent* e, bool editing);

// An editable account choice suggests every name holding the typed text
// anywhere in it, as the package's account fields do.
void complete_any_part(QComboBox* cb);

class ComboDelegate : public tabrel::CellEditDelegate {
    Q_OBJECT
public:
    using ItemsFn = std::function<QStringList()>;
    // The list is asked for each time an editor opens, so it follows a change of client.
    explicit ComboDelegate(ItemsFn items, QObject* parent = nullptr, bool editable = true);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    ItemsFn items_;
    bool editable_;
};

}  // namespace orvane
