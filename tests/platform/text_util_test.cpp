// The labels of closing and carried-forward rows, as statements and ledgers
// print them: blanks of either width may stand between any two characters.
#include "orvane/platform/text_util.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

TEST(ClosingLabel, BlanksInsideTheWordAndAroundIt) {
    const struct {
        const char* cell;
        bool word;   // is_closing_word: the cell is the word itself
        bool label;  // is_closing_label: the cell holds one
    } cases[] = {
        {"合計", true, true},
        {"合　計", true, true},
        {" 総 合 計 ", true, true},
        {"計", true, true},
        {"前月繰越", true, true},
        {"次　月　繰　越", true, true},
        // Longer words holding a label, spaced out as ledgers print them.
        {"合　計　額", false, true},
        {"合 計 額", false, true},
        {"小　計（4月分）", false, true},
        {"当月ご利用 合 計", false, true},
        {"前 月 繰 越 高", false, true},
        {"総\t計\t額", false, true},
        {"ご利用合計額", false, true},
        // Words that hold 計 or 越 but no label.
        {"会計事務所", false, false},
        {"計量器 購入", false, false},
        {"越後屋", false, false},
        {"合同会社　計画", false, false},
        {"", false, false},
        {"　", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        const QString cell = QString::fromUtf8(c.cell);
        EXPECT_EQ(text::is_closing_word(cell), c.word);
        EXPECT_EQ(text::is_closing_label(cell), c.label);
    }
}

TEST(Blank, OnlySpacesOfAnyKind) {
    const struct {
        const char16_t* text;
        bool blank;
    } cases[] = {
        {u"", true},        {u" ", true},      {u"\u3000\t\r\n", true}, {u"\u00a0", true},
        {u"a", false},      {u"  a  ", false}, {u"\u3000ｱ", false},      {u"0", false},
    };
    for (const auto& c : cases) {
        const QString t = QString::fromUtf16(c.text);
        EXPECT_EQ(text::is_blank(t), c.blank) << t.toStdString();
        EXPECT_EQ(text::is_blank(t), t.trimmed().isEmpty()) << t.toStdString();
    }
}

}  // namespace

