#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/tekiyo_rule_edit_dialog.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QScreen>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>

using tabrel::ExcelImportPatternDialog;
using tabrel::ImportPattern;
using tabrel::KamokuSearchEdit;
using tabrel::PatternRepository;
using tabrel::TekiyoRule;
using tabrel::TekiyoRuleRepository;

namespace {

class PatternEditDialogTest : public orvane::test::TestEnv {
protected:
    QString db() const { return path("client.db"); }

    void make_masters() const {
        auto con = orvane::sql::Database::open(db());
        con.exec("CREATE TABLE IF NOT EXISTS mst_kamoku(id INTEGER PRIMARY KEY, kanjo_name TEXT UNIQUE,"
                 " taishaku_kubun TEXT, display_order INTEGER, is_valid INTEGER DEFAULT 1)");
        con.exec("CREATE TABLE IF NOT EXISTS mst_hojo_kamoku(id INTEGER PRIMARY KEY, kanjo_id INTEGER,"
                 " parent_kanjo TEXT DEFAULT '', hojo_name TEXT, display_order INTEGER, is_valid INTEGER DEFAULT 1)");
        con.exec("INSERT INTO mst_kamoku VALUES (1,'普通預金','資産',1,1),(2,'消耗品費','費用',2,1),"
                 "(3,'未払金','負債',3,1),(4,'旧科目','資産',4,0)");
        con.exec("INSERT INTO mst_hojo_kamoku (kanjo_id, hojo_name, display_order, is_valid) VALUES"
                 " (1,'A銀行',1,1),(3,'カード',1,1)");
    }
    qint64 store(ImportPattern p) const { return PatternRepository(db()).save(p); }
    ImportPattern stored(qint64 id) const {
        for (const ImportPattern& p : PatternRepository(db()).load_all())
            if (p.id == id) return p;
        ADD_FAILURE() << "no pattern " << id;
        return {};
    }
    QList<TekiyoRule> rules_of(qint64 id) const { return TekiyoRuleRepository(db()).load_by_pattern(id); }
    qint64 add_rule(qint64 pat_id, const QString& name, const QStringList& keywords, const QString& kari,
                    const QString& kasi, const QString& direction = "both") const {
        TekiyoRule r;
        r.pat_sheet_id = pat_id;
        r.name = name;
        r.keywords = keywords;
        r.kari_kanjo_name = kari;
        r.kasi_kanjo_name = kasi;
        r.direction = direction;
        return TekiyoRuleRepository(db()).save(r);
    }

    template <class T>
    static T* w(QWidget& d, const char* name) {
        T* x = d.findChild<T*>(name);
        EXPECT_NE(x, nullptr) << name;
        return x;
    }
    static void click(QWidget& d, const char* name) {
        if (auto* b = w<QPushButton>(d, name)) b->click();
    }
    static int page(QWidget& d) { return w<QStackedWidget>(d, "right_stack")->currentIndex(); }
    static QStringList list_texts(QWidget& d) {
        QStringList out;
        auto* l = w<QListWidget>(d, "pat_list");
        for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
        return out;
    }
    static QStringList summary(QWidget& d) {
        QStringList out;
        for (QWidget* row : w<QWidget>(d, "summary_body")->findChildren<QWidget*>("summary_row")) {
            if (row->isHidden() || !row->parentWidget()) continue;
            out << row->findChild<QLabel*>("row_label")->text() + "=" + row->findChild<QLabel*>("row_value")->text();
        }
        return out;
    }
    static QStringList rule_rows(QWidget& d) {
        QStringList out;
        auto* t = w<QTableWidget>(d, "rule_table");
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < 4; ++c) cells << t->item(r, c)->text();
            out << cells.join('|');
        }
        return out;
    }
    static void click_col(QWidget& d, int col) {
        auto* h = w<QTableWidget>(d, "excel_preview")->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(col) + h->sectionSize(col) / 2, h->height() / 2));
    }
    static QString header_text(QWidget& d, int col) {
        auto* it = w<QTableWidget>(d, "excel_preview")->horizontalHeaderItem(col);
        return it ? it->text() : QString();
    }
    // A passbook in code page 932: one deposit, two withdrawals.
    QString bank_csv() const {
        return write_file("bank.csv", orvane::cp932::encode("日付,摘要,入金,出金\n"
                                                           "2025/04/01,振込　カトウ,10000,\n"
                                                           "2025/04/02,ＡＴＭ,,3000\n"
                                                           "2025/04/05,電気代,,5400\n"));
    }
    // A bank pattern over bank_csv() with both default entries and their sub-accounts.
    ImportPattern bank_pattern() const {
        ImportPattern p;
        p.name = "みずほ普通";
        p.col_map = {{0, "date"}, {1, "tekiyo"}, {2, "nyukin"}, {3, "syukin"}};
        p.nyukin_kari_kanjo = "普通預金";
        p.nyukin_kari_hojo = "A銀行";
        p.nyukin_kasi_kanjo = "売掛金";
        p.syukin_kari_kanjo = "買掛金";
        p.syukin_kari_hojo = "東京商事";
        p.syukin_kasi_kanjo = "普通預金";
        p.syukin_kasi_hojo = "A銀行";
        return p;
    }
    static QStringList defaults(const ImportPattern& p) {
        return {p.nyukin_kari_kanjo, p.nyukin_kari_hojo, p.nyukin_kasi_kanjo, p.nyukin_kasi_hojo,
                p.syukin_kari_kanjo, p.syukin_kari_hojo, p.syukin_kasi_kanjo, p.syukin_kasi_hojo};
    }
    // The stored pattern and its enabled rules over a statement, each line as
    // "description: debit(sub) / credit(sub)".
    QStringList booked(qint64 id, const QString& file) const {
        tabrel::PatternMap pm = tabrel::to_pattern_map(stored(id));
        for (const TekiyoRule& r : TekiyoRuleRepository(db()).load_all(id))
            if (r.enabled) pm.tekiyo_rules << r.to_dict();
        tabrel::ExcelImporter importer(pm);
        QStringList out;
        for (const tabrel::ShiwakeLine& l : importer.apply_pattern(tabrel::ExcelImporter::load_file(file)))
            out << QStringLiteral("%1: %2(%3) / %4(%5)")
                       .arg(l.tekiyo, l.kari_kanjo_name, l.kari_hojo_name, l.kasi_kanjo_name, l.kasi_hojo_name);
        return out;
    }
    // The colour painted at the top left of column col's header section.
    static QString painted(QTableWidget* t, int col) {
        QHeaderView* h = t->horizontalHeader();
        const QImage img = h->grab().toImage();
        return img.pixelColor(h->sectionViewportPosition(col) + 4, 4).name().toUpper();
    }
    // A card statement in code page 932: date, shop, amount, memo.
    QString card_csv() const {
        return write_file("card.csv", orvane::cp932::encode("利用日,利用店名,利用金額,備考\n"
                                                           "2025/04/01,ＡＢＣストア,3980,\n"
                                                           "2025/04/03,東西電鉄,\"1,200\",定期\n"
                                                           "2025/04/05,書店　丸善,880,\n"
                                                           "合計,,6060,\n"));
    }
};

// ---- list, pages and summary ----

TEST_F(PatternEditDialogTest, EmptyStoreShowsTheTypePageAndStoresNothing) {
    ExcelImportPatternDialog d(db());
    EXPECT_EQ(d.windowTitle(), "Excel取込パターン設定");
    // Its size, within the screen it opens on (the frame and panels left room).
    EXPECT_EQ(d.size(), QSize(1200, 720).boundedTo(d.screen()->availableGeometry().size() - QSize(16, 40)).expandedTo(d.minimumSize()));
    EXPECT_EQ(page(d), 0);
    EXPECT_EQ(d.current_pattern(), nullptr);
    int emitted = 0;
    QObject::connect(&d, &ExcelImportPatternDialog::pattern_selected, [&] { ++emitted; });
    // A type card asks for the new pattern's name; cancelled, nothing is made.
    prompts.answer_cancel();
    click(d, "card_compound");
    ASSERT_NE(prompts.last("text"), nullptr);
    EXPECT_EQ(prompts.last("text")->title, "新規パターン");
    EXPECT_EQ(page(d), 0);
    click(d, "apply_button");
    click(d, "ok_button");
    EXPECT_EQ(emitted, 0);
    EXPECT_TRUE(PatternRepository(db()).load_all().isEmpty());
}

