/*
 * Keeps the account, tax category and note last confirmed for a shop or description, and the
 * layout seen for each bank's statements. A confirmation goes first to the client's database, then
 * to the common database, then to this PC's file in the shared folder if one is set; what misses
 * the common database is counted in the client and replayed by the next sync. Lookups ask the
 * client first, then the common database, and take a common rule only if the client has its
 * account. Merges carry rules between levels by confirmation count, and g_common_missed lets the
 * window's thread stop waiting for a held database.
 */
#include "orvane/core/learning.h"

#include "orvane/core/data_paths.h"
#include "orvane/core/line_values.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/core/settings.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/text_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace orvane::learning {

namespace {

// Spliced into the SQL text with arg(), not bound: a bound value would be stored as these very
// characters instead of being evaluated by SQLite.
const char* const kNow = "datetime('now','localtime')";

// Runs at every open of a store, so each statement must be harmless on an existing database.
// UNIQUE on the key columns gives one row per key, which the update-then-insert writers build on.
// In qualified, -1 means not known, because 0 and 1 are both real answers.
const char* const kCreateTables = R"(
CREATE TABLE IF NOT EXISTS learn_kanjo (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    store_key TEXT NOT NULL UNIQUE,
    sample_shop TEXT DEFAULT '',
    kari_kanjo TEXT DEFAULT '',
    kari_zei TEXT DEFAULT '課税仕入',
    tekiyo2 TEXT DEFAULT '',
    hit_count INTEGER DEFAULT 1,
    updated_at TEXT DEFAULT (datetime('now','localtime')),
    invoice_no TEXT DEFAULT '',
    qualified INTEGER DEFAULT -1
);
CREATE TABLE IF NOT EXISTS learn_global (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    store_key TEXT NOT NULL UNIQUE,
    sample_shop TEXT DEFAULT '',
    kari_kanjo TEXT DEFAULT '',
    kari_zei TEXT DEFAULT '課税仕入',
    tekiyo2 TEXT DEFAULT '',
    hit_count INTEGER DEFAULT 1,
    updated_at TEXT DEFAULT (datetime('now','localtime')),
    invoice_no TEXT DEFAULT '',
    qualified INTEGER DEFAULT -1
);
CREATE TABLE IF NOT EXISTS bank_format (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bank_key TEXT NOT NULL UNIQUE,
    order_style TEXT DEFAULT '',
    sign_style TEXT DEFAULT '',
    date_style TEXT DEFAULT '',
    rows_per_page REAL DEFAULT 0,
    notes TEXT DEFAULT '',
    success_count INTEGER DEFAULT 0,
    updated_at TEXT DEFAULT (datetime('now','localtime'))
);
)";

// Table names are constants; callers choose one of these.
enum class RuleTable { Office, Global };
// SQL has no bound parameter for a table name, so the name is joined into the statement text; the
// enum keeps outside text from getting there.
QString table_name(RuleTable t) { return t == RuleTable::Office ? "learn_kanjo" : "learn_global"; }

// Called with each store opened under an explicit busy time-out, after its tables exist; null
// means no hook. Atomic, because stores are opened on the window's thread and on pool threads.
std::atomic<ConfirmStoreHook> g_confirm_hook{nullptr};

// Opens a learning database (common or this PC's file) for writing, with its
// tables; busy_ms below 0 keeps the connection's usual busy time-out.
std::optional<sql::Database> open_store(const QString& path, int busy_ms = -1) {
    // An empty path is how pc_file_path says that no shared folder is set.
    if (path.isEmpty()) return std::nullopt;
    try {
        // SQLite creates a missing database file but not the folder it lies in.
        QDir().mkpath(QFileInfo(path).absolutePath());
        sql::Database db = sql::Database::open(path, sql::OpenMode::ReadWriteCreate, false);
        // Set before the first statement, so that creating the tables already keeps to the short
        // wait when another process holds the file.
        if (busy_ms >= 0) db.set_busy_timeout(busy_ms);
        db.exec(kCreateTables);
        // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so one without these
        // columns gets them here. Its old rows then read as '' and -1, both meaning unset.
        const QStringList cols = db.columns("learn_kanjo");
        if (!cols.contains("invoice_no")) db.exec("ALTER TABLE learn_kanjo ADD COLUMN invoice_no TEXT DEFAULT ''");
        if (!cols.contains("qualified")) db.exec("ALTER TABLE learn_kanjo ADD COLUMN qualified INTEGER DEFAULT -1");
        if (busy_ms >= 0)
            if (ConfirmStoreHook h = g_confirm_hook.load()) h(db);
        return db;
    } catch (...) {
        // Every failure, from a folder that cannot be made to a lock held too long, looks the same
        // to callers: the store cannot be used now.
        return std::nullopt;
    }
}

// The write stores in order: the common database, then this PC's file.
std::vector<sql::Database> open_write_stores(int busy_ms = -1) {
    // A store that does not open is left out, so the list holds none, one or two, and its first
    // entry can be this PC's file. Code that needs the common database must compare paths, as
    // sync_to_global_impl does.
    std::vector<sql::Database> out;
    if (auto g = open_store(global_db_path(), busy_ms)) out.push_back(std::move(*g));
    const QString own = pc_file_path();
    if (!own.isEmpty())
        if (auto p = open_store(own, busy_ms)) out.push_back(std::move(*p));
    return out;
}

// A missing column and an SQL NULL both give the default, so rows of a table that lacks the newer
// columns can still be read.
QString col_text(const sql::Statement& st, const char* name, const QString& def = QString("")) {
    const int i = st.column_index(name);
    if (i < 0 || st.is_null(i)) return def;
    return st.text(i);
}

