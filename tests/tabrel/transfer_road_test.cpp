// Transfers between two accounts of one client, each read by its own bank
// pattern (and a passbook of the main window): every movement between the
// two own accounts is written exactly once over all exports, whatever the
// order of the imports and the exports. A failing case names its seed:
// ORVANE_GEN_SEED=<seed> runs that case alone.
#include "orvane/core/bank_account.h"
#include "orvane/core/db.h"
#include "orvane/core/passbook.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/tabrel/package_writer.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/support/statement_import.h"
#include "tests/support/test_env.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using orvane::sql::Database;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// What a statement row says: its date, the amount in or out, its text.
struct Row {
    QDate date;
    qint64 in = 0, out = 0;
    QString text;
};

class TransferRoad : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("client.db");
        orvane::init_db(db).close();
        a = bank(U("Ａ銀行"), U("Ｂ銀行"));
        b = bank(U("Ｂ銀行"), U("Ａ銀行"));
    }
    // A bank pattern whose rules book ﾌﾘｶｴ either way on the other bank.
    tabrel::ImportPattern bank(const QString& own, const QString& other) {
        tabrel::ImportPattern p;
        p.name = own;
        p.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
        p.nyukin_kari_kanjo = p.syukin_kasi_kanjo = U("普通預金");
        p.nyukin_kari_hojo = p.syukin_kasi_hojo = own;
        p.nyukin_kasi_kanjo = U("仮受金");
        p.syukin_kari_kanjo = U("仮払金");
        tabrel::PatternRepository(db).save(p);
        for (const bool deposit : {true, false}) {
            tabrel::TekiyoRule r;
            r.name = U("振替");
            r.pat_sheet_id = p.id;
            r.keywords = {U("ﾌﾘｶｴ")};
            r.direction = deposit ? "nyukin" : "syukin";
            (deposit ? r.kasi_kanjo_name : r.kari_kanjo_name) = U("普通預金");
            (deposit ? r.kasi_hojo_name : r.kari_hojo_name) = other;
            tabrel::TekiyoRuleRepository(db).save(r);
        }
        return p;
    }
    // The rows stored by the pattern as 取込確定 stores them; the import's id.
    qint64 imported(const tabrel::ImportPattern& p, const QList<Row>& rows, const QString& name) {
        QString text = U("日付,入金,出金,摘要\r\n");
        for (const Row& r : rows)
            text += QString("%1,%2,%3,%4\r\n")
                        .arg(r.date.toString("yyyy/MM/dd"), r.in ? QString::number(r.in) : QString(),
                             r.out ? QString::number(r.out) : QString(), r.text);
        const QString file = write_file(name, orvane::cp932::encode(text));
        tabrel::PatternMap pm = tabrel::to_pattern_map(p);
        tabrel::ImportWorker worker(file, pm, db, p.id);
        std::optional<tabrel::ImportResult> out;
        QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const tabrel::ImportResult& r) { out = r; });
        worker.run();
        if (!out) {
            ADD_FAILURE() << "import failed";
            return 0;
        }
        EXPECT_TRUE(orvane::test::rows_add_up(*out, file));
        return tabrel::ImportSaver(db).save(*out, p.id);
    }
    tabrel::ExportResult write(const QString& name, const std::optional<QList<qint64>>& hist = std::nullopt) {
        return tabrel::YayoiCsvExporter(db).export_(path(name), hist);
    }
    // Fields E, F, K, L, I of every line of the files: debit, credit, amount.
    QStringList written(const QStringList& names) {
        QStringList out;
        for (const QString& n : names) {
            QFile f(path(n));
            if (!f.open(QIODevice::ReadOnly)) continue;
            for (const QString& line : orvane::cp932::decode_replace(f.readAll()).split("\r\n", Qt::SkipEmptyParts)) {
                const QStringList x = line.mid(1, line.size() - 2).split("\",\"");
                out << QStringList{x[4], x[5], x[10], x[11], x[8]}.join(' ');
            }
        }
        return out;
    }
    int remaining() { return orvane::connect(db).scalar("SELECT COUNT(*) FROM conv_shiwake").toInt(); }

    QString db;
    tabrel::ImportPattern a, b;
};

const QDate kDay(2025, 5, 10);
const QString kAtoB = U("普通預金 Ｂ銀行 普通預金 Ａ銀行 100000");

