#pragma once
// A guard for a step of a test that blocks with no time-out of its own (a
// call that must return without waiting for a reply held by the fake
// server, say). Unless disarmed first, after `ms` it fails the test with
// its text and runs `rescue` on its own thread, so that the blocked step
// ends and the run goes on. Its clock decides no assertion but that one.
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace orvane::test {

class Watchdog {
public:
    Watchdog(int ms, QString what, std::function<void()> rescue)
        : thread_([this, ms, what = std::move(what), rescue = std::move(rescue)] {
              std::unique_lock<std::mutex> lock(m_);
              if (cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return disarmed_; })) return;
              ADD_FAILURE() << what.toStdString();
              lock.unlock();
              if (rescue) rescue();
          }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        disarm();
        thread_.join();
    }
    void disarm() {
        {
            std::lock_guard<std::mutex> lock(m_);
            disarmed_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool disarmed_ = false;
    std::thread thread_;  // last: started once the members above exist
};

}  // namespace orvane::test
