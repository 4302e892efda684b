/*
 * Builds the text of a caught exception and appends reports to stderr and the user's log file. The
 * describing functions only return text; append_error_report() does the writing. Both are meant to
 * run inside a catch handler, where the exception is still current.
 */
#include "orvane/platform/error_log.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cxxabi.h>
#include <execinfo.h>
#include <typeinfo>
#include <cstdlib>

namespace orvane {

QString user_config_dir() { return QDir::homePath() + QStringLiteral("/.orvane"); }
QString error_log_path() { return user_config_dir() + QStringLiteral("/error.log"); }

void append_error_report(const QString& report) {
    const QString entry = report + "\n" + QString(60, '-') + "\n";
    const QByteArray bytes = entry.toUtf8();
    // stderr comes first, so the report is out even when the folder or the file fails.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    try {
        QDir().mkpath(user_config_dir());
        QFile f(error_log_path());
        if (f.open(QIODevice::Append | QIODevice::WriteOnly)) f.write(bytes);
    } catch (...) {
    }
}

namespace {
QString demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString out = QString::fromUtf8(status == 0 && d ? d : name);
    // __cxa_demangle allocates its result with malloc, so it is released with free, which also
    // takes the null of a failed call.
    std::free(d);
    return out;
}

QString trace() {
    void* frames[48];
    int n = backtrace(frames, 48);
    char** syms = backtrace_symbols(frames, n);
    QString out;
    if (syms) {
        // Frames 0 and 1 are normally trace() itself and its caller, so they are left out.
        for (int i = 2; i < n; ++i) out += QStringLiteral("  ") + QString::fromLocal8Bit(syms[i]) + "\n";
        std::free(syms);
    }
    return out;
}
}  // namespace

QString describe_exception(const std::exception& e) {
    // The stack is the one at the time of this call, not at the throw, which has already been
    // unwound.
    QString t = trace();
    QString head = demangle(typeid(e).name()) + ": " + QString::fromUtf8(e.what());
    return t.isEmpty() ? head : head + "\nTraceback (handler):\n" + t.chopped(1);
}

QString describe_unknown_exception() {
    // Null when no exception is being handled, or when it is not a C++ one.
    auto* t = abi::__cxa_current_exception_type();
    QString name = t ? demangle(t->name()) : QStringLiteral("unknown");
    return name + ": (no message)";
}

}  // namespace orvane
