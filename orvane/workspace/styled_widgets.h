#pragma once
// Small builders shared by the pattern dialogs: a plain-text label and a
// button that never takes Enter, each with an optional look of its own.
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace tabrel {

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

}  // namespace tabrel
