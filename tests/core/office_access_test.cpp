#include "orvane/core/office_access.h"

#include "orvane/core/data_paths.h"
#include "orvane/core/settings.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/process_start.h"
#include "tests/support/fifo.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <optional>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// PBKDF2-HMAC-SHA256 straight from the definition, one 32-byte block.
QByteArray reference_pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations) {
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    mac.addData(salt + QByteArray("\x00\x00\x00\x01", 4));
    QByteArray u = mac.result();
    QByteArray t = u;
    for (int i = 1; i < iterations; ++i) {
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (int k = 0; k < t.size(); ++k) t[k] = char(t[k] ^ u[k]);
    }
    return t;
}

class LockTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        clk.time = QDateTime(QDate(2025, 4, 3), QTime(9, 5, 7));
        set_clock(&clk);
        set_pc_name_override("PC-A");
        db = path("田中商店_2025.db");
        lock = db + ".lock";
    }
    void write_lock(const QString& pc, const QString& at) {
        json::ordered j;
        j["pc"] = pc.toStdString();
        j["at"] = at.toStdString();
        write_file(QFileInfo(lock).fileName(), json::dump_pretty(j).toUtf8());
    }
    test::FixedClock clk;
    QString db, lock;
};

TEST_F(LockTest, AcquireTable) {
    const LockHolder other{"PC-B", "2025-01-01 08:00:00"};
    struct Case {
        const char* name;
        std::optional<LockHolder> existing;  // nullopt: no file
        bool force;
        bool taken;
        QString pc_after;
    } cases[] = {
        {"none", std::nullopt, false, true, "PC-A"},
        {"own (after a crash)", LockHolder{"PC-A", "2025-01-01 08:00:00"}, false, true, "PC-A"},
        {"other, no force", other, false, false, "PC-B"},
        {"other, forced", other, true, true, "PC-A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lock);
        if (c.existing) write_lock(c.existing->pc, c.existing->at);
        const QByteArray before = read_all(lock);

        const LockResult r = acquire_lock(db, c.force);
        EXPECT_EQ(r.taken, c.taken);
        EXPECT_EQ(r.previous, c.existing);
        const std::optional<LockHolder> now = lock_holder(db);
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(now->pc, c.pc_after);
        if (c.taken) EXPECT_EQ(now->at, "2025-04-03 09:05:07");
        else EXPECT_EQ(read_all(lock), before);  // refused: nothing written
    }
}

TEST_F(LockTest, FileHoldsPcThenTimeWithRawUtf8) {
    set_pc_name_override(QString::fromUtf8("事務所PC"));
    ASSERT_TRUE(acquire_lock(db).taken);
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray user = os_user_name().toUtf8();
    const QByteArray start = QByteArray::number(own_process_start());
    EXPECT_EQ(read_all(lock), QByteArray("{\n  \"pc\": \"事務所PC\",\n  \"at\": \"2025-04-03 09:05:07\",\n  \"user\": \"") +
                                  user + "\",\n  \"pid\": " + pid + ",\n  \"start\": " + start + "\n}");
}

TEST_F(LockTest, UnreadableLockCountsAsUnknownHolder) {
    const LockHolder unknown{"不明", ""};
    for (const QByteArray& bytes : {QByteArray("{not json"), QByteArray(""), QByteArray("[1, 2]"),
                                   QByteArray("{\"at\": \"2025-01-01 00:00:00\"}"), QByteArray("{\"pc\": 7}")}) {
        SCOPED_TRACE(bytes.toStdString());
        write_file(QFileInfo(lock).fileName(), bytes);
        EXPECT_EQ(lock_holder(db), unknown);
        const LockResult r = acquire_lock(db);
        EXPECT_FALSE(r.taken);
        EXPECT_EQ(r.previous, unknown);
        EXPECT_EQ(read_all(lock), bytes);
        release_lock(db);  // not ours: stays
        EXPECT_TRUE(QFile::exists(lock));
    }
    // A lock path that cannot be opened as a file reads the same way.
    QFile::remove(lock);
    ASSERT_TRUE(QDir().mkpath(lock));
    EXPECT_EQ(lock_holder(db), unknown);
}

TEST_F(LockTest, OnlyASmallRegularFileIsRead) {
    const LockHolder unknown{"不明", ""};
    // A FIFO would block the reader for ever. One that read it after all
    // would find another PC's lock in it.
    std::optional<test::Fifo> pipe(std::in_place, lock, QByteArray(R"({"pc": "PC-B", "at": "2025-01-01 08:00:00"})"));
    ASSERT_TRUE(pipe->ok());
    EXPECT_EQ(lock_holder(db), unknown);
    EXPECT_FALSE(acquire_lock(db).taken);
    pipe.reset();
    QFile::remove(lock);

    // Valid JSON, but larger than any lock file: not read.
    json::ordered j;
    j["pc"] = "PC-B";
    j["at"] = "2025-01-01 08:00:00";
    j["pad"] = std::string(70 * 1024, 'x');
    write_file(QFileInfo(lock).fileName(), json::dump_pretty(j).toUtf8());
    EXPECT_EQ(lock_holder(db), unknown);
}

// Two copies of the program on one PC (or two users of one terminal server).
TEST_F(LockTest, LiveSecondCopyOnThisPcIsAnotherHolder) {
    auto write_own = [&](qint64 pid, std::optional<qint64> start = std::nullopt) {
        json::ordered j;
        j["pc"] = "PC-A";
        j["at"] = "2025-01-01 08:00:00";
        j["user"] = "tanaka";
        j["pid"] = pid;
        if (start) j["start"] = *start;
        write_file(QFileInfo(lock).fileName(), json::dump_pretty(j).toUtf8());
    };
    QProcess gone;
    gone.start("true", {});
    ASSERT_TRUE(gone.waitForStarted(60000));
    const qint64 dead_pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(60000));
    const qint64 live_pid = qint64(::getppid());

    write_own(live_pid);
    const QByteArray before = read_all(lock);
    const LockResult r = acquire_lock(db);
    EXPECT_FALSE(r.taken);
    ASSERT_TRUE(r.previous.has_value());
    EXPECT_EQ(r.previous->user, "tanaka");
    EXPECT_EQ(r.previous->pid, live_pid);
    EXPECT_EQ(read_all(lock), before);
    release_lock(db);  // the first copy still works in the client
    EXPECT_EQ(read_all(lock), before);

    // The same live process named with its start: still another holder.
    write_own(live_pid, process_start(live_pid));
    EXPECT_FALSE(acquire_lock(db).taken);

    // Left by a copy that has ended, whose id the system has given to a
    // process running now (started after that copy, as a real reuse is, or
    // at any other time): the id alone does not keep the lock: taken silently.
    for (const qint64 start_offset : {-1, 1}) {
        SCOPED_TRACE(start_offset);
        write_own(live_pid, *process_start(live_pid) + start_offset);
        EXPECT_TRUE(acquire_lock(db).taken);
        EXPECT_EQ(lock_holder(db)->pid, QCoreApplication::applicationPid());
    }

    write_own(dead_pid);  // left by a copy that has ended: taken silently
    EXPECT_TRUE(acquire_lock(db).taken);
    EXPECT_EQ(lock_holder(db)->pid, QCoreApplication::applicationPid());
    release_lock(db);
    EXPECT_FALSE(QFile::exists(lock));
}

