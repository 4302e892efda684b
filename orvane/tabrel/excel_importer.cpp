#include "orvane/tabrel/excel_importer.h"

#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/sha256.h"
#include "orvane/platform/text_util.h"
#include "orvane/platform/xls_reader.h"
#include "orvane/platform/xlsx_reader.h"
#include "orvane/tabrel/conv_shiwake.h"
#include "orvane/tabrel/statement_stream.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <tuple>

namespace tabrel {

using namespace dates;
using namespace amounts;
using namespace fields;

namespace {

using orvane::ReadError;


QString _lower_suffix(const QString& path) {
    const QString s = QFileInfo(path).suffix().toLower();
    return s.isEmpty() ? QString() : QStringLiteral(".") + s;
}

bool _is_text_suffix(const QString& suffix) { return suffix == u".csv" || suffix == u".txt"; }

// ---- sheet names ---------------------------------------------------------

int _month_of_name(const QString& letters) {
    static const QHash<QString, int> months = {
        {QStringLiteral("jan"), 1},  {QStringLiteral("january"), 1},   {QStringLiteral("feb"), 2},
        {QStringLiteral("february"), 2}, {QStringLiteral("mar"), 3},   {QStringLiteral("march"), 3},
        {QStringLiteral("apr"), 4},  {QStringLiteral("april"), 4},     {QStringLiteral("may"), 5},
        {QStringLiteral("jun"), 6},  {QStringLiteral("june"), 6},      {QStringLiteral("jul"), 7},
        {QStringLiteral("july"), 7}, {QStringLiteral("aug"), 8},       {QStringLiteral("august"), 8},
        {QStringLiteral("sep"), 9},  {QStringLiteral("september"), 9}, {QStringLiteral("oct"), 10},
        {QStringLiteral("october"), 10}, {QStringLiteral("nov"), 11},  {QStringLiteral("november"), 11},
        {QStringLiteral("dec"), 12}, {QStringLiteral("december"), 12},
    };
    return months.value(letters.toLower(), 0);
}

QString _ym01(const QString& year, int month) {
    return QStringLiteral("%1/%2/01").arg(year).arg(month, 2, 10, QLatin1Char('0'));
}

}  // namespace

// ---- file reading ----------------------------------------------------------

namespace {

// One way of reading for every caller: the import's own stream, its sheets
// held here whole.
std::vector<Sheet> _read_whole(const QString& path, bool as_text) {
    StatementStream::Options o;
    o.hold_workbook = true;
    o.as_text = as_text;
    StatementStream stream(path, o);
    std::vector<Sheet> sheets(size_t(stream.sheet_count()));
    for (int i = 0; i < stream.sheet_count(); ++i) {
        Sheet& s = sheets[size_t(i)];
        s.name = stream.sheet_name(i);
        s.rows.reserve(size_t(std::max<qint64>(0, stream.row_hint(i))));
        stream.read(i, [&s](Rows& block) {
            for (Row& r : block) s.rows.push_back(std::move(r));
        });
    }
    return sheets;
}

}  // namespace

Rows ExcelImporter::_load_csv(const QString& path) { return std::move(_read_whole(path, true).front().rows); }

std::vector<Sheet> ExcelImporter::_load_excel_all_sheets(const QString& path) { return _read_whole(path, false); }

Rows ExcelImporter::_load_excel(const QString& path) {
    std::vector<Sheet> sheets = _load_excel_all_sheets(path);
    return std::move(sheets.front().rows);
}

Rows ExcelImporter::load_file(const QString& path) {
    const QString suffix = _lower_suffix(path);
    if (_is_text_suffix(suffix)) return _load_csv(path);
    if (suffix == u".xlsx" || suffix == u".xlsm" || suffix == u".xls") return _load_excel(path);
    throw ReadError(QStringLiteral("未対応のファイル形式: %1").arg(suffix));
}

int ExcelImporter::_auto_detect_date_col(const Rows& rows, int header_n) {
    const size_t start = size_t(std::max(0, header_n));
    if (start >= rows.size()) return -1;
    const size_t end = std::min(rows.size(), start + 5);
    size_t width = 0;
    for (size_t r = start; r < end; ++r) width = std::max(width, rows[r].size());
    const size_t cols = std::min<size_t>(30, width);
    for (size_t c = 0; c < cols; ++c) {
        int total = 0, hits = 0;
        for (size_t r = start; r < end; ++r) {
            if (c >= rows[r].size()) continue;
            const Cell& cell = rows[r][c];
            if (cell.is_empty() || cell.to_text().trimmed().isEmpty()) continue;
            ++total;
            if (parse_date(cell)) ++hits;
        }
        if (total > 0 && hits >= 0.8 * total) return int(c);
    }
    return -1;
}

QStringList statement_sheet_names(const QString& path) {
    StatementStream stream(path);
    QStringList names;
    for (int i = 0; i < stream.sheet_count(); ++i) names << stream.sheet_name(i);
    return names;
}

bool is_header_line(const QStringList& cells, const QStringList& want) {
    return !want.isEmpty() && header_texts_of(cells) == want;
}

bool is_header_line(const Row& row, const QStringList& want) {
    QStringList texts;
    for (const Cell& c : row) texts << (c.is_empty() ? QString() : c.to_text());
    return is_header_line(texts, want);
}

int found_header_line(const QList<QStringList>& head, int header_rows, const QStringList& header_texts) {
    const QStringList want = header_texts_of(header_texts);
    if (want.isEmpty() || header_rows <= 0) return -1;
    const int reach = std::min<qsizetype>(head.size(), header_rows + kHeaderReach);
    for (int i = 0; i < reach; ++i)
        if (is_header_line(head[i], want)) return i;
    return -1;
}

QString data_rows_sha256(const std::vector<Sheet>& sheets, int header_rows, const QStringList& header_texts) {
    DataDigest digest(header_rows, header_texts);
    for (const Sheet& s : sheets) {
        digest.begin_sheet();
        for (const Row& r : s.rows) digest.add(r);
    }
    return digest.hex();
}

QString _parse_sheet_name_date(const QString& name) {
    const QString s = orvane::text::fold_digits(name.trimmed());
    thread_local const QRegularExpression eight = orvane::text::re(QStringLiteral(R"(^[0-9]{8}$)"));
    thread_local const QRegularExpression kanji = orvane::text::re(QStringLiteral(R"(([0-9]{4})年\s*([0-9]{1,2})月)"));
    thread_local const QRegularExpression dashed = orvane::text::re(QStringLiteral(R"(([0-9]{4})[-/]([0-9]{1,2})(?![0-9]))"));
    thread_local const QRegularExpression letters_year = orvane::text::re(QStringLiteral(R"(([A-Za-z]+)\s+([0-9]{4}))"));
    thread_local const QRegularExpression year_letters = orvane::text::re(QStringLiteral(R"(([0-9]{4})\s+([A-Za-z]+))"));
    thread_local const QRegularExpression month_only = orvane::text::re(QStringLiteral(R"(([0-9]{1,2})月)"));

    if (eight.match(s).hasMatch()) {
        if (_ymd(s.left(4).toInt(), s.mid(4, 2).toInt(), s.mid(6, 2).toInt()))
            return s.left(4) + u'/' + s.mid(4, 2) + u'/' + s.mid(6, 2);
    }
    if (auto m = kanji.match(s); m.hasMatch()) return _ym01(m.captured(1), m.captured(2).toInt());
    if (auto m = dashed.match(s); m.hasMatch()) return _ym01(m.captured(1), m.captured(2).toInt());
    if (auto m = letters_year.match(s); m.hasMatch()) {
        if (int month = _month_of_name(m.captured(1))) return _ym01(m.captured(2), month);
    }
    if (auto m = year_letters.match(s); m.hasMatch()) {
        if (int month = _month_of_name(m.captured(2))) return _ym01(m.captured(1), month);
    }
    if (auto m = month_only.match(s); m.hasMatch())
        return _ym01(QString::number(orvane::clock().today().year()), m.captured(1).toInt());
    return {};
}

}  // namespace tabrel

// ===========================================================================
// Conversion of sheet rows into journal lines
// ===========================================================================

