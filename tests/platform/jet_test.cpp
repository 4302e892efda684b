// Access/Jet tables through fake mdbtools programs on a private PATH, and a
// real Access file (and damaged copies of it) through both the programs and
// our libmdb reader.
#include "orvane/platform/cp932.h"
#include "orvane/platform/jet.h"
#include "tests/support/damaged_jet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Sizes in /proc/self/status are given in kB and come back here in MB: the key is cut off, the
// rest trimmed, and the first word divided by 1024, so "VmRSS:   20480 kB" gives 20. A file that
// cannot be opened or a key that is not found gives 0.
double status_mb(const char* key) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}
// In MB, set by test_memory_peak_reset() and subtracted by test_memory_peak_growth_mb(), so a
// growth means something after a reset.
double g_rss_at_reset = 0;
// The peak resident size starts again from the present one.
void test_memory_peak_reset() {
    QFile f("/proc/self/clear_refs");
    // Linux takes "5" here as the order to lower the high-water mark (VmHWM) to the present
    // resident size. Without it a peak reached by an earlier test would count as growth of this
    // one.
    if (f.open(QIODevice::WriteOnly)) f.write("5");
    g_rss_at_reset = status_mb("VmRSS:");
}
// Where /proc is absent both readings are 0 and so is the growth, which lets an upper bound on it
// pass.
double test_memory_peak_growth_mb() { return status_mb("VmHWM:") - g_rss_at_reset; }

