#pragma once
// The passbook page's two aids that tie the grid to the passbook: the balance
// reconciliation (running balance beside the printed one, and one summary
// line) and finding the transaction under a click on a page image. The model
// gives no positions, only the balances read on each page, so the row is found
// from the page's layout: the light separator bands between transaction lines.
#include <QList>
#include <QString>
#include <optional>

namespace orvane {

// ---- balance reconciliation

inline constexpr const char* BALANCE_OK_COLOR = "#1c1c1c";
inline constexpr const char* BALANCE_NG_COLOR = "#C62828";

// One grid row as numbers (blank cells count as 0).
struct BalanceRow {
    double in = 0;       // 入金
    double out = 0;      // 出金
    double balance = 0;  // 残高(通帳); 0 = none printed
};

struct BalanceRowResult {
    double computed = 0;   // running balance after the row
    bool has_balance = false;
    bool matches = true;   // only meaningful with a printed balance
};

struct Reconciliation {
    QString totals_text;  // "入金 1,000 / 出金 2,000"
    // Rows in display order.
    QList<BalanceRowResult> rows;
    // The chronological order is the display order read from the bottom up.
    bool bottom_up = false;
    // Set when the opening field was empty and there are rows: the text to
    // write into it ("12,345").
    std::optional<QString> opening_fill;
    double opening = 0;
    int mismatches = 0;
    QString line_text;   // the reconciliation line
    QString line_style;  // its style sheet
};

// A cell or field text as a number: trimmed, commas removed; an empty or
// unreadable text gives 0.
double read_number(const QString& text);

// The reconciliation of the rows in display order, with the texts of the
// opening and closing fields (empty = not entered).
Reconciliation reconcile(const QList<BalanceRow>& rows, const QString& opening_field,
                         const QString& closing_field = {});

// ---- image-click row finding

// The 0-based transaction index on a page for a height y in full-size image
// pixels, given the image height and the number n of transactions read on the
// page; nullopt when n <= 0. Without a found band of transaction lines the
// band is taken as 34 % … 99 % of the height.
std::optional<int> row_index_at(const QString& image_path, double y, double image_height, int n);

// The page's own estimate when the row finder cannot be used.
int estimate_row_index(double y, double image_height, int n);

// Whole yen, cut toward zero, with thousands separators ("-1,500", "0").
QString comma_yen(double v);

}  // namespace orvane
