/*
 * Reads text and amounts from line records and words a document's foreign currency for display.
 * currency_code alone decides what counts as yen, and the foreign-currency helpers build on it.
 * Unusable input yields a default, zero or empty text instead of an error.
 */
#include "orvane/core/line_values.h"
#include "orvane/platform/text_util.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace orvane {

QString text_or(const QVariantMap& line, const char* key, const QString& def) {
    const auto it = line.constFind(QLatin1String(key));
    // Only a missing or null value gives def; an empty text that is present is returned empty.
    if (it == line.constEnd() || it->isNull()) return def;
    return it->toString();
}

double to_amount(const QVariant& v) {
    if (v.isNull()) return 0.0;
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const double d = v.toDouble();
        return std::isfinite(d) ? d : 0.0;
    }
    default:
        break;
    }
    // Plain decimals only: " -12.5 " gives -12.5 and ".5" gives 0.5, but "1,250" and "1e3" give 0.
    static const QRegularExpression number = text::compiled(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)$"));
    const QString t = v.toString().trimmed();
    if (!number.match(t).hasMatch()) return 0.0;
    return t.toDouble();
}

QString currency_code(const QString& given) {
    QString t = given.trimmed().toUpper();
    t.remove(QLatin1Char(' '));
    static const QStringList yen{QStringLiteral("JPY"), QStringLiteral("YEN"), QStringLiteral("円"),
                                 QStringLiteral("¥"), QStringLiteral("￥"), QStringLiteral("日本円")};
    if (t.isEmpty() || yen.contains(t)) return {};
    static const QRegularExpression code = text::compiled(QStringLiteral("^[A-Z]{3}$"));
    if (code.match(t).hasMatch()) return t;
    // Cuts the text as given, not the uppercased copy, so "US Dollar" becomes "US Dolla". Counting
    // code points avoids splitting a surrogate pair.
    const QList<uint> cps = given.trimmed().toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), std::min<qsizetype>(cps.size(), 8));
}

QString foreign_amount_text(const QString& currency, double amount) {
    if (!std::isfinite(amount)) amount = 0;
    // The fixed English locale keeps "1,250.00" the same whatever the system's regional settings.
    return currency_code(currency) + QLatin1Char(' ') + QLocale(QLocale::English).toString(amount, 'f', 2);
}

QString foreign_no_yen_text(const QString& currency, double amount) {
    return QStringLiteral("%1 の外貨建ての書類です。円換算額を金額に入力してから確定してください。")
        .arg(foreign_amount_text(currency, amount));
}

}  // namespace orvane
