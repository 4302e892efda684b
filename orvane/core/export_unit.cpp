#include "orvane/core/export_unit.h"

#include "orvane/core/client_guard.h"
#include "orvane/core/office_access.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/error_log.h"
#include "orvane/platform/file_errors.h"
#include "orvane/platform/json_util.h"
#include "orvane/platform/process_start.h"
#include "orvane/platform/prompts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace orvane {

namespace {

std::atomic<ExportStopHook> g_stop_hook{nullptr};

void stop_point(const char* stage) {
    if (ExportStopHook h = g_stop_hook.load()) h(stage);
}

const char* const kCreate =
    "CREATE TABLE IF NOT EXISTS export_pending ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " path TEXT NOT NULL,"
    " part_path TEXT NOT NULL,"
    " size INTEGER NOT NULL DEFAULT 0,"
    " state TEXT NOT NULL DEFAULT 'writing',"
    " created_at TEXT,"
    " writer_pc TEXT NOT NULL DEFAULT '',"
    " writer_user TEXT NOT NULL DEFAULT '',"
    " writer_pid INTEGER NOT NULL DEFAULT 0,"
    " kind TEXT NOT NULL DEFAULT '',"
    " writer_start INTEGER NOT NULL DEFAULT 0,"
    " writer_id TEXT NOT NULL DEFAULT '')";

// The writer's columns came after the table: added to a table made without them.
const char* const kWriterColumns[][2] = {
    {"writer_pc", "TEXT NOT NULL DEFAULT ''"},
    {"writer_user", "TEXT NOT NULL DEFAULT ''"},
    {"writer_pid", "INTEGER NOT NULL DEFAULT 0"},
    {"kind", "TEXT NOT NULL DEFAULT ''"},
    {"writer_start", "INTEGER NOT NULL DEFAULT 0"},
    {"writer_id", "TEXT NOT NULL DEFAULT ''"},
};

const char* const kTimeFormat = "yyyy-MM-dd HH:mm:ss";

// The exports of the record beside the client that this client file made: a
// file put back from a backup knows fewer than the record holds.
const char* const kCreateSerial = "CREATE TABLE IF NOT EXISTS export_serial (serial INTEGER PRIMARY KEY)";

void ensure_table(sql::Database& con) {
    con.exec(QString::fromLatin1(kCreate));
    con.exec(QString::fromLatin1(kCreateSerial));
    const QStringList cols = con.columns(QStringLiteral("export_pending"));
    for (const auto& [name, decl] : kWriterColumns)
        if (!cols.contains(QLatin1String(name), Qt::CaseInsensitive))
            con.exec(QStringLiteral("ALTER TABLE export_pending ADD COLUMN %1 %2")
                         .arg(QLatin1String(name), QLatin1String(decl)));
}

ExportWriter writer_of(const QVariantMap& row) {
    return {row.value("writer_pc").toString(), row.value("writer_user").toString(),
            row.value("writer_pid").toLongLong(), row.value("created_at").toString(),
            row.value("writer_start").toLongLong(), row.value("writer_id").toString()};
}

// False only when the writer is known to be gone: a process of this PC that
// has ended, or whose id now belongs to another process (or this one), a
// start more than a day ago (no export runs that long), or no writer at all
// (an older version's row, a leftover as before).
bool writer_may_run(const ExportWriter& w) {
    if (w.pc.isEmpty()) return false;
    const QDateTime start = QDateTime::fromString(w.started_at, QString::fromLatin1(kTimeFormat));
    if (!start.isValid() || start < clock().now().toLocalTime().addDays(-1)) return false;
    return held_by_other(LockHolder{w.pc, w.started_at, w.user, w.pid, w.start, w.id});
}

// "PC-B の tanaka、2025-06-01 10:00:00 開始"
QString describe(const ExportWriter& w) {
    QString who = holder_pc_label(w.pc, w.id);
    if (!w.user.isEmpty()) who += QStringLiteral(" の ") + w.user;
    if (!w.started_at.isEmpty()) who += QStringLiteral("、%1 開始").arg(w.started_at);
    return who;
}

// What an export of that kind writes, for the messages.
QString kind_label(const QString& kind) {
    static const struct {
        const char* kind;
        const char* label;
    } labels[] = {{export_kind::RECEIPT, "領収書"},     {export_kind::PASSBOOK, "通帳"},
                  {export_kind::CARD, "クレジットカード"}, {export_kind::INVOICE, "請求書"},
                  {export_kind::PAYROLL, "給与"},       {export_kind::PACKAGE, "Excel/CSV仕訳"}};
    for (const auto& l : labels)
        if (kind == QLatin1String(l.kind)) return QString::fromUtf8(l.label);
    return QString();
}

QString busy_text(const ExportWriter& other) {
    return QStringLiteral("この顧客の弥生CSV出力が別の画面で実行中です（%1）。終わってからもう一度出力してください。")
        .arg(describe(other));
}

// Replaces target by source in one step (an existing target included).
bool replace_file(const QString& source, const QString& target) {
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t*>(source.utf16()),
                       reinterpret_cast<const wchar_t*>(target.utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0;
#endif
}

// Finishes or undoes one pending export as an opening does: marked lines get
// their file under its final name; an export cut short before its marks
// loses its part file, its lines untouched. False when the row must stay
// (the rename failed: tried again at the next open).
bool settle_row(sql::Database& con, const QVariantMap& r, QStringList& notes) {
    const qint64 id = r.value("id").toLongLong();
    const QString path = r.value("path").toString();
    const QString part = r.value("part_path").toString();
    const qint64 size = r.value("size").toLongLong();
    if (r.value("state").toString() == QLatin1String("marked")) {
        const QFileInfo pi(part);
        if (pi.exists() && pi.size() == size) {
            if (!replace_file(part, path)) {
                notes << QStringLiteral("前回の弥生CSV出力を完了できませんでした: %1").arg(path);
                return false;
            }
            notes << QStringLiteral("前回中断した弥生CSV出力を完了しました: %1").arg(path);
        } else if (!(QFileInfo(path).exists() && QFileInfo(path).size() == size)) {
            notes << QStringLiteral("前回の弥生CSV出力のファイルが見つかりません: %1").arg(path);
        }
    } else {
        if (!part.isEmpty()) QFile::remove(part);
        notes << QStringLiteral("前回中断した弥生CSV出力を取り消しました: %1").arg(path);
    }
    con.execute(QStringLiteral("DELETE FROM export_pending WHERE id = ?"), {id});
    return true;
}

// ---- the record of a client's exports

constexpr quint64 kFnvBasis = 1469598103934665603ull;
constexpr quint64 kFnvPrime = 1099511628211ull;
constexpr qint64 kMaxRecordBytes = 512ll * 1024 * 1024;

// Each row of a Yayoi file as the record knows it: a digest of its fields
// but the voucher number, which every export gives anew. Fed in blocks cut
// anywhere: a quote that ends a block is read with the byte after it.
class RowDigest {
public:
    void feed(const char* p, qsizetype n) {
        quint64 h = h_;
        int field = field_;
        bool quoted = quoted_, any = any_;
        const auto mix = [&h](char c) {
            h ^= quint8(c);
            h *= kFnvPrime;
        };
        qsizetype i = 0;
        if (quote_ && n > 0) {  // the quote that ended the block before
            quote_ = false;
            if (p[0] == '"') {  // doubled: one quote of the text
                if (field != 1) mix('"');
                i = 1;
            } else {
                quoted = false;  // it closed the field
            }
        }
        for (; i < n; ++i) {
            const char c = p[i];
            if (quoted) {
                if (c == '"') {
                    if (i + 1 == n) {
                        quote_ = true;  // the next block tells
                        continue;
                    }
                    if (p[i + 1] == '"') {
                        ++i;
                    } else {
                        quoted = false;
                        continue;
                    }
                }
                if (field != 1) mix(c);
                continue;
            }
            if (c == '"') {
                quoted = any = true;
                continue;
            }
            if (c == ',') {
                mix('\0');
                ++field;
                continue;
            }
            if (c == '\r' || c == '\n') {
                if (any) keys_ << h;
                h = kFnvBasis;
                field = 0;
                any = false;
                continue;
            }
            any = true;
            if (field != 1) mix(c);
        }
        h_ = h;
        field_ = field;
        quoted_ = quoted;
        any_ = any;
    }
    // The keys of every row, the last one's without its line end included.
    QList<quint64> finish() {
        if (any_) keys_ << h_;
        h_ = kFnvBasis;
        field_ = 0;
        quoted_ = any_ = quote_ = false;
        return std::move(keys_);
    }

private:
    QList<quint64> keys_;
    quint64 h_ = kFnvBasis;
    int field_ = 0;
    bool quoted_ = false, any_ = false;
    bool quote_ = false;  // a quote inside a quoted field, not yet known to close it
};

struct RecordedExport {
    qint64 serial = 0;
    QString at;
    QString file;
    QByteArray keys;  // 8 bytes a row
};

QList<RecordedExport> read_record(const QString& db_path) {
    QList<RecordedExport> out;
    const QString path = export_record_path(db_path);
    if (path.isEmpty()) return out;
    QFile f(path);
    if (f.size() > kMaxRecordBytes || !f.open(QIODevice::ReadOnly)) return out;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.isEmpty()) continue;
        try {
            const json::ordered j = json::parse(line);
            if (!j.is_object()) continue;
            RecordedExport r{qint64(json::get_number(j, "serial")), json::get_string(j, "at"),
                             json::get_string(j, "file"), QByteArray::fromBase64(json::get_string(j, "keys").toLatin1())};
            if (!r.keys.isEmpty()) out << r;
        } catch (...) {
            // A damaged line is passed over; the others still count.
        }
    }
    return out;
}

