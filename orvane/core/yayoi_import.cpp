#include "orvane/core/yayoi_import.h"

#include <stdexcept>

namespace orvane {

// The Access/Jet reader is not part of this build yet: every answer says
// "not available" and nothing is changed.
bool kd_import_available() { return false; }

std::pair<int, int> import_masters(const QString&, const QString&) {
    throw std::runtime_error(QStringLiteral("弥生データの読み込みはこの環境では使用できません。").toStdString());
}

std::optional<std::pair<int, int>> read_fiscal_from_kd26(const QString&) { return std::nullopt; }

bool has_shiwake(const QString&) { return false; }

QList<RuleCandidate> extract_rules_from_kd26(const QString&, int, int) { return {}; }

}  // namespace orvane
