/*
 * Checks the main window while no client is open: its frame and toolbar, the messages that ask for
 * a client, the update notice, the login prompt and the choice of AI client. Each test builds a
 * MainWindow on the TestEnv fixture, acts on it through its actions or direct calls, and reads
 * what the fixture recorded, dialogs in prompts.shown and opened pages in opener.opened. A
 * dialog's answer has to be given to prompts before the call that raises it. Settings and these
 * records outlive a window, which the update test uses to play a later start.
 */
#include "orvane/core/office_access.h"
#include "orvane/core/settings.h"
#include "orvane/ui/main_window.h"
#include "tests/support/test_env.h"

#include <QMimeData>
#include <QScreen>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>
#include <gtest/gtest.h>

using namespace orvane;

namespace {
class MainWindowTest : public test::TestEnv {
protected:
    // Gives the toolbar's labels in order, with "|" for a separator, so a single list comparison
    // covers wording, order and grouping. The window must already have a toolbar;
    // FrameWithoutClient asserts that before it calls this.
    QStringList action_texts(MainWindow& w) {
        QStringList out;
        auto* tb = w.findChild<QToolBar*>();
        for (QAction* a : tb->actions()) out << (a->isSeparator() ? "|" : a->text());
        return out;
    }
};
}  // namespace

TEST_F(MainWindowTest, FrameWithoutClient) {
    MainWindow w;
    EXPECT_EQ(w.windowTitle(), "Orvane — 弥生会計CSV変換");
    // Its first size, within the screen it opens on (less room for a frame).
    EXPECT_EQ(w.size(), QSize(1340, 820).boundedTo(w.screen()->availableGeometry().size() - QSize(16, 40)));
    EXPECT_TRUE(w.acceptDrops());
    auto* tb = w.findChild<QToolBar*>();
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(tb->windowTitle(), "メイン");
    EXPECT_FALSE(tb->isMovable());
    EXPECT_EQ(action_texts(w),
              (QStringList{"新規顧客", "顧客を開く", "顧客設定", "弥生から取込", "|", "ファイルから取込", "CSV/Excel取込",
                           "AI解析", "|", "弥生CSV出力", "過去ログ", "電子帳簿検索", "|", "変換設定",
                           "Korvidの変換設定", "設定"}));
    // The order counts as well as the wording, because tests pick a page by its index:
    // setCurrentIndex(6) further down means "Excel/CSV仕訳".
    QStringList outer;
    for (int i = 0; i < w.outer->count(); ++i) outer << w.outer->tabText(i);
    EXPECT_EQ(outer, (QStringList{"領収書", "クレジットカード", "通帳", "給与", "請求書（売上）", "請求書（支払）",
                                  "Excel/CSV仕訳"}));
    QStringList inner;
    for (int i = 0; i < w.tabs->count(); ++i) inner << w.tabs->tabText(i);
    EXPECT_EQ(inner, (QStringList{"取込", "一覧", "入力モード"}));

    // No client: the client actions are off, the rest on.
    for (QAction* a : {w.act_client, w.act_yayoi, w.act_img, w.act_csv, w.act_ai, w.act_export})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    // The log, search and conversion actions stay enabled although they need a client; triggering
    // one explains what is missing, as the next test checks.
    for (QAction* a : {w.act_new, w.act_open, w.act_log, w.act_denshi, w.act_henkan, w.act_korvid, w.act_settings})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
}

