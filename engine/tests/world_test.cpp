/*
 * Exercises World directly, without an App: entities and their components, resources, queries and
 * deferred commands. Whether something counts as changed or added depends on the SystemState
 * passed to run_system, so a test keeps one state per imagined system and passes it again on each
 * run. The later tests cover the order in which resources are destroyed, the numbering of types,
 * and the process ending when a required resource is absent.
 */
#include "engine/world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace engine;

namespace {

struct Pos {
    float x = 0;
};
struct Vel {
    float v = 0;
};
// An empty component: only its presence on an entity carries information.
struct Tag {};
struct Score {
    int value = 0;
};

// The entities differ by design: a has Pos and Vel, b only Pos, c has all three. The first loop
// must therefore give 1 + 10 = 11 and 3 + 30 = 33 while b stays at 2.
TEST(World, QueryWalksOnlyEntitiesWithAllComponentsAndRespectsFilters) {
    World w;
    const Entity a = w.spawn_with(Pos{1}, Vel{10});
    const Entity b = w.spawn_with(Pos{2});
    const Entity c = w.spawn_with(Pos{3}, Vel{30}, Tag{});
    (void)b;

    // The names bind to references into the world's storage, so adding to p.x changes the stored
    // component. The const on Vel asks for read access only.
    for (auto [e, p, v] : w.query<Pos, const Vel>())
        p.x += v.v;
    EXPECT_EQ(w.get<Pos>(a)->x, 11);
    EXPECT_EQ(w.get<Pos>(b)->x, 2);
    EXPECT_EQ(w.get<Pos>(c)->x, 33);

    std::vector<Entity> tagged, untagged;
    for (auto [e, p] : w.query<const Pos>().with<Tag>())
        tagged.push_back(e);
    for (auto [e, p] : w.query<const Pos>().without<Vel>())
        untagged.push_back(e);
    EXPECT_EQ(tagged, std::vector<Entity>{c});
    EXPECT_EQ(untagged, std::vector<Entity>{b});
    EXPECT_EQ(w.query<const Pos>().with<Score>().count(), 0u);  // no such set at all
    // single() answers only for exactly one match: three entities have Pos, so it is empty, while
    // Tag is found on c alone.
    EXPECT_FALSE(w.query<const Pos>().single().has_value());
    EXPECT_EQ(std::get<0>(*w.query<const Tag>().single()), c);
}

// A handle is more than its slot index: b gets the index a had, yet a stays dead and can neither
// read nor change what b owns.
TEST(World, DespawnedEntityIsGoneEvenWhenItsSlotIsReused) {
    World w;
    const Entity a = w.spawn_with(Pos{1});
    // A second Pos has to exist, or removing a's would leave no other value for the swap-removal
    // to disturb.
    const Entity other = w.spawn_with(Pos{5}, Vel{1});
    ASSERT_TRUE(w.despawn(a));
    EXPECT_FALSE(w.despawn(a));
    const Entity b = w.spawn_with(Vel{2});
    EXPECT_EQ(b.index, a.index);
    EXPECT_FALSE(w.alive(a));
    EXPECT_EQ(w.get<Vel>(a), nullptr);
    EXPECT_EQ(w.get<Pos>(b), nullptr);   // the old entity's component did not leak onto the new one
    EXPECT_EQ(w.get<Pos>(other)->x, 5);  // swap-removal kept the other entity's value
    w.insert(a, Tag{});                  // ignored on a dead handle
    EXPECT_FALSE(w.has<Tag>(b));
    // Three spawns less one successful despawn; the refused second despawn must not lower the
    // count again.
    EXPECT_EQ(w.entity_count(), 2u);
}

TEST(World, InsertReplacesAndRemoveDropsOnlyThatComponent) {
    World w;
    const Entity e = w.spawn_with(Pos{1}, Vel{2});
    w.insert(e, Pos{7});
    w.remove<Vel>(e);
    EXPECT_EQ(w.get<Pos>(e)->x, 7);
    EXPECT_FALSE(w.has<Vel>(e));
    EXPECT_TRUE(w.alive(e));
}

// The reader's four runs expect true, false, true, false: the resource is new, then untouched,
// then written by the other system, then untouched again. The writer's second run checks that a
// system is not told about its own earlier write.
TEST(World, ResourcesByTypeAndChangesSinceTheSystemLastRan) {
    World w;
    w.insert_resource(Score{1});
    SystemState reader, writer;
    std::vector<bool> seen;
    auto read = [&](World& world) {
        seen.push_back(world.changed<Score>());
        (void)world.resource<Score>();  // reading is not a change
    };
    w.run_system(reader, read);  // first run: new to the system
    w.run_system(reader, read);  // nothing happened
    w.run_system(writer, [](World& world) { world.resource_mut<Score>().value = 2; });
    w.run_system(reader, read);  // written since
    w.run_system(reader, read);
    w.run_system(writer,
                 [](World& world) { EXPECT_FALSE(world.changed<Score>()); });  // its own write
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(w.resource<Score>().value, 2);
    // For a type that was never stored, asking about changes gives false and try_resource gives
    // null, so both can be called without checking first.
    EXPECT_FALSE(w.changed<Pos>());
    EXPECT_EQ(w.try_resource<Pos>(), nullptr);
    w.remove_resource<Score>();
    EXPECT_FALSE(w.has_resource<Score>());
}

// `old` exists before the system's first run and is reported there, `fresh` is reported in the
// second run, and the third adds nothing. A repeated report would show up as a duplicate in the
// list.
TEST(World, AddedComponentsAreSeenOncePerSystem) {
    World w;
    SystemState s;
    const Entity old = w.spawn_with(Tag{});
    std::vector<Entity> added;
    auto sys = [&](World& world) {
        for (auto [e, t] : world.query<const Tag>())
            if (world.added<Tag>(e))
                added.push_back(e);
    };
    w.run_system(s, sys);
    const Entity fresh = w.spawn_with(Tag{});
    w.run_system(s, sys);
    w.run_system(s, sys);
    EXPECT_EQ(added, (std::vector<Entity>{old, fresh}));
}

// Structural changes are queued because inserting or despawning during the loop would alter the
// storage the query is walking. They take effect when run_system finishes, so the checks after it
// see the outcome.
TEST(World, DeferredCommandsApplyWhenTheSystemReturnsInOrder) {
    World w;
    const Entity a = w.spawn_with(Pos{1});
    const Entity b = w.spawn_with(Pos{2});
    SystemState s;
    w.run_system(s, [&](World& world) {
        for (auto [e, p] : world.query<const Pos>()) {
            // For b this insert is queued ahead of its despawn, so b ends up dead. For a the value
            // comes from its Pos, which is why Vel is 1 below.
            world.commands().insert(e, Vel{p.x});
            if (e == b)
                world.commands().despawn(e);
        }
        // This spawn_with takes a function rather than components, and calls it later with the
        // world and the new entity.
        world.commands().spawn_with([](World& inner, Entity e) { inner.insert(e, Tag{}); });
        world.commands().push([](World& inner) { inner.insert_resource(Score{9}); });
        EXPECT_FALSE(world.has<Vel>(a));  // not yet
    });
    EXPECT_EQ(w.get<Vel>(a)->v, 1);
    EXPECT_FALSE(w.alive(b));
    EXPECT_EQ(w.query<const Tag>().count(), 1u);
    EXPECT_EQ(w.resource<Score>().value, 9);
    w.run_system(s, [&](World& world) { world.commands().remove<Vel>(a); });
    EXPECT_FALSE(w.has<Vel>(a));
}

// Both systems ask for a local of the same type through the same lambda, so only the SystemState
// can keep their counters apart. The int starts at 0: two runs of `one` give 2, one run of `two`
// gives 1.
TEST(World, LocalStateBelongsToOneSystemAndPersists) {
    World w;
    SystemState one, two;
    auto count = [](World& world) { return ++world.local<int>(); };
    int a = 0, b = 0;
    w.run_system(one, [&](World& world) { a = count(world); });
    w.run_system(one, [&](World& world) { a = count(world); });
    w.run_system(two, [&](World& world) { b = count(world); });
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
}

}  // namespace

