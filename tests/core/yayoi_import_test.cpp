// Masters, fiscal start and rule candidates from Yayoi backups and Korvid
// work databases, over a table source written in the test.
#include "orvane/core/db.h"
#include "orvane/core/yayoi_import.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/fake_jet.h"
#include "tests/support/test_env.h"

#include <QFileInfo>

using namespace orvane;
using R = test::FakeJetBackend;

namespace {

// Serves tables from memory in place of a database file. The file argument is ignored, so names
// such as "x.KD26" need not exist on disk; their extension still matters to the importer.
class FakeSource : public TableSource {
public:
    // Keyed by table name. A table that is not in here reads as empty rather than failing.
    QHash<QString, jet::Rows> t;
    QSet<QString> broken;  // listed, but their rows cannot be read
    jet::Rows rows(const QString&, const QString& table) override {
        // Checked before the stored rows, so a name in broken fails even if t holds rows for it.
        // The message names the table in 「」, which the test for unreadable tables looks for.
        if (broken.contains(table)) throw jet::ReadError(QStringLiteral("テーブル「%1」を読めませんでした: 壊れています").arg(table));
        return t.value(table);
    }
    QSet<QString> tables(const QString&) override {
        // Broken tables are listed too; that is how the importer can tell a damaged table from one
        // the file does not have.
        QSet<QString> s = broken;
        for (auto it = t.cbegin(); it != t.cend(); ++it) s.insert(it.key());
        return s;
    }
};

class YayoiImportTest : public test::TestEnv {
protected:
    // The source is installed after the base setup, and init_db gives each test a seeded client
    // database to import into. src keeps a handle on the installed object, so a test can change
    // its tables afterwards.
    void SetUp() override {
        TestEnv::SetUp();
        src = std::make_shared<FakeSource>();
        set_table_source(src);
        db = path("c.db");
        init_db(db);
    }
    void TearDown() override {
        // The source is set outside the fixture and has to be detached here, or a later test would
        // read the tables of this one.
        set_table_source(nullptr);
        TestEnv::TearDown();
    }
    // Returns the first column of a query as text. It opens its own connection, so it sees what
    // the import has committed and not the state of a connection still in use.
    QStringList col(const QString& sql) {
        auto con = sql::Database::open(db);
        QStringList out;
        for (const auto& r : con.query(sql)) out << r.first().toString();
        return out;
    }
    // Fills the source with a small backup of two fiscal years. Year 10 must win over year 2,
    // which fails if NendoId is compared as text. In year 10 the bracketed heading and the 合計 row
    // are not accounts, which leaves six of the eight.
    void backup() {
        src->t["KanjoData"] = {R::row({{"NendoId", "2"}, {"KanjoId", "1"}, {"Name", "旧科目"}}),
                               R::row({{"NendoId", "10"}, {"KanjoId", "1"}, {"Name", "[流動資産]"}}),
                               R::row({{"NendoId", "10"}, {"KanjoId", "2"}, {"Name", "普通預金"}}),
                               R::row({{"NendoId", "10"}, {"KanjoId", "3"}, {"Name", "消耗品費"}}),
                               R::row({{"NendoId", "10"}, {"KanjoId", "4"}, {"Name", "売上高合計"}}),
                               R::row({{"NendoId", "10"}, {"KanjoId", "5"}, {"Name", "租税公課"}}),
                               R::row({{"NendoId", "10"}, {"KanjoId", "6"}, {"Name", "雑費"}}),
                               R::row({{"NendoId", "10"}, {"KanjoId", "7"}, {"Name", "現金"}}),
                               R::row({{"NendoId", "10"}, {"KanjoId", "8"}, {"Name", "売上高"}})};
        // The second row is the "none chosen" entry of its own parent and is not imported. The
        // third points to account 99, which does not exist, and is kept without a parent.
        src->t["HojoData"] = {R::row({{"NendoId", "10"}, {"OyaKanjoId", "2"}, {"Name", "みずほ"}}),
                              R::row({{"NendoId", "10"}, {"OyaKanjoId", "2"}, {"Name", "指定なし（普通預金）"}}),
                              R::row({{"NendoId", "10"}, {"OyaKanjoId", "99"}, {"Name", "孤児"}})};
        // Builds one tax category row. Journal lines refer to a category by the KazeiKBN, RateKBN
        // and JigyoKBN codes together, and the stored name is the full name followed by the rate
        // name.
        auto z = [](const char* k, const char* rate_kbn, const char* full, const char* rate, const char* narabi, const char* jigyo = "") {
            return R::row({{"NendoId", "10"}, {"KazeiKBN", k}, {"RateKBN", rate_kbn}, {"JigyoKBN", "0"}, {"ZeiKBNFullName", full},
                           {"RateName", rate}, {"JigyoKBNName", jigyo}, {"Narabi", narabi}});
        };
        src->t["ZeiKBNData2"] = {z("1", "0", "対象外", "", "1"), z("21", "4", "課対仕入込", "10%", "5"),
                                 z("2", "4", "課税売上込", "10%", "3"), z("21", "2", "課対仕入込", "5%", "2"),
                                 z("9", "0", "非課売上", "", "4")};
        // Builds one journal line with a free debit category; the credit side is fixed to codes 1,
        // 0, 0, which is 対象外 in the tax table above.
        auto line = [](const char* desc, const char* d, const char* c, const char* dz, const char* dr) {
            return R::row({{"NendoId", "10"}, {"Tekiyo", desc}, {"DebitKanjoId", d}, {"CreditKanjoId", c},
                           {"DebitZeiKazeiKBN", dz}, {"DebitZeiRateKBN", dr}, {"DebitZeiJigyoKBN", "0"},
                           {"CreditZeiKazeiKBN", "1"}, {"CreditZeiRateKBN", "0"}, {"CreditZeiJigyoKBN", "0"}});
        };
        // Category 21/4 is used by five lines, so it moves ahead of categories with a lower
        // Narabi. The lines also feed the rule extraction: a repeated store, revenue on the credit
        // side, a single occurrence and an empty description.
        src->t["ShiwakeData"] = {line("文具店 本店", "3", "7", "21", "4"), line("文具店", "6", "7", "21", "4"),
                                 line("売上入金", "2", "8", "1", "0"), line("文具店", "3", "8", "21", "4"),
                                 line("単発", "3", "7", "21", "4"), line("", "3", "7", "21", "4")};
        // The year may be written as a Heisei year: 36 is 1988 + 36 = 2024. The row with "abc" has
        // no readable year and must be passed over instead of ending the read.
        src->t["ZsJigyoshoJoho"] = {R::row({{"JigyoNendoStartYY", "36"}, {"JigyoNendoStartMM", "4"}}),
                                    R::row({{"JigyoNendoStartYY", "2024"}, {"JigyoNendoStartMM", "1"}}),
                                    R::row({{"JigyoNendoStartYY", "abc"}, {"JigyoNendoStartMM", "9"}})};
    }
    std::shared_ptr<FakeSource> src;
    QString db;
};

TEST_F(YayoiImportTest, BackupReplacesTheThreeMasters) {
    backup();
    EXPECT_TRUE(kd_import_available());
    const auto [k, h] = import_masters(db, "x.KD26");
    // The counts returned are rows stored, not rows read: six accounts and two sub-accounts.
    EXPECT_EQ(k, 6);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(col("SELECT kanjo_name FROM mst_kamoku ORDER BY display_order"),
              (QStringList{"普通預金", "消耗品費", "租税公課", "雑費", "現金", "売上高"}));
    EXPECT_EQ(col("SELECT default_zei FROM mst_kamoku WHERE kanjo_name IN ('消耗品費','租税公課','普通預金') ORDER BY display_order"),
              (QStringList{"対象外", "課税仕入", "対象外"}));
    // The last part shows whether the parent was found. 孤児 has an empty parent name and an id that
    // is not above zero.
    EXPECT_EQ(col("SELECT hojo_name || ':' || parent_kanjo || ':' || (kanjo_id > 0) FROM mst_hojo_kamoku ORDER BY display_order"),
              (QStringList{"みずほ:普通預金:1", "孤児::0"}));
    // 対象外 first, then the used names by use, then the rest of the standard list by order.
    EXPECT_EQ(col("SELECT zei_kubun FROM mst_zei ORDER BY id"),
              (QStringList{"対象外", "課対仕入込10%", "課税売上込10%", "非課売上"}));
    EXPECT_EQ(read_fiscal_from_kd26("x.KD26"), std::make_optional(std::make_pair(2024, 4)));
    EXPECT_TRUE(has_shiwake("x.KD26"));
}

TEST_F(YayoiImportTest, AFailureLeavesTheMastersAsTheyWere) {
    backup();
    // Narabi is "x" where the other rows hold a number, which makes the import throw. The fault
    // sits in the tax table, so the accounts must be untouched even though their own table is in
    // order.
    src->t["ZeiKBNData2"].append(R::row({{"NendoId", "10"}, {"KazeiKBN", "3"}, {"RateKBN", "0"}, {"JigyoKBN", "0"},
                                         {"ZeiKBNFullName", "課税売上"}, {"Narabi", "x"}}));
    const QStringList before = col("SELECT kanjo_name FROM mst_kamoku ORDER BY id");
    EXPECT_THROW(import_masters(db, "x.KD26"), std::runtime_error);
    EXPECT_EQ(col("SELECT kanjo_name FROM mst_kamoku ORDER BY id"), before);

    src->t.clear();  // an unreadable file changes nothing and gives (0, 0)
    // With no tables listed the result is (0, 0) and no exception, unlike a file that lacks just
    // one of its master tables.
    EXPECT_EQ(import_masters(db, "x.KD26"), std::make_pair(0, 0));
    EXPECT_EQ(col("SELECT kanjo_name FROM mst_kamoku ORDER BY id"), before);
    EXPECT_FALSE(read_fiscal_from_kd26("x.KD26").has_value());
}

// Only a table that was read may replace what is stored: one that cannot be
// read, or a master table the file lacks, ends the import naming it.
TEST_F(YayoiImportTest, AnUnreadableTableReplacesNothing) {
    {
        // The inner block closes this connection before the import opens the same database.
        auto con = sql::Database::open(db);
        con.execute("INSERT INTO mst_hojo_kamoku(kanjo_id, parent_kanjo, hojo_name) VALUES(1, '普通預金', '既存の口座')");
    }
    // Takes all three masters in one list; the "|" entries keep a row that changed tables from
    // looking like no change.
    auto masters = [&] {
        return col("SELECT kanjo_name FROM mst_kamoku ORDER BY id") + QStringList{"|"} + col("SELECT hojo_name FROM mst_hojo_kamoku ORDER BY id") +
               QStringList{"|"} + col("SELECT zei_kubun FROM mst_zei ORDER BY id");
    };
    const QStringList before = masters();
    // Without a stored sub-account, an import that wiped the table would go unnoticed.
    ASSERT_FALSE(col("SELECT hojo_name FROM mst_hojo_kamoku").isEmpty());
    struct Case {
        const char* file;
        const char* table;
        bool absent;  // not in the file at all, rather than unreadable
    };
    // The journal table is tested as unreadable but not as absent, since it is not one of the
    // masters.
    const Case cases[] = {
        {"x.KD26", "KanjoData", false}, {"x.KD26", "HojoData", false}, {"x.KD26", "ZeiKBNData2", false},
        {"x.KD26", "ShiwakeData", false}, {"x.KD26", "HojoData", true}, {"x.KD26", "ZeiKBNData2", true},
        {"k.mdb", "mst_hojo_kamoku", false}, {"k.mdb", "mst_hojo_kamoku", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + (c.absent ? " absent" : " unreadable"));
        // The source lives through the whole loop, so the tables and faults of the previous case
        // have to go first.
        src->t.clear();
        src->broken.clear();
        if (QString(c.file).endsWith(".mdb")) {
            src->t["mst_kamoku"] = {R::row({{"su_KanjoName", "消耗品費"}, {"u_TaishakuKubunName", "費用"}})};
            src->t["mst_hojo_kamoku"] = {R::row({{"su_KanjoName", "消耗品費"}, {"su_HojoName", "本店"}})};
        } else {
            backup();
        }
        // Removed in both kinds of case; listing the name in broken afterwards turns absent into
        // present but unreadable.
        src->t.remove(c.table);
        if (!c.absent) src->broken.insert(c.table);
        try {
            import_masters(db, c.file);
            // Reached when no exception came. A plain try is used because the text of the error
            // has to be examined, not just its type.
            ADD_FAILURE() << "imported";
        } catch (const jet::ReadError& e) {
            EXPECT_TRUE(e.text().contains(QStringLiteral("「%1」").arg(c.table))) << e.text().toStdString();
        }
        EXPECT_EQ(masters(), before);
    }
}

// A work database has its own table and column names. Its detailed tax names are reduced to the
// coarse ones of the masters: 課対仕入込8%(軽) becomes 課税仕入8, while 非課仕入 stays as it is.
TEST_F(YayoiImportTest, KorvidWorkDatabaseMasters) {
    src->t["mst_kamoku"] = {R::row({{"su_KanjoName", "【資産】"}}),
                            R::row({{"su_KanjoName", "消耗品費"}, {"u_TaishakuKubunName", "費用"}, {"su_ZeiKubunName", "非課仕入"}}),
                            R::row({{"su_KanjoName", "会議室代"}, {"u_TaishakuKubunName", "費用"}, {"su_ZeiKubunName", "課対仕入込8%(軽)"}})};
    // The reduced rate survives in either bracket form.
    src->t["mst_kamoku"].append(R::row({{"su_KanjoName", "軽減仕入品"}, {"u_TaishakuKubunName", "費用"}, {"su_ZeiKubunName", "課対仕入込8%（軽）"}}));
    // The work database's own tax is kept; where it names none the seeded default is taken.
    src->t["mst_kamoku"].append(R::row({{"su_KanjoName", "受取利息"}, {"u_TaishakuKubunName", "収益"}, {"su_ZeiKubunName", "対象外"}}));
    // Carries 込, a rate and a suffix at once; what remains must be plain 課税売上.
    src->t["mst_kamoku"].append(R::row({{"su_KanjoName", "売上高"}, {"u_TaishakuKubunName", "収益"}, {"su_ZeiKubunName", "課税売上込10%適格"}}));
    // 指定なし alone is a placeholder and is skipped, but 指定なし（旧） is a real sub-account here and must
    // be kept.
    src->t["mst_hojo_kamoku"] = {R::row({{"su_KanjoName", "消耗品費"}, {"su_HojoName", "指定なし"}}),
                                 R::row({{"su_KanjoName", "消耗品費"}, {"su_HojoName", "指定なし（旧）"}, {"su_ZeiKubunName", "課対仕入"}})};
    // Five of the six account rows count, as the heading 【資産】 is left out.
    EXPECT_EQ(import_masters(db, "k.mdb"), std::make_pair(5, 1));
    EXPECT_EQ(col("SELECT kanjo_name || ':' || default_zei FROM mst_kamoku ORDER BY display_order"),
              (QStringList{"消耗品費:非課仕入", "会議室代:課税仕入8", "軽減仕入品:課税仕入8", "受取利息:対象外", "売上高:課税売上"}));
    EXPECT_EQ(col("SELECT hojo_name || ':' || default_zei FROM mst_hojo_kamoku"), QStringList{"指定なし（旧）:課税仕入"});
    // This source has no tax table, and the tax master must still hold its eight rows after the
    // import.
    EXPECT_EQ(col("SELECT zei_kubun FROM mst_zei ORDER BY id").size(), 8);
}

TEST_F(YayoiImportTest, RuleCandidatesFromPastJournals) {
    backup();
    // The second argument is the least number of lines a store needs to become a candidate.
    const QList<RuleCandidate> c = extract_rules_from_kd26("x.KD26", 2);
    ASSERT_EQ(c.size(), 1);  // 売上入金 has a revenue credit; 単発 has one line
    EXPECT_EQ(c[0].store_key, "文具");  // store_key drops the trailing 店
    EXPECT_EQ(c[0].kari_kanjo, "消耗品費");
    // Both descriptions reduce to the key 文具. Its third line credits 売上高 and is left out, so two
    // lines count.
    EXPECT_EQ(c[0].count, 2);
    // The share of the chosen account among the counted lines: one went to 消耗品費 and one to 雑費,
    // hence 1 / 2.
    EXPECT_DOUBLE_EQ(c[0].ratio, 0.5);
    // The sample is a description as it was entered, not the shortened key, so a user can
    // recognise it.
    EXPECT_EQ(c[0].sample, "文具店 本店");
}

}  // namespace
