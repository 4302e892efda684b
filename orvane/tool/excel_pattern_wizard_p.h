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

#include "orvane/workspace/mapping_preview.h"
#include "orvane/workspace/styled_widgets.h"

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


}  // namespace tabrel::wizard_detail
