#pragma once
// Reading Yayoi data files and backups (Access/Jet databases).
#include "orvane/platform/jet.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <memory>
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

// Where this module reads its tables: mdbtools on PATH, else our libmdb
// reader, each as a child process. Both throw jet::ReadError when the file or
// a table cannot be read; a table the file does not hold reads as empty.
// Tests put a fake source in with set_table_source.
class TableSource {
public:
    virtual ~TableSource() = default;
    virtual jet::Rows rows(const QString& path, const QString& table) = 0;
    virtual QSet<QString> tables(const QString& path) = 0;
};
// nullptr: back to the real source.
void set_table_source(std::shared_ptr<TableSource> source);

// mdb-export and mdb-tables both on the command search path.
bool mdbtools_available();
// Our own Access/Jet reader (orvane_jet_reader) is beside the program.
bool access_reader_available();
// True when Access/Jet files can be read on this machine.
bool kd_import_available();
// (accounts, sub-accounts). Every table is read before anything is
// replaced: a table that cannot be read, or a master table the file lacks,
// throws (jet::ReadError, naming it) and nothing changes; so does a failed write.
std::pair<int, int> import_masters(const QString& db_path, const QString& src_path);
std::pair<int, int> import_masters_from_mdb(const QString& db_path, const QString& mdb_path);
// (fiscal year, start month) of the latest period, or nullopt; throws
// jet::ReadError for an unreadable file.
std::optional<std::pair<int, int>> read_fiscal_from_kd26(const QString& path);
bool has_shiwake(const QString& path);
// True when the file holds the account tables of a Yayoi backup or of a
// Korvid work database.
bool has_masters(const QString& path);
QList<RuleCandidate> extract_rules_from_kd26(const QString& path, int min_count = 2, int max_rules = 600);

}  // namespace orvane
