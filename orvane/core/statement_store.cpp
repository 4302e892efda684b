/*
 * Carries out the database changes that statement screens and exports have in common. The edits
 * open the client file themselves and run their SQL inside change_count::screen_write, handing it
 * the count the caller loaded, if there is one. An export works on the caller's connection
 * instead: claim_and_read comes first and may give an ExportUnit, and write_and_mark later commits
 * file and marks through that unit. LeftOutReport only counts and words the lines an export
 * skipped; it touches neither file nor database.
 */
#include "orvane/core/document_intake.h"
#include "orvane/core/statement_store.h"

#include "orvane/core/change_count.h"
#include "orvane/core/client_guard.h"
#include "orvane/core/yayoi_csv_exporter.h"

#include <stdexcept>

namespace orvane::statement_store {

namespace {

// marks(3) gives "?, ?, ?". Only the number of placeholders enters the SQL text; the values
// themselves are bound.
QString marks(qsizetype n) {
    QStringList m;
    for (qsizetype i = 0; i < n; ++i) m << QStringLiteral("?");
    return m.join(QStringLiteral(", "));
}

}  // namespace

sql::Database open_existing(const QString& path) { return sql::Database::open(path, sql::OpenMode::ReadWrite); }

std::pair<QString, QString> keiri_hasu(const SettingsMap& config, const QString& db_path) {
    QString keiri = config.str(QStringLiteral("keiri_type")).trimmed();
    // Trimmed first, so a setting of blanks counts as unset.
    if (keiri.isEmpty()) keiri = QStringLiteral("zeikomi");
    return {booked_keiri(keiri, client_exempt(db_path)), hasu_type(config)};
}

QString hasu_type(const SettingsMap& config) {
    const QString hasu = config.str(QStringLiteral("hasu_type")).trimmed();
    return hasu.isEmpty() ? QStringLiteral("floor") : hasu;
}

namespace {

// SET clause and values of named columns; a name outside `allowed` throws
// std::invalid_argument before anything is written.
void set_clause(const char* table, const QList<std::pair<QString, QVariant>>& values,
                const QList<const char*>& allowed, QStringList& sets, QVariantList& params) {
    // Column names cannot be bound and go into the SQL text, which is why each must match an
    // allowed name exactly. sets and params grow together, so the placeholders and their values
    // stay in the same order.
    for (const auto& [column, value] : values) {
        bool known = false;
        for (const char* c : allowed) known = known || column == QLatin1String(c);
        if (!known)
            throw std::invalid_argument(
                QStringLiteral("%1 の列 %2 は更新できません").arg(QLatin1String(table), column).toStdString());
        sets << column + QStringLiteral(" = ?");
        params << value;
    }
}

}  // namespace

std::optional<qint64> replace_lines(const QString& db_path, const char* statement_table, const char* line_table,
                                    qint64 statement_id, const QStringList& columns, const QList<QVariantList>& rows,
                                    const ScreenSave* screen) {
    const QString owner = QString::fromLatin1(statement_table);
    const QString lines = QString::fromLatin1(line_table);
    // These two fixed entries have no value in params. With one header column, params ends up as
    // that column's value followed by statement_id for the WHERE clause.
    QStringList sets{QStringLiteral("status = 'analyzed'"), QString::fromLatin1(change_count::BUMP)};
    QVariantList params;
    // Done before the database is opened, so a refused column name throws with nothing touched.
    if (screen) set_clause(statement_table, screen->header, screen->allowed, sets, params);
    params << statement_id;
    sql::Database con = open_existing(db_path);
    // Stays nullopt when the lambda below returns early because the statement is gone.
    std::optional<qint64> count;
    // A screen writes only over what it loaded.
    const QList<change_count::Loaded> loaded =
        screen ? QList<change_count::Loaded>{{statement_id, screen->loaded}} : QList<change_count::Loaded>{};
    // Without a screen the loaded list is empty and gives no count to compare, so the lambda looks
    // for the statement row itself.
    change_count::screen_write(con, statement_table, statement_table, loaded, [&](sql::Database& c) {
        // Lines of a statement deleted meanwhile would be left without an owner.
        if (!screen && !c.scalar(QStringLiteral("SELECT 1 FROM %1 WHERE id = ?").arg(owner), {statement_id}).isValid())
            return;
        // The old lines go before the new ones come in; both steps share one transaction, so a
        // failing insert brings the old lines back.
        c.execute(QStringLiteral("DELETE FROM %1 WHERE statement_id = ?").arg(lines), {statement_id});
        {
            // Prepared once and reused for each row; for columns a and b the text ends in "(a, b)
            // VALUES (?, ?)". The enclosing braces destroy the statement before the UPDATE runs.
            sql::Statement st = c.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                              .arg(lines, columns.join(QStringLiteral(", ")), marks(columns.size())));
            for (const QVariantList& r : rows) {
                st.reset();
                // Each row must list its values in the order of columns, one for each.
                st.bind_all(r);
                st.run();
            }
        }
        c.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(owner, sets.join(QStringLiteral(", "))), params);
        // What the document now holds, recorded with its lines.
        record_content(c, statement_table, statement_id);
        // Read after the UPDATE, so the count returned already includes this change and can serve
        // as the loaded count of the next save.
        count = change_count::current(c, statement_table, statement_id);
    });
    return count;
}

