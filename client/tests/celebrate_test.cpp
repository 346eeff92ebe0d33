/*
 * Tests the end-of-round celebration in two halves: the centre text lines and the fireworks. Pure
 * functions such as center_lines, launch_spot and burst_shape are checked against tables and
 * ranges, then the systems that use them run on a small world. round_at builds the simulation
 * state both halves start from, and Show wraps a world in which a test sets a frame's length and
 * runs the fireworks once. The sim's tick stands still while fireworks frames pass, so the show's
 * timing comes from the frame delta alone. State carries over between frames in the Fireworks
 * resource, which is why the order of the frame calls within a test matters.
 */
#include "client/celebrate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "client/sound_events.hpp"
#include "engine/hierarchy.hpp"
#include "engine/time.hpp"
#include "engine/ui_app.hpp"
#include "engine/world.hpp"

namespace client::celebrate {

namespace {

// An elimination round of three riders on the flat course (extent 100, walls 8 m high) at
// `tick`, over at tick 800 with the riders in `dead` fallen; none fallen: still running.
sim::Sim round_at(std::uint64_t tick, std::vector<std::uint32_t> dead = {1, 2},
                  std::uint8_t teams = 0) {
    sim::Sim sim;
    sim.elimination = true;
    sim.teams = teams;
    sim.go_tick = 300;
    sim.tick = tick;
    // The indices are places in the bike list. The falls must be set before round_over() is asked
    // below, since its answer depends on who is still alive.
    for (const std::uint32_t i : dead) {
        sim.bikes[i].books.alive = false;
    }
    // The end is fixed at tick 800 whatever `tick` is, so round_at(900) stands 100 ticks after the
    // end. With nobody fallen round_over_at is left untouched.
    if (sim.round_over()) {
        sim.round_over_at = 800;
    }
    return sim;
}

TEST(CenterLines, CountdownGoAndTheRoundsEnd) {
    const NetPlay play;
    const color::PlayerColor player;
    struct Case {
        const char* what;
        std::uint64_t go_tick;
        std::uint64_t tick;
        std::vector<std::uint32_t> dead;
        bool shown;
        std::string text;
        float size;
        std::string sub;
    };
    // Both counts round up at 60 ticks a second. With go_tick 180, tick 1 leaves 179 ticks and
    // still reads 3, while tick 60 leaves 120 and reads 2. The next round comes 600 ticks after
    // the end at 800: tick 900 leaves 500 ticks, 8.33 s, shown as 9; tick 1341 leaves 59, shown as
    // 1; tick 1450 is past 1400 and stays at 0.
    for (const Case& c : std::vector<Case>{
             {"count starts at 3", 180, 0, {}, true, "3", 160, ""},
             {"still 3 a tick later", 180, 1, {}, true, "3", 160, ""},
             {"2 at a whole second", 180, 60, {}, true, "2", 160, ""},
             {"1 in the last second", 180, 179, {}, true, "1", 160, ""},
             {"GO at the go tick", 180, 180, {}, true, "GO", 160, ""},
             {"GO for 45 ticks", 180, 224, {}, true, "GO", 160, ""},
             {"then nothing while riding", 180, 225, {}, false, "", 0, ""},
             {"a two-digit count is big", 600, 0, {}, true, "10", 160, ""},
             {"no countdown: neither count nor GO", 0, 10, {}, false, "", 0, ""},
             {"a winner", 300, 800, {1, 2}, true, "CYAN WINS", 88, "next round in 10"},
             {"the next round nears", 300, 1341, {1, 2}, true, "CYAN WINS", 88, "next round in 1"},
             {"past the restart it stays at 0",
              300,
              1450,
              {1, 2},
              true,
              "CYAN WINS",
              88,
              "next round in 0"},
             {"a draw", 300, 900, {0, 1, 2}, true, "DRAW", 88, "next round in 9"},
         }) {
        sim::Sim sim = round_at(c.tick, c.dead);
        // Replaces the 300 that round_at sets, so that each case can choose its own countdown,
        // with 0 meaning none.
        sim.go_tick = c.go_tick;
        const CenterLines lines = center_lines(true, sim, play, player);
        EXPECT_EQ(lines.shown, c.shown) << c.what;
        // When nothing is shown the other fields have no agreed value, so the empty text and zero
        // size in those rows are not compared.
        if (!c.shown) {
            continue;
        }
        EXPECT_EQ(lines.text, c.text) << c.what;
        EXPECT_EQ(lines.size, c.size) << c.what;
        EXPECT_EQ(lines.sub, c.sub) << c.what;
    }
    // Off the game screen nothing shows, not even the countdown.
    sim::Sim counting = round_at(0, {});
    EXPECT_FALSE(center_lines(false, counting, play, player).shown);
}

TEST(CenterLines, TheWinnersNameAndColour) {
    const color::PlayerColor player = *color::PlayerColor::from_name("orange");
    NetPlay play;
    // Rider 0 wins in the player's colour; rider 2 in its palette colour.
    sim::Sim sim = round_at(900, {1, 2});
    CenterLines lines = center_lines(true, sim, play, player);
    EXPECT_EQ(lines.text, "ORANGE WINS");
    EXPECT_EQ(lines.colour, color::rider_rgb(0, player, 0, {}));
    // A seat name wins over the colour name, in capitals.
    play.seat_names = {"Ada", "", "kim"};
    EXPECT_EQ(center_lines(true, sim, play, player).text, "ADA WINS");
    sim = round_at(900, {0, 1});
    EXPECT_EQ(center_lines(true, sim, play, player).text, "KIM WINS");
    // An empty seat name falls back on the headline.
    sim = round_at(900, {0, 2});
    EXPECT_EQ(center_lines(true, sim, play, player).text,
              round::winner_headline(sim, player, 0, {}));
    // In a team game the team's headline and colour, whatever the seat names.
    play.teams = 2;
    // Only rider 1 has fallen, yet the round is over: with two teams riders 0 and 2 are both on
    // team 0 (id mod 2), so one team is left. The team count is set in both the NetPlay and the
    // sim.
    sim = round_at(900, {1}, 2);
    lines = center_lines(true, sim, play, player);
    EXPECT_EQ(lines.text, round::winner_headline(sim, player, 2, {}));
    EXPECT_NE(lines.text.find("TEAM WINS"), std::string::npos);
    EXPECT_EQ(lines.colour, color::rider_rgb(*sim.winner(), player, 2, {}));
    // A countdown is drawn in the text colour.
    EXPECT_EQ(center_lines(true, round_at(0, {}), play, player).colour, text_rgb);
}

TEST(CenterSystems, SpawnTheTwoLinesThenFollowTheMatch) {
    engine::World world;
    world.insert_resource(menu::MenuUi{});
    world.resource_mut<menu::MenuUi>().screen = menu::MenuScreen::InGame;
    world.insert_resource(NetPlay{});
    world.insert_resource(color::PlayerColor{});
    sim_driver::ClientSim cs;
    sim_driver::adopt_sim(cs, round_at(0, {}));
    world.insert_resource(std::move(cs));
    spawn_center(world);
    // The marker argument exists only to pick the type, as a lambda's template parameter is
    // awkward to name in a call. Index 0 of a query row is the entity, hence 1 and 2. The tuple
    // holds copies, so what it returns is a snapshot: call it again after every sync_center.
    const auto line = [&world]<typename Marker>(Marker) {
        auto found = world.query<const engine::TextContent, const engine::Visibility>()
                         .with<Marker>()
                         .single();
        EXPECT_TRUE(found.has_value());
        return std::tuple(std::get<1>(*found), std::get<2>(*found));
    };
    {
        // As spawned, before any sync: the line is hidden and its size of 120 is only a starting
        // value, which the first sync replaces with the size center_lines gives.
        const auto [text, vis] = line(CenterText{});
        EXPECT_EQ(text.size, 120.0f);
        EXPECT_TRUE(text.shadow.has_value());
        EXPECT_EQ(vis, engine::Visibility::hidden);
        const auto [sub, sub_vis] = line(CenterSub{});
        EXPECT_EQ(sub.size, 30.0f);
        EXPECT_FALSE(sub.shadow.has_value());
    }
    // Tick 0 with the go at 300 leaves 300 ticks, which is 5 s.
    sync_center(world);
    {
        const auto [text, vis] = line(CenterText{});
        EXPECT_EQ(text.joined(), "5");
        EXPECT_EQ(text.size, 160.0f);
        EXPECT_EQ(vis, engine::Visibility::visible);
    }
    world.resource_mut<sim_driver::ClientSim>().sim = round_at(900, {1, 2});
    world.resource_mut<color::PlayerColor>() = *color::PlayerColor::from_name("red");
    sync_center(world);
    {
        const auto [text, vis] = line(CenterText{});
        EXPECT_EQ(text.joined(), "RED WINS");
        EXPECT_EQ(text.size, 88.0f);
        const color::Rgb red = color::rider_rgb(0, world.resource<color::PlayerColor>(), 0, {});
        EXPECT_EQ(text.spans.at(0).colour, (engine::Srgba{red[0], red[1], red[2], 1.0f}));
        const auto [sub, sub_vis] = line(CenterSub{});
        EXPECT_EQ(sub.joined(), "next round in 9");
        EXPECT_EQ(sub_vis, engine::Visibility::visible);
        // The smaller line keeps its own colour.
        EXPECT_EQ(sub.spans.at(0).colour, (engine::Srgba{0.75f, 0.95f, 1.0f, 1.0f}));
    }
    // The sim still holds a winner, so the screen alone has to hide both lines.
    world.resource_mut<menu::MenuUi>().screen = menu::MenuScreen::Paused;
    sync_center(world);
    EXPECT_EQ(std::get<1>(line(CenterText{})), engine::Visibility::hidden);
    EXPECT_EQ(std::get<1>(line(CenterSub{})), engine::Visibility::hidden);
}

TEST(Fireworks, DirectionsSpreadEvenlyOverTheSphere) {
    const std::vector<glm::vec3> dirs = sphere_directions(96);
    ASSERT_EQ(dirs.size(), 96u);
    glm::vec3 sum(0.0f);
    // 2 is the largest distance two unit vectors can have, so the first pair already replaces or
    // equals it.
    float closest = 2.0f;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        EXPECT_NEAR(glm::length(dirs[i]), 1.0f, 1e-5f);
        sum += dirs[i];
        for (std::size_t j = 0; j < i; ++j) {
            closest = std::min(closest, glm::distance(dirs[i], dirs[j]));
        }
    }
    // The heights run from pole to pole in 96 equal bands of 2/96, and the first and last pieces
    // sit in the middle of theirs, 1/96 short of the poles.
    EXPECT_NEAR(dirs.front().y, 1.0f - 1.0f / 96.0f, 1e-6f);
    EXPECT_NEAR(dirs.back().y, -1.0f + 1.0f / 96.0f, 1e-6f);
    // Opposite directions cancel out, so a sum near zero means that the burst leans to no side. A
    // lopsided set could add up to as much as 96.
    EXPECT_LT(glm::length(sum), 0.5f);
    // Even: no two pieces crowd together (an even spread of 96 leaves about 0.36 between them).
    EXPECT_GT(closest, 0.25f);
}

TEST(Fireworks, LaunchSpotsRiseBeyondTheFourWallsInTurn) {
    float lowest = 1e9f, highest = 0.0f, shortest = 1e9f, longest = 0.0f;
    // 2000 launches give each wall 500, enough for the extremes gathered here to come close to
    // both ends of their ranges, which the checks after the loop rely on.
    for (std::uint32_t n = 1; n <= 2000; ++n) {
        const LaunchSpot spot = launch_spot(n, 100.0f, 8.0f);
        const glm::vec3 s = spot.start;
        EXPECT_EQ(s.y, 0.0f);
        // Side by n mod 4: +z, −z, +x, −x; between 14 and 70 m beyond the wall, within 80 m
        // of the middle along it.
        const float out = n % 4 == 0 ? s.z : n % 4 == 1 ? -s.z : n % 4 == 2 ? s.x : -s.x;
        const float along = n % 4 < 2 ? s.x : s.z;
        EXPECT_GE(out, 114.0f) << n;
        EXPECT_LT(out, 170.0f) << n;
        EXPECT_LE(std::abs(along), 80.0f) << n;
        // Higher rockets fly longer, by the square root of the apex: 16 m gives 1.1 s, 48 m gives
        // 1.1 × √3 = 1.905 s. The max keeps an apex under 16 m from shortening the flight below
        // 1.1 s.
        EXPECT_NEAR(spot.flight, 1.1f * std::sqrt(std::max(spot.apex / 16.0f, 1.0f)), 1e-5f);
        lowest = std::min(lowest, spot.apex);
        highest = std::max(highest, spot.apex);
        shortest = std::min(shortest, spot.flight);
        longest = std::max(longest, spot.flight);
        const float h = hash01(n, 0xF59F09C7u);
        EXPECT_GE(h, 0.0f);
        EXPECT_LT(h, 1.0f);
    }
    // With walls 8 m high: apexes between 16 and 48 m, flights between 1.1 and 1.905 s.
    EXPECT_GE(lowest, 16.0f);
    EXPECT_LT(lowest, 17.0f);
    EXPECT_LT(highest, 48.0f);
    EXPECT_GT(highest, 47.0f);
    EXPECT_GE(shortest, 1.1f);
    EXPECT_LT(shortest, 1.13f);
    EXPECT_LE(longest, 1.9053f);
    EXPECT_GT(longest, 1.89f);
    // The same launch number always rises at the same spot.
    EXPECT_EQ(launch_spot(7, 100.0f, 8.0f).start, launch_spot(7, 100.0f, 8.0f).start);
}

TEST(Fireworks, BurstsSpreadHangAndFade) {
    struct Case {
        float age;
        float spread;
        float light;
        bool over;
    };
    // The spread eases out over 1.2 s by a fifth power: at 0.6 s half the time is left, and 1 −
    // 0.5^5 = 0.96875. The light stays full through 2.0 s, is at half by 2.6 s and reaches 0 at
    // 3.0 s, the age at which the burst is over.
    for (const Case& c : std::vector<Case>{
             {0.0f, 0.0f, 1.0f, false},
             {0.6f, 1.0f - 0.03125f, 1.0f, false},
             {1.2f, 1.0f, 1.0f, false},
             {2.0f, 1.0f, 1.0f, false},
             {2.6f, 1.0f, 0.5f, false},
             {3.0f, 1.0f, 0.0f, true},
         }) {
        const BurstShape shape = burst_shape(c.age);
        EXPECT_NEAR(shape.spread, c.spread, 1e-5f) << c.age;
        EXPECT_NEAR(shape.light, c.light, 1e-5f) << c.age;
        EXPECT_EQ(shape.over, c.over) << c.age;
    }
}

// The celebration's systems over a world of their resources alone.
struct Show {
    engine::World world;

