/*
 * Reads a limited block of rows from a statement file as plain strings. The file's suffix picks
 * the route: csv and txt go through decoding, delimiter detection and record splitting, and other
 * suffixes are opened as workbooks. Both routes cap rows and columns while copying, so a row may
 * be shorter than the column limit but not longer. Text that no decoder accepts gives an empty
 * list.
 */
#include "orvane/tabrel/sample_reader.h"
#include "orvane/platform/regular_file.h"

#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/sheet.h"
#include "orvane/platform/text_util.h"
#include "orvane/platform/xls_reader.h"
#include "orvane/platform/xlsx_reader.h"

#include <QFile>
#include <QFileInfo>
#include <optional>

namespace tabrel {

namespace {

// Thrown out of the record callback to end parsing once enough rows are held; it is caught right
// around the call, so the rows gathered so far survive.
struct _StopReading {};

}  // namespace

QList<QStringList> read_text_sample_rows(const QString& path, bool is_txt, int max_rows, int max_cols,
                                         qint64 max_bytes) {
    const orvane::OpenedFile in(path);
    QFile& f = in.file();
    QByteArray bytes = f.read(max_bytes);
    bool cut = false;
    if (!f.atEnd()) {
        // A line feed is never part of a multi-byte character in UTF-8 or cp932.
        const qsizetype nl = bytes.lastIndexOf('\n');
        // The half line after the last line feed goes, and with it any character split by the byte
        // limit, which strict decoding could refuse.
        if (nl > 0) bytes.truncate(nl + 1);
        cut = true;
    }
    using Decoder = std::optional<QString> (*)(const QByteArray&);
    const Decoder decoders[] = {
        [](const QByteArray& b) { return orvane::decode_utf8_strict(b); },  // with or without a BOM
        [](const QByteArray& b) { return orvane::cp932::decode_strict(b); },
        [](const QByteArray& b) { return orvane::decode_utf8_strict(b); },
    };
    for (Decoder dec : decoders) {
        const std::optional<QString> text = dec(bytes);
        // The first decoder that accepts the bytes settles the result, even when the text then
        // yields no rows.
        if (!text) continue;
        const QString head = orvane::text::cut(*text, 4096);
        // The second argument tells the detector that head is not the whole file, either because
        // the bytes were cut or because the text runs past 4096 characters.
        const QChar delim = orvane::csv::detect_delimiter(head, cut || head.size() < text->size())
                                .value_or(is_txt ? QChar(u'\t') : QChar(u','));
        QList<QStringList> rows;
        try {
            orvane::csv::for_each_record(*text, delim, [&](orvane::csv::Record& rec) {
                QStringList row;
                for (size_t i = 0; i < rec.size() && int(i) < max_cols; ++i) row << std::move(rec[i]);
                rows << row;
                if (rows.size() >= max_rows) throw _StopReading{};
            });
        } catch (const _StopReading&) {
        }
        return rows;
    }
    return {};
}

namespace {

// The sheet a workbook opens on; an .xls file is read by its own reader.
QList<QStringList> read_workbook_sample(const QString& path, int max_rows, int max_cols) {
    const QByteArray head = orvane::file_head(path, 8);
    orvane::Sheet sheet;
    // The leading bytes choose the reader here, not the suffix. A compound file without sheets
    // leaves the sheet empty and so gives no rows.
    if (orvane::xls::looks_like_compound_file(head)) {
        std::vector<orvane::Sheet> all = orvane::xls::read_all(path);
        if (!all.empty()) sheet = std::move(all.front());
    } else {
        sheet = orvane::xlsx::read_active_sheet(path);
    }
    QList<QStringList> rows;
    for (size_t r = 0; r < sheet.rows.size() && rows.size() < max_rows; ++r) {
        QStringList row;
        for (size_t c = 0; c < sheet.rows[r].size() && int(c) < max_cols; ++c)
            row << (sheet.rows[r][c].is_empty() ? QString() : sheet.rows[r][c].to_text());
        rows << row;
    }
    return rows;
}

}  // namespace

QList<QStringList> read_sample_rows(const QString& path, int max_rows, int max_cols) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"csv" || suffix == u"txt") return read_text_sample_rows(path, suffix == u"txt", max_rows, max_cols);
    return read_workbook_sample(path, max_rows, max_cols);
}

}  // namespace tabrel