// The caller picks the default because zero is not neutral everywhere: counts fall back to 0,
// qualified to -1.
qint64 col_int(const sql::Statement& st, const char* name, qint64 def) {
    const int i = st.column_index(name);
    if (i < 0 || st.is_null(i)) return def;
    return st.integer(i);
}

double col_real(const sql::Statement& st, const char* name, double def) {
    const int i = st.column_index(name);
    if (i < 0 || st.is_null(i)) return def;
    return st.real(i);
}

// Reads a rule row by column name; missing columns and nulls give the defaults.
LearnedRule read_rule(const sql::Statement& st) {
    LearnedRule r;
    r.id = col_int(st, "id", 0);
    r.store_key = col_text(st, "store_key");
    r.sample_shop = col_text(st, "sample_shop");
    r.kari_kanjo = col_text(st, "kari_kanjo");
    r.kari_zei = col_text(st, "kari_zei");
    r.tekiyo2 = col_text(st, "tekiyo2");
    r.hit_count = col_int(st, "hit_count", 0);
    r.updated_at = col_text(st, "updated_at");
    r.invoice_no = col_text(st, "invoice_no");
    r.qualified = int(col_int(st, "qualified", -1));
    return r;
}

// Errors pass through to the caller, for example when a peer's file has no such table; the merges
// catch them and skip that source.
QList<LearnedRule> read_all(sql::Database& db, const QString& sql) {
    QList<LearnedRule> out;
    sql::Statement st = db.prepare(sql);
    while (st.step()) out.append(read_rule(st));
    return out;
}

// Leaves out id and updated_at: ids are numbered separately in each database, and a merge stamps
// the row with its own time.
QVariantMap rule_to_map(const LearnedRule& r) {
    return {{"store_key", r.store_key},   {"sample_shop", r.sample_shop}, {"kari_kanjo", r.kari_kanjo},
            {"kari_zei", r.kari_zei},     {"tekiyo2", r.tekiyo2},         {"hit_count", r.hit_count},
            {"invoice_no", r.invoice_no}, {"qualified", r.qualified}};
}

QList<QVariantMap> rules_to_maps(const QList<LearnedRule>& rules) {
    QList<QVariantMap> out;
    out.reserve(rules.size());
    for (const auto& r : rules) out.append(rule_to_map(r));
    return out;
}

// SELECT * together with reading by column name keeps this working on tables with fewer columns,
// which naming the columns here would not.
std::optional<LearnedRule> find_rule(sql::Database& db, RuleTable table, const QString& key) {
    sql::Statement st = db.prepare("SELECT * FROM " + table_name(table) + " WHERE store_key=?");
    st.bind(1, key);
    if (st.step()) return read_rule(st);
    return std::nullopt;
}

// An error counts as not valid, so lookup_key passes over a common rule whose account it cannot
// check against the client's master.
bool account_valid(sql::Database& con, const QString& account) {
    try {
        return con.scalar("SELECT 1 FROM mst_kamoku WHERE kanjo_name=? AND is_valid=1", {account}).isValid();
    } catch (...) {
        return false;
    }
}

// Runs fn inside a transaction of its own unless the caller already holds one.
template <typename Fn>
void in_transaction(sql::Database& db, Fn&& fn) {
    // SQLite refuses a BEGIN inside an open transaction. When the caller holds one, fn simply
    // joins it, and the commit or rollback stays the caller's.
    if (db.in_transaction()) {
        fn();
        return;
    }
    // If fn throws, commit is not reached and the exception goes on to the caller.
    sql::Transaction tx(db);
    fn();
    tx.commit();
}

// One confirmation: a new row, or the row's values replaced and its count raised.
void upsert_learned(sql::Database& db, const QString& key, const QString& sample, const QString& account,
                    const QString& zei, const QString& tekiyo2, const QString& invoice_no,
                    std::optional<bool> qualified) {
    // Update and insert share a transaction, so no other writer can add the key between them. The
    // count goes from 4 to 5, from NULL to 1, and a new row starts at 1. Account, tax and note are
    // replaced whatever the count was: the latest confirmation wins.
    in_transaction(db, [&] {
        const int changed = db.execute(
            QStringLiteral("UPDATE learn_kanjo SET kari_kanjo=?, kari_zei=?, tekiyo2=?, sample_shop=?, "
                           "hit_count=COALESCE(hit_count,0)+1, updated_at=%1 WHERE store_key=?")
                .arg(kNow),
            {account, zei, tekiyo2, sample, key});
        if (changed == 0)
            db.execute(QStringLiteral("INSERT INTO learn_kanjo (store_key, sample_shop, kari_kanjo, kari_zei, "
                                      "tekiyo2, hit_count, updated_at) VALUES (?,?,?,?,?,1,%1)")
                           .arg(kNow),
                       {key, sample, account, zei, tekiyo2});
    });
    // An empty number or an absent flag means not known now, so what an earlier confirmation
    // stored is kept.
    if (invoice_no.isEmpty() && !qualified) return;
    // Done apart from the rule itself: if these columns cannot be written, the account learned
    // above still stands.
    try {
        in_transaction(db, [&] {
            if (!invoice_no.isEmpty())
                db.execute("UPDATE learn_kanjo SET invoice_no=? WHERE store_key=?", {invoice_no, key});
            if (qualified)
                db.execute("UPDATE learn_kanjo SET qualified=? WHERE store_key=?", {*qualified ? 1 : 0, key});
        });
    } catch (...) {
    }
}

