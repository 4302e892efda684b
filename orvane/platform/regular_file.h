#pragma once
// Files handed in by the user (drops, file dialogs, typed paths) are read only
// when they are regular files, links followed. A FIFO blocks the reader until
// some writer comes, a link to /dev/zero never ends, a folder or a socket is no
// document at all; they are refused by name before anything opens them.
//
// Usage:
//   const RegularFiles got = split_regular(paths);
//   // got.files: the regular files, in order; got.refused: "name: reason" texts
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>

namespace orvane {

// A chosen file opened for reading without ever blocking, and checked on the
// opened handle: only a regular file is kept. A name checked first and opened
// after could have been swapped for a FIFO in between (opening that blocks
// for good); the handle is the file that was checked, whatever the name
// names later. Every reader of a file the user handed in reads through one.
//
// Usage:
//   const OpenedFile in(path);          // throws ReadError("name: reason")
//   QFile& f = in.file();               // open, positioned at the start
//   zip_fdopen(dup(in.handle()), ...);  // or a library that wants a handle
//   freexl_open(in.library_path(), ...) // or one that wants a name
class OpenedFile {
public:
    explicit OpenedFile(const QString& path);
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    const QString& path() const { return path_; }
    QFile& file() const { return *file_; }
    qint64 size() const { return size_; }
    // The operating system's handle (a file descriptor on Unix).
    int handle() const { return file_->handle(); }
    // A name of the opened file itself for a library that takes only a name:
    // /proc/self/fd/N on Linux. Elsewhere the path (no FIFO can be swapped in
    // under a Windows file name; on other systems a library given only a
    // name reads what the name then names).
    QString library_path() const;

private:
    QString path_;
    std::unique_ptr<QFile> file_;
    qint64 size_ = 0;
};

// The first n bytes of a chosen file, read through an OpenedFile (which throws).
QByteArray file_head(const QString& path, qint64 n);

// Copies the chosen file `from` (opened as OpenedFile does) to `to`, which
// must not exist yet. Throws ReadError when `from` cannot be opened or is no
// regular file; returns false, leaving nothing at `to`, when `to` exists or
// cannot be written (error, when given, says why).
bool copy_regular_file(const QString& from, const QString& to, QString* error = nullptr);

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
