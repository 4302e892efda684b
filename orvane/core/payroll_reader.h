#pragma once
// Wage ledgers of one fixed payroll report layout, read from the text of the
// PDF without the model: pay items in rows, one column per employee, the
// names in a band across the top of each page.
#include "orvane/platform/pdf_renderer.h"

#include <QList>
#include <QString>
#include <QVariantMap>

namespace orvane {

// Name band: a name's top lies in [NAME_Y_MIN, NAME_Y_MAX] and its centre at
// or right of NAME_X_MIN (the row captions stand left of it).
inline constexpr double NAME_Y_MIN = 78.0;
inline constexpr double NAME_Y_MAX = 90.0;
inline constexpr double NAME_X_MIN = 130.0;
// A data row matches a target height when closer than twice Y_TOL; a value
// belongs to an employee when at most X_TOL from the name's centre.
inline constexpr double Y_TOL = 4.0;
inline constexpr double X_TOL = 30.0;

// Name-band texts that are captions or total columns, not names.
const QStringList& SKIP_NAMES();

struct PayrollRowDef {
    double y;
    const char* key;
    // +1: amounts 0 or above as they are; -1: negative amounts as their
    // absolute values; 0 (the deductions): every amount with its sign, so a
    // 年末調整 refund printed -12,000 stays a refund.
    int sign;
};
// The pay-item rows of the layout, in order. "commute2" is a second expense
// row added to the travel amount.
const QList<PayrollRowDef>& ROW_DEFS();

// One page of a reading: its employees, and how many distinct names its
// band holds (names of earlier pages aside) against how many of them the
// layout read as employee columns. A page that holds more names than were
// read (a name the pattern refuses) needs another reading.
struct ChinginPage {
    QList<QVariantMap> employees;
    int band_names = 0;
    int read_names = 0;
    // The page's title (above the name band) names a bonus (賞与).
    bool bonus = false;
    bool complete() const { return read_names >= band_names; }
};

// Employee lines (emp_name, emp_type "officer"/"staff", salary, commute,
// social_ins, income_tax, resident_tax, net_pay, cash_pay 0; amounts whole
// yen) of every page, in page order. Throws std::runtime_error when the file
// cannot be opened or read as a PDF.
QList<QVariantMap> parse_chingin_meidate(const QString& path);

// The same reading over spans already taken from the pages.
QList<QVariantMap> parse_chingin_pages(const QList<QList<PdfTextSpan>>& pages);

// The reading page by page (one entry per page of the file, in order).
QList<ChinginPage> read_chingin_pages(const QList<QList<PdfTextSpan>>& pages);
// `cancelled` is asked between pages (PdfCancelled ends the reading).
QList<ChinginPage> read_chingin_meidate(const QString& path, const std::function<bool()>& cancelled = {});

}  // namespace orvane
