#include "orvane/platform/pdf_renderer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

extern "C" {
#include <mupdf/fitz.h>
}

namespace orvane {
namespace {

const PdfRenderer g_default;
const PdfRenderer* g_current = &g_default;

// One page as PNG bytes, or nullptr with the error text set.
fz_buffer* page_png(fz_context* ctx, fz_document* doc, int index, fz_matrix m, QString* err) {
    fz_pixmap* pix = nullptr;
    fz_buffer* buf = nullptr;
    fz_var(pix);
    fz_var(buf);
    fz_try(ctx) {
        pix = fz_new_pixmap_from_page_number(ctx, doc, index, m, fz_device_rgb(ctx), 0);
        buf = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
    }
    fz_always(ctx) { fz_drop_pixmap(ctx, pix); }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        buf = nullptr;
        *err = QString::fromUtf8(fz_caught_message(ctx));
    }
    return buf;
}

std::runtime_error failure(const QString& what) { return std::runtime_error(what.toStdString()); }

// The page number "01".."99", then as many digits as it takes.
QString page_name(const QString& stem, int number) {
    return stem + QStringLiteral("_p") + QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0')) +
           QStringLiteral(".png");
}

}  // namespace

QString pdf_unavailable_text() { return QStringLiteral("PDFの取込にはMuPDFが必要です。"); }

bool PdfRenderer::available() const { return true; }

QStringList PdfRenderer::render(const QString& pdf_path, const QString& out_dir, int dpi) const {
    if (!available()) throw failure(pdf_unavailable_text());
    if (dpi <= 0) dpi = 200;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) throw failure(QStringLiteral("PDFを開けませんでした（メモリ不足）"));

    // Only C calls run inside the MuPDF try blocks: their long jumps must
    // never skip a C++ destructor.
    QStringList written;
    QString err;
    fz_document* doc = nullptr;
    int n = 0;
    const QByteArray path = QFile::encodeName(pdf_path);
    const QString stem = QFileInfo(pdf_path).completeBaseName();
    const fz_matrix m = fz_scale(float(dpi) / 72.0f, float(dpi) / 72.0f);

    fz_var(doc);
    fz_var(n);
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, path.constData());
        n = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx) { err = QString::fromUtf8(fz_caught_message(ctx)); }

    for (int i = 0; err.isEmpty() && i < n; ++i) {
        fz_buffer* buf = page_png(ctx, doc, i, m, &err);
        if (!err.isEmpty()) break;
        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(ctx, buf, &data);
        const QString out = QDir(out_dir).filePath(page_name(stem, i + 1));
        QSaveFile f(out);
        const bool ok = f.open(QIODevice::WriteOnly) &&
                        f.write(reinterpret_cast<const char*>(data), qint64(len)) == qint64(len) && f.commit();
        fz_drop_buffer(ctx, buf);
        if (!ok) {
            err = QStringLiteral("書き込めません: ") + out;
            break;
        }
        written << out;
    }
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);

    if (!err.isEmpty()) {
        for (const QString& p : written) QFile::remove(p);
        throw failure(QStringLiteral("PDFを読み込めませんでした: ") + err);
    }
    return written;
}

namespace {

// The spans of one structured-text page: a new span starts wherever the
// font, size or colour changes within a line.
QList<PdfTextSpan> page_spans(fz_stext_page* page) {
    QList<PdfTextSpan> out;
    for (fz_stext_block* b = page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
            const fz_stext_char* prev = nullptr;
            fz_rect box = fz_empty_rect;
            QString text;
            auto flush = [&] {
                if (prev) out << PdfTextSpan{box.x0, box.y0, box.x1, box.y1, text};
                box = fz_empty_rect;
                text.clear();
            };
            for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                if (prev && (ch->font != prev->font || ch->size != prev->size || ch->color != prev->color)) {
                    flush();
                }
                box = fz_union_rect(box, fz_rect_from_quad(ch->quad));
                text += QString::fromUcs4(reinterpret_cast<const char32_t*>(&ch->c), 1);
                prev = ch;
            }
            flush();
        }
    }
    return out;
}

}  // namespace

QList<QList<PdfTextSpan>> pdf_text_spans(const QString& pdf_path) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) throw failure(QStringLiteral("PDFを開けませんでした（メモリ不足）"));

    // As in render: only C calls inside the try blocks.
    QList<QList<PdfTextSpan>> pages;
    QString err;
    fz_document* doc = nullptr;
    int n = 0;
    const QByteArray path = QFile::encodeName(pdf_path);
    fz_stext_options opts{};
    opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;

    fz_var(doc);
    fz_var(n);
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, path.constData());
        n = fz_count_pages(ctx, doc);
    }
    fz_catch(ctx) { err = QString::fromUtf8(fz_caught_message(ctx)); }

    for (int i = 0; err.isEmpty() && i < n; ++i) {
        fz_stext_page* page = nullptr;
        fz_var(page);
        fz_try(ctx) { page = fz_new_stext_page_from_page_number(ctx, doc, i, &opts); }
        fz_catch(ctx) { err = QString::fromUtf8(fz_caught_message(ctx)); }
        if (!err.isEmpty()) break;
        try {
            pages << page_spans(page);
        } catch (...) {
            fz_drop_stext_page(ctx, page);
            fz_drop_document(ctx, doc);
            fz_drop_context(ctx);
            throw;
        }
        fz_drop_stext_page(ctx, page);
    }
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);

    if (!err.isEmpty()) throw failure(QStringLiteral("PDFを読み込めませんでした: ") + err);
    return pages;
}

const PdfRenderer& pdf_renderer() { return *g_current; }
void set_pdf_renderer(const PdfRenderer* r) { g_current = r ? r : &g_default; }

}  // namespace orvane
