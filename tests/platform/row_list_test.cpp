#include "orvane/platform/row_list.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

struct Row {
    int key = 0;
    QString text;  // the row's own position in the input, to see it moved whole
};

QList<Row> rows_of(const std::vector<int>& keys) {
    QList<Row> rows;
    for (size_t i = 0; i < keys.size(); ++i) rows.append({keys[i], QString::number(i)});
    return rows;
}

// The permutation is applied in place by following cycles: every shape of
// cycle must leave each row exactly once in its place, equal keys in input order.
TEST(RowList, StableSortMovesEachRowIntoPlace) {
    const std::vector<std::vector<int>> cases = {
        {},
        {7},
        {1, 2, 3, 4},
        {4, 3, 2, 1},
        {2, 2, 2, 2},
        {2, 1},
        {3, 1, 2},                            // one cycle through all
        {2, 1, 4, 3, 6, 5},                   // pairs
        {5, 1, 5, 0, 3, 1, 5, 0, 2, 3, 1, 4},  // repeats across cycles
    };
    for (const auto& keys : cases) {
        QList<Row> rows = rows_of(keys);
        QList<Row> expected = rows;
        std::stable_sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
        // Both sorts: by a comparison of rows, and by keys sorted apart.
        QList<Row> by_key = rows;
        orvane::stable_sort_rows(rows, [](const Row& a, const Row& b) { return a.key < b.key; });
        orvane::sort_rows_by_key(by_key, [](const Row& r) { return r.key; });
        ASSERT_EQ(rows.size(), expected.size());
        ASSERT_EQ(by_key.size(), expected.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].key, expected[i].key) << "case of " << keys.size() << " at " << i;
            EXPECT_EQ(rows[i].text, expected[i].text) << "case of " << keys.size() << " at " << i;
            EXPECT_EQ(by_key[i].text, expected[i].text) << "by key, case of " << keys.size() << " at " << i;
        }
    }
}

// Ranks follow QString order, so a key carrying them sorts as the texts would.
TEST(RowList, TextRanksFollowTheTextOrder) {
    QList<Row> rows;
    for (const char* t : {"2024/05/01", "", "2024/04/30", "2024/05/01", "5月分", "2024-05-01"})
        rows.append({0, QString::fromUtf8(t)});
    const QHash<QString, int> rank = orvane::text_ranks(rows, [](const Row& r) { return r.text; });
    ASSERT_EQ(rank.size(), 5);
    for (const Row& a : rows)
        for (const Row& b : rows)
            EXPECT_EQ(rank.value(a.text) < rank.value(b.text), a.text < b.text) << a.text.toStdString() << " / " << b.text.toStdString();
}

// A list shared with a copy is sorted alone: the copy keeps its order.
TEST(RowList, StableSortLeavesASharedCopyAlone) {
    QList<Row> rows = rows_of({3, 1, 2});
    const QList<Row> copy = rows;
    orvane::stable_sort_rows(rows, [](const Row& a, const Row& b) { return a.key < b.key; });
    EXPECT_EQ(rows[0].key, 1);
    EXPECT_EQ(copy[0].key, 3);
    EXPECT_EQ(copy[0].text, "0");
}

TEST(RowList, ReservedRoomIsGivenBackWhenFarAboveTheFill) {
    QList<Row> rows;
    orvane::reserve_rows(rows, 100000);
    EXPECT_GE(rows.capacity(), 100000);
    rows.append({1, "a"});
    orvane::fit_rows(rows);
    EXPECT_LT(rows.capacity(), 1000);
    EXPECT_EQ(rows[0].text, "a");
    // A bound beyond what is worth holding at once is not taken.
    QList<Row> big;
    orvane::reserve_rows(big, qint64(1) << 30);
    EXPECT_LT(big.capacity(), 1 << 20);
}

}  // namespace
