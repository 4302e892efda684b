/*
 * Turns the tables of a Yayoi data file into accounts, sub-accounts, settings and description
 * rules in the client database. KdReader hands table reads to its backend, and KdImporter parses
 * the text cells with the kd_ helpers, which give a default or an empty string for text they
 * cannot read. The read_ methods return values without touching db_path, while the import_ and
 * save_ methods write to it. Both imports finish reading their source tables before the database
 * is opened. import_kamoku expects the account tables to exist, whereas the settings writer
 * creates its own table.
 */
#include "orvane/tabrel/kd_importer.h"
#include "orvane/platform/text_util.h"

#include "orvane/platform/regular_file.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/korvid_mdb_import.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace tabrel {

namespace jet = orvane::jet;
namespace sql = orvane::sql;

// ---- reader

namespace {
std::shared_ptr<jet::Backend> make_backend(const QString& path) {
    // Elsewhere than Windows only the mdbtools programs read these files; the
    // failure text names what is missing.
    return std::make_shared<jet::MdbtoolsBackend>(path);
}
}  // namespace

// The mdbtools programs would wait on a FIFO for good: refused before they start.
KdReader::KdReader(const QString& path)
    : file_path(path), backend_((orvane::require_regular(path), make_backend(path))) {}

// Takes the backend as given, without the regular-file check of the other constructor; preloaded()
// comes through here with a wrapper around a backend that already exists.
KdReader::KdReader(const QString& path, std::shared_ptr<jet::Backend> backend) : file_path(path), backend_(std::move(backend)) {}

bool KdReader::check_file() const {
    try {
        return backend_->list_tables().contains(QStringLiteral("ShiwakeData"));
    } catch (...) {
        return false;
    }
}

namespace {
// Answers from the tables read beforehand and passes other names on to the source, so a table left
// out of the preload list is still read, just later. The source is shared with the reader it came
// from.
class PreloadedBackend : public jet::Backend {
public:
    PreloadedBackend(std::shared_ptr<jet::Backend> source, QHash<QString, jet::Rows> tables)
        : source_(std::move(source)), tables_(std::move(tables)) {}
    jet::Rows read_table(const QString& t) override {
        const auto it = tables_.constFind(t);
        // The lookup goes by the presence of the name, so a preloaded table with no rows counts as
        // found and is not read a second time.
        return it != tables_.constEnd() ? *it : source_->read_table(t);
    }
    QStringList list_tables() override { return source_->list_tables(); }

private:
    std::shared_ptr<jet::Backend> source_;
    QHash<QString, jet::Rows> tables_;
};
}  // namespace

KdReader KdReader::preloaded(const QStringList& tables) const {
    QHash<QString, jet::Rows> read;
    // Every read happens before the new reader is built, so a table that fails throws from here
    // and the caller gets no half-filled reader.
    for (const QString& t : tables) read.insert(t, backend_->read_table(t));
    return KdReader(file_path, std::make_shared<PreloadedBackend>(backend_, std::move(read)));
}

// ---- values

namespace {
// Strips whole runs of quotes at both ends, not one pair. Text made of quotes alone leaves b equal
// to e and gives an empty string.
QString unquote(const QString& s) {
    int b = 0, e = int(s.size());
    while (b < e && s[b] == QLatin1Char('"')) ++b;
    while (e > b && s[e - 1] == QLatin1Char('"')) --e;
    return s.mid(b, e - b);
}
const QDate kEpoch(1758, 1, 1);
}  // namespace

// Accepts plain decimal text and cuts toward zero: "12.9" gives 12 and "-3.7" gives -3. Empty
// text, "1e5" and quoted digits give def, so callers pass a def that suits a missing value.
int kd_safe_int(const QString& value, int def) {
    const QString t = value.trimmed();
    static const QRegularExpression num = orvane::text::compiled(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!num.match(t).hasMatch()) return def;
    const double d = t.toDouble();
    // The bound of 2.0e9 lies inside the range of int, so the cast below cannot overflow.
    if (!std::isfinite(d) || std::fabs(d) > 2.0e9) return def;
    return int(std::trunc(d));
}

