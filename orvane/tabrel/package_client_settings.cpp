/*
 * Keeps one client's settings as key/value text rows in the client_settings table and converts
 * them to and from ClientSettings. to_texts() supplies both the defaults and the values to save,
 * while read_settings() lays stored rows over the defaults and parses the numbers. Constructing
 * the repository creates the table and fills in missing keys; the static read() does neither and
 * opens the file read-only.
 */
#include "orvane/tabrel/package_client_settings.h"

#include "orvane/platform/sqlite_db.h"

#include <QMap>
#include <stdexcept>

namespace tabrel {

const QStringList ZEI_SHINKOKU_LIST = {QStringLiteral("本則課税"), QStringLiteral("簡易課税"),
                                       QStringLiteral("免税事業者")};
const QStringList KEIRI_HOSHIKI_LIST = {QStringLiteral("税抜経理"), QStringLiteral("税込経理")};
const QStringList KAZEI_KIKAN_LIST = {QStringLiteral("1年"), QStringLiteral("3ヶ月"), QStringLiteral("1ヶ月")};

namespace {

// blanks pads the names so that the rate column roughly lines up in the list.
QString gyoshu_label(const char* name, int blanks, const char* rate) {
    return QString::fromUtf8(name) + QString(blanks, ' ') + QStringLiteral("みなし仕入率 ") + QString::fromUtf8(rate);
}

// The constructor and save() write just these keys, so a new setting has to be added here as well
// as in to_texts() and read_settings().
const char* const _KEYS[] = {"jigyosho_name", "kaikei_start_mm", "zei_shinkoku",    "keiri_hoshiki", "kazei_kikan",
                             "gyoshu_kubun",  "hyojun_zei_rate", "keigen_zei_rate", "memo"};

// An empty value is stored as '' (the column is NOT NULL).
QString text_or_empty(const QString& v) { return v.isNull() ? QString("") : v; }

QMap<QString, QString> to_texts(const ClientSettings& s) {
    return {
        {"jigyosho_name", s.jigyosho_name},
        {"kaikei_start_mm", QString::number(s.kaikei_start_mm)},
        {"zei_shinkoku", s.zei_shinkoku},
        {"keiri_hoshiki", s.keiri_hoshiki},
        {"kazei_kikan", s.kazei_kikan},
        {"gyoshu_kubun", s.gyoshu_kubun},
        {"hyojun_zei_rate", QString::number(s.hyojun_zei_rate)},
        {"keigen_zei_rate", QString::number(s.keigen_zei_rate)},
        {"memo", s.memo},
    };
}

// Accepts an optional sign and one to nine ASCII digits, ignoring blanks at the ends. " +10 "
// gives 10, while "", "-" and "8.5" throw. The message quotes the untrimmed text.
int to_int(const QMap<QString, QString>& texts, const char* key) {
    const QString t = texts.value(key).trimmed();
    int i = (t.startsWith('+') || t.startsWith('-')) ? 1 : 0;
    // Nine digits at most keeps the value within int: 999,999,999 is below 2,147,483,647.
    bool ok = i < t.size() && t.size() - i <= 9;
    for (int k = i; ok && k < t.size(); ++k) ok = t[k] >= '0' && t[k] <= '9';
    if (!ok)
        throw std::runtime_error(
            QStringLiteral("%1 を整数に変換できません: '%2'").arg(key, texts.value(key)).toStdString());
    return t.toInt();
}

}  // namespace

// The first entry has an empty key and stands for no selection; the other keys are the short
// codes.
const QList<QPair<QString, QString>> GYOSHU_LIST = {
    {QString(), QStringLiteral("選択してください")},
    {QStringLiteral("第1種"), gyoshu_label("第1種事業（卸売業）", 14, "90%")},
    {QStringLiteral("第2種"), gyoshu_label("第2種事業（小売業）", 14, "80%")},
    {QStringLiteral("第3種"), gyoshu_label("第3種事業（製造業・建設業等）", 4, "70%")},
    {QStringLiteral("第4種"), gyoshu_label("第4種事業（その他）", 14, "60%")},
    {QStringLiteral("第5種"), gyoshu_label("第5種事業（サービス業・金融等）", 2, "50%")},
    {QStringLiteral("第6種"), gyoshu_label("第6種事業（不動産業）", 12, "40%")},
};

ClientSettingsRepository::ClientSettingsRepository(const QString& db_path) : db_path_(db_path) {
    auto con = orvane::sql::Database::open(db_path_);
    orvane::sql::Transaction tx(con);
    con.exec("CREATE TABLE IF NOT EXISTS client_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')");
    const auto defaults = to_texts(ClientSettings{});
    // OR IGNORE leaves values that are already stored alone, so opening an existing database only
    // adds the keys it lacks.
    auto st = con.prepare("INSERT OR IGNORE INTO client_settings(key, value) VALUES(?, ?)");
    for (const char* k : _KEYS) {
        st.bind_all({QString::fromLatin1(k), text_or_empty(defaults.value(k))});
        st.run();
        st.reset();
    }
    tx.commit();
}

namespace {

ClientSettings read_settings(orvane::sql::Database& con) {
    auto texts = to_texts(ClientSettings{});
    // read() may meet a database without this table, since it does not create one; the defaults
    // are then returned.
    if (con.has_table(QStringLiteral("client_settings"))) {
        auto st = con.prepare("SELECT key, value FROM client_settings");
        while (st.step()) {
            const QString key = st.text("key");
            // Keys that to_texts() does not know are passed over, and keys without a row keep
            // their default.
            if (texts.contains(key)) texts[key] = st.text("value");
        }
    }
    ClientSettings s;
    s.jigyosho_name = texts["jigyosho_name"];
    // Stored text that is not a whole number makes the load throw instead of falling back to the
    // default.
    s.kaikei_start_mm = to_int(texts, "kaikei_start_mm");
    s.zei_shinkoku = texts["zei_shinkoku"];
    s.keiri_hoshiki = texts["keiri_hoshiki"];
    s.kazei_kikan = texts["kazei_kikan"];
    s.gyoshu_kubun = texts["gyoshu_kubun"];
    s.hyojun_zei_rate = to_int(texts, "hyojun_zei_rate");
    s.keigen_zei_rate = to_int(texts, "keigen_zei_rate");
    s.memo = texts["memo"];
    return s;
}

}  // namespace

ClientSettings ClientSettingsRepository::load() const {
    auto con = orvane::sql::Database::open(db_path_);
    return read_settings(con);
}

ClientSettings ClientSettingsRepository::read(const QString& db_path) {
    auto con = orvane::sql::Database::open(db_path, orvane::sql::OpenMode::ReadOnly);
    return read_settings(con);
}

void ClientSettingsRepository::save(const ClientSettings& s) const {
    auto con = orvane::sql::Database::open(db_path_);
    orvane::sql::Transaction tx(con);
    const auto texts = to_texts(s);
    // Replaces the row of each listed key. The single transaction keeps old and new settings from
    // being mixed if a write fails.
    auto st = con.prepare("INSERT OR REPLACE INTO client_settings(key, value) VALUES(?, ?)");
    for (const char* k : _KEYS) {
        st.bind_all({QString::fromLatin1(k), text_or_empty(texts.value(k))});
        st.run();
        st.reset();
    }
    tx.commit();
}

}  // namespace tabrel
