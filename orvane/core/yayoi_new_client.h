#pragma once
// Setting up a new client from a Yayoi data file.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace orvane {

struct NendoInfo {
    int id = 0;
    int kessanki = 0;
    QString start_date;  // "YYYY/MM/DD"
    QString end_date;
    int shiwake_count = 0;
};

struct KdInfo {
    QString company;
    QList<NendoInfo> nendos;
    std::optional<NendoInfo> latest;
};

struct KdImportSummary {
    int kanjo = 0;
    int hojo = 0;
    int store_rules = 0;
    int desc_rules = 0;
    int tekiyo_rules = 0;
    QStringList errors;
};

// Throws when the file cannot be read.
KdInfo read_kd_info(const QString& path);
// (fiscal year, start month), or (0, 0).
std::pair<int, int> latest_period(const KdInfo& info);
// Never throws; each failing step adds one error text.
KdImportSummary import_from_kd(const QString& db_path, const QString& kd_path);

}  // namespace orvane
