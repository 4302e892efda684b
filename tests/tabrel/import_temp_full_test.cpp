// An import run whose temporary folder is full (a small tmpfs mounted in a
// user namespace of a child process) stops there with its reason, said in
// Japanese first; it is not found only when the lines are stored.
#include "orvane/core/db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// The two tests work as a pair: the second starts this same program again with a filter that
// selects only Helper, which does the import inside the full folder.
class ImportTempFullTest : public orvane::test::TestEnv {};

// Holds the folder's path and also acts as the switch: when it is set Helper runs and the
// launching test skips, when it is empty the reverse, so the child never starts another child.
const char* const kFullTmpVar = "ORVANE_TEST_FULL_TMP";
// Where the helper keeps its statement and client: not the full folder.
const char* const kWorkVar = "ORVANE_TEST_WORK";

// A statement of so many rows that its lines pass what the run keeps in memory.
QString long_statement(const QString& path) {
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("date,in,out,text\n");
    QByteArray block;
    for (int i = 0; i < 160000; ++i) {
        // The day cycles from 1 to 28, so every date exists in April. The deposit is left blank,
        // and amount and order number grow with i, so no two rows are alike.
        block += "2025/04/" + QByteArray::number(1 + i % 28) + ",," + QByteArray::number(100 + i) +
                 ",PAYMENT FOR ORDER NUMBER " + QByteArray::number(i) + " OF THE MONTH\n";
        if (block.size() > (1 << 20)) {
            f.write(block);
            block.clear();
        }
    }
    f.write(block);
    return path;
}

TEST_F(ImportTempFullTest, Helper) {
    const QString full = qEnvironmentVariable(kFullTmpVar);
    if (full.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    const QString work = qEnvironmentVariable(kWorkVar);
    const QString db = work + "/client.db";
    orvane::init_db(db).close();
    tabrel::PatternMap pm;
    pm.pattern.id = 4;
    pm.pattern.name = "bank";
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    pm.pattern.syukin_kari_kanjo = "雑費";
    pm.pattern.syukin_kasi_kanjo = "普通預金";
    // Qt takes the temporary path from TMPDIR; if that had not reached this process, the run would
    // write to a roomy folder and prove nothing.
    ASSERT_EQ(QDir::tempPath(), full);
    tabrel::ImportWorker worker(long_statement(work + "/long.csv"), pm, db, 4);
    QString error;
    bool finished = false;
    QObject::connect(&worker, &tabrel::ImportWorker::error, [&](const QString& e) { error = e; });
    QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const tabrel::ImportResult&) { finished = true; });
    worker.run();
    // The run must end in error alone, with no result handed over that could be saved.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(error.startsWith("ディスクの空き容量が足りません。\n一時ファイルに書き込めません（")) << error.toStdString();
}

TEST_F(ImportTempFullTest, AFullTemporaryFolderStopsTheRunWithItsReason) {
    if (!qEnvironmentVariableIsEmpty(kFullTmpVar)) GTEST_SKIP() << "the helper itself";
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty()) GTEST_SKIP() << "no unshare here";
    const QString dir = path("tmpfull");
    ASSERT_TRUE(QDir().mkpath(dir));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kFullTmpVar, dir);
    env.insert("TMPDIR", dir);
    ASSERT_TRUE(QDir().mkpath(path("work")));
    env.insert(kWorkVar, path("work"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The user and mount namespaces let the child mount without privileges and keep the tmpfs out
    // of the parent's view. Exit code 77 marks a failed mount, and exec makes the test program's
    // own exit code the one seen here.
    child.start(unshare, {"-r", "-m", "sh", "-c",
                          "mount -t tmpfs -o size=256k tmpfs \"$1\" || exit 77; exec \"$2\" --gtest_filter=ImportTempFullTest.Helper",
                          "sh", dir, QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString out = QString::fromUtf8(child.readAll());
    // Without a RUN line the test program never started, as when unshare itself is refused, so
    // this is a skip and not a failure.
    if (child.exitCode() == 77 || !out.contains("[ RUN      ]"))
        GTEST_SKIP() << "no user namespaces with tmpfs here: " << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // Exit code 0 alone is not enough, since a skipped Helper also exits with 0.
    EXPECT_TRUE(out.contains("[       OK ] ImportTempFullTest.Helper")) << out.toStdString();
}

}  // namespace
