#include "orvane/tabrel/package_stages.h"

#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "orvane/tabrel/conv_shiwake.h"

#include <QStringDecoder>

#include <QMap>
#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <unordered_map>

using orvane::sql::Database;
using orvane::statement_store::LeftOut;

namespace tabrel::package_stages {

namespace {

const QString kTaishogai = QStringLiteral("対象外");
const QString kOk = QString::fromLatin1(STATUS_OK);
const QString kUnconv = QString::fromLatin1(STATUS_UNCONV);
const QString kTrash = QString::fromLatin1(STATUS_TRASH);
const QString kFlagNormal = QString::fromLatin1(FLAG_NORMAL);
const QString kFlagSingle = QString::fromLatin1(FLAG_SINGLE_DEN);
const QString kFlagFirst = QString::fromLatin1(FLAG_COMP_FIRST);
const QString kFlagMid = QString::fromLatin1(FLAG_COMP_MID);
const QString kFlagLast = QString::fromLatin1(FLAG_COMP_LAST);
const QString kVoucherType = QStringLiteral("3");  // 振替伝票

// ---- 1. select the lines

// Columns from a fixed list; older tables may lack the later ones.
QString select_sql(Database& con) {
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
    return QStringLiteral("SELECT %1 FROM conv_shiwake").arg(cols.join(','));
}

// Reads rows of conv_shiwake into a selection. The hot loop reads raw column
// bytes; each column's distinct texts are converted once and shared (up to a
// bound, so a column of unique texts costs no more than converting them).
class LineReader {
public:
    LineReader(Database& con, Selection& sel, bool output_only_ok) : con_(con), sel_(sel), only_ok_(output_only_ok) {}
    // The rows of one statement; ids in skip are passed over.
    void read(const QString& sql, const QVariantList& binds, const QSet<qint64>* skip);

private:
    static constexpr size_t kInternMax = 1 << 12;
    struct Column {
        int index = -1;
        std::string last;
        quint32 last_place = 0;
        std::unordered_map<std::string, quint32> seen;
    };
    void find_columns(sqlite3_stmt* raw);
    quint32 text(sqlite3_stmt* raw, int k);
    // A description in the selection's blocks, as QString::fromUtf8 reads it.
    QString in_blocks(const char* p, int n);
    Line line_of(sqlite3_stmt* raw);
    bool passed_over(sqlite3_stmt* raw) const;

