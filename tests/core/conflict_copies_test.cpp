/*
 * Gives file names to is_conflict_copy_name, with 顧客A.db as the original, and checks which ones
 * count as copies a sync client left beside it.
 */
#include "orvane/core/conflict_copies.h"

#include <gtest/gtest.h>

using namespace orvane;

TEST(ConflictCopyNames, AsTheCommonSyncClientsNameThem) {
    // The false rows mark the limits: a year suffix, a longer client name, a plain コピー, another
    // extension or another client is no conflict copy. Letter case does not matter, as "Conflicted
    // Copy).DB" shows.
    struct Case {
        const char* name;
        bool copy;
    } cases[] = {
        {"顧客A (PC-B's conflicted copy 2026-12-01).db", true},
        {"顧客A (PC-B's conflicted copy 2026-12-01 (1)).db", true},
        {"顧客A (PC-B の競合コピー 2026-12-01).db", true},
        {"顧客A-PC-B.db", true},
        {"顧客A-DESKTOP-7Q2K9LM.db", true},
        {"顧客A (conflicted copy 2026-12-01 101010).db", true},
        {"顧客A_conflict-20261201-101010.db", true},
        {"顧客A.sync-conflict-20261201-101010-ABCDEFG.db", true},
        {"顧客A [Conflict].db", true},
        {"顧客A (競合).db", true},
        {"顧客A (PC-B's Conflicted Copy).DB", true},
        {"顧客A.db", false},
        {"顧客A_2024.db", false},
        {"顧客AB.db", false},
        {"顧客A (コピー).db", false},
        {"顧客A-PC-B.db.lock", false},
        {"顧客A (PC-B's conflicted copy).csv", false},
        {"顧客A- PC B.db", false},
        {"別の顧客 (conflicted copy).db", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_conflict_copy_name(QString::fromUtf8(c.name), QStringLiteral("顧客A.db")), c.copy) << c.name;
}