// A required key must be present with a valid value, else the exception ends the merge. A null
// value passes even when required and becomes an empty string.
QString map_text(const QVariantMap& m, const char* key, bool required) {
    auto it = m.find(key);
    if (it == m.end() || !it->isValid()) {
        if (required) throw sql::Error(QStringLiteral("学習ルールに %1 がありません").arg(key));
        return QString("");
    }
    return it->isNull() ? QString("") : it->toString();
}

// Missing or null gives nullopt, and the caller decides what that means; a value that is no number
// throws.
std::optional<qint64> map_int(const QVariantMap& m, const char* key) {
    auto it = m.find(key);
    if (it == m.end() || !it->isValid() || it->isNull()) return std::nullopt;
    bool ok = false;
    const QMetaType::Type type = QMetaType::Type(it->typeId());
    // Whole numbers and texts such as "12" are read directly, since a double would lose digits
    // above 2^53. Doubles skip this so that the range checks below see them; a text such as "3.5"
    // fails here, is read as a fraction and rounds to 4.
    if (type != QMetaType::Double && type != QMetaType::Float) {
        const qint64 v = it->toLongLong(&ok);
        if (ok) return v;
    }
    // Counts from the office server may be written as fractions or beyond the
    // range of whole numbers; the ends of the range still rank them.
    const double d = it->toDouble(&ok);
    if (!ok || std::isnan(d)) throw sql::Error(QStringLiteral("学習ルールの %1 が数ではありません").arg(key));
    // The literal itself has no exact double and rounds up to 2^63, one past the largest qint64.
    // Hence >= below: converting 2^63 itself would already overflow.
    constexpr double kLimit = 9223372036854775807.0;  // 2^63
    if (d >= kLimit) return std::numeric_limits<qint64>::max();
    if (d <= -kLimit) return std::numeric_limits<qint64>::min();
    return qint64(std::llround(d));
}

// (row exists, its count; null read as 0).
std::pair<bool, qint64> stored_count(sql::Database& db, const QString& sql, const QString& key) {
    // The query must select the count as its first column and take the key as its only parameter.
    // The existence flag is separate because a stored count of 0 or NULL is not the same as no
    // row.
    sql::Statement st = db.prepare(sql);
    st.bind(1, key);
    if (!st.step()) return {false, 0};
    return {true, st.is_null(0) ? 0 : st.integer(0)};
}

// The merge every level uses: a new key is added, a higher count replaces,
// a registration number or qualified flag only fills an unset one. All or nothing.
int merge_rules(sql::Database& db, RuleTable table, const QList<QVariantMap>& rules) {
    const QString t = table_name(table);
    int added = 0;
    // Write lock first: a read lock taken by the first SELECT could not be
    // raised while another writer holds the file, and SQLite would fail at
    // once instead of waiting.
    sql::Transaction tx(db, true);
    // Counts are compared, not added, so merging the same list twice changes nothing the second
    // time. With 3 stored, an incoming 5 replaces the values and the count, while 3 or 2 leaves
    // them. One rule that lacks a required text throws and undoes the whole list.
    for (const QVariantMap& r : rules) {
        const QString key = map_text(r, "store_key", true);
        const QString sample = map_text(r, "sample_shop", true);
        const QString kanjo = map_text(r, "kari_kanjo", true);
        const QString zei = map_text(r, "kari_zei", true);
        const QString tekiyo2 = map_text(r, "tekiyo2", true);
        const std::optional<qint64> hits = map_int(r, "hit_count");
        const auto [exists, current] = stored_count(db, "SELECT hit_count FROM " + t + " WHERE store_key=?", key);
        if (!exists) {
            // Only a new row needs a count. For a key already stored, a rule without one leaves
            // the values alone but may still fill the registration number and flag below.
            if (!hits) throw sql::Error(QStringLiteral("学習ルールに hit_count がありません"));
            db.execute(QStringLiteral("INSERT INTO %1 (store_key, sample_shop, kari_kanjo, kari_zei, tekiyo2, "
                                      "hit_count, updated_at) VALUES (?,?,?,?,?,?,%2)")
                           .arg(t, kNow),
                       {key, sample, kanjo, zei, tekiyo2, *hits});
            ++added;
        } else if (hits && *hits > current) {
            db.execute(QStringLiteral("UPDATE %1 SET kari_kanjo=?, kari_zei=?, tekiyo2=?, sample_shop=?, "
                                      "hit_count=?, updated_at=%2 WHERE store_key=?")
                           .arg(t, kNow),
                       {kanjo, zei, tekiyo2, sample, *hits, key});
        }
        // Runs for every rule, even when the stored count won. A failure here, such as a flag that
        // is no number, costs only these two extras and not the merge.
        try {
            const QString inv = map_text(r, "invoice_no", false);
            if (!inv.isEmpty())
                db.execute("UPDATE " + t + " SET invoice_no=? WHERE store_key=? AND (invoice_no IS NULL OR invoice_no='')",
                           {inv, key});
            // A source's -1 is dropped by the check for 0 or 1, so an unset flag cannot take the
            // place of anything.
            const std::optional<qint64> q = map_int(r, "qualified");
            if (q && (*q == 0 || *q == 1))
                db.execute("UPDATE " + t +
                               " SET qualified=? WHERE store_key=? AND (qualified IS NULL OR qualified NOT IN (0,1))",
                           {*q, key});
        } catch (...) {
        }
    }
    tx.commit();
    return added;
}

