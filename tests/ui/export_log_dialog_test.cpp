/*
 * Checks the two dialogs that show what has been exported: the history list and the electronic
 * ledger search. A test writes log rows into a fresh client database, opens a dialog on that path,
 * and reads the result back through the table's model, the count label and the messages captured
 * in prompts. Rows go in before the dialog is built, because both dialogs load when constructed.
 * The search dialog then queries again on each press of its button. The last test reaches both
 * through the main window's actions instead of building them directly.
 */
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/export_log.h"
#include "orvane/ui/denshi_search_dialog.h"
#include "orvane/ui/export_log_dialog.h"
#include "orvane/ui/main_window.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;
namespace el = orvane::export_log;

namespace {

class ExportLogDialogsTest : public test::TestEnv {
protected:
    // Every test starts with an initialised but empty client.db. The connection from init_db is
    // closed at once, so each test and dialog opens its own.
    void SetUp() override {
        TestEnv::SetUp();
        db = path("client.db");
        init_db(db).close();
    }
    // Looks a widget up by type and object name, so renaming a widget in a dialog breaks these
    // tests. EXPECT is used because gtest's ASSERT macros return without a value and cannot appear
    // in a function that returns one.
    template <typename T>
    static T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Reads display text from the model, not the painted view, so it also works on a dialog that
    // has not been shown.
    static QStringList row_texts(QTableView* t, int row) {
        QStringList out;
        for (int c = 0; c < t->model()->columnCount(); ++c) out << t->model()->index(row, c).data().toString();
        return out;
    }
    static QStringList column(QTableView* t, int col) {
        QStringList out;
        for (int r = 0; r < t->model()->rowCount(); ++r) out << t->model()->index(r, col).data().toString();
        return out;
    }
    static QStringList headers(QTableView* t) {
        QStringList out;
        for (int c = 0; c < t->model()->columnCount(); ++c)
            out << t->model()->headerData(c, Qt::Horizontal).toString();
        return out;
    }
    // visualRect gives usable coordinates only for a laid-out row within the viewport, so show the
    // dialog and wait for exposure before calling this.
    static void double_click(QTableView* t, int row, int col) {
        const QRect r = t->visualRect(t->model()->index(row, col));
        // A double click is a press and release followed by one more press.
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Leaving image out stores an empty image_path, which the search dialog treats as a row with
    // no evidence.
    static QVariantMap entry(const QString& date, double amount, const QString& partner,
                             const QString& image = {}) {
        return {{"txn_date", date}, {"amount", amount}, {"partner", partner}, {"image_path", image}};
    }
    void click_search(DenshiSearchDialog& dlg) {
        QTest::mouseClick(child<QPushButton>(dlg, "search_button"), Qt::LeftButton);
    }
    QString db;
};

}  // namespace

TEST_F(ExportLogDialogsTest, HistoryListsRowsNewestFirst) {
    {
        // The inner block ends this connection's life before the dialog reads the file.
        sql::Database con = connect(db);
        el::record(con, "領収書", "領収書", "r1.csv", 3, 12345.6);
        el::record(con, "通帳", "みずほ普通", "b1.csv", 12, 0);
    }
    ExportLogDialog dlg(db);
    EXPECT_EQ(dlg.windowTitle(), QString("過去ログ（書出済み帳票の履歴）"));
    auto* t = child<QTableView>(dlg, "log_table");
    EXPECT_EQ(headers(t), (QStringList{"書出日時", "区分", "対象", "ファイル名", "行数", "金額"}));
    ASSERT_EQ(t->model()->rowCount(), 2);
    // mid(1) drops the export time, which differs on each run. An amount of 0 is shown as "0", not
    // left blank.
    EXPECT_EQ(row_texts(t, 0).mid(1), (QStringList{"通帳", "みずほ普通", "b1.csv", "12", "0"}));
    // The fraction is cut off, not rounded: 12345.6 appears as 12,345, where rounding would give
    // 12,346.
    EXPECT_EQ(row_texts(t, 1).mid(1), (QStringList{"領収書", "領収書", "r1.csv", "3", "12,345"}));
    // The role may also carry a vertical flag, so only the AlignRight bit is compared.
    EXPECT_EQ(t->model()->index(0, 5).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));
    EXPECT_FALSE(t->model()->flags(t->model()->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(t->verticalHeader()->isHidden());
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// A row that holds a whole path (as earlier package exports stored it) shows
// the file's name, and at the dialog's own size 行数 and 金額 are in sight.
TEST_F(ExportLogDialogsTest, LongPathsLeaveTheAmountInSight) {
    {
        sql::Database con = connect(db);
        el::record(con, "Excel/CSV仕訳", "Excel/CSV仕訳",
                   "/home/office/ドキュメント/顧客先データ/みどり商店/弥生取込/2025年6月分_みどり銀行_普通預金_弥生インポート用.csv",
                   24, 1234567);
    }
    ExportLogDialog dlg(db);
    dlg.show();
    // Column positions and the viewport width settle only once the window is laid out, so the
    // geometry checks below must follow this wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* t = child<QTableView>(dlg, "log_table");
    EXPECT_EQ(row_texts(t, 0).mid(3), (QStringList{"2025年6月分_みどり銀行_普通預金_弥生インポート用.csv", "24", "1,234,567"}));
    QHeaderView* hh = t->horizontalHeader();
    // A column is fully in sight when its left edge plus its width does not pass the viewport's
    // right edge.
    for (int c : {4, 5})
        EXPECT_LE(hh->sectionViewportPosition(c) + hh->sectionSize(c), t->viewport()->width()) << c;
    // Without this, a 金額 column squeezed too narrow for its digits would still pass the check
    // above.
    EXPECT_GE(hh->sectionSize(5), t->fontMetrics().horizontalAdvance("1,234,567"));
}

TEST_F(ExportLogDialogsTest, UnreadableDatabaseWarnsInsteadOfLookingEmpty) {
    // SQLite rejects a file that lacks its header, so this path exists and opens as a file but
    // fails when read as a database.
    const QString broken = write_file("broken.db", "this is not a database file, only text that is long enough");
    {
        ExportLogDialog dlg(broken);
        EXPECT_EQ(child<QTableView>(dlg, "log_table")->model()->rowCount(), 0);
        // ASSERT stops here if nothing was captured, since the next lines index the first entry.
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, QString("warning"));
        EXPECT_EQ(prompts.shown[0].title, QString("過去ログ"));
        EXPECT_TRUE(prompts.shown[0].text.startsWith("読み込めませんでした:\n"));
    }
    // Drops the history dialog's warning so that the count of one below belongs to the search
    // dialog alone.
    prompts.clear();
    DenshiSearchDialog dlg(broken);
    EXPECT_EQ(child<QLabel>(dlg, "count_label")->text(), QString("0 件"));
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QString("warning"));
    EXPECT_EQ(prompts.shown[0].title, QString("電子帳簿 検索"));
    EXPECT_TRUE(prompts.shown[0].text.startsWith("読み込めませんでした:\n"));
}

TEST_F(ExportLogDialogsTest, SearchShowsEverythingFirstThenFiltersByTheTypedCriteria) {
    QVariantMap inv = entry("2025-05-10", 80000, "ABC株式会社");
    inv.insert({{"invoice_no", "T1234567890123"}, {"qualified", 1}, {"kanjo", "仕入高"}, {"tekiyo", "5月分"}});
    el::record_denshi(db, "領収書", "r.csv",
                      {entry("2025-05-01", 1000, "セブンイレブン"), entry("2025-05-03", 1234.5, "ローソン"),
                       entry("2025-05-01", 500, "セブン商事")});
    el::record_denshi(db, "請求書（支払）", "p.csv", {inv});

    DenshiSearchDialog dlg(db);
    EXPECT_EQ(dlg.windowTitle(), QString("電子帳簿 検索（電子帳簿保存法）"));
    auto* t = child<QTableView>(dlg, "result_table");
    EXPECT_EQ(headers(t), (QStringList{"取引年月日", "取引金額", "取引先", "区分", "登録番号", "適格", "勘定科目",
                                       "摘要", "CSV", "証憑"}));
    EXPECT_EQ(child<QLabel>(dlg, "count_label")->text(), QString("4 件"));
    // Newest date first. The two records of 2025-05-01 come out with the later recorded one,
    // セブン商事, ahead of セブンイレブン.
    EXPECT_EQ(column(t, 2), (QStringList{"ABC株式会社", "ローソン", "セブン商事", "セブンイレブン"}));
    EXPECT_EQ(row_texts(t, 0), (QStringList{"2025-05-10", "80,000", "ABC株式会社", "請求書（支払）",
                                            "T1234567890123", "適格", "仕入高", "5月分", "p.csv", ""}));
    EXPECT_EQ(row_texts(t, 1)[1], QString("1,234"));
    // This entry has no qualified key, and such a record reads 区分記載; the invoice with qualified
    // set to 1 reads 適格.
    EXPECT_EQ(row_texts(t, 1)[5], QString("区分記載"));

    // Bounds include their ends: a minimum of 1,000 keeps the 1000 record and drops 500, and a
    // maximum of 1,234.5 keeps the 1234.5 one. Commas, outer spaces and dates such as 2025/5/1 are
    // accepted, and a minimum of "abc" counts as no minimum. The partner matches on part of the
    // name, so セブン finds two.
    const struct {
        const char *from, *to, *min, *max, *partner, *category;
        QStringList partners;
    } cases[] = {
        {"", "", "1,000", "", "", "（すべて）", {"ABC株式会社", "ローソン", "セブンイレブン"}},
        {"", "", "abc", " 1,234.5 ", "", "（すべて）", {"ローソン", "セブン商事", "セブンイレブン"}},
        {" 2025/5/1 ", "2025/5/3", "", "", "", "（すべて）", {"ローソン", "セブン商事", "セブンイレブン"}},
        {"", "", "", "", " セブン ", "（すべて）", {"セブン商事", "セブンイレブン"}},
        {"", "", "", "", "", "請求書（支払）", {"ABC株式会社"}},
        {"", "", "", "", "", "通帳", {}},
    };
    // Every field is set in each round, because the same dialog is reused and a criterion left
    // from the previous case would narrow the next.
    for (const auto& c : cases) {
        child<QLineEdit>(dlg, "date_from_edit")->setText(c.from);
        child<QLineEdit>(dlg, "date_to_edit")->setText(c.to);
        child<QLineEdit>(dlg, "amount_min_edit")->setText(c.min);
        child<QLineEdit>(dlg, "amount_max_edit")->setText(c.max);
        child<QLineEdit>(dlg, "partner_edit")->setText(c.partner);
        child<QComboBox>(dlg, "category_combo")->setCurrentText(c.category);
        click_search(dlg);
        EXPECT_EQ(column(t, 2), c.partners) << c.from << c.min << c.partner << c.category;
        EXPECT_EQ(child<QLabel>(dlg, "count_label")->text(), QString("%1 件").arg(c.partners.size()));
    }
    // Neither the unreadable amount nor the search with no hits raises a message.
    EXPECT_TRUE(prompts.shown.isEmpty());
}

// A June search finds the records logged in either date form (an edited
// passbook date held YYYY/MM/DD) and shows them all in one form, by date.
TEST_F(ExportLogDialogsTest, AMonthsSearchFindsRecordsOfBothDateForms) {
    el::record_denshi(db, "通帳", "b.csv", {entry("2025/06/05", 660, "電気代"), entry("2025-06-20", 5000, "振込")});
    {
        sql::Database con = connect(db);
        // Direct inserts put the slash form in the column as it is. The first two dates are the
        // ends of June and the last two lie one day outside. The partner repeats the stored date,
        // so the result shows which record was found.
        for (const char* d : {"2025/06/30", "2025/06/01", "2025/07/01", "2025/05/31"})
            con.execute("INSERT INTO denshi_log (txn_date, amount, partner, category) VALUES (?, 1, ?, '通帳')",
                        {QString::fromUtf8(d), QString::fromUtf8(d)});
    }
    DenshiSearchDialog dlg(db);
    auto* t = child<QTableView>(dlg, "result_table");
    child<QLineEdit>(dlg, "date_from_edit")->setText("2025-06-01");
    child<QLineEdit>(dlg, "date_to_edit")->setText("2025/6/30");
    click_search(dlg);
    // Comparing the stored text would fail here: "/" sorts after "-", so 2025/06/30 would fall
    // beyond an upper bound of 2025-06-30.
    EXPECT_EQ(column(t, 0), (QStringList{"2025-06-30", "2025-06-20", "2025-06-05", "2025-06-01"}));
    EXPECT_EQ(column(t, 2), (QStringList{"2025/06/30", "振込", "電気代", "2025/06/01"}));
    EXPECT_EQ(child<QLabel>(dlg, "count_label")->text(), QString("4 件"));
}

// A refund an older version logged as −3,300 is found by 3,000〜4,000 and
// shown as the file wrote it.
TEST_F(ExportLogDialogsTest, AnOldNegativeRefundIsFoundAndShownAsWritten) {
    connect(db).execute("INSERT INTO denshi_log (txn_date, amount, partner, category) VALUES "
                        "('2025-06-09', -3300, '文具店', 'クレジット'), ('2025-06-02', 5500, '文具店', 'クレジット')");
    DenshiSearchDialog dlg(db);
    auto* t = child<QTableView>(dlg, "result_table");
    // The range applies to the amount without its sign: -3300 counts as 3300 and lies within 3,000
    // to 4,000, while 5500 is above it.
    child<QLineEdit>(dlg, "amount_min_edit")->setText("3,000");
    child<QLineEdit>(dlg, "amount_max_edit")->setText("4,000");
    click_search(dlg);
    EXPECT_EQ(column(t, 0), QStringList{"2025-06-09"});
    EXPECT_EQ(column(t, 1), QStringList{"3,300"});
}

TEST_F(ExportLogDialogsTest, DoubleClickOpensOnlyExistingEvidenceFiles) {
    const QString png = write_file("img/receipt.png", "png");
    // The upper-case extension checks that file types are matched regardless of case.
    const QString pdf_upper = write_file("img/scan.PDF", "pdf");
    const QString script = write_file("img/run.sh", "#!/bin/sh");
    // A directory with an image's name: it exists and its extension fits, yet it must be refused
    // because it is not a file.
    QDir().mkpath(path("img/folder.png"));
    const QString gone = path("img/deleted.jpg");
    // newest date first: one row per case below, in this order
    el::record_denshi(db, "クレジット", "c.csv",
                      {entry("2025-05-06", 1, "png", png), entry("2025-05-05", 1, "pdf", pdf_upper),
                       entry("2025-05-04", 1, "none"), entry("2025-05-03", 1, "gone", gone),
                       entry("2025-05-02", 1, "script", script), entry("2025-05-01", 1, "dir", path("img/folder.png"))});

    const QString no_evidence = "この行には証憑（画像）が紐づいていません。\n"
                                "クレジット・通帳は、CSV出力し直すと証憑（明細画像）が紐づきます。";
    const struct {
        const char* kind;  // empty: opened
        QString text;
        QString opened;
    } cases[] = {
        {"", {}, png},
        {"", {}, pdf_upper},
        {"information", no_evidence, {}},
        {"warning", "証憑ファイルが見つかりません:\n" + gone, {}},
        {"warning", "開けませんでした:\n" + script, {}},
        {"warning", "開けませんでした:\n" + path("img/folder.png"), {}},
    };
    DenshiSearchDialog dlg(db);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    auto* t = child<QTableView>(dlg, "result_table");
    // The loop uses the case index as the row number, so a different row count would pair cases
    // with the wrong rows.
    ASSERT_EQ(t->model()->rowCount(), int(std::size(cases)));
    // 開く appears wherever a path is stored, even for the deleted file and the script. Whether it
    // can be opened is decided only on the double click.
    EXPECT_EQ(column(t, 9), (QStringList{"開く", "開く", "", "開く", "開く", "開く"}));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(i);
        prompts.clear();
        opener.opened.clear();
        double_click(t, i, i % 2 == 0 ? 0 : 7);  // any cell of the row
        if (!*cases[i].kind) {
            EXPECT_TRUE(prompts.shown.isEmpty());
            // Exactly one, so the plain click that begins the double click must not open the file
            // as well.
            ASSERT_EQ(opener.opened.size(), 1);
            EXPECT_EQ(opener.opened[0].toLocalFile(), cases[i].opened);
        } else {
            EXPECT_TRUE(opener.opened.isEmpty());
            ASSERT_EQ(prompts.shown.size(), 1);
            EXPECT_EQ(prompts.shown[0].kind, QString(cases[i].kind));
            EXPECT_EQ(prompts.shown[0].title, QString("証憑"));
            EXPECT_EQ(prompts.shown[0].text, cases[i].text);
        }
    }
}

