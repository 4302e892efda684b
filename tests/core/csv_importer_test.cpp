/*
 * Takes the importer from bytes on disk to finished records. read_file turns a delimited file or
 * workbook into rows of strings, analyze_structure asks a chat model which column holds what, and
 * the extractors turn rows plus that mapping into credit, bank, receipt or payroll records. The
 * mapping is a JSON object whose absent keys take defaults, so the extractor tests write it by
 * hand or pass {}. The chat model is a fake HTTP server whose last request can be read back.
 * Reading fails with ReadError, mapping and request with CsvImportError.
 */
#include "orvane/core/csv_importer.h"

#include "orvane/core/ai_client.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sheet.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

using namespace orvane;
using test::FakeHttpServer;
using test::FakeReply;

namespace {

const QString kChat = QStringLiteral("/v1/chat/completions");

// Text that is no JSON object comes out as an empty mapping without an error, so a typo in a
// test's JSON would quietly test the defaults.
ColumnMapping mapping(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }


class CsvImporterTest : public test::TestEnv {};

// ---- reading ---------------------------------------------------------------

TEST_F(CsvImporterTest, DelimitedFilesDecodeAndSplitAlike) {
    // Mixes what a plain split at commas and line ends would get wrong: CRLF after the header and
    // bare LF elsewhere, a delimiter inside quotes, a doubled quote standing for one, and a line
    // break inside a cell. Its four line breaks make three rows.
    const QString text = QStringLiteral(
        "日付,店名,金額\r\n"
        "2024/05/01,\"山田商店, 本店\",\"1,200\"\n"
        "2024/05/02,\"言う\"\"だけ\"\"\",\"二行\n目\"\n");
    const CsvRows expected{{"日付", "店名", "金額"},
                           {"2024/05/01", "山田商店, 本店", "1,200"},
                           {"2024/05/02", "言う\"だけ\"", "二行\n目"}};
    // The byte order mark must be dropped, or the first cell would start with U+FEFF and differ
    // from 日付.
    const QString utf8 = write_file("a.csv", "\xEF\xBB\xBF" + text.toUtf8());
    const QString sjis = write_file("b.csv", cp932::encode(text));
    const QString txt = write_file("c.txt", cp932::encode(text));
    EXPECT_EQ(read_file(utf8), expected);
    EXPECT_EQ(read_file(sjis), expected);
    EXPECT_EQ(read_file(txt), expected);

    QString tabbed = text;
    // Replaces the commas inside quotes too, so a quoted tab has to survive as cell content:
    // "1,200" becomes one cell holding 1, a tab and 200. The upper-case extension below must
    // select the tab just as a lower-case one does.
    tabbed.replace(u',', u'\t');
    const CsvRows by_tab = read_file(write_file("d.TSV", tabbed.toUtf8()));
    ASSERT_EQ(by_tab.size(), 3);
    EXPECT_EQ(by_tab[1], (QStringList{"2024/05/01", "山田商店\t 本店", "1\t200"}));
    // A .tsv holding commas is not split at them.
    EXPECT_EQ(read_file(write_file("e.tsv", "a,b\n")), (CsvRows{{"a,b"}}));
}

TEST_F(CsvImporterTest, UndecodableTextGivesNoRowsAndAMissingFileIsReported) {
    // 0x81 0x20 is no character in either encoding.
    EXPECT_TRUE(read_file(write_file("bad.csv", "a,b\n\x81\x20,c\n")).isEmpty());
    // Undecodable text gives an empty result while a missing file throws, so a caller has to
    // handle both.
    EXPECT_THROW(read_file(path("none.csv")), ReadError);
}

TEST_F(CsvImporterTest, WorkbookIsReadFromItsActiveSheet) {
    const QString file = path("book.xlsx");
    lxw_workbook* wb = workbook_new(file.toUtf8().constData());
    lxw_format* date_fmt = workbook_add_format(wb);
    format_set_num_format(date_fmt, "yyyy/mm/dd");
    // Exists to be passed over: reading the first sheet instead of the active one would return
    // this single cell.
    lxw_worksheet* first = workbook_add_worksheet(wb, "表紙");
    worksheet_write_string(first, 0, 0, "not this one", nullptr);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "明細");
    worksheet_write_string(ws, 0, 0, "  日付 ", nullptr);
    worksheet_write_string(ws, 0, 1, "金額", nullptr);
    lxw_datetime d{2024, 5, 1, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 0, &d, date_fmt);
    worksheet_write_number(ws, 1, 1, 1200, nullptr);
    // A numeric zero and a FALSE both come back as empty text, so after reading they cannot be
    // told from a blank cell.
    worksheet_write_number(ws, 1, 2, 0, nullptr);
    worksheet_write_boolean(ws, 1, 3, 0, nullptr);
    worksheet_write_number(ws, 1, 4, 1234.5, nullptr);
    // xlsxwriter does not calculate formulas. The last argument is the result it stores beside the
    // formula, and the reader returns that stored 2400.
    worksheet_write_formula_num(ws, 1, 5, "=B2*2", nullptr, 2400);
    // Without this call the first sheet would stay the active one.
    worksheet_activate(ws);
    // The workbook is completed on disk by closing it, so this has to come before read_file. It
    // also frees wb and the sheets and formats that belong to it.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    const CsvRows rows = read_file(file);
    ASSERT_EQ(rows.size(), 2);
    // The header keeps its own length of two although the next row has six cells, so rows may
    // differ in width and extractors must cope with short ones.
    EXPECT_EQ(rows[0], (QStringList{"日付", "金額"}));
    // The date does not follow the cell's yyyy/mm/dd display format and gains a time part; 1200 is
    // written without decimals while 1234.5 keeps its own.
    EXPECT_EQ(rows[1], (QStringList{"2024-05-01 00:00:00", "1200", "", "", "1234.5", "2400"}));
}

