// Storing rule candidates made from an imported journal: 5,000 candidates
// into a client that already holds 2,000 description rules, with the
// duplicate check on (each keyword against every enabled rule's keywords).
#include "bench/bench_common.h"
#include "orvane/core/db.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/tabrel/yayoi_import_types.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace orvane;

namespace {

const int kCandidates = bench::scaled(5000);
const int kExisting = bench::scaled(2000);
constexpr int kRuns = 7;

void seed(const QString& path) {
    auto con = init_db(path);
    tabrel::_save_rule_candidates(path, {}, true);  // the rule table as the store makes it
    sql::Transaction tx(con, true);
    auto st = con.prepare("INSERT INTO tekiyo_rule(pat_sheet_id, name, enabled, keywords_json, kari_kanjo_name, kasi_kanjo_name, sort_order) "
                          "VALUES(0, ?, 1, ?, '消耗品費', '普通預金', ?)");
    for (int i = 0; i < kExisting; ++i) {
        const QString kw = QStringLiteral("既存店%1").arg(i);
        st.bind_all({kw, QStringLiteral("[\"%1\",\"別名%2\"]").arg(kw).arg(i), i});
        st.run();
        st.reset();
    }
    tx.commit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = bench::runs_from(argc, argv, 1, kRuns);
    QTemporaryDir dir;
    const QString seeded = dir.filePath("seeded.db");
    seed(seeded);
    QList<tabrel::_RuleCandidate> entries;
    for (int i = 0; i < kCandidates; ++i) {
        tabrel::_RuleCandidate c;
        // Every tenth is a keyword the client already holds.
        c.keyword = i % 10 == 0 ? QStringLiteral("既存店%1").arg(i % kExisting) : QStringLiteral("取引先%1 本店").arg(i);
        c.kari_kanjo_name = QStringLiteral("消耗品費");
        c.kasi_kanjo_name = QStringLiteral("普通預金");
        c.zei_kubun = QStringLiteral("課税仕入10%");
        c.count = 1;
        entries.append(c);
    }
    std::vector<double> ms, cpu;
    std::pair<int, int> counts;
    for (int r = 0; r < runs; ++r) {
        const QString path = dir.filePath("run.db");
        if (!bench::fresh_copy(seeded, path)) return 1;
        bench::Clock clock;
        counts = tabrel::_save_rule_candidates(path, entries, true);
        ms.push_back(clock.wall_ms());
        cpu.push_back(clock.cpu_ms());
    }
    std::printf("saved %d, skipped %d\n", counts.first, counts.second);
    bench::report("store 5,000 rule candidates (2,000 held)", ms, 1000, cpu);
    return 0;
}
