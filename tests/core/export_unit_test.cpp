// The export unit between its writer and the openers of the client: who may
// finish or undo a pending export, and what the writer does when its part
// file is taken from it.
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/office_access.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class ExportUnitTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_clock(&clock_);
        db = path("client.db");
        con = std::make_unique<sql::Database>(init_db(db));
        QDir().mkpath(path("out"));
    }
    void TearDown() override {
        set_export_stop_hook(nullptr);
        con.reset();
        for (QProcess* p : {&live_, &ended_}) {
            p->kill();
            p->waitForFinished(5000);
        }
        TestEnv::TearDown();
    }

    QString at(int hours_before) const {
        return clock_.time.addSecs(-3600 * hours_before).toString("yyyy-MM-dd HH:mm:ss");
    }
    // A process of this PC that runs until the test ends, and one that has ended.
    qint64 live_pid() {
        if (live_.state() == QProcess::NotRunning) {
            live_.start("sleep", {"60"});
            EXPECT_TRUE(live_.waitForStarted());
        }
        return live_.processId();
    }
    qint64 ended_pid() {
        ended_.start("true", {});
        EXPECT_TRUE(ended_.waitForStarted());
        const qint64 pid = ended_.processId();
        EXPECT_TRUE(ended_.waitForFinished());
        return pid;
    }

    // A pending export that went as far as its part file.
    qint64 pending(const QString& name, const ExportWriter& w) {
        // The table as an export lays it down.
        commit_export(*con, path("out/first.csv"), "x\r\n", [](sql::Database&) {});
        const QString part = path("out/" + name + ".csv.part");
        QFile f(part);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("a\r\n");
        f.close();
        con->execute("INSERT INTO export_pending (path, part_path, size, state, created_at, writer_pc, writer_user, "
                     "writer_pid) VALUES (?, ?, 3, 'writing', ?, ?, ?, ?)",
                     {path("out/" + name + ".csv"), part, w.started_at, w.pc, w.user, w.pid});
        return con->last_insert_id();
    }
    bool row_left(qint64 id) {
        return con->scalar("SELECT COUNT(*) FROM export_pending WHERE id = ?", {id}).toInt() == 1;
    }

    test::FixedClock clock_;
    QString db;
    std::unique_ptr<sql::Database> con;
    QProcess live_;
    QProcess ended_;
};