// Follows merge_rules, but only bank_key must be present; the styles may be missing and are then
// stored as empty. Returns the number of new keys, not counting replaced rows.
int merge_formats(sql::Database& db, const QList<QVariantMap>& formats) {
    int added = 0;
    sql::Transaction tx(db, true);  // see merge_rules
    for (const QVariantMap& f : formats) {
        const QString key = map_text(f, "bank_key", true);
        const QString order = map_text(f, "order_style", false);
        const QString sign = map_text(f, "sign_style", false);
        const QString date = map_text(f, "date_style", false);
        double rows = 0;
        // Missing or null gives 0, the column's default; a value that is present but no number
        // throws and undoes the whole merge.
        if (f.contains("rows_per_page") && !f.value("rows_per_page").isNull()) {
            bool ok = false;
            rows = f.value("rows_per_page").toDouble(&ok);
            if (!ok) throw sql::Error(QStringLiteral("通帳形式の rows_per_page が数ではありません"));
        }
        // Without a count a format ranks as seen once: it is added when new, and otherwise
        // replaces only a row whose count is 0 or NULL.
        const qint64 count = map_int(f, "success_count").value_or(1);
        const auto [exists, current] = stored_count(db, "SELECT success_count FROM bank_format WHERE bank_key=?", key);
        if (!exists) {
            db.execute("INSERT INTO bank_format (bank_key, order_style, sign_style, date_style, rows_per_page, "
                       "success_count) VALUES (?,?,?,?,?,?)",
                       {key, order, sign, date, rows, count});
            ++added;
        } else if (count > current) {
            db.execute(QStringLiteral("UPDATE bank_format SET order_style=?, sign_style=?, date_style=?, "
                                      "rows_per_page=?, success_count=?, updated_at=%1 WHERE bank_key=?")
                           .arg(kNow),
                       {order, sign, date, rows, count, key});
        }
    }
    tx.commit();
    return added;
}

// Shared by lookup and lookup_desc, which differ only in how they build the key. An error in the
// client's database reaches the caller, while a common database that cannot be opened just means
// no rule.
std::optional<LearnedRule> lookup_key(sql::Database& con, const QString& key) {
    if (key.isEmpty()) return std::nullopt;
    if (auto own = find_rule(con, RuleTable::Office, key)) return own;  // client level, whatever its account
    auto g = _global_con();
    if (!g) return std::nullopt;
    for (RuleTable t : {RuleTable::Office, RuleTable::Global}) {
        // Each table has its own try, so an error in the first still leaves the second to be
        // asked.
        std::optional<LearnedRule> r;
        try {
            r = find_rule(*g, t, key);
        } catch (...) {
        }
        // Common rules come from other clients too and may name an account this client lacks or
        // has marked invalid; such a rule is passed over and the next table is tried.
        if (r && account_valid(con, r->kari_kanjo)) return r;
    }
    return std::nullopt;
}

// Reads the settings file for the one key, without touching the secret store.
QString shared_dir_setting() {
    // A missing, unreadable or malformed settings file gives an empty text, which the callers take
    // as no shared folder.
    try {
        QFile f(settings_path());
        if (!f.open(QIODevice::ReadOnly)) return {};
        const json::ordered j = json::parse(f.readAll());
        if (!j.is_object()) return {};
        return json::get_string(j, "shared_learning_dir").trimmed();
    } catch (...) {
        return {};
    }
}

}  // namespace

// ---- keys

QString store_key(const QString& name) {
    // Cuts the name at the first space or bracket, then drops one branch suffix, so that branches
    // of a shop can share a rule. 「青空書房 渋谷店」 becomes 「青空書房」. Stored rules are found by this key,
    // so changing the steps would orphan rows already learned.
    const QString full = name.trimmed();
    if (full.isEmpty()) return QString("");
    static const QString brackets = QStringLiteral("（）()【】[]「」『』");
    qsizetype end = 0;
    while (end < full.size() && !full[end].isSpace() && !brackets.contains(full[end])) ++end;
    QString head = full.left(end).trimmed();
    // The leftmost suffix that ends the head, so 支店 goes whole, not just 店.
    static const QStringList suffixes{QStringLiteral("店"), QStringLiteral("支店"), QStringLiteral("営業所"),
                                      QStringLiteral("ＳＳ"), QStringLiteral("ss"), QStringLiteral("SS")};
    // For 「青空書房渋谷支店」, 店 starts at 7 and 支店 at 6; the smaller start wins and leaves 「青空書房渋谷」.
    qsizetype best = -1;
    for (const QString& s : suffixes)
        if (head.endsWith(s)) {
            const qsizetype at = head.size() - s.size();
            if (best < 0 || at < best) best = at;
        }
    if (best >= 0) head = head.left(best).trimmed();
    // A name that starts with a bracket, such as 「（株）青空」, or that is nothing but a suffix would
    // leave an empty key; the full name stands in, so only a blank name has no key.
    return head.isEmpty() ? full : head;
}

// Used by upsert_rule, so that a key entered as a full shop name is reduced the same way as in
// lookup.
QString normalize_key(const QString& key) { return store_key(key); }

// Keeps the whole text except its spaces, unlike store_key: 「振込 電気 料金」 becomes 「振込電気料金」. Both
// kinds of key live in the same table.
QString desc_key(const QString& description) {
    QString s = description.trimmed();
    s.remove(text::re(QStringLiteral("\\s+")));
    return s;
}

// Spaces go first, so that 「（ 法人 ）」 matches the pattern too: 「青空銀行 （ 法人 ）」 becomes 「青空銀行」.
// Accounts of one bank thus share one format row.
QString bank_key(const QString& name) {
    QString s = name.trimmed();
    s.remove(text::re(QStringLiteral("\\s+")));
    s.remove(text::re(QStringLiteral("[（(](?:法人|個人|ビジネス)[）)]")));
    return s;
}

// ---- places

