/*
 * Pins down how a round is populated: which bots join, who sits where, which colour each seat gets
 * and which teams are open to a newcomer. cast_round combines the bot order with the seat colours,
 * while the other tests exercise the pieces separately. Exact names and colours are expected for
 * fixed seeds, so a change to the shuffle or to the order of claims shows up here.
 */
#include <gtest/gtest.h>

#include <set>

#include "sim/snapshot.hpp"

using namespace sim;

namespace {

using namespace snapshot;
using Names = std::vector<std::string>;
using Colors = std::vector<std::uint8_t>;
using Seats = std::vector<std::optional<std::size_t>>;

TEST(Lobby, BotNamesWrapAround) {
    EXPECT_EQ(bot_name(0), "Ion");
    // There are twelve names, so 13 wraps to index 1.
    EXPECT_EQ(bot_name(13), "Nyx");
    EXPECT_EQ(bot_name(11), "Nova");
}

TEST(Lobby, PickBotsShufflesBySeed) {
    const Names seed0 = {"Hex",   "Jinx", "Vex", "Rook",  "Ion", "Quill",
                         "Sable", "Nova", "Lux", "Drift", "Nyx", "Echo"};
    EXPECT_EQ(pick_bots(0, 12), seed0);
    // Seed 0 gives the same order as seed 1.
    EXPECT_EQ(pick_bots(1, 12), seed0);
    EXPECT_EQ(pick_bots(12345, 12), (Names{"Lux", "Drift", "Rook", "Sable", "Nyx", "Nova", "Quill",
                                           "Ion", "Echo", "Jinx", "Hex", "Vex"}));
    const Names fourteen = pick_bots(1, 14);
    ASSERT_EQ(fourteen.size(), 14u);
    // Past twelve bots the shuffled order repeats from its start, so names are no longer unique.
    EXPECT_EQ(fourteen[12], "Hex");
    EXPECT_EQ(fourteen[13], "Jinx");
    EXPECT_TRUE(pick_bots(7, 0).empty());
}

TEST(Lobby, BotPreferredColours) {
    // The last two rows are unknown names, which get 0; the lookup is case-sensitive, so "hex"
    // does not find "Hex".
    const std::pair<const char*, std::uint8_t> cases[] = {
        {"Ion", 0},   {"Nyx", 1},  {"Vex", 2},  {"Quill", 3}, {"Rook", 4},
        {"Sable", 5}, {"Lux", 7},  {"Jinx", 8}, {"Echo", 9},  {"Drift", 11},
        {"Nova", 13}, {"Hex", 14}, {"Ann", 0},  {"hex", 0},
    };
    for (const auto& [name, color] : cases) {
        EXPECT_EQ(bot_preferred_color(name), color) << name;
    }
}

TEST(Lobby, CastRoundSeatsHumansThenBots) {
    const HumanEntry no_preference[] = {{"Ann", 0, no_seat}};
    const Cast plain = cast_round(4, 12345, no_preference);
    // The bots are the first three picks for seed 12345, placed in the seats Ann leaves free.
    EXPECT_EQ(plain.names, (Names{"Ann", "Lux", "Drift", "Rook"}));
    EXPECT_EQ(plain.colors, (Colors{15, 7, 11, 4}));

    // The human's request comes first, so Lux, who also prefers 7, steps on to 8.
    const HumanEntry prefers_white[] = {{"Ann", 0, 7}};
    EXPECT_EQ(cast_round(4, 12345, prefers_white).colors, (Colors{7, 8, 11, 4}));

    // A preference is masked to the palette.
    const HumanEntry big_preference[] = {{"Ann", 0, 0x17}};
    EXPECT_EQ(cast_round(4, 12345, big_preference).colors[0], 7);
}

TEST(Lobby, CastRoundFirstClaimOfASeatWins) {
    // Ann and Bob both claim seat 2 and the earlier entry wins, with the spaces around her name
    // trimmed. Seat 9 is outside the three seats, so Cy is left out and bots fill the rest.
    const HumanEntry humans[] = {{"  Ann ", 2, no_seat}, {"Bob", 2, no_seat}, {"Cy", 9, no_seat}};
    const Cast cast = cast_round(3, 0, humans);
    EXPECT_EQ(cast.names[2], "Ann");
    for (const std::string& name : cast.names) {
        EXPECT_NE(name, "Bob");
        EXPECT_NE(name, "Cy");
    }
    EXPECT_EQ(std::set<std::uint8_t>(cast.colors.begin(), cast.colors.end()).size(), 3u);
}

TEST(Lobby, SeatColoursStayDistinctUpToSixteenSeats) {
    std::vector<ColorRequest> requests;
    for (std::size_t seat = 0; seat < 17; ++seat) {
        requests.push_back({seat, no_seat});
    }
    const Colors colors = seat_colors_seeded(17, requests, 99);
    ASSERT_EQ(colors.size(), 17u);
    EXPECT_EQ(std::set<std::uint8_t>(colors.begin(), colors.begin() + 16).size(), 16u);
    EXPECT_EQ(colors[16], 0);  // nothing left: 16 AND 15, after sixteen fruitless steps
}

TEST(Lobby, SeatColourPasses) {
    // Preferences collide and step forward; out-of-range seats are skipped; a later request for
    // the same seat overwrites; unrequested seats are filled from their own index.
    const ColorRequest requests[] = {{0, 5}, {1, 5}, {9, 3}, {0, 20}, {2, no_seat}};
    const Colors colors = seat_colors_seeded(4, requests, 0);
    EXPECT_EQ(colors[0], 4);  // 20 AND 15 = 4
    // Seat 1 finds 5 taken by seat 0's first request and steps to 6. Seat 0's later move to 4 does
    // not hand 5 back.
    EXPECT_EQ(colors[1], 6);
    EXPECT_NE(colors[2], 4);
    EXPECT_NE(colors[2], 5);
    EXPECT_NE(colors[2], 6);
    // The skipped request for seat 9 must not claim colour 3, or seat 3 could not have it.
    EXPECT_EQ(colors[3], 3);
    EXPECT_EQ(seat_colors(4, requests), colors);
}

TEST(Lobby, AssignTeamSeats) {
    struct Case {
        std::size_t seats;
        std::uint8_t teams;
        std::vector<std::optional<std::uint8_t>> preferences;
        Seats expected;
    };
    // Each expected entry is the seat of the player at that position, or nullopt when none is
    // given. In the first row seats 0, 1, 2 and 3 belong to teams 0, 1, 2 and 0. The second player
    // also asks for team 2 but lands on seat 0, while teams 0 and 1 are still empty. With zero
    // teams the preferences have no effect and seats go out in order.
    const Case cases[] = {
        {12, 3, {2, 2, std::nullopt, 0}, {2, 0, 1, 3}},
        {2, 4, {std::nullopt, std::nullopt, std::nullopt}, {0, 1, std::nullopt}},
        {2, 0, {1, std::nullopt, 3}, {0, 1, std::nullopt}},
        {4, 2, {7, 1, 1, 1}, {0, 1, 3, 2}},       // team 7 does not exist; the last is moved to 0
        {3, 2, {1, 1, 1}, {1, 0, std::nullopt}},  // no third seat left on team 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(assign_team_seats(c.seats, c.teams, c.preferences), c.expected)
            << c.seats << " seats, " << int(c.teams) << " teams";
    }
}

TEST(Lobby, EligibleTeams) {
    // The input holds headcounts by team, and the teams tied for the lowest are returned: counts
    // 2, 1, 1, 3 give teams 1 and 2.
    EXPECT_EQ(eligible_teams(Colors{2, 1, 1, 3}), (Colors{1, 2}));
    EXPECT_EQ(eligible_teams(Colors{0, 0}), (Colors{0, 1}));
    EXPECT_TRUE(eligible_teams(Colors{}).empty());
}

}  // namespace
