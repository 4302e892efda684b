#include "orvane/core/export_unit.h"

#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace orvane {

namespace {

std::atomic<ExportStopHook> g_stop_hook{nullptr};

void stop_point(const char* stage) {
    if (ExportStopHook h = g_stop_hook.load()) h(stage);
}

const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS export_pending ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " path TEXT NOT NULL,"
    " part_path TEXT NOT NULL,"
    " size INTEGER NOT NULL DEFAULT 0,"
    " state TEXT NOT NULL DEFAULT 'writing',"
    " created_at TEXT)";

// Replaces target by source in one step (an existing target included).
bool replace_file(const QString& source, const QString& target) {
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t*>(source.utf16()),
                       reinterpret_cast<const wchar_t*>(target.utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0;
#endif
}

// The whole part file on disk, flushed through to the device.
void write_part(const QString& part, const QString& target, const QByteArray& bytes) {
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw YayoiWriteError(target, f.errorString());
    bool ok = f.write(bytes) == bytes.size() && f.flush();
#ifdef Q_OS_WIN
    ok = ok && _commit(f.handle()) == 0;
#else
    ok = ok && ::fsync(f.handle()) == 0;
#endif
    const QString error = f.errorString();
    f.close();
    if (!ok) {
        QFile::remove(part);
        throw YayoiWriteError(target, error);
    }
}

}  // namespace

void set_export_stop_hook(ExportStopHook hook) { g_stop_hook.store(hook); }

void commit_export(sql::Database& con, const QString& path, const QByteArray& bytes,
                   const std::function<void(sql::Database&)>& mark) {
    // 1. The pending row with its part file's name first, so a part file
    // never exists unrecorded.
    qint64 id = 0;
    QString part;
    {
        sql::Transaction tx(con, true);
        con.exec(QString::fromLatin1(kCreate));
        con.execute(QStringLiteral("INSERT INTO export_pending (path, part_path, size, state, created_at) "
                                   "VALUES (?, '', ?, 'writing', ?)"),
                    {path, qint64(bytes.size()),
                     clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
        id = con.last_insert_id();
        // The name holds the row's id, so it is set in the same commit.
        part = path + QStringLiteral(".%1.part").arg(id);
        con.execute(QStringLiteral("UPDATE export_pending SET part_path = ? WHERE id = ?"), {part, id});
        tx.commit();
    }
    auto forget = [&]() {
        QFile::remove(part);
        try {
            con.execute(QStringLiteral("DELETE FROM export_pending WHERE id = ?"), {id});
        } catch (...) {
        }
    };
    try {
        write_part(part, path, bytes);
    } catch (...) {
        forget();
        throw;
    }
    stop_point("written");

    // 2. The marks and the pending row's new state commit together.
    try {
        sql::Transaction tx(con, true);
        mark(con);
        con.execute(QStringLiteral("UPDATE export_pending SET state = 'marked' WHERE id = ?"), {id});
        tx.commit();
    } catch (...) {
        forget();
        throw;
    }
    stop_point("marked");

    // 3. The file under its final name; the unit is complete.
    if (!replace_file(part, path)) {
        // The lines are marked: the next open tries the rename again.
        throw YayoiWriteError(path, QStringLiteral("一時ファイルを置き換えられません"));
    }
    try {
        con.execute(QStringLiteral("DELETE FROM export_pending WHERE id = ?"), {id});
    } catch (...) {
        // A row left here only repeats a finished rename at the next open.
    }
}

QStringList finish_pending_exports(sql::Database& con) {
    QStringList notes;
    try {
        if (!con.has_table(QStringLiteral("export_pending"))) return notes;
        const QList<QVariantMap> rows =
            con.query(QStringLiteral("SELECT id, path, part_path, size, state FROM export_pending ORDER BY id"));
        for (const QVariantMap& r : rows) {
            const qint64 id = r.value("id").toLongLong();
            const QString path = r.value("path").toString();
            const QString part = r.value("part_path").toString();
            const qint64 size = r.value("size").toLongLong();
            if (r.value("state").toString() == QLatin1String("marked")) {
                const QFileInfo pi(part);
                if (pi.exists() && pi.size() == size) {
                    if (!replace_file(part, path)) {
                        notes << QStringLiteral("前回の弥生CSV出力を完了できませんでした: %1").arg(path);
                        continue;  // kept: tried again at the next open
                    }
                    notes << QStringLiteral("前回中断した弥生CSV出力を完了しました: %1").arg(path);
                } else if (!(QFileInfo(path).exists() && QFileInfo(path).size() == size)) {
                    notes << QStringLiteral("前回の弥生CSV出力のファイルが見つかりません: %1").arg(path);
                }
            } else {
                if (!part.isEmpty()) QFile::remove(part);
                notes << QStringLiteral("前回中断した弥生CSV出力を取り消しました: %1").arg(path);
            }
            con.execute(QStringLiteral("DELETE FROM export_pending WHERE id = ?"), {id});
        }
    } catch (const std::exception& e) {
        notes << QStringLiteral("前回の弥生CSV出力を確認できませんでした: %1").arg(QString::fromUtf8(e.what()));
    }
    return notes;
}

}  // namespace orvane
