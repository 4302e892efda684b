#include "orvane/workspace/mapping_preview.h"

#include <QColor>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTableWidget>

namespace tabrel {

QTableWidgetItem* header_item(QTableWidget* t, int c) {
    QTableWidgetItem* item = t->horizontalHeaderItem(c);
    if (!item) {
        item = new QTableWidgetItem;
        t->setHorizontalHeaderItem(c, item);
    }
    return item;
}

QTableWidgetItem* cell_item(QTableWidget* t, int r, int c) {
    QTableWidgetItem* item = t->item(r, c);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        t->setItem(r, c, item);
    }
    return item;
}

namespace {

// A role label may be wider than the column's cells: widen, never clip.
void fit(QTableWidget* t, int col) {
    const int need = t->horizontalHeader()->sectionSizeHint(col);
    if (t->columnWidth(col) < need) t->setColumnWidth(col, need);
}

}  // namespace

QFrame* make_mapping_panel(QVBoxLayout*& layout) {
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("wizard_panel"));
    panel->setStyleSheet(
        QStringLiteral("QFrame#wizard_panel { background: #F0F4FA; border-bottom: 1px solid #C8D4E8; }"));
    layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(6);
    return panel;
}

QList<QLabel*> add_step_chips(QVBoxLayout* layout, const QStringList& texts) {
    QList<QLabel*> chips;
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    for (int i = 0; i < texts.size(); ++i) {
        auto* chip = new QLabel(texts[i]);
        chip->setTextFormat(Qt::PlainText);
        chip->setObjectName(QStringLiteral("chip_%1").arg(i));
        chip->setFixedHeight(22);
        chip->setAlignment(Qt::AlignCenter);
        chips << chip;
        row->addWidget(chip);
    }
    row->addStretch(1);
    layout->addLayout(row);
    return chips;
}

void style_step_chip(QLabel* chip, const QString& text, StepChipState state, const QString& color) {
    const QString base = QStringLiteral("font-size: 11px; padding: 2px 8px; border-radius: 11px;");
    switch (state) {
    case StepChipState::Current:
        chip->setText(text);
        chip->setStyleSheet(base +
                            QStringLiteral(" border: 2px solid #1A3A6A; font-weight: bold; color: #1A1A1A;"
                                           " background: %1;")
                                .arg(color.isEmpty() ? QStringLiteral("#B8D0F8") : color));
        break;
    case StepChipState::Done:
        chip->setText(QStringLiteral("✓ ") + text);
        chip->setStyleSheet(base + QStringLiteral(" border: 1px solid #88AA88; color: #1A1A1A; background: %1;")
                                       .arg(color.isEmpty() ? QStringLiteral("#CCE8CC") : color));
        break;
    case StepChipState::Pending:
        chip->setText(text);
        chip->setStyleSheet(base + QStringLiteral(" border: 1px solid #BBBBBB; background: #E8E8E8; color: #888888;"));
        break;
    }
}

bool show_date_assignment(QLabel* label, bool manual, int col, const QString& letter) {
    if (manual) {
        label->setText(QStringLiteral("  → 取込時に手入力します"));
        label->setStyleSheet(QStringLiteral("font-size: 11px; color: #888;"));
        return false;
    }
    if (col >= 0) {
        label->setText(QStringLiteral("  ✅ ") + letter + QStringLiteral("列が設定されています"));
        label->setStyleSheet(QStringLiteral("font-size: 11px; color: #2A7A2A; font-weight: bold;"));
        return true;
    }
    label->setText(QStringLiteral("  未設定"));
    label->setStyleSheet(QStringLiteral("font-size: 11px; color: #999;"));
    return false;
}

void paint_mapping_column(QTableWidget* header, QTableWidget* data, int col, const QString& text,
                          const QString& color) {
    if (col < 0) return;
    if (col < header->columnCount()) {
        QTableWidgetItem* h = header_item(header, col);
        h->setText(text);
        fit(header, col);
        h->setBackground(QColor(color.isEmpty() ? QStringLiteral("#DDDDDD") : color));
        for (int r = 0; r < header->rowCount(); ++r) {
            QTableWidgetItem* it = cell_item(header, r, col);
            it->setBackground(QColor(QStringLiteral("#E8E8E8")));
            it->setForeground(QColor(QStringLiteral("#666666")));
        }
    }
    if (col < data->columnCount()) {
        QTableWidgetItem* h = header_item(data, col);
        h->setText(text);
        fit(data, col);
        h->setBackground(QColor(color.isEmpty() ? QStringLiteral("#E0EAFF") : color));
        QColor bg(Qt::white);
        if (!color.isEmpty()) {
            bg = QColor(color);
            bg.setAlpha(160);
        }
        for (int r = 0; r < data->rowCount(); ++r) {
            QTableWidgetItem* it = cell_item(data, r, col);
            it->setBackground(bg);
            it->setForeground(QColor(Qt::black));
        }
    }
}

void flash_mapping_column(QTableWidget* header, QTableWidget* data, int col) {
    if (col < 0) return;
    for (QTableWidget* t : {header, data})
        if (col < t->columnCount()) header_item(t, col)->setBackground(QColor(QStringLiteral("#FFF080")));
}

ColorHeader::ColorHeader(QWidget* parent, const QColor& plain, const QColor& hover)
    : QHeaderView(Qt::Horizontal, parent), plain_(plain), hover_(hover) {
    setSectionsClickable(true);
    if (hover_.isValid()) viewport()->setMouseTracking(true);
}

void ColorHeader::paintSection(QPainter* p, const QRect& rect, int idx) const {
    const QVariant bg = model() ? model()->headerData(idx, orientation(), Qt::BackgroundRole) : QVariant();
    QBrush brush = bg.value<QBrush>();
    if (!bg.isValid() || brush.style() == Qt::NoBrush) {
        QHeaderView::paintSection(p, rect, idx);
        return;
    }
    if (hover_.isValid() && idx == hovered_ && brush.color() == plain_) brush = QBrush(hover_);
    p->save();
    p->fillRect(rect, brush);
    p->setPen(QColor(0xB0, 0xA4, 0x90));
    p->drawRect(rect.adjusted(0, 0, -1, -1));
    p->setPen(QColor(0x1A, 0x1A, 0x1A));
    QFont f = font();
    f.setBold(true);
    p->setFont(f);
    p->drawText(rect.adjusted(3, 1, -3, -1), Qt::AlignCenter,
                model()->headerData(idx, orientation(), Qt::DisplayRole).toString());
    p->restore();
}

void ColorHeader::set_hovered(int idx) {
    if (idx == hovered_) return;
    hovered_ = idx;
    viewport()->update();
}

void ColorHeader::mouseMoveEvent(QMouseEvent* e) {
    QHeaderView::mouseMoveEvent(e);
    if (hover_.isValid()) set_hovered(logicalIndexAt(e->position().toPoint()));
}

bool ColorHeader::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::Leave) set_hovered(-1);
    return QHeaderView::viewportEvent(e);
}

}  // namespace tabrel
