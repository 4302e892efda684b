// Any bytes as a Yayoi journal import CSV: both decodings, the record split,
// the flag, date and amount readers and the compound grouping. The parser
// reads a path, so each input goes through one temporary file of this process.
#include "orvane/tabrel/yayoi_csv_importer.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString path =
        QDir::tempPath() + QStringLiteral("/orvane_fuzz_yayoi_%1.csv").arg(qint64(::getpid()));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        const auto [rows, messages] = tabrel::YayoiCsvParser().parse(path);
        for (const auto& r : rows) (void)r.kari_kanjo_name.size();
        (void)messages.size();
    } catch (const orvane::ReadError&) {
    }
    return 0;
}
