#include "tests/tabrel/package_writer_helper.h"

#include "orvane/tabrel/package_writer.h"

namespace tabrel::test {

int write_with_package_writer(const QString& db_path, const QString& filepath, const QString& bumon_name) {
    return YayoiCsvExporter(db_path, {{QStringLiteral("bumon_name"), bumon_name}}).export_(filepath).total_rows;
}

}  // namespace tabrel::test
