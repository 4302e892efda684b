/*
 * Checks how patterns are kept in the SQLite tables pat_sheet and pat_compound_rule, along with
 * the helpers around them: reading compound lines in either stored form, column letters, the role
 * vocabulary and the pattern map. The repository tests save through PatternRepository and often
 * open a second connection to the same client.db, which shows the raw columns beside what
 * load_all() rebuilds. Constructing the repository creates or extends the tables, so direct SQL on
 * them comes after it, except where a test lays down older tables first. save() writes the pattern
 * id into the record but leaves its rule ids alone, so a loaded pattern equals the saved one only
 * after the rule ids are aligned.
 */
#include "orvane/tabrel/excel_import_pattern.h"

#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

using orvane::json::ordered;
using orvane::sql::Database;
using tabrel::CompoundLine;
using tabrel::CompoundRule;
using tabrel::ImportPattern;
using tabrel::PatternRepository;

namespace {

class PatternRepositoryTest : public orvane::test::TestEnv {
protected:
    QString db_path() const { return path("client.db"); }
};

// Every field away from its default.
ImportPattern full_pattern() {
    ImportPattern p;
    p.name = "三井住友 普通預金";
    p.pat_type = "general";
    // Two-digit keys are included to show the sort order: the map sorts by number, so 10 comes
    // after 2 in the stored JSON, where sorting as text would put it first.
    p.col_map = {{0, "date"}, {2, "tekiyo"}, {10, "nyukin"}, {11, "syukin"}};
    p.header_rows = 3;
    p.footer_rows = 2;
    p.date_format = "YYYY/MM/DD";
    p.nyukin_kari_kanjo = "普通預金";
    p.nyukin_kari_hojo = "三井住友";
    p.nyukin_kasi_kanjo = "売掛金";
    p.nyukin_kasi_hojo = "得意先A";
    p.nyukin_zei = "課税売上";
    p.syukin_kari_kanjo = "買掛金";
    p.syukin_kari_hojo = "仕入先B";
    p.syukin_kasi_kanjo = "普通預金";
    p.syukin_kasi_hojo = "三井住友";
    p.syukin_zei = "課税仕入";
    p.dup_check_mode = "sha256";
    p.amount_col_mode = "single";
    p.abs_amount = false;
    p.watch_folder = "C:/取込";
    p.watch_pattern = "*.csv";
    p.shiwake_type = "aggregate_compound";
    p.compound_kasi_mode = "col";
    p.date_source = "sheet_name";
    p.credit_kanjo = "未払金";
    p.credit_hojo = "カード";
    p.default_kari_kanjo = "消耗品費";
    p.default_kari_hojo = "文具";
    // Column 0 is a real choice (column A) and must not be mistaken for unset, which is -1.
    p.amount_col = 0;
    p.preview_path = "/tmp/見本.xlsx";
    p.enabled = false;

    CompoundRule r1;
    r1.name = "給与振込";
    r1.enabled = false;
    r1.keywords = {"給与", "ｷﾕｳﾖ"};
    CompoundLine l1;
    l1.kari_kanjo = "給料手当";
    l1.kasi_kanjo = "普通預金";
    l1.kasi_hojo = "三井住友";
    l1.amount_mode = "ratio";
    l1.amount_expr = "0.5";
    l1.tekiyo = "給与 前半";
    CompoundLine l2;
    l2.kari_kanjo = "預り金";
    l2.kari_zei = "不課税";
    // An empty tax value differs from the default 対象外 and has to be stored as empty.
    l2.kasi_zei = "";
    l2.amount_mode = "remainder";
    r1.lines = {l1, l2};
    r1.date_mode = "fixed";
    r1.date_value = "2025/04/25";
    CompoundRule r2;
    // This rule keeps the default name 新規ルール, by which the ordering test recognises it.
    r2.keywords = {"電気"};
    r2.lines = {CompoundLine{}};
    p.compound_rules = {r1, r2};

    // Key order as an editor wrote it, plus a key the engine reads with a default.
    p.line_configs = {
        ordered::parse(R"({"date_cols": [0, 1], "amount_col": 5, "amount_abs": true,
            "skip_empty_amount": true, "kari_kanjo": "旅費交通費", "kari_hojo": "",
            "kari_zei": "対象外", "kasi_kanjo": "普通預金", "kasi_hojo": "みずほ",
            "kasi_zei": "対象外", "tekiyo_cols": [2, 3], "tekiyo2_cols": []})"),
        ordered::parse(R"({"tekiyo3_cols": [7], "amount_col": -1})"),
    };
    return p;
}

