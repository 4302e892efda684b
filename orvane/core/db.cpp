#include "orvane/core/db.h"
#include "orvane/platform/text_util.h"

#include "orvane/core/export_unit.h"
#include "orvane/core/kamoku_master.h"
#include "orvane/platform/atomic_file.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/data_files.h"
#include "orvane/platform/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace orvane {

namespace {

struct Migration {
    const char* table;
    const char* column;
    const char* decl;
};

// Each column is tested on its own; tables other than receipt only when present.
// Table and column names are constants of this list.
const Migration _MIGRATIONS[] = {
    {"receipt", "tekiyo2", "TEXT DEFAULT ''"},
    {"receipt", "learned", "INTEGER DEFAULT 0"},
    {"receipt", "industry", "TEXT DEFAULT ''"},
    {"receipt", "invoice_no", "TEXT DEFAULT ''"},
    {"receipt", "qualified", "INTEGER DEFAULT 0"},
    {"receipt", "memo", "TEXT DEFAULT ''"},
    {"receipt", "exclude_flg", "INTEGER DEFAULT 0"},
    // The per-rate parts of a qualified receipt.
    {"receipt", "amount_10", "REAL DEFAULT 0"},
    {"receipt", "tax_10", "REAL DEFAULT 0"},
    {"receipt", "amount_8", "REAL DEFAULT 0"},
    {"receipt", "tax_8", "REAL DEFAULT 0"},
    // A document in another currency: its code and its own amount.
    {"receipt", "currency", "TEXT DEFAULT ''"},
    {"receipt", "foreign_amount", "REAL DEFAULT 0"},
    {"cc_statement", "card_id", "INTEGER DEFAULT 0"},
    {"bank_line", "content", "TEXT DEFAULT ''"},
    {"bank_statement", "page_map", "TEXT DEFAULT ''"},
    {"learn_kanjo", "invoice_no", "TEXT DEFAULT ''"},
    {"learn_kanjo", "qualified", "INTEGER DEFAULT -1"},
    {"output_hist", "shiwake_ids", "TEXT DEFAULT '[]'"},
    {"mst_kamoku", "kaisou_level", "INTEGER DEFAULT 1"},
    {"mst_kamoku", "parent_id", "INTEGER DEFAULT 0"},
    {"output_hist", "category", "TEXT DEFAULT '領収書'"},
    {"output_hist", "title", "TEXT DEFAULT ''"},
    {"output_hist", "total_amount", "REAL DEFAULT 0"},
    // Masters and histories first created by the package's own tools are narrower.
    {"output_hist", "receipt_ids", "TEXT"},
    {"mst_kamoku", "default_zei", "TEXT"},
    {"mst_kamoku", "keywords", "TEXT"},
    {"mst_hojo_kamoku", "parent_kanjo", "TEXT DEFAULT ''"},
    {"mst_hojo_kamoku", "default_zei", "TEXT"},
    // Package journal lines of older clients: each side's department.
    {"conv_shiwake", "kari_bumon_name", "TEXT DEFAULT ''"},
    {"conv_shiwake", "kasi_bumon_name", "TEXT DEFAULT ''"},
    // Invoices: the parts per rate, the withheld income tax, the currency.
    {"invoice", "amount_10", "REAL DEFAULT 0"},
    {"invoice", "tax_10", "REAL DEFAULT 0"},
    {"invoice", "amount_8", "REAL DEFAULT 0"},
    {"invoice", "tax_8", "REAL DEFAULT 0"},
    {"invoice", "withholding_tax", "REAL DEFAULT 0"},
    {"invoice", "currency", "TEXT DEFAULT ''"},
    {"invoice", "foreign_amount", "REAL DEFAULT 0"},
    // A wage ledger of pay (給与) or of a bonus (賞与).
    {"salary_statement", "kind", "TEXT DEFAULT '給与'"},
    // Every row a screen edits counts its writes, so that a save from a
    // screen that is out of date can be told apart (change_count.h).
    {"receipt", "change_count", "INTEGER DEFAULT 0"},
    {"bank_statement", "change_count", "INTEGER DEFAULT 0"},
    {"cc_statement", "change_count", "INTEGER DEFAULT 0"},
    {"salary_statement", "change_count", "INTEGER DEFAULT 0"},
    {"invoice", "change_count", "INTEGER DEFAULT 0"},
    {"conv_shiwake", "change_count", "INTEGER DEFAULT 0"},
    // Why the import left a package line unconverted.
    {"conv_shiwake", "unconv_reason", "TEXT DEFAULT ''"},
    // The description rule that made a package line (0: none).
    {"conv_shiwake", "tekiyo_rule_id", "INTEGER DEFAULT 0"},
    // The duplicate key each package line was stored with.
    {"conv_shiwake", "dup_key", "INTEGER"},
    // A card statement's printed bill, its uses written while it stayed, and
    // the difference of uses and bill the user accepted.
    {"cc_statement", "billed_total", "REAL DEFAULT 0"},
    {"cc_statement", "written_total", "REAL DEFAULT 0"},
    {"cc_statement", "bill_accepted", "REAL"},
    // A receipt that needs no invoice (fares, vending machines, postage, travel allowances).
    {"receipt", "invoice_exempt", "INTEGER DEFAULT 0"},
    // An invoice's withheld tax kept as read though it is no 10.21 % of the
    // fee; the rest beyond its printed parts booked as 立替金.
    {"invoice", "withholding_ok", "INTEGER DEFAULT 0"},
    {"invoice", "rest_tatekae", "INTEGER DEFAULT 0"},
    {"doc_content", "first_reading", "INTEGER DEFAULT 0"},
    {"doc_content", "dated", "INTEGER DEFAULT 1"},
};

QString read_utf8(const QString& path, bool* ok) {
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    if (!*ok) return {};
    QString text = QString::fromUtf8(f.readAll());
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return text;
}

QString main_schema_text() {
    const QString path = data_file_path("schema.sql");
    if (path.isEmpty()) throw sql::Error(QStringLiteral("schema.sql が見つかりません"));
    bool ok = false;
    QString text = read_utf8(path, &ok);
    if (!ok) throw sql::Error(QStringLiteral("schema.sql を読み込めません: %1").arg(path));
    return text;
}

// The package schema lies in "tabrel" beside the main schema that was found.
QString package_schema_path() {
    const QString main = data_file_path("schema.sql");
    if (main.isEmpty()) return {};
    const QString p = QFileInfo(main).absoluteDir().filePath("tabrel/schema.sql");
    return QFileInfo(p).isFile() ? p : QString();
}

// Only the package's CREATE TABLE / CREATE INDEX statements run; its inserts and
// pragmas do not, and a failing statement is passed over.
void apply_package_schema(sql::Database& con) {
    const QString path = package_schema_path();
    if (path.isEmpty()) return;
    bool ok = false;
    const QString text = read_utf8(path, &ok);
    if (!ok) return;
    static const QRegularExpression create_re = text::compiled(QStringLiteral("^CREATE\\s+(TABLE|INDEX)\\b"),
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::UseUnicodePropertiesOption);
    for (const QString& piece : text.split(';')) {
        QStringList kept;
        for (const QString& line : piece.split('\n')) {
            QString head = line;
            while (!head.isEmpty() && head.front().isSpace()) head.remove(0, 1);
            if (!head.startsWith("--")) kept << line;
        }
        const QString stmt = kept.join('\n').trimmed();
        if (!stmt.contains(create_re)) continue;
        try {
            con.exec(stmt);
        } catch (const sql::Error&) {
        }
    }
}

QString damaged_text(const QString& raw) {
    return QStringLiteral("顧客ファイルが壊れています。バックアップから戻すか、元のファイルを確かめてください。（%1）").arg(raw);
}

QString newer_version_text() {
    return QStringLiteral("新しいバージョンで作成された顧客ファイルです。このバージョンでは開けません"
                          "（ファイルは変更していません）。プログラムを最新版に更新してから開いてください。");
}

// A read-only attribute counts even where the user could write anyway (an
// administrator); the folder must take the journal beside the file.
bool read_only_file(const QString& path) {
    const QFileInfo fi(path);
    const QFileDevice::Permissions p = fi.permissions();
    // The mode bits (the user's own flag asks the system, which lets an administrator write).
    if (!(p & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther))) return true;
    if (!fi.isWritable()) return true;
    return !QFileInfo(fi.absolutePath()).isWritable();
}

