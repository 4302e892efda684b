/*
 * Takes image and PDF files into the receipt table. Folders are expanded, each file is copied or
 * rendered into the image folder beside the database, optionally cut into crops, hashed, and
 * stored under a name made from its hash unless a receipt already has that hash. intake_files
 * turns the failure of one file into an error text and goes on with the next, while a stop ends
 * the run and keeps what was added. Intake carries the connection, folder and result through these
 * steps. store_csv_receipts is a separate way in, for rows that have no image.
 */
#include "orvane/core/receipt_intake.h"

#include "orvane/core/receipt_splitter.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/file_errors.h"
#include "orvane/platform/pdf_renderer.h"
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sheet.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>

namespace orvane {

const QStringList IMAGE_EXTS{"bmp", "jpg", "jpeg", "png", "tif", "tiff", "webp", "heic"};
const QStringList PDF_EXTS{"pdf"};

namespace {

[[noreturn]] void fail(const QString& what) { throw std::runtime_error(what.toStdString()); }

// Only the last suffix counts, in lower case: "scan.old.PDF" gives "pdf". A name without a dot
// gives an empty text, which matches no format.
QString ext_of(const QString& path) { return QFileInfo(path).suffix().toLower(); }

// Large files are read in pieces, so that a stop is seen between them.
constexpr qint64 kPiece = 1024 * 1024;
using Stop = std::function<bool()>;

QString sha256_of(const QString& path, const Stop& stop = {}) {
    const OpenedFile in(path);
    QFile& f = in.file();
    QCryptographicHash h(QCryptographicHash::Sha256);
    while (!f.atEnd()) {
        // PdfCancelled is the stop signal for image files too; intake_files catches it apart from
        // real errors.
        if (stop && stop()) throw PdfCancelled();
        const QByteArray piece = f.read(kPiece);
        // An empty read means either an error or the end of the file. Without this test a failed
        // read would give the hash of a truncated file.
        if (piece.isEmpty() && f.error() != QFileDevice::NoError)
            fail(QStringLiteral("ファイルを読めません: ") + QFileInfo(path).fileName());
        if (piece.isEmpty()) break;
        h.addData(piece);
    }
    return QString::fromLatin1(h.result().toHex());
}

// Any row with the hash counts, whatever its status, so the same bytes are recognised under
// another file name.
bool digest_known(sql::Database& con, const QString& sha) {
    return con.scalar(QStringLiteral("SELECT 1 FROM receipt WHERE sha256 = ? LIMIT 1"), {sha}).isValid();
}

qint64 insert_receipt(sql::Database& con, const QString& image_path, const QString& src_name, const QString& sha) {
    con.execute(QStringLiteral("INSERT INTO receipt (image_path, src_name, sha256, status) VALUES (?, ?, ?, 'scanned')"),
                {image_path, src_name, sha});
    return con.last_insert_id();
}

// Best effort: when the copy cannot be opened it keeps its own times and the intake goes on.
// ReadWrite opens without truncating, so the copied bytes stay.
void keep_times(const QString& from, const QString& to) {
    const QFileInfo fi(from);
    QFile f(to);
    if (!f.open(QIODevice::ReadWrite)) return;
    f.setFileTime(fi.lastModified(), QFileDevice::FileModificationTime);
    f.setFileTime(fi.lastRead(), QFileDevice::FileAccessTime);
}

void copy_file(const QString& from, const QString& to, const Stop& stop = {}) {
    const OpenedFile source(from);
    QFile& in = source.file();
    QFile out(to);
    // Closes before removing, because Windows does not delete an open file. It does not return:
    // fail throws, so the code after a call can rely on success.
    auto give_up = [&](const QString& why) {
        out.close();
        QFile::remove(to);
        fail(QStringLiteral("ファイルをコピーできません: ") + QFileInfo(from).fileName() + why);
    };
    // Never over a file already there (QFile::copy's rule).
    if (out.exists())
        fail(QStringLiteral("ファイルをコピーできません: ") + QFileInfo(from).fileName());
    if (!out.open(QIODevice::WriteOnly)) give_up(QString());
    while (!in.atEnd()) {
        if (stop && stop()) {
            out.close();
            QFile::remove(to);
            throw PdfCancelled();
        }
        const QByteArray piece = in.read(kPiece);
        if (piece.isEmpty()) {
            if (in.error() != QFileDevice::NoError) give_up(QString());
            break;
        }
        // A short write, as on a full disk, removes the partial copy instead of leaving it to be
        // stored as a receipt.
        if (out.write(piece) != piece.size())
            give_up(QStringLiteral("（") + write_error_text(out, to, piece.size()) + QStringLiteral("）"));
    }
    // Buffered bytes may fail only now, and close returns no result, so the flush is what is
    // tested.
    if (!out.flush()) give_up(QStringLiteral("（") + write_error_text(out, to, in.size()) + QStringLiteral("）"));
    out.close();
    // Set after the last write, which would itself change the modification time.
    keep_times(from, to);
}

// Moves a file of ours inside the image folder; an existing target is replaced.
void move_replacing(const QString& from, const QString& to) {
    // QFile::rename does not overwrite, so the old target has to go first.
    if (QFileInfo::exists(to) && !QFile::remove(to))
        fail(QStringLiteral("ファイルを置き換えられません: ") + QFileInfo(to).fileName());
    if (!QFile::rename(from, to)) fail(QStringLiteral("ファイルを保存できません: ") + QFileInfo(to).fileName());
}

// The state of one intake run. It holds references to the caller's connection and result, so it
// must not outlive them; done counts pages across all files of the run.
struct Intake {
    sql::Database& con;
    QDir dir;
    bool allow_split;
    IntakeResult& res;
    const IntakeControl* control = nullptr;
    int done = 0;

