/*
 * Checks how bank statements and their lines are stored, turned into journal rows and exported as
 * a CP932 CSV file. Each test gets a fresh client database with one saved account, and tests that
 * store statements first point the shared repository at it. Stored lines pass through the row
 * builder into the export, and the tests then read back both the file bytes and what the database
 * holds: marks, remaining lines, history and evidence log. Storing lines resets a statement to
 * "analyzed", so a status must be set after the lines. The last tests cover the question about
 * skipped lines and date clean-up at intake.
 */
#include "orvane/core/db.h"
#include "orvane/core/export_log.h"
#include "orvane/core/passbook.h"
#include "orvane/platform/cp932.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// One expected file line, built independently of the writer.
QByteArray csv_line(const QStringList& fields) {
    // Fields are joined as they stand, so the caller passes quotes already doubled and characters
    // already replaced. Encoding comes last, which lets the result be compared with the file byte
    // for byte.
    return cp932::encode("\"" + fields.join("\",\"") + "\"\r\n");
}

QByteArray read_all(const QString& p) {
    QFile f(p);
    // A failed open is reported without stopping the test; the empty bytes returned then also fail
    // a comparison with non-empty content.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p.toStdString();
    return f.readAll();
}

// Money leaves the bank account, so 普通預金 stands on the credit side and the counterpart on the
// debit side. Balance, tekiyo, content and sub-accounts are absent; a test that needs them adds
// them.
QVariantMap withdrawal(const QString& date, double amount, const QString& kanjo, const QString& zei = "対象外") {
    return {{"txn_date", date}, {"description", "カード"}, {"direction", "out"}, {"amount", amount},
            {"kari_kanjo", kanjo}, {"kari_zei", zei}, {"kasi_kanjo", "普通預金"}, {"kasi_zei", "対象外"}};
}

// The mirror image of withdrawal: the bank account is debited. No tax keys are set, so the 対象外
// that tests expect on such lines comes from the defaults of the code under test.
QVariantMap deposit(const QString& date, double amount, const QString& kanjo) {
    return {{"txn_date", date}, {"description", "フリコミ"}, {"direction", "in"}, {"amount", amount},
            {"kari_kanjo", "普通預金"}, {"kasi_kanjo", kanjo}};
}

// Gives each test its own client database with one saved account and a fixed clock. Tests drive
// the repository directly and use the helpers to build a statement or read its marks back.
class PassbookTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        set_clock(&clk);
        db = path("client.db");
        auto con = init_db(db);
        con.exec("DELETE FROM mst_zei");  // no own tax names: the built-in map decides
        con.close();
        BankAccount a;
        a.name = "みずほ普通";
        account = a;
        // The id from save has to be copied in, because statements and exports refer to the
        // account by id and the local copy was made before saving.
        account.id = BankAccountRepository(db).save(a);
    }
    void TearDown() override {
        // clk is a member and dies with the fixture, so the pointer to it is withdrawn first. The
        // client's tax names are cleared too, so that names loaded by one test cannot change the
        // tax column expected in the next.
        set_clock(nullptr);
        set_client_zei({});
        TestEnv::TearDown();
    }
    // Builds a statement the way the program does: create, store lines, then set the status. The
    // order is fixed because replace_lines puts the status back to "analyzed"; for that status no
    // further update is needed.
    qint64 statement(const QList<QVariantMap>& lines, const QString& status = "confirmed",
                     const QStringList& pages = {"/img/p1.png", "/img/p2.png"}) {
        const qint64 id = repo.create_statement(account.id, "p1.png", pages);
        repo.replace_lines(id, account.id, lines);
        if (status != "analyzed") repo.update_statement(id, {{"status", status}});
        return id;
    }
    // This and flag_of dereference the result directly, so the statement must exist. Tests for a
    // deleted statement call get_statement themselves.
    QString status_of(qint64 id) { return repo.get_statement(id)->status; }
    qint64 flag_of(qint64 id) { return repo.get_statement(id)->output_flg; }
    // The table name is pasted into the SQL text, so it must be a literal table name as in the
    // tests below.
    int count(const char* table) { return connect(db).scalar(QString("SELECT COUNT(*) FROM ") + table).toInt(); }

    test::FixedClock clk;
    QString db;
    BankAccount account;
    // Begins with an empty path because the database is not there until SetUp has run. A test
    // assigns PassbookRepository(db) before it uses repo, statement, status_of or flag_of.
    PassbookRepository repo{QString()};
};