    // By default rider 0 has won and the round ended 100 ticks ago, so the first frame opens a
    // celebration.
    explicit Show(sim::Sim sim = round_at(900)) {
        world.insert_resource(engine::Time{});
        world.insert_resource(menu::MenuUi{});
        world.resource_mut<menu::MenuUi>().screen = menu::MenuScreen::InGame;
        sim_driver::ClientSim cs;
        sim_driver::adopt_sim(cs, std::move(sim));
        world.insert_resource(std::move(cs));
        world.insert_resource(NetPlay{});
        world.insert_resource(color::PlayerColor{});
        world.insert_resource(engine::Assets<engine::Mesh>{});
        world.insert_resource(engine::Assets<engine::StandardMaterial>{});
        world.insert_resource(sound::SfxQueue{});
        world.insert_resource(Fireworks{});
    }
    void frame(float dt) {
        world.resource_mut<engine::Time>().delta = dt;
        run_fireworks(world);
    }
    Fireworks& fw() { return world.resource_mut<Fireworks>(); }
    // Rising rockets count as pieces too: the opening volley alone gives 26.
    std::size_t pieces() { return world.query<const FireworkPiece>().count(); }
    void screen(menu::MenuScreen s) { world.resource_mut<menu::MenuUi>().screen = s; }
};

TEST(Fireworks, AVolleyOpensTheShowThenOneRocketPerInterval) {
    Show show;
    show.frame(1.0f / 60.0f);
    EXPECT_TRUE(show.fw().active);
    EXPECT_EQ(show.fw().over_tick, 800u);
    EXPECT_EQ(show.fw().rockets.size(), 26u);
    EXPECT_EQ(show.fw().launched, 26u);
    EXPECT_EQ(show.pieces(), 26u);
    // The opening frame sets the timer to the full interval without taking its own 1/60 s off.
    EXPECT_FLOAT_EQ(show.fw().timer, 0.14f);
    EXPECT_EQ(show.fw().directions.size(), 96u);
    // 0.05 s frames: the timer runs out on the third (0.15 s) and is set back to 0.14, not
    // carried over, so the next one also takes three frames.
    const std::vector<std::uint32_t> launched{26, 26, 27, 27, 27, 28};
    for (const std::uint32_t want : launched) {
        show.frame(0.05f);
        EXPECT_EQ(show.fw().launched, want);
    }
    // Carrying the overshoot over would leave 0.12 here, after two launches.
    EXPECT_FLOAT_EQ(show.fw().timer, 0.14f);
}

TEST(Fireworks, RocketsRiseEasingOutThenBurstWithAPop) {
    Show show;
    show.frame(0.0f);
    // A copy, because later frames add and remove rockets and a reference into the vector could be
    // left dangling.
    const Rocket first = show.fw().rockets.front();
    const glm::vec3 start = first.start;
    // Halfway through the flight the ease-out has covered 1 − 0.5² = 0.75 of the height. Half of
    // the longest flight is under 0.96 s, less than the shortest whole one, so no rocket bursts in
    // this frame.
    show.frame(first.flight * 0.5f);
    const glm::vec3 mid = show.world.get<engine::Transform>(first.entity)->translation;
    EXPECT_NEAR(mid.y, 0.75f * first.apex, 1e-3f);
    EXPECT_EQ(mid.x, start.x);
    EXPECT_EQ(mid.z, start.z);
    // Past every flight: all 26 first rockets burst, each into 96 pieces with its own material
    // and a firework pop half a second later at its apex.
    show.world.resource_mut<sound::SfxQueue>().entries.clear();
    show.frame(1.5f);
    EXPECT_FALSE(show.world.alive(first.entity));
    // At least 26, not exactly: the frame before also launched a rocket, which may have burst by
    // now if its flight was short enough.
    ASSERT_GE(show.fw().bursts.size(), 26u);
    const Burst& burst = show.fw().bursts.front();
    EXPECT_EQ(burst.pieces.size(), 96u);
    EXPECT_NEAR(burst.center.y, first.apex, 1e-4f);
    EXPECT_EQ(burst.center.x, start.x);
    const auto& queue = show.world.resource<sound::SfxQueue>().entries;
    ASSERT_EQ(queue.size(), show.fw().bursts.size());
    EXPECT_EQ(queue.front().sfx.kind, sound::kind::firework);
    EXPECT_FLOAT_EQ(queue.front().delay, 0.5f);
    EXPECT_EQ(queue.front().sfx.position.y, burst.center.y);
    const auto& materials = show.world.resource<engine::Assets<engine::StandardMaterial>>();
    const engine::StandardMaterial* m = materials.get(burst.material);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->alpha_mode, engine::AlphaMode::blend);
    // The fade is written into the material's alpha, so bursts sharing one would dim together
    // whatever their ages.
    EXPECT_NE(show.fw().bursts[1].material, burst.material);
    // The burst has aged by this frame too: its sphere is on its way out.
    const engine::Entity piece = burst.pieces.front();
    const glm::vec3 out = show.world.get<engine::Transform>(piece)->translation - burst.center;
    EXPECT_NEAR(glm::length(out), 13.0f * burst_shape(burst.age).spread, 1e-3f);
    EXPECT_GT(glm::length(out), 0.0f);