TEST_F(LockTest, WriteFailureStillOpensWithoutHolder) {
    const QString missing_dir_db = path("no-such-folder/顧客.db");
    const LockResult r = acquire_lock(missing_dir_db);
    EXPECT_TRUE(r.taken);
    EXPECT_FALSE(r.previous.has_value());
    EXPECT_FALSE(lock_holder(missing_dir_db).has_value());

    // Forced over an unreadable lock that cannot be replaced either.
    ASSERT_TRUE(QDir().mkpath(lock));
    const LockResult f = acquire_lock(db, true);
    EXPECT_TRUE(f.taken);
    EXPECT_FALSE(f.previous.has_value());
}

TEST_F(LockTest, SecondPcIsWarnedAndOnlyTheHolderReleases) {
    ASSERT_TRUE(acquire_lock(db).taken);

    set_pc_name_override("PC-B");
    const LockResult second = acquire_lock(db);
    EXPECT_FALSE(second.taken);
    ASSERT_TRUE(second.previous.has_value());
    EXPECT_EQ(second.previous->pc, "PC-A");
    EXPECT_EQ(second.previous->at, "2025-04-03 09:05:07");
    release_lock(db);
    EXPECT_EQ(lock_holder(db)->pc, "PC-A");

    clk.time = clk.time.addSecs(60);
    const LockResult forced = acquire_lock(db, true);
    EXPECT_TRUE(forced.taken);
    EXPECT_EQ(forced.previous->pc, "PC-A");
    EXPECT_EQ(*lock_holder(db),
              (LockHolder{"PC-B", "2025-04-03 09:06:07", os_user_name(), QCoreApplication::applicationPid(),
                          own_process_start()}));

    set_pc_name_override("PC-A");
    release_lock(db);  // PC-A no longer holds it
    EXPECT_TRUE(QFile::exists(lock));
    set_pc_name_override("PC-B");
    release_lock(db);
    EXPECT_FALSE(QFile::exists(lock));
    release_lock(db);  // nothing there: harmless
}