    Database& con_;
    Selection& sel_;
    const bool only_ok_;
    Column tc_[kTextCols];
    QStringDecoder utf8_{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
    int c_id_ = -1, c_hist_ = -1, c_row_ = -1, c_rule_ = -1, c_no_ = -1, c_amt_ = -1, c_flg_ = -1;
};

void LineReader::find_columns(sqlite3_stmt* raw) {
    static const char* const text_names[kTextCols] = {
        "shi_date",       "kari_kanjo_name", "kari_hojo_name", "kari_zei_kubun", "kasi_kanjo_name", "kasi_hojo_name",
        "kasi_zei_kubun", "tekiyo",          "tekiyo2",        "tekiyo3",        "status",
        "kari_bumon_name", "kasi_bumon_name", "source_sheet"};
    auto index_of = [raw](const char* name) {
        for (int k = 0, n = sqlite3_column_count(raw); k < n; ++k)
            if (qstricmp(sqlite3_column_name(raw, k), name) == 0) return k;
        return -1;
    };
    for (int k = 0; k < kTextCols; ++k) tc_[k].index = index_of(text_names[k]);
    c_id_ = index_of("id");
    c_hist_ = index_of("rawdata_hist_id");
    c_row_ = index_of("raw_row_index");
    c_rule_ = index_of("compound_rule_id");
    c_no_ = index_of("compound_line_no");
    c_amt_ = index_of("kingaku");
    c_flg_ = index_of("output_flg");
}

quint32 LineReader::text(sqlite3_stmt* raw, int k) {
    Column& c = tc_[k];
    if (c.index < 0) return 0;
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, c.index));
    if (!p) return 0;  // NULL: no length to ask for
    const int n = sqlite3_column_bytes(raw, c.index);
    if (n == 0) return 0;
    if (size_t(n) == c.last.size() && std::memcmp(p, c.last.data(), size_t(n)) == 0) return c.last_place;
    c.last.assign(p, size_t(n));
    // A full table means a column of mostly unique texts: no more look-ups.
    const bool full = c.seen.size() >= kInternMax;
    if (!full) {
        const auto it = c.seen.find(c.last);
        if (it != c.seen.end()) return c.last_place = it->second;
    }
    std::vector<QString>& pool = sel_.pool[k];
    // A column of unique texts holds about one per line: sized once, not
    // grown again and again (each growth leaves the old array free).
    if (full && pool.size() == pool.capacity()) pool.reserve(std::max(sel_.lines.capacity() + 1, 2 * pool.size()));
    pool.push_back(k == kT1 || k == kT2 || k == kT3 ? in_blocks(p, n) : QString::fromUtf8(p, n));
    c.last_place = quint32(pool.size() - 1);
    if (!full) c.seen.emplace(c.last, c.last_place);
    return c.last_place;
}

QString LineReader::in_blocks(const char* p, int n) {
    constexpr qsizetype kBlockUnits = qsizetype(1) << 16;
    if (sel_.block_left < n) {  // a UTF-8 text of n bytes is at most n UTF-16 units
        const qsizetype size = std::max<qsizetype>(kBlockUnits, n);
        sel_.text_blocks.push_back(std::make_unique_for_overwrite<char16_t[]>(size_t(size)));
        sel_.block_at = sel_.text_blocks.back().get();
        sel_.block_left = size;
    }
    QChar* const begin = reinterpret_cast<QChar*>(sel_.block_at);
    const qsizetype len = utf8_.appendToBuffer(begin, QByteArrayView(p, n)) - begin;
    sel_.block_at += len;
    sel_.block_left -= len;
    return QString::fromRawData(begin, len);
}

Line LineReader::line_of(sqlite3_stmt* raw) {
    auto num = [raw](int c) { return c < 0 ? qint64(0) : qint64(sqlite3_column_int64(raw, c)); };
    Line l;
    l.id = num(c_id_);
    l.hist = num(c_hist_);
    l.row = num(c_row_);
    l.rule = num(c_rule_);
    l.line_no = qint32(num(c_no_));
    l.kingaku = c_amt_ < 0 ? 0.0 : sqlite3_column_double(raw, c_amt_);
    if (!std::isfinite(l.kingaku)) l.kingaku = 0;
    l.output_flg = qint32(num(c_flg_));
    for (int k = 0; k < kTextCols; ++k) l.text[k] = text(raw, k);
    return l;
}

// A single line the export does not write: written before, in the trash,
// or not converted while those are left out. Read from its raw bytes.
bool LineReader::passed_over(sqlite3_stmt* raw) const {
    if (c_rule_ >= 0 && sqlite3_column_int64(raw, c_rule_) != 0) return false;
    if (c_flg_ >= 0 && sqlite3_column_int64(raw, c_flg_) == OUTPUT_WRITTEN) return true;
    const int c = tc_[kStatus].index;
    const char* p = c < 0 ? nullptr : reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
    const size_t n = p ? size_t(sqlite3_column_bytes(raw, c)) : 0;
    auto is = [p, n](const char* status) { return n == std::strlen(status) && std::memcmp(p, status, n) == 0; };
    return is(STATUS_TRASH) || (only_ok_ && !is(STATUS_OK));
}

void LineReader::read(const QString& sql, const QVariantList& binds, const QSet<qint64>* skip) {
    sqlite3_stmt* raw = nullptr;
    const QByteArray sql8 = sql.toUtf8();
    if (sqlite3_prepare_v2(con_.handle(), sql8.constData(), int(sql8.size()), &raw, nullptr) != SQLITE_OK)
        throw orvane::sql::Error(QString::fromUtf8(sqlite3_errmsg(con_.handle())));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(raw, sqlite3_finalize);
    for (int k = 0; k < binds.size(); ++k) sqlite3_bind_int64(raw, k + 1, binds[k].toLongLong());
    find_columns(raw);
    for (;;) {
        const int rc = sqlite3_step(raw);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw orvane::sql::Error(QString::fromUtf8(sqlite3_errmsg(con_.handle())), rc);
        if (skip && skip->contains(qint64(sqlite3_column_int64(raw, c_id_)))) continue;
        if (passed_over(raw)) {
            ++sel_.passed_over;
            continue;
        }
        sel_.lines.push_back(line_of(raw));
    }
}

// The header of every aggregate entry one of whose lines is asked for.
void read_headers(LineReader& reader, const QString& select, const std::vector<Line>& lines) {
    QSet<qint64> have_ids;
    QSet<QPair<qint64, qint64>> entries;
    for (const Line& l : lines) {
        have_ids.insert(l.id);
        if (l.rule < 0) entries.insert(qMakePair(l.hist, l.rule));
    }
    const QString sql =
        select + QStringLiteral(" WHERE rawdata_hist_id = ? AND compound_rule_id = ? AND compound_line_no = 0");
    for (const auto& e : entries) reader.read(sql, {e.first, e.second}, &have_ids);
}

// Per place in the date pool: the date's place in text order (each date
// compared as text once, then by its place).
std::vector<int> date_ranks(const std::vector<QString>& dates) {
    std::vector<quint32> by_text(dates.size());
    for (size_t k = 0; k < by_text.size(); ++k) by_text[k] = quint32(k);
    std::sort(by_text.begin(), by_text.end(),
              [&dates](quint32 a, quint32 b) { return dates[a].compare(dates[b]) < 0; });
    std::vector<int> rank_of(dates.size(), 0);
    int rank = 0;
    for (size_t k = 0; k < by_text.size(); ++k) {
        if (k > 0 && dates[by_text[k]] != dates[by_text[k - 1]]) ++rank;
        rank_of[by_text[k]] = rank;
    }
    return rank_of;
}

// A line's place in the file order as one compact key; Int holds each of
// its numbers.
template <typename Int>
struct OrderKey {
    Int hist, sort_value, neg_rule, row, line_no, id;
    int date_rank;
    int index;
    bool operator<(const OrderKey& o) const {
        if (date_rank != o.date_rank) return date_rank < o.date_rank;
        if (hist != o.hist) return hist < o.hist;
        if (sort_value != o.sort_value) return sort_value < o.sort_value;
        if (neg_rule != o.neg_rule) return neg_rule < o.neg_rule;
        if (row != o.row) return row < o.row;
        if (line_no != o.line_no) return line_no < o.line_no;
        return id < o.id;
    }
};

// The numbers of a line's key: rule ids compared descending, written so
// that no id overflows.
std::array<qint64, 6> order_numbers(const Line& l) {
    return {l.hist, l.rule < 0 ? -l.rule : qint64(999999),
            l.rule == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -l.rule,
            l.row, l.line_no, l.id};
}

template <typename Int>
void sort_by_keys(Selection& sel, const std::vector<int>& rank) {
    std::vector<OrderKey<Int>> keys;
    keys.reserve(sel.lines.size());
    for (size_t k = 0; k < sel.lines.size(); ++k) {
        const Line& l = sel.lines[k];
        const std::array<qint64, 6> n = order_numbers(l);
        keys.push_back({Int(n[0]), Int(n[1]), Int(n[2]), Int(n[3]), Int(n[4]), Int(n[5]), rank[l.text[kDate]], int(k)});
    }
    std::sort(keys.begin(), keys.end());
    sel.order.reserve(keys.size());
    for (const OrderKey<Int>& k : keys) sel.order.push_back(&sel.lines[size_t(k.index)]);
}

// The file order, sorted as compact keys: comparing the lines themselves
// would walk 100,000 scattered records. Keys of four-byte numbers where
// every number fits: half the memory, and the sort reads less.
void sort_file_order(Selection& sel) {
    const std::vector<int> rank = date_ranks(sel.pool[kDate]);
    const bool small = std::all_of(sel.lines.begin(), sel.lines.end(), [](const Line& l) {
        for (const qint64 n : order_numbers(l))
            if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max()) return false;
        return true;
    });
    if (small) sort_by_keys<qint32>(sel, rank);
    else sort_by_keys<qint64>(sel, rank);
}

