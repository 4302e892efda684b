/*
 * Fills a client's account, sub-account and tax-name masters from another accounting database, and
 * mines that database's journal for rule candidates and its fiscal start. All reads go through one
 * replaceable TableSource, whose default runs mdbtools or the libmdb reader. import_masters looks
 * at the table names to choose between the two layouts it knows. Both import paths read their
 * tables completely before they open the client database, then replace the masters inside one
 * transaction, so a failed read leaves the old masters in place. Rows of the fiscal-period layout
 * are narrowed to the highest NendoId.
 */
#include "orvane/core/yayoi_import.h"
#include "orvane/platform/text_util.h"

#include "orvane/core/kamoku_master.h"
#include "orvane/core/learning.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/sqlite_db.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <array>

namespace orvane {

namespace {

QString on_path(const QString& name) { return QStandardPaths::findExecutable(name); }

// All or none: with one of the three programs absent, backend_for takes the libmdb reader for the
// whole read.
bool programs_on_path() {
    for (const char* p : {"mdb-export", "mdb-tables", "mdb-count"})
        if (on_path(QString::fromLatin1(p)).isEmpty()) return false;
    return true;
}

// The mdbtools programs when they are on the command search path, else our
// own libmdb reader; either way every read is a child process.
std::unique_ptr<jet::Backend> backend_for(const QString& path) {
    try {
        if (programs_on_path()) return std::make_unique<jet::MdbtoolsBackend>(path, jet::MdbtoolsBackend::Form::ProgramDefaults);
        return std::make_unique<jet::LibmdbBackend>(path);
    } catch (const jet::BackendError& e) {
        // Callers see one error type, ReadError, whichever backend was tried. Only a BackendError
        // thrown while the backend is constructed is turned here; read_table and list_tables run
        // after this function has returned.
        throw jet::ReadError(e.text());
    }
}

// The default source. It chooses a backend anew on each call and keeps nothing between calls, so
// reading four tables makes four backends.
class RealSource : public TableSource {
public:
    jet::Rows rows(const QString& path, const QString& table) override { return backend_for(path)->read_table(table); }
    QSet<QString> tables(const QString& path) override {
        QSet<QString> out;
        for (const QString& t : backend_for(path)->list_tables()) out.insert(t);
        return out;
    }
};

// The one slot that set_table_source writes and source() reads. A function-local static exists
// from its first use, whatever order the program's other statics are built in.
std::shared_ptr<TableSource>& source_slot() {
    static std::shared_ptr<TableSource> s;
    return s;
}
TableSource& source() {
    auto& s = source_slot();
    // An empty slot, at start or after set_table_source(nullptr), is filled with the real reader
    // on the next read.
    if (!s) s = std::make_shared<RealSource>();
    return *s;
}

// Reads a table with every cell trimmed. The code below compares ids by plain string equality and
// tests cells with isEmpty, so a padded id or a cell of blanks would otherwise slip through.
jet::Rows _mdb_rows(const QString& path, const QString& table) {
    jet::Rows rows = source().rows(path, table);
    for (jet::Row& r : rows)
        for (auto it = r.begin(); it != r.end(); ++it) *it = it->trimmed();
    return rows;
}

// A column the row does not have reads as an empty string, the same as an empty cell; callers
// cannot tell the two apart.
QString v(const jet::Row& r, const char* col) { return r.value(QString::fromLatin1(col)); }

// The highest NendoId by number, so "10" beats "9", which a text comparison would not give. The id
// is returned as the text stored, because callers match rows with string equality. Empty when no
// row has an id made only of digits.
QString _latest_nendo(const jet::Rows& rows) {
    QString best;
    qint64 best_n = -1;
    static const QRegularExpression digits = text::compiled(QStringLiteral("^[0-9]+$"));
    for (const jet::Row& r : rows) {
        const QString id = v(r, "NendoId");
        if (!digits.match(id).hasMatch()) continue;
        const qint64 n = id.toLongLong();
        if (n > best_n) {
            best_n = n;
            best = id;
        }
    }
    return best;
}

// The fixed tax list written for a source of the mst_kamoku layout, whose own tax names are only
// mapped. Each value _zei_map can give must be in this list, or an account would name a tax absent
// from mst_zei.
const QStringList& std_zei() {
    static const QStringList l{QStringLiteral("対象外"), QStringLiteral("課税仕入"), QStringLiteral("課税仕入8"), QStringLiteral("課税仕入軽"),
                               QStringLiteral("非課仕入"), QStringLiteral("課税売上"), QStringLiteral("非課売上"), QStringLiteral("不課税")};
    return l;
}

// Tax names as the source spells them → the internal names. The reduced rate is listed with
// full-width and half-width brackets, since the lookup is an exact match.
const QHash<QString, QString>& _zei_map() {
    static const QHash<QString, QString> m{
        {QStringLiteral("対象外"), QStringLiteral("対象外")},
        {QStringLiteral("課対仕入込10%"), QStringLiteral("課税仕入")},
        {QStringLiteral("課対仕入"), QStringLiteral("課税仕入")},
        {QStringLiteral("課税仕入"), QStringLiteral("課税仕入")},
        {QStringLiteral("課対仕入込8%（軽）"), QStringLiteral("課税仕入8")},
        {QStringLiteral("課対仕入込8%(軽)"), QStringLiteral("課税仕入8")},
        {QStringLiteral("課対売上込10%"), QStringLiteral("課税売上")},
        {QStringLiteral("非課売上"), QStringLiteral("非課売上")},
        {QStringLiteral("非課仕入"), QStringLiteral("非課仕入")},
    };
    return m;
}

// A name outside the map, an empty one included, becomes 対象外. A caller that has a better fallback
// must test _zei_map().contains first, as import_masters_from_mdb does.
QString _map_zei(const QString& name) {
    return _zei_map().value(name.trimmed(), QStringLiteral("対象外"));
}

// Null for a name that is not a seeded account; _kw and _dz turn that into an empty string.
const DefaultKamoku* default_of(const QString& name) {
    for (const DefaultKamoku& d : DEFAULT_KAMOKU)
        if (d.kanjo_name == name) return &d;
    return nullptr;
}
QString _kw(const QString& name) {
    const DefaultKamoku* d = default_of(name);
    return d ? d->keywords.join(QLatin1Char(',')) : QString();
}
QString _dz(const QString& name) {
    const DefaultKamoku* d = default_of(name);
    return d ? d->default_zei : QString();
}

// Must run inside the caller's transaction, since the table stands empty between the delete and
// the inserts. No order column is filled, so the caller passes the names in the order they should
// be stored.
void replace_zei(sql::Database& con, const QStringList& names) {
    con.execute(QStringLiteral("DELETE FROM mst_zei"));
    for (const QString& n : names)
        con.execute(QStringLiteral("INSERT INTO mst_zei(zei_kubun, short_name, is_valid) VALUES(?, ?, 1)"), {n, n});
}

// Replaces the accounts. The first row of a repeated name wins, but each repeat still advances the
// counter, which is both display_order and the result: A, A, B stores A at 0 and B at 2 and
// returns 3.
int insert_accounts(sql::Database& con, const QList<std::array<QString, 3>>& accounts) {
    // name, class, default tax
    con.execute(QStringLiteral("DELETE FROM mst_kamoku"));
    int counted = 0;
    QSet<QString> seen;
    for (const auto& [name, kubun, zei] : accounts) {
        if (!seen.contains(name)) {
            con.execute(QStringLiteral("INSERT INTO mst_kamoku(kanjo_name, taishaku_kubun, default_zei, keywords, display_order) "
                                       "VALUES(?, ?, ?, ?, ?)"),
                        {name, kubun, zei, _kw(name), counted});
            seen.insert(name);
        }
        ++counted;
    }
    return counted;
}

// 0 when the account is not in the master. Accounts get new rows on import, so this may be asked
// only after insert_accounts has run in the same transaction.
qint64 kamoku_id(sql::Database& con, const QString& name) {
    const QVariant id = con.scalar(QStringLiteral("SELECT id FROM mst_kamoku WHERE kanjo_name = ?"), {name});
    return id.isValid() ? id.toLongLong() : 0;
}

// The master tables of a source: a table that is not there was not read and
// replaces nothing, so the import ends naming it.
void require_tables(const QSet<QString>& tables, const QStringList& names) {
    for (const QString& n : names)
        if (!tables.contains(n))
            throw jet::ReadError(QStringLiteral("テーブル「%1」がありません。ファイルが壊れているか、取り込める種類のファイルではありません。").arg(n));
}

// Builds the tax list in three steps: 対象外 first, then the names the period's journal uses, most
// used first, then the remaining standard names in the source's own order. With an empty nendo the
// rows of all periods count.
void _import_zei_kd26(sql::Database& con, const jet::Rows& zrows, const jet::Rows& shiwake, const QString& nendo) {
    auto in_period = [&](const jet::Row& r) { return nendo.isEmpty() || v(r, "NendoId") == nendo; };
    QHash<QString, QString> fullname;  // "kazei|rate|jigyo" → name
    struct Std {
        QString name;
        int narabi;
    };
    QList<Std> standard;
    QSet<QString> taken;
    for (const jet::Row& r : zrows) {
        if (!in_period(r)) continue;
        QString base = v(r, "ZeiKBNFullName");
        if (base.isEmpty()) base = v(r, "ZeiKBNName");
        const QString full = base + v(r, "RateName");
        // Entered before the skips below, so a name with a business category or at 5% is still
        // found when a journal line uses it. Those skips only keep such names out of the standard
        // list.
        fullname.insert(v(r, "KazeiKBN") + '|' + v(r, "RateKBN") + '|' + v(r, "JigyoKBN"), full);
        if (!v(r, "JigyoKBNName").isEmpty() || v(r, "RateName") == QLatin1String("5%")) continue;
        if (full.isEmpty() || full == QStringLiteral("不明") || taken.contains(full)) continue;
        taken.insert(full);
        const QString nb = v(r, "Narabi");
        bool ok = true;
        // A row without a position sorts behind those numbered below 9999. A position that is not
        // a number throws, and the caller's commit is then not reached.
        const int narabi = nb.isEmpty() ? 9999 : nb.toInt(&ok);
        if (!ok) throw std::runtime_error(QStringLiteral("税区分の並び順が数値ではありません: %1").arg(nb).toStdString());
        standard.append({full, narabi});
    }
    std::stable_sort(standard.begin(), standard.end(), [](const Std& a, const Std& b) {
        return a.narabi != b.narabi ? a.narabi < b.narabi : a.name < b.name;
    });
    QStringList counted_order;
    QHash<QString, int> counts;
    for (const jet::Row& r : shiwake) {
        if (!in_period(r)) continue;
        for (const char* side : {"Debit", "Credit"}) {
            const QString s = QString::fromLatin1(side);
            const QString key = r.value(s + "ZeiKazeiKBN") + '|' + r.value(s + "ZeiRateKBN") + '|' + r.value(s + "ZeiJigyoKBN");
            const QString name = fullname.value(key);
            if (name.isEmpty()) continue;
            // Order of first appearance, kept because a QHash has no stable order. With the stable
            // sort below, equal counts stay in this order: A 5, B 9, C 5 gives B, A, C.
            if (!counts.contains(name)) counted_order << name;
            ++counts[name];
        }
    }
    QStringList used;
    for (const QString& n : counted_order)
        if (n != QStringLiteral("対象外")) used << n;
    std::stable_sort(used.begin(), used.end(), [&](const QString& a, const QString& b) { return counts[a] > counts[b]; });
    QStringList names{QStringLiteral("対象外")};
    for (const QString& n : used)
        if (!names.contains(n)) names << n;
    for (const Std& s : standard)
        if (!names.contains(s.name)) names << s.name;
    replace_zei(con, names);
}

std::pair<int, int> _import_from_kd26(const QString& db_path, const QString& path, const QSet<QString>& tables) {
    // Everything is read before anything is replaced.
    auto read = [&](const QString& table) {
        require_tables(tables, {table});
        return _mdb_rows(path, table);
    };
    const jet::Rows kanjo = read(QStringLiteral("KanjoData"));
    const jet::Rows hojo = read(QStringLiteral("HojoData"));
    const jet::Rows zrows = read(QStringLiteral("ZeiKBNData2"));
    const jet::Rows shiwake = read(QStringLiteral("ShiwakeData"));
    const QString nendo = _latest_nendo(kanjo);
    QList<jet::Row> period;
    for (const jet::Row& r : kanjo)
        if (v(r, "NendoId") == nendo) period.append(r);
    // Returns before the client database is opened: a source without accounts for the period
    // changes nothing.
    if (period.isEmpty()) return {0, 0};
    // Holds all accounts of the period, also the bracketed and total lines left out of the master
    // below. A sub-account under one of those keeps its parent's name but gets kanjo_id 0.
    QHash<QString, QString> names;
    for (const jet::Row& r : period) names.insert(v(r, "KanjoId"), v(r, "Name"));

    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    QList<std::array<QString, 3>> accounts;
    for (const jet::Row& r : period) {
        const QString name = v(r, "Name");
        // Headings in brackets and 合計 lines are not accounts to book on.
        if (name.isEmpty() || name.startsWith(QLatin1Char('[')) || name.endsWith(QStringLiteral("合計"))) continue;
        const QString dz = _dz(name);
        accounts.append({name, QString(), dz.isEmpty() ? QStringLiteral("対象外") : dz});
    }
    // Accounts go in before sub-accounts, because kamoku_id below looks up the rows just written.
    const int nk = insert_accounts(con, accounts);
    con.execute(QStringLiteral("DELETE FROM mst_hojo_kamoku"));
    int nh = 0;
    for (const jet::Row& r : hojo) {
        if (v(r, "NendoId") != nendo) continue;
        const QString name = v(r, "Name");
        if (name.isEmpty() || name.contains(QStringLiteral("指定なし"))) continue;
        const QString parent = names.value(v(r, "OyaKanjoId"));
        // nh is both the running count and the next display_order; it grows by what execute
        // returns for each insert.
        nh += con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_hojo_kamoku(kanjo_id, parent_kanjo, hojo_name, display_order) "
                                         "VALUES(?, ?, ?, ?)"),
                          {kamoku_id(con, parent), parent, name, nh});
    }
    // Inside the same transaction, so an exception over the tax rows also keeps the new accounts
    // and sub-accounts from being committed.
    _import_zei_kd26(con, zrows, shiwake, nendo);
    tx.commit();
    return {nk, nh};
}

}  // namespace