// Serial 0 is 1758/01/01 and 365 is 1759/01/01. The upper bound of 3000000 days ends in the year
// 9971, which keeps the year at four digits for code that cuts the month out by position.
QString kd_decode_date(qint64 serial) {
    if (serial < 0 || serial > 3000000) return {};
    const QDate d = kEpoch.addDays(serial);
    return d.isValid() ? d.toString(QStringLiteral("yyyy/MM/dd")) : QString();
}

QString kd_parse_date_field(const QString& value) {
    // Trimmed twice because blanks can stand outside the quotes as well as inside them.
    QString t = unquote(value.trimmed()).trimmed();
    // Here "0" means no date, although kd_decode_date would turn serial 0 into the epoch day
    // itself.
    if (t.isEmpty() || t == QLatin1String("0")) return {};
    if (t.size() >= 10 && (t[4] == QLatin1Char('-') || t[4] == QLatin1Char('/'))) {
        QString s = t.left(10);
        s.replace(QLatin1Char('-'), QLatin1Char('/'));
        return s;
    }
    // mdbtools' default form: month/day/year with an optional time.
    static const QRegularExpression mdy = orvane::text::compiled(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{2,4})(\\s.*)?$"));
    if (auto m = mdy.match(t); m.hasMatch()) {
        int y = m.captured(3).toInt();
        // A two-digit year belongs to this century: "04/01/24" becomes 2024/04/01.
        if (y < 100) y += 2000;
        const QDate d(y, m.captured(1).toInt(), m.captured(2).toInt());
        return d.isValid() ? d.toString(QStringLiteral("yyyy/MM/dd")) : QString();
    }
    // What remains can only be a day serial. A fraction is dropped, so "97245.5" is read as 97245
    // and gives 2024/04/01.
    static const QRegularExpression num = orvane::text::compiled(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!num.match(t).hasMatch()) return {};
    const double d = t.toDouble();
    if (!std::isfinite(d)) return {};
    return kd_decode_date(qint64(std::trunc(d)));
}

// An unknown code gives an empty class, and import_kamoku stores the account with that empty class
// instead of skipping it.
QString kd_dai_kbn_class(int code) {
    switch (code) {
    case 1: return QStringLiteral("資産");
    case 2: return QStringLiteral("負債");
    case 3: return QStringLiteral("純資産");
    case 4: case 11: case 14: case 17: return QStringLiteral("収益");
    case 5: case 7: case 12: case 13: case 15: case 16: case 18: return QStringLiteral("費用");
    default: return {};
    }
}

// Unknown codes become 対象外 and not an empty string, so kd_counterpart_zei treats them as a side
// without tax.
QString kd_zei_kbn_name(int code) {
    switch (code) {
    case 2: case 3: return QStringLiteral("課税売上");
    case 6: return QStringLiteral("輸出売上");
    case 9: return QStringLiteral("非課売上");
    case 17: case 21: return QStringLiteral("課税仕入");
    case 19: case 33: return QStringLiteral("非課仕入");
    default: return QStringLiteral("対象外");
    }
}

// With credit 対象外 and debit 課税仕入 the result is 課税仕入; with credit 課税売上 the debit side is not used.
// Two empty names give 対象外, so the result is never empty.
QString kd_counterpart_zei(const QString& credit_name, const QString& debit_name) {
    const QString taisho = QStringLiteral("対象外");
    if ((credit_name.isEmpty() || credit_name == taisho) && !debit_name.isEmpty() && debit_name != taisho) return debit_name;
    return credit_name.isEmpty() ? taisho : credit_name;
}

// ---- importer

KdImporter::KdImporter(KdReader r, const QString& path) : reader(std::move(r)), db_path(path) {}

