/*
 * Drives table grids, cell delegates and a bulk edit dialog with simulated keys, wheel turns,
 * clicks and input method text, then checks the current cell, the scroll bars and the model's
 * values. The navigation tests share a fixture: make_grid() has to run first, events then go to a
 * cell's combo box or to the table, and the result is read back as a row and column pair. The
 * delegate and dialog tests stand alone and call the editor functions directly. The last two tests
 * run the same steps over tables of grid factories, so one rule is checked on several kinds of
 * grid.
 */
#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/grid_nav.h"
#include "orvane/ui/statement_grid.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "tests/support/test_env.h"
#include "tests/support/typing.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Counts the key presses that reach the combo box itself.
class CountingCombo : public NoScrollComboBox {
public:
    using NoScrollComboBox::NoScrollComboBox;
    // Stays 0 when the navigation consumes a key before the combo box sees it; tests use it to
    // tell a handled key from one passed on.
    int keys = 0;

protected:
    // Counts before the base class acts, so a press is recorded even if the combo box then ignores
    // it.
    void keyPressEvent(QKeyEvent* e) override {
        ++keys;
        NoScrollComboBox::keyPressEvent(e);
    }
};

// table is empty and nav is null until make_grid() has run, so each test calls it before anything
// else.
class GridNavTest : public test::TestEnv {
protected:
    // A rows × cols grid with a fixed combo box (a, b, c) in every cell.
    void make_grid(int rows, int cols) {
        table = std::make_unique<QTableWidget>(rows, cols);
        // Built before the loop because each combo box is attached to it as soon as it sits in its
        // cell.
        nav = new ComboGridNav(table.get());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                auto* cb = new CountingCombo;
                cb->addItems({"a", "b", "c"});
                // The table takes ownership of its cell widgets; combo() hands out borrowed
                // pointers that end with the table.
                table->setCellWidget(r, c, cb);
                nav->attach(cb);
            }
        table->resize(900, 300);
        table->show();
        // The focus check after a move needs an active window, not just a visible one.
        table->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));
    }
    // The cast holds because make_grid() puts a CountingCombo in every cell; use it only for cells
    // inside the grid.
    CountingCombo* combo(int r, int c) { return static_cast<CountingCombo*>(table->cellWidget(r, c)); }
    // Gives (-1, -1) while the table has no current cell.
    std::pair<int, int> current() const { return {table->currentRow(), table->currentColumn()}; }

    std::unique_ptr<QTableWidget> table;
    ComboGridNav* nav = nullptr;
};

}  // namespace

TEST_F(GridNavTest, EnterGoesToTheNextFieldAndStopsAtTheEnd) {
    make_grid(3, 8);
    // The test sets no current cell first, so the move has to start from the cell of the combo box
    // that got the key. Column 7 is the last of 8, so the next field is column 0 of row 1.
    QTest::keyClick(combo(0, 7), Qt::Key_Return);
    EXPECT_EQ(current(), std::make_pair(1, 0));
    // Key_Enter is the keypad's key and Key_Return the main one; both must move alike.
    QTest::keyClick(combo(1, 0), Qt::Key_Enter);
    EXPECT_EQ(current(), std::make_pair(1, 1));

    // The last cell of the 3 × 8 grid, where Enter has nowhere to go and must not wrap to the top.
    table->setCurrentCell(2, 7);
    QTest::keyClick(combo(2, 7), Qt::Key_Return);
    EXPECT_EQ(current(), std::make_pair(2, 7));
    EXPECT_EQ(combo(2, 7)->keys, 0);  // consumed even where there is no next field

    // Enter on the table itself moves from its current cell.
    table->setCurrentCell(0, 2);
    QTest::keyClick(table.get(), Qt::Key_Return);
    EXPECT_EQ(current(), std::make_pair(0, 3));
}

