/*
 * Exercises the per-client lock file that tells PCs who has a client open, the PC id behind it,
 * and the office login file. LockTest pins the clock and the PC name, puts bytes at the lock path,
 * then checks what acquire_lock, take_over_lock and release_lock report and what is left on disk.
 * Switching the name override lets one process play several PCs, while the race test starts three
 * real helper processes that meet through files in a shared folder. AuthTest works on the login
 * file under base_dir() and checks its hash against a small PBKDF2 written here.
 */
#include "orvane/core/office_access.h"

#include "orvane/core/data_paths.h"
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/settings.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/process_start.h"
#include "tests/support/fifo.h"
#include "tests/support/second_process.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <optional>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QSysInfo>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace orvane;

namespace {

// A missing or unopenable file gives the same empty array as an empty file, so tests that must
// tell these apart also ask QFile::exists or lock_holder.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// PBKDF2-HMAC-SHA256 straight from the definition, one 32-byte block.
QByteArray reference_pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations) {
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    // The block number is four big-endian bytes. The explicit length 4 is needed because the
    // literal starts with a zero byte and would otherwise be taken as an empty C string.
    mac.addData(salt + QByteArray("\x00\x00\x00\x01", 4));
    QByteArray u = mac.result();
    QByteArray t = u;
    for (int i = 1; i < iterations; ++i) {
        // reset() drops the message but keeps the key, so the password need not be set again for
        // the next round.
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (int k = 0; k < t.size(); ++k) t[k] = char(t[k] ^ u[k]);
    }
    return t;
}

// Fixture in which this process is PC-A at 2025-04-03 09:05:07. The client's file name has
// Japanese characters, so lock paths outside ASCII are covered along the way.
class LockTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        clk.time = QDateTime(QDate(2025, 4, 3), QTime(9, 5, 7));
        // The clock is handed over by address, so a test moves time forward by changing clk.time.
        set_clock(&clk);
        set_pc_name_override("PC-A");
        db = path("田中商店_2025.db");
        lock = db + ".lock";
    }
    // Writes a lock with just pc and at, without user, process id, start or PC id. Such a lock
    // compares equal to a LockHolder built from those two values, which the tables below rely on.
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
    // Here existing is both the input and the expected previous: even PC-A's own old lock is
    // reported as previous when it is taken again without force.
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
        // A taken lock must carry the fixture's time, which proves that the old 2025-01-01 stamp
        // was replaced and not just accepted.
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
                                  user + "\",\n  \"pid\": " + pid + ",\n  \"start\": " + start + ",\n  \"id\": \"" +
                                  pc_id().toUtf8() + "\"\n}");
}

// Damage must not read as "no lock": that would let a second PC in without a question. One
// unusable member spoils the whole record, so the fourth input has a proper time and still yields
// an empty one.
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
        // The refused attempt must leave the damaged bytes as they were.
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
    // The pipe has to be gone from this path before write_file below, which needs to create a
    // regular file there.
    pipe.reset();
    QFile::remove(lock);

    // Valid JSON, but larger than any lock file: not read.
    json::ordered j;
    j["pc"] = "PC-B";
    j["at"] = "2025-01-01 08:00:00";
    // 70 * 1024 is 71,680 bytes of padding. The pc and at members are valid, so a reader without a
    // size limit would answer PC-B and fail the check.
    j["pad"] = std::string(70 * 1024, 'x');
    write_file(QFileInfo(lock).fileName(), json::dump_pretty(j).toUtf8());
    EXPECT_EQ(lock_holder(db), unknown);
}

// Two copies of the program on one PC (or two users of one terminal server).
TEST_F(LockTest, LiveSecondCopyOnThisPcIsAnotherHolder) {
    // Writes a lock in PC-A's name with a chosen process id. Without a start value the reader has
    // just the id to go by; with one it can also tell whether the id still means the same process.
    auto write_own = [&](qint64 pid, std::optional<qint64> start = std::nullopt) {
        json::ordered j;
        j["pc"] = "PC-A";
        j["at"] = "2025-01-01 08:00:00";
        j["user"] = "tanaka";
        j["pid"] = pid;
        if (start) j["start"] = *start;
        write_file(QFileInfo(lock).fileName(), json::dump_pretty(j).toUtf8());
    };
    // A short-lived child supplies the id of a process that has ended. The id is read before
    // waitForFinished because QProcess reports 0 once the program is no longer running.
    QProcess gone;
    gone.start("true", {});
    ASSERT_TRUE(gone.waitForStarted(60000));
    const qint64 dead_pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(60000));
    // The parent process is certain to be a live process other than this one, so it can stand for
    // the first copy of the program.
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

