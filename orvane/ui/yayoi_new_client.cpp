/*
 * Takes what a new client needs out of a Yayoi data file. read_kd_info() only looks, returning the
 * company name and the nendo list, while import_from_kd() fills the client database in three
 * steps: account masters, rules learned from past journal rows, and conversion patterns. The
 * learning step turns journal rows into votes in memory and then writes the winner for each key to
 * learn_kanjo. The three steps fail independently, so a summary can carry counts and errors side
 * by side.
 */
#include "orvane/ui/yayoi_new_client.h"

#include "orvane/core/learning.h"
#include "orvane/core/yayoi_import.h"
#include "orvane/platform/sqlite_db.h"

#include <QDateTime>
#include <QHash>
#include <functional>
#include <stdexcept>

namespace orvane {

// A journal row with one of these on exactly one side is learned as a bank row, keyed by its
// description.
const QStringList BANK_SET{QStringLiteral("定期積金"), QStringLiteral("定期預金"), QStringLiteral("当座預金"), QStringLiteral("普通預金"),
                           QStringLiteral("通知預金")};
// Rows that are not bank rows are learned by store key when exactly one side is in this set.
const QStringList CASH_SET{QStringLiteral("現金"), QStringLiteral("未払金"), QStringLiteral("小口現金"), QStringLiteral("未払費用")};
// Counterparts that are never learned, whether the row is a bank row or a cash row.
const QStringList SKIP_SET{QStringLiteral("諸口"), QStringLiteral("仮受金"), QStringLiteral("仮払金"), QStringLiteral("未確定"),
                           QStringLiteral("事業主借"), QStringLiteral("事業主貸"), QString()};

namespace {

// The function-local static exists from the first call on, so a factory can be set at any point of
// start-up. While it is empty, make_reader() opens the path directly.
KdReaderFactory& factory() {
    static KdReaderFactory f;
    return f;
}

tabrel::KdReader make_reader(const QString& path) {
    if (factory()) return factory()(path);
    return tabrel::KdReader(path);
}

// Strips every quote at both ends, not just one pair, and leaves those inside the text alone.
QString unquote(const QString& s) {
    QString t = s;
    while (t.startsWith(QLatin1Char('"'))) t.remove(0, 1);
    while (t.endsWith(QLatin1Char('"'))) t.chop(1);
    return t;
}

QList<ShiwakeRecord> _read_shiwake_rows(const tabrel::KdReader& reader) {
    // Account ids are looked up together with their nendo, so the same id may carry another name
    // in another year.
    QHash<QPair<int, int>, QString> kanjo;
    for (const jet::Row& r : reader.read_table(QStringLiteral("KanjoData")))
        kanjo.insert({tabrel::kd_safe_int(r.value(QStringLiteral("NendoId"))), tabrel::kd_safe_int(r.value(QStringLiteral("KanjoId")))},
                     unquote(r.value(QStringLiteral("Name"))).trimmed());
    QHash<QPair<int, int>, QString> zei;
    for (const jet::Row& r : reader.read_table(QStringLiteral("ZeiKBNData2"))) {
        // The key below holds neither of these two columns, so rows with other values would
        // overwrite the plain name of the same category.
        if (tabrel::kd_safe_int(r.value(QStringLiteral("RateKBN"))) != 0 || tabrel::kd_safe_int(r.value(QStringLiteral("JigyoKBN"))) != 0)
            continue;
        zei.insert({tabrel::kd_safe_int(r.value(QStringLiteral("NendoId"))), tabrel::kd_safe_int(r.value(QStringLiteral("KazeiKBN")))},
                   unquote(r.value(QStringLiteral("ZeiKBNName"))));
    }
    // The tax name is sought in three places: the file's table for that nendo, then the built-in
    // name for the code, then 対象外. A record therefore always has a tax category.
    auto side = [&](int nendo, const QString& raw) {
        const int code = tabrel::kd_safe_int(raw, 1);
        QString n = zei.value({nendo, code});
        if (n.isEmpty()) n = tabrel::kd_zei_kbn_name(code);
        return n.isEmpty() ? QStringLiteral("対象外") : n;
    };
    QList<ShiwakeRecord> out;
    for (const jet::Row& r : reader.read_table(QStringLiteral("ShiwakeData"))) {
        const int nendo = tabrel::kd_safe_int(r.value(QStringLiteral("NendoId")));
        ShiwakeRecord rec;
        // An id missing from the table gives an empty name, and learn_from_shiwake() passes over
        // such a row.
        rec.kari = kanjo.value({nendo, tabrel::kd_safe_int(r.value(QStringLiteral("DebitKanjoId")))});
        rec.kasi = kanjo.value({nendo, tabrel::kd_safe_int(r.value(QStringLiteral("CreditKanjoId")))});
        rec.tekiyo = unquote(r.value(QStringLiteral("Tekiyo")));
        rec.kari_zei = side(nendo, r.value(QStringLiteral("DebitZeiKazeiKBN")));
        rec.kasi_zei = side(nendo, r.value(QStringLiteral("CreditZeiKazeiKBN")));
        out.append(rec);
    }
    return out;
}

void _upsert_learn(sql::Database& con, const QString& key, const QString& sample, const QString& account, const QString& zei,
                   int count) {
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const auto rows = con.query(QStringLiteral("SELECT id, hit_count FROM learn_kanjo WHERE store_key = ?"), {key});
    if (rows.isEmpty()) {
        con.execute(QStringLiteral("INSERT INTO learn_kanjo(store_key, sample_shop, kari_kanjo, kari_zei, hit_count, updated_at) "
                                   "VALUES(?, ?, ?, ?, ?, ?)"),
                    {key, sample, account, zei, count, now});
        return;
    }
    // The larger count wins and counts are not added up: with 5 stored, a new 5 changes nothing
    // and a 6 replaces account, tax category and count. Importing the same backup again thus does
    // not inflate hit_count.
    const qint64 have = rows.first().value(QStringLiteral("hit_count")).toLongLong();
    if (count > have)
        con.execute(QStringLiteral("UPDATE learn_kanjo SET kari_kanjo = ?, kari_zei = ?, hit_count = ?, updated_at = ? WHERE id = ?"),
                    {account, zei, count, now, rows.first().value(QStringLiteral("id"))});
}

}  // namespace

void set_kd_reader_factory(KdReaderFactory f) { factory() = std::move(f); }

KdInfo read_kd_info(const QString& path) {
    tabrel::KdReader reader = make_reader(path);
    // A file without journal tables is no Yayoi data file: say so rather than
    // set the client up from nothing. A list that cannot be read says why.
    if (!reader.list_tables().contains(QStringLiteral("ShiwakeData")))
        throw std::runtime_error(QStringLiteral("弥生のデータファイルとして読めません: %1").arg(path).toStdString());
    // The table check above has to come first, as the reader is moved away here. The importer is
    // wanted only for its read functions, so it gets an in-memory database instead of a client's.
    tabrel::KdImporter imp(std::move(reader), QStringLiteral(":memory:"));
    KdInfo info;
    info.company = imp.read_company_name();
    // The latest nendo is the one with the highest id, whatever the order of the list; with an
    // empty list it stays unset.
    info.nendos = imp.read_nendo_list();
    for (const NendoInfo& n : info.nendos)
        if (!info.latest || n.nendo_id > info.latest->nendo_id) info.latest = n;
    return info;
}

// Year and month in which the latest nendo starts: "2024-04-01" and "2024/4/1" both give {2024,
// 4}. {0, 0} means there is no usable date.
std::pair<int, int> latest_period(const KdInfo& info) {
    if (!info.latest || info.latest->start_date.isEmpty()) return {0, 0};
    QString s = info.latest->start_date;
    s.replace(QLatin1Char('-'), QLatin1Char('/'));
    const QStringList parts = s.split(QLatin1Char('/'));
    if (parts.size() < 2) return {0, 0};
    bool oy = false, om = false;
    const int y = parts[0].trimmed().toInt(&oy), m = parts[1].trimmed().toInt(&om);
    if (!oy || !om) return {0, 0};
    return {y, m};
}

// Each usable row casts one vote for a pair of account and tax category under its key. Returned
// are the numbers of store keys and description keys handled, including those whose stored row had
// as many hits or more and was kept.
std::pair<int, int> learn_from_shiwake(sql::Database& con, const QList<ShiwakeRecord>& rows) {
    struct Votes {
        // QHash has no dependable order, so the pairs are also listed as first seen; this settles
        // ties the same way on every run.
        QList<QPair<QString, QString>> order;
        QHash<QPair<QString, QString>, int> counts;
        QString sample;
    };
    QStringList store_keys, desc_keys;
    QHash<QString, Votes> store, desc;
    auto vote = [](QHash<QString, Votes>& m, QStringList& order, const QString& key, const QString& acc, const QString& zei,
                   const QString& sample) {
        auto it = m.find(key);
        if (it == m.end()) {
            order << key;
            it = m.insert(key, Votes{});
            it->sample = sample;
        }
        const QPair<QString, QString> p{acc, zei};
        if (!it->counts.contains(p)) it->order << p;
        ++it->counts[p];
    };
    auto in = [](const QStringList& set, const QString& s) { return set.contains(s); };
    for (const ShiwakeRecord& r0 : rows) {
        const QString kari = r0.kari.trimmed(), kasi = r0.kasi.trimmed(), desc_text = r0.tekiyo.trimmed();
        if (desc_text.isEmpty() || kari.isEmpty() || kasi.isEmpty()) continue;
        auto zei_of = [](const QString& z) { return z.trimmed().isEmpty() ? QStringLiteral("対象外") : z.trimmed(); };
        const bool bank_k = in(BANK_SET, kari), bank_c = in(BANK_SET, kasi);
        // Exactly one side is a bank account: 普通預金 against 売上高 votes for 売上高 with the credit
        // side's tax category. A transfer between two bank accounts fails this test and the cash
        // test below, and is not learned.
        if (bank_k != bank_c) {
            // The counterpart's own side gives the tax category.
            const QString cp = bank_k ? kasi : kari;
            const QString zei = zei_of(bank_k ? r0.kasi_zei : r0.kari_zei);
            if (in(SKIP_SET, cp)) continue;
            const QString key = learning::desc_key(desc_text);
            // Counted in code points, so a rare kanji stored as a surrogate pair is still one
            // character and too short for a key.
            if (key.toUcs4().size() < 2) continue;
            vote(desc, desc_keys, key, cp, zei, desc_text);
            // Keeps a bank row out of the store votes, even when its counterpart is 現金.
            continue;
        }
        const bool cash_k = in(CASH_SET, kari), cash_c = in(CASH_SET, kasi);
        if (cash_k == cash_c) continue;
        const QString cp = cash_k ? kasi : kari;
        const QString zei = zei_of(cash_k ? r0.kasi_zei : r0.kari_zei);
        if (in(SKIP_SET, cp) || in(BANK_SET, cp) || in(CASH_SET, cp)) continue;
        const QString key = learning::store_key(desc_text);
        if (key.toUcs4().size() < 2) continue;
        vote(store, store_keys, key, cp, zei, key);
    }
    // Opened only after all votes are counted, and committed once both groups are written.
    sql::Transaction tx(con, true);
    auto write = [&](QHash<QString, Votes>& m, const QStringList& order) {
        int n = 0;
        for (const QString& k : order) {
            const Votes& vv = m[k];
            // vote() adds a pair whenever it adds a key, so there is always a first one. Only a
            // strictly higher count displaces it: 3, 5, 5 picks the second pair.
            QPair<QString, QString> best = vv.order.first();
            for (const auto& p : vv.order)
                if (vv.counts[p] > vv.counts[best]) best = p;
            _upsert_learn(con, k, vv.sample, best.first, best.second, vv.counts[best]);
            ++n;
        }
        return n;
    };
    const int ns = write(store, store_keys);
    // Both groups share the store_key column. Should a key occur in both, the description rule
    // replaces the store rule only with more votes.
    const int nd = write(desc, desc_keys);
    tx.commit();
    return {ns, nd};
}

KdImportSummary import_from_kd(const QString& db_path, const QString& kd_path) {
    KdImportSummary s;
    auto what = [](const std::exception& e) { return QString::fromUtf8(e.what()); };
    // The backup is read whole before the first step writes: a file that
    // does not read whole changes nothing and is one message.
    std::optional<tabrel::KdReader> reader;
    try {
        const QStringList need{QStringLiteral("KanjoData"), QStringLiteral("HojoData"), QStringLiteral("ZeiKBNData2"), QStringLiteral("ShiwakeData")};
        const tabrel::KdReader r = make_reader(kd_path);
        const QStringList have = r.list_tables();
        for (const QString& t : need)
            if (!have.contains(t))
                throw jet::ReadError(QStringLiteral("テーブル「%1」がありません。弥生のバックアップではないか、壊れています。").arg(t));
        reader.emplace(r.preloaded(need));
    } catch (const std::exception& e) {
        // Set only here, which tells a file that could not be read from a step that failed later
        // on.
        s.unreadable = true;
        s.errors << what(e);
        return s;
    }
    // Each step has its own try block, so a failure here is noted under the step's name and the
    // next steps still run.
    try {
        auto [k, h] = import_masters(db_path, kd_path);
        s.kanjo = k;
        s.hojo = h;
    } catch (const std::exception& e) {
        s.errors << QStringLiteral("科目取込: ") + what(e);
    }
    try {
        const QList<ShiwakeRecord> rows = _read_shiwake_rows(*reader);
        sql::Database con = sql::Database::open(db_path, sql::OpenMode::ReadWrite);
        auto [ns, nd] = learn_from_shiwake(con, rows);
        s.store_rules = ns;
        s.desc_rules = nd;
        // Runs after the learned rules are committed and counted; if it throws, the counts stay in
        // the summary beside the error.
        learning::sync_to_global(con);
    } catch (const std::exception& e) {
        s.errors << QStringLiteral("仕訳学習: ") + what(e);
    }
    try {
        // Works on a copy of the preloaded reader, and this time with the client's own database.
        tabrel::KdImporter imp(*reader, db_path);
        s.tekiyo_rules = imp.import_conv_patterns(-1);
    } catch (const std::exception& e) {
        s.errors << QStringLiteral("変換設定学習: ") + what(e);
    }
    return s;
}

}  // namespace orvane
