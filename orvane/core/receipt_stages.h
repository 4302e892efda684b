#pragma once
// The receipt writer's stages, one job each, run receipt by receipt in this
// order by YayoiReceiptExporter::export_ (yayoi_csv_exporter.cpp) and driven
// one by one by its tests:
//   1. select the receipts: step the selection, one receipt's values at a
//      time (ReceiptReader);
//   2. build the entry: whether the receipt is written, and its row's date,
//      accounts and description (ReceiptBuilder);
//   3. name the taxes and amounts: each side's written tax category by the
//      one rule of every writer (yayoi_zei) and the tax split; a receipt of
//      two rates becomes its compound entry, a return its reversal
//      (ReceiptTaxNamer);
//   4. format the rows and put them, and the warnings, in file order
//      (ReceiptFile).
// Private to the receipt writer; nothing else includes it.
#include "orvane/core/statement_store.h"
#include "orvane/core/yayoi_csv_exporter.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringView>
#include <QVarLengthArray>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace orvane {

namespace sql {
class Database;
}

namespace receipt_stages {

// ---- 1. select the receipts

// A receipt's place in the file, ORDER BY receipt_date, id as SQLite orders
// it: NULL first, then numbers, then texts and then blobs byte by byte.
// Sorting these after reading the rows in table order costs a fraction of
// SQLite's sorter, which carries whole rows.
struct FilePlace {
    int kind = 0;  // 0 NULL, 1 number, 2 text, 3 blob
    double number = 0;
    std::string bytes;
    qint64 id = 0;

    bool operator<(const FilePlace& o) const {
        if (kind != o.kind) return kind < o.kind;
        if (kind == 1 && number != o.number) return number < o.number;
        if (kind >= 2 && bytes != o.bytes) return bytes < o.bytes;  // memcmp order
        return id < o.id;
    }
};

// The texts read, in this order.
enum TextCol { T_DATE, T_KK, T_KH, T_KZ, T_SK, T_SH, T_SZ, T_T1, T_T2, T_INVOICE, T_COUNT };

// One receipt as read. The texts are views into the reader's buffer, valid
// until the next receipt is read; an excluded receipt carries no texts.
struct ReadReceipt {
    qint64 id = 0;
    bool excluded = false;
    FilePlace place;
    QStringView text[T_COUNT];
    double amount = 0;  // as stored (none: 0); below 0 a return
    bool qualified = false;  // the column, as stored
    ReceiptRates rates;      // as stored
    bool was_written = false;  // output_flg set when read
    bool exempt = false;       // needs no invoice (invoice_exempt)
};

// Without ids every confirmed receipt not yet exported; with ids exactly
// those (none: nothing), in table order.
class ReceiptReader {
public:
    ReceiptReader(sql::Database& con, const std::optional<QList<qint64>>& ids);
    ~ReceiptReader();
    // The next receipt; false after the last.
    bool next(ReadReceipt& r);

private:
    void decode_texts(ReadReceipt& r);

    sql::Database& con_;
    sqlite3_stmt* st_ = nullptr;
    QStringDecoder utf8_{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    QVarLengthArray<QChar, 1024> text_buf_;  // each row's texts decoded into one buffer kept from row to row
};

// ---- 2. build the entry

// What becomes of a receipt.
enum class Verdict {
    Write,
    Excluded,      // skipped, not named
    NotWritable,   // skipped with its warning: no amount or no account
    RateMismatch,  // skipped with its warning: the parts per rate do not add up
    NoDate,        // skipped, counted among the left-out lines
    NotInMaster,   // skipped with its warning: an account the client's master lacks
};

// A receipt to write: its row as built (accounts, sub-accounts, date and
// description; the tax fields filled by stage 3) and what naming needs.
struct ReceiptEntry {
    qint64 id = 0;
    YayoiRow row;
    QStringView kari_zei, kasi_zei;  // stored, views into the reader's buffer
    QStringView date;                // as stored
    bool qualified = false;          // the flag, or a registration number
    bool exempt = false;             // a purchase that needs no invoice
    bool is_return = false;
    double amount = 0;  // its size
    ReceiptRates rates;  // a return's as the receipt's it reverses
    // The rows to write once named: the single row, or the compound entry of
    // a receipt of two rates.
    std::vector<YayoiRow> rate_rows;
    // Why a receipt whose breakdown does not add up is skipped.
    QString problem;
};

struct ReceiptTally {
    int skipped = 0;
    statement_store::LeftOutReport left_out;
};

class ReceiptBuilder {
public:
    explicit ReceiptBuilder(ReceiptTally& tally) : tally_(tally) {}
    // The entry of one receipt when it is written (its row's buffers reused
    // from the last one); the verdict says why not otherwise.
    Verdict build(const ReadReceipt& r, ReceiptEntry& e);

private:
    void set_description(YayoiRow& row, QStringView t1, QStringView t2);

    ReceiptTally& tally_;
    QHash<QString, QString> dates_;  // stored date → written, once per distinct date
    QVarLengthArray<char16_t, 128> tekiyo_buf_;
    const QString cash_ = QString::fromUtf8(KANJO_CASH);
    const QString undecided_ = QString::fromUtf8(KANJO_UNDECIDED);
};

// ---- 3. name the taxes and amounts

class ReceiptTaxNamer {
public:
    // keiri as booked (booked_keiri), hasu the rounding of the tax.
    ReceiptTaxNamer(const QString& keiri, const QString& hasu);
    // Names and splits the entry's row; a receipt of two rates gets its
    // compound entry in rate_rows, a return its sides exchanged. Returns the
    // amount written, below 0 for a return.
    qint64 name(ReceiptEntry& e);

private:
    struct Written {
        QString name;
        double rate;
    };
    // A side's written name (and its rate), once per name, qualification and date.
    const Written& written(QStringView stored, Qualification q, QStringView date, std::optional<bool> reduced);

    QString keiri_;
    QString hasu_;
    bool zeikomi_;
    QHash<QString, Written> cache_;
    QString key_;
};

// ---- 4. format the rows, in file order

class ReceiptFile {
public:
    // A receipt written: its rows, formatted (its place taken from r).
    void add(ReadReceipt& r, const ReceiptEntry& e);
    // A receipt skipped with its warning, in its place (problem: why its
    // breakdown does not add up).
    void warn(ReadReceipt& r, Verdict why, const QString& problem = {});
    // The file's bytes, the warnings and the receipts written, in file order.
    struct Result {
        QByteArray bytes;
        QStringList warnings;
        QList<qint64> written;
        qint64 unwritten = 0;  // of those written, the ones not marked before
    };
    Result finish();

private:
    struct Placed {
        FilePlace place;
        qsizetype at = 0, size = 0;  // the receipt's rows in the scratch bytes; size 0: a warning only
        bool was_written = false;
        Verdict why = Verdict::Write;
        QString problem;
    };
    QByteArray scratch_;
    std::vector<Placed> placed_;
};

}  // namespace receipt_stages
}  // namespace orvane
