#include "orvane/tabrel/package_writer.h"

#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/second_process.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>

#ifdef __linux__
#include <csignal>
#include <sys/resource.h>
#endif

using orvane::sql::Database;
using tabrel::ExportResult;
using tabrel::YayoiCsvExporter;

namespace tabrel::test {

// One journal line as the tests store it.
struct Ln {
    qint64 hist = 1;
    qint64 row = 0;
    qint64 rule = 0;
    qint64 no = 0;
    QString date = QStringLiteral("2025/04/15");
    QString kk = QStringLiteral("支払手数料");
    QString kz = QStringLiteral("課税仕入");
    QString sk = QStringLiteral("普通預金");
    QString sz = QStringLiteral("対象外");
    double amt = 330;
    QString tekiyo;
    QString status = QStringLiteral("ok");
    int flg = 0;
    QString kh;
    QString sh;
};

class PackageYayoiTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        orvane::test::TestEnv::SetUp();
        db_ = path("client.db");
        auto con = orvane::init_db(db_);
        // The client's own Yayoi names, so coarse names resolve to rated ones.
        con.exec("DELETE FROM mst_zei");
        for (const char* z : {"対象外", "課税仕入10%", "課税仕入8%(軽)", "課税売上10%", "非課仕入", "不課税"})
            con.execute("INSERT INTO mst_zei(zei_kubun, is_valid) VALUES(?, 1)", {QString::fromUtf8(z)});
        // A sole proprietor's master.
        con.exec("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, taishaku_kubun, is_valid) VALUES('事業主貸', '資産', 1)");
    }
    void TearDown() override {
        orvane::set_client_zei({});
        orvane::test::TestEnv::TearDown();
    }

    qint64 add(const Ln& l) {
        auto con = Database::open(db_);
        con.execute(
            "INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, shi_date,"
            " kari_kanjo_name, kari_hojo_name, kari_zei_kubun, kasi_kanjo_name, kasi_hojo_name, kasi_zei_kubun,"
            " kingaku, tekiyo, status, output_flg) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            {l.hist, l.row, l.rule, l.no, l.date, l.kk, l.kh, l.kz, l.sk, l.sh, l.sz, l.amt, l.tekiyo, l.status,
             l.flg});
        return con.last_insert_id();
    }
    QList<qint64> remaining() {
        auto con = Database::open(db_);
        QList<qint64> out;
        for (const auto& r : con.query("SELECT id FROM conv_shiwake ORDER BY id")) out << r["id"].toLongLong();
        return out;
    }
    QString out_path() const { return path("out/yayoi.csv"); }

    // Runs the export and reads the file back: raw bytes and decoded records.
    ExportResult run(const QVariantMap& cfg = {}, const std::optional<QList<qint64>>& hist = std::nullopt,
                     const std::optional<QList<qint64>>& ids = std::nullopt) {
        YayoiCsvExporter w(db_, cfg);
        ExportResult r = w.export_(out_path(), hist, ids);
        bytes.clear();
        records.clear();
        QFile f(out_path());
        // Nothing written: no file.
        EXPECT_EQ(f.open(QIODevice::ReadOnly), r.total_rows > 0 || f.exists());
        bytes = f.readAll();
        const auto text = orvane::cp932::decode_strict(bytes);
        EXPECT_TRUE(text.has_value());
        decoded = text.value_or(QString());
        records = orvane::csv::parse(decoded, ',');
        if (!records.empty() && records.back().size() == 1 && records.back()[0].isEmpty()) records.pop_back();
        return r;
    }
    // Columns of every record, e.g. col(0) the flags.
    QStringList col(int c) const {
        QStringList out;
        for (const auto& r : records) out << (c < int(r.size()) ? r[c] : QStringLiteral("<missing>"));
        return out;
    }

    QString db_;
    QByteArray bytes;
    QString decoded;
    std::vector<orvane::csv::Record> records;
};

TEST_F(PackageYayoiTest, SingleLineBytesFieldsAndDeletion) {
    add({});
    const qint64 other = add({.date = "", .tekiyo = "日付なし"});
    const ExportResult r = run({{"bumon_name", "本社"}, {"kessan_mode", "本決"}});

    const QStringList expect = {"2000", "", "本決", "20250415", "支払手数料", "", "本社", "課対仕入込10%", "330", "0",
                                "普通預金", "", "本社", "対象外", "330", "0", "", "", "", "0", "", "", "0", "0", "no"};
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(QStringList(records[0].begin(), records[0].end()), expect);
    QStringList quoted;
    for (const QString& f : expect) quoted << '"' + f + '"';
    EXPECT_EQ(bytes, orvane::cp932::encode(quoted.join(',') + "\r\n"));  // no BOM, no header, CR LF at the end

    EXPECT_EQ(r.filepath, out_path());
    EXPECT_EQ(r.total_rows, 1);
    EXPECT_EQ(r.shiwake_count, 1);
    EXPECT_EQ(r.skipped_count, 0);
    EXPECT_EQ(r.warnings, QStringList{"書き出さなかった行: 1 行（日付なし）"});
    // A line without a date writes nothing and stays; no export history is kept.
    EXPECT_EQ(remaining(), QList<qint64>{other});
    EXPECT_EQ(Database::open(db_).scalar("SELECT COUNT(*) FROM output_hist").toInt(), 0);
}

