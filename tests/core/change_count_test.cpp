// Saves from a screen that loaded rows some time ago, on each counted table:
// stored only while every row still carries the count it was loaded with;
// a row changed or gone since makes the whole save refused, nothing of it
// stored, with the text saying which.
#include "orvane/core/change_count.h"
#include "orvane/core/db.h"
#include "orvane/core/export_unit.h"
#include "orvane/platform/sqlite_db.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

class ChangeCountTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("client.db");
        init_db(db).close();
    }
    QString db;
};

// Each counted table with the kind of export that claims its rows.
const struct Store {
    const char* table;
    const char* kind;
    const char* noun;
} kStores[] = {
    {"receipt", export_kind::RECEIPT, "領収書"},
    {"bank_statement", export_kind::PASSBOOK, "明細"},
    {"cc_statement", export_kind::CARD, "明細"},
    {"salary_statement", export_kind::PAYROLL, "給与明細"},
    {"invoice", export_kind::INVOICE, "請求書"},
    {"conv_shiwake", export_kind::PACKAGE, "仕訳"},
};

qint64 add_row(sql::Database& con, const char* table) {
    const QString t = QString::fromLatin1(table);
    if (t == "conv_shiwake")
        con.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kingaku) VALUES (1, '2025/04/01', 100)");
    else
        con.exec(QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(t));
    return con.scalar("SELECT last_insert_rowid()").toLongLong();
}

const QString kBump = QString::fromLatin1(change_count::BUMP);

// What another screen (or PC) does to a row after this one loaded it.
enum class Since { Nothing, Changed, Gone };

TEST_F(ChangeCountTest, ASaveIsStoredOnlyOverRowsUnchangedSinceTheyWereLoaded) {
    const struct {
        const char* name;
        Since since;
        bool stored;
        int changed, gone;
        const char* text_head;  // %1: the table's noun
    } cases[] = {
        {"unchanged", Since::Nothing, true, 0, 0, ""},
        {"changed elsewhere", Since::Changed, false, 1, 0,
         "この%1は、この画面で開いた後に別の画面（別のPCを含む）で変更または書き出しされています。"},
        {"gone", Since::Gone, false, 0, 1,
         "この%1は、この画面で開いた後に別の画面（別のPCを含む）で削除されたか、弥生CSVに書き出されて一覧から外れています。"},
    };
    for (const Store& s : kStores) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(s.table) + ", " + c.name);
            sql::Database con = sql::Database::open(db);
            const qint64 id = add_row(con, s.table);
            const QString table = QString::fromLatin1(s.table);
            // The screen loads the row, then its count moves on once with a write of its own.
            con.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, kBump), {id});
            const qint64 loaded = change_count::current(con, s.table, id);
            EXPECT_EQ(loaded, 1);
            if (c.since == Since::Changed)
                con.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, kBump), {id});
            if (c.since == Since::Gone) con.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(table), {id});
            const qint64 before = change_count::current(con, s.table, id);

            // The save writes the row and one more of the same table: all or nothing.
            qint64 extra = 0;
            const auto save = [&] {
                change_count::screen_write(con, s.table, s.kind, {{id, loaded}}, [&](sql::Database& c2) {
                    c2.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, kBump), {id});
                    extra = add_row(c2, s.table);
                });
            };
            const int rows_before = con.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
            if (c.stored) {
                EXPECT_NO_THROW(save());
                EXPECT_EQ(change_count::current(con, s.table, id), loaded + 1);
                EXPECT_GT(extra, 0);
                EXPECT_EQ(con.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(), rows_before + 1);
            } else {
                try {
                    save();
                    ADD_FAILURE() << "stored over a row another screen changed or removed";
                } catch (const StaleEdit& e) {
                    EXPECT_EQ(e.changed, c.changed);
                    EXPECT_EQ(e.gone, c.gone);
                    EXPECT_EQ(e.text, QString::fromUtf8(c.text_head).arg(QString::fromUtf8(s.noun)) +
                                          "\nこの画面での変更は保存していません。最新の内容を読み込み直しました。");
                }
                EXPECT_EQ(extra, 0) << "nothing of the save is run";
                EXPECT_EQ(change_count::current(con, s.table, id), before);
                EXPECT_EQ(con.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt(), rows_before);
            }
            // The connection is left outside any transaction either way.
            EXPECT_NO_THROW(con.exec("BEGIN IMMEDIATE; COMMIT"));
        }
    }
}

// A save of several rows is refused whole when one of them moved on, and the
// text counts the rows changed and gone among those selected.
TEST_F(ChangeCountTest, ASaveOfSeveralRowsCountsTheChangedAndTheGoneAndStoresNone) {
    for (const Store& s : kStores) {
        SCOPED_TRACE(s.table);
        sql::Database con = sql::Database::open(db);
        const QString table = QString::fromLatin1(s.table);
        QList<change_count::Loaded> loaded;
        for (int i = 0; i < 4; ++i) {
            const qint64 id = add_row(con, s.table);
            loaded << change_count::Loaded{id, change_count::current(con, s.table, id)};
        }
        con.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, kBump), {loaded[1].id});
        con.execute(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, kBump), {loaded[2].id});
        con.execute(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(table), {loaded[3].id});
        bool wrote = false;
        try {
            change_count::screen_write(con, s.table, s.kind, loaded, [&](sql::Database&) { wrote = true; });
            ADD_FAILURE() << "stored over rows another screen changed or removed";
        } catch (const StaleEdit& e) {
            EXPECT_EQ(e.changed, 2);
            EXPECT_EQ(e.gone, 1);
            const QString noun = QString::fromUtf8(s.noun);
            EXPECT_EQ(e.text, QStringLiteral("選択した%1 4件のうち、2件は別の画面（別のPCを含む）で変更または書き出しされています。"
                                             "1件は別の画面（別のPCを含む）で削除されたか、弥生CSVに書き出されて一覧から外れています"
                                             "（この画面で開いた後の変更です）。\nどの%1も保存していません。"
                                             "最新の内容を読み込み直しました。")
                                  .arg(noun));
        }
        EXPECT_FALSE(wrote);
        // Only the rows still as loaded: stored.
        EXPECT_NO_THROW(change_count::expect(con, s.table, loaded.mid(0, 1)));
        EXPECT_NO_THROW(change_count::expect(con, s.table, {}));
    }
    // A table without a count never reaches the SQL text.
    sql::Database con = sql::Database::open(db);
    EXPECT_THROW(change_count::expect(con, "receipt; DROP TABLE receipt", 1, 0), std::invalid_argument);
    EXPECT_THROW(change_count::current(con, "mst_kamoku", 1), std::invalid_argument);
}

}  // namespace
