// The import dialog and the pattern a file is read with: the pattern whose
// header the file holds comes with the file, a run through another pattern
// that books little of the file names the one to take, a result with nothing
// to store cannot be confirmed, and a download whose header moved by a line
// is known as the statement stored before.
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/workspace/excel_importer_dialog.h"
#include "tests/support/statement_import.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using tabrel::BulkImportDialog;
using tabrel::ImportPattern;
using tabrel::PatternMap;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

struct Row {
    QDate date;
    qint64 in = 0, out = 0;
    const char* desc;
};

const QStringList kYuchoHeader = {U("取引日"), U("受入金額（円）"), U("払出金額（円）"), U("詳細１"), U("現在高")};
const QStringList kSbiHeader = {U("日付"), U("内容"), U("出金金額(円)"), U("入金金額(円)"), U("残高(円)")};

// The ゆうちょ layout: `preamble` lines above the header (a download of
// another period writes one more or fewer), YYYYMMDD, unquoted.
QByteArray yucho_file(const std::vector<Row>& rows, int preamble) {
    const QStringList lines = {U("お客さま口座情報"), U("照会対象：期間指定"), U("日付指定：令和 07 年 10 月"),
                               U("明細件数：%1").arg(rows.size())};
    QString t;
    for (int i = 0; i < preamble; ++i) t += lines[i % lines.size()] + QStringLiteral("\r\n");
    t += kYuchoHeader.join(u',') + QStringLiteral(",\r\n");
    qint64 balance = 100000;
    for (const Row& r : rows) {
        balance += r.in - r.out;
        t += QStringLiteral("%1,%2,%3,%4,%5,\r\n")
                 .arg(r.date.toString(QStringLiteral("yyyyMMdd")), r.in ? QString::number(r.in) : QString(),
                      r.out ? QString::number(r.out) : QString(), U(r.desc))
                 .arg(balance);
    }
    return orvane::cp932::encode(t);
}

// The 住信SBI layout: quoted, 出金 left of 入金, the header on the first line.
QByteArray sbi_file(const std::vector<Row>& rows) {
    QString t = QStringLiteral("\"") + kSbiHeader.join(QStringLiteral("\",\"")) + QStringLiteral("\"\r\n");
    qint64 balance = 0;
    for (const Row& r : rows) {
        balance += r.in - r.out;
        auto q = [](qint64 v) { return v ? QStringLiteral("\"%1\"").arg(QLocale(QLocale::English).toString(v)) : QString(); };
        t += QStringLiteral("\"%1\",\"%2\",%3,%4,%5\r\n")
                 .arg(r.date.toString(QStringLiteral("yyyy/MM/dd")), U(r.desc), q(r.out), q(r.in), q(balance));
    }
    return orvane::cp932::encode(t);
}

ImportPattern bank(const char* name, QMap<int, QString> roles, int header_rows, const QStringList& header) {
    ImportPattern p;
    p.name = U(name);
    p.col_map = std::move(roles);
    p.header_rows = header_rows;
    p.header_texts = header;
    p.nyukin_kari_kanjo = p.syukin_kasi_kanjo = U("普通預金");
    p.nyukin_kari_hojo = p.syukin_kasi_hojo = U(name);
    return p;
}
ImportPattern yucho_pattern() {
    return bank("ゆうちょ", {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}, {4, "zandaka"}}, 3, kYuchoHeader);
}
ImportPattern sbi_pattern(const char* name = "住信SBI") {
    return bank(name, {{0, "date"}, {1, "tekiyo"}, {2, "syukin"}, {3, "nyukin"}, {4, "zandaka"}}, 1, kSbiHeader);
}

const std::vector<Row> kOctober = {{QDate(2025, 10, 1), 50000, 0, "カード"},
                                   {QDate(2025, 10, 2), 0, 3300, "料金"},
                                   {QDate(2025, 10, 3), 88000, 0, "振込"}};
const std::vector<Row> kNovember = {{QDate(2025, 11, 4), 0, 12000, "料金"}, {QDate(2025, 11, 5), 7000, 0, "振込"}};
const std::vector<Row> kSbiMonth = {{QDate(2025, 1, 26), 40000, 0, "振込＊ト"},
                                    {QDate(2025, 1, 11), 0, 35000, "ＡＴＭ　イーネット"}};

