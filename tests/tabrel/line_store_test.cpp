#include "orvane/tabrel/line_store.h"

#include "orvane/tabrel/excel_importer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using tabrel::LineList;
using tabrel::ShiwakeLine;

namespace {

// Lines whose fields repeat, alternate and change as a statement's do, with
// long descriptions so that most of the list lies in the temporary file.
ShiwakeLine line_no(int i) {
    ShiwakeLine l;
    l.shi_date = i % 101 == 3 ? QDate() : QDate(2025, 1, 1).addDays(i % 400);
    l.kari_kanjo_name = i % 2 ? QStringLiteral("普通預金") : QStringLiteral("支払手数料");
    l.kasi_kanjo_name = i % 2 ? QStringLiteral("売上高") : QStringLiteral("普通預金");
    l.kari_hojo_name = i % 3 == 0 ? QStringLiteral("みどり銀行") : QString();
    l.kari_zei_kubun = i % 5 ? QStringLiteral("対象外") : QStringLiteral("課税仕入10%");
    l.kingaku = i % 7 == 0 ? -0.5 * i : 100 + i;
    l.tekiyo = QStringLiteral("ﾌﾘｺﾐ %1 ").arg(i % 13 ? i : 0).repeated(1 + i % 40) + QChar(0xD842);  // a lone surrogate
    l.tekiyo2 = i % 11 == 0 ? QStringLiteral("𠮷野家") : QString();
    l.raw_row_index = i + 1;
    l.compound_rule_id = i % 9 == 0 ? -(i % 4) - 1 : (i % 17 == 0 ? 123456789012ll : 0);
    l.compound_line_no = i % 6;
    l.status = i % 4 ? QStringLiteral("ok") : QStringLiteral("unconv");
    l.source_sheet = i < 30'000 ? QStringLiteral("4月") : QStringLiteral("5月");
    return l;
}

}  // namespace

// Every field comes back as it went in, by place and block by block, in
// memory and from the temporary file alike; reversals and later amounts land
// on the lines they name.
TEST(LineStore, KeepsEveryFieldOfEveryLine) {
    constexpr int kLines = 60'000;
    LineList list;
    for (int i = 0; i < kLines; ++i) list.append(line_no(i), i % 8 == 1 ? 2 : 0, i < 30'000 ? 0 : 1);
    list.reverse(1, 2);                // sheet 1's lines tagged 2 are reversals, sheet 0's are not
    list.set_amount(5, 777);           // in memory
    list.set_amount(kLines - 7, 888);  // in the file
    ASSERT_EQ(list.size(), kLines);

    auto want = [](int i) {
        ShiwakeLine l = line_no(i);
        // A lone surrogate is written as '?', as QString::toUtf8 writes it.
        l.tekiyo.back() = u'?';
        if (i % 8 == 1 && i >= 30'000) {
            std::swap(l.kari_kanjo_name, l.kasi_kanjo_name);
            std::swap(l.kari_hojo_name, l.kasi_hojo_name);
            std::swap(l.kari_zei_kubun, l.kasi_zei_kubun);
        }
        if (i == 5) l.kingaku = 777;
        if (i == kLines - 7) l.kingaku = 888;
        return l;
    };
    for (int i : {0, 1, 3, 5, 249, 250, 251, 29'999, 30'001, 44'445, kLines - 7, kLines - 1})
        EXPECT_EQ(list.at(i), want(i)) << i;
    int seen = 0;
    bool all_equal = true;
    list.for_each_block([&](const LineList::View* views, int n) {
        EXPECT_LE(n, LineList::kLinesPerBlock);
        for (int k = 0; k < n; ++k, ++seen) {
            const ShiwakeLine w = want(seen);
            const LineList::View& v = views[k];
            all_equal = all_equal && v.has_date == w.shi_date.isValid() && v.kingaku == w.kingaku &&
                        v.raw_row_index == w.raw_row_index && v.compound_rule_id == w.compound_rule_id &&
                        v.compound_line_no == w.compound_line_no &&
                        QString::fromUtf8(v.text[LineList::KasiKanjo]) == w.kasi_kanjo_name &&
                        QString::fromUtf8(v.text[LineList::Tekiyo]) == w.tekiyo &&
                        QString::fromUtf8(v.text[LineList::Status]) == w.status;
            if (!all_equal) FAIL() << "line " << seen << " differs";
        }
    });
    EXPECT_EQ(seen, kLines);

    // A copy shares the lines; appending to it gives it lines of its own.
    LineList copy = list;
    copy.append(line_no(1));
    EXPECT_EQ(list.size(), kLines);
    EXPECT_EQ(copy.size(), kLines + 1);
    EXPECT_EQ(copy.at(kLines - 1), want(kLines - 1));
}

// The store reads a confirmed import block by block on its own thread while
// the result grid reads lines by place from a copy: both see every line as it
// went in, from the temporary file too.
TEST(LineStore, TwoThreadsReadCopiesAtOnce) {
    constexpr int kLines = 30'000;
    LineList list;
    for (int i = 0; i < kLines; ++i) list.append(line_no(i));
    const LineList copy = list;
    auto tekiyo_of = [](int i) {
        QString t = line_no(i).tekiyo;
        t.back() = u'?';
        return t;
    };
    std::atomic<bool> done{false};
    std::atomic<int> wrong_blocks{0}, seen{0};
    std::thread store([&] {
        for (int pass = 0; pass < 2; ++pass) {
            int i = 0;
            copy.for_each_block([&](const LineList::View* views, int n) {
                for (int k = 0; k < n; ++k, ++i)
                    if (QString::fromUtf8(views[k].text[LineList::Tekiyo]) != tekiyo_of(i) ||
                        views[k].raw_row_index != i + 1) {
                        ++wrong_blocks;
                        break;
                    }
            });
            seen += i;
        }
        done = true;
    });
    int wrong_lines = 0, read = 0;
    // Far apart, so that each read takes another block from the file.
    for (int i = 0; !done || read < 100; i = (i + 7'919) % kLines, ++read) {
        if (const ShiwakeLine l = list.at(i); l.tekiyo != tekiyo_of(i) || l.raw_row_index != i + 1) ++wrong_lines;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    store.join();
    EXPECT_EQ(seen.load(), 2 * kLines);
    EXPECT_EQ(wrong_blocks.load(), 0);
    EXPECT_EQ(wrong_lines, 0);
    EXPECT_GE(read, 100);
}

// A list moved from holds no lines: the lines go with the move (handed to
// another thread to be freed there, none are left behind with the first).
TEST(LineStore, AMoveTakesTheLinesWithIt) {
    LineList list;
    for (int i = 0; i < 600; ++i) list.append(line_no(i));
    LineList moved(std::move(list));
    EXPECT_EQ(list.size(), 0);  // NOLINT: a moved-from list is empty by design
    EXPECT_EQ(moved.size(), 600);
    LineList assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved.size(), 0);  // NOLINT
    ASSERT_EQ(assigned.size(), 600);
    EXPECT_EQ(assigned.at(599).raw_row_index, line_no(599).raw_row_index);
    // Still usable after the move.
    list.append(line_no(1));
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(assigned.size(), 600);
}
