#include "orvane/platform/regular_file.h"

#include "orvane/platform/sheet.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#endif

namespace orvane {

namespace {

const char* const kNotRegular = "（通常のファイルではありません）";

QString not_regular(const char* what) { return QString::fromUtf8(what) + QString::fromUtf8(kNotRegular); }

}  // namespace

QString not_regular_reason(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("ファイルが見つかりません");
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        const int err = errno;
        struct stat link {};
        if (err == ENOENT && ::lstat(name.constData(), &link) == 0) return QStringLiteral("リンク先のファイルがありません");
        if (err == ENOENT || err == ENOTDIR) return QStringLiteral("ファイルが見つかりません");
        return QStringLiteral("ファイルの状態を確かめられません（%1）").arg(QString::fromLocal8Bit(std::strerror(err)));
    }
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISDIR(st.st_mode)) return QStringLiteral("フォルダです（ファイルではありません）");
    if (S_ISFIFO(st.st_mode)) return not_regular("名前付きパイプ（FIFO）です");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return not_regular("デバイスファイルです");
    if (S_ISSOCK(st.st_mode)) return not_regular("ソケットです");
    return QString::fromUtf8("通常のファイルではありません");
#else
    const QFileInfo fi(path);
    if (fi.isFile()) return {};
    if (fi.isDir()) return QStringLiteral("フォルダです（ファイルではありません）");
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