class ImportPatternChoice : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        clock_.date = QDate(2025, 12, 1);
        clock_.time = QDateTime(clock_.date, QTime(9, 0));
        db_ = named_client(QStringLiteral("c/client.db"), U("取込テスト"), 2025);
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    PatternMap stored(ImportPattern p) const {
        tabrel::PatternRepository(db_).save(p);
        return tabrel::to_pattern_map(p);
    }
    static QString chosen(const BulkImportDialog& d) { return d.pattern_combo()->currentText(); }
    static bool start_and_wait(BulkImportDialog& d) {
        QTest::mouseClick(d.start_button(), Qt::LeftButton);
        return QTest::qWaitFor([&] { return !d.running() && d.start_button()->isEnabled(); }, 60000);
    }
    static bool confirm_and_wait(BulkImportDialog& d) {
        QTest::mouseClick(d.confirm_button(), Qt::LeftButton);
        return QTest::qWaitFor([&] { return !d.storing(); }, 20000);
    }
    static QString hint(const BulkImportDialog& d) {
        return d.result_hint_label()->isHidden() ? QString() : d.result_hint_label()->text();
    }

    orvane::test::FixedClock clock_;
    QString db_;
};

// The pattern whose header texts the file holds near its top is chosen with
// the file; where none or several hold them, the choice stays as it was.
TEST_F(ImportPatternChoice, TheFilesOwnPatternComesWithTheFile) {
    const PatternMap yucho = stored(yucho_pattern()), sbi = stored(sbi_pattern());
    const QString yfile = write_file("f/yucho.csv", yucho_file(kOctober, 2));
    const QString moved = write_file("f/yucho_whole.csv", yucho_file(kOctober, 3));
    const QString sfile = write_file("f/sbi.csv", sbi_file(kSbiMonth));
    const QString neither = write_file("f/other.csv", orvane::cp932::encode(U("日付,入金,出金,摘要\r\n2025/04/01,,1234,ﾃｽｳﾘｮｳ\r\n")));

    BulkImportDialog dlg(db_, {yucho, sbi});
    EXPECT_EQ(chosen(dlg), U("ゆうちょ"));
    dlg._load_file(sfile);
    EXPECT_EQ(chosen(dlg), U("住信SBI"));
    dlg._load_file(moved);  // its header a line lower than the pattern's
    EXPECT_EQ(chosen(dlg), U("ゆうちょ"));
    dlg.pattern_combo()->setCurrentIndex(1);
    dlg._load_file(neither);
    EXPECT_EQ(chosen(dlg), U("住信SBI"));
    dlg._load_file(yfile);
    EXPECT_EQ(chosen(dlg), U("ゆうちょ"));

    // A pattern picked first, then the file's path pasted with the combo in focus.
    dlg.pattern_combo()->setCurrentIndex(1);
    QApplication::clipboard()->setText(sfile);
    QTest::keyClick(dlg.pattern_combo(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(dlg.file_path(), sfile);
    QApplication::clipboard()->setText(yfile);
    QTest::keyClick(dlg.pattern_combo(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(dlg.file_path(), yfile);
    EXPECT_EQ(chosen(dlg), U("ゆうちょ"));

    BulkImportDialog two(db_, {yucho, sbi, stored(sbi_pattern("住信SBI 法人"))});
    two._load_file(sfile);
    EXPECT_EQ(chosen(two), U("ゆうちょ"));
}

// Read through another pattern, a file that books nothing names the pattern
// whose header it holds, and its empty result cannot be confirmed; read
// through that one, every row is booked and no note stands. A pattern whose
// own header is not in the file names the other too, whatever it booked.
TEST_F(ImportPatternChoice, ARunThroughAnotherPatternNamesTheFilesOwn) {
    const PatternMap yucho = stored(yucho_pattern()), sbi = stored(sbi_pattern());
    const QString sfile = write_file("f/sbi.csv", sbi_file(kSbiMonth));
    const QString yfile = write_file("f/yucho.csv", yucho_file(kOctober, 2));
    BulkImportDialog dlg(db_, {yucho, sbi});
    dlg._load_file(sfile);
    dlg.pattern_combo()->setCurrentIndex(0);
    ASSERT_TRUE(start_and_wait(dlg));
    ASSERT_TRUE(dlg.import_result());
    EXPECT_EQ(dlg.import_result()->rows.booked, 0);
    EXPECT_TRUE(orvane::test::rows_add_up(*dlg.import_result(), sfile));
    EXPECT_FALSE(dlg.confirm_button()->isEnabled());
    EXPECT_TRUE(hint(dlg).contains(U("保存する仕訳がないため、確定できません"))) << hint(dlg).toStdString();
    EXPECT_TRUE(hint(dlg).contains(U("パターン「ゆうちょ」では、ファイルの 3 行のうち取込は 0 行でした")));
    EXPECT_TRUE(hint(dlg).contains(U("見出し行はパターン「住信SBI」と一致します"))) << hint(dlg).toStdString();
    EXPECT_FALSE(dlg.confirm_button()->toolTip().isEmpty());

    dlg.pattern_combo()->setCurrentIndex(1);
    EXPECT_EQ(hint(dlg), QString());
    ASSERT_TRUE(start_and_wait(dlg));
    EXPECT_EQ(dlg.import_result()->rows.booked, 2);
    EXPECT_TRUE(orvane::test::rows_add_up(*dlg.import_result(), sfile));
    EXPECT_TRUE(dlg.confirm_button()->isEnabled());
    EXPECT_EQ(hint(dlg), QString());

    dlg._load_file(yfile);
    dlg.pattern_combo()->setCurrentIndex(1);
    ASSERT_TRUE(start_and_wait(dlg));
    EXPECT_TRUE(orvane::test::rows_add_up(*dlg.import_result(), yfile));
    EXPECT_TRUE(hint(dlg).contains(U("見出し行はパターン「ゆうちょ」と一致します"))) << hint(dlg).toStdString();
}

// A pattern whose own header is not in the file books every row of it where
// its header rows end: 確定 asks first, naming both patterns; いいえ stores
// nothing and keeps the dialog. Through the file's own pattern it asks nothing.
TEST_F(ImportPatternChoice, ConfirmingThroughAnotherPatternAsksFirst) {
    ImportPattern old = yucho_pattern();
    old.name = U("ゆうちょ旧");
    old.header_texts = {U("お取引日"), U("お預入れ"), U("お引出し"), U("お取引内容")};
    const PatternMap stale = stored(old), yucho = stored(yucho_pattern());
    const QString yfile = write_file("f/yucho.csv", yucho_file(kOctober, 2));
    BulkImportDialog dlg(db_, {stale, yucho});
    dlg._load_file(yfile);
    dlg.pattern_combo()->setCurrentIndex(0);
    ASSERT_TRUE(start_and_wait(dlg));
    EXPECT_EQ(dlg.import_result()->rows.booked, 3);
    EXPECT_TRUE(orvane::test::rows_add_up(*dlg.import_result(), yfile));
    ASSERT_TRUE(dlg.confirm_button()->isEnabled());
    auto imports = [&] {
        return orvane::sql::Database::open(db_).scalar("SELECT COUNT(*) FROM rawdata_file_hist").toInt();
    };
    prompts.clear();
    prompts.answer(false);
    ASSERT_TRUE(confirm_and_wait(dlg));
    ASSERT_TRUE(prompts.has("question", U("パターンの確認")));
    EXPECT_TRUE(prompts.last("question")->text.startsWith(
        U("このファイルの見出し行はパターン「ゆうちょ」と一致しますが、この結果はパターン「ゆうちょ旧」で読んだものです。")))
        << prompts.last("question")->text.toStdString();
    EXPECT_EQ(imports(), 0);
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.import_result().has_value());

    dlg.pattern_combo()->setCurrentIndex(1);
    ASSERT_TRUE(start_and_wait(dlg));
    prompts.clear();
    ASSERT_TRUE(confirm_and_wait(dlg));
    EXPECT_FALSE(prompts.has("question", U("パターンの確認")));
    EXPECT_EQ(imports(), 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

// Lines dated outside the client's fiscal year are counted with the result,
// the earliest named; a month inside it says nothing.
TEST_F(ImportPatternChoice, LinesOutsideTheClientsYearAreSaidAtOnce) {
    const PatternMap sbi = stored(sbi_pattern());
    const std::vector<Row> across = {{QDate(2025, 12, 30), 40000, 0, "振込＊ト"},
                                     {QDate(2026, 1, 5), 0, 35000, "ＡＴＭ　イーネット"},
                                     {QDate(2026, 1, 4), 0, 1200, "手数料"}};
    const struct {
        const char* name;
        std::vector<Row> rows;
        QString note;
    } cases[] = {
        {"f/inside.csv", kSbiMonth, QString()},
        {"f/across.csv", across,
         U("会計期間（2025/01/01〜2025/12/31）外の日付の仕訳が 2 件あります（最初の日付: 2026/01/04）。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = write_file(c.name, sbi_file(c.rows));
        BulkImportDialog dlg(db_, {sbi});
        dlg._load_file(file);
        ASSERT_TRUE(start_and_wait(dlg));
        EXPECT_TRUE(orvane::test::rows_add_up(*dlg.import_result(), file));
        EXPECT_TRUE(dlg.confirm_button()->isEnabled());
        if (c.note.isEmpty()) EXPECT_EQ(hint(dlg), QString());
        else EXPECT_TRUE(hint(dlg).startsWith(c.note)) << hint(dlg).toStdString();
    }
}

// A file imported again whose every line is stored already: answered いいえ
// to taking the duplicates in, 確定 says that it adds no line.
TEST_F(ImportPatternChoice, OnlyDuplicatesLeftSayWhatConfirmingDoes) {
    const PatternMap sbi = stored(sbi_pattern());
    const QString sfile = write_file("f/sbi.csv", sbi_file(kSbiMonth));
    {
        BulkImportDialog dlg(db_, {sbi});
        dlg._load_file(sfile);
        ASSERT_TRUE(start_and_wait(dlg));
        EXPECT_TRUE(dlg.confirm_button()->isEnabled());
        ASSERT_TRUE(confirm_and_wait(dlg));
    }
    BulkImportDialog again(db_, {sbi});
    again._load_file(sfile);
    prompts.answer(true);   // 同じファイルが取込済みです
    prompts.answer(false);  // 重複データも取り込みますか？
    ASSERT_TRUE(start_and_wait(again));
    ASSERT_TRUE(prompts.has("question", U("重複データが見つかりました")));
    EXPECT_EQ(again.import_result()->dup_count, 2);
    EXPECT_TRUE(again.confirm_button()->isEnabled());
    EXPECT_TRUE(hint(again).contains(U("確定しても仕訳は追加されず"))) << hint(again).toStdString();
    ASSERT_TRUE(confirm_and_wait(again));
    EXPECT_EQ(orvane::sql::Database::open(db_).scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(), 2);
}

// The month downloaded again for another period, its header one line higher
// or lower, is the statement stored before; another month is not.
TEST_F(ImportPatternChoice, ADownloadWhoseHeaderMovedIsTheSameStatement) {
    const PatternMap yucho = stored(yucho_pattern());
    {
        BulkImportDialog dlg(db_, {yucho});
        dlg._load_file(write_file("f/period.csv", yucho_file(kOctober, 2)));
        ASSERT_TRUE(start_and_wait(dlg));
        ASSERT_TRUE(confirm_and_wait(dlg));
    }
    const struct {
        const char* name;
        QByteArray bytes;
        bool same;
    } cases[] = {
        {"f/whole.csv", yucho_file(kOctober, 1), true},
        {"f/longer.csv", yucho_file(kOctober, 3), true},
        {"f/november.csv", yucho_file(kNovember, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BulkImportDialog dlg(db_, {yucho});
        dlg._load_file(write_file(c.name, c.bytes));
        prompts.clear();
        prompts.answer(false);
        QTest::mouseClick(dlg.start_button(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.running(); }, 60000));
        EXPECT_EQ(prompts.has("question", U("同じファイルが取込済みです")), c.same);
        if (!c.same) {
            ASSERT_TRUE(dlg.import_result());
            EXPECT_EQ(dlg.import_result()->rows.booked, 2);
        }
    }
}

// The real ゆうちょ and 住信SBI downloads beside the project, each with the
// pattern made on it: each file comes with its own pattern and books whole;
// the 住信SBI file read as ゆうちょ books nothing, names 住信SBI and cannot be
// confirmed.
TEST_F(ImportPatternChoice, TheRealDownloadsComeWithTheirOwnPatterns) {
    const QString dir = QStringLiteral(ORVANE_SOURCE_DIR "/../shared/fixtures/banks/");
    const QString yfile = dir + QStringLiteral("yucho_month.csv"), sfile = dir + QStringLiteral("sumishin_net_bank.csv");
    if (!QFileInfo::exists(yfile) || !QFileInfo::exists(sfile)) GTEST_SKIP() << "../shared/fixtures is not beside the project";
    const PatternMap yucho = stored(bank("ゆうちょ", {{0, "date"}, {2, "nyukin"}, {3, "syukin"}, {4, "tekiyo"}, {5, "tekiyo2"}, {6, "zandaka"}}, 8,
                                         {U("取引日"), U("入出金明細ＩＤ"), U("受入金額（円）"), U("払出金額（円）"), U("詳細１"),
                                          U("詳細２"), U("現在（貸付）高")}));
    const PatternMap sbi = stored(bank("住信SBI", {{0, "date"}, {1, "tekiyo"}, {2, "syukin"}, {3, "nyukin"}, {4, "zandaka"}, {5, "biko"}}, 1,
                                       {U("日付"), U("内容"), U("出金金額(円)"), U("入金金額(円)"), U("残高(円)"), U("メモ")}));
    BulkImportDialog dlg(db_, {yucho, sbi});
    // The 住信SBI month is of 2024, outside the client's 2025: said at once.
    const struct {
        QString file;
        QString pattern;
        int booked;
        QString note;
    } cases[] = {
        {sfile, U("住信SBI"), 2,
         U("会計期間（2025/01/01〜2025/12/31）外の日付の仕訳が 2 件あります（最初の日付: 2024/01/11）。"
           "弥生会計は会計期間外の仕訳を受け付けません。書き出すときにもう一度確かめます。")},
        {yfile, U("ゆうちょ"), 32, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        dlg._load_file(c.file);
        EXPECT_EQ(chosen(dlg), c.pattern);
        ASSERT_TRUE(start_and_wait(dlg));
        EXPECT_EQ(dlg.import_result()->rows.booked, c.booked);
        EXPECT_TRUE(orvane::test::rows_add_up(*dlg.import_result(), c.file));
        EXPECT_TRUE(dlg.confirm_button()->isEnabled());
        EXPECT_EQ(hint(dlg), c.note);
    }
    dlg._load_file(sfile);
    dlg.pattern_combo()->setCurrentIndex(0);
    ASSERT_TRUE(start_and_wait(dlg));
    EXPECT_EQ(dlg.import_result()->rows.booked, 0);
    EXPECT_TRUE(orvane::test::rows_add_up(*dlg.import_result(), sfile));
    EXPECT_FALSE(dlg.confirm_button()->isEnabled());
    EXPECT_TRUE(hint(dlg).contains(U("「住信SBI」"))) << hint(dlg).toStdString();
    // The ゆうちょ file through 住信SBI counts its lines under three reasons:
    // the line wraps and the dialog does not grow with it.
    dlg._load_file(yfile);
    dlg.pattern_combo()->setCurrentIndex(1);
    ASSERT_TRUE(start_and_wait(dlg));
    EXPECT_TRUE(orvane::test::rows_add_up(*dlg.import_result(), yfile));
    EXPECT_TRUE(hint(dlg).contains(U("「ゆうちょ」"))) << hint(dlg).toStdString();
    const QLabel* status = dlg.status_label();
    EXPECT_LT(dlg.minimumSizeHint().width(), status->fontMetrics().horizontalAdvance(status->text()))
        << status->text().toStdString();
}

}  // namespace
