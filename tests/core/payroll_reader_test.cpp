/*
 * Checks how the text boxes of a payroll ledger PDF become employee records. Hand-placed boxes go
 * straight into parse_chingin_pages or read_chingin_pages, while PDFs written by write_text_pdf go
 * through parse_chingin_meidate or read_chingin_meidate. An employee is a column: a name-like text
 * in a narrow band near the top, with the amounts found below it by row height and by closeness in
 * x. The parse functions give one flat list of employees; the read functions give one entry per
 * page, with the bonus flag and the counts that tell whether the names of the band were read.
 */
#include "orvane/core/payroll_reader.h"
#include "orvane/platform/pdf_renderer.h"
#include "tests/core/pdf_fixture.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace orvane;
using test::PdfText;

namespace {

// A span of width 10 centred on cx with its top at y.
PdfTextSpan span(double cx, double y, const QString& text) { return {cx - 5, y, cx + 5, y + 10, text}; }

// One employee column at x 200: the name and a gross pay, plus extra spans.
QList<PdfTextSpan> column(const QString& name, const QString& salary, const QList<PdfTextSpan>& extra = {}) {
    // Height 84 lies inside the name band (78 to 90) and 337 is the gross pay row. An empty salary
    // leaves the box out altogether, which is not the same input as a printed 0.
    QList<PdfTextSpan> page{span(200, 84, name)};
    if (!salary.isEmpty()) page << span(200, 337, salary);
    page << extra;
    return page;
}

// Keeps the order of the result, so comparisons with it also check the order in which employees
// were found.
QStringList names_of(const QList<QVariantMap>& emps) {
    QStringList out;
    for (const QVariantMap& e : emps) out << e["emp_name"].toString();
    return out;
}

class PayrollReaderTest : public test::TestEnv {};

TEST_F(PayrollReaderTest, ReadsEmployeesAndItemsFromALedgerPdf) {
    // Captions at the left, two employees and a total column, then a second
    // page of officers that repeats one name.
    auto items = [](double x, const QStringList& v) {
        // Row heights by position in v: gross pay, social insurance, income tax, resident tax, the
        // two rows summed into commute, and net pay. An empty string leaves its cell unprinted,
        // and v may hold at most seven strings.
        const double ys[] = {337, 401, 412, 423, 433, 465.5, 518};
        QList<PdfText> out;
        for (int i = 0; i < v.size(); ++i)
            if (!v[i].isEmpty()) out << PdfText{x, ys[i], v[i]};
        return out;
    };
    QList<PdfText> p1{{40, 84, "氏名"}, {40, 337, "総支給額"}, {40, 401, "社会保険合計"},
                      {200, 84, "山田太郎"}, {300, 84, "佐藤花子"}, {400, 84, "合計"}};
    p1 << items(200, {"300,000", "45,000", "6,000", "12,000", "-5,000", "-1,200", "232,000"})
       << items(300, {"200,000", "30,000", "3,000", "", "", "", "167,000"})
       << items(400, {"500,000", "75,000", "9,000", "12,000", "-5,000", "-1,200", "399,000"});
    // The caption 役員報酬 makes this an officers' page. 山田太郎 was already read on the first page, so
    // the 999,999 printed here must not show up in the result.
    QList<PdfText> p2{{40, 337, "役員報酬"}, {200, 84, "山田太郎"}, {300, 84, "鈴木一郎"}};
    p2 << items(200, {"999,999"}) << items(300, {"800,000", "", "50,000", "", "", "", "750,000"});
    const QString pdf = path("ledger.pdf");
    test::write_text_pdf(pdf, {p1, p2});

    // The boxes come back where they were written.
    const auto spans = pdf_text_spans(pdf);
    // The sizes and the text are asserted before the positions, because a wrong page count would
    // make the indexing below run out of range. Index 3 is the fourth text written, so the order
    // of writing is kept too.
    ASSERT_EQ(spans.size(), 2);
    ASSERT_EQ(spans[0][3].text, "山田太郎");
    EXPECT_NEAR(spans[0][3].y0, 84.0, 0.01);
    EXPECT_NEAR(spans[0][3].x0, 200.0, 0.01);

    const QList<QVariantMap> emps = parse_chingin_meidate(pdf);
    ASSERT_EQ(names_of(emps), QStringList({"山田太郎", "佐藤花子", "鈴木一郎"}));
    // Commute is the sum of the two negative rows with the sign turned: 5,000 + 1,200 = 6,200. The
    // page has no cash row, and cash_pay still comes back as 0 rather than as a missing key.
    const QVariantMap want0{{"emp_name", "山田太郎"}, {"emp_type", "staff"},     {"salary", 300000.0},
                            {"commute", 6200.0},     {"social_ins", 45000.0},  {"income_tax", 6000.0},
                            {"resident_tax", 12000.0}, {"net_pay", 232000.0}, {"cash_pay", 0.0}};
    EXPECT_EQ(emps[0], want0);
    // This column has blanks in the resident tax and commute rows. They read as 0 and do not
    // borrow the amounts of the neighbouring columns 100 points away.
    EXPECT_EQ(emps[1]["salary"].toDouble(), 200000);
    EXPECT_EQ(emps[1]["resident_tax"].toDouble(), 0);
    EXPECT_EQ(emps[1]["commute"].toDouble(), 0);
    EXPECT_EQ(emps[2]["emp_type"].toString(), "officer");
    EXPECT_EQ(emps[2]["income_tax"].toDouble(), 50000);
    EXPECT_EQ(emps[2]["net_pay"].toDouble(), 750000);
}

// A ledger whose title (above the name band) says 賞与 is a bonus ledger; a
// 賞与 caption among the pay items is not its title.
TEST_F(PayrollReaderTest, ATitleOfBonusMarksTheLedger) {
    // The titles sit at height 30, above the name band. The counter-example at height 350 is close
    // to the gross pay row, so the same word must be judged by where it stands.
    const struct {
        QList<PdfTextSpan> extra;
        bool bonus;
    } cases[] = {
        {{span(300, 30, "賞与支払明細一覧表")}, true},
        {{span(300, 30, "賃金台帳（2025年12月 賞与）")}, true},
        {{span(300, 30, "給与支払明細一覧表")}, false},
        {{span(60, 350, "賞与")}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        const QList<ChinginPage> pages = read_chingin_pages({column("山田太郎", "300000", c.extra)});
        ASSERT_EQ(pages.size(), 1);
        EXPECT_EQ(pages[0].bonus, c.bonus) << (c.extra.isEmpty() ? "" : c.extra[0].text.toStdString());
        // The title, whatever it says, neither adds an employee nor hides the one in the column.
        EXPECT_EQ(pages[0].employees.size(), 1);
    }
}

TEST_F(PayrollReaderTest, ScannedPdfGivesNothingAndOtherFilesFail) {
    const QString scan = path("scan.pdf");
    // A PDF without any text is a valid answer with no employees; it must stay distinguishable
    // from a file that cannot be opened as a PDF, which throws.
    test::write_text_pdf(scan, {{}});
    EXPECT_TRUE(parse_chingin_meidate(scan).isEmpty());
    const QString bad = write_file("bad.pdf", "not a pdf at all");
    EXPECT_THROW(parse_chingin_meidate(bad), std::runtime_error);
}

TEST_F(PayrollReaderTest, OnlyNameLikeSpansInTheBandAreEmployees) {
    // A name has two to eight characters, counted as code points and not as UTF-16 units: 𠮷 takes
    // two units but is one character and is refused, while 𠮷田 takes three units and passes as two
    // characters. Blanks, Latin letters, digits and the words of totals and captions also rule a
    // text out.
    const struct {
        const char* text;
        bool employee;
    } cases[] = {
        {"山田太郎", true},  {"ヤマダ", true},    {"やまだ花子", true}, {"山田", true},
        {"八文字の名前です", true},                {"九文字の名前ですよ", false},
        {"山", false},       {"常勤計", false},   {"合計", false},      {"事業所", false},
        {"山田計", false},   {"勤務者", false},   {"所定時間", false},  {"支払額", false},
        {"山田 太郎", false}, {"山田A", false},   {"山田1", false},
        {"佐々木", true},    {"山﨑", true},      {"𠮷田", true},       {"髙橋", true},
        {"𠮷", false},       {"々々", true},
    };
    for (const auto& c : cases) {
        // The gross pay of 1000 matters: a column without a non-zero amount is dropped as well,
        // and then a refused name could not be told from an unpaid one.
        const auto emps = parse_chingin_pages({column(QString::fromUtf8(c.text), "1000")});
        EXPECT_EQ(emps.size(), c.employee ? 1 : 0) << c.text;
    }
    // Outside the band, or left of the captions' edge: no column.
    for (const PdfTextSpan& name : {span(200, 77.9, "山田太郎"), span(200, 90.1, "山田太郎"), span(129, 84, "山田太郎")})
        EXPECT_TRUE(parse_chingin_pages({{name, span(name.x0 + 5, 337, "1000")}}).isEmpty());
    // The limits themselves belong to the band: heights 78 and 90 and a centre at x 130 are taken,
    // where 77.9, 90.1 and 129 were not.
    EXPECT_EQ(parse_chingin_pages({{span(130, 78, "山田太郎"), span(130, 337, "1000")}}).size(), 1);
    EXPECT_EQ(parse_chingin_pages({{span(130, 90, "山田太郎"), span(130, 337, "1000")}}).size(), 1);
}

// Heights are rounded half to even before they are compared. For gross pay at 337 the whole
// heights 330 to 344 are taken, so 344.5 becomes 344 and passes, while 345.5 becomes 346 and
// fails. Around 465.5 the heights 458 and 473 are both 7.5 away and pass; 457 is 8.5 away.
TEST_F(PayrollReaderTest, RowsMatchWithinEightPointsOfRoundedHeight) {
    const struct {
        double y;
        const char* key;
        double value;  // read for the item, 0 when the row is not taken
    } cases[] = {
        {344, "salary", 1000},     {330, "salary", 1000},       {345, "salary", 0},
        {329, "salary", 0},        {344.4, "salary", 1000},     {344.5, "salary", 1000},  // 344.5 rounds to 344
        {345.5, "salary", 0},      {458, "commute", 1000},      {473, "commute", 1000},
        {457, "commute", 0},
    };
    for (const auto& c : cases) {
        const bool on_salary = QLatin1String(c.key) == QLatin1String("salary");
        QList<PdfTextSpan> page{span(200, 84, "山田太郎")};
        // The commute cases carry a gross pay of 5000 so that the employee survives when the
        // commute row is not taken. The amount is printed as -1000 because that row counts
        // negative amounts only.
        if (on_salary) page << span(200, c.y, "1000");
        else page << span(200, 337, "5000") << span(200, c.y, "-1000");
        const auto emps = parse_chingin_pages({page});
        if (on_salary && c.value == 0) {
            // Without its gross pay the column has no amount left, so the whole employee
            // disappears and there is no 0 to compare.
            EXPECT_TRUE(emps.isEmpty()) << c.y;
            continue;
        }
        ASSERT_EQ(emps.size(), 1) << c.y;
        EXPECT_EQ(emps[0][c.key].toDouble(), c.value) << c.y;
    }
    // Of two qualifying rows the nearer wins; caption numbers left of the
    // margin do not form a row.
    auto emps = parse_chingin_pages({column("山田太郎", "", {span(200, 331, "1000"), span(200, 335, "2000")})});
    // Height 331 is 6 points from 337 and 335 is 2 points away. value(0) gives an empty map for an
    // empty list, so a missing employee fails the expectation instead of indexing out of range.
    EXPECT_EQ(emps.value(0)["salary"].toDouble(), 2000);
    emps = parse_chingin_pages({column("山田太郎", "", {span(174, 337, "9"), span(200, 340, "3000")})});
    EXPECT_EQ(emps.value(0)["salary"].toDouble(), 3000);
}

TEST_F(PayrollReaderTest, ValuesBelongWithinThirtyPointsAndSignsAreFiltered) {
    auto salary_at = [](double dx) {
        return parse_chingin_pages({{span(200, 84, "山田太郎"), span(200 + dx, 337, "1000")}}).size();
    };
    // The distance runs from the name's centre to the amount's centre, 30 included. The case of
    // -25 puts the amount at x 175, which still counts as a value, whereas 174 was treated as a
    // caption in the rows test.
    EXPECT_EQ(salary_at(30), 1);
    EXPECT_EQ(salary_at(-25), 1);
    EXPECT_EQ(salary_at(31), 0);
    EXPECT_EQ(parse_chingin_pages({column("山田太郎", " 1,000円 ")}).value(0)["salary"].toDouble(), 1000);

    // The commute rows turn minus into plus: 500 + 120 = 620. The same rows printed as positive
    // numbers count for nothing, as the next call shows.
    auto emps = parse_chingin_pages({column("山田太郎", "1234.5", {span(200, 433, "-500"), span(200, 465, "-120")})});
    ASSERT_EQ(emps.size(), 1);
    EXPECT_EQ(emps[0]["commute"].toDouble(), 620);
    EXPECT_EQ(emps[0]["salary"].toDouble(), 1234);  // half to even
    emps = parse_chingin_pages({column("山田太郎", "1235.5", {span(200, 433, "500"), span(200, 465, "120")})});
    EXPECT_EQ(emps.value(0)["commute"].toDouble(), 0);
    EXPECT_EQ(emps.value(0)["salary"].toDouble(), 1236);
    // A negative gross pay, and minus signs other than the ASCII one.
    EXPECT_TRUE(parse_chingin_pages({column("山田太郎", "-1000")}).isEmpty());
    for (const char* minus : {"\u2212" "500", "▲500", "△500"}) {
        // The gross pay keeps the employee in the list, so the 0 comes from the amount with the
        // unusual sign and not from an empty result.
        emps = parse_chingin_pages({column("山田太郎", "1000", {span(200, 433, QString::fromUtf8(minus))})});
        EXPECT_EQ(emps.value(0)["commute"].toDouble(), 0) << minus;
    }
}

// The deduction rows and the net keep a printed minus (a 年末調整 refund,
// deductions without pay); gross pay still takes amounts of 0 or above only.
TEST_F(PayrollReaderTest, DeductionsKeepTheirSign) {
    const struct {
        double y;
        const char* key;
        const char* printed;
        double value;
    } cases[] = {
        {401, "social_ins", "-1,000", -1000}, {412, "income_tax", "-12,000", -12000},
        {423, "resident_tax", "-500", -500},  {412, "income_tax", "6,000", 6000},
        {518, "net_pay", "-100", -100},
    };
    for (const auto& c : cases) {
        // One deduction or net is added to a column with ordinary pay, so a case shows the sign of
        // that single row. The 6,000 case checks that a positive deduction is not turned around.
        const auto emps = parse_chingin_pages({column("山田太郎", "300,000", {span(200, c.y, c.printed)})});
        ASSERT_EQ(emps.size(), 1) << c.key;
        EXPECT_EQ(emps[0][c.key].toDouble(), c.value) << c.key << " " << c.printed;
    }
}

// An employee on leave (social insurance only, net below zero) is read; a
// column of nothing but 0 is not.
TEST_F(PayrollReaderTest, AnEmployeeWithoutPayIsReadUnlessEveryAmountIsZero) {
    // The columns are 100 points apart, well over the 30 points within which an amount belongs to
    // a name. A printed 0 is an amount, but it does not make an employee worth reading.
    const auto emps = parse_chingin_pages({{span(200, 84, "休職花子"), span(200, 401, "40,000"), span(200, 518, "-40,000"),
                                            span(300, 84, "無給次郎"), span(300, 337, "0"), span(300, 518, "0")}});
    ASSERT_EQ(names_of(emps), QStringList{"休職花子"});
    // No gross pay is printed for this employee; the missing row is given as 0 while the deduction
    // and the negative net are kept.
    EXPECT_EQ(emps[0]["salary"].toDouble(), 0);
    EXPECT_EQ(emps[0]["social_ins"].toDouble(), 40000);
    EXPECT_EQ(emps[0]["net_pay"].toDouble(), -40000);
}

TEST_F(PayrollReaderTest, NamesAreTakenOnceAcrossPagesAndOfficerMarksThePage) {
    // The first page that holds a name wins, and later amounts are neither added nor put in its
    // place: 1000 stays, not 2000 or 3000.
    auto emps = parse_chingin_pages({column("山田太郎", "1000"), column("山田太郎", "2000")});
    ASSERT_EQ(emps.size(), 1);
    EXPECT_EQ(emps[0]["salary"].toDouble(), 1000);
    // Without gross pay on page 1 the name is still taken.
    EXPECT_TRUE(parse_chingin_pages({column("山田太郎", ""), column("山田太郎", "2000")}).isEmpty());

    // The officer mark stands among the captions at x 40 and counts for the whole of its page, but
    // it does not carry over to the page after it.
    emps = parse_chingin_pages({column("山田太郎", "1000", {span(40, 500, "役員報酬")}), column("佐藤花子", "1000")});
    ASSERT_EQ(emps.size(), 2);
    EXPECT_EQ(emps[0]["emp_type"].toString(), "officer");
    EXPECT_EQ(emps[1]["emp_type"].toString(), "staff");
}

TEST_F(PayrollReaderTest, NamesWithIterationMarksAndRareKanjiAreRead) {
    QList<PdfText> page;
    const QStringList names{"佐々木", "山﨑", "𠮷田", "髙橋"};
    for (int i = 0; i < names.size(); ++i)
        page << PdfText{180.0 + 80 * i, 84, names[i]} << PdfText{180.0 + 80 * i, 337, "100000"};
    const QString pdf = path("names.pdf");
    test::write_text_pdf(pdf, {page});
    const QList<ChinginPage> read = read_chingin_meidate(pdf);
    // The page must count as complete: a rare kanji that the band holds but the reader refuses
    // would show up as a name held and not read.
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(names_of(read[0].employees), names);
    EXPECT_TRUE(read[0].complete());
    EXPECT_EQ(names_of(parse_chingin_meidate(pdf)), names);
}

TEST_F(PayrollReaderTest, PageWhoseBandHoldsAnUnreadNameIsIncomplete) {
    // held counts the texts that look like a person's name, read those the strict name rule
    // accepted. A name with a blank or in full-width letters is held but not read; totals, a
    // single character and digits are not held, and a repeated name counts once.
    const struct {
        QList<PdfTextSpan> band;
        int held, read;
    } cases[] = {
        {{span(200, 84, "山田 太郎"), span(300, 84, "鈴木一郎")}, 2, 1},
        {{span(200, 84, "ＳＭＩＴＨ"), span(300, 84, "鈴木一郎")}, 2, 1},
        {{span(200, 84, "鈴木一郎"), span(300, 84, "合計"), span(400, 84, "常勤計")}, 1, 1},
        {{span(200, 84, "鈴木一郎"), span(300, 84, "山"), span(400, 84, "2025")}, 1, 1},
        {{span(200, 84, "鈴木一郎"), span(300, 84, "鈴木一郎")}, 1, 1},
        {{span(100, 84, "山田 太郎"), span(200, 84, "鈴木一郎")}, 1, 1},  // left of the band: a caption
    };
    for (const auto& c : cases) {
        QList<PdfTextSpan> page = c.band;
        // The only amount stands at x 200, so in the first two cases 鈴木一郎 at x 300 has none and is
        // still counted as read. The counts concern names and do not depend on amounts.
        page << span(200, 337, "1000");
        const QList<ChinginPage> r = read_chingin_pages({page});
        ASSERT_EQ(r.size(), 1);
        EXPECT_EQ(r[0].band_names, c.held) << c.band[0].text.toStdString();
        EXPECT_EQ(r[0].read_names, c.read) << c.band[0].text.toStdString();
        EXPECT_EQ(r[0].complete(), c.held == c.read);
    }
    // A name read on an earlier page is not held again; a page without names is complete.
    const QList<ChinginPage> two = read_chingin_pages({column("鈴木一郎", "1000"), column("鈴木一郎", "2000"), {}});
    // Pages without employees keep their place in the list, so an index into it can be used as the
    // page's position in the PDF.
    ASSERT_EQ(two.size(), 3);
    EXPECT_TRUE(two[1].complete());
    EXPECT_TRUE(two[1].employees.isEmpty());
    EXPECT_TRUE(two[2].complete());
}

}  // namespace
