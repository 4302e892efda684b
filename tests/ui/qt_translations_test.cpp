#include "orvane/ui/app.h"
#include "orvane/ui/qt_translations.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace orvane;

namespace {

class QtTextsTest : public test::TestEnv {
protected:
    void TearDown() override {
        if (translator) QCoreApplication::removeTranslator(translator);
        delete translator;
        test::TestEnv::TearDown();
    }
    QTranslator* translator = nullptr;
};

TEST_F(QtTextsTest, QtsOwnButtonsAndFileDialogSpeakJapanese) {
    translator = install_qt_translations(*QCoreApplication::instance());
    ASSERT_NE(translator, nullptr) << "qtbase_ja.qm is not installed (qt6-translations-l10n)";

    QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith("はい")) << box.button(QMessageBox::Yes)->text().toStdString();
    EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith("いいえ"));
    QDialogButtonBox bar(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    EXPECT_TRUE(bar.button(QDialogButtonBox::Save)->text().startsWith("保存"));
    EXPECT_TRUE(bar.button(QDialogButtonBox::Cancel)->text().startsWith("キャンセル"));

    // Qt's own file dialog: no English label left ("Look in", "File name").
    QFileDialog dlg(nullptr, "保存", home());
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    QStringList english;
    for (QLabel* l : dlg.findChildren<QLabel*>()) {
        const QString t = l->text();
        if (t.contains("Look in") || t.contains("File name") || t.contains("Files of type")) english << t;
    }
    EXPECT_TRUE(english.isEmpty()) << english.join(", ").toStdString();
    EXPECT_FALSE(QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
                     .contains("already exists"));
}

TEST_F(QtTextsTest, SpinBoxesShowTheirArrowsUnderTheStyleSheet) {
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    QSpinBox spin;
    spin.setStyle(fusion.get());
    spin.setStyleSheet(style_sheet());
    spin.setRange(0, 100);
    spin.resize(120, 26);
    spin.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&spin));
    const QImage shot = spin.grab().toImage();
    // Dark arrow pixels in the upper and the lower half of the button column.
    auto dark = [&](int top, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = shot.width() - 16; x < shot.width() - 1; ++x) n += shot.pixelColor(x, y).lightness() < 100;
        return n;
    };
    EXPECT_GE(dark(0, shot.height() / 2), 8);
    EXPECT_GE(dark(shot.height() / 2, shot.height()), 8);
}

}  // namespace