// The lock is a courtesy between PCs, so failing to write it must not keep the user out of the
// client. taken therefore means "may open" and does not promise that a lock file exists.
TEST_F(LockTest, WriteFailureStillOpensWithoutHolder) {
    const QString missing_dir_db = path("no-such-folder/顧客.db");
    const LockResult r = acquire_lock(missing_dir_db);
    EXPECT_TRUE(r.taken);
    EXPECT_FALSE(r.previous.has_value());
    EXPECT_FALSE(lock_holder(missing_dir_db).has_value());

    // Forced over an unreadable lock that cannot be replaced either.
    ASSERT_TRUE(QDir().mkpath(lock));
    // previous stays empty here, although lock_holder alone reports a folder at the lock path as
    // the unknown holder.
    const LockResult f = acquire_lock(db, true);
    EXPECT_TRUE(f.taken);
    EXPECT_FALSE(f.previous.has_value());
}

TEST_F(LockTest, SecondPcIsWarnedAndOnlyTheHolderReleases) {
    ASSERT_TRUE(acquire_lock(db).taken);

    // From here on the same process acts as PC-B. The changed name is enough to make the lock
    // written above another holder's.
    set_pc_name_override("PC-B");
    const LockResult second = acquire_lock(db);
    EXPECT_FALSE(second.taken);
    ASSERT_TRUE(second.previous.has_value());
    EXPECT_EQ(second.previous->pc, "PC-A");
    EXPECT_EQ(second.previous->at, "2025-04-03 09:05:07");
    release_lock(db);
    EXPECT_EQ(lock_holder(db)->pc, "PC-A");

    // Moves the clock from 09:05:07 to 09:06:07, so the forced lock can be told from the first one
    // by its time as well as by its name.
    clk.time = clk.time.addSecs(60);
    const LockResult forced = acquire_lock(db, true);
    EXPECT_TRUE(forced.taken);
    EXPECT_EQ(forced.previous->pc, "PC-A");
    EXPECT_EQ(*lock_holder(db),
              (LockHolder{"PC-B", "2025-04-03 09:06:07", os_user_name(), QCoreApplication::applicationPid(),
                          own_process_start(), pc_id()}));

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
    // The hook is a lambda without captures, so the path reaches it through a static. It is
    // assigned separately because an initialiser would run just once and keep the first path if
    // the test were repeated in one process.
    static QString s_db;
    s_db = db;
    // Runs in the middle of release_lock and plays PC-B forcing its way in. The name goes back to
    // PC-A before the hook returns, so the rest of the release still runs as the former holder.
    set_lock_release_hook([](const QString&) {
        set_pc_name_override("PC-B");
        acquire_lock(s_db, true);
        set_pc_name_override("PC-A");
    });
    release_lock(db);
    // Cleared at once, or a later release in this process would trigger another takeover.
    set_lock_release_hook(nullptr);
    ASSERT_TRUE(lock_holder(db).has_value());
    EXPECT_EQ(lock_holder(db)->pc, "PC-B");
    // The release must not leave a side file beside the client.
    EXPECT_EQ(QDir(QFileInfo(db).path()).entryList({"*.release"}, QDir::Files), QStringList());
    // The other PC is asked about before this one opens the client again.
    EXPECT_FALSE(acquire_lock(db).taken);
}

