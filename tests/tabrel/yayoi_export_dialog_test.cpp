/*
 * Works the Yayoi export window as a user would: it fills a client database, opens
 * YayoiExportDialog on it, finds the controls by object name and clicks them. The results are read
 * from the preview table, the recorded prompts, the file and the lines left in the database. Lines
 * must be inserted before the dialog is built, or the preview refreshed afterwards. A finished
 * export removes the lines it wrote, so the count of remaining lines shows what was held back.
 * Long journals are counted and written in the background, and those tests wait before they judge.
 */
#include "orvane/workspace/yayoi_export_dialog.h"

#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/background_job.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/package_writer.h"
#include "orvane/workspace/history_views.h"
#include "orvane/workspace/journal_views.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using orvane::sql::Database;
using tabrel::YayoiExportDialog;

namespace {

// Holds the two things the tests share: a client database and a clock fixed at 2025-06-01, from
// which the proposed file name yayoi_import_20250601.csv follows.
class YayoiExportDialogTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        orvane::test::TestEnv::SetUp();
        clock_.date = QDate(2025, 6, 1);
        // The clock is registered by address and is a member of this fixture, so TearDown has to
        // unregister it before the fixture is destroyed.
        orvane::set_clock(&clock_);
        db_ = path("client.db");
        auto con = orvane::init_db(db_);
        con.exec("DELETE FROM mst_zei");
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        orvane::set_client_zei({});
        orvane::test::TestEnv::TearDown();
    }
    // The counts are fixed at 3 of 4 whatever lines a test inserts, which is why the batch labels
    // end in (3/4件).
    void hist(qint64 id, const QString& file, const QString& at) {
        // The connection is a temporary that ends with the statement, so none is held open when
        // the dialog reads the database.
        Database::open(db_).execute(
            "INSERT INTO rawdata_file_hist(id, filename, loaded_at, ok_count, total_rows) VALUES(?, ?, ?, 3, 4)",
            {id, file, at});
    }
    void line(qint64 hist, const QString& tekiyo, double amount = 1000, const QString& kari = "消耗品費",
              const QString& status = "ok", qint64 rule = 0, qint64 no = 0, const QString& kasi = "普通預金") {
        Database::open(db_).execute(
            "INSERT INTO conv_shiwake(rawdata_hist_id, compound_rule_id, compound_line_no, shi_date, kari_kanjo_name,"
            " kasi_kanjo_name, kingaku, tekiyo, status) VALUES(?, ?, ?, '2025/05/01', ?, ?, ?, ?, ?)",
            {hist, rule, no, kari, kasi, amount, tekiyo, status});
    }
    // Counts lines of every status, the unconverted and trashed ones included.
    int lines_left() { return Database::open(db_).scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(); }

    template <class T>
    static T* child(QWidget& w, const char* name) {
        // Looks through all descendants. A control whose object name has changed is reported here
        // by the name that was asked for.
        T* c = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static QString summary(QWidget& w) { return child<QLabel>(w, "summary_label")->text(); }
    // A cell without an item gives an empty string, so the list is always as long as the table has
    // rows.
    static QStringList column(QWidget& w, int c) {
        auto* t = child<QTableWidget>(w, "preview_table");
        QStringList out;
        for (int r = 0; r < t->rowCount(); ++r) out << (t->item(r, c) ? t->item(r, c)->text() : QString());
        return out;
    }
    // The batch ticks carry a hist_id property and the option boxes do not, which keeps the two
    // kinds apart.
    static QList<QCheckBox*> batch_boxes(QWidget& w) {
        QList<QCheckBox*> out;
        for (QCheckBox* b : w.findChildren<QCheckBox*>())
            if (b->property("hist_id").isValid()) out << b;
        return out;
    }
    // Sends a real mouse click instead of calling a slot, so a disabled button would not react.
    static void click(QWidget& w, const char* name) {
        QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton);
    }

    orvane::test::FixedClock clock_;
    QString db_;
};

