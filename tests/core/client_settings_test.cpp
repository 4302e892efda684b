/*
 * Checks the client settings record and the repository that keeps it in the key/value table
 * client_settings. The record derives its period and tax mode texts from its own fields; the
 * repository gives a new table its defaults, saves the fields as text and reads them back. The
 * fixture's value and set go to the table directly, so a test can look at the stored text or plant
 * its own. The package's repository works on the same table, so neither side may lose what the
 * other stored.
 */
#include "orvane/core/client_settings.h"
#include "orvane/core/db.h"
#include "orvane/tabrel/package_client_settings.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {
class ClientSettingsTest : public test::TestEnv {
protected:
    // Opens its own connection and so sees the stored text, not what a repository returns.
    QString value(const QString& key) {
        auto con = sql::Database::open(db_path());
        return con.scalar("SELECT value FROM client_settings WHERE key=?", {key}).toString();
    }
    void set(const QString& key, const QString& v) {
        auto con = sql::Database::open(db_path());
        con.execute("INSERT OR REPLACE INTO client_settings(key, value) VALUES(?, ?)", {key, v});
    }
    QString db_path() const { return path("client.db"); }
};
}  // namespace

TEST(ClientSettingsRecord, DerivedTexts) {
    // The period runs twelve months and the label names the month it ends in: a start in 2025-04
    // ends in 2026-03, while a January start ends in December of the same year. Month 0 is printed
    // as it is and ends in December too.
    struct Case { int y; int m; const char* text; const char* label; } cases[] = {
        {2025, 4, "2025年04月 〜 2026年03月", "2026年3月期"},
        {2025, 1, "2025年01月 〜 2025年12月", "2025年12月期"},
        {2025, 9, "2025年09月 〜 2026年08月", "2026年8月期"},
        {2024, 12, "2024年12月 〜 2025年11月", "2025年11月期"},
        {2025, 0, "2025年00月 〜 2025年12月", "2025年12月期"},
    };
    for (const auto& c : cases) {
        ClientSettings s;
        s.fiscal_year = c.y;
        s.kaikei_start_mm = c.m;
        EXPECT_EQ(s.period_text(), QString::fromUtf8(c.text));
        EXPECT_EQ(s.period_label(), QString::fromUtf8(c.label));
    }
    ClientSettings s;
    EXPECT_EQ(s.keiri_type(), QString("zeikomi"));
    s.keiri_hoshiki = "税抜経理";
    EXPECT_EQ(s.keiri_type(), QString("zeinuki"));
}

TEST_F(ClientSettingsTest, NewTableHoldsDefaultsAndRoundTrips) {
    init_db(db_path()).close();
    ClientSettingsRepository repo(db_path());
    EXPECT_EQ(repo.load(), ClientSettings{});
    EXPECT_EQ(value("fiscal_year"), QString("2025"));
    {
        auto con = sql::Database::open(db_path());
        EXPECT_EQ(con.scalar("SELECT COUNT(*) FROM client_settings").toInt(), 10);  // empty texts too
    }
    EXPECT_EQ(value("keiri_hoshiki"), QString("税込経理"));

    set("kaikei_start", "2025/04/01");
    ClientSettings s;
    s.client_name = "株式会社テスト";
    s.fiscal_year = 2026;
    s.kaikei_start_mm = 4;
    s.zei_shinkoku = "簡易課税";
    s.keiri_hoshiki = "税抜経理";
    s.kazei_kikan = "3ヶ月";
    s.gyoshu_kubun = "第2種";
    s.hyojun_zei_rate = 10;
    s.keigen_zei_rate = 8;
    s.memo = "メモ\n二行目";
    repo.save(s);
    // A second repository object loads the record, so the values must come from the file.
    EXPECT_EQ(ClientSettingsRepository(db_path()).load(), s);
    EXPECT_EQ(value("kaikei_start_mm"), QString("4"));
    // kaikei_start is no field of the record, and save has to leave such a row alone.
    EXPECT_EQ(value("kaikei_start"), QString("2025/04/01"));
}

