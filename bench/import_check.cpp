// What a statement import stores, dumped for comparing two builds: a set of
// statements (cp932, UTF-8 and odd CSV forms, workbooks of one and several
// sheets, the benches' files) is written into a folder and each is imported
// under its pattern into a fresh client, as the dialog's confirmation would
// store it. For every case the run's counts and notes, the import record, its
// digests and every stored line are printed (a long case as a digest of its
// lines). Files already in the folder are kept, so that two builds read the
// very same bytes (a workbook's own bytes hold the time it was written); two
// builds that store the same give the same output.
//
// With writers, each case's stored lines are also written by the package
// writer under three configurations (preview and export), and the file's
// digest and what stays in the table are printed.
//
// With banks=DIR, the real bank downloads in DIR (ja_bank.csv,
// rakuten_bank.csv, sumishin_net_bank.csv, rakuten_card.csv) are imported too,
// each under the pattern a new user makes for it, in column roles and as line
// configurations.
//
// With as_converted, each case is stored while it is converted (the road
// with nothing to review) instead of after the run: the same output.
//
//   import_check folder [big] [writers] [banks=DIR] [as_converted]   (big: the benches' 1,000,000-row road too)
#include "bench/bench_common.h"
#include "bench/check_clock.h"
#include "bench/statement_fixture.h"
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/package_writer.h"
#include "orvane/tabrel/tekiyo_rule.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <optional>

using namespace tabrel;
using orvane::sql::Database;

