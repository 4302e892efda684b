/*
 * Tests how rules are stored and loaded, how saving one fills empty descriptions of journal lines,
 * and how typed keyword text is split and joined. Constructing TekiyoRuleRepository creates the
 * table or adds missing columns, save() inserts or updates the rule and runs the write-back, and
 * load_all() reads the rules back. The write-back tests also need conv_shiwake, which their
 * fixture creates first. The keyword splitter tests use no database.
 */
#include "orvane/tabrel/tekiyo_rule.h"

#include "orvane/core/export_unit.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/platform/sqlite_db.h"

#include <QDateTime>
#include <random>
#include "tests/support/test_env.h"

using orvane::sql::Database;
using tabrel::TekiyoRule;
using tabrel::TekiyoRuleRepository;

namespace {

class TekiyoRuleTest : public orvane::test::TestEnv {
protected:
    QString db_path() const { return path("client.db"); }

    TekiyoRule rule(const QString& name, qint64 pat, int sort) {
        TekiyoRule r;
        r.name = name;
        r.pat_sheet_id = pat;
        r.sort_order = sort;
        return r;
    }
    QStringList names(const QList<TekiyoRule>& rules) {
        QStringList out;
        for (const auto& r : rules) out << r.name;
        return out;
    }
};

TEST_F(TekiyoRuleTest, RuleRoundTripsWithEveryField) {
    TekiyoRuleRepository repo(db_path());
    TekiyoRule r;
    r.name = "電気代";
    r.pat_sheet_id = 3;
    r.enabled = false;
    // The blanks around the third keyword must survive: storing does not trim.
    r.keywords = {"東京電力", "ﾃﾞﾝｷ", " 空白付き "};
    r.direction = "syukin";
    r.kari_kanjo_name = "水道光熱費";
    r.kari_hojo_name = "電気";
    r.kasi_kanjo_name = "普通預金";
    r.kasi_hojo_name = "みずほ";
    r.zei_kubun = "課税仕入";
    r.kari_zei_kubun = "課税仕入8";
    r.kasi_zei_kubun = "対象外";
    r.sort_order = 7;
    r.tekiyo_replace = "電気料金";
    r.tekiyo2_replace = "4月分";
    // 0 is a value of its own here and must not be confused with the unset -1.
    r.amount_col = 0;
    r.tekiyo_col = 4;

    const qint64 id = repo.save(r);
    EXPECT_GT(id, 0);
    // save() writes the id into the caller's rule, so saving the same object again updates its
    // row, while a copy taken earlier would insert a second one.
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(repo.load_all(), QList<TekiyoRule>{r});

    r.name = "電気代（変更）";
    EXPECT_EQ(repo.save(r), id);
    EXPECT_EQ(repo.load_all(), QList<TekiyoRule>{r});

    Database db = Database::open(db_path());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM tekiyo_rule").toInt(), 1);
    EXPECT_EQ(db.scalar("SELECT keywords_json FROM tekiyo_rule").toString(),
              R"(["東京電力", "ﾃﾞﾝｷ", " 空白付き "])");
}

TEST_F(TekiyoRuleTest, LoadsInRuleOrderAndFiltersByPattern) {
    TekiyoRuleRepository repo(db_path());
    // Saved out of order on purpose; ties on sort_order go by id.
    // A new rule is placed by the store; the order is set by saving it again.
    for (TekiyoRule r : {rule("c5", 5, 2), rule("a0", 0, 1), rule("b5", 5, 1), rule("d9", 9, 0),
                         rule("e0", 0, 2)}) {
        // The first save places the new rule and may overwrite r.sort_order, so the wanted value
        // is kept aside. The id set by that save makes the second one an update.
        const int sort = r.sort_order;
        repo.save(r);
        r.sort_order = sort;
        repo.save(r);
    }
    // a0 and b5 share sort_order 1, c5 and e0 share 2. a0 was saved before b5 and c5 before e0, so
    // the lower id leads in both ties.
    EXPECT_EQ(names(repo.load_all()), (QStringList{"d9", "a0", "b5", "c5", "e0"}));
    EXPECT_EQ(names(repo.load_all(0)), (QStringList{"a0", "e0"}));
    // Loading for a pattern also brings in the rules of pattern 0, merged by sort_order;
    // load_by_pattern() gives only the pattern's own.
    EXPECT_EQ(names(repo.load_all(5)), (QStringList{"a0", "b5", "c5", "e0"}));
    EXPECT_EQ(names(repo.load_by_pattern(5)), (QStringList{"b5", "c5"}));

    QList<qint64> ids;
    // Prepending reverses the current order, so ids runs from e0 to d9 and ids[0], deleted below,
    // is e0.
    for (const auto& r : repo.load_all()) ids.prepend(r.id);
    repo.reorder(ids);
    EXPECT_EQ(names(repo.load_all()), (QStringList{"e0", "c5", "b5", "a0", "d9"}));

    repo.delete_(ids[0]);
    EXPECT_EQ(names(repo.load_all()), (QStringList{"c5", "b5", "a0", "d9"}));
}

TEST_F(TekiyoRuleTest, RuleMapKeepsTheSidesOwnTaxCategories) {
    TekiyoRule r = rule("r", 4, 3);
    r.id = 12;
    r.keywords = {"振込"};
    r.kari_kanjo_name = "支払手数料";
    r.kasi_hojo_name = "三菱";
    r.zei_kubun = "課税仕入";
    r.kasi_zei_kubun = "対象外";
    r.amount_col = 2;
    const tabrel::RuleMap m = r.to_dict();
    EXPECT_EQ(m.id, 12);
    EXPECT_EQ(m.keywords, QStringList{"振込"});
    EXPECT_EQ(m.direction, "both");
    EXPECT_EQ(m.kari_kanjo, "支払手数料");
    EXPECT_EQ(m.kasi_hojo, "三菱");
    // The sides as stored: the engine tells the rule's one tax (for the
    // counterpart) from a tax named for a side.
    EXPECT_EQ(m.zei_kubun, "課税仕入");
    EXPECT_EQ(m.kari_zei_kubun, "");
    EXPECT_EQ(m.kasi_zei_kubun, "対象外");
    EXPECT_EQ(m.amount_col, 2);
    EXPECT_EQ(m.tekiyo_col, -1);
    EXPECT_EQ(tabrel::direction_label("nyukin"), "入金のみ");
}

// However a rule's keywords were written, they read as JSON reads them:
// plain arrays without the parser, everything else through it.
TEST_F(TekiyoRuleTest, StoredKeywordTextsReadAsJson) {
    // Numbers and true become text, but null is dropped, while an empty string stays a keyword.
    // One error voids the whole text: ["a",] gives nothing, not even the a before the error.
    const struct {
        const char* json;
        QStringList keywords;
    } cases[] = {
        {R"(["振込手数料"])", {"振込手数料"}},
        {R"([ "ｶ)ﾃｽﾄ" , "ガス",""] )", {"ｶ)ﾃｽﾄ", "ガス", ""}},
        {"[\n\t\"a b\"\r\n]", {"a b"}},
        {"[]", {}},
        {" [ ] ", {}},
        {R"(["a\"b", "\u30AC\u30B9"])", {"a\"b", "ガス"}},  // escapes: the parser's
        {R"(["𠮷野家", 12, null, true])", {"𠮷野家", "12", "true"}},
        {R"(["a",])", {}},  // not JSON: no keywords
        {R"(["a" "b"])", {}},
        {R"(["a")", {}},
        {"[\"tab\there\"]", {}},  // a raw control character is not JSON
        {R"({"a": 1})", {}},
        {"", {}},
    };
    {
        Database db = Database::open(db_path());
        // Needed for its constructor, which creates the table the inserts below write to. They use
        // SQL because save() would write only its own form of the JSON.
        TekiyoRuleRepository repo(db_path());
        // Used as sort_order, so load_all() returns the rows in the order of cases.
        int n = 0;
        for (const auto& c : cases)
            db.execute("INSERT INTO tekiyo_rule (name, sort_order, keywords_json) VALUES (?, ?, ?)",
                       {QStringLiteral("r%1").arg(n), n, QString::fromUtf8(c.json)}), ++n;
    }
    const QList<TekiyoRule> all = TekiyoRuleRepository(db_path()).load_all();
    ASSERT_EQ(all.size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(all[qsizetype(i)].keywords, cases[i].keywords) << cases[i].json;
}

