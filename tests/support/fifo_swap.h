#pragma once
// A file swapped for a FIFO after the program checked it, as a user (or a
// sync tool) could do between the check and the read. A reader that opens
// the FIFO and waits for a writer, as no reader may, is given an empty stream
// by a thread of this class, so that the fault shows as a wrong result
// instead of a test that never ends.
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::test {

class FifoSwap {
public:
    explicit FifoSwap(const QString& path) : name_(QFile::encodeName(path)) {
        QFile::remove(path);
        made_ = ::mkfifo(name_.constData(), 0600) == 0;
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                // Succeeds only while some reader holds the FIFO open.
                const int fd = ::open(name_.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~FifoSwap() {
        stop_.store(true);
        thread_.join();
    }
    FifoSwap(const FifoSwap&) = delete;
    FifoSwap& operator=(const FifoSwap&) = delete;
    bool made() const { return made_; }

private:
    QByteArray name_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvane::test