TEST_F(PatternEditDialogTest, ListLabelsBadgesAndSummary) {
    ImportPattern bank;
    bank.name = "みずほ普通";
    bank.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {5, "tekiyo"}};
    bank.header_rows = 2;
    bank.nyukin_kari_kanjo = "普通預金";
    bank.nyukin_kari_hojo = "A銀行";
    bank.nyukin_kasi_kanjo = "売上高";
    const qint64 bank_id = store(bank);
    ImportPattern bare;
    bare.name = "未設定";
    bare.pat_type = "general";
    bare.shiwake_type = "compound";
    store(bare);
    ImportPattern agg;
    agg.name = "経費精算";
    agg.pat_type = "general";
    agg.shiwake_type = "aggregate_compound";
    agg.col_map = {{0, "none"}, {1, "none"}, {2, "none"}, {3, "date"}};
    agg.date_format = "";
    agg.credit_kanjo = "未払金";
    agg.credit_hojo = "カード";
    const qint64 agg_id = store(agg);
    add_rule(bank_id, "給与", {"給与", "賞与"}, "普通預金", "");
    add_rule(bank_id, "", {}, "", "雑収入");

    ExcelImportPatternDialog d(db(), 999);  // unknown id: the first pattern
    EXPECT_EQ(list_texts(d), QStringList({"[銀] みずほ普通\nA:日付 B:入金 C:出金", "[複] 未設定\nウィザードで設定",
                                          "[集複] 経費精算"}));
    auto* list = w<QListWidget>(d, "pat_list");
    EXPECT_EQ(list->item(0)->background().color().name().toUpper(), "#E8F8F8");
    EXPECT_EQ(list->item(1)->foreground().color().name().toUpper(), "#5A1A6A");
    EXPECT_EQ(list->item(0)->sizeHint().width(), 200);
    EXPECT_GE(list->item(0)->sizeHint().height(), 44);
    EXPECT_EQ(d.current_pattern()->id, bank_id);
    EXPECT_EQ(page(d), 2);
    EXPECT_EQ(w<QLabel>(d, "summary_badge")->text(), "単");
    EXPECT_EQ(summary(d), QStringList({"タイプ=単一仕訳（1明細 → 1仕訳行）", "  A 列=日付", "  B 列=入金", "  C 列=出金",
                                       "  F 列=摘要1", "ヘッダー行=2 行", "日付形式=auto", "給与、賞与=借方: 普通預金　貸方: ─",
                                       "（デフォルト）=借方: ─　貸方: 雑収入",
                                       "入金デフォルト=借方: 普通預金 / A銀行　貸方: 売上高"}));

    list->setCurrentRow(2);
    EXPECT_EQ(d.current_pattern()->id, agg_id);
    EXPECT_EQ(w<QLabel>(d, "summary_badge")->text(), "集複");
    EXPECT_EQ(summary(d), QStringList({"タイプ=集計複合仕訳（ファイル全体 → 1伝票）", "  D 列=日付", "ヘッダー行=1 行",
                                       "日付形式=自動判定", "貸方科目（合計）=未払金 / カード"}));
    // Shown as 単一仕訳 on the radios, yet applying keeps the stored type.
    EXPECT_TRUE(w<QRadioButton>(d, "rb_single")->isChecked());
    click(d, "apply_button");
    EXPECT_EQ(stored(agg_id).shiwake_type, "aggregate_compound");

    list->setCurrentRow(1);
    EXPECT_EQ(page(d), 2);  // a pattern without roles or defaults still ends on its summary
    EXPECT_EQ(summary(d), QStringList({"タイプ=複合仕訳（1明細 → 複数仕訳行）"}));
}

TEST_F(PatternEditDialogTest, TypeCardsSetTheTypesOfTheCurrentPattern) {
    const qint64 id = store(ImportPattern{});
    const struct {
        const char* card;
        const char* shiwake_type;
        const char* pat_type;
    } cases[] = {{"card_compound", "compound", "general"}, {"card_bank", "single", "bank"},
                 {"card_single", "single", "general"}};
    ExcelImportPatternDialog d(db(), id);
    for (const auto& c : cases) {
        click(d, c.card);
        EXPECT_EQ(page(d), 1);
        EXPECT_EQ(d.current_pattern()->shiwake_type, c.shiwake_type);
        EXPECT_EQ(d.current_pattern()->pat_type, c.pat_type);
        EXPECT_EQ(w<QPushButton>(d, "compound_button")->isVisibleTo(&d), QString(c.card) == "card_compound");
        EXPECT_TRUE(d.is_dirty());
    }
}

// ---- round trip through the tabs ----

