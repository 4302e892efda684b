/*
 * Checks that setup_conv_tables brings a client database to one fixed table layout, whether it
 * starts from an old journal table, no tables or finished ones. The tests prepare an SQLite file,
 * run the setup by path or on an open handle, then look at the result through a fresh handle. Two
 * views of the outcome are compared: the column lists SQLite reports, and the commit counter in
 * the file header, which shows how much was written. The last test holds the shipped schema.sql
 * against the tables the code makes, in both orders of creation.
 */
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/tekiyo_rule.h"

#include "orvane/platform/data_files.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QtEndian>

#include <atomic>
#include <thread>
#include <QRegularExpression>

using orvane::sql::Database;

namespace {

// The fixture only names the file. Each test decides what client.db holds before the setup first
// sees it.
class ConvShiwakeTest : public orvane::test::TestEnv {
protected:
    QString db_path() const { return path("client.db"); }
};

// name|type|notnull|default of every column, in table order.
QStringList table_shape(Database& db, const QString& table) {
    QStringList out;
    for (const auto& r : db.query("SELECT * FROM pragma_table_info(?)", {table}))
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(r["name"].toString(), r["type"].toString(), r["notnull"].toString(),
                        r["dflt_value"].toString());
    return out;
}

// The old table has 19 columns, and the setup must add 10 more without touching the two stored
// lines. The second run at the end proves that an upgraded table is left alone.
TEST_F(ConvShiwakeTest, OlderJournalTableGainsLaterColumnsAndKeepsRows) {
    {
        Database db = Database::open(db_path());
        db.exec(
            "CREATE TABLE conv_shiwake (id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " rawdata_hist_id INTEGER NOT NULL, pat_sheet_id INTEGER DEFAULT 0,"
            " raw_row_index INTEGER DEFAULT 0, compound_rule_id INTEGER DEFAULT 0,"
            " compound_line_no INTEGER DEFAULT 0, shi_date TEXT NOT NULL,"
            " kari_kanjo_name TEXT DEFAULT '', kari_hojo_name TEXT DEFAULT '',"
            " kasi_kanjo_name TEXT DEFAULT '', kasi_hojo_name TEXT DEFAULT '',"
            " kari_zei_kubun TEXT DEFAULT '対象外', kasi_zei_kubun TEXT DEFAULT '対象外',"
            " kingaku REAL DEFAULT 0, tekiyo TEXT DEFAULT '', sha256 TEXT DEFAULT '',"
            " status TEXT DEFAULT 'ok', output_flg INTEGER DEFAULT 0,"
            " created_at TEXT DEFAULT (datetime('now','localtime')))");
        // The two lines differ on purpose: one has text, an amount and the status unconv, the
        // other relies on the defaults and carries a negative compound_rule_id. Both must survive
        // the upgrade.
        db.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, tekiyo, kingaku, status)"
                   " VALUES (1, '2025/04/01', '振込 カ）ヤマダ', 1200, 'unconv')");
        db.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, compound_rule_id)"
                   " VALUES (1, '2025/04/02', -1)");
    }
    tabrel::setup_conv_tables(db_path());

    Database db = Database::open(db_path());
    const QStringList cols = db.columns("conv_shiwake");
    // 19 old columns plus 10 later ones. A fatal check, since the slice below means nothing if the
    // count is off.
    ASSERT_EQ(cols.size(), 29);
    // SQLite appends added columns at the end, so an upgraded table has another order than a new
    // one, where tekiyo2 follows tekiyo directly. Code reading this table must therefore go by
    // column name, not by position.
    EXPECT_EQ(cols.mid(19), (QStringList{"tekiyo2", "tekiyo3", "source_sheet", "updated_at", "kari_bumon_name",
                                         "kasi_bumon_name", "change_count", "unconv_reason", "tekiyo_rule_id",
                                         "dup_key"}));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 2);
    EXPECT_EQ(db.scalar("SELECT tekiyo FROM conv_shiwake WHERE id=1").toString(), "振込 カ）ヤマダ");
    // Old lines carry a real time stamp, so edits and sorts by it work at once.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake WHERE updated_at GLOB "
                        "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] *'")
                  .toInt(),
              2);
    // Every later column takes an edit.
    EXPECT_EQ(db.execute("UPDATE conv_shiwake SET tekiyo2='二', tekiyo3='三', source_sheet='4月',"
                         " kari_bumon_name='本社', kasi_bumon_name='本社',"
                         " updated_at=datetime('now','localtime') WHERE id=1"),
              1);
    db.close();

    // The shape is taken in a lambda so that its handle is gone before the setup opens the same
    // file again.
    const QStringList before = [&] {
        Database d = Database::open(db_path());
        return table_shape(d, "conv_shiwake");
    }();
    tabrel::setup_conv_tables(db_path());
    Database again = Database::open(db_path());
    // Name, type, NOT NULL and default of each column must match, in the same order, so a repeated
    // or rebuilt column would show here.
    EXPECT_EQ(table_shape(again, "conv_shiwake"), before);
    // The values written by the edit above must still be there: a second run may not refill or
    // reset columns it finds.
    EXPECT_EQ(again.scalar("SELECT tekiyo3 || source_sheet FROM conv_shiwake WHERE id=1").toString(),
              "三4月");
}

