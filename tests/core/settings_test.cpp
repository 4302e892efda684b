/*
 * Drives settings through a full round trip: a settings.json is put in place, loaded into a
 * SettingsMap, changed, saved, and then checked both as raw bytes on disk and through the secret
 * store. Keys and passwords are meant to end up in the store and the rest in the file, so the
 * tests look at both sides. The later tests cover what is derived from settings: the API key in
 * use, the data folder, and a client's database path. The folder names built from client names are
 * checked on their own, without the fixture.
 */
#include "orvane/core/data_paths.h"
#include "orvane/core/settings.h"
#include "orvane/platform/json_util.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace orvane;

namespace {
QByteArray read_all(const QString& p) {
    QFile f(p);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Keeps the keys in the order they stand in the file, which the checks on the saved order rest on.
QStringList file_keys(const QString& p) {
    QStringList out;
    json::ordered j = json::parse(read_all(p));
    for (auto it = j.begin(); it != j.end(); ++it) out << QString::fromStdString(it.key());
    return out;
}

class SettingsTest : public test::TestEnv {};
}  // namespace

TEST_F(SettingsTest, PartialFileMergesDefaultsAndSavesInFixedOrderWithoutSecrets) {
    write_file(".orvane/settings.json", R"({"zz_extra": [1, "二"], "model": "gpt-4o", "api_key": "sk-old"})");
    SettingsMap m = load_settings();
    EXPECT_EQ(m.str("model"), "gpt-4o");
    // Keys the file lacks come from the defaults, while its own "gpt-4o" wins over the default
    // model.
    EXPECT_EQ(m.str("keiri_type"), "zeikomi");
    EXPECT_EQ(m.number("dining_threshold"), 5000);
    EXPECT_FALSE(m.boolean("split_multi"));
    EXPECT_EQ(m.str("api_key"), "sk-old");  // clear value of an old file is still used
    m.set("update_notified", "1.0.12");
    m.set("cloud_learning_key", "office-secret");
    m.set("data_root", QString::fromUtf8("/共有/データ"));
    save_settings(m);

    const QString path = settings_path();
    const QByteArray raw = read_all(path);
    EXPECT_FALSE(raw.contains("sk-old"));
    EXPECT_FALSE(raw.contains("office-secret"));
    EXPECT_TRUE(raw.contains(QString::fromUtf8("\"data_root\": \"/共有/データ\"").toUtf8()));  // raw Japanese
    EXPECT_TRUE(raw.startsWith("{\n  \"model\": \"gpt-4o\",\n"));  // 2-space indent
    // The twelve known keys come first in a fixed order, whatever order they were set in:
    // data_root was set last, yet stands eighth. Unknown keys follow in the order they entered the
    // map, so zz_extra from the file precedes update_notified.
    QStringList expected{"model", "keiri_type", "hasu_type", "split_multi", "dining_rule", "dining_threshold",
                         "last_db", "data_root", "shared_learning_dir", "cloud_learning_optin", "cloud_learning_url",
                         "cloud_office_id", "zz_extra", "update_notified"};
    EXPECT_EQ(file_keys(path), expected);
    EXPECT_EQ(secrets.read("api_key").value_or(""), "sk-old");
    EXPECT_EQ(secrets.read("cloud_learning_key").value_or(""), "office-secret");

    // The file no longer holds either secret, so this load can only get them from the store.
    SettingsMap again = load_settings();
    EXPECT_EQ(again.str("api_key"), "sk-old");
    EXPECT_EQ(again.str("cloud_learning_key"), "office-secret");
    EXPECT_EQ(again.value("zz_extra").toList().size(), 2);
}

namespace {
// A store that cannot keep anything beyond the session.
class VolatileStore : public MemorySecretStore {
public:
    VolatileStore() : MemorySecretStore(false) {}
};
}  // namespace

TEST_F(SettingsTest, WithoutPersistentStoreSecretsStayOutOfTheFileAndOldMembersStayUntouched) {
    VolatileStore store;
    set_secret_store(&store);
    write_file(".orvane/settings.json", R"({"api_key": "sk-legacy"})");
    SettingsMap m = load_settings();
    m.set("api_key", "sk-new");
    m.set("cloud_learning_key", "k2");
    save_settings(m);
    const QByteArray raw = read_all(settings_path());
    // The old clear key stays because this store forgets it at the end of the session; the new
    // values go to the store alone.
    EXPECT_TRUE(raw.contains("sk-legacy"));
    EXPECT_FALSE(raw.contains("sk-new"));
    EXPECT_FALSE(raw.contains("k2"));
    EXPECT_EQ(store.read("api_key").value_or(""), "sk-new");  // for this session
}

TEST_F(SettingsTest, UnreadableFileGivesDefaultsAndIsKeptAsBadCopyOnSave) {
    const QString p = write_file(".orvane/settings.json", "{not json");
    SettingsMap m = load_settings();
    EXPECT_EQ(m.str("model"), "gpt-5.5");
    EXPECT_EQ(read_all(p), QByteArray("{not json"));  // untouched by loading
    save_settings(m);
    // The save sets the unreadable bytes aside under .bad before a fresh file takes the name, so a
    // hand-edited file with a typo can still be recovered.
    EXPECT_EQ(read_all(p + ".bad"), QByteArray("{not json"));
    EXPECT_EQ(file_keys(p).first(), "model");

    write_file(".orvane/settings.json", "[1, 2]");  // not an object
    EXPECT_EQ(load_settings().str("model"), "gpt-5.5");
}

TEST_F(SettingsTest, ApiKeyResolution) {
    SettingsMap m = DEFAULTS();
    m.set("api_key", "  sk-stored ");
    EXPECT_EQ(resolve_api_key(&m), "sk-stored");
    // A variable of only spaces counts as unset, so the stored key still applies.
    qputenv("OPENAI_API_KEY", "   ");
    EXPECT_EQ(resolve_api_key(&m), "sk-stored");
    qputenv("OPENAI_API_KEY", " sk-env ");
    EXPECT_EQ(resolve_api_key(&m), "sk-env");
    // The variable outranks the map and the store, so it has to go before the store can be tested.
    qunsetenv("OPENAI_API_KEY");
    secrets.write("api_key", "sk-from-store");
    SettingsMap empty;
    EXPECT_EQ(resolve_api_key(&empty), "sk-from-store");  // empty map: a fresh load
}

TEST_F(SettingsTest, DataRootAndClientFolders) {
    EXPECT_EQ(base_dir(), home() + "/ridezare");
    write_file(".orvane/settings.json", R"({"data_root": "   "})");
    EXPECT_EQ(base_dir(), local_base_dir());
    const QString shared = path("office");
    write_file(".orvane/settings.json", QString(R"({"data_root": " %1 "})").arg(shared).toUtf8());
    // base_dir follows the rewritten file without an explicit reload, and the spaces around the
    // path are trimmed.
    EXPECT_EQ(base_dir(), shared);

    const QString p = default_db_path(QString::fromUtf8("田中商店"), "2025");
    EXPECT_EQ(p, shared + QString::fromUtf8("/顧客先データ/田中商店/田中商店_2025.db"));
    // Asking for the path also creates the client's folder, but not the database itself.
    EXPECT_TRUE(QFileInfo(QFileInfo(p).absolutePath()).isDir());
    // A blank year drops the whole "_2025" part, underscore included.
    EXPECT_TRUE(default_db_path(QString::fromUtf8("田中商店"), " ").endsWith(QString::fromUtf8("/田中商店.db")));
}

TEST(SafeClientName, NeverEscapesItsFolder) {
    // Each forbidden character becomes one underscore, so "../../etc" turns into the single name
    // ".._.._etc". Names with nothing usable left fall back to 顧客. Windows device names get a
    // leading underscore in either case and even with an extension, but COM10 is not reserved and
    // passes unchanged.
    struct Case { const char* in; const char* out; } cases[] = {
        {"A/B:C", "A_B_C"},
        {"", "顧客"},
        {"   ", "顧客"},
        {"..", "顧客"},
        {"../../etc", ".._.._etc"},
        {"a\\b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"name. ", "name"},
        {"CON", "_CON"},
        {"lpt1.txt", "_lpt1.txt"},
        {"COM10", "COM10"},
        {"株式会社　山田", "株式会社　山田"},
        {"tab\there", "tab_here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_client_name(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