// Follows statements from creation through listing to column updates, including stored text that
// is not valid JSON and updates that must be refused as a whole.
TEST_F(PassbookTest, StatementsRoundTrip) {
    repo = PassbookRepository(db);
    const qint64 a = repo.create_statement(account.id, "通帳.pdf", {"/img/通帳_p01.png", "/img/b.png"});
    const qint64 b = repo.create_statement(account.id, "みずほ普通", {});
    // Belongs to another account id, so list_by_account below has something to leave out.
    repo.create_statement(account.id + 1, "other.png", {"/x.png"});

    auto s = repo.get_statement(a);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->account_id, account.id);
    EXPECT_EQ(s->src_name, "通帳.pdf");
    // Non-ASCII escaped; any JSON reader reads it back.
    EXPECT_EQ(s->image_paths, "[\"/img/\\u901a\\u5e33_p01.png\", \"/img/b.png\"]");
    // pages() undoes the escaping of the stored text, so the caller gets the original file names
    // back in page order.
    EXPECT_EQ(s->pages(), (QStringList{"/img/通帳_p01.png", "/img/b.png"}));
    EXPECT_EQ(s->stmt_date, "");
    EXPECT_EQ(s->status, "scanned");
    EXPECT_EQ(s->output_flg, 0);
    EXPECT_EQ(s->page_map, "");
    EXPECT_EQ(repo.get_statement(b)->image_paths, "[]");
    // Changes the local copy and not the database. Text that cannot be parsed yields an empty page
    // list instead of an exception.
    s->image_paths = "[not json";
    EXPECT_TRUE(s->pages().isEmpty());

    QList<qint64> ids;
    for (const auto& st : repo.list_by_account(account.id)) ids << st.id;
    EXPECT_EQ(ids, (QList<qint64>{a, b}));
    EXPECT_FALSE(repo.get_statement(9999));

    // The two columns callers set; an empty call changes nothing.
    repo.update_statement(a, {{"status", "confirmed"}, {"page_map", "[[1000, 900], [800]]"}});
    repo.update_statement(a, {});
    EXPECT_EQ(status_of(a), "confirmed");
    EXPECT_EQ(repo.get_statement(a)->page_map, "[[1000, 900], [800]]");

    // Any other column name is refused before anything is written.
    for (const char* bad : {"output_flg", "account_id", "status = 'x', src_name", "", "STATUS "}) {
        // The valid page_map travels in the same call as the refused name, so the unchanged value
        // checked after the loop shows that no part of the update was applied. The refused names
        // include a real column callers may not set, a piece of SQL, an empty name and a near miss
        // in case and spacing.
        EXPECT_THROW(repo.update_statement(a, {{"page_map", "[]"}, {bad, "x"}}), std::invalid_argument) << bad;
    }
    EXPECT_EQ(repo.get_statement(a)->page_map, "[[1000, 900], [800]]");
    EXPECT_EQ(repo.get_statement(a)->src_name, "通帳.pdf");
}

