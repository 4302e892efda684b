#pragma once
// Built-in accounts and the small lookups over the account and tax masters.
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace orvane {

struct DefaultKamoku {
    QString kanjo_name;
    QString taishaku_kubun;
    QString default_zei;
    QStringList keywords;
};

// The 21 built-in accounts; the position is the seed's display order.
extern const std::vector<DefaultKamoku> DEFAULT_KAMOKU;
// Seeded into an empty mst_zei, in this order (short name = name).
extern const QStringList SEED_ZEI;
// Used when mst_zei has no valid row.
extern const QStringList FALLBACK_ZEI;

// Inserts each built-in account whose name is missing; commits.
void seed_kamoku(sql::Database& con);
// Seeds the tax categories only when mst_zei has no row at all.
void seed_zei(sql::Database& con);

QStringList load_kanjo_names(sql::Database& con, bool only_expense = false);
// (account name, keywords) of the valid accounts.
QList<QPair<QString, QString>> load_kanjo_hints(sql::Database& con);
QStringList load_zei_list(sql::Database& con);

// Coarse tax category of an account; nullopt for an empty name.
std::optional<QString> auto_zei_for_kanjo(const QString& kanjo_name, const QString& taishaku_kubun = {},
                                          sql::Database* con = nullptr);

}  // namespace orvane
