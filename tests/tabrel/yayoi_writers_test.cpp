// The six Yayoi writers side by side, each through its real export on a
// client database made by init_db (the seeded tax master of a new client).
#include "orvane/core/bank_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/core/settings.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/package_writer.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Field positions of the 25-field row.
enum { A = 0, D = 3, E = 4, H = 7, I = 8, J = 9, K = 10, N = 13, O = 14, P = 15 };

// One bad line of every kind the writers must leave out.
struct Bad {
    QString date;
    double amount;
};
const Bad kBad[] = {{"", 1100}, {"2025-04-02", 0}, {"2025-04-02", 0.4}, {"2025-04-02", -1100}};

class YayoiWritersTest : public test::TestEnv {
public:
    void SetUp() override {
        TestEnv::SetUp();
        set_client_zei({});
        db = path("client.db");
        init_db(db).close();  // the new client's seeded master, coarse names only
        out = path("out.csv");
    }
    void TearDown() override {
        set_client_zei({});
        TestEnv::TearDown();
    }

    std::vector<QStringList> read_rows() {
        QFile f(out);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const auto text = cp932::decode_strict(f.readAll());
        EXPECT_TRUE(text.has_value());
        std::vector<QStringList> rows;
        for (const auto& r : csv::parse(text.value_or(QString()), ','))
            if (r.size() == 25) rows.emplace_back(r.begin(), r.end());
        return rows;
    }
    int scalar(const QString& sql) { return connect(db).scalar(sql).toInt(); }