TEST_F(MainWindowTest, ActionsNeedingAClientSayWhy) {
    MainWindow w;
    struct Case { QAction* action; const char* title; } cases[] = {
        {w.act_log, "過去ログ"}, {w.act_denshi, "電子帳簿検索"}, {w.act_henkan, "変換設定"}};
    for (const auto& c : cases) {
        // Empties the record for each case, so that a size of 1 means this action raised exactly
        // one dialog. Without it the second case would count 2.
        prompts.clear();
        c.action->trigger();
        ASSERT_EQ(prompts.shown.size(), 1) << c.title;
        EXPECT_EQ(prompts.shown[0].kind, "information");
        EXPECT_EQ(prompts.shown[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(prompts.shown[0].text, "先に顧客を開いてください。");
    }
}

TEST_F(MainWindowTest, DropWithoutClientOnlyTellsTheUser) {
    MainWindow w;
    w.outer->setCurrentIndex(6);
    w.route_drop({path("a.csv")});
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, "取込");
    EXPECT_EQ(prompts.shown[0].text, "先に顧客を開く/新規作成してください。");
}

TEST_F(MainWindowTest, UpdateNoticeIsShownOncePerVersion) {
    MainWindow w;
    // The program is 1.0.11. Compared as text, "1.0.6" would come after "1.0.11" because 6 sorts
    // after 1, so this step holds only if the parts are compared as numbers.
    w.set_latest_release(Release{"1.0.6", "https://example.invalid/"});
    w._show_update_notice();  // older than the program: nothing
    EXPECT_TRUE(prompts.shown.isEmpty());

    w.set_latest_release(Release{"1.0.12", "https://updates.example/"});
    // The yes has to be waiting before the notice asks; it is what leads to the release's address
    // being opened below.
    prompts.answer(true);
    w._show_update_notice();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, "アップデート");
    EXPECT_EQ(prompts.shown[0].text,
              "新しいバージョン 1.0.12 が公開されています（現在 v1.0.11）。\nダウンロードページを開きますか？");
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0], QUrl("https://updates.example/"));
    // The notified version is kept in the settings, not only in the window, so another window can
    // know of it.
    EXPECT_EQ(load_settings().str("update_notified"), "1.0.12");

    // The record is not cleared here, so the count of 1 below is still the first window's dialog.
    MainWindow again;  // a later start: the same version is not offered again
    again.set_latest_release(Release{"1.0.12", "https://updates.example/"});
    again._show_update_notice();
    EXPECT_EQ(prompts.shown.size(), 1);
}

TEST_F(MainWindowTest, LoginPromptAtStartWhenTheOfficeHasALoginFile) {
    // No login file: no prompt.
    {
        // The block destroys this window before the login file exists, so the two starts don't
        // mix.
        MainWindow w;
        EXPECT_TRUE(w.login_ok());
        EXPECT_TRUE(prompts.shown.isEmpty());
    }
    // File and answer both come before the window is built, because the prompt is raised during
    // construction. Cancelling it leaves the window standing with login_ok() false.
    setup_auth("office-pass");
    prompts.answer_cancel();
    MainWindow w;
    EXPECT_FALSE(w.login_ok());
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].title, "共通ログイン");
    EXPECT_FALSE(w.act_client->isEnabled());
}

// The client pages hand to the CSV/Excel intake follows the readings' route:
// the office server when its address, ID and key are set, else the own key.
TEST_F(MainWindowTest, AiClientTakesTheReadingsRoute) {
    struct Case {
        const char* what;
        const char* url;
        const char* office;
        const char* key;
        const char* env_key;
        const char* base;   // the client's address; nullptr: no client
        QString error{};
    } cases[] = {
        {"nothing set", "", "", "", "", nullptr, NO_MODEL_ROUTE_TEXT},
        {"own key", "", "", "", "sk-test", "https://api.openai.com/v1"},
        {"office route", "http://127.0.0.1:8123/", "OF-1", "k3y", "", "http://127.0.0.1:8123/v1"},
        {"office before own key", "https://office.example", "OF-1", "k3y", "sk-test", "https://office.example/v1"},
        {"office without key", "https://office.example", "OF-1", "", "sk-test", "https://api.openai.com/v1"},
        {"office in the clear", "http://office.example", "OF-1", "k3y", "sk-test", nullptr, INSECURE_OFFICE_TEXT},
    };
    // One window serves all rows, so the route must follow each change of settings and not keep
    // the client of the row before.
    MainWindow w;
    for (const Case& c : cases) {
        w.settings().set("cloud_learning_url", QString::fromUtf8(c.url));
        w.settings().set("cloud_office_id", QString::fromUtf8(c.office));
        w.settings().set("cloud_learning_key", QString::fromUtf8(c.key));
        // An empty entry removes the variable, or the key from an earlier row would still be in
        // force.
        if (*c.env_key) qputenv("OPENAI_API_KEY", c.env_key);
        else qunsetenv("OPENAI_API_KEY");
        const ModelRoute route = w.ai_route();
        if (c.base) {
            ASSERT_NE(w.get_ai_client(), nullptr) << c.what;
            EXPECT_EQ(w.get_ai_client()->base_url(), QString::fromUtf8(c.base)) << c.what;
            EXPECT_EQ(route.client->base_url(), QString::fromUtf8(c.base)) << c.what;
        } else {
            EXPECT_EQ(w.get_ai_client(), nullptr) << c.what;
            EXPECT_EQ(route.client, nullptr) << c.what;
            EXPECT_EQ(route.error, c.error) << c.what;
        }
    }
    // The environment belongs to the whole process, so a key left here would reach tests that run
    // later.
    qunsetenv("OPENAI_API_KEY");
}
