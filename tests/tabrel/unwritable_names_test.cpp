// Names the Yayoi file (cp932) cannot hold: every writer names each account
// and sub-account field it wrote with "?" and counts the descriptions; names
// the file holds (髙, ①) are written whole and said nothing of.
#include "orvane/core/bank_account.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/core/unwritable_names.h"
#include "orvane/core/yayoi_csv_exporter.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/csv_reader.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/package_writer.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <functional>
#include <random>
#include <algorithm>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Zero-based positions in the 25-field rows that rows_of() returns, each named by the spreadsheet
// letter of its column: E is the fifth letter, so 4, and Q the seventeenth, so 16. E and F are the
// debit account and sub-account, K and L the credit pair, Q the description. field_label() gives
// the words a warning uses for the first four.
enum { E = 4, F = 5, K = 10, L = 11, Q = 16 };

// What one entry of a writer is stored with.
struct Names {
    // kari is the debit side and kasi the credit side, kanjo an account and hojo its sub-account;
    // tekiyo is the description. A writer may draw on part of these: the payroll ledger takes the
    // description alone, as its employee name.
    QString kari_kanjo, kari_hojo, kasi_kanjo, kasi_hojo, tekiyo;
};

// One export road under test. The tests call store to put a single entry into a client file and
// then run to export it, so a writer added to writers() is covered by all the loops over that list
// without further code. An empty field list marks the payroll ledger, and the tests branch on
// that.
struct Writer {
    const char* what;
    // The fields the writer writes from what is stored (a payroll ledger's
    // accounts are the program's own).
    QList<int> fields;
    // Must leave the entry in a state the writer exports, which for most roads here means setting
    // the status to confirmed after the lines are in; an entry left out would make the tests fail
    // on an empty file rather than on the names.
    std::function<void(const QString& db, const Names& n)> store;
    // Exports to the path out and hands back the writer's warnings; the file itself is read
    // separately with rows_of().
    std::function<QStringList(const QString& db, const QString& out)> run;
};

// Opens a connection of its own on each call. Used as a temporary it lives to the end of the
// statement, so what a store function wrote is not held open when the writer opens the same file.
sql::Database client(const QString& db) { return sql::Database::open(db, sql::OpenMode::ReadWrite); }

// The invoice export hands its warnings back through a pointer, unlike the other writers, whose
// result carries them; this gives it the shape that Writer::run needs.
QStringList invoice_run(const QString& db, const QString& out, const char* kind) {
    QStringList w;
    invoice::export_invoices(db, kind, out, {}, std::nullopt, true, &w);
    return w;
}

// The accounts cannot be given to add(), so the entry is made in two steps: add() yields the id,
// then update() fills in date, amount, names and the confirmed status. The purchase and the sales
// road share this and differ in kind alone.
void invoice_store(const QString& db, const Names& n, const char* kind) {
    InvoiceRepository repo(db);
    const qint64 id = repo.add(kind, "f.pdf", "", "");
    repo.update(id, {{"inv_date", "2025-04-01"},
                     {"amount", 1100},
                     {"kari_kanjo", n.kari_kanjo},
                     {"kari_hojo", n.kari_hojo},
                     {"kasi_kanjo", n.kasi_kanjo},
                     {"kasi_hojo", n.kasi_hojo},
                     {"tekiyo", n.tekiyo},
                     {"status", "confirmed"}});
}

