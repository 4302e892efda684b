// The six Yayoi writers side by side, each through its real export on a
// client database made by init_db (the seeded tax master of a new client).
#include "orvane/core/bank_account.h"
#include "orvane/core/client_settings.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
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
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <random>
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

// The tax category master of a client set up from a Yayoi backup: Yayoi's own
// names, the old standard 8 % before the reduced one.
const QStringList kYayoiMaster{"対象外",          "課税売上込10%",      "課税売上込8%",    "課税売上込軽減8%",
                               "非課売上",        "輸出売上",           "課対仕入込10%",   "課対仕入込8%",
                               "課対仕入込軽減8%", "課対仕入込10%適格", "課対仕入込軽減8%適格", "課対仕入込10%区分80%",
                               "非課仕入",        "不課税"};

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
    // A new client in place of the one the test holds, cheaper than a new
    // SetUp: a copy of a client made once (with Yayoi's names as its tax
    // master when asked), and no file written yet.
    void fresh_client(bool yayoi_master, bool exempt) {
        const QString tmpl = path(QString("template_%1_%2.db").arg(yayoi_master).arg(exempt));
        if (!QFileInfo::exists(tmpl)) {
            init_db(tmpl).close();
            auto con = connect(tmpl);
            if (yayoi_master) {
                con.exec("DELETE FROM mst_zei");
                for (const QString& z : kYayoiMaster) con.execute("INSERT INTO mst_zei (zei_kubun, is_valid) VALUES (?, 1)", {z});
            }
            con.close();
            if (exempt) {
                ClientSettings cs;
                cs.zei_shinkoku = "免税事業者";
                cs.keiri_hoshiki = "税抜経理";  // stored so by an older version
                ClientSettingsRepository(tmpl).save(cs);
            }
        }
        QFile::remove(db);
        QFile::remove(out);
        // A new client: no record of exports made by the one before.
        QFile::remove(orvane::export_record_path(db));
        ASSERT_TRUE(QFile::copy(tmpl, db));
        set_client_zei({});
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
        for (size_t k = 0; k < goods.size(); ++k) {
            add(1000 + qint64(k), when, goods[k].amount);
            con.execute("UPDATE receipt SET kari_zei = ? WHERE id = ?", {goods[k].zei, 1000 + qint64(k)});
        }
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
        auto line = [](const QString& date, double amount, const QString& zei = "課税仕入") {
            if (is_sale(zei))
                return QVariantMap{{"txn_date", date},         {"direction", "in"},    {"amount", amount},
                                   {"kari_kanjo", "普通預金"}, {"kari_zei", "対象外"}, {"kasi_kanjo", "売上高"},
                                   {"kasi_zei", zei}};
            return QVariantMap{{"txn_date", date},         {"direction", "out"}, {"amount", amount},
                               {"kari_kanjo", "消耗品費"}, {"kari_zei", zei},    {"kasi_kanjo", "普通預金"},
                               {"kasi_zei", "対象外"}};
        };
        QList<QVariantMap> good;
        for (const Good& g : goods) good << line(when, g.amount, g.zei);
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
        auto use = [](const QString& date, double amount, const QString& zei = "課税仕入") {
            return QVariantMap{{"use_date", date}, {"payee", "文具店"}, {"amount", amount},
                               {"kari_kanjo", "消耗品費"}, {"kari_zei", zei}};
        };
        QList<QVariantMap> lines;
        for (const Good& g : goods) lines << use(when, g.amount, g.zei);
        if (bad)
            for (const Bad& b : bad_lines) lines << use(b.date, b.amount);
        // The bill comes weeks after the uses, maybe in the next rate period.
        const qint64 s = repo.create_statement("c.png", {}, "カード", "未払金", {},
                                               QDate::fromString(when, Qt::ISODate).addDays(29).toString(Qt::ISODate));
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
    QStringList invoice(const QString& kind, const QString& keiri, bool bad) {
        InvoiceRepository repo(db);
        const bool sales = kind == "sales";
        auto add = [&](const QString& date, double amount, const QString& zei) {
            const qint64 id = repo.add(kind, "f.pdf", "", "");
            if (sales)
                repo.update(id, {{"inv_date", date}, {"amount", amount}, {"kari_kanjo", "売掛金"}, {"kari_zei", "対象外"},
                                 {"kasi_kanjo", "売上高"}, {"kasi_zei", zei}, {"status", "confirmed"}});
            else
                repo.update(id, {{"inv_date", date}, {"amount", amount}, {"kari_kanjo", "消耗品費"}, {"kari_zei", zei},
                                 {"kasi_kanjo", "買掛金"}, {"kasi_zei", "対象外"}, {"status", "confirmed"}});
        };
        for (const Good& g : goods) add(when, g.amount, sales && g.zei == "課税仕入" ? "課税売上" : g.zei);
        if (bad)
            for (const Bad& b : bad_lines) add(b.date, b.amount, sales ? "課税売上" : "課税仕入");
        SettingsMap cfg;
        cfg.set("keiri_type", keiri);
        QStringList warnings;
        invoice::export_invoices(db, kind, out, cfg, std::nullopt, true, &warnings);
        return warnings;
    }
    QStringList invoice_sales(const QString& keiri, bool bad) { return invoice("sales", keiri, bad); }
    QStringList invoice_purchase(const QString& keiri, bool bad) { return invoice("purchase", keiri, bad); }
    QStringList payroll(const QString& keiri, bool bad) {
        SalaryRepository repo(db);
        auto emp = [](const QString& name, double salary, double commute) {
            return QVariantMap{{"emp_name", name}, {"salary", salary}, {"commute", commute}, {"net_pay", salary + commute}};
        };
        QList<qint64> ids;
        ids << repo.create_statement("w.pdf", {}, when);
        // The commute row is the ledger's purchase (its tax name comes from the master).
        QList<QVariantMap> emps;
        for (size_t k = 0; k < goods.size(); ++k)
            emps << emp(QString("社員%1").arg(k), 1100, bad ? 0.4 : goods[k].amount);
        repo.replace_lines(ids.last(), emps);
        if (bad) {
            bad_statement = repo.create_statement("x.pdf", {}, bad_date);
            repo.replace_lines(bad_statement, {emp("佐藤", 500, 0)});
            ids << bad_statement;
        }
        SettingsMap cfg;
        cfg.set("keiri_type", keiri);
        return export_salary(db, out, ids, cfg).warnings;
    }
    QStringList package(const QString& keiri, bool bad) {
        auto con = connect(db);
        auto add = [&](const QString& date, double amount, const QString& zei = "課税仕入") {
            const bool sale = is_sale(zei);
            con.execute("INSERT INTO conv_shiwake (rawdata_hist_id, compound_rule_id, compound_line_no, shi_date, "
                        "kari_kanjo_name, kari_zei_kubun, kasi_kanjo_name, kasi_zei_kubun, kingaku, status) "
                        "VALUES (1, 0, 0, ?, ?, ?, ?, ?, ?, 'ok')",
                        {QString(date).replace('-', '/'), sale ? "普通預金" : "消耗品費", sale ? "対象外" : zei,
                         sale ? "売上高" : "普通預金", sale ? zei : "対象外", amount});
        };
        for (const Good& g : goods) add(when, g.amount, g.zei);
        if (bad)
            for (const Bad& b : bad_lines) add(b.date, b.amount);
        con.close();
        return tabrel::YayoiCsvExporter(db, {{"keiri_type", keiri}}).export_(out).warnings;
    }

    static bool is_sale(const QString& zei) { return zei.contains("売上"); }

    QString db;
    QString out;
    qint64 bad_statement = 0;
    // The lines each writer writes: their amounts and stored tax names (a
    // sale where the writer books one: a deposit, a sales invoice).
    struct Good {
        double amount;
        QString zei;
    };
    std::vector<Good> goods{{1100, "課税仕入"}};
    // The date of those lines (a card's uses; its bill four weeks later).
    QString when = QStringLiteral("2025-04-01");
    // The lines each writer must leave out, and the date of the statement
    // that waits whole where a writer dates by statement.
    std::vector<Bad> bad_lines{std::begin(kBad), std::end(kBad)};
    QString bad_date;
};