TEST_F(PackageYayoiTest, TaxSplitKeepsTheGrossAmount) {
    const struct {
        const char* keiri;
        const char* hasu;
        double amount;
        const char* zei;
        qint64 written, tax;
    } cases[] = {
        {"zeikomi", "floor", 1100, "課税仕入10%", 1100, 0},
        {"zeinuki", "floor", 1100, "課税仕入10%", 1100, 100},
        {"zeinuki", "floor", 1000, "課税仕入10%", 1000, 90},
        {"zeinuki", "round", 1000, "課税仕入10%", 1000, 91},
        {"zeinuki", "ceil", 1000, "課税仕入10%", 1000, 91},
        {"zeinuki", "floor", 1080, "課税仕入8%(軽)", 1080, 80},
        {"zeinuki", "ceil", 1000, "対象外", 1000, 0},
        {"zeinuki", "ceil", 1000, "非課仕入", 1000, 0},
        {"zeinuki", "floor", 1100, "課対仕入10%適格", 1100, 100},  // rate read from "10%"
        {"zeinuki", "floor", 330.9, "課税仕入10%", 330, 30},       // fraction dropped
        {"zeinuki", "floor", -1100, "課税仕入10%", -1100, -100},
        {"other", "floor", 1100, "課税売上10%", 1100, 100},        // anything but zeikomi splits
    };
    for (const auto& c : cases) {
        const auto [w, t] = tabrel::TaxCalculator(c.keiri, c.hasu).calc(c.amount, QString::fromUtf8(c.zei));
        EXPECT_EQ(w, c.written) << c.keiri << ' ' << c.hasu << ' ' << c.amount << ' ' << c.zei;
        EXPECT_EQ(t, c.tax) << c.keiri << ' ' << c.hasu << ' ' << c.amount << ' ' << c.zei;
    }

    add({.amt = 1100});
    run({{"keiri_type", "zeinuki"}});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(QStringList({records[0][8], records[0][9], records[0][14], records[0][15]}),
              QStringList({"1100", "100", "1100", "0"}));
}

TEST_F(PackageYayoiTest, CompoundEntriesAndNumbering) {
    add({.row = 1, .date = "2025/04/01", .tekiyo = "単一"});
    add({.row = 5, .rule = 7, .no = 0, .tekiyo = "a"});
    add({.row = 5, .rule = 7, .no = 1, .tekiyo = "b"});
    add({.row = 5, .rule = 7, .no = 2, .tekiyo = "c"});
    add({.row = 6, .rule = 7, .no = 0, .tekiyo = "d"});  // same rule, next statement row: its own entry
    add({.row = 6, .rule = 7, .no = 1, .tekiyo = "e"});
    add({.row = 9, .rule = 3, .tekiyo = "alone"});
    add({.row = 10, .status = "unconv"});                // passed over: takes no number

    const ExportResult r = run({{"use_denno", true}, {"denno_start", 100}});
    EXPECT_EQ(col(0), QStringList({"2000", "2110", "2100", "2101", "2110", "2101", "2111"}));
    EXPECT_EQ(col(1), QStringList({"100", "101", "", "", "102", "", "103"}));
    EXPECT_EQ(col(3), QStringList({"20250401", "20250415", "", "", "20250415", "", "20250415"}));
    EXPECT_EQ(col(16), QStringList({"単一", "a", "b", "c", "d", "e", "alone"}));
    EXPECT_EQ(r.shiwake_count, 4);
    EXPECT_EQ(r.skipped_count, 1);
    EXPECT_EQ(remaining().size(), 1);

    // Numbering off: nothing but aggregates carries a number.
    add({.row = 11});
    add({.row = 12, .rule = 4});
    run();
    EXPECT_EQ(col(1), QStringList({"", ""}));
}

// タイプ follows the entry's form: a one-line entry is 仕訳データ ("0"), every
// row of a voucher, whatever made it, 振替伝票 ("3").
TEST_F(PackageYayoiTest, EveryVoucherRowIsOfType3) {
    add({.row = 1, .tekiyo = "単一"});
    add({.row = 5, .rule = 7, .no = 0, .tekiyo = "複合"});
    add({.row = 5, .rule = 7, .no = 1, .kk = "事業主貸", .kz = "対象外", .tekiyo = "複合"});
    add({.row = 5, .rule = 7, .no = 2, .kk = "雑費", .tekiyo = "複合"});
    add({.row = 9, .rule = 3, .tekiyo = "一行"});
    add({.rule = -1, .no = 0, .kk = "", .sk = "未払金", .amt = 660, .tekiyo = "集計"});
    add({.rule = -1, .no = 1, .sk = "", .tekiyo = "集計"});
    add({.rule = -1, .no = 2, .sk = "", .tekiyo = "集計"});
    add({.hist = 2, .rule = -2, .no = 1, .sk = "未払金", .tekiyo = "旧形式"});
    add({.hist = 2, .rule = -2, .no = 2, .sk = "未払金", .tekiyo = "旧形式"});
    run();
    ASSERT_EQ(records.size(), 10u);
    QStringList got;
    for (const auto& r : records) got << r[16] + ":" + r[0] + ":" + r[19];
    EXPECT_EQ(got, QStringList({":2110:3", "集計:2100:3", "集計:2101:3", "複合:2110:3", "複合:2100:3",
                                "複合:2101:3", "一行:2111:3", "単一:2000:0", "旧形式:2110:3", "旧形式:2101:3"}))
        << got.join(' ').toStdString();
}

TEST_F(PackageYayoiTest, AggregateEntryTotalsWrittenLinesAndHeaderWaitsForTheRest) {
    const qint64 head = add({.rule = -1, .no = 0, .date = "2025/04/20", .kk = "", .sk = "未払金", .amt = 9999});
    const qint64 d1 =
        add({.rule = -1, .no = 1, .date = "2025/04/20", .kk = "消耗品費", .sk = "", .amt = 1100, .tekiyo = "文具"});
    const qint64 d2 =
        add({.rule = -1, .no = 2, .date = "2025/04/20", .kk = "", .sk = "", .amt = 500, .tekiyo = "科目なし"});
    const qint64 d3 =
        add({.rule = -1, .no = 3, .date = "2025/04/20", .kk = "旅費交通費", .sk = "", .amt = 880, .tekiyo = "電車"});
    add({.date = "2025/04/20", .tekiyo = "後ろの単一"});

    const ExportResult r = run({{"bumon_name", "営業"}});
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(col(0), QStringList({"2110", "2100", "2101", "2000"}));
    EXPECT_EQ(col(1), QStringList({"1", "1", "1", ""}));
    EXPECT_EQ(col(3), QStringList({"20250420", "20250420", "20250420", "20250420"}));
    EXPECT_EQ(col(19), QStringList({"3", "3", "3", "0"}));
    // Header: credit side only, total of the written debits (not the stored 9999).
    EXPECT_EQ(QStringList(records[0].begin(), records[0].begin() + 17),
              QStringList({"2110", "1", "", "20250420", "", "", "", "対象外", "0", "0", "未払金", "", "営業", "対象外",
                           "1980", "0", ""}));
    EXPECT_EQ(QStringList(records[2].begin() + 4, records[2].begin() + 17),
              QStringList({"旅費交通費", "", "営業", "課対仕入込10%", "880", "0", "", "", "", "対象外", "0", "0", "電車"}));
    EXPECT_EQ(r.shiwake_count, 2);
    // The line without an account stays, and so does the header that belongs to it.
    QList<qint64> left = remaining();
    EXPECT_EQ(left, QList<qint64>({head, d2}));
    Q_UNUSED(d1);
    Q_UNUSED(d3);

    // Once that line has its account the rest of the entry goes out and the header with it.
    Database::open(db_).execute("UPDATE conv_shiwake SET kari_kanjo_name = '雑費' WHERE id = ?", {d2});
    run();
    EXPECT_EQ(col(0), QStringList({"2110", "2101"}));
    EXPECT_EQ(records[0][14], "500");
    EXPECT_TRUE(remaining().isEmpty());
}