// The file's change counter (its header, offset 24): one more per commit.
quint32 commits_of(const QString& file) {
    // Reads the raw file instead of asking SQLite. 28 bytes are just enough: the counter is the
    // 4-byte big-endian number at offsets 24 to 27. A file that is missing or shorter gives 0. The
    // count is one per commit only with a rollback journal; in WAL mode SQLite need not raise it
    // each time.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray h = f.read(28);
    return h.size() < 28 ? 0 : qFromBigEndian<quint32>(h.constData() + 24);
}

// A client's first import makes the tables, a dozen later columns and the
// index: one commit, not one each; a client that has them all writes nothing.
TEST_F(ConvShiwakeTest, MissingTablesComeInOneCommit) {
    // An unrelated table gives the file a header, and so a real starting count, before the setup
    // runs. Its handle is a temporary and ends with this statement.
    Database::open(db_path()).exec("CREATE TABLE client_note (id INTEGER PRIMARY KEY)");
    const quint32 before = commits_of(db_path());
    tabrel::setup_conv_tables(db_path());
    // Statements run outside one shared transaction would each commit by themselves and raise the
    // counter by more than one.
    EXPECT_EQ(commits_of(db_path()), before + 1);
    {
        Database db = Database::open(db_path());
        EXPECT_EQ(db.columns("conv_shiwake").size(), 29);
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index'"
                            " AND name='idx_conv_shiwake_hist'").toInt(), 1);
    }
    tabrel::setup_conv_tables(db_path());
    // Still the count after the first run: with nothing to add, the setup may not even commit an
    // empty rewrite of the same data.
    EXPECT_EQ(commits_of(db_path()), before + 1);
}

// Three copies opening one client's first import at one instant: one makes
// the tables, the others find them made; none fails, nothing is made twice.
TEST_F(ConvShiwakeTest, ThreeCopiesAtOnceMakeTheTablesOnce) {
    Database::open(db_path()).exec("CREATE TABLE client_note (id INTEGER PRIMARY KEY)");
    const quint32 before = commits_of(db_path());
    // A starting line for the threads: each opens its own handle, counts itself in, then spins
    // until the count is 3. Opening is done beforehand so that the setup calls themselves overlap.
    std::atomic<int> ready{0};
    // Sized before the threads start, so each writes only its own slot and no lock is needed. The
    // slots are read after the joins.
    std::vector<std::string> errors(3);
    std::vector<std::thread> copies;
    for (int k = 0; k < 3; ++k)
        copies.emplace_back([&, k] {
            // An exception leaving a std::thread ends the whole process, so a failure is kept as
            // text and checked on the main thread.
            try {
                Database db = Database::open(db_path());
                ++ready;
                while (ready.load() < 3) std::this_thread::yield();
                tabrel::setup_conv_tables(db);
            } catch (const std::exception& e) {
                errors[size_t(k)] = e.what();
            }
        });
    for (std::thread& t : copies) t.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    // One commit for the three together: the two that come later must look again once they can
    // write, find the tables and write nothing.
    EXPECT_EQ(commits_of(db_path()), before + 1);
    Database db = Database::open(db_path());
    EXPECT_EQ(db.columns("conv_shiwake").size(), 29);
}

