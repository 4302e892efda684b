// Two imports of one statement meeting on one client file, and an import
// meeting a client file that another writer holds.
#include "orvane/workspace/excel_importer_dialog.h"

#include "orvane/core/db.h"
#include "orvane/platform/clock.h"
#include "orvane/platform/cp932.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/tekiyo_rule.h"
#include "tests/support/test_env.h"

#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <random>

using orvane::sql::Database;
using tabrel::BulkImportDialog;
using tabrel::ImportResult;
using tabrel::PatternMap;

namespace {

PatternMap bank() {
    PatternMap pm;
    pm.pattern.id = 4;
    pm.pattern.name = "みどり銀行";
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    pm.pattern.nyukin_kari_kanjo = "普通預金";
    pm.pattern.syukin_kasi_kanjo = "普通預金";
    pm.pattern.syukin_kari_kanjo = "雑費";
    return pm;
}

// Withdrawals i of `from` ≤ i < `to`, each its own row; `head` the header row.
QByteArray statement(int from, int to, const char* head = "日付,入金,出金,摘要") {
    QString text = QString::fromUtf8(head) + u'\n';
    for (int i = from; i < to; ++i) text += QStringLiteral("2025/04/%1,,%2,ﾃｽｳﾘｮｳ%3\n").arg(1 + i % 28).arg(100 + i).arg(i);
    return orvane::cp932::encode(text);
}

qint64 count(const QString& db, const char* table) {
    auto con = Database::open(db);
    if (!con.has_table(table)) return 0;
    return con.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table))).toLongLong();
}

class ImportAtOnceTest : public orvane::test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db_ = path("client.db");
        orvane::init_db(db_);
        orvane::set_clock(&clock_);
    }
    void TearDown() override {
        tabrel::set_client_wait_clock(nullptr);
        orvane::set_clock(nullptr);
        TestEnv::TearDown();
    }

    static bool start_and_wait(BulkImportDialog& dlg) {
        QTest::mouseClick(dlg.start_button(), Qt::LeftButton);
        return QTest::qWaitFor([&] { return !dlg.running() && dlg.start_button()->isEnabled(); }, 60000);
    }
    static bool confirm_and_wait(BulkImportDialog& dlg) {
        QTest::mouseClick(dlg.confirm_button(), Qt::LeftButton);
        return QTest::qWaitFor([&] { return !dlg.running(); }, 60000);
    }

    QString db_;
    orvane::test::FixedClock clock_;
};

