// Lines of an import deleted in the views before they were ever written give
// their duplicate keys back: the same statement imported again brings them in
// as new. Lines written, or in the trash, keep theirs and come back 「重複」.
#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/excel_import_pattern.h"
#include "orvane/tabrel/excel_importer_worker.h"
#include "orvane/workspace/history_views.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "orvane/workspace/shiwake_editor.h"
#include "orvane/workspace/unconv_list_view.h"
#include "tests/support/test_env.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <functional>
#include <gtest/gtest.h>

using orvane::sql::Database;

namespace tabrel {
// Hands out the context menu without popping it up, since an open menu would wait for a user. The
// caller owns the menu and deletes it.
class UnconvListViewTestAccess {
public:
    static QMenu* menu(UnconvListView& v) { return v._build_context_menu(); }
};
}  // namespace tabrel

namespace {

// Runs the real chain of pattern, import worker and saver on one database, lets a test delete
// lines through a view, then imports the same statement again and reads the duplicate count. db_
// may be pointed at another file between runs, because each helper opens it anew.
class DeletedLinesKeysTest : public orvane::test::TestEnv {
public:
    void SetUp() override {
        TestEnv::SetUp();
        orvane::set_clock(&clock_);
        db_ = path("client.db");
        orvane::init_db(db_).close();
    }
    void TearDown() override {
        // set_clock keeps a pointer to a member of this fixture, so it must be cleared before the
        // fixture is destroyed.
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    // Withdrawals are booked (雑費), deposits left unconverted.
    qint64 pattern() {
        tabrel::ImportPattern p;
        p.name = QStringLiteral("みどり銀行");
        // The keys are the column positions in the statement: date, deposit, withdrawal,
        // description. Withdrawals get both a debit and a credit account below, while deposits get
        // only the debit side; that missing credit account is what leaves them unconverted.
        p.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
        p.nyukin_kari_kanjo = QStringLiteral("普通預金");
        p.syukin_kasi_kanjo = QStringLiteral("普通預金");
        p.syukin_kari_kanjo = QStringLiteral("雑費");
        return tabrel::PatternRepository(db_).save(p);
    }
    // Reads the pattern back from the database, so the import works with what was stored, id
    // included. An unknown id fails the test and yields an empty pattern.
    tabrel::ImportPattern stored(qint64 pat) {
        for (const tabrel::ImportPattern& p : tabrel::PatternRepository(db_).load_all())
            if (p.id == pat) return p;
        ADD_FAILURE() << "no pattern " << pat;
        return {};
    }

    // `rows` withdrawals, each of its own description, instead of the four lines.
    QString statement() const {
        if (rows_ > 0) {
            QByteArray text = orvane::cp932::encode("日付,入金,出金,摘要\n");
            // Days run from 1 to 28 and start over, so each date exists in April. Amount and
            // number grow with i and keep the rows apart: i = 0 gives day 1 and 100, i = 28 gives
            // day 1 again but 128. No row is thus a duplicate of another in the same file.
            for (int i = 0; i < rows_; ++i)
                text += QStringLiteral("2025/04/%1,,%2,ﾃｽｳﾘｮｳ %3\n").arg(1 + i % 28).arg(100 + i).arg(i).toLatin1();
            return write_file("4月.csv", text);
        }
        // Two withdrawals (1234 and 800) and two deposits (5000 and 7000), so an import stores two
        // converted and two unconverted lines. The expected duplicate counts of the cases rest on
        // this split.
        return write_file("4月.csv", orvane::cp932::encode("日付,入金,出金,摘要\n"
                                                          "2025/04/01,,1234,ﾃｽｳﾘｮｳ\n"
                                                          "2025/04/02,5000,,ﾌﾘｺﾐ ﾀﾅｶ\n"
                                                          "2025/04/03,,800,ｺﾋﾟｰﾀﾞｲ\n"
                                                          "2025/04/04,7000,,ﾌﾘｺﾐ ｽｽﾞｷ\n"));
    }

    // Runs the import of the file and stores it whole; returns the run's duplicates.
    int import(qint64 pat, bool store = true) {
        const tabrel::ImportPattern p = stored(pat);
        tabrel::ImportWorker worker(statement(), tabrel::to_pattern_map(p), db_, pat);
        // Stays empty if the worker never reports a finish, which tells a failed run from one with
        // 0 duplicates.
        std::optional<tabrel::ImportResult> result;
        QObject::connect(&worker, &tabrel::ImportWorker::finished, [&](const tabrel::ImportResult& r) { result = r; });
        // Called directly, not on a thread, so the result is there when it returns.
        worker.run();
        EXPECT_TRUE(result.has_value());
        // -1 can match no expected count, so the caller's check fails as well.
        if (!result) return -1;
        // With store false the run only counts duplicates and leaves the database as it is.
        if (store) {
            tabrel::keep_duplicates(*result);
            tabrel::ImportSaver(db_).save(*result, pat);
        }
        return result->dup_count;
    }

    // The condition is pasted into the SQL as it stands, so pass only fixed text; "1" counts every
    // line.
    int count(const QString& where) {
        return Database::open(db_).scalar("SELECT COUNT(*) FROM conv_shiwake WHERE " + where).toInt();
    }

    template <typename W>
    static QPushButton* button(W& w, const QString& text) {
        // Compares the whole label, icon included, and gives nullptr if no button has it. A label
        // changed in a view must be changed in these tests too.
        for (QPushButton* b : w.template findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    QString db_;
    // 0 selects the fixed four-line statement; a positive number selects that many generated
    // withdrawals.
    int rows_ = 0;
    orvane::test::FixedClock clock_;
};

TEST_F(DeletedLinesKeysTest, LinesDeletedUnwrittenComeInAgainAndOthersStayDuplicates) {
    struct Case {
        const char* name;
        std::function<void(DeletedLinesKeysTest&)> act;
        int dups;  // of the four lines, when the same file comes again
    };
    // Each expected number is the four lines less those whose keys were given back. In the first
    // case the two unconverted lines are deleted, so only the two converted ones are still known
    // and the result is 2.
    const std::vector<Case> cases = {
        {"unconverted list, every line deleted",
         [this](DeletedLinesKeysTest&) {
             // The answer is set before the click because click() runs the whole deletion, its
             // question included, before it returns.
             prompts.answer(true);
             tabrel::UnconvListView v(db_, nullptr, 0);
             button(v, "🗑 全件削除")->click();
             EXPECT_EQ(count("status = 'unconv'"), 0);
         },
         2},
        {"unconverted list, chosen lines deleted for good",
         [this](DeletedLinesKeysTest&) {
             prompts.answer(true);
             tabrel::UnconvListView v(db_, nullptr, 0);
             // The menu is built for the current selection, so the lines are selected first.
             v.grid()->selectAll();
             QMenu* menu = tabrel::UnconvListViewTestAccess::menu(v);
             ASSERT_NE(menu, nullptr);
             // Only the start of the label is compared, so text that follows it does not matter
             // here.
             for (QAction* a : menu->actions())
                 if (a->text().startsWith("完全削除")) a->trigger();
             delete menu;
             EXPECT_EQ(count("status = 'unconv'"), 0);
         },
         2},
        {"converted journal, every shown line deleted",
         [this](DeletedLinesKeysTest&) {
             prompts.answer(true);
             tabrel::ShiwakaEditorView v(db_);
             button(v, "🗑 全件削除")->click();
             EXPECT_EQ(count("status = 'ok'"), 0);
         },
         2},
        {"import history, the import deleted",
         [this](DeletedLinesKeysTest&) {
             prompts.answer(true);
             tabrel::_ImportHistView v(db_);
             v.grid()->selectAll();
             v.delete_button()->click();
             EXPECT_EQ(count("1"), 0);
         },
         0},
        {"lines stored before their keys were kept, deleted",
         [this](DeletedLinesKeysTest&) {
             // Empties the stored keys to imitate older lines. The deletion then has to find out
             // which keys belong to the lines without this column, and the result must be the same
             // 2.
             Database::open(db_).exec("UPDATE conv_shiwake SET dup_key = NULL");
             prompts.answer(true);
             tabrel::UnconvListView v(db_, nullptr, 0);
             button(v, "🗑 全件削除")->click();
         },
         2},
        {"converted lines marked written, then deleted",
         [this](DeletedLinesKeysTest&) {
             // Marks the two converted lines as written. They can still be deleted, but their keys
             // must stay, so all four lines come back as duplicates.
             Database::open(db_).exec("UPDATE conv_shiwake SET output_flg = 1 WHERE status = 'ok'");
             prompts.answer(true);
             tabrel::ShiwakaEditorView v(db_);
             // Written lines are not listed under the default choice; without this and the search
             // the delete button would have nothing to act on.
             v.findChild<QComboBox*>()->setCurrentIndex(1);  // 全て
             button(v, "検索")->click();
             button(v, "🗑 全件削除")->click();
             EXPECT_EQ(count("status = 'ok'"), 0);
         },
         4},
        {"unconverted lines in the trash, their import deleted",
         [this](DeletedLinesKeysTest&) {
             // Deleting the import frees the keys of the two unwritten converted lines, while the
             // two in the trash keep theirs: 2 duplicates.
             Database::open(db_).exec("UPDATE conv_shiwake SET status = 'trash' WHERE status = 'unconv'");
             prompts.answer(true);
             tabrel::_ImportHistView v(db_);
             v.grid()->selectAll();
             v.delete_button()->click();
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A client of its own for each case.
        db_ = path(QStringLiteral("clients/%1.db").arg(c.name));
        // SQLite creates a missing file but not a missing folder.
        QDir().mkpath(path("clients"));
        orvane::init_db(db_).close();
        // Drops messages and answers left by the case before, so each case starts with its own.
        prompts.clear();
        const qint64 pat = pattern();
        // 0 duplicates and four stored lines prove that the case starts from a clean client; the
        // later count would mean nothing otherwise.
        ASSERT_EQ(import(pat), 0);
        ASSERT_EQ(count("1"), 4);
        c.act(*this);
        EXPECT_EQ(import(pat, false), c.dups);
    }
}

// Deleting the lines of one import in many chunks of ids reads, sorts and
// writes that import's keys once, not once per chunk: the work grows with the
// lines. Every key still comes back.
TEST_F(DeletedLinesKeysTest, ManyLinesOfOneImportWriteItsKeysOnce) {
    // The number must stay well above one chunk, or a write per chunk would also give a count of 1
    // and the test would prove nothing.
    rows_ = 1'800;  // four chunks of ids
    const qint64 pat = pattern();
    ASSERT_EQ(import(pat), 0);
    ASSERT_EQ(count("status = 'ok'"), rows_);
    {
        Database d = Database::open(db_);
        // The trigger is stored in the database file, so it also fires for the view's own
        // connection. It adds one for each row updated by a statement that sets line_keys, even if
        // the value stays the same.
        d.exec("CREATE TABLE key_writes(n INTEGER); INSERT INTO key_writes VALUES(0);"
               " CREATE TRIGGER count_key_writes AFTER UPDATE OF line_keys ON rawdata_data_digest"
               " BEGIN UPDATE key_writes SET n = n + 1; END;");
    }
    prompts.answer(true);
    {
        tabrel::ShiwakaEditorView v(db_);
        // The button deletes the lines shown, so the view has to list all 1800 for the test to
        // cover several chunks.
        ASSERT_EQ(v.lines().size(), rows_);
        button(v, "🗑 全件削除")->click();
    }
    EXPECT_EQ(count("1"), 0);
    EXPECT_EQ(Database::open(db_).scalar("SELECT n FROM key_writes").toInt(), 1);
    // 0 duplicates: writing the keys once must still give back those of every chunk, not just of
    // the last.
    EXPECT_EQ(import(pat, false), 0);
}

}  // namespace