TEST_F(PackageYayoiTest, NoEntryIsWrittenIncompleteOrUnbalanced) {
    // (lines, lines left in the table, of them counted as 科目未設定, file lines written)
    const struct {
        const char* what;
        std::vector<Ln> lines;
        int stay;
        int unset;
        int written;
    } cases[] = {
        {"single, no debit", {{.kk = ""}}, 1, 1, 0},
        {"single, no credit", {{.sk = " "}}, 1, 1, 0},
        {"compound with a line of no account",
         {{.row = 2, .rule = 5}, {.row = 2, .rule = 5, .no = 1, .kk = "", .sk = ""}}, 2, 2, 0},
        // Every account set, but the sides differ: left out for that, not for an account.
        {"compound of one-sided lines that do not balance",
         {{.row = 2, .rule = 5, .sk = ""}, {.row = 2, .rule = 5, .no = 1, .kk = "", .amt = 300}}, 2, 0, 0},
        // Written without its negative line, the entry would lack a part.
        {"compound holding a negative line",
         {{.row = 2, .rule = 5, .amt = 1000}, {.row = 2, .rule = 5, .no = 1, .amt = -300}}, 2, 0, 0},
        {"compound of one-sided lines that balance",
         {{.row = 2, .rule = 5, .sk = "", .amt = 330}, {.row = 2, .rule = 5, .no = 1, .kk = "", .amt = 330}}, 0, 0, 2},
        {"aggregate without a credit account",
         {{.rule = -1, .kk = "", .sk = "", .amt = 330}, {.rule = -1, .no = 1, .sk = ""}}, 2, 2, 0},
        // The header waits with the line, and the rest goes out balanced.
        {"aggregate line without a debit account",
         {{.rule = -1, .kk = "", .sk = "未払金", .amt = 660},
          {.rule = -1, .no = 1, .sk = ""},
          {.rule = -1, .no = 2, .kk = "", .sk = ""}},
         2, 1, 2},
        {"older aggregate without a credit account",
         {{.rule = -2, .no = 1, .sk = ""}, {.rule = -2, .no = 2, .sk = ""}}, 2, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        for (const Ln& l : c.lines) add(l);
        const ExportResult r = run();
        EXPECT_EQ(remaining().size(), c.stay);
        EXPECT_EQ(int(records.size()), c.written);
        if (c.unset > 0)
            EXPECT_TRUE(r.warnings.contains(QString("書き出さなかった行: %1 行（科目未設定）").arg(c.unset)))
                << r.warnings.join('|').toStdString();
        else
            EXPECT_FALSE(r.warnings.join('|').contains("科目未設定")) << r.warnings.join('|').toStdString();
        // What is written balances, and every amount stands beside an account.
        qint64 debit = 0, credit = 0;
        for (const auto& rec : records) {
            debit += rec[8].toLongLong();
            credit += rec[14].toLongLong();
            if (rec[8] != "0") EXPECT_FALSE(rec[4].isEmpty());
            if (rec[14] != "0") EXPECT_FALSE(rec[10].isEmpty());
        }
        EXPECT_EQ(debit, credit);
    }
}

TEST_F(PackageYayoiTest, LeftOutReportNamesEachReasonApart) {
    // Each set of lines beside one good line: the report's exact lines, and
    // the file holds the good line alone while the others stay.
    const std::vector<Ln> no_account = {{.row = 20, .kk = "", .tekiyo = "科目なし"}};
    // Every account set, debits 1,500 against credits 1,300.
    const std::vector<Ln> unbalanced = {{.row = 21, .rule = 5, .no = 0, .amt = 1000},
                                        {.row = 21, .rule = 5, .no = 1, .kk = "雑費", .sk = "", .amt = 500},
                                        {.row = 21, .rule = 5, .no = 2, .kk = "", .sk = "普通預金", .amt = 300}};
    const std::vector<Ln> no_date = {{.row = 22, .date = "", .tekiyo = "日付なし"},
                                     {.row = 23, .date = "5月分", .tekiyo = "型の日付"}};
    const std::vector<Ln> not_positive = {{.row = 24, .amt = 0}, {.row = 25, .amt = -500}, {.row = 26, .amt = 0.4}};
    // An aggregate entry without its credit account, and an undated compound entry.
    const std::vector<Ln> entries = {{.hist = 2, .rule = -1, .no = 0, .kk = "", .sk = "", .amt = 660},
                                     {.hist = 2, .rule = -1, .no = 1, .sk = "", .amt = 660},
                                     {.hist = 3, .row = 1, .rule = 6, .no = 0, .date = ""},
                                     {.hist = 3, .row = 1, .rule = 6, .no = 1, .date = ""}};
    auto join = [](std::initializer_list<std::vector<Ln>> sets) {
        std::vector<Ln> out;
        for (const auto& s : sets) out.insert(out.end(), s.begin(), s.end());
        return out;
    };
    const struct {
        const char* what;
        std::vector<Ln> lines;
        QStringList report;
    } cases[] = {
        {"科目未設定", no_account, {"書き出さなかった行: 1 行（科目未設定）"}},
        {"貸借不一致", unbalanced, {"書き出さなかった行: 3 行（貸借不一致）"}},
        {"日付なし", no_date, {"書き出さなかった行: 2 行（日付なし）"}},
        {"金額0以下", not_positive, {"書き出さなかった行: 3 行（金額0以下）"}},
        {"entries left out whole",
         entries,
         {"書き出さなかった行: 2 行（科目未設定）", "書き出さなかった行: 2 行（日付なし）",
          "日付のない複合仕訳をスキップしました（取込ID 3）"}},
        {"every reason at once",
         join({not_positive, no_date, unbalanced, no_account, entries}),
         {"書き出さなかった行: 3 行（科目未設定）", "書き出さなかった行: 3 行（貸借不一致）",
          "書き出さなかった行: 4 行（日付なし）", "書き出さなかった行: 3 行（金額0以下）",
          "日付のない複合仕訳をスキップしました（取込ID 3）"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const qint64 good = add({.row = 1, .date = "2025/04/10", .tekiyo = "良い行"});
        QList<qint64> stay;
        for (const Ln& l : c.lines) stay << add(l);
        const ExportResult r = run();
        EXPECT_EQ(r.warnings, c.report);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(QStringList(records[0].begin(), records[0].end()),
                  QStringList({"2000", "", "", "20250410", "支払手数料", "", "", "課対仕入込10%", "330", "0", "普通預金",
                               "", "", "対象外", "330", "0", "良い行", "", "", "0", "", "", "0", "0", "no"}));
        EXPECT_EQ(remaining(), stay);
        Q_UNUSED(good);
    }
}

TEST_F(PackageYayoiTest, AggregateRefundReversesAUseAndThePayableIsTheNetBill) {
    // (the entry's lines: amounts of 消耗品費 uses and refunds → rows written:
    // flag, debit account, debit amount, credit account, credit tax, credit amount, credit tax amount)
    struct Row {
        const char *flag, *kari;
        const char* kari_amt;
        const char *kasi, *kasi_zei, *kasi_amt, *kasi_tax;
    };
    const struct {
        const char* what;
        std::vector<double> amounts;
        std::vector<Row> rows;
        bool header = true;  // false: the older form, the first line carries the credit account
    } cases[] = {
        {"a refund within the bill",
         {11735, -3980},
         {{"2110", "", "0", "未払金", "対象外", "7755", "0"},
          {"2100", "消耗品費", "11735", "", "対象外", "0", "0"},
          {"2101", "", "0", "消耗品費", "課対仕入10%", "3980", "361"}}},
        {"refunds above the uses: the payable is a debit",
         {500, -800},
         {{"2110", "未払金", "300", "", "対象外", "0", "0"},
          {"2100", "消耗品費", "500", "", "対象外", "0", "0"},
          {"2101", "", "0", "消耗品費", "課対仕入10%", "800", "72"}}},
        {"a refund equal to the use: no payable row",
         {1100, -1100},
         {{"2110", "消耗品費", "1100", "", "対象外", "0", "0"},
          {"2101", "", "0", "消耗品費", "課対仕入10%", "1100", "100"}}},
        {"older form: the first line's row carries the payable",
         {11735, -3980},
         {{"2110", "消耗品費", "11735", "未払金", "対象外", "7755", "0"},
          {"2101", "", "0", "消耗品費", "課対仕入10%", "3980", "361"}},
         false},
        {"older form, a refund first: the payable has a row of its own",
         {-3980, 11735},
         {{"2110", "", "0", "未払金", "対象外", "7755", "0"},
          {"2100", "", "0", "消耗品費", "課対仕入10%", "3980", "361"},
          {"2101", "消耗品費", "11735", "", "対象外", "0", "0"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        double net = 0;
        for (double a : c.amounts) net += a;
        if (c.header) add({.rule = -1, .no = 0, .kk = "", .kz = "", .sk = "未払金", .amt = net});
        for (size_t k = 0; k < c.amounts.size(); ++k)
            add({.rule = -1, .no = qint64(k + 1), .kk = "消耗品費", .sk = k == 0 && !c.header ? "未払金" : "", .sz = "",
                 .amt = c.amounts[k]});
        const ExportResult r = run({{"keiri_type", "zeinuki"}});
        ASSERT_EQ(records.size(), c.rows.size());
        qint64 debit = 0, credit = 0;
        for (size_t k = 0; k < c.rows.size(); ++k) {
            const auto& rec = records[k];
            const Row& w = c.rows[k];
            EXPECT_EQ(rec[0], w.flag) << k;
            EXPECT_EQ(rec[4], QString::fromUtf8(w.kari)) << k;
            EXPECT_EQ(rec[8], w.kari_amt) << k;
            EXPECT_EQ(rec[10], QString::fromUtf8(w.kasi)) << k;
            EXPECT_EQ(rec[13], QString::fromUtf8(w.kasi_zei)) << k;
            EXPECT_EQ(rec[14], w.kasi_amt) << k;
            EXPECT_EQ(rec[15], w.kasi_tax) << k;
            EXPECT_EQ(rec[19], "3") << k;  // a voucher, with a header line or without
            debit += rec[8].toLongLong();
            credit += rec[14].toLongLong();
        }
        EXPECT_EQ(debit, credit);
        EXPECT_EQ(r.shiwake_count, 1);
        EXPECT_TRUE(remaining().isEmpty());  // the refund left with its entry
    }
}

TEST_F(PackageYayoiTest, AggregateWithUnconvertedLineIsPassedOverWhole) {
    add({.rule = -2, .no = 0, .kk = "", .sk = "未払金", .amt = 2000});
    add({.rule = -2, .no = 1, .kk = "消耗品費", .sk = "", .amt = 1000});
    add({.rule = -2, .no = 2, .kk = "", .sk = "", .amt = 1000, .status = "unconv"});
    const ExportResult r = run();
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_EQ(r.skipped_count, 3);
    EXPECT_EQ(r.total_rows, 0);
    EXPECT_EQ(remaining().size(), 3);
}

TEST_F(PackageYayoiTest, AggregateWithoutHeaderTakesItsFirstLine) {
    add({.rule = -3, .no = 1, .kk = "消耗品費", .sk = "未払金", .amt = 300, .tekiyo = "x"});
    add({.rule = -3, .no = 2, .kk = "雑費", .sk = "未払金", .amt = 200, .tekiyo = "y"});
    run();
    EXPECT_EQ(col(0), QStringList({"2110", "2101"}));
    EXPECT_EQ(col(1), QStringList({"1", ""}));
    EXPECT_EQ(col(3), QStringList({"20250415", "20250415"}));
    EXPECT_EQ(col(10), QStringList({"未払金", ""}));
    EXPECT_EQ(col(14), QStringList({"500", "0"}));
    EXPECT_EQ(col(8), QStringList({"300", "200"}));
    EXPECT_EQ(col(19), QStringList({"3", "3"}));
    EXPECT_TRUE(remaining().isEmpty());
}

TEST_F(PackageYayoiTest, ZeroDebitTotalStopsTheExportButNotThePreview) {
    add({.rule = -1, .no = 0, .kk = "", .sk = "未払金", .amt = 1000});
    add({.rule = -1, .no = 1, .kk = "消耗品費", .sk = "", .amt = 0});
    add({});
    YayoiCsvExporter w(db_);
    try {
        w.export_(out_path());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  "集計複合仕訳の借方合計が0円です。\n\n  貸方科目: 未払金\n\n借方行がゴミ箱に移動されているか確認してください。");
    }
    EXPECT_FALSE(QFileInfo::exists(out_path()));
    EXPECT_EQ(remaining().size(), 3);
    // The preview shows what a file would hold: the 0-yen line and with it
    // the whole entry are left out, the single line stays.
    const QString preview = w.export_to_string();
    EXPECT_EQ(preview.count("\r\n"), 1);
    EXPECT_TRUE(preview.startsWith("\"2000\""));
}

TEST_F(PackageYayoiTest, SelectionRulesAndTheirCounts) {
    const qint64 written = add({.row = 1, .flg = 1});
    const qint64 trash = add({.row = 2, .status = "trash"});
    const qint64 unconv = add({.row = 3, .kk = "", .status = "unconv"});
    const qint64 c_ok = add({.row = 4, .rule = 5, .no = 0, .tekiyo = "keep1"});
    const qint64 c_trash = add({.row = 4, .rule = 5, .no = 1, .tekiyo = "gone", .status = "trash"});
    const qint64 c_ok2 = add({.row = 4, .rule = 5, .no = 2, .tekiyo = "keep2"});
    const qint64 n1 = add({.hist = 2, .row = 1, .rule = 6, .no = 0, .date = ""});
    const qint64 n2 = add({.hist = 2, .row = 1, .rule = 6, .no = 1, .date = ""});

    const ExportResult r = run({{"output_only_ok", false}});
    // Unconverted single lines go out with the option off, but never one
    // without an account on a side; trashed lines never do.
    EXPECT_EQ(col(0), QStringList({"2110", "2101"}));
    EXPECT_EQ(col(16), QStringList({"keep1", "keep2"}));
    // Written, trash, the trashed compound line; the undated entry's two lines
    // are counted once, under their reason.
    EXPECT_EQ(r.skipped_count, 3);
    EXPECT_EQ(r.warnings, QStringList({"書き出さなかった行: 1 行（科目未設定）", "書き出さなかった行: 2 行（日付なし）",
                                       "日付のない複合仕訳をスキップしました（取込ID 2）"}));
    EXPECT_EQ(remaining(), QList<qint64>({written, trash, unconv, c_trash, n1, n2}));
    Q_UNUSED(c_ok);
    Q_UNUSED(c_ok2);
}

TEST_F(PackageYayoiTest, BatchAndLineChoices) {
    const qint64 a = add({.hist = 1, .tekiyo = "batch1"});
    const qint64 b = add({.hist = 2, .tekiyo = "batch2"});
    const qint64 hand = add({.hist = 0, .tekiyo = "手入力"});
    const qint64 head = add({.hist = 3, .rule = -1, .no = 0, .kk = "", .sk = "未払金"});
    const qint64 d1 = add({.hist = 3, .rule = -1, .no = 1, .kk = "雑費", .sk = "", .amt = 100, .tekiyo = "d1"});
    add({.hist = 3, .rule = -1, .no = 2, .kk = "雑費", .sk = "", .amt = 200, .tekiyo = "d2"});

    YayoiCsvExporter w(db_);
    EXPECT_EQ(w.export_to_string(QList<qint64>{2}).count("\r\n"), 1);
    EXPECT_TRUE(w.export_to_string(QList<qint64>{2}).contains("batch2"));
    // Asking for one debit line brings its header along.
    const QString one = w.export_to_string(std::nullopt, QList<qint64>{d1});
    EXPECT_EQ(one.count("\r\n"), 2);
    EXPECT_TRUE(one.contains("\"100\"") && one.contains("未払金") && !one.contains("d2"));

    run({}, QList<qint64>{1, 3});
    EXPECT_EQ(col(16), QStringList({"batch1", "", "d1", "d2"}));
    EXPECT_EQ(remaining(), QList<qint64>({b, hand}));
    Q_UNUSED(a);
    Q_UNUSED(head);
}

// The preview keeps only its first rows, cut inside an entry where the bound
// falls, and counts the whole file as the export would write it.
TEST_F(PackageYayoiTest, PreviewKeepsTheFirstRowsAndCountsTheWholeFile) {
    add({.tekiyo = "s1"});
    add({.row = 2, .rule = 5, .no = 0, .tekiyo = "c1"});
    add({.row = 2, .rule = 5, .no = 1, .tekiyo = "c2"});
    add({.row = 2, .rule = 5, .no = 2, .tekiyo = "c3"});
    add({.hist = 2, .rule = -1, .no = 0, .kk = "", .sk = "未払金"});
    add({.hist = 2, .rule = -1, .no = 1, .kk = "雑費", .sk = "", .amt = 100, .tekiyo = "d1"});
    add({.hist = 2, .rule = -1, .no = 2, .kk = "雑費", .sk = "", .amt = 200, .tekiyo = "d2"});
    add({.row = 3, .tekiyo = "trash", .status = "trash"});
    add({.row = 4, .date = "", .tekiyo = "no date"});
    for (int i = 0; i < 5; ++i) add({.row = 10 + i, .tekiyo = QString("t%1").arg(i)});

    const QVariantMap cfg{{"use_denno", true}, {"keiri_type", "zeinuki"}};
    const QString whole = YayoiCsvExporter(db_, cfg).export_to_string();
    const QStringList rows = whole.split("\r\n", Qt::SkipEmptyParts);
    const ExportResult plan = YayoiCsvExporter(db_, cfg).plan();
    ASSERT_EQ(rows.size(), plan.total_rows);
    ASSERT_EQ(plan.total_rows, 12);
    for (int limit : {0, 1, 2, 3, 4, 6, 12, 13, 1000}) {
        SCOPED_TRACE(limit);
        const YayoiCsvExporter::Preview p = YayoiCsvExporter(db_, cfg).preview(limit);
        const int kept = std::min(limit, int(rows.size()));
        EXPECT_EQ(p.text, kept == 0 ? QString() : rows.mid(0, kept).join("\r\n") + "\r\n");
        EXPECT_EQ(p.counts.total_rows, plan.total_rows);
        EXPECT_EQ(p.counts.shiwake_count, plan.shiwake_count);
        EXPECT_EQ(p.counts.skipped_count, plan.skipped_count);
        EXPECT_EQ(p.counts.total_amount, plan.total_amount);
        EXPECT_EQ(p.counts.warnings, plan.warnings);
    }
    // A batch choice as the export takes it; nothing is deleted.
    const YayoiCsvExporter::Preview two = YayoiCsvExporter(db_, cfg).preview(1, QList<qint64>{2});
    EXPECT_EQ(two.counts.total_rows, YayoiCsvExporter(db_, cfg).plan(QList<qint64>{2}).total_rows);
    EXPECT_EQ(two.text.count("\r\n"), 1);
    EXPECT_EQ(remaining().size(), 14);
}

TEST_F(PackageYayoiTest, DescriptionsAndCharactersOutsideTheCodePage) {
    EXPECT_EQ(YayoiCsvExporter::_combine_tekiyo("A", "", "  B "), "A B");
    EXPECT_EQ(YayoiCsvExporter::_combine_tekiyo(QString(60, 'x'), "", ""), QString(48, 'x'));
    QString wide;
    for (int i = 0; i < 50; ++i) wide += QString::fromUcs4(U"\U0002000B");
    EXPECT_EQ(YayoiCsvExporter::_combine_tekiyo(wide, "", "").toUcs4().size(), 48);

    add({.tekiyo = "振込😀\"テスト\"", .kh = "みずほ"});
    YayoiCsvExporter w(db_);
    const QString preview = w.export_to_string();
    EXPECT_TRUE(preview.contains("振込😀\"\"テスト\"\""));
    run();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][16], "振込?\"テスト\"");
    EXPECT_EQ(records[0][5], "みずほ");
    // The main application's line rule, byte for byte.
    EXPECT_EQ(bytes, orvane::yayoi_line(QStringList(records[0].begin(), records[0].end())));
    QString expected = preview;
    expected.replace("😀", "?");
    EXPECT_EQ(decoded, expected);  // the preview is the file, but for the code page
}

TEST(PackageYayoiDates, FormatDate) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2025/04/15", "20250415"}, {"2025/4/1", "20250401"},   {"20250401", "20250401"},
        {" 2025-04-01 ", "20250401"}, {"２０２５／４／１", "20250401"}, {"", ""},
        {"   ", ""},
        // Only calendar dates are written: the rest gives nothing.
        {"2025/13/01", ""}, {"2025/4", ""}, {"20251301", ""}, {"5月分", ""}, {"R7.4.25", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YayoiCsvExporter::_format_date(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// The file's names and descriptions that the code page lacks are named as
// the plan names them; a question mark of a description's own is no such thing.
TEST_F(PackageYayoiTest, TheExportNamesWhatTheCodePageLacksAsItsPlanDoes) {
    add({.tekiyo = "振込😀"});
    add({.row = 1, .tekiyo = "振替", .kh = "𠮷田"});
    add({.row = 2, .tekiyo = "確認?済"});
    const QStringList planned = YayoiCsvExporter(db_).plan().warnings;
    EXPECT_EQ(planned.filter("𠮷田").size(), 1) << planned.join('\n').toStdString();
    EXPECT_EQ(planned.filter("摘要 1 行").size(), 1) << planned.join('\n').toStdString();
    EXPECT_TRUE(planned.filter("確認").isEmpty());
    EXPECT_EQ(run().warnings, planned);
    EXPECT_EQ(records.size(), 3u);
}

// Statement rows, imports and ids beyond four bytes keep the file order.
TEST_F(PackageYayoiTest, LargeNumbersKeepTheFileOrder) {
    add({.hist = (qint64(1) << 32) + 1, .row = 0, .tekiyo = "四"});
    add({.row = (qint64(1) << 32) + 1, .tekiyo = "三"});
    add({.row = 2, .tekiyo = "二"});
    add({.row = -(qint64(1) << 32), .tekiyo = "一"});
    run();
    EXPECT_EQ(col(16), (QStringList{"一", "二", "三", "四"}));
}

TEST_F(PackageYayoiTest, EmptySelectionWritesNoFile) {
    // Nothing to write: no file is written, and an earlier one stays as it was.
    write_file("out/yayoi.csv", "old content");
    const ExportResult r = run();
    EXPECT_EQ(bytes, "old content");
    EXPECT_EQ(r.total_rows, 0);
    EXPECT_EQ(r.shiwake_count, 0);
    EXPECT_EQ(YayoiCsvExporter(db_).export_(path("fresh/y.csv")).total_rows, 0);
    EXPECT_FALSE(QFileInfo::exists(path("fresh")));
}

TEST_F(PackageYayoiTest, FailedDeletionUndoesTheWholeExport) {
    const qint64 id = add({});
    Database::open(db_).exec(
        "CREATE TRIGGER keep_lines BEFORE DELETE ON conv_shiwake BEGIN SELECT RAISE(ABORT, 'locked'); END");
    // File and deletion are one unit: no file, the lines as before, nothing pending.
    YayoiCsvExporter w(db_);
    try {
        w.export_(out_path());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("locked"));
    }
    EXPECT_FALSE(QFileInfo::exists(out_path()));
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files), QStringList{});
    EXPECT_EQ(remaining(), QList<qint64>{id});
    EXPECT_EQ(Database::open(db_).scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
}

#ifdef __linux__
// The file goes to its part file block by block: a write that fails after the
// first block leaves the earlier file as it was, no part file and every line.
TEST_F(PackageYayoiTest, AWriteFailingAfterTheFirstBlockLeavesTheOldFileAndEveryLine) {
    // An export of nothing lays down the export's own tables ahead of the lines.
    EXPECT_EQ(YayoiCsvExporter(db_).export_(out_path()).total_rows, 0);
    Database::open(db_).exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) "
        "INSERT INTO conv_shiwake(rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no, shi_date,"
        " kari_kanjo_name, kari_zei_kubun, kasi_kanjo_name, kasi_zei_kubun, kingaku, tekiyo, status) "
        "SELECT 1, i, 0, 0, '2025/04/15', '旅費交通費', '課税仕入', '普通預金', '対象外', 1000 + i, 'ﾀｸｼｰ' || i, 'ok' FROM n");
    write_file("out/yayoi.csv", "old content");
    const QList<qint64> before = remaining();
    // No file may grow past a block and a half (the export would be some 3 MB).
    struct Cap {
        rlimit was{};
        struct sigaction ignored{}, old{};
        explicit Cap(rlim_t bytes) {
            getrlimit(RLIMIT_FSIZE, &was);
            ignored.sa_handler = SIG_IGN;
            sigaction(SIGXFSZ, &ignored, &old);
            rlimit cap = was;
            cap.rlim_cur = bytes;
            setrlimit(RLIMIT_FSIZE, &cap);
        }
        ~Cap() {
            setrlimit(RLIMIT_FSIZE, &was);
            sigaction(SIGXFSZ, &old, nullptr);
        }
    };
    const rlim_t cap = rlim_t(3) << 19;
    try {
        const Cap limited(cap);
        YayoiCsvExporter(db_).export_(out_path());
        ADD_FAILURE() << "the export went on";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("CSVファイルを書き込めません")) << e.what();
    }
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files), QStringList{"yayoi.csv"});
    QFile f(out_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old content");
    EXPECT_EQ(remaining(), before);
    EXPECT_EQ(Database::open(db_).scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
    // Without the limit the same export is written whole.
    EXPECT_EQ(run().total_rows, before.size());
    EXPECT_GT(bytes.size(), qsizetype(cap) + (1 << 20));
}
#endif

TEST_F(PackageYayoiTest, DatabaseErrorsEndTheRunBeforeWriting) {
    YayoiCsvExporter missing(path("nowhere/none.db"));
    EXPECT_THROW(missing.export_(out_path()), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(path("nowhere/none.db")));
    Database::open(db_).exec("DROP TABLE conv_shiwake");
    YayoiCsvExporter w(db_);
    EXPECT_THROW(w.export_(out_path()), std::runtime_error);
    EXPECT_THROW(w.export_to_string(), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(out_path()));
}

TEST(PackageYayoiValidator, OneMessagePerFinding) {
    tabrel::YayoiRow good;
    good.date = "20250401";
    good.kari_kanjo = "雑費";
    good.kari_kingaku = "100";
    tabrel::YayoiRow bad;
    bad.tekiyo = QString(49, 'x');
    EXPECT_TRUE(tabrel::YayoiCsvValidator::validate({good}).isEmpty());
    EXPECT_EQ(tabrel::YayoiCsvValidator::validate({good, bad}).size(), 4);
}

}  // namespace tabrel::test

