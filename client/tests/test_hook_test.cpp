/*
 * Checks how optional text values become a plan or an error, and how key names map to engine keys.
 * The values are passed straight to `parse_plan` in the order seconds, shot, keys, so the tests
 * neither set nor read environment variables.
 */
#include "client/test_hook.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

namespace hook = client::test_hook;
using engine::Key;

TEST(TestHook, PlanFromTheThreeVariables) {
    using Opt = std::optional<std::string_view>;
    // None set: no hook at all.
    EXPECT_FALSE(hook::parse_plan({}, {}, {}).plan);
    // Plan and error are both empty here, so a missing plan alone does not mean that parsing
    // failed.
    EXPECT_FALSE(hook::parse_plan({}, {}, {}).error);

    // The leading and doubled spaces must not produce empty entries: exactly three presses come
    // out.
    const hook::PlanOrError full =
        hook::parse_plan(Opt("2.5"), Opt("/tmp/shot.png"), Opt(" w@1.2  enter@0.5 space@1.2"));
    ASSERT_TRUE(full.plan);
    EXPECT_EQ(full.plan->seconds, 2.5);
    EXPECT_EQ(full.plan->shot, "/tmp/shot.png");
    // In time order; keys at the same time keep their written order.
    EXPECT_EQ(full.plan->keys,
              (std::vector<hook::KeyPress>{{Key::enter, 0.5}, {Key::w, 1.2}, {Key::space, 1.2}}));

    // A shot path alone is enough for a plan, and the seconds then stay unset rather than getting
    // a default.
    const hook::PlanOrError shot_only = hook::parse_plan({}, Opt("a.png"), {});
    ASSERT_TRUE(shot_only.plan);
    EXPECT_FALSE(shot_only.plan->seconds);

    struct Bad {
        Opt seconds;
        Opt keys;
        std::string error;
    };
    for (const Bad& bad : {
             Bad{Opt("soon"), {}, "ZARVO_TEST_SECONDS wants a number of seconds, got 'soon'"},
             Bad{Opt("-1"), {}, "ZARVO_TEST_SECONDS wants a number of seconds, got '-1'"},
             Bad{{}, Opt("enter"), "ZARVO_TEST_KEYS wants name@seconds, got 'enter'"},
             Bad{{}, Opt("enter@0.5 hyper@1"), "ZARVO_TEST_KEYS wants name@seconds, got 'hyper@1'"},
             Bad{{}, Opt("w@x"), "ZARVO_TEST_KEYS wants name@seconds, got 'w@x'"},
         }) {
        const hook::PlanOrError parsed = hook::parse_plan(bad.seconds, {}, bad.keys);
        EXPECT_FALSE(parsed.plan) << bad.error;
        EXPECT_EQ(parsed.error, bad.error);
    }
}

TEST(TestHook, KeyNamesAreThePhysicalKeys) {
    EXPECT_EQ(hook::key_named("a"), Key::a);
    EXPECT_EQ(hook::key_named("z"), Key::z);
    EXPECT_EQ(hook::key_named("1"), Key::digit1);
    EXPECT_EQ(hook::key_named("9"), Key::digit9);
    EXPECT_EQ(hook::key_named("0"), Key::digit0);
    EXPECT_EQ(hook::key_named("escape"), Key::escape);
    EXPECT_EQ(hook::key_named("f4"), Key::f4);
    EXPECT_EQ(hook::key_named("down"), Key::down);
    // Names are case-sensitive: "enter" is accepted in the plan test above, while "Enter" gives
    // `Key::unknown`.
    EXPECT_EQ(hook::key_named("Enter"), Key::unknown);
    EXPECT_EQ(hook::key_named(""), Key::unknown);
}

}  // namespace
