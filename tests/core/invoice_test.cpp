/*
 * Checks the invoice store and the Yayoi CSV export against a fresh client database under a fixed
 * clock. Invoices start as plain field maps from sale() and purchase(); they either go straight to
 * invoice::build_rows, which needs no stored row, or are saved through the fixture and exported to
 * a real file. Expected output comes from helpers that lay out the 25 fields of a row, so rows are
 * compared whole and file bytes exactly. After an export the tests read back the status,
 * output_flg, denshi_log and output_hist to see that marks and records follow the written rows and
 * nothing else. The tax category decides which side of a row is taxed, and the tables and random
 * invoices further down test how rates, rounding and withheld tax split an invoice into rows.
 */
#include "orvane/core/db.h"
#include "orvane/core/export_log.h"
#include "orvane/core/invoice.h"
#include "orvane/platform/cp932.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cmath>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Quotes the fields and ends the line with CRLF, but does not double quotes inside a field. A
// caller whose text holds quotes passes them already doubled, as the export test does with
// 商事""1"".
QByteArray csv_line(const QStringList& fields) { return cp932::encode("\"" + fields.join("\",\"") + "\"\r\n"); }

// Returns the raw bytes, so comparisons also cover the CP932 encoding and the CRLF line ends. The
// open is checked with EXPECT, since ASSERT cannot be used in a function that returns a value.
QByteArray read_all(const QString& p) {
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p.toStdString();
    return f.readAll();
}

// The arguments run account, tax category, amount, tax for the debit and then for the credit side;
// the two sub-accounts come last because few rows have them. The order of the row itself is
// different.
QStringList single(const QString& date, const QString& dk, const QString& dz, const QString& da, const QString& dt,
                   const QString& ck, const QString& cz, const QString& ca, const QString& ct, const QString& desc,
                   const QString& dh = {}, const QString& ch = {}) {
    // By index, the debit side has its tax category at 7, amount at 8 and tax at 9; the credit
    // side has them at 13, 14 and 15. The description is at 16, and the list is 25 fields long.
    return {"2000", "", "", date, dk, dh, "", dz, da, dt, ck, ch, "", cz, ca, ct, desc,
            "", "", "0", "", "", "0", "0", "no"};
}

// A sale is taxed on its credit side (課税売上), the debit being 対象外. The amount is a QVariant so that
// cases can pass text such as "abc" as well as numbers. There is no status or id here: stored()
// adds the first, the database the second.
QVariantMap sale(const QString& date, const QVariant& amount) {
    return {{"kind", "sales"}, {"inv_date", date}, {"partner", "A商事"}, {"amount", amount}, {"content", "設計料"},
            {"kari_kanjo", "売掛金"}, {"kari_zei", "対象外"}, {"kasi_kanjo", "売上高"}, {"kasi_zei", "課税売上"}};
}

// The mirror of sale(): the debit side carries the tax. The qualified flag changes the written
// category, which ends in 適格 when set and in a 区分 part that depends on the invoice date when not.
QVariantMap purchase(const QString& date, const QVariant& amount, bool qualified = false) {
    return {{"kind", "purchase"}, {"inv_date", date}, {"partner", "B工業"}, {"amount", amount},
            {"content", "部品"}, {"qualified", qualified ? 1 : 0}, {"kari_kanjo", "仕入高"},
            {"kari_zei", "課税仕入"}, {"kasi_kanjo", "買掛金"}, {"kasi_zei", "対象外"}};
}

class InvoiceTest : public test::TestEnv {
protected:
    // The base set-up runs first because path() is used right after it. The database is then
    // created, emptied of its tax names and closed before the repository is pointed at it.
    void SetUp() override {
        TestEnv::SetUp();
        set_clock(&clk);
        db = path("client.db");
        auto con = init_db(db);
        con.exec("DELETE FROM mst_zei");  // no own tax names: the built-in map decides
        con.close();
        repo = InvoiceRepository(db);
    }
    // The clock and the client's tax names are set through free functions, so they outlive the
    // fixture unless reset. The clock in particular points at the member clk, which is destroyed
    // with the test.
    void TearDown() override {
        set_clock(nullptr);
        set_client_zei({});
        TestEnv::TearDown();
    }
    // A stored invoice with the given fields and status.
    qint64 stored(QVariantMap fields, const QString& status = "confirmed") {
        // The kind is an argument of add(), so it is taken out of the map before the rest goes to
        // update() as columns. The map is a by-value copy, and the caller's keeps its kind.
        const QString kind = fields.take("kind").toString();
        const qint64 id = repo.add(kind, "f.pdf", "/img/f.png", "/files/f.pdf");
        fields["status"] = status;
        repo.update(id, fields);
        return id;
    }
    // The id must exist, as the optional is dereferenced without a check. Tests of a missing
    // invoice call repo.get() and look at the optional itself.
    QVariantMap at(qint64 id) { return *repo.get(id); }
    // A table name cannot be a bound parameter, so it is joined into the statement; pass literals.
    // The count runs on a new connection and therefore sees committed rows.
    int count(const char* table) { return connect(db).scalar(QString("SELECT COUNT(*) FROM ") + table).toInt(); }

    // Starts at 2025-06-01 10:00:00, the time a new invoice shows in updated_at. A test moves
    // clk.time to tell a later write from an earlier one.
    test::FixedClock clk;
    QString db;
    // Built with an empty path because the client's path is not known until SetUp, which assigns
    // the real repository.
    InvoiceRepository repo{QString()};
};

