/*
 * Tests inline editing of journal lines at its separate layers: the lookups and single-cell writes
 * against a temporary client database, the table view's keyboard moves over an in-memory model,
 * the delegate that builds and reads cell editors, and the account search box. The database
 * fixture opens a new connection for each insert or read, so the checks see what the tested
 * functions left in the file. The delegate fixture builds on it, because account lists come from
 * that database while cell values stay in a model. Nothing here joins the delegate to the cell
 * writes, so each layer's trimming and parsing rules are checked apart.
 */
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"

#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"
#include "tests/support/typing.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDoubleValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTest>

using orvane::sql::Database;
using tabrel::CompoundHint;
using tabrel::JournalGrid;
using tabrel::JournalInlineDelegate;
using tabrel::KamokuSearchEdit;
using tabrel::commit_cell;

namespace {

// A client database made by init_db, with a small master of our own.
class GridEditTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // The fixed clock has to be in place before a cell is committed, because the tests compare
        // updated_at with an exact time.
        orvane::set_clock(&clock_);
        Database db = orvane::init_db(db_path());
        // Display orders run against the ids, so a list sorted by id would differ from the
        // expected one. The invalid account has order -1, and the closed and blank sub-accounts
        // have order 0, so each would come at the front of its list if the filter let it through.
        db.exec(
            "DELETE FROM mst_hojo_kamoku; DELETE FROM mst_kamoku;"
            "INSERT INTO mst_kamoku(id, kanjo_name, taishaku_kubun, display_order, is_valid) VALUES"
            " (1, '消耗品費', '費用', 2, 1), (2, '売上高', '収益', 1, 1),"
            " (3, '普通預金', '資産', 0, 1), (4, '旧科目', '費用', -1, 0), (5, '無分類', '', 3, 1);"
            "INSERT INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) VALUES"
            " (3, 'みずほ', 2, 1), (3, 'りそな', 1, 1), (3, '閉鎖口座', 0, 0),"
            " (1, '事務用品', 0, 1), (4, 'Aux', 0, 1), (1, '', 0, 1);");
    }
    // clock_ is a member of the fixture and dies with it, so the global pointer is cleared here
    // before it can dangle.
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    QString db_path() const { return path("client.db"); }

    // Inserts a line with a known state: amount 500, description 元 and an empty updated_at. A
    // refused edit must leave exactly these values, and a later timestamp proves a write. The id
    // is read on the same connection as the insert, since SQLite keeps the last row id per
    // connection.
    qint64 add_line(qint64 hist, qint64 row, qint64 compound, const QString& date = "2025/04/01") {
        Database db = Database::open(db_path());
        db.execute("INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id,"
                   " shi_date, kingaku, tekiyo, updated_at) VALUES(?, ?, ?, ?, 500, '元', '')",
                   {hist, row, compound, date});
        return db.last_insert_id();
    }
    // Reads one field through a new connection. The id is bound as a parameter, but SQL cannot
    // bind a column name, so that goes into the text.
    QVariant value(qint64 id, const QString& column) {
        Database db = Database::open(db_path());
        // column is one of the test's own constants
        return db.scalar(QStringLiteral("SELECT %1 FROM conv_shiwake WHERE id = ?").arg(column), {id});
    }

    orvane::test::FixedClock clock_;
};

