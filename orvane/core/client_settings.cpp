/*
 * Stores a client's settings as key/value text rows in its database and turns them back into a
 * ClientSettings. The repository's constructor creates the table and seeds the defaults, which
 * load and save then build on. Each of the three opens its own connection and nothing is cached,
 * so a load reads what the file holds at that moment. The remaining functions derive the
 * accounting period, the display name and the bookkeeping method from values in memory, without
 * touching the database.
 */
#include "orvane/core/client_settings.h"

#include "orvane/platform/sqlite_db.h"

#include <QFileInfo>
#include <QMap>
#include <optional>

namespace orvane {

const QStringList ZEI_SHINKOKU_LIST = {QStringLiteral("本則課税"), QStringLiteral("簡易課税"),
                                       QStringLiteral("免税事業者")};
const QStringList KEIRI_HOSHIKI_LIST = {QStringLiteral("税抜経理"), QStringLiteral("税込経理")};
const QStringList KAZEI_KIKAN_LIST = {QStringLiteral("1年"), QStringLiteral("3ヶ月"), QStringLiteral("1ヶ月")};
const QList<QPair<QString, QString>> GYOSHU_LIST = {
    {QString(), QStringLiteral("選択してください")},
    {QStringLiteral("第1種"), QStringLiteral("第1種事業（卸売業）　みなし仕入率90%")},
    {QStringLiteral("第2種"), QStringLiteral("第2種事業（小売業）　みなし仕入率80%")},
    {QStringLiteral("第3種"), QStringLiteral("第3種事業（製造業・建設業等）　みなし仕入率70%")},
    {QStringLiteral("第4種"), QStringLiteral("第4種事業（その他）　みなし仕入率60%")},
    {QStringLiteral("第5種"), QStringLiteral("第5種事業（サービス業・金融等）　みなし仕入率50%")},
    {QStringLiteral("第6種"), QStringLiteral("第6種事業（不動産業）　みなし仕入率40%")},
};

namespace {

// The rows that the constructor and save write. A key listed here but absent from to_texts would
// be stored as '', and one only in to_texts would never be stored, so a new setting goes into both
// and into load.
const char* const _KEYS[] = {"client_name",  "fiscal_year",   "kaikei_start_mm", "zei_shinkoku",    "keiri_hoshiki",
                             "kazei_kikan",  "gyoshu_kubun",  "hyojun_zei_rate", "keigen_zei_rate", "memo"};

// An empty value is stored as '' (the column is NOT NULL).
QString text_or_empty(const QString& v) { return v.isNull() ? QString("") : v; }

// Also serves load, which takes its defaults and its set of known keys from this map.
QMap<QString, QString> to_texts(const ClientSettings& s) {
    return {
        {"client_name", s.client_name},
        {"fiscal_year", QString::number(s.fiscal_year)},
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

// A whole number written as optional sign and ASCII digits, blanks around allowed.
std::optional<int> whole_number(const QString& text) {
    const QString t = text.trimmed();
    int i = (t.startsWith('+') || t.startsWith('-')) ? 1 : 0;
    // Refuses an empty text and a lone sign. At most nine digits pass, so the largest value,
    // 999999999, still fits an int and toInt cannot overflow.
    if (i >= t.size() || t.size() - i > 9) return std::nullopt;
    for (int k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    return t.toInt();
}

int number_or(const QString& text, int def) { return whole_number(text).value_or(def); }

sql::Database open_db(const QString& path) { return sql::Database::open(path, sql::OpenMode::ReadWriteCreate); }

}  // namespace

QString ClientSettings::period_text() const {
    const int sy = fiscal_year, sm = kaikei_start_mm;
    // A year starting after January ends in the next calendar year, in the month before its start:
    // 2024 with start month 4 gives 2024年04月 〜 2025年03月, while start month 1 gives 2024年01月 〜
    // 2024年12月.
    const int ey = sm > 1 ? sy + 1 : sy;
    const int em = sm > 1 ? sm - 1 : 12;
    return QStringLiteral("%1年%2月 〜 %3年%4月")
        .arg(sy)
        .arg(sm, 2, 10, QChar('0'))
        .arg(ey)
        .arg(em, 2, 10, QChar('0'));
}

// Named by the month the year ends in: 2024 with start month 4 is 2025年3月期, with start month 1 it
// is 2024年12月期.
QString ClientSettings::period_label() const {
    if (kaikei_start_mm <= 1) return QStringLiteral("%1年12月期").arg(fiscal_year);
    return QStringLiteral("%1年%2月期").arg(fiscal_year + 1).arg(kaikei_start_mm - 1);
}

QString client_display_name(const ClientSettings* client, const QString& db_path) {
    if (db_path.isEmpty()) return {};
    if (client && !client->client_name.trimmed().isEmpty()) return client->client_name;
    // Only the last suffix is dropped: "a.b.db" is shown as "a.b".
    return QFileInfo(db_path).completeBaseName();
}

// The exempt status wins over the stored method, and any method other than 税抜経理, an empty one
// included, counts as zeikomi.
QString ClientSettings::keiri_type() const {
    if (zei_shinkoku == QString::fromUtf8(SHINKOKU_EXEMPT)) return QStringLiteral("zeikomi");
    return keiri_hoshiki == QStringLiteral("税抜経理") ? QStringLiteral("zeinuki") : QStringLiteral("zeikomi");
}

// An empty result means the pair may be used; only an exempt business with 税抜経理 is refused.
QString accounting_method_problem(const QString& zei_shinkoku, const QString& keiri_hoshiki) {
    if (zei_shinkoku.trimmed() != QString::fromUtf8(SHINKOKU_EXEMPT) || keiri_hoshiki.trimmed() != QStringLiteral("税抜経理"))
        return {};
    return QStringLiteral("免税事業者は消費税を区分しないため、税込経理で記帳します。\n"
                          "経理方式は「税込経理」を選んでください。");
}

ClientSettingsRepository::ClientSettingsRepository(const QString& db_path) : db_path_(db_path) {
    auto con = open_db(db_path_);
    sql::Transaction tx(con);
    con.exec("CREATE TABLE IF NOT EXISTS client_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')");
    const auto defaults = to_texts(ClientSettings{});
    // IGNORE leaves values already stored untouched, so running this on an existing client only
    // adds the keys it lacks.
    auto st = con.prepare("INSERT OR IGNORE INTO client_settings(key, value) VALUES(?, ?)");
    for (const char* k : _KEYS) {
        st.bind_all({QString::fromLatin1(k), text_or_empty(defaults.value(k))});
        st.run();
        st.reset();
    }
    tx.commit();
}

ClientSettings ClientSettingsRepository::load() const {
    auto con = open_db(db_path_);
    auto texts = to_texts(ClientSettings{});
    auto st = con.prepare("SELECT key, value FROM client_settings");
    while (st.step()) {
        const QString key = st.text("key");
        // Rows with an unknown key are skipped, and a key without a row keeps its default.
        if (texts.contains(key)) texts[key] = st.text("value");
    }
    const ClientSettings d;
    ClientSettings s;
    s.client_name = texts["client_name"];
    // A number that cannot be read falls back to its default instead of failing the opening.
    s.fiscal_year = number_or(texts["fiscal_year"], d.fiscal_year);
    s.kaikei_start_mm = number_or(texts["kaikei_start_mm"], d.kaikei_start_mm);
    // A month such as 13 parses as a number but would break period_text and period_label, which
    // count on 1 to 12.
    if (s.kaikei_start_mm < 1 || s.kaikei_start_mm > 12) s.kaikei_start_mm = d.kaikei_start_mm;
    s.zei_shinkoku = texts["zei_shinkoku"];
    s.keiri_hoshiki = texts["keiri_hoshiki"];
    s.kazei_kikan = texts["kazei_kikan"];
    s.gyoshu_kubun = texts["gyoshu_kubun"];
    s.hyojun_zei_rate = number_or(texts["hyojun_zei_rate"], d.hyojun_zei_rate);
    s.keigen_zei_rate = number_or(texts["keigen_zei_rate"], d.keigen_zei_rate);
    s.memo = texts["memo"];
    // An exempt business books 税込, also when an older version or an import stored 税抜経理.
    if (s.zei_shinkoku == QString::fromUtf8(SHINKOKU_EXEMPT)) s.keiri_hoshiki = QStringLiteral("税込経理");
    return s;
}

// Replaces all the rows in one transaction, so no mix of old and new settings is committed. The
// month range and the exempt rule are applied by load, not here.
void ClientSettingsRepository::save(const ClientSettings& s) const {
    auto con = open_db(db_path_);
    sql::Transaction tx(con);
    const auto texts = to_texts(s);
    auto st = con.prepare("INSERT OR REPLACE INTO client_settings(key, value) VALUES(?, ?)");
    for (const char* k : _KEYS) {
        st.bind_all({QString::fromLatin1(k), text_or_empty(texts.value(k))});
        st.run();
        st.reset();
    }
    tx.commit();
}

}  // namespace orvane