// A takeover replaces the lock that was shown, and nothing that came since.
TEST_F(LockTest, ATakeoverReplacesOnlyTheLockItShowed) {
    const LockHolder shown{"PC-B", "2025-04-03 09:00:00"};
    const LockHolder later{"PC-C", "2025-04-03 09:04:00"};
    struct Case {
        const char* name;
        std::optional<LockHolder> now;  // what stands when the user says はい
        bool taken;
    } cases[] = {
        {"still the one shown", shown, true},
        {"another PC took it meanwhile", later, false},
        {"its holder closed meanwhile", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(lock);
        if (c.now) write_lock(c.now->pc, c.now->at);
        const QByteArray before = read_all(lock);
        const LockResult r = take_over_lock(db, shown);
        EXPECT_EQ(r.taken, c.taken);
        // written goes with taken in these three cases, but the two are separate answers: when a
        // lock cannot be written, the client may still be opened.
        EXPECT_EQ(r.written, c.taken);
        EXPECT_EQ(r.previous, c.now);  // a refusal names the winner
        if (c.taken) EXPECT_TRUE(is_own_lock(*lock_holder(db)));
        else EXPECT_EQ(read_all(lock), before);
    }
    EXPECT_EQ(QDir(QFileInfo(db).path()).entryList({"*.take", "*.new"}, QDir::Files), QStringList());
}

// A cloned PC keeps the host name: its lock and its export are another PC's,
// whatever its process id means on this PC.
TEST_F(LockTest, APcOfTheSameNameIsAnotherPc) {
    QProcess gone;
    gone.start("true", {});
    ASSERT_TRUE(gone.waitForStarted(60000));
    const qint64 dead_pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(60000));
    // The process id belongs to a process that has ended on this PC, which for a lock of our own
    // would mean taking it silently. The differing id must decide first. Start is 0 because the
    // JSON below has no start member, and the comparison with previous needs both to agree.
    const LockHolder clone{"PC-A", "2025-04-03 08:00:00", "sato", dead_pid, 0, "clone-id"};
    EXPECT_TRUE(held_by_other(clone));
    EXPECT_EQ(holder_pc_label(clone.pc, clone.id), "PC-A（同じ名前の別のPC）");
    EXPECT_EQ(holder_pc_label("PC-A", pc_id()), "PC-A");

    json::ordered j;
    j["pc"] = "PC-A";
    j["at"] = clone.at.toStdString();
    j["user"] = "sato";
    j["pid"] = dead_pid;
    j["id"] = "clone-id";
    write_file(QFileInfo(lock).fileName(), json::dump_pretty(j).toUtf8());
    const QByteArray before = read_all(lock);
    const LockResult r = acquire_lock(db);
    EXPECT_FALSE(r.taken);
    EXPECT_EQ(r.previous, clone);
    EXPECT_EQ(read_all(lock), before);

    // Its export that is still running is left to it, and named as another PC's.
    sql::Database con = init_db(db);
    commit_export(con, path("setup.csv"), "x\r\n", [](sql::Database&) {});
    // An export still in state 'writing', begun 60 seconds before the fixed time. Its writer has
    // our PC name and a process id that is dead here, so writer_id is what shows that it belongs
    // to another PC.
    con.execute("INSERT INTO export_pending (path, part_path, size, state, created_at, writer_pc, writer_user, "
                "writer_pid, kind, writer_id) VALUES (?, ?, 0, 'writing', ?, 'PC-A', 'sato', ?, 'receipt', 'clone-id')",
                {path("out.csv"), path("out.csv.9.part"), clk.time.addSecs(-60).toString("yyyy-MM-dd HH:mm:ss"),
                 dead_pid});
    // The row must come back as running and stay in the table. Judged by the process id alone, it
    // would look like an export left behind by a crash.
    const PendingExports pending = settle_pending_exports(con, false);
    ASSERT_EQ(pending.running.size(), 1);
    EXPECT_TRUE(only_the_user_can_tell(pending.running.first()));
    EXPECT_TRUE(settle_offer_text(pending.running.first()).contains("PC-A（同じ名前の別のPC） の sato"));
    EXPECT_THROW(refuse_edit_during_export(con, export_kind::RECEIPT), EditRefused);
    // The finished setup.csv export leaves no row, so the one counted is the clone's.
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM export_pending").toInt(), 1);
}