// Checks the round trip twice: once through load_all() and once against the raw column text.
TEST_F(PatternRepositoryTest, PatternRoundTripsWithEveryFieldAndRawJapanese) {
    PatternRepository repo(db_path());
    ImportPattern p = full_pattern();
    const qint64 id = repo.save(p);
    EXPECT_GT(id, 0);
    EXPECT_EQ(p.id, id);

    const QList<ImportPattern> all = repo.load_all();
    ASSERT_EQ(all.size(), 1);
    ImportPattern expected = p;
    // The store assigns rule ids without writing them into p, so they are copied over before
    // comparing. value(i) gives a default rule when one is missing, which lets the comparison fail
    // instead of reading out of range.
    for (int i = 0; i < expected.compound_rules.size(); ++i)
        expected.compound_rules[i].id = all[0].compound_rules.value(i).id;
    EXPECT_EQ(all[0], expected);
    EXPECT_EQ(all[0].compound_rules[0].name, "給与振込");
    EXPECT_EQ(all[0].amount_col, 0);
    EXPECT_FALSE(all[0].enabled);  // disabled patterns are still listed

    Database db = Database::open(db_path());
    const auto sheet = db.query("SELECT * FROM pat_sheet").value(0);
    // The stored text has a blank after each colon and comma, and these checks pin that form along
    // with the key order.
    EXPECT_EQ(sheet["col_map_json"].toString(),
              R"({"0": "date", "2": "tekiyo", "10": "nyukin", "11": "syukin"})");
    EXPECT_TRUE(sheet["line_configs_json"].toString().startsWith(
        R"([{"date_cols": [0, 1], "amount_col": 5, "amount_abs": true,)"));
    EXPECT_TRUE(sheet["line_configs_json"].toString().contains(R"("kari_kanjo": "旅費交通費")"));
    const auto rule = db.query("SELECT * FROM pat_compound_rule ORDER BY sort_order").value(0);
    EXPECT_EQ(rule["keywords_json"].toString(), R"(["給与", "ｷﾕｳﾖ"])");
    EXPECT_EQ(rule["sort_order"].toInt(), 0);
    EXPECT_TRUE(rule["lines_json"].toString().startsWith(
        R"([{"kari_kanjo": "給料手当", "kari_hojo": "", "kari_zei": "対象外", "kasi_kanjo": "普通預金",)"));
    EXPECT_FALSE(rule["lines_json"].toString().contains("\\u"));
}

TEST_F(PatternRepositoryTest, OrdersRewritesAndDeletesCompoundRules) {
    PatternRepository repo(db_path());
    ImportPattern a = full_pattern();
    ImportPattern b;
    b.name = "カード";
    repo.save(a);
    repo.save(b);

    const QList<ImportPattern> first = repo.load_all();
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].name, a.name);  // by id
    EXPECT_EQ(first[1].name, "カード");
    ASSERT_EQ(first[0].compound_rules.size(), 2);
    EXPECT_EQ(first[0].compound_rules[0].name, "給与振込");  // by sort_order
    EXPECT_EQ(first[0].compound_rules[1].name, "新規ルール");

    // Reversed order on the next save; rules get new row ids, the record keeps its own.
    ImportPattern again = first[0];
    // The position in the list decides sort_order, so swapping the entries is enough to reverse
    // the stored order.
    std::swap(again.compound_rules[0], again.compound_rules[1]);
    const qint64 old_id = again.compound_rules[0].id;
    repo.save(again);
    EXPECT_EQ(again.compound_rules[0].id, old_id);
    const ImportPattern second = repo.load_all()[0];
    EXPECT_EQ(second.compound_rules[0].name, "新規ルール");
    // Each save replaces the rule rows, so a rule id read earlier is no longer valid once its
    // pattern has been saved again.
    EXPECT_NE(second.compound_rules[0].id, old_id);
    EXPECT_NE(second.compound_rules[1].id, first[0].compound_rules[0].id);

    // An empty list removes the stored rules; it does not mean that they are left alone.
    again.compound_rules.clear();
    repo.save(again);
    EXPECT_TRUE(repo.load_all()[0].compound_rules.isEmpty());

    ImportPattern with_rules = repo.load_all()[1];
    with_rules.compound_rules = a.compound_rules;
    repo.save(with_rules);
    // Deleting a pattern must take its rules along. The first pattern's rules were cleared above,
    // so a row counted below could only be a leftover of this one.
    repo.delete_(with_rules.id);
    const QList<ImportPattern> left = repo.load_all();
    ASSERT_EQ(left.size(), 1);
    Database db = Database::open(db_path());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pat_compound_rule").toInt(), 0);
}

