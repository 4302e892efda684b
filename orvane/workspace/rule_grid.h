#pragma once
// What the grids that list description rules share: which rules a sample
// description hits and the colours of a rule's cells (columns 0 to 9: #, 有効,
// name, keywords, debit pair, credit pair, the two replacement texts).
#include "orvane/tabrel/tekiyo_rule.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>

class QMenu;
class QTableView;
class QWidget;

namespace tabrel {

// A non-empty keyword occurs in the text (blanks around it removed) as an
// exact, case-sensitive substring. Direction and enabled play no part.
bool rule_hits(const TekiyoRule& r, const QString& text);

// Base colour: the hit colour, else grey for a disabled rule, white otherwise;
// an enabled rule's account and description columns keep their own tints.
QColor rule_cell_background(const TekiyoRule& r, int col, bool hit);
// Grey row numbers, a green or grey tick, grey text of a disabled rule;
// invalid (the view's default) otherwise.
QColor rule_cell_foreground(const TekiyoRule& r, int col);

// The selected rows below `count`, in order.
QList<int> selected_rule_rows(const QTableView* grid, int count);
// "削除確認" with the first ten names of the chosen rules; true when answered yes.
bool confirm_rule_delete(QWidget* parent, const QList<TekiyoRule>& rules, const QList<int>& rows);
// The context menu of `n` selected rules: bulk edit, enable/disable, delete;
// nullptr when nothing is selected.
QMenu* rule_selection_menu(QWidget* parent, int n, const std::function<void()>& bulk_edit,
                           const std::function<void()>& toggle, const std::function<void()>& remove);

}  // namespace tabrel
