// Saves from screens that loaded a row at different times, over seeded
// random interleavings with readings, exports and deletions elsewhere, for
// every store a screen saves through: a save is stored exactly when nothing
// wrote the row since that screen loaded it; otherwise it throws StaleEdit
// and the row stays as the last write left it. Never silently lost, never
// written over a newer value.
#include "orvane/core/bank_account.h"
#include "orvane/core/card_account.h"
#include "orvane/core/change_count.h"
#include "orvane/core/credit_card.h"
#include "orvane/core/db.h"
#include "orvane/core/invoice.h"
#include "orvane/core/passbook.h"
#include "orvane/core/payroll.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/package_writer.h"
#include "orvane/workspace/inline_grid_edit.h"
#include "tests/support/test_env.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>

using namespace orvane;

namespace {

class StaleEditTest : public test::TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        db = path("client.db");
        init_db(db).close();
    }
    sql::Database con() { return sql::Database::open(db, sql::OpenMode::ReadWrite); }
    std::optional<int> scalar(const QString& sql, qint64 id) {
        const QVariant v = con().scalar(sql, {id});
        if (!v.isValid()) return std::nullopt;
        return int(v.toDouble());
    }
    QString db;
};

// One store as the screens and the other writers use it. The row's value is
// an amount; a "reading" is a write that no screen makes (a worker's run, a
// rule's write-back); "gone" removes the row (a deletion or an export that
// takes it away).
struct Store {
    const char* name;
    const char* table;
    std::function<qint64()> make;
    std::function<void(qint64 id, qint64 loaded, int value)> save;  // a screen's save
    std::function<void(qint64 id, int value)> reading;
    std::function<void(qint64 id)> gone;
    std::function<std::optional<int>(qint64 id)> value;
};

