/*
 * Feeds small journal CSV files to YayoiCsvParser, checks the rows and messages that come back,
 * and then follows some rows through a client database and out to a file again. A test describes
 * its records as Line values, csv_line quotes each into one record, and the text is encoded,
 * written to a file and parsed. The round-trip tests create the database first, save parsed rows
 * with YayoiCsvImporter or insert them directly, and export them through the package writer
 * helper. Rows and messages are checked together, because a record can also vanish without a
 * message.
 */
#include "orvane/tabrel/yayoi_csv_importer.h"
#include "orvane/platform/cp932.h"
#include "tests/support/test_env.h"
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/tabrel/package_writer_helper.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using tabrel::YayoiCsvParser;
using tabrel::YayoiImportRow;

namespace {

// The defaults make one valid single entry, so a test sets only what it is about. Later tests use
// designated initializers, which C++ accepts only in declaration order: moving a member here
// breaks them, while a new one at the end does not.
struct Line {
    QString flag = "2000";
    QString date = "2025/04/01";
    QString kari = "消耗品費";
    QString kari_hojo;
    QString kari_zei = "課対仕入10%";
    QString kari_amt = "1000";
    QString kasi = "現金";
    QString kasi_hojo;
    // Left empty on purpose: the parser turns an empty tax class into 対象外, as the first test
    // checks.
    QString kasi_zei;
    QString kasi_amt = "1000";
    QString tekiyo = "文具";
    // Number of fields in the record. 25 is the full layout; 24 builds a record the parser drops.
    int fields = 25;
    QString kari_bumon;
    QString kasi_bumon;
};

// One record in the 25-field layout, every field quoted.
QString csv_line(const Line& l) {
    // Positions that no put names stay empty but are still written as a quoted empty field, so the
    // field count is always the one asked for.
    QStringList f(l.fields, QString());
    // The bound check lets a short record be built: with fields = 10 the credit side, from
    // position 10 on, is left out instead of being written past the end of the list.
    auto put = [&](int i, const QString& v) { if (i < l.fields) f[i] = v; };
    put(0, l.flag);
    put(1, "1");
    put(3, l.date);
    put(4, l.kari);
    put(5, l.kari_hojo);
    put(6, l.kari_bumon);
    put(7, l.kari_zei);
    put(8, l.kari_amt);
    put(10, l.kasi);
    put(11, l.kasi_hojo);
    put(12, l.kasi_bumon);
    put(13, l.kasi_zei);
    put(14, l.kasi_amt);
    put(16, l.tekiyo);
    // Quotes inside a value are doubled before the outer pair goes on, so 文具 "A4" becomes "文具
    // ""A4""". Commas and line breaks need nothing more, since they stay inside the quotes.
    for (QString& v : f) v = '"' + QString(v).replace('"', "\"\"") + '"';
    return f.join(',');
}

// Parsing goes through a real file named journal.csv, so reading and encoding detection are tested
// along with the fields. Both helpers return the rows first and the messages second.
class YayoiCsvParserTest : public orvane::test::TestEnv {
protected:
    // Takes raw bytes, so that a test can pick the encoding itself or damage it.
    std::pair<QList<YayoiImportRow>, QStringList> parse_bytes(const QByteArray& bytes) {
        return YayoiCsvParser().parse(write_file("journal.csv", bytes));
    }
    // Joins the records with CRLF, ends the last one too, and encodes as cp932 unless UTF-8 is
    // asked for.
    std::pair<QList<YayoiImportRow>, QStringList> parse_lines(const QList<Line>& lines, bool utf8 = false) {
        QStringList text;
        for (const Line& l : lines) text << csv_line(l);
        const QString all = text.join("\r\n") + "\r\n";
        if (!utf8) return parse_bytes(orvane::cp932::encode(all));
        // The sample must not also be valid cp932, or it would prove nothing about the UTF-8 path.
        // EXPECT is used because ASSERT cannot stand in a function that returns a value.
        EXPECT_FALSE(orvane::cp932::decode_strict(all.toUtf8()).has_value());
        return parse_bytes(all.toUtf8());
    }
};

// Three values change on the way in: the blanks around the debit account are trimmed, the empty
// credit tax class becomes 対象外, and a description of 60 characters is cut to 48. The rest comes
// back as written.
TEST_F(YayoiCsvParserTest, ReadsFieldsOfOneLine) {
    Line l;
    l.kari = " 旅費交通費 ";
    l.kari_hojo = "電車";
    l.kasi = "普通預金";
    l.kasi_hojo = "みずほ";
    l.kasi_zei = "";
    l.tekiyo = QString("あ").repeated(60);
    const auto [rows, msgs] = parse_lines({l});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(msgs.isEmpty());
    const YayoiImportRow& r = rows[0];
    EXPECT_EQ(r.flag, QString("2000"));
    EXPECT_EQ(r.shi_date, QString("2025/04/01"));
    EXPECT_EQ(r.kari_kanjo_name, QString("旅費交通費"));
    EXPECT_EQ(r.kari_hojo_name, QString("電車"));
    EXPECT_EQ(r.kari_zei_kubun, QString("課対仕入10%"));
    EXPECT_EQ(r.kasi_kanjo_name, QString("普通預金"));
    EXPECT_EQ(r.kasi_hojo_name, QString("みずほ"));
    EXPECT_EQ(r.kasi_zei_kubun, QString("対象外"));
    EXPECT_EQ(r.kingaku, 1000.0);
    EXPECT_EQ(r.tekiyo, QString("あ").repeated(48));
    EXPECT_FALSE(r.is_compound);
    EXPECT_EQ(r.row_idx, 0);
}

// A 2110 raises the group number and starts its lines at 0, and 2100 or 2101 takes the next line
// number. 2000 and 2111 carry 0 for both. The stray line at the top also has group 0, so only
// is_compound tells it from a plain row. In the last case the line number is 1 again, not 2, as
// the count starts over.
TEST_F(YayoiCsvParserTest, CompoundNumbering) {
    const struct {
        const char* flag;
        int group, line;
        bool compound;
    } cases[] = {
        {"2100", 0, 1, true},  // stray middle line at the top
        {"2110", 1, 0, true}, {"2100", 1, 1, true}, {"2101", 1, 2, true}, {"2000", 0, 0, false},
        {"2110", 2, 0, true}, {"2101", 2, 1, true}, {"2111", 0, 0, false},
        {"2100", 2, 1, true},  // after a plain line: joins the last group again
    };
    QList<Line> lines;
    for (const auto& c : cases) {
        Line l;
        l.flag = c.flag;
        lines << l;
    }
    const auto [rows, msgs] = parse_lines(lines);
    // Checked before the loop, which uses one index for both the rows and the cases.
    ASSERT_EQ(rows.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].flag, QString(cases[i].flag));
        EXPECT_EQ(rows[i].compound_group, cases[i].group);
        EXPECT_EQ(rows[i].compound_line, cases[i].line);
        EXPECT_EQ(rows[i].is_compound, cases[i].compound);
        EXPECT_EQ(rows[i].row_idx, i);
    }
}

