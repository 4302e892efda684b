#pragma once
// PDF pages to PNG images (MuPDF). Behind a small interface so that callers
// can be tested with a renderer of their own, or without one.
#include <QList>
#include <QString>
#include <QStringList>

namespace orvane {

class PdfRenderer {
public:
    virtual ~PdfRenderer() = default;
    // False when no PDF library can be used.
    virtual bool available() const;
    // Renders every page at dpi (RGB, no alpha) to "{stem}_pNN.png" in
    // out_dir, replacing files of those names; the paths in page order.
    // Throws std::runtime_error with a Japanese message; files written before
    // a failure are removed again.
    virtual QStringList render(const QString& pdf_path, const QString& out_dir, int dpi) const;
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
// cannot be opened or read.
QList<QList<PdfTextSpan>> pdf_text_spans(const QString& pdf_path);

}  // namespace orvane