// Checks the window's texts and how its choices map to configuration values, then opens and closes
// the batch panel on a client without any import.
TEST_F(YayoiExportDialogTest, WindowTextsAndOptions) {
    line(0, "手入力");
    YayoiExportDialog dlg(db_);
    // Needed for the panel checks below: in Qt a child is not visible while its window is hidden.
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "弥生会計 CSV出力");
    EXPECT_EQ(child<QLineEdit>(dlg, "path_edit")->text(), QDir(home()).filePath("Downloads/yayoi_import_20250601.csv"));
    auto items = [](QComboBox* c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        return out;
    };
    EXPECT_EQ(items(child<QComboBox>(dlg, "keiri_combo")), QStringList({"税込経理", "税抜経理"}));
    EXPECT_EQ(items(child<QComboBox>(dlg, "hasu_combo")), QStringList({"切り捨て", "四捨五入", "切り上げ"}));
    EXPECT_EQ(items(child<QComboBox>(dlg, "kessan_combo")), QStringList({"通常仕訳", "中間決算", "本決算"}));
    auto* spin = child<QSpinBox>(dlg, "denno_spin");
    // The voucher number can be edited only while its box is ticked.
    EXPECT_FALSE(spin->isEnabled());
    EXPECT_EQ(spin->maximum(), 999999);
    child<QCheckBox>(dlg, "denno_check")->setChecked(true);
    EXPECT_TRUE(spin->isEnabled());
    spin->setValue(50);
    // The indexes pick 税抜経理, 切り上げ and 中間決算. config() must return the stored codes zeinuki, ceil
    // and 中決, not the labels shown.
    child<QComboBox>(dlg, "keiri_combo")->setCurrentIndex(1);
    child<QComboBox>(dlg, "hasu_combo")->setCurrentIndex(2);
    child<QComboBox>(dlg, "kessan_combo")->setCurrentIndex(1);
    child<QLineEdit>(dlg, "bumon_edit")->setText("本社");
    child<QCheckBox>(dlg, "only_ok_check")->setChecked(false);
    const QVariantMap cfg = dlg.config();
    EXPECT_EQ(cfg["keiri_type"], "zeinuki");
    EXPECT_EQ(cfg["hasu_type"], "ceil");
    EXPECT_EQ(cfg["use_denno"], true);
    EXPECT_EQ(cfg["denno_start"], 50);
    EXPECT_EQ(cfg["kessan_mode"], "中決");
    EXPECT_EQ(cfg["bumon_name"], "本社");
    EXPECT_EQ(cfg["output_only_ok"], false);

    auto* table = child<QTableWidget>(dlg, "preview_table");
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c) headers << table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, QStringList({"識別", "日付", "借方科目", "借方補助", "貸方科目", "摘要（金額）"}));
    // The last column joins the description and the amount with two blanks and a yen sign; other
    // tests cut the text at that mark.
    EXPECT_EQ(column(dlg, 5), QStringList{"手入力  ¥1,000"});

    // No import stored: the panel says so, and the export covers every line.
    auto* toggle = child<QPushButton>(dlg, "batch_toggle");
    EXPECT_EQ(toggle->text(), "▶ 取込バッチを絞り込む（任意）");
    QWidget* panel = child<QWidget>(dlg, "batch_panel");
    EXPECT_FALSE(panel->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(toggle->text(), "▼ 取込バッチを絞り込む（任意）");
    bool found = false;
    for (QLabel* l : panel->findChildren<QLabel*>()) found |= l->text() == "取込ファイルがありません";
    EXPECT_TRUE(found);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    // No value means no restriction to batches, which is different from a list with no batch in
    // it.
    EXPECT_EQ(dlg.chosen_hist_ids(), std::nullopt);
}