// The debit amount is taken unless it is zero or cannot be read, and then the credit amount: "0"
// with "5,000" gives 5000, "abc" with "300" gives 300. Thousands commas, either yen sign and outer
// blanks are accepted. Exponents, nan and inf are not numbers here, so "1e3" with an empty credit
// gives 0, and the row is still kept.
TEST_F(YayoiCsvParserTest, Amounts) {
    const struct {
        const char* kari;
        const char* kasi;
        double kingaku;
    } cases[] = {
        {"1,234", "1,234", 1234}, {"0", "5,000", 5000}, {"", "", 0},     {"¥1,000", "", 1000},
        {"￥2,000", "", 2000},     {" -12.5 ", "", -12.5}, {"abc", "300", 300}, {"1e3", "", 0},
        {"nan", "", 0},           {"inf", "7", 7},
    };
    QList<Line> lines;
    for (const auto& c : cases) {
        Line l;
        l.kari_amt = c.kari;
        l.kasi_amt = c.kasi;
        lines << l;
    }
    // UTF-8, since the yen signs have no cp932 form.
    const auto [rows, msgs] = parse_lines(lines, true);
    ASSERT_EQ(rows.size(), qsizetype(std::size(cases)));
    // Exact comparison works because these values, -12.5 included, have an exact binary form.
    for (int i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].kingaku, cases[i].kingaku) << cases[i].kari;
}