// Takes effect from the next read; a null pointer brings the default reader back.
void set_table_source(std::shared_ptr<TableSource> s) { source_slot() = std::move(s); }

bool mdbtools_available() { return !on_path(QStringLiteral("mdb-export")).isEmpty() && !on_path(QStringLiteral("mdb-tables")).isEmpty(); }

// Looks only at the file and its execute permission; the reader is not started.
bool access_reader_available() {
    const QFileInfo fi(jet::LibmdbBackend::program_path());
    return fi.isFile() && fi.isExecutable();
}

bool kd_import_available() { return mdbtools_available() || access_reader_available(); }

// Imports the mst_kamoku layout. Both tables must exist, but an empty one replaces nothing:
// without account rows the client's accounts and tax list stay, and the sub-accounts are tied to
// the accounts already there.
std::pair<int, int> import_masters_from_mdb(const QString& db_path, const QString& mdb_path) {
    require_tables(source().tables(mdb_path), {QStringLiteral("mst_kamoku"), QStringLiteral("mst_hojo_kamoku")});
    const jet::Rows k = _mdb_rows(mdb_path, QStringLiteral("mst_kamoku"));
    const jet::Rows h = _mdb_rows(mdb_path, QStringLiteral("mst_hojo_kamoku"));
    sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    int nk = 0, nh = 0;
    if (!k.isEmpty()) {
        replace_zei(con, std_zei());
        QList<std::array<QString, 3>> accounts;
        for (const jet::Row& r : k) {
            const QString name = v(r, "su_KanjoName");
            if (name.isEmpty() || name.startsWith(QLatin1Char('[')) || name.startsWith(QStringLiteral("【"))) continue;
            const QString dz = _dz(name);
            // The work database's own tax where it names one, else the seeded default.
            const QString own = v(r, "su_ZeiKubunName").trimmed();
            // The condition groups as (known || no default). An own tax of 課対仕入込10% gives 課税仕入
            // whatever the default is; an unknown own tax gives the seeded default, and 対象外 when
            // there is none.
            accounts.append({name, v(r, "u_TaishakuKubunName"),
                             _zei_map().contains(own) || dz.isEmpty() ? _map_zei(own) : dz});
        }
        nk = insert_accounts(con, accounts);
    }
    if (!h.isEmpty()) {
        con.execute(QStringLiteral("DELETE FROM mst_hojo_kamoku"));
        for (const jet::Row& r : h) {
            const QString name = v(r, "su_HojoName");
            if (name.isEmpty() || name == QStringLiteral("指定なし")) continue;
            const QString parent = v(r, "su_KanjoName");
            nh += con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_hojo_kamoku(kanjo_id, parent_kanjo, hojo_name, default_zei, display_order) "
                                             "VALUES(?, ?, ?, ?, ?)"),
                              {kamoku_id(con, parent), parent, name, _map_zei(v(r, "su_ZeiKubunName")), nh});
        }
    }
    tx.commit();
    return {nk, nh};
}

