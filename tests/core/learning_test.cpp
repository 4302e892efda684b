#include "orvane/core/learning.h"
#include "orvane/platform/clock.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <future>
#include <limits>
#include <thread>

using namespace orvane;
using namespace orvane::learning;

namespace {

// The client table exactly as the client database defines it.
const char* const kClientSchema = R"(
CREATE TABLE learn_kanjo (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    store_key TEXT NOT NULL UNIQUE,
    sample_shop TEXT DEFAULT '',
    kari_kanjo TEXT DEFAULT '',
    kari_zei TEXT DEFAULT '課税仕入',
    tekiyo2 TEXT DEFAULT '',
    hit_count INTEGER DEFAULT 1,
    updated_at TEXT DEFAULT (datetime('now','localtime')),
    invoice_no TEXT DEFAULT '',
    qualified INTEGER DEFAULT -1
);
CREATE TABLE mst_kamoku (id INTEGER PRIMARY KEY AUTOINCREMENT, kanjo_name TEXT NOT NULL UNIQUE, is_valid INTEGER DEFAULT 1);
)";

class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value) : name_(name), had_(qEnvironmentVariableIsSet(name)),
                                                          old_(qgetenv(name)) {
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value.toUtf8());
    }
    ~ScopedEnv() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

QByteArray file_hash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

class LearningTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        global_env_ = std::make_unique<ScopedEnv>("ORVANE_GLOBAL_DB", path("pcA/共通学習.db"));
        shared_env_ = std::make_unique<ScopedEnv>("ORVANE_SHARED_DIR", QString());
        set_pc_name_override("PC-A");
    }
    void TearDown() override {
        shared_env_.reset();
        global_env_.reset();
        TestEnv::TearDown();
    }

    sql::Database client(const QString& name, const QStringList& accounts, const QStringList& invalid = {}) {
        auto db = sql::Database::open(path(name + ".db"));
        db.exec(kClientSchema);
        for (const QString& a : accounts) db.execute("INSERT INTO mst_kamoku (kanjo_name, is_valid) VALUES (?, 1)", {a});
        for (const QString& a : invalid) db.execute("INSERT INTO mst_kamoku (kanjo_name, is_valid) VALUES (?, 0)", {a});
        return db;
    }

    static qint64 count_in(const QString& file, const QString& table, const QString& key) {
        auto db = sql::Database::open(file, sql::OpenMode::ReadOnly);
        return db.scalar("SELECT hit_count FROM " + table + " WHERE store_key=?", {key}).toLongLong();
    }

    // The old guard restores first, then the new one sets.
    void use_shared(const QString& dir) {
        shared_env_.reset();
        shared_env_ = std::make_unique<ScopedEnv>("ORVANE_SHARED_DIR", dir);
    }
    void use_global(const QString& file) {
        global_env_.reset();
        global_env_ = std::make_unique<ScopedEnv>("ORVANE_GLOBAL_DB", file);
    }

    std::unique_ptr<ScopedEnv> global_env_, shared_env_;
};

}  // namespace

