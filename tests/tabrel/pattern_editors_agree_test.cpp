/*
 * Sets up one card statement in three pattern editors by driving their widgets, then converts the
 * same CSV with each saved pattern and compares the journal lines. The fixture supplies the
 * temporary database, the statement and lookups by object name. Each editor leaves its pattern in
 * client.db, and its id comes from a signal or from the save made beforehand; convert reads the
 * pattern back from the database by that id. The account masters have to be in place before an
 * editor opens. A second test checks the opening size of two of the editors.
 */
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/support/test_env.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using tabrel::ImportPattern;
using tabrel::KamokuSearchEdit;

namespace {

class ThreeEditorsTest : public orvane::test::TestEnv {
protected:
    QString db() const { return path("client.db"); }

    // Creates just the two master tables and the accounts the statement needs. The sub-account カード
    // hangs on 未払金 through kanjo_id 3. The account rows carry fixed ids, so a second call on the
    // same file would collide with their primary keys.
    void make_masters() const {
        auto con = orvane::sql::Database::open(db());
        con.exec("CREATE TABLE IF NOT EXISTS mst_kamoku(id INTEGER PRIMARY KEY, kanjo_name TEXT UNIQUE,"
                 " taishaku_kubun TEXT, display_order INTEGER, is_valid INTEGER DEFAULT 1)");
        con.exec("CREATE TABLE IF NOT EXISTS mst_hojo_kamoku(id INTEGER PRIMARY KEY, kanjo_id INTEGER,"
                 " parent_kanjo TEXT DEFAULT '', hojo_name TEXT, display_order INTEGER, is_valid INTEGER DEFAULT 1)");
        con.exec("INSERT INTO mst_kamoku VALUES (1,'普通預金','資産',1,1),(2,'消耗品費','費用',2,1),"
                 "(3,'未払金','負債',3,1)");
        con.exec("INSERT INTO mst_hojo_kamoku (kanjo_id, hojo_name, display_order, is_valid) VALUES"
                 " (3,'カード',1,1)");
    }
    // A card statement in code page 932: date, shop, amount, memo, and a total row.
    QString card_csv() const {
        // The amount 1,200 is quoted because its comma would otherwise split the field and shift
        // the memo by one column. The last row has 合計 where the others have a date, and its 6060
        // is 3980 + 1200 + 880.
        return write_file("card.csv", orvane::cp932::encode("利用日,利用店名,利用金額,備考\n"
                                                           "2025/04/01,ＡＢＣストア,3980,\n"
                                                           "2025/04/03,東西電鉄,\"1,200\",定期\n"
                                                           "2025/04/05,書店　丸善,880,\n"
                                                           "合計,,6060,\n"));
    }

    // A name that is not found is recorded as a failure and comes back as null; the test itself
    // runs on.
    template <class T>
    static T* w(QWidget& d, const char* name) {
        T* x = d.findChild<T*>(name);
        EXPECT_NE(x, nullptr) << name;
        return x;
    }
    static void click(QWidget& d, const char* name) {
        if (auto* b = w<QPushButton>(d, name)) b->click();
    }
    // A real click on a column's header section.
    static void click_header(QWidget& d, const char* table, int col) {
        // sectionViewportPosition counts from the header's viewport, so the click is sent to the
        // viewport and not to the header itself. The point is the middle of the section, away from
        // the edges where a drag resizes it.
        QHeaderView* h = w<QTableWidget>(d, table)->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(col) + h->sectionSize(col) / 2, h->height() / 2));
    }
    // Polls the question label for up to 60 seconds while events keep running. Only the start of
    // the text is compared, so the label may go on after it. False means the time ran out; callers
    // assert on it because their next input belongs to that question.
    static bool asks(QWidget& d, const char* start) {
        return QTest::qWaitFor([&] { return w<QLabel>(d, "wiz_question")->text().startsWith(QString::fromUtf8(start)); },
                               60000);
    }

    // Reads the patterns afresh from the database, so it sees what an editor saved and not what it
    // holds in memory. An unknown id is a failure and yields a default pattern.
    ImportPattern stored(qint64 id) const {
        for (const ImportPattern& p : tabrel::PatternRepository(db()).load_all())
            if (p.id == id) return p;
        ADD_FAILURE() << "no pattern " << id;
        return {};
    }
    // As the Excel/CSV tab converts: the pattern with its enabled description rules.
    QList<tabrel::ShiwakeLine> convert(qint64 id, const QString& file) const {
        // The description rules are stored apart from the pattern, so they are appended to the map
        // here, before the importer is constructed from it.
        tabrel::PatternMap pm = tabrel::to_pattern_map(stored(id));
        for (const tabrel::TekiyoRule& r : tabrel::TekiyoRuleRepository(db()).load_all(id))
            if (r.enabled) pm.tekiyo_rules << r.to_dict();
        tabrel::ExcelImporter importer(pm);
        return importer.apply_pattern(tabrel::ExcelImporter::load_file(file));
    }
};

