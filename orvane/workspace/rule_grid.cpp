#include "orvane/workspace/rule_grid.h"

#include "orvane/platform/prompts.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>

#include <algorithm>

namespace tabrel {

bool rule_hits(const TekiyoRule& r, const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    for (const QString& k : r.keywords)
        if (!k.isEmpty() && t.contains(k, Qt::CaseSensitive)) return true;
    return false;
}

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
    if (col == 0) return QColor(0x99, 0x99, 0x99);
    if (col == 1) return r.enabled ? QColor(0x27, 0x50, 0x0A) : QColor(0xBB, 0xBB, 0xBB);
    if (!r.enabled) return QColor(0xBB, 0xBB, 0xBB);
    return {};
}

QList<int> selected_rule_rows(const QTableView* grid, int count) {
    QList<int> rows;
    for (const QModelIndex& idx : grid->selectionModel()->selectedRows())
        if (idx.row() < count) rows << idx.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool confirm_rule_delete(QWidget* parent, const QList<TekiyoRule>& rules, const QList<int>& rows) {
    QStringList lines;
    for (int i = 0; i < rows.size() && i < 10; ++i) lines << QStringLiteral("・") + rules[rows[i]].name;
    if (rows.size() > 10) lines << QStringLiteral("…");
    return orvane::prompts().question(parent, QStringLiteral("削除確認"),
                                      QStringLiteral("%1 件のルールを削除しますか？\n\n").arg(rows.size()) +
                                          lines.join(QLatin1Char('\n')));
}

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

}  // namespace tabrel
