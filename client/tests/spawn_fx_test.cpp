/*
 * Checks the bike spawn effect at three levels: the pure functions of elapsed time, the watcher
 * that decides when an effect starts, restarts or reverses, and the two systems working on a small
 * world. The watcher tests carry one SpawnWatch from row to row, so their rows depend on order.
 * The world tests step through a fixture whose frame runs the start system and then the run
 * system, and afterwards read materials, child lines and the glow resource. Time is fed in by hand
 * throughout, so nothing waits on a real clock.
 */
#include "client/spawn_fx.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

#include "client/bike_view.hpp"
#include "client/net.hpp"
#include "client/sim_driver.hpp"
#include "engine/hierarchy.hpp"
#include "engine/mesh.hpp"
#include "engine/time.hpp"

namespace fx = client::spawn_fx;

namespace {

// A freeze value counts only if the entire text is one decimal number, with at most one sign and
// an optional exponent. A plain strtof would also take leading blanks, hexadecimal, inf and nan,
// and would stop quietly at the s of 2.5s, so each of those has a row that must give no value.
// Negative numbers do parse.
TEST(SpawnFreeze, WholeStringDecimalOnly) {
    struct Case {
        const char* text;
        std::optional<float> want;
    };
    const Case cases[] = {
        {"2.5", 2.5f}, {"0", 0.0f},  {"+1.25", 1.25f}, {"-1", -1.0f}, {"4e0", 4.0f}, {"", {}},
        {" 2.5", {}},  {"2.5 ", {}}, {"2.5s", {}},     {"0x1p1", {}}, {"0x10", {}},  {"inf", {}},
        {"nan", {}},   {"+", {}},    {"++1", {}},      {"+-1", {}},   {"1,5", {}},   {"\t1", {}},
    };
    for (const Case& c : cases) {
        // Exact comparison works because each wanted value, such as 1.25, is exact in binary. It
        // also tells an empty result from a parsed 0.
        EXPECT_EQ(fx::parse_freeze(c.text), c.want) << '"' << c.text << '"';
    }
}

TEST(SpawnTimeline, SweepLinesAndGlowAtTheirMarks) {
    // The solid front: hidden to 2.1 s, whole from 3.1 s; half way at the 2.5 s freeze.
    EXPECT_FLOAT_EQ(fx::sweep_high(0.0f), -0.04f);
    EXPECT_FLOAT_EQ(fx::sweep_high(2.1f), -0.04f);
    // The front travels 1.24 m, from -0.04 to 1.2, in the second after 2.1 s. At 2.5 s it has done
    // 0.4 of that: 0.4 * 1.24 - 0.04 = 0.456.
    EXPECT_NEAR(fx::sweep_high(2.5f), 0.456f, 1e-5f);
    EXPECT_FLOAT_EQ(fx::sweep_high(3.1f), 1.2f);
    EXPECT_FLOAT_EQ(fx::sweep_high(9.0f), 1.2f);
    // The long edges lead the short by 0.55 s; each set is erased one second after drawn.
    const fx::LineHeights long_at = fx::line_heights(2.5f, true);
    EXPECT_FLOAT_EQ(long_at.high, 1.2f);
    EXPECT_FLOAT_EQ(long_at.low, -0.04f);
    const fx::LineHeights short_at = fx::line_heights(2.5f, false);
    // The long edges climb from 1.0 s to 2.0 s and the short ones 0.55 s later, from 1.55 s. At
    // 2.5 s the short set is therefore 0.95 of the way up while the long set is already complete.
    EXPECT_NEAR(short_at.high, 0.95f * 1.24f - 0.04f, 1e-5f);
    EXPECT_FLOAT_EQ(fx::line_heights(4.2f, false).low, 1.2f);
    EXPECT_FLOAT_EQ(fx::line_heights(0.5f, true).high, -0.04f);

    struct Glow {
        float e;
        float want;
    };
    // The glow stays dark until 4.5 s, flashes at 4.55 s and 4.7 s with darkness after each, then
    // rises through one half at 4.9 s to full at 5.0 s and holds there.
    const Glow glow[] = {{0.0f, 0.0f},  {4.49f, 0.0f}, {4.55f, 1.0f}, {4.62f, 0.0f}, {4.7f, 1.0f},
                         {4.77f, 0.0f}, {4.9f, 0.5f},  {5.0f, 1.0f},  {6.0f, 1.0f}};
    for (const Glow& g : glow) {
        EXPECT_NEAR(fx::glow_gain(g.e), g.want, 1e-4f) << g.e;
    }
}

// A freeze value beats both the running clock and the reverse flag. Reverse play counts down from
// 5 s and is held between 1 and 5: t = 3 gives 2, t = 4.5 gives 1 rather than 0.5, and t = -1
// gives 5.
TEST(SpawnTimeline, EffectiveTimeFrozenAndReversed) {
    struct Case {
        float t;
        std::optional<float> freeze;
        bool reverse;
        float want;
    };
    const Case cases[] = {
        {1.0f, {}, false, 1.0f},  {1.0f, 2.5f, false, 2.5f}, {0.0f, {}, true, 5.0f},
        {3.0f, {}, true, 2.0f},   {4.5f, {}, true, 1.0f},    {-1.0f, {}, true, 5.0f},
        {0.0f, 2.5f, true, 2.5f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(fx::effective_time(c.t, c.freeze, c.reverse), c.want) << c.t;
    }
}

// The watcher over a run of frames: each row is one frame's match and what the root's clock
// must be afterwards (none: no effect).
TEST(SpawnWatcher, FramesByTable) {
    struct Frame {
        const char* what;
        fx::Seen seen;
        bool alive;
        std::optional<fx::Clock> want;
    };
    const std::optional<std::uint64_t> none;
    // Seen lists the bike count, the tick, the tick of go, the tick the round ended if it has, and
    // the network round. At 60 ticks a second, tick 120 of a countdown means 2 s. The automatic
    // restart falls 600 ticks after the round ends, so 590 puts it at 1190 and opens the reverse
    // window at 890.
    const Frame frames[] = {
        {"countdown seen at tick 120 joins at 2 s",
         {1, 120, 300, none, 0},
         true,
         fx::Clock{2.0f, false, false, false}},
        {"still counting down: no restart",
         {1, 130, 300, none, 0},
         true,
         fx::Clock{2.0f, false, false, false}},
        {"dies after go", {1, 400, 300, none, 0}, false, fx::Clock{2.0f, false, false, false}},
        {"respawn after go starts at 0",
         {1, 500, 300, none, 0},
         true,
         fx::Clock{0.0f, false, false, false}},
        {"round over, window not yet open",
         {1, 600, 300, 590, 0},
         true,
         fx::Clock{0.0f, false, false, false}},
        {"window opens 300 ticks before restart",
         {1, 890, 300, 590, 0},
         true,
         fx::Clock{0.0f, true, false, false}},
        {"reverse keeps its clock",
         {1, 950, 300, 590, 0},
         true,
         fx::Clock{0.0f, true, false, false}},
        {"round over cleared by other means: clock to 5",
         {1, 960, 300, none, 0},
         true,
         fx::Clock{5.0f, false, false, false}},
        {"new round's countdown: fresh at its clock",
         {1, 30, 300, none, 0},
         true,
         fx::Clock{0.5f, false, false, false}},
    };
    fx::SpawnWatch watch;
    std::optional<fx::Clock> clock;
    for (const Frame& f : frames) {
        // The observe call must come first: it sizes the alive flags to the bike count and zeroes
        // them on a reset. In the last row the tick drops from 960 to 30, the flag is cleared, and
        // the living bike counts as fresh with a start of 30 / 60 = 0.5 s.
        const float start = fx::observe(watch, f.seen);
        // Fresh means alive now but not at the previous frame, so the flag may only be updated
        // after this line. Swapping the two would leave no bike ever fresh.
        const bool fresh = f.alive && watch.alive[0] == 0;
        watch.alive[0] = f.alive ? 1 : 0;
        // The previous result goes back in, because a running effect is kept rather than rebuilt:
        // a dead bike holds its clock, and an open reverse window does not set the clock again on
        // later frames.
        clock = fx::watch_root(clock, fresh, f.alive, start, f.seen);
        ASSERT_EQ(clock.has_value(), f.want.has_value()) << f.what;
        if (clock) {
            // The runner advances the clock; here it stands still, so the rows read the watcher.
            EXPECT_FLOAT_EQ(clock->t, f.want->t) << f.what;
            EXPECT_EQ(clock->reverse, f.want->reverse) << f.what;
        }
    }
}

TEST(SpawnWatcher, ReverseWindowAndRespawnDuringAnEffect) {
    const fx::Seen over{1, 1000, 0, 500, 0};  // 100 ticks to the automatic restart
    // A living bike joins the reverse play where the window stands; a dead one does not.
    const auto joined = fx::watch_root(std::nullopt, false, true, 0.0f, over);
    ASSERT_TRUE(joined);
    EXPECT_TRUE(joined->reverse);
    // The restart is at 500 + 600 = 1100 and the window opened at 800, so at tick 1000 a late
    // joiner is 200 ticks in, about 3.33 s. Played backwards, that shows the effect at about 1.67
    // s.
    EXPECT_FLOAT_EQ(joined->t, 200.0f / 60.0f);
    EXPECT_FLOAT_EQ(fx::effective_time(joined->t, {}, true), 5.0f - 200.0f / 60.0f);
    EXPECT_FALSE(fx::watch_root(std::nullopt, false, false, 0.0f, over));
    // Past the restart tick the window stays open with nothing left.
    const auto late = fx::watch_root(std::nullopt, false, true, 0.0f, {1, 2000, 0, 500, 0});
    ASSERT_TRUE(late);
    // Without a cap, the 1200 ticks since the window opened would give 20 s; the clock stops at
    // the effect's full 5 s.
    EXPECT_FLOAT_EQ(late->t, 5.0f);

    // A window that closes ends the reverse effect at the next update.
    const auto closed =
        fx::watch_root(fx::Clock{1.0f, true, true, true}, false, true, 0.0f, {1, 5, 0, {}, 0});
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->reverse);
    EXPECT_FLOAT_EQ(closed->t, 5.0f);

    // A respawn mid-effect restarts the clock and keeps a started effect that swapped parts...
    const fx::Seen running{1, 900, 300, {}, 0};
    // The fresh flag is set although an effect exists. The clock takes the start value, but
    // started stays true because the last flag says parts were already swapped; clearing it would
    // make the start step swap them a second time.
    const auto kept = fx::watch_root(fx::Clock{3.0f, false, true, true}, true, true, 0.0f, running);
    ASSERT_TRUE(kept);
    EXPECT_FLOAT_EQ(kept->t, 0.0f);
    EXPECT_TRUE(kept->started);
    // ...but one with nothing swapped starts again.
    const auto again =
        fx::watch_root(fx::Clock{3.0f, true, true, false}, true, true, 0.0f, running);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->started);
    EXPECT_FALSE(again->reverse);
}