// The ticks form a filter that preview and export share. With every box cleared the filter is gone
// and all three lines show, the hand-entered one included.
TEST_F(YayoiExportDialogTest, BatchChoiceDrivesPreviewAndExport) {
    hist(1, "/data/bank/april.xlsx", "2025-05-01 10:20:30");
    hist(2, "C:\\statements\\may.csv", "2025-05-02 09:00:00");
    line(1, "一");
    line(2, "二");
    line(0, "手入力");

    YayoiExportDialog dlg(db_);
    const QList<QCheckBox*> boxes = batch_boxes(dlg);
    ASSERT_EQ(boxes.size(), 2);
    // The label drops the seconds and shows the file name alone, for a path with slashes as well
    // as one with backslashes.
    EXPECT_EQ(boxes[0]->text(), "2025-05-02 09:00  may.csv  (3/4件)");  // newest first
    EXPECT_EQ(boxes[1]->text(), "2025-05-01 10:20  april.xlsx  (3/4件)");
    EXPECT_TRUE(boxes[0]->isChecked() && boxes[1]->isChecked());
    // Every row shown: no line about the rows left out of the table.
    EXPECT_EQ(summary(dlg), "出力行数: 3 行  ／  （白=通常仕訳  緑=単票伝票  青=複合仕訳）");

    boxes[0]->setChecked(false);  // a tick change refreshes at once
    EXPECT_EQ(dlg.chosen_hist_ids(), QList<qint64>{1});
    EXPECT_EQ(column(dlg, 5), QStringList{"一  ¥1,000"});
    click(dlg, "select_none_btn");
    EXPECT_EQ(dlg.chosen_hist_ids(), std::nullopt);
    EXPECT_EQ(column(dlg, 5).size(), 3);
    click(dlg, "select_all_btn");
    // Leaves only batch 2 ticked, so the export below writes one row and two lines stay.
    boxes[1]->setChecked(false);

    // Attached before the click, because the signal is emitted while the click is still being
    // handled.
    QSignalSpy done(&dlg, &YayoiExportDialog::export_done);
    const QString out = path("exports/may.csv");
    child<QLineEdit>(dlg, "path_edit")->setText(out);
    click(dlg, "export_btn");
    ASSERT_EQ(done.count(), 1);
    const auto r = done.at(0).at(0).value<tabrel::ExportResult>();
    EXPECT_EQ(r.total_rows, 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    ASSERT_NE(prompts.last("information"), nullptr);
    EXPECT_EQ(prompts.last("information")->title, "出力完了");
    EXPECT_EQ(prompts.last("information")->text,
              "出力完了\n\nファイル: " + out + "\n仕訳件数: 1 件\nCSV行数: 1 行\nスキップ: 0 行（出力済み・ゴミ箱・未変換）");
    EXPECT_EQ(lines_left(), 2);  // batch 1 and the hand-entered line
    // Every export history lists the file by its name.
    EXPECT_EQ(Database::open(db_).scalar("SELECT filename || ':' || row_count FROM output_hist").toString(), "may.csv:1");

    // Opened with a batch list: only those start ticked.
    YayoiExportDialog again(db_, QList<qint64>{1});
    const QList<QCheckBox*> b2 = batch_boxes(again);
    EXPECT_FALSE(b2[0]->isChecked());
    EXPECT_TRUE(b2[1]->isChecked());
}

// An aggregate entry is several rows of the file: the export history holds
// the rows, as every other export's does and as its view's heading says,
// beside the entries the completion names.
TEST_F(YayoiExportDialogTest, TheHistoryCountsTheRowsOfTheFile) {
    hist(3, "agg.xlsx", "2025-05-03 00:00:00");
    // A header with a credit of 2000 and two debits of 1000 form one entry of three rows. With the
    // single line that makes two entries and four rows.
    line(3, "", 2000, "", "ok", -1, 0, "未払金");
    line(3, "a", 1000, "雑費", "ok", -1, 1, "");
    line(3, "b", 1000, "雑費", "ok", -1, 2, "");
    line(0, "一");
    YayoiExportDialog dlg(db_);
    QSignalSpy done(&dlg, &YayoiExportDialog::export_done);
    const QString out = path("agg.csv");
    child<QLineEdit>(dlg, "path_edit")->setText(out);
    click(dlg, "export_btn");
    ASSERT_EQ(done.count(), 1);
    const auto r = done.at(0).at(0).value<tabrel::ExportResult>();
    EXPECT_EQ(r.shiwake_count, 2);
    EXPECT_EQ(r.total_rows, 4);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Every row ends in CRLF and no value here holds a line break, so counting CRLF counts rows.
    EXPECT_EQ(f.readAll().count("\r\n"), 4);
    EXPECT_EQ(Database::open(db_).scalar("SELECT row_count FROM output_hist").toInt(), 4);
    tabrel::_OutputHistView view(db_);
    EXPECT_EQ(view.grid()->model()->headerData(3, Qt::Horizontal).toString(), "件数");
    EXPECT_EQ(view.grid()->model()->index(0, 3).data().toString(), "4");
}

// Of the 38 lines only the 33 plain ones count at first: one lacks its debit account, one is
// unconverted, and the three of the aggregate wait because one of them is unconverted.
TEST_F(YayoiExportDialogTest, PreviewRowsAmountsColoursAndWarnings) {
    line(9, "貸方のみ", 5000, "");
    for (int i = 0; i < 33; ++i) line(9, QString("行%1").arg(i));
    hist(3, "agg.xlsx", "2025-05-03 00:00:00");
    line(3, "", 2000, "", "ok", -1, 0, "未払金");
    line(3, "a", 1000, "雑費", "ok", -1, 1, "");
    line(3, "b", 1000, "", "unconv", -1, 2, "");
    line(9, "未変換", 700, "", "unconv");

    // The dialog may still be counting when the constructor returns, and the summary is final only
    // once counting() is false.
    YayoiExportDialog dlg(db_);
    // A journal this long is counted on a thread of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.counting(); }, 60000));
    auto* table = child<QTableWidget>(dlg, "preview_table");
    // The table stops at 20 rows while the summary counts all 33, and an extra line says so.
    EXPECT_EQ(table->rowCount(), 20);
    // The line without its debit account is never written.
    EXPECT_TRUE(summary(dlg).startsWith("出力行数: 33 行"));
    EXPECT_TRUE(summary(dlg).contains("）\n先頭 20 行を表示（全 33 行）\n  ⚠ 取込ID 3")) << qPrintable(summary(dlg));
    EXPECT_TRUE(summary(dlg).endsWith(
        "\n  ⚠ 取込ID 3: 未変換 1/3 行あり → 集計複合仕訳グループ全体をスキップ"));
    EXPECT_EQ(table->item(0, 0)->background().color(), QColor("#FFFFFF"));

    // Options alone change nothing until the preview is refreshed.
    child<QCheckBox>(dlg, "only_ok_check")->setChecked(false);
    EXPECT_TRUE(summary(dlg).startsWith("出力行数: 33 行"));
    click(dlg, "refresh_btn");
    // The aggregate's two written lines; 未変換 has no debit account.
    EXPECT_TRUE(summary(dlg).startsWith("出力行数: 35 行"));
    // With unconverted lines allowed, the aggregate's header and its one line with a debit account
    // are added, 33 + 2 = 35, and they stand at the top of the table.
    EXPECT_EQ(column(dlg, 0).mid(0, 3), QStringList({"2110", "2101", "2000"}));
    EXPECT_EQ(table->item(0, 0)->background().color(), QColor("#E6F1FB"));
    EXPECT_EQ(table->item(1, 3)->background().color(), QColor("#E8F4FE"));
    EXPECT_FALSE(column(dlg, 5).contains("貸方のみ  ¥5,000"));
    EXPECT_EQ(column(dlg, 5)[0], "  ¥1,000");  // the header row: no debit amount, the credit total
}

// A 摘要 too long for its cell still shows the amount after it.
TEST_F(YayoiExportDialogTest, ALongDescriptionKeepsItsAmountInSight) {
    line(9, "ヨドバシカメラ　通信販売　ヨドバシ・ドット・コム　本店　お届け分", 4853);
    YayoiExportDialog dlg(db_);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.counting(); }, 60000));
    auto* table = child<QTableWidget>(dlg, "preview_table");
    ASSERT_EQ(table->rowCount(), 1);
    const QString text = table->item(0, 5)->text();
    ASSERT_TRUE(text.endsWith("  ¥4,853"));
    // Takes 12 pixels off the column width for the cell's margins, to come near the space left for
    // text.
    const int room = table->columnWidth(5) - 12;
    const QFontMetrics fm(table->font());
    // Makes sure the sample really is too long; if it fitted, the check of the shortened text
    // would prove nothing.
    ASSERT_GT(fm.horizontalAdvance(text), room);  // the cell cannot hold it whole
    // Wrapped at its blanks the amount would go to a second line the row cannot show.
    EXPECT_FALSE(table->wordWrap());
    // Shortens the text with the table's own elide mode, as the view does when it paints, so a
    // mode that cuts at the end would fail here.
    EXPECT_TRUE(fm.elidedText(text, table->textElideMode(), room).endsWith("¥4,853"));
}