// Returned by reference to one static list on purpose: two tests number their database files with
// &w - writers().data(), and that subtraction has a meaning only while both pointers lie in the
// same array. Returning a copy would break it.
const QList<Writer>& writers() {
    static const QList<Writer> w = {
        {"receipt", {E, F, K, L},
         [](const QString& db, const Names& n) {
             // Bound parameters carry the names, so a character the export cannot write still
             // reaches the database whole; the loss, if any, happens in the writer.
             client(db).execute("INSERT INTO receipt (status, receipt_date, amount, kari_kanjo, kari_hojo, kari_zei, "
                                "kasi_kanjo, kasi_hojo, tekiyo) VALUES ('confirmed', '2025-04-01', 1100, ?, ?, "
                                "'課税仕入', ?, ?, ?)",
                                {n.kari_kanjo, n.kari_hojo, n.kasi_kanjo, n.kasi_hojo, n.tekiyo});
         },
         [](const QString& db, const QString& out) { return YayoiReceiptExporter(db).export_(out).warnings; }},
        {"passbook", {E, F, K, L},
         [](const QString& db, const Names& n) {
             // A passbook line hangs on a statement and the statement on a bank account, so the
             // three are made in that order, and the statement is confirmed last, once its line is
             // there.
             BankAccount a;
             a.name = "普通";
             const qint64 acc = BankAccountRepository(db).save(a);
             PassbookRepository repo(db);
             const qint64 s = repo.create_statement(acc, "p.png", {});
             repo.replace_lines(s, acc,
                                {QVariantMap{{"txn_date", "2025-04-01"}, {"direction", "out"}, {"amount", 1100},
                                             {"kari_kanjo", n.kari_kanjo}, {"kari_hojo", n.kari_hojo},
                                             {"kari_zei", "課税仕入"}, {"kasi_kanjo", n.kasi_kanjo},
                                             {"kasi_hojo", n.kasi_hojo}, {"description", n.tekiyo}}});
             repo.update_statement(s, {{"status", "confirmed"}});
         },
         [](const QString& db, const QString& out) {
             // store() returns nothing, so the account it saved is looked up again as the one with
             // the lowest id.
             const qint64 acc = client(db).scalar("SELECT MIN(id) FROM bank_account").toLongLong();
             return export_account(db, acc, {}, out).warnings;
         }},
        {"card", {E, F, K, L},
         [](const QString& db, const Names& n) {
             CcRepository repo(db);
             // On a card the credit account belongs to the statement and the debit account to its
             // line, so the four names are split over two calls; the description travels as the
             // payee.
             const qint64 s = repo.create_statement("c.png", {}, "カード", n.kasi_kanjo, n.kasi_hojo, "2025-04-30");
             repo.replace_lines(s, {QVariantMap{{"use_date", "2025-04-01"}, {"payee", n.tekiyo}, {"amount", 1100},
                                                {"kari_kanjo", n.kari_kanjo}, {"kari_hojo", n.kari_hojo},
                                                {"kari_zei", "課税仕入"}}});
             repo.update_statement(s, {{"status", "confirmed"}});
         },
         [](const QString& db, const QString& out) { return export_statements(db, {}, std::nullopt, out).warnings; }},
        {"invoice purchase", {E, F, K, L}, [](const QString& db, const Names& n) { invoice_store(db, n, "purchase"); },
         [](const QString& db, const QString& out) { return invoice_run(db, out, "purchase"); }},
        {"invoice sales", {E, F, K, L}, [](const QString& db, const Names& n) { invoice_store(db, n, "sales"); },
         [](const QString& db, const QString& out) { return invoice_run(db, out, "sales"); }},
        {"payroll", {},
         [](const QString& db, const Names& n) {
             // Account names in n go unused here. The employee name is the one text that can hold
             // an unwritable character, so this road is expected to give one warning, for the
             // description, and none for a field.
             SalaryRepository repo(db);
             const qint64 s = repo.create_statement("w.pdf", {}, "2025-04-25");
             repo.replace_lines(s, {QVariantMap{{"emp_name", n.tekiyo}, {"salary", 200000}, {"net_pay", 200000}}});
         },
         [](const QString& db, const QString& out) {
             const qint64 s = client(db).scalar("SELECT MIN(id) FROM salary_statement").toLongLong();
             return export_salary(db, out, {s}, {}).warnings;
         }},
        {"package", {E, F, K, L},
         [](const QString& db, const Names& n) {
             // The package writer reads converted journal lines, so a finished row is inserted
             // directly. Rule id 0 and line number 0 make it a plain line rather than part of a
             // compound entry.
             client(db).execute(
                 "INSERT INTO conv_shiwake (rawdata_hist_id, compound_rule_id, compound_line_no, shi_date, "
                 "kari_kanjo_name, kari_hojo_name, kari_zei_kubun, kasi_kanjo_name, kasi_hojo_name, kasi_zei_kubun, "
                 "kingaku, tekiyo, status) VALUES (1, 0, 0, '2025/04/01', ?, ?, '課税仕入', ?, ?, '対象外', 1100, ?, 'ok')",
                 {n.kari_kanjo, n.kari_hojo, n.kasi_kanjo, n.kasi_hojo, n.tekiyo});
         },
         [](const QString& db, const QString& out) { return tabrel::YayoiCsvExporter(db).export_(out).warnings; }},
    };
    return w;
}