// Accepted forms all end as yyyy/mm/dd. With the year last, the month is read first, so 04/05/2025
// is 5 April; 13 cannot be a month, so 13/05/2025 is 13 May. Text already in the slash form is not
// held against the calendar and 2025/13/45 passes, while 2025-02-30 has to be converted and is
// dropped.
TEST_F(YayoiCsvParserTest, DatesAndTheirMessages) {
    const struct {
        const char* raw;
        const char* date;  // empty: dropped with a message
    } cases[] = {
        {"2025-04-01", "2025/04/01"}, {"20250401", "2025/04/01"}, {"2025/4/1", "2025/04/01"},
        {" 2025/4/1 ", "2025/04/01"}, {"04/05/2025", "2025/04/05"}, {"13/05/2025", "2025/05/13"},
        {"2025/13/45", "2025/13/45"}, {"R7.4.1", ""}, {"令和7年4月1日", ""}, {"2025/02/30x", ""},
        {"2025-02-30", ""}, {"", ""},
    };
    QList<Line> lines;
    for (const auto& c : cases) {
        Line l;
        l.date = c.raw;
        lines << l;
    }
    const auto [rows, msgs] = parse_lines(lines);
    QStringList want_msgs;
    // Position among the rows returned, apart from i, which counts input records. The two part as
    // soon as a dropped case stands before a kept one.
    int kept = 0;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        if (*cases[i].date) {
            ASSERT_LT(kept, rows.size());
            EXPECT_EQ(rows[kept].shi_date, QString(cases[i].date)) << cases[i].raw;
            // row_idx is the record's place in the file, counted from 0, not its place in the
            // result.
            EXPECT_EQ(rows[kept].row_idx, i);
            ++kept;
        } else {
            // Messages count records from 1 and quote the raw text: the case R7.4.1 at index 7 is
            // reported as 行 8.
            want_msgs << QString("行 %1: 日付が不正 [%2] — スキップ").arg(i + 1).arg(cases[i].raw);
        }
    }
    EXPECT_EQ(rows.size(), kept);
    EXPECT_EQ(msgs, want_msgs);
}

// Four records go without a message: the title, a blank line, one a field short and one with an
// unknown flag. The title's date is no date either, yet it brings no complaint, unlike a bad date
// on a known flag.
TEST_F(YayoiCsvParserTest, TitleShortAndForeignFlagLinesDropSilently) {
    Line title;
    title.flag = "識別フラグ";
    title.date = "取引日付";
    Line short_line;
    short_line.fields = 24;
    Line other_flag;
    other_flag.flag = "9999";
    Line ok;
    // A line break and quotes inside one quoted field: cutting the text at every line break would
    // tear this record in two.
    ok.tekiyo = "改行\nを含む \"引用\"";
    QString text = csv_line(title) + "\r\n\r\n" + csv_line(short_line) + "\r\n" + csv_line(other_flag) + "\r\n" +
                   csv_line(ok) + "\r\n";
    const auto [rows, msgs] = parse_bytes(orvane::cp932::encode(text));
    EXPECT_TRUE(msgs.isEmpty());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].tekiyo, QString("改行\nを含む \"引用\""));
    // Title 0, blank 1, short 2, unknown flag 3, so the good record is number 4.
    EXPECT_EQ(rows[0].row_idx, 4);  // the blank line counts as a record
}

