#pragma once
// The two panels over the ride: the kill feed, one short-lived line per destroyed rider with the
// names in the riders' colours, and the player list that Tab holds open, grouped by team, the
// destroyed riders dimmed and struck through.
//
// The match raises no events, so the feed finds new deaths by comparing the bikes' death ticks
// with what it has already taken in (`KillFeed::seen`). The intake, the lines' spans and the
// list's rows are plain functions over plain data; `sync_overlay` reads the world, calls them and
// rebuilds both panels' children every frame.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/color.hpp"
#include "engine/text.hpp"
#include "engine/world.hpp"
#include "sim/bike.hpp"

namespace client {
struct NetPlay;
}

namespace client::overlay {

inline constexpr double toast_seconds = 4.0;
inline constexpr float dead_dimming = 0.45f;

// One kill-feed line on screen.
struct ToastLine {
    std::string victim;
    std::optional<std::string> killer;  // none: nobody is credited
    color::Rgb killer_colour{};
    double expires = 0.0;  // engine time, in seconds, at which the line goes
    color::Rgb victim_colour{};

    friend bool operator==(const ToastLine&, const ToastLine&) = default;
};

// A death the feed has taken in: announced, or already there when it started watching.
struct SeenDeath {
    std::uint32_t round = 0;
    std::uint32_t bike = 0;
    std::uint64_t tick = 0;

    friend bool operator==(const SeenDeath&, const SeenDeath&) = default;
};

// The kill feed's memory (a resource). `seen` holds the deaths of one round at most: it is
// emptied when every bike is alive again and when the round changes.
struct KillFeed {
    std::vector<ToastLine> lines;  // oldest first
    std::vector<SeenDeath> seen;
    std::uint32_t round = 0;  // the session round the lists belong to
    bool primed = false;      // the current deaths have been taken in at least once
};

// Panel markers.
struct ToastRoot {};
struct RosterRoot {};

// Who the riders are: the role's per-seat names and palette indexes and its team count, and the
// player's own colour for the palette walk of riders the seat list does not cover.
struct Roster {
    std::span<const std::string> names;
    std::span<const std::uint8_t> colors;
    std::uint8_t teams = 0;
    color::PlayerColor player;
};
[[nodiscard]] Roster roster_of(const NetPlay& play, const color::PlayerColor& player);

// The roster's name of bike `id` when it has a non-empty one, else "Rider <id>".
[[nodiscard]] std::string rider_name(std::uint32_t id, std::span<const std::string> names);

// What one frame of the intake knows besides the bikes.
struct FeedFrame {
    double now = 0.0;                 // engine time in seconds
    std::uint32_t round = 0;          // the role's round number
    bool main_menu = false;           // the Main screen: every line goes
    bool announce = false;            // the game screen in plain play: new deaths get lines
    bool networked = false;           // hosting or joined
    std::uint64_t snapshot_tick = 0;  // the last applied snapshot's tick
};

// One frame of the feed: a round change resets it, the main menu drops the lines, the bikes'
// deaths are taken in (the first look only records them; later new ones get lines, in a session
// only once a later snapshot confirms them), and expired lines go.
void take_deaths(KillFeed& feed, std::span<const sim::Bike> bikes, const FeedFrame& frame,
                 const Roster& roster);

// The line as its spans: the victim's name, the verb, and the killer's name when there is one.
[[nodiscard]] std::vector<engine::TextSpan> toast_spans(const ToastLine& line);
[[nodiscard]] engine::TextContent toast_text(const ToastLine& line);

// One entry of the player list.
struct RosterRow {
    std::string name;
    color::Rgb colour{};  // already dimmed for a destroyed rider
    bool destroyed = false;
    bool spacer_before = false;  // the first row of every team after the first

    friend bool operator==(const RosterRow&, const RosterRow&) = default;
};

// The list's rows: by bike id, grouped by team (id modulo the larger of the roster's and the
// match's team count) when there are two or more teams.
[[nodiscard]] std::vector<RosterRow> roster_rows(std::span<const sim::Bike> bikes,
                                                 std::uint8_t sim_teams, const Roster& roster);
[[nodiscard]] engine::TextContent roster_text(const RosterRow& row);

// Despawns every child of `panel` (and what lies under them).
void clear_children(engine::World& world, engine::Entity panel);

inline constexpr const char* spawn_overlay_name = "overlay::spawn_overlay";
inline constexpr const char* sync_overlay_name = "overlay::sync_overlay";

// Start-up: both panels, and the empty `KillFeed` unless one exists.
void spawn_overlay(engine::World& world);
// Per frame, after the chase camera: the intake, the feed's lines and the player list.
void sync_overlay(engine::World& world);

}  // namespace client::overlay