void delete_statement(const QString& db_path, const char* statement_table, const char* line_table, qint64 id,
                      const std::optional<qint64>& loaded) {
    sql::Database con = open_existing(db_path);
    const QList<change_count::Loaded> as_loaded =
        loaded ? QList<change_count::Loaded>{{id, *loaded}} : QList<change_count::Loaded>{};
    change_count::screen_write(con, statement_table, statement_table, as_loaded, [&](sql::Database& c) {
        // The document record is dropped in the same transaction as the rows, and the lines go
        // before their owner, so no line is left pointing at a deleted statement.
        forget_documents(c, statement_table, {id});
        c.execute(QStringLiteral("DELETE FROM %1 WHERE statement_id = ?").arg(QLatin1String(line_table)), {id});
        c.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(QLatin1String(statement_table)), {id});
    });
}

int update_columns(const QString& db_path, const char* table, qint64 id,
                   const QList<std::pair<QString, QVariant>>& values, std::initializer_list<const char*> allowed,
                   const std::optional<qint64>& loaded) {
    // Returns before the file is opened, so a call without values counts no change.
    if (values.isEmpty()) return 0;
    QStringList sets;
    QVariantList params;
    set_clause(table, values, QList<const char*>(allowed), sets, params);
    // Comes after the named columns and takes no value in params; the id is appended last because
    // its placeholder stands in the WHERE clause.
    sets << QString::fromLatin1(change_count::BUMP);
    params << id;
    sql::Database con = open_existing(db_path);
    const QList<change_count::Loaded> as_loaded =
        loaded ? QList<change_count::Loaded>{{id, *loaded}} : QList<change_count::Loaded>{};
    // A document's date, kind or card is part of its content record.
    bool content = false;
    // One matching name is enough; an update of other columns leaves the content record as it is.
    for (const auto& v : values)
        for (const char* c : {"stmt_date", "pay_date", "kind", "card_name"}) content = content || v.first == QLatin1String(c);
    int n = 0;
    change_count::screen_write(con, table, table, as_loaded, [&](sql::Database& c) {
        n = c.execute(QStringLiteral("UPDATE %1 SET ").arg(QLatin1String(table)) + sets.join(QStringLiteral(", ")) +
                          QStringLiteral(" WHERE id = ?"),
                      params);
        // With n at 0 no row has this id, so there is no document to record.
        if (content && n > 0) record_content(c, table, id);
    });
    return n;
}

std::unique_ptr<ExportUnit> claim_and_read(sql::Database& con, const QString& path, const char* kind, bool mark,
                                           const std::function<void(sql::Database&)>& read, bool without_file) {
    // Also a plan of one is read from the client file the window opened.
    client_guard::check(con.path());
    // Must be tested before the next condition, which would treat every empty path as a plain
    // read. The unit made here has an empty path and serves only to commit marks.
    if (path.isEmpty() && without_file && mark) return std::make_unique<ExportUnit>(con, QString(), kind, read);
    if (path.isEmpty() || !mark) {
        // The caller gets its lines on this route too; the null result tells write_and_mark that
        // there is nothing to mark.
        read(con);
        return nullptr;
    }
    return std::make_unique<ExportUnit>(con, path, kind, read);
}