// Another import stores the statement between this one's checks and its
// 確定, or at the same instant: the store finds it in its own transaction,
// writes nothing, says so, and the dialog asks its questions again on what
// is stored now.
TEST_F(ImportAtOnceTest, AStoreOvertakenByAnotherImportWritesNothingAndAsksAgain) {
    const struct {
        const char* name;
        QByteArray mine, theirs;  // the reviewing dialog's file and the other's
        bool at_once;             // both confirm in one go (which one wins is open)
        QList<bool> answers;      // to the questions asked again
        bool asks_repeat, asks_dups;
        qint64 lines_after, imports_after;
    } cases[] = {
        {"the same file, not again", statement(0, 30), statement(0, 30), false, {false}, true, false, 30, 1},
        {"the same file, again, duplicates left out", statement(0, 30), statement(0, 30), false, {true, false}, true,
         true, 30, 2},
        {"a download with one more row", statement(0, 31), statement(0, 30, "日付,入金,出金,摘要（照会 5/11）"), false,
         {false}, false, true, 31, 2},
        {"both confirm at once", statement(0, 30), statement(0, 30), true, {false}, true, false, 30, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString db = path(QStringLiteral("c%1.db").arg(++n));
        orvane::init_db(db);
        prompts.clear();
        auto a = std::make_unique<BulkImportDialog>(db, QList<PatternMap>{bank()});
        auto b = std::make_unique<BulkImportDialog>(db, QList<PatternMap>{bank()});
        a->_load_file(write_file(QStringLiteral("%1/4月.csv").arg(n), c.mine));
        b->_load_file(write_file(QStringLiteral("%1/4月(1).csv").arg(n), c.theirs));
        // Both checked and converted before either stores: both are reviewing.
        ASSERT_TRUE(start_and_wait(*a));
        ASSERT_TRUE(start_and_wait(*b));
        ASSERT_TRUE(a->confirm_button()->isEnabled() && b->confirm_button()->isEnabled());
        if (!c.at_once) {
            ASSERT_TRUE(confirm_and_wait(*b));
            ASSERT_EQ(b->result(), QDialog::Accepted);
        }
        for (bool yes : c.answers) prompts.answer(yes);
        qint64 lines_when_told = -1;
        prompts.on_shown = [&](const orvane::test::Shown& s) {
            if (s.kind == u"information") lines_when_told = count(db, "conv_shiwake");
        };
        QTest::mouseClick(a->confirm_button(), Qt::LeftButton);
        if (c.at_once) QTest::mouseClick(b->confirm_button(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !a->running() && !b->running() && prompts.pending() == 0; }, 60000));
        prompts.on_shown = nullptr;
        // The one told is the one still open; with both at once either may win.
        BulkImportDialog* told = a->result() == QDialog::Accepted ? b.get() : a.get();
        EXPECT_NE(told->result(), QDialog::Accepted);
        EXPECT_EQ(a->result() == QDialog::Accepted || b->result() == QDialog::Accepted, true);
        ASSERT_TRUE(prompts.has("information", "別の取込が先に保存しました"));
        EXPECT_EQ(prompts.last("information")->text,
                  c.asks_repeat ? QStringLiteral("この取込を確かめた後に、別の取込（他のPCまたは別の画面）が同じファイルを保存しました。\n"
                                                 "この取込は何も保存していません。もう一度確かめます。")
                                : QStringLiteral("この取込を確かめた後に、別の取込（他のPCまたは別の画面）が同じ明細 30 件を保存しました。\n"
                                                 "この取込は何も保存していません。もう一度確かめます。"));
        EXPECT_EQ(lines_when_told, 30) << "the overtaken store wrote nothing";
        EXPECT_EQ(prompts.has("question", "同じファイルが取込済みです"), c.asks_repeat);
        EXPECT_EQ(prompts.has("question", "重複データが見つかりました"), c.asks_dups);
        if (c.asks_dups) {
            EXPECT_EQ(prompts.last("question")->text, "30件の重複データが見つかりました。\n重複データも取り込みますか？");
            // The questions answered, the run is reviewed again and stored.
            ASSERT_TRUE(told->confirm_button()->isEnabled());
            ASSERT_TRUE(confirm_and_wait(*told));
            EXPECT_EQ(told->result(), QDialog::Accepted);
        } else {
            EXPECT_FALSE(told->import_result().has_value());
            EXPECT_FALSE(told->confirm_button()->isEnabled());
        }
        EXPECT_EQ(count(db, "conv_shiwake"), c.lines_after);
        EXPECT_EQ(count(db, "rawdata_file_hist"), c.imports_after);
    }
}

// The result of one worker run, made on this thread.
ImportResult converted(const QString& file, const QString& db, qint64 repeat_checked_through) {
    std::optional<ImportResult> out;
    QString error;
    tabrel::ImportWorker w(file, bank(), db, 4);
    w.set_repeat_checked_through(repeat_checked_through);
    QObject::connect(&w, &tabrel::ImportWorker::finished, [&](const ImportResult& r) { out = r; });
    QObject::connect(&w, &tabrel::ImportWorker::error, [&](const QString& e) { error = e; });
    w.run();
    EXPECT_TRUE(out) << error.toStdString();
    return out.value_or(ImportResult{});
}

