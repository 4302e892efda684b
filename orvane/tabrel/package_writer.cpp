#include "orvane/tabrel/package_writer.h"

#include "orvane/core/export_period.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/file_errors.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/conv_shiwake.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <sqlite3.h>
#include <string>
#include <unordered_map>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>

using orvane::sql::Database;
using orvane::sql::OpenMode;

namespace tabrel {

namespace {

const QString kTaishogai = QStringLiteral("対象外");
const QString kOk = QString::fromLatin1(STATUS_OK);
const QString kUnconv = QString::fromLatin1(STATUS_UNCONV);
const QString kTrash = QString::fromLatin1(STATUS_TRASH);

// Lines per DELETE statement: well under SQLite's bound-parameter limit.
constexpr int kDeleteChunk = 500;

// Text columns of a line, kept as places in the selection's pools.
enum TextCol { kDate, kKK, kKH, kKZ, kSK, kSH, kSZ, kT1, kT2, kT3, kStatus, kKB, kSB, kSheet, kTextCols };

struct Line {
    qint64 id = 0;
    qint64 hist = 0;
    qint64 row = 0;
    qint64 rule = 0;
    double kingaku = 0;
    qint32 line_no = 0;  // both small: four bytes less on each of a million lines
    qint32 output_flg = 0;
    quint32 text[kTextCols] = {};  // place in the column's pool; 0 is the empty text
};

QString placeholders(int n) {
    QString s;
    s.reserve(n * 2);
    for (int i = 0; i < n; ++i) s += i ? QStringLiteral(",?") : QStringLiteral("?");
    return s;
}

QVariantList id_params(const QList<qint64>& ids) {
    QVariantList out;
    out.reserve(ids.size());
    for (qint64 id : ids) out << QVariant::fromValue(id);
    return out;
}

// The header line of an aggregate entry written: deleted once no other line of its entry stays.
struct HeaderRef {
    qint64 id, hist, rule;
};

// Runs of consecutive ids of a sorted, duplicate-free list.
std::vector<std::pair<qint64, qint64>> id_runs(const QList<qint64>& ids) {
    std::vector<std::pair<qint64, qint64>> runs;
    for (qsizetype k = 0; k < ids.size();) {
        qsizetype e = k;
        while (e + 1 < ids.size() && ids[e + 1] == ids[e] + 1) ++e;
        runs.emplace_back(ids[k], ids[e]);
        k = e + 1;
    }
    return runs;
}

QList<qint64> sorted_unique(QList<qint64> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Deletes the written lines, then each header whose entry has no other line
// left. A written line gone meanwhile (another export took it) throws
// ExportRefused: the caller's transaction then deletes nothing.
void delete_written(Database& con, const QString& path, const QList<qint64>& written,
                    const QList<HeaderRef>& headers) {
    const QList<qint64> ids = sorted_unique(written);
    {
        // The usual export takes every stored line: when the table holds
        // exactly these lines and headers it is emptied in one step, which
        // costs SQLite a fraction of deleting row by row.
        QList<qint64> every = ids;
        for (const HeaderRef& h : headers) every << h.id;
        every = sorted_unique(std::move(every));
        // The first and last ids first: an index look-up, where counting the
        // table would read all of it.
        bool whole = false;
        if (!every.isEmpty()) {
            auto ends = con.prepare(QStringLiteral("SELECT (SELECT MIN(id) FROM conv_shiwake), (SELECT MAX(id) FROM conv_shiwake)"));
            whole = ends.step() && ends.integer(0) == every.front() && ends.integer(1) == every.back();
        }
        if (whole && con.scalar(QStringLiteral("SELECT COUNT(*) FROM conv_shiwake")).toLongLong() == every.size()) {
            // Each run holds only ids of the set, so the counts reach the size only if all are there.
            qint64 found = 0;
            auto count = con.prepare(QStringLiteral("SELECT COUNT(*) FROM conv_shiwake WHERE id BETWEEN ? AND ?"));
            for (const auto& [lo, hi] : id_runs(every)) {
                count.bind(1, lo).bind(2, hi);
                if (count.step()) found += count.integer(0);
                count.reset();
            }
            if (found == every.size()) {
                con.exec(QStringLiteral("DELETE FROM conv_shiwake"));
                return;  // every written line was there, counted above
            }
        }
    }
    // Runs of consecutive ids go as ranges (each holds only written ids), the rest in lists.
    QList<qint64> singles;
    qint64 deleted = 0;
    auto range = con.prepare(QStringLiteral("DELETE FROM conv_shiwake WHERE id BETWEEN ? AND ?"));
    for (const auto& [lo, hi] : id_runs(ids)) {
        if (lo == hi) {
            singles << lo;
            continue;
        }
        range.bind(1, lo).bind(2, hi);
        range.run();
        deleted += con.changes();
        range.reset();
    }
    for (qsizetype k = 0; k < singles.size(); k += kDeleteChunk) {
        const QList<qint64> chunk = singles.mid(k, kDeleteChunk);
        deleted += con.execute(
            QStringLiteral("DELETE FROM conv_shiwake WHERE id IN (%1)").arg(placeholders(int(chunk.size()))),
            id_params(chunk));
    }
    orvane::check_marked(path, deleted, ids.size());
    if (headers.isEmpty()) return;
    // A header stays while any other line of its entry stays. Counted per
    // import (the import's index), so the cost follows the imports written.
    QList<qint64> hists;
    for (const HeaderRef& h : headers) hists << h.hist;
    hists = sorted_unique(std::move(hists));
    QHash<QPair<qint64, qint64>, qint64> left;
    auto st = con.prepare(QStringLiteral("SELECT compound_rule_id, COUNT(*) FROM conv_shiwake"
                                         " WHERE rawdata_hist_id = ? AND compound_rule_id < 0 GROUP BY compound_rule_id"));
    for (qint64 hist : hists) {
        st.bind(1, hist);
        while (st.step()) left.insert(qMakePair(hist, st.integer(0)), st.integer(1));
        st.reset();
    }
    auto del = con.prepare(QStringLiteral("DELETE FROM conv_shiwake WHERE id = ?"));
    for (const HeaderRef& h : headers) {
        if (left.value(qMakePair(h.hist, h.rule)) > 1) continue;
        del.bind(1, h.id);
        del.run();
        del.reset();
    }
}

// The selected lines and their file order.
// A line holds its texts as places in one pool per column, so neighbouring
// lines that repeat an account, tax name, date or status share one text and
// a million lines stay compact.
struct Selection {
    std::vector<Line> lines;
    std::vector<const Line*> order;
    std::vector<QString> pool[kTextCols];
    std::vector<int> date_rank;  // per place in the date pool: the date's place in text order

    const QString& t(const Line& l, int c) const { return pool[c][l.text[c]]; }
};

Selection select_lines(Database& con, const std::optional<QList<qint64>>& hist_ids,
                       const std::optional<QList<qint64>>& shiwake_ids) {
    if (!con.has_table(QStringLiteral("conv_shiwake")))
        throw orvane::sql::Error(QStringLiteral("no such table: conv_shiwake"));

    const bool by_line = shiwake_ids && !shiwake_ids->isEmpty();
    QString where;
    QVariantList params;
    if (by_line) {
        // The headers of aggregate entries follow below, by their entries.
        where = QStringLiteral(" WHERE id IN (%1)").arg(placeholders(int(shiwake_ids->size())));
        params = id_params(*shiwake_ids);
    } else if (hist_ids && !hist_ids->isEmpty()) {
        // Through the import's index: the cost follows the chosen imports' lines.
        where = QStringLiteral(" WHERE rawdata_hist_id IN (%1)").arg(placeholders(int(hist_ids->size())));
        params = id_params(*hist_ids);
    }
    // Columns from a fixed list; older tables may lack the later ones.
    static const char* const kColumns[] = {
        "id",           "rawdata_hist_id", "raw_row_index",   "compound_rule_id", "compound_line_no",
        "shi_date",     "kari_kanjo_name", "kari_hojo_name",  "kari_zei_kubun",   "kasi_kanjo_name",
        "kasi_hojo_name", "kasi_zei_kubun", "kingaku",        "tekiyo",           "tekiyo2",
        "tekiyo3",      "status",          "output_flg",      "kari_bumon_name",  "kasi_bumon_name",
        "source_sheet"};
    const QStringList have = con.columns(QStringLiteral("conv_shiwake"));
    QStringList cols;
    for (const char* c : kColumns)
        if (have.contains(QString::fromLatin1(c), Qt::CaseInsensitive)) cols << QString::fromLatin1(c);
    const QString select = QStringLiteral("SELECT %1 FROM conv_shiwake").arg(cols.join(','));

    Selection sel;
    for (auto& p : sel.pool) p.emplace_back();
    std::vector<Line>& out = sel.lines;
    if (by_line) {
        out.reserve(size_t(shiwake_ids->size()));
    } else {
        // Sized once: growing a vector of 100,000 lines moves them again and again.
        auto count = con.prepare(QStringLiteral("SELECT COUNT(*) FROM conv_shiwake%1").arg(where));
        count.bind_all(params);
        if (count.step()) out.reserve(size_t(std::max<qint64>(0, count.integer(0))));
    }

    // Each column's distinct texts are converted once and shared (up to a
    // bound, so a column of unique texts costs no more than converting them).
    constexpr size_t kInternMax = 1 << 12;
    struct Column {
        int index = -1;
        std::string last;
        quint32 last_place = 0;
        std::unordered_map<std::string, quint32> seen;
    };
    Column tc[kTextCols];
    static const char* const text_names[kTextCols] = {
        "shi_date",       "kari_kanjo_name", "kari_hojo_name", "kari_zei_kubun", "kasi_kanjo_name", "kasi_hojo_name",
        "kasi_zei_kubun", "tekiyo",          "tekiyo2",        "tekiyo3",        "status",
        "kari_bumon_name", "kasi_bumon_name", "source_sheet"};

    // Reads the rows of one statement. The hot loop reads raw column bytes.
    auto read = [&](const QString& sql, const QVariantList& binds, const QSet<qint64>* skip) {
        sqlite3_stmt* raw = nullptr;
        const QByteArray sql8 = sql.toUtf8();
        if (sqlite3_prepare_v2(con.handle(), sql8.constData(), int(sql8.size()), &raw, nullptr) != SQLITE_OK)
            throw orvane::sql::Error(QString::fromUtf8(sqlite3_errmsg(con.handle())));
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(raw, sqlite3_finalize);
        for (int k = 0; k < binds.size(); ++k) sqlite3_bind_int64(raw, k + 1, binds[k].toLongLong());
        auto index_of = [raw](const char* name) {
            for (int k = 0, n = sqlite3_column_count(raw); k < n; ++k)
                if (qstricmp(sqlite3_column_name(raw, k), name) == 0) return k;
            return -1;
        };
        for (int k = 0; k < kTextCols; ++k) tc[k].index = index_of(text_names[k]);
        const int c_id = index_of("id"), c_hist = index_of("rawdata_hist_id"), c_row = index_of("raw_row_index"),
                  c_rule = index_of("compound_rule_id"), c_no = index_of("compound_line_no"),
                  c_amt = index_of("kingaku"), c_flg = index_of("output_flg");
        auto num = [raw](int c) { return c < 0 ? qint64(0) : qint64(sqlite3_column_int64(raw, c)); };
        auto text = [raw, &sel, &tc](int k) -> quint32 {
            Column& c = tc[k];
            if (c.index < 0) return 0;
            const char* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, c.index));
            const int n = sqlite3_column_bytes(raw, c.index);
            if (!p || n == 0) return 0;
            if (size_t(n) == c.last.size() && std::memcmp(p, c.last.data(), size_t(n)) == 0) return c.last_place;
            c.last.assign(p, size_t(n));
            // A full table means a column of mostly unique texts: no more look-ups.
            const bool full = c.seen.size() >= kInternMax;
            if (!full) {
                const auto it = c.seen.find(c.last);
                if (it != c.seen.end()) return c.last_place = it->second;
            }
            std::vector<QString>& pool = sel.pool[k];
            pool.push_back(QString::fromUtf8(p, n));
            c.last_place = quint32(pool.size() - 1);
            if (!full) c.seen.emplace(c.last, c.last_place);
            return c.last_place;
        };
        for (;;) {
            const int rc = sqlite3_step(raw);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) throw orvane::sql::Error(QString::fromUtf8(sqlite3_errmsg(con.handle())), rc);
            Line l;
            l.id = num(c_id);
            if (skip && skip->contains(l.id)) continue;
            l.hist = num(c_hist);
            l.row = num(c_row);
            l.rule = num(c_rule);
            l.line_no = qint32(num(c_no));
            l.kingaku = c_amt < 0 ? 0.0 : sqlite3_column_double(raw, c_amt);
            if (!std::isfinite(l.kingaku)) l.kingaku = 0;
            l.output_flg = qint32(num(c_flg));
            for (int k = 0; k < kTextCols; ++k) l.text[k] = text(k);
            out.push_back(l);
        }
    };
    read(select + where, params, nullptr);
    if (by_line) {
        // The header of every aggregate entry one of whose lines is asked for.
        QSet<qint64> have_ids;
        QSet<QPair<qint64, qint64>> entries;
        for (const Line& l : out) {
            have_ids.insert(l.id);
            if (l.rule < 0) entries.insert(qMakePair(l.hist, l.rule));
        }
        const QString sql = select + QStringLiteral(
                                         " WHERE rawdata_hist_id = ? AND compound_rule_id = ? AND compound_line_no = 0");
        for (const auto& e : entries) read(sql, {e.first, e.second}, &have_ids);
    }

