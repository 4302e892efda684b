#include "orvane/ui/scaled_image.h"

#include "orvane/platform/regular_file.h"
#include "orvane/platform/sheet.h"

#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <algorithm>
#include <memory>

namespace orvane {

namespace {

// The most a display read may decode, in MB.
constexpr qint64 kMaxDecodeMb = 256;

bool swaps_sides(QImageIOHandler::Transformations t) { return t & QImageIOHandler::TransformationRotate90; }

// The file opened and checked as every chosen file is (a FIFO never blocks
// the reader); null when it is none to read.
std::unique_ptr<OpenedFile> open_image(const QString& path) {
    try {
        return std::make_unique<OpenedFile>(path);
    } catch (const ReadError&) {
        return nullptr;
    }
}

// A reader of the opened file: the name's suffix as the first guess, the
// content where the suffix is wrong.
void aim(QImageReader& r, const OpenedFile& in) {
    r.setDevice(&in.file());
    r.setFormat(QFileInfo(in.path()).suffix().toLower().toLatin1());
    r.setDecideFormatFromContent(true);
    r.setAutoTransform(true);
}

}  // namespace

QSize image_file_size(const QString& path) {
    if (path.isEmpty()) return {};
    const std::unique_ptr<OpenedFile> in = open_image(path);
    if (!in) return {};
    QImageReader r;
    aim(r, *in);
    if (!r.canRead()) return {};
    QSize s = r.size();
    if (!s.isValid()) {
        // A format that tells its size only by reading it.
        const QImage img = r.read();
        return img.isNull() ? QSize() : img.size();
    }
    if (swaps_sides(r.transformation())) s.transpose();
    return s;
}

QImage read_image_scaled(const QString& path, const QSize& size) {
    if (path.isEmpty() || size.isEmpty()) return {};
    const std::unique_ptr<OpenedFile> in = open_image(path);
    if (!in) return {};
    QImageReader r;
    aim(r, *in);
    const QSize stored = r.size();
    if (!stored.isValid()) {
        const QImage img = r.read();
        return img.isNull() ? img : img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // The reader scales before it rotates.
    QSize want = size;
    if (swaps_sides(r.transformation())) want.transpose();
    // Decoders only shrink well; an enlargement is done after reading.
    const QSize decode = want.boundedTo(stored);
    if (decode != stored) r.setScaledSize(decode);
    // Qt refuses images over its allocation limit (a guard against crafted
    // files); what is decoded here is the size asked for, or the whole image
    // for a format that cannot decode smaller, up to a bound of our own.
    const QSize full = r.supportsOption(QImageIOHandler::ScaledSize) ? decode : stored;
    const qint64 mb = qint64(full.width()) * full.height() * 4 / (1024 * 1024) + 1;
    r.setAllocationLimit(int(std::clamp<qint64>(mb, QImageReader::allocationLimit(), kMaxDecodeMb)));
    QImage img = r.read();
    if (img.isNull()) return img;
    if (img.size() != size) img = img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return img;
}

QImage read_image_fitted(const QString& path, const QSize& box) {
    const QSize s = image_file_size(path);
    if (!s.isValid() || s.isEmpty()) return {};
    return read_image_scaled(path, s.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
}

}  // namespace orvane