// Two stores of two runs that both saw the client before either stored,
// started together on two connections: whatever the files share, the
// client holds each shared row once. Files that share no row are both
// stored; otherwise one is stored and the other finds it, naming the file
// when its data rows are the same, and the shared rows (as a multiset).
TEST_F(ImportAtOnceTest, TwoStoresStartedTogetherKeepEverySharedRowOnce) {
    std::mt19937 rng(67);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        const QString db = path(QStringLiteral("r%1.db").arg(round));
        orvane::init_db(db);
        // Rows drawn with repeats from a small pool, so that files share some.
        auto draw = [&] {
            QList<int> rows;
            const int k = 1 + int(rng() % 6);
            for (int i = 0; i < k; ++i) rows << int(rng() % 6);
            return rows;
        };
        const QList<int> ra = draw();
        const QList<int> rb = rng() % 4 == 0 ? ra : draw();
        auto file_of = [&](const char* tag, const QList<int>& rows) {
            QString body = QStringLiteral("日付,入金,出金,摘要\n");
            for (int r : rows) body += QStringLiteral("2025/04/%1,,%2,ﾃｽｳﾘｮｳ%3\n").arg(1 + r).arg(100 + r).arg(r);
            return write_file(QStringLiteral("r%1/%2.csv").arg(round).arg(tag), orvane::cp932::encode(body));
        };
        std::map<int, int> in_a, in_b;
        for (int r : ra) ++in_a[r];
        for (int r : rb) ++in_b[r];
        int shared = 0;
        for (const auto& [r, k] : in_a) shared += std::min(k, in_b[r]);

        const ImportResult a = converted(file_of("a", ra), db, 0);
        const ImportResult b = converted(file_of("b", rb), db, 0);
        struct Outcome {
            std::atomic<int> stored{0}, overtaken{0}, failed{0};
            bool file_found = false;
            qint64 lines = 0;
            std::mutex m;
        } out;
        QList<QThread*> threads;
        for (const ImportResult* r : {&a, &b}) {
            auto* thread = new QThread;
            auto* store = new tabrel::ImportStore(db, *r, 4, true);
            store->moveToThread(thread);
            QObject::connect(thread, &QThread::started, store, &tabrel::ImportStore::run);
            QObject::connect(store, &tabrel::ImportStore::stored, store, [&] { ++out.stored; }, Qt::DirectConnection);
            QObject::connect(store, &tabrel::ImportStore::failed, store, [&] { ++out.failed; }, Qt::DirectConnection);
            QObject::connect(
                store, &tabrel::ImportStore::overtaken, store,
                [&](bool file, const tabrel::EarlierImport&, qint64 lines) {
                    std::lock_guard<std::mutex> lock(out.m);
                    out.file_found = file;
                    out.lines = lines;
                    ++out.overtaken;
                },
                Qt::DirectConnection);
            QObject::connect(thread, &QThread::finished, store, &QObject::deleteLater);
            threads << thread;
        }
        for (QThread* t : threads) t->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return out.stored + out.overtaken + out.failed == 2; }, 60000));
        for (QThread* t : threads) {
            t->quit();
            t->wait();
            delete t;
        }
        EXPECT_EQ(out.failed, 0);
        const bool same_rows = ra == rb;
        if (shared == 0 && !same_rows) {
            EXPECT_EQ(out.stored, 2);
            EXPECT_EQ(count(db, "conv_shiwake"), ra.size() + rb.size());
            continue;
        }
        EXPECT_EQ(out.stored, 1);
        EXPECT_EQ(out.overtaken, 1);
        EXPECT_EQ(out.file_found, same_rows);
        EXPECT_EQ(out.lines, shared);
        EXPECT_EQ(count(db, "rawdata_file_hist"), 1);
        const qint64 lines = count(db, "conv_shiwake");
        EXPECT_TRUE(lines == ra.size() || lines == rb.size()) << lines;
    }
}