TEST(LearningKeys, StoreKeyDescKeyBankKeyAndPcFileName) {
    const struct { const char* name; const char* key; } store[] = {
        {"みどり薬局 北口店", "みどり薬局"},
        {"ひかり書房（駅ビル店）", "ひかり書房"},
        {"ひかり書房(駅ビル店)", "ひかり書房"},
        {"あおば運輸 第二営業所", "あおば運輸"},
        {"さくら石油ＳＳ", "さくら石油"},
        {"  さくら石油SS  ", "さくら石油"},
        {"みどり薬局\u3000北口店", "みどり薬局"},
        {"東口支店", "東口"},
        {"山川商店", "山川商"},
        {"テスト店店", "テスト店"},
        {"あおば営業所店", "あおば営業所"},
        {"（株）さくら", "（株）さくら"},
        {"【特価】やまだ", "【特価】やまだ"},
        {"やまだ[本館]", "やまだ"},
        {"やまだ「本館」", "やまだ"},
        {"支店", "支店"},
        {"", ""},
        {" \u3000 ", ""},
    };
    for (const auto& c : store)
        EXPECT_EQ(store_key(QString::fromUtf8(c.name)), QString::fromUtf8(c.key)) << c.name;
    EXPECT_EQ(normalize_key("山川商店"), "山川商");

    EXPECT_EQ(desc_key(" 振込 手数料\u3000ｶ)ﾃｽﾄ "), QString("振込手数料ｶ)ﾃｽﾄ"));
    EXPECT_EQ(bank_key("テスト銀行 （法人）"), "テスト銀行");
    EXPECT_EQ(bank_key("テスト銀行(ビジネス)"), "テスト銀行");
    EXPECT_EQ(bank_key("テスト銀行（個人)"), "テスト銀行");
    EXPECT_EQ(bank_key("テスト銀行（本店）"), "テスト銀行（本店）");

    EXPECT_EQ(pc_file_name("OFFICE PC:01"), "共通学習_OFFICE_PC_01.db");
    EXPECT_EQ(pc_file_name("a\\\\b//c<>d\u3000e"), "共通学習_a_b_c_d_e.db");
    EXPECT_EQ(pc_file_name(""), "共通学習_PC.db");
    EXPECT_EQ(pc_file_name(QString(50, 'x')), "共通学習_" + QString(40, 'x') + ".db");
}

TEST_F(LearningTest, LookupGoesClientThenOfficeThenAllOfficesAndChecksTheMaster) {
    auto a = client("a", {"消耗品費", "旅費交通費"}, {"雑費"});
    auto b = client("b", {"消耗品費"});

    remember(a, "みどり薬局 北口店", "消耗品費", "課税仕入", "日用品");
    // Client level, whatever its account.
    upsert_rule(a, "ほし商会", "雑費");
    auto own = lookup(a, "ほし商会");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->kari_kanjo, "雑費");

    // Office level in another client that has the account.
    auto office = lookup(b, "みどり薬局 南口店");
    ASSERT_TRUE(office);
    EXPECT_EQ(office->kari_kanjo, "消耗品費");
    EXPECT_EQ(office->tekiyo2, "日用品");

    // Server rules: an office rule whose account b lacks is passed over and the
    // all-office rule of the same key is used; neither valid gives none.
    merge_global({{{"store_key", "あおば運輸"}, {"sample_shop", "あおば運輸"}, {"kari_kanjo", "旅費交通費"},
                   {"kari_zei", "課税仕入"}, {"tekiyo2", ""}, {"hit_count", 5}},
                  {{"store_key", "あおば運輸"}, {"sample_shop", "あおば運輸"}, {"kari_kanjo", "消耗品費"},
                   {"kari_zei", "課税仕入"}, {"tekiyo2", "送料"}, {"hit_count", 9}, {"scope", "global"}},
                  {{"store_key", "そら電機"}, {"sample_shop", "そら電機"}, {"kari_kanjo", "雑費"},
                   {"kari_zei", "課税仕入"}, {"tekiyo2", ""}, {"hit_count", 3}, {"scope", "global"}}},
                 {});
    auto a_hit = lookup(a, "あおば運輸 第二営業所");
    ASSERT_TRUE(a_hit);
    EXPECT_EQ(a_hit->kari_kanjo, "旅費交通費");
    auto b_hit = lookup(b, "あおば運輸");
    ASSERT_TRUE(b_hit);
    EXPECT_EQ(b_hit->kari_kanjo, "消耗品費");
    EXPECT_EQ(b_hit->tekiyo2, "送料");
    EXPECT_FALSE(lookup(a, "そら電機"));  // 雑費 exists in a but is not valid
    EXPECT_FALSE(lookup(b, "そら電機"));
    EXPECT_FALSE(lookup(b, "  "));

    // After the client rule goes, the office copy answers again.
    remember(b, "くるみ堂", "消耗品費");
    ASSERT_EQ(lookup(b, "くるみ堂")->hit_count, 1);
    delete_rule(b, lookup(b, "くるみ堂")->id);
    EXPECT_TRUE(b.query("SELECT * FROM learn_kanjo WHERE store_key='くるみ堂'").isEmpty());
    auto back = lookup(b, "くるみ堂");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kari_kanjo, "消耗品費");
}

