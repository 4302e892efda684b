#pragma once
// Receipt intake: image and PDF files to receipt rows of the client database,
// each stored page or crop kept in the receipt image folder under a name made
// from its content.
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

namespace orvane {

// Compared in lower case, without the dot.
extern const QStringList IMAGE_EXTS;
extern const QStringList PDF_EXTS;

struct IntakeResult {
    QList<qint64> added;   // new receipt ids, in insertion order
    int duplicated = 0;    // pages or crops whose digest was already taken
    int pages = 0;         // pages taken (a split page once)
    int split = 0;         // receipts gained by splitting
    QStringList errors;    // one text per file that failed or was refused
    QStringList refused;   // of those, the files that are not regular (also in errors)
    bool stopped = false;  // the intake was stopped before its end
};

// "{db stem}_images" beside the client database; created on every call.
QString images_dir_for(const QString& db_path);

// How a long intake is followed and stopped; safe to call from the intake's thread.
struct IntakeControl {
    // Asked before each file and each PDF page; true stops the intake there.
    std::function<bool()> cancelled;
    // After each page taken: pages so far.
    std::function<void(int)> progress;
};

// Files and folders in the given order; folders are searched at any depth for
// IMAGE_EXTS and PDF_EXTS. Commits each row at once. A failing file adds its
// error text and the run goes on. A PDF is taken page by page; a stop comes
// between pages and keeps the rows taken before it (`stopped` is set).
IntakeResult intake_files(sql::Database& con, const QString& db_path, const QStringList& file_paths,
                          bool allow_split = true, const IntakeControl* control = nullptr);

// The pages an intake of these paths would take: one per image, a PDF's page
// count (1 for a PDF that cannot be opened; its intake reports it).
int intake_page_count(const QStringList& file_paths);

// Every page as "{stem}_pNN.png" in out_dir, in page order. Throws
// std::runtime_error when no renderer can be used or the PDF cannot be read.
QStringList _pdf_to_images(const QString& pdf_path, const QString& out_dir, int dpi = 200);

// Receipt rows from mapped CSV/Excel lines (keys receipt_date, shop_name,
// amount, kari_kanjo, pred_kanjo, tekiyo, tekiyo2), in order, committed once;
// returns the number of rows. Dates that read as dates are stored
// "YYYY-MM-DD", any other text as it is. Throws on a database failure, and
// then nothing is stored.
int store_csv_receipts(sql::Database& con, const QList<QVariantMap>& rows);

}  // namespace orvane
