// Typing in the rule forms of both windows: Return in a field moves on to the
// next field and never registers; only the form's button or Ctrl+Return does.
// Keywords typed in quotes keep their blanks in the rule grid.
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/tekiyo_rule_dialog.h"
#include "orvane/workspace/tekiyo_rule_edit_dialog.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <functional>

using orvane::sql::Database;
using namespace tabrel;

namespace {

class RuleTypingTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::init_db(db()).close();
    }
    QString db() const { return path("client.db"); }
    qint64 add_line(const QString& tekiyo) {
        Database d = Database::open(db());
        d.execute("INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, status,"
                  " kingaku, kari_kanjo_name, kasi_kanjo_name, tekiyo, shi_date, output_flg, updated_at)"
                  " VALUES(1, 0, 0, 0, 'unconv', 1100, '', '普通預金', ?, '2025/06/10', 0, '')",
                  {tekiyo});
        return d.last_insert_id();
    }
    static QPushButton* button(QWidget* w, const QString& text) {
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    // The fields a user types into, in the order of the form's children.
    static QList<QWidget*> fields_of(QWidget* form) {
        QList<QWidget*> out;
        for (QWidget* w : form->findChildren<QWidget*>()) {
            if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
            if (qobject_cast<QComboBox*>(w->parentWidget())) continue;  // a combo's own text field
            if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QCheckBox*>(w) ||
                qobject_cast<QPlainTextEdit*>(w))
                out << w;
        }
        return out;
    }
    static QString name_of(QWidget* w) {
        const QString n = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        if (auto* e = qobject_cast<QLineEdit*>(w); e && !e->placeholderText().isEmpty())
            return n + " " + e->placeholderText();
        return n;
    }
    static void focus(QWidget* w) {
        QApplication::setActiveWindow(w->window());
        w->setFocus(Qt::OtherFocusReason);
    }
    // Return in `field` leaves the form open and unregistered and moves on (a
    // multi-line box takes a new line instead); Ctrl+Return then registers.
    static void check_field(QWidget* field, QSignalSpy& submitted, const std::function<bool()>& open) {
        const std::string what = name_of(field).toStdString();
        focus(field);
        ASSERT_EQ(QApplication::focusWidget(), field) << what;
        auto* box = qobject_cast<QPlainTextEdit*>(field);
        const QString before = box ? box->toPlainText() : QString();
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(submitted.count(), 0) << what;
        EXPECT_TRUE(open()) << what;
        if (box) {
            EXPECT_EQ(box->toPlainText().count(u'\n'), before.count(u'\n') + 1) << what;
            EXPECT_EQ(QApplication::focusWidget(), field) << what;
        } else {
            EXPECT_NE(QApplication::focusWidget(), field) << what;
            EXPECT_TRUE(field->window()->isAncestorOf(QApplication::focusWidget())) << what;
        }
        focus(field);
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(submitted.count(), 1) << what;
    }
};

// 📋 ルール登録: the form of one unconverted line, every field of it.
TEST_F(RuleTypingTest, RegisterFormReturnMovesOnAndCtrlReturnRegisters) {
    add_line("ATM ｼﾊﾗｲ 6月");
    UnconvListView v(db(), nullptr, 0);
    v.show();
    int fields = -1;
    for (int i = 0; fields < 0 || i < fields; ++i) {
        orvane::test::on_next_modal([&](QDialog* d) {
            const QList<QWidget*> list = fields_of(d);
            fields = int(list.size());
            ASSERT_GT(fields, i);
            QPushButton* ok = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            ASSERT_EQ(ok->text(), "登録");
            QSignalSpy submitted(ok, &QPushButton::clicked);
            d->findChild<QLineEdit*>("kari_kanjo_edit")->setText("支払手数料");
            check_field(list[i], submitted, [d] { return d->isVisible(); });
            if (d->isVisible()) d->reject();
        });
        v.grid()->selectRow(0);
        prompts.answer(false);  // the matching line is left unconverted
        button(&v, "📋 ルール登録")->click();
        ASSERT_GT(fields, 0);
        EXPECT_EQ(TekiyoRuleRepository(db()).load_all().size(), i + 1) << i;
    }
    EXPECT_EQ(fields, 10);
    // The line's whole description stays one keyword.
    for (const TekiyoRule& r : TekiyoRuleRepository(db()).load_all()) {
        EXPECT_EQ(r.kari_kanjo_name, "支払手数料");
        EXPECT_TRUE(r.keywords.contains("ATM ｼﾊﾗｲ 6月"));
    }
}