namespace {

using bench::FixedClock;

// Literals in this file are UTF-8 bytes, hence fromUtf8; narrower conversions would mangle the
// Japanese names and headings.
QString U(const char* s) { return QString::fromUtf8(s); }

// An existing file counts as success and its content is not compared with the bytes given. After a
// change to one of the generators below, the folder therefore has to be emptied before the new
// form is tested.
bool write(const QString& path, const QByteArray& bytes) {
    if (QFileInfo::exists(path)) return true;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Joins fields into lines, each closed with eol, the last one too. A field is quoted only when it
// holds the delimiter in use, a quote or a line feed: "1,100" is quoted in the comma form but
// stands bare in the tab and semicolon forms.
QString csv_of(const std::vector<std::vector<QString>>& rows, const QString& eol = QStringLiteral("\r\n"),
               QChar delim = u',') {
    QString out;
    for (const auto& r : rows) {
        QStringList fields;
        for (QString s : r) {
            // Inner quotes are doubled before the outer pair goes on, so ﾃﾞﾝｷﾀﾞｲ "4月分" becomes
            // "ﾃﾞﾝｷﾀﾞｲ ""4月分""". The loop takes s by copy because replace changes it in place.
            if (s.contains(delim) || s.contains(u'"') || s.contains(u'\n')) s = u'"' + s.replace(u'"', QStringLiteral("\"\"")) + u'"';
            fields << s;
        }
        out += fields.join(delim) + eol;
    }
    return out;
}

// The rows of the stored-bytes statement of the tests.
std::vector<std::vector<QString>> small_rows() {
    // One header, thirteen entries and a closing total. The entries differ in the form of their
    // dates (padded, unpadded, era, hyphens, empty, ditto) and amounts (grouped, with 円, with △,
    // minus, letters). The workbook below places rows by their index here, so inserting a row
    // moves its gap.
    const char* const rows[][5] = {
        {"日付", "入金", "出金", "摘要", "残高"},
        {"2025/04/01", "10000", "", "ﾌﾘｺﾐ ｶ)ﾃｽﾄｼｮｳｼﾞ ｻﾏ", "110000"},
        {"2025/4/2", "", "1,100", "振込手数料", "108900"},
        {"令和7年4月3日", "", "550", "ﾃﾞﾝｷﾀﾞｲ \"4月分\"", "108350"},
        {"2025-04-04", "", "", "記帳のみ", "108350"},
        {"", "", "3300", "ﾀｸｼｰ, 深夜", "105050"},
        {"2025/04/05", "500円", "", "利息", "105550"},
        {"2025/04/06", "", "△200", "戻し", "105350"},
        {"2025/04/07", "", "abc", "読めない金額", "105350"},
        {"2025/04/08", "", "7700", "ｺﾝﾋﾞﾆ ﾄｳｷｮｳ", "97650"},
        {"2025/04/08", "", "880", "未登録の店", "96770"},
        {"2025/04/09", "-2000", "", "ﾌﾘｺﾐ ﾓﾄﾞｼ", "94770"},
        {"2025/04/10", "", "-330", "手数料 ﾓﾄﾞｼ", "95100"},
        {"〃", "", "1200", "ｺﾝﾋﾞﾆ", "93900"},
        {"合計", "10500", "13530", "", ""},
    };
    std::vector<std::vector<QString>> out;
    for (const auto& r : rows) {
        std::vector<QString> row;
        for (const char* f : r) row.push_back(U(f));
        out.push_back(row);
    }
    return out;
}

// A long statement of repeated and one-off descriptions, compound and
// rule-by-rule rows, closing totals, ditto dates and unreadable amounts.
QString mixed_csv(int n) {
    QString out = QStringLiteral("日付,入金,出金,摘要,金額\r\n");
    for (int i = 0; i < n; ++i) {
        // The day moves on once in 5,000 rows, so row 12,000 is dated 2025/4/3, and the 140,000
        // rows asked for in main end exactly on day 28. The first ditto mark falls on row 5, after
        // rows with a real date.
        const QString date = i % 97 == 5 ? QStringLiteral("〃") : QStringLiteral("2025/4/%1").arg(1 + i / 5'000 % 28);
        const QString amount = i % 1'001 == 7 ? QStringLiteral("不明") : QString::number(100 + i % 5'000);
        // The plain shop name is the fallback and repeats after 2,000 rows. The tests below run in
        // order and the first match wins: row 77 divides by both 7 and 11 and gets the transfer
        // fee, not the card text. Card and quoted texts carry the row number, so they never
        // repeat.
        QString text = QStringLiteral("店%1").arg(i % 2'000);
        if (i % 7 == 0) text = QStringLiteral("振込手数料");
        else if (i % 11 == 0) text = QStringLiteral("カード %1").arg(i);
        else if (i % 13 == 0) text = QStringLiteral("会費");
        else if (i % 17 == 0) text = QStringLiteral("\"引用\" %1, 改行\n二行目").arg(i);
        QString q = text;
        // The quoted text holds a comma, quotes and a line feed at once, so this entry spans two
        // physical lines of the file while remaining one record.
        if (q.contains(u',') || q.contains(u'"') || q.contains(u'\n')) q = u'"' + q.replace(u'"', QStringLiteral("\"\"")) + u'"';
        // The closing total replaces row 4,999 and each 5,000th row after it, whatever was built
        // above. Of the others, multiples of 3 are deposits and the rest withdrawals, where i % 29
        // == 3 adds a minus: row 32 comes out as 2025/4/1,,-132,店32,32.
        if (i % 5'000 == 4'999) out += QStringLiteral("合計,,1,,\r\n");
        else if (i % 3 == 0) out += date + u',' + amount + QStringLiteral(",,") + q + u',' + QString::number(i % 50) + QStringLiteral("\r\n");
        else out += date + QStringLiteral(",,") + (i % 29 == 3 ? QStringLiteral("-") + amount : amount) + u',' + q + u',' +
                    QString::number(i % 50) + QStringLiteral("\r\n");
    }
    return out;
}

// The roles follow the column order that small_rows and mixed_csv share. Only the bank's own
// account is set, on one side for each direction; the counterpart fields stay at their defaults.
// Cases take this as a base and change single settings.
PatternMap bank(qint64 id) {
    PatternMap pm;
    pm.pattern.id = id;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}, {4, "zandaka"}};
    pm.pattern.nyukin_kari_kanjo = U("普通預金");
    pm.pattern.nyukin_kari_hojo = U("みどり銀行");
    pm.pattern.syukin_kasi_kanjo = U("普通預金");
    pm.pattern.syukin_kasi_hojo = U("みどり銀行");
    return pm;
}

// Starts from an empty object so that a configuration holds just the keys named by the caller; a
// key given twice keeps its last value.
LineConfig config(std::initializer_list<std::pair<const char*, orvane::json::ordered>> kv) {
    LineConfig c = LineConfig::object();
    for (const auto& [k, v] : kv) c[k] = v;
    return c;
}

// The keyword meets the numbered card texts of mixed_csv. Its two lines cover two amount modes, a
// fixed one without an expression and a ratio of 0.1, and each line names an account on one side
// only.
CompoundRule card_rule() {
    CompoundRule r;
    r.id = 2;
    r.keywords = {U("カード")};
    CompoundLine a, b;
    a.amount_mode = U("fixed");
    a.kasi_kanjo = U("未払金");
    b.amount_mode = U("ratio");
    b.amount_expr = U("0.1");
    b.kari_kanjo = U("支払手数料");
    r.lines = {a, b};
    return r;
}

// The description rules of a client, as the rule store keeps them.
void add_rules(const QString& db) {
    TekiyoRuleRepository repo(db);
    auto con = Database::open(db);
    // The first five cells are bound in the order of the INSERT below: keywords as a JSON array,
    // direction, the two account names and the tax class. An empty string stands for a side that
    // the rule does not name.
    const char* rules[][6] = {
        {"[\"ﾃｽﾄｼｮｳｼﾞ\"]", "nyukin", "", "売上高", "課税売上", "-1"},
        {"[\"手数料\"]", "syukin", "支払手数料", "", "課税仕入", "-1"},
        {"[\"ﾃﾞﾝｷ\", \"ｶﾞｽ\"]", "both", "水道光熱費", "", "課税仕入", "-1"},
        {"[\"ｺﾝﾋﾞﾆ\"]", "syukin", "消耗品費", "", "課税仕入軽", "-1"},
        {"[\"利息\"]", "nyukin", "", "受取利息", "非課売上", "-1"},
        {"[\"ﾀｸｼｰ\"]", "syukin", "旅費交通費", "", "課税仕入", "-1"},
        {"[\"店1\"]", "both", "仕入高", "買掛金", "課税仕入", "-1"},
    };
    // The counter gives both the name and the sort order. A braced list is evaluated from left to
    // right, so the name reads the value before order++ raises it: the first rule is named "0" and
    // sorted at 0, the last at 6.
    int order = 0;
    for (const auto& r : rules)
        con.execute("INSERT INTO tekiyo_rule (name, pat_sheet_id, enabled, keywords_json, direction,"
                    " kari_kanjo_name, kasi_kanjo_name, zei_kubun, sort_order) VALUES (?, 0, 1, ?, ?, ?, ?, ?, ?)",
                    {QString::number(order), U(r[0]), U(r[1]), U(r[2]), U(r[3]), U(r[4]), order++});
}

// Reads its amount from column 4 instead of the deposit or withdrawal column. In mixed.csv row 13
// is a 会費 row with 113 as its withdrawal and 13 in column 4, so the stored amount tells which
// column was used. Sort order 50 puts it behind the rules of add_rules, 0 to 6.
void add_column_rule(const QString& db) {
    auto con = Database::open(db);
    con.execute("INSERT INTO tekiyo_rule (name, pat_sheet_id, enabled, keywords_json, direction,"
                " kari_kanjo_name, kasi_kanjo_name, zei_kubun, sort_order, amount_col, tekiyo_col)"
                " VALUES ('会費', 0, 1, '[\"会費\"]', 'both', '諸会費', '普通預金', '対象外', 50, 4, 3)");
}

QString dump_case(const QString& db, const ImportResult& r) {
    // The result held in memory is printed first, then the tables read back from the client, so a
    // difference can be placed either in the conversion or in the storing.
    QStringList out;
    out << QStringLiteral("result|%1|%2|%3|%4|%5|%6|%7|%8|%9")
               .arg(r.filename).arg(r.filesize).arg(r.sha256).arg(r.loaded_at).arg(r.total_rows).arg(r.ok_count)
               .arg(r.dup_count).arg(r.unconv_count).arg(r.err_count)
        << QStringLiteral("notes|%1|%2|%3|%4")
               .arg(r.left_out.unread_amount).arg(r.left_out.carried_date).arg(r.left_out.nonpositive).arg(r.data_sha256)
        << QStringLiteral("left out|%1").arg(tabrel::left_out_notes(r.left_out).join(u'|'));
    auto con = Database::open(db);
    // Prints each row as name=value cells under SELECT *, so a column that a build adds shows up
    // in the comparison unless it is skipped by name below. The queries passed in need an ORDER
    // BY, since SQLite promises no row order without one.
    auto rows_of = [&](const char* sql) {
        auto st = con.prepare(QString::fromUtf8(sql));
        QStringList lines;
        while (st.step()) {
            QStringList cells;
            for (int i = 0; i < st.column_count(); ++i) {
                const QString name = st.column_name(i);
                // Departments and the reason came later than the import's own
                // columns; a build without them must give the same output.
                if (name == u"kari_bumon_name" || name == u"kasi_bumon_name" || name == u"unconv_reason") continue;
                const QVariant v = st.value(i);
                // Blobs (the duplicate keys) as hex: their bytes hold NULs that end the printed text.
                QString t = v.isNull()                               ? QStringLiteral("<null>")
                            : v.typeId() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray().toHex())
                                                                  : v.toString();
                // Only a value of 19 characters, the length of 2025-06-01 10:00:00, is masked. A
                // null or a time of another length is printed as it is, so a change in the stored
                // form still shows.
                if (name == u"created_at" || name == u"updated_at") t = t.size() == 19 ? QStringLiteral("<time>") : t;
                cells << name + u'=' + t;
            }
            lines << cells.join(u'|');
        }
        return lines;
    };
    out << rows_of("SELECT * FROM rawdata_file_hist ORDER BY id");
    // Preparing a SELECT on an absent table would fail, so a client without this table simply
    // prints no lines for it.
    if (con.has_table(QStringLiteral("rawdata_data_digest")))
        out << rows_of("SELECT * FROM rawdata_data_digest ORDER BY hist_id");
    // typeof is added because the printed text hides the storage class: the integer 1100 and the
    // text '1100' would otherwise give the same line.
    const QStringList lines = rows_of("SELECT *, typeof(kingaku) AS kingaku_type FROM conv_shiwake ORDER BY id");
    // Up to 400 lines are printed whole. Beyond that a count and one digest cover all of them, and
    // the first and last 40 are printed to show what kind of difference there is.
    if (lines.size() <= 400) {
        out << lines;
    } else {
        QCryptographicHash h(QCryptographicHash::Sha256);
        // The line feed keeps the line boundaries in the digest; without it the lines "ab", "c"
        // and "a", "bc" would hash alike.
        for (const QString& l : lines) h.addData((l + u'\n').toUtf8());
        out << QStringLiteral("lines|%1|%2").arg(lines.size()).arg(QString::fromLatin1(h.result().toHex()));
        out << lines.mid(0, 40) << lines.mid(lines.size() - 40);
    }
    return out.join(u'\n');
}

