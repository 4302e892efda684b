/*
 * Builds typed cell values, compares them and turns them into text, and refuses input files that
 * are too large. A date is held as its julian day and a time as milliseconds of the day, so a
 * date-time fills both fields and the accessors rebuild Qt's types from them. Real numbers get
 * their text from a formatter of their own.
 */
#include "orvane/platform/sheet.h"

#include "orvane/platform/text_util.h"
#include "orvane/platform/regular_file.h"

#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <string>

namespace orvane {

Cell Cell::text(QString s) {
    Cell c;
    c.kind_ = Kind::Text;
    c.text_ = std::move(s);
    return c;
}
Cell Cell::integer(qint64 v) {
    Cell c;
    c.kind_ = Kind::Integer;
    c.i_ = v;
    return c;
}
Cell Cell::real(double v) {
    Cell c;
    c.kind_ = Kind::Real;
    c.d_ = v;
    return c;
}
Cell Cell::boolean(bool v) {
    Cell c;
    c.kind_ = Kind::Boolean;
    c.i_ = v ? 1 : 0;
    return c;
}
Cell Cell::date(QDate d) {
    // An invalid date gives an Empty cell, so a Date cell always holds a valid day; date_time()
    // and time() do the same.
    if (!d.isValid()) return {};
    Cell c;
    c.kind_ = Kind::Date;
    c.i_ = d.toJulianDay();
    return c;
}
Cell Cell::date_time(QDateTime dt) {
    if (!dt.isValid()) return {};
    Cell c;
    c.kind_ = Kind::DateTime;
    c.i_ = dt.date().toJulianDay();
    c.ms_ = dt.time().msecsSinceStartOfDay();
    return c;
}
Cell Cell::time(QTime t) {
    if (!t.isValid()) return {};
    Cell c;
    c.kind_ = Kind::Time;
    c.ms_ = t.msecsSinceStartOfDay();
    return c;
}

bool Cell::is_blank() const {
    if (kind_ == Kind::Empty) return true;
    if (kind_ != Kind::Text) return false;
    return orvane::text::is_blank(text_);
}

QDate Cell::date_value() const {
    if (kind_ == Kind::Date || kind_ == Kind::DateTime) return QDate::fromJulianDay(i_);
    return {};
}
QTime Cell::time_value() const {
    if (kind_ == Kind::DateTime || kind_ == Kind::Time) return QTime::fromMSecsSinceStartOfDay(ms_);
    return {};
}
QDateTime Cell::date_time_value() const {
    if (kind_ != Kind::DateTime) return {};
    return QDateTime(date_value(), time_value());
}

QString Cell::to_text() const {
    switch (kind_) {
    case Kind::Empty: return {};
    case Kind::Text: return text_;
    case Kind::Integer: return QString::number(i_);
    case Kind::Real: return shortest_real_text(d_);
    case Kind::Boolean: return i_ ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case Kind::Date: return date_value().toString(QStringLiteral("yyyy-MM-dd"));
    case Kind::DateTime:
        return date_value().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
               + time_value().toString(QStringLiteral("HH:mm:ss"));
    case Kind::Time: return time_value().toString(QStringLiteral("HH:mm:ss"));
    }
    return {};
}

// Kinds must match first: integer 1 and real 1.0 differ. This also ensures that only the union
// member in use is read.
bool Cell::operator==(const Cell& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
    case Kind::Empty: return true;
    case Kind::Text: return text_ == o.text_;
    case Kind::Real: return d_ == o.d_;
    case Kind::Time: return ms_ == o.ms_;
    case Kind::DateTime: return i_ == o.i_ && ms_ == o.ms_;
    default: return i_ == o.i_;
    }
}

QString shortest_real_text(double v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    if (std::isinf(v)) return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same double.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    // s is "[-]d[.ddd]e[+-]xx"
    bool neg = false;
    if (!s.empty() && s[0] == '-') {
        neg = true;
        s.erase(0, 1);
    }
    const auto epos = s.find('e');
    std::string mant = s.substr(0, epos);
    const int exp = std::stoi(s.substr(epos + 1));
    std::string digits;
    for (char ch : mant)
        if (ch != '.') digits += ch;
    std::string out;
    // 1234.5 arrives as "1.2345e+03": digits "12345", exponent 3, so the point goes after four
    // digits.
    if (exp >= -4 && exp < 16) {
        const int point = exp + 1;  // digits before the point
        if (point <= 0) {
            // 0.00012 has digits "12" and exponent -4; point is -3, which puts three zeros after
            // "0.".
            out = "0." + std::string(-point, '0') + digits;
        } else if (point >= int(digits.size())) {
            // 1200 has digits "12" and point 4: two zeros and ".0" give "1200.0". Zero itself
            // gives "0.0".
            out = digits + std::string(point - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, point) + "." + digits.substr(point);
        }
    } else {
        out = digits.substr(0, 1);
        // The point is written only when more digits follow: 1.5e20 gives "1.5e+20", but 1e16
        // gives "1e+16".
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += e;
    }
    // The sign is taken from the text, not from a comparison with zero, so negative zero gives
    // "-0.0".
    if (neg) out.insert(0, "-");
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

ReadError::ReadError(const QString& msg) : std::runtime_error(msg.toStdString()), msg_(msg) {}

void check_input_size(const QString& path) {
    require_regular(path);  // refused by name first: no regular file, or 0 bytes
    // The size of the opened file: a FIFO swapped in since has none to go by.
    if (OpenedFile(path).size() > MAX_INPUT_FILE_BYTES)
        throw ReadError(QStringLiteral("ファイルが大きすぎます（上限 %1 MB）: %2")
                            .arg(MAX_INPUT_FILE_BYTES >> 20)
                            .arg(QFileInfo(path).fileName()));
}

}  // namespace orvane
