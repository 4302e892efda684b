/*
 * Turns dotted version texts into number lists and compares them part by part, so 1.0.11 counts as
 * newer than 1.0.9.
 */
#include "orvane/core/version.h"

#include <QStringList>

namespace orvane {

QList<qint64> version::parse(const QString& text) {
    QString t = text.trimmed();
    while (t.startsWith('v') || t.startsWith('V')) t.remove(0, 1);
    QList<qint64> out;
    for (const QString& part : t.split('.')) {
        QString digits;
        for (QChar c : part)
            if (c >= '0' && c <= '9') digits += c;
        bool ok = false;
        // Eighteen digits fit a qint64, so a longer run is cut instead of overflowing to 0.
        qint64 v = digits.left(18).toLongLong(&ok);
        out << (ok ? v : 0);
    }
    return out;
}

bool is_newer(const QString& remote, const QString& local) {
    const QList<qint64> a = version::parse(remote);
    const QList<qint64> b = version::parse(local);
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    // With equal leading parts the longer list wins: 1.0.0 is newer than 1.0.
    return a.size() > b.size();
}

}  // namespace orvane
