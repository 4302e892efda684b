// Every form that holds an account and its tax: choosing or typing the
// account sets the tax to that account's default tax in the client's master;
// the user may change it afterwards.
#include "orvane/core/ai_context.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/workspace/compound_rule_widget.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/tekiyo_rule_dialog.h"
#include "orvane/workspace/tekiyo_rule_edit_dialog.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QtTest/qtestkeyboard.h>
#include <functional>

using orvane::sql::Database;
using namespace tabrel;

namespace {

// The fields of one form: one combo for both sides in a form of one tax.
struct Form {
    QLineEdit* kari = nullptr;
    QLineEdit* kasi = nullptr;
    QComboBox* kari_zei = nullptr;
    QComboBox* kasi_zei = nullptr;
};

class AccountTaxFormsTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::init_db(db()).close();
        Database d = Database::open(db());
        d.execute("DELETE FROM mst_kamoku");
        // 会議費 holds the client's own choice, not what its name would give.
        d.execute("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, default_zei, display_order, is_valid) VALUES"
                  " ('消耗品費', '費用', '課税仕入', 1, 1), ('会議費', '費用', '課税仕入軽', 2, 1),"
                  " ('普通預金', '資産', '対象外', 3, 1), ('売上高', '収益', '課税売上', 4, 1)");
    }
    QString db() const { return path("client.db"); }

    static QPushButton* button(QWidget* w, const QString& text) {
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    static QLineEdit* account_edit(QWidget* in, const QString& placeholder) {
        for (auto* e : in->findChildren<KamokuSearchEdit*>())
            if (e->lineEdit()->placeholderText() == placeholder) return e->lineEdit();
        ADD_FAILURE() << "no account field " << placeholder.toStdString();
        return nullptr;
    }
    // Text committed by the input method, as Japanese is typed.
    static void commit(QLineEdit* e, const QString& text) {
        QApplication::setActiveWindow(e->window());
        e->setFocus(Qt::OtherFocusReason);
        e->selectAll();
        QInputMethodEvent ev;
        ev.setCommitString(text);
        QApplication::sendEvent(e, &ev);
    }
    // Types `name` over the field's text and leaves the field for `to`, as
    // a click there does.
    static void type(QLineEdit* e, const QString& name, QWidget* to) {
        commit(e, name);
        if (e->completer()) e->completer()->popup()->hide();
        to->setFocus(Qt::MouseFocusReason);
        EXPECT_FALSE(e->hasFocus());
    }
    static void choose(QComboBox* c, const QString& text) {
        const int at = c->findText(text);
        ASSERT_GE(at, 0) << text.toStdString();
        c->setCurrentIndex(at);
    }

    // The same walk through any form.
    static void walk(const Form& f) {
        ASSERT_TRUE(f.kari && f.kasi && f.kari_zei && f.kasi_zei);
        const bool one_tax = f.kari_zei == f.kasi_zei;
        type(f.kari, "消耗品費", f.kari_zei);
        EXPECT_EQ(f.kari_zei->currentText(), "課税仕入");
        // The user's own choice stays while the account is not typed again.
        choose(f.kari_zei, "非課仕入");
        f.kari->setFocus(Qt::MouseFocusReason);
        f.kari_zei->setFocus(Qt::MouseFocusReason);
        EXPECT_EQ(f.kari_zei->currentText(), "非課仕入");
        type(f.kari, "会議費", f.kari_zei);
        EXPECT_EQ(f.kari_zei->currentText(), "課税仕入軽");
        // A bank account has no tax: a form of one tax keeps the other side's.
        type(f.kasi, "普通預金", f.kasi_zei);
        EXPECT_EQ(f.kasi_zei->currentText(), one_tax ? "課税仕入軽" : "対象外");
        EXPECT_EQ(f.kari_zei->currentText(), "課税仕入軽");
        type(f.kasi, "売上高", f.kasi_zei);
        EXPECT_EQ(f.kasi_zei->currentText(), "課税売上");
        // A name picked from the suggestions, where the field has them.
        if (!f.kari->completer()) return;
        commit(f.kari, "消耗");
        QAbstractItemView* popup = f.kari->completer()->popup();
        ASSERT_TRUE(popup->isVisible());
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
        EXPECT_EQ(f.kari->text(), "消耗品費");
        EXPECT_EQ(f.kari_zei->currentText(), "課税仕入");
    }
};

