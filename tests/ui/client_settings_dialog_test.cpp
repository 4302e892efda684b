/*
 * Drives ClientSettingsDialog through its widgets, found by object name or visible text, and
 * checks what it shows, refuses and returns. Each test builds a dialog from no record or from a
 * variant of sample(), changes controls, then reads result_settings(), which reflects the controls
 * even before the dialog is accepted. Warnings land in the fixture's prompts list instead of on
 * screen, so tests that index it first assert its size.
 */
#include "orvane/ui/client_settings_dialog.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

using namespace orvane;

namespace {

class ClientSettingsDialogTest : public test::TestEnv {
protected:
    // Looks the widget up by object name, so renaming one in the dialog breaks these tests at run
    // time, not at compile time. EXPECT is used because ASSERT macros cannot return from a
    // function with a result.
    template <typename T>
    static T* child(QWidget& w, const char* name) {
        T* c = w.findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Matches the exact caption and returns the first hit, so captions must stay unique across the
    // dialog's radio groups.
    static QRadioButton* radio(QWidget& w, const QString& text) {
        for (auto* rb : w.findChildren<QRadioButton*>())
            if (rb->text() == text) return rb;
        ADD_FAILURE() << text.toStdString();
        return nullptr;
    }
    static QPushButton* ok_button(QWidget& w) {
        return w.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    }
    // Year, start month, tax method and bookkeeping differ from what a new client shows (2025,
    // January, 本則課税, 税込経理), so a dialog that ignored the record could not pass the round trip.
    static ClientSettings sample() {
        ClientSettings s;
        s.client_name = "山田商店";
        s.fiscal_year = 2024;
        s.kaikei_start_mm = 4;
        s.zei_shinkoku = "簡易課税";
        s.keiri_hoshiki = "税抜経理";
        s.kazei_kikan = "3ヶ月";
        s.gyoshu_kubun = "第2種";
        s.hyojun_zei_rate = 10;
        s.keigen_zei_rate = 8;
        s.memo = "月次";
        return s;
    }
};

}  // namespace

TEST_F(ClientSettingsDialogTest, NewClientDialogShowsDefaultsAndRejectsBlankName) {
    ClientSettingsDialog dlg(std::nullopt, true);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QString("新規顧客の作成"));
    EXPECT_EQ(ok_button(dlg)->text(), QString("作成"));
    EXPECT_GE(dlg.minimumWidth(), 520);
    EXPECT_EQ(child<QLabel>(dlg, "period_label")->text(), QString("会計期間：2025年01月 〜 2025年12月"));
    EXPECT_TRUE(radio(dlg, "本則課税")->isChecked());
    EXPECT_TRUE(radio(dlg, "税込経理")->isChecked());
    // The business category only matters under 簡易課税, and a new client starts on 本則課税.
    EXPECT_FALSE(child<QComboBox>(dlg, "gyoshu_combo")->isEnabled());
    EXPECT_EQ(child<QComboBox>(dlg, "gyoshu_combo")->count(), 7);

    // A full-width space followed by an ordinary one: both must count as blank.
    child<QLineEdit>(dlg, "name_edit")->setText("　 ");
    QTest::mouseClick(ok_button(dlg), Qt::LeftButton);
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0].kind, QString("warning"));
    EXPECT_EQ(prompts.shown[0].title, QString("入力エラー"));
    EXPECT_EQ(prompts.shown[0].text, QString("顧客名を入力してください。"));
    // Visibility is the real proof that OK was refused, since a QDialog's result is Rejected
    // before anyone closes it.
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);

    child<QLineEdit>(dlg, "name_edit")->setText("  新顧客  ");
    QTest::mouseClick(ok_button(dlg), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.result_settings().client_name, QString("新顧客"));
}