TEST_F(TekiyoRuleTest, OlderTableGainsColumnsAndRowsAreReadByName) {
    {
        Database db = Database::open(db_path());
        // Base columns in another order than the store creates them.
        db.exec(
            "CREATE TABLE tekiyo_rule (id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " name TEXT NOT NULL, sort_order INTEGER DEFAULT 0, pat_sheet_id INTEGER DEFAULT 0,"
            " keywords_json TEXT DEFAULT '[]', enabled INTEGER DEFAULT 1,"
            " direction TEXT DEFAULT 'both', zei_kubun TEXT DEFAULT '対象外',"
            " kasi_kanjo_name TEXT DEFAULT '', kasi_hojo_name TEXT DEFAULT '',"
            " kari_kanjo_name TEXT DEFAULT '', kari_hojo_name TEXT DEFAULT '')");
        // NULL is written out for zei_kubun and kari_hojo_name because a column left out would get
        // its DEFAULT. They must load as 対象外 and as empty text.
        db.execute(
            "INSERT INTO tekiyo_rule (name, sort_order, pat_sheet_id, keywords_json, enabled,"
            " zei_kubun, kasi_kanjo_name, kari_kanjo_name, kari_hojo_name)"
            " VALUES ('旧', 4, 2, '[\"ガス\"]', 0, NULL, '普通預金', '水道光熱費', NULL)");
        db.execute("INSERT INTO tekiyo_rule (name, keywords_json) VALUES ('壊れ', '[broken')");
    }
    TekiyoRuleRepository repo(db_path());
    Database db = Database::open(db_path());
    const QStringList added{"tekiyo_replace", "tekiyo2_replace", "amount_col",
                            "tekiyo_col",     "kari_zei_kubun",  "kasi_zei_kubun"};
    EXPECT_EQ(db.columns("tekiyo_rule").mid(12), added);
    // A second store must find the six added columns and leave the table at 18; adding a column
    // twice is an error in SQLite.
    TekiyoRuleRepository second(db_path());
    EXPECT_EQ(db.columns("tekiyo_rule").size(), 18);

    QList<TekiyoRule> all = repo.load_all();
    ASSERT_EQ(all.size(), 2);
    // 壊れ has the default sort_order 0 and comes first, so the older rule with 4 is at index 1
    // although it was inserted first.
    const TekiyoRule& old = all[1];
    EXPECT_EQ(old.name, "旧");
    EXPECT_EQ(old.sort_order, 4);
    EXPECT_EQ(old.pat_sheet_id, 2);
    EXPECT_FALSE(old.enabled);
    EXPECT_EQ(old.keywords, QStringList{"ガス"});
    EXPECT_EQ(old.zei_kubun, "対象外");
    EXPECT_EQ(old.kari_kanjo_name, "水道光熱費");
    EXPECT_EQ(old.kari_hojo_name, "");
    EXPECT_EQ(old.kasi_kanjo_name, "普通預金");
    EXPECT_EQ(old.amount_col, -1);
    EXPECT_EQ(old.tekiyo_col, -1);
    EXPECT_TRUE(all[0].keywords.isEmpty());  // unreadable JSON gives no keywords

    // A stored 0 stays 0, a NULL reads as -1; every later column is writable.
    db.execute("UPDATE tekiyo_rule SET amount_col=0, tekiyo_col=NULL WHERE name='旧'");
    TekiyoRule r = repo.load_all()[1];
    EXPECT_EQ(r.amount_col, 0);
    EXPECT_EQ(r.tekiyo_col, -1);
    r.tekiyo_replace = "ガス代";
    r.tekiyo2_replace = "東京ガス";
    r.kari_zei_kubun = "課税仕入";
    r.kasi_zei_kubun = "不課税";
    r.tekiyo_col = 3;
    repo.save(r);
    EXPECT_EQ(repo.load_all()[1], r);
}

