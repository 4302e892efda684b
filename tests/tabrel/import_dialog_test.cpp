/*
 * Drives the bulk import dialog as a user would, with mouse, keyboard, drop and clipboard events
 * on real statement files, then checks its labels, its result and the rows left in SQLite. The
 * usual path is to load a file, start, pass the repeat check, let an ImportWorker convert and look
 * for duplicates, confirm, and let an ImportStore write. Each step ends on the event loop, so
 * tests wait with qWaitFor() instead of reading state straight after a click. Answers to questions
 * are queued before the click that raises them. Tests about threads block a worker inside its own
 * progress signal, look at the window meanwhile, and then let it go.
 */
#include "orvane/workspace/excel_importer_dialog.h"

#include "orvane/core/db.h"
#include "orvane/platform/background_job.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/workspace/journal_views.h"
#include "tests/support/modal.h"
#include "tests/support/statement_import.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#ifdef ORVANE_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

using orvane::sql::Database;
using tabrel::BulkImportDialog;
using tabrel::ImportResult;
using tabrel::PatternMap;

namespace {

// Fixture shared by the tests: a fresh client database, a pinned clock and helpers that write
// statements and work the dialog's buttons. The fixed time is what lets tests expect literal
// values, such as 2025/06/01 10:00:00 in the repeat question and 2025/06/01 as the date first
// offered.
class ImportDialogTest : public orvane::test::TestEnv {
protected:
    // The base set-up runs before path() is asked where the database goes, and the database is
    // initialised before a dialog opens it.
    void SetUp() override {
        TestEnv::SetUp();
        db_ = path("client.db");
        orvane::init_db(db_);
        orvane::set_clock(&clock_);
    }
    void TearDown() override {
        // set_clock() was given the address of a member, so the pointer is taken back before the
        // fixture and its clock are destroyed.
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    // Builds a pattern that reads date, deposit, withdrawal and description from columns 0 to 3.
    // Withdrawals have both accounts, deposits have a debit account but no credit account, so a
    // withdrawal comes out converted and a deposit unconverted. Many expected counts rest on this.
    // The id is what the database shows as pat_sheet_id, 4 unless a test passes another.
    static PatternMap bank(qint64 id = 4, const char* name = "みどり銀行") {
        PatternMap pm;
        pm.pattern.id = id;
        pm.pattern.name = name;
        pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
        pm.pattern.nyukin_kari_kanjo = "普通預金";
        pm.pattern.syukin_kasi_kanjo = "普通預金";
        pm.pattern.syukin_kari_kanjo = "雑費";
        return pm;
    }

    // Four lines with one outcome each: a header, a withdrawal that converts, a deposit that stays
    // unconverted, and a row whose amount "abc" can't be read. Repeated calls write the same name
    // and bytes, which the repeat tests depend on.
    QString statement_csv() const {
        return write_file("4月明細.csv", orvane::cp932::encode("日付,入金,出金,摘要\n"
                                                               "2025/04/01,,1234,ﾃｽｳﾘｮｳ\n"
                                                               "2025/04/02,5000,,ﾌﾘｺﾐ\n"
                                                               "2025/04/03,,abc,ｶｲﾋ\n"));
    }

#ifdef ORVANE_HAVE_XLSXWRITER
    // One data row per sheet: date, deposit, withdrawal, description.
    QString workbook(const QString& name, const QStringList& sheets) const {
        const QString file = path(name);
        lxw_workbook* wb = workbook_new(file.toUtf8().constData());
        // Cell (1, 1), the deposit, is left unwritten, so each sheet's row is a withdrawal of 800.
        // The sheet's name doubles as the description.
        for (const QString& s : sheets) {
            lxw_worksheet* ws = workbook_add_worksheet(wb, s.toUtf8().constData());
            worksheet_write_string(ws, 0, 0, "日付", nullptr);
            worksheet_write_string(ws, 1, 0, "2025/04/05", nullptr);
            worksheet_write_number(ws, 1, 2, 800, nullptr);
            worksheet_write_string(ws, 1, 3, s.toUtf8().constData(), nullptr);
        }
        // workbook_close() is what writes the file and frees the workbook, so wb must not be
        // touched after it and the path is usable from here on.
        EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
        return file;
    }
#endif

    // Starts and waits until the repeat check has answered (and what it asks
    // has been asked).
    static void click_start(BulkImportDialog& dlg) {
        QTest::mouseClick(dlg.start_button(), Qt::LeftButton);
        // Waits for the check alone. After a declined question the dialog is idle here, but after
        // an accepted one the run may still be going; a test that needs the result uses
        // start_and_wait().
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg.checking(); }, 60000));
    }

    // Starts and waits until the run has ended either way.
    static bool start_and_wait(BulkImportDialog& dlg) {
        QTest::mouseClick(dlg.start_button(), Qt::LeftButton);
        // True means the dialog is idle with its start button back, not that the run succeeded: a
        // broken file gets here too. Callers look at import_result() or the status for the
        // outcome. A false return is the timeout.
        return QTest::qWaitFor([&] { return !dlg.running() && dlg.start_button()->isEnabled(); }, 60000);
    }

    // Confirms and waits until the store has ended either way.
    static bool confirm_and_wait(BulkImportDialog& dlg) {
        QTest::mouseClick(dlg.confirm_button(), Qt::LeftButton);
        // True says that no store is running any more, whether it was committed, stopped or
        // failed, so callers count rows or import_done signals to tell which.
        return QTest::qWaitFor([&] { return !dlg.storing(); }, 20000);
    }

    // Lists the sheets in the order their lines first appear, without repeats, so comparing with a
    // list such as A, C checks the sheet order as well as the selection.
    static QStringList sheets_of(const ImportResult& r) {
        QStringList out;
        for (const auto& l : r.shiwake_lines)
            if (!out.contains(l.source_sheet)) out << l.source_sheet;
        return out;
    }

    // Reads one cell of the result table as text. A role other than DisplayRole is taken for a
    // colour and returned as upper-case "#RRGGBB", so that it compares with a literal.
    static QString cell(BulkImportDialog& dlg, int row, int col, int role = Qt::DisplayRole) {
        const QAbstractItemModel* m = dlg.result_view()->model();
        const QVariant v = m->data(m->index(row, col), role);
        return role == Qt::DisplayRole ? v.toString() : v.value<QColor>().name(QColor::HexRgb).toUpper();
    }

    QString db_;
    orvane::test::FixedClock clock_;
};

// A worker held midway waits for the test's go; a test that failed before
// giving it lets the worker on after a while instead of holding the run.
void held_until(QSemaphore& go) {
    // Called on the worker's thread. The two minutes are longer than any single wait in these
    // tests, the longest being one minute, so a waiting test reports its own failure first.
    if (!go.tryAcquire(1, 120000)) ADD_FAILURE() << "a held worker was never let on";
}

// The plain path from file to database. The four lines of the statement split into 2 taken, 1
// heading and 1 left out, and the 2 taken into 1 converted and 1 unconverted, so both sums shown
// to the user can be checked against the file.
TEST_F(ImportDialogTest, CsvRunShowsLinesAndConfirmStores) {
    BulkImportDialog dlg(db_, {bank()});
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Excel一括取込");
    EXPECT_EQ(dlg.status_label()->text(), "取込待機中");
    EXPECT_FALSE(dlg.confirm_button()->isEnabled());
    EXPECT_EQ(dlg.pattern_combo()->currentText(), "みどり銀行");

    const QString file = statement_csv();
    dlg._load_file(file);
    EXPECT_EQ(dlg.path_label()->text(), file);
    EXPECT_EQ(dlg.drop_zone()->property("zoneState").toString(), "loaded");
    EXPECT_TRUE(dlg.sheet_frame()->isHidden());  // a CSV is one sheet

    ASSERT_TRUE(start_and_wait(dlg));
    ASSERT_TRUE(dlg.confirm_button()->isEnabled());
    EXPECT_EQ(dlg.progress_bar()->value(), 100);
    // Every line of the file is in one count.
    EXPECT_EQ(dlg.status_label()->text(),
              "完了  金額を読めない行: 1 行（取込されません）  ファイルの 4 行: 取込 2・見出し 1・取り込まなかった行 1");
    EXPECT_EQ(dlg.summary_label()->text(), "合計 2 件  ／  変換済 1 件  ／  重複 0 件  ／  未変換 1 件");
    // Column 0 holds the date, 1 the status, 2 the debit account, 4 the credit account and 6 the
    // description joined with the amount. Rows keep the file's order: the withdrawal first, then
    // the deposit. The colours differ with the status.
    ASSERT_EQ(dlg.result_view()->model()->rowCount(), 2);
    EXPECT_EQ(cell(dlg, 0, 0), "2025/04/01");
    EXPECT_EQ(cell(dlg, 0, 1), "変換済");
    EXPECT_EQ(cell(dlg, 0, 2), "雑費");
    EXPECT_EQ(cell(dlg, 0, 4), "普通預金");
    EXPECT_EQ(cell(dlg, 0, 6), "ﾃｽｳﾘｮｳ  ¥1,234");
    EXPECT_EQ(cell(dlg, 0, 3, Qt::BackgroundRole), "#EAF3DE");
    EXPECT_EQ(cell(dlg, 0, 1, Qt::ForegroundRole), "#27500A");
    EXPECT_EQ(cell(dlg, 1, 1), "未変換");  // the deposit has no credit account
    EXPECT_EQ(cell(dlg, 1, 5, Qt::BackgroundRole), "#FAEEDA");
    EXPECT_EQ(cell(dlg, 1, 1, Qt::ForegroundRole), "#633806");

    // The spy has to be connected before the confirm click, because import_done is emitted while
    // confirm_and_wait() turns the event loop.
    QSignalSpy done(&dlg, &BulkImportDialog::import_done);
    EXPECT_TRUE(confirm_and_wait(dlg));
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // A CSV has no sheet name of its own, so its lines carry the file name without the ending as
    // source_sheet, while the import record keeps the full name.
    auto db = Database::open(db_);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake WHERE pat_sheet_id = 4 AND source_sheet = '4月明細'")
                  .toInt(),
              2);
    EXPECT_EQ(db.scalar("SELECT filename FROM rawdata_file_hist WHERE pat_sheet_id = 4").toString(), "4月明細.csv");
}

