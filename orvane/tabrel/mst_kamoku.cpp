/*
 * Keeps account titles and the mst_hojo_kamoku rows that hang from them in an SQLite database, and
 * reads title lists from CSV text in CP932. KamokuRepository holds only the database path: its
 * methods open a connection of their own when they need one, and writes run in a transaction that
 * ends with commit. An id of 0 stands for a row that is not stored, and it is also what a caller
 * gets back when an insert was ignored. The parser never touches the database; it hands rows to
 * its caller, with categories already turned into the five names that the colours and standard
 * titles also use.
 */
#include "orvane/tabrel/mst_kamoku.h"

#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/regular_file.h"
#include "orvane/platform/sqlite_db.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <stdexcept>

namespace tabrel {

namespace sql = orvane::sql;

// These five spellings are also the keys in kubun_color and STANDARD_KAMOKU and the results of
// _normalize_kubun, so a change to one has to be made in all of them.
const QStringList KUBUN_ORDER{QStringLiteral("資産"), QStringLiteral("負債"), QStringLiteral("純資産"), QStringLiteral("収益"),
                              QStringLiteral("費用")};

QString kubun_color(const QString& k) {
    static const QHash<QString, QString> m{{QStringLiteral("資産"), QStringLiteral("#E8F4FE")},
                                           {QStringLiteral("負債"), QStringLiteral("#FEF0E8")},
                                           {QStringLiteral("純資産"), QStringLiteral("#E8FEF0")},
                                           {QStringLiteral("収益"), QStringLiteral("#EAF3DE")},
                                           {QStringLiteral("費用"), QStringLiteral("#FFF8E8")}};
    // An unknown category gives an empty string, not a default colour.
    return m.value(k);
}

// Built on the first call and then shared, so the reference stays good for later callers. The
// groups stand in the order of KUBUN_ORDER. The plain literals are read by QString as UTF-8.
const QList<QPair<QString, QStringList>>& STANDARD_KAMOKU() {
    static const QList<QPair<QString, QStringList>> l{
        {QStringLiteral("資産"),
         QStringList{"現金", "小口現金", "当座預金", "普通預金", "定期預金", "定期積金", "郵便貯金", "受取手形", "売掛金", "電子記録債権",
                     "短期貸付金", "有価証券", "商品", "製品", "仕掛品", "半製品", "原材料", "貯蔵品", "前払費用", "前払金", "未収収益",
                     "未収金", "立替金", "仮払金", "仮払消費税等", "仮払法人税等", "建物", "建物附属設備", "機械装置", "車両運搬具",
                     "工具器具備品", "土地", "建設仮勘定", "ソフトウェア", "特許権", "商標権", "著作権", "投資有価証券", "長期貸付金", "敷金",
                     "差入保証金", "保証金", "出資金", "長期前払費用", "繰延税金資産"}},
        {QStringLiteral("負債"),
         QStringList{"支払手形", "買掛金", "電子記録債務", "短期借入金", "役員借入金", "1年以内返済長期借入金", "未払金", "未払費用",
                     "未払法人税等", "未払消費税等", "前受金", "前受収益", "預り金", "源泉所得税預り金", "社会保険料預り金", "仮受金",
                     "仮受消費税等", "長期借入金", "役員長期借入金", "社債", "退職給付引当金", "繰延税金負債"}},
        {QStringLiteral("純資産"),
         QStringList{"資本金", "資本準備金", "その他資本剰余金", "利益準備金", "繰越利益剰余金", "その他有価証券評価差額金"}},
        {QStringLiteral("収益"), QStringList{"売上高", "売上値引", "売上返品", "受取利息", "受取配当金", "有価証券売却益", "固定資産売却益",
                                             "助成金収入", "補助金収入", "雑収入"}},
        {QStringLiteral("費用"),
         QStringList{"仕入高", "仕入値引", "仕入返品", "役員報酬", "給与手当", "賞与", "退職金", "役員退職金", "法定福利費", "福利厚生費",
                     "採用費", "教育研修費", "旅費交通費", "通信費", "消耗品費", "事務用品費", "新聞図書費", "広告宣伝費", "交際費",
                     "会議費", "地代家賃", "賃借料", "リース料", "修繕費", "水道光熱費", "損害保険料", "租税公課", "支払手数料", "外注費",
                     "業務委託費", "減価償却費", "支払利息", "社債利息", "有価証券売却損", "固定資産売却損", "固定資産除却損", "貸倒損失",
                     "貸倒引当金繰入", "雑費", "雑損失", "法人税等"}}};
    return l;
}

// ---- store

KamokuRepository::KamokuRepository(const QString& db_path) : db_path_(db_path) {
    // Both tables must be there, otherwise init_db runs, also for a file that exists but lacks one
    // of them. The connection is local to the inner block, so it is gone before init_db gets the
    // same path.
    bool have = false;
    if (QFileInfo::exists(db_path)) {
        sql::Database con = sql::Database::open(db_path);
        have = con.has_table(QStringLiteral("mst_kamoku")) && con.has_table(QStringLiteral("mst_hojo_kamoku"));
    }
    if (!have) orvane::init_db(db_path).close();
}

// Rows with is_valid = 0 are returned too, so callers filter for themselves. Equal display_order
// values fall back to the id, which keeps the order stable.
QList<Kamoku> KamokuRepository::load_all() const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    QList<Kamoku> out;
    for (const auto& r : con.query(QStringLiteral("SELECT id, kanjo_name, taishaku_kubun, display_order, is_valid FROM mst_kamoku "
                                                  "ORDER BY display_order, id")))
        out.append({r.value(QStringLiteral("id")).toLongLong(), r.value(QStringLiteral("kanjo_name")).toString(),
                    r.value(QStringLiteral("taishaku_kubun")).toString(), r.value(QStringLiteral("display_order")).toInt(),
                    r.value(QStringLiteral("is_valid")).toInt() != 0});
    return out;
}