TEST(SpawnWatcher, ResetsOnNewRoundBikeCountBackwardTickAndCountdown) {
    fx::SpawnWatch watch;
    // This first call only gives the watch something to compare with. Each row below is judged
    // against the row before it, so their order matters.
    fx::observe(watch, {2, 400, 300, {}, 1});
    watch.alive = {1, 1};
    struct Case {
        const char* what;
        fx::Seen seen;
        bool reset;
    };
    // Each resetting row has its own trigger. The tick going back comes with a go tick of 0, so no
    // countdown is involved. The next row is a reset because tick 101 is before go at 300 while
    // the previous row was not counting down; the last row is not, as the countdown was already
    // on.
    const Case cases[] = {
        {"next tick", {2, 401, 300, {}, 1}, false},
        {"new network round", {2, 402, 300, {}, 2}, true},
        {"bike count changed", {3, 403, 300, {}, 2}, true},
        {"tick went back", {3, 100, 0, {}, 2}, true},
        {"countdown begins", {3, 101, 300, {}, 2}, true},
        {"countdown goes on", {3, 102, 300, {}, 2}, false},
    };
    for (const Case& c : cases) {
        // All flags are set again before each row, so a zero afterwards can only come from this
        // call. The vector still has the previous row's size here, and observe must bring it to
        // the new bike count, as when it goes from 2 to 3.
        watch.alive.assign(watch.alive.size(), 1);
        fx::observe(watch, c.seen);
        ASSERT_EQ(watch.alive.size(), c.seen.bike_count) << c.what;
        EXPECT_EQ(watch.alive[0] == 0, c.reset) << c.what;
    }
}

