#include "orvane/platform/secret_store.h"

#include <gtest/gtest.h>

using namespace orvane;

// Without a secret service (as on a headless build machine) the store keeps
// values for the session and says so; with one, values round-trip for real.
TEST(KeychainSecretStore, WorksWithOrWithoutASecretService) {
    KeychainSecretStore store(QStringLiteral("OrvaneTest"));
    ASSERT_TRUE(store.write("probe_key", "value-1"));
    EXPECT_EQ(store.read("probe_key").value_or(""), "value-1");
    EXPECT_TRUE(store.remove("probe_key"));
    EXPECT_FALSE(store.read("probe_key").has_value());
}
