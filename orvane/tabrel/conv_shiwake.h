#pragma once
// The converted journal lines (conv_shiwake) and the import history
// (rawdata_file_hist) of the client database: vocabulary and table set-up.
#include <QString>

namespace orvane::sql {
class Database;
}

namespace tabrel {

// Values of conv_shiwake.status.
inline constexpr const char* STATUS_OK = "ok";          // converted, exported
inline constexpr const char* STATUS_UNCONV = "unconv";  // an account is missing
inline constexpr const char* STATUS_TRASH = "trash";    // in the trash, shown nowhere

// Values of conv_shiwake.output_flg.
inline constexpr int OUTPUT_NOT_WRITTEN = 0;
inline constexpr int OUTPUT_WRITTEN = 1;  // "書出し済"

// Creates both tables when missing, adds the missing conv_shiwake columns
// (tekiyo2, tekiyo3, source_sheet, updated_at) and the index of its lines by
// import. Errors opening the file or creating a table reach the caller; a
// failing column or index step is passed over.
void setup_conv_tables(orvane::sql::Database& db);
void setup_conv_tables(const QString& db_path);

}  // namespace tabrel
