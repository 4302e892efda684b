/*
 * Turns a table of a database file into rows by running a child program and parsing the CSV it
 * prints. A read starts the exporter, decodes its output, then starts the counter and accepts the
 * rows only if they reach the declared number. The lister runs when names are asked for or when an
 * export fails, and its lines are kept in the backend. The concrete backends supply the programs,
 * their arguments and how listed lines become names; the process handling and the limits, which
 * are static and so shared by all backends, are common.
 */
#include "orvane/platform/jet.h"
#include "orvane/platform/text_util.h"

#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <sys/resource.h>

namespace orvane::jet {

int ReaderLimits::export_timeout_ms = 30000;
int ReaderLimits::tables_timeout_ms = 10000;
// 1 << 30 is 1 GiB and 512 << 20 is 512 MiB. A memory value of 0 or less leaves the child's
// address space unbounded, as run() then skips that limit.
qint64 ReaderLimits::memory_bytes = qint64(1) << 30;
qint64 ReaderLimits::output_bytes = qint64(512) << 20;
QString LibmdbBackend::program;

// Only ReadError becomes an empty list; another exception still reaches the caller.
Rows read_or_empty(Backend& b, const QString& table) {
    try {
        return b.read_table(table);
    } catch (const ReadError&) {
        return {};
    }
}

QString find_cmd_or_empty(const QString& name) {
    const QString on_path = QStandardPaths::findExecutable(name);
    // A hit on PATH is returned as the bare name, to be looked up again at each start. The two
    // fixed directories may not be on PATH, so a hit there has to keep its full path.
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

namespace {

// Failed is a normal end with a non-zero exit code, Crashed an end by a signal. read_table depends
// on the difference: only Failed can mean that the table is absent.
enum class Outcome { Ok, NotStarted, TimedOut, Crashed, Failed, TooLarge };

struct RunResult {
    Outcome outcome = Outcome::NotStarted;
    QByteArray out;
};

// Runs a reading child: nothing goes in, its error output goes nowhere as it
// comes, its standard output is taken as it comes up to `max_out` bytes, and
// it is killed at the deadline. `memory` bounds its address space.
RunResult run(const QString& program, const QStringList& args, int timeout_ms, qint64 max_out, qint64 memory) {
    RunResult r;
    QProcess p;
    // With the null device as input, a child that tries to read gets end of file at once instead
    // of waiting until the deadline.
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    // The limits are set in the child after the fork, so this program keeps its own. A core limit
    // of 0 stops a crash on a damaged file from leaving a dump behind.
    p.setChildProcessModifier([memory] {
        // Only async-signal-safe calls here: this runs between fork and exec.
        struct rlimit none {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        if (memory > 0) {
            struct rlimit as {rlim_t(memory), rlim_t(memory)};
            setrlimit(RLIMIT_AS, &as);
        }
    });
    p.start(program, args, QIODevice::ReadOnly);
    // The start has its own wait of at least a second, even when a test sets a time-out of a few
    // milliseconds. The deadline counts from after it, so a call can last longer than timeout_ms.
    if (!p.waitForStarted(qMax(1000, timeout_ms))) return r;
    const QDeadlineTimer deadline(timeout_ms);
    while (p.state() != QProcess::NotRunning) {
        const qint64 left = deadline.remainingTime();
        if (left == 0) {
            p.kill();
            p.waitForFinished(2000);
            r.out.clear();
            r.outcome = Outcome::TimedOut;
            return r;
        }
        // remainingTime() is -1 for a deadline that never expires, hence the test for a negative
        // value. Otherwise the wait is the time left, at most a second: with 300 ms left it is
        // 300.
        const int slice = int(qMin<qint64>(left < 0 ? 1000 : left, 1000));
        // If the wait for output gives up while the child still runs, the short wait for its end
        // keeps this loop from spinning, and also notices a child that ends without printing.
        if (!p.waitForReadyRead(slice) && p.state() != QProcess::NotRunning) p.waitForFinished(qMin(slice, 100));
        r.out += p.readAllStandardOutput();
        // Output of exactly max_out bytes is still accepted; one byte more ends the child.
        if (r.out.size() > max_out) {
            p.kill();
            p.waitForFinished(2000);
            r.out.clear();
            r.outcome = Outcome::TooLarge;
            return r;
        }
    }
    // A child that ended before the loop was entered still has its output in the buffer; without
    // this read it would be lost.
    r.out += p.readAllStandardOutput();
    // The exit code means something only after a normal exit, so the exit status is tested first.
    if (p.exitStatus() != QProcess::NormalExit)
        r.outcome = Outcome::Crashed;
    else if (p.exitCode() != 0)
        r.outcome = Outcome::Failed;
    else
        r.outcome = Outcome::Ok;
    // Partial output is dropped, so callers find bytes only together with Ok.
    if (r.outcome != Outcome::Ok) r.out.clear();
    return r;
}

// Expects the time-out that was given to run(). Whole seconds are shown, at least 1: 30000 gives
// 30, 500 gives 1.
QString why(Outcome o, int timeout_ms) {
    switch (o) {
    case Outcome::NotStarted: return QStringLiteral("読み取りプログラムを起動できませんでした。");
    case Outcome::TimedOut:
        return QStringLiteral("読み取りが %1 秒以内に終わりませんでした。ファイルが壊れている可能性があります。").arg(qMax(1, timeout_ms / 1000));
    case Outcome::Crashed:
        return QStringLiteral("読み取りプログラムが異常終了しました（ファイルの破損、またはメモリの上限）。");
    case Outcome::Failed: return QStringLiteral("ファイルが壊れているか、Access/Jet のデータベースではありません。");
    case Outcome::TooLarge: return QStringLiteral("読み取った内容が大きすぎます。ファイルが壊れている可能性があります。");
    case Outcome::Ok: break;
    }
    return {};
}

QString table_error(const QString& table, const QString& reason) {
    return QStringLiteral("テーブル「%1」を読めませんでした: %2").arg(table, reason);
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
        // The header decides the columns: with header a,b the record "1" gives a=1 and an empty b,
        // and fields beyond the header are dropped. If two columns share a name, the later one
        // wins.
        for (int i = 0; i < header.size(); ++i) row.insert(header[i], i < int(rec.size()) ? rec[i] : QString());
        rows.append(std::move(row));
    });
    return rows;
}

// The order matters: the strict decoders can refuse, while Latin-1 accepts any bytes and so must
// come last. The bytes 82 A0, for example, are invalid UTF-8 but one kana in cp932. A table with
// only a header passes through every step and ends as no rows.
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

// Runs the lister on first use and keeps the result for the life of the backend. A failure throws
// before anything is stored, so the next call tries again.
const QStringList& ProcessBackend::lines() {
    if (!lines_) {
        const RunResult r = run(p_.lister, p_.list_args + QStringList{path_}, tables_timeout_ms, qint64(16) << 20, memory_bytes);
        if (r.outcome != Outcome::Ok)
            throw ReadError(QStringLiteral("ファイルのテーブル一覧を読めませんでした: %1").arg(why(r.outcome, tables_timeout_ms)));
        QStringList l;
        for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
            const QString t = line.trimmed();
            if (!t.isEmpty()) l << t;
        }
        lines_ = l;
    }
    return *lines_;
}

QStringList ProcessBackend::list_tables() { return names_from_lines(lines()); }

Rows ProcessBackend::read_table(const QString& table) {
    const qint64 mem = memory_bytes;
    const RunResult r = run(p_.exporter, p_.export_args + QStringList{path_, table}, export_timeout_ms, output_bytes, mem);
    if (r.outcome != Outcome::Ok) {
        // A table the file does not hold is no damage: it reads as empty.
        if (r.outcome == Outcome::Failed) {
            // The list tells an absent table from a damaged file; if the list cannot be read
            // either, its own ReadError goes out. Raw lines are checked as well as names, because
            // a name holding a space, such as "Order Details", may be split by names_from_lines.
            const QStringList& l = lines();
            if (!l.contains(table) && !names_from_lines(l).contains(table)) return {};
        }
        throw ReadError(table_error(table, why(r.outcome, export_timeout_ms)));
    }
    Rows rows = p_.lenient_utf8 ? rows_from_csv(QString::fromUtf8(r.out)) : decode_export_output(r.out);
    // A cut-off file can give the first rows of a table and a success: the
    // table's own row count tells.
    const RunResult c = run(p_.counter, p_.count_args + QStringList{path_, table}, tables_timeout_ms, qint64(4) << 20, mem);
    if (c.outcome != Outcome::Ok) throw ReadError(table_error(table, why(c.outcome, tables_timeout_ms)));
    const QStringList out = QString::fromUtf8(c.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // At most 12 digits are accepted, so the conversion to qint64 below cannot overflow.
    static const QRegularExpression digits = text::compiled(QStringLiteral("^[0-9]{1,12}$"));
    const QString last = out.isEmpty() ? QString() : out.last().trimmed();
    if (!digits.match(last).hasMatch())
        throw ReadError(table_error(table, QStringLiteral("テーブルの行数を読めませんでした。ファイルが壊れている可能性があります。")));
    const qint64 declared = last.toLongLong();
    // 80 rows read against 120 declared is an error; 0 against 0 is an empty table. More rows than
    // declared are accepted.
    if (rows.size() < declared)
        throw ReadError(table_error(table, QStringLiteral("%1 行のうち %2 行しか読めませんでした。ファイルが途中で切れているか壊れています。")
                                               .arg(declared)
                                               .arg(rows.size())));
    return rows;
}

// All three programs must be found, or find_cmd throws and no backend is built. The explicit
// delimiter and quote match the comma-separated text that rows_from_csv parses. The last value
// sets lenient_utf8, so only ProgramDefaults skips the cp932 and Latin-1 attempts.
MdbtoolsBackend::MdbtoolsBackend(const QString& path, Form form)
    : ProcessBackend(path,
                     Programs{find_cmd(QStringLiteral("mdb-export")),
                              form == Form::Explicit ? QStringList{QStringLiteral("-d"), QStringLiteral(","), QStringLiteral("-q"), QStringLiteral("\"")}
                                                     : QStringList{},
                              find_cmd(QStringLiteral("mdb-tables")),
                              {QStringLiteral("-1")},
                              find_cmd(QStringLiteral("mdb-count")),
                              {},
                              form == Form::ProgramDefaults}),
      form_(form) {}

QStringList MdbtoolsBackend::names_from_lines(const QStringList& lines) const {
    if (form_ == Form::ProgramDefaults) return lines;
    QStringList out;
    // Splitting makes "Order Details" two names, "Order" and "Details".
    for (const QString& l : lines) out << l.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return out;
}

// Asked when a backend is built, which then keeps the path: setting `program` later does not
// change existing backends.
QString LibmdbBackend::program_path() {
    if (!program.isEmpty()) return program;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("orvane_jet_reader"));
}

namespace {
// Checking at construction reports a missing reader as a BackendError with component_missing set;
// found only at the start of a read, it would come out as a ReadError about the file.
QString existing_reader() {
    const QString p = LibmdbBackend::program_path();
    const QFileInfo fi(p);
    if (!fi.isFile() || !fi.isExecutable())
        throw BackendError(QStringLiteral("Access/Jet ファイルの読取プログラムが見つかりません: %1\nプログラムを入れ直してください。").arg(p), true);
    return p;
}
}  // namespace

LibmdbBackend::LibmdbBackend(const QString& path)
    : ProcessBackend(path, [] {
          // One lookup serves all three roles, and the first argument selects the task: the reader
          // is called with "export", the file and the table, for example.
          const QString p = existing_reader();
          return Programs{p, {QStringLiteral("export")}, p, {QStringLiteral("tables")}, p, {QStringLiteral("count")}, false};
      }()) {}

}  // namespace orvane::jet
