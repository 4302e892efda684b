// The open client's file replaced under the program (a sync client, a
// restore), renamed away, or its lock taken over by another PC: no write of
// any connection reaches a file, the loss is told once, and a file that went
// away is never made anew at its path.
#include "orvane/core/client_guard.h"

#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/office_access.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

QByteArray digest(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

class ClientGuardTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        clk.time = QDateTime(QDate(2025, 6, 2), QTime(13, 56, 28));
        set_clock(&clk);
        db = named_client("clients/a.db", QStringLiteral("田中商店"));
        add_receipt("セブン", 1200);
    }
    void TearDown() override {
        client_guard::forget(db);
        QCoreApplication::processEvents();  // what was told goes to no later test
        TestEnv::TearDown();
    }
    // The client as a window opens it: its lock taken, watched by the guard.
    void open_client() {
        ASSERT_TRUE(acquire_lock(db).written);
        client_guard::Opening opening(db, true, false);
        opening.done();
    }
    void add_receipt(const char* shop, double amount) {
        sql::Database c = sql::Database::open(db, sql::OpenMode::ReadWrite);
        c.execute("INSERT INTO receipt (status, receipt_date, shop_name, amount) VALUES ('analyzed', '2025-05-01', ?, ?)",
                  {QString::fromUtf8(shop), amount});
    }
    // As a sync client or a restore does it: a copy written under another name, moved over the file.
    void replace_with(const QString& copy) {
        const QString tmp = db + ".sync-tmp";
        ASSERT_TRUE(QFile::copy(copy, tmp));
        ASSERT_EQ(std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(db).constData()), 0);
    }
    // Every way a write reaches the client: a connection opened before, one
    // opened after, a write outside a transaction, an export.
    struct Writer {
        const char* name;
        std::function<void(sql::Database& before)> write;
    };
    QList<Writer> writers() {
        return {
            {"transaction of a connection opened before",
             [](sql::Database& c) {
                 sql::Transaction tx(c);
                 c.execute("UPDATE receipt SET amount = 1");
                 tx.commit();
             }},
            {"write outside a transaction", [](sql::Database& c) { c.execute("UPDATE receipt SET amount = 2"); }},
            {"connection opened after",
             [this](sql::Database&) {
                 sql::Database c = sql::Database::open(db, sql::OpenMode::ReadWrite);
                 sql::Transaction tx(c);
                 c.execute("UPDATE receipt SET amount = 3");
                 tx.commit();
             }},
            {"connection opened after, no transaction",
             [this](sql::Database&) { sql::Database::open(db).execute("DELETE FROM receipt"); }},
            {"export",
             [this](sql::Database& c) {
                 commit_export(c, path("out.csv"), "\"2000\",\"1\"\r\n",
                               [](sql::Database& m) { m.execute("UPDATE receipt SET output_flg = 1"); }, "receipt");
             }},
        };
    }

    test::FixedClock clk;
    QString db;
};

TEST_F(ClientGuardTest, AFileReplacedWhileOpenIsNeverWrittenAndWhatItLacksIsNamed) {
    for (const bool older : {true, false}) {
        SCOPED_TRACE(older ? "older copy" : "identical copy");
        for (const Writer& w : writers()) {
            SCOPED_TRACE(w.name);
            const QString copy = path("backup.db");
            QFile::remove(copy);
            if (older) ASSERT_TRUE(QFile::copy(db, copy));
            open_client();
            add_receipt("ローソン", 800);  // after the backup
            if (!older) ASSERT_TRUE(QFile::copy(db, copy));
            sql::Database before = sql::Database::open(db, sql::OpenMode::ReadWrite);
            QSignalSpy told(client_guard::notifier(), &client_guard::Notifier::lost);
            replace_with(copy);
            const QByteArray replaced = digest(db);

            try {
                w.write(before);
                ADD_FAILURE() << "written";
            } catch (const ClientLost& e) {
                EXPECT_EQ(e.why, ClientLost::Why::Replaced);
                EXPECT_EQ(e.message(), "顧客ファイル「a.db」がこのプログラムの外で置き換えられました（同期ソフトによる置き換えや、"
                                       "バックアップからの復元など）。この操作は書き込んでいません。");
            }
            EXPECT_EQ(digest(db), replaced);
            EXPECT_FALSE(QFileInfo::exists(path("out.csv")));
            // And so every later write, until the client is opened again.
            EXPECT_THROW(before.execute("UPDATE receipt SET amount = 4"), ClientLost);
            EXPECT_EQ(digest(db), replaced);
            EXPECT_TRUE(QTest::qWaitFor([&] { return told.size() == 1; }, 60000));
            QCoreApplication::processEvents();
            EXPECT_EQ(told.size(), 1);
            EXPECT_EQ(told.first().first().toString(), db);

            const QString held = client_guard::held_not_in_file(db);
            if (older)
                EXPECT_EQ(held, "この画面にあって新しいファイルにないもの（変更されたものを含む）:\n"
                                "・領収書 1件（2025-05-01 ローソン 800円）");
            else
                EXPECT_EQ(held, "");

            // Opened again: the file that stands now is the client.
            client_guard::Opening again(db, true, true);
            again.done();
            sql::Database::open(db).execute("UPDATE receipt SET amount = 5");
            client_guard::forget(db);
            release_lock(db);
            sql::Database::open(db).execute("DELETE FROM receipt WHERE shop_name = 'ローソン'");
        }
    }
}