TEST_F(GridEditTest, DefaultTaxFollowsTheAccountClassAndName) {
    // A master taken from the accounting product's data holds no class.
    {
        // The inner block ends this connection's life before the lookups below open the file
        // themselves.
        Database db = Database::open(db_path());
        db.exec("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order) VALUES"
                " ('水道光熱費', '', 4), ('預り金', NULL, 5), ('給与手当', '', 6), ('雑収入', '', 7)");
    }
    // A filled class decides alone: 費用 gives 課税仕入, 収益 gives 課税売上 and 資産 gives 対象外. With an empty
    // or NULL class the name decides, so 給与手当 and 預り金 are 対象外 and 雑収入 is 課税売上, while a name with
    // no such hint, 無分類, ends as 課税仕入. A name absent from the master, or an empty one, gives 対象外.
    const std::pair<const char*, const char*> cases[] = {
        {"消耗品費", "課税仕入"}, {"売上高", "課税売上"},   {"普通預金", "対象外"}, {"無分類", "課税仕入"},
        {"水道光熱費", "課税仕入"}, {"預り金", "対象外"},   {"給与手当", "対象外"}, {"雑収入", "課税売上"},
        {"ない科目", "対象外"},   {"", "対象外"},
    };
    for (const auto& [name, zei] : cases)
        EXPECT_EQ(tabrel::default_zei_for_kanjo(db_path(), name), QString(zei)) << name;
    EXPECT_EQ(tabrel::default_zei_for_kanjo(path("missing.db"), "消耗品費"), QString("対象外"));
    // SQLite creates a file when it opens a missing path in its default mode, so a lookup must not
    // leave an empty database behind.
    EXPECT_FALSE(QFile::exists(path("missing.db")));
}

TEST_F(GridEditTest, LoadersListValidNamesInMasterOrder) {
    EXPECT_EQ(KamokuSearchEdit::load_kamoku_names(db_path()),
              (QStringList{"普通預金", "売上高", "消耗品費", "無分類"}));
    EXPECT_EQ(KamokuSearchEdit::load_hojo_names(db_path(), "普通預金"), (QStringList{"りそな", "みずほ"}));
    // The account's own validity is not consulted.
    EXPECT_EQ(KamokuSearchEdit::load_hojo_names(db_path(), "旧科目"), QStringList{"Aux"});
    // Without an account the names of all accounts are merged and sorted by text, not by display
    // order: みずほ has order 2 and りそな order 1, yet みずほ comes first. Closed and blank names stay out
    // here too.
    EXPECT_EQ(KamokuSearchEdit::load_hojo_names(db_path()),
              (QStringList{"Aux", "みずほ", "りそな", "事務用品"}));
    EXPECT_TRUE(KamokuSearchEdit::load_kamoku_names(path("missing.db")).isEmpty());
    EXPECT_TRUE(KamokuSearchEdit::load_hojo_names(path("missing.db"), "普通預金").isEmpty());

    // A master from another tool may repeat a name: listed once, at its smaller order.
    const QString other = path("other.db");
    {
        Database db = Database::open(other);
        db.exec("CREATE TABLE mst_kamoku(id INTEGER PRIMARY KEY, kanjo_name TEXT, display_order INTEGER,"
                " is_valid INTEGER);"
                "INSERT INTO mst_kamoku(kanjo_name, display_order, is_valid) VALUES"
                " ('現金', 5, 1), ('預り金', 3, 1), ('現金', 1, 1), ('', 0, 1), ('仮払金', 3, 1);");
    }
    // 現金 appears with orders 5 and 1 and takes its place from 1. 仮払金 and 預り金 share order 3, and
    // the name settles the tie, since 預り金 was inserted first. The blank name at order 0 is
    // dropped.
    EXPECT_EQ(KamokuSearchEdit::load_kamoku_names(other), (QStringList{"現金", "仮払金", "預り金"}));
    // This file has no sub-account table at all, which counts as an empty list and not as an
    // error.
    EXPECT_TRUE(KamokuSearchEdit::load_hojo_names(other).isEmpty());
}

