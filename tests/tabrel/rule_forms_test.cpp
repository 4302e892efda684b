// Description rules that match what they came from and that can book the
// line they hit: one form of keywords and descriptions, keys made from past
// journals, the first rule that names an account for the line's direction,
// rules an earlier one always shadows, and a rule changed after the lines it
// made.
#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tabrel/yayoi_csv_importer.h"
#include "orvane/tool/yayoi_csv_import_dialog.h"
#include "orvane/workspace/korvid_import.h"
#include "orvane/workspace/rule_grid.h"
#include "orvane/workspace/rule_tab.h"
#include "orvane/workspace/tekiyo_rule_dialog.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/modal.h"
#include "tests/support/statement_import.h"
#include "tests/support/test_env.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using orvane::Cell;
using orvane::Row;
using orvane::sql::Database;
using tabrel::RuleMap;
using tabrel::ShiwakeLine;
using tabrel::TekiyoRule;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

const QString kBank = QStringLiteral("普通預金");

TekiyoRule rule(const QString& keyword, const char* kari, const char* kasi, const char* direction = "both") {
    TekiyoRule r;
    r.name = keyword;
    r.keywords = {keyword};
    r.kari_kanjo_name = U(kari);
    r.kasi_kanjo_name = U(kasi);
    r.direction = U(direction);
    return r;
}

// The lines one statement row gives under the rules, in a bank pattern of
// 日付, 入金, 出金, 摘要.
QList<ShiwakeLine> booked(const QString& tekiyo, qint64 in, qint64 out, const QList<TekiyoRule>& rules) {
    tabrel::PatternMap pm;
    pm.pattern.header_rows = 0;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    pm.pattern.nyukin_kari_kanjo = pm.pattern.syukin_kasi_kanjo = kBank;
    qint64 id = 0;
    for (TekiyoRule r : rules) {
        r.id = ++id;
        pm.tekiyo_rules << r.to_dict();
    }
    tabrel::ExcelImporter imp(pm);
    const Row row{Cell::text(QStringLiteral("2025/4/1")), in ? Cell::integer(in) : Cell{}, out ? Cell::integer(out) : Cell{},
                  Cell::text(tekiyo)};
    return imp.apply_pattern({row});
}

// The account a rule gave the row's line (its counterpart).
QString counterpart(const QList<ShiwakeLine>& lines) {
    if (lines.size() != 1) return QStringLiteral("<%1 lines>").arg(lines.size());
    const ShiwakeLine& l = lines.first();
    return l.kari_kanjo_name == kBank ? l.kasi_kanjo_name : l.kari_kanjo_name;
}

// Texts as banks and past journals write them; each made into a rule by
// every road that makes rules from texts, and that rule tried on the text
// (and on the text as another download or journal writes it again).
TEST(RuleForms, ARuleMadeFromATextMatchesIt) {
    const struct {
        const char* text;
        const char* again;  // the same payee written by another download or journal
    } texts[] = {
        {"ＡＴＭ　イーネット", "ATM ｲｰﾈｯﾄ"},
        {"振込　カ）ヤマダ", "振込 カ)ヤマダ"},
        {"ﾌﾘｺﾐ ｶ)ｻｸﾗ", "フリコミ　カ）サクラ"},
        {"口座振替　ＮＴＴ　１２月分", "口座振替 NTT 1月分"},
        {"カード　1234-5678　アマゾン", "ｶｰﾄﾞ 9999-0000 ｱﾏｿﾞﾝ"},
        {"デビット　コンビニ 0123", "ﾃﾞﾋﾞｯﾄ ｺﾝﾋﾞﾆ 0456"},
        {"（株）ヤマダ商店　本店", "(株)ヤマダ商店 本店"},
        {"ＡＴＭ　（イーネット）", "ATM(ｲｰﾈｯﾄ)"},
    };
    for (const auto& t : texts) {
        const QString text = U(t.text);
        SCOPED_TRACE(t.text);
        struct Made {
            const char* road;
            QString keyword;
            bool again;  // a key, not the whole text: it matches the payee written again
        };
        const QList<Made> made = {
            {"仕訳設定を取込（KORVID）", tabrel::_clean_tekiyo(text), true},
            {"弥生CSV取込の店名キー", tabrel::_yayoi_store_key(text), true},
            {"ルール登録（摘要そのまま）", text, false},
        };
        for (const Made& m : made) {
            SCOPED_TRACE(m.road);
            if (m.keyword.isEmpty()) continue;  // a generic head alone gives no key
            EXPECT_EQ(counterpart(booked(text, 0, 1000, {rule(m.keyword, "テスト科目", "")})), U("テスト科目"))
                << m.keyword.toStdString();
            if (m.again)
                EXPECT_EQ(counterpart(booked(U(t.again), 0, 1000, {rule(m.keyword, "テスト科目", "")})), U("テスト科目"))
                    << m.keyword.toStdString();
        }
    }
    // Widths, blanks and brackets as another download writes them.
    EXPECT_EQ(counterpart(booked(U("ATM ｲｰﾈｯﾄ"), 0, 1000, {rule(U("ＡＴＭ　イーネット"), "現金", "")})), U("現金"));
    EXPECT_EQ(counterpart(booked(U("ATM(ｲｰﾈｯﾄ)"), 0, 1000, {rule(U("ＡＴＭ　（イーネット）"), "現金", "")})), U("現金"));
    EXPECT_EQ(counterpart(booked(U("フリコミ　カ）サクラ"), 1000, 0, {rule(U("ﾌﾘｺﾐ ｶ)ｻｸﾗ"), "", "売掛金")})), U("売掛金"));
    // Letter case still tells keywords apart in an import.
    EXPECT_EQ(counterpart(booked(U("atm ｲｰﾈｯﾄ"), 0, 1000, {rule(U("ATM"), "現金", "")})), QString());
}