// A question from any thread, put on the window's thread.
bool ask_on_window_thread(const QString& title, const QString& text) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return prompts().question(nullptr, title, text, false);
    bool yes = false;
    QMetaObject::invokeMethod(
        app, [&] { yes = prompts().question(nullptr, title, text, false); }, Qt::BlockingQueuedConnection);
    return yes;
}

QSet<qint64> known_serials(sql::Database& con) {
    QSet<qint64> out;
    if (!con.has_table(QStringLiteral("export_serial"))) return out;
    for (const QVariantMap& r : con.query(QStringLiteral("SELECT serial FROM export_serial")))
        out.insert(r.value("serial").toLongLong());
    return out;
}

}  // namespace

// The file's row keys, digested on a thread of their own while the blocks
// are written (one pass over the whole file, some 20 ms at 100,000 rows);
// in line when no thread can be had.
class RowKeysBeside {
public:
    RowKeysBeside() {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~RowKeysBeside() { stop(); }
    void feed(const QByteArray& block) {
        if (!thread_.joinable()) {
            digest_.feed(block.constData(), block.size());
            return;
        }
        {
            const std::lock_guard lock(m_);
            queue_.push_back(block);
        }
        cv_.notify_one();
    }
    // Every row's key, once the blocks fed are digested; throws what the digest met.
    QList<quint64> finish() {
        stop();
        if (error_) std::rethrow_exception(error_);
        return digest_.finish();
    }

private:
    void stop() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard lock(m_);
            closed_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    void run() {
        for (;;) {
            QByteArray block;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) return;
                block = std::move(queue_.front());
                queue_.pop_front();
            }
            if (error_) continue;  // the rest is only let go
            try {
                digest_.feed(block.constData(), block.size());
            } catch (...) {
                error_ = std::current_exception();
            }
        }
    }

    RowDigest digest_;
    std::exception_ptr error_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<QByteArray> queue_;
    bool closed_ = false;
    std::thread thread_;
};

