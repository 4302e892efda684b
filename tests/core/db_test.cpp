/*
 * Opens client databases with init_db from different starting states and checks what they hold
 * afterwards: a new file, tables of older shapes, edited masters, and data folders with an odd,
 * absent or broken schema file. init_db has to apply the main schema ahead of an optional package
 * schema, add missing columns, seed the masters, and leave a finished file unchanged when run
 * again. Tests with schema files of their own use use_data_dir, which sets ORVANE_DATA_DIR for the
 * whole process until TearDown. The last test holds the shipped schema to the rules this relies
 * on.
 */
#include "orvane/core/db.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/platform/data_files.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Columns every client database must hold after opening.
const QMap<QString, QStringList>& expected_columns() {
    // A lower bound, not an exact shape: further tables and columns are accepted. A column added
    // to the schema is covered only once it is listed here too.
    static const QMap<QString, QStringList> m = {
        {"receipt",
         {"id", "image_path", "src_name", "sha256", "status", "is_receipt", "shop_name", "receipt_date", "amount",
          "tax_amount", "tax_rate", "items", "ai_confidence", "industry", "invoice_no", "qualified", "pred_kanjo",
          "kari_kanjo", "kari_hojo", "kari_zei", "kasi_kanjo", "kasi_hojo", "kasi_zei", "tekiyo", "tekiyo2",
          "learned", "raw_ai_json", "memo", "output_flg", "exclude_flg", "updated_at", "amount_10", "tax_10",
          "amount_8", "tax_8", "currency", "foreign_amount"}},
        {"mst_kamoku",
         {"id", "kanjo_name", "taishaku_kubun", "default_zei", "keywords", "display_order", "is_valid",
          "kaisou_level", "parent_id"}},
        {"mst_hojo_kamoku",
         {"id", "kanjo_id", "parent_kanjo", "hojo_name", "default_zei", "display_order", "is_valid"}},
        {"mst_zei", {"id", "zei_kubun", "short_name", "is_valid"}},
        {"learn_kanjo",
         {"id", "store_key", "sample_shop", "kari_kanjo", "kari_zei", "tekiyo2", "hit_count", "updated_at",
          "invoice_no", "qualified"}},
        {"output_hist",
         {"id", "output_at", "filename", "row_count", "receipt_ids", "shiwake_ids", "category", "title",
          "total_amount"}},
        {"denshi_log",
         {"id", "txn_date", "amount", "partner", "category", "invoice_no", "qualified", "kanjo", "tekiyo",
          "image_path", "csv_file", "exported_at"}},
        {"bank_account",
         {"id", "name", "nyu_kari_kanjo", "nyu_kari_hojo", "nyu_kasi_kanjo", "nyu_kasi_hojo", "syu_kari_kanjo",
          "syu_kari_hojo", "syu_kasi_kanjo", "syu_kasi_hojo", "last_date", "balance", "sort_order"}},
        {"bank_statement",
         {"id", "account_id", "src_name", "image_paths", "stmt_date", "status", "output_flg", "page_map"}},
        {"bank_line",
         {"id", "statement_id", "account_id", "line_no", "txn_date", "description", "direction", "amount",
          "balance", "kari_kanjo", "kari_hojo", "kari_zei", "kasi_kanjo", "kasi_hojo", "kasi_zei", "tekiyo",
          "content", "learned"}},
        {"card_account",
         {"id", "name", "kasi_kanjo", "kasi_hojo", "def_kari_kanjo", "def_kari_zei", "last_date", "balance",
          "sort_order"}},
        {"cc_statement",
         {"id", "card_id", "src_name", "image_paths", "card_name", "kasi_kanjo", "kasi_hojo", "stmt_date",
          "status", "output_flg", "raw_ai_json"}},
        {"cc_line",
         {"id", "statement_id", "line_no", "use_date", "payee", "content", "amount", "kari_kanjo", "kari_hojo",
          "kari_zei", "tekiyo", "learned"}},
        {"invoice",
         {"id", "kind", "src_name", "image_path", "file_path", "status", "output_flg", "inv_date", "partner",
          "amount", "content", "invoice_no", "qualified", "kari_kanjo", "kari_hojo", "kari_zei", "kasi_kanjo",
          "kasi_hojo", "kasi_zei", "tekiyo", "learned", "raw_ai_json", "updated_at", "amount_10", "tax_10",
          "amount_8", "tax_8", "withholding_tax", "currency", "foreign_amount"}},
        {"invoice_defaults", {"kind", "kari_kanjo", "kari_hojo", "kasi_kanjo", "kasi_hojo", "zei"}},
        {"salary_statement", {"id", "src_name", "image_paths", "pay_date", "note", "status", "output_flg", "kind"}},
        {"salary_line",
         {"statement_id", "line_no", "emp_name", "emp_type", "salary", "commute", "social_ins", "income_tax",
          "resident_tax", "net_pay", "cash_pay", "memo"}},
    };
    return m;
}

