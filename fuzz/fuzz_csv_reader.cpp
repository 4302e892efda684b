// Any bytes as a CSV/TXT statement: both decodings, delimiter detection, the
// record split and the value parsers on the first fields.
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/tabrel/excel_importer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const auto& text : {orvane::decode_utf8_strict(bytes), orvane::cp932::decode_strict(bytes)}) {
        if (!text) continue;
        const QStringView sample = QStringView(*text).left(4096);
        const QChar delim = orvane::csv::detect_delimiter(sample, text->size() > 4096).value_or(QChar(u','));
        int fields = 0;
        orvane::csv::for_each_record(*text, delim, [&fields](orvane::csv::Record& rec) {
            for (const QString& f : rec) {
                if (++fields > 64) return;
                (void)tabrel::parse_date(f);
                (void)tabrel::parse_amount(f);
                (void)tabrel::_parse_sheet_name_date(f);
            }
        });
    }
    return 0;
}
