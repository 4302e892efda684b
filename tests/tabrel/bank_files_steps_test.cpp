// The real download layouts beside the project, each through a pattern a new
// user makes: the wizard's highlighted steps as they are clicked, and the
// settings-list editor filled by hand. Every line of each file is booked or
// counted, and the own account moves by the statement's net.
#include "orvane/platform/clock.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tool/excel_pattern_wizard.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "orvane/workspace/kamoku_search_widget.h"
#include "tests/support/statement_import.h"
#include "tests/support/test_env.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

using tabrel::ImportPattern;
using tabrel::ImportResult;
using tabrel::ShiwakeLine;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

template <class T>
T* child(QWidget& d, const char* name) {
    T* w = d.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// A real click on the header section of column c, scrolled to first as a
// user scrolls to a column right of the view.
void click_header(QTableWidget* t, int c) {
    if (t->rowCount() > 0) t->scrollTo(t->model()->index(0, c));
    QHeaderView* h = t->horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2));
}

// One real file and what it holds, read from the file by hand.
struct Layout {
    const char* file;
    bool card;
    int header_rows;                // what the user must set today
    int date_col;
    std::vector<int> amount_cols;  // one signed column, or the deposits' then the withdrawals'
    int tekiyo_col;
    int fiscal_year;
    QDate first, last;  // the dates of the transactions run from first to last
    int lines;   // non-empty lines
    int booked;  // transactions booked
    qint64 net;  // the own account's move: deposits less withdrawals (a card: refunds less uses)
    tabrel::LeftOut counted;
};

// The accounts a new user gives: a bank debited on deposits (仮受金 against
// it), a card credited on uses (消耗品費 against it).
struct Accounts {
    QString kari, kari_hojo, kasi, kasi_hojo;
};
Accounts accounts_of(const Layout& l) {
    if (l.card) return {U("消耗品費"), {}, U("未払金"), U("カード")};
    return {U("普通預金"), U("口座"), U("仮受金"), {}};
}

// The wizard as a new user follows its highlighted steps: name and kind, the
// file and its header rows, then the date column clicked, the amount
// question answered and its columns clicked, the two accounts typed, the
// description column clicked, the last step skipped; nothing set on the tabs.
ImportPattern by_the_steps(const QString& db, orvane::test::ScriptedPrompts& prompts, const QString& file,
                           const Layout& l) {
    const Accounts a = accounts_of(l);
    tabrel::ExcelPatternWizardDialog d(db);
    d.show();
    child<QLineEdit>(d, "name_edit")->setText(U("新しい明細"));
    child<QRadioButton>(d, l.card ? "pat_type_card" : "pat_type_bank")->click();
    child<QPushButton>(d, "next_button")->click();
    prompts.answer(file);
    child<QPushButton>(d, "file_button")->click();
    child<QSpinBox>(d, "header_spin")->setValue(l.header_rows);
    child<QPushButton>(d, "next_button")->click();
    QTableWidget* data = child<QTableWidget>(d, "p2_data_table");
    auto question = [&] { return child<QLabel>(d, "wiz_question")->text(); };
    click_header(data, l.date_col);
    child<QPushButton>(d, "wiz_next_button")->click();
    child<QRadioButton>(d, l.amount_cols.size() == 2 ? "amount_two_cols_radio" : "amount_one_col_radio")->click();
    for (int c : l.amount_cols) click_header(data, c);
    EXPECT_TRUE(QTest::qWaitFor([&] { return question().startsWith(U("デフォルトの借方科目")); }, 60000))
        << question().toStdString();
    child<tabrel::KamokuSearchEdit>(d, "wiz_kanjo_edit")->setText(a.kari);
    child<tabrel::KamokuSearchEdit>(d, "wiz_hojo_edit")->setText(a.kari_hojo);
    child<QPushButton>(d, "wiz_next_button")->click();
    child<tabrel::KamokuSearchEdit>(d, "wiz_kanjo_edit")->setText(a.kasi);
    child<tabrel::KamokuSearchEdit>(d, "wiz_hojo_edit")->setText(a.kasi_hojo);
    child<QPushButton>(d, "wiz_next_button")->click();
    click_header(data, l.tekiyo_col);
    EXPECT_TRUE(QTest::qWaitFor([&] { return question().startsWith(U("貸方摘要")); }, 60000))
        << question().toStdString();
    child<QPushButton>(d, "wiz_skip_button")->click();
    EXPECT_EQ(question(), U("✅ 全ての列マッピングが完了しました"));
    child<QPushButton>(d, "next_button")->click();  // 💾 保存して完了
    const QList<ImportPattern> all = tabrel::PatternRepository(db).load_all();
    return all.isEmpty() ? ImportPattern{} : all.last();
}

