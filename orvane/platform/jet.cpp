#include "orvane/platform/jet.h"

#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <mutex>

extern "C" {
#include <mdbtools.h>
}

namespace orvane::jet {

int MdbtoolsBackend::export_timeout_ms = 30000;
int MdbtoolsBackend::tables_timeout_ms = 10000;

QString find_cmd_or_empty(const QString& name) {
    const QString on_path = QStandardPaths::findExecutable(name);
    if (!on_path.isEmpty()) return name;
    for (const QString& dir : {QStringLiteral("/usr/local/bin/"), QStringLiteral("/opt/homebrew/bin/")}) {
        const QFileInfo fi(dir + name);
        if (fi.isFile() && fi.isExecutable()) return fi.filePath();
    }
    return {};
}

QString find_cmd(const QString& name) {
    const QString found = find_cmd_or_empty(name);
    if (found.isEmpty())
        throw BackendError(QStringLiteral("%1 が見つかりません。\nMac: brew install mdbtools\nLinux: sudo apt install mdbtools").arg(name),
                           true);
    return found;
}

MdbtoolsBackend::MdbtoolsBackend(const QString& path) : path_(path) {
    export_cmd_ = find_cmd(QStringLiteral("mdb-export"));
    tables_cmd_ = find_cmd(QStringLiteral("mdb-tables"));
}

namespace {

// Runs the program with its arguments; nullopt on a start failure, a
// time-out or (when `need_zero`) a non-zero exit.
std::optional<QByteArray> run(const QString& program, const QStringList& args, int timeout_ms, bool need_zero) {
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args, QIODevice::ReadOnly);
    if (!p.waitForStarted(timeout_ms)) return std::nullopt;
    p.closeWriteChannel();
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    if (need_zero && (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)) return std::nullopt;
    return p.readAllStandardOutput();
}

}  // namespace

Rows rows_from_csv(const QString& text) {
    Rows rows;
    QStringList header;
    bool first = true;
    csv::for_each_record(text, QLatin1Char(','), [&](csv::Record& rec) {
        if (first) {
            for (auto& f : rec) header << f;
            first = false;
            return;
        }
        if (rec.size() == 1 && rec[0].isEmpty()) return;  // blank line
        Row row;
        for (int i = 0; i < header.size(); ++i) row.insert(header[i], i < int(rec.size()) ? rec[i] : QString());
        rows.append(std::move(row));
    });
    return rows;
}

Rows decode_export_output(const QByteArray& bytes) {
    if (auto utf8 = decode_utf8_strict(bytes)) {
        Rows r = rows_from_csv(*utf8);
        if (!r.isEmpty()) return r;
    }
    if (auto sjis = cp932::decode_strict(bytes)) {
        Rows r = rows_from_csv(*sjis);
        if (!r.isEmpty()) return r;
    }
    return rows_from_csv(QString::fromLatin1(bytes));
}

Rows MdbtoolsBackend::read_table(const QString& table) {
    const auto out = run(export_cmd_, {QStringLiteral("-d"), QStringLiteral(","), QStringLiteral("-q"), QStringLiteral("\""), path_, table},
                         export_timeout_ms, true);
    if (!out) return {};
    return decode_export_output(*out);
}

QStringList MdbtoolsBackend::list_tables() {
    const auto out = run(tables_cmd_, {path_}, tables_timeout_ms, false);
    if (!out) return {};
    return QString::fromLocal8Bit(*out).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// ---- libmdb

namespace {
// libmdb keeps global state in its iconv and date set-up; one file at a time.
std::mutex& mdb_mutex() {
    static std::mutex m;
    return m;
}

QString whole_float_text(const QString& s) {
    bool ok = false;
    const double d = s.toDouble(&ok);
    if (ok && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return QString::number(qint64(d));
    return s;
}
}  // namespace

struct JetFile::Impl {
    MdbHandle* mdb = nullptr;
    QString path;
};

JetFile::JetFile(const QString& path) : d_(std::make_unique<Impl>()) {
    d_->path = path;
    std::lock_guard lock(mdb_mutex());
    const QFileInfo fi(path);
    if (!fi.isFile()) throw std::runtime_error(QStringLiteral("ファイルが見つかりません: %1").arg(path).toStdString());
    d_->mdb = mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS);
    if (!d_->mdb) throw std::runtime_error(QStringLiteral("Access/Jet ファイルとして開けません: %1").arg(path).toStdString());
    if (!mdb_read_catalog(d_->mdb, MDB_ANY)) {
        mdb_close(d_->mdb);
        d_->mdb = nullptr;
        throw std::runtime_error(QStringLiteral("Access/Jet ファイルの目録を読めません: %1").arg(path).toStdString());
    }
}

JetFile::~JetFile() {
    std::lock_guard lock(mdb_mutex());
    if (d_->mdb) mdb_close(d_->mdb);
}

QStringList JetFile::table_names() const {
    std::lock_guard lock(mdb_mutex());
    QStringList names;
    if (!d_->mdb || !d_->mdb->catalog) return names;
    for (guint i = 0; i < d_->mdb->catalog->len; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(d_->mdb->catalog, i));
        if (e->object_type == MDB_TABLE && mdb_is_user_table(e)) names << QString::fromUtf8(e->object_name);
    }
    return names;
}

std::pair<QStringList, std::vector<QStringList>> JetFile::read_columns(const QString& table) const {
    std::lock_guard lock(mdb_mutex());
    if (!d_->mdb) throw std::runtime_error("closed");
    QByteArray name = table.toUtf8();
    MdbTableDef* t = mdb_read_table_by_name(d_->mdb, name.data(), MDB_TABLE);
    if (!t) throw std::runtime_error(QStringLiteral("テーブルがありません: %1").arg(table).toStdString());
    struct Free {
        MdbTableDef* t;
        ~Free() { mdb_free_tabledef(t); }
    } guard{t};
    mdb_read_columns(t);
    mdb_rewind_table(t);
    const int n = int(t->num_cols);
    QStringList cols;
    std::vector<QByteArray> bufs(n);
    std::vector<int> lens(n, 0);
    std::vector<int> types(n, 0);
    for (int i = 0; i < n; ++i) {
        auto* c = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
        cols << QString::fromUtf8(c->name);
        types[i] = c->col_type;
        bufs[i] = QByteArray(MDB_BIND_SIZE + 1, '\0');
        if (c->col_type != MDB_OLE) mdb_bind_column(t, i + 1, bufs[i].data(), &lens[i]);
    }
    std::vector<QStringList> rows;
    while (mdb_fetch_row(t)) {
        QStringList vals;
        vals.reserve(n);
        for (int i = 0; i < n; ++i) {
            if (types[i] == MDB_OLE || lens[i] <= 0) {
                vals << QString();
                continue;
            }
            QString v = QString::fromUtf8(bufs[i].constData(), qstrnlen(bufs[i].constData(), MDB_BIND_SIZE));
            if (types[i] == MDB_FLOAT || types[i] == MDB_DOUBLE || types[i] == MDB_NUMERIC) v = whole_float_text(v);
            vals << v;
        }
        rows.push_back(std::move(vals));
    }
    return {cols, std::move(rows)};
}

Rows JetFile::read_table(const QString& table) const {
    try {
        auto [cols, values] = read_columns(table);
        Rows out;
        out.reserve(qsizetype(values.size()));
        for (const QStringList& v : values) {
            Row r;
            for (int i = 0; i < cols.size(); ++i) r.insert(cols[i], i < v.size() ? v[i] : QString());
            out.append(std::move(r));
        }
        return out;
    } catch (...) {
        return {};
    }
}

}  // namespace orvane::jet
