// The readers that hold a whole file in memory refuse one over 512 MB
// before reading it.
#include "orvane/core/csv_importer.h"
#include "orvane/platform/sheet.h"
#include "orvane/tabrel/yayoi_csv_importer.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>
#include <QFile>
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
        QElapsedTimer t;
        t.start();
        QString error;
        try {
            c.read(file);
        } catch (const orvane::ReadError& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        EXPECT_LT(t.elapsed(), 1000);
        EXPECT_EQ(error, QString("ファイルが大きすぎます（上限 512 MB）: %1").arg(c.name));
        QFile::remove(file);
    }
}