using Writer = QStringList (YayoiWritersTest::*)(const QString&, bool);

struct WriterAt {
    const char* what;
    Writer run;
    bool knows_qualification;  // receipts and invoices: the document's own suffix
    bool books_sales;          // writes a sale on its credit side
    bool books_purchases;
};
const WriterAt kWriters[] = {
    {"receipt", &YayoiWritersTest::receipt, true, false, true},
    {"invoice purchase", &YayoiWritersTest::invoice_purchase, true, false, true},
    {"invoice sales", &YayoiWritersTest::invoice_sales, true, true, false},
    {"passbook", &YayoiWritersTest::passbook, false, true, true},
    {"card", &YayoiWritersTest::card, false, false, true},
    {"payroll", &YayoiWritersTest::payroll, false, false, true},
    {"package", &YayoiWritersTest::package, false, true, true},
};

// The written category and its tax amount of the line a writer booked: the
// purchase (debit H, J) or the sale (credit N, P).
std::pair<QString, QString> booked(const std::vector<QStringList>& rows, bool sale) {
    for (const QStringList& r : rows) {
        if (sale && r[K] == "売上高") return {r[N], r[P]};
        if (!sale && (r[E] == "消耗品費" || r[E] == "旅費交通費")) return {r[H], r[J]};
    }
    return {"(no row)", ""};
}