TEST_F(GridNavTest, ArrowsMoveBetweenCellsWithoutChangingValues) {
    make_grid(3, 8);
    // r and c are the start, er and ec the expected end. The last three cases push against an edge
    // and stay put: unlike Enter, Right in column 7 does not wrap to the next row.
    struct Case { int r, c; Qt::Key key; int er, ec; } cases[] = {
        {0, 0, Qt::Key_Down, 1, 0}, {1, 3, Qt::Key_Up, 0, 3},   {1, 3, Qt::Key_Right, 1, 4},
        {1, 3, Qt::Key_Left, 1, 2}, {2, 5, Qt::Key_Down, 2, 5}, {0, 0, Qt::Key_Left, 0, 0},
        {0, 7, Qt::Key_Right, 0, 7}};
    for (const Case& k : cases) {
        table->setCurrentCell(k.r, k.c);
        QTest::keyClick(combo(k.r, k.c), k.key);
        EXPECT_EQ(current(), std::make_pair(k.er, k.ec)) << k.r << "," << k.c << " key " << k.key;
        // An arrow that reached the closed combo box could change its choice, as Down would go
        // from a to b.
        EXPECT_EQ(combo(k.r, k.c)->currentIndex(), 0);
        EXPECT_EQ(combo(k.r, k.c)->keys, 0);
    }
    // The focus follows the move.
    QTest::keyClick(combo(0, 0), Qt::Key_Down);
    EXPECT_TRUE(combo(1, 0)->hasFocus());
}

TEST_F(GridNavTest, EditableComboKeepsArrowsForTheCursorUntilAnEnd) {
    make_grid(2, 3);
    auto* cb = combo(0, 1);
    cb->setEditable(true);
    // make_grid() attached this box while it was not editable and had no line edit. It is attached
    // again now that setEditable() has created one, since the keys below go to that line edit.
    nav->attach(cb);
    cb->setEditText("旅費交通費");
    QLineEdit* le = cb->lineEdit();
    table->setCurrentCell(0, 1);

    // The text has five characters, so the cursor runs from 0 to 5. At 3 there is still room, and
    // Right only moves it to 4.
    le->setCursorPosition(3);
    QTest::keyClick(le, Qt::Key_Right);
    EXPECT_EQ(le->cursorPosition(), 4);
    EXPECT_EQ(current(), std::make_pair(0, 1));

    // At 5 the cursor is behind the last character, so the same key now leaves for column 2.
    le->setCursorPosition(5);
    QTest::keyClick(le, Qt::Key_Right);
    EXPECT_EQ(current(), std::make_pair(0, 2));

    table->setCurrentCell(0, 1);
    le->setCursorPosition(0);
    QTest::keyClick(le, Qt::Key_Left);
    EXPECT_EQ(current(), std::make_pair(0, 0));

    // Selected text: Left leaves at once.
    table->setCurrentCell(0, 1);
    // Selects the second and third characters and leaves the cursor at 3, which is neither end.
    // Left still changes the cell, so the selection alone decides here.
    le->setSelection(1, 2);
    QTest::keyClick(le, Qt::Key_Left);
    EXPECT_EQ(current(), std::make_pair(0, 0));
    // Leaving the cell must not have altered the selected text.
    EXPECT_EQ(cb->currentText(), "旅費交通費");
}

TEST_F(GridNavTest, OpenListKeepsTheArrowsAndComboOutsideTheTablePasses) {
    make_grid(3, 2);
    table->setCurrentCell(0, 0);
    combo(0, 0)->showPopup();
    ASSERT_TRUE(combo(0, 0)->view()->isVisible());
    // Sent to the combo box itself while its list is open: the choice goes from a to b and the
    // current cell stays.
    QTest::keyClick(combo(0, 0), Qt::Key_Down);
    EXPECT_EQ(combo(0, 0)->currentIndex(), 1);
    EXPECT_EQ(current(), std::make_pair(0, 0));
    combo(0, 0)->hidePopup();

    // Has no parent and sits in no cell, so the navigation finds no position to move from and must
    // let the key through.
    CountingCombo loose;
    loose.addItems({"a", "b"});
    nav->attach(&loose);
    QTest::keyClick(&loose, Qt::Key_Down);
    EXPECT_EQ(loose.currentIndex(), 1);  // not in a cell: the combo box handles it
    EXPECT_EQ(loose.keys, 1);
}

