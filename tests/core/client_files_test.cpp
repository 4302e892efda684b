// Files the program does not know as a client are refused before anything is
// written to them; names of new clients that would share a folder or file
// with another client, or that are too long for a file name, are refused.
#include "orvane/core/client_settings.h"
#include "orvane/core/data_paths.h"
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/fifo.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#endif

using namespace orvane;

namespace {

class ClientFilesTest : public test::TestEnv {
protected:
    QString client(const QString& rel, const QString& name = QStringLiteral("山田商店")) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        init_db(p).close();
        ClientSettings cs;
        cs.client_name = name;
        ClientSettingsRepository(p).save(cs);
        return p;
    }
    static QByteArray digest(const QString& p) {
        if (!QFileInfo(p).isFile()) return {};  // a FIFO is never opened
        QFile f(p);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
};

TEST_F(ClientFilesTest, FilesThatAreNoClientAreRefusedUntouched) {
    const QString newer = client("newer.db");
    sql::Database::open(newer).exec("PRAGMA user_version = 99");
    const QString zeroed = client("zeroed.db");
    {
        QFile f(zeroed);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(QByteArray(4096, '\0'));  // the first page, header and schema, gone
    }
    const QString damaged = client("damaged.db");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(100);
        f.write(QByteArray(8192, '\xA5'));
    }
    const QString read_only = client("readonly.db");
    ASSERT_TRUE(QFile::setPermissions(read_only, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    const test::Fifo pipe(path("pipe.db"));
    ASSERT_TRUE(pipe.ok());
    const QString fifo = pipe.path();

    const struct {
        const char* name;
        QString file;
        QString starts;
    } cases[] = {
        {"newer schema", newer, "新しいバージョンで作成された顧客ファイルです。"},
        {"0 bytes", write_file("empty.db", ""), "顧客ファイルが空です（0バイト）。"},
        {"text named .db", write_file("notes.db", "これは顧客ファイルではありません\n"), "顧客ファイルではありません"},
        {"first page zeroed", zeroed, "顧客ファイルではありません"},
        {"damaged schema", damaged, "顧客ファイルが壊れています。"},
        {"read-only", read_only, "顧客ファイルが読み取り専用のため開けません。"},
        {"FIFO", fifo, "顧客ファイルとして開けません（名前付きパイプ（FIFO）です"},
        {"folder", path(""), "顧客ファイルとして開けません（フォルダです"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = digest(c.file);
        const qint64 size = QFileInfo(c.file).size();
        EXPECT_TRUE(client_file_problem(c.file).startsWith(c.starts)) << client_file_problem(c.file).toStdString();
        try {
            init_db(c.file);
            ADD_FAILURE() << "init_db took it";
        } catch (const sql::Error& e) {
            EXPECT_TRUE(e.message().startsWith(c.starts)) << e.message().toStdString();
        }
        EXPECT_EQ(digest(c.file), before);
        EXPECT_EQ(QFileInfo(c.file).size(), size);
        EXPECT_FALSE(QFileInfo::exists(c.file + "-journal"));
    }
    EXPECT_EQ(sql::Database::open(newer, sql::OpenMode::ReadOnly).scalar("PRAGMA user_version").toInt(), 99);

    // What can be opened: a client, a file still to be made, another program's database.
    EXPECT_EQ(client_file_problem(client("good.db")), "");
    EXPECT_EQ(client_file_problem(path("new/none.db")), "");
    const QString foreign = path("other.db");
    sql::Database::open(foreign).exec("CREATE TABLE notes(x); PRAGMA user_version = 7");
    EXPECT_EQ(client_file_problem(foreign), "");
}

#ifdef Q_OS_UNIX
namespace {

// Bytes this process has read from files so far.
qint64 bytes_read() {
    QFile f("/proc/self/io");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// Now, a while after the files of the test were written.
struct Later : Clock {
    QDateTime now() const override { return QDateTime::currentDateTime().addSecs(10); }
};

// Zeroes the page before the last (a leaf of the receipts) in place, and
// puts the file's modification time back as a copy or sync tool that keeps
// times does: only the change time tells.
void zero_a_page_keeping_times(const QString& file) {
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    const qint64 size = QFileInfo(file).size();
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(size - 2 * 4096));
        ASSERT_EQ(f.write(QByteArray(4096, '\0')), 4096);
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    ASSERT_EQ(QFileInfo(file).size(), size);
}

}  // namespace

// A file found whole is not read through again while nothing wrote it; any
// change to it, even one that keeps its size, times and header, or another
// file put in its place, is read through again and found.
TEST_F(ClientFilesTest, AFileFoundWholeIsReadAgainOnceAnythingChangedIt) {
    const Later later;
    set_clock(&later);
    auto big_client = [&](const QString& rel) {
        const QString p = client(rel);
        sql::Database con = sql::Database::open(p);
        sql::Transaction tx(con);
        for (int i = 0; i < 3000; ++i)
            con.execute("INSERT INTO receipt (status, shop_name, amount) VALUES ('confirmed', ?, 1100)",
                        {QString("店%1 ").arg(i).repeated(40)});
        tx.commit();
        return p;
    };
    auto read_by_check = [](const QString& file, QString* why) {
        const qint64 before = bytes_read();
        *why = client_file_problem(file);
        return bytes_read() - before;
    };
    const QString in_place = big_client("in_place.db"), replaced = big_client("replaced.db");
    for (const QString& file : {in_place, replaced}) {
        SCOPED_TRACE(file.toStdString());
        const qint64 size = QFileInfo(file).size();
        ASSERT_GT(size, 1 << 20);
        QString why;
        EXPECT_GE(read_by_check(file, &why), size);
        EXPECT_EQ(why, "");
        EXPECT_LT(read_by_check(file, &why), size / 8);
        EXPECT_EQ(why, "");
    }

    zero_a_page_keeping_times(in_place);
    // Another file of the same size, times and header put in its place.
    const QString copy = path("copy.db");
    ASSERT_TRUE(QFile::copy(replaced, copy));
    zero_a_page_keeping_times(copy);
    {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(replaced).constData(), &st), 0);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0), 0);
    }
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(replaced).constData()), 0);
    for (const QString& file : {in_place, replaced}) {
        SCOPED_TRACE(file.toStdString());
        QString why;
        EXPECT_GE(read_by_check(file, &why), QFileInfo(file).size());
        EXPECT_TRUE(why.startsWith("顧客ファイルが壊れています。")) << why.toStdString();
        try {
            init_db(file);
            ADD_FAILURE() << "init_db took it";
        } catch (const sql::Error& e) {
            EXPECT_TRUE(e.message().startsWith("顧客ファイルが壊れています。")) << e.message().toStdString();
        }
    }
    set_clock(nullptr);
}
#endif

