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
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace orvane {
class TaskControl;
}

namespace orvane::source_pages {

// Suffixes are compared in lower case, with the dot.
inline const QStringList IMAGE_EXTS{QStringLiteral(".bmp"), QStringLiteral(".jpg"),  QStringLiteral(".jpeg"),
                                     QStringLiteral(".png"), QStringLiteral(".tif"),  QStringLiteral(".tiff"),
                                     QStringLiteral(".webp"), QStringLiteral(".heic")};
inline const QStringList PDF_EXTS{QStringLiteral(".pdf")};
// The step band of the passbook and card pages.
inline const QString FLOW = QStringLiteral(
    "① 明細取込  →  ② AI判断  →  ③ 変換設定  →  ④ 確認  →  ⑤ 確定  →  ⑥ 弥生CSV");

// An intake of more pages than this asks before it starts.
inline constexpr int kAskAbovePages = 200;
// The question of such an intake.
QString many_pages_question(int pages);

// ".jpg" of "a/B.JPG"; empty without a suffix.
QString lower_suffix(const QString& path);
bool is_image(const QString& path);
bool is_pdf(const QString& path);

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

// The pages an intake of these files would store: one per image, a PDF's
// page count. Throws std::runtime_error naming a PDF that cannot be opened.
int count_pages(const QStringList& files, TaskControl* control = nullptr);

// Stores every usable file as page images in folder: an image is read
// (scaled down to kMaxPageSide on its longest side when larger) and saved
// again under its own name (format by suffix); each page of a PDF becomes
// "{stem}_p{nn}.png" (dpi 180 by default, bounded the same way). Other
// files are ignored. A PDF that cannot be rendered throws std::runtime_error
// naming the file; pages stored before it stay in the folder. With a
// control, progress is reported per page and a cancel ends the intake with
// PdfCancelled, the pages it stored removed again.
StoredPages store_pages(const QStringList& files, const QString& folder, int dpi = 180,
                        TaskControl* control = nullptr);

// An image file read for a reading: scaled down to kMaxPageSide on its
// longest side when larger; a null image when it cannot be decoded.
QImage read_page_image(const QString& path);

// Removes page images an intake stored and then did not keep.
void remove_pages(const QStringList& paths);

// After a document was read (its pages by the model, its CSV/Excel rows):
// the content check of every intake (same_document). When a document of
// its kind with the same content was taken in before, asks whether to take
// this one in too, naming the earlier one and whether it was written
// (default いいえ); a yes is kept with the document. Gives false when the
// document is not to be taken in (the caller removes it, as a deletion of
// a document never written). `what` names the document in the question
// ("通帳の明細", "請求書"). A failure of the check keeps the document; the
// log holds it.
bool keep_after_reading(QWidget* parent, const QString& db_path, const char* doc_table, qint64 doc_id,
                        const QString& what);
// The information after a document was not taken in.
QString not_taken_text(const QString& what, const QString& src_name);
// Said before deleting documents of doc_table when some of them were
// written (export_log::written_documents): their files stay for the
// e-bookkeeping search. Empty when none was (or the check failed).
QString written_note(const QString& db_path, const char* doc_table, const QList<qint64>& ids);

}  // namespace orvane::source_pages
