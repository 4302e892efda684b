/*
 * Tells files apart by identity rather than name, and creates or replaces small files without
 * mixing old and new bytes. Outside Windows, write_new_file fills a side file, links it to the
 * wanted name and falls back to create_exclusively where links are refused; on Windows it goes
 * straight to the exclusive create. replace_file_with leaves the swap to QSaveFile.
 */
#include "orvane/platform/atomic_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane {

namespace {

// Joined with the process id in the side name, so that two threads of one process never share a
// side file.
std::atomic<quint64> g_aside{0};

bool write_whole(QFile& f, const QByteArray& bytes, QString* error) {
    // The flush brings a late write error out while it can still be reported; the text is taken
    // before close(), which may clear it.
    const bool ok = f.write(bytes) == bytes.size() && f.flush();
    if (!ok && error) *error = f.errorString();
    f.close();
    return ok;
}

// The exclusive create, for a folder without links: a reader may meet the
// file before its bytes are in (it then reads as a damaged one).
NewFile create_exclusively(const QString& path, const QByteArray& bytes, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (QFile::exists(path)) return NewFile::Exists;
        if (error) *error = f.errorString();
        return NewFile::Failed;
    }
    if (write_whole(f, bytes, error)) return NewFile::Made;
    // A partial file left here would make later callers get Exists for damaged contents.
    QFile::remove(path);
    return NewFile::Failed;
}

}  // namespace

#ifdef Q_OS_WIN

FileStamp file_stamp(const QString& path) {
    FileStamp s;
    // Access 0 is enough to query attributes, full sharing keeps other programs' reads, writes and
    // deletes possible, and backup semantics lets a folder be opened too.
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return s;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        s.id = {info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
        s.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        s.mtime_ns = qint64((quint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
    }
    CloseHandle(h);
    return s;
}

NewFile write_new_file(const QString& path, const QByteArray& bytes, QString* error) {
    return create_exclusively(path, bytes, error);
}

#else

FileStamp file_stamp(const QString& path) {
    FileStamp s;
    struct stat st;
    // The default stamp has id.valid false; two missing files therefore compare equal, so validity
    // needs its own check.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return s;
    s.id = {quint64(st.st_dev), quint64(st.st_ino), true};
    s.size = qint64(st.st_size);
    // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020.
    s.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

NewFile write_new_file(const QString& path, const QByteArray& bytes, QString* error) {
    const QString aside = path + QStringLiteral(".%1.%2.new")
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(g_aside.fetch_add(1));
    {
        QFile f(aside);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            if (error) *error = f.errorString();
            return NewFile::Failed;
        }
        if (!write_whole(f, bytes, error)) {
            QFile::remove(aside);
            return NewFile::Failed;
        }
    }
    // link() fails with EEXIST instead of replacing an existing name, which is what decides
    // between two writers.
    const int rc = ::link(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData());
    // Saved at once, because removing the side file may overwrite errno.
    const int err = errno;
    // After a successful link the contents live on under path; only the extra name goes.
    QFile::remove(aside);
    if (rc == 0) return NewFile::Made;
    if (err == EEXIST) return NewFile::Exists;
    if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EXDEV || err == EMLINK)
        return create_exclusively(path, bytes, error);
    if (error) *error = QString::fromLocal8Bit(strerror(err));
    return NewFile::Failed;
}

#endif

FileId file_id(const QString& path) { return file_stamp(path).id; }

bool replace_file_with(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile f(path);
    // Until commit() the old file stays untouched, so a failed open or write loses nothing.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error) *error = f.errorString();
        return false;
    }
    return true;
}

}  // namespace orvane
