/*
 * Checks the name labels over the riders in three layers: the pure rules (segment against
 * triangle, fade, whose name shows, which name), the placing of labels in a hand-built scene, and
 * the systems that spawn and update the label entities in a world. Most placement cases start from
 * a Scene, change one thing in it, aim the camera again if the eye moved, and then call run. The
 * search for hiding walls is also compared with a plain test of every ribbon segment, on random
 * but repeatable data.
 */
#include "client/nameplate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "client/color.hpp"
#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/settings.hpp"
#include "client/sim_driver.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "engine/ui_app.hpp"
#include "engine/world.hpp"
#include "sim/snapshot.hpp"

namespace client::nameplate {

namespace {

sim::Vec3 v3(glm::vec3 v) {
    return {v.x, v.y, v.z};
}

// Lays a straight ribbon from `from` to `to`, a sample every 0.45 m.
void lay_straight(sim::Ribbon& ribbon, glm::vec3 from, glm::vec3 to) {
    // The two ends must differ, as a zero vector has no direction to normalize. A ribbon shorter
    // than 0.45 m gets no steps, so it keeps just its seed sample and the division below is never
    // reached.
    const glm::vec3 forward = glm::normalize(to - from);
    ribbon.seed(v3(from), v3(forward), {0.0f, 1.0f, 0.0f}, 0.0f);
    // The count is rounded down and the samples are then spread evenly, so the last one lands
    // exactly on `to`. A 40 m wall gives 40 / 0.45 = 88.9, so 88 steps of about 0.455 m.
    const int steps = static_cast<int>(glm::length(to - from) / 0.45f);
    for (int i = 1; i <= steps; ++i) {
        const glm::vec3 at =
            from + (to - from) * (static_cast<float>(i) / static_cast<float>(steps));
        ribbon.track(v3(at), v3(forward), {0.0f, 1.0f, 0.0f}, 0.0f);
    }
}

// Three riders on the flat course: the local one (id 0) under the camera, rider 1 26 m ahead
// of the camera, rider 2 far off to the side with its wall wherever a case puts it.
struct Scene {
    sim_driver::ClientSim cs;
    NetPlay play;
    round::Watch watch;
    color::PlayerColor player;
    LabelInputs in;
    SightWalls walls;
    // Where the camera should stand. The labels read the camera from in.view, so a new eye has no
    // effect on them until look_at_rider_1 is called.
    glm::vec3 eye{0.0f, 0.5f, -6.0f};

