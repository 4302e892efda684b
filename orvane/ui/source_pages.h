#pragma once
// Page intake shared by the statement pages (passbook, card, wage ledger):
// the usable suffixes, the step band text and storing dropped or chosen files
// as page images in a page's image folder.
//
// Usage:
//   const QString folder = source_pages::image_folder(db_path, "_pb_images");
//   const source_pages::StoredPages got = source_pages::store_pages(files, folder);
//   // got.paths: the stored page images in order; got.skipped: files left out
// PDFs are rendered by MuPDF into a temporary folder and its PNG bytes are
// copied unchanged; a name already taken in the folder is never overwritten.
#include <QString>
#include <QStringList>

namespace orvane::source_pages {

// Suffixes are compared in lower case, with the dot.
inline const QStringList IMAGE_EXTS{QStringLiteral(".bmp"), QStringLiteral(".jpg"),  QStringLiteral(".jpeg"),
                                     QStringLiteral(".png"), QStringLiteral(".tif"),  QStringLiteral(".tiff"),
                                     QStringLiteral(".webp"), QStringLiteral(".heic")};
inline const QStringList PDF_EXTS{QStringLiteral(".pdf")};
// The step band of the passbook and card pages.
inline const QString FLOW = QStringLiteral(
    "① 明細取込  →  ② AI判断  →  ③ 変換設定  →  ④ 確認  →  ⑤ 確定  →  ⑥ 弥生CSV");

// ".jpg" of "a/B.JPG"; empty without a suffix.
QString lower_suffix(const QString& path);
bool is_image(const QString& path);
bool is_pdf(const QString& path);
// The files whose suffix is in IMAGE_EXTS or PDF_EXTS, in the given order.
QStringList usable_files(const QStringList& paths);

// The folder beside the client database named "{db file stem}{ending}"
// (e.g. "_pb_images"); created with its parents. Empty without a database.
QString image_folder(const QString& db_path, const QString& ending);

// A path in folder for file_name (reduced to its base name) that no file
// takes: the name itself, else "{stem}_2{suffix}", "{stem}_3{suffix}", ...
QString free_path(const QString& folder, const QString& file_name);

struct StoredPages {
    QStringList paths;    // stored page images, in order
    QStringList skipped;  // base names of images that could not be read or written
};

// Stores every usable file as page images in folder: an image is loaded and
// saved again under its own name (format by suffix); each page of a PDF
// becomes "{stem}_p{nn}.png" (dpi 180 by default). Other files are ignored.
// A PDF that cannot be rendered throws std::runtime_error naming the file;
// pages stored before it stay in the folder.
StoredPages store_pages(const QStringList& files, const QString& folder, int dpi = 180);

}  // namespace orvane::source_pages