TEST_F(PatternRepositoryTest, SavingAVanishedPatternIsReportedAndWritesNothing) {
    PatternRepository repo(db_path());
    ImportPattern p = full_pattern();
    repo.save(p);
    {
        Database db = Database::open(db_path());
        // Deletes the rows behind the repository's back. p keeps its non-zero id, so the next save
        // looks for an existing row.
        db.execute("DELETE FROM pat_compound_rule");
        db.execute("DELETE FROM pat_sheet");
    }
    p.name = "変更後";
    // Written as try and catch because the message is checked as well; the pattern list editor
    // shows this same text to the user.
    try {
        repo.save(p);
        FAIL() << "save of a deleted pattern succeeded";
    } catch (const tabrel::PatternNotFoundError& e) {
        EXPECT_STREQ(e.what(), "パターンが見つかりません（削除されています）");
    }
    Database db = Database::open(db_path());
    // The save must neither insert the pattern anew nor leave rules without a pattern.
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pat_sheet").toInt(), 0);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pat_compound_rule").toInt(), 0);
}

TEST_F(PatternRepositoryTest, FailedSaveLeavesStoreAndNewRecordUnchanged) {
    PatternRepository repo(db_path());
    {
        Database db = Database::open(db_path());
        // With the rule table gone, a pattern that has rules cannot be stored completely, so the
        // save has to fail as a whole.
        db.exec("DROP TABLE pat_compound_rule");
    }
    ImportPattern p = full_pattern();
    EXPECT_THROW(repo.save(p), orvane::sql::Error);
    // The id stays 0, so the record still counts as new and a later save would insert it. The
    // empty pat_sheet below shows that no half-stored pattern remains.
    EXPECT_EQ(p.id, 0);
    Database db = Database::open(db_path());
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM pat_sheet").toInt(), 0);
}

