/*
 * Runs a task on a thread of its own and brings its outcome back to the thread the job lives on.
 * launch starts the body and a progress timer; when the thread finishes, on_thread_ended calls at
 * most one of drop, failed or deliver, emits ended and schedules the job's deletion. The jobs()
 * set, which has no lock, lets running and cancel_and_wait_all reach the jobs.
 */
#include "orvane/platform/background_job.h"

#include "orvane/platform/sqlite_db.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <sqlite3.h>

namespace orvane {

namespace {

constexpr int kProgressMs = 100;

QSet<BackgroundJob*>& jobs() {
    static QSet<BackgroundJob*> all;
    return all;
}

// A pool of its own: Qt's global pool also serves the painting, whose start
// would otherwise wait behind a long free. One thread: frees in turn.
QThreadPool& release_pool() {
    // Never deleted, so no static destructor waits for it at exit; the aboutToQuit hook does the
    // waiting, with a limit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

}  // namespace

// Rethrows to sort the failure by type, so e must not be null; sql::Error is tried first to use
// its own message().
QString task_failure_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const sql::Error& x) {
        return x.message();
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    } catch (...) {
        return QStringLiteral("不明なエラー");
    }
}

InterruptOnCancel::InterruptOnCancel(sql::Database& db, const TaskControl* control) : db_(db) {
    // With no control or no open handle nothing is installed, and set_ stays false for the
    // destructor. Otherwise control must outlive this object, since SQLite keeps the raw pointer;
    // a return of 1 interrupts the running statement.
    if (!control || !db.handle()) return;
    // Asked every few thousand steps of the statement's program.
    sqlite3_progress_handler(
        db.handle(), 4000, [](void* c) { return static_cast<const TaskControl*>(c)->cancelled() ? 1 : 0; },
        const_cast<TaskControl*>(control));
    set_ = true;
}

InterruptOnCancel::~InterruptOnCancel() {
    if (set_ && db_.handle()) sqlite3_progress_handler(db_.handle(), 0, nullptr, nullptr);
}

BackgroundJob::BackgroundJob(QObject* context)
    : control_(std::make_unique<TaskControl>()), context_(context), had_context_(context != nullptr) {
    // A job that outlives the window that wanted it stops at once.
    if (context) connect(context, &QObject::destroyed, this, &BackgroundJob::cancel);
    jobs().insert(this);
    // Hooked once, by the first job made while an application object exists. Jobs are stopped
    // before the release pool is waited for, as ending jobs may still hand it work.
    static bool hooked = false;
    if (!hooked && QCoreApplication::instance()) {
        hooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            cancel_and_wait_all(10'000);
            release_pool().waitForDone(10'000);
        });
    }
}

BackgroundJob::~BackgroundJob() { jobs().remove(this); }

void BackgroundJob::launch(std::function<void()> body, std::function<void()> deliver, std::function<void()> drop,
                           Failed failed) {
    deliver_ = std::move(deliver);
    drop_ = std::move(drop);
    failed_ = std::move(failed);
    // No exception may leave the thread. TaskCancelled becomes the cancelled flag and so ends in
    // drop; anything else is kept in failure_, which is read only after wait().
    thread_ = QThread::create([this, body = std::move(body)]() mutable {
        try {
            body();
        } catch (const TaskCancelled&) {
            control_->cancel();
        } catch (...) {
            failure_ = std::current_exception();
        }
        // Whatever is left of the body's own state goes with this thread.
        body = nullptr;
    });
    // Queued, so the callbacks run from the job's own event loop and not on the worker.
    connect(thread_, &QThread::finished, this, &BackgroundJob::on_thread_ended, Qt::QueuedConnection);
    auto* tick = new QTimer(this);
    tick->setInterval(kProgressMs);
    connect(tick, &QTimer::timeout, this, [this] { emit progress(control_->done(), control_->total()); });
    tick->start();
    thread_->start();
}

void BackgroundJob::cancel() { control_->cancel(); }

void BackgroundJob::on_thread_ended() {
    // finished is emitted just before the thread really ends, and deleting a QThread that still
    // runs would abort the program.
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    // had_context_ separates a job made without a context from one whose context has since been
    // destroyed.
    const bool gone = had_context_ && !context_;
    // Cancellation comes first: a cancel that arrives after the body has finished still drops its
    // result or failure.
    if (control_->cancelled() || gone) {
        if (drop_) drop_();
    } else if (failure_) {
        if (failed_) failed_(failure_);
    } else if (deliver_) {
        deliver_();
    }
    // Releases whatever the callbacks captured before listeners hear of the end.
    deliver_ = nullptr;
    drop_ = nullptr;
    failed_ = nullptr;
    emit ended();
    jobs().remove(this);
    deleteLater();
}

int BackgroundJob::running() {
    int n = 0;
    for (BackgroundJob* j : jobs())
        if (j->thread_) ++n;
    return n;
}

bool BackgroundJob::cancel_and_wait_all(int timeout_ms) {
    // One deadline for all jobs together: of 10000 ms, a first job that takes 4000 leaves 6000 for
    // the rest. False means some thread had not ended in time.
    QDeadlineTimer deadline(timeout_ms);
    bool all = true;
    for (BackgroundJob* j : jobs()) {
        j->cancel();
        if (j->thread_ && !j->thread_->wait(deadline)) all = false;
    }
    return all;
}

void BackgroundJob::release_on_pool_erased(std::function<void()> f) { release_pool().start(std::move(f)); }

}  // namespace orvane