// A large client: the table holds the first rows only, and the counts are
// the whole file's as the export writes it.
TEST_F(YayoiExportDialogTest, ALargeClientPreviewsTheFirstRowsAndCountsThemAll) {
    {
        // The inner block closes the connection before the exporter and the dialog open the
        // database, and one transaction keeps 30000 inserts quick.
        Database con = Database::open(db_);
        orvane::sql::Transaction tx(con);
        auto st = con.prepare(
            "INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, shi_date,"
            " kari_kanjo_name, kasi_kanjo_name, kingaku, tekiyo, status) VALUES(1, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < 30000; ++i) {
            // Every tenth pair a two-line compound entry; a few unconverted lines passed over.
            const bool compound = (i / 2) % 10 == 0;
            // The even line of a pair has only the debit account and the odd one only the credit.
            // i % 997 == 5 marks 31 of the 30000 lines as unconverted.
            st.bind_all({compound ? i / 2 : i, compound ? 3 : 0, compound ? i % 2 : 0,
                         QString("2025/%1/01").arg(1 + i % 12, 2, 10, QChar('0')), compound && i % 2 ? "" : "消耗品費",
                         compound && !(i % 2) ? "" : "普通預金", 100 + i, QString("行%1").arg(i),
                         i % 997 == 5 ? "unconv" : "ok"});
            st.run();
            st.reset();
        }
        tx.commit();
    }
    // plan() counts without writing, so the same lines are still there for the dialog, whose total
    // must agree with it.
    const tabrel::ExportResult plan = tabrel::YayoiCsvExporter(db_, {}).plan();
    ASSERT_GT(plan.total_rows, 20000);

    YayoiExportDialog dlg(db_);
    // A journal this long is counted on a thread of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.counting(); }, 60000));
    auto* table = child<QTableWidget>(dlg, "preview_table");
    EXPECT_EQ(table->rowCount(), 20);
    // The first line of the summary shows the total as plain digits, the second with Japanese
    // digit grouping, so the two have to be built differently.
    const QString total = QLocale(QLocale::Japanese).toString(plan.total_rows);
    EXPECT_EQ(summary(dlg), QString("出力行数: %1 行  ／  （白=通常仕訳  緑=単票伝票  青=複合仕訳）\n先頭 20 行を表示（全 %2 行）")
                                .arg(plan.total_rows)
                                .arg(total));
    // The rows shown are the file's first rows.
    const QStringList first = tabrel::YayoiCsvExporter(db_, {}).export_to_string().split("\r\n").mid(0, 20);
    // Cuts the amount off the cell and looks for the remaining description, in quotes, in the same
    // row of the text the exporter produces.
    for (int r = 0; r < 20; ++r) EXPECT_TRUE(first[r].contains("\"" + table->item(r, 5)->text().section("  ¥", 0, 0) + "\""));
    EXPECT_EQ(lines_left(), 30000);
}

// One dialog goes through a blank path, the file chooser, a refused overwrite, a failing export
// and at last an agreed overwrite. The order matters, as the line must survive every step before
// the last.
TEST_F(YayoiExportDialogTest, ExportQuestionsAndErrors) {
    line(0, "一");
    YayoiExportDialog dlg(db_);
    QSignalSpy done(&dlg, &YayoiExportDialog::export_done);
    auto* edit = child<QLineEdit>(dlg, "path_edit");

    // A path of blanks only counts as none.
    edit->setText("  ");
    click(dlg, "export_btn");
    ASSERT_NE(prompts.last("warning"), nullptr);
    EXPECT_EQ(prompts.last("warning")->title, "出力先未指定");
    EXPECT_EQ(prompts.last("warning")->text, "出力先ファイルを指定してください。");

    // Browse: a chosen path replaces the text; cancelling keeps it.
    prompts.answer(path("picked.csv"));
    click(dlg, "browse_btn");
    EXPECT_EQ(prompts.last("save")->title, "出力先を選択");
    EXPECT_EQ(edit->text(), path("picked.csv"));
    // An empty answer stands for a cancelled file chooser.
    prompts.answer(QString());
    click(dlg, "browse_btn");
    EXPECT_EQ(edit->text(), path("picked.csv"));

    // An earlier file is replaced only after the user agreed.
    const QString existing = write_file("old.csv", "earlier export");
    edit->setText(existing);
    prompts.answer(false);
    click(dlg, "export_btn");
    EXPECT_EQ(prompts.last("question")->title, "上書き確認");
    EXPECT_EQ(prompts.last("question")->text, "「old.csv」は既に存在します。\n上書きしますか？");
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "earlier export");
    // Closed here so that the same QFile can be opened again after the overwrite and read the new
    // content.
    f.close();
    EXPECT_EQ(lines_left(), 1);
    EXPECT_EQ(done.count(), 0);

    // A zero debit total: the error box, nothing written, the dialog stays.
    line(0, "", 1000, "", "ok", -1, 0, "未払金");
    // The aggregate's only debit line is 0, which makes the writer raise an error. One such entry
    // stops the whole export, so the good line stays as well.
    line(0, "借方", 0, "雑費", "ok", -1, 1, "");
    edit->setText(path("new.csv"));
    click(dlg, "export_btn");
    ASSERT_NE(prompts.last("critical"), nullptr);
    EXPECT_EQ(prompts.last("critical")->title, "出力エラー");
    EXPECT_TRUE(prompts.last("critical")->text.startsWith("集計複合仕訳の借方合計が0円です。"));
    EXPECT_FALSE(QFileInfo::exists(path("new.csv")));
    EXPECT_EQ(done.count(), 0);
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(lines_left(), 3);

    // Agreeing to replace writes it.
    Database::open(db_).exec("DELETE FROM conv_shiwake WHERE compound_rule_id < 0");
    edit->setText(existing);
    prompts.answer(true);
    click(dlg, "export_btn");
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(lines_left(), 0);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("\"2000\""));
}