// What the new file lacks names each thing so the user can find it: an
// export's file by its whole name, a long description cut with a mark.
TEST_F(ClientGuardTest, WhatTheNewFileLacksNamesFilesWholeAndMarksACutName) {
    const QString copy = path("backup.db");
    ASSERT_TRUE(QFile::copy(db, copy));
    open_client();
    {
        sql::Database c = sql::Database::open(db, sql::OpenMode::ReadWrite);
        c.execute("INSERT INTO output_hist (output_at, filename, row_count, total_amount)"
                  " VALUES ('2026-12-17 19:21:56', 'yayoi_import_20261217.csv', 30, 13200)");
    }
    add_receipt("ファミリーマート新宿三丁目東口駅前店舗店内", 500);  // 21 characters
    replace_with(copy);
    EXPECT_EQ(client_guard::held_not_in_file(db),
              "この画面にあって新しいファイルにないもの（変更されたものを含む）:\n"
              "・領収書 1件（2025-05-01 ファミリーマート新宿三丁目東口駅前店舗… 500円）\n"
              "・弥生CSVの出力履歴 1件（2026-12-17 19:21:56 yayoi_import_20261217.csv 13,200円）");
}

// Settings saved again with the same values (a save replaces each row, so
// each gets a new rowid) are in the new file: nothing is named lacking.
TEST_F(ClientGuardTest, RowsSavedAgainUnchangedAreNotNamedLacking) {
    const QString copy = path("backup.db");
    ASSERT_TRUE(QFile::copy(db, copy));
    open_client();
    {
        sql::Database c = sql::Database::open(db, sql::OpenMode::ReadWrite);
        ASSERT_GT(c.scalar("SELECT COUNT(*) FROM client_settings").toLongLong(), 0);
        c.execute("INSERT OR REPLACE INTO client_settings (key, value) SELECT key, value FROM client_settings");
    }
    replace_with(copy);
    EXPECT_EQ(client_guard::held_not_in_file(db), "");
}

TEST_F(ClientGuardTest, AFileRenamedAwayIsNotMadeAgainAtItsPath) {
    const QString moved = path("clients/moved.db");
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        open_client();
        sql::Database before = sql::Database::open(db, sql::OpenMode::ReadWrite);
        ASSERT_TRUE(QFile::rename(db, moved));
        const QByteArray kept = digest(moved);
        try {
            w.write(before);
            ADD_FAILURE() << "written";
        } catch (const ClientLost& e) {
            EXPECT_EQ(e.why, ClientLost::Why::Missing);
            EXPECT_TRUE(e.message().startsWith("顧客ファイル「a.db」が見つかりません（移動、名前の変更または削除）。"
                                               "この操作は書き込んでいません。ほかの場所に新しく作ることもしません。"))
                << e.message().toStdString();
        }
        // Neither an opening that may create a file nor one that may not makes one.
        EXPECT_THROW(sql::Database::open(db), ClientLost);
        EXPECT_THROW(connect(db), ClientLost);
        EXPECT_FALSE(QFileInfo::exists(db));
        EXPECT_EQ(digest(moved), kept);
        // Put back, it is the client again.
        ASSERT_TRUE(QFile::rename(moved, db));
        sql::Database::open(db).execute("UPDATE receipt SET amount = 6");
        client_guard::forget(db);
        release_lock(db);
    }
}