    // The dates compared as texts once each, then by their place.
    {
        const std::vector<QString>& dates = sel.pool[kDate];
        std::vector<quint32> by_text(dates.size());
        for (size_t k = 0; k < by_text.size(); ++k) by_text[k] = quint32(k);
        std::sort(by_text.begin(), by_text.end(),
                  [&dates](quint32 a, quint32 b) { return dates[a].compare(dates[b]) < 0; });
        sel.date_rank.assign(dates.size(), 0);
        int rank = 0;
        for (size_t k = 0; k < by_text.size(); ++k) {
            if (k > 0 && dates[by_text[k]] != dates[by_text[k - 1]]) ++rank;
            sel.date_rank[by_text[k]] = rank;
        }
    }
    // File order: date; batch; aggregate entries first (-1 before -2); then
    // compound lines by rule id, single lines last; statement row; line; id.
    // Sorted as compact keys: comparing the lines themselves would walk
    // 100,000 scattered records.
    struct Key {
        qint64 hist, sort_value, neg_rule, row, line_no, id;
        int date_rank;
        int index;
        bool operator<(const Key& o) const {
            if (date_rank != o.date_rank) return date_rank < o.date_rank;
            if (hist != o.hist) return hist < o.hist;
            if (sort_value != o.sort_value) return sort_value < o.sort_value;
            if (neg_rule != o.neg_rule) return neg_rule < o.neg_rule;
            if (row != o.row) return row < o.row;
            if (line_no != o.line_no) return line_no < o.line_no;
            return id < o.id;
        }
    };
    {
        std::vector<Key> keys;
        keys.reserve(out.size());
        for (size_t k = 0; k < out.size(); ++k) {
            const Line& l = out[k];
            // Rule ids compared descending; written so that no id overflows.
            keys.push_back({l.hist, l.rule < 0 ? -l.rule : qint64(999999),
                            l.rule == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -l.rule,
                            l.row, l.line_no, l.id, sel.date_rank[l.text[kDate]], int(k)});
        }
        std::sort(keys.begin(), keys.end());
        sel.order.reserve(keys.size());
        for (const Key& k : keys) sel.order.push_back(&out[size_t(k.index)]);
    }
    return sel;
}

