/*
 * Answers HTTP requests on a loopback port from replies that a test has set up beforehand. The
 * inner server lives on a thread of its own: it turns each request into a FakeRequest, has
 * take_reply() record it and choose the reply, and sends that through Qt's responder or by hand on
 * the socket. The mutex guards the recorded requests and the reply tables, which the test and the
 * server thread share. Work on the inner server itself is posted to its thread, and the caller
 * waits for it to finish.
 */
#include "tests/support/fake_http_server.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>

#include <functional>
#include <utility>

namespace orvane::test {

class FakeHttpServer::Server : public QAbstractHttpServer {
public:
    explicit Server(FakeHttpServer* owner) : owner_(owner) {}

    // On the server's thread.
    int release_held() {
        int sent = 0;
        // The list is emptied before sending, so each held reply is tried once; those whose client
        // has left are not counted.
        for (const auto& send : std::exchange(held_, {}))
            if (send()) ++sent;
        return sent;
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        FakeRequest r;
        switch (request.method()) {
        case QHttpServerRequest::Method::Get: r.method = "GET"; break;
        case QHttpServerRequest::Method::Post: r.method = "POST"; break;
        case QHttpServerRequest::Method::Put: r.method = "PUT"; break;
        case QHttpServerRequest::Method::Delete: r.method = "DELETE"; break;
        default: r.method = "OTHER"; break;
        }
        r.path = request.url().path();
        r.query = request.url().query();
        const auto headers = request.headers();
        // Lower-case names let a test look a header up whatever case the client used. When a name
        // repeats, the last value stays.
        for (const auto& h : headers)
            r.headers.insert(QString::fromLatin1(h.first).toLower(), QString::fromUtf8(h.second));
        r.body = request.body();
        FakeReply reply = owner_->take_reply(r);
        if (!reply.raw.isEmpty()) {
            const QPointer<QTcpSocket> alive(socket);
            socket->write(reply.raw);
            // A long reply may leave in several parts, each with its own signal; the close waits
            // for the one that finds nothing left to write.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [alive](qint64) {
                if (alive && alive->bytesToWrite() == 0) alive->disconnectFromHost();
            });
            return true;
        }
        // These replies go out at once: held and delay_ms are looked at only further down, for
        // replies sent through the responder.
        if (reply.stream_bytes > 0 || reply.cut_at >= 0 || reply.trickle_ms > 0 || !reply.location.isEmpty()) {
            send_raw(socket, reply);
            return true;
        }
        // Shared because the responder can only be moved, while the std::function kept in held_
        // needs a lambda that can be copied.
        auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
        // A client that gave up (an aborted request) has taken its socket away.
        const QPointer<QTcpSocket> alive(socket);
        auto send = [responder, reply, alive] {
            if (!alive || alive->state() != QAbstractSocket::ConnectedState) return false;
            responder->write(reply.body, reply.content_type,
                             static_cast<QHttpServerResponder::StatusCode>(reply.status));
            return true;
        };
        // A held reply ignores its delay. The timer has this server as its context, so it does not
        // fire once the server is deleted.
        if (reply.held) held_.append(send);
        else if (reply.delay_ms > 0) QTimer::singleShot(reply.delay_ms, this, send);
        else send();
        return true;
    }
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
        makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
    }

private:
    // Writes the status line, the headers and the body by hand, so that a
    // reply can be endless, cut or slow.
    void send_raw(QTcpSocket* socket, const FakeReply& reply) {
        const qint64 total = reply.stream_bytes > 0 ? std::max<qint64>(reply.stream_bytes, reply.body.size())
                                                    : qint64(reply.body.size());
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: " +
                          reply.content_type + "\r\n";
        const bool chunked = reply.stream_bytes > 0 && reply.chunked;
        if (!reply.location.isEmpty()) head += "Location: " + reply.location + "\r\n";
        if (chunked) head += "Transfer-Encoding: chunked\r\n";
        else if (reply.stream_bytes == 0 || reply.announce_length)
            head += "Content-Length: " + QByteArray::number(total) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        // The announced length stays the total: with a 100-byte body and cut_at 40, the header
        // says 100 and the connection closes after 40.
        const qint64 end = reply.cut_at >= 0 ? std::min(reply.cut_at, total) : total;
        // Shared, as the callbacks below go on counting after this function has returned.
        auto sent = std::make_shared<qint64>(0);
        auto counter = owner_->streamed_;
        const QPointer<QTcpSocket> alive(socket);
        const QByteArray body = reply.body;
        // Gives exactly n bytes, with blanks past the end of the body: for a 5-byte body, from 3
        // and n 4 give two body bytes and two blanks.
        auto chunk_at = [body](qint64 from, qint64 n) {
            QByteArray out;
            if (from < body.size()) out = body.mid(from, n);
            if (out.size() < n) out.append(QByteArray(n - out.size(), ' '));
            return out;
        };
        auto finish = [alive] {
            if (alive) alive->disconnectFromHost();
        };
        if (reply.trickle_ms > 0) {
            // A child of the socket, so it goes away with it. The first byte leaves after one
            // interval, and the close comes one interval after the last byte.
            auto* timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [=] {
                if (!alive || alive->state() != QAbstractSocket::ConnectedState || *sent >= end) {
                    timer->stop();
                    finish();
                    return;
                }
                alive->write(chunk_at(*sent, 1));
                ++*sent;
                ++*counter;
            });
            timer->start(reply.trickle_ms);
            return;
        }
        // Refilled as the client takes the bytes: at most a few chunks wait here.
        constexpr qint64 kChunk = 64 * 1024;
        auto pump = std::make_shared<std::function<void()>>();
        *pump = [=] {
            if (!alive || alive->state() != QAbstractSocket::ConnectedState) return;
            // The limit is tested before a chunk is added, so somewhat under 320 KiB of body can
            // wait: just below 256 plus one chunk of 64.
            while (*sent < end && alive->bytesToWrite() < 4 * kChunk) {
                // The last chunk is the remainder: 150,000 bytes go as 65,536, 65,536 and 18,928.
                // In chunked coding the size is written in hex, so a full chunk starts with 10000.
                const qint64 n = std::min(kChunk, end - *sent);
                if (chunked) alive->write(QByteArray::number(n, 16) + "\r\n" + chunk_at(*sent, n) + "\r\n");
                else alive->write(chunk_at(*sent, n));
                *sent += n;
                *counter += n;
                if (chunked && *sent >= end) alive->write("0\r\n\r\n");
            }
            // With an empty body the head is still waiting on the first call, so the close comes
            // from a later bytesWritten.
            if (*sent >= end && alive->bytesToWrite() == 0) finish();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [pump](qint64) { (*pump)(); });
        (*pump)();
    }

    FakeHttpServer* owner_;
    // Touched only on the server's thread, so it needs no lock.
    QList<std::function<bool()>> held_;
};

