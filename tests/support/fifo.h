#pragma once
// A named pipe for the tests of what must refuse one. A reader that opens it
// for all that would wait for a writer for ever; while a Fifo stands, its
// other end is answered at once, so such a reader gets an empty pipe (or the
// content given, once) and the test fails on what the reader made of it,
// within moments, instead of hanging.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane::test {

class Fifo {
public:
    // Makes the pipe (parents must exist); ok() tells whether it was made.
    // `content` is what the first reader that opens it reads: give a reader
    // whose refusal looks like what it makes of an empty file something it
    // would take.
    explicit Fifo(const QString& path, QByteArray content = {});
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    bool ok() const { return ok_; }
    const QString& path() const { return path_; }

private:
    void answer();

    QString path_;
    QByteArray content_;
    bool ok_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace orvane::test
