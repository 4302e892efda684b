/*
 * Converts between JSON text, ordered_json values, QVariant trees and Qt's own document type. Text
 * that is read passes nesting_depth first, a plain loop over the bytes, so the recursive functions
 * behind it meet parsed values of bounded depth only. One-line output goes through a writer of its
 * own because nlohmann's one-line dump puts no space after separators. The functions keep no state
 * between calls.
 */
#include "orvane/platform/json_util.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <stdexcept>

namespace orvane::json {

QString dump_pretty(const ordered& j) {
    // The replace handler puts U+FFFD where a string holds invalid UTF-8; the default handler
    // would throw instead.
    return QString::fromStdString(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {
void write_string(std::string& out, const std::string& s, bool ascii) {
    out += '"';
    // Let nlohmann escape control characters and quotes, then keep non-ASCII raw.
    std::string esc = nlohmann::json(s).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
    // dump returns the text with its own quotes, and this copies what lies between them: "ab"
    // dumps to 4 characters, of which 2 are taken from index 1. An empty string dumps to two
    // quotes, so nothing is copied.
    out.append(esc, 1, esc.size() - 2);
    out += '"';
}

// Appends j to out, calling itself for the members of objects and arrays. {"a":[1,2]} comes out as
// {"a": [1, 2]}.
void write(std::string& out, const ordered& j, bool ascii) {
    switch (j.type()) {
    case ordered::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            // The separator goes before each member but the first, so none trails and an empty
            // object stays {}.
            if (!first) out += ", ";
            first = false;
            write_string(out, it.key(), ascii);
            out += ": ";
            write(out, it.value(), ascii);
        }
        out += '}';
        break;
    }
    case ordered::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& v : j) {
            if (!first) out += ", ";
            first = false;
            write(out, v, ascii);
        }
        out += ']';
        break;
    }
    case ordered::value_t::string: write_string(out, j.get_ref<const std::string&>(), ascii); break;
    // Numbers, booleans and null hold no separators, so nlohmann's text serves as it is; a NaN or
    // infinite number becomes null.
    default: out += j.dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace); break;
    }
}
}  // namespace

QString dump_compact(const ordered& j) {
    std::string out;
    write(out, j, false);
    return QString::fromStdString(out);
}

QString dump_compact_ascii(const ordered& j) {
    std::string out;
    write(out, j, true);
    return QString::fromStdString(out);
}

