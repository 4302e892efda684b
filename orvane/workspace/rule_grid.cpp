/*
 * Supplies the parts from which a grid of description rules is built: cell text, colours and
 * alignment for a model, the bars and column set-up for the view, and the steps for selecting,
 * saving and deleting. The functions keep no state of their own. They rest on two conventions: row
 * i of the grid shows rules[i], and the column numbers 0 to 10 mean the same in each function. A
 * caller that reorders its rules must therefore refresh its grid before it uses row numbers again.
 */
#include "orvane/workspace/rule_grid.h"

#include "orvane/platform/prompts.h"
#include "orvane/theme/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

namespace tabrel {

bool rule_hits(const TekiyoRule& r, const QString& text) {
    const QString t = text.trimmed();
    // A blank text hits nothing, so an empty test field leaves the rows in their normal colours.
    if (t.isEmpty()) return false;
    for (const QString& k : r.keywords)
        if (keyword_in_text(k, t)) return true;
    return false;
}

bool ask_follow_lines(QWidget* parent, int n) {
    return orvane::prompts().question(
        parent, QStringLiteral("変換済みの仕訳への反映"),
        QStringLiteral("このルールで変換した、まだ書き出していない仕訳が %1 件あります。\n"
                       "変更した科目・補助科目・税区分をこれらの仕訳にも反映しますか？\n"
                       "（「いいえ」ではルールだけを保存し、仕訳はそのままにします）")
            .arg(n),
        true);
}

qint64 save_rule_asking(QWidget* parent, const TekiyoRuleRepository& repo, TekiyoRule& r) {
    // A rule without an id has not been saved yet, so no converted line can follow it and nothing
    // is asked.
    const int n = r.id ? repo.lines_following(r) : 0;
    // The question comes before the save because its answer is passed into it; with n = 0 the
    // question is skipped and follow is false.
    const bool follow = n > 0 && ask_follow_lines(parent, n);
    return repo.save(r, follow);
}

// The tints are tested before the hit, so an enabled rule that hits turns yellow in columns 0 to 3
// and 10, while 4 to 9 keep their tints. A disabled rule has no tints and turns yellow across the
// row.
QColor rule_cell_background(const TekiyoRule& r, int col, bool hit) {
    if (r.enabled) {
        if (col == 4 || col == 5) return QColor(0xEE, 0xF4, 0xFB);
        if (col == 6 || col == 7) return QColor(0xF5, 0xEE, 0xF8);
        if (col == 8 || col == 9) return QColor(0xF2, 0xFA, 0xF0);
    }
    if (hit) return QColor(0xFF, 0xFD, 0xE0);
    return r.enabled ? QColor(0xFF, 0xFF, 0xFF) : QColor(0xF5, 0xF5, 0xF5);
}

QColor rule_cell_foreground(const TekiyoRule& r, int col) {
    // Comes before the test for enabled, so row numbers look the same for both kinds of rule.
    if (col == 0) return QColor(0x99, 0x99, 0x99);
    if (col == 1) return r.enabled ? QColor(0x27, 0x50, 0x0A) : QColor(0xBB, 0xBB, 0xBB);
    if (!r.enabled) return QColor(0xBB, 0xBB, 0xBB);
    return {};
}

// The selection model gives rows in no promised order, so they are sorted; callers take the first
// as the topmost. Rows at or past count are dropped, since they would index beyond the rule list.
QList<int> selected_rule_rows(const QTableView* grid, int count) {
    QList<int> rows;
    for (const QModelIndex& idx : grid->selectionModel()->selectedRows())
        if (idx.row() < count) rows << idx.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool confirm_rule_delete(QWidget* parent, const QList<TekiyoRule>& rules, const QList<int>& rows) {
    QStringList lines;
    // Ten names at most keep the box small: 12 rows give ten names and "…", exactly 10 give no
    // "…". The rows must be valid indexes into rules.
    for (int i = 0; i < rows.size() && i < 10; ++i) lines << QStringLiteral("・") + rules[rows[i]].name;
    if (rows.size() > 10) lines << QStringLiteral("…");
    return orvane::prompts().question(parent, QStringLiteral("削除確認"),
                                      QStringLiteral("%1 件のルールを削除しますか？\n\n").arg(rows.size()) +
                                          lines.join(QLatin1Char('\n')));
}

// n only labels the entries and decides whether there is a menu; the callbacks must find the
// chosen rows themselves. parent is the context of the connections, so they end with it.
QMenu* rule_selection_menu(QWidget* parent, int n, const std::function<void()>& bulk_edit,
                           const std::function<void()>& toggle, const std::function<void()>& remove) {
    if (n == 0) return nullptr;
    auto* menu = new QMenu(parent);
    QObject::connect(menu->addAction(QStringLiteral("一括修正（%1 件）").arg(n)), &QAction::triggered, parent,
                     bulk_edit);
    QObject::connect(menu->addAction(QStringLiteral("有効/無効切替（%1 件）").arg(n)), &QAction::triggered, parent,
                     toggle);
    menu->addSeparator();
    QObject::connect(menu->addAction(QStringLiteral("削除（%1 件）").arg(n)), &QAction::triggered, parent, remove);
    return menu;
}

// The number in column 0 is the place in the list as now sorted, not the rule's id. An unknown
// column gives an empty text.
QString rule_cell_text(const TekiyoRule& r, int row, int col) {
    switch (col) {
    case 0: return QString::number(row + 1);
    case 1: return r.enabled ? QStringLiteral("✓") : QStringLiteral("✗");
    case 2: return r.name;
    case 3: return join_keywords(r.keywords, KeywordSeparators::SlashesAndBlanks);
    case 4: return r.kari_kanjo_name;
    case 5: return r.kari_hojo_name;
    case 6: return r.kasi_kanjo_name;
    case 7: return r.kasi_hojo_name;
    case 8: return r.tekiyo_replace;
    case 9: return r.tekiyo2_replace;
    case 10: return r.zei_kubun;
    }
    return {};
}

QVariant rule_cell_alignment(int col) {
    if (col == 0) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (col == 1) return int(Qt::AlignCenter);
    return {};
}

QWidget* rule_tool_bar(QWidget* parent, const QString& name, QHBoxLayout*& h) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(name);
    bar->setFixedHeight(36);
    // Lets a plain QWidget paint the background its style sheet gives it.
    bar->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(bar, orvane::theme::Role::ToolStrip);
    h = new QHBoxLayout(bar);
    h->setContentsMargins(8, 4, 8, 4);
    h->setSpacing(6);
    return bar;
}

QPushButton* rule_tool_button(QWidget* bar, QHBoxLayout* h, const QString& text, orvane::theme::Role role) {
    auto* b = new QPushButton(text, bar);
    orvane::theme::apply(b, role);
    h->addWidget(b);
    return b;
}

// The grid needs its model first: sections that do not exist cannot be resized, and column 3 must
// be there to be stretched. widths must hold count entries.
void setup_rule_grid(QTableView* grid, const int* widths, int count) {
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(22);
    grid->setFrameShape(QFrame::NoFrame);
    orvane::theme::apply(grid, orvane::theme::Role::DataGrid);
    QHeaderView* hh = grid->horizontalHeader();
    hh->setStretchLastSection(false);
    for (int c = 0; c < count; ++c)
        if (widths[c] > 0) hh->resizeSection(c, widths[c]);
    hh->setSectionResizeMode(3, QHeaderView::Stretch);
}

// test and result are handed back through the references for the caller to connect and style; the
// bar is their parent and frees them.
QWidget* rule_test_bar(QWidget* parent, const QString& name, const QString& label, const QString& placeholder,
                       QLineEdit*& test, QLabel*& result) {
    auto* tbar = new QWidget(parent);
    tbar->setObjectName(name);
    tbar->setFixedHeight(36);
    tbar->setAttribute(Qt::WA_StyledBackground, true);
    orvane::theme::apply(tbar, orvane::theme::Role::TestBar);
    auto* th = new QHBoxLayout(tbar);
    th->setContentsMargins(12, 5, 12, 5);
    th->setSpacing(8);
    th->addWidget(new QLabel(label, tbar));
    test = new QLineEdit(tbar);
    test->setPlaceholderText(placeholder);
    th->addWidget(test, 1);
    result = new QLabel(tbar);
    result->setMinimumWidth(300);
    th->addWidget(result);
    return tbar;
}

// A model reset drops the selection, so callers use this afterwards to find a rule again by its
// id, wherever sorting has put it.
void select_rule_row(QTableView* grid, const QList<TekiyoRule>& rules, qint64 id) {
    if (id <= 0) return;
    for (int i = 0; i < rules.size(); ++i)
        if (rules[i].id == id) {
            grid->selectRow(i);
            return;
        }
}

// Turns rows into ids, which stay valid when the list is reloaded or sorted. An empty result means
// the user has already been told, so the caller just returns.
QList<qint64> bulk_edit_ids(QWidget* parent, const QList<TekiyoRule>& rules, const QList<int>& rows) {
    QList<qint64> ids;
    if (rows.isEmpty()) {
        orvane::prompts().information(parent, QStringLiteral("選択なし"),
                                      QStringLiteral("一括修正する行を選択してください（Ctrl/Shiftクリック）。"));
        return ids;
    }
    for (int i : rows) ids << rules[i].id;
    return ids;
}

void show_rule_menu(QTableView* grid, QMenu* menu, const QPoint& pos) {
    if (!menu) return;
    // exec returns once the menu is closed. pos is in viewport coordinates, as an item view
    // reports it in customContextMenuRequested.
    menu->exec(grid->viewport()->mapToGlobal(pos));
    menu->deleteLater();
}

}  // namespace tabrel