// Adds the journal tables to the base fixture, which goes without them so that saving in their
// absence can be tested too.
class TekiyoWriteBackTest : public TekiyoRuleTest {
protected:
    void SetUp() override {
        TekiyoRuleTest::SetUp();
        tabrel::setup_conv_tables(db_path());
    }
    // The lines have status trash and are filled all the same, so the write-back does not depend
    // on the status. The id is read on the inserting connection, since SQLite keeps the last rowid
    // per connection.
    qint64 line(const QVariant& tekiyo, const QVariant& tekiyo2) {
        Database db = Database::open(db_path());
        db.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, tekiyo, tekiyo2, status)"
                   " VALUES (1, '2025/04/01', ?, ?, 'trash')",
                   {tekiyo, tekiyo2});
        return db.last_insert_id();
    }
    // NULL and empty text look alike here: a line with both descriptions empty gives just "|".
    QStringList texts() {
        Database db = Database::open(db_path());
        QStringList out;
        for (const auto& r : db.query("SELECT tekiyo, tekiyo2 FROM conv_shiwake ORDER BY id"))
            out << r["tekiyo"].toString() + "|" + r["tekiyo2"].toString();
        return out;
    }
};

TEST_F(TekiyoWriteBackTest, FillsOnlyEmptyDescriptionsWhoseOtherSideHoldsAKeyword) {
    line("", "振替 xxabcyy");   // filled: ASCII case is ignored
    line("既存", "abc");        // has text: untouched
    line("", "");              // nothing to match
    line(QVariant(), "ABC");   // NULL counts as empty
    line("ABC 売上", "");       // second description filled
    line("", "AXC");           // "_" in a keyword acts as a wildcard
    TekiyoRuleRepository repo(db_path());
    TekiyoRule r = rule("置換", 9, 0);
    r.enabled = false;  // the write-back ignores the flag, pattern and direction
    // The empty keyword must be left out of the search: as a pattern it would match any text, and
    // the third line, empty on both sides, would be filled. ABC finds xxabcyy, and A_C finds AXC
    // because _ stands for any one character, as in SQL LIKE.
    r.keywords = {"ABC", "", "A_C"};
    r.tekiyo_replace = "置換1";
    r.tekiyo2_replace = "置換2";
    repo.save(r);
    EXPECT_EQ(texts(), (QStringList{"置換1|振替 xxabcyy", "既存|abc", "|", "置換1|ABC",
                                    "ABC 売上|置換2", "置換1|AXC"}));
}

