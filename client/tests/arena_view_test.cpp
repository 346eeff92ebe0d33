// The arena as the player sees it: the whole client start-up on the offscreen driver, the arena
// built, and the frame drawn through the game's own camera in its fixed shots: the overview of
// a generated arena and the mark shot of a straight road plate, at a fixed seed. The pictures
// are saved beside the test output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/arena.hpp"
#include "client/camera.hpp"
#include "client/sim_driver.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/camera.hpp"
#include "engine/hierarchy.hpp"

namespace {

// Starts the client in launch mode `kind`, lets the arena build and the camera take its shot.
class ArenaView : public testing::Test {
  protected:
    bool start(std::uint8_t kind, std::uint8_t arg) {
        client::start::install(app_, client::testing::picture_start(kind, arg));
        if (app_.failure()) {
            ADD_FAILURE() << *app_.failure();
            return false;
        }
        // A few frames more place the camera and let the floor's opacity settle after the
        // final chunks.
        if (!client::testing::run_until_arena_built(app_)) {
            ADD_FAILURE() << "the arena did not build";
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            if (!app_.update()) {
                return false;
            }
        }
        return true;
    }

    // Where a world point shows in the picture, through the game's one 3-D camera.
    std::optional<glm::vec2> on_screen(glm::vec3 world, glm::vec2 size) {
        for (auto [e, camera, global, chase] :
             app_.world()
                 .query<const engine::Camera3d, const engine::GlobalTransform,
                        const client::camera::ChaseCam>()) {
            return engine::camera::world_to_viewport(global.matrix, camera.view.perspective, size,
                                                     world);
        }
        return std::nullopt;
    }

    const client::testing::OffscreenSession session_;
    engine::App app_;
};

int brightness(const engine::RgbaImage& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* c = p.at(x, y);
    return c[0] + c[1] + c[2];
}

struct Tally {
    std::size_t pixels = 0;
    std::size_t dark = 0;   // the sky or unlit glass
    std::size_t cyan = 0;   // the deck grid, the paint and the wall glow: blue-green, bright
    std::size_t glass = 0;  // lit glass: dark blue, above black
    std::size_t grid = 0;   // a grid line's blue: bright blue, red well below it
    std::size_t paint = 0;  // the road paint: near white, every channel high
};

Tally tally(const engine::RgbaImage& p, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
            std::uint32_t y1) {
    Tally t;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) {
            const std::uint8_t* c = p.at(x, y);
            ++t.pixels;
            const int sum = c[0] + c[1] + c[2];
            t.dark += sum < 20 ? 1 : 0;
            t.glass += (sum >= 20 && sum <= 300 && c[2] > c[0]) ? 1 : 0;
            t.cyan += (c[2] > 60 && c[2] >= c[0] + 20 && c[1] >= c[0]) ? 1 : 0;
            t.grid += (c[2] > 100 && c[0] * 10 < c[2] * 6) ? 1 : 0;
            t.paint += std::min({c[0], c[1], c[2]}) > 170 ? 1 : 0;
        }
    return t;
}