TEST_F(PatternEditDialogTest, EditsGoThroughTheTabsIntoTheStoreAndBack) {
    make_masters();
    ImportPattern p;
    p.name = "旧名";
    p.col_map = {{0, "date"}, {2, "nyukin"}};
    p.dup_check_mode = "whatever";  // outside the choices: stored as the first
    const qint64 id = store(p);
    const qint64 other = store(ImportPattern{});
    add_rule(0, "共通", {"共通"}, "雑費", "普通預金");
    add_rule(other, "他", {"他"}, "雑費", "普通預金");
    add_rule(id, "振込", {"振込"}, "普通預金", "売掛金");

    {
        ExcelImportPatternDialog d(db(), id);
        d.show();
        EXPECT_EQ(rule_rows(d), QStringList({"振込|─|普通預金|売掛金"}));
        click(d, "card_bank");
        w<QLineEdit>(d, "edit_name")->setText("新名 ");
        w<QSpinBox>(d, "spin_header")->setValue(2);
        w<QSpinBox>(d, "spin_footer")->setValue(1);
        w<QComboBox>(d, "cmb_date")->setCurrentIndex(3);
        w<QComboBox>(d, "cmb_amount_mode")->setCurrentIndex(1);
        w<QCheckBox>(d, "chk_abs")->setChecked(false);
        w<QLineEdit>(d, "edit_watch_folder")->setText("/data/in");
        w<QLineEdit>(d, "edit_watch_pattern")->setText("*.csv");

        // A new rule through the rule dialog.
        orvane::test::on_next_modal([](QDialog* dlg) {
            EXPECT_EQ(dlg->windowTitle(), "仕訳ルール追加");
            dlg->findChild<QLineEdit*>("keywords_edit")->setText("ATM、手数料");
            dlg->findChild<KamokuSearchEdit*>("kari_kanjo")->setText("支払手数料");
            dlg->findChild<KamokuSearchEdit*>("kasi_kanjo")->setText("普通預金");
            dlg->findChild<QComboBox*>("kari_zei_combo")->setCurrentText("課税仕入");
            dlg->findChild<QComboBox*>("direction_combo")->setCurrentIndex(2);
            dlg->findChild<QPushButton*>("save_button")->click();
        });
        click(d, "rule_add_button");
        EXPECT_EQ(rule_rows(d), QStringList({"振込|─|普通預金|売掛金", "ATM|─|支払手数料|普通預金"}));
        // The inline form of the selected (new) row: amount column B.
        EXPECT_TRUE(w<QFrame>(d, "rule_form")->isEnabled());
        w<QLineEdit>(d, "rf_amount")->setText("b");
        click(d, "rule_form_save_button");
        click(d, "rule_up_button");
        EXPECT_EQ(rule_rows(d), QStringList({"ATM|B|支払手数料|普通預金", "振込|─|普通預金|売掛金"}));
        QStringList emitted;
        QObject::connect(&d, &ExcelImportPatternDialog::pattern_selected,
                         [&](const ImportPattern& x) { emitted << x.name; });
        click(d, "ok_button");
        EXPECT_EQ(emitted, QStringList({"新名 "}));
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_FALSE(d.is_dirty());
        EXPECT_EQ(w<QListWidget>(d, "pat_list")->item(0)->text(), "[銀] 新名 \nA:日付 C:入金");
    }

    const ImportPattern s = stored(id);
    EXPECT_EQ(s.name, "新名 ");
    EXPECT_EQ(s.pat_type, "bank");
    EXPECT_EQ(s.header_rows, 2);
    EXPECT_EQ(s.footer_rows, 1);
    EXPECT_EQ(s.date_format, "MM/DD/YYYY");
    EXPECT_EQ(s.dup_check_mode, "date_amt_tekiyo");
    EXPECT_EQ(s.amount_col_mode, "single");
    EXPECT_FALSE(s.abs_amount);
    EXPECT_EQ(s.watch_folder, "/data/in");
    EXPECT_EQ(s.watch_pattern, "*.csv");
    const QList<TekiyoRule> rules = rules_of(id);
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0].name, "ATM");
    EXPECT_EQ(rules[0].keywords, QStringList({"ATM", "手数料"}));
    EXPECT_EQ(rules[0].direction, "syukin");
    EXPECT_EQ(rules[0].amount_col, 1);
    // One tax chosen: it is the rule's, for the counterpart side; no side is named.
    EXPECT_EQ(rules[0].kari_zei_kubun, "");
    EXPECT_EQ(rules[0].zei_kubun, "課税仕入");
    EXPECT_EQ(rules[1].name, "振込");
    // Common rules and other patterns' rules are untouched; a rule added
    // places the pattern's rules, in the editor's order, after them.
    EXPECT_EQ(rules_of(0).size(), 1);
    EXPECT_EQ(rules_of(other).size(), 1);
    EXPECT_LT(rules_of(0)[0].sort_order, rules[0].sort_order);
    EXPECT_LT(rules_of(other)[0].sort_order, rules[0].sort_order);
    EXPECT_EQ(rules[1].sort_order, rules[0].sort_order + 1);

    // Opened again: the form shows what was stored.
    ExcelImportPatternDialog again(db(), id);
    EXPECT_EQ(w<QLineEdit>(again, "edit_name")->text(), "新名 ");
    EXPECT_EQ(w<QSpinBox>(again, "spin_header")->value(), 2);
    EXPECT_EQ(w<QComboBox>(again, "cmb_date")->currentText(), "MM/DD/YYYY");
    EXPECT_EQ(w<QComboBox>(again, "cmb_amount_mode")->currentIndex(), 1);
    EXPECT_FALSE(w<QCheckBox>(again, "chk_abs")->isChecked());
    EXPECT_EQ(rule_rows(again), QStringList({"ATM|B|支払手数料|普通預金", "振込|─|普通預金|売掛金"}));
    EXPECT_FALSE(again.is_dirty());
}

TEST_F(PatternEditDialogTest, SwitchingKeepsFormEditsInMemoryButDropsRuleEdits) {
    ImportPattern a;
    a.name = "A";
    const qint64 a_id = store(a);
    ImportPattern b;
    b.name = "B";
    store(b);
    add_rule(a_id, "保存済み", {"x"}, "現金", "");
    ExcelImportPatternDialog d(db(), a_id);
    w<QLineEdit>(d, "edit_name")->setText("A2");
    w<QTableWidget>(d, "rule_table")->selectRow(0);
    prompts.answer(true);
    click(d, "rule_delete_button");
    EXPECT_EQ(prompts.last()->title, "削除の確認");
    EXPECT_EQ(prompts.last()->text, "「保存済み」を削除しますか？");
    EXPECT_TRUE(rule_rows(d).isEmpty());
    w<QListWidget>(d, "pat_list")->setCurrentRow(1);
    w<QListWidget>(d, "pat_list")->setCurrentRow(0);
    EXPECT_EQ(w<QLineEdit>(d, "edit_name")->text(), "A2");
    EXPECT_EQ(rule_rows(d), QStringList({"保存済み|─|現金|─"}));
    EXPECT_EQ(stored(a_id).name, "A");  // nothing stored without 適用
    // Declining a deletion changes nothing.
    w<QTableWidget>(d, "rule_table")->selectRow(0);
    prompts.answer(false);
    click(d, "rule_delete_button");
    EXPECT_EQ(rule_rows(d).size(), 1);
    EXPECT_FALSE(d.is_dirty());
}

// ---- rule tab ----