    // Fading: the alpha of its material follows the light.
    const engine::Handle<engine::StandardMaterial> handle = burst.material;
    // Brings the burst to an age of exactly 2.6 s, where burst_shape gives a light of 0.5.
    show.frame(2.6f - burst.age);
    EXPECT_NEAR(materials.get(handle)->base_color.a, 0.5f, 1e-3f);
    // Spent: the pieces and the material go.
    show.frame(0.5f);
    EXPECT_FALSE(show.world.alive(piece));
    EXPECT_EQ(materials.get(handle), nullptr);
}

TEST(Fireworks, PauseFreezesTheShowAndALongFrameRelaunchesAVolley) {
    Show show;
    show.frame(0.0f);
    const Rocket first = show.fw().rockets.front();
    const glm::vec3 at = show.world.get<engine::Transform>(first.entity)->translation;
    show.screen(menu::MenuScreen::Paused);
    // Five seconds would have run the timer out and burst every rocket if the pause did not hold
    // them. The show stays active, since a pause does not end it.
    show.frame(5.0f);
    EXPECT_EQ(show.fw().rockets.front().age, 0.0f);
    EXPECT_EQ(show.world.get<engine::Transform>(first.entity)->translation, at);
    EXPECT_EQ(show.fw().launched, 26u);
    EXPECT_TRUE(show.fw().active);

    // Timer 0.14 with a frame of dt: a volley only below −1 and with nothing in the air.
    struct Case {
        float dt;
        bool empty_sky;
        std::uint32_t launched;
    };
    // 0.14 − 1.2 = −1.06 is below −1 and gives a volley of 26, but only into an empty sky; 0.14 −
    // 1.0 = −0.86 gives a single rocket.
    for (const Case& c : std::vector<Case>{{1.2f, true, 26}, {1.0f, true, 1}, {1.2f, false, 1}}) {
        Show fresh;
        fresh.frame(0.0f);
        Fireworks& fw = fresh.fw();
        if (c.empty_sky) {
            for (const Rocket& r : fw.rockets) {
                // The entities go before the list is cleared, as the list is what leads to them.
                fresh.world.despawn(r.entity);
            }
            fw.rockets.clear();
        } else {
            fw.rockets.resize(1);
            // A flight of 100 s keeps this rocket in the air through the 1.2 s frame, which a
            // normal flight of 1.1 s might not outlast.
            fw.rockets.front().flight = 100.0f;
        }
        const std::uint32_t before = fw.launched;
        fresh.frame(c.dt);
        EXPECT_EQ(fresh.fw().launched - before, c.launched) << c.dt << " " << c.empty_sky;
    }
}

