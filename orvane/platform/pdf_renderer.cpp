#include "orvane/platform/pdf_renderer.h"

#include "orvane/platform/regular_file.h"
#include "orvane/platform/sheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <stdexcept>

extern "C" {
#include <mupdf/fitz.h>
}

namespace orvane {
namespace {

const PdfRenderer g_default;
const PdfRenderer* g_current = &g_default;

// One page as PNG bytes, or nullptr with the error text set. The scale is
// `scale`, made smaller when the page's longest side would pass max_side.
fz_buffer* page_png(fz_context* ctx, fz_document* doc, int index, float scale, int max_side, QString* err) {
    fz_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    fz_buffer* buf = nullptr;
    fz_var(page);
    fz_var(pix);
    fz_var(buf);
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, index);
        const fz_rect box = fz_bound_page(ctx, page);
        const float longest = fz_max(box.x1 - box.x0, box.y1 - box.y0);
        // One pixel of room: the pixmap's box is rounded outwards.
        if (max_side > 1 && longest > 0 && longest * scale > float(max_side - 1))
            scale = float(max_side - 1) / longest;
        pix = fz_new_pixmap_from_page(ctx, page, fz_scale(scale, scale), fz_device_rgb(ctx), 0);
        buf = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
        fz_drop_page(ctx, page);
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, buf);
        buf = nullptr;
        *err = QString::fromUtf8(fz_caught_message(ctx));
    }
    return buf;
}

// An open document; `err` is set when it could not be opened. Only C calls
// run inside MuPDF's try blocks: their long jumps must never skip a C++
// destructor.
struct OpenDoc {
    std::unique_ptr<OpenedFile> in;
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    int pages = 0;
    QString err;

    explicit OpenDoc(const QString& pdf_path) {
        // Opened and checked first: MuPDF given a FIFO's name would wait for good.
        try {
            in = std::make_unique<OpenedFile>(pdf_path);
        } catch (const ReadError& e) {
            err = e.message();
            return;
        }
        ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        if (!ctx) {
            err = QStringLiteral("メモリ不足");
            return;
        }
        const QByteArray path = QFile::encodeName(in->library_path());
        // The kind of document comes from the file's own name.
        const QByteArray magic = QFile::encodeName(QFileInfo(pdf_path).fileName());
        fz_document* d = nullptr;
        fz_stream* stm = nullptr;
        int n = 0;
        const char* failed = nullptr;
        fz_var(d);
        fz_var(stm);
        fz_var(n);
        fz_try(ctx) {
            fz_register_document_handlers(ctx);
            stm = fz_open_file(ctx, path.constData());
            d = fz_open_document_with_stream(ctx, magic.constData(), stm);
            n = fz_count_pages(ctx, d);
        }
        fz_always(ctx) { fz_drop_stream(ctx, stm); }
        fz_catch(ctx) { failed = fz_caught_message(ctx); }
        doc = d;
        pages = n;
        if (failed) err = QString::fromUtf8(failed);
        // A file MuPDF had to repair into nothing (no trailer, a page tree
        // that loops) holds no page to read.
        else if (n <= 0) err = QStringLiteral("ページがありません");
    }
    ~OpenDoc() {
        if (!ctx) return;
        fz_drop_document(ctx, doc);
        fz_drop_context(ctx);
    }
    OpenDoc(const OpenDoc&) = delete;
    OpenDoc& operator=(const OpenDoc&) = delete;
};

std::runtime_error failure(const QString& what) { return std::runtime_error(what.toStdString()); }

// A reading that failed, said in Japanese first: an empty file, a file that
// is no readable PDF (MuPDF's "cannot tell in file", "cannot open …"), or a
// page that could not be read; MuPDF's own text in brackets after it.
std::runtime_error read_failure(const QString& pdf_path, const QString& err, bool at_open) {
    if (!at_open) return failure(QStringLiteral("PDFのページを読めません（%1）").arg(err));
    const QFileInfo fi(pdf_path);
    if (fi.isFile() && fi.size() == 0) return failure(QStringLiteral("ファイルが空です"));
    return failure(QStringLiteral("ファイルを開けません（PDFとして読めません: %1）").arg(err));
}

// The page number "01".."99", then as many digits as it takes.
QString page_name(const QString& stem, int number) {
    return stem + QStringLiteral("_p") + QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0')) +
           QStringLiteral(".png");
}

}  // namespace

