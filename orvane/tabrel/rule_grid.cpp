/*
 * Decides whether a rule's keywords match a description, and picks the cell colours of the rule
 * table from the rule's state, the column and that match.
 */
#include "orvane/tabrel/rule_grid.h"

namespace tabrel {

bool rule_hits(const TekiyoRule& r, const QString& text) {
    const QString t = text.trimmed();
    // A blank text hits no rule.
    if (t.isEmpty()) return false;
    for (const QString& k : r.keywords)
        if (!k.isEmpty() && t.contains(k, Qt::CaseSensitive)) return true;
    return false;
}

// An enabled rule's columns 4 to 9 keep their pair's tint even on a hit; a disabled rule shows the
// hit across the row.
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

}  // namespace tabrel
