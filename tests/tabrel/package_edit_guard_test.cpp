// The package's journal views while another window exports the client's
// lines: an edit there is refused with a message naming that export and
// stores nothing; once it has ended the same edit is stored.
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/package_writer.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/workspace/yayoi_export_dialog.h"
#include "tests/support/modal.h"
#include "tests/support/second_process.h"
#include "tests/support/test_env.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <gtest/gtest.h>

using orvane::sql::Database;

namespace {

class PackageEditGuardTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        orvane::init_db(db()).close();
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }
    QString db() const { return path("client.db"); }
    qint64 line(const char* status, const char* kari, const char* kasi) {
        Database c = Database::open(db());
        c.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku,"
                  " status) VALUES(1, '2025/05/01', ?, ?, 1100, ?)",
                  {QString(kari), QString(kasi), QString(status)});
        return c.last_insert_id();
    }
    QString kari_of(qint64 id) {
        return Database::open(db()).scalar("SELECT kari_kanjo_name FROM conv_shiwake WHERE id = ?", {id}).toString();
    }
    // Another PC's export of this client's journal lines, begun a minute ago.
    qint64 running_elsewhere() {
        Database c = Database::open(db());
        orvane::commit_export(c, path("setup.csv"), "x\r\n", [](Database&) {});
        c.execute("INSERT INTO export_pending (path, part_path, size, state, created_at, writer_pc, writer_user, "
                  "writer_pid, kind) VALUES ('C:/out.csv', '', 0, 'writing', ?, 'PC-B', '佐藤', 4242, ?)",
                  {clock_.time.addSecs(-60).toString("yyyy-MM-dd HH:mm:ss"),
                   QString(orvane::export_kind::PACKAGE)});
        return c.last_insert_id();
    }

    orvane::test::FixedClock clock_;
};

TEST_F(PackageEditGuardTest, AnEditInEitherViewWhileAnotherWindowExportsIsRefusedAndStoredAfterwards) {
    const qint64 open = line("unconv", "", "普通預金");
    const qint64 done = line("ok", "消耗品費", "普通預金");
    tabrel::UnconvListView unconv(db(), nullptr, 0);
    tabrel::ShiwakaEditorView editor(db());
    ASSERT_EQ(editor.lines().size(), 1);
    const struct {
        const char* view;
        QAbstractItemModel* model;
        int column;  // the debit account
        qint64 id;
    } edits[] = {
        {"unconverted list", unconv.grid()->model(), 6, open},
        {"converted journal", editor.grid()->model(), 2, done},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.view);
        const qint64 other = running_elsewhere();
        const QString before = kari_of(e.id);
        prompts.clear();
        prompts.answer(false);  // PC-B may still be exporting: nothing is settled
        e.model->setData(e.model->index(0, e.column), "雑費");
        ASSERT_NE(prompts.last("question"), nullptr);
        EXPECT_EQ(prompts.last("question")->title, "弥生CSV出力中");
        EXPECT_TRUE(prompts.last("question")->text.startsWith(
            "この顧客のExcel/CSV仕訳の弥生CSV出力が別の画面で実行中のため（PC-B の 佐藤、2025-06-01 09:59:00 "
            "開始）、この変更は保存していません。\n出力が終わってから、もう一度操作してください。\n\n"))
            << prompts.last("question")->text.toStdString();
        EXPECT_TRUE(prompts.last("question")->text.endsWith("片付けますか？"));
        EXPECT_EQ(kari_of(e.id), before);
        // The grid shows what is stored, so the same text can be typed again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return e.model->index(0, e.column).data().toString() == before; }, 60000));

        Database::open(db()).execute("DELETE FROM export_pending WHERE id = ?", {other});
        prompts.clear();
        EXPECT_TRUE(e.model->setData(e.model->index(0, e.column), "雑費"));
        EXPECT_EQ(prompts.last("warning"), nullptr);
        EXPECT_EQ(kari_of(e.id), "雑費");
    }
}

