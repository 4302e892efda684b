#include "orvane/tabrel/conv_shiwake.h"

#include "orvane/core/db.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/sqlite_db.h"

namespace tabrel {

namespace {

const char* const kCreateHist =
    "CREATE TABLE IF NOT EXISTS rawdata_file_hist ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " pat_sheet_id INTEGER DEFAULT 0,"
    " filename TEXT NOT NULL,"
    " filesize INTEGER DEFAULT 0,"
    " sha256 TEXT DEFAULT '',"
    " loaded_at TEXT NOT NULL,"
    " ok_count INTEGER DEFAULT 0,"
    " dup_count INTEGER DEFAULT 0,"
    " unconv_count INTEGER DEFAULT 0,"
    " err_count INTEGER DEFAULT 0,"
    " total_rows INTEGER DEFAULT 0)";

// tekiyo3, the departments and the reason come only through the additive
// steps, so they stay the last columns.
const char* const kCreateShiwake =
    "CREATE TABLE IF NOT EXISTS conv_shiwake ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " rawdata_hist_id INTEGER NOT NULL,"
    " pat_sheet_id INTEGER DEFAULT 0,"
    " raw_row_index INTEGER DEFAULT 0,"
    " compound_rule_id INTEGER DEFAULT 0,"
    " compound_line_no INTEGER DEFAULT 0,"
    " shi_date TEXT NOT NULL,"
    " kari_kanjo_name TEXT DEFAULT '',"
    " kari_hojo_name TEXT DEFAULT '',"
    " kasi_kanjo_name TEXT DEFAULT '',"
    " kasi_hojo_name TEXT DEFAULT '',"
    " kari_zei_kubun TEXT DEFAULT '対象外',"
    " kasi_zei_kubun TEXT DEFAULT '対象外',"
    " kingaku REAL DEFAULT 0,"
    " tekiyo TEXT DEFAULT '',"
    " tekiyo2 TEXT DEFAULT '',"
    " source_sheet TEXT DEFAULT '',"
    " sha256 TEXT DEFAULT '',"
    " status TEXT DEFAULT 'ok',"
    " output_flg INTEGER DEFAULT 0,"
    " created_at TEXT DEFAULT (datetime('now','localtime')),"
    " updated_at TEXT DEFAULT (datetime('now','localtime')))";

struct Additive {
    const char* column;
    const char* ddl;
};

// SQLite refuses an expression default on an added column, so updated_at is
// added with an empty default and stamped right after; edits set it themselves.
const Additive kAdditive[] = {
    {"tekiyo2", "ALTER TABLE conv_shiwake ADD COLUMN tekiyo2 TEXT DEFAULT ''"},
    {"tekiyo3", "ALTER TABLE conv_shiwake ADD COLUMN tekiyo3 TEXT DEFAULT ''"},
    {"source_sheet", "ALTER TABLE conv_shiwake ADD COLUMN source_sheet TEXT DEFAULT ''"},
    {"updated_at", "ALTER TABLE conv_shiwake ADD COLUMN updated_at TEXT DEFAULT ''"},
    // Each side's department, as a Yayoi journal holds it.
    {"kari_bumon_name", "ALTER TABLE conv_shiwake ADD COLUMN kari_bumon_name TEXT DEFAULT ''"},
    {"kasi_bumon_name", "ALTER TABLE conv_shiwake ADD COLUMN kasi_bumon_name TEXT DEFAULT ''"},
    // Counts the writes of a line, so that an edit from a view that is out of date is refused.
    {"change_count", "ALTER TABLE conv_shiwake ADD COLUMN change_count INTEGER DEFAULT 0"},
    // Why the import left a line unconverted, shown with it.
    {"unconv_reason", "ALTER TABLE conv_shiwake ADD COLUMN unconv_reason TEXT DEFAULT ''"},
    // The description rule that gave the line its accounts (0: none), so
    // that a change of the rule can reach the lines it made.
    {"tekiyo_rule_id", "ALTER TABLE conv_shiwake ADD COLUMN tekiyo_rule_id INTEGER DEFAULT 0"},
    // The line's key of the duplicate check as its import stored it, so that
    // deleting a line never written gives its key back (NULL: none kept).
    {"dup_key", "ALTER TABLE conv_shiwake ADD COLUMN dup_key INTEGER"},
};

// The tables, the later columns and the indexes, each step skipped where it is there.
void _add_conv_tables(orvane::sql::Database& db) {
    db.exec(kCreateHist);
    db.exec(kCreateShiwake);
    const QStringList have = db.columns("conv_shiwake");
    for (const Additive& a : kAdditive) {
        if (have.contains(QString::fromLatin1(a.column), Qt::CaseInsensitive)) continue;
        try {
            db.exec(a.ddl);
            if (qstrcmp(a.column, "updated_at") == 0)
                db.execute("UPDATE conv_shiwake SET updated_at = datetime('now','localtime') "
                           "WHERE updated_at = ''");
        } catch (const orvane::sql::Error&) {
            // Column added meanwhile by another connection, or refused: go on.
        }
    }
    orvane::add_package_indexes(db);
}

bool _lacks_a_conv_column(orvane::sql::Database& db) {
    if (!db.has_table(QStringLiteral("rawdata_file_hist"))) return true;
    const QStringList have = db.columns("conv_shiwake");
    for (const Additive& a : kAdditive)
        if (!have.contains(QString::fromLatin1(a.column), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

void setup_conv_tables(orvane::sql::Database& db) {
    if (!_lacks_a_conv_column(db)) {
        orvane::add_package_indexes(db);
        return;
    }
    // A client's first import (or an older client's) makes a dozen schema
    // changes: in one transaction they cost one sync of the file, not one each.
    if (db.in_transaction()) {
        _add_conv_tables(db);
        return;
    }
    orvane::sql::Transaction tx(db, true);
    _add_conv_tables(db);
    tx.commit();
}

void setup_conv_tables(const QString& db_path) {
    auto db = orvane::sql::Database::open(db_path);
    setup_conv_tables(db);
}

PatternAccounts pattern_sides(orvane::sql::Database& db) {
    PatternAccounts out;
    if (!db.has_table(QStringLiteral("pat_sheet"))) return out;
    for (const QVariantMap& m : db.query(QStringLiteral(
             "SELECT id, COALESCE(nyukin_kari_kanjo, '') AS nk, COALESCE(nyukin_kasi_kanjo, '') AS ns,"
             " COALESCE(syukin_kari_kanjo, '') AS sk, COALESCE(syukin_kasi_kanjo, '') AS ss,"
             " COALESCE(line_configs_json, '[]') AS cfg, COALESCE(pat_type, '') AS pat_type FROM pat_sheet"))) {
        QList<LineConfig> configs;
        try {
            for (const auto& cfg : orvane::json::parse(m.value("cfg").toString())) configs.append(cfg);
        } catch (const std::exception&) {
            // an unreadable configuration names no account
        }
        out.insert(m.value("id").toLongLong(),
                   own_account(m.value("nk").toString(), m.value("ns").toString(), m.value("sk").toString(),
                               m.value("ss").toString(), configs, m.value("pat_type").toString()));
    }
    return out;
}

int statement_side(const QString& kari, const QString& kasi, const OwnSides& own) {
    const bool k = own.names.contains(kari.trimmed()), s = own.names.contains(kasi.trimmed());
    if (s && !k) return 2;
    if (k) return 1;
    return 0;
}

}  // namespace tabrel
