#pragma once
// Lists of large rows (a journal line, a receipt): filled and sorted without
// moving every row again and again.
#include <QList>
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace orvane {

// Sorts `rows` by `less`, keeping the order of rows that compare equal. The
// sort runs on positions and each row is then moved once into its place:
// rows of a few hundred bytes are not shuffled through every pass of the sort
// nor copied into a merge buffer of their own size.
template <typename T, typename Less>
void stable_sort_rows(QList<T>& rows, Less less) {
    const qsizetype n = rows.size();
    if (n < 2) return;
    T* d = rows.data();
    std::vector<std::uint32_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), std::uint32_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [d, &less](std::uint32_t a, std::uint32_t b) { return less(d[a], d[b]); });
    // order[i] names the row that belongs at i; each cycle is followed once.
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