// KanjoData is tested first, so it decides when a source has both tables. A source with neither
// gives {0, 0} rather than an error, the same result as one with no accounts to import.
std::pair<int, int> import_masters(const QString& db_path, const QString& src_path) {
    const QSet<QString> tables = source().tables(src_path);
    if (tables.contains(QStringLiteral("KanjoData"))) return _import_from_kd26(db_path, src_path, tables);
    if (tables.contains(QStringLiteral("mst_kamoku"))) return import_masters_from_mdb(db_path, src_path);
    return {0, 0};
}

// Start year and month of the latest fiscal year in the table, or nullopt when no row has both
// above 0. Of two rows with the same year the first is kept.
std::optional<std::pair<int, int>> read_fiscal_from_kd26(const QString& path) {
    std::optional<std::pair<int, int>> best;
    static const QRegularExpression integer = text::compiled(QStringLiteral("^[+-]?[0-9]+$"));
    for (const jet::Row& r : _mdb_rows(path, QStringLiteral("ZsJigyoshoJoho"))) {
        const QString ys = v(r, "JigyoNendoStartYY"), ms = v(r, "JigyoNendoStartMM");
        if ((!ys.isEmpty() && !integer.match(ys).hasMatch()) || (!ms.isEmpty() && !integer.match(ms).hasMatch())) continue;
        int y = ys.isEmpty() ? 0 : ys.toInt();
        const int m = ms.isEmpty() ? 0 : ms.toInt();
        if (y <= 0 || m <= 0) continue;
        // A year below 1000 is counted in the Heisei era, whose year 1 is 1989: 30 becomes 2018.
        if (y < 1000) y += 1988;
        if (!best || y > best->first) best = std::make_pair(y, m);
    }
    return best;
}