TEST_F(AccountTaxFormsTest, EveryFormTakesTheAccountsTax) {
    TekiyoRule stored;
    stored.name = "電気";
    stored.keywords = {"ﾃﾞﾝｷ"};
    TekiyoRuleRepository(db()).save(stored);
    {
        Database d = Database::open(db());
        d.execute("INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, status,"
                  " kingaku, kari_kanjo_name, kasi_kanjo_name, tekiyo, shi_date, output_flg, updated_at)"
                  " VALUES(1, 0, 0, 0, 'unconv', 1100, '', '', 'ﾃﾞﾝｷ 6月', '2025/06/10', 0, '')");
    }
    const struct {
        const char* what;
        std::function<void()> run;
    } forms[] = {
        {"仕訳ルール追加",
         [&] {
             _TekiyoRuleEditDialog d(TekiyoRule{}, db());
             d.show();
             walk({d.findChild<KamokuSearchEdit*>("kari_kanjo")->lineEdit(),
                   d.findChild<KamokuSearchEdit*>("kasi_kanjo")->lineEdit(), d.findChild<QComboBox*>("kari_zei_combo"),
                   d.findChild<QComboBox*>("kasi_zei_combo")});
             EXPECT_EQ(d.get_values().kari_zei_kubun, "課税仕入");
             EXPECT_EQ(d.get_values().kasi_zei_kubun, "課税売上");
         }},
        {"仕訳ルール",
         [&] {
             TekiyoRuleDialog d(db());
             d.show();
             d.grid()->selectRow(0);
             auto* panel = d.findChild<QWidget*>("RuleEditPanel");
             QComboBox* zei = nullptr;
             for (auto* c : panel->findChildren<QComboBox*>())
                 if (c->findText("課税仕入") >= 0 && !qobject_cast<QComboBox*>(c->parentWidget())) zei = c;
             walk({account_edit(panel, "借方科目"), account_edit(panel, "貸方科目"), zei, zei});
             button(&d, "保存")->click();
             EXPECT_EQ(TekiyoRuleRepository(db()).load_all()[0].zei_kubun, "課税仕入");
         }},
        {"📋 ルール登録",
         [&] {
             UnconvListView v(db(), nullptr, 0);
             v.show();
             orvane::test::on_next_modal([&](QDialog* d) {
                 auto* zei = d->findChild<QComboBox*>("zei_combo");
                 walk({d->findChild<QLineEdit*>("kari_kanjo_edit"), d->findChild<QLineEdit*>("kasi_kanjo_edit"), zei, zei});
                 d->reject();
             });
             v.grid()->selectRow(0);
             button(&v, "📋 ルール登録")->click();
         }},
        {"新規仕訳",
         [&] {
             _NewShiwakaDialog d(db());
             d.show();
             walk({d.kari_kanjo()->lineEdit(), d.kasi_kanjo()->lineEdit(), d.kari_zei(), d.kasi_zei()});
         }},
        {"複合仕訳ルールの行",
         [&] {
             CompoundRule rule;
             rule.lines = {CompoundLine{}};
             CompoundRuleWidget w(rule, db());
             w.show();
             QTableWidget* t = w.table();
             auto edit = [t](int col) { return static_cast<KamokuSearchEdit*>(t->cellWidget(0, col))->lineEdit(); };
             auto combo = [t](int col) { return static_cast<QComboBox*>(t->cellWidget(0, col)); };
             walk({edit(0), edit(3), combo(2), combo(5)});
             EXPECT_EQ(rule.lines[0].kari_zei, "課税仕入");
             EXPECT_EQ(rule.lines[0].kasi_zei, "課税売上");
         }},
        {"ウィザードの仕訳設定",
         [&] {
             ExcelPatternWizardDialog d(db());
             d.show();
             for (const char* g : {"nyukin", "syukin"}) {
                 SCOPED_TRACE(g);
                 auto* zei = d.findChild<QComboBox*>(QStringLiteral("def_%1_zei").arg(g));
                 auto edit = [&](const char* part) {
                     return d.findChild<KamokuSearchEdit*>(QStringLiteral("def_%1_%2").arg(g, part))->lineEdit();
                 };
                 walk({edit("kari"), edit("kasi"), zei, zei});
             }
         }},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.what);
        f.run();
    }
}

// Keys as the window system delivers them to `window`: to an open list of
// suggestions, else to the widget that has the focus. The window stays the
// active one under such a list, as on the desktop (the offscreen platform
// would hand the activation to the list).
static void deliver(QWidget* window, Qt::Key key, const QString& text = {}) {
    QWidget* to = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : QApplication::focusWidget();
    ASSERT_NE(to, nullptr);
    QTest::sendKeyEvent(QTest::Press, to, key, text, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, to, key, text, Qt::NoModifier);
    QApplication::processEvents();
    QApplication::setActiveWindow(window);
}
static void type_keys(QWidget* window, const QString& text) {
    for (const QChar ch : text) deliver(window, Qt::Key_unknown, QString(ch));
}

