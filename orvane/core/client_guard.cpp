#include "orvane/core/client_guard.h"

#include "orvane/core/office_access.h"
#include "orvane/platform/atomic_file.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/file_guard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <memory>

namespace orvane {

ClientLost::ClientLost(const QString& path, Why w, const QString& text) : sql::Error(text), db_path(path), why(w) {}

namespace client_guard {

namespace {

QString key(const QString& db_path) { return QFileInfo(db_path).absoluteFilePath(); }

struct Entry {
    int refs = 0;
    QString path;  // as the window gave it, for the texts
    FileId id;
    bool lock = false;           // the lock file named this program when it opened
    FileStamp lock_seen;         // the lock file as last found this program's
    std::optional<ClientLost> lost;  // a takeover or a replacement: stands until opened again
    bool missing_told = false;
    bool refused = false;       // a write met the file gone: its tell says nothing was written
    bool tell_pending = false;  // a tell is queued and not yet delivered
    std::shared_ptr<sql::Database> witness;  // holds the file as opened, also once replaced
};

thread_local int t_cleanup = 0;

QMutex g_mutex;
QHash<QString, Entry> g_entries;
QPointer<Notifier> g_notifier;
QTimer* g_timer = nullptr;
int g_interval_ms = 20000;

QString key(const QString& db_path);

// Queues the window's tell of e's loss, once until it is delivered (under the mutex).
void tell(Entry& e) {
    Notifier* n = g_notifier.data();
    if (!n || e.tell_pending) return;
    e.tell_pending = true;
    const QString db_path = e.path;
    QMetaObject::invokeMethod(
        n,
        [n, db_path] {
            {
                QMutexLocker lock(&g_mutex);
                const auto it = g_entries.find(key(db_path));
                if (it != g_entries.end()) it->tell_pending = false;
            }
            emit n->lost(db_path);
        },
        Qt::QueuedConnection);
}

class Guard : public sql::FileGuard {
public:
    bool opening(const QString& path) override {
        QMutexLocker lock(&g_mutex);
        const auto it = g_entries.find(path);
        if (it == g_entries.end()) return false;
        if (!file_id(path).valid) {
            ClientLost e(it->path, ClientLost::Why::Missing, missing_text(it->path));
            it->refused = true;
            // Told here when new only: reads open connections too.
            if (!it->missing_told) {
                it->missing_told = true;
                tell(*it);
                e.told = true;
            }
            throw e;
        }
        return true;
    }
    void writing(const QString& path, const FileId& opened) override { check(path, opened); }
};

Guard g_guard;

// The loss a write meets now, when there is one (under the mutex).
std::optional<ClientLost> find_loss(Entry& e, const FileId& opened, bool* standing) {
    *standing = false;
    if (e.lost) {
        *standing = true;
        // Told again, a takeover names the PC that holds the client now.
        if (e.lost->why == ClientLost::Why::TakenOver) {
            const std::optional<LockHolder> holder = lock_holder(e.path);
            if (holder && !is_own_lock(*holder))
                e.lost = ClientLost(e.path, ClientLost::Why::TakenOver,
                                    taken_over_text(holder_pc_label(holder->pc, holder->id), holder->at));
        }
        return e.lost;
    }
    const FileId now = file_id(e.path);
    if (!now.valid) return ClientLost(e.path, ClientLost::Why::Missing, missing_text(e.path, false));
    e.missing_told = false;
    e.refused = false;
    if (now != e.id) {
        *standing = true;
        return ClientLost(e.path, ClientLost::Why::Replaced, replaced_text(e.path, false));
    }
    // A connection made before the file was replaced (and the client opened again since).
    if (opened.valid && opened != e.id) return ClientLost(e.path, ClientLost::Why::Replaced, replaced_text(e.path, false));
    if (!e.lock) return std::nullopt;
    const QString lock_path = e.path + QStringLiteral(".lock");
    const FileStamp stamp = file_stamp(lock_path);
    if (stamp.id.valid && stamp == e.lock_seen) return std::nullopt;
    const std::optional<LockHolder> holder = lock_holder(e.path);
    if (holder && is_own_lock(*holder)) {
        e.lock_seen = stamp;
        return std::nullopt;
    }
    *standing = true;
    return holder ? ClientLost(e.path, ClientLost::Why::TakenOver,
                               taken_over_text(holder_pc_label(holder->pc, holder->id), holder->at))
                  : ClientLost(e.path, ClientLost::Why::TakenOver, taken_over_text(QString(), QString()));
}

// The loss as told to an operation it refused, or as found with none tried.
ClientLost as_tried(const ClientLost& l, bool tried) {
    ClientLost out = l;
    switch (l.why) {
    case ClientLost::Why::Replaced: out = ClientLost(l.db_path, l.why, replaced_text(l.db_path, tried)); break;
    case ClientLost::Why::Missing: out = ClientLost(l.db_path, l.why, missing_text(l.db_path, tried)); break;
    case ClientLost::Why::TakenOver: return out;
    }
    out.told = l.told;
    return out;
}

// The loss for e now. A new one is told; one that stands is told again at
// each write it refuses (the user tried to change something and is told why
// nothing was written), not at the timer's looks.
std::optional<ClientLost> look(Entry& e, const FileId& opened, bool writing) {
    const bool before = e.lost.has_value() || e.missing_told;
    bool standing = false;
    std::optional<ClientLost> found = find_loss(e, opened, &standing);
    if (!found) return found;
    // Only a refused write says it wrote nothing; one found by the timer stays as found.
    if (writing) {
        *found = as_tried(*found, true);
        e.refused = true;
    }
    if (standing) e.lost = found;
    if (found->why == ClientLost::Why::Missing) e.missing_told = true;
    if (writing || !before) {
        tell(e);
        found->told = true;
    }
    return found;
}

void ensure_started() {
    sql::set_file_guard(&g_guard);
    if (!g_notifier && QCoreApplication::instance()) {
        g_notifier = new Notifier;
        g_notifier->moveToThread(QCoreApplication::instance()->thread());
        g_timer = new QTimer(g_notifier.data());
        g_timer->setInterval(g_interval_ms);
        QObject::connect(g_timer, &QTimer::timeout, g_notifier.data(), [] { check_all(); });
        g_timer->start();
    }
}

}  // namespace

struct Opening::Saved {
    QString key;
    std::optional<Entry> before;
    bool done = false;
};

Opening::Opening(const QString& db_path, bool lock_written, bool reopening) : saved_(std::make_unique<Saved>()) {
    ensure_started();
    saved_->key = key(db_path);
    Entry fresh;
    fresh.path = db_path;
    // Opened outside the mutex: the opening passes the guard itself.
    try {
        fresh.witness = std::make_shared<sql::Database>(
            sql::Database::open(db_path, sql::OpenMode::ReadOnly, false));
    } catch (const std::exception&) {
    }
    fresh.id = file_id(db_path);
    fresh.lock = lock_written;
    if (lock_written) {
        fresh.lock_seen = file_stamp(db_path + QStringLiteral(".lock"));
        const std::optional<LockHolder> holder = lock_holder(db_path);
        fresh.lock = holder && is_own_lock(*holder);
    }
    QMutexLocker lock(&g_mutex);
    const auto it = g_entries.find(saved_->key);
    if (it != g_entries.end()) {
        saved_->before = *it;
        fresh.refs = it->refs + (reopening ? 0 : 1);
    } else {
        fresh.refs = 1;
    }
    g_entries.insert(saved_->key, fresh);
}

Opening::~Opening() {
    if (saved_->done) return;
    QMutexLocker lock(&g_mutex);
    if (saved_->before) g_entries.insert(saved_->key, *saved_->before);
    else g_entries.remove(saved_->key);
}

void Opening::done() { saved_->done = true; }

void forget(const QString& db_path) {
    std::shared_ptr<sql::Database> witness;
    QMutexLocker lock(&g_mutex);
    const auto it = g_entries.find(key(db_path));
    if (it == g_entries.end()) return;
    if (--it->refs > 0) return;
    witness = it->witness;  // closed after the mutex is let go
    g_entries.erase(it);
}

void check(const QString& db_path, const FileId& opened) {
    QMutexLocker lock(&g_mutex);
    const auto it = g_entries.find(key(db_path));
    if (it == g_entries.end()) return;
    if (t_cleanup > 0) {
        // A takeover lets the program remove its own claim; nothing is told for that.
        bool standing = false;
        const std::optional<ClientLost> lost = it->lost ? it->lost : find_loss(*it, opened, &standing);
        if (!lost || lost->why == ClientLost::Why::TakenOver) return;
    }
    if (std::optional<ClientLost> lost = look(*it, opened, true)) throw *lost;
}

OwnCleanup::OwnCleanup() { ++t_cleanup; }
OwnCleanup::~OwnCleanup() { --t_cleanup; }

void tell_refused(const ClientLost& lost) {
    if (lost.told) return;
    QMutexLocker lock(&g_mutex);
    const auto it = g_entries.find(key(lost.db_path));
    if (it != g_entries.end()) tell(*it);
}

std::optional<ClientLost> loss(const QString& db_path) {
    QMutexLocker lock(&g_mutex);
    const auto it = g_entries.find(key(db_path));
    if (it == g_entries.end()) return std::nullopt;
    if (it->lost) return it->lost;
    bool standing = false;
    std::optional<ClientLost> found = find_loss(*it, {}, &standing);
    if (found && it->refused) *found = as_tried(*found, true);
    return found;
}

Notifier* notifier() {
    ensure_started();
    return g_notifier.data();
}

void check_all() {
    QMutexLocker lock(&g_mutex);
    for (Entry& e : g_entries) look(e, {}, false);
}

void set_check_interval(int ms) {
    g_interval_ms = ms;
    if (g_timer) g_timer->setInterval(ms);
}

// ---- what the replaced file lacks

namespace {

struct Kind {
    const char* table;
    const char* label;
    const char* date;
    const char* name;
    const char* amount;
};

// What a screen shows of a client, in the order it is named.
const Kind kKinds[] = {
    {"receipt", "領収書", "receipt_date", "shop_name", "amount"},
    {"bank_statement", "通帳", "stmt_date", "src_name", nullptr},
    {"bank_line", "通帳の明細行", "txn_date", "description", "amount"},
    {"cc_statement", "カード明細", "stmt_date", "src_name", nullptr},
    {"cc_line", "カード明細の行", "use_date", "payee", "amount"},
    {"invoice", "請求書", "inv_date", "partner", "amount"},
    {"salary_statement", "賃金台帳", "pay_date", "src_name", nullptr},
    {"salary_line", "賃金台帳の行", nullptr, "emp_name", "net_pay"},
    {"conv_shiwake", "Excel/CSV仕訳", "shi_date", "tekiyo", "kingaku"},
    {"rawdata_file_hist", "Excel/CSVの取込履歴", "loaded_at", "filename", nullptr},
    {"output_hist", "弥生CSVの出力履歴", "output_at", "filename", "total_amount"},
    {"tekiyo_rule", "変換設定のルール", nullptr, "name", nullptr},
    {"pat_sheet", "取込パターン", nullptr, nullptr, nullptr},
    {"bank_account", "口座", nullptr, "name", nullptr},
    {"card_account", "カード", nullptr, "name", nullptr},
    {"mst_kamoku", "勘定科目", nullptr, nullptr, nullptr},
    {"mst_hojo_kamoku", "補助科目", nullptr, nullptr, nullptr},
    {"learn_kanjo", "学習した科目", nullptr, nullptr, nullptr},
    {"client_settings", "顧客設定", nullptr, nullptr, nullptr},
};

constexpr int kExamples = 3;
constexpr qsizetype kNameChars = 20;

quint64 fnv(quint64 h, QByteArrayView bytes) {
    for (char c : bytes) {
        h ^= quint8(c);
        h *= 1099511628211ull;
    }
    return h;
}

// Each row of a table by its rowid, as a digest of all its values.
QHash<qint64, quint64> rows_of(sql::Database& db, const char* table) {
    QHash<qint64, quint64> out;
    sql::Statement st = db.prepare(QStringLiteral("SELECT rowid AS _rid, * FROM %1").arg(QLatin1String(table)));
    const int n = st.column_count();
    while (st.step()) {
        quint64 h = 1469598103934665603ull;
        for (int i = 1; i < n; ++i) {
            h = fnv(h, st.is_null(i) ? QByteArrayView("\x01N") : st.utf8(i));
            h = fnv(h, QByteArrayView("\x00", 1));
        }
        out.insert(st.integer(0), h);
    }
    return out;
}

QString amount_text(double v) { return QLocale(QLocale::Japanese).toString(qint64(qRound64(v))); }

QString example(sql::Database& db, const Kind& k, qint64 rowid) {
    QStringList cols;
    for (const char* c : {k.date, k.name, k.amount})
        if (c) cols << QLatin1String(c);
    if (cols.isEmpty()) return {};
    const QStringList have = db.columns(QLatin1String(k.table));
    QStringList parts;
    const QVariantMap row =
        db.query(QStringLiteral("SELECT * FROM %1 WHERE rowid = ?").arg(QLatin1String(k.table)), {rowid}).value(0);
    for (const char* c : {k.date, k.name, k.amount}) {
        if (!c || !have.contains(QLatin1String(c))) continue;
        const QVariant v = row.value(QLatin1String(c));
        QString t = c == k.amount ? amount_text(v.toDouble()) + QStringLiteral("円") : v.toString().trimmed();
        // A file is named whole, or it names no file the user can find; a
        // long description is cut with a mark, so no cut reads as a name.
        const bool file_name = qstrcmp(c, "filename") == 0 || qstrcmp(c, "src_name") == 0;
        if (c == k.name && !file_name && t.size() > kNameChars) t = t.left(kNameChars - 1) + QChar(0x2026);
        if (!t.isEmpty()) parts << t;
    }
    return parts.join(QLatin1Char(' '));
}

}  // namespace

QString held_not_in_file(const QString& db_path) {
    std::shared_ptr<sql::Database> witness;
    {
        QMutexLocker lock(&g_mutex);
        const auto it = g_entries.find(key(db_path));
        if (it != g_entries.end()) witness = it->witness;
    }
    if (!witness || !witness->is_open()) return {};
    sql::Database now = sql::Database::open(db_path, sql::OpenMode::ReadOnly, false);
    QStringList lines;
    for (const Kind& k : kKinds) {
        const QString table = QLatin1String(k.table);
        if (!witness->has_table(table)) continue;
        const QHash<qint64, quint64> held = rows_of(*witness, k.table);
        // By what a row holds: a table keyed by its own column (client_settings)
        // gives a row saved again unchanged a new rowid; an id column is held too.
        QSet<quint64> there;
        if (now.has_table(table))
            for (const quint64 h : rows_of(now, k.table)) there.insert(h);
        QList<qint64> lacking;
        for (auto it = held.begin(); it != held.end(); ++it)
            if (!there.contains(it.value())) lacking << it.key();
        if (lacking.isEmpty()) continue;
        std::sort(lacking.begin(), lacking.end());
        QString line = QStringLiteral("・%1 %2件").arg(QString::fromUtf8(k.label)).arg(lacking.size());
        QStringList shown;
        for (int i = 0; i < lacking.size() && shown.size() < kExamples; ++i)
            if (const QString ex = example(*witness, k, lacking[i]); !ex.isEmpty()) shown << ex;
        if (!shown.isEmpty()) {
            line += QStringLiteral("（") + shown.join(QStringLiteral("、"));
            if (lacking.size() > shown.size()) line += QStringLiteral("、ほか");
            line += QStringLiteral("）");
        }
        lines << line;
    }
    if (lines.isEmpty()) return {};
    return QStringLiteral("この画面にあって新しいファイルにないもの（変更されたものを含む）:\n") + lines.join(QLatin1Char('\n'));
}

QString taken_over_text(const QString& pc, const QString& at) {
    const QString who = pc.isEmpty() ? QStringLiteral("別のPC") : pc;
    const QString when = at.isEmpty() ? QString() : QStringLiteral("（%1）").arg(at);
    return QStringLiteral("この顧客は %1 が引き継ぎました%2。このPCでは、これ以降この顧客に何も書き込みません。").arg(who, when);
}

QString replaced_text(const QString& db_path, bool tried) {
    return QStringLiteral("顧客ファイル「%1」がこのプログラムの外で置き換えられました（同期ソフトによる置き換えや、"
                          "バックアップからの復元など）。%2")
        .arg(QFileInfo(db_path).fileName(), tried ? QStringLiteral("この操作は書き込んでいません。") : QString());
}

QString missing_text(const QString& db_path, bool tried) {
    return QStringLiteral("顧客ファイル「%1」が見つかりません（移動、名前の変更または削除）。"
                          "%2ほかの場所に新しく作ることもしません。\n%3")
        .arg(QFileInfo(db_path).fileName(), tried ? QStringLiteral("この操作は書き込んでいません。") : QString(),
             QDir::toNativeSeparators(db_path));
}

}  // namespace client_guard
}  // namespace orvane
