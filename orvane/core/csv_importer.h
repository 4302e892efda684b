#pragma once
// CSV and Excel statement files turned into line records without per-layout
// set-up: the file is read into rows of texts, the language model is asked
// which column holds what (the column mapping), and one extractor per
// category applies that mapping to every row.
//
// Column numbers in a mapping count from 0; -1 means "no such column". Every
// number taken from the model's reply is range-checked before use.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <stdexcept>

namespace orvane {

class AiClient;

using CsvRows = QList<QStringList>;
using ColumnMapping = QJsonObject;
using RowRecord = QVariantMap;

// credit / bank / receipt / payroll.
extern const QMap<QString, QString> CATEGORY_LABEL;
extern const QMap<QString, QStringList> PREVIEW_COLS;

// A failed column analysis (the request, or a reply whose column values are
// not whole numbers); message() is the text shown to the user.
class CsvImportError : public std::runtime_error {
public:
    explicit CsvImportError(const QString& msg);
    QString message() const { return msg_; }
private:
    QString msg_;
};

// The file as rows of texts. ".xlsx"/".xls": the active sheet of the workbook
// (trimmed cell texts; throws ReadError when the workbook cannot be read).
// Anything else: delimited text (tabs for ".tsv", else commas) decoded as
// UTF-8, then code page 932; no rows when neither decodes. A file that cannot
// be opened throws ReadError.
CsvRows read_file(const QString& path);

// "row{i}: " and the cells in double quotes joined by commas, one line per row.
QString to_preview_text(const CsvRows& rows, int n = 8);

// One blocking request on the calling thread. A reply that is not a JSON
// object gives an empty mapping; a failed request throws CsvImportError.
ColumnMapping analyze_structure(const AiClient& client, const QString& model, const QString& category,
                                const CsvRows& rows);

// Row records; throw CsvImportError when a column value of the mapping is not
// a whole number. Closing and carried-forward rows (合計, 前月繰越 …, see
// text::is_closing_word: the first non-blank cell or the date, for payroll
// the name) give no record; *closing, when given, grows by their number.
// A one-direction amount column whose amounts are all negative is read as
// positive; where it holds both signs a negative amount is kept as a
// reversal: a card refund, a receipt's return (amount below 0), a
// withdrawal in the deposit column or a deposit in the withdrawal column.
QList<RowRecord> extract_credit(const CsvRows& rows, const ColumnMapping& mapping, int* closing = nullptr);
QList<RowRecord> extract_bank(const CsvRows& rows, const ColumnMapping& mapping, int* closing = nullptr);
QList<RowRecord> extract_receipt(const CsvRows& rows, const ColumnMapping& mapping, int* closing = nullptr);
QList<RowRecord> extract_payroll(const CsvRows& rows, const ColumnMapping& mapping, int* closing = nullptr);

// The extractor of the category (credit for any other category).
QList<RowRecord> extract_rows(const QString& category, const CsvRows& rows, const ColumnMapping& mapping,
                              int* closing = nullptr);

// The model's note as shown to the user; empty when absent.
QString mapping_note(const ColumnMapping& mapping);

}  // namespace orvane
