/*
 * Checks the dialog that previews candidate rules and the function that stores them. The dialog
 * test hands over in-memory candidates with the keys that already have a rule, then reads the
 * table back by row and column and asks for the selection. The registration test works on a fresh
 * client database and reads its result back through the rule lookup.
 */
#include "orvane/core/db.h"
#include "orvane/core/learning.h"
#include "orvane/platform/sqlite_db.h"
#include "orvane/ui/main_window.h"
#include "orvane/ui/rule_preview.h"
#include "tests/support/test_env.h"

#include <QTableWidget>
#include <gtest/gtest.h>

using namespace orvane;

namespace {
class RulePreviewTest : public test::TestEnv {};

// An empty sample becomes the key followed by で購入, which is why the sample cell of 既存店 can be
// expected as 既存店で購入 plus its （既存） mark.
RuleCandidate cand(const QString& key, const QString& kanjo, int count, double ratio, const QString& sample = {}) {
    return RuleCandidate{key, kanjo, count, ratio, sample.isEmpty() ? key + "で購入" : sample};
}

QStringList keys(const QList<RuleCandidate>& l) {
    QStringList out;
    for (const auto& c : l) out << c.store_key;
    return out;
}
}  // namespace

TEST_F(RulePreviewTest, DefaultsSortingAndSelection) {
    const QList<RuleCandidate> cands{cand("山川商", "消耗品費", 3, 0.95), cand("東京電", "水道光熱費", 12, 0.85),
                                     cand("喫茶ロ", "会議費", 7, 0.65, QString(50, QChar(u'あ'))),
                                     cand("既存店", "雑費", 20, 1.0)};
    RulePreviewDialog dlg(cands, {"既存店"});
    EXPECT_EQ(dlg.windowTitle(), "過去仕訳から変換設定を生成（確認）");
    QTableWidget* t = dlg.table();
    // Largest count first.
    QStringList order;
    for (int r = 0; r < t->rowCount(); ++r) order << t->item(r, 1)->text();
    EXPECT_EQ(order, (QStringList{"既存店", "東京電", "喫茶ロ", "山川商"}));
    EXPECT_EQ(t->item(0, 5)->text(), "既存店で購入（既存）");
    EXPECT_EQ(t->item(2, 4)->text(), "65%");
    EXPECT_EQ(t->item(2, 4)->foreground().color(), QColor(Qt::red));
    // The sample of 50 characters is cut to 40 in its cell.
    EXPECT_EQ(t->item(2, 5)->text(), QString(40, QChar(u'あ')));
    // Checked by default: ratio >= 0.8 and no rule yet.
    EXPECT_EQ(keys(dlg.selected()), (QStringList{"東京電", "山川商"}));
    // This replaces the selection instead of adding to it: 東京電 at 0.85 drops out, 山川商 at 0.95
    // stays, and 既存店 stays out even at 1.0 because it has a rule.
    dlg.check_high_ratio();
    EXPECT_EQ(keys(dlg.selected()), (QStringList{"山川商"}));
    dlg.check_all();
    EXPECT_EQ(dlg.selected().size(), 4);
    dlg.uncheck_all();
    EXPECT_TRUE(dlg.selected().isEmpty());
    // Sorting does not detach the check boxes from their candidates.
    t->item(3, 0)->setCheckState(Qt::Checked);  // 山川商
    t->sortItems(1, Qt::AscendingOrder);
    ASSERT_EQ(dlg.selected().size(), 1);
    EXPECT_EQ(dlg.selected()[0].kari_kanjo, "消耗品費");
}

TEST_F(RulePreviewTest, RegisteredCandidatesTakeTheAccountsOwnTaxAndSkipKnownKeys) {
    auto con = init_db(path("c.db"));
    learning::upsert_rule(con, "既存店", "雑費", "課税仕入", "");
    const int added = register_rule_candidates(
        con, {cand("山川商", "消耗品費", 3, 1), cand("市役所", "租税公課", 3, 1), cand("銀行", "支払利息", 2, 1),
              cand("既存店", "旅費交通費", 9, 1)});
    // Four candidates give three new rules. 既存店 is skipped, so the lookup below still finds its 雑費
    // and not the 旅費交通費 offered here.
    EXPECT_EQ(added, 3);
    struct Case { const char* key; const char* kanjo; const char* zei; } cases[] = {
        {"山川商", "消耗品費", "課税仕入"}, {"市役所", "租税公課", "対象外"}, {"銀行", "支払利息", "非課仕入"},
        {"既存店", "雑費", "課税仕入"}};
    for (const auto& c : cases) {
        auto r = learning::lookup(con, QString::fromUtf8(c.key));
        ASSERT_TRUE(r.has_value()) << c.key;
        EXPECT_EQ(r->kari_kanjo, QString::fromUtf8(c.kanjo)) << c.key;
        EXPECT_EQ(r->kari_zei, QString::fromUtf8(c.zei)) << c.key;
    }
}