TEST_F(TransferRoad, TwoBankPatternsWriteATransferOnceInOneExportOrTwo) {
    const struct {
        int b_days;     // Ｂ's date after Ａ's
        int exports;    // 1: one of both imports; 2: Ａ's then Ｂ's; 3: Ｂ's then Ａ's
        int transfers;  // times the movement is written
    } cases[] = {{0, 1, 1}, {2, 2, 1}, {-3, 3, 1}, {3, 1, 1}, {4, 2, 2}, {-4, 1, 2}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("days %1, exports %2").arg(c.b_days).arg(c.exports).toStdString());
        const QDate day = kDay.addMonths(n);  // apart from the lines written before
        const qint64 ha = imported(a, {{day, 0, 100000, U("ﾌﾘｶｴ ﾋﾞｰ")}, {day, 0, 3300, U("ﾌﾞﾝｸﾞ")}}, "a.csv");
        const qint64 hb = imported(b, {{day.addDays(c.b_days), 100000, 0, U("ﾌﾘｶｴ ｴｰ")}}, "b.csv");
        const QString f1 = QString("p%1a.csv").arg(n), f2 = QString("p%1b.csv").arg(n++);
        int kept = 0;
        if (c.exports == 1) kept = write(f1).transfers;
        else if (c.exports == 2) kept = write(f1, QList<qint64>{ha}).transfers + write(f2, QList<qint64>{hb}).transfers;
        else kept = write(f1, QList<qint64>{hb}).transfers + write(f2, QList<qint64>{ha}).transfers;
        const QStringList lines = written({f1, f2});
        EXPECT_EQ(lines.count(kAtoB), c.transfers) << lines.join('|').toStdString();
        EXPECT_EQ(kept, 2 - c.transfers) << lines.join(QChar(0x7c)).toStdString();
        EXPECT_EQ(lines.size(), 1 + c.transfers);
        EXPECT_EQ(remaining(), 0);  // kept as written: the line left with the others
        if (c.exports == 2 && c.transfers == 1) EXPECT_FALSE(QFileInfo::exists(path(f2))) << "only the transfer";
    }
}

// A passbook of the main window and a bank pattern of the package: one
// movement, written by whichever road comes first.
TEST_F(TransferRoad, APassbookAndAPatternWriteATransferOnce) {
    orvane::BankAccount acc;
    acc.name = U("Ｂ銀行");
    acc.nyu_kari_hojo = acc.syu_kasi_hojo = U("Ｂ銀行");
    acc.id = orvane::BankAccountRepository(db).save(acc);
    for (bool package_first : {true, false}) {
        SCOPED_TRACE(package_first ? "package first" : "passbook first");
        const QDate day = kDay.addMonths(package_first ? 0 : 1);  // apart from the lines written before
        imported(a, {{day, 0, 100000, U("ﾌﾘｶｴ ﾋﾞｰ")}}, QString("a%1.csv").arg(package_first));
        orvane::PassbookRepository repo(db);
        const qint64 sid = repo.create_statement(acc.id, acc.name, {});
        repo.replace_lines(sid, acc.id,
                           {{{"txn_date", day.addDays(1).toString(Qt::ISODate)}, {"direction", "in"}, {"amount", 100000},
                             {"kari_kanjo", U("普通預金")}, {"kari_hojo", U("Ｂ銀行")}, {"kasi_kanjo", U("普通預金")},
                             {"kasi_hojo", U("Ａ銀行")}}});
        const QString pkg = QString("pkg%1.csv").arg(package_first), pb = QString("pb%1.csv").arg(package_first);
        int kept = 0;
        if (package_first) {
            kept += write(pkg).transfers;
            kept += orvane::export_statement(db, acc, sid, {}, path(pb)).transfers;
        } else {
            kept += orvane::export_statement(db, acc, sid, {}, path(pb)).transfers;
            kept += write(pkg).transfers;
        }
        EXPECT_EQ(kept, 1);
        EXPECT_EQ(written({pkg, pb}), QStringList{kAtoB});
        EXPECT_EQ(repo.get_statement(sid)->output_flg, 1);
    }
}

