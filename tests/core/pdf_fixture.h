#pragma once
// Text PDFs written with MuPDF for the tests: each text is placed with its
// left edge at x and the top of its box at `top` (page points from the top of
// an A4 page); ASCII texts in Helvetica, others in a Japanese CID font.
#include "orvane/platform/pdf_renderer.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <stdexcept>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace orvane::test {

struct PdfText {
    double x;
    double top;
    QString text;
};

inline bool is_ascii(const QString& s) {
    for (QChar c : s)
        if (c.unicode() > 0x7E) return false;
    return true;
}

// The string operand: Latin bytes for Helvetica, UTF-16BE for the CID font.
inline QByteArray hex_of(const QString& s) {
    QByteArray out;
    for (QChar c : s)
        out += QByteArray::number(c.unicode(), 16).rightJustified(is_ascii(s) ? 2 : 4, '0');
    return out;
}

// Writes one page per list; an empty list gives a page with a filled square
// and no text, as a scanned page has none.
inline void write_text_pdf(const QString& path, const QList<QList<PdfText>>& pages, double size = 8.0) {
    constexpr double kHeight = 842.0;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    pdf_document* doc = nullptr;
    fz_font* cjk = nullptr;
    fz_font* latin = nullptr;
    pdf_obj* res = nullptr;
    bool ok = true;
    float asc_cjk = 0, asc_latin = 0;
    fz_var(doc);
    fz_var(cjk);
    fz_var(latin);
    fz_var(res);
    fz_try(ctx) {
        cjk = fz_new_cjk_font(ctx, FZ_ADOBE_JAPAN);
        latin = fz_new_base14_font(ctx, "Helvetica");
        asc_cjk = fz_font_ascender(ctx, cjk);
        asc_latin = fz_font_ascender(ctx, latin);
    }
    fz_catch(ctx) { ok = false; }
    if (!ok) {
        fz_drop_font(ctx, cjk);
        fz_drop_font(ctx, latin);
        fz_drop_context(ctx);
        throw std::runtime_error("test PDF fonts not loaded");
    }

    // Every C++ string is built outside MuPDF's try blocks.
    QList<QByteArray> contents;
    for (const QList<PdfText>& page : pages) {
        QByteArray c;
        if (page.isEmpty()) c = "0 0 0 rg 50 50 200 200 re f\n";
        for (const PdfText& t : page) {
            const bool a = is_ascii(t.text);
            const double baseline = t.top + (a ? asc_latin : asc_cjk) * size;
            c += QByteArray("BT /") + (a ? "F1 " : "F0 ") + QByteArray::number(size) + " Tf 1 0 0 1 " +
                 QByteArray::number(t.x) + " " + QByteArray::number(kHeight - baseline, 'f', 4) + " Tm <" +
                 hex_of(t.text) + "> Tj ET\n";
        }
        contents << c;
    }
    const QByteArray file = path.toLocal8Bit();

    pdf_obj* f0 = nullptr;
    pdf_obj* f1 = nullptr;
    fz_var(f0);
    fz_var(f1);
    fz_try(ctx) {
        doc = pdf_create_document(ctx);
        // Both return a reference of ours; the dictionary below takes its own.
        f0 = pdf_add_cjk_font(ctx, doc, cjk, FZ_ADOBE_JAPAN, 0, 0);
        f1 = pdf_add_simple_font(ctx, doc, latin, PDF_SIMPLE_ENCODING_LATIN);
        res = pdf_new_dict(ctx, doc, 1);
        pdf_obj* fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 2);
        pdf_dict_puts(ctx, fonts, "F0", f0);
        pdf_dict_puts(ctx, fonts, "F1", f1);
        for (const QByteArray& c : contents) {
            fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(c.constData()),
                                                            size_t(c.size()));
            pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 595, float(kHeight)), 0, res, buf);
            pdf_insert_page(ctx, doc, -1, page);
            pdf_drop_obj(ctx, page);
            fz_drop_buffer(ctx, buf);
        }
        pdf_save_document(ctx, doc, file.constData(), &pdf_default_write_options);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, f0);
        pdf_drop_obj(ctx, f1);
        pdf_drop_obj(ctx, res);
        fz_drop_font(ctx, cjk);
        fz_drop_font(ctx, latin);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) { ok = false; }
    fz_drop_context(ctx);
    if (!ok) throw std::runtime_error("test PDF not written");
}

// `pages` pages of width × height points, each holding `content` (PDF
// drawing operators; empty: a blank page). Small and quick to write, however
// many pages it has.
inline void write_blank_pdf(const QString& path, int pages, double width = 36, double height = 36,
                            const QByteArray& content = {}) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    pdf_document* doc = nullptr;
    pdf_obj* res = nullptr;
    fz_buffer* buf = nullptr;
    bool ok = true;
    const QByteArray file = path.toLocal8Bit();
    fz_var(doc);
    fz_var(res);
    fz_var(buf);
    fz_try(ctx) {
        doc = pdf_create_document(ctx);
        res = pdf_new_dict(ctx, doc, 1);
        buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(content.constData()),
                                             size_t(content.size()));
        for (int i = 0; i < pages; ++i) {
            pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, float(width), float(height)), 0, res, buf);
            pdf_insert_page(ctx, doc, -1, page);
            pdf_drop_obj(ctx, page);
        }
        pdf_save_document(ctx, doc, file.constData(), &pdf_default_write_options);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, res);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) { ok = false; }
    fz_drop_context(ctx);
    if (!ok) throw std::runtime_error("test PDF not written");
}

// MuPDF's renderer that counts the pages it renders and notes whether any
// was rendered on the window's (main) thread. `after_page` runs on the
// rendering thread after each page with the page count so far and the
// caller's cancel question.
class CountingRenderer : public PdfRenderer {
public:
    mutable std::atomic<int> pages{0};
    mutable std::atomic<bool> on_main_thread{false};
    std::function<void(int, const std::function<bool()>&)> after_page;

    QStringList render_pages(const QString& pdf, const QString& out_dir, const PdfPages& what) const override {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) on_main_thread = true;
        PdfPages mine = what;
        const std::function<bool()> cancelled = what.cancelled ? what.cancelled : [] { return false; };
        mine.progress = [&](int done, int total) {
            ++pages;
            if (after_page) after_page(done, cancelled);
            if (what.progress) what.progress(done, total);
        };
        return PdfRenderer::render_pages(pdf, out_dir, mine);
    }
};

}  // namespace orvane::test