// Checks the built-in journal of the three kinds, then that a saved journal replaces the built-in
// one for its own kind and leaves the others alone.
TEST_F(InvoiceTest, DefaultJournals) {
    struct Case {
        const char* kind;
        QStringList want;  // kari_kanjo, kari_hojo, kasi_kanjo, kasi_hojo, zei
    } cases[] = {
        {"sales", {"売掛金", "", "売上高", "", "課税売上"}},
        {"purchase", {"（AI診断）", "", "買掛金", "", "課税仕入"}},
        {"other", {"", "", "", "", "対象外"}},
    };
    // Reads the columns in the order of Case::want. A column missing from the map gives an empty
    // string, so missing and blank compare as equal here.
    auto values = [](const QVariantMap& m) {
        QStringList l;
        for (const char* k : {"kari_kanjo", "kari_hojo", "kasi_kanjo", "kasi_hojo", "zei"}) l << m[k].toString();
        return l;
    };
    for (const Case& c : cases) {
        const QVariantMap d = repo.get_defaults(c.kind);
        EXPECT_EQ(d["kind"].toString(), c.kind);
        EXPECT_EQ(values(d), c.want) << c.kind;
    }
    EXPECT_EQ(KIND_LABEL().value("sales"), "請求書（売上）");
    EXPECT_EQ(KIND_LABEL().value("purchase"), "請求書（支払）");

    // A saved journal wins, blanks included; saving again replaces it.
    repo.save_defaults("purchase", {{"kari_kanjo", "外注費"}, {"kasi_kanjo", ""}, {"zei", "課税仕入8"}});
    // The credit account was saved as "" and comes back as "", not as the built-in 買掛金. The two
    // sub-accounts were left out of the save and read as blank too.
    EXPECT_EQ(values(repo.get_defaults("purchase")), (QStringList{"外注費", "", "", "", "課税仕入8"}));
    repo.save_defaults("purchase", {{"kari_kanjo", "仕入高"}, {"kari_hojo", "部品"}, {"kasi_kanjo", "未払金"},
                                    {"kasi_hojo", "B"}, {"zei", "課税仕入"}});
    EXPECT_EQ(values(repo.get_defaults("purchase")), (QStringList{"仕入高", "部品", "未払金", "B", "課税仕入"}));
    // Two saves of the same kind leave one row, so the second replaced the first instead of adding
    // to it.
    EXPECT_EQ(count("invoice_defaults"), 1);
    EXPECT_EQ(values(repo.get_defaults("sales")), cases[0].want);
}

// Follows one invoice through add, update, list and remove. The steps build on each other: the
// later lists and counts rely on which invoices the earlier steps left in the table.
TEST_F(InvoiceTest, StoreRoundTrip) {
    const qint64 a = repo.add("sales", "請求書.pdf", "/img/a.png", "/files/請求書.pdf");
    auto inv = repo.get(a);
    ASSERT_TRUE(inv);
    EXPECT_EQ((*inv)["kind"].toString(), "sales");
    EXPECT_EQ((*inv)["src_name"].toString(), "請求書.pdf");
    EXPECT_EQ((*inv)["image_path"].toString(), "/img/a.png");
    EXPECT_EQ((*inv)["file_path"].toString(), "/files/請求書.pdf");
    // From here on these are the values a new invoice has without being given them: scanned, not
    // exported, amount 0 and an empty partner.
    EXPECT_EQ((*inv)["status"].toString(), "scanned");
    EXPECT_EQ((*inv)["output_flg"].toLongLong(), 0);
    EXPECT_EQ((*inv)["amount"].toDouble(), 0.0);
    EXPECT_EQ((*inv)["partner"].toString(), "");
    EXPECT_EQ((*inv)["updated_at"].toString(), "2025-06-01 10:00:00");
    EXPECT_FALSE(repo.get(a + 100));
    // A name that comes with a path is stored as its last part, here 請求書2.pdf.
    const qint64 pathed = repo.add("sales", "/home/u/../請求書2.pdf", "", "");
    EXPECT_EQ(at(pathed)["src_name"].toString(), "請求書2.pdf");
    // Removed again so that it does not turn up in the sales lists and the count of 5 below.
    repo.remove({pathed});

    // Moving the clock makes the new updated_at distinguishable from the one set by add().
    clk.time = QDateTime(QDate(2025, 6, 2), QTime(9, 30, 5));
    EXPECT_TRUE(repo.update(a, {{"inv_date", "2025-05-31"}, {"amount", 11000.0}, {"partner", "A商事"},
                                {"qualified", 1}, {"status", "analyzed"}, {"raw_ai_json", "{\"x\": 1}"}}));
    inv = repo.get(a);
    EXPECT_EQ((*inv)["inv_date"].toString(), "2025-05-31");
    EXPECT_EQ((*inv)["amount"].toDouble(), 11000.0);
    EXPECT_EQ((*inv)["qualified"].toLongLong(), 1);
    EXPECT_EQ((*inv)["status"].toString(), "analyzed");
    EXPECT_EQ((*inv)["updated_at"].toString(), "2025-06-02 09:30:05");

    // Unknown columns are refused before anything is written; an empty call
    // changes nothing; a vanished invoice reports false.
    for (const char* bad : {"id", "updated_at", "status = 'x', kind", "", "AMOUNT"})
        EXPECT_THROW(repo.update(a, {{"partner", "X"}, {bad, "1"}}), std::invalid_argument) << bad;
    // The clock moves once more, so an empty update that touched the row would show 2025-06-03 in
    // updated_at instead of the earlier stamp.
    clk.time = QDateTime(QDate(2025, 6, 3), QTime(0, 0));
    EXPECT_TRUE(repo.update(a, {}));
    // Also proves the refused updates above wrote nothing: each of them carried partner X next to
    // the bad column.
    EXPECT_EQ(at(a)["partner"].toString(), "A商事");
    EXPECT_EQ(at(a)["updated_at"].toString(), "2025-06-02 09:30:05");
    EXPECT_FALSE(repo.update(a + 100, {{"partner", "X"}}));

    // Newest date first, then highest id; exported ones only when asked.
    const qint64 b = stored(sale("2025-05-31", 100), "exported");
    // The status text and output_flg are separate columns, and stored() sets the first alone. Both
    // are set here, as a real export leaves them.
    connect(db).execute("UPDATE invoice SET output_flg = 1 WHERE id = ?", {b});
    const qint64 c = stored(sale("2025-06-10", 100), "scanned");
    const qint64 d = stored(sale("", 100), "scanned");
    stored(purchase("2025-07-01", 100));
    QList<qint64> ids;
    for (const auto& m : repo.list_by_kind("sales")) ids << m["id"].toLongLong();
    // c has the latest date; b and a share 2025-05-31, so b with the higher id comes first; d has
    // no date and sorts last. The purchase is not in the list although its date is the newest.
    EXPECT_EQ(ids, (QList<qint64>{c, b, a, d}));
    ids.clear();
    for (const auto& m : repo.list_by_kind("sales", false)) ids << m["id"].toLongLong();
    EXPECT_EQ(ids, (QList<qint64>{c, a, d}));

    // An empty list must remove nothing rather than be taken as "no restriction"; the five are a,
    // b, c, d and the purchase.
    repo.remove({});
    EXPECT_EQ(count("invoice"), 5);
    // An id that does not exist is passed over and does not stop the others from being removed.
    repo.remove({a, c, 9999});
    EXPECT_FALSE(repo.get(a));
    EXPECT_FALSE(repo.get(c));
    EXPECT_EQ(count("invoice"), 3);
}

