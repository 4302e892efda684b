#pragma once
// What the statement stores (passbook, card, invoice, payroll) share: opening
// the client file without creating it, replacing a statement's lines, setting
// a checked list of columns, and writing an export with its marks as one unit.
#include "orvane/core/export_unit.h"
#include "orvane/core/settings.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/sqlite_db.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::statement_store {

// An existing client database: a vanished file is an error, not a new empty one.
sql::Database open_existing(const QString& path);

// The writer's accounting method and rounding rule from its configuration
// ("zeikomi" and "floor" when unset); "zeikomi" for an exempt client of
// db_path whatever the configuration says (booked_keiri).
std::pair<QString, QString> keiri_hasu(const SettingsMap& config, const QString& db_path);
// The rounding rule alone: "floor", "round" (half to even) or "ceil"; "floor"
// when unset.
QString hasu_type(const SettingsMap& config);

// What a screen stores beside the lines: the statement's change count as
// the screen loaded it, and header columns (named from `allowed`) set in the
// same transaction.
struct ScreenSave {
    qint64 loaded = 0;
    QList<std::pair<QString, QVariant>> header;
    QList<const char*> allowed;
};

// In one transaction: deletes the rows of line_table (column statement_id)
// of statement_id, inserts one row of `columns` per value list and sets the
// statement "analyzed", counting one change of it (change_count.h). Returns
// the statement's count after it; nullopt, storing nothing, when statement_id
// is not a row of statement_table. With `screen` the statement must still
// carry the count the screen loaded, else StaleEdit is thrown (also when it
// is gone) and nothing stored. A failing insert leaves the old lines all in
// place. While another live writer exports statements of that table,
// EditRefused is thrown and nothing stored (so for the two below).
std::optional<qint64> replace_lines(const QString& db_path, const char* statement_table, const char* line_table,
                                    qint64 statement_id, const QStringList& columns, const QList<QVariantList>& rows,
                                    const ScreenSave* screen = nullptr);

// Deletes a statement and its lines (column statement_id of line_table) in
// one transaction; with `loaded` only while the statement carries that
// count (StaleEdit otherwise).
void delete_statement(const QString& db_path, const char* statement_table, const char* line_table, qint64 id,
                      const std::optional<qint64>& loaded = std::nullopt);

// Sets the named columns of one row of table, counting one change of it. A
// name outside `allowed` throws std::invalid_argument and changes nothing;
// none named, nothing done. With `loaded` only while the row carries that
// count (StaleEdit otherwise). Returns the number of rows changed.
int update_columns(const QString& db_path, const char* table, qint64 id,
                   const QList<std::pair<QString, QVariant>>& values, std::initializer_list<const char*> allowed,
                   const std::optional<qint64>& loaded = std::nullopt);

// The claim of an export that marks what it writes, its lines read inside
// it (ExportUnit); nullptr, read run plainly, for an export that only writes
// a file (no path, or no marks). Throws ExportRefused while another live
// writer's export of the client stands. With without_file and no path the
// claim is of an export that writes no file, only marks (lines kept as
// written because another export wrote them).
std::unique_ptr<ExportUnit> claim_and_read(sql::Database& con, const QString& path, const char* kind, bool mark,
                                           const std::function<void(sql::Database&)>& read,
                                           bool without_file = false);

// Lines of a statement that stays after an export because some of its lines
// were left out: the written ones leave it with the file.
struct WrittenLines {
    const char* line_table = nullptr;
    QList<qint64> line_ids;
};

// Writes rows to path and, as one unit with it, sets status 'exported' and
// output_flg 1 on the given rows of table (and updated_at when given) and
// deletes the written lines of the statements that stay. Only rows still
// unwritten are marked; when fewer than given were (another export wrote
// them meanwhile) or a line was gone, nothing is marked and ExportRefused is
// thrown. Without a claim (unit null) only the file is written. No rows: no
// file at all. Throws YayoiWriteError and sql::Error; on a throw nothing is
// marked and no file stands under path. Gives the file's total as the
// export history records it (yayoi_debit_total), 0 when nothing was written.
// `also` runs with the marks, in their transaction. With no rows but marks
// to make (a unit of lines kept as written), they are committed alone and
// no file is written.
qint64 write_and_mark(ExportUnit* unit, const QString& path, const std::vector<YayoiRow>& rows, const char* table,
                      const QList<qint64>& ids, const QString& updated_at = {}, const WrittenLines& removed = {},
                      const std::function<void(sql::Database&)>& also = {});

// Why a line was not written: an empty account on a side that needs one, an
// entry whose debits and credits differ, no calendar date, an amount of 0 or
// less.
enum class LeftOut { NoAccount, Unbalanced, NoDate, NotPositive };

// The left-out report of an export: the lines not written, counted by their
// reason, one warning line per reason ("書き出さなかった行: 3 行（貸借不一致）")
// in the order 科目未設定, 貸借不一致, 日付なし, 金額0以下.
class LeftOutReport {
public:
    void add(LeftOut why, int n = 1);
    int count(LeftOut why) const { return counts_[int(why)]; }
    int total() const;
    QStringList warnings() const;

private:
    int counts_[4] = {};
};

}  // namespace orvane::statement_store
