#pragma once
// What every bench prints: min / median / max of repeated runs beside the
// target, the machine's load while it ran, and the process's peak memory.
#include "orvane/core/export_unit.h"
#include "orvane/platform/prompts.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <vector>

namespace bench {

// Prompts of a bench that drives the windows: each input keeps the value
// offered, and no file dialog is answered (the bench hands its paths over).
class DefaultPrompts : public orvane::Prompts {
public:
    std::optional<QString> get_text(QWidget*, const QString&, const QString&, const QString& v, bool) override {
        return v;
    }
    std::optional<QString> get_item(QWidget*, const QString&, const QString&, const QStringList& items, int c,
                                    bool) override {
        return items.value(c);
    }
    QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList open_file_names(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString save_file_name(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString existing_directory(QWidget*, const QString&, const QString&) override { return {}; }
};

// BENCH_SCALE=n divides every bench's built-in sizes by n: the test that
// runs each bench once, small, to see that it still gives its figures.
inline int scaled(int n) {
    const char* s = std::getenv("BENCH_SCALE");
    const int d = s ? std::atoi(s) : 0;
    return d > 1 ? std::max(1, n / d) : n;
}

inline int runs_from(int argc, char** argv, int index, int def) {
    return argc > index ? std::max(1, std::atoi(argv[index])) : def;
}

// The 1-, 5- and 15-minute load averages.
inline QByteArray load() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return "?";
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.mid(0, 3).join(' ');
}

// Resident memory of the process (MB): now and its peak.
inline double status_mb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}
inline double rss_mb() { return status_mb("VmRSS:"); }
inline double peak_mb() { return status_mb("VmHWM:"); }
// Starts a new peak from the present resident size.
inline void reset_peak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// Wall time and the process's CPU time since start(). On a shared machine
// the CPU time shows the job's own cost; the wall time adds the waits for
// the disk and for the core.
class Clock {
public:
    Clock() { start(); }
    void start() {
        wall_ = std::chrono::steady_clock::now();
        cpu_ = cpu_now();
    }
    double wall_ms() const { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_).count(); }
    double cpu_ms() const { return cpu_now() - cpu_; }

private:
    static double cpu_now() {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    }
    std::chrono::steady_clock::time_point wall_;
    double cpu_ = 0;
};

struct Stats {
    double min = 0, median = 0, max = 0;
};

inline Stats stats(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// One figure: "label  min / median / max ms  (target ≤ N ms) ok|OVER  load …".
// With CPU times, their median follows in braces.
inline void report(const char* label, const std::vector<double>& ms, double target_ms = 0,
                   const std::vector<double>& cpu = {}) {
    const Stats s = stats(ms);
    std::printf("%-44s min %8.1f  median %8.1f  max %8.1f ms", label, s.min, s.median, s.max);
    if (!cpu.empty()) std::printf("  {cpu %6.1f}", stats(cpu).median);
    if (target_ms > 0) std::printf("  (target <= %.0f ms) %s", target_ms, s.median <= target_ms ? "ok" : "OVER");
    std::printf("  [%zu runs, load %s]\n", ms.size(), load().constData());
    std::fflush(stdout);
}

inline void report_mb(const char* label, double mb, double target_mb = 0) {
    std::printf("%-44s %8.0f MB", label, mb);
    if (target_mb > 0) std::printf("  (target <= %.0f MB) %s", target_mb, mb <= target_mb ? "ok" : "OVER");
    std::printf("  [load %s]\n", load().constData());
    std::fflush(stdout);
}

// A fresh copy of a fixture file, so each run starts from the same state.
inline bool fresh_copy(const QString& from, const QString& to) {
    QFile::remove(to);
    QFile::remove(to + QStringLiteral("-journal"));
    // A fresh client has exported nothing: the record of an earlier run's
    // exports would take the copy for a client restored from a backup.
    QFile::remove(orvane::export_record_path(to));
    return QFile::copy(from, to);
}

}  // namespace bench
