#pragma once
// Description rules (摘要ルール): a keyword in a statement line's description
// gives its accounts, tax category and optional replacement descriptions.
#include <QList>
#include <optional>
#include <Qt>
#include <QString>
#include <QStringList>

namespace orvane::sql {
class Database;
}

namespace tabrel {

// Direction value -> label of rule forms and lists, in this order.
struct DirectionLabel {
    const char* value;
    const char* label;
};
inline constexpr DirectionLabel DIRECTION_LABELS[] = {
    {"both", "入金・出金共通"},
    {"nyukin", "入金のみ"},
    {"syukin", "出金のみ"},
};
// Label of a direction value; the value itself when unknown.
QString direction_label(const QString& value);

// Whether a rule's keyword occurs in a text, both compared in the one form
// of keywords and descriptions (orvane::text::match_form), so that a rule made
// from a text matches it however it is written again; letter case as it
// stands, or left aside. An empty keyword never occurs.
bool keyword_in_text(const QString& keyword, const QString& text, Qt::CaseSensitivity cs = Qt::CaseSensitive);

// How a rule form or cell separates the keywords typed into one text: the
// rule grids at slashes and blanks, the rule dialog at blanks, the rule
// dialog of a pattern at commas (, and 、), the multi-line boxes at line ends.
enum class KeywordSeparators { SlashesAndBlanks, Blanks, Commas, Lines };

// The keywords of a typed text, in order: split at the separators, each
// stripped of surrounding blanks, empty ones dropped. A keyword written in
// double quotes ("ATM ｼﾊﾗｲ", also ＂…＂ and “…”) is one keyword whatever it
// holds, its blanks and separators included; a doubled quote inside stands
// for the quote itself, and a quote never closed runs to the end.
QStringList split_keywords(const QString& text, KeywordSeparators separators);
// The text that split_keywords reads back as the same keywords: joined as the
// form shows them, a keyword that holds a separator or a quote, or starts or
// ends with a blank, put in quotes.
QString join_keywords(const QStringList& keywords, KeywordSeparators separators);

// A rule as the import engine reads it (keys of to_dict, in that order).
// The side tax fields are the sides' own values as stored (empty: none);
// zei_kubun is the rule's one tax, which goes to the counterpart side.
struct RuleMap {
    qint64 id = 0;
    QString name;
    QStringList keywords;
    QString direction;
    QString kari_kanjo;
    QString kari_hojo;
    QString kasi_kanjo;
    QString kasi_hojo;
    QString zei_kubun;
    QString kari_zei_kubun;
    QString kasi_zei_kubun;
    bool enabled = true;
    QString tekiyo_replace;
    QString tekiyo2_replace;
    int amount_col = -1;
    int tekiyo_col = -1;

    bool operator==(const RuleMap&) const = default;
};

struct TekiyoRule {
    qint64 id = 0;            // 0: not stored yet
    QString name;
    qint64 pat_sheet_id = 0;  // 0: common to every pattern
    bool enabled = true;
    QStringList keywords;
    QString direction = QStringLiteral("both");  // "both", "nyukin", "syukin"
    QString kari_kanjo_name;
    QString kari_hojo_name;
    QString kasi_kanjo_name;
    QString kasi_hojo_name;
    QString zei_kubun = QStringLiteral("対象外");
    QString kari_zei_kubun;  // empty: zei_kubun
    QString kasi_zei_kubun;  // empty: zei_kubun
    int sort_order = 0;
    QString tekiyo_replace;
    QString tekiyo2_replace;
    int amount_col = -1;
    int tekiyo_col = -1;