TEST_F(GridNavTest, WheelOverComboScrollsTheGrid) {
    // 60 rows do not fit a table 300 pixels high, which gives the scroll bar a range to move in.
    make_grid(60, 2);
    QScrollBar* bar = table->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    auto* cb = combo(1, 0);
    const QPointF at(5, 5);
    // An angle delta of -120 is one notch towards the user, which scrolls down.
    QWheelEvent ev(at, cb->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    // As from the window system: only such wheel events travel on to the parent.
    QSpontaneKeyEvent::setSpontaneous(&ev);
    // notify() is called directly because sendEvent() would clear the spontaneous mark set just
    // above, and the event would then stop at the combo box.
    qApp->notify(cb, &ev);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(cb->currentIndex(), 0);
    // StrongFocus takes focus by Tab and click but not by the wheel, so scrolling across a box
    // does not move the focus into it.
    EXPECT_EQ(cb->focusPolicy(), Qt::StrongFocus);
}

TEST(ComboDelegate, FixedListKeepsAStoredValueOutsideIt) {
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), "課税仕入");
    QStringList items{"課税対応仕入10%", "対象外"};
    // The final false makes the list fixed. The lambda holds items by reference, so the delegate
    // asks for the list as it is at that moment.
    ComboDelegate d([&] { return items; }, nullptr, false);
    QWidget parent;
    const QModelIndex idx = model.index(0, 0);

    // Declared after parent and so destroyed before it; the editor removes itself from its parent
    // and is not deleted twice.
    std::unique_ptr<QWidget> ed(d.createEditor(&parent, {}, idx));
    auto* cb = qobject_cast<QComboBox*>(ed.get());
    ASSERT_NE(cb, nullptr);
    EXPECT_FALSE(cb->isEditable());
    d.setEditorData(cb, idx);
    EXPECT_EQ(cb->currentText(), "課税仕入");
    // The stored value is not in items, so it is put in front as an extra entry. Without it the
    // box would have to show another value than the model holds.
    EXPECT_EQ(cb->itemText(0), "課税仕入");
    int writes = 0;
    QObject::connect(&model, &QStandardItemModel::dataChanged, [&] { ++writes; });
    // Closing the editor without a choice must not replace the unlisted value with an entry of the
    // list.
    d.setModelData(cb, &model, idx);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(model.data(idx).toString(), "課税仕入");

    cb->setCurrentText("対象外");
    d.setModelData(cb, &model, idx);
    EXPECT_EQ(model.data(idx).toString(), "対象外");

    // A listed value is shown as it is, without an extra entry.
    d.setEditorData(cb, idx);
    EXPECT_EQ(cb->currentText(), "対象外");
}

TEST(ComboDelegate, EditableListFollowsTheItemsFunctionAndTakesTypedText) {
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), "消耗品費");
    QStringList items{"消耗品費", "旅費交通費"};
    // Without the third argument the delegate makes an editable box, unlike in the test above.
    ComboDelegate d([&] { return items; });
    QWidget parent;
    const QModelIndex idx = model.index(0, 0);
    std::unique_ptr<QWidget> ed(d.createEditor(&parent, {}, idx));
    auto* cb = qobject_cast<QComboBox*>(ed.get());
    ASSERT_TRUE(cb->isEditable());
    d.setEditorData(cb, idx);
    EXPECT_EQ(cb->currentText(), "消耗品費");
    cb->setEditText("新しい科目");
    d.setModelData(cb, &model, idx);
    EXPECT_EQ(model.data(idx).toString(), "新しい科目");
    // Typed text goes to the model only; the box's own list keeps its two entries.
    EXPECT_EQ(cb->count(), 2);

    // Changes the list after the delegate was built. The next editor shows the single new entry,
    // so the function is asked again for each editor and its result is not kept.
    items = {"会議費"};
    std::unique_ptr<QWidget> ed2(d.createEditor(&parent, {}, idx));
    auto* cb2 = qobject_cast<QComboBox*>(ed2.get());
    EXPECT_EQ(cb2->count(), 1);
    EXPECT_EQ(cb2->itemText(0), "会議費");
}

