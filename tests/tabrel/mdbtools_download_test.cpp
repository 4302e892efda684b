// The Windows mdbtools download against a local server: the digest decides,
// archive folders are flattened and nothing else is written.
#include "orvane/tabrel/korvid_mdb_import.h"
#include "tests/platform/zip_fixture.h"
#include "tests/support/fake_http_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tabrel;

namespace {

// Builds a zip in memory, serves it from a local HTTP server and runs the download under four
// settings, giving each run a fresh temporary folder. The digest of the served bytes is what lets
// the good case through; the other three must report a failure and leave the target folder without
// files. In all four the downloaded archive itself must be gone afterwards.
TEST(MdbtoolsDownload, DigestFoldersAndFailures) {
    orvane::test::ZipFixture zip;
    // The members cover a name found in two folders, a backslash as separator, a path that climbs
    // out with .. and a file that is not wanted. Flattened, escape.exe lands inside the target
    // folder and readme.txt is left out.
    zip.add("mdbtools/old/mdb-export.exe", "old");
    zip.add("mdbtools/bin/mdb-export.exe", "new");
    zip.add("bin\\libmdb.dll", "dll");
    zip.add("../escape.exe", "x");
    zip.add("readme.txt", "text");
    const QByteArray archive = zip.bytes();
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
    orvane::test::FakeHttpServer server;
    server.on("GET", "/mdbtools.zip", {200, archive, "application/zip"});
    const QString url = server.base_url() + "/mdbtools.zip";

    // The good case gives the digest in upper case, so its comparison must not depend on case.
    struct Case {
        const char* what;
        QString url, sha;
        bool ok;
        QString last;
    } cases[] = {
        {"no settings", "", "", false, "ダウンロード失敗: "},
        {"digest differs", url, QString(64, QLatin1Char('0')), false, "ダウンロード失敗: "},
        {"plain http elsewhere", "http://example.invalid/x.zip", digest, false, "ダウンロード失敗: "},
        {"good", url, digest.toUpper(), true, "mdbtools インストール完了"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        const QString dir = root.filePath("tabrel/mdbtools_win");
        QStringList said;
        const bool ok = KorvidMdbReader::download_mdbtools_win([&](const QString& t) { said << t; }, c.url, c.sha, dir);
        EXPECT_EQ(ok, c.ok);
        ASSERT_FALSE(said.isEmpty());
        EXPECT_TRUE(said.last().startsWith(c.last)) << said.last().toStdString();
        EXPECT_FALSE(QFile::exists(QDir(dir).filePath("_mdbtools_src.zip")));
        QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
        if (c.ok) {
            EXPECT_EQ(files, (QStringList{"escape.exe", "libmdb.dll", "mdb-export.exe"}));
            QFile f(QDir(dir).filePath("mdb-export.exe"));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "new");  // the later member wins
            EXPECT_FALSE(QFile::exists(root.filePath("tabrel/escape.exe")));
        } else {
            EXPECT_TRUE(files.isEmpty());
        }
    }
}

}  // namespace