TEST_F(StaleEditTest, EveryInterleavingOfScreensKeepsTheLastWriteAndRefusesEverySaveFromBefore) {
    BankAccount a;
    a.name = QStringLiteral("普通");
    const qint64 acc = BankAccountRepository(db).save(a);
    CardAccount c;
    c.name = QStringLiteral("法人カード");
    const qint64 card = CardAccountRepository(db).save(c);
    const PassbookRepository pb(db);
    const CcRepository cr(db);
    const SalaryRepository sr(db);
    const InvoiceRepository inv(db);
    const auto pb_line = [](int v) {
        return QList<QVariantMap>{{{"txn_date", "2025-05-01"}, {"description", "ﾃﾞﾝｷ"}, {"amount", v},
                                   {"kari_kanjo", "水道光熱費"}, {"kasi_kanjo", "普通預金"}}};
    };
    const auto cc_line = [](int v) {
        return QList<QVariantMap>{{{"use_date", "2025-05-02"}, {"payee", "ENEOS"}, {"amount", v}, {"kari_kanjo", "旅費交通費"}}};
    };
    const auto pay_line = [](int v) { return QList<QVariantMap>{{{"emp_name", "山田"}, {"salary", v}}}; };

    const QList<Store> stores = {
        {"passbook", "bank_statement", [&] { return pb.create_statement(acc, "p.png", {}); },
         [&](qint64 id, qint64 loaded, int v) { pb.save_lines(id, acc, pb_line(v), loaded); },
         [&](qint64 id, int v) {
             pb.replace_lines(id, acc, pb_line(v));
             pb.update_statement(id, {{"page_map", "[[1000]]"}});
         },
         [&](qint64 id) { pb.delete_statement(id); },
         [&](qint64 id) { return scalar("SELECT amount FROM bank_line WHERE statement_id = ?", id); }},
        {"card", "cc_statement", [&] { return cr.create_statement("c.png", {}, "法人カード", "未払金", {}, {}, card); },
         [&](qint64 id, qint64 loaded, int v) {
             cr.save_lines(id, {{"stmt_date", "2025-05-31"}, {"card_name", "法人カード"}}, cc_line(v), loaded);
         },
         [&](qint64 id, int v) {
             cr.replace_lines(id, cc_line(v));
             cr.update_statement(id, {{"raw_ai_json", "{}"}});
         },
         [&](qint64 id) { cr.delete_statement(id); },
         [&](qint64 id) { return scalar("SELECT amount FROM cc_line WHERE statement_id = ?", id); }},
        {"payroll", "salary_statement", [&] { return sr.create_statement("s.png", {}); },
         [&](qint64 id, qint64 loaded, int v) { sr.save_lines(id, {{"note", "5月分"}}, pay_line(v), loaded); },
         [&](qint64 id, int v) { sr.replace_lines(id, pay_line(v)); },
         [&](qint64 id) { sr.delete_statement(id); },
         [&](qint64 id) { return scalar("SELECT salary FROM salary_line WHERE statement_id = ?", id); }},
        {"invoice", "invoice", [&] { return inv.add("purchase", "f.png", "", ""); },
         [&](qint64 id, qint64 loaded, int v) { inv.save({{id, {{"amount", v}}, loaded}}); },
         [&](qint64 id, int v) { inv.update(id, {{"amount", v}, {"status", "analyzed"}}); },
         [&](qint64 id) { inv.remove({id}); },
         [&](qint64 id) { return scalar("SELECT amount FROM invoice WHERE id = ?", id); }},
        {"package line", "conv_shiwake",
         [&] {
             auto k = con();
             k.execute("INSERT INTO conv_shiwake (rawdata_hist_id, shi_date, kari_kanjo_name, kasi_kanjo_name, "
                       "kingaku, status) VALUES (1, '2025/05/01', '雑費', '普通預金', 0, 'ok')");
             return k.last_insert_id();
         },
         [&](qint64 id, qint64 loaded, int v) {
             ASSERT_TRUE(tabrel::commit_cell(db, id, "kingaku", QString::number(v), std::nullopt, nullptr, loaded));
         },
         [&](qint64 id, int v) { ASSERT_TRUE(tabrel::commit_cell(db, id, "kingaku", QString::number(v))); },
         [&](qint64 id) {
             // Another window's export takes the line away.
             ASSERT_EQ(tabrel::YayoiCsvExporter(db).export_(path("out.csv"), std::nullopt, QList<qint64>{id}).total_rows, 1);
         },
         [&](qint64 id) { return scalar("SELECT kingaku FROM conv_shiwake WHERE id = ?", id); }},
    };

    constexpr int kScreens = 3;
    for (const Store& s : stores) {
        for (unsigned seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(testing::Message() << s.name << " seed " << seed);
            std::mt19937 rng(seed);
            const qint64 id = s.make();
            s.reading(id, 100);
            // The model: how often the row was written, and what each screen loaded.
            int writes = 0;
            std::optional<int> value = 100;
            struct Screen {
                qint64 count = 0;
                int writes_seen = -1;  // -1: not loaded
            } screens[kScreens];
            for (int step = 0; step < 32; ++step) {
                const int what = int(rng() % 20);
                Screen& sc = screens[rng() % kScreens];
                const int v = 1000 + int(rng() % 9000);
                if (what < 6) {  // a screen shows the row as stored
                    if (!value) continue;
                    auto k = con();
                    sc.count = change_count::current(k, s.table, id);
                    sc.writes_seen = writes;
                } else if (what < 17) {  // a screen saves what it changed
                    if (sc.writes_seen < 0) continue;
                    const bool up_to_date = value && sc.writes_seen == writes;
                    bool refused = false;
                    try {
                        s.save(id, sc.count, v);
                    } catch (const StaleEdit& e) {
                        refused = true;
                        EXPECT_EQ(e.gone > 0, !value);
                    }
                    ASSERT_EQ(refused, !up_to_date) << "step " << step;
                    if (!refused) {
                        ++writes;
                        value = v;
                        // The screen saw its own save: its next one goes through.
                        auto k = con();
                        sc.count = change_count::current(k, s.table, id);
                        sc.writes_seen = writes;
                    }
                } else if (what < 19) {  // a reading elsewhere
                    if (!value) continue;
                    s.reading(id, v);
                    ++writes;
                    value = v;
                } else if (value) {  // removed elsewhere
                    s.gone(id);
                    value.reset();
                }
                ASSERT_EQ(s.value(id), value) << "step " << step;
            }
        }
    }
}

}  // namespace
