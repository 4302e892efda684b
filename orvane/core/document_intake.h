#pragma once
// The documents an intake takes in (passbook and card statements, wage
// ledgers, invoices), found again as the receipts are:
// - by their files' SHA-256: a file taken in before is refused by name,
//   naming the document it became. Each digest is recorded under a unique
//   key of its kind, in the transaction that makes the document, so two
//   intakes of the same bytes at one instant make one document, whichever
//   PC comes first;
// - by what was read from them (same_document): another file of the same
//   content (a statement issued again, the office's copy of an invoice) is
//   asked about before it is kept.
// The digests and contents outlive the statements, which leave the tables
// once exported; deleting a document that was never written out lets its
// files and its content come in again.
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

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
// digest table finds nothing. The early look-up of an intake, before its
// pages are made; take_documents looks again.
DocumentCheck check_documents(const QString& db_path, const char* doc_table, const QString& label,
                              const QStringList& files, const std::function<bool()>& cancelled = {});

// The document an intake made of its files: id 0 when none was made, a file
// having been taken in meanwhile (their texts in `refused`).
struct TakenDocument {
    qint64 id = 0;
    QList<DocumentFile> files;  // recorded under the document
    QStringList refused;
};

// Makes one document of the files (digests from check_documents) in one
// BEGIN IMMEDIATE transaction on a connection of its own: each digest is
// looked up again, since another screen or PC may have taken the file in
// since the check. When every file is still new, `make` creates the document
// on that connection and gives its id, and the files are recorded under it;
// when any was taken meanwhile, nothing is made (the pages made of it belong
// to that other document). The digest's unique key of kind and SHA-256 makes
// the second of two intakes at one instant find the first. Errors of `make`
// or the database are thrown and nothing is recorded.
TakenDocument take_documents(const QString& db_path, const char* doc_table, const QString& label,
                             const QList<DocumentFile>& files, const std::function<qint64(sql::Database&)>& make);

// Records the files of a document already made (row doc_id of doc_table),
// `label` naming its kind in later refusals ("通帳", "請求書（支払）" …). A
// digest of that kind recorded before stays with its first document.
void record_documents(const QString& db_path, const char* doc_table, qint64 doc_id, const QString& label,
                      const QList<DocumentFile>& files);

// In a store's transaction that deletes these documents: the digests and
// contents of those not written out go, so their files and content can come
// in again; those written keep theirs, marked written. Run before the rows
// themselves are deleted.
void forget_documents(sql::Database& con, const char* doc_table, const QList<qint64>& ids);

// An earlier document of the same content as one just read.
struct SameDocument {
    qint64 doc_id = 0;   // the earlier document's row (it may have left its table)
    QString label;       // its kind, as its files were recorded ("通帳" …)
    QString src_name;    // the file it came from
    QString taken_at;    // when its content was recorded
    bool written = false;  // written to a Yayoi file
    QString summary;     // what matched, in words ("最終日 2025-05-31・5件・合計 29,700円")
    qint64 record = 0;   // its content's record, which an answer names
};

// In the transaction that writes what a document holds (its lines, its
// date, an invoice's figures): records that content, so a document and its
// record are never stored apart. The first content of a document is kept
// besides as its first reading; every later change updates the other record
// in place, keeping the answer given with it. A client without the table
// records nothing.
void record_content(sql::Database& con, const char* doc_table, qint64 doc_id);

// The one content check of documents, called by every intake after its
// reading (page images read by the model, CSV/Excel rows, an invoice read).
// Reads what document doc_id of doc_table now holds and compares it with the
// documents of its kind taken in before:
// - a passbook or card statement: its account or card, its closing date
//   (a passbook's last line; a card statement's own date, its last use
//   while it has none, when any date matches) and the multiset of its lines
//   (date, signed amount, payee or description);
// - an invoice: its kind, partner, date, amount and registration number;
// - a wage ledger: the month of its pay date and its kind (給与, 賞与).
// Both its content now and its first reading are compared with the others'
// contents now and first readings (record_content); a document recorded
// before that is recorded here. Gives the earliest match, unless the user
// took this document in knowing of that very document before
// (keep_same_answer). Nothing is compared for a document with nothing read
// yet (no lines; a ledger without a pay date).
std::optional<SameDocument> same_document(const QString& db_path, const char* doc_table, qint64 doc_id);

// Keeps with document doc_id the user's answer to same_document's question:
// taken in knowing it matches `earlier`, so that a later reading of it does
// not ask again about that one.
void keep_same_answer(const QString& db_path, const char* doc_table, qint64 doc_id, const SameDocument& earlier);

}  // namespace orvane
