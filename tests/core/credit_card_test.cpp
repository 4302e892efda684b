/*
 * Takes card statements from storage to the exported accounting CSV and checks both the file and
 * what the export leaves in the database. A test stores uses through CcRepository, turns them into
 * rows with build_statement_rows or an export function, and compares these with rows spelled out
 * by the helpers here. Status, output flag, history and evidence log may change only after a file
 * was written, so several tests look at them after an export that wrote none. The fixture empties
 * the client's tax names first, since the expected tax spellings rest on the built-in map.
 */
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/export_log.h"
#include "orvane/core/export_period.h"
#include "orvane/platform/cp932.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace orvane;

namespace {

// One expected file line, built independently of the writer.
QByteArray csv_line(const QStringList& fields) { return cp932::encode("\"" + fields.join("\",\"") + "\"\r\n"); }

// Returns the raw bytes, so CP932 text and CRLF can be compared exactly. A file that does not open
// fails the test but does not stop it; the result is then empty.
QByteArray read_all(const QString& p) {
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p.toStdString();
    return f.readAll();
}

// Sets neither kari_hojo nor tekiyo, so the written description is payee and content joined by a
// full-width space. The amount is a QVariant because intake may hand over text as well as numbers.
QVariantMap use(const QString& date, const QVariant& amount, const QString& kanjo, const QString& zei = "課税仕入") {
    return {{"use_date", date}, {"payee", "アマゾン"}, {"content", "文具"}, {"amount", amount},
            {"kari_kanjo", kanjo}, {"kari_zei", zei}};
}

// Rows as field lists, for whole-row comparisons.
QList<QStringList> fields_of(const std::vector<YayoiRow>& rows) {
    QList<QStringList> out;
    for (const YayoiRow& r : rows) out << r.fields();
    return out;
}

// The first row of an entry: it carries the total on the credit side and leaves the debit side at
// 対象外 and 0. Tests below pick fields by index: 0 flag, 1 voucher number, 3 date, 8 and 9 debit
// amount and tax, 14 credit amount, 16 description.
QStringList credit_row(const QString& no, const QString& date, const QString& kanjo, const QString& hojo,
                       const QString& total, const QString& desc) {
    return {"2110", no, "", date, "", "", "", "対象外", "0", "0", kanjo, hojo, "", "対象外", total, "0",
            desc, "", "", "3", "", "", "0", "0", "no"};
}

// A refund: the use's account and tax on the credit side.
QStringList refund_row(const QString& flag, const QString& no, const QString& date, const QString& kanjo,
                       const QString& zei, const QString& amount, const QString& tax, const QString& desc) {
    // The amount is passed without a minus sign, since the side it stands on already says that it
    // is a refund.
    return {flag, no, "", date, "", "", "", "対象外", "0", "0", kanjo, "", "", zei, amount, tax,
            desc, "", "", "3", "", "", "0", "0", "no"};
}

// The flag is 2100 while more rows of the entry follow and 2101 on its last row, whichever side
// that row books.
QStringList debit_row(const QString& flag, const QString& no, const QString& date, const QString& kanjo,
                      const QString& hojo, const QString& zei, const QString& amount, const QString& tax,
                      const QString& desc) {
    return {flag, no, "", date, kanjo, hojo, "", zei, amount, tax, "", "", "", "対象外", "0", "0",
            desc, "", "", "3", "", "", "0", "0", "no"};
}

class CreditCardTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // Hands over the address of a member, which TearDown has to take back before the fixture
        // is destroyed.
        set_clock(&clk);
        db = path("client.db");
        auto con = init_db(db);
        con.exec("DELETE FROM mst_zei");  // no own tax names: the built-in map decides
        con.close();
        repo = CcRepository(db);
        card.name = "楽天カード";
        card.kasi_hojo = "楽天";
        // The id that save returns links the statements made below to this card.
        card.id = CardAccountRepository(db).save(card);
    }
    // The clock and the client's tax names are set through free functions and would outlive the
    // fixture, so both are reset here for the next test.
    void TearDown() override {
        set_clock(nullptr);
        set_client_zei({});
        TestEnv::TearDown();
    }
    // Stores a statement of the fixture's card with the given uses. Without stmt_date the entry is
    // dated by its uses, and an empty pages list stands for a CSV import that has no image.
    qint64 statement(const QList<QVariantMap>& lines, const QString& status = "confirmed",
                     const QStringList& pages = {"/img/c1.png", "/img/c2.png"}, const QString& stmt_date = {}) {
        const qint64 id = repo.create_statement("c1.png", pages, card.name, "未払金", card.kasi_hojo, stmt_date,
                                                card.id);
        repo.replace_lines(id, lines);
        // Has to come after replace_lines, which sets the status back to "analyzed" and would undo
        // it.
        if (status != "analyzed") repo.update_statement(id, {{"status", status}});
        return id;
    }
    // Dereferences the optional, so the statement must still exist.
    QString status_of(qint64 id) { return repo.get_statement(id)->status; }
    qint64 flag_of(qint64 id) { return repo.get_statement(id)->output_flg; }
    // The table name is joined into the text because SQL cannot bind a table name as a parameter.
    int count(const char* table) { return connect(db).scalar(QString("SELECT COUNT(*) FROM ") + table).toInt(); }

    test::FixedClock clk;
    QString db;
    CardAccount card;
    // Built without a path at first, as the path is known only in SetUp, which assigns the working
    // repository.
    CcRepository repo{QString()};
};