// Appends one line of the file, before encoding: every field quoted, inner
// quotes doubled, commas between, CR LF at the end (the main application's rule).
void append_line(QString& out, const YayoiRow& r) {
    const QString* fields[] = {&r.flag,          &r.denno,        &r.kessan,        &r.date,       &r.kari_kanjo,
                               &r.kari_hojo,     &r.kari_bumon,   &r.kari_zei,      &r.kari_kingaku, &r.kari_shohizei,
                               &r.kasi_kanjo,    &r.kasi_hojo,    &r.kasi_bumon,    &r.kasi_zei,   &r.kasi_kingaku,
                               &r.kasi_shohizei, &r.tekiyo,       &r.bango,         &r.kijitsu,    &r.type_,
                               &r.seiseimoto,    &r.memo,         &r.fussen1,       &r.fussen2,    &r.choseigaku};
    static_assert(std::size(fields) == YAYOI_COL_COUNT);
    bool first = true;
    for (const QString* f : fields) {
        if (!first) out += u',';
        first = false;
        out += u'"';
        if (f->contains(u'"')) {
            QString q = *f;
            q.replace(u'"', QStringLiteral("\"\""));
            out += q;
        } else {
            out += *f;
        }
        out += u'"';
    }
    out += QLatin1String(YAYOI_NEWLINE);
}

// The same line encoded for the file, straight into its bytes.
void append_encoded_line(QByteArray& out, const YayoiRow& r) {
    const QStringView fields[] = {r.flag,         r.denno,         r.kessan,     r.date,       r.kari_kanjo,
                                  r.kari_hojo,    r.kari_bumon,    r.kari_zei,   r.kari_kingaku, r.kari_shohizei,
                                  r.kasi_kanjo,   r.kasi_hojo,     r.kasi_bumon, r.kasi_zei,   r.kasi_kingaku,
                                  r.kasi_shohizei, r.tekiyo,       r.bango,      r.kijitsu,    r.type_,
                                  r.seiseimoto,   r.memo,          r.fussen1,    r.fussen2,    r.choseigaku};
    static_assert(std::size(fields) == YAYOI_COL_COUNT);
    orvane::append_yayoi_line(out, fields, qsizetype(std::size(fields)));
}

}  // namespace

