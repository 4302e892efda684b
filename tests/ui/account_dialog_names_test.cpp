// The bank and card dialogs store account and sub-account names only when the
// Yayoi file (cp932) can hold them: 𠮷 and 🍣 are refused naming the field
// and the character, 髙 and ① are taken.
#include "orvane/ui/bank_account_dialog.h"
#include "orvane/ui/card_account_dialog.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Runs the bank and card dialogs through each pairing of an account field with a sample name, then
// checks how the dialog answers OK. Both tests pair a field's label with a setter in a local table
// and cross it with the shared name table below. Each pairing gets a new dialog with its own name
// filled in, one field set to the sample, and a call to the fixture's helper, which clicks OK and
// reads the recorded prompts.
const struct {
    const char* name;
    // Serves as both switch and expected text: a non-empty value is also the character the warning
    // must quote.
    const char* unwritable;  // empty: the file holds the name
} kNames[] = {{"𠮷野家", "𠮷"}, {"🍣寿司", "🍣"}, {"髙島屋", ""}, {"①番館", ""}};

class AccountDialogNamesTest : public test::TestEnv {
protected:
    // Clicks 保存 and checks what was said: a refusal naming the field keeps the dialog open.
    void save_and_check(QDialog& d, const char* field, const char* name, const char* unwritable) {
        // Drops prompts recorded by earlier pairings, since an old warning would break the
        // accepted case or stand in for a missing one in the refused case.
        prompts.clear();
        // open() returns at once, where exec() would block before the click below; it also shows
        // the dialog, which the visibility check relies on.
        d.open();
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        if (!*unwritable) {
            EXPECT_EQ(d.result(), QDialog::Accepted);
            EXPECT_EQ(prompts.last("warning"), nullptr);
            return;
        }
        EXPECT_TRUE(d.isVisible());
        const test::Shown* w = prompts.last("warning");
        // Guards the dereferences below; a failed ASSERT leaves only this helper, so the caller's
        // loop goes on to the next pairing.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->title, "保存できません");
        // Only the start is compared, so further text may follow. For 𠮷野家 in 入金の借方科目 it must begin
        // 入金の借方科目「𠮷野家」の「𠮷」は.
        EXPECT_TRUE(w->text.startsWith(QStringLiteral("%1「%2」の「%3」は弥生会計のCSV（cp932）に書けない文字です。")
                                           .arg(QString::fromUtf8(field), QString::fromUtf8(name),
                                                QString::fromUtf8(unwritable))))
            << w->text.toStdString();
    }
};

TEST_F(AccountDialogNamesTest, BankDialogChecksEachAccountField) {
    using Field = std::function<void(BankAccountDialog&, const QString&)>;
    // The labels are matched against the warning's opening words, so rewording one in the dialog
    // means changing it here too.
    const struct {
        const char* field;
        Field set;
    } fields[] = {
        {"入金の借方科目", [](BankAccountDialog& d, const QString& s) { d.nyu_kari_kanjo->setCurrentText(s); }},
        {"入金の借方補助科目", [](BankAccountDialog& d, const QString& s) { d.nyu_kari_hojo->setText(s); }},
        {"入金の貸方科目", [](BankAccountDialog& d, const QString& s) { d.nyu_kasi_kanjo->setCurrentText(s); }},
        {"入金の貸方補助科目", [](BankAccountDialog& d, const QString& s) { d.nyu_kasi_hojo->setText(s); }},
        {"出金の借方科目", [](BankAccountDialog& d, const QString& s) { d.syu_kari_kanjo->setCurrentText(s); }},
        {"出金の借方補助科目", [](BankAccountDialog& d, const QString& s) { d.syu_kari_hojo->setText(s); }},
        {"出金の貸方科目", [](BankAccountDialog& d, const QString& s) { d.syu_kasi_kanjo->setCurrentText(s); }},
        {"出金の貸方補助科目", [](BankAccountDialog& d, const QString& s) { d.syu_kasi_hojo->setText(s); }},
    };
    for (const auto& f : fields)
        for (const auto& n : kNames) {
            // Failures inside the helper point at its own lines; the trace adds which field and
            // name were being tried.
            SCOPED_TRACE(std::string(f.field) + " " + n.name);
            BankAccountDialog d({"普通預金", "売上高"});
            d.name_edit()->setText("みずほ");
            // Only this field gets the sample, so a refusal has to name it: 8 fields by 4 names
            // gives 32 dialogs.
            f.set(d, QString::fromUtf8(n.name));
            save_and_check(d, f.field, n.name, n.unwritable);
        }
}

TEST_F(AccountDialogNamesTest, CardDialogChecksEachAccountField) {
    using Field = std::function<void(CardAccountDialog&, const QString&)>;
    // Setters use setCurrentText for combos and setText for line edits; the samples are not in the
    // list given to the constructor, so a combo must be editable to take them.
    const struct {
        const char* field;
        Field set;
    } fields[] = {
        {"貸方科目", [](CardAccountDialog& d, const QString& s) { d.kasi_combo->setCurrentText(s); }},
        {"貸方補助科目", [](CardAccountDialog& d, const QString& s) { d.kasi_hojo_edit->setText(s); }},
        {"既定の借方科目", [](CardAccountDialog& d, const QString& s) { d.kari_combo->setCurrentText(s); }},
    };
    for (const auto& f : fields)
        for (const auto& n : kNames) {
            SCOPED_TRACE(std::string(f.field) + " " + n.name);
            // Built inside the loop so that no value from the previous pairing remains to cause a
            // refusal under another label.
            CardAccountDialog d({"消耗品費"});
            d.name_edit->setText("法人カード");
            f.set(d, QString::fromUtf8(n.name));
            save_and_check(d, f.field, n.name, n.unwritable);
        }
}

}  // namespace