// Generated statements of both accounts: transfers either way with their
// sides up to 3 days apart, beside lines of equal amounts that are no
// transfer; imported in either order and exported at once or one import
// after the other, in either order.
TEST_F(TransferRoad, GeneratedStatementsWriteEveryTransferExactlyOnce) {
    const bool one = qEnvironmentVariableIsSet("ORVANE_GEN_SEED");
    const quint64 first = one ? qEnvironmentVariable("ORVANE_GEN_SEED").toULongLong() : 20250701;
    const int count = one ? 1 : 40;
    QStringList failing;
    for (quint64 seed = first; seed < first + quint64(count); ++seed) {
        std::mt19937_64 g(seed);
        const auto below = [&](int k) { return int(g() % quint64(k)); };
        const QString tag = QString::number(seed);
        // A client of its own: nothing written before.
        db = path("g" + tag + ".db");
        orvane::init_db(db).close();
        a = bank(U("Ａ銀行"), U("Ｂ銀行"));
        b = bank(U("Ｂ銀行"), U("Ａ銀行"));
        QList<Row> ra, rb;
        int ab = 0, ba = 0, others = 0;
        const qint64 amounts[] = {100000, 100000, 50000, 3300};
        for (int t = below(5); t > 0; --t) {
            const QDate d = kDay.addDays(below(20));
            const QDate other = d.addDays(below(7) - 3);
            const qint64 amount = amounts[below(4)];
            if (below(2)) {  // Ａ to Ｂ
                ra << Row{d, 0, amount, U("ﾌﾘｶｴ ﾋﾞｰ")};
                rb << Row{other, amount, 0, U("ﾌﾘｶｴ ｴｰ")};
                ++ab;
            } else {
                rb << Row{d, 0, amount, U("ﾌﾘｶｴ ｴｰ")};
                ra << Row{other, amount, 0, U("ﾌﾘｶｴ ﾋﾞｰ")};
                ++ba;
            }
            // An equal amount on the same day that is no transfer.
            if (below(2)) {
                const bool in = below(2);
                (below(2) ? ra : rb) << Row{d, in ? amount : 0, in ? 0 : amount, in ? U("ｳﾘｱｹﾞ") : U("ｶｲﾋ")};
                ++others;
            }
        }
        for (int k = below(3); k > 0; --k, ++others) (below(2) ? ra : rb) << Row{kDay.addDays(below(20)), 0, 1100, U("ﾃｽｳﾘｮｳ")};
        if (ra.isEmpty() && rb.isEmpty()) continue;
        const auto by_date = [](const Row& x, const Row& y) { return x.date < y.date; };
        std::stable_sort(ra.begin(), ra.end(), by_date);
        std::stable_sort(rb.begin(), rb.end(), by_date);

        const bool a_first = below(2);
        qint64 ha = 0, hb = 0;
        if (a_first) {
            if (!ra.isEmpty()) ha = imported(a, ra, "ga" + tag + ".csv");
            if (!rb.isEmpty()) hb = imported(b, rb, "gb" + tag + ".csv");
        } else {
            if (!rb.isEmpty()) hb = imported(b, rb, "gb" + tag + ".csv");
            if (!ra.isEmpty()) ha = imported(a, ra, "ga" + tag + ".csv");
        }
        const int mode = below(3);
        const QStringList files{"g1_" + tag + ".csv", "g2_" + tag + ".csv"};
        if (mode == 0) {
            write(files[0]);
        } else {
            const qint64 h1 = mode == 1 ? ha : hb, h2 = mode == 1 ? hb : ha;
            if (h1) write(files[0], QList<qint64>{h1});
            if (h2) write(files[1], QList<qint64>{h2});
        }
        const QStringList lines = written(files);
        int got_ab = 0, got_ba = 0;
        for (const QString& l : lines) {
            got_ab += l.startsWith(U("普通預金 Ｂ銀行 普通預金 Ａ銀行 "));
            got_ba += l.startsWith(U("普通預金 Ａ銀行 普通預金 Ｂ銀行 "));
        }
        const bool ok = got_ab == ab && got_ba == ba && lines.size() == ab + ba + others && remaining() == 0;
        if (!ok) {
            failing << tag;
            ADD_FAILURE() << "seed " << seed << ": transfers " << ab << "/" << ba << " written " << got_ab << "/"
                          << got_ba << ", lines " << lines.size() << " of " << ab + ba + others << ", left "
                          << remaining() << "\n  replay: ORVANE_GEN_SEED=" << seed
                          << " test_tabrel --gtest_filter=TransferRoad.Generated*";
        }
    }
    EXPECT_TRUE(failing.isEmpty()) << failing.join(' ').toStdString();
}

}  // namespace
