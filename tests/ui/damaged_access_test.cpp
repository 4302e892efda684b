// Damaged copies of a real Access file on the main window's roads: the import
// from a backup into an open client and a new client from a backup, with and
// without the mdbtools programs on PATH. Each ends with one clear message and
// the client database as it was.
#include "orvane/core/db.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/yayoi_new_client.h"
#include "tests/support/damaged_jet.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

using namespace orvane;

namespace {

class DamagedBackups : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        files = test::damaged_jet_files(path("files"));
        if (files.isEmpty()) GTEST_SKIP() << "../shared/fixtures is not beside the project";
    }
    QList<test::DamagedFile> files;
};

TEST_F(DamagedBackups, ImportIntoAnOpenClientChangesNothing) {
    const QString db = path("open.db");
    init_db(db).close();
    MainWindow w;
    w.open_db(db);
    const QString before = test::db_dump(db);
    for (const bool programs : {true, false}) {
        const test::ReaderScope scope(programs);
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(f.what) + (programs ? " / with mdbtools" : " / our own reader"));
            prompts.clear();
            prompts.answer(f.path);
            w.import_from_yayoi();
            const test::Shown* last = prompts.last();
            ASSERT_NE(last, nullptr);
            EXPECT_TRUE(last->kind == "warning" || last->kind == "critical") << last->kind.toStdString();
            if (QByteArray(f.what) == "an Access file of another kind")
                EXPECT_TRUE(last->text.startsWith("勘定科目を読み取れませんでした。")) << last->text.toStdString();
            else
                EXPECT_TRUE(last->text.startsWith("取り込めませんでした（顧客データは変更していません）:\n")) << last->text.toStdString();
            EXPECT_FALSE(prompts.has("information", "弥生から取込 完了"));
            EXPECT_EQ(test::db_dump(db), before);
        }
    }
}

TEST_F(DamagedBackups, NewClientFromABackupTakesNothingFromIt) {
    for (const bool programs : {true, false}) {
        const test::ReaderScope scope(programs);
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(f.what) + (programs ? " / with mdbtools" : " / without mdbtools"));
            // Through the window: the backup is refused and the setup goes on by hand.
            prompts.clear();
            prompts.answer(true);
            prompts.answer(f.path);
            test::on_next_modal([](QDialog* dlg) { dlg->reject(); });
            MainWindow w;
            w.new_db();
            ASSERT_TRUE(prompts.has("warning", "弥生から取込"));
            EXPECT_TRUE(prompts.last("warning")->text.startsWith("バックアップを読めませんでした（手入力で続行します）:\n"));

            // Filling a client that exists: nothing of the file is taken.
            const QString db = path("new.db");
            QFile::remove(db);
            init_db(db).close();
            const QString before = test::db_dump(db);
            const KdImportSummary s = import_from_kd(db, f.path);
            EXPECT_TRUE(s.unreadable);
            EXPECT_EQ(s.errors.size(), 1);
            EXPECT_EQ(test::db_dump(db), before);
        }
    }
}

}  // namespace