TEST_F(CsvImporterTest, UnreadableWorkbooksAreReported) {
    // Starts with the zip signature an .xlsx has, but no archive follows, so looking at the first
    // bytes alone would accept it.
    EXPECT_THROW(read_file(write_file("cut.xlsx", "PK\x03\x04 broken")), ReadError);
    // An Excel 97-2003 file carries the OLE compound-file signature.
    const QString old = write_file("old.xls", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(512, '\0'));
    try {
        read_file(old);
        FAIL() << "no error";
    } catch (const ReadError& e) {
        // The message has to name .xlsx, the format the user can save as instead, hence the catch
        // block rather than EXPECT_THROW.
        EXPECT_TRUE(e.message().contains(".xlsx")) << e.message().toStdString();
    }
}

TEST_F(CsvImporterTest, PreviewTextQuotesCellsWithoutEscaping) {
    const CsvRows rows{{"a", "b\"c"}, {}, {"x"}};
    // A quote inside a cell stays single, so this text cannot be parsed back as CSV. An empty row
    // still gets its label, which keeps the numbers equal to the positions in the list, and no
    // line break follows the last row.
    EXPECT_EQ(to_preview_text(rows), "row0: \"a\",\"b\"c\"\nrow1: \nrow2: \"x\"");
    EXPECT_EQ(to_preview_text(rows, 1), "row0: \"a\",\"b\"c\"");
}

// ---- extractors ------------------------------------------------------------

TEST_F(CsvImporterTest, NumberRuleOfTheAmountCell) {
    struct Case {
        const char* cell;
        double amount;  // 0: the row is skipped
    };
    // Each cell stands alone in its column, so a minus sign makes it a column of minus signs only
    // and -1,200 is expected as 1200. Full-width digits, the minus signs U+2212 and U+FF0D and
    // ideographic spaces are accepted, and blanks between digits are dropped. A full-width comma,
    // an exponent, hexadecimal, an underscore or a doubled sign makes the cell no number.
    const Case cases[] = {
        {"1,200円", 1200}, {"-1,200", 1200}, {"abc", 0},     {"１，２００", 0},   {"１２００", 1200},
        {"−3,000", 3000},  {"－500", 500},   {" 1 2 ", 12}, {"12.5", 12.5},     {".5", 0.5},
        {"+7", 7},         {"1e3", 0},       {"nan", 0},    {"inf", 0},         {"0x1F", 0},
        {"1_000", 0},      {"", 0},          {"--5", 0},    {"\u30005\u3000", 5},
    };
    for (const Case& c : cases) {
        const CsvRows rows{{"2024/05/01", "店", QString::fromUtf8(c.cell)}};
        // header_rows must be 0 here, because the default of one header row would skip the single
        // row.
        const QList<RowRecord> out = extract_credit(rows, mapping(R"({"header_rows":0})"));
        if (c.amount == 0) {
            EXPECT_TRUE(out.isEmpty()) << c.cell;
        } else {
            ASSERT_EQ(out.size(), 1) << c.cell;
            EXPECT_DOUBLE_EQ(out[0].value("amount").toDouble(), c.amount) << c.cell;
        }
    }
}