// A bank that writes every withdrawal as "-660", read by a pattern as the
// wizard saves it (no absolute amounts): every withdrawal is booked, and the
// closing row is named in the status line.
TEST_F(ImportDialogTest, SignedWithdrawalsAreBookedAndLeftOutRowsNamed) {
    PatternMap pm = bank();
    // With this off, the minus sign reaches the importer, which must still read a negative
    // withdrawal as a withdrawal: "-660" becomes an entry of 660 with 雑費 on the debit side, not a
    // deposit.
    pm.pattern.abs_amount = false;
    BulkImportDialog dlg(db_, {pm});
    // Columns are mapped by position, so the different heading texts don't matter. The last amount
    // is quoted because it contains commas. The closing row's -1205354 is the sum of -660 and
    // -1,204,694; booked as a line it would count both withdrawals twice.
    dlg._load_file(write_file("minus.csv", orvane::cp932::encode("日付,お預入れ,お引出し,摘要\n"
                                                                  "2025/04/01,50000,,ﾌﾘｺﾐ\n"
                                                                  "2025/04/02,,-660,ﾃｽｳﾘｮｳ\n"
                                                                  "2025/04/03,,\"-1,204,694\",ｶｰﾄﾞ\n"
                                                                  "合計,50000,-1205354,\n")));
    ASSERT_TRUE(start_and_wait(dlg));
    ASSERT_TRUE(dlg.import_result().has_value());
    const QList<tabrel::ShiwakeLine> lines = dlg.import_result()->shiwake_lines.to_list();
    // Three lines for the deposit and two withdrawals. Index 0 is the deposit, so the withdrawals
    // are checked at 1 and 2.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1].kingaku, 660);
    EXPECT_EQ(lines[1].kari_kanjo_name, "雑費");
    EXPECT_EQ(lines[1].kasi_kanjo_name, "普通預金");
    EXPECT_EQ(lines[2].kingaku, 1204694);
    EXPECT_EQ(dlg.status_label()->text(),
              "完了  合計・繰越の行: 1 行（取込されません）  ファイルの 5 行: 取込 3・見出し 1・取り込まなかった行 1");
}

// The window's settings reach each run: a 50 % part of an odd withdrawal is
// rounded by its hasu_type ("floor" when the settings name none), and the
// entry adds up to the row.
TEST_F(ImportDialogTest, CompoundPartsTakeTheRoundingOfTheWindowsSettings) {
    PatternMap pm = bank();
    pm.pattern.compound_rules = {orvane::test::half_and_half_rule()};
    const QString file = write_file("6月.csv", orvane::cp932::encode("日付,入金,出金,摘要\n"
                                                                   "2025/06/27,,10003,ﾃﾞﾝｷﾀﾞｲ\n"));
    // Half of 10003 is 5001.5. Rounded down, the first part is 5001 and the rest 5002; with
    // "round" or "ceil" the first part is 5002 and the rest 5001. Taking the second part as the
    // remainder keeps the sum at 10003 in all four cases.
    const struct {
        const char* hasu;  // nullptr: the settings name none
        double part, rest;
    } cases[] = {{nullptr, 5001, 5002}, {"floor", 5001, 5002}, {"round", 5002, 5001}, {"ceil", 5002, 5001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hasu ? c.hasu : "none");
        orvane::SettingsMap settings;
        if (c.hasu) settings.set("hasu_type", QString::fromLatin1(c.hasu));
        // A new dialog takes the settings in its constructor for each case. Nothing is confirmed,
        // so the same file can be run four times without the repeat question getting in the way.
        BulkImportDialog dlg(db_, {pm}, nullptr, settings);
        dlg._load_file(file);
        ASSERT_TRUE(start_and_wait(dlg));
        ASSERT_TRUE(dlg.import_result().has_value()) << dlg.status_label()->text().toStdString();
        const QList<tabrel::ShiwakeLine> lines = dlg.import_result()->shiwake_lines.to_list();
        // One row becomes three lines: the two parts at 0 and 1, and a line at 2 with the whole
        // amount of the row.
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0].kingaku, c.part);
        EXPECT_EQ(lines[1].kingaku, c.rest);
        EXPECT_EQ(lines[2].kingaku, 10003);
    }
}

// Three dialogs work on one database. The first is started without a file and then stores the
// statement, the second offers the same bytes again, and the third offers other bytes with the
// same data rows. A declined question must leave the dialog as if start had not been pressed.
TEST_F(ImportDialogTest, StartNeedsAFileAndAsksBeforeARepeat) {
    BulkImportDialog dlg(db_, {bank()});
    click_start(dlg);
    ASSERT_TRUE(prompts.has("warning", "ファイル未選択"));
    EXPECT_EQ(prompts.last()->text, "取込するExcelファイルを選択してください。");
    EXPECT_FALSE(dlg.running());

    // Store one import of the file, then start it again and decline.
    dlg._load_file(statement_csv());
    ASSERT_TRUE(start_and_wait(dlg));
    EXPECT_TRUE(confirm_and_wait(dlg));

    // A new dialog rather than the used one, so what it knows of the earlier import can come from
    // the database alone.
    BulkImportDialog again(db_, {bank()});
    again._load_file(statement_csv());
    prompts.clear();
    // The answer is queued before the click, since the question comes up while click_start() is
    // still waiting.
    prompts.answer(false);
    click_start(again);
    ASSERT_TRUE(prompts.has("question", "同じファイルが取込済みです"));
    // The time is the fixed clock's at the store. The total is 2 and not 3, because the row with
    // the unreadable amount was never a line of the import.
    EXPECT_EQ(prompts.last()->text,
              "このファイルは 2025/06/01 10:00:00 にすでに取り込まれています。\n"
              "（合計 2 件  変換済: 1 件  未変換: 1 件）\n\n"
              "再取込すると重複データが作成される可能性があります。\n続けますか？");
    EXPECT_FALSE(again.running());
    EXPECT_EQ(again.status_label()->text(), "取込待機中");
    EXPECT_EQ(again.progress_bar()->value(), 0);

    // Downloaded again: other bytes in the header row, the same data rows.
    BulkImportDialog third(db_, {bank()});
    // Name and header differ, so neither the file name nor a digest of the whole file can match.
    // The three data rows are the same, and they are what must raise the question.
    third._load_file(write_file("4月明細(1).csv", orvane::cp932::encode("日付（照会 2025/05/11 09:30）,入金,出金,摘要\n"
                                                                        "2025/04/01,,1234,ﾃｽｳﾘｮｳ\n"
                                                                        "2025/04/02,5000,,ﾌﾘｺﾐ\n"
                                                                        "2025/04/03,,abc,ｶｲﾋ\n")));
    prompts.clear();
    prompts.answer(false);
    click_start(third);
    ASSERT_TRUE(prompts.has("question", "同じファイルが取込済みです"));
    EXPECT_FALSE(third.running());
}

