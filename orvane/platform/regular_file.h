#pragma once
// Files handed in by the user (drops, file dialogs, typed paths) are read only
// when they are regular files, links followed. A FIFO blocks the reader until
// some writer comes, a link to /dev/zero never ends, a folder or a socket is no
// document at all; they are refused by name before anything opens them.
//
// Usage:
//   const RegularFiles got = split_regular(paths);
//   // got.files: the regular files, in order; got.refused: "name: reason" texts
#include <QString>
#include <QStringList>

namespace orvane {

// Why path cannot be read as a file; empty for a regular file (after following
// links). Only the file's status is asked, nothing is opened.
QString not_regular_reason(const QString& path);

// Why an empty file is refused.
inline constexpr const char* EMPTY_FILE_TEXT = "ファイルが空です";

// The same for what an intake refuses: a path that is there but is no
// regular file, or one of 0 bytes. Empty also for a path that is not there
// at all (or a link to nothing): each intake already tells of a file that
// went away its own way.
QString irregular_reason(const QString& path);

// "{file name}: {reason}"
QString refusal_text(const QString& path, const QString& reason);

// For a reader handed one path: throws ReadError(refusal_text) when
// irregular_reason names it, before anything opens it.
void require_regular(const QString& path);

struct RegularFiles {
    QStringList files;    // regular files and missing paths, in the given order
    QStringList refused;  // refusal_text of every path irregular_reason names
};

RegularFiles split_regular(const QStringList& paths);

// The refusals as lines under a heading, for a message box.
QString refused_files_text(const QStringList& refused);

}  // namespace orvane
