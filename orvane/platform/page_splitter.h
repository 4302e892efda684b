#pragma once
// Finding the separate sheets of paper on one scanned page (OpenCV), behind a
// small interface so that callers can be tested with a splitter of their own.
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvane {

// Grey values (0 … 255) of one pixel row of an image.
struct GreyRow {
    double mean = 0;
    double stddev = 0;  // of the whole row, not a sample
};

struct SplitOptions {
    double min_area_ratio = 0.05;
    int pad = 14;
    int max_regions = 20;
};

class PageSplitter {
public:
    virtual ~PageSplitter() = default;
    // False when the image library cannot be used.
    virtual bool available() const;
    // Crop files "{stem}_rNN.png" in out_dir, in reading order; empty when the
    // page is to be taken whole (also for an unreadable image). Never exactly
    // one path. Throws std::runtime_error when a crop cannot be written.
    virtual QStringList split(const QString& image_path, const QString& out_dir, const SplitOptions& options) const;
    // Mean and spread of the grey values of every pixel row, top to bottom, of
    // the image read in colour; nullopt when it cannot be read.
    virtual std::optional<QList<GreyRow>> grey_rows(const QString& image_path) const;
};

const PageSplitter& page_splitter();
// Installs a splitter (not owned); nullptr restores the OpenCV one.
void set_page_splitter(const PageSplitter* s);

// From the bounding boxes of the outlines found on a page of the given size:
// the kept and merged regions in reading order, or an empty list when the
// page is to be taken whole.
QList<QRect> select_regions(const QList<QRect>& boxes, QSize page, const SplitOptions& options);

}  // namespace orvane
