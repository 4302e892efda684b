#pragma once
// The statement's own account of an import pattern (the bank or card the
// statement is of) and the side of a line that carries it: one rule for the
// statement importer, the package's views and every export that looks for a
// transfer between the client's own accounts.
#include "orvane/platform/json_util.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace orvane::sql {
class Database;
}

namespace orvane {

// As the pattern names it: in nyukin_kari_kanjo and syukin_kasi_kanjo (a
// bank: debited by deposits, credited by withdrawals), in nyukin_kasi_kanjo
// and syukin_kari_kanjo (a card read from one signed column: credited by its
// uses; in a card's pattern nyukin_kasi_kanjo alone names it), or in one of
// them; a line configuration that names one side only names it too. The one
// rule of every column mode and of the views: the own side of a line is 対象外
// and the tax goes to the other side; a rule's accounts fill the other side
// only.
struct OwnAccount {
    struct Account {
        QString kanjo, hojo;
        bool operator==(const Account&) const = default;
    };
    QSet<QString> names;
    bool deposit_on_debit = true;
    bool withdrawal_on_debit = false;
    // The account a line of each direction books on its own side, with its
    // sub-account: the pattern's field that names it, or, for a direction the
    // pattern names none for, the other direction's. Empty when the pattern
    // names no own account, and for line configurations (each books its own).
    Account deposit_account, withdrawal_account;
    // Every own account with the sub-account its lines carry: the two above,
    // each sub-account of a file of several accounts, and the account a line
    // configuration books on its one side.
    QList<Account> accounts;
    bool own_on_debit(bool deposit) const { return deposit ? deposit_on_debit : withdrawal_on_debit; }
    const Account& account(bool deposit) const { return deposit ? deposit_account : withdrawal_account; }
    // Whether the own account stands on the debit side of a line: the side
    // that holds one of the names, when only one side does; otherwise the
    // side its direction gives.
    bool on_debit(bool deposit, const QString& kari, const QString& kasi) const;
    // The direction of a stored line: true a deposit, false a withdrawal;
    // nothing when neither side alone holds the own account.
    std::optional<bool> is_deposit(const QString& kari, const QString& kasi) const;
};

// The own account of a pattern's fields (accounts with their sub-accounts),
// its line configurations and its type; own_hojo the sub-accounts of a file
// of several accounts.
OwnAccount own_account_of(OwnAccount::Account nyukin_kari, OwnAccount::Account nyukin_kasi,
                          OwnAccount::Account syukin_kari, OwnAccount::Account syukin_kasi,
                          const QList<json::ordered>& line_configs = {}, const QString& pat_type = {},
                          const QStringList& own_hojo = {});

// The own account of every import pattern of the client database, by
// pat_sheet id; none without the table.
QHash<qint64, OwnAccount> pattern_own_accounts(sql::Database& db);

}  // namespace orvane
