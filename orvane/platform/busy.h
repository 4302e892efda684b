#pragma once
// A read that may take long (an Access/Jet file through its reader, which may
// wait out a time-out) runs on a thread of its own while the window keeps
// answering, behind a modal box that says what runs.
#include <QString>
#include <functional>

class QWidget;

namespace orvane {

// Runs `body` on a new thread and waits for it with the event loop running;
// a failure of `body` is thrown again here. The box cannot be closed before
// `body` ends, so nothing else starts in between.
void run_while_busy(QWidget* parent, const QString& text, const std::function<void()>& body);

class TaskControl;

// The same for a read the user may stop: the box appears only once the body
// has run a moment (user input waits meanwhile) and offers 中止, which cancels
// the control the body is given. False when the user stopped it.
bool run_stoppable(QWidget* parent, const QString& text, const std::function<void(TaskControl&)>& body);

// Runs `body` once no dialog, message box or wait is open any more and the
// handler that was running has returned (looked at every 250 ms); never when
// `context` is gone by then.
void when_no_dialog_is_open(QWidget* context, const std::function<void()>& body);

}  // namespace orvane
