/*
 * Checks the way from a stored tax category to the bytes of a CSV row: names are resolved for the
 * client, rates and suffixes follow the date, tax is split out of the amount, and finished rows
 * are quoted and encoded. The naming functions read a client tax list that lives outside the
 * fixture and is replaced by set_client_zei or load_client_zei, so a test puts the list in place
 * before it asks for a name. Expected results stand mainly in case tables, while one test draws
 * names from a seeded generator and checks that a second pass changes nothing.
 */
#include "orvane/core/ai_context.h"
#include "orvane/core/db.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/cp932.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <random>

using namespace orvane;

namespace {

// Every test starts and ends with an empty client tax list.
class YayoiCsvTest : public test::TestEnv {
protected:
    // The base prepares the test environment first; a list left over from elsewhere would change
    // what _zei_yayoi and yayoi_zei answer.
    void SetUp() override {
        test::TestEnv::SetUp();
        set_client_zei({});
    }
    // Clears in the reverse order of SetUp, while the environment of the base still stands.
    void TearDown() override {
        set_client_zei({});
        test::TestEnv::TearDown();
    }
};

// A failed open is reported with EXPECT because ASSERT cannot be used in a function that returns a
// value; the caller then compares empty bytes. The file is opened without the Text flag, so CR LF
// reaches the comparison untranslated.
QByteArray read_all(const QString& p) {
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

}  // namespace

// Row a covers quoting and character mapping, row b the fields that are cleared, defaulted or cut.
// The comparison is by bytes, since a decoded string would hide a wrong encoding or line end.
TEST_F(YayoiCsvTest, FileIsQuotedCp932WithCrLf) {
    YayoiRow a;
    a.date = _yayoi_date("2025-04-01");
    a.kari_kanjo = "消耗品費";
    a.kari_zei = "課対仕入込10%適格";
    a.kari_amount = 1100;
    a.kari_tax = 100;
    a.kasi_kanjo = "現金";
    a.kasi_zei = "対象外";
    a.kasi_amount = 1100;
    // One character for each path through the encoder: a quote to be doubled, a wave dash and a
    // fullwidth yen that CP932 has, a half-width yen and an em dash that become "?", an emoji
    // outside the BMP, and a line feed that stays inside the quoted field.
    a.tekiyo = QString::fromUtf8("店\"A\"　〜¥—￥") + QString::fromUcs4(U"\U0001F600") + "\n次";
    YayoiRow b;
    b.flag = "2110";
    b.voucher_no = "7";
    b.date = "2025/04/02";
    b.type = "3";
    b.kari_kanjo = "x";
    // The account set just above gives the call something to remove. The expected row shows a
    // blank debit account, the category 対象外 and zero amounts.
    b.clear_kari();
    b.kasi_kanjo = "未払金";
    b.kasi_amount = 5;
    // Longer than the description may be: 48 of the 60 characters are expected in the file, which
    // is 96 bytes in CP932.
    b.tekiyo = QString(60, QChar(u'あ'));

    const QString out = path("out/弥生.csv");
    // The writer does not create folders, as the last expectation of this test shows, so the
    // folder must exist beforehand.
    QDir().mkpath(QFileInfo(out).path());
    write_yayoi_csv(out, {a, b});

    // The disputed characters are given as raw bytes, so that a wrong mapping in cp932::encode
    // cannot appear on both sides and cancel out. The emoji is two UTF-16 units but must give a
    // single "?".
    const QByteArray want_a =
        cp932::encode(QString::fromUtf8("\"2000\",\"\",\"\",\"2025/04/01\",\"消耗品費\",\"\",\"\",\"課対仕入込10%適格\","
                                        "\"1100\",\"100\",\"現金\",\"\",\"\",\"対象外\",\"1100\",\"0\",\"店\"\"A\"\"　")) +
        QByteArray("\x81\x60", 2) + "??" + QByteArray("\x81\x8f", 2) + "?\n" + cp932::encode(QString::fromUtf8("次")) +
        "\",\"\",\"\",\"0\",\"\",\"\",\"0\",\"0\",\"no\"\r\n";
    // The type "3" is set before the debit side in the test but belongs after the description in
    // the file. The credit category was not set and stays blank, unlike the cleared debit one.
    const QByteArray want_b = cp932::encode(
        "\"2110\",\"7\",\"\",\"2025/04/02\",\"\",\"\",\"\",\"対象外\",\"0\",\"0\",\"未払金\",\"\",\"\",\"\",\"5\",\"0\",\"" +
        QString(48, QChar(u'あ')) + "\",\"\",\"\",\"3\",\"\",\"\",\"0\",\"0\",\"no\"\r\n");
    const QByteArray got = read_all(out);
    EXPECT_EQ(got, want_a + want_b);
    // The three bytes are the UTF-8 byte order mark, which has no place in a CP932 file.
    EXPECT_FALSE(got.startsWith("\xEF\xBB\xBF"));
    // The row width is fixed at 25; a field added or dropped would shift the columns after it.
    EXPECT_EQ(a.fields().size(), 25);
    // The WAVE DASH and the FULLWIDTH TILDE give the same bytes.
    EXPECT_EQ(cp932::encode(QString::fromUtf8("〜")), cp932::encode(QString::fromUtf8("～")));

    // No rows: an empty file, replacing the old one.
    write_yayoi_csv(out, {});
    EXPECT_EQ(QFileInfo(out).size(), 0);
    // A target that cannot be opened has to surface as an exception, otherwise the caller would
    // take the export as done.
    EXPECT_THROW(write_yayoi_csv(path("missing/dir/x.csv"), {a}), std::runtime_error);
}

// load_client_zei does two things, and both are checked: it returns the names read from the
// database and makes them the current list that client_zei and _zei_yayoi use.
TEST_F(YayoiCsvTest, ClientTaxListComesFromTheDatabase) {
    auto con = init_db(path("c.db"));
    // init_db has already filled the table, so its rows must go before ids 1 to 3 are given out
    // here.
    con.exec("DELETE FROM mst_zei");
    // The rows go in as 3, 1, 2, so the expected order can only come from the id and not from
    // insertion. Row 2 is marked invalid and must be missing from the result.
    con.exec("INSERT INTO mst_zei(id, zei_kubun, is_valid) VALUES(3, '課税売上10%', 1), (1, '対象外', 1), "
             "(2, '旧区分', 0)");
    con.close();
    EXPECT_EQ(load_client_zei(path("c.db")), (QStringList{"対象外", "課税売上10%"}));
    EXPECT_EQ(client_zei(), (QStringList{"対象外", "課税売上10%"}));
    EXPECT_EQ(_zei_yayoi("課税売上"), "課税売上10%");

    // A missing file gives an empty list and is not created.
    EXPECT_TRUE(load_client_zei(path("none.db")).isEmpty());
    // The list loaded from c.db a moment ago must not survive a failed load, or one client would
    // be exported with the names of another.
    EXPECT_TRUE(client_zei().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path("none.db")));
    // Opened without init_db, so this database has no mst_zei table.
    auto other = sql::Database::open(path("empty.db"));
    other.close();
    // A non-empty list beforehand makes the clearing visible; the list is already empty after the
    // previous check.
    set_client_zei({"x"});
    EXPECT_TRUE(load_client_zei(path("empty.db")).isEmpty());
    EXPECT_TRUE(client_zei().isEmpty());
}