// The stand-alone window's rule editor: its edit panel and its test field.
TEST_F(RuleTypingTest, RuleEditorReturnMovesOnAndCtrlReturnSaves) {
    TekiyoRule r;
    r.name = "電気";
    r.keywords = {"ﾃﾞﾝｷ"};
    TekiyoRuleRepository(db()).save(r);
    TekiyoRuleDialog d(db());
    d.show();
    d.grid()->selectRow(0);
    QPushButton* save = button(&d, "保存");
    ASSERT_TRUE(save->isEnabled());
    const QList<QWidget*> list = fields_of(&d);
    ASSERT_GE(list.size(), 11);
    for (QWidget* f : list) {
        QSignalSpy submitted(save, &QPushButton::clicked);
        check_field(f, submitted, [&d] { return d.isVisible(); });
    }
    EXPECT_EQ(TekiyoRuleRepository(db()).load_all().size(), 1);  // saved, never added
}

TEST_F(RuleTypingTest, RuleDialogsReturnMovesOnAndCtrlReturnAccepts) {
    TekiyoRule r;
    r.name = "電気";
    r.keywords = {"ATM ｼﾊﾗｲ", "ﾃﾞﾝｷ"};
    TekiyoRuleRepository repo(db());
    const qint64 id = repo.save(r);
    const struct {
        const char* what;
        const char* submit;
        std::function<std::unique_ptr<QDialog>()> make;
    } forms[] = {
        {"pattern rule dialog", "保存", [&] { return std::make_unique<_TekiyoRuleEditDialog>(r, db()); }},
        {"bulk edit", "一括更新", [&] { return std::make_unique<BulkEditRuleDialog>(QList<qint64>{id}, repo); }},
    };
    for (const auto& f : forms) {
        int n = -1;
        for (int i = 0; n < 0 || i < n; ++i) {
            std::unique_ptr<QDialog> d = f.make();
            d->show();
            const QList<QWidget*> list = fields_of(d.get());
            n = int(list.size());
            ASSERT_GT(n, 0) << f.what;
            QSignalSpy submitted(button(d.get(), f.submit), &QPushButton::clicked);
            check_field(list[i], submitted, [&d] { return d->isVisible(); });
            SCOPED_TRACE(f.what);
        }
    }
    // The pattern's dialog shows a keyword with a blank in quotes and reads it back whole.
    _TekiyoRuleEditDialog d(r, db());
    EXPECT_EQ(d.findChild<QLineEdit*>("keywords_edit")->text(), "ATM ｼﾊﾗｲ, ﾃﾞﾝｷ");
    EXPECT_EQ(d.get_values().keywords, QStringList({"ATM ｼﾊﾗｲ", "ﾃﾞﾝｷ"}));
}

