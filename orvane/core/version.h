#pragma once
#include <QList>
#include <QString>

namespace orvane {

inline constexpr const char* APP_VERSION = "1.0.11";

namespace version {
// "v1.0.11-beta" -> 1, 0, 11; a part without digits gives 0.
QList<qint64> parse(const QString& text);
}

bool is_newer(const QString& remote, const QString& local);

}  // namespace orvane