TEST_F(GridEditTest, CommitCellWritesCheckedValues) {
    struct Case {
        const char* field;
        const char* text;
        bool ok;
        QVariant stored;  // value of the field afterwards
    };
    // Amounts lose the yen sign, commas and outer spaces, so "¥3,400" is stored as 3400, and an
    // empty amount means 0. "1e3" and "nan" are refused even though general number parsers accept
    // them. Dates are stored as yyyy/MM/dd with zero padding, and must exist in the calendar and
    // carry a year; unlike an amount, an empty date is refused. Description text is stored with
    // its spaces.
    const Case cases[] = {
        {"kingaku", "1,200", true, 1200.0},
        {"kingaku", "¥3,400", true, 3400.0},
        {"kingaku", " 12.5 ", true, 12.5},
        {"kingaku", "", true, 0.0},
        {"kingaku", "abc", false, 500.0},
        {"kingaku", "1e3", false, 500.0},
        {"kingaku", "nan", false, 500.0},
        {"shi_date", "2025-04-01", true, "2025/04/01"},
        {"shi_date", " 2025/4/9 ", true, "2025/04/09"},
        {"shi_date", "2025年5月6日", true, "2025/05/06"},
        {"shi_date", "2025-02-30", false, "2025/04/01"},
        {"shi_date", "4/1", false, "2025/04/01"},
        {"shi_date", "", false, "2025/04/01"},
        {"tekiyo", " 振込 ヤマダ ", true, " 振込 ヤマダ "},
        {"kari_kanjo_name", "消耗品費", true, "消耗品費"},
    };
    for (const Case& c : cases) {
        // Each case edits a new line, so a refused case can be compared with the values add_line
        // wrote and not with what an earlier case left.
        const qint64 id = add_line(1, 0, 0);
        EXPECT_EQ(commit_cell(db_path(), id, c.field, c.text), c.ok) << c.field << " " << c.text;
        EXPECT_EQ(value(id, c.field), c.stored) << c.field << " " << c.text;
        // A refused edit must not touch the timestamp either. The stored empty string equals a
        // null QString in this comparison.
        EXPECT_EQ(value(id, "updated_at").toString(), c.ok ? QString("2025-06-01 10:00:00") : QString())
            << c.field << " " << c.text;
    }
}

TEST_F(GridEditTest, CommitCellRefusesOtherColumnsMissingLinesAndBrokenFiles) {
    const qint64 id = add_line(1, 0, 0);
    // status is a real column of the table, but not one that cell editing may write.
    EXPECT_FALSE(commit_cell(db_path(), id, "status", "trash"));
    // The field has to match an editable column name as a whole; text that merely begins with one
    // is refused, and status keeps its value.
    EXPECT_FALSE(commit_cell(db_path(), id, "tekiyo = 'x', status", "trash"));
    EXPECT_EQ(value(id, "status").toString(), QString("ok"));
    // An update that finds no line is reported as a failure, not as a success with nothing to do.
    EXPECT_FALSE(commit_cell(db_path(), id + 100, "tekiyo", "x"));
    EXPECT_FALSE(commit_cell(path("missing.db"), id, "tekiyo", "x"));
    EXPECT_FALSE(QFile::exists(path("missing.db")));
}

TEST_F(GridEditTest, DateReachesTheOtherLinesOfItsEntryOnly) {
    // Aggregate entry -1 of import 1; the same id in import 2 and entry -2 are other entries.
    const qint64 a1 = add_line(1, 0, -1), a2 = add_line(1, 1, -1), a3 = add_line(1, 2, -1);
    const qint64 other_hist = add_line(2, 0, -1), other_id = add_line(1, 0, -2);
    // Compound rule 5 of import 1 made an entry for source rows 3 and 4.
    const qint64 c3a = add_line(1, 3, 5), c3b = add_line(1, 3, 5), c4 = add_line(1, 4, 5);

    // The hint holds the rule id and the import id. For the negative id the source row plays no
    // part: a1, a2 and a3 have rows 0, 1 and 2, and an edit of the middle one reaches both others.
    EXPECT_TRUE(commit_cell(db_path(), a2, "shi_date", "2025-05-02", CompoundHint{-1, 1}));
    for (qint64 id : {a1, a2, a3}) EXPECT_EQ(value(id, "shi_date").toString(), QString("2025/05/02"));
    for (qint64 id : {other_hist, other_id, c3a, c3b, c4})
        EXPECT_EQ(value(id, "shi_date").toString(), QString("2025/04/01")) << id;

    // For a positive rule id the source row is part of the entry's identity, here the third value,
    // 3. So c3b follows c3a, while c4 comes from the same rule and import but row 4 and keeps its
    // date.
    EXPECT_TRUE(commit_cell(db_path(), c3a, "shi_date", "2025/5/3", CompoundHint{5, 1, 3}));
    EXPECT_EQ(value(c3b, "shi_date").toString(), QString("2025/05/03"));
    EXPECT_EQ(value(c4, "shi_date").toString(), QString("2025/04/01"));
    // Without the source row the edited line's own row is used.
    EXPECT_TRUE(commit_cell(db_path(), c4, "shi_date", "2025/5/4", CompoundHint{5, 1}));
    EXPECT_EQ(value(c4, "shi_date").toString(), QString("2025/05/04"));
    EXPECT_EQ(value(c3a, "shi_date").toString(), QString("2025/05/03"));

    // Only dates spread, and a refused date spreads nothing.
    EXPECT_TRUE(commit_cell(db_path(), a1, "tekiyo", "新", CompoundHint{-1, 1}));
    EXPECT_EQ(value(a3, "tekiyo").toString(), QString("元"));
    EXPECT_FALSE(commit_cell(db_path(), a1, "shi_date", "x", CompoundHint{-1, 1}));
    // The date is valid and the hint matches three lines, but the edited line does not exist, so
    // the whole edit is refused. a3 still has 05/02 from the first commit.
    EXPECT_FALSE(commit_cell(db_path(), 9999, "shi_date", "2025/1/1", CompoundHint{-1, 1}));
    EXPECT_EQ(value(a3, "shi_date").toString(), QString("2025/05/02"));
}

