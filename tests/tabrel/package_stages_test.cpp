// The package writer's stages one by one: which lines form which entry in
// which order, which rows an entry builds (or why it writes nothing), how a
// side's tax is named and split, and how the rows become bytes.
#include "orvane/tabrel/package_stages.h"

#include "orvane/core/db.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using orvane::sql::Database;
using namespace tabrel::package_stages;

namespace {

// Checks the writer's pipeline stage by stage, mostly with tables of small cases. Stored lines
// pass through select_lines and group_entries, and EntryBuilder turns each group into an Entry of
// rows or tallies why it wrote none. TaxNamer then names and splits the priced sides of an Entry,
// and append_entry and append_entry_text write it out as file bytes and as preview text. The first
// two stages read conv_shiwake, which store() refills for each case, while the tax and format
// tests fill an Entry by hand and need no stored lines.
QString U(const char* s) { return QString::fromUtf8(s); }

// One stored line; ids are given in insertion order from 1.
struct Ln {
    // The defaults make a single line that is written as it stands: no rule, status ok, not yet
    // output, dated, both accounts set, 1100 yen. A case names just what differs. Designated
    // initializers must follow the order of declaration, so moving a field here breaks the cases
    // that name it.
    qint64 hist = 1;
    qint64 row = 0;
    // 0 is a single line and a positive number a compound rule. With -1 the line numbered 0 is the
    // header of an aggregate entry, and -2 is the older aggregate form, whose first line carries
    // the credit account itself.
    qint64 rule = 0;
    int no = 0;
    const char* date = "2025/04/15";
    const char* kk = "支払手数料";
    const char* sk = "普通預金";
    double amt = 1100;
    const char* status = "ok";
    int flg = 0;
    const char* sheet = "";
    const char* kz = "課税仕入";
};

class PackageStagesTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db_ = path("client.db");
        auto con = orvane::init_db(db_);
        con.exec("DELETE FROM mst_zei");
        // The client's tax names are kept outside the database, so a new file alone does not reset
        // them. They are cleared here and again in TearDown, or one test's list could change the
        // names another test expects.
        orvane::set_client_zei({});
    }
    void TearDown() override {
        orvane::set_client_zei({});
        TestEnv::TearDown();
    }
    void store(const std::vector<Ln>& lines) {
        auto con = Database::open(db_);
        con.exec("DELETE FROM conv_shiwake");
        con.exec("DELETE FROM sqlite_sequence WHERE name = 'conv_shiwake'");
        // Ids are bound explicitly and restart at 1 with each call, so an expected string such as
        // "1,3|4" names lines by their position in the case.
        qint64 id = 0;
        for (const Ln& l : lines)
            con.execute("INSERT INTO conv_shiwake(id, rawdata_hist_id, raw_row_index, compound_rule_id, compound_line_no,"
                        " shi_date, kari_kanjo_name, kari_zei_kubun, kasi_kanjo_name, kingaku, status, output_flg,"
                        " source_sheet) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)",
                        {++id, l.hist, l.row, l.rule, l.no, U(l.date), U(l.kk), U(l.kz), U(l.sk), l.amt, U(l.status),
                         l.flg, U(l.sheet)});
    }
    Selection select(const std::optional<QList<qint64>>& hist = std::nullopt,
                     const std::optional<QList<qint64>>& ids = std::nullopt, bool only_ok = true) {
        // The connection ends with this call, so grouping and building must work from what the
        // Selection itself carries.
        auto con = Database::open(db_);
        return select_lines(con, hist, ids, only_ok);
    }
    // The entries as "1,2|3": ids of each entry's lines in their order.
    static QString entries(const Groups& g) {
        QStringList out;
        for (size_t k = 0; k < g.size(); ++k) {
            QStringList ids;
            for (const Line* l : g[k]) ids << QString::number(l->id);
            out << ids.join(',');
        }
        return out.join('|');
    }

    QString db_;
};

// ---- 1. select the lines

