#pragma once
// What the grids that list description rules share: which rules a sample
// description hits and the colours of a rule's cells (columns 0 to 9: #, 有効,
// name, keywords, debit pair, credit pair, the two replacement texts).
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/theme/theme.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPoint;
class QPushButton;
class QTableView;
class QWidget;

namespace tabrel {

// A non-empty keyword occurs in the text (blanks around it removed), both
// compared as keyword_in_text does, letter case distinguished. Direction
// and enabled play no part.
bool rule_hits(const TekiyoRule& r, const QString& text);

// Base colour: the hit colour, else grey for a disabled rule, white otherwise;
// an enabled rule's account and description columns keep their own tints.
QColor rule_cell_background(const TekiyoRule& r, int col, bool hit);
// Grey row numbers, a green or grey tick, grey text of a disabled rule;
// invalid (the view's default) otherwise.
QColor rule_cell_foreground(const TekiyoRule& r, int col);

// The text of a rule's cell: its number `row` + 1, the tick, the name, the
// keywords, the accounts, the replacement texts and (column 10) the tax.
QString rule_cell_text(const TekiyoRule& r, int row, int col);
// Numbers to the right, ticks centred, the rest as the view lays it out.
QVariant rule_cell_alignment(int col);

// The grey tool bar above a rule grid, named `name`; its buttons go into `h`.
QWidget* rule_tool_bar(QWidget* parent, const QString& name, QHBoxLayout*& h);
// A bar button: the common padding with the button's own colours `css`.
QPushButton* rule_tool_button(QWidget* bar, QHBoxLayout* h, const QString& text, orvane::theme::Role role);
// A rule grid: whole rows selected, several at once, no row header, no frame,
// the given column widths (0: left as it is) and the keywords stretched.
void setup_rule_grid(QTableView* grid, const int* widths, int count);
// The bar under a rule grid where a description is tried on the rules.
QWidget* rule_test_bar(QWidget* parent, const QString& name, const QString& label, const QString& placeholder,
                       QLineEdit*& test, QLabel*& result);
// Selects the row of rule `id` (nothing for 0 or an id not listed).
void select_rule_row(QTableView* grid, const QList<TekiyoRule>& rules, qint64 id);
// The ids of the rows chosen for a bulk edit; with none chosen the user is
// told to choose and the list is empty.
QList<qint64> bulk_edit_ids(QWidget* parent, const QList<TekiyoRule>& rules, const QList<int>& rows);
// Shows `menu` (may be nullptr) at `pos` of the grid and frees it afterwards.
void show_rule_menu(QTableView* grid, QMenu* menu, const QPoint& pos);

// Saves a rule as every road that edits one does: when its changed
// accounts, sub-accounts or taxes would change converted lines it made that
// are not yet written, asks first whether to change them too, naming how
// many; はい changes them in the save's transaction, いいえ leaves them. Errors
// of the save reach the caller.
qint64 save_rule_asking(QWidget* parent, const TekiyoRuleRepository& repo, TekiyoRule& r);
// The question of such a save for n lines; true for はい.
bool ask_follow_lines(QWidget* parent, int n);

// The selected rows below `count`, in order.
QList<int> selected_rule_rows(const QTableView* grid, int count);
// "削除確認" with the first ten names of the chosen rules; true when answered yes.
bool confirm_rule_delete(QWidget* parent, const QList<TekiyoRule>& rules, const QList<int>& rows);
// The context menu of `n` selected rules: bulk edit, enable/disable, delete;
// nullptr when nothing is selected.
QMenu* rule_selection_menu(QWidget* parent, int n, const std::function<void()>& bulk_edit,
                           const std::function<void()>& toggle, const std::function<void()>& remove);

}  // namespace tabrel