qint64 KamokuRepository::save(Kamoku& k) const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    // The id decides between insert and update, and the new id is written back into k. An update
    // whose id matches no row changes nothing, yet that id is still returned.
    if (k.id == 0) {
        const int n = con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) VALUES(?, ?, ?, ?)"),
                                  {k.kanjo_name, k.taishaku_kubun, k.display_order, k.is_valid ? 1 : 0});
        // After an ignored insert SQLite still reports the id of an earlier insert, so the count
        // of changed rows is looked at first and 0 means that nothing was stored.
        k.id = n > 0 ? con.last_insert_id() : 0;
    } else {
        con.execute(QStringLiteral("UPDATE mst_kamoku SET kanjo_name = ?, taishaku_kubun = ?, display_order = ?, is_valid = ? WHERE id = ?"),
                    {k.kanjo_name, k.taishaku_kubun, k.display_order, k.is_valid ? 1 : 0, k.id});
    }
    tx.commit();
    return k.id;
}

qint64 KamokuRepository::save_hojo(HojoKamoku& h) const {
    // Only new rows are written here: one that has an id returns at once, and changes to its other
    // fields do not reach the database.
    if (h.id != 0) return h.id;
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    const int n = con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) VALUES(?, ?, ?, ?)"),
                              {h.kanjo_id, h.hojo_name, h.display_order, h.is_valid ? 1 : 0});
    h.id = n > 0 ? con.last_insert_id() : 0;
    tx.commit();
    return h.id;
}

// Inserts every item through one prepared statement, whatever id it came with, and overwrites that
// id: the new one, or 0 where the row was ignored.
void KamokuRepository::save_many(QList<Kamoku>& items) const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    sql::Statement st = con.prepare(QStringLiteral("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) VALUES(?, ?, ?, ?)"));
    for (Kamoku& k : items) {
        st.bind_all({k.kanjo_name, k.taishaku_kubun, k.display_order, k.is_valid ? 1 : 0});
        st.run();
        st.reset();
        k.id = con.changes() > 0 ? con.last_insert_id() : 0;
    }
    tx.commit();
}

// Works like save_many. kanjo_id is stored as given, so the titles need their ids before their
// rows are passed here.
void KamokuRepository::save_hojo_many(QList<HojoKamoku>& items) const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    sql::Statement st = con.prepare(QStringLiteral("INSERT OR IGNORE INTO mst_hojo_kamoku(kanjo_id, hojo_name, display_order, is_valid) VALUES(?, ?, ?, ?)"));
    for (HojoKamoku& h : items) {
        st.bind_all({h.kanjo_id, h.hojo_name, h.display_order, h.is_valid ? 1 : 0});
        st.run();
        st.reset();
        h.id = con.changes() > 0 ? con.last_insert_id() : 0;
    }
    tx.commit();
}

void KamokuRepository::delete_(qint64 id) const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    // The dependent rows go in the same transaction as their title, so none is left with a
    // kanjo_id that no longer exists.
    con.execute(QStringLiteral("DELETE FROM mst_hojo_kamoku WHERE kanjo_id = ?"), {id});
    con.execute(QStringLiteral("DELETE FROM mst_kamoku WHERE id = ?"), {id});
    tx.commit();
}

int KamokuRepository::count() const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    return con.scalar(QStringLiteral("SELECT COUNT(*) FROM mst_kamoku")).toInt();
}