QString KdImporter::read_company_name() const {
    const jet::Rows rows = reader.read_table(QStringLiteral("KaishaJoho"));
    if (rows.isEmpty()) return {};
    return unquote(rows.first().value(QStringLiteral("KaishaName")));
}

// Journal lines are counted per NendoId first, so a period without lines gets 0. A period whose
// start date cannot be read is left out of the list.
QList<NendoInfo> KdImporter::read_nendo_list() const {
    QHash<int, int> counts;
    for (const jet::Row& r : reader.read_table(QStringLiteral("ShiwakeData"))) ++counts[kd_safe_int(r.value(QStringLiteral("NendoId")))];
    const jet::Rows periods = reader.read_table(QStringLiteral("KessanJoho2"));
    QList<NendoInfo> out;
    for (const jet::Row& r : periods) {
        try {
            NendoInfo n;
            n.nendo_id = kd_safe_int(r.value(QStringLiteral("NendoId")));
            n.kessanki = kd_safe_int(r.value(QStringLiteral("Kessanki")));
            n.start_date = kd_parse_date_field(r.value(QStringLiteral("Kishubi")));
            if (n.start_date.isEmpty()) continue;
            QString next_start;
            for (const jet::Row& o : periods) {
                // The following period is the one whose id is exactly one higher; after a gap in
                // the ids the period is handled like the last one.
                if (kd_safe_int(o.value(QStringLiteral("NendoId"))) == n.nendo_id + 1) {
                    next_start = kd_parse_date_field(o.value(QStringLiteral("Kishubi")));
                    break;
                }
            }
            const QDate next = QDate::fromString(next_start, QStringLiteral("yyyy/MM/dd"));
            const QDate start = QDate::fromString(n.start_date, QStringLiteral("yyyy/MM/dd"));
            if (next.isValid()) {
                // A period ends the day before the next one starts: a next start of 2025/04/01
                // gives 2025/03/31.
                n.end_date = next.addDays(-1).toString(QStringLiteral("yyyy/MM/dd"));
            } else if (start.isValid()) {
                QDate later(start.year() + 1, start.month(), start.day());
                // Only a start on 29 February has no same day a year later. 2024/02/29 falls back
                // to 2025/02/28, and the period ends on 2025/02/27.
                if (!later.isValid()) later = QDate(start.year() + 1, start.month(), 28);
                n.end_date = later.addDays(-1).toString(QStringLiteral("yyyy/MM/dd"));
            } else {
                n.end_date = kd_decode_date(kd_safe_int(r.value(QStringLiteral("Kishubi"))) + 364);
            }
            n.shiwake_count = counts.value(n.nendo_id, 0);
            out.append(n);
        } catch (...) {
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const NendoInfo& a, const NendoInfo& b) { return a.nendo_id < b.nendo_id; });
    return out;
}

// Prefers the row of the wanted period and otherwise takes the one with the highest NendoId. pick
// points into rows, so rows must stay alive and unchanged until the map is filled.
QVariantMap KdImporter::read_zei_setting(std::optional<int> nendo_id) const {
    const jet::Rows rows = reader.read_table(QStringLiteral("ShohizeiSettei"));
    if (rows.isEmpty()) return {};
    const jet::Row* pick = nullptr;
    if (nendo_id) {
        for (const jet::Row& r : rows)
            if (kd_safe_int(r.value(QStringLiteral("NendoId"))) == *nendo_id) {
                pick = &r;
                break;
            }
    }
    if (!pick) {
        int best = 0;
        for (const jet::Row& r : rows) {
            const int id = kd_safe_int(r.value(QStringLiteral("NendoId")));
            // The test for a null pick lets the first row in whatever its id, so an id of 0 or
            // below still yields a row.
            if (!pick || id > best) {
                pick = &r;
                best = id;
            }
        }
    }
    QVariantMap m;
    // The default of -1 matches neither case, so a missing or unreadable value ends as 本則課税.
    const int kazei = kd_safe_int(pick->value(QStringLiteral("KazeiHoshiki")), -1);
    const QString shinkoku = kazei == 1 ? QStringLiteral("簡易課税") : kazei == 2 ? QStringLiteral("免税事業者") : QStringLiteral("本則課税");
    m[QStringLiteral("zei_shinkoku")] = shinkoku;
    const int keiri = kd_safe_int(pick->value(QStringLiteral("KeriShoriHoshiki")), -1);
    m[QStringLiteral("keiri_hoshiki")] = keiri == 1 ? QStringLiteral("税込経理") : QStringLiteral("税抜経理");
    const int gyoshu = kd_safe_int(pick->value(QStringLiteral("GyoshuKubun")));
    // The key is set for 簡易課税 alone: 3 gives 第3種 and 9 gives an empty text. When the key is
    // absent, save_zei_setting leaves the stored value as it is.
    if (gyoshu != 0 && shinkoku == QStringLiteral("簡易課税"))
        m[QStringLiteral("gyoshu_kubun")] = gyoshu >= 1 && gyoshu <= 6 ? QStringLiteral("第%1種").arg(gyoshu) : QString();
    return m;
}

