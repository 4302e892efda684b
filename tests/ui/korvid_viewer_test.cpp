// The Korvid customer-database viewer only reads.
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/korvid_viewer.h"
#include "tests/support/fifo.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QDir>
#include <sqlite3.h>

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
    // A Japanese sentence before the engine's own words.
    EXPECT_TRUE(dlg.info->text().startsWith("読み込み失敗: SQLite のデータベースではありません（")) << dlg.info->text().toStdString();
}

// A cell is cut only past 500 characters (counted as characters, not bytes):
// one of exactly that length is shown whole, without "…".
TEST_F(KorvidViewerTest, OnlyCellsLongerThanTheCutLengthAreShownCut) {
    const struct {
        int length;
        bool cut;
    } cases[] = {{499, false}, {500, false}, {501, true}, {2000, true}};
    const QString p = path("cells.db");
    {
        auto con = sql::Database::open(p);
        con.exec("CREATE TABLE tekiyo_rule(id INTEGER PRIMARY KEY, name TEXT)");
        for (const auto& c : cases) con.execute("INSERT INTO tekiyo_rule(name) VALUES(?)", {QString(c.length, QChar(u'摘'))});
    }
    KorvidViewerDialog dlg(nullptr, p);
    ASSERT_EQ(dlg.rule_table->rowCount(), int(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].length);
        const QString shown = dlg.rule_table->item(i, 1)->text();
        if (cases[i].cut) EXPECT_EQ(shown, QString(500, QChar(u'摘')) + "…");
        else EXPECT_EQ(shown, QString(cases[i].length, QChar(u'摘')));
    }
}

QStringList folder(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }

// What the viewer opens is read as it lies: nothing is written beside it
// (a WAL-mode file gets no -wal or -shm), long cells come cut, a FIFO is
// refused at once, a damaged page is an error, directions read in Japanese.
TEST_F(KorvidViewerTest, TheFileIsReadAsItLiesAndFailuresAreShown) {
    const QString dir = path("wal");
    QDir().mkpath(dir);
    const QString p = dir + "/korvid.db";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(p.toUtf8().constData(), &raw), SQLITE_OK);
        const std::string big(100000, 'x');
        const std::string sql = "PRAGMA journal_mode=WAL; CREATE TABLE tekiyo_rule(id INTEGER PRIMARY KEY, name TEXT, direction TEXT, "
                                "keywords_json TEXT); INSERT INTO tekiyo_rule VALUES(1, '" + big + "', 'both', '[\"a\"]'), "
                                "(2, 's', 'nyukin', '[]'), (3, 't', 'syukin', NULL);";
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    const QStringList files = folder(dir);
    const QByteArray before = digest(p);
    KorvidViewerDialog dlg(nullptr, p);
    EXPECT_EQ(folder(dir), files);
    EXPECT_EQ(digest(p), before);
    ASSERT_EQ(dlg.rule_table->rowCount(), 3);
    const QString cut = dlg.rule_table->item(0, 1)->text();
    EXPECT_LE(cut.size(), 501);
    EXPECT_TRUE(cut.endsWith("…"));
    EXPECT_EQ(dlg.rule_table->item(0, 3)->text(), "入金・出金共通");
    EXPECT_EQ(dlg.rule_table->item(1, 3)->text(), "入金のみ");
    EXPECT_EQ(dlg.rule_table->item(2, 3)->text(), "出金のみ");

    // A FIFO: refused without opening it (opening would wait for a writer).
    const test::Fifo pipe(path("pipe.db"));
    ASSERT_TRUE(pipe.ok());
    const QString fifo = pipe.path();
    dlg.load(fifo);
    EXPECT_EQ(dlg.info->text(), "読み込み失敗: 名前付きパイプ（FIFO）です（通常のファイルではありません）（" + fifo + "）");
    EXPECT_EQ(dlg.rule_table->rowCount(), 3);

    // A damaged table page: an error, not "変換設定 0件".
    const QString bad = path("bad.db");
    {
        auto con = sql::Database::open(bad);
        con.exec("PRAGMA page_size=4096");
        con.exec("CREATE TABLE pat_sheet(id INTEGER PRIMARY KEY, name TEXT)");
        for (int i = 0; i < 400; ++i) con.execute("INSERT INTO pat_sheet(name) VALUES(?)", {QString(40, QChar(u'あ')) + QString::number(i)});
    }
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_GT(f.size(), 4096 * 6);
        f.seek(4096 * 3);  // a leaf page of the table
        f.write(QByteArray(4096, char(0x5A)));
    }
    dlg.load(bad);
    EXPECT_TRUE(dlg.info->text().startsWith("読み込み失敗: データベースが壊れています（")) << dlg.info->text().toStdString();
    EXPECT_EQ(dlg.rule_table->rowCount(), 3);  // the tabs keep what they showed
}

}  // namespace
