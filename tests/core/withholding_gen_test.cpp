// Generated fee invoices and credit notes with withheld income tax, read at
// their total or at their billed amount (after the withholding), with their
// parts printed or not, the withholding worked out on the fee before its tax
// (rounded either way, or as printed) or on the tax-included fee, and its
// sign read either way on a credit note. What holds for each:
//   - the total read keeps the document's sign and is the amount read or the
//     amount and the withholding together;
//   - a document read at its total stays at it; one read at its billed
//     amount is booked at its total, unless the withholding also fits the
//     billed amount as a fee (small fees only: both readings hold);
//   - the withholding so read fits the fee, and the document is written:
//     a voucher that balances, the expense at the total (taken back on a
//     credit note), the withholding booked as read.
// A failing case names its seed: ORVANE_GEN_SEED=<seed> runs that case
// alone; ORVANE_GEN_CASES=<n> runs n cases instead of the usual number.
#include "orvane/core/invoice.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "tests/support/seeded.h"
#include "tests/support/test_env.h"

#include <QDate>
#include <gtest/gtest.h>
#include <random>

using namespace orvane;

namespace {

constexpr quint64 kFirstSeed = 4100;
constexpr quint64 kDefaultCases = 400;

using orvane::test::env_number;

// The tax a tax-included amount holds at a rate, rounded down or up.
qint64 tax_held(qint64 total, int pct, bool up) {
    const qint64 num = total * pct, den = 100 + pct;
    return up ? (num + den - 1) / den : num / den;
}

struct Case {
    quint64 seed = 0;
    QString date;
    int pct = 10;
    qint64 fee = 0;      // before its tax
    qint64 total = 0;    // with its tax
    qint64 tax = 0;
    qint64 withheld = 0;
    bool printed = false;  // its part per rate printed
    bool credit = false;   // a credit note: every figure negative
    bool billed = false;   // read at the billed amount
    bool minus_withheld = false;  // a credit note's withholding read with its minus
    QString on;          // what the withholding was worked out on