TEST_F(PatternRepositoryTest, OlderTablesGainLaterColumnsAndLoadWithDefaults) {
    {
        Database db = Database::open(db_path());
        // The older layout has 22 columns in pat_sheet and 7 in pat_compound_rule. The checks
        // below skip exactly that many to look at the added ones.
        db.exec(
            "CREATE TABLE pat_sheet (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
            " pat_type TEXT DEFAULT 'bank', col_map_json TEXT DEFAULT '{}',"
            " header_rows INTEGER DEFAULT 1, footer_rows INTEGER DEFAULT 0,"
            " date_format TEXT DEFAULT 'auto', nyukin_kari_kanjo TEXT DEFAULT '',"
            " nyukin_kari_hojo TEXT DEFAULT '', nyukin_kasi_kanjo TEXT DEFAULT '',"
            " nyukin_kasi_hojo TEXT DEFAULT '', nyukin_zei TEXT DEFAULT '対象外',"
            " syukin_kari_kanjo TEXT DEFAULT '', syukin_kari_hojo TEXT DEFAULT '',"
            " syukin_kasi_kanjo TEXT DEFAULT '', syukin_kasi_hojo TEXT DEFAULT '',"
            " syukin_zei TEXT DEFAULT '対象外', dup_check_mode TEXT DEFAULT 'date_amt_tekiyo',"
            " amount_col_mode TEXT DEFAULT 'split', abs_amount INTEGER DEFAULT 1,"
            " watch_folder TEXT DEFAULT '', watch_pattern TEXT DEFAULT '*.xlsx')");
        db.exec(
            "CREATE TABLE pat_compound_rule (id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " pat_sheet_id INTEGER NOT NULL, name TEXT NOT NULL, enabled INTEGER DEFAULT 1,"
            " keywords_json TEXT DEFAULT '[]', lines_json TEXT DEFAULT '[]',"
            " sort_order INTEGER DEFAULT 0)");
        db.execute("INSERT INTO pat_sheet (name, col_map_json, header_rows) VALUES (?, ?, 2)",
                   {"旧パターン", R"({"0": "date", "3": "kingaku"})"});
        db.execute("INSERT INTO pat_sheet (name) VALUES ('二つ目')");
        // One list mixes both line forms: a one-sided line with "side", and a two-sided line with
        // an unknown key that is ignored. The rule belongs to pattern 1, the first row inserted
        // into the new table.
        db.execute(
            "INSERT INTO pat_compound_rule (pat_sheet_id, name, keywords_json, lines_json)"
            " VALUES (1, '源泉', '[\"給与\"]', ?)",
            {R"([{"side": "kasi", "kanjo_name": "預り金"}, {"kari_kanjo": "給料手当", "x": 1}])"});
    }
    // Opening the repository adds the missing columns to the existing tables and keeps their rows.
    PatternRepository repo(db_path());
    Database db = Database::open(db_path());
    // Added columns follow the old ones, so index 22 is the first new one. The order of this list
    // is the order in which they were added.
    EXPECT_EQ(db.columns("pat_sheet").mid(22),
              (QStringList{"shiwake_type", "compound_kasi_mode", "date_source", "credit_kanjo",
                           "credit_hojo", "default_kari_kanjo", "default_kari_hojo", "amount_col",
                           "preview_path", "enabled", "line_configs_json", "own_hojo_col", "own_hojo_map_json",
                           "header_texts_json"}));
    EXPECT_EQ(db.columns("pat_compound_rule").mid(7), (QStringList{"date_mode", "date_value"}));
    // Edge forms a column can hold after an older writer.
    db.execute("UPDATE pat_sheet SET shiwake_type='', amount_col=NULL, line_configs_json=''"
               " WHERE id=2");

    QList<ImportPattern> all = repo.load_all();
    ASSERT_EQ(all.size(), 2);
    const ImportPattern& old = all[0];
    EXPECT_EQ(old.name, "旧パターン");
    EXPECT_EQ(old.header_rows, 2);
    EXPECT_EQ(old.col_map, (QMap<int, QString>{{0, "date"}, {3, "kingaku"}}));
    EXPECT_EQ(old.shiwake_type, "single");
    EXPECT_EQ(old.amount_col, -1);
    EXPECT_TRUE(old.enabled);
    EXPECT_TRUE(old.line_configs.isEmpty());
    // An empty type, a NULL amount column and an empty line_configs text, all set directly on row
    // 2, load like the defaults: single, -1 and no lines.
    EXPECT_EQ(all[1].shiwake_type, "single");
    EXPECT_EQ(all[1].amount_col, -1);
    EXPECT_TRUE(all[1].line_configs.isEmpty());
    ASSERT_EQ(old.compound_rules.size(), 1);
    const CompoundRule& rule = old.compound_rules[0];
    EXPECT_EQ(rule.date_mode, "from_row");
    ASSERT_EQ(rule.lines.size(), 2);
    EXPECT_EQ(rule.lines[0].kasi_kanjo, "預り金");
    EXPECT_EQ(rule.lines[1].kari_kanjo, "給料手当");

    // Every later column is written and read back.
    ImportPattern p = full_pattern();
    // Taking over the old row's id makes the save update the older row instead of inserting
    // another.
    p.id = old.id;
    repo.save(p);
    const ImportPattern back = repo.load_all()[0];
    EXPECT_EQ(back.line_configs, p.line_configs);
    EXPECT_EQ(back.credit_kanjo, "未払金");
    EXPECT_EQ(back.compound_rules.value(0).date_value, "2025/04/25");
    const QString lines = db.scalar("SELECT lines_json FROM pat_compound_rule WHERE name='給与振込'")
                              .toString();
    // Once saved again, lines are in the two-sided form, and the older "side" key is gone.
    EXPECT_FALSE(lines.contains("\"side\""));
}

TEST_F(PatternRepositoryTest, UnreadableJsonFailsTheLoad) {
    PatternRepository repo(db_path());
    ImportPattern p;
    repo.save(p);
    Database db = Database::open(db_path());
    // Damaged JSON in a column makes load_all() throw; the pattern is not skipped or loaded with
    // an empty map.
    db.execute("UPDATE pat_sheet SET col_map_json='{broken'");
    EXPECT_THROW(repo.load_all(), std::exception);
}