namespace {

using RowKeys = std::function<const QList<quint64>&()>;

// Rows of this file that exports the client file no longer knows of wrote
// (the file was put back from an older copy, so they are unwritten again):
// asked first. Gives the serial this export takes.
qint64 ask_if_written_before(sql::Database& con, const QString& target, const RowKeys& row_keys_of) {
    const QSet<qint64> known = known_serials(con);
    QList<RecordedExport> record = read_record(con.path());
    qint64 top = 0;
    for (qint64 k : known) top = qMax(top, k);
    for (const RecordedExport& r : record) top = qMax(top, r.serial);
    record.removeIf([&known](const RecordedExport& r) { return known.contains(r.serial); });
    if (record.isEmpty()) return top + 1;
    const QList<quint64>& keys = row_keys_of();
    const QSet<quint64> mine(keys.begin(), keys.end());
    QSet<quint64> again;
    QStringList files;
    for (const RecordedExport& r : record) {
        bool hit = false;
        for (qsizetype i = 0; i + 8 <= r.keys.size(); i += 8) {
            quint64 k = 0;
            memcpy(&k, r.keys.constData() + i, 8);
            if (mine.contains(k)) {
                again.insert(k);
                hit = true;
            }
        }
        if (hit && files.size() < 2)
            files << QStringLiteral("%1 に出力した「%2」").arg(r.at, QFileInfo(r.file).fileName());
    }
    if (again.isEmpty()) return top + 1;
    int rows = 0;
    for (quint64 k : keys) rows += again.contains(k) ? 1 : 0;
    const QString text =
        QStringLiteral("この出力の %1 行は、%2にも書き出しています。\n"
                       "顧客ファイルが以前の状態に戻された（同期や復元）ため、出力済みの行がまた出力待ちになっている可能性があります。\n\n"
                       "このまま出力すると、弥生会計に二重に取り込まれるおそれがあります。それでも出力しますか？")
            .arg(rows)
            .arg(files.join(QStringLiteral("、")));
    if (!ask_on_window_thread(QStringLiteral("弥生CSV出力"), text))
        throw ExportRefused(target, QStringLiteral("出力を取り消しました（ファイルは作成せず、行も出力済みにしていません）。"));
    return top + 1;
}

void record_export(const QString& db_path, qint64 serial, const QString& target, const QList<quint64>& keys) {
    const QString path = export_record_path(db_path);
    if (path.isEmpty() || keys.isEmpty()) return;
    json::ordered j = json::ordered::object();
    j["serial"] = serial;
    j["at"] = json::to_std(clock().now().toLocalTime().toString(QString::fromLatin1(kTimeFormat)));
    j["file"] = json::to_std(target);
    j["rows"] = qint64(keys.size());
    j["keys"] = "";
    // The keys are spliced in as base64 in blocks: at a million rows one
    // whole copy of them as JSON text would be some 60 MB more at once.
    QByteArray head = json::dump_compact(j).toUtf8();
    head.chop(2);  // the empty keys' closing quote and brace
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(keys.constData()), keys.size() * 8);
    constexpr qsizetype kBlock = 3 * 64 * 1024;  // a multiple of 3: no padding inside the text
    QFile f(path);
    bool ok = f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(head) >= 0;
    for (qsizetype i = 0; ok && i < raw.size(); i += kBlock) ok = f.write(raw.mid(i, kBlock).toBase64()) >= 0;
    if (!ok || f.write("\"}\n") < 0 || !f.flush())
        append_error_report(QStringLiteral("出力の記録を書き込めませんでした: %1（%2）").arg(f.fileName(), f.errorString()));
}

}  // namespace

