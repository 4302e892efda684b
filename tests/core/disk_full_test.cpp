// Writers on a disk that is really full (a small tmpfs mounted in a user
// namespace of a child process) say so first, in Japanese.
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <functional>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class DiskFullTest : public test::TestEnv {};

const char* const kFullDirVar = "ORVANE_TEST_FULL_DIR";

// Fills the volume of dir to its last byte.
void fill(const QString& dir) {
    QFile f(dir + "/filler");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    while (f.write(block) == block.size()) {
    }
    while (f.write("f", 1) == 1) {
    }
}

// Runs inside the child, where the variable names the full volume.
TEST_F(DiskFullTest, Helper) {
    const QString dir = qEnvironmentVariable(kFullDirVar);
    if (dir.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    const QString full = QStringLiteral("ディスクの空き容量が足りません");

    // SQLite in the full volume: its own "database or disk is full".
    QString sqlite_text;
    try {
        sql::Database db = sql::Database::open(dir + "/c.db");
        db.exec("CREATE TABLE t (x BLOB)");
        fill(dir);
        for (int i = 0; i < 64; ++i) db.execute("INSERT INTO t VALUES (?)", {QByteArray(8192, 'y')});
    } catch (const sql::Error& e) {
        sqlite_text = e.message();
    }
    EXPECT_TRUE(sqlite_text.startsWith(full)) << sqlite_text.toStdString();

    const QByteArray bytes(64 * 1024, 'x');
    QString csv_text;
    try {
        write_yayoi_bytes(dir + "/a.csv", bytes);
    } catch (const YayoiWriteError& e) {
        csv_text = QString::fromUtf8(e.what());
    }
    EXPECT_TRUE(csv_text.startsWith(full + "。")) << csv_text.toStdString();
    EXPECT_FALSE(QFile::exists(dir + "/a.csv"));

    // The export unit every statement writer goes through; its client lives elsewhere.
    const QString client = path("client.db");
    sql::Database con = init_db(client);
    QString unit_text;
    try {
        commit_export(con, dir + "/b.csv", bytes, [](sql::Database&) {});
    } catch (const YayoiWriteError& e) {
        unit_text = QString::fromUtf8(e.what());
    }
    EXPECT_TRUE(unit_text.startsWith(full + "。")) << unit_text.toStdString();
    EXPECT_FALSE(QFile::exists(dir + "/b.csv"));

    // Room for a part of the file only: the write stops short, which Qt
    // reports as "Unknown error". The disk is still named, first.
    QFile filler(dir + "/filler");
    ASSERT_TRUE(filler.resize(std::max<qint64>(0, filler.size() - 64 * 1024)));
    const QByteArray large(512 * 1024, 'z');
    for (const auto& [name, write] : std::vector<std::pair<QString, std::function<void()>>>{
             {"c.csv", [&] { write_yayoi_bytes(dir + "/c.csv", large); }},
             {"d.csv", [&] { commit_export(con, dir + "/d.csv", large, [](sql::Database&) {}); }}}) {
        QString text;
        try {
            write();
        } catch (const YayoiWriteError& e) {
            text = QString::fromUtf8(e.what());
        }
        EXPECT_TRUE(text.startsWith(full + "。")) << name.toStdString() << ": " << text.toStdString();
        EXPECT_FALSE(text.contains("Unknown error")) << text.toStdString();
        EXPECT_FALSE(QFile::exists(dir + "/" + name));
    }
}

TEST_F(DiskFullTest, WritersOnAFullDiskSaySoFirst) {
    if (!qEnvironmentVariableIsEmpty(kFullDirVar)) GTEST_SKIP() << "the helper itself";
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty()) GTEST_SKIP() << "no unshare here";
    const QString dir = path("full");
    ASSERT_TRUE(QDir().mkpath(dir));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kFullDirVar, dir);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A user and mount namespace of its own: the small volume is seen by the child alone.
    child.start(unshare, {"-r", "-m", "sh", "-c", "mount -t tmpfs -o size=256k tmpfs \"$1\" || exit 77; exec \"$2\" --gtest_filter=DiskFullTest.Helper",
                          "sh", dir, QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAll());
    if (child.exitCode() == 77 || !out.contains("[ RUN      ]"))
        GTEST_SKIP() << "no user namespaces with tmpfs here: " << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[       OK ] DiskFullTest.Helper")) << out.toStdString();
}

}  // namespace