TEST_F(PassbookTest, ReplaceLinesStoresDefaultsInOrderAndSetsAnalyzed) {
    repo = PassbookRepository(db);
    const qint64 id = repo.create_statement(account.id, "p.png", {"/p.png"});
    // Moves the status away from its starting value, so that "analyzed" further down can be
    // credited to replace_lines.
    repo.update_statement(id, {{"status", "confirmed"}});

    QVariantMap full = withdrawal("2025-04-01", 1100, "消耗品費", "課税仕入");
    // Inserting a map overwrites keys already present, so amount turns from the number 1100 into
    // the text "1100". It must still read back as 1100.0.
    full.insert({{"balance", 98900.0}, {"kari_hojo", "文具"}, {"tekiyo", "コピー用紙"}, {"content", "備品"},
                 {"learned", true}, {"amount", "1100"}});
    // Account 77 is not the statement's own account: the lines take the id passed here. The three
    // maps are nearly empty, full and wholly empty, to show which defaults are filled in.
    ASSERT_TRUE(repo.replace_lines(id, 77, {QVariantMap{{"amount", 5}}, full, QVariantMap{}}));
    EXPECT_EQ(status_of(id), "analyzed");

    const auto lines = repo.get_lines(id);
    ASSERT_EQ(lines.size(), 3);
    const QVariantMap& bare = lines[0];
    // Line numbers are positions in the list passed in, counted from 0.
    EXPECT_EQ(bare["line_no"].toLongLong(), 0);
    EXPECT_EQ(bare["account_id"].toLongLong(), 77);
    EXPECT_EQ(bare["statement_id"].toLongLong(), id);
    EXPECT_EQ(bare["direction"].toString(), "out");
    EXPECT_EQ(bare["kari_zei"].toString(), "対象外");
    EXPECT_EQ(bare["kasi_zei"].toString(), "対象外");
    EXPECT_EQ(bare["txn_date"].toString(), "");
    EXPECT_EQ(bare["amount"].toDouble(), 5.0);
    EXPECT_EQ(bare["balance"].toDouble(), 0.0);
    EXPECT_EQ(bare["learned"].toLongLong(), 0);
    EXPECT_EQ(lines[1]["line_no"].toLongLong(), 1);
    EXPECT_EQ(lines[1]["amount"].toDouble(), 1100.0);
    EXPECT_EQ(lines[1]["balance"].toDouble(), 98900.0);
    EXPECT_EQ(lines[1]["kari_zei"].toString(), "課税仕入");
    EXPECT_EQ(lines[1]["kari_hojo"].toString(), "文具");
    EXPECT_EQ(lines[1]["content"].toString(), "備品");
    EXPECT_EQ(lines[1]["learned"].toLongLong(), 1);
    // Even an empty map is stored as a line, with amount 0. Lines unfit for export are sorted out
    // later, by build_rows, not at storage.
    EXPECT_EQ(lines[2]["amount"].toDouble(), 0.0);

    // Replacing again drops the old lines; an empty list leaves none.
    repo.replace_lines(id, account.id, {full});
    EXPECT_EQ(repo.get_lines(id).size(), 1);
    repo.update_statement(id, {{"status", "confirmed"}});
    // An empty list is still a replacement: the old line goes and the status falls from
    // "confirmed" back to "analyzed", which is why it was set again just before.
    repo.replace_lines(id, account.id, {});
    EXPECT_TRUE(repo.get_lines(id).isEmpty());
    EXPECT_EQ(status_of(id), "analyzed");

    // A statement deleted meanwhile gets no lines without an owner.
    const qint64 other = repo.create_statement(account.id, "q.png", {"/q.png"});
    repo.replace_lines(other, account.id, {full, full});
    repo.delete_statement(id);
    EXPECT_FALSE(repo.get_statement(id));
    // The refusal is reported by the return value, not by an exception. The count of 2 that
    // follows is made up of the other statement's lines alone.
    EXPECT_FALSE(repo.replace_lines(id, account.id, {full}));
    EXPECT_EQ(count("bank_line"), 2);
    EXPECT_EQ(repo.get_lines(other).size(), 2);
}

// The account's tile takes the newest date of the lines stored and the
// balance printed up to it; an older statement stored later moves it back
// no further.
TEST_F(PassbookTest, StoringLinesKeepsTheAccountsLastDateAndBalance) {
    repo = PassbookRepository(db);
    // A balance of 0 in these lines stands for a line with no printed balance.
    const auto line = [](const char* date, double balance) {
        QVariantMap l = withdrawal(date, 100, "雑費", "課税仕入");
        l.insert("balance", balance);
        return l;
    };
    // The steps run in sequence on one account, so each expectation builds on the step before. In
    // the first, 05-03 is the newest date and 8000 its balance; neither the later line with
    // balance 0 nor the undated one with 7000 replaces it. A newer date without a balance resets
    // the balance to 0 rather than keeping 8000, and an equal date does update, giving 6500.
    struct Step {
        const char* name;
        QList<QVariantMap> lines;
        QString last_date;
        double balance;
    } steps[] = {
        {"first reading", {line("2025-05-01", 9000), line("2025-05-03", 8000), line("2025-05-03", 0), line("", 7000)},
         "2025/05/03", 8000},
        {"an older statement", {line("2025-04-10", 5000)}, "2025/05/03", 8000},
        {"newer, no balance printed", {line("2025-06-01", 0)}, "2025/06/01", 0},
        {"no readable date", {line("5月分", 4000)}, "2025/06/01", 0},
        {"the same day again", {line("2025/06/01", 6500)}, "2025/06/01", 6500},
    };
    for (const Step& s : steps) {
        const qint64 id = repo.create_statement(account.id, "p.png", {});
        ASSERT_TRUE(repo.replace_lines(id, account.id, s.lines));
        const BankAccount a = *BankAccountRepository(db).get(account.id);
        EXPECT_EQ(a.last_date, s.last_date) << s.name;
        EXPECT_EQ(a.balance, s.balance) << s.name;
    }
}