// The settings-list editor filled by hand: the file and its header rows,
// each column clicked and set on its tab, the amount question answered, the
// two accounts typed, one 設定 added, saved.
ImportPattern by_hand(const QString& db, orvane::test::ScriptedPrompts& prompts, const QString& file,
                      const Layout& l) {
    const Accounts a = accounts_of(l);
    tabrel::SetteiListEditorDialog d(db);
    d.show();
    child<QLineEdit>(d, "name_edit")->setText(U("手で作った明細"));
    prompts.answer(file);
    child<QPushButton>(d, "file_button")->click();
    child<QSpinBox>(d, "header_spin")->setValue(l.header_rows);
    QTableWidget* preview = child<QTableWidget>(d, "preview_table");
    auto* tabs = child<QTabWidget>(d, "item_tabs");
    auto set = [&](int col, const char* button) {
        click_header(preview, col);
        child<QPushButton>(d, button)->click();
    };
    set(l.date_col, "assign_date");
    tabs->setCurrentIndex(1);
    const bool two = l.amount_cols.size() == 2;
    QTest::mouseClick(child<QRadioButton>(d, two ? "amount_two_cols_radio" : "amount_one_col_radio"), Qt::LeftButton);
    set(l.amount_cols[0], "assign_amount");
    if (two) set(l.amount_cols[1], "assign_withdrawal");
    tabs->setCurrentIndex(2);
    set(l.tekiyo_col, "assign_tekiyo");
    child<tabrel::KamokuSearchEdit>(d, "kari_kanjo_edit")->setText(a.kari);
    child<tabrel::KamokuSearchEdit>(d, "kari_hojo_edit")->setText(a.kari_hojo);
    child<tabrel::KamokuSearchEdit>(d, "kasi_kanjo_edit")->setText(a.kasi);
    child<tabrel::KamokuSearchEdit>(d, "kasi_hojo_edit")->setText(a.kasi_hojo);
    child<QPushButton>(d, "add_button")->click();
    EXPECT_EQ(child<QLabel>(d, "settings_count")->text(), two ? U("設定: 2件") : U("設定: 1件"));
    child<QPushButton>(d, "save_button")->click();
    const QList<ImportPattern> all = tabrel::PatternRepository(db).load_all();
    return all.isEmpty() ? ImportPattern{} : all.last();
}

class BankFilesSteps : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // After the last of the files' months: no line lies after the import day.
        clock_.date = QDate(2026, 4, 10);
        clock_.time = QDateTime(clock_.date, QTime(10, 0));
        orvane::set_clock(&clock_);
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }
    orvane::test::FixedClock clock_;
};

tabrel::LeftOut counted(int extra_fields, QList<int> extra_field_lines, int no_amount, int stray_total) {
    tabrel::LeftOut l;
    l.extra_fields = extra_fields;
    l.extra_field_lines = std::move(extra_field_lines);
    l.no_amount = no_amount;
    l.stray_total = stray_total;
    return l;
}

}  // namespace

