// What an import of a small statement stores, column by column, pinned: the
// same file in cp932 CSV, UTF-8 CSV and xlsx, with description rules from the
// client database, quoted fields, blanks, era dates and unreadable cells.
#include "orvane/tabrel/excel_importer_worker.h"

#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#ifdef ORVANE_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

using orvane::sql::Database;

namespace {

// Rows of the statement: date, deposit, withdrawal, description, balance.
const char* const kRows[][5] = {
    {"日付", "入金", "出金", "摘要", "残高"},
    {"2025/04/01", "10000", "", "ﾌﾘｺﾐ ｶ)ﾃｽﾄｼｮｳｼﾞ ｻﾏ", "110000"},
    {"2025/4/2", "", "1,100", "振込手数料", "108900"},
    {"令和7年4月3日", "", "550", "ﾃﾞﾝｷﾀﾞｲ \"4月分\"", "108350"},
    {"2025-04-04", "", "", "記帳のみ", "108350"},
    {"", "", "3300", "ﾀｸｼｰ, 深夜", "105050"},
    {"2025/04/05", "500円", "", "利息", "105550"},
    {"2025/04/06", "", "△200", "戻し", "105350"},
    {"2025/04/07", "", "abc", "読めない金額", "105350"},
    {"2025/04/08", "", "7700", "ｺﾝﾋﾞﾆ ﾄｳｷｮｳ", "97650"},
    {"2025/04/08", "", "880", "未登録の店", "96770"},
    {"合計", "10500", "13530", "", ""},
};

// Joins the cells of kRows into CSV text with CRLF line ends. The same string is encoded as cp932
// and as UTF-8 below, so those two files differ only in their bytes, not in their fields.
QString csv_text() {
    QString out;
    for (const auto& r : kRows) {
        QStringList fields;
        for (const char* f : r) {
            QString s = QString::fromUtf8(f);
            // A field holding a comma or a quote is wrapped in quotes and its inner quotes are
            // doubled: 1,100 becomes "1,100", and ﾃﾞﾝｷﾀﾞｲ "4月分" becomes "ﾃﾞﾝｷﾀﾞｲ ""4月分""". Without
            // this the amount would split in two and push the description and balance one column
            // to the right.
            if (s.contains(u',') || s.contains(u'"')) s = u'"' + s.replace(u'"', QStringLiteral("\"\"")) + u'"';
            fields << s;
        }
        out += fields.join(u',') + QStringLiteral("\r\n");
    }
    return out;
}

// Runs each test under a clock that stands still, because the expected text pins loaded_at to the
// second.
class ImportStoredTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
    }
    void TearDown() override {
        // The global clock points at a member of this fixture, so it is withdrawn before the
        // fixture is destroyed; otherwise later tests would read through a dangling pointer.
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    // Imports the file into a fresh client and returns its stored lines as text.
    QString import(const QString& file, const QString& db_name) {
        // Each call needs a db_name of its own. The queries below read whole tables without a
        // filter, so two imports into one client would mix their lines, and the expected history
        // id of 1 and duplicate count of 0 hold only for a first import.
        const QString db = path(db_name);
        orvane::init_db(db);
        tabrel::TekiyoRuleRepository repo(db);
        {
            // The inner block ends this connection's life before the worker is given the same
            // database.
            auto con = Database::open(db);
            // Each rule lists its keywords as a JSON array, then the direction, debit account,
            // credit account and tax class. A rule names only the counterpart account; the bank's
            // side comes from the pattern below. The rules are stored under pat_sheet_id 0, yet
            // the expected lines show them applied to an import with pattern 1.
            const char* rules[][5] = {
                {"[\"ﾃｽﾄｼｮｳｼﾞ\"]", "nyukin", "", "売上高", "課税売上"},
                {"[\"手数料\"]", "syukin", "支払手数料", "", "課税仕入"},
                {"[\"ﾃﾞﾝｷ\", \"ｶﾞｽ\"]", "both", "水道光熱費", "", "課税仕入"},
                {"[\"ｺﾝﾋﾞﾆ\"]", "syukin", "消耗品費", "", "課税仕入軽"},
                {"[\"利息\"]", "nyukin", "", "受取利息", "非課売上"},
                {"[\"ﾀｸｼｰ\"]", "syukin", "旅費交通費", "", "課税仕入"},
            };
            // The counter serves as both the rule's name and its sort_order, 0 to 5 in the order
            // written above.
            int order = 0;
            for (const auto& r : rules)
                con.execute("INSERT INTO tekiyo_rule (name, pat_sheet_id, enabled, keywords_json, direction,"
                            " kari_kanjo_name, kasi_kanjo_name, zei_kubun, sort_order) VALUES (?, 0, 1, ?, ?, ?, ?, ?, ?)",
                            {QString::number(order), QString::fromUtf8(r[0]), QString::fromUtf8(r[1]),
                             QString::fromUtf8(r[2]), QString::fromUtf8(r[3]), QString::fromUtf8(r[4]), order});
            ++order;
        }
        tabrel::PatternMap pm;
        pm.pattern.id = 1;
        // Columns are mapped by zero-based position, so the header's wording is not what ties a
        // column to its role. The bank account is set on the debit side for deposits and on the
        // credit side for withdrawals. The other side is left unset, so a line that no rule
        // matches, such as 未登録の店, keeps it blank and is stored as unconv.
        pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}, {4, "zandaka"}};
        pm.pattern.nyukin_kari_kanjo = QStringLiteral("普通預金");
        pm.pattern.nyukin_kari_hojo = QStringLiteral("みどり銀行");
        pm.pattern.syukin_kasi_kanjo = QStringLiteral("普通預金");
        pm.pattern.syukin_kasi_hojo = QStringLiteral("みどり銀行");
        tabrel::ImportWorker worker(file, pm, db, 1);
        std::optional<tabrel::ImportResult> result;
        QString error;
        // The lambdas have no context object and run() is called directly, so they execute on this
        // thread during the run, and result or error is already set when it returns.
        QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const tabrel::ImportResult& r) { result = r; });
        QObject::connect(&worker, &tabrel::ImportWorker::error, [&](const QString& e) { error = e; });
        worker.run();
        EXPECT_TRUE(result) << error.toStdString();
        // EXPECT_TRUE does not stop the function, so this return keeps the empty optional from
        // being dereferenced. The caller's comparison then fails on the empty text as well.
        if (!result) return {};
        tabrel::ImportSaver(db).save(*result, 1);

        auto con = Database::open(db);
        QStringList out;
        // The digest is stored here as its length only, since it differs between file forms. The
        // counts must read 6|0|2|0|8: six ok, no duplicates, two unconverted, no errors, eight in
        // total. The total matches the stored lines, not the eleven rows under the header.
        for (const auto& r : con.query("SELECT filename, filesize, length(sha256) AS h, loaded_at, ok_count, dup_count,"
                                       " unconv_count, err_count, total_rows FROM rawdata_file_hist"))
            out << QStringList{r["filename"].toString(), r["filesize"].toString(), r["h"].toString(),
                               r["loaded_at"].toString(), r["ok_count"].toString(), r["dup_count"].toString(),
                               r["unconv_count"].toString(), r["err_count"].toString(), r["total_rows"].toString()}
                       .join('|');
        // The column order here is the field order of kLines. raw_row_index counts the header as
        // 0, and rows 4 (no amount), 8 (abc) and 11 (the total) leave no line. Row 5 has no date
        // and takes 2025/04/04 from row 4, although row 4 itself is not stored. The typeof columns
        // are needed because a NULL and an empty string both print as nothing, and 10000 may print
        // alike as integer or real.
        auto st = con.prepare(
            "SELECT rawdata_hist_id, pat_sheet_id, raw_row_index, compound_rule_id, compound_line_no, shi_date,"
            " kari_kanjo_name, kari_hojo_name, kasi_kanjo_name, kasi_hojo_name, kari_zei_kubun, kasi_zei_kubun,"
            " kingaku, typeof(kingaku), tekiyo, tekiyo2, tekiyo3, sha256, status, output_flg,"
            " created_at = updated_at AND length(created_at) = 19, typeof(tekiyo2)"
            " FROM conv_shiwake ORDER BY id");
        while (st.step()) {
            QStringList cells;
            for (int i = 0; i < st.column_count(); ++i) cells << st.value(i).toString();
            out << cells.join('|');
        }
        return out.join('\n');
    }

    orvane::test::FixedClock clock_;
};

