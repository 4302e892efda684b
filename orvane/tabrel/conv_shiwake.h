#pragma once
// The converted journal lines (conv_shiwake) and the import history
// (rawdata_file_hist) of the client database: vocabulary and table set-up.
#include "orvane/tabrel/excel_import_pattern.h"

#include <QHash>
#include <QSet>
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

// The statement's own account of each import pattern, by pat_sheet id, as
// the import engine finds it (own_account). Empty when the client has no
// patterns.
using OwnSides = OwnAccount;
using PatternAccounts = QHash<qint64, OwnSides>;
PatternAccounts pattern_sides(orvane::sql::Database& db);

// Which side of a line carries the statement's own account: 1 debit, 2
// credit, 0 when the line holds none of them.
int statement_side(const QString& kari, const QString& kasi, const OwnSides& own);

}  // namespace tabrel