// With an empty list the built-in map decides: input is trimmed, blank becomes 対象外, a name with a
// rate passes through and an unknown name is returned as it is. A list entry wins when it is a
// full Yayoi name, as 課税対応仕入10% does for 課税仕入.
TEST_F(YayoiCsvTest, ZeiYayoiPrefersTheClientsOwnNames) {
    struct Case { QStringList list; QString in; QString want; } cases[] = {
        {{}, "課税売上", "課税売上10%"},
        {{}, " 課税仕入軽 ", "課税仕入8%(軽)"},
        {{}, "", "対象外"},
        {{}, "課税売上8%", "課税売上8%"},
        {{}, "不明な区分", "不明な区分"},
        // A coarse name in the list is not a Yayoi name: the map writes it.
        {{"対象外", "課税仕入", "課税売上"}, "課税仕入", "課税仕入10%"},
        {{"対象外", "課税対応仕入10%", "課税売上10%"}, "課税仕入", "課税対応仕入10%"},
        // The resolution answers with a name outside the list: the map decides;
        // 課税仕入8 is the reduced rate.
        {{"対象外", "課税売上10%"}, "課税仕入8", "課税仕入8%(軽)"},
        {{"課税売上10%"}, "", "対象外"},
        // A new client's seeded coarse names are written with their rate.
        {SEED_ZEI, "課税仕入8", "課税仕入8%(軽)"},
        {SEED_ZEI, "課税売上8", "課税売上8%(軽)"},
        // A master of Yayoi names holding the old 8 % beside the reduced one.
        {{"課税売上込10%", "課税売上込8%", "課税売上込軽減8%"}, "課税売上8", "課税売上込軽減8%"},
        {{"課税売上込10%", "課税売上込8%", "課税売上込軽減8%"}, "課税売上", "課税売上込10%"},
        {SEED_ZEI, "課税売上", "課税売上10%"},
        {SEED_ZEI, "課税仕入", "課税仕入10%"},
        {SEED_ZEI, "輸出売上", "輸出売上"},
        {SEED_ZEI, "対象外", "対象外"},
    };
    for (const auto& c : cases) {
        // The list is not an argument of _zei_yayoi, so it has to be replaced before each case.
        set_client_zei(c.list);
        EXPECT_EQ(_zei_yayoi(c.in), c.want) << c.in.toStdString();
    }
}

