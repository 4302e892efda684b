#pragma once
// PDF pages to PNG images (MuPDF). Behind a small interface so that callers
// can be tested with a renderer of their own, or without one.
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

}  // namespace orvane
