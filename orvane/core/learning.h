#pragma once
// Learned counterpart accounts: per client (learn_kanjo of the client
// database), per office (the PC-local common learning database, fed by the
// per-PC files of the shared learning folder and the office server) and for
// all offices (learn_global). Also the learned passbook formats per bank.
//
// Every operation on the common database or a per-PC file opens its own
// connection and closes it before returning; a store that cannot be opened is
// left out silently. Failures on the caller's client connection are thrown.
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <utility>

namespace orvane::learning {

inline constexpr const char* GLOBAL_DB_NAME = "共通学習.db";
inline constexpr const char* PC_FILE_PREFIX = "共通学習_";

// One row of learn_kanjo (or learn_global).
struct LearnedRule {
    qint64 id = 0;
    QString store_key;
    QString sample_shop;
    QString kari_kanjo;
    QString kari_zei = QStringLiteral("課税仕入");
    QString tekiyo2;
    qint64 hit_count = 1;
    QString updated_at;
    QString invoice_no;
    int qualified = -1;  // 1 yes, 0 no, -1 undetermined
};

// Keys.
QString store_key(const QString& name);
QString normalize_key(const QString& key);
QString desc_key(const QString& description);
QString bank_key(const QString& name);

// Places.
QString global_db_path();
// The shared learning folder, or an empty text when none is set.
QString shared_learning_dir();
// "共通学習_{pc}.db" for a computer name.
QString pc_file_name(const QString& pc);
// This PC's file in the shared folder, or an empty text when no folder is set.
QString pc_file_path();

// Lookups through the caller's client connection.
std::optional<LearnedRule> lookup(sql::Database& con, const QString& shop);
std::optional<LearnedRule> lookup_desc(sql::Database& con, const QString& description);
QList<LearnedRule> all_rules(sql::Database& con);

// Writes.
// Both return false when the common learning database could not take the
// confirmation; it is then queued in the client and replayed by the next
// sync_to_global (LEARN_QUEUED_TEXT tells the user). A confirmation waits
// only a moment for a store another process holds (not the 5 s busy
// time-out), and not at all while the common database missed the last one.
inline constexpr const char* LEARN_QUEUED_TEXT = "共通学習に書き込めませんでした（次回同期します）";
bool remember(sql::Database& con, const QString& shop, const QString& account,
              const QString& zei = QStringLiteral("課税仕入"), const QString& tekiyo2 = {},
              const QString& invoice_no = {}, std::optional<bool> qualified = std::nullopt);
// A card line names a fee (分割・リボ手数料, 年会費, interest), not a purchase
// of its shop.
bool is_card_fee(const QString& payee, const QString& content);
// remember for a card line (payee, amount, kari_kanjo, kari_zei, content):
// only a purchase teaches its shop; a refund (an amount below 0) or a fee
// line teaches nothing, so a shop's learned account comes from what was
// bought there. True when nothing was to be learned.
bool remember_card_use(sql::Database& con, const QVariantMap& line);
bool remember_desc(sql::Database& con, const QString& description, const QString& account,
                   const QString& zei = QStringLiteral("対象外"), const QString& tekiyo2 = {});
void upsert_rule(sql::Database& con, const QString& key, const QString& account,
                 const QString& zei = QStringLiteral("課税仕入"), const QString& tekiyo2 = {},
                 const QString& sample = {});
void delete_rule(sql::Database& con, qint64 rule_id);

// Merges and exchange.
int sync_to_global(sql::Database& con);
int refresh_from_shared();
// Both merges of a client's opening, run on the window's thread: the common
// learning database is waited for only a moment, as a confirmation waits.
// When another process holds it, false is returned and the merges run again
// later on the thread pool, with a connection of their own to db_path.
bool merge_on_open(sql::Database& con, const QString& db_path);
// (rule maps, format maps) of the common database, for the office server.
std::pair<QList<QVariantMap>, QList<QVariantMap>> export_global();
// (rules added, formats added). A failure of the office-level merge is thrown.
std::pair<int, int> merge_global(const QList<QVariantMap>& rules, const QList<QVariantMap>& formats);

// The common learning database with its tables, or nullopt. Shared with the
// usage meter, which keeps its queue in the same file.
std::optional<sql::Database> _global_con();

// Tests only: called with each store connection that waits only a moment for
// another holder (those a confirmation or the opening of a client opens).
using ConfirmStoreHook = void (*)(sql::Database&);
void set_confirm_store_hook(ConfirmStoreHook hook);

// Passbook formats.
void bank_format_learn(const QString& bank, const QString& order_style = {}, const QString& sign_style = {},
                       const QString& date_style = {}, double rows_per_page = 0);
QString bank_format_hint(const QString& bank);

}  // namespace orvane::learning
