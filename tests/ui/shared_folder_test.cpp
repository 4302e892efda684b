// A client in a folder other PCs and sync clients share: a folder turned
// read-only, another PC's guard beside the lock, a sync client's conflict
// copies beside the file.
#include "orvane/core/client_guard.h"
#include "orvane/core/client_open.h"
#include "orvane/core/conflict_copies.h"
#include "orvane/ui/receipt_list.h"
#include "tests/support/as_another_user.h"
#include "tests/support/client_change.h"
#include "tests/support/window_on_client.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class SharedFolderTest : public test::WindowOnClient {
protected:
    void SetUp() override {
        reset_told_conflict_copies();
        test::WindowOnClient::SetUp();
    }
    void TearDown() override {
        test::WindowOnClient::TearDown();
        reset_told_conflict_copies();
    }
    // A file beside the client, last written at `at`.
    QString beside(const QString& name, const QDateTime& at) {
        const QString p = write_file("clients/" + name, "x");
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_TRUE(f.setFileTime(at, QFileDevice::FileModificationTime));
        return p;
    }
};

}  // namespace

// A folder turned read-only takes no new file: the journal of the write
// cannot be made.
TEST_F(SharedFolderTest, ConfirmingInAFolderTurnedReadOnlySaysSoFirst) {
    {
        sql::Database c = con();
        c.execute("INSERT INTO receipt(status, receipt_date, shop_name, amount, kari_kanjo, kari_zei) "
                  "VALUES('analyzed', '2025-04-01', '山田商店', 1000, '消耗品費', '課税仕入10%')");
    }
    w->reload_all();
    QTableView* t = w->receipt_list->table;
    ASSERT_EQ(t->model()->rowCount(), 1);
    t->selectRow(0);
    ASSERT_TRUE(QFile::setPermissions(home(), test::kOpenFolder));
    ASSERT_TRUE(QFile::setPermissions(db, test::kWritableFile));
    ASSERT_TRUE(QFile::setPermissions(path("clients"), test::kReadOnlyFolder));
    prompts.clear();
    // What reaches the event loop is what the application shows.
    QString failure;
    {
        test::AsAnotherUser other;
        if (!other.ok()) {
            QFile::setPermissions(path("clients"), test::kOpenFolder);
            GTEST_SKIP() << "no other user to write as";
        }
        try {
            w->receipt_list->btn_confirm->click();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    ASSERT_TRUE(QFile::setPermissions(path("clients"), test::kOpenFolder));
    EXPECT_TRUE(failure.startsWith("顧客ファイルのフォルダに書き込めません（")) << failure.toStdString();
    EXPECT_TRUE(failure.contains("unable to open database file") ||
                failure.contains("attempt to write a readonly database"))
        << failure.toStdString();
    EXPECT_EQ(con().scalar("SELECT status FROM receipt").toString(), "analyzed");
}

// Another PC left its guard beside the lock (it stopped while it changed
// the lock): the opening says it waits, and 中止 stops it at once.
TEST_F(SharedFolderTest, AnOpenWaitingForAnotherPcSaysSoAndCanBeStopped) {
    const QString other = named_client("clients/b.db", QStringLiteral("鈴木商店"));
    write_file("clients/b.db.lock.take",
               R"({"pc": "PC-B", "user": "suzuki", "pid": 4242, "start": 0, "id": "pc-b"})");
    QString waiting;
    QPointer<QTimer> poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || box->objectName() != QLatin1String("orvane_busy_box")) return;
        for (QLabel* l : box->findChildren<QLabel*>()) waiting += l->text();
        for (QPushButton* b : box->findChildren<QPushButton*>())
            if (b->text() == "中止") b->click();
        poll->stop();
    });
    poll->start();
    QElapsedTimer took;
    took.start();
    w->open_db(other);
    delete poll;
    EXPECT_EQ(waiting, QString::fromUtf8(WAITING_FOR_LOCK_TEXT));
    EXPECT_TRUE(waiting.contains("他のPC") && waiting.contains("待っています")) << waiting.toStdString();
    // Stopped well before the guard of another PC is judged left.
    EXPECT_LT(took.elapsed(), 15000);
    EXPECT_EQ(QFileInfo(w->db_path()).fileName(), "a.db");
    EXPECT_FALSE(QFileInfo::exists(other + ".lock"));
    EXPECT_TRUE(QFileInfo::exists(other + ".lock.take"));
    EXPECT_TRUE(prompts.shown.isEmpty()) << prompts.titles().join(", ").toStdString();
}