// The first half builds a new dialog for each stored setting, since the method is offered when the
// window opens. The second half exports with nothing writable.
TEST_F(YayoiExportDialogTest, StartsOnTheClientsMethodAndWritesNoFileWithNothingToWrite) {
    // (the client's stored method → the method offered first)
    const struct {
        const char* stored;
        int index;
        const char* keiri_type;
    } cases[] = {{"税抜経理", 1, "zeinuki"}, {"税込経理", 0, "zeikomi"}, {"", 0, "zeikomi"}};
    for (const auto& c : cases) {
        Database::open(db_).execute("INSERT OR REPLACE INTO client_settings(key, value) VALUES('keiri_hoshiki', ?)",
                                    {QString::fromUtf8(c.stored)});
        YayoiExportDialog dlg(db_);
        EXPECT_EQ(child<QComboBox>(dlg, "keiri_combo")->currentIndex(), c.index) << c.stored;
        EXPECT_EQ(dlg.config()["keiri_type"], c.keiri_type) << c.stored;
    }
    {
        // An exempt client books 税込, whatever an older version stored.
        Database::open(db_).exec("INSERT OR REPLACE INTO client_settings(key, value) VALUES('keiri_hoshiki', '税抜経理'), "
                                 "('zei_shinkoku', '免税事業者')");
        YayoiExportDialog dlg(db_);
        EXPECT_EQ(child<QComboBox>(dlg, "keiri_combo")->currentIndex(), 0);
        // and 税抜経理 is not offered: the file would not be what was chosen.
        EXPECT_FALSE(child<QComboBox>(dlg, "keiri_combo")->isEnabled());
        // 税抜経理 is still stored, and only the exempt status goes away, so the choice opens up again
        // in a new dialog.
        Database::open(db_).exec("DELETE FROM client_settings WHERE key = 'zei_shinkoku'");
        YayoiExportDialog other(db_);
        EXPECT_TRUE(child<QComboBox>(other, "keiri_combo")->isEnabled());
    }

    // Only an unconverted line: nothing is written, no file, and the dialog stays.
    line(0, "未変換", 1000, "", "unconv");
    YayoiExportDialog dlg(db_);
    QSignalSpy done(&dlg, &YayoiExportDialog::export_done);
    child<QLineEdit>(dlg, "path_edit")->setText(path("none/w.csv"));
    click(dlg, "export_btn");
    ASSERT_NE(prompts.last("information"), nullptr);
    EXPECT_EQ(prompts.last("information")->title, "CSV出力");
    EXPECT_TRUE(prompts.last("information")->text.startsWith("書き出す仕訳がありません。ファイルは作成していません。"));
    EXPECT_FALSE(QFileInfo::exists(path("none/w.csv")));
    // The target folder is missing too: with nothing to write, the export must not create even
    // that.
    EXPECT_FALSE(QFileInfo::exists(path("none")));
    EXPECT_EQ(done.count(), 0);
    // The window stays open and no signal is sent, so the caller cannot take this for a finished
    // export.
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(lines_left(), 1);
}

// Each reason for leaving a line out has its own warning with its own count. The skipped count
// stays 0, as it covers only exported, trashed and unconverted lines.
TEST_F(YayoiExportDialogTest, CompletionBoxListsWarnings) {
    line(0, "一");
    // An amount of 0.4 is above zero but is left out under 金額0以下, so it is judged as a whole yen
    // amount.
    line(0, "ゼロ", 0.4);
    line(0, "科目なし", 1000, "");
    // A compound entry whose accounts are all set but whose sides differ.
    line(1, "複合a", 1000, "消耗品費", "ok", 5, 0, "");
    line(1, "複合b", 900, "", "ok", 5, 1, "普通預金");
    YayoiExportDialog dlg(db_);
    child<QLineEdit>(dlg, "path_edit")->setText(path("w.csv"));
    click(dlg, "export_btn");
    ASSERT_NE(prompts.last("information"), nullptr);
    EXPECT_TRUE(prompts.last("information")->text.endsWith(
        "スキップ: 0 行（出力済み・ゴミ箱・未変換）\n\n警告:\n書き出さなかった行: 1 行（科目未設定）\n書き出さなかった行: 2 行（貸借不一致）\n"
        "書き出さなかった行: 1 行（金額0以下）"))
        << prompts.last("information")->text.toStdString();
    // Only the first line was written. The 1 + 2 + 1 lines named in the warnings are all still
    // there.
    EXPECT_EQ(lines_left(), 4);
}

