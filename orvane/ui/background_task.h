#pragma once
// Work too long for the window's thread (rendering a long PDF, decoding large
// scans) runs on a thread of its own while the window goes on answering.
// After a moment a modal progress dialog with 中止 appears; until then the
// user's input waits in the queue, so that nothing else starts meanwhile.
//
// Usage:
//   const QStringList pages = run_off_window<QStringList>(this, "取込", "ページを取り込んでいます…",
//       [&](TaskControl& c) { return store(files, &c); });
// The work asks `c.cancelled()` between its steps and reports with
// `c.set_progress`. An exception of the work is thrown again in the caller.
#include "orvane/platform/background_job.h"

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

class QThread;
class QWidget;

namespace orvane {

namespace task_detail {
// Starts the thread, waits for its end while the window answers, deletes it.
void wait_for(QWidget* parent, const QString& title, const QString& label, TaskControl& control, QThread* thread);
QThread* make_thread(std::function<void()> body);
}  // namespace task_detail

template <typename R, typename F>
R run_off_window(QWidget* parent, const QString& title, const QString& label, F&& work) {
    TaskControl control;
    std::optional<R> result;
    std::exception_ptr failure;
    QThread* thread = task_detail::make_thread([&] {
        try {
            result.emplace(work(control));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    task_detail::wait_for(parent, title, label, control, thread);
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace orvane
