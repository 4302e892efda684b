#pragma once
#include "orvane/core/settings.h"

#include <QString>
#include <optional>

namespace orvane {

struct Release {
    QString version;
    QString url;  // the download page: the base address followed by "/"
};

// Asks the office server's /version; nullopt on any failure. Blocking: call it
// from a background task.
std::optional<Release> latest_release(const SettingsMap& settings);

// Ends every check running now with none, so that the thread pool drains at
// exit. Connected to the application's aboutToQuit by latest_release.
void abort_update_check();

}  // namespace orvane