// Covers the two parts of a purchase name: the suffix chosen by date and issuer, then the whole
// name that _shiire_zei builds around it. The boundary dates stand in pairs, the last day of one
// period and the first of the next.
TEST_F(YayoiCsvTest, PurchaseNamesAndInvoiceSuffix) {
    // No suffix before the invoice system; then 80 % deductible until
    // 2026-09-30, 70 % until 2028-09-30, 50 % until 2030-09-30, 30 % until
    // 2031-09-30, then none.
    struct Sfx { QString date; QString not_qualified; QString qualified; } sfx[] = {
        {"2019-05-01", "", ""},
        {"2023-09-30", "", ""},
        {"2023/9/30", "", ""},
        {"2023-10-01", "区分80%", "適格"},
        {"2026-09-30", "区分80%", "適格"},
        {"2026/9/30", "区分80%", "適格"},
        {"2026-10-01", "区分70%", "適格"},
        {"2026-10-1", "区分70%", "適格"},
        {"2028-09-30", "区分70%", "適格"},
        {"2028-10-01", "区分50%", "適格"},
        {"2029/10/01", "区分50%", "適格"},
        {"2030-09-30", "区分50%", "適格"},
        {"2030-10-01", "区分30%", "適格"},
        {"2031-09-30", "区分30%", "適格"},
        {"2031-10-01", "区分控不", "適格"},
        {"2031/10/1", "区分控不", "適格"},
        // Unreadable: compared as text.
        {"2027-01", "区分70%", "適格"},
        {"2032-01", "区分控不", "適格"},
        {"2020-13", "", ""},
    };
    // Dates without zero padding must be parsed, not compared as text: "2023/9/30" sorts after
    // "2023-10-01" because 9 is greater than 1, and would wrongly get a suffix.
    for (const auto& c : sfx) {
        EXPECT_EQ(_invoice_suffix(false, c.date), c.not_qualified) << c.date.toStdString();
        EXPECT_EQ(_invoice_suffix(true, c.date), c.qualified) << c.date.toStdString();
    }

    set_client_zei({"対象外", "課対仕入込10%", "非課税仕入"});
    // q tells whether the issuer is qualified. 課税仕入8 with q false on 2027-01-01 becomes 課対仕入込軽減8%,
    // then takes 区分70% for that date. An empty keiri counts as tax-inclusive, and zeinuki drops
    // the 込.
    struct Case { QString in; bool q; QString date; QString keiri; QString want; } cases[] = {
        {"課税仕入", true, "2024-01-01", "zeikomi", "課対仕入込10%適格"},
        {"課税仕入軽", true, "2024-01-01", "zeikomi", "課対仕入込軽減8%適格"},
        {"課税仕入", false, "2025-03-01", "zeinuki", "課対仕入10%区分80%"},
        {"課税仕入8", false, "2027-01-01", "", "課対仕入込軽減8%区分70%"},
        {"課対仕入込10%", true, "2024-01-01", "zeikomi", "課対仕入込10%適格"},
        {"課税仕入", true, "2023-09-30", "zeikomi", "課対仕入込10%"},
        // An already written name is rebuilt, its suffix not read as a rate.
        {"課対仕入込10%区分80%", true, "2024-01-01", "zeikomi", "課対仕入込10%適格"},
        {"非課仕入", true, "", "zeikomi", "非課税仕入"},
        {"課税売上", true, "", "zeikomi", "課税売上10%"},
        {"対象外", false, "", "zeikomi", "対象外"},
    };
    for (const auto& c : cases) EXPECT_EQ(_shiire_zei(c.in, c.q, c.date, c.keiri), c.want) << c.in.toStdString();
}

