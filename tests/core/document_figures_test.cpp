// The figures of a document: the rates it prints decide its rows, a printed
// tax is kept within what its part holds, a fee read after its withholding
// is booked whole, a part smaller than the total leaves the rest outside
// tax, and a credit note is the entry of its kind reversed. Receipts go
// through their export, invoices through the rows their export writes.
#include "orvane/core/ai_context.h"
#include "orvane/core/db.h"
#include "orvane/core/invoice.h"
#include "orvane/core/settings.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/platform/text_util.h"
#include "tests/support/test_env.h"

#include <QDate>
#include <QFile>
#include <cmath>
#include <random>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Field positions of the 25-field row.
enum { A = 0, B = 1, D = 3, E = 4, F = 5, H = 7, I = 8, J = 9, K = 10, L = 11, N = 13, O = 14, P = 15, Q = 16 };

QString text_of_yen(double v) { return text::yen(v); }

// One side of a row that books an amount: "account|tax name|amount|tax".
QString side(const QStringList& r, bool debit) {
    return QStringList{r[debit ? E : K], r[debit ? H : N], r[debit ? I : O], r[debit ? J : P]}.join('|');
}
QString side(const YayoiRow& r, bool debit) { return side(r.fields(), debit); }

// Every booked side of an entry, debits then credits in row order.
QStringList sides(const std::vector<QStringList>& rows) {
    QStringList debits, credits;
    for (const QStringList& r : rows) {
        if (!r[E].isEmpty()) debits << "D " + side(r, true);
        if (!r[K].isEmpty()) credits << "C " + side(r, false);
    }
    return debits + credits;
}
QStringList sides(const std::vector<YayoiRow>& rows) {
    std::vector<QStringList> f;
    for (const YayoiRow& r : rows) f.push_back(r.fields());
    return sides(f);
}

class DocumentFiguresTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_client_zei({});
        db = path("client.db");
        out = path("out.csv");
        init_db(db).close();
    }
    void TearDown() override {
        set_client_zei({});
        TestEnv::TearDown();
    }

    // A confirmed receipt; the columns given replace the defaults.
    qint64 receipt(const QVariantMap& cols) {
        QVariantMap m{{"status", "confirmed"}, {"receipt_date", "2025-06-10"}, {"amount", 1100.0},
                      {"kari_kanjo", "会議費"}, {"kari_zei", "課税仕入"},   {"kasi_kanjo", "現金"},
                      {"invoice_no", "T1234567890123"}, {"qualified", 1}};
        for (auto it = cols.cbegin(); it != cols.cend(); ++it) m[it.key()] = it.value();
        QStringList names, marks;
        QVariantList values;
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            names << it.key();
            marks << "?";
            values << it.value();
        }
        auto con = connect(db);
        con.execute(QString("INSERT INTO receipt (%1) VALUES (%2)").arg(names.join(','), marks.join(',')), values);
        return con.last_insert_id();
    }
    // The receipts written by one export (all confirmed ones), by their rows.
    ExportResult export_receipts(const QString& keiri, const QString& hasu, const QList<qint64>& ids) {
        SettingsMap cfg;
        cfg.set("keiri_type", keiri);
        cfg.set("hasu_type", hasu);
        QFile::remove(out);
        return YayoiReceiptExporter(db, &cfg).export_(out, ids);
    }
    std::vector<QStringList> rows() {
        QFile f(out);
        if (!f.open(QIODevice::ReadOnly)) return {};
        const auto text = cp932::decode_strict(f.readAll());
        EXPECT_TRUE(text.has_value());
        std::vector<QStringList> got;
        for (const auto& r : csv::parse(text.value_or(QString()), ','))
            if (r.size() == 25) got.emplace_back(r.begin(), r.end());
        return got;
    }
    QStringList receipt_sides(const QVariantMap& cols, const QString& keiri = "zeinuki", const QString& hasu = "floor") {
        connect(db).exec("DELETE FROM receipt");
        const qint64 id = receipt(cols);
        export_receipts(keiri, hasu, {id});
        return sides(rows());
    }

    QString db, out;
};

