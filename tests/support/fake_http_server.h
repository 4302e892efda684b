#pragma once
// A small HTTP server on 127.0.0.1 for tests of the AI client and the
// office-server exchange. It runs on its own thread, so code under test may
// block on a request. Only loopback; never any other address.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <memory>

class QThread;

namespace orvane::test {

struct FakeReply {
    int status = 200;
    QByteArray body;
    QByteArray content_type = "application/json";
    int delay_ms = 0;
    // Sent only when the test calls release_held(), so that a test can act
    // while a request is surely in flight.
    bool held = false;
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
    QThread* thread_ = nullptr;
    class Server;
    Server* server_ = nullptr;
    quint16 port_ = 0;
};

}  // namespace orvane::test