// The same record is read from cp932, from UTF-8 with and without a byte order mark, and from
// damaged cp932. The first three must give equal text.
TEST_F(YayoiCsvParserTest, Encodings) {
    Line l;
    l.kari = "地代家賃";
    l.tekiyo = "事務所賃料";
    const QString text = csv_line(l) + "\r\n";

    // The mark stands before the first quote. If it were not removed it would become part of the
    // first field, the flag.
    const QByteArray utf8 = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    ASSERT_FALSE(orvane::cp932::decode_strict(utf8).has_value());
    // Only the bytes of 事務所 are replaced. The account and the rest of the description stay intact
    // and show that one bad spot does not spoil the record.
    QByteArray broken = orvane::cp932::encode(text);
    broken.replace(orvane::cp932::encode("事務所"), QByteArray("\x82\xFF"));  // neither cp932 nor UTF-8

    const struct {
        const char* name;
        QByteArray bytes;
        QString kari, tekiyo;
    } cases[] = {
        {"cp932", orvane::cp932::encode(text), "地代家賃", "事務所賃料"},
        {"utf8 with bom", utf8, "地代家賃", "事務所賃料"},
        {"utf8", text.toUtf8(), "地代家賃", "事務所賃料"},
        {"broken", broken, "地代家賃", {}},
    };
    for (const auto& c : cases) {
        const auto [rows, msgs] = parse_bytes(c.bytes);
        ASSERT_EQ(rows.size(), 1) << c.name;
        EXPECT_EQ(rows[0].kari_kanjo_name, c.kari) << c.name;
        // An empty expected description marks the damaged case. How many replacement characters
        // appear is left open; only the start and the undamaged end are fixed.
        if (c.tekiyo.isEmpty()) {
            EXPECT_TRUE(rows[0].tekiyo.startsWith(QChar(0xFFFD))) << c.name;
            EXPECT_TRUE(rows[0].tekiyo.endsWith("賃料")) << c.name;
        } else {
            EXPECT_EQ(rows[0].tekiyo, c.tekiyo) << c.name;
        }
    }
}

// A path that does not exist and a path that is a folder must give different errors, each with its
// own text.
TEST_F(YayoiCsvParserTest, Errors) {
    const QString missing = path("nope.csv");
    try {
        YayoiCsvParser().parse(missing);
        // Reached only if parse returns normally; FAIL records the failure and leaves the test.
        FAIL();
    } catch (const tabrel::YayoiFileNotFoundError& e) {
        EXPECT_EQ(e.message(), "ファイルが見つかりません: " + missing);
    }
    const QString dir = path("folder.csv");
    QDir().mkpath(dir);
    try {
        YayoiCsvParser().parse(dir);
        FAIL();
    } catch (const tabrel::YayoiFileNotFoundError&) {
        // This handler stands before the one for ReadError, so a not-found error is reported as
        // the wrong answer and cannot pass for the expected refusal.
        FAIL() << "a folder exists";
    } catch (const orvane::ReadError& e) {
        // Refused by name before anything opens it.
        EXPECT_EQ(e.message(), "folder.csv: フォルダです（ファイルではありません）");
    }
}

}  // namespace

