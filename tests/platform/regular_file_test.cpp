// Which paths count as regular files, and the reason given for the others;
// nothing is opened, so a FIFO without a writer cannot hold the caller.
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sheet.h"
#include "tests/support/fifo.h"
#include "tests/support/bytes_read.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace orvane;

namespace {

class RegularFileTest : public test::TestEnv {};

TEST_F(RegularFileTest, EachKindOfPathGetsItsReason) {
    const QString plain = write_file("a.pdf", "%PDF-1.4");
    const test::Fifo pipe(path("pipe.pdf"));
    ASSERT_TRUE(pipe.ok());
    const QString fifo = pipe.path();
    const QString dir = path("folder.png");
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(QFile::link(plain, path("to_plain.pdf")));
    ASSERT_TRUE(QFile::link("/dev/zero", path("zero.png")));
    ASSERT_TRUE(QFile::link(fifo, path("to_pipe.pdf")));
    ASSERT_TRUE(QFile::link(path("gone.pdf"), path("dangling.pdf")));
    // A socket file, as a program leaves one behind.
    const QString sock = path("s.pdf");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sp = QFile::encodeName(sock);
    ASSERT_LT(size_t(sp.size()), sizeof(addr.sun_path));
    memcpy(addr.sun_path, sp.constData(), size_t(sp.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    const struct {
        QString path;
        QString reason;
    } cases[] = {
        {plain, ""},
        {path("to_plain.pdf"), ""},
        {fifo, "名前付きパイプ（FIFO）です（通常のファイルではありません）"},
        {path("to_pipe.pdf"), "名前付きパイプ（FIFO）です（通常のファイルではありません）"},
        {path("zero.png"), "デバイスファイルです（通常のファイルではありません）"},
        {"/dev/null", "デバイスファイルです（通常のファイルではありません）"},
        {dir, "フォルダです（ファイルではありません）"},
        {sock, "ソケットです（通常のファイルではありません）"},
        {path("dangling.pdf"), "リンク先のファイルがありません"},
        {path("missing.pdf"), "ファイルが見つかりません"},
        {"", "ファイルが見つかりません"},
    };
    const test::BytesRead read;
    for (const auto& c : cases) EXPECT_EQ(not_regular_reason(c.path), c.reason) << c.path.toStdString();
    if (read.measured()) {
        EXPECT_LT(read.since(), 1024 * 1024) << "bytes read from what is no file";
    }
    ::close(fd);

    // An intake refuses what is there but is no file; a path gone is left to its own message.
    EXPECT_EQ(irregular_reason(path("missing.pdf")), "");
    EXPECT_EQ(irregular_reason(path("dangling.pdf")), "");
    EXPECT_EQ(irregular_reason(path("zero.png")), "デバイスファイルです（通常のファイルではありません）");
    // A file of 0 bytes (a failed copy or sync), and a link to one, is refused too.
    const QString empty = write_file("empty.png", {});
    ASSERT_TRUE(QFile::link(empty, path("to_empty.csv")));
    EXPECT_EQ(irregular_reason(empty), "ファイルが空です");
    EXPECT_EQ(irregular_reason(path("to_empty.csv")), "ファイルが空です");
    EXPECT_EQ(not_regular_reason(empty), "");  // a client file's own check says more than this
    EXPECT_THROW(require_regular(empty), ReadError);
    const RegularFiles split = split_regular({fifo, plain, dir, path("missing.pdf"), path("to_plain.pdf")});
    EXPECT_EQ(split.files, QStringList({plain, path("missing.pdf"), path("to_plain.pdf")}));
    EXPECT_EQ(split.refused, QStringList({"pipe.pdf: 名前付きパイプ（FIFO）です（通常のファイルではありません）",
                                          "folder.png: フォルダです（ファイルではありません）"}));
    EXPECT_EQ(refused_files_text(split.refused),
              "取り込めないファイル:\npipe.pdf: 名前付きパイプ（FIFO）です（通常のファイルではありません）\n"
              "folder.png: フォルダです（ファイルではありません）");
    EXPECT_EQ(refused_files_text({}), "");
}

// A chosen file is checked on the handle it was opened with, and the open
// never waits: a FIFO (whose reader would read what the pipe gives) or a
// device is refused by name, a regular file is read from its start.
TEST_F(RegularFileTest, AnOpenedFileIsCheckedOnItsHandle) {
    const QString plain = write_file("a.csv", "日付,金額\n");
    const test::Fifo pipe(path("pipe.csv"), "日付,金額\n2025/04/01,1000\n");
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(QFile::link(pipe.path(), path("to_pipe.csv")));
    ASSERT_TRUE(QFile::link(plain, path("to_plain.csv")));
    ASSERT_TRUE(QDir().mkpath(path("month.csv")));
    const struct {
        QString path;
        QString refused;  // empty: opened
    } cases[] = {
        {plain, ""},
        {path("to_plain.csv"), ""},
        {pipe.path(), "pipe.csv: 名前付きパイプ（FIFO）です（通常のファイルではありません）"},
        {path("to_pipe.csv"), "to_pipe.csv: 名前付きパイプ（FIFO）です（通常のファイルではありません）"},
        {"/dev/null", "null: デバイスファイルです（通常のファイルではありません）"},
        {path("month.csv"), "month.csv: フォルダです（ファイルではありません）"},
        {path("missing.csv"), "missing.csv: ファイルが見つかりません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            const OpenedFile in(c.path);
            EXPECT_EQ(c.refused, "");
            EXPECT_EQ(in.size(), 14);
            EXPECT_EQ(QString::fromUtf8(in.file().readAll()), "日付,金額\n");
        } catch (const ReadError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.refused);
        }
    }
}

}  // namespace
