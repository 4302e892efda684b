/*
 * Drives the settings dialog through its own widgets and checks what it leaves behind in the
 * settings file, in the secret store and in the recorded prompts. A test usually puts its starting
 * values down first, builds a dialog, which reads them as it is constructed, changes some fields,
 * and loads the settings again to compare. Answers to questions are queued before the action that
 * asks them, in the order they are asked. The login tests also look for the login file in the data
 * folder, and some tests open the dialog from the main window to see what the window takes over.
 */
#include "orvane/core/data_paths.h"
#include "orvane/core/office_access.h"
#include "orvane/core/settings.h"
#include "orvane/platform/json_util.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/settings_dialog.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

class SettingsDialogTest : public test::TestEnv {
protected:
    void SetUp() override {
        test::TestEnv::SetUp();
        // The notice about keys that last for one session is remembered across dialogs. Without
        // this reset, a test that had already shown it would silence it in a later test of the
        // same run.
        SettingsDialog::reset_session_notice();
    }
    // Loads, changes and saves, so keys not named keep their values. It goes through the program's
    // own functions, so a secret such as api_key ends up in the secret store and not in the file.
    void store(std::initializer_list<std::pair<const char*, QVariant>> values) {
        SettingsMap m = load_settings();
        for (const auto& [k, v] : values) m.set(k, v);
        save_settings(m);
    }
    // Gives the file as raw bytes, so that a comparison also notices a rewrite that changes only
    // the layout. A file that cannot be opened counts as empty.
    static QByteArray file_bytes() {
        QFile f(settings_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static json::ordered file_json() { return json::ordered::parse(file_bytes().toStdString()); }
    static QString auth_file(const QString& root) { return root + "/" + QString::fromUtf8(AUTH_FILE_NAME); }
};

}  // namespace

TEST_F(SettingsDialogTest, StartValues) {
    SettingsDialog d;
    EXPECT_EQ(d.windowTitle(), "設定");
    EXPECT_GE(d.minimumWidth(), 460);
    EXPECT_EQ(d.keiri_combo()->currentText(), "税込経理");
    QSpinBox* t = d.threshold_spin();
    EXPECT_EQ(t->minimum(), 0);
    EXPECT_EQ(t->maximum(), 1000000);
    EXPECT_EQ(t->singleStep(), 1000);
    // The text of the spin box includes the digit grouping and the words after the number; the
    // value itself is 5000.
    EXPECT_EQ(t->text(), "5,000 円以下→会議費");
    EXPECT_FALSE(d.dining_check()->isChecked());
    EXPECT_EQ(d.office_key_edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.auth_button()->text(), "パスワードを設定…");
    EXPECT_EQ(d.button_box()->standardButtons(), QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    EXPECT_TRUE(prompts.shown.isEmpty());

    struct Case { const char* stored; const char* shown; } cases[] = {
        {"zeinuki", "税抜経理"}, {"zeikomi", "税込経理"}, {"gross", "税込経理"}};
    // A new dialog is built for each stored value because the fields are filled on construction.
    // The unknown word gross is shown as 税込経理 and causes no error.
    for (const Case& c : cases) {
        store({{"keiri_type", QString::fromUtf8(c.stored)}});
        SettingsDialog again;
        EXPECT_EQ(again.keiri_combo()->currentText(), QString::fromUtf8(c.shown)) << c.stored;
    }
}

TEST_F(SettingsDialogTest, SaveWritesEveryFieldAndKeepsTheRest) {
    // The start values mix fields of the dialog with keys it has no field for, such as model and
    // last_db. The unknown accounting word and the spaces around the address are there to be put
    // right by the save.
    store({{"keiri_type", "gross"}, {"model", "gpt-x"}, {"last_db", "/c/a.db"}, {"api_key", "sk-user"},
           {"update_notified", "1.0.9"}, {"cloud_learning_url", "  https://srv.example/  "}});
    SettingsDialog d;
    d.dining_check()->setChecked(true);
    d.threshold_spin()->setValue(12000);
    d.split_check()->setChecked(true);
    d.data_root_edit()->setText("  /srv/data  ");
    d.shared_dir_edit()->setText(" /srv/learn ");
    d.cloud_check()->setChecked(true);
    d.office_id_edit()->setText(" OF-1 ");
    d.office_key_edit()->setText(" k3y ");
    d.save();
    EXPECT_EQ(d.result(), QDialog::Accepted);

    const SettingsMap m = load_settings();
    // The stored gross comes back as zeikomi: the save writes what the box shows, not the word
    // that was loaded.
    EXPECT_EQ(m.str("keiri_type"), "zeikomi");
    EXPECT_TRUE(m.boolean("dining_rule"));
    EXPECT_EQ(m.number("dining_threshold"), 12000);
    EXPECT_TRUE(m.boolean("split_multi"));
    EXPECT_EQ(m.str("data_root"), "/srv/data");
    EXPECT_EQ(m.str("shared_learning_dir"), "/srv/learn");  // saved while its row is hidden
    EXPECT_TRUE(m.boolean("cloud_learning_optin"));
    // The address was not touched in the dialog, yet its surrounding spaces are gone, as they are
    // from the typed fields.
    EXPECT_EQ(m.str("cloud_learning_url"), "https://srv.example/");
    EXPECT_EQ(m.str("cloud_office_id"), "OF-1");
    EXPECT_EQ(m.str("cloud_learning_key"), "k3y");
    EXPECT_EQ(m.str("model"), "gpt-x");
    EXPECT_EQ(m.str("last_db"), "/c/a.db");
    EXPECT_EQ(m.str("update_notified"), "1.0.9");
    EXPECT_EQ(m.str("api_key"), "sk-user");
    // The secrets live in the store only.
    EXPECT_EQ(secrets.read("cloud_learning_key"), "k3y");
    EXPECT_EQ(secrets.read("api_key"), "sk-user");
    EXPECT_FALSE(file_bytes().contains("k3y"));
    EXPECT_FALSE(file_bytes().contains("sk-user"));
    // The threshold is read from the parsed file as well, which shows that it is stored as a
    // number and not as text.
    EXPECT_EQ(file_json()["dining_threshold"], 12000);
    // The folder in use follows the saved setting at once, with no restart.
    EXPECT_EQ(base_dir(), "/srv/data");

    // A blank stored address is saved as the default one; an empty root is the PC's own.
    store({{"cloud_learning_url", "   "}, {"data_root", ""}});
    SettingsDialog blank;
    EXPECT_EQ(blank.server_url(), QString::fromUtf8(DEFAULT_SERVER_URL));
    blank.save();
    EXPECT_EQ(load_settings().str("cloud_learning_url"), QString::fromUtf8(DEFAULT_SERVER_URL));
    EXPECT_EQ(base_dir(), local_base_dir());
}

TEST_F(SettingsDialogTest, TheOfficeServersAddressIsEnteredBesideTheOfficeIdAndKey) {
    store({{"cloud_learning_url", "https://old.example"}});
    {
        SettingsDialog d;
        ASSERT_NE(d.server_edit(), nullptr);
        EXPECT_EQ(d.server_edit()->text(), "https://old.example");
        EXPECT_FALSE(d.server_edit()->placeholderText().isEmpty());
        EXPECT_NE(d.server_edit()->echoMode(), QLineEdit::Password);
    }
    struct Case {
        const char* typed;
        const char* saved;  // nullptr: refused, nothing written
    } cases[] = {
        {" https://office.example/ ", "https://office.example/"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://localhost:9/api/", "http://localhost:9/api/"},
        {"", ""},
        {"http://office.example", nullptr},
        {"ftp://office.example", nullptr},
        {"office.example", nullptr},
    };
    for (const Case& c : cases) {
        store({{"cloud_learning_url", "https://before.example"}});
        // An accepted case leaves k3y in the secret store, which would make the check of a refused
        // case fail, so the key is removed before each round.
        secrets.remove("cloud_learning_key");
        const QByteArray before = file_bytes();
        prompts.clear();
        SettingsDialog d;
        d.server_edit()->setText(QString::fromUtf8(c.typed));
        d.office_id_edit()->setText("OF-1");
        d.office_key_edit()->setText("k3y");
        d.save();
        if (c.saved) {
            EXPECT_EQ(d.result(), QDialog::Accepted) << c.typed;
            EXPECT_TRUE(prompts.shown.isEmpty()) << c.typed;
            EXPECT_EQ(load_settings().str("cloud_learning_url"), QString::fromUtf8(c.saved)) << c.typed;
            EXPECT_EQ(load_settings().str("cloud_office_id"), "OF-1");
        } else {
            EXPECT_NE(d.result(), QDialog::Accepted) << c.typed;
            ASSERT_EQ(prompts.shown.size(), 1) << c.typed;
            EXPECT_EQ(prompts.shown[0].kind, "warning");
            EXPECT_EQ(prompts.shown[0].text, "事務所サーバーのアドレスは https:// で始めてください");
            // A refused save must leave no part behind. The office ID and key were valid, but the
            // file is unchanged to the byte and the key is not in the store, so the address has to
            // be checked before the first write.
            EXPECT_EQ(file_bytes(), before) << c.typed;
            EXPECT_FALSE(secrets.read("cloud_learning_key").has_value()) << c.typed;
        }
    }
}

TEST_F(SettingsDialogTest, TheDataRootPlaceholderNamesThisPcsOwnFolder) {
    SettingsDialog d;
    const QString shown = d.data_root_edit()->placeholderText();
    EXPECT_TRUE(shown.contains(QDir::toNativeSeparators(local_base_dir()))) << shown.toStdString();
#ifndef Q_OS_WIN
    // Outside Windows a drive letter in the hint could only come from a fixed text, not from the
    // folder in use.
    EXPECT_FALSE(shown.contains("C:")) << shown.toStdString();
#endif
    EXPECT_TRUE(shown.startsWith("空欄＝このPC（"));
    EXPECT_TRUE(shown.endsWith("）。全拠点共有はOneDrive等を指定"));
}

TEST_F(SettingsDialogTest, CancelWritesNothing) {
    store({{"data_root", "/old"}});
    const QByteArray before = file_bytes();
    SettingsDialog d;
    d.data_root_edit()->setText("/new");
    d.office_key_edit()->setText("secret");
    // The real button is clicked instead of calling reject(), so its connection to the dialog is
    // tested as well.
    QTest::mouseClick(d.button_box()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(file_bytes(), before);
    // The key has a place of its own outside the file, so unchanged file bytes alone would not
    // show that it was left unwritten.
    EXPECT_FALSE(secrets.read("cloud_learning_key").has_value());
}

TEST_F(SettingsDialogTest, CloudParticipationHidesTheSharedFolderRow) {
    store({{"cloud_learning_optin", true}});
    SettingsDialog d;
    d.show();
    // isVisibleTo asks whether the widget would show if the dialog did, so the answer depends on
    // the row being hidden and not on the state of the test's screen.
    EXPECT_FALSE(d.shared_dir_edit()->isVisibleTo(&d));
    EXPECT_FALSE(d.shared_note()->isVisibleTo(&d));
    d.cloud_check()->setChecked(false);
    EXPECT_TRUE(d.shared_dir_edit()->isVisibleTo(&d));
    EXPECT_TRUE(d.shared_note()->isVisibleTo(&d));
    d.cloud_check()->setChecked(true);
    EXPECT_FALSE(d.shared_dir_edit()->isVisibleTo(&d));
}

TEST_F(SettingsDialogTest, SplitOptionFollowsTheSplitter) {
    store({{"split_multi", true}});
    // The second argument tells the dialog whether splitting can be done. Passing it in lets both
    // cases run on any machine, whatever is installed there.
    SettingsDialog with(nullptr, [] { return true; });
    EXPECT_TRUE(with.split_check()->isEnabled());
    EXPECT_EQ(with.split_check()->text(), "1ページ内の複数領収書を自動で1枚ずつに分割");

    SettingsDialog without(nullptr, [] { return false; });
    EXPECT_FALSE(without.split_check()->isEnabled());
    EXPECT_TRUE(without.split_check()->text().contains("OpenCV"));
    // The box is disabled but keeps its tick, and the save writes that tick back. A PC that cannot
    // split must not switch the option off in the settings.
    EXPECT_TRUE(without.split_check()->isChecked());
    without.save();
    EXPECT_TRUE(load_settings().boolean("split_multi"));
}

TEST_F(SettingsDialogTest, FolderButtonsAndDownloadPage) {
    {
        // Enter in a field never opens a folder chooser or the browser.
        SettingsDialog e;
        e.show();
        // In a QDialog the Enter key presses the default button or an auto-default one, and push
        // buttons in a dialog are auto-default unless told otherwise. A folder or download button
        // left that way would open here.
        QTest::keyClick(e.data_root_edit(), Qt::Key_Return);
        EXPECT_TRUE(prompts.shown.isEmpty());
        EXPECT_TRUE(opener.opened.isEmpty());
    }
    SettingsDialog d;
    d.data_root_edit()->setText("/keep");
    // A null string stands for a chooser closed without a choice, and the field must then keep its
    // text instead of being emptied.
    prompts.answer(QString());  // cancelled
    d.browse_data_root();
    EXPECT_EQ(d.data_root_edit()->text(), "/keep");
    prompts.answer(QString("/chosen"));
    d.browse_data_root();
    EXPECT_EQ(d.data_root_edit()->text(), "/chosen");
    prompts.answer(QString("/shared"));
    d.browse_shared_dir();
    EXPECT_EQ(d.shared_dir_edit()->text(), "/shared");
    EXPECT_EQ(prompts.titles(), (QStringList{"データ保存先フォルダを選択", "データ保存先フォルダを選択",
                                             "共通学習の共有フォルダを選択"}));

    // The opened address ends in exactly one slash: two are reduced to one, and /app gets one
    // added. An empty address or a scheme other than a web one opens nothing and gives a warning,
    // even though it was already in the settings.
    struct Case { const char* stored; const char* opened; } cases[] = {
        {"https://srv.example//", "https://srv.example/"},
        {"http://127.0.0.1:8080/app", "http://127.0.0.1:8080/app/"},
        {"", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
    };
    for (const Case& c : cases) {
        store({{"cloud_learning_url", QString::fromUtf8(c.stored)}});
        opener.opened.clear();
        prompts.clear();
        SettingsDialog dl;
        dl.open_download_page();
        if (c.opened) {
            ASSERT_EQ(opener.opened.size(), 1) << c.stored;
            EXPECT_EQ(opener.opened[0], QUrl(c.opened));
            EXPECT_TRUE(prompts.shown.isEmpty());
        } else {
            EXPECT_TRUE(opener.opened.isEmpty()) << c.stored;
            ASSERT_EQ(prompts.shown.size(), 1) << c.stored;
            EXPECT_EQ(prompts.shown[0].kind, "warning");
        }
    }
}

TEST_F(SettingsDialogTest, OfficeLoginSetChangeAndClear) {
    const QString root = path("office");
    // The folder is saved before the dialog is built: the login belongs to the data folder in the
    // settings, and verify_auth takes the password alone.
    store({{"data_root", root}});
    SettingsDialog d;

    // No login yet: an empty new password only reports, nothing is written.
    prompts.answer(QString(""));
    // With no login there is no question for the current password, so the queued answer goes to
    // the one for the new password.
    d.change_office_login();
    EXPECT_EQ(prompts.texts(), (QStringList{"新しいパスワード（空欄＝ログインを解除）:", "ログインを解除しました。"}));
    EXPECT_FALSE(QFileInfo::exists(auth_file(root)));

    // Set, asked once.
    prompts.clear();
    prompts.answer(QString("pw1"));
    d.change_office_login();
    EXPECT_EQ(prompts.texts(),
              (QStringList{"新しいパスワード（空欄＝ログインを解除）:",
                           QStringLiteral("設定しました。この保存先（%1）を使う全PCで同じパスワードが必要になります。")
                               .arg(QDir::toNativeSeparators(root))}));
    EXPECT_TRUE(QFileInfo::exists(auth_file(root)));
    EXPECT_TRUE(verify_auth("pw1"));
    EXPECT_EQ(d.auth_button()->text(), "パスワードを変更/解除…");

    // Wrong current password: unchanged.
    prompts.clear();
    prompts.answer(QString("nope"));
    d.change_office_login();
    // Two prompts are the question and the warning. A third would mean the new password was asked
    // for in spite of the wrong answer.
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].text, "現在のパスワード:");
    EXPECT_EQ(prompts.shown[1].kind, "warning");
    EXPECT_EQ(prompts.shown[1].text, "パスワードが違います。");
    EXPECT_TRUE(verify_auth("pw1"));

    // Cancel at either question: unchanged.
    for (int answered = 0; answered < 2; ++answered) {
        prompts.clear();
        if (answered) prompts.answer(QString("pw1"));
        prompts.answer_cancel();
        d.change_office_login();
        EXPECT_EQ(prompts.shown.size(), answered + 1);
        EXPECT_TRUE(verify_auth("pw1"));
    }

    // Change.
    prompts.clear();
    // The answers are used in the order they are queued: first the current password, then the new
    // one.
    prompts.answer(QString("pw1"));
    prompts.answer(QString("pw2"));
    d.change_office_login();
    EXPECT_TRUE(verify_auth("pw2"));
    EXPECT_FALSE(verify_auth("pw1"));

    // Clear.
    prompts.clear();
    prompts.answer(QString("pw2"));
    // An empty answer is not a cancel. It removes the login together with its file, whereas a
    // cancel at the same question leaves the password in force.
    prompts.answer(QString(""));
    d.change_office_login();
    EXPECT_EQ(prompts.last()->text, "ログインを解除しました。");
    EXPECT_FALSE(QFileInfo::exists(auth_file(root)));
    EXPECT_EQ(d.auth_button()->text(), "パスワードを設定…");
}

// The password guards the folder the dialog shows, through its own button:
// a folder typed but not saved is saved first, or nothing is written at all.
TEST_F(SettingsDialogTest, OfficeLoginGuardsTheFolderTheDialogShows) {
    const QString saved = path("saved_root");
    const QString typed = path("typed_root");
    const QString ask = QStringLiteral("データ保存先フォルダの変更がまだ保存されていません。\n"
                                       "設定を保存して、%1 にパスワードを設定しますか？");
    const QString done = QStringLiteral("設定しました。この保存先（%1）を使う全PCで同じパスワードが必要になります。");
    struct Case {
        const char* name;
        bool change;   // a folder typed into the dialog
        bool blank;    // the field emptied: this PC's own folder
        bool yes;      // the answer to saving first
    } cases[] = {
        {"unchanged", false, false, false},
        {"typed, save refused", true, false, false},
        {"typed, saved first", true, false, true},
        {"emptied, saved first", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.clear();
        // The folders are shared by the four cases. A login file left from an earlier round would
        // bring up the question for the current password and shift the answers that follow.
        for (const QString& r : {saved, typed, local_base_dir()}) QFile::remove(auth_file(r));
        store({{"data_root", saved}});
        // The folder the question names: the saved one when nothing was typed, this PC's own when
        // the field was emptied, otherwise the typed one, even when saving it is then refused.
        const QString target = !c.change ? saved : c.blank ? local_base_dir() : typed;
        {
            SettingsDialog d;
            d.show();
            QLineEdit* root = d.data_root_edit();
            if (c.change) {
                root->selectAll();
                // Keys are used here as a user would use them: they raise both textEdited and
                // textChanged, while setText raises only textChanged.
                QTest::keyClick(root, Qt::Key_Delete);
                if (!c.blank) QTest::keyClicks(root, typed);
            }
            // A password is queued only where it will be asked for. After a refused save the
            // button stops, and a queued answer would be left over.
            if (c.change) prompts.answer(c.yes);
            if (!c.change || c.yes) prompts.answer(QString("pw"));
            QTest::mouseClick(d.auth_button(), Qt::LeftButton);
            // No answer may be left, which shows that each expected question was really asked.
            EXPECT_EQ(prompts.pending(), 0);

            QStringList expected;
            if (c.change) expected << ask.arg(QDir::toNativeSeparators(target));
            if (!c.change || c.yes)
                expected << "新しいパスワード（空欄＝ログインを解除）:" << done.arg(QDir::toNativeSeparators(target));
            EXPECT_EQ(prompts.texts(), expected);

            const bool written = !c.change || c.yes;
            EXPECT_EQ(QFileInfo::exists(auth_file(target)), written);
            if (target != saved) EXPECT_FALSE(QFileInfo::exists(auth_file(saved)));
            // Emptied and saved, the setting is an empty string and not the path of this PC's own
            // folder. Refused or unchanged, it is still the folder saved at the start.
            EXPECT_EQ(load_settings().str("data_root"), written && c.change ? (c.blank ? "" : typed) : saved);
            // Reports that settings were written although the dialog has not been accepted; it
            // stays false where only the login file was written.
            EXPECT_EQ(d.saved(), written && c.change);
            EXPECT_EQ(d.auth_button()->text(), written ? "パスワードを変更/解除…" : "パスワードを設定…");
            // Cancelled afterwards: the folder saved for its login stays.
            d.reject();
        }
        // Checked after the dialog has been rejected and destroyed. Both calls work on the data
        // folder now in the settings, so they would fail if the cancel had put the old folder
        // back.
        EXPECT_EQ(auth_configured(), !c.change || c.yes);
        if (!c.change || c.yes) EXPECT_TRUE(verify_auth("pw"));
    }
}

// The button tells whether the folder shown has a login, saved or only typed.
TEST_F(SettingsDialogTest, OfficeLoginButtonFollowsTheTypedFolder) {
    const QString saved = path("saved_root");
    const QString guarded = path("guarded_root");
    // setup_auth protects whichever folder is the data folder at that moment, so the setting
    // points to the guarded folder for this one call and then moves away from it.
    store({{"data_root", guarded}});
    setup_auth("pw");
    store({{"data_root", saved}});
    SettingsDialog d;
    EXPECT_EQ(d.auth_button()->text(), "パスワードを設定…");
    // The field is first edited by a key and then by setText, so the button has to follow a folder
    // set by code even after the user has typed.
    QTest::keyClicks(d.data_root_edit(), "x");
    d.data_root_edit()->setText(guarded);
    EXPECT_EQ(d.auth_button()->text(), "パスワードを変更/解除…");
    d.data_root_edit()->setText(saved);
    EXPECT_EQ(d.auth_button()->text(), "パスワードを設定…");
}

// A folder the login file cannot be written into says so; nothing is thrown.
TEST_F(SettingsDialogTest, OfficeLoginIntoAnUnwritableFolderIsAWarning) {
    // The path runs through an ordinary file, so no folder can be created under it on any
    // platform, whatever rights the test runs with.
    const QString blocked = write_file("blocked", "not a folder") + "/root";
    store({{"data_root", blocked}});
    SettingsDialog d;
    prompts.answer(QString("pw"));
    QTest::mouseClick(d.auth_button(), Qt::LeftButton);
    ASSERT_NE(prompts.last(), nullptr);
    EXPECT_EQ(prompts.last()->kind, "warning");
    EXPECT_TRUE(prompts.last()->text.contains("フォルダを作成できません")) << prompts.last()->text.toStdString();
    // The caption still offers to set a password: a failed write must not look like a login in
    // force.
    EXPECT_EQ(d.auth_button()->text(), "パスワードを設定…");
}

// A folder saved for its login reaches the window even when the dialog is cancelled.
TEST_F(SettingsDialogTest, MainWindowTakesAFolderSavedForItsLogin) {
    MainWindow w;
    const QString root = path("shared");
    // The callback is registered first because trigger() runs the dialog and comes back only when
    // it has been closed. It therefore has to close the dialog itself, here with reject().
    test::on_next_modal([&](QDialog* dlg) {
        auto* s = qobject_cast<SettingsDialog*>(dlg);
        ASSERT_NE(s, nullptr);
        s->data_root_edit()->setText(root);
        // Two questions follow the click: whether to save the typed folder first, then the new
        // password.
        prompts.answer(true);
        prompts.answer(QString("pw"));
        s->auth_button()->click();
        s->reject();
    });
    w.act_settings->trigger();
    EXPECT_EQ(w.settings().str("data_root"), root);
    EXPECT_TRUE(QFileInfo::exists(auth_file(root)));
    // The window takes over the folder, but the dialog was cancelled, so the message for an
    // ordinary save must not appear.
    EXPECT_NE(prompts.last()->text, "設定を保存しました。");
}

TEST_F(SettingsDialogTest, WithoutASafeStoreTheKeysLastForTheSessionOnly) {
    MemorySecretStore session_only(false);
    // The store is exchanged before the dialog is built, because the notice is shown while the
    // dialog is being constructed, before anything is saved.
    set_secret_store(&session_only);
    {
        SettingsDialog d;
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, "information");
        EXPECT_EQ(prompts.shown[0].text, "キーを安全に保存できないため、このセッションのみ有効です。");
        d.office_key_edit()->setText("office-secret");
        d.save();
    }
    EXPECT_EQ(prompts.shown.size(), 1);  // once only
    EXPECT_FALSE(file_bytes().isEmpty());
    // The key must not fall back into the settings file when the store cannot keep it; the file is
    // written all the same, with the other settings.
    EXPECT_FALSE(file_bytes().contains("office-secret"));
    EXPECT_EQ(load_settings().str("cloud_learning_key"), "office-secret");  // still there this session
    SettingsDialog again;
    // Still one prompt after a second dialog: the notice is given once for the session, not once
    // for each dialog.
    EXPECT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(again.office_key_edit()->text(), "office-secret");
}

TEST_F(SettingsDialogTest, MainWindowReloadsItsSettingsOnlyWhenSaved) {
    MainWindow w;
    const QString before = w.settings().str("data_root");

    test::on_next_modal([](QDialog* dlg) {
        auto* s = qobject_cast<SettingsDialog*>(dlg);
        ASSERT_NE(s, nullptr);
        s->data_root_edit()->setText("/ignored");
        s->reject();
    });
    // Nothing was saved, so the window keeps its settings and says nothing.
    w.act_settings->trigger();
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(w.settings().str("data_root"), before);
    EXPECT_NE(load_settings().str("data_root"), "/ignored");

    const QString root = path("root");
    test::on_next_modal([&](QDialog* dlg) {
        auto* s = qobject_cast<SettingsDialog*>(dlg);
        ASSERT_NE(s, nullptr);
        s->data_root_edit()->setText(root);
        s->button_box()->button(QDialogButtonBox::Save)->click();
    });
    w.act_settings->trigger();
    EXPECT_EQ(w.settings().str("data_root"), root);
    // This message comes from the window. The dialog's own save shows no prompt, as the accepted
    // addresses in the test above demonstrate.
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, "information");
    EXPECT_EQ(prompts.shown[0].title, "設定");
    EXPECT_EQ(prompts.shown[0].text, "設定を保存しました。");
}

TEST_F(SettingsDialogTest, TheNoteSaysTheOfficeServerReceivesTheImagesItReads) {
    SettingsDialog d;
    QStringList notes;
    // Picks out the labels that speak of sending by the character 送, so a note can be moved or
    // split between labels without changing this test.
    for (QLabel* l : d.findChildren<QLabel*>())
        if (l->text().contains("送")) notes << l->text();
    const QString all = notes.join('\n');
    // Nothing may say images are never sent while readings post them to the office server.
    EXPECT_FALSE(all.contains("画像は一切送信されません")) << all.toStdString();
    const QStringList lines = all.split('\n');
    // Both words have to stand in the same line. Otherwise the promise about anonymous learning
    // data and the statement about images could be mixed up and still pass.
    auto line_with = [&](const char* a, const char* b) {
        for (const QString& s : lines)
            if (s.contains(QString::fromUtf8(a)) && s.contains(QString::fromUtf8(b))) return true;
        return false;
    };
    EXPECT_TRUE(line_with("クラウド学習", "匿名の学習データのみ")) << all.toStdString();
    EXPECT_TRUE(line_with("事務所サーバー", "画像がそのサーバーへ送られます")) << all.toStdString();
}
