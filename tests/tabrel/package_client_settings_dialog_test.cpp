// The package's client-settings dialog over the client_settings table.
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tool/package_client_settings_dialog.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>

using namespace tabrel;

namespace {

// Sets the dialog's widgets directly on a fresh client database and checks the outcome through
// three channels: the settings_saved spy, the recorded prompts and what ClientSettingsRepository
// loads afterwards. Stored rows go in before a dialog is constructed, because the checks expect it
// to show them at once. _on_save then either stores the choices and emits the signal, or warns and
// leaves the table as it was.
class PackageSettingsDialogTest : public orvane::test::TestEnv {};

TEST_F(PackageSettingsDialogTest, LoadsClampsAndSavesTheNineKeys) {
    const QString db = path("c.db");
    {
        auto con = orvane::init_db(db);
        // Two values are unknown to the dialog, 35 lies above the rate's upper limit of 30, and
        // kaikei_start is there to prove that a save leaves foreign keys alone.
        con.execute("INSERT OR REPLACE INTO client_settings(key, value) VALUES('zei_shinkoku', '謎'), ('hyojun_zei_rate', '35'), "
                    "('gyoshu_kubun', '第9種'), ('kaikei_start', '2024/04/01')");
    }
    ClientSettingsDialog dlg(db);
    EXPECT_TRUE(dlg.shinkoku_buttons[0]->isChecked());  // an unknown method shows 本則課税
    EXPECT_TRUE(dlg.gyoshu_row->isHidden());
    EXPECT_EQ(dlg.gyoshu_combo->currentIndex(), 0);
    EXPECT_EQ(dlg.hyojun_spin->value(), 30);
    dlg.shinkoku_buttons[1]->setChecked(true);
    EXPECT_FALSE(dlg.gyoshu_row->isHidden());
    dlg.gyoshu_combo->setCurrentIndex(dlg.gyoshu_combo->findData("第5種"));
    // A name of blanks only is stored as an empty string, not as three spaces.
    dlg.name_edit->setText("   ");
    QSignalSpy saved(&dlg, &ClientSettingsDialog::settings_saved);
    dlg._on_save();
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(prompts.last()->title, "保存完了");
    const ClientSettings s = ClientSettingsRepository(db).load();
    EXPECT_EQ(s.zei_shinkoku, "簡易課税");
    EXPECT_EQ(s.gyoshu_kubun, "第5種");
    EXPECT_EQ(s.hyojun_zei_rate, 30);
    EXPECT_EQ(s.jigyosho_name, "");
    auto con = orvane::sql::Database::open(db);
    EXPECT_EQ(con.scalar("SELECT value FROM client_settings WHERE key='kaikei_start'").toString(), "2024/04/01");  // not the package's key
}

TEST_F(PackageSettingsDialogTest, AnExemptClientBooksTaxInclusive) {
    const QString db = path("c.db");
    orvane::init_db(db).close();
    ClientSettingsDialog dlg(db);
    ASSERT_TRUE(dlg.keiri_buttons[0]->isChecked());  // the package's default 税抜経理
    dlg.shinkoku_buttons[2]->setChecked(true);          // 免税事業者
    EXPECT_TRUE(dlg.keiri_buttons[1]->isChecked());
    // Choosing the exempt method has just switched the books to 税込, so 税抜 is picked again by hand
    // to give _on_save the combination it refuses.
    dlg.keiri_buttons[0]->setChecked(true);
    QSignalSpy saved(&dlg, &ClientSettingsDialog::settings_saved);
    dlg._on_save();
    EXPECT_EQ(saved.count(), 0);
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->kind, "warning");
    EXPECT_EQ(prompts.last()->title, "入力エラー");
    EXPECT_TRUE(prompts.last()->text.startsWith("免税事業者は"));
    EXPECT_EQ(ClientSettingsRepository(db).load().keiri_hoshiki, "税抜経理");  // nothing stored
    dlg.keiri_buttons[1]->setChecked(true);
    dlg._on_save();
    EXPECT_EQ(saved.count(), 1);
    const ClientSettings s = ClientSettingsRepository(db).load();
    EXPECT_EQ(s.zei_shinkoku, "免税事業者");
    EXPECT_EQ(s.keiri_hoshiki, "税込経理");

    // Stored exempt with 税抜経理 by an older version: shown 税込.
    auto con = orvane::sql::Database::open(db);
    // The dialog refuses to save this pair, so SQL has to write it. Here loading corrects the
    // choice, not a click on the exempt button.
    con.exec("UPDATE client_settings SET value = '税抜経理' WHERE key = 'keiri_hoshiki'");
    con.close();
    ClientSettingsDialog again(db);
    EXPECT_TRUE(again.shinkoku_buttons[2]->isChecked());
    EXPECT_TRUE(again.keiri_buttons[1]->isChecked());
}

}  // namespace