// A statement downloaded again finds the lines an earlier import of the same
// pattern stored, line by line and counted as a multiset: the duplicates are
// shown as such and counted, the question (default いいえ) drops them, and
// only the new rows are stored.
TEST_F(ImportDialogTest, ADownloadAgainFindsTheLinesStoredBefore) {
    // Makes rows from to to-1, each distinct through the number in its description. When i divides
    // by 3 the row is a deposit, otherwise a withdrawal. Row 30, for example, is dated 2025/04/3
    // with a deposit of 1030.
    auto rows = [](int from, int to) {
        QStringList out;
        for (int i = from; i < to; ++i)
            out << QStringLiteral("2025/04/%1,%2,%3,ﾃｽﾄ%4")
                       .arg(1 + i % 28)
                       .arg(i % 3 == 0 ? QString::number(1000 + i) : QString())
                       .arg(i % 3 == 0 ? QString() : QString::number(1000 + i))
                       .arg(i);
        return out;
    };
    const QString twice = QStringLiteral("2025/04/10,,800,ﾃﾞﾝｷ");
    const QString other = QStringLiteral("2025/04/11,,900,ｶﾞｽ");
    // In the first case row 30 is the one new row and a deposit, hence 1 unconverted and 31
    // stored. In the last case the first file stores the same row twice and another once; of three
    // such rows in the second file two find a partner and the third is new, so 3 + 1 = 4 are
    // stored. The deposit and withdrawal of 500 don't match, because the side of the entry counts
    // too.
    const struct {
        const char* name;
        QStringList first, second;
        int dups, ok, unconv;  // of the second import
        int stored;            // lines stored after both
    } cases[] = {
        {"one more row", rows(0, 30), rows(0, 31), 30, 0, 1, 31},
        {"one less", rows(0, 30), rows(1, 30), 29, 0, 0, 30},
        {"a deposit and a withdrawal of one date and amount", {"2025/04/01,500,,ﾌﾘｶｴ"}, {"2025/04/01,,500,ﾌﾘｶｴ"}, 0, 1, 0, 2},
        {"the same rows twice in one file", {twice, twice, other}, {twice, twice, twice}, 2, 1, 0, 4},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database, otherwise lines stored by one case would count as
        // duplicates in the next.
        const QString db = path(QStringLiteral("c%1.db").arg(++n));
        orvane::init_db(db);
        auto file = [&](const char* tag, const QStringList& body) {
            return write_file(QStringLiteral("%1_%2.csv").arg(n).arg(tag),
                              orvane::cp932::encode(QStringLiteral("日付,入金,出金,摘要\n") + body.join(u'\n') + u'\n'));
        };
        {
            // The inner scope ends the first dialog before the second is built, so the second
            // import meets the first one only as stored rows.
            BulkImportDialog dlg(db, {bank()});
            dlg._load_file(file("first", c.first));
            ASSERT_TRUE(start_and_wait(dlg));
            EXPECT_EQ(dlg.import_result()->dup_count, 0) << "lines of one file never count against each other";
            EXPECT_TRUE(confirm_and_wait(dlg));
        }
        prompts.clear();  // other data rows: no repeat of the file is asked
        // No answer is queued for the duplicates, so that question falls to its default いいえ.
        BulkImportDialog dlg(db, {bank()});
        dlg._load_file(file("second", c.second));
        ASSERT_TRUE(start_and_wait(dlg));
        // Answering いいえ leaves the duplicates in the result, counted and visible, and they are
        // left out only when the import is stored. That is why dup_count is still set here while
        // the database holds no row with status 'dup' at the end.
        const ImportResult& r = *dlg.import_result();
        EXPECT_EQ(r.dup_count, c.dups);
        EXPECT_EQ(r.ok_count, c.ok);
        EXPECT_EQ(r.unconv_count, c.unconv);
        EXPECT_EQ(dlg.summary_label()->text(), QStringLiteral("合計 %1 件  ／  変換済 %2 件  ／  重複 %3 件  ／  未変換 %4 件")
                                                   .arg(c.second.size())
                                                   .arg(c.ok)
                                                   .arg(c.dups)
                                                   .arg(c.unconv));
        if (c.dups > 0) {
            ASSERT_TRUE(prompts.has("question", "重複データが見つかりました"));
            EXPECT_EQ(prompts.last()->text,
                      QStringLiteral("%1件の重複データが見つかりました。\n重複データも取り込みますか？").arg(c.dups));
            // Row 0 of the second file is a row stored before in each case that has duplicates, so
            // it can stand for the rest.
            EXPECT_EQ(cell(dlg, 0, 1), "重複");
        } else {
            EXPECT_FALSE(prompts.has("question", "重複データが見つかりました"));
        }
        EXPECT_TRUE(confirm_and_wait(dlg));
        auto con = Database::open(db);
        EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), c.stored);
        EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM conv_shiwake WHERE status = 'dup'").toInt(), 0);
    }
}

// The same download taken in a third time: the question about the file names
// the rows its import found stored before, so its counts add up to the total.
TEST_F(ImportDialogTest, TheRepeatQuestionCountsTheRowsFoundStoredBefore) {
    QStringList rows;
    // All 31 rows are withdrawals, so each new one converts and the unconverted count stays 0.
    for (int i = 0; i < 31; ++i) rows << QStringLiteral("2025/06/%1,,%2,ﾃｽﾄ%3").arg(1 + i % 28).arg(100 + i).arg(i);
    auto file = [&](const char* name, int n) {
        return write_file(name, orvane::cp932::encode(QStringLiteral("日付,入金,出金,摘要\n") + rows.mid(0, n).join(u'\n') + u'\n'));
    };
    const QString month = file("6月.csv", 30), again = file("6月(1).csv", 31);
    // The order matters: the month with 30 rows is stored first, then the file with 31, of which
    // 30 are found again and 1 is new. The third dialog loads that second file, so the question
    // must quote its import: 1 + 30 + 0 = 31.
    for (const QString& f : {month, again}) {
        BulkImportDialog dlg(db_, {bank()});
        dlg._load_file(f);
        prompts.clear();
        ASSERT_TRUE(start_and_wait(dlg));
        EXPECT_TRUE(confirm_and_wait(dlg));
    }
    BulkImportDialog third(db_, {bank()});
    third._load_file(again);
    prompts.clear();
    prompts.answer(false);
    click_start(third);
    ASSERT_TRUE(prompts.has("question", "同じファイルが取込済みです"));
    EXPECT_TRUE(prompts.last()->text.contains("（合計 31 件  変換済: 1 件  重複: 30 件  未変換: 0 件）"))
        << prompts.last()->text.toStdString();
}

// Kept duplicates go back to what they were: a deposit without a rule stays
// unconverted, a withdrawal with its account converted; the counts add up.
TEST_F(ImportDialogTest, KeptDuplicatesKeepTheirOwnStatus) {
    // One deposit and one withdrawal, so a kept duplicate of each kind has a different status to
    // return to.
    const QString file = write_file("4月.csv", orvane::cp932::encode("日付,入金,出金,摘要\n"
                                                                     "2025/04/01,5000,,ﾌﾘｺﾐ\n"
                                                                     "2025/04/02,,1234,ﾃｽｳﾘｮｳ\n"));
    // The first pass meets an empty database and is asked nothing. The second is asked twice,
    // first about the file and then about its lines, and the answers are queued in that order.
    for (int i = 0; i < 2; ++i) {
        prompts.clear();
        prompts.answer(true);  // the repeat of the file
        prompts.answer(true);  // keep the duplicates
        BulkImportDialog dlg(db_, {bank()});
        dlg._load_file(file);
        ASSERT_TRUE(start_and_wait(dlg));
        // After はい no line counts as a duplicate any more: each has gone back to the status its
        // accounts give it, so the second pass shows the same 1 and 1 as the first.
        const ImportResult& r = *dlg.import_result();
        EXPECT_EQ(r.dup_count, 0);
        EXPECT_EQ(r.ok_count, 1);
        EXPECT_EQ(r.unconv_count, 1);
        EXPECT_EQ(prompts.has("question", "重複データが見つかりました"), i == 1);
        EXPECT_TRUE(confirm_and_wait(dlg));
    }
    // The inner query sorts by id, so the list reads deposit and withdrawal of the first import,
    // then the same two of the second.
    auto con = Database::open(db_);
    EXPECT_EQ(con.scalar("SELECT group_concat(status, ' ') FROM (SELECT status FROM conv_shiwake ORDER BY id)").toString(),
              "unconv ok unconv ok");
}

// はい to the duplicates of a long result takes them back in on a thread of
// its own, with the bar and 中止: run to its end it keeps what the window's
// thread keeps at once; stopped, the duplicates stay left out, as after いいえ.
TEST_F(ImportDialogTest, KeepingTheDuplicatesOfALongResultRunsOffTheWindowsThread) {
    // The test stores the file once, takes its duplicates back in on the window's thread as a
    // reference, then does the same on a separate thread, once to the end and once stopped, and
    // compares the line statuses.
    const QString file = write_file("4月.csv", orvane::cp932::encode("日付,入金,出金,摘要\n"
                                                                     "2025/04/01,5000,,ﾌﾘｺﾐ\n"
                                                                     "2025/04/02,,1234,ﾃｽｳﾘｮｳ\n"
                                                                     "2025/04/03,,800,ｶｲﾋ\n"));
    auto statuses = [](const ImportResult& r) {
        QStringList out;
        for (const auto& l : r.shiwake_lines) out << l.status;
        return out;
    };
    {
        BulkImportDialog dlg(db_, {bank()});
        dlg._load_file(file);
        ASSERT_TRUE(start_and_wait(dlg));
        ASSERT_TRUE(confirm_and_wait(dlg));
    }
    QStringList at_once;
    {
        prompts.clear();
        prompts.answer(true);  // the repeat of the file
        prompts.answer(true);  // keep the duplicates
        BulkImportDialog dlg(db_, {bank()});
        dlg._load_file(file);
        ASSERT_TRUE(start_and_wait(dlg));
        ASSERT_EQ(dlg.import_result()->dup_count, 0);
        at_once = statuses(*dlg.import_result());
    }
    // The limit is static and so shared by the whole process; its old value is remembered here and
    // put back at the end. With 0 even this result of three lines counts as long and takes the
    // road through the thread.
    const qint64 kept_limit = tabrel::JournalLoad::inline_lines();
    tabrel::JournalLoad::set_inline_lines(0);
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "to its end");
        prompts.clear();
        prompts.answer(true);
        prompts.answer(true);
        BulkImportDialog dlg(db_, {bank()});
        dlg._load_file(file);
        bool started = false;
        // Runs when the dialog announces the job, which is the moment to look at the state in
        // between: 中止 is possible, confirming is not. Stopping from here asks for the stop as
        // early as the dialog's signals allow, without a timed wait.
        QObject::connect(&dlg, &BulkImportDialog::keep_started, [&](orvane::BackgroundJob*) {
            started = true;
            EXPECT_TRUE(dlg.keeping_duplicates());
            EXPECT_TRUE(dlg.stop_button()->isEnabled());
            EXPECT_FALSE(dlg.confirm_button()->isEnabled());
            EXPECT_EQ(dlg.status_label()->text(), "重複データを取り込み中...");
            if (stop) dlg.stop();
        });
        ASSERT_TRUE(start_and_wait(dlg));
        // The dialog can be idle before the job's thread is gone, so the count of running jobs is
        // waited for as well before the result is read and the next pass starts.
        ASSERT_TRUE(QTest::qWaitFor([] { return orvane::BackgroundJob::running() == 0; }, 10000));
        EXPECT_TRUE(started);
        EXPECT_FALSE(dlg.keeping_duplicates());
        EXPECT_TRUE(dlg.confirm_button()->isEnabled());
        const ImportResult& r = *dlg.import_result();
        if (stop) {
            // All three rows were stored by the first dialog, so a stopped keep must leave three
            // duplicates and not a part of them changed back.
            EXPECT_EQ(r.dup_count, 3);
            EXPECT_EQ(statuses(r), QStringList({"dup", "dup", "dup"}));
            EXPECT_TRUE(dlg.status_label()->text().endsWith("重複データの取り込みを中止しました（重複データは取り込みません）"))
                << dlg.status_label()->text().toStdString();
        } else {
            EXPECT_EQ(r.dup_count, 0);
            EXPECT_EQ(statuses(r), at_once);
        }
    }
    tabrel::JournalLoad::set_inline_lines(kept_limit);
}