TEST(RuleForms, GenericHeadsAreNeverAKeyAlone) {
    const struct {
        const char* text;
        const char* store_key;  // 弥生CSV取込
        const char* cleaned;    // 仕訳設定を取込
    } cases[] = {
        {"振込　カ）ヤマダ", "振込　カ）ヤマダ", "振込 カ ヤマダ"},
        {"振込", "", ""},
        {"ＡＴＭ", "", ""},
        {"ATM 1234", "", ""},
        {"ＡＴＭ　１２３４　イーネット", "イーネット", "イーネット"},
        {"口座振替　ＮＴＴ　１２月分", "口座振替　ＮＴＴ", "口座振替 ＮＴＴ"},
        {"カード　アマゾン", "カード　アマゾン", "カード アマゾン"},
        {"ｶｰﾄﾞ 1234-5678 ￥1,200", "", ""},
        {"ｶｰﾄﾞ 1234-5678 ｱﾏｿﾞﾝ", "ｱﾏｿﾞﾝ", "ｱﾏｿﾞﾝ"},
        {"デビット　コンビニ", "デビット　コンビニ", "デビット コンビニ"},
        {"ヤマダ商店　本店", "ヤマダ商店", "ヤマダ商店 本店"},
        {"振込 4月分", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tabrel::_yayoi_store_key(U(c.text)), U(c.store_key));
        EXPECT_EQ(tabrel::_clean_tekiyo(U(c.text)), U(c.cleaned));
    }
}

tabrel::YayoiImportRow journal(const char* tekiyo, const char* kari, const char* kasi) {
    tabrel::YayoiImportRow r;
    r.tekiyo = U(tekiyo);
    r.kari_kanjo_name = U(kari);
    r.kasi_kanjo_name = U(kasi);
    r.kari_zei_kubun = r.kasi_zei_kubun = U("対象外");
    return r;
}

// A year of journals: sales and rent both paid by 振込 no longer merge under
// one key; a key whose journals name two counterparts is listed unticked
// with the counts of each.
TEST(RuleForms, KeysOfPastJournalsNamingTwoCounterpartsAreLeftToTheUser) {
    QList<tabrel::YayoiImportRow> rows;
    for (int i = 0; i < 12; ++i) {
        rows << journal(i % 2 ? "振込　カ）サクラ　４月分" : "振込　カ）サクラ　５月分", "普通預金", "売上高");
        rows << journal(i % 2 ? "振込　ヤマダフドウサン　４月分" : "振込　ヤマダフドウサン　５月分", "地代家賃", "普通預金");
    }
    // One payee met as a customer and as a supplier.
    for (int i = 0; i < 3; ++i) rows << journal(i ? "ｶ)ﾐﾄﾞﾘ 入金" : "ｶ)ﾐﾄﾞﾘ 請求", "普通預金", "売掛金");
    rows << journal("ｶ)ﾐﾄﾞﾘ 支払", "買掛金", "普通預金");
    const QList<tabrel::_RuleCandidate> c = tabrel::_extract_candidates(rows);
    QStringList store;
    for (const auto& x : c)
        if (x.kind == u"store")
            store << QStringLiteral("%1 %2/%3 %4 %5").arg(x.keyword, x.kari_kanjo_name, x.kasi_kanjo_name).arg(x.count).arg(x.ticked);
    EXPECT_EQ(store, (QStringList{U("振込　カ）サクラ 普通預金/売上高 12 1"), U("振込　ヤマダフドウサン 地代家賃/普通預金 12 1"),
                                  U("ｶ)ﾐﾄﾞﾘ 普通預金/売掛金 3 0"), U("ｶ)ﾐﾄﾞﾘ 買掛金/普通預金 1 0")}));
    for (const auto& x : c)
        if (x.keyword == U("ｶ)ﾐﾄﾞﾘ")) EXPECT_EQ(x.counterparts, U("普通預金／売掛金 3件 / 買掛金／普通預金 1件"));
    // No candidate is a generic head alone.
    for (const auto& x : c) EXPECT_FALSE(tabrel::is_generic_head(x.keyword)) << x.keyword.toStdString();
}