TEST(LineBulkEditDialog, OnlyTickedRowsWithStrippedText) {
    // Each field is a key, a label and an optional list: the one with a list is used through its
    // combo box below, one without through its line edit. The keys come back as the keys of
    // changes().
    LineBulkEditDialog dlg({{"kari_kanjo", "借方科目", QStringList{"消耗品費", "旅費交通費"}},
                            {"kari_hojo", "借方補助", std::nullopt},
                            {"tekiyo", "摘要", std::nullopt}},
                           4, nullptr);
    EXPECT_EQ(dlg.windowTitle(), "一括修正");
    EXPECT_EQ(dlg.minimumWidth(), 440);
    EXPECT_TRUE(dlg.changes().isEmpty());
    const auto& rows = dlg.rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].check->text(), "借方科目");
    EXPECT_TRUE(rows[0].combo->currentText().isEmpty());

    // Typing ticks the row by itself, and the spaces around the text are gone in changes().
    test::type_text(rows[1].edit, "  A社 ");
    EXPECT_TRUE(rows[1].check->isChecked());
    // Setting the index from code does not emit activated(), which stands for a user's choice, so
    // the test emits it to get the row ticked.
    emit rows[0].combo->activated(1);
    // Index 1 yields the second of the two names, so the empty start is not a blank entry in the
    // list.
    rows[0].combo->setCurrentIndex(1);
    EXPECT_TRUE(rows[0].check->isChecked());
    rows[2].check->setChecked(true);  // ticked by hand with empty text: clears the field
    const QMap<QString, QString> ch = dlg.changes();
    EXPECT_EQ(ch, (QMap<QString, QString>{{"kari_kanjo", "旅費交通費"}, {"kari_hojo", "A社"}, {"tekiyo", ""}}));

    LineBulkEditDialog titled({}, 2, nullptr, "通帳の一括修正");
    EXPECT_EQ(titled.windowTitle(), "通帳の一括修正");
}

