#pragma once
// Work that must not hold the window's thread (reading a large journal,
// counting what an export would write, writing the export) runs on a thread
// of its own, and its result comes back to the window's thread. The window
// goes on answering meanwhile and shows the job's progress from its
// TaskControl; 中止 cancels it, and a cancelled job delivers nothing.
//
// Usage:
//   BackgroundJob* job = BackgroundJob::start<Counts>(this,
//       [path](TaskControl& c) { return count(path, &c); },   // its own thread
//       [this](Counts& r) { show(r); },                        // the window's thread
//       [this](const std::exception_ptr& e) { say(task_failure_text(e)); });
//   connect(job, &BackgroundJob::progress, bar, ...);
// The work asks `c.cancelled()` between its steps and reports with
// `c.set_progress`. A job whose context goes away is cancelled; once its
// thread has ended it deletes itself (and its thread). At the program's end
// the jobs still running are cancelled and waited for.
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QThread;

namespace orvane {

// Shared by the work and the window; safe from any thread.
class TaskControl {
public:
    // The work stops at its next step, unless it has entered its final step.
    void cancel() {
        int running = kRunning;
        state_.compare_exchange_strong(running, kCancelled);
    }
    bool cancelled() const { return state_.load() == kCancelled; }
    // The work enters a step it cannot stop in (storing what it made): false
    // when it was cancelled before, and then it must stop; a cancel after
    // this has no effect.
    bool enter_final_step() {
        int running = kRunning;
        return state_.compare_exchange_strong(running, kFinal) || running == kFinal;
    }
    bool in_final_step() const { return state_.load() == kFinal; }
    void set_progress(qint64 done, qint64 total) {
        total_.store(total);
        done_.store(done);
    }
    qint64 done() const { return done_.load(); }
    qint64 total() const { return total_.load(); }

private:
    enum { kRunning, kCancelled, kFinal };
    std::atomic<int> state_{kRunning};
    std::atomic<qint64> done_{0};
    std::atomic<qint64> total_{0};
};

// The work saw TaskControl::cancelled and stopped: nothing of it is delivered.
struct TaskCancelled {};

namespace sql {
class Database;
}

// While it lives, a statement running on db ends (as interrupted) soon after
// the control is cancelled: a long read stops at 中止, not at its end.
class InterruptOnCancel {
public:
    InterruptOnCancel(sql::Database& db, const TaskControl* control);
    ~InterruptOnCancel();
    InterruptOnCancel(const InterruptOnCancel&) = delete;
    InterruptOnCancel& operator=(const InterruptOnCancel&) = delete;

private:
    sql::Database& db_;
    bool set_ = false;
};

// A failure's text as the window shows it (a database error's own message).
QString task_failure_text(const std::exception_ptr& e);

class BackgroundJob : public QObject {
    Q_OBJECT
public:
    using Failed = std::function<void(const std::exception_ptr&)>;

    template <typename R, typename Work, typename Done>
    static BackgroundJob* start(QObject* context, Work&& work, Done&& done, Failed failed = {}) {
        auto result = std::make_shared<std::optional<R>>();
        auto* job = new BackgroundJob(context);
        TaskControl* control = job->control_.get();
        job->launch(
            [result, control, work = std::forward<Work>(work)]() mutable { result->emplace(work(*control)); },
            [result, done = std::forward<Done>(done)]() mutable {
                if (*result) done(**result);
            },
            [result] { release_elsewhere(std::move(*result)); }, std::move(failed));
        return job;
    }

    // start(), or with `here` the same work at once on this thread (for work
    // known to be short): then nullptr is returned, and done or failed has run.
    template <typename R, typename Work, typename Done>
    static BackgroundJob* start_or_run(bool here, QObject* context, Work&& work, Done&& done, Failed failed = {}) {
        if (!here) return start<R>(context, std::forward<Work>(work), std::forward<Done>(done), std::move(failed));
        TaskControl control;
        std::optional<R> result;
        try {
            result.emplace(work(control));
        } catch (const TaskCancelled&) {
            return nullptr;
        } catch (...) {
            if (failed) failed(std::current_exception());
            return nullptr;
        }
        done(*result);
        return nullptr;
    }

    // The work stops at its next step; nothing is delivered.
    void cancel();
    bool cancelled() const { return control_->cancelled(); }
    const TaskControl& control() const { return *control_; }

    // Jobs whose thread has not ended, in the whole program.
    static int running();
    // Cancels every job and waits for their threads, at most timeout_ms in
    // all; false when some still run.
    static bool cancel_and_wait_all(int timeout_ms);

    // Lets a large value go on another thread, so that freeing it costs the
    // caller's thread nothing.
    template <typename T>
    static void release_elsewhere(T&& value) {
        release_on_pool(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
    }

signals:
    // While the work runs, every tenth of a second: the control's figures.
    void progress(qint64 done, qint64 total);
    // Once, after the result or the failure was delivered, or after a
    // cancelled job's thread ended.
    void ended();

private:
    explicit BackgroundJob(QObject* context);
    ~BackgroundJob() override;
    void launch(std::function<void()> body, std::function<void()> deliver, std::function<void()> drop, Failed failed);
    void on_thread_ended();
    template <typename T>
    static void release_on_pool(std::shared_ptr<T> p) {
        release_on_pool_erased([p = std::move(p)]() mutable { p.reset(); });
    }
    static void release_on_pool_erased(std::function<void()> f);

    std::unique_ptr<TaskControl> control_;
    QPointer<QObject> context_;
    bool had_context_ = false;
    QThread* thread_ = nullptr;
    std::exception_ptr failure_;
    std::function<void()> deliver_, drop_;
    Failed failed_;
};

}  // namespace orvane