    bool cancelled() const { return control && control->cancelled && control->cancelled(); }
    // The returned function keeps a pointer to this Intake and may be called only while it exists.
    Stop stop() const {
        return [this] { return cancelled(); };
    }
    void page_done() {
        ++done;
        if (control && control->progress) control->progress(done);
    }

    // The first 12 hex digits name the file: a hash beginning 0123456789abcdef gives
    // 0123456789ab.png. The full hash is kept in the row, and duplicates are judged by that.
    QString stored_path(const QString& sha, const QString& ext) const {
        return dir.filePath(sha.left(12) + QLatin1Char('.') + ext);
    }

    // One page image: split into crops when asked and possible, else taken whole.
    // `src_ext` is the lower-cased extension a page taken whole is stored with.
    void ingest_page(const QString& page, const QString& src_name, bool page_in_dir, const QString& src_ext) {
        const QStringList crops =
            allow_split ? receipt_splitter::split_regions(page, dir.path()) : QStringList();
        // Fewer than two crops means there was nothing to separate, and the page is taken whole
        // below.
        if (crops.size() >= 2) {
            int added = 0;
            for (qsizetype i = 0; i < crops.size(); ++i) {
                const QString& crop = crops[i];
                try {
                    const QString sha = sha256_of(crop);
                    // A known crop is dropped on its own; the other crops of the page are still
                    // stored.
                    if (digest_known(con, sha)) {
                        ++res.duplicated;
                        QFile::remove(crop);
                        continue;
                    }
                    const QString target = stored_path(sha, QStringLiteral("png"));
                    // The name comes from the hash, so a file already there is used for the new
                    // row and the crop is removed.
                    if (QFileInfo::exists(target)) QFile::remove(crop);
                    else if (!QFile::rename(crop, target))
                        fail(QStringLiteral("ファイルを保存できません: ") + QFileInfo(target).fileName());
                    res.added << insert_receipt(con, target, src_name, sha);
                    ++added;
                } catch (...) {
                    // The crops not yet stored must not stay behind.
                    for (qsizetype j = i; j < crops.size(); ++j) QFile::remove(crops[j]);
                    throw;
                }
            }
            ++res.pages;
            // Counts the receipts gained beyond one per page: four crops with one duplicate add
            // three receipts and raise split by 2. The page itself counts once, even when every
            // crop was a duplicate.
            if (added > 1) res.split += added - 1;
            if (page_in_dir) QFile::remove(page);
            return;
        }

        // A rendered page is finished once begun; a large image file may be stopped midway.
        const QString sha = sha256_of(page, page_in_dir ? Stop() : stop());
        // A duplicate taken whole raises duplicated but not pages, unlike a page that was split.
        if (digest_known(con, sha)) {
            ++res.duplicated;
            if (page_in_dir) QFile::remove(page);
            return;
        }
        QString target;
        if (page_in_dir) {
            target = stored_path(sha, QStringLiteral("png"));
            // A rendered page is already in the image folder, so it is moved. An image file
            // arrives as the temporary copy of take_image, which is copied here and removed by
            // that method.
            move_replacing(page, target);
        } else {
            target = stored_path(sha, src_ext);
            if (!QFileInfo::exists(target)) copy_file(page, target, stop());
        }
        // The row comes after the file is in place, so a failed move or copy leaves no row
        // pointing to a missing image.
        res.added << insert_receipt(con, target, src_name, sha);
        ++res.pages;
    }

