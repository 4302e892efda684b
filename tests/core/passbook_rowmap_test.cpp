#include <algorithm>
#include "orvane/core/passbook_rowmap.h"
#include "orvane/platform/page_splitter.h"
#include "tests/support/test_env.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// ---- balance line

struct LineCase {
    const char* name;
    QList<BalanceRow> rows;
    QString opening, closing;
    QString line;
    bool bottom_up;
    QString opening_fill;  // empty: the field is left alone
    QList<bool> matches;   // per display row
};

TEST(BalanceLine, SummarisesTheChainInEitherOrder) {
    const QList<BalanceRow> newest_first = {{0, 2000, 8000}, {5000, 0, 10000}, {0, 1000, 5000}};
    const QList<BalanceRow> oldest_first = {{0, 1000, 5000}, {5000, 0, 10000}, {0, 2000, 8000}};
    const QString sum = "開始 6,000 ＋入金 5,000 −出金 3,000 ＝ 計算 8,000　／　";
    const QList<LineCase> cases = {
        {"newest first", newest_first, "", "", "✓ 一致（残高ぴったり）　" + sum + "通帳の最終残高 8,000", true, "6,000",
         {true, true, true}},
        {"oldest first", oldest_first, "", "", "✓ 一致（残高ぴったり）　" + sum + "通帳の最終残高 8,000", false, "6,000",
         {true, true, true}},
        {"one wrong balance in the middle",
         {{0, 1000, 5000}, {5000, 0, 9000}, {0, 2000, 8000}},
         "",
         "",
         "△ 最終残高は一致（途中にズレ行 1件・赤字の残高を確認）　" + sum + "通帳の最終残高 8,000",
         false,
         "6,000",
         {true, false, true}},
        {"closing entered 500 below", oldest_first, "6,000", "7,500",
         "✗ 不一致　" + sum + "入力した最終残高 7,500　（差額 500）", false, "", {true, true, true}},
        {"closing entered 1 below", oldest_first, "6,000", "7,999",
         "✗ 不一致　" + sum + "入力した最終残高 7,999　（差額 1）", false, "", {true, true, true}},
        {"closing entered 500 above, with a mismatch",
         {{0, 1000, 5000}, {5000, 0, 9000}, {0, 2000, 8000}},
         "",
         "8,500",
         "✗ 不一致　" + sum + "入力した最終残高 8,500　（差額 -500・ズレ行 1件）",
         false,
         "6,000",
         {true, false, true}},
        {"entered opening is used",
         oldest_first,
         "10,000",
         "",
         "✗ 不一致　開始 10,000 ＋入金 5,000 −出金 3,000 ＝ 計算 12,000　／　通帳の最終残高 8,000　（差額 4,000・ズレ行 3件）",
         false,
         "",
         {false, false, false}},
        {"no printed balances, deposits equal withdrawals",
         {{1000, 0, 0}, {0, 1000, 0}},
         "",
         "",
         "✓ 一致（残高ぴったり）　開始 -1,000 ＋入金 1,000 −出金 1,000 ＝ 計算 -1,000　／　通帳の最終残高 -1,000",
         false,
         "-1,000",
         {true, true}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Reconciliation r = reconcile(c.rows, c.opening, c.closing);
        EXPECT_EQ(r.line_text, c.line);
        EXPECT_EQ(r.bottom_up, c.bottom_up);
        EXPECT_EQ(r.opening_fill.value_or(QString()), c.opening_fill);
        ASSERT_EQ(r.rows.size(), c.matches.size());
        for (int i = 0; i < c.matches.size(); ++i) EXPECT_EQ(r.rows[i].matches, c.matches[i]) << i;
    }
}

TEST(BalanceLine, RunningBalanceStylesAndEmptyGrid) {
    const Reconciliation r = reconcile({{0, 2000, 8000}, {5000, 0, 10000}, {0, 1000, 5000}}, "");
    EXPECT_EQ(r.totals_text, "入金 5,000 / 出金 3,000");
    EXPECT_EQ(r.rows[0].computed, 8000);  // newest on top: the last step of the chain
    EXPECT_EQ(r.rows[2].computed, 5000);
    EXPECT_EQ(r.line_style, "padding:4px; border-radius:0; background:#E6F4EA; color:#1B5E20; font-weight:bold;");
    EXPECT_EQ(reconcile({{0, 1, 5}}, "", "100").line_style,
              "padding:4px; border-radius:0; background:#FCEBEB; color:#B71C1C; font-weight:bold;");

    const Reconciliation none = reconcile({}, "");
    EXPECT_EQ(none.totals_text, "入金 0 / 出金 0");
    EXPECT_EQ(none.line_text, "残高照合：—");
    EXPECT_EQ(none.line_style, "padding:4px;");
    EXPECT_FALSE(none.opening_fill);

    // Totals add whole yen only; numbers are read leniently but never as "nan".
    EXPECT_EQ(reconcile({{100.9, 0, 0}, {100.9, 0, 0}}, "0").totals_text, "入金 200 / 出金 0");
    for (const auto& [text, value] : QList<std::pair<QString, double>>{
             {"1,234", 1234}, {" -5 ", -5}, {"", 0}, {"abc", 0}, {"nan", 0}, {"1e3", 0}, {"12.5", 12.5}})
        EXPECT_EQ(read_number(text), value) << text.toStdString();
}

// ---- click to row

// A page of striped "text" with two white pixel rows ending at each separator.
class RowMapTest : public test::TestEnv {
protected:
    QString page(const QString& name, int height, const QList<int>& seps) {
        QImage img(120, height, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        for (int x = 0; x < img.width(); x += 4) p.fillRect(x, 0, 2, height, Qt::black);
        for (int s : seps) p.fillRect(0, s - 1, img.width(), 2, Qt::white);
        p.end();
        const QString file = path(name);
        EXPECT_TRUE(img.save(file, "PNG"));
        return file;
    }
};

struct Click {
    double y;
    int k;
};

void expect_clicks(const QString& file, double height, int n, const QList<Click>& clicks) {
    for (const Click& c : clicks) EXPECT_EQ(row_index_at(file, c.y, height, n), c.k) << "y=" << c.y;
}

TEST_F(RowMapTest, FoundBandIsDividedAmongTheTransactions) {
    // Gaps 60, 60, 61, 60, 59: the band runs from the first to the last separator.
    const QString even = page("even.png", 1000, {200, 260, 320, 381, 441, 500});
    expect_clicks(even, 1000, 300, {{150, 0}, {200, 0}, {450, 250}, {499, 299}, {500, 299}, {900, 299}});

    // Four regular gaps above, five below a gap of 200: the lower run wins and is not widened.
    const QString two = page("two.png", 1000, {100, 160, 220, 280, 340, 540, 600, 660, 720, 780, 840});
    expect_clicks(two, 1000, 300, {{300, 0}, {600, 60}, {839, 299}});
}

TEST_F(RowMapTest, WithoutBandTheFixedShareOfThePageIsUsed) {
    const QList<Click> fixed = {{100, 0}, {340, 0}, {665, 5}, {989, 9}, {990, 9}};
    // Too few separators; no regular gap; an unreadable file.
    expect_clicks(page("few.png", 1000, {200, 260, 320}), 1000, 10, fixed);
    expect_clicks(page("wide.png", 1000, {100, 300, 500, 700, 900}), 1000, 10, fixed);
    expect_clicks(write_file("bad.png", "not an image"), 1000, 10, fixed);
    expect_clicks(path("missing.png"), 1000, 10, fixed);
    EXPECT_FALSE(row_index_at(path("missing.png"), 500, 1000, 0));

    // The image library missing: a page with a clear band still takes the fixed share.
    struct NoLibrary : PageSplitter {
        bool available() const override { return false; }
    } none;
    const QString even = page("even.png", 1000, {200, 260, 320, 381, 441, 500});
    set_page_splitter(&none);
    expect_clicks(even, 1000, 10, fixed);
    set_page_splitter(nullptr);
    EXPECT_EQ(row_index_at(even, 450, 1000, 10), 8);
    EXPECT_EQ(row_index_at(even, 255, 1000, 10), 1);  // inside a row's band: cut, never rounded up

    EXPECT_EQ(estimate_row_index(340, 1000, 10), 0);
    EXPECT_EQ(estimate_row_index(700, 1000, 10), 5);
    EXPECT_EQ(estimate_row_index(380, 1000, 10), 0);
    EXPECT_EQ(estimate_row_index(1000, 1000, 10), 9);
}

// A passbook page as printed: a title and the column headings, then ten
// transaction lines 64 px apart and a wide margin below the last one; with
// rules, a 2 px line above, between and below the transactions.
TEST_F(RowMapTest, AClickOnEachTransactionOfAPrintedPageFindsIt) {
    const auto print = [](QPainter& p, int y) {
        for (int x = 80; x < 1100; x += 10) p.fillRect(x, y, 6, 28, Qt::black);
    };
    for (const bool ruled : {true, false}) {
        QImage img(1200, 1700, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        print(p, 62);   // title
        print(p, 238);  // column headings
        const int top = 300, pitch = 64, n = 10;
        for (int i = 0; i < n; ++i) print(p, top + i * pitch + 20);
        if (ruled)
            for (int i = 0; i <= n; ++i) p.fillRect(60, top + i * pitch - 1, 1080, 2, Qt::black);
        p.end();
        const QString file = path(ruled ? "ruled.png" : "plain.png");
        ASSERT_TRUE(img.save(file, "PNG"));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(row_index_at(file, top + i * pitch + 32, 1700, n), i) << (ruled ? "ruled" : "plain") << " line " << i;
    }
}

}  // namespace

// Rows stored without a printed balance come first; the opening is taken from
// the first row that has one, so a correct page still matches.
TEST(BalanceLine, OpeningComesFromTheFirstRowWithABalance) {
    const QList<BalanceRow> oldest_first = {{0, 700, 0}, {0, 1000, 5000}, {5000, 0, 10000}, {0, 2000, 8000}};
    QList<BalanceRow> newest_first = oldest_first;
    std::reverse(newest_first.begin(), newest_first.end());
    for (const auto& rows : {oldest_first, newest_first}) {
        const Reconciliation r = reconcile(rows, QString());
        EXPECT_EQ(r.opening_fill.value_or(QString()), "6,700");
        EXPECT_EQ(r.mismatches, 0);
        EXPECT_TRUE(r.line_text.startsWith("✓ 一致（残高ぴったり）")) << r.line_text.toStdString();
        EXPECT_EQ(r.totals_text, "入金 5,000 / 出金 3,700");
    }
}