// Uses EXPECT, so one run names each missing column as table.column instead of stopping at the
// first.
void expect_all_columns(sql::Database& con) {
    for (auto it = expected_columns().begin(); it != expected_columns().end(); ++it) {
        const QStringList have = con.columns(it.key());
        for (const QString& c : it.value())
            EXPECT_TRUE(have.contains(c)) << it.key().toStdString() << "." << c.toStdString();
    }
}

int count(sql::Database& con, const QString& sql) { return con.scalar(sql).toInt(); }

class DbTest : public test::TestEnv {
protected:
    // The variable belongs to the process, not to the test: left set, it would send later tests to
    // this test's data folder.
    void TearDown() override {
        qunsetenv("ORVANE_DATA_DIR");
        test::TestEnv::TearDown();
    }
    // A data folder of our own: the shipped main schema plus the given package schema.
    void use_data_dir(const QByteArray* package_schema, const QByteArray* main_schema = nullptr) {
        // The path is looked up before ORVANE_DATA_DIR is set below, so on a first call this is
        // the shipped file and not a copy made here.
        QFile shipped(data_file_path("schema.sql"));
        // A failed ASSERT leaves this helper only; the calling test goes on without the data
        // folder.
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        write_file("data/schema.sql", main_schema ? *main_schema : shipped.readAll());
        // A null pointer writes no package file, which is how a test gets a data folder without
        // one.
        if (package_schema) write_file("data/tabrel/schema.sql", *package_schema);
        // Has to be set before init_db is called, as the schema files are looked up through it.
        qputenv("ORVANE_DATA_DIR", path("data").toUtf8());
    }
};

}  // namespace

TEST_F(DbTest, NewFileGetsEveryTableSeedsOnceAndReopensUnchanged) {
    const QString file = path("client.db");
    {
        // The block ends this connection before the journal check and the reopening below.
        auto con = init_db(file);
        expect_all_columns(con);
        EXPECT_EQ(count(con, "SELECT COUNT(*) FROM mst_kamoku"), int(DEFAULT_KAMOKU.size()));
        // Order by id is order of insertion, so the loop pins the seeds to the order of
        // DEFAULT_KAMOKU, with display_order equal to the index counted from 0.
        auto st = con.prepare("SELECT kanjo_name, display_order, default_zei, keywords FROM mst_kamoku ORDER BY id");
        int i = 0;
        while (st.step()) {
            // Stops the test before an index past the end of DEFAULT_KAMOKU if the table holds
            // surplus rows.
            ASSERT_LT(i, int(DEFAULT_KAMOKU.size()));
            EXPECT_EQ(st.text("kanjo_name"), DEFAULT_KAMOKU[i].kanjo_name);
            EXPECT_EQ(st.integer("display_order"), i);
            EXPECT_EQ(st.text("default_zei"), DEFAULT_KAMOKU[i].default_zei);
            ++i;
        }
        // Written out instead of taken from DEFAULT_KAMOKU, so a changed keyword in that list is
        // noticed here.
        EXPECT_EQ(con.scalar("SELECT keywords FROM mst_kamoku WHERE kanjo_name='会議費'").toString(),
                  QString("会議,打合せ,喫茶,カフェ,珈琲,ミーティング"));
        QStringList zei;
        for (const auto& r : con.query("SELECT zei_kubun FROM mst_zei ORDER BY id")) zei << r["zei_kubun"].toString();
        EXPECT_EQ(zei, SEED_ZEI);
        // Insert-or-ignore writers of sub-accounts rely on the pair being unique.
        for (int i = 0; i < 2; ++i)
            con.exec("INSERT OR IGNORE INTO mst_hojo_kamoku(kanjo_id, parent_kanjo, hojo_name) VALUES(19, '普通預金', 'A銀行')");
        // The second insert is dropped without an error. With no unique constraint OR IGNORE would
        // have nothing to ignore, and the count would be 2.
        EXPECT_EQ(count(con, "SELECT COUNT(*) FROM mst_hojo_kamoku WHERE hojo_name='A銀行'"), 1);
        // New receipts carry 0 in both flags.
        con.execute("INSERT INTO receipt(src_name) VALUES('a.jpg')");
        // The insert names src_name alone, so the zeros must come from column defaults. A flag
        // left NULL would not equal 0 and the count would be 0.
        EXPECT_EQ(count(con, "SELECT COUNT(*) FROM receipt WHERE output_flg=0 AND exclude_flg=0"), 1);
    }
    const QString journal = QFileInfo(file).absoluteFilePath() + "-journal";
    // In delete mode SQLite removes the rollback journal when a transaction ends, so a leftover
    // file would point to an unfinished one.
    EXPECT_FALSE(QFile::exists(journal));
    int schema_version = 0;
    {
        auto con = connect(file);
        // SQLite changes this number with each change to the schema. It is noted ahead of the
        // second init_db and compared after it.
        schema_version = count(con, "PRAGMA schema_version");
        // WAL mode is stored in the database file and would show up again on this new connection.
        EXPECT_EQ(con.scalar("PRAGMA journal_mode").toString(), QString("delete"));
    }
    auto con = init_db(file);
    EXPECT_EQ(count(con, "PRAGMA schema_version"), schema_version);  // no DDL ran
    EXPECT_EQ(count(con, "SELECT COUNT(*) FROM mst_kamoku"), int(DEFAULT_KAMOKU.size()));
    // A second seeding would double the eight tax kinds.
    EXPECT_EQ(count(con, "SELECT COUNT(*) FROM mst_zei"), 8);
    // SQLite keeps this setting per connection and not in the file, so init_db has to switch it on
    // each time it opens one.
    EXPECT_EQ(count(con, "PRAGMA foreign_keys"), 1);
}