qint64 write_and_mark(ExportUnit* unit, const QString& path, const std::vector<YayoiRow>& rows, const char* table,
                      const QList<qint64>& ids, const QString& updated_at, const WrittenLines& removed,
                      const std::function<void(sql::Database&)>& also) {
    // Needs both a table and at least one id, so a default WrittenLines switches the removal off.
    const bool remove = removed.line_table && !removed.line_ids.isEmpty();
    // Only defined here; the unit runs it inside commit or commit_marks. ids and line_ids must be
    // free of duplicates, since {4, 4} changes one row but is compared with a size of 2.
    const auto mark = [&](sql::Database& c) {
        if (remove) {
            QVariantList line_ids;
            for (qint64 id : removed.line_ids) line_ids << id;
            // A statement that stays lost lines: a screen that loaded it before is out of date.
            c.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id IN (SELECT statement_id FROM %3 WHERE id IN (%4))")
                          .arg(QLatin1String(table), QLatin1String(change_count::BUMP),
                               QLatin1String(removed.line_table), marks(line_ids.size())),
                      line_ids);
            // Has to follow the UPDATE above, which finds the statements through the very lines
            // deleted here.
            const int gone = c.execute(QStringLiteral("DELETE FROM %1 WHERE id IN (%2)")
                                           .arg(QLatin1String(removed.line_table), marks(line_ids.size())),
                                       line_ids);
            check_marked(path, gone, line_ids.size());
        }
        // An export may have written only some lines of statements that stay; then the removal
        // above is all there is to do.
        if (ids.isEmpty()) return;
        QVariantList params;
        QString set = QStringLiteral("status = 'exported', output_flg = 1, ") + QLatin1String(change_count::BUMP);
        if (!updated_at.isEmpty()) {
            set += QStringLiteral(", updated_at = ?");
            params << updated_at;
        }
        // The ids follow updated_at because its placeholder stands in the SET part, ahead of the
        // IN list. Two ids with a time give three values: time, id, id.
        for (qint64 id : ids) params << id;
        // Only rows still unwritten: one another export wrote is not written twice.
        const int marked = c.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id IN (%3) AND (output_flg IS NULL OR "
                                                    "output_flg = '' OR output_flg = 0)")
                                         .arg(QLatin1String(table), set, marks(ids.size())),
                                     params);
        // With ids 4, 5 and 6 where 5 is already written, marked is 2 against 3, and the mismatch
        // makes the whole export fail.
        check_marked(path, marked, ids.size());
    };
    const auto mark_all = [&](sql::Database& c) {
        mark(c);
        // Runs after mark, so a refused count throws before the caller's own changes are made.
        if (also) also(c);
    };
    if (rows.empty()) {
        // Nothing to write: an earlier file of that name stays as it is;
        // lines kept as written leave without one.
        if (unit && (remove || !ids.isEmpty() || also)) unit->commit_marks(mark_all);
        return 0;
    }
    // Rows without a path are neither written nor marked.
    if (path.isEmpty()) return 0;
    QByteArray bytes;
    for (const YayoiRow& r : rows) append_yayoi_row(bytes, r);
    // Without a unit mark_all is not run, so also is skipped together with the marks.
    if (!unit) {
        write_yayoi_bytes(path, bytes);
        return yayoi_debit_total(bytes);
    }
    unit->commit(bytes, mark_all);
    // The total is taken from the same bytes that went into the file, not added up from rows
    // again.
    return yayoi_debit_total(bytes);
}

namespace {

QString left_out_line(int n, const QString& reason) {
    if (n <= 0) return QString();
    return QStringLiteral("書き出さなかった行: %1 行（%2）").arg(n).arg(reason);
}

}  // namespace

void LeftOutReport::add(LeftOut why, int n) {
    // Zero and negative numbers are ignored, so a count cannot go down.
    if (n > 0) counts_[int(why)] += n;
}

int LeftOutReport::total() const {
    int n = 0;
    for (int c : counts_) n += c;
    return n;
}

QStringList LeftOutReport::warnings() const {
    // Indexed by the value of LeftOut, so the order must match the enum. A new reason needs a
    // place here, in counts_ and in the loop bound.
    static const char* const reasons[] = {"科目未設定", "貸借不一致", "日付なし", "金額0以下"};
    QStringList out;
    for (int k = 0; k < 4; ++k)
        if (counts_[k] > 0) out << left_out_line(counts_[k], QString::fromUtf8(reasons[k]));
    return out;
}


}  // namespace orvane::statement_store