// A file as a whole-page check found it: which file (device, inode), its size,
// its modification and change times, and its first 100 bytes (SQLite's header,
// whose change counter every commit moves). Any write to the file changes its
// change time, which no program can set back; a copy or sync that replaced it
// is another file. Unknown (nullopt) where the change time cannot be read.
struct PagesStamp {
    FileStamp file;
    qint64 ctime_ns = 0;
    QByteArray header;
    bool operator==(const PagesStamp&) const = default;
};

std::optional<PagesStamp> pages_stamp(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    PagesStamp s;
    s.file.id = {quint64(st.st_dev), quint64(st.st_ino), true};
    s.file.size = qint64(st.st_size);
    s.file.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctime_ns = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    s.header = f.read(100);
    if (s.header.size() != 100) return std::nullopt;
    // Read again: a write between the two reads is not taken for the file as checked.
    if (file_stamp(path) != s.file) return std::nullopt;
    return s;
#else
    Q_UNUSED(path);
    return std::nullopt;
#endif
}

// The files this program found whole, by path, as they were then. A file is
// remembered only when its last write was well before its check began: file
// times tick coarsely, and a write in the same tick as the one before it
// would leave the times as they were.
QMutex g_whole_mutex;
QHash<QString, PagesStamp> g_whole;
constexpr qint64 kSettledNs = qint64(2) * 1000000000;