TEST_F(ExportLogDialogsTest, MainWindowOpensBothDialogsForTheOpenClient) {
    ClientSettings cs;
    cs.client_name = "田中商店";
    ClientSettingsRepository(db).save(cs);
    el::record_path(db, "通帳", "みずほ普通", "b1.csv", 2);
    el::record_denshi(db, "通帳", "b1.csv", {entry("2025-05-01", 10, "振込")});
    MainWindow w;
    w.open_db(db);
    // Discards whatever opening the client may have prompted, so the final check covers only the
    // two dialogs.
    prompts.clear();

    // -1 is no possible row count, so it survives if the wrong dialog appears or its table is not
    // found.
    int history_rows = -1, found_rows = -1;
    // Must be queued before the trigger, which does not return while the modal dialog is open.
    test::on_next_modal([&](QDialog* d) {
        if (auto* t = d->findChild<QTableView*>("log_table"); t && qobject_cast<ExportLogDialog*>(d))
            history_rows = t->model()->rowCount();
        // Runs outside the if, so even an unexpected dialog is closed and the test does not hang.
        d->reject();
    });
    w.act_log->trigger();
    test::on_next_modal([&](QDialog* d) {
        if (auto* t = d->findChild<QTableView*>("result_table"); t && qobject_cast<DenshiSearchDialog*>(d))
            found_rows = t->model()->rowCount();
        d->reject();
    });
    w.act_denshi->trigger();
    EXPECT_EQ(history_rows, 1);
    EXPECT_EQ(found_rows, 1);
    EXPECT_TRUE(prompts.shown.isEmpty());
}