const QMap<QString, QString>& ZEI_MAP() { return orvane::ZEI_MAP(); }
const QMap<QString, double>& TAX_RATE() { return orvane::TAX_RATE(); }

QStringList YayoiRow::to_list() const {
    return {flag,       denno,        kessan,     date,          kari_kanjo,   kari_hojo, kari_bumon,
            kari_zei,   kari_kingaku, kari_shohizei, kasi_kanjo, kasi_hojo,    kasi_bumon, kasi_zei,
            kasi_kingaku, kasi_shohizei, tekiyo,  bango,         kijitsu,      type_,     seiseimoto,
            memo,       fussen1,      fussen2,    choseigaku};
}

// ---- tax split

TaxCalculator::TaxCalculator(const QString& keiri_type, const QString& hasu_type)
    : keiri_(keiri_type), hasu_(hasu_type) {}

std::pair<qint64, qint64> TaxCalculator::calc(double amount, const QString& zei_name) const {
    if (!std::isfinite(amount)) amount = 0;
    // The gross drops its fraction; the tax is what that gross contains.
    return orvane::_calc_tax(std::trunc(amount), zei_name, keiri_, hasu_);
}

// ---- writer

struct YayoiCsvExporter::Converted {
    // The lines as the file's bytes (export) or as text (preview), written as
    // each entry is converted.
    bool as_text = false;
    QByteArray bytes;
    QString text;
    int total_rows = 0;
    int shiwake_count = 0;
    int skipped = 0;
    qint64 total_amount = 0;
    QStringList warnings;
    QList<qint64> written;  // lines to delete, headers of aggregate entries apart
    using Header = HeaderRef;
    QList<Header> headers;
};

YayoiCsvExporter::YayoiCsvExporter(const QString& db_path, const QVariantMap& config) : db_path_(db_path) {
    auto text = [&config](const char* key, const QString& def) {
        const auto it = config.constFind(QString::fromLatin1(key));
        return it == config.constEnd() || !it->isValid() ? def : it->toString();
    };
    auto flag = [&config](const char* key, bool def) {
        const auto it = config.constFind(QString::fromLatin1(key));
        return it == config.constEnd() || !it->isValid() ? def : it->toBool();
    };
    keiri_type_ = text("keiri_type", QStringLiteral("zeikomi"));
    hasu_type_ = text("hasu_type", QStringLiteral("floor"));
    use_denno_ = flag("use_denno", false);
    bool ok = false;
    const int start = config.value(QStringLiteral("denno_start"), 1).toInt(&ok);
    denno_start_ = ok ? start : 1;
    bumon_name_ = text("bumon_name", QString());
    output_only_ok_ = flag("output_only_ok", true);
    kessan_mode_ = text("kessan_mode", QString());
}

QString YayoiCsvExporter::_format_date(const QString& text) {
    const QString s = text.trimmed();
    if (s.isEmpty()) return QString();
    // Only a calendar date is written; anything else ("5月分", "R7.4.25",
    // "2025/13/01") gives nothing and its line waits with the undated ones.
    static const QRegularExpression eight = orvane::text::compiled(QStringLiteral("^[0-9]{8}$"));
    if (eight.match(s).hasMatch())
        return QDate::fromString(s, QStringLiteral("yyyyMMdd")).isValid() ? s : QString();
    return orvane::normalize_date(s, QString());
}

QString YayoiCsvExporter::_map_zei(const QString& name, const QString& keiri) {
    // A statement line's document is not known: no invoice suffix of its own.
    return orvane::yayoi_zei(name, orvane::Qualification::Unknown, {}, keiri);
}

QString YayoiCsvExporter::_combine_tekiyo(const QString& tekiyo, const QString& tekiyo2, const QString& tekiyo3) {
    if (tekiyo2.isEmpty() && tekiyo3.isEmpty())  // the usual case: no joining, no copy
        return orvane::text::cut(tekiyo.trimmed(), orvane::YAYOI_TEKIYO_MAX);
    QStringList parts;
    for (const QString* p : {&tekiyo, &tekiyo2, &tekiyo3}) {
        const QString t = p->trimmed();
        if (!t.isEmpty()) parts << t;
    }
    return orvane::text::cut(parts.join(' '), orvane::YAYOI_TEKIYO_MAX);
}

