#include "tests/support/fifo.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::test {

Fifo::Fifo(const QString& path, QByteArray content) : path_(path), content_(std::move(content)) {
    ok_ = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (ok_) thread_ = std::thread([this] { answer(); });
}

Fifo::~Fifo() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Opening the writing end without blocking succeeds only while a reader has
// the pipe open (or waits in its open); closing it at once lets that reader
// go on to the end of an empty pipe. Without a reader the open fails (ENXIO)
// and is tried again shortly. The content goes to the first reader only: one
// that opens the pipe again reads it empty.
void Fifo::answer() {
    // A reader that closed between our open and our write: the write fails
    // (EPIPE) instead of ending the test process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const QByteArray name = QFile::encodeName(path_);
    bool sent = content_.isEmpty();
    std::unique_lock<std::mutex> lock(m_);
    while (!stop_) {
        lock.unlock();
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            if (!sent) sent = ::write(fd, content_.constData(), size_t(content_.size())) == content_.size();
            ::close(fd);
        }
        lock.lock();
        cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stop_; });
    }
}

}  // namespace orvane::test