TEST_F(CreditCardTest, StatementsRoundTrip) {
    const qint64 a = repo.create_statement("明細.pdf", {"/img/明細_p01.png", "/img/b.png"}, "楽天", "未払金",
                                           "楽天", "2025-05-27", card.id);
    // Given just a name and no pages, the statement gets card id 0, an empty card name and 未払金 as
    // its credit account, checked further down.
    const qint64 b = repo.create_statement("csv_import", {});
    // The folder part is dropped from the stored name, with backslashes as well as with slashes.
    const qint64 with_folder = repo.create_statement("C:\\Users\\a\\明細.pdf", {});
    const qint64 with_path = repo.create_statement("/tmp/../x/明細2.png", {});
    EXPECT_EQ(repo.get_statement(with_folder)->src_name, "明細.pdf");
    EXPECT_EQ(repo.get_statement(with_path)->src_name, "明細2.png");
    // Both are removed again so that the listing below holds just a, b and other.
    repo.delete_statement(with_folder);
    repo.delete_statement(with_path);
    // Belongs to another card id, so list_by_card has to leave it out while list_statements still
    // returns it.
    const qint64 other = repo.create_statement("x.png", {"/x.png"}, "", "未払金", "", "", card.id + 1);

    auto s = repo.get_statement(a);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->card_id, card.id);
    EXPECT_EQ(s->src_name, "明細.pdf");
    // The pages are kept as JSON text with characters outside ASCII escaped; pages() turns them
    // back into the original paths.
    EXPECT_EQ(s->image_paths, "[\"/img/\\u660e\\u7d30_p01.png\", \"/img/b.png\"]");
    EXPECT_EQ(s->pages(), (QStringList{"/img/明細_p01.png", "/img/b.png"}));
    EXPECT_EQ(s->card_name, "楽天");
    EXPECT_EQ(s->kasi_kanjo, "未払金");
    EXPECT_EQ(s->kasi_hojo, "楽天");
    EXPECT_EQ(s->stmt_date, "2025-05-27");
    EXPECT_EQ(s->output_flg, 0);
    EXPECT_EQ(s->raw_ai_json, "");
    const auto bare = repo.get_statement(b);
    EXPECT_EQ(bare->card_id, 0);
    EXPECT_EQ(bare->image_paths, "[]");
    EXPECT_EQ(bare->kasi_kanjo, "未払金");
    EXPECT_EQ(bare->card_name, "");
    EXPECT_FALSE(repo.get_statement(9999));

    QList<qint64> ids;
    for (const auto& st : repo.list_by_card(card.id)) ids << st.id;
    EXPECT_EQ(ids, (QList<qint64>{a}));
    ids.clear();
    for (const auto& st : repo.list_statements()) ids << st.id;
    EXPECT_EQ(ids, (QList<qint64>{a, b, other}));

    repo.update_statement(a, {{"card_name", "楽天ゴールド"}, {"kasi_kanjo", "未払費用"}, {"kasi_hojo", ""},
                              {"stmt_date", "2025-06-27"}, {"status", "confirmed"}, {"raw_ai_json", "{}"}});
    // An empty map is accepted and leaves the values of the call before in place.
    repo.update_statement(a, {});
    s = repo.get_statement(a);
    EXPECT_EQ(s->card_name, "楽天ゴールド");
    EXPECT_EQ(s->kasi_kanjo, "未払費用");
    EXPECT_EQ(s->kasi_hojo, "");
    EXPECT_EQ(s->stmt_date, "2025-06-27");
    EXPECT_EQ(s->status, "confirmed");
    EXPECT_EQ(s->raw_ai_json, "{}");

    // Any other column name is refused before anything is written.
    for (const char* bad : {"output_flg", "card_id", "id", "status = 'x', src_name", "", "status "})
        EXPECT_THROW(repo.update_statement(a, {{"card_name", "x"}, {bad, "1"}}), std::invalid_argument) << bad;
    // The refused calls also carried a valid card_name. It must not be stored either, so the names
    // have to be checked before the first write.
    EXPECT_EQ(repo.get_statement(a)->card_name, "楽天ゴールド");
    EXPECT_EQ(repo.get_statement(a)->output_flg, 0);

    repo.replace_lines(a, {use("2025-05-01", 100, "雑費")});
    repo.delete_statement(a);
    EXPECT_FALSE(repo.get_statement(a));
    // Deleting the statement takes its lines with it.
    EXPECT_EQ(count("cc_line"), 0);
}

