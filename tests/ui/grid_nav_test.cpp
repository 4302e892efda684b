#include "orvane/ui/bulk_edit.h"
#include "orvane/ui/grid_nav.h"
#include "tests/support/test_env.h"
#include "tests/support/typing.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Counts the key presses that reach the combo box itself.
class CountingCombo : public NoScrollComboBox {
public:
    using NoScrollComboBox::NoScrollComboBox;
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        ++keys;
        NoScrollComboBox::keyPressEvent(e);
    }
};

class GridNavTest : public test::TestEnv {
protected:
    // A rows × cols grid with a fixed combo box (a, b, c) in every cell.
    void make_grid(int rows, int cols) {
        table = std::make_unique<QTableWidget>(rows, cols);
        nav = new ComboGridNav(table.get());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                auto* cb = new CountingCombo;
                cb->addItems({"a", "b", "c"});
                table->setCellWidget(r, c, cb);
                nav->attach(cb);
            }
        table->resize(900, 300);
        table->show();
        table->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));
    }
    CountingCombo* combo(int r, int c) { return static_cast<CountingCombo*>(table->cellWidget(r, c)); }
    std::pair<int, int> current() const { return {table->currentRow(), table->currentColumn()}; }

    std::unique_ptr<QTableWidget> table;
    ComboGridNav* nav = nullptr;
};

}  // namespace

TEST_F(GridNavTest, EnterGoesToTheNextFieldAndStopsAtTheEnd) {
    make_grid(3, 8);
    QTest::keyClick(combo(0, 7), Qt::Key_Return);
    EXPECT_EQ(current(), std::make_pair(1, 0));
    QTest::keyClick(combo(1, 0), Qt::Key_Enter);
    EXPECT_EQ(current(), std::make_pair(1, 1));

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
    struct Case { int r, c; Qt::Key key; int er, ec; } cases[] = {
        {0, 0, Qt::Key_Down, 1, 0}, {1, 3, Qt::Key_Up, 0, 3},   {1, 3, Qt::Key_Right, 1, 4},
        {1, 3, Qt::Key_Left, 1, 2}, {2, 5, Qt::Key_Down, 2, 5}, {0, 0, Qt::Key_Left, 0, 0},
        {0, 7, Qt::Key_Right, 0, 7}};
    for (const Case& k : cases) {
        table->setCurrentCell(k.r, k.c);
        QTest::keyClick(combo(k.r, k.c), k.key);
        EXPECT_EQ(current(), std::make_pair(k.er, k.ec)) << k.r << "," << k.c << " key " << k.key;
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
    nav->attach(cb);
    cb->setEditText("旅費交通費");
    QLineEdit* le = cb->lineEdit();
    table->setCurrentCell(0, 1);

    le->setCursorPosition(3);
    QTest::keyClick(le, Qt::Key_Right);
    EXPECT_EQ(le->cursorPosition(), 4);
    EXPECT_EQ(current(), std::make_pair(0, 1));

    le->setCursorPosition(5);
    QTest::keyClick(le, Qt::Key_Right);
    EXPECT_EQ(current(), std::make_pair(0, 2));

    table->setCurrentCell(0, 1);
    le->setCursorPosition(0);
    QTest::keyClick(le, Qt::Key_Left);
    EXPECT_EQ(current(), std::make_pair(0, 0));

    // Selected text: Left leaves at once.
    table->setCurrentCell(0, 1);
    le->setSelection(1, 2);
    QTest::keyClick(le, Qt::Key_Left);
    EXPECT_EQ(current(), std::make_pair(0, 0));
    EXPECT_EQ(cb->currentText(), "旅費交通費");
}

TEST_F(GridNavTest, OpenListKeepsTheArrowsAndComboOutsideTheTablePasses) {
    make_grid(3, 2);
    table->setCurrentCell(0, 0);
    combo(0, 0)->showPopup();
    ASSERT_TRUE(combo(0, 0)->view()->isVisible());
    QTest::keyClick(combo(0, 0), Qt::Key_Down);
    EXPECT_EQ(combo(0, 0)->currentIndex(), 1);
    EXPECT_EQ(current(), std::make_pair(0, 0));
    combo(0, 0)->hidePopup();

    CountingCombo loose;
    loose.addItems({"a", "b"});
    nav->attach(&loose);
    QTest::keyClick(&loose, Qt::Key_Down);
    EXPECT_EQ(loose.currentIndex(), 1);  // not in a cell: the combo box handles it
    EXPECT_EQ(loose.keys, 1);
}

TEST_F(GridNavTest, WheelOverComboScrollsTheGrid) {
    make_grid(60, 2);
    QScrollBar* bar = table->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(0);
    auto* cb = combo(1, 0);
    const QPointF at(5, 5);
    QWheelEvent ev(at, cb->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    // As from the window system: only such wheel events travel on to the parent.
    QSpontaneKeyEvent::setSpontaneous(&ev);
    qApp->notify(cb, &ev);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(cb->currentIndex(), 0);
    EXPECT_EQ(cb->focusPolicy(), Qt::StrongFocus);
}

TEST(ComboDelegate, FixedListKeepsAStoredValueOutsideIt) {
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), "課税仕入");
    QStringList items{"課税対応仕入10%", "対象外"};
    ComboDelegate d([&] { return items; }, nullptr, false);
    QWidget parent;
    const QModelIndex idx = model.index(0, 0);

    std::unique_ptr<QWidget> ed(d.createEditor(&parent, {}, idx));
    auto* cb = qobject_cast<QComboBox*>(ed.get());
    ASSERT_NE(cb, nullptr);
    EXPECT_FALSE(cb->isEditable());
    d.setEditorData(cb, idx);
    EXPECT_EQ(cb->currentText(), "課税仕入");
    EXPECT_EQ(cb->itemText(0), "課税仕入");
    int writes = 0;
    QObject::connect(&model, &QStandardItemModel::dataChanged, [&] { ++writes; });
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
    EXPECT_EQ(cb->count(), 2);

    items = {"会議費"};
    std::unique_ptr<QWidget> ed2(d.createEditor(&parent, {}, idx));
    auto* cb2 = qobject_cast<QComboBox*>(ed2.get());
    EXPECT_EQ(cb2->count(), 1);
    EXPECT_EQ(cb2->itemText(0), "会議費");
}

TEST(LineBulkEditDialog, OnlyTickedRowsWithStrippedText) {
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

    test::type_text(rows[1].edit, "  A社 ");
    EXPECT_TRUE(rows[1].check->isChecked());
    emit rows[0].combo->activated(1);
    rows[0].combo->setCurrentIndex(1);
    EXPECT_TRUE(rows[0].check->isChecked());
    rows[2].check->setChecked(true);  // ticked by hand with empty text: clears the field
    const QMap<QString, QString> ch = dlg.changes();
    EXPECT_EQ(ch, (QMap<QString, QString>{{"kari_kanjo", "旅費交通費"}, {"kari_hojo", "A社"}, {"tekiyo", ""}}));

    LineBulkEditDialog titled({}, 2, nullptr, "通帳の一括修正");
    EXPECT_EQ(titled.windowTitle(), "通帳の一括修正");
}