// One entry left out for each reason beside one written line and one in the
// trash: the completion names what it counts (entries, lines), every line
// not written is counted once, and the counts agree with what stays.
TEST_F(YayoiExportDialogTest, CompletionCountsEachLineNotWrittenOnceAndNamesIt) {
    // Lines with their own source row and date, which the fixture's line() cannot set; the status
    // is ok unless a case says otherwise.
    struct L {
        qint64 row, rule, no;
        const char* date;
        const char* kari;
        const char* kasi;
        double amount;
        const char* status = "ok";
    };
    // Each entry's lines, how many of them are passed over (trash, unconverted)
    // and how many are left out for the reason.
    const struct {
        const char* reason;
        QList<L> entry;
        int passed_over, left_out;
    } cases[] = {
        {"科目未設定", {{1, 0, 0, "2025/05/02", "消耗品費", "", 500}}, 0, 1},
        {"貸借不一致", {{2, 5, 0, "2025/05/02", "消耗品費", "", 1000}, {2, 5, 1, "2025/05/02", "", "普通預金", 900}}, 0, 2},
        {"日付なし",
         {{3, 5, 0, "", "消耗品費", "", 600}, {3, 5, 1, "", "雑費", "", 400}, {3, 5, 2, "", "", "普通預金", 1000}},
         0,
         3},
        {"金額0以下",
         {{4, 5, 0, "2025/05/02", "消耗品費", "", 700},
          {4, 5, 1, "2025/05/02", "雑費", "", -200},
          {4, 5, 2, "2025/05/02", "旅費交通費", "", 300},
          {4, 5, 3, "2025/05/02", "", "普通預金", 800}},
         0,
         4},
        {"ゴミ箱",
         {{5, 5, 0, "2025/05/02", "消耗品費", "", 700, "trash"}, {5, 5, 1, "2025/05/02", "", "普通預金", 700, "trash"}},
         2,
         0},
        // An aggregate entry with one open line waits whole, as the preview warns.
        {"未変換",
         {{0, -1, 0, "2025/05/02", "", "未払金", 2000},
          {1, -1, 1, "2025/05/02", "雑費", "", 1000},
          {2, -1, 2, "2025/05/02", "消耗品費", "", 1000, "unconv"}},
         3,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Every case starts from an empty journal, with one writable line and one in the trash
        // beside the entry under test.
        Database::open(db_).exec("DELETE FROM conv_shiwake");
        line(0, "書ける行");
        line(0, "ゴミ箱の行", 1000, "消耗品費", "trash");
        for (const L& l : c.entry)
            Database::open(db_).execute(
                "INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, shi_date,"
                " kari_kanjo_name, kasi_kanjo_name, kingaku, tekiyo, status) VALUES(1, ?, ?, ?, ?, ?, ?, ?, '', ?)",
                {l.row, l.rule, l.no, QString(l.date), QString::fromUtf8(l.kari), QString::fromUtf8(l.kasi), l.amount,
                 QString(l.status)});
        YayoiExportDialog dlg(db_);
        // Expected only for the unconverted aggregate. An ordinary entry with a flaw is named
        // after the export and not warned about in the preview in this form.
        const QString warning = "  ⚠ 取込ID 1: 未変換 1/3 行あり → 集計複合仕訳グループ全体をスキップ";
        EXPECT_EQ(summary(dlg).split('\n').contains(warning), QString(c.reason) == "未変換") << summary(dlg).toStdString();
        child<QLineEdit>(dlg, "path_edit")->setText(path(QString("%1.csv").arg(c.reason)));
        // Clears the prompts of the case before, so that last() can only return this round's box.
        prompts.clear();
        click(dlg, "export_btn");
        ASSERT_NE(prompts.last("information"), nullptr);
        const QStringList text = prompts.last("information")->text.split('\n');
        EXPECT_TRUE(text.contains("仕訳件数: 1 件"));
        EXPECT_TRUE(text.contains("CSV行数: 1 行"));
        // The 1 is the line always in the trash. For the unconverted aggregate, whose three lines
        // all wait, the text has to say 4.
        EXPECT_TRUE(text.contains(QString("スキップ: %1 行（出力済み・ゴミ箱・未変換）").arg(1 + c.passed_over)))
            << text.join('\n').toStdString();
        if (c.left_out > 0)
            EXPECT_TRUE(text.contains(QString("書き出さなかった行: %1 行（%2）").arg(c.left_out).arg(c.reason)))
                << text.join('\n').toStdString();
        // Nothing else is counted as left out; what stays is exactly what was counted.
        EXPECT_EQ(text.filter("書き出さなかった行:").size(), c.left_out > 0 ? 1 : 0);
        // Checks the table itself: every line of the entry must be listed as passed over or left
        // out, so a new case with a wrong count shows here.
        EXPECT_EQ(1 + c.passed_over + c.left_out, 1 + int(c.entry.size()));
        // The written line is gone, while the trashed one and the whole entry remain. For 金額0以下
        // that is 1 + 4 = 5.
        EXPECT_EQ(lines_left(), 1 + int(c.entry.size()));
    }
}

TEST_F(YayoiExportDialogTest, FailedDeletionShowsAnErrorAndWritesNoFile) {
    line(0, "一");
    // The trigger makes SQLite abort every DELETE on the journal, which fails the export at the
    // point where it removes the lines it wrote.
    Database::open(db_).exec(
        "CREATE TRIGGER keep_lines BEFORE DELETE ON conv_shiwake BEGIN SELECT RAISE(ABORT, 'locked'); END");
    YayoiExportDialog dlg(db_);
    child<QLineEdit>(dlg, "path_edit")->setText(path("w.csv"));
    click(dlg, "export_btn");
    ASSERT_NE(prompts.last("critical"), nullptr);
    EXPECT_EQ(prompts.last("critical")->title, "出力エラー");
    EXPECT_TRUE(prompts.last("critical")->text.contains("locked"));
    // File and lines must agree after a failure: a file left behind with the lines still present
    // could have them booked twice.
    EXPECT_FALSE(QFileInfo::exists(path("w.csv")));
    EXPECT_EQ(lines_left(), 1);
}

}  // namespace

