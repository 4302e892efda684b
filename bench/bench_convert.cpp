// Converts 100,000 generated statement rows (text cells, as a CSV file gives
// them) with 1,000 description rules in each row mode and prints the time of
// each. The conversion alone, in memory: bench_import measures the whole
// statement import (file to stored lines) against its 250 ms / 600 ms
// targets, so the figures here carry no budget of their own.
//
//   taskset -c 3 bench_convert [runs=5]
#include "bench/bench_common.h"
#include "orvane/tabrel/excel_importer.h"

#include <QCoreApplication>

#include <cstdio>
#include <vector>

using namespace tabrel;

namespace {

const int kRows = bench::scaled(100'000);
const int kRules = bench::scaled(1'000);

QString shop(int i) { return QStringLiteral("ｶ)ﾃｽﾄｼｮｳｼﾞ%1").arg(i); }

Rows statement() {
    Rows rows;
    rows.reserve(kRows + 1);
    rows.push_back({Cell::text(QStringLiteral("日付")), Cell::text(QStringLiteral("入金")),
                    Cell::text(QStringLiteral("出金")), Cell::text(QStringLiteral("摘要"))});
    for (int i = 0; i < kRows; ++i) {
        const QString date = QStringLiteral("2025/%1/%2").arg(1 + i % 12).arg(1 + i % 28);
        const QString amount = QString::number(100 + (i * 37) % 90'000);
        const bool deposit = i % 3 == 0;
        // About two in three descriptions name a shop that has a rule.
        rows.push_back({Cell::text(date), Cell::text(deposit ? amount : QString()),
                        Cell::text(deposit ? QString() : amount),
                        Cell::text(QStringLiteral("ﾌﾘｺﾐ ") + shop(i % 1'500) + QStringLiteral(" ｻﾏ"))});
    }
    return rows;
}

QList<RuleMap> rules() {
    QList<RuleMap> out;
    for (int i = 0; i < kRules; ++i) {
        TekiyoRule r;
        r.id = i + 1;
        r.keywords = {shop(i) + QStringLiteral(" "), QStringLiteral("ﾀﾞﾐｰ%1").arg(i)};
        r.direction = i % 2 ? QStringLiteral("both") : QStringLiteral("syukin");
        r.kari_kanjo_name = QStringLiteral("支払手数料");
        r.kasi_kanjo_name = QStringLiteral("売上高");
        out.append(r.to_dict());
    }
    return out;
}

// Runs one conversion `runs` times and prints min / median / max.
template <typename Convert>
void measure(const char* label, int runs, Convert&& convert) {
    std::vector<double> ms;
    QList<ShiwakeLine> lines;
    for (int i = 0; i < runs; ++i) {
        bench::Clock t;
        lines = convert();
        ms.push_back(t.wall_ms());
    }
    qsizetype ok = 0;
    for (const auto& l : lines) ok += l.status == QLatin1String("ok");
    std::printf("%s: %lld lines, %lld ok\n", label, static_cast<long long>(lines.size()), static_cast<long long>(ok));
    bench::report(label, ms);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = bench::runs_from(argc, argv, 1, 5);
    const Rows rows = statement();

    PatternMap pm;
    pm.pattern.col_map = {{0, "date"}, {1, "nyukin"}, {2, "syukin"}, {3, "tekiyo"}};
    pm.pattern.nyukin_kari_kanjo = QStringLiteral("普通預金");
    pm.pattern.syukin_kasi_kanjo = QStringLiteral("普通預金");
    pm.tekiyo_rules = rules();
    {
        ExcelImporter imp(pm);
        measure("column roles", runs, [&] { return imp.apply_pattern(rows); });
    }
    {
        PatternMap lc = pm;
        lc.pattern.line_configs = {
            LineConfig{{"date_cols", {0}}, {"amount_col", 1}, {"tekiyo_cols", {3}}, {"kari_kanjo", "普通預金"}},
            LineConfig{{"date_cols", {0}}, {"amount_col", 2}, {"tekiyo_cols", {3}}, {"kasi_kanjo", "普通預金"}},
        };
        ExcelImporter imp(lc);
        measure("line configurations", runs, [&] { return imp.apply_pattern(rows); });
    }
    {
        PatternMap rr = pm;
        rr.tekiyo_rules[kRules / 2].amount_col = 2;  // one amount-column rule: every row rule by rule
        ExcelImporter imp(rr);
        measure("rule by rule", runs, [&] { return imp.apply_pattern(rows); });
    }
    {
        PatternMap ag = pm;
        ag.pattern.shiwake_type = QStringLiteral("aggregate_compound");
        ag.pattern.amount_col = 2;
        ag.pattern.credit_kanjo = QStringLiteral("未払金");
        ag.pattern.default_kari_kanjo = QStringLiteral("雑費");
        ExcelImporter imp(ag);
        measure("aggregate", runs, [&] { return imp.apply_pattern_aggregate(rows, QStringLiteral("2025年4月"), -1); });
    }
    return 0;
}
