#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/statement_stream.h"
#include "orvane/platform/xlsx_reader.h"
#include "orvane/platform/cp932.h"
#include "tests/platform/zip_fixture.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifdef ORVANE_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

using orvane::Cell;
using orvane::ReadError;
using tabrel::ExcelImporter;

namespace {

std::optional<QDate> D(int y, int m, int d) { return QDate(y, m, d); }
const std::optional<QDate> none;

TEST(ParseDate, TextForms) {
    const struct {
        const char* text;
        std::optional<QDate> date;
    } cases[] = {
        {"2025/4/1", D(2025, 4, 1)},
        {"2025-04-01", D(2025, 4, 1)},
        {"2025年4月1日", D(2025, 4, 1)},
        {"04/05/2025", D(2025, 4, 5)},
        {"13/05/2025", D(2025, 5, 13)},
        {"2025/04/01 10:30:00", D(2025, 4, 1)},
        {"2025/04/01   10:30:00", D(2025, 4, 1)},
        {"2025-04-01T10:30:00", D(2025, 4, 1)},
        {"2025-04-01 10:30:00", D(2025, 4, 1)},
        {"2025/04/01 10:30", D(2025, 4, 1)},
        {"2025-04-01 10:30", D(2025, 4, 1)},
        {"2025-04-01T10:30", D(2025, 4, 1)},
        {"2025/04/01 25:00", none},
        {"  2025/4/1  ", D(2025, 4, 1)},
        {"２０２５／０４／０１", D(2025, 4, 1)},
        {"2025.04.01", D(2025, 4, 1)},  // through the eight digits
        {"2025.4.1", none},
        {"25/04/01", D(2025, 4, 1)},  // two-digit years are 20YY
        {"2025/2/30", none},
        {"2024/2/29", D(2024, 2, 29)},
        {"20250401", D(2025, 4, 1)},
        {"2025年04月01日(火)", D(2025, 4, 1)},  // eight digits remain
        {"20251301", none},
        {"令和7年4月1日", D(2025, 4, 1)},
        {"令和 7 年 4 月 1 日", D(2025, 4, 1)},
        {"令和７年４月１日", D(2025, 4, 1)},
        {"R7.4.1", D(2025, 4, 1)},
        {"r7-4-1", D(2025, 4, 1)},
        {"H30/3/31", D(2018, 3, 31)},
        {"H30年3月31日", D(2018, 3, 31)},
        {"平成31年4月30日", D(2019, 4, 30)},
        {"昭和64年1月7日", D(1989, 1, 7)},
        {"S50.1.1 入金", D(1975, 1, 1)},  // anything may follow an era date
        {"令和7年2月30日", none},
        {"令和元年5月1日", none},
        {"振込 ｶ)ﾃｽﾄ", none},
        {"", none},
        {"   ", none},
    };
    for (const auto& c : cases) EXPECT_EQ(tabrel::parse_date(QString::fromUtf8(c.text)), c.date) << c.text;
}

TEST(ParseDate, CellValues) {
    EXPECT_EQ(tabrel::parse_date(Cell()), none);
    EXPECT_EQ(tabrel::parse_date(Cell::date({2025, 4, 1})), D(2025, 4, 1));
    EXPECT_EQ(tabrel::parse_date(Cell::date_time({{2025, 4, 1}, {23, 59}})), D(2025, 4, 1));
    EXPECT_EQ(tabrel::parse_date(Cell::integer(20250401)), D(2025, 4, 1));
    EXPECT_EQ(tabrel::parse_date(Cell::integer(45748)), none);  // a serial without a date format
    EXPECT_EQ(tabrel::parse_date(Cell::real(20250401.0)), none);
    EXPECT_EQ(tabrel::parse_date(Cell::time({10, 30})), none);
    EXPECT_EQ(tabrel::_parse_wareki(QStringLiteral("x令和7年4月1日")), none);  // only at the start
}

TEST(ParseAmount, ReadAndUnreadForms) {
    const struct {
        const char* text;
        double value;
        bool readable;
    } cases[] = {
        {"1234", 1234, true},
        {"1,234", 1234, true},
        {"¥1,234", 1234, true},
        {"￥1,234", 1234, true},
        {" 1 234 ", 1234, true},
        {"1\u3000234", 1234, true},
        {"-500", -500, true},
        {"+500", 500, true},
        {"1234.5", 1234.5, true},
        {".5", 0.5, true},
        {"１２３４", 1234, true},
        {"１２３４．５", 1234.5, true},
        {"", 0, true},
        {"  ", 0, true},
        {"0", 0, true},
        // the forms banks write
        {"１，２３４", 1234, true},
        {"(500)", -500, true},
        {"△500", -500, true},
        {"▲500", -500, true},
        {"500円", 500, true},
        {"－500", -500, true},
        {"500-", -500, true},
        {"\\500", 0, false},  // the yen sign of code page 932 only in such a file
        {"-", 0, false},
        {"1e3", 0, false},
        {"nan", 0, false},
        {"inf", 0, false},
        {"0x10", 0, false},
        {"1_000", 0, false},
        {"1.2.3", 0, false},
        {"+-1", 0, false},
    };
    for (const auto& c : cases) {
        const QString s = QString::fromUtf8(c.text);
        EXPECT_EQ(tabrel::parse_amount(s), c.value) << c.text;
        EXPECT_EQ(tabrel::parse_amount(Cell::text(s)), c.value) << c.text;
        EXPECT_EQ(tabrel::amount_unreadable(Cell::text(s)), !c.readable) << c.text;
    }
    EXPECT_EQ(tabrel::parse_amount(Cell::integer(-3)), -3);
    EXPECT_EQ(tabrel::parse_amount(Cell::real(2.5)), 2.5);
    EXPECT_EQ(tabrel::parse_amount(Cell()), 0);
    EXPECT_FALSE(tabrel::amount_unreadable(Cell()));
    EXPECT_TRUE(tabrel::amount_unreadable(Cell::date({2025, 4, 1})));
    EXPECT_EQ(tabrel::unread_amount_note(0), QString());
    EXPECT_EQ(tabrel::unread_amount_note(3), QStringLiteral("金額を読めない行: 3 行（取込されません）"));
}

TEST(ParseSheetNameDate, Forms) {
    orvane::test::FixedClock clock;
    clock.date = QDate(2031, 1, 15);
    orvane::set_clock(&clock);
    const struct {
        const char* name;
        const char* date;
    } cases[] = {
        {"20260320", "2026/03/20"},
        {"２０２６０３２０", "2026/03/20"},
        {"20261340", ""},  // not a date, and no other form applies
        {"2025年4月", "2025/04/01"},
        {"明細2025年 12月分", "2025/12/01"},
        {"2025-04", "2025/04/01"},
        {"2025/4", "2025/04/01"},
        {"2025-04-15", "2025/04/01"},
        {"Apr 2025", "2025/04/01"},
        {"sheet APRIL 2025", "2025/04/01"},
        {"2025 April", "2025/04/01"},
        {"2025 Sept", ""},
        {"04月分", "2031/04/01"},
        {"2025年13月", "2025/13/01"},
        {"Sheet1", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tabrel::_parse_sheet_name_date(QString::fromUtf8(c.name)), QString::fromUtf8(c.date)) << c.name;
    orvane::set_clock(nullptr);
}

TEST(AutoDetectDateCol, EightyPercentOfTheFirstFiveDataRows) {
    auto rows_with = [](int dates) {
        tabrel::Rows rows;
        rows.push_back({Cell::text("摘要"), Cell::text("日付")});
        for (int i = 0; i < 5; ++i) {
            const bool is_date = i < dates;
            rows.push_back({Cell::text("振込"), i == 4 && dates == 3 ? Cell() : is_date ? Cell::text("2025/4/1")
                                                                                        : Cell::integer(1000)});
        }
        rows.push_back({Cell(), Cell::integer(5)});  // beyond the five rows: not looked at
        return rows;
    };
    EXPECT_EQ(ExcelImporter::_auto_detect_date_col(rows_with(3), 1), -1);  // 3 of 4 = 75 %
    EXPECT_EQ(ExcelImporter::_auto_detect_date_col(rows_with(4), 1), 1);   // 4 of 5
    EXPECT_EQ(ExcelImporter::_auto_detect_date_col(rows_with(3), -3),  // a negative header count is 0
              ExcelImporter::_auto_detect_date_col(rows_with(3), 0));
    EXPECT_EQ(ExcelImporter::_auto_detect_date_col(rows_with(4), 9), -1);
    tabrel::Rows leftmost = {{Cell::date({2025, 4, 1}), Cell::text("2025/4/2")}};
    EXPECT_EQ(ExcelImporter::_auto_detect_date_col(leftmost, 0), 0);
}

class StatementFiles : public orvane::test::TestEnv {
protected:
    QStringList texts(const tabrel::Row& row) {
        QStringList out;
        for (const Cell& c : row) out << c.to_text();
        return out;
    }
    template <class F>
    QString error_of(F&& f) {
        try {
            f();
        } catch (const ReadError& e) {
            return e.message();
        }
        ADD_FAILURE() << "no ReadError";
        return {};
    }
};

TEST_F(StatementFiles, CsvEncodingsAndDelimiters) {
    const QString body = QStringLiteral("日付,摘要,金額\r\n2025/4/1,\"ｶ)ﾃｽﾄ\n振込\",\"1,234\"\r\n");
    const QString cp = write_file("明細.csv", orvane::cp932::encode(body));
    const QString bom = write_file("bom.csv", QByteArray("\xEF\xBB\xBF") + body.toUtf8());
    const QString plain = write_file("plain.csv", body.toUtf8());
    for (const QString& f : {cp, bom, plain}) {
        const auto rows = ExcelImporter::_load_csv(f);
        ASSERT_EQ(rows.size(), 2u) << f.toStdString();
        EXPECT_EQ(texts(rows[0]), (QStringList{"日付", "摘要", "金額"}));
        EXPECT_EQ(texts(rows[1]), (QStringList{"2025/4/1", "ｶ)ﾃｽﾄ\n振込", "1,234"}));
        EXPECT_EQ(rows[0][0].kind(), Cell::Kind::Text);
    }
    const auto sheets = ExcelImporter::_load_excel_all_sheets(cp);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "明細");
    EXPECT_EQ(ExcelImporter::load_file(cp).size(), 2u);

    // Nothing to split at: one field per line; an empty line is an empty row.
    const auto single = ExcelImporter::_load_csv(write_file("a.txt", "\"a,b\"\n\n\"c\td\"\n"));
    ASSERT_EQ(single.size(), 3u);
    EXPECT_EQ(texts(single[0]), QStringList{"a,b"});
    EXPECT_TRUE(single[1].empty());
    EXPECT_EQ(texts(single[2]), QStringList{"c\td"});
    const auto tabs = ExcelImporter::_load_csv(write_file("t.txt", orvane::cp932::encode(QStringLiteral("日付\t金額\n4/1\t1,000\n"))));
    EXPECT_EQ(texts(tabs.at(1)), (QStringList{"4/1", "1,000"}));
    EXPECT_TRUE(ExcelImporter::_load_csv(write_file("empty.csv", "")).empty());
}

TEST_F(StatementFiles, BinaryOrForeignTextIsRefused) {
    QByteArray binary;
    for (int i = 0; i < 4096; ++i) binary += char((i * 37) & 0xFF);
    QByteArray utf16;
    for (QChar c : QStringLiteral("a,b\n1,2\n")) utf16 += char(c.unicode()), utf16 += '\0';
    for (const QByteArray& bytes : {binary, utf16}) {
        const QString f = write_file("bin.csv", bytes);
        EXPECT_EQ(error_of([&] { ExcelImporter::_load_excel_all_sheets(f); }),
                  QStringLiteral("ファイルの文字コード判定に失敗しました（UTF-8/Shift-JIS以外の可能性があります）"));
    }
    EXPECT_EQ(error_of([&] { ExcelImporter::load_file(write_file("x.PDF", "%PDF")); }),
              QStringLiteral("未対応のファイル形式: .pdf"));
    EXPECT_TRUE(error_of([&] { ExcelImporter::_load_excel_all_sheets(path("missing.xlsx")); }).contains("missing.xlsx"));
    EXPECT_TRUE(error_of([&] { ExcelImporter::_load_excel_all_sheets(write_file("t.xlsx", "text")); })
                    .startsWith("Excelファイル"));
}

// Past the first piece the file's text is checked as it is read: a bad byte
// anywhere still refuses the file, the encoding is the whole file's, and the
// digest is of the bytes the rows were read from, asked before, after or
// after a stopped read.
TEST_F(StatementFiles, LongTextsKeepTheirEncodingCheckAndDigest) {
    const QByteArray ascii_rows = QByteArray("2025/4/1,100,plain row\r\n").repeated(12000);  // 300 KB
    const QByteArray kana = orvane::cp932::encode(QStringLiteral("2025/4/2,200,ﾌﾘｺﾐ ｶ)ﾃｽﾄ\r\n"));
    const QByteArray head = orvane::cp932::encode(QStringLiteral("日付,金額,摘要\r\n"));
    const QByteArray bad = "2025/4/3,300,\x81\x0a\r\n";  // a lead byte without its trail byte
    const struct {
        const char* name;
        QByteArray bytes;
        bool refused;
        bool yen;  // read as code page 932 (or ASCII)
        int rows;
    } cases[] = {
        {"cp932.csv", head + ascii_rows + kana, false, true, 12002},
        {"bad_late.csv", head + ascii_rows + bad + kana, true, true, 0},
        {"bad_first.csv", head + bad + ascii_rows, true, true, 0},
        {"utf8_late.csv", ascii_rows + QStringLiteral("2025/4/2,200,日本語\r\n").toUtf8(), false, false, 12001},
        {"cp932_late.csv", ascii_rows + kana + ascii_rows, false, true, 24001},
        {"cut_at_end.csv", head + ascii_rows + "\x82", true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString f = write_file(c.name, c.bytes);
        const QString want = tabrel::file_sha256(f);
        int rows = 0;
        bool yen = false;
        // Refused by the pass that opens the file or by the reading.
        const QString error = [&]() -> QString {
            try {
                tabrel::StatementStream stream(f);
                yen = stream.backslash_is_yen();
                stream.read(0, [&](tabrel::Rows& block) { rows += int(block.size()); });
                EXPECT_EQ(stream.sha256(), want);
            } catch (const ReadError& e) {
                return e.message();
            }
            return {};
        }();
        if (c.refused) {
            EXPECT_EQ(error, QStringLiteral("ファイルの文字コード判定に失敗しました（UTF-8/Shift-JIS以外の可能性があります）"));
            continue;
        }
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(yen, c.yen);
        tabrel::StatementStream early(f);
        EXPECT_EQ(early.sha256(), want);  // before any read
        // A read stopped after its first block leaves no digest of a part.
        std::atomic<bool> stop{false};
        tabrel::StatementStream::Options o;
        o.stop = &stop;
        tabrel::StatementStream stopped(f, o);
        EXPECT_THROW(stopped.read(0, [&](tabrel::Rows&) { stop = true; }), tabrel::ImportStopped);
        stop = false;
        EXPECT_EQ(stopped.sha256(), want);
    }
}

// A workbook's rows come in blocks read a few ahead of the caller: the rows
// of the whole sheet in order; the caller's failure or a stop ends the
// reading at the block it came in; a failure of the file comes after the
// blocks before it.
TEST_F(StatementFiles, WorkbookRowsComeInOrderAndEndWithTheCaller) {
    QByteArray data;
    for (int i = 0; i < 3000; ++i)
        data += QStringLiteral("<row r=\"%1\"><c r=\"A%1\"><v>%1</v></c><c r=\"B%1\" t=\"inlineStr\"><is><t>行%1</t>"
                               "</is></c></row>")
                    .arg(i + 1)
                    .toUtf8();
    orvane::test::ZipFixture z = orvane::test::ZipFixture::workbook(data);
    ASSERT_TRUE(z.save(path("rows.xlsx")));
    const std::vector<tabrel::Row> whole = orvane::xlsx::read_all(path("rows.xlsx")).at(0).rows;
    ASSERT_EQ(whole.size(), 3000u);

    std::vector<tabrel::Row> got;
    std::vector<size_t> sizes;
    tabrel::StatementStream stream(path("rows.xlsx"));
    stream.read(0, [&](tabrel::Rows& block) {
        // A slow first block lets the reading run ahead, so that several wait.
        if (sizes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sizes.push_back(block.size());
        for (tabrel::Row& r : block) got.push_back(std::move(r));
    });
    EXPECT_EQ(got, whole);
    ASSERT_EQ(sizes.size(), 12u);
    EXPECT_EQ(sizes.front(), size_t(tabrel::StatementStream::kBlockRows));

    int blocks = 0;
    tabrel::StatementStream failing(path("rows.xlsx"));
    EXPECT_THROW(failing.read(0, [&](tabrel::Rows&) { ++blocks, throw std::runtime_error("caller"); }),
                 std::runtime_error);
    EXPECT_EQ(blocks, 1);
    std::atomic<bool> stop{false};
    tabrel::StatementStream::Options o;
    o.stop = &stop;
    tabrel::StatementStream stopped(path("rows.xlsx"), o);
    blocks = 0;
    EXPECT_THROW(stopped.read(0, [&](tabrel::Rows&) { ++blocks, stop = true; }), tabrel::ImportStopped);
    EXPECT_EQ(blocks, 1);

    // The sheet part's check fails at its end.
    const QByteArray sheet_xml =
        "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        + data + "</sheetData></worksheet>";
    QByteArray crc(4, 0), other(4, 0);
    qToLittleEndian(orvane::test::crc32_of(sheet_xml), crc.data());
    qToLittleEndian(orvane::test::crc32_of(sheet_xml) ^ 1u, other.data());
    QByteArray bad = z.bytes();
    ASSERT_EQ(bad.count(crc), 2);
    bad.replace(crc, other);
    const QString bad_file = write_file("crc.xlsx", bad);
    size_t before = 0;
    const QString error = error_of([&] {
        tabrel::StatementStream s(bad_file);
        s.read(0, [&](tabrel::Rows& block) { before += block.size(); });
    });
    EXPECT_TRUE(error.startsWith(QStringLiteral("Excelファイルが壊れています（xl/worksheets/sheet1.xml）")))
        << error.toStdString();
    // Every whole block came first; the short last one only follows a sheet that ended well.
    EXPECT_EQ(before, 11u * tabrel::StatementStream::kBlockRows);
}

TEST_F(StatementFiles, WorkbookWithoutWorksheetsGivesSheet1) {
    orvane::test::ZipFixture z;
    z.add("xl/workbook.xml", "<workbook><sheets/></workbook>");
    ASSERT_TRUE(z.save(path("none.xlsx")));
    const auto sheets = ExcelImporter::_load_excel_all_sheets(path("none.xlsx"));
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Sheet1");
    EXPECT_TRUE(sheets[0].rows.empty());
}

#ifdef ORVANE_HAVE_XLSXWRITER
TEST_F(StatementFiles, WorkbookSheetsAndCellTexts) {
    const QString file = path("card.xlsm");  // the suffix does not matter to the reader
    lxw_workbook* wb = workbook_new(file.toUtf8().constData());
    lxw_format* date_fmt = workbook_add_format(wb);
    format_set_num_format(date_fmt, "yyyy\"年\"m\"月\"d\"日\"");
    lxw_worksheet* ws = workbook_add_worksheet(wb, "2025年4月");
    worksheet_write_string(ws, 0, 0, "利用日", nullptr);
    worksheet_write_string(ws, 0, 1, "金額", nullptr);
    lxw_datetime d = {2025, 4, 3, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 0, &d, date_fmt);
    worksheet_write_number(ws, 1, 1, 1500, nullptr);
    worksheet_write_formula_num(ws, 1, 2, "=B2*1.1", nullptr, 1650.5);
    lxw_worksheet* ws2 = workbook_add_worksheet(wb, "Sheet2");
    worksheet_write_string(ws2, 0, 0, "△500", nullptr);
    worksheet_write_string(ws2, 0, 1, "abc", nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    const auto sheets = ExcelImporter::_load_excel_all_sheets(file);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name, "2025年4月");
    EXPECT_EQ(tabrel::_parse_sheet_name_date(sheets[0].name), "2025/04/01");
    EXPECT_EQ(tabrel::_parse_sheet_name_date(sheets[1].name), "");
    const auto& rows = sheets[0].rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(texts(rows[1]), (QStringList{"2025-04-03", "1500", "1650.5"}));
    EXPECT_EQ(tabrel::parse_date(rows[1][0]), D(2025, 4, 3));
    EXPECT_EQ(tabrel::parse_amount(rows[1][1]), 1500);
    EXPECT_EQ(ExcelImporter::_auto_detect_date_col(rows, 1), 0);
    EXPECT_EQ(tabrel::parse_amount(sheets[1].rows.at(0).at(0)), -500);
    EXPECT_TRUE(tabrel::amount_unreadable(sheets[1].rows.at(0).at(1)));
    EXPECT_EQ(ExcelImporter::_load_excel(file).size(), 2u);
}
#endif

}  // namespace
