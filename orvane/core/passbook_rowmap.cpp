#include "orvane/core/passbook_rowmap.h"

#include "orvane/platform/page_splitter.h"
#include "orvane/platform/text_util.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace orvane {

namespace {

// ---- reconciliation

// Opening implied by an order: the balance before its first row, taken from
// the first row that has a printed balance; the rows before that one (stored
// without a balance) are taken back out as well.
double implied_opening(const QList<BalanceRow>& rows) {
    double moved = 0;
    for (const BalanceRow& r : rows) {
        moved += r.in - r.out;
        if (r.balance != 0) return r.balance - moved;
    }
    // No printed balance at all: as before, from the first row.
    if (rows.isEmpty()) return 0;
    return -rows.front().in + rows.front().out;
}

int order_score(const QList<BalanceRow>& rows) {
    double running = implied_opening(rows);
    int score = 0;
    for (const BalanceRow& r : rows) {
        running += r.in - r.out;
        if (r.balance != 0 && std::fabs(r.balance - running) < 1.0) ++score;
    }
    return score;
}

const QString kStyleBase = QStringLiteral("padding:4px; border-radius:0; ");

// ---- transaction band

constexpr double kBlankSpread = 18;
constexpr double kBlankMean = 200;
constexpr int kGapMin = 40;
constexpr int kGapMax = 130;

// Thickest printed rule (in pixel rows) that a light band may hold.
constexpr int kRuleMax = 6;

// A light band between two lines of print: its pixel rows [first, end).
struct LightBand {
    int first = 0;
    int end = 0;
    int middle() const { return (first + end) / 2; }
};

// The light bands of a page, top to bottom. A ruled passbook prints a line
// through the band between two transactions: a thin run of dark rows with
// blank rows on both sides belongs to the band and does not split it.
std::vector<LightBand> light_bands(const QList<GreyRow>& rows) {
    std::vector<LightBand> out;
    int y = 0;
    const int n = int(rows.size());
    const auto blank = [&](int i) { return rows[i].stddev < kBlankSpread && rows[i].mean > kBlankMean; };
    while (y < n) {
        if (!blank(y)) {
            ++y;
            continue;
        }
        const int first = y;
        for (;;) {
            while (y < n && blank(y)) ++y;
            int z = y;
            while (z < n && !blank(z) && z - y <= kRuleMax) ++z;
            if (z == y || z >= n || z - y > kRuleMax) break;
            y = z;  // a rule, with blank rows again below it
        }
        out.push_back({first, y});
    }
    return out;
}

// The separators are the middles of the light bands. `height` is the page's
// number of pixel rows.
std::optional<std::pair<int, int>> band_of(const std::vector<LightBand>& bands, int height) {
    std::vector<int> seps;
    for (const LightBand& b : bands) seps.push_back(b.middle());
    if (seps.size() < 4) return std::nullopt;
    std::vector<int> gaps;
    for (size_t i = 1; i < seps.size(); ++i) gaps.push_back(seps[i] - seps[i - 1]);
    std::vector<int> regular;
    for (int g : gaps)
        if (g >= kGapMin && g <= kGapMax) regular.push_back(g);
    if (regular.empty()) return std::nullopt;
    std::sort(regular.begin(), regular.end());
    const double unit = regular[regular.size() / 2];

    // Longest run of gaps near the unit; the topmost of equal runs.
    size_t best_start = 0, best_len = 0;
    for (size_t i = 0; i < gaps.size();) {
        if (std::fabs(gaps[i] - unit) > 0.35 * unit) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < gaps.size() && std::fabs(gaps[j] - unit) <= 0.35 * unit) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    if (best_len < 2) return std::nullopt;

    size_t s = best_start, e = best_start + best_len;
    while (s > 0 && gaps[s - 1] <= 1.6 * unit) --s;
    while (e + 1 < seps.size() && gaps[e] <= 1.6 * unit) ++e;
    const int top = seps[s];
    int bottom = seps[e];
    // The last transaction is followed by the page's margin, whose middle is
    // no separator of the band: a single line of print just below the last
    // separator is one more transaction.
    const int line_end = e + 1 < bands.size() ? bands[e + 1].first : height;
    const int line = line_end - bands[e].end;
    if (line > 0 && line <= unit) bottom = std::min(height, bottom + int(unit));
    if (bottom - top < unit) return std::nullopt;
    return std::make_pair(top, bottom);
}

// Top and bottom pixel rows of the band of transaction lines, or nullopt.
std::optional<std::pair<int, int>> _content_band(const QString& image_path) {
    const PageSplitter& lib = page_splitter();
    if (!lib.available()) return std::nullopt;
    const std::optional<QList<GreyRow>> rows = lib.grey_rows(image_path);
    if (!rows) return std::nullopt;
    return band_of(light_bands(*rows), int(rows->size()));
}

}  // namespace