YayoiCsvExporter::Converted YayoiCsvExporter::convert(const std::optional<QList<qint64>>& hist_ids,
                                                      const std::optional<QList<qint64>>& shiwake_ids,
                                                      bool balance_check, Database* con, orvane::DateFilter* dates) {
    orvane::load_client_zei(db_path_);  // sets (or empties) the list itself, never throws
    // An exempt client's books are 税込 whatever the dialog chose: no tax is split.
    const QString keiri = orvane::booked_keiri(keiri_type_, orvane::client_exempt(db_path_));
    const TaxCalculator calc(keiri, hasu_type_);
    Selection selection = [&] {
        if (con) return select_lines(*con, hist_ids, shiwake_ids);
        Database own = Database::open(db_path_, OpenMode::ReadOnly);
        return select_lines(own, hist_ids, shiwake_ids);
    }();
    const std::vector<const Line*>& lines = selection.order;
    auto T = [&selection](const Line& l, int c) -> const QString& { return selection.t(l, c); };

    if (balance_check) {
        struct Gather {
            const Line* header = nullptr;
            bool has_debit = false;
            bool not_ok = false;
            double sum = 0;
        };
        QMap<QPair<qint64, qint64>, Gather> gathers;  // ordered, so the first failing entry is stable
        for (const Line* lp : lines) {
            const Line& l = *lp;
            if (l.rule >= 0) continue;
            Gather& g = gathers[qMakePair(l.hist, l.rule)];
            if (T(l, kStatus) != kOk) g.not_ok = true;
            if (l.line_no == 0) {
                if (!g.header) g.header = &l;
            } else {
                g.has_debit = true;
                g.sum += std::fabs(l.kingaku);  // a refund is a line of the entry too
            }
        }
        for (const Gather& g : gathers) {
            if ((output_only_ok_ && g.not_ok) || !g.header || !g.has_debit) continue;
            if (g.sum <= 0)
                throw std::runtime_error(QStringList{QStringLiteral("集計複合仕訳の借方合計が0円です。"), QString(),
                                                     QStringLiteral("  貸方科目: %1").arg(T(*g.header, kSK)),
                                                     QString(),
                                                     QStringLiteral("借方行がゴミ箱に移動されているか確認してください。")}
                                             .join('\n')
                                             .toStdString());
        }
    }

    Converted out;
    out.as_text = !balance_check;
    if (out.as_text) out.text.reserve(qsizetype(lines.size()) * 150);
    else out.bytes.reserve(qsizetype(lines.size()) * 180);
    out.written.reserve(qsizetype(lines.size()));
    int counter = denno_start_;
    QHash<QString, QString> zei_cache;  // stored name → written name, per run
    QString last_zei_in, last_zei_out;
    auto zei = [&](const QString& stored) {
        // Neighbouring lines share their texts (see select_lines): compare by identity first.
        if (stored.isSharedWith(last_zei_in) && !last_zei_out.isNull()) return last_zei_out;
        auto it = zei_cache.constFind(stored);
        if (it == zei_cache.constEnd()) it = zei_cache.insert(stored, _map_zei(stored, keiri));
        last_zei_in = stored;
        last_zei_out = *it;
        return last_zei_out;
    };
    QHash<QString, QString> date_cache;  // a statement holds few distinct dates
    auto fmt_date = [&date_cache](const QString& stored) {
        auto it = date_cache.constFind(stored);
        if (it == date_cache.constEnd()) it = date_cache.insert(stored, _format_date(stored));
        return *it;
    };
    auto tekiyo = [&T](const Line& l) { return _combine_tekiyo(T(l, kT1), T(l, kT2), T(l, kT3)); };
    // A side's department: the line's own (a journal read back keeps it),
    // else the one chosen for the export.
    auto bumon = [this, &T](const Line& l, int c) -> const QString& {
        const QString& own = T(l, c);
        return own.isEmpty() ? bumon_name_ : own;
    };
    auto add_warning = [&out](const QString& w) {
        if (!out.warnings.contains(w)) out.warnings << w;
    };
    // Debit side H, I, J of a line that has a debit account; returns the gross.
    auto fill_kari = [&](YayoiRow& r, const Line& l) -> qint64 {
        r.kari_kanjo = T(l, kKK);
        r.kari_hojo = T(l, kKH);
        r.kari_bumon = bumon(l, kKB);
        if (T(l, kKK).isEmpty()) return 0;
        r.kari_zei = zei(T(l, kKZ));
        const auto [amount, tax] = calc.calc(l.kingaku, r.kari_zei);
        r.kari_kingaku = QString::number(amount);
        r.kari_shohizei = tax > 0 ? QString::number(tax) : QStringLiteral("0");
        return amount;
    };
    // A refund's row: the line's account, sub-account and tax on the credit
    // side, its amount made positive; returns that amount.
    auto fill_reversal = [&](YayoiRow& r, const Line& l) -> qint64 {
        r.kasi_kanjo = T(l, kKK);
        r.kasi_hojo = T(l, kKH);
        r.kasi_bumon = bumon(l, kKB);
        r.kasi_zei = zei(T(l, kKZ));
        const auto [amount, tax] = calc.calc(-l.kingaku, r.kasi_zei);
        r.kasi_kingaku = QString::number(amount);
        r.kasi_shohizei = tax > 0 ? QString::number(tax) : QStringLiteral("0");
        return amount;
    };
    auto finish = [&](std::vector<YayoiRow>&& rows, const QList<qint64>& written, const Line* header) {
        if (rows.empty()) return;  // a group that yields nothing leaves no trace
        // Outside the export's range: the entry's lines stay as they are.
        if (dates && !dates->take(rows.front().date)) return;
        qint64 kari = 0, kasi = 0;  // a voucher's amount: its debit side, or its credit side without one
        for (YayoiRow& r : rows) {
            // Every row of a voucher (2110, 2100, 2101, 2111) is a 振替伝票.
            if (r.flag != QLatin1String(FLAG_NORMAL)) r.type_ = QStringLiteral("3");
            if (out.as_text) append_line(out.text, r);
            else append_encoded_line(out.bytes, r);
            kari += r.kari_kingaku.toLongLong();
            kasi += r.kasi_kingaku.toLongLong();
        }
        out.total_amount += std::max(kari, kasi);
        out.total_rows += int(rows.size());
        out.written += written;
        if (header) out.headers.append({header->id, header->hist, header->rule});
        ++out.shiwake_count;
        if (use_denno_) ++counter;
    };

    // Groups by their key (batch and rule for an aggregate entry, batch and
    // statement row for a compound one), never by neighbourhood: a line whose
    // date differs from its group's still belongs to it. A group stands where
    // its first line stands in file order.
    // The groups lie one after another in one list (a million entries of one
    // line each would otherwise be a million small lists).
    std::vector<const Line*> grouped(lines.size());
    std::vector<quint32> group_at;  // where each group starts in `grouped`, and its end last
    {
        // A compound entry is one statement row of one sheet: two sheets of a
        // workbook number their rows alike. The sheets' names, each once
        // (the pool may hold a name more than once).
        std::vector<qint64> sheet_of(selection.pool[kSheet].size());
        {
            QHash<QString, qint64> seen;
            for (size_t k = 0; k < sheet_of.size(); ++k) {
                const QString& name = selection.pool[kSheet][k];
                auto it = seen.constFind(name);
                if (it == seen.constEnd()) it = seen.insert(name, qint64(seen.size()));
                sheet_of[k] = *it;
            }
        }
        QHash<QPair<qint64, qint64>, quint32> aggregate_at;
        QHash<QPair<QPair<qint64, qint64>, qint64>, quint32> compound_at;
        std::vector<quint32> group_of(lines.size());
        std::vector<quint32> sizes;
        for (size_t i = 0; i < lines.size(); ++i) {
            const Line& l = *lines[i];
            quint32 g = quint32(sizes.size());
            if (l.rule < 0) {
                const auto key = qMakePair(l.hist, l.rule);
                const auto it = aggregate_at.constFind(key);
                if (it == aggregate_at.constEnd()) aggregate_at.insert(key, g);
                else g = *it;
            } else if (l.rule > 0) {
                const auto key = qMakePair(qMakePair(l.hist, sheet_of[l.text[kSheet]]), l.row);
                const auto it = compound_at.constFind(key);
                if (it == compound_at.constEnd()) compound_at.insert(key, g);
                else g = *it;
            }
            if (g == sizes.size()) sizes.push_back(0);
            ++sizes[g];
            group_of[i] = g;
        }
        group_at.resize(sizes.size() + 1);
        for (size_t g = 0; g < sizes.size(); ++g) group_at[g + 1] = group_at[g] + sizes[g];
        std::vector<quint32>().swap(sizes);
        std::vector<quint32> fill(group_at.begin(), group_at.end() - 1);
        for (size_t i = 0; i < lines.size(); ++i) grouped[fill[group_of[i]]++] = lines[i];
        // Inside a group, the file order without the date.
        for (size_t g = 0; g + 1 < group_at.size(); ++g) {
            if (group_at[g + 1] - group_at[g] < 2) continue;
            std::stable_sort(grouped.begin() + qsizetype(group_at[g]), grouped.begin() + qsizetype(group_at[g + 1]),
                             [](const Line* a, const Line* b) {
                                 if (a->rule != b->rule) return a->rule > b->rule;
                                 if (a->line_no != b->line_no) return a->line_no < b->line_no;
                                 return a->id < b->id;
                             });
        }
    }
    // The file order is in the groups now.
    std::vector<const Line*>().swap(selection.order);
    using orvane::statement_store::LeftOut;
    orvane::statement_store::LeftOutReport left_out;  // lines not written, by their reason
    auto blank = [&T](const Line& l, int c) { return T(l, c).trimmed().isEmpty(); };
    auto gross = [&calc](const Line& l) { return calc.calc(l.kingaku, QString()).first; };

    for (size_t gi = 0; gi + 1 < group_at.size(); ++gi) {
        const std::span<const Line* const> group(grouped.data() + group_at[gi], group_at[gi + 1] - group_at[gi]);
        const Line& first = *group.front();

        if (first.rule == 0) {
            const Line& l = first;
            if (l.output_flg == OUTPUT_WRITTEN || T(l, kStatus) == kTrash || (output_only_ok_ && T(l, kStatus) != kOk)) {
                ++out.skipped;
                continue;
            }
            const QString date = fmt_date(T(l, kDate));
            if (date.isEmpty() || gross(l) <= 0) {  // writes nothing, stays in the table
                left_out.add(date.isEmpty() ? LeftOut::NoDate : LeftOut::NotPositive);
                continue;
            }
            if (blank(l, kKK) || blank(l, kSK)) {  // an entry of one side would not balance
                left_out.add(LeftOut::NoAccount);
                continue;
            }
            YayoiRow r;
            r.flag = FLAG_NORMAL;
            r.denno = use_denno_ ? QString::number(counter) : QString();
            r.kessan = kessan_mode_;
            r.date = date;
            fill_kari(r, l);
            r.kasi_kanjo = T(l, kSK);
            r.kasi_hojo = T(l, kSH);
            r.kasi_bumon = bumon(l, kSB);
            if (!T(l, kSK).isEmpty()) {
                r.kasi_zei = zei(T(l, kSZ));
                const auto [amount, tax] = calc.calc(l.kingaku, r.kasi_zei);
                r.kasi_kingaku = QString::number(amount);
                r.kasi_shohizei = tax > 0 ? QString::number(tax) : QStringLiteral("0");
            }
            r.tekiyo = tekiyo(l);
            std::vector<YayoiRow> rows;
            rows.push_back(std::move(r));
            finish(std::move(rows), {l.id}, nullptr);
            continue;
        }

        if (first.rule > 0) {
            bool pass = true;
            for (const Line* l : group)
                if (l->output_flg != OUTPUT_WRITTEN) pass = false;
            if (!pass && output_only_ok_)
                for (const Line* l : group)
                    if (T(*l, kStatus) != kOk) pass = true;
            if (pass) {
                out.skipped += int(group.size());
                continue;
            }
            // Trashed lines stay out of the entry, and so do lines of 0 yen.
            std::vector<const Line*> kept;
            bool negative = false;
            for (const Line* l : group) {
                if (T(*l, kStatus) == kTrash) {
                    ++out.skipped;
                    continue;
                }
                const qint64 g = gross(*l);
                if (g <= 0) {
                    left_out.add(LeftOut::NotPositive);
                    negative = negative || g < 0;
                    continue;
                }
                kept.push_back(l);
            }
            // A negative line cannot be written, and the entry without it would
            // not balance: the entry waits whole, for that amount.
            if (negative) {
                left_out.add(LeftOut::NotPositive, int(kept.size()));
                continue;
            }
            if (kept.empty()) continue;
            // Each line's amount must stand on a side with an account, and the
            // entry must balance as written: otherwise it waits whole.
            {
                qint64 debit = 0, credit = 0;
                bool bare = false;
                for (const Line* l : kept) {
                    if (blank(*l, kKK) && blank(*l, kSK)) bare = true;
                    if (!blank(*l, kKK)) debit += gross(*l);
                    if (!blank(*l, kSK)) credit += gross(*l);
                }
                if (bare || debit != credit) {
                    left_out.add(bare ? LeftOut::NoAccount : LeftOut::Unbalanced, int(kept.size()));
                    continue;
                }
            }
            // An entry without its date on every line would reach Yayoi without
            // its first or last line: leave the whole entry for correction.
            std::vector<QString> dates;
            bool dated = true;
            for (const Line* l : kept) {
                dates.push_back(fmt_date(T(*l, kDate)));
                if (dates.back().isEmpty()) dated = false;
            }
            if (!dated) {
                left_out.add(LeftOut::NoDate, int(kept.size()));
                add_warning(QStringLiteral("日付のない複合仕訳をスキップしました（取込ID %1）").arg(first.hist));
                continue;
            }
            const int last = int(kept.size()) - 1;
            std::vector<YayoiRow> rows;
            QList<qint64> written;
            for (int p = 0; p <= last; ++p) {
                const Line& l = *kept[p];
                YayoiRow r;
                if (last == 0) r.flag = FLAG_SINGLE_DEN;
                else r.flag = p == 0 ? FLAG_COMP_FIRST : (p == last ? FLAG_COMP_LAST : FLAG_COMP_MID);
                r.denno = p == 0 && use_denno_ ? QString::number(counter) : QString();
                r.kessan = kessan_mode_;
                r.date = p == 0 ? dates[0] : QString();
                fill_kari(r, l);
                r.kasi_kanjo = T(l, kSK);
                r.kasi_hojo = T(l, kSH);
                r.kasi_bumon = bumon(l, kSB);
                if (!T(l, kSK).isEmpty()) {
                    r.kasi_zei = zei(T(l, kSZ));
                    const auto [amount, tax] = calc.calc(l.kingaku, r.kasi_zei);
                    r.kasi_kingaku = QString::number(amount);
                    r.kasi_shohizei = tax > 0 ? QString::number(tax) : QStringLiteral("0");
                }
                r.tekiyo = tekiyo(l);
                rows.push_back(std::move(r));
                written << l.id;
            }
            finish(std::move(rows), written, nullptr);
            continue;
        }

        // Aggregate entry of one sheet.
        const Line* header = nullptr;
        for (const Line* l : group)
            if (l->line_no == 0) {
                header = l;
                break;
            }
        if (header && T(*header, kStatus) != kOk) {
            out.skipped += int(group.size());
            continue;
        }
        bool has_unconv = false;
        for (const Line* l : group)
            if (T(*l, kStatus) == kUnconv) has_unconv = true;
        if (output_only_ok_ && has_unconv) {
            out.skipped += int(group.size());
            continue;
        }
        // Trashed lines, and unconverted ones with the option off, are passed over.
        std::vector<const Line*> kept;
        for (const Line* l : group) {
            if (l == header || T(*l, kStatus) == kOk) kept.push_back(l);
            else ++out.skipped;
        }
        bool open_debit = false;
        for (const Line* l : kept)
            if (l != header && l->line_no != 0 && l->output_flg == OUTPUT_NOT_WRITTEN) open_debit = true;
        if (!open_debit) {
            out.skipped += int(kept.size());
            continue;
        }
        const QString voucher = QString::number(counter);
        // The entry's date: the header's, or in the older form the first line's.
        const QString date = fmt_date(header ? T(*header, kDate) : T(*kept.front(), kDate));
        if (date.isEmpty()) {
            left_out.add(LeftOut::NoDate, int(kept.size()));
            continue;
        }
        // The entry's credit account: without it the entry waits whole.
        if (blank(header ? *header : *kept.front(), kSK)) {
            left_out.add(LeftOut::NoAccount, int(kept.size()));
            continue;
        }
        // The lines written: a debit account and an amount other than 0. A
        // refund (a negative line) is the reversal of a use: the use's account
        // and tax on the credit side, so the payable is the sheet's net total.
        std::vector<const Line*> debit_lines;
        LeftOut why = LeftOut::NotPositive;
        for (const Line* l : kept) {
            if (l == header) continue;
            if (gross(*l) == 0) {
                left_out.add(why = LeftOut::NotPositive);
                continue;
            }
            if (blank(*l, kKK)) {
                left_out.add(why = LeftOut::NoAccount);
                continue;
            }
            debit_lines.push_back(l);
        }
        if (debit_lines.empty()) {
            // Nothing of the entry is written: its header waits with its lines.
            if (header) left_out.add(why);
            continue;
        }
        std::vector<YayoiRow> debits;
        QList<qint64> written;
        qint64 total = 0;
        for (const Line* l : debit_lines) {
            YayoiRow r;
            r.denno = voucher;
            r.kessan = kessan_mode_;
            r.date = date;
            if (gross(*l) > 0) total += fill_kari(r, *l);
            else total -= fill_reversal(r, *l);
            r.tekiyo = tekiyo(*l);
            debits.push_back(std::move(r));
            written << l->id;
        }
        // The payable of the entry: the net of what was written, on the credit
        // side (the debit side when refunds exceed the uses; none at 0).
        const Line& credit = header ? *header : *kept.front();
        YayoiRow payable;
        payable.kessan = kessan_mode_;
        payable.date = date;
        if (total > 0) {
            payable.kasi_kanjo = T(credit, kSK);
            payable.kasi_hojo = T(credit, kSH);
            payable.kasi_bumon = bumon(credit, kSB);
            payable.kasi_kingaku = QString::number(total);
        } else {
            payable.kari_kanjo = T(credit, kSK);
            payable.kari_hojo = T(credit, kSH);
            payable.kari_bumon = bumon(credit, kSB);
            payable.kari_kingaku = QString::number(-total);
        }
        std::vector<YayoiRow> rows;
        rows.reserve(debits.size() + 1);
        if (header) {
            // The header's row first, then every line.
            if (total != 0) rows.push_back(std::move(payable));
            for (YayoiRow& r : debits) rows.push_back(std::move(r));
            for (YayoiRow& r : rows) r.denno = voucher;
        } else {
            // Older form without a header line: the first line written carries
            // the credit of the group's first line, unless its credit side is
            // taken (a refund) or the payable is a debit.
            YayoiRow& r0 = debits.front();
            if (total > 0 && r0.kasi_kanjo.isEmpty()) {
                r0.kasi_kanjo = payable.kasi_kanjo;
                r0.kasi_hojo = payable.kasi_hojo;
                r0.kasi_bumon = payable.kasi_bumon;
                r0.kasi_kingaku = payable.kasi_kingaku;
            } else if (total != 0) {
                rows.push_back(std::move(payable));
            }
            for (YayoiRow& r : debits) rows.push_back(std::move(r));
            for (size_t p = 0; p < rows.size(); ++p) rows[p].denno = p == 0 ? voucher : QString();
        }
        const size_t last = rows.size() - 1;
        for (size_t p = 0; p <= last; ++p)
            rows[p].flag = last == 0 ? FLAG_SINGLE_DEN
                                     : p == 0 ? FLAG_COMP_FIRST : (p == last ? FLAG_COMP_LAST : FLAG_COMP_MID);
        finish(std::move(rows), written, header);
    }
    // The report first: the completion box shows the first warnings only.
    out.warnings = left_out.warnings() + out.warnings;
    return out;
}