TEST_F(YayoiWritersTest, EveryWriterSpellsACategoryOneWay) {
    // (stored name, written under 税込 / 税抜, the suffix the stored name
    // carries, the tax of 1,100 yen under 税抜)
    const struct {
        const char* stored;
        const char* zeikomi;
        const char* zeinuki;
        const char* kept;
        const char* tax;
    } purchases[] = {
        {"課税仕入", "課対仕入込10%", "課対仕入10%", "", "100"},
        {"課税仕入8", "課対仕入込軽減8%", "課対仕入軽減8%", "", "81"},
        {"課対仕入込10%", "課対仕入込10%", "課対仕入10%", "", "100"},
        {"課対仕入込軽減8%適格", "課対仕入込軽減8%", "課対仕入軽減8%", "適格", "81"},
        {"課対仕入込10%区分80%", "課対仕入込10%", "課対仕入10%", "区分80%", "100"},
    };
    // (stored name, written with the seeded master / with Yayoi's names,
    // each under 税込 and 税抜, tax under 税抜)
    const struct {
        const char* stored;
        const char* seeded;
        const char* seeded_zeinuki;
        const char* yayoi;
        const char* yayoi_zeinuki;
        const char* tax;
    } sales[] = {
        {"課税売上", "課税売上10%", "課税売上10%", "課税売上込10%", "課税売上10%", "100"},
        {"課税売上8", "課税売上8%(軽)", "課税売上8%(軽)", "課税売上込軽減8%", "課税売上軽減8%", "81"},
        // A name of a 税込 journal in a file of 税抜経理, and the other way round.
        {"課税売上込10%", "課税売上込10%", "課税売上10%", "課税売上込10%", "課税売上10%", "100"},
        {"課税売上10%", "課税売上10%", "課税売上10%", "課税売上込10%", "課税売上10%", "100"},
    };
    for (const bool yayoi_master : {false, true}) {
        for (const QString keiri : {"zeikomi", "zeinuki"}) {
            for (const WriterAt& w : kWriters) {
                auto fresh = [&](const QString& zei) {
                    fresh_client(yayoi_master, false);
                    goods = {{1100, zei}};
                    (this->*w.run)(keiri, false);
                    return read_rows();
                };
                for (const auto& c : purchases) {
                    if (!w.books_purchases) continue;
                    // The ledger's purchase is its commute, named from the master at 10 %.
                    if (w.run == &YayoiWritersTest::payroll && QString(c.stored) != "課税仕入") continue;
                    SCOPED_TRACE(std::string(w.what) + " " + c.stored + " " + keiri.toStdString() +
                                 (yayoi_master ? " Yayoi master" : " seeded master"));
                    const auto [name, tax] = booked(fresh(c.stored), false);
                    // Dated 2025-04-01 without a registration number.
                    const QString suffix = w.knows_qualification ? "区分80%" : c.kept;
                    EXPECT_EQ(name, QString(keiri == "zeikomi" ? c.zeikomi : c.zeinuki) + suffix);
                    EXPECT_EQ(tax, keiri == "zeikomi" ? "0" : c.tax);
                }
                for (const auto& c : sales) {
                    if (!w.books_sales) continue;
                    SCOPED_TRACE(std::string(w.what) + " " + c.stored + " " + keiri.toStdString() +
                                 (yayoi_master ? " Yayoi master" : " seeded master"));
                    const auto [name, tax] = booked(fresh(c.stored), true);
                    const bool zeikomi = keiri == "zeikomi";
                    EXPECT_EQ(name, QString(yayoi_master ? (zeikomi ? c.yayoi : c.yayoi_zeinuki)
                                                         : (zeikomi ? c.seeded : c.seeded_zeinuki)));
                    EXPECT_EQ(tax, keiri == "zeikomi" ? "0" : c.tax);
                }
            }
        }
    }
}