TEST_F(TekiyoWriteBackTest, NothingChangesWithoutKeywordsOrReplacements) {
    line("", "電気");
    line("電気", "");
    TekiyoRuleRepository repo(db_path());
    TekiyoRule blank = rule("blank", 0, 0);
    // Half-width and full-width blanks count as empty too. If the empty keyword matched anything,
    // the first line would become X|電気.
    blank.keywords = {" ", "　", ""};
    blank.tekiyo_replace = "X";
    repo.save(blank);
    TekiyoRule no_text = rule("no_text", 0, 0);
    // This keyword matches both lines, so only the missing replacements keep them unchanged.
    no_text.keywords = {"電気"};
    repo.save(no_text);
    EXPECT_EQ(texts(), (QStringList{"|電気", "電気|"}));
}

TEST_F(TekiyoWriteBackTest, UpdateOfAVanishedRuleWritesNoRowButStillFills) {
    line("", "ガス");
    TekiyoRuleRepository repo(db_path());
    TekiyoRule r = rule("gone", 0, 0);
    // An id that is set sends save() down the update path. With no row 999 the update changes
    // nothing, and save() does not fall back to an insert.
    r.id = 999;
    r.keywords = {"ガス"};
    r.tekiyo_replace = "ガス代";
    EXPECT_EQ(repo.save(r), 999);
    EXPECT_EQ(r.id, 999);
    EXPECT_TRUE(repo.load_all().isEmpty());
    // The filling works from the rule passed in, not from a stored row, so it happens even here.
    EXPECT_EQ(texts(), QStringList{"ガス代|ガス"});
}

TEST_F(TekiyoRuleTest, SaveWorksWithoutAJournalTable) {
    TekiyoRuleRepository repo(db_path());
    // The base fixture does not call setup_conv_tables(), yet this rule has a keyword and a
    // replacement, so save() has to cope with a write-back that finds no conv_shiwake.
    TekiyoRule r = rule("r", 0, 0);
    r.keywords = {"x"};
    r.tekiyo_replace = "y";
    EXPECT_GT(repo.save(r), 0);
    EXPECT_EQ(repo.load_all().size(), 1);
}