// Plain text under an .xlsx name makes the run fail on its thread. The failure has to come back as
// a status line and an idle dialog, with no result that could be confirmed.
TEST_F(ImportDialogTest, FailedRunShowsCutMessage) {
    BulkImportDialog dlg(db_, {bank()});
    dlg._load_file(write_file("broken.xlsx", "this is no workbook at all"));
    ASSERT_TRUE(start_and_wait(dlg));
    const QString status = dlg.status_label()->text();
    EXPECT_TRUE(status.startsWith("エラー: ")) << status.toStdString();
    // The prefix "エラー: " has 5 characters, and at most 80 of the message may follow it. The count
    // is in characters, since bytes would depend on the encoding.
    EXPECT_LE(orvane::text::char_count(status), 5 + 80);
    EXPECT_FALSE(dlg.confirm_button()->isEnabled());
    EXPECT_EQ(dlg.progress_bar()->value(), 0);
    EXPECT_FALSE(dlg.import_result().has_value());
}

TEST_F(ImportDialogTest, DropAndPasteChooseFiles) {
    BulkImportDialog dlg(db_, {bank()});
    const QString csv = statement_csv();
    const QString pdf = write_file("scan.pdf", "%PDF-1.4");

    // Plays the two halves of a drag as Qt does: the drop is sent only when the enter event was
    // accepted. sendEvent() returns after the event is handled, so the mime data on the stack
    // lives long enough for both.
    auto drop = [&](const QString& file) {
        QMimeData md;
        md.setUrls({QUrl::fromLocalFile(file)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &enter);
        const bool accepted = enter.isAccepted();
        if (accepted) {
            // Between entering and dropping the zone shows its own state, which has to give way to
            // "loaded" after the drop.
            EXPECT_EQ(dlg.drop_zone()->property("zoneState").toString(), "drag");
            QDropEvent ev(QPointF(5, 5), Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&dlg, &ev);
        }
        return accepted;
    };
    // A refused drag must leave no trace: the zone stays idle and no file is chosen. The same PDF
    // is accepted further down by pasting, where the test is that the file exists and not how its
    // name ends.
    EXPECT_FALSE(drop(pdf));
    EXPECT_EQ(dlg.drop_zone()->property("zoneState").toString(), "idle");
    EXPECT_TRUE(dlg.file_path().isEmpty());
    EXPECT_TRUE(drop(csv));
    EXPECT_EQ(dlg.file_path(), csv);
    EXPECT_EQ(dlg.drop_zone()->property("zoneState").toString(), "loaded");

    // A quoted path of an existing file, whatever its ending.
    BulkImportDialog other(db_, {bank()});
    // Blanks around the path and the quotes have to be stripped before the file is looked for.
    QApplication::clipboard()->setText("  \"" + pdf + "\"  ");
    QTest::keyClick(&other, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(other.file_path(), pdf);
    QApplication::clipboard()->setText(path("nothing-here.csv"));
    // Pasting the path of a file that doesn't exist leaves the earlier choice in place instead of
    // clearing it.
    QTest::keyClick(&other, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(other.file_path(), pdf);
}

TEST_F(ImportDialogTest, ManualDatePatternAsksTheDateOnce) {
    PatternMap pm = bank();
    pm.pattern.date_source = "manual";
    BulkImportDialog dlg(db_, {pm});
    dlg._load_file(statement_csv());

    QString title;
    QDate shown;
    // Registered before the click, because a modal dialog keeps control with whoever opened it
    // until it is closed. Widgets of the dialog are read inside the callback, while it still
    // exists.
    orvane::test::on_next_modal([&](QDialog* d) {
        title = d->windowTitle();
        shown = d->findChild<QDateEdit*>()->date();
        d->reject();
    });
    click_start(dlg);
    EXPECT_EQ(title, "取込日付");
    EXPECT_EQ(shown, QDate(2025, 6, 1));  // today
    EXPECT_FALSE(dlg.running());
    EXPECT_EQ(dlg.status_label()->text(), "取込待機中");

    // The first round cancelled the date and so started nothing; this one gives a date outside the
    // statement's month, so it can't be mistaken for a date read from the file.
    orvane::test::on_next_modal([&](QDialog* d) {
        d->findChild<QDateEdit*>()->setDate(QDate(2025, 3, 31));
        d->accept();
    });
    ASSERT_TRUE(start_and_wait(dlg));
    ASSERT_TRUE(dlg.import_result().has_value());
    // Without this check the loop below would pass on an empty result. Each line must carry the
    // date given, in place of the April dates in the rows.
    ASSERT_FALSE(dlg.import_result()->shiwake_lines.isEmpty());
    for (const auto& l : dlg.import_result()->shiwake_lines) EXPECT_EQ(l.shi_date, QDate(2025, 3, 31));
}

// A long statement is stopped by 中止 and by closing the dialog alike: the run
// ends at its next block and nothing of it is stored, in any table.
TEST_F(ImportDialogTest, StopAndCloseEndTheRunAndStoreNothing) {
    QByteArray text = "日付,入金,出金,摘要\n";
    for (int i = 0; i < 300'000; ++i) text += "2025/04/01,,100,ﾃｽﾄ" + QByteArray::number(i % 977) + "\n";
    const QString file = write_file("big.csv", text);
    for (const bool by_closing : {false, true}) {
        SCOPED_TRACE(by_closing ? "closing" : "中止");
        // On the heap behind a QPointer, since in the closing case the dialog deletes itself and
        // the pointer turning null is how the test sees it.
        QPointer<BulkImportDialog> dlg = new BulkImportDialog(db_, {bank()});
        dlg->_load_file(file);
        // The run waits at its first converted row until the user has acted.
        QSemaphore reached, go;
        // Written on the worker's thread and read on the test's, hence atomic.
        std::atomic<int> last_row{0}, rows_total{0};
        QObject::connect(dlg, &BulkImportDialog::run_started, dlg, [&](tabrel::ImportWorker* w) {
            // Connected directly, so the handler runs on the thread that emits and blocking in it
            // stops the run itself. A queued call would merely be handled later by another thread
            // and hold nothing.
            QObject::connect(
                w, &tabrel::ImportWorker::progress, w,
                [&](int, int, const QString& m) {
                    // The count is the last word of the message. From "512/300000行" the part
                    // before the slash gives 512; the part after it, without its last character,
                    // gives 300000. Messages without a row count are passed over.
                    const QString counts = m.section(u' ', -1);
                    if (!counts.endsWith(u'行')) return;
                    last_row = counts.section(u'/', 0, 0).toInt();
                    rows_total = counts.section(u'/', 1).chopped(1).toInt();
                    // Holds a single time. The test looks at reached without acquiring it, so once
                    // released it stays available and later messages run through.
                    if (reached.available() == 0 && go.available() == 0 && last_row > 0) {
                        reached.release();
                        held_until(go);
                    }
                },
                Qt::DirectConnection);
        });
        QSignalSpy done(dlg, &BulkImportDialog::import_done);
        QTest::mouseClick(dlg->start_button(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reached.available() > 0; }, 20000));
        EXPECT_TRUE(dlg->stop_button()->isEnabled());
        if (by_closing) {
            // reject() closes the window and ends the run, and release() gives the dialog up. The
            // deletion itself comes later, after the thread has ended.
            dlg->reject();
            dlg->release();
        } else {
            QTest::mouseClick(dlg->stop_button(), Qt::LeftButton);
            EXPECT_FALSE(dlg->stop_button()->isEnabled());
        }
        // The stop was asked for while the worker was held, so it finds the request as soon as it
        // goes on. One permit lets it on and the other stays, which also keeps the handler from
        // holding again.
        go.release(2);
        if (by_closing) {
            // The worker's handler uses semaphores and counters of this loop body, so the pass
            // waits for the run's end before they go out of scope.
            EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.isNull(); }, 20000));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->running(); }, 20000));
            // Handles events still queued when running() turned false, so that the labels and
            // buttons below are in their final state.
            QCoreApplication::processEvents();
            EXPECT_EQ(dlg->status_label()->text(), "取込を中止しました");
            EXPECT_FALSE(dlg->import_result().has_value());
            EXPECT_FALSE(dlg->confirm_button()->isEnabled());
            EXPECT_TRUE(dlg->start_button()->isEnabled());
            // In this case nothing released the dialog, so the test still owns it and has to
            // delete it.
            delete dlg;
        }
        EXPECT_EQ(done.size(), 0);
        // Stopped within the first blocks of 300,000 rows.
        EXPECT_EQ(rows_total.load(), 300'000);
        EXPECT_LT(last_row.load(), 10'000);
        auto db = Database::open(db_);
        // A table that was not created holds nothing either, so it is skipped instead of failing
        // the query.
        for (const char* table : {"rawdata_file_hist", "conv_shiwake", "rawdata_data_digest"})
            if (db.has_table(table))
                EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(), 0) << table;
    }
}

