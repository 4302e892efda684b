// Syncing a long transaction's pages on a thread of its own: the transaction
// commits as it would have, and closing the extra handle leaves the process's
// lock on the file in place (another process still finds the file held).
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace orvane;

namespace {

class BackgroundSyncTest : public test::TestEnv {};

// In a process of its own (this test binary started again, so that no lock
// state of this one is inherited): whether it could take the write lock at once.
bool other_process_can_write(const QString& file) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ORVANE_LOCK_PROBE", file.toUtf8().constData(), 1);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execl("/proc/self/exe", "probe", "--gtest_filter=BackgroundSyncProbe.TakesTheLock", nullptr);
        _exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The other process's side: fails unless it took the lock.
TEST(BackgroundSyncProbe, TakesTheLock) {
    const char* file = getenv("ORVANE_LOCK_PROBE");
    if (!file) GTEST_SKIP() << "started by the lock tests only";
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    EXPECT_EQ(rc, SQLITE_OK);
}

TEST_F(BackgroundSyncTest, SyncsWhileTheTransactionHoldsItsLock) {
    const QString file = path("client.db");
    sql::Database db = sql::Database::open(file);
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    db.exec("PRAGMA cache_size = -64");  // pages reach the file before the commit
    {
        sql::Transaction tx(db);
        {
            sql::BackgroundSync sync(db);
            sql::Statement ins = db.prepare("INSERT INTO t (v) VALUES (?)");
            for (int i = 0; i < 20000; ++i) {
                ins.bind(1, QString(200, QChar(u'a' + i % 26))).run();
                ins.reset();
                if (i % 5000 == 4999) sync.request();
            }
            for (int waited = 0; sync.syncs() == 0 && waited < 5000; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GE(sync.syncs(), 1);
            EXPECT_FALSE(other_process_can_write(file));
        }
        // Its handle closed, the lock is still the transaction's.
        EXPECT_FALSE(other_process_can_write(file));
        tx.commit();
    }
    EXPECT_TRUE(other_process_can_write(file));
    sql::Database again = sql::Database::open(file, sql::OpenMode::ReadOnly);
    EXPECT_EQ(again.scalar("SELECT count(*) FROM t").toLongLong(), 20000);
    EXPECT_EQ(again.scalar("PRAGMA integrity_check").toString(), "ok");
}

TEST_F(BackgroundSyncTest, AnInMemoryDatabaseIsLeftAlone) {
    sql::Database db = sql::Database::open_memory();
    sql::BackgroundSync sync(db);
    sync.request();
    EXPECT_EQ(sync.syncs(), 0);
}

}  // namespace
