#pragma once
// The error log "error.log" in ~/.orvane: appended to, never rewritten.
#include <QString>
#include <exception>

namespace orvane {

// The per-user folder ~/.orvane (not created).
QString user_config_dir();
QString error_log_path();

// Appends report + "\n" + 60 hyphens + "\n" (UTF-8) and writes the same to
// stderr; the folder is created when missing; failures are ignored.
void append_error_report(const QString& report);

// "type: message" of an exception, with a trace where one is available.
QString describe_exception(const std::exception& e);
QString describe_unknown_exception();

}  // namespace orvane
