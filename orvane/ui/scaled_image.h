#pragma once
// Images for display are read at the size they are shown: a 600 dpi A4 scan
// (4960 × 7016) is over Qt's image allocation limit when read whole, and
// decoding every pixel of it for a thumbnail is wasted work.
#include <QImage>
#include <QSize>
#include <QString>

namespace orvane {

// The size of the image in a file as it is shown (EXIF rotation applied);
// invalid when the file is missing or not a readable image.
QSize image_file_size(const QString& path);

// The image of a file at exactly `size` (any aspect), decoding no more than
// that size needs; a null image when the file cannot be read.
QImage read_image_scaled(const QString& path, const QSize& size);

// The image of a file fitted into `box` with its aspect ratio kept (smaller
// images are enlarged to fit); a null image when the file cannot be read.
QImage read_image_fitted(const QString& path, const QSize& box);

}  // namespace orvane