TEST_F(PatternEditDialogTest, FailedRuleSaveLeavesTheStoredRulesAndSaysSo) {
    ImportPattern p;
    p.syukin_kari_kanjo = "旧出金";
    const qint64 id = store(p);
    add_rule(id, "A", {"a"}, "現金", "");
    add_rule(id, "B", {"b"}, "現金", "");
    {
        auto con = orvane::sql::Database::open(db());
        con.exec("CREATE TRIGGER refuse BEFORE INSERT ON tekiyo_rule WHEN NEW.name = 'NG'"
                 " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    }
    ExcelImportPatternDialog d(db(), id);
    orvane::test::on_next_modal([](QDialog* dlg) {
        dlg->findChild<QLineEdit*>("name_edit")->setText("NG");
        dlg->findChild<KamokuSearchEdit*>("kari_kanjo")->setText("新出金");
        dlg->findChild<QComboBox*>("direction_combo")->setCurrentIndex(2);
        dlg->findChild<QPushButton*>("save_button")->click();
    });
    click(d, "rule_add_button");
    click(d, "apply_button");
    ASSERT_NE(prompts.last("warning"), nullptr);
    EXPECT_EQ(prompts.last("warning")->title, "保存エラー");
    EXPECT_TRUE(prompts.last("warning")->text.contains("refused by test"));
    EXPECT_TRUE(d.is_dirty());
    const QList<TekiyoRule> rules = rules_of(id);
    ASSERT_EQ(rules.size(), 2);  // the deletion was rolled back with the failed insert
    EXPECT_EQ(rules[0].name, "A");
    EXPECT_EQ(rules[1].name, "B");
    EXPECT_EQ(stored(id).syukin_kari_kanjo, "旧出金");  // no defaults derived
    EXPECT_EQ(rule_rows(d).size(), 3);  // the working list is kept for another try
}

TEST_F(PatternEditDialogTest, DefaultsFollowOnlyTheDirectionsThatRulesServe) {
    struct Rule {
        const char* name;
        QStringList keywords;
        const char* direction;
        const char* kari;
        const char* kasi;
    };
    const struct {
        const char* what;
        QList<Rule> rules;  // stored; none: the starting rule from the deposit default
        QStringList want;   // nyukin kari, kasi, syukin kari, kasi after 適用
    } cases[] = {
        {"starting rule counts for deposits only", {}, {"普通預金", "売上高", "旧出金借", "旧出金貸"}},
        {"first keyword-less rule with a debit wins",
         {{"x", {}, "both", "", "仮受金"}, {"y", {}, "both", "現金", "雑収入"}, {"k", {"kw"}, "both", "K", "K"}},
         {"現金", "雑収入", "現金", "雑収入"}},
        {"a deposit-only rule leaves withdrawals", {{"n", {}, "nyukin", "", "受取利息"}},
         {"", "受取利息", "旧出金借", "旧出金貸"}},
        {"keyword rules serve no direction", {{"k", {"振込"}, "both", "現金", "現金"}},
         {"普通預金", "売上高", "旧出金借", "旧出金貸"}},
    };
    for (const auto& c : cases) {
        ImportPattern p;
        p.nyukin_kari_kanjo = "普通預金";
        p.nyukin_kasi_kanjo = "売上高";
        p.syukin_kari_kanjo = "旧出金借";
        p.syukin_kasi_kanjo = "旧出金貸";
        const qint64 id = store(p);
        for (const Rule& r : c.rules) add_rule(id, r.name, r.keywords, r.kari, r.kasi, r.direction);
        ExcelImportPatternDialog d(db(), id);
        if (c.rules.isEmpty()) EXPECT_EQ(rule_rows(d), QStringList({"（全行）|─|普通預金|売上高"})) << c.what;
        click(d, "apply_button");
        const ImportPattern s = stored(id);
        EXPECT_EQ(QStringList({s.nyukin_kari_kanjo, s.nyukin_kasi_kanjo, s.syukin_kari_kanjo, s.syukin_kasi_kanjo}),
                  c.want)
            << c.what;
        // The starting rule is the deposit default itself, not a stored rule.
        EXPECT_EQ(rules_of(id).size(), c.rules.size()) << c.what;
    }
}

TEST_F(PatternEditDialogTest, RuleFormReadsColumnLettersAndNamesTheRule) {
    const qint64 id = store(ImportPattern{});
    add_rule(id, "給与", {"給与"}, "普通預金", "");
    ExcelImportPatternDialog d(db(), id);
    auto* table = w<QTableWidget>(d, "rule_table");
    EXPECT_FALSE(w<QFrame>(d, "rule_form")->isEnabled());
    const struct {
        const char* letters;
        const char* keywords;
        int want_col;      // -2: refused
        const char* row;   // the table row afterwards
    } cases[] = {
        {"b", "", 1, "B|B|普通預金|─"},
        {" aa ", "", 26, "AA|AA|普通預金|─"},
        {"", "", -1, "デフォルト|─|普通預金|─"},
        {"c", "家賃、 駐車場", 2, "家賃|C|普通預金|─"},
        {"1", "", -2, nullptr},
        {"B2", "", -2, nullptr},
        {"ｂ", "", -2, nullptr},
    };
    for (const auto& c : cases) {
        table->selectRow(0);
        prompts.clear();
        const QStringList before = rule_rows(d);
        w<QLineEdit>(d, "rf_amount")->setText(c.letters);
        w<QLineEdit>(d, "rf_keywords")->setText(c.keywords);
        click(d, "rule_form_save_button");
        if (c.want_col == -2) {
            ASSERT_NE(prompts.last("warning"), nullptr) << c.letters;
            EXPECT_EQ(prompts.last("warning")->title, "入力エラー");
            EXPECT_EQ(prompts.last("warning")->text, "金額列は A〜Z の英字で入力してください。");
            EXPECT_EQ(rule_rows(d), before);
            continue;
        }
        EXPECT_EQ(prompts.last("warning"), nullptr) << c.letters;
        EXPECT_EQ(d.working_rules()[0].amount_col, c.want_col) << c.letters;
        EXPECT_EQ(rule_rows(d), QStringList({c.row})) << c.letters;
        EXPECT_EQ(table->currentRow(), 0);
    }
    EXPECT_EQ(d.working_rules()[0].keywords, QStringList({"家賃", "駐車場"}));
}

// ---- deletion ----

TEST_F(PatternEditDialogTest, DeletingMakesTheNeighbourCurrentAndKeepsDescriptionRules) {
    ImportPattern a, b;
    a.name = "甲";
    b.name = "乙";
    const qint64 a_id = store(a);
    const qint64 b_id = store(b);
    add_rule(a_id, "甲の規則", {"k"}, "現金", "");
    ExcelImportPatternDialog d(db(), a_id);
    w<QLineEdit>(d, "edit_name")->setText("甲の未保存");
    prompts.answer(true);
    click(d, "delete_button");
    EXPECT_EQ(prompts.last()->title, "削除確認");
    EXPECT_EQ(prompts.last()->text, "「甲」を削除しますか？");
    ASSERT_NE(d.current_pattern(), nullptr);
    EXPECT_EQ(d.current_pattern()->id, b_id);
    EXPECT_EQ(w<QLineEdit>(d, "edit_name")->text(), "乙");
    EXPECT_EQ(list_texts(d), QStringList({"[銀] 乙\nウィザードで設定"}));
    w<QLineEdit>(d, "edit_name")->setText("乙2");
    click(d, "apply_button");
    EXPECT_EQ(stored(b_id).name, "乙2");
    EXPECT_EQ(rules_of(a_id).size(), 1);

    prompts.answer(false);
    click(d, "delete_button");
    EXPECT_EQ(PatternRepository(db()).load_all().size(), 1);
    prompts.answer(true);
    click(d, "delete_button");
    EXPECT_EQ(d.current_pattern(), nullptr);
    EXPECT_EQ(page(d), 0);
    EXPECT_TRUE(PatternRepository(db()).load_all().isEmpty());
}

// ---- column tab and guided mapping ----

TEST_F(PatternEditDialogTest, SampleIsSplitAndReadingItKeepsUnappliedEdits) {
    QByteArray ten;
    for (int r = 0; r < 10; ++r) ten += QByteArray::number(r) + ",x\n";
    const QString path = write_file("ten.csv", ten);
    ImportPattern p;
    p.header_rows = 2;
    p.footer_rows = 1;
    const qint64 id = store(p);
    ExcelImportPatternDialog d(db(), id);
    w<QLineEdit>(d, "edit_name")->setText("未保存の名前");
    prompts.answer(path);
    click(d, "open_file_button");
    EXPECT_EQ(w<QLineEdit>(d, "edit_name")->text(), "未保存の名前");
    EXPECT_EQ(d.current_pattern()->preview_path, path);
    EXPECT_TRUE(d.is_dirty());
    EXPECT_EQ(w<QLabel>(d, "lbl_preview_file")->text(), "ten.csv");
    EXPECT_EQ(w<QLabel>(d, "lbl_preview_status")->text(),
              "10 行 × 2 列　ヘッダ:2行 / データ:8行　｜　列ヘッダをクリックして役割を割り当て");
    const auto col0 = [&](const char* table) {
        QStringList out;
        auto* t = w<QTableWidget>(d, table);
        for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, 0)->text();
        return out;
    };
    EXPECT_EQ(col0("header_preview"), QStringList({"0", "1", "9"}));
    EXPECT_EQ(col0("excel_preview"), QStringList({"2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(col0("rule_strip_header"), QStringList({"0", "1"}));
    EXPECT_EQ(col0("rule_strip_data"), QStringList({"2", "3", "4", "5", "6"}));
    w<QSpinBox>(d, "spin_footer")->setValue(5);
    w<QSpinBox>(d, "spin_header")->setValue(5);
    EXPECT_EQ(col0("excel_preview"), QStringList());
    EXPECT_EQ(col0("header_preview").size(), 10);

    // Applied, then selected again: the same sample, no change reported.
    click(d, "apply_button");
    ExcelImportPatternDialog again(db(), id);
    EXPECT_EQ(w<QLabel>(again, "lbl_preview_file")->text(), "ten.csv");
    EXPECT_FALSE(again.is_dirty());

    // A file that is no workbook is refused with a warning.
    prompts.answer(write_file("broken.xlsx", "not a zip"));
    click(again, "open_file_button");
    EXPECT_EQ(prompts.last("warning")->title, "読み込みエラー");
    EXPECT_EQ(w<QLabel>(again, "lbl_preview_file")->text(), "ten.csv");
}

TEST_F(PatternEditDialogTest, GuidedClicksAssignRolesAndMoveOn) {
    make_masters();
    const qint64 id = store(ImportPattern{});
    ExcelImportPatternDialog d(db(), id);
    d.show();
    click(d, "card_single");
    prompts.answer(card_csv());
    click(d, "open_file_button");
    EXPECT_EQ(page(d), 1);  // reading the sample keeps the editor on show
    EXPECT_EQ(w<QLabel>(d, "chip_0")->styleSheet().contains("#FFD6D6"), true);

    click_col(d, 0);  // 日付
    EXPECT_EQ(header_text(d, 0), "A\n日付");
    EXPECT_EQ(w<QLabel>(d, "lbl_preview_status")->text(), "✅ A列 → 「日付」を割り当てました");
    EXPECT_EQ(d.current_pattern()->col_map.value(0), "date");  // at once, before 適用
    // The wizard moves on by a timer: waited for, so a loaded machine cannot outrun it.
    const auto question_is = [&](const QString& q) {
        return QTest::qWaitFor([&] { return w<QLabel>(d, "wiz_question")->text() == q; }, 60000);
    };
    EXPECT_TRUE(question_is("金額が入っている列を選んでください"));
    click_col(d, 0);  // kingaku on A takes the date away from it
    QTest::qWait(100);
    EXPECT_EQ(header_text(d, 0), "A\n入出金（1列）");
    d.findChild<QPushButton*>("wiz_prev_button")->click();  // back before the timer fires
    QTest::qWait(800);
    EXPECT_EQ(w<QLabel>(d, "wiz_question")->text(), "金額が入っている列を選んでください");
    click_col(d, 2);
    EXPECT_EQ(header_text(d, 0), "A");
    EXPECT_EQ(header_text(d, 2), "C\n入出金（1列）");
    EXPECT_TRUE(question_is("デフォルトの借方科目を設定してください\n（空欄の場合はスキップ）"));
    click_col(d, 1);  // ignored on an account step
    EXPECT_EQ(header_text(d, 1), "B");

    // A name the Yayoi file cannot hold goes neither into the master nor into the pattern.
    const QString question_before = w<QLabel>(d, "wiz_question")->text();
    w<KamokuSearchEdit>(d, "wiz_kanjo")->setText("🍣費");
    click(d, "wiz_next_button");
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->title, "保存できません");
    EXPECT_TRUE(prompts.last()->text.startsWith("勘定科目「🍣費」の「🍣」は")) << prompts.last()->text.toStdString();
    EXPECT_EQ(w<QLabel>(d, "wiz_question")->text(), question_before);
    EXPECT_EQ(d.current_pattern()->nyukin_kari_kanjo, "");
    EXPECT_FALSE(KamokuSearchEdit::load_kamoku_names(db()).contains("🍣費"));
    prompts.clear();
    // 借方科目: a name the master lacks asks first; No keeps it in the pattern only.
    w<KamokuSearchEdit>(d, "wiz_kanjo")->setText("会議費");
    prompts.answer(false);
    click(d, "wiz_next_button");
    EXPECT_EQ(prompts.last()->title, "未登録の勘定科目");
    EXPECT_EQ(prompts.last()->text, "「会議費」は登録のない勘定科目です。\n科目マスタに追加しますか？\n\n"
                                    "（追加すると次回から候補に表示され、弥生CSVにもこの科目で出力されます）");
    EXPECT_EQ(d.current_pattern()->nyukin_kari_kanjo, "会議費");
    EXPECT_FALSE(KamokuSearchEdit::load_kamoku_names(db()).contains("会議費"));
    // 貸方科目 with a known account and sub-account: no question.
    prompts.clear();
    w<KamokuSearchEdit>(d, "wiz_kanjo")->setText("未払金");
    w<KamokuSearchEdit>(d, "wiz_hojo")->setText("カード");
    click(d, "wiz_next_button");
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(d.current_pattern()->nyukin_kasi_kanjo, "未払金");
    EXPECT_EQ(d.current_pattern()->nyukin_kasi_hojo, "カード");
    EXPECT_EQ(w<QLabel>(d, "chip_2")->text(), "✓ 借方科目");
    EXPECT_TRUE(w<QLabel>(d, "chip_2")->styleSheet().contains("#CCE8CC"));

    const QString on_debit_text = w<QLabel>(d, "wiz_question")->text();
    click_col(d, 1);  // 借方摘要
    EXPECT_TRUE(QTest::qWaitFor([&] { return w<QLabel>(d, "wiz_question")->text() != on_debit_text; }, 60000));
    click_col(d, 3);  // 貸方摘要, the last step
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w<QLabel>(d, "lbl_preview_status")->text() == "✅ 列マッピングの設定が完了しました"; }, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w<QTabWidget>(d, "tabs")->currentIndex() == 1; }, 60000));
    EXPECT_EQ(w<QPushButton>(d, "wiz_next_button")->text(), "完了 ✔");
    EXPECT_EQ(d.current_pattern()->col_map, (QMap<int, QString>{{1, "tekiyo"}, {2, "kingaku"}, {3, "tekiyo2"}}));

    // 手動入力 on the date step; 最初からやり直す clears roles and deposit defaults.
    w<QTabWidget>(d, "tabs")->setCurrentIndex(0);
    for (int i = 0; i < 5; ++i) click(d, "wiz_prev_button");
    click_col(d, 0);
    d.findChild<QRadioButton*>("date_manual_radio")->setChecked(true);
    EXPECT_FALSE(d.current_pattern()->col_map.contains(0));
    EXPECT_EQ(w<QLabel>(d, "wiz_date_assign")->text(), "  → 取込時に手入力します");
    // The click's move on still happens.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w<QLabel>(d, "chip_0")->text() == "✓ 日付"; }, 60000));
    click(d, "wiz_reset_button");
    EXPECT_TRUE(d.current_pattern()->col_map.isEmpty());
    EXPECT_TRUE(d.current_pattern()->nyukin_kari_kanjo.isEmpty());
    EXPECT_TRUE(d.current_pattern()->nyukin_kasi_hojo.isEmpty());
    EXPECT_TRUE(d.findChild<QRadioButton*>("date_col_radio")->isChecked());
    EXPECT_EQ(w<QLabel>(d, "chip_0")->text(), "日付");
}