// Tells only that import_masters would recognise the layout; the import can still throw for
// another table it needs.
bool has_masters(const QString& path) {
    const QSet<QString> t = source().tables(path);
    return t.contains(QStringLiteral("KanjoData")) || t.contains(QStringLiteral("mst_kamoku"));
}

bool has_shiwake(const QString& path) { return source().tables(path).contains(QStringLiteral("ShiwakeData")); }

// Groups the journal lines by the learning key of their description and proposes for each key the
// debit account booked most often. Only lines that look like an expense paid from a money account
// count: the debit must be a known account outside this set, the credit one inside it.
QList<RuleCandidate> extract_rules_from_kd26(const QString& path, int min_count, int max_rules) {
    static const QSet<QString> money{
        QStringLiteral("振替"), QStringLiteral("現金"), QStringLiteral("預金"), QStringLiteral("仮受金"), QStringLiteral("仮払金"),
        QStringLiteral("前受金"), QStringLiteral("前払金"), QStringLiteral("売掛金"), QStringLiteral("未払金"), QStringLiteral("立替金"),
        QStringLiteral("買掛金"), QStringLiteral("預け金"), QStringLiteral("預り金"), QStringLiteral("事業主借"), QStringLiteral("事業主貸"),
        QStringLiteral("別段預金"), QStringLiteral("定期積金"), QStringLiteral("定期預金"), QStringLiteral("小口現金"), QStringLiteral("当座預金"),
        QStringLiteral("普通預金"), QStringLiteral("未収入金"), QStringLiteral("未払費用"), QStringLiteral("通知預金"), QStringLiteral("郵便貯金"),
        QStringLiteral("現金過不足"), QStringLiteral("未払法人税等"), QStringLiteral("クレジットカード")};
    const jet::Rows kanjo = _mdb_rows(path, QStringLiteral("KanjoData"));
    const QString nendo = _latest_nendo(kanjo);
    QHash<QString, QString> names;
    for (const jet::Row& r : kanjo)
        if (v(r, "NendoId") == nendo) names.insert(v(r, "KanjoId"), v(r, "Name"));
    struct Acc {
        QStringList order;
        QHash<QString, int> counts;
        int total = 0;
        QString sample;
    };
    QStringList keys;
    QHash<QString, Acc> per;
    for (const jet::Row& r : _mdb_rows(path, QStringLiteral("ShiwakeData"))) {
        if (!nendo.isEmpty() && v(r, "NendoId") != nendo) continue;
        const QString desc = v(r, "Tekiyo");
        if (desc.isEmpty()) continue;
        const QString kari = names.value(v(r, "DebitKanjoId"));
        const QString kasi = names.value(v(r, "CreditKanjoId"));
        if (kari.isEmpty() || money.contains(kari) || kari.startsWith(QLatin1Char('['))) continue;
        // A credit account that cannot be resolved to a name is let through; only a known account
        // outside the set rules the line out.
        if (!kasi.isEmpty() && !money.contains(kasi)) continue;
        const QString key = learning::store_key(desc);
        // Counted in code points, so a single character stored as a surrogate pair is still one
        // and is refused.
        if (key.isEmpty() || key.toUcs4().size() < 2) continue;
        auto it = per.find(key);
        if (it == per.end()) {
            keys << key;
            it = per.insert(key, Acc{});
            // The first description seen stands as the sample for the whole key.
            it->sample = desc;
        }
        if (!it->counts.contains(kari)) it->order << kari;
        ++it->counts[kari];
        ++it->total;
    }
    QList<RuleCandidate> out;
    for (const QString& k : keys) {
        const Acc& a = per[k];
        // The threshold applies to all lines of the key, not to those of the winning account.
        if (a.total < min_count) continue;
        // The list is not empty here, as a key gets its first account in the same pass that
        // creates it. The strict comparison below leaves a tie with the account seen first.
        QString best = a.order.first();
        for (const QString& acc : a.order)
            if (a.counts[acc] > a.counts[best]) best = acc;
        // The ratio is the winner's share of the key's lines: 6 of one account and 2 of another
        // give count 8 and ratio 0.75.
        out.append({k, best, a.total, double(a.counts[best]) / a.total, a.sample});
    }
    std::stable_sort(out.begin(), out.end(), [](const RuleCandidate& x, const RuleCandidate& y) {
        return x.count != y.count ? x.count > y.count : x.ratio > y.ratio;
    });
    // A negative max_rules means no limit; 0 gives an empty list. The cut comes after the sort, so
    // the most frequent keys remain.
    if (max_rules >= 0 && out.size() > max_rules) out = out.mid(0, max_rules);
    return out;
}

}  // namespace orvane