// A rule edited in the rule tab whose replacement would fill a stored line
// is refused like any other edit while the lines are being exported; after
// that export it is saved and fills the line.
TEST_F(PackageEditGuardTest, ARuleThatWouldFillLinesIsRefusedInTheRuleTabAndSavedAfterwards) {
    const qint64 open = line("unconv", "", "普通預金");
    Database::open(db()).execute("UPDATE conv_shiwake SET tekiyo = '', tekiyo2 = 'ﾃﾞﾝｷ 4月' WHERE id = ?", {open});
    tabrel::TekiyoRule r;
    r.name = "電気";
    r.keywords = {"ﾃﾞﾝｷ"};
    tabrel::TekiyoRuleRepository(db()).save(r);
    tabrel::_TabrelPatternView view(db());
    QAbstractItemModel* m = view.grid()->model();
    auto filled = [&] {
        return Database::open(db()).scalar("SELECT tekiyo FROM conv_shiwake WHERE id = ?", {open}).toString();
    };
    const qint64 other = running_elsewhere();
    prompts.clear();
    prompts.answer(false);  // PC-B may still be exporting
    m->setData(m->index(0, 8), "電気代");
    ASSERT_NE(prompts.last("question"), nullptr);
    EXPECT_TRUE(prompts.last("question")->text.startsWith(
        "この顧客のExcel/CSV仕訳の弥生CSV出力が別の画面で実行中のため（PC-B の 佐藤、"))
        << prompts.last("question")->text.toStdString();
    EXPECT_EQ(tabrel::TekiyoRuleRepository(db()).load_all().value(0).tekiyo_replace, "");
    EXPECT_EQ(filled(), "");

    Database::open(db()).execute("DELETE FROM export_pending WHERE id = ?", {other});
    prompts.clear();
    m->setData(m->index(0, 8), "電気代");
    EXPECT_EQ(prompts.last("question"), nullptr);
    EXPECT_EQ(tabrel::TekiyoRuleRepository(db()).load_all().value(0).tekiyo_replace, "電気代");
    EXPECT_EQ(filled(), "電気代");
}

// Every place of the package views where an edit or an export meets another
// PC's export: one title and the refusal's own text, whatever the place,
// followed by the offer to settle that export (answered No here).
TEST_F(PackageEditGuardTest, EveryRefusalInThePackageViewsHasOneTitleAndItsText) {
    const QString edit_text =
        "この顧客のExcel/CSV仕訳の弥生CSV出力が別の画面で実行中のため（PC-B の 佐藤、2025-06-01 09:59:00 "
        "開始）、この変更は保存していません。\n出力が終わってから、もう一度操作してください。";
    const QString export_text =
        "この顧客の弥生CSV出力が別の画面で実行中です（PC-B の 佐藤、2025-06-01 09:59:00 開始）。"
        "終わってからもう一度出力してください。";
    line("unconv", "", "普通預金");
    line("ok", "消耗品費", "普通預金");
    tabrel::UnconvListView unconv(db(), nullptr, 0);
    tabrel::ShiwakaEditorView editor(db());
    auto button = [](QWidget* w, const QString& text) -> QPushButton* {
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    };
    const struct {
        const char* place;
        std::function<void()> act;
        const QString* text;
    } places[] = {
        {"converted journal bulk edit",
         [&] {
             editor.grid()->selectRow(0);
             orvane::test::on_next_modal([&](QDialog* d) {
                 d->findChildren<tabrel::KamokuSearchEdit*>().first()->setText("雑費");
                 button(d, "一括更新")->click();
                 if (d->isVisible()) d->reject();
             });
             button(&editor, "一括修正")->click();
         },
         &edit_text},
        {"unconverted list confirmation",
         [&] {
             unconv.grid()->selectRow(0);
             prompts.answer(true);  // confirmed without its debit account
             button(&unconv, "変換確定")->click();
         },
         &edit_text},
        {"converted journal export",
         [&] {
             orvane::test::on_next_modal([&](QDialog* d) {
                 d->findChild<QLineEdit*>("path_edit")->setText(path("out.csv"));
                 d->findChild<QPushButton*>("export_btn")->click();
                 if (d->isVisible()) d->reject();
             });
             editor.export_button()->click();
         },
         &export_text},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.place);
        const qint64 other = running_elsewhere();
        prompts.clear();
        p.act();
        ASSERT_FALSE(prompts.shown.isEmpty());
        ASSERT_NE(prompts.last("question"), nullptr) << prompts.texts().join("\n").toStdString();
        EXPECT_EQ(prompts.last("question")->title, "弥生CSV出力中");
        EXPECT_TRUE(prompts.last("question")->text.startsWith(*p.text + "\n\n"))
            << prompts.last("question")->text.toStdString();
        EXPECT_TRUE(prompts.last("question")->text.endsWith("片付けますか？"));
        int refusals = 0;
        for (const auto& shown : prompts.shown)
            refusals += shown.kind == "warning" || shown.kind == "critical" || shown.title == "弥生CSV出力中";
        EXPECT_EQ(refusals, 1) << prompts.texts().join("\n").toStdString();
        Database::open(db()).execute("DELETE FROM export_pending WHERE id = ?", {other});
    }
}

}  // namespace