// The file's record (its name and size come first) and the lines. The
// tax stands on the counterpart of the bank account only.
const char* const kLines =
    "1|1|1|0|0|2025/04/01|普通預金|みどり銀行|売上高||対象外|課税売上|10000|real|ﾌﾘｺﾐ ｶ)ﾃｽﾄｼｮｳｼﾞ ｻﾏ||||ok|0|1|text\n"
    "1|1|2|0|0|2025/04/02|支払手数料||普通預金|みどり銀行|課税仕入|対象外|1100|real|振込手数料||||ok|0|1|text\n"
    "1|1|3|0|0|2025/04/03|水道光熱費||普通預金|みどり銀行|課税仕入|対象外|550|real|ﾃﾞﾝｷﾀﾞｲ \"4月分\"||||ok|0|1|text\n"
    "1|1|5|0|0|2025/04/04|旅費交通費||普通預金|みどり銀行|課税仕入|対象外|3300|real|ﾀｸｼｰ, 深夜||||ok|0|1|text\n"
    // 500円 and △200 are amounts as banks write them; the △ of a withdrawal
    // column that holds both signs is a reversal.
    "1|1|6|0|0|2025/04/05|普通預金|みどり銀行|受取利息||対象外|非課売上|500|real|利息||||ok|0|1|text\n"
    "1|1|7|0|0|2025/04/06|普通預金|みどり銀行|||対象外|対象外|200|real|戻し||||unconv|0|1|text\n"
    "1|1|9|0|0|2025/04/08|消耗品費||普通預金|みどり銀行|課税仕入軽|対象外|7700|real|ｺﾝﾋﾞﾆ ﾄｳｷｮｳ||||ok|0|1|text\n"
    "1|1|10|0|0|2025/04/08|||普通預金|みどり銀行|対象外|対象外|880|real|未登録の店||||unconv|0|1|text";