namespace {

// The second export of the day proposes the first one's file again: with
// nothing left to write it asks nothing (no question to replace the file)
// and the first export's file stays as it was, its lines being gone.
TEST_F(YayoiExportDialogTest, ASecondExportWithNothingToWriteAsksNothingAndKeepsTheEarlierFile) {
    line(0, "一");
    line(0, "未変換", 1000, "", "unconv");  // never written
    // The fixed clock makes both dialogs propose this same path, so the file exists when the
    // second one opens.
    const QString out = path("Downloads/yayoi_import_20250601.csv");
    {
        YayoiExportDialog first(db_);
        EXPECT_EQ(child<QLineEdit>(first, "path_edit")->text(), out);
        click(first, "export_btn");
        ASSERT_EQ(first.result(), QDialog::Accepted) << prompts.texts().join("\n").toStdString();
    }
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray earlier = f.readAll();
    // Closed so that the same QFile can read the file afresh after the second attempt.
    f.close();
    ASSERT_TRUE(earlier.startsWith("\"2000\""));

    prompts.clear();
    YayoiExportDialog second(db_);
    QSignalSpy done(&second, &YayoiExportDialog::export_done);
    click(second, "export_btn");
    // Exactly one prompt: whether there is anything to write is settled before the question about
    // replacing the file.
    ASSERT_EQ(prompts.shown.size(), 1) << prompts.texts().join("\n").toStdString();
    EXPECT_EQ(prompts.shown[0].kind, "information");
    EXPECT_EQ(prompts.shown[0].title, "CSV出力");
    EXPECT_TRUE(prompts.shown[0].text.startsWith("書き出す仕訳がありません。ファイルは作成していません。"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), earlier);
    EXPECT_EQ(done.count(), 0);
    EXPECT_EQ(lines_left(), 1);
}

// Ｂ銀行's deposit is the other side of Ａ銀行's withdrawal, written already:
// the export of it alone writes no file and asks nothing, and the line leaves.
TEST_F(YayoiExportDialogTest, AnExportOfOnlyTheOtherSideOfATransferWritesNoFile) {
    qint64 id = 0;
    // Each bank gets a pattern, an import and one line. Both lines book the same transfer of
    // 100000 from Ａ銀行 to Ｂ銀行, dated one day apart.
    for (const QString bank : {QString("Ａ銀行"), QString("Ｂ銀行")}) {
        tabrel::ImportPattern p;
        p.name = bank;
        p.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
        // Deposits debit and withdrawals credit 普通預金, with the bank as sub-account, so each
        // pattern tells which account its statement belongs to.
        p.nyukin_kari_kanjo = p.syukin_kasi_kanjo = "普通預金";
        p.nyukin_kari_hojo = p.syukin_kasi_hojo = bank;
        tabrel::PatternRepository(db_).save(p);
        hist(++id, bank + ".csv", "2025-05-20 10:00:00");
        Database con = Database::open(db_);
        // Ties the import to its pattern, whose id exists only after the save above.
        con.execute("UPDATE rawdata_file_hist SET pat_sheet_id = ? WHERE id = ?", {p.id, id});
        con.execute("INSERT INTO conv_shiwake(rawdata_hist_id, compound_rule_id, shi_date, kari_kanjo_name, kari_hojo_name,"
                    " kasi_kanjo_name, kasi_hojo_name, kingaku, tekiyo, status) VALUES(?, 0, ?, '普通預金', 'Ｂ銀行',"
                    " '普通預金', 'Ａ銀行', 100000, '振替', 'ok')",
                    {id, id == 1 ? "2025/05/01" : "2025/05/02"});
    }
    // Ａ銀行's side must be exported first. That makes the remaining line the second half of a
    // transfer already in a file.
    ASSERT_EQ(tabrel::YayoiCsvExporter(db_).export_(path("a.csv"), QList<qint64>{1}).total_rows, 1);

    YayoiExportDialog dlg(db_);
    QSignalSpy done(&dlg, &YayoiExportDialog::export_done);
    click(dlg, "export_btn");
    ASSERT_EQ(prompts.shown.size(), 1) << prompts.texts().join("\n").toStdString();
    EXPECT_EQ(prompts.shown[0].title, "出力完了");
    EXPECT_EQ(prompts.shown[0].text,
              "書き出す仕訳がないため、ファイルは作成していません。\n口座間振替（もう一方の明細で書き出し済み）: 1 行");
    EXPECT_FALSE(QFileInfo::exists(path("Downloads/yayoi_import_20250601.csv")));
    // Unlike an export that finds only unconverted lines, this one counts as finished: the signal
    // is sent, the dialog closes and the line is removed, although there is no file.
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(lines_left(), 0);
}

}  // namespace