// Runs one line at a time through build_rows and compares all fields of the resulting row, or
// expects no row. Variants are copied from one another, so a change to a base line also changes
// the cases derived from it.
TEST_F(PassbookTest, BuildRowsFillsTheSingleEntry) {
    struct Case {
        const char* what;
        QVariantMap line;
        QString keiri;
        QStringList want;  // empty: the line is skipped
    };
    // The ideographic space U+3000, which build_rows puts between the summary text and the
    // content.
    const QString sp = QString(QChar(0x3000));
    const QString sixty = QString(60, QChar(u'あ'));
    // tekiyo wins over description and loses its outer blanks: " 振込 " and "家賃" give 振込, U+3000,
    // 家賃. With tekiyo empty, the description takes its place.
    QVariantMap named = withdrawal("2025-04-01", 1100, "消耗品費");
    named.insert({{"tekiyo", " 振込 "}, {"description", "フリコミ"}, {"content", "家賃"}});
    QVariantMap unnamed = named;
    unnamed["tekiyo"] = "";
    // 60 characters of tekiyo already exceed the limit of 48, so the separator and the content
    // fall away entirely.
    QVariantMap long_text = named;
    long_text["tekiyo"] = sixty;
    QVariantMap no_date = deposit("", 500.4, "売上高");
    no_date["kasi_zei"] = "課税売上";
    // 500.5 rounds to the even neighbour 500. The tax inside it is 500 × 10 / 110 = 45.45, written
    // as 45 on the sales side.
    QVariantMap half = no_date;
    half["txn_date"] = "2025-04-03";
    half["amount"] = 500.5;  // half to even: 500
    // The amount is above 0 but rounds to 0 yen, so the line is left out: the test for a positive
    // amount applies to the rounded value.
    QVariantMap below_one = half;
    below_one["amount"] = 0.4;  // 0 yen once rounded
    // Text amounts with blanks are read as numbers, and account and sub-account names are trimmed.
    // The ¥ sign survives here because it is replaced later, when the file is encoded.
    QVariantMap text_amount = deposit("2025-04-02", 0, " 売掛金 ");
    text_amount.insert({{"amount", " 3000 "}, {"kasi_hojo", " B社 "}, {"description", "¥振込"}});

    // Lays out the 25 columns of one row, debit half first, with the constant columns filled in so
    // that a case lists just what varies.
    auto row = [](const QString& date, const QString& dk, const QString& dh, const QString& dz, const QString& da,
                  const QString& dt, const QString& ck, const QString& ch, const QString& cz, const QString& ca,
                  const QString& ct, const QString& desc) {
        return QStringList{"2000", "", "", date, dk, dh, "", dz, da, dt, ck, ch, "", cz, ca, ct, desc,
                           "", "", "0", "", "", "0", "0", "no"};
    };
    // For the tax split, 1100 yen at 10% contains 1100 × 10 / 110 = 100 yen of tax. Under zeinuki
    // it appears on the counterpart side while the bank side keeps 0; under zeikomi both are 0 and
    // the tax name changes to its 込 form. A blank account may also consist of full-width spaces.
    const Case cases[] = {
        {"tekiyo and content", named, "zeikomi",
         row("2025/04/01", "消耗品費", "", "対象外", "1100", "0", "普通預金", "", "対象外", "1100", "0",
             "振込" + sp + "家賃")},
        {"description when tekiyo is empty", unnamed, "zeikomi",
         row("2025/04/01", "消耗品費", "", "対象外", "1100", "0", "普通預金", "", "対象外", "1100", "0",
             "フリコミ" + sp + "家賃")},
        {"cut to 48", long_text, "zeikomi",
         row("2025/04/01", "消耗品費", "", "対象外", "1100", "0", "普通預金", "", "対象外", "1100", "0",
             QString(48, QChar(u'あ')))},
        {"tax split on the counterpart side only", withdrawal("2025-04-01", 1100, "消耗品費", "課税仕入"), "zeinuki",
         row("2025/04/01", "消耗品費", "", "課対仕入10%", "1100", "100", "普通預金", "", "対象外", "1100", "0",
             "カード")},
        {"no split under zeikomi", withdrawal("2025-04-01", 1100, "消耗品費", "課税仕入"), "zeikomi",
         row("2025/04/01", "消耗品費", "", "課対仕入込10%", "1100", "0", "普通預金", "", "対象外", "1100", "0",
             "カード")},
        {"empty date", no_date, "zeinuki", {}},
        {"half to even", half, "zeinuki",
         row("2025/04/03", "普通預金", "", "対象外", "500", "0", "売上高", "", "課税売上10%", "500", "45", "フリコミ")},
        {"0.4 yen rounds to 0", below_one, "zeikomi", {}},
        {"text amount, trimmed accounts", text_amount, "zeikomi",
         row("2025/04/02", "普通預金", "", "対象外", "3000", "0", "売掛金", "B社", "対象外", "3000", "0", "¥振込")},
        {"amount 0", withdrawal("2025-04-01", 0, "消耗品費"), "zeikomi", {}},
        {"negative amount", withdrawal("2025-04-01", -100, "消耗品費"), "zeikomi", {}},
        {"empty amount", QVariantMap{{"amount", ""}, {"kari_kanjo", "a"}, {"kasi_kanjo", "b"}}, "zeikomi", {}},
        {"not a number", QVariantMap{{"amount", "nan"}, {"kari_kanjo", "a"}, {"kasi_kanjo", "b"}}, "zeikomi", {}},
        {"blank debit", withdrawal("2025-04-01", 100, " \u3000"), "zeikomi", {}},
        {"no credit", QVariantMap{{"amount", 100}, {"kari_kanjo", "a"}}, "zeikomi", {}},
    };
    // build_rows and count_skipped_lines must agree: a line either yields one row or counts as one
    // skipped, so the number shown to the user matches what the file lacks.
    for (const Case& c : cases) {
        const auto rows = build_rows({c.line}, c.keiri);
        if (c.want.isEmpty()) {
            EXPECT_TRUE(rows.empty()) << c.what;
            EXPECT_EQ(count_skipped_lines({c.line}), 1) << c.what;
        } else {
            ASSERT_EQ(rows.size(), 1u) << c.what;
            EXPECT_EQ(rows[0].fields(), c.want) << c.what;
            EXPECT_EQ(count_skipped_lines({c.line}), 0) << c.what;
        }
    }
}

