/*
 * Checks the stored client settings and the fixed choice lists. The settings tests construct a
 * repository on a database in the test's own directory, change rows through separate SQL
 * connections, and read them back with load(). Writing raw text this way lets them store values
 * that do not parse as numbers.
 */
#include "orvane/core/client_settings.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/tool/package_client_settings_dialog.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

namespace {
class PackageClientSettingsTest : public orvane::test::TestEnv {
protected:
    QString db_path() const { return path("client.db"); }
    int rows() {
        auto con = orvane::sql::Database::open(db_path());
        return con.scalar("SELECT COUNT(*) FROM client_settings").toInt();
    }
    void set(const QString& key, const QString& v) {
        auto con = orvane::sql::Database::open(db_path());
        con.execute("INSERT OR REPLACE INTO client_settings(key, value) VALUES(?, ?)", {key, v});
    }
};
}  // namespace

TEST_F(PackageClientSettingsTest, OwnDefaultsUnlessTheMainStoreRanFirst) {
    {
        tabrel::ClientSettingsRepository repo(db_path());
        // Nothing has been saved yet, so the nine rows come from the constructor. The second
        // repository below must not add or duplicate rows.
        EXPECT_EQ(rows(), 9);
        EXPECT_EQ(repo.load(), tabrel::ClientSettings{});
        EXPECT_EQ(repo.load().keiri_hoshiki, QString("税抜経理"));
        tabrel::ClientSettingsRepository twice(db_path());
        EXPECT_EQ(rows(), 9);
    }
    const QString other = path("main_first.db");
    orvane::ClientSettingsRepository main(other);
    tabrel::ClientSettingsRepository repo(other);
    // The other repository was constructed first and stored 税込経理. Defaults must fill gaps without
    // replacing existing values, so 税抜経理 does not appear here.
    EXPECT_EQ(repo.load().keiri_hoshiki, QString("税込経理"));
    set("kaikei_start_mm", "4");
    EXPECT_EQ(tabrel::ClientSettingsRepository(db_path()).load().kaikei_start_mm, 4);
}

TEST_F(PackageClientSettingsTest, NonWholeNumberFailsTheLoad) {
    tabrel::ClientSettingsRepository repo(db_path());
    for (const char* bad : {"", "abc", "4.0", "nan"}) {
        set("kaikei_start_mm", bad);
        // The same repository object sees each new row, so load() must read the database again
        // rather than return a kept copy.
        EXPECT_THROW(repo.load(), std::runtime_error) << bad;
    }
    set("kaikei_start_mm", " 6 ");
    EXPECT_EQ(repo.load().kaikei_start_mm, 6);
}

TEST(PackageVocabulary, GyoshuLabelsLineUpTheRates) {
    ASSERT_EQ(tabrel::GYOSHU_LIST.size(), 7);
    EXPECT_EQ(tabrel::GYOSHU_LIST[0], qMakePair(QString(), QString("選択してください")));
    EXPECT_EQ(tabrel::GYOSHU_LIST[3].second, QString("第3種事業（製造業・建設業等）    みなし仕入率 70%"));
    EXPECT_EQ(tabrel::GYOSHU_LIST[5].second, QString("第5種事業（サービス業・金融等）  みなし仕入率 50%"));
    // Full-width characters count two columns: every rate starts at the same column.
    int first_width = -1;
    for (int i = 1; i < 7; ++i) {
        const QString label = tabrel::GYOSHU_LIST[i].second;
        const QString head = label.left(label.indexOf("みなし"));
        int width = 0;
        // With 3種 the head is 29 columns plus 4 spaces, with 5種 it is 31 plus 2, so both rates
        // start after 33 columns.
        for (uint cp : head.toUcs4()) width += cp < 0x80 ? 1 : 2;
        if (first_width < 0) first_width = width;
        EXPECT_EQ(width, first_width) << label.toStdString();
    }
    EXPECT_EQ(tabrel::KAZEI_KIKAN_LIST, QStringList({"1年", "3ヶ月", "1ヶ月"}));
}
