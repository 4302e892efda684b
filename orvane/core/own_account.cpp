#include "orvane/core/own_account.h"

#include "orvane/core/own_transfer.h"

#include "orvane/platform/sqlite_db.h"

namespace orvane {

bool OwnAccount::on_debit(bool deposit, const QString& kari, const QString& kasi) const {
    const bool k = names.contains(kari.trimmed()), s = names.contains(kasi.trimmed());
    if (k != s) return k;
    return deposit ? deposit_on_debit : withdrawal_on_debit;
}

std::optional<bool> OwnAccount::is_deposit(const QString& kari, const QString& kasi) const {
    const bool k = names.contains(kari.trimmed()), s = names.contains(kasi.trimmed());
    if (k == s) return std::nullopt;
    if (deposit_on_debit == withdrawal_on_debit) return std::nullopt;
    return k == deposit_on_debit;
}

namespace {

using Account = OwnAccount::Account;

// Compared as lines carry them, blanks around trimmed.
void add_account(OwnAccount& own, Account a) {
    a.hojo = a.hojo.trimmed();
    if (!a.kanjo.isEmpty() && !own.accounts.contains(a)) own.accounts << a;
}

}  // namespace

OwnAccount own_account_of(Account nk, Account ns, Account sk, Account ss, const QList<json::ordered>& line_configs,
                          const QString& pat_type, const QStringList& own_hojo) {
    for (Account* a : {&nk, &ns, &sk, &ss}) {
        a->kanjo = a->kanjo.trimmed();
        if (a->kanjo.isEmpty()) a->hojo.clear();
    }
    OwnAccount own;
    enum class At { None, Debit, Credit } dep = At::None, wd = At::None;
    Account dep_account, wd_account;
    auto deposit_at = [&](At at, const Account& a) {
        dep = at;
        dep_account = a;
        own.names.insert(a.kanjo);
    };
    auto withdrawal_at = [&](At at, const Account& a) {
        wd = at;
        wd_account = a;
        own.names.insert(a.kanjo);
    };
    if (!nk.kanjo.isEmpty() && nk.kanjo == ss.kanjo) {
        deposit_at(At::Debit, nk);
        withdrawal_at(At::Credit, ss);
    } else if (!ns.kanjo.isEmpty() && ns.kanjo == sk.kanjo) {
        deposit_at(At::Credit, ns);
        withdrawal_at(At::Debit, sk);
    } else {
        // A pattern whose deposits debit an expense and credit 未払金 is a
        // card's too, whatever type its editor stored.
        const bool card = pat_type == u"card" || pat_type == u"credit" ||
                          (!own_transfer::money_name(nk.kanjo) && own_transfer::money_name(ns.kanjo));
        if (card && !ns.kanjo.isEmpty() && ss.kanjo.isEmpty()) {
            // A card read from one signed column: its uses come as deposits
            // and credit it; the debit of a deposit is the uses' default.
            deposit_at(At::Credit, ns);
        } else {
            // A bank's own fields first; the others only when neither is set
            // (a card whose uses come as deposits), since beside a bank
            // account they are the counterpart's defaults.
            if (!nk.kanjo.isEmpty()) deposit_at(At::Debit, nk);
            if (!ss.kanjo.isEmpty()) withdrawal_at(At::Credit, ss);
            if (dep == At::None && wd == At::None) {
                if (!ns.kanjo.isEmpty()) deposit_at(At::Credit, ns);
                if (!sk.kanjo.isEmpty()) withdrawal_at(At::Debit, sk);
            }
        }
        // A direction that names none mirrors the other, its account too: a
        // card's refund debits the card its uses credit.
        if (dep == At::None) {
            dep = wd == At::Debit ? At::Credit : At::Debit;
            dep_account = wd_account;
        }
        if (wd == At::None) {
            wd = dep == At::Debit ? At::Credit : At::Debit;
            wd_account = dep_account;
        }
    }
    own.deposit_on_debit = dep == At::Debit;
    own.withdrawal_on_debit = wd == At::Debit;
    own.deposit_account = dep_account;
    own.withdrawal_account = wd_account;
    add_account(own, dep_account);
    add_account(own, wd_account);
    if (!line_configs.isEmpty()) {
        // Line configurations: a configuration with one account set books the
        // statement's account there; rules fill its other side as they do for
        // a deposit (debit set) or a withdrawal (credit set). Of the pattern's
        // own fields only the bank's count here.
        own.deposit_on_debit = true;
        own.withdrawal_on_debit = false;
        own.deposit_account = own.withdrawal_account = {};
        own.names.clear();
        own.accounts.clear();
        for (const Account& a : {nk, ss})
            if (!a.kanjo.isEmpty()) {
                own.names.insert(a.kanjo);
                add_account(own, a);
            }
        for (const json::ordered& cfg : line_configs) {
            if (!cfg.is_object()) continue;
            const QString kari = json::get_string(cfg, "kari_kanjo").trimmed();
            const QString kasi = json::get_string(cfg, "kasi_kanjo").trimmed();
            if (kari.isEmpty() == kasi.isEmpty()) continue;
            own.names.insert(kari + kasi);
            add_account(own, kari.isEmpty() ? Account{kasi, json::get_string(cfg, "kasi_hojo").trimmed()}
                                            : Account{kari, json::get_string(cfg, "kari_hojo").trimmed()});
        }
    }
    // A file of several accounts books each row on the sub-account its value chooses.
    for (const QString& h : own_hojo)
        for (const QString& kanjo : QSet<QString>(own.names))
            add_account(own, {kanjo, h.trimmed()});
    return own;
}

QHash<qint64, OwnAccount> pattern_own_accounts(sql::Database& db) {
    QHash<qint64, OwnAccount> out;
    if (!db.has_table(QStringLiteral("pat_sheet"))) return out;
    const QStringList cols = db.columns(QStringLiteral("pat_sheet"));
    const auto col = [&](const char* name, const char* fallback) {
        return cols.contains(QLatin1String(name), Qt::CaseInsensitive)
                   ? QStringLiteral("COALESCE(%1, %2)").arg(QLatin1String(name), QLatin1String(fallback))
                   : QLatin1String(fallback);
    };
    const QString sql =
        QStringLiteral("SELECT id, %1 AS nk, %2 AS nkh, %3 AS ns, %4 AS nsh, %5 AS sk, %6 AS skh, %7 AS ss, %8 AS ssh,"
                       " %9 AS cfg, %10 AS pat_type, %11 AS hojo_map FROM pat_sheet")
            .arg(col("nyukin_kari_kanjo", "''"), col("nyukin_kari_hojo", "''"), col("nyukin_kasi_kanjo", "''"),
                 col("nyukin_kasi_hojo", "''"), col("syukin_kari_kanjo", "''"), col("syukin_kari_hojo", "''"),
                 col("syukin_kasi_kanjo", "''"), col("syukin_kasi_hojo", "''"), col("line_configs_json", "'[]'"))
            .arg(col("pat_type", "''"), col("own_hojo_map_json", "'[]'"));
    for (const QVariantMap& m : db.query(sql)) {
        QList<json::ordered> configs;
        QStringList hojos;
        try {
            for (const auto& cfg : json::parse(m.value("cfg").toString())) configs.append(cfg);
        } catch (const std::exception&) {
            // an unreadable configuration names no account
        }
        try {
            for (const auto& e : json::parse(m.value("hojo_map").toString()))
                if (e.is_object()) hojos << json::get_string(e, "hojo");
        } catch (const std::exception&) {
            // an unreadable table chooses no sub-account
        }
        const auto a = [&](const char* k, const char* h) {
            return Account{m.value(QLatin1String(k)).toString(), m.value(QLatin1String(h)).toString()};
        };
        out.insert(m.value("id").toLongLong(), own_account_of(a("nk", "nkh"), a("ns", "nsh"), a("sk", "skh"),
                                                              a("ss", "ssh"), configs, m.value("pat_type").toString(),
                                                              hojos));
    }
    return out;
}

}  // namespace orvane