// A line configuration that is not an object (a pattern file may hold one)
// stays with its own pattern and does not hide the others.
TEST_F(PatternRepositoryTest, OddLineConfigKeepsEveryPatternLoadable) {
    PatternRepository repo(db_path());
    ImportPattern good = full_pattern();
    repo.save(good);
    ImportPattern odd;
    odd.name = "取込ファイル";
    // The bare number 5 is kept as it is, next to a normal object, and comes back unchanged.
    odd.line_configs = {ordered(5), ordered::parse(R"({"amount_col": 2})")};
    repo.save(odd);
    const QList<ImportPattern> all = repo.load_all();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].name, good.name);
    EXPECT_EQ(all[1].line_configs, odd.line_configs);
}

// A line counts as the older one-sided form when the "side" key is present. Otherwise the
// two-sided keys are read, with defaults for those missing.
TEST(CompoundLineTest, ReadsBothStoredForms) {
    struct Case {
        const char* json;
        CompoundLine want;
    };
    CompoundLine kasi_only;
    kasi_only.kasi_kanjo = "預り金";
    // Its JSON also holds a kari_kanjo key, which is ignored because "side" is present. The
    // amount_expr there is the number 0.5 and is read as the text "0.5".
    CompoundLine kari_side;
    kari_side.kari_kanjo = "旅費交通費";
    kari_side.kari_hojo = "電車";
    kari_side.kari_zei = "課税仕入";
    kari_side.amount_mode = "ratio";
    kari_side.amount_expr = "0.5";
    kari_side.tekiyo = "交通費";
    // An empty kari_zei in the JSON stays empty, and the default fills in only for a missing key.
    CompoundLine partial;
    partial.kasi_hojo = "みずほ";
    partial.kari_zei = "";
    CompoundLine no_side_value;  // "side" present but empty: the credit side
    no_side_value.kasi_kanjo = "雑収入";
    const Case cases[] = {
        {R"({"side": "kasi", "kanjo_name": "預り金"})", kasi_only},
        {R"({"side": "kari", "kanjo_name": "旅費交通費", "hojo_name": "電車", "zei_kubun": "課税仕入",
             "amount_mode": "ratio", "amount_expr": 0.5, "tekiyo": "交通費", "kari_kanjo": "無視"})",
         kari_side},
        {R"({"kasi_hojo": "みずほ", "kari_zei": "", "other": "x"})", partial},
        {R"({"side": "", "kanjo_name": "雑収入"})", no_side_value},
        {R"({})", CompoundLine{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tabrel::_load_compound_line(ordered::parse(c.json)), c.want) << c.json;
        // The 9-key form reads back to the same line.
        EXPECT_EQ(tabrel::_load_compound_line(tabrel::compound_line_to_json(c.want)), c.want);
    }
}

TEST(ColumnLettersTest, SpreadsheetLetters) {
    // The letters have no zero digit, so each length begins where the shorter ones are used up: 26
    // single letters end at index 25, and 26 * 26 pairs more end at 701, which makes 702 "AAA".
    // Index -1, no column, gives an empty text.
    const std::pair<qint64, const char*> cases[] = {
        {0, "A"},     {1, "B"},      {25, "Z"},      {26, "AA"},     {27, "AB"}, {51, "AZ"},
        {52, "BA"},   {701, "ZZ"},   {702, "AAA"},   {18277, "ZZZ"}, {18278, "AAAA"},
        {-1, ""},
    };
    for (const auto& [idx, want] : cases) EXPECT_EQ(tabrel::_cl(idx), want) << idx;
}

TEST(PatternVocabularyTest, RolesAndPatternMap) {
    // The count and the position of "none" at the end are both fixed, so adding a role means
    // updating these two checks.
    EXPECT_EQ(std::size(tabrel::FIELD_CHOICES), 11u);
    EXPECT_STREQ(tabrel::FIELD_CHOICES[10].key, "none");
    EXPECT_EQ(tabrel::field_label("kingaku"), "入出金（1列）");
    EXPECT_EQ(tabrel::field_color("tekiyo3"), "#D6F0E8");
    // "none" has no colour, and a key that is not a column role, such as the account field
    // kari_kanjo, has no label. Both give an empty text.
    EXPECT_EQ(tabrel::field_color("none"), "");
    EXPECT_EQ(tabrel::field_label("kari_kanjo"), "");

    const ImportPattern p = full_pattern();
    const tabrel::PatternMap m = tabrel::to_pattern_map(p);
    // The map carries the whole pattern, while text rules and selected sheets start out empty.
    EXPECT_EQ(m.pattern, p);
    EXPECT_TRUE(m.tekiyo_rules.isEmpty());
    EXPECT_TRUE(m.selected_sheets.isEmpty());
}

}  // namespace