// The default branch stands for L, so any other number would also be labelled as the credit
// sub-account; pass just the four positions used in Writer::fields.
const char* field_label(int f) {
    switch (f) {
    case E: return "借方科目";
    case F: return "借方補助";
    case K: return "貸方科目";
    default: return "貸方補助";
    }
}

// Gives each test an initialised template database, from which fresh() makes as many separate
// client files as the loops need without running init_db() again for each.
class UnwritableNamesTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // The call names no database, so what it sets outlives a client file; it is cleared before
        // and after each test to keep one test's setting out of the next.
        set_client_zei({});
        // Closed straight away, so that the file is complete on disk before fresh() copies it.
        tmpl = path("template.db");
        init_db(tmpl).close();
    }
    void TearDown() override {
        set_client_zei({});
        TestEnv::TearDown();
    }
    // QFile::copy() does not overwrite, so a file already at that path has to go first. Callers
    // must pass a different name for each case, or they would wipe the database of an earlier one.
    QString fresh(const QString& name) {
        const QString db = path(name + ".db");
        QFile::remove(db);
        EXPECT_TRUE(QFile::copy(tmpl, db));
        return db;
    }
    // Keeps the records with exactly 25 fields and drops the rest, so an empty result means that
    // no entry was written, even if the file exists. The file has to exist, as a failed open is
    // itself reported as a test failure.
    static std::vector<QStringList> rows_of(const QString& out) {
        QFile f(out);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << out.toStdString();
        std::vector<QStringList> rows;
        for (const auto& r : csv::parse(cp932::decode_replace(f.readAll()), ','))
            if (r.size() == 25) rows.emplace_back(r.begin(), r.end());
        return rows;
    }
    QString tmpl;
};

// Every account and sub-account field of every writer, with each kind of
// name: one the file cannot hold (a character outside the code page, one
// beyond the basic plane) and two it can (NEC and IBM extensions).
TEST_F(UnwritableNamesTest, EveryWriterNamesEachFieldItCouldNotWriteWhole) {
    const struct {
        const char* ch;
        bool writable;
    } kChars[] = {{"𠮷", false}, {"🍣", false}, {"髙", true}, {"①", true}};
    for (const Writer& w : writers()) {
        for (const auto& c : kChars) {
            SCOPED_TRACE(std::string(w.what) + " " + c.ch);
            const QString s = QString::fromUtf8(c.ch);
            // The character opens the four account names and closes the description, so it is
            // tried at both ends of a text. With 𠮷 the debit account becomes 𠮷野費 and the
            // description 摘要𠮷.
            const Names n{s + "野費", s + "野家", s + "田金", s + "商店", "摘要" + s};
            const QString db = fresh(QString("%1_%2").arg(w.what).arg(int(&c - kChars)));
            const QString out = db + ".csv";
            // The client's master holds the accounts: only their characters are at fault.
            for (const QString& a : {n.kari_kanjo, n.kasi_kanjo})
                sql::Database::open(db).execute("INSERT OR IGNORE INTO mst_kamoku(kanjo_name, is_valid) VALUES(?, 1)", {a});
            w.store(db, n);
            const QStringList warnings = w.run(db, out);
            const std::vector<QStringList> rows = rows_of(out);
            ASSERT_FALSE(rows.empty());
            const QString shown = c.writable ? s : QStringLiteral("?");
            // Other warnings may stand beside these, so the ones with the unwritable-name heading
            // are picked out before anything is counted.
            QStringList heads;
            for (const QString& x : warnings)
                if (x.startsWith(UNWRITABLE_WARNING_HEAD)) heads << x;
            for (const int f : w.fields) {
                // Worked case for E and 𠮷: the stored value is 𠮷野費, column 4 of some row must read
                // ?野費, and a warning must contain 借方科目「𠮷野費」（𠮷）. For 髙 the column must hold the
                // value unchanged and no such warning may appear.
                const QString value = f == E ? n.kari_kanjo : f == F ? n.kari_hojo : f == K ? n.kasi_kanjo : n.kasi_hojo;
                QString written = value;
                written.replace(s, shown);
                const bool in_file = std::any_of(rows.begin(), rows.end(), [&](const QStringList& r) { return r[f] == written; });
                EXPECT_TRUE(in_file) << field_label(f) << " " << written.toStdString();
                const QString named = QString::fromUtf8(field_label(f)) + "「" + value + "」（" + s + "）";
                const bool said = std::any_of(heads.begin(), heads.end(), [&](const QString& x) { return x.contains(named); });
                // Compared for equality so that it fails both ways: a lost character left unsaid,
                // and a warning about a name that was written whole.
                EXPECT_EQ(said, !c.writable) << named.toStdString() << "\n" << warnings.join('\n').toStdString();
            }
            // The description keeps its replacement and is counted.
            const bool counted = std::any_of(heads.begin(), heads.end(), [&](const QString& x) {
                return x.startsWith(UNWRITABLE_WARNING_HEAD + "摘要 ") && x.endsWith("（" + s + "）");
            });
            EXPECT_EQ(counted, !c.writable) << warnings.join('\n').toStdString();
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const QStringList& r) { return r[Q].contains("摘要" + shown); }));
            // Exactly the fields changed are named, one warning each, the description's last.
            EXPECT_EQ(heads.size(), c.writable ? 0 : w.fields.size() + 1) << warnings.join('\n').toStdString();
        }
    }
}

