#include "orvane/ui/background_task.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace orvane::task_detail {

namespace {
// Work shorter than this ends without a dialog flashing up.
constexpr int kDialogAfterMs = 300;
constexpr int kTickMs = 100;
}  // namespace

QThread* make_thread(std::function<void()> body) { return QThread::create(std::move(body)); }

void wait_for(QWidget* parent, const QString& title, const QString& label, TaskControl& control, QThread* thread) {
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();

    // First a moment in which only the window's own events (painting,
    // timers) are handled: the user's input waits for the work.
    QTimer::singleShot(kDialogAfterMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!thread->isFinished()) {
        QProgressDialog dlg(label, QStringLiteral("中止"), 0, 0, parent);
        dlg.setWindowTitle(title);
        dlg.setWindowModality(Qt::ApplicationModal);
        dlg.setAutoClose(false);
        dlg.setAutoReset(false);
        dlg.setMinimumDuration(0);
        dlg.setMinimumWidth(360);
        // The dialog stays up until the work has stopped at its next step.
        QObject::disconnect(&dlg, &QProgressDialog::canceled, &dlg, &QProgressDialog::cancel);
        QObject::connect(&dlg, &QProgressDialog::canceled, &dlg, [&] {
            control.cancel();
            dlg.setLabelText(QStringLiteral("中止しています…"));
        });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &dlg, [&] {
            const int total = int(control.total());
            if (total > 0 && dlg.maximum() != total) dlg.setMaximum(total);
            if (total > 0) dlg.setValue(int(std::min<qint64>(control.done(), total)));
        });
        tick.start(kTickMs);
        dlg.show();
        while (!thread->isFinished()) loop.exec();
    }
    thread->wait();
    delete thread;
}

}  // namespace orvane::task_detail