// Holds a check or a run on its thread at its first progress message that
// carries `mark` and a row count, until the test lets it go.
struct Hold {
    // The worker releases reached to say it is held, and the test releases go to let it on. The
    // handler keeps a reference to this object, so it must still exist whenever the sender emits.
    QSemaphore reached, go;
};
// Takes the signal as a member pointer, so one helper serves RepeatCheck, ImportWorker and
// ImportStore, whose progress signals share the same arguments.
template <class Sender>
void hold_at(Hold& h, Sender* sender, void (Sender::*signal)(int, int, const QString&), const QString& mark) {
    QObject::connect(
        sender, signal, sender,
        [&h, mark](int, int, const QString& m) {
            // The slash marks a message with a count, so a bare announcement of the phase doesn't
            // hold. The two semaphore checks make it a single hold per object.
            if (!m.contains(mark) || !m.contains(u'/') || h.reached.available() || h.go.available()) return;
            h.reached.release();
            held_until(h.go);
        },
        Qt::DirectConnection);
}

// The repeat check (a pass over the whole file) and the duplicate check run
// off the window's thread: while either is held midway the dialog's event
// loop goes on, the bar shows the check, and 中止 ends it with nothing stored.
TEST_F(ImportDialogTest, RepeatAndDuplicateChecksLeaveTheWindowAnswering) {
    auto statement = [&](const char* name, int rows) {
        QByteArray text = "日付,入金,出金,摘要\n";
        for (int i = 0; i < rows; ++i) text += "2025/04/01,,100,ﾃｽﾄ" + QByteArray::number(i) + "\n";
        return write_file(name, text);
    };
    {
        // Ten stored rows give both checks something to compare with. They are also the first ten
        // rows of the larger file, and they are the counts of 1 and 10 expected at the end, which
        // show that the stopped import added nothing.
        BulkImportDialog first(db_, {bank()});
        first._load_file(statement("3月.csv", 10));
        ASSERT_TRUE(start_and_wait(first));
        EXPECT_TRUE(confirm_and_wait(first));
    }
    const QString file = statement("4月.csv", 5000);
    for (const char* phase : {"repeat check", "duplicate check"}) {
        SCOPED_TRACE(phase);
        const bool repeat = qstrcmp(phase, "repeat check") == 0;
        BulkImportDialog dlg(db_, {bank()});
        dlg._load_file(file);
        Hold hold;
        bool run_began = false;
        // The repeat check is a step of its own before the worker exists, so each phase needs its
        // hook on a different signal. In the duplicate phase the repeat check passes without a
        // question, as the two files have different data rows.
        QObject::connect(&dlg, &BulkImportDialog::check_started, &dlg, [&](tabrel::RepeatCheck* c) {
            if (repeat) hold_at(hold, c, &tabrel::RepeatCheck::progress, QStringLiteral("取込済みのファイルか"));
        });
        QObject::connect(&dlg, &BulkImportDialog::run_started, &dlg, [&](tabrel::ImportWorker* w) {
            run_began = true;
            if (!repeat) hold_at(hold, w, &tabrel::ImportWorker::progress, QStringLiteral("重複チェック中"));
        });
        QTest::mouseClick(dlg.start_button(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return hold.reached.available() > 0; }, 20000));
        bool ticked = false;
        // A timer of zero fires on the next turn of the event loop. If the held work sat on the
        // window's thread, the loop couldn't turn and the flag would stay false.
        QTimer::singleShot(0, &dlg, [&] { ticked = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 60000)) << "the window's events wait for the check";
        EXPECT_TRUE(dlg.running());
        // running() covers both phases, while checking() is true for the repeat check alone.
        EXPECT_EQ(dlg.checking(), repeat);
        EXPECT_FALSE(dlg.start_button()->isEnabled());
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.status_label()->text().contains(u'/'); }, 60000))
            << dlg.status_label()->text().toStdString();
        // Both checks count the statement's data rows, as the run does.
        EXPECT_TRUE(dlg.status_label()->text().endsWith("/5000行")) << dlg.status_label()->text().toStdString();
        QTest::mouseClick(dlg.stop_button(), Qt::LeftButton);
        hold.go.release(2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.running(); }, 20000));
        QCoreApplication::processEvents();
        EXPECT_EQ(dlg.status_label()->text(), "取込を中止しました");
        // Stopped during the repeat check, the dialog must not go on to start the import itself.
        EXPECT_EQ(run_began, !repeat);
        EXPECT_FALSE(dlg.import_result().has_value());
        EXPECT_TRUE(dlg.start_button()->isEnabled());
        EXPECT_FALSE(dlg.confirm_button()->isEnabled());
        auto db = Database::open(db_);
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM rawdata_file_hist").toInt(), 1);
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 10);
    }
}

// An import stored before imports kept their lines' keys: the duplicate
// check reads its stored lines instead, with their count on the bar, and 中止
// ends that reading with nothing stored. Left to run, it finds those lines.
TEST_F(ImportDialogTest, LinesOfAnImportWithoutKeysAreReadWithProgressAndStop) {
    auto statement = [&](const char* name, int from, int to) {
        QByteArray text = "日付,入金,出金,摘要\n";
        for (int i = from; i < to; ++i) text += "2025/04/01,,100,ﾃｽﾄ" + QByteArray::number(i) + "\n";
        return write_file(name, text);
    };
    {
        BulkImportDialog first(db_, {bank()});
        first._load_file(statement("3月.csv", 0, 10));
        ASSERT_TRUE(start_and_wait(first));
        EXPECT_TRUE(confirm_and_wait(first));
        // Turns the import just stored into one from the time before keys were kept, which forces
        // the duplicate check to read the stored lines.
        Database::open(db_).execute("UPDATE rawdata_data_digest SET line_keys = NULL");
    }
    // Rows 5 to 24 against the stored rows 0 to 9, so the two files share rows 5 to 9 and the data
    // rows as a whole still differ, which keeps the repeat question away.
    const QString file = statement("4月.csv", 5, 25);
    {
        BulkImportDialog dlg(db_, {bank()});
        dlg._load_file(file);
        Hold hold;
        QObject::connect(&dlg, &BulkImportDialog::run_started, &dlg, [&](tabrel::ImportWorker* w) {
            hold_at(hold, w, &tabrel::ImportWorker::progress, QStringLiteral("取込済みの明細"));
        });
        QTest::mouseClick(dlg.start_button(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return hold.reached.available() > 0; }, 20000));
        // The 10 counts the stored lines, not the 20 rows of the new file. The worker is held at
        // the first such message, before a line has been read, hence 0.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.status_label()->text().contains("取込済みの明細 0/10件"); }, 60000))
            << dlg.status_label()->text().toStdString();
        QTest::mouseClick(dlg.stop_button(), Qt::LeftButton);
        hold.go.release(2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.running(); }, 20000));
        QCoreApplication::processEvents();
        EXPECT_EQ(dlg.status_label()->text(), "取込を中止しました");
        EXPECT_FALSE(dlg.import_result().has_value());
        auto db = Database::open(db_);
        EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM rawdata_file_hist").toInt(), 1);
    }
    BulkImportDialog dlg(db_, {bank()});
    dlg._load_file(file);
    // The only question in this run is the one about duplicates, so a single answer is enough.
    prompts.answer(false);  // the duplicates are not taken
    ASSERT_TRUE(start_and_wait(dlg));
    ASSERT_TRUE(dlg.import_result().has_value());
    EXPECT_EQ(dlg.import_result()->dup_count, 5);  // rows 5 to 9 were stored before
}

// Closes in the middle of a run without holding the worker, so it covers the unsynchronised timing
// that the held tests leave out.
TEST_F(ImportDialogTest, ClosingDuringARunReleasesAfterTheThread) {
    // A statement large enough to be still running when the dialog closes.
    QByteArray text = "日付,入金,出金,摘要\n";
    for (int i = 0; i < 60000; ++i) text += "2025/04/01,,100,ﾃｽﾄ\n";
    const QString file = write_file("big.csv", text);
    QPointer<BulkImportDialog> dlg = new BulkImportDialog(db_, {bank()});
    dlg->_load_file(file);
    QTest::mouseClick(dlg->start_button(), Qt::LeftButton);
    ASSERT_TRUE(dlg->running());
    // The dialog disappears for the user at once, but the object has to outlive its thread. It is
    // therefore checked as hidden and not yet deleted, and then as deleted without further help
    // from the test.
    dlg->reject();
    dlg->release();
    EXPECT_FALSE(dlg.isNull());  // kept while its thread runs
    EXPECT_TRUE(dlg->isHidden());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.isNull(); }, 20000));
    auto db = Database::open(db_);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM rawdata_file_hist").toInt(), 0);
}