TEST_F(CsvImporterTest, CreditRecordsSkipHeaderBlankAndZeroRows) {
    // One row for each reason to be left out: the header, blanks only, an amount of zero, and a
    // row too short to reach the amount column. The コンビニ row alone comes through.
    const CsvRows rows{{"利用日", "利用先", "金額"},
                       {" 2024/05/01 ", " コンビニ ", "500"},
                       {"", " ", ""},
                       {"2024/05/02", "返金", "0"},
                       {"2024/05/03", "書店"}};
    const QList<RowRecord> out = extract_credit(rows, {});
    ASSERT_EQ(out.size(), 1);
    // Cells are trimmed, the payee is copied into tekiyo, and fields without a source column are
    // present as empty text instead of being absent. Comparing the whole record also catches a
    // surplus or misspelt key.
    const RowRecord want{{"use_date", "2024/05/01"}, {"payee", "コンビニ"}, {"content", ""}, {"amount", 500.0},
                         {"kari_kanjo", ""},         {"kari_zei", "課税仕入"}, {"tekiyo", "コンビニ"}};
    EXPECT_EQ(out[0], want);

    struct Case {
        const char* json;
        int count;
    };
    const CsvRows two{{"2024/05/01", "a", "100"}, {"2024/05/02", "b", "200"}, {"2024/05/03", "c", "300"}};
    // A negative header count acts as 0, 1e300 skips all rows instead of overflowing, and the
    // string "2" counts as the number, leaving one row of three. An amount column outside the row
    // gives no amounts and so no records, but no error.
    for (const Case& c : {Case{R"({"header_rows":0})", 3}, Case{R"({"header_rows":2})", 1},
                          Case{R"({"header_rows":-4})", 3}, Case{R"({"header_rows":1e300})", 0},
                          Case{R"({"header_rows":"2"})", 1}, Case{R"({"header_rows":0,"amount_col":-1})", 0},
                          Case{R"({"header_rows":0,"amount_col":99})", 0}})
        EXPECT_EQ(extract_credit(two, mapping(c.json)).size(), c.count) << c.json;
    // A column beyond a row's end reads as an empty cell.
    const auto far = extract_credit(two, mapping(R"({"header_rows":0,"payee_col":2147483647})"));
    // An empty payee does not drop a row; a missing amount does.
    ASSERT_EQ(far.size(), 3);
    EXPECT_EQ(far[0].value("payee").toString(), "");
}

TEST_F(CsvImporterTest, ColumnValuesThatAreNotWholeNumbersAreReported) {
    // Where header_rows is not given, its default skips the only row, yet the call must throw: a
    // mapping is checked even if no data row is left to use it. An explicit null is an error,
    // unlike an absent key.
    const CsvRows rows{{"2024/05/01", "a", "100"}};
    for (const char* json : {R"({"date_col":1.5})", R"({"date_col":null})", R"({"amount_col":"C"})",
                             R"({"header_rows":true})", R"({"payee_col":[1]})"})
        EXPECT_THROW(extract_credit(rows, mapping(json)), CsvImportError) << json;
    EXPECT_EQ(extract_credit(rows, mapping(R"({"header_rows":0,"amount_col":"２","date_col":0.0})")).size(), 1);
}

