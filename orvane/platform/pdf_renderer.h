#pragma once
// PDF pages to PNG images (MuPDF). Behind a small interface so that callers
// can be tested with a renderer of their own, or without one.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace orvane {

// The longest side, in pixels, of any page image rendered from a PDF: what
// a reading of the page needs. A larger page (a poster, a page of 200
// inches) is rendered smaller instead of at its full size.
inline constexpr int kMaxPageSide = 4000;

// What to render of a document and how.
struct PdfPages {
    int dpi = 200;
    int first = 0;              // 0-based index of the first page
    int count = -1;             // pages from `first`; -1: to the end
    int max_side = kMaxPageSide;
    // Asked before each page; true ends the rendering (PdfCancelled).
    std::function<bool()> cancelled;
    // After each page: pages done, pages to do.
    std::function<void(int, int)> progress;
};

// Thrown when PdfPages::cancelled answered true; what was written is removed.
class PdfCancelled : public std::runtime_error {
public:
    PdfCancelled();
};

class PdfRenderer {
public:
    virtual ~PdfRenderer() = default;
    // False when no PDF library can be used.
    virtual bool available() const;
    // The number of pages. Throws std::runtime_error with a Japanese message
    // when the file cannot be opened.
    virtual int page_count(const QString& pdf_path) const;
    // Renders the chosen pages at `dpi`, scaled down further where a page's
    // longest side would pass `max_side` (RGB, no alpha), to
    // "{stem}_pNN.png" in out_dir (NN the page number), replacing files of
    // those names; the paths in page order. Throws std::runtime_error with a
    // Japanese message; files written before a failure are removed again.
    virtual QStringList render_pages(const QString& pdf_path, const QString& out_dir, const PdfPages& what) const;
    // Every page at dpi.
    QStringList render(const QString& pdf_path, const QString& out_dir, int dpi) const;
};

const PdfRenderer& pdf_renderer();
// Installs a renderer (not owned); nullptr restores the MuPDF one.
void set_pdf_renderer(const PdfRenderer* r);

// The error text of every PDF intake when no renderer can be used.
QString pdf_unavailable_text();

// One run of text in one style, with its bounding box in page points
// (origin at the top-left corner, y growing downwards).
struct PdfTextSpan {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    QString text;
};

// The text spans of every page of a PDF (one list per page, blocks, lines
// and spans in MuPDF's order); a page without text, such as a scan, gives an
// empty list. Throws std::runtime_error with a Japanese message when the file
// cannot be opened or read, and PdfCancelled when `cancelled` (asked before
// each page) answers true.
QList<QList<PdfTextSpan>> pdf_text_spans(const QString& pdf_path, const std::function<bool()>& cancelled = {});

}  // namespace orvane