// ---------------------------------------------------------------------------

// Rows of: number (read-only), two editable cells, status (read-only).
class JournalGridTest : public testing::Test {
protected:
    void SetUp() override {
        model.setRowCount(3);
        model.setColumnCount(4);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                auto* item = new QStandardItem(QString("%1-%2").arg(r).arg(c));
                if (c == 0 || c == 3) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                model.setItem(r, c, item);
            }
        grid.setModel(&model);
        grid.show();
        // Key events and open editors need a window that is really shown. A fatal failure in SetUp
        // keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    // Puts the current cell at the given place, sends one key and returns where the view ended up.
    // It takes the base view class so that a plain table can be driven through the same steps for
    // comparison.
    QModelIndex after(QAbstractItemView& view, int row, int col, Qt::Key key,
                      Qt::KeyboardModifiers mods = Qt::NoModifier) {
        view.setCurrentIndex(model.index(row, col));
        QTest::keyClick(&view, key, mods);
        return view.currentIndex();
    }
    // Declared before the grid, so it is destroyed after the view that reads it.
    QStandardItemModel model;
    JournalGrid grid;
};

TEST_F(JournalGridTest, TabVisitsEditableCellsOnly) {
    EXPECT_EQ(after(grid, 0, 1, Qt::Key_Tab), model.index(0, 2));
    // From (0,2) the next cells are (0,3) and (1,0), both read-only, so the move ends at (1,1).
    // Going back from (1,1) skips the same two.
    EXPECT_EQ(after(grid, 0, 2, Qt::Key_Tab), model.index(1, 1));
    EXPECT_EQ(after(grid, 1, 1, Qt::Key_Backtab), model.index(0, 2));
    // Shift+Tab can arrive as Backtab or as Tab with the Shift modifier, and both have to move
    // backwards.
    EXPECT_EQ(after(grid, 1, 1, Qt::Key_Tab, Qt::ShiftModifier), model.index(0, 2));
    // A read-only cell can still be the current one; the search then starts from it.
    EXPECT_EQ(after(grid, 1, 0, Qt::Key_Tab), model.index(1, 1));

    // At either end the plain table's own move stands.
    QTableView plain;
    plain.setModel(&model);
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    // The expected cell is taken from a real plain table, so the test does not fix how Qt itself
    // wraps at the ends.
    EXPECT_EQ(after(grid, 2, 2, Qt::Key_Tab), after(plain, 2, 2, Qt::Key_Tab));
    EXPECT_EQ(after(grid, 0, 1, Qt::Key_Backtab), after(plain, 0, 1, Qt::Key_Backtab));
    // Guards against the grid wrapping round to its own first editable cell, which would let entry
    // run on over the first row.
    EXPECT_NE(after(grid, 2, 2, Qt::Key_Tab), model.index(0, 1));
}

