#pragma once
// The copies a sync client (Dropbox, OneDrive, Google Drive, Nextcloud,
// ownCloud, Syncthing) leaves beside a file two PCs changed while apart: the
// file's own name with a PC name or a conflict mark added. One PC's work may
// live only in such a copy; nothing here merges it.
#include <QDateTime>
#include <QList>
#include <QString>

class QWidget;

namespace orvane {

struct ConflictCopy {
    QString path;
    QDateTime modified;
};

// True when `name` (a file name) is `original`'s name with a conflict mark
// or a PC name added before its extension:
//   顧客A (PC-B's conflicted copy 2026-12-01).db      Dropbox
//   顧客A (PC-B の競合コピー 2026-12-01).db            Dropbox in Japanese
//   顧客A-PC-B.db                                     OneDrive
//   顧客A (conflicted copy 2026-12-01 101010).db      Nextcloud, ownCloud
//   顧客A_conflict-20261201-101010.db                 ownCloud before
//   顧客A.sync-conflict-20261201-101010-ABCDEFG.db    Syncthing
//   顧客A [Conflict].db, 顧客A (競合).db               Google Drive and others
bool is_conflict_copy_name(const QString& name, const QString& original);

// The files beside db_path named as conflict copies of it, newest first.
QList<ConflictCopy> conflict_copies_of(const QString& db_path);
// When db_path is named as a conflict copy of a file beside it: that file.
QString conflict_original_of(const QString& db_path);

// Says once per copy (its path and time) in this run that the client's folder
// holds conflict copies of it, or that the file opened is one, naming each
// and its time. Nothing is merged or changed.
void tell_conflict_copies(QWidget* parent, const QString& db_path);

// Tests only: forget what was told.
void reset_told_conflict_copies();

}  // namespace orvane