QString export_record_path(const QString& db_path) {
    if (db_path.isEmpty() || db_path == u":memory:" || db_path.startsWith(u"file:")) return {};
    return db_path + QStringLiteral(".exports");
}

void set_export_stop_hook(ExportStopHook hook) { g_stop_hook.store(hook); }

ExportRefused::ExportRefused(const QString& path, const QString& text, const std::optional<ExportWriter>& b,
                             const QString& client)
    : YayoiWriteError(path, text, text.toStdString()), blocker(b), db_path(client) {}

EditRefused::EditRefused(const QString& t, const std::optional<ExportWriter>& b, const QString& client)
    : std::runtime_error(t.toStdString()), text(t), blocker(b), db_path(client) {}

bool offer_to_settle(QWidget* parent, const QString& db_path, const QString& first, const ExportWriter& w) {
    const QString title = QString::fromUtf8(REFUSAL_TITLE);
    const QString question = first.isEmpty() ? settle_offer_text(w) : first + QStringLiteral("\n\n") + settle_offer_text(w);
    if (!prompts().question(parent, title, question, false)) return false;
    QStringList notes;
    try {
        sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
        notes = settle_exports_of(con, w);
    } catch (const std::exception& e) {
        notes << QStringLiteral("顧客ファイルを開けませんでした: %1").arg(QString::fromUtf8(e.what()));
    }
    if (notes.isEmpty()) notes << QStringLiteral("片付ける出力は残っていませんでした。");
    prompts().information(parent, title, QStringLiteral("残っていた出力を片付けました。\n") + notes.join(QLatin1Char('\n')));
    return true;
}