TEST_F(ConvShiwakeTest, NewTablesHoldTheirColumnsAndDefaults) {
    tabrel::setup_conv_tables(db_path());
    Database db = Database::open(db_path());
    EXPECT_EQ(db.columns("rawdata_file_hist"),
              (QStringList{"id", "pat_sheet_id", "filename", "filesize", "sha256", "loaded_at",
                           "ok_count", "dup_count", "unconv_count", "err_count", "total_rows"}));
    // The order of a newly made table, with the same 29 names as an upgraded one. A column added
    // to the setup has to be entered here and in the upgrade test.
    EXPECT_EQ(db.columns("conv_shiwake"),
              (QStringList{"id", "rawdata_hist_id", "pat_sheet_id", "raw_row_index",
                           "compound_rule_id", "compound_line_no", "shi_date", "kari_kanjo_name",
                           "kari_hojo_name", "kasi_kanjo_name", "kasi_hojo_name", "kari_zei_kubun",
                           "kasi_zei_kubun", "kingaku", "tekiyo", "tekiyo2", "source_sheet",
                           "sha256", "status", "output_flg", "created_at", "updated_at",
                           "tekiyo3", "kari_bumon_name", "kasi_bumon_name", "change_count", "unconv_reason",
                           "tekiyo_rule_id", "dup_key"}));
    // Names just the two columns given here, so the values checked below come from the table's
    // defaults.
    db.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date) VALUES (0, '2025/04/01')");
    const auto row = db.query("SELECT * FROM conv_shiwake").value(0);
    EXPECT_EQ(row["status"].toString(), tabrel::STATUS_OK);
    EXPECT_EQ(row["kari_zei_kubun"].toString(), "対象外");
    EXPECT_EQ(row["kasi_zei_kubun"].toString(), "対象外");
    EXPECT_EQ(row["output_flg"].toInt(), tabrel::OUTPUT_NOT_WRITTEN);
    EXPECT_FALSE(row["updated_at"].toString().isEmpty());
}

// The shipped package schema: only statements that are safe to run again, and
// the same tables the stores create themselves, so either may come first.
TEST_F(ConvShiwakeTest, PackageSchemaFileMatchesTheStores) {
    const QString file = orvane::data_file_path("tabrel/schema.sql");
    ASSERT_FALSE(file.isEmpty());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // Searches the whole text, comments included, so even a remark naming the word fails the test.
    EXPECT_FALSE(text.contains("PRAGMA", Qt::CaseInsensitive));

    // Cut as the client database start-up does: at ';', then drop '--' lines.
    Database a = Database::open(path("from_file.db"));
    int statements = 0;
    // The cut knows nothing of quotes or comments. A ';' inside either would split a statement,
    // and the second half would then fail the check on how statements begin.
    for (const QString& piece : text.split(';')) {
        QStringList kept;
        // Drops lines that begin with '--' after trimming; a remark behind code on the same line
        // stays in the statement, where SQLite skips it itself.
        for (const QString& line : piece.split('\n'))
            if (!line.trimmed().startsWith("--")) kept << line;
        const QString sql = kept.join('\n').trimmed();
        if (sql.isEmpty()) continue;
        EXPECT_TRUE(sql.startsWith("CREATE TABLE IF NOT EXISTS") ||
                    sql.startsWith("CREATE INDEX IF NOT EXISTS"))
            << sql.toStdString();
        a.exec(sql);
        ++statements;
    }
    // An exact count, so that a statement lost in the cutting is noticed. It has to be raised when
    // the schema file gains one.
    EXPECT_EQ(statements, 6);

    tabrel::setup_conv_tables(path("from_stores.db"));
    // Constructing the repositories is enough to create their tables; no method needs to be
    // called.
    tabrel::PatternRepository pr(path("from_stores.db"));
    tabrel::TekiyoRuleRepository tr(path("from_stores.db"));
    Database b = Database::open(path("from_stores.db"));
    const QStringList tables = {"pat_sheet", "pat_compound_rule", "tekiyo_rule", "conv_shiwake",
                                "rawdata_file_hist"};
    // Keeps the shapes as the file alone made them, before the stores run on that database, for
    // the comparison at the end.
    QMap<QString, QStringList> from_file;
    for (const QString& t : tables) {
        from_file[t] = table_shape(a, t);
        EXPECT_EQ(from_file[t], table_shape(b, t)) << t.toStdString();
    }
    a.close();
    // The stores find nothing to add on a file-made database.
    tabrel::setup_conv_tables(path("from_file.db"));
    tabrel::PatternRepository pr2(path("from_file.db"));
    tabrel::TekiyoRuleRepository tr2(path("from_file.db"));
    Database a2 = Database::open(path("from_file.db"));
    for (const QString& t : tables) EXPECT_EQ(table_shape(a2, t), from_file[t]) << t.toStdString();
    EXPECT_EQ(a2.columns("client_settings"), (QStringList{"key", "value"}));
}

}  // namespace
