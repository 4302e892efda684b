// The readers that hold a whole file in memory refuse one over 512 MB
// before reading it, and what is no regular file before opening it.
#include "orvane/core/csv_importer.h"
#include "orvane/platform/sheet.h"
#include "orvane/tabrel/kd_importer.h"
#include "orvane/tabrel/mst_kamoku.h"
#include "orvane/tabrel/yayoi_csv_importer.h"
#include "tests/support/fifo.h"
#include "tests/support/bytes_read.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>

namespace {
class InputSizeTest : public orvane::test::TestEnv {};
}  // namespace

TEST_F(InputSizeTest, ReadersRefuseAFileOverTheCapBeforeReadingIt) {
    const struct {
        const char* name;
        std::function<void(const QString&)> read;
    } cases[] = {
        {"journal.csv", [](const QString& p) { (void)tabrel::YayoiCsvParser().parse(p); }},
        {"intake.csv", [](const QString& p) { (void)orvane::read_file(p); }},
        {"intake.xlsx", [](const QString& p) { (void)orvane::read_file(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_TRUE(f.resize(orvane::MAX_INPUT_FILE_BYTES + 1));  // sparse
        }
        const orvane::test::BytesRead read;
        QString error;
        try {
            c.read(file);
        } catch (const orvane::ReadError& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (read.measured()) {
            EXPECT_LT(read.since(), 16 * 1024 * 1024) << "refused after reading";
        }
        EXPECT_EQ(error, QString("ファイルが大きすぎます（上限 512 MB）: %1").arg(c.name));
        QFile::remove(file);
    }
}

// A FIFO would hold the reader until some writer comes, a device file may
// never end, a folder is no file: each reader of a chosen file names it and
// why. (The device is /dev/null: a reader that took /dev/zero after all would
// fill the memory instead of failing.)
TEST_F(InputSizeTest, ReadersRefuseWhatIsNoRegularFileByName) {
    const struct {
        const char* suffix;
        std::function<void(const QString&)> read;
    } readers[] = {
        {"csv", [](const QString& p) { (void)tabrel::YayoiCsvParser().parse(p); }},
        {"csv", [](const QString& p) { (void)tabrel::YayoiKamokuParser().parse(p); }},
        {"KD26", [](const QString& p) { (void)tabrel::KdReader(p).list_tables(); }},
        {"xlsx", [](const QString& p) { (void)orvane::read_file(p); }},
    };
    int n = 0;
    for (const auto& r : readers) {
        const QString stem = path(QString("in%1/").arg(n++));
        ASSERT_TRUE(QDir().mkpath(stem));
        const orvane::test::Fifo pipe(stem + "pipe." + r.suffix);
        ASSERT_TRUE(pipe.ok());
        const QString fifo = pipe.path();
        const QString device = stem + "device." + r.suffix;
        ASSERT_TRUE(QFile::link("/dev/null", device));
        const QString folder = stem + "month." + r.suffix;
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const auto& [file, why] : {std::pair{fifo, "名前付きパイプ（FIFO）です（通常のファイルではありません）"},
                                        std::pair{device, "デバイスファイルです（通常のファイルではありません）"},
                                        std::pair{folder, "フォルダです（ファイルではありません）"}}) {
            SCOPED_TRACE(file.toStdString());
            QString error;
            try {
                r.read(file);
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
            EXPECT_TRUE(error.contains(QFileInfo(file).fileName() + ": " + QString::fromUtf8(why))) << error.toStdString();
        }
    }
}
