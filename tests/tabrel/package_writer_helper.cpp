/*
 * Runs the Yayoi export for a test: it gathers the settings in a map, hands them with the database
 * path to the exporter and returns the row total of the export.
 */
#include "tests/tabrel/package_writer_helper.h"

#include "orvane/tabrel/package_writer.h"

namespace tabrel::test {

int write_with_package_writer(const QString& db_path, const QString& filepath, const QString& bumon_name,
                              const QString& keiri_type, const QString& hasu_type) {
    QVariantMap config{{QStringLiteral("bumon_name"), bumon_name}};
    // An empty string leaves its key out of the map, while bumon_name goes in even when empty.
    if (!keiri_type.isEmpty()) config.insert(QStringLiteral("keiri_type"), keiri_type);
    if (!hasu_type.isEmpty()) config.insert(QStringLiteral("hasu_type"), hasu_type);
    return YayoiCsvExporter(db_path, config).export_(filepath).total_rows;
}

}  // namespace tabrel::test
