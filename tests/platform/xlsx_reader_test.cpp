/*
 * Checks the .xlsx and .xls readers by giving them workbooks and comparing the sheets, rows and
 * typed cells that come back, or the message of the ReadError raised. The workbooks come from
 * libxlsxwriter where ORVANE_HAVE_XLSXWRITER is defined, from hand-written XML parts packed by
 * ZipFixture, and from .xls fixtures in the test data. A test stores the file under path(), reads
 * it whole with read_all or row by row through read_by_rows, and compares. error_of turns a
 * refusal into its text, and thread_cpu_ms measures what a read cost. Several tests patch raw
 * bytes of a sound archive, which works only while the replacement keeps the length.
 */
#include "orvane/platform/xlsx_reader.h"
#include "orvane/platform/xls_reader.h"
#include "tests/platform/zip_fixture.h"
#include "tests/support/test_env.h"

#include <QBuffer>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <time.h>

#ifdef ORVANE_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

using orvane::Cell;
using orvane::ReadError;
using orvane::test::ZipFixture;
namespace xlsx = orvane::xlsx;

namespace {

// CPU time this thread has used, in ms. Unlike wall time it does not grow
// while other programs load the machine, so a bound on it is a bound on the
// work the reader did.
qint64 thread_cpu_ms() {
    // Whole milliseconds, the rest cut off: 2 s and 345,678,901 ns give 2000 + 345 = 2345. Only
    // the calling thread is counted, so work a reader handed to another thread would not show in
    // the bounds built on this.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The fixture class of the reader tests, .xls ones included. Tests that expect a refusal go
// through error_of, so they check the wording a user sees and not merely that something was
// thrown.
class XlsxReader : public orvane::test::TestEnv {
protected:
    // The message of the ReadError that `f` raises; fails the test when none.
    template <class F>
    QString error_of(F&& f) {
        // Only ReadError and types derived from it are caught here. Another exception leaves the
        // helper and fails the test through gtest, so a wrong kind of error cannot pass for a
        // refusal.
        try {
            f();
        } catch (const ReadError& e) {
            return e.message();
        }
        // ADD_FAILURE records the failure and goes on, which a function returning a value needs:
        // the fatal FAIL() can only be used where the return type is void. The empty text returned
        // then fails the caller's startsWith or contains check as well.
        ADD_FAILURE() << "no ReadError";
        return {};
    }
};

// A cell's s attribute counts from 0 into cellXfs: s="1" is format 31 (a date), s="2" is 164 (a
// yen amount, so a number), s="3" is 22 (date and time). The xf under cellStyleXfs is there to be
// skipped: counted in, it would shift the list by one, s="1" would land on format 0 and a date
// would come back as a plain number.
const QByteArray kStylesDate =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0&quot;円&quot;\"/></numFmts>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"31\"/><xf numFmtId=\"164\"/><xf numFmtId=\"22\"/></cellXfs>"
    "</styleSheet>";

#ifdef ORVANE_HAVE_XLSXWRITER
// A round trip through a real writer. The file is complete only after workbook_close, so its
// result is asserted before anything is read. Cells carry just a number and a format, which is why
// each kind of date, time and amount gets its own format here.
TEST_F(XlsxReader, ReadsBackWhatLibxlsxwriterWrote) {
    const QString file = path("book.xlsx");
    lxw_workbook* wb = workbook_new(file.toUtf8().constData());
    lxw_format* date_fmt = workbook_add_format(wb);
    format_set_num_format(date_fmt, "yyyy/mm/dd");
    lxw_format* dt_fmt = workbook_add_format(wb);
    format_set_num_format(dt_fmt, "yyyy/mm/dd hh:mm:ss");
    lxw_format* time_fmt = workbook_add_format(wb);
    format_set_num_format(time_fmt, "hh:mm");
    lxw_format* yen_fmt = workbook_add_format(wb);
    format_set_num_format(yen_fmt, "#,##0\"円\"");
    lxw_format* era_fmt = workbook_add_format(wb);
    format_set_num_format(era_fmt, "[$-411]ggge\"年\"m\"月\"d\"日\"");

    lxw_worksheet* ws = workbook_add_worksheet(wb, "明細");
    worksheet_write_string(ws, 0, 0, "日付", nullptr);
    worksheet_write_string(ws, 0, 1, "摘要", nullptr);
    worksheet_write_string(ws, 0, 2, "金額", nullptr);
    lxw_datetime d1 = {2025, 4, 1, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 0, &d1, date_fmt);
    worksheet_write_string(ws, 1, 1, "ｶ)ﾃｽﾄ 振込", nullptr);
    worksheet_write_number(ws, 1, 2, 1234, yen_fmt);
    lxw_datetime d2 = {2025, 4, 2, 10, 30, 0};
    worksheet_write_datetime(ws, 2, 0, &d2, dt_fmt);
    worksheet_write_number(ws, 2, 2, -1234.5, nullptr);
    // The last argument is the result stored beside the formula: C2 + C3 is 1234 - 1234.5 = -0.5.
    // The reader is expected to return this stored value.
    worksheet_write_formula_num(ws, 2, 3, "=C2+C3", nullptr, -0.5);
    worksheet_write_boolean(ws, 2, 4, 1, nullptr);
    // With year, month and day all zero only a fraction of a day is stored: 9:15 is 9.25 / 24,
    // about 0.3854. Its hh:mm format makes it a time of day.
    lxw_datetime t = {0, 0, 0, 9, 15, 0};
    worksheet_write_datetime(ws, 2, 5, &t, time_fmt);
    // Row 4 stays empty; row 5 has a gap before column C and a merged range.
    worksheet_merge_range(ws, 4, 0, 4, 1, "結合", nullptr);
    worksheet_write_datetime(ws, 4, 2, &d1, era_fmt);
    worksheet_write_blank(ws, 4, 6, yen_fmt);  // styled but empty: not a cell
    worksheet_write_blank(ws, 9, 0, yen_fmt);  // trailing styled rows: nothing

    lxw_worksheet* ws2 = workbook_add_worksheet(wb, "2025年4月");
    // Looks like a date to a person but has no date format, so it must stay the integer 20250401.
    // The format decides what is a date, not the digits.
    worksheet_write_number(ws2, 0, 0, 20250401, nullptr);
    workbook_add_worksheet(wb, "空");
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    const auto sheets = xlsx::read_all(file);
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "明細");
    EXPECT_EQ(sheets[1].name, "2025年4月");
    EXPECT_EQ(sheets[2].name, "空");
    EXPECT_TRUE(sheets[2].rows.empty());
    EXPECT_EQ(xlsx::sheet_names(file), (QStringList{"明細", "2025年4月", "空"}));

    const auto& r = sheets[0].rows;
    // Rows are counted up to the last one with a value: the merged range sits at index 4, hence
    // five rows, and the styled blank at index 9 adds none.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], (orvane::Row{Cell::text("日付"), Cell::text("摘要"), Cell::text("金額")}));
    EXPECT_EQ(r[1], (orvane::Row{Cell::date({2025, 4, 1}), Cell::text("ｶ)ﾃｽﾄ 振込"), Cell::integer(1234)}));
    ASSERT_EQ(r[2].size(), 6u);
    EXPECT_EQ(r[2][0], Cell::date_time({{2025, 4, 2}, {10, 30}}));
    EXPECT_TRUE(r[2][1].is_empty());
    EXPECT_EQ(r[2][2], Cell::real(-1234.5));
    EXPECT_EQ(r[2][3], Cell::real(-0.5));  // the formula's stored result
    EXPECT_EQ(r[2][4], Cell::boolean(true));
    EXPECT_EQ(r[2][5], Cell::time({9, 15}));
    EXPECT_TRUE(r[3].empty());
    // The merged text belongs to the first cell of the range and the second is an empty cell. The
    // row ends at column C, since the styled blank in column G is no cell and must not stretch the
    // row to seven.
    EXPECT_EQ(r[4], (orvane::Row{Cell::text("結合"), Cell(), Cell::date({2025, 4, 1})}));

    EXPECT_EQ(sheets[1].rows.at(0).at(0), Cell::integer(20250401));
    EXPECT_EQ(xlsx::read_sheet(file, "2025年4月").rows.size(), 1u);
    // Asking for a sheet that does not exist is a ReadError whose message holds the name asked
    // for, not an empty sheet.
    EXPECT_TRUE(error_of([&] { xlsx::read_sheet(file, "無い"); }).contains("無い"));
}

// In constant-memory mode libxlsxwriter writes strings into the cells instead of a shared-strings
// table, and wants rows in order. A sheet added with a null name gets the writer's default,
// Sheet1.
TEST_F(XlsxReader, ConstantMemoryWorkbookWithInlineStrings) {
    const QString file = path("inline.xlsx");
    lxw_workbook_options opt = {};
    opt.constant_memory = LXW_TRUE;
    opt.tmpdir = nullptr;
    lxw_workbook* wb = workbook_new_opt(file.toUtf8().constData(), &opt);
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "インライン", nullptr);
    worksheet_write_number(ws, 0, 1, 0.1, nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    const auto sheets = xlsx::read_all(file);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Sheet1");
    EXPECT_EQ(sheets[0].rows.at(0), (orvane::Row{Cell::text("インライン"), Cell::real(0.1)}));
}

TEST_F(XlsxReader, TruncatedWorkbookIsRefusedInJapanese) {
    const QString file = path("cut.xlsx");
    lxw_workbook* wb = workbook_new(file.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (int i = 0; i < 200; ++i) worksheet_write_string(ws, i, 0, "テキスト", nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    f.close();
    // A zip keeps its directory at the end, closed by a record of 22 bytes when there is no
    // comment. Losing 30 bytes therefore takes that whole record and the tail of the directory,
    // while a cut at half or at 100 bytes loses far more. Each cut overwrites the same file, and
    // the message must still carry its name.
    for (qsizetype cut : {all.size() / 2, all.size() - 30, qsizetype(100)}) {
        write_file("cut.xlsx", all.left(cut));
        const QString msg = error_of([&] { xlsx::read_all(file); });
        EXPECT_TRUE(msg.startsWith("Excelファイル")) << msg.toStdString();
        EXPECT_TRUE(msg.contains("cut.xlsx"));
    }
}
#endif

// Covers forms libxlsxwriter does not produce in the tests above: phonetic readings, text in runs,
// an index past the table, cells and rows without references, rows out of order.
TEST_F(XlsxReader, PartsAsOtherWritersStoreThem) {
    const QByteArray sst =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>普通預金</t><rPh sb=\"0\" eb=\"2\"><t>フツウ</t></rPh><phoneticPr fontId=\"1\"/></si>"
        "<si><r><t>振込</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> 手数料</t></r></si>"
        "<si><t></t></si></sst>";
    // Strings 0 and 1 fill A2 and B2. String 2 is empty and index 99 lies past the three entries,
    // so neither gives a cell and row 2 ends after two. The row without r follows row 3 and
    // becomes row 4, its cells A4 and B4. Row 1, stored last, must still come out first, with an
    // empty cell before B1.
    const QByteArray data =
        "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c><c r=\"C2\" t=\"s\"><v>2</v></c>"
        "<c r=\"D2\" t=\"s\"><v>99</v></c></row>"
        "<row r=\"3\"><c r=\"A3\" s=\"1\"><v>45748</v></c><c r=\"B3\" s=\"2\"><v>1500</v></c>"
        "<c r=\"C3\" s=\"3\"><v>45748.4375</v></c><c r=\"D3\" t=\"str\"><f>A1&amp;B1</f><v>連結</v></c>"
        "<c r=\"E3\" t=\"e\"><v>#DIV/0!</v></c><c r=\"F3\" t=\"inlineStr\"><is><t>直書き</t></is></c>"
        "<c r=\"G3\"><v>1.5E+3</v></c><c r=\"H3\"><f>1+1</f></c></row>"
        "<row><c><v>7</v></c><c><v>8</v></c></row>"                     // no r attributes
        "<row r=\"1\"><c r=\"B1\" t=\"d\"><v>2025-04-01T10:30:00</v></c></row>";  // out of order
    const QString file = path("raw.xlsx");
    ASSERT_TRUE(ZipFixture::workbook(data, sst, kStylesDate).save(file));
    const auto sheets = xlsx::read_all(file);
    ASSERT_EQ(sheets.size(), 1u);
    const auto& r = sheets[0].rows;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], (orvane::Row{Cell(), Cell::date_time({{2025, 4, 1}, {10, 30}})}));
    EXPECT_EQ(r[1], (orvane::Row{Cell::text("普通預金"), Cell::text("振込 手数料")}));
    // 45748 is the day count of 2025-04-01, and .4375 of a day is 10.5 hours, so 10:30. An error
    // value is kept as its text, 1.5E+3 is expected as a real because of how it is written, and
    // the formula in H3 without a stored value gives no cell.
    EXPECT_EQ(r[2], (orvane::Row{Cell::date({2025, 4, 1}), Cell::integer(1500),
                                 Cell::date_time({{2025, 4, 1}, {10, 30}}), Cell::text("連結"),
                                 Cell::text("#DIV/0!"), Cell::text("直書き"), Cell::real(1500)}));
    EXPECT_EQ(r[3], (orvane::Row{Cell::integer(7), Cell::integer(8)}));
}

// In these files _xHHHH_ with four hex digits stands for one character. Shared and inline strings
// both have to be decoded.
TEST_F(XlsxReader, EscapedCharactersInStringsAreDecoded) {
    const QByteArray sst =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>振込_x000D_\n手数料</t></si>"       // Excel writes every CR so
        "<si><t>a_x005F_x000D_b</t></si>"           // an escaped underscore: the text stays
        "<si><r><t>_x0041_</t></r><r><t>_x41_</t></r></si></sst>";  // runs; too short is no escape
    const QByteArray data =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"inlineStr\"><is><t>x_x0009_y</t></is></c></row>";
    const QString file = path("escapes.xlsx");
    ASSERT_TRUE(ZipFixture::workbook(data, sst, kStylesDate).save(file));
    const auto sheets = xlsx::read_all(file);
    ASSERT_EQ(sheets.size(), 1u);
    // In the second string _x005F_ becomes an underscore, and what follows is then plain text: the
    // result is a_x000D_b. Decoding the result again would wrongly turn it into a carriage return.
    // _x41_ has two digits instead of four and stays as written.
    EXPECT_EQ(sheets[0].rows.at(0), (orvane::Row{Cell::text("振込\r\n手数料"), Cell::text("a_x000D_b"),
                                                 Cell::text("A_x41_"), Cell::text("x\ty")}));
}

// Workbooks with date1904 count days from 1904, 1462 days later than the usual start: 44286 + 1462
// = 45748, which is 2025-04-01. With the flag ignored the same cell would read as 2021-03-31, a
// wrong date with no error to show it.
TEST_F(XlsxReader, Date1904Workbooks) {
    const QString file = path("1904.xlsx");
    ASSERT_TRUE(ZipFixture::workbook("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>44286</v></c></row>", {}, kStylesDate,
                                     "<workbookPr date1904=\"1\"/>")
                    .save(file));
    EXPECT_EQ(xlsx::read_all(file).at(0).rows.at(0).at(0), Cell::date({2025, 4, 1}));
}

TEST_F(XlsxReader, NumberFormatsTellDatesFromNumbers) {
    using K = xlsx::NumberFormatKind;
    // Built-in formats are told by their id alone, so their code is empty here; 164 is where a
    // workbook's own formats begin and the code decides. Letters count only outside quotes,
    // brackets and exponents: the d of "day" and of [Red] and the E of 0.00E+00 make no date. The
    // bracketed [h] is the exception and does mean hours, and m beside s means minutes.
    const struct {
        int id;
        const char* code;
        K kind;
    } cases[] = {
        {0, "", K::Number},          {3, "", K::Number},
        {14, "", K::Date},           {22, "", K::DateTime},
        {20, "", K::Time},           {31, "", K::Date},  // yyyy"年"m"月"d"日" of Japanese Excel
        {57, "", K::Date},           {164, "yyyy/mm/dd", K::Date},
        {164, "yyyy/m/d h:mm", K::DateTime}, {164, "h:mm:ss", K::Time},
        {164, "[h]:mm", K::Time},    {164, "mm:ss", K::Time},
        {164, "m\"月\"d\"日\"", K::Date}, {164, "[$-411]ge.m.d", K::Date},
        {164, "0.00E+00", K::Number}, {164, "#,##0\"円\";[Red]-#,##0\"円\"", K::Number},
        {164, "[$¥-411]#,##0", K::Number}, {164, "General\"件\"", K::Number},
        {164, "\"day\" 0", K::Number}, {164, "0_);\\(0\\)", K::Number},
        // Japanese Excel writes General as G/標準; its G is no era.
        {164, "G/標準", K::Number},  {164, "G/標準\"件\"", K::Number},
        {164, "[DBNum1][$-411]G/標準", K::Number}, {164, "[$-411]ggge\"年度\"", K::Date},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xlsx::classify_number_format(c.id, QString::fromUtf8(c.code)), c.kind) << c.id << " " << c.code;
}

TEST_F(XlsxReader, HostileArchivesFailQuicklyWithAMessage) {
    // Only the reader's own work is counted, not building the archives.
    qint64 reading_ms = 0;
    // Adds the cost of one read to the sum in reading_ms. The archive has to be built before the
    // call and not inside the lambda, or compressing 100 MB would count against the reader's
    // limit.
    auto timed_error = [&](auto&& read) {
        const qint64 start = thread_cpu_ms();
        const QString msg = error_of(read);
        reading_ms += thread_cpu_ms() - start;
        return msg;
    };
    // Not a zip at all.
    write_file("bin.xlsx", QByteArray::fromHex("00ff10fe") + QByteArray(5000, '\x01'));
    EXPECT_TRUE(timed_error([&] { xlsx::read_all(path("bin.xlsx")); }).startsWith("Excelファイルを開けません"));

    // A shared-strings part that inflates to 100 MB, honestly declared and lying.
    QByteArray big = "<sst><si><t>";
    big += QByteArray(100 << 20, 'a');
    big += "</t></si></sst>";
    // -1 lets the fixture record the part's real size, while 100 makes the header claim 100 bytes
    // for a part of more than 100 million. The two runs reach different guards: one reads the size
    // announced, the other has to count what comes out.
    for (qint64 declared : {qint64(-1), qint64(100)}) {
        ZipFixture only = ZipFixture::workbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>");
        only.add("xl/sharedStrings.xml", big, true, declared);
        ASSERT_TRUE(only.save(path("bomb.xlsx")));
        if (declared < 0) {
            // Refused on the directory's size, before anything is inflated.
            const QString msg = timed_error([&] { xlsx::read_all(path("bomb.xlsx")); });
            EXPECT_TRUE(msg.contains("大きすぎます")) << msg.toStdString();
        } else {
            // A lying header is stopped by the cap on the bytes inflated: the
            // work is bounded by the cap, not by what the part holds.
            const QString msg = error_of([&] { xlsx::read_all(path("bomb.xlsx")); });
            EXPECT_TRUE(msg.startsWith("Excelファイル")) << msg.toStdString();
            // The default limits were tried just above, untimed and with only the start of the
            // message checked. With the cap at 1 MiB, about a hundredth of the part, the read must
            // stop early and name size as the cause.
            xlsx::Limits tight;
            tight.max_shared_strings_bytes = 1 << 20;
            const QString capped = timed_error([&] { xlsx::read_all(path("bomb.xlsx"), tight); });
            EXPECT_TRUE(capped.contains("大きすぎます")) << capped.toStdString();
        }
    }
    // Gives back the 100 MB before the next archives are built.
    big.clear();

    // Broken XML inside a sound archive.
    ASSERT_TRUE(ZipFixture::workbook("<row r=\"1\"><c r=\"A1\"><v>1</v></row>").save(path("xml.xlsx")));
    // The c element is still open when its row closes, so the zip is sound and the fault lies in
    // the XML. The message must say broken, not that the file cannot be opened.
    EXPECT_TRUE(timed_error([&] { xlsx::read_all(path("xml.xlsx")); }).startsWith("Excelファイルが壊れています"));

    // More cells than the limit: one far-right cell per row.
    QByteArray wide;
    // XFD is column 16384, so each row stores one cell but is 16384 wide when laid out.
    for (int i = 1; i <= 100; ++i) wide += "<row r=\"" + QByteArray::number(i) + "\"><c r=\"XFD" + QByteArray::number(i) + "\"><v>1</v></c></row>";
    ASSERT_TRUE(ZipFixture::workbook(wide).save(path("wide.xlsx")));
    xlsx::Limits small;
    // The file stores only 100 cells, so this limit can be passed only if the empty ones before
    // them count too: six rows make 98,304, the seventh 114,688. Counting stored cells alone would
    // let a tiny file ask for 1.6 million.
    small.max_cells = 100'000;
    EXPECT_TRUE(timed_error([&] { xlsx::read_all(path("wide.xlsx"), small); }).contains("セルが多すぎます"));
    // Each refusal comes before the bulk of the part is inflated or laid out.
    EXPECT_LT(reading_ms, 1'000);
}

TEST_F(XlsxReader, MillionEmptyRowsGiveAnEmptySheet) {
    QByteArray rows;
    // A row here takes at most 46 bytes, so 1,048,576 rows need at most 48,234,496 and fit into
    // these 50,331,648 without the buffer being moved while it grows.
    rows.reserve(48 << 20);
    // 1,048,576 is the highest row number an Excel sheet has. Each row holds one styled cell
    // without a value, which is no cell, so the reader has to go through all of them and keep
    // none.
    for (int i = 1; i <= 1'048'576; ++i) {
        const QByteArray n = QByteArray::number(i);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" s=\"1\"/></row>";
    }
    ASSERT_TRUE(ZipFixture::workbook(rows, {}, kStylesDate).save(path("empty.xlsx")));
    rows.clear();
    const qint64 start = thread_cpu_ms();
    const auto sheets = xlsx::read_all(path("empty.xlsx"));
    // A generous bound on CPU time: it is there to catch work that grows faster than the number of
    // rows, not small changes in speed.
    EXPECT_LT(thread_cpu_ms() - start, 15'000);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_TRUE(sheets[0].rows.empty());
}

TEST_F(XlsxReader, ReadsFromADevice) {
    // The buffer is handed over unopened, and the name given beside it stands in for a file name.
    // Only C1 is stored, so two empty cells have to come before the 3.
    QByteArray bytes = ZipFixture::workbook("<row r=\"1\"><c r=\"C1\"><v>3</v></c></row>").bytes();
    QBuffer buf(&bytes);
    const auto sheets = xlsx::read_all(&buf, "mem.xlsx");
    EXPECT_EQ(sheets.at(0).rows.at(0), (orvane::Row{Cell(), Cell(), Cell::integer(3)}));
}

TEST_F(XlsxReader, ArchiveChecksAndPartNames) {
    ZipFixture z = ZipFixture::workbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>");
    // Being stored uncompressed is what lets the replacement below find ABCD in the archive's
    // bytes.
    z.add("xl/sharedStrings.xml", "<sst><si><t>ABCD</t></si></sst>", false);  // stored: its bytes show as is
    const QByteArray good = z.bytes();
    // Changes the text but not the checksum recorded for the part. ABCE is as long as ABCD, so
    // every offset in the zip stays right and the checksum is the only thing that can give the
    // damage away.
    QByteArray crc = good;
    crc.replace("ABCD", "ABCE");
    // Renames parts within the archive by changing case only, at equal length so that the offsets
    // hold. The sheet must still be found, so part names have to be matched without regard to
    // case.
    QByteArray upper = good;
    upper.replace("xl/worksheets/sheet1.xml", "XL/Worksheets/Sheet1.XML");
    upper.replace("xl/workbook.xml", "XL/WORKBOOK.xml");

    const struct {
        const char* name;
        QByteArray bytes;
        const char* error;  // start of the message; empty when the sheet reads as ABCD
    } cases[] = {
        {"good.xlsx", good, ""},
        {"upper.xlsx", upper, ""},
        {"crc.xlsx", crc, "Excelファイルが壊れています（xl/sharedStrings.xml）"},
        {"empty.xlsx", QByteArray(), "Excelファイルを開けません"},
    };
    for (const auto& c : cases) {
        write_file(c.name, c.bytes);
        // QBuffer works on a byte array it does not own and needs a mutable one, so the copy is
        // declared first and outlives it.
        QByteArray copy = c.bytes;
        QBuffer opened(&copy);
        ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
        opened.seek(copy.size());  // read from the start whatever the position
        // Reads each case by path and through the open device, so both entry points must agree on
        // the result and the error. The device is used by the second read only, while its position
        // is still at the end.
        const std::function<std::vector<orvane::Sheet>()> reads[] = {
            [&] { return xlsx::read_all(path(c.name)); },
            [&] { return xlsx::read_all(&opened, c.name); },
        };
        for (const auto& read : reads) {
            // True when the expected message is not empty, that is when its first byte is not the
            // terminator.
            if (*c.error) {
                const QString msg = error_of(read);
                EXPECT_TRUE(msg.startsWith(QString::fromUtf8(c.error))) << c.name << ": " << msg.toStdString();
                EXPECT_TRUE(msg.contains(c.name)) << msg.toStdString();
            } else {
                EXPECT_EQ(read().at(0).rows.at(0), (orvane::Row{Cell::text("ABCD")})) << c.name;
            }
        }
    }
}

TEST_F(XlsxReader, XlsReaderRefusesWhatIsNoWorkbook) {
    // The eight signature bytes are enough for looks_like_compound_file, but the zeros after them
    // describe no workbook. Passing that check therefore promises nothing about read_all, which
    // must refuse the file.
    write_file("bad.xls", QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(600, '\0'));
    EXPECT_TRUE(orvane::xls::looks_like_compound_file(QByteArray::fromHex("D0CF11E0A1B11AE1")));
    const QString msg = error_of([&] { orvane::xls::read_all(path("bad.xls")); });
    EXPECT_EQ(msg, "この .xls ファイルは読めません。Excel で .xlsx として保存し直してください: bad.xls");
    // Cut short: the same plain message, never a blank value.
    QFile src(QStringLiteral(ORVANE_TEST_DATA_DIR "/xls/formulas.xls"));
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    write_file("cut.xls", src.readAll().left(3000));
    EXPECT_TRUE(error_of([&] { orvane::xls::read_all(path("cut.xls")); }).startsWith("この .xls ファイルは読めません"));
}

// Files LibreOffice saved as Excel 97-2003 (tests/data/xls/make_fixtures.sh).
TEST_F(XlsxReader, XlsFormulasGiveTheirSavedResults) {
    // Returns all sheets of a fixture, not only rows. The path is fixed at build time through
    // ORVANE_TEST_DATA_DIR.
    const auto rows_of = [](const char* file) {
        return orvane::xls::read_all(QString::fromUtf8(ORVANE_TEST_DATA_DIR "/xls/") + file);
    };
    const orvane::Row header{Cell::text("日付"), Cell::text("金額"), Cell::text("摘要")};
    for (const char* file : {"formulas.xls", "chart.xls"}) {
        SCOPED_TRACE(file);
        const auto sheets = rows_of(file);
        ASSERT_GE(sheets.size(), 1u);
        EXPECT_EQ(sheets[0].name, "明細");
        const auto& r = sheets[0].rows;
        ASSERT_EQ(r.size(), 4u);
        EXPECT_EQ(r[0], header);
        EXPECT_EQ(r[1], (orvane::Row{Cell::text("2025/04/01"), Cell::integer(1100), Cell::text("文具")}));
        // LibreOffice saves these text and truth results as the numbers 0 and 1.
        EXPECT_EQ(r[2], (orvane::Row{Cell::text("2025/04/02"), Cell::integer(2200), Cell::integer(0),
                                     Cell::integer(1)}));
        EXPECT_EQ(r[3], (orvane::Row{Cell::text("2025/04/03"), Cell::real(3299.5)}));  // ="" gives no text
    }
    const auto all = rows_of("chart.xls");
    // back() needs at least one sheet, which the ASSERT_GE in the loop has made sure of: a failed
    // assertion there ends the test. The last sheet of chart.xls comes after a chart sheet, so
    // reading it shows that the chart does not upset what follows.
    const auto second = all.back();
    EXPECT_EQ(second.name, "二枚目");
    EXPECT_EQ(second.rows.at(0), (orvane::Row{Cell::text("後のシート"), Cell::integer(1101)}));
}

// The XML forms a sheet's cells come in, as different writers store them:
// entities, character references, CDATA, comments, prefixed names, quoting,
// blanks around values, columns past Z, values that are no numbers.
TEST_F(XlsxReader, CellFormsAsTheXmlStoresThem) {
    // Both character references mean あ, as hexadecimal 3042 is decimal 12354. Inside CDATA nothing
    // is decoded, so &amp; stays five characters there. The comment and the processing instruction
    // vanish and the text around them joins up, and the phonetic reading in rPh is left out.
    const QByteArray sst =
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<si><t>A&amp;B &lt;&gt; &#x3042;&#12354;&quot;&apos;</t></si>"
        "<si><t><![CDATA[<生>&amp;]]>前<!-- 注 -->後<?pi x?></t></si>"
        "<si><r><t xml:space=\"preserve\"> 甲 </t></r><r><t>乙</t></r><rPh><t>コウ</t></rPh></si></sst>";
    // Blanks around a value go, the full-width one too, but what is then no plain number stays
    // text: abc, +5, and 1e400, which no double can hold. In the fourth case the c inside ext is
    // not a cell of the row, so the cells without r carry on from B1 as C1 and D1. The "7" stands
    // in a literal of its own because a hex escape would otherwise swallow it as a further digit.
    const struct {
        const char* cells;  // the <c> elements of row 1
        orvane::Row row;
    } cases[] = {
        {"<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v> 1 </v></c><c r=\"C1\" t=\"s\"><v>2</v></c>",
         {Cell::text("A&B <> ああ\"'"), Cell::text("<生>&amp;前後"), Cell::text(" 甲 乙")}},
        {"<c r=\"A1\"><v> 12 </v></c><c r=\"B1\"><v>1.5 </v></c><c r=\"C1\"><v>-0</v></c><c r=\"D1\"><v>abc</v></c>"
         "<c r=\"E1\"><v>  </v></c><c r=\"F1\"><v>1e400</v></c><c r=\"G1\"><v>+5</v></c>"
         "<c r=\"H1\"><v>\xe3\x80\x80" "7</v></c><c r=\"I1\" t=\"n\"><v>-2.50E-1</v></c>",
         {Cell::integer(12), Cell::real(1.5), Cell::integer(0), Cell::text("abc"), Cell(), Cell::text("1e400"),
          Cell::text("+5"), Cell::integer(7), Cell::real(-0.25)}},
        {"<c r=\"A1\" t=\"b\"><v>0</v></c><c r=\"B1\" t=\"b\"><v>true</v></c><c r=\"C1\" t=\"d\"><v>2025-04-01</v></c>"
         "<c r=\"D1\" t=\"d\"><v>10:30:00</v></c><c r=\"E1\" t=\"str\"><v></v></c><c r=\"F1\" t=\"inlineStr\"/>"
         "<c r=\"G1\"/><c r=\"H1\" t=\"inlineStr\"><is><r><t>改</t></r><r><t>行&#13;&#10;</t></r>"
         "<rPh><t>カイ</t></rPh></is></c>",
         {Cell::boolean(false), Cell::boolean(true), Cell::date({2025, 4, 1}), Cell::time({10, 30}), Cell(), Cell(),
          Cell(), Cell::text("改行\r\n")}},
        // Single quotes, a comment and an unknown element between cells, a
        // value inside an unknown element (not the cell's), cells without r.
        {"<c r='B1' t='inlineStr'><is><t>単</t></is></c><!-- x --><ext><c r=\"Z1\"><v>9</v></c></ext>"
         "<c><x><v>8</v></x><v>3</v></c><c><f>1+1</f><v>4</v></c>",
         {Cell(), Cell::text("単"), Cell::integer(3), Cell::integer(4)}},
        // Names with a namespace prefix.
        {"<x:c xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" r=\"A1\" t=\"inlineStr\">"
         "<x:is><x:t>前置</x:t></x:is></x:c>",
         {Cell::text("前置")}},
    };
    for (const auto& c : cases) {
        const QByteArray data = QByteArray("<row r=\"1\">") + c.cells + "</row>";
        ASSERT_TRUE(ZipFixture::workbook(data, sst, kStylesDate).save(path("forms.xlsx")));
        const auto sheets = xlsx::read_all(path("forms.xlsx"));
        ASSERT_EQ(sheets.size(), 1u);
        ASSERT_EQ(sheets[0].rows.size(), 1u) << c.cells;
        EXPECT_EQ(sheets[0].rows[0], c.row) << c.cells;
    }

    // Columns past Z, and a row read through many inflate chunks: long texts,
    // references and multi-byte characters cut at every kind of place.
    QByteArray wide = "<row r=\"1\"><c r=\"Z1\"><v>1</v></c><c r=\"AA1\"><v>2</v></c><c r=\"az1\"><v>3</v></c>"
                      "<c r=\"BA1\"><v>4</v></c><c r=\"ZZ1\"><v>5</v></c><c r=\"AAA1\"><v>6</v></c></row>";
    // The run of 0 to 49 x's makes row lengths differ, so the ends of inflate chunks fall at
    // changing places: inside a tag, inside &amp; or between the bytes of one character.
    for (int i = 2; i <= 4000; ++i) {
        const QByteArray n = QByteArray::number(i);
        wide += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>摘要&amp;" + n + QByteArray(i % 50, 'x') +
                "</t></is></c><c r=\"B" + n + "\"><v>" + n + ".25</v></c></row>";
    }
    ASSERT_TRUE(ZipFixture::workbook(wide).save(path("wide.xlsx")));
    const auto rows = xlsx::read_all(path("wide.xlsx")).at(0).rows;
    ASSERT_EQ(rows.size(), 4000u);
    // Column letters count in base 26 with A as 1. AAA is 676 + 26 + 1 = 703, index 702, and sets
    // the width. In the same way ZZ is 702, BA is 53, and the lower-case az is 26 + 26 = 52, index
    // 51.
    ASSERT_EQ(rows[0].size(), 703u);
    EXPECT_EQ(rows[0][25], Cell::integer(1));
    EXPECT_EQ(rows[0][26], Cell::integer(2));
    EXPECT_EQ(rows[0][51], Cell::integer(3));
    EXPECT_EQ(rows[0][52], Cell::integer(4));
    EXPECT_EQ(rows[0][701], Cell::integer(5));
    EXPECT_EQ(rows[0][702], Cell::integer(6));
    // Counts the rows that differ instead of expecting each, so one fault does not print thousands
    // of failures. The .25 is exact in binary, so comparing reals for equality holds.
    int wrong = 0;
    for (int i = 2; i <= 4000; ++i) {
        const orvane::Row want{Cell::text(QStringLiteral("摘要&%1").arg(i) + QString(i % 50, u'x')),
                               Cell::real(i + 0.25)};
        if (rows[size_t(i - 1)] != want) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// Names whose namespace prefix was never declared are no sound XML.
TEST_F(XlsxReader, UndeclaredPrefixesAreBroken) {
    // An undeclared prefix on an element, one on an attribute, and a name with two colons. Each
    // must be refused as broken; reading past it would lose the cell without a word.
    for (const char* cells : {"<x:c r=\"A1\"><x:v>1</x:v></x:c>", "<c x:r=\"A1\"><v>1</v></c>",
                              "<c r=\"A1\"><a:b:v>1</a:b:v></c>"}) {
        ASSERT_TRUE(ZipFixture::workbook(QByteArray("<row r=\"1\">") + cells + "</row>").save(path("ns.xlsx")));
        const QString msg = error_of([&] { xlsx::read_all(path("ns.xlsx")); });
        EXPECT_TRUE(msg.startsWith("Excelファイルが壊れています（xl/worksheets/sheet1.xml）")) << msg.toStdString();
    }
    // Declared on an outer element, the prefix holds inside it only.
    ASSERT_TRUE(ZipFixture::workbook("<row xmlns:y=\"urn:y\" r=\"1\"><c y:r=\"A1\"><v>1</v></c></row>"
                                     "<row r=\"2\"><c y:r=\"A2\"><v>2</v></c></row>")
                    .save(path("scope.xlsx")));
    // Row 1 lies within the declaration of y, row 2 after its end. The refusal shows that a prefix
    // is forgotten when the element that declared it closes.
    EXPECT_TRUE(error_of([&] { xlsx::read_all(path("scope.xlsx")); }).startsWith("Excelファイルが壊れています"));
}

// A sheet part in UTF-16, as the format allows besides UTF-8.
TEST_F(XlsxReader, Utf16SheetPart) {
    const QString sheet = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
        "<c r=\"A1\" t=\"inlineStr\"><is><t>十六</t></is></c><c r=\"B1\"><v>16</v></c></row></sheetData></worksheet>");
    // The byte-order mark of little-endian UTF-16. The loop below then writes each unit low byte
    // first: 十 is U+5341 and becomes 41 53. Writing the bytes by hand gives the same file on any
    // machine.
    QByteArray utf16 = "\xff\xfe";
    for (QChar c : sheet) utf16 += QByteArray(1, char(c.unicode() & 0xff)) + QByteArray(1, char(c.unicode() >> 8));
    ZipFixture u;
    u.add("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
    u.add("_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
          "</Relationships>");
    u.add("xl/workbook.xml",
          "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
          "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    // The chain the reader follows: the sheet's r:id names a relationship here, and its target is
    // relative to xl/, giving xl/worksheets/sheet1.xml. An id or a target that does not match
    // would leave the sheet without its part.
    u.add("xl/_rels/workbook.xml.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
          "</Relationships>");
    u.add("xl/worksheets/sheet1.xml", utf16);
    ASSERT_TRUE(u.save(path("utf16.xlsx")));
    EXPECT_EQ(xlsx::read_all(path("utf16.xlsx")).at(0).rows.at(0), (orvane::Row{Cell::text("十六"), Cell::integer(16)}));
}

TEST(CellText, TextFormsOfEveryKind) {
    // Reals keep a decimal part, so 1234.0 differs from the integer 1234. Plain digits reach down
    // to 0.0001 and hold at 123456789012345.0, while 0.00001 and 1e16 switch to an exponent of at
    // least two digits. Times are given with seconds even when these are zero.
    const struct {
        Cell cell;
        const char* text;
    } cases[] = {
        {Cell(), ""},
        {Cell::text(" そのまま "), " そのまま "},
        {Cell::integer(-1234), "-1234"},
        {Cell::real(1234.5), "1234.5"},
        {Cell::real(1234.0), "1234.0"},
        {Cell::real(0.1), "0.1"},
        {Cell::real(0.0001), "0.0001"},
        {Cell::real(0.00001), "1e-05"},
        {Cell::real(1e16), "1e+16"},
        {Cell::real(123456789012345.0), "123456789012345.0"},
        {Cell::real(-0.5), "-0.5"},
        {Cell::boolean(false), "FALSE"},
        {Cell::date({2025, 4, 1}), "2025-04-01"},
        {Cell::date_time({{2025, 4, 1}, {9, 5, 7}}), "2025-04-01 09:05:07"},
        {Cell::time({23, 59, 0}), "23:59:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.cell.to_text(), QString::fromUtf8(c.text));
}

}  // namespace

namespace {

// Every row of every sheet as RowReader hands them on.
std::vector<orvane::Sheet> read_by_rows(const QString& file) {
    // Sheets come in the order of sheet_names(), whose index is what read() takes. Errors are not
    // caught, so a test sees the exception the reader raised.
    xlsx::RowReader reader(file);
    std::vector<orvane::Sheet> out;
    const QStringList names = reader.sheet_names();
    for (int i = 0; i < names.size(); ++i) {
        out.push_back({names[i], {}});
        // The callback fills the sheet pushed just before. The vector does not grow during a read,
        // so back() stays the same sheet. Only name and rows are set, so this result tells nothing
        // about hidden sheets.
        reader.read(i, [&](orvane::Row&& r) { out.back().rows.push_back(std::move(r)); });
    }
    return out;
}

}  // namespace

TEST_F(XlsxReader, RowByRowGivesTheRowsOfTheWholeSheet) {
    // Row 1 is missing, row 3 has only a styled blank and row 4 is missing, so these come out
    // empty. The row without r follows 5 and becomes 6. Row 9 holds nothing and nothing comes
    // after it, so neither it nor rows 7 and 8 are handed on: six rows in all.
    const QByteArray data =
        "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"C2\" t=\"inlineStr\"><is><t>摘要</t></is></c></row>"
        "<row r=\"3\"><c r=\"A3\" s=\"1\"/></row>"  // styled, no value: nothing
        "<row r=\"5\"><c r=\"B5\"><v>2.5</v></c></row>"
        "<row><c><v>7</v></c></row>"
        "<row r=\"9\"><c r=\"A9\" s=\"2\"/></row>";  // trailing styled rows: nothing
    const QString file = path("rows.xlsx");
    ZipFixture z = ZipFixture::workbook(data, {}, kStylesDate);
    ASSERT_TRUE(z.save(file));
    const auto whole = xlsx::read_all(file);
    const auto rows = read_by_rows(file);
    ASSERT_EQ(rows.size(), whole.size());
    EXPECT_EQ(rows[0].rows, whole[0].rows);
    ASSERT_EQ(rows[0].rows.size(), 6u);  // rows 1..6, the empty ones in between
    EXPECT_TRUE(rows[0].rows[0].empty());
    EXPECT_EQ(rows[0].rows[5], (orvane::Row{Cell::integer(7)}));

    // The stored dimension is a hint only; without one there is none.
    EXPECT_EQ(xlsx::RowReader(file).dimension_rows(0), 0);
#ifdef ORVANE_HAVE_XLSXWRITER
    const QString dim_file = path("dim.xlsx");
    lxw_workbook* wb = workbook_new(dim_file.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "明細");
    worksheet_write_number(ws, 0, 0, 1, nullptr);
    worksheet_write_number(ws, 41, 2, 2, nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    // Row index 41 is the sheet's row 42, and the writer stores the range up to it. Only two rows
    // hold a value, so 42 is the extent of the sheet and not a count of filled rows.
    EXPECT_EQ(xlsx::RowReader(dim_file).dimension_rows(0), 42);
    EXPECT_EQ(read_by_rows(dim_file)[0].rows, xlsx::read_all(dim_file)[0].rows);
#endif
}

TEST_F(XlsxReader, RowsOutOfOrderAreRefusedRowByRowAndMergedWhole) {
    const QByteArray data =
        "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>"
        "<row r=\"1\"><c r=\"B1\"><v>1</v></c></row>";
    const QString file = path("order.xlsx");
    ASSERT_TRUE(ZipFixture::workbook(data).save(file));
    // Rows already handed on cannot be called back, so a lower number after a higher one has to
    // raise OutOfOrderRows. A caller that needs such a file can use read_all, which puts the rows
    // in order, as the checks below show.
    EXPECT_THROW(read_by_rows(file), xlsx::OutOfOrderRows);
    const auto whole = xlsx::read_all(file);
    ASSERT_EQ(whole[0].rows.size(), 2u);
    EXPECT_EQ(whole[0].rows[0], (orvane::Row{Cell(), Cell::integer(1)}));
}

// A workbook's hidden and very hidden sheets are listed as hidden, whether
// listed alone or read with their rows; the others are not.
TEST_F(XlsxReader, HiddenSheetsAreToldApart) {
    ZipFixture u;
    u.add("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>");
    u.add("_rels/.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
          "</Relationships>");
    u.add("xl/workbook.xml",
          "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
          "<sheet name=\"4月\" sheetId=\"1\" r:id=\"rId1\"/>"
          "<sheet name=\"旧データ\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
          "<sheet name=\"作業\" sheetId=\"3\" state=\"veryHidden\" r:id=\"rId3\"/>"
          "<sheet name=\"5月\" sheetId=\"4\" state=\"visible\" r:id=\"rId4\"/>"
          "</sheets></workbook>");
    QByteArray rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // Builds rId1 to rId4, matching the ids in workbook.xml, and puts the number i into A1 of
    // sheet i. The part names carry the same number, so relationship, part and content stay in
    // step.
    for (int i = 1; i <= 4; ++i) {
        rels += "<Relationship Id=\"rId" + QByteArray::number(i) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet" + QByteArray::number(i) + ".xml\"/>";
        u.add("xl/worksheets/sheet" + QString::number(i) + ".xml",
              "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
              "<row r=\"1\"><c r=\"A1\"><v>" + QByteArray::number(i) + "</v></c></row></sheetData></worksheet>");
    }
    u.add("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
    ASSERT_TRUE(u.save(path("hidden.xlsx")));

    // The two lists come from separate calls, sheet_infos and read_all, and must agree in names,
    // order and flags. An explicit state="visible" counts the same as no state at all.
    std::vector<std::pair<QString, bool>> listed, read;
    for (const orvane::SheetInfo& s : xlsx::sheet_infos(path("hidden.xlsx"))) listed.emplace_back(s.name, s.hidden);
    for (const orvane::Sheet& s : xlsx::read_all(path("hidden.xlsx"))) read.emplace_back(s.name, s.hidden);
    const std::vector<std::pair<QString, bool>> want{{"4月", false}, {"旧データ", true}, {"作業", true}, {"5月", false}};
    EXPECT_EQ(listed, want);
    EXPECT_EQ(read, want);
}

// The same in an Excel 97-2003 workbook: its second sheet's BoundSheet
// record set to hidden (1) and to very hidden (2) in a copy of a fixture.
TEST_F(XlsxReader, HiddenSheetsOfAnXlsWorkbookAreToldApart) {
    QFile src(QStringLiteral(ORVANE_TEST_DATA_DIR "/xls/chart.xls"));
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    const QByteArray bytes = src.readAll();
    // The record's visibility, kind, name length and flags, then the name in UTF-16.
    const QString second = QStringLiteral("二枚目");
    // The length is given because the text starts with a zero byte and would otherwise be taken as
    // empty. For this name of three characters the pattern is 00 00 03 01 and then six bytes of
    // UTF-16, ten in all.
    QByteArray record("\x00\x00", 2);
    record += char(second.size());
    record += '\x01';
    record += QByteArray(reinterpret_cast<const char*>(second.utf16()), second.size() * 2);
    const qsizetype at = bytes.indexOf(record);
    // Exactly one match is required. The pattern starts at the visibility byte, so its position is
    // the byte to patch, and a second match would leave it open which one belongs to the sheet.
    ASSERT_GE(at, 0);
    ASSERT_EQ(bytes.indexOf(record, at + 1), -1);
    // State 0 leaves the copy as it was and serves as the control; 1 and 2 must both read as
    // hidden. One byte is changed in place, so no offset in the file moves.
    for (const char state : {'\x00', '\x01', '\x02'}) {
        QByteArray copy = bytes;
        copy[at] = state;
        write_file("hidden.xls", copy);
        std::vector<std::pair<QString, bool>> read;
        for (const orvane::Sheet& s : orvane::xls::read_all(path("hidden.xls"))) read.emplace_back(s.name, s.hidden);
        const std::vector<std::pair<QString, bool>> want{{"明細", false}, {"グラフ", false}, {second, state != 0}};
        EXPECT_EQ(read, want) << int(state);
    }
}

namespace {

// A sheet of `rows` rows and the rows it holds: a number and two inline
// strings each, the first of thousands of texts, some met again, the second
// of a few, escaped.
QByteArray long_sheet(int rows, std::vector<orvane::Row>& want) {
    QByteArray data;
    for (int i = 0; i < rows; ++i) {
        // With 6000 rows, 4500 texts are new and the last 1500 rows repeat texts 0 to 1499, so a
        // reader that shares equal strings must give the right one after thousands of others.
        const int text = i % 4500;
        // Each arg() fills every place of the lowest number left, so %1 sets the row number in all
        // four references at once and the calls must keep this order. For i = 4501 the row is 4502
        // with the value 31507, 摘要1 and 区分0.
        data += QStringLiteral("<row r=\"%1\"><c r=\"A%1\"><v>%2</v></c><c r=\"B%1\" t=\"inlineStr\"><is><t>摘要%3 ﾃｽﾄ</t>"
                               "</is></c><c r=\"C%1\" t=\"inlineStr\"><is><t>区分%4_x000D_</t></is></c></row>")
                    .arg(i + 1)
                    .arg(i * 7)
                    .arg(text)
                    .arg(i % 7)
                    .toUtf8();
        // Appended without clearing, so want has to be empty on entry. The escaped _x000D_ of the
        // XML is expected back as a real carriage return.
        want.push_back({Cell::integer(i * 7), Cell::text(QStringLiteral("摘要%1 ﾃｽﾄ").arg(text)),
                        Cell::text(QStringLiteral("区分%1\r").arg(i % 7))});
    }
    return data;
}

// The four bytes of `v`, little-endian, as a zip stores them.
QByteArray le32_of(quint32 v) {
    QByteArray b(4, 0);
    // Writes the low byte first whatever the machine's own order: 0x12345678 becomes 78 56 34 12.
    qToLittleEndian(v, b.data());
    return b;
}

}  // namespace

// A sheet part of many inflated chunks reads alike whole and row by row; one
// whose check fails at its end gives its rows, then the failure; one whose
// compressed data break in the middle is refused.
TEST_F(XlsxReader, LongSheetPartReadsWholeAndFailsWhereItBreaks) {
    std::vector<orvane::Row> want;
    const QByteArray data = long_sheet(6000, want);
    // Must equal, byte for byte, the sheet part that ZipFixture::workbook builds around the rows.
    // The checksum and the compressed bytes searched for below are computed from this copy, and
    // the assertions on them fail if the fixture's wrapper changes.
    const QByteArray sheet_xml =
        "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        + data + "</sheetData></worksheet>";
    ASSERT_GT(sheet_xml.size(), 8 * 65536);
    const QByteArray good = ZipFixture::workbook(data).bytes();
    write_file("long.xlsx", good);
    EXPECT_EQ(xlsx::read_all(path("long.xlsx")).at(0).rows, want);
    EXPECT_EQ(read_by_rows(path("long.xlsx")).at(0).rows, want);

    const QByteArray crc = le32_of(orvane::test::crc32_of(sheet_xml));
    ASSERT_EQ(good.count(crc), 2);  // the local header and the directory
    QByteArray bad_crc = good;
    // Flips the lowest bit of the checksum in both places, so the header and the directory still
    // agree with each other and only the data contradict them.
    bad_crc.replace(crc, le32_of(orvane::test::crc32_of(sheet_xml) ^ 1u));
    write_file("crc.xlsx", bad_crc);
    const QString broken = QStringLiteral("Excelファイルが壊れています（xl/worksheets/sheet1.xml）");
    EXPECT_TRUE(error_of([&] { xlsx::read_all(path("crc.xlsx")); }).startsWith(broken));
    // The checksum can be compared only once the last byte is inflated, so reading by rows
    // delivers all 6000 rows and then fails. Code that uses RowReader must therefore be ready to
    // drop what it has taken when read() throws.
    std::vector<orvane::Row> before;
    EXPECT_TRUE(error_of([&] {
                    xlsx::RowReader reader(path("crc.xlsx"));
                    reader.read(0, [&](orvane::Row&& r) { before.push_back(std::move(r)); });
                }).startsWith(broken));
    EXPECT_EQ(before, want);

    // Deflate data cut in the middle of the part.
    const QByteArray body = qCompress(sheet_xml, 9).mid(6);
    // qCompress puts a four-byte length and a two-byte zlib header before the deflate data, and
    // mid(6) drops both. The first 64 bytes then locate the part in the archive, provided the
    // fixture compresses alike; the assertion stops the test if they are not found.
    const qsizetype at = good.indexOf(body.left(64));
    ASSERT_GT(at, 0);
    QByteArray cut = good;
    // Overwrites 16 bytes about halfway through the compressed part. The archive keeps its size
    // and directory, so the zip opens normally and the failure has to come from inflating or
    // parsing the part.
    for (qsizetype i = at + body.size() / 2; i < at + body.size() / 2 + 16; ++i) cut[i] = char(0xFF);
    write_file("cut.xlsx", cut);
    EXPECT_TRUE(error_of([&] { xlsx::read_all(path("cut.xlsx")); }).startsWith(broken));
}
