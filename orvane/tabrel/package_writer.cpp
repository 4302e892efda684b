#include "orvane/tabrel/package_writer.h"

#include "orvane/platform/background_job.h"

#include "orvane/core/client_guard.h"
#include "orvane/core/export_period.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/own_transfer.h"
#include "orvane/core/statement_store.h"
#include "orvane/core/unwritable_names.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/dates.h"
#include "orvane/platform/file_errors.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/tabrel/package_stages.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

using orvane::sql::Database;
using orvane::sql::OpenMode;

namespace tabrel {

using package_stages::id_params;
using package_stages::placeholders;

namespace {

// Lines per DELETE statement: well under SQLite's bound-parameter limit.
constexpr int kDeleteChunk = 500;

// The file's bytes are handed on in blocks of about this size.
constexpr qsizetype kBlock = qsizetype(1) << 20;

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

// The usual export takes every stored line: when the table holds exactly
// these lines and headers it is emptied in one step, which costs SQLite a
// fraction of deleting row by row. False when it holds any other line.
bool empty_when_all_written(Database& con, const QList<qint64>& ids, const QList<HeaderRef>& headers) {
    QList<qint64> every = ids;
    for (const HeaderRef& h : headers) every << h.id;
    every = sorted_unique(std::move(every));
    if (every.isEmpty()) return false;
    // The first and last ids first: an index look-up, where counting the
    // table would read all of it.
    auto ends = con.prepare(QStringLiteral("SELECT (SELECT MIN(id) FROM conv_shiwake), (SELECT MAX(id) FROM conv_shiwake)"));
    if (!ends.step() || ends.integer(0) != every.front() || ends.integer(1) != every.back()) return false;
    if (con.scalar(QStringLiteral("SELECT COUNT(*) FROM conv_shiwake")).toLongLong() != every.size()) return false;
    // Each run holds only ids of the set, so the counts reach the size only if all are there.
    qint64 found = 0;
    auto count = con.prepare(QStringLiteral("SELECT COUNT(*) FROM conv_shiwake WHERE id BETWEEN ? AND ?"));
    for (const auto& [lo, hi] : id_runs(every)) {
        count.bind(1, lo).bind(2, hi);
        if (count.step()) found += count.integer(0);
        count.reset();
    }
    if (found != every.size()) return false;
    con.exec(QStringLiteral("DELETE FROM conv_shiwake"));
    return true;
}

// Deletes the lines by their ids and returns how many were there: runs of
// consecutive ids go as ranges (each holds only written ids), the rest in lists.
qint64 delete_ids(Database& con, const QList<qint64>& ids) {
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
    return deleted;
}

// A header stays while any other line of its entry stays. Counted per import
// (the import's index), so the cost follows the imports written.
void delete_headers_left_alone(Database& con, const QList<HeaderRef>& headers) {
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

// Deletes the written lines, then each header whose entry has no other line
// left. A written line gone meanwhile (another export took it) throws
// ExportRefused: the caller's transaction then deletes nothing.
void delete_written(Database& con, const QString& path, const QList<qint64>& written,
                    const QList<HeaderRef>& headers) {
    const QList<qint64> ids = sorted_unique(written);
    if (empty_when_all_written(con, ids, headers)) return;  // every written line was there, counted
    orvane::check_marked(path, delete_ids(con, ids), ids.size());
    if (!headers.isEmpty()) delete_headers_left_alone(con, headers);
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
    : keiri_(keiri_type), hasu_(hasu_type), zeikomi_(keiri_type == QStringLiteral("zeikomi")) {}

qint64 TaxCalculator::gross(double amount) {
    if (!std::isfinite(amount)) return 0;
    // Whole already: rounding to yen (orvane::_calc_tax) keeps it, and what
    // no whole yen can hold is written as none.
    const double whole = std::trunc(amount);
    return std::fabs(whole) > 1e15 ? 0 : qint64(whole);
}

std::pair<qint64, qint64> TaxCalculator::calc_at(double amount, double rate) const {
    // The gross drops its fraction; the tax is what that gross contains.
    return orvane::calc_tax_at(double(gross(amount)), rate, zeikomi_, hasu_);
}

std::pair<qint64, qint64> TaxCalculator::calc(double amount, const QString& zei_name) const {
    return calc_at(amount, orvane::_rate_of(zei_name));
}

// ---- writer

namespace {

// Transfers between the client's own accounts among the single lines: the
// side of a line that holds its pattern's own account is its statement's.
struct TransferLines {
    std::optional<orvane::own_transfer::TransferFinder> finder;
    QHash<qint64, qint64> pattern_of;  // import → pattern
    QHash<qint64, orvane::OwnAccount> own_of;
    // Whether a pooled account name is an own account's, by its place in the pool.
    mutable std::vector<signed char> own_kk, own_sk;

    void read(Database& db) {
        finder.emplace(db);
        if (!finder->active()) return;
        own_of = orvane::pattern_own_accounts(db);
        if (db.has_table(QStringLiteral("rawdata_file_hist")))
            for (const QVariantMap& m : db.query(QStringLiteral("SELECT id, COALESCE(pat_sheet_id, 0) AS p FROM rawdata_file_hist")))
                pattern_of.insert(m.value("id").toLongLong(), m.value("p").toLongLong());
    }

    bool own_name(std::vector<signed char>& cache, const package_stages::Selection& sel, const package_stages::Line& l, int col) const {
        const quint32 at = l.text[col];
        if (cache.size() <= at) cache.resize(sel.pool[col].size(), -1);
        if (cache[at] < 0) cache[at] = finder->names_own(sel.pool[col][at]) ? 1 : 0;
        return cache[at] == 1;
    }

    std::optional<orvane::own_transfer::Movement> movement(const package_stages::Selection& sel,
                                                           std::span<const package_stages::Line* const> group,
                                                           const package_stages::Entry& e) const {
        using orvane::own_transfer::Side;
        if (!finder->active() || group.size() != 1 || group[0]->rule != 0 || e.rows.size() != 1) return std::nullopt;
        const package_stages::Line& l = *group[0];
        if (!own_name(own_kk, sel, l, package_stages::kKK) || !own_name(own_sk, sel, l, package_stages::kSK))
            return std::nullopt;
        const orvane::YayoiRow& r = e.rows.front().row;
        const orvane::own_transfer::Account debit{r.kari_kanjo, r.kari_hojo}, credit{r.kasi_kanjo, r.kasi_hojo};
        const orvane::OwnAccount own = own_of.value(pattern_of.value(l.hist));
        const bool on_debit = own.accounts.contains(debit), on_credit = own.accounts.contains(credit);
        // A line of neither pattern side is of no statement known here.
        if (!on_debit && !on_credit) return std::nullopt;
        const Side side = on_debit == on_credit ? Side::None : (on_debit ? Side::Debit : Side::Credit);
        const QDate d = QDate::fromString(r.date, QStringLiteral("yyyyMMdd"));
        return finder->movement(d.toString(Qt::ISODate), double(std::max(r.kari_amount, r.kasi_amount)), debit,
                                credit, side);
    }
};

// The checks of a row's accounts, kept for the rows after it that share
// them: neighbouring rows hold the same account texts (the lines' text
// pools), and the checks cost more than writing the row.
struct AccountsSeen {
    QString kari, kari_hojo, kasi, kasi_hojo;
    bool valid = false;
    bool accounts_writable = true;
    QString missing_kari, missing_kasi, missing_of;

    static bool shared(const QString& a, const QString& b) { return a.isSharedWith(b) || a == b; }

    bool same_accounts(const orvane::YayoiRow& r) const {
        return valid && shared(r.kari_kanjo, kari) && shared(r.kari_hojo, kari_hojo) && shared(r.kasi_kanjo, kasi) &&
               shared(r.kasi_hojo, kasi_hojo);
    }
    // After the row's own checks: its accounts are those of the rows to come.
    void take(const orvane::YayoiRow& r) {
        kari = r.kari_kanjo;
        kari_hojo = r.kari_hojo;
        kasi = r.kasi_kanjo;
        kasi_hojo = r.kasi_hojo;
        accounts_writable = true;
        for (const QString* f : {&r.kari_kanjo, &r.kari_hojo, &r.kasi_kanjo, &r.kasi_hojo})
            if (!orvane::cp932::encodable(*f)) accounts_writable = false;
        valid = true;
    }
    // MasterCheck::missing of the row, by its two accounts.
    QString missing(const orvane::MasterCheck& master, const orvane::YayoiRow& r) {
        if (!missing_of.isNull() && shared(r.kari_kanjo, missing_kari) && shared(r.kasi_kanjo, missing_kasi))
            return missing_of;
        missing_kari = r.kari_kanjo;
        missing_kasi = r.kasi_kanjo;
        missing_of = master.missing(r);
        if (missing_of.isNull()) missing_of = QStringLiteral("");
        return missing_of;
    }
};

}  // namespace

struct YayoiCsvExporter::Read {
    QString keiri;  // as booked
    TransferLines transfer_lines;
    std::optional<orvane::MasterCheck> master;
    package_stages::Selection selection;
};

struct YayoiCsvExporter::Converted {
    // The lines as the file's bytes (export) or as text (preview), written as
    // each entry is converted.
    bool as_text = false;
    int text_limit = -1;  // rows kept as text, all when negative; the counts take every row
    // The file's bytes not yet handed to put; none are made without put.
    QByteArray bytes;
    std::function<void(QByteArray&)> put;
    QString text;
    int total_rows = 0;
    int shiwake_count = 0;
    int skipped = 0;
    qint64 total_amount = 0;
    // The rows' debit amounts, as the file's field I writes them: its total
    // (orvane::yayoi_debit_total) without a second pass over the bytes.
    qint64 debit_total = 0;
    QStringList warnings;
    QList<qint64> written;  // lines to delete, headers of aggregate entries apart
    QList<HeaderRef> headers;
    // Lines not written as the other side of a transfer written already
    // (they leave with the written ones), and what the run found and wrote.
    int transfers = 0;
    std::optional<orvane::own_transfer::TransferFinder> finder;

    void keep_as_written(const package_stages::Entry& e) {
        ++transfers;
        if (!as_text) written += e.written;
    }

    // The entry's rows formatted and counted, its lines noted for deletion.
    // True when their bytes hold no "?", which is both a "?" of the texts and
    // what stands for a character the code page lacks: every name and
    // description of the rows is then written whole.
    bool add(const package_stages::Entry& e) {
        bool whole = false;
        if (!as_text) {
            if (put) {
                const qsizetype at = bytes.size();
                package_stages::append_entry(bytes, e);
                whole = !std::memchr(bytes.constData() + at, '?', size_t(bytes.size() - at));
                if (bytes.size() >= kBlock) hand_over();
            }
        } else if (text_limit < 0) package_stages::append_entry_text(text, e);
        else
            for (size_t k = 0; k < e.rows.size() && total_rows + qint64(k) < text_limit; ++k)
                orvane::append_yayoi_text(text, e.rows[k].row);
        qint64 kari = 0, kasi = 0;  // a voucher's amount: its debit side, or its credit side without one
        for (const package_stages::EntryRow& r : e.rows) {
            kari += r.row.kari_amount;
            kasi += r.row.kasi_amount;
        }
        debit_total += kari;
        total_amount += std::max(kari, kasi);
        total_rows += int(e.rows.size());
        ++shiwake_count;
        if (as_text) return whole;  // a preview deletes nothing
        written += e.written;
        if (e.header) headers.append({e.header->id, e.header->hist, e.header->rule});
        return whole;
    }

    // The bytes made so far go to put: a block of the file is all that is held.
    void hand_over() {
        if (bytes.isEmpty()) return;
        put(bytes);
        bytes.clear();
        bytes.reserve(kBlock + kBlock / 8);
    }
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

void YayoiCsvExporter::read(Read& into, const std::optional<QList<qint64>>& hist_ids,
                            const std::optional<QList<qint64>>& shiwake_ids, bool balance_check, Database* con) {
    using namespace package_stages;
    orvane::load_client_zei(db_path_);  // sets (or empties) the list itself, never throws
    // An exempt client's books are 税込 whatever the dialog chose: no tax is split.
    into.keiri = orvane::booked_keiri(keiri_type_, orvane::client_exempt(db_path_));
    if (con) {
        into.transfer_lines.read(*con);
        into.master.emplace(*con);
        into.selection = select_lines(*con, hist_ids, shiwake_ids, output_only_ok_);
    } else {
        // Used by this thread alone: SQLite leaves out its locks around the
        // million calls that read the lines.
        Database own = Database::open(db_path_, OpenMode::ReadOnly, true, true);
        const orvane::InterruptOnCancel stop(own, control_);
        into.transfer_lines.read(own);
        into.master.emplace(own);
        into.selection = select_lines(own, hist_ids, shiwake_ids, output_only_ok_);
    }
    if (control_ && control_->cancelled()) throw orvane::TaskCancelled{};
    if (balance_check) check_aggregate_balance(into.selection, output_only_ok_);
}

YayoiCsvExporter::Converted YayoiCsvExporter::convert(const std::optional<QList<qint64>>& hist_ids,
                                                      const std::optional<QList<qint64>>& shiwake_ids,
                                                      bool balance_check, Database* con, orvane::DateFilter* dates,
                                                      int text_limit) {
    Read lines;
    read(lines, hist_ids, shiwake_ids, balance_check, con);
    return convert(lines, !balance_check, dates, text_limit);
}

YayoiCsvExporter::Converted YayoiCsvExporter::convert(Read& lines, bool as_text, orvane::DateFilter* dates,
                                                      int text_limit, const std::function<void(QByteArray&)>& put,
                                                      bool warnings) {
    using namespace package_stages;
    Selection& selection = lines.selection;
    TransferLines& transfer_lines = lines.transfer_lines;
    std::optional<orvane::MasterCheck>& master = lines.master;
    const auto stopped = [this] { return control_ && control_->cancelled(); };
    const Groups groups = group_entries(selection);

    Converted out;
    out.as_text = as_text;
    out.text_limit = out.as_text ? text_limit : -1;
    if (!out.as_text) {
        out.put = put;
        if (put) out.bytes.reserve(std::min(qsizetype(groups.lines.size()) * 180, kBlock + kBlock / 8));
        out.written.reserve(qsizetype(groups.lines.size()));
    } else if (text_limit < 0) {
        out.text.reserve(qsizetype(groups.lines.size()) * 150);
    }
    const Options options{use_denno_, bumon_name_, output_only_ok_, kessan_mode_};
    Tally tally;
    EntryBuilder builder(selection, options, tally);
    TaxNamer namer(lines.keiri, hasu_type_);
    orvane::UnwritableNames names;
    AccountsSeen seen;
    Entry entry;
    int counter = denno_start_;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (control_ && (g & 0xFFF) == 0) {
            if (stopped()) throw orvane::TaskCancelled{};
            control_->set_progress(qint64(g), qint64(groups.size()));
        }
        if (!builder.build(groups[g], counter, entry)) continue;
        // The other side of a transfer written already: kept as written.
        const std::optional<orvane::own_transfer::Movement> m = transfer_lines.movement(selection, groups[g], entry);
        if (m && transfer_lines.finder->other_side_written(*m)) {
            out.keep_as_written(entry);
            continue;
        }
        // Outside the export's range: the entry's lines stay as they are.
        if (dates && !dates->take(entry.rows.front().row.date)) continue;
        // An account the client's master lacks: the entry's lines stay as they are, named.
        {
            QString lacking;
            for (const EntryRow& r : entry.rows)
                if (const QString m = seen.missing(*master, r.row); !m.isEmpty() && !lacking.contains(m))
                    lacking += (lacking.isEmpty() ? QString() : QStringLiteral(" ")) + m;
            if (!lacking.isEmpty()) {
                const orvane::YayoiRow& first = entry.rows.front().row;
                master->hold(QStringLiteral("%1 %2").arg(first.date, first.tekiyo), lacking);
                ++tally.skipped;
                continue;
            }
        }
        namer.name(entry);
        const bool whole = out.add(entry);
        for (const EntryRow& r : entry.rows) {
            if (!warnings) break;
            const bool same = seen.same_accounts(r.row);
            if (!whole && (same ? !orvane::cp932::encodable(r.row.tekiyo) || !seen.accounts_writable
                                : !orvane::UnwritableNames::writable(r.row)))
                names.check(r.row, QString());
            if (!same) {
                master->check_sub_accounts(r.row, QString());
                seen.take(r.row);
            }
        }
        if (m) transfer_lines.finder->record(*m);
        if (use_denno_) ++counter;
    }
    if (out.put) out.hand_over();
    out.finder = std::move(transfer_lines.finder);
    out.skipped = selection.passed_over + tally.skipped;
    // The report first: the completion box shows the first warnings only.
    out.warnings = tally.left_out.warnings() + names.warnings() + master->warnings() + tally.warnings;
    return out;
}

QString YayoiCsvExporter::export_to_string(const std::optional<QList<qint64>>& hist_ids,
                                           const std::optional<QList<qint64>>& shiwake_ids) {
    // Only the text is given back: the rows' names are not looked at for warnings.
    Read lines;
    read(lines, hist_ids, shiwake_ids, false, nullptr);
    Converted c = convert(lines, true, nullptr, -1, {}, false);
    return std::move(c.text);
}

YayoiCsvExporter::Preview YayoiCsvExporter::preview(int max_rows, const std::optional<QList<qint64>>& hist_ids,
                                                    const std::optional<QList<qint64>>& shiwake_ids) {
    Converted c = convert(hist_ids, shiwake_ids, false, nullptr, nullptr, std::max(max_rows, 0));
    Preview p;
    p.counts = _result(QString(), c);
    p.text = std::move(c.text);
    return p;
}

ExportResult YayoiCsvExporter::_result(const QString& filepath, const Converted& c) {
    ExportResult result;
    result.filepath = filepath;
    result.total_rows = c.total_rows;
    result.shiwake_count = c.shiwake_count;
    result.skipped_count = c.skipped;
    result.warnings = c.warnings;
    result.total_amount = c.total_amount;
    result.transfers = c.transfers;
    return result;
}

ExportResult YayoiCsvExporter::plan(const std::optional<QList<qint64>>& hist_ids,
                                    const std::optional<QList<qint64>>& shiwake_ids, orvane::DateFilter* dates) {
    orvane::client_guard::check(db_path_);
    return _result(QString(), convert(hist_ids, shiwake_ids, true, nullptr, dates));
}

ExportResult YayoiCsvExporter::export_(const QString& filepath, const std::optional<QList<qint64>>& hist_ids,
                                       const std::optional<QList<qint64>>& shiwake_ids, orvane::DateFilter* dates) {
    // The file and the deletion of its lines are one unit: a failed deletion
    // leaves no file, so nothing can be booked twice.
    Database con = Database::open(db_path_, OpenMode::ReadWrite, true, true);  // this thread's alone
    // Deleted lines are still zeroed inside the pages written anyway, but
    // freed pages go to the free list as they are instead of being zeroed and
    // journaled one by one: emptying the table then costs a fraction.
    con.exec(QStringLiteral("PRAGMA secure_delete = FAST"));
    try {
        // The lines are read under the export's claim.
        Read lines;
        std::optional<orvane::InterruptOnCancel> stop(std::in_place, con, control_);
        orvane::ExportUnit unit(con, filepath, orvane::export_kind::PACKAGE,
                                [&](Database& db) { read(lines, hist_ids, shiwake_ids, true, &db); });
        stop.reset();
        // Converted while the claim stands, the bytes going to the part file
        // block by block (the folder made with the first).
        bool folder_made = false;
        const Converted c = convert(lines, false, dates, -1, [&](QByteArray& block) {
            if (!folder_made) {
                const QString folder = QFileInfo(filepath).absolutePath();
                if (!QDir().mkpath(folder))
                    throw std::runtime_error(QStringLiteral("出力先フォルダを作成できません: %1").arg(folder).toStdString());
                folder_made = true;
            }
            unit.write(block);
        });
        lines.selection = package_stages::Selection();  // let go before the marks
        // From here the file and the deletion of its lines go through as one.
        if (control_ && !control_->enter_final_step()) throw orvane::TaskCancelled{};
        ExportResult result = _result(filepath, c);
        // Nothing to write: no file at all (an existing one stays as it is).
        if (c.written.isEmpty() && c.headers.isEmpty()) return result;
        const auto marks = [&](Database& db) {
            delete_written(db, filepath, c.written, c.headers);
            if (c.finder) c.finder->store(db);
        };
        if (c.total_rows == 0) {
            // Only lines kept as written: they leave without a file.
            unit.commit_marks(marks);
            return result;
        }
        // The history gives the file's own total.
        result.total_amount = c.debit_total;
        try {
            unit.commit_written(marks);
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