    QString name() const {
        return QStringLiteral("seed %1: %2 fee %3 tax %4 (%5 %), withheld %6 on %7%8%9%10\n  replay: ORVANE_GEN_SEED=%1 "
                              "test_core --gtest_filter=WithholdingGen.*")
            .arg(seed)
            .arg(date)
            .arg(fee)
            .arg(tax)
            .arg(pct)
            .arg(withheld)
            .arg(on, printed ? QStringLiteral(", parts printed") : QString(),
                 credit ? QStringLiteral(", a credit note") : QString(),
                 billed ? QStringLiteral(", read at the billed amount") : QString());
    }
};

Case make_case(quint64 seed) {
    std::mt19937_64 g(seed);
    auto below = [&](quint64 n) { return qint64(g() % n); };
    Case c;
    c.seed = seed;
    // 8 % before 2019-10-01 (from 2014-04-01), then 10 %.
    const QDate from(2014, 4, 1);
    const QDate day = from.addDays(below(quint64(from.daysTo(QDate(2030, 12, 31)))));
    c.date = day.toString(Qt::ISODate);
    c.pct = day < QDate(2019, 10, 1) ? 8 : 10;
    // Fees of every size: a few hundred yen to a few million, small ones often.
    const int scale = int(below(5));
    const qint64 top[] = {6000, 60000, 600000, 1200000, 5000000};
    c.fee = 500 + below(quint64(top[scale]));
    c.tax = c.fee * c.pct / 100;
    if (below(3) == 0) c.tax = (c.fee * c.pct + 99) / 100;  // an issuer that rounds up
    c.total = c.fee + c.tax;
    c.printed = below(2) == 0;
    switch (below(4)) {
    case 0:
        c.on = QStringLiteral("the fee as printed");
        c.withheld = invoice::withholding_on(c.printed ? c.fee : c.total - tax_held(c.total, c.pct, false));
        break;
    case 1:
        c.on = QStringLiteral("the fee, its tax rounded up");
        c.withheld = invoice::withholding_on(c.total - tax_held(c.total, c.pct, true));
        break;
    case 2:
        c.on = QStringLiteral("the fee, its tax rounded down");
        c.withheld = invoice::withholding_on(c.total - tax_held(c.total, c.pct, false));
        break;
    default: c.on = QStringLiteral("the tax-included fee"); c.withheld = invoice::withholding_on(c.total);
    }
    c.credit = below(3) == 0;
    c.billed = below(2) == 0;
    c.minus_withheld = c.credit && below(2) == 0;
    return c;
}

// The debits and credits of a voucher, and what it books on one account by side.
struct Booked {
    qint64 debits = 0, credits = 0;
    QHash<QString, qint64> debit, credit;
};
Booked booked(const std::vector<YayoiRow>& rows) {
    Booked b;
    for (const YayoiRow& r : rows) {
        const QStringList f = r.fields();
        if (!f[4].isEmpty()) {
            b.debits += f[8].toLongLong();
            b.debit[f[4]] += f[8].toLongLong();
        }
        if (!f[10].isEmpty()) {
            b.credits += f[14].toLongLong();
            b.credit[f[10]] += f[14].toLongLong();
        }
    }
    return b;
}

TEST(WithholdingGen, FeesAndCreditNotesReadEitherWayAreBookedWhole) {
    std::vector<quint64> seeds;
    if (qEnvironmentVariableIsSet("ORVANE_GEN_SEED")) {
        seeds.push_back(env_number("ORVANE_GEN_SEED", kFirstSeed));
    } else {
        const quint64 n = env_number("ORVANE_GEN_CASES", kDefaultCases);
        for (quint64 i = 0; i < n; ++i) seeds.push_back(kFirstSeed + i);
    }
    int credits = 0, billed_whole = 0, both = 0;
    for (const quint64 seed : seeds) {
        const Case c = make_case(seed);
        SCOPED_TRACE(c.name().toStdString());
        const qint64 sign = c.credit ? -1 : 1;
        const qint64 read = sign * (c.billed ? c.total - c.withheld : c.total);
        const double withheld_read = double(c.minus_withheld ? -c.withheld : c.withheld);
        ReceiptRates printed{};
        // The standard rate's part (8 % before 2019-10-01): a fee has no reduced part.
        if (c.printed) {
            printed.amount_10 = double(sign * c.total);
            printed.tax_10 = double(sign * c.tax);
        }
        const QString date = c.date;
        const double total = invoice::read_total(double(read), printed, date, withheld_read);
        ASSERT_EQ(total, std::round(total));
        const qint64 t = qint64(total);
        // Its sign, and one of the two readings.
        EXPECT_EQ(t < 0, c.credit);
        EXPECT_TRUE(t == read || t == read + sign * c.withheld) << t;
        // Which one.
        const bool fits_billed = invoice::withholding_fits(c.total - c.withheld, printed, date, c.withheld);
        if (!c.billed) {
            EXPECT_EQ(t, sign * c.total);
        } else if (c.printed) {
            EXPECT_EQ(t, sign * c.total);  // the printed part tells
        } else if (fits_billed) {
            // Both readings hold: only a small fee can be so.
            EXPECT_LT(c.total, 6000);
            EXPECT_EQ(t, read);
            ++both;
            continue;
        } else {
            EXPECT_EQ(t, sign * c.total);
            ++billed_whole;
        }
        EXPECT_TRUE(invoice::withholding_fits(c.total, printed, date, c.withheld));

        // Written as read: the voucher balances, the expense at the total,
        // the withholding as read.
        QVariantMap inv{{"id", 7},
                        {"kind", "purchase"},
                        {"inv_date", date},
                        {"partner", "甲事務所"},
                        {"amount", total},
                        {"qualified", 1},
                        {"kari_kanjo", "支払報酬"},
                        {"kari_zei", "課税仕入"},
                        {"kasi_kanjo", "買掛金"},
                        {"kasi_zei", "対象外"},
                        {"withholding_tax", withheld_read}};
        if (c.printed) {
            inv["amount_10"] = printed.amount_10;
            inv["tax_10"] = printed.tax_10;
        }
        EXPECT_EQ(invoice::breakdown_problem(inv, "purchase"), "");
        const std::vector<YayoiRow> rows = invoice::build_rows({inv}, "zeinuki");
        ASSERT_FALSE(rows.empty());
        const Booked b = booked(rows);
        EXPECT_EQ(b.debits, b.credits);
        EXPECT_EQ(b.debits, c.total);
        const QString withholding = QString::fromUtf8(WITHHOLDING_KANJO);
        if (c.credit) {
            EXPECT_EQ(b.credit.value("支払報酬"), c.total);
            EXPECT_EQ(b.debit.value(withholding), c.withheld);
            EXPECT_EQ(b.debit.value("買掛金"), c.total - c.withheld);
            ++credits;
        } else {
            EXPECT_EQ(b.debit.value("支払報酬"), c.total);
            EXPECT_EQ(b.credit.value(withholding), c.withheld);
            EXPECT_EQ(b.credit.value("買掛金"), c.total - c.withheld);
        }
        if (::testing::Test::HasFailure() && seeds.size() > 1) break;
    }
    if (seeds.size() >= kDefaultCases) {
        EXPECT_GT(credits, 20);
        EXPECT_GT(billed_whole, 20);
        EXPECT_GT(both, 0);
    }
}

}  // namespace