TEST_F(DbTest, OldShapedDatabaseIsMigratedWithoutLosingRows) {
    const QString file = path("old.db");
    {
        // Opened directly instead of through init_db, so the file holds nothing but the old tables
        // created here. Some already have part of the newer columns: learn_kanjo has qualified,
        // output_hist has title and mst_kamoku has parent_id, so adding columns without looking
        // first would fail on a duplicate name.
        auto con = sql::Database::open(file);
        // Shapes of older files and of masters made by the package's own tools.
        con.exec(R"(
            CREATE TABLE receipt (id INTEGER PRIMARY KEY, image_path TEXT, src_name TEXT, sha256 TEXT,
                status TEXT, shop_name TEXT, amount REAL, kari_kanjo TEXT, output_flg INTEGER DEFAULT 0);
            INSERT INTO receipt(shop_name, amount, status, sha256) VALUES('コンビニ', 540, 'confirmed', 'x1');
            INSERT INTO receipt(shop_name, amount, status, sha256) VALUES('書店', 1200, 'exported', 'x2');
            CREATE TABLE cc_statement (id INTEGER PRIMARY KEY, src_name TEXT, status TEXT);
            INSERT INTO cc_statement(src_name) VALUES('card.pdf');
            CREATE TABLE bank_line (id INTEGER PRIMARY KEY, statement_id INTEGER, amount REAL);
            INSERT INTO bank_line(statement_id, amount) VALUES(1, 100);
            CREATE TABLE bank_statement (id INTEGER PRIMARY KEY, account_id INTEGER);
            CREATE TABLE learn_kanjo (id INTEGER PRIMARY KEY AUTOINCREMENT, store_key TEXT NOT NULL UNIQUE,
                kari_kanjo TEXT, qualified INTEGER DEFAULT 1);
            INSERT INTO learn_kanjo(store_key, kari_kanjo) VALUES('セブン', '消耗品費');
            CREATE TABLE output_hist (id INTEGER PRIMARY KEY AUTOINCREMENT, output_at TEXT NOT NULL,
                filename TEXT NOT NULL, row_count INTEGER DEFAULT 0, title TEXT DEFAULT '');
            INSERT INTO output_hist(output_at, filename) VALUES('2024-01-01 10:00:00', 'a.csv');
            CREATE TABLE mst_kamoku (id INTEGER PRIMARY KEY AUTOINCREMENT, kanjo_name TEXT NOT NULL,
                taishaku_kubun TEXT DEFAULT '', display_order INTEGER DEFAULT 0, is_valid INTEGER DEFAULT 1,
                parent_id INTEGER DEFAULT 0);
            INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order) VALUES('現金', '資産', 50);
            INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order) VALUES('売上高', '収益', 51);
            CREATE TABLE mst_hojo_kamoku (id INTEGER PRIMARY KEY AUTOINCREMENT, kanjo_id INTEGER NOT NULL,
                hojo_name TEXT NOT NULL, display_order INTEGER DEFAULT 0, is_valid INTEGER DEFAULT 1,
                UNIQUE(kanjo_id, hojo_name));
            INSERT INTO mst_hojo_kamoku(kanjo_id, hojo_name) VALUES(1, '小口');
            CREATE TABLE conv_shiwake (id INTEGER PRIMARY KEY AUTOINCREMENT, rawdata_hist_id INTEGER NOT NULL,
                shi_date TEXT NOT NULL, kari_kanjo_name TEXT DEFAULT '', kingaku REAL DEFAULT 0);
            INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kingaku)
                VALUES(1, '2025/04/01', '消耗品費', 330);
            CREATE TABLE invoice (id INTEGER PRIMARY KEY, kind TEXT, amount REAL, status TEXT);
            INSERT INTO invoice(kind, amount, status) VALUES('purchase', 99790, 'confirmed');
            CREATE TABLE salary_statement (id INTEGER PRIMARY KEY, src_name TEXT, note TEXT);
            INSERT INTO salary_statement(src_name, note) VALUES('a.pdf', '4月分給与');
        )");
    }
    auto con = init_db(file);
    // Columns that must exist afterwards, including a few the old tables already had. conv_shiwake
    // is not among expected_columns, so its two new columns are checked here alone.
    const QMap<QString, QStringList> added = {
        {"receipt", {"tekiyo2", "learned", "industry", "invoice_no", "qualified", "memo", "exclude_flg", "amount_10",
                     "tax_10", "amount_8", "tax_8"}},
        {"cc_statement", {"card_id"}},
        {"bank_line", {"content"}},
        {"bank_statement", {"page_map"}},
        {"learn_kanjo", {"invoice_no", "qualified"}},
        {"output_hist", {"receipt_ids", "shiwake_ids", "category", "title", "total_amount"}},
        {"mst_kamoku", {"default_zei", "keywords", "kaisou_level", "parent_id"}},
        {"mst_hojo_kamoku", {"parent_kanjo", "default_zei"}},
        {"conv_shiwake", {"kari_bumon_name", "kasi_bumon_name"}},
        {"invoice", {"amount_10", "tax_10", "amount_8", "tax_8", "withholding_tax", "currency", "foreign_amount"}},
        {"salary_statement", {"kind"}},
    };
    for (auto it = added.begin(); it != added.end(); ++it)
        for (const QString& c : it.value())
            EXPECT_TRUE(con.columns(it.key()).contains(c)) << it.key().toStdString() << "." << c.toStdString();

    auto rows = con.query("SELECT * FROM receipt ORDER BY id");
    // Guards the indexing below. Both rows must survive whatever their status, confirmed or
    // exported.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]["shop_name"].toString(), QString("コンビニ"));
    EXPECT_EQ(rows[1]["amount"].toDouble(), 1200.0);
    // The row is older than this column, so the value is the default that an added column gives to
    // existing rows.
    EXPECT_EQ(rows[1]["exclude_flg"].toInt(), 0);
    EXPECT_EQ(rows[1]["tekiyo2"].toString(), QString(""));
    // An old receipt reads as one of a single rate.
    EXPECT_EQ(rows[0]["amount_8"].toDouble(), 0.0);
    EXPECT_EQ(rows[0]["tax_10"].toDouble(), 0.0);

    // An old invoice is in yen, of one rate, without withholding; an old ledger is one of pay.
    EXPECT_EQ(con.scalar("SELECT amount || '|' || withholding_tax || '|' || amount_8 || '|' || currency FROM invoice")
                  .toString(),
              QString("99790.0|0.0|0.0|"));
    // The note of this row also speaks of pay, but the kind comes from the default of the added
    // column.
    EXPECT_EQ(con.scalar("SELECT kind FROM salary_statement").toString(), QString("給与"));
    EXPECT_EQ(con.scalar("SELECT currency FROM receipt WHERE id = 1").toString(), QString(""));

    // 0 stands for no card: a statement from before card accounts belongs to none.
    EXPECT_EQ(con.scalar("SELECT card_id FROM cc_statement").toInt(), 0);
    EXPECT_EQ(con.scalar("SELECT content FROM bank_line").toString(), QString(""));
    // The values of the old columns have to come through the added ones unchanged.
    EXPECT_EQ(con.scalar("SELECT amount FROM bank_line").toDouble(), 100.0);
    // Present columns are left alone; only missing ones arrive with their defaults.
    EXPECT_EQ(con.scalar("SELECT qualified FROM learn_kanjo").toInt(), 1);
    EXPECT_EQ(con.scalar("SELECT invoice_no FROM learn_kanjo").toString(), QString(""));
    auto hist = con.query("SELECT * FROM output_hist");
    ASSERT_EQ(hist.size(), 1);
    // The id lists are JSON text, so the default is an empty array and not an empty string, which
    // would not parse as JSON.
    EXPECT_EQ(hist[0]["shiwake_ids"].toString(), QString("[]"));
    EXPECT_EQ(hist[0]["category"].toString(), QString("領収書"));
    EXPECT_EQ(hist[0]["filename"].toString(), QString("a.csv"));

    // The narrow master keeps its rows and now takes the built-in accounts.
    EXPECT_EQ(count(con, "SELECT COUNT(*) FROM mst_kamoku WHERE kanjo_name='現金'"), 1);
    // The old row keeps its own display_order of 50; seeding must not overwrite an account that is
    // already there.
    EXPECT_EQ(con.scalar("SELECT display_order FROM mst_kamoku WHERE kanjo_name='現金'").toInt(), 50);
    // Both old accounts are matched by name, so seeding adds the size of DEFAULT_KAMOKU less two.
    // A total above that size would mean a duplicate.
    EXPECT_EQ(count(con, "SELECT COUNT(*) FROM mst_kamoku"), int(DEFAULT_KAMOKU.size()));  // 売上高 is a built-in account too
    // 売上高 was in the old file, so the 1 is the default of the added column and not a seeded value.
    EXPECT_EQ(con.scalar("SELECT kaisou_level FROM mst_kamoku WHERE kanjo_name='売上高'").toInt(), 1);
    EXPECT_EQ(con.scalar("SELECT parent_kanjo FROM mst_hojo_kamoku").toString(), QString(""));
    // The old file had no tax master, so it is created and seeded like that of a new file.
    EXPECT_EQ(count(con, "SELECT COUNT(*) FROM mst_zei"), 8);
    // In SQLite a NULL operand makes the whole || result NULL, so this text shows that both new
    // columns hold empty text. The amount is stored as REAL and therefore prints as 330.0.
    EXPECT_EQ(con.scalar("SELECT kingaku || kari_bumon_name || '|' || kasi_bumon_name FROM conv_shiwake").toString(),
              QString("330.0|"));
    // Closed by hand because con is still in scope and the same file is opened again next.
    con.close();

    // Running over the migrated file again must neither seed the accounts twice nor touch the
    // receipts.
    auto again = init_db(file);
    EXPECT_EQ(count(again, "SELECT COUNT(*) FROM mst_kamoku"), int(DEFAULT_KAMOKU.size()));
    EXPECT_EQ(count(again, "SELECT COUNT(*) FROM receipt"), 2);
}