// The warning names the entries: the writer's own name for each (the
// receipt's id) with its date, the first five, then how many more.
TEST_F(UnwritableNamesTest, AWarningNamesTheEntriesOfOneNameAndCountsTheRest) {
    const QString db = fresh("many");
    // Ids are given explicitly because the expected text quotes them. Dates go in with dashes and
    // are expected back with slashes, and seven entries against a list of five leave the 2 in ほか 2
    // 件.
    for (int k = 1; k <= 7; ++k)
        client(db).execute("INSERT INTO receipt (id, status, receipt_date, amount, kari_kanjo, kari_hojo, kari_zei) "
                           "VALUES (?, 'confirmed', ?, 1100, '会議費', '𠮷野家', '課税仕入')",
                           {k, QString("2025-04-%1").arg(k, 2, 10, QChar('0'))});
    const QStringList w = YayoiReceiptExporter(db).export_(db + ".csv").warnings;
    ASSERT_FALSE(w.isEmpty());
    EXPECT_EQ(w.first(), UNWRITABLE_WARNING_HEAD +
                             "id=1（2025/04/01）、id=2（2025/04/02）、id=3（2025/04/03）、id=4（2025/04/04）、"
                             "id=5（2025/04/05） ほか 2 件 借方補助「𠮷野家」（𠮷）");
}

// Over generated names: a field is named exactly when encoding it puts a
// "?" in, and the file holds what the code page gives.
TEST(UnwritableNames, AFieldIsNamedExactlyWhenItsNameLosesACharacter) {
    // A constant seed makes the 300 names the same on each run, so a failure can be repeated.
    std::mt19937 rng(64);
    // No list of writable characters is kept here: the expectation comes from
    // cp932::unencodable_count(), and the test demands that the three ways of asking agree with
    // it.
    const QStringList pool{"𠮷", "🍣", "髙", "①", "吉", "野", "ｱ", "A", "¥", "—", "〜", "﨑", "\u00e9", "𩸽"};
    for (int i = 0; i < 300; ++i) {
        QString name;
        const int len = 1 + int(rng() % 4);
        for (int k = 0; k < len; ++k) name += pool[int(rng() % pool.size())];
        YayoiRow r;
        r.date = "2025/04/01";
        r.kasi_hojo = name;
        UnwritableNames u;
        u.check(r, "id=1");
        const bool lost = cp932::unencodable_count(name) > 0;
        EXPECT_EQ(!u.empty(), lost) << name.toStdString();
        EXPECT_EQ(UnwritableNames::writable(r), !lost) << name.toStdString();
        EXPECT_EQ(unwritable_name_problem("補助科目", name).isEmpty(), !lost) << name.toStdString();
        if (lost) {
            // One warning for the field, even when a name of up to four characters loses several
            // of them or the same one twice.
            ASSERT_EQ(u.warnings().size(), 1);
            // The loop walks UTF-16 units, so the second half of a surrogate pair is skipped; its
            // first half has already been looked for.
            for (const QChar ch : cp932::unencodable_chars(name))
                if (!ch.isLowSurrogate()) EXPECT_TRUE(u.warnings().first().contains(ch));
        }
    }
}

