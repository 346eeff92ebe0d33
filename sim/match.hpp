#pragma once
// The whole state of one match and its tick, and the set-ups every match starts from.
//
// A Sim is a plain value with no clock, no I/O and no randomness of its own (the field generator
// runs once, when a Sim is built). The server steps the authoritative copy, a client steps its
// own and replays its inputs over every snapshot, so the same Sim fed the same inputs must give
// bit-identical results in both programs: every state is f32, integer or bool and every
// transcendental function comes from sim/math.hpp.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/bike.hpp"
#include "sim/field.hpp"
#include "sim/input.hpp"
#include "sim/nav.hpp"
#include "sim/world.hpp"

namespace sim {

// A hosted match as the server session builds it and a joining client rebuilds it.
struct HostedConfig {
    std::uint32_t seed = 0;
    std::uint32_t players = 0;  // seats to build, clamped to 1..12
    std::uint8_t teams = 0;     // below 2 free-for-all, else 2, 3 or 4 (more is taken as 4)
    std::uint8_t arena = 0;     // ArenaSize code; an unknown code is taken as auto

    friend bool operator==(const HostedConfig&, const HostedConfig&) = default;
};

inline constexpr float tick_seconds = 1.0f / 60.0f;
inline constexpr std::uint64_t respawn_delay = 180;
// A wall death this soon after bouncing off a rival's ribbon is credited to that rival.
inline constexpr std::uint64_t kill_credit_window = 180;
// From the round's end: ribbons collapse when 360 ticks remain, bikes roll out from 300 and
// stand still for the last 60.
inline constexpr std::uint64_t wind_down = 600;
inline constexpr std::uint64_t ribbons_stop_left = 360;
inline constexpr std::uint64_t roll_out_left = 300;
inline constexpr std::uint64_t stand_still_left = 60;
inline constexpr std::size_t max_riders = 12;
inline constexpr std::uint8_t max_teams = 4;

// The three riders of the practice match.
[[nodiscard]] std::vector<Bike> practice_bikes();

// `count` spawn spots indexed by id: with teams ≥ 2 each team in a row behind its leader at its
// home spot facing the centre; otherwise the field's free-for-all spots, or without a field a
// line along the −x wall.
[[nodiscard]] std::vector<field::SpawnSpot> spread_spots(const std::optional<HeightField>& field,
                                                         std::uint32_t seed, std::uint32_t count,
                                                         float extent, std::uint8_t teams);

// The defaults are the practice match on the flat test course (`Sim::practice`).
struct Sim {
    std::vector<Bike> bikes = practice_bikes();  // slot i takes input i
    NavGrid nav;
    Arena arena;
    Tuning tuning;
    std::uint64_t tick = 0;     // steps taken since the Sim was built
    std::uint64_t go_tick = 0;  // the countdown ends here; 0 = no countdown
    std::optional<std::uint64_t> round_over_at;
    bool elimination = false;  // one life per rider, a round end and a winner
    std::uint8_t teams = 0;    // 0 free-for-all, else the team count; a bike's team is id % teams

    // --- Set-ups -------------------------------------------------------------------------------
    // The practice match: three riders on the flat course of extent 100, respawning.
    [[nodiscard]] static Sim practice();
    // The hosted match of the server session and of joining clients: one rider per seat,
    // mirrored field and team rows with teams ≥ 2, elimination.
    [[nodiscard]] static Sim hosted(const HostedConfig& config);
    // The offline quick match: riders, teams and extent by size (auto counts as medium). Slot 0,
    // the local rider, belongs to team `local_team` (mod the team count) in team mode.
    [[nodiscard]] static Sim instant_match_on_team(std::uint32_t seed, ArenaSize size,
                                                   bool team_mode, std::uint32_t local_team);
    [[nodiscard]] static Sim instant_match(std::uint32_t seed, ArenaSize size, bool team_mode);
    // The camera-shot exhibition: four free-for-all riders on an unmirrored field.
    [[nodiscard]] static Sim exhibition(std::uint32_t seed, ArenaSize size);
    // The fixed four-rider free-for-all: the riders of `bot::instant_action_bikes` on an
    // unmirrored field of extent 210, each on a cleared disc of radius 10.
    [[nodiscard]] static Sim ffa(std::uint32_t seed);
    // `ffa` on its one fixed seed.
    [[nodiscard]] static Sim instant_action();

    // --- The tick ------------------------------------------------------------------------------
    // Advances the match one tick of 1/60 s. A slot without an input rides with the zero input;
    // surplus inputs are ignored.
    void step(std::span<const TickInput> inputs);

    // An elimination round past tick 0 with at most one team (or rider) left alive.
    [[nodiscard]] bool round_over() const;
    // The winning bike id of an elimination round; none while it runs and for a draw.
    [[nodiscard]] std::optional<std::uint32_t> winner() const;
    [[nodiscard]] std::size_t alive_count() const;
};

// The match state as 32-bit words, for bit-exact comparison of two simulations.
[[nodiscard]] std::vector<std::uint32_t> state_bits(const Sim& sim);

}  // namespace sim
