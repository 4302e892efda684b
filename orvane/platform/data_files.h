#pragma once
#include <QString>

namespace orvane {

// Path of a data file shipped beside the program (schema.sql, tabrel/schema.sql,
// icons): first the installed data folder, then the program's own folder.
// Empty when none exists.
QString data_file_path(const QString& name);

}  // namespace orvane
