#pragma once
// A transfer between the client's own accounts is in the books once. Both
// accounts' statements show it (Ａ銀行's withdrawal, Ｂ銀行's deposit; a
// passbook's card payment and the card's statement), and each road that
// writes one of them would write it again. Every export asks, before it
// writes a line, whether the line is the other side of a movement written
// before (by any road, any export: the own_transfer table, since written
// lines leave their tables) or earlier in this export. Such a line is not
// written; it leaves as written, counted in the completion.
//
// Usage, on every export road, inside the export's claim:
//   own_transfer::TransferFinder finder(con);          // in the claim's read
//   for each line the export would write:
//       const auto m = finder.movement(date, amount, debit, credit, own_side);
//       if (m && finder.other_side_written(*m)) { keep as written; continue; }
//       ... write it; if (m) finder.record(*m);
//   in the marks' transaction: finder.store(con);
#include "orvane/core/own_account.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace orvane::sql {
class Database;
}

namespace orvane::own_transfer {

using Account = OwnAccount::Account;

// The side of a line that holds the account whose statement it came from;
// None for a slip of no account's statement (a receipt), or a line of a file
// of two accounts that holds both.
enum class Side { None = 0, Debit = 1, Credit = 2 };

// What a line between two own accounts moves.
struct Movement {
    QDate date;
    qint64 amount = 0;  // whole yen, above 0
    Account debit, credit;
    Side own_side = Side::None;
};

// Whether an account name is of the client's cash, deposits or card
// payables by its name (現金, …預金, …貯金, 未払金).
bool money_name(const QString& kanjo);

// The client's own bank and card accounts: registered bank accounts (their
// bank sides), registered cards and card statements (their payable), and
// every import pattern's own accounts.
QList<Account> own_accounts(sql::Database& con);

// Days between two dates of one transfer's sides, at most.
inline constexpr int MAX_DAYS = 3;

class TransferFinder {
public:
    // Reads the own accounts and the movements written before on con; a
    // client without the table has none.
    explicit TransferFinder(sql::Database& con);

    // Whether any line can be a transfer: the client has two own accounts.
    bool active() const { return own_.size() + money_.size() >= 2; }
    // Whether an account name is that of an own account (with any sub-account):
    // a quick first test for writers of many lines.
    bool names_own(const QString& kanjo) const;
    // The movement of a line when both its accounts are own accounts (and
    // not the same one), its amount above 0 in whole yen and its date a date.
    // An account counts as own also by its class and name, registered or not
    // (money_account): a movement is recorded when it is first written, so
    // that an account registered later finds its other side.
    std::optional<Movement> movement(const QString& date, double amount, const Account& debit, const Account& credit,
                                     Side own_side) const;
    // Whether m is the other side of a movement written before or earlier in
    // this export: the same two accounts on the same sides, the same amount,
    // dated within MAX_DAYS, from the other account's statement. Each written
    // movement pairs at most once with each side, a slip counting as a side
    // of its own; the earliest one pairs first. True counts m as kept.
    bool other_side_written(const Movement& m);
    // m is written by this export.
    void record(const Movement& m);
    // Lines found to be the other side.
    int kept() const { return kept_; }
    // In the transaction of the export's marks: what this export recorded
    // and paired. Creates the table when missing.
    void store(sql::Database& con) const;

private:
    struct Written {
        qint64 id = 0;  // 0: recorded by this export
        Movement m;
        int sides = 0;  // bits of the statements' sides that wrote or met it
        bool changed = false;
    };
    bool own(const Account& a) const;
    QList<Account> own_;
    QSet<QString> money_;  // the master's cash, deposit and card-payable accounts
    QSet<QString> other_;  // the master's other accounts
    QList<Written> written_;
    int kept_ = 0;
};

// The completion's line of lines kept as written: 「口座間振替（もう一方の
// 明細で書き出し済み）: N 行」; empty when none.
QString kept_text(int n);

}  // namespace orvane::own_transfer
