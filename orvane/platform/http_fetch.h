#pragma once
// One HTTP request whose reply is read up to a size limit, within a time-out
// counted over the whole reply (a server that trickles a byte now and then
// does not hold it longer). A reply past the limit is given up as soon as its
// announced length or the bytes read pass it, so it is never held whole:
// what the request holds stays within the limit and a small buffer, for a
// request with a body as for one without. A redirect is never followed.
// Every HTTP route of the program goes through here. libcurl reads the
// framing; no proxy of the environment is used and TLS is verified.
// Blocks the calling thread, serving its events meanwhile; for worker
// threads and short requests of the window.
//
// Usage:
//   HttpCall call;
//   call.request = QNetworkRequest(url);
//   call.max_bytes = OFFICE_REPLY_LIMIT;
//   call.timeout_ms = 8000;
//   const HttpReply r = http_fetch(call);
//   if (r.failure != HttpFailure::None) show(http_failure_text(r));
#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <functional>

namespace orvane {

// Replies of the model service (readings, column analysis).
inline constexpr qint64 READING_REPLY_LIMIT = 32LL * 1024 * 1024;
// Replies of the office server (learning exchange, update check).
inline constexpr qint64 OFFICE_REPLY_LIMIT = 8LL * 1024 * 1024;

struct HttpCall {
    QNetworkRequest request;
    QByteArray verb = "GET";  // GET or POST
    QByteArray body;          // sent with POST
    qint64 max_bytes = OFFICE_REPLY_LIMIT;
    int timeout_ms = 8000;    // the whole request, reply included
    // Asked a few times a second; true gives the request up (Cancelled).
    std::function<bool()> cancelled;
};

enum class HttpFailure {
    None,       // a reply came whole (its status may still be an error)
    Cancelled,  // given up on request
    TimedOut,   // not complete within timeout_ms
    TooLarge,   // longer than max_bytes
    Cut,        // the connection closed before the reply was complete
    Network,    // no reply: refused, unknown host, TLS and the like
    Redirect,   // a 3xx reply: never followed
};

struct HttpReply {
    HttpFailure failure = HttpFailure::None;
    int status = 0;  // HTTP status, 0 when no reply header came
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString error_string;  // the transfer's own text of the error
};

HttpReply http_fetch(const HttpCall& call);

// A Japanese text for a failed transfer: what happened first, the transfer's
// own text after it where it says more. Empty for HttpFailure::None.
QString http_failure_text(const HttpReply& reply, const HttpCall& call);

}  // namespace orvane
