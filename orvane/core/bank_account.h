#pragma once
// Registered bank accounts of a client: each with its default journal for
// deposits (nyu_*) and for withdrawals (syu_*).
#include <QList>
#include <QString>
#include <optional>

namespace orvane {

struct BankAccount {
    qint64 id = 0;  // 0 = not stored yet
    QString name;
    QString nyu_kari_kanjo = QStringLiteral("普通預金");  // deposit: bank side
    QString nyu_kari_hojo;
    QString nyu_kasi_kanjo;                               // deposit: default counterpart
    QString nyu_kasi_hojo;
    QString syu_kari_kanjo;                               // withdrawal: default counterpart
    QString syu_kari_hojo;
    QString syu_kasi_kanjo = QStringLiteral("普通預金");  // withdrawal: bank side
    QString syu_kasi_hojo;
    QString last_date;  // read only
    double balance = 0.0;  // read only
};

// Every operation opens its own connection to the client database and closes
// it before returning; database errors are thrown (sql::Error).
class BankAccountRepository {
public:
    explicit BankAccountRepository(QString db_path) : db_path_(std::move(db_path)) {}
    const QString& db_path() const { return db_path_; }

    // Ordered by sort_order, then id.
    QList<BankAccount> list() const;
    std::optional<BankAccount> get(qint64 id) const;
    // Inserts (id 0) or updates the account's name and journal columns; returns
    // the id. last_date, balance and sort_order are never written.
    qint64 save(const BankAccount& account) const;

private:
    QString db_path_;
};

}  // namespace orvane
