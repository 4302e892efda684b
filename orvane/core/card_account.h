#pragma once
// Registered credit cards of a client: each carries the credit side of its
// entries and the default debit account and tax category of its uses.
#include "orvane/core/choice_lists.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace orvane {

struct CardAccount {
    qint64 id = 0;  // 0 = not stored yet
    QString name;
    QString kasi_kanjo = QStringLiteral("未払金");
    QString kasi_hojo;
    QString def_kari_kanjo;
    QString def_kari_zei = QStringLiteral("課税仕入");
    QString last_date;     // read only
    double balance = 0.0;  // read only
};


// Every operation opens its own connection to the client database and closes
// it before returning; database errors are thrown (sql::Error).
class CardAccountRepository {
public:
    explicit CardAccountRepository(QString db_path) : db_path_(std::move(db_path)) {}
    const QString& db_path() const { return db_path_; }

    // Ordered by sort_order, then id.
    QList<CardAccount> list() const;
    std::optional<CardAccount> get(qint64 id) const;
    // Inserts (id 0) or updates the card's name and journal columns; returns
    // the id. last_date, balance and sort_order are never written.
    qint64 save(const CardAccount& card) const;

private:
    QString db_path_;
};

}  // namespace orvane
