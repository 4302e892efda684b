#pragma once
// A client file changed under an open window as a sync client or a restore
// changes it: replaced by an older or an identical copy, or moved away.
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <cstdio>
#include <gtest/gtest.h>

namespace orvane::test {

enum class ClientChange { Older, Identical, Away };
inline constexpr ClientChange kClientChanges[] = {ClientChange::Older, ClientChange::Identical, ClientChange::Away};

inline const char* change_name(ClientChange c) {
    return c == ClientChange::Older ? "older copy" : c == ClientChange::Identical ? "identical copy" : "moved away";
}

inline QByteArray file_digest(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

// The copy written under another name, then moved over the file.
inline void replace_client(const QString& copy, const QString& db) {
    const QString tmp = db + QStringLiteral(".tmp");
    ASSERT_TRUE(QFile::copy(copy, tmp));
    ASSERT_EQ(std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(db).constData()), 0);
}

// Makes the change: `copy` moved over `db`, or `db` moved to `away`; gives
// the digest of the file the change leaves there.
inline QByteArray change_client(ClientChange c, const QString& db, const QString& copy, const QString& away) {
    if (c == ClientChange::Away) {
        EXPECT_TRUE(QFile::rename(db, away));
        return file_digest(away);
    }
    replace_client(copy, db);
    return file_digest(db);
}

}  // namespace orvane::test
