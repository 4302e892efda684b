#include "tests/tabrel/package_writer_helper.h"

#include "orvane/tabrel/package_writer.h"

namespace tabrel::test {

int write_with_package_writer(const QString& db_path, const QString& filepath) {
    return YayoiCsvExporter(db_path).export_(filepath).total_rows;
}

}  // namespace tabrel::test
