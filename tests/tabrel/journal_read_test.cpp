// The one pass over a client's journal against the queries each view ran on
// its own before, over generated journals: every part takes exactly the lines
// (and in the order) those queries gave, NULLs and odd dates included.
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/journal_read.h"
#include "tests/support/test_env.h"

#include <QMap>
#include <QSet>
#include <gtest/gtest.h>

#include <random>

using orvane::sql::Database;
using namespace tabrel;

namespace {

// Checks read_journal() against plain SQL over the same file. generate() fills client.db from a
// seed, ids() and anchor_by_sql() run the reference queries, and the tests compare their answers
// with the lists, groups and counts in the JournalRead. The three helpers each open a connection
// of their own, so the reference sees only what generate() has committed.
class JournalReadTest : public orvane::test::TestEnv {
protected:
    QString db() const { return path("client.db"); }

    // Lines of every kind a journal can hold, NULLs where the table allows them.
    void generate(unsigned seed, int lines) {
        orvane::init_db(db()).close();
        // A seed gives the same journal on every run: mt19937 is fixed by the standard, and the
        // braces below evaluate their pick() calls from left to right. The seed in a failure's
        // trace is therefore enough to repeat it.
        std::mt19937 rng(seed);
        // A value listed twice is drawn twice as often: "ok" fills two of six places, so about a
        // third of the lines are converted. The result is a copy, since the list passed in is gone
        // after the call.
        auto pick = [&rng](const QVariantList& from) { return from[int(rng() % unsigned(from.size()))]; };
        const QVariant null;
        Database con = Database::open(db());
        orvane::sql::Transaction tx(con);
        for (int i = 0; i < lines; ++i) {
            con.execute("INSERT INTO conv_shiwake(rawdata_hist_id, status, output_flg, compound_rule_id, compound_line_no,"
                        " shi_date, kari_kanjo_name, kasi_kanjo_name, kingaku, tekiyo) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {pick({1, 2, 3}), pick({"ok", "ok", "unconv", "unconv", "trash", null}), pick({0, 0, 1, null}),
                         pick({0, 0, null, 7, -1, -2}), pick({0, 1, 2, 2, null}),
                         pick({"2025/03/01", "2025-04-02", "2024/12/31", "2025/12/31 ", "5月分", "2025/13/45", "",
                               "２０２５/01/01"}),
                         pick({"消耗品費", "普通預金", "", null, "ｼｮｳﾓｳ費"}), pick({"普通預金", "消耗品費", "", null}),
                         pick({1000, 0, null, 12.5}), QString("摘要%1").arg(i)});
        }
        tx.commit();
    }

    // Keeps the rows in the order the query gives them, so a caller that compares lists needs an
    // ORDER BY and one that compares sets does not. The query has to name its column id.
    QList<qint64> ids(const QString& sql, const QVariantList& params = {}) {
        QList<qint64> out;
        Database con = Database::open(db());
        for (const QVariantMap& m : con.query(sql, params)) out << m.value("id").toLongLong();
        return out;
    }
};

// The anchor as the view's own reading found it: the newest date of the shape
// yyyy/mm/dd (or with '-') among converted lines not written out, else among
// unconverted ones.
QDate anchor_by_sql(const QString& db) {
    // '-' becomes '/' before MAX so that text order is date order. The GLOB checks the shape only:
    // "2025/13/45" passes and beats "2025/12/31" as text.
    Database con = Database::open(db);
    for (const char* status : {"ok", "unconv"}) {
        const QString d = con.scalar("SELECT MAX(replace(substr(shi_date, 1, 10), '-', '/')) FROM conv_shiwake"
                                     " WHERE status = ? AND COALESCE(output_flg, 0) = 0"
                                     " AND shi_date GLOB '[0-9][0-9][0-9][0-9][/-][0-9][0-9][/-][0-9][0-9]*'"
                                     " AND substr(shi_date, 5, 1) = substr(shi_date, 8, 1)",
                                     {QString(status)})
                                .toString();
        // A status with no matching line gives an empty string, and "2025/13/45" no calendar day.
        // Both are invalid here and send the loop on to "unconv", then to the null date.
        const QDate day = QDate::fromString(d, "yyyy/MM/dd");
        if (day.isValid()) return day;
    }
    return {};
}