namespace tabrel::test {

// Run as a second process: exports and ends itself at the named stage, as a
// kill would.
TEST(ExportKillHelper, StopAt) {
    const QByteArray db = qgetenv("ORVANE_KILL_DB");
    if (db.isEmpty()) GTEST_SKIP() << "only run as a helper process";
    static QByteArray stage = qgetenv("ORVANE_KILL_STAGE");
    orvane::set_export_stop_hook([](const char* s) {
        if (stage == s) std::_Exit(0);
    });
    YayoiCsvExporter(QString::fromUtf8(db)).export_(qEnvironmentVariable("ORVANE_KILL_OUT"));
    std::_Exit(3);  // the stage was never reached
}

TEST_F(PackageYayoiTest, KilledExportIsFinishedOrUndoneAtTheNextOpen) {
    for (const char* stage : {"written", "marked"}) {
        SCOPED_TRACE(stage);
        Database::open(db_).exec("DELETE FROM conv_shiwake");
        QFile::remove(out_path());
        QDir().mkpath(path("out"));
        add({});
        add({.tekiyo = "二"});
        const orvane::test::ChildRun child = orvane::test::run_helper_process(
            "ExportKillHelper.StopAt",
            {{"ORVANE_KILL_DB", db_}, {"ORVANE_KILL_OUT", out_path()}, {"ORVANE_KILL_STAGE", stage}, {"HOME", home()}});
        ASSERT_EQ(child.exit_code, 0) << child.output.toStdString();
        // Cut off at its stage: pending, the final name does not exist yet.
        ASSERT_EQ(Database::open(db_).scalar("SELECT COUNT(*) FROM export_pending").toInt(), 1)
            << child.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out_path()));

