#pragma once
// Reading values out of the key/value line records that the statement stores,
// workers and writers pass around.
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace orvane {

// The text under key; def when it is missing or null.
QString text_or(const QVariantMap& line, const char* key, const QString& def = {});
// An amount: a finite decimal number; anything else (empty included) is 0.
double to_amount(const QVariant& v);

}  // namespace orvane