TEST_F(CreditCardTest, ReplaceLinesStoresDefaultsInOrderAndSetsAnalyzed) {
    const qint64 id = repo.create_statement("p.png", {"/p.png"});
    // Moves the status away from "analyzed", so the check after replace_lines shows that the call
    // itself sets it back.
    repo.update_statement(id, {{"status", "confirmed"}});

    QVariantMap full = use("2025-05-03", "1100", "消耗品費", "課税仕入8");
    full.insert({{"kari_hojo", "文具"}, {"tekiyo", "アマゾン　文具"}, {"learned", 1}});
    // A tax name outside any list is kept as given.
    QVariantMap own_tax = use("2025-05-04", 50.5, "雑費", "課対仕入込10%");
    // The first use has an amount and a null tax name: its texts are stored empty, learned as 0
    // and the tax as 課税仕入. Line numbers follow the list order from 0, and the text amount "1100"
    // is stored as a number.
    ASSERT_TRUE(repo.replace_lines(id, {QVariantMap{{"amount", 5}, {"kari_zei", QVariant()}}, full, own_tax}));
    EXPECT_EQ(status_of(id), "analyzed");

    const auto lines = repo.get_lines(id);
    ASSERT_EQ(lines.size(), 3);
    const QVariantMap& bare = lines[0];
    EXPECT_EQ(bare["line_no"].toLongLong(), 0);
    EXPECT_EQ(bare["statement_id"].toLongLong(), id);
    for (const char* k : {"use_date", "payee", "content", "kari_kanjo", "kari_hojo", "tekiyo"})
        EXPECT_EQ(bare[k].toString(), "") << k;
    EXPECT_EQ(bare["kari_zei"].toString(), "課税仕入");
    EXPECT_EQ(bare["amount"].toDouble(), 5.0);
    EXPECT_EQ(bare["learned"].toLongLong(), 0);
    EXPECT_EQ(lines[1]["line_no"].toLongLong(), 1);
    EXPECT_EQ(lines[1]["amount"].toDouble(), 1100.0);
    EXPECT_EQ(lines[1]["kari_zei"].toString(), "課税仕入8");
    EXPECT_EQ(lines[1]["kari_hojo"].toString(), "文具");
    EXPECT_EQ(lines[1]["tekiyo"].toString(), "アマゾン　文具");
    EXPECT_EQ(lines[1]["learned"].toLongLong(), 1);
    EXPECT_EQ(lines[2]["kari_zei"].toString(), "課対仕入込10%");
    EXPECT_EQ(lines[2]["amount"].toDouble(), 50.5);

    // The new list takes the place of the three old lines instead of being added to them, and an
    // empty list clears the statement.
    repo.replace_lines(id, {full});
    EXPECT_EQ(repo.get_lines(id).size(), 1);
    repo.replace_lines(id, {});
    EXPECT_TRUE(repo.get_lines(id).isEmpty());

    // A statement deleted meanwhile gets no lines without an owner.
    const qint64 other = statement({full, full});
    repo.delete_statement(id);
    EXPECT_FALSE(repo.replace_lines(id, {full}));
    // The two lines left belong to the other statement; the refused call added none.
    EXPECT_EQ(count("cc_line"), 2);
    EXPECT_EQ(repo.get_lines(other).size(), 2);
}

TEST_F(CreditCardTest, CardDefaultsForUsesWithoutARule) {
    CardAccount with_default = card;
    // The spaces around the account must not reach the use: the cases expect 旅費交通費 without them.
    with_default.def_kari_kanjo = " 旅費交通費 ";
    with_default.def_kari_zei = "課税仕入8";
    CardAccount no_tax_default = with_default;
    no_tax_default.def_kari_zei = "";
    // The card's account replaces whatever the use holds, while its tax name only fills a missing
    // or blank one. So 雑費 with 対象外 becomes 旅費交通費 but keeps 対象外. A card without a default account
    // changes nothing and the call returns false.
    struct Case {
        const char* what;
        CardAccount card;
        QVariantMap line;
        bool applied;
        QString kanjo, zei;
    } cases[] = {
        {"model account replaced, own tax kept", with_default, {{"kari_kanjo", "雑費"}, {"kari_zei", "対象外"}}, true,
         "旅費交通費", "対象外"},
        {"undecided replaced, empty tax filled", with_default, {{"kari_kanjo", "未確定"}, {"kari_zei", " "}}, true,
         "旅費交通費", "課税仕入8"},
        {"missing tax filled", with_default, {}, true, "旅費交通費", "課税仕入8"},
        {"blank default tax counts as 課税仕入", no_tax_default, {}, true, "旅費交通費", "課税仕入"},
        {"no default: unchanged", card, {{"kari_kanjo", "雑費"}, {"kari_zei", ""}}, false, "雑費", ""},
    };
    // Not const, because apply_card_defaults changes the use in place and returns whether it
    // applied the defaults.
    for (Case& c : cases) {
        EXPECT_EQ(apply_card_defaults(c.line, c.card), c.applied) << c.what;
        EXPECT_EQ(c.line.value("kari_kanjo").toString(), c.kanjo) << c.what;
        EXPECT_EQ(c.line.value("kari_zei").toString(), c.zei) << c.what;
    }
}

TEST_F(CreditCardTest, IntakeUseDatesAreNormalised) {
    // A time part, slashes, full-width digits and 年月日 all end as yyyy-MM-dd. A day that does not
    // exist (2024-02-30) or a date without a year (5/1) stays as given, so what was read is not
    // lost or replaced by a guess.
    struct Case { QVariant in; QVariant want; } cases[] = {
        {"2024-05-01 00:00:00", "2024-05-01"}, {"2024/5/1", "2024-05-01"}, {"２０２４年５月１日", "2024-05-01"},
        {"2024-02-30", "2024-02-30"},          {"5/1", "5/1"},             {"", ""},
    };
    for (const Case& c : cases) {
        QList<QVariantMap> lines{{{"use_date", c.in}, {"amount", 1}}};
        normalize_use_dates(lines);
        EXPECT_EQ(lines[0]["use_date"], c.want) << c.in.toString().toStdString();
    }
}

