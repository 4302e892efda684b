/*
 * Hands a page to the platform's page splitter and passes on its crops, returning nothing when no
 * splitter is available.
 */
#include "orvane/core/receipt_splitter.h"

#include "orvane/platform/page_splitter.h"

#include <QFile>

namespace orvane::receipt_splitter {

QStringList split_regions(const QString& image_path, const QString& out_dir, double min_area_ratio, int pad,
                          int max_regions) {
    const PageSplitter& s = orvane::page_splitter();
    if (!s.available()) return {};
    QStringList crops = s.split(image_path, out_dir, orvane::SplitOptions{min_area_ratio, pad, max_regions});
    if (crops.size() == 1) {
        // The caller then takes the whole page, so the lone crop is not left behind.
        QFile::remove(crops.first());
        return {};
    }
    return crops;
}

bool available() { return orvane::page_splitter().available(); }

}  // namespace orvane::receipt_splitter
