// The Korvid customer-database viewer only reads.
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/korvid_viewer.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>

using namespace orvane;

namespace {

class KorvidViewerTest : public test::TestEnv {};

QByteArray digest(const QString& p) {
    QFile f(p);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

TEST_F(KorvidViewerTest, ShowsTheThreeTablesWithoutChangingTheFile) {
    const QString p = path("korvid.db");
    {
        auto con = sql::Database::open(p);
        con.exec("CREATE TABLE pat_sheet(id INTEGER PRIMARY KEY, name TEXT, enabled INTEGER)");
        con.exec("INSERT INTO pat_sheet VALUES(1, 'みずほ', 1), (2, '旧', 0)");
        con.exec("CREATE TABLE tekiyo_rule(id INTEGER PRIMARY KEY, name TEXT, keywords_json TEXT, enabled TEXT)");
        con.exec("INSERT INTO tekiyo_rule VALUES(1, 'r', '[\"ｱﾏｿﾞﾝ\",\"AMAZON\"]', 'True'), (2, 's', '[]', '0'), (3, 't', 'not json', '1')");
        con.exec("CREATE TABLE pat_compound_rule(id INTEGER PRIMARY KEY, name TEXT, keywords_json TEXT, lines_json TEXT, enabled INTEGER)");
        con.exec("INSERT INTO pat_compound_rule VALUES(1, 'c', NULL, '[{\"a\":1},{\"a\":2},{\"a\":3}]', 1)");
    }
    const QByteArray before = digest(p);
    KorvidViewerDialog dlg(nullptr, p);
    EXPECT_EQ(dlg.info->text(), p + "　— 変換設定 2件／摘要ルール 3件／複合ルール 1件");
    EXPECT_EQ(dlg.tabs->tabText(0), "変換設定（パターン）2");
    EXPECT_EQ(dlg.pat_table->item(0, 1)->text(), "みずほ");
    EXPECT_EQ(dlg.pat_table->item(0, 2)->text(), "");  // a column the table lacks
    EXPECT_EQ(dlg.pat_table->item(0, 11)->text(), "✓");
    EXPECT_EQ(dlg.pat_table->item(1, 11)->text(), "");
    EXPECT_EQ(dlg.rule_table->item(0, 2)->text(), "ｱﾏｿﾞﾝ、AMAZON");
    EXPECT_EQ(dlg.rule_table->item(1, 2)->text(), "0件");
    EXPECT_EQ(dlg.rule_table->item(2, 2)->text(), "not json");
    EXPECT_EQ(dlg.comp_table->item(0, 3)->text(), "3件");
    EXPECT_EQ(dlg.comp_table->item(0, 2)->text(), "0件");
    EXPECT_EQ(digest(p), before);

    dlg.load(path("missing.db"));
    EXPECT_TRUE(dlg.info->text().startsWith("読み込み失敗: "));
    EXPECT_FALSE(QFile::exists(path("missing.db")));
    EXPECT_EQ(dlg.pat_table->rowCount(), 2);  // the tabs keep what they showed
    dlg.load(write_file("text.db", "hello, not sqlite at all, just some text here"));
    EXPECT_TRUE(dlg.info->text().startsWith("読み込み失敗: "));
}

}  // namespace