TEST_F(ImportStoredTest, OneStatementStoresTheSameLinesFromEveryFileForm) {
    // Only the name and size are taken from the file at hand; everything after them must be
    // identical for all forms.
    auto expected = [](const QString& file) {
        return QStringLiteral("%1|%2|64|2025/06/01 10:00:00|6|0|2|0|8\n")
                   .arg(QFileInfo(file).fileName())
                   .arg(QFileInfo(file).size()) +
               QString::fromUtf8(kLines);
    };
    const QString cp932 = write_file("a/みどり.csv", orvane::cp932::encode(csv_text()));
    EXPECT_EQ(import(cp932, "a.db"), expected(cp932));
    // The same rows in UTF-8 with a byte-order mark.
    const QString utf8 = write_file("b/みどり.csv", "\xEF\xBB\xBF" + csv_text().toUtf8());
    EXPECT_EQ(import(utf8, "b.db"), expected(utf8));
#ifdef ORVANE_HAVE_XLSXWRITER
    // And as a workbook: plain amounts as numbers, everything else as text.
    const QString xlsx = path("みどり.xlsx");
    lxw_workbook* wb = workbook_new(xlsx.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "みどり");
    int r = 0;
    for (const auto& row : kRows) {
        for (int c = 0; c < 5; ++c) {
            bool number = false;
            const double v = QString::fromUtf8(row[c]).toDouble(&number);
            if (number && c > 0) worksheet_write_number(ws, r, c, v, nullptr);
            else if (*row[c]) worksheet_write_string(ws, r, c, row[c], nullptr);
        }
        ++r;
    }
    // Closing the workbook is what writes the file, so it has to come before the import and before
    // expected() reads the size.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    EXPECT_EQ(import(xlsx, "c.db"), expected(xlsx));
#endif
}

}  // namespace