// Per place in the sheet pool: one number per sheet name (the pool may hold
// a name more than once).
std::vector<qint64> sheet_numbers(const std::vector<QString>& sheets) {
    std::vector<qint64> sheet_of(sheets.size());
    QHash<QString, qint64> seen;
    for (size_t k = 0; k < sheets.size(); ++k) {
        auto it = seen.constFind(sheets[k]);
        if (it == seen.constEnd()) it = seen.insert(sheets[k], qint64(seen.size()));
        sheet_of[k] = *it;
    }
    return sheet_of;
}

// Each line's entry, numbered in the order of the entries' first lines.
std::vector<quint32> entry_of_lines(const Selection& sel, std::vector<quint32>& sizes) {
    // A compound entry is one statement row of one sheet: the sheets of a
    // workbook number their rows alike.
    const std::vector<qint64> sheet_of = sheet_numbers(sel.pool[kSheet]);
    QHash<QPair<qint64, qint64>, quint32> aggregate_at;
    QHash<QPair<QPair<qint64, qint64>, qint64>, quint32> compound_at;
    std::vector<quint32> group_of(sel.order.size());
    for (size_t i = 0; i < sel.order.size(); ++i) {
        const Line& l = *sel.order[i];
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
    return group_of;
}

}  // namespace

QString placeholders(qsizetype n) {
    QString s;
    s.reserve(n * 2);
    for (qsizetype i = 0; i < n; ++i) s += i ? QStringLiteral(",?") : QStringLiteral("?");
    return s;
}