namespace {
// Blank text is not false here and not true in is_true_flag, so an account with an empty StatusFlg
// is kept and a sub-account with an empty ShiteiNashi is kept too.
bool is_false_flag(const QString& v) {
    const QString t = v.trimmed().toLower();
    return t == QLatin1String("0") || t == QLatin1String("false");
}
bool is_true_flag(const QString& v) {
    const QString t = v.trimmed().toLower();
    return t == QLatin1String("true") || kd_safe_int(t) != 0;
}
}  // namespace

// Accounts go in first because sub-accounts need their database ids. Returns how many accounts and
// sub-accounts were really added; names that were already there are not counted.
std::pair<int, int> KdImporter::import_kamoku(int nendo_id) const {
    const jet::Rows kanjo = reader.read_table(QStringLiteral("KanjoData"));
    const jet::Rows hojo = reader.read_table(QStringLiteral("HojoData"));
    sql::Database con = sql::Database::open(db_path);
    sql::Transaction tx(con, true);
    // Leads from the file's KanjoId to the id in mst_kamoku.
    QHash<int, qint64> mapped;
    int added_k = 0, added_h = 0, order = 0;
    for (const jet::Row& r : kanjo) {
        if (kd_safe_int(r.value(QStringLiteral("NendoId"))) != nendo_id) continue;
        if (is_false_flag(r.value(QStringLiteral("StatusFlg")))) continue;
        if (kd_safe_int(r.value(QStringLiteral("KanjoType"))) != 1) continue;
        const QString name = unquote(r.value(QStringLiteral("Name")));
        if (name.isEmpty() || name.startsWith(QLatin1Char('['))) continue;
        const int yid = kd_safe_int(r.value(QStringLiteral("KanjoId")));
        try {
            const int n = con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) "
                                                     "VALUES(?, ?, ?, 1)"),
                                      {name, kd_dai_kbn_class(kd_safe_int(r.value(QStringLiteral("DaiKBN")))), order});
            if (n > 0) {
                mapped[yid] = con.last_insert_id();
                ++added_k;
            } else {
                // An ignored insert creates no row, so last_insert_id would belong to some earlier
                // one. The id is looked up by name instead, which lets new sub-accounts attach to
                // an account that was already stored.
                mapped[yid] = con.scalar(QStringLiteral("SELECT id FROM mst_kamoku WHERE kanjo_name = ?"), {name}).toLongLong();
            }
        } catch (const sql::Error&) {
        }
        // Advances for ignored and failed inserts as well, so the numbers follow the file's order
        // and may have gaps.
        ++order;
    }
    order = 0;
    for (const jet::Row& r : hojo) {
        if (kd_safe_int(r.value(QStringLiteral("NendoId"))) != nendo_id) continue;
        const QString name = unquote(r.value(QStringLiteral("Name")));
        if (name.isEmpty() || name == QStringLiteral("指定なし")) continue;
        const auto it = mapped.constFind(kd_safe_int(r.value(QStringLiteral("OyaKanjoId"))));
        // A parent that was filtered out or failed to insert has no entry, and its sub-accounts
        // are dropped with it.
        if (it == mapped.constEnd()) continue;
        if (is_true_flag(r.value(QStringLiteral("ShiteiNashi")))) continue;
        try {
            const int n = con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) "
                                                     "VALUES(?, ?, ?, 1)"),
                                      {*it, name, order});
            if (n > 0) ++added_h;
        } catch (const sql::Error&) {
        }
        ++order;
    }
    tx.commit();
    return {added_k, added_h};
}