// Runs build_rows on unsaved maps, one invoice at a time, to pin the text, tax category, tax and
// rounding of a single-row entry, and which invoices give no row at all.
TEST_F(InvoiceTest, BuildRowsFillsTheSingleEntry) {
    struct Case {
        const char* what;
        QVariantMap inv;
        QString keiri, hasu;
        QStringList want;  // empty: left out
    };
    // The full-width space that joins the two parts of the description.
    const QString sp = QString(QChar(0x3000));
    QVariantMap described = sale("2025-05-31", 11000);
    // The blanks around the values must be trimmed in the row. A filled tekiyo takes the place of
    // the partner, giving 5月分 and then the content, not A商事.
    described.insert({{"tekiyo", " 5月分 "}, {"kari_hojo", " A "}, {"kasi_hojo", " 設計 "}});
    QVariantMap long_text = sale("2025-05-31", 100);
    // Sixty characters, so the cut at 48 falls inside the tekiyo and the content after it is lost
    // altogether.
    long_text["tekiyo"] = QString(60, QChar(u'あ'));
    QVariantMap reduced = purchase("2025-05-31", 1080, true);
    reduced["kari_zei"] = "課税仕入軽";
    QVariantMap exempt = purchase("2025-05-31", 1000);
    exempt["kari_zei"] = "非課仕入";
    QVariantMap no_tax = purchase("2025-05-31", "2000");
    // With both categories gone, build_rows writes 対象外 on both sides and no tax. The default
    // journal's tax is filled in on the way through export_invoices, not here; the next test
    // covers that.
    no_tax.remove("kari_zei");
    no_tax.remove("kasi_zei");
    // An empty content must leave no separator behind: the expected description is B工業 alone.
    no_tax["content"] = "";

    // The 1000 yen purchases hold 1000 × 10 / 110 = 90.9 yen of tax, hence 90 with floor and 91
    // with round or ceil. Under zeikomi the tax field is 0 whatever the rounding. The dates sit on
    // either side of the changes: 2026-09-30 still gives 区分80%, 2026-10-01 gives 区分70%, and
    // 2031-10-01 gives 区分控不. A negative amount swaps the sides and is written as a positive 5.
    const Case cases[] = {
        {"sales, tax split on the credit side", sale("2025-05-31", 11000), "zeinuki", "floor",
         single("2025/05/31", "売掛金", "対象外", "11000", "0", "売上高", "課税売上10%", "11000", "1000",
                "A商事" + sp + "設計料")},
        {"sales under zeikomi", described, "zeikomi", "floor",
         single("2025/05/31", "売掛金", "対象外", "11000", "0", "売上高", "課税売上10%", "11000", "0",
                "5月分" + sp + "設計料", "A", "設計")},
        {"cut to 48", long_text, "zeikomi", "floor",
         single("2025/05/31", "売掛金", "対象外", "100", "0", "売上高", "課税売上10%", "100", "0",
                QString(48, QChar(u'あ')))},
        {"purchase before 2026-10", purchase("2026-09-30", 1000), "zeinuki", "round",
         single("2026/09/30", "仕入高", "課対仕入10%区分80%", "1000", "91", "買掛金", "対象外", "1000", "0",
                "B工業" + sp + "部品")},
        {"purchase from 2026-10", purchase("2026-10-01", 1000), "zeinuki", "floor",
         single("2026/10/01", "仕入高", "課対仕入10%区分70%", "1000", "90", "買掛金", "対象外", "1000", "0",
                "B工業" + sp + "部品")},
        {"purchase from 2031-10", purchase("2031-10-01", 1000), "zeinuki", "ceil",
         single("2031/10/01", "仕入高", "課対仕入10%区分控不", "1000", "91", "買掛金", "対象外", "1000", "0",
                "B工業" + sp + "部品")},
        {"qualified purchase, reduced rate", reduced, "zeikomi", "floor",
         single("2025/05/31", "仕入高", "課対仕入込軽減8%適格", "1080", "0", "買掛金", "対象外", "1080", "0",
                "B工業" + sp + "部品")},
        {"exempt purchase has no suffix", exempt, "zeinuki", "floor",
         single("2025/05/31", "仕入高", "非課仕入", "1000", "0", "買掛金", "対象外", "1000", "0",
                "B工業" + sp + "部品")},
        {"missing taxes, text amount", no_tax, "zeinuki", "floor",
         single("2025/05/31", "仕入高", "対象外", "2000", "0", "買掛金", "対象外", "2000", "0", "B工業")},
        {"amount 0", sale("2025-05-31", 0), "zeikomi", "floor", {}},
        // A credit note: the sale reversed.
        {"negative amount", sale("2025-05-31", -5), "zeikomi", "floor",
         single("2025/05/31", "売上高", "課税売上10%", "5", "0", "売掛金", "対象外", "5", "0", "A商事" + sp + "設計料")},
        {"amount not a number", sale("2025-05-31", "abc"), "zeikomi", "floor", {}},
        {"blank debit", [] { auto m = sale("2025-05-31", 10); m["kari_kanjo"] = " "; return m; }(), "zeikomi",
         "floor", {}},
        {"no credit", [] { auto m = sale("2025-05-31", 10); m.remove("kasi_kanjo"); return m; }(), "zeikomi",
         "floor", {}},
    };
    // is_written is checked for the cases that give no row, because it has to agree with
    // build_rows on what is left out.
    for (const Case& c : cases) {
        const auto rows = invoice::build_rows({c.inv}, c.keiri, c.hasu);
        if (c.want.isEmpty()) {
            EXPECT_TRUE(rows.empty()) << c.what;
            EXPECT_FALSE(invoice::is_written(c.inv)) << c.what;
        } else {
            // ASSERT rather than EXPECT, as rows[0] is read next.
            ASSERT_EQ(rows.size(), 1u) << c.what;
            EXPECT_EQ(rows[0].fields(), c.want) << c.what;
        }
    }
}