QString pdf_unavailable_text() { return QStringLiteral("PDFの取込にはMuPDFが必要です。"); }

PdfCancelled::PdfCancelled() : std::runtime_error(QStringLiteral("中止しました。").toStdString()) {}

bool PdfRenderer::available() const { return true; }

int PdfRenderer::page_count(const QString& pdf_path) const {
    if (!available()) throw failure(pdf_unavailable_text());
    const OpenDoc d(pdf_path);
    if (!d.err.isEmpty()) throw read_failure(pdf_path, d.err, true);
    return d.pages;
}

QStringList PdfRenderer::render(const QString& pdf_path, const QString& out_dir, int dpi) const {
    PdfPages what;
    what.dpi = dpi;
    return render_pages(pdf_path, out_dir, what);
}

QStringList PdfRenderer::render_pages(const QString& pdf_path, const QString& out_dir, const PdfPages& what) const {
    if (!available()) throw failure(pdf_unavailable_text());
    const int dpi = what.dpi > 0 ? what.dpi : 200;
    const OpenDoc d(pdf_path);
    QString err = d.err;
    const int first = std::max(0, what.first);
    const int end = what.count < 0 ? d.pages : std::min(d.pages, first + what.count);
    const int total = std::max(0, end - first);
    const QString stem = QFileInfo(pdf_path).completeBaseName();
    const float scale = float(dpi) / 72.0f;

    QStringList written;
    bool cancelled = false;
    for (int i = first; err.isEmpty() && i < end; ++i) {
        if (what.cancelled && what.cancelled()) {
            cancelled = true;
            break;
        }
        fz_buffer* buf = page_png(d.ctx, d.doc, i, scale, what.max_side, &err);
        if (!err.isEmpty()) break;
        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(d.ctx, buf, &data);
        const QString out = QDir(out_dir).filePath(page_name(stem, i + 1));
        // Page files are work files of an intake: no flush to the disk each.
        QFile f(out);
        bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                  f.write(reinterpret_cast<const char*>(data), qint64(len)) == qint64(len);
        f.close();
        ok = ok && f.error() == QFileDevice::NoError;
        fz_drop_buffer(d.ctx, buf);
        if (!ok) {
            f.remove();
            for (const QString& p : written) QFile::remove(p);
            throw failure(QStringLiteral("ページ画像を書き込めません: ") + out);
        }
        written << out;
        if (what.progress) what.progress(i - first + 1, total);
    }

    if (cancelled || !err.isEmpty()) {
        for (const QString& p : written) QFile::remove(p);
        if (cancelled) throw PdfCancelled();
        throw read_failure(pdf_path, err, !d.err.isEmpty());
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

// The structured text of one page, or nullptr with the error text set.
fz_stext_page* stext_page(fz_context* ctx, fz_document* doc, int index, const fz_stext_options* opts, QString* err) {
    fz_stext_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) { page = fz_new_stext_page_from_page_number(ctx, doc, index, opts); }
    fz_catch(ctx) {
        page = nullptr;
        *err = QString::fromUtf8(fz_caught_message(ctx));
    }
    return page;
}

}  // namespace

QList<QList<PdfTextSpan>> pdf_text_spans(const QString& pdf_path, const std::function<bool()>& cancelled) {
    const OpenDoc d(pdf_path);
    QString err = d.err;
    QList<QList<PdfTextSpan>> pages;
    fz_stext_options opts{};
    opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;

    for (int i = 0; err.isEmpty() && i < d.pages; ++i) {
        if (cancelled && cancelled()) throw PdfCancelled();
        fz_stext_page* page = stext_page(d.ctx, d.doc, i, &opts, &err);
        if (!page) break;
        try {
            pages << page_spans(page);
        } catch (...) {
            fz_drop_stext_page(d.ctx, page);
            throw;
        }
        fz_drop_stext_page(d.ctx, page);
    }

    if (!err.isEmpty()) throw read_failure(pdf_path, err, !d.err.isEmpty());
    return pages;
}

const PdfRenderer& pdf_renderer() { return *g_current; }
void set_pdf_renderer(const PdfRenderer* r) { g_current = r ? r : &g_default; }

}  // namespace orvane