// A clock for the wait that takes no time: each pause moves it on, and the
// test's own holder of the client file lets go inside a pause once its hold
// has passed.
struct FakeWaitClock : tabrel::ClientWaitClock {
    mutable std::atomic<qint64> now{0};
    std::function<void(qint64)> on_pause;
    qint64 elapsed_ms() const override { return now.load(); }
    void pause(int ms) const override {
        now += ms;
        if (on_pause) on_pause(now.load());
    }
};

// Another connection holds an exclusive transaction on the client while an
// import reads the rules, the earlier imports or the duplicate keys: the
// import waits, saying so with 中止 at hand, and reads them when the holder
// lets go; held past the wait it stops with the reason and stores nothing.
// Never does it go on without them.
TEST_F(ImportAtOnceTest, AStepThatCannotReadTheClientWaitsOrStopsNeverGoesOn) {
    enum Step { Rules, Repeat, Dups };
    const struct {
        const char* name;
        Step step;
        int hold_s;   // the holder lets go once held longer than this
        int stop_at;  // seconds into the wait when 中止 is pressed; 0 never
    } cases[] = {
        {"rules held 10 s", Rules, 10, 0},   {"earlier imports held 20 s", Repeat, 20, 0},
        {"duplicate keys held 20 s", Dups, 20, 0}, {"rules held 60 s", Rules, 60, 0},
        {"earlier imports held 60 s", Repeat, 60, 0}, {"duplicate keys held 60 s", Dups, 60, 0},
        {"中止 while waiting for the rules", Rules, 60, 30},
    };
    const QString waiting = QString::fromUtf8(tabrel::WAITING_FOR_CLIENT_TEXT);
    EXPECT_EQ(waiting, "他のPCが顧客ファイルに書き込み中です… 待っています");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString db = path(QStringLiteral("w%1.db").arg(++n));
        orvane::init_db(db);
        tabrel::TekiyoRule fee;
        fee.name = "手数料";
        fee.keywords = {"ﾃｽｳﾘｮｳ"};
        fee.kari_kanjo_name = "支払手数料";
        fee.pat_sheet_id = 4;
        tabrel::TekiyoRuleRepository(db).save(fee);
        // Stored before: the file itself for the repeat check, rows of it
        // in another file for the duplicate check.
        const QString file = write_file(QStringLiteral("w%1/4月.csv").arg(n), statement(0, 5));
        {
            BulkImportDialog first(db, {bank()});
            first._load_file(c.step == Repeat ? file : write_file(QStringLiteral("w%1/3月.csv").arg(n), statement(0, 3)));
            ASSERT_TRUE(start_and_wait(first));
            ASSERT_TRUE(confirm_and_wait(first));
        }
        const qint64 imports = count(db, "rawdata_file_hist");

        FakeWaitClock clock;
        tabrel::set_client_wait_clock(&clock);
        Database holder = Database::open(db);
        std::atomic<bool> held{false};
        std::atomic<qint64> held_since{0};
        QSemaphore at_stop, stop_pressed;
        clock.on_pause = [&](qint64 now) {
            if (held && now - held_since > qint64(c.hold_s) * 1000) {
                holder.exec("COMMIT");
                held = false;
            }
            if (c.stop_at && now - held_since == qint64(c.stop_at) * 1000) {
                at_stop.release();
                if (!stop_pressed.tryAcquire(1, 60000)) ADD_FAILURE() << "中止 was never pressed";
            }
        };
        QStringList said;
        std::mutex said_m;
        const QString mark = c.step == Repeat ? QStringLiteral("取込済みのファイルか")
                             : c.step == Rules ? QStringLiteral("ファイルを読み込み中")
                                               : QStringLiteral("重複チェック中");
        auto take_at = [&](int, int, const QString& m) {
            {
                std::lock_guard<std::mutex> lock(said_m);
                said << m;
            }
            if (held || held_since || !m.startsWith(mark)) return;
            holder.exec("BEGIN EXCLUSIVE");
            held_since = clock.now.load();
            held = true;
        };
        BulkImportDialog dlg(db, {bank()});
        QObject::connect(&dlg, &BulkImportDialog::check_started, &dlg, [&](tabrel::RepeatCheck* check) {
            QObject::connect(check, &tabrel::RepeatCheck::progress, check, take_at, Qt::DirectConnection);
        });
        QObject::connect(&dlg, &BulkImportDialog::run_started, &dlg, [&](tabrel::ImportWorker* w) {
            QObject::connect(w, &tabrel::ImportWorker::progress, w, take_at, Qt::DirectConnection);
        });
        dlg._load_file(file);
        prompts.clear();
        prompts.answer(false);  // the file stored before, or its duplicates
        QTest::mouseClick(dlg.start_button(), Qt::LeftButton);
        if (c.stop_at) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return at_stop.tryAcquire(); }, 60000));
            EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.status_label()->text() == waiting; }, 60000))
                << dlg.status_label()->text().toStdString();
            EXPECT_TRUE(dlg.stop_button()->isEnabled());
            QTest::mouseClick(dlg.stop_button(), Qt::LeftButton);
            stop_pressed.release();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.running(); }, 60000));
        QCoreApplication::processEvents();
        if (held) holder.exec("COMMIT");
        held = false;
        clock.on_pause = nullptr;
        tabrel::set_client_wait_clock(nullptr);

        EXPECT_TRUE(said.contains(waiting)) << said.join(" | ").toStdString();
        const bool waited_out = c.hold_s >= tabrel::CLIENT_WAIT_SECONDS;
        if (c.stop_at) {
            EXPECT_EQ(dlg.status_label()->text(), "取込を中止しました");
            EXPECT_FALSE(dlg.import_result().has_value());
        } else if (waited_out) {
            EXPECT_EQ(dlg.status_label()->text(),
                      "エラー: 他のPCが顧客ファイルに書き込み中のため、60秒待って取込を中止しました（何も保存していません）");
            EXPECT_FALSE(dlg.import_result().has_value());
            EXPECT_FALSE(dlg.confirm_button()->isEnabled());
            EXPECT_EQ(prompts.shown.size(), 0) << "no question on what could not be read";
        } else if (c.step == Repeat) {
            EXPECT_TRUE(prompts.has("question", "同じファイルが取込済みです"));
            EXPECT_FALSE(dlg.import_result().has_value());
        } else {
            ASSERT_TRUE(dlg.import_result().has_value());
            const ImportResult& r = *dlg.import_result();
            EXPECT_EQ(r.dup_count, 3);  // the rows of 3月
            EXPECT_TRUE(prompts.has("question", "重複データが見つかりました"));
            for (const auto& l : r.shiwake_lines) EXPECT_EQ(l.kari_kanjo_name, "支払手数料");
        }
        EXPECT_EQ(count(db, "rawdata_file_hist"), imports) << "nothing stored";
    }
}

}  // namespace

// The result grid shows an account's sub-account (渋谷7654321) whole.
TEST_F(ImportAtOnceTest, TheResultGridShowsSubAccountsWhole) {
    PatternMap pm = bank();
    pm.pattern.syukin_kasi_hojo = "渋谷7654321";
    BulkImportDialog dlg(db_, QList<PatternMap>{pm});
    dlg.resize(1000, 640);
    dlg.show();
    dlg._load_file(write_file("4月.csv", statement(0, 3)));
    ASSERT_TRUE(start_and_wait(dlg));
    QTableView* grid = nullptr;
    for (QTableView* t : dlg.findChildren<QTableView*>())
        if (t->model() && t->model()->columnCount() == 7 &&
            t->model()->headerData(6, Qt::Horizontal).toString() == "摘要（金額）")
            grid = t;
    ASSERT_NE(grid, nullptr);
    ASSERT_GT(grid->model()->rowCount(), 0);
    const QString hojo = grid->model()->index(0, 5).data().toString();
    EXPECT_EQ(hojo, "渋谷7654321");
    EXPECT_GE(grid->columnWidth(5), grid->fontMetrics().horizontalAdvance(hojo) + 6) << grid->columnWidth(5);
}