QString global_db_path() {
    // The environment variable wins over the usual place and is read anew at each call, so the
    // path is not cached anywhere here.
    const QString env = qEnvironmentVariable("ORVANE_GLOBAL_DB");
    if (!env.isEmpty()) return env;
    return local_base_dir() + "/" + GLOBAL_DB_NAME;
}

QString shared_learning_dir() {
    const QString env = qEnvironmentVariable("ORVANE_SHARED_DIR");
    if (!env.isEmpty()) return env;
    return shared_dir_setting();
}

// Each run of characters that file names cannot hold, or of spaces, becomes one underscore: "PC
// 01/A" gives "PC_01_A". The prefix and ".db" are what refresh_from_shared_impl looks for, so they
// must change together.
QString pc_file_name(const QString& pc) {
    QString s = pc;
    s.replace(text::re(QStringLiteral("[\\\\/:*?\"<>|\\s\\x{3000}]+")), QStringLiteral("_"));
    s = text::cut(s, 40);
    if (s.isEmpty()) s = QStringLiteral("PC");
    return QString(PC_FILE_PREFIX) + s + ".db";
}

// Empty without a shared folder; callers must check that before opening, and then write to the
// common database alone.
QString pc_file_path() {
    const QString dir = shared_learning_dir();
    if (dir.isEmpty()) return {};
    return QDir(dir).filePath(pc_file_name(pc_name()));
}

// Opens a new connection at each call, which the caller owns, with the usual busy time-out. Even
// for a lookup this creates the file and its tables when they are missing.
std::optional<sql::Database> _global_con() { return open_store(global_db_path()); }

// ---- lookups

std::optional<LearnedRule> lookup(sql::Database& con, const QString& shop) {
    return lookup_key(con, store_key(shop));
}

std::optional<LearnedRule> lookup_desc(sql::Database& con, const QString& description) {
    return lookup_key(con, desc_key(description));
}

// Most confirmed first, the latest first among equals; updated_at can be compared as text because
// datetime() writes year, month, day and time in that order.
QList<LearnedRule> all_rules(sql::Database& con) {
    return read_all(con, "SELECT * FROM learn_kanjo ORDER BY hit_count DESC, updated_at DESC");
}