TEST_F(CreditCardTest, BuildStatementRowsMakesOneCompoundEntry) {
    const QString sp = QString(QChar(0x3000));
    CcStatement st;
    st.id = 42;
    st.card_name = "楽天カード";
    st.kasi_kanjo = " 未払金 ";
    st.kasi_hojo = " 楽天 ";

    // One usable use: two rows.
    QVariantMap one = use("2025-05-03", 1100, " 消耗品費 ");
    one["kari_hojo"] = " 文具 ";
    // Without a tax mode the amounts are tax-inclusive: the name is 課対仕入込10% and the tax field
    // stays 0. The spaces around the accounts and sub-accounts are trimmed.
    EXPECT_EQ(fields_of(build_statement_rows(st, {one})),
              (QList<QStringList>{credit_row("42", "2025/05/03", "未払金", "楽天", "1100", "楽天カード"),
                                  debit_row("2101", "42", "2025/05/03", "消耗品費", "文具", "課対仕入込10%", "1100",
                                            "0", "アマゾン" + sp + "文具")}));

    // Left-out uses are not in the entry, its total or its date; a refund is
    // the reversal of a use; tax split under zeinuki/floor; the header date
    // wins when set.
    QVariantMap eight = use("2025-05-05", 540, "会議費", "課税仕入8");
    // A description set on the use wins over payee and content, and is trimmed.
    eight["tekiyo"] = " 喫茶店 ";
    // The half yen is cut, so 300.5 is written as 300. With empty content the description is the
    // payee alone, without a trailing space.
    QVariantMap payee_only = use("2025-05-06", 300.5, "雑費", "対象外");
    payee_only["content"] = "";
    QVariantMap missing_tax = use("2025-05-07", 200, "通信費");
    missing_tax.remove("kari_zei");
    // Of the eight uses three are left out: the undecided account, the blank account and the
    // amount of 0. The latest date among the other five is 2025-05-10, which becomes the date of
    // the entry.
    const QList<QVariantMap> lines{use("2025-05-01", 1100, "消耗品費"), use("2025-05-02", 999, "未確定"),
                                   eight, use("2025-05-08", 500, " "), payee_only, missing_tax,
                                   use("2025-05-09", 0, "雑費"), use("2025-05-10", -10, "雑費")};
    // Tax is taken out of the inclusive amount and floored: 1100 × 10/110 = 100, 540 × 8/108 = 40,
    // 200 × 10/110 = 18.18 gives 18, and the refund's 10 × 10/110 = 0.9 gives 0.
    const auto want_debits = QList<QStringList>{
        debit_row("2100", "42", "2025/05/10", "消耗品費", "", "課対仕入10%", "1100", "100", "アマゾン" + sp + "文具"),
        debit_row("2100", "42", "2025/05/10", "会議費", "", "課対仕入軽減8%", "540", "40", "喫茶店"),
        debit_row("2100", "42", "2025/05/10", "雑費", "", "対象外", "300", "0", "アマゾン"),
        debit_row("2100", "42", "2025/05/10", "通信費", "", "課対仕入10%", "200", "18", "アマゾン" + sp + "文具"),
        refund_row("2101", "42", "2025/05/10", "雑費", "課対仕入10%", "10", "0", "アマゾン" + sp + "文具"),
    };
    auto rows = fields_of(build_statement_rows(st, lines, "zeinuki", "floor"));
    ASSERT_EQ(rows.size(), 6);
    // The credit is 1100 + 540 + 300 + 200 - 10 = 2130, so the refund lowers what is owed.
    EXPECT_EQ(rows[0], credit_row("42", "2025/05/10", "未払金", "楽天", "2130", "楽天カード"));
    EXPECT_EQ(rows.mid(1), want_debits);
    EXPECT_EQ(count_skipped_card_lines(lines), 3);

    st.stmt_date = "2025-05-27";
    // A blank credit account falls back to 未払金, and the card name of 60 characters is cut to 48 in
    // the description.
    st.kasi_kanjo = "  ";
    st.card_name = QString(60, QChar(u'カ'));
    rows = fields_of(build_statement_rows(st, lines, "zeinuki", "floor"));
    EXPECT_EQ(rows[0], credit_row("42", "2025/05/27", "未払金", "楽天", "2130", QString(48, QChar(u'カ'))));
    for (const auto& r : rows) EXPECT_EQ(r[3], "2025/05/27");

    // The example of two uses: 1100 / 100 and 540 / 40 on a credit of 1640.
    st.card_name.clear();
    // Passes no rounding mode; both taxes divide evenly, so the result does not depend on it.
    rows = fields_of(build_statement_rows(st, {use("2025-05-01", 1100, "消耗品費"), eight}, "zeinuki"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ((QStringList{rows[0][0], rows[0][14], rows[0][16], rows[1][0], rows[1][8], rows[1][9], rows[2][0],
                           rows[2][8], rows[2][9]}),
              (QStringList{"2110", "1640", "", "2100", "1100", "100", "2101", "540", "40"}));

    // Nothing usable: no rows at all.
    EXPECT_TRUE(build_statement_rows(st, {use("2025-05-02", 999, "未確定"), use("2025-05-09", 0, "雑費")}).empty());
    EXPECT_TRUE(build_statement_rows(st, {}).empty());
}

TEST_F(CreditCardTest, ExportWritesCp932FileThenMarks) {
    QVariantMap a = use("2025-05-01", 1100, "消耗品費");
    // Covers three changes on the way to the file: quotes are doubled, ¥ becomes "?", and the wave
    // dash is written as its full-width form. The last one loses nothing, so the warning names ¥
    // alone.
    a["tekiyo"] = "文具\"A\"¥〜";
    const qint64 first = statement({a, use("2025-05-02", 540, "会議費", "課税仕入8")});
    const qint64 second = statement({use("2025-05-03", 300, "雑費", "対象外")});
    // An empty sub-account and card name must come out as empty fields, not as the card's own
    // values.
    repo.update_statement(second, {{"kasi_hojo", ""}, {"card_name", ""}});

    SettingsMap cfg;
    cfg.set("keiri_type", QString("zeinuki"));
    const QString out = path("クレカ_弥生インポート.csv");
    // nullopt lets the export choose the statements itself; both qualify as confirmed and not yet
    // written.
    const CcExportResult res = export_statements(db, cfg, std::nullopt, out);
    EXPECT_EQ(res.filepath, out);
    EXPECT_EQ(res.statements, 2);
    // Three rows for the first statement and two for the second: one credit row each plus a row
    // for each use.
    EXPECT_EQ(res.total_rows, 5);
    EXPECT_EQ(res.skipped, 0);
    // The description keeps its "?" for ¥ and is counted.
    EXPECT_EQ(res.warnings, QStringList{QString::fromUtf8("cp932で書けない文字を「?」にしました: 摘要 1 行（¥）")});

    const QString n1 = QString::number(first), n2 = QString::number(second);
    // The file starts with the first entry, without a heading line. Each statement forms its own
    // entry, numbered with its id and dated by its last use.
    const QByteArray want =
        csv_line(credit_row(n1, "2025/05/02", "未払金", "楽天", "1640", "楽天カード")) +
        csv_line(debit_row("2100", n1, "2025/05/02", "消耗品費", "", "課対仕入10%", "1100", "100",
                           "文具\"\"A\"\"?～")) +
        csv_line(debit_row("2101", n1, "2025/05/02", "会議費", "", "課対仕入軽減8%", "540", "40",
                           "アマゾン\u3000文具")) +
        csv_line(credit_row(n2, "2025/05/03", "未払金", "", "300", "")) +
        csv_line(debit_row("2101", n2, "2025/05/03", "雑費", "", "対象外", "300", "0", "アマゾン\u3000文具"));
    const QByteArray got = read_all(out);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(got.endsWith("\"no\"\r\n"));
    EXPECT_EQ(got.count("\r\n"), 5);
    for (qint64 id : {first, second}) {
        EXPECT_EQ(status_of(id), "exported");
        EXPECT_EQ(flag_of(id), 1);
    }

    // Marked statements are not chosen again: nothing to write, the file untouched.
    EXPECT_EQ(export_statements(db, cfg, std::nullopt, out).total_rows, 0);
    EXPECT_EQ(read_all(out), want);
}

TEST_F(CreditCardTest, ExportChoosesAndSkipsStatements) {
    const auto ok = use("2025-05-01", 100, "雑費");
    const qint64 analyzed = statement({ok}, "analyzed");
    const qint64 c1 = statement({ok});
    const qint64 undecided = statement({use("2025-05-02", 100, "未確定"), use("2025-05-03", 0, "雑費")});
    const qint64 done = statement({ok});
    // Sets the flag by SQL because update_statement refuses that column. The status stays
    // "confirmed", so the flag alone must keep this statement out.
    connect(db).execute("UPDATE cc_statement SET output_flg = 1 WHERE id = ?", {done});
    const qint64 no_card = repo.create_statement("csv_import", {});
    repo.replace_lines(no_card, {ok});
    repo.update_statement(no_card, {{"status", "confirmed"}});

    // No path: nothing written, nothing marked.
    EXPECT_EQ(export_statements(db).total_rows, 4);
    EXPECT_EQ(status_of(c1), "confirmed");

    // Without ids: every confirmed, unwritten statement; one without a usable
    // use is skipped with its warning and stays as it was.
    const QString out = path("a.csv");
    CcExportResult res = export_statements(db, {}, std::nullopt, out);
    EXPECT_EQ(res.statements, 2);
    EXPECT_EQ(res.total_rows, 4);
    EXPECT_EQ(res.skipped, 1);
    // The second warning counts the 0-yen use alone; the undecided one beside it is not part of
    // that number.
    EXPECT_EQ(res.warnings, (QStringList{QString("明細id=%1: 有効な借方行がなくスキップ").arg(undecided),
                                         "書き出さなかった行: 1 行（金額0以下）"}));
    for (qint64 id : {c1, no_card}) EXPECT_EQ(status_of(id), "exported");
    EXPECT_EQ(status_of(undecided), "confirmed");
    EXPECT_EQ(flag_of(undecided), 0);
    EXPECT_EQ(status_of(analyzed), "analyzed");

    // Only a skipped statement: nothing to write, so no file.
    QFile::remove(out);
    // The export before left its file here; it has to go, or the check for no file would find the
    // old one.
    res = export_statements(db, {}, QList<qint64>{undecided}, out);
    EXPECT_EQ(res.statements, 0);
    EXPECT_EQ(res.skipped, 1);
    EXPECT_FALSE(QFileInfo::exists(out));

    // With ids: any status, in the given order; a gone id dropped, a repeated
    // one written once; mark_exported false leaves them unmarked.
    const qint64 later = statement({use("2025-06-01", 200, "通信費")}, "analyzed");
    res = export_statements(db, {}, QList<qint64>{later, 9999, analyzed, later}, out, false);
    EXPECT_EQ(res.statements, 2);
    EXPECT_EQ(res.total_rows, 4);
    const QByteArray file = read_all(out);
    EXPECT_EQ(file.count("\r\n"), 4);
    // later was created after analyzed and so has the higher id, yet comes first: the order of the
    // given list decides.
    EXPECT_TRUE(file.startsWith(cp932::encode(QString("\"2110\",\"%1\"").arg(later))));
    EXPECT_EQ(status_of(later), "analyzed");
    EXPECT_EQ(flag_of(analyzed), 0);
}

TEST_F(CreditCardTest, PageExportRecordsOnlyWrittenUsesAfterTheMarks) {
    QVariantMap a = use("2025-05-01", 1100, "消耗品費");
    // The spaces show which text is trimmed: the evidence log keeps the partner as entered but
    // trims the payee inside the description.
    a["payee"] = " ヨドバシ ";
    const qint64 id = statement({a, use("2025-05-02", 999, "未確定"), use("2025-05-03", 540, "会議費"),
                                 use("2025-05-04", 0, "雑費")},
                                "analyzed");
    // One use has an undecided account and one an amount of 0.
    EXPECT_EQ(repo.count_skipped(id), 2);

    const QString out = path("out.csv");
    const CcExportResult res = export_card_statement(db, card, id, {}, out);
    EXPECT_EQ(res.statements, 1);
    EXPECT_EQ(res.total_rows, 3);
    // The 0-yen use keeps the statement, with both uses not written.
    EXPECT_EQ(res.kept, QList<qint64>{id});
    EXPECT_EQ(status_of(id), "analyzed");
    // Written uses leave the statement, so a later export cannot write them twice; those still
    // open stay for editing.
    QStringList left;
    for (const QVariantMap& l : repo.get_lines(id)) left << l["use_date"].toString();
    EXPECT_EQ(left, QStringList({"2025-05-02", "2025-05-04"}));

    auto con = connect(db);
    const auto hist = export_log::list_all(con);
    ASSERT_EQ(hist.size(), 1);
    EXPECT_EQ(hist[0]["category"].toString(), "クレジット");
    EXPECT_EQ(hist[0]["title"].toString(), "楽天カード");
    EXPECT_EQ(hist[0]["filename"].toString(), "out.csv");
    // The count includes the credit row, while the amount is the sum of the written uses, 1100 +
    // 540 = 1640.
    EXPECT_EQ(hist[0]["row_count"].toLongLong(), 3);
    EXPECT_EQ(hist[0]["total_amount"].toDouble(), 1640.0);
    EXPECT_EQ(hist[0]["receipt_ids"].toString(), QString("[%1]").arg(id));

    // The evidence log gets one record for each written use, not one for the statement; the two
    // uses left out have none.
    const auto log = con.query("SELECT * FROM denshi_log ORDER BY id");
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0]["txn_date"].toString(), "2025-05-01");
    EXPECT_EQ(log[0]["amount"].toDouble(), 1100.0);
    EXPECT_EQ(log[0]["partner"].toString(), " ヨドバシ ");
    EXPECT_EQ(log[0]["kanjo"].toString(), "消耗品費");
    EXPECT_EQ(log[0]["tekiyo"].toString(), "ヨドバシ 文具");
    // The first page of the statement serves as the image of the use.
    EXPECT_EQ(log[0]["image_path"].toString(), "/img/c1.png");
    EXPECT_EQ(log[0]["csv_file"].toString(), "out.csv");
    EXPECT_EQ(log[0]["category"].toString(), "クレジット");
    EXPECT_EQ(log[0]["invoice_no"].toString(), "");
    EXPECT_EQ(log[1]["kanjo"].toString(), "会議費");

    // A CSV statement logs no evidence image; a skipped one records nothing.
    const qint64 csv = statement({use("2025-05-05", 10, "雑費")}, "analyzed", {});
    export_card_statement(db, card, csv, {}, out);
    EXPECT_EQ(con.scalar("SELECT image_path FROM denshi_log ORDER BY id DESC LIMIT 1").toString(), "");
    const qint64 skipped = statement({use("2025-05-06", 10, "未確定")}, "analyzed");
    const CcExportResult none = export_card_statement(db, card, skipped, {}, out);
    EXPECT_EQ(none.statements, 0);
    EXPECT_EQ(none.warnings.size(), 1);
    EXPECT_EQ(status_of(skipped), "analyzed");
    // The first export and the CSV one made a history record each; the log holds two uses and one.
    // The skipped statement added to neither.
    EXPECT_EQ(count("output_hist"), 2);
    EXPECT_EQ(count("denshi_log"), 3);
}

