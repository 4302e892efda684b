#pragma once
// Small builders shared by the pattern dialogs: a plain-text label and a
// button that never takes Enter, each with an optional look of the theme.
#include "orvane/theme/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QString>

namespace tabrel {

inline QLabel* plain_label(const QString& text) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    return l;
}

inline QPushButton* styled_button(const QString& text, const QString& object_name) {
    auto* b = new QPushButton(text);
    b->setObjectName(object_name);
    b->setAutoDefault(false);
    return b;
}

inline QLabel* plain_label(const QString& text, orvane::theme::Role role) {
    auto* l = plain_label(text);
    orvane::theme::apply(l, role);
    return l;
}

inline QPushButton* styled_button(const QString& text, const QString& object_name, orvane::theme::Role role) {
    auto* b = styled_button(text, object_name);
    orvane::theme::apply(b, role);
    return b;
}

}  // namespace tabrel
