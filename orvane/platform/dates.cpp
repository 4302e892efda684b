/*
 * Turns a written date into a QDate in three steps: the text is folded and trimmed, matched
 * against one of two anchored patterns, then checked against the calendar. The patterns are built
 * on first use and kept for later calls. The text form of the reader builds on the QDate form, so
 * both accept the same input.
 */
#include "orvane/platform/dates.h"

#include "orvane/platform/text_util.h"

#include <QRegularExpression>

namespace orvane {

namespace {

// ASCII digits only: the text is folded before matching, and other scripts'
// digits are not dates here.
const QString& time_tail() {
    // Every group here is non-capturing, so appending the tail leaves the numbering of the date
    // groups alone.
    static const QString t = QStringLiteral(R"((?:(?:\s+|T)[0-9]{1,2}:[0-9]{2}(?::[0-9]{2}(?:\.[0-9]+)?)?)?)");
    return t;
}

const QRegularExpression& sep_form() {
    // \2 demands the same sign twice: "2025-4-1" matches, "2025-4/1" does not. The sign takes
    // group 2, so month and day are groups 3 and 4.
    static const QRegularExpression r = text::re(
        QStringLiteral(R"(^([0-9]{4})([-/.])([0-9]{1,2})\2([0-9]{1,2}))") + time_tail() + QStringLiteral("$"));
    return r;
}

const QRegularExpression& kanji_form() {
    static const QRegularExpression r =
        text::re(QStringLiteral(R"(^([0-9]{4})年([0-9]{1,2})月([0-9]{1,2})日)") + time_tail() + QStringLiteral("$"));
    return r;
}

}  // namespace

std::optional<QDate> normalize_date(const QString& text) {
    const QString s = text::fold_width(text).trimmed();
    if (s.isEmpty()) return std::nullopt;
    int y = 0, m = 0, d = 0;
    if (auto mt = sep_form().match(s); mt.hasMatch()) {
        y = mt.captured(1).toInt();
        m = mt.captured(3).toInt();
        d = mt.captured(4).toInt();
    } else if (auto mk = kanji_form().match(s); mk.hasMatch()) {
        y = mk.captured(1).toInt();
        m = mk.captured(2).toInt();
        d = mk.captured(3).toInt();
    } else {
        return std::nullopt;
    }
    // The patterns check digits only: "2025-2-30" matches and is turned down here.
    const QDate date(y, m, d);
    if (!date.isValid()) return std::nullopt;
    return date;
}

QString normalize_date(const QString& text, const QString& sep) {
    const auto d = normalize_date(text);
    if (!d) return QString();
    return QStringLiteral("%1%2%3%4%5")
        .arg(d->year(), 4, 10, QChar('0'))
        .arg(sep)
        .arg(d->month(), 2, 10, QChar('0'))
        .arg(sep)
        .arg(d->day(), 2, 10, QChar('0'));
}

}  // namespace orvane
