/*
 * Finds separate sheets on a scanned page by their edges and saves each as a PNG, and measures the
 * grey values of pixel rows. Both jobs decode the file with Qt and let OpenCV work on the same
 * pixels; for splitting, the outlines become boxes, select_regions filters, merges and orders
 * them, and the crops are cut from the decoded image. The splitter in use is a plain global
 * pointer without a lock, so it has to be installed before other threads ask for it.
 */
#include "orvane/platform/page_splitter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace orvane {
namespace {

const PageSplitter g_default;
// Never null, because set_page_splitter puts g_default in the place of nullptr; page_splitter can
// therefore dereference it unchecked.
const PageSplitter* g_current = &g_default;

// The file's pixels in RGB, turned as its EXIF orientation says; null when it
// cannot be read. Qt decodes: OpenCV's own codecs would load some forty
// libraries (GDAL, DICOM, OpenEXR ...) into every process at start.
QImage read_rgb(const QString& image_path) {
    QFile in(image_path);
    if (!in.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = in.readAll();
    in.close();
    if (bytes.isEmpty()) return {};
    QBuffer buf;
    // The buffer carries no file name, so the reader tells the format from the content and a wrong
    // suffix does no harm.
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf);
    reader.setAutoTransform(true);
    const QImage img = reader.read();
    // as_mat and the RGB2GRAY conversions rely on this layout of three bytes per pixel, red first.
    return img.isNull() ? QImage() : img.convertToFormat(QImage::Format_RGB888);
}

// A view of the image's pixels (no copy): valid while img lives unchanged.
cv::Mat as_mat(const QImage& img) {
    // The row stride must be passed on because QImage pads rows to 4 bytes: 5 pixels take 15 bytes
    // but the row takes 16. The const_cast only satisfies the constructor; the matrix is for
    // reading.
    return cv::Mat(img.height(), img.width(), CV_8UC3, const_cast<uchar*>(img.constBits()), size_t(img.bytesPerLine()));
}

// Strict overlap: rectangles that only touch stay apart.
bool overlaps(const QRect& a, const QRect& b) {
    // The far edges are exclusive, x + width, unlike QRect::right(), which is one less. 64-bit
    // sums keep large coordinates from overflowing.
    const qint64 ar = qint64(a.x()) + a.width(), ab = qint64(a.y()) + a.height();
    const qint64 br = qint64(b.x()) + b.width(), bb = qint64(b.y()) + b.height();
    return a.x() < br && b.x() < ar && a.y() < bb && b.y() < ab;
}

QRect bounding(const QRect& a, const QRect& b) {
    const int l = std::min(a.x(), b.x()), t = std::min(a.y(), b.y());
    const int r = std::max(a.x() + a.width(), b.x() + b.width());
    const int btm = std::max(a.y() + a.height(), b.y() + b.height());
    return QRect(l, t, r - l, btm - t);
}

// Repeats until a pass merges nothing, since a grown box can reach one it missed before. Along one
// axis, 0–10 and 20–30 stay apart until 8–22 turns the first into 0–22; the next pass joins that
// to 20–30. Each merge leaves one box fewer, so the loop ends.
QList<QRect> merge_overlapping(QList<QRect> rects) {
    bool merged = true;
    while (merged) {
        merged = false;
        QList<QRect> out;
        for (qsizetype i = rects.size() - 1; i >= 0; --i) {
            const QRect& r = rects[i];
            bool placed = false;
            for (QRect& o : out) {
                if (overlaps(r, o)) {
                    o = bounding(o, r);
                    placed = merged = true;
                    break;
                }
            }
            if (!placed) out.append(r);
        }
        rects = out;
    }
    return rects;
}

}  // namespace

QList<QRect> select_regions(const QList<QRect>& boxes, QSize page, const SplitOptions& o) {
    const double W = page.width(), H = page.height();
    QList<QRect> kept;
    for (const QRect& b : boxes) {
        const double area = double(b.width()) * b.height();
        // On a page of 1000 x 1400 with the default options, a box needs an area of 70,000, a
        // width of 120 and a height of 70, and may cover at most 1,288,000. The upper bound has to
        // act before merging: an outline around nearly the whole page would swallow every box
        // inside it.
        if (area >= o.min_area_ratio * W * H && b.width() >= 0.12 * W && b.height() >= 0.05 * H &&
            area <= 0.92 * W * H)
            kept << b;
    }
    kept = merge_overlapping(kept);
    // Counted after merging, which lowers the number. One region leaves nothing to separate, and
    // too many also mean that the page is taken whole.
    if (kept.size() < 2 || kept.size() > o.max_regions) return {};
    // At least 1, or a page less than 12 pixels high would cause a division by zero below.
    const int band = std::max(1, page.height() / 12);
    // Orders by horizontal band, then from left to right. With a height of 1200 the band is 100,
    // so boxes at y 110 and 190 share band 1 and x decides. Fixed bands keep the ordering
    // consistent; a test for "nearly the same y" would not be transitive, which sorting requires.
    std::stable_sort(kept.begin(), kept.end(), [band](const QRect& a, const QRect& b) {
        const int ba = a.y() / band, bb = b.y() / band;
        return ba != bb ? ba < bb : a.x() < b.x();
    });
    return kept;
}

