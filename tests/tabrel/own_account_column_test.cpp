#include "orvane/workspace/own_account_column.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <gtest/gtest.h>

using namespace tabrel;

namespace {
class OwnAccountColumnTest : public orvane::test::TestEnv {};
}  // namespace

// The columns that may tell two accounts apart are offered by their letter
// and their header's text; a column without a header text by its letter.
TEST_F(OwnAccountColumnTest, ColumnsAreOfferedWithTheirHeaders) {
    OwnAccountColumnEdit e;
    e.set_column_count(4);
    e.set_sample({{"2025/04/01", "渋谷", "1000", ""}}, {"取引日", " 支店名 ", "金額", ""});
    QStringList shown;
    for (int i = 0; i < e.column_combo->count(); ++i) shown << e.column_combo->itemText(i);
    EXPECT_EQ(shown, (QStringList{"（1つの口座のみ）", "A列（取引日）", "B列（支店名）", "C列（金額）", "D列"}));
    // Offered again for a wider file, the headers stay with their columns.
    e.set_value(1, {{"渋谷", "渋谷7654321"}});
    e.set_column_count(5);
    EXPECT_EQ(e.column_combo->currentText(), "B列（支店名）");
    EXPECT_EQ(e.column_combo->itemText(5), "E列");
    EXPECT_EQ(e.column(), 1);
}
