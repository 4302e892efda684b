/*
 * Stores import patterns in two SQLite tables and converts them between table rows, JSON texts and
 * the in-memory structs. Constructing a PatternRepository brings the tables up to date; load_all
 * then reads each row through Row into read_pattern and attaches the compound rules, while save
 * runs the same conversions backwards inside one transaction. Nested data such as the column map,
 * rule lines and account tables travels as JSON text in ordinary columns. Each repository method
 * opens its own connection, so the path is the only state the methods share. The remaining
 * functions are stateless helpers for sub-account lookup, field labels and column letters.
 */
#include "orvane/tabrel/excel_import_pattern.h"

#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <stdexcept>

namespace tabrel {

using orvane::json::ordered;
using orvane::sql::Database;
using orvane::sql::Statement;
using orvane::sql::Transaction;

namespace {

// IF NOT EXISTS leaves an existing table untouched, so a column added here would never reach a
// database that already has pat_sheet. Later columns therefore go into kAdditive, and a new table
// passes through the same ALTER steps as an old one.
const char* const kCreateSheet =
    "CREATE TABLE IF NOT EXISTS pat_sheet ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " pat_type TEXT DEFAULT 'bank',"
    " col_map_json TEXT DEFAULT '{}',"
    " header_rows INTEGER DEFAULT 1,"
    " footer_rows INTEGER DEFAULT 0,"
    " date_format TEXT DEFAULT 'auto',"
    " nyukin_kari_kanjo TEXT DEFAULT '',"
    " nyukin_kari_hojo TEXT DEFAULT '',"
    " nyukin_kasi_kanjo TEXT DEFAULT '',"
    " nyukin_kasi_hojo TEXT DEFAULT '',"
    " nyukin_zei TEXT DEFAULT '対象外',"
    " syukin_kari_kanjo TEXT DEFAULT '',"
    " syukin_kari_hojo TEXT DEFAULT '',"
    " syukin_kasi_kanjo TEXT DEFAULT '',"
    " syukin_kasi_hojo TEXT DEFAULT '',"
    " syukin_zei TEXT DEFAULT '対象外',"
    " dup_check_mode TEXT DEFAULT 'date_amt_tekiyo',"
    " amount_col_mode TEXT DEFAULT 'split',"
    " abs_amount INTEGER DEFAULT 1,"
    " watch_folder TEXT DEFAULT '',"
    " watch_pattern TEXT DEFAULT '*.xlsx')";

// No foreign key ties pat_sheet_id to pat_sheet, so save and delete_ have to remove a pattern's
// rules themselves.
const char* const kCreateRule =
    "CREATE TABLE IF NOT EXISTS pat_compound_rule ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " pat_sheet_id INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " enabled INTEGER DEFAULT 1,"
    " keywords_json TEXT DEFAULT '[]',"
    " lines_json TEXT DEFAULT '[]',"
    " sort_order INTEGER DEFAULT 0)";

// One column that may have to be added. The ddl text names table and column again, and all three
// must agree: the first two decide whether the step runs, the ddl decides what it does.
struct Additive {
    const char* table;
    const char* column;
    const char* ddl;
};
// Each entry carries a DEFAULT, which is the value that rows stored before the column existed will
// show. For a new pat_sheet column, kSheetColumns, sheet_values, the placeholder count in save and
// read_pattern have to change together with this list.
const Additive kAdditive[] = {
    {"pat_compound_rule", "date_mode",
     "ALTER TABLE pat_compound_rule ADD COLUMN date_mode TEXT DEFAULT 'from_row'"},
    {"pat_compound_rule", "date_value",
     "ALTER TABLE pat_compound_rule ADD COLUMN date_value TEXT DEFAULT ''"},
    {"pat_sheet", "shiwake_type", "ALTER TABLE pat_sheet ADD COLUMN shiwake_type TEXT DEFAULT 'single'"},
    {"pat_sheet", "compound_kasi_mode",
     "ALTER TABLE pat_sheet ADD COLUMN compound_kasi_mode TEXT DEFAULT 'same'"},
    {"pat_sheet", "date_source", "ALTER TABLE pat_sheet ADD COLUMN date_source TEXT DEFAULT 'col'"},
    {"pat_sheet", "credit_kanjo", "ALTER TABLE pat_sheet ADD COLUMN credit_kanjo TEXT DEFAULT ''"},
    {"pat_sheet", "credit_hojo", "ALTER TABLE pat_sheet ADD COLUMN credit_hojo TEXT DEFAULT ''"},
    {"pat_sheet", "default_kari_kanjo",
     "ALTER TABLE pat_sheet ADD COLUMN default_kari_kanjo TEXT DEFAULT ''"},
    {"pat_sheet", "default_kari_hojo",
     "ALTER TABLE pat_sheet ADD COLUMN default_kari_hojo TEXT DEFAULT ''"},
    {"pat_sheet", "amount_col", "ALTER TABLE pat_sheet ADD COLUMN amount_col INTEGER DEFAULT -1"},
    {"pat_sheet", "preview_path", "ALTER TABLE pat_sheet ADD COLUMN preview_path TEXT DEFAULT ''"},
    {"pat_sheet", "enabled", "ALTER TABLE pat_sheet ADD COLUMN enabled INTEGER DEFAULT 1"},
    {"pat_sheet", "line_configs_json",
     "ALTER TABLE pat_sheet ADD COLUMN line_configs_json TEXT DEFAULT '[]'"},
    {"pat_sheet", "own_hojo_col", "ALTER TABLE pat_sheet ADD COLUMN own_hojo_col INTEGER DEFAULT -1"},
    {"pat_sheet", "own_hojo_map_json", "ALTER TABLE pat_sheet ADD COLUMN own_hojo_map_json TEXT DEFAULT '[]'"},
    {"pat_sheet", "header_texts_json", "ALTER TABLE pat_sheet ADD COLUMN header_texts_json TEXT DEFAULT '[]'"},
};

// The tables must be created before their columns are listed. The two lists are read once and not
// refreshed in the loop, which is enough because no column appears twice in kAdditive.
void ensure_schema(Database& db) {
    db.exec(kCreateSheet);
    db.exec(kCreateRule);
    const QStringList sheet_cols = db.columns("pat_sheet");
    const QStringList rule_cols = db.columns("pat_compound_rule");
    for (const Additive& a : kAdditive) {
        // Whatever is not pat_sheet is looked up among the columns of pat_compound_rule, so an
        // entry for a third table would need its own list here.
        const QStringList& have = qstrcmp(a.table, "pat_sheet") == 0 ? sheet_cols : rule_cols;
        // SQLite's ADD COLUMN has no IF NOT EXISTS form, hence this check. It ignores case because
        // SQLite column names do.
        if (have.contains(QString::fromLatin1(a.column), Qt::CaseInsensitive)) continue;
        try {
            db.exec(a.ddl);
        } catch (const orvane::sql::Error&) {
            // Added meanwhile by another connection: nothing to do.
        }
    }
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A stored text value; numbers and flags as their JSON text, null as def.
QString json_text(const ordered& d, const char* key, const QString& def) {
    auto it = d.find(key);
    if (it == d.end() || it->is_null()) return def;
    if (it->is_string()) return qs(it->get<std::string>());
    return orvane::json::dump_compact(*it);
}

// Row gives an empty text for a NULL or missing column, and that is no valid JSON. The caller's
// empty form, "{}" or "[]", stands in for it, so such a column reads as an empty container instead
// of failing.
ordered parse_stored(const QString& text, const char* empty_form) {
    return orvane::json::parse(text.isEmpty() ? QString::fromLatin1(empty_form) : text);
}

// Nulls are dropped and other non-text elements kept as their JSON text: ["a", null, 5] gives "a"
// and "5". The argument what serves only to name the column in the error.
QStringList string_list(const ordered& a, const char* what) {
    if (!a.is_array())
        throw std::runtime_error(std::string("JSONの形式が正しくありません: ") + what);
    QStringList out;
    for (const auto& v : a) {
        if (v.is_string()) out << qs(v.get<std::string>());
        else if (!v.is_null()) out << orvane::json::dump_compact(v);
    }
    return out;
}

// Object keys are column numbers written as text, so {"0":"date","2":"tekiyo"} gives 0 -> date and
// 2 -> tekiyo. A key that is no integer throws, and read_pattern lets that pass on to the caller
// of load_all. Two keys that trim to the same number leave the later one in the map.
QMap<int, QString> col_map_from_json(const QString& text) {
    const ordered j = parse_stored(text, "{}");
    if (!j.is_object()) throw std::runtime_error("JSONの形式が正しくありません: col_map_json");
    QMap<int, QString> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        bool ok = false;
        const int col = qs(it.key()).trimmed().toInt(&ok);
        if (!ok) throw std::runtime_error("列番号が正しくありません: " + it.key());
        out.insert(col, it->is_string() ? qs(it->get<std::string>())
                                        : orvane::json::dump_compact(*it));
    }
    return out;
}

// QMap iterates by ascending number, so column 2 is written before column 10, which a sort of the
// text keys would reverse.
QString col_map_to_json(const QMap<int, QString>& m) {
    ordered j = ordered::object();
    for (auto it = m.begin(); it != m.end(); ++it)
        j[std::to_string(it.key())] = it.value().toStdString();
    return orvane::json::dump_compact(j);
}

QList<LineConfig> line_configs_from_json(const QString& text) {
    const ordered j = parse_stored(text, "[]");
    if (!j.is_array()) throw std::runtime_error("JSONの形式が正しくありません: line_configs_json");
    // Elements are kept as stored, also ones that are not objects: such an
    // element concerns its own pattern only and must not hide every other one.
    QList<LineConfig> out;
    out.reserve(int(j.size()));
    for (const auto& v : j) out.append(v);
    return out;
}

QString line_configs_to_json(const QList<LineConfig>& l) {
    ordered j = ordered::array();
    for (const auto& c : l) j.push_back(c);
    return orvane::json::dump_compact(j);
}

}  // namespace

// Lenient where col_map_from_json is strict: anything but an array gives an empty table instead of
// an error. The order of the entries is kept, because own_hojo_for takes the first match.
QList<QPair<QString, QString>> own_hojo_map_from_json(const ordered& j) {
    QList<QPair<QString, QString>> out;
    if (!j.is_array()) return out;
    for (const auto& v : j) {
        if (!v.is_object()) continue;
        out.append({orvane::json::get_string(v, "value"), orvane::json::get_string(v, "hojo")});
    }
    return out;
}

ordered own_hojo_map_to_json(const QList<QPair<QString, QString>>& m) {
    ordered j = ordered::array();
    for (const auto& [value, hojo] : m) {
        ordered e = ordered::object();
        e["value"] = value.toStdString();
        e["hojo"] = hojo.toStdString();
        j.push_back(e);
    }
    return j;
}

// Only trailing empties go; those in between stay, so an index in the result is still the column
// index. {" 日付 ", "", "摘要", " "} becomes {"日付", "", "摘要"}.
QStringList header_texts_of(const QStringList& cells) {
    QStringList out;
    for (const QString& c : cells) out << c.trimmed();
    while (!out.isEmpty() && out.back().isEmpty()) out.removeLast();
    return out;
}

QStringList header_texts_from_json(const ordered& j) {
    QStringList out;
    if (!j.is_array()) return out;
    // An element that is no text becomes an empty text instead of being skipped, since skipping it
    // would shift every later header to the wrong column.
    for (const auto& v : j) out << (v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString());
    return header_texts_of(out);
}

ordered header_texts_to_json(const QStringList& texts) {
    ordered j = ordered::array();
    for (const QString& t : texts) j.push_back(t.toStdString());
    return j;
}

// Both sides are trimmed before and after match_form, so blanks at the ends never decide a match.
// The first matching entry settles the result: if it has a blank sub-account the answer is
// nothing, even when a later entry lists the same value with one. The sub-account itself is
// returned as stored, untrimmed.
std::optional<QString> own_hojo_for(const ImportPattern& p, const QString& value) {
    const QString v = orvane::text::match_form(value.trimmed()).trimmed();
    for (const auto& [listed, hojo] : p.own_hojo_map)
        if (orvane::text::match_form(listed.trimmed()).trimmed() == v)
            // Listed without a sub-account: no own account, as an unlisted value.
            return hojo.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(hojo);
    return std::nullopt;
}

namespace {

QString lines_to_json(const QList<CompoundLine>& lines) {
    ordered j = ordered::array();
    for (const auto& l : lines) j.push_back(compound_line_to_json(l));
    return orvane::json::dump_compact(j);
}

// Stricter than line_configs_from_json: an element that is no object throws, because each one has
// to be turned into a CompoundLine here instead of being carried along as stored.
QList<CompoundLine> lines_from_json(const QString& text) {
    const ordered j = parse_stored(text, "[]");
    if (!j.is_array()) throw std::runtime_error("JSONの形式が正しくありません: lines_json");
    QList<CompoundLine> out;
    for (const auto& v : j) {
        if (!v.is_object()) throw std::runtime_error("JSONの形式が正しくありません: lines_json");
        out.append(_load_compound_line(v));
    }
    return out;
}

// Reads by column name; a column missing from an older table gives def.
class Row {
public:
    // Keeps a reference and reads whatever row the statement stands on at the moment of the call.
    // One Row can thus be made before the first step and serve the whole loop.
    explicit Row(const Statement& st) : st_(st) {}
    QString text(const char* col, const QString& def = {}) const {
        const int i = st_.column_index(col);
        // A NULL and a column the table does not have are treated alike.
        return (i < 0 || st_.is_null(i)) ? def : st_.text(i);
    }
    // Empty or missing text reads as def (columns added later).
    QString text_or(const char* col, const QString& def) const {
        const QString v = text(col);
        return v.isEmpty() ? def : v;
    }
    // Only NULL or a missing column gives def; a stored 0 is returned as 0, which matters for
    // flags such as enabled, where def is 1.
    qint64 integer(const char* col, qint64 def) const {
        const int i = st_.column_index(col);
        return (i < 0 || st_.is_null(i)) ? def : st_.integer(i);
    }

private:
    // Not owned: the statement must outlive this object.
    const Statement& st_;
};

// The 35 stored columns other than id, in table order.
const char* const kSheetColumns =
    "name, pat_type, col_map_json, header_rows, footer_rows, date_format,"
    " nyukin_kari_kanjo, nyukin_kari_hojo, nyukin_kasi_kanjo, nyukin_kasi_hojo, nyukin_zei,"
    " syukin_kari_kanjo, syukin_kari_hojo, syukin_kasi_kanjo, syukin_kasi_hojo, syukin_zei,"
    " dup_check_mode, amount_col_mode, abs_amount, watch_folder, watch_pattern,"
    " shiwake_type, compound_kasi_mode, date_source, credit_kanjo, credit_hojo,"
    " default_kari_kanjo, default_kari_hojo, amount_col, preview_path, enabled,"
    " line_configs_json, own_hojo_col, own_hojo_map_json, header_texts_json";

// Empty texts are stored as '' (never NULL, which NOT NULL columns refuse).
QVariant t(const QString& s) { return s.isNull() ? QString(QLatin1String("")) : s; }

// The values are bound by position, so their order must be exactly that of kSheetColumns. Swapping
// two of them would raise no error and store texts in the wrong columns. The id is left out, and
// save appends it for an update.
QVariantList sheet_values(const ImportPattern& p) {
    return {t(p.name),
            t(p.pat_type),
            col_map_to_json(p.col_map),
            p.header_rows,
            p.footer_rows,
            t(p.date_format),
            t(p.nyukin_kari_kanjo),
            t(p.nyukin_kari_hojo),
            t(p.nyukin_kasi_kanjo),
            t(p.nyukin_kasi_hojo),
            t(p.nyukin_zei),
            t(p.syukin_kari_kanjo),
            t(p.syukin_kari_hojo),
            t(p.syukin_kasi_kanjo),
            t(p.syukin_kasi_hojo),
            t(p.syukin_zei),
            t(p.dup_check_mode),
            t(p.amount_col_mode),
            p.abs_amount ? 1 : 0,
            t(p.watch_folder),
            t(p.watch_pattern),
            t(p.shiwake_type),
            t(p.compound_kasi_mode),
            t(p.date_source),
            t(p.credit_kanjo),
            t(p.credit_hojo),
            t(p.default_kari_kanjo),
            t(p.default_kari_hojo),
            p.amount_col,
            t(p.preview_path),
            p.enabled ? 1 : 0,
            line_configs_to_json(p.line_configs),
            p.own_hojo_col,
            orvane::json::dump_compact(own_hojo_map_to_json(p.own_hojo_map)),
            orvane::json::dump_compact(header_texts_to_json(p.header_texts))};
}

ImportPattern read_pattern(const Row& r) {
    // A default-constructed pattern supplies the fallback values, so they are written down once,
    // in the struct.
    const ImportPattern d;
    ImportPattern p;
    p.id = r.integer("id", 0);
    p.name = r.text("name");
    // The texts of the base table are read without a fallback, so a NULL pat_type gives an empty
    // text and not "bank". The columns from shiwake_type on mostly use text_or, where NULL or
    // empty gives the struct's value, for example "single".
    p.pat_type = r.text("pat_type");
    p.col_map = col_map_from_json(r.text("col_map_json"));
    p.header_rows = int(r.integer("header_rows", d.header_rows));
    p.footer_rows = int(r.integer("footer_rows", d.footer_rows));
    p.date_format = r.text("date_format");
    p.nyukin_kari_kanjo = r.text("nyukin_kari_kanjo");
    p.nyukin_kari_hojo = r.text("nyukin_kari_hojo");
    p.nyukin_kasi_kanjo = r.text("nyukin_kasi_kanjo");
    p.nyukin_kasi_hojo = r.text("nyukin_kasi_hojo");
    p.nyukin_zei = r.text("nyukin_zei");
    p.syukin_kari_kanjo = r.text("syukin_kari_kanjo");
    p.syukin_kari_hojo = r.text("syukin_kari_hojo");
    p.syukin_kasi_kanjo = r.text("syukin_kasi_kanjo");
    p.syukin_kasi_hojo = r.text("syukin_kasi_hojo");
    p.syukin_zei = r.text("syukin_zei");
    p.dup_check_mode = r.text("dup_check_mode");
    p.amount_col_mode = r.text("amount_col_mode");
    p.abs_amount = r.integer("abs_amount", 1) != 0;
    p.watch_folder = r.text("watch_folder");
    p.watch_pattern = r.text("watch_pattern");
    p.shiwake_type = r.text_or("shiwake_type", d.shiwake_type);
    p.compound_kasi_mode = r.text_or("compound_kasi_mode", d.compound_kasi_mode);
    p.date_source = r.text_or("date_source", d.date_source);
    p.credit_kanjo = r.text_or("credit_kanjo", d.credit_kanjo);
    p.credit_hojo = r.text_or("credit_hojo", d.credit_hojo);
    p.default_kari_kanjo = r.text_or("default_kari_kanjo", d.default_kari_kanjo);
    p.default_kari_hojo = r.text_or("default_kari_hojo", d.default_kari_hojo);
    p.amount_col = int(r.integer("amount_col", -1));
    p.preview_path = r.text_or("preview_path", d.preview_path);
    p.enabled = r.integer("enabled", 1) != 0;
    // As with col_map_json, a text that does not parse or is no array throws out of this function
    // and ends load_all. The two blocks that follow catch their errors, so there the pattern still
    // loads with an empty list.
    p.line_configs = line_configs_from_json(r.text("line_configs_json"));
    p.own_hojo_col = int(r.integer("own_hojo_col", -1));
    try {
        p.own_hojo_map = own_hojo_map_from_json(parse_stored(r.text("own_hojo_map_json"), "[]"));
    } catch (const std::exception&) {
        // An unreadable table chooses no sub-account: every row of such a file is counted.
    }
    try {
        p.header_texts = header_texts_from_json(parse_stored(r.text("header_texts_json"), "[]"));
    } catch (const std::exception&) {
        // Without them the header stays where header_rows puts it.
    }
    return p;
}

// Neither pat_sheet_id nor sort_order is kept: load_all selects by the first and sorts by the
// second, so the place in compound_rules carries the order from then on.
CompoundRule read_compound_rule(const Row& r) {
    CompoundRule c;
    c.id = r.integer("id", 0);
    c.name = r.text("name");
    c.enabled = r.integer("enabled", 1) != 0;
    c.keywords = string_list(parse_stored(r.text("keywords_json"), "[]"), "keywords_json");
    c.lines = lines_from_json(r.text("lines_json"));
    c.date_mode = r.text_or("date_mode", QStringLiteral("from_row"));
    c.date_value = r.text("date_value");
    return c;
}

}  // namespace

PatternNotFoundError::PatternNotFoundError()
    : std::runtime_error("パターンが見つかりません（削除されています）") {}

// For callers that know only account names: the sub-account half of every pair is passed empty,
// and the decision itself is left to own_account_of, as in the overload below.
OwnAccount own_account(const QString& nyukin_kari, const QString& nyukin_kasi, const QString& syukin_kari,
                       const QString& syukin_kasi, const QList<LineConfig>& line_configs, const QString& pat_type) {
    return orvane::own_account_of({nyukin_kari, {}}, {nyukin_kasi, {}}, {syukin_kari, {}}, {syukin_kasi, {}},
                                  line_configs, pat_type);
}

OwnAccount own_account(const ImportPattern& p) {
    // Only the sub-accounts of the table are handed over, not the values that choose them. Entries
    // with an empty sub-account are passed on too.
    QStringList own_hojo;
    for (const auto& [value, hojo] : p.own_hojo_map) own_hojo << hojo;
    return orvane::own_account_of({p.nyukin_kari_kanjo, p.nyukin_kari_hojo}, {p.nyukin_kasi_kanjo, p.nyukin_kasi_hojo},
                                  {p.syukin_kari_kanjo, p.syukin_kari_hojo}, {p.syukin_kasi_kanjo, p.syukin_kasi_hojo},
                                  p.line_configs, p.pat_type, own_hojo);
}

// Only the pattern is filled in. The keys of the import run keep their defaults until the caller
// sets them; an empty selected_sheets, for instance, means every sheet.
PatternMap to_pattern_map(const ImportPattern& p) {
    PatternMap m;
    m.pattern = p;
    return m;
}

QString field_label(const QString& key) {
    for (const auto& f : FIELD_CHOICES)
        if (key == QLatin1String(f.key)) return QString::fromUtf8(f.label);
    // The labels are Japanese text and need fromUtf8; the keys and colours are plain ASCII, for
    // which Latin-1 is enough.
    return {};
}

QString field_color(const QString& key) {
    for (const auto& f : FIELD_CHOICES)
        if (key == QLatin1String(f.key)) return QString::fromLatin1(f.color);
    return {};
}

QString _cl(qint64 idx) {
    QString out;
    // The letters have no zero digit, which is why 1 is taken off after each division. For 27: 27
    // % 26 = 1 gives "B", 27 / 26 - 1 = 0 gives "A" in front, and the next n is -1, so the result
    // is "AB". Likewise 701 gives "ZZ". A negative index never enters the loop.
    for (qint64 n = idx; n >= 0; n = n / 26 - 1) out.prepend(QChar(u'A' + int(n % 26)));
    return out;
}

CompoundLine _load_compound_line(const ordered& d) {
    CompoundLine l;
    // The presence of "side" alone selects the older form, and any keys of the 9-key form in the
    // same object are then ignored.
    if (d.contains("side")) {
        // A null side counts as "kari", and any text other than "kari" lands on the credit side
        // below. The side not named keeps the struct's defaults: {"side":"kasi","kanjo_name":"売上"}
        // gives kasi_kanjo 売上, an empty kari_kanjo and amount_mode "fixed".
        const QString side = json_text(d, "side", QStringLiteral("kari"));
        const QString kanjo = json_text(d, "kanjo_name", {});
        const QString hojo = json_text(d, "hojo_name", {});
        const QString zei = json_text(d, "zei_kubun", QStringLiteral("対象外"));
        l.amount_mode = json_text(d, "amount_mode", QStringLiteral("fixed"));
        l.amount_expr = json_text(d, "amount_expr", {});
        l.tekiyo = json_text(d, "tekiyo", {});
        if (side == QLatin1String("kari")) {
            l.kari_kanjo = kanjo;
            l.kari_hojo = hojo;
            l.kari_zei = zei;
        } else {
            l.kasi_kanjo = kanjo;
            l.kasi_hojo = hojo;
            l.kasi_zei = zei;
        }
        return l;
    }
    // Each field passes its present value as the fallback, so a missing or null key leaves the
    // default of CompoundLine in place.
    l.kari_kanjo = json_text(d, "kari_kanjo", l.kari_kanjo);
    l.kari_hojo = json_text(d, "kari_hojo", l.kari_hojo);
    l.kari_zei = json_text(d, "kari_zei", l.kari_zei);
    l.kasi_kanjo = json_text(d, "kasi_kanjo", l.kasi_kanjo);
    l.kasi_hojo = json_text(d, "kasi_hojo", l.kasi_hojo);
    l.kasi_zei = json_text(d, "kasi_zei", l.kasi_zei);
    l.amount_mode = json_text(d, "amount_mode", l.amount_mode);
    l.amount_expr = json_text(d, "amount_expr", l.amount_expr);
    l.tekiyo = json_text(d, "tekiyo", l.tekiyo);
    return l;
}

// There is no "side" key here, so a line read in the older form is stored in the 9-key form at the
// next save. Keys that CompoundLine does not know are not carried over, unlike those of a
// LineConfig.
ordered compound_line_to_json(const CompoundLine& l) {
    ordered j = ordered::object();
    j["kari_kanjo"] = l.kari_kanjo.toStdString();
    j["kari_hojo"] = l.kari_hojo.toStdString();
    j["kari_zei"] = l.kari_zei.toStdString();
    j["kasi_kanjo"] = l.kasi_kanjo.toStdString();
    j["kasi_hojo"] = l.kasi_hojo.toStdString();
    j["kasi_zei"] = l.kasi_zei.toStdString();
    j["amount_mode"] = l.amount_mode.toStdString();
    j["amount_expr"] = l.amount_expr.toStdString();
    j["tekiyo"] = l.tekiyo.toStdString();
    return j;
}

PatternRepository::PatternRepository(const QString& db_path) : db_path_(db_path) {
    Database db = Database::open(db_path_);
    // Needed before save, whose statements name every column. Reading would cope with missing
    // columns through Row.
    ensure_schema(db);
}

QList<ImportPattern> PatternRepository::load_all() const {
    Database db = Database::open(db_path_);
    QList<ImportPattern> out;
    {
        // SELECT * lets Row look columns up by name, so their order in the table does not matter.
        Statement st = db.prepare("SELECT * FROM pat_sheet ORDER BY id");
        const Row row(st);
        while (st.step()) out.append(read_pattern(row));
    }
    // Prepared once and run again for each pattern. Rules with equal sort_order fall back to id,
    // which keeps their order stable.
    Statement st = db.prepare(
        "SELECT * FROM pat_compound_rule WHERE pat_sheet_id = ? ORDER BY sort_order, id");
    const Row row(st);
    for (ImportPattern& p : out) {
        st.bind(1, p.id);
        while (st.step()) p.compound_rules.append(read_compound_rule(row));
        // SQLite refuses a new bind on a statement that has been stepped and not reset, so the
        // next pattern depends on this.
        st.reset();
    }
    return out;
}

// An id of 0 inserts and any other id updates. The compound rules are then rewritten in the same
// transaction, so a pattern is never stored with only part of its rules.
qint64 PatternRepository::save(ImportPattern& p) const {
    Database db = Database::open(db_path_);
    Transaction tx(db, true);
    qint64 id = p.id;
    if (id == 0) {
        // 34 times "?," and a final "?" make 35 placeholders, one for each name in kSheetColumns
        // and each value of sheet_values.
        db.execute(QStringLiteral("INSERT INTO pat_sheet (%1) VALUES (%2)")
                       .arg(QLatin1String(kSheetColumns), QStringLiteral("?,").repeated(34) + "?"),
                   sheet_values(p));
        id = db.last_insert_id();
    } else {
        QString set = QLatin1String(kSheetColumns);
        // Turns the column list into assignments: "name, pat_type, ..." becomes "name=?,
        // pat_type=?, ...". The last name has no comma after it, so its "=?" comes from the format
        // string in the UPDATE.
        set.replace(QLatin1Char(','), QStringLiteral("=?,"));
        QVariantList params = sheet_values(p);
        // The id goes last because the placeholder of the WHERE clause follows those of all the
        // columns.
        params << id;
        // SQLite counts matched rows even when no value changes, so saving an unmodified pattern
        // does not give 0. Zero means that no row has this id.
        if (db.execute(QStringLiteral("UPDATE pat_sheet SET %1=? WHERE id=?").arg(set), params) == 0) {
            tx.rollback();
            throw PatternNotFoundError();
        }
    }
    // The rules are replaced as a whole instead of compared one by one, which also covers removed
    // and reordered ones. The inserted rows receive new ids, since c.id is not among the columns
    // written.
    db.execute("DELETE FROM pat_compound_rule WHERE pat_sheet_id = ?", {id});
    Statement ins = db.prepare(
        "INSERT INTO pat_compound_rule (pat_sheet_id, name, enabled, keywords_json, lines_json,"
        " sort_order, date_mode, date_value) VALUES (?,?,?,?,?,?,?,?)");
    // The list position is stored as sort_order, and load_all sorts by it, so the user's order
    // survives.
    for (int i = 0; i < p.compound_rules.size(); ++i) {
        const CompoundRule& c = p.compound_rules[i];
        ins.bind(1, id)
            .bind(2, t(c.name))
            .bind(3, qint64(c.enabled ? 1 : 0))
            .bind(4, orvane::json::string_list_to_json(c.keywords))
            .bind(5, lines_to_json(c.lines))
            .bind(6, qint64(i))
            .bind(7, t(c.date_mode))
            .bind(8, t(c.date_value))
            .run();
        // Makes the statement ready for the binds of the next rule.
        ins.reset();
    }
    tx.commit();
    p.id = id;  // only once stored, so a failed save leaves a new record new
    return id;
}

// Both deletes share one transaction, so neither a pattern without its rules nor rules without
// their pattern can remain. An id that does not exist deletes nothing and, unlike in save, is not
// reported.
void PatternRepository::delete_(qint64 pat_id) const {
    Database db = Database::open(db_path_);
    Transaction tx(db, true);
    db.execute("DELETE FROM pat_compound_rule WHERE pat_sheet_id = ?", {pat_id});
    db.execute("DELETE FROM pat_sheet WHERE id = ?", {pat_id});
    tx.commit();
}

}  // namespace tabrel