qint64 now_ns() { return clock().now().toMSecsSinceEpoch() * 1000000; }

bool known_whole(const QString& path, const PagesStamp& now) {
    QMutexLocker lock(&g_whole_mutex);
    const auto it = g_whole.constFind(path);
    return it != g_whole.constEnd() && *it == now;
}

void remember_whole(const QString& path, const std::optional<PagesStamp>& before, qint64 began_ns, bool whole) {
    QMutexLocker lock(&g_whole_mutex);
    const bool settled = before && std::max(before->file.mtime_ns, before->ctime_ns) < began_ns - kSettledNs;
    if (whole && settled) g_whole.insert(path, *before);
    else g_whole.remove(path);
}

struct FileLayout {
    bool ours = false;   // holds one of the client tables
    qint64 version = 0;  // user_version
};

FileLayout read_layout(sql::Database& db) {
    FileLayout out;
    sql::Statement st = db.prepare(QStringLiteral(
        "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('receipt','mst_kamoku','conv_shiwake')"));
    if (st.step()) out.ours = st.integer(0) > 0;
    st = sql::Statement();
    out.version = db.scalar(QStringLiteral("PRAGMA user_version")).toLongLong();
    return out;
}

// The lines of one import: exports and views of chosen imports read only those.
const char* const kPackageIndexes[][2] = {
    {"conv_shiwake", "CREATE INDEX IF NOT EXISTS idx_conv_shiwake_hist ON conv_shiwake(rawdata_hist_id)"},
};

void run_migrations(sql::Database& con) {
    QString last_table;
    QStringList cols;
    for (const Migration& m : _MIGRATIONS) {
        const QString table = QString::fromLatin1(m.table);
        if (table != last_table) {
            cols = con.columns(table);
            last_table = table;
        }
        if (cols.isEmpty() && table != "receipt") continue;
        const QString column = QString::fromLatin1(m.column);
        if (cols.contains(column, Qt::CaseInsensitive)) continue;
        con.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, QString::fromUtf8(m.decl)));
        cols << column;
    }
}

// The statement kinds whose id is also the voucher number of their Yayoi
// entry, with the category their exports are recorded under.
const char* const kNumberedStatements[][2] = {
    {"bank_statement", "通帳"},
    {"cc_statement", "クレジット"},
    {"salary_statement", "給与"},
};

