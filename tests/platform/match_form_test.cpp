// The one form in which keywords and descriptions are compared: every run of
// blanks is one half-width blank, whatever the text's other characters.
#include "orvane/platform/text_util.h"

#include <gtest/gtest.h>

using orvane::text::match_form;

namespace {

TEST(MatchForm, EveryRunOfBlanksIsOneBlank) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"ATM  CARD", "ATM CARD"},          // ASCII only
        {"ATM     CARD  1", "ATM CARD 1"},
        {"A B", "A B"},                     // nothing to fold
        {"ATM\tCARD", "ATM CARD"},
        {"ATM　 CARD", "ATM CARD"},         // ideographic and half-width
        {"ＡＴＭ　　ＣＡＲＤ", "ATM CARD"},
        {"ﾌﾘｺﾐ  ﾀﾅｶ", "フリコミ タナカ"},
        {"(ｶ)ﾐﾄﾞﾘ", " カ ミドリ"},          // brackets are blanks
        {"  lead", " lead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(match_form(QString::fromUtf8(c.in)), QString::fromUtf8(c.want));
        // One form: folding again changes nothing.
        EXPECT_EQ(match_form(match_form(QString::fromUtf8(c.in))), QString::fromUtf8(c.want));
    }
}

}  // namespace
