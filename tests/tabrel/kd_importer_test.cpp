// The Yayoi data-file importer over a table source written in the test.
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/kd_importer.h"
#include "orvane/tabrel/korvid_mdb_import.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/support/fake_jet.h"
#include "tests/support/test_env.h"

using namespace tabrel;
using orvane::test::FakeJetBackend;

namespace {

// Each test starts from a client database freshly made by init_db and from a new fake. A test puts
// rows into fake->tables, calls importer() and then looks either at the values returned or at what
// was written to db. The rows must be in place before the reading call, and the results checked
// through SQL come from the database file, not from the importer.
class KdImporterTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        fake = std::make_shared<FakeJetBackend>();
        db = path("client.db");
        // init_db also seeds accounts, 現金 among them; the account test counts on finding that one
        // already there.
        orvane::init_db(db);
    }
    // A new importer on each call, over the same fake and file. What a second import knows of the
    // first therefore comes from the database alone.
    KdImporter importer() { return KdImporter(KdReader("x.KD26", fake), db); }
    std::shared_ptr<FakeJetBackend> fake;
    QString db;
};

using R = FakeJetBackend;

TEST(KdValues, DatesIntegersAndCodes) {
    // A bare number and the same number with a decimal tail must give one date, as must a quoted
    // timestamp, whose quotes and time are dropped.
    EXPECT_EQ(kd_parse_date_field("96950"), "2023/06/11");
    EXPECT_EQ(kd_parse_date_field("96950.0"), "2023/06/11");
    EXPECT_EQ(kd_parse_date_field("\"2024-04-01 00:00:00\""), "2024/04/01");
    // The month comes first and the two-digit year is widened to 2024; read day first, this would
    // be 2024/01/04.
    EXPECT_EQ(kd_parse_date_field("04/01/24 00:00:00"), "2024/04/01");  // mdbtools' form
    // Zero, empty text and plain words give an empty string instead of some base date. The period
    // list needs this to recognise a period without a start.
    EXPECT_EQ(kd_parse_date_field("0"), "");
    EXPECT_EQ(kd_parse_date_field(""), "");
    EXPECT_EQ(kd_parse_date_field("abc"), "");
    EXPECT_EQ(kd_safe_int("96950.0"), 96950);
    // The second argument is what comes back when the text is no number.
    EXPECT_EQ(kd_safe_int("x", 7), 7);
    EXPECT_EQ(kd_dai_kbn_class(13), "費用");
    // The two lookups differ in their fallback: this class code gives an empty string, while tax
    // code 99 below gives a usable category name.
    EXPECT_EQ(kd_dai_kbn_class(6), "");
    EXPECT_EQ(kd_zei_kbn_name(21), "課税仕入");
    EXPECT_EQ(kd_zei_kbn_name(99), "対象外");
}