// Another holder that takes the client over (使用中 → はい) writes its lock at
// any moment, also while this program releases its own: that lock stays.
TEST_F(LockTest, ALockAnotherHolderWritesWhileOursIsReleasedStays) {
    ASSERT_TRUE(acquire_lock(db).taken);
    static QString s_db;
    s_db = db;
    set_lock_release_hook([](const QString&) {
        set_pc_name_override("PC-B");
        acquire_lock(s_db, true);
        set_pc_name_override("PC-A");
    });
    release_lock(db);
    set_lock_release_hook(nullptr);
    ASSERT_TRUE(lock_holder(db).has_value());
    EXPECT_EQ(lock_holder(db)->pc, "PC-B");
    EXPECT_EQ(QDir(QFileInfo(db).path()).entryList({"*.release"}, QDir::Files), QStringList());
    // The other PC is asked about before this one opens the client again.
    EXPECT_FALSE(acquire_lock(db).taken);
}

TEST(Pbkdf2, MatchesPublishedVectorsAndTheDefinition) {
    struct Case { int iterations; const char* hex; } cases[] = {
        {1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pbkdf2_hmac_sha256("password", "salt", c.iterations).toHex(), QByteArray(c.hex)) << c.iterations;
        EXPECT_EQ(reference_pbkdf2("password", "salt", c.iterations).toHex(), QByteArray(c.hex)) << c.iterations;
    }
    const QByteArray pw = QString::fromUtf8("事務所のパスワード").toUtf8();
    const QByteArray salt = QByteArray::fromHex("00ff10ee20dd30cc40bb50aa60997088");
    EXPECT_EQ(pbkdf2_hmac_sha256(pw, salt, 37), reference_pbkdf2(pw, salt, 37));
}

