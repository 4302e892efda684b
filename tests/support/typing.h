#pragma once
// Typing any text, Japanese included, as key presses (QTest::keyClicks takes Latin-1 only).
#include <QString>
#include <QTest>
#include <QWidget>

namespace orvane::test {

inline void type_text(QWidget* w, const QString& text) {
    for (const QChar ch : text) {
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

}  // namespace orvane::test