// Compares a whole exported file byte by byte, then checks the marks and that a second export
// finds nothing to write.
TEST_F(PassbookTest, ExportWritesCp932FileThenMarks) {
    repo = PassbookRepository(db);
    QVariantMap w = withdrawal("2025-04-01", 1100, "消耗品費", "課税仕入");
    // Carries the two special cases of the text columns: quotes must come out doubled, and ¥,
    // which has no place in the target encoding, becomes "?".
    w["tekiyo"] = "文具\"A\"¥";
    QVariantMap d = deposit("2025-04-03", 50000, "売掛金");
    // The wave dash 〜 is expected in the file as the full-width tilde ～, the form CP932 can hold.
    d["kasi_hojo"] = "〜商事";
    const qint64 id = statement({w, d});

    SettingsMap cfg;
    cfg.set("keiri_type", QString("zeinuki"));
    cfg.set("hasu_type", QString("ceil"));
    const QString out = path("out/通帳_弥生インポート.csv");
    // The folder is made here because the export does not create it; a missing folder makes it
    // throw.
    QDir().mkpath(path("out"));
    const PbExportResult res = export_account(db, account.id, cfg, out);
    EXPECT_EQ(res.filepath, out);
    EXPECT_EQ(res.total_rows, 2);
    EXPECT_EQ(res.skipped, 0);

    const QByteArray want =
        csv_line({"2000", "", "", "2025/04/01", "消耗品費", "", "", "課対仕入10%", "1100", "100", "普通預金", "", "",
                  "対象外", "1100", "0", "文具\"\"A\"\"?", "", "", "0", "", "", "0", "0", "no"}) +
        csv_line({"2000", "", "", "2025/04/03", "普通預金", "", "", "対象外", "50000", "0", "売掛金", "～商事", "",
                  "対象外", "50000", "0", "フリコミ", "", "", "0", "", "", "0", "0", "no"});
    const QByteArray got = read_all(out);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(got.endsWith("\"no\"\r\n"));
    // One line end per row: there is no heading line, and the last row is terminated too.
    EXPECT_EQ(got.count("\r\n"), 2);
    EXPECT_EQ(status_of(id), "exported");
    EXPECT_EQ(flag_of(id), 1);

    // Marked statements are not chosen again: nothing counted, and the
    // earlier file stays as it was.
    EXPECT_EQ(export_account(db, account.id, cfg, out).total_rows, 0);
    // An export with no rows must leave an existing file alone instead of replacing it with an
    // empty one.
    EXPECT_EQ(read_all(out), want);
}