#ifdef ORVANE_HAVE_XLSXWRITER
// Several runs in one dialog, each with another choice of sheets. A choice made for one run must
// not stay behind in the pattern and narrow the next.
TEST_F(ImportDialogTest, SheetListAndEachRunStartsFromThePattern) {
    BulkImportDialog dlg(db_, {bank()});
    dlg._load_file(workbook("three.xlsx", {"A", "B", "C"}));
    ASSERT_FALSE(dlg.sheet_frame()->isHidden());
    ASSERT_EQ(dlg.sheet_boxes().size(), 3);
    for (auto* b : dlg.sheet_boxes()) EXPECT_TRUE(b->isChecked());

    dlg.sheet_boxes()[1]->setChecked(false);
    ASSERT_TRUE(start_and_wait(dlg));
    ASSERT_TRUE(dlg.import_result().has_value());
    EXPECT_EQ(sheets_of(*dlg.import_result()), (QStringList{"A", "C"}));

    // Every box unticked means every sheet, even right after a narrower run.
    QTest::mouseClick(dlg.select_none_button(), Qt::LeftButton);
    EXPECT_TRUE(dlg.selected_sheets().isEmpty());
    // An empty selection is taken as no restriction. Had the previous run's A and C stuck to the
    // pattern, B would be missing here.
    ASSERT_TRUE(start_and_wait(dlg));
    EXPECT_EQ(sheets_of(*dlg.import_result()), (QStringList{"A", "B", "C"}));
    QTest::mouseClick(dlg.select_all_button(), Qt::LeftButton);
    EXPECT_EQ(dlg.selected_sheets(), (QStringList{"A", "B", "C"}));

    // A one-sheet workbook shows no list.
    dlg._load_file(workbook("one.xlsx", {"Only"}));
    EXPECT_TRUE(dlg.sheet_frame()->isHidden());
    EXPECT_TRUE(dlg.sheet_boxes().isEmpty());
}

// A hidden sheet (old months put away by the workbook's owner) is listed with
// its mark and starts unticked, so a run takes the shown sheets only; ticked,
// it is read under its own name.
TEST_F(ImportDialogTest, HiddenSheetsAreMarkedAndStartUnticked) {
    const QString file = path("hidden.xlsx");
    lxw_workbook* wb = workbook_new(file.toUtf8().constData());
    for (const char* name : {"4月", "旧データ", "5月"}) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, name);
        worksheet_write_string(ws, 0, 0, "日付", nullptr);
        worksheet_write_string(ws, 1, 0, "2025/04/05", nullptr);
        worksheet_write_number(ws, 1, 2, 800, nullptr);
        worksheet_write_string(ws, 1, 3, name, nullptr);
        // Only the middle sheet is hidden, so the list shows whether a hidden sheet keeps its
        // place among the others.
        if (qstrcmp(name, "旧データ") == 0) worksheet_hide(ws);
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    BulkImportDialog dlg(db_, {bank()});
    dlg._load_file(file);
    ASSERT_EQ(dlg.sheet_boxes().size(), 3);
    QStringList texts;
    QList<bool> ticked;
    for (auto* b : dlg.sheet_boxes()) {
        texts << b->text();
        ticked << b->isChecked();
    }
    // The mark belongs to the label of the box. selected_sheets() below returns the bare name,
    // which is what the run needs to find the sheet in the workbook.
    EXPECT_EQ(texts, (QStringList{"4月", "旧データ（非表示）", "5月"}));
    EXPECT_EQ(ticked, (QList<bool>{true, false, true}));
    ASSERT_TRUE(start_and_wait(dlg));
    EXPECT_EQ(sheets_of(*dlg.import_result()), (QStringList{"4月", "5月"}));

    dlg.sheet_boxes()[1]->setChecked(true);
    EXPECT_EQ(dlg.selected_sheets(), (QStringList{"4月", "旧データ", "5月"}));
    ASSERT_TRUE(start_and_wait(dlg));
    EXPECT_EQ(sheets_of(*dlg.import_result()), (QStringList{"4月", "旧データ", "5月"}));
}

// The same month as CSV and then as a workbook (dates as dates, amounts as
// numbers, blanks around a text) asks the repeat question; answered No,
// nothing more is stored. Another month is no repeat.
TEST_F(ImportDialogTest, TheSameMonthAsAWorkbookAsksBeforeARepeat) {
    const QString csv = write_file("4月.csv", orvane::cp932::encode("日付,入金,出金,摘要\n"
                                                                    "2025/04/01,\"1,650,000\",,ﾌﾘｺﾐ ｶ)ﾃｽﾄ\n"
                                                                    "2025/04/02,,1234,ﾃｽｳﾘｮｳ\n"));
    {
        BulkImportDialog dlg(db_, {bank()});
        dlg._load_file(csv);
        ASSERT_TRUE(start_and_wait(dlg));
        EXPECT_TRUE(confirm_and_wait(dlg));
    }
    // Writes the CSV's two rows as a workbook with real dates and numbers. The day goes into the
    // first row only: 1 gives the same statement as the CSV, 3 gives a different one.
    auto workbook_of = [&](const QString& name, int day) {
        const QString file = path(name);
        lxw_workbook* wb = workbook_new(file.toUtf8().constData());
        lxw_format* date = workbook_add_format(wb);
        // A workbook stores a date as a plain number, and the cell's number format is what marks
        // it as a date when it is read.
        format_set_num_format(date, "yyyy/mm/dd");
        lxw_worksheet* ws = workbook_add_worksheet(wb, "明細");
        const char* head[] = {"日付", "入金", "出金", "摘要"};
        for (int c = 0; c < 4; ++c) worksheet_write_string(ws, 0, lxw_col_t(c), head[c], nullptr);
        lxw_datetime d1{2025, 4, day, 0, 0, 0}, d2{2025, 4, 2, 0, 0, 0};
        worksheet_write_datetime(ws, 1, 0, &d1, date);
        worksheet_write_number(ws, 1, 1, 1650000, nullptr);
        worksheet_write_string(ws, 1, 3, " ﾌﾘｺﾐ ｶ)ﾃｽﾄ ", nullptr);
        worksheet_write_datetime(ws, 2, 0, &d2, date);
        worksheet_write_number(ws, 2, 2, 1234, nullptr);
        worksheet_write_string(ws, 2, 3, "ﾃｽｳﾘｮｳ", nullptr);
        EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
        return file;
    };
    BulkImportDialog again(db_, {bank()});
    // The CSV has "1,650,000" as text and the workbook 1650000 as a number, with blanks around the
    // description. No bytes agree, so the match has to come from the values after they are read.
    again._load_file(workbook_of("4月.xlsx", 1));
    prompts.clear();
    prompts.answer(false);
    click_start(again);
    ASSERT_TRUE(prompts.has("question", "同じファイルが取込済みです"));
    EXPECT_FALSE(again.running());
    auto db = Database::open(db_);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 2);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM rawdata_file_hist").toInt(), 1);

    // Answered はい, every line of the workbook is one the CSV stored.
    prompts.clear();
    // One answer is queued, for the repeat of the file. The question about duplicates then falls
    // to いいえ, so confirming adds no line and the count stays at 2.
    prompts.answer(true);
    ASSERT_TRUE(start_and_wait(again));
    EXPECT_EQ(again.import_result()->dup_count, 2);
    EXPECT_EQ(again.summary_label()->text(), "合計 2 件  ／  変換済 0 件  ／  重複 2 件  ／  未変換 0 件");
    ASSERT_TRUE(prompts.has("question", "重複データが見つかりました"));
    EXPECT_EQ(prompts.last()->text, "2件の重複データが見つかりました。\n重複データも取り込みますか？");
    EXPECT_TRUE(confirm_and_wait(again));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 2);

    BulkImportDialog other(db_, {bank()});
    other._load_file(workbook_of("別の月.xlsx", 3));
    prompts.clear();
    // The second row still equals a stored line, so duplicates may be asked about here. The check
    // is therefore limited to the repeat question.
    ASSERT_TRUE(start_and_wait(other));
    EXPECT_FALSE(prompts.has("question", "同じファイルが取込済みです"));
}

// An import stored before the values' digest was kept is still found by its
// data rows; an older digest table takes the new column at the next store.
TEST_F(ImportDialogTest, OlderDigestsKeepWorking) {
    const QString file = statement_csv();
    const tabrel::StatementDigests d = tabrel::statement_digests(file, 1);
    {
        auto db = Database::open(db_);
        tabrel::ImportSaver saver(db_);
        // Builds the digest table by hand in its older shape, without the columns for the values'
        // digest and the line keys. CREATE TABLE would fail if the table were there already, so
        // this has to come before the first store.
        db.exec("CREATE TABLE rawdata_data_digest (hist_id INTEGER PRIMARY KEY, pat_sheet_id INTEGER DEFAULT 0,"
                " data_sha256 TEXT DEFAULT '')");
        // 'x' can't equal the digest of the file, which leaves the data rows' digest as the one
        // way to find this import.
        db.execute("INSERT INTO rawdata_file_hist (id, pat_sheet_id, filename, sha256, loaded_at, total_rows)"
                   " VALUES (1, 4, 'old.csv', 'x', '2025/05/01 09:00:00', 2)");
        db.execute("INSERT INTO rawdata_data_digest VALUES (1, 4, ?)", {d.data});
    }
    const auto earlier = tabrel::find_earlier_import(db_, d.file, d.data, 4, d.values);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->loaded_at, "2025/05/01 09:00:00");
    // Without the data digest the old import must not be found, since it has no values' digest to
    // compare. Looking it up must also cope with the column not being there.
    EXPECT_FALSE(tabrel::find_earlier_import(db_, d.file, {}, 4, d.values));

    BulkImportDialog dlg(db_, {bank()});
    dlg._load_file(file);
    prompts.answer(true);
    ASSERT_TRUE(start_and_wait(dlg));
    EXPECT_TRUE(confirm_and_wait(dlg));
    // File and data digests are made useless on purpose, so a hit proves that the store just done
    // added the column and filled it.
    EXPECT_TRUE(tabrel::find_earlier_import(db_, "y", {}, 4, d.values));
}