// Clears the id override to reach the real pc_id() and points HOME at two empty folders in turn.
// The id is kept in a file under HOME: asking again gives the same one, while a new folder gives a
// new one. The part before the first dash stays the same across both folders.
TEST(PcId, OnePerSettingsFolderAndNeverTheMachineIdItself) {
    const QByteArray old_home = qgetenv("HOME");
    QTemporaryDir a, b;
    set_pc_id_override({});
    qputenv("HOME", a.path().toUtf8());
    const QString first = pc_id();
    EXPECT_EQ(pc_id(), first);
    EXPECT_TRUE(QFileInfo::exists(a.path() + "/.orvane/pc_id"));
    qputenv("HOME", b.path().toUtf8());
    const QString second = pc_id();
    EXPECT_NE(second, first);
    EXPECT_EQ(second.section('-', 0, 0), first.section('-', 0, 0));  // the same machine
    // Some systems report no machine id, and an empty string is contained in any text, so the
    // check runs only when there is one.
    const QByteArray machine = QSysInfo::machineUniqueId();
    if (!machine.isEmpty()) EXPECT_FALSE(first.contains(QString::fromLatin1(machine)));
    EXPECT_TRUE(is_this_pc(pc_name(), second));
    // Both ids share their first part, so this shows that the whole id is compared.
    EXPECT_FALSE(is_this_pc(pc_name(), first));
    EXPECT_TRUE(is_this_pc(pc_name(), ""));  // a record of an older version
    EXPECT_FALSE(is_this_pc("PC-OTHER", second));
    // HOME and the id override belong to the whole process; both are put back for the tests that
    // run later.
    qputenv("HOME", old_home);
    set_pc_id_override(QString::fromLatin1(test::kTestPcId));
}

// One of three PCs taking, releasing, switching and taking over clients in
// loops, all at once: run as a helper process by the test below.
class SteppingClock : public Clock {
public:
    explicit SteppingClock(int pc) : base_(QDateTime(QDate(2030, 1, 1), QTime(0, 0)).addSecs(pc * 10000000ll)) {}
    QDateTime now() const override { return base_.addSecs(++n_); }
    QString last() const { return base_.addSecs(n_).toString("yyyy-MM-dd HH:mm:ss"); }

private:
    QDateTime base_;
    mutable qint64 n_ = 0;
};

// Opens and closes the file for each line, so the text has left the process before the helper ends
// through _Exit. The file names end in the PC's name, which gives each file a single writer.
void append_line(const QString& file, const QString& line) {
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write((line + "\n").toUtf8());
}