// Sets up one statement for each reason to be chosen or passed over, then exports first without
// ids and afterwards with an explicit list.
TEST_F(PassbookTest, ExportChoosesStatements) {
    repo = PassbookRepository(db);
    const auto ok = withdrawal("2025-04-01", 100, "雑費");
    const qint64 analyzed = statement({ok}, "analyzed");
    const qint64 c1 = statement({ok, withdrawal("2025-04-02", 0, "雑費")});
    const qint64 skipped_only = statement({withdrawal("2025-04-02", 100, "")});
    const qint64 done = statement({ok});
    repo.update_statement(done, {{"status", "confirmed"}});
    // Set by direct SQL because update_statement refuses output_flg. The status stays "confirmed",
    // so the flag alone keeps this statement out.
    connect(db).execute("UPDATE bank_statement SET output_flg = 1 WHERE id = ?", {done});
    const qint64 foreign = repo.create_statement(account.id + 1, "x", {});
    repo.replace_lines(foreign, account.id + 1, {ok});
    repo.update_statement(foreign, {{"status", "confirmed"}});

    // No path: nothing written, nothing marked.
    EXPECT_EQ(export_account(db, account.id).total_rows, 1);
    EXPECT_EQ(status_of(c1), "confirmed");

    // Without ids: this account's confirmed, unwritten statements; one with
    // only lines lacking an account still counts as written. One with a line
    // left out for its amount stays with that line alone, unmarked.
    const QString out = path("a.csv");
    const PbExportResult all = export_account(db, account.id, {}, out);
    // The single row comes from c1: its 0-yen line is left out, and skipped_only adds no row
    // although it is marked as written.
    EXPECT_EQ(all.total_rows, 1);
    EXPECT_EQ(all.kept, QList<qint64>{c1});
    EXPECT_EQ(status_of(skipped_only), "exported");
    EXPECT_EQ(flag_of(skipped_only), 1);
    EXPECT_EQ(status_of(c1), "confirmed");
    EXPECT_EQ(flag_of(c1), 0);
    // The written line is removed from the kept statement, so exporting c1 again later cannot
    // write it twice.
    ASSERT_EQ(repo.get_lines(c1).size(), 1);
    EXPECT_EQ(repo.get_lines(c1)[0]["amount"].toDouble(), 0);
    EXPECT_EQ(status_of(analyzed), "analyzed");
    EXPECT_EQ(status_of(foreign), "confirmed");

    // With ids: any status, in the given order; a gone id passed over, a
    // repeated one written once; mark_exported false leaves them unmarked.
    const qint64 later = statement({withdrawal("2025-05-01", 200, "通信費")}, "analyzed");
    const PbExportResult res =
        export_account(db, account.id, {}, out, QList<qint64>{later, 9999, analyzed, later}, false);
    // One row each from later and analyzed; 9999 does not exist and the second mention of later
    // adds nothing.
    EXPECT_EQ(res.total_rows, 2);
    const QByteArray file = read_all(out);
    EXPECT_EQ(file.count("\r\n"), 2);
    // The order of the ids decides the order in the file, not the dates: the May line precedes the
    // April one.
    EXPECT_LT(file.indexOf(cp932::encode("通信費")), file.indexOf(cp932::encode("雑費")));
    EXPECT_EQ(status_of(later), "analyzed");
    EXPECT_EQ(flag_of(analyzed), 0);
}