TEST_F(JournalReadTest, EveryPartTakesWhatItsOwnQueryGave) {
    constexpr unsigned kAll = JournalRead::Anchor | JournalRead::Converted | JournalRead::Single |
                              JournalRead::Entries | JournalRead::OpenByImport | JournalRead::Counts |
                              JournalRead::Trash;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // generate() adds to whatever the file holds, so each seed needs the previous journal
        // gone.
        QFile::remove(db());
        generate(seed, 400);
        // The filter narrows the Converted part alone. The reference queries of the other parts
        // ignore it, so they also show that an account or written setting does not leak into them.
        for (const ConvertedFilter& f : {ConvertedFilter{0, ""}, ConvertedFilter{1, ""}, ConvertedFilter{2, ""},
                                         ConvertedFilter{0, "消耗"}, ConvertedFilter{1, "ｼｮｳ"}}) {
            SCOPED_TRACE(testing::Message() << "written " << f.written << " account " << f.account.toStdString());
            // Each part alone and all at once read the same.
            for (unsigned parts : {kAll, unsigned(JournalRead::Converted), unsigned(JournalRead::Single | JournalRead::Entries),
                                   unsigned(JournalRead::Trash)}) {
                const JournalRead r = read_journal(db(), parts, f);
                EXPECT_EQ(r.failed, 0u);
                if (r.has(JournalRead::Converted)) {
                    // 0 takes lines not yet written out, with a NULL flag counted as 0; 2 takes
                    // only those with flag 1; 1 sets no condition.
                    const QString written = f.written == 0   ? " AND COALESCE(output_flg, 0) = 0"
                                            : f.written == 2 ? " AND output_flg = 1"
                                                             : "";
                    const QString like = "%" + f.account + "%";
                    // A set, because the order of the converted lines is not part of this check.
                    QSet<qint64> got;
                    for (const EditorLine& l : r.converted) got << l.id;
                    const QList<qint64> want =
                        f.account.isEmpty()
                            ? ids("SELECT id FROM conv_shiwake WHERE status = 'ok'" + written)
                            : ids("SELECT id FROM conv_shiwake WHERE status = 'ok'" + written +
                                      " AND (kari_kanjo_name LIKE ? OR kasi_kanjo_name LIKE ?)",
                                  {like, like});
                    EXPECT_EQ(got, QSet<qint64>(want.begin(), want.end()));
                    const QList<qint64> all = ids("SELECT id FROM conv_shiwake WHERE status = 'ok'" + written);
                    // Lines that the account filter drops must be counted in other_dates, not
                    // lost. If 100 lines pass the written filter and 40 match the account,
                    // other_dates has to hold 60. With no account it has to be empty.
                    EXPECT_EQ(r.converted.size() + r.other_dates.size(), all.size());
                }
                if (r.has(JournalRead::Single)) {
                    QList<qint64> got;
                    for (const UnconvRecord& l : r.single) got << l.id;
                    // Compared as lists, so order counts. shi_date sorts as raw text: "" comes
                    // first, and "2025-04-02" comes before "2025/03/01" because '-' sorts below
                    // '/'. Lines with the same text go by id.
                    EXPECT_EQ(got, ids("SELECT id FROM conv_shiwake WHERE status = 'unconv'"
                                       " AND (compound_rule_id = 0 OR compound_rule_id IS NULL) ORDER BY shi_date, id"));
                }
                if (r.has(JournalRead::Trash)) {
                    QList<qint64> got;
                    for (const UnconvRecord& l : r.trash) got << l.id;
                    EXPECT_EQ(got, ids("SELECT id FROM conv_shiwake WHERE status = 'trash' ORDER BY shi_date, id"));
                }
                if (r.has(JournalRead::Entries)) {
                    // Grouped by import and rule id together, since the same negative id turns up
                    // in several imports. The order inside a group is checked, the order between
                    // groups is not.
                    QMap<QPair<qint64, qint64>, QList<qint64>> got, want;
                    for (const EntryLine& e : r.entries) got[{e.line.rawdata_hist_id, e.line.compound_rule_id}] << e.line.id;
                    Database con = Database::open(db());
                    // A group counts only if it has an unconverted line whose number is not 0. A
                    // NULL number does not qualify, as NULL != 0 is not true in SQL.
                    for (const QVariantMap& p :
                         con.query("SELECT DISTINCT rawdata_hist_id, compound_rule_id FROM conv_shiwake"
                                   " WHERE compound_rule_id < 0 AND status = 'unconv' AND compound_line_no != 0")) {
                        const QPair<qint64, qint64> key{p.value("rawdata_hist_id").toLongLong(),
                                                        p.value("compound_rule_id").toLongLong()};
                        want[key] = ids("SELECT id FROM conv_shiwake WHERE rawdata_hist_id = ? AND compound_rule_id = ?"
                                        " AND (status = 'unconv' OR compound_line_no = 0) ORDER BY compound_line_no, id",
                                        {key.first, key.second});
                    }
                    EXPECT_EQ(got, want);
                }
                if (r.has(JournalRead::OpenByImport)) {
                    QHash<qint64, qint64> want;
                    Database con = Database::open(db());
                    for (const QVariantMap& m : con.query("SELECT rawdata_hist_id AS h, COUNT(*) AS n FROM conv_shiwake"
                                                          " WHERE status = 'unconv' GROUP BY rawdata_hist_id"))
                        want.insert(m.value("h").toLongLong(), m.value("n").toLongLong());
                    // An import without unconverted lines must have no key at all; an entry of 0
                    // would make the hashes differ.
                    EXPECT_EQ(r.open_by_import, want);
                }
                if (r.has(JournalRead::Counts)) {
                    // Written-out lines count too, whatever f.written says. Trashed lines and
                    // those with a NULL status are in neither count.
                    EXPECT_EQ(r.n_converted, ids("SELECT id FROM conv_shiwake WHERE status = 'ok'").size());
                    EXPECT_EQ(r.n_unconverted, ids("SELECT id FROM conv_shiwake WHERE status = 'unconv'").size());
                }
                if (r.has(JournalRead::Anchor)) EXPECT_EQ(r.newest_open, anchor_by_sql(db()));
            }
        }
    }
}

TEST_F(JournalReadTest, AJournalThatCannotBeReadFailsEveryPartAsked) {
    {
        // The file opens as a database but has no conv_shiwake, so it is the query that fails. The
        // block closes this connection before the read.
        Database con = Database::open(db());
        con.exec("CREATE TABLE other(x)");
    }
    const JournalRead r = read_journal(db(), JournalRead::Converted | JournalRead::Single);
    // failed carries one bit for each part asked for, and no bit of a part that was not.
    EXPECT_EQ(r.failed, unsigned(JournalRead::Converted | JournalRead::Single));
    EXPECT_FALSE(r.ok(JournalRead::Converted));
    EXPECT_TRUE(r.converted.isEmpty() && r.single.isEmpty());
    // Without a newest open date the anchor is the fallback day passed in.
    EXPECT_EQ(period_anchor(r, QDate(2025, 6, 1)), QDate(2025, 6, 1));
}

}  // namespace
