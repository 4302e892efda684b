#pragma once
// Texts of failed writes. A disk that is full is said first, in Japanese,
// whatever the system's own text is ("No space left on device", "Unknown
// error", SQLite's "database or disk is full"); the raw text may follow.
#include <QFileDevice>
#include <QString>

namespace orvane {

inline constexpr const char* DISK_FULL_TEXT = "ディスクの空き容量が足りません";
// A write to a folder (or file) that has turned read-only.
inline constexpr const char* READ_ONLY_TEXT = "顧客ファイルのフォルダに書き込めません";
// The client file is held by another connection (another PC's store or
// export) for longer than the wait for it.
inline constexpr const char* CLIENT_IN_USE_TEXT = "他のPCが顧客ファイルを使用中のため保存できませんでした";
// The folder of the client file is gone or cannot be reached (a network
// drive that dropped, a synced folder moved away): SQLite's "disk I/O error".
inline constexpr const char* FOLDER_UNREACHABLE_TEXT = "顧客ファイルのフォルダに届きません";

// The text of a failed write of `needed` bytes to path through f: Qt's own
// text, or DISK_FULL_TEXT with Qt's text in brackets when the device ran out
// of room (the error says so, or the volume has fewer bytes free than were
// needed). Call it before a partial file is removed.
QString write_error_text(const QFileDevice& f, const QString& path, qint64 needed);
QString write_error_text(QFileDevice::FileError error, const QString& raw, const QString& path, qint64 needed);

// A message that speaks of a full disk somewhere starts with it:
// "CSVファイルを書き込めません: a.csv（ディスクの空き容量が足りません（No space…））"
// becomes "ディスクの空き容量が足りません。\nCSVファイルを書き込めません: a.csv（No space…）".
// So do the other reasons above (a client file in use, its folder out of
// reach, a folder turned read-only): what happened comes first. Any other
// message is returned as it is.
QString disk_full_first(const QString& message);

}  // namespace orvane
