#pragma once
// Import patterns: which column of a bank or card statement holds what and how
// its rows become journal lines. Stored in pat_sheet and pat_compound_rule.
#include "orvane/core/own_account.h"
#include "orvane/platform/json_util.h"
#include "orvane/tabrel/tekiyo_rule.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace tabrel {

// One line of a compound rule, both sides.
struct CompoundLine {
    QString kari_kanjo;
    QString kari_hojo;
    QString kari_zei = QStringLiteral("対象外");
    QString kasi_kanjo;
    QString kasi_hojo;
    QString kasi_zei = QStringLiteral("対象外");
    QString amount_mode = QStringLiteral("fixed");
    QString amount_expr;
    QString tekiyo;  // empty: the row's own description

    bool operator==(const CompoundLine&) const = default;
};

struct CompoundRule {
    qint64 id = 0;  // every line the rule builds carries it as compound_rule_id
    QString name = QStringLiteral("新規ルール");
    bool enabled = true;
    QStringList keywords;
    QList<CompoundLine> lines;
    QString date_mode = QStringLiteral("from_row");
    QString date_value;

    bool operator==(const CompoundRule&) const = default;
};

// One element of line_configs: a JSON object kept as stored, so keys the
// engine reads with defaults (and any it does not know) survive a save. An
// element that is not an object (from a pattern file) is kept too; readers
// check is_object() before reading keys.
using LineConfig = orvane::json::ordered;

struct ImportPattern {
    qint64 id = 0;
    QString name = QStringLiteral("新規パターン");
    QString pat_type = QStringLiteral("bank");
    QMap<int, QString> col_map;  // 0-based column -> role key of FIELD_CHOICES
    int header_rows = 1;
    int footer_rows = 0;
    QString date_format = QStringLiteral("auto");
    QString nyukin_kari_kanjo;
    QString nyukin_kari_hojo;
    QString nyukin_kasi_kanjo;
    QString nyukin_kasi_hojo;
    QString nyukin_zei = QStringLiteral("対象外");
    QString syukin_kari_kanjo;
    QString syukin_kari_hojo;
    QString syukin_kasi_kanjo;
    QString syukin_kasi_hojo;
    QString syukin_zei = QStringLiteral("対象外");
    QString dup_check_mode = QStringLiteral("date_amt_tekiyo");
    QString amount_col_mode = QStringLiteral("split");
    bool abs_amount = true;
    QString watch_folder;
    QString watch_pattern = QStringLiteral("*.xlsx");
    QString shiwake_type = QStringLiteral("single");
    QString compound_kasi_mode = QStringLiteral("same");
    QList<CompoundRule> compound_rules;
    QString date_source = QStringLiteral("col");
    QString credit_kanjo;
    QString credit_hojo;
    QString default_kari_kanjo;
    QString default_kari_hojo;
    int amount_col = -1;
    QString preview_path;
    bool enabled = true;
    QList<LineConfig> line_configs;
    // One file of two accounts (or more): the column whose value (a branch,
    // an account number) tells which of the statement's own accounts a row
    // is of (-1: the file holds one), and the sub-account of the own account
    // for each value, in the user's order. A row whose value is not listed
    // is counted and not booked.
    int own_hojo_col = -1;
    QList<QPair<QString, QString>> own_hojo_map;
    // The texts of the header row of the file the pattern was made on: the
    // import finds that row near the top of a file whose preamble differs.
    QStringList header_texts;

    bool operator==(const ImportPattern&) const = default;
};

// The texts of a row as a header is known by: trimmed, the empty ones at its end dropped.
QStringList header_texts_of(const QStringList& cells);
QStringList header_texts_from_json(const orvane::json::ordered& j);
orvane::json::ordered header_texts_to_json(const QStringList& texts);

// The sub-account that a row's value in own_hojo_col chooses, the value
// compared trimmed and in match_form (widths and blanks as the bank writes
// them); nothing when the value is not listed or listed without one.
std::optional<QString> own_hojo_for(const ImportPattern& p, const QString& value);
// The table of own_hojo_map as stored and in pattern definition files: an
// array of {"value", "hojo"}; what is no such entry is passed over.
QList<QPair<QString, QString>> own_hojo_map_from_json(const orvane::json::ordered& j);
orvane::json::ordered own_hojo_map_to_json(const QList<QPair<QString, QString>>& m);

// The pattern as handed to the import worker and engine: a deep copy of every
// field plus the keys of one import run.
struct PatternMap {
    ImportPattern pattern;
    QList<RuleMap> tekiyo_rules;           // enabled rules, common and own, in rule order
    QString sheet_name;                    // _sheet_name
    QMap<QString, QString> sheet_dates;    // _sheet_dates: sheet name -> "YYYY/MM/DD"
    QStringList selected_sheets;           // _selected_sheets: empty = every sheet
    QString manual_date;                   // _manual_date
    // What the statement file and the client tell about its cells, set by
    // the worker before the first sheet: a backslash before a number is the
    // yen sign (a text file in code page 932); the client's fiscal year, in
    // which a date written without a year lies (null dates: none known).
    bool backslash_yen = false;
    QDate fiscal_first, fiscal_last;
    // A CSV or TXT file: a line of more fields than the others is a field
    // split by an unquoted comma.
    bool text_file = false;
};

PatternMap to_pattern_map(const ImportPattern& p);

