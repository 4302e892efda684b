#pragma once
// Text helpers. "Characters" are Unicode code points throughout.
#include <QString>
#include <QStringView>
#include <QRegularExpression>
#include <utility>
#include <cstddef>

namespace orvane::text {

int char_count(const QString& s);
// The first n code points; a surrogate pair is never split.
QString cut(const QString& s, int n);
// Order by code point (QString's operator< orders by UTF-16 unit).
bool less_by_code_point(const QString& a, const QString& b);
// Full-width digits, letters, signs and U+3000 folded to their ASCII forms.
QString fold_width(const QString& s);
// Only the digits ０-９ folded.
QString fold_digits(const QString& s);
// The form in which a keyword and a description are compared, so that a
// keyword made from a text always matches that text however a bank or a
// journal writes it again: widths folded (full-width letters, digits and
// signs to ASCII, half-width katakana to full-width, compatibility forms as
// NFKC has them), every bracket a blank, and each run of blanks (the
// ideographic space included) one half-width blank. Letter case and the
// blanks at either end stay as they are.
QString match_form(const QString& s);
// Regular expression with Unicode properties on, as every Japanese-text match needs.
QRegularExpression re(const QString& pattern, bool case_insensitive = false);
// A pattern compiled at once. Qt compiles a QRegularExpression at its first
// match without a lock, so a shared one first matched by two threads at once
// is compiled twice over itself; compiled here, under the static's own
// initialisation guard, later matches only read it. re() compiles too.
template <typename... Args>
QRegularExpression compiled(Args&&... args) {
    QRegularExpression r(std::forward<Args>(args)...);
    r.optimize();
    return r;
}
// Whole yen with thousands separators, empty for zero.
QString yen(double amount);
// Half to even, to whole yen.
double round_half_even(double v);

// The word of a statement's closing or carried-forward row (合計, 小計, 総合計,
// 総計, 計, 前月繰越, 次月繰越, 繰越), blanks of either width around it or
// between its characters ("合　計") left aside. Such a row is no transaction and no employee in any intake.
bool is_closing_word(QStringView cell);
// A label of such a row as statements print it in a description or name
// cell: a closing word, or a text holding 小計, 合計, 総計 or 繰越
// ("当月ご利用合計", "前月繰越高"), blanks left aside.
bool is_closing_label(QStringView cell);

// FNV-1a over the code units: cheap enough for a table of recent texts looked
// up once per cell. Unkeyed: only for tables whose worst case is a miss.
// Writes text as UTF-8 at out, byte for byte what QString::toUtf8 gives (an
// unpaired surrogate becomes '?'); at most 3 bytes per UTF-16 unit. Returns
// the end of what it wrote.
char* put_utf8(char* out, QStringView text);

// Nothing but spaces (what trimming leaves empty), without making the
// trimmed text: most texts tell at their first character.
inline bool is_blank(QStringView s) {
    for (const QChar c : s)
        if (!c.isSpace()) return false;
    return true;
}

inline std::size_t quick_hash(QStringView s) {
    quint64 h = 0xcbf29ce484222325ull;
    for (QChar c : s) h = (h ^ c.unicode()) * 0x100000001b3ull;
    return std::size_t(h ^ (h >> 29));
}

}  // namespace orvane::text
