#pragma once
// A statement file read sheet by sheet, its rows handed on in blocks, so that
// no sheet of a large file is held whole: a CSV or TXT file is decoded piece by
// piece, a workbook read row by row. The rows are those that
// ExcelImporter::_load_excel_all_sheets gives for the same file.
#include "orvane/platform/sheet.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tabrel {

// Raised between pieces and blocks when the run has been asked to stop.
struct ImportStopped {};

class StatementStream {
public:
    // Few enough that a block's rows are still in the cache when the
    // conversion comes to them after the digests.
    static constexpr int kBlockRows = 256;

    struct Options {
        // Read a workbook whole (a file whose rows are out of order).
        bool hold_workbook = false;
        // Read the file as CSV or TXT whatever its ending.
        bool as_text = false;
        // Once set, the reading raises ImportStopped.
        const std::atomic<bool>* stop = nullptr;
        // Rows that are kept share a column's repeated texts; rows let go
        // of block after block (an import's conversion) read faster with
        // copies of their own.
        bool share_texts = true;
    };

    // Opens the file: a .csv or .txt file is text, any other a workbook. A
    // workbook is read once through for its SHA-256, a text file for its
    // encoding and its number of lines (its digest is made as it is read).
    // Read failures raise orvane::ReadError, those of a text's code page 932
    // bytes past the first that rules UTF-8 out as its rows are read.
    explicit StatementStream(const QString& path, const Options& options);
    explicit StatementStream(const QString& path) : StatementStream(path, Options{}) {}
    ~StatementStream();
    StatementStream(const StatementStream&) = delete;
    StatementStream& operator=(const StatementStream&) = delete;

    // The file's SHA-256: of a text file, of the bytes its rows were read
    // from (a text not read whole yet is read once through for it).
    const QString& sha256() const;
    int sheet_count() const;
    // A text file in code page 932 (or of ASCII alone, which reads the same):
    // there the byte of the backslash is the yen sign, "\7,000" an amount.
    bool backslash_is_yen() const;
    QString sheet_name(int i) const;
    // The rows of sheet i as far as they are known before it is read: exact
    // for a workbook read whole, else from the file's line breaks or the
    // sheet's stored dimension.
    qint64 row_hint(int i) const;

    // The rows of sheet i, in order, in blocks of up to kBlockRows (fn may
    // move them out; the block is emptied after each call). Sheets are read in
    // order, each once at most. A workbook whose rows are out of order raises
    // orvane::xlsx::OutOfOrderRows.
    void read(int i, const std::function<void(std::vector<orvane::Row>& block)>& fn);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace tabrel
