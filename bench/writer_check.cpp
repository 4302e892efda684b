// What the package writer and the receipt writer write, dumped for comparing
// two builds byte for byte. Seeded clients of every kind of line the writers
// meet (single, compound and aggregate entries of the package, with and
// without a header; receipts of one and two rates, returns, excluded and
// undecided ones; odd dates, amounts, texts and tax names; the client's tax
// master in three forms, an exempt client) are written under every
// configuration and selection, preview and plan and export alike, and for
// each run the result, the file's digest and text, and the lines left or
// marked are printed. Two builds that write the same give the same output.
//
//   writer_check folder [seeds=60]
#include "bench/bench_common.h"
#include "bench/check_clock.h"
#include "bench/receipt_fixture.h"
#include "orvane/core/db.h"
#include "orvane/core/export_period.h"
#include "orvane/core/settings.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/package_writer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <optional>
#include <random>

using orvane::sql::Database;

namespace {

using bench::FixedClock;

QString U(const char* s) { return QString::fromUtf8(s); }

// Every seeded choice comes from this one generator, reduced with a plain modulo. The standard
// fixes the sequence of mt19937_64 but leaves the algorithm of its distributions to the library,
// so std::uniform_int_distribution could give other numbers for the same seed. Adding, removing or
// moving a draw changes all the data that follows it for that seed.
class Rng {
public:
    explicit Rng(quint64 seed) : g_(seed) {}
    // Gives 0 to n - 1. For n of 1 or less it returns 0 without drawing, so such a call does not
    // advance the generator.
    int below(int n) { return n <= 1 ? 0 : int(g_() % quint64(n)); }
    // below(100) is 0 to 99, so 0 percent never holds and 100 always does; one number is drawn
    // either way.
    bool chance(int percent) { return below(100) < percent; }
    template <class T, size_t N>
    const T& pick(const T (&a)[N]) { return a[below(int(N))]; }

private:
    std::mt19937_64 g_;
};

void print(const QString& s) {
    const QByteArray b = s.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fputc('\n', stdout);
}

// The first 16 hex digits are 64 bits of the SHA-256, short enough for a printed line and still
// enough to tell two outputs apart.
QString digest(const QByteArray& b) {
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex().left(16));
}

// The file: its digest and size, and its text (cp932 decoded) line by line.
void print_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // An absent file gets its own line, distinct from an empty one, which prints a size of 0
        // and a digest.
        print(QStringLiteral("file|none"));
        return;
    }
    const QByteArray b = f.readAll();
    print(QStringLiteral("file|%1|%2").arg(b.size()).arg(digest(b)));
    // Bytes that do not decode leave only the marker as text; the size and digest above still
    // cover them as they are.
    const QString text = orvane::cp932::decode_strict(b).value_or(QStringLiteral("<not cp932>"));
    // Only CR LF ends a line here, so a lone line feed inside a description stays within its
    // piece. A file that ends in CR LF gives one last empty piece, which is counted and printed
    // too.
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // Of a long file only the count and the first 20 lines are shown. A difference further down
    // still shows in the digest, though not where it is.
    if (lines.size() > 300) {
        print(QStringLiteral("lines|%1").arg(lines.size()));
        for (const QString& l : lines.mid(0, 20)) print(QStringLiteral("> ") + l);
        return;
    }
    for (const QString& l : lines) print(QStringLiteral("> ") + l);
}

// Up to 300 ids are listed in full; a longer list becomes its count and the digest of the
// comma-joined text. Order matters in both forms, so the same ids written in another order compare
// as different.
QString joined(const QList<qint64>& ids) {
    QStringList s;
    for (qint64 id : ids) s << QString::number(id);
    const QString all = s.join(u',');
    return ids.size() > 300 ? QStringLiteral("%1 ids %2").arg(ids.size()).arg(digest(all.toUtf8())) : all;
}