// Tab out of an account cell commits it, moves on, and the cell's side takes
// the account's tax, in the cells of widgets (compound rule lines) and in the
// journal grids.
TEST_F(AccountTaxFormsTest, TabOutOfAnAccountCellCommitsItAndTakesItsTax) {
    CompoundRule rule;
    rule.lines = {CompoundLine{}, CompoundLine{}};
    CompoundRuleWidget w(rule, db());
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTableWidget* t = w.table();
    auto edit = [t](int row, int col) { return static_cast<KamokuSearchEdit*>(t->cellWidget(row, col))->lineEdit(); };
    auto combo = [t](int col) { return static_cast<QComboBox*>(t->cellWidget(0, col)); };
    const auto press = [&w](Qt::Key key) { deliver(&w, key); };

    edit(0, 0)->setFocus(Qt::MouseFocusReason);
    type_keys(&w, "会議費");
    press(Qt::Key_Tab);
    EXPECT_TRUE(edit(0, 1)->hasFocus());
    EXPECT_EQ(combo(2)->currentText(), "課税仕入軽");
    EXPECT_EQ(rule.lines[0].kari_kanjo, "会議費");
    EXPECT_EQ(rule.lines[0].kari_zei, "課税仕入軽");
    // On over the tax and into the credit account; a suggestion highlighted
    // there is what Tab takes.
    press(Qt::Key_Tab);
    EXPECT_TRUE(combo(2)->hasFocus());
    press(Qt::Key_Tab);
    ASSERT_TRUE(edit(0, 3)->hasFocus());
    type_keys(&w, "売上");
    ASSERT_TRUE(edit(0, 3)->completer()->popup()->isVisible());
    press(Qt::Key_Down);
    press(Qt::Key_Tab);
    EXPECT_EQ(rule.lines[0].kasi_kanjo, "売上高");
    EXPECT_EQ(combo(5)->currentText(), "課税売上");
    EXPECT_TRUE(edit(0, 4)->hasFocus());
    press(Qt::Key_Backtab);
    EXPECT_TRUE(edit(0, 3)->hasFocus());
    // Through the rest of the row, its items opening their editors, to the next row's account.
    for (const int col : {4, 5, 6}) {
        press(Qt::Key_Tab);
        EXPECT_TRUE(t->cellWidget(0, col)->hasFocus() || t->cellWidget(0, col)->isAncestorOf(QApplication::focusWidget()))
            << col;
    }
    for (const int col : {7, 8}) {
        press(Qt::Key_Tab);
        EXPECT_EQ(t->currentColumn(), col);
        EXPECT_TRUE(t->indexWidget(t->model()->index(0, col))) << "no editor in column " << col;
    }
    type_keys(&w, "通信");
    press(Qt::Key_Tab);
    EXPECT_EQ(rule.lines[0].tekiyo, "通信");
    EXPECT_TRUE(edit(1, 0)->hasFocus());

    // The pattern wizard's compound lines, whose account cells are items.
    {
        ExcelPatternWizardDialog d(db());
        d.show();
        QApplication::setActiveWindow(&d);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
        const auto press_d = [&d](Qt::Key key) { deliver(&d, key); };
        d.findChild<QPushButton*>("add_rule_button")->click();
        d.findChild<QPushButton*>("add_line_button")->click();
        auto* lines = d.findChild<QTableWidget*>("line_table");
        ASSERT_EQ(lines->rowCount(), 1);
        lines->setFocus();
        lines->setCurrentCell(0, 0);
        press_d(Qt::Key_F2);
        type_keys(&d, "会議費");
        press_d(Qt::Key_Tab);
        EXPECT_EQ(lines->item(0, 0)->text(), "会議費");
        EXPECT_EQ(static_cast<QComboBox*>(lines->cellWidget(0, 2))->currentText(), "課税仕入軽");
        EXPECT_EQ(lines->currentColumn(), 1);
        EXPECT_TRUE(lines->indexWidget(lines->model()->index(0, 1)));
        // A line the program fills keeps the taxes it holds.
        press_d(Qt::Key_Escape);
        lines->item(0, 3)->setText("売上高");
        EXPECT_EQ(static_cast<QComboBox*>(lines->cellWidget(0, 5))->currentText(), "対象外");
    }

    // The journal grids: the package's unconverted list.
    {
        Database d = Database::open(db());
        d.execute("INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, status,"
                  " kingaku, kari_kanjo_name, kasi_kanjo_name, tekiyo, shi_date, output_flg, updated_at)"
                  " VALUES(1, 0, 0, 0, 'unconv', 1100, '', '普通預金', 'ｶｲｷﾞ', '2025/06/10', 0, '')");
    }
    UnconvListView v(db(), nullptr, 0);
    const auto press_v = [&v](Qt::Key key) { deliver(&v, key); };
    v.show();
    QApplication::setActiveWindow(&v);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    JournalGrid* g = v.grid();
    const QModelIndex kari = g->model()->index(0, 6);
    g->setFocus();
    g->setCurrentIndex(kari);
    press_v(Qt::Key_Return);
    ASSERT_TRUE(g->indexWidget(kari));
    type_keys(&v, "会議費");
    ASSERT_TRUE(QApplication::activePopupWidget());  // its suggestions are shown
    press_v(Qt::Key_Tab);
    EXPECT_EQ(Database::open(db()).scalar("SELECT kari_kanjo_name || '/' || kari_zei_kubun FROM conv_shiwake").toString(),
              "会議費/課税仕入軽");
    EXPECT_EQ(g->model()->index(0, 10).data().toString(), "課税仕入軽");
    // On to the sub-account, its editor open as after a Tab without suggestions.
    EXPECT_EQ(g->currentIndex().column(), 7);
    EXPECT_TRUE(g->indexWidget(g->model()->index(0, 7)));
}