// The highest id a statement of the table ever had: the table's own, those
// its exports recorded (the statements leave the table once written), those
// its documents were taken in under.
qint64 highest_statement_id(sql::Database& con, const QString& table, const QString& category) {
    qint64 top = con.scalar(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM %1").arg(table)).toLongLong();
    auto raise = [&](const QString& sql, const QVariantList& params) {
        try {
            top = std::max(top, con.scalar(sql, params).toLongLong());
        } catch (const sql::Error&) {
            // A history of an older shape: its ids are not known.
        }
    };
    if (con.has_table(QStringLiteral("output_hist")))
        raise(QStringLiteral("SELECT COALESCE(MAX(CAST(j.value AS INTEGER)), 0) FROM output_hist h, json_each(h.receipt_ids) j"
                             " WHERE h.category = ? AND json_valid(h.receipt_ids)"),
              {category});
    if (con.has_table(QStringLiteral("doc_intake")))
        raise(QStringLiteral("SELECT COALESCE(MAX(doc_id), 0) FROM doc_intake WHERE doc_table = ?"), {table});
    return top;
}

// A statement's id is the voucher number of its entry and names it in the
// export history: an id once given is never given again, also after the
// statement left the table (written, or deleted). Tables made before that
// rule are made again with AUTOINCREMENT, their rows, columns and indexes
// kept, and counting on from the highest id they ever gave.
void keep_statement_ids(sql::Database& con) {
    static const QRegularExpression key = text::compiled(QStringLiteral("\\bid\\s+INTEGER\\s+PRIMARY\\s+KEY\\b"),
                                                         QRegularExpression::CaseInsensitiveOption |
                                                             QRegularExpression::UseUnicodePropertiesOption);
    for (const auto& [name, category] : kNumberedStatements) {
        const QString table = QString::fromLatin1(name);
        const QString ddl =
            con.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
                .toString();
        if (ddl.isEmpty()) continue;
        if (!ddl.contains(QLatin1String("AUTOINCREMENT"), Qt::CaseInsensitive)) {
            const QRegularExpressionMatch m = key.match(ddl);
            if (!m.hasMatch()) continue;  // not a table of ours
            QString fresh = ddl;
            fresh.insert(m.capturedEnd(), QStringLiteral(" AUTOINCREMENT"));
            QStringList indexes;
            for (const QVariantMap& r :
                 con.query(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?"
                                          " AND sql IS NOT NULL"),
                           {table}))
                indexes << r.value(QStringLiteral("sql")).toString();
            const QString old = QStringLiteral("_old_") + table;
            con.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(table, old));
            con.exec(fresh);
            con.exec(QStringLiteral("INSERT INTO %1 SELECT * FROM %2").arg(table, old));
            con.exec(QStringLiteral("DROP TABLE %1").arg(old));
            for (const QString& ix : indexes) con.exec(ix);
        }
        const qint64 top = highest_statement_id(con, table, QString::fromUtf8(category));
        const qint64 seq =
            con.scalar(QStringLiteral("SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence WHERE name = ?"), {table})
                .toLongLong();
        if (top <= seq) continue;
        if (con.execute(QStringLiteral("UPDATE sqlite_sequence SET seq = ? WHERE name = ?"), {top, table}) == 0)
            con.execute(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"), {table, top});
    }
}

// A document's file is recorded once per kind: the unique key lets the
// second of two intakes of the same bytes at one instant find the first.
// Files two intakes recorded twice before the key existed keep their first
// record.
void key_document_digests(sql::Database& con) {
    if (!con.has_table(QStringLiteral("doc_intake"))) return;
    if (con.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_doc_intake_key'"))
            .isValid())
        return;
    con.exec(QStringLiteral("DELETE FROM doc_intake WHERE id NOT IN"
                            " (SELECT MIN(id) FROM doc_intake GROUP BY doc_table, label, sha256)"));
    con.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_doc_intake_key ON doc_intake(doc_table, label, sha256)"));
}

void lay_schema(sql::Database& con, const QString& schema) {
    con.exec(schema);
    apply_package_schema(con);
    add_package_indexes(con);
    run_migrations(con);
    keep_statement_ids(con);
    key_document_digests(con);
}

}  // namespace

void add_package_indexes(sql::Database& con) {
    for (const auto& [table, ddl] : kPackageIndexes) {
        try {
            if (con.has_table(QString::fromLatin1(table))) con.exec(QString::fromLatin1(ddl));
        } catch (const sql::Error&) {
        }
    }
}

sql::Database connect(const QString& path) {
    return sql::Database::open(path, sql::OpenMode::ReadWriteCreate, true);
}