QVariantList id_params(const QList<qint64>& ids) {
    QVariantList out;
    out.reserve(ids.size());
    for (qint64 id : ids) out << QVariant::fromValue(id);
    return out;
}

Selection select_lines(Database& con, const std::optional<QList<qint64>>& hist_ids,
                       const std::optional<QList<qint64>>& shiwake_ids, bool output_only_ok) {
    if (!con.has_table(QStringLiteral("conv_shiwake")))
        throw orvane::sql::Error(QStringLiteral("no such table: conv_shiwake"));
    const bool by_line = shiwake_ids && !shiwake_ids->isEmpty();
    QString where;
    QVariantList params;
    if (by_line) {
        // The headers of aggregate entries follow below, by their entries.
        where = QStringLiteral(" WHERE id IN (%1)").arg(placeholders(shiwake_ids->size()));
        params = id_params(*shiwake_ids);
    } else if (hist_ids && !hist_ids->isEmpty()) {
        // Through the import's index: the cost follows the chosen imports' lines.
        where = QStringLiteral(" WHERE rawdata_hist_id IN (%1)").arg(placeholders(hist_ids->size()));
        params = id_params(*hist_ids);
    }
    const QString select = select_sql(con);
    Selection sel;
    for (auto& p : sel.pool) p.emplace_back();
    if (by_line) {
        sel.lines.reserve(size_t(shiwake_ids->size()));
    } else {
        // Sized once: growing a vector of 100,000 lines moves them again and again.
        auto count = con.prepare(QStringLiteral("SELECT COUNT(*) FROM conv_shiwake%1").arg(where));
        count.bind_all(params);
        if (count.step()) sel.lines.reserve(size_t(std::max<qint64>(0, count.integer(0))));
    }
    LineReader reader(con, sel, output_only_ok);
    reader.read(select + where, params, nullptr);
    if (by_line) read_headers(reader, select, sel.lines);
    sort_file_order(sel);
    return sel;
}

Groups group_entries(Selection& sel) {
    Groups groups;
    std::vector<quint32> sizes;
    const std::vector<quint32> group_of = entry_of_lines(sel, sizes);
    // The entries lie one after another in one list (a million entries of
    // one line each would otherwise be a million small lists).
    groups.lines.resize(sel.order.size());
    groups.at.resize(sizes.size() + 1);
    for (size_t g = 0; g < sizes.size(); ++g) groups.at[g + 1] = groups.at[g] + sizes[g];
    std::vector<quint32>().swap(sizes);
    std::vector<quint32> fill(groups.at.begin(), groups.at.end() - 1);
    for (size_t i = 0; i < sel.order.size(); ++i) groups.lines[fill[group_of[i]]++] = sel.order[i];
    // Inside an entry, the file order without the date.
    for (size_t g = 0; g < groups.size(); ++g) {
        if (groups.at[g + 1] - groups.at[g] < 2) continue;
        std::stable_sort(groups.lines.begin() + qsizetype(groups.at[g]),
                         groups.lines.begin() + qsizetype(groups.at[g + 1]), [](const Line* a, const Line* b) {
                             if (a->rule != b->rule) return a->rule > b->rule;
                             if (a->line_no != b->line_no) return a->line_no < b->line_no;
                             return a->id < b->id;
                         });
    }
    // The file order is in the groups now.
    std::vector<const Line*>().swap(sel.order);
    return groups;
}

