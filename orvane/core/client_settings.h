#pragma once
// The open client's settings, kept as text values in client_settings.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace orvane {

extern const QStringList ZEI_SHINKOKU_LIST;
extern const QStringList KEIRI_HOSHIKI_LIST;
extern const QStringList KAZEI_KIKAN_LIST;
// (code, label); the first entry has an empty code.
extern const QList<QPair<QString, QString>> GYOSHU_LIST;

struct ClientSettings {
    QString client_name;
    int fiscal_year = 2025;
    int kaikei_start_mm = 1;
    QString zei_shinkoku = QStringLiteral("本則課税");
    QString keiri_hoshiki = QStringLiteral("税込経理");
    QString kazei_kikan = QStringLiteral("1年");
    QString gyoshu_kubun;
    int hyojun_zei_rate = 10;
    int keigen_zei_rate = 8;
    QString memo;

    // "2025年04月 〜 2026年03月"
    QString period_text() const;
    // "2026年3月期"
    QString period_label() const;
    // "zeinuki" or "zeikomi"; an exempt client books 税込.
    QString keiri_type() const;

    bool operator==(const ClientSettings&) const = default;
};

// An exempt business (免税事業者) has no input tax to split: its books are
// 税込経理. The warning text when a filing and an accounting method are chosen
// together that way, else empty. Every dialog that sets both asks it.
QString accounting_method_problem(const QString& zei_shinkoku, const QString& keiri_hoshiki);
// The filing method that keeps the books 税込経理.
inline constexpr const char* SHINKOKU_EXEMPT = "免税事業者";

// How the pages and the title name the open client: its name, or the name of
// its file without the suffix when it has none; empty when no client is open
// (db_path empty).
QString client_display_name(const ClientSettings* client, const QString& db_path);

class ClientSettingsRepository {
public:
    // Creates the table when missing and inserts each missing default key.
    explicit ClientSettingsRepository(const QString& db_path);
    ClientSettings load() const;
    void save(const ClientSettings& s) const;
    const QString& db_path() const { return db_path_; }

private:
    QString db_path_;
};

}  // namespace orvane
