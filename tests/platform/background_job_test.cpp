// Work off the window's thread: a job's result comes back to the window's
// thread, 中止 drops it, a failure is handed over as raised, a long statement
// stops at 中止, and a stoppable wait returns when the user stops it.
#include "orvane/platform/background_job.h"
#include "orvane/platform/busy.h"
#include "orvane/platform/sqlite_db.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using orvane::BackgroundJob;
using orvane::TaskControl;

namespace {

bool ended() {
    return QTest::qWaitFor([] { return BackgroundJob::running() == 0; }, 10000);
}

TEST(BackgroundJobTest, DeliversOnTheWindowsThreadOrNothingWhenStopped) {
    QObject context;
    QThread* gui = QThread::currentThread();
    QThread* worked_on = nullptr;
    QThread* delivered_on = nullptr;
    int result = 0;
    BackgroundJob* job = BackgroundJob::start<int>(
        &context,
        [&](TaskControl& c) {
            worked_on = QThread::currentThread();
            c.set_progress(1, 2);
            return 42;
        },
        [&](int& r) {
            delivered_on = QThread::currentThread();
            result = r;
        });
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(ended());
    EXPECT_NE(worked_on, gui);
    EXPECT_EQ(delivered_on, gui);
    EXPECT_EQ(result, 42);

    // Cancelled before its result could be taken: nothing is delivered, and
    // work that sees the cancel stops.
    std::atomic<bool> go{false};
    bool delivered = false;
    bool stopped_itself = false;
    job = BackgroundJob::start<int>(
        &context,
        [&](TaskControl& c) {
            while (!go.load()) QThread::msleep(1);
            if (c.cancelled()) {
                stopped_itself = true;
                throw orvane::TaskCancelled{};
            }
            return 1;
        },
        [&](int&) { delivered = true; });
    job->cancel();
    go = true;
    ASSERT_TRUE(ended());
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(stopped_itself);

    // A failure is handed over as raised.
    QString why;
    BackgroundJob::start<int>(
        &context, [](TaskControl&) -> int { throw std::runtime_error("読めません"); }, [&](int&) { delivered = true; },
        [&](const std::exception_ptr& e) { why = orvane::task_failure_text(e); });
    ASSERT_TRUE(ended());
    EXPECT_EQ(why, "読めません");
    EXPECT_FALSE(delivered);

    // A context gone before the end hears nothing.
    auto* gone = new QObject;
    go = false;
    BackgroundJob::start<int>(
        gone,
        [&](TaskControl&) {
            while (!go.load()) QThread::msleep(1);
            return 1;
        },
        [&](int&) { delivered = true; });
    delete gone;
    go = true;
    ASSERT_TRUE(ended());
    EXPECT_FALSE(delivered);

    // At once: on this thread, and nothing to wait for.
    BackgroundJob* here = BackgroundJob::start_or_run<int>(
        true, &context,
        [&](TaskControl&) {
            worked_on = QThread::currentThread();
            return 7;
        },
        [&](int& r) { result = r; });
    EXPECT_EQ(here, nullptr);
    EXPECT_EQ(worked_on, gui);
    EXPECT_EQ(result, 7);
}

// A step the work cannot stop in: cancelled before it, the work must stop;
// once in it, a cancel changes nothing.
TEST(BackgroundJobTest, AFinalStepIsNotCancelled) {
    TaskControl before;
    before.cancel();
    EXPECT_FALSE(before.enter_final_step());
    EXPECT_TRUE(before.cancelled());
    TaskControl in;
    EXPECT_TRUE(in.enter_final_step());
    in.cancel();
    EXPECT_FALSE(in.cancelled());
    EXPECT_TRUE(in.in_final_step());
    EXPECT_TRUE(in.enter_final_step());
}

TEST(BackgroundJobTest, ALongStatementStopsWhenCancelled) {
    auto db = orvane::sql::Database::open_memory();
    const QString endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000000)"
                            " SELECT count(*) FROM n";
    TaskControl control;
    control.cancel();
    {
        const orvane::InterruptOnCancel stop(db, &control);
        EXPECT_THROW(db.scalar(endless), orvane::sql::Error);
    }
    // Without the guard the same connection runs to the end.
    EXPECT_EQ(db.scalar("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)"
                        " SELECT count(*) FROM n")
                  .toInt(),
              10000);
}

TEST(BackgroundJobTest, AStoppableWaitEndsWithTheUsersStop) {
    // Short: no box, and the body's work stands.
    int n = 0;
    EXPECT_TRUE(orvane::run_stoppable(nullptr, "確かめています…", [&](TaskControl&) { n = 1; }));
    EXPECT_EQ(n, 1);

    // Long: the box comes with 中止, and 中止 ends the wait.
    QStringList seen;
    QTimer press;
    press.setInterval(20);
    QObject::connect(&press, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("orvane_busy_box")) return;
        for (QPushButton* b : box->findChildren<QPushButton*>())
            if (b->text() == "中止" && b->isEnabled()) {
                seen << box->windowTitle();
                b->click();
            }
    });
    press.start();
    const bool finished = orvane::run_stoppable(nullptr, "確かめています…", [](TaskControl& c) {
        while (!c.cancelled()) QThread::msleep(5);
    });
    press.stop();
    EXPECT_FALSE(finished);
    EXPECT_EQ(seen, QStringList{"処理中"});
    // The body's own stop counts the same.
    EXPECT_FALSE(orvane::run_stoppable(nullptr, "確かめています…", [](TaskControl& c) {
        c.cancel();
        throw orvane::TaskCancelled{};
    }));
}

}  // namespace