QVariantMap invoice_of(const QString& kind, const QVariantMap& cols) {
    const bool sales = kind == "sales";
    QVariantMap m{{"id", 5},
                  {"kind", kind},
                  {"inv_date", "2025-06-30"},
                  {"partner", "相手"},
                  {"amount", 1100.0},
                  {"qualified", 1},
                  {"kari_kanjo", sales ? "売掛金" : "外注費"},
                  {"kari_zei", sales ? "対象外" : "課税仕入"},
                  {"kasi_kanjo", sales ? "売上高" : "買掛金"},
                  {"kasi_zei", sales ? "課税売上" : "対象外"}};
    for (auto it = cols.cbegin(); it != cols.cend(); ++it) m[it.key()] = it.value();
    return m;
}

QStringList invoice_sides(const QString& kind, const QVariantMap& cols, const QString& keiri = "zeinuki",
                          const QString& hasu = "floor") {
    return sides(invoice::build_rows({invoice_of(kind, cols)}, keiri, hasu));
}

// Receipts, purchase and sales invoices alike: the parts a document prints
// decide its rates, whatever its stored category's own rate; without parts
// the category's rate stands.
TEST_F(DocumentFiguresTest, TheRatesADocumentPrintsDecideItsRows) {
    const struct Parts {
        const char* what;
        double amount, a10, t10, a8, t8;
    } parts[] = {
        {"none printed", 1100, 0, 0, 0, 0},
        {"10 % only", 1100, 1100, 100, 0, 0},
        {"8 % only", 1080, 0, 0, 1080, 80},
        {"both", 2180, 1100, 100, 1080, 80},
    };
    // What the taxed side books: per category (standard, reduced), per parts.
    const char* const purchase_want[2][4] = {
        {"課対仕入10%適格|1100|100", "課対仕入10%適格|1100|100", "課対仕入軽減8%適格|1080|80",
         "課対仕入10%適格|1100|100,課対仕入軽減8%適格|1080|80"},
        {"課対仕入軽減8%適格|1100|81", "課対仕入10%適格|1100|100", "課対仕入軽減8%適格|1080|80",
         "課対仕入10%適格|1100|100,課対仕入軽減8%適格|1080|80"},
    };
    const char* const sales_want[2][4] = {
        {"課税売上10%|1100|100", "課税売上10%|1100|100", "課税売上8%(軽)|1080|80",
         "課税売上10%|1100|100,課税売上8%(軽)|1080|80"},
        {"課税売上8%(軽)|1100|81", "課税売上10%|1100|100", "課税売上8%(軽)|1080|80",
         "課税売上10%|1100|100,課税売上8%(軽)|1080|80"},
    };
    const char* const writers[] = {"receipt", "purchase", "sales"};
    for (const char* writer : writers) {
        const bool sales = QString(writer) == "sales";
        for (const int reduced : {0, 1}) {
            for (int k = 0; k < 4; ++k) {
                const Parts& p = parts[k];
                SCOPED_TRACE(std::string(writer) + (reduced ? " reduced category, " : " standard category, ") + p.what);
                const QVariantMap cols{{"amount", p.amount}, {"amount_10", p.a10}, {"tax_10", p.t10},
                                       {"amount_8", p.a8},   {"tax_8", p.t8}};
                QStringList got;
                if (QString(writer) == "receipt") {
                    QVariantMap c = cols;
                    c["kari_zei"] = reduced ? "課税仕入8" : "課税仕入";
                    got = receipt_sides(c);
                } else {
                    QVariantMap c = cols;
                    c[sales ? "kasi_zei" : "kari_zei"] =
                        sales ? (reduced ? "課税売上8" : "課税売上") : (reduced ? "課税仕入8" : "課税仕入");
                    got = invoice_sides(writer, c);
                }
                // The taxed side's rows, as "name|amount|tax".
                QStringList taxed;
                for (const QString& s : got) {
                    const QStringList f = s.mid(2).split('|');
                    if (f[1] != "対象外") taxed << QStringList{f[1], f[2], f[3]}.join('|');
                }
                EXPECT_EQ(taxed.join(','), QString(sales ? sales_want[reduced][k] : purchase_want[reduced][k]));
            }
        }
    }
}