// A bike root with two named box parts, and the stores the effect works on.
class SpawnSystems : public testing::Test {
  protected:
    void SetUp() override {
        world.insert_resource(engine::Assets<engine::Mesh>{});
        world.insert_resource(engine::Assets<engine::StandardMaterial>{});
        world.insert_resource(engine::Assets<engine::ExtendedMaterial>{});
        world.insert_resource(engine::Assets<engine::ShaderMaterial>{});
        world.insert_resource(client::sim_driver::ClientSim{});
        world.insert_resource(client::NetPlay{});
        world.insert_resource(client::color::PlayerColor::cyan());
        world.insert_resource(fx::SpawnGlow{});
        world.insert_resource(fx::SpawnFreeze{});
        engine::Time time;
        // The effect's step is capped at 0.1 s even though the frame claims 0.25 s, so the tests
        // can count time in frames: 30 frames are 3 s.
        time.delta = 0.25f;  // advances 0.1 s a frame
        world.insert_resource(time);
        slot = world.resource<client::sim_driver::ClientSim>().sim.bikes[0].id;
        root = world.spawn_with(
            client::bike_view::BikeRoot{slot}, client::bike_view::GlowInstanced{},
            engine::Visibility::visible,
            engine::GlobalTransform{glm::translate(glm::mat4(1.0f), glm::vec3(10, 2, 0))});
        glow = part("glow.001", {1.0f, 0.2f, 0.2f});
        body = part("body", {2.0f, 1.0f, 0.5f});
    }
    // Adds a box with its own mesh and material under the root, so handles can be told apart
    // later. The global transform is written directly because frame() runs no transform
    // propagation.
    engine::Entity part(const char* name, glm::vec3 size) {
        auto& meshes = world.resource_mut<engine::Assets<engine::Mesh>>();
        auto& materials = world.resource_mut<engine::Assets<engine::StandardMaterial>>();
        const auto mesh = meshes.add(engine::mesh::box_asset(size));
        const auto material = materials.add(engine::StandardMaterial{});
        const engine::Entity e = world.spawn_with(
            engine::Name{name}, engine::MeshRef{mesh}, engine::MaterialRef{material},
            engine::GlobalTransform{glm::translate(glm::mat4(1.0f), glm::vec3(10, 2, 0))});
        engine::hierarchy::set_parent(world, e, root);
        return e;
    }
    // Start runs before run, so an effect noticed in a frame is also advanced in it and reads 0.1
    // s after its first frame. Each system keeps its own state object across frames.
    void frame() {
        world.run_system(start_state, fx::start_spawn_fx);
        world.run_system(run_state, fx::run_spawn_fx);
    }
    // Reads back the parameters the sweep material would hand to the shader. With no sweep
    // material, or a uniform of another size, it returns default parameters instead of failing.
    // The bytes are copied out, so their alignment does not matter.
    fx::SweepParams sweep_of(engine::Entity e) {
        const auto* ref = world.get<engine::ExtendedMaterialRef>(e);
        fx::SweepParams p;
        if (ref != nullptr) {
            const auto* m =
                world.resource<engine::Assets<engine::ExtendedMaterial>>().get(ref->handle);
            if (m != nullptr && m->uniform.size() == sizeof p) {
                std::memcpy(&p, m->uniform.data(), sizeof p);
            }
        }
        return p;
    }
    // Looks the component up on each call and gives null once the effect has ended. Take a fresh
    // pointer after each frame.
    const fx::SpawnFx* effect() { return world.get<fx::SpawnFx>(root); }

