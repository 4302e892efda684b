// A full disk is said first, in Japanese, whether a file write or SQLite
// found it; a real ENOSPC comes from /dev/full.
#include "orvane/platform/file_errors.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/as_another_user.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class FileErrorsTest : public test::TestEnv {};

TEST_F(FileErrorsTest, TheFullDiskComesFirstAndTheRawTextStays) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"CSVファイルを書き込めません: /x/a.csv（ディスクの空き容量が足りません（No space left on device））",
         "ディスクの空き容量が足りません。\nCSVファイルを書き込めません: /x/a.csv（No space left on device）"},
        {"操作を完了できませんでした: ディスクの空き容量が足りません。保存できません",
         "ディスクの空き容量が足りません。\n操作を完了できませんでした: 保存できません"},
        {"ディスクの空き容量が足りません（database or disk is full）",
         "ディスクの空き容量が足りません（database or disk is full）"},
        {"CSVファイルを書き込めません: /x/a.csv（Permission denied）", "CSVファイルを書き込めません: /x/a.csv（Permission denied）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(disk_full_first(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST_F(FileErrorsTest, AWriteThatFindsNoRoomSaysSo) {
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) GTEST_SKIP() << "no /dev/full here";
    const QByteArray bytes(8192, 'x');
    EXPECT_NE(full.write(bytes), bytes.size());
    EXPECT_TRUE(write_error_text(full, "/dev/full", bytes.size()).startsWith("ディスクの空き容量が足りません（"))
        << write_error_text(full, "/dev/full", bytes.size()).toStdString();

    // Any other failure keeps the system's text alone.
    QFile missing(path("no/such/folder/a.csv"));
    EXPECT_FALSE(missing.open(QIODevice::WriteOnly));
    EXPECT_EQ(write_error_text(missing, missing.fileName(), 10), missing.errorString());
}

TEST_F(FileErrorsTest, SqliteFindingTheDatabaseFullSaysSoFirst) {
    sql::Database db = sql::Database::open(path("small.db"));
    db.exec("CREATE TABLE t (x BLOB)");
    db.exec("PRAGMA max_page_count = 8");
    try {
        for (int i = 0; i < 100; ++i) db.execute("INSERT INTO t VALUES (?)", {QByteArray(4096, 'y')});
        FAIL() << "the database never filled";
    } catch (const sql::Error& e) {
        EXPECT_TRUE(e.message().startsWith("ディスクの空き容量が足りません（")) << e.message().toStdString();
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("ディスクの空き容量が足りません（"));
    }
}

// SQLite's "attempt to write a readonly database" (met when the client's
// folder turns read-only; here through a connection that may not write) is
// said in Japanese first.
TEST_F(FileErrorsTest, SqliteMeetingAReadOnlyDatabaseSaysSoFirst) {
    sql::Database::open(path("ro.db")).exec("CREATE TABLE t (x)");
    sql::Database db = sql::Database::open(path("ro.db"), sql::OpenMode::ReadOnly);
    try {
        db.execute("INSERT INTO t VALUES (1)");
        FAIL() << "a read-only database took a write";
    } catch (const sql::Error& e) {
        EXPECT_EQ(e.message(), "顧客ファイルのフォルダに書き込めません（attempt to write a readonly database）");
        EXPECT_EQ(QString::fromUtf8(e.what()), e.message());
    }
}

}  // namespace

namespace {

QString failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const sql::Error& e) {
        return e.message();
    }
    return QString();
}

}  // namespace