// yayoi_zei combines three independent choices: the rate from the stored name and the date, 込 from
// the bookkeeping method or the exempt flag, and the suffix from the qualification and the date.
// The table varies them one group at a time, so a failing row points to the choice that went
// wrong.
TEST_F(YayoiCsvTest, EveryWriterNamesAStoredCategoryByOneRule) {
    // A master of Yayoi names: its purchase names are rebuilt, its sales names resolved.
    set_client_zei({"対象外", "課税売上込10%", "課税売上込8%", "課税売上込軽減8%", "課対仕入込10%", "課対仕入込軽減8%",
                    "非課仕入", "不課税"});
    using Q = Qualification;
    // An empty date means today's rates, and Unknown keeps a stored suffix where the date allows
    // one. 課対仕入込10%適格 with NotQualified on 2027-01-01 loses 適格 and gets 区分70%, while 区分80% on a
    // date in 2019 is dropped altogether.
    struct Case { QString stored; Q q; QString date; QString keiri; bool exempt; QString want; } cases[] = {
        // No document known: no suffix of the writer's own, the stored one kept.
        {"課税仕入", Q::Unknown, "2025-04-01", "zeikomi", false, "課対仕入込10%"},
        {"課税仕入", Q::Unknown, "2025-04-01", "zeinuki", false, "課対仕入10%"},
        {"課税仕入8", Q::Unknown, "2025-04-01", "zeikomi", false, "課対仕入込軽減8%"},
        {"課税仕入軽", Q::Unknown, "2025-04-01", "zeinuki", false, "課対仕入軽減8%"},
        {"課税仕入8%(軽)", Q::Unknown, "", "zeikomi", false, "課対仕入込軽減8%"},
        {"課税仕入10%", Q::Unknown, "", "zeikomi", false, "課対仕入込10%"},
        {"課対仕入込10%", Q::Unknown, "", "zeinuki", false, "課対仕入10%"},
        {"課対仕入込10%適格", Q::Unknown, "2025-04-01", "zeikomi", false, "課対仕入込10%適格"},
        {"課対仕入込軽減8%区分80%", Q::Unknown, "2025-04-01", "zeinuki", false, "課対仕入軽減8%区分80%"},
        {"共対仕入込10%", Q::Unknown, "", "zeinuki", false, "共対仕入10%"},
        {"非対仕入込軽減8%", Q::Unknown, "", "zeikomi", false, "非対仕入込軽減8%"},
        // A document known: its own suffix, in place of a stored one.
        {"課税仕入8", Q::Qualified, "2025-04-01", "zeikomi", false, "課対仕入込軽減8%適格"},
        {"課対仕入込10%適格", Q::NotQualified, "2027-01-01", "zeikomi", false, "課対仕入込10%区分70%"},
        {"課対仕入込10%区分80%", Q::Qualified, "2019-10-01", "zeikomi", false, "課対仕入込10%"},
        // The rate in force on the date, and no suffix before the invoice system.
        {"課税仕入", Q::Unknown, "2019-09-30", "zeinuki", false, "課対仕入8%"},
        {"課税仕入8", Q::Qualified, "2019/09/30", "zeikomi", false, "課対仕入込8%"},
        {"課対仕入込10%適格", Q::Unknown, "2014-03-31", "zeikomi", false, "課対仕入込5%"},
        {"課対仕入込軽減8%区分80%", Q::Unknown, "2023-09-30", "zeinuki", false, "課対仕入軽減8%"},
        {"課税売上", Q::Unknown, "20190930", "zeinuki", false, "課税売上8%"},
        {"課税売上8", Q::Unknown, "2014年3月31日", "zeikomi", false, "課税売上込5%"},
        {"課税売上込10%", Q::Unknown, "2014-04-01", "zeikomi", true, "課税売上込8%"},
        // A purchase that needs no invoice: no transitional suffix.
        {"課税仕入", Q::Exempt, "2025-04-01", "zeikomi", false, "課対仕入込10%"},
        {"課税仕入8", Q::Exempt, "2030-01-01", "zeinuki", false, "課対仕入軽減8%"},
        // An exempt client books 税込 whatever is stored.
        {"課税仕入", Q::NotQualified, "2025-04-01", "zeinuki", true, "課対仕入込10%区分80%"},
        {"課税仕入8", Q::Unknown, "", "zeinuki", true, "課対仕入込軽減8%"},
        // Sales and others keep their resolution, their 込 as the books are
        // kept; the old 8 % is not the reduced rate.
        {"課税売上", Q::Unknown, "", "zeinuki", false, "課税売上10%"},
        {"課税売上込10%", Q::Unknown, "", "zeinuki", false, "課税売上10%"},
        {"課税売上10%", Q::Unknown, "", "zeikomi", false, "課税売上込10%"},
        {"課税売上8", Q::Qualified, "2025-04-01", "zeikomi", false, "課税売上込軽減8%"},
        {"非課仕入", Q::Qualified, "2025-04-01", "zeikomi", false, "非課仕入"},
        {"対象外", Q::NotQualified, "2025-04-01", "zeikomi", false, "対象外"},
        {"", Q::Unknown, "", "zeikomi", false, "対象外"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(yayoi_zei(c.stored, c.q, c.date, c.keiri, c.exempt), c.want)
            << c.stored.toStdString() << " " << c.keiri.toStdString() << (c.exempt ? " exempt" : "");
    // The row of one rate of a document of two rates.
    EXPECT_EQ(yayoi_zei("課対仕入込10%", Q::Qualified, "2025-04-01", "zeikomi", false, true), "課対仕入込軽減8%適格");
    // The last argument asks for the reduced rate whatever rate the stored name carries, and it
    // works for sales as well as purchases.
    EXPECT_EQ(yayoi_zei("課税売上", Q::Unknown, "", "zeikomi", false, true), "課税売上込軽減8%");
}

// Boundaries are the first days of the 8 % and 10 % rates, 2014-04-01 and 2019-10-01, and the
// start of the invoice system on 2023-10-01. The same dates come in several spellings, including
// fullwidth digits and no separators, because stored dates are free text.
TEST_F(YayoiCsvTest, TheRateInForceByDate) {
    struct Case { QString date; TaxEra era; bool invoices; } cases[] = {
        {"2014-03-31", TaxEra::Five, false},  {"2014-04-01", TaxEra::Eight, false},
        {"2019/09/30", TaxEra::Eight, false}, {"20191001", TaxEra::Ten, false},
        {"2019-9-30", TaxEra::Eight, false},  {"2014年4月1日", TaxEra::Eight, false},
        {"２０１９－０９－３０", TaxEra::Eight, false}, {"2023-09-30", TaxEra::Ten, false},
        {"2023/10/01", TaxEra::Ten, true},    {" 2010-01-05 ", TaxEra::Five, false},
        // None, or no calendar date: today's rates.
        {"", TaxEra::Ten, true},              {"2019-02-30", TaxEra::Ten, true},
        {"5月分", TaxEra::Ten, true},
    };
    for (const auto& c : cases) {
        // Compared as integers so that a failure prints readable values.
        EXPECT_EQ(int(tax_era(c.date)), int(c.era)) << c.date.toStdString();
        EXPECT_EQ(invoice_system_on(c.date), c.invoices) << c.date.toStdString();
    }
    // The reduced flag has no effect before the 10 % era: 5 stays 5. From 2019-10-01 it gives 8 in
    // place of 10, as the last line checks through the date overload.
    EXPECT_EQ(rate_in_force(TaxEra::Five, true), 5);
    EXPECT_EQ(rate_in_force(TaxEra::Eight, false), 8);
    EXPECT_EQ(rate_in_force(TaxEra::Ten, false), 10);
    EXPECT_EQ(rate_in_force(u"2019-10-01", true), 8);
}

TEST_F(YayoiCsvTest, AWrittenNameIsWrittenAgainUnchanged) {
    // For any stored purchase name: what is written, stored and written again
    // (a journal read back, a line edited after import) comes out the same,
    // and its rate is the stored name's.
    std::mt19937 rng(20231001);
    const QStringList heads{"課税仕入", "課対仕入込", "課対仕入", "課税対応仕入", "共対仕入込", "非対仕入"};
    const QStringList rates{"", "10%", "8", "軽", "軽減8%", "8%(軽)"};
    const QStringList suffixes{"", "適格", "区分80%", "区分50%", "区分控不", "控不"};
    const QStringList dates{"2019-05-01", "2023-09-30", "2023-10-01", "2026-10-01", "2029-10-01", ""};
    // An empty list, the seeded coarse names and a list of Yayoi names reach different branches of
    // the name resolution; the rule must hold for all three.
    for (const QStringList& list : {QStringList{}, SEED_ZEI, QStringList{"課対仕入込10%", "課税売上込10%"}}) {
        set_client_zei(list);
        for (int i = 0; i < 400; ++i) {
            auto pick = [&rng](const QStringList& l) { return l[int(rng() % l.size())]; };
            // Glued together from parts, so it also yields names no master would hold, such as two
            // spellings of a rate combined with a suffix. The writer must settle on a stable name
            // for these too.
            const QString stored = pick(heads) + pick(rates) + pick(suffixes);
            const Qualification q = Qualification(rng() % 3);
            const QString date = pick(dates);
            const QString keiri = rng() % 2 ? "zeikomi" : "zeinuki";
            const bool exempt = rng() % 4 == 0;
            SCOPED_TRACE(stored.toStdString());
            const QString once = yayoi_zei(stored, q, date, keiri, exempt);
            // The second pass uses Unknown because a name read back from a journal comes without
            // its document; the suffix written the first time has to survive on its own.
            EXPECT_EQ(yayoi_zei(once, Qualification::Unknown, date, keiri, exempt), once);
            // _rate_of gives a fraction and rate_in_force whole percent. The expected rate depends
            // on the date, so a stored 10% on 2019-05-01 must come out as 0.08.
            EXPECT_EQ(_rate_of(once), rate_in_force(date, is_reduced_rate(stored)) / 100.0);
            // 込 follows the bookkeeping method and not the stored name, except that an exempt
            // client gets it under zeinuki as well.
            EXPECT_EQ(once.contains("込"), keiri == "zeikomi" || exempt);
        }
    }
}

TEST_F(YayoiCsvTest, RatesAndTaxSplit) {
    // The percentage in a suffix is not a tax rate: 課対仕入込10%区分80% must give 0.1. A name that is
    // not taxable gives 0 even when it carries a figure, as 非課税売上10% does.
    struct Rate { QString name; double want; } rates[] = {
        {"課税仕入8%(軽)", 0.08}, {"課税売上10%", 0.1},       {"課対仕入込10%区分80%", 0.1},
        {"課対仕入込軽減8%区分80%", 0.08}, {"非課税売上10%", 0}, {"対象外", 0},
        {"不課税", 0},           {"謎", 0},
        {"課対仕入込5%", 0.05},  {"課税売上込8%", 0.08},      {"課対仕入込軽減8%区分50%", 0.08},
    };
    for (const auto& r : rates) EXPECT_DOUBLE_EQ(_rate_of(r.name), r.want) << r.name.toStdString();

    // Tax is taken out of an amount that already contains it: 1000 at 10 % is 1000 * 10 / 110 =
    // 90.9, so floor gives 90 and round and ceil give 91. 1100 gives exactly 100, and ceil must
    // not turn a floating-point remainder into 101. Under zeikomi, or with a rate of 0, no tax is
    // split off, and NaN counts as 0.
    struct Case { double amount; QString name; QString keiri; QString hasu; qint64 total; qint64 tax; } cases[] = {
        {1000, "課税仕入10%", "zeinuki", "floor", 1000, 90},
        {1000, "課税仕入10%", "zeinuki", "round", 1000, 91},
        {1000, "課税仕入10%", "zeinuki", "ceil", 1000, 91},
        {1100, "課税仕入8%", "zeinuki", "floor", 1100, 81},
        {1100, "課税仕入8%", "zeinuki", "round", 1100, 81},
        {1100, "課税仕入8%", "zeinuki", "ceil", 1100, 82},
        {1100, "課税売上10%", "zeinuki", "floor", 1100, 100},
        {1100, "課税売上10%", "zeinuki", "ceil", 1100, 100},
        {5, "課税仕入10%", "zeinuki", "floor", 5, 0},
        {5, "課税仕入10%", "zeinuki", "round", 5, 0},
        {5, "課税仕入10%", "zeinuki", "ceil", 5, 1},
        {1080, "課対仕入軽減8%適格", "zeinuki", "", 1080, 80},
        {100.5, "課税仕入10%", "zeikomi", "floor", 100, 0},  // half to even
        {101.5, "課税仕入10%", "zeikomi", "floor", 102, 0},
        {1100, "課税仕入10%", "zeikomi", "ceil", 1100, 0},
        {1100, "対象外", "zeinuki", "ceil", 1100, 0},
        {1100, "謎", "zeinuki", "ceil", 1100, 0},
        {std::nan(""), "課税仕入10%", "zeinuki", "ceil", 0, 0},
    };
    for (const auto& c : cases) {
        const auto [total, tax] = _calc_tax(c.amount, c.name, c.keiri, c.hasu);
        EXPECT_EQ(total, c.total) << c.amount << " " << c.name.toStdString() << " " << c.hasu.toStdString();
        EXPECT_EQ(tax, c.tax) << c.amount << " " << c.name.toStdString() << " " << c.hasu.toStdString();
    }
    // Surrounding blanks go and dashes become slashes, but nothing is padded: 2024/5/1 stays as
    // typed, and an empty date stays empty.
    EXPECT_EQ(_yayoi_date(" 2024-05-01 "), "2024/05/01");
    EXPECT_EQ(_yayoi_date("2024/5/1"), "2024/5/1");
    EXPECT_EQ(_yayoi_date(""), "");
}
