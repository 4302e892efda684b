/*
 * Loads and stores a client's credit cards in the card_account table, with a connection opened for
 * each call. Rows read pass through from_row, which also fills in a missing tax category; values
 * written pass through field_values, which replaces null strings. A card's id selects between
 * updating its row and inserting a new one.
 */
#include "orvane/core/card_account.h"

#include "orvane/platform/sqlite_db.h"

namespace orvane {

namespace {

// The columns the store writes, in this order.
const char* const _FIELDS[] = {"name", "kasi_kanjo", "kasi_hojo", "def_kari_kanjo", "def_kari_zei"};

// Empty text, not NULL, for a field never set.
QString nz(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

// Must list the members in the order of _FIELDS, since save binds them by position. Passing each
// through nz means a member never assigned, such as kasi_hojo on a new card, is handed over as
// empty text.
QVariantList field_values(const CardAccount& c) {
    return {nz(c.name), nz(c.kasi_kanjo), nz(c.kasi_hojo), nz(c.def_kari_kanjo), nz(c.def_kari_zei)};
}

// No create: a vanished client file is an error, not a new empty database.
sql::Database open_client(const QString& path) { return sql::Database::open(path, sql::OpenMode::ReadWrite); }

CardAccount from_row(const sql::Statement& st) {
    CardAccount c;
    c.id = st.integer("id");
    c.name = st.text("name");
    c.kasi_kanjo = st.text("kasi_kanjo");
    c.kasi_hojo = st.text("kasi_hojo");
    c.def_kari_kanjo = st.text("def_kari_kanjo");
    c.def_kari_zei = st.text("def_kari_zei");
    // A row without a tax category gets the same default as a new CardAccount. Saving a card read
    // this way writes that default into its row.
    if (c.def_kari_zei.isEmpty()) c.def_kari_zei = QStringLiteral("課税仕入");
    c.last_date = st.text("last_date");
    c.balance = st.is_null("balance") ? 0.0 : st.real("balance");
    return c;
}

const QString kSelect = QStringLiteral(
    "SELECT id, name, kasi_kanjo, kasi_hojo, def_kari_kanjo, def_kari_zei, last_date, balance FROM card_account");

}  // namespace

QList<CardAccount> CardAccountRepository::list() const {
    sql::Database con = open_client(db_path_);
    QList<CardAccount> out;
    sql::Statement st = con.prepare(kSelect + QStringLiteral(" ORDER BY sort_order, id"));
    while (st.step()) out << from_row(st);
    return out;
}

std::optional<CardAccount> CardAccountRepository::get(qint64 id) const {
    sql::Database con = open_client(db_path_);
    sql::Statement st = con.prepare(kSelect + QStringLiteral(" WHERE id = ?"));
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return from_row(st);
}

qint64 CardAccountRepository::save(const CardAccount& card) const {
    sql::Database con = open_client(db_path_);
    QVariantList values = field_values(card);
    // One pass over _FIELDS fills all three lists, so names, assignments and placeholders cannot
    // drift apart.
    QStringList cols, sets, marks;
    for (const char* f : _FIELDS) {
        cols << QLatin1String(f);
        sets << QLatin1String(f) + QStringLiteral(" = ?");
        marks << QStringLiteral("?");
    }
    if (card.id != 0) {
        // Sixth value, after the five fields, to match the placeholder in the WHERE clause.
        values << card.id;
        con.execute(QStringLiteral("UPDATE card_account SET ") + sets.join(QStringLiteral(", ")) +
                        QStringLiteral(" WHERE id = ?"),
                    values);
        return card.id;
    }
    con.execute(QStringLiteral("INSERT INTO card_account (") + cols.join(QStringLiteral(", ")) +
                    QStringLiteral(") VALUES (") + marks.join(QStringLiteral(", ")) + QStringLiteral(")"),
                values);
    return con.last_insert_id();
}

}  // namespace orvane
