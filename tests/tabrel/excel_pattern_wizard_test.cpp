#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_pattern_wizard.h"
#include "orvane/tabrel/kamoku_search_widget.h"
#include "tests/support/test_env.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using tabrel::CompoundLine;
using tabrel::CompoundRule;
using tabrel::ExcelPatternWizardDialog;
using tabrel::ImportPattern;
using tabrel::KamokuSearchEdit;
using tabrel::PatternRepository;

namespace {

class PatternWizardTest : public orvane::test::TestEnv {
protected:
    QString db() const { return path("client.db"); }

    template <class T>
    static T* child(QDialog& d, const QString& name) {
        T* w = d.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    static void click(QDialog& d, const QString& name) {
        if (auto* b = child<QPushButton>(d, name)) b->click();
    }
    static QString text(QDialog& d, const QString& name) { return child<QLabel>(d, name)->text(); }
    static QString next_text(QDialog& d) { return child<QPushButton>(d, "next_button")->text(); }
    static QStringList step_chips(QDialog& d) {
        QStringList out;
        for (int i = 0; i < 4; ++i) {
            auto* chip = child<QLabel>(d, QStringLiteral("step_chip_%1").arg(i));
            if (chip->isVisibleTo(&d)) out << chip->text();
        }
        return out;
    }
};

TEST_F(PatternWizardTest, OpensOnTheFirstStepWithANewPattern) {
    ExcelPatternWizardDialog d(db());
    EXPECT_EQ(d.windowTitle(), "変換設定登録ウィザード");
    EXPECT_EQ(d.size(), QSize(1080, 740));
    EXPECT_EQ(d.minimumSize(), QSize(820, 600));
    EXPECT_EQ(d.current_step(), 0);
    EXPECT_EQ(child<QLineEdit>(d, "name_edit")->text(), "新規パターン");
    EXPECT_TRUE(child<QPushButton>(d, "type_card_0")->isChecked());
    EXPECT_EQ(step_chips(d), QStringList({"① パターン名・タイプ", "② ファイル・ヘッダー", "③ 仕訳設定"}));
    EXPECT_FALSE(child<QPushButton>(d, "prev_button")->isEnabled());
    EXPECT_EQ(next_text(d), "次へ ▶");
}

}  // namespace
