#pragma once
// Drives a modal dialog that code under test opens with exec().
#include <QApplication>
#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace orvane::test {

// Runs fn on the next modal dialog that appears (polled from the event loop
// that exec() runs). The dialog must be closed by fn.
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
