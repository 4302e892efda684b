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

// The currency of a document as stored: empty for yen (nothing given, JPY,
// 円, ¥), else the ISO 4217 code in capitals, or the text as given (cut to
// 8 characters) when it is no code, so that it is never taken for yen.
QString currency_code(const QString& given);
// A document in another currency: its amounts are not yen, and only a yen
// amount entered by hand may be booked.
inline bool is_foreign_currency(const QString& stored) { return !currency_code(stored).isEmpty(); }
// "USD 1,250.00": the document's own amount with its currency.
QString foreign_amount_text(const QString& currency, double amount);
// Why a document in another currency is not confirmed or written yet.
QString foreign_no_yen_text(const QString& currency, double amount);

}  // namespace orvane