    engine::World world;
    engine::SystemState start_state, run_state;
    std::uint32_t slot = 0;
    engine::Entity root, glow, body;
};

TEST_F(SpawnSystems, StartSwapsEveryPartAndHangsTwoLineListsUnderEach) {
    const auto glow_material = world.get<engine::MaterialRef>(glow)->handle;
    frame();  // noticed, started and advanced in the same frame
    ASSERT_NE(effect(), nullptr);
    EXPECT_TRUE(effect()->started);
    EXPECT_NEAR(effect()->t, 0.1f, 1e-6f);
    // The parts are listed in the order they were attached to the root, so index 0 is the glow
    // strip and index 1 the body.
    ASSERT_EQ(effect()->swapped.size(), 2u);
    EXPECT_TRUE(effect()->swapped[0].glow);
    EXPECT_FALSE(effect()->swapped[1].glow);
    const auto handles = effect()->swapped_part(glow);
    ASSERT_TRUE(handles);
    EXPECT_EQ(handles->standard, glow_material);
    EXPECT_FALSE(effect()->swapped_part(root));
    for (const engine::Entity p : {glow, body}) {
        // A part under the effect carries the sweep material in place of its standard one, never
        // both; the standard handle is kept in the swapped entry for putting back.
        EXPECT_FALSE(world.has<engine::MaterialRef>(p));
        ASSERT_TRUE(world.has<engine::ExtendedMaterialRef>(p));
        const auto* m = world.resource<engine::Assets<engine::ExtendedMaterial>>().get(
            world.get<engine::ExtendedMaterialRef>(p)->handle);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->fragment_path, fx::sweep_shader_path);
        const auto& children = world.get<engine::Children>(p)->list;
        ASSERT_EQ(children.size(), 2u);
        for (const engine::Entity line : children) {
            const auto& mesh = *world.resource<engine::Assets<engine::Mesh>>().get(
                world.get<engine::MeshRef>(line)->handle);
            EXPECT_EQ(mesh.topology, engine::Topology::line_list);
            const auto* lm = world.resource<engine::Assets<engine::ShaderMaterial>>().get(
                world.get<engine::ShaderMaterialRef>(line)->handle);
            ASSERT_NE(lm, nullptr);
            EXPECT_EQ(lm->alpha_mode, engine::AlphaMode::blend);
        }
    }
    // The frame is the root's; the glow strip stays dark, the body does not.
    const fx::SweepParams g = sweep_of(glow);
    // The origin is the root's position with w = 1 and up is its y axis, so both parts are swept
    // by one shared height rather than each from its own base. At 0.1 s the front is still at
    // -0.04, below the bike.
    EXPECT_FLOAT_EQ(g.origin[0], 10.0f);
    EXPECT_FLOAT_EQ(g.origin[3], 1.0f);
    EXPECT_FLOAT_EQ(g.up[1], 1.0f);
    EXPECT_FLOAT_EQ(g.high, -0.04f);
    EXPECT_FLOAT_EQ(g.gain, 0.0f);
    EXPECT_FLOAT_EQ(sweep_of(body).gain, 1.0f);
    EXPECT_FLOAT_EQ(world.resource<fx::SpawnGlow>().of(slot), 0.0f);
    // A reading of 0 alone would not show that the bike has an entry of its own, so its presence
    // is checked as well.
    ASSERT_TRUE(world.resource<fx::SpawnGlow>().gain.contains(slot));

    // A hidden (or far) bike hides its wireframe with it.
    *world.get<engine::Visibility>(root) = engine::Visibility::hidden;
    // Visibility has to pass down two levels, from root to part to line, before the lines can be
    // read.
    engine::hierarchy::check_visibility(world);
    for (const fx::SpawnLine& l : effect()->lines) {
        ASSERT_NE(world.get<engine::InheritedVisibility>(l.entity), nullptr);
        EXPECT_FALSE(world.get<engine::InheritedVisibility>(l.entity)->visible);
    }

    // The far-detail gather of the spawning bike takes the two boxes and none of the lines.
    client::bike_view::Gathered gathered;
    client::bike_view::gather_bike_mesh(world, root, glm::mat4(1.0f), gathered);
    // A box has 6 faces of 2 triangles, which is 36 indices, so two boxes give 72. Any gathered
    // line list would raise the count.
    EXPECT_EQ(gathered.indices.size(), 2u * 36u);
}

