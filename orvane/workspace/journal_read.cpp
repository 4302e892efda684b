#include "orvane/workspace/journal_read.h"

#include "orvane/platform/background_job.h"
#include "orvane/platform/row_list.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/conv_shiwake.h"

#include <QSet>
#include <algorithm>
#include <cstring>
#include <tuple>

namespace tabrel {

using orvane::sql::Database;
using orvane::sql::OpenMode;
using orvane::sql::Statement;

namespace {

// Columns of the pass, by position: the loop below runs once per stored line.
enum Col {
    C_ID,
    C_DATE,
    C_KINGAKU,
    C_TEKIYO,
    C_TEKIYO2,
    C_KARI,
    C_KARI_HOJO,
    C_KASI,
    C_KASI_HOJO,
    C_KARI_ZEI,
    C_KASI_ZEI,
    C_STATUS,
    C_SHEET,
    C_PAT,
    C_CHANGES,
    C_REASON,
    C_OUTPUT,
    C_RULE,
    C_LINE_NO,
    C_HIST,
    C_RAW_ROW,
    C_ACCOUNT,  // with an account filter: whether either side holds it
};

const char* const kColumns =
    "id, shi_date, kingaku, tekiyo, COALESCE(tekiyo2, ''), kari_kanjo_name, kari_hojo_name, kasi_kanjo_name,"
    " kasi_hojo_name, kari_zei_kubun, kasi_zei_kubun, status, source_sheet, COALESCE(pat_sheet_id, 0),"
    " COALESCE(change_count, 0), COALESCE(unconv_reason, ''), output_flg, compound_rule_id, compound_line_no,"
    " rawdata_hist_id, COALESCE(raw_row_index, 0)";

// The statement of the pass. Which part takes a line is decided below, on
// the columns as read: SQLite working out a condition per part for every
// line cost more than the rest of the pass. The account filter stays a LIKE,
// as the view's own query had it.
QString pass_sql(unsigned parts, bool by_account) {
    QString sql = QStringLiteral("SELECT ") + QLatin1String(kColumns);
    if (by_account)
        sql += QStringLiteral(", (kari_kanjo_name LIKE ?1 ESCAPE '\\' OR kasi_kanjo_name LIKE ?1 ESCAPE '\\')");
    // A plain pass in id order: neither index helps.
    sql += QStringLiteral(" FROM conv_shiwake NOT INDEXED");
    // Without the converted lines only unconverted lines and aggregate
    // entries are taken: the others are passed over before their columns are read.
    constexpr unsigned kAllStatuses = JournalRead::Anchor | JournalRead::Converted | JournalRead::Counts;
    if (!(parts & kAllStatuses)) {
        QStringList taken;
        if (parts & (JournalRead::Single | JournalRead::Entries | JournalRead::OpenByImport))
            taken << QStringLiteral("status = 'unconv'");
        if (parts & JournalRead::Entries) taken << QStringLiteral("compound_rule_id < 0");
        if (parts & JournalRead::Trash) taken << QStringLiteral("status = 'trash'");
        sql += QStringLiteral(" WHERE ") + taken.join(QStringLiteral(" OR "));
    }
    return sql;
}

// A column compared with an integer as SQL compares it: NULL equals nothing.
bool equals(const Statement& st, int col, qint64 v) { return !st.is_null(col) && st.integer(col) == v; }

// "yyyy/mm/dd" or "yyyy-mm-dd" at the start, in ASCII digits: a date's shape.
bool reads_as_date(QByteArrayView d) {
    if (d.size() < 10) return false;
    const char sep = d[4];
    if ((sep != '/' && sep != '-') || d[7] != sep) return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (d[i] < '0' || d[i] > '9') return false;
    return true;
}

// The newest date of one status, as "yyyy/mm/dd" bytes.
struct Newest {
    char day[10];
    bool any = false;
    void take(QByteArrayView d) {
        if (!reads_as_date(d)) return;
        char v[10];
        for (int i = 0; i < 10; ++i) v[i] = d[i] == '-' ? '/' : d[i];
        if (!any || std::memcmp(v, day, 10) > 0) std::memcpy(day, v, 10);
        any = true;
    }
    QDate date() const {
        return any ? QDate::fromString(QString::fromLatin1(day, 10), QStringLiteral("yyyy/MM/dd")) : QDate();
    }
};

QString or_none(const QString& v) { return v.isEmpty() ? QStringLiteral("対象外") : v; }

void fill_editor_line(EditorLine& l, const Statement& st, orvane::sql::TextPool& pool) {
    l.id = st.integer(C_ID);
    l.shi_date = pool.get(C_DATE, st.utf8(C_DATE));
    l.kari_kanjo_name = pool.get(C_KARI, st.utf8(C_KARI));
    l.kari_hojo_name = pool.get(C_KARI_HOJO, st.utf8(C_KARI_HOJO));
    l.kari_zei_kubun = or_none(pool.get(C_KARI_ZEI, st.utf8(C_KARI_ZEI)));
    l.kasi_kanjo_name = pool.get(C_KASI, st.utf8(C_KASI));
    l.kasi_hojo_name = pool.get(C_KASI_HOJO, st.utf8(C_KASI_HOJO));
    l.kasi_zei_kubun = or_none(pool.get(C_KASI_ZEI, st.utf8(C_KASI_ZEI)));
    l.kingaku = st.is_null(C_KINGAKU) ? 0.0 : st.real(C_KINGAKU);
    l.tekiyo = st.text(C_TEKIYO);
    l.output_flg = int(st.integer(C_OUTPUT));
    l.compound_rule_id = st.integer(C_RULE);
    l.compound_line_no = st.integer(C_LINE_NO);
    l.tekiyo2 = st.text(C_TEKIYO2);
    l.rawdata_hist_id = st.integer(C_HIST);
    l.pat_sheet_id = st.integer(C_PAT);
    l.raw_row_index = st.integer(C_RAW_ROW);
    l.change_count = st.integer(C_CHANGES);
}

UnconvRecord unconv_record(const Statement& st, orvane::sql::TextPool& pool) {
    UnconvRecord r;
    r.id = st.integer(C_ID);
    r.shi_date = pool.get(C_DATE, st.utf8(C_DATE));
    if (!st.is_null(C_KINGAKU)) r.kingaku = st.real(C_KINGAKU);
    r.tekiyo = st.text(C_TEKIYO);
    r.tekiyo2 = st.text(C_TEKIYO2);
    r.kari_kanjo_name = pool.get(C_KARI, st.utf8(C_KARI));
    r.kari_hojo_name = pool.get(C_KARI_HOJO, st.utf8(C_KARI_HOJO));
    r.kasi_kanjo_name = pool.get(C_KASI, st.utf8(C_KASI));
    r.kasi_hojo_name = pool.get(C_KASI_HOJO, st.utf8(C_KASI_HOJO));
    r.kari_zei_kubun = or_none(pool.get(C_KARI_ZEI, st.utf8(C_KARI_ZEI)));
    r.kasi_zei_kubun = or_none(pool.get(C_KASI_ZEI, st.utf8(C_KASI_ZEI)));
    r.status = pool.get(C_STATUS, st.utf8(C_STATUS));
    r.source_sheet = pool.get(C_SHEET, st.utf8(C_SHEET));
    r.change_count = st.integer(C_CHANGES);
    r.unconv_reason = st.text(C_REASON);
    return r;
}

// The largest id given (the ids are AUTOINCREMENT), read without a pass.
qint64 largest_id(Database& db) {
    if (!db.has_table(QStringLiteral("conv_shiwake"))) return 0;
    return db.scalar(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM conv_shiwake")).toLongLong();
}

void pass(Database& db, JournalRead& out, orvane::TaskControl* control) {
    const unsigned parts = out.parts;
    // The lists that tell a line's own side need the patterns' accounts.
    const unsigned sided = parts & (JournalRead::Single | JournalRead::Trash);
    PatternAccounts sides;
    if (sided) {
        try {
            sides = pattern_sides(db);
        } catch (const std::exception&) {
            out.failed |= sided;
        }
    }
    const bool want_single = (parts & JournalRead::Single) && !(out.failed & JournalRead::Single);
    const bool want_trash = (parts & JournalRead::Trash) && !(out.failed & JournalRead::Trash);
    const QByteArrayView trash_status(STATUS_TRASH);
    const QString account = parts & JournalRead::Converted ? out.filter.account.trimmed() : QString();
    auto st = db.prepare(pass_sql(parts, !account.isEmpty()));
    if (!account.isEmpty())
        st.bind(1, QStringLiteral("%") + orvane::sql::like_escape(account) + QStringLiteral("%"));

    if (parts & JournalRead::Converted) {
        // Room for every line before the pass: no more lines than the largest
        // id ever given (the ids are AUTOINCREMENT), read without a pass.
        const QVariant seq = db.has_table(QStringLiteral("sqlite_sequence"))
                                 ? db.scalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"),
                                             {QStringLiteral("conv_shiwake")})
                                 : QVariant();
        if (seq.isValid()) orvane::reserve_rows(out.converted, seq.toLongLong());
    }
    Newest newest_ok, newest_unconv;
    QSet<QPair<qint64, qint64>> open_entries;
    orvane::sql::TextPool pool;
    const QByteArrayView ok_status(STATUS_OK), unconv_status(STATUS_UNCONV);
    const int written = out.filter.written;
    // Progress against the largest id: lines come in id order.
    const qint64 extent = control ? largest_id(db) : 0;
    qint64 steps = 0;
    while (st.step()) {
        if (control && (++steps & 0x3FFF) == 0) {
            if (control->cancelled()) throw orvane::TaskCancelled{};
            control->set_progress(std::min(st.integer(C_ID), extent), extent);
        }
        const QByteArrayView status = st.utf8(C_STATUS);
        const bool ok = status == ok_status, unconv = !ok && status == unconv_status;
        // COALESCE(output_flg, 0) = 0
        const bool not_written = st.is_null(C_OUTPUT) || st.integer(C_OUTPUT) == 0;
        const qint64 rule = st.integer(C_RULE);  // NULL reads 0: neither below 0 nor an entry
        if ((parts & JournalRead::Anchor) && (ok || unconv) && not_written)
            (ok ? newest_ok : newest_unconv).take(st.utf8(C_DATE));
        if ((parts & JournalRead::Converted) && ok && !st.is_null(C_DATE) &&
            (written == 1 || (written == 0 ? not_written : equals(st, C_OUTPUT, 1)))) {
            if (account.isEmpty() || st.integer(C_ACCOUNT)) fill_editor_line(out.converted.emplace_back(), st, pool);
            else out.other_dates << pool.get(C_DATE, st.utf8(C_DATE));
        }
        if ((want_single && unconv && rule == 0) || (want_trash && status == trash_status)) {
            UnconvRecord r = unconv_record(st, pool);
            set_statement_side(r, st.integer(C_PAT), sides);
            (unconv ? out.single : out.trash) << std::move(r);
        }
        if ((parts & JournalRead::Entries) && rule < 0) {
            const bool has_hist = !st.is_null(C_HIST);
            if (unconv && has_hist && !st.is_null(C_LINE_NO) && st.integer(C_LINE_NO) != 0)
                open_entries.insert({st.integer(C_HIST), rule});
            if (has_hist && (unconv || equals(st, C_LINE_NO, 0))) {
                EntryLine& e = out.entries.emplace_back();
                e.line = unconv_record(st, pool);
                e.line.rawdata_hist_id = st.integer(C_HIST);
                e.line.compound_rule_id = rule;
                e.line_no = st.integer(C_LINE_NO);
                e.unnumbered = st.is_null(C_LINE_NO);
            }
        }
        if ((parts & JournalRead::OpenByImport) && unconv && !st.is_null(C_HIST)) ++out.open_by_import[st.integer(C_HIST)];
        if (parts & JournalRead::Counts) {
            if (ok) ++out.n_converted;
            else if (unconv) ++out.n_unconverted;
        }
    }
    // The lists' own order was SQLite's: the dates' bytes, then id.
    for (QList<UnconvRecord>* list : {&out.single, &out.trash})
        orvane::sort_rows_by_key(*list, [](const UnconvRecord& r) { return std::pair(r.shi_date.toUtf8(), r.id); });
    // Only entries that still wait for an account are listed.
    out.entries.removeIf([&](const EntryLine& e) {
        return !open_entries.contains({e.line.rawdata_hist_id, e.line.compound_rule_id});
    });
    orvane::sort_rows_by_key(out.entries, [](const EntryLine& e) {
        return std::tuple(e.line.rawdata_hist_id, e.line.compound_rule_id, !e.unnumbered, e.line_no, e.line.id);
    });
    orvane::fit_rows(out.converted);
    if (parts & JournalRead::Anchor) {
        out.newest_open = newest_ok.date();
        if (!out.newest_open.isValid()) out.newest_open = newest_unconv.date();
    }
}

}  // namespace

JournalRead read_journal(const QString& db_path, unsigned parts, const ConvertedFilter& filter,
                         orvane::TaskControl* control) {
    JournalRead out;
    out.parts = parts;
    out.filter = filter;
    if (!parts) return out;
    try {
        Database db = Database::open(db_path, OpenMode::ReadOnly, true, true);
        pass(db, out, control);
    } catch (const std::exception&) {
        const unsigned keep_parts = out.parts;
        const ConvertedFilter keep_filter = out.filter;
        out = JournalRead{};
        out.parts = keep_parts;
        out.filter = keep_filter;
        out.failed = keep_parts;  // a failing read shows empty lists
    }
    return out;
}

qint64 journal_extent(const QString& db_path) {
    try {
        // The ids are AUTOINCREMENT: the largest ever given bounds the lines
        // from above, read without touching the table.
        Database db = Database::open(db_path, OpenMode::ReadOnly);
        if (!db.has_table(QStringLiteral("sqlite_sequence"))) return 0;
        return db.scalar(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"), {QStringLiteral("conv_shiwake")})
            .toLongLong();
    } catch (const std::exception&) {
        return 0;
    }
}

QDate period_anchor(const JournalRead& read, const QDate& today) {
    return read.newest_open.isValid() ? read.newest_open : today;
}

QDate period_anchor(const QString& db_path, const QDate& today) {
    return period_anchor(read_journal(db_path, JournalRead::Anchor), today);
}

}  // namespace tabrel