// ＋ 新規ルール: the account typed into the rule grid brings its tax, shown
// and stored; a rule of one tax keeps it for an account without one.
TEST_F(AccountTaxFormsTest, TheRuleGridTakesTheAccountsTax) {
    _TabrelPatternView v(db());
    v.show();
    button(&v, "＋ 新規ルール")->click();
    TekiyoRuleRepository repo(db());
    ASSERT_EQ(repo.load_all().size(), 1);
    QAbstractItemModel* m = v.grid()->model();
    const auto stored = [&] { return repo.load_all()[0]; };
    ASSERT_TRUE(m->setData(m->index(0, 4), QStringLiteral("消耗品費")));
    EXPECT_EQ(stored().zei_kubun, "課税仕入");
    EXPECT_EQ(m->index(0, 10).data().toString(), "課税仕入");
    ASSERT_TRUE(m->setData(m->index(0, 10), QStringLiteral("非課仕入")));
    ASSERT_TRUE(m->setData(m->index(0, 6), QStringLiteral("普通預金")));
    EXPECT_EQ(stored().zei_kubun, "非課仕入");
    ASSERT_TRUE(m->setData(m->index(0, 4), QStringLiteral("会議費")));
    EXPECT_EQ(stored().zei_kubun, "課税仕入軽");
    EXPECT_EQ(m->index(0, 10).data().toString(), "課税仕入軽");

    // A rule of a tax on each side changes the side's own.
    TekiyoRule two = stored();
    two.kari_zei_kubun = "課税仕入軽";
    two.kasi_zei_kubun = "対象外";
    repo.save(two);
    v.reload();
    ASSERT_TRUE(m->setData(m->index(0, 6), QStringLiteral("売上高")));
    EXPECT_EQ(stored().kasi_zei_kubun, "課税売上");
    EXPECT_EQ(stored().kari_zei_kubun, "課税仕入軽");
}

}  // namespace

// A 簡易課税 client whose master names sales per business category: an account
// chosen on a form takes the sale name of the client's own category, never
// the master's first; other clients keep the coarse name.
TEST_F(AccountTaxFormsTest, ASimplifiedClientsSaleTakesItsOwnBusinessCategory) {
    {
        Database d = Database::open(db());
        d.execute("DELETE FROM mst_zei");
        for (const char* z : {"対象外", "課税売上込一10%", "課税売上込二10%", "課税売上込四10%", "課対仕入込10%"})
            d.execute("INSERT INTO mst_zei (zei_kubun, is_valid) VALUES (?, 1)", {QString::fromUtf8(z)});
    }
    orvane::ClientSettingsRepository settings(db());
    orvane::ClientSettings cs = settings.load();
    cs.zei_shinkoku = "簡易課税";
    cs.gyoshu_kubun = "第4種";
    settings.save(cs);
    EXPECT_EQ(account_form_tax(db(), "売上高", "対象外", false), QString("課税売上込四10%"));
    EXPECT_EQ(account_form_tax(db(), "消耗品費", "対象外", false), QString("課税仕入"));
    Database d = Database::open(db());
    EXPECT_EQ(orvane::account_tax("売上高", &d, orvane::load_zei_list(d)), QString("課税売上込四10%"));
    // A category the master lacks: the name without one.
    cs.gyoshu_kubun = "第5種";
    settings.save(cs);
    EXPECT_EQ(account_form_tax(db(), "売上高", "対象外", false), QString("課税売上込10%"));
    // 本則課税: the coarse name, as before.
    cs.zei_shinkoku = "本則課税";
    settings.save(cs);
    EXPECT_EQ(account_form_tax(db(), "売上高", "対象外", false), QString("課税売上"));
}