TEST_F(JournalGridTest, ReturnOpensTheEditorOfEditableCellsOnly) {
    grid.setCurrentIndex(model.index(1, 0));
    QTest::keyClick(&grid, Qt::Key_Return);
    // indexWidget returns the editor open on a cell, so null means that the key opened none.
    EXPECT_EQ(grid.indexWidget(model.index(1, 0)), nullptr);

    grid.setCurrentIndex(model.index(1, 2));
    // Key_Enter is the keypad key and differs from Key_Return, so both are covered by this test.
    QTest::keyClick(&grid, Qt::Key_Enter);
    EXPECT_NE(grid.indexWidget(model.index(1, 2)), nullptr);
}

TEST_F(JournalGridTest, FocusNextEditableContinuesEntry) {
    grid.setCurrentIndex(model.index(0, 2));
    grid.focus_next_editable();
    EXPECT_EQ(grid.currentIndex(), model.index(1, 1));
    // Besides moving, the call opens the editor, so typing can go on without another key.
    EXPECT_NE(grid.indexWidget(model.index(1, 1)), nullptr);

    JournalGrid fresh;
    fresh.setModel(&model);
    fresh.focus_next_editable();  // no current cell: from the top left
    // The search begins at (0,0), which is read-only, and so settles on (0,1).
    EXPECT_EQ(fresh.currentIndex(), model.index(0, 1));

    JournalGrid last;
    last.setModel(&model);
    last.setCurrentIndex(model.index(2, 2));
    last.focus_next_editable();
    // After the last editable cell there is nowhere to go: the current cell stays and its editor
    // is not opened again.
    EXPECT_EQ(last.currentIndex(), model.index(2, 2));
    EXPECT_EQ(last.indexWidget(model.index(2, 2)), nullptr);
}

// ---------------------------------------------------------------------------

// Columns: date, debit account, debit sub-account, tax, amount, description.
class DelegateTest : public GridEditTest {
protected:
    void SetUp() override {
        GridEditTest::SetUp();
        model.setRowCount(1);
        model.setColumnCount(6);
        // The values are chosen to need handling: a tax name outside the standard list, an amount
        // with yen sign and comma, and a description with outer spaces.
        const QStringList row{"2025/04/01", "普通預金", "", "課税仕入8", "¥1,200", " 振込 "};
        for (int c = 0; c < row.size(); ++c) model.setItem(0, c, new QStandardItem(row[c]));
        // The first map gives the kind of editor per column; column 5 is left out and gets a plain
        // text editor. The second says that the sub-account in column 2 belongs to the account in
        // column 1.
        delegate = std::make_unique<JournalInlineDelegate>(
            db_path(),
            QHash<int, QString>{{0, "date"}, {1, "kamoku"}, {2, "hojo"}, {3, "zei"}, {4, "amount"}},
            QHash<int, int>{{2, 1}});
    }
    // Goes through the same two steps as a view, creating the editor and then filling it from the
    // cell. The host widget is the parent and owns the editors, so tests do not delete them.
    QWidget* open(int col) {
        QWidget* e = delegate->createEditor(&host, QStyleOptionViewItem(), model.index(0, col));
        delegate->setEditorData(e, model.index(0, col));
        return e;
    }
    static QStringList items(QComboBox* cb) {
        QStringList out;
        for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i);
        return out;
    }

    QWidget host;
    QStandardItemModel model;
    std::unique_ptr<JournalInlineDelegate> delegate;
};

