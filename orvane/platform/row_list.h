#pragma once
// Lists of large rows (a journal line, a receipt): filled and sorted without
// moving every row again and again.
#include <QHash>
#include <QList>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvane {

// Sorts `rows` by `less`, keeping the order of rows that compare equal. The
// sort runs on positions and each row is then moved once into its place:
// rows of a few hundred bytes are not shuffled through every pass of the sort
// nor copied into a merge buffer of their own size.
// Puts the rows in the order `order` names (order[i]: the row that belongs at
// i), moving each row once by following the permutation's cycles. `order` is
// used up.
template <typename T>
void permute_rows(QList<T>& rows, std::vector<std::uint32_t>& order) {
    const qsizetype n = rows.size();
    if (n < 2) return;
    T* d = rows.data();
    for (std::uint32_t i = 0; i < std::uint32_t(n); ++i) {
        if (order[i] == i) continue;
        T held = std::move(d[i]);
        std::uint32_t j = i;
        for (;;) {
            const std::uint32_t from = order[j];
            order[j] = j;
            if (from == i) {
                d[j] = std::move(held);
                break;
            }
            d[j] = std::move(d[from]);
            j = from;
        }
    }
}

// Sorts `rows` by `less`, keeping the order of rows that compare equal. The
// sort runs on positions and each row is then moved once into its place:
// rows of a few hundred bytes are not shuffled through every pass of the sort
// nor copied into a merge buffer of their own size.
template <typename T, typename Less>
void stable_sort_rows(QList<T>& rows, Less less) {
    const qsizetype n = rows.size();
    if (n < 2) return;
    const T* d = rows.constData();
    std::vector<std::uint32_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), std::uint32_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [d, &less](std::uint32_t a, std::uint32_t b) { return less(d[a], d[b]); });
    permute_rows(rows, order);
}

// Sorts `rows` by the key `key_of` gives each (anything ordered by <), rows
// of equal keys in their order. The keys are sorted side by side, apart from
// the rows: a large list's sort then stays in the cache instead of reaching
// into a row at every comparison.
template <typename T, typename KeyOf>
void sort_rows_by_key(QList<T>& rows, KeyOf key_of) {
    using Key = std::decay_t<decltype(key_of(std::declval<const T&>()))>;
    const qsizetype n = rows.size();
    if (n < 2) return;
    std::vector<std::pair<Key, std::uint32_t>> keys;
    keys.reserve(static_cast<std::size_t>(n));
    const T* d = rows.constData();
    for (qsizetype i = 0; i < n; ++i) keys.emplace_back(key_of(d[i]), std::uint32_t(i));
    std::sort(keys.begin(), keys.end());  // equal keys by position: stable
    std::vector<std::uint32_t> order(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < n; ++i) order[std::size_t(i)] = keys[std::size_t(i)].second;
    permute_rows(rows, order);
}

// Each distinct text of the rows with its rank in QString order, so that a
// sort key can carry a date column as a number (a journal holds a few hundred
// distinct dates).
template <typename T, typename TextOf>
QHash<QString, int> text_ranks(const QList<T>& rows, TextOf text_of) {
    QHash<QString, int> rank;
    for (const T& r : rows) rank.insert(text_of(r), 0);
    QList<QString> texts = rank.keys();
    std::sort(texts.begin(), texts.end());
    for (int i = 0; i < int(texts.size()); ++i) rank[texts[i]] = i;
    return rank;
}

// Room for at most `bound` rows before a fill, so that the list is not copied
// while it grows (untouched room costs no memory). A bound beyond a few tens
// of megabytes is not taken: such a list grows as it fills instead. A bound
// far above what came is given back afterwards by fit_rows().
template <typename T>
void reserve_rows(QList<T>& rows, qint64 bound) {
    constexpr qint64 kMaxBytes = qint64(64) << 20;
    if (bound > rows.capacity() && bound <= kMaxBytes / qint64(sizeof(T))) rows.reserve(qsizetype(bound));
}

template <typename T>
void fit_rows(QList<T>& rows) {
    if (rows.capacity() > 2 * rows.size() + 1024) rows.squeeze();
}

}  // namespace orvane
