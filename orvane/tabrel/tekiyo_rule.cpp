#include "orvane/tabrel/tekiyo_rule.h"

#include "orvane/core/export_unit.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/sqlite_db.h"

#include <QSet>
#include <algorithm>

namespace tabrel {

using orvane::sql::Database;
using orvane::sql::Statement;
using orvane::sql::Transaction;

namespace {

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

struct Additive {
    const char* column;
    const char* ddl;
};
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

QStringList keywords_from_json(const QString& text) {
    QStringList out;
    if (text.trimmed().isEmpty()) return out;
    orvane::json::ordered j;
    try {
        j = orvane::json::parse(text);
    } catch (const std::exception&) {
        return out;
    }
    if (!j.is_array()) return out;
    for (const auto& v : j) {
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
qint64 int_at(const Statement& st, int i, qint64 def) {
    return (i < 0 || st.is_null(i)) ? def : st.integer(i);
}

TekiyoRule read_rule(const Statement& st, const RuleColumns& c) {
    TekiyoRule r;
    r.id = int_at(st, c.id, 0);
    r.pat_sheet_id = int_at(st, c.pat_sheet_id, 0);
    r.name = text_at(st, c.name);
    r.enabled = int_at(st, c.enabled, 0) != 0;
    r.keywords = keywords_from_json(text_at(st, c.keywords_json));
    r.direction = text_at(st, c.direction);
    r.kari_kanjo_name = text_at(st, c.kari_kanjo_name);
    r.kari_hojo_name = text_at(st, c.kari_hojo_name);
    r.kasi_kanjo_name = text_at(st, c.kasi_kanjo_name);
    r.kasi_hojo_name = text_at(st, c.kasi_hojo_name);
    r.zei_kubun = text_at(st, c.zei_kubun);
    if (r.zei_kubun.isEmpty()) r.zei_kubun = QStringLiteral("対象外");
    r.sort_order = int(int_at(st, c.sort_order, 0));
    r.tekiyo_replace = text_at(st, c.tekiyo_replace);
    r.tekiyo2_replace = text_at(st, c.tekiyo2_replace);
    r.amount_col = int(int_at(st, c.amount_col, -1));
    r.tekiyo_col = int(int_at(st, c.tekiyo_col, -1));
    r.kari_zei_kubun = text_at(st, c.kari_zei_kubun);
    r.kasi_zei_kubun = text_at(st, c.kasi_zei_kubun);
    return r;
}

QList<TekiyoRule> read_rules(Database& db, const QString& sql, const QVariantList& params) {
    Statement st = db.prepare(sql);
    st.bind_all(params);
    QList<TekiyoRule> out;
    const RuleColumns cols(st);
    while (st.step()) out.append(read_rule(st, cols));
    return out;
}

// The keywords the write-back uses: neither empty nor blanks only, unchanged.
QStringList write_back_keywords(const TekiyoRule& r) {
    QStringList kws;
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
        const QString pattern = QLatin1Char('%') + kw + QLatin1Char('%');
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
    if (writes_back(db, r)) orvane::refuse_edit_during_export(db, orvane::export_kind::PACKAGE);
}

// Fills empty descriptions of stored lines whose other description contains a
// keyword, inside the caller's transaction. A failure (no journal table yet)
// leaves the lines as they were and the rule stored.
void apply_replace_to_existing(Database& db, const TekiyoRule& r) {
    const QStringList kws = write_back_keywords(r);
    if (kws.isEmpty()) return;
    db.exec("SAVEPOINT write_back");
    try {
        Statement fill1 = db.prepare(
            "UPDATE conv_shiwake SET tekiyo = ?, change_count = COALESCE(change_count, 0) + 1 "
            "WHERE (tekiyo IS NULL OR tekiyo = '') AND tekiyo2 LIKE ?");
        Statement fill2 = db.prepare(
            "UPDATE conv_shiwake SET tekiyo2 = ?, change_count = COALESCE(change_count, 0) + 1 "
            "WHERE (tekiyo2 IS NULL OR tekiyo2 = '') AND tekiyo LIKE ?");
        for (const QString& kw : kws) {
            const QString pattern = QLatin1Char('%') + kw + QLatin1Char('%');
            if (!r.tekiyo_replace.isEmpty()) {
                fill1.bind(1, r.tekiyo_replace).bind(2, pattern).run();
                fill1.reset();
            }
            if (!r.tekiyo2_replace.isEmpty()) {
                fill2.bind(1, r.tekiyo2_replace).bind(2, pattern).run();
                fill2.reset();
            }
        }
    } catch (const std::exception&) {
        db.exec("ROLLBACK TO write_back");
    }
    db.exec("RELEASE write_back");
}

// Empty texts are stored as '' (never NULL, which the name column refuses).
QVariant t(const QString& s) { return s.isNull() ? QString(QLatin1String("")) : s; }

const char* const kSelect = "SELECT * FROM tekiyo_rule ";

}  // namespace

namespace {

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
    return {};
}

}  // namespace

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
            if (close.isNull() || !keyword.trimmed().isEmpty()) {
                keyword += text[i++];
                continue;
            }
            // A quote opening the keyword: what it holds is kept as it is.
            keyword.clear();
            quoted = true;
            ++i;
            while (i < n) {
                if (text[i] == close) {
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
            held = keyword.size();
        }
        QString k = keyword.trimmed();
        if (quoted) {
            // Blanks after the closing quote, before the next separator, are no part of it.
            qsizetype end = keyword.size();
            while (end > held && keyword[end - 1].isSpace()) --end;
            k = keyword.left(end);
        }
        if (!k.trimmed().isEmpty()) out << k;
    }
    return out;
}

QString join_keywords(const QStringList& keywords, KeywordSeparators separators) {
    QStringList parts;
    for (const QString& k : keywords) {
        bool quote = k.isEmpty() || k.front().isSpace() || k.back().isSpace() || !closing_quote(k.front()).isNull();
        for (QChar c : k) quote = quote || keyword_separator(c, separators);
        parts << (quote ? QStringLiteral("\"") + QString(k).replace(u'"', QStringLiteral("\"\"")) + QStringLiteral("\"") : k);
    }
    switch (separators) {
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
    return value;
}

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

TekiyoRuleRepository::TekiyoRuleRepository(const QString& db_path) : db_path_(db_path) {
    Database db = Database::open(db_path_);
    ensure_schema(db);
}

QList<TekiyoRule> TekiyoRuleRepository::load_all(qint64 pat_sheet_id) const {
    Database db = Database::open(db_path_);
    if (pat_sheet_id == -1)
        return read_rules(db, QString(kSelect) + "ORDER BY sort_order, id", {});
    return read_rules(db, QString(kSelect) + "WHERE pat_sheet_id = 0 OR pat_sheet_id = ? "
                                             "ORDER BY sort_order, id",
                      {pat_sheet_id});
}

QList<TekiyoRule> TekiyoRuleRepository::load_by_pattern(qint64 pat_sheet_id) const {
    Database db = Database::open(db_path_);
    return read_rules(db, QString(kSelect) + "WHERE pat_sheet_id = ? ORDER BY sort_order, id",
                      {pat_sheet_id});
}

namespace {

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

void TekiyoRuleRepository::ensure_table(Database& db) { ensure_schema(db); }

void TekiyoRuleRepository::insert(Database& db, TekiyoRule& r) {
    TekiyoRule placed = r;
    placed.sort_order = next_sort_order(db);
    db.execute(kInsert, rule_values(placed));
    placed.id = db.last_insert_id();
    r = placed;
}

void TekiyoRuleRepository::save_in(Database& db, TekiyoRule& r) {
    refuse_while_exported(db, r);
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

qint64 TekiyoRuleRepository::save(TekiyoRule& r) const {
    TekiyoRule stored = r;
    {
        Database db = Database::open(db_path_);
        Transaction tx(db, true);
        save_in(db, stored);
        tx.commit();
    }
    r = stored;
    return r.id;
}

void TekiyoRuleRepository::replace_pattern_rules(qint64 pat_sheet_id, QList<TekiyoRule>& rules) const {
    QList<TekiyoRule> stored = rules;
    {
        Database db = Database::open(db_path_);
        Transaction tx(db, true);
        for (const TekiyoRule& r : stored) refuse_while_exported(db, r);
        const QVariant start =
            db.scalar("SELECT MIN(sort_order) FROM tekiyo_rule WHERE pat_sheet_id = ?", {pat_sheet_id});
        QSet<qint64> held;
        for (const QVariantMap& m : db.query("SELECT id FROM tekiyo_rule WHERE pat_sheet_id = ?", {pat_sheet_id}))
            held.insert(m.value("id").toLongLong());
        const bool adds = std::any_of(stored.begin(), stored.end(), [&](const TekiyoRule& r) { return !held.contains(r.id); });
        db.execute("DELETE FROM tekiyo_rule WHERE pat_sheet_id = ?", {pat_sheet_id});
        const int base = (start.isNull() || adds) ? next_sort_order(db) : start.toInt();
        for (int i = 0; i < stored.size(); ++i) {
            TekiyoRule& r = stored[i];
            r.pat_sheet_id = pat_sheet_id;
            r.sort_order = base + i;
            db.execute(kInsert, rule_values(r));
            r.id = db.last_insert_id();
        }
        for (const TekiyoRule& r : stored) apply_replace_to_existing(db, r);
        tx.commit();
    }
    rules = stored;
}

void TekiyoRuleRepository::delete_(qint64 rule_id) const {
    Database db = Database::open(db_path_);
    db.execute("DELETE FROM tekiyo_rule WHERE id = ?", {rule_id});
}

void TekiyoRuleRepository::reorder(const QList<qint64>& ids) const {
    Database db = Database::open(db_path_);
    Transaction tx(db, true);
    Statement st = db.prepare("UPDATE tekiyo_rule SET sort_order = ? WHERE id = ?");
    for (int i = 0; i < ids.size(); ++i) {
        st.bind(1, qint64(i)).bind(2, ids[i]).run();
        st.reset();
    }
    tx.commit();
}

}  // namespace tabrel