TEST_F(PatternEditDialogTest, ClosingStopsTheDelayedSteps) {
    const qint64 id = store(ImportPattern{});
    ExcelImportPatternDialog d(db(), id);
    d.show();
    click(d, "card_single");
    prompts.answer(card_csv());
    click(d, "open_file_button");
    click_col(d, 0);
    d.reject();
    QTest::qWait(800);
    EXPECT_EQ(w<QLabel>(d, "wiz_question")->text().left(9), "日付が入っている列");
}

TEST_F(PatternEditDialogTest, MissingAccountsAreOfferedForTheMasters) {
    make_masters();
    struct Case {
        const char* kanjo;
        const char* hojo;
        QList<bool> answers;
        QStringList asked;       // question titles in order
        const char* hojo_under;  // account whose sub-account list holds hojo afterwards, or none
    };
    const Case cases[] = {
        {"会議費", "本社", {true, true}, {"未登録の勘定科目", "未登録の補助科目"}, "会議費"},
        // Declined account: there is nothing to put the sub-account under.
        {"交際費", "本社", {false}, {"未登録の勘定科目"}, nullptr},
        // An invalid row counts as present: no question; its sub-accounts are its own.
        {"旧科目", "支店", {true}, {"未登録の補助科目"}, nullptr},
        // Present under another account only: asked for this one.
        {"普通預金", "カード", {true}, {"未登録の補助科目"}, "普通預金"},
        {"未払金", "カード", {}, {}, "未払金"},
        {"  ", "  ", {}, {}, nullptr},
    };
    for (const Case& c : cases) {
        prompts.clear();
        for (bool a : c.answers) prompts.answer(a);
        tabrel::ensure_kamoku_registered(nullptr, db(), c.kanjo, c.hojo);
        EXPECT_EQ(prompts.titles(), c.asked) << c.kanjo;
        if (c.hojo_under)
            EXPECT_TRUE(KamokuSearchEdit::load_hojo_names(db(), c.hojo_under).contains(c.hojo)) << c.kanjo;
    }
    auto con = orvane::sql::Database::open(db());
    EXPECT_EQ(con.scalar("SELECT display_order FROM mst_kamoku WHERE kanjo_name = '会議費'").toInt(), 5);
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM mst_kamoku WHERE kanjo_name = '交際費'").toInt(), 0);
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM mst_hojo_kamoku WHERE kanjo_id = 0").toInt(), 0);
    EXPECT_EQ(con.scalar("SELECT kanjo_id FROM mst_hojo_kamoku WHERE hojo_name = '支店'").toInt(), 4);
    tabrel::ensure_kamoku_registered(nullptr, path("missing/none.db"), "会議費", "x");  // quietly nothing
}