namespace {

// The writer dates only the first line of a compound entry; reading its own
// file back must keep every line of the entry, with the entry's date.
TEST_F(YayoiCsvParserTest, PackageWriterCompoundEntryReadsBack) {
    const QString db = path("client.db");
    {
        // The inner block closes this connection before the writer opens the same database.
        auto con = orvane::init_db(db);
        // Line number, debit account, credit account, amount. The entry balances: 100000 against
        // 20000 + 80000.
        const char* lines[][4] = {{"0", "普通預金", "", "100000"}, {"1", "", "預り金", "20000"},
                                  {"2", "", "給料手当", "80000"}};
        for (const auto& l : lines)
            con.execute("INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no,"
                        " shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku, tekiyo, status)"
                        " VALUES(1, 4, 7, ?, '2025/04/25', ?, ?, ?, '給与振込', 'ok')",
                        {QString(l[0]).toInt(), QString::fromUtf8(l[1]), QString::fromUtf8(l[2]),
                         QString(l[3]).toDouble()});
    }
    const QString file = path("out.csv");
    ASSERT_EQ(tabrel::test::write_with_package_writer(db, file), 3);

    const auto [rows, messages] = YayoiCsvParser().parse(file);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" / ").toStdString();
    ASSERT_EQ(rows.size(), 3);
    const QStringList flags{"2110", "2100", "2101"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].flag, flags[i]);
        EXPECT_EQ(rows[i].shi_date, "2025/04/25") << i;
        EXPECT_TRUE(rows[i].is_compound);
        // The group comes from the parser's own count of 2110 lines; the rule id 7 stored in the
        // database is not part of it.
        EXPECT_EQ(rows[i].compound_group, 1);
        EXPECT_EQ(rows[i].compound_line, i);
    }
    EXPECT_EQ(rows[1].kasi_kanjo_name, "預り金");
    EXPECT_EQ(rows[2].kingaku, 80000);
}

// A compound voucher read from Yayoi's journal goes back as the one voucher
// it was, balanced, also when a line's two sides hold different amounts.
TEST_F(YayoiCsvParserTest, JournalCompoundVoucherIsWrittenBackWholeAndBalanced) {
    const QString db = path("client.db");
    // Creates the tables and closes at once, since the importer is given only the path.
    orvane::init_db(db).close();
    // The debit of 300000 meets credits of 270000 + 20000 + 10000. The first line alone does not
    // balance, which forces the writer to put its two sides on separate rows.
    Line first{.flag = "2110", .date = "2025/04/25", .kari = "給料手当", .kari_zei = "対象外", .kari_amt = "300000",
               .kasi = "普通預金", .kasi_zei = "対象外", .kasi_amt = "270000", .tekiyo = "4月分給与"};
    // No date, as in the last line: the parser gives both the date of the entry's first line.
    Line mid{.flag = "2100", .date = "", .kari = "", .kari_zei = "", .kari_amt = "0", .kasi = "預り金",
             .kasi_hojo = "源泉所得税", .kasi_zei = "対象外", .kasi_amt = "20000", .tekiyo = "源泉所得税"};
    Line last{.flag = "2101", .date = "", .kari = "", .kari_zei = "", .kari_amt = "0", .kasi = "預り金",
              .kasi_hojo = "住民税", .kasi_zei = "対象外", .kasi_amt = "10000", .tekiyo = "住民税"};
    Line single{.flag = "2000", .date = "2025/04/26", .kari_amt = "550", .kasi_amt = "550"};
    QStringList text;
    for (const Line& l : {first, mid, last, single}) text << csv_line(l);
    const auto [read, messages] = YayoiCsvParser().parse(write_file("in.csv", orvane::cp932::encode(text.join("\r\n") + "\r\n")));
    ASSERT_EQ(read.size(), 4) << messages.join(" / ").toStdString();
    tabrel::YayoiCsvImporter(db).save(read, path("in.csv"));

    const QString out = path("back.csv");
    tabrel::test::write_with_package_writer(db, out);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto decoded = orvane::cp932::decode_strict(f.readAll());
    ASSERT_TRUE(decoded);
    QList<QStringList> rows;
    for (const QString& line : decoded->split("\r\n", Qt::SkipEmptyParts)) {
        // Splitting at CRLF and at quote-comma-quote is enough because no value in this test holds
        // either. The first and last field keep their outer quote, removed just below.
        QStringList fields = line.split("\",\"");
        ASSERT_EQ(fields.size(), 25) << line.toStdString();
        fields.first().remove(0, 1);
        fields.last().chop(1);
        rows << fields;
    }
    // One voucher of four rows (the first line's two sides apart), then the single entry.
    ASSERT_EQ(rows.size(), 5);
    QStringList flags;
    for (const QStringList& r : rows) flags << r[0];
    EXPECT_EQ(flags, QStringList({"2110", "2100", "2100", "2101", "2000"}));
    // The writer puts the date without slashes, although it was read with them.
    EXPECT_EQ(rows[0][3], "20250425");
    qint64 debit = 0, credit = 0;
    // Only the four rows of the voucher are summed; the single entry in the fifth row would add
    // 550 to both sides.
    for (int i = 0; i < 4; ++i) {
        debit += rows[i][8].toLongLong();
        credit += rows[i][14].toLongLong();
        // A side with an amount must name its account, so neither half of the split line may lose
        // it.
        if (rows[i][8] != "0") EXPECT_FALSE(rows[i][4].isEmpty());
        if (rows[i][14] != "0") EXPECT_FALSE(rows[i][10].isEmpty());
    }
    EXPECT_EQ(debit, 300000);
    EXPECT_EQ(credit, 300000);
    EXPECT_EQ(rows[0][4], "給料手当");
    EXPECT_EQ(rows[1][10], "普通預金");
    // Row 0 keeps the debit of 300000 and this row carries the first line's credit.
    EXPECT_EQ(rows[1][14], "270000");
    EXPECT_EQ(rows[3][11], "住民税");
    EXPECT_EQ(rows[4][8], "550");
}

