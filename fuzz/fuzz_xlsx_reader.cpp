// Any bytes as an .xlsx workbook, read from memory with tight limits; a
// ReadError is the expected way to refuse.
#include "orvane/platform/xlsx_reader.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buf(&bytes);
    orvane::xlsx::Limits limits;
    limits.max_sheet_part_bytes = 8 << 20;
    limits.max_shared_strings_bytes = 4 << 20;
    limits.max_small_part_bytes = 1 << 20;
    limits.max_cells = 1'000'000;
    try {
        for (const auto& sheet : orvane::xlsx::read_all(&buf, QStringLiteral("fuzz.xlsx"), limits))
            for (const auto& row : sheet.rows)
                for (const auto& cell : row) (void)cell.to_text();
    } catch (const orvane::ReadError&) {
    }
    return 0;
}