// The writer gives an invoice stored without a tax on its taxed side the
// default journal's tax, whichever journal applies.
TEST_F(InvoiceTest, AnEmptyTaxIsWrittenWithTheDefaultJournalsTax) {
    struct Case {
        const char* what;
        QString kind;
        QVariantMap saved;  // the kind's saved journal; empty: the built-in one
        QString want;       // the taxed side's written name
    };
    const Case cases[] = {
        {"built-in purchase journal", "purchase", {}, "課対仕入10%区分80%"},
        {"built-in sales journal", "sales", {}, "課税売上10%"},
        {"saved purchase journal", "purchase", {{"kasi_kanjo", "買掛金"}, {"zei", "課税仕入8"}}, "課対仕入軽減8%区分80%"},
        {"a journal saved without a tax", "sales", {{"kasi_kanjo", "売上高"}, {"zei", ""}}, "課税売上10%"},
    };
    // zeinuki makes the export write the tax amount, so the test can check the rate through the
    // figure as well as through the name. No rounding is set.
    SettingsMap cfg;
    cfg.set("keiri_type", QString("zeinuki"));
    for (const Case& c : cases) {
        // Clears the journals and invoices of the previous case; otherwise its saved journal would
        // still apply, and the export would not be limited to the one invoice of this case.
        connect(db).exec("DELETE FROM invoice_defaults; DELETE FROM invoice");
        if (!c.saved.isEmpty()) repo.save_defaults(c.kind, c.saved);
        const bool sales = c.kind == "sales";
        QVariantMap inv = sales ? sale("2025-05-31", 11000) : purchase("2025-05-31", 11000);
        // Blanks the taxed side alone; the other side keeps 対象外, which the last check of the loop
        // confirms.
        inv[invoice::taxed_column(c.kind)] = "";
        stored(inv);
        const QString out = path("empty_tax.csv");
        ASSERT_EQ(invoice::export_invoices(db, c.kind, out, cfg), 1) << c.what;
        // Undoes the quoting: trimmed() drops the line end, mid and chopped the outer quotes, and
        // the split cuts at "," between fields. This works for a file of one row with no quotes in
        // its text.
        const QStringList f = cp932::decode_replace(read_all(out)).trimmed().mid(1).chopped(1).split(R"(",")");
        ASSERT_EQ(f.size(), 25) << c.what;
        EXPECT_EQ(f[sales ? 13 : 7], c.want) << c.what;
        // 11000 yen holds 11000 × 8 / 108 = 814 yen at 8 % and 1000 yen at 10 %. The test for "8%"
        // does not match 区分80%, where a 0 stands between the two characters.
        EXPECT_EQ(f[sales ? 15 : 9], c.want.contains("8%") ? "814" : "1000") << c.what;
        EXPECT_EQ(f[sales ? 7 : 13], "対象外") << c.what;
    }
}

// Mixes two invoices that qualify with four that fail for one reason each: amount 0, status
// analyzed, another kind, already exported. The later date is stored first, so the file order
// shows sorting by date and not by id.
TEST_F(InvoiceTest, ExportWritesConfirmedInvoicesThenMarks) {
    QVariantMap late = sale("2025-05-31", 11000);
    // Three characters that need care in the file: the wave dash is written as ～, quotes are
    // doubled, and the yen sign, which CP932 cannot hold here, becomes a question mark.
    late["partner"] = "〜商事\"1\"¥";
    const qint64 l = stored(late);
    const qint64 e = stored(sale("2025-05-01", 2200));
    const qint64 zero = stored(sale("2025-05-02", 0));
    const qint64 analyzed = stored(sale("2025-05-03", 100), "analyzed");
    const qint64 other_kind = stored(purchase("2025-05-03", 100));
    const qint64 done = stored(sale("2025-05-04", 100));
    // The status stays confirmed, so the flag alone must keep this invoice out of the export.
    connect(db).execute("UPDATE invoice SET output_flg = 1 WHERE id = ?", {done});

    SettingsMap cfg;
    cfg.set("keiri_type", QString("zeinuki"));
    const QString out = path("請求書（売上）_弥生インポート.csv");
    EXPECT_EQ(invoice::export_invoices(db, "sales", out, cfg), 2);
    const QByteArray want =
        csv_line(single("2025/05/01", "売掛金", "対象外", "2200", "0", "売上高", "課税売上10%", "2200", "200",
                        "A商事\u3000設計料")) +
        csv_line(single("2025/05/31", "売掛金", "対象外", "11000", "0", "売上高", "課税売上10%", "11000", "1000",
                        "～商事\"\"1\"\"?\u3000設計料"));
    EXPECT_EQ(read_all(out), want);
    // Both marks change together for the invoices in the file.
    for (qint64 id : {l, e}) {
        EXPECT_EQ(at(id)["status"].toString(), "exported");
        EXPECT_EQ(at(id)["output_flg"].toLongLong(), 1);
    }
    // Left out by the row rules: stays confirmed and unwritten.
    EXPECT_EQ(at(zero)["status"].toString(), "confirmed");
    // An invoice that gave no row must not be marked, or it would drop out of later exports
    // without having been booked.
    EXPECT_EQ(at(zero)["output_flg"].toLongLong(), 0);
    EXPECT_EQ(at(analyzed)["status"].toString(), "analyzed");
    EXPECT_EQ(at(other_kind)["status"].toString(), "confirmed");

    // Nothing left: 0, and the earlier file stays as it was.
    const QByteArray earlier = read_all(out);
    EXPECT_EQ(invoice::export_invoices(db, "sales", out, cfg), 0);
    EXPECT_EQ(read_all(out), earlier);

    // invoice_ids limit the candidates; an empty list writes none;
    // mark_exported false leaves them unmarked.
    const qint64 p2 = stored(purchase("2025-05-04", 200));
    // An empty list differs from nullopt: nullopt puts no limit on the candidates, while the empty
    // list allows none.
    EXPECT_EQ(invoice::export_invoices(db, "purchase", out, std::nullopt, QList<qint64>{}), 0);
    // l is a sales invoice, so asking for purchases passes over it and one row is written. The
    // other confirmed purchase is not in the list and stays out.
    EXPECT_EQ(invoice::export_invoices(db, "purchase", out, std::nullopt, QList<qint64>{p2, l}, false), 1);
    EXPECT_EQ(read_all(out).count("\r\n"), 1);
    EXPECT_EQ(at(p2)["status"].toString(), "confirmed");
    EXPECT_EQ(at(other_kind)["output_flg"].toLongLong(), 0);
}