QString YayoiCsvExporter::export_to_string(const std::optional<QList<qint64>>& hist_ids,
                                           const std::optional<QList<qint64>>& shiwake_ids) {
    Converted c = convert(hist_ids, shiwake_ids, false);
    return std::move(c.text);
}

ExportResult YayoiCsvExporter::_result(const QString& filepath, const Converted& c) {
    ExportResult result;
    result.filepath = filepath;
    result.total_rows = c.total_rows;
    result.shiwake_count = c.shiwake_count;
    result.skipped_count = c.skipped;
    result.warnings = c.warnings;
    result.total_amount = c.total_amount;
    return result;
}

ExportResult YayoiCsvExporter::plan(const std::optional<QList<qint64>>& hist_ids,
                                    const std::optional<QList<qint64>>& shiwake_ids, orvane::DateFilter* dates) {
    return _result(QString(), convert(hist_ids, shiwake_ids, true, nullptr, dates));
}

ExportResult YayoiCsvExporter::export_(const QString& filepath, const std::optional<QList<qint64>>& hist_ids,
                                       const std::optional<QList<qint64>>& shiwake_ids, orvane::DateFilter* dates) {
    // The file and the deletion of its lines are one unit: a failed deletion
    // leaves no file, so nothing can be booked twice.
    Database con = Database::open(db_path_, OpenMode::ReadWrite);
    // Deleted lines are still zeroed inside the pages written anyway, but
    // freed pages go to the free list as they are instead of being zeroed and
    // journaled one by one: emptying the table then costs a fraction.
    con.exec(QStringLiteral("PRAGMA secure_delete = FAST"));
    Converted c;
    try {
        // The lines are read and converted under the export's claim.
        orvane::ExportUnit unit(con, filepath, orvane::export_kind::PACKAGE,
                                [&](Database& db) { c = convert(hist_ids, shiwake_ids, true, &db, dates); });
        ExportResult result = _result(filepath, c);
        // Nothing to write: no file at all (an existing one stays as it is).
        if (c.written.isEmpty() && c.headers.isEmpty()) return result;
        const QString folder = QFileInfo(filepath).absolutePath();
        if (!QDir().mkpath(folder))
            throw std::runtime_error(QStringLiteral("出力先フォルダを作成できません: %1").arg(folder).toStdString());
        const QByteArray bytes = std::move(c.bytes);
        try {
            unit.commit(bytes, [&](Database& db) { delete_written(db, filepath, c.written, c.headers); });
        } catch (const orvane::sql::Error& e) {
            throw std::runtime_error(orvane::disk_full_first(QStringLiteral("出力した仕訳を削除できないため、出力を取り消しました: %1")
                                         .arg(e.message()))
                                         .toStdString());
        }
        return result;
    } catch (const orvane::ExportRefused&) {
        throw;
    } catch (const orvane::YayoiWriteError& e) {
        throw std::runtime_error(orvane::disk_full_first(
            QStringLiteral("CSVファイルを書き込めません: %1（%2）").arg(filepath, e.error)).toStdString());
    }
}

