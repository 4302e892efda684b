#pragma once
// The converted journal lines (conv_shiwake) and the import history
// (rawdata_file_hist) of the client database: vocabulary and table set-up.
#include <QHash>
#include <QPair>
#include <QString>
#include <optional>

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

// The statement's own account of each import pattern, by pat_sheet id: the
// debit account of its deposits and the credit account of its withdrawals.
// Empty when the client has no patterns.
using StatementAccounts = QHash<qint64, QPair<QString, QString>>;
StatementAccounts statement_accounts(orvane::sql::Database& db);

// True when the tax of a stored statement line belongs on its credit side:
// a tax belongs to the counterpart of the statement's own account. Without
// that account on the line, the one account it holds is taken as its own.
bool zei_on_credit(const QString& kari, const QString& kasi, const QPair<QString, QString>& own);
// The same only when the line holds the statement's own account.
std::optional<bool> zei_on_credit_by_own(const QString& kari, const QString& kasi,
                                         const QPair<QString, QString>& own);

}  // namespace tabrel
