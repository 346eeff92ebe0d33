/*
 * Checks how App orders and runs systems, how it reports bad setups and ends its loop, and how
 * messages pass between systems. Most scheduling tests let systems append their names to a Log
 * resource, so the order of execution can be compared as a plain list. An empty Log likewise shows
 * that no logging system ran after a failure. The last test looks at the folder of the running
 * program instead.
 */
#include "engine/app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/messages.hpp"

using namespace engine;

namespace {

using Log = std::vector<std::string>;

// The name is captured by value because the system runs long after this call returns. The world
// must already hold a Log when it does.
SystemFn logs(std::string name) {
    return [name](World& w) { w.resource_mut<Log>().push_back(name); };
}

NamedSystem named(const std::string& name) {
    return {name, logs(name)};
}

TEST(App, RunsStagesAndSystemsInTheDeclaredOrder) {
    App app;
    app.world().insert_resource(Log{});
    // Registered out of order on purpose: the rules, not the registration, decide.
    app.add_system(Stage::update, "late", logs("late")).after("chain.c");
    app.add_chain(Stage::update, {named("chain.a"), named("chain.b"), named("chain.c")})
        .after("early");
    app.add_system(Stage::update, "early", logs("early"));
    app.add_system(Stage::update, "between", logs("between")).after("chain.a").before("chain.b");
    app.add_system(Stage::update, "free", logs("free"));
    app.add_system(Stage::render, "render", logs("render"));
    app.add_system(Stage::extract, "extract", logs("extract"));
    app.add_system(Stage::post_update, "post", logs("post"));
    app.add_system(Stage::first, "first", logs("first"));
    app.add_system(Stage::startup, "startup", logs("startup"));

    ASSERT_TRUE(app.update()) << app.failure().value_or("");
    // The second update shows that the startup stage runs once while the other stages repeat.
    ASSERT_TRUE(app.update());
    // After chain.c both "late" and "free" could run, and "late" comes first because it was
    // registered first. "between" likewise goes ahead of "free", and chain.b has to wait for it.
    const Log frame{"first", "early", "chain.a", "between", "chain.b", "chain.c",
                    "late",  "free",  "post",    "extract", "render"};
    Log expected{"startup"};
    expected.insert(expected.end(), frame.begin(), frame.end());
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(app.world().resource<Log>(), expected);
}

TEST(App, UnconstrainedSystemsKeepRegistrationOrder) {
    App app;
    app.world().insert_resource(Log{});
    for (const char* n : {"c", "a", "b"})
        app.add_system(Stage::update, n, logs(n));
    // The rule holds back only "c": "a" is then the earliest registered system free to run, and
    // "c" follows once "b" is done. Registration order c, a, b thus becomes a, b, c.
    app.order(Stage::update, "b", "c");
    ASSERT_FALSE(app.build());
    EXPECT_EQ(app.order_of(Stage::update), (Log{"a", "b", "c"}));
}

TEST(App, RejectsBadOrderingsWithAClearMessage) {
    struct Case {
        const char* what;
        std::function<void(App&)> setup;
        std::string message;
    };
    const std::vector<Case> cases{
        {"cycle",
         [](App& a) {
             a.add_chain(Stage::update, {named("x"), named("y"), named("z")});
             // "w" has no part in the cycle, and the expected message leaves it out.
             a.add_system(Stage::update, "w", logs("w"));
             a.order(Stage::update, "z", "x");
         },
         "the order of stage update has a cycle: x -> y -> z -> x"},
        {"unknown name",
         [](App& a) { a.add_system(Stage::update, "x", logs("x")).after("missing"); },
         "ordering 'missing' before 'x' in stage update names 'missing', which is not in that "
         "stage"},
        {"other stage",
         [](App& a) {
             // "x" does exist, but in another stage, and an ordering only looks among the systems
             // of its own stage.
             a.add_system(Stage::first, "x", logs("x"));
             a.add_system(Stage::update, "y", logs("y")).after("x");
         },
         "ordering 'x' before 'y' in stage update names 'x', which is not in that stage"},
        {"duplicate",
         [](App& a) {
             a.add_system(Stage::update, "x", logs("x"));
             a.add_system(Stage::update, "x", logs("x"));
         },
         "system 'x' is registered twice in stage update"},
    };
    for (const Case& c : cases) {
        App app;
        app.world().insert_resource(Log{});
        c.setup(app);
        // build returns a message only on failure, so "(built)" would show up here if a bad
        // ordering were accepted.
        EXPECT_EQ(app.build().value_or("(built)"), c.message) << c.what;
        // After a failed build update refuses to run, the Log stays empty, and run gives exit code
        // 1.
        EXPECT_FALSE(app.update()) << c.what;
        EXPECT_TRUE(app.world().resource<Log>().empty()) << c.what;
        EXPECT_EQ(app.run(), 1) << c.what;
    }
}

TEST(App, ExitRequestEndsTheLoopWithTheFirstCode) {
    App app;
    app.add_system(Stage::update, "count", [](World& w) {
        // The counter belongs to this system and lasts from frame to frame, so both requests come
        // in the third frame. The code 7 must survive the later request for 0.
        int& frames = w.local<int>();
        if (++frames == 3) {
            app::request_exit(w, 7);
            app::request_exit(w, 0);
        }
    });
    EXPECT_EQ(app.run(), 7);
}

TEST(App, StartupFailureEndsBeforeAnyFrame) {
    App app;
    app.world().insert_resource(Log{});
    app.add_system(Stage::update, "x", logs("x"));
    // Only the first failure is kept, since what follows is often a consequence of it. It makes
    // run return 1 before "x" gets a frame.
    app.fail("no window");
    app.fail("second failure is not the one reported");
    EXPECT_EQ(app.run(), 1);
    EXPECT_EQ(*app.failure(), "no window");
    EXPECT_TRUE(app.world().resource<Log>().empty());
}

TEST(App, MessagesReachEveryReaderOnceOnEitherSideOfTheSender) {
    App app;
    messages::add<int>(app);
    std::vector<int> before, after;
    // This reader runs ahead of the sender, so a message sent in one frame reaches it in the next.
    app.add_system(Stage::update, "before", [&](World& w) {
        for (int m : messages::read<int>(w))
            before.push_back(m);
    });
    app.add_system(Stage::update, "send",
                   [](World& w) { messages::send(w, static_cast<int>(w.tick())); })
        .after("before");
    app.add_system(Stage::update, "after",
                   [&](World& w) {
                       for (int m : messages::read<int>(w))
                           after.push_back(m);
                   })
        .after("send");
    for (int i = 0; i < 4; ++i)
        app.update();
    // Four updates send four messages, and the reader behind the sender gets each in its own
    // frame. The earlier reader is compared with the first three of these, so the test does not
    // depend on the tick's actual values.
    ASSERT_EQ(after.size(), 4u);
    // The earlier reader sees each frame's message one frame late, and all but the last.
    EXPECT_EQ(before, std::vector<int>(after.begin(), after.begin() + 3));
    EXPECT_LE(app.world().resource<Messages<int>>().items.size(), 2u);  // old ones are dropped
}

// The asset folder is looked for next to the program: the folder must be where the test
// program itself lies, whatever the program is called.
TEST(App, ExecutableFolderHoldsTheRunningProgram) {
    const std::optional<std::filesystem::path> folder = app::executable_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute());
    bool holds_tests = false;
    // A regular file ending in "_tests" is enough, so the check does not need this program's full
    // name.
    for (const auto& entry : std::filesystem::directory_iterator(*folder)) {
        const std::string name = entry.path().filename().string();
        holds_tests = holds_tests || (entry.is_regular_file() && name.ends_with("_tests"));
    }
    EXPECT_TRUE(holds_tests) << folder->string();
}

}  // namespace