// One sheet name holds a month and the other none, so the dialog should ask about 集計 alone.
// Cancelling that question must start no run; giving the date must leave the other sheet's date
// alone.
TEST_F(ImportDialogTest, SheetDatesAskedForUndatedSheetsOnly) {
    PatternMap pm = bank();
    pm.pattern.date_source = "sheet_name";
    BulkImportDialog dlg(db_, {pm});
    dlg._load_file(workbook("months.xlsx", {"2025年4月", "集計"}));

    QStringList labels;
    QString title;
    auto read_labels = [&](QDialog* d) {
        title = d->windowTitle();
        labels.clear();
        // Sheet names are shown in 「」, which tells their labels from the other texts of the
        // dialog.
        for (QLabel* l : d->findChildren<QLabel*>())
            if (l->text().startsWith("「")) labels << l->text();
    };
    orvane::test::on_next_modal([&](QDialog* d) {
        read_labels(d);
        d->reject();
    });
    click_start(dlg);
    EXPECT_EQ(title, "シートの日付を確認してください");
    EXPECT_EQ(labels, (QStringList{"「集計」"}));
    EXPECT_FALSE(dlg.running());
    EXPECT_FALSE(dlg.import_result().has_value());

    orvane::test::on_next_modal([&](QDialog* d) {
        d->findChild<QDateEdit*>()->setDate(QDate(2025, 5, 20));
        // The start button is looked up by its text and clicked, so the dialog's own way of
        // accepting is used. The single date field belongs to the single undated sheet.
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == "取込開始") b->click();
    });
    ASSERT_TRUE(start_and_wait(dlg));
    ASSERT_TRUE(dlg.import_result().has_value());
    QMap<QString, QDate> dates;
    for (const auto& l : dlg.import_result()->shiwake_lines) dates[l.source_sheet] = l.shi_date;
    // A name with year and month gives the first of that month. The 2025/04/05 written in the
    // sheets' date cells is not used for either sheet.
    EXPECT_EQ(dates.value("2025年4月"), QDate(2025, 4, 1));
    EXPECT_EQ(dates.value("集計"), QDate(2025, 5, 20));
}
#endif

// A statement of `rows` withdrawals, each its own line.
QByteArray long_statement(int rows) {
    // Row 0 is 2025/04/01, 100, ﾃｽﾄ0. Dates repeat after 28 rows and amounts after 977, so the
    // counter in the description is what keeps the rows apart. All are withdrawals, so all of them
    // convert.
    QByteArray text = "日付,入金,出金,摘要\n";
    for (int i = 0; i < rows; ++i)
        text += "2025/04/" + QByteArray::number(1 + i % 28).rightJustified(2, '0') + ",," +
                QByteArray::number(100 + i % 977) + ",ﾃｽﾄ" + QByteArray::number(i) + "\n";
    return text;
}

// What an import left in a database: its record, its digests and its lines
// as stored, past the ids and times the database gives.
QStringList stored_import(const QString& db_path) {
    auto db = Database::open(db_path);
    QStringList out;
    // Three queries are flattened into one list: the import record, its digests, then the lines.
    // loaded_at can be included because the clock is fixed, and the hist ids agree when both
    // databases are new.
    for (const char* sql :
         {"SELECT pat_sheet_id, filename, filesize, sha256, loaded_at, ok_count, dup_count, unconv_count, err_count,"
          " total_rows FROM rawdata_file_hist ORDER BY id",
          "SELECT hist_id, pat_sheet_id, data_sha256, value_sha256, hex(line_keys) FROM rawdata_data_digest"
          " ORDER BY hist_id",
          "SELECT rawdata_hist_id, pat_sheet_id, raw_row_index, compound_rule_id, compound_line_no, shi_date,"
          " kari_kanjo_name, kari_hojo_name, kasi_kanjo_name, kasi_hojo_name, kari_zei_kubun, kasi_zei_kubun,"
          " kingaku, tekiyo, tekiyo2, tekiyo3, source_sheet, sha256, status, unconv_reason FROM conv_shiwake"
          " ORDER BY id"}) {
        auto st = db.prepare(QString::fromUtf8(sql));
        while (st.step()) {
            QStringList row;
            for (int i = 0; i < st.column_count(); ++i) row << st.value(i).toString();
            out << row.join(u'|');
        }
    }
    return out;
}

// The store of a confirmed import runs off the window's thread: held midway,
// the window's events go on, the bar and the status count the lines stored
// and a second click starts no second store. Let go, it stores exactly what
// the store on the caller's thread stores, and the dialog ends as before.
TEST_F(ImportDialogTest, ConfirmStoresOffTheWindowsThread) {
    constexpr int kRows = 50'000;
    BulkImportDialog dlg(db_, {bank()});
    dlg.show();
    dlg._load_file(write_file("5万行.csv", long_statement(kRows)));
    ASSERT_TRUE(start_and_wait(dlg));
    ASSERT_EQ(dlg.import_result()->shiwake_lines.size(), kRows);
    // The same result stored on this thread, in a database of its own.
    const QString same = path("same.db");
    orvane::init_db(same);
    {
        // Works on a copy, so the dialog's own result is still whole when it is confirmed further
        // down.
        ImportResult r = *dlg.import_result();
        tabrel::drop_duplicates(r);
        tabrel::ImportSaver(same).save(r, 4);
    }

    Hold hold;
    int stores = 0;
    QObject::connect(&dlg, &BulkImportDialog::store_started, &dlg, [&](tabrel::ImportStore* s) {
        ++stores;
        // Held halfway through the lines.
        QObject::connect(
            s, &tabrel::ImportStore::progress, s,
            [&hold](int current, int, const QString&) {
                if (current < 50 || hold.reached.available() || hold.go.available()) return;
                hold.reached.release();
                held_until(hold.go);
            },
            Qt::DirectConnection);
    });
    QSignalSpy done(&dlg, &BulkImportDialog::import_done);
    int ticks = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start();
    QTest::mouseClick(dlg.confirm_button(), Qt::LeftButton);
    // Both hold as soon as the click returns. A store counts as running, although no import run is
    // under way.
    EXPECT_TRUE(dlg.storing());
    EXPECT_TRUE(dlg.running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.reached.available() > 0; }, 20000));
    // The ticks are counted from the moment the store is known to be held, so the ten that follow
    // can't come from the time before.
    const int held_at = ticks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= held_at + 10; }, 60000)) << "the window's events wait for the store";
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.status_label()->text().contains(u'/'); }, 60000));
    const QString status = dlg.status_label()->text();
    EXPECT_TRUE(status.startsWith("保存しています... ") && status.endsWith(QStringLiteral("/%1行").arg(kRows)))
        << status.toStdString();
    EXPECT_GE(dlg.progress_bar()->value(), 50);
    EXPECT_LT(dlg.progress_bar()->value(), 100);
    EXPECT_FALSE(dlg.confirm_button()->isEnabled());
    EXPECT_FALSE(dlg.start_button()->isEnabled());
    EXPECT_TRUE(dlg.stop_button()->isEnabled());
    // The button is disabled during the store, so three more presses must neither start another
    // store nor queue one for later. The count is checked again after the end.
    QTest::mouseDClick(dlg.confirm_button(), Qt::LeftButton);
    QTest::mouseClick(dlg.confirm_button(), Qt::LeftButton);
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(done.size(), 0);
    EXPECT_TRUE(dlg.isVisible());
    // One permit is enough, since reached stays available and the handler doesn't hold a second
    // time.
    hold.go.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.storing(); }, 60000));
    EXPECT_EQ(stores, 1);
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    const auto r = done[0][0].value<ImportResult>();
    EXPECT_EQ(r.shiwake_lines.size(), kRows);
    EXPECT_EQ(r.ok_count, kRows);
    const QStringList stored = stored_import(db_);
    // One import record, one digest row and 50,000 lines. The list is then compared in full with
    // the store done on the test's own thread.
    EXPECT_EQ(stored.size(), 2 + kRows);
    EXPECT_TRUE(stored == stored_import(same)) << "the lines differ from those the caller's thread stores";
}