TEST_F(SharedFolderTest, ConflictCopiesBesideAClientAreToldOnceWithTheirTimes) {
    const QDateTime at(QDate(2026, 12, 1), QTime(10, 10));
    const QStringList copies = {
        "a (PC-B's conflicted copy 2026-12-01).db",        // Dropbox
        "a (PC-B の競合コピー 2026-12-01).db",              // Dropbox in Japanese
        "a-PC-B.db",                                       // OneDrive
        "a (conflicted copy 2026-12-01 101010).db",        // Nextcloud, ownCloud
        "a.sync-conflict-20261201-101010-ABCDEFG.db",      // Syncthing
    };
    for (int i = 0; i < copies.size(); ++i) beside(copies[i], at.addSecs(60 * i));
    // Not copies of a.db: another client, a year's file, a backup.
    for (const char* name : {"b.db", "a_2024.db", "ab.db", "a.db.bak"}) beside(QString::fromUtf8(name), at);

    w->open_db(db);
    ASSERT_EQ(prompts.shown.size(), 1) << prompts.titles().join(", ").toStdString();
    const QString text = prompts.shown[0].text;
    EXPECT_EQ(prompts.shown[0].kind, "warning");
    EXPECT_EQ(prompts.shown[0].title, "同期アプリの競合コピー");
    for (int i = 0; i < copies.size(); ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("・%1（%2 更新）")
                                      .arg(copies[i], at.addSecs(60 * i).toString("yyyy-MM-dd HH:mm"))))
            << copies[i].toStdString() << "\n" << text.toStdString();
    for (const char* name : {"b.db", "a_2024.db", "ab.db"}) EXPECT_FALSE(text.contains(QString::fromUtf8(name)));
    EXPECT_TRUE(text.contains("自動では統合しません")) << text.toStdString();
    // The newest copy first.
    EXPECT_LT(text.indexOf(copies.last()), text.indexOf(copies.first()));
    // Nothing merged: the copies stay as they were.
    for (const QString& c : copies) EXPECT_EQ(QFileInfo(path("clients/" + c)).size(), 1);

    // Said once: opened again, nothing; a new copy since is told alone.
    prompts.clear();
    w->open_db(db);
    EXPECT_TRUE(prompts.shown.isEmpty());
    beside("a (PC-C's conflicted copy 2026-12-02).db", at.addDays(1));
    w->open_db(db);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_TRUE(prompts.shown[0].text.contains("a (PC-C's conflicted copy 2026-12-02).db"));
    EXPECT_FALSE(prompts.shown[0].text.contains(copies.first()));
}

// A copy opened as if it were a client names the file it is a copy of.
TEST_F(SharedFolderTest, OpeningAConflictCopyNamesItsOriginal) {
    const QString copy = path("clients/a-PC-B.db");
    ASSERT_TRUE(QFile::copy(db, copy));
    w->open_db(copy);
    EXPECT_EQ(QFileInfo(w->db_path()).fileName(), "a-PC-B.db");
    ASSERT_EQ(prompts.shown.size(), 1) << prompts.titles().join(", ").toStdString();
    EXPECT_EQ(prompts.shown[0].title, "同期アプリの競合コピー");
    EXPECT_TRUE(prompts.shown[0].text.startsWith("このファイル「a-PC-B.db」（")) << prompts.shown[0].text.toStdString();
    EXPECT_TRUE(prompts.shown[0].text.contains("「a.db」の競合コピーです")) << prompts.shown[0].text.toStdString();
}

// A file replaced or moved away found by the window's look, with no
// operation tried, is told as found: nothing says an operation was not written.
TEST_F(SharedFolderTest, AChangedFileFoundWithoutAWriteIsToldAsFound) {
    for (const test::ClientChange change : {test::ClientChange::Identical, test::ClientChange::Away}) {
        SCOPED_TRACE(test::change_name(change));
        const QString copy = path("copy.db");
        const QString away = path("away.db");
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(db, copy));
        prompts.clear();
        test::change_client(change, db, copy, away);
        client_guard::set_check_interval(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.last("warning") != nullptr; }, 60000));
        client_guard::set_check_interval(20000);
        const QString told = prompts.last("warning")->text;
        EXPECT_FALSE(told.contains("この操作は書き込んでいません")) << told.toStdString();
        if (change == test::ClientChange::Away) {
            EXPECT_EQ(told, client_guard::missing_text(db, false));
            ASSERT_TRUE(QFile::rename(away, db));
        } else {
            EXPECT_TRUE(told.startsWith(client_guard::replaced_text(db, false) + "\n新しいファイルを開き直します。"))
                << told.toStdString();
        }
        QTest::qWait(50);
        w->open_db(db);
    }
}
