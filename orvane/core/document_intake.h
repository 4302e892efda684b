#pragma once
// The documents an intake takes in (passbook and card statements, wage
// ledgers, invoices), found again by their file's SHA-256 as the receipts
// are: a file taken in before is refused by name, naming the document it
// became. The digests outlive the statements, which leave the tables once
// exported; deleting a document that was never written out lets its files
// come in again.
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace orvane {

struct DocumentFile {
    QString path;
    QString sha256;
};

// The files of one intake, in their order: those to take, and for each
// repeat its refusal text (a file taken in before, or one handed twice).
struct DocumentCheck {
    QList<DocumentFile> fresh;
    QStringList refused;
};

// Reads each file once for its digest (stopped by `cancelled` between
// pieces: PdfCancelled) and looks it up among the documents of one kind:
// those of doc_table recorded with `label` (a passbook page of one account
// is a repeat on another, a card statement on the passbook page is not).
// Runs on any thread with a connection of its own; a client without the
// digest table finds nothing.
DocumentCheck check_documents(const QString& db_path, const char* doc_table, const QString& label,
                              const QStringList& files, const std::function<bool()>& cancelled = {});

// Records the files of a document just made: row doc_id of doc_table,
// `label` naming its kind in later refusals ("通帳", "請求書（支払）" …).
void record_documents(const QString& db_path, const char* doc_table, qint64 doc_id, const QString& label,
                      const QList<DocumentFile>& files);

// In a store's transaction that deletes these documents: the digests of those
// not written out go, so their files can be taken in again. Run before the
// rows themselves are deleted.
void forget_documents(sql::Database& con, const char* doc_table, const QList<qint64>& ids);

}  // namespace orvane