TEST_F(DelegateTest, AccountEditorsListTheMasters) {
    auto* kamoku = qobject_cast<QComboBox*>(open(1));
    ASSERT_NE(kamoku, nullptr);
    EXPECT_TRUE(kamoku->isEditable());
    // NoInsert keeps text typed by the user from being added to the list of master names.
    EXPECT_EQ(kamoku->insertPolicy(), QComboBox::NoInsert);
    EXPECT_EQ(items(kamoku), (QStringList{"", "普通預金", "売上高", "消耗品費", "無分類"}));
    EXPECT_EQ(kamoku->currentText(), QString("普通預金"));
    EXPECT_EQ(kamoku->completer()->filterMode(), Qt::MatchContains);
    EXPECT_EQ(kamoku->completer()->caseSensitivity(), Qt::CaseInsensitive);

    // The sub-accounts follow the row's account; the account names are read once.
    auto* hojo = qobject_cast<QComboBox*>(open(2));
    ASSERT_NE(hojo, nullptr);
    EXPECT_EQ(items(hojo), (QStringList{"", "りそな", "みずほ"}));
    EXPECT_EQ(hojo->completer()->caseSensitivity(), Qt::CaseSensitive);
    // 売上高 is removed after the first account editor was built. A new editor still shows 5 entries,
    // the blank one and four names, because the delegate keeps the names it has read.
    Database::open(db_path()).exec("DELETE FROM mst_kamoku WHERE id = 2");
    model.item(0, 1)->setText("");
    EXPECT_EQ(items(qobject_cast<QComboBox*>(open(1))).size(), 5);
    // With the account cell now empty, the list falls back to the sub-accounts of all accounts. It
    // therefore has to be built from the row's present account each time an editor opens.
    EXPECT_EQ(items(qobject_cast<QComboBox*>(open(2))), (QStringList{"", "Aux", "みずほ", "りそな", "事務用品"}));

    // Free text typed over the list is written back trimmed.
    model.item(0, 1)->setText("未登録科目");
    auto* typed = qobject_cast<QComboBox*>(open(1));
    // The stored name is in no list entry, so it shows only because the box is editable and takes
    // it as text.
    EXPECT_EQ(typed->currentText(), QString("未登録科目"));
    typed->setEditText("  交際費 ");
    delegate->setModelData(typed, &model, model.index(0, 1));
    EXPECT_EQ(model.item(0, 1)->text(), QString("交際費"));
}

TEST_F(DelegateTest, TaxEditorKeepsAStoredNameOutsideItsList) {
    auto* zei = qobject_cast<QComboBox*>(open(3));
    ASSERT_NE(zei, nullptr);
    EXPECT_FALSE(zei->isEditable());
    // A box that cannot be edited can only show an entry it holds, so the stored name is put in
    // front of the standard ones. Without it, opening and closing the editor would replace the
    // value.
    EXPECT_EQ(items(zei), QStringList{"課税仕入8"} + tabrel::ZEI_KUBUN_LIST);
    EXPECT_EQ(zei->currentText(), QString("課税仕入8"));
    // The spy shows that committing an untouched selection changes no item in the model.
    QSignalSpy changed(&model, &QStandardItemModel::itemChanged);
    delegate->setModelData(zei, &model, model.index(0, 3));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(model.item(0, 3)->text(), QString("課税仕入8"));

    zei->setCurrentText("課税売上");
    delegate->setModelData(zei, &model, model.index(0, 3));
    EXPECT_EQ(model.item(0, 3)->text(), QString("課税売上"));
    // The reduced 8% rate stands beside each 10% category.
    EXPECT_EQ(items(qobject_cast<QComboBox*>(open(3))),
              (QStringList{"対象外", "課税売上", "課税売上軽", "非課売上", "課税仕入", "課税仕入軽", "非課仕入", "輸出売上", "不課税"}));
}