TEST_F(YayoiWritersTest, TheDocumentsSuffixFollowsTheInvoiceSystemsDates) {
    // (date, suffix of a document without / with a registration number)
    const struct {
        const char* date;
        const char* not_qualified;
        const char* qualified;
    } dates[] = {
        {"2019-10-01", "", ""},          {"2023-09-30", "", ""},           {"2023-10-01", "区分80%", "適格"},
        {"2026-09-30", "区分80%", "適格"}, {"2026-10-01", "区分70%", "適格"}, {"2028-09-30", "区分70%", "適格"},
        {"2028-10-01", "区分50%", "適格"}, {"2030-09-30", "区分50%", "適格"}, {"2030-10-01", "区分30%", "適格"},
        {"2031-09-30", "区分30%", "適格"}, {"2031-10-01", "区分控不", "適格"},
    };
    for (const auto& d : dates) {
        for (const bool qualified : {false, true}) {
            const QString want = QString("課対仕入込10%") + (qualified ? d.qualified : d.not_qualified);
            SCOPED_TRACE(std::string(d.date) + (qualified ? " qualified" : ""));
            TearDown();
            SetUp();
            connect(db).execute("INSERT INTO receipt (id, status, receipt_date, amount, kari_kanjo, kari_zei, qualified) "
                                "VALUES (1, 'confirmed', ?, 1100, '消耗品費', '課税仕入', ?)",
                                {QString(d.date), qualified ? 1 : 0});
            YayoiReceiptExporter(db).export_(out);
            EXPECT_EQ(booked(read_rows(), false).first, want) << "receipt";

            TearDown();
            SetUp();
            InvoiceRepository repo(db);
            const qint64 id = repo.add("purchase", "f.pdf", "", "");
            repo.update(id, {{"inv_date", d.date}, {"amount", 1100}, {"kari_kanjo", "消耗品費"}, {"kari_zei", "課税仕入"},
                             {"kasi_kanjo", "買掛金"}, {"qualified", qualified ? 1 : 0}, {"status", "confirmed"}});
            invoice::export_invoices(db, "purchase", out);
            EXPECT_EQ(booked(read_rows(), false).first, want) << "invoice";
        }
    }
}

// The transitional deduction by the line's date, on every writer: a document
// without a registration number, or a stored 区分… name (a rule's, a learned
// payee's), is written with the part of the date; a coarse name on a line of
// no document carries none.
TEST_F(YayoiWritersTest, TheTransitionalSuffixIsTheOneOfTheLinesDate) {
    const struct {
        const char* date;
        const char* suffix;
    } dates[] = {
        {"2026-09-30", "区分80%"}, {"2026-10-01", "区分70%"}, {"2028-09-30", "区分70%"}, {"2028-10-01", "区分50%"},
        {"2030-09-30", "区分50%"}, {"2030-10-01", "区分30%"}, {"2031-09-30", "区分30%"}, {"2031-10-01", "区分控不"},
    };
    for (const auto& d : dates) {
        for (const WriterAt& w : kWriters) {
            if (!w.books_purchases) continue;
            for (const char* stored : {"課税仕入", "課対仕入込10%区分80%", "課対仕入込軽減8%区分80%"}) {
                const bool kept = QString(stored).contains("区分");
                // The ledger's purchase is its commute, named from the master.
                if (kept && w.run == &YayoiWritersTest::payroll) continue;
                for (const QString keiri : {"zeikomi", "zeinuki"}) {
                    SCOPED_TRACE(std::string(w.what) + " " + d.date + " " + stored + " " + keiri.toStdString());
                    fresh_client(false, false);
                    when = d.date;
                    goods = {{1100, stored}};
                    (this->*w.run)(keiri, false);
                    const auto [name, tax] = booked(read_rows(), false);
                    const QString rate = QString(stored).contains("軽減") ? "軽減8%" : "10%";
                    const QString suffix = w.knows_qualification || kept ? d.suffix : "";
                    EXPECT_EQ(name, QString("課対仕入") + (keiri == "zeikomi" ? "込" : "") + rate + suffix);
                    EXPECT_EQ(tax, keiri == "zeikomi" ? "0" : rate == "10%" ? "100" : "81");
                }
            }
        }
    }
}