// Follows an export that also records itself: one denshi_log row per written invoice and one
// output_hist row per file.
TEST_F(InvoiceTest, PageExportRecordsWrittenInvoicesAfterTheMarks) {
    QVariantMap p1 = purchase("2025-05-10", 1100, true);
    p1.insert({{"invoice_no", "T1234567890123"}, {"tekiyo", "B工業"}});
    const qint64 a = stored(p1);
    QVariantMap p2 = purchase("2025-05-11", 500);
    // Added by hand instead of through stored() because this invoice must have an empty file path,
    // which shows what the log falls back to.
    const qint64 b = repo.add("purchase", "g.png", "/img/g.png", "");
    p2.remove("kind");
    p2["status"] = "confirmed";
    repo.update(b, p2);
    // Confirmed but with amount 0, so it is neither written nor counted nor logged; the expected
    // totals below leave it out.
    stored(purchase("2025-05-12", 0));

    const QString out = path("out.csv");
    EXPECT_EQ(invoice::export_and_record(db, "purchase", out, {}).invoices, 2);
    EXPECT_EQ(at(a)["status"].toString(), "exported");

    auto con = connect(db);
    const auto log = con.query("SELECT * FROM denshi_log ORDER BY id");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0]["category"].toString(), "請求書（支払）");
    EXPECT_EQ(log[0]["csv_file"].toString(), "out.csv");
    EXPECT_EQ(log[0]["txn_date"].toString(), "2025-05-10");
    EXPECT_EQ(log[0]["amount"].toDouble(), 1100.0);
    EXPECT_EQ(log[0]["partner"].toString(), "B工業");
    EXPECT_EQ(log[0]["invoice_no"].toString(), "T1234567890123");
    EXPECT_EQ(log[0]["qualified"].toLongLong(), 1);
    EXPECT_EQ(log[0]["kanjo"].toString(), "仕入高");
    EXPECT_EQ(log[0]["tekiyo"].toString(), "B工業");
    // The log points at the original file when there is one. The second invoice has none, so the
    // next check finds its image path instead.
    EXPECT_EQ(log[0]["image_path"].toString(), "/files/f.pdf");
    EXPECT_EQ(log[1]["image_path"].toString(), "/img/g.png");
    EXPECT_EQ(log[1]["qualified"].toLongLong(), 0);

    const auto hist = export_log::list_all(con);
    ASSERT_EQ(hist.size(), 1);
    EXPECT_EQ(hist[0]["category"].toString(), "請求書（支払）");
    EXPECT_EQ(hist[0]["title"].toString(), "請求書（支払）");
    EXPECT_EQ(hist[0]["filename"].toString(), "out.csv");
    EXPECT_EQ(hist[0]["row_count"].toLongLong(), 2);
    // 1100 + 500: the history adds up the written invoices.
    EXPECT_EQ(hist[0]["total_amount"].toDouble(), 1600.0);
    EXPECT_EQ(hist[0]["receipt_ids"].toString(), "[]");

    // Sales invoices log their credit account; nothing written, nothing recorded.
    stored(sale("2025-05-13", 300));
    EXPECT_EQ(invoice::export_and_record(db, "sales", out, {}).invoices, 1);
    EXPECT_EQ(con.scalar("SELECT kanjo FROM denshi_log ORDER BY id DESC LIMIT 1").toString(), "売上高");
    EXPECT_EQ(invoice::export_and_record(db, "sales", out, {}).invoices, 0);
    // One entry for the purchase export and one for the first sales export; the second sales
    // export wrote no rows and added none. The log likewise has 2 + 1 rows.
    EXPECT_EQ(count("output_hist"), 2);
    EXPECT_EQ(count("denshi_log"), 3);
}