        orvane::init_db(db_).close();  // the client is opened again
        EXPECT_EQ(Database::open(db_).scalar("SELECT COUNT(*) FROM export_pending").toInt(), 0);
        EXPECT_EQ(QDir(path("out")).entryList({"*.part"}, QDir::Files), QStringList{});
        if (QByteArray(stage) == "written") {
            // Nothing marked yet: undone, the lines as before.
            EXPECT_FALSE(QFileInfo::exists(out_path()));
            EXPECT_EQ(remaining().size(), 2);
        } else {
            // The lines were deleted: the file is completed under its name.
            QFile f(out_path());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll().count("\r\n"), 2);
            EXPECT_TRUE(remaining().isEmpty());
        }
    }
}

// A line stored by someone else while the file is written is not among the
// lines written, so it stays, though the export took every line it had read.
TEST_F(PackageYayoiTest, LineStoredDuringTheExportStays) {
    add({});
    add({.tekiyo = "二"});
    static QString db;
    static qint64 added;
    db = db_;
    added = 0;
    orvane::set_export_stop_hook([](const char* stage) {
        if (QByteArray(stage) != "written") return;
        auto con = Database::open(db);
        con.execute("INSERT INTO conv_shiwake(rawdata_hist_id, shi_date, kingaku) VALUES(1, '2025/04/16', 100)");
        added = con.last_insert_id();
    });
    struct Unhook {
        ~Unhook() { orvane::set_export_stop_hook(nullptr); }
    } unhook;
    const ExportResult r = run();
    EXPECT_EQ(r.total_rows, 2);
    ASSERT_NE(added, 0);
    EXPECT_EQ(remaining(), QList<qint64>{added});
}