TEST_F(ClientGuardTest, ATakeoverIsLearntAtTheNextWriteOrWithinTheCheckAndStands) {
    for (const bool by_write : {true, false}) {
        SCOPED_TRACE(by_write ? "at the next write" : "by the timer");
        open_client();
        sql::Database con = sql::Database::open(db, sql::OpenMode::ReadWrite);
        con.execute("UPDATE receipt SET amount = 10");
        QSignalSpy told(client_guard::notifier(), &client_guard::Notifier::lost);
        // PC-B answers はい to 使用中の顧客.
        set_pc_name_override("PC-B");
        set_pc_id_override("pc-b");
        clk.time = clk.time.addSecs(60);
        const std::optional<LockHolder> shown = lock_holder(db);
        ASSERT_TRUE(take_over_lock(db, *shown).written);
        set_pc_name_override({});
        set_pc_id_override(QString::fromLatin1(test::kTestPcId));
        const QByteArray after = digest(db);
        const QString text = "この顧客は PC-B が引き継ぎました（" + clk.time.toString("yyyy-MM-dd HH:mm:ss") +
                             "）。このPCでは、これ以降この顧客に何も書き込みません。";
        if (by_write) {
            try {
                con.execute("UPDATE receipt SET amount = 11");
                ADD_FAILURE() << "written";
            } catch (const ClientLost& e) {
                EXPECT_EQ(e.why, ClientLost::Why::TakenOver);
                EXPECT_EQ(e.message(), text);
            }
        } else {
            client_guard::set_check_interval(1);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return told.size() == 1; }, 60000));
        client_guard::set_check_interval(20000);
        ASSERT_TRUE(client_guard::loss(db));
        EXPECT_EQ(client_guard::loss(db)->message(), text);
        // PC-C takes it from PC-B, then closes: no lock is left, and still
        // nothing more is written here; told again, the loss names PC-C.
        set_pc_name_override("PC-C");
        set_pc_id_override("pc-c");
        clk.time = clk.time.addSecs(60);
        ASSERT_TRUE(take_over_lock(db, *lock_holder(db)).written);
        set_pc_name_override({});
        set_pc_id_override(QString::fromLatin1(test::kTestPcId));
        EXPECT_THROW(con.execute("UPDATE receipt SET amount = 12"), ClientLost);
        EXPECT_EQ(client_guard::loss(db)->message(),
                  "この顧客は PC-C が引き継ぎました（" + clk.time.toString("yyyy-MM-dd HH:mm:ss") +
                      "）。このPCでは、これ以降この顧客に何も書き込みません。");
        set_pc_name_override("PC-C");
        set_pc_id_override("pc-c");
        release_lock(db);
        set_pc_name_override({});
        set_pc_id_override(QString::fromLatin1(test::kTestPcId));
        EXPECT_FALSE(lock_holder(db).has_value());
        EXPECT_THROW(sql::Database::open(db).execute("UPDATE receipt SET amount = 13"), ClientLost);
        EXPECT_EQ(digest(db), after);
        // The refused writes are told again, once for both: one tell waits at a time.
        QCoreApplication::processEvents();
        EXPECT_EQ(told.size(), 2);
        // The timer's looks tell nothing more.
        client_guard::check_all();
        QCoreApplication::processEvents();
        EXPECT_EQ(told.size(), 2);
        client_guard::forget(db);
    }
}

// A client file put back from a backup has lines unwritten again that an
// export wrote since: the record beside the client names that file, and the
// export asks before it writes them a second time. Without a restore, a line
// like one written before asks nothing.
TEST_F(ClientGuardTest, AnExportAfterARestoreThatWouldWriteRowsAgainAsksFirst) {
    const auto row = [](int voucher, const char* date, int amount) {
        return QByteArray("\"2000\",\"") + QByteArray::number(voucher) + "\",\"\",\"" + date +
               "\",\"消耗品費\",\"\",\"\",\"課対仕入込10%\",\"" + QByteArray::number(amount) + "\"\r\n";
    };
    const QString backup = path("backup.db");
    ASSERT_TRUE(QFile::copy(db, backup));
    const auto mark = [](sql::Database& c) { c.execute("UPDATE receipt SET output_flg = 1"); };
    {
        sql::Database con = sql::Database::open(db, sql::OpenMode::ReadWrite);
        commit_export(con, path("5月.csv"), row(1, "2025/05/01", 812000) + row(2, "2025/05/02", 300), mark, "receipt");
        // The same figures again, on a later day's export: asked nothing.
        commit_export(con, path("6月.csv"), row(1, "2025/05/01", 812000), mark, "receipt");
    }
    EXPECT_FALSE(prompts.has("question", "弥生CSV出力"));
    replace_with(backup);
    sql::Database con = sql::Database::open(db, sql::OpenMode::ReadWrite);
    // Lines no export wrote: asked nothing.
    commit_export(con, path("other.csv"), row(1, "2025/05/09", 5), mark, "receipt");
    EXPECT_FALSE(prompts.has("question", "弥生CSV出力"));

    const QByteArray again = row(7, "2025/05/01", 812000) + row(8, "2025/05/02", 300) + row(9, "2025/05/03", 1);
    prompts.answer(false);
    EXPECT_THROW(commit_export(con, path("再出力.csv"), again, mark, "receipt"), ExportRefused);
    ASSERT_NE(prompts.last("question"), nullptr);
    EXPECT_EQ(prompts.last("question")->title, "弥生CSV出力");
    EXPECT_TRUE(prompts.last("question")->text.startsWith(
        "この出力の 2 行は、2025-06-02 13:56:28 に出力した「5月.csv」、2025-06-02 13:56:28 に出力した「6月.csv」にも書き出しています。"))
        << prompts.last("question")->text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("再出力.csv")));
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
    prompts.answer(true);
    commit_export(con, path("再出力.csv"), again, mark, "receipt");
    EXPECT_TRUE(QFileInfo::exists(path("再出力.csv")));
}

}  // namespace
