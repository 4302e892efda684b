/*
 * Warns when a sync app has left a rival copy next to a client's file, judging by file names and
 * modification times without opening the contents. tell_conflict_copies asks first whether the
 * opened file is itself a copy of a neighbour, and if so warns about that and stops; otherwise it
 * lists the copies of the opened file. Both searches use is_conflict_copy_name with the arguments
 * swapped. What was told lives in a static set, so it is forgotten when the program ends.
 */
#include "orvane/core/conflict_copies.h"

#include "orvane/platform/prompts.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace orvane {
namespace {

// The name without its last extension, and the extension with its dot.
std::pair<QString, QString> split_name(const QString& name) {
    const qsizetype dot = name.lastIndexOf('.');
    // Covers no dot (-1) and a leading dot (0): ".db" is a name without an extension, not an
    // extension without a name.
    if (dot <= 0) return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

QSet<QString>& told() {
    static QSet<QString> keys;
    return keys;
}

QString shown_time(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm")); }

QStringList files_beside(const QString& db_path) {
    const QFileInfo self(db_path);
    const QString ext = split_name(self.fileName()).second;
    // Without an extension the pattern would be a bare "*" and take in the whole folder, so such a
    // file has no candidates.
    if (ext.isEmpty()) return {};
    return QDir(self.absolutePath()).entryList({QStringLiteral("*") + ext}, QDir::Files | QDir::Readable, QDir::Name);
}

}  // namespace

bool is_conflict_copy_name(const QString& name, const QString& original) {
    const auto [stem, ext] = split_name(original);
    const auto [copy_stem, copy_ext] = split_name(name);
    if (stem.isEmpty() || ext.compare(copy_ext, Qt::CaseInsensitive) != 0) return false;
    // The copy must be strictly longer, so a file never counts as a copy of itself.
    if (copy_stem.size() <= stem.size() || !copy_stem.startsWith(stem)) return false;
    const QString added = copy_stem.mid(stem.size());
    // Dropbox, Nextcloud, ownCloud, Syncthing, Google Drive: a conflict mark.
    if (added.contains(QStringLiteral("conflict"), Qt::CaseInsensitive) || added.contains(QStringLiteral("競合")))
        return true;
    // OneDrive: "-" and the PC's name (a Windows computer name: letters, digits, hyphens).
    static const QRegularExpression pc_name(QStringLiteral("^-[A-Za-z0-9][A-Za-z0-9_-]{0,62}$"));
    // For 顧客A.db and 顧客A-PC-B.db the added part is "-PC-B", which matches; "-" alone or a part
    // with a space does not.
    return pc_name.match(added).hasMatch();
}

QString conflict_original_of(const QString& db_path) {
    const QFileInfo self(db_path);
    const QString name = self.fileName();
    for (const QString& other : files_beside(db_path))
        if (other != name && is_conflict_copy_name(name, other)) return self.absoluteDir().filePath(other);
    return {};
}

QList<ConflictCopy> conflict_copies_of(const QString& db_path) {
    const QFileInfo self(db_path);
    const QString name = self.fileName();
    QList<ConflictCopy> out;
    for (const QString& other : files_beside(db_path)) {
        if (other == name || !is_conflict_copy_name(other, name)) continue;
        const QString p = self.absoluteDir().filePath(other);
        out.append({p, QFileInfo(p).lastModified()});
    }
    // Files arrive in name order, and the stable sort keeps that order among copies with the same
    // time.
    std::stable_sort(out.begin(), out.end(),
                     [](const ConflictCopy& a, const ConflictCopy& b) { return a.modified > b.modified; });
    return out;
}

void tell_conflict_copies(QWidget* parent, const QString& db_path) {
    const QString title = QStringLiteral("同期アプリの競合コピー");
    const QString original = conflict_original_of(db_path);
    if (!original.isEmpty()) {
        const QFileInfo self(db_path);
        // The time is part of the key, to the minute: a copy changed at 10:05 after being told at
        // 10:02 is told again.
        const QString key = self.absoluteFilePath() + '|' + shown_time(self.lastModified());
        if (told().contains(key)) return;
        told().insert(key);
        prompts().warning(parent, title,
                          QStringLiteral("このファイル「%1」（%2 更新）は、同期アプリが作った「%3」の競合コピーです。\n"
                                         "別のPCでの作業がこちらにだけ入っている可能性があります。"
                                         "自動では統合しません。内容を確かめ、必要な行は「%3」に入力してください。")
                              .arg(self.fileName(), shown_time(self.lastModified()), QFileInfo(original).fileName()));
        return;
    }
    QStringList lines;
    for (const ConflictCopy& c : conflict_copies_of(db_path)) {
        const QString key = c.path + '|' + shown_time(c.modified);
        if (told().contains(key)) continue;
        told().insert(key);
        lines << QStringLiteral("・%1（%2 更新）").arg(QFileInfo(c.path).fileName(), shown_time(c.modified));
    }
    if (lines.isEmpty()) return;
    prompts().warning(parent, title,
                      QStringLiteral("この顧客のフォルダに、同期アプリが作った競合コピーがあります。\n%1\n"
                                     "別のPCでの作業がそちらにだけ入っている可能性があります。"
                                     "自動では統合しません。内容を確かめ、必要な行はこの顧客に入力してください。")
                          .arg(lines.join('\n')));
}

void reset_told_conflict_copies() { told().clear(); }

}  // namespace orvane