namespace {

// Confirmations that did not reach the common learning database (held by
// another process past the busy time-out, or not openable): the client's row
// is the rule, this table counts the confirmations still owed, and the next
// sync_to_global replays them.
const char* const kCreatePending =
    "CREATE TABLE IF NOT EXISTS learn_pending (store_key TEXT PRIMARY KEY, misses INTEGER NOT NULL DEFAULT 0)";

// The first miss adds a row with 1 and each further one raises it, so three missed confirmations
// of a key leave 3. Only the number is kept, since the values are read from the client's rule at
// replay. The table is created on first need, which is why replay_pending tests for it.
void queue_miss(sql::Database& con, const QString& key) {
    in_transaction(con, [&] {
        con.exec(kCreatePending);
        con.execute("INSERT INTO learn_pending (store_key, misses) VALUES (?, 1) "
                    "ON CONFLICT(store_key) DO UPDATE SET misses = misses + 1",
                    {key});
    });
}

// A confirmation runs on the window's thread: it waits only a moment for a
// store another process holds, and the queue takes what missed. After a miss
// the following confirmations do not wait at all until one gets through.
constexpr int kConfirmWaitMs = 200;
// Set by a confirmation or merge_on_open that missed the common database, cleared by the next
// confirmation or merge that reaches it. Atomic because the pool thread's merge clears it too.
std::atomic<bool> g_common_missed{false};

// Writes one confirmation to every write store; failures there are ignored,
// but one that misses the common learning database is queued in the client.
template <typename Fn>
bool write_stores_or_queue(sql::Database& con, const QString& key, Fn&& write) {
    // Tells only whether the common database took the write; this PC's file does not count. The
    // caller must have written the client's own row before, since a replay copies its values from
    // there.
    bool reached = false;
    if (auto g = open_store(global_db_path(), g_common_missed.load() ? 0 : kConfirmWaitMs)) {
        try {
            write(*g);
            reached = true;
        } catch (...) {
        }
    }
    g_common_missed.store(!reached);
    const QString own = pc_file_path();
    if (!own.isEmpty()) {
        // This PC's file catches up at the next sync_to_global, which merges every client rule.
        if (auto p = open_store(own, kConfirmWaitMs)) {
            try {
                write(*p);
            } catch (...) {
            }
        }
    }
    if (!reached) {
        // A failure to queue is swallowed: the client's rule is already stored, and the false
        // result still tells the caller that the common database was missed.
        try {
            queue_miss(con, key);
        } catch (...) {
        }
    }
    return reached;
}

// Replays the queued confirmations into the common learning database: the
// client's values, the count raised by the confirmations it missed. The queue
// is cleared only after the common database committed.
// False when the common database could not be reached.
bool replay_pending(sql::Database& con, int busy_ms) {
    QList<QPair<QString, qint64>> pending;
    try {
        // No queue table means nothing was missed, so the common database is not even opened.
        if (!con.has_table("learn_pending")) return true;
        sql::Statement st = con.prepare("SELECT store_key, misses FROM learn_pending ORDER BY store_key");
        while (st.step()) pending.append({st.text("store_key"), st.integer("misses")});
    } catch (...) {
        // A queue that cannot be read is no fault of the common database, so this must not be
        // reported as a miss.
        return true;
    }
    if (pending.isEmpty()) return true;
    auto g = open_store(global_db_path(), busy_ms);
    if (!g) return false;
    QStringList done;
    try {
        sql::Transaction tx(*g);
        for (const auto& [key, misses] : pending) {
            // Listed before the rule is looked up, so a key whose rule is gone leaves the queue as
            // well and is not tried at every sync.
            done << key;
            const std::optional<LearnedRule> r = find_rule(con, RuleTable::Office, key);
            if (!r) continue;  // deleted in the client since
            // Adds the missed number instead of replacing the count: 4 stored and 3 missed give 7,
            // keeping what other clients confirmed. A key new to the common database starts at the
            // missed number.
            const int changed = g->execute(
                QStringLiteral("UPDATE learn_kanjo SET kari_kanjo=?, kari_zei=?, tekiyo2=?, sample_shop=?, "
                               "hit_count=COALESCE(hit_count,0)+?, updated_at=%1 WHERE store_key=?")
                    .arg(kNow),
                {r->kari_kanjo, r->kari_zei, r->tekiyo2, r->sample_shop, misses, key});
            if (changed == 0)
                g->execute(QStringLiteral("INSERT INTO learn_kanjo (store_key, sample_shop, kari_kanjo, kari_zei, "
                                          "tekiyo2, hit_count, updated_at) VALUES (?,?,?,?,?,?,%1)")
                               .arg(kNow),
                           {key, r->sample_shop, r->kari_kanjo, r->kari_zei, r->tekiyo2, misses});
            // The number and flag overwrite what is stored, as the missed confirmation would have
            // done; empty or -1 is skipped.
            if (!r->invoice_no.isEmpty())
                g->execute("UPDATE learn_kanjo SET invoice_no=? WHERE store_key=?", {r->invoice_no, key});
            if (r->qualified == 0 || r->qualified == 1)
                g->execute("UPDATE learn_kanjo SET qualified=? WHERE store_key=?", {r->qualified, key});
        }
        tx.commit();
    } catch (...) {
        return false;  // still held: the queue waits for the next sync
    }
    try {
        in_transaction(con, [&] {
            // Deletes by key instead of emptying the table, so a key first queued since the list
            // was read stays.
            for (const QString& key : done) con.execute("DELETE FROM learn_pending WHERE store_key=?", {key});
        });
    } catch (...) {
    }
    return true;
}

// The merges of sync_to_global and refresh_from_shared; busy_ms below 0 keeps
// the usual busy time-out. *missed is set when the common database could not
// take part (held by another process past busy_ms, or not openable).
int sync_to_global_impl(sql::Database& con, int busy_ms, bool* missed) {
    // The replay must come before the merge. With 5 in the client, 3 in common and 2 missed, the
    // replay gives 5 and the merge finds nothing higher. The other way round the merge would set 5
    // and the replay would raise it to 7, counting two confirmations twice.
    if (!replay_pending(con, busy_ms)) {
        *missed = true;
        if (busy_ms >= 0) return 0;  // a short wait is spent once
    }
    QList<QVariantMap> rules;
    try {
        rules = rules_to_maps(read_all(con, "SELECT * FROM learn_kanjo"));
    } catch (...) {
        // Without the client's rules there is nothing to merge; *missed stays as the replay left
        // it.
        return 0;
    }
    int first = 0;
    bool is_first = true;
    bool common_seen = false;
    for (sql::Database& db : open_write_stores(busy_ms)) {
        // Told by path and not by position, because this PC's file comes first when the common
        // database did not open.
        const bool common = db.path() == global_db_path();
        common_seen = common_seen || common;
        int n = 0;
        // Each store is merged on its own, so a failure in one does not keep the rules from the
        // other.
        try {
            n = merge_rules(db, RuleTable::Office, rules);
            // Through again: the next confirmation may wait its moment.
            if (common) g_common_missed.store(false);
        } catch (...) {
            if (common) *missed = true;
        }
        // The result is the number of keys new to the first store that opened, or 0 if its merge
        // failed.
        if (is_first) first = n;
        is_first = false;
    }
    // A common database that did not open is simply absent from the list, so its miss can only be
    // noticed after the loop.
    if (!common_seen) *missed = true;
    return first;
}

int refresh_from_shared_impl(int busy_ms, bool* missed) {
    const QString dir = shared_learning_dir();
    // No shared folder, or one that is away just now, is an ordinary state and not a miss of the
    // common database.
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) return 0;
    auto g = open_store(global_db_path(), busy_ms);
    if (!g) {
        *missed = true;
        return 0;
    }
    // Sorted by name so the outcome does not hang on directory order: between files with equal
    // counts the first one merged stays. This PC's own file is in the list as well; merging it is
    // harmless, since equal counts change nothing.
    const QStringList names =
        QDir(dir).entryList({QString(PC_FILE_PREFIX) + "*.db"}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    int total = 0;
    for (const QString& name : names) {
        // The name filter ignores case by default, while this test does not.
        if (!name.startsWith(PC_FILE_PREFIX) || !name.endsWith(".db")) continue;
        QList<QVariantMap> rules;
        try {
            // Files of the shared folder are only read here: other PCs own them.
            sql::Database peer = sql::Database::open(QDir(dir).filePath(name), sql::OpenMode::ReadOnly, false);
            rules = rules_to_maps(read_all(peer, "SELECT * FROM learn_kanjo"));
        } catch (...) {
            // A file that is damaged, held or still without tables is passed over, and the others
            // are still read.
            continue;
        }
        try {
            // Each file is merged in its own transaction, so a bad rule in one undoes only that
            // file and the loop goes on.
            total += merge_rules(*g, RuleTable::Office, rules);
        } catch (const sql::Error& e) {
            // Held by another process: the rest waits too, for the later run.
            if ((e.code() & 0xff) == 5 /* SQLITE_BUSY */) {
                *missed = true;
                // The low byte is the primary result code, so extended codes stop the loop too:
                // 517, SQLITE_BUSY_SNAPSHOT, & 0xff is 5. Going on would spend the busy time-out
                // again for each remaining file.
                break;
            }
        } catch (...) {
        }
    }
    return total;
}

}  // namespace