TEST_F(CreditCardTest, ARefundReversesAUseSoThePayableIsTheNetBill) {
    // Uses of 11,735 and a refund of 3,980: the card company is owed 7,755.
    QVariantMap refund = use("2025-05-20", -3980, "消耗品費");
    refund["payee"] = "返品ストア";
    const qint64 id = statement({use("2025-05-01", 8800, "消耗品費"), refund, use("2025-05-25", 2935, "旅費交通費")},
                                "analyzed");
    EXPECT_EQ(repo.count_skipped(id), 0);
    SettingsMap cfg;
    cfg.set("keiri_type", QString("zeinuki"));
    const QString out = path("refund.csv");
    const CcExportResult res = export_card_statement(db, card, id, cfg, out);
    EXPECT_EQ(res.statements, 1);
    EXPECT_TRUE(res.kept.isEmpty());  // nothing of it waits
    EXPECT_EQ(status_of(id), "exported");
    const QString n = QString::number(id), sp = QString(QChar(0x3000));
    // The credit is 8800 - 3980 + 2935 = 7755. The refund stays in its place among the uses, with
    // its tax cut like theirs: 3980 × 10/110 = 361.8 gives 361, and 2935 gives 266.
    const QByteArray want =
        csv_line(credit_row(n, "2025/05/25", "未払金", "楽天", "7755", "楽天カード")) +
        csv_line(debit_row("2100", n, "2025/05/25", "消耗品費", "", "課対仕入10%", "8800", "800", "アマゾン" + sp + "文具")) +
        csv_line(refund_row("2100", n, "2025/05/25", "消耗品費", "課対仕入10%", "3980", "361", "返品ストア" + sp + "文具")) +
        csv_line(debit_row("2101", n, "2025/05/25", "旅費交通費", "", "課対仕入10%", "2935", "266", "アマゾン" + sp + "文具"));
    EXPECT_EQ(read_all(out), want);
    // The history holds the file's total, its debit side: the uses before the refund.
    auto con = connect(db);
    EXPECT_EQ(export_log::list_all(con).value(0).value("total_amount").toDouble(), 11735.0);

    // Written once: a second export of it writes no file.
    const QString again = path("again.csv");
    EXPECT_EQ(export_statements(db, {}, std::nullopt, again).total_rows, 0);
    EXPECT_FALSE(QFileInfo::exists(again));
}