TEST_F(PackageYayoiTest, AggregateEntryWithALineOfAnotherDateStaysOneVoucher) {
    add({.rule = -1, .no = 0, .kk = "", .sk = "未払金", .amt = 3300});
    add({.rule = -1, .no = 1, .kk = "消耗品費", .sk = "", .amt = 1100});
    add({.rule = -1, .no = 2, .date = "2025/04/20", .kk = "雑費", .sk = "", .amt = 2200});  // edited date
    add({.date = "2025/04/16"});  // a single line sorting between the two dates
    const ExportResult r = run();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(col(0), (QStringList{"2110", "2100", "2101", "2000"}));
    EXPECT_EQ(col(14)[0], "3300");  // credit = the debits written
    EXPECT_EQ(col(8)[1].toInt() + col(8)[2].toInt(), 3300);
    EXPECT_EQ(col(1)[0], col(1)[2]);  // one voucher
    EXPECT_EQ(r.shiwake_count, 2);
    EXPECT_TRUE(remaining().isEmpty());
}

TEST_F(PackageYayoiTest, OlderAggregateFormBalancesOnTheDebitsWritten) {
    // No header line: the first line carries the credit; a line without a
    // debit account writes nothing and is not in the credit.
    add({.rule = -2, .no = 1, .kk = "消耗品費", .sk = "未払金", .amt = 1100});
    const qint64 open = add({.rule = -2, .no = 2, .kk = "", .sk = "", .amt = 500});
    add({.rule = -2, .no = 3, .kk = "雑費", .sk = "", .amt = 2200});
    run();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(col(10)[0], "未払金");
    EXPECT_EQ(col(14)[0], "3300");
    EXPECT_EQ(col(8)[0].toInt() + col(8)[1].toInt(), 3300);
    EXPECT_EQ(remaining(), QList<qint64>{open});
}

}  // namespace tabrel::test

