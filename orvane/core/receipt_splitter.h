#pragma once
// Cutting a scanned page that holds several receipts into one image each.
#include <QString>
#include <QStringList>

namespace orvane::receipt_splitter {

// Crop images written into out_dir, in reading order; empty whenever the page
// is to be taken whole (fewer than two or more than max_regions regions, an
// unreadable image, no image library). Never exactly one crop.
QStringList split_regions(const QString& image_path, const QString& out_dir, double min_area_ratio = 0.05,
                          int pad = 14, int max_regions = 20);

// True when page splitting can be used.
bool available();

}  // namespace orvane::receipt_splitter