void check_aggregate_balance(const Selection& sel, bool output_only_ok) {
    struct Gather {
        const Line* header = nullptr;
        bool has_debit = false;
        bool not_ok = false;
        double sum = 0;
    };
    QMap<QPair<qint64, qint64>, Gather> gathers;  // ordered, so the first failing entry is stable
    for (const Line* lp : sel.order) {
        const Line& l = *lp;
        if (l.rule >= 0) continue;
        Gather& g = gathers[qMakePair(l.hist, l.rule)];
        if (sel.t(l, kStatus) != kOk) g.not_ok = true;
        if (l.line_no == 0) {
            if (!g.header) g.header = &l;
        } else {
            g.has_debit = true;
            g.sum += std::fabs(l.kingaku);  // a refund is a line of the entry too
        }
    }
    for (const Gather& g : gathers) {
        if ((output_only_ok && g.not_ok) || !g.header || !g.has_debit) continue;
        if (g.sum <= 0)
            throw std::runtime_error(QStringList{QStringLiteral("集計複合仕訳の借方合計が0円です。"), QString(),
                                                 QStringLiteral("  貸方科目: %1").arg(sel.t(*g.header, kSK)), QString(),
                                                 QStringLiteral("借方行がゴミ箱に移動されているか確認してください。")}
                                         .join('\n')
                                         .toStdString());
    }
}

// ---- 2. build the entries

namespace {

// The rows of a voucher: "2110" first, "2101" last, "2100" between, "2111"
// alone; every row of a voucher is a 振替伝票.
void flag_rows(std::vector<EntryRow>& rows) {
    const size_t last = rows.size() - 1;
    for (size_t p = 0; p <= last; ++p) {
        orvane::YayoiRow& r = rows[p].row;
        r.flag = last == 0 ? kFlagSingle : p == 0 ? kFlagFirst : p == last ? kFlagLast : kFlagMid;
        r.type = kVoucherType;
    }
}

}  // namespace

qint64 gross_of(double kingaku) { return TaxCalculator::gross(kingaku); }

EntryBuilder::EntryBuilder(const Selection& sel, const Options& options, Tally& tally)
    : sel_(sel), o_(options), tally_(tally) {}

bool EntryBuilder::build(Group group, int counter, Entry& out) {
    out.clear();
    const Line& first = *group.front();
    if (first.rule == 0) return single(first, counter, out);
    if (first.rule > 0) return compound(group, counter, out);
    return aggregate(group, counter, out);
}

const QString& EntryBuilder::date_of(const Line& l) {
    const QString& stored = t(l, kDate);
    auto it = dates_.constFind(stored);
    if (it == dates_.constEnd()) it = dates_.insert(stored, YayoiCsvExporter::_format_date(stored));
    return *it;
}

QString EntryBuilder::tekiyo(const Line& l) const {
    // A text of its own: the pool's descriptions are views of the selection's blocks.
    QString s = YayoiCsvExporter::_combine_tekiyo(t(l, kT1), t(l, kT2), t(l, kT3));
    if (!s.isEmpty()) s.detach();
    return s;
}

// A side's department: the line's own (a journal read back keeps it), else
// the one chosen for the export.
const QString& EntryBuilder::bumon(const Line& l, int c) const {
    const QString& own = t(l, c);
    return own.isEmpty() ? o_.bumon_name : own;
}

// A row of that date, both sides empty.
EntryRow EntryBuilder::row_at(const QString& date) const {
    EntryRow r;
    r.row.kessan = o_.kessan_mode;
    r.row.date = date;
    r.row.kari_zei = r.row.kasi_zei = kTaishogai;
    return r;
}

// A row of one line: the date given, the line's description.
EntryRow EntryBuilder::row_of(const Line& l, const QString& date) const {
    EntryRow r = row_at(date);
    r.row.tekiyo = tekiyo(l);
    return r;
}

namespace {

constexpr EntryBuilder::SideCols kDebitCols{kKK, kKH, kKB, kKZ};
constexpr EntryBuilder::SideCols kCreditCols{kSK, kSH, kSB, kSZ};

}  // namespace

// A side of the row (its debit side, or its credit side) from one side's
// columns of the line: account, sub-account and department; with an account
// (or always, for a refund) its tax category and the amount.
void EntryBuilder::put_side(EntryRow& r, bool kari, const Line& l, SideCols c, double kingaku,
                            bool needs_account) const {
    orvane::YayoiRow& w = r.row;
    (kari ? w.kari_kanjo : w.kasi_kanjo) = t(l, c.kanjo);
    (kari ? w.kari_hojo : w.kasi_hojo) = t(l, c.hojo);
    (kari ? w.kari_bumon : w.kasi_bumon) = bumon(l, c.bumon);
    if (needs_account && t(l, c.kanjo).isEmpty()) return;
    (kari ? w.kari_zei : w.kasi_zei) = t(l, c.zei);
    (kari ? w.kari_amount : w.kasi_amount) = gross_of(kingaku);
    (kari ? r.kari_priced : r.kasi_priced) = true;
}