QString comma_yen(double v) {
    if (!std::isfinite(v)) return QStringLiteral("0");
    const qint64 whole = qint64(std::trunc(v));
    const QString digits = QString::number(whole < 0 ? -whole : whole);
    QString out;
    for (int i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += QLatin1Char(',');
        out += digits[i];
    }
    return whole < 0 ? QStringLiteral("-") + out : out;
}

double read_number(const QString& text) {
    static const QRegularExpression number = text::compiled(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)$"));
    QString t = text::fold_width(text).trimmed();
    t.remove(QLatin1Char(','));
    if (!number.match(t).hasMatch()) return 0;
    return t.toDouble();
}

Reconciliation reconcile(const QList<BalanceRow>& rows, const QString& opening_field, const QString& closing_field) {
    Reconciliation r;
    double total_in = 0, total_out = 0;
    for (const BalanceRow& row : rows) {
        total_in += std::trunc(row.in);
        total_out += std::trunc(row.out);
    }
    r.totals_text = QStringLiteral("入金 ") + comma_yen(total_in) + QStringLiteral(" / 出金 ") + comma_yen(total_out);

    QList<BalanceRow> top_down = rows, bottom_up = rows;
    std::reverse(bottom_up.begin(), bottom_up.end());
    r.bottom_up = order_score(bottom_up) > order_score(top_down);
    const QList<BalanceRow>& chrono = r.bottom_up ? bottom_up : top_down;

    if (!opening_field.trimmed().isEmpty()) {
        r.opening = read_number(opening_field);
    } else if (!rows.isEmpty()) {
        r.opening = implied_opening(chrono);
        r.opening_fill = comma_yen(r.opening);
    }

    r.rows.resize(rows.size());
    double running = r.opening, last_balance = r.opening;
    for (int i = 0; i < chrono.size(); ++i) {
        const BalanceRow& row = chrono[i];
        BalanceRowResult& out = r.rows[r.bottom_up ? int(rows.size()) - 1 - i : i];
        running += row.in - row.out;
        out.computed = running;
        if (row.balance != 0) {
            out.has_balance = true;
            out.matches = std::fabs(row.balance - running) < 1.0;
            if (!out.matches) ++r.mismatches;
            last_balance = row.balance;
        }
    }

    if (rows.isEmpty()) {
        r.line_text = QStringLiteral("残高照合：—");
        r.line_style = QStringLiteral("padding:4px;");
        return r;
    }
    const double computed_end = r.opening + total_in - total_out;
    const bool entered = !closing_field.trimmed().isEmpty();
    const double target = entered ? read_number(closing_field) : last_balance;
    const QString label = entered ? QStringLiteral("入力した最終残高") : QStringLiteral("通帳の最終残高");
    const double diff = computed_end - target;
    const QString summary = QStringLiteral("開始 %1 ＋入金 %2 −出金 %3 ＝ 計算 %4　／　%5 %6")
                                .arg(comma_yen(r.opening), comma_yen(total_in), comma_yen(total_out),
                                     comma_yen(computed_end), label, comma_yen(target));
    if (std::fabs(diff) < 1.0 && r.mismatches == 0) {
        r.line_text = QStringLiteral("✓ 一致（残高ぴったり）　") + summary;
        r.line_style = kStyleBase + QStringLiteral("background:#E6F4EA; color:#1B5E20; font-weight:bold;");
    } else if (std::fabs(diff) < 1.0) {
        r.line_text = QStringLiteral("△ 最終残高は一致（途中にズレ行 %1件・赤字の残高を確認）　").arg(r.mismatches) + summary;
        r.line_style = kStyleBase + QStringLiteral("background:#FFF8E1; color:#7A5800; font-weight:bold;");
    } else {
        QString t = QStringLiteral("✗ 不一致　") + summary + QStringLiteral("　（差額 ") + comma_yen(diff);
        if (r.mismatches > 0) t += QStringLiteral("・ズレ行 %1件").arg(r.mismatches);
        r.line_text = t + QStringLiteral("）");
        r.line_style = kStyleBase + QStringLiteral("background:#FCEBEB; color:#B71C1C; font-weight:bold;");
    }
    return r;
}

std::optional<int> row_index_at(const QString& image_path, double y, double image_height, int n) {
    if (n <= 0) return std::nullopt;
    double top = 0.34 * image_height, bottom = 0.99 * image_height;
    if (const auto band = _content_band(image_path)) {
        top = band->first;
        bottom = band->second;
    }
    if (y < top) return 0;
    if (y >= bottom) return n - 1;
    const double k = (y - top) / std::max(1.0, bottom - top) * n;
    return std::clamp(int(std::trunc(k)), 0, n - 1);
}

int estimate_row_index(double y, double image_height, int n) {
    if (n <= 0) return 0;
    const double k = (y / std::max(1.0, image_height) - 0.34) / 0.65 * n;
    return int(std::trunc(std::clamp(k, 0.0, double(n - 1))));
}

}  // namespace orvane