// While another PC's export of the package's lines may run, a rule whose
// replacements would fill a stored line is refused with the export's message
// and stores nothing (its filling would go with the lines the export
// deletes); a rule that changes no stored line is saved, and so is any rule
// while only another kind of line is exported.
TEST_F(TekiyoWriteBackTest, ARuleThatWouldFillLinesWaitsForAnExportOfThem) {
    line("", "ﾃﾞﾝｷ 4月");
    {
        Database db = Database::open(db_path());
        // The table as an export lays it down, then another PC's claim a minute old.
        orvane::commit_export(db, path("setup.csv"), "x\r\n", [](Database&) {});
        // kind ties the claim to the conv_shiwake lines. The same row changed to receipt at the
        // end of the test no longer blocks the save.
        db.execute("INSERT INTO export_pending (path, part_path, state, created_at, writer_pc, writer_user, writer_pid, kind)"
                   " VALUES ('C:/out.csv', '', 'writing', ?, 'PC-B', '佐藤', 4242, ?)",
                   {QDateTime::currentDateTime().addSecs(-60).toString("yyyy-MM-dd HH:mm:ss"), QString("conv_shiwake")});
    }
    const struct {
        const char* what;
        QStringList keywords;
        QString replace;
        bool refused;
    } cases[] = {
        {"fills a stored line", {"ﾃﾞﾝｷ"}, "電気代", true},
        {"matches no stored line", {"ｶﾞｽ"}, "ガス代", false},
        {"no replacement", {"ﾃﾞﾝｷ"}, "", false},
    };
    TekiyoRuleRepository repo(db_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TekiyoRule r = rule(c.what, 0, 0);
        r.keywords = c.keywords;
        r.tekiyo_replace = c.replace;
        // Counted in each round because accepted rules stay: 0 before the first two cases, 1
        // before the third.
        const int before = int(repo.load_all().size());
        try {
            repo.save(r);
            EXPECT_FALSE(c.refused);
            EXPECT_EQ(repo.load_all().size(), before + 1);
        } catch (const orvane::EditRefused& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_TRUE(e.text.startsWith("この顧客のExcel/CSV仕訳の弥生CSV出力が別の画面で実行中のため（PC-B の 佐藤、"))
                << e.text.toStdString();
            ASSERT_TRUE(e.blocker.has_value());
            EXPECT_EQ(e.blocker->pc, "PC-B");
            // The refusal covers the rule as well as its filling, so no row may remain.
            EXPECT_EQ(repo.load_all().size(), before);
        }
        // Holds in each case for a different reason: the save was refused, nothing matched, or
        // there was nothing to write.
        EXPECT_EQ(texts(), QStringList{"|ﾃﾞﾝｷ 4月"});
    }
    // The pattern editor's rules alike: nothing replaced, nothing filled.
    QList<TekiyoRule> mine{rule("a", 5, 0)};
    mine[0].keywords = {"ﾃﾞﾝｷ"};
    mine[0].tekiyo_replace = "電気代";
    EXPECT_THROW(repo.replace_pattern_rules(5, mine), orvane::EditRefused);
    EXPECT_TRUE(repo.load_by_pattern(5).isEmpty());

    // Only another kind of line is being exported: saved and filled.
    Database::open(db_path()).execute("UPDATE export_pending SET kind = 'receipt'");
    // Same keyword and replacement as the refused first case, so only the kind of the claim makes
    // the difference.
    TekiyoRule r = rule("after", 0, 0);
    r.keywords = {"ﾃﾞﾝｷ"};
    r.tekiyo_replace = "電気代";
    repo.save(r);
    EXPECT_EQ(texts(), QStringList{"電気代|ﾃﾞﾝｷ 4月"});
}

}  // namespace

// ---- keywords as typed

