// Damaged copies of a real Access file at each reader of the package: the
// Korvid work-database read, the Korvid import dialog and the Yayoi data-file
// import dialog, with and without the mdbtools programs on PATH. Each ends
// with one clear message and the client database as it was.
#include "orvane/core/db.h"
#include "orvane/tool/kd_import_dialog.h"
#include "orvane/tabrel/korvid_mdb_import.h"
#include "orvane/workspace/korvid_mdb_import_dialog.h"
#include "tests/support/damaged_jet.h"
#include "tests/support/test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace tabrel;

namespace {

// Shared ground for the reader tests: a set of damaged files, one initialised client database, and
// a dump of it to compare with once every reader has been tried.
class DamagedAccess : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        files = orvane::test::damaged_jet_files(home());
        // Skipping in SetUp also keeps the test body from running. Without this, an empty list
        // would make the loops pass without checking anything.
        if (files.isEmpty()) GTEST_SKIP() << "../shared/fixtures is not beside the project";
        db = path("client.db");
        orvane::init_db(db).close();
        // Taken after init_db, so the tables and rows it makes belong to the expected state and
        // only later changes show as a difference.
        before = orvane::test::db_dump(db);
    }
    // Wraps one side in QByteArray so that the characters are compared, not two pointers.
    static bool is(const orvane::test::DamagedFile& f, const char* what) { return QByteArray(f.what) == what; }
    // The one message a refused read showed since `from`.
    const orvane::test::Shown* refusal(int from) {
        // Returns nullptr for no new message, for more than one, for a kind other than warning or
        // critical, and for an empty text. The result points into prompts.shown, so use it before
        // another message is added.
        if (prompts.shown.size() != from + 1) return nullptr;
        const auto& s = prompts.shown.back();
        return (s.kind == "warning" || s.kind == "critical") && !s.text.isEmpty() ? &s : nullptr;
    }
    QList<orvane::test::DamagedFile> files;
    QString db, before;
};

TEST_F(DamagedAccess, KorvidReadAndDialogSayWhatHappened) {
    for (const bool programs : {true, false}) {
        const orvane::test::ReaderScope scope(programs);
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(f.what) + (programs ? " / with mdbtools" : " / without mdbtools"));
            // The read worker on its own.
            ReadWorker w(f.path);
            // The spies must exist before run(), which is called directly on this thread: a signal
            // sent with no spy attached would be lost.
            QSignalSpy done(&w, &ReadWorker::finished), failed(&w, &ReadWorker::error);
            w.run();
            // A read ends in exactly one of the two signals: neither both nor silence is accepted.
            ASSERT_EQ(done.count() + failed.count(), 1);
            const QString error = failed.isEmpty() ? QString() : failed.first().first().toString();
            // Tested first because a missing backend decides the outcome for every file, whatever
            // its damage. Only with the programs present do the cases differ.
            if (!programs)
                EXPECT_EQ(error, "NO_BACKEND");
            else if (is(f, "an Access file of another kind"))
                EXPECT_EQ(error, "NOT_WORK_DB");
            else if (is(f, "renamed tables"))
                EXPECT_EQ(done.count(), 1) << error.toStdString();
            else
                EXPECT_TRUE(error.contains("読めませんでした")) << error.toStdString();

            // The dialog.
            const int from = int(prompts.shown.size());
            // The message count is noted before the dialog is built, so a message shown by its
            // constructor would count towards the single one allowed.
            KorvidMdbImportDialog dlg(db, f.path);
            QTest::mouseClick(dlg.read_btn, Qt::LeftButton);
            // The wait keeps the event loop turning, which a read in the background needs to
            // report back; it gives up after 60 seconds.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.reading(); }, 60000));
            QCoreApplication::processEvents();
            // Holds for the renamed tables too: there the read succeeds but finds 0 accounts, so
            // there is nothing to import. The read button comes back on, so another try is
            // possible.
            EXPECT_FALSE(dlg.import_btn->isEnabled());
            EXPECT_TRUE(dlg.read_btn->isEnabled());
            if (programs && is(f, "renamed tables")) {
                EXPECT_TRUE(dlg.status->text().startsWith("読込完了: 勘定科目 0件")) << dlg.status->text().toStdString();
            } else {
                const auto* shown = refusal(from);
                ASSERT_NE(shown, nullptr);
                if (!programs) {
                    EXPECT_EQ(shown->title, "mdbtools が見つかりません");
                    EXPECT_FALSE(shown->text.contains("brew"));  // the advice of this platform
                    EXPECT_TRUE(shown->text.contains("apt install mdbtools"));
                } else if (is(f, "an Access file of another kind")) {
                    EXPECT_EQ(shown->title, "KORVIDデータではありません");
                } else {
                    EXPECT_EQ(shown->title, "読込エラー");
                    EXPECT_TRUE(shown->text.contains("読めませんでした")) << shown->text.toStdString();
                }
            }
        }
    }
    // Compared once after all rounds: reading alone, successful or refused, may not change the
    // client database.
    EXPECT_EQ(orvane::test::db_dump(db), before);
}

// This dialog loads its file while it is being constructed, so the refusal is looked for right
// after construction, with no click and no wait.
TEST_F(DamagedAccess, DataFileImportRefusesAndLeavesTheDialogAsItWas) {
    for (const bool programs : {true, false}) {
        const orvane::test::ReaderScope scope(programs);
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(f.what) + (programs ? " / with mdbtools" : " / without mdbtools"));
            const int from = int(prompts.shown.size());
            KdImportDialog dlg(db, f.path);
            const auto* shown = refusal(from);
            ASSERT_NE(shown, nullptr);
            // A file of 0 bytes is refused for that before any reader is looked for.
            if (QFileInfo(f.path).size() == 0)
                EXPECT_TRUE(shown->text.contains("ファイルが空です")) << shown->text.toStdString();
            else if (!programs)
                EXPECT_EQ(shown->title, "mdbtools 未インストール");
            else
                EXPECT_TRUE(shown->title == "ファイルエラー" || shown->title == "読み込みエラー") << shown->title.toStdString();
            // A refused load must replace the "loading" text; otherwise the dialog would look busy
            // for good.
            EXPECT_NE(dlg.status->text(), "ファイルを読み込み中...");
            EXPECT_FALSE(dlg.start_btn->isEnabled());
        }
    }
    EXPECT_EQ(orvane::test::db_dump(db), before);
}

}  // namespace
