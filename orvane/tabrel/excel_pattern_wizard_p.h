#pragma once
// Small helpers shared by the files of the pattern wizard.
#include <QBrush>
#include <QColor>
#include <QComboBox>
#include <QHeaderView>
#include <QPainter>
#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>

namespace tabrel::wizard_detail {

// The tax categories the wizard's combos offer.
inline QStringList tax_names() {
    return {QStringLiteral("対象外"), QStringLiteral("課税売上"), QStringLiteral("非課売上"),
            QStringLiteral("課税仕入"), QStringLiteral("非課仕入")};
}

// Fills a tax combo and selects stored; a stored name outside the list is
// offered as an extra first entry so that it is written back unchanged.
inline void set_tax_combo(QComboBox* combo, const QString& stored) {
    const QStringList names = tax_names();
    combo->clear();
    if (!names.contains(stored)) combo->addItem(stored);
    combo->addItems(names);
    combo->setCurrentIndex(std::max(0, combo->findText(stored)));
}

inline QLabel* plain_label(const QString& text, const QString& style = {}) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    if (!style.isEmpty()) l->setStyleSheet(style);
    return l;
}

inline QPushButton* styled_button(const QString& text, const QString& object_name, const QString& style = {}) {
    auto* b = new QPushButton(text);
    b->setObjectName(object_name);
    b->setAutoDefault(false);
    if (!style.isEmpty()) b->setStyleSheet(style);
    return b;
}

// A column header that shows each section's own background colour, which the
// application's style sheet would otherwise paint over.
class ColorHeader : public QHeaderView {
public:
    explicit ColorHeader(QWidget* parent = nullptr) : QHeaderView(Qt::Horizontal, parent) {
        setSectionsClickable(true);
    }

protected:
    void paintSection(QPainter* p, const QRect& rect, int idx) const override {
        const QVariant bg = model() ? model()->headerData(idx, orientation(), Qt::BackgroundRole) : QVariant();
        const QBrush brush = bg.value<QBrush>();
        if (!bg.isValid() || brush.style() == Qt::NoBrush) {
            QHeaderView::paintSection(p, rect, idx);
            return;
        }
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
};

}  // namespace tabrel::wizard_detail