// Learns rules by majority: journal lines are grouped by their cleaned description, and the most
// frequent set of accounts and tax under each key becomes its rule. A negative nendo_id takes the
// lines of all periods.
int KdImporter::import_conv_patterns(int nendo_id) const {
    // Keyed by period and id, so a line's account id is resolved among the accounts of its own
    // period.
    QHash<QPair<int, int>, QString> kanjo;
    for (const jet::Row& r : reader.read_table(QStringLiteral("KanjoData")))
        kanjo.insert({kd_safe_int(r.value(QStringLiteral("NendoId"))), kd_safe_int(r.value(QStringLiteral("KanjoId")))},
                     unquote(r.value(QStringLiteral("Name"))));
    QHash<int, QString> hojo;
    for (const jet::Row& r : reader.read_table(QStringLiteral("HojoData"))) {
        QString n = unquote(r.value(QStringLiteral("Name")));
        if (n == QStringLiteral("指定なし")) n.clear();
        hojo.insert(kd_safe_int(r.value(QStringLiteral("HojoId"))), n);
    }
    QHash<QPair<int, int>, QString> zei;
    for (const jet::Row& r : reader.read_table(QStringLiteral("ZeiKBNData2"))) {
        // Rows with another RateKBN or JigyoKBN would share the same key and overwrite the name
        // kept here.
        if (kd_safe_int(r.value(QStringLiteral("RateKBN"))) != 0 || kd_safe_int(r.value(QStringLiteral("JigyoKBN"))) != 0) continue;
        zei.insert({kd_safe_int(r.value(QStringLiteral("NendoId"))), kd_safe_int(r.value(QStringLiteral("KazeiKBN")))},
                   unquote(r.value(QStringLiteral("ZeiKBNName"))));
    }
    auto side_zei = [&](int nendo, const QString& raw) {
        // A missing code is read as 1, which kd_zei_kbn_name does not list, so it gives 対象外 unless
        // the file itself names that code.
        const int code = kd_safe_int(raw, 1);
        QString name = zei.value({nendo, code});
        if (name.isEmpty()) name = kd_zei_kbn_name(code);
        return name;
    };
    struct Combo {
        QStringList fields;  // kari, kari_hojo, kasi, kasi_hojo, zei
        int count = 0;
    };
    QStringList key_order;
    QHash<QString, QList<Combo>> per_key;
    for (const jet::Row& r : reader.read_table(QStringLiteral("ShiwakeData"))) {
        const int nendo = kd_safe_int(r.value(QStringLiteral("NendoId")));
        if (nendo_id >= 0 && nendo != nendo_id) continue;
        const QString key = _store_key(_clean_mdb_tekiyo(unquote(r.value(QStringLiteral("Tekiyo")))));
        // Counted in code points, so a character stored as a surrogate pair counts once.
        if (key.toUcs4().size() < 2) continue;
        const QString kari = kanjo.value({nendo, kd_safe_int(r.value(QStringLiteral("DebitKanjoId")))});
        const QString kasi = kanjo.value({nendo, kd_safe_int(r.value(QStringLiteral("CreditKanjoId")))});
        if (kari.isEmpty() && kasi.isEmpty()) continue;
        const QString tax = kd_counterpart_zei(side_zei(nendo, r.value(QStringLiteral("CreditZeiKazeiKBN"))),
                                               side_zei(nendo, r.value(QStringLiteral("DebitZeiKazeiKBN"))));
        const QStringList f{kari, hojo.value(kd_safe_int(r.value(QStringLiteral("DebitHojoId")))), kasi,
                            hojo.value(kd_safe_int(r.value(QStringLiteral("CreditHojoId")))), tax};
        auto it = per_key.find(key);
        if (it == per_key.end()) {
            // QHash has no fixed order; this list keeps the keys as first met, which makes the
            // order of equally frequent rules repeatable.
            key_order << key;
            it = per_key.insert(key, {});
        }
        bool found = false;
        for (Combo& c : *it)
            if (c.fields == f) {
                ++c.count;
                found = true;
                break;
            }
        if (!found) it->append({f, 1});
    }
    struct Rule {
        QString key;
        Combo combo;
        bool several = false;  // the key's lines went to more than one counterpart
    };
    QList<Rule> rules;
    for (const QString& k : key_order) {
        const QList<Combo>& cs = per_key[k];
        const Combo* best = &cs.first();
        QSet<QStringList> accounts;
        for (const Combo& c : cs) {
            // The strict comparison leaves a tie with the combination met first.
            if (c.count > best->count) best = &c;
            // The tax field is left out: lines that differ in tax alone do not count as several
            // counterparts, and the most frequent tax wins.
            accounts.insert(c.fields.mid(0, 4));
        }
        rules.append({k, *best, accounts.size() > 1});
    }
    std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.combo.count > b.combo.count; });
    QList<QVariantMap> items;
    for (const Rule& r : rules)
        items.append({{QStringLiteral("keyword"), r.key},
                      {QStringLiteral("kari_kanjo"), r.combo.fields[0]},
                      {QStringLiteral("kari_hojo"), r.combo.fields[1]},
                      {QStringLiteral("kasi_kanjo"), r.combo.fields[2]},
                      {QStringLiteral("kasi_hojo"), r.combo.fields[3]},
                      {QStringLiteral("zei_kubun"), r.combo.fields[4]},
                      {QStringLiteral("count"), r.combo.count},
                      // Not taken unasked: the user chooses between its counterparts.
                      {QStringLiteral("ticked"), !r.several}});
    // Keys with several counterparts carry ticked = false and are passed over there, so the
    // returned count leaves them out.
    return _import_tekiyo_rules(db_path, items, 0);
}