TEST_F(ClientSettingsTest, SharesTheTableWithThePackageStore) {
    // The package ran first: its accounting method stays.
    tabrel::ClientSettingsRepository pkg(db_path());
    ClientSettingsRepository main(db_path());
    EXPECT_EQ(main.load().keiri_hoshiki, QString("税抜経理"));

    // Starts from a loaded record because save writes the accounting method too: a default record
    // would put 税込経理 over the package's 税抜経理.
    ClientSettings s = main.load();
    s.client_name = "顧客A";
    s.fiscal_year = 2024;
    main.save(s);

    tabrel::ClientSettings p = pkg.load();
    EXPECT_EQ(p.keiri_hoshiki, QString("税抜経理"));
    p.jigyosho_name = "事業所B";
    p.kaikei_start_mm = 7;
    pkg.save(p);
    tabrel::ClientSettingsRepository again(db_path());  // inserts nothing, changes nothing
    EXPECT_EQ(again.load(), p);

    // The month the package saved shows up here because both use that key; the name and year saved
    // from this side must survive the package's save.
    const ClientSettings after = main.load();
    EXPECT_EQ(after.client_name, QString("顧客A"));
    EXPECT_EQ(after.fiscal_year, 2024);
    EXPECT_EQ(after.kaikei_start_mm, 7);
    EXPECT_EQ(value("jigyosho_name"), QString("事業所B"));
}

TEST_F(ClientSettingsTest, UnreadableNumbersFallBackToDefaults) {
    ClientSettingsRepository repo(db_path());
    // The defaults are 2025, 1 and 10. Outer spaces are dropped, so " 2030 " gives 2030, but
    // months 0 and 13, "4.5", "1e1" and full-width digits fall back.
    struct Case { const char* year; const char* month; const char* rate; int want_year; int want_month; int want_rate; }
    cases[] = {
        {"", "", "", 2025, 1, 10},
        {"abc", "4.5", "ten", 2025, 1, 10},
        {" 2030 ", "13", "1e1", 2030, 1, 10},
        {"２０２６", "0", "8", 2025, 1, 8},
        {"2027", "12", "+10", 2027, 12, 10},
    };
    for (const auto& c : cases) {
        set("fiscal_year", c.year);
        set("kaikei_start_mm", c.month);
        set("hyojun_zei_rate", c.rate);
        ClientSettings s;
        ASSERT_NO_THROW(s = repo.load()) << c.year;
        EXPECT_EQ(s.fiscal_year, c.want_year) << c.year;
        EXPECT_EQ(s.kaikei_start_mm, c.want_month) << c.month;
        EXPECT_EQ(s.hyojun_zei_rate, c.want_rate) << c.rate;
    }
}

TEST_F(ClientSettingsTest, AnExemptClientBooksTaxInclusive) {
    const QString db = path("c.db");
    ClientSettingsRepository repo(db);
    ClientSettings s;
    s.zei_shinkoku = "免税事業者";
    s.keiri_hoshiki = "税抜経理";  // as an older version or an import stored it
    repo.save(s);
    EXPECT_EQ(repo.load().keiri_hoshiki, "税込経理");
    EXPECT_EQ(repo.load().keiri_type(), "zeikomi");
    EXPECT_TRUE(accounting_method_problem("免税事業者", "税抜経理").startsWith("免税事業者は"));
    for (const auto& [shinkoku, keiri] : {std::pair{"免税事業者", "税込経理"}, {"本則課税", "税抜経理"}, {"簡易課税", "税抜経理"}})
        EXPECT_TRUE(accounting_method_problem(shinkoku, keiri).isEmpty()) << shinkoku << keiri;
    // s itself still holds 税抜経理, so changing the tax status alone brings that method back.
    s.zei_shinkoku = "本則課税";
    repo.save(s);
    EXPECT_EQ(repo.load().keiri_hoshiki, "税抜経理");
}