namespace {

// An export that another PC begins while the checklist of rules is open
// refuses its registration as a whole: the refusal is shown once, as
// everywhere (not listed among failed rules), no rule is stored, no line
// converted or filled, and nothing says the rules were registered.
TEST_F(PackageEditGuardTest, AnExportBegunWhileTheChecklistIsOpenRefusesItsRegistrationAsAWhole) {
    Database c = Database::open(db());
    auto add = [&](const char* tekiyo, const char* tekiyo2, const char* kari) {
        c.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku,"
                  " tekiyo, tekiyo2, status) VALUES(1, '2025/05/01', ?, '普通預金', 1100, ?, ?, 'unconv')",
                  {QString(kari), QString(tekiyo), QString(tekiyo2)});
    };
    add("ﾃﾞﾝｷ", "", "水道光熱費");
    add("ｶﾞｽ", "", "水道光熱費");
    add("6月 ﾃﾞﾝｷ", "", "");  // the first rule would convert it
    add("", "ｶﾞｽ 6月", "");   // the second rule would fill its description
    c.close();

    tabrel::UnconvListView unconv(db(), nullptr, 0);
    unconv.grid()->selectRow(0);
    unconv.grid()->selectionModel()->select(unconv.grid()->model()->index(1, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    orvane::test::on_next_modal([&](QDialog* d) {
        running_elsewhere();  // PC-B's export begins while the list is read
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == "✅  選択したものを登録") b->click();
    });
    prompts.clear();
    for (QPushButton* b : unconv.findChildren<QPushButton*>())
        if (b->text() == "変換確定") b->click();

    int refusals = 0;
    for (const auto& shown : prompts.shown)
        refusals += shown.kind == "warning" || shown.kind == "critical" || shown.title == "弥生CSV出力中";
    EXPECT_EQ(refusals, 1) << prompts.texts().join("\n").toStdString();
    ASSERT_TRUE(prompts.has("question", "弥生CSV出力中")) << prompts.texts().join("\n").toStdString();
    EXPECT_EQ(tabrel::TekiyoRuleRepository(db()).load_all().size(), 0);
    EXPECT_FALSE(prompts.has("information", "一括登録完了")) << prompts.texts().join("\n").toStdString();
    Database d = Database::open(db());
    EXPECT_EQ(d.scalar("SELECT status FROM conv_shiwake WHERE tekiyo = '6月 ﾃﾞﾝｷ'").toString(), "unconv");
    EXPECT_EQ(d.scalar("SELECT tekiyo FROM conv_shiwake WHERE tekiyo2 = 'ｶﾞｽ 6月'").toString(), "");
}

// Run as a second copy of the program: the package export of the client,
// held right after its claim ("claimed" on its output) until a line comes on
// its input; then its outcome as one "RESULT:" line.
class ClaimHolderHelper : public orvane::test::TestEnv {};

TEST_F(ClaimHolderHelper, Export) {
    const QString db = qEnvironmentVariable("ORVANE_HOLD_CLAIM_DB");
    if (db.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    orvane::set_export_stop_hook([](const char* stage) {
        if (QByteArray(stage) != "claimed") return;
        std::printf("claimed\n");
        std::fflush(stdout);
        std::string go;
        std::getline(std::cin, go);
    });
    QString result;
    try {
        result = QString("wrote %1").arg(tabrel::YayoiCsvExporter(db).export_(qEnvironmentVariable("ORVANE_HOLD_CLAIM_OUT")).total_rows);
    } catch (const std::exception& e) {
        result = "failed " + QString::fromUtf8(e.what());
    }
    orvane::set_export_stop_hook(nullptr);
    std::printf("RESULT:%s\n", result.toUtf8().constData());
    std::fflush(stdout);
}

// 「ルール登録」 of one unconverted line while a second copy of the program
// exports the client's lines: the rule and the conversion of the lines it
// matches are one save, refused as a whole with the one refusal box (no rule
// stored, no line converted, no 「登録完了」). A rule that converts nothing
// (the offer to apply it declined) changes no line and is saved. Once the
// export is done, the same registration saves the rule and converts.
TEST_F(PackageEditGuardTest, ARuleRegisteredFromAnOpenLineDuringAnotherCopysExportIsRefusedAsAWhole) {
    line("ok", "消耗品費", "普通預金");  // what the other copy's export writes
    const qint64 open = line("unconv", "", "普通預金");
    Database::open(db()).execute("UPDATE conv_shiwake SET tekiyo = 'ﾃﾞﾝｷ 5月' WHERE id = ?", {open});
    auto stored = [&](const char* col) {
        return Database::open(db())
            .scalar(QString("SELECT %1 FROM conv_shiwake WHERE id = ?").arg(col), {open})
            .toString();
    };

    QProcess copy;
    orvane::test::start_helper_process(copy, "ClaimHolderHelper.Export",
                                       {{"ORVANE_HOLD_CLAIM_DB", db()}, {"ORVANE_HOLD_CLAIM_OUT", path("other.csv")}});
    QByteArray said;
    while (!said.contains("claimed\n")) {
        ASSERT_TRUE(copy.waitForReadyRead(60000)) << said.toStdString();
        said += copy.readAll();
    }

    tabrel::UnconvListView unconv(db(), nullptr, 0);
    ASSERT_EQ(unconv.grid()->model()->rowCount(), 1);
    auto register_one = [&](bool apply) {
        unconv.grid()->selectRow(0);
        orvane::test::on_next_modal([](QDialog* d) {
            d->findChild<QLineEdit*>("kari_kanjo_edit")->setText("水道光熱費");
            d->findChild<QPlainTextEdit*>("keywords_edit")->setPlainText("ﾃﾞﾝｷ");
            d->accept();
        });
        prompts.clear();
        prompts.answer(apply);  // 今すぐ仕訳を適用 …?
        for (QPushButton* b : unconv.findChildren<QPushButton*>())
            if (b->text() == "📋 ルール登録") b->click();
    };
    auto refusals = [&] {
        int n = 0;
        for (const auto& shown : prompts.shown) n += shown.kind == "warning" || shown.title == "弥生CSV出力中";
        return n;
    };

    register_one(true);
    EXPECT_EQ(refusals(), 1) << prompts.texts().join("\n").toStdString();
    ASSERT_NE(prompts.last("warning"), nullptr);
    EXPECT_EQ(prompts.last("warning")->title, "弥生CSV出力中");
    EXPECT_TRUE(prompts.last("warning")->text.contains("この変更は保存していません"))
        << prompts.last("warning")->text.toStdString();
    EXPECT_FALSE(prompts.has("information", "登録完了")) << prompts.texts().join("\n").toStdString();
    EXPECT_EQ(tabrel::TekiyoRuleRepository(db()).load_all().size(), 0);
    EXPECT_EQ(stored("status"), "unconv");
    EXPECT_EQ(stored("kari_kanjo_name"), "");

    register_one(false);
    EXPECT_EQ(refusals(), 0) << prompts.texts().join("\n").toStdString();
    EXPECT_TRUE(prompts.has("information", "登録完了"));
    EXPECT_EQ(tabrel::TekiyoRuleRepository(db()).load_all().size(), 1);
    EXPECT_EQ(stored("status"), "unconv");

    copy.write("go\n");
    ASSERT_TRUE(copy.waitForFinished(60000));
    said += copy.readAll();
    EXPECT_TRUE(said.contains("RESULT:wrote 1")) << said.toStdString();

    unconv.reload();
    register_one(true);
    EXPECT_EQ(refusals(), 0) << prompts.texts().join("\n").toStdString();
    EXPECT_TRUE(prompts.has("information", "登録完了"));
    EXPECT_EQ(tabrel::TekiyoRuleRepository(db()).load_all().size(), 2);
    EXPECT_EQ(stored("status"), "ok");
    EXPECT_EQ(stored("kari_kanjo_name"), "水道光熱費");
}

}  // namespace