// The rule form of the full pattern editor.
TEST_F(RuleTypingTest, PatternEditorRuleFormReturnMovesOn) {
    ImportPattern p;
    p.name = "銀行";
    const qint64 pat = PatternRepository(db()).save(p);
    TekiyoRule r;
    r.pat_sheet_id = pat;
    r.name = "家賃";
    r.keywords = {"家賃"};
    r.kari_kanjo_name = "地代家賃";
    TekiyoRuleRepository(db()).save(r);
    ExcelImportPatternDialog d(db(), pat);
    d.show();
    auto* form = d.findChild<QFrame*>("rule_form");
    // The editor page, its rule tab.
    for (QStackedWidget* st : d.findChildren<QStackedWidget*>())
        for (int i = 0; i < st->count(); ++i)
            if (st->widget(i)->isAncestorOf(form)) st->setCurrentIndex(i);
    ASSERT_TRUE(form->isVisible());
    d.findChild<QTableWidget*>("rule_table")->selectRow(0);
    ASSERT_TRUE(form->isEnabled());
    const QList<QWidget*> list = fields_of(form);
    ASSERT_GE(list.size(), 6);
    for (QWidget* f : list) {
        QSignalSpy submitted(d.findChild<QPushButton*>("rule_form_save_button"), &QPushButton::clicked);
        check_field(f, submitted, [&d] { return d.isVisible(); });
    }
}

// The rule grid: a keyword in quotes stays one keyword, is shown in quotes
// and is kept by an edit of another keyword; Return moves to the next cell.
TEST_F(RuleTypingTest, RuleGridKeepsQuotedKeywordsWhole) {
    TekiyoRuleRepository repo(db());
    TekiyoRule r;
    r.name = "ATM";
    r.keywords = {"ATM"};
    repo.save(r);
    _TabrelPatternView v(db());
    v.show();
    QAbstractItemModel* m = v.grid()->model();
    const struct {
        const char* typed;
        QStringList want;
        const char* shown;
    } cases[] = {
        {"\"ATM ｼﾊﾗｲ\"", {"ATM ｼﾊﾗｲ"}, "\"ATM ｼﾊﾗｲ\""},
        {"ATM ｼﾊﾗｲ", {"ATM", "ｼﾊﾗｲ"}, "ATM / ｼﾊﾗｲ"},
        {"\"ATM ｼﾊﾗｲ\" / ﾃﾞﾝｷ\u3000ｶﾞｽ", {"ATM ｼﾊﾗｲ", "ﾃﾞﾝｷ", "ｶﾞｽ"}, "\"ATM ｼﾊﾗｲ\" / ﾃﾞﾝｷ / ｶﾞｽ"},
        {"＂振込 手数料＂/X", {"振込 手数料", "X"}, "\"振込 手数料\" / X"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m->setData(m->index(0, 3), QString(c.typed))) << c.typed;
        EXPECT_EQ(repo.load_all()[0].keywords, c.want) << c.typed;
        v.reload();
        EXPECT_EQ(m->index(0, 3).data().toString(), c.shown) << c.typed;
    }
    // The cell as shown, with one more keyword, keeps the quoted one whole.
    ASSERT_TRUE(m->setData(m->index(0, 3), m->index(0, 3).data().toString() + " / 東電"));
    EXPECT_EQ(repo.load_all()[0].keywords, QStringList({"振込 手数料", "X", "東電"}));

    // Return ends the edit of a cell and opens the next one: nothing else happens.
    QApplication::setActiveWindow(&v);
    v.grid()->setFocus();
    v.grid()->setCurrentIndex(m->index(0, 2));
    v.grid()->edit(m->index(0, 2));
    auto* editor = qobject_cast<QLineEdit*>(v.grid()->indexWidget(m->index(0, 2)));
    ASSERT_NE(editor, nullptr);
    editor->setText("ATM出金");
    QTest::keyClick(editor, Qt::Key_Return);
    // The edit ends, then the next cell opens, each from the event queue.
    for (int i = 0; i < 10 && !v.grid()->indexWidget(m->index(0, 3)); ++i) QApplication::processEvents();
    EXPECT_EQ(repo.load_all()[0].name, "ATM出金");
    EXPECT_EQ(v.grid()->currentIndex().column(), 3);
    QWidget* next = v.grid()->indexWidget(m->index(0, 3));
    ASSERT_NE(next, nullptr);  // the keyword cell's editor is open
    EXPECT_EQ(repo.load_all().size(), 1);
    QTest::keyClick(next, Qt::Key_Escape);
}

}  // namespace