TEST_F(DbTest, MissingBuiltInReturnsAndImportedTaxMasterIsNotToppedUp) {
    const QString file = path("c.db");
    {
        auto con = init_db(file);
        // Empties both masters, which the two checks below treat differently: accounts are
        // restored one by one, tax kinds only into an empty table.
        con.exec("DELETE FROM mst_kamoku; DELETE FROM mst_zei");
        // These rows take the display_order values 0 to 99, so they overlap the numbers of the
        // built-in accounts.
        for (int i = 0; i < 100; ++i)
            con.execute("INSERT INTO mst_kamoku(kanjo_name, display_order) VALUES(?, ?)",
                        {QString("科目%1").arg(i), i});
        // One row is enough to make the tax master count as filled. It is also marked invalid,
        // which matters for load_zei_list below.
        con.exec("INSERT INTO mst_zei(zei_kubun, short_name, is_valid) VALUES('課対仕入10%', '', 0)");
    }
    auto con = init_db(file);
    // 雑費 returns with its built-in position 13, although 科目13 holds that number too; it is not
    // appended behind the 100 other accounts.
    EXPECT_EQ(con.scalar("SELECT display_order FROM mst_kamoku WHERE kanjo_name='雑費'").toInt(), 13);
    EXPECT_EQ(count(con, "SELECT COUNT(*) FROM mst_kamoku"), int(DEFAULT_KAMOKU.size()) + 100);
    // Seeding here would mix the built-in tax kinds into a list the user imported.
    EXPECT_EQ(count(con, "SELECT COUNT(*) FROM mst_zei"), 1);
    // The table is not empty, but its only row has is_valid 0, so the list falls back to the
    // built-in one instead of offering nothing.
    EXPECT_EQ(load_zei_list(con), FALLBACK_ZEI);
}

