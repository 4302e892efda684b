/*
 * Holds the constant tables and small builders that a step-by-step pattern editor works from. A
 * step is known by its index in WIZARD_STEPS; the step_ accessors turn that index into QStrings,
 * and the key they give goes on to col_key_of for a column role or to kanjo_attr_of for the fields
 * an account step fills. The tables are compile-time constants without shared mutable state, so
 * the lookups can be called in any order.
 */
#pragma once
// Small pieces shared by the source files of the full pattern editor.
#include "orvane/tabrel/excel_import_pattern.h"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <iterator>
#include <optional>

namespace tabrel::pedit {

struct GuideStep {
    const char* key;
    const char* chip;
    const char* question;
    const char* kind;  // col, col_or_manual, kanjo
};
// The order here is the step order, as the accessors below index straight into the array. A new
// "kanjo" step also needs a branch in kanjo_attr_of, which otherwise returns nothing for its key.
inline constexpr GuideStep WIZARD_STEPS[] = {
    {"date", "日付", "日付が入っている列を選んでください\n年・月・日が別々の列に分かれている場合は複数列をクリックできます",
     "col_or_manual"},
    {"kingaku", "金額", "金額が入っている列を選んでください", "col"},
    {"kari_kanjo", "借方科目", "デフォルトの借方科目を設定してください\n（空欄の場合はスキップ）", "kanjo"},
    {"kasi_kanjo", "貸方科目", "デフォルトの貸方科目を設定してください\n（空欄の場合はスキップ）", "kanjo"},
    {"kari_tekiyo", "借方摘要", "借方摘要の列を選んでください\nなければスキップ", "col"},
    {"kasi_tekiyo", "貸方摘要", "貸方摘要の列を選んでください\nなければスキップ", "col"},
};
inline constexpr int kStepCount = int(std::size(WIZARD_STEPS));

struct StypeBadge {
    const char* type;
    const char* badge;
    const char* fg;
    const char* bg;
};
inline constexpr StypeBadge _STYPE_BADGE[] = {
    {"single", "単", "#1A3A6A", "#EAF2FB"},
    {"compound", "複", "#5A1A6A", "#F0E8FB"},
    {"aggregate_compound", "集複", "#1A5A2A", "#E8FBE8"},
};
// Single's entry for a type the table lacks.
inline const StypeBadge& stype_badge(const QString& type) {
    for (const StypeBadge& b : _STYPE_BADGE)
        if (type == QLatin1String(b.type)) return b;
    return _STYPE_BADGE[0];
}

struct DateFormat {
    const char* shown;
    const char* value;
};
inline constexpr DateFormat kDateFormats[5] = {
    {"自動判定", "auto"},         {"YYYY/MM/DD", "YYYY/MM/DD"}, {"YYYY-MM-DD", "YYYY-MM-DD"},
    {"MM/DD/YYYY", "MM/DD/YYYY"}, {"DD/MM/YYYY", "DD/MM/YYYY"},
};

// Slots the column tab starts with, and the last worksheet column (XFD).
inline constexpr int kInitialCols = 8;
// XFD read in base 26: 24 * 676 + 6 * 26 + 4 = 16384.
inline constexpr int kMaxColumns = 16384;
inline constexpr int kSampleRows = 60;
inline constexpr int kSampleCols = 30;

// The index is not checked: s must lie in 0 to kStepCount - 1.
inline QString step_key(int s) { return QString::fromLatin1(WIZARD_STEPS[s].key); }
inline QString step_kind(int s) { return QString::fromLatin1(WIZARD_STEPS[s].kind); }
// The chip is Japanese text, so it needs UTF-8 where the ASCII key and kind do with Latin-1.
inline QString step_chip(int s) { return QString::fromUtf8(WIZARD_STEPS[s].chip); }

// The role a column step assigns (_WIZ_COL_KEY); the key itself otherwise.
inline QString col_key_of(const QString& step) {
    if (step == u"kari_tekiyo") return QStringLiteral("tekiyo");
    if (step == u"kasi_tekiyo") return QStringLiteral("tekiyo2");
    return step;
}

// The pattern fields an account step writes (_WIZ_KANJO_ATTR).
struct KanjoAttr {
    // Pointers to members, applied to a pattern as pattern.*attr.kanjo, so one code path can serve
    // both the debit and the credit step.
    QString ImportPattern::*kanjo;
    QString ImportPattern::*hojo;
};
inline std::optional<KanjoAttr> kanjo_attr_of(const QString& step) {
    if (step == u"kari_kanjo") return KanjoAttr{&ImportPattern::nyukin_kari_kanjo, &ImportPattern::nyukin_kari_hojo};
    if (step == u"kasi_kanjo") return KanjoAttr{&ImportPattern::nyukin_kasi_kanjo, &ImportPattern::nyukin_kasi_hojo};
    return std::nullopt;
}

inline QLabel* plain_label(const QString& text, const QString& style = {}) {
    auto* l = new QLabel(text);
    // QLabel's default format guesses, and would render text that looks like HTML as markup.
    l->setTextFormat(Qt::PlainText);
    if (!style.isEmpty()) l->setStyleSheet(style);
    return l;
}

inline QPushButton* styled_button(const QString& text, const QString& object_name, const QString& style = {}) {
    auto* b = new QPushButton(text);
    b->setObjectName(object_name);
    // Inside a QDialog, an auto-default button could be pressed by the Enter key.
    b->setAutoDefault(false);
    if (!style.isEmpty()) b->setStyleSheet(style);
    return b;
}

}  // namespace tabrel::pedit
