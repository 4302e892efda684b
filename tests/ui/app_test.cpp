/*
 * Checks the look of the program and how it behaves when something goes wrong at the top level.
 * The theme tests need no environment: they ask for the font, palette and style sheet directly, or
 * apply the theme for the length of a test and measure the pixels of an opened combo list. The
 * other tests run inside the test environment, where an exception thrown by a click handler must
 * reach the error log, and where the password prompt takes queued answers and records each dialog
 * it showed.
 */
#include "orvane/platform/error_log.h"
#include "orvane/ui/app.h"
#include "orvane/ui/main_window.h"
#include "tests/support/test_env.h"
#include "tests/support/unwind_leaks.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace orvane;

namespace {
class AppTest : public test::TestEnv {};

// An unreadable or absent log gives an empty text, so the comparisons in the test fail with a
// message and nothing breaks.
QString read_log() {
    QFile f(error_log_path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}
}  // namespace

TEST(Theme, FontRule) {
    // Two points come off, but the result does not fall below 9: 12 becomes 10, while 10 gives 9
    // and not 8, and 9 stays as it is.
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
    // every rule, the spin boxes' buttons and the combo lists' highlighted row, nothing else
    EXPECT_EQ(style_sheet().count('\n'), 27);
}

namespace {
// The theme of the program on the whole application, restored afterwards.
struct ThemeApplied {
    // Members are initialised before the constructor body runs, so these three hold the look from
    // before apply_theme.
    QString sheet = qApp->styleSheet();
    QPalette palette = QApplication::palette();
    QString style = QApplication::style()->name();
    ThemeApplied() { apply_theme(*qApp); }
    // Runs also when an ASSERT leaves the test early, so later tests in the same process do not
    // inherit the theme.
    ~ThemeApplied() {
        qApp->setStyleSheet(sheet);
        QApplication::setPalette(palette);
        QApplication::setStyle(style);
    }
};

// Share of a row's pixels in the highlight colour, and whether any pixel is
// near white (the highlighted text).
struct RowLook {
    double highlight = 0;
    bool light_text = false;
};
RowLook look_of(const QImage& img, const QRect& row) {
    RowLook out;
    // Cut to the image, since a row may reach past the grabbed area. Right and bottom of a QRect
    // are inclusive, hence the <= in the loops.
    const QRect r = row.intersected(img.rect());
    int hits = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Only the exact colour counts. Text and its smoothed edges fall outside it, which is
            // why the callers ask for more than 0.6 and not for 1.
            if (c == QColor("#316AC5")) ++hits;
        }
    // Text pixels only count inside the row's band of the highlight.
    for (int y = r.top() + 2; y <= r.bottom() - 2; ++y)
        for (int x = r.left() + 2; x <= r.right() - 2; ++x)
            if (img.pixelColor(x, y).lightness() > 200) out.light_text = true;
    // An empty rectangle would divide by zero, so it counts as not highlighted.
    out.highlight = r.isEmpty() ? 0 : double(hits) / double(r.width() * r.height());
    return out;
}
}  // namespace

TEST(Theme, ComboListsShowTheirHighlightedRow) {
    const ThemeApplied theme;
    struct Case {
        const char* name;
        const char* own_sheet;  // a page's own rule for its combo
    } cases[] = {
        {"plain", ""},
        {"page rule", "QComboBox { border: 1px solid #CCC; border-radius: 3px; padding: 2px 4px; font-size: 12px; }"},
        {"coloured", "QComboBox { font-weight: bold; background: #FFF3CD; border: 1px solid #AAAAAA; }"},
    };
    for (const Case& c : cases) {
        QComboBox cb;
        cb.setStyleSheet(QString::fromUtf8(c.own_sheet));
        cb.addItems({QStringLiteral("税込経理"), QStringLiteral("税抜経理"), QStringLiteral("対象外")});
        // The middle entry is current, which leaves row 0 as the plain row to compare with and row
        // 2 for the pointer.
        cb.setCurrentIndex(1);
        cb.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&cb));
        cb.showPopup();
        QAbstractItemView* view = cb.view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window())) << c.name;

        // The current entry when the list opens.
        QImage img = view->viewport()->grab().toImage();
        const QRect cur = view->visualRect(view->model()->index(1, 0));
        RowLook look = look_of(img, cur);
        EXPECT_GT(look.highlight, 0.6) << c.name;
        EXPECT_TRUE(look.light_text) << c.name;
        EXPECT_LT(look_of(img, view->visualRect(view->model()->index(0, 0))).highlight, 0.1) << c.name;

        // The entry under the pointer.
        const QRect third = view->visualRect(view->model()->index(2, 0));
        // A made-up move sent to the viewport, so the result does not depend on where the real
        // pointer stands.
        QMouseEvent move(QEvent::MouseMove, QPointF(third.center()),
                         QPointF(view->viewport()->mapToGlobal(third.center())), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        ASSERT_EQ(view->currentIndex().row(), 2) << c.name;
        // Grabbed again, because the first image was taken before the highlight moved.
        img = view->viewport()->grab().toImage();
        look = look_of(img, third);
        EXPECT_GT(look.highlight, 0.6) << c.name;
        EXPECT_TRUE(look.light_text) << c.name;
        cb.hidePopup();
    }
}

TEST_F(AppTest, ExceptionInAHandlerIsLoggedAndTheProgramGoesOn) {
    const test::QtUnwindLeaksIgnored qt_unwinds;  // the handler throws through Qt
    QPushButton button("x");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        // Counted before the throw, so the number shows that the handler was entered both times.
        ++clicks;
        throw std::runtime_error("ボタンの処理に失敗");
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);  // still alive, still handling events
    EXPECT_EQ(clicks, 2);
    const QString log = read_log();
    // The mark that closes an entry in the log. Two failed clicks must leave two of them, with the
    // second at the very end.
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
    // With false as the second argument no password is asked for: the call succeeds without a
    // dialog.
    EXPECT_TRUE(office_login_prompt(nullptr, false, verify));
    EXPECT_TRUE(prompts.shown.isEmpty());

    // Answers are used in the order they are queued. The second prompt says two tries are left,
    // because one of three is gone.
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
    // Three prompts and the closing error message make four.
    ASSERT_EQ(prompts.shown.size(), 4);
    EXPECT_EQ(prompts.shown[2].text, "この顧客データを開くにはパスワードが必要です:（残り1回）");
    EXPECT_EQ(prompts.shown[3].kind, "critical");
    EXPECT_EQ(prompts.shown[3].text, "パスワードが一致しません。");

    prompts.clear();
    prompts.answer_cancel();
    EXPECT_FALSE(office_login_prompt(nullptr, true, verify));
    EXPECT_EQ(prompts.shown.size(), 1);  // cancel: no further message
}