TEST_F(CreditCardTest, FailedWriteMarksAndRecordsNothing) {
    const qint64 id = statement({use("2025-05-01", 1100, "消耗品費")});
    // The folder does not exist, so the file cannot be opened for writing.
    const QString out = path("no/such/folder/out.csv");
    EXPECT_THROW(export_card_statement(db, card, id, {}, out), std::runtime_error);
    EXPECT_THROW(export_statements(db, {}, std::nullopt, out), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(out));
    // Still confirmed and not flagged, the statement will be chosen again by the next export.
    EXPECT_EQ(status_of(id), "confirmed");
    EXPECT_EQ(flag_of(id), 0);
    EXPECT_EQ(count("output_hist"), 0);
    EXPECT_EQ(count("denshi_log"), 0);
}

TEST_F(CreditCardTest, ClientsOwnTaxNamesAreWritten) {
    // SetUp emptied this table, so these two names are the client's whole list here.
    connect(db).exec("INSERT INTO mst_zei(zei_kubun, is_valid) VALUES('対象外', 1), ('課税仕入', 1)");
    statement({use("2025-05-01", 1000, "消耗品費")});
    const QString out = path("o.csv");
    export_statements(db, {}, std::nullopt, out);
    const QByteArray file = read_all(out);
    // A coarse name in the master is no Yayoi name: the one purchase spelling.
    EXPECT_TRUE(file.contains(cp932::encode("\"課対仕入込10%\",\"1000\"")));
}

}  // namespace

