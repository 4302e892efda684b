// Account and sub-account names are stored only when the Yayoi file (cp932)
// can hold them: the account master manager and every pattern editor refuse
// 𠮷 and 🍣 naming the character, and take 髙 and ① (cp932 has them).
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "orvane/tool/excel_pattern_edit_dialog.h"
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/tool/mst_kamoku_manager.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "orvane/workspace/pattern_names.h"
#include "tests/support/test_env.h"

#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

using namespace tabrel;

namespace {

// Names the file can hold stand beside names it cannot, so a check that refuses too much fails as
// well. The last name holds two unwritable characters and expects both, in the order they occur,
// joined by 、.
const struct {
    const char* name;
    const char* unwritable;  // empty: the file holds the name
} kNames[] = {{"𠮷野家", "𠮷"}, {"🍣寿司", "🍣"}, {"髙島屋", ""}, {"①番館", ""}, {"🍣𠮷", "🍣、𠮷"}};

class StoredNamesTest : public orvane::test::TestEnv {
protected:
    QString db() const { return path("client.db"); }
    void SetUp() override {
        TestEnv::SetUp();
        // init_db hands back an open connection; it is closed at once, since the dialogs are given
        // the path and not a connection.
        orvane::init_db(db()).close();
    }
    // The warning names the field, the name and its characters; none for a name the file holds.
    void expect_refusal(const char* field, const QString& name, const QString& chars) {
        // Reads the latest warning, so a test that checks several cases clears the prompts in
        // between. The ASSERT below ends this helper alone, not the test that called it.
        const orvane::test::Shown* w = prompts.last("warning");
        if (chars.isEmpty()) {
            EXPECT_EQ(w, nullptr) << name.toStdString();
            return;
        }
        ASSERT_NE(w, nullptr) << name.toStdString();
        EXPECT_EQ(w->title, "保存できません");
        // The three-string form of arg fills its places in one pass, so a name containing a place
        // marker such as %3 would not be filled in again.
        EXPECT_EQ(w->text, QStringLiteral("%1「%2」の「%3」は弥生会計のCSV（cp932）に書けない文字です。\n"
                                          "書き出すと「?」になり弥生会計の科目と一致しなくなるため、保存できません。"
                                          "別の文字に直してください。")
                               .arg(QString::fromUtf8(field), name, chars));
    }
    static QPushButton* button(QWidget& d, const char* name) {
        auto* b = d.findChild<QPushButton*>(name);
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
};

TEST_F(StoredNamesTest, TheMasterManagerRefusesNamesTheFileCannotHold) {
    KamokuManagerDialog dlg(db());
    for (const auto& n : kNames) {
        SCOPED_TRACE(n.name);
        // Without this a good name such as 髙島屋 would be judged by the warning of the name before
        // it. Both answers are queued ahead of add_kamoku, which asks for the name first and the
        // category second.
        prompts.clear();
        prompts.answer(QString::fromUtf8(n.name));
        prompts.answer(QStringLiteral("費用"));
        dlg.add_kamoku();
        expect_refusal("科目名", n.name, n.unwritable);
        // The right side is true for an empty unwritable, so a name must be in the master exactly
        // when the file can hold it; a warning alone is not enough.
        EXPECT_EQ(KamokuSearchEdit::load_kamoku_names(db()).contains(n.name), !*n.unwritable);
    }
}

// Each name field of a pattern, and of the rules saved with it.
TEST_F(StoredNamesTest, APatternIsCheckedInEachNameItStores) {
    using Set = std::function<void(ImportPattern&, QList<TekiyoRule>&, const QString&)>;
    const struct {
        const char* field;
        Set set;
    } fields[] = {
        {"入金の借方科目", [](ImportPattern& p, auto&, const QString& s) { p.nyukin_kari_kanjo = s; }},
        {"入金の貸方補助科目", [](ImportPattern& p, auto&, const QString& s) { p.nyukin_kasi_hojo = s; }},
        {"出金の借方補助科目", [](ImportPattern& p, auto&, const QString& s) { p.syukin_kari_hojo = s; }},
        {"出金の貸方科目", [](ImportPattern& p, auto&, const QString& s) { p.syukin_kasi_kanjo = s; }},
        {"貸方補助科目", [](ImportPattern& p, auto&, const QString& s) { p.credit_hojo = s; }},
        {"借方科目", [](ImportPattern& p, auto&, const QString& s) { p.default_kari_kanjo = s; }},
        {"自口座の補助科目（1234）", [](ImportPattern& p, auto&, const QString& s) { p.own_hojo_map = {{"1234", s}}; }},
        {"2行目の借方補助科目",
         [](ImportPattern& p, auto&, const QString& s) {
             // Two configurations are needed to show how the message counts: index 1 is reported
             // as 2行目.
             p.line_configs = {LineConfig::object(), LineConfig::object()};
             p.line_configs[1]["kari_hojo"] = s.toStdString();
         }},
        {"複合仕訳ルール「給与」の貸方科目",
         [](ImportPattern& p, auto&, const QString& s) {
             CompoundRule r;
             r.name = "給与";
             r.lines = {CompoundLine{}};
             r.lines[0].kasi_kanjo = s;
             p.compound_rules = {r};
         }},
        {"仕訳ルール「電気」の借方補助科目",
         [](ImportPattern&, QList<TekiyoRule>& rules, const QString& s) {
             TekiyoRule r;
             r.name = "電気";
             r.kari_hojo_name = s;
             rules = {r};
         }},
    };
    for (const auto& f : fields)
        for (const auto& n : kNames) {
            SCOPED_TRACE(std::string(f.field) + " " + n.name);
            // Pattern and rules start blank for each pair, so the one name set is the sole cause
            // of a message. Ten setters and five names give 50 pairs.
            ImportPattern p;
            QList<TekiyoRule> rules;
            f.set(p, rules, n.name);
            const QString why = pattern_name_problem(p, rules);
            if (!*n.unwritable) {
                EXPECT_EQ(why, "");
                continue;
            }
            EXPECT_TRUE(why.startsWith(QStringLiteral("%1「%2」の「%3」は").arg(f.field, n.name, n.unwritable)))
                << why.toStdString();
        }
}

// The three editors that save a pattern say why and store nothing.
TEST_F(StoredNamesTest, EveryPatternEditorRefusesToSaveSuchAName) {
    // 普通預金 can be written and 𠮷野家 cannot, so an editor given this pattern has to name 入金の借方補助科目
    // and not the account beside it.
    ImportPattern bad;
    bad.name = "銀行";
    bad.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    bad.nyukin_kari_kanjo = "普通預金";
    bad.nyukin_kari_hojo = "𠮷野家";
    // Loads from the database at each call, so a pattern saved by an editor in the meantime would
    // show up.
    const auto stored = [&] { return PatternRepository(db()).load_all(); };

    {
        SetteiListEditorDialog d(db(), bad);
        d.show();
        button(d, "save_button")->click();
        expect_refusal("入金の借方補助科目", "𠮷野家", "𠮷");
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(stored().isEmpty());
    }
    {
        prompts.clear();
        ExcelPatternWizardDialog d(db());
        d.show();
        d.findChild<QLineEdit*>("name_edit")->setText("カード");
        button(d, "next_button")->click();
        button(d, "next_button")->click();
        // Two clicks lead from the name to the step with the default accounts. The next click has
        // to be refused there, before anything is stored.
        ASSERT_EQ(d.current_step(), 2);
        d.findChild<KamokuSearchEdit*>("def_nyukin_kari_hojo")->setText("🍣寿司");
        button(d, "next_button")->click();
        expect_refusal("入金の借方補助科目", "🍣寿司", "🍣");
        EXPECT_TRUE(stored().isEmpty());
    }
    {
        // A pattern stored before names were checked is not saved again as it is.
        prompts.clear();
        // The repository itself takes the name; the refusal comes from the editors. That is how a
        // pattern with such a name can be in the database before the dialog opens it.
        const qint64 id = PatternRepository(db()).save(bad);
        ExcelImportPatternDialog d(db(), id);
        d.show();
        button(d, "apply_button")->click();
        expect_refusal("入金の借方補助科目", "𠮷野家", "𠮷");
    }
}

}  // namespace