void YayoiCsvExporter::_mark_output(const QList<qint64>& ids) {
    try {
        Database con = Database::open(db_path_, OpenMode::ReadWrite);
        orvane::sql::Transaction tx(con);
        auto st = con.prepare(
            QStringLiteral("UPDATE conv_shiwake SET output_flg = 1, change_count = COALESCE(change_count, 0) + 1 "
                           "WHERE id = ?"));
        for (qint64 id : ids) {
            st.bind(1, id);
            st.run();
            st.reset();
        }
        tx.commit();
    } catch (...) {
    }
}

// ---- developer checks

QStringList YayoiCsvValidator::validate(const std::vector<YayoiRow>& rows) {
    QStringList out;
    auto blank = [](const QString& v) { return v.trimmed().isEmpty() || v.trimmed() == QStringLiteral("0"); };
    for (size_t k = 0; k < rows.size(); ++k) {
        const YayoiRow& r = rows[k];
        const QString at = QStringLiteral("%1行目: ").arg(k + 1);
        if (r.date.trimmed().isEmpty()) out << at + QStringLiteral("取引日付が空です");
        if (r.kari_kanjo.trimmed().isEmpty() && r.kasi_kanjo.trimmed().isEmpty())
            out << at + QStringLiteral("借方・貸方とも勘定科目がありません");
        if (blank(r.kari_kingaku) && blank(r.kasi_kingaku)) out << at + QStringLiteral("金額が0または空です");
        if (orvane::text::char_count(r.tekiyo) > orvane::YAYOI_TEKIYO_MAX)
            out << at + QStringLiteral("摘要が%1文字を超えています").arg(orvane::YAYOI_TEKIYO_MAX);
    }
    return out;
}

}  // namespace tabrel
