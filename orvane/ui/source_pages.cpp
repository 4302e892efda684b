#include "orvane/ui/source_pages.h"

#include "orvane/platform/pdf_renderer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QTemporaryDir>
#include <stdexcept>

namespace orvane::source_pages {

namespace {

QString base_name(const QString& name) {
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

// Splits "a.b.png" into "a.b" and ".png".
std::pair<QString, QString> split_name(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

// Writes the image in the format its suffix names; false when Qt cannot.
bool save_image(const QImage& img, const QString& path) {
    QByteArray fmt = lower_suffix(path).mid(1).toLatin1();
    if (fmt == "jpg") fmt = "jpeg";
    if (fmt == "tif") fmt = "tiff";
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    QImageWriter w(&out, fmt);
    if (!w.canWrite() || !w.write(img)) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

// Copies bytes to a free name, never replacing a file; empty on failure.
QString copy_free(const QString& src, const QString& folder, const QString& name) {
    for (int tries = 0; tries < 20; ++tries) {
        const QString dst = free_path(folder, name);
        if (QFile::copy(src, dst)) return dst;  // QFile::copy refuses an existing target
        if (!QFileInfo::exists(dst)) return {};
    }
    return {};
}

}  // namespace

QString lower_suffix(const QString& path) {
    const QString name = base_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    return name.mid(dot).toLower();
}

bool is_image(const QString& path) { return IMAGE_EXTS.contains(lower_suffix(path)); }
bool is_pdf(const QString& path) { return PDF_EXTS.contains(lower_suffix(path)); }

QStringList usable_files(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths)
        if ((is_image(p) || is_pdf(p)) && !QFileInfo(p).isDir()) out << p;
    return out;
}

QString image_folder(const QString& db_path, const QString& ending) {
    if (db_path.isEmpty()) return {};
    const QFileInfo db(db_path);
    const QString folder = db.absoluteDir().filePath(db.completeBaseName() + ending);
    QDir().mkpath(folder);
    return folder;
}

QString free_path(const QString& folder, const QString& file_name) {
    const QString name = base_name(file_name);
    const QDir dir(folder);
    QString candidate = dir.filePath(name);
    if (!QFileInfo::exists(candidate)) return candidate;
    const auto [stem, suffix] = split_name(name);
    for (int n = 2;; ++n) {
        candidate = dir.filePath(stem + QStringLiteral("_%1").arg(n) + suffix);
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}

StoredPages store_pages(const QStringList& files, const QString& folder, int dpi) {
    StoredPages out;
    QDir().mkpath(folder);
    for (const QString& f : files) {
        if (is_pdf(f)) {
            QTemporaryDir tmp;
            if (!tmp.isValid()) throw std::runtime_error("一時フォルダを作成できません。");
            QStringList rendered;
            try {
                rendered = pdf_renderer().render(f, tmp.path(), dpi);
            } catch (const std::exception& e) {
                throw std::runtime_error(QStringLiteral("PDFを読み込めません（%1）: %2")
                                             .arg(base_name(f), QString::fromUtf8(e.what()))
                                             .toStdString());
            }
            const QString stem = split_name(base_name(f)).first;
            for (int i = 0; i < rendered.size(); ++i) {
                const QString name =
                    stem + QStringLiteral("_p") + QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')) +
                    QStringLiteral(".png");
                const QString dst = copy_free(rendered[i], folder, name);
                if (dst.isEmpty())
                    throw std::runtime_error(
                        QStringLiteral("ページ画像を保存できません: %1").arg(name).toStdString());
                out.paths << dst;
            }
        } else if (is_image(f)) {
            QImage img;
            if (!img.load(f)) {
                out.skipped << base_name(f);
                continue;
            }
            const QString dst = free_path(folder, f);
            if (!save_image(img, dst)) {
                out.skipped << base_name(f);
                continue;
            }
            out.paths << dst;
        }
    }
    return out;
}

}  // namespace orvane::source_pages