namespace {

// A click on a partly visible right-hand column keeps the grid where it is,
// so the next click lands where the user aimed; the keyboard still brings a
// cell into view. For the statement grids and the package's journal grids.
TEST(ClickKeepsScroll, APartlyVisibleColumnIsNotScrolledIntoViewByAClick) {
    // The interval belongs to the whole application, so the old value is kept here and put back at
    // the end for the tests that follow.
    const int was = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // Qt scrolls the pressed cell into view once the double-click time is over.
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(40);
    const struct {
        const char* grid;
        std::function<QTableView*()> make;
    } cases[] = {
        {"statement grid",
         [] {
             QList<ColumnSpec> cols;
             for (int c = 0; c < 8; ++c) {
                 ColumnSpec spec;
                 spec.title = QStringLiteral("金額%1").arg(c);
                 spec.kind = CellKind::Number;
                 cols << spec;
             }
             auto* g = new StatementGrid(nullptr, cols);
             g->set_rows({QStringList(8, QStringLiteral("1,000")), QStringList(8, QStringLiteral("2,000"))});
             return static_cast<QTableView*>(g);
         }},
        {"journal grid",
         [] {
             auto* g = new tabrel::JournalGrid;
             // The grid is the model's parent, so deleting the view deletes the model too.
             auto* m = new QStandardItemModel(2, 8, g);
             g->setModel(m);
             return static_cast<QTableView*>(g);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grid);
        std::unique_ptr<QTableView> view(c.make());
        // Eight columns of 150 make 1200 pixels in a view 500 wide, so some column is cut by the
        // right edge.
        for (int col = 0; col < 8; ++col) view->setColumnWidth(col, 150);
        view->resize(500, 200);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QScrollBar* bar = view->horizontalScrollBar();
        ASSERT_EQ(bar->value(), 0);
        // The first column cut by the right edge.
        int col = 0;
        while (view->visualRect(view->model()->index(0, col)).right() < view->viewport()->width()) ++col;
        // A point just inside the cut column's visible left part. In a viewport 470 wide, column 3
        // starts at 450 and ends beyond the edge, so col is 3 and the click goes to x = 460.
        const QPoint aim = view->visualRect(view->model()->index(0, col)).topLeft() + QPoint(10, 5);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, aim);
        EXPECT_EQ(view->currentIndex().column(), col);
        // Well past the moment Qt would have scrolled.
        EXPECT_FALSE(QTest::qWaitFor([&] { return bar->value() != 0; }, 400));
        // The same x one row lower: it meets the same column only if the first click did not
        // scroll the view.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, aim + QPoint(0, view->rowHeight(0)));
        EXPECT_EQ(view->currentIndex().column(), col);
        EXPECT_EQ(view->currentIndex().row(), 1);
        // The keyboard moves the view to the cell it goes to.
        for (int i = col; i < 7; ++i) QTest::keyClick(view.get(), Qt::Key_Right);
        EXPECT_EQ(view->currentIndex().column(), 7);
        EXPECT_GT(bar->value(), 0);
    }
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(was);
}

}  // namespace