    RuleMap to_dict() const;
    bool operator==(const TekiyoRule&) const = default;
};

// The earlier rule that an import always hits first wherever `rule` could
// book a line, so that `rule` never applies: enabled, of the same patterns
// (common, or `rule`'s own pattern), ahead of it in rule order (sort_order,
// id), with a keyword contained in every keyword of `rule` (compared as
// keyword_in_text does), of every direction `rule` books, and naming an
// account for each (the credit of a deposit, the debit of a withdrawal).
// Rules with amount columns of their own are not judged. Nothing when no
// rule shadows it; `rules` is every stored rule.
std::optional<TekiyoRule> shadowing_rule(const QList<TekiyoRule>& rules, const TekiyoRule& rule);
// What a registration says about such a rule.
QString shadowed_note(const TekiyoRule& rule, const TekiyoRule& by);

// Store over tekiyo_rule. Every call opens its own connection and closes it.
class TekiyoRuleRepository {
public:
    // Creates the table when missing and adds missing columns; errors of the
    // creation reach the caller.
    explicit TekiyoRuleRepository(const QString& db_path);

    // -1: every rule; otherwise the common rules and those of that pattern.
    // Ordered by sort_order, then id; disabled rules included.
    QList<TekiyoRule> load_all(qint64 pat_sheet_id = -1) const;
    // Only the rules of that pattern, same order.
    QList<TekiyoRule> load_by_pattern(qint64 pat_sheet_id) const;
    // Inserts (id 0, which then receives its id and its place by insert) or
    // updates the row with the rule's id (a vanished row writes nothing), and
    // fills empty descriptions of stored lines from the rule's replacements,
    // in one transaction. Returns the id. A rule whose replacements would fill
    // a stored line while another writer's export of the package's lines may
    // run is refused (orvane::EditRefused, nothing stored); one that changes
    // no line is saved.
    qint64 save(TekiyoRule& r) const;
    // The same; with follow_lines the converted lines the stored rule made
    // that are not yet written take the rule's new accounts, sub-accounts and
    // taxes, in the save's transaction (as lines_following finds them).
    qint64 save(TekiyoRule& r, bool follow_lines) const;
    // How many converted lines not yet written, made by the stored rule of
    // r's id, saving r would change: a side that still holds the account (and
    // sub-account) the rule gave takes the rule's new one; a counterpart side
    // that still holds the rule's tax takes its new tax. The side of the
    // statement's own account, and what was edited since, stay. 0 for a new
    // rule or one whose accounts and taxes are unchanged.
    int lines_following(const TekiyoRule& r) const;
    // save on the caller's connection and inside its BEGIN IMMEDIATE
    // transaction, for a caller that changes lines with the rule in one
    // commit. The table must exist (the constructor or ensure_table).
    static void save_in(orvane::sql::Database& db, TekiyoRule& r);
    // Every new rule is stored here, on the caller's connection and inside its
    // transaction: one above the largest sort_order, so that it applies after
    // every rule already there (learned and imported ones included) and is
    // listed last. Sets the rule's id and sort_order; the caller's sort_order
    // is not used.
    static void insert(orvane::sql::Database& db, TekiyoRule& r);
    // The table and its additive columns on an open connection.
    static void ensure_table(orvane::sql::Database& db);
    void delete_(qint64 rule_id) const;
    // Replaces the rules of one pattern by the given list in one transaction:
    // each gets that pattern's id and a new id, and the list's order among
    // the other rules: where the pattern's rules stood, or, when the list
    // holds a rule not stored before, above every other rule (a new rule
    // never runs before the rules already there). On failure nothing
    // changes, in the store or in the list. Refused as save is when one of
    // the rules would fill a stored line during an export.
    // The lines the kept rules made stay theirs under their new ids; with
    // follow_lines they also take the rules' changes, as save does.
    void replace_pattern_rules(qint64 pat_sheet_id, QList<TekiyoRule>& rules, bool follow_lines = false) const;
    // lines_following of each rule, added up.
    int lines_following(const QList<TekiyoRule>& rules) const;
    // sort_order of each listed id = its position, one commit.
    void reorder(const QList<qint64>& ids) const;

    const QString& db_path() const { return db_path_; }

private:
    QString db_path_;
};

}  // namespace tabrel