void EntryBuilder::debit_side(EntryRow& r, const Line& l) const { put_side(r, true, l, kDebitCols, l.kingaku, true); }

void EntryBuilder::credit_side(EntryRow& r, const Line& l) const { put_side(r, false, l, kCreditCols, l.kingaku, true); }

// A refund: the line's debit account, sub-account and tax on the credit
// side, its amount made positive.
void EntryBuilder::reversal_side(EntryRow& r, const Line& l) const {
    put_side(r, false, l, kDebitCols, -l.kingaku, false);
}

// (A single line not to be written is passed over by the selection.)
bool EntryBuilder::single(const Line& l, int counter, Entry& out) {
    const QString& date = date_of(l);
    if (date.isEmpty() || gross_of(l.kingaku) <= 0) {  // writes nothing, stays in the table
        tally_.left_out.add(date.isEmpty() ? LeftOut::NoDate : LeftOut::NotPositive);
        return false;
    }
    if (blank(l, kKK) || blank(l, kSK)) {  // an entry of one side would not balance
        tally_.left_out.add(LeftOut::NoAccount);
        return false;
    }
    EntryRow r = row_of(l, date);
    r.row.flag = kFlagNormal;
    if (o_.use_denno) r.row.voucher_no = QString::number(counter);
    debit_side(r, l);
    credit_side(r, l);
    out.rows.push_back(std::move(r));
    out.written << l.id;
    return true;
}

std::optional<std::vector<const Line*>> EntryBuilder::compound_lines(Group group) {
    bool pass = std::all_of(group.begin(), group.end(), [](const Line* l) { return l->output_flg == OUTPUT_WRITTEN; });
    if (!pass && o_.output_only_ok)
        pass = std::any_of(group.begin(), group.end(), [this](const Line* l) { return t(*l, kStatus) != kOk; });
    if (pass) {
        tally_.skipped += int(group.size());
        return std::nullopt;
    }
    // Trashed lines stay out of the entry, and so do lines of 0 yen.
    std::vector<const Line*> kept;
    bool negative = false;
    for (const Line* l : group) {
        if (t(*l, kStatus) == kTrash) {
            ++tally_.skipped;
            continue;
        }
        const qint64 g = gross_of(l->kingaku);
        if (g <= 0) {
            tally_.left_out.add(LeftOut::NotPositive);
            negative = negative || g < 0;
            continue;
        }
        kept.push_back(l);
    }
    // A negative line cannot be written, and the entry without it would not
    // balance: the entry waits whole, for that amount.
    if (negative) {
        tally_.left_out.add(LeftOut::NotPositive, int(kept.size()));
        return std::nullopt;
    }
    if (kept.empty()) return std::nullopt;
    // Each line's amount must stand on a side with an account, and the entry
    // must balance as written: otherwise it waits whole.
    qint64 debit = 0, credit = 0;
    bool bare = false;
    for (const Line* l : kept) {
        if (blank(*l, kKK) && blank(*l, kSK)) bare = true;
        if (!blank(*l, kKK)) debit += gross_of(l->kingaku);
        if (!blank(*l, kSK)) credit += gross_of(l->kingaku);
    }
    if (bare || debit != credit) {
        tally_.left_out.add(bare ? LeftOut::NoAccount : LeftOut::Unbalanced, int(kept.size()));
        return std::nullopt;
    }
    return kept;
}

bool EntryBuilder::compound(Group group, int counter, Entry& out) {
    const std::optional<std::vector<const Line*>> kept = compound_lines(group);
    if (!kept) return false;
    // An entry without its date on every line would reach Yayoi without its
    // first or last line: leave the whole entry for correction.
    for (const Line* l : *kept) {
        if (!date_of(*l).isEmpty()) continue;
        tally_.left_out.add(LeftOut::NoDate, int(kept->size()));
        tally_.warn(QStringLiteral("日付のない複合仕訳をスキップしました（取込ID %1）").arg(group.front()->hist));
        return false;
    }
    const size_t last = kept->size() - 1;
    for (size_t p = 0; p <= last; ++p) {
        const Line& l = *(*kept)[p];
        EntryRow r = row_of(l, p == 0 ? date_of(*kept->front()) : QString());
        if (p == 0 && o_.use_denno) r.row.voucher_no = QString::number(counter);
        debit_side(r, l);
        credit_side(r, l);
        out.rows.push_back(std::move(r));
        out.written << l.id;
    }
    flag_rows(out.rows);
    return true;
}

