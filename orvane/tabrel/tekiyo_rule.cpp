/*
 * Keeps the keyword rules of the tekiyo_rule table in SQLite and carries their changes over to the
 * converted lines in conv_shiwake. Rows become TekiyoRule values through RuleColumns and
 * read_rule, and go back through rule_values, whose order both the INSERT and the UPDATE rely on.
 * A save runs in one transaction in a fixed order: the changes for existing lines are worked out
 * against the rule still stored, then the rule is written, then the lines are updated. Around
 * this, helpers split and join keyword lists and find a rule that an earlier one always beats.
 */
#include "orvane/tabrel/tekiyo_rule.h"

#include "orvane/core/export_unit.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <QSet>
#include <algorithm>

namespace tabrel {

using orvane::sql::Database;
using orvane::sql::Statement;
using orvane::sql::Transaction;

namespace {

// Only the base columns stand here; the later ones come from kAdditive. IF NOT EXISTS leaves an
// existing table as it is, so a column added only to this text would never reach a database that
// already has the table. AUTOINCREMENT keeps the id of a deleted rule from being given out again,
// which matters because conv_shiwake lines refer to rules by id.
const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS tekiyo_rule ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " pat_sheet_id INTEGER DEFAULT 0,"
    " name TEXT NOT NULL,"
    " enabled INTEGER DEFAULT 1,"
    " keywords_json TEXT DEFAULT '[]',"
    " direction TEXT DEFAULT 'both',"
    " kari_kanjo_name TEXT DEFAULT '',"
    " kari_hojo_name TEXT DEFAULT '',"
    " kasi_kanjo_name TEXT DEFAULT '',"
    " kasi_hojo_name TEXT DEFAULT '',"
    " zei_kubun TEXT DEFAULT '対象外',"
    " sort_order INTEGER DEFAULT 0)";

// The column to look for and the statement that adds it. Both must name the same column, or the
// check would never find it and the ALTER would be tried on each call.
struct Additive {
    const char* column;
    const char* ddl;
};
// SQLite gives existing rows the DEFAULT named here, so -1 and '' have to go on meaning "not set"
// for rules stored before the column existed.
const Additive kAdditive[] = {
    {"tekiyo_replace", "ALTER TABLE tekiyo_rule ADD COLUMN tekiyo_replace TEXT DEFAULT ''"},
    {"tekiyo2_replace", "ALTER TABLE tekiyo_rule ADD COLUMN tekiyo2_replace TEXT DEFAULT ''"},
    {"amount_col", "ALTER TABLE tekiyo_rule ADD COLUMN amount_col INTEGER DEFAULT -1"},
    {"tekiyo_col", "ALTER TABLE tekiyo_rule ADD COLUMN tekiyo_col INTEGER DEFAULT -1"},
    {"kari_zei_kubun", "ALTER TABLE tekiyo_rule ADD COLUMN kari_zei_kubun TEXT DEFAULT ''"},
    {"kasi_zei_kubun", "ALTER TABLE tekiyo_rule ADD COLUMN kasi_zei_kubun TEXT DEFAULT ''"},
};

void ensure_schema(Database& db) {
    db.exec(kCreate);
    // Read after the CREATE, so a new table reports its base columns and then receives the
    // additive ones by the same path as an old table.
    const QStringList have = db.columns("tekiyo_rule");
    for (const Additive& a : kAdditive) {
        if (have.contains(QString::fromLatin1(a.column), Qt::CaseInsensitive)) continue;
        try {
            db.exec(a.ddl);
        } catch (const orvane::sql::Error&) {
            // Already there (another connection added it): nothing to do.
        }
    }
}

// The common form, an array of plain strings (no escapes, no control
// characters), read without the JSON parser: a client's thousand rules are
// read at the start of every import. Anything else is left to the parser.
std::optional<QStringList> _plain_string_array(QStringView text) {
    // The four blanks JSON allows between tokens, fewer than QChar::isSpace accepts. Any other
    // blank there makes the quick reading give up and leaves the text to the parser.
    auto blank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skip = [&] {
        while (i < n && blank(text[i])) ++i;
    };
    skip();
    if (i == n || text[i] != u'[') return std::nullopt;
    ++i;
    skip();
    QStringList out;
    // An empty array is a result, not a refusal: the caller gets an empty list and does not run
    // the parser.
    if (i < n && text[i] == u']') {
        ++i;
    } else {
        for (;;) {
            if (i == n || text[i] != u'"') return std::nullopt;
            // Steps past the opening quote, so that start is the first character of the string and
            // the slice taken below leaves both quotes out.
            const qsizetype start = ++i;
            while (i < n && text[i] != u'"') {
                // A backslash would need unescaping, and a raw control character is not valid
                // inside a JSON string, so the parser decides on both.
                if (text[i] == u'\\' || text[i].unicode() < 0x20) return std::nullopt;
                ++i;
            }
            if (i == n) return std::nullopt;
            out << text.sliced(start, i - start).toString();
            ++i;
            skip();
            // After a comma the loop demands another opening quote. For ["a", "b"] this gives a
            // and b, while ["a",] is refused at the top of the loop.
            if (i < n && text[i] == u',') {
                ++i;
                skip();
                continue;
            }
            if (i < n && text[i] == u']') {
                ++i;
                break;
            }
            return std::nullopt;
        }
    }
    skip();
    // Text after the closing bracket means this was not one plain array, so what was collected is
    // thrown away.
    if (i != n) return std::nullopt;
    return out;
}

// Never fails on a bad stored value: blank text, broken JSON and anything but an array give an
// empty list, and the rule still loads, only without keywords. The quick reader goes first and the
// parser sees just what that one refuses.
QStringList keywords_from_json(const QString& text) {
    QStringList out;
    if (text.trimmed().isEmpty()) return out;
    if (std::optional<QStringList> plain = _plain_string_array(text)) return *plain;
    orvane::json::ordered j;
    try {
        j = orvane::json::parse(text);
    } catch (const std::exception&) {
        return out;
    }
    if (!j.is_array()) return out;
    for (const auto& v : j) {
        // Strings are taken as they are, other values as their compact JSON, and nulls are
        // dropped: [12, "a", null] gives "12" and "a".
        if (v.is_string()) out << QString::fromStdString(v.get<std::string>());
        else if (!v.is_null()) out << orvane::json::dump_compact(v);
    }
    return out;
}

// Column positions of one result, looked up by name once per query; -1 when
// an additive column is missing from an older table.
struct RuleColumns {
    int id, pat_sheet_id, name, enabled, keywords_json, direction, kari_kanjo_name,
        kari_hojo_name, kasi_kanjo_name, kasi_hojo_name, zei_kubun, sort_order, tekiyo_replace,
        tekiyo2_replace, amount_col, tekiyo_col, kari_zei_kubun, kasi_zei_kubun;