bool PageSplitter::available() const { return true; }

QStringList PageSplitter::split(const QString& image_path, const QString& out_dir, const SplitOptions& o) const {
    const QImage rgb = read_rgb(image_path);
    if (rgb.isNull()) return {};
    const cv::Mat img = as_mat(rgb);
    const int W = img.cols, H = img.rows;

    cv::Mat grey, edges;
    cv::cvtColor(img, grey, cv::COLOR_RGB2GRAY);
    // Smooths noise that would otherwise show up as edges.
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 0);
    cv::Canny(grey, edges, 40, 120);
    // The kernel grows with the scan so that dilation closes small gaps in an outline at different
    // resolutions: a shorter side of 2480 gives 29, one of 200 gives 2, raised to 3.
    const int k = std::max(3, int(std::min(W, H) * 0.012));
    cv::dilate(edges, edges, cv::Mat::ones(k, k, CV_8U), cv::Point(-1, -1), 1);
    std::vector<std::vector<cv::Point>> contours;
    // Outermost contours only, so print inside a closed sheet outline adds no boxes.
    cv::findContours(edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);

    QList<QRect> boxes;
    for (const auto& c : contours) {
        const cv::Rect r = cv::boundingRect(c);
        boxes << QRect(r.x, r.y, r.width, r.height);
    }
    const QList<QRect> regions = select_regions(boxes, QSize(W, H), o);

    const QString stem = QFileInfo(image_path).completeBaseName();
    QStringList out;
    for (int i = 0; i < regions.size(); ++i) {
        const QRect& r = regions[i];
        // Padding is added after the regions were chosen, so neighbouring crops can share a strip.
        // Clamping keeps the crop on the page: x 5 with a pad of 14 starts at 0.
        const int x0 = std::max(0, r.x() - o.pad), y0 = std::max(0, r.y() - o.pad);
        const int x1 = std::min(W, r.x() + r.width() + o.pad), y1 = std::min(H, r.y() + r.height() + o.pad);
        const QString path = QDir(out_dir).filePath(
            stem + QStringLiteral("_r") + QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')) + QStringLiteral(".png"));
        QSaveFile f(path);
        // The order matters: commit puts the file under its final name only once encoding has
        // succeeded.
        const bool ok = f.open(QIODevice::WriteOnly) && rgb.copy(x0, y0, x1 - x0, y1 - y0).save(&f, "PNG") && f.commit();
        if (!ok) {
            // Leaves no partial set behind. Removing path as well deletes a file that an earlier
            // run left under that name.
            for (const QString& p : out) QFile::remove(p);
            QFile::remove(path);
            throw std::runtime_error(QStringLiteral("切り出した画像を保存できません: %1").arg(path).toStdString());
        }
        out << path;
    }
    return out;
}

std::optional<QList<GreyRow>> PageSplitter::grey_rows(const QString& image_path) const {
    const QImage rgb = read_rgb(image_path);
    if (rgb.isNull()) return std::nullopt;
    try {
        cv::Mat grey;
        cv::cvtColor(as_mat(rgb), grey, cv::COLOR_RGB2GRAY);
        QList<GreyRow> out;
        out.reserve(grey.rows);
        for (int y = 0; y < grey.rows; ++y) {
            cv::Scalar mean, dev;
            // The grey image has one channel, so index 0 holds the result. A row half 0 and half
            // 255 gives a mean and a deviation of 127.5 each.
            cv::meanStdDev(grey.row(y), mean, dev);
            out << GreyRow{mean[0], dev[0]};
        }
        return out;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

const PageSplitter& page_splitter() { return *g_current; }
// The caller keeps s alive while it is installed; references obtained earlier still point to the
// previous splitter.
void set_page_splitter(const PageSplitter* s) { g_current = s ? s : &g_default; }

}  // namespace orvane
