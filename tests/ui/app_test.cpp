#include "orvane/platform/error_log.h"
#include "orvane/ui/app.h"
#include "orvane/ui/main_window.h"
#include "tests/support/test_env.h"
#include "tests/support/unwind_leaks.h"

#include <QFile>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace orvane;

namespace {
class AppTest : public test::TestEnv {};

QString read_log() {
    QFile f(error_log_path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}
}  // namespace

TEST(Theme, FontRule) {
    struct Case { int in; int out; } cases[] = {{12, 10}, {11, 9}, {10, 9}, {9, 9}, {20, 18}};
    for (auto c : cases) {
        QFont f;
        f.setPointSize(c.in);
        EXPECT_EQ(adjusted_font(f).pointSize(), c.out) << c.in;
    }
    QFont px;
    px.setPixelSize(13);  // point size -1: unchanged
    EXPECT_EQ(adjusted_font(px).pixelSize(), 13);
}

TEST(Theme, LightPaletteWhateverTheDesktop) {
    QPalette p = light_palette();
    EXPECT_EQ(p.color(QPalette::Window).name(), "#ece9d8");
    EXPECT_EQ(p.color(QPalette::Base).name(), "#ffffff");
    EXPECT_EQ(p.color(QPalette::Highlight).name(), "#316ac5");
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text).name(), "#808080");
    EXPECT_TRUE(style_sheet().contains("QLabel#TitleBand { background: #C8875F;"));
    EXPECT_EQ(style_sheet().count('\n'), 26);  // every rule and the spin boxes' buttons, nothing else
}

TEST_F(AppTest, ExceptionInAHandlerIsLoggedAndTheProgramGoesOn) {
    const test::QtUnwindLeaksIgnored qt_unwinds;  // the handler throws through Qt
    QPushButton button("x");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        throw std::runtime_error("ボタンの処理に失敗");
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);  // still alive, still handling events
    EXPECT_EQ(clicks, 2);
    const QString log = read_log();
    const QString sep = "\n" + QString(60, '-') + "\n";
    EXPECT_TRUE(log.startsWith("std::runtime_error: ボタンの処理に失敗")) << log.left(80).toStdString();
    EXPECT_EQ(log.count(sep), 2);
    EXPECT_TRUE(log.endsWith(sep));
}

TEST_F(AppTest, OfficeLoginPromptGivesThreeTries) {
    int calls = 0;
    auto verify = [&](const QString& pw) {
        ++calls;
        return pw == "right";
    };
    EXPECT_TRUE(office_login_prompt(nullptr, false, verify));
    EXPECT_TRUE(prompts.shown.isEmpty());

    prompts.answer("wrong");
    prompts.answer("right");
    EXPECT_TRUE(office_login_prompt(nullptr, true, verify));
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].title, "共通ログイン");
    EXPECT_EQ(prompts.shown[0].text, "この顧客データを開くにはパスワードが必要です:");
    EXPECT_EQ(prompts.shown[1].text, "この顧客データを開くにはパスワードが必要です:（残り2回）");

    prompts.clear();
    for (int i = 0; i < 3; ++i) prompts.answer("bad");
    EXPECT_FALSE(office_login_prompt(nullptr, true, verify));
    ASSERT_EQ(prompts.shown.size(), 4);
    EXPECT_EQ(prompts.shown[2].text, "この顧客データを開くにはパスワードが必要です:（残り1回）");
    EXPECT_EQ(prompts.shown[3].kind, "critical");
    EXPECT_EQ(prompts.shown[3].text, "パスワードが一致しません。");

    prompts.clear();
    prompts.answer_cancel();
    EXPECT_FALSE(office_login_prompt(nullptr, true, verify));
    EXPECT_EQ(prompts.shown.size(), 1);  // cancel: no further message
}