// A store that another PC holds past the wait, and a client file whose folder
// went away (a network drive that dropped): said in Japanese first, SQLite's
// own text after it.
TEST_F(FileErrorsTest, AStoreHeldElsewhereOrOutOfReachSaysSoFirst) {
    const QString db = path("c/client.db");
    QDir().mkpath(path("c"));
    {
        sql::Database con = sql::Database::open(db);
        con.exec("CREATE TABLE t (x INTEGER)");
    }
    // Another connection (another PC) holds the file in a write.
    sql::Database other = sql::Database::open(db);
    other.exec("BEGIN EXCLUSIVE");
    sql::Database mine = sql::Database::open(db);
    mine.set_busy_timeout(50);
    const QString busy = failure_of([&] {
        sql::Transaction tx(mine, true);
        mine.execute("INSERT INTO t VALUES (1)");
        tx.commit();
    });
    EXPECT_TRUE(busy.startsWith("他のPCが顧客ファイルを使用中のため保存できませんでした（")) << busy.toStdString();
    EXPECT_TRUE(busy.contains("database is locked")) << busy.toStdString();
    const QString read = failure_of([&] { mine.scalar("SELECT COUNT(*) FROM t"); });
    EXPECT_TRUE(read.isEmpty() || read.startsWith("他のPCが顧客ファイルを使用中")) << read.toStdString();
    other.exec("ROLLBACK");

    // The folder goes while the file is open: the next write cannot make its journal.
    ASSERT_TRUE(QDir(path("c")).removeRecursively());
    const QString gone = failure_of([&] {
        sql::Transaction tx(mine, true);
        mine.execute("INSERT INTO t VALUES (2)");
        tx.commit();
    });
    EXPECT_TRUE(gone.startsWith("顧客ファイルのフォルダに届きません（")) << gone.toStdString();
    // Opened again: the same words.
    const QString reopen = failure_of([&] { sql::Database::open(db, sql::OpenMode::ReadWrite); });
    EXPECT_TRUE(reopen.startsWith("顧客ファイルのフォルダに届きません（")) << reopen.toStdString();
    // Beside a heading, the reason still comes first.
    EXPECT_EQ(disk_full_first("保存できませんでした: " + busy),
              "他のPCが顧客ファイルを使用中のため保存できませんでした。\n保存できませんでした: database is locked");
}

// The folder of an open client takes no new file (turned read-only): the
// write cannot make its journal, and says so before SQLite's own text.
TEST_F(FileErrorsTest, AFolderThatTakesNoJournalSaysSoFirst) {
    const QString db = path("ro/client.db");
    QDir().mkpath(path("ro"));
    sql::Database con = sql::Database::open(db);
    con.exec("CREATE TABLE t (x INTEGER)");
    ASSERT_TRUE(QFile::setPermissions(home(), test::kOpenFolder));
    ASSERT_TRUE(QFile::setPermissions(db, test::kWritableFile));
    ASSERT_TRUE(QFile::setPermissions(path("ro"), test::kReadOnlyFolder));
    QString refused;
    {
        test::AsAnotherUser other;
        if (!other.ok()) {
            QFile::setPermissions(path("ro"), test::kOpenFolder);
            GTEST_SKIP() << "no other user to write as";
        }
        refused = failure_of([&] {
            sql::Transaction tx(con, true);
            con.execute("INSERT INTO t VALUES (1)");
            tx.commit();
        });
    }
    ASSERT_TRUE(QFile::setPermissions(path("ro"), test::kOpenFolder));
    // SQLite says one or the other, by its version and the system's error.
    EXPECT_TRUE(refused == "顧客ファイルのフォルダに書き込めません（unable to open database file）" ||
                refused == "顧客ファイルのフォルダに書き込めません（attempt to write a readonly database）")
        << refused.toStdString();
    EXPECT_TRUE(disk_full_first("保存できませんでした: " + refused)
                    .startsWith("顧客ファイルのフォルダに書き込めません。\n保存できませんでした: "))
        << disk_full_first("保存できませんでした: " + refused).toStdString();
    // A file that cannot be opened at all is not a folder that refuses writes.
    const QString missing = failure_of([&] { sql::Database::open(path("ro/none.db"), sql::OpenMode::ReadWrite); });
    EXPECT_FALSE(missing.contains("書き込めません")) << missing.toStdString();
}