class AuthTest : public test::TestEnv {
protected:
    QString login_path() const { return base_dir() + "/事務所ログイン.json"; }
    void write_login(const QByteArray& bytes) {
        QDir().mkpath(base_dir());
        QFile f(login_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

TEST_F(AuthTest, NoLoginFileLetsEveryoneIn) {
    EXPECT_FALSE(auth_configured());
    EXPECT_TRUE(verify_auth(""));
    EXPECT_TRUE(verify_auth("anything"));
    EXPECT_TRUE(clear_auth("anything"));
}

TEST_F(AuthTest, SetupWritesSaltHashIterFromTheRule) {
    setup_auth(QString::fromUtf8("秘密pass"));
    ASSERT_TRUE(auth_configured());
    const QByteArray bytes = read_all(login_path());
    EXPECT_FALSE(bytes.contains("秘密pass"));
    const json::ordered j = json::parse(bytes);
    ASSERT_EQ(j.size(), 3u);
    auto it = j.begin();
    EXPECT_EQ((it++).key(), "salt");
    EXPECT_EQ((it++).key(), "hash");
    EXPECT_EQ(it.key(), "iter");
    EXPECT_TRUE(j["iter"].is_number_integer());
    EXPECT_EQ(j["iter"].get<int>(), 200000);

    const auto salt = QByteArray::fromBase64Encoding(QByteArray::fromStdString(j["salt"].get<std::string>()),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(salt);
    EXPECT_EQ(salt.decoded.size(), 16);
    const QByteArray expected = reference_pbkdf2(QString::fromUtf8("秘密pass").toUtf8(), *salt, 200000);
    EXPECT_EQ(QByteArray::fromStdString(j["hash"].get<std::string>()), expected.toBase64());
}

TEST_F(AuthTest, SetVerifyChangeClear) {
    setup_auth("first");
    const QByteArray one = read_all(login_path());
    EXPECT_TRUE(verify_auth("first"));
    EXPECT_FALSE(verify_auth("First"));

    setup_auth("first");  // a new salt every time
    const QByteArray two = read_all(login_path());
    EXPECT_NE(json::parse(one)["salt"], json::parse(two)["salt"]);
    EXPECT_NE(json::parse(one)["hash"], json::parse(two)["hash"]);
    EXPECT_TRUE(verify_auth("first"));

    setup_auth("second");
    EXPECT_FALSE(verify_auth("first"));
    EXPECT_TRUE(verify_auth("second"));

    EXPECT_FALSE(clear_auth("first"));
    EXPECT_TRUE(QFile::exists(login_path()));
    EXPECT_TRUE(clear_auth("second"));
    EXPECT_FALSE(auth_configured());
    EXPECT_TRUE(verify_auth("first"));
}

TEST_F(AuthTest, LivesInTheConfiguredDataRoot) {
    const QString shared = path("shared drive/office");
    json::ordered s;
    s["data_root"] = shared.toStdString();
    QDir().mkpath(QFileInfo(settings_path()).absolutePath());
    write_file(QDir(home()).relativeFilePath(settings_path()), json::dump_pretty(s).toUtf8());
    ASSERT_EQ(base_dir(), shared);

    setup_auth("pw");  // creates the missing root
    EXPECT_TRUE(QFile::exists(shared + "/事務所ログイン.json"));
    EXPECT_FALSE(QFile::exists(local_base_dir() + "/事務所ログイン.json"));
    EXPECT_TRUE(verify_auth("pw"));
}

TEST_F(AuthTest, IterationMemberIsIgnored) {
    const QByteArray salt = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10");
    const QByteArray hash = pbkdf2_hmac_sha256("pw", salt, 200000);
    write_login("{\"salt\": \"" + salt.toBase64() + "\", \"hash\": \"" + hash.toBase64() + "\", \"iter\": 1000}");
    EXPECT_TRUE(verify_auth("pw"));
}

TEST_F(AuthTest, DamagedLoginFileRejectsEveryPassword) {
    const QByteArray salt = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10").toBase64();
    const QByteArray hash = pbkdf2_hmac_sha256("pw", QByteArray::fromBase64(salt), 200000).toBase64();
    const QByteArray good = "{\"salt\": \"" + salt + "\", \"hash\": \"" + hash + "\", \"iter\": 200000}";
    write_login(good);
    ASSERT_TRUE(verify_auth("pw"));  // the fixture itself is right

    const QByteArray damaged[] = {
        "",
        "{\"salt\": ",
        "[]",
        "{\"hash\": \"" + hash + "\", \"iter\": 200000}",                    // no salt
        "{\"salt\": \"" + salt + "\", \"iter\": 200000}",                    // no hash
        "{\"salt\": \"!!not base64!!\", \"hash\": \"" + hash + "\"}",
        "{\"salt\": 12, \"hash\": \"" + hash + "\"}",
        "{\"salt\": \"" + salt + "\", \"hash\": \"\"}",
    };
    for (const QByteArray& bytes : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        write_login(bytes);
        EXPECT_TRUE(auth_configured());
        EXPECT_FALSE(verify_auth("pw"));
        EXPECT_FALSE(verify_auth(""));
        EXPECT_FALSE(clear_auth("pw"));
        EXPECT_TRUE(QFile::exists(login_path()));
    }
}

}  // namespace
