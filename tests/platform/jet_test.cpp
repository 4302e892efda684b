// Access/Jet tables through fake mdbtools programs on a private PATH, and a
// real Access file through both the programs and libmdb.
#include "orvane/platform/cp932.h"
#include "orvane/platform/jet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class FakeMdbtools : public testing::Test {
protected:
    void SetUp() override {
        old_path_ = qgetenv("PATH");
        qputenv("PATH", (dir_.path() + ":" + QString::fromLocal8Bit(old_path_)).toLocal8Bit());
        jet::MdbtoolsBackend::export_timeout_ms = 2000;
    }
    void TearDown() override {
        qputenv("PATH", old_path_);
        jet::MdbtoolsBackend::export_timeout_ms = 30000;
    }
    // A program that prints the bytes of `out_file` and exits with `code`.
    void program(const QString& name, const QByteArray& out, int code = 0, int sleep_s = 0) {
        const QString data = dir_.filePath(name + ".out");
        QFile d(data);
        ASSERT_TRUE(d.open(QIODevice::WriteOnly));
        d.write(out);
        d.close();
        QFile f(dir_.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray script = "#!/bin/sh\n";
        script += "echo \"$@\" > '" + dir_.filePath(name + ".args").toUtf8() + "'\n";
        if (sleep_s) script += "sleep " + QByteArray::number(sleep_s) + "\n";
        script += "cat '" + data.toUtf8() + "'\nexit " + QByteArray::number(code) + "\n";
        f.write(script);
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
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
    };
    const QByteArray sjis = cp932::encode(QStringLiteral("Name,Id\n現金,1\n普通預金,2\n"));
    QByteArray latin = "Name,Id\n\xff\xfe\x81,1\n";
    const QList<Case> cases{
        {"utf-8", QStringLiteral("Name,Id\n消耗品費,1\n").toUtf8(), 0, 0, 1, QStringLiteral("消耗品費")},
        {"cp932", sjis, 0, 0, 2, QStringLiteral("現金")},
        {"neither: latin-1", latin, 0, 0, 1, QString::fromLatin1("\xff\xfe\x81")},
        {"header only", "Name,Id\n", 0, 0, 0, {}},
        {"non-zero exit with rows", "Name,Id\nx,1\n", 1, 0, 0, {}},
        {"time-out", "Name,Id\nx,1\n", 0, 4, 0, {}},
        {"quoted field over two lines", "Name,Id\n\"a\nb\",1\n\"say \"\"hi\"\"\",2\n", 0, 0, 2, QStringLiteral("a\nb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        program("mdb-export", c.out, c.code, c.sleep_s);
        program("mdb-tables", "KanjoData ShiwakeData\n");
        jet::MdbtoolsBackend b("/data/x y.KD26");
        const jet::Rows rows = b.read_table("KanjoData");
        ASSERT_EQ(rows.size(), c.rows);
        if (c.rows) EXPECT_EQ(rows[0].value("Name"), c.first_name);
        // Arguments as a list, never through a shell.
        EXPECT_EQ(args("mdb-export"), "-d , -q \" /data/x y.KD26 KanjoData");
    }
}

TEST_F(FakeMdbtools, TablesAreSplitAtWhiteSpaceAndMissingProgramsAreNamed) {
    program("mdb-export", "");
    program("mdb-tables", "Order Details\nKanjoData\n");
    jet::MdbtoolsBackend b("/x.mdb");
    EXPECT_EQ(b.list_tables(), (QStringList{"Order", "Details", "KanjoData"}));

    QFile::remove(dir_.filePath("mdb-tables"));
    qputenv("PATH", dir_.path().toLocal8Bit());  // nothing else on PATH
    try {
        jet::MdbtoolsBackend missing("/x.mdb");
        FAIL() << "built without mdb-tables";
    } catch (const jet::BackendError& e) {
        EXPECT_TRUE(e.component_missing());
        EXPECT_EQ(e.text(), "mdb-tables が見つかりません。\nMac: brew install mdbtools\nLinux: sudo apt install mdbtools");
    }
}

QString nwind() { return QStringLiteral(ORVANE_SOURCE_DIR "/../shared/fixtures/jet/nwind.mdb"); }

TEST(RealAccessFile, ProgramsAndLibmdbReadTheSameRows) {
    if (!QFileInfo::exists(nwind())) GTEST_SKIP() << "../shared/fixtures is not beside the project";
    jet::JetFile file(nwind());
    const QStringList tables = file.table_names();
    EXPECT_TRUE(tables.contains("Order Details"));
    EXPECT_TRUE(tables.contains("Customers"));
    const jet::Rows lib = file.read_table("Customers");
    ASSERT_GT(lib.size(), 50);
    EXPECT_EQ(lib[0].value("CustomerID"), "ALFKI");
    EXPECT_FALSE(file.read_table("Order Details").isEmpty());
    EXPECT_TRUE(file.read_table("NoSuchTable").isEmpty());

    if (jet::find_cmd_or_empty("mdb-export").isEmpty()) GTEST_SKIP() << "mdbtools not installed";
    jet::MdbtoolsBackend prog(nwind());
    const jet::Rows via = prog.read_table("Customers");
    ASSERT_EQ(via.size(), lib.size());
    EXPECT_EQ(via[0].value("CompanyName"), lib[0].value("CompanyName"));
    EXPECT_EQ(prog.read_table("Order Details").size(), file.read_table("Order Details").size());
}

TEST(RealAccessFile, NotAnAccessFileIsRefused) {
    QTemporaryDir d;
    QFile f(d.filePath("x.KD26"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an access file at all");
    f.close();
    EXPECT_THROW(jet::JetFile(d.filePath("x.KD26")), std::runtime_error);
    EXPECT_THROW(jet::JetFile(d.filePath("missing.KD26")), std::runtime_error);
}

}  // namespace
