/*
 * Reads employees from the positioned text of a payroll report by geometry alone. The names in a
 * page's band fix the columns, numbers grouped by rounded height form the rows, a pay item takes
 * the row nearest its expected height, and an employee takes the value nearest the name's centre.
 * read_chingin_pages does this work, and the other entry points supply its spans or flatten its
 * result. The set of names already taken runs across the pages, so page order matters: a name is
 * read from the first page that shows it.
 */
#include "orvane/core/payroll_reader.h"

#include "orvane/core/payroll.h"
#include "orvane/platform/text_util.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <optional>

namespace orvane {

namespace {

struct Span {
    double x;  // horizontal centre
    double y;  // top
    QString text;
};

struct Value {
    double x;
    double v;
};

// "1,234円" → 1234; an optional ASCII sign, digits and an optional fraction.
std::optional<double> _to_float(QString text) {
    // Commas are dropped wherever they stand, so "-12,000円" becomes -12000. Text that fails the
    // pattern is no value at all rather than 0, which keeps captions out of the rows.
    text.remove(QLatin1Char(','));
    text.remove(QChar(0x5186));  // 円
    text = text.trimmed();
    static const QRegularExpression number = text::compiled(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)$"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = text.toDouble(&ok);
    // A digit run too long for a double passes the pattern and is refused here.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Kanji as names are written: the unified block and its extension A, the
// iteration mark 々 (佐々木), the compatibility ideographs (山﨑) and the
// ideographs beyond the BMP (𠮷田); then katakana and hiragana.
bool is_name_char(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || c == 0x3005 ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x323AF) || (c >= 0x30A0 && c <= 0x30FF) ||
           (c >= 0x3040 && c <= 0x309F);
}

// What the name band holds as a name even when the name pattern refuses it
// ("山田 太郎", "ＳＭＩＴＨ"): letters and no digit, none of the captions.
bool band_holds_name(const QString& text) {
    bool letter = false;
    for (uint c : text.toUcs4()) {
        if (QChar::isDigit(char32_t(c))) return false;
        letter = letter || QChar::isLetter(char32_t(c)) || c == 0x3005;
    }
    if (!letter) return false;
    for (const QString& skip : SKIP_NAMES())
        if (text.contains(skip)) return false;
    return true;
}

bool looks_like_name(const QString& text) {
    // Counted in code points, not UTF-16 units: 𠮷田 has length 2 here although its QString size is
    // 3.
    const QList<uint> cps = text.toUcs4();
    if (cps.size() < 2 || cps.size() > 8) return false;
    for (uint c : cps)
        if (!is_name_char(char32_t(c))) return false;
    for (const QString& skip : SKIP_NAMES())
        if (text.contains(skip)) return false;
    return true;
}

// The value nearest x (the first of equally near ones), when within X_TOL.
double value_at(const QList<Value>& values, double x) {
    const Value* best = nullptr;
    double best_d = 0;
    for (const Value& v : values) {
        const double d = std::fabs(v.x - x);
        if (!best || d < best_d) {
            best = &v;
            best_d = d;
        }
    }
    // A distance of exactly X_TOL still counts. For a name at 200, values at 185 and 228 give the
    // one at 185; a lone value at 240 is 40 away and gives 0, the same as a missing amount.
    return best && best_d <= X_TOL ? best->v : 0.0;
}

}  // namespace

// Both name tests look for these anywhere in the text, so a short entry such as 計 refuses every
// text that contains it.
const QStringList& SKIP_NAMES() {
    static const QStringList names{QStringLiteral("勤"),   QStringLiteral("計"),   QStringLiteral("事業"),
                                   QStringLiteral("合計"), QStringLiteral("所定"), QStringLiteral("支払")};
    return names;
}

const QList<PayrollRowDef>& ROW_DEFS() {
    static const QList<PayrollRowDef> rows{
        {337.0, "salary", +1},   {401.0, "social_ins", 0}, {412.0, "income_tax", 0}, {423.0, "resident_tax", 0},
        {433.0, "commute", -1},  {465.5, "commute2", -1},   {518.0, "net_pay", 0},
    };
    return rows;
}

QList<ChinginPage> read_chingin_pages(const QList<QList<PdfTextSpan>>& pages) {
    QList<ChinginPage> result;
    QSet<QString> taken;
    for (const QList<PdfTextSpan>& raw : pages) {
        // The entry is made before any early exit, so a page without names still has its place in
        // the result.
        ChinginPage& page = result.emplace_back();
        QList<QVariantMap>& out = page.employees;
        QList<Span> spans;
        for (const PdfTextSpan& s : raw) {
            const QString t = s.text.trimmed();
            if (t.isEmpty()) continue;
            spans << Span{(s.x0 + s.x1) / 2.0, s.y0, t};
        }

        QList<Span> names;
        // Sets, so a name printed twice in the band counts once in each total, while the list of
        // names keeps both spans.
        QSet<QString> in_band, read;
        for (const Span& s : spans) {
            if (s.y < NAME_Y_MIN || s.y > NAME_Y_MAX || s.x < NAME_X_MIN) continue;
            // Names of earlier pages count on neither side, so a page that only repeats them is
            // complete and has no employees.
            if (taken.contains(s.text)) continue;
            if (s.text.toUcs4().size() >= 2 && band_holds_name(s.text)) in_band.insert(s.text);
            if (!looks_like_name(s.text)) continue;
            read.insert(s.text);
            names << s;
        }
        for (const Span& s : spans)
            page.bonus = page.bonus || (s.y < NAME_Y_MIN && s.text.contains(QStringLiteral("賞与")));
        page.band_names = int(in_band.size());
        page.read_names = int(read.size());
        // Without a name there is no column to assign values to, and the minimum below needs at
        // least one.
        if (names.isEmpty()) continue;

        double min_x = names.first().x;
        for (const Span& n : names) min_x = std::min(min_x, n.x);
        // Numbers further left belong to the captions. With the leftmost name centred at 160, a
        // number centred at 134 is dropped, so to the left of that name the reach is 25 and not
        // X_TOL.
        const double margin = min_x - 25.0;

        // Data rows by rounded top, in the order each height first occurs.
        QList<int> row_order;
        QHash<int, QList<Value>> rows;
        for (const Span& s : spans) {
            if (s.x < margin) continue;
            const std::optional<double> v = _to_float(s.text);
            if (!v) continue;
            // Tops within one printed row vary slightly: 336.9 and 337.2 both fall into row 337.
            const int ry = int(text::round_half_even(s.y));
            if (!rows.contains(ry)) row_order << ry;
            rows[ry] << Value{s.x, *v};
        }

        QHash<QString, QList<Value>> items;
        for (const PayrollRowDef& def : ROW_DEFS()) {
            std::optional<int> chosen;
            double best = 0;
            for (int ry : row_order) {
                const double d = std::fabs(ry - def.y);
                // With rows at 402 and 407, social_ins (401) takes 402, at distance 1 against 6.
                // For income_tax (412) the row at 402 is 10 away and out of reach, so it takes
                // 407.
                if (d >= 2 * Y_TOL) continue;
                if (!chosen || d < best) {
                    chosen = ry;
                    best = d;
                }
            }
            QList<Value> vals;
            if (chosen) {
                for (const Value& v : rows.value(*chosen)) {
                    // A value of the wrong sign is left out, so the employee gets the next nearest
                    // one within X_TOL, or 0. In an expense row -5,000 is kept as 5000.
                    if (def.sign == 0 || (def.sign > 0 && v.v >= 0)) vals << v;
                    else if (def.sign < 0 && v.v < 0) vals << Value{v.x, -v.v};
                }
            }
            items.insert(QLatin1String(def.key), vals);
        }

        bool officer = false;
        // Decided for the whole page: one text with 役員 makes every employee on it an officer.
        for (const Span& s : spans) officer = officer || s.text.contains(QStringLiteral("役員"));

        for (const Span& n : names) {
            if (taken.contains(n.text)) continue;
            // Marked before the amounts are known, so a name whose line is not booked is not read
            // again from a later page.
            taken.insert(n.text);
            auto item = [&](const char* key) { return value_at(items.value(QLatin1String(key)), n.x); };
            const auto yen = [](double v) { return text::round_half_even(v); };
            const QVariantMap e{
                {"emp_name", n.text},
                {"emp_type", officer ? QStringLiteral("officer") : QStringLiteral("staff")},
                {"salary", yen(item("salary"))},
                {"commute", yen(item("commute") + item("commute2"))},
                {"social_ins", yen(item("social_ins"))},
                {"income_tax", yen(item("income_tax"))},
                {"resident_tax", yen(item("resident_tax"))},
                {"net_pay", yen(item("net_pay"))},
                {"cash_pay", 0.0},
            };
            // An employee on leave (deductions, no pay) is one; a column of 0s is not.
            if (employee_booked(e)) out << e;
        }
    }
    return result;
}

QList<QVariantMap> parse_chingin_pages(const QList<QList<PdfTextSpan>>& pages) {
    QList<QVariantMap> out;
    for (const ChinginPage& p : read_chingin_pages(pages)) out << p.employees;
    return out;
}

QList<QVariantMap> parse_chingin_meidate(const QString& path) { return parse_chingin_pages(pdf_text_spans(path)); }

QList<ChinginPage> read_chingin_meidate(const QString& path, const std::function<bool()>& cancelled) {
    return read_chingin_pages(pdf_text_spans(path, cancelled));
}

}  // namespace orvane
