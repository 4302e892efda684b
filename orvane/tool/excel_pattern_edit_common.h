#pragma once
// Small pieces shared by the source files of the full pattern editor.
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/workspace/styled_widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <iterator>
#include <optional>

namespace tabrel::pedit {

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
inline constexpr int kMaxColumns = 16384;
inline constexpr int kSampleRows = 60;
inline constexpr int kSampleCols = 30;

inline QString step_key(int s) { return QString::fromLatin1(WIZARD_STEPS[s].key); }
inline QString step_kind(int s) { return QString::fromLatin1(WIZARD_STEPS[s].kind); }
inline QString step_chip(int s) { return QString::fromUtf8(WIZARD_STEPS[s].chip); }

// The role a column step assigns; the key itself for a step the table lacks.
inline QString col_key_of(const QString& step) {
    for (const WizColKey& k : _WIZ_COL_KEY)
        if (step == QLatin1String(k.step)) return QString::fromLatin1(k.role);
    return step;
}

// The pattern fields an account step writes; nullptr for other steps.
inline const WizKanjoAttr* kanjo_attr_of(const QString& step) {
    for (const WizKanjoAttr& a : _WIZ_KANJO_ATTR)
        if (step == QLatin1String(a.step)) return &a;
    return nullptr;
}


}  // namespace tabrel::pedit