// The accounting product refuses a line whose account its master lacks:
// every writer holds such an entry back and names it, however long it was
// stored; once the master has the account the entry is written. A
// sub-account the master does not list under its account is named and kept.
TEST_F(UnwritableNamesTest, EveryWriterHoldsBackAnEntryWhoseAccountTheMasterLacks) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.what);
        const bool payroll = w.fields.isEmpty();
        const QString db = fresh(QString("master_%1").arg(int(&w - writers().data())));
        const QString out = db + ".csv";
        // A ledger's accounts are the program's own: here the master lacks them.
        if (payroll) client(db).execute("UPDATE mst_kamoku SET is_valid = 0 WHERE kanjo_name <> '現金'");
        // The debit account zzz is the one at fault, while the credit side uses 現金, the account
        // that the payroll branch above leaves valid.
        w.store(db, Names{"zzz", "", "現金", "", "備品"});
        const QStringList warnings = w.run(db, out);
        QStringList held;
        for (const QString& x : warnings)
            if (x.contains("書き出していません") && x.contains("勘定科目")) held << x;
        ASSERT_EQ(held.size(), 1) << warnings.join(" / ").toStdString();
        if (!payroll) EXPECT_TRUE(held[0].contains("借方「zzz」")) << held[0].toStdString();
        // A writer may either create no file or create one without entries; both count as holding
        // the entry back.
        EXPECT_TRUE(!QFile::exists(out) || rows_of(out).empty());

        // The master given the account: the entry held back is written now.
        QFile::remove(out);
        if (payroll) client(db).execute("UPDATE mst_kamoku SET is_valid = 1");
        else client(db).execute("INSERT INTO mst_kamoku(kanjo_name, is_valid) VALUES('zzz', 1)");
        // The entry is not stored a second time. The run that held it back must therefore have
        // left it as not yet exported, or this one would have nothing to write.
        const QStringList again = w.run(db, out);
        for (const QString& x : again) EXPECT_FALSE(x.contains("書き出していません") && x.contains("勘定科目")) << x.toStdString();
        EXPECT_FALSE(rows_of(out).empty());
    }
}

TEST_F(UnwritableNamesTest, EveryWriterNamesASubAccountItsAccountDoesNotListAndWritesIt) {
    for (const Writer& w : writers()) {
        if (w.fields.isEmpty()) continue;  // a ledger's sub-accounts are the program's own
        SCOPED_TRACE(w.what);
        const QString db = fresh(QString("sub_%1").arg(int(&w - writers().data())));
        const QString out = db + ".csv";
        // Gives the account one listed sub-account, 文具, so that xyz is measured against a list
        // that exists and does not contain it.
        client(db).execute("INSERT INTO mst_hojo_kamoku(kanjo_id, hojo_name, is_valid) "
                           "SELECT id, '文具', 1 FROM mst_kamoku WHERE kanjo_name = '消耗品費'");
        w.store(db, Names{"消耗品費", "xyz", "現金", "", "備品"});
        const QStringList warnings = w.run(db, out);
        const QStringList sub = warnings.filter("補助科目が勘定科目の下にありません");
        ASSERT_EQ(sub.size(), 1) << warnings.join(" / ").toStdString();
        EXPECT_TRUE(sub[0].startsWith("補助科目が勘定科目の下にありません（そのまま書き出しました）: "));
        EXPECT_TRUE(sub[0].endsWith("借方「消耗品費／xyz」")) << sub[0].toStdString();
        const std::vector<QStringList> rows = rows_of(out);
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const QStringList& r) { return r[F] == "xyz"; }));
        // A sub-account the account lists is no warning.
        const QString db2 = fresh(QString("sub_listed_%1").arg(int(&w - writers().data())));
        client(db2).execute("INSERT INTO mst_hojo_kamoku(kanjo_id, hojo_name, is_valid) "
                            "SELECT id, '文具', 1 FROM mst_kamoku WHERE kanjo_name = '消耗品費'");
        // Same setup in a second file, now with the listed name: the warning above must come from
        // the comparison with the master and not from a sub-account merely being there.
        w.store(db2, Names{"消耗品費", "文具", "現金", "", "備品"});
        EXPECT_TRUE(w.run(db2, db2 + ".csv").filter("補助科目").isEmpty());
    }
}

}  // namespace