// ---- the same statement, the same lines ----

TEST_F(PatternEditDialogTest, PatternMadeHereConvertsLikeTheSettingsListEditorsPattern) {
    make_masters();
    const QString csv = card_csv();

    // Here: the guided mapping over the sample.
    ImportPattern here;
    here.name = "カード（列役割）";
    const qint64 here_id = store(here);
    {
        ExcelImportPatternDialog d(db(), here_id);
        d.show();
        click(d, "card_single");
        prompts.answer(csv);
        click(d, "open_file_button");
        click_col(d, 0);
        QTest::qWait(800);
        click_col(d, 2);
        QTest::qWait(800);
        w<KamokuSearchEdit>(d, "wiz_kanjo")->setText("消耗品費");
        click(d, "wiz_next_button");
        w<KamokuSearchEdit>(d, "wiz_kanjo")->setText("未払金");
        w<KamokuSearchEdit>(d, "wiz_hojo")->setText("カード");
        click(d, "wiz_next_button");
        click_col(d, 1);
        QTest::qWait(800);
        click_col(d, 3);
        QTest::qWait(800);
        click(d, "ok_button");
        EXPECT_EQ(prompts.titles(), QStringList({"ファイルを選択"}));  // the accounts were known
    }

    // The settings-list editor: one line of the same columns and accounts.
    qint64 list_id = 0;
    {
        tabrel::SetteiListEditorDialog e(db());
        e.show();
        QObject::connect(&e, &tabrel::SetteiListEditorDialog::pattern_saved,
                         [&](const ImportPattern& p) { list_id = p.id; });
        e.findChild<QLineEdit*>("name_edit")->setText("カード（設定一覧）");
        prompts.answer(csv);
        e.findChild<QPushButton*>("file_button")->click();
        auto* pv = e.findChild<QTableWidget*>("preview_table");
        const auto pick = [&](int col, const char* assign) {
            QTest::mouseClick(pv->viewport(), Qt::LeftButton, {}, pv->visualItemRect(pv->item(1, col)).center());
            e.findChild<QPushButton*>(assign)->click();
        };
        pick(0, "assign_date");
        pick(2, "assign_amount");
        pick(1, "assign_tekiyo");
        pick(3, "assign_tekiyo2");
        e.findChild<KamokuSearchEdit*>("kari_kanjo_edit")->setText("消耗品費");
        e.findChild<KamokuSearchEdit*>("kasi_kanjo_edit")->setText("未払金");
        e.findChild<KamokuSearchEdit*>("kasi_hojo_edit")->setText("カード");
        e.findChild<QPushButton*>("add_button")->click();
        e.findChild<QPushButton*>("save_button")->click();
    }
    ASSERT_GT(list_id, 0);

    const auto convert = [&](qint64 id) {
        tabrel::PatternMap pm = tabrel::to_pattern_map(stored(id));
        for (const TekiyoRule& r : TekiyoRuleRepository(db()).load_all(id))
            if (r.enabled) pm.tekiyo_rules << r.to_dict();
        tabrel::ExcelImporter importer(pm);
        return importer.apply_pattern(tabrel::ExcelImporter::load_file(csv));
    };
    const QList<tabrel::ShiwakeLine> a = convert(here_id);
    const QList<tabrel::ShiwakeLine> b = convert(list_id);
    ASSERT_EQ(a.size(), 3);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[1].shi_date, QDate(2025, 4, 3));
    EXPECT_EQ(a[1].kari_kanjo_name, "消耗品費");
    EXPECT_EQ(a[1].kasi_hojo_name, "カード");
    EXPECT_EQ(a[1].kingaku, 1200.0);
    EXPECT_EQ(a[1].tekiyo, "東西電鉄");
    EXPECT_EQ(a[1].tekiyo2, "定期");
    EXPECT_EQ(a[2].tekiyo, "書店　丸善");
}

}  // namespace

namespace {

TEST_F(PatternEditDialogTest, EditAndNewOpenThePatternWizardAndSelectWhatItSaved) {
    ImportPattern a, b;
    a.name = "甲";
    b.name = "乙";
    store(a);
    const qint64 b_id = store(b);
    ExcelImportPatternDialog d(db(), b_id);
    QString title;
    qint64 new_id = 0;
    // A wizard closed without saving changes nothing.
    orvane::test::on_next_modal([&](QDialog* dlg) {
        auto* wiz = qobject_cast<tabrel::ExcelPatternWizardDialog*>(dlg);
        ASSERT_NE(wiz, nullptr);
        EXPECT_EQ(wiz->working_pattern().name, "乙");
        dlg->reject();
    });
    click(d, "summary_wizard_button");
    EXPECT_EQ(d.current_pattern()->id, b_id);
    // A saved one is selected in the reloaded list.
    orvane::test::on_next_modal([&](QDialog* dlg) {
        auto* wiz = qobject_cast<tabrel::ExcelPatternWizardDialog*>(dlg);
        ASSERT_NE(wiz, nullptr);
        EXPECT_EQ(wiz->working_pattern().id, 0);
        ImportPattern made;
        made.name = "丙";
        new_id = store(made);
        emit wiz->pattern_saved(new_id);
        dlg->reject();
    });
    click(d, "new_button");
    ASSERT_GT(new_id, 0);
    EXPECT_EQ(d.current_pattern()->id, new_id);
    EXPECT_EQ(list_texts(d).size(), 3);
    EXPECT_EQ(w<QLabel>(d, "summary_name")->text(), "丙");
}

}  // namespace

namespace {

TEST_F(PatternEditDialogTest, CompoundSetupRefreshesTheColumnTabOnlyWhenSaved) {
    ImportPattern p;
    p.shiwake_type = "compound";
    p.pat_type = "general";
    p.col_map = {{0, "date"}};
    const qint64 id = store(p);
    ExcelImportPatternDialog d(db(), id);
    click(d, "card_compound");
    EXPECT_TRUE(w<QPushButton>(d, "compound_button")->isVisibleTo(&d));
    const auto run_setup = [&](bool save) {
        orvane::test::on_next_modal([save](QDialog* dlg) {
            dlg->findChild<QSpinBox*>("header_spin")->setValue(3);
            dlg->findChild<QComboBox*>("date_format_combo")->setCurrentIndex(2);
            QList<QComboBox*> roles = dlg->findChild<QWidget*>("col_grid")->findChildren<QComboBox*>();
            roles[3]->setCurrentIndex(roles[3]->findData("biko"));
            dlg->findChild<QPushButton*>(save ? "save_button" : "cancel_button")->click();
        });
        click(d, "compound_button");
    };
    run_setup(false);
    EXPECT_EQ(w<QSpinBox>(d, "spin_header")->value(), 1);
    EXPECT_EQ(d.current_pattern()->col_map.value(3), "biko");  // the setup edits the pattern in place
    run_setup(true);
    EXPECT_EQ(w<QSpinBox>(d, "spin_header")->value(), 3);
    EXPECT_EQ(w<QComboBox>(d, "cmb_date")->currentText(), "YYYY-MM-DD");
    click(d, "apply_button");
    const ImportPattern s = stored(id);
    EXPECT_EQ(s.header_rows, 3);
    EXPECT_EQ(s.date_format, "YYYY-MM-DD");
    EXPECT_EQ(s.col_map, (QMap<int, QString>{{0, "date"}, {3, "biko"}}));
    EXPECT_EQ(s.shiwake_type, "compound");
}

}  // namespace

