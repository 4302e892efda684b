#pragma once
// The data root and the client folders under it.
#include <QString>

namespace orvane {

inline constexpr const char* APP_DIR_NAME = "ridezare";
inline constexpr const char* CUSTOMERS_DIR_NAME = "顧客先データ";

QString local_base_dir();
QString base_dir();
QString customers_dir();
QString safe_client_name(const QString& name);
QString customer_dir(const QString& client_name, bool create = true);
QString default_db_path(const QString& client_name, const QString& fiscal_year = {});

}  // namespace orvane