// Each side's department comes back from the journal onto its own side; a
// side without one takes the department chosen for the export.
TEST_F(YayoiCsvParserTest, JournalDepartmentsAreWrittenBackOnTheirSides) {
    const QString db = path("client.db");
    orvane::init_db(db).close();
    // The tax class is set to 対象外 but the date, accounts and amounts are the defaults, giving a
    // plain entry of 1000 on 2025/04/01.
    Line single{.kari_zei = "対象外", .tekiyo = "文具", .kari_bumon = "本社", .kasi_bumon = "本社"};
    // A line whose sides differ in amount becomes a debit line and a credit line.
    Line first{.flag = "2110", .date = "2025/04/25", .kari = "給料手当", .kari_zei = "対象外", .kari_amt = "300000",
               .kasi = "普通預金", .kasi_zei = "対象外", .kasi_amt = "270000", .tekiyo = "4月分給与",
               .kari_bumon = "本社", .kasi_bumon = "営業部"};
    Line last{.flag = "2101", .date = "", .kari = "", .kari_zei = "", .kari_amt = "0", .kasi = "預り金",
              .kasi_hojo = "源泉所得税", .kasi_zei = "対象外", .kasi_amt = "30000", .tekiyo = "源泉所得税"};
    QStringList text;
    for (const Line& l : {single, first, last}) text << csv_line(l);
    const auto [read, messages] =
        YayoiCsvParser().parse(write_file("in.csv", orvane::cp932::encode(text.join("\r\n") + "\r\n")));
    ASSERT_EQ(read.size(), 3) << messages.join(" / ").toStdString();
    // A missing department is read as empty. The fallback belongs to the export, so the import
    // must not fill it in.
    EXPECT_EQ(QStringList({read[0].kari_bumon, read[0].kasi_bumon, read[2].kari_bumon, read[2].kasi_bumon}),
              QStringList({"本社", "本社", "", ""}));
    tabrel::YayoiCsvImporter(db).save(read, path("in.csv"));

    const QString out = path("back.csv");
    // 支店 is the department chosen for the export. Three lines read become four rows, as the first
    // compound line is split.
    ASSERT_EQ(tabrel::test::write_with_package_writer(db, out, "支店"), 4);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto decoded = orvane::cp932::decode_strict(f.readAll());
    ASSERT_TRUE(decoded);
    QList<QStringList> rows;
    for (const QString& line : decoded->split("\r\n", Qt::SkipEmptyParts)) {
        QStringList fields = line.split("\",\"");
        ASSERT_EQ(fields.size(), 25) << line.toStdString();
        fields.first().remove(0, 1);
        fields.last().chop(1);
        rows << fields;
    }
    // Turns the literals into a list, so a whole row of 25 fields is compared at once and a value
    // on the wrong side cannot slip through.
    auto row = [](std::initializer_list<const char*> f) {
        QStringList out;
        for (const char* v : f) out << QString::fromUtf8(v);
        return out;
    };
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], row({"2000", "", "", "20250401", "消耗品費", "", "本社", "対象外", "1000", "0", "現金", "",
                            "本社", "対象外", "1000", "0", "文具", "", "", "0", "", "", "0", "0", "no"}));
    // The debit half of the split line. Its debit keeps 本社, while the empty credit side gets the
    // export's 支店 and not the 営業部 that belongs to the other half.
    EXPECT_EQ(rows[1], row({"2110", "", "", "20250425", "給料手当", "", "本社", "対象外", "300000", "0", "", "",
                            "支店", "対象外", "0", "0", "4月分給与", "", "", "3", "", "", "0", "0", "no"}));
    // The credit half: 営業部 stays with 普通預金, the empty debit side takes 支店, and the date is blank
    // because only the first row of the voucher has one.
    EXPECT_EQ(rows[2], row({"2100", "", "", "", "", "", "支店", "対象外", "0", "0", "普通預金", "", "営業部",
                            "対象外", "270000", "0", "4月分給与", "", "", "3", "", "", "0", "0", "no"}));
    EXPECT_EQ(rows[3], row({"2101", "", "", "", "", "", "支店", "対象外", "0", "0", "預り金", "源泉所得税", "支店",
                            "対象外", "30000", "0", "源泉所得税", "", "", "3", "", "", "0", "0", "no"}));
}