TEST_F(ExportUnitTest, AnOpenerSettlesOnlyExportsWhoseWriterIsGone) {
    const QString here = pc_name();
    const qint64 self = QCoreApplication::applicationPid();
    const struct {
        const char* what;
        ExportWriter writer;
        bool other_holder;
        bool left;
    } cases[] = {
        {"an older version's row", {"", "", 0, at(1)}, false, false},
        {"an older version's row, the lock held by another", {"", "", 0, at(1)}, true, true},
        {"this process", {here, "me", self, at(1)}, false, false},
        {"a live copy on this PC", {here, "佐藤", live_pid(), at(1)}, false, true},
        {"an ended copy on this PC", {here, "佐藤", ended_pid(), at(1)}, false, false},
        {"an ended copy, the lock held by another", {here, "佐藤", ended_pid(), at(1)}, true, true},
        {"another PC, an hour ago", {"PC-B", "佐藤", 4242, at(1)}, false, true},
        {"another PC, a day and more ago", {"PC-B", "佐藤", 4242, at(25)}, false, false},
        {"a live pid a day and more ago (reused)", {here, "佐藤", live_pid(), at(25)}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 id = pending("p", c.writer);
        const PendingExports got = settle_pending_exports(*con, c.other_holder);
        EXPECT_EQ(row_left(id), c.left);
        EXPECT_EQ(QFile::exists(path("out/p.csv.part")), c.left);
        EXPECT_FALSE(QFile::exists(path("out/p.csv")));
        if (c.left) {
            EXPECT_EQ(got.running, QList<ExportWriter>{c.writer});
            EXPECT_TRUE(got.notes.isEmpty());
        } else {
            EXPECT_TRUE(got.running.isEmpty());
            EXPECT_EQ(got.notes, QStringList{"前回中断した弥生CSV出力を取り消しました: " + path("out/p.csv")});
        }
        con->execute("DELETE FROM export_pending");
        QFile::remove(path("out/p.csv.part"));
    }
    EXPECT_EQ(running_exports_text({{"PC-B", "佐藤", 4242, at(1)}, {"", "", 0, at(2)}}),
              "この顧客では、別の画面で弥生CSV出力が実行中です。\n"
              "・PC-B の 佐藤、2025-06-01 09:00:00 開始\n"
              "・別のPC、2025-06-01 08:00:00 開始\n"
              "出力中の行はそのままにして開きました。出力はその画面が完了します。");
    EXPECT_EQ(running_exports_text({}), "");
}

// A second export while another writer's may still run could write the same
// lines again: it waits for that one. A writer known to be gone does not hold it.
TEST_F(ExportUnitTest, AnExportWaitsForAnotherWritersExportThatMayStillRun) {
    const struct {
        const char* what;
        ExportWriter writer;
        bool refused;
    } cases[] = {
        {"a live copy on this PC", {pc_name(), "佐藤", live_pid(), at(0)}, true},
        {"another PC, an hour ago", {"PC-B", "", 4242, at(1)}, true},
        {"an ended copy on this PC", {pc_name(), "佐藤", ended_pid(), at(0)}, false},
        {"an older version's row", {"", "", 0, at(0)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pending("other", c.writer);
        const QString out = path("out/mine.csv");
        int marked = 0;
        try {
            commit_export(*con, out, "1\r\n2\r\n", [&](sql::Database&) { ++marked; });
            EXPECT_FALSE(c.refused);
        } catch (const YayoiWriteError& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_TRUE(e.error.startsWith("この顧客の弥生CSV出力が別の画面で実行中です（")) << e.error.toStdString();
            EXPECT_TRUE(e.error.endsWith("）。終わってからもう一度出力してください。")) << e.error.toStdString();
        }
        EXPECT_EQ(marked, c.refused ? 0 : 1);
        EXPECT_EQ(QFile::exists(out), !c.refused);
        // The other's stays while it may run; what a writer that is gone left
        // is settled by the export that finds it.
        EXPECT_EQ(con->scalar("SELECT COUNT(*) FROM export_pending").toInt(), c.refused ? 1 : 0);
        EXPECT_EQ(QFile::exists(path("out/other.csv.part")), c.refused);
        EXPECT_EQ(QDir(path("out")).entryList({"mine*"}, QDir::Files).size(), c.refused ? 0 : 1);
        con->execute("DELETE FROM export_pending");
        QFile::remove(out);
    }
}

// Someone took the part file (an older version's opening took the export for
// a leftover, or a user cleaned the folder): the writer marks nothing.
TEST_F(ExportUnitTest, TheWriterNeverMarksOnceItsPartFileHasGone) {
    static sql::Database* other;
    static bool drop_row;
    auto other_con = connect(db);
    other = &other_con;
    for (bool row : {false, true}) {
        SCOPED_TRACE(row ? "part file and row" : "part file");
        drop_row = row;
        set_export_stop_hook([](const char* stage) {
            if (QByteArray(stage) != "written") return;
            const QVariantMap r = other->query("SELECT id, part_path FROM export_pending").value(0);
            QFile::remove(r.value("part_path").toString());
            if (drop_row) other->execute("DELETE FROM export_pending WHERE id = ?", {r.value("id")});
        });
        const QString out = path("out/gone.csv");
        int marked = 0;
        try {
            commit_export(*con, out, "1\r\n", [&](sql::Database&) { ++marked; });
            ADD_FAILURE() << "the export went on";
        } catch (const YayoiWriteError& e) {
            EXPECT_EQ(e.error, "出力の途中で一時ファイルがなくなったため、出力を取り消しました。"
                               "行は出力前のままです。もう一度出力してください。");
        }
        set_export_stop_hook(nullptr);
        EXPECT_EQ(marked, 0);
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_EQ(con->scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
    }
}

// The pending row names its writer; a table an older version made gets the
// writer's columns with the next export, and its rows are settled as before.
TEST_F(ExportUnitTest, ThePendingRowNamesItsWriter) {
    con->exec("CREATE TABLE export_pending (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL, "
              "part_path TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0, state TEXT NOT NULL DEFAULT 'writing', "
              "created_at TEXT)");
    const QString old_part = write_file("out/old.csv.7.part", "a\r\n");
    con->execute("INSERT INTO export_pending (path, part_path, size, created_at) VALUES (?, ?, 3, ?)",
                 {path("out/old.csv"), old_part, at(1)});
    con.reset();
    init_db(db).close();
    con = std::make_unique<sql::Database>(connect(db));
    EXPECT_FALSE(QFile::exists(old_part));
    EXPECT_EQ(con->scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);

    static QVariantMap seen;
    static QString client;
    client = db;
    set_export_stop_hook([](const char* stage) {
        if (QByteArray(stage) == "written") seen = connect(client).query("SELECT * FROM export_pending").value(0);
    });
    commit_export(*con, path("out/new.csv"), "1\r\n", [](sql::Database&) {});
    EXPECT_EQ(seen.value("writer_pc").toString(), pc_name());
    EXPECT_EQ(seen.value("writer_user").toString(), os_user_name());
    EXPECT_EQ(seen.value("writer_pid").toLongLong(), QCoreApplication::applicationPid());
    EXPECT_EQ(seen.value("created_at").toString(), "2025-06-01 10:00:00");
    EXPECT_TRUE(QFile::exists(path("out/new.csv")));
}

}  // namespace

namespace {

// An edit of lines that another writer's export may still be writing is
// refused, naming that export; lines of another kind, and exports whose
// writer is gone, leave it free.
TEST_F(ExportUnitTest, AnEditIsRefusedWhileAnotherWritersExportOfItsLinesMayRun) {
    const struct {
        const char* what;
        ExportWriter writer;
        const char* kind;
        bool refused;
    } cases[] = {
        {"another PC, an hour ago", {"PC-B", "佐藤", 4242, at(1)}, export_kind::CARD, true},
        {"another PC, lines of another kind", {"PC-B", "佐藤", 4242, at(1)}, export_kind::PACKAGE, false},
        {"a row that names no kind", {"PC-B", "佐藤", 4242, at(1)}, "", true},
        {"a live copy on this PC", {pc_name(), "佐藤", live_pid(), at(0)}, export_kind::CARD, true},
        {"an ended copy on this PC", {pc_name(), "佐藤", ended_pid(), at(0)}, export_kind::CARD, false},
        {"this process", {pc_name(), "me", QCoreApplication::applicationPid(), at(0)}, export_kind::CARD, false},
        {"another PC, a day and more ago", {"PC-B", "佐藤", 4242, at(25)}, export_kind::CARD, false},
        {"an older version's row", {"", "", 0, at(0)}, export_kind::CARD, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 id = pending("other", c.writer);
        con->execute("UPDATE export_pending SET kind = ? WHERE id = ?", {QString(c.kind), id});
        try {
            sql::Transaction tx(*con, true);
            refuse_edit_during_export(*con, export_kind::CARD);
            EXPECT_FALSE(c.refused);
        } catch (const EditRefused& e) {
            EXPECT_TRUE(c.refused);
            const QString who = c.writer.user.isEmpty() ? c.writer.pc : c.writer.pc + " の " + c.writer.user;
            const QString of = QString(c.kind).isEmpty() ? "この顧客" : "この顧客のクレジットカード";
            EXPECT_EQ(e.text, of + "の弥生CSV出力が別の画面で実行中のため（" + who + "、" + c.writer.started_at +
                                  " 開始）、この変更は保存していません。\n出力が終わってから、もう一度操作してください。");
        }
        con->execute("DELETE FROM export_pending");
        QFile::remove(path("out/other.csv.part"));
    }
}

// The claim and the read are one transaction: no other connection writes
// between them. An export that ends without writing leaves no claim behind.
TEST_F(ExportUnitTest, TheClaimHoldsTheClientWhileItsLinesAreRead) {
    auto other = connect(db);
    other.set_busy_timeout(0);
    bool held = false;
    {
        ExportUnit unit(*con, path("out/none.csv"), export_kind::RECEIPT, [&](sql::Database&) {
            try {
                other.exec("BEGIN IMMEDIATE");
                other.exec("ROLLBACK");
            } catch (const sql::Error&) {
                held = true;
            }
        });
        EXPECT_EQ(other.scalar("SELECT kind FROM export_pending").toString(), "receipt");
    }
    EXPECT_TRUE(held);
    EXPECT_EQ(con->scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
    EXPECT_TRUE(QDir(path("out")).entryList(QDir::Files).isEmpty());
}

// A file written in blocks cut anywhere (between the two quotes of a doubled
// one, inside a two-byte character, at a line end) is the file written whole:
// the same bytes, and the same rows in the record of the client's exports.
TEST_F(ExportUnitTest, AFileWrittenInBlocksIsRecordedAsTheWholeFile) {
    const QByteArray file = cp932::encode(QStringLiteral("\"2000\",\"1\",\"振込 \"\"ﾃｽﾄ\"\"\",\"\"\"\"\",\"1000\"\r\n"
                                                         "\"2000\",\"2\",\"摘要\",\"\",\"2000\"\r\n"));
    const auto record_keys = [&] {
        QFile f(export_record_path(db));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object().value("keys").toString();
    };
    const QString out = path("out/blocks.csv");
    commit_export(*con, out, file, [](sql::Database&) {});
    const QString whole = record_keys();
    ASSERT_FALSE(whole.isEmpty());
    for (qsizetype cut = 0; cut <= file.size(); ++cut) {
        SCOPED_TRACE(cut);
        ExportUnit unit(*con, out, "");
        unit.write(file.left(cut));
        unit.write(file.mid(cut));
        unit.commit_written([](sql::Database&) {});
        EXPECT_EQ(record_keys(), whole);
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), file);
    }
}

}  // namespace
