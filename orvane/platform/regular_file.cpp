/*
 * Tells regular files from folders, pipes, devices, sockets and missing paths, and gives each
 * refusal a Japanese reason. There are two routes: not_regular_reason and irregular_reason judge a
 * path by its status, for split_regular and require_regular, while OpenedFile on Unix opens first
 * and judges the handle, for file_head and copy_regular_file. On Unix both end in mode_reason,
 * where an empty string means a regular file. refusal_text joins name and reason for the thrown
 * and the listed refusals.
 */
#include "orvane/platform/regular_file.h"

#include "orvane/platform/sheet.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane {

namespace {

const char* const kNotRegular = "（通常のファイルではありません）";

QString not_regular(const char* what) { return QString::fromUtf8(what) + QString::fromUtf8(kNotRegular); }

#ifdef Q_OS_UNIX
// Why a file of this type is no document; empty for a regular file.
QString mode_reason(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return QStringLiteral("フォルダです（ファイルではありません）");
    if (S_ISFIFO(mode)) return not_regular("名前付きパイプ（FIFO）です");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return not_regular("デバイスファイルです");
    if (S_ISSOCK(mode)) return not_regular("ソケットです");
    return QString::fromUtf8("通常のファイルではありません");
}

QString errno_reason(int err) {
    if (err == ENOENT || err == ENOTDIR) return QStringLiteral("ファイルが見つかりません");
    if (err == EACCES || err == EPERM) return QStringLiteral("ファイルを読む権限がありません");
    // On Linux open() fails with ENXIO for a socket, so it is named here and does not get as far
    // as mode_reason.
    if (err == ENXIO) return not_regular("ソケットです");
    return QStringLiteral("ファイルを開けません（%1）").arg(QString::fromLocal8Bit(std::strerror(err)));
}
#endif

}  // namespace

OpenedFile::OpenedFile(const QString& path) : path_(path), file_(std::make_unique<QFile>()) {
    if (path.isEmpty()) throw ReadError(refusal_text(path, QStringLiteral("ファイルが見つかりません")));
#ifdef Q_OS_UNIX
    // O_NONBLOCK: opening a FIFO returns at once instead of waiting for a
    // writer; the handle then tells what was opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw ReadError(refusal_text(path, errno_reason(errno)));
    struct stat st {};
    QString why = ::fstat(fd, &st) != 0 ? errno_reason(errno) : mode_reason(st.st_mode);
    if (why.isEmpty()) {
        // Reads of a regular file never wait; the flag is dropped all the same.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        if (!file_->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            why = QStringLiteral("ファイルを開けません（%1）").arg(file_->errorString());
    }
    if (!why.isEmpty()) {
        // QFile takes over the descriptor only when its open succeeds; until then it has to be
        // closed by hand.
        if (!file_->isOpen()) ::close(fd);
        throw ReadError(refusal_text(path, why));
    }
    size_ = qint64(st.st_size);
#else
    if (const QString why = not_regular_reason(path); !why.isEmpty()) throw ReadError(refusal_text(path, why));
    file_->setFileName(path);
    if (!file_->open(QIODevice::ReadOnly))
        throw ReadError(refusal_text(path, QStringLiteral("ファイルを開けません（%1）").arg(file_->errorString())));
    size_ = file_->size();
#endif
}

OpenedFile::~OpenedFile() = default;

QString OpenedFile::library_path() const {
#ifdef Q_OS_LINUX
    // Looked up once per process. The name returned holds only while this object lives, since the
    // number is free for reuse once the descriptor is closed.
    static const bool proc = QFileInfo(QStringLiteral("/proc/self/fd")).isDir();
    if (proc) return QStringLiteral("/proc/self/fd/%1").arg(file_->handle());
#endif
    return path_;
}

QByteArray file_head(const QString& path, qint64 n) { return OpenedFile(path).file().read(n); }

bool copy_regular_file(const QString& from, const QString& to, QString* error) {
    const OpenedFile in(from);
    QFile out(to);
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        // If NewOnly failed, out is not open and the file already at `to` stays; only a copy begun
        // here is removed.
        if (out.isOpen()) {
            out.close();
            QFile::remove(to);
        }
        return false;
    };
    // Never over a file already there.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return fail(out.errorString());
    constexpr qint64 kPiece = 1024 * 1024;
    QFile& f = in.file();
    while (true) {
        // A 2.5 MiB file comes as pieces of 1, 1 and 0.5 MiB, then an empty one. An empty piece
        // also stands for a failed read, so the error is asked before the copy counts as complete.
        const QByteArray piece = f.read(kPiece);
        if (piece.isEmpty()) {
            if (f.error() != QFileDevice::NoError) return fail(f.errorString());
            break;
        }
        if (out.write(piece) != piece.size()) return fail(out.errorString());
    }
    // Buffered bytes may meet a full disk only here; close() returns nothing to tell of it.
    if (!out.flush()) return fail(out.errorString());
    out.close();
    return true;
}

QString not_regular_reason(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("ファイルが見つかりません");
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        // Saved because the lstat below may overwrite errno. stat follows links and lstat does
        // not: ENOENT from the first with success from the second means a link whose target is
        // gone.
        const int err = errno;
        struct stat link {};
        if (err == ENOENT && ::lstat(name.constData(), &link) == 0) return QStringLiteral("リンク先のファイルがありません");
        if (err == ENOENT || err == ENOTDIR) return QStringLiteral("ファイルが見つかりません");
        return QStringLiteral("ファイルの状態を確かめられません（%1）").arg(QString::fromLocal8Bit(std::strerror(err)));
    }
    return mode_reason(st.st_mode);
#else
    const QFileInfo fi(path);
    if (fi.isFile()) return {};
    if (fi.isDir()) return QStringLiteral("フォルダです（ファイルではありません）");
    // Comes before the plain exists() test, which would report a link to nothing as a missing
    // file.
    if (fi.isSymLink() && !fi.exists()) return QStringLiteral("リンク先のファイルがありません");
    if (!fi.exists()) return QStringLiteral("ファイルが見つかりません");
    return QString::fromUtf8("通常のファイルではありません");
#endif
}

QString irregular_reason(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.exists()) return {};  // gone, or a link to nothing
    if (QString why = not_regular_reason(path); !why.isEmpty()) return why;
    // A failed copy or sync leaves 0 bytes: nothing to take in, nothing stored.
    if (fi.size() == 0) return QString::fromUtf8(EMPTY_FILE_TEXT);
    return {};
}

QString refusal_text(const QString& path, const QString& reason) {
    // A path ending in a slash has no file name: /data/in/ is then shown whole.
    QString name = QFileInfo(path).fileName();
    if (name.isEmpty()) name = path;
    return name + QStringLiteral(": ") + reason;
}

void require_regular(const QString& path) {
    if (const QString why = irregular_reason(path); !why.isEmpty()) throw ReadError(refusal_text(path, why));
}

RegularFiles split_regular(const QStringList& paths) {
    RegularFiles out;
    for (const QString& p : paths) {
        // Each path is judged on its own, so the order and repeated paths are kept.
        const QString why = irregular_reason(p);
        if (why.isEmpty()) out.files << p;
        else out.refused << refusal_text(p, why);
    }
    return out;
}

QString refused_files_text(const QStringList& refused) {
    if (refused.isEmpty()) return {};
    return QStringLiteral("取り込めないファイル:\n") + refused.join(QLatin1Char('\n'));
}

}  // namespace orvane