    // ---- one entry per writer: a 1,100-yen line with a coarse tax name, plus
    // (with bad) the lines no writer may write. Returns the result's warnings.
    QStringList receipt(const QString& keiri, bool bad) {
        auto con = connect(db);
        auto add = [&](qint64 id, const QString& date, double amount) {
            con.execute("INSERT INTO receipt (id, status, receipt_date, amount, kari_kanjo, kari_zei, kasi_kanjo, "
                        "kasi_zei) VALUES (?, 'confirmed', ?, ?, '消耗品費', '課税仕入', '売上高', '課税売上')",
                        {id, date, amount});
        };
        add(1, "2025-04-01", 1100);
        if (bad)
            for (size_t k = 0; k < bad_lines.size(); ++k) add(10 + qint64(k), bad_lines[k].date, bad_lines[k].amount);
        con.close();
        SettingsMap cfg;
        cfg.set("keiri_type", keiri);
        return YayoiReceiptExporter(db, &cfg).export_(out).warnings;
    }
    QStringList passbook(const QString& keiri, bool bad) {
        BankAccount a;
        a.name = "普通";
        const qint64 acc = BankAccountRepository(db).save(a);
        PassbookRepository repo(db);
        auto line = [](const QString& date, double amount) {
            return QVariantMap{{"txn_date", date},         {"direction", "out"},     {"amount", amount},
                               {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入"}, {"kasi_kanjo", "普通預金"},
                               {"kasi_zei", "対象外"}};
        };
        QList<QVariantMap> good{line("2025-04-01", 1100)};
        const qint64 s = repo.create_statement(acc, "p.png", {});
        repo.replace_lines(s, acc, good);
        repo.update_statement(s, {{"status", "confirmed"}});
        if (bad) {
            QList<QVariantMap> lines;
            for (const Bad& b : bad_lines) lines << line(b.date, b.amount);
            bad_statement = repo.create_statement(acc, "q.png", {});
            repo.replace_lines(bad_statement, acc, lines);
            repo.update_statement(bad_statement, {{"status", "confirmed"}});
        }
        SettingsMap cfg;
        cfg.set("keiri_type", keiri);
        return export_account(db, acc, cfg, out).warnings;
    }
    QStringList card(const QString& keiri, bool bad) {
        CcRepository repo(db);
        auto use = [](const QString& date, double amount) {
            return QVariantMap{{"use_date", date}, {"payee", "文具店"}, {"amount", amount},
                               {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入"}};
        };
        QList<QVariantMap> lines{use("2025-04-01", 1100)};
        if (bad)
            for (const Bad& b : bad_lines) lines << use(b.date, b.amount);
        const qint64 s = repo.create_statement("c.png", {}, "カード", "未払金", {}, "2025-04-30");
        repo.replace_lines(s, lines);
        repo.update_statement(s, {{"status", "confirmed"}});
        if (bad) {
            // A statement with no date at all waits whole.
            bad_statement = repo.create_statement("d.png", {}, "カード", "未払金", {}, bad_date);
            repo.replace_lines(bad_statement, {use("", 500)});
            repo.update_statement(bad_statement, {{"status", "confirmed"}});
        }
        SettingsMap cfg;
        cfg.set("keiri_type", keiri);
        return export_statements(db, cfg, std::nullopt, out).warnings;
    }
    QStringList invoice_sales(const QString& keiri, bool bad) {
        InvoiceRepository repo(db);
        auto add = [&](const QString& date, double amount) {
            const qint64 id = repo.add("sales", "f.pdf", "", "");
            repo.update(id, {{"inv_date", date}, {"amount", amount}, {"kari_kanjo", "売掛金"}, {"kari_zei", "対象外"},
                             {"kasi_kanjo", "売上高"}, {"kasi_zei", "課税売上"}, {"status", "confirmed"}});
        };
        add("2025-04-01", 1100);
        if (bad)
            for (const Bad& b : bad_lines) add(b.date, b.amount);
        SettingsMap cfg;
        cfg.set("keiri_type", keiri);
        QStringList warnings;
        invoice::export_invoices(db, "sales", out, cfg, std::nullopt, true, &warnings);
        return warnings;
    }
    QStringList payroll(const QString&, bool bad) {
        SalaryRepository repo(db);
        auto emp = [](const QString& name, double salary, double commute) {
            return QVariantMap{{"emp_name", name}, {"salary", salary}, {"commute", commute}, {"net_pay", salary + commute}};
        };
        QList<qint64> ids;
        ids << repo.create_statement("w.pdf", {}, "2025-04-25");
        repo.replace_lines(ids.last(), {emp("山田", 1100, bad ? 0.4 : 0)});
        if (bad) {
            bad_statement = repo.create_statement("x.pdf", {}, bad_date);
            repo.replace_lines(bad_statement, {emp("佐藤", 500, 0)});
            ids << bad_statement;
        }
        return export_salary(db, out, ids).warnings;
    }
    QStringList package(const QString& keiri, bool bad) {
        auto con = connect(db);
        auto add = [&](const QString& date, double amount) {
            con.execute("INSERT INTO conv_shiwake (rawdata_hist_id, compound_rule_id, compound_line_no, shi_date, "
                        "kari_kanjo_name, kari_zei_kubun, kasi_kanjo_name, kasi_zei_kubun, kingaku, status) "
                        "VALUES (1, 0, 0, ?, '消耗品費', '課税仕入', '普通預金', '対象外', ?, 'ok')",
                        {QString(date).replace('-', '/'), amount});
        };
        add("2025-04-01", 1100);
        if (bad)
            for (const Bad& b : bad_lines) add(b.date, b.amount);
        con.close();
        return tabrel::YayoiCsvExporter(db, {{"keiri_type", keiri}}).export_(out).warnings;
    }

    QString db;
    QString out;
    qint64 bad_statement = 0;
    // The lines each writer must leave out, and the date of the statement
    // that waits whole where a writer dates by statement.
    std::vector<Bad> bad_lines{std::begin(kBad), std::end(kBad)};
    QString bad_date;
};

using Writer = QStringList (YayoiWritersTest::*)(const QString&, bool);

TEST_F(YayoiWritersTest, NewClientGetsRatedTaxNamesAndTaxAmounts) {
    // (writer, field of the tax name, of the tax amount, name written, tax under 税抜経理)
    const struct {
        const char* what;
        Writer run;
        int name_at;
        int tax_at;
        QString name;
        QString tax;
    } cases[] = {
        {"receipt debit", &YayoiWritersTest::receipt, H, J, "課対仕入込10%区分80%", "0"},
        {"passbook", &YayoiWritersTest::passbook, H, J, "課税仕入10%", "100"},
        {"card", &YayoiWritersTest::card, H, J, "課税仕入10%", "100"},
        {"invoice sales", &YayoiWritersTest::invoice_sales, N, P, "課税売上10%", "100"},
        {"package", &YayoiWritersTest::package, H, J, "課税仕入10%", "100"},
    };
    for (const auto& c : cases) {
        for (const QString keiri : {"zeikomi", "zeinuki"}) {
            SCOPED_TRACE(std::string(c.what) + " " + keiri.toStdString());
            TearDown();
            SetUp();
            (this->*c.run)(keiri, false);
            const auto rows = read_rows();
            ASSERT_FALSE(rows.empty());
            const QStringList& r = rows.back();  // the debit row of a compound entry is last
            QString name = c.name;
            // The receipt's purchase name follows the accounting method; its
            // tax is split under 税抜経理 too.
            if (c.run == &YayoiWritersTest::receipt && keiri == "zeinuki") name = "課対仕入10%区分80%";
            EXPECT_EQ(r[c.name_at], name);
            const QString tax = keiri == "zeikomi" ? "0" : (c.run == &YayoiWritersTest::receipt ? "100" : c.tax);
            EXPECT_EQ(r[c.tax_at], tax);
            EXPECT_EQ(r[c.name_at == H ? I : O], "1100");
        }
    }
    // The receipt's credit side goes through the same resolution.
    TearDown();
    SetUp();
    receipt("zeinuki", false);
    EXPECT_EQ(read_rows().at(0)[N], "課税売上10%");
}

// The left-out lines of a writer's report: every writer names each reason apart.
QStringList left_out_report(int no_date, int not_positive) {
    QStringList out;
    if (no_date) out << QString("書き出さなかった行: %1 行（日付なし）").arg(no_date);
    if (not_positive) out << QString("書き出さなかった行: %1 行（金額0以下）").arg(not_positive);
    return out;
}

TEST_F(YayoiWritersTest, NoWriterWritesAZeroOrSignedAmountOrAnEmptyDate) {
    // (writer, lines left out: empty date, 0, 0.4 and -1100 of each writer,
    // and a dateless statement where the writer dates by statement)
    const struct {
        const char* what;
        Writer run;
        int left_out;
        std::function<void(YayoiWritersTest&)> stays;
    } cases[] = {
        // Receipt: the -1100 return is written as the expense reversed.
        {"receipt", &YayoiWritersTest::receipt, 3,
         [](YayoiWritersTest& t) {
             EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM receipt WHERE id >= 10 AND output_flg = 0 AND "
                                "status = 'confirmed'"),
                       3);
         }},
        {"passbook", &YayoiWritersTest::passbook, 4,
         [](YayoiWritersTest& t) {
             EXPECT_EQ(t.scalar(QString("SELECT output_flg FROM bank_statement WHERE id = %1").arg(t.bad_statement)),
                       0);
         }},
        // Card: the use without a date still has the statement's date; the
        // statement without any date leaves its use out; the -1100 refund is
        // written as the reversal of a use.
        {"card", &YayoiWritersTest::card, 3,
         [](YayoiWritersTest& t) {
             EXPECT_EQ(t.scalar(QString("SELECT output_flg FROM cc_statement WHERE id = %1").arg(t.bad_statement)),
                       0);
         }},
        {"invoice", &YayoiWritersTest::invoice_sales, 4,
         [](YayoiWritersTest& t) {
             EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM invoice WHERE output_flg = 0 AND status = 'confirmed'"), 4);
         }},
        // Payroll: the 0.4-yen commute row, and the undated ledger's two rows.
        {"payroll", &YayoiWritersTest::payroll, 3,
         [](YayoiWritersTest& t) {
             EXPECT_EQ(
                 t.scalar(QString("SELECT output_flg FROM salary_statement WHERE id = %1").arg(t.bad_statement)), 0);
         }},
        {"package", &YayoiWritersTest::package, 4,
         [](YayoiWritersTest& t) { EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM conv_shiwake"), 4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const QStringList warnings = (this->*c.run)("zeinuki", true);
        // One line without a date (payroll: the undated ledger's two rows), the others for their amounts.
        const int no_date = c.run == &YayoiWritersTest::payroll ? 2 : 1;
        for (const QString& w : left_out_report(no_date, c.left_out - no_date))
            EXPECT_TRUE(warnings.contains(w)) << w.toStdString() << " in " << warnings.join('|').toStdString();
        const auto rows = read_rows();
        ASSERT_FALSE(rows.empty());
        for (const QStringList& r : rows) {
            // Rows that open an entry carry its date.
            if (r[A] == "2000" || r[A] == "2110" || r[A] == "2111") EXPECT_FALSE(r[D].isEmpty()) << r.join(',').toStdString();
            // A side in use has an amount above 0; no amount is signed.
            for (const auto& [acct, amt] : {std::pair{E, I}, std::pair{K, O}}) {
                EXPECT_FALSE(r[amt].startsWith('-')) << r.join(',').toStdString();
                if (!r[acct].isEmpty()) EXPECT_GT(r[amt].toLongLong(), 0) << r.join(',').toStdString();
            }
        }
        c.stays(*this);
    }
}

TEST_F(YayoiWritersTest, NoWriterWritesADateThatIsNoCalendarDate) {
    // A date typed as it stood on the paper never reaches the file: the line
    // (or the statement dated by it) waits, counted with the undated ones.
    // (writer, lines left out for one typed date, date form of the file)
    const struct {
        const char* what;
        Writer run;
        int left_out;
        const char* form;
    } cases[] = {
        {"receipt", &YayoiWritersTest::receipt, 1, "yyyy/MM/dd"},
        {"passbook", &YayoiWritersTest::passbook, 1, "yyyy/MM/dd"},
        // The card's rows carry the statement's date: a use typed "5月分"
        // is written under it, a statement typed so waits whole.
        {"card", &YayoiWritersTest::card, 1, "yyyy/MM/dd"},
        {"invoice", &YayoiWritersTest::invoice_sales, 1, "yyyy/MM/dd"},
        // Payroll: the 0.4-yen commute row, and the typed ledger's two rows.
        {"payroll", &YayoiWritersTest::payroll, 3, "yyyy/MM/dd"},
        {"package", &YayoiWritersTest::package, 1, "yyyyMMdd"},
    };
    for (const char* typed : {"5月分", "R7.4.25", "令和7年4月25日", "2025/13/01", "4/25", "2025/4"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + typed);
            TearDown();
            SetUp();
            bad_lines = {{QString::fromUtf8(typed), 1100}};
            bad_date = QString::fromUtf8(typed);
            const QStringList warnings = (this->*c.run)("zeikomi", true);
            // Payroll's 0.4-yen commute row is left out for its amount.
            const int for_amount = c.run == &YayoiWritersTest::payroll ? 1 : 0;
            for (const QString& w : left_out_report(c.left_out - for_amount, for_amount))
                EXPECT_TRUE(warnings.contains(w)) << w.toStdString() << " in " << warnings.join('|').toStdString();
            const auto rows = read_rows();
            ASSERT_FALSE(rows.empty());
            for (const QStringList& r : rows)
                if (!r[D].isEmpty())
                    EXPECT_TRUE(QDate::fromString(r[D], QString::fromLatin1(c.form)).isValid())
                        << r.join(',').toStdString();
        }
    }
}

}  // namespace
