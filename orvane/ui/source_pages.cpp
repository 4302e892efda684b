/*
 * Turns chosen PDFs and images into page images in a folder, and words the questions and notes
 * about documents already taken in. In store_pages(), PDF pages are rendered into a temporary
 * folder and copied out, while images are read at a bounded size and written anew; both go to
 * names not yet in use. count_pages() picks files by the same suffix tests, so its total suits the
 * progress reported there. After a reading, keep_after_reading() looks for an earlier document
 * with the same content and lets the user decide.
 */
#include "orvane/ui/source_pages.h"

#include "orvane/core/document_intake.h"
#include "orvane/core/export_log.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/prompts.h"
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sqlite_db.h"

#include "orvane/platform/pdf_renderer.h"
#include "orvane/ui/background_task.h"
#include "orvane/ui/scaled_image.h"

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

// Cuts after the last separator of either kind, so "a\b/c.pdf" gives "c.pdf" on any platform. With
// no separator both searches give -1 and the whole name is returned.
QString base_name(const QString& name) {
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

// Splits "a.b.png" into "a.b" and ".png".
std::pair<QString, QString> split_name(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place does not start a suffix here: ".png" stays whole as the stem, and
    // free_path() would number it ".png_2".
    if (dot <= 0) return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

// Writes the image in the format its suffix names; false when Qt cannot.
bool save_image(const QImage& img, const QString& path) {
    QByteArray fmt = lower_suffix(path).mid(1).toLatin1();
    if (fmt == "jpg") fmt = "jpeg";
    if (fmt == "tif") fmt = "tiff";
    // QSaveFile puts the file in place only at commit(), so a failed encoding leaves nothing
    // half-written under the final name.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return false;
    QImageWriter w(&out, fmt);
    if (!w.canWrite() || !w.write(img)) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

// "{file name}: {what is wrong}", as every refused file is named.
QString unreadable_pdf(const QString& file, const std::exception& e) {
    return QStringLiteral("%1: %2").arg(base_name(file), QString::fromUtf8(e.what()));
}

// Copies bytes to a free name, never replacing a file; empty on failure.
QString copy_free(const QString& src, const QString& folder, const QString& name) {
    for (int tries = 0; tries < 20; ++tries) {
        const QString dst = free_path(folder, name);
        if (copy_regular_file(src, dst)) return dst;  // never over an existing target
        // A target that exists now means the name was taken after free_path() looked, so another
        // is tried, up to 20 times. With no target there, the copy failed for a reason that a new
        // name would not cure.
        if (!QFileInfo::exists(dst)) return {};
    }
    return {};
}

}  // namespace

QString many_pages_question(int pages) {
    return QStringLiteral("%1ページあります。取り込みには時間がかかります。取り込みますか？").arg(pages);
}

// The dot is part of the result: "Scan.PDF" gives ".pdf". The folder part is dropped first, so the
// dot in "v1.2/scan" is not mistaken for a suffix.
QString lower_suffix(const QString& path) {
    const QString name = base_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    return name.mid(dot).toLower();
}

bool is_image(const QString& path) { return IMAGE_EXTS.contains(lower_suffix(path)); }
bool is_pdf(const QString& path) { return PDF_EXTS.contains(lower_suffix(path)); }

QString image_folder(const QString& db_path, const QString& ending) {
    if (db_path.isEmpty()) return {};
    const QFileInfo db(db_path);
    // completeBaseName() drops only the last suffix, so "client.a.db" with the ending "_img" gives
    // "client.a_img" beside the database.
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
    // Numbering starts at 2: with "a.png" and "a_2.png" present the result is "a_3.png". The name
    // is looked up, not reserved, so a caller that must not overwrite has to guard the write
    // itself, as copy_free() does.
    for (int n = 2;; ++n) {
        candidate = dir.filePath(stem + QStringLiteral("_%1").arg(n) + suffix);
        if (!QFileInfo::exists(candidate)) return candidate;
    }
}

QImage read_page_image(const QString& path) {
    QSize size = image_file_size(path);
    if (!size.isValid() || size.isEmpty()) return {};
    // Only shrinks, keeping the aspect ratio. A very thin strip could round to a side of 0, which
    // read_image_scaled() answers with a null image, hence the minimum of 1 by 1.
    if (std::max(size.width(), size.height()) > kMaxPageSide)
        size = size.scaled(kMaxPageSide, kMaxPageSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return read_image_scaled(path, size);
}

int count_pages(const QStringList& files, TaskControl* control) {
    int n = 0;
    for (const QString& f : files) {
        // Checked between files only, so a page count already under way is finished first. Without
        // a control the count cannot be cancelled.
        if (control && control->cancelled()) throw PdfCancelled();
        if (is_pdf(f)) {
            try {
                n += pdf_renderer().page_count(f);
            } catch (const std::exception& e) {
                throw std::runtime_error(unreadable_pdf(f, e).toStdString());
            }
        } else if (is_image(f)) {
            ++n;
        }
    }
    return n;
}

StoredPages store_pages(const QStringList& files, const QString& folder, int dpi, TaskControl* control) {
    StoredPages out;
    QDir().mkpath(folder);
    // Progress in pages, against the total the caller set on the control.
    int done = 0;
    auto report = [&] {
        // The total is raised when the work outruns it: 5 pages done against a total of 3 is
        // reported as 5 of 5.
        if (control) control->set_progress(done, std::max<qint64>(done, control->total()));
    };
    auto cancelled = [&] { return control && control->cancelled(); };
    // Removes just the pages this call has stored so far and then throws, so it does not return to
    // the loop.
    auto give_up = [&] {
        for (const QString& p : out.paths) QFile::remove(p);
        throw PdfCancelled();
    };
    for (const QString& f : files) {
        if (cancelled()) give_up();
        if (is_pdf(f)) {
            // Lives for one PDF and is deleted with its contents at the end of this block, so the
            // pages have to be copied out before then.
            QTemporaryDir tmp;
            if (!tmp.isValid()) throw std::runtime_error("一時フォルダを作成できません。");
            QStringList rendered;
            PdfPages what;
            what.dpi = dpi;
            what.cancelled = cancelled;
            const int before = done;
            what.progress = [&](int n, int) {
                // The renderer's count is per file, so the pages of earlier files are added: 3
                // before and 2 now give 5.
                done = before + n;
                report();
            };
            try {
                rendered = pdf_renderer().render_pages(f, tmp.path(), what);
            } catch (const PdfCancelled&) {
                give_up();
            } catch (const std::exception& e) {
                throw std::runtime_error(unreadable_pdf(f, e).toStdString());
            }
            const QString stem = split_name(base_name(f)).first;
            for (int i = 0; i < rendered.size(); ++i) {
                // Page numbers are padded to two digits: "bill.pdf" gives "bill_p01.png", and its
                // hundredth page "bill_p100.png".
                const QString name =
                    stem + QStringLiteral("_p") + QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')) +
                    QStringLiteral(".png");
                const QString dst = copy_free(rendered[i], folder, name);
                if (dst.isEmpty())
                    throw std::runtime_error(
                        QStringLiteral("ページ画像を保存できません: %1").arg(name).toStdString());
                out.paths << dst;
            }
            done = before + int(rendered.size());
        } else if (is_image(f)) {
            const QImage img = read_page_image(f);
            const QString dst = img.isNull() ? QString() : free_path(folder, f);
            // An image that cannot be read or written is listed as skipped and the loop goes on,
            // unlike a PDF, whose failure ends the whole call. It counts as done either way.
            if (img.isNull() || !save_image(img, dst)) out.skipped << base_name(f);
            else out.paths << dst;
            ++done;
        }
        report();
    }
    return out;
}

void remove_pages(const QStringList& paths) {
    for (const QString& p : paths) QFile::remove(p);
}

// True means the document may stay: no earlier match was found, the check failed, or the user said
// yes. On false nothing has been removed here; that is left to the caller.
bool keep_after_reading(QWidget* parent, const QString& db_path, const char* doc_table, qint64 doc_id,
                        const QString& what) {
    std::optional<SameDocument> earlier;
    try {
        earlier = same_document(db_path, doc_table, doc_id);
    } catch (const std::exception& e) {
        // Without the check the document stays as read, as before any check.
        append_error_report(describe_exception(e));
        return true;
    }
    if (!earlier) return true;
    const QString label = earlier->label.isEmpty() ? what : earlier->label;
    // The first call fills %1 to %3, the number takes the lowest one left, %4, and the last call
    // fills %5 to %7. Reordering the calls would shift the values.
    const QString text =
        QStringLiteral("この%1は、%2 に取り込んだ%3 #%4「%5」と同じ内容です。\n（%6）\n\n%7\n"
                       "同じ取引を二重に計上しないよう、通常は取り込みません。\n\n"
                       "それでも取り込みますか？（いいえ: 取り込みません）")
            .arg(what, earlier->taken_at, label)
            .arg(earlier->doc_id)
            .arg(earlier->src_name, earlier->summary,
                 earlier->written ? QStringLiteral("前の%1は弥生CSVに書き出し済みです。").arg(label)
                                  : QStringLiteral("前の%1はまだ弥生CSVに書き出していません。").arg(label));
    if (!prompts().question(parent, QStringLiteral("同じ内容の書類が取込済みです"), text, false)) return false;
    // If the answer cannot be recorded, the error is only logged and the user's yes still stands.
    try {
        keep_same_answer(db_path, doc_table, doc_id, *earlier);
    } catch (const std::exception& e) {
        append_error_report(describe_exception(e));
    }
    return true;
}

QString written_note(const QString& db_path, const char* doc_table, const QList<qint64>& ids) {
    qsizetype n = 0;
    try {
        sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadOnly);
        n = export_log::written_documents(con, doc_table, ids).size();
    } catch (const std::exception& e) {
        append_error_report(describe_exception(e));
        return {};
    }
    if (n == 0) return {};
    // With three ids of which two were exported, the note says that two of them are. A single id
    // needs no number.
    const QString which = ids.size() == 1 ? QStringLiteral("これは") : QStringLiteral("うち%1件は").arg(n);
    return which + QStringLiteral("弥生CSVに書き出し済みです。画像は電子帳簿の検索から開けるよう残します。\n");
}

QString not_taken_text(const QString& what, const QString& src_name) {
    return QStringLiteral("この%1（「%2」）は取り込みませんでした。").arg(what, src_name);
}

}  // namespace orvane::source_pages