namespace tabrel {

using namespace dates;
using namespace amounts;
using namespace fields;

namespace {

const QString& _taishogai() {
    static const QString s = QStringLiteral("対象外");
    return s;
}
const QString& _ok() {
    static const QString s = QString::fromLatin1(STATUS_OK);
    return s;
}
const QString& _unconv() {
    static const QString s = QString::fromLatin1(STATUS_UNCONV);
    return s;
}

const QString& _or(const QString& a, const QString& b) { return a.isEmpty() ? b : a; }
const QString& _or(const QString& a, const QString& b, const QString& c) {
    return !a.isEmpty() ? a : (!b.isEmpty() ? b : c);
}

// The tax categories of a statement line. A tax belongs to the counterpart
// of the statement's own account: the own side is 対象外 unless the rule names
// a tax for that side itself; the counterpart takes the rule's tax for its
// side, else the rule's one tax, else the pattern's.
void _set_taxes(ShiwakeLine& l, bool own_on_debit, const RuleMap& m, const QString& pattern_zei) {
    const QString& own = own_on_debit ? m.kari_zei_kubun : m.kasi_zei_kubun;
    const QString& counter = own_on_debit ? m.kasi_zei_kubun : m.kari_zei_kubun;
    (own_on_debit ? l.kari_zei_kubun : l.kasi_zei_kubun) = _or(own, _taishogai());
    (own_on_debit ? l.kasi_zei_kubun : l.kari_zei_kubun) = _or(_or(counter, m.zei_kubun, pattern_zei), _taishogai());
}

// The accounts of a statement line of one direction. The statement's own
// account stands on its side whatever the rule names there. The other side
// takes the rule's account; a standard line takes the pattern's for that side
// and direction when the rule gives none, and the pattern's sub-account when
// the rule gives none; a rule's own line takes the rule's exactly.
void _set_accounts(ShiwakeLine& l, bool deposit, const RuleMap& m, const ImportPattern& p, const OwnAccount& own,
                   bool pattern_defaults) {
    if (pattern_defaults) {
        l.kari_kanjo_name = _or(m.kari_kanjo, deposit ? p.nyukin_kari_kanjo : p.syukin_kari_kanjo);
        l.kari_hojo_name = _or(m.kari_hojo, deposit ? p.nyukin_kari_hojo : p.syukin_kari_hojo);
        l.kasi_kanjo_name = _or(m.kasi_kanjo, deposit ? p.nyukin_kasi_kanjo : p.syukin_kasi_kanjo);
        l.kasi_hojo_name = _or(m.kasi_hojo, deposit ? p.nyukin_kasi_hojo : p.syukin_kasi_hojo);
    } else {
        l.kari_kanjo_name = m.kari_kanjo;
        l.kari_hojo_name = m.kari_hojo;
        l.kasi_kanjo_name = m.kasi_kanjo;
        l.kasi_hojo_name = m.kasi_hojo;
    }
    const OwnAccount::Account& a = own.account(deposit);
    if (a.kanjo.isEmpty()) return;
    const bool debit = own.own_on_debit(deposit);
    (debit ? l.kari_kanjo_name : l.kasi_kanjo_name) = a.kanjo;
    (debit ? l.kari_hojo_name : l.kasi_hojo_name) = a.hojo;
}

double _round(double v) { return orvane::text::round_half_even(v); }

// A number value of a line configuration that is a whole number >= 0.
std::optional<int> _json_index(const orvane::json::ordered& v) {
    if (v.is_number_unsigned() || v.is_number_integer()) {
        const qint64 i = v.get<qint64>();
        if (i >= 0 && i <= std::numeric_limits<int>::max()) return int(i);
        return std::nullopt;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d >= 0 && d <= std::numeric_limits<int>::max() && std::floor(d) == d) return int(d);
    }
    return std::nullopt;
}

std::vector<int> _json_index_list(const orvane::json::ordered& cfg, const char* key) {
    std::vector<int> out;
    auto it = cfg.find(key);
    if (it == cfg.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (auto i = _json_index(v)) out.push_back(*i);
    return out;
}

bool _json_flag(const orvane::json::ordered& cfg, const char* key, bool def) {
    auto it = cfg.find(key);
    if (it == cfg.end()) return def;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return def;
}

struct _LineCfg {
    std::vector<int> date_cols, tekiyo_cols, tekiyo2_cols, tekiyo3_cols;
    int amount_col = -1;
    bool amount_abs = true;
    bool skip_empty_amount = true;
    QString kari_kanjo, kari_hojo, kari_zei, kasi_kanjo, kasi_hojo, kasi_zei;
};

_LineCfg _read_line_config(const LineConfig& cfg) {
    using orvane::json::get_string;
    _LineCfg c;
    if (!cfg.is_object()) return c;
    c.date_cols = _json_index_list(cfg, "date_cols");
    c.tekiyo_cols = _json_index_list(cfg, "tekiyo_cols");
    c.tekiyo2_cols = _json_index_list(cfg, "tekiyo2_cols");
    c.tekiyo3_cols = _json_index_list(cfg, "tekiyo3_cols");
    if (auto it = cfg.find("amount_col"); it != cfg.end())
        if (auto i = _json_index(*it)) c.amount_col = *i;
    c.amount_abs = _json_flag(cfg, "amount_abs", true);
    c.skip_empty_amount = _json_flag(cfg, "skip_empty_amount", true);
    c.kari_kanjo = get_string(cfg, "kari_kanjo").trimmed();
    c.kari_hojo = get_string(cfg, "kari_hojo").trimmed();
    c.kasi_kanjo = get_string(cfg, "kasi_kanjo").trimmed();
    c.kasi_hojo = get_string(cfg, "kasi_hojo").trimmed();
    c.kari_zei = _or(get_string(cfg, "kari_zei"), _taishogai());
    c.kasi_zei = _or(get_string(cfg, "kasi_zei"), _taishogai());
    return c;
}

// The dates of a statement's rows (read_statement_date), remembering recent
// texts: a statement holds many rows of each date. A date read with its
// year is where the statement's dates without one lie.
class _DateReader {
public:
    DateContext ctx;
    // parse_date alone: the digests of a file's rows do not follow the day
    // they are made on.
    bool plain = false;
    // The one form of the column's n/n/n texts (Free: parse_date's).
    _SlashForm slash = _SlashForm::Free;
    // The last date read was a month and day without a year.
    std::optional<std::pair<int, int>> last_md;
    // A date with its year was read.
    bool had_year = false;
    // Excel's day numbers are read: a column of dates written as numbers.
    // Off where another number of the column is no day number (an amount
    // column taken for the date one).
    bool serials = true;
    // A number that is no day number was met in a date column.
    bool refuted = false;

    std::optional<QDate> operator()(const Cell& cell) {
        last_md.reset();
        if (cell.kind() != Cell::Kind::Text) {
            if (plain) return parse_date(cell);
            if (cell.is_number()) {
                if (!_excel_serial(cell.number())) refuted = true;
                if (!serials) return std::nullopt;
            }
            return _dated(read_statement_date(cell, ctx));
        }
        return (*this)(cell.text_value());
    }
    std::optional<QDate> operator()(const QString& text) {
        last_md.reset();
        _Seen& e = seen_[orvane::text::quick_hash(text) & (kSeen - 1)];
        if (!e.used || e.text != text) {
            e.text = text;
            e.used = true;
            e.md.reset();
            e.date = parse_date(text);
            if (slash != _SlashForm::Free)
                if (const auto t = _triple(_fold_date_text(text.trimmed()))) e.date = _by_form(*t, slash);
            e.serial = false;
            if (!e.date && !plain) {
                const QString folded = _fold_date_text(text.trimmed());
                e.md = _month_day(folded);
                if (!e.md)
                    if (auto v = _serial_text(folded)) {
                        e.date = _excel_serial(*v);
                        e.serial = e.date.has_value();
                        if (!e.serial) refuted = true;
                    }
            }
        }
        if (e.serial && !serials) return std::nullopt;
        if (e.md) {
            last_md = e.md;
            return _with_year(e.md->first, e.md->second, ctx);
        }
        return _dated(e.date);
    }

private:
    std::optional<QDate> _dated(const std::optional<QDate>& d) {
        if (d) ctx.near = *d;
        if (d) had_year = true;
        return d;
    }
    struct _Seen {
        bool used = false;
        QString text;
        std::optional<QDate> date;  // with its year
        std::optional<std::pair<int, int>> md;  // a month and day without one
        bool serial = false;                    // date is a day number's
    };
    static constexpr size_t kSeen = 512;
    std::array<_Seen, kSeen> seen_;
};

_DateReader _plain_dates() {
    _DateReader r;
    r.plain = true;
    return r;
}

// The date of a row from its date columns: one column gives its cell's own
// value, several their trimmed texts joined with "/".
std::optional<QDate> _row_date(const Row& row, const std::vector<int>& cols, _DateReader& read) {
    if (cols.empty()) return std::nullopt;
    if (cols.size() == 1) return read(_cell_at(row, cols.front()));
    const QString joined = _join_texts(row, cols, u'/');
    if (joined.isEmpty()) return std::nullopt;
    return read(joined);
}

bool _is_usable_keyword(const QString& k) { return !k.trimmed().isEmpty(); }

// Whether a rule names an account on a side: a rule that names none on the
// side a line needs filled cannot book that line.
bool _books_side(const RuleMap& r, bool debit) { return !(debit ? r.kari_kanjo : r.kasi_kanjo).trimmed().isEmpty(); }

// "both" narrowed by the statement's own account: a rule that books it on
// the side a deposit carries it can only describe a deposit (a bank's debit,
// a card's credit), one that books it on a withdrawal's side only a
// withdrawal.
enum class _Dir { Both, Nyukin, Syukin, Other };

_Dir _stated_direction(const RuleMap& r) {
    if (r.direction == u"nyukin") return _Dir::Nyukin;
    if (r.direction == u"syukin") return _Dir::Syukin;
    if (!r.direction.isEmpty() && r.direction != u"both") return _Dir::Other;
    return _Dir::Both;
}

_Dir _effective_direction(const RuleMap& r, _Dir stated, const OwnAccount& own) {
    if (stated != _Dir::Both) return stated;
    auto books_own = [&](bool deposit) {
        const QString& a = (own.own_on_debit(deposit) ? r.kari_kanjo : r.kasi_kanjo).trimmed();
        return !a.isEmpty() && own.names.contains(a);
    };
    if (books_own(true)) return _Dir::Nyukin;
    if (books_own(false)) return _Dir::Syukin;
    return _Dir::Both;
}

// The aggregate sheet date: "YYYY/M/D" exactly, else nothing.
std::optional<QDate> _strict_slash_date(const QString& text) {
    thread_local const QRegularExpression re(QStringLiteral(R"(^([0-9]{4})/([0-9]{1,2})/([0-9]{1,2})\z)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return _ymd(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

bool _is_subtotal_text(const QString& tekiyo) {
    if (tekiyo.trimmed().isEmpty()) return true;
    if (orvane::text::is_closing_label(tekiyo)) return true;
    // A breakdown heading carries no amount of its own.
    if (tekiyo.contains(u"内訳")) return true;
    return (tekiyo.contains(u' ') || tekiyo.contains(QChar(0x3000))) &&
           QString(tekiyo).remove(u' ').remove(QChar(0x3000)).contains(u"内訳");
}

}  // namespace

// ---- description rule index -------------------------------------------------

// The usable keywords of every rule in one Aho-Corasick automaton over UTF-16
// code units, so a description is scanned once whatever the number of rules.
struct ExcelImporter::_Rules {
    explicit _Rules(const QList<RuleMap>& rules);

    // Calls hit(rule index) for every rule with a usable keyword contained in
    // text; a rule may be reported more than once.
    template <class F>
    void for_each_hit(QStringView text, F&& hit) const;

    _Dir direction(int i, const OwnAccount& own) const { return _effective_direction(list[i], stated_[size_t(i)], own); }

    const QList<RuleMap>& list;
    std::vector<int> keywordless;  // rules without usable keywords, ascending
    bool any_amount_col = false;

    // Earlier results of _match_tekiyo: a statement repeats its payees, and a
    // description looked up again costs a lookup instead of its keyword form
    // and a scan. Kept for one own account (another one empties them), and
    // emptied when full.
    using MemoKey = std::pair<QString, quint8>;  // the description, 1 + direction bits
    static constexpr qsizetype kMemo = 16384;
    const RuleMap* remembered(const MemoKey& key, const OwnAccount& own) const {
        if (&own != memo_own_) {
            memo_.clear();
            memo_own_ = &own;
        }
        return memo_.value(key, nullptr);
    }
    void remember(const MemoKey& key, const RuleMap* found) const {
        if (memo_.size() >= kMemo) memo_.clear();
        memo_.insert(key, found);
    }

private:
    struct Node {
        int fail = 0;
        int out = -1;   // keyword ending here
        int dict = -1;  // nearest node on the fail chain with a keyword
        int edge_begin = 0;
        int edge_end = 0;
    };
    int go(int node, char16_t c) const;
    // The keywords' trie, flattened into nodes_ and edges_; the child lists.
    std::vector<std::vector<std::pair<char16_t, int>>> _build_trie(const std::vector<QString>& keywords);
    void _link(const std::vector<std::vector<std::pair<char16_t, int>>>& children);

    std::vector<_Dir> stated_;
    std::vector<int> root_;  // 65,536 entries, 0 = stay at the root; empty without keywords
    std::vector<Node> nodes_;
    std::vector<std::pair<char16_t, int>> edges_;  // sorted within each node
    std::vector<std::vector<int>> keyword_rules_;  // keyword -> rules, ascending
    mutable QHash<MemoKey, const RuleMap*> memo_;
    mutable const OwnAccount* memo_own_ = nullptr;
};

ExcelImporter::_Rules::_Rules(const QList<RuleMap>& rules) : list(rules) {
    QHash<QString, int> keyword_ids;
    std::vector<QString> keywords;
    for (int i = 0; i < rules.size(); ++i) {
        const RuleMap& r = rules[i];
        stated_.push_back(_stated_direction(r));
        if (r.amount_col >= 0) any_amount_col = true;
        bool usable = false;
        for (const QString& raw : r.keywords) {
            if (!_is_usable_keyword(raw)) continue;
            usable = true;
            // Compared in the one form of keywords and descriptions.
            const QString k = orvane::text::match_form(raw);
            auto it = keyword_ids.find(k);
            if (it == keyword_ids.end()) {
                it = keyword_ids.insert(k, int(keywords.size()));
                keywords.push_back(k);
                keyword_rules_.emplace_back();
            }
            auto& owners = keyword_rules_[size_t(*it)];
            if (owners.empty() || owners.back() != i) owners.push_back(i);
        }
        if (!usable) keywordless.push_back(i);
    }
    if (keywords.empty()) return;
    _link(_build_trie(keywords));
}

std::vector<std::vector<std::pair<char16_t, int>>> ExcelImporter::_Rules::_build_trie(const std::vector<QString>& keywords) {
    // Trie, built with per-node child lists, then flattened.
    std::vector<std::vector<std::pair<char16_t, int>>> children(1);
    nodes_.resize(1);
    root_.assign(65536, 0);
    for (size_t k = 0; k < keywords.size(); ++k) {
        int node = 0;
        for (QChar qc : keywords[k]) {
            const char16_t c = qc.unicode();
            int next = -1;
            if (node == 0) {
                next = root_[c] ? root_[c] : -1;
            } else {
                for (const auto& e : children[size_t(node)])
                    if (e.first == c) { next = e.second; break; }
            }
            if (next < 0) {
                next = int(nodes_.size());
                nodes_.emplace_back();
                children.emplace_back();
                if (node == 0) root_[c] = next;
                children[size_t(node)].emplace_back(c, next);
            }
            node = next;
        }
        nodes_[size_t(node)].out = int(k);
    }
    for (size_t n = 0; n < nodes_.size(); ++n) {
        auto& ch = children[n];
        std::sort(ch.begin(), ch.end());
        nodes_[n].edge_begin = int(edges_.size());
        edges_.insert(edges_.end(), ch.begin(), ch.end());
        nodes_[n].edge_end = int(edges_.size());
    }
    return children;
}

// Fail and output links, breadth first.
void ExcelImporter::_Rules::_link(const std::vector<std::vector<std::pair<char16_t, int>>>& children) {
    std::vector<int> queue;
    queue.reserve(nodes_.size());
    for (const auto& e : children[0]) queue.push_back(e.second);
    for (size_t qi = 0; qi < queue.size(); ++qi) {
        const int u = queue[qi];
        for (int ei = nodes_[size_t(u)].edge_begin; ei < nodes_[size_t(u)].edge_end; ++ei) {
            const auto [c, v] = edges_[size_t(ei)];
            int f = nodes_[size_t(u)].fail;
            int target;
            for (;;) {
                if (f == 0) { target = root_[c]; break; }
                const int t = go(f, c);
                if (t >= 0) { target = t; break; }
                f = nodes_[size_t(f)].fail;
            }
            Node& nv = nodes_[size_t(v)];
            nv.fail = target == v ? 0 : target;
            const Node& nf = nodes_[size_t(nv.fail)];
            nv.dict = nf.out >= 0 ? nv.fail : nf.dict;
            queue.push_back(v);
        }
    }
}

int ExcelImporter::_Rules::go(int node, char16_t c) const {
    const auto b = edges_.begin() + nodes_[size_t(node)].edge_begin;
    const auto e = edges_.begin() + nodes_[size_t(node)].edge_end;
    const auto it = std::lower_bound(b, e, c, [](const std::pair<char16_t, int>& p, char16_t x) { return p.first < x; });
    return (it != e && it->first == c) ? it->second : -1;
}

template <class F>
void ExcelImporter::_Rules::for_each_hit(QStringView text, F&& hit) const {
    if (root_.empty()) return;
    int s = 0;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        for (;;) {
            if (s == 0) { s = root_[c]; break; }
            const int t = go(s, c);
            if (t >= 0) { s = t; break; }
            s = nodes_[size_t(s)].fail;
        }
        for (int n = nodes_[size_t(s)].out >= 0 ? s : nodes_[size_t(s)].dict; n >= 0; n = nodes_[size_t(n)].dict)
            for (int r : keyword_rules_[size_t(nodes_[size_t(n)].out)]) hit(r);
    }
}

// ---- matching ------------------------------------------------------------------

const RuleMap& ExcelImporter::_match_tekiyo(const QString& tekiyo, const _Rules& rules, bool is_nyukin,
                                            const OwnAccount& own, std::optional<bool> need_debit,
                                            bool ignore_direction) {
    const quint8 how = quint8(1 + (is_nyukin ? 1 : 0) + (ignore_direction ? 2 : 0) +
                              (need_debit ? (*need_debit ? 4 : 8) : 0));
    const _Rules::MemoKey key(tekiyo, how);
    if (const RuleMap* found = rules.remembered(key, own)) return *found;
    const RuleMap& found = _find_tekiyo(tekiyo, rules, is_nyukin, own, need_debit, ignore_direction);
    rules.remember(key, &found);
    return found;
}

const RuleMap& ExcelImporter::_find_tekiyo(const QString& tekiyo, const _Rules& rules, bool is_nyukin,
                                           const OwnAccount& own, std::optional<bool> need_debit,
                                           bool ignore_direction) {
    static const RuleMap empty;
    auto passes = [&](int i) {
        if (need_debit && !_books_side(rules.list[i], *need_debit)) return false;
        if (ignore_direction) return true;
        const _Dir d = rules.direction(i, own);
        if (d == _Dir::Nyukin && !is_nyukin) return false;
        if (d == _Dir::Syukin && is_nyukin) return false;
        return true;
    };
    // The earliest rule with a contained keyword wins; only when none matched
    // does the first keyword-less rule count.
    int best = std::numeric_limits<int>::max();
    rules.for_each_hit(orvane::text::match_form(tekiyo), [&](int r) {
        if (r < best && passes(r)) best = r;
    });
    if (best != std::numeric_limits<int>::max()) return rules.list[best];
    for (int i : rules.keywordless)
        if (passes(i)) return rules.list[i];
    return empty;
}

const CompoundRule* ExcelImporter::_match_compound(const QString& tekiyo_form, const QList<CompoundRule>& rules,
                                                   const std::vector<QStringList>& forms) {
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const CompoundRule& r = rules[i];
        if (!r.enabled || size_t(i) >= forms.size()) continue;
        for (const QString& k : forms[size_t(i)])
            if (!k.isEmpty() && tekiyo_form.contains(k)) return &r;
    }
    return nullptr;
}

// ---- compound expansion ----------------------------------------------------------

namespace {

// amount × the decimal text `ratio` in whole yen, rounded by `hasu`, computed
// exactly (0.29 of 100 is 29, not 28.999…). A text that is no decimal number
// is a ratio of 0, as _decimal reads it.
double _ratio_part(double amount_yen, const QString& ratio, const QString& hasu) {
    const std::optional<double> value = _decimal(ratio);
    if (!value || !std::isfinite(amount_yen) || std::fabs(amount_yen) > 1e15) return 0;
    // A ratio of a million or more takes more than any amount: as it reads.
    if (std::fabs(*value) >= 1e6) return _round(amount_yen * *value);
    // The ratio as an integer over a power of ten, of its first 12 decimals.
    qint64 num = 0, den = 1;
    bool frac = false;
    for (QChar c : ratio) {
        if (c == u'.') frac = true;
        if (!c.isDigit() || (frac && den >= 1'000'000'000'000)) continue;
        num = num * 10 + (c.unicode() - u'0');
        if (frac) den *= 10;
    }
    __int128 p = __int128(qint64(amount_yen)) * num;
    if (*value < 0) p = -p;
    __int128 q = p / den, r = p % den;  // toward 0
    if (r < 0) {
        --q;
        r += den;
    }
    // p = q·den + r, 0 <= r < den: q is the floor.
    if (r != 0) {
        if (hasu == u"ceil") ++q;
        else if (hasu == u"round" && (2 * r > den || (2 * r == den && (q & 1) != 0))) ++q;
    }
    return double(qint64(q));
}

}  // namespace

QList<ShiwakeLine> CompoundExpander::expand(const CompoundRule& rule, const QDate& base_date, double base_amount,
                                            const QString& base_tekiyo, int row_idx) const {
    QList<ShiwakeLine> lines;
    lines.reserve(rule.lines.size());
    std::vector<qsizetype> remainder, counterpart;
    // Whole yen throughout: each part is rounded before it counts, so the
    // remainder makes the parts add up to the amount exactly.
    const double amount_yen = _round(base_amount);
    double fixed_total = 0;
    for (qsizetype k = 0; k < rule.lines.size(); ++k) {
        const CompoundLine& cl = rule.lines[k];
        double amount = 0;
        if (cl.amount_mode == u"fixed") {
            amount = amount_yen;
            fixed_total += amount;
        } else if (cl.amount_mode == u"ratio") {
            amount = _ratio_part(amount_yen, cl.amount_expr.trimmed(), hasu_);
            fixed_total += amount;
        } else if (cl.amount_mode == u"counterpart_sum") {
            counterpart.push_back(k);
        } else if (cl.amount_mode != u"manual") {
            remainder.push_back(k);
        }
        ShiwakeLine l;
        l.shi_date = base_date;
        l.kari_kanjo_name = cl.kari_kanjo;
        l.kari_hojo_name = cl.kari_hojo;
        l.kari_zei_kubun = cl.kari_zei;
        l.kasi_kanjo_name = cl.kasi_kanjo;
        l.kasi_hojo_name = cl.kasi_hojo;
        l.kasi_zei_kubun = cl.kasi_zei;
        l.kingaku = amount;
        l.tekiyo = _or(cl.tekiyo, base_tekiyo);
        if (l.tekiyo != base_tekiyo) l.row_tekiyo = base_tekiyo;
        l.raw_row_index = row_idx;
        l.compound_rule_id = rule.id;
        l.compound_line_no = int(k);
        l.status = cl.amount_mode == u"manual" ? _unconv() : _ok();
        lines.append(std::move(l));
    }
    for (qsizetype k : remainder) lines[k].kingaku = amount_yen - fixed_total;
    if (!counterpart.empty()) {
        double others = 0;
        for (qsizetype k = 0; k < lines.size(); ++k)
            if (std::find(counterpart.begin(), counterpart.end(), k) == counterpart.end()) others += lines[k].kingaku;
        for (qsizetype k : counterpart) lines[k].kingaku = others;
    }
    return lines;
}

namespace {

// An expansion whose converted lines are all above 0 yen; a part larger than
// the amount would leave a line of 0 or less (a negative remainder).
bool _adds_up(const QList<ShiwakeLine>& lines) {
    for (const ShiwakeLine& l : lines)
        if (l.status == _ok() && !(l.kingaku > 0)) return false;
    return true;
}

}  // namespace

// ---- one sheet's conversion ------------------------------------------------------

namespace {

// Lines whose amount came from a one-direction column (deposit, withdrawal,
// a line configuration's amount) with a negative number: read as an amount of
// the column's own direction, they are reversals once that column turns out
// to hold both signs in the sheet.
constexpr quint8 kTagNyukin = 1;
constexpr quint8 kTagSyukin = 2;
constexpr quint8 kTagConfig = 3;  // + the configuration's place
constexpr int kMaxTaggedConfigs = 250;

// The signs met among a column's non-blank amounts.
struct _Signs {
    bool pos = false, neg = false;
    void see(const Cell& c, bool backslash_yen) {
        if (c.is_blank()) return;
        const double v = _amount(c, backslash_yen).value_or(0.0);
        if (v > 0) pos = true;
        else if (v < 0) neg = true;
    }
    bool mixed() const { return pos && neg; }
};

// An amount of one direction, as a magnitude, with its reversal tag.
struct _Amount {
    double value = 0;
    quint8 tag = 0;
};

// What the lines of a row's rules with amount columns of their own booked, by direction.
struct _Booked {
    double nyukin = 0, syukin = 0;
};

// A row (in line configurations: a row under one configuration) as read,
// before it is booked: its date, amounts and texts.
struct _Read {
    int r = 0;  // source row in its sheet
    QDate date;
    bool took_carry = false;  // the date came from the rows above although the row's cell was not blank
    bool unreadable = false;  // an amount cell that holds no amount
    _Amount nyukin, syukin;   // column roles
    QString tekiyo, tekiyo2, tekiyo3;

    // The description in the form keywords are compared in, made once.
    const QString& form() {
        if (!have_form_) tekiyo_form_ = orvane::text::match_form(tekiyo);
        have_form_ = true;
        return tekiyo_form_;
    }

private:
    QString tekiyo_form_;
    bool have_form_ = false;
};

void _read_texts(const Row& row, const std::vector<int>& t1, const std::vector<int>& t2, const std::vector<int>& t3,
                 _Read& e) {
    e.tekiyo = _join_texts(row, t1);
    e.tekiyo2 = _join_texts(row, t2);
    e.tekiyo3 = _join_texts(row, t3);
}

const RuleMap& _no_rule() {
    static const RuleMap none;
    return none;
}

}  // namespace

struct ExcelImporter::_Sheet {
    enum class Mode { Roles, Configs, Aggregate };

    ExcelImporter& imp;
    const ImportPattern& p;
    LineList& out;
    const quint16 sheet_no;
    const ProgressFn progress;
    std::function<void(ShiwakeLine&)> before_store;
    const _Rules rules;
    // The sheet's first line in `out`, and its first line that may still be
    // reversed (-1: none yet).
    const qsizetype first_line;
    qsizetype first_tagged = -1;
    Mode mode = Mode::Roles;
    int header = 0;
    int footer = 0;
    qsizetype data_total = 0;  // for the progress: the sheet's data rows as far as known

    // Rows after the header that wait: for the date-column search, for the
    // footer to be known, or for the whole sheet's signs.
    std::deque<std::pair<int, Row>> pending;
    int rows_in = 0;
    int data_done = 0;
    bool finished = false;

    // Column roles.
    int nyukin_col = -1, syukin_col = -1, kingaku_col = -1, zandaka_col = -1;
    // The balance printed after the row being converted, for its lines.
    std::optional<qint64> row_balance;
    // One file of several accounts: the column that tells them apart, the
    // own sub-account its value chose for the row being converted, and the
    // sub-accounts the pattern itself gives the own account (replaced).
    int own_hojo_col = -1;
    std::optional<QString> row_own_hojo;
    QSet<QString> own_default_hojos;
    // The own account's names there: the pattern's, and in line
    // configurations also the account that every configuration names.
    QSet<QString> own_hojo_accounts;
    std::vector<int> date_cols, t1_cols, t2_cols, t3_cols;
    bool single = false;
    bool find_date_col = false;
    bool sheet_date_mode = false, manual_date_mode = false;
    std::optional<QDate> fixed_date;
    bool compound_type = false;
    _Signs nyukin_signs, syukin_signs;
    std::vector<int> candidates;

    // The keywords of the pattern's compound rules in match_form, rule by
    // rule; empty when it has none.
    std::vector<QStringList> compound_forms;

    // Line configurations.
    std::vector<_LineCfg> cfgs;
    std::vector<_Signs> cfg_signs;

    // Aggregate entry.
    qint64 aggregate_id = 0;
    int amount_col = -1;
    QString credit_kanjo, credit_hojo, default_kari, default_kari_hojo;
    int kari_col = -1, kari_hojo_col = -1;
    QDate sheet_date;
    int line_no = 1;
    double total = 0;
    qsizetype credit_at = -1;

    _DateReader read_date;
    std::optional<QDate> carried;
    // A backslash before a number is the yen sign (a file of code page 932).
    bool yen = false;
    LeftOut left;

    // ---- the accounting of rows: each non-empty line booked, read as the
    // header, a preamble, a footer or a total, or counted by its reason.
    RowAccount acct;
    bool card = false;
    // The row being converted read a date from its own cells.
    bool row_dated = false;
    // The columns the pattern reads: a number elsewhere is not a transaction's.
    std::vector<bool> read_cols;
    // Each column's sum over the dated rows since the start or the last line
    // without a date and a description: such a line equal to it is a total.
    std::vector<double> col_sums;
    // A text file's fields per line (-1: not known yet, 0: not checked): a
    // line of more is a field split by an unquoted comma.
    int width = 0;
    // Lines of one voucher waiting for the width of the file's lines.
    std::vector<std::pair<int, Row>> agg_wait;
    int header_width = 0;
    // The header row known by its texts: the first lines wait until it is
    // found (or is not, within reach of where the pattern has it).
    QStringList header_want;
    bool seeking_header = false;
    std::vector<Row> head;

    // The date form of the file's n/n/n dates: decided once, from all of
    // them; the rows wait from the first such date.
    bool form_decided = true;
    bool wait_form = false;
    // Whether day numbers are read as dates: decided once, from every
    // number of the date column; the rows wait from the first day number.
    bool serials_decided = true;

    // Dates without a year, in file order: their years follow the file's
    // order once the sheet is read. The lines of each, with the date they
    // were given meanwhile.
    std::vector<std::pair<int, int>> yl_md;
    std::optional<size_t> row_yl;  // the year-less date of the row (or carried to it)
    struct _YearlessLine {
        qsizetype line;
        size_t yl;
        QDate given;
    };
    std::vector<_YearlessLine> yl_lines;
    // The statement's own account and its side, for the tax of every line.
    OwnAccount own;

    _Sheet(ExcelImporter& importer, LineList& lines, const QString& sheet_name, std::optional<qint64> aggregate,
           quint16 sheet, const ProgressFn& fn, qint64 rows_hint)
        : imp(importer), p(importer.pattern_.pattern), out(lines), sheet_no(sheet), progress(fn),
          rules(importer.pattern_.tekiyo_rules), first_line(lines.size()), aggregate_id(aggregate.value_or(0)), own(own_account(p)) {
        const PatternMap& pm = imp.pattern_;
        yen = pm.backslash_yen;
        read_date.ctx.fiscal_first = pm.fiscal_first;
        read_date.ctx.fiscal_last = pm.fiscal_last;
        if (aggregate) {
            mode = Mode::Aggregate;
            _setup_aggregate(sheet_name);
        } else if (!p.line_configs.isEmpty()) {
            mode = Mode::Configs;
            cfgs.reserve(size_t(p.line_configs.size()));
            for (const LineConfig& c : p.line_configs) cfgs.push_back(_read_line_config(c));
            cfg_signs.resize(cfgs.size());
        } else {
            mode = Mode::Roles;
            _setup_roles(pm);
        }
        if (mode != Mode::Aggregate) {
            if (p.own_hojo_col >= 0) _setup_own_hojo();
            for (const CompoundRule& r : p.compound_rules) {
                QStringList forms;
                for (const QString& k : r.keywords) forms << (k.isEmpty() ? QString() : orvane::text::match_form(k));
                compound_forms.push_back(std::move(forms));
            }
        }
        header = std::max(0, p.header_rows);
        footer = mode == Mode::Aggregate ? 0 : std::max(0, p.footer_rows);
        card = p.pat_type == u"card" || p.pat_type == u"credit" || _credits_card_payable();
        read_date.slash = _chosen_form(p.date_format);
        form_decided = mode == Mode::Aggregate || read_date.slash != _SlashForm::Free;
        serials_decided = mode == Mode::Aggregate;
        header_want = header_texts_of(p.header_texts);
        seeking_header = !header_want.isEmpty() && header > 0;
        if (pm.text_file) width = -1;
        _setup_read_cols();
        if (rows_hint >= 0) data_total = std::max<qint64>(0, rows_hint - header - footer);
    }

    // Line configurations crediting 未払金 read a card, whatever type the
    // settings-list editor stored (it offers none).
    bool _credits_card_payable() const {
        if (mode != Mode::Configs) return false;
        for (const _LineCfg& c : cfgs)
            if (c.kasi_kanjo == u"未払金") return true;
        return false;
    }

    void _setup_roles(const PatternMap& pm) {
        for (auto it = p.col_map.cbegin(); it != p.col_map.cend(); ++it) {
            const QString& role = it.value();
            if (role == u"nyukin") nyukin_col = it.key();
            else if (role == u"syukin") syukin_col = it.key();
            else if (role == u"kingaku") kingaku_col = it.key();
            else if (role == u"zandaka") zandaka_col = it.key();
            else if (role == u"date") date_cols.push_back(it.key());
            else if (role == u"tekiyo") t1_cols.push_back(it.key());
            else if (role == u"tekiyo2") t2_cols.push_back(it.key());
            else if (role == u"tekiyo3") t3_cols.push_back(it.key());
        }
        single = (kingaku_col >= 0 && nyukin_col < 0 && syukin_col < 0) || p.amount_col_mode == u"single";
        find_date_col = date_cols.empty();
        sheet_date_mode = p.date_source == u"sheet_name";
        manual_date_mode = p.date_source == u"manual";
        if (sheet_date_mode) {
            QString text = pm.sheet_dates.value(pm.sheet_name);
            if (text.isEmpty()) text = _parse_sheet_name_date(pm.sheet_name);
            if (!text.isEmpty()) fixed_date = parse_date(text);
        } else if (manual_date_mode && !pm.manual_date.isEmpty()) {
            fixed_date = parse_date(pm.manual_date);
        }
        compound_type = p.shiwake_type == u"compound";
    }

    void _setup_read_cols() {
        auto mark = [&](int c) {
            if (c < 0 || c > 16384) return;
            if (size_t(c) >= read_cols.size()) read_cols.resize(size_t(c) + 1, false);
            read_cols[size_t(c)] = true;
        };
        for (auto it = p.col_map.cbegin(); it != p.col_map.cend(); ++it)
            if (it.value() != u"none") mark(it.key());
        for (const _LineCfg& c : cfgs) {
            for (const auto* v : {&c.date_cols, &c.tekiyo_cols, &c.tekiyo2_cols, &c.tekiyo3_cols})
                for (int i : *v) mark(i);
            mark(c.amount_col);
        }
        mark(p.own_hojo_col);
        mark(p.amount_col);
        for (const RuleMap& m : rules.list) mark(m.amount_col);
    }

    void _setup_own_hojo() {
        own_hojo_col = p.own_hojo_col;
        own_default_hojos = {QString(), p.nyukin_kari_hojo, p.nyukin_kasi_hojo, p.syukin_kari_hojo, p.syukin_kasi_hojo};
        for (const _LineCfg& c : cfgs) own_default_hojos << c.kari_hojo << c.kasi_hojo;
        own_hojo_accounts = own.names;
        if (cfgs.size() >= 2) {
            QSet<QString> shared = {cfgs.front().kari_kanjo, cfgs.front().kasi_kanjo};
            for (const _LineCfg& c : cfgs) shared &= QSet<QString>{c.kari_kanjo, c.kasi_kanjo};
            shared.remove(QString());
            own_hojo_accounts |= shared;
        }
    }

    void _setup_aggregate(const QString& sheet_name) {
        amount_col = p.amount_col;
        credit_kanjo = p.credit_kanjo;
        credit_hojo = p.credit_hojo;
        default_kari = p.default_kari_kanjo;
        default_kari_hojo = p.default_kari_hojo;
        for (auto it = p.col_map.cbegin(); it != p.col_map.cend(); ++it) {
            const QString& role = it.value();
            if (role == u"tekiyo") t1_cols.push_back(it.key());
            else if (role == u"tekiyo2") t2_cols.push_back(it.key());
            else if (role == u"tekiyo3") t3_cols.push_back(it.key());
            else if (role == u"kari_kanjo" && kari_col < 0) kari_col = it.key();
            else if (role == u"kari_hojo" && kari_hojo_col < 0) kari_hojo_col = it.key();
        }
        // Patterns saved by the settings-list editor keep these settings in their
        // first line configuration only.
        if (amount_col < 0 && !p.line_configs.isEmpty()) {
            const _LineCfg c = _read_line_config(p.line_configs.front());
            amount_col = c.amount_col;
            if (credit_kanjo.isEmpty()) {
                credit_kanjo = c.kasi_kanjo;
                credit_hojo = c.kasi_hojo;
            }
            if (default_kari.isEmpty()) {
                default_kari = c.kari_kanjo;
                default_kari_hojo = c.kari_hojo;
            }
            t1_cols = c.tekiyo_cols;
            t2_cols = c.tekiyo2_cols;
            t3_cols = c.tekiyo3_cols;
        }
        QString date_text = imp.pattern_.sheet_dates.value(sheet_name);
        if (date_text.isEmpty() && !sheet_name.isEmpty()) date_text = _parse_sheet_name_date(sheet_name);
        sheet_date = _strict_slash_date(date_text).value_or(orvane::clock().today());
    }

    void emit_line(ShiwakeLine& l, quint8 tag = 0) {
        // A side without an account carries no tax: the account set there
        // later brings its own.
        if (orvane::text::is_blank(l.kari_kanjo_name)) l.kari_zei_kubun = _taishogai();
        if (orvane::text::is_blank(l.kasi_kanjo_name)) l.kasi_zei_kubun = _taishogai();
        if (mode == Mode::Roles) l.balance = row_balance;
        if (row_own_hojo) {
            // The own account of the row's own kind; a transfer to another
            // own account that a rule names keeps that one's sub-account.
            if (own_hojo_accounts.contains(l.kari_kanjo_name) && own_default_hojos.contains(l.kari_hojo_name))
                l.kari_hojo_name = *row_own_hojo;
            if (own_hojo_accounts.contains(l.kasi_kanjo_name) && own_default_hojos.contains(l.kasi_hojo_name))
                l.kasi_hojo_name = *row_own_hojo;
        }
        if (before_store) before_store(l);
        if (tag && first_tagged < 0) first_tagged = out.size();
        if (row_yl && mode != Mode::Aggregate) yl_lines.push_back({out.size(), *row_yl, l.shi_date});
        out.append(l, tag, sheet_no);
    }

    qsizetype final_lines() const {
        if (finished) return out.size();
        if (mode == Mode::Aggregate) return first_line;
        qsizetype n = first_tagged >= 0 ? first_tagged : out.size();
        if (!yl_lines.empty()) n = std::min(n, yl_lines.front().line);
        return n;
    }

    void add(Row&& row) {
        if (!seeking_header) return _take(std::move(row));
        head.push_back(std::move(row));
        if (_is_header(head.back())) _header_at(int(head.size()) - 1);
        else if (int(head.size()) >= header + kHeaderReach) _header_at(-1);
    }

    bool _is_header(const Row& row) const { return is_header_line(row, header_want); }

    // The header is line h (-1: not found, where the pattern has it); the
    // lines that waited are taken.
    void _header_at(int h) {
        seeking_header = false;
        if (h >= 0 && h + 1 != header) {
            header = h + 1;
            acct.header_moved_to = header;
        }
        std::vector<Row> rows = std::move(head);
        head.clear();
        for (Row& r : rows) _take(std::move(r));
    }

    // A line taken for the header or its preamble that holds a date and an
    // amount where the pattern reads them: a transaction, counted.
    bool _dated_amount(const Row& row) const {
        if (mode == Mode::Aggregate || !_row_amount(row, false)) return false;
        DateContext ctx = read_date.ctx;
        auto dated = [&](const std::vector<int>& cols) {
            for (int c : cols)
                if (read_statement_date(_cell_at(row, c), ctx)) return true;
            return false;
        };
        if (mode == Mode::Configs) {
            for (const _LineCfg& c : cfgs)
                if (dated(c.date_cols)) return true;
            return false;
        }
        return dated(date_cols);
    }

    void _take(Row&& row) {
        const int r = rows_in++;
        const bool blank = fields::blank(row);
        if (!blank) ++acct.lines;
        if (r < header) {
            if (r == header - 1) header_width = int(row.size());
            if (blank) return;
            if (_dated_amount(row)) ++left.skipped_in_header;
            else ++(r == header - 1 ? acct.header : acct.preamble);
            return;
        }
        if (mode == Mode::Aggregate) {
            if (width < 0) {  // the width of a text file's lines: from its first few
                agg_wait.emplace_back(r, std::move(row));
                if (agg_wait.size() >= 5) _aggregate_waiting();
                return;
            }
            _aggregate_take(r, row, blank);
            return;
        }
        pending.emplace_back(r, std::move(row));
        pump(false);
    }

    void _aggregate_waiting() {
        std::vector<const Row*> first;
        for (const auto& pr : agg_wait) first.push_back(&pr.second);
        width = common_width(first, header_width);
        const std::vector<std::pair<int, Row>> rows = std::move(agg_wait);
        agg_wait.clear();
        for (const auto& [r, row] : rows) _aggregate_take(r, row, fields::blank(row));
    }

    // A line wider than the others is never read shifted, in one voucher too.
    void _aggregate_take(int r, const Row& row, bool blank) {
        const _Before before = _before();
        if (width > 0 && filled_width(row) > width) {
            ++left.extra_fields;
            if (left.extra_field_lines.size() < 5) left.extra_field_lines << r + 1;
        } else if (amount_col >= 0) {
            _aggregate_row(r, row);
        }
        if (!blank) _account(row, before);
    }

    // Converts the rows that no longer wait.
    void pump(bool at_end) {
        if (find_date_col) {
            if (pending.size() < 5 && !at_end) return;
            Rows sample;
            for (size_t i = 0; i < std::min<size_t>(5, pending.size()); ++i) sample.push_back(pending[i].second);
            const int found = _auto_detect_date_col(sample, 0);
            if (found >= 0) date_cols.push_back(found);
            find_date_col = false;
        }
        if (width < 0) {
            if (pending.size() < 5 && !at_end) return;
            _find_width();
        }
        if (!form_decided && !wait_form)
            for (const auto& pr : pending)
                if (_has_triple(pr.second)) {
                    wait_form = true;
                    break;
                }
        if (!serials_decided && !wait_form)
            for (const auto& pr : pending)
                if (_has_day_number(pr.second)) {
                    wait_form = true;
                    break;
                }
        if (wait_form) {
            if (!at_end) return;
            _decide_form();
        }
        while (pending.size() > size_t(footer)) {
            auto [r, row] = std::move(pending.front());
            pending.pop_front();
            ++data_done;
            if (progress) progress(data_done, int(std::max<qsizetype>(data_total, data_done)));
            if (blank(row)) continue;
            const _Before before = _before();
            row_dated = false;
            if (width > 0 && filled_width(row) > width) {
                ++left.extra_fields;
                if (left.extra_field_lines.size() < 5) left.extra_field_lines << r + 1;
            } else if (mode == Mode::Configs) {
                _config_row(r, row);
            } else {
                _role_row(r, row);
            }
            _account(row, before);
        }
        if (at_end) {  // the footer
            for (const auto& [r, row] : pending)
                if (!blank(row)) ++acct.footer;
            pending.clear();
        }
    }

    // ---- the date form of a column

    std::vector<const std::vector<int>*> _date_col_sets() const {
        std::vector<const std::vector<int>*> sets;
        if (mode == Mode::Configs)
            for (const _LineCfg& c : cfgs) sets.push_back(&c.date_cols);
        else
            sets.push_back(&date_cols);
        return sets;
    }

    static std::optional<_Triple> _date_triple(const Row& row, const std::vector<int>& cols) {
        if (cols.empty()) return std::nullopt;
        QString text;
        if (cols.size() == 1) {
            const Cell& c = _cell_at(row, cols.front());
            if (c.kind() != Cell::Kind::Text) return std::nullopt;
            text = c.text_value();
        } else {
            text = _join_texts(row, cols, u'/');
        }
        return _triple(_fold_date_text(text.trimmed()));
    }

    bool _has_triple(const Row& row) const {
        for (const std::vector<int>* cols : _date_col_sets())
            if (_date_triple(row, *cols)) return true;
        return false;
    }

    // The first form that reads every n/n/n date of the waiting rows (else
    // the one that reads most): no cell is read by a form the others refute.
    void _decide_form() {
        wait_form = false;
        if (!form_decided) {
            std::vector<_Triple> all;
            for (const auto& pr : pending)
                for (const std::vector<int>* cols : _date_col_sets())
                    if (auto t = _date_triple(pr.second, *cols)) all.push_back(*t);
            if (!all.empty()) read_date.slash = form_of_column(all);
        }
        form_decided = true;
        if (!serials_decided) {
            serials_decided = true;
            bool agree = !read_date.refuted;
            for (const auto& pr : pending) {
                if (!agree) break;
                for (const std::vector<int>* cols : _date_col_sets())
                    if (cols->size() == 1 && _no_day_number(_cell_at(pr.second, cols->front()))) agree = false;
            }
            read_date.serials = agree;
        }
    }

    // ---- day numbers (Excel's serial dates)

    // Five digits, a fraction perhaps, within the years a statement holds.
    static bool _day_number(const Cell& c) {
        if (c.is_number()) return _excel_serial(c.number()).has_value();
        if (c.kind() != Cell::Kind::Text) return false;
        const QStringView t = QStringView(c.text_value()).trimmed();
        if (t.size() < 5) return false;
        for (int i = 0; i < 5; ++i)
            if (t[i] < u'0' || t[i] > u'9') return false;
        if (t.size() > 5 && t[5] != u'.') return false;
        const std::optional<double> v = _serial_text(t);
        return v && _excel_serial(*v);
    }

    bool _has_day_number(const Row& row) const {
        for (const std::vector<int>* cols : _date_col_sets())
            if (cols->size() == 1 && _day_number(_cell_at(row, cols->front()))) return true;
        return false;
    }

    // A number in the date column that is neither a date nor a day number.
    static bool _no_day_number(const Cell& c) {
        if (c.is_number()) return !_excel_serial(c.number());
        if (c.kind() != Cell::Kind::Text) return false;
        const QString t = _fold_date_text(c.text_value().trimmed());
        const std::optional<double> v = _serial_text(t);
        return v && !_excel_serial(*v) && !parse_date(t);
    }

    // ---- dates without a year

    // The row's own date was read: a month and day without a year is kept
    // for the year the file's order gives it.
    void _own_date_read() {
        if (row_dated) return;  // the row's first date read is its own
        row_dated = true;
        row_yl.reset();
        if (read_date.last_md) {
            yl_md.push_back(*read_date.last_md);
            row_yl = yl_md.size() - 1;
        }
    }

    // The years of the dates without one, from the file's order; lines
    // given another date meanwhile (a compound rule's fixed date) keep it.
    void _settle_years() {
        if (yl_lines.empty() || read_date.had_year) return;
        const std::optional<std::vector<QDate>> years = years_in_order(
            yl_md, orvane::clock().today(), read_date.ctx.fiscal_first, read_date.ctx.fiscal_last);
        if (!years) return;
        qsizetype at = 0;
        size_t k = 0;
        out = out.mapped([&](ShiwakeLine& l) {
            const qsizetype i = at++;
            while (k < yl_lines.size() && yl_lines[k].line < i) ++k;
            if (k >= yl_lines.size() || yl_lines[k].line != i) return;
            if (l.shi_date == yl_lines[k].given) l.shi_date = (*years)[yl_lines[k].yl];
        });
    }

    // ---- the accounting of rows

    struct _Before {
        qsizetype lines = 0;
        int counted = 0, totals = 0;
    };
    _Before _before() const { return {out.size(), left.rows(), acct.total}; }

    // A row that gave no line and no count is a total with its word, a row
    // whose amount stands only where the pattern does not read, or one
    // without an amount.
    void _account(const Row& row, const _Before& b) {
        if (out.size() > b.lines) ++acct.booked;
        else if (left.rows() > b.counted || acct.total > b.totals) return;
        else if (_is_closing(row)) ++acct.total;
        else if (row_dated && _number_elsewhere(row)) ++left.amount_elsewhere;
        else ++left.no_amount;
    }

    bool _read_col(size_t c) const { return c < read_cols.size() && read_cols[c]; }

    bool _number_elsewhere(const Row& row) const {
        for (size_t c = 0; c < row.size(); ++c) {
            if (_read_col(c) || row[c].is_blank()) continue;
            if (amount_of(row[c]).value_or(0.0) != 0 && !parse_date(row[c])) return true;
        }
        return false;
    }

    // The width of most of the first lines after the header.
    void _find_width() {
        std::vector<const Row*> first;
        for (size_t i = 0; i < std::min<size_t>(5, pending.size()); ++i) first.push_back(&pending[i].second);
        width = common_width(first, header_width);
    }

    // Sums of the dated rows' numbers, column by column.
    void _add_sums(const Row& row) {
        if (col_sums.size() < row.size()) col_sums.resize(row.size(), 0.0);
        for (size_t c = 0; c < row.size(); ++c)
            if (!row[c].is_blank()) col_sums[c] += amount_of(row[c]).value_or(0.0);
    }

    // A line without a date and a description is never a transaction of the
    // date above: the total of the rows above when each of its numbers is
    // its column's sum, else counted.
    void _total_or_stray(const Row& row) {
        bool any = false, all = true;
        std::optional<qint64> first;
        for (size_t c = 0; c < row.size(); ++c) {
            if (row[c].is_blank()) continue;
            const double v = amount_of(row[c]).value_or(0.0);
            if (v == 0) continue;
            any = true;
            const qint64 yen = qint64(_round(v));
            if (!first) first = yen;
            if (c >= col_sums.size() || qint64(_round(col_sums[c])) != yen) all = false;
        }
        if (any && all) {
            ++acct.total;
            if (card && first) acct.bill_totals << *first;
        } else {
            ++left.stray_total;
        }
        std::fill(col_sums.begin(), col_sums.end(), 0.0);
    }

    // No date and no description in the row, and a number in it.
    bool _undated_undescribed(const Row& row, const std::vector<int>& dates, const std::vector<int>& t1,
                              const std::vector<int>& t2, const std::vector<int>& t3) const {
        if (sheet_date_mode || manual_date_mode || dates.empty()) return false;
        if (_has_text(row, dates) || _has_text(row, t1) || _has_text(row, t2) || _has_text(row, t3)) return false;
        for (const Cell& c : row)
            if (!c.is_blank() && amount_of(c).value_or(0.0) != 0) return true;
        return false;
    }

    void finish() {
        if (finished) return;
        finished = true;
        if (seeking_header) _header_at(-1);
        if (mode != Mode::Aggregate) pump(true);
        else if (!agg_wait.empty()) _aggregate_waiting();
        // A one-direction column holding both signs (a card's 利用金額 with a
        // refund): its negative amounts are reversals of that direction. Of
        // one sign only, they were amounts of its own direction (a bank that
        // writes every withdrawal as "-660").
        if (mode == Mode::Roles && !single) {
            if (nyukin_signs.mixed()) out.reverse(sheet_no, kTagNyukin);
            if (syukin_signs.mixed()) out.reverse(sheet_no, kTagSyukin);
        }
        for (size_t k = 0; k < cfg_signs.size() && k < size_t(kMaxTaggedConfigs); ++k)
            if (cfg_signs[k].mixed()) out.reverse(sheet_no, quint8(kTagConfig + k));
        _settle_years();
        if (credit_at >= 0) out.set_amount(credit_at, _round(total));
        imp.left_out_ = left;
        imp.rows_ = acct;
    }

    // The own sub-account of a row of a file of several accounts; false for
    // a row whose value names none of them (counted when it holds an amount).
    bool _choose_own_hojo(const Row& row, bool holds_amount) {
        row_own_hojo.reset();
        if (own_hojo_col < 0) return true;
        const Cell& c = _cell_at(row, own_hojo_col);
        row_own_hojo = own_hojo_for(p, c.is_empty() ? QString() : c.to_text());
        if (row_own_hojo) return true;
        if (holds_amount) ++left.unknown_account;
        return false;
    }

    // ---- the stages every column mode shares

    // The row's printed balance, for its lines.
    void _read_balance(const Row& row) {
        row_balance.reset();
        if (zandaka_col < 0) return;
        const Cell& b = _cell_at(row, zandaka_col);
        if (!b.is_blank())
            if (const std::optional<double> v = amount_of(b)) row_balance = qint64(_round(*v));
    }

    std::optional<double> amount_of(const Cell& cell) const { return _amount(cell, yen); }

    // True when one of the amount cells holds a readable amount other than 0:
    // a row left out with it is counted.
    bool _has_amount(const Row& row, std::initializer_list<int> cols) const {
        for (int c : cols) {
            const Cell& cell = _cell_at(row, c);
            if (!cell.is_blank() && amount_of(cell).value_or(0.0) != 0) return true;
        }
        return false;
    }
    // The same, or a text that is no amount: a row left out for another reason
    // first (no date) is counted by that one, not dropped.
    bool _holds_amount(const Row& row, std::initializer_list<int> cols) const {
        for (int c : cols) {
            const Cell& cell = _cell_at(row, c);
            if (!cell.is_blank() && amount_of(cell).value_or(1.0) != 0) return true;
        }
        return false;
    }
    // _has_amount (`or_text`: _holds_amount) over the row's amount columns of
    // the sheet's mode.
    bool _row_amount(const Row& row, bool or_text) const {
        if (mode == Mode::Configs) {
            for (const _LineCfg& c : cfgs)
                if (or_text ? _holds_amount(row, {c.amount_col}) : _has_amount(row, {c.amount_col})) return true;
            return false;
        }
        return or_text ? _holds_amount(row, {nyukin_col, syukin_col, kingaku_col})
                       : _has_amount(row, {nyukin_col, syukin_col, kingaku_col});
    }

    // A closing or carry-over row: its word in a date cell or its first
    // non-empty cell, or, without a date, in its description.
    bool _is_closing(const Row& row) const {
        auto word_in = [&](const std::vector<int>& dates, const std::vector<int>& texts) {
            if (is_total_row(row, dates)) return true;
            if (_has_text(row, dates)) return false;
            for (int c : texts)
                if (_total_word(_cell_at(row, c))) return true;
            return false;
        };
        if (mode == Mode::Configs) {
            for (const _LineCfg& c : cfgs)
                if (word_in(c.date_cols, c.tekiyo_cols)) return true;
            return false;
        }
        return word_in(date_cols, t1_cols);
    }

    // A closing total is no transaction: left out, and counted when it holds
    // an amount.
    bool _left_as_closing(const Row& row) {
        const bool closing = _is_closing(row);
        if (closing && _row_amount(row, false)) ++left.closing;
        return closing;
    }

    // The compound rule that takes the row, if any.
    const CompoundRule* _compound_for(_Read& e) const {
        return compound_forms.empty() ? nullptr : _match_compound(e.form(), p.compound_rules, compound_forms);
    }

    enum class _Compound { Nothing, Empty, Booked };
    // The lines of a row taken by a compound rule, from the rule's parts; where
    // the parts would leave a line of 0 yen or less, the row whole (`whole`),
    // unconverted, with the reason.
    template <class Whole>
    _Compound _book_compound(const CompoundRule& cr, const _Read& e, double amount, quint8 tag, Whole&& whole) {
        if (!(_round(amount) > 0)) return _Compound::Nothing;  // nothing to book
        const QList<ShiwakeLine> lines = imp.expander_.expand(cr, e.date, amount, e.tekiyo, e.r);
        if (lines.isEmpty()) return _Compound::Empty;
        if (!_adds_up(lines)) {
            ShiwakeLine l = whole();
            l.status = _unconv();
            l.unconv_reason = compound_over_reason(cr.name);
            emit_line(l, tag);
            return _Compound::Booked;
        }
        for (ShiwakeLine l : lines) {
            l.tekiyo2 = e.tekiyo2;
            l.tekiyo3 = e.tekiyo3;
            emit_line(l, tag);
        }
        return _Compound::Booked;
    }

    // A row that took the carried date is counted once it gave lines.
    void _count_carried(bool took_carry, qsizetype lines_before) {
        if (took_carry && out.size() > lines_before) ++left.carried_date;
    }

    // ---- column roles

    void _role_row(int r, const Row& row) {
        _read_balance(row);
        if (_left_as_closing(row)) return;
        if (_undated_undescribed(row, date_cols, t1_cols, t2_cols, t3_cols)) {
            _total_or_stray(row);
            return;
        }
        _Read e;
        e.r = r;
        if (!_role_date(row, e)) return;
        _add_sums(row);
        if (!_choose_own_hojo(row, _row_amount(row, true))) return;
        _see_role_signs(row);
        const qsizetype lines_before = out.size();
        _role_amounts(row, e);
        _read_texts(row, t1_cols, t2_cols, t3_cols, e);
        _book_role_row(row, e);
        _count_carried(e.took_carry, lines_before);
    }

    // The row's date: the sheet's or the pattern's fixed one, else the row's
    // own, else the one carried from the rows above. None: the row is left
    // out, and counted when it holds an amount.
    bool _role_date(const Row& row, _Read& e) {
        std::optional<QDate> date;
        if (sheet_date_mode || manual_date_mode) {
            date = fixed_date;
        } else {
            if (auto d = _row_date(row, date_cols, read_date)) carried = d, _own_date_read();
            else e.took_carry = carried && _has_text(row, date_cols);
            date = carried;
        }
        if (!date) {
            if (_row_amount(row, true)) ++left.undated;
            return false;
        }
        e.date = *date;
        return true;
    }

    // The signs of the rows booked: a closing row or one without a date has
    // no say in how the others read.
    void _see_role_signs(const Row& row) {
        if (single) return;
        nyukin_signs.see(_cell_at(row, nyukin_col), yen);
        syukin_signs.see(_cell_at(row, syukin_col), yen);
    }

    // The row's amounts by direction, as magnitudes. Whatever abs_amount says,
    // a deposit or withdrawal column gives amounts of its own direction; a
    // negative one carries its column's tag and is reversed at the end of the
    // sheet when its column holds both signs.
    void _role_amounts(const Row& row, _Read& e) const {
        if (single) {
            const std::optional<double> v = amount_of(_cell_at(row, kingaku_col));
            e.unreadable = !v;
            e.nyukin.value = std::fabs(v.value_or(0) >= 0 ? v.value_or(0) : 0);
            e.syukin.value = std::fabs(v.value_or(0) < 0 ? -*v : 0);
            return;
        }
        const std::optional<double> vn = amount_of(_cell_at(row, nyukin_col));
        const std::optional<double> vs = amount_of(_cell_at(row, syukin_col));
        e.unreadable = !vn || !vs;
        e.nyukin = {std::fabs(vn.value_or(0)), vn.value_or(0) < 0 ? kTagNyukin : quint8(0)};
        e.syukin = {std::fabs(vs.value_or(0)), vs.value_or(0) < 0 ? kTagSyukin : quint8(0)};
    }

    // Booked: by a compound rule, else by the rules with amount columns of
    // their own and the standard lines for the rest of the row.
    void _book_role_row(const Row& row, _Read& e) {
        if (const CompoundRule* cr = _compound_for(e)) {
            _book_role_compound(*cr, e);
            return;
        }
        const qsizetype lines_before = out.size();
        const bool relaxed = rules.any_amount_col;
        const _Booked booked = relaxed ? _book_rule_parts(row, e) : _Booked{};
        _book_standard_lines(e, booked, relaxed);
        if (e.unreadable && out.size() == lines_before) ++left.unread_amount;
    }

    // A compound entry of the row's direction; a reversal reverses the whole entry.
    void _book_role_compound(const CompoundRule& cr, const _Read& e) {
        const bool deposit = e.nyukin.value > 0;
        const _Amount& a = deposit ? e.nyukin : e.syukin;
        auto whole = [&] { return _role_line(e, deposit, _no_rule(), a.value, e.tekiyo, true, false); };
        if (_book_compound(cr, e, a.value, a.tag, whole) == _Compound::Empty) ++left.empty_compound;
    }

    // A line of the row in one direction, booked by rule m: the statement's
    // own account on its side, the other side the rule's (`defaults`: else
    // the pattern's for that side and direction); `one_side` lets a line of
    // one account stand converted.
    ShiwakeLine _role_line(const _Read& e, bool deposit, const RuleMap& m, double amount, const QString& tekiyo,
                           bool defaults, bool one_side) const {
        ShiwakeLine l;
        _set_accounts(l, deposit, m, p, own, defaults);
        _set_taxes(l, own.on_debit(deposit, l.kari_kanjo_name, l.kasi_kanjo_name), m,
                   deposit ? p.nyukin_zei : p.syukin_zei);
        l.shi_date = e.date;
        l.kingaku = _round(amount);
        l.tekiyo = tekiyo;
        if (tekiyo != e.tekiyo) l.row_tekiyo = e.tekiyo;
        l.tekiyo2 = _or(m.tekiyo2_replace, e.tekiyo2);
        l.tekiyo3 = e.tekiyo3;
        l.raw_row_index = e.r;
        l.rule_id = m.id;
        const bool both = !l.kari_kanjo_name.isEmpty() && !l.kasi_kanjo_name.isEmpty();
        const bool one = !l.kari_kanjo_name.isEmpty() || !l.kasi_kanjo_name.isEmpty();
        l.status = (both || (one_side && one)) ? _ok() : _unconv();
        return l;
    }

    // Rules with a contained keyword and rules without keywords, in rule order.
    void _gather_candidates(_Read& e) {
        candidates.clear();
        rules.for_each_hit(e.form(), [&](int i) { candidates.push_back(i); });
        candidates.insert(candidates.end(), rules.keywordless.begin(), rules.keywordless.end());
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    }

    // Whether rule i books a part of the row from an amount column of its own.
    // A rule without one books what the others leave of the row, as the
    // standard lines do.
    bool _books_part(int i, const Row& row, const _Read& e) const {
        const RuleMap& m = rules.list[i];
        const bool deposit = e.nyukin.value > 0, withdrawal = e.syukin.value > 0;
        if (!m.enabled || m.amount_col < 0) return false;
        if ((m.amount_col == nyukin_col && !deposit) || (m.amount_col == syukin_col && !withdrawal)) return false;
        const _Dir d = rules.direction(i, own);
        if ((d == _Dir::Nyukin && !deposit) || (d == _Dir::Syukin && deposit)) return false;
        return size_t(m.amount_col) < row.size();
    }

    // The lines of the rules with amount columns of their own, each of what
    // its column holds; what they booked, by direction.
    _Booked _book_rule_parts(const Row& row, _Read& e) {
        _gather_candidates(e);
        _Booked booked;
        for (int i : candidates) {
            if (!_books_part(i, row, e)) continue;
            const RuleMap& m = rules.list[i];
            const std::optional<double> read = amount_of(row[size_t(m.amount_col)]);
            const double amount = std::fabs(read.value_or(0.0));
            if (amount < 0.01) {
                if (!read) e.unreadable = true;
                continue;
            }
            // The row's direction: the rule's own amount column, else the row's amounts.
            const bool deposit = m.amount_col == nyukin_col || (m.amount_col != syukin_col && e.nyukin.value > 0);
            QString t = e.tekiyo;
            if (m.tekiyo_col >= 0 && size_t(m.tekiyo_col) < row.size()) t = row[size_t(m.tekiyo_col)].to_text().trimmed();
            if (!m.tekiyo_replace.isEmpty()) t = m.tekiyo_replace;
            ShiwakeLine l = _role_line(e, deposit, m, amount, t, false, compound_type);
            quint8 tag = 0;
            if (read && *read < 0 && !single)
                tag = m.amount_col == nyukin_col ? kTagNyukin : m.amount_col == syukin_col ? kTagSyukin : 0;
            (deposit ? booked.nyukin : booked.syukin) += l.kingaku;
            emit_line(l, tag);
        }
        return booked;
    }

    // The rule for a standard line. Beside rules with amount columns of their
    // own, it is the first rule that books a row's amount: a rule that books a
    // column of its own describes a part of the row, not the row.
    const RuleMap& _standard_rule(const _Read& e, bool deposit, bool relaxed) const {
        // The side the rule must fill: the counterpart of the own account.
        const bool need_debit = !own.own_on_debit(deposit);
        if (!relaxed) return _match_tekiyo(e.tekiyo, rules, deposit, own, need_debit);
        auto passes = [&](int i) {
            const RuleMap& m = rules.list[i];
            if (m.amount_col >= 0 || !m.enabled || !_books_side(m, need_debit)) return false;
            const _Dir d = rules.direction(i, own);
            return !(d == _Dir::Nyukin && !deposit) && !(d == _Dir::Syukin && deposit);
        };
        for (int i : candidates)
            if (!std::binary_search(rules.keywordless.begin(), rules.keywordless.end(), i) && passes(i))
                return rules.list[i];
        for (int i : rules.keywordless)
            if (passes(i)) return rules.list[i];
        return _no_rule();
    }

    // Standard lines, deposit first, then withdrawal: of the whole row, or of
    // what the rules' own lines left of it. Each has the pattern's own account
    // on its side and the counterpart from its rule (or the pattern's).
    void _book_standard_lines(const _Read& e, const _Booked& booked, bool relaxed) {
        const double rest[2] = {_round(e.nyukin.value) - booked.nyukin, _round(e.syukin.value) - booked.syukin};
        for (const bool deposit : {true, false}) {
            const _Amount& a = deposit ? e.nyukin : e.syukin;
            const double amount = rest[deposit ? 0 : 1];
            if (!(a.value > 0 && amount > 0)) continue;
            const RuleMap& m = _standard_rule(e, deposit, relaxed);
            ShiwakeLine l = _role_line(e, deposit, m, amount, _or(m.tekiyo_replace, e.tekiyo), true,
                                       relaxed && compound_type);
            if (_pays_earlier_bill(e, deposit, m)) _leave_bill_payment(l, deposit);
            emit_line(l, a.tag);
        }
    }

    // A card's line that pays an earlier bill from the bank is the other
    // side of a transfer between own accounts, never a refund: a rule books
    // it to the paying account, else it waits for one.
    bool _pays_earlier_bill(const _Read& e, bool deposit, const RuleMap& m) const {
        if (!card || !own.own_on_debit(deposit) || _books_side(m, !own.own_on_debit(deposit))) return false;
        return _bill_payment_text(e.tekiyo);
    }
    static bool _bill_payment_text(const QString& t) {
        for (const char* w : {"口座振替", "前回分", "お支払い", "ご入金", "弁済"})
            if (t.contains(QString::fromUtf8(w))) return true;
        return false;
    }
    void _leave_bill_payment(ShiwakeLine& l, bool deposit) const {
        const bool own_debit = own.own_on_debit(deposit);
        (own_debit ? l.kasi_kanjo_name : l.kari_kanjo_name).clear();
        (own_debit ? l.kasi_hojo_name : l.kari_hojo_name).clear();
        (own_debit ? l.kasi_zei_kubun : l.kari_zei_kubun) = _taishogai();
        l.status = _unconv();
        l.unconv_reason = bill_payment_reason();
    }

    // ---- line configurations

    // What a row of line configurations left out and read otherwise, counted
    // once it has given its lines.
    struct _ConfigCount {
        qsizetype lines_before = 0;
        bool unreadable = false, took_carry = false, undated = false, empty_compound = false;
    };

    void _config_row(int r, const Row& row) {
        if (_left_as_closing(row)) return;
        if (!cfgs.empty()) {
            const _LineCfg& c = cfgs.front();
            bool none = true;
            for (const _LineCfg& k : cfgs)
                none = none && _undated_undescribed(row, k.date_cols, k.tekiyo_cols, k.tekiyo2_cols, k.tekiyo3_cols);
            if (none && !c.date_cols.empty()) {
                _total_or_stray(row);
                return;
            }
        }
        if (!_config_own_hojo(row)) return;
        bool summed = false;
        _ConfigCount n;
        n.lines_before = out.size();
        for (size_t k = 0; k < cfgs.size(); ++k) {
            _Read e;
            e.r = r;
            if (!_config_date(row, cfgs[k], e, n)) continue;
            if (!summed) _add_sums(row);
            summed = true;
            const std::optional<_Amount> a = _config_amount(row, k, n);
            if (!a) continue;
            _read_texts(row, cfgs[k].tekiyo_cols, cfgs[k].tekiyo2_cols, cfgs[k].tekiyo3_cols, e);
            _book_config(cfgs[k], e, *a, n);
        }
        _count_config_row(row, n);
    }

    // A file of several accounts: the row's own sub-account. Its date first (a
    // row without one is counted as undated), and the row's date goes on to
    // the rows after it whatever its account.
    bool _config_own_hojo(const Row& row) {
        if (own_hojo_col < 0) return true;
        std::optional<QDate> date;
        for (const _LineCfg& c : cfgs)
            if (!date) date = _row_date(row, c.date_cols, read_date);
        if (date) carried = date, _own_date_read();
        return !carried || _choose_own_hojo(row, _row_amount(row, true));
    }

    // The configuration's date: its columns', else the one carried.
    bool _config_date(const Row& row, const _LineCfg& c, _Read& e, _ConfigCount& n) {
        if (auto d = _row_date(row, c.date_cols, read_date)) carried = d, _own_date_read();
        else if (carried && _has_text(row, c.date_cols)) n.took_carry = true;
        if (!carried) {
            n.undated = true;
            return false;
        }
        e.date = *carried;
        return true;
    }

    // The configuration's amount, as a magnitude: whatever amount_abs says, an
    // amount of its own direction; a negative one carries the configuration's
    // tag and is reversed at the end of the sheet when its column holds both
    // signs. None: an empty amount the configuration skips.
    std::optional<_Amount> _config_amount(const Row& row, size_t k, _ConfigCount& n) {
        const _LineCfg& c = cfgs[k];
        const Cell& amount_cell = _cell_at(row, c.amount_col);
        cfg_signs[k].see(amount_cell, yen);
        const std::optional<double> read = amount_of(amount_cell);
        const double amount = std::fabs(read.value_or(0.0));
        const quint8 tag = read && *read < 0 && k < size_t(kMaxTaggedConfigs) ? quint8(kTagConfig + k) : 0;
        if (c.skip_empty_amount && amount < 0.01) {
            if (!read) n.unreadable = true;
            return std::nullopt;
        }
        return _Amount{amount, tag};
    }

    // Booked: by a compound rule, else as the configuration's own line whose
    // open side a rule fills.
    void _book_config(const _LineCfg& c, _Read& e, const _Amount& a, _ConfigCount& n) {
        if (const CompoundRule* cr = _compound_for(e)) {
            auto whole = [&] { return _config_line(c, e, a.value); };
            if (_book_compound(*cr, e, a.value, a.tag, whole) == _Compound::Empty) n.empty_compound = true;
            return;
        }
        ShiwakeLine l = _config_line(c, e, a.value);
        _fill_open_side(c, e, l);
        _config_taxes(c, l);
        l.status = (!l.kari_kanjo_name.isEmpty() && !l.kasi_kanjo_name.isEmpty()) ? _ok() : _unconv();
        _leave_config_bill_payment(c, e, a, l);
        emit_line(l, a.tag);
    }

    // A card's negative line that pays an earlier bill, as in the column
    // roles: unless a rule named the open side, the counterpart the
    // configuration gives (a use's expense) is taken off and the line waits
    // for the paying account. Before a reversal the counterpart is the side
    // without the card: the open side of a one-sided configuration, else the
    // debit (a configuration books a card's use, a positive amount, to the
    // card's credit).
    void _leave_config_bill_payment(const _LineCfg& c, const _Read& e, const _Amount& a, ShiwakeLine& l) const {
        if (!card || a.tag == 0 || !_bill_payment_text(e.tekiyo)) return;
        const bool debit = c.kari_kanjo.isEmpty() || c.kasi_kanjo.isEmpty() ? c.kari_kanjo.isEmpty() : true;
        if (c.kari_kanjo.isEmpty() != c.kasi_kanjo.isEmpty() && !(debit ? l.kari_kanjo_name : l.kasi_kanjo_name).isEmpty())
            return;  // a rule named the open side
        (debit ? l.kari_kanjo_name : l.kasi_kanjo_name).clear();
        (debit ? l.kari_hojo_name : l.kasi_hojo_name).clear();
        (debit ? l.kari_zei_kubun : l.kasi_zei_kubun) = _taishogai();
        l.status = _unconv();
        l.unconv_reason = bill_payment_reason();
    }

    // The configuration's own line.
    ShiwakeLine _config_line(const _LineCfg& c, const _Read& e, double amount) const {
        ShiwakeLine l;
        l.shi_date = e.date;
        l.kari_kanjo_name = c.kari_kanjo;
        l.kari_hojo_name = c.kari_hojo;
        l.kari_zei_kubun = c.kari_zei;
        l.kasi_kanjo_name = c.kasi_kanjo;
        l.kasi_hojo_name = c.kasi_hojo;
        l.kasi_zei_kubun = c.kasi_zei;
        l.kingaku = _round(amount);
        l.tekiyo = e.tekiyo;
        l.tekiyo2 = e.tekiyo2;
        l.tekiyo3 = e.tekiyo3;
        l.raw_row_index = e.r;
        return l;
    }

    // A one-sided configuration: the rule of the description fills the open side.
    void _fill_open_side(const _LineCfg& c, const _Read& e, ShiwakeLine& l) const {
        if (rules.list.isEmpty() || c.kari_kanjo.isEmpty() == c.kasi_kanjo.isEmpty()) return;
        const bool debit_set = !c.kari_kanjo.isEmpty();
        const RuleMap& m = _match_tekiyo(e.tekiyo, rules, debit_set, own, !debit_set);
        l.rule_id = m.id;
        const QString& kanjo = debit_set ? m.kasi_kanjo : m.kari_kanjo;
        const QString& hojo = debit_set ? m.kasi_hojo : m.kari_hojo;
        if (!kanjo.isEmpty()) (debit_set ? l.kasi_kanjo_name : l.kari_kanjo_name) = kanjo;
        if (!hojo.isEmpty()) (debit_set ? l.kasi_hojo_name : l.kari_hojo_name) = hojo;
        if (!m.zei_kubun.isEmpty()) (debit_set ? l.kasi_zei_kubun : l.kari_zei_kubun) = m.zei_kubun;
    }

    // The side that carries the statement's account is 対象外: the set side of
    // a one-sided configuration (looked up as a deposit when it is the debit),
    // else the side that holds it; a configuration of two other accounts keeps
    // the taxes it names.
    void _config_taxes(const _LineCfg& c, ShiwakeLine& l) const {
        const bool one_sided = c.kari_kanjo.isEmpty() != c.kasi_kanjo.isEmpty();
        if (!one_sided && own.names.contains(l.kari_kanjo_name) == own.names.contains(l.kasi_kanjo_name)) return;
        const bool debit = own.on_debit(!c.kari_kanjo.isEmpty(), l.kari_kanjo_name, l.kasi_kanjo_name);
        (debit ? l.kari_zei_kubun : l.kasi_zei_kubun) = _taishogai();
    }

    // A row that gave no line is counted by its first reason.
    void _count_config_row(const Row& row, const _ConfigCount& n) {
        if (out.size() == n.lines_before) {
            if (n.unreadable) ++left.unread_amount;
            else if (n.undated && _row_amount(row, true)) ++left.undated;
            else if (n.empty_compound) ++left.empty_compound;
        }
        _count_carried(n.took_carry, n.lines_before);
    }

    // ---- aggregate entry

    void _aggregate_row(int r, const Row& row) {
        const std::optional<double> amount = _aggregate_amount(row);
        if (!amount) return;
        _Read e;
        e.r = r;
        e.date = sheet_date;
        _read_texts(row, t1_cols, t2_cols, t3_cols, e);
        e.tekiyo = orvane::text::cut(e.tekiyo, 48);
        if (_left_out_of_aggregate(e.tekiyo, *amount)) return;
        _book_aggregate(row, e, *amount);
    }

    // The row's amount; none for a blank or unreadable one (counted).
    std::optional<double> _aggregate_amount(const Row& row) {
        if (size_t(amount_col) >= row.size()) return std::nullopt;
        const Cell& ac = row[size_t(amount_col)];
        if (ac.is_blank()) return std::nullopt;
        const std::optional<double> amount = amount_of(ac);
        if (!amount) ++left.unread_amount;
        return amount;
    }

    // A refund (a negative row) stays in the entry as the reversal of a use,
    // so the entry's total is the statement's net; a zero row, an empty
    // description and a subtotal or total of the sheet are left out, and the
    // user is told.
    bool _left_out_of_aggregate(const QString& tekiyo, double amount) {
        const bool subtotal = _is_subtotal_text(tekiyo);
        if (amount == 0 || (amount < 0 && _round(amount) == 0)) {
            if (!subtotal) ++left.nonpositive;
            return true;
        }
        if (!subtotal) return false;
        QString bare = tekiyo;
        bare.remove(u' ');
        bare.remove(QChar(0x3000));
        if (bare.isEmpty()) ++left.no_description;
        else ++left.closing;
        return true;
    }

    // The row's debit line, after the entry's credit line; a rule must give
    // the debit account unless the row's own column does.
    void _book_aggregate(const Row& row, const _Read& e, double amount) {
        const Cell& kc = _cell_at(row, kari_col);
        const QString kari_from_col = kc.is_empty() ? QString() : kc.to_text().trimmed();
        const RuleMap& m = _match_tekiyo(e.tekiyo, rules, false, own,
                                         kari_from_col.isEmpty() ? std::optional<bool>(true) : std::nullopt, true);
        if (credit_at < 0 && !credit_kanjo.isEmpty()) _emit_credit_line();
        ShiwakeLine l;
        if (!kari_from_col.isEmpty()) {
            l.kari_kanjo_name = kari_from_col;
            const Cell& hc = _cell_at(row, kari_hojo_col);
            const QString hojo_from_col = hc.is_empty() ? QString() : hc.to_text().trimmed();
            l.kari_hojo_name = _or(hojo_from_col, m.kari_hojo, default_kari_hojo);
        } else {
            l.kari_kanjo_name = _or(m.kari_kanjo, default_kari);
            l.kari_hojo_name = _or(m.kari_hojo, default_kari_hojo);
        }
        l.kari_zei_kubun = _or(m.zei_kubun, _taishogai());
        l.rule_id = m.id;
        l.shi_date = e.date;
        l.kingaku = _round(amount);
        l.tekiyo = e.tekiyo;
        l.tekiyo2 = e.tekiyo2;
        l.tekiyo3 = e.tekiyo3;
        l.raw_row_index = e.r;
        l.compound_rule_id = aggregate_id;
        l.compound_line_no = line_no++;
        l.status = l.kari_kanjo_name.isEmpty() ? _unconv() : _ok();
        total += l.kingaku;
        emit_line(l);
    }

    // The credit line comes first; its total is set once the sheet is read.
    void _emit_credit_line() {
        ShiwakeLine credit;
        credit.shi_date = sheet_date;
        credit.kasi_kanjo_name = credit_kanjo;
        credit.kasi_hojo_name = credit_hojo;
        credit.raw_row_index = header;
        credit.compound_rule_id = aggregate_id;
        credit.compound_line_no = 0;
        credit.status = _ok();
        credit_at = out.size();
        emit_line(credit);
    }
};

namespace {

// Bytes hashed a block at a time; a row is put whole before it is hashed.
struct _HashBuffer {
    static constexpr qsizetype kFlushAt = 1 << 16;
    // Hashed beside the reading: a full buffer is handed over whole.
    orvane::Sha256Beside h;
    QByteArray buf = QByteArray(2 * kFlushAt, Qt::Uninitialized);
    qsizetype used = 0;

    char* room(qsizetype extra) {
        if (used + extra > buf.size()) buf.resize(std::max(2 * buf.size(), used + extra));
        return buf.data() + used;
    }
    void put(QStringView text) { used = orvane::text::put_utf8(room(3 * text.size()), text) - buf.constData(); }
    void put(QStringView text, char after) {
        char* o = orvane::text::put_utf8(room(3 * text.size() + 1), text);
        *o++ = after;
        used = o - buf.constData();
    }
    void put(QByteArrayView bytes) {
        std::memcpy(room(bytes.size()), bytes.data(), size_t(bytes.size()));
        used += bytes.size();
    }
    void flush_if_full() {
        if (used < kFlushAt) return;
        h.add(std::move(buf), used);
        buf = h.spare();
        if (buf.size() < 2 * kFlushAt) buf = QByteArray(2 * kFlushAt, Qt::Uninitialized);
        used = 0;
    }
    // Drops the separators a row ends in; false when nothing else is left of it.
    bool end_row(qsizetype start) {
        while (used > start && buf.at(used - 1) == '\x1f') --used;
        if (used == start) return false;
        put({}, '\x1e');
        return true;
    }
    QString hex() {
        h.add(std::move(buf), used);
        used = 0;
        return h.hex();
    }
};

// An amount written as parse_amount reads it ("1,650,000", "￥1,234.5",
// full-width digits), else nothing: without a copy of the text.
std::optional<double> _view_amount(QStringView t) {
    // Most amounts are plain digits, with commas and a minus perhaps.
    {
        qsizetype i = t[0] == u'-' ? 1 : 0;
        qint64 v = 0;
        int digits = 0;
        for (; i < t.size(); ++i) {
            const char16_t c = t[i].unicode();
            if (c >= u'0' && c <= u'9') {
                if (++digits > 15) break;
                v = v * 10 + (c - u'0');
            } else if (c != u',') {
                break;
            }
        }
        if (i == t.size() && digits > 0) return double(t[0] == u'-' ? -v : v);
    }
    char buf[64];
    int n = 0;
    for (QChar qc : t) {
        char16_t c = qc.unicode();
        if (c == u'¥' || c == u'￥' || c == u',' || c == u' ') continue;
        // Any other blank is left out too; any other letter ends it (most texts at their first).
        if (c >= 0x80 && !(c >= u'０' && c <= u'９') && c != u'．') {
            if (qc.isSpace()) continue;
            return std::nullopt;
        }
        if (c < 0x80 && qc.isSpace()) continue;
        if (c >= u'０' && c <= u'９') c = char16_t(u'0' + (c - u'０'));
        else if (c == u'．') c = u'.';
        if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'+' || c == u'-') || n == int(sizeof buf)) return std::nullopt;
        buf[n++] = char(c);
    }
    // Sign, digits and an optional fraction, as _decimal reads them.
    int i = (buf[0] == '+' || buf[0] == '-') ? 1 : 0;
    int digits = 0;
    while (i < n && buf[i] >= '0' && buf[i] <= '9') ++i, ++digits;
    if (i < n && buf[i] == '.') {
        ++i;
        while (i < n && buf[i] >= '0' && buf[i] <= '9') ++i, ++digits;
    }
    if (i != n || digits == 0) return std::nullopt;
    double v = 0;
    const char* from = buf[0] == '+' ? buf + 1 : buf;
    if (std::from_chars(from, buf + n, v).ec != std::errc() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// An amount in one of the forms banks write that the plain reading above
// does not take: only texts that hold a digit and a sign of such a form.
std::optional<double> _bank_amount(QStringView t, bool backslash_yen) {
    bool digit = false, form = false;
    for (QChar c : t) {
        const char16_t u = c.unicode();
        if ((u >= u'0' && u <= u'9') || (u >= u'０' && u <= u'９')) digit = true;
        else if (u == u'▲' || u == u'△' || u == u'(' || u == u'（' || u == u'円' || u == u'-' || u == u'－' ||
                 u == 0x2212 || u == u'，' || u == u'\\')
            form = true;
    }
    if (!digit || !form) return std::nullopt;
    return _amount_of_text(t.toString(), backslash_yen);
}

// Whether a text may be a date: it starts as every date form does, with a
// digit or an era name.
bool _may_be_date(QStringView t) {
    const char16_t c = t.front().unicode();
    if ((c >= u'0' && c <= u'9') || (c >= u'０' && c <= u'９')) return true;
    static const QString era_starts = QStringLiteral("令平昭大明RrHhSsTtMm");
    return era_starts.contains(QChar(c));
}

// Digits of v, at least `width` of them, written at o.
char* _put_digits(char* o, qint64 v, int width) {
    char tmp[24];
    int n = 0;
    const bool neg = v < 0;
    quint64 u = neg ? quint64(-(v + 1)) + 1 : quint64(v);
    do {
        tmp[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    while (n < width) tmp[n++] = '0';
    if (neg) *o++ = '-';
    while (n) *o++ = tmp[--n];
    return o;
}

}  // namespace

struct DataDigest::Impl {
    size_t skip = 0;
    bool backslash_yen = false;
    size_t row = 0;
    // The header sought by its texts: a sheet's first lines wait for it.
    int header_rows = 0;
    QStringList header_want;
    bool seeking = false;
    std::vector<Row> head;
    _HashBuffer data;
    _HashBuffer values;
    _DateReader read_date = _plain_dates();  // dates repeat down their column
    char scratch[32];

    void put_date(const QDate& d) {
        int y = 0, m = 0, dd = 0;
        d.getDate(&y, &m, &dd);
        char* o = scratch;
        *o++ = 'D';
        o = _put_digits(o, y, 4);
        *o++ = '-';
        o = _put_digits(o, m, 2);
        *o++ = '-';
        o = _put_digits(o, dd, 2);
        values.put(QByteArrayView(scratch, o - scratch));
    }
    // A number as its value: a whole number of eight digits that is a date
    // counts as that date (20250401 as text, as a number or as a date cell).
    void put_number(double v) {
        if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 1e15) {
            const qint64 i = qint64(v);
            if (i >= 10000101 && i <= 99991231)
                if (auto d = _ymd(int(i / 10000), int(i / 100 % 100), int(i % 100))) return put_date(*d);
            char* o = scratch;
            *o++ = 'N';
            o = _put_digits(o, i, 1);
            values.put(QByteArrayView(scratch, o - scratch));
            return;
        }
        values.put(QByteArrayView("N"));
        values.put(orvane::shortest_real_text(v));
    }
    // A cell by what it reads as: a date, a number, else its trimmed text.
    // `utf8`: the cell's text as the data digest wrote it.
    void put_value(const Cell& c, QByteArrayView utf8) {
        switch (c.kind()) {
        case Cell::Kind::Empty: break;
        case Cell::Kind::Date:
        case Cell::Kind::DateTime: put_date(c.date_value()); break;
        case Cell::Kind::Integer:
        case Cell::Kind::Real: put_number(c.number()); break;
        case Cell::Kind::Text: {
            const QStringView t = QStringView(c.text_value()).trimmed();
            if (t.isEmpty()) break;
            if (auto v = _view_amount(t)) {
                put_number(*v);
                break;
            }
            // The forms banks write (▲1,000, 1,000円, (1,000) …), as the import reads them.
            if (auto v = _bank_amount(t, backslash_yen)) {
                put_number(*v);
                break;
            }
            if (_may_be_date(t))
                if (auto d = read_date(c.text_value())) {
                    put_date(*d);
                    break;
                }
            values.put(QByteArrayView("T"));
            if (t.size() == c.text_value().size()) values.put(utf8);  // nothing trimmed: the same bytes
            else values.put(t);
            break;
        }
        default:
            values.put(QByteArrayView("T"));
            values.put(c.to_text());
        }
        values.put({}, '\x1f');
    }
};

DataDigest::DataDigest(int header_rows, const QStringList& header_texts) : d_(std::make_unique<Impl>()) {
    d_->header_rows = std::max(0, header_rows);
    d_->skip = size_t(d_->header_rows);
    d_->header_want = header_texts_of(header_texts);
    d_->seeking = !d_->header_want.isEmpty() && d_->header_rows > 0;
}

DataDigest::~DataDigest() = default;

// The lines that waited for the header, the rows up to it left out (up to
// the pattern's header rows where it was not found).
void DataDigest::_header_at(int h) {
    Impl& d = *d_;
    d.seeking = false;
    d.skip = h >= 0 ? size_t(h) + 1 : size_t(d.header_rows);
    std::vector<Row> rows = std::move(d.head);
    d.head.clear();
    for (const Row& r : rows) add(r);
}

void DataDigest::begin_sheet() {
    if (d_->seeking) _header_at(-1);
    for (const char c : QByteArrayView("\x1dsheet\x1d")) {
        d_->data.put({}, c);
        d_->values.put({}, c);
    }
    d_->row = 0;
    d_->seeking = !d_->header_want.isEmpty() && d_->header_rows > 0;
}

void DataDigest::add(const Row& row) {
    Impl& d = *d_;
    if (d.seeking) {
        d.head.push_back(row);
        if (is_header_line(row, d.header_want)) _header_at(int(d.head.size()) - 1);
        else if (int(d.head.size()) >= d.header_rows + kHeaderReach) _header_at(-1);
        return;
    }
    if (d.row++ < d.skip) return;
    d.data.flush_if_full();
    d.values.flush_if_full();
    const qsizetype start = d.data.used;
    const qsizetype value_start = d.values.used;
    for (const Cell& c : row) {
        const qsizetype at = d.data.used;
        if (c.kind() == Cell::Kind::Text) d.data.put(c.text_value(), '\x1f');
        else if (!c.is_empty()) d.data.put(c.to_text(), '\x1f');
        else d.data.put({}, '\x1f');
        d.put_value(c, QByteArrayView(d.data.buf.constData() + at, d.data.used - at - 1));
    }
    // Trailing blank cells and blank rows do not tell two downloads apart.
    d.data.end_row(start);
    d.values.end_row(value_start);
}

void DataDigest::set_backslash_yen(bool yes) { d_->backslash_yen = yes; }

QString DataDigest::hex() {
    if (d_->seeking) _header_at(-1);
    return d_->data.hex();
}

QString DataDigest::value_hex() {
    if (d_->seeking) _header_at(-1);
    return d_->values.hex();
}

StatementDigests statement_digests(const QString& path, int header_rows, const QStringList& header_texts) {
    return statement_digests(path, header_rows, nullptr, {}, header_texts);
}

StatementDigests statement_digests(const QString& path, int header_rows, const std::atomic<bool>* stop,
                                   const std::function<void(qint64, qint64)>& progress,
                                   const QStringList& header_texts) {
    StatementStream::Options options;
    options.stop = stop;
    StatementStream stream(path, options);
    DataDigest digest(header_rows, header_texts);
    digest.set_backslash_yen(stream.backslash_is_yen());
    // Counted as the import counts: data rows, each sheet's header left out.
    const qint64 header = std::max(header_rows, 0);
    qint64 total = 0, done = 0;
    for (int i = 0; i < stream.sheet_count(); ++i) total += std::max<qint64>(0, stream.row_hint(i) - header);
    for (int i = 0; i < stream.sheet_count(); ++i) {
        digest.begin_sheet();
        qint64 sheet_rows = 0;
        stream.read(i, [&](Rows& block) {
            const qint64 before = std::max<qint64>(0, sheet_rows - header);
            sheet_rows += qint64(block.size());
            done += std::max<qint64>(0, sheet_rows - header) - before;
            for (const Row& r : block) digest.add(r);
            if (progress) progress(done, total);
        });
    }
    return {stream.sha256(), digest.hex(), digest.value_hex()};
}

// ---- the importer ----------------------------------------------------------------

ExcelImporter::ExcelImporter(const PatternMap& pattern, const QString& hasu_type)
    : pattern_(pattern), expander_(hasu_type) {}

QList<ShiwakeLine> ExcelImporter::apply_pattern(const Rows& rows, const ProgressFn& progress) {
    LineList out;
    SheetConverter c(*this, out, {}, std::nullopt, 0, progress, qint64(rows.size()));
    for (const Row& row : rows) c.add(Row(row));
    c.finish();
    return out.to_list();
}

QList<ShiwakeLine> ExcelImporter::apply_pattern_aggregate(const Rows& rows, const QString& sheet_name,
                                                          qint64 start_compound_id) {
    LineList out;
    SheetConverter c(*this, out, sheet_name, start_compound_id, 0, {}, qint64(rows.size()));
    for (const Row& row : rows) c.add(Row(row));
    c.finish();
    return out.to_list();
}

SheetConverter::SheetConverter(ExcelImporter& importer, LineList& out, const QString& sheet_name,
                               std::optional<qint64> aggregate_id, quint16 sheet_no, const ProgressFn& progress,
                               qint64 rows_hint)
    : d_(std::make_unique<ExcelImporter::_Sheet>(importer, out, sheet_name, aggregate_id, sheet_no, progress,
                                                  rows_hint)) {}

SheetConverter::~SheetConverter() = default;

void SheetConverter::set_before_store(std::function<void(ShiwakeLine&)> fn) { d_->before_store = std::move(fn); }

void SheetConverter::add(Row&& row) { d_->add(std::move(row)); }

void SheetConverter::add(Rows& block) {
    for (Row& row : block) d_->add(std::move(row));
    block.clear();
}

void SheetConverter::finish() { d_->finish(); }

const LeftOut& SheetConverter::left_out() const { return d_->left; }
const RowAccount& SheetConverter::rows() const { return d_->acct; }

qsizetype SheetConverter::final_lines() const { return d_->final_lines(); }

}  // namespace tabrel
