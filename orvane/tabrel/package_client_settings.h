#pragma once
// The package's view of the client's consumption-tax settings, kept in the
// client database's client_settings table beside the main application's keys.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace tabrel {

extern const QStringList ZEI_SHINKOKU_LIST;
extern const QStringList KEIRI_HOSHIKI_LIST;
extern const QStringList KAZEI_KIKAN_LIST;
// (code, label); labels pad with half-width blanks so the rates line up.
extern const QList<QPair<QString, QString>> GYOSHU_LIST;

struct ClientSettings {
    QString jigyosho_name;
    int kaikei_start_mm = 1;
    QString zei_shinkoku = QStringLiteral("本則課税");
    QString keiri_hoshiki = QStringLiteral("税抜経理");
    QString kazei_kikan = QStringLiteral("1年");
    QString gyoshu_kubun;
    int hyojun_zei_rate = 10;
    int keigen_zei_rate = 8;
    QString memo;

    bool operator==(const ClientSettings&) const = default;
};

class ClientSettingsRepository {
public:
    // Makes sure the table exists and holds the nine keys; stored values stay.
    explicit ClientSettingsRepository(const QString& db_path);
    // Throws std::runtime_error when a stored number is not a whole number.
    ClientSettings load() const;
    // The same without laying the table (a file without it reads the
    // defaults): nothing is written, so it waits for no other reader.
    static ClientSettings read(const QString& db_path);
    void save(const ClientSettings& s) const;

private:
    QString db_path_;
};

}  // namespace tabrel