TEST_F(DbTest, PackageSchemaRunsOnlyItsCreateStatements) {
    const QByteArray pkg =
        "-- package tables\n"
        "CREATE TABLE IF NOT EXISTS tekiyo_rule (id INTEGER PRIMARY KEY, name TEXT NOT NULL);\n"
        "PRAGMA journal_mode = WAL;\n"
        "INSERT INTO mst_zei(zei_kubun) VALUES('課税売上');\n"
        "CREATE TABLE IF NOT EXISTS output_hist (id INTEGER PRIMARY KEY, other TEXT);\n"
        "create table broken (;\n"
        "  -- indented comment\n"
        "  create index IF NOT EXISTS idx_rule_name ON tekiyo_rule(name);\n"
        "-- a; b\nCREATE TABLE t2(a);\n"
        "CREATE TABLE IF NOT EXISTS after_failure (x TEXT);\n";
    use_data_dir(&pkg);
    const QString file = path("p.db");
    auto con = init_db(file);
    EXPECT_TRUE(con.has_table("tekiyo_rule"));
    // Stands last in the package schema, behind the broken statement, so it shows that a failure
    // there is skipped and not passed on.
    EXPECT_TRUE(con.has_table("after_failure"));
    // The text is cut at each semicolon, even one inside a comment. "-- a; b" therefore leaves a
    // piece that begins with b, which is no CREATE statement, and t2 is not made.
    EXPECT_FALSE(con.has_table("t2"));
    EXPECT_FALSE(con.has_table("broken"));
    EXPECT_TRUE(con.scalar("SELECT 1 FROM sqlite_master WHERE type='index' AND name='idx_rule_name'").isValid());
    // The main schema runs first, so IF NOT EXISTS turns the package's narrower output_hist into a
    // no-op. In the reverse order the table would have the column other.
    EXPECT_FALSE(con.columns("output_hist").contains("other"));
    // Had the package's INSERT run before the seeding, the master would not have been empty and
    // would hold that one row instead of eight.
    EXPECT_EQ(count(con, "SELECT COUNT(*) FROM mst_zei"), 8);
    // The package's switch to WAL must not take effect, since that mode would stay in the client's
    // file.
    EXPECT_EQ(con.scalar("PRAGMA journal_mode").toString(), QString("delete"));
}

