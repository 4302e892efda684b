#include "orvane/core/document_intake.h"

#include "orvane/platform/pdf_renderer.h"
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sha256.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <stdexcept>

namespace orvane {

namespace {

constexpr qint64 kPiece = 1 << 20;

QString _digest(const QString& path, const std::function<bool()>& cancelled) {
    // Opened without blocking and checked on the handle, as every chosen file.
    const OpenedFile in(path);
    QFile& f = in.file();
    Sha256 h;
    while (true) {
        if (cancelled && cancelled()) throw PdfCancelled();
        const QByteArray piece = f.read(kPiece);
        if (piece.isEmpty()) {
            if (f.error() != QFileDevice::NoError)
                throw std::runtime_error(
                    QStringLiteral("ファイルを読めません: %1").arg(QFileInfo(path).fileName()).toStdString());
            break;
        }
        h.add(piece);
    }
    return h.hex();
}

// The receipts' word for a page already taken, with the document it became.
QString _taken_before(const QString& file, const QString& label, qint64 id, const QString& src, const QString& at) {
    return QStringLiteral("重複スキップ: %1（%2 に%3 #%4「%5」として取込済み）").arg(file, at, label).arg(id).arg(src);
}

QString _twice(const QString& file, const QString& first) {
    return QStringLiteral("重複スキップ: %1（同時に選んだ「%2」と同じファイル）").arg(file, first);
}

}  // namespace

DocumentCheck check_documents(const QString& db_path, const char* doc_table, const QString& label,
                              const QStringList& files, const std::function<bool()>& cancelled) {
    DocumentCheck out;
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    const bool known = con.has_table(QStringLiteral("doc_intake"));
    QHash<QString, QString> seen;  // digest → the file of this intake that has it
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        const QString sha = _digest(path, cancelled);
        if (const auto it = seen.constFind(sha); it != seen.constEnd()) {
            out.refused << _twice(name, *it);
            continue;
        }
        if (known) {
            auto st = con.prepare(QStringLiteral("SELECT doc_id, label, src_name, taken_at FROM doc_intake"
                                                 " WHERE sha256 = ? AND doc_table = ? AND label = ? ORDER BY id LIMIT 1"));
            st.bind_all({sha, QString::fromLatin1(doc_table), label});
            if (st.step()) {
                out.refused << _taken_before(name, st.text(1), st.integer(0), st.text(2), st.text(3));
                seen.insert(sha, name);
                continue;
            }
        }
        seen.insert(sha, name);
        out.fresh << DocumentFile{path, sha};
    }
    return out;
}

void record_documents(const QString& db_path, const char* doc_table, qint64 doc_id, const QString& label,
                      const QList<DocumentFile>& files) {
    if (files.isEmpty()) return;
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    auto st = con.prepare(QStringLiteral("INSERT INTO doc_intake (doc_table, doc_id, label, sha256, src_name)"
                                         " VALUES (?, ?, ?, ?, ?)"));
    for (const DocumentFile& f : files) {
        st.bind_all({QString::fromLatin1(doc_table), doc_id, label, f.sha256, QFileInfo(f.path).fileName()});
        st.run();
        st.reset();
    }
    tx.commit();
}

void forget_documents(sql::Database& con, const char* doc_table, const QList<qint64>& ids) {
    if (ids.isEmpty() || !con.has_table(QStringLiteral("doc_intake"))) return;
    // The table name is one of the stores' constants, never a caller's text.
    auto st = con.prepare(QStringLiteral("DELETE FROM doc_intake WHERE doc_table = ? AND doc_id = ?"
                                         " AND NOT EXISTS (SELECT 1 FROM %1 WHERE id = ? AND output_flg = 1)")
                              .arg(QLatin1String(doc_table)));
    for (const qint64 id : ids) {
        st.bind_all({QString::fromLatin1(doc_table), id, id});
        st.run();
        st.reset();
    }
}

}  // namespace orvane