// The statement's own account (the bank or card the statement is of) and
// the side of a line that carries it: the one rule of the importer, the
// views and the exports (orvane/core/own_account.h).
using OwnAccount = orvane::OwnAccount;
OwnAccount own_account(const QString& nyukin_kari, const QString& nyukin_kasi, const QString& syukin_kari,
                       const QString& syukin_kasi, const QList<LineConfig>& line_configs = {},
                       const QString& pat_type = {});
// The same with the sub-accounts of the pattern's fields.
OwnAccount own_account(const ImportPattern& p);

// Column roles offered by the editors, in this order; "none" is the initial choice.
struct FieldChoice {
    const char* key;
    const char* label;
    const char* color;  // background, empty for "none"
};
inline constexpr FieldChoice FIELD_CHOICES[] = {
    {"date", "日付", "#FFD6D6"},
    {"nyukin", "入金", "#D6F0D6"},
    {"syukin", "出金", "#FFE8CC"},
    {"kingaku", "入出金（1列）", "#CCE4FF"},
    {"tekiyo", "摘要1", "#E8D6FF"},
    {"tekiyo2", "摘要2", "#D6E8FF"},
    {"tekiyo3", "摘要3", "#D6F0E8"},
    {"kasi_kingaku", "貸方金額（別列）", "#FFE8CC"},
    {"zandaka", "残高", "#E4E4E4"},
    {"biko", "備考", "#FFF9CC"},
    {"none", "（使用しない）", ""},
};
// Label and colour of a role key; empty texts for an unknown key.
QString field_label(const QString& key);
QString field_color(const QString& key);  // FIELD_COLORS

// Amount modes of a compound line.
struct AmountMode {
    const char* key;
    const char* label;
};
inline constexpr AmountMode AMOUNT_MODE[] = {
    {"fixed", "明細の金額をそのまま"},
    {"manual", "手入力"},
    {"ratio", "比率 (×0.5 など)"},
    {"remainder", "差額自動"},
    {"counterpart_sum", "相手方合計を利用"},
};

// Guided column mapping: the questions asked one after another, each with
// its chip label and kind (col, col_or_manual, kanjo).
struct WizardStep {
    const char* key;
    const char* chip;
    const char* question;
    const char* kind;
};
inline constexpr WizardStep WIZARD_STEPS[] = {
    {"date", "日付", "日付が入っている列を選んでください\n年・月・日が別々の列に分かれている場合は複数列をクリックできます",
     "col_or_manual"},
    {"kingaku", "金額", "金額が入っている列を選んでください", "col"},
    {"kari_kanjo", "借方科目", "デフォルトの借方科目を設定してください\n（空欄の場合はスキップ）", "kanjo"},
    {"kasi_kanjo", "貸方科目", "デフォルトの貸方科目を設定してください\n（空欄の場合はスキップ）", "kanjo"},
    {"kari_tekiyo", "借方摘要", "借方摘要の列を選んでください\nなければスキップ", "col"},
    {"kasi_tekiyo", "貸方摘要", "貸方摘要の列を選んでください\nなければスキップ", "col"},
};
// The role a column step assigns.
struct WizColKey {
    const char* step;
    const char* role;
};
inline constexpr WizColKey _WIZ_COL_KEY[] = {
    {"date", "date"}, {"kingaku", "kingaku"}, {"kari_tekiyo", "tekiyo"}, {"kasi_tekiyo", "tekiyo2"}};
// The fields an account step writes.
struct WizKanjoAttr {
    const char* step;
    QString ImportPattern::*kanjo;
    QString ImportPattern::*hojo;
};
inline constexpr WizKanjoAttr _WIZ_KANJO_ATTR[] = {
    {"kari_kanjo", &ImportPattern::nyukin_kari_kanjo, &ImportPattern::nyukin_kari_hojo},
    {"kasi_kanjo", &ImportPattern::nyukin_kasi_kanjo, &ImportPattern::nyukin_kasi_hojo},
};

// Spreadsheet letters of a 0-based column index: 0 "A", 26 "AA", 702 "AAA".
// Negative indexes give an empty text.
QString _cl(qint64 idx);

// Reads one stored compound line object, the 9-key form or the older
// one-sided form with "side"; shared with the pattern definition file reader.
CompoundLine _load_compound_line(const orvane::json::ordered& d);
// The 9-key form, keys in field order, as every save writes it.
orvane::json::ordered compound_line_to_json(const CompoundLine& l);

// Raised by save when the pattern's row has been deleted meanwhile.
class PatternNotFoundError : public std::runtime_error {
public:
    PatternNotFoundError();
};

class PatternRepository {
public:
    // Creates both tables when missing and adds missing columns.
    explicit PatternRepository(const QString& db_path);

    // Every pattern ordered by id, compound rules by sort_order. A stored JSON
    // text that does not parse makes the whole call fail.
    QList<ImportPattern> load_all() const;
    // One transaction; a new pattern (id 0) receives its id. Throws
    // PatternNotFoundError, writing nothing, when the row of a stored id is gone.
    qint64 save(ImportPattern& p) const;
    // The pattern and its compound rules; its rules and lines stay.
    void delete_(qint64 pat_id) const;

    const QString& db_path() const { return db_path_; }

private:
    QString db_path_;
};

}  // namespace tabrel