TEST(Fireworks, AtMostSixtyRocketsAndBurstsAtOnce) {
    Show show;
    show.frame(0.0f);
    // Forty in the air already when a celebration opens: the volley stops at twenty.
    show.fw().launched = 0;
    show.fw().rockets.resize(40, show.fw().rockets.front());
    // 0.2 s is shorter than any flight here, so nothing bursts and the 40 + 20 rockets can be
    // counted.
    show.frame(0.2f);
    EXPECT_EQ(show.fw().rockets.size(), 60u);
    EXPECT_EQ(show.fw().launched, 20u);
}

TEST(Fireworks, NoShowForADrawOnTheMainMenuAndItEndsWithTheRound) {
    Show draw(round_at(900, {0, 1, 2}));
    draw.frame(0.1f);
    EXPECT_FALSE(draw.fw().active);
    EXPECT_EQ(draw.pieces(), 0u);
    EXPECT_TRUE(draw.world.resource<sound::SfxQueue>().entries.empty());

    Show menu;
    menu.screen(menu::MenuScreen::Main);
    menu.frame(0.1f);
    EXPECT_FALSE(menu.fw().active);
    EXPECT_EQ(menu.pieces(), 0u);

    // Running, then a new round: everything goes at once, materials too.
    Show show;
    show.frame(0.0f);
    // Long enough for the quicker rockets of the volley to burst, so there are burst materials to
    // clean up as well as the shared one.
    show.frame(1.5f);
    ASSERT_FALSE(show.fw().bursts.empty());
    const auto materials_before =
        show.world.resource<engine::Assets<engine::StandardMaterial>>().size();
    EXPECT_GT(materials_before, 1u);
    // Nobody has fallen in this sim, so it has no finished round and the next frame must clear the
    // show.
    show.world.resource_mut<sim_driver::ClientSim>().sim = round_at(10, {});
    show.frame(0.1f);
    EXPECT_FALSE(show.fw().active);
    EXPECT_EQ(show.pieces(), 0u);
    EXPECT_TRUE(show.fw().rockets.empty() && show.fw().bursts.empty());
    // Back at 0, the count lets the next celebration open with a volley.
    EXPECT_EQ(show.fw().launched, 0u);
    // Only the rockets' shared material is left.
    EXPECT_EQ(show.world.resource<engine::Assets<engine::StandardMaterial>>().size(), 1u);

    // Another round's end is a new celebration, opening with its volley again.
    sim::Sim next = round_at(2000, {1, 2});
    // Replaces round_at's fixed 800, so this end differs from the first and shows up in over_tick.
    next.round_over_at = 1900;
    show.world.resource_mut<sim_driver::ClientSim>().sim = next;
    show.frame(0.1f);
    EXPECT_TRUE(show.fw().active);
    EXPECT_EQ(show.fw().over_tick, 1900u);
    EXPECT_EQ(show.fw().rockets.size(), 26u);
}

}  // namespace

}  // namespace client::celebrate