// Stands in for the mdbtools programs with shell scripts in a temporary directory. PATH and the
// reader limits belong to the whole process, so TearDown puts them back for the tests that run
// later.
class FakeMdbtools : public testing::Test {
protected:
    void SetUp() override {
        old_path_ = qgetenv("PATH");
        // The private directory goes first, so a fake hides an installed program of the same name.
        // The old PATH stays behind it because the scripts themselves call cat, sleep, head and
        // yes.
        qputenv("PATH", (dir_.path() + ":" + QString::fromLocal8Bit(old_path_)).toLocal8Bit());
        // Two seconds is below the 4 second sleep of the time-out case, and keeps that case short.
        jet::MdbtoolsBackend::export_timeout_ms = 2000;
    }
    void TearDown() override {
        qputenv("PATH", old_path_);
        jet::MdbtoolsBackend::export_timeout_ms = 30000;
        jet::ReaderLimits::tables_timeout_ms = 10000;
        // 512 shifted left by 20 bits is 536,870,912 bytes, or 512 MB.
        jet::ReaderLimits::output_bytes = qint64(512) << 20;
    }
    // A program made of a shell script.
    void script(const QString& name, const QByteArray& body) {
        QFile f(dir_.filePath(name));
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body + "\n");
        // Closing writes out what QFile still buffers, and Linux refuses to execute a file that is
        // open for writing.
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    // A program that prints the bytes of `out_file` and exits with `code`.
    void program(const QString& name, const QByteArray& out, int code = 0, int sleep_s = 0) {
        // The output lies in a file of its own and is printed by cat, so quotes, line breaks and
        // bytes that are not UTF-8 never pass through shell quoting.
        const QString data = dir_.filePath(name + ".out");
        QFile d(data);
        ASSERT_TRUE(d.open(QIODevice::WriteOnly));
        d.write(out);
        d.close();
        QFile f(dir_.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray script = "#!/bin/sh\n";
        // Written before the sleep, so a run that is killed for taking too long has still left its
        // arguments. A later run overwrites them, and echo joins them with single blanks.
        script += "echo \"$@\" > '" + dir_.filePath(name + ".args").toUtf8() + "'\n";
        if (sleep_s) script += "sleep " + QByteArray::number(sleep_s) + "\n";
        // The exit code follows the complete output: a case with code 1 delivers its rows first
        // and fails afterwards.
        script += "cat '" + data.toUtf8() + "'\nexit " + QByteArray::number(code) + "\n";
        f.write(script);
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
    // Gives the arguments of the latest run, or an empty string if the program has not run.
    QString args(const QString& name) {
        QFile f(dir_.filePath(name + ".args"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }
    QTemporaryDir dir_;
    QByteArray old_path_;
};

TEST_F(FakeMdbtools, ExportOutputIsDecodedAndParsed) {
    struct Case {
        const char* what;
        QByteArray out;
        int code;
        int sleep_s;
        int rows;
        QString first_name;
        bool error = false;  // a failed read is an error, not an empty table
    };
    const QByteArray sjis = cp932::encode(QStringLiteral("Name,Id\n現金,1\n普通預金,2\n"));
    // The byte 0xFF never occurs in UTF-8. The expected name maps each byte to the code point of
    // the same number, which is what Latin-1 means.
    QByteArray latin = "Name,Id\n\xff\xfe\x81,1\n";
    // These UTF-8 bytes are also valid cp932 (騾壻ｿ｡雋ｻ): UTF-8 is tried first.
    ASSERT_TRUE(cp932::decode_strict(QStringLiteral("通信費").toUtf8()).has_value());
    // The last case has three line breaks after its header but two records: the first break lies
    // inside quotes and belongs to the name "a\nb".
    const QList<Case> cases{
        {"utf-8", QStringLiteral("Name,Id\n消耗品費,1\n").toUtf8(), 0, 0, 1, QStringLiteral("消耗品費")},
        {"utf-8 that also reads as cp932", QStringLiteral("Name,Id\n通信費,1\n").toUtf8(), 0, 0, 1, QStringLiteral("通信費")},
        {"cp932", sjis, 0, 0, 2, QStringLiteral("現金")},
        {"neither: latin-1", latin, 0, 0, 1, QString::fromLatin1("\xff\xfe\x81")},
        {"header only", "Name,Id\n", 0, 0, 0, {}},
        {"non-zero exit with rows", "Name,Id\nx,1\n", 1, 0, 0, {}, true},
        {"time-out", "Name,Id\nx,1\n", 0, 4, 0, {}, true},
        {"quoted field over two lines", "Name,Id\n\"a\nb\",1\n\"say \"\"hi\"\"\",2\n", 0, 0, 2, QStringLiteral("a\nb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        program("mdb-export", c.out, c.code, c.sleep_s);
        program("mdb-tables", "KanjoData ShiwakeData\n");
        // The count agrees with the rows expected, since an export with fewer rows than the count
        // is an error of its own.
        program("mdb-count", QByteArray::number(c.rows) + "\n");
        jet::MdbtoolsBackend b("/data/x y.KD26");
        if (c.error) {
            EXPECT_THROW(b.read_table("KanjoData"), jet::ReadError);
            continue;
        }
        const jet::Rows rows = b.read_table("KanjoData");
        ASSERT_EQ(rows.size(), c.rows);
        // The header-only case has no row 0 to look at.
        if (c.rows) EXPECT_EQ(rows[0].value("Name"), c.first_name);
        // Arguments as a list, never through a shell.
        EXPECT_EQ(args("mdb-export"), "-d , -q \" /data/x y.KD26 KanjoData");
        EXPECT_EQ(args("mdb-count"), "/data/x y.KD26 KanjoData");
    }
}

TEST_F(FakeMdbtools, AFailingReaderIsOneErrorAndTakesNoMoreThanItsLimits) {
    jet::ReaderLimits::tables_timeout_ms = 2000;
    // 1 MB is soon passed by the endless case: at 6 bytes a line, "x,y,z" gets there after about
    // 175,000 lines.
    jet::ReaderLimits::output_bytes = 1 << 20;
    struct Case {
        const char* what;
        QByteArray export_body, count_body;
        QString error;  // part of the error text; empty: no error
        int rows = 0;
    };
    // In the first case $$ is the script's own process id, so the program itself dies of the
    // signal. The hanging count sleeps 5 seconds against limits of 2.
    const QList<Case> cases{
        {"the reader crashes", "kill -SEGV $$", "echo 1", "異常終了"},
        {"fewer rows than the table declares, and a success", "printf 'Name\\na\\n'", "echo 878", "878 行のうち 1 行"},
        {"the count hangs", "printf 'Name\\na\\n'", "sleep 5; echo 1", "秒以内に終わりませんでした"},
        {"the count prints no number", "printf 'Name\\na\\n'", "echo '0000x 00 00 ..'", "行数を読めませんでした"},
        {"endless output", "yes 'x,y,z'", "echo 1", "大きすぎます"},
        {"a table the file does not hold", "echo 'Error: Table KanjoData does not exist' >&2; exit 1", "exit 1", "", 0},
        // Its complaints go nowhere as they come: 200 MB of them are never held.
        {"much error output", "head -c 200000000 /dev/zero >&2; printf 'Name\\na\\n'", "echo 1", "", 1},
        // The memory limit is set for the child itself.
        {"memory limit", "printf 'Name\\n%s\\n' \"$(ulimit -v)\"", "echo 1", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script("mdb-export", c.export_body);
        script("mdb-count", c.count_body);
        // No error together with 0 rows marks the one case whose table is missing. Its list names
        // just "Other", and the failing export must then end as an empty table, not as an error.
        program("mdb-tables", QByteArray(c.rows == 0 && c.error.isEmpty() ? "Other\n" : "KanjoData\n"));
        jet::MdbtoolsBackend b("/x.KD26");
        test_memory_peak_reset();
        if (!c.error.isEmpty()) {
            try {
                b.read_table("KanjoData");
                ADD_FAILURE() << "no error";
            } catch (const jet::ReadError& e) {
                EXPECT_TRUE(e.text().startsWith("テーブル「KanjoData」を読めませんでした: ")) << e.text().toStdString();
                EXPECT_TRUE(e.text().contains(c.error)) << e.text().toStdString();
            }
            continue;
        }
        const jet::Rows rows = b.read_table("KanjoData");
        ASSERT_EQ(rows.size(), c.rows);
        if (QByteArray(c.what) == "much error output") {
            // The script writes 200,000,000 bytes, about 191 MB, to its error output, so holding
            // them would break this bound. The peak measured is this process's, not the child's.
            EXPECT_LT(test_memory_peak_growth_mb(), 100.0);
        }
        if (QByteArray(c.what) == "memory limit") {
            // The script prints its own ulimit -v as the single row. The shell reports that in
            // units of 1024 bytes, hence the division.
            EXPECT_EQ(rows[0].value("Name").toLongLong(), jet::ReaderLimits::memory_bytes / 1024);
        }
    }
    // A table list that never ends is an error too.
    script("mdb-tables", "sleep 5");
    jet::MdbtoolsBackend b("/x.KD26");
    try {
        b.list_tables();
        ADD_FAILURE() << "no error";
    } catch (const jet::ReadError& e) {
        EXPECT_TRUE(e.text().startsWith("ファイルのテーブル一覧を読めませんでした: ")) << e.text().toStdString();
    }
}

TEST_F(FakeMdbtools, TablesAreSplitAtWhiteSpaceAndMissingProgramsAreNamed) {
    program("mdb-export", "");
    program("mdb-tables", "Order Details\nKanjoData\n");
    jet::MdbtoolsBackend b("/x.mdb");
    // A blank separates names as a line break does, so "Order Details" comes back as two entries.
    EXPECT_EQ(b.list_tables(), (QStringList{"Order", "Details", "KanjoData"}));

    QFile::remove(dir_.filePath("mdb-tables"));
    // With the old PATH still there, an installed mdb-tables would be found and the constructor
    // would not throw.
    qputenv("PATH", dir_.path().toLocal8Bit());  // nothing else on PATH
    try {
        jet::MdbtoolsBackend missing("/x.mdb");
        FAIL() << "built without mdb-tables";
    } catch (const jet::BackendError& e) {
        EXPECT_TRUE(e.component_missing());
        EXPECT_EQ(e.text(), "mdb-tables が見つかりません。\nMac: brew install mdbtools\nLinux: sudo apt install mdbtools");
    }
}

QString nwind() { return test::nwind_path(); }

TEST(RealAccessFile, ProgramsAndLibmdbReadTheSameRows) {
    if (!QFileInfo::exists(nwind())) GTEST_SKIP() << "../shared/fixtures is not beside the project";
    jet::LibmdbBackend file(nwind());
    const QStringList tables = file.list_tables();
    EXPECT_TRUE(tables.contains("Order Details"));
    EXPECT_TRUE(tables.contains("Customers"));
    const jet::Rows lib = file.read_table("Customers");
    ASSERT_GT(lib.size(), 50);
    EXPECT_EQ(lib[0].value("CustomerID"), "ALFKI");
    EXPECT_FALSE(file.read_table("Order Details").isEmpty());
    // A table the file lacks is an empty result, as it is with the programs.
    EXPECT_TRUE(file.read_table("NoSuchTable").isEmpty());

    // The libmdb checks above have already run at this point; what is skipped is the comparison.
    if (jet::find_cmd_or_empty("mdb-export").isEmpty()) GTEST_SKIP() << "mdbtools not installed";
    jet::MdbtoolsBackend prog(nwind());
    const jet::Rows via = prog.read_table("Customers");
    ASSERT_EQ(via.size(), lib.size());
    EXPECT_EQ(via[0].value("CompanyName"), lib[0].value("CompanyName"));
    // Every table reads whole, as many rows as each declares.
    for (const QString& t : file.list_tables()) {
        SCOPED_TRACE(t.toStdString());
        // The names come from libmdb's list, because the list of the programs would split "Order
        // Details" in two.
        EXPECT_EQ(prog.read_table(t).size(), file.read_table(t).size());
    }
}

TEST(RealAccessFile, NotAnAccessFileIsRefused) {
    QTemporaryDir d;
    QFile f(d.filePath("x.KD26"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an access file at all");
    f.close();
    EXPECT_THROW(jet::LibmdbBackend(d.filePath("x.KD26")).list_tables(), jet::ReadError);
    EXPECT_THROW(jet::LibmdbBackend(d.filePath("missing.KD26")).list_tables(), jet::ReadError);
    jet::LibmdbBackend::program = d.filePath("no_reader");
    EXPECT_THROW(jet::LibmdbBackend(d.filePath("x.KD26")), jet::BackendError);
    // The path is static, so later tests would otherwise look for the same absent reader.
    jet::LibmdbBackend::program.clear();
}

// Damaged copies read through either reader end within their time-outs with
// one error each, and this process goes on.
TEST(RealAccessFile, DamagedCopiesAreOneErrorInEitherReader) {
    QTemporaryDir d;
    const QList<test::DamagedFile> files = test::damaged_jet_files(d.path());
    if (files.isEmpty()) GTEST_SKIP() << "../shared/fixtures is not beside the project";
    const test::ReaderScope scope(true);
    // mdb-count stands for the whole set of programs; without it the second round is left out for
    // each file.
    const bool programs = !jet::find_cmd_or_empty("mdb-count").isEmpty();
    for (const test::DamagedFile& f : files) {
        for (int which = 0; which < 2; ++which) {
            if (which == 1 && !programs) continue;
            SCOPED_TRACE(std::string(f.what) + (which ? " / mdbtools" : " / libmdb"));
            std::unique_ptr<jet::Backend> b;
            if (which)
                b = std::make_unique<jet::MdbtoolsBackend>(f.path);
            else
                b = std::make_unique<jet::LibmdbBackend>(f.path);
            QString error;
            jet::Rows rows;
            try {
                b->list_tables();
                // If either call throws, rows keeps its initial empty value. An exception other
                // than ReadError is not caught and fails the test.
                rows = b->read_table("KanjoData");
            } catch (const jet::ReadError& e) {
                error = e.text();
            }
            // Three outcomes are told apart: an intact file without KanjoData gives no error and
            // no rows, the renamed one gives its 91 rows, and the rest must give an error and no
            // partial rows.
            if (!f.renamed && QByteArray(f.path.toUtf8()).endsWith("other.mdb")) {
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                EXPECT_TRUE(rows.isEmpty());  // no such table
            } else if (QByteArray(f.what) == "renamed tables") {
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                EXPECT_EQ(rows.size(), 91);
            } else {
                EXPECT_FALSE(error.isEmpty()) << rows.size() << " rows";
                EXPECT_TRUE(rows.isEmpty());
            }
        }
    }
}

}  // namespace