namespace tabrel::test {

// Each side of a single line carries its own sub-account into the file.
TEST_F(PackageYayoiTest, SingleLineSubAccountsStayOnTheirSides) {
    add({.kh = QStringLiteral("東京店"), .sh = QStringLiteral("みずほ")});
    run();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][5], "東京店");   // F 借方補助
    EXPECT_EQ(records[0][11], "みずほ");  // L 貸方補助
}

}  // namespace tabrel::test

namespace tabrel::test {

// Over generated journals of single, compound and aggregate entries with
// every fault: each line the export does not write is counted once, either
// as passed over (skipped_count) or under its reason in the warnings.
TEST_F(PackageYayoiTest, EveryLineNotWrittenIsCountedOnce) {
    static const QRegularExpression left_out(QStringLiteral("^書き出さなかった行: (\\d+) 行（"));
    QRandomGenerator rng(31090417);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        Database::open(db_).exec("DELETE FROM conv_shiwake");
        // One fault, or none, per line, drawn from what the views can store.
        auto faulty = [&](Ln l) {
            switch (rng.bounded(12)) {
            case 0: l.kk = ""; break;
            case 1: l.sk = ""; break;
            case 2: l.amt = 0; break;
            case 3: l.amt = -l.amt; break;
            case 4: l.date = ""; break;
            case 5: l.status = "trash"; break;
            case 6: l.status = "unconv"; break;
            default: break;
            }
            return l;
        };
        // Entries are written whole: some come written before, every line of them.
        auto written_before = [&](std::vector<Ln> lines) {
            if (rng.bounded(8) == 0)
                for (Ln& l : lines) l.flg = 1;
            for (const Ln& l : lines) add(l);
            return int(lines.size());
        };
        int stored = 0;
        QList<QList<qint64>> aggregates;  // each entry's header first
        const int groups = 1 + rng.bounded(12);
        for (int g = 0; g < groups; ++g) {
            const qint64 row = g + 1;
            const double amt = 100 + rng.bounded(5000);
            std::vector<Ln> lines;
            switch (rng.bounded(3)) {
            case 0: lines.push_back(faulty({.row = row, .amt = amt})); break;
            case 1: {
                // A balanced compound entry of one statement row, before its faults.
                const int debits = 1 + rng.bounded(3);
                for (int k = 0; k < debits; ++k) lines.push_back(faulty({.row = row, .rule = 7, .no = k, .sk = "", .amt = amt}));
                lines.push_back(faulty({.row = row, .rule = 7, .no = debits, .kk = "", .amt = amt * debits}));
                break;
            }
            default: {
                // An aggregate entry of its own sheet: a header and its detail lines.
                const qint64 rule = -(g + 1);
                lines.push_back(faulty({.row = 0, .rule = rule, .no = 0, .kk = "", .sk = "未払金", .amt = 0}));
                const int debits = 1 + rng.bounded(3);
                for (int k = 1; k <= debits; ++k) lines.push_back(faulty({.row = k, .rule = rule, .no = k, .sk = "", .amt = amt}));
                const QList<qint64> before = remaining();
                stored += written_before(lines);
                QList<qint64> ids = remaining();
                ids.erase(ids.begin(), ids.begin() + before.size());
                aggregates << ids;
                continue;
            }
            }
            stored += written_before(lines);
        }
        ExportResult r;
        try {
            r = YayoiCsvExporter(db_).export_(out_path());
        } catch (const std::runtime_error&) {
            continue;  // an aggregate whose debits add up to 0 stops the export: nothing to count
        }
        int reasons = 0;
        for (const QString& w : r.warnings)
            if (const auto m = left_out.match(w); m.hasMatch()) reasons += m.captured(1).toInt();
        // The header of an aggregate entry that was written stays while lines
        // of its entry wait: it was written, with them it is written again.
        const QList<qint64> left = remaining();
        int carried = 0;
        for (const QList<qint64>& e : aggregates) {
            bool some_gone = false;
            for (qint64 id : e.mid(1)) some_gone = some_gone || !left.contains(id);
            if (some_gone && left.contains(e.first())) ++carried;
        }
        EXPECT_EQ(left.size() - carried, r.skipped_count + reasons) << r.warnings.join(" / ").toStdString();
        EXPECT_LE(r.skipped_count + reasons, stored);
    }
}

}  // namespace tabrel::test