// An arrow in a list editor moves to the next row; it never steps the value,
// and an account typed over the list is kept.
TEST_F(DelegateTest, ArrowsInAClosedListMoveRowsAndKeepTheValue) {
    // The edited row is the middle one of three, so both arrows have a row to go to.
    model.setRowCount(3);
    for (int r = 1; r < 3; ++r)
        for (int c = 0; c < 6; ++c) model.setItem(r, c, new QStandardItem(model.item(0, c)->text()));
    // Row 1 gets values from inside the lists, where an arrow would have something to step to: 売上高
    // stands between 普通預金 and 消耗品費, and 対象外 has 課税売上 below it.
    model.item(1, 3)->setText("対象外");
    model.item(1, 1)->setText("売上高");
    JournalGrid grid;
    grid.setModel(&model);
    // The view does not take ownership of the delegate, which stays with the fixture.
    grid.setItemDelegate(delegate.get());
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    const struct {
        int col;
        const char* typed;  // over the list before the arrow; nothing when empty
        Qt::Key key;
        int to_row;
        const char* kept;
    } cases[] = {
        {3, "", Qt::Key_Down, 2, "対象外"},
        {3, "", Qt::Key_Up, 0, "対象外"},
        {1, "", Qt::Key_Down, 2, "売上高"},
        {1, "交際費", Qt::Key_Down, 2, "交際費"},
        {1, "雑費", Qt::Key_Up, 0, "雑費"},
    };
    // The cases share one model and run in order, so the last one starts with the 交際費 that the
    // case before it wrote.
    for (const auto& [col, typed, key, to_row, kept] : cases) {
        SCOPED_TRACE(std::to_string(col) + " " + typed);
        grid.setCurrentIndex(model.index(1, col));
        grid.edit(model.index(1, col));
        QWidget* editor = grid.indexWidget(model.index(1, col));
        ASSERT_NE(editor, nullptr);
        if (*typed) {
            auto* cb = qobject_cast<QComboBox*>(editor);
            ASSERT_TRUE(cb && cb->lineEdit());
            // With the old text selected, typing replaces it instead of adding to it.
            cb->lineEdit()->selectAll();
            orvane::test::type_text(cb->lineEdit(), QString::fromUtf8(typed));
            ASSERT_EQ(cb->currentText(), QString::fromUtf8(typed));
            // An open completion popup would handle the arrow itself, so the row move can only be
            // tested while it is closed.
            ASSERT_FALSE(cb->completer()->popup()->isVisible());  // no listed name contains it
        }
        // The key goes to the editor, as it does when a user is in the cell. The value must be
        // written and the row changed by the time this returns.
        QTest::keyClick(editor, key);
        EXPECT_EQ(model.item(1, col)->text(), QString::fromUtf8(kept));
        EXPECT_EQ(grid.currentIndex(), model.index(to_row, col));
        // Closing an editor may finish only once queued events have run, so they are worked off
        // before checking that it is gone.
        QCoreApplication::processEvents();
        EXPECT_EQ(grid.indexWidget(model.index(1, col)), nullptr);
    }
    // Alt+Down opens the list and stays on the cell.
    grid.setCurrentIndex(model.index(1, 3));
    grid.edit(model.index(1, 3));
    auto* zei = qobject_cast<QComboBox*>(grid.indexWidget(model.index(1, 3)));
    ASSERT_NE(zei, nullptr);
    QTest::keyClick(zei, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(grid.currentIndex(), model.index(1, 3));
    EXPECT_TRUE(zei->view()->isVisible());
    zei->hidePopup();
    grid.setItemDelegate(nullptr);
}

TEST_F(DelegateTest, AmountEditorTakesPlainWholeNumbers) {
    auto* amount = qobject_cast<QLineEdit*>(open(4));
    ASSERT_NE(amount, nullptr);
    // The yen sign and comma are removed when the editor is filled; "¥1,200" would not pass the
    // editor's own validator, which refuses commas.
    EXPECT_EQ(amount->text(), QString("1200"));
    const QValidator* v = amount->validator();
    ASSERT_NE(qobject_cast<const QDoubleValidator*>(v), nullptr);
    // The check is for anything but Acceptable, because a validator may call a text Intermediate
    // while it could still be completed. Signs, decimals and group commas do not pass, and 2×10^13
    // is over the limit while 10^13 below is still accepted.
    for (QString bad : {"-5", "abc", "1.5", "1,000", "20000000000000"}) {
        int pos = 0;
        EXPECT_NE(v->validate(bad, pos), QValidator::Acceptable) << bad.toStdString();
    }
    QString good = "10000000000000";
    int pos = 0;
    EXPECT_EQ(v->validate(good, pos), QValidator::Acceptable);

    auto* text = qobject_cast<QLineEdit*>(open(5));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->validator(), nullptr);
    EXPECT_EQ(text->text(), QString(" 振込 "));
    // The delegate trims free text on the way into the model, whereas commit_cell stores a
    // description with its spaces.
    delegate->setModelData(text, &model, model.index(0, 5));
    EXPECT_EQ(model.item(0, 5)->text(), QString("振込"));
}

// ---------------------------------------------------------------------------