namespace {

// ---- what the user set is what is stored ----

TEST_F(PatternEditDialogTest, ApplyPressedAgainAndAgainKeepsTheDefaultsAndRulesAsSet) {
    const QString csv = bank_csv();
    const QStringList as_stored = {"振込　カトウ: 普通預金(A銀行) / 売掛金()", "ＡＴＭ: 買掛金(東京商事) / 普通預金(A銀行)",
                                   "電気代: 買掛金(東京商事) / 普通預金(A銀行)"};
    const struct {
        const char* what;
        std::function<void(ExcelImportPatternDialog&)> edit;
        QStringList want_defaults;
        QStringList want_rules;  // name|direction|keywords of the stored rules
        QStringList want_booked;
    } cases[] = {
        {"nothing edited", [](ExcelImportPatternDialog&) {},
         {"普通預金", "A銀行", "売掛金", "", "買掛金", "東京商事", "普通預金", "A銀行"}, {}, as_stored},
        {"the starting rule edited in the form",
         [](ExcelImportPatternDialog& d) {
             w<QTableWidget>(d, "rule_table")->selectRow(0);
             w<QLineEdit>(d, "rf_kasi_kanjo")->setText("受取利息");
             click(d, "rule_form_save_button");
         },
         {"普通預金", "A銀行", "受取利息", "", "買掛金", "東京商事", "普通預金", "A銀行"},
         {},
         {"振込　カトウ: 普通預金(A銀行) / 受取利息()", as_stored[1], as_stored[2]}},
        {"a withdrawal rule added without a name",
         [](ExcelImportPatternDialog& d) {
             orvane::test::on_next_modal([](QDialog* dlg) {
                 dlg->findChild<QLineEdit*>("keywords_edit")->setText("電気");
                 dlg->findChild<KamokuSearchEdit*>("kari_kanjo")->setText("水道光熱費");
                 dlg->findChild<KamokuSearchEdit*>("kari_hojo")->setText("本社");
                 dlg->findChild<KamokuSearchEdit*>("kasi_kanjo")->setText("普通預金");
                 dlg->findChild<QComboBox*>("direction_combo")->setCurrentIndex(2);
                 dlg->findChild<QPushButton*>("save_button")->click();
             });
             click(d, "rule_add_button");
         },
         {"普通預金", "A銀行", "売掛金", "", "買掛金", "東京商事", "普通預金", "A銀行"},
         {"電気|syukin|電気"},
         {as_stored[0], as_stored[1], "電気代: 水道光熱費(本社) / 普通預金(A銀行)"}},
    };
    for (const auto& c : cases) {
        const qint64 id = store(bank_pattern());
        {
            ExcelImportPatternDialog d(db(), id);
            d.show();
            c.edit(d);
            for (int i = 0; i < 3; ++i) click(d, "apply_button");
            click(d, "ok_button");
            EXPECT_EQ(d.result(), QDialog::Accepted) << c.what;
        }
        EXPECT_EQ(defaults(stored(id)), c.want_defaults) << c.what;
        QStringList rules;
        for (const TekiyoRule& r : rules_of(id)) rules << r.name + "|" + r.direction + "|" + r.keywords.join(",");
        EXPECT_EQ(rules, c.want_rules) << c.what;
        EXPECT_EQ(booked(id, csv), c.want_booked) << c.what;
    }
}

TEST_F(PatternEditDialogTest, GuidedMappingAccountsSurviveApply) {
    make_masters();
    ImportPattern p;
    p.name = "売上口座";
    p.col_map = {{0, "date"}, {1, "tekiyo"}, {2, "nyukin"}, {3, "syukin"}};
    p.nyukin_kari_kanjo = "普通預金";
    p.nyukin_kasi_kanjo = "売上高";
    p.preview_path = bank_csv();
    const qint64 id = store(p);
    ExcelImportPatternDialog d(db(), id);
    d.show();
    click(d, "card_bank");
    click(d, "wiz_next_button");  // 日付
    click(d, "wiz_next_button");  // 金額
    w<KamokuSearchEdit>(d, "wiz_kanjo")->setText("現金");
    click(d, "wiz_next_button");
    w<KamokuSearchEdit>(d, "wiz_kanjo")->setText("雑収入");
    click(d, "wiz_next_button");
    EXPECT_EQ(rule_rows(d), QStringList({"（全行）|─|現金|雑収入"}));
    for (int i = 0; i < 2; ++i) {
        click(d, "apply_button");
        const ImportPattern s = stored(id);
        EXPECT_EQ(QStringList({s.nyukin_kari_kanjo, s.nyukin_kasi_kanjo}), QStringList({"現金", "雑収入"})) << i;
        EXPECT_EQ(QStringList({d.current_pattern()->nyukin_kari_kanjo, d.current_pattern()->nyukin_kasi_kanjo}),
                  QStringList({"現金", "雑収入"}));
    }
    EXPECT_TRUE(rules_of(id).isEmpty());
}

// Rules whose replacement would fill stored lines wait for another PC's
// export of the package's lines: the editor shows that refusal as every
// other place does, under one title with its own text, and keeps its edits.
TEST_F(PatternEditDialogTest, RulesSavedWhileAnotherPcExportsAreRefusedAsEverywhere) {
    orvane::init_db(db()).close();
    const qint64 id = store(bank_pattern());
    TekiyoRule r;
    r.pat_sheet_id = id;
    r.name = "電気";
    r.keywords = {"ﾃﾞﾝｷ"};
    r.kari_kanjo_name = "水道光熱費";
    r.tekiyo_replace = "電気代";
    TekiyoRuleRepository(db()).save(r);
    {
        auto con = orvane::sql::Database::open(db());
        con.exec("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kingaku, tekiyo, tekiyo2, status)"
                 " VALUES(1, '2025/05/01', 5400, '', 'ﾃﾞﾝｷ 6月', 'ok')");
        orvane::commit_export(con, path("setup.csv"), "x\r\n", [](orvane::sql::Database&) {});
        con.execute("INSERT INTO export_pending (path, part_path, size, state, created_at, writer_pc, writer_user,"
                    " writer_pid, kind) VALUES ('C:/out.csv', '', 0, 'writing', ?, 'PC-B', '佐藤', 4242, ?)",
                    {QDateTime::currentDateTime().addSecs(-60).toString("yyyy-MM-dd HH:mm:ss"),
                     QString(orvane::export_kind::PACKAGE)});
    }
    ExcelImportPatternDialog d(db(), id);
    w<QLineEdit>(d, "edit_name")->setText("新しい名前");
    prompts.clear();
    click(d, "ok_button");
    ASSERT_TRUE(prompts.has("question", "弥生CSV出力中")) << prompts.texts().join("\n").toStdString();
    EXPECT_TRUE(prompts.last("question")->text.startsWith("この顧客のExcel/CSV仕訳の弥生CSV出力が別の画面で実行中のため"))
        << prompts.last("question")->text.toStdString();
    EXPECT_EQ(prompts.last("warning"), nullptr) << prompts.texts().join("\n").toStdString();
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_TRUE(d.is_dirty());
    ASSERT_EQ(rules_of(id).size(), 1);
    EXPECT_EQ(orvane::sql::Database::open(db()).scalar("SELECT tekiyo FROM conv_shiwake").toString(), "");
}

TEST_F(PatternEditDialogTest, OkAfterAFailedRuleSaveKeepsTheDialogAndItsEdits) {
    const qint64 id = store(bank_pattern());
    const TekiyoRuleRepository make_table(db());  // the table the trigger sits on
    {
        auto con = orvane::sql::Database::open(db());
        con.exec("CREATE TRIGGER refuse BEFORE INSERT ON tekiyo_rule WHEN NEW.name = 'NG'"
                 " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    }
    ExcelImportPatternDialog d(db(), id);
    d.show();
    int emitted = 0;
    QObject::connect(&d, &ExcelImportPatternDialog::pattern_selected, [&] { ++emitted; });
    w<QLineEdit>(d, "edit_name")->setText("新しい名前");
    orvane::test::on_next_modal([](QDialog* dlg) {
        dlg->findChild<QLineEdit*>("name_edit")->setText("NG");
        dlg->findChild<QLineEdit*>("keywords_edit")->setText("家賃");
        dlg->findChild<QPushButton*>("save_button")->click();
    });
    click(d, "rule_add_button");
    click(d, "ok_button");
    EXPECT_EQ(prompts.last("warning")->title, "保存エラー");
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(emitted, 0);
    EXPECT_TRUE(d.is_dirty());
    EXPECT_EQ(w<QLineEdit>(d, "edit_name")->text(), "新しい名前");
    EXPECT_EQ(rule_rows(d), QStringList({"（全行）|─|普通預金 / A銀行|売掛金", "NG|─|─|─"}));
    // Once the store takes it, OK stores and closes.
    orvane::sql::Database::open(db()).exec("DROP TRIGGER refuse");
    click(d, "ok_button");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(emitted, 1);
    ASSERT_EQ(rules_of(id).size(), 1);
    EXPECT_EQ(rules_of(id)[0].name, "NG");
}

TEST_F(PatternEditDialogTest, WithoutACurrentPatternATypeCardMakesOneAndItsRulesAreStored) {
    for (const bool after_delete : {false, true}) {
        for (const ImportPattern& p : PatternRepository(db()).load_all()) PatternRepository(db()).delete_(p.id);
        const TekiyoRuleRepository make_table(db());
        orvane::sql::Database::open(db()).exec("DELETE FROM tekiyo_rule");
        if (after_delete) store(bank_pattern());
        ExcelImportPatternDialog d(db());
        d.show();
        if (after_delete) {
            prompts.answer(true);
            click(d, "delete_button");
        }
        ASSERT_EQ(d.current_pattern(), nullptr) << after_delete;
        ASSERT_EQ(page(d), 0);
        prompts.answer("  家賃口座 ");
        click(d, "card_single");
        ASSERT_NE(prompts.last("text"), nullptr) << after_delete;
        EXPECT_EQ(prompts.last("text")->title, "新規パターン");
        EXPECT_EQ(prompts.last("text")->text, "パターン名:");
        ASSERT_NE(d.current_pattern(), nullptr) << after_delete;
        EXPECT_EQ(page(d), 1);
        const qint64 id = d.current_pattern()->id;
        orvane::test::on_next_modal([](QDialog* dlg) {
            dlg->findChild<QLineEdit*>("keywords_edit")->setText("家賃");
            dlg->findChild<KamokuSearchEdit*>("kari_kanjo")->setText("地代家賃");
            dlg->findChild<KamokuSearchEdit*>("kasi_kanjo")->setText("普通預金");
            dlg->findChild<QPushButton*>("save_button")->click();
        });
        click(d, "rule_add_button");
        click(d, "ok_button");
        EXPECT_EQ(d.result(), QDialog::Accepted);
        const ImportPattern s = stored(id);
        EXPECT_EQ(s.name, "家賃口座");
        EXPECT_EQ(s.pat_type, "general");
        EXPECT_EQ(s.shiwake_type, "single");
        ASSERT_EQ(rules_of(id).size(), 1) << after_delete;
        EXPECT_EQ(rules_of(id)[0].name, "家賃");
        EXPECT_EQ(rules_of(id)[0].kari_kanjo_name, "地代家賃");
    }
}

TEST_F(PatternEditDialogTest, SavedPatternOpenedInTheTabsConvertsAsChanged) {
    const QString csv = bank_csv();
    ImportPattern p = bank_pattern();
    p.syukin_kari_hojo.clear();
    const qint64 id = store(p);
    ExcelImportPatternDialog d(db(), id);
    d.show();
    EXPECT_EQ(page(d), 2);
    // The rule dialog of the rule tab; the wizard would be the wrong road.
    orvane::test::on_next_modal([](QDialog* dlg) {
        if (qobject_cast<tabrel::ExcelPatternWizardDialog*>(dlg)) {
            ADD_FAILURE() << "編集する opened the wizard";
            dlg->reject();
            return;
        }
        dlg->findChild<QLineEdit*>("keywords_edit")->setText("電気");
        dlg->findChild<KamokuSearchEdit*>("kari_kanjo")->setText("水道光熱費");
        dlg->findChild<KamokuSearchEdit*>("kasi_kanjo")->setText("普通預金");
        dlg->findChild<QComboBox*>("direction_combo")->setCurrentIndex(2);
        dlg->findChild<QPushButton*>("save_button")->click();
    });
    click(d, "summary_edit_button");
    ASSERT_EQ(page(d), 1);
    EXPECT_EQ(w<QLineEdit>(d, "edit_name")->text(), "みずほ普通");
    // Columns tab: the guided mapping's 貸方科目; rule tab: a withdrawal rule;
    // options tab: no duplicate check.
    for (int i = 0; i < 3; ++i) click(d, "wiz_next_button");
    w<KamokuSearchEdit>(d, "wiz_kanjo")->setText("受取利息");
    click(d, "wiz_next_button");
    w<QTabWidget>(d, "tabs")->setCurrentIndex(1);
    click(d, "rule_add_button");
    w<QTabWidget>(d, "tabs")->setCurrentIndex(2);
    w<QComboBox>(d, "cmb_dup")->setCurrentIndex(2);
    click(d, "ok_button");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(stored(id).dup_check_mode, "none");
    EXPECT_EQ(booked(id, csv), QStringList({"振込　カトウ: 普通預金(A銀行) / 受取利息()",
                                            "ＡＴＭ: 買掛金() / 普通預金(A銀行)", "電気代: 水道光熱費() / 普通預金(A銀行)"}));
}

TEST_F(PatternEditDialogTest, ColumnHeadersPaintTheRoleColoursAndTheFlash) {
    ImportPattern p;
    p.col_map = {{0, "date"}, {2, "nyukin"}};
    p.preview_path = bank_csv();
    const qint64 id = store(p);
    ExcelImportPatternDialog d(db(), id);
    d.show();
    click(d, "card_bank");
    auto* data = w<QTableWidget>(d, "excel_preview");
    auto* head = w<QTableWidget>(d, "header_preview");
    ASSERT_GE(data->columnCount(), 4);
    QTest::qWait(600);  // the date step's flash of its column is over
    const struct {
        QTableWidget* table;
        int col;
        const char* want;
    } cases[] = {
        {data, 0, "#FFD6D6"}, {data, 2, "#D6F0D6"}, {data, 1, "#E0EAFF"},
        {head, 2, "#D6F0D6"}, {head, 3, "#DDDDDD"},
    };
    for (const auto& c : cases) EXPECT_EQ(painted(c.table, c.col), c.want) << c.col;
    // A click of the guided step flashes the column, then shows its role again.
    click_col(d, 3);
    EXPECT_EQ(painted(data, 3), "#FFF080");
    EXPECT_EQ(painted(head, 3), "#FFF080");
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted(data, 3) == "#FFD6D6"; }, 60000));
}

}  // namespace