namespace {
// Of another PC whether it still exports cannot be asked: the user may settle it.
void _show_refusal(QWidget* parent, const QString& text, const std::optional<ExportWriter>& blocker,
                   const QString& db_path) {
    if (blocker && only_the_user_can_tell(*blocker) && !db_path.isEmpty())
        offer_to_settle(parent, db_path, text, *blocker);
    else
        prompts().warning(parent, QString::fromUtf8(REFUSAL_TITLE), text);
}
}  // namespace

void show_refusal(QWidget* parent, const EditRefused& e) { _show_refusal(parent, e.text, e.blocker, e.db_path); }

void show_refusal(QWidget* parent, const ExportRefused& e) { _show_refusal(parent, e.error, e.blocker, e.db_path); }

bool show_if_refused(QWidget* parent, const std::exception& e) {
    // The window tells it, with what follows (the client opened again).
    if (const auto* lost = dynamic_cast<const ClientLost*>(&e)) {
        client_guard::tell_refused(*lost);
        return true;
    }
    if (const auto* edit = dynamic_cast<const EditRefused*>(&e)) {
        show_refusal(parent, *edit);
        return true;
    }
    if (const auto* ex = dynamic_cast<const ExportRefused*>(&e)) {
        show_refusal(parent, *ex);
        return true;
    }
    return false;
}

ExportUnit::ExportUnit(sql::Database& con, const QString& path, const char* kind,
                       const std::function<void(sql::Database&)>& read)
    : con_(con), path_(path.isNull() ? QStringLiteral("") : path) {
    // The pending row names its writer and the part file, so a part file
    // never exists unrecorded; and it is written in the transaction that
    // reads the lines, so no other export reads them too and no edit of
    // them lands between the read and the marks.
    sql::Transaction tx(con_, true);
    ensure_table(con_);
    const QList<QVariantMap> rows = con_.query(QStringLiteral("SELECT * FROM export_pending ORDER BY id"));
    for (const QVariantMap& r : rows) {
        const ExportWriter other = writer_of(r);
        if (writer_may_run(other)) throw ExportRefused(path_, busy_text(other), other, con_.path());
    }
    // What a writer that is gone left is settled first, as an opening would:
    // its marked lines get their file now, not at some later opening.
    QStringList notes;
    for (const QVariantMap& r : rows) settle_row(con_, r, notes);
    for (const QString& note : notes) append_error_report(note);
    con_.execute(QStringLiteral("INSERT INTO export_pending (path, part_path, size, state, created_at, "
                                "writer_pc, writer_user, writer_pid, kind, writer_start, writer_id) "
                                "VALUES (?, '', 0, 'writing', ?, ?, ?, ?, ?, ?, ?)"),
                 {path_, clock().now().toLocalTime().toString(QString::fromLatin1(kTimeFormat)), pc_name(),
                  os_user_name(), qint64(QCoreApplication::applicationPid()), QString::fromLatin1(kind),
                  own_process_start(), pc_id()});
    id_ = con_.last_insert_id();
    // The name holds the row's id, so it is set in the same commit.
    // A unit without a path (marks only) has no part file.
    part_ = path_.isEmpty() ? QStringLiteral("") : path_ + QStringLiteral(".%1.part").arg(id_);
    con_.execute(QStringLiteral("UPDATE export_pending SET part_path = ? WHERE id = ?"), {part_, id_});
    if (read) read(con_);
    tx.commit();
    stop_point("claimed");
}

ExportUnit::~ExportUnit() {
    if (!done_) forget();
}

void ExportUnit::forget() {
    done_ = true;
    part_file_.reset();  // closed before it goes
    keys_.reset();
    if (!part_.isEmpty()) QFile::remove(part_);
    // Also once another PC took the client over: the claim would stand in its way.
    const client_guard::OwnCleanup own;
    try {
        con_.execute(QStringLiteral("DELETE FROM export_pending WHERE id = ?"), {id_});
    } catch (...) {
        // A row left here is undone at the next open: its writer is gone by then.
    }
}

