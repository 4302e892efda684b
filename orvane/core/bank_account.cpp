/*
 * Loads and stores a client's registered bank accounts in the bank_account table. Both reads start
 * from the same SELECT and turn each row into a struct through from_row. The save takes its column
 * names from one list and its values from a parallel one, and the account's id decides between
 * UPDATE and INSERT.
 */
#include "orvane/core/bank_account.h"

#include "orvane/platform/sqlite_db.h"

namespace orvane {

namespace {

// The columns the store writes, in this order.
const char* const _FIELDS[] = {"name",           "nyu_kari_kanjo", "nyu_kari_hojo",  "nyu_kasi_kanjo", "nyu_kasi_hojo",
                               "syu_kari_kanjo", "syu_kari_hojo",  "syu_kasi_kanjo", "syu_kasi_hojo"};

QString field_list() {
    QStringList cols;
    for (const char* f : _FIELDS) cols << QLatin1String(f);
    return cols.join(QStringLiteral(", "));
}

// Position alone ties a value to its column: the nth entry here is bound to the nth name in
// _FIELDS. Add, drop or move a field in both places together, or text ends up in the wrong column.
QVariantList field_values(const BankAccount& a) {
    return {a.name,           a.nyu_kari_kanjo, a.nyu_kari_hojo,  a.nyu_kasi_kanjo, a.nyu_kasi_hojo,
            a.syu_kari_kanjo, a.syu_kari_hojo,  a.syu_kasi_kanjo, a.syu_kasi_hojo};
}

// No create: a vanished client file is an error, not a new empty database.
sql::Database open_client(const QString& path) { return sql::Database::open(path, sql::OpenMode::ReadWrite); }

// Columns are read by name, so their order in kSelect is free, but each name used here has to be
// selected there.
BankAccount from_row(const sql::Statement& st) {
    BankAccount a;
    a.id = st.integer("id");
    a.name = st.text("name");
    a.nyu_kari_kanjo = st.text("nyu_kari_kanjo");
    a.nyu_kari_hojo = st.text("nyu_kari_hojo");
    a.nyu_kasi_kanjo = st.text("nyu_kasi_kanjo");
    a.nyu_kasi_hojo = st.text("nyu_kasi_hojo");
    a.syu_kari_kanjo = st.text("syu_kari_kanjo");
    a.syu_kari_hojo = st.text("syu_kari_hojo");
    a.syu_kasi_kanjo = st.text("syu_kasi_kanjo");
    a.syu_kasi_hojo = st.text("syu_kasi_hojo");
    a.last_date = st.text("last_date");
    // A NULL balance becomes 0.0, so callers cannot tell it from a stored zero.
    a.balance = st.is_null("balance") ? 0.0 : st.real("balance");
    return a;
}

const QString kSelect = QStringLiteral(
    "SELECT id, name, nyu_kari_kanjo, nyu_kari_hojo, nyu_kasi_kanjo, nyu_kasi_hojo, syu_kari_kanjo, "
    "syu_kari_hojo, syu_kasi_kanjo, syu_kasi_hojo, last_date, balance FROM bank_account");

}  // namespace

QList<BankAccount> BankAccountRepository::list() const {
    sql::Database con = open_client(db_path_);
    QList<BankAccount> out;
    sql::Statement st = con.prepare(kSelect + QStringLiteral(" ORDER BY sort_order, id"));
    while (st.step()) out << from_row(st);
    return out;
}

std::optional<BankAccount> BankAccountRepository::get(qint64 id) const {
    sql::Database con = open_client(db_path_);
    sql::Statement st = con.prepare(kSelect + QStringLiteral(" WHERE id = ?"));
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return from_row(st);
}

qint64 BankAccountRepository::save(const BankAccount& account) const {
    sql::Database con = open_client(db_path_);
    QVariantList values = field_values(account);
    if (account.id != 0) {
        QStringList sets;
        for (const char* f : _FIELDS) sets << QLatin1String(f) + QStringLiteral(" = ?");
        // The id's placeholder follows the nine in the SET list, so it must be appended last, as
        // the tenth value.
        values << account.id;
        con.execute(QStringLiteral("UPDATE bank_account SET ") + sets.join(QStringLiteral(", ")) +
                        QStringLiteral(" WHERE id = ?"),
                    values);
        return account.id;
    }
    QStringList marks;
    for (int i = 0; i < values.size(); ++i) marks << QStringLiteral("?");
    con.execute(QStringLiteral("INSERT INTO bank_account (") + field_list() + QStringLiteral(") VALUES (") +
                    marks.join(QStringLiteral(", ")) + QStringLiteral(")"),
                values);
    // SQLite keeps the last inserted id per connection, so it is read here before con closes.
    return con.last_insert_id();
}

}  // namespace orvane