TEST_F(BankFilesSteps, EachRealLayoutIsBookedWholeThroughTheStepsAndByHand) {
    const QString dir = QStringLiteral(ORVANE_SOURCE_DIR "/../shared/fixtures/banks/");
    if (!QFileInfo::exists(dir)) GTEST_SKIP() << "../shared/fixtures is not beside the project";
    const Layout layouts[] = {
        // お預り金額 F, お支払金額 E: 7,000 in, 4,600 out.
        {"ja_bank.csv", false, 1, 2, {5, 4}, 8, 2025, {2025, 4, 30}, {2025, 4, 30}, 3, 2, 7000 - 4600, {}},
        // One signed column: 3,146 and -3,086.
        {"rakuten_bank.csv", false, 1, 0, {1}, 3, 2023, {2023, 4, 7}, {2023, 4, 27}, 3, 2, 3146 - 3086, {}},
        // 入金金額 D, 出金金額 C, newest first: 40,000 in, 35,000 out.
        {"sumishin_net_bank.csv", false, 1, 0, {3, 2}, 1, 2024, {2024, 1, 11}, {2024, 1, 26}, 3, 2, 40000 - 35000, {}},
        // One use of 1,051.
        {"rakuten_card.csv", true, 1, 0, {4}, 1, 2019, {2019, 9, 7}, {2019, 9, 7}, 2, 1, -1051, {}},
        // 7 lines above the header; 受入金額 C 7 rows 578,000, 払出金額 D 25 rows 252,400.
        {"yucho_month.csv", false, 8, 0, {2, 3}, 4, 2025, {2025, 10, 1}, {2025, 10, 31}, 40, 32, 578000 - 252400, {}},
        // No header: the card holder's line stands above the uses. お支払い金額 F of 28 lines:
        // 27 uses 54,187 and one refund of 5,375 = 48,812. Line 21 (GITHUB, INC.) splits in
        // 8 fields and is counted, 1,394 of 10/31; line 22 is the second card's holder; the bill
        // 50,206 of line 32 holds the counted line, so it is not the sum of the lines read.
        {"vpass_card_month.csv", true, 1, 0, {5}, 1, 2025, {2025, 10, 1}, {2025, 10, 30}, 32, 28, -48812,
         counted(1, {21}, 1, 1)},
    };
    using Road = ImportPattern (*)(const QString&, orvane::test::ScriptedPrompts&, const QString&, const Layout&);
    const struct {
        const char* name;
        Road make;
    } roads[] = {{"the wizard's highlighted steps", by_the_steps}, {"the settings-list editor", by_hand}};
    int n = 0;
    for (const Layout& l : layouts)
        for (const auto& road : roads) {
            SCOPED_TRACE(QStringLiteral("%1 through %2").arg(U(l.file), U(road.name)).toStdString());
            const QString file = dir + U(l.file);
            const QString db = named_client(QStringLiteral("c%1/client.db").arg(++n), U("明細テスト"), l.fiscal_year);
            prompts.clear();
            const ImportPattern p = road.make(db, prompts, file, l);
            ASSERT_GT(p.id, 0) << prompts.texts().join(u' ').toStdString();
            const tabrel::PatternMap pm = tabrel::to_pattern_map(p);
            tabrel::ImportWorker worker(file, pm, db, p.id);
            std::optional<ImportResult> r;
            QString error;
            QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const ImportResult& got) { r = got; });
            QObject::connect(&worker, &tabrel::ImportWorker::error, [&](const QString& e) { error = e; });
            worker.run();
            ASSERT_TRUE(r) << error.toStdString();
            EXPECT_EQ(r->rows.lines, l.lines);
            EXPECT_TRUE(orvane::test::rows_add_up(*r, file));
            EXPECT_EQ(r->rows.booked, l.booked) << tabrel::row_account_text(r->rows, r->left_out).toStdString();
            EXPECT_EQ(r->left_out, l.counted) << tabrel::row_account_text(r->rows, r->left_out).toStdString();
            const Accounts a = accounts_of(l);
            const QString own = l.card ? a.kasi : a.kari, own_hojo = l.card ? a.kasi_hojo : a.kari_hojo;
            qint64 moved = 0;
            QDate first, last;
            for (const ShiwakeLine& s : r->shiwake_lines.to_list()) {
                if (!first.isValid() || s.shi_date < first) first = s.shi_date;
                if (!last.isValid() || s.shi_date > last) last = s.shi_date;
                EXPECT_TRUE(s.kari_kanjo_name != own || s.kari_hojo_name == own_hojo) << s.tekiyo.toStdString();
                EXPECT_TRUE(s.kasi_kanjo_name != own || s.kasi_hojo_name == own_hojo) << s.tekiyo.toStdString();
                if (s.kari_kanjo_name == own) moved += qint64(s.kingaku);
                if (s.kasi_kanjo_name == own) moved -= qint64(s.kingaku);
            }
            EXPECT_EQ(moved, l.net);
            EXPECT_EQ(first.toString(Qt::ISODate), l.first.toString(Qt::ISODate));
            EXPECT_EQ(last.toString(Qt::ISODate), l.last.toString(Qt::ISODate));
        }
}