namespace {
// Creates the table when needed, so a new database works too. Stored keys that are not in kv keep
// their values.
void write_settings(const QString& db_path, const QList<QPair<QString, QString>>& kv) {
    sql::Database con = sql::Database::open(db_path);
    sql::Transaction tx(con, true);
    con.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS client_settings(key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')"));
    for (const auto& [k, v] : kv) con.execute(QStringLiteral("INSERT OR REPLACE INTO client_settings(key, value) VALUES(?, ?)"), {k, v});
    tx.commit();
}
}  // namespace

void KdImporter::save_zei_setting(const QVariantMap& values) const {
    QList<QPair<QString, QString>> kv;
    for (auto it = values.cbegin(); it != values.cend(); ++it) kv.append({it.key(), it.value().toString()});
    write_settings(db_path, kv);
}

void KdImporter::save_company_and_period(const QString& company, const NendoInfo& nendo) const {
    bool ok = false;
    // Relies on the "YYYY/MM/DD" form: "2024/04/01" gives 4. An empty or odd date throws here,
    // before any setting is written.
    const int mm = nendo.start_date.mid(5, 2).toInt(&ok);
    if (!ok) throw std::runtime_error(QStringLiteral("期首日の月を読めません: %1").arg(nendo.start_date).toStdString());
    write_settings(db_path, {{QStringLiteral("jigyosho_name"), company},
                             {QStringLiteral("kaikei_start"), nendo.start_date},
                             {QStringLiteral("kaikei_end"), nendo.end_date},
                             {QStringLiteral("kaikei_start_mm"), QString::number(mm)}});
}

}  // namespace tabrel
