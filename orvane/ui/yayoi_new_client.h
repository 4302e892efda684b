#pragma once
// Setting up a new client from a Yayoi backup: the company and latest period
// before the database exists, then masters, learned rules and description
// rules in one call.
#include "orvane/tabrel/kd_importer.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace orvane {

namespace sql { class Database; }

using NendoInfo = tabrel::NendoInfo;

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
    // The backup could not be read whole: nothing was taken, `errors` says why.
    bool unreadable = false;
};

// One past journal line for learning; each side's own tax category.
struct ShiwakeRecord {
    QString kari;
    QString kasi;
    QString tekiyo;
    QString kari_zei;
    QString kasi_zei;
};

extern const QStringList BANK_SET;
extern const QStringList CASH_SET;
extern const QStringList SKIP_SET;

// Throws when no reader can be built for the file or it cannot be read.
KdInfo read_kd_info(const QString& path);
// (fiscal year, start month), or (0, 0).
std::pair<int, int> latest_period(const KdInfo& info);
// Never throws; each failing step adds one error text.
KdImportSummary import_from_kd(const QString& db_path, const QString& kd_path);
// (store keys learned, description keys learned); commits.
std::pair<int, int> learn_from_shiwake(sql::Database& con, const QList<ShiwakeRecord>& rows);

// Test seam: the reader import_from_kd and read_kd_info build for a path.
using KdReaderFactory = std::function<tabrel::KdReader(const QString& path)>;
void set_kd_reader_factory(KdReaderFactory f);  // empty: the real reader

}  // namespace orvane