TEST_F(CsvImporterTest, BankSplitAndSignedModes) {
    // Fits the default columns: date 0, description 1, money in 2, money out 3. The last row has
    // no amount on either side and is dropped, which leaves four of five.
    const CsvRows split{{"日付", "摘要", "入金", "出金", "残高"},
                        {"2024/05/01", "振込 ヤマダ", "10,000", "", "110,000"},
                        {"2024/05/02", "電気代", "", "3,000", "107,000"},
                        {"2024/05/03", "両方", "100", "50", ""},
                        {"2024/05/04", "取消", "0", "-20", "1"},
                        {"2024/05/05", "なし", "0", "", "1"}};
    const QList<RowRecord> a = extract_bank(split, mapping(R"({"balance_col":4})"));
    ASSERT_EQ(a.size(), 4);
    const RowRecord want{{"txn_date", "2024/05/01"}, {"description", "振込 ヤマダ"}, {"direction", "in"},
                         {"amount", 10000.0},        {"balance", 110000.0},          {"kari_kanjo", ""},
                         {"kari_hojo", ""},          {"kasi_kanjo", ""},             {"kasi_hojo", ""},
                         {"kari_zei", "対象外"},     {"kasi_zei", "対象外"},         {"tekiyo", "振込 ヤマダ"}};
    EXPECT_EQ(a[0], want);
    EXPECT_EQ(a[1].value("direction"), "out");
    EXPECT_EQ(a[1].value("amount").toDouble(), 3000);
    // With both sides filled the incoming 100 wins and the outgoing 50 is ignored.
    EXPECT_EQ(a[2].value("direction"), "in");
    EXPECT_EQ(a[2].value("amount").toDouble(), 100);
    // A negative withdrawal among positive ones is a reversal: money in.
    EXPECT_EQ(a[3].value("direction"), "in");
    EXPECT_EQ(a[3].value("amount").toDouble(), 20);
    // Without a balance column the balance is 0.
    EXPECT_EQ(extract_bank(split, {})[0].value("balance").toDouble(), 0);

    const CsvRows signed_rows{{"日付", "摘要", "金額"},
                              {"2024/05/01", "引出", "−3,000"},
                              {"2024/05/02", "入金", "5,000"},
                              {"2024/05/03", "ゼロ", "0"}};
    // In signed mode the sign of one column gives the direction and the amount is stored without
    // it: −3,000 becomes out 3000. in_col points past the row's end to show that amount_col takes
    // precedence.
    const auto b = extract_bank(signed_rows, mapping(R"({"direction_mode":"signed","amount_col":2,"in_col":7})"));
    ASSERT_EQ(b.size(), 2);
    EXPECT_EQ(b[0].value("direction"), "out");
    EXPECT_EQ(b[0].value("amount").toDouble(), 3000);
    EXPECT_EQ(b[1].value("direction"), "in");
    EXPECT_EQ(b[1].value("amount").toDouble(), 5000);
    // Without amount_col the in column holds the signed amount.
    EXPECT_EQ(extract_bank(signed_rows, mapping(R"({"direction_mode":"signed"})")).size(), 2);
}

TEST_F(CsvImporterTest, ReceiptAndPayrollRecords) {
    const CsvRows receipts{{"日付", "店", "金額", "科目", "メモ"}, {"2024/05/01", "文具店", "-1,100円", "消耗品費", "ペン"}};
    // category_col feeds both pred_kanjo and kari_kanjo, and memo_col goes to tekiyo2.
    const auto r = extract_receipt(receipts, mapping(R"({"category_col":3,"memo_col":4})"));
    ASSERT_EQ(r.size(), 1);
    const RowRecord want{{"receipt_date", "2024/05/01"}, {"shop_name", "文具店"}, {"amount", 1100.0},
                         {"pred_kanjo", "消耗品費"},     {"kari_kanjo", "消耗品費"}, {"tekiyo", "文具店"},
                         {"tekiyo2", "ペン"}};
    EXPECT_EQ(r[0], want);
    // Neither of the two columns has a default, so the 科目 and メモ cells are ignored unless mapped.
    const auto plain = extract_receipt(receipts, {});
    ASSERT_EQ(plain.size(), 1);
    EXPECT_EQ(plain[0].value("kari_kanjo").toString(), "");
    EXPECT_EQ(plain[0].value("tekiyo2").toString(), "");

    // Fits the default columns: name 0, then salary, social insurance, income tax, resident tax
    // and net pay in 1 to 5. The commute amount in column 6 is reached only through commute_col,
    // which is why the officer below has commute 0.0.
    const CsvRows ledger{{"氏名", "給与", "社保", "源泉", "住民税", "差引", "通勤"},
                         {"代表役員 山田", "500,000", "70,000", "20,000", "15,000", "395,000", "10,000"},
                         {"佐藤", "200,000", "-1,000", "", "", "199,000", ""},
                         {"鈴木", "", "0", "0", "0", "0", ""},
                         {"", "100,000", "0", "0", "0", "0", ""},
                         {"高橋", "-5", "0", "0", "0", "0", ""},
                         {"休職", "", "40,000", "", "", "-40,000", ""}};
    const auto p = extract_payroll(ledger, {});
    // Left out: a row without a name, and 鈴木 whose every amount is 0.
    ASSERT_EQ(p.size(), 4);
    // One amount other than 0 is enough to keep a row, whatever its sign: 高橋 has just a salary of
    // -5, 休職 a deduction and a negative net pay.
    EXPECT_EQ(p[2].value("emp_name"), "高橋");
    EXPECT_EQ(p[3].value("social_ins").toDouble(), 40000);
    EXPECT_EQ(p[3].value("net_pay").toDouble(), -40000);
    const RowRecord officer{{"emp_name", "代表役員 山田"}, {"emp_type", "officer"}, {"salary", 500000.0},
                            {"commute", 0.0},           {"social_ins", 70000.0}, {"income_tax", 20000.0},
                            {"resident_tax", 15000.0},  {"net_pay", 395000.0},   {"cash_pay", 0.0}};
    EXPECT_EQ(p[0], officer);
    // No column gives the type; it is told from the name cell, where 代表役員 山田 makes an officer.
    EXPECT_EQ(p[1].value("emp_type"), "staff");
    EXPECT_EQ(p[1].value("social_ins").toDouble(), -1000);
    EXPECT_EQ(extract_payroll(ledger, mapping(R"({"commute_col":6})"))[0].value("commute").toDouble(), 10000);
}