namespace {

// Adds its name to a shared log when destroyed, which makes the order of destruction visible. The
// log must outlive each object that points to it.
struct DropLog {
    std::vector<std::string>* log = nullptr;
    std::string name;
    DropLog(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    // Takes the log pointer out of the source, so the moved-from temporary is destroyed silently
    // and each name is logged once. Declaring the move constructor also rules out copies.
    DropLog(DropLog&& o) noexcept : log(std::exchange(o.log, nullptr)), name(std::move(o.name)) {}
    ~DropLog() {
        if (log)
            log->push_back(name);
    }
};
struct Context : DropLog {
    using DropLog::DropLog;
};
struct UsesContext : DropLog {
    using DropLog::DropLog;
};

// The inner scope destroys the World before the log is compared. The log is declared outside it
// because the destructors still write to it.
TEST(World, ResourcesAreDroppedInReverseInsertionOrder) {
    std::vector<std::string> log;
    {
        World w;
        // The context's type gets the smaller id: dropping by id would drop it first.
        const std::uint32_t context_id = world_detail::type_id<Context>();
        const std::uint32_t user_id = world_detail::type_id<UsesContext>();
        // Guards the premise of the test: with the ids the other way round, dropping by descending
        // id would give the expected order as well.
        ASSERT_LT(context_id, user_id);
        w.insert_resource(Context{&log, "context"});
        w.insert_resource(UsesContext{&log, "user"});
    }
    EXPECT_EQ(log, (std::vector<std::string>{"user", "context"}));
}

// Qualifiers do not make a new type for lookup. Comparing pointers rather than values shows that
// the same stored object is found, not an equal one.
TEST(World, ConstAndVolatileNamesFindTheStoredType) {
    World w;
    w.insert_resource(Score{4});
    const Entity e = w.spawn_with(Pos{2});
    ASSERT_NE(w.try_resource<const Score>(), nullptr);
    EXPECT_EQ(w.try_resource<const Score>()->value, 4);
    EXPECT_EQ(w.try_resource<const volatile Score>(), w.try_resource<Score>());
    EXPECT_EQ(w.resource<const Score>().value, 4);
    EXPECT_TRUE(w.has_resource<const Score>());
    EXPECT_EQ(w.get<const Pos>(e), w.get<Pos>(e));
    EXPECT_EQ(world_detail::type_id<const Vel>(), world_detail::type_id<Vel>());
}

// Types named for the first time on two threads at once still get a number each.
template <int N>
struct Fresh {};

// Returns the ids of Fresh<0>, Fresh<1> and so on. A braced list is evaluated from left to right,
// so position n holds the id of Fresh<n> and two results can be compared element by element.
template <int... Ns>
std::vector<std::uint32_t> ids_of(std::integer_sequence<int, Ns...>) {
    return {world_detail::type_id<Fresh<Ns>>()...};
}

TEST(World, TypeIdsNamedOnTwoThreadsAreDistinct) {
    std::vector<std::uint32_t> first, second;
    std::thread a([&] { first = ids_of(std::make_integer_sequence<int, 64>{}); });
    std::thread b([&] { second = ids_of(std::make_integer_sequence<int, 64>{}); });
    // Each thread fills its own vector, and the joins must come before the vectors are read here,
    // or the reads would race with the writes.
    a.join();
    b.join();
    std::vector<std::uint32_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    std::sort(all.begin(), all.end());
    // The two threads named the same 64 types: 64 distinct numbers, each seen by both.
    EXPECT_EQ(std::unique(all.begin(), all.end()) - all.begin(), 64);
    EXPECT_EQ(first, second);
}

// EXPECT_DEATH runs the statement in a child process and matches its error output, so `w` in this
// process survives for the second check. The `.*` leaves room for a namespace before the type
// name.
TEST(WorldDeathTest, MissingResourceEndsWithItsTypeNamed) {
    World w;
    EXPECT_DEATH((void)w.resource<Score>(), "resource .*Score is missing");
    EXPECT_DEATH((void)w.resource_mut<Vel>(), "resource .*Vel is missing");
}

// Slot indexes are reused and so say nothing about age: c has a lower index than b but a higher
// spawn order. A dead handle reports 0.
TEST(World, SpawnOrderFollowsSpawnsNotSlots) {
    World w;
    const Entity a = w.spawn();
    const Entity b = w.spawn();
    ASSERT_TRUE(w.despawn(a));
    const Entity c = w.spawn();  // reuses a's slot, before b's
    EXPECT_LT(c.index, b.index);
    EXPECT_GT(w.spawn_order(c), w.spawn_order(b));
    EXPECT_EQ(w.spawn_order(a), 0u);
}

}  // namespace