// One card statement set up alike in the wizard, the full editor and the settings-list editor:
// all three patterns give the same lines.
TEST_F(ThreeEditorsTest, TheSameSettingsConvertAlikeInEveryEditor) {
    make_masters();
    const QString csv = card_csv();

    // Stays 0 unless the wizard emits pattern_saved, which the assertion after the block detects.
    // It is declared outside the block because the slot writes to it by reference and the dialog
    // is gone afterwards.
    qint64 wizard_id = 0;
    {
        tabrel::ExcelPatternWizardDialog d(db());
        d.show();
        QObject::connect(&d, &tabrel::ExcelPatternWizardDialog::pattern_saved, [&](qint64 id) { wizard_id = id; });
        w<QLineEdit>(d, "name_edit")->setText("カード（ウィザード）");
        click(d, "next_button");
        // The answer is queued before the click that asks for the file, since the click handler
        // uses it at once.
        prompts.answer(csv);
        click(d, "file_button");
        click(d, "next_button");
        click_header(d, "p2_data_table", 0);
        click(d, "wiz_next_button");
        w<QRadioButton>(d, "amount_one_col_radio")->click();  // the amount step asks first
        click_header(d, "p2_data_table", 2);
        // The account may be typed only once the wizard has reached this question, so the test
        // waits for it after the click on the amount column.
        ASSERT_TRUE(asks(d, "デフォルトの借方科目"));
        w<KamokuSearchEdit>(d, "wiz_kanjo_edit")->setText("消耗品費");
        click(d, "wiz_next_button");
        // The same edit field serves both questions: first it took the debit account, now it takes
        // the credit account with its sub-account.
        w<KamokuSearchEdit>(d, "wiz_kanjo_edit")->setText("未払金");
        w<KamokuSearchEdit>(d, "wiz_hojo_edit")->setText("カード");
        click(d, "wiz_next_button");
        click_header(d, "p2_data_table", 1);
        // Without this wait the click on column 3 could still count as an answer to the previous
        // question. That column ends up in tekiyo2.
        ASSERT_TRUE(asks(d, "貸方摘要"));
        click_header(d, "p2_data_table", 3);
        click(d, "next_button");
        ASSERT_EQ(d.result(), QDialog::Accepted);
    }
    ASSERT_GT(wizard_id, 0);

    ImportPattern blank;
    blank.name = "カード（編集画面）";
    // This editor is opened on an existing pattern, so a blank one with just a name is saved first
    // to obtain an id.
    const qint64 full_id = tabrel::PatternRepository(db()).save(blank);
    {
        tabrel::ExcelImportPatternDialog d(db(), full_id);
        d.show();
        click(d, "card_single");
        prompts.answer(csv);
        click(d, "open_file_button");
        click_header(d, "excel_preview", 0);
        // A fixed wait follows each column click here, so that the next input meets the next step;
        // the account steps move on through wiz_next_button instead.
        QTest::qWait(800);
        click_header(d, "excel_preview", 2);
        QTest::qWait(800);
        w<KamokuSearchEdit>(d, "wiz_kanjo")->setText("消耗品費");
        click(d, "wiz_next_button");
        w<KamokuSearchEdit>(d, "wiz_kanjo")->setText("未払金");
        w<KamokuSearchEdit>(d, "wiz_hojo")->setText("カード");
        click(d, "wiz_next_button");
        click_header(d, "excel_preview", 1);
        QTest::qWait(800);
        click_header(d, "excel_preview", 3);
        QTest::qWait(800);
        click(d, "ok_button");
    }

    qint64 list_id = 0;
    {
        tabrel::SetteiListEditorDialog e(db());
        e.show();
        QObject::connect(&e, &tabrel::SetteiListEditorDialog::pattern_saved,
                         [&](const ImportPattern& p) { list_id = p.id; });
        w<QLineEdit>(e, "name_edit")->setText("カード（設定一覧）");
        prompts.answer(csv);
        click(e, "file_button");
        auto* pv = w<QTableWidget>(e, "preview_table");
        // This editor works the other way round: a cell of the column is selected first, then a
        // button gives the column its role. visualItemRect is in viewport coordinates, hence the
        // click on the viewport.
        const auto pick = [&](int col, const char* assign) {
            QTest::mouseClick(pv->viewport(), Qt::LeftButton, {}, pv->visualItemRect(pv->item(1, col)).center());
            click(e, assign);
        };
        pick(0, "assign_date");
        pick(2, "assign_amount");
        pick(1, "assign_tekiyo");
        pick(3, "assign_tekiyo2");
        w<KamokuSearchEdit>(e, "kari_kanjo_edit")->setText("消耗品費");
        w<KamokuSearchEdit>(e, "kasi_kanjo_edit")->setText("未払金");
        w<KamokuSearchEdit>(e, "kasi_hojo_edit")->setText("カード");
        // The entered accounts and columns are added to the pattern before save_button stores it.
        click(e, "add_button");
        click(e, "save_button");
    }
    ASSERT_GT(list_id, 0);

    // The wizard's lines serve as the reference. As the other two lists must equal them, the
    // checks on single fields below need to look at one list only.
    const QList<tabrel::ShiwakeLine> lines = convert(wizard_id, csv);
    EXPECT_EQ(lines, convert(full_id, csv));
    EXPECT_EQ(lines, convert(list_id, csv));
    ASSERT_EQ(lines.size(), 3);  // the total row is no entry
    EXPECT_EQ(lines[1].shi_date, QDate(2025, 4, 3));
    EXPECT_EQ(lines[1].kari_kanjo_name, "消耗品費");
    EXPECT_EQ(lines[1].kasi_kanjo_name, "未払金");
    EXPECT_EQ(lines[1].kasi_hojo_name, "カード");
    // a use is a taxed purchase; the card's side is outside tax
    EXPECT_EQ(lines[1].kari_zei_kubun, "課税仕入");
    EXPECT_EQ(lines[1].kasi_zei_kubun, "対象外");
    // The text "1,200" has to arrive as the number 1200, without its thousands separator.
    EXPECT_EQ(lines[1].kingaku, 1200);
    EXPECT_EQ(lines[1].tekiyo, "東西電鉄");
    EXPECT_EQ(lines[1].tekiyo2, "定期");
    EXPECT_EQ(lines[2].tekiyo, "書店　丸善");
    EXPECT_EQ(lines[2].kingaku, 880);
}

}  // namespace

// The pattern editors a user reaches from either window open within the
// screen (here the offscreen 800 × 600), so their 保存 and キャンセル are on
// it without a resize, and fit a screen of 1280 × 720.
TEST_F(ThreeEditorsTest, TheEditorsOpenWithinTheScreen) {
    make_masters();
    tabrel::ExcelImportPatternDialog full(db());
    tabrel::SetteiListEditorDialog list(db());
    for (QWidget* d : {static_cast<QWidget*>(&full), static_cast<QWidget*>(&list)}) {
        // Both dialogs pass through the same checks, so the window title tells in a failure
        // message which one it was.
        SCOPED_TRACE(d->windowTitle().toStdString());
        const QSize room = d->screen()->availableGeometry().size();
        // A dialog may be larger than the available area only where its layout needs that much:
        // with 800 available and a minimum of 700 the limit is 800, with a minimum of 900 it is
        // 900.
        EXPECT_LE(d->width(), std::max(room.width(), d->minimumSizeHint().width()));
        EXPECT_LE(d->height(), std::max(room.height(), d->minimumSizeHint().height()));
        // 680 leaves 40 pixels of a 720 pixel high screen for the window frame and the like.
        EXPECT_LE(d->minimumSizeHint().height(), 680);
    }
}