TEST_F(ClientFilesTest, OpeningWritesTheVersionAndTakesOverAForeignFile) {
    const QString fresh = path("fresh.db");
    init_db(fresh).close();
    EXPECT_EQ(sql::Database::open(fresh).scalar("PRAGMA user_version").toInt(), CLIENT_SCHEMA_VERSION);
    // An older client (no version yet) is brought up to this one.
    sql::Database::open(fresh).exec("PRAGMA user_version = 0");
    init_db(fresh).close();
    EXPECT_EQ(sql::Database::open(fresh).scalar("PRAGMA user_version").toInt(), CLIENT_SCHEMA_VERSION);
    // Another program's version number does not make it a newer client once taken over.
    const QString foreign = path("other.db");
    sql::Database::open(foreign).exec("CREATE TABLE notes(x); PRAGMA user_version = 7");
    init_db(foreign).close();
    EXPECT_EQ(sql::Database::open(foreign).scalar("PRAGMA user_version").toInt(), CLIENT_SCHEMA_VERSION);
    EXPECT_EQ(client_file_problem(foreign), "");
}

TEST_F(ClientFilesTest, NewClientNamesThatCollideOrAreTooLong) {
    // "/" is stored in the folder "_"; "*" would get the same folder and file.
    const QString slash = client("ridezare/顧客先データ/_/_.db", QStringLiteral("/"));
    ASSERT_EQ(customer_dir(QStringLiteral("*"), false) + "/_.db", slash);
    EXPECT_EQ(new_client_name_problem(QStringLiteral("*")),
              "顧客名「*」は既存の顧客「/」と同じフォルダ名・ファイル名（_）になります。別の顧客名にしてください。");
    EXPECT_EQ(client_name_clash(QStringLiteral("?"), {slash}),
              "顧客名「?」は既存の顧客「/」と同じフォルダ名・ファイル名（_）になります。別の顧客名にしてください。");
    // The same client again (another year), and names of their own, are fine.
    EXPECT_EQ(new_client_name_problem(QStringLiteral("/")), "");
    EXPECT_EQ(new_client_name_problem(QStringLiteral("山田商店")), "");
    // A file of the package's tool names its client by another key.
    const QString tool = path("Pelmik/a_b.db");
    QDir().mkpath(path("Pelmik"));
    {
        sql::Database con = sql::Database::open(tool);
        con.exec("CREATE TABLE client_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')");
        con.exec("INSERT INTO client_settings VALUES ('jigyosho_name', 'a:b')");
    }
    EXPECT_FALSE(client_name_clash(QStringLiteral("a|b"), {tool}).isEmpty());
    EXPECT_EQ(client_name_clash(QStringLiteral("a:b"), {tool}), "");

    const QString fifty = QString(MAX_CLIENT_NAME_CHARS, QChar(0x5546));  // 商 × 50
    EXPECT_EQ(new_client_name_problem(fifty), "");
    EXPECT_EQ(new_client_name_problem(fifty + "店"), "顧客名が長すぎます（50文字まで）");
    // Characters, not UTF-16 units: 50 emoji are 50.
    QString wide;
    for (int i = 0; i < MAX_CLIENT_NAME_CHARS; ++i) wide += QString::fromUcs4(U"😀", 1);
    EXPECT_EQ(client_name_length_problem(wide), "");
    // The longest name, in four-byte characters, gives a folder and database
    // whose companions still fit a file name.
    const QString db = default_db_path(wide, QStringLiteral("2025"));
    EXPECT_TRUE(QFileInfo(QFileInfo(db).absolutePath()).isDir());
    init_db(db).close();
    EXPECT_TRUE(QDir().mkpath(QFileInfo(db).absolutePath() + "/" + QFileInfo(db).completeBaseName() + "_salary_images"));
}

}  // namespace