namespace {

TEST_F(CreditCardTest, AFailedInsertMidwayKeepsTheOldLines) {
    const qint64 id = statement({use("2025-05-01", 100, "雑費"), use("2025-05-02", 200, "雑費")});
    {
        // The trigger is stored in the database file, so it also fires on the connection the
        // repository uses.
        auto con = sql::Database::open(db);
        con.exec("CREATE TRIGGER boom BEFORE INSERT ON cc_line WHEN NEW.amount = 999 BEGIN SELECT RAISE(ABORT, 'boom'); END");
    }
    try {
        // The first new line passes and the second, with 999, aborts. By then the old lines are
        // already being replaced, so they can survive only if the whole replacement is one
        // transaction that rolls back.
        repo.replace_lines(id, {use("2025-06-01", 1, "雑費"), use("2025-06-02", 999, "雑費")});
    } catch (...) {
    }
    const auto lines = repo.get_lines(id);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]["amount"].toDouble(), 100.0);
    EXPECT_EQ(lines[1]["amount"].toDouble(), 200.0);
}

}  // namespace

namespace {

// A use of each given date (10,000 each) on a statement dated 2026-01-27 or
// 2026-04-27, under a fiscal year from January or from April.
TEST_F(CreditCardTest, UsesOfAnEarlierFiscalYearAreBookedOnItsLastDay) {
    // Uses are grouped by fiscal year. Those of the statement's own year take the statement date;
    // those of an earlier year form an entry on that year's last day. With a start in April and a
    // statement of 2026-04-27, the use of 03-30 goes to 2026/03/31 and that of 04-02 to
    // 2026/04/27.
    const struct {
        int first_month;
        QString stmt_date;
        QStringList uses;
        QStringList entries;  // "date:total" of each entry, in file order
    } cases[] = {
        {1, "2026-01-27", {"2025-12-05", "2025-12-20"}, {"2025/12/31:20000"}},
        {1, "2026-01-27", {"2025-12-20", "2026-01-10", "2025-11-30"}, {"2025/12/31:20000", "2026/01/27:10000"}},
        {1, "2026-01-27", {"2026-01-02", "2026-01-10"}, {"2026/01/27:20000"}},
        // A use two years back has its own year's entry.
        {1, "2026-01-27", {"2024-12-31", "2026-01-10"}, {"2024/12/31:10000", "2026/01/27:10000"}},
        {4, "2026-04-27", {"2026-03-30", "2026-04-02"}, {"2026/03/31:10000", "2026/04/27:10000"}},
        {4, "2026-01-27", {"2025-12-20", "2026-01-10"}, {"2026/01/27:20000"}},  // one year from April
        // No statement date: the last use's date decides the year.
        {1, "", {"2025-12-20", "2026-01-10"}, {"2025/12/31:10000", "2026/01/10:10000"}},
    };
    // Gives the cases separate file names, so none reads the file of another.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uses.join(',').toStdString() + " / " + c.stmt_date.toStdString());
        // Replaces the month in the shared database before the export of this case, which has to
        // read it from there.
        connect(db).execute("INSERT OR REPLACE INTO client_settings(key, value) VALUES('kaikei_start_mm', ?)",
                            {QString::number(c.first_month)});
        QList<QVariantMap> lines;
        for (const QString& d : c.uses) lines << use(d, 10000, "消耗品費");
        const qint64 id = statement(lines, "confirmed", {}, c.stmt_date);
        const QString out = path(QString("year%1.csv").arg(n++));
        // A statement split into two entries still counts as one.
        EXPECT_EQ(export_card_statement(db, card, id, {}, out).statements, 1);
        QStringList entries;
        for (const QString& line : cp932::decode_replace(read_all(out)).split("\r\n", Qt::SkipEmptyParts)) {
            // Removes the outer quotes and splits at the quotes and commas between fields; this
            // works because no field here contains a quote.
            const QStringList f = line.mid(1, line.size() - 2).split("\",\"");
            EXPECT_EQ(f[1], QString::number(id));  // one voucher number for the statement
            // Flag 2110 opens an entry, and its row holds the date and the credit total to
            // compare.
            if (f[0] == "2110") entries << f[3] + ":" + f[14];
        }
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(status_of(id), "exported");
    }
}