// A printed tax lies between its part's tax rounded down and rounded up,
// under every rounding, or the document is refused and says why; none
// printed, the client's rounding gives it.
TEST_F(DocumentFiguresTest, PrintedTaxesAreKeptWithinTheirBoundsElseRefused) {
    const struct Case {
        double part;
        bool reduced;
        double printed;
        const char* floor;  // the tax written under each rounding, or "" when refused
        const char* round;
        const char* ceil;
    } cases[] = {
        {1005, false, 91, "91", "91", "91"},  // 91.36: the seller's 91 stands under ceil too
        {1005, false, 92, "92", "92", "92"},
        {1005, false, 0, "91", "91", "92"},   // none printed
        {1000, false, 90, "90", "90", "90"},
        {1000, false, 93, "", "", ""},
        {1100, false, 110, "", "", ""},       // 1,100 holds 100 at most
        {1080, true, 80, "80", "80", "80"},
        {1080, true, 81, "", "", ""},
        {545, true, 41, "41", "41", "41"},    // 40.37
        {545, true, 0, "40", "40", "41"},
    };
    for (const Case& c : cases) {
        const char* const hasu[] = {"floor", "round", "ceil"};
        const char* const want[] = {c.floor, c.round, c.ceil};
        for (int h = 0; h < 3; ++h) {
            const QString what = QString("%1 at %2 printed %3, %4").arg(c.part).arg(c.reduced ? 8 : 10).arg(c.printed).arg(hasu[h]);
            SCOPED_TRACE(what.toStdString());
            const QVariantMap parts{{"amount", c.part},
                                    {c.reduced ? "amount_8" : "amount_10", c.part},
                                    {c.reduced ? "tax_8" : "tax_10", c.printed}};
            const QString zei = c.reduced ? "軽減8%" : "10%";
            // Receipts.
            QVariantMap r = parts;
            r["kari_zei"] = c.reduced ? "課税仕入8" : "課税仕入";
            connect(db).exec("DELETE FROM receipt");
            const qint64 id = receipt(r);
            const ExportResult res = export_receipts("zeinuki", hasu[h], {id});
            if (QString(want[h]).isEmpty()) {
                EXPECT_EQ(res.total_rows, 0);
                ASSERT_EQ(res.warnings.size(), 1);
                EXPECT_TRUE(res.warnings[0].contains(QString("の消費税 %1円が合いません").arg(c.printed)))
                    << res.warnings[0].toStdString();
            } else {
                EXPECT_EQ(sides(rows()).value(0), QString("D 会議費|課対仕入%1適格|%2|%3").arg(zei).arg(c.part).arg(want[h]));
            }
            // Both invoice kinds.
            for (const QString kind : {"purchase", "sales"}) {
                const QVariantMap inv = invoice_of(kind, parts);
                const QString why = invoice::breakdown_problem(inv, kind);
                const QStringList got = invoice_sides(kind, parts, "zeinuki", hasu[h]);
                if (QString(want[h]).isEmpty()) {
                    EXPECT_TRUE(got.isEmpty()) << kind.toStdString();
                    EXPECT_TRUE(why.contains("が合いません")) << why.toStdString();
                } else {
                    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
                    const QString taxed = got.value(kind == "sales" ? 1 : 0);
                    EXPECT_TRUE(taxed.endsWith(QString("|%1|%2").arg(c.part).arg(want[h]))) << taxed.toStdString();
                }
            }
        }
    }
    // The page's words name the figures.
    const QVariantMap wrong{{"amount", 1100.0}, {"amount_10", 1100.0}, {"tax_10", 110.0}};
    EXPECT_EQ(invoice::breakdown_problem(invoice_of("purchase", wrong), "purchase"),
              "10%対象 1,100円の消費税 110円が合いません（1,100円に含まれる消費税は100円）");
}