TEST_F(PassbookTest, ExportStatementRecordsOnlyWrittenLinesAfterTheMarks) {
    repo = PassbookRepository(db);
    // Two lines can be written. The 0-yen line and the one with a blank credit account cannot,
    // which gives the 2 skipped below.
    const qint64 id = statement({withdrawal("2025-04-01", 1100, "消耗品費"), withdrawal("2025-04-02", 0, "雑費"),
                                 deposit("2025-04-03", 5000, "売掛金"), deposit("2025-04-04", 700, " ")},
                                "analyzed");
    EXPECT_EQ(repo.count_skipped(id), 2);

    const QString out = path("out.csv");
    const PbExportResult res = export_statement(db, account, id, {}, out);
    EXPECT_EQ(res.total_rows, 2);
    // The 0-yen line keeps the statement, with both lines not written.
    EXPECT_EQ(res.kept, QList<qint64>{id});
    EXPECT_EQ(status_of(id), "analyzed");
    QStringList left;
    for (const QVariantMap& l : repo.get_lines(id)) left << l["txn_date"].toString();
    EXPECT_EQ(left, QStringList({"2025-04-02", "2025-04-04"}));

    // Opened after the export, to look at the two records it leaves: one history row for the file
    // and one evidence row for each line written.
    auto con = connect(db);
    const auto hist = export_log::list_all(con);
    ASSERT_EQ(hist.size(), 1);
    EXPECT_EQ(hist[0]["category"].toString(), "通帳");
    EXPECT_EQ(hist[0]["title"].toString(), "みずほ普通");
    EXPECT_EQ(hist[0]["filename"].toString(), "out.csv");
    EXPECT_EQ(hist[0]["row_count"].toLongLong(), 2);
    // 1100 + 5000; the 700 yen of the line left out must not enter the total.
    EXPECT_EQ(hist[0]["total_amount"].toDouble(), 6100.0);
    EXPECT_EQ(hist[0]["receipt_ids"].toString(), QString("[%1]").arg(id));

    const auto log = con.query("SELECT * FROM denshi_log ORDER BY id");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0]["txn_date"].toString(), "2025-04-01");
    EXPECT_EQ(log[0]["amount"].toDouble(), 1100.0);
    EXPECT_EQ(log[0]["partner"].toString(), "カード");
    // The log names the counterpart, not the bank account: the debit side for a withdrawal and, in
    // the second row, the credit side for a deposit.
    EXPECT_EQ(log[0]["kanjo"].toString(), "消耗品費");
    // The first page stands for the whole statement, although this one has two.
    EXPECT_EQ(log[0]["image_path"].toString(), "/img/p1.png");
    EXPECT_EQ(log[0]["csv_file"].toString(), "out.csv");
    EXPECT_EQ(log[0]["category"].toString(), "通帳");
    EXPECT_EQ(log[1]["kanjo"].toString(), "売掛金");
    EXPECT_EQ(log[1]["partner"].toString(), "フリコミ");

    // A statement without pages logs no evidence image.
    const qint64 csv = statement({deposit("2025-04-05", 10, "雑収入")}, "analyzed", {});
    export_statement(db, account, csv, {}, out);
    EXPECT_EQ(con.scalar("SELECT image_path FROM denshi_log ORDER BY id DESC LIMIT 1").toString(), "");
}