QString client_file_problem(const QString& path, const TaskControl* control) {
    const QFileInfo fi(path);
    if (!fi.exists() && !fi.isSymLink()) return {};  // a new client file
    if (const QString why = not_regular_reason(path); !why.isEmpty())
        return QStringLiteral("顧客ファイルとして開けません（%1）。").arg(why);
    if (fi.size() == 0)
        return QStringLiteral("顧客ファイルが空です（0バイト）。コピーや同期が途中で失敗した可能性があります。"
                              "元のファイルを確かめてください。");
    if (read_only_file(path))
        return QStringLiteral("顧客ファイルが読み取り専用のため開けません。ファイルとフォルダの書き込み権限を確かめてください。");
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("顧客ファイルを読み込めません（%1）。").arg(f.errorString());
        if (f.read(16) != QByteArray("SQLite format 3\0", 16))
            return QStringLiteral("顧客ファイルではありません（データベースのファイルではないか、壊れています）。");
    }
    try {
        // Read-write without create: a journal a crash left is rolled back as at any open.
        sql::Database db = sql::Database::open(path, sql::OpenMode::ReadWrite, false);
        const FileLayout layout = read_layout(db);
        if (layout.ours && layout.version > CLIENT_SCHEMA_VERSION) return newer_version_text();
        // Every page read once: a page zeroed or cut by a failed copy or sync
        // would otherwise show only when some later read or export meets it.
        // Not again for the very file found whole before, unwritten since.
        const QString key = fi.absoluteFilePath();
        const qint64 began = now_ns();
        const std::optional<PagesStamp> before = pages_stamp(path);
        if (before && known_whole(key, *before)) return {};
        QStringList faults;
        {
            const InterruptOnCancel stop(db, control);
            for (const QVariantMap& r : db.query(QStringLiteral("PRAGMA quick_check(3)")))
                faults << r.value(r.keys().value(0)).toString();
        }
        const bool whole = faults == QStringList{QStringLiteral("ok")};
        remember_whole(key, before, began, whole);
        if (!whole) return damaged_text(faults.join(QStringLiteral(" / ")));
    } catch (const sql::Error& e) {
        if (control && control->cancelled()) throw TaskCancelled{};
        return damaged_text(e.message());
    }
    return {};
}

sql::Database lay_client_schema(const QString& path, bool checked) {
    if (const QString why = checked ? QString() : client_file_problem(path); !why.isEmpty()) throw sql::Error(why);
    // Read before opening, so a missing schema leaves no empty file behind.
    const QString schema = main_schema_text();
    sql::Database con = connect(path);
    sql::Transaction tx(con);
    // Checked again inside the write transaction: no other program changes it now.
    const FileLayout layout = read_layout(con);
    if (layout.ours && layout.version > CLIENT_SCHEMA_VERSION) throw sql::Error(newer_version_text());
    lay_schema(con, schema);
    seed_kamoku(con);
    seed_zei(con);
    // A file taken over from another program gets our version whatever it held.
    if (!layout.ours || layout.version < CLIENT_SCHEMA_VERSION)
        con.exec(QStringLiteral("PRAGMA user_version = %1").arg(CLIENT_SCHEMA_VERSION));
    tx.commit();
    return con;
}

sql::Database init_db(const QString& path, bool other_holder, QList<ExportWriter>* running) {
    sql::Database con = lay_client_schema(path);
    // An export a kill cut short is finished or undone before anyone reads the lines.
    const QList<ExportWriter> left = settle_pending_exports_logged(con, other_holder);
    if (running) *running << left;
    return con;
}

void create_schema(sql::Database& con) {
    const QString schema = main_schema_text();
    sql::Transaction tx(con);
    lay_schema(con, schema);
    tx.commit();
}

bool is_foreign_database(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0) return false;
    try {
        sql::Database db = sql::Database::open(path, sql::OpenMode::ReadOnly, false);
        int tables = 0;
        bool ours = false;
        sql::Statement st = db.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
        while (st.step()) {
            ++tables;
            const QString name = st.text("name");
            if (name == "receipt" || name == "mst_kamoku" || name == "conv_shiwake") ours = true;
        }
        return tables > 0 && !ours;
    } catch (...) {
        return false;
    }
}

}  // namespace orvane
