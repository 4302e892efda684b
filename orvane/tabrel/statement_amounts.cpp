#include "orvane/tabrel/statement_amounts.h"

#include <cmath>

namespace tabrel {
namespace amounts {

// Sign, digits and an optional fraction; nothing else.
std::optional<double> _decimal(QStringView s) {
    qsizetype i = 0;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
    int int_digits = 0, frac_digits = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ++i, ++int_digits;
    if (i < s.size() && s[i] == u'.') {
        ++i;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') ++i, ++frac_digits;
    }
    if (i != s.size() || int_digits + frac_digits == 0) return std::nullopt;
    bool ok = false;
    const double v = s.toString().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The amount a statement cell writes, or nothing when it is no amount. Banks
// write their amounts in many ways: "1,000", "￥1,000", "¥1,000", "1,000円",
// full-width "１，０００", and the negative ones as "-1,000", "▲1,000",
// "△1,000", "(1,000)", "（1,000）", "1,000-" or with a full-width minus. In a
// file of code page 932 a backslash before the number is its yen sign (the
// byte of the backslash is the yen sign there): `backslash_yen`. Blanks
// anywhere are left out; an empty text reads as 0. One sign only: "-(500)"
// or "▲-500" is no amount.
// True for a character that no written amount holds, blank or not.
bool _foreign(char16_t u) {
    if (u < 0x80) {
        if ((u >= u'0' && u <= u'9') || u == u',' || u == u'.' || u == u'-' || u == u'+' || u == u'(' ||
            u == u')' || u == u'\\')
            return false;
        return !QChar::isSpace(u);
    }
    if ((u >= u'０' && u <= u'９') || u == u'¥' || u == u'￥' || u == u'，' || u == u'．' || u == u'－' ||
        u == 0x2212 || u == u'＋' || u == u'（' || u == u'）' || u == u'▲' || u == u'△' || u == u'円')
        return false;
    return !QChar::isSpace(u);
}

std::optional<double> _amount_of_text(const QString& raw, bool backslash_yen) {
    // Most texts tried are no amount (dates, names): one character that no
    // amount holds tells so before any of the text is copied.
    for (const QChar c : raw)
        if (_foreign(c.unicode())) return std::nullopt;
    QString s;
    s.reserve(raw.size());
    bool negative = false, bracket = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QChar c = raw[i];
        const char16_t u = c.unicode();
        if (u == u'¥' || u == u'￥' || u == u',' || u == u'，' || c.isSpace()) continue;
        if (u == u'\\') {
            // Only as the sign before the number.
            if (!backslash_yen || !(s.isEmpty() || s == u"-" || s == u"+")) return std::nullopt;
            continue;
        }
        if (u >= u'０' && u <= u'９') c = QChar(u'0' + (u - u'０'));
        else if (u == u'．') c = u'.';
        else if (u == u'－' || u == 0x2212) c = u'-';  // full-width minus, minus sign
        else if (u == u'＋') c = u'+';
        else if (u == u'（') c = u'(';
        else if (u == u'）') c = u')';
        else if (u == u'▲' || u == u'△') {
            if (!s.isEmpty() || negative) return std::nullopt;
            negative = true;
            continue;
        }
        s.append(c);
    }
    if (s.endsWith(u'円')) s.chop(1);
    if (s.size() >= 2 && s.front() == u'(' && s.back() == u')') {
        s = s.mid(1, s.size() - 2);
        if (s.endsWith(u'円')) s.chop(1);  // (1,000円)
        bracket = true;
    }
    if (s.size() >= 2 && s.back() == u'-' && s.front() != u'-' && s.front() != u'+') {
        s.chop(1);
        if (bracket) return std::nullopt;
        bracket = true;  // a trailing minus, as a bracket is
    }
    if (s.isEmpty()) return (negative || bracket) ? std::nullopt : std::optional<double>(0.0);
    if (negative || bracket) {
        if (s.front() == u'-' || s.front() == u'+' || (negative && bracket)) return std::nullopt;
        const std::optional<double> v = _decimal(s);
        if (!v) return std::nullopt;
        return -*v;
    }
    return _decimal(s);
}

// read_amount with a short cut for the plain "1234", "-1,234" texts that most
// statements hold; anything else goes the full way.
namespace {

std::optional<double> _plain_amount(const QString& t) {
    const qsizetype n = t.size();
    qsizetype i = (n > 0 && t[0] == u'-') ? 1 : 0;
    qint64 v = 0;
    int digits = 0;
    for (; i < n; ++i) {
        const char16_t c = t[i].unicode();
        if (c >= u'0' && c <= u'9') {
            if (++digits > 15) return std::nullopt;
            v = v * 10 + (c - u'0');
        } else if (c != u',' || digits == 0) {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    return double(t[0] == u'-' ? -v : v);
}

}  // namespace

std::optional<double> _amount(const Cell& cell, bool backslash_yen) {
    if (cell.kind() == Cell::Kind::Text)
        if (auto v = _plain_amount(cell.text_value())) return v;
    return read_amount(cell, backslash_yen);
}

}  // namespace amounts

using namespace amounts;

std::optional<double> read_amount(const Cell& value, bool backslash_yen) {
    switch (value.kind()) {
    case Cell::Kind::Empty: return 0.0;
    case Cell::Kind::Integer:
    case Cell::Kind::Real: return value.number();
    default: return _amount_of_text(value.to_text().trimmed(), backslash_yen);
    }
}

double parse_amount(const Cell& value, bool backslash_yen) { return read_amount(value, backslash_yen).value_or(0.0); }
double parse_amount(const QString& text, bool backslash_yen) {
    return _amount_of_text(text.trimmed(), backslash_yen).value_or(0.0);
}

bool amount_unreadable(const Cell& value, bool backslash_yen) { return !read_amount(value, backslash_yen).has_value(); }


}  // namespace tabrel