TEST_F(LearningTest, RememberCountsPerClientAndOnThisPc) {
    auto a = client("a", {"消耗品費"});
    auto b = client("b", {"消耗品費"});
    remember(a, "ひかり書房（駅ビル店）", "新聞図書費", "課税仕入", "", "T1234567890123", true);
    remember(a, "ひかり書房", "消耗品費");
    remember(b, "ひかり書房", "消耗品費", "課税仕入", "", "", false);
    remember(a, "  ", "消耗品費");
    remember(a, "だれか", " ");

    const auto rules = all_rules(a);
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules[0].store_key, "ひかり書房");
    EXPECT_EQ(rules[0].sample_shop, "ひかり書房");
    EXPECT_EQ(rules[0].kari_kanjo, "消耗品費");
    EXPECT_EQ(rules[0].hit_count, 2);
    EXPECT_EQ(rules[0].invoice_no, "T1234567890123");
    EXPECT_EQ(rules[0].qualified, 1);
    EXPECT_EQ(all_rules(b)[0].hit_count, 1);
    EXPECT_EQ(all_rules(b)[0].qualified, 0);
    EXPECT_EQ(count_in(global_db_path(), "learn_kanjo", "ひかり書房"), 3);

    // No shared folder: two stores only, and nothing to refresh from.
    EXPECT_TRUE(pc_file_path().isEmpty());
    EXPECT_EQ(refresh_from_shared(), 0);

    remember_desc(a, "振込 手数料", "支払手数料");
    auto d = lookup_desc(a, "振込手数料");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kari_zei, "対象外");
    EXPECT_EQ(d->sample_shop, "振込 手数料");
}

