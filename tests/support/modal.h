#pragma once
// Drives a modal dialog that code under test opens with exec().
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace orvane::test {

// Runs fn on the next modal dialog that appears (polled from the event loop
// that exec() runs). The dialog must be closed by fn. One that fn left open
// (a failed assertion in fn, say) fails the test after a generous while and
// is closed, so that its exec() does not hold the run.
inline void on_next_modal(std::function<void(QDialog*)> fn) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The box shown while a long read runs closes by itself.
        if (!dlg || dlg->objectName() == QLatin1String("orvane_busy_box")) return;
        timer->stop();
        timer->deleteLater();
        fn(dlg);
        const QPointer<QDialog> left(dlg);
        if (!left || QApplication::activeModalWidget() != left) return;
        const QString title = left->windowTitle();
        QTimer::singleShot(120000, left, [left, title] {
            if (!left || QApplication::activeModalWidget() != left) return;
            ADD_FAILURE() << "the dialog \"" << title.toStdString() << "\" was left open";
            left->reject();
        });
    });
    timer->start();
}

// While it lives, every modal dialog that opens is rejected and its title
// kept: a test that expects none fails instead of waiting for a click.
class RefuseModals {
public:
    RefuseModals() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dlg || dlg->objectName() == QLatin1String("orvane_busy_box")) return;
            titles << dlg->windowTitle();
            dlg->reject();
        });
        timer_.start();
    }
    RefuseModals(const RefuseModals&) = delete;
    RefuseModals& operator=(const RefuseModals&) = delete;

    QStringList titles;

private:
    QTimer timer_;
};

}  // namespace orvane::test