// Counts brackets without checking that their kinds match. Going byte by byte is sound in UTF-8,
// since the bytes of multi-byte characters never equal a quote, backslash or bracket. In
// [{"a":"]"}] the bracket within the string is passed over and the result is 2.
int nesting_depth(const QByteArray& utf8, int limit) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    const char* p = utf8.constData();
    const char* const end = p + utf8.size();
    for (; p < end; ++p) {
        const char c = *p;
        if (in_string) {
            if (c == '\\') {
                // Steps over the escaped character, so that \" does not end the string. The bound
                // matters when a backslash is the last byte.
                if (p + 1 < end) ++p;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                // The result is then limit + 1, enough for a caller that compares with the limit,
                // and the rest of a hostile or huge text is not scanned.
                if (deepest > limit) return deepest;
            }
            break;
        case ']':
        case '}':
            // A surplus closing bracket must not take the count below zero, or the openings after
            // it would be counted too low. Refusing such text is left to the parser.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return deepest;
}

ordered parse(const QByteArray& utf8) {
    // A depth of exactly MAX_DEPTH still passes.
    if (nesting_depth(utf8) > MAX_DEPTH)
        throw std::runtime_error("JSONを読み込めませんでした: 入れ子が深すぎます");
    try {
        return ordered::parse(utf8.begin(), utf8.end());
    } catch (const std::exception& e) {
        // nlohmann's exception is rethrown as the same type as the depth error, so callers need to
        // catch one type only.
        throw std::runtime_error(std::string("JSONを読み込めませんでした: ") + e.what());
    }
}

std::optional<QJsonDocument> parse_document(const QByteArray& utf8) {
    if (nesting_depth(utf8) > MAX_DEPTH) return std::nullopt;
    QJsonParseError err{};
    // Qt takes only an object or array at the top level, so a bare number or string gives nullopt
    // here although parse accepts it.
    QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    if (err.error != QJsonParseError::NoError) return std::nullopt;
    return doc;
}

ordered parse(const QString& text) { return parse(text.toUtf8()); }

QString string_list_to_json(const QStringList& list) {
    // Created as an array so that an empty list is written as [] and not as null.
    ordered a = ordered::array();
    for (const QString& s : list) a.push_back(s.toStdString());
    return dump_compact(a);
}

QStringList string_list_from_json(const QString& text) {
    QStringList out;
    if (text.trimmed().isEmpty()) return out;
    try {
        ordered j = parse(text);
        if (!j.is_array()) return out;
        // Nulls are dropped and other values that are not strings are kept as JSON text: ["a", 1,
        // null, [2]] gives "a", "1" and "[2]".
        for (const auto& v : j) {
            if (v.is_string()) out << QString::fromStdString(v.get<std::string>());
            else if (!v.is_null()) out << QString::fromStdString(v.dump());
        }
    } catch (...) {
    }
    return out;
}

ordered from_variant(const QVariant& v) {
    // Has to come before the switch: a typed variant without a value would otherwise convert to 0,
    // false or an empty string.
    if (!v.isValid() || v.isNull()) return nullptr;
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long: return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: return v.toDouble();
    case QMetaType::QString: return v.toString().toStdString();
    case QMetaType::QStringList: {
        ordered a = ordered::array();
        for (const QString& s : v.toStringList()) a.push_back(s.toStdString());
        return a;
    }
    case QMetaType::QVariantList: {
        ordered a = ordered::array();
        for (const QVariant& x : v.toList()) a.push_back(from_variant(x));
        return a;
    }
    case QMetaType::QVariantMap: {
        ordered o = ordered::object();
        const QVariantMap m = v.toMap();
        // QVariantMap iterates in key order, so the object's keys come out sorted.
        for (auto it = m.begin(); it != m.end(); ++it) o[it.key().toStdString()] = from_variant(it.value());
        return o;
    }
    // Other types are stored as their string form, which is empty for a type that has no
    // conversion to a string.
    default: return v.toString().toStdString();
    }
}

QVariant to_variant(const ordered& j) {
    switch (j.type()) {
    case ordered::value_t::null: return QVariant();
    case ordered::value_t::boolean: return j.get<bool>();
    case ordered::value_t::number_integer: return qint64(j.get<int64_t>());
    case ordered::value_t::number_unsigned: return qint64(j.get<uint64_t>());
    case ordered::value_t::number_float: return j.get<double>();
    case ordered::value_t::string: return QString::fromStdString(j.get<std::string>());
    case ordered::value_t::array: {
        QVariantList l;
        for (const auto& x : j) l.append(to_variant(x));
        return l;
    }
    case ordered::value_t::object: {
        // The map sorts by key, so the key order of the JSON object does not survive this
        // conversion.
        QVariantMap m;
        for (auto it = j.begin(); it != j.end(); ++it) m.insert(QString::fromStdString(it.key()), to_variant(it.value()));
        return m;
    }
    default: return QVariant();
    }
}

QString get_string(const ordered& j, const char* key, const QString& def) {
    if (!j.is_object()) return def;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return def;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // A value of another type comes back as its JSON text: 5 as "5", true as "true".
    return QString::fromStdString(it->dump());
}

double get_number(const ordered& j, const char* key, double def) {
    if (!j.is_object()) return def;
    auto it = j.find(key);
    // Numbers written as strings are not converted: "3" gives def.
    if (it == j.end() || !it->is_number()) return def;
    return it->get<double>();
}

bool get_bool(const ordered& j, const char* key, bool def) {
    if (!j.is_object()) return def;
    auto it = j.find(key);
    // Only true and false count; 0, 1 and "true" give def.
    if (it == j.end() || !it->is_boolean()) return def;
    return it->get<bool>();
}

}  // namespace orvane::json