// A card line teaches its shop only when it is a purchase: its fee lines and
// refunds, in any order around the purchase, leave the purchase's account.
TEST_F(LearningTest, ACardLineTeachesItsShopOnlyWhenItIsAPurchase) {
    const QVariantMap purchase{{"payee", "ヨドバシカメラ"}, {"content", "USBメモリ"}, {"amount", 1980},
                               {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入"}};
    const auto line = [](const char* payee, const char* content, double amount) {
        return QVariantMap{{"payee", QString::fromUtf8(payee)}, {"content", QString::fromUtf8(content)},
                           {"amount", amount}, {"kari_kanjo", "支払手数料"}, {"kari_zei", "非課仕入"}};
    };
    const QList<QVariantMap> others{
        line("ヨドバシカメラ", "分割手数料", 320),      line("ヨドバシカメラ", "リボ払い手数料", 150),
        line("ヨドバシカメラ　ﾘﾎﾞ手数料", "", 150),     line("ヨドバシカメラ", "年会費", 1100),
        line("ヨドバシカメラ", "キャッシング利息", 90), line("ヨドバシカメラ", "USBメモリ", -1980),
    };
    for (const QVariantMap& other : others) {
        SCOPED_TRACE(other.value("content").toString().toStdString() + other.value("payee").toString().toStdString());
        for (bool purchase_first : {true, false}) {
            auto con = client(QString("card%1_%2").arg(others.indexOf(other)).arg(purchase_first), {"消耗品費"});
            if (purchase_first) EXPECT_TRUE(remember_card_use(con, purchase));
            EXPECT_TRUE(remember_card_use(con, other));
            if (!purchase_first) EXPECT_TRUE(remember_card_use(con, purchase));
            const auto rule = lookup(con, "ヨドバシカメラ");
            ASSERT_TRUE(rule);
            EXPECT_EQ(rule->kari_kanjo, "消耗品費");
            EXPECT_EQ(rule->hit_count, 1);
        }
    }
    EXPECT_TRUE(is_card_fee("楽天カード", "ショッピング分割手数料"));
    EXPECT_FALSE(is_card_fee("振込手数料センター", "事務手数料"));  // no fee of the card's bill
    // A fee line alone teaches nothing.
    auto con = client("fee_only", {"支払手数料"});
    remember_card_use(con, line("ビックカメラ", "分割手数料", 320));
    EXPECT_FALSE(lookup(con, "ビックカメラ"));
}

TEST_F(LearningTest, ManualRulesKeepTheirCountAndAreFoundByShopName) {
    auto a = client("a", {});
    upsert_rule(a, "山川商店", "仕入高");
    auto r = lookup(a, "山川商店");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->store_key, "山川商");
    EXPECT_EQ(r->sample_shop, "山川商");
    EXPECT_EQ(r->hit_count, 0);
    remember(a, "山川商店", "仕入高");
    upsert_rule(a, "山川商", "消耗品費", "課税仕入", "文具", "山川商店 本店");
    r = lookup(a, "山川商");
    EXPECT_EQ(r->hit_count, 1);
    EXPECT_EQ(r->kari_kanjo, "消耗品費");
    EXPECT_EQ(r->sample_shop, "山川商店 本店");
    // Manual rules stay in the client.
    auto g = _global_con();
    EXPECT_EQ(g->scalar("SELECT kari_kanjo FROM learn_kanjo WHERE store_key='山川商'").toString(), "仕入高");
}

TEST_F(LearningTest, MergeRulesKeepsEqualCountsFillsUnsetFieldsAndIsAllOrNothing) {
    auto rule = [](const char* kanjo, int hits, const char* inv, int q) {
        return QVariantMap{{"store_key", "まる商事"}, {"sample_shop", "まる商事"}, {"kari_kanjo", kanjo},
                           {"kari_zei", "課税仕入"}, {"tekiyo2", ""},          {"hit_count", hits},
                           {"invoice_no", inv},      {"qualified", q}};
    };
    EXPECT_EQ(merge_global({rule("消耗品費", 3, "T1111111111111", -1)}, {}), std::make_pair(1, 0));
    EXPECT_EQ(merge_global({rule("雑費", 3, "", -1)}, {}), std::make_pair(0, 0));
    auto g = _global_con();
    EXPECT_EQ(g->scalar("SELECT kari_kanjo FROM learn_kanjo").toString(), "消耗品費");

    merge_global({rule("備品", 4, "T2222222222222", 0)}, {});
    auto row = g->query("SELECT * FROM learn_kanjo").value(0);
    EXPECT_EQ(row["kari_kanjo"].toString(), "備品");
    EXPECT_EQ(row["hit_count"].toLongLong(), 4);
    EXPECT_EQ(row["invoice_no"].toString(), "T1111111111111");
    EXPECT_EQ(row["qualified"].toLongLong(), 0);
    merge_global({rule("備品", 1, "", 1)}, {});
    EXPECT_EQ(g->scalar("SELECT qualified FROM learn_kanjo").toLongLong(), 0);

    // A broken rule anywhere leaves the table as it was and reaches the caller.
    QVariantMap broken = rule("雑費", 9, "", -1);
    broken.remove("kari_zei");
    QVariantMap fresh = rule("新品", 1, "", -1);
    fresh["store_key"] = "あたらし屋";
    QVariantMap no_count = fresh;
    no_count.remove("hit_count");
    EXPECT_THROW(merge_global({fresh, broken}, {}), std::exception);
    EXPECT_THROW(merge_global({no_count}, {}), std::exception);
    EXPECT_EQ(g->scalar("SELECT COUNT(*) FROM learn_kanjo").toLongLong(), 1);

    // Global scope goes to the all-office table only.
    QVariantMap global = fresh;
    global["scope"] = "global";
    EXPECT_EQ(merge_global({global}, {}).first, 1);
    EXPECT_EQ(g->scalar("SELECT COUNT(*) FROM learn_kanjo").toLongLong(), 1);
    EXPECT_EQ(g->scalar("SELECT COUNT(*) FROM learn_global").toLongLong(), 1);
    EXPECT_EQ(export_global().first.size(), 1);

    // A count beyond the range of whole numbers still ranks highest, and
    // a count that is no number at all fails the merge.
    QVariantMap huge = rule("旅費交通費", 0, "", -1);
    huge["hit_count"] = 1e300;
    merge_global({huge}, {});
    EXPECT_EQ(g->scalar("SELECT kari_kanjo FROM learn_kanjo").toString(), "旅費交通費");
    EXPECT_EQ(g->scalar("SELECT hit_count FROM learn_kanjo").toLongLong(), std::numeric_limits<qint64>::max());
    huge["hit_count"] = "多い";
    EXPECT_THROW(merge_global({huge}, {}), std::exception);
}

TEST_F(LearningTest, SyncToGlobalAddsOnceAndToleratesAMissingTable) {
    auto empty = sql::Database::open(path("empty.db"));
    EXPECT_EQ(sync_to_global(empty), 0);

    auto a = client("a", {});
    a.exec("INSERT INTO learn_kanjo (store_key, sample_shop, kari_kanjo, kari_zei, tekiyo2, hit_count) VALUES "
           "('いろは', 'いろは', '消耗品費', '課税仕入', '', 4), ('にほへ', 'にほへ', '雑費', '課税仕入', '', 1)");
    EXPECT_EQ(sync_to_global(a), 2);
    EXPECT_EQ(sync_to_global(a), 0);
    EXPECT_EQ(count_in(global_db_path(), "learn_kanjo", "いろは"), 4);
}

TEST_F(LearningTest, PassbookFormatsLearnMergeAndHint) {
    EXPECT_EQ(bank_format_hint("テスト銀行"), "");
    bank_format_learn("テスト銀行 （法人）", "newest_first", "two_cols", "和暦", 20);
    bank_format_learn("テスト銀行(ビジネス)", "oldest_first", "signed", "", 25);
    EXPECT_EQ(bank_format_hint("テスト銀行"),
              "この明細の傾向（過去の読取実績）: 行は古い日付が上（時系列）、金額は符号付き1列（マイナス/赤字=出金）。");
    auto g = _global_con();
    EXPECT_EQ(g->scalar("SELECT success_count FROM bank_format").toLongLong(), 2);

    EXPECT_EQ(merge_global({}, {{{"bank_key", "みなと信金"}, {"date_style", "西暦"}},
                                {{"bank_key", "テスト銀行"}, {"order_style", "newest_first"}, {"success_count", 2}}}),
              std::make_pair(0, 1));
    EXPECT_EQ(bank_format_hint("みなと信金"), "この明細の傾向（過去の読取実績）: 日付表記は西暦。");
    EXPECT_TRUE(bank_format_hint("テスト銀行").startsWith("この明細の傾向（過去の読取実績）: 行は古い"));
    merge_global({}, {{{"bank_key", "テスト銀行"}, {"order_style", "weird"}, {"success_count", 3}}});
    EXPECT_EQ(bank_format_hint("テスト銀行"), "");
    const auto formats = export_global().second;
    ASSERT_EQ(formats.size(), 2);
    EXPECT_EQ(formats[1]["bank_key"].toString(), "みなと信金");
    EXPECT_EQ(formats[1]["success_count"].toLongLong(), 1);
}

TEST_F(LearningTest, TwoPcsShareRulesThroughTheirOwnFilesOnly) {
    const QString shared = path("shared");
    use_shared(shared);

    // PC A confirms a rule: its common database and its own file.
    auto a = client("a", {"消耗品費"});
    remember(a, "みどり薬局", "消耗品費", "課税仕入", "", "T9999999999999", true);
    const QString file_a = shared + "/共通学習_PC-A.db";
    ASSERT_TRUE(QFile::exists(file_a));
    EXPECT_EQ(count_in(file_a, "learn_kanjo", "みどり薬局"), 1);

    // PC B, with its own common database.
    set_pc_name_override("PC B");
    use_global(path("pcB/共通学習.db"));
    auto b = client("b", {"消耗品費", "雑費"});
    remember(b, "ほし商会", "雑費");
    const QString file_b = shared + "/共通学習_PC_B.db";
    ASSERT_TRUE(QFile::exists(file_b));

    // A damaged file and a file held locked by its PC are skipped.
    write_file("shared/共通学習_BROKEN.db", QByteArray(4096, 'x'));
    {
        auto c = sql::Database::open(shared + "/共通学習_LOCKED.db");
        c.exec(R"(CREATE TABLE learn_kanjo (id INTEGER PRIMARY KEY, store_key TEXT, sample_shop TEXT,
                   kari_kanjo TEXT, kari_zei TEXT, tekiyo2 TEXT, hit_count INTEGER))");
        c.exec("INSERT INTO learn_kanjo VALUES (1, 'ロック', 'ロック', '雑費', '課税仕入', '', 1)");
    }
    auto locker = sql::Database::open(shared + "/共通学習_LOCKED.db");
    locker.exec("BEGIN EXCLUSIVE");
    // An older file: no invoice columns, which a read must not add.
    {
        auto old = sql::Database::open(shared + "/共通学習_OLD.db");
        old.exec(R"(CREATE TABLE learn_kanjo (id INTEGER PRIMARY KEY, store_key TEXT, sample_shop TEXT,
                    kari_kanjo TEXT, kari_zei TEXT, tekiyo2 TEXT, hit_count INTEGER, updated_at TEXT))");
        old.exec("INSERT INTO learn_kanjo VALUES (1, 'ふるい屋', 'ふるい屋', '消耗品費', '課税仕入', NULL, 2, NULL)");
    }
    const QByteArray hash_a = file_hash(file_a);
    const QByteArray hash_old = file_hash(shared + "/共通学習_OLD.db");

    EXPECT_EQ(refresh_from_shared(), 2);  // みどり薬局 from A and ふるい屋; its own rule is known
    locker.exec("ROLLBACK");

    EXPECT_EQ(file_hash(file_a), hash_a);
    EXPECT_EQ(file_hash(shared + "/共通学習_OLD.db"), hash_old);
    auto b_hit = lookup(b, "みどり薬局 北口店");
    ASSERT_TRUE(b_hit);
    EXPECT_EQ(b_hit->invoice_no, "T9999999999999");
    EXPECT_EQ(b_hit->qualified, 1);
    ASSERT_TRUE(lookup(b, "ふるい屋"));
    EXPECT_EQ(lookup(b, "ふるい屋")->tekiyo2, "");
    EXPECT_FALSE(lookup(b, "ロック"));
    EXPECT_FALSE(QFile::exists(shared + "/共通学習_PC-A.db-journal"));

    // Back on A: B's rule arrives, A's own file stays A's alone.
    set_pc_name_override("PC-A");
    use_global(path("pcA/共通学習.db"));
    const QByteArray hash_b = file_hash(file_b);
    EXPECT_EQ(refresh_from_shared(), 3);  // ほし商会, ふるい屋, ロック (now unlocked)
    EXPECT_EQ(file_hash(file_b), hash_b);
    EXPECT_FALSE(lookup(a, "ほし商会"));   // a lacks 雑費
    auto c = client("c", {"雑費"});
    ASSERT_TRUE(lookup(c, "ほし商会"));
    EXPECT_EQ(QDir(shared).entryList({"共通学習_*.db"}, QDir::Files).size(), 5);
}