TEST(LockRaceHelper, Loops) {
    const QString dir = qEnvironmentVariable("ORVANE_RACE_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    const QString name = qEnvironmentVariable("ORVANE_RACE_PC");
    // The last letter becomes the clock's index: PC-A gives 0, PC-B 1 and PC-C 2.
    const int index = name.back().unicode() - 'A';
    const int rounds = qEnvironmentVariableIntValue("ORVANE_RACE_ROUNDS");
    set_pc_name_override(name);
    // The three helpers share one machine, so each needs its own id as well as its own name to
    // count as a separate PC.
    set_pc_id_override("id-" + name);
    SteppingClock clk(index);
    set_clock(&clk);
    const QStringList clients{dir + "/a.db", dir + "/b.db"};
    const QString intents = dir + "/intent." + name, losses = dir + "/lost." + name;
    // Reported only after name, id and clock are set, since the parent may give the start signal
    // as soon as it sees three of these files.
    append_line(dir + "/ready." + name, "ready");
    for (QElapsedTimer t; !QFileInfo::exists(dir + "/go");) {
        if (!t.isValid()) t.start();
        ASSERT_LT(t.elapsed(), 60000) << "the others never came";
        QThread::msleep(1);
    }
    int taken = 0, refused = 0, took_over = 0, lost = 0;
    for (int round = 0; round < rounds; ++round) {
        // Mostly the one client; now and then a switch to the other.
        const QString& client = clients[round % 7 == 6 ? 1 : 0];
        LockResult r = acquire_lock(client);
        if (!r.taken) {
            ++refused;
            // Asked about a holder it can name, never about nobody.
            ASSERT_TRUE(r.previous.has_value());
            ASSERT_TRUE(QStringList({"PC-A", "PC-B", "PC-C"}).contains(r.previous->pc)) << r.previous->pc.toStdString();
            // Two refused rounds out of three are given up, like a user who answers no; rounds
            // divisible by 3 go on to a takeover.
            if (round % 3 != 0) continue;
            // Records whose lock is about to be replaced, as holder and time. Written before the
            // attempt, so it also lists takeovers that are then refused; the parent needs an
            // intent for each loss, not the reverse.
            append_line(intents, r.previous->pc + "\t" + r.previous->at);
            r = take_over_lock(client, *r.previous);
            if (!r.taken) {
                ASSERT_TRUE(r.previous.has_value());
                ASSERT_TRUE(QStringList({"PC-A", "PC-B", "PC-C"}).contains(r.previous->pc));
                continue;
            }
            ++took_over;
        }
        ++taken;
        ASSERT_TRUE(r.written);
        // Same form as an intent line, name, tab, time, so that the parent can match the two as
        // plain strings. It is read right after the take, while last() is still the time in our
        // lock.
        const QString mine = name + "\t" + clk.last();
        // At work for a while, looking at its lock as every write does.
        bool held = true;
        for (int look = 0; look < 3 && held; ++look) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            const std::optional<LockHolder> h = lock_holder(client);
            if (!h || !is_own_lock(*h)) {
                append_line(losses, mine);
                ++lost;
                held = false;
            }
        }
        // A lock already seen as lost is not released. One taken over after the last look is not
        // counted as lost either, and there release_lock itself has to leave the new holder's file
        // alone.
        if (held) release_lock(client);
    }
    std::printf("%s taken %d refused %d took_over %d lost %d\n", qPrintable(name), taken, refused, took_over, lost);
    set_clock(nullptr);
    // _Exit does not flush stdio, so without this the counts could be missing from the output the
    // parent parses. The exit code carries failed checks to the parent.
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// Starts the three helpers, releases them together and judges the run by the files and counts they
// leave. The names PC-A to PC-C are fixed in the helper's checks and in its clock index, so a
// fourth copy means changing both.
TEST_F(LockTest, ThreeCopiesInLoopsNeverTakeAHeldLockAndLoseNone) {
    const QString dir = path("race");
    ASSERT_TRUE(QDir().mkpath(dir));
    std::vector<std::unique_ptr<QProcess>> copies;
    for (const char* pc : {"PC-A", "PC-B", "PC-C"}) {
        copies.push_back(std::make_unique<QProcess>());
        test::start_helper_process(*copies.back(), "LockRaceHelper.Loops",
                                   {{"ORVANE_RACE_DIR", dir}, {"ORVANE_RACE_PC", pc}, {"ORVANE_RACE_ROUNDS", "300"}});
    }
    // All three wait at the start line, then go at once.
    QElapsedTimer t;
    t.start();
    while (QDir(dir).entryList({"ready.*"}, QDir::Files).size() < 3) {
        ASSERT_LT(t.elapsed(), 120000) << "a copy did not start";
        // Serves as a pause of up to 10 ms per copy and lets QProcess take in output meanwhile.
        for (auto& c : copies) c->waitForReadyRead(10);
    }
    write_file("race/go", "go");
    QString out;
    for (auto& c : copies) {
        ASSERT_TRUE(c->waitForFinished(120000));
        out += QString::fromUtf8(c->readAll());
        EXPECT_EQ(c->exitCode(), 0) << out.toStdString();
    }
    // Collects the lines of the files of one kind from all PCs: a loss noted by PC-A is found in
    // the intent file of the PC that replaced its lock.
    const auto lines = [&](const QString& prefix) {
        QStringList all;
        for (const QString& f : QDir(dir).entryList({prefix + ".*"}, QDir::Files)) {
            QFile file(dir + "/" + f);
            if (file.open(QIODevice::ReadOnly))
                all << QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        }
        return all;
    };
    // A lock was lost only to a takeover of that very lock, asked for by another PC.
    const QStringList intents = lines("intent");
    for (const QString& loss : lines("lost")) EXPECT_TRUE(intents.contains(loss)) << "lost without a takeover: " << loss.toStdString();
    // They met: each was refused and took over at some point.
    for (const char* pc : {"PC-A", "PC-B", "PC-C"}) {
        // Reads the line printed by the helper; its wording and this pattern have to change
        // together. Group 2 is refused and group 3 is took_over. Zero in either would mean that
        // the copies hardly met and the run proved little.
        const QRegularExpression re(QStringLiteral("%1 taken (\\d+) refused (\\d+) took_over (\\d+)").arg(pc));
        const QRegularExpressionMatch m = re.match(out);
        ASSERT_TRUE(m.hasMatch()) << out.toStdString();
        EXPECT_GT(m.captured(2).toInt(), 0) << out.toStdString();
        EXPECT_GT(m.captured(3).toInt(), 0) << out.toStdString();
    }
    // Whoever still held a client at the end released it; nothing is left beside the clients.
    EXPECT_EQ(QDir(dir).entryList({"*.db.*"}, QDir::Files), QStringList()) << out.toStdString();
}

// Known vectors are checked against both implementations first. That is what gives weight to the
// last comparison, where no published value exists and the two are only held against each other.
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
    // Starts with a zero byte, so a salt handled as a C string would be cut to nothing and give a
    // different key.
    const QByteArray salt = QByteArray::fromHex("00ff10ee20dd30cc40bb50aa60997088");
    EXPECT_EQ(pbkdf2_hmac_sha256(pw, salt, 37), reference_pbkdf2(pw, salt, 37));
}