namespace {

// Keys as the window system delivers them: to the widget that has the focus.
void type_keys(QWidget* view, const QString& text) {
    // The focus is looked up anew for each character, because the first one can open an editor
    // that takes the focus and must get the rest.
    for (const QChar ch : text) {
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : view;
        // Characters such as 会 have no key code of their own, so the event carries only the text.
        QTest::sendKeyEvent(QTest::Press, to, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, to, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Japanese as the input method gives it: the reading being composed, then
// the text it commits; each to the widget that has the focus.
void compose_text(QWidget* view, const QString& reading, const QString& text) {
    // Looks up the focus for each event, so an editor opened by the preedit receives the commit.
    const auto send = [view](QInputMethodEvent& ev) {
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : view, &ev);
    };
    QInputMethodEvent preedit(reading, {});
    send(preedit);
    // Its preedit text is empty, which ends the composition as the committed text goes in.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    send(commit);
}

// Every grid of the program starts a cell's edit as a spreadsheet does: text
// typed on a cell (or into the editor Return opened) replaces the value; F2
// and a double-click edit it in place.
TEST(CellEditStart, TypedTextReplacesTheValueAndF2OrADoubleClickEditInPlace) {
    struct Grid {
        const char* name;
        std::function<QTableView*()> make;
        QModelIndex (*cell)(QTableView*);
        bool typing_opens;  // else Return opens the editor first, as in the package's journal grids
        bool double_click_opens;
    };
    const auto statement = [](CellKind kind) {
        // kind is captured by value because the factory runs long after statement() has returned.
        return [kind]() -> QTableView* {
            ColumnSpec text{QStringLiteral("摘要")};
            ColumnSpec cell{QStringLiteral("借方科目"), kind};
            auto* g = new StatementGrid(nullptr, {text, cell});
            g->set_account_list([] { return QStringList{"仮払金", "会議費"}; });
            g->set_rows({{"", "仮払金"}});
            return g;
        };
    };
    const auto journal = [](const char* type) {
        return [type]() -> QTableView* {
            auto* g = new tabrel::JournalGrid;
            auto* m = new QStandardItemModel(1, 2, g);
            m->setData(m->index(0, 1), "仮払金");
            g->setModel(m);
            // AnyKeyPressed is left out, so typing on a cell is not a trigger here; the test
            // presses Return first for these grids.
            g->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
            g->setItemDelegate(new tabrel::JournalInlineDelegate({}, {{1, QString::fromUtf8(type)}}, {}, g));
            return g;
        };
    };
    const auto second = [](QTableView* v) { return v->model()->index(0, 1); };
    const Grid grids[] = {
        {"statement grid account", statement(CellKind::Account), second, true, true},
        {"statement grid text", statement(CellKind::Text), second, true, true},
        {"receipt list account",
         [] {
             auto* v = new QTableView;
             auto* m = new QStandardItemModel(1, 2, v);
             m->setData(m->index(0, 1), "仮払金");
             v->setModel(m);
             // Without DoubleClicked in the triggers, this view matches the false for
             // double_click_opens below.
             v->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
             // Setting a delegate does not hand over ownership, so the view is passed as its
             // parent to free it.
             v->setItemDelegateForColumn(1, new ComboDelegate([] { return QStringList{"仮払金", "会議費"}; }, v));
             return v;
         },
         second, true, false},  // a double-click there opens the receipt
        {"journal grid account", journal("kamoku"), second, false, true},
        {"journal grid text", journal("text"), second, false, true},
    };
    enum How { Keys, InputMethod, F2, DoubleClick };
    // The cell starts as 仮払金. Replacing leaves only the typed 会議費, while editing in place adds it
    // behind the old text, giving 仮払金会議費.
    const struct {
        How how;
        const char* expect;
    } starts[] = {{Keys, "会議費"}, {InputMethod, "会議費"}, {F2, "仮払金会議費"}, {DoubleClick, "仮払金会議費"}};
    for (const Grid& g : grids)
        for (const auto& s : starts) {
            if (s.how == DoubleClick && !g.double_click_opens) continue;
            SCOPED_TRACE(std::string(g.name) + " / start " + std::to_string(s.how));
            // A new view for each pair of grid and start, so that every round begins with 仮払金
            // again.
            std::unique_ptr<QTableView> view(g.make());
            view->resize(500, 200);
            view->show();
            QApplication::setActiveWindow(view.get());
            // type_keys() and compose_text() follow the focus widget, which exists only while a
            // window of the program is active.
            ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
            const QModelIndex cell = g.cell(view.get());
            view->setFocus();
            view->setCurrentIndex(cell);
            switch (s.how) {
            case Keys:
            case InputMethod:
                if (!g.typing_opens) QTest::keyClick(view.get(), Qt::Key_Return);
                if (s.how == Keys) type_keys(view.get(), "会議費");
                else compose_text(view.get(), "かいぎひ", "会議費");
                break;
            case F2:
                QTest::keyClick(view.get(), Qt::Key_F2);
                // Lets events queued by the start of the edit run before the text arrives.
                QApplication::processEvents();
                type_keys(view.get(), "会議費");
                break;
            case DoubleClick:
            {
                const QPoint at = view->visualRect(cell).center();
                // A real double-click reaches a widget as press, release, double-click and
                // release, so the whole sequence is sent.
                QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
            }
                QApplication::processEvents();
                type_keys(view.get(), "会議費");
                break;
            }
            // indexWidget() also finds an open editor. Without this check, a start that opened
            // nothing would show up only as a wrong value.
            ASSERT_TRUE(view->indexWidget(cell)) << "no editor open";
            // The typed text is still in the editor; ending the edit passes it to the model, where
            // the next check reads it.
            tabrel::end_open_edit(view.get());
            QApplication::processEvents();
            EXPECT_EQ(cell.data().toString(), QString::fromUtf8(s.expect));
        }
}

}  // namespace