std::optional<std::vector<const Line*>> EntryBuilder::aggregate_lines(Group group, const Line* header) {
    if (header && t(*header, kStatus) != kOk) {
        tally_.skipped += int(group.size());
        return std::nullopt;
    }
    const bool has_unconv =
        std::any_of(group.begin(), group.end(), [this](const Line* l) { return t(*l, kStatus) == kUnconv; });
    if (o_.output_only_ok && has_unconv) {
        tally_.skipped += int(group.size());
        return std::nullopt;
    }
    // Trashed lines, and unconverted ones with the option off, are passed over.
    std::vector<const Line*> kept;
    for (const Line* l : group) {
        if (l == header || t(*l, kStatus) == kOk) kept.push_back(l);
        else ++tally_.skipped;
    }
    const bool open_debit = std::any_of(kept.begin(), kept.end(), [header](const Line* l) {
        return l != header && l->line_no != 0 && l->output_flg == OUTPUT_NOT_WRITTEN;
    });
    if (!open_debit) {
        tally_.skipped += int(kept.size());
        return std::nullopt;
    }
    return kept;
}

// The lines written: a debit account and an amount other than 0.
std::vector<const Line*> EntryBuilder::aggregate_debits(const std::vector<const Line*>& kept, const Line* header) {
    std::vector<const Line*> debits;
    LeftOut why = LeftOut::NotPositive;
    for (const Line* l : kept) {
        if (l == header) continue;
        if (gross_of(l->kingaku) == 0) {
            tally_.left_out.add(why = LeftOut::NotPositive);
            continue;
        }
        if (blank(*l, kKK)) {
            tally_.left_out.add(why = LeftOut::NoAccount);
            continue;
        }
        debits.push_back(l);
    }
    // Nothing of the entry is written: its header waits with its lines.
    if (debits.empty() && header) tally_.left_out.add(why);
    return debits;
}

bool EntryBuilder::aggregate(Group group, int counter, Entry& out) {
    const auto it = std::find_if(group.begin(), group.end(), [](const Line* l) { return l->line_no == 0; });
    const Line* header = it == group.end() ? nullptr : *it;
    const std::optional<std::vector<const Line*>> kept = aggregate_lines(group, header);
    if (!kept) return false;
    // The entry's date and credit account: the header's, or in the older
    // form the first line's; without them the entry waits whole.
    const Line& credit = header ? *header : *kept->front();
    const QString date = date_of(credit);
    if (date.isEmpty()) {
        tally_.left_out.add(LeftOut::NoDate, int(kept->size()));
        return false;
    }
    if (blank(credit, kSK)) {
        tally_.left_out.add(LeftOut::NoAccount, int(kept->size()));
        return false;
    }
    const std::vector<const Line*> debits = aggregate_debits(*kept, header);
    if (debits.empty()) return false;
    aggregate_rows(debits, credit, header != nullptr, QString::number(counter), date, out);
    out.header = header;
    return true;
}

// A refund (a negative line) is the reversal of a use: the use's account and
// tax on the credit side, so the payable is the sheet's net total, on the
// credit side (the debit side when refunds exceed the uses; none at 0).
void EntryBuilder::aggregate_rows(const std::vector<const Line*>& debits, const Line& credit, bool with_header,
                                  const QString& voucher, const QString& date, Entry& out) {
    qint64 total = 0;
    EntryRow payable = row_at(date);
    out.rows.reserve(debits.size() + 1);
    out.rows.emplace_back();  // the payable's place
    for (const Line* l : debits) {
        EntryRow r = row_of(*l, date);
        if (gross_of(l->kingaku) > 0) {
            debit_side(r, *l);
            total += r.row.kari_amount;
        } else {
            reversal_side(r, *l);
            total -= r.row.kasi_amount;
        }
        out.rows.push_back(std::move(r));
        out.written << l->id;
    }
    orvane::YayoiRow& p = payable.row;
    (total > 0 ? p.kasi_kanjo : p.kari_kanjo) = t(credit, kSK);
    (total > 0 ? p.kasi_hojo : p.kari_hojo) = t(credit, kSH);
    (total > 0 ? p.kasi_bumon : p.kari_bumon) = bumon(credit, kSB);
    (total > 0 ? p.kasi_amount : p.kari_amount) = total > 0 ? total : -total;
    EntryRow& r0 = out.rows[1];
    if (!with_header && total > 0 && r0.row.kasi_kanjo.isEmpty()) {
        // Older form without a header line: the first line written carries
        // the credit of the group's first line, unless its credit side is
        // taken (a refund) or the payable is a debit.
        r0.row.kasi_kanjo = p.kasi_kanjo;
        r0.row.kasi_hojo = p.kasi_hojo;
        r0.row.kasi_bumon = p.kasi_bumon;
        r0.row.kasi_amount = p.kasi_amount;
        out.rows.erase(out.rows.begin());
    } else if (total != 0) {
        out.rows.front() = std::move(payable);
    } else {
        out.rows.erase(out.rows.begin());
    }
    // The header's form numbers every row; the older form its first only.
    for (size_t k = 0; k < out.rows.size(); ++k) out.rows[k].row.voucher_no = with_header || k == 0 ? voucher : QString();
    flag_rows(out.rows);
}

