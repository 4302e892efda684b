#pragma once
// JSON helpers. Files with a fixed key order are written with
// nlohmann::ordered_json; QJsonObject sorts keys and is used only for reading
// and for wire bodies.
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvane::json {

using ordered = nlohmann::ordered_json;

inline std::string to_std(const QString& s) { return s.toStdString(); }
inline QString from_std(const std::string& s) { return QString::fromStdString(s); }

// 2-space indent, ": " between key and value, non-ASCII raw; no trailing newline.
QString dump_pretty(const ordered& j);
// One line as Python's json.dumps(ensure_ascii=False) writes it: ", " and ": ".
QString dump_compact(const ordered& j);
// The same with non-ASCII characters escaped as \uXXXX (ensure_ascii=True).
QString dump_compact_ascii(const ordered& j);

// Deepest nesting any JSON read accepts. Copying, printing or converting a
// parsed value recurses once per level, so deeper input is refused before
// anything recursive runs.
inline constexpr int MAX_DEPTH = 64;

// Deepest nesting of arrays and objects in the text (brackets inside strings
// do not count); stops counting once past limit.
int nesting_depth(const QByteArray& utf8, int limit = MAX_DEPTH);

// The one JSON read entry. Parses; throws std::runtime_error with a Japanese
// message on bad input, input nested deeper than MAX_DEPTH included.
ordered parse(const QString& text);
ordered parse(const QByteArray& utf8);
// The same checks for readers that use Qt's JSON types; nullopt on bad or too
// deep input.
std::optional<QJsonDocument> parse_document(const QByteArray& utf8);

// Convenience for stored lists and maps.
QString string_list_to_json(const QStringList& list);
QStringList string_list_from_json(const QString& text);  // [] on empty/bad input

// Conversions between QVariant trees and JSON.
ordered from_variant(const QVariant& v);
QVariant to_variant(const ordered& j);

// Reading helpers that never throw.
QString get_string(const ordered& j, const char* key, const QString& def = {});
double get_number(const ordered& j, const char* key, double def = 0);
bool get_bool(const ordered& j, const char* key, bool def = false);

}  // namespace orvane::json