TEST_F(SpawnSystems, FinishRestoresMaterialsAndRemovesEverythingItMade) {
    const auto glow_material = world.get<engine::MaterialRef>(glow)->handle;
    const auto body_material = world.get<engine::MaterialRef>(body)->handle;
    frame();
    // Copied, because the effect component that owns the list is gone by the time the entities are
    // checked.
    const std::vector<fx::SpawnLine> lines = effect()->lines;
    ASSERT_EQ(lines.size(), 4u);
    // Sixty frames are 6 s, more than the 5 s effect needs. The bound keeps an effect that never
    // ends from hanging the test; the assertion after the loop then reports it.
    for (int i = 0; i < 60 && effect() != nullptr; ++i) {
        frame();
    }
    ASSERT_EQ(effect(), nullptr);
    EXPECT_EQ(world.get<engine::MaterialRef>(glow)->handle, glow_material);
    EXPECT_EQ(world.get<engine::MaterialRef>(body)->handle, body_material);
    EXPECT_FALSE(world.has<engine::ExtendedMaterialRef>(glow));
    // Both stores were empty before the effect, so a size of 0 shows that each material it added
    // was released.
    EXPECT_EQ(world.resource<engine::Assets<engine::ExtendedMaterial>>().size(), 0u);
    EXPECT_EQ(world.resource<engine::Assets<engine::ShaderMaterial>>().size(), 0u);
    for (const fx::SpawnLine& l : lines) {
        EXPECT_FALSE(world.alive(l.entity));
    }
    EXPECT_FALSE(world.resource<fx::SpawnGlow>().gain.contains(slot));
    frame();  // the bike is not fresh any more: no second effect
    EXPECT_EQ(effect(), nullptr);
}