class KamokuSearchEditTest : public testing::Test {
protected:
    void SetUp() override {
        edit.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
        // The inner widgets are found by type, so the tests rely on the search box having a line
        // edit, a button and a completer among its children. They belong to edit; the pointers
        // only borrow them.
        line = edit.findChild<QLineEdit*>();
        button = edit.findChild<QPushButton*>();
        completer = edit.findChild<QCompleter*>();
        ASSERT_TRUE(line && button && completer);
    }
    // QTest::keyClicks only knows ASCII keys.
    void type(const QString& text) {
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    // Reads the completion model, which holds the matches for the present text, while
    // completer->model() holds the full list.
    QStringList offered() {
        QStringList out;
        QAbstractItemModel* m = completer->completionModel();
        for (int i = 0; i < m->rowCount(); ++i) out << m->index(i, 0).data().toString();
        return out;
    }

    // 普通預金 is given twice to show that a repeated name is kept once, at its first place.
    KamokuSearchEdit edit{{"普通預金", "預り金", "Bank口座", "普通預金", "現金"}, "科目"};
    QLineEdit* line = nullptr;
    QPushButton* button = nullptr;
    QCompleter* completer = nullptr;
};

TEST_F(KamokuSearchEditTest, TypingOffersNamesContainingTheText) {
    EXPECT_EQ(qobject_cast<QStringListModel*>(completer->model())->stringList(),
              (QStringList{"普通預金", "預り金", "Bank口座", "現金"}));
    EXPECT_EQ(line->placeholderText(), QString("科目"));

    line->setFocus();
    type("預");
    EXPECT_TRUE(completer->popup()->isVisible());
    EXPECT_EQ(offered(), (QStringList{"普通預金", "預り金"}));
    line->clear();
    // The match ignores case: "bank" finds Bank口座.
    QTest::keyClicks(line, "bank");
    EXPECT_EQ(offered(), QStringList{"Bank口座"});

    // Choosing from the popup sets the account, cursor at its end.
    QSignalSpy changed(&edit, &KamokuSearchEdit::textChanged);
    line->clear();
    type("金");
    ASSERT_TRUE(completer->popup()->isVisible());
    // 金 matches 普通預金, 預り金 and 現金 in that order, so the second Down lands on 預り金. It has three
    // characters, hence the cursor position 3 below.
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    EXPECT_EQ(edit.text(), QString("預り金"));
    EXPECT_EQ(line->cursorPosition(), 3);
    // Typing and choosing can emit several signals, so only the last value is fixed, not their
    // number.
    ASSERT_GT(changed.count(), 0);
    EXPECT_EQ(changed.last().at(0).toString(), QString("預り金"));
}

TEST_F(KamokuSearchEditTest, ButtonListsEveryNameAndFreeTextStays) {
    edit.setItems({"売上高", "現金", "売上高"});
    // As a filter, 現 would leave only 現金; the button has to ignore it and offer both names.
    edit.setText("現");
    // The popup is closed first, so that its being visible afterwards is the work of the button.
    completer->popup()->hide();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(line->hasFocus());
    EXPECT_TRUE(completer->popup()->isVisible());
    EXPECT_EQ(offered(), (QStringList{"売上高", "現金"}));
    completer->popup()->hide();

    QSignalSpy changed(&edit, &KamokuSearchEdit::textChanged);
    edit.setText("  知らない科目 ");
    EXPECT_EQ(edit.text(), QString("知らない科目"));
    // Setting a text with outer spaces emits one signal, not a second one for the trimming.
    EXPECT_EQ(changed.count(), 1);
    edit.setText(QString());
    EXPECT_EQ(edit.text(), QString());

    edit.setReadOnly(true);
    EXPECT_TRUE(line->isReadOnly());
    // The button is locked together with the line edit, since choosing from its list would change
    // a text that is meant to be read-only.
    EXPECT_FALSE(button->isEnabled());
    edit.setReadOnly(false);
    EXPECT_TRUE(button->isEnabled());
    // The button takes no focus of its own, so a click leaves the cursor in the line edit.
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(button->width(), 22);
}

}  // namespace