// A blank date is filled only inside an entry that is open and has a dated first line. Of the
// eight records the first three are kept; records 4 to 8 each give one message.
TEST_F(YayoiCsvParserTest, UndatedLinesTakeTheirEntrysDateOnly) {
    Line first{.flag = "2110", .date = "2025/05/01"};
    Line mid{.flag = "2100", .date = ""};
    // Blanks alone count as no date.
    Line last{.flag = "2101", .date = "  "};
    Line normal{.flag = "2000", .date = ""};
    // The entry before was closed by its 2101, so its date must not reach this line.
    Line stray{.flag = "2100", .date = ""};
    // A date in this form is refused, which drops the first line and leaves the next one without a
    // date to take.
    Line bad_first{.flag = "2110", .date = "R7.5.2"};
    Line after_bad{.flag = "2101", .date = ""};
    Line single{.flag = "2111", .date = ""};
    const auto [rows, messages] = parse_lines({first, mid, last, normal, stray, bad_first, after_bad, single});
    QStringList got;
    for (const YayoiImportRow& r : rows) got << r.flag + "@" + r.shi_date;
    ASSERT_EQ(rows.size(), 3) << got.join(" ").toStdString();
    for (const YayoiImportRow& r : rows) {
        EXPECT_EQ(r.shi_date, "2025/05/01");
        EXPECT_EQ(r.compound_group, 1);
    }
    // 2000 and 2111 without a date, a compound line with no open entry and a
    // line after an entry whose first line was dropped are still skipped.
    EXPECT_EQ(messages.size(), 5) << messages.join(" | ").toStdString();
    EXPECT_TRUE(messages[0].startsWith("行 4: 日付が不正")) << messages[0].toStdString();
}

}  // namespace
