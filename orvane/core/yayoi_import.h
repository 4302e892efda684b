#pragma once
// Reading Yayoi data files and backups (Access/Jet databases).
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <utility>

namespace orvane {

struct RuleCandidate {
    QString store_key;
    QString kari_kanjo;
    int count = 0;
    double ratio = 0;
    QString sample;
};

// True when Access/Jet files can be read on this machine.
bool kd_import_available();
// (accounts, sub-accounts); throws on database errors.
std::pair<int, int> import_masters(const QString& db_path, const QString& src_path);
// (fiscal year, start month) of the latest period, or nullopt.
std::optional<std::pair<int, int>> read_fiscal_from_kd26(const QString& path);
bool has_shiwake(const QString& path);
QList<RuleCandidate> extract_rules_from_kd26(const QString& path, int min_count = 2, int max_rules = 600);

}  // namespace orvane