TEST_F(ArenaView, OverviewShowsDeckGlassWallsAndGlow) {
    ASSERT_TRUE(start(client::sim_driver::mode::overview, 0));
    engine::World& world = app_.world();
    const engine::RgbaImage p = client::testing::save_frame(world, "arena_overview.png");
    ASSERT_EQ(p.width, 1280u);
    // Not blank, not uniform: dark sky around the glass with glowing lines on it.
    const Tally all = tally(p, 0, 0, p.width, p.height);
    EXPECT_GT(all.dark, all.pixels / 5);
    EXPECT_GT(all.cyan, all.pixels / 200);
    // The floor fills the lower middle of the picture: deck glass there, not the sky.
    const Tally floor = tally(p, 440, 420, 840, 620);
    EXPECT_GT(floor.glass, floor.pixels * 9 / 10);
    // The walls' glow runs along the far edges, above the floor and below the sky.
    const Tally walls = tally(p, 0, 120, p.width, 300);
    EXPECT_GT(walls.cyan, walls.pixels / 400);
    EXPECT_GT(walls.dark, walls.pixels / 10);

    // Every 128 m square of deck as bright as its neighbours. The floor's see-through layers
    // overlap inside one chunk (an underside chunk holds the undersides of all three levels),
    // so no order of whole chunks is right: blended by the chunks' sorted distances, squares
    // whose underside chunk reached above the deck came out far lighter than the rest. The
    // game's camera resolves them per fragment; the median of points on the deck per square
    // shrugs off the plates and holes in it.
    const float extent = world.resource<client::sim_driver::ClientSim>().sim.arena.extent;
    const glm::vec2 size{static_cast<float>(p.width), static_cast<float>(p.height)};
    const auto lo = static_cast<int>(std::floor(-extent / client::arena::chunk_size));
    const auto hi = static_cast<int>(std::ceil(extent / client::arena::chunk_size));
    std::map<std::pair<int, int>, int> median;
    for (int sx = lo; sx < hi; ++sx)
        for (int sz = lo; sz < hi; ++sz) {
            std::vector<int> seen;
            for (int i = 0; i < 9; ++i)
                for (int j = 0; j < 9; ++j) {
                    const float x = static_cast<float>(sx) * 128.0f + 12.0f + 13.0f * i;
                    const float z = static_cast<float>(sz) * 128.0f + 12.0f + 13.0f * j;
                    if (std::fabs(x) > extent - 4.0f || std::fabs(z) > extent - 4.0f)
                        continue;
                    const std::optional<glm::vec2> at = on_screen({x, 3.2f, z}, size);
                    if (at && at->x >= 0 && at->y >= 0 && at->x < size.x && at->y < size.y)
                        seen.push_back(brightness(p, static_cast<std::uint32_t>(at->x),
                                                  static_cast<std::uint32_t>(at->y)));
                }
            if (seen.size() >= 20) {
                std::nth_element(seen.begin(), seen.begin() + seen.size() / 2, seen.end());
                median[{sx, sz}] = seen[seen.size() / 2];
            }
        }
    EXPECT_GE(median.size(), 4u);
    for (const auto& [square, m] : median)
        for (const std::pair<int, int>& next : {std::pair{square.first + 1, square.second},
                                                std::pair{square.first, square.second + 1}})
            if (const auto it = median.find(next); it != median.end()) {
                const int a = std::max(m, 1);
                const int b = std::max(it->second, 1);
                EXPECT_LT(std::max(a, b), std::min(a, b) * 3 / 2)
                    << "squares " << square.first << "," << square.second << " and " << next.first
                    << "," << next.second;
            }
}

TEST_F(ArenaView, MarkShotTellsThePaintFromTheDeckGrid) {
    ASSERT_TRUE(start(client::launch::kind_mark_shot, sim::field::feature_straight));
    const engine::RgbaImage p =
        client::testing::save_frame(app_.world(), "arena_mark_straight.png");
    ASSERT_EQ(p.width, 1280u);
    // The chase camera looks along the plate from above its middle: the left edge line and
    // the dashed centre line run down the left of the picture, a deck beside the plate fills
    // the top right corner.
    const Tally paint = tally(p, 0, 180, 320, 540);
    const Tally deck = tally(p, 960, 0, 1280, 180);
    const Tally plate = tally(p, 640, 360, 960, 540);
    // The paint is near white where it runs; the deck's grid lines are blue and never that
    // bright, so a paint drawn as grid (or not at all) fails here.
    EXPECT_GT(paint.paint, paint.pixels / 30);
    EXPECT_GT(deck.grid, deck.pixels / 50);
    EXPECT_LT(deck.paint, deck.pixels / 1000);
    // Between the lines the plate is dark glass, neither paint nor grid.
    EXPECT_GT(plate.glass, plate.pixels * 9 / 10);
    EXPECT_LT(plate.paint + plate.grid, plate.pixels / 40);
}

}  // namespace