TEST_F(CreditCardTest, TheYearQuestionKeepsBackOnlyTheEntryOutsideTheYear) {
    const qint64 id = statement({use("2025-12-20", 5500, "消耗品費"), use("2026-01-10", 3300, "消耗品費")}, "confirmed",
                                {}, "2026-01-27");
    // A filter without a range, combined with an empty path, is a dry run: no file is written and
    // the uses stay, but the filter counts the entries by date.
    DateFilter probe;
    export_card_statement(db, card, id, {}, QString(), &probe);
    const DateRange year2026{QDate(2026, 1, 1), QDate(2026, 12, 31)};
    EXPECT_EQ(probe.written.total(), 2);  // two entries, counted by their own dates
    // The December use would be booked on 2025/12/31, outside the range, and the January use on
    // 2026/01/27, inside it.
    EXPECT_EQ(probe.written.outside(year2026).count, 1);
    EXPECT_EQ(probe.written.outside(year2026).first, QDate(2025, 12, 31));

    // The same export, now limited to 2026: an entry outside the range is neither written nor
    // removed from the statement.
    DateFilter within{year2026};
    const QString out = path("kept.csv");
    const CcExportResult res = export_card_statement(db, card, id, {}, out, &within);
    EXPECT_EQ(res.kept, QList<qint64>{id});  // the December use waits in the statement
    const auto left = repo.get_lines(id);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0]["use_date"].toString(), "2025-12-20");
    EXPECT_TRUE(cp932::decode_replace(read_all(out)).contains("\"2026/01/27\""));
    EXPECT_FALSE(cp932::decode_replace(read_all(out)).contains("2025/12/31"));
    // What was written counts against the bill of the statement that stays.
    EXPECT_EQ(repo.get_statement(id)->written_total, 3300.0);
}

TEST_F(CreditCardTest, TheUsesAreCheckedAgainstThePrintedBill) {
    // The compared sum is the uses still present plus what was already written, so 16500 + 13200
    // agrees with a bill of 29700. The difference is that sum minus the bill: 33000 - 3300 + 1000
    // = 30700 gives +1,000. A bill of 0 means there is nothing to check, which counts as agreeing
    // and gives no text.
    const struct {
        double billed, written;
        QList<double> uses;
        bool checked, agrees;
        QString text;
    } cases[] = {
        {0, 0, {16500}, false, true, ""},
        {29700, 0, {16500, 13200}, true, true, "✓ 一致（利用合計 29,700 ／ 請求額 29,700）"},
        {29700, 0, {16500}, true, false, "✗ 不一致（利用合計 16,500 ／ 請求額 29,700・差額 -13,200）"},
        {29700, 0, {33000, -3300, 1000}, true, false, "✗ 不一致（利用合計 30,700 ／ 請求額 29,700・差額 +1,000）"},
        // Uses written while the statement stayed count too.
        {29700, 13200, {16500}, true, true, "✓ 一致（利用合計 29,700 ／ 請求額 29,700）"},
    };
    for (const auto& c : cases) {
        CcStatement s;
        s.billed_total = c.billed;
        s.written_total = c.written;
        QList<QVariantMap> lines;
        for (double a : c.uses) lines << use("2025-05-01", a, "消耗品費");
        const BillCheck check = check_bill(s, lines);
        EXPECT_EQ(check.checked(), c.checked);
        EXPECT_EQ(check.agrees(), c.agrees);
        EXPECT_EQ(check.text(), c.text);
    }
    // A difference is asked about, unless this very difference was accepted.
    CcStatement s;
    s.billed_total = 29700;
    // 16500 against 29700 is a difference of -13200, the value the accepted amounts below are
    // compared with.
    const BillCheck off = check_bill(s, {use("2025-05-01", 16500, "消耗品費")});
    prompts.answer(false);
    EXPECT_FALSE(bill_question(nullptr, "確定", off, std::nullopt));
    EXPECT_EQ(prompts.shown.size(), 1);
    // The accepted difference matches, so the result is true without a prompt and the number shown
    // stays at 1.
    EXPECT_TRUE(bill_question(nullptr, "確定", off, -13200.0));
    EXPECT_EQ(prompts.shown.size(), 1);
    prompts.answer(true);
    // -1000 was accepted for some other state of the uses and does not cover -13200, so the
    // question is asked again and its answer returned.
    EXPECT_TRUE(bill_question(nullptr, "確定", off, -1000.0));
    EXPECT_EQ(prompts.shown.size(), 2);
}

}  // namespace