// A 簡易課税 client of 第5種 whose master names sales per business category:
// a coarse sale takes the client's own category, a stored one keeps its
// category, whatever the master's order; with none of the client's category
// in the master, the name without one. Sales and their credit notes alike,
// on every writer that books sales.
TEST_F(YayoiWritersTest, ASimplifiedClientsSaleKeepsItsBusinessCategory) {
    const QStringList rest{"対象外", "課対仕入込10%", "課対仕入込軽減8%", "非課売上", "不課税"};
    auto per = [](const char* digits) {
        QStringList names;
        for (const QChar d : QString::fromUtf8(digits)) names << QString("課税売上込") + d + "10%";
        return names;
    };
    const struct Master {
        const char* what;
        QStringList names;
    } masters[] = {
        {"一 first", per("一二三四五六") + rest},
        {"五 first", per("五一二三四六") + rest},
        // A Yayoi backup's order: the most used first.
        {"a backup's order", QStringList{"課対仕入込10%", "課税売上込五10%", "対象外", "課税売上込10%", "非課売上",
                                         "課税売上込一10%", "課対仕入込軽減8%", "課税売上込四10%"}},
        {"without 五", per("一四") + rest},
    };
    const struct Sale {
        const char* stored;
        const char* written[std::size(masters)];  // under 税込経理, per master
    } sales[] = {
        {"課税売上", {"課税売上込五10%", "課税売上込五10%", "課税売上込五10%", "課税売上込10%"}},
        {"課税売上込四10%", {"課税売上込四10%", "課税売上込四10%", "課税売上込四10%", "課税売上込四10%"}},
        {"課税売上込五10%", {"課税売上込五10%", "課税売上込五10%", "課税売上込五10%", "課税売上込10%"}},
    };
    // One sale (or its credit note) on a writer, read back from its file: the
    // name and tax of the side that holds 売上高.
    auto write = [&](const char* writer, const QString& zei, bool credit, const QString& keiri) {
        auto con = connect(db);
        SettingsMap cfg;
        cfg.set("keiri_type", keiri);
        if (QString(writer) == "package") {
            con.execute("INSERT INTO conv_shiwake (rawdata_hist_id, compound_rule_id, compound_line_no, shi_date, "
                        "kari_kanjo_name, kari_zei_kubun, kasi_kanjo_name, kasi_zei_kubun, kingaku, status) "
                        "VALUES (1, 0, 0, '2026/11/10', ?, ?, ?, ?, 1100, 'ok')",
                        {credit ? "売上高" : "普通預金", credit ? zei : "対象外", credit ? "普通預金" : "売上高",
                         credit ? "対象外" : zei});
            con.close();
            tabrel::YayoiCsvExporter(db, {{"keiri_type", keiri}}).export_(out);
        } else if (QString(writer) == "passbook") {
            con.close();
            BankAccount a;
            a.name = "普通";
            const qint64 acc = BankAccountRepository(db).save(a);
            PassbookRepository repo(db);
            const qint64 s = repo.create_statement(acc, "p.png", {});
            repo.replace_lines(s, acc, {QVariantMap{{"txn_date", "2026-11-10"}, {"direction", credit ? "out" : "in"},
                                                    {"amount", 1100},
                                                    {"kari_kanjo", credit ? "売上高" : "普通預金"},
                                                    {"kari_zei", credit ? zei : "対象外"},
                                                    {"kasi_kanjo", credit ? "普通預金" : "売上高"},
                                                    {"kasi_zei", credit ? "対象外" : zei}}});
            repo.update_statement(s, {{"status", "confirmed"}});
            export_account(db, acc, cfg, out);
        } else {
            con.close();
            InvoiceRepository repo(db);
            const qint64 id = repo.add("sales", "f.pdf", "", "");
            repo.update(id, {{"inv_date", "2026-11-10"}, {"amount", credit ? -1100 : 1100}, {"kari_kanjo", "売掛金"},
                             {"kari_zei", "対象外"}, {"kasi_kanjo", "売上高"}, {"kasi_zei", zei}, {"status", "confirmed"}});
            invoice::export_invoices(db, "sales", out, cfg, std::nullopt, true, nullptr);
        }
        for (const QStringList& r : read_rows()) {
            if (r[E] == "売上高") return std::pair<QString, QString>{r[H], r[J]};
            if (r[K] == "売上高") return std::pair<QString, QString>{r[N], r[P]};
        }
        return std::pair<QString, QString>{"(no row)", ""};
    };
    for (size_t m = 0; m < std::size(masters); ++m) {
        for (const Sale& sale : sales) {
            for (const char* writer : {"package", "passbook", "sales invoice"}) {
                for (const bool credit : {false, true}) {
                    for (const QString keiri : {"zeikomi", "zeinuki"}) {
                        SCOPED_TRACE(std::string(masters[m].what) + " " + sale.stored + " " + writer +
                                     (credit ? " credit note " : " ") + keiri.toStdString());
                        fresh_client(false, false);
                        {
                            auto con = connect(db);
                            con.exec("DELETE FROM mst_zei");
                            for (const QString& z : masters[m].names)
                                con.execute("INSERT INTO mst_zei (zei_kubun, is_valid) VALUES (?, 1)", {z});
                        }
                        ClientSettingsRepository settings(db);
                        ClientSettings cs = settings.load();
                        cs.zei_shinkoku = "簡易課税";
                        cs.gyoshu_kubun = "第5種";
                        settings.save(cs);
                        const auto [name, tax] = write(writer, sale.stored, credit, keiri);
                        QString want = QString::fromUtf8(sale.written[m]);
                        if (keiri == "zeinuki") want.remove("込");
                        EXPECT_EQ(name, want);
                        EXPECT_EQ(tax, keiri == "zeikomi" ? "0" : "100");
                    }
                }
            }
        }
    }
}

