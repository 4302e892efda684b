#pragma once
// The first rows and columns of a statement file, as the pattern editors show
// them: CSV/TXT decoded as UTF-8 or cp932, .xlsx on its active sheet, .xls on
// its first.
#include <QList>
#include <QString>
#include <QStringList>

namespace tabrel {

// Throws orvane::ReadError (or another std::exception) when the file cannot be read.
QList<QStringList> read_sample_rows(const QString& path, int max_rows, int max_cols);

// The CSV/TXT half alone: the head of the file (up to max_bytes, cut at a line
// end) in the first encoding that fits (UTF-8, then cp932), split on its
// detected delimiter; empty when none fits.
QList<QStringList> read_text_sample_rows(const QString& path, bool is_txt, int max_rows, int max_cols,
                                         qint64 max_bytes = 8ll << 20);

}  // namespace tabrel