QString digest_of(const QByteArray& b) {
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

// The package writer over a copy of the case's client: preview, then export.
QString dump_writers(const QString& db, const QString& dir) {
    QStringList out;
    // Both names are reused for each configuration and each case, so after a run the folder holds
    // only what the last one left.
    const QString copy = QDir(dir).filePath(QStringLiteral("writer.db")), file = QDir(dir).filePath(QStringLiteral("writer.csv"));
    const QVariantMap configs[] = {
        {},
        {{"keiri_type", "zeinuki"}, {"hasu_type", "round"}, {"use_denno", true}, {"denno_start", 7}, {"bumon_name", U("本社")}},
        {{"keiri_type", "zeinuki"}, {"hasu_type", "ceil"}, {"output_only_ok", false}, {"kessan_mode", U("本決")}},
    };
    for (const QVariantMap& config : configs) {
        // Each configuration begins from the case's stored lines again, since an export may change
        // what is in the table and the next one would then see the remainder.
        bench::fresh_copy(db, copy);
        // Without this, an export that failed to write would be reported with the digest of the
        // previous configuration's file instead of "none".
        QFile::remove(file);
        try {
            // The preview runs first and on the same copy as the export, so anything it changed in
            // the table would show in the export's counts. If it throws, the export is not tried,
            // but the file and the remaining lines are still reported below.
            const QString text = YayoiCsvExporter(copy, config).export_to_string();
            out << QStringLiteral("writer preview|%1|%2").arg(text.size()).arg(digest_of(text.toUtf8()));
            const ExportResult r = YayoiCsvExporter(copy, config).export_(file);
            out << QStringLiteral("writer export|%1|%2|%3|%4|%5")
                       .arg(r.total_rows).arg(r.shiwake_count).arg(r.skipped_count).arg(r.total_amount)
                       .arg(r.warnings.join(u'/'));
        } catch (const std::exception& e) {
            out << QStringLiteral("writer error|") + QString::fromUtf8(e.what());
        }
        QFile f(file);
        out << (f.open(QIODevice::ReadOnly) ? QStringLiteral("writer file|%1").arg(digest_of(f.readAll())) : QStringLiteral("writer file|none"));
        auto con = Database::open(copy);
        auto st = con.prepare(QStringLiteral("SELECT id FROM conv_shiwake ORDER BY id"));
        QByteArray ids;
        int n = 0;
        while (st.step()) {
            // The comma separates the ids before they are hashed: 1, 23 and 12, 3 would otherwise
            // give the same bytes.
            ids += QByteArray::number(st.integer(0)) + ',';
            ++n;
        }
        out << QStringLiteral("writer left|%1|%2").arg(n).arg(digest_of(ids));
    }
    return out.join(u'\n');
}

// One import to run. The pattern is held by value, so main can go on changing the same PatternMap
// for the next case without touching those already listed. setup is called after the client is
// created and before the file is read.
struct Case {
    QString name;
    QString file;
    PatternMap pattern;
    std::function<void(const QString& db)> setup;
};

// A bank's own account on both sides of its defaults, the counterparts 仮受金
// and 仮払金, as the wizard saves them (abs_amount off).
PatternMap download(qint64 id, QMap<int, QString> roles, const char* hojo, int fiscal_year) {
    // Both directions get the same own account and sub-account. The fiscal range runs from April 1
    // to March 31 of the next year: 2025 gives 2025/4/1 to 2026/3/31.
    PatternMap pm;
    ImportPattern& p = pm.pattern;
    p.id = id;
    p.col_map = std::move(roles);
    p.abs_amount = false;
    p.nyukin_kari_kanjo = p.syukin_kasi_kanjo = U("普通預金");
    p.nyukin_kari_hojo = p.syukin_kasi_hojo = U(hojo);
    p.nyukin_kasi_kanjo = U("仮受金");
    p.syukin_kari_kanjo = U("仮払金");
    pm.fiscal_first = QDate(fiscal_year, 4, 1);
    pm.fiscal_last = QDate(fiscal_year + 1, 3, 31);
    return pm;
}

// The same read by two line configurations, deposits and withdrawals.
PatternMap as_configs(PatternMap pm) {
    // Works on its own copy, so the caller's role pattern stays usable. Only the exact roles named
    // below are carried over; others such as tekiyo2, zandaka and biko have no place in the
    // configurations. For ja_bank.csv this gives dates 2, texts 8, deposits 5 and withdrawals 4.
    ImportPattern& p = pm.pattern;
    std::vector<int> dates, texts;
    int in = -1, out = -1, single = -1;
    for (auto it = p.col_map.cbegin(); it != p.col_map.cend(); ++it) {
        if (it.value() == u"date") dates.push_back(it.key());
        else if (it.value() == u"tekiyo") texts.push_back(it.key());
        else if (it.value() == u"nyukin") in = it.key();
        else if (it.value() == u"syukin") out = it.key();
        else if (it.value() == u"kingaku") single = it.key();
    }
    // A statement with one amount column has both configurations read it: rakuten_bank.csv gets
    // column 1 twice, and the direction has to come from the sign.
    if (single >= 0) in = out = single;
    // The first configuration puts the own account on the kari side, the second on the kasi side.
    // The opposite side is given as an empty string, so the pattern's 仮受金 and 仮払金 do not enter
    // here.
    p.line_configs = {config({{"date_cols", dates}, {"amount_col", in}, {"tekiyo_cols", texts},
                              {"kari_kanjo", p.nyukin_kari_kanjo.toStdString()},
                              {"kari_hojo", p.nyukin_kari_hojo.toStdString()}, {"kasi_kanjo", ""}}),
                      config({{"date_cols", dates}, {"amount_col", out}, {"tekiyo_cols", texts}, {"kari_kanjo", ""},
                              {"kasi_kanjo", p.syukin_kasi_kanjo.toStdString()},
                              {"kasi_hojo", p.syukin_kasi_hojo.toStdString()}})};
    // Gives this form an id apart from its role pattern's, so 21 becomes 121.
    pm.pattern.id += 100;
    return pm;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: import_check folder [big] [writers] [banks=DIR] [as_converted]\n");
        return 2;
    }
    // set_clock is handed the address of this object, so it has to outlive the imports; as a local
    // of main it does. It is installed before anything is imported, since the dates and times
    // taken from it end up in the output.
    FixedClock clock;
    orvane::set_clock(&clock);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(dir.path());
    bool big = false, writers = false, as_converted = false;
    QString banks;
    // Options may come in any order, and an unknown word is ignored.
    for (int i = 2; i < argc; ++i) {
        const QByteArray a(argv[i]);
        big = big || a == "big";
        writers = writers || a == "writers";
        as_converted = as_converted || a == "as_converted";
        if (a.startsWith("banks=")) banks = QString::fromLocal8Bit(a.mid(6));
    }
    auto at = [&](const char* name) { return dir.filePath(U(name)); };

    // ---- files
    const auto small = small_rows();
    // The same rows go out in several encodings, line ends and delimiters and are later read under
    // one pattern, so a difference between those cases comes from the reading of the file and not
    // from the rules.
    write(at("stored.csv"), orvane::cp932::encode(csv_of(small)));
    write(at("stored_bom.csv"), "\xEF\xBB\xBF" + csv_of(small).toUtf8());
    write(at("stored_lf.csv"), orvane::cp932::encode(csv_of(small, QStringLiteral("\n"))));
    write(at("stored_cr.csv"), orvane::cp932::encode(csv_of(small, QStringLiteral("\r"))));
    {
        QString s = csv_of(small);
        s.chop(2);  // no final line break
        // The result is the whole statement followed by an empty line and a line of four empty
        // fields, which exercises what the reader does with a tail that holds no data.
        write(at("stored_noeol.csv"), orvane::cp932::encode(s + QStringLiteral("\r\n\r\n,,,\r\n")));
    }
    write(at("stored_tab.txt"), orvane::cp932::encode(csv_of(small, QStringLiteral("\r\n"), u'\t')));
    write(at("stored_semi.csv"), csv_of(small, QStringLiteral("\n"), u';').toUtf8());
    // Two lines of preamble stand above the headings, which is why the card pattern sets
    // header_rows to 3. The total agrees with the entries: 1100 + 2200 + 500 - 1100 = 2700.
    write(at("card.csv"),
          orvane::cp932::encode(U("ご利用明細,,,,\r\n照会日時,2025/05/10 10:00,,,\r\n利用日,利用店名,利用者,支払方法,利用金額\r\n"
                                  "2025/04/01,文具店,本人,1回,1100\r\n2025/04/03,書店,本人,1回,2200\r\n"
                                  "〃,雑貨店,本人,1回,500\r\n2025/04/05,文具店 返品,本人,1回,-1100\r\n合計,,,,2700\r\n")));
    write(at("mixed.csv"), orvane::cp932::encode(mixed_csv(140'000)));
    write(at("mixed_utf8.csv"), mixed_csv(30'000).toUtf8());
    {
        QString t = QStringLiteral("年,月,日,金額,摘要\r\n");
        // Month and day stay within 12 and 28, so each combination is a real date. Multiples of 7
        // are negative, the others ten times the index: rows 0, 1 and 7 give -1, 10 and -8, and no
        // amount is zero.
        for (int i = 0; i < 300; ++i)
            t += QStringLiteral("2025,%1,%2,%3,店%4\r\n").arg(1 + i % 12).arg(1 + i % 28).arg(i % 7 == 0 ? -(i + 1) : i * 10).arg(i % 9);
        t += QStringLiteral("集計,,,12345,\r\n備考,,,,\r\n");
        write(at("ymd.csv"), orvane::cp932::encode(t));
    }
    // For generators that write the file themselves and so do not pass through write; it keeps an
    // existing file in the same way.
    auto missing = [&](const char* name) { return !QFileInfo::exists(at(name)); };
    if (missing("bench.csv")) bench::write_statement_csv(at("bench.csv"), 100'000);
#ifdef ORVANE_HAVE_XLSXWRITER
    if (missing("bench.xlsx")) bench::write_statement_xlsx(at("bench.xlsx"), 100'000);
    if (missing("bench_shared.xlsx")) bench::write_statement_xlsx(at("bench_shared.xlsx"), 20'000, true);
    if (missing("stored.xlsx")) {
        lxw_workbook* wb = workbook_new(at("stored.xlsx").toUtf8().constData());
        lxw_format* date = workbook_add_format(wb);
        // A workbook stores a date as a plain number, and only the number format of its cell marks
        // it as a date.
        format_set_num_format(date, "yyyy/mm/dd");
        // The sheets hold the same rows and differ in name. Two names carry a year and month and
        // the middle one does not; the selected_sheets and sheet_dates of the cases below refer to
        // these exact names.
        for (const char* sheet : {"2025年4月", "集計", "2025年6月"}) {
            lxw_worksheet* ws = workbook_add_worksheet(wb, sheet);
            for (size_t r = 0; r < small.size(); ++r)
                for (int c = 0; c < 5; ++c) {
                    const QString& v = small[r][size_t(c)];
                    bool num = false;
                    const double d = v.toDouble(&num);
                    // Only the padded slash form becomes a date cell. The era date, the hyphen
                    // date and the ditto mark stay text, so one column mixes both kinds of cell.
                    if (r > 0 && c == 0 && QDate::fromString(v, "yyyy/MM/dd").isValid()) {
                        const QDate q = QDate::fromString(v, "yyyy/MM/dd");
                        lxw_datetime dt{q.year(), q.month(), q.day(), 0, 0, 0};
                        // Rows after index 6 move down by two, leaving a gap inside the data:
                        // index 6 stays at worksheet row 6, index 7 lands on 9, and rows 7 and 8
                        // are never written.
                        worksheet_write_datetime(ws, lxw_row_t(r + (r > 6 ? 2 : 0)), lxw_col_t(c), &dt, date);
                    } else if (num && r > 0) {
                        worksheet_write_number(ws, lxw_row_t(r + (r > 6 ? 2 : 0)), lxw_col_t(c), d, nullptr);
                    } else if (!v.isEmpty()) {
                        worksheet_write_string(ws, lxw_row_t(r + (r > 6 ? 2 : 0)), lxw_col_t(c), v.toUtf8().constData(), nullptr);
                    }
                }
        }
        // libxlsxwriter writes the file here and frees the workbook with its sheets and formats,
        // so none of them may be used afterwards.
        workbook_close(wb);
    }
#endif
    {
        QString t = QStringLiteral("日付,入金,出金,摘要,残高\r\n");
        for (int i = 0; i < 100'000; ++i) {
            const bench::StatementRow r = bench::statement_row(i);
            // The row number makes each description unique, so nothing the importer remembers
            // about an earlier description can serve a later row. The fields are joined without
            // quoting and must therefore hold no comma, quote or line break.
            t += r.date + u',' + r.deposit + u',' + r.withdrawal + u',' + r.description + QStringLiteral(" #%1").arg(i) + u',' + r.balance +
                 QStringLiteral("\r\n");
        }
        write(at("bench_distinct.csv"), orvane::cp932::encode(t));
    }
    if (big && missing("road.csv")) bench::write_statement_csv(at("road.csv"), 1'000'000);

    // ---- patterns
    std::vector<Case> cases;
    auto rules = [](const QString& db) { add_rules(db); };
    // Replaces the client that the loop has just created with the benches' own rules database,
    // hence the removal first.
    auto bench_rules = [](const QString& db) {
        QFile::remove(db);
        bench::make_rules_db(db, 1'000);
    };
    for (const char* f : {"stored.csv", "stored_bom.csv", "stored_lf.csv", "stored_cr.csv", "stored_noeol.csv",
                          "stored_tab.txt", "stored_semi.csv", "stored.xlsx"})
        cases.push_back({U("bank ") + U(f), at(f), bank(1), rules});
    {
        // With abs_amount off, the △200, -2000 and -330 rows of the small statement test how
        // signed amounts are stored.
        PatternMap pm = bank(2);
        pm.pattern.abs_amount = false;
        cases.push_back({U("bank signed"), at("stored.csv"), pm, rules});
        cases.push_back({U("bank signed mixed"), at("mixed.csv"), pm, rules});
        // The file has one heading line, so two header rows also take in the first entry; the two
        // footer rows are the ditto entry and the total.
        pm.pattern.footer_rows = 2;
        pm.pattern.header_rows = 2;
        cases.push_back({U("bank header and footer"), at("stored.csv"), pm, rules});
    }
    {
        PatternMap pm = bank(3);
        pm.pattern.col_map = {{1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};  // the date column found by its cells
        cases.push_back({U("bank detected date"), at("stored.csv"), pm, rules});
        cases.push_back({U("bank detected date xlsx"), at("stored.xlsx"), pm, rules});
        // Leaves out the first sheet, so the import may not simply begin with the sheet it finds
        // first.
        pm.selected_sheets = {U("集計"), U("2025年6月")};
        cases.push_back({U("bank two sheets"), at("stored.xlsx"), pm, rules});
    }
    {
        PatternMap pm;
        pm.pattern.id = 4;
        pm.pattern.header_rows = 3;
        pm.pattern.col_map = {{0, "date"}, {1, "tekiyo"}, {2, "tekiyo2"}, {3, "tekiyo3"}, {4, "syukin"}};
        pm.pattern.syukin_kari_kanjo = U("消耗品費");
        pm.pattern.syukin_kasi_kanjo = U("未払金");
        cases.push_back({U("card"), at("card.csv"), pm, rules});
        // The role map stays in the pattern beside the line configuration, so this case also shows
        // which of the two the import goes by.
        pm.pattern.line_configs = {config({{"date_cols", {0}}, {"amount_col", 4}, {"tekiyo_cols", {1, 2}},
                                           {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入"}, {"kasi_kanjo", "未払金"}})};
        cases.push_back({U("card line config"), at("card.csv"), pm, rules});
    }
    {
        PatternMap pm = bank(5);
        pm.pattern.compound_rules = {card_rule()};
        // Replaces the balance role that bank gave this column; in mixed.csv it holds the small
        // amounts that the column rule reads.
        pm.pattern.col_map[4] = U("kingaku");
        cases.push_back({U("roles compound column rule"), at("mixed.csv"), pm, [](const QString& db) {
                             add_rules(db);
                             add_column_rule(db);
                         }});
        cases.push_back({U("roles compound utf8"), at("mixed_utf8.csv"), pm, rules});
        pm.pattern.shiwake_type = U("compound");
        cases.push_back({U("roles compound type"), at("mixed.csv"), pm, [](const QString& db) {
                             add_rules(db);
                             add_column_rule(db);
                         }});
    }
    {
        PatternMap pm;
        pm.pattern.id = 6;
        pm.pattern.compound_rules = {card_rule()};
        // The first configuration reads withdrawals and the second deposits, keeping their sign.
        // Column 4 is listed under both text keys of the second, so one cell is used for two
        // fields.
        pm.pattern.line_configs = {
            config({{"date_cols", {0}}, {"amount_col", 2}, {"tekiyo_cols", {3}}, {"kari_kanjo", ""}, {"kasi_kanjo", "普通預金"}}),
            config({{"date_cols", {0}}, {"amount_col", 1}, {"tekiyo_cols", {3, 4}}, {"tekiyo2_cols", {4}},
                    {"kari_kanjo", "普通預金"}, {"kasi_kanjo", ""}, {"amount_abs", false}}),
        };
        cases.push_back({U("line configs"), at("mixed.csv"), pm, rules});
        cases.push_back({U("line configs small"), at("stored.csv"), pm, rules});
        // The last three lines of this file are the total, the empty line and the line of commas.
        pm.pattern.footer_rows = 3;
        cases.push_back({U("line configs footer"), at("stored_noeol.csv"), pm, rules});
    }
    {
        PatternMap pm;
        pm.pattern.id = 7;
        // The date is put together from three columns. With skip_empty_amount off, the closing 備考
        // line, which has no amount, tests what becomes of such a row.
        pm.pattern.line_configs = {config({{"date_cols", {0, 1, 2}}, {"amount_col", 3}, {"tekiyo_cols", {4}},
                                           {"kari_kanjo", "雑費"}, {"kasi_kanjo", "現金"}, {"skip_empty_amount", false}})};
        cases.push_back({U("three date columns"), at("ymd.csv"), pm, rules});
        PatternMap roles;
        roles.pattern.id = 8;
        roles.pattern.col_map = {{0, "date"}, {1, "date"}, {2, "date"}, {3, "kingaku"}, {4, "tekiyo"}};
        roles.pattern.nyukin_kari_kanjo = U("現金");
        roles.pattern.syukin_kasi_kanjo = U("現金");
        // One footer row covers the 備考 line and leaves the 集計 line with its 12345 and no date in
        // front of the importer.
        roles.pattern.footer_rows = 1;
        cases.push_back({U("single column"), at("ymd.csv"), roles, rules});
    }
    {
        PatternMap pm;
        pm.pattern.id = 9;
        pm.pattern.shiwake_type = U("aggregate_compound");
        // No column has the date role here; a date is supplied for the 集計 sheet alone, through
        // sheet_dates.
        pm.pattern.col_map = {{3, "tekiyo"}, {0, "tekiyo2"}};
        pm.pattern.amount_col = 2;
        pm.pattern.credit_kanjo = U("未払金");
        pm.pattern.default_kari_kanjo = U("消耗品費");
        pm.sheet_dates = {{U("集計"), U("2025/05/20")}};
        cases.push_back({U("aggregate xlsx"), at("stored.xlsx"), pm, rules});
        cases.push_back({U("aggregate csv"), at("mixed.csv"), pm, rules});
        pm.selected_sheets = {U("2025年4月"), U("2025年6月")};
        cases.push_back({U("aggregate selected"), at("stored.xlsx"), pm, rules});
    }
    {
        PatternMap pm = bank(10);
        // The date column is still mapped, but the source of the date is switched: two sheet names
        // contain a month, and 集計 gets its date from sheet_dates.
        pm.pattern.date_source = U("sheet_name");
        pm.sheet_dates = {{U("集計"), U("2025/05/20")}};
        cases.push_back({U("sheet dates"), at("stored.xlsx"), pm, rules});
        pm.pattern.date_source = U("manual");
        // This day lies outside April, where the file's own dates fall, so a stored line shows at
        // once which of the two was used.
        pm.manual_date = U("2025/03/31");
        cases.push_back({U("manual date"), at("stored.csv"), pm, rules});
    }
    cases.push_back({U("bench csv"), at("bench.csv"), bench::statement_pattern(), bench_rules});
    cases.push_back({U("bench distinct"), at("bench_distinct.csv"), bench::statement_pattern(), bench_rules});
#ifdef ORVANE_HAVE_XLSXWRITER
    cases.push_back({U("bench xlsx"), at("bench.xlsx"), bench::statement_pattern(), bench_rules});
    cases.push_back({U("bench shared xlsx"), at("bench_shared.xlsx"), bench::statement_pattern(), bench_rules});
#endif
    if (big) cases.push_back({U("road"), at("road.csv"), bench::statement_pattern(), bench_rules});
    if (!banks.isEmpty()) {
        auto bank_file = [&](const char* name) { return QDir(banks).filePath(U(name)); };
        // Unlike the bank patterns, this one names both accounts on the nyukin side and nothing on
        // the syukin side.
        PatternMap card;
        card.pattern.id = 24;
        card.pattern.pat_type = U("credit");
        card.pattern.col_map = {{0, "date"}, {1, "tekiyo"}, {4, "kingaku"}};
        card.pattern.abs_amount = false;
        card.pattern.nyukin_kari_kanjo = U("消耗品費");
        card.pattern.nyukin_kasi_kanjo = U("未払金");
        card.pattern.nyukin_kasi_hojo = U("楽天カード");
        card.fiscal_first = QDate(2019, 4, 1);
        card.fiscal_last = QDate(2020, 3, 31);
        const std::pair<const char*, PatternMap> downloads[] = {
            {"ja_bank.csv", download(21, {{2, "date"}, {4, "syukin"}, {5, "nyukin"}, {6, "tekiyo2"}, {7, "zandaka"}, {8, "tekiyo"}},
                                     "JAバンク", 2025)},
            {"rakuten_bank.csv", download(22, {{0, "date"}, {1, "kingaku"}, {2, "zandaka"}, {3, "tekiyo"}}, "楽天銀行", 2023)},
            {"sumishin_net_bank.csv",
             download(23, {{0, "date"}, {1, "tekiyo"}, {2, "syukin"}, {3, "nyukin"}, {4, "zandaka"}, {5, "biko"}}, "住信SBI", 2023)},
            {"rakuten_card.csv", card},
        };
        for (const auto& [name, pm] : downloads) {
            // A download that is not in the folder is passed over without a message, so compare
            // two builds with the same set of files.
            if (!QFileInfo::exists(bank_file(name))) continue;
            cases.push_back({U("download ") + U(name), bank_file(name), pm, rules});
            cases.push_back({U("download configs ") + U(name), bank_file(name), as_configs(pm), rules});
        }
    }

    for (const Case& c : cases) {
        const QString db = dir.filePath(QStringLiteral("client.db"));
        // The cases share one file name, so each has to start by deleting the client before it.
        // The journal goes too: SQLite could take a leftover one for an interrupted transaction
        // and play it back into the new database.
        QFile::remove(db);
        QFile::remove(db + QStringLiteral("-journal"));
        orvane::init_db(db);
        c.setup(db);
        ImportWorker worker(c.file, c.pattern, db, c.pattern.pattern.id);
        // Has to be set before run; the results then arrive through stored instead of finished,
        // which is why both signals fill the same variable.
        if (as_converted) worker.store_as_converted();
        std::optional<ImportResult> result;
        QString error;
        // The lambdas have no receiver object, so they are called directly while run is working on
        // this thread; result and error are filled when it returns, without an event loop.
        QObject::connect(&worker, &ImportWorker::finished, [&](const ImportResult& r) { result = r; });
        QObject::connect(&worker, &ImportWorker::stored, [&](const ImportResult& r, qint64) { result = r; });
        QObject::connect(&worker, &ImportWorker::error, [&](const QString& e) { error = e; });
        worker.run();
        std::printf("== %s\n", qPrintable(c.name));
        if (!result) {
            // Only the first line of the message is printed, and the remaining steps are skipped
            // because there is no result to store or dump.
            std::printf("error|%s\n", qPrintable(error.section(u'\n', 0, 0)));
            continue;
        }
        // With as_converted the worker has stored the lines already, and saving here would store
        // them a second time.
        if (!as_converted) ImportSaver(db).save(*result, c.pattern.pattern.id);
        // The second import of the same file finds the first.
        const auto earlier =
            find_earlier_import(db, result->sha256, result->data_sha256, c.pattern.pattern.id, result->value_sha256);
        std::printf("%s\nearlier|%d\n", qPrintable(dump_case(db, *result)), earlier ? 1 : 0);
        // Comes after the case's own dump and works on a copy, so the client shown above is not
        // affected by the exports.
        if (writers) std::printf("%s\n", qPrintable(dump_writers(db, dir.path())));
        // Output sent to a file is buffered in blocks; flushing after each case keeps the finished
        // ones if a later case crashes.
        std::fflush(stdout);
    }
    return 0;
}
