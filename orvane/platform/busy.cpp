/*
 * Runs a caller's function on a new thread while a nested event loop on the calling thread keeps
 * the window painting behind a modal box. In both runners the worker stores an exception in a
 * local variable and the thread's finished signal ends the loop. The thread is then joined and
 * deleted before the exception is thrown again. The stoppable runner also shares one TaskControl
 * between the body, the box's timer and its 中止 button. The polling helper instead puts a call off
 * until no modal window or nested loop is left.
 */
#include "orvane/platform/busy.h"

#include "orvane/platform/background_job.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

namespace orvane {

namespace {

class BusyBox : public QDialog {
public:
    BusyBox(QWidget* parent, const QString& text, TaskControl* control = nullptr) : QDialog(parent) {
        setObjectName(QStringLiteral("orvane_busy_box"));
        setWindowTitle(QStringLiteral("処理中"));
        setWindowFlag(Qt::WindowCloseButtonHint, false);
        setModal(true);
        auto* lay = new QVBoxLayout(this);
        auto* label = new QLabel(text);
        label->setWordWrap(true);
        lay->addWidget(label);
        auto* bar = new QProgressBar;
        // An empty range shows a moving bar without a figure, which stays until a total is known.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        lay->addWidget(bar);
        if (control) {
            // Work that counts its steps shows how far it is.
            auto* tick = new QTimer(this);
            connect(tick, &QTimer::timeout, bar, [control, bar] {
                const qint64 total = control->total();
                // The total is 0 until the body first reports progress; returning here also keeps
                // the division below from dividing by zero.
                if (total <= 0) return;
                bar->setRange(0, 1000);
                // The bar counts in thousandths so that large qint64 figures fit its int range:
                // 250 of 2000 gives 125.
                bar->setValue(int(std::clamp<qint64>(control->done() * 1000 / total, 0, 1000)));
            });
            tick->start(100);
            auto* stop = new QPushButton(QStringLiteral("中止"));
            lay->addWidget(stop, 0, Qt::AlignRight);
            connect(stop, &QPushButton::clicked, this, [control, stop, label] {
                // This merely asks: the box stays open until the body notices and its thread ends.
                control->cancel();
                stop->setEnabled(false);
                label->setText(QStringLiteral("中止しています…"));
            });
        }
        setMinimumWidth(360);
    }
    bool done_ = false;

protected:
    // Esc arrives here rather than in closeEvent, so both must refuse.
    void reject() override {}
    void closeEvent(QCloseEvent* e) override {
        if (!done_) e->ignore();
    }
};

}  // namespace

void when_no_dialog_is_open(QWidget* context, const std::function<void()>& body) {
    // Level 1 is the application's own loop; a higher one means some handler is still waiting in a
    // loop of its own.
    if (QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > 1) {
        QTimer::singleShot(250, context, [context, body] { when_no_dialog_is_open(context, body); });
        return;
    }
    body();
}

void run_while_busy(QWidget* parent, const QString& text, const std::function<void()>& body) {
    std::exception_ptr failure;
    // The lambda holds references to this function's locals, so the function must not return
    // before the thread has been waited for.
    QThread* thread = QThread::create([&] {
        try {
            body();
        } catch (...) {
            // An exception leaving the thread's function would end the program, so it is carried
            // over to the caller's thread.
            failure = std::current_exception();
        }
    });
    QEventLoop loop;
    // Connected before the start, so that even a body that ends at once still posts its quit to
    // the loop.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    {
        BusyBox box(parent, text);
        box.show();
        thread->start();
        loop.exec();
        box.done_ = true;
    }
    // The finished signal comes slightly before the thread has really ended; deleting it without
    // this wait could hit a running thread.
    thread->wait();
    delete thread;
    if (failure) std::rethrow_exception(failure);
}

bool run_stoppable(QWidget* parent, const QString& text, const std::function<void(TaskControl&)>& body) {
    TaskControl control;
    std::exception_ptr failure;
    QThread* thread = QThread::create([&] {
        try {
            body(control);
        } catch (const TaskCancelled&) {
            // A body may stop by throwing without the button having been pressed; marking the
            // control makes the return value false then too.
            control.cancel();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // A short read ends before any box: meanwhile only the window's own
    // events (painting, timers) are handled, the user's input waits.
    QTimer::singleShot(250, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!thread->isFinished()) {
        // The first loop may have ended by the 250 ms timer, so the thread's own state decides
        // whether a box is needed, and below whether to go on waiting.
        BusyBox box(parent, text, &control);
        box.show();
        while (!thread->isFinished()) loop.exec();
        box.done_ = true;
    }
    thread->wait();
    delete thread;
    if (failure) std::rethrow_exception(failure);
    // A cancel that comes after the body entered its final step leaves the state unchanged, so the
    // completed work still returns true.
    return !control.cancelled();
}

}  // namespace orvane
