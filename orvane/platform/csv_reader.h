#pragma once
// Delimited text as rows of texts, with the quoting rules of the usual CSV
// dialect: double quotes around a field, a doubled quote inside one, fields in
// quotes may span lines, any line ending (\r\n, \n, \r). An empty line gives an
// empty row; a quote inside an unquoted field is kept as it stands.
#include <QChar>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orvane::csv {

using Record = std::vector<QString>;

// Delimiter detection over a sample (the start of the text). Each candidate —
// comma, tab, vertical bar, semicolon — splits the sample by the rules above and
// looks at its first 20 records of two or more fields (so title lines do not
// count; the last record is left out when the sample was cut, `cut` = true, and
// there are others). Per candidate the most frequent field count wins (ties:
// the larger count); the candidate whose most frequent count holds for the most
// records is taken, ties going to the larger field count, then to the order
// above. No record of two fields under any candidate → nullopt.
std::optional<QChar> detect_delimiter(QStringView sample, bool cut = false);

// Every record of the text.
std::vector<Record> parse(QStringView text, QChar delimiter);
// The same, one record at a time (the callee may move the fields out).
void for_each_record(QStringView text, QChar delimiter, const std::function<void(Record&)>& fn);

// A record longer than a Stream's limit: `record` is its number, from 1.
struct RecordTooLong : std::runtime_error {
    RecordTooLong() : std::runtime_error("csv record too long") {}
    qint64 record = 0;
};

// The records of a text that comes in parts (a file decoded piece by piece):
// each part is appended to text(), then records() hands on every record that
// is whole and carries the unfinished one over to the next part, where it
// goes on from where it stopped (a quote that never closes costs one pass,
// not one per part). Parts split anywhere give the records parse() gives for
// the whole text; a record of more than `max_record_chars` characters (0: no
// limit) raises RecordTooLong instead.
class Stream {
public:
    // `expected_size`: about how many characters the whole text holds.
    // `share_texts`: fields equal to recent ones of their column share their
    // text (memory for records that are kept); records let go of soon are
    // cheaper with copies of their own.
    Stream(QChar delimiter, qsizetype expected_size, qsizetype max_record_chars = 0, bool share_texts = true);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    QString& text() { return text_; }
    // `last`: the text is complete; every record left is handed on.
    void records(bool last, const std::function<void(Record&)>& fn);

private:
    struct Texts;
    struct Carry;
    QChar delim_;
    qsizetype max_;
    qint64 records_ = 0;
    QString text_;
    std::unique_ptr<Texts> texts_;
    std::unique_ptr<Carry> carry_;
};

}  // namespace orvane::csv