TEST_F(PackageStagesTest, LinesAreGatheredIntoEntriesInFileOrder) {
    const struct {
        const char* name;
        std::vector<Ln> lines;
        std::optional<QList<qint64>> hist, ids;
        const char* entries;
        int passed_over = 0;
        bool only_ok = true;
    } cases[] = {
        {"by date, then import; aggregates first, compound by rule id, single lines last",
         {{.hist = 2, .date = "2025/04/02"}, {.hist = 1, .date = "2025/04/02"}, {.date = "2025/04/01"},
          {.row = 1, .rule = 3, .date = "2025/04/02"}, {.row = 2, .rule = 5, .date = "2025/04/02"}, {.rule = -2, .no = 0, .date = "2025/04/02"},
          {.rule = -1, .no = 0, .date = "2025/04/02"}},
         std::nullopt, std::nullopt, "3|7|6|5|4|2|1"},
        {"one compound row of two sheets: an entry per sheet",
         {{.row = 9, .rule = 3, .no = 0, .date = "2025/04/10", .sheet = "4月"},
          {.row = 9, .rule = 3, .no = 1, .date = "2025/04/10", .sheet = "4月"},
          {.row = 9, .rule = 3, .no = 0, .date = "2025/05/10", .sheet = "5月"},
          {.row = 9, .rule = 3, .no = 1, .date = "2025/05/10", .sheet = "5月"}},
         std::nullopt, std::nullopt, "1,2|3,4"},
        {"a journal voucher: one entry whatever its lines' dates, where its first line stands",
         {{.row = 4, .rule = 7, .no = 1, .date = "2025/04/20"}, {.row = 4, .rule = 7, .no = 0, .date = "2025/04/03"},
          {.date = "2025/04/10"}},
         std::nullopt, std::nullopt, "2,1|3"},
        {"an aggregate entry by import and rule, its header first",
         {{.rule = -1, .no = 2}, {.rule = -1, .no = 0}, {.hist = 2, .rule = -1, .no = 1}, {.rule = -1, .no = 1}},
         std::nullopt, std::nullopt, "2,4,1|3"},
        {"by import", {{.hist = 1}, {.hist = 2}, {.hist = 3}}, QList<qint64>{1, 3}, std::nullopt, "1|3"},
        {"by line: an aggregate line brings its header",
         {{.rule = -1, .no = 0}, {.rule = -1, .no = 1}, {.rule = -1, .no = 2}, {}}, std::nullopt, QList<qint64>{3, 4},
         "1,3|4"},
        {"single lines passed over: written before, in the trash, unconverted, without a status",
         {{.flg = 1}, {.status = "trash"}, {.status = "unconv"}, {.status = ""}, {}}, std::nullopt, std::nullopt, "5", 4},
        {"with unconverted lines written, trash and written lines still passed over",
         {{.flg = 1}, {.status = "trash"}, {.status = "unconv"}, {.status = "manual"}}, std::nullopt, std::nullopt, "3|4", 2,
         false},
        {"compound and aggregate lines are never passed over by the selection",
         {{.rule = 4, .flg = 1}, {.rule = -1, .status = "trash"}}, std::nullopt, std::nullopt, "2|1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.lines);
        Selection sel = select(c.hist, c.ids, c.only_ok);
        EXPECT_EQ(entries(group_entries(sel)), U(c.entries));
        EXPECT_EQ(sel.passed_over, c.passed_over);
        // Grouping uses up the selection's order, so a Selection can be grouped once; another
        // grouping needs a new select().
        EXPECT_TRUE(sel.order.empty());
    }
}

// ---- 2. build the entries

// A built row as "flag voucher date debit/amount credit/amount type".
QString row_text(const EntryRow& r) {
    // A star marks a priced side, the kind TaxNamer later names and splits, and "-" stands for an
    // empty number or date. Each further arg() fills the lowest marker still left, so the calls
    // must keep the order of the markers.
    const orvane::YayoiRow& w = r.row;
    return QStringLiteral("%1 %2 %3 %4/%5%6 %7/%8%9 %10")
        .arg(w.flag, w.voucher_no.isEmpty() ? QStringLiteral("-") : w.voucher_no,
             w.date.isEmpty() ? QStringLiteral("-") : w.date, w.kari_kanjo)
        .arg(w.kari_amount)
        .arg(r.kari_priced ? QStringLiteral("*") : QString())
        .arg(w.kasi_kanjo)
        .arg(w.kasi_amount)
        .arg(r.kasi_priced ? QStringLiteral("*") : QString())
        .arg(w.type);
}

TEST_F(PackageStagesTest, EachEntryBuildsItsRowsOrSaysWhyNot) {
    const struct {
        const char* name;
        std::vector<Ln> lines;
        Options options;
        // The first aggregate case shows that the payable is summed from the detail lines, not
        // taken from the header: 1100 - 300 = 800, though the header says 1500. The refund of -300
        // becomes 300 on the credit side. If refunds prevail, as with -500 alone, the payable
        // moves to the debit side as 500. In the older form the credit is 1100 + 200 = 1300.
        std::vector<const char*> rows;  // of every entry written, in order; "|" between entries
        // Lines of an entry passed over whole for its status or an earlier output are counted here
        // and give no warning. Lines held back for a missing date or account, an amount or a
        // imbalance are reported in warnings instead and leave this at 0.
        int skipped;
        QStringList warnings;
    } cases[] = {
        {"a single line", {{}}, {}, {"2000 - 20250415 支払手数料/1100* 普通預金/1100* 0"}, 0, {}},
        {"a single line numbered", {{}, {.date = "2025/04/16"}}, {.use_denno = true},
         {"2000 7 20250415 支払手数料/1100* 普通預金/1100* 0", "|", "2000 8 20250416 支払手数料/1100* 普通預金/1100* 0"}, 0, {}},
        {"an unconverted single line with the option off", {{.status = "unconv"}}, {.output_only_ok = false},
         {"2000 - 20250415 支払手数料/1100* 普通預金/1100* 0"}, 0, {}},
        {"single lines left out: no date, 0 yen, an empty side",
         {{.date = ""}, {.amt = 0.4}, {.sk = " "}}, {}, {}, 0,
         {U("書き出さなかった行: 1 行（科目未設定）"), U("書き出さなかった行: 1 行（日付なし）"),
          U("書き出さなかった行: 1 行（金額0以下）")}},
        {"a compound entry: date and number on its first row",
         {{.row = 2, .rule = 4, .no = 0, .sk = ""}, {.row = 2, .rule = 4, .no = 1, .kk = "", .sk = "普通預金"},
          {.row = 2, .rule = 4, .no = 2, .kk = "", .sk = "未払金", .amt = 0}},
         {.use_denno = true},
         {"2110 7 20250415 支払手数料/1100* /0 3", "2101 - - /0 普通預金/1100* 3"}, 0,
         {U("書き出さなかった行: 1 行（金額0以下）")}},
        {"a compound line alone", {{.rule = 4}}, {}, {"2111 - 20250415 支払手数料/1100* 普通預金/1100* 3"}, 0, {}},
        {"a compound entry that does not balance waits whole",
         {{.rule = 4, .no = 0, .sk = ""}, {.rule = 4, .no = 1, .kk = "", .amt = 1000}}, {}, {}, 0,
         {U("書き出さなかった行: 2 行（貸借不一致）")}},
        {"a compound entry with a line below 0 waits whole",
         {{.rule = 4, .no = 0}, {.rule = 4, .no = 1, .amt = -100}}, {}, {}, 0, {U("書き出さなかった行: 2 行（金額0以下）")}},
        {"a compound entry with a line of no date waits whole, and says so",
         {{.hist = 3, .rule = 4, .no = 0}, {.hist = 3, .rule = 4, .no = 1, .date = "5月分"}}, {}, {}, 0,
         {U("書き出さなかった行: 2 行（日付なし）"), U("日付のない複合仕訳をスキップしました（取込ID 3）")}},
        {"a compound entry with an unconverted line is passed over whole",
         {{.rule = 4, .no = 0}, {.rule = 4, .no = 1, .status = "unconv"}}, {}, {}, 2, {}},
        {"an aggregate entry: the payable first, a refund reversed, every row numbered",
         {{.rule = -1, .no = 0, .kk = "", .sk = "未払金", .amt = 1500},
          {.rule = -1, .no = 1, .sk = ""},
          {.rule = -1, .no = 2, .kk = "消耗品費", .sk = "", .amt = -300},
          {.rule = -1, .no = 3, .kk = "", .sk = ""}},
         {},
         {"2110 1 20250415 /0 未払金/800 3", "2100 1 20250415 支払手数料/1100* /0 3",
          "2101 1 20250415 /0 消耗品費/300* 3"},
         0, {U("書き出さなかった行: 1 行（科目未設定）")}},
        {"an aggregate entry whose refunds exceed its uses: the payable on the debit side",
         {{.rule = -1, .no = 0, .kk = "", .sk = "未払金"}, {.rule = -1, .no = 1, .sk = "", .amt = -500}}, {},
         {"2110 1 20250415 未払金/500 /0 3", "2101 1 20250415 /0 支払手数料/500* 3"}, 0, {}},
        {"the older aggregate form: the first line carries the credit, the number on it alone",
         {{.rule = -2, .no = 1, .sk = "未払金"}, {.rule = -2, .no = 2, .sk = "", .amt = 200}}, {},
         {"2110 1 20250415 支払手数料/1100* 未払金/1300 3", "2101 - 20250415 支払手数料/200* /0 3"}, 0, {}},
        {"an aggregate entry whose header is not converted is passed over",
         {{.rule = -1, .no = 0, .kk = "", .sk = "未払金", .status = "unconv"}, {.rule = -1, .no = 1, .sk = ""}}, {}, {}, 2,
         {}},
        {"an aggregate entry of lines written before is passed over",
         {{.rule = -1, .no = 0, .kk = "", .sk = "未払金"}, {.rule = -1, .no = 1, .sk = "", .flg = 1}}, {}, {}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.lines);
        Selection sel = select(std::nullopt, std::nullopt, c.options.output_only_ok);
        const Groups groups = group_entries(sel);
        Tally tally;
        EntryBuilder builder(sel, c.options, tally);
        std::vector<QString> got;
        Entry e;
        // Starts at 7 so that a number taken from the counter differs from the fixed 1 passed when
        // numbering is off. Aggregate rows show that 1 even so, while single and compound rows
        // then stay without a number.
        int counter = 7;
        for (size_t g = 0; g < groups.size(); ++g) {
            // An entry that writes nothing uses up no number and adds no separator, so the numbers
            // of the written entries stay consecutive.
            if (!builder.build(groups[g], c.options.use_denno ? counter : 1, e)) continue;
            if (!got.empty()) got.push_back(QStringLiteral("|"));
            for (const EntryRow& r : e.rows) got.push_back(row_text(r));
            ++counter;
        }
        std::vector<QString> want;
        for (const char* r : c.rows) want.push_back(U(r));
        EXPECT_EQ(got, want);
        EXPECT_EQ(tally.skipped, c.skipped);
        // The left-out reasons come first, in an order of their own: account, date, amount,
        // although the case stores its lines as date, amount, account. Messages about a particular
        // entry follow them.
        EXPECT_EQ(tally.left_out.warnings() + tally.warnings, c.warnings);
    }
}

// An aggregate entry written notes its header apart from its lines, which
// are deleted with the file; an entry of single lines notes each line.
TEST_F(PackageStagesTest, AnEntryNotesTheLinesItWrites) {
    store({{.rule = -1, .no = 0, .kk = "", .sk = "未払金"}, {.rule = -1, .no = 1, .sk = ""},
           {.rule = -1, .no = 2, .kk = "", .sk = ""}, {.date = "2025/04/16"}});
    Selection sel = select();
    const Groups groups = group_entries(sel);
    Tally tally;
    const Options options;
    EntryBuilder builder(sel, options, tally);
    Entry e;
    ASSERT_TRUE(builder.build(groups[0], 1, e));
    EXPECT_EQ(e.written, (QList<qint64>{2}));
    ASSERT_NE(e.header, nullptr);
    EXPECT_EQ(e.header->id, 1);
    ASSERT_TRUE(builder.build(groups[1], 1, e));
    EXPECT_EQ(e.written, (QList<qint64>{4}));
    EXPECT_EQ(e.header, nullptr);
}

// ---- 3. name the taxes and amounts

TEST_F(PackageStagesTest, APricedSideIsNamedByTheRuleOfEveryWriterAndSplit) {
    const struct {
        const char* stored;
        const char* keiri;
        const char* hasu;
        qint64 amount;
        QStringList client;
        const char* written;
        // The tax is taken out of the gross amount: 1100 × 10/110 = 100 and 1080 × 8/108 = 80. For
        // 1000 the result is 90.9, which gives 90 with floor and 91 with ceil or round. With
        // zeikomi the tax is 0 and the name keeps its 込; a name without a known rate also gets 0.
        qint64 tax;
    } cases[] = {
        {"課税仕入", "zeikomi", "floor", 1100, {}, "課対仕入込10%", 0},
        {"課税仕入", "zeinuki", "floor", 1100, {}, "課対仕入10%", 100},
        {"課税仕入8", "zeinuki", "floor", 1080, {}, "課対仕入軽減8%", 80},
        {"課税仕入", "zeinuki", "floor", 1000, {}, "課対仕入10%", 90},
        {"課税仕入", "zeinuki", "ceil", 1000, {}, "課対仕入10%", 91},
        {"課税仕入", "zeinuki", "round", 1000, {}, "課対仕入10%", 91},
        {"課対仕入込10%適格", "zeinuki", "floor", 1100, {}, "課対仕入10%適格", 100},
        {"課税売上", "zeinuki", "floor", 1100, {}, "課税売上10%", 100},
        // The client's name, its 込 as the books are kept.
        {"課税売上", "zeinuki", "floor", 1100, {"課税売上込10%"}, "課税売上10%", 100},
        {"課税売上", "zeikomi", "floor", 1100, {"課税売上込10%"}, "課税売上込10%", 0},
        {"対象外", "zeinuki", "floor", 1100, {}, "対象外", 0},
        {" 非課仕入 ", "zeinuki", "floor", 1100, {}, "非課仕入", 0},
        {"", "zeinuki", "floor", 1100, {}, "対象外", 0},
        {"独自区分", "zeinuki", "floor", 1100, {}, "独自区分", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " " + c.keiri + " " + c.hasu);
        // Each case brings its own client list, bookkeeping method and rounding, so the list is
        // set first and a new namer is made for it.
        orvane::set_client_zei(c.client);
        TaxNamer namer(U(c.keiri), U(c.hasu));
        Entry e;
        EntryRow r;
        r.row.kari_zei = U(c.stored);
        r.row.kari_amount = c.amount;
        r.kari_priced = true;
        r.row.kasi_zei = U("課税仕入");  // not priced: stays as built
        r.row.kasi_amount = c.amount;
        e.rows.push_back(r);
        namer.name(e);
        EXPECT_EQ(e.rows[0].row.kari_zei, U(c.written));
        EXPECT_EQ(e.rows[0].row.kari_amount, c.amount);  // the gross, under 税抜経理 too
        EXPECT_EQ(e.rows[0].row.kari_tax, c.tax);
        EXPECT_EQ(e.rows[0].row.kasi_zei, U("課税仕入"));
        EXPECT_EQ(e.rows[0].row.kasi_tax, 0);
    }
}

// ---- 4. format the rows

TEST_F(PackageStagesTest, RowsBecomeQuotedLinesOfTheFileAndThePreview) {
    const struct {
        const char* name;
        const char* tekiyo;
        const char* kanjo;
        const char* bytes_field_q;  // field Q in the file, as UTF-8 after decoding
        const char* text_field_q;   // field Q in the preview
    } cases[] = {
        {"plain", "振込手数料", "支払手数料", "\"振込手数料\"", "\"振込手数料\""},
        {"a quote doubled", "\"4月分\"", "支払手数料", "\"\"\"4月分\"\"\"", "\"\"\"4月分\"\"\""},
        {"outside cp932: ? in the file, as it is in the preview", "😀¥", "支払手数料", "\"??\"", "\"😀¥\""},
        {"a wave dash as the full-width tilde", "〜", "支払手数料", "\"～\"", "\"〜\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Entry e;
        EntryRow r;
        r.row.date = U("20250415");
        r.row.kari_kanjo = U(c.kanjo);
        r.row.kari_zei = U("課対仕入込10%");
        r.row.kari_amount = 1100;
        r.row.kasi_kanjo = U("普通預金");
        r.row.kasi_zei = U("対象外");
        r.row.kasi_amount = 1100;
        r.row.tekiyo = U(c.tekiyo);
        e.rows.push_back(r);
        // The same row twice shows that rows follow each other directly, each ending in its own
        // CRLF, with nothing added between or after them.
        e.rows.push_back(r);
        QByteArray bytes;
        append_entry(bytes, e);
        QString text;
        append_entry_text(text, e);
        // Sixteen fields come before Q and eight after it, 25 in all. Flag, type and the closing
        // "no" are not set above, so they also pin the defaults of a new row.
        const QString head = U("\"2000\",\"\",\"\",\"20250415\",\"") + U(c.kanjo) +
                             U("\",\"\",\"\",\"課対仕入込10%\",\"1100\",\"0\",\"普通預金\",\"\",\"\",\"対象外\",\"1100\",\"0\",");
        const QString tail = U(",\"\",\"\",\"0\",\"\",\"\",\"0\",\"0\",\"no\"\r\n");
        const QString file_line = head + U(c.bytes_field_q) + tail;
        EXPECT_EQ(bytes, orvane::cp932::encode(file_line + file_line));
        EXPECT_EQ(text, (head + U(c.text_field_q) + tail).repeated(2));
    }
}

}  // namespace