TEST_F(ClientSettingsDialogTest, EditShowsTheRecordAndReadsItBack) {
    ClientSettingsDialog dlg(sample(), false);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QString("顧客設定"));
    EXPECT_EQ(ok_button(dlg)->text(), QString("保存"));
    // Compared before any control is touched, so a field lost or altered while loading shows up
    // here.
    EXPECT_EQ(dlg.result_settings(), sample());
    // Twelve months from the start month: April 2024 ends in March 2025, while a January start,
    // tested below, ends in December of the same year.
    EXPECT_EQ(child<QLabel>(dlg, "period_label")->text(), QString("会計期間：2024年04月 〜 2025年03月"));

    // The label follows the year and the start month at once.
    child<QSpinBox>(dlg, "year_spin")->setValue(2026);
    EXPECT_EQ(child<QLabel>(dlg, "period_label")->text(), QString("会計期間：2026年04月 〜 2027年03月"));
    child<QComboBox>(dlg, "month_combo")->setCurrentIndex(0);
    EXPECT_EQ(child<QLabel>(dlg, "period_label")->text(), QString("会計期間：2026年01月 〜 2026年12月"));

    // Leaving simplified taxation disables the category but keeps it.
    auto* gyoshu = child<QComboBox>(dlg, "gyoshu_combo");
    EXPECT_TRUE(gyoshu->isEnabled());
    QTest::mouseClick(radio(dlg, "本則課税"), Qt::LeftButton);
    EXPECT_FALSE(gyoshu->isEnabled());
    QTest::mouseClick(radio(dlg, "簡易課税"), Qt::LeftButton);
    EXPECT_TRUE(gyoshu->isEnabled());
    QTest::mouseClick(radio(dlg, "免税事業者"), Qt::LeftButton);
    EXPECT_FALSE(gyoshu->isEnabled());

    QTest::mouseClick(radio(dlg, "税込経理"), Qt::LeftButton);
    child<QSpinBox>(dlg, "hyojun_spin")->setValue(25);  // clamps at 20
    child<QPlainTextEdit>(dlg, "memo_edit")->setPlainText("  要確認 \n");
    // Read without pressing OK. The category is still 第2種 although its combo is disabled, and the
    // memo has lost its outer spaces and newline.
    const ClientSettings r = dlg.result_settings();
    EXPECT_EQ(r.fiscal_year, 2026);
    EXPECT_EQ(r.kaikei_start_mm, 1);
    EXPECT_EQ(r.zei_shinkoku, QString("免税事業者"));
    EXPECT_EQ(r.keiri_hoshiki, QString("税込経理"));
    EXPECT_EQ(r.gyoshu_kubun, QString("第2種"));
    EXPECT_EQ(r.hyojun_zei_rate, 20);
    EXPECT_EQ(r.memo, QString("要確認"));
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(ClientSettingsDialogTest, UnknownStoredChoicesAreKeptOrLeftEmpty) {
    // Three stored values the dialog does not offer, with different outcomes: the tax method
    // leaves no radio checked and reads back empty, the category falls to the first item, and the
    // period is kept as stored.
    ClientSettings s = sample();
    s.zei_shinkoku = "原則課税";
    s.gyoshu_kubun = "第9種";
    s.kazei_kikan = "半年";
    ClientSettingsDialog dlg(s, false);
    for (const QString& m : {"本則課税", "簡易課税", "免税事業者"}) EXPECT_FALSE(radio(dlg, m)->isChecked());
    EXPECT_FALSE(child<QComboBox>(dlg, "gyoshu_combo")->isEnabled());
    const ClientSettings r = dlg.result_settings();
    EXPECT_EQ(r.zei_shinkoku, QString(""));
    EXPECT_EQ(r.gyoshu_kubun, QString(""));  // first item
    EXPECT_EQ(r.kazei_kikan, QString("半年"));
}