TEST_F(SpawnSystems, RespawnDuringAnEffectRestartsItsClockWithTheSameMaterials) {
    for (int i = 0; i < 30; ++i) {
        frame();
    }
    ASSERT_NE(effect(), nullptr);
    const auto sweep = effect()->swapped[0].sweep;
    auto& bike = world.resource_mut<client::sim_driver::ClientSim>().sim.bikes[0];
    bike.books.alive = false;
    // The death needs a frame of its own: the watcher compares whole frames, and a bike that died
    // and came back between two of them would not count as fresh.
    frame();
    world.resource_mut<client::sim_driver::ClientSim>().sim.bikes[0].books.alive = true;
    frame();
    ASSERT_NE(effect(), nullptr);
    EXPECT_NEAR(effect()->t, 0.1f, 1e-6f);
    EXPECT_EQ(effect()->swapped.size(), 2u);
    EXPECT_EQ(effect()->swapped[0].sweep, sweep);
    EXPECT_EQ(effect()->lines.size(), 4u);
    // Two sweep materials, one for each part, and the unchanged handle above show that the restart
    // reused them. A second swap would have left four.
    EXPECT_EQ(world.resource<engine::Assets<engine::ExtendedMaterial>>().size(), 2u);
}

// The tint reaches a swapped part: the sweep copy it shows and the material it gets back.
TEST_F(SpawnSystems, TintRecoloursTheSweepCopyAndTheHeldMaterial) {
    frame();
    const auto held = effect()->swapped_part(glow);
    ASSERT_TRUE(held);
    engine::SystemState tint_state;
    const std::vector<std::uint32_t> ids{slot};
    // This pass tints with the fixture's cyan, so the orange values checked below can only come
    // from the second pass.
    world.run_system(tint_state, [&](engine::World& w) { client::bike_view::tint_bikes(w, ids); });
    const auto orange = *client::color::PlayerColor::from_name("orange");
    world.insert_resource(orange);
    world.run_system(tint_state, [&](engine::World& w) { client::bike_view::tint_bikes(w, ids); });
    const client::color::Rgb c = client::color::rider_rgb(slot, orange, 0, {});
    const auto& sweep =
        *world.resource<engine::Assets<engine::ExtendedMaterial>>().get(held->sweep);
    const auto& standard =
        *world.resource<engine::Assets<engine::StandardMaterial>>().get(held->standard);
    // Both materials must follow the colour: the sweep copy is what the part shows now, and the
    // standard one returns when the effect ends. The emissive colour is four times the rider
    // colour.
    EXPECT_FLOAT_EQ(sweep.base.emissive[0], 4.0f * c[0]);
    EXPECT_FLOAT_EQ(standard.emissive[0], 4.0f * c[0]);
    EXPECT_FLOAT_EQ(sweep.base.emissive[2], 4.0f * c[2]);
}

TEST_F(SpawnSystems, FrozenEffectHoldsItsTimeAndNeverFinishes) {
    world.resource_mut<fx::SpawnFreeze>().seconds = 2.5f;
    // At 0.1 s a frame this is 12 s, well past the 5 s at which an unfrozen effect would have
    // ended.
    for (int i = 0; i < 120; ++i) {
        frame();
    }
    ASSERT_NE(effect(), nullptr);
    EXPECT_NEAR(sweep_of(body).high, 0.456f, 1e-5f);  // the solid model half revealed
    EXPECT_FLOAT_EQ(world.resource<fx::SpawnGlow>().of(slot), 0.0f);
}

}  // namespace