TEST_F(DbTest, AbsentPackageSchemaIsFineAndBrokenMainSchemaFails) {
    use_data_dir(nullptr);
    {
        auto con = init_db(path("a.db"));
        EXPECT_EQ(count(con, "SELECT COUNT(*) FROM mst_kamoku"), int(DEFAULT_KAMOKU.size()));
    }
    // The statement ends inside its column list. A broken CREATE is skipped in the package schema,
    // but the main schema holds the tables the program needs, so there it has to fail.
    const QByteArray broken = "CREATE TABLE IF NOT EXISTS receipt (id INTEGER PRIMARY KEY,";
    use_data_dir(nullptr, &broken);
    // A new file name is used because a.db already has a complete receipt table.
    EXPECT_THROW(init_db(path("b.db")), sql::Error);
}

// Needs no fixture, as it reads the schema file and opens no database. It finds the shipped file
// because DbTest clears ORVANE_DATA_DIR after each of its tests.
TEST(Schema, ShippedFileKeepsToCreateStatements) {
    QFile f(data_file_path("schema.sql"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // Searches the whole text, so the word may not appear even in a comment.
    EXPECT_FALSE(text.contains("PRAGMA", Qt::CaseInsensitive));
    for (const QString& line : text.split('\n')) {
        const QString t = line.trimmed();
        // A semicolon in a comment would cut the text there and lose the statement that follows,
        // as happens to t2 in the package schema test.
        if (t.startsWith("--")) EXPECT_FALSE(t.contains(';')) << t.toStdString();
        EXPECT_FALSE(t.startsWith("INSERT", Qt::CaseInsensitive)) << t.toStdString();
        // The check goes line by line, so IF NOT EXISTS has to stand on the same line as CREATE.
        // Without it, applying the schema to a file that already has the table would be an error.
        if (t.startsWith("CREATE", Qt::CaseInsensitive))
            EXPECT_TRUE(t.contains("IF NOT EXISTS", Qt::CaseInsensitive)) << t.toStdString();
    }
}