// ---- a rule that cannot book the line ------------------------------------------------

TEST(RuleForms, TheFirstRuleThatNamesAnAccountForTheLinesDirectionWins) {
    const QList<TekiyoRule> fees = {rule(U("振込手数料"), "支払手数料", ""),
                                    rule(U("振込手数料"), "", "支払手数料", "nyukin")};
    // A fee refund is a deposit: the first rule names no credit account.
    EXPECT_EQ(counterpart(booked(U("振込手数料 戻し"), 440, 0, fees)), U("支払手数料"));
    EXPECT_EQ(booked(U("振込手数料 戻し"), 440, 0, fees).first().rule_id, 2);
    EXPECT_EQ(booked(U("振込手数料"), 0, 440, fees).first().rule_id, 1);
    // A keyword-less rule that names nothing for the direction is passed over too.
    TekiyoRule any;
    any.name = U("その他");
    any.kari_kanjo_name = U("雑費");
    EXPECT_EQ(counterpart(booked(U("ﾌﾒｲ"), 500, 0, {any})), QString());
    EXPECT_EQ(counterpart(booked(U("ﾌﾒｲ"), 0, 500, {any})), U("雑費"));
}

TEST(RuleForms, ARuleAnEarlierRuleAlwaysHitsFirstIsNamed) {
    auto at = [](TekiyoRule r, qint64 id, int order) {
        r.id = id;
        r.sort_order = order;
        return r;
    };
    const TekiyoRule atm = at(rule(U("ATM"), "現金", ""), 1, 1);
    const TekiyoRule fee_out = at(rule(U("振込手数料"), "支払手数料", ""), 2, 2);
    const struct {
        const char* name;
        TekiyoRule added;
        QList<TekiyoRule> before;
        qint64 shadowed_by;  // 0: none
    } cases[] = {
        {"a longer keyword after a shorter", at(rule(U("ＡＴＭ　イーネット"), "現金", ""), 9, 9), {atm}, 1},
        {"before it instead", at(rule(U("ＡＴＭ　イーネット"), "現金", ""), 9, 0), {atm}, 0},
        {"a deposit rule after a withdrawal rule", at(rule(U("振込手数料"), "", "支払手数料", "nyukin"), 9, 9), {fee_out}, 0},
        {"the same direction", at(rule(U("振込手数料 戻"), "支払手数料", "", "syukin"), 9, 9), {fee_out}, 2},
        {"another keyword as well", [&] {
             TekiyoRule r = at(rule(U("ATM"), "現金", ""), 9, 9);
             r.keywords << U("ｺﾝﾋﾞﾆ");
             return r;
         }(), {atm}, 0},
        {"a disabled rule", at(rule(U("ATM 1"), "現金", ""), 9, 9), {[&] {
             TekiyoRule r = atm;
             r.enabled = false;
             return r;
         }()}, 0},
        {"another pattern's rule", at(rule(U("ATM 1"), "現金", ""), 9, 9), {[&] {
             TekiyoRule r = atm;
             r.pat_sheet_id = 7;
             return r;
         }()}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<TekiyoRule> all = c.before;
        all << c.added;
        const auto by = tabrel::shadowing_rule(all, c.added);
        EXPECT_EQ(by ? by->id : 0, c.shadowed_by);
    }
}

// ---- a rule changed after its lines ------------------------------------------------

// A month of a bank: six card payments of 25,000 (150,000) that a rule books
// to 未払金 without the card's sub-account, and two purchases 消耗品費
// 課税仕入. One payment is already written, one was edited since.
class RuleAfterItsLines : public orvane::test::TestEnv {
public:
    void SetUp() override {
        TestEnv::SetUp();
        db_ = path(QStringLiteral("c.db"));
        orvane::init_db(db_).close();
        tabrel::ImportPattern p;
        p.name = U("みどり銀行");
        p.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
        p.nyukin_kari_kanjo = p.syukin_kasi_kanjo = kBank;
        tabrel::PatternRepository(db_).save(p);
        tabrel::TekiyoRuleRepository rules(db_);
        TekiyoRule card = rule(U("ﾗｸﾃﾝｶｰﾄﾞ"), "未払金", "");
        rules.save(card);
        card_ = card.id;
        TekiyoRule shop = rule(U("ｱｽｸﾙ"), "消耗品費", "");
        shop.zei_kubun = U("課税仕入");
        rules.save(shop);
        shop_ = shop.id;
        QString csv = U("日付,入金,出金,摘要\n");
        for (int i = 1; i <= 6; ++i) csv += QStringLiteral("2025/4/%1,,25000,ﾗｸﾃﾝｶｰﾄﾞ\n").arg(i);
        csv += QStringLiteral("2025/4/8,,3300,ｱｽｸﾙ\n2025/4/9,,5500,ｱｽｸﾙ\n");
        const QString file = write_file(QStringLiteral("m.csv"), csv.toUtf8());
        tabrel::ImportWorker worker(file, tabrel::to_pattern_map(p), db_, p.id);
        std::optional<tabrel::ImportResult> r;
        QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const tabrel::ImportResult& x) { r = x; });
        worker.run();
        ASSERT_TRUE(r);
        EXPECT_TRUE(orvane::test::rows_add_up(*r, file));
        tabrel::ImportSaver(db_).save(*r, p.id);
        Database d = Database::open(db_);
        d.exec("UPDATE conv_shiwake SET output_flg = 1 WHERE shi_date = '2025/04/01'");
        d.exec("UPDATE conv_shiwake SET kari_kanjo_name = '長期未払金' WHERE shi_date = '2025/04/02'");
    }
    // The stored lines by day: debit account/sub-account tax / credit account/sub-account tax.
    QStringList lines() const {
        QStringList out;
        Database d = Database::open(db_);
        for (const QVariantMap& m : d.query("SELECT shi_date, kari_kanjo_name, kari_hojo_name, kari_zei_kubun,"
                                            " kasi_kanjo_name, kasi_hojo_name, kasi_zei_kubun FROM conv_shiwake ORDER BY id"))
            out << QStringLiteral("%1 %2/%3 %4 / %5/%6 %7")
                       .arg(m["shi_date"].toString().mid(8), m["kari_kanjo_name"].toString(), m["kari_hojo_name"].toString(),
                            m["kari_zei_kubun"].toString(), m["kasi_kanjo_name"].toString(), m["kasi_hojo_name"].toString(),
                            m["kasi_zei_kubun"].toString());
        return out;
    }
    static QPushButton* button(QWidget* w, const QString& text) {
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    static int row_of(const QList<TekiyoRule>& rules, qint64 id) {
        for (int i = 0; i < rules.size(); ++i)
            if (rules[i].id == id) return i;
        return -1;
    }

    QString db_;
    qint64 card_ = 0, shop_ = 0;
};