// A statement's closing and carried-forward rows are no transaction and no
// employee in any category; they are counted. In a column of both signs a
// negative amount is a reversal (refund, return); a column of minus signs
// only is read as amounts of its own direction.
TEST_F(CsvImporterTest, ClosingRowsAreLeftOutAndNegativeAmountsAreReversals) {
    // The entries before 合計 add up to it, 5500 - 3980 + 6235 = 7755, so the −3,980 has to stay
    // negative. A closing label may stand in the date or the payee column, and ordinary or
    // ideographic spaces within it do not matter.
    const CsvRows card{{"利用日", "利用先", "金額"},
                       {"前月繰越", "", "12,000"},
                       {"2025/06/03", "文具店", "5,500"},
                       {"2025/06/10", "文具店", "−3,980"},
                       {"2025/06/12", "書店", "6,235"},
                       {"合計", "", "7,755"},
                       {"　総 計　", "", "7,755"},
                       {"", "小計", "7,755"},
                       {"2025/06/30", "合計額", "1"}};
    int closing = 0;
    const auto c = extract_credit(card, {}, &closing);
    EXPECT_EQ(closing, 4);
    QList<double> amounts;
    for (const RowRecord& r : c) amounts << r.value("amount").toDouble();
    // This 合計額 row has a date and is kept, while the dateless ご利用 合計額 in the table below counts as
    // closing.
    EXPECT_EQ(amounts, (QList<double>{5500, -3980, 6235, 1}));  // 合計額 is a payee

    // The text before the colon in what is the category to run. closing does not include rows
    // dropped for lack of an amount: the dated 次月繰越 of the first case is left out but not counted.
    // 役員計 is counted although its amount is 0, so a zero must not hide the label. cases[2] and
    // cases[6] are used again by index after the loop, so new cases belong at the end.
    const struct {
        const char* what;
        CsvRows rows;
        const char* mapping;
        const char* key;
        QList<QVariant> values;
        int closing;
    } cases[] = {
        {"receipt: a return among expenses",
         {{"日付", "店", "金額"}, {"2025/06/01", "文具店", "1,100"}, {"2025/06/02", "文具店", "-3,980"},
          {" 合計 ", "", "-2,880"}, {"2025/06/30", "次月繰越", ""}},
         "{}", "amount", {1100.0, -3980.0}, 1},
        {"receipt: every expense written with a minus",
         {{"日付", "店", "金額"}, {"2025/06/01", "文具店", "-1,100"}, {"2025/06/02", "書店", "-550"}, {"合計", "", "-1,650"}},
         "{}", "amount", {1100.0, 550.0}, 1},
        {"payroll: the 合計 row is no employee",
         {{"氏名", "給与", "社保", "源泉", "住民税", "差引"},
          {"山田", "300,000", "45,000", "-12,000", "15,000", "252,000"},
          {"佐藤", "250,000", "37,000", "5,000", "", "208,000"},
          {"合計", "550,000", "82,000", "-7,000", "15,000", "460,000"},
          {"", "繰越", "", "", "", ""}},
         "{}", "emp_name", {"山田", "佐藤"}, 2},
        {"payroll: a total under its name column",
         {{"No", "氏名", "給与"}, {"1", "山田", "300,000"}, {"", "総合計", "300,000"}},
         R"({"name_col":1,"salary_col":2})", "emp_name", {"山田"}, 1},
        {"payroll: the subtotals of each group",
         {{"氏名", "給与"}, {"山田太郎", "300,000"}, {"常勤計", "300,000"}, {"佐藤花子", "250,000"},
          {"非常勤 計", "250,000"}, {"役員計", "0"}, {"総合計", "550,000"}},
         "{}", "emp_name", {"山田太郎", "佐藤花子"}, 4},
        {"credit: a dateless total of the month's uses",
         {{"利用日", "利用先", "金額"}, {"2025/06/03", "文具店", "3,300"}, {"", "当月ご利用合計", "3,300"},
          {"", "ご利用 合計額", "3,300"}, {"", "前月繰越高", "1,000"}},
         "{}", "amount", {3300.0}, 3},
        {"bank: withdrawals written with a minus, and the carried balance",
         {{"日付", "摘要", "入金", "出金", "残高"},
          {"2025/06/01", "前月繰越", "", "", "100,000"},
          {"前月繰越", "", "", "", "100,000"},
          {"2025/06/02", "電気代", "", "-660", "99,340"},
          {"2025/06/03", "振込", "5,000", "", "104,340"},
          {"合計", "", "5,000", "-660", ""}},
         R"({"balance_col":4})", "direction", {"out", "in"}, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const QString category = QString::fromUtf8(k.what).section(u':', 0, 0);
        int n = 0;
        const auto out = extract_rows(category, k.rows, mapping(k.mapping), &n);
        QList<QVariant> got;
        for (const RowRecord& r : out) got << r.value(QString::fromLatin1(k.key));
        EXPECT_EQ(got, k.values);
        EXPECT_EQ(n, k.closing);
    }
    // The refund of withheld tax keeps its sign; the bank's minus-only column is read as withdrawals.
    const auto ledger = extract_rows("payroll", cases[2].rows, {});
    // The column also holds positive amounts such as 15,000 in its neighbour and 5,000 in its own
    // next row; that 5,000 makes it a column of both signs.
    EXPECT_EQ(ledger[0].value("income_tax").toDouble(), -12000);
    EXPECT_EQ(extract_rows("bank", cases[6].rows, mapping(R"({"balance_col":4})"))[0].value("amount").toDouble(), 660);
}

// ---- column analysis ---------------------------------------------------------

class CsvAnalysisTest : public test::TestEnv {
protected:
    // Wraps content in a chat completion, so content is what the model says and can be broken JSON
    // while the HTTP reply stays well formed.
    void reply(const QString& content) { server.on("POST", kChat, FakeReply{200, FakeHttpServer::chat_completion(content)}); }
    // Reads the latest request, or gives an empty object when none arrived.
    QJsonObject sent() const {
        const auto reqs = server.requests();
        return reqs.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(reqs.last().body).object();
    }

    // Must stay ahead of client, whose initializer calls server.base_url(): members are
    // constructed in the order of declaration.
    FakeHttpServer server;
    AiClient client{QStringLiteral("sk-csv-test-4411"), server.base_url() + "/v1"};
    // A header and twelve data rows, more than the ten rows a prompt carries.
    CsvRows rows = [] {
        CsvRows r{{"日付", "店名", "金額"}};
        for (int i = 1; i <= 12; ++i) r << QStringList{QStringLiteral("2024/05/%1").arg(i), "店", QString::number(i * 100)};
        return r;
    }();
};

TEST_F(CsvAnalysisTest, RequestCarriesThePromptAndTenRows) {
    reply(R"({"header_rows":1,"date_col":0,"shop_col":1,"amount_col":2,"note":"見出し1行"})");
    const ColumnMapping m = analyze_structure(client, "gpt-4o", "receipt", rows);
    EXPECT_EQ(mapping_note(m), "見出し1行");
    EXPECT_EQ(extract_receipt(rows, m).size(), 12);

    const QJsonObject body = sent();
    EXPECT_EQ(body.value("model").toString(), "gpt-4o");
    // The fallback of -1 tells a missing temperature from one of 0.
    EXPECT_EQ(body.value("temperature").toDouble(-1), 0);
    EXPECT_EQ(body.value("response_format").toObject().value("type").toString(), "json_object");
    const QJsonArray msgs = body.value("messages").toArray();
    ASSERT_EQ(msgs.size(), 2);
    EXPECT_EQ(msgs[0].toObject().value("content").toString(), "あなたは会計データのCSV/Excel列構造を解析する専門家です。");
    const QString user = msgs[1].toObject().value("content").toString();
    EXPECT_TRUE(user.startsWith("このCSV/Excelは領収書または経費精算の一覧です。\n"));
    EXPECT_TRUE(user.contains("\"memo_col\":-1,\"note\":\"判断理由\"}\n\nデータ:\nrow0: \"日付\",\"店名\",\"金額\"\n"));
    // Row 9 is the tenth row counted from the header at row 0; rows 10 to 12 are not sent.
    EXPECT_TRUE(user.endsWith("row9: \"2024/05/9\",\"店\",\"900\""));

    // Covers two rules at once: this model name, written in capitals, gets no temperature field,
    // and an unknown category falls back to the credit card prompt.
    analyze_structure(client, "GPT-5-mini", "unknown", rows);
    EXPECT_FALSE(sent().contains("temperature"));
    EXPECT_TRUE(sent().value("messages").toArray()[1].toObject().value("content").toString().startsWith(
        "このCSV/Excelはクレジットカードの利用明細です。"));
}

TEST_F(CsvAnalysisTest, BrokenOrEmptyRepliesGiveTheDefaults) {
    // Prose, nothing, JSON of the wrong kind and JSON cut short are no errors; they give an empty
    // mapping, and the extractor's defaults happen to fit these rows.
    for (const char* content : {"これはJSONではありません", "", "[1,2]", "{\"header_rows\":"}) {
        reply(QString::fromUtf8(content));
        const ColumnMapping m = analyze_structure(client, "gpt-4o", "credit", rows);
        EXPECT_TRUE(m.isEmpty()) << content;
        const auto out = extract_credit(rows, m);
        ASSERT_EQ(out.size(), 12) << content;
        EXPECT_EQ(out[0].value("payee").toString(), "店");
    }
}

TEST_F(CsvAnalysisTest, OutOfRangeRepliesAreHarmless) {
    // Whole numbers out of range are no errors. -7 header rows act as 0, so the header is read as
    // data and dropped because 金額 is no amount. 4000000000 does not fit a signed 32-bit int and
    // must count as a missing column, not wrap to another index.
    reply(R"({"header_rows":-7,"date_col":-3,"payee_col":4000000000,"amount_col":2,"note":7})");
    const ColumnMapping m = analyze_structure(client, "gpt-4o", "credit", rows);
    const auto out = extract_credit(rows, m);
    ASSERT_EQ(out.size(), 12);  // the header row has no amount
    EXPECT_EQ(out[0].value("use_date").toString(), "");
    EXPECT_EQ(out[0].value("payee").toString(), "");
    EXPECT_EQ(mapping_note(m), "7");

    reply(R"({"amount_col":2.5})");
    // A fraction is reported, unlike a whole number out of range. Both calls sit in one
    // expectation, so either may be the one that throws.
    EXPECT_THROW(extract_credit(rows, analyze_structure(client, "gpt-4o", "credit", rows)), CsvImportError);
}

TEST_F(CsvAnalysisTest, FailedRequestIsPassedOnWithoutTheKey) {
    // The reply quotes the key back, so passing the server's text on unchanged would show it to
    // the user. The status code has to survive, as it tells the cause.
    server.on("POST", kChat, FakeReply{401, R"({"error":{"message":"Incorrect API key provided: sk-csv-test-4411"}})"});
    try {
        analyze_structure(client, "gpt-4o", "bank", rows);
        FAIL() << "no error";
    } catch (const CsvImportError& e) {
        EXPECT_TRUE(e.message().contains("401")) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains("sk-csv-test-4411"));
    }
}

}  // namespace