// The stored rows of a table as one digest, and their count.
QString table_state(const QString& db, const char* sql) {
    // The digest depends on row order, so the statement passed in has to carry an ORDER BY, as
    // kLinesState and kReceiptState do.
    auto con = Database::open(db, orvane::sql::OpenMode::ReadOnly);
    auto st = con.prepare(QString::fromUtf8(sql));
    QByteArray all;
    int n = 0;
    while (st.step()) {
        // The bar after each value and the line feed after each row keep shifted values apart:
        // "ab", "c" and "a", "bc" give different bytes.
        for (int i = 0; i < st.column_count(); ++i) all += st.value(i).toString().toUtf8() + '|';
        all += '\n';
        ++n;
    }
    return QStringLiteral("%1 rows %2").arg(n).arg(digest(all));
}

// ---- the client: tax master and filing method

const char* const kZeiInternal[] = {"対象外", "課税仕入", "課税仕入8", "課税仕入軽", "非課仕入", "課税売上",
                                    "課税売上8", "課税売上軽", "非課売上", "輸出売上", "不課税"};
const char* const kZeiYayoi[] = {"対象外",        "課対仕入込10%", "課対仕入込軽減8%", "課税売上込10%",
                                 "課税売上込軽減8%", "非課売上",      "不課税",          "課税売上10%"};

// master picks what mst_zei holds: 0 nothing, 1 the names of kZeiInternal, 2 those of kZeiYayoi.
// The tables come from init_db, so this runs on a client that has already been created.
void set_client(const QString& db, int master, bool exempt) {
    auto con = Database::open(db);
    // Clears whatever rows the new client came with; without this master 0 would not be an empty
    // table and the other two could hold extra names.
    con.exec(QStringLiteral("DELETE FROM mst_zei"));
    if (master == 1)
        for (const char* n : kZeiInternal) con.execute("INSERT INTO mst_zei(zei_kubun, short_name, is_valid) VALUES(?, ?, 1)", {U(n), U(n)});
    if (master == 2)
        for (const char* n : kZeiYayoi) con.execute("INSERT INTO mst_zei(zei_kubun, short_name, is_valid) VALUES(?, ?, 1)", {U(n), U(n)});
    if (!con.has_table(QStringLiteral("client_settings")))
        con.exec(QStringLiteral("CREATE TABLE client_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '')"));
    con.execute("INSERT OR REPLACE INTO client_settings(key, value) VALUES('zei_shinkoku', ?)",
                {exempt ? U("免税事業者") : U("原則課税")});
}

// ---- seeded texts

const char* const kDates[] = {"2025/04/01", "2025/04/15", "2025/4/2", "2025-04-03", "20250405", "2025/05/31",
                              "2025/04/01", "2025/04/15", "2025/04/01", "2024/12/31", "2026/01/05", "",
                              " 2025/04/20 ", "R7.4.25", "5月分", "2025/13/01", "20251301"};
// Besides plain names there are an empty and a blank one, quotes and a comma that CSV has to
// escape, and a wave dash and yen sign, whose cp932 mapping differs between converters.
const char* const kAccounts[] = {"支払手数料", "普通預金", "消耗品費", "未払金", "売上高", "地代家賃", "事業主貸",
                                 "仮払金", "", " ", "\"引用\"科目", "科目, カンマ", "〜波ダッシュ", "¥円記号"};
const char* const kHojo[] = {"", "", "", "みどり銀行", "本店", "\"補助\""};
// Names from both master lists are mixed with an empty one, a padded one and some that neither
// list holds, so under each master some lines name a tax the client does not have.
const char* const kZei[] = {"対象外", "課税仕入", "課税仕入8", "課税仕入軽", "非課仕入", "課税売上", "課税売上8",
                            "課税売上軽", "非課売上", "輸出売上", "不課税", "", " 課税仕入 ", "課対仕入込10%",
                            "課対仕入込10%適格", "課対仕入10%区分80%", "課税売上10%", "共対仕入", "独自区分"};
const char* const kTekiyo[] = {"", "", "振込手数料", "ﾌﾘｺﾐ ｶ)ﾃｽﾄ", "  空白つき  ", "\"引用\" と, カンマ",
                               "改行\n二行目", "絵文字😀", "〜￥¥—",
                               "とても長い摘要とても長い摘要とても長い摘要とても長い摘要とても長い摘要とても長い摘要とても長い摘要"};
