// Description rules from a Yayoi journal CSV through the two-step dialog.
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/workspace/korvid_import.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/support/test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using namespace tabrel;

namespace {

// Builds one journal row of 25 columns, leaving those not set here empty. The fields are joined
// without quoting, so no argument may contain a comma. The amount goes into both the debit and the
// credit column, and the row is encoded as CP932 with a CRLF end.
QByteArray line(const char* flag, const char* date, const char* kari, const char* kz, int amount, const char* kasi, const char* sz,
                const char* desc) {
    QStringList f(25);
    f[0] = flag;
    f[3] = date;
    f[4] = kari;
    f[7] = kz;
    f[8] = QString::number(amount);
    f[10] = kasi;
    f[13] = sz;
    f[14] = QString::number(amount);
    f[16] = desc;
    return orvane::cp932::encode(f.join(',') + "\r\n");
}

TEST(KorvidCleanTekiyo, NumbersAndBracketsGo) {
    // A generic head is no key alone; the word after the number is.
    EXPECT_EQ(_clean_tekiyo("ｶｰﾄﾞ 1234-5678 ￥1,200"), "");
    EXPECT_EQ(_clean_tekiyo("ｶｰﾄﾞ 1234-5678 ｱﾏｿﾞﾝ"), "ｱﾏｿﾞﾝ");
    // Unlike _clean_mdb_tekiyo, which keeps （株）, this cleaning takes the brackets away and leaves
    // the text inside them.
    EXPECT_EQ(_clean_tekiyo("（株）山田　商店"), "株 山田 商店");
    EXPECT_EQ(_clean_tekiyo("123 (45) 【】"), "");
    // A key is cut to 20 characters.
    EXPECT_EQ(_clean_tekiyo(QString(30, QChar(u'あ'))).size(), 20);
    EXPECT_EQ(_clean_tekiyo("A–B"), "A–B");  // an en dash stays
}

class KorvidImportDialogTest : public orvane::test::TestEnv {};

// The five lines make three groups. ｱﾏｿﾞﾝ splits into 消耗品費 with two lines and 雑費 with one, 振込
// makes the third, and 12345 cleans to nothing and so joins no group.
TEST_F(KorvidImportDialogTest, TwoStepsFromFileToRules) {
    const QString db = path("c.db");
    // Closed at once, so that the dialog does not share the file with a connection left open here.
    orvane::init_db(db).close();
    QByteArray csv;
    csv += line("2000", "2025/04/01", "消耗品費", "課対仕入込10%", 1200, "現金", "対象外", "ｱﾏｿﾞﾝ 1111-2222");
    csv += line("2000", "2025/04/02", "消耗品費", "課対仕入込10%", 300, "現金", "対象外", "ｱﾏｿﾞﾝ 3333-4444");
    csv += line("2000", "2025/04/03", "雑費", "課対仕入込10%", 300, "現金", "対象外", "ｱﾏｿﾞﾝ");
    csv += line("2000", "2025/04/04", "普通預金", "対象外", 5000, "売上高", "課税売上込10%", "振込 ﾔﾏﾀﾞ");
    csv += line("2000", "2025/04/05", "雑費", "対象外", 100, "現金", "対象外", "12345");
    KorvidImportDialog dlg(db);
    // Pressed before a file is loaded, the button must prompt instead of moving on.
    QTest::mouseClick(dlg.next_btn, Qt::LeftButton);
    EXPECT_EQ(prompts.last()->title, "ファイル未選択");
    dlg.load_file(write_file("j.csv", csv));
    EXPECT_EQ(dlg.info_label->text(), "✅  5 件の仕訳を読み込みました  （複合仕訳: 0 グループ）");
    EXPECT_EQ(dlg.preview->rowCount(), 5);
    EXPECT_EQ(dlg.preview->item(0, 5)->text(), "1,200");
    QTest::mouseClick(dlg.next_btn, Qt::LeftButton);
    ASSERT_EQ(dlg.step(), 1);
    ASSERT_EQ(dlg.groups->rowCount(), 3);
    EXPECT_EQ(dlg.groups->item(0, 0)->text(), "ｱﾏｿﾞﾝ");
    EXPECT_EQ(dlg.groups->item(0, 3)->text(), "2");
    EXPECT_EQ(dlg.count_label->text(), "  3 件検出");
    // ｱﾏｿﾞﾝ names two counterparts: both its groups wait for the user, and say so.
    EXPECT_EQ(dlg.groups->item(0, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(dlg.groups->item(1, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(dlg.groups->item(2, 0)->checkState(), Qt::Checked);
    EXPECT_TRUE(dlg.groups->item(0, 3)->toolTip().contains("消耗品費／現金 2件 / 雑費／現金 1件"))
        << dlg.groups->item(0, 3)->toolTip().toStdString();
    // A tick by hand overrides the caution. Groups 0 and 2 are now ticked and group 1 is not,
    // which gives the two rules.
    dlg.groups->item(0, 0)->setCheckState(Qt::Checked);
    QSignalSpy spy(&dlg, &KorvidImportDialog::rules_imported);
    QTest::mouseClick(dlg.import_btn, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(prompts.last()->text, "2 件のルールを取り込みました。");
    const QList<TekiyoRule> rules = TekiyoRuleRepository(db).load_all();
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0].sort_order, 1);  // in the order taken, after every rule there
    EXPECT_EQ(rules[0].zei_kubun, "課対仕入込10%");  // the expense side's tax, not 対象外
    EXPECT_EQ(rules[1].sort_order, 2);
    // The side is not fixed: this line has 対象外 on its debit side, so the category comes from the
    // credit side.
    EXPECT_EQ(rules[1].zei_kubun, "課税売上込10%");
}

}  // namespace