namespace {

// A long journal is counted and written on a thread of its own, with the bar
// and 中止: the file is the one an export at once writes, and 中止 before the
// writing writes no file and leaves every line.
TEST_F(YayoiExportDialogTest, ALongJournalIsCountedAndWrittenOffTheWindowsThread) {
    // Three runs on the same seven lines: one at once, one stopped and one in the background. The
    // first sets the bytes that the last has to match.
    hist(1, "april.csv", "2025-05-01 10:00:00");
    for (int i = 0; i < 6; ++i) line(1, QString("行%1").arg(i), 1000 + i);
    line(1, "未", 500, "", "unconv");
    // Copied before any export, as the first run takes its lines out of the database.
    const QString pristine = path("pristine.db");
    ASSERT_TRUE(QFile::copy(db_, pristine));
    // The client as it was, with no record of the exports made since.
    auto restore = [&] {
        QFile::remove(db_);
        QFile::remove(orvane::export_record_path(db_));
        ASSERT_TRUE(QFile::copy(pristine, db_));
    };
    auto bytes = [](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QString at_once = path("at_once.csv");
    {
        YayoiExportDialog dlg(db_);
        EXPECT_FALSE(dlg.counting());
        child<QLineEdit>(dlg, "path_edit")->setText(at_once);
        click(dlg, "export_btn");
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
    }
    ASSERT_FALSE(bytes(at_once).isEmpty());

    const qint64 kept = tabrel::JournalLoad::inline_lines();
    // With a limit of 0 even this small journal takes the background path. The setting outlives
    // the dialog, so the old value is kept and put back at the end.
    tabrel::JournalLoad::set_inline_lines(0);
    // Waits up to 30 seconds for all background jobs to end, letting events run meanwhile so that
    // their results can reach the dialog.
    auto ended = [] { return QTest::qWaitFor([] { return orvane::BackgroundJob::running() == 0; }, 30000); };
    restore();
    const QString stopped = path("stopped.csv");
    {
        YayoiExportDialog dlg(db_);
        EXPECT_TRUE(dlg.counting());
        // Said once, beside the bar.
        EXPECT_EQ(summary(dlg), "");
        // Asks isHidden and not isVisible, because this dialog is never shown and its children
        // would all count as not visible.
        EXPECT_FALSE(child<QWidget>(dlg, "busy_row")->isHidden());
        EXPECT_EQ(child<QWidget>(dlg, "busy_row")->findChild<QLabel*>()->text(), "出力行数を数えています…");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.counting(); }, 30000));
        EXPECT_EQ(summary(dlg), "出力行数: 6 行  ／  （白=通常仕訳  緑=単票伝票  青=複合仕訳）");
        EXPECT_TRUE(child<QWidget>(dlg, "busy_row")->isHidden());
        child<QLineEdit>(dlg, "path_edit")->setText(stopped);
        click(dlg, "export_btn");
        // The click has returned and the export is still under way, which shows that the window's
        // thread is not held up.
        ASSERT_TRUE(dlg.exporting());
        EXPECT_FALSE(child<QPushButton>(dlg, "export_btn")->isEnabled());
        // Pressed before the event loop runs again, so the stop comes while the dialog still
        // counts as exporting.
        click(dlg, "stop_btn");
        ASSERT_TRUE(ended());
        EXPECT_FALSE(dlg.exporting());
        ASSERT_NE(prompts.last("information"), nullptr);
        EXPECT_EQ(prompts.last("information")->text, "出力を中止しました。ファイルは作成していません。");
        EXPECT_TRUE(child<QPushButton>(dlg, "export_btn")->isEnabled());
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        ASSERT_TRUE(ended());
    }
    EXPECT_FALSE(QFile::exists(stopped));
    // All seven lines are still there, so the next run needs no restore.
    EXPECT_EQ(lines_left(), 7);

    const QString threaded = path("threaded.csv");
    {
        YayoiExportDialog dlg(db_);
        QSignalSpy done(&dlg, &YayoiExportDialog::export_done);
        child<QLineEdit>(dlg, "path_edit")->setText(threaded);
        // Clicked without waiting for the count to finish: an export may be asked for while the
        // dialog is still counting.
        click(dlg, "export_btn");
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, 30000));
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(done.at(0).at(0).value<tabrel::ExportResult>().total_rows, 6);
        // No job may still be running when the dialog is destroyed and the file is read.
        ASSERT_TRUE(ended());
    }
    tabrel::JournalLoad::set_inline_lines(kept);
    EXPECT_EQ(bytes(threaded), bytes(at_once));
    EXPECT_EQ(lines_left(), 1);  // the unconverted line
}

}  // namespace