    // Works on a temporary copy in the image folder, so that hashing, splitting and storing all
    // see the same bytes even if the source changes meanwhile. The copy is removed on success and
    // on failure, and the row gets the name of the source.
    void take_image(const QString& path) {
        const QFileInfo src(path);
        const QString tmp = dir.filePath(QStringLiteral("_src_") + src.fileName());
        // A copy left by an interrupted run would make copy_file refuse, since it does not write
        // over an existing file.
        if (QFileInfo::exists(tmp)) QFile::remove(tmp);
        copy_file(path, tmp, stop());
        try {
            ingest_page(tmp, src.fileName(), false, src.suffix().toLower());
        } catch (...) {
            QFile::remove(tmp);
            throw;
        }
        QFile::remove(tmp);
    }

    // Page by page, each rendered and taken before the next: a stop comes
    // between pages, and no more than one page file waits at a time.
    void take_pdf(const QString& path) {
        const PdfRenderer& r = pdf_renderer();
        if (!r.available()) fail(pdf_unavailable_text());
        // Receipts of finished pages stay when a later page fails or the run is stopped: a stop
        // after page 3 of 10 keeps what those three gave.
        const int count = r.page_count(path);
        const QString name = QFileInfo(path).fileName();
        for (int i = 0; i < count; ++i) {
            if (cancelled()) throw PdfCancelled();
            PdfPages what;
            what.dpi = 200;
            what.first = i;
            what.count = 1;
            what.cancelled = [this] { return cancelled(); };
            const QStringList pages = r.render_pages(path, dir.path(), what);
            for (qsizetype k = 0; k < pages.size(); ++k) {
                try {
                    ingest_page(pages[k], name, true, QStringLiteral("png"));
                } catch (...) {
                    // The failed page and those after it lose their files; a page already moved to
                    // its final name is not touched.
                    for (qsizetype j = k; j < pages.size(); ++j) QFile::remove(pages[j]);
                    throw;
                }
            }
            page_done();
        }
    }
};

// what() is read as UTF-8, matching the way fail encodes its Japanese texts.
QString error_text(const std::exception& e) {
    if (const auto* se = dynamic_cast<const sql::Error*>(&e)) return se->message();
    return QString::fromUtf8(e.what());
}

// Folders become their files of the intake formats at any depth, sorted by
// path; links are not followed.
QStringList expand(const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) {
        const QFileInfo fi(p);
        // Anything that is not a folder passes through unchecked, so intake_files can report a
        // wrong format by name. Files of other formats inside a folder are left out silently.
        if (!fi.isDir()) {
            out << p;
            continue;
        }
        QStringList found;
        QDirIterator it(p, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            const QString e = ext_of(f);
            if (IMAGE_EXTS.contains(e) || PDF_EXTS.contains(e)) found << f;
        }
        // QDirIterator promises no order. The comparison is by character, so "p10.png" comes
        // before "p2.png".
        std::sort(found.begin(), found.end());
        out << found;
    }
    return out;
}

}  // namespace

QString images_dir_for(const QString& db_path) {
    const QFileInfo fi(db_path);
    // Only the last suffix is dropped: /data/client.main.db gives /data/client.main_images. mkpath
    // does nothing when the folder is already there.
    const QString dir = QDir(fi.absolutePath()).filePath(fi.completeBaseName() + QStringLiteral("_images"));
    QDir().mkpath(dir);
    return dir;
}

QStringList _pdf_to_images(const QString& pdf_path, const QString& out_dir, int dpi) {
    const PdfRenderer& r = pdf_renderer();
    if (!r.available()) fail(pdf_unavailable_text());
    return r.render(pdf_path, out_dir, dpi);
}