std::pair<int, int> KamokuRepository::bulk_insert(const QList<std::tuple<QString, QString, int>>& items) const {
    sql::Database con = sql::Database::open(db_path_, sql::OpenMode::ReadWrite);
    sql::Transaction tx(con, true);
    int ins = 0, skip = 0;
    for (const auto& [name, kubun, order] : items) {
        // A row that fails with a database error counts as skipped, like an ignored one, and the
        // loop goes on. The two counts therefore add up to the number of items.
        try {
            if (con.execute(QStringLiteral("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, display_order, is_valid) VALUES(?, ?, ?, 1)"),
                            {name, kubun, order}) == 1)
                ++ins;
            else
                ++skip;
        } catch (const sql::Error&) {
            ++skip;
        }
    }
    tx.commit();
    return {ins, skip};
}

// ---- account-title CSV

QString YayoiKamokuParser::_normalize_kubun(const QString& text) {
    static const QHash<QString, QString> m{
        {"1", "資産"}, {"資産", "資産"}, {"asset", "資産"}, {"借", "資産"},       {"2", "負債"},     {"負債", "負債"},
        {"liability", "負債"}, {"貸", "負債"}, {"3", "純資産"}, {"純資産", "純資産"}, {"equity", "純資産"}, {"4", "収益"},
        {"収益", "収益"}, {"revenue", "収益"}, {"income", "収益"}, {"5", "費用"}, {"費用", "費用"}, {"expense", "費用"}};
    const QString t = text.trimmed();
    // The lookup ignores case and outer spaces: " Asset " becomes "asset" and gives 資産. A text not
    // in the table ends as an empty string.
    if (m.contains(t.toLower())) return m.value(t.toLower());
    return m.value(t);
}

namespace {
QString trim_all(const QString& s) {
    int b = 0, e = int(s.size());
    while (b < e && (s[b].isSpace() || s[b] == QChar(0x3000))) ++b;
    while (e > b && (s[e - 1].isSpace() || s[e - 1] == QChar(0x3000))) --e;
    return s.mid(b, e - b);
}
// Empty text is not a number here. isDigit goes by Unicode, so full-width digits count as well.
bool all_digits(const QString& s) {
    for (QChar c : s)
        if (!c.isDigit()) return false;
    return !s.isEmpty();
}
}  // namespace

std::pair<QList<KamokuCsvRow>, QStringList> YayoiKamokuParser::parse(const QString& filepath) const {
    if (!QFileInfo::exists(filepath))
        throw std::runtime_error(QStringLiteral("ファイルが見つかりません: %1").arg(filepath).toStdString());
    orvane::require_regular(filepath);
    const orvane::OpenedFile in(filepath);
    QFile& f = in.file();
    // Checked before readAll takes the whole file into memory. The limit is 512 × 1024 × 1024 =
    // 536,870,912 bytes, and a file of exactly that size still passes.
    if (f.size() > (512ll << 20)) throw std::runtime_error(QStringLiteral("CSV 解析エラー: ファイルが大きすぎます").toStdString());
    const QString text = orvane::cp932::decode_replace(f.readAll());
    QList<KamokuCsvRow> rows;
    static const QSet<QString> headings{QStringLiteral("科目名称"), QStringLiteral("勘定科目名"), QStringLiteral("科目名")};
    orvane::csv::for_each_record(text, QLatin1Char(','), [&](orvane::csv::Record& rec) {
        if (rec.empty() || (rec.size() == 1 && rec[0].isEmpty())) return;
        // Records that start with an exclamation mark are passed over, also when spaces stand
        // before it.
        if (trim_all(rec[0]).startsWith(QLatin1Char('!'))) return;
        if (rec.size() == 1) return;
        QString name, hojo, kubun;
        // Takes column numbers counted from 1, so i must lie between 1 and rec.size(); the
        // branches below ask only for columns their size test has proved.
        const auto fld = [&](size_t i) { return trim_all(rec[i - 1]); };
        // The number of columns chooses the layout. With three, "101,現金,資産" gives the name 現金 and
        // the category 資産; with two, "現金,資産" is read from the first column on. Only records of
        // five or more columns carry a hojo.
        if (rec.size() >= 5) {
            name = fld(2);
            hojo = fld(4);
            kubun = fld(5);
        } else if (rec.size() >= 3) {
            name = fld(2);
            kubun = fld(3);
        } else {
            name = fld(1);
            kubun = fld(2);
        }
        // Drops heading rows and records with a code where the name should be: "101,現金" has two
        // columns, so 101 is taken as the name and the record is left out.
        if (name.isEmpty() || all_digits(name) || headings.contains(name)) return;
        // A row whose category is unknown is kept with an empty one, and repeated names are not
        // merged.
        rows.append({name, hojo, _normalize_kubun(kubun)});
    });
    // The second list is always empty here; failures are reported by exceptions instead.
    return {rows, {}};
}

}  // namespace tabrel