TEST_F(YayoiWritersTest, EveryWriterTakesTheRateInForceOnTheLinesDate) {
    // (date, the rate piece of a standard and of a food purchase, 1,100 yen's
    // tax at each under 税抜)
    const struct {
        const char* date;
        const char* standard;
        const char* food;
        const char* standard_tax;
        const char* food_tax;
    } dates[] = {
        {"2014-03-31", "5%", "5%", "52", "52"},
        {"2014-04-01", "8%", "8%", "81", "81"},
        {"2019-09-30", "8%", "8%", "81", "81"},
        {"2019-10-01", "10%", "軽減8%", "100", "81"},
    };
    for (const auto& d : dates) {
        for (const QString keiri : {"zeikomi", "zeinuki"}) {
            const bool zeikomi = keiri == "zeikomi";
            for (const WriterAt& w : kWriters) {
                for (const bool food : {false, true}) {
                    // The ledger's purchase is its commute, at the standard rate.
                    if (food && w.run == &YayoiWritersTest::payroll) continue;
                    const QString piece = food ? d.food : d.standard;
                    const QString tax = zeikomi ? "0" : food ? d.food_tax : d.standard_tax;
                    auto run = [&](const char* stored) {
                        fresh_client(false, false);
                        when = d.date;
                        goods = {{1100, stored}};
                        (this->*w.run)(keiri, false);
                        return read_rows();
                    };
                    SCOPED_TRACE(std::string(w.what) + " " + d.date + " " + keiri.toStdString() + (food ? " food" : ""));
                    if (w.books_purchases) {
                        // No invoice suffix before the invoice system, known or not.
                        const auto [name, written_tax] = booked(run(food ? "課税仕入8" : "課税仕入"), false);
                        EXPECT_EQ(name, QString("課対仕入") + (zeikomi ? "込" : "") + piece);
                        EXPECT_EQ(written_tax, tax);
                    }
                    if (w.books_sales) {
                        const auto [name, written_tax] = booked(run(food ? "課税売上8" : "課税売上"), true);
                        const QString want = QString(d.date) >= "2019-10-01"
                                                 ? QString(food ? "課税売上8%(軽)" : "課税売上10%")
                                                 : QString("課税売上") + (zeikomi ? "込" : "") + piece;
                        EXPECT_EQ(name, want);
                        EXPECT_EQ(written_tax, tax);
                    }
                }
            }
        }
    }
}