// Returns only once the server listens, so port_ is set before a test can ask for it. Port 0 lets
// the system choose a free one, so several servers can run side by side.
FakeHttpServer::FakeHttpServer() {
    thread_ = new QThread;
    thread_->start();
    QSemaphore ready;
    server_ = new Server(this);
    // Moved before listen() is called, so that the listening socket is created on the thread whose
    // event loop serves it.
    server_->moveToThread(thread_);
    QMetaObject::invokeMethod(server_, [this, &ready] {
        port_ = server_->listen(QHostAddress(QHostAddress::LocalHost), 0);
        ready.release();
    });
    ready.acquire();
}

// The server is deleted on its own thread, where its sockets and timers live, and the thread must
// still run its event loop for that; hence quit() comes after. Held replies not yet released are
// dropped.
FakeHttpServer::~FakeHttpServer() {
    QSemaphore done;
    QMetaObject::invokeMethod(server_, [this, &done] {
        delete server_;
        server_ = nullptr;
        done.release();
    });
    done.acquire();
    thread_->quit();
    thread_->wait();
    delete thread_;
}

// Blocks until the server's thread has run the call, so calling it from that thread would
// deadlock.
int FakeHttpServer::release_held() {
    int sent = 0;
    QMetaObject::invokeMethod(server_, [this, &sent] { sent = server_->release_held(); },
                              Qt::BlockingQueuedConnection);
    return sent;
}

QString FakeHttpServer::base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

// A later call for the same method and path replaces the reply. The key has the form "GET /path",
// with the method in capitals and no query.
void FakeHttpServer::on(const QString& method, const QString& path, const FakeReply& reply) {
    QMutexLocker l(&mutex_);
    standing_[method + " " + path] = reply;
}

void FakeHttpServer::queue(const QString& method, const QString& path, const FakeReply& reply) {
    QMutexLocker l(&mutex_);
    queued_[method + " " + path].append(reply);
}

// Counts bytes as they are handed to the socket, so it can run ahead of what the client has
// received. Padding blanks count; headers and chunk framing do not.
qint64 FakeHttpServer::streamed() const { return streamed_->load(); }

QList<FakeRequest> FakeHttpServer::requests() const {
    QMutexLocker l(&mutex_);
    return requests_;
}

int FakeHttpServer::count(const QString& path) const {
    QMutexLocker l(&mutex_);
    int n = 0;
    for (const auto& r : requests_)
        if (r.path == path) ++n;
    return n;
}

// Forgets only the requests; the standing and queued replies and the streamed count stay.
void FakeHttpServer::clear_requests() {
    QMutexLocker l(&mutex_);
    requests_.clear();
}

// The request is recorded before its reply is sent, so a client that has its answer is already in
// requests(). With a queued 500 and a standing 200, the first request gets 500 and later ones 200.
FakeReply FakeHttpServer::take_reply(const FakeRequest& req) {
    QMutexLocker l(&mutex_);
    requests_.append(req);
    const QString key = req.method + " " + req.path;
    auto q = queued_.find(key);
    if (q != queued_.end() && !q->isEmpty()) return q->takeFirst();
    auto s = standing_.find(key);
    if (s != standing_.end()) return *s;
    // A request nobody prepared for is still recorded, which lets a test see a wrong path.
    FakeReply nf;
    nf.status = 404;
    nf.body = R"({"error":"not found"})";
    return nf;
}

// Only the content varies; the token counts are fixed whatever its length. It is escaped as a JSON
// string, so quotes and line breaks may be passed as they are.
QByteArray FakeHttpServer::chat_completion(const QString& content) {
    QJsonObject msg{{"role", "assistant"}, {"content", content}};
    QJsonObject choice{{"index", 0}, {"message", msg}, {"finish_reason", "stop"}};
    QJsonObject root{{"id", "chatcmpl-test"},
                     {"object", "chat.completion"},
                     {"model", "test-model"},
                     {"choices", QJsonArray{choice}},
                     {"usage", QJsonObject{{"prompt_tokens", 10}, {"completion_tokens", 10}, {"total_tokens", 20}}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

}  // namespace orvane::test