// ---- 3. name the taxes and amounts

TaxNamer::TaxNamer(const QString& keiri, const QString& hasu)
    : keiri_(keiri), calc_(keiri, hasu), cache_(P_INVOICES + orvane::transitional_periods()) {}

const TaxNamer::Written& TaxNamer::written(const QString& stored, Period p) {
    // Neighbouring lines share their texts (LineReader): compare by identity first.
    for (const Recent& r : recent_)
        if (r.written && r.period == p && stored.isSharedWith(r.in)) return *r.written;
    QHash<QString, Written>& cache = cache_[p];
    auto it = cache.constFind(stored);
    if (it == cache.constEnd()) {
        // Any date of the period names it alike.
        static const QString kDay[P_INVOICES] = {QStringLiteral("20140331"), QStringLiteral("20190930"),
                                                 QStringLiteral("20191001")};
        const QString day = p < P_INVOICES ? kDay[p] : orvane::transitional_day(p - P_INVOICES);
        const QString name = orvane::yayoi_zei(stored, orvane::Qualification::Unknown, day, keiri_);
        // Growing the period's table may move its entries.
        for (Recent& r : recent_)
            if (r.period == p) r.written = nullptr;
        it = cache.insert(stored, {name, orvane::_rate_of(name)});
    }
    Recent& r = recent_[next_recent_++ % std::size(recent_)];
    r = {stored, p, &*it};
    return *it;
}

const QString& TaxNamer::zei(const QString& stored) { return written(stored, P_INVOICES).name; }

TaxNamer::Period TaxNamer::period_of(const QString& date) {
    // The rows of an entry, and neighbouring entries, share their date.
    if (!date.isSharedWith(last_date_) && date != last_date_) {
        last_date_ = date;
        switch (orvane::tax_era(date)) {
        case orvane::TaxEra::Five: date_period_ = P_FIVE; break;
        case orvane::TaxEra::Eight: date_period_ = P_EIGHT; break;
        case orvane::TaxEra::Ten:
            date_period_ = orvane::invoice_system_on(date) ? Period(P_INVOICES + orvane::transitional_period(date)) : P_TEN;
            break;
        }
    }
    return date_period_;
}

// The side's written name, and the tax its whole-yen amount holds.
void TaxNamer::price(QString& zei_name, qint64& amount, qint64& tax, Period p) {
    const Written& w = written(zei_name, p);
    zei_name = w.name;
    const auto [gross, contained] = calc_.calc_at(double(amount), w.rate);
    amount = gross;
    tax = std::max<qint64>(contained, 0);
}

void TaxNamer::name(Entry& e) {
    for (EntryRow& r : e.rows) {
        const Period p = period_of(r.row.date);
        if (r.kari_priced) price(r.row.kari_zei, r.row.kari_amount, r.row.kari_tax, p);
        if (r.kasi_priced) price(r.row.kasi_zei, r.row.kasi_amount, r.row.kasi_tax, p);
    }
}

// ---- 4. format the rows

void append_entry(QByteArray& out, const Entry& e) {
    for (const EntryRow& r : e.rows) orvane::append_yayoi_row(out, r.row);
}

void append_entry_text(QString& out, const Entry& e) {
    for (const EntryRow& r : e.rows) orvane::append_yayoi_text(out, r.row);
}

}  // namespace tabrel::package_stages