// The expected number of progress steps, over the same expansion as intake_files: two images and a
// PDF of 5 pages give 7. Files of other formats count 0. Each PDF is opened once for this.
int intake_page_count(const QStringList& file_paths) {
    int n = 0;
    for (const QString& path : expand(file_paths)) {
        const QString e = ext_of(path);
        if (IMAGE_EXTS.contains(e)) {
            ++n;
        } else if (PDF_EXTS.contains(e)) {
            // Not opened unless regular: the intake refuses it by name.
            if (!irregular_reason(path).isEmpty()) {
                ++n;
                continue;
            }
            try {
                n += pdf_renderer().page_count(path);
            } catch (...) {
                // A PDF that cannot be counted stands for one step; its error is left for the
                // intake to report.
                ++n;
            }
        }
    }
    return n;
}

IntakeResult intake_files(sql::Database& con, const QString& db_path, const QStringList& file_paths,
                          bool allow_split, const IntakeControl* control) {
    IntakeResult res;
    Intake in{con, QDir(images_dir_for(db_path)), allow_split, res, control};
    for (const QString& path : expand(file_paths)) {
        const QString name = QFileInfo(path).fileName();
        const QString e = ext_of(path);
        if (in.cancelled()) {
            res.stopped = true;
            break;
        }
        // A FIFO or a link to a device would block or never end: refused before it is opened.
        if (IMAGE_EXTS.contains(e) || PDF_EXTS.contains(e)) {
            if (const QString why = irregular_reason(path); !why.isEmpty()) {
                res.errors << refusal_text(path, why);
                // A refused file stands in both lists, so refused is a part of errors and the two
                // must not be added up.
                res.refused << res.errors.back();
                continue;
            }
        }
        try {
            if (IMAGE_EXTS.contains(e)) {
                in.take_image(path);
                in.page_done();
            } else if (PDF_EXTS.contains(e)) {
                in.take_pdf(path);
            } else {
                res.errors << QStringLiteral("未対応の形式: ") + name;
            }
        } catch (const PdfCancelled&) {
            // A stop is not an error: no text is recorded, and the receipts added so far stay in
            // the result.
            res.stopped = true;
            break;
        } catch (const ReadError& ex) {
            // Named already: "name: reason".
            res.errors << ex.message();
        } catch (const std::exception& ex) {
            res.errors << name + QStringLiteral(": ") + error_text(ex);
        } catch (...) {
            res.errors << name + QStringLiteral(": ") + QStringLiteral("不明なエラー");
        }
    }
    return res;
}

// Stores rows that are already read, with an empty image path and status 'analyzed', in one
// transaction committed after the last row. No hash is computed, so the duplicate test of the file
// intake does not apply here.
int store_csv_receipts(sql::Database& con, const QList<QVariantMap>& rows) {
    sql::Transaction tx(con);
    auto st = con.prepare(QStringLiteral(
        "INSERT INTO receipt (image_path, shop_name, receipt_date, amount, kari_kanjo, kari_zei, kasi_kanjo, "
        "tekiyo, tekiyo2, status) VALUES ('', ?, ?, ?, ?, '課税仕入', '現金', ?, ?, 'analyzed')"));
    for (const QVariantMap& r : rows) {
        const QString shop = r.value("shop_name").toString();
        const QString raw_date = r.value("receipt_date").toString();
        const QString date = normalize_date(raw_date, QStringLiteral("-"));
        QString kari = r.value("kari_kanjo").toString();
        // The predicted account is used only when the row names none itself.
        if (kari.isEmpty()) kari = r.value("pred_kanjo").toString();
        QString tekiyo = r.value("tekiyo").toString();
        if (tekiyo.isEmpty()) tekiyo = shop;
        bool ok = false;
        const double amount = r.value("amount").toDouble(&ok);
        // A date that cannot be normalized is stored as it was given, and an amount that is
        // missing or not a number as 0.
        st.bind_all({shop, date.isEmpty() ? raw_date : date, ok ? amount : 0.0, kari, tekiyo,
                     r.value("tekiyo2").toString()});
        st.run();
        // The statement is prepared once and must be reset before the next row is bound.
        st.reset();
    }
    tx.commit();
    return int(rows.size());
}

}  // namespace orvane