    // Positions are looked up by name because the queries use SELECT *, where the order depends on
    // how the table grew: additive columns stand after the base ones in the order they were added.
    explicit RuleColumns(const Statement& st)
        : id(st.column_index("id")),
          pat_sheet_id(st.column_index("pat_sheet_id")),
          name(st.column_index("name")),
          enabled(st.column_index("enabled")),
          keywords_json(st.column_index("keywords_json")),
          direction(st.column_index("direction")),
          kari_kanjo_name(st.column_index("kari_kanjo_name")),
          kari_hojo_name(st.column_index("kari_hojo_name")),
          kasi_kanjo_name(st.column_index("kasi_kanjo_name")),
          kasi_hojo_name(st.column_index("kasi_hojo_name")),
          zei_kubun(st.column_index("zei_kubun")),
          sort_order(st.column_index("sort_order")),
          tekiyo_replace(st.column_index("tekiyo_replace")),
          tekiyo2_replace(st.column_index("tekiyo2_replace")),
          amount_col(st.column_index("amount_col")),
          tekiyo_col(st.column_index("tekiyo_col")),
          kari_zei_kubun(st.column_index("kari_zei_kubun")),
          kasi_zei_kubun(st.column_index("kasi_zei_kubun")) {}
};

QString text_at(const Statement& st, int i) { return i < 0 ? QString() : st.text(i); }
// A column whose few values repeat down the rules (accounts, taxes, directions).
QString text_at(const Statement& st, int i, orvane::sql::TextPool& pool) {
    return i < 0 ? QString() : pool.get(i, st.utf8(i));
}
// The default covers both a missing column and a stored NULL. For amount_col this keeps "not set"
// at -1; falling back to 0 would name a real column position.
qint64 int_at(const Statement& st, int i, qint64 def) {
    return (i < 0 || st.is_null(i)) ? def : st.integer(i);
}

TekiyoRule read_rule(const Statement& st, const RuleColumns& c, orvane::sql::TextPool& pool) {
    TekiyoRule r;
    r.id = int_at(st, c.id, 0);
    r.pat_sheet_id = int_at(st, c.pat_sheet_id, 0);
    r.name = text_at(st, c.name);
    // A NULL counts as disabled here, although the table's own default for a row inserted without
    // a value is 1.
    r.enabled = int_at(st, c.enabled, 0) != 0;
    r.keywords = keywords_from_json(text_at(st, c.keywords_json));
    r.direction = text_at(st, c.direction, pool);
    r.kari_kanjo_name = text_at(st, c.kari_kanjo_name, pool);
    r.kari_hojo_name = text_at(st, c.kari_hojo_name, pool);
    r.kasi_kanjo_name = text_at(st, c.kasi_kanjo_name, pool);
    r.kasi_hojo_name = text_at(st, c.kasi_hojo_name, pool);
    r.zei_kubun = text_at(st, c.zei_kubun, pool);
    // Only the common tax is filled in. The two side taxes further down stay empty when unset,
    // because gives() reads an empty side as "use the common one".
    if (r.zei_kubun.isEmpty()) r.zei_kubun = QStringLiteral("対象外");
    r.sort_order = int(int_at(st, c.sort_order, 0));
    r.tekiyo_replace = text_at(st, c.tekiyo_replace);
    r.tekiyo2_replace = text_at(st, c.tekiyo2_replace);
    r.amount_col = int(int_at(st, c.amount_col, -1));
    r.tekiyo_col = int(int_at(st, c.tekiyo_col, -1));
    r.kari_zei_kubun = text_at(st, c.kari_zei_kubun, pool);
    r.kasi_zei_kubun = text_at(st, c.kasi_zei_kubun, pool);
    return r;
}

// The query has to return rows of tekiyo_rule. Column positions are resolved once before the first
// step, and the pool lives only as long as this result, since its entries are asked for by this
// result's column positions.
QList<TekiyoRule> read_rules(Database& db, const QString& sql, const QVariantList& params) {
    Statement st = db.prepare(sql);
    st.bind_all(params);
    QList<TekiyoRule> out;
    const RuleColumns cols(st);
    orvane::sql::TextPool pool;
    while (st.step()) out.append(read_rule(st, cols, pool));
    return out;
}

// The keywords the write-back uses: neither empty nor blanks only, unchanged.
QStringList write_back_keywords(const TekiyoRule& r) {
    QStringList kws;
    // Without a replacement text there is nothing to fill in, so the empty list makes both
    // writes_back and apply_replace_to_existing stop at once.
    if (r.tekiyo_replace.isEmpty() && r.tekiyo2_replace.isEmpty()) return kws;
    for (const QString& k : r.keywords)
        if (!k.trimmed().isEmpty()) kws << k;
    return kws;
}

// True when the write-back would fill a description of some stored line.
// LIKE keeps its wildcards and ASCII case folding here on purpose.
bool writes_back(Database& db, const TekiyoRule& r) {
    const QStringList kws = write_back_keywords(r);
    if (kws.isEmpty() || !db.has_table(QStringLiteral("conv_shiwake"))) return false;
    for (const QString& kw : kws) {
        // Must stay the same pattern as in apply_replace_to_existing: the check has to find the
        // very lines the update would change. Keyword ab gives %ab%, and a % or _ inside the
        // keyword goes on working as a wildcard.
        const QString pattern = QLatin1Char('%') + kw + QLatin1Char('%');
        // One matching row is enough for the answer, so the query stops at the first. An empty
        // tekiyo is filled by matching tekiyo2, and the query below does the reverse.
        if (!r.tekiyo_replace.isEmpty() &&
            db.scalar("SELECT 1 FROM conv_shiwake WHERE (tekiyo IS NULL OR tekiyo = '') AND tekiyo2 LIKE ? LIMIT 1",
                      {pattern}).isValid())
            return true;
        if (!r.tekiyo2_replace.isEmpty() &&
            db.scalar("SELECT 1 FROM conv_shiwake WHERE (tekiyo2 IS NULL OR tekiyo2 = '') AND tekiyo LIKE ? LIMIT 1",
                      {pattern}).isValid())
            return true;
    }
    return false;
}

// A rule whose write-back would change stored lines waits for an export of
// them: the filled descriptions would be deleted with the lines it writes,
// the file holding none of them. Inside the save's BEGIN IMMEDIATE, so no
// export claims the lines between this check and the write-back.
void refuse_while_exported(Database& db, const TekiyoRule& r) {
    // The export check is made only when lines would really change, so a rule that fills nothing
    // is not held up here by a running export.
    if (writes_back(db, r)) orvane::refuse_edit_during_export(db, orvane::export_kind::PACKAGE);
}

// Fills empty descriptions of stored lines whose other description contains a
// keyword, inside the caller's transaction. A failure (no journal table yet)
// leaves the lines as they were and the rule stored.
void apply_replace_to_existing(Database& db, const TekiyoRule& r) {
    const QStringList kws = write_back_keywords(r);
    if (kws.isEmpty()) return;
    // The savepoint sits inside the caller's transaction, so undoing the fills leaves the rule
    // already written there untouched.
    db.exec("SAVEPOINT write_back");
    try {
        // Prepared inside the try, because preparing already fails when conv_shiwake does not
        // exist.
        Statement fill1 = db.prepare(
            "UPDATE conv_shiwake SET tekiyo = ?, change_count = COALESCE(change_count, 0) + 1 "
            "WHERE (tekiyo IS NULL OR tekiyo = '') AND tekiyo2 LIKE ?");
        Statement fill2 = db.prepare(
            "UPDATE conv_shiwake SET tekiyo2 = ?, change_count = COALESCE(change_count, 0) + 1 "
            "WHERE (tekiyo2 IS NULL OR tekiyo2 = '') AND tekiyo LIKE ?");
        // Keywords are applied in their order. A line filled for one keyword no longer has an
        // empty description there, so a second matching keyword neither overwrites it nor raises
        // change_count again.
        for (const QString& kw : kws) {
            const QString pattern = QLatin1Char('%') + kw + QLatin1Char('%');
            if (!r.tekiyo_replace.isEmpty()) {
                fill1.bind(1, r.tekiyo_replace).bind(2, pattern).run();
                // The statement is used again for the next keyword and has to be reset before new
                // values are bound.
                fill1.reset();
            }
            if (!r.tekiyo2_replace.isEmpty()) {
                fill2.bind(1, r.tekiyo2_replace).bind(2, pattern).run();
                fill2.reset();
            }
        }
    } catch (const std::exception&) {
        // ROLLBACK TO undoes the changes but keeps the savepoint open; the RELEASE below closes it
        // on this path as well as on the successful one.
        db.exec("ROLLBACK TO write_back");
    }
    db.exec("RELEASE write_back");
}

// Empty texts are stored as '' (never NULL, which the name column refuses).
QVariant t(const QString& s) { return s.isNull() ? QString(QLatin1String("")) : s; }

// The star lets a table without some additive columns still be read, where naming a missing column
// would fail. The trailing blank matters, since callers append their WHERE or ORDER BY directly.
const char* const kSelect = "SELECT * FROM tekiyo_rule ";

}  // namespace

bool keyword_in_text(const QString& keyword, const QString& text, Qt::CaseSensitivity cs) {
    // An empty string is contained in every text, so without this test an empty keyword would
    // match everything.
    if (keyword.isEmpty()) return false;
    return orvane::text::match_form(text).contains(orvane::text::match_form(keyword), cs);
}

namespace {

// The directions a rule books: each it may apply to and names the
// counterpart's account for.
std::pair<bool, bool> booked_directions(const TekiyoRule& r) {
    // A direction other than the two named ones counts for both sides. With direction "both" and
    // only kari_kanjo_name filled, the result is {false, true}.
    const bool in = r.direction != u"syukin" && !r.kasi_kanjo_name.trimmed().isEmpty();
    const bool out = r.direction != u"nyukin" && !r.kari_kanjo_name.trimmed().isEmpty();
    return {in, out};
}

}  // namespace

namespace {

// Decides on single characters; split_keywords skips runs of them, so a CR LF pair or " / "
// separates just once. Blanks are no separator under Commas, where "foo bar, baz" gives "foo bar"
// and "baz". isSpace also accepts the full-width blank U+3000.
bool keyword_separator(QChar c, KeywordSeparators separators) {
    switch (separators) {
    case KeywordSeparators::SlashesAndBlanks: return c == u'/' || c.isSpace();
    case KeywordSeparators::Blanks: return c.isSpace();
    case KeywordSeparators::Commas: return c == u',' || c == u'、';
    case KeywordSeparators::Lines: return c == u'\n' || c == u'\r';
    }
    return false;
}

// The quote that closes one opened by `c`, or none.
QChar closing_quote(QChar c) {
    if (c == u'"') return u'"';
    if (c == QChar(0xFF02)) return QChar(0xFF02);  // ＂
    if (c == QChar(0x201C)) return QChar(0x201D);  // “ ”
    // The null character stands for "opens no quote"; callers test it with isNull.
    return {};
}

}  // namespace

// Returns a copy of the first earlier rule that matches whenever this one does and books at least
// the same directions, or nothing. Rules with an amount_col are left out on both sides of the
// comparison.
std::optional<TekiyoRule> shadowing_rule(const QList<TekiyoRule>& rules, const TekiyoRule& rule) {
    if (rule.amount_col >= 0) return std::nullopt;
    QStringList forms;
    for (const QString& k : rule.keywords)
        if (!k.trimmed().isEmpty()) forms << orvane::text::match_form(k);
    const auto [in, out] = booked_directions(rule);
    // A rule with no usable keyword or no account to book gets no answer: an empty list of forms
    // would otherwise count as covered by any rule.
    if (forms.isEmpty() || (!in && !out)) return std::nullopt;
    // Sorted here in the same order as the ORDER BY of load_all, so the caller may pass the list
    // in any order.
    QList<TekiyoRule> ordered = rules;
    std::stable_sort(ordered.begin(), ordered.end(), [](const TekiyoRule& a, const TekiyoRule& b) {
        return a.sort_order != b.sort_order ? a.sort_order < b.sort_order : a.id < b.id;
    });
    for (const TekiyoRule& e : ordered) {
        // A rule not saved yet has id 0 and meets no stored rule with that id, so all the stored
        // rules in the list count as standing before it.
        if (e.id == rule.id) break;  // only the rules before it
        if (!e.enabled || e.amount_col >= 0) continue;
        // Pattern 0 holds the rules shared by all patterns. Such a rule can cover one of any
        // pattern, but a rule of one pattern cannot cover a shared rule.
        if (e.pat_sheet_id != 0 && e.pat_sheet_id != rule.pat_sheet_id) continue;
        const auto [e_in, e_out] = booked_directions(e);
        // Every direction booked by the rule must be booked by the earlier one too; otherwise the
        // rule can still be reached in the direction left over.
        if ((in && !e_in) || (out && !e_out)) continue;
        // Each keyword must contain some keyword of the earlier rule. An earlier "ABC" covers "ABC
        // STORE", since any text with the longer one also holds the shorter, but an earlier "ABC
        // STORE" does not cover "ABC". One uncovered keyword is enough to keep the rule in use.
        const bool covers = std::all_of(forms.begin(), forms.end(), [&](const QString& f) {
            return std::any_of(e.keywords.begin(), e.keywords.end(), [&](const QString& k) {
                return !k.trimmed().isEmpty() && f.contains(orvane::text::match_form(k));
            });
        });
        if (covers) return e;
    }
    return std::nullopt;
}

QString shadowed_note(const TekiyoRule& rule, const TekiyoRule& by) {
    // The three texts go into a single arg call, which replaces the markers in one pass; chained
    // calls would also replace a %2 that happened to stand in a rule's name.
    return QStringLiteral("ルール「%1」は、先に並ぶルール「%2」（キーワード「%3」）がいつも先に当たるため、取込では使われません。"
                          "変換設定でキーワードか並び順を見直してください。")
        .arg(rule.name, by.name, by.keywords.join(QStringLiteral(" / ")));
}

// Each turn of the outer loop skips one separator or reads one keyword. Quotes protect separators
// and outer blanks: under SlashesAndBlanks, "a/b" in quotes followed by / c gives a/b and c.
// Keywords empty or blank after reading are dropped, quoted or not.
QStringList split_keywords(const QString& text, KeywordSeparators separators) {
    QStringList out;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (keyword_separator(text[i], separators)) {
            ++i;
            continue;
        }
        QString keyword;
        bool quoted = false;
        qsizetype held = 0;  // what the quotes held: kept whole
        while (i < n && !keyword_separator(text[i], separators)) {
            const QChar close = closing_quote(text[i]);
            // A quote opens only while nothing but blanks has been read for this keyword. In 5"x
            // the quote is an ordinary character.
            if (close.isNull() || !keyword.trimmed().isEmpty()) {
                keyword += text[i++];
                continue;
            }
            // A quote opening the keyword: what it holds is kept as it is.
            keyword.clear();
            quoted = true;
            ++i;
            // A quote that is never closed runs to the end of the text and takes any separators on
            // the way into the keyword.
            while (i < n) {
                if (text[i] == close) {
                    // A doubled closing quote stands for one such character inside the keyword:
                    // "a""b" reads as a"b. join_keywords writes inner quotes this way.
                    if (i + 1 < n && text[i + 1] == close) {
                        keyword += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                keyword += text[i++];
            }
            // Marks the length up to the closing quote. Text after it is still appended by the
            // outer loop, and only blanks beyond this mark may be cut.
            held = keyword.size();
        }
        QString k = keyword.trimmed();
        if (quoted) {
            // Blanks after the closing quote, before the next separator, are no part of it.
            qsizetype end = keyword.size();
            while (end > held && keyword[end - 1].isSpace()) --end;
            // Under Commas, a quoted foo with one blank inside and one after the closing quote is
            // read as five characters with held at 4, so the inner blank stays and the outer one
            // goes.
            k = keyword.left(end);
        }
        if (!k.trimmed().isEmpty()) out << k;
    }
    return out;
}

// Writes a list that split_keywords reads back with the same separators, apart from blank
// keywords, which that reading drops.
QString join_keywords(const QStringList& keywords, KeywordSeparators separators) {
    QStringList parts;
    for (const QString& k : keywords) {
        // Besides separators, blanks at either end and a leading quote character need quoting,
        // since the reading would trim the first and take the second as an opening quote. The
        // empty test comes first because front and back need at least one character.
        bool quote = k.isEmpty() || k.front().isSpace() || k.back().isSpace() || !closing_quote(k.front()).isNull();
        for (QChar c : k) quote = quote || keyword_separator(c, separators);
        parts << (quote ? QStringLiteral("\"") + QString(k).replace(u'"', QStringLiteral("\"\"")) + QStringLiteral("\"") : k);
    }
    switch (separators) {
    // The blanks around the slash are separators as well, so they add nothing to the keywords when
    // the text is split again.
    case KeywordSeparators::SlashesAndBlanks: return parts.join(QStringLiteral(" / "));
    case KeywordSeparators::Blanks: return parts.join(u' ');
    case KeywordSeparators::Commas: return parts.join(QStringLiteral(", "));
    case KeywordSeparators::Lines: return parts.join(u'\n');
    }
    return parts.join(u' ');
}

QString direction_label(const QString& value) {
    for (const auto& d : DIRECTION_LABELS)
        if (value == QLatin1String(d.value)) return QString::fromUtf8(d.label);
    // A value not in the table is shown as it is stored.
    return value;
}

// pat_sheet_id and sort_order are not carried into the map, so the order in which rules are tried
// has to come from the order of the list they are in.
RuleMap TekiyoRule::to_dict() const {
    RuleMap m;
    m.id = id;
    m.name = name;
    m.keywords = keywords;
    m.direction = direction;
    m.kari_kanjo = kari_kanjo_name;
    m.kari_hojo = kari_hojo_name;
    m.kasi_kanjo = kasi_kanjo_name;
    m.kasi_hojo = kasi_hojo_name;
    m.zei_kubun = zei_kubun;
    // Each side's own tax as stored: empty means the rule named none for it,
    // so the engine can tell the rule's one tax (the counterpart's) apart.
    m.kari_zei_kubun = kari_zei_kubun;
    m.kasi_zei_kubun = kasi_zei_kubun;
    m.enabled = enabled;
    m.tekiyo_replace = tekiyo_replace;
    m.tekiyo2_replace = tekiyo2_replace;
    m.amount_col = amount_col;
    m.tekiyo_col = tekiyo_col;
    return m;
}

// The table is created and extended here, before the other methods query it on connections of
// their own.
TekiyoRuleRepository::TekiyoRuleRepository(const QString& db_path) : db_path_(db_path) {
    Database db = Database::open(db_path_);
    ensure_schema(db);
}

QList<TekiyoRule> TekiyoRuleRepository::load_all(qint64 pat_sheet_id) const {
    Database db = Database::open(db_path_);
    // -1 asks for the rules of all patterns. Any other value gives that pattern's rules mixed with
    // the shared ones of pattern 0 by sort_order, ties going to the lower id.
    if (pat_sheet_id == -1)
        return read_rules(db, QString(kSelect) + "ORDER BY sort_order, id", {});
    return read_rules(db, QString(kSelect) + "WHERE pat_sheet_id = 0 OR pat_sheet_id = ? "
                                             "ORDER BY sort_order, id",
                      {pat_sheet_id});
}

QList<TekiyoRule> TekiyoRuleRepository::load_by_pattern(qint64 pat_sheet_id) const {
    Database db = Database::open(db_path_);
    // Unlike load_all, this leaves out the shared rules of pattern 0.
    return read_rules(db, QString(kSelect) + "WHERE pat_sheet_id = ? ORDER BY sort_order, id",
                      {pat_sheet_id});
}

namespace {

// The 17 values are bound by position, so their order must match the column list of kInsert and
// the SET list in save_in; a new column has to be added in all three places.
QVariantList rule_values(const TekiyoRule& r) {
    const QString kw = orvane::json::string_list_to_json(r.keywords);
    return {r.pat_sheet_id,       t(r.name),           r.enabled ? 1 : 0,    kw,
            t(r.direction),       t(r.kari_kanjo_name), t(r.kari_hojo_name),  t(r.kasi_kanjo_name),
            t(r.kasi_hojo_name),  t(r.zei_kubun),       r.sort_order,         t(r.tekiyo_replace),
            t(r.tekiyo2_replace), r.amount_col,         r.tekiyo_col,         t(r.kari_zei_kubun),
            t(r.kasi_zei_kubun)};
}

const char* const kInsert =
    "INSERT INTO tekiyo_rule (pat_sheet_id, name, enabled, keywords_json, direction,"
    " kari_kanjo_name, kari_hojo_name, kasi_kanjo_name, kasi_hojo_name, zei_kubun,"
    " sort_order, tekiyo_replace, tekiyo2_replace, amount_col, tekiyo_col,"
    " kari_zei_kubun, kasi_zei_kubun) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// One above the largest sort_order of the table (1 for an empty one).
int next_sort_order(Database& db) {
    return db.scalar(QStringLiteral("SELECT COALESCE(MAX(sort_order), 0) + 1 FROM tekiyo_rule")).toInt();
}

}  // namespace

namespace {

// One side of what a rule gives a line: account, sub-account, tax.
struct _Gives {
    QString kanjo, hojo, zei;
    bool operator==(const _Gives&) const = default;
};
// The tax is the side's own, else the rule's common one, else 対象外. With zei_kubun X and only
// kasi_zei_kubun set to Y, the debit side gives X and the credit side Y. Accounts are trimmed
// because they are compared with trimmed line texts.
_Gives gives(const TekiyoRule& r, bool debit) {
    const QString& side_zei = debit ? r.kari_zei_kubun : r.kasi_zei_kubun;
    QString zei = !side_zei.isEmpty() ? side_zei : r.zei_kubun;
    if (zei.isEmpty()) zei = QStringLiteral("対象外");
    return {(debit ? r.kari_kanjo_name : r.kasi_kanjo_name).trimmed(), (debit ? r.kari_hojo_name : r.kasi_hojo_name).trimmed(),
            zei};
}

// One pending UPDATE of a conv_shiwake row. Each entry of sets holds one placeholder, and values
// must hold its value at the same position.
struct _Follow {
    qint64 id;
    QStringList sets;
    QVariantList values;
};

// The changes a saved rule brings to the unwritten converted lines it made.
QList<_Follow> lines_to_follow(Database& db, const TekiyoRule& after) {
    // Compares the rule as stored with the rule to be saved, so it has to run before the save;
    // afterwards both are alike and no line is found. It only reads, which lets lines_following
    // use it for counting.
    QList<_Follow> out;
    if (after.id == 0 || !db.has_table(QStringLiteral("conv_shiwake")) ||
        !db.columns(QStringLiteral("conv_shiwake")).contains(QStringLiteral("tekiyo_rule_id"), Qt::CaseInsensitive))
        return out;
    const QList<TekiyoRule> stored = read_rules(db, QString(kSelect) + "WHERE id = ?", {after.id});
    if (stored.isEmpty()) return out;
    const TekiyoRule& before = stored.first();
    const _Gives b[2] = {gives(before, true), gives(before, false)};
    const _Gives a[2] = {gives(after, true), gives(after, false)};
    // Compares accounts, sub-accounts and taxes only: a change of name, keywords or order alone
    // ends here without reading any line.
    if (b[0] == a[0] && b[1] == a[1]) return out;
    const PatternAccounts own_of = pattern_sides(db);
    Statement st = db.prepare(
        "SELECT id, pat_sheet_id, kari_kanjo_name, kari_hojo_name, kasi_kanjo_name, kasi_hojo_name,"
        " kari_zei_kubun, kasi_zei_kubun FROM conv_shiwake"
        " WHERE tekiyo_rule_id = ? AND status = 'ok' AND COALESCE(output_flg, 0) = 0 ORDER BY id");
    st.bind(1, after.id);
    static const char* const kanjo_col[2] = {"kari_kanjo_name", "kasi_kanjo_name"};
    static const char* const hojo_col[2] = {"kari_hojo_name", "kasi_hojo_name"};
    static const char* const zei_col[2] = {"kari_zei_kubun", "kasi_zei_kubun"};
    while (st.step()) {
        const OwnAccount own = own_of.value(st.integer(1));
        _Follow f{st.integer(0), {}, {}};
        for (int side = 0; side < 2; ++side) {
            // Side 0 reads result columns 2, 3 and 6, side 1 reads 4, 5 and 7, so the arithmetic
            // depends on the column order of the SELECT above.
            const QString kanjo = st.text(2 + 2 * side).trimmed(), hojo = st.text(3 + 2 * side).trimmed();
            const QString zei = st.text(6 + side);
            // The statement's own account stays whatever the rule names there.
            if (kanjo.isEmpty() || own.names.contains(kanjo)) continue;
            // The account follows only if the line still holds exactly the old account and
            // sub-account, so a line changed since then keeps its own. An account emptied in the
            // rule does not empty the line either.
            QString now = kanjo;
            if (!b[side].kanjo.isEmpty() && !a[side].kanjo.isEmpty() &&
                (b[side].kanjo != a[side].kanjo || b[side].hojo != a[side].hojo) && kanjo == b[side].kanjo &&
                hojo == b[side].hojo) {
                // Account and sub-account are set together, even if only one changed, because the
                // sub-account belongs to its account.
                f.sets << QStringLiteral("%1 = ?").arg(QLatin1String(kanjo_col[side]))
                       << QStringLiteral("%1 = ?").arg(QLatin1String(hojo_col[side]));
                f.values << a[side].kanjo << a[side].hojo;
                now = a[side].kanjo;
            }
            // The counterpart's tax, where it is still the rule's.
            if (b[side].zei != a[side].zei && zei == b[side].zei && !now.isEmpty()) {
                // The tax is compared apart from the account. If the rule goes from X to Y, a line
                // with X takes Y and a line with Z keeps Z, even where the account was left alone.
                f.sets << QStringLiteral("%1 = ?").arg(QLatin1String(zei_col[side]));
                f.values << a[side].zei;
            }
        }
        // Lines with nothing to set are left out, so the size of the list is the number of lines
        // that would change.
        if (!f.sets.isEmpty()) out << f;
    }
    return out;
}

void follow_lines(Database& db, const QList<_Follow>& lines) {
    // Returning before the export check lets a rule with no lines to change be saved while an
    // export runs.
    if (lines.isEmpty()) return;
    // Lines an export is writing are not changed under it.
    orvane::refuse_edit_during_export(db, orvane::export_kind::PACKAGE);
    for (const _Follow& f : lines) {
        QVariantList values = f.values;
        // The id goes last because the WHERE placeholder comes after those of the SET list.
        values << f.id;
        // The column names in the text come from the fixed arrays of lines_to_follow; the account
        // and tax values are bound.
        db.execute(QStringLiteral("UPDATE conv_shiwake SET %1, updated_at = datetime('now','localtime'),"
                                  " change_count = COALESCE(change_count, 0) + 1 WHERE id = ?")
                       .arg(f.sets.join(QStringLiteral(", "))),
                   values);
    }
}

}  // namespace

void TekiyoRuleRepository::ensure_table(Database& db) { ensure_schema(db); }

// Counts the lines that save with follow would change. It has to be asked before saving, since
// afterwards the stored rule equals r.
int TekiyoRuleRepository::lines_following(const TekiyoRule& r) const {
    Database db = Database::open(db_path_);
    return int(lines_to_follow(db, r).size());
}

// Ignores the sort_order passed in and puts the rule last. Reading the maximum and inserting
// belong in one write transaction, or another connection could take the same place. r gets its id
// and position only after the insert went through.
void TekiyoRuleRepository::insert(Database& db, TekiyoRule& r) {
    TekiyoRule placed = r;
    placed.sort_order = next_sort_order(db);
    db.execute(kInsert, rule_values(placed));
    placed.id = db.last_insert_id();
    r = placed;
}

void TekiyoRuleRepository::save_in(Database& db, TekiyoRule& r) {
    // Comes before any write, so a refusal leaves the rule as it was stored.
    refuse_while_exported(db, r);
    // Id 0 marks a rule not stored yet. A new rule is placed at the end, while an existing one is
    // written with the sort_order it carries.
    if (r.id == 0) {
        TekiyoRule placed = r;
        insert(db, placed);
        apply_replace_to_existing(db, placed);
        r = placed;
    } else {
        QVariantList p = rule_values(r);
        p << r.id;
        db.execute(
            "UPDATE tekiyo_rule SET pat_sheet_id=?, name=?, enabled=?, keywords_json=?,"
            " direction=?, kari_kanjo_name=?, kari_hojo_name=?, kasi_kanjo_name=?,"
            " kasi_hojo_name=?, zei_kubun=?, sort_order=?, tekiyo_replace=?,"
            " tekiyo2_replace=?, amount_col=?, tekiyo_col=?, kari_zei_kubun=?,"
            " kasi_zei_kubun=? WHERE id=?",
            p);
        apply_replace_to_existing(db, r);
    }
}

qint64 TekiyoRuleRepository::save(TekiyoRule& r) const { return save(r, false); }

qint64 TekiyoRuleRepository::save(TekiyoRule& r, bool follow) const {
    // Work goes on a copy, so that after a failure the caller's rule does not carry the id of a
    // row that was rolled back.
    TekiyoRule stored = r;
    {
        Database db = Database::open(db_path_);
        // Takes the write lock at the start, so no other connection can change rules or claim
        // lines between the reading below and the commit.
        Transaction tx(db, true);
        // What the lines are to take is read against the rule as stored, before it changes.
        const QList<_Follow> lines = follow ? lines_to_follow(db, stored) : QList<_Follow>{};
        save_in(db, stored);
        follow_lines(db, lines);
        tx.commit();
    }
    // Handed back only once the commit has succeeded.
    r = stored;
    return r.id;
}

int TekiyoRuleRepository::lines_following(const QList<TekiyoRule>& rules) const {
    Database db = Database::open(db_path_);
    int n = 0;
    // Each rule is compared with its stored state, and rules with id 0 add nothing.
    for (const TekiyoRule& r : rules) n += int(lines_to_follow(db, r).size());
    return n;
}

// Deletes the pattern's rules and inserts the given list in its order, so a stored rule left out
// of the list is gone and each one kept gets a new id. The caller's list receives the new ids,
// positions and pattern only after the commit.
void TekiyoRuleRepository::replace_pattern_rules(qint64 pat_sheet_id, QList<TekiyoRule>& rules, bool follow) const {
    QList<TekiyoRule> stored = rules;
    {
        Database db = Database::open(db_path_);
        Transaction tx(db, true);
        // Checked for the whole list before the first write.
        for (const TekiyoRule& r : stored) refuse_while_exported(db, r);
        // The pattern's first position has to be read before the DELETE; it is null when the
        // pattern had no rules.
        const QVariant start =
            db.scalar("SELECT MIN(sort_order) FROM tekiyo_rule WHERE pat_sheet_id = ?", {pat_sheet_id});
        QSet<qint64> held;
        for (const QVariantMap& m : db.query("SELECT id FROM tekiyo_rule WHERE pat_sheet_id = ?", {pat_sheet_id}))
            held.insert(m.value("id").toLongLong());
        const bool adds = std::any_of(stored.begin(), stored.end(), [&](const TekiyoRule& r) { return !held.contains(r.id); });
        // What the lines made by the rules kept are to take, read before they change.
        QList<_Follow> lines;
        if (follow)
            for (const TekiyoRule& r : stored)
                if (held.contains(r.id)) lines += lines_to_follow(db, r);
        db.execute("DELETE FROM tekiyo_rule WHERE pat_sheet_id = ?", {pat_sheet_id});
        // If rules 4, 5 and 6 come back in a new order, they take 4, 5 and 6 again and keep their
        // place among the other patterns. With a rule added, the whole list moves behind the
        // remaining rules: if those end at 9, it starts at 10.
        const int base = (start.isNull() || adds) ? next_sort_order(db) : start.toInt();
        // A database may have no conv_shiwake yet, or one without tekiyo_rule_id; then there are
        // no links to move.
        const bool rule_ids = db.has_table(QStringLiteral("conv_shiwake")) &&
                              db.columns(QStringLiteral("conv_shiwake")).contains(QStringLiteral("tekiyo_rule_id"), Qt::CaseInsensitive);
        for (int i = 0; i < stored.size(); ++i) {
            TekiyoRule& r = stored[i];
            // Kept because r.id is overwritten by the insert, while the lines still point to the
            // old id.
            const qint64 was = r.id;
            r.pat_sheet_id = pat_sheet_id;
            r.sort_order = base + i;
            db.execute(kInsert, rule_values(r));
            // AUTOINCREMENT makes this larger than any id used before, so lines moved to a new id
            // are not caught again when a later rule of the list moves its own.
            r.id = db.last_insert_id();
            // The lines a kept rule made stay its lines under its new id.
            if (rule_ids && held.contains(was))
                db.execute("UPDATE conv_shiwake SET tekiyo_rule_id = ? WHERE tekiyo_rule_id = ?", {r.id, was});
        }
        // These updates find lines by the lines' own ids, so the change of rule ids above does not
        // disturb them.
        follow_lines(db, lines);
        // Runs in list order: when two rules match the same empty description, the earlier one
        // fills it and the later one finds it taken.
        for (const TekiyoRule& r : stored) apply_replace_to_existing(db, r);
        tx.commit();
    }
    rules = stored;
}

void TekiyoRuleRepository::delete_(qint64 rule_id) const {
    Database db = Database::open(db_path_);
    // Removes the rule alone; this statement leaves the lines it made as they are, with the old id
    // in tekiyo_rule_id.
    db.execute("DELETE FROM tekiyo_rule WHERE id = ?", {rule_id});
}

// Positions are counted from 0 in list order: ids 7, 3, 9 get sort_order 0, 1, 2. Rules not in the
// list keep theirs, so a partial list can lead to equal positions, which the queries settle by id.
void TekiyoRuleRepository::reorder(const QList<qint64>& ids) const {
    Database db = Database::open(db_path_);
    // One transaction for all the updates, so no reader sees a half-changed order.
    Transaction tx(db, true);
    Statement st = db.prepare("UPDATE tekiyo_rule SET sort_order = ? WHERE id = ?");
    for (int i = 0; i < ids.size(); ++i) {
        st.bind(1, qint64(i)).bind(2, ids[i]).run();
        st.reset();
    }
    tx.commit();
}

}  // namespace tabrel
