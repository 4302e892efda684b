#pragma once
// Small files that several PCs race for on one shared folder (a client's lock,
// its guard), and the identity of a file as opposed to its name: a sync client
// or a restore replaces a file by another under the same name.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace orvane {

// Which file a name stands for: device and inode (volume and file index on
// Windows). Two copies of one file, however alike, are two files.
struct FileId {
    quint64 device = 0;
    quint64 inode = 0;
    bool valid = false;
    bool operator==(const FileId&) const = default;
};

// The file now at path, links followed; invalid when there is none.
FileId file_id(const QString& path);

// A file's identity with its size and modification time: unchanged only while
// nobody wrote or replaced it.
struct FileStamp {
    FileId id;
    qint64 size = 0;
    qint64 mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const QString& path);

enum class NewFile { Made, Exists, Failed };

// Makes a file of bytes at path only where none stands: it is written aside
// and linked under its name in one step, so that of two writers at one instant
// one makes it and the other finds it, and a reader sees it whole or not at
// all. Where the folder takes no links, an exclusive create stands in.
NewFile write_new_file(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Replaces (or makes) the file at path by one of bytes in one step.
bool replace_file_with(const QString& path, const QByteArray& bytes, QString* error = nullptr);

}  // namespace orvane
