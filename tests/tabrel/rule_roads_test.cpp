// Every road that makes a description rule places it after the rules already
// there, so that a new rule never overrides a learned or imported one without
// a word; the rule lists show the rules in the order they apply.
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/korvid_mdb_import.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tabrel/yayoi_csv_importer.h"
#include "orvane/tool/yayoi_csv_import_dialog.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/korvid_import.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/tekiyo_rule_dialog.h"
#include "orvane/workspace/unconv_list_view.h"
#include "orvane/platform/cp932.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

using orvane::sql::Database;
using namespace tabrel;

namespace {

// Each client starts with three rules, and tests reach the current one through db(), so calling
// fresh() again moves the whole fixture to another file without touching the earlier one.
class RuleRoadsTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        fresh();
    }
    // A new client file holding the rules already there.
    void fresh() {
        // The count goes up before db() is used, so the path below already names the new file.
        // SetUp makes client1.db, and a later call in the same test goes on with client2.db.
        ++n_;
        prompts.clear();
        orvane::init_db(db()).close();
        // The temporary repository is constructed for its effect alone; it has to come before the
        // raw INSERT into tekiyo_rule.
        TekiyoRuleRepository{db()};
        Database d = Database::open(db());
        // A rule learned from the journals (as the journal import stores it)
        // and two older ones.
        d.exec("INSERT INTO tekiyo_rule(pat_sheet_id, name, keywords_json, kari_kanjo_name, kasi_kanjo_name, zei_kubun,"
               " sort_order) VALUES"
               " (0, '口座振替 ﾃﾞﾝｷﾘﾖｳｷﾝ', '[\"口座振替 ﾃﾞﾝｷﾘﾖｳｷﾝ\"]', '水道光熱費', '普通預金', '課税仕入', 5),"
               " (0, 'ATM', '[\"ATM\"]', '現金', '普通預金', '対象外', 0),"
               " (1, '振込', '[\"振込\"]', '仮払金', '普通預金', '対象外', 2)");
    }
    QString db() const { return path(QStringLiteral("client%1.db").arg(n_)); }
    int n_ = 0;
    qint64 add_line(const char* tekiyo, const char* kari, const char* kasi, const char* status = "unconv") {
        Database d = Database::open(db());
        // The bound values follow the placeholders, not the parameter list: status comes first and
        // tekiyo last. Swapping two of them would still compile, since all are strings.
        d.execute("INSERT INTO conv_shiwake(rawdata_hist_id, status, kingaku, kari_kanjo_name, kasi_kanjo_name,"
                  " tekiyo, shi_date, updated_at) VALUES(1, ?, 1000, ?, ?, ?, '2025/06/10', '')",
                  {status, kari, kasi, tekiyo});
        return d.last_insert_id();
    }
    static QPushButton* button(QWidget* w, const QString& text) {
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    // Matches only the start of the placeholder, so hints after the field's name may change;
    // button() in contrast needs the whole text, icon included.
    static QLineEdit* edit_with_placeholder(QWidget* w, const QString& head) {
        for (auto* e : w->findChildren<QLineEdit*>())
            if (e->placeholderText().startsWith(head)) return e;
        ADD_FAILURE() << "no field " << head.toStdString();
        return nullptr;
    }
    static void select_rows(QAbstractItemView* v, const QList<int>& rows) {
        auto* sm = v->selectionModel();
        sm->clearSelection();
        // Select without Clear adds each row to the selection, which is why the old selection is
        // cleared first. The Rows flag extends column 0 to the full row.
        for (int r : rows) sm->select(v->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

// What the next statement import does with a description: the rules in the
// order the import hands them to the engine.
QString account_for(const QString& db, const QString& tekiyo) {
    PatternMap pm;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    // With no header rows the single row passed below counts as data.
    pm.pattern.header_rows = 0;
    pm.pattern.syukin_kasi_kanjo = "普通預金";
    // Load order is kept and disabled rules are dropped, so the result depends on which matching
    // rule comes first.
    for (const TekiyoRule& r : TekiyoRuleRepository(db).load_all(1))
        if (r.enabled) pm.tekiyo_rules << r.to_dict();
    ExcelImporter imp(pm);
    // The 8800 stands in column 2, syukin, and the nyukin cell is empty. The line is therefore a
    // withdrawal: 普通預金 is its credit side, and the debit account is the one left for a rule to
    // decide.
    const auto lines = imp.apply_pattern({orvane::Row{orvane::Cell::text("2025/6/27"), orvane::Cell(),
                                                      orvane::Cell::integer(8800), orvane::Cell::text(tekiyo)}});
    // No converted line gives an empty name, which fails the caller's comparison instead of
    // reading past the end.
    return lines.isEmpty() ? QString() : lines[0].kari_kanjo_name;
}

TEST_F(RuleRoadsTest, EveryRoadPlacesANewRuleAfterTheRulesThere) {
    // The lambdas capture this and call db() when they run, so each works on the client that the
    // loop has just made.
    const struct Road {
        const char* name;
        std::function<void()> make;  // makes a rule ﾃﾞﾝｷ → 消耗品費
    } roads[] = {
        {"＋ 新規ルール of the rule tab",
         [this] {
             _TabrelPatternView v(db());
             button(&v, "＋ 新規ルール")->click();
             // The row is taken after the click, when the rule list already holds the new rule as
             // its last entry. Columns 3 and 4 are the keywords and the debit account.
             const int row = int(v.rules().size()) - 1;
             auto* m = v.grid()->model();
             ASSERT_TRUE(m->setData(m->index(row, 3), "ﾃﾞﾝｷ"));
             ASSERT_TRUE(m->setData(m->index(row, 4), "消耗品費"));
         }},
        {"the rule editor of the stand-alone window",
         [this] {
             TekiyoRuleDialog d(db());
             button(&d, "＋ 新規追加")->click();
             edit_with_placeholder(&d, "キーワード")->setText("ﾃﾞﾝｷ");
             edit_with_placeholder(&d, "借方科目")->setText("消耗品費");
             button(&d, "保存")->click();
         }},
        {"ルール登録 from 未変換",
         [this] {
             add_line("ﾃﾞﾝｷ", "消耗品費", "普通預金");
             UnconvListView v(db(), nullptr, 0);
             // The handler is set before the click, because the click opens the modal dialog and
             // does not return until that is closed.
             orvane::test::on_next_modal([this](QDialog* d) { button(d, "登録")->click(); });
             select_rows(v.grid(), {0});
             prompts.answer(false);
             button(&v, "📋 ルール登録")->click();
         }},
        {"the checklist after 変換確定",
         [this] {
             add_line("ﾃﾞﾝｷ", "消耗品費", "普通預金");
             UnconvListView v(db(), nullptr, 0);
             orvane::test::on_next_modal([this](QDialog* d) { button(d, "✅  選択したものを登録")->click(); });
             select_rows(v.grid(), {0});
             button(&v, "変換確定")->click();
         }},
        {"the Korvid work-database import",
         [this] {
             ASSERT_EQ(_import_tekiyo_rules(db(), {QVariantMap{{"keyword", "ﾃﾞﾝｷ"}, {"kari_kanjo", "消耗品費"},
                                                                 {"kasi_kanjo", "普通預金"}}}),
                       1);
         }},
        {"the Korvid rule import from a journal CSV",
         [this] {
             QStringList f(25);
             f[0] = "2000";
             f[3] = "2025/04/01";
             f[4] = "消耗品費";
             f[7] = "課税仕入";
             f[8] = f[14] = "1200";
             f[10] = "普通預金";
             f[13] = "対象外";
             f[16] = "ﾃﾞﾝｷ";
             // Next has to be clicked before import, as the dialog works in steps. The file is
             // written as CP932, with the debit account in field 4, the credit account in field 10
             // and the description in field 16.
             KorvidImportDialog dlg(db());
             dlg.load_file(write_file("j.csv", orvane::cp932::encode(f.join(',') + "\r\n")));
             QTest::mouseClick(dlg.next_btn, Qt::LeftButton);
             QTest::mouseClick(dlg.import_btn, Qt::LeftButton);
         }},
        {"rules made from imported journals",
         [this] {
             YayoiImportRow r;
             r.flag = "2000";
             r.shi_date = "2025/04/01";
             r.kari_kanjo_name = "消耗品費";
             r.kasi_kanjo_name = "普通預金";
             r.kingaku = 1200;
             r.tekiyo = "ﾃﾞﾝｷ";
             YayoiRuleCreateDialog dlg(db(), {r});
             QTest::mouseClick(dlg.save_btn, Qt::LeftButton);
         }},
        {"a rule added to a pattern in the pattern editor",
         [this] {
             TekiyoRuleRepository repo(db());
             // The stored rules are loaded and passed back along with the new one, since the call
             // replaces the pattern's whole set.
             QList<TekiyoRule> rules = repo.load_by_pattern(1);
             TekiyoRule r;
             r.name = "ﾃﾞﾝｷ";
             r.keywords = {"ﾃﾞﾝｷ"};
             r.kari_kanjo_name = "消耗品費";
             rules << r;
             repo.replace_pattern_rules(1, rules);
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // A new client for each road keeps one road's rule from counting among the rules already
        // there for the next.
        fresh();
        const QList<TekiyoRule> before = TekiyoRuleRepository(db()).load_all();
        road.make();
        const QList<TekiyoRule> after = TekiyoRuleRepository(db()).load_all();
        // Stops here if nothing was added; last() would otherwise return an old rule and the
        // checks below would mislead.
        ASSERT_GT(after.size(), before.size());
        // The new rule comes after every rule that was there, in store order
        // and in the rule tab's list.
        const TekiyoRule& made = after.last();
        EXPECT_EQ(made.keywords, QStringList{"ﾃﾞﾝｷ"});
        EXPECT_EQ(made.kari_kanjo_name, "消耗品費");
        EXPECT_GT(made.sort_order, 5);
        // Strictly less, so a tie in sort_order with an old rule fails too.
        for (const TekiyoRule& r : before) EXPECT_LT(r.sort_order, made.sort_order) << r.name.toStdString();
        _TabrelPatternView tab(db());
        EXPECT_EQ(tab.grid()->model()->index(tab.grid()->model()->rowCount() - 1, 3).data().toString(), "ﾃﾞﾝｷ");
        // The learned rule still converts its line; the new one the others.
        EXPECT_EQ(account_for(db(), "口座振替 ﾃﾞﾝｷﾘﾖｳｷﾝ"), "水道光熱費");
        // ﾃﾞﾝｷ also occurs inside 口座振替 ﾃﾞﾝｷﾘﾖｳｷﾝ, so both rules fit the line above and only their
        // order gives 水道光熱費. This description lacks the learned keyword and falls through to the
        // new rule.
        EXPECT_EQ(account_for(db(), "ﾃﾞﾝｷ ｼｮｳﾋﾝ"), "消耗品費");
    }
}

// Two rules of one pattern saved again unchanged keep their place among the
// other rules; one new rule of the pattern moves none of the others before it.
TEST_F(RuleRoadsTest, APatternsRulesKeepTheirPlaceUntilOneIsAdded) {
    TekiyoRuleRepository repo(db());
    QList<TekiyoRule> rules = repo.load_by_pattern(1);
    ASSERT_EQ(rules.size(), 1);
    repo.replace_pattern_rules(1, rules);
    QStringList order;
    for (const TekiyoRule& r : repo.load_all()) order << r.name;
    // 振込 stays in the middle: an unchanged save does not send it behind the learned rule, which
    // belongs to no pattern 1 list.
    EXPECT_EQ(order, (QStringList{"ATM", "振込", "口座振替 ﾃﾞﾝｷﾘﾖｳｷﾝ"}));

    TekiyoRule added;
    added.name = "新";
    rules = repo.load_by_pattern(1);
    rules.prepend(added);  // placed above the stored one in the editor's list
    repo.replace_pattern_rules(1, rules);
    order.clear();
    for (const TekiyoRule& r : repo.load_all()) order << r.name;
    // With a rule added, the pattern's rules go behind the learned one as a block, in the order of
    // the list handed over: 新, then 振込. ATM and the learned rule keep their order.
    EXPECT_EQ(order, (QStringList{"ATM", "口座振替 ﾃﾞﾝｷﾘﾖｳｷﾝ", "新", "振込"}));
}

}  // namespace