TEST(KeywordSplitter, QuotesKeepBlanksAndSeparatorsInEveryForm) {
    using tabrel::KeywordSeparators;
    using tabrel::split_keywords;
    // Splits at / and at blanks, U+3000 included, but not at the full-width ／, so 東電／X stays one
    // keyword.
    const auto S = KeywordSeparators::SlashesAndBlanks;
    const auto B = KeywordSeparators::Blanks;
    // Splits at , and 、 and trims unquoted ends. Blanks inside a keyword stay, so ATM ｼﾊﾗｲ needs
    // no quotes here.
    const auto C = KeywordSeparators::Commas;
    // Splits at line ends. The \r of a \r\n is dropped and empty lines give no keyword.
    const auto L = KeywordSeparators::Lines;
    // A quote counts only at the start of a keyword, so a"b keeps it. Inside quotes a doubled
    // quote means one, a missing closing quote lets the keyword run to the end, and text after the
    // closing quote joins on: "ATM "x gives ATM x. Quoted blanks at the ends survive, but a
    // keyword of blanks alone is dropped even in quotes.
    const struct {
        KeywordSeparators sep;
        QString text;
        QStringList want;
    } cases[] = {
        // Unquoted blanks still separate where they did.
        {S, "ATM ｼﾊﾗｲ", {"ATM", "ｼﾊﾗｲ"}},
        {S, "\"ATM ｼﾊﾗｲ\"", {"ATM ｼﾊﾗｲ"}},
        {S, "\"ATM ｼﾊﾗｲ\" / ﾃﾞﾝｷ\u3000ｶﾞｽ", {"ATM ｼﾊﾗｲ", "ﾃﾞﾝｷ", "ｶﾞｽ"}},
        {S, "＂振込　手数料＂ “A/B C”", {"振込　手数料", "A/B C"}},
        {S, "\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {S, "\"never closed", {"never closed"}},
        {S, "a\"b c", {"a\"b", "c"}},
        {S, "\"\" / \"  \" /", {}},
        {S, "東電／X", {"東電／X"}},
        {S, "\"ATM \"x / y", {"ATM x", "y"}},
        {B, "\"ATM ｼﾊﾗｲ\" 東京電力", {"ATM ｼﾊﾗｲ", "東京電力"}},
        {B, "ﾃﾞﾝｷ/ｶﾞｽ", {"ﾃﾞﾝｷ/ｶﾞｽ"}},
        {C, "家賃、 駐車場", {"家賃", "駐車場"}},
        {C, "\"a, b\", c", {"a, b", "c"}},
        {C, " ATM ｼﾊﾗｲ , \" 前後 \" ", {"ATM ｼﾊﾗｲ", " 前後 "}},
        {L, "\"ATM ｼﾊﾗｲ\"\n振込 手数料\r\n\n", {"ATM ｼﾊﾗｲ", "振込 手数料"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_keywords(c.text, c.sep), c.want) << c.text.toStdString() << " / " << int(c.sep);
}

// Whatever the keywords, the text a form shows for them reads back as them.
TEST(KeywordSplitter, TheShownTextReadsBackAsTheSameKeywords) {
    using tabrel::KeywordSeparators;
    // Mostly separators, blanks and the quote forms the splitter knows, so random keywords often
    // need quoting.
    const QList<QChar> alphabet{u'a', u'ｼ', u'電', u' ', QChar(0x3000), u'/', u'／', u',', u'、', u'"',
                                QChar(0xFF02), QChar(0x201C), QChar(0x201D), u'\n'};
    // The fixed seed repeats the same keywords in each run, so the round named in a failure can be
    // reproduced.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 2000; ++round) {
        QStringList keywords;
        const int n = 1 + int(rng() % 4);
        // Loops until n keywords are accepted, because draws of blanks alone are thrown away: the
        // splitter drops such keywords, so they could not read back.
        while (keywords.size() < n) {
            QString k;
            const int len = 1 + int(rng() % 6);
            for (int i = 0; i < len; ++i) k += alphabet[int(rng() % alphabet.size())];
            if (!k.trimmed().isEmpty()) keywords << k;
        }
        // The same keywords go through each form because the need for quotes differs: a/電 must be
        // quoted where / separates, but not where only line ends do.
        for (KeywordSeparators sep : {KeywordSeparators::SlashesAndBlanks, KeywordSeparators::Blanks,
                                      KeywordSeparators::Commas, KeywordSeparators::Lines}) {
            const QString shown = tabrel::join_keywords(keywords, sep);
            EXPECT_EQ(tabrel::split_keywords(shown, sep), keywords)
                << "round " << round << " / " << int(sep) << ": " << shown.toStdString();
        }
    }
    // Plain keywords are shown as they are.
    EXPECT_EQ(tabrel::join_keywords({"ﾃﾞﾝｷ", "東京電力"}, KeywordSeparators::SlashesAndBlanks), "ﾃﾞﾝｷ / 東京電力");
    // Unquoted, the blank would split ATM ｼﾊﾗｲ in two. Only the keyword that needs quotes gets
    // them.
    EXPECT_EQ(tabrel::join_keywords({"ATM ｼﾊﾗｲ", "ﾃﾞﾝｷ"}, KeywordSeparators::SlashesAndBlanks), "\"ATM ｼﾊﾗｲ\" / ﾃﾞﾝｷ");
}