TEST_F(LearningTest, MergesWaitForAnotherWriterInsteadOfFailing) {
    // Another connection (a confirmation on the GUI thread, another process)
    // holds the write lock for a moment while the office server's rules arrive.
    ASSERT_TRUE(_global_con());
    std::promise<void> locked;
    std::thread writer([&] {
        auto other = sql::Database::open(global_db_path());
        other.exec("BEGIN IMMEDIATE");
        other.execute("INSERT INTO learn_kanjo (store_key, kari_kanjo) VALUES ('ほか', '雑費')");
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        other.exec("COMMIT");
    });
    locked.get_future().wait();
    std::pair<int, int> added{-1, -1};
    EXPECT_NO_THROW(added = merge_global({{{"store_key", "まる商事"}, {"sample_shop", "まる商事"}, {"kari_kanjo", "消耗品費"},
                                           {"kari_zei", "課税仕入"}, {"tekiyo2", ""}, {"hit_count", 2}}},
                                         {{{"bank_key", "テスト銀行"}}}));
    writer.join();
    EXPECT_EQ(added, std::make_pair(1, 1));
    auto g = _global_con();
    EXPECT_EQ(g->scalar("SELECT COUNT(*) FROM learn_kanjo").toLongLong(), 2);
}

// The common learning database is held past the busy time-out while a rule
// is confirmed in client b: the client keeps the confirmation as owed and the
// next sync_to_global delivers it, although the common count is higher.
TEST_F(LearningTest, ConfirmationMissedByTheCommonDatabaseArrivesAtTheNextSync) {
    auto a = client("a", {"消耗品費", "事務用品費"});
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(remember(a, "みどり薬局", "消耗品費"));
    const QString g = global_db_path();
    ASSERT_EQ(count_in(g, "learn_kanjo", "みどり薬局"), 3);

    auto b = client("b", {"消耗品費", "事務用品費"});
    {
        auto locker = sql::Database::open(g);
        locker.exec("BEGIN EXCLUSIVE");
        EXPECT_FALSE(remember(b, "みどり薬局", "事務用品費"));
        locker.exec("ROLLBACK");
    }
    EXPECT_EQ(b.scalar("SELECT misses FROM learn_pending WHERE store_key='みどり薬局'").toInt(), 1);
    EXPECT_EQ(lookup(b, "みどり薬局")->kari_kanjo, "事務用品費");  // the client has it
    EXPECT_EQ(count_in(g, "learn_kanjo", "みどり薬局"), 3);

    sync_to_global(b);
    auto common = sql::Database::open(g, sql::OpenMode::ReadOnly);
    EXPECT_EQ(common.scalar("SELECT kari_kanjo FROM learn_kanjo WHERE store_key='みどり薬局'").toString(), "事務用品費");
    EXPECT_EQ(count_in(g, "learn_kanjo", "みどり薬局"), 4);
    sync_to_global(b);  // delivered once only
    EXPECT_EQ(count_in(g, "learn_kanjo", "みどり薬局"), 4);
    EXPECT_EQ(QString(learning::LEARN_QUEUED_TEXT), "共通学習に書き込めませんでした（次回同期します）");
}