TEST_F(YayoiWritersTest, AnExemptClientsFilesCarryNoTaxWhateverIsStored) {
    for (const QString keiri : {"zeikomi", "zeinuki"}) {
        for (const WriterAt& w : kWriters) {
            SCOPED_TRACE(std::string(w.what) + " " + keiri.toStdString());
            fresh_client(false, true);
            goods = {{1100, "課税仕入"}, {1080, "課税仕入8"}};
            if (w.books_sales) goods.push_back({5500, "課税売上"});
            (this->*w.run)(keiri, false);
            const auto rows = read_rows();
            ASSERT_FALSE(rows.empty());
            for (const QStringList& r : rows) {
                EXPECT_EQ(r[J], "0") << r.join(',').toStdString();
                EXPECT_EQ(r[P], "0") << r.join(',').toStdString();
                // Its books are 税込: the purchase names say so.
                for (const int at : {H, N})
                    if (r[at].startsWith("課対仕入")) EXPECT_TRUE(r[at].startsWith("課対仕入込")) << r[at].toStdString();
            }
        }
    }
}

TEST_F(YayoiWritersTest, GeneratedLinesSpellEachStoredNameOneWayAndExemptOnesCarryNoTax) {
    // Writers that know no document write one stored name one way, the same
    // in each; those that know the document differ from it only by the suffix.
    std::mt19937 rng(5061);
    const QStringList names{"課税仕入", "課税仕入8", "課税仕入軽", "課対仕入込10%", "課対仕入込軽減8%適格",
                            "課対仕入10%区分80%", "課税仕入8%(軽)", "非課仕入", "対象外", "不課税"};
    for (int round = 0; round < 6; ++round) {
        const bool exempt = round % 3 == 2;
        const QString keiri = round % 2 ? "zeinuki" : "zeikomi";
        std::vector<Good> lines;
        for (int i = 0; i < 25; ++i)
            lines.push_back({double(1 + rng() % 300000), names[int(rng() % names.size())]});
        SCOPED_TRACE(std::to_string(round) + " " + keiri.toStdString() + (exempt ? " exempt" : ""));
        // stored name → written name, per writer that knows no document
        QMap<QString, QSet<QString>> spelled;
        for (const WriterAt& w : kWriters) {
            if (!w.books_purchases || w.run == &YayoiWritersTest::payroll) continue;
            fresh_client((round / 2) % 2 == 1, exempt);
            goods = lines;
            (this->*w.run)(keiri, false);
            const auto rows = read_rows();
            // The rows of the goods in their order (the card's first row is its payable).
            std::vector<QStringList> booked_rows;
            for (const QStringList& r : rows)
                if (r[E] == "消耗品費") booked_rows.push_back(r);
            ASSERT_EQ(booked_rows.size(), lines.size()) << w.what;
            for (size_t i = 0; i < lines.size(); ++i) {
                const QStringList& r = booked_rows[i];
                QString name = r[H];
                if (w.knows_qualification) name.remove(QRegularExpression("区分80%$"));
                spelled[lines[i].zei] << (w.knows_qualification ? QString("~") + name : name);
                if (exempt || keiri == "zeikomi") EXPECT_EQ(r[J], "0") << r.join(',').toStdString();
                else if (_rate_of(r[H]) > 0 && r[I].toLongLong() >= 30)
                    EXPECT_GT(r[J].toLongLong(), 0) << r.join(',').toStdString();
            }
        }
        for (auto it = spelled.cbegin(); it != spelled.cend(); ++it) {
            // One spelling among the writers without a document; the others carry it without the stored suffix.
            QSet<QString> plain, known;
            for (const QString& n : *it) (n.startsWith('~') ? known : plain) << n.mid(n.startsWith('~') ? 1 : 0);
            EXPECT_EQ(plain.size(), 1) << it.key().toStdString();
            EXPECT_EQ(known.size(), 1) << it.key().toStdString();
            for (const QString& n : plain)
                for (const QString& k : known) EXPECT_TRUE(n.startsWith(k)) << n.toStdString() << " " << k.toStdString();
        }
    }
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
        // Invoice: the -1100 credit note is written as the sale reversed.
        {"invoice", &YayoiWritersTest::invoice_sales, 3,
         [](YayoiWritersTest& t) {
             EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM invoice WHERE output_flg = 0 AND status = 'confirmed'"), 3);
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