// Cleaning drops amounts, even with a blank after the yen sign, drops free-standing numbers and
// turns a wide blank into a plain one. The key is then the first word of what is left, so "文具店
// 注文123456" gives 文具店. Text that opens with a bracket gives no key.
TEST(KorvidCleaning, DescriptionsAndKeys) {
    struct Case {
        QString in, cleaned, key;
    } cases[] = {
        {"文具店 ￥1,200 注文123456", "文具店 注文123456", "文具店"},  // digits glued to kanji stay
        {"振込12345　カ）ABC", "振込12345 カ）ABC", "振込12345"},
        {"ｱﾏｿﾞﾝ 123456 ¥ 3,000", "ｱﾏｿﾞﾝ", "ｱﾏｿﾞﾝ"},
        {"（株）山田", "（株）山田", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(_clean_mdb_tekiyo(c.in), c.cleaned);
        // The key is taken from the cleaned text, never from the raw input, so both columns of a
        // case describe one chain.
        EXPECT_EQ(_store_key(_clean_mdb_tekiyo(c.in)), c.key);
    }
}

TEST_F(KdImporterTest, PeriodsCompanyAndTaxSettings) {
    // The name arrives wrapped in quotes, which the reader has to strip.
    fake->tables["KaishaJoho"] = {R::row({{"KaishaName", "\"山田商店\""}})};
    // The rows are out of order on purpose. Period 4 starts earlier than period 1 yet is expected
    // last, so the list does not follow the start dates.
    fake->tables["KessanJoho2"] = {R::row({{"NendoId", "2"}, {"Kessanki", "5"}, {"Kishubi", "2025-04-01 00:00:00"}}),
                                   R::row({{"NendoId", "1"}, {"Kessanki", "4"}, {"Kishubi", "2024/04/01"}}),
                                   R::row({{"NendoId", "3"}, {"Kessanki", "6"}, {"Kishubi", ""}}),
                                   R::row({{"NendoId", "4"}, {"Kessanki", "7"}, {"Kishubi", "2024/02/29"}})};
    // Two journal lines for period 1 and one for period 2: these are the last numbers in the
    // NendoInfo values below.
    fake->tables["ShiwakeData"] = {R::row({{"NendoId", "1"}}), R::row({{"NendoId", "1"}}), R::row({{"NendoId", "2"}})};
    fake->tables["ShohizeiSettei"] = {R::row({{"NendoId", "1"}, {"KazeiHoshiki", "1"}, {"KeriShoriHoshiki", "1"}, {"GyoshuKubun", "3"}}),
                                      R::row({{"NendoId", "2"}, {"KazeiHoshiki", "0"}, {"KeriShoriHoshiki", "2"}, {"GyoshuKubun", "3"}})};
    const KdImporter imp = importer();
    EXPECT_EQ(imp.read_company_name(), "山田商店");
    const QList<NendoInfo> n = imp.read_nendo_list();
    ASSERT_EQ(n.size(), 3);
    EXPECT_EQ(n[0], (NendoInfo{1, 4, "2024/04/01", "2025/03/31", 2}));
    EXPECT_EQ(n[1], (NendoInfo{2, 5, "2025/04/01", "2026/03/31", 1}));  // period 3 has no start
    // A year after 2024/02/29 is 2025/02/28, and the day before that ends the period.
    EXPECT_EQ(n[2].end_date, "2025/02/27");
    const QVariantMap latest = imp.read_zei_setting(9);  // no such period: the latest
    EXPECT_EQ(latest["zei_shinkoku"].toString(), QStringLiteral("本則課税"));
    EXPECT_EQ(latest["keiri_hoshiki"].toString(), QStringLiteral("税抜経理"));
    // Period 2 has a GyoshuKubun of 3 as well, but the business type counts only under 簡易課税 and is
    // left out otherwise.
    EXPECT_FALSE(latest.contains("gyoshu_kubun"));
    const QVariantMap first = imp.read_zei_setting(1);
    EXPECT_EQ(first["zei_shinkoku"].toString(), QStringLiteral("簡易課税"));
    EXPECT_EQ(first["keiri_hoshiki"].toString(), QStringLiteral("税込経理"));
    EXPECT_EQ(first["gyoshu_kubun"].toString(), QStringLiteral("第3種"));

    imp.save_company_and_period("山田商店", n[0]);
    auto con = orvane::sql::Database::open(db);
    // The start month is stored without a leading zero, taken from 2024/04/01.
    EXPECT_EQ(con.scalar("SELECT value FROM client_settings WHERE key='kaikei_start_mm'").toString(), "4");
    EXPECT_EQ(con.scalar("SELECT value FROM client_settings WHERE key='kaikei_end'").toString(), "2025/03/31");
}

TEST_F(KdImporterTest, AccountsOfOnePeriodAreAddedBesideExistingOnes) {
    // Of these six rows one is new. 現金 is seeded already, and the others fall out as inactive, as
    // a bracketed heading, as a KanjoType of 2 and as belonging to another period.
    fake->tables["KanjoData"] = {
        R::row({{"NendoId", "1"}, {"KanjoId", "10"}, {"Name", "現金"}, {"StatusFlg", "1"}, {"KanjoType", "1"}, {"DaiKBN", "1"}}),
        R::row({{"NendoId", "1"}, {"KanjoId", "11"}, {"Name", "新勘定"}, {"StatusFlg", "1"}, {"KanjoType", "1"}, {"DaiKBN", "12"}}),
        R::row({{"NendoId", "1"}, {"KanjoId", "12"}, {"Name", "休止"}, {"StatusFlg", "False"}, {"KanjoType", "1"}, {"DaiKBN", "12"}}),
        R::row({{"NendoId", "1"}, {"KanjoId", "13"}, {"Name", "[資産]"}, {"StatusFlg", "1"}, {"KanjoType", "1"}}),
        R::row({{"NendoId", "1"}, {"KanjoId", "14"}, {"Name", "合計行"}, {"StatusFlg", "1"}, {"KanjoType", "2"}}),
        R::row({{"NendoId", "2"}, {"KanjoId", "15"}, {"Name", "別期"}, {"StatusFlg", "1"}, {"KanjoType", "1"}}),
    };
    // HojoId 1 is the one row to pass: 2 and 4 carry a true ShiteiNashi in two spellings, and the
    // parent 99 of 3 does not exist.
    fake->tables["HojoData"] = {
        R::row({{"NendoId", "1"}, {"HojoId", "1"}, {"OyaKanjoId", "10"}, {"Name", "本店金庫"}, {"ShiteiNashi", "0"}}),
        R::row({{"NendoId", "1"}, {"HojoId", "2"}, {"OyaKanjoId", "10"}, {"Name", "なし"}, {"ShiteiNashi", "True"}}),
        R::row({{"NendoId", "1"}, {"HojoId", "3"}, {"OyaKanjoId", "99"}, {"Name", "迷子"}, {"ShiteiNashi", "0"}}),
        R::row({{"NendoId", "1"}, {"HojoId", "4"}, {"OyaKanjoId", "10"}, {"Name", "なし(Access)"}, {"ShiteiNashi", "-1"}}),  // Access's true
    };
    const auto [k, h] = importer().import_kamoku(1);
    EXPECT_EQ(k, 1);  // 現金 existed
    EXPECT_EQ(h, 1);
    auto con = orvane::sql::Database::open(db);
    EXPECT_EQ(con.scalar("SELECT taishaku_kubun FROM mst_kamoku WHERE kanjo_name='新勘定'").toString(), "費用");
    EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM mst_kamoku WHERE kanjo_name IN ('休止','別期','[資産]')").toInt(), 0);
    // The sub-account must hang on the 現金 that was there before, although this import did not add
    // that account.
    EXPECT_EQ(con.scalar("SELECT k.kanjo_name FROM mst_hojo_kamoku h JOIN mst_kamoku k ON k.id = h.kanjo_id "
                         "WHERE h.hojo_name='本店金庫'").toString(),
              "現金");
    EXPECT_EQ(importer().import_kamoku(1), std::make_pair(0, 0));  // a repeat adds nothing
}

TEST_F(KdImporterTest, RulesAreVotedPerKeyWithTheCounterpartTax) {
    fake->tables["KanjoData"] = {R::row({{"NendoId", "1"}, {"KanjoId", "1"}, {"Name", "消耗品費"}}),
                                 R::row({{"NendoId", "1"}, {"KanjoId", "2"}, {"Name", "現金"}}),
                                 R::row({{"NendoId", "1"}, {"KanjoId", "3"}, {"Name", "雑費"}}),
                                 R::row({{"NendoId", "1"}, {"KanjoId", "4"}, {"Name", "普通預金"}}),
                                 R::row({{"NendoId", "1"}, {"KanjoId", "5"}, {"Name", "売上高"}})};
    // This row renames code 21: the rule below gets 課対仕入, not the built-in 課税仕入. Code 2 has no row
    // here and still yields 課税売上.
    fake->tables["ZeiKBNData2"] = {R::row({{"NendoId", "1"}, {"KazeiKBN", "21"}, {"RateKBN", "0"}, {"JigyoKBN", "0"}, {"ZeiKBNName", "課対仕入"}})};
    auto line = [](const char* desc, const char* d, const char* c, const char* dz, const char* cz) {
        return R::row({{"NendoId", "1"}, {"Tekiyo", desc}, {"DebitKanjoId", d}, {"CreditKanjoId", c},
                       {"DebitZeiKazeiKBN", dz}, {"CreditZeiKazeiKBN", cz}});
    };
    // 文具店 ￥300 cleans to 文具店, which makes two votes for that key; the transfer has three. 花屋 is
    // split one to one, so two rules remain.
    fake->tables["ShiwakeData"] = {
        line("文具店 ￥300", "1", "2", "21", "1"),  // cash purchase: the debit side's tax
        line("文具店", "1", "2", "21", "1"),
        line("振込 ｶ)ｴｰﾋﾞｰｼｰ", "4", "5", "1", "2"),
        line("振込 ｶ)ｴｰﾋﾞｰｼｰ", "4", "5", "1", "2"),
        line("振込 ｶ)ｴｰﾋﾞｰｼｰ", "4", "5", "1", "2"),
        line("x", "1", "2", "21", "1"),  // key too short
        line("花屋", "1", "2", "21", "1"),  // two counterparts: not registered unasked
        line("花屋", "3", "2", "21", "1"),
    };
    // No row carries period -1, yet the lines of period 1 are read: the value does not filter by
    // period.
    EXPECT_EQ(importer().import_conv_patterns(-1), 2);
    const QList<TekiyoRule> rules = TekiyoRuleRepository(db).load_all();
    ASSERT_EQ(rules.size(), 2);
    // A generic head is no key alone: it takes the next word; three lines come first.
    EXPECT_EQ(rules[0].keywords, QStringList{"振込 ｶ)ｴｰﾋﾞｰｼｰ"});
    // Here the bank account is on the debit side, so the tax comes from the credit side, 売上高.
    EXPECT_EQ(rules[0].zei_kubun, "課税売上");
    EXPECT_EQ(rules[1].keywords, QStringList{"文具店"});
    EXPECT_EQ(rules[1].kari_kanjo_name, "消耗品費");
    EXPECT_EQ(rules[1].kasi_kanjo_name, "現金");
    EXPECT_EQ(rules[1].zei_kubun, "課対仕入");
    EXPECT_EQ(rules[1].sort_order, 2);  // in the order made, after every rule there
}

}  // namespace