TEST_F(RuleAfterItsLines, SavingARuleAsksWhetherItsUnwrittenLinesFollowOnEveryRoad) {
    const QStringList before = lines();
    ASSERT_EQ(before.size(), 8);
    // The card's payments with the card's sub-account; the written one and the
    // edited one stay as they are.
    const QStringList followed = {
        before[0], before[1],
        U("03 未払金/楽天カード 対象外 / 普通預金/ 対象外"), U("04 未払金/楽天カード 対象外 / 普通預金/ 対象外"),
        U("05 未払金/楽天カード 対象外 / 普通預金/ 対象外"), U("06 未払金/楽天カード 対象外 / 普通預金/ 対象外"),
        before[6], before[7]};
    const struct Road {
        const char* name;
        std::function<void(RuleAfterItsLines&)> edit;  // sets the card rule's debit sub-account
    } roads[] = {
        {"the rule tab",
         [](RuleAfterItsLines& t) {
             tabrel::_TabrelPatternView v(t.db_);
             auto* m = v.grid()->model();
             ASSERT_TRUE(m->setData(m->index(row_of(v.rules(), t.card_), 5), U("楽天カード")));
         }},
        {"the rule editor of the stand-alone window",
         [](RuleAfterItsLines& t) {
             tabrel::TekiyoRuleDialog d(t.db_);
             d.grid()->selectRow(row_of(d.rules(), t.card_));
             d.findChildren<tabrel::KamokuSearchEdit*>().value(1)->setText(U("楽天カード"));
             button(&d, U("保存"))->click();
         }},
        {"the bulk edit dialog",
         [](RuleAfterItsLines& t) {
             tabrel::BulkEditRuleDialog d({t.card_}, tabrel::TekiyoRuleRepository(t.db_));
             d.findChild<tabrel::KamokuSearchEdit*>(QStringLiteral("kari_hojo_name"))->setText(U("楽天カード"));
             button(&d, U("一括更新"))->click();
         }},
        {"the rules of a pattern in the pattern editor",
         [](RuleAfterItsLines& t) {
             const tabrel::TekiyoRuleRepository repo(t.db_);
             Database::open(t.db_).exec("UPDATE tekiyo_rule SET pat_sheet_id = 1");
             QList<TekiyoRule> rules = repo.load_by_pattern(1);
             rules[row_of(rules, t.card_)].kari_hojo_name = U("楽天カード");
             const int n = repo.lines_following(rules);
             repo.replace_pattern_rules(1, rules, n > 0 && tabrel::ask_follow_lines(nullptr, n));
         }},
    };
    for (const Road& road : roads) {
        for (const bool yes : {true, false}) {
            SCOPED_TRACE(std::string(road.name) + (yes ? ": はい" : ": いいえ"));
            Database::open(db_).exec("UPDATE tekiyo_rule SET kari_hojo_name = '', pat_sheet_id = 0");
            Database::open(db_).exec("UPDATE conv_shiwake SET kari_hojo_name = ''");
            prompts.clear();
            prompts.answer(yes);
            road.edit(*this);
            ASSERT_TRUE(prompts.has("question", U("変換済みの仕訳への反映"))) << prompts.titles().join(u' ').toStdString();
            EXPECT_TRUE(prompts.last("question")->text.contains(U("まだ書き出していない仕訳が 4 件"))) << prompts.last("question")->text.toStdString();
            EXPECT_EQ(lines(), yes ? followed : before);
            // The rule is saved either way.
            bool saved = false;
            for (const TekiyoRule& r : tabrel::TekiyoRuleRepository(db_).load_all())
                saved = saved || (r.keywords == QStringList{U("ﾗｸﾃﾝｶｰﾄﾞ")} && r.kari_hojo_name == U("楽天カード"));
            EXPECT_TRUE(saved);
            // The lines stay the rule's, under its new id too: the next change reaches them.
            tabrel::TekiyoRule again;
            for (const TekiyoRule& r : tabrel::TekiyoRuleRepository(db_).load_all())
                if (r.keywords == QStringList{U("ﾗｸﾃﾝｶｰﾄﾞ")}) again = r;
            again.kari_hojo_name = U("別カード");
            EXPECT_EQ(tabrel::TekiyoRuleRepository(db_).lines_following(again), yes ? 4 : 0);
            card_ = again.id;
        }
    }
}

// A change of account and tax: the counterpart takes both, the bank's side
// stays 対象外; a change of a name or a keyword alone asks nothing.
TEST_F(RuleAfterItsLines, AccountAndTaxFollowOnTheCounterpartOnly) {
    tabrel::TekiyoRuleRepository repo(db_);
    TekiyoRule shop;
    for (const TekiyoRule& r : repo.load_all())
        if (r.id == shop_) shop = r;
    shop.name = U("アスクル");
    shop.keywords << U("ｱｽｸﾙ ﾂｳﾊﾝ");
    EXPECT_EQ(repo.lines_following(shop), 0);
    prompts.clear();
    tabrel::save_rule_asking(nullptr, repo, shop);
    EXPECT_TRUE(prompts.shown.isEmpty());

    shop.kari_kanjo_name = U("事務用品費");
    shop.zei_kubun = U("課税仕入8");
    prompts.answer(true);
    tabrel::save_rule_asking(nullptr, repo, shop);
    const QStringList after = lines();
    EXPECT_EQ(after.mid(6), (QStringList{U("08 事務用品費/ 課税仕入8 / 普通預金/ 対象外"), U("09 事務用品費/ 課税仕入8 / 普通預金/ 対象外")}));
}

}  // namespace
