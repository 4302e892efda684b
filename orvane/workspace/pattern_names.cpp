/*
 * Checks a pattern before it is saved. pattern_name_problem gathers the account and sub-account
 * names of the pattern and the given rules as pairs of label and name, and leaves the verdict to
 * unwritable_name_problem. own_table_problem looks for account values without a sub-account.
 * pattern_names_writable runs both and shows the first problem found, so its caller should save
 * only on true.
 */
#include "orvane/workspace/pattern_names.h"

#include "orvane/core/unwritable_names.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/prompts.h"

#include <QList>
#include <utility>

namespace tabrel {

// The labels are what the user reads in the warning, so a name field added to the pattern needs an
// entry here with a label that leads to it.
QString pattern_name_problem(const ImportPattern& p, const QList<TekiyoRule>& rules) {
    QList<std::pair<QString, QString>> fields{
        {QStringLiteral("入金の借方科目"), p.nyukin_kari_kanjo}, {QStringLiteral("入金の借方補助科目"), p.nyukin_kari_hojo},
        {QStringLiteral("入金の貸方科目"), p.nyukin_kasi_kanjo}, {QStringLiteral("入金の貸方補助科目"), p.nyukin_kasi_hojo},
        {QStringLiteral("出金の借方科目"), p.syukin_kari_kanjo}, {QStringLiteral("出金の借方補助科目"), p.syukin_kari_hojo},
        {QStringLiteral("出金の貸方科目"), p.syukin_kasi_kanjo}, {QStringLiteral("出金の貸方補助科目"), p.syukin_kasi_hojo},
        {QStringLiteral("貸方科目"), p.credit_kanjo},            {QStringLiteral("貸方補助科目"), p.credit_hojo},
        {QStringLiteral("借方科目"), p.default_kari_kanjo},      {QStringLiteral("借方補助科目"), p.default_kari_hojo},
    };
    // The value goes into the label to point at the row of the table. These names are checked even
    // when no column is chosen.
    for (const auto& [value, hojo] : p.own_hojo_map)
        fields.append({QStringLiteral("自口座の補助科目（%1）").arg(value), hojo});
    for (qsizetype i = 0; i < p.line_configs.size(); ++i) {
        const LineConfig& c = p.line_configs[i];
        // An entry that is not an object has no names to check, but it still counts in the
        // numbering: the entry at index 2 is called 3行目 whatever stands before it.
        if (!c.is_object()) continue;
        const QString line = QStringLiteral("%1行目の").arg(i + 1);
        for (const auto& [key, label] : {std::pair{"kari_kanjo", "借方科目"}, std::pair{"kari_hojo", "借方補助科目"},
                                         std::pair{"kasi_kanjo", "貸方科目"}, std::pair{"kasi_hojo", "貸方補助科目"}})
            fields.append({line + QString::fromUtf8(label), orvane::json::get_string(c, key)});
    }
    for (const CompoundRule& r : p.compound_rules)
        for (const CompoundLine& l : r.lines) {
            // Several lines of one compound rule share this label, which names the rule and not
            // the line.
            const QString rule = QStringLiteral("複合仕訳ルール「%1」の").arg(r.name);
            fields.append({rule + QStringLiteral("借方科目"), l.kari_kanjo});
            fields.append({rule + QStringLiteral("借方補助科目"), l.kari_hojo});
            fields.append({rule + QStringLiteral("貸方科目"), l.kasi_kanjo});
            fields.append({rule + QStringLiteral("貸方補助科目"), l.kasi_hojo});
        }
    for (const TekiyoRule& r : rules) {
        const QString rule = QStringLiteral("仕訳ルール「%1」の").arg(r.name);
        fields.append({rule + QStringLiteral("借方科目"), r.kari_kanjo_name});
        fields.append({rule + QStringLiteral("借方補助科目"), r.kari_hojo_name});
        fields.append({rule + QStringLiteral("貸方科目"), r.kasi_kanjo_name});
        fields.append({rule + QStringLiteral("貸方補助科目"), r.kasi_hojo_name});
    }
    return orvane::unwritable_name_problem(fields);
}

QString own_table_problem(const ImportPattern& p) {
    // Without a column the table is not used, so gaps in it do not stop a save.
    if (p.own_hojo_col < 0) return {};
    QStringList missing;
    // All the values lacking a sub-account are collected, so one message names them together; a
    // sub-account of blanks counts as lacking.
    for (const auto& [value, hojo] : p.own_hojo_map)
        if (hojo.trimmed().isEmpty()) missing << QStringLiteral("「%1」").arg(value.trimmed());
    if (missing.isEmpty()) return {};
    return QStringLiteral("口座を見分ける列の値%1に自口座の補助科目がありません。\n"
                          "補助科目を入力するか、その行を削除してください（補助科目のない値の行は取り込みません）。")
        .arg(missing.join(QStringLiteral("、")));
}

bool pattern_names_writable(QWidget* parent, const ImportPattern& p, const QList<TekiyoRule>& rules) {
    // The table is checked first and ends the check on a problem, so the user sees one box at a
    // time.
    if (const QString why = own_table_problem(p); !why.isEmpty()) {
        orvane::prompts().warning(parent, QStringLiteral("口座の判別"), why);
        return false;
    }
    const QString why = pattern_name_problem(p, rules);
    if (why.isEmpty()) return true;
    orvane::prompts().warning(parent, orvane::UNWRITABLE_NAME_TITLE, why);
    return false;
}

}  // namespace tabrel