void ExportUnit::open_part() {
    if (part_file_) return;
    keys_ = std::make_unique<RowKeysBeside>();
    part_file_ = std::make_unique<QFile>(part_);
    if (!part_file_->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw YayoiWriteError(path_, part_file_->errorString());
}

void ExportUnit::write(const QByteArray& block) {
    open_part();
    // Told while the part file still takes its room on a full disk; the
    // unit's end removes it.
    if (part_file_->write(block) != block.size())
        throw YayoiWriteError(path_, write_error_text(*part_file_, part_, size_ + block.size()));
    size_ += block.size();
    keys_->feed(block);
}

void ExportUnit::commit(const QByteArray& bytes, const std::function<void(sql::Database&)>& mark) {
    try {
        write(bytes);
    } catch (...) {
        forget();
        throw;
    }
    commit_written(mark);
}

void ExportUnit::commit_written(const std::function<void(sql::Database&)>& mark) {
    qint64 serial = 0;
    QList<quint64> keys;
    std::exception_ptr keys_failed;
    const RowKeys keys_of = [&]() -> const QList<quint64>& {
        if (keys_failed) std::rethrow_exception(keys_failed);
        return keys;
    };
    try {
        // The whole part file on disk, flushed through to the device.
        open_part();
        bool ok = part_file_->flush();
#ifdef Q_OS_WIN
        ok = ok && _commit(part_file_->handle()) == 0;
#else
        ok = ok && ::fsync(part_file_->handle()) == 0;
#endif
        const QString error = ok ? QString() : write_error_text(*part_file_, part_, size_);
        part_file_.reset();
        if (!ok) throw YayoiWriteError(path_, error);
        try {
            keys = keys_->finish();
        } catch (...) {
            keys_failed = std::current_exception();
        }
        serial = ask_if_written_before(con_, path_, keys_of);
    } catch (...) {
        forget();
        throw;
    }
    stop_point("written");

    // The marks and the pending row's new state commit together, and only
    // while the part file and the row are still as this writer left them:
    // marks without the file would lose every line.
    try {
        sql::Transaction tx(con_, true);
        const QString state =
            con_.scalar(QStringLiteral("SELECT state FROM export_pending WHERE id = ?"), {id_}).toString();
        const QFileInfo pi(part_);
        if (state != QLatin1String("writing") || !pi.isFile() || pi.size() != size_)
            throw YayoiWriteError(path_, QStringLiteral("出力の途中で一時ファイルがなくなったため、出力を取り消しました。"
                                                        "行は出力前のままです。もう一度出力してください。"));
        mark(con_);
        con_.execute(QStringLiteral("UPDATE export_pending SET state = 'marked', size = ? WHERE id = ?"), {size_, id_});
        con_.execute(QStringLiteral("INSERT OR IGNORE INTO export_serial (serial) VALUES (?)"), {serial});
        tx.commit();
    } catch (...) {
        forget();
        throw;
    }
    done_ = true;
    stop_point("marked");

    // The file under its final name; the unit is complete.
    if (!replace_file(part_, path_)) {
        // Someone who took this export for a leftover may have completed it.
        const QFileInfo target(path_);
        if (QFileInfo::exists(part_) || !target.isFile() || target.size() != size_)
            // The lines are marked: the next open tries the rename again.
            throw YayoiWriteError(path_, QStringLiteral("一時ファイルを置き換えられません"));
    }
    try {
        record_export(con_.path(), serial, path_, keys_of());
    } catch (const std::exception& e) {
        append_error_report(QStringLiteral("出力の記録を書き込めませんでした: %1（%2）")
                                .arg(export_record_path(con_.path()), QString::fromLocal8Bit(e.what())));
    }
    try {
        con_.execute(QStringLiteral("DELETE FROM export_pending WHERE id = ?"), {id_});
    } catch (...) {
        // A row left here only repeats a finished rename at the next open.
    }
}

void ExportUnit::commit_marks(const std::function<void(sql::Database&)>& mark) {
    try {
        sql::Transaction tx(con_, true);
        mark(con_);
        tx.commit();
    } catch (...) {
        forget();
        throw;
    }
    forget();
}

void check_marked(const QString& path, qint64 changed, qint64 expected) {
    if (changed == expected) return;
    throw ExportRefused(path, QStringLiteral("出力中に別の画面でこの顧客の行が出力または変更されたため、この出力を取り消しました"
                                             "（ファイルは作成せず、行も出力済みにしていません）。"
                                             "内容を確かめてから、もう一度出力してください。"));
}

void commit_export(sql::Database& con, const QString& path, const QByteArray& bytes,
                   const std::function<void(sql::Database&)>& mark, const char* kind) {
    ExportUnit unit(con, path, kind);
    unit.commit(bytes, mark);
}

void refuse_edit_during_export(sql::Database& con, const char* kind) {
    if (!con.has_table(QStringLiteral("export_pending"))) return;
    const bool has_kind = con.columns(QStringLiteral("export_pending")).contains(QStringLiteral("kind"));
    for (const QVariantMap& r : con.query(QStringLiteral("SELECT * FROM export_pending ORDER BY id"))) {
        const QString of = has_kind ? r.value("kind").toString() : QString();
        // A row that names no kind may write anything.
        if (!of.isEmpty() && of != QLatin1String(kind)) continue;
        const ExportWriter w = writer_of(r);
        if (!writer_may_run(w)) continue;
        const QString label = kind_label(of);
        throw EditRefused(QStringLiteral("%1の弥生CSV出力が別の画面で実行中のため（%2）、この変更は保存していません。\n"
                                         "出力が終わってから、もう一度操作してください。")
                              .arg(label.isEmpty() ? QStringLiteral("この顧客") : QStringLiteral("この顧客の") + label,
                                   describe(w)),
                          w, con.path());
    }
}

void refuse_edit_during_export(const QString& db_path, const char* kind) {
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadOnly);
    refuse_edit_during_export(con, kind);
}

