#pragma once
// Learning exchange with the office server: /pull, /push and /usage. Best
// effort throughout; nothing here is ever shown to the user.
//
// Requests carry the office key, so they go only to an https:// address, or
// to plain http on this machine (127.0.0.1, ::1, localhost).
#include "orvane/core/settings.h"

#include <QString>

namespace orvane::learning_cloud {

inline constexpr int EXCHANGE_TIMEOUT_MS = 8000;

struct SyncResult {
    int received = 0;
    int sent = 0;
    QString error;  // empty on success
};

// cloud_learning_optin is on and cloud_learning_url is not blank.
bool enabled(const SettingsMap& settings);

// Whether requests carrying the office ID or key may go to this base address:
// https, or plain http to a loopback host only.
bool is_safe_office_base(const QString& base);

// Each throws std::runtime_error (Japanese text, no secrets) on a failed request.
int pull(const SettingsMap& settings);         // rules and formats newly added
int push(const SettingsMap& settings);         // rules and formats sent
int flush_usage(const SettingsMap& settings);  // units reported

// One complete exchange; never throws.
SyncResult sync(const SettingsMap& settings);

// Starts sync on the global thread pool with a copy of the settings and
// returns at once; nothing when the exchange is not enabled. The result is
// discarded.
void sync_async(const SettingsMap& settings);

// Aborts the requests of every exchange running now, so that the pool drains
// quickly. Connected to the application's aboutToQuit by sync_async.
void abort_running();

}  // namespace orvane::learning_cloud
