#pragma once
// Queue of AI reading counts, reported to the office server by the learning
// exchange. Kept in the common learning database; at most the newest
// MAX_EVENTS rows. Every call opens and closes its own connection.
#include <QList>
#include <QString>

namespace orvane::usage_meter {

inline constexpr int MAX_EVENTS = 10000;

struct UsageEvent {
    qint64 id = 0;
    QString kind;  // 領収書, クレジット, 通帳, 給与 or 請求書
    qint64 n = 0;
    QString at;    // local time YYYY-MM-DD HH:MM:SS
};

// Queues one event; nothing for n <= 0. Never throws.
void record(const QString& kind, qint64 n = 1);
// The oldest events first; an empty list when the queue cannot be read.
QList<UsageEvent> take(int limit = 1000);
// Deletes those events. Never throws.
void purge(const QList<qint64>& ids);

}  // namespace orvane::usage_meter