void set_confirm_store_hook(ConfirmStoreHook hook) { g_confirm_hook.store(hook); }

// ---- writes

bool remember(sql::Database& con, const QString& shop, const QString& account, const QString& zei,
              const QString& tekiyo2, const QString& invoice_no, std::optional<bool> qualified) {
    // With no key or no account there is nothing to learn, and true is returned because no
    // confirmation is owed.
    const QString key = store_key(shop);
    if (key.isEmpty() || account.trimmed().isEmpty()) return true;
    // The client's row comes first and its errors reach the caller, so the other stores do not
    // learn what the client failed to store.
    upsert_learned(con, key, shop, account, zei, tekiyo2, invoice_no, qualified);
    return write_stores_or_queue(con, key, [&](sql::Database& db) {
        upsert_learned(db, key, shop, account, zei, tekiyo2, invoice_no, qualified);
    });
}

bool is_card_fee(const QString& payee, const QString& content) {
    // NFKC folds half-width and full-width forms first, so 「ﾘﾎﾞ手数料」 matches as 「リボ手数料」. Text may
    // stand between the words but no space: 「分割払手数料」 matches, while a bare 「手数料」 does not.
    static const QRegularExpression fee = text::compiled(
        QStringLiteral("(分割|リボ)[^\\s]*手数料|年会費|利息|金利|利子"), QRegularExpression::UseUnicodePropertiesOption);
    for (const QString& t : {payee, content})
        if (fee.match(t.normalized(QString::NormalizationForm_KC)).hasMatch()) return true;
    return false;
}

bool remember_card_use(sql::Database& con, const QVariantMap& line) {
    const QString account = line.value(QStringLiteral("kari_kanjo")).toString().trimmed();
    // The undecided placeholder is no decision; learning it would offer it again for later uses at
    // the shop.
    if (account.isEmpty() || account == QString::fromUtf8(KANJO_UNDECIDED)) return true;
    const QString payee = line.value(QStringLiteral("payee")).toString();
    const QString content = line.value(QStringLiteral("content")).toString();
    // Negative amounts and card fees say nothing about the account for ordinary purchases at the
    // payee, so they must not overwrite its rule. A blank payee is turned away later, by remember.
    if (to_amount(line.value(QStringLiteral("amount"))) < 0 || is_card_fee(payee, content)) return true;
    return remember(con, payee, account, line.value(QStringLiteral("kari_zei")).toString(), content);
}

bool remember_desc(sql::Database& con, const QString& description, const QString& account, const QString& zei,
                   const QString& tekiyo2) {
    // Works like remember with the description as key and as sample. No registration number or
    // flag is passed, so those stored under the key stay.
    const QString key = desc_key(description);
    if (key.isEmpty() || account.trimmed().isEmpty()) return true;
    upsert_learned(con, key, description, account, zei, tekiyo2, {}, std::nullopt);
    return write_stores_or_queue(con, key, [&](sql::Database& db) {
        upsert_learned(db, key, description, account, zei, tekiyo2, {}, std::nullopt);
    });
}

void upsert_rule(sql::Database& con, const QString& key, const QString& account, const QString& zei,
                 const QString& tekiyo2, const QString& sample) {
    // Writes the client's database alone; other levels get the rule at the next sync_to_global.
    const QString k = normalize_key(key);
    if (k.isEmpty() || account.trimmed().isEmpty()) return;
    const QString s = sample.isEmpty() ? k : sample;
    in_transaction(con, [&] {
        // Leaves hit_count as it is, because an edit is no confirmation. A new rule starts at 0,
        // so a merge adds it where the key is missing but does not replace a row that has been
        // confirmed.
        const int changed = con.execute(
            QStringLiteral("UPDATE learn_kanjo SET kari_kanjo=?, kari_zei=?, tekiyo2=?, sample_shop=?, "
                           "updated_at=%1 WHERE store_key=?")
                .arg(kNow),
            {account, zei, tekiyo2, s, k});
        if (changed == 0)
            con.execute(QStringLiteral("INSERT INTO learn_kanjo (store_key, sample_shop, kari_kanjo, kari_zei, "
                                       "tekiyo2, hit_count, updated_at) VALUES (?,?,?,?,?,0,%1)")
                            .arg(kNow),
                        {k, s, account, zei, tekiyo2});
    });
}

void delete_rule(sql::Database& con, qint64 rule_id) {
    // Removes the client's row only. A rule for the same key in the common database stays and can
    // answer the next lookup; confirmations still queued for the key are dropped at the next
    // replay.
    in_transaction(con, [&] { con.execute("DELETE FROM learn_kanjo WHERE id=?", {rule_id}); });
}

// ---- merges

int sync_to_global(sql::Database& con) {
    // The miss is not reported here: what was queued stays queued, and the next sync tries again.
    bool missed = false;
    return sync_to_global_impl(con, -1, &missed);
}

int refresh_from_shared() {
    bool missed = false;
    return refresh_from_shared_impl(-1, &missed);
}

