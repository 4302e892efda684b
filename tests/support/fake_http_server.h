#pragma once
// A small HTTP server on 127.0.0.1 for tests of the AI client and the
// office-server exchange. It runs on its own thread, so code under test may
// block on a request. Only loopback; never any other address.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <atomic>
#include <memory>

class QThread;

namespace orvane::test {

struct FakeReply {
    int status = 200;
    QByteArray body;
    QByteArray content_type = "application/json";
    int delay_ms = 0;
    // Raw replies, written on the socket as they go:
    // more than body: the body, then blanks up to this many bytes, sent as
    // fast as the client takes them and never held whole.
    qint64 stream_bytes = 0;
    // With stream_bytes: announce the length (else the reply ends with the connection).
    bool announce_length = true;
    // With stream_bytes: sent in chunked transfer coding (no length, no close).
    bool chunked = false;
    // 3xx replies: the Location header.
    QByteArray location = {};
    // At or above 0: the full length is announced, this many body bytes are
    // sent and the connection is closed.
    qint64 cut_at = -1;
    // Above 0: the body goes one byte per this many milliseconds.
    int trickle_ms = 0;
    // Sent only when the test calls release_held(), so that a test can act
    // while a request is surely in flight.
    bool held = false;
    // Not empty: the whole reply as it goes on the wire (status line,
    // headers, body), written as it is; then the connection closes.
    QByteArray raw = {};
};

struct FakeRequest {
    QString method;
    QString path;   // without the query
    QString query;
    QMap<QString, QString> headers;  // lower-case names
    QByteArray body;
};

class FakeHttpServer {
public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    QString base_url() const;  // http://127.0.0.1:PORT
    quint16 port() const { return port_; }

    // The reply for every request to method + path (unless a queued one waits).
    void on(const QString& method, const QString& path, const FakeReply& reply);
    // A one-time reply, used before the standing one; several are used in order.
    void queue(const QString& method, const QString& path, const FakeReply& reply);

    // Sends the held replies to the clients still waiting for them; returns
    // how many were still waiting.
    int release_held();

    QList<FakeRequest> requests() const;
    // Body bytes written by raw replies so far (see FakeReply).
    qint64 streamed() const;
    int count(const QString& path) const;
    void clear_requests();

    // A chat.completions reply whose message content is the given text.
    static QByteArray chat_completion(const QString& content);

    // Used by the server thread.
    FakeReply take_reply(const FakeRequest& req);

private:
    mutable QMutex mutex_;
    QMap<QString, FakeReply> standing_;
    QMap<QString, QList<FakeReply>> queued_;
    QList<FakeRequest> requests_;
    std::shared_ptr<std::atomic<qint64>> streamed_ = std::make_shared<std::atomic<qint64>>(0);
    QThread* thread_ = nullptr;
    class Server;
    Server* server_ = nullptr;
    quint16 port_ = 0;
};

}  // namespace orvane::test
