#pragma once
// The words every page shows for the stored state of its rows. A stored
// status is a word of the program's own ("scanned", "unconv"); only these
// functions turn one into what the user reads, and a state they do not know
// is shown as UNKNOWN_STATUS, never as stored.
#include <QString>

namespace orvane::status_words {

inline constexpr const char* UNKNOWN_STATUS = "状態不明";

// A document read one by one (receipt, invoice): the state its row is shown
// in, as a status key. A row written to a Yayoi file stays 書出済 when it is
// confirmed again (it is not written twice), so the pages count and show it
// with the written rows.
QString document_stage(const QString& status, bool written);
// The same in SQL over the table's status and output_flg, for counts and filters.
inline constexpr const char* DOCUMENT_STAGE_SQL =
    "(CASE WHEN status IN ('confirmed', 'exported') AND COALESCE(output_flg, 0) <> 0 THEN 'exported' "
    "ELSE COALESCE(status, '') END)";
// 未解析, 未仕訳, 未変換, 確定済, 書出済, エラー, 対象外 for a document's status or stage.
QString document_label(const QString& status);

// A failed reading as shown with its row: エラー and the reason the reading
// gave (kept in the row's raw_ai_json).
QString failure_text(const QString& reason);

// A statement (passbook, card, wage ledger): 未解析, 解析済, 確定済, 書出済, エラー.
QString statement_label(const QString& status);

}  // namespace orvane::status_words