// The file is written before the database is touched, so when the folder is missing both export
// functions throw and leave status, flag, history and log as they were.
TEST_F(PassbookTest, FailedWriteMarksAndRecordsNothing) {
    repo = PassbookRepository(db);
    const qint64 id = statement({withdrawal("2025-04-01", 1100, "消耗品費")});
    const QString out = path("no/such/folder/out.csv");
    EXPECT_THROW(export_statement(db, account, id, {}, out), std::runtime_error);
    EXPECT_THROW(export_account(db, account.id, {}, out), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(status_of(id), "confirmed");
    EXPECT_EQ(flag_of(id), 0);
    EXPECT_EQ(count("output_hist"), 0);
    EXPECT_EQ(count("denshi_log"), 0);
}

TEST_F(PassbookTest, ClientsOwnTaxNamesAreWritten) {
    repo = PassbookRepository(db);
    // Puts back the tax master that SetUp emptied, so the export has client names to consider
    // instead of falling back on the built-in map.
    connect(db).exec("INSERT INTO mst_zei(zei_kubun, is_valid) VALUES('対象外', 1), ('課税売上', 1)");
    statement({[] {
        QVariantMap d = deposit("2025-04-01", 1000, "売上高");
        d["kasi_zei"] = "課税売上";
        return d;
    }()});
    const QString out = path("o.csv");
    export_account(db, account.id, {}, out);
    const QByteArray file = read_all(out);
    // A coarse name in the master is no Yayoi name: written with its rate.
    EXPECT_TRUE(file.contains(cp932::encode("\"課税売上10%\",\"1000\"")));
}

TEST_F(PassbookTest, SkippedLinesAreAskedAbout) {
    // With nothing skipped the answer is yes without a prompt, so a clean export is not
    // interrupted.
    EXPECT_TRUE(confirm_skipped_lines(0, 0));
    EXPECT_TRUE(prompts.shown.isEmpty());

    prompts.answer(false);
    // The first argument is the number of lines left out, the second how many of those lack a date
    // or a positive amount. The rest count as lacking an account: 3 and 0 give 0 and 3 in the
    // text, 3 and 1 give 1 and 2.
    EXPECT_FALSE(confirm_skipped_lines(3, 0));
    prompts.answer(true);
    EXPECT_TRUE(confirm_skipped_lines(3, 0));
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_EQ(prompts.shown[0].kind, "question");
    EXPECT_EQ(prompts.shown[0].title, "弥生CSV出力");
    EXPECT_EQ(prompts.shown[0].text,
              "出力されない行が 3 行あります（日付なし・金額0以下 0 行、科目未設定 3 行）。\n"
              "出力するとこの明細は一覧から削除され、これらの行も消えます。続けますか？");
    // Lines left out for their date or amount keep the statement.
    prompts.clear();
    prompts.answer(true);
    EXPECT_TRUE(confirm_skipped_lines(3, 1));
    EXPECT_EQ(prompts.last()->text,
              "出力されない行が 3 行あります（日付なし・金額0以下 1 行、科目未設定 2 行）。\n"
              "これらの行は出力せず、この明細に残します。続けますか？");
}

TEST_F(PassbookTest, IntakeDatesAreNormalised) {
    // A readable date becomes yyyy-mm-dd, with any time dropped and full-width digits accepted.
    // Text that names no complete calendar date, such as 30 February or a day without a year, is
    // kept unchanged so the user can still see it.
    struct Case { QVariant in; QVariant want; } cases[] = {
        {"2024-05-01 00:00:00", "2024-05-01"},
        {"2024/5/1", "2024-05-01"},
        {"２０２４年５月１日", "2024-05-01"},
        {"2024-02-30", "2024-02-30"},
        {"5月1日", "5月1日"},
        {"", ""},
    };
    for (const Case& c : cases) {
        QList<QVariantMap> lines{{{"txn_date", c.in}, {"amount", 1}}};
        normalize_line_dates(lines);
        EXPECT_EQ(lines[0]["txn_date"], c.want) << c.in.toString().toStdString();
        EXPECT_EQ(lines[0]["amount"].toInt(), 1);
    }
    QList<QVariantMap> none{QVariantMap{{"amount", 1}}};
    normalize_line_dates(none);
    // A line without a date must not gain an empty txn_date key.
    EXPECT_FALSE(none[0].contains("txn_date"));
}

}  // namespace
