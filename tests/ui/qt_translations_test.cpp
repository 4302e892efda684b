/*
 * Checks the Japanese texts that Qt itself brings to the screen and the arrows of a styled spin
 * box. The first test installs Qt's translator, which the fixture takes off again at teardown, and
 * reads standard buttons and Qt's own file dialog. The second opens each QtPrompts file dialog; a
 * handler registered beforehand reads the detail view through shown_entry and then rejects the
 * dialog so that the call returns. The last draws a spin box into an image and counts dark pixels.
 */
#include "orvane/workspace/app.h"
#include "orvane/platform/qt_translations.h"
#include "orvane/platform/prompts.h"
#include "tests/support/modal.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QDir>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTreeView>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

using namespace orvane;

namespace {

class QtTextsTest : public test::TestEnv {
protected:
    void TearDown() override {
        // Still null when a test installed nothing: the removal is skipped and the delete does
        // nothing. A failed ASSERT also ends up here, so the translator does not stay installed
        // for the next test.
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
    // Only the start is compared, because a mnemonic may follow the word, as in はい(&Y).
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().startsWith("はい")) << box.button(QMessageBox::Yes)->text().toStdString();
    EXPECT_TRUE(box.button(QMessageBox::No)->text().startsWith("いいえ"));
    QDialogButtonBox bar(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    EXPECT_TRUE(bar.button(QDialogButtonBox::Save)->text().startsWith("保存"));
    EXPECT_TRUE(bar.button(QDialogButtonBox::Cancel)->text().startsWith("キャンセル"));

    // Qt's own file dialog: no English label left ("Look in", "File name").
    QFileDialog dlg(nullptr, "保存", home());
    // A native dialog has no Qt labels to search, so the widget dialog is forced.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    QStringList english;
    for (QLabel* l : dlg.findChildren<QLabel*>()) {
        const QString t = l->text();
        if (t.contains("Look in") || t.contains("File name") || t.contains("Files of type")) english << t;
    }
    EXPECT_TRUE(english.isEmpty()) << english.join(", ").toStdString();
    // translate() hands back its source text when it finds no translation, so English here means
    // the lookup failed.
    EXPECT_FALSE(QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
                     .contains("already exists"));
}

// What the detail view of Qt's own file dialog shows for one entry: its kind
// and its date; empty when the entry is not listed.
struct ShownEntry {
    QString kind;
    QString date;
};

ShownEntry shown_entry(QFileDialog* dlg, const QString& name) {
    for (QTreeView* view : dlg->findChildren<QTreeView*>()) {
        const QAbstractItemModel* m = view->model();
        // Columns 2 and 3 are read below, so a view with fewer than four is passed over. Rows are
        // counted under the view's root index, which is the folder on display and not the top of
        // the model.
        if (!m || m->columnCount(view->rootIndex()) < 4) continue;
        for (int r = 0; r < m->rowCount(view->rootIndex()); ++r) {
            if (m->index(r, 0, view->rootIndex()).data().toString() != name) continue;
            return {m->index(r, 2, view->rootIndex()).data().toString(),
                    m->index(r, 3, view->rootIndex()).data().toString()};
        }
    }
    return {};
}

TEST_F(QtTextsTest, FileDialogsShowKindsAndDatesInJapaneseWhateverTheLocale) {
    // The system locale of this process is not changed: whatever it is
    // (C under the test runner), the entries read the same.
    const QString dir = path("files");
    ASSERT_TRUE(QDir().mkpath(dir + "/月次資料"));
    write_file("files/明細.csv", "a,b\n");
    write_file("files/README", "x");
    // Anchored and zero-padded: 2025/04/01 09:05 matches, 2025/4/1 9:05 does not.
    const QRegularExpression japanese_date(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}$"));

    struct Case {
        const char* what;
        std::function<void()> open;
        QList<std::pair<QString, QString>> kinds;  // entry name, kind shown
    } cases[] = {
        {"open a file",
         [&] { QtPrompts().open_file_name(nullptr, "開く", dir, "すべて (*)"); },
         {{"月次資料", "フォルダ"}, {"明細.csv", "CSV ファイル"}, {"README", "ファイル"}}},
        {"open files", [&] { QtPrompts().open_file_names(nullptr, "開く", dir, "すべて (*)"); },
         {{"月次資料", "フォルダ"}, {"明細.csv", "CSV ファイル"}}},
        {"save", [&] { QtPrompts().save_file_name(nullptr, "保存", dir, "すべて (*)"); },
         {{"月次資料", "フォルダ"}, {"明細.csv", "CSV ファイル"}}},
        {"choose a folder", [&] { QtPrompts().existing_directory(nullptr, "フォルダ", dir); },
         {{"月次資料", "フォルダ"}}},
    };
    for (const Case& c : cases) {
        QList<ShownEntry> seen;
        bool opened = false;
        // Registered before c.open(), which does not return until the dialog closes; seen and
        // opened are therefore filled by the time they are checked.
        test::on_next_modal([&](QDialog* d) {
            auto* dlg = qobject_cast<QFileDialog*>(d);
            opened = dlg != nullptr;
            if (dlg) {
                dlg->setViewMode(QFileDialog::Detail);
                for (const auto& [name, kind] : c.kinds) {
                    // The dialog lists the folder from a thread of its own.
                    QTest::qWaitFor([&] { return !shown_entry(dlg, name).kind.isEmpty(); }, 60000);
                    // An entry that never turns up within the minute is added with empty strings
                    // and fails the comparisons below.
                    seen << shown_entry(dlg, name);
                }
            }
            // Runs for a dialog of any type, or c.open() would not come back.
            d->reject();
        });
        c.open();
        ASSERT_TRUE(opened) << c.what;
        ASSERT_EQ(seen.size(), c.kinds.size()) << c.what;
        for (int i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].kind, c.kinds[i].second) << c.what << " " << c.kinds[i].first.toStdString();
            EXPECT_TRUE(japanese_date.match(seen[i].date).hasMatch())
                << c.what << " " << seen[i].date.toStdString();
        }
    }
}

TEST_F(QtTextsTest, SpinBoxesShowTheirArrowsUnderTheStyleSheet) {
    // setStyle() does not take ownership. Declared before the spin box, the style is destroyed
    // after it.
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
        // Looks at the 15 pixel columns before the last one: x from 104 to 118 in a shot 120
        // pixels wide.
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = shot.width() - 16; x < shot.width() - 1; ++x) n += shot.pixelColor(x, y).lightness() < 100;
        return n;
    };
    EXPECT_GE(dark(0, shot.height() / 2), 8);
    EXPECT_GE(dark(shot.height() / 2, shot.height()), 8);
}

}  // namespace