// A fee's withholding is 10.21 % of it (20.42 % of the part above a million
// yen), before its consumption tax or with it. A reading of the billed
// amount is booked at the total; a withholding that fits no fee is named
// with both figures until it is corrected or kept.
TEST_F(DocumentFiguresTest, AFeeReadAfterItsWithholdingIsBookedWhole) {
    EXPECT_EQ(invoice::withholding_on(100000), 10210);
    EXPECT_EQ(invoice::withholding_on(1000000), 102100);
    EXPECT_EQ(invoice::withholding_on(1500000), 204200);
    EXPECT_EQ(invoice::withholding_on(99999), 10209);  // floored
    const struct Case {
        const char* what;
        double amount, a10, t10, withheld;
        double total;      // as stored after the reading
        bool fits;         // the withholding is the fee's
        const char* rows;  // the voucher, when written
    } cases[] = {
        {"the total", 110000, 0, 0, 10210, 110000, true,
         "D 支払報酬|課対仕入10%適格|110000|10000,C 預り金|対象外|10210|0,C 買掛金|対象外|99790|0"},
        {"the billed amount", 99790, 0, 0, 10210, 110000, true,
         "D 支払報酬|課対仕入10%適格|110000|10000,C 預り金|対象外|10210|0,C 買掛金|対象外|99790|0"},
        {"the billed amount with its part", 99790, 110000, 10000, 10210, 110000, true,
         "D 支払報酬|課対仕入10%適格|110000|10000,C 預り金|対象外|10210|0,C 買掛金|対象外|99790|0"},
        {"of the tax-included fee", 110000, 0, 0, 11231, 110000, true,
         "D 支払報酬|課対仕入10%適格|110000|10000,C 預り金|対象外|11231|0,C 買掛金|対象外|98769|0"},
        {"a million and its tax", 1100000, 0, 0, 102100, 1100000, true,
         "D 支払報酬|課対仕入10%適格|1100000|100000,C 預り金|対象外|102100|0,C 買掛金|対象外|997900|0"},
        {"above a million, billed", 1445800, 0, 0, 204200, 1650000, true,
         "D 支払報酬|課対仕入10%適格|1650000|150000,C 預り金|対象外|204200|0,C 買掛金|対象外|1445800|0"},
        {"misread", 330000, 0, 0, 30000, 330000, false, ""},
        {"above a million at 10.21 % only", 1650000, 0, 0, 153150, 1650000, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReceiptRates printed{c.a10, c.t10, 0, 0};
        const double total = invoice::read_total(c.amount, printed, "2025-06-30", c.withheld);
        EXPECT_EQ(total, c.total);
        QVariantMap inv = invoice_of("purchase", {{"kari_kanjo", "支払報酬"}, {"amount", total}, {"amount_10", c.a10},
                                                  {"tax_10", c.t10}, {"withholding_tax", c.withheld}});
        const QString why = invoice::breakdown_problem(inv, "purchase");
        EXPECT_EQ(why.isEmpty(), c.fits) << why.toStdString();
        if (c.fits) {
            EXPECT_EQ(sides(invoice::build_rows({inv}, "zeinuki")).join(','), QString(c.rows));
            continue;
        }
        // Both figures named; kept as read once the user says so.
        EXPECT_TRUE(why.contains(QString("源泉所得税 %1円").arg(text_of_yen(c.withheld)))) << why.toStdString();
        EXPECT_TRUE(why.contains(QString("（%1円）").arg(text_of_yen(double(invoice::withholding_on(
                        qint64(total) - qint64(total) * 10 / 110)))))) << why.toStdString();
        EXPECT_TRUE(invoice::build_rows({inv}).empty());
        inv["withholding_ok"] = 1;
        EXPECT_EQ(invoice::breakdown_problem(inv, "purchase"), "");
        EXPECT_EQ(invoice::build_rows({inv}).size(), 3u);
    }
}

// Parts adding up to less than the total leave the rest outside tax on the
// same account, or on 立替金 where the reading names it; more than the total
// is refused.
TEST_F(DocumentFiguresTest, APartSmallerThanTheTotalLeavesTheRestOutsideTax) {
    const struct Case {
        const char* what;
        const char* kind;
        double amount, a10, t10;
        bool tatekae;
        const char* rows;  // empty: refused
    } cases[] = {
        {"less", "purchase", 199500, 198000, 18000, false,
         "D 外注費|課対仕入10%適格|198000|18000,D 外注費|対象外|1500|0,C 買掛金|対象外|199500|0"},
        {"less, an advance", "purchase", 199500, 198000, 18000, true,
         "D 外注費|課対仕入10%適格|198000|18000,D 立替金|対象外|1500|0,C 買掛金|対象外|199500|0"},
        {"exactly", "purchase", 198000, 198000, 18000, true, "D 外注費|課対仕入10%適格|198000|18000,C 買掛金|対象外|198000|0"},
        {"more", "purchase", 190000, 198000, 18000, false, ""},
        {"less, a sale", "sales", 199500, 198000, 18000, false,
         "D 売掛金|対象外|199500|0,C 売上高|課税売上10%|198000|18000,C 売上高|対象外|1500|0"},
        {"less, a sale with an advance", "sales", 199500, 198000, 18000, true,
         "D 売掛金|対象外|199500|0,C 売上高|課税売上10%|198000|18000,C 立替金|対象外|1500|0"},
        {"more, a sale", "sales", 190000, 198000, 18000, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVariantMap cols{{"amount", c.amount}, {"amount_10", c.a10}, {"tax_10", c.t10},
                               {"rest_tatekae", c.tatekae ? 1 : 0}};
        const QStringList got = invoice_sides(c.kind, cols);
        EXPECT_EQ(got.join(','), QString(c.rows));
        const QString why = invoice::breakdown_problem(invoice_of(c.kind, cols), c.kind);
        EXPECT_EQ(why, QString(c.rows).isEmpty() ? RATE_PARTS_EXCEED_TEXT : QString());
    }
}

// A negative invoice is the entry of its kind reversed, by the function a
// receipt's return takes: a purchase 買掛金 / 仕入高 with its tax on the
// credit side, a sale 売上高 with its tax / 売掛金; one row per rate, the
// withholding reversed with it.
TEST_F(DocumentFiguresTest, ACreditNoteIsTheReversalOfItsKind) {
    const struct Case {
        const char* what;
        const char* kind;
        double amount, a10, t10, a8, t8, withheld;
        const char* rows;
    } cases[] = {
        {"purchase", "purchase", -11000, 0, 0, 0, 0, 0, "D 買掛金|対象外|11000|0,C 仕入高|課対仕入10%適格|11000|1000"},
        {"purchase, parts with a minus", "purchase", -2180, -1100, -100, -1080, -80, 0,
         "D 買掛金|対象外|2180|0,C 仕入高|課対仕入10%適格|1100|100,C 仕入高|課対仕入軽減8%適格|1080|80"},
        {"purchase, two rates", "purchase", -2180, 1100, 100, 1080, 80, 0,
         "D 買掛金|対象外|2180|0,C 仕入高|課対仕入10%適格|1100|100,C 仕入高|課対仕入軽減8%適格|1080|80"},
        {"purchase with withholding", "purchase", -110000, 0, 0, 0, 0, -10210,
         "D 預り金|対象外|10210|0,D 買掛金|対象外|99790|0,C 仕入高|課対仕入10%適格|110000|10000"},
        {"sale", "sales", -11000, 0, 0, 0, 0, 0, "D 売上高|課税売上10%|11000|1000,C 売掛金|対象外|11000|0"},
        {"sale, two rates", "sales", -2180, 1100, 100, 1080, 80, 0,
         "D 売上高|課税売上10%|1100|100,D 売上高|課税売上8%(軽)|1080|80,C 売掛金|対象外|2180|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVariantMap cols{{"amount", c.amount},  {"amount_10", c.a10}, {"tax_10", c.t10},
                               {"amount_8", c.a8},    {"tax_8", c.t8},      {"withholding_tax", c.withheld},
                               {"kari_kanjo", QString(c.kind) == "sales" ? "売掛金" : "仕入高"}};
        const QVariantMap inv = invoice_of(c.kind, cols);
        EXPECT_EQ(invoice::breakdown_problem(inv, c.kind), "");
        EXPECT_TRUE(invoice::is_written(inv));
        EXPECT_EQ(invoice_sides(c.kind, cols).join(','), QString(c.rows));
        // Written as the reversal the receipts' returns are.
        std::vector<YayoiRow> plain = invoice::build_rows({invoice_of(c.kind, [&] {
            QVariantMap m = cols;
            m["amount"] = -c.amount;
            m["withholding_tax"] = std::fabs(c.withheld);
            return m;
        }())}, "zeinuki");
        reverse_entry(plain);
        EXPECT_EQ(sides(plain), invoice_sides(c.kind, cols));
    }
}

// The suffix a purchase without an invoice carries on a date, as the law sets it.
QString suffix_on(const QString& date, bool qualified) {
    if (date < "2023-10-01") return "";
    if (qualified) return "適格";
    if (date <= "2026-09-30") return "区分80%";
    if (date <= "2028-09-30") return "区分70%";
    if (date <= "2030-09-30") return "区分50%";
    if (date <= "2031-09-30") return "区分30%";
    return "区分控不";
}

// Any document, any date: every tax written is the rate in force on its date
// applied by the client's rounding, or the printed tax within its bounds; a
// printed tax outside them refuses the document; every voucher balances. A
// purchase carries the suffix of its date; a 簡易課税 client's sale the
// business category it was stored with, else the client's, else none.
TEST_F(DocumentFiguresTest, GeneratedDocumentsCarryTheRateInForceAndBalance) {
    std::mt19937 rng(20191001);
    const auto below = [&](int n) { return int(rng() % unsigned(n)); };
    const QDate first(2013, 1, 1);
    const QDate boundaries[] = {{2014, 3, 31}, {2014, 4, 1}, {2019, 9, 30}, {2019, 10, 1}, {2023, 9, 30},
                                {2023, 10, 1}, {2026, 9, 30}, {2026, 10, 1}, {2028, 9, 30}, {2028, 10, 1},
                                {2030, 9, 30}, {2030, 10, 1}, {2031, 9, 30}, {2031, 10, 1}};
    const QString digits = QString::fromUtf8("一二三四五六");
    const char* const hasu[] = {"floor", "round", "ceil"};
    struct Part {
        bool reduced;
        qint64 amount, printed;
    };
    struct Doc {
        QString kind, date, keiri, hasu, zei;
        qint64 amount;  // signed
        std::vector<Part> parts;
        bool refused = false;
        qint64 id = 0;
        bool qualified = true;
        // A 簡易課税 client's sale: its business category (1–6), its master's
        // per-category names (some categories missing, in any order).
        int category = 0;
        QStringList master;
    };
    std::vector<Doc> docs;
    int written = 0, refused = 0, two = 0, printed_kept = 0, simplified = 0;
    for (int i = 0; i < 400; ++i) {
        Doc d;
        d.kind = QStringList{"receipt", "purchase", "sales"}[below(3)];
        const QDate day = below(4) == 0 ? boundaries[below(int(std::size(boundaries)))]
                                        : first.addDays(below(int(first.daysTo(QDate(2032, 12, 31)))));
        d.date = day.toString(Qt::ISODate);
        d.keiri = below(2) ? "zeikomi" : "zeinuki";
        d.hasu = hasu[below(3)];
        const bool reduced_cat = below(2);
        d.zei = d.kind == "sales" ? (reduced_cat ? "課税売上8" : "課税売上") : (reduced_cat ? "課税仕入8" : "課税仕入");
        d.qualified = below(3) != 0;
        if (d.kind == "sales" && below(2)) {
            d.category = 1 + below(6);
            for (const QChar c : digits)
                if (below(3))
                    d.master << QString("課税売上込") + c + "10%" << QString("課税売上込") + c + "軽減8%";
            if (d.master.isEmpty()) {
                const QChar c = digits[below(6)];
                d.master << QString("課税売上込") + c + "10%" << QString("課税売上込") + c + "軽減8%";
            }
            if (below(3) == 0) d.master << "課税売上込10%" << "課税売上込軽減8%";
            std::shuffle(d.master.begin(), d.master.end(), rng);
            d.master << "対象外" << "課対仕入込10%";
            // Stored with a category of its own at times (a rule's, a backup's).
            if (below(3) == 0)
                d.zei = QString("課税売上込") + digits[below(6)] + (reduced_cat ? "軽減8%" : "10%");
        }
        const int shape = below(4);  // none, 10 %, 8 %, both
        const qint64 a = 100 + below(500000);
        if (shape == 0) d.parts = {};
        if (shape == 1 || shape == 3) d.parts.push_back({false, a, 0});
        if (shape == 2 || shape == 3) d.parts.push_back({true, 100 + below(50000), 0});
        qint64 total = 0;
        for (const Part& p : d.parts) total += p.amount;
        if (d.parts.empty()) total = a;
        for (Part& p : d.parts) {
            if (below(2)) continue;  // none printed
            const int pct = rate_in_force(d.date, p.reduced);
            const qint64 low = p.amount * pct / (100 + pct);
            const qint64 high = (p.amount * pct + 99 + pct) / (100 + pct);
            const int how = below(5);
            p.printed = how == 0 ? high + 1 + below(5) : how == 1 ? high : low;
            if (p.printed > high || p.printed < low) d.refused = true;
        }
        d.amount = below(8) == 0 ? -total : total;
        docs.push_back(d);
    }
    // Receipts: stored, then written by one export per accounting method and rounding.
    for (Doc& d : docs) {
        if (d.kind != "receipt") continue;
        QVariantMap cols{{"receipt_date", d.date}, {"amount", double(d.amount)}, {"kari_zei", d.zei},
                         {"tekiyo", QString("doc%1").arg(&d - docs.data())}};
        if (!d.qualified) {
            cols["qualified"] = 0;
            cols["invoice_no"] = "";
        }
        for (const Part& p : d.parts) {
            cols[p.reduced ? "amount_8" : "amount_10"] = double(p.amount);
            cols[p.reduced ? "tax_8" : "tax_10"] = double(p.printed);
        }
        d.id = receipt(cols);
    }
    std::map<QString, std::vector<QStringList>> written_rows;  // doc → its rows
    for (const QString keiri : {"zeikomi", "zeinuki"}) {
        for (const char* h : hasu) {
            QList<qint64> ids;
            for (const Doc& d : docs)
                if (d.kind == "receipt" && d.keiri == keiri && d.hasu == h) ids << d.id;
            if (ids.isEmpty()) continue;
            export_receipts(keiri, h, ids);
            for (const QStringList& r : rows()) written_rows[r[Q]].push_back(r);
        }
    }
    for (const Doc& d : docs) {
        if (d.kind == "receipt") continue;
        QVariantMap cols{{"id", int(&d - docs.data()) + 1}, {"inv_date", d.date}, {"amount", double(d.amount)},
                         {"tekiyo", QString("doc%1").arg(&d - docs.data())}, {d.kind == "sales" ? "kasi_zei" : "kari_zei", d.zei}};
        for (const Part& p : d.parts) {
            cols[p.reduced ? "amount_8" : "amount_10"] = double(p.amount);
            cols[p.reduced ? "tax_8" : "tax_10"] = double(p.printed);
        }
        cols["qualified"] = d.qualified ? 1 : 0;
        set_client_zei(d.master);
        set_client_gyoshu(d.category ? QString("第%1種").arg(d.category) : QString());
        for (const YayoiRow& r : invoice::build_rows({invoice_of(d.kind, cols)}, d.keiri, d.hasu))
            written_rows[r.tekiyo].push_back(r.fields());
    }
    set_client_zei({});
    set_client_gyoshu({});

    for (const Doc& d : docs) {
        const QString key = QString("doc%1").arg(&d - docs.data());
        const QString what = QString("%1 %2 %3 %4 %5 %6 parts %7").arg(key, d.kind, d.date, d.keiri, d.hasu, d.zei).arg(d.parts.size());
        SCOPED_TRACE(what.toStdString());
        const auto it = written_rows.find(key);
        if (d.refused) {
            EXPECT_TRUE(it == written_rows.end());
            ++refused;
            continue;
        }
        ASSERT_TRUE(it != written_rows.end());
        ++written;
        if (d.parts.size() == 2) ++two;
        qint64 debit = 0, credit = 0;
        std::vector<std::tuple<QString, qint64, qint64>> taxed;  // name, amount, tax
        for (const QStringList& r : it->second) {
            debit += r[I].toLongLong();
            credit += r[O].toLongLong();
            for (const bool kari : {true, false}) {
                const QString name = r[kari ? H : N];
                if (name == "対象外") continue;
                taxed.emplace_back(name, r[kari ? I : O].toLongLong(), r[kari ? J : P].toLongLong());
            }
        }
        EXPECT_EQ(debit, credit);
        // The taxed rows: one per printed part (10 % first), else the whole.
        std::vector<Part> want = d.parts;
        if (want.empty()) want.push_back({is_reduced_rate(d.zei), std::llabs(d.amount), 0});
        ASSERT_EQ(taxed.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            const auto& [name, amount, tax] = taxed[k];
            const int pct = rate_in_force(d.date, want[k].reduced);
            EXPECT_EQ(qRound(_rate_of(name) * 100), pct) << name.toStdString();
            EXPECT_EQ(amount, want[k].amount);
            const qint64 by_rounding = calc_tax_at(double(amount), pct / 100.0, false, d.hasu).second;
            const qint64 expected = d.keiri == "zeikomi" ? 0 : want[k].printed > 0 ? want[k].printed : by_rounding;
            if (d.keiri == "zeinuki" && want[k].printed > 0) ++printed_kept;
            EXPECT_EQ(tax, expected) << name.toStdString();
            // No invoice suffix before the invoice system; from then the one of its date.
            if (d.date < "2023-10-01") EXPECT_FALSE(name.endsWith("適格") || name.contains("区分")) << name.toStdString();
            if (d.kind != "sales") EXPECT_TRUE(name.endsWith(suffix_on(d.date, d.qualified))) << name.toStdString();
            if (d.kind == "sales" && d.category && d.date >= "2019-10-01") {
                // The stored category, else the client's; none where the master lacks it.
                const int own = sale_category(d.zei);
                const int want_category = own ? own : d.category;
                const QString in_master =
                    QString("課税売上込") + digits[want_category - 1] + (want[k].reduced ? "軽減8%" : "10%");
                EXPECT_EQ(sale_category(name), d.master.contains(in_master) ? want_category : 0)
                    << name.toStdString() << " " << d.master.join(',').toStdString();
                EXPECT_EQ(name.contains("込"), d.keiri == "zeikomi") << name.toStdString();
                ++simplified;
            }
        }
    }
    // The draw reached every kind.
    EXPECT_GT(written, 200);
    EXPECT_GT(refused, 20);
    EXPECT_GT(two, 40);
    EXPECT_GT(printed_kept, 40);
    EXPECT_GT(simplified, 30);
}

}  // namespace
