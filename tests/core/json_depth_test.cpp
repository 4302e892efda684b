// Deeply nested JSON from a reply or a file is refused like bad JSON before
// anything recursive (copy, dump, conversion) runs.
#include "orvane/core/learning_cloud.h"
#include "orvane/core/settings.h"
#include "orvane/core/update_check.h"
#include "orvane/platform/json_util.h"
#include "orvane/workspace/excel_import_pattern_dialog.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/small_stack.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

using namespace orvane;
using test::deep_brackets;

namespace {
class JsonDepthTest : public test::TestEnv {};
}  // namespace

// A closing bracket without an opener does not take the count below zero, so four closers and one
// opener give 1. An escaped quote keeps its string open and hides the brackets after it, while an
// escaped backslash leaves the next quote free to end the string, so the two brackets that follow
// it count and the depth is 3.
TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
    struct Case {
        QByteArray text;
        int depth;
    } cases[] = {
        {"", 0},
        {"1", 0},
        {"[]", 1},
        {R"({"a": [1, {"b": []}]})", 4},
        {R"(["[[[[", "\"[[["])", 1},
        {R"(["\\", [[]]])", 3},
        {"]]]][", 1},
        {deep_brackets(64), 64},
    };
    for (const auto& c : cases) EXPECT_EQ(json::nesting_depth(c.text), c.depth) << c.text.left(40).toStdString();
    // The result is capped at one past the limit, which is enough to refuse the text.
    EXPECT_EQ(json::nesting_depth(deep_brackets(100000)), json::MAX_DEPTH + 1);  // stops counting early
}

TEST(JsonDepth, SixtyFourLevelsReadDeeperIsBadJson) {
    EXPECT_NO_THROW(json::parse(deep_brackets(64)));
    EXPECT_TRUE(json::parse_document(deep_brackets(64)).has_value());
    // 65 is the first depth refused, one past the 64 accepted above.
    for (const int levels : {65, 20000}) {
        try {
            json::parse(deep_brackets(levels));
            // Reached only when parse returned. It records the failure without throwing, so the
            // catch below cannot hide it.
            ADD_FAILURE() << levels;
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("JSONを読み込めませんでした")) << e.what();
        }
        EXPECT_FALSE(json::parse_document(deep_brackets(levels)).has_value());
    }
    // This reader reports no error: text nested too deeply comes back as an empty list.
    EXPECT_EQ(json::string_list_from_json(QString::fromLatin1(deep_brackets(5000))), QStringList());
}

TEST_F(JsonDepthTest, DeepSettingsFileGivesTheDefaultsAtEveryStart) {
    // The deep value sits under a key of its own, yet the whole file is refused: model comes back
    // as the default, not as gpt-x.
    write_file(".orvane/settings.json", R"({"model": "gpt-x", "zz_extra": )" + deep_brackets(20000) + "}");
    SettingsMap m;
    test::on_small_stack([&] { m = load_settings(); });
    EXPECT_EQ(m.str("model"), DEFAULTS().str("model"));
}

TEST_F(JsonDepthTest, DeepPatternFileIsRefusedAsBadJson) {
    const QString p = write_file("deep.json", R"({"name": "深い", "line_configs": [)" + deep_brackets(20000) + "]}");
    QString error;
    // The exception is caught inside the lambda and only its text is carried out, so nothing is
    // thrown through on_small_stack.
    test::on_small_stack([&] {
        try {
            tabrel::read_pattern_file(p);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    });
    EXPECT_TRUE(error.startsWith("JSONを読み込めませんでした")) << error.toStdString();
}

TEST_F(JsonDepthTest, DeepOfficeServerReplyEndsTheExchangeAsNotJson) {
    qputenv("ORVANE_GLOBAL_DB", path("common/共通学習.db").toUtf8());
    test::FakeHttpServer server;
    SettingsMap s;
    s.set("cloud_learning_optin", true);
    s.set("cloud_learning_url", server.base_url() + "/");
    s.set("cloud_office_id", "OF-1");
    s.set("cloud_learning_key", "office-secret");
    // Status 200 and matched brackets leave the depth as the only reason to refuse. The readable
    // fields before it do not save the rule, so received stays 0.
    server.on("GET", "/pull",
              test::FakeReply{200, R"({"rules": [{"store_key": "a", "kari_kanjo": "消耗品費", "tekiyo2": )" +
                                       deep_brackets(20000) + "}]}"});
    learning_cloud::SyncResult r;
    test::on_small_stack([&] { r = learning_cloud::sync(s); });
    EXPECT_TRUE(r.error.contains("応答がJSONではありません")) << r.error.toStdString();
    EXPECT_EQ(r.received, 0);
    // The variable belongs to the whole process and would otherwise reach tests that run later.
    qunsetenv("ORVANE_GLOBAL_DB");
}