bool merge_on_open(sql::Database& con, const QString& db_path) {
    // The window's thread: a moment for a held common database, as a confirmation waits.
    const int wait = g_common_missed.load() ? 0 : kConfirmWaitMs;
    bool missed = false;
    // Peers' rules come in first, then the client's go out. If the first step missed, the second
    // is skipped, so the window does not wait twice for the same held file.
    refresh_from_shared_impl(wait, &missed);
    if (!missed) sync_to_global_impl(con, wait, &missed);
    if (!missed) return true;
    // Confirmations made until the later run gets through will not wait either.
    g_common_missed.store(true);
    // The later run needs a path to open its own connection; without one it is left to the next
    // sync.
    if (db_path.isEmpty()) return false;
    // Later, off the window, with the usual busy time-out and a connection of its own.
    QThreadPool::globalInstance()->start([db_path] {
        // An exception that left the pool's task would end the program. The task uses its own copy
        // of the path and not con, which belongs to the caller and may be closed by then.
        try {
            refresh_from_shared();
            sql::Database own = sql::Database::open(db_path, sql::OpenMode::ReadWrite, false);
            sync_to_global(own);
        } catch (...) {
        }
    });
    // Means not merged yet, even though the later run has been started and may still succeed.
    return false;
}

// Gives the rules of learn_kanjo and the passbook formats; learn_global is left out. The rule maps
// carry no scope, so merge_global would sort them with the office rules.
std::pair<QList<QVariantMap>, QList<QVariantMap>> export_global() {
    std::pair<QList<QVariantMap>, QList<QVariantMap>> out;
    auto g = _global_con();
    if (!g) return out;
    for (const LearnedRule& r : read_all(*g, "SELECT * FROM learn_kanjo ORDER BY id")) out.first.append(rule_to_map(r));
    sql::Statement st = g->prepare("SELECT * FROM bank_format ORDER BY id");
    while (st.step())
        out.second.append({{"bank_key", col_text(st, "bank_key")},
                           {"order_style", col_text(st, "order_style")},
                           {"sign_style", col_text(st, "sign_style")},
                           {"date_style", col_text(st, "date_style")},
                           {"rows_per_page", col_real(st, "rows_per_page", 0)},
                           {"success_count", col_int(st, "success_count", 0)}});
    return out;
}

std::pair<int, int> merge_global(const QList<QVariantMap>& rules, const QList<QVariantMap>& formats) {
    auto g = _global_con();
    if (!g) return {0, 0};
    QList<QVariantMap> office, global;
    // Only the exact scope "global" goes to learn_global; a rule with another scope or none counts
    // as an office rule.
    for (const QVariantMap& r : rules) (r.value("scope").toString() == "global" ? global : office).append(r);
    // Three transactions in a row: an error here ends the call before anything is stored, one in
    // the global rules is ignored, and one in the formats reaches the caller after the rules have
    // been committed.
    int added = merge_rules(*g, RuleTable::Office, office);
    try {
        added += merge_rules(*g, RuleTable::Global, global);
    } catch (...) {
    }
    const int formats_added = merge_formats(*g, formats);
    return {added, formats_added};
}

// ---- passbook formats

void bank_format_learn(const QString& bank, const QString& order_style, const QString& sign_style,
                       const QString& date_style, double rows_per_page) {
    const QString key = bank_key(bank);
    if (key.isEmpty()) return;
    // Unlike account confirmations, a store that is missed here is not queued; the format is
    // written there the next time the bank is learned.
    for (sql::Database& db : open_write_stores()) {
        try {
            sql::Transaction tx(db);
            // The newest reading replaces the styles whatever the count; success_count serves
            // merge_formats, where the higher one wins between databases.
            const int changed = db.execute(
                QStringLiteral("UPDATE bank_format SET order_style=?, sign_style=?, date_style=?, rows_per_page=?, "
                               "success_count=COALESCE(success_count,0)+1, updated_at=%1 WHERE bank_key=?")
                    .arg(kNow),
                {order_style, sign_style, date_style, rows_per_page, key});
            if (changed == 0)
                db.execute("INSERT INTO bank_format (bank_key, order_style, sign_style, date_style, rows_per_page, "
                           "success_count) VALUES (?,?,?,?,?,1)",
                           {key, order_style, sign_style, date_style, rows_per_page});
            tx.commit();
        } catch (...) {
        }
    }
}

// Turns the stored styles into one Japanese sentence. Style values not named here add nothing, and
// an unknown bank, a row without known styles or any error gives an empty text, so the caller
// needs no error handling.
QString bank_format_hint(const QString& bank) {
    const QString key = bank_key(bank);
    if (key.isEmpty()) return QString("");
    auto g = _global_con();
    if (!g) return QString("");
    QStringList parts;
    try {
        sql::Statement st = g->prepare("SELECT * FROM bank_format WHERE bank_key=?");
        st.bind(1, key);
        if (!st.step()) return QString("");
        const QString order = col_text(st, "order_style");
        const QString sign = col_text(st, "sign_style");
        const QString date = col_text(st, "date_style");
        if (order == "newest_first") parts << QStringLiteral("行は新しい日付が上（逆時系列）");
        else if (order == "oldest_first") parts << QStringLiteral("行は古い日付が上（時系列）");
        if (sign == "signed") parts << QStringLiteral("金額は符号付き1列（マイナス/赤字=出金）");
        else if (sign == "two_cols") parts << QStringLiteral("入金と出金は別の列");
        if (!date.isEmpty()) parts << QStringLiteral("日付表記は") + date;
    } catch (...) {
        return QString("");
    }
    // Without this check the lead-in would stand alone. With newest_first and two_cols the two
    // phrases are joined by 「、」 and closed by 「。」.
    if (parts.isEmpty()) return QString("");
    return QStringLiteral("この明細の傾向（過去の読取実績）: ") + parts.join(QStringLiteral("、")) + QStringLiteral("。");
}

}  // namespace orvane::learning
