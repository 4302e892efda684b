/*
 * Finds journal lines that move money between two of the client's own accounts, so that a movement
 * already written from one statement can be recognised when it appears in the other. A
 * TransferFinder loads the own accounts, the master's account classes and the stored own_transfer
 * rows. movement turns a line into a comparable Movement or rejects it, other_side_written pairs
 * it with an entry in written_, and record adds a new entry there. These two change memory only;
 * store carries the changes to the table.
 */
#include "orvane/core/own_transfer.h"

#include "orvane/platform/clock.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"

#include <QDateTime>
#include <cmath>

namespace orvane::own_transfer {

namespace {

// A column added here does not reach a client database that already has the table.
const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS own_transfer ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " txn_date TEXT NOT NULL,"
    " amount INTEGER NOT NULL,"
    " kari_kanjo TEXT NOT NULL DEFAULT '',"
    " kari_hojo TEXT NOT NULL DEFAULT '',"
    " kasi_kanjo TEXT NOT NULL DEFAULT '',"
    " kasi_hojo TEXT NOT NULL DEFAULT '',"
    " sides INTEGER NOT NULL DEFAULT 0,"
    " written_at TEXT NOT NULL DEFAULT '')";

// A null QString can bind as SQL NULL, which a NOT NULL column refuses even when it has a default.
QString nz(const QString& s) { return s.isNull() ? QStringLiteral("") : s; }

Account trimmed(const Account& a) { return {nz(a.kanjo.trimmed()), nz(a.hojo.trimmed())}; }

// A slip counts as a side of its own: it meets each movement once, and
// never another slip's.
int bit(Side s) { return s == Side::None ? 4 : int(s); }

void add(QList<Account>& out, const QString& kanjo, const QString& hojo) {
    const Account a = trimmed({kanjo, hojo});
    if (!a.kanjo.isEmpty() && !out.contains(a)) out << a;
}

// Debit and credit must agree side by side, so a transfer back the other way is a different
// movement. Either date may be the earlier one.
bool same_movement(const Movement& a, const Movement& b) {
    return a.amount == b.amount && a.debit == b.debit && a.credit == b.credit &&
           std::abs(a.date.daysTo(b.date)) <= MAX_DAYS;
}

}  // namespace

// 普通預金 matches by its ending, while 現金過不足 and 未払費用 do not, as 現金 and 未払金 must match whole.
bool money_name(const QString& kanjo) {
    const QString k = kanjo.trimmed();
    return k == u"現金" || k == u"小口現金" || k.endsWith(u"預金") || k.endsWith(u"貯金") || k == u"未払金";
}

QList<Account> own_accounts(sql::Database& con) {
    QList<Account> out;
    if (con.has_table(QStringLiteral("bank_account")))
        for (const QVariantMap& m : con.query(QStringLiteral(
                 "SELECT COALESCE(nyu_kari_kanjo, '') AS nk, COALESCE(nyu_kari_hojo, '') AS nh, "
                 "COALESCE(syu_kasi_kanjo, '') AS sk, COALESCE(syu_kasi_hojo, '') AS sh FROM bank_account"))) {
            add(out, m.value("nk").toString(), m.value("nh").toString());
            add(out, m.value("sk").toString(), m.value("sh").toString());
        }
    // Cards give their credit account only. The table name is spliced in because SQL cannot bind
    // an identifier.
    for (const char* table : {"card_account", "cc_statement"}) {
        if (!con.has_table(QLatin1String(table))) continue;
        for (const QVariantMap& m : con.query(QStringLiteral("SELECT DISTINCT COALESCE(kasi_kanjo, '') AS k, "
                                                             "COALESCE(kasi_hojo, '') AS h FROM %1")
                                                  .arg(QLatin1String(table))))
            add(out, m.value("k").toString(), m.value("h").toString());
    }
    for (const OwnAccount& own : pattern_own_accounts(con))
        for (const Account& a : own.accounts) add(out, a.kanjo, a.hojo);
    return out;
}

TransferFinder::TransferFinder(sql::Database& con) : own_(own_accounts(con)) {
    // Money by its class in the master: cash and deposits are assets, a card's payable a liability.
    if (con.has_table(QStringLiteral("mst_kamoku")))
        for (const QVariantMap& m : con.query(QStringLiteral(
                 "SELECT kanjo_name AS k, COALESCE(taishaku_kubun, '') AS c FROM mst_kamoku"))) {
            const QString k = m.value("k").toString().trimmed(), c = m.value("c").toString();
            // Name and class must agree: 未払金 classed 負債 is money, but with an empty class it goes
            // to other_, which then overrules the name test in own and names_own.
            const bool money = money_name(k) && (k == u"未払金" ? c == u"負債" : c == u"資産");
            (money ? money_ : other_).insert(k);
        }
    if (!con.has_table(QStringLiteral("own_transfer"))) return;
    for (const QVariantMap& r : con.query(QStringLiteral(
             "SELECT id, txn_date, amount, kari_kanjo, kari_hojo, kasi_kanjo, kasi_hojo, sides FROM own_transfer "
             "ORDER BY txn_date, id"))) {
        Written w;
        w.id = r.value("id").toLongLong();
        w.m.date = QDate::fromString(r.value("txn_date").toString(), Qt::ISODate);
        w.m.amount = r.value("amount").toLongLong();
        w.m.debit = trimmed({r.value("kari_kanjo").toString(), r.value("kari_hojo").toString()});
        w.m.credit = trimmed({r.value("kasi_kanjo").toString(), r.value("kasi_hojo").toString()});
        w.sides = r.value("sides").toInt();
        // daysTo returns 0 for an invalid date, so such a row would pass the day limit against
        // every movement.
        if (w.m.date.isValid()) written_ << w;
    }
}

bool TransferFinder::names_own(const QString& kanjo) const {
    const QString k = kanjo.trimmed();
    if (money_.contains(k) || (!other_.contains(k) && money_name(k))) return true;
    for (const Account& a : own_)
        if (a.kanjo == k) return true;
    return false;
}

// Expects a trimmed account. A money name counts with whatever sub-account; another name needs its
// exact pair in own_.
bool TransferFinder::own(const Account& a) const {
    return own_.contains(a) || money_.contains(a.kanjo) || (!other_.contains(a.kanjo) && money_name(a.kanjo));
}

std::optional<Movement> TransferFinder::movement(const QString& date, double amount, const Account& debit,
                                                 const Account& credit, Side own_side) const {
    Movement m;
    m.debit = trimmed(debit);
    m.credit = trimmed(credit);
    // Two sub-accounts of one account still form a transfer; only an identical pair is refused.
    if (m.debit == m.credit || !own(m.debit) || !own(m.credit)) return std::nullopt;
    const std::optional<QDate> d = normalize_date(date);
    // NaN and infinity become 0 and are refused, as is 0.5, which rounds to 0. The upper bound
    // must be tested before the cast, to keep it within qint64.
    const double yen = std::isfinite(amount) ? text::round_half_even(amount) : 0;
    if (!d || yen <= 0 || yen > 1e15) return std::nullopt;
    m.date = *d;
    m.amount = qint64(yen);
    m.own_side = own_side;
    return m;
}

// A match uses up this side of the entry: one recorded from a slip holds 4, so a second slip
// passes over it, while a line with an own side can still meet it.
bool TransferFinder::other_side_written(const Movement& m) {
    Written* best = nullptr;
    for (Written& w : written_) {
        if (!same_movement(w.m, m)) continue;
        // A line meets a movement its own side (or a slip) has not written or met.
        if (w.sides & bit(m.own_side)) continue;
        // The earliest date wins, and on equal dates the first in the list, so equal transfers are
        // used up in order.
        if (!best || w.m.date < best->m.date) best = &w;
    }
    if (!best) return false;
    best->sides |= bit(m.own_side);
    best->changed = true;
    ++kept_;
    return true;
}

// The entry joins written_ at once, so a later line of the same run can meet it.
void TransferFinder::record(const Movement& m) {
    Written w;
    w.m = m;
    w.sides = bit(m.own_side);
    w.changed = true;
    written_ << w;
}

// The changed marks stay set and new entries gain no id, so a second call on the same finder would
// insert them again.
void TransferFinder::store(sql::Database& con) const {
    bool any = false;
    for (const Written& w : written_) any = any || w.changed;
    if (!any) return;
    con.exec(QString::fromLatin1(kCreate));
    const QString now = clock().now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    for (const Written& w : written_) {
        if (!w.changed) continue;
        // Only sides changes on a stored row; its date and written_at remain those of the first
        // writing.
        if (w.id)
            con.execute(QStringLiteral("UPDATE own_transfer SET sides = ? WHERE id = ?"), {w.sides, w.id});
        else
            con.execute(QStringLiteral("INSERT INTO own_transfer (txn_date, amount, kari_kanjo, kari_hojo, kasi_kanjo, "
                                       "kasi_hojo, sides, written_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                        {w.m.date.toString(Qt::ISODate), w.m.amount, w.m.debit.kanjo, w.m.debit.hojo,
                         w.m.credit.kanjo, w.m.credit.hojo, w.sides, now});
    }
}

QString kept_text(int n) {
    if (n <= 0) return {};
    return QStringLiteral("口座間振替（もう一方の明細で書き出し済み）: %1 行").arg(n);
}

}  // namespace orvane::own_transfer