PendingExports settle_pending_exports(sql::Database& con, bool other_holder) {
    PendingExports out;
    QStringList& notes = out.notes;
    try {
        if (!con.has_table(QStringLiteral("export_pending"))) return out;
        // By name: a table of an older version lacks the writer's columns.
        const QList<QVariantMap> rows = con.query(QStringLiteral("SELECT * FROM export_pending ORDER BY id"));
        for (const QVariantMap& r : rows) {
            const ExportWriter writer = writer_of(r);
            if (other_holder || writer_may_run(writer)) {
                out.running << writer;
                continue;
            }
            settle_row(con, r, notes);
        }
    } catch (const std::exception& e) {
        notes << QStringLiteral("前回の弥生CSV出力を確認できませんでした: %1").arg(QString::fromUtf8(e.what()));
    }
    return out;
}

QList<ExportWriter> settle_pending_exports_logged(sql::Database& con, bool other_holder) {
    PendingExports pending = settle_pending_exports(con, other_holder);
    for (const QString& note : pending.notes) append_error_report(note);
    return pending.running;
}

QStringList finish_pending_exports(sql::Database& con) { return settle_pending_exports(con, false).notes; }

bool only_the_user_can_tell(const ExportWriter& w) { return !w.pc.isEmpty() && !is_this_pc(w.pc, w.id); }

QStringList settle_exports_of(sql::Database& con, const ExportWriter& writer) {
    QStringList notes;
    try {
        if (!con.has_table(QStringLiteral("export_pending"))) return notes;
        sql::Transaction tx(con, true);
        for (const QVariantMap& r : con.query(QStringLiteral("SELECT * FROM export_pending ORDER BY id")))
            if (writer_of(r) == writer) settle_row(con, r, notes);
        tx.commit();
    } catch (const std::exception& e) {
        notes << QStringLiteral("前回の弥生CSV出力を確認できませんでした: %1").arg(QString::fromUtf8(e.what()));
    }
    for (const QString& note : notes) append_error_report(note);
    return notes;
}

QString running_exports_text(const QList<ExportWriter>& running) {
    if (running.isEmpty()) return {};
    QStringList lines{QStringLiteral("この顧客では、別の画面で弥生CSV出力が実行中です。")};
    for (const ExportWriter& w : running) lines << QStringLiteral("・") + describe(w);
    lines << QStringLiteral("出力中の行はそのままにして開きました。出力はその画面が完了します。");
    return lines.join(QLatin1Char('\n'));
}

QString settle_offer_text(const ExportWriter& w) {
    QString who = holder_pc_label(w.pc, w.id);
    if (!w.user.isEmpty()) who += QStringLiteral(" の ") + w.user;
    return QStringLiteral("この顧客の弥生CSV出力が %1 で %2 から実行中のまま残っています。\n"
                          "%3 がもう出力していないこと（PCが止まった、プログラムを閉じたなど）を確かめてください。\n\n"
                          "確かめた場合は「はい」で、残った出力を今片付けます"
                          "（書き出しが済んでいればファイルを完成させ、途中なら取り消して行を出力前に戻します）。\n"
                          "片付けますか？")
        .arg(who, w.started_at, holder_pc_label(w.pc, w.id));
}

}  // namespace orvane