// 中止 or closing while the store runs rolls the whole store back; a store
// that fails stores nothing either and is shown as any failure. Afterwards
// the result can be confirmed again; only a close ends the dialog.
TEST_F(ImportDialogTest, AStoreStoppedClosedOrFailedStoresNothing) {
    // hold stops the store midway so that 中止 or 閉じる can reach it; the failure case needs no hold,
    // because the database refuses the lines by itself.
    const struct {
        const char* name;
        bool hold;
        bool close;
        bool fail;
    } cases[] = {
        {"中止", true, false, false},
        {"閉じる", true, true, false},
        {"failure", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString db = path(QStringLiteral("%1.db").arg(c.name));
        orvane::init_db(db);
        BulkImportDialog dlg(db, {bank()});
        dlg.show();
        dlg._load_file(write_file("2千行.csv", long_statement(2000)));
        ASSERT_TRUE(start_and_wait(dlg));
        if (c.fail) {
            // Constructing the saver creates the tables, and the trigger needs conv_shiwake to
            // exist before it can be attached.
            tabrel::ImportSaver{db};  // the tables, for the trigger
            // ABORT undoes just the failing INSERT and leaves an open transaction standing.
            // Anything the store wrote before it goes away only if the store rolls back, which the
            // three empty tables below check.
            Database::open(db).exec("CREATE TRIGGER no_lines BEFORE INSERT ON conv_shiwake"
                                    " BEGIN SELECT RAISE(ABORT, 'ディスクがいっぱいです'); END");
        }
        Hold hold;
        QObject::connect(&dlg, &BulkImportDialog::store_started, &dlg, [&](tabrel::ImportStore* s) {
            if (c.hold) hold_at(hold, s, &tabrel::ImportStore::progress, QStringLiteral("保存しています"));
        });
        QSignalSpy done(&dlg, &BulkImportDialog::import_done);
        prompts.clear();
        QTest::mouseClick(dlg.confirm_button(), Qt::LeftButton);
        if (c.hold) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return hold.reached.available() > 0; }, 20000));
            if (c.close) QTest::mouseClick(dlg.close_button(), Qt::LeftButton);
            else QTest::mouseClick(dlg.stop_button(), Qt::LeftButton);
            // The request is shown at once, but the dialog stays open even for 閉じる: it may go only
            // after the store has ended and been rolled back.
            EXPECT_EQ(dlg.status_label()->text(), "中止しています...");
            EXPECT_TRUE(dlg.isVisible()) << "the dialog waits for the store to end";
            hold.go.release();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.storing(); }, 20000));
        QCoreApplication::processEvents();
        EXPECT_EQ(done.size(), 0);
        {
            auto con = Database::open(db);
            for (const char* table : {"rawdata_file_hist", "conv_shiwake", "rawdata_data_digest"}) {
                if (con.has_table(table))
                    EXPECT_EQ(con.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(), 0) << table;
            }
        }
        if (c.close) {
            // Closing ends the dialog as rejected, so there is nothing left to confirm again and
            // the remaining checks don't apply.
            EXPECT_EQ(dlg.result(), QDialog::Rejected);
            EXPECT_FALSE(dlg.isVisible());
            continue;
        }
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_TRUE(dlg.confirm_button()->isEnabled());
        EXPECT_TRUE(dlg.start_button()->isEnabled());
        EXPECT_FALSE(dlg.stop_button()->isEnabled());
        EXPECT_EQ(dlg.progress_bar()->value(), 0);
        if (c.fail) {
            EXPECT_EQ(dlg.status_label()->text(), "保存できませんでした（何も保存していません）");
            ASSERT_TRUE(prompts.has("warning", "エラー"));
            EXPECT_TRUE(prompts.last()->text.startsWith("操作を完了できませんでした。\n")) << prompts.last()->text.toStdString();
            EXPECT_TRUE(prompts.last()->text.contains("ディスクがいっぱいです")) << prompts.last()->text.toStdString();
            // With the trigger gone the cause of the failure is removed, and the same result can
            // be stored without another run.
            Database::open(db).exec("DROP TRIGGER no_lines");
        } else {
            EXPECT_EQ(dlg.status_label()->text(), "保存を中止しました（何も保存していません）");
            // A stop the user asked for is told in the status line and brings up no message box.
            EXPECT_TRUE(prompts.shown.isEmpty());
        }
        // Confirmed again, the whole import is stored once.
        EXPECT_TRUE(confirm_and_wait(dlg));
        // The spy has been listening since before the first attempt, so 1 means that the failed or
        // stopped store sent no signal of its own.
        EXPECT_EQ(done.size(), 1);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        auto con = Database::open(db);
        EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM rawdata_file_hist").toInt(), 1);
        EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 2000);
    }
}

}  // namespace

// A run's result describes the file, pattern and sheets it ran on: choosing
// another by any road withdraws it, and 取込確定 waits for a run of the new
// choice, which is then the one stored.
TEST_F(ImportDialogTest, AnotherChoiceAfterARunWithdrawsItsResult) {
    const QString april = statement_csv();
    const QString may = write_file("5月明細.csv", orvane::cp932::encode("日付,入金,出金,摘要\n"
                                                                       "2025/05/07,,2200,ﾃﾞﾝｷﾀﾞｲ\n"));
    PatternMap other = bank(5, "あおば信金");
    // One way of changing the choice after a run, with the file name and pattern id that must be
    // stored once the new choice has been run and confirmed.
    struct Road {
        const char* name;
        std::function<void(BulkImportDialog&)> choose;
        QString stored_file;
        qint64 stored_pattern;
    };
    // Returns nothing because the ASSERT macros return from the function they stand in, which
    // therefore has to be void.
    auto drop = [&](BulkImportDialog& dlg) {
        QMimeData md;
        md.setUrls({QUrl::fromLocalFile(may)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent ev(QPointF(5, 5), Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &ev);
        ASSERT_EQ(dlg.file_path(), may);
    };
    const std::vector<Road> roads = {
        {"drop", drop, "5月明細.csv", 4},
        {"browse",
         [&](BulkImportDialog& dlg) {
             // The queued answer stands in for the file picker that the browse button opens.
             prompts.answer(may);
             QTest::mouseClick(dlg.browse_button(), Qt::LeftButton);
         },
         "5月明細.csv", 4},
        {"paste",
         [&](BulkImportDialog& dlg) {
             QApplication::clipboard()->setText(may);
             QTest::keyClick(&dlg, Qt::Key_V, Qt::ControlModifier);
         },
         "5月明細.csv", 4},
        {"pattern", [&](BulkImportDialog& dlg) { dlg.pattern_combo()->setCurrentIndex(1); }, "4月明細.csv", 5},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Clears the rows of the road before, since the queries below read the file name and
        // pattern id without a condition and expect those of the current road.
        Database::open(db_).exec("DELETE FROM conv_shiwake; DELETE FROM rawdata_file_hist");
        BulkImportDialog dlg(db_, {bank(), other});
        dlg._load_file(april);
        ASSERT_TRUE(start_and_wait(dlg));
        ASSERT_TRUE(dlg.confirm_button()->isEnabled());
        ASSERT_EQ(dlg.result_view()->model()->rowCount(), 2);

        road.choose(dlg);
        EXPECT_FALSE(dlg.confirm_button()->isEnabled());
        EXPECT_FALSE(dlg.import_result().has_value());
        EXPECT_EQ(dlg.result_view()->model()->rowCount(), 0);
        EXPECT_TRUE(dlg.summary_label()->text().isEmpty());
        // Pressing the disabled button must not store the withdrawn result. Without this April's
        // lines could be stored while the window shows the new choice.
        QTest::mouseClick(dlg.confirm_button(), Qt::LeftButton);
        EXPECT_FALSE(dlg.storing());
        EXPECT_EQ(Database::open(db_).scalar("SELECT COUNT(*) FROM rawdata_file_hist").toInt(), 0);

        ASSERT_TRUE(start_and_wait(dlg));
        ASSERT_TRUE(dlg.confirm_button()->isEnabled());
        EXPECT_TRUE(confirm_and_wait(dlg));
        auto db = Database::open(db_);
        EXPECT_EQ(db.scalar("SELECT filename FROM rawdata_file_hist").toString(), road.stored_file);
        EXPECT_EQ(db.scalar("SELECT pat_sheet_id FROM rawdata_file_hist").toLongLong(), road.stored_pattern);
    }
}

#ifdef ORVANE_HAVE_XLSXWRITER
// A sheet ticked or unticked after a run: the result of the sheets before goes too.
TEST_F(ImportDialogTest, ASheetTickedAfterARunWithdrawsItsResult) {
    BulkImportDialog dlg(db_, {bank()});
    dlg._load_file(workbook("2sheets.xlsx", {"4月", "5月"}));
    ASSERT_EQ(dlg.sheet_boxes().size(), 2);
    ASSERT_TRUE(start_and_wait(dlg));
    ASSERT_TRUE(dlg.confirm_button()->isEnabled());
    // The result still holds lines of both sheets at this point. Confirming it after the change
    // would store a sheet that is no longer ticked.
    dlg.sheet_boxes()[1]->setChecked(false);
    EXPECT_FALSE(dlg.confirm_button()->isEnabled());
    EXPECT_FALSE(dlg.import_result().has_value());
    ASSERT_TRUE(start_and_wait(dlg));
    ASSERT_TRUE(dlg.import_result().has_value());
    EXPECT_EQ(sheets_of(*dlg.import_result()), QStringList{"4月"});
}
#endif

// A file chosen while the run of the one before still goes: that run is
// stopped and its lines never become the result.
TEST_F(ImportDialogTest, AFileChosenDuringARunDropsThatRun) {
    const QString may = write_file("5月明細.csv", orvane::cp932::encode("日付,入金,出金,摘要\n"
                                                                       "2025/05/07,,2200,ﾃﾞﾝｷﾀﾞｲ\n"));
    BulkImportDialog dlg(db_, {bank()});
    dlg._load_file(statement_csv());
    QPointer<tabrel::ImportWorker> started;
    // Changes the file from inside the signal, the earliest moment a run can be overtaken. The
    // dialog must cope with being told so while it is still starting the run.
    QObject::connect(&dlg, &BulkImportDialog::run_started, &dlg, [&](tabrel::ImportWorker* w) {
        started = w;
        dlg._load_file(may);  // before the run's thread has even started
    });
    QTest::mouseClick(dlg.start_button(), Qt::LeftButton);
    // The new file isn't run by itself: the dialog ends idle with the second file chosen and no
    // result, neither from the dropped run nor for the new file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.running() && dlg.start_button()->isEnabled(); }, 10000));
    EXPECT_FALSE(dlg.import_result().has_value());
    EXPECT_FALSE(dlg.confirm_button()->isEnabled());
    EXPECT_EQ(dlg.file_path(), may);
}
