// The converted view's load: which stored lines it lists, what the note of
// lines outside the date range counts, and the day its period is chosen by.
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/workspace/shiwake_editor.h"
#include "tests/support/test_env.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

using orvane::sql::Database;
using namespace tabrel;

namespace {

// The defaults describe an open converted line: status ok and not written out. A case therefore
// spells out only what differs, often just the date.
struct Stored {
    const char* date;
    const char* kari = "";
    const char* kasi = "";
    const char* status = "ok";
    int flg = 0;
};

class EditorLoadTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        orvane::init_db(db()).close();
    }
    void TearDown() override {
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }
    QString db() const { return path("client.db"); }
    // The id is asked of the same handle that made the insert, since SQLite keeps the last row id
    // per connection.
    qint64 add(const Stored& s) {
        Database d = Database::open(db());
        d.execute("INSERT INTO conv_shiwake(rawdata_hist_id, status, kingaku, kari_kanjo_name, kasi_kanjo_name,"
                  " shi_date, output_flg) VALUES(1, ?, 1000, ?, ?, ?, ?)",
                  {s.status, s.kari, s.kasi, s.date, s.flg});
        return d.last_insert_id();
    }
    static QList<qint64> ids(const ShiwakaEditorView& v) {
        // Keeps the order in which the view lists the lines, so comparing with it checks the
        // sorting too.
        QList<qint64> out;
        for (const EditorLine& l : v.lines()) out << l.id;
        return out;
    }

    orvane::test::FixedClock clock_;  // 2025-06-01
};

// Repeats the view's wording in full, so a change of the text there has to be made here as well.
QString note(qint64 n) { return QStringLiteral("表示期間外の変換済み仕訳: %1 件（日付の範囲を広げて「検索」）").arg(n); }

TEST_F(EditorLoadTest, AccountFilterNarrowsTheListNotTheNoteOfLinesOutsideTheRange) {
    const qint64 in_match = add({"2025/03/01", "消耗品費", "普通預金"});
    const qint64 in_credit = add({"2025/02/01", "", "消耗品費"});
    add({"2025/04/01", "旅費交通費", "普通預金"});       // in the range, another account
    add({"2024/12/31", "旅費交通費"});                   // before the range
    add({"2026/01/01", "会議費"});                       // after it
    add({"2024/11/30", "消耗品費", "", "ok", 1});         // written out
    add({"2024/10/01", "消耗品費", "", "unconv"});       // not converted
    ShiwakaEditorView v(db());
    v.from_date()->setDate(QDate(2025, 1, 1));
    v.to_date()->setDate(QDate(2025, 12, 31));
    v.reload();
    // Three lines fall in 2025. The note counts 2: the converted lines of 2024/12/31 and
    // 2026/01/01. The written-out line and the unconverted one are also outside the range but are
    // left out of the count.
    EXPECT_EQ(v.lines().size(), 3);
    EXPECT_EQ(v.outside_note()->text(), note(2));

    v.kamoku_filter()->setText("消耗");
    v.reload();
    // Part of the name is enough, on the debit or the credit side. The credit match comes first
    // although it was added later, because its date, 2025/02/01, is the earlier one.
    EXPECT_EQ(ids(v), (QList<qint64>{in_credit, in_match}));
    // Neither line outside the range has the filtered account, so a note that followed the filter
    // would have dropped to 0.
    EXPECT_EQ(v.outside_note()->text(), note(2));
    EXPECT_FALSE(v.outside_note()->isHidden());

    // "全て" counts the written-out line outside the range too.
    v.output_filter()->setCurrentIndex(1);
    v.reload();
    EXPECT_EQ(v.lines().size(), 2);
    // The two from before plus the written-out line of 2024/11/30. The account filter is still
    // set, hence only two lines in the list.
    EXPECT_EQ(v.outside_note()->text(), note(3));

    // A range holding every line leaves no note.
    v.from_date()->setDate(QDate(2024, 1, 1));
    v.to_date()->setDate(QDate(2026, 12, 31));
    v.kamoku_filter()->clear();
    v.reload();
    // Seven lines are stored and all lie in this range; the unconverted one is still not listed,
    // which leaves six.
    EXPECT_EQ(v.lines().size(), 6);
    EXPECT_TRUE(v.outside_note()->isHidden());
}

// The newest open line's day, compared as a day whichever of its two shapes
// it is stored in.
TEST_F(EditorLoadTest, PeriodAnchorComparesBothDateShapesAsDays) {
    const QDate today(2025, 6, 1);
    // As text '-' sorts before '/', so "2024/03/01" would beat "2024-05-01" although May is later;
    // the first two cases catch a plain text comparison. Only a four-digit year with two-digit
    // month and day in ordinary digits counts as a day, so "2024/7/1" and full-width digits fall
    // through to today.
    const struct {
        const char* what;
        std::vector<Stored> lines;
        QDate anchor;
    } cases[] = {
        {"dashes after slashes in the text, later as a day", {{"2024/03/01"}, {"2024-05-01"}}, {2024, 5, 1}},
        {"slashes later as a day", {{"2024-12-31"}, {"2025/01/02"}}, {2025, 1, 2}},
        {"a time after the day", {{"2024/02/03 10:00"}, {"2023/12/01"}}, {2024, 2, 3}},
        {"no day of that shape", {{"5月分"}, {"2024/7/1"}, {"２０２４/０１/０１"}}, today},
        {"no converted day: the unconverted lines decide", {{"5月分"}, {"2023-06-07", "", "", "unconv"}}, {2023, 6, 7}},
        {"written-out and trashed lines do not count",
         {{"2024/08/01", "", "", "ok", 1}, {"2024/09/01", "", "", "trash"}, {"2022/02/02"}},
         {2022, 2, 2}},
    };
    for (const auto& c : cases) {
        // All cases share one database, so lines of the case before would otherwise decide the
        // day.
        Database(Database::open(db())).exec("DELETE FROM conv_shiwake");
        for (const Stored& s : c.lines) add(s);
        EXPECT_EQ(period_anchor(db(), today), c.anchor) << c.what;
    }
    // The folder does not exist, so the database cannot be opened; the answer is then today
    // instead of an exception.
    EXPECT_EQ(period_anchor(path("missing/none.db"), today), today);
}

}  // namespace
