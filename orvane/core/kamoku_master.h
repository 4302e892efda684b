#pragma once
// Built-in accounts and the small lookups over the account and tax masters.
#include "orvane/platform/sqlite_db.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace orvane {

struct DefaultKamoku {
    QString kanjo_name;
    QString taishaku_kubun;
    QString default_zei;
    QStringList keywords;
};

// The built-in accounts: every account the program itself names (its
// defaults, choices, placeholders and writers); the position is the seed's
// display order.
extern const std::vector<DefaultKamoku> DEFAULT_KAMOKU;
// The built-in sub-accounts: every sub-account a writer of the program names
// (the withheld taxes and the pay owed), under its parent account.
struct DefaultHojoKamoku {
    QString parent_kanjo;
    QString hojo_name;
};
extern const std::vector<DefaultHojoKamoku> DEFAULT_HOJO_KAMOKU;
// Seeded into an empty mst_zei, in this order (short name = name).
extern const QStringList SEED_ZEI;
// Used when mst_zei has no valid row.
extern const QStringList FALLBACK_ZEI;

// Inserts each built-in account whose name is missing, then each built-in
// sub-account missing under its account (by parent name or account id);
// commits.
void seed_kamoku(sql::Database& con);
// Seeds the tax categories only when mst_zei has no row at all.
void seed_zei(sql::Database& con);

QStringList load_kanjo_names(sql::Database& con, bool only_expense = false);
// (account name, keywords) of the valid accounts.
QList<QPair<QString, QString>> load_kanjo_hints(sql::Database& con);
QStringList load_zei_list(sql::Database& con);

// The placeholders a line may hold whatever the client's master lists:
// 未確定, 仮払金 and （AI診断）.
extern const QStringList PLACEHOLDER_ACCOUNTS;
// Why an account typed on a line cannot stand there: it is not among
// `master` (the client's account names, load_kanjo_names) nor a
// placeholder. 「「zzz」は勘定科目にありません。…」; empty when it can, or
// when nothing is typed. Every place a line's account is typed asks this.
QString account_problem(const QStringList& master, const QString& account);
// The same against the client's master on the connection.
QString account_problem(sql::Database& con, const QString& account);
// The title of the box or line that says so.
extern const QString ACCOUNT_PROBLEM_TITLE;

// Sub-account names of an account: the valid sub-account rows whose parent
// account name is the account, or whose account id is that of the account
// of that name; by display order, then id; each name once. None for an empty
// name, without a connection or without the sub-account table.
QStringList hojo_names(sql::Database* con, const QString& account);

// What a line's sub-account becomes when its account changes, on every road
// that changes an account (a cell, a copy from above, a bulk edit, in the
// statement pages, the receipt list and the package's views): an account
// changed to another keeps the sub-account only when the new account has a
// sub-account of that name, otherwise it is cleared. An account left as it
// was keeps its sub-account, and so does an empty one.
class SubAccountRule {
public:
    using Lister = std::function<QStringList(const QString& account)>;
    // Sub-accounts as hojo_names finds them on the connection.
    explicit SubAccountRule(sql::Database* con);
    explicit SubAccountRule(Lister names);

    QString after_change(const QString& old_account, const QString& new_account, const QString& hojo);

private:
    Lister names_;
    QHash<QString, QStringList> seen_;  // per account, for bulk changes
};

// Coarse tax category of an account; nullopt for an empty name.
std::optional<QString> auto_zei_for_kanjo(const QString& kanjo_name, const QString& taishaku_kubun = {},
                                          sql::Database* con = nullptr);

}  // namespace orvane