// The target folder does not exist, so the write fails with an exception. The invoice must stay
// confirmed and unmarked, and both record tables empty, so that the same export can be run again
// once the path is right.
TEST_F(InvoiceTest, FailedWriteMarksAndRecordsNothing) {
    const qint64 id = stored(sale("2025-05-01", 1000));
    const QString out = path("no/such/folder/out.csv");
    EXPECT_THROW(invoice::export_and_record(db, "sales", out, {}), std::runtime_error);
    EXPECT_THROW(invoice::export_invoices(db, "sales", out), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(at(id)["status"].toString(), "confirmed");
    EXPECT_EQ(at(id)["output_flg"].toLongLong(), 0);
    EXPECT_EQ(count("output_hist"), 0);
    EXPECT_EQ(count("denshi_log"), 0);
}

// A row of a compound voucher: one side filled, the other empty (対象外, 0).
QStringList side_row(const QString& flag, const QString& no, bool debit, const QString& kanjo, const QString& zei,
                     const QString& amount, const QString& tax, const QString& hojo = {}) {
    // The empty side of a row still has a category and figures: 対象外, amount 0, tax 0. The flag
    // gives the place in the voucher: 2110 for the first row, 2100 for those between, 2101 for the
    // last.
    const QString z = "対象外", desc = "B工業\u3000報酬";
    return {flag, no, "", "2025/05/31", debit ? kanjo : "", debit ? hojo : "", "", debit ? zei : z,
            debit ? amount : "0", debit ? tax : "0", debit ? "" : kanjo, debit ? "" : hojo, "", debit ? z : zei,
            debit ? "0" : amount, debit ? "0" : tax, desc, "", "", "3", "", "", "0", "0", "no"};
}

// An invoice at one rate or two, with or without withheld income tax,
// under both accounting methods: one single row, or one compound voucher
// with one row per rate on the taxed side and the total (less the withheld
// tax, booked to 預り金/源泉所得税) on the other.
TEST_F(InvoiceTest, RatesAndWithholdingGiveOneVoucherEach) {
    const QString sp = QString(QChar(0x3000));
    // The parts a10 and a8 include their tax; t10 and t8 are the taxes printed on the invoice,
    // with 0 for none. The id 7 matters, since it comes back as the voucher number of compound
    // rows.
    auto make = [](const char* kind, double amount, double a10, double t10, double a8, double t8, double withheld) {
        const bool sales = QString(kind) == "sales";
        return QVariantMap{{"id", 7},          {"kind", kind},        {"inv_date", "2025-05-31"},
                           {"partner", "B工業"}, {"content", "報酬"},    {"amount", amount},
                           {"qualified", 1},   {"amount_10", a10},    {"tax_10", t10},
                           {"amount_8", a8},   {"tax_8", t8},         {"withholding_tax", withheld},
                           {"kari_kanjo", sales ? "売掛金" : "支払報酬"}, {"kari_zei", sales ? "対象外" : "課税仕入"},
                           {"kasi_kanjo", sales ? "売上高" : "買掛金"}, {"kasi_zei", sales ? "課税売上" : "対象外"}};
    };
    // The category name depends on the accounting method: 込 is in it under zeikomi and absent
    // under zeinuki, which the _x names stand for.
    const QString one = "課対仕入込10%適格", one_x = "課対仕入10%適格", red = "課対仕入込軽減8%適格",
                  red_x = "課対仕入軽減8%適格";
    struct Case {
        const char* what;
        QVariantMap inv;
        QString keiri;
        QList<QStringList> want;
    };
    // For a purchase the debits come first, then 預り金, and the payable last with what remains:
    // 340800 − 30630 = 310170. Where no tax is printed it is worked out from the part, 330000 × 10
    // / 110 = 30000 and 10800 × 8 / 108 = 800. Parts of 330000 + 11800 = 341800 exceed the total
    // of 340800, and a withheld tax equal to the fee leaves nothing payable, so neither gives
    // rows.
    QList<Case> cases = {
        {"sale, one rate", make("sales", 110000, 110000, 10000, 0, 0, 0), "zeikomi",
         {single("2025/05/31", "売掛金", "対象外", "110000", "0", "売上高", "課税売上10%", "110000", "0", "B工業" + sp + "報酬")}},
        {"sale, one rate, tax split", make("sales", 110000, 0, 0, 0, 0, 0), "zeinuki",
         {single("2025/05/31", "売掛金", "対象外", "110000", "0", "売上高", "課税売上10%", "110000", "10000", "B工業" + sp + "報酬")}},
        {"sale, two rates", make("sales", 340800, 330000, 30000, 10800, 800, 0), "zeikomi",
         {side_row("2110", "7", true, "売掛金", "対象外", "340800", "0"),
          side_row("2100", "7", false, "売上高", "課税売上10%", "330000", "0"),
          side_row("2101", "7", false, "売上高", "課税売上8%(軽)", "10800", "0")}},
        {"sale, two rates, printed taxes", make("sales", 340800, 330000, 30000, 10800, 800, 0), "zeinuki",
         {side_row("2110", "7", true, "売掛金", "対象外", "340800", "0"),
          side_row("2100", "7", false, "売上高", "課税売上10%", "330000", "30000"),
          side_row("2101", "7", false, "売上高", "課税売上8%(軽)", "10800", "800")}},
        // A sale never books a withheld tax: the customer's, not the client's.
        {"sale, a withheld tax given", make("sales", 110000, 0, 0, 0, 0, 10210), "zeinuki",
         {single("2025/05/31", "売掛金", "対象外", "110000", "0", "売上高", "課税売上10%", "110000", "10000", "B工業" + sp + "報酬")}},
        {"sale, a withheld tax given, zeikomi", make("sales", 110000, 110000, 10000, 0, 0, 10210), "zeikomi",
         {single("2025/05/31", "売掛金", "対象外", "110000", "0", "売上高", "課税売上10%", "110000", "0", "B工業" + sp + "報酬")}},
        // One rate printed, at 8 %: booked at it, though the category says 10 %.
        {"sale, all at 8 %", make("sales", 10800, 0, 0, 10800, 800, 0), "zeikomi",
         {single("2025/05/31", "売掛金", "対象外", "10800", "0", "売上高", "課税売上8%(軽)", "10800", "0", "B工業" + sp + "報酬")}},
        {"sale, all at 8 %, tax split", make("sales", 10800, 0, 0, 10800, 800, 0), "zeinuki",
         {single("2025/05/31", "売掛金", "対象外", "10800", "0", "売上高", "課税売上8%(軽)", "10800", "800", "B工業" + sp + "報酬")}},
        {"purchase, all at 8 %", make("purchase", 10800, 0, 0, 10800, 800, 0), "zeikomi",
         {single("2025/05/31", "支払報酬", red, "10800", "0", "買掛金", "対象外", "10800", "0", "B工業" + sp + "報酬")}},
        {"purchase, all at 8 %, tax split, a withheld tax", make("purchase", 10800, 0, 0, 10800, 800, 1021), "zeinuki",
         {side_row("2110", "7", true, "支払報酬", red_x, "10800", "800"),
          side_row("2100", "7", false, "預り金", "対象外", "1021", "0", "源泉所得税"),
          side_row("2101", "7", false, "買掛金", "対象外", "9779", "0")}},
        // A part of one rate short of the total: the rest is outside tax, on the same account.
        {"purchase, an 8 % part short of the total", make("purchase", 110000, 0, 0, 10800, 800, 0), "zeinuki",
         {side_row("2110", "7", true, "支払報酬", red_x, "10800", "800"),
          side_row("2100", "7", true, "支払報酬", "対象外", "99200", "0"),
          side_row("2101", "7", false, "買掛金", "対象外", "110000", "0")}},
        {"purchase, one rate", make("purchase", 110000, 0, 0, 0, 0, 0), "zeikomi",
         {single("2025/05/31", "支払報酬", one, "110000", "0", "買掛金", "対象外", "110000", "0", "B工業" + sp + "報酬")}},
        {"purchase, one rate, tax split", make("purchase", 110000, 110000, 10000, 0, 0, 0), "zeinuki",
         {single("2025/05/31", "支払報酬", one_x, "110000", "10000", "買掛金", "対象外", "110000", "0", "B工業" + sp + "報酬")}},
        {"a tax adviser's fee", make("purchase", 110000, 110000, 10000, 0, 0, 10210), "zeikomi",
         {side_row("2110", "7", true, "支払報酬", one, "110000", "0"),
          side_row("2100", "7", false, "預り金", "対象外", "10210", "0", "源泉所得税"),
          side_row("2101", "7", false, "買掛金", "対象外", "99790", "0")}},
        {"a tax adviser's fee, tax split", make("purchase", 110000, 0, 0, 0, 0, 10210), "zeinuki",
         {side_row("2110", "7", true, "支払報酬", one_x, "110000", "10000"),
          side_row("2100", "7", false, "預り金", "対象外", "10210", "0", "源泉所得税"),
          side_row("2101", "7", false, "買掛金", "対象外", "99790", "0")}},
        {"purchase, two rates", make("purchase", 340800, 330000, 30000, 10800, 800, 0), "zeikomi",
         {side_row("2110", "7", true, "支払報酬", one, "330000", "0"), side_row("2100", "7", true, "支払報酬", red, "10800", "0"),
          side_row("2101", "7", false, "買掛金", "対象外", "340800", "0")}},
        {"purchase, two rates, printed taxes", make("purchase", 340800, 330000, 30000, 10800, 800, 0), "zeinuki",
         {side_row("2110", "7", true, "支払報酬", one_x, "330000", "30000"),
          side_row("2100", "7", true, "支払報酬", red_x, "10800", "800"),
          side_row("2101", "7", false, "買掛金", "対象外", "340800", "0")}},
        {"purchase, two rates and a withheld tax", make("purchase", 340800, 330000, 0, 10800, 0, 30630), "zeinuki",
         {side_row("2110", "7", true, "支払報酬", one_x, "330000", "30000"),
          side_row("2100", "7", true, "支払報酬", red_x, "10800", "800"),
          side_row("2100", "7", false, "預り金", "対象外", "30630", "0", "源泉所得税"),
          side_row("2101", "7", false, "買掛金", "対象外", "310170", "0")}},
        {"purchase, two rates and a withheld tax, zeikomi", make("purchase", 340800, 330000, 30000, 10800, 800, 30630),
         "zeikomi",
         {side_row("2110", "7", true, "支払報酬", one, "330000", "0"), side_row("2100", "7", true, "支払報酬", red, "10800", "0"),
          side_row("2100", "7", false, "預り金", "対象外", "30630", "0", "源泉所得税"),
          side_row("2101", "7", false, "買掛金", "対象外", "310170", "0")}},
        // What does not add up is never written.
        {"parts above the total", make("purchase", 340800, 330000, 30000, 11800, 800, 0), "zeikomi", {}},
        {"a withheld tax as large as the fee", make("purchase", 10000, 0, 0, 0, 0, 10000), "zeikomi", {}},
    };
    // The printed parts outrank the category: everything is printed at 10 %, so the row is booked
    // at 10 % although the category names 8 %.
    QVariantMap learned_8 = make("purchase", 110000, 110000, 10000, 0, 0, 0);
    learned_8["kari_zei"] = "課税仕入8";
    cases.append({"a reduced category, the invoice all at 10 %", learned_8, "zeinuki",
                  {single("2025/05/31", "支払報酬", one_x, "110000", "10000", "買掛金", "対象外", "110000", "0",
                          "B工業" + sp + "報酬")}});
    // Without a part the category decides, and the tax_10 still in the map is ignored: 110000 × 8
    // / 108 = 8148.
    learned_8["amount_10"] = 0.0;
    cases.append({"a reduced category, no parts", learned_8, "zeinuki",
                  {single("2025/05/31", "支払報酬", red_x, "110000", "8148", "買掛金", "対象外", "110000", "0",
                          "B工業" + sp + "報酬")}});
    // The three functions must agree: where build_rows gives rows, is_written is true and
    // breakdown_problem has nothing to say, and the reverse. A change to the rules of one has to
    // reach the others.
    for (const Case& c : cases) {
        QList<QStringList> got;
        for (const YayoiRow& r : invoice::build_rows({c.inv}, c.keiri)) got << r.fields();
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(invoice::is_written(c.inv), !c.want.isEmpty()) << c.what;
        EXPECT_EQ(invoice::breakdown_problem(c.inv, c.inv["kind"].toString()).isEmpty(), !c.want.isEmpty()) << c.what;
    }
}

// Whatever an invoice holds, each voucher written balances, no row is taxed
// on both sides, the taxed side books the invoice's whole amount, and a
// purchase's withheld tax goes to 預り金 in full.
TEST_F(InvoiceTest, EveryGeneratedInvoiceGivesABalancedVoucher) {
    // The fixed seed gives the same invoices on each run, so the number in a failure message finds
    // the same invoice again. Adding or moving a draw changes those that follow it.
    QRandomGenerator rng(20250531);
    int compound = 0, written = 0;
    for (int i = 0; i < 2000; ++i) {
        const bool sales = rng.bounded(2) == 0;
        // From 1 to 2000000; bounded() excludes its upper limit.
        const qint64 amount = 1 + rng.bounded(2000000);
        double a10 = 0, t10 = 0, a8 = 0, t8 = 0;
        switch (rng.bounded(5)) {
        case 0: break;  // no parts
        case 1:         // two rates that add up
            // Takes 1 to amount − 1, so both parts are above 0. For an amount of 1 the max keeps
            // the limit valid and gives a8 = 1 and a10 = 0.
            a8 = 1 + rng.bounded(int(std::max<qint64>(1, amount - 1)));
            a10 = double(amount) - a8;
            // Half of the time the tax is left at 0, as on an invoice that prints no tax, and the
            // writer has to work it out.
            t10 = rng.bounded(2) ? std::floor(a10 * 10 / 110) : 0;
            t8 = rng.bounded(2) ? std::floor(a8 * 8 / 108) : 0;
            break;
        case 2:  // two rates that may not
            // The + 1 lets a part be as large as the total. Together the parts may then exceed it,
            // which is meant to lead to invoices that give no rows.
            a10 = rng.bounded(int(amount) + 1);
            a8 = rng.bounded(int(amount) + 1);
            t10 = rng.bounded(int(a10) + 1);
            t8 = rng.bounded(int(a8) + 1);
            break;
        case 3:  // one rate printed
            a10 = double(amount);
            t10 = std::floor(a10 * 10 / 110);
            break;
        default:  // all at 8 %
            a8 = double(amount);
            t8 = std::floor(a8 * 8 / 108);
        }
        // A withholding of the fee, or any figure (kept as read now and then).
        const double withheld = rng.bounded(3) != 0 ? 0
                                : rng.bounded(2) ? double(invoice::withholding_on(amount - amount * 10 / 110))
                                                 : rng.bounded(int(amount) + 500);
        const QString keiri = rng.bounded(2) ? "zeikomi" : "zeinuki";
        const char* const hasu[] = {"floor", "round", "ceil"};
        QVariantMap inv = sales ? sale("2025-05-31", double(amount)) : purchase("2025-05-31", double(amount), rng.bounded(2));
        // The id is i + 1 because the voucher number is compared with it below. withholding_ok is
        // drawn freely: the checks have to hold with either value.
        inv.insert({{"id", i + 1}, {"amount_10", a10}, {"tax_10", t10}, {"amount_8", a8}, {"tax_8", t8},
                    {"withholding_tax", withheld}, {"withholding_ok", rng.bounded(2)}});
        const std::vector<YayoiRow> rows = invoice::build_rows({inv}, keiri, hasu[rng.bounded(3)]);
        // An invoice may be left out, but not silently: breakdown_problem must then have a text to
        // show for it.
        if (rows.empty()) {
            EXPECT_FALSE(invoice::breakdown_problem(inv, inv["kind"].toString()).isEmpty()) << i;
            continue;
        }
        ++written;
        const QString what = QStringLiteral("#%1 %2 %3 parts %4/%5 withheld %6")
                                 .arg(i).arg(inv["kind"].toString()).arg(amount).arg(a10).arg(a8).arg(withheld);
        qint64 debit = 0, credit = 0, taxed = 0, booked = 0, to_deposit = 0, at_8 = 0;
        // The account that carries the taxed side, revenue for a sale and expense for a purchase.
        // Its rows must add up to the whole amount, including any part outside tax.
        const QString own = sales ? inv["kasi_kanjo"].toString() : inv["kari_kanjo"].toString();
        for (const YayoiRow& r : rows) {
            debit += r.kari_amount;
            credit += r.kasi_amount;
            const bool kari_taxed = r.kari_zei != "対象外", kasi_taxed = r.kasi_zei != "対象外";
            EXPECT_FALSE(kari_taxed && kasi_taxed) << what.toStdString();
            EXPECT_GE(r.kari_tax, 0);
            EXPECT_GE(r.kasi_tax, 0);
            // Neither tax can be below 0 by the two checks above, so a sum of 0 means both are 0.
            if (keiri == "zeikomi") EXPECT_EQ(r.kari_tax + r.kasi_tax, 0) << what.toStdString();
            taxed += sales ? (kasi_taxed ? r.kasi_amount : 0) : (kari_taxed ? r.kari_amount : 0);
            booked += sales ? (r.kasi_kanjo == own ? r.kasi_amount : 0) : (r.kari_kanjo == own ? r.kari_amount : 0);
            // Matches the 8 % names alone; the 区分80% of an unqualified purchase does not contain
            // "8%".
            if ((sales ? r.kasi_zei : r.kari_zei).contains("8%")) at_8 += sales ? r.kasi_amount : r.kari_amount;
            if (r.kasi_kanjo == "預り金") to_deposit += r.kasi_amount;
            if (rows.size() > 1) {
                EXPECT_EQ(r.type, "3");
                // A compound row fills one side; the balance comes from the voucher as a whole,
                // not from the single row.
                EXPECT_TRUE(r.kari_amount == 0 || r.kasi_amount == 0) << what.toStdString();
                EXPECT_EQ(r.voucher_no, QString::number(i + 1));
            }
        }
        EXPECT_EQ(debit, credit) << what.toStdString();
        // The whole amount on the expense or revenue account; taxed, the
        // parts printed (the rest outside tax), else the whole.
        EXPECT_EQ(booked, amount) << what.toStdString();
        // With parts printed, the taxed sum is the parts and not the amount: 10800 printed on an
        // invoice of 110000 gives 10800 taxed and 99200 outside tax.
        EXPECT_EQ(taxed, a10 + a8 > 0 ? qint64(std::llround(a10 + a8)) : amount) << what.toStdString();
        // The 8 % part the invoice prints is booked at 8 %.
        EXPECT_EQ(at_8, qint64(std::llround(a8))) << what.toStdString();
        // For a purchase the figure must arrive in full. For a sale nothing may reach 預り金, even
        // when a withheld tax was drawn.
        EXPECT_EQ(to_deposit, sales ? 0 : qint64(withheld)) << what.toStdString();
        if (rows.size() > 1) {
            ++compound;
            EXPECT_EQ(rows.front().flag, "2110");
            EXPECT_EQ(rows.back().flag, "2101");
        } else {
            EXPECT_EQ(rows[0].flag, "2000");
        }
    }
    // The draw reached every kind of voucher.
    EXPECT_GT(compound, 300);
    // Together with the check above, this keeps the loop from passing on too few vouchers of one
    // sort, for instance if a change made most draws give no rows.
    EXPECT_GT(written - compound, 300);
}

// A document in another currency is written only once its yen amount is in.
TEST_F(InvoiceTest, AForeignInvoiceWaitsForItsYenAmount) {
    // The yen amount is 0 and the foreign one 1250.00. The export must not use the foreign figure
    // as yen; it leaves the invoice out, with a warning and no file.
    QVariantMap usd = purchase("2025-05-31", 0);
    usd.insert({{"currency", "USD"}, {"foreign_amount", 1250.0}, {"kari_kanjo", "支払手数料"}});
    const qint64 id = stored(usd);
    const QString out = path("usd.csv");
    QStringList warnings;
    EXPECT_EQ(invoice::export_invoices(db, "purchase", out, std::nullopt, std::nullopt, true, &warnings), 0);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(at(id)["status"].toString(), "confirmed");
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("USD 1,250.00 の外貨建ての書類です")) << warnings[0].toStdString();

    // The currency and foreign amount stay as they were; filling in the yen amount is enough to
    // release the invoice.
    repo.update(id, {{"amount", 187500.0}});
    EXPECT_EQ(invoice::export_invoices(db, "purchase", out), 1);
    // The call passes no settings, and the row comes out tax-included: 込 in the category and 0 as
    // the tax.
    EXPECT_EQ(read_all(out), csv_line(single("2025/05/31", "支払手数料", "課対仕入込10%区分80%", "187500", "0",
                                             "買掛金", "対象外", "187500", "0", "B工業\u3000部品")));
    EXPECT_EQ(at(id)["status"].toString(), "exported");
}

TEST_F(InvoiceTest, ClientsOwnTaxNamesAreWritten) {
    // SetUp emptied this table, so these two names are all the client has. Neither carries a rate,
    // which is the point of the check.
    connect(db).exec("INSERT INTO mst_zei(zei_kubun, is_valid) VALUES('対象外', 1), ('課税売上', 1)");
    stored(sale("2025-05-01", 1000));
    const QString out = path("o.csv");
    invoice::export_invoices(db, "sales", out);
    // The amount is matched along with the name, which ties the name to the credit side: there the
    // category is followed directly by its amount.
    const QByteArray file = read_all(out);
    // A coarse name in the master is no Yayoi name: written with its rate.
    EXPECT_TRUE(file.contains(cp932::encode("\"課税売上10%\",\"1000\"")));
}

}  // namespace