// login_path() is worked out anew on each call, so it follows base_dir() when a test changes the
// configured data root.
class AuthTest : public test::TestEnv {
protected:
    QString login_path() const { return base_dir() + "/事務所ログイン.json"; }
    // Replaces the whole file and creates the folder first, as it may not exist yet. A failing
    // ASSERT here leaves only this helper; the calling test runs on.
    void write_login(const QByteArray& bytes) {
        QDir().mkpath(base_dir());
        QFile f(login_path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// The login is optional: with no file there is nothing to check against, so any password passes
// and clearing has nothing to refuse.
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
    // Checked before the iterator walk below, which steps through three members without testing
    // for the end.
    ASSERT_EQ(j.size(), 3u);
    auto it = j.begin();
    EXPECT_EQ((it++).key(), "salt");
    EXPECT_EQ((it++).key(), "hash");
    EXPECT_EQ(it.key(), "iter");
    EXPECT_TRUE(j["iter"].is_number_integer());
    EXPECT_EQ(j["iter"].get<int>(), 200000);

    // The strict option makes the result false on a stray character; the default decoding would
    // skip it and hide a badly written salt.
    const auto salt = QByteArray::fromBase64Encoding(QByteArray::fromStdString(j["salt"].get<std::string>()),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(salt);
    EXPECT_EQ(salt.decoded.size(), 16);
    // Recomputed from the stored salt with the reference code, so a mistake shared by setup_auth
    // and verify_auth would still show.
    const QByteArray expected = reference_pbkdf2(QString::fromUtf8("秘密pass").toUtf8(), *salt, 200000);
    EXPECT_EQ(QByteArray::fromStdString(j["hash"].get<std::string>()), expected.toBase64());
}

TEST_F(AuthTest, SetVerifyChangeClear) {
    setup_auth("first");
    const QByteArray one = read_all(login_path());
    EXPECT_TRUE(verify_auth("first"));
    EXPECT_FALSE(verify_auth("First"));

    // The same password again must give another salt and so another hash, and still be accepted.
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
    // "first" was refused a moment ago and passes now, because with the file gone any password
    // does.
    EXPECT_TRUE(verify_auth("first"));
}

TEST_F(AuthTest, LivesInTheConfiguredDataRoot) {
    const QString shared = path("shared drive/office");
    json::ordered s;
    s["data_root"] = shared.toStdString();
    QDir().mkpath(QFileInfo(settings_path()).absolutePath());
    // write_file takes a path relative to the test's home folder, hence the conversion of the
    // absolute settings path.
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
    // The hash is made with 200000 rounds but the file says 1000. Verification succeeds only if
    // the count in the file is left out of the calculation.
    write_login("{\"salt\": \"" + salt.toBase64() + "\", \"hash\": \"" + hash.toBase64() + "\", \"iter\": 1000}");
    EXPECT_TRUE(verify_auth("pw"));
}

// A damaged file must not be treated like a missing one, which would let everyone in. It counts as
// configured, refuses the right password and the empty one, and cannot be removed through
// clear_auth.
TEST_F(AuthTest, DamagedLoginFileRejectsEveryPassword) {
    const QByteArray salt = QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10").toBase64();
    const QByteArray hash = pbkdf2_hmac_sha256("pw", QByteArray::fromBase64(salt), 200000).toBase64();
    const QByteArray good = "{\"salt\": \"" + salt + "\", \"hash\": \"" + hash + "\", \"iter\": 200000}";
    write_login(good);
    // Shows that salt, hash and layout are right before they are spoiled, so the refusals below
    // come from the damage alone.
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
