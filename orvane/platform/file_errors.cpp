/*
 * Words failed writes for the user and moves the reason to the front of longer messages.
 * write_error_text() decides whether the disk is full, first from the raw text, then from the free
 * space of the volume. disk_full_first() later finds that same reason inside a message by exact
 * text, so both must use the same constants.
 */
#include "orvane/platform/file_errors.h"

#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>

namespace orvane {

namespace {

const QString kFull = QString::fromUtf8(DISK_FULL_TEXT);

bool no_room(const QString& raw, const QString& path, qint64 needed) {
    if (raw.contains(QLatin1String("No space left"), Qt::CaseInsensitive) ||
        raw.contains(QStringLiteral("空き領域がありません")) ||
        raw.contains(QLatin1String("Disk quota exceeded"), Qt::CaseInsensitive) ||
        raw.contains(QLatin1String("disk is full"), Qt::CaseInsensitive))
        return true;
    // Qt's text is not always the system's ("Unknown error"), and a write cut
    // short by a full disk sets no error at all: the volume tells.
    const QStorageInfo volume(QFileInfo(path).absolutePath());
    // A volume that cannot be queried is no proof of a full disk, so the raw text stands.
    if (!volume.isValid() || !volume.isReady()) return false;
    // At least one byte is asked for, so a volume with 0 bytes free counts as full even when
    // needed is 0.
    return volume.bytesAvailable() < std::max<qint64>(needed, 1);
}

}  // namespace

QString write_error_text(QFileDevice::FileError error, const QString& raw, const QString& path, qint64 needed) {
    (void)error;  // set or not, only the text and the volume tell a full disk
    const bool full = no_room(raw, path, needed);
    if (!full) {
        // Qt's placeholder says nothing: what happened is said in Japanese.
        if (raw.isEmpty() || raw == QLatin1String("Unknown error"))
            return QStringLiteral("ファイルを最後まで書き込めませんでした");
        return raw;
    }
    if (raw.isEmpty() || raw == QLatin1String("Unknown error")) return kFull;
    return kFull + QStringLiteral("（") + raw + QStringLiteral("）");
}

QString write_error_text(const QFileDevice& f, const QString& path, qint64 needed) {
    return write_error_text(f.error(), f.errorString(), path, needed);
}

QString disk_full_first(const QString& message) {
    static const QString reasons[] = {kFull, QString::fromUtf8(CLIENT_IN_USE_TEXT),
                                      QString::fromUtf8(FOLDER_UNREACHABLE_TEXT), QString::fromUtf8(READ_ONLY_TEXT)};
    // The order is the priority: the first reason in this list that occurs anywhere is moved, even
    // if another stands earlier in the message.
    for (const QString& reason : reasons) {
        const qsizetype at = message.indexOf(reason);
        if (at < 0) continue;
        // Already in front, so a message that has been through here with this reason is not
        // changed again.
        if (at == 0) return message;
        QString rest = message;
        const qsizetype after = at + reason.size();
        if (after < rest.size() && rest[after] == QChar(0xFF08)) {  // （
            // Depth finds the bracket that closes the one right after the reason: in "（a（b）c）" it
            // is the last, not the one after b.
            int depth = 0;
            qsizetype close = -1;
            for (qsizetype i = after; i < rest.size(); ++i) {
                if (rest[i] == QChar(0xFF08)) ++depth;
                else if (rest[i] == QChar(0xFF09) && --depth == 0) {  // ）
                    close = i;
                    break;
                }
            }
            // Reason and bracket pair give way to the inner text: "x（reason（raw））" leaves
            // "x（raw）". Without a matching close only the reason is cut out.
            if (close > after) rest.replace(at, close + 1 - at, rest.mid(after + 1, close - after - 1));
            else rest.remove(at, reason.size());
        } else {
            qsizetype n = reason.size();
            // The reason's own full stop goes with it, since a new one is added below.
            if (after < rest.size() && rest[after] == QChar(0x3002)) ++n;  // 。
            rest.remove(at, n);
        }
        return reason + QStringLiteral("。\n") + rest;
    }
    return message;
}

}  // namespace orvane