namespace {

// While it lives: the busy time-out of each store connection opened to wait
// only a moment for another holder, in order.
class StoreWaits {
public:
    StoreWaits() {
        seen().clear();
        set_confirm_store_hook([](sql::Database& db) { seen() << db.busy_timeout(); });
    }
    ~StoreWaits() { set_confirm_store_hook(nullptr); }
    StoreWaits(const StoreWaits&) = delete;
    StoreWaits& operator=(const StoreWaits&) = delete;
    static QList<int>& seen() {
        static QList<int> waits;
        return waits;
    }
};

// With the common learning database write-locked by another connection (a
// second copy of the program, another process), a confirmation waits only a
// moment, the next ones not at all; both go to the queue and reach the
// common database at the next sync. Once one gets through again, or after a
// sync, the next confirmation waits its moment again.
TEST_F(LearningTest, AConfirmationWaitsOnlyAMomentForACommonDatabaseHeldByAnother) {
    const StoreWaits hook;
    QList<int>& waits = StoreWaits::seen();
    auto b = client("b", {"消耗品費", "支払手数料"});
    const QString g = global_db_path();
    EXPECT_TRUE(remember(b, "ひかり書房", "消耗品費"));  // free: goes through
    waits.clear();
    {
        auto locker = sql::Database::open(g);
        locker.exec("BEGIN IMMEDIATE");
        locker.execute("INSERT INTO learn_kanjo (store_key, kari_kanjo) VALUES ('ほか', '雑費')");
        EXPECT_FALSE(remember(b, "みどり薬局", "消耗品費"));
        EXPECT_FALSE(remember_desc(b, "振込 手数料", "支払手数料"));
        locker.exec("COMMIT");
    }
    ASSERT_EQ(waits.size(), 2);
    EXPECT_GT(waits[0], 0);
    EXPECT_LE(waits[0], 250);  // a moment, not the 5 s busy time-out
    EXPECT_EQ(waits[1], 0);    // after a miss: to the queue at once
    const int moment = waits[0];
    EXPECT_EQ(b.scalar("SELECT COUNT(*) FROM learn_pending").toInt(), 2);
    EXPECT_EQ(count_in(g, "learn_kanjo", "みどり薬局"), 0);

    // Free again: the next one gets through without waiting, and the one after
    // it waits its moment once more, before any sync.
    EXPECT_TRUE(remember(b, "さくら文具", "消耗品費"));
    EXPECT_TRUE(remember(b, "つばめ商会", "消耗品費"));
    ASSERT_EQ(waits.size(), 4);
    EXPECT_EQ(waits[2], 0);
    EXPECT_EQ(waits[3], moment);
    EXPECT_EQ(b.scalar("SELECT COUNT(*) FROM learn_pending").toInt(), 2);

    // A miss again; the sync delivers what was owed.
    {
        auto locker = sql::Database::open(g);
        locker.exec("BEGIN IMMEDIATE");
        locker.execute("INSERT INTO learn_kanjo (store_key, kari_kanjo) VALUES ('ほか2', '雑費')");
        EXPECT_FALSE(remember(b, "みどり薬局", "消耗品費"));
        locker.exec("COMMIT");
    }
    sync_to_global(b);
    EXPECT_EQ(count_in(g, "learn_kanjo", "みどり薬局"), 2);
    EXPECT_EQ(count_in(g, "learn_kanjo", "振込手数料"), 1);
    EXPECT_EQ(b.scalar("SELECT COUNT(*) FROM learn_pending").toInt(), 0);

    // Through again with the sync: the next confirmation waits its moment.
    waits.clear();
    EXPECT_TRUE(remember(b, "あおば運輸", "消耗品費"));
    ASSERT_EQ(waits.size(), 1);
    EXPECT_EQ(waits[0], moment);
}

// Opening a client merges its rules on the window's thread: with the common
// learning database held by another, the opening waits a moment for it, the
// next openings not at all until the merge gets through again; the miss is
// owed to a later merge off the window.
TEST_F(LearningTest, AnOpeningWaitsOnlyAMomentForAHeldCommonDatabaseAndNotAfterAMiss) {
    const StoreWaits hook;
    QList<int>& waits = StoreWaits::seen();
    auto b = client("b", {"消耗品費"});
    upsert_rule(b, "ひかり書房", "消耗品費");
    const QString g = global_db_path();
    ASSERT_TRUE(merge_on_open(b, {}));  // free: through
    waits.clear();

    auto held_open = [&] {
        auto locker = sql::Database::open(g);
        locker.exec("BEGIN IMMEDIATE");
        locker.execute("INSERT INTO learn_kanjo (store_key, kari_kanjo) VALUES ('ほか', '雑費')");
        const bool through = merge_on_open(b, {});
        locker.exec("ROLLBACK");
        return through;
    };
    EXPECT_FALSE(held_open());
    ASSERT_FALSE(waits.isEmpty());
    for (int w : waits) {
        EXPECT_GT(w, 0);
        EXPECT_LE(w, 250);  // a moment, not the 5 s busy time-out
    }
    const int moment = waits[0];
    waits.clear();
    EXPECT_FALSE(held_open());  // after a miss: no wait at all
    ASSERT_FALSE(waits.isEmpty());
    for (int w : waits) EXPECT_EQ(w, 0);

    // Free again: the first opening does not wait and gets through, the next waits its moment.
    waits.clear();
    EXPECT_TRUE(merge_on_open(b, {}));
    ASSERT_FALSE(waits.isEmpty());
    EXPECT_EQ(waits[0], 0);
    waits.clear();
    EXPECT_TRUE(merge_on_open(b, {}));
    ASSERT_FALSE(waits.isEmpty());
    for (int w : waits) EXPECT_EQ(w, moment);
}

}  // namespace