// Repeats are weights: six of the ten are "ok". Lines draw from here only 15 times in 100 and are
// "ok" otherwise, so about 94 in 100 end up "ok".
const char* const kStatus[] = {"ok", "ok", "ok", "ok", "ok", "ok", "unconv", "trash", "manual", ""};
const char* const kBumon[] = {"", "", "", "本社", "支店"};
const char* const kSheets[] = {"", "4月", "5月"};

// ---- the package

double package_amount(Rng& r) {
    // Each of the six special cases comes up once in twelve; the other half of the draws are whole
    // amounts from 1 to 200,000.
    switch (r.below(12)) {
    case 0: return 0;
    case 1: return -double(1 + r.below(5000));
    case 2: return 0.4;
    case 3: return 1100.5;
    case 4: return 1000;
    case 5: return 1100;
    default: return double(1 + r.below(200000));
    }
}

// One conv_shiwake row before it is bound. The sign of rule tells the kind of entry: 0 a single
// line, positive a compound entry, negative an aggregate one, whose header has line_no 0. The k
// fields go to the kari columns and the s fields to the kasi columns.
struct PackageLine {
    qint64 hist = 1, row = 0, rule = 0;
    int line_no = 0;
    QString date, kk, kh, kz, sk, sh, sz, t1, t2, t3, status = U("ok"), kb, sb, sheet;
    double kingaku = 0;
    int output_flg = 0;
    bool null_amount = false;
};

