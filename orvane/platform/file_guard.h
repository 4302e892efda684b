#pragma once
// The program's one check of the files its SQLite connections write,
// installed once for the process: every connection of every thread
// (sql::Database) passes it.
#include "orvane/platform/atomic_file.h"

#include <QString>

namespace orvane::sql {

class FileGuard {
public:
    virtual ~FileGuard() = default;
    // Before a connection opens path (absolute). True when the file must
    // already exist there: the opening never creates it. May throw to refuse.
    virtual bool opening(const QString& path) = 0;
    // Before a connection writes path: after its BEGIN IMMEDIATE, before a
    // write outside a transaction, and at every commit. opened: the file the
    // connection opened (invalid when unknown). Throws to refuse; nothing of
    // the write is kept then.
    virtual void writing(const QString& path, const FileId& opened) = 0;
};

// Not owned; nullptr removes it.
void set_file_guard(FileGuard* guard);

}  // namespace orvane::sql
