#pragma once
// Delimited text as rows of texts, with the quoting rules of the usual CSV
// dialect: double quotes around a field, a doubled quote inside one, fields in
// quotes may span lines, any line ending (\r\n, \n, \r). An empty line gives an
// empty row; a quote inside an unquoted field is kept as it stands.
#include <QChar>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>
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

}  // namespace orvane::csv
