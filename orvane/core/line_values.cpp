#include "orvane/core/line_values.h"

#include <QRegularExpression>
#include <cmath>

namespace orvane {

QString text_or(const QVariantMap& line, const char* key, const QString& def) {
    const auto it = line.constFind(QLatin1String(key));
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
    static const QRegularExpression number(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)$"));
    const QString t = v.toString().trimmed();
    if (!number.match(t).hasMatch()) return 0.0;
    return t.toDouble();
}

}  // namespace orvane
