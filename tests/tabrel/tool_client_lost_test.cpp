// The conversion tool's window with its client lost under it: the import's
// store and the package export, on threads of their own, never write a client
// file replaced by an older or an identical copy, or moved away, while their
// dialog is open; the window tells it over the dialog and opens the new file
// once the dialog is closed. A takeover by another PC is learnt without any
// write and asked about.
#include "orvane/core/client_guard.h"
#include "orvane/core/office_access.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/tool_window.h"
#include "orvane/workspace/excel_importer_dialog.h"
#include "orvane/workspace/yayoi_export_dialog.h"
#include "tests/support/client_change.h"
#include "tests/support/modal.h"
#include "tests/support/statement_import.h"
#include "tests/support/test_env.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

using orvane::sql::Database;
using tabrel::MainWindow;
namespace client_guard = orvane::client_guard;

namespace {

const auto digest = orvane::test::file_digest;

class ToolClientLostTest : public orvane::test::TestEnv {};

TEST_F(ToolClientLostTest, AnImportsStoreAndAPackageExportWriteNoFileReplacedOrMovedAway) {
    const QString db = orvane::test::half_and_half_client(path("c/按分.db"));
    const QString csv = write_file("in/6月.csv", orvane::cp932::encode("日付,入金,出金,摘要\n2025/06/27,,10001,ﾃﾞﾝｷﾀﾞｲ\n"));
    const QString out = path("c/package.csv");
    const QString away = path("moved/按分.db");
    QDir().mkpath(path("moved"));
    MainWindow w;
    w.open_db(db);
    ASSERT_EQ(w.db_path(), db);
    using Change = orvane::test::ClientChange;
    bool twice = false;
    struct Road {
        const char* action;
        // Makes the open dialog ready, calls change(), then stores or exports; returns its status text.
        std::function<QString(QDialog*, const std::function<void()>& change)> run;
    };
    const QList<Road> roads = {
        {"Excel取込(&E)...",
         [&](QDialog* d, const std::function<void()>& change) {
             auto* imp = qobject_cast<tabrel::BulkImportDialog*>(d);
             if (!imp) return QString();
             imp->_load_file(csv);
             EXPECT_TRUE(orvane::test::ran_to_confirm(imp));
             change();
             // Tried again, a store refused is told again.
             for (int i = 0; i < (twice ? 2 : 1); ++i) {
                 imp->confirm_button()->click();
                 EXPECT_TRUE(QTest::qWaitFor([&] { return !imp->storing(); }, 60000));
                 QTest::qWait(50);
             }
             return imp->status_label()->text();
         }},
        {"弥生CSV出力(&Y)...",
         [&](QDialog* d, const std::function<void()>& change) {
             auto* ex = qobject_cast<tabrel::YayoiExportDialog*>(d);
             if (!ex) return QString();
             ex->findChild<QLineEdit*>("path_edit")->setText(out);
             change();
             QTest::mouseClick(ex->findChild<QPushButton*>("export_btn"), Qt::LeftButton);
             EXPECT_TRUE(QTest::qWaitFor([&] { return !ex->exporting(); }, 60000));
             QTest::qWait(50);
             return QString();
         }},
    };
    int round = 0;
    for (const Change change : orvane::test::kClientChanges) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(road.action) + ", " + orvane::test::change_name(change));
            const QString copy = path("c/copy.db");
            QFile::remove(copy);
            QFile::remove(out);
            if (change == Change::Older) ASSERT_TRUE(QFile::copy(db, copy));
            // What the window holds that an older copy lacks: a converted line.
            const QString tekiyo = QStringLiteral("手入力%1").arg(++round);
            Database::open(db).execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, "
                                       "kasi_kanjo_name, kingaku, tekiyo, status) "
                                       "VALUES(0, '2025/06/01', '消耗品費', '現金', 770, ?, 'ok')",
                                       {tekiyo});
            if (change == Change::Identical) ASSERT_TRUE(QFile::copy(db, copy));
            twice = change == Change::Away;
            QByteArray changed, when_told;
            prompts.clear();
            prompts.on_shown = [&](const orvane::test::Shown& s) {
                if (s.kind == "warning") when_told = digest(change == Change::Away ? away : db);
            };
            QString status;
            bool ran = false;
            orvane::test::on_next_modal([&](QDialog* d) {
                status = road.run(d, [&] {
                    ran = true;
                    changed = orvane::test::change_client(change, db, copy, away);
                });
                d->reject();
            });
            w.action(QString::fromUtf8(road.action))->trigger();
            prompts.on_shown = nullptr;
            ASSERT_TRUE(ran);
            QTest::qWait(300);  // no second message comes
            EXPECT_EQ(when_told, changed);
            EXPECT_FALSE(QFileInfo::exists(out));
            if (road.action[0] == 'E') EXPECT_EQ(status, QStringLiteral("保存できませんでした（何も保存していません）"));
            const orvane::test::Shown* told = prompts.last("warning");
            ASSERT_NE(told, nullptr) << prompts.texts().join('\n').toStdString();
            EXPECT_EQ(prompts.shown.size(), twice && road.action[0] == 'E' ? 2 : 1)
                << prompts.texts().join('\n').toStdString();
            if (change == Change::Away) {
                EXPECT_EQ(told->title, "顧客ファイルが見つかりません");
                EXPECT_EQ(told->text, client_guard::missing_text(db));
                EXPECT_FALSE(QFileInfo::exists(db));
                EXPECT_EQ(digest(away), changed);
                ASSERT_TRUE(QFile::rename(away, db));
                w.open_db(db);
                continue;
            }
            EXPECT_EQ(told->title, "置き換えられた顧客ファイル");
            EXPECT_EQ(told->text.contains(QStringLiteral("・Excel/CSV仕訳 1件（2025/06/01 %1 770円）").arg(tekiyo)),
                      change == Change::Older)
                << told->text.toStdString();
            EXPECT_EQ(Database::open(db).scalar("SELECT COUNT(*) FROM rawdata_file_hist").toInt(), 0);
            // Opened again once the dialog is closed: waited for, not timed.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !client_guard::loss(db).has_value(); }, 10000));
        }
    }
}

// Another PC takes the client over while the window only shows it: the
// window's look learns it without any write, says who took it and opens it
// again only when the user says so.
TEST_F(ToolClientLostTest, ATakeoverIsLearntWithoutAWriteAndAskedAbout) {
    const QString db = orvane::test::half_and_half_client(path("c/按分.db"));
    MainWindow w;
    w.open_db(db);
    orvane::set_pc_name_override("PC-B");
    orvane::set_pc_id_override("pc-b");
    ASSERT_TRUE(orvane::take_over_lock(db, *orvane::lock_holder(db)).written);
    const QString at = orvane::lock_holder(db)->at;
    orvane::set_pc_name_override({});
    orvane::set_pc_id_override(QString::fromLatin1(orvane::test::kTestPcId));
    const QByteArray before = digest(db);
    prompts.answer(false);
    client_guard::set_check_interval(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.has("question", "引き継がれた顧客"); }, 60000));
    client_guard::set_check_interval(20000);
    EXPECT_EQ(prompts.last("question")->text, client_guard::taken_over_text("PC-B", at) +
                                                  QStringLiteral("\n\nこの顧客をもう一度開きますか？"));
    QTest::qWait(300);
    EXPECT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(digest(db), before);
    EXPECT_EQ(orvane::lock_holder(db)->pc, "PC-B");
}

}  // namespace
