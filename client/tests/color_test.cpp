#include "client/color.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/match.hpp"

namespace {

using client::color::PlayerColor;
namespace color = client::color;

PlayerColor named(std::string_view name) {
    return PlayerColor::from_name(name).value();
}

TEST(Color, FromNameTakesExactPaletteNamesAndRandom) {
    EXPECT_EQ(PlayerColor::from_name("mint")->rgb, (color::Rgb{0.35f, 1.0f, 0.72f}));
    EXPECT_EQ(PlayerColor::from_name("crimson")->name, "crimson");
    const auto random = PlayerColor::from_name("random");
    ASSERT_TRUE(random);
    EXPECT_EQ(random->name, "random");
    EXPECT_EQ(random->rgb, (color::Rgb{0.15f, 0.85f, 1.0f}));
    for (const char* bad : {"Cyan", " cyan", "cyan ", "", "RANDOM", "purple"}) {
        EXPECT_FALSE(PlayerColor::from_name(bad)) << bad;
    }
    EXPECT_EQ(PlayerColor::cyan(), named("cyan"));
}

TEST(Color, IndexesNamesAndLabels) {
    EXPECT_EQ(color::palette_index("cyan"), 0);
    EXPECT_EQ(color::palette_index("mint"), 15);
    EXPECT_EQ(color::palette_index("teal"), 9);
    EXPECT_EQ(color::palette_index("random"), 255);
    EXPECT_EQ(color::palette_index("Mint"), 0);
    const auto& names = color::color_names();
    EXPECT_EQ(names[0], "cyan");
    EXPECT_EQ(names[15], "mint");
    EXPECT_EQ(names[16], "random");
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(color::palette_index(names[i]), i);
    }
    EXPECT_EQ(color::color_label("random"), "Random (?)");
    EXPECT_EQ(color::color_label("cyan"), "cyan");
}

// Rider colours by bike id, with no seat colours unless the case gives them.
TEST(Color, RiderColoursFollowTeamsSeatsAndThePaletteWalk) {
    struct Case {
        std::uint32_t id;
        const char* player;
        std::uint8_t teams;
        std::vector<std::uint8_t> seats;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {0, "amber", 0, {}, "amber"},  // rider 0 is the player
        {1, "cyan", 0, {}, "orange"},
        {2, "cyan", 0, {}, "blue"},
        {3, "cyan", 0, {}, "red"},
        {0, "random", 0, {}, "random"},
        {1, "random", 0, {}, "cyan"},  // nothing is skipped for "random"
        {3, "random", 0, {}, "blue"},
        {9, "teal", 0, {}, "violet"},
        {10, "teal", 0, {}, "coral"},  // teal itself is skipped
        {15, "teal", 0, {}, "mint"},
        {16, "teal", 0, {}, "cyan"},  // past the palette: entry 16 & 15
        {6, "cyan", 4, {}, "green"},  // 6 mod 4 = 2
        {5, "cyan", 2, {}, "orange"},
        {7, "cyan", 3, {}, "orange"},
        {1, "cyan", 0, {0, 0x13}, "red"},  // only the low four bits count
        {0, "cyan", 0, {14}, "yellow"},    // a seat colour overrides the player's own
        {2, "cyan", 0, {14, 3}, "blue"},   // past the list: the walk again
        {1, "cyan", 2, {5, 5}, "orange"},  // teams before seat colours
    };
    for (const Case& c : cases) {
        const PlayerColor player = named(c.player);
        EXPECT_EQ(color::rider_name(c.id, player, c.teams, c.seats), c.expected)
            << "rider " << c.id << " with " << c.player << ", " << int(c.teams) << " teams";
        const auto rgb = color::rider_rgb(c.id, player, c.teams, c.seats);
        if (std::string_view(c.expected) == "random") {
            EXPECT_EQ(rgb, color::palette[0].rgb);
        } else {
            EXPECT_EQ(rgb, named(c.expected).rgb) << "rider " << c.id;
        }
    }
}

// An offline team round puts the local rider on a team other than 0 through its bike's id, not
// its place in the bike list: slot 0 has to wear that team's colour.
TEST(Color, OfflineTeamRoundOnTeamOneColoursTheLocalBikeByItsId) {
    const sim::Sim sim = sim::Sim::instant_match_on_team(7, sim::ArenaSize::small, true, 1);
    ASSERT_GE(sim.teams, 2);
    const PlayerColor player = named("cyan");
    for (std::size_t slot = 0; slot < sim.bikes.size(); ++slot) {
        const std::uint32_t id = sim.bikes[slot].id;
        EXPECT_EQ(color::rider_rgb(id, player, sim.teams, {}),
                  color::team_colors[std::min<std::uint32_t>(id % sim.teams, 3)].rgb);
    }
    EXPECT_EQ(sim.bikes[0].id % sim.teams, 1u);
    EXPECT_EQ(color::rider_name(sim.bikes[0].id, player, sim.teams, {}), "orange");
    EXPECT_EQ(color::hud_colour_name(sim.bikes[0].id, player, sim.teams, {}, true, false),
              "orange");
}

TEST(Color, HudColourName) {
    struct Case {
        const char* player;
        std::uint8_t teams;
        std::vector<std::uint8_t> seats;
        bool in_session;
        bool observing;
        std::uint32_t id;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"amber", 0, {3, 4}, false, false, 1, "amber"},   // offline: the player's own name
        {"amber", 0, {3, 4}, true, true, 1, "amber"},     // observing: the same
        {"amber", 0, {3, 4}, true, false, 1, "magenta"},  // seated: the seat's colour
        {"amber", 2, {}, true, false, 1, "orange"},       // a team game: the team's
        {"random", 0, {}, false, false, 0, "random"},    {"random", 0, {}, true, true, 0, "random"},
        {"random", 0, {6}, false, false, 0, "amber"},  // seats known: the seat's colour
        {"random", 0, {}, true, false, 2, "orange"},   // in a session: the walk
        {"random", 3, {}, false, false, 2, "random"},  // teams: the player's own name offline
        {"random", 3, {}, true, false, 2, "green"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(color::hud_colour_name(c.id, named(c.player), c.teams, c.seats, c.in_session,
                                         c.observing),
                  c.expected)
            << c.player << " rider " << c.id << " teams " << int(c.teams);
    }
}

}  // namespace