    Scene() {
        sim::Sim sim;  // the flat practice course: the floor never cuts a line of sight
        sim.bikes.clear();
        sim.bikes.push_back(sim::Bike::at(0, {0.0f, 0.0f, -4.0f}, 0.0f));
        sim.bikes.push_back(sim::Bike::at(1, {0.0f, 0.0f, 20.0f}, 0.0f));
        sim.bikes.push_back(sim::Bike::at(2, {60.0f, 0.0f, 60.0f}, 0.0f));
        // Every ribbon starts empty, so the wall a case lays is the one thing that can hide a
        // label here.
        for (sim::Bike& bike : sim.bikes) {
            bike.ribbon = sim::Ribbon();
        }
        // This must come before look_at_rider_1, which takes rider 1's place from cs.sim.
        sim_driver::adopt_sim(cs, std::move(sim));
        in.in_game = true;
        in.player_name = "Ada";
        look_at_rider_1();
    }
    void look_at_rider_1() {
        in.view.world_from_view = engine::camera::look_at(eye, anchor(1), {0.0f, 1.0f, 0.0f});
    }
    // `i` is the place in the bikes vector, not the rider's id. It reads the simulated position,
    // not the drawn poses, so a test that moves a bike must refresh the poses too.
    [[nodiscard]] glm::vec3 anchor(std::size_t i) const {
        const sim::Vec3 p = cs.sim.bikes[i].motion.pos;
        return {p.x, p.y + anchor_height, p.z};
    }
    // A 40 m wall across the line of sight to rider 1, its base 0.6 m below the line at
    // parameter t, standing at full height where it crosses.
    void wall_across(float t) {
        // From the starting eye at z = -6 to rider 1 at z = 20 the line is 26 m deep, so t = 0.5
        // puts the wall at z = 7 and t = 1.3 puts it at z = 27.8, behind the rider. It uses the
        // eye as it stands at the time of the call.
        const glm::vec3 at = eye + (anchor(1) - eye) * t - glm::vec3(0.0f, 0.6f, 0.0f);
        // Rider 2 owns the wall because it stands far from the line of sight, so its ribbon is
        // neither the local rider's nor that of the rider being looked at.
        lay_straight(cs.sim.bikes[2].ribbon, at - glm::vec3(20.0f, 0.0f, 0.0f),
                     at + glm::vec3(20.0f, 0.0f, 0.0f));
    }
    // Places the labels from the scene as it stands, so all changes, the camera's included, must
    // be made first. The result is indexed by rider id.
    std::array<Label, label_count> run() {
        return place_labels(in, cs, play, watch, player, walls);
    }
};

TEST(SegmentHitsTriangle, CountsCrossingsBetweenTheNearAndFarSkips) {
    // A triangle in the plane z = zt spanning x, y in [-1, 3]; the segment runs from the origin
    // to (0, 0, 100) or along `q`.
    struct Case {
        const char* what;
        float zt;
        glm::vec3 q;
        bool hit;
    };
    // On the 100 m segment the crossing's z is also its percentage of the way: hits at 6 and 91
    // count, those at 4 and 93 do not, which brackets a near skip of 5 % and a far skip of 8 %. In
    // the case passing beside, the segment is at x = -10 when it reaches z = 50, outside the
    // triangle.
    for (const Case& c : std::vector<Case>{
             {"crossing mid-way", 50.0f, {0, 0, 100}, true},
             {"just past the near skip", 6.0f, {0, 0, 100}, true},
             {"inside the near skip", 4.0f, {0, 0, 100}, false},
             {"just short of the far skip", 91.0f, {0, 0, 100}, true},
             {"inside the far skip", 93.0f, {0, 0, 100}, false},
             {"beyond the anchor", 120.0f, {0, 0, 100}, false},
             {"passing beside the triangle", 50.0f, {-20, 0, 100}, false},
             {"parallel to its plane", 50.0f, {100, 0, 0}, false},
         }) {
        // The origin lies inside this triangle's outline and off its edges, so the straight cases
        // depend on depth alone and not on how a hit on an edge is rounded.
        const glm::vec3 a(-1.0f, -1.0f, c.zt), b(3.0f, -1.0f, c.zt), t(-1.0f, 3.0f, c.zt);
        EXPECT_EQ(segment_hits_triangle({0, 0, 0}, c.q, a, b, t), c.hit) << c.what;
        // The winding of the triangle does not matter.
        EXPECT_EQ(segment_hits_triangle({0, 0, 0}, c.q, a, t, b), c.hit) << c.what;
    }
}

TEST(NameplateRules, OpacityFadesFrom36To48Metres) {
    struct Case {
        float distance;
        float opacity;
    };
    // The fade is linear, (48 - distance) / 12, held at 1 up to 36 m and at 0 from 48 m. At 42 m
    // that is 6 / 12 = 0.5, and at 47.9 m it is 0.1 / 12 = 0.00833.
    for (const Case& c : std::vector<Case>{{0.0f, 1.0f},
                                           {36.0f, 1.0f},
                                           {42.0f, 0.5f},
                                           {47.9f, 0.00833f},
                                           {48.0f, 0.0f},
                                           {90.0f, 0.0f}}) {
        EXPECT_NEAR(opacity_at(c.distance), c.opacity, 1e-4f) << c.distance;
    }
    EXPECT_LE(opacity_at(47.9f), min_opacity);  // such a label is hidden
}

TEST(NameplateRules, ShowNamesTable) {
    // The local rider is id 1. Teams 2: ids 1 and 3 ride together, 0 and 2 against them.
    struct Case {
        const char* what;
        std::uint8_t setting;
        bool observing;
        std::uint8_t teams;
        std::vector<std::uint32_t> shown;  // of ids 0..3
    };
    // Settings run 0 everyone, 1 your team, 2 enemies, 3 off, and an unknown value shows nobody.
    // An observer has no side: "your team" is then empty, while "everyone" and "enemies" include
    // the observer's own id. With fewer than two teams there are no team mates, so every other
    // rider is an enemy.
    for (const Case& c : std::vector<Case>{
             {"everyone but you", 0, false, 0, {0, 2, 3}},
             {"everyone but you, teams", 0, false, 2, {0, 2, 3}},
             {"everyone, observing", 0, true, 0, {0, 1, 2, 3}},
             {"your team", 1, false, 2, {3}},
             {"your team in a free-for-all: nobody", 1, false, 0, {}},
             {"your team with one team: nobody", 1, false, 1, {}},
             {"your team, observing: nobody", 1, true, 2, {}},
             {"enemies", 2, false, 2, {0, 2}},
             {"enemies without teams: every other rider", 2, false, 0, {0, 2, 3}},
             {"enemies, observing: everyone", 2, true, 2, {0, 1, 2, 3}},
             {"off", 3, false, 2, {}},
             {"off, observing", 3, true, 0, {}},
             {"a value the settings never hold", 9, true, 0, {}},
         }) {
        std::vector<std::uint32_t> shown;
        for (std::uint32_t id = 0; id < 4; ++id) {
            if (shows_name(c.setting, c.observing, id, 1, c.teams)) {
                shown.push_back(id);
            }
        }
        EXPECT_EQ(shown, c.shown) << c.what;
    }
}

TEST(NameplateRules, RosterNameThenPlayerNameOfflineThenBotName) {
    // An empty roster entry counts as no name, so ids 0 and 2 fall through to the later rules.
    const std::vector<std::string> roster{"", "Kim", ""};
    EXPECT_EQ(label_name(1, roster, false, "Ada"), "Kim");
    EXPECT_EQ(label_name(0, roster, true, "Ada"), "Ada");
    EXPECT_EQ(label_name(0, roster, false, "Ada"), sim::snapshot::bot_name(0));
    // The player's name belongs to id 0 alone; another id without a roster name gets its bot name
    // even offline.
    EXPECT_EQ(label_name(2, roster, true, "Ada"), sim::snapshot::bot_name(2));
    // An id past the end of the roster is allowed and is treated like an unnamed one.
    EXPECT_EQ(label_name(7, {}, true, "Ada"), sim::snapshot::bot_name(7));
}

TEST(PlaceLabels, VisibilityByScene) {
    struct Case {
        const char* what;
        std::function<void(Scene&)> set_up;
        bool rider_1_shown;
    };
    for (const Case& c : std::vector<Case>{
             {"in front, nothing between", [](Scene&) {}, true},
             {"behind a ribbon wall", [](Scene& s) { s.wall_across(0.5f); }, false},
             {"behind the own ribbon",
              [](Scene& s) {
                  s.wall_across(0.3f);
                  // The wall is laid as rider 2's and then handed to rider 1, so the label's own
                  // rider owns the ribbon in the way. A rider's own wall hides its label like
                  // anyone else's.
                  std::swap(s.cs.sim.bikes[1].ribbon, s.cs.sim.bikes[2].ribbon);
              },
              false},
             {"a wall within the first 5 %", [](Scene& s) { s.wall_across(0.03f); }, true},
             {"a wall within the last 8 %", [](Scene& s) { s.wall_across(0.95f); }, true},
             {"a wall beyond the rider", [](Scene& s) { s.wall_across(1.3f); }, true},
             {"a collapsing wall is no obstacle",
              [](Scene& s) {
                  s.wall_across(0.5f);
                  // The same wall at the same place hid the label above, so the collapse alone
                  // makes the difference.
                  s.cs.sim.bikes[2].ribbon.begin_collapse(1);
              },
              true},
             {"a dead rider's wall still hides",
              [](Scene& s) {
                  s.wall_across(0.5f);
                  // Death by itself does not remove a wall; it stops hiding labels once its
                  // collapse has begun.
                  s.cs.sim.bikes[2].books.alive = false;
              },
              false},
             {"behind the camera",
              [](Scene& s) {
                  // The target is rider 1's anchor mirrored through the eye, so the camera looks
                  // exactly away from the rider.
                  s.in.view.world_from_view = engine::camera::look_at(
                      s.eye, s.eye - (s.anchor(1) - s.eye), {0.0f, 1.0f, 0.0f});
              },
              false},
             {"at 47.9 m",
              [](Scene& s) {
                  // The eye is level with the anchor, which makes the distance exactly 47.9 m. The
                  // rider is still inside the 48 m range, but an opacity of 0.00833 is too faint
                  // to show.
                  s.eye = s.anchor(1) - glm::vec3(0.0f, 0.0f, 47.9f);
                  s.look_at_rider_1();
              },
              false},
             {"at 45 m, faint",
              [](Scene& s) {
                  // Here the opacity is (48 - 45) / 12 = 0.25, enough to keep the label.
                  s.eye = s.anchor(1) - glm::vec3(0.0f, 0.0f, 45.0f);
                  s.look_at_rider_1();
              },
              true},
             {"the rider is dead", [](Scene& s) { s.cs.sim.bikes[1].books.alive = false; }, false},
             {"a menu screen", [](Scene& s) { s.in.in_game = false; }, false},
             {"the HUD switched off", [](Scene& s) { s.in.hud_shown = false; }, false},
             {"Show Names off", [](Scene& s) { s.in.show_names = 3; }, false},
             {"no such bike", [](Scene& s) { s.cs.sim.bikes[1].id = 9; }, false},
         }) {
        // A fresh scene for each case, so that walls, deaths and camera moves do not carry over.
        Scene scene;
        c.set_up(scene);
        const auto labels = scene.run();
        EXPECT_EQ(labels[1].visible, c.rider_1_shown) << c.what;
    }
}

TEST(PlaceLabels, PlacesNamesAndColoursTheLabel) {
    Scene scene;
    const auto labels = scene.run();
    ASSERT_TRUE(labels[1].visible);
    // Straight ahead: the window's centre column, its top edge 22 px above the anchor.
    const auto at =
        engine::camera::world_to_viewport(scene.in.view.world_from_view, scene.in.view.perspective,
                                          scene.in.view.size, scene.anchor(1));
    ASSERT_TRUE(at.has_value());
    EXPECT_NEAR(labels[1].left, 640.0f, 0.5f);
    EXPECT_NEAR(labels[1].left, at->x, 1e-3f);
    EXPECT_NEAR(labels[1].top, at->y - 22.0f, 1e-3f);
    EXPECT_EQ(labels[1].text, sim::snapshot::bot_name(1));
    const color::Rgb rgb = color::rider_rgb(1, scene.player, 0, {});
    // Rider 1 is about 26 m away, short of the 36 m where fading starts, so the alpha is a full 1.
    EXPECT_EQ(labels[1].colour, (engine::Srgba{rgb[0], rgb[1], rgb[2], 1.0f}));
    EXPECT_NEAR(labels[1].distance, glm::distance(scene.eye, scene.anchor(1)), 1e-4f);
    // The local rider has no label of its own; observing, it has one with the player's name.
    EXPECT_FALSE(labels[0].visible);
    scene.watch.observing = true;
    const auto seen = scene.run();
    EXPECT_TRUE(seen[1].visible);
    // Rider 0 stands 2 m in front of the camera: its label is placed (above the window's top
    // edge) and named after the player.
    ASSERT_TRUE(seen[0].visible);
    // No seat names are set yet, so rider 0 takes the player's name and rider 1 above took its bot
    // name.
    EXPECT_EQ(seen[0].text, "Ada");
    // The roster's names win, in a faded colour far away.
    scene.play.seat_names = {"Ada", "Kim"};
    // At 42 m the opacity is half, which the label carries in its colour's alpha; the line of
    // sight is still clear.
    scene.eye = scene.anchor(1) - glm::vec3(0.0f, 0.0f, 42.0f);
    scene.look_at_rider_1();
    const auto far = scene.run();
    ASSERT_TRUE(far[1].visible);
    EXPECT_EQ(far[1].text, "Kim");
    EXPECT_NEAR(far[1].colour.a, 0.5f, 1e-3f);
}

TEST(PlaceLabels, TheNearerOfOverlappingLabelsDrawsOnTop) {
    Scene scene;
    // Observing gives the local rider a label too, so three labels are ranked.
    scene.watch.observing = true;
    // Rider 2 right behind rider 1, 10 m farther: their labels overlap.
    scene.cs.sim.bikes[2].motion.pos = {0.0f, 0.0f, 30.0f};
    // The poses still hold rider 2's old place. Both sets are renewed so that the drawn position,
    // wherever it falls between two ticks, is the new one.
    scene.cs.poses = scene.cs.prev_poses = sim_driver::poses_of(scene.cs.sim);
    const auto labels = scene.run();
    ASSERT_TRUE(labels[0].visible && labels[1].visible && labels[2].visible);
    // Labels are ranked from the farthest up: rider 2 at about 36 m gets 1, rider 1 at about 26 m
    // gets 2, and rider 0 at about 2 m gets 3.
    EXPECT_EQ(labels[2].z, 1);
    EXPECT_EQ(labels[1].z, 2);
    EXPECT_EQ(labels[0].z, 3);
}

TEST(PlaceLabels, TheArenaFloorHidesALabel) {
    Scene scene;
    sim::Sim arena = sim::Sim::instant_match(7, sim::ArenaSize::small, false);
    // Without a field the search below would have no floor to find.
    ASSERT_TRUE(arena.arena.field.has_value());
    // Look for a place on the field 25 m from rider 1 whose sight line the floor cuts.
    scene.cs.sim.arena = arena.arena;
    std::optional<glm::vec3> under;
    // Sixteen directions of 0.3927 radians make a full turn. For each, the search walks a slanting
    // line over the field (z = x / 2) and raises the eye from -1 m to 8 m; all three loops stop at
    // the first find.
    for (int dir = 0; dir < 16 && !under; ++dir) {
        const float a = static_cast<float>(dir) * 0.3927f;
        for (float x = -150.0f; x <= 150.0f && !under; x += 10.0f) {
            for (float y = -1.0f; y <= 8.0f && !under; y += 0.25f) {
                const glm::vec3 base(x, 0.0f, x * 0.5f);
                const glm::vec3 eye = base + glm::vec3(25.0f * std::sin(a), y, 25.0f * std::cos(a));
                const glm::vec3 anchor = base + glm::vec3(0.0f, anchor_height, 0.0f);
                // Both conditions matter: the floor must cut the line from the low eye and leave
                // it free from 20 m higher, so that one place serves for the hidden and the
                // visible check.
                if (arena.arena.sight_blocked(v3(eye), v3(anchor)) &&
                    !arena.arena.sight_blocked(v3(eye + glm::vec3(0.0f, 20.0f, 0.0f)),
                                               v3(anchor))) {
                    // The eye is kept as an offset from the rider's base, to be added back once
                    // the bike stands there.
                    under = eye - base;
                    scene.cs.sim.bikes[1].motion.pos = v3(base);
                }
            }
        }
    }
    ASSERT_TRUE(under.has_value()) << "no blocked line of sight found on the field";
    scene.cs.poses = scene.cs.prev_poses = sim_driver::poses_of(scene.cs.sim);
    // Taking the anchor height off again gives the rider's base, and the offset then leads to the
    // very eye the search found.
    scene.eye = scene.anchor(1) - glm::vec3(0.0f, anchor_height, 0.0f) + *under;
    scene.look_at_rider_1();
    EXPECT_FALSE(scene.run()[1].visible);
    // From high above the same rider shows.
    scene.eye += glm::vec3(0.0f, 20.0f, 0.0f);
    scene.look_at_rider_1();
    // The raised eye is at most 28 m above the rider's base and 25 m to the side, about 37.5 m
    // away, so distance cannot hide the label.
    EXPECT_TRUE(scene.run()[1].visible);
}

TEST(SightWalls, AgreesWithTestingEverySegmentOfEveryRibbon) {
    // Twelve winding ribbons of a few thousand samples each around the origin, and many lines
    // of sight from random eyes to random anchors among them.
    std::mt19937 rng(20261219);
    // The seed is fixed, so each run draws the same ribbons and eyes and a failure can be
    // repeated.
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<sim::Bike> bikes;
    for (std::uint32_t id = 0; id < 12; ++id) {
        sim::Bike bike = sim::Bike::at(id, {}, 0.0f);
        glm::vec3 at(unit(rng) * 60.0f, unit(rng) * 2.0f, unit(rng) * 60.0f);
        float heading = unit(rng) * 3.14159f;
        bike.ribbon.seed(v3(at), {std::sin(heading), 0.0f, std::cos(heading)}, {0, 1, 0}, 0.0f);
        for (int i = 0; i < 3000; ++i) {
            heading += unit(rng) * 0.25f;
            const glm::vec3 forward(std::sin(heading), 0.0f, std::cos(heading));
            at += forward * 0.5f;
            // The height wanders but stays within 3 m of zero, near the heights of the eyes and
            // anchors; otherwise few walls would cross a line of sight.
            at.y = std::clamp(at.y + unit(rng) * 0.2f, -3.0f, 3.0f);
            if (std::abs(at.x) > 80.0f || std::abs(at.z) > 80.0f) {
                heading += 3.14159f;  // turn back into the field
            }
            // The tilted up vector makes the walls lean, so upright ones are not the sole shape
            // tested.
            const glm::vec3 up = glm::normalize(glm::vec3(unit(rng) * 0.3f, 1.0f, 0.0f));
            bike.ribbon.track(v3(at), v3(forward), v3(up), 0.0f);
        }
        bikes.push_back(std::move(bike));
    }
    std::vector<std::vector<sim::RibbonSegment>> all;
    for (const sim::Bike& bike : bikes) {
        all.push_back(bike.ribbon.segments());
    }
    // The reference answer: every segment of every ribbon is asked, with no choice made beforehand
    // by place.
    const auto brute_force = [&](glm::vec3 eye, glm::vec3 anchor) {
        for (const auto& segments : all) {
            for (const sim::RibbonSegment& s : segments) {
                if (segment_hides(s, eye, anchor)) {
                    return true;
                }
            }
        }
        return false;
    };
    // One object serves all frames, so each gather must bring in the walls of the new box whatever
    // the last frame left.
    SightWalls walls;
    int hidden = 0;
    int total = 0;
    for (int frame = 0; frame < 30; ++frame) {
        const glm::vec3 eye(unit(rng) * 50.0f, 1.0f + unit(rng), unit(rng) * 50.0f);
        std::vector<glm::vec3> anchors;
        glm::vec3 lo = eye, hi = eye;
        for (int k = 0; k < 11; ++k) {
            const glm::vec3 dir = glm::normalize(glm::vec3(unit(rng), 0.0f, unit(rng)));
            // Each anchor is 5 to 48 m from the eye on the ground plane, the range in which labels
            // can show.
            anchors.push_back(eye + dir * (5.0f + 43.0f * std::abs(unit(rng))) +
                              glm::vec3(0.0f, unit(rng) * 2.0f, 0.0f));
            // The box grows around the eye and all anchors, so it holds every line of sight asked
            // about below. A line that left the gathered box could miss its wall.
            lo = glm::min(lo, anchors.back());
            hi = glm::max(hi, anchors.back());
        }
        // Gathering comes before any question to blocks and is done once for all eleven anchors of
        // the frame.
        walls.gather(bikes, lo, hi);
        for (const glm::vec3& anchor : anchors) {
            const bool want = brute_force(eye, anchor);
            EXPECT_EQ(walls.blocks(eye, anchor), want) << frame;
            hidden += want ? 1 : 0;
            ++total;
        }
    }
    // The scene must test both answers, or it proves nothing.
    EXPECT_GT(hidden, total / 10);
    EXPECT_LT(hidden, total * 9 / 10);
}

TEST(NameplateSystems, SpawnTwelveHiddenLabelsThenPlaceThemFromTheCamera) {
    engine::World world;
    world.insert_resource(settings::GameSettings{});
    world.insert_resource(menu::MenuUi{});
    // The screen must be the game itself, as a menu screen hides all labels.
    world.resource_mut<menu::MenuUi>().screen = menu::MenuScreen::InGame;
    world.insert_resource(NetPlay{});
    world.insert_resource(round::Watch{});
    world.insert_resource(color::PlayerColor{});
    Scene scene;
    world.insert_resource(scene.cs);
    // Spawning makes one entity per possible rider, hidden and without text; sync_nameplates later
    // fills these in.
    spawn_nameplates(world);
    std::size_t labels = 0;
    for (auto [e, plate, vis, text] :
         world.query<const NamePlate, const engine::Visibility, const engine::TextContent>()) {
        EXPECT_EQ(vis, engine::Visibility::hidden);
        EXPECT_EQ(text.joined(), "");
        EXPECT_EQ(text.size, 20.0f);
        ++labels;
    }
    EXPECT_EQ(labels, label_count);

    // Without a camera nothing moves.
    sync_nameplates(world);
    // The camera's transform was moved this frame; its global transform is a frame old.
    const glm::mat4 placed = engine::camera::look_at(scene.eye, scene.anchor(1), {0, 1, 0});
    engine::Transform tf;
    tf.translation = glm::vec3(placed[3]);
    tf.rotation = glm::quat_cast(glm::mat3(placed));
    // The global transform keeps its default value, so the placement checked below has to come
    // from the transform.
    world.spawn_with(engine::Camera3d{}, tf, engine::GlobalTransform{});
    sync_nameplates(world);
    for (auto [e, plate, vis, text, style, z] :
         world.query<const NamePlate, const engine::Visibility, const engine::TextContent,
                     const engine::UiStyle, const engine::UiZIndex>()) {
        // Rider 0 is the local one, rider 2 is about 89 m away, and the other ids have no bike, so
        // all of them stay hidden.
        if (plate.id != 1) {
            EXPECT_EQ(vis, engine::Visibility::hidden) << plate.id;
            continue;
        }
        EXPECT_EQ(vis, engine::Visibility::visible);
        EXPECT_EQ(text.joined(), sim::snapshot::bot_name(1));
        EXPECT_NEAR(style.left.value, 640.0f, 0.5f);
        // As the one visible label it is also the farthest, so it gets the lowest rank.
        EXPECT_EQ(z.value, 1);
    }
}

}  // namespace

}  // namespace client::nameplate