// All lines are built in memory first, entry by entry, then shuffled and inserted in one
// transaction. row moves on after every entry, so two entries never start on the same row, apart
// from the second-sheet entry placed there on purpose.
void fill_package(const QString& db, Rng& r, int entries) {
    QList<PackageLine> lines;
    qint64 row = 0;
    int compound_id = 1;
    for (int e = 0; e < entries; ++e) {
        const qint64 hist = 1 + r.below(3);
        const QString sheet = U(r.pick(kSheets));
        const QString date = U(r.pick(kDates));
        // Draws one random line of the current entry. History id, sheet and row are shared by the
        // entry; the date is too, except that one line in ten draws again and may fall on another
        // day. Callers then overwrite what their kind of entry needs.
        auto line = [&]() {
            PackageLine l;
            l.hist = hist;
            l.row = row;
            l.sheet = sheet;
            l.date = r.chance(90) ? date : U(r.pick(kDates));
            l.kk = U(r.pick(kAccounts));
            l.kh = U(r.pick(kHojo));
            l.kz = U(r.pick(kZei));
            l.sk = U(r.pick(kAccounts));
            l.sh = U(r.pick(kHojo));
            l.sz = U(r.pick(kZei));
            l.t1 = U(r.pick(kTekiyo));
            l.t2 = r.chance(30) ? U(r.pick(kTekiyo)) : QString();
            l.t3 = r.chance(15) ? U(r.pick(kTekiyo)) : QString();
            l.status = r.chance(85) ? U("ok") : U(r.pick(kStatus));
            l.kb = U(r.pick(kBumon));
            l.sb = U(r.pick(kBumon));
            l.kingaku = package_amount(r);
            l.output_flg = r.chance(5) ? 1 : 0;
            // The flag only changes what is bound, NULL in place of the amount. kingaku keeps its
            // value, so an aggregate header's total still includes the amount of a line stored as
            // NULL.
            l.null_amount = r.chance(2);
            return l;
        };
        // Out of ten, 0 to 4 make a single line, 5 to 7 a compound entry, 8 and 9 an aggregate
        // one.
        const int kind = r.below(10);
        if (kind < 5) {  // a single line
            lines << line();
        } else if (kind < 8) {  // a compound entry of a rule: one row, one to four lines
            // Three times in ten the id is drawn from 1 up to the current one, so entries on
            // different rows can share a rule.
            const qint64 rule = r.chance(70) ? compound_id : 1 + r.below(compound_id);
            ++compound_id;
            const int n = 1 + r.below(4);
            const double amount = double(100 + r.below(50000));
            for (int k = 0; k < n; ++k) {
                PackageLine l = line();
                // One line in ten carries the next rule id and so drops out of its entry, leaving
                // the others without it.
                l.rule = r.chance(90) ? rule : rule + 1;
                l.line_no = k;
                if (r.chance(80)) {
                    // Balanced: debit lines against one credit line of their sum.
                    l.kingaku = k + 1 == n && n > 1 ? amount * (n - 1) : amount;
                    if (n > 1 && k + 1 < n) l.sk.clear();
                    if (n > 1 && k + 1 == n) l.kk.clear();
                }
                lines << l;
            }
            // A second sheet's entry at the same row, now and then.
            if (r.chance(20)) {
                for (int k = 0; k < 2; ++k) {
                    PackageLine l = line();
                    // History id, row and rule are those of the entry above, so only the sheet
                    // name separates the two. An entry without a sheet name gets a neighbour on
                    // 4月.
                    l.sheet = sheet == u"4月" ? U("5月") : U("4月");
                    l.rule = rule;
                    l.line_no = k;
                    l.kingaku = amount;
                    (k == 0 ? l.sk : l.kk).clear();
                    lines << l;
                }
            }
        } else {  // an aggregate entry of one sheet, mostly with its header
            // Only four ids, -1 to -4, so aggregate entries often share one and are told apart by
            // history id, row or sheet.
            const qint64 rule = -(1 + r.below(4));
            const bool header = r.chance(85);
            const int n = 1 + r.below(5);
            double total = 0;
            QList<PackageLine> debits;
            for (int k = 0; k < n; ++k) {
                PackageLine l = line();
                l.rule = rule;
                l.line_no = k + 1;
                // The debits sit on successive rows, unlike a compound entry, whose lines all
                // share one row.
                l.row = row + k;
                if (r.chance(80)) l.sk.clear();
                total += l.kingaku;
                debits << l;
            }
            if (header) {
                // The header is drawn after the debits because it needs their total, but takes the
                // first debit's row, since row has not moved yet.
                PackageLine h = line();
                h.rule = rule;
                h.line_no = 0;
                h.kk.clear();
                // One header in ten says 0 whatever its debits add up to. Otherwise the total
                // counts every debit, also those whose status is not "ok".
                h.kingaku = r.chance(10) ? 0 : total;
                h.status = r.chance(90) ? U("ok") : U(r.pick(kStatus));
                lines << h;
            }
            lines << debits;
            // Steps over the rows the debits used. From row 7 with three debits, rows 7 to 9 are
            // taken, this gives 10 and the increment below starts the next entry at 11.
            row += n;
        }
        ++row;
    }
    auto con = Database::open(db);
    orvane::sql::Transaction tx(con);
    auto st = con.prepare(QStringLiteral(
        "INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, shi_date,"
        " kari_kanjo_name, kari_hojo_name, kari_zei_kubun, kasi_kanjo_name, kasi_hojo_name, kasi_zei_kubun, kingaku,"
        " tekiyo, tekiyo2, tekiyo3, status, output_flg, kari_bumon_name, kasi_bumon_name, source_sheet)"
        " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    // Stored in an order other than the file's, so the writer sorts.
    std::vector<int> order(size_t(lines.size()));
    for (size_t k = 0; k < order.size(); ++k) order[k] = int(k);
    // A Fisher-Yates shuffle written out, because the standard does not fix how std::shuffle uses
    // its generator. The draw covers 0 to k - 1, so a line may stay in place; lists of no or one
    // line skip the loop.
    for (size_t k = order.size(); k > 1; --k) std::swap(order[k - 1], order[size_t(r.below(int(k)))]);
    for (int k : order) {
        const PackageLine& l = lines[k];
        st.bind_all({l.hist, l.row, l.rule, l.line_no, l.date, l.kk, l.kh, l.kz, l.sk, l.sh, l.sz,
                     l.null_amount ? QVariant() : QVariant(l.kingaku), l.t1, l.t2, l.t3, l.status, l.output_flg, l.kb,
                     l.sb, l.sheet});
        st.run();
        st.reset();
    }
    tx.commit();
}

const char* const kLinesState = "SELECT id, output_flg FROM conv_shiwake ORDER BY id";

void print_package_result(const tabrel::ExportResult& r) {
    print(QStringLiteral("result|rows %1|entries %2|skipped %3|amount %4")
              .arg(r.total_rows).arg(r.shiwake_count).arg(r.skipped_count).arg(r.total_amount));
    for (const QString& w : r.warnings) print(QStringLiteral("warning|") + w);
}

// April is the yardstick whatever range the filter itself had, so an unrestricted run shows how
// many dates an April run would find outside. An invalid first date prints as empty text.
void print_filter(const orvane::DateFilter& f) {
    const auto out = f.written.outside(orvane::DateRange{QDate(2025, 4, 1), QDate(2025, 4, 30)});
    print(QStringLiteral("dates|written %1|left out %2|outside april %3 from %4")
              .arg(f.written.total()).arg(f.left_out).arg(out.count).arg(out.first.toString(Qt::ISODate)));
}

template <class F>
void guarded(F&& f) {
    // An exception becomes a printed line, so failing alike counts as equal output and the
    // remaining runs go on. What the callable printed before throwing stays; the rest of it is
    // skipped, such as the filter line after a failed export.
    try {
        f();
    } catch (const std::exception& e) {
        print(QStringLiteral("error|") + QString::fromUtf8(e.what()));
    }
}

// Every configuration and selection over one client's lines.
void package_runs(const QString& dir, const QString& pristine, Rng& r) {
    // Both names are reused by every run. The working database is copied anew from the pristine
    // one, since an export may change the lines, and the output file is removed before each
    // export.
    const QString db = QDir(dir).filePath(QStringLiteral("run.db")), out = QDir(dir).filePath(QStringLiteral("out.csv"));
    struct Config {
        const char* name;
        QVariantMap map;
    };
    // A key left out falls to the exporter's own default: the last configuration numbers its slips
    // without giving a start and sets no hasu_type.
    const Config configs[] = {
        {"default", {}},
        {"zeinuki round numbered", {{"keiri_type", "zeinuki"}, {"hasu_type", "round"}, {"use_denno", true}, {"denno_start", 100}}},
        {"zeinuki ceil all statuses", {{"keiri_type", "zeinuki"}, {"hasu_type", "ceil"}, {"output_only_ok", false},
                                       {"bumon_name", U("本部")}, {"kessan_mode", U("本決")}}},
        {"zeinuki floor numbered all", {{"keiri_type", "zeinuki"}, {"use_denno", true}, {"output_only_ok", false},
                                        {"kessan_mode", U("中決")}}},
    };
    QList<qint64> some_ids;
    {
        auto con = Database::open(pristine, orvane::sql::OpenMode::ReadOnly);
        // The order ties each draw to the same id every time; in an unspecified order one seed
        // could select different lines.
        auto st = con.prepare(QStringLiteral("SELECT id FROM conv_shiwake ORDER BY id"));
        while (st.step())
            if (r.chance(30)) some_ids << st.integer(0);
    }
    struct Selection {
        const char* name;
        // No value means no restriction, which is not the same as an empty list. The ids are drawn
        // once per client, so all configurations are compared on the same selection.
        std::optional<QList<qint64>> hist, ids;
    };
    const Selection selections[] = {
        {"all", std::nullopt, std::nullopt},
        {"hist 1,3", QList<qint64>{1, 3}, std::nullopt},
        {"ids", std::nullopt, some_ids},
    };
    for (const Config& c : configs) {
        for (const Selection& s : selections) {
            print(QStringLiteral("-- package %1, %2").arg(U(c.name), U(s.name)));
            bench::fresh_copy(pristine, db);
            guarded([&] {
                // The preview is digested as UTF-8 before any cp932 conversion, so it can agree
                // between two builds while their files differ. Preview, plan and export share one
                // copy in this order, with a new exporter each time.
                const QString text = tabrel::YayoiCsvExporter(db, c.map).export_to_string(s.hist, s.ids);
                print(QStringLiteral("preview|%1|%2").arg(text.size()).arg(digest(text.toUtf8())));
            });
            guarded([&] {
                orvane::DateFilter probe;
                print_package_result(tabrel::YayoiCsvExporter(db, c.map).plan(s.hist, s.ids, &probe));
                print_filter(probe);
            });
            // Without this, an export that throws would leave the previous run's file to be
            // printed as its own.
            QFile::remove(out);
            guarded([&] { print_package_result(tabrel::YayoiCsvExporter(db, c.map).export_(out, s.hist, s.ids)); });
            print_file(out);
            print(QStringLiteral("left|") + table_state(db, kLinesState));
            // Only April's entries, the rest kept back.
            bench::fresh_copy(pristine, db);
            QFile::remove(out);
            guarded([&] {
                orvane::DateFilter april{orvane::DateRange{QDate(2025, 4, 1), QDate(2025, 4, 30)}};
                print_package_result(tabrel::YayoiCsvExporter(db, c.map).export_(out, s.hist, s.ids, &april));
                print_filter(april);
            });
            print_file(out);
            print(QStringLiteral("left|") + table_state(db, kLinesState));
        }
    }
}

// ---- receipts

double receipt_amount(Rng& r) {
    // Nine special cases take one draw in twenty each, the rest are 1 to 100,000, some with a half
    // added. 0.4, 0.5 and 1.5 separate the ways of rounding, and 1e16 lies above 2^53, where a
    // double no longer holds every whole number.
    switch (r.below(20)) {
    case 0: return 0;
    case 1: return -double(100 + r.below(5000));
    case 2: return 0.4;
    case 3: return 0.5;
    case 4: return 1.5;
    case 5: return 1000;
    case 6: return 1100;
    case 7: return 1640;
    case 8: return 1e16;
    default: return double(1 + r.below(100000)) + (r.chance(20) ? 0.5 : 0);
    }
}

// The days come in pairs around 1 October 2023 and 1 October 2026, so a rule that changes on
// either day is met on both sides of it.
const char* const kReceiptDates[] = {"2025-05-01", "2025/05/01", "2025-04-30", " 2025-05-01 ", "2025/5/1",
                                     "2023-09-30", "2023-10-01", "2026-09-30", "2026-10-01", "2029/10/01",
                                     "", "R7.4.25", "2025-04-01", "2025-04-15"};
// fill_receipts takes three quarters of its accounts from the first four entries by index, so
// those have to stay the ordinary ones.
const char* const kReceiptKanjo[] = {"消耗品費", "旅費交通費", "会議費", "接待交際費", "", " ", "未確定", " 未確定 ",
                                     "\"引用\"費", "仕入高"};
// One entry is the two before it joined by a full-width space, so a receipt's first text can
// already contain its second.
const char* const kReceiptTekiyo[] = {"", "", "さくら文具店", "事務用品", "さくら文具店　事務用品", " 会議 ", "打合せ弁当",
                                      "\"引用\", カンマ", "絵文字😀", "〜波",
                                      "とても長い摘要とても長い摘要とても長い摘要とても長い摘要とても長い摘要"};

void fill_receipts(const QString& db, Rng& r, int n) {
    auto con = Database::open(db);
    orvane::sql::Transaction tx(con);
    auto st = con.prepare(QStringLiteral(
        "INSERT INTO receipt(id, status, output_flg, exclude_flg, receipt_date, amount, kari_kanjo, kari_hojo, kari_zei,"
        " kasi_kanjo, kasi_hojo, kasi_zei, tekiyo, tekiyo2, invoice_no, qualified, amount_10, tax_10, amount_8, tax_8,"
        " updated_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,'2025-01-01 00:00:00')"));
    const char* statuses[] = {"confirmed", "confirmed", "confirmed", "confirmed", "analyzed", "exported"};
    std::vector<int> ids(static_cast<size_t>(n));
    // Ids 1 to n are given explicitly, each once, and only then shuffled. The receipt table must
    // therefore be empty, and receipt_runs can count on every id up to n being there.
    for (int k = 0; k < n; ++k) ids[size_t(k)] = 1 + k;
    for (size_t k = ids.size(); k > 1; --k) std::swap(ids[k - 1], ids[size_t(r.below(int(k)))]);
    for (int k = 0; k < n; ++k) {
        const double amount = receipt_amount(r);
        QVariant date = U(r.pick(kReceiptDates));
        if (r.chance(3)) date = QVariant();                 // NULL
        else if (r.chance(3)) date = QVariant(20250501);    // a number
        // These stay 0 for half of the receipts, the ones without a printed split.
        double a10 = 0, t10 = 0, a8 = 0, t8 = 0;
        switch (r.below(6)) {
        case 0: {  // two rates that add up
            // For 1000 this gives 333 at 8% and 667 at 10%, with taxes of 60 (667 / 11) and 24
            // (333 * 8 / 108), both rounded down. The 8% part is subtracted from the whole, so the
            // two always add up.
            const double whole = std::fabs(amount);
            a8 = std::floor(whole / 3);
            a10 = whole - a8;
            t10 = std::floor(a10 / 11);
            t8 = r.chance(50) ? std::floor(a8 * 8 / 108) : 0;
            // A return has its split negated half of the time; the taxes stay positive in both
            // cases.
            if (amount < 0 && r.chance(50)) a10 = -a10, a8 = -a8;
            break;
        }
        case 1:  // two rates that do not
            // These add up to 1540 whatever the receipt's own amount is.
            a10 = 1000, a8 = 540, t10 = 90, t8 = 40;
            break;
        case 2:  // one rate printed
            // Taken without its sign, so a return carries a negative amount beside a positive
            // split.
            a10 = std::fabs(amount), t10 = std::floor(a10 / 11);
            break;
        default: break;
        }
        // A braced list is evaluated from left to right, which fixes the order of the draws. A new
        // column needs its value at the matching place, and its draw shifts all later ones.
        st.bind_all({ids[size_t(k)], U(r.pick(statuses)), r.chance(5) ? 1 : 0, r.chance(6) ? 1 : 0, date,
                     r.chance(2) ? QVariant() : QVariant(amount),
                     r.chance(75) ? U(kReceiptKanjo[r.below(4)]) : U(r.pick(kReceiptKanjo)), U(r.pick(kHojo)),
                     U(r.pick(kZei)), r.chance(40) ? QString() : U(r.pick(kAccounts)), U(r.pick(kHojo)),
                     U(r.pick(kZei)), U(r.pick(kReceiptTekiyo)), U(r.pick(kReceiptTekiyo)),
                     r.chance(25) ? U("T1234567890123") : (r.chance(5) ? U(" ") : QString()), r.chance(30) ? 1 : 0,
                     a10, t10, a8, t8});
        st.run();
        st.reset();
    }
    tx.commit();
}

const char* const kReceiptState = "SELECT id, status, output_flg, updated_at FROM receipt ORDER BY id";

void print_receipt_result(const orvane::ExportResult& r) {
    print(QStringLiteral("result|rows %1|skipped %2|amount %3|ids %4")
              .arg(r.total_rows).arg(r.skipped).arg(r.total_amount).arg(joined(r.written_ids)));
    for (const QString& w : r.warnings) print(QStringLiteral("warning|") + w);
}

void receipt_runs(const QString& dir, const QString& pristine, Rng& r, int n) {
    const QString db = QDir(dir).filePath(QStringLiteral("run.db")), out = QDir(dir).filePath(QStringLiteral("out.csv"));
    const char* const configs[][2] = {{"zeikomi", "floor"}, {"zeinuki", "floor"}, {"zeinuki", "round"},
                                      {"zeinuki", "ceil"}, {"", ""}};
    // Ids 0 and n + 5 belong to no receipt, so each run by ids also shows what the exporter does
    // with unknown ones.
    QList<qint64> some_ids{0, qint64(n) + 5};
    for (int id = 1; id <= n; ++id)
        if (r.chance(25)) some_ids << id;
    for (const auto& c : configs) {
        orvane::SettingsMap settings;
        if (*c[0]) settings.set("keiri_type", U(c[0]));
        if (*c[1]) settings.set("hasu_type", U(c[1]));
        // The last pair is empty and passes a null pointer, so the exporter runs without any
        // settings map rather than with an empty one.
        const orvane::SettingsMap* config = *c[0] ? &settings : nullptr;
        struct Run {
            const char* name;
            std::optional<QList<qint64>> ids;
            bool mark;
        };
        const Run runs[] = {{"confirmed", std::nullopt, true},
                            {"ids", some_ids, true},
                            {"ids unmarked", some_ids, false},
                            {"empty ids", QList<qint64>{}, true}};
        for (const Run& run : runs) {
            print(QStringLiteral("-- receipts %1/%2, %3").arg(U(c[0]), U(c[1]), U(run.name)));
            bench::fresh_copy(pristine, db);
            guarded([&] {
                orvane::DateFilter probe;
                // Takes the place plan() has for the package: no path, no marking, and a filter
                // only to collect the dates. It shares the copy with the export that follows, so a
                // change it made would show in the marks.
                print_receipt_result(orvane::YayoiReceiptExporter(db, config).export_(QString(), run.ids, false, &probe));
                print_filter(probe);
            });
            QFile::remove(out);
            guarded([&] { print_receipt_result(orvane::YayoiReceiptExporter(db, config).export_(out, run.ids, run.mark)); });
            print_file(out);
            print(QStringLiteral("marks|") + table_state(db, kReceiptState));
            bench::fresh_copy(pristine, db);
            QFile::remove(out);
            guarded([&] {
                orvane::DateFilter april{orvane::DateRange{QDate(2025, 4, 1), QDate(2025, 4, 30)}};
                print_receipt_result(orvane::YayoiReceiptExporter(db, config).export_(out, run.ids, run.mark, &april));
                print_filter(april);
            });
            print_file(out);
            print(QStringLiteral("marks|") + table_state(db, kReceiptState));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: writer_check folder [seeds=60]\n");
        return 2;
    }
    FixedClock clock;
    // Set before the first client is created, so times read from this clock are the same in both
    // builds. The pointer stays in use, so the clock has to live until main returns.
    orvane::set_clock(&clock);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    const int seeds = bench::runs_from(argc, argv, 2, 60);
    const QString pristine = QDir(dir).filePath(QStringLiteral("client.db"));
    auto fresh_client = [&] {
        QFile::remove(pristine);
        // SQLite pairs a rollback journal with a database by name, so one left by an interrupted
        // run could be rolled back into the new file.
        QFile::remove(pristine + QStringLiteral("-journal"));
        orvane::init_db(pristine);
    };
    for (int s = 0; s < seeds; ++s) {
        const quint64 seed = 20261217 + quint64(s);
        // One generator serves both halves of a seed, so a draw added to the package part also
        // changes the receipts.
        Rng r(seed);
        const int master = s % 3;
        // Holds for s of 3, 10, 17 and so on, which meet masters 0, 1 and 2 in turn; fewer than 18
        // seeds do not reach an exempt client with master 2.
        const bool exempt = s % 7 == 3;
        print(QStringLiteral("== package seed %1, master %2%3").arg(seed).arg(master).arg(exempt ? ", exempt" : ""));
        fresh_client();
        set_client(pristine, master, exempt);
        fill_package(pristine, r, 20 + r.below(120));
        package_runs(dir, pristine, r);
        print(QStringLiteral("== receipts seed %1, master %2%3").arg(seed).arg(master).arg(exempt ? ", exempt" : ""));
        // The receipts get a client of their own with the same master and filing method, free of
        // the package's lines.
        fresh_client();
        set_client(pristine, master, exempt);
        const int n = 20 + r.below(150);
        fill_receipts(pristine, r, n);
        receipt_runs(dir, pristine, r, n);
        // Output to a file or pipe is buffered, so this keeps the finished seeds if a later one
        // ends the process.
        std::fflush(stdout);
    }
    print(QStringLiteral("== receipts of the bench"));
    // write_receipts_db calls init_db itself, so only the old files are removed here. No
    // set_client follows: this client keeps the tax master it was created with.
    QFile::remove(pristine);
    QFile::remove(pristine + QStringLiteral("-journal"));
    bench::write_receipts_db(pristine);
    {
        const QString db = QDir(dir).filePath(QStringLiteral("run.db")), out = QDir(dir).filePath(QStringLiteral("out.csv"));
        for (const char* keiri : {"zeikomi", "zeinuki"}) {
            orvane::SettingsMap settings;
            settings.set("keiri_type", U(keiri));
            settings.set("hasu_type", U("round"));
            bench::fresh_copy(pristine, db);
            QFile::remove(out);
            guarded([&] { print_receipt_result(orvane::YayoiReceiptExporter(db, &settings).export_(out)); });
            print_file(out);
            print(QStringLiteral("marks|") + table_state(db, kReceiptState));
        }
    }
    return 0;
}