namespace {

// The 会計期間 row stays beside its label and directly under the name row,
// however tall the tax page makes the dialog.
TEST_F(ClientSettingsDialogTest, FiscalPeriodRowSitsBesideItsLabel) {
    for (bool is_new : {true, false}) {
        ClientSettingsDialog d(is_new ? std::nullopt : std::optional<ClientSettings>(sample()), is_new);
        d.resize(560, 520);
        d.show();
        // Geometry is only meaningful once the window is exposed and its layout has run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QSpinBox* year = child<QSpinBox>(d, "year_spin");
        QLineEdit* name = child<QLineEdit>(d, "name_edit");
        QLabel* label = nullptr;
        // Compares the whole text, so period_label, which continues with a colon and the dates, is
        // not taken for the row's caption.
        for (QLabel* l : d.findChildren<QLabel*>())
            if (l->text() == QStringLiteral("会計期間")) label = l;
        ASSERT_NE(label, nullptr);
        // The widgets may have different parents, so their rectangles are mapped into the name
        // field's parent before comparison. mapTo() needs that page to be an ancestor of each of
        // them.
        QWidget* page = name->parentWidget();
        const QRect y = QRect(year->mapTo(page, QPoint(0, 0)), year->size());
        const QRect l = QRect(label->mapTo(page, QPoint(0, 0)), label->size());
        const QRect n = QRect(name->mapTo(page, QPoint(0, 0)), name->size());
        // Centres may differ by 6 pixels, and the year field may start at most 16 pixels below the
        // name field. A form stretched to fill the tall page would exceed one of these.
        EXPECT_LE(std::abs(y.center().y() - l.center().y()), 6) << is_new;
        EXPECT_LE(y.top() - n.bottom(), 16) << is_new;
    }
}

}  // namespace

TEST_F(ClientSettingsDialogTest, AnExemptClientBooksTaxInclusive) {
    // Choosing 免税事業者 sets 税込経理; choosing 税抜経理 again is refused.
    for (const bool is_new : {true, false}) {
        SCOPED_TRACE(is_new ? "new client" : "settings");
        // The list is shared by both passes; without clearing it the size check below would see
        // the first pass's warning too.
        prompts.clear();
        ClientSettings s = sample();
        s.zei_shinkoku = "本則課税";
        ClientSettingsDialog dlg(s, is_new);
        dlg.show();
        ASSERT_TRUE(radio(dlg, "税抜経理")->isChecked());
        QTest::mouseClick(radio(dlg, "免税事業者"), Qt::LeftButton);
        EXPECT_TRUE(radio(dlg, "税込経理")->isChecked());
        // The click itself is allowed; the conflict is reported only on OK, with a single warning,
        // and the dialog stays unaccepted until 税込経理 is chosen again.
        QTest::mouseClick(radio(dlg, "税抜経理"), Qt::LeftButton);
        QTest::mouseClick(ok_button(dlg), Qt::LeftButton);
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_EQ(prompts.shown[0].kind, QString("warning"));
        EXPECT_EQ(prompts.shown[0].title, QString("入力エラー"));
        EXPECT_TRUE(prompts.shown[0].text.startsWith("免税事業者は"));
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        QTest::mouseClick(radio(dlg, "税込経理"), Qt::LeftButton);
        QTest::mouseClick(ok_button(dlg), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.result_settings().zei_shinkoku, QString("免税事業者"));
        EXPECT_EQ(dlg.result_settings().keiri_hoshiki, QString("税込経理"));
    }
    // A client stored exempt with 税抜経理 (an older version allowed it) opens 税込 and books 税込.
    ClientSettings old = sample();
    old.zei_shinkoku = "免税事業者";
    old.keiri_hoshiki = "税抜経理";
    // The stored field still says 税抜経理 here, so keiri_type() has to let the exemption decide. Code
    // that reads keiri_hoshiki directly would get the other answer.
    EXPECT_EQ(old.keiri_type(), QString("zeikomi"));
    ClientSettingsDialog dlg(old, false);
    EXPECT_TRUE(radio(dlg, "税込経理")->isChecked());
}
