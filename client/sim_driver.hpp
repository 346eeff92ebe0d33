#pragma once
// The client's own copy of the match (`ClientSim`, a resource) and what drives it: the match of
// every launch mode, the offline Instant Action round, the fixed-tick step from the frame clock
// (with the networked role's snapshots, prediction and input history), the local rider's keys
// and demo scripts, and the poses that drawing blends between the last two ticks.
//
// The work is done by plain functions over plain values (`step_frame`, `demo_input`, ...), so
// tests drive them with injected frame times and ticks; the systems at the bottom only read the
// engine's resources and call them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "client/net.hpp"
#include "sim/input.hpp"
#include "sim/match.hpp"

namespace engine {
class World;
struct Keyboard;
}  // namespace engine

namespace client::round {
struct Watch;
}

namespace client::sim_driver {

// Launch modes (`DemoKind::kind`) that this module tells apart.
namespace mode {
inline constexpr std::uint8_t play = 0;
inline constexpr std::uint8_t demo = 1;
inline constexpr std::uint8_t crash_demo = 2;
inline constexpr std::uint8_t lean_check = 3;
inline constexpr std::uint8_t overview = 4;  // 4..8: the camera shots
inline constexpr std::uint8_t mark_shot = 8;
inline constexpr std::uint8_t scenario = 9;
inline constexpr std::uint8_t bench = 10;
inline constexpr std::uint8_t shard_bench = 11;
inline constexpr std::uint8_t shard_soak = 12;
inline constexpr std::uint8_t win_shot = 13;

[[nodiscard]] constexpr bool is_camera_shot(std::uint8_t kind) {
    return kind >= overview && kind <= mark_shot;
}
}  // namespace mode

inline constexpr float tick_seconds = 1.0f / 60.0f;
// A frame counts at most this long, so a stalled or suspended frame cannot flood the step.
inline constexpr float max_frame_seconds = 0.1f;
inline constexpr float slow_motion_scale = 0.25f;
inline constexpr int max_ticks_per_frame = 8;
// A bike that moves farther than 6 m in one tick was placed, not driven: drawn there at once.
inline constexpr float snap_distance_squared = 36.0f;
inline constexpr std::uint64_t countdown_ticks = 300;
inline constexpr std::uint64_t crash_loop_ticks = 720;
inline constexpr std::uint64_t lean_replace_ticks = 50;
inline constexpr std::uint64_t win_shot_cull_tick = 420;
inline constexpr std::uint32_t bench_default_seed = 11;
inline constexpr int bench_preticks = 360;

// One bike's drawable state.
struct Pose {
    sim::Vec3 pos;
    float heading = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;
    float lean = 0.0f;
    float speed = 0.0f;
    bool airborne = false;

    friend bool operator==(const Pose&, const Pose&) = default;
};

[[nodiscard]] Pose pose_of_bike(const sim::Bike& bike);
[[nodiscard]] std::vector<Pose> poses_of(const sim::Sim& sim);

struct ClientSim {
    sim::Sim sim;
    std::vector<Pose> prev_poses;              // at the tick before the last one
    std::vector<Pose> poses;                   // at the last tick
    std::optional<std::uint32_t> rider_count;  // Instant Action's chosen riders; none = default
    float accumulator = 0.0f;                  // seconds of frame time not yet turned into ticks
    float alpha = 1.0f;                        // blend from prev_poses to poses, 0..1
    std::uint32_t seed = 1;
    std::optional<std::uint8_t> team_pick;  // team for the next offline round
    bool instant_teams = false;
    sim::ArenaSize shot_arena = sim::ArenaSize::medium;
    sim::ArenaSize instant_size = sim::ArenaSize::medium;

    // The launch's resource: chooses the seed (printing the exhibition line for the camera
    // shots) and builds the mode's match. `arg` is the scenario of mode 9.
    [[nodiscard]] static ClientSim create(std::uint8_t kind, std::uint8_t arg, bool seed_given,
                                          std::uint32_t seed, sim::ArenaSize arena);

    // Bike i's pose for drawing, blended between the last two ticks. An index past both lists
    // gives the first bike's current pose.
    [[nodiscard]] Pose render_bike(std::size_t i) const;
};

// Wall-clock nanoseconds since the epoch as a u32 (wrapping); 0 or a clock before the epoch
// gives 1.
[[nodiscard]] std::uint32_t clock_seed();
// The seed a launch plays: the given one, 11 for the bench without one, else the clock's.
[[nodiscard]] std::uint32_t launch_seed(std::uint8_t kind, bool seed_given, std::uint32_t seed);

// Builds the match of a launch mode and installs it.
void reset_sim(ClientSim& cs, std::uint8_t kind, std::uint8_t arg);
// Installs a new match: the old one is dropped, both pose lists become the new bikes' poses,
// the accumulator 0 and alpha 1.
void adopt_sim(ClientSim& cs, sim::Sim sim);

// The bench's match: a huge four-team round after 360 bot-driven ticks.
[[nodiscard]] sim::Sim bench_sim(std::uint32_t seed);

// Riders and teams of an Instant Action round by map size and team flag (teams 0 in
// free-for-all).
struct RoundSize {
    std::uint32_t riders = 0;
    std::uint8_t teams = 0;
};
[[nodiscard]] RoundSize default_round_size(sim::ArenaSize size, bool teams);

// An offline round from the Instant Action options, with a five-second countdown; fills the
// idle role's roster (names, colours, team count, local seat 0). `color` is a palette index, or
// 255 for none.
void start_instant_round(ClientSim& cs, NetPlay& play, std::string_view name, std::uint8_t color);
void start_instant_round_seeded(ClientSim& cs, NetPlay& play, std::string_view name,
                                std::uint8_t color, std::uint32_t seed);

// ---- Inputs --------------------------------------------------------------------------------

// The local rider's held controls (a resource), the same three fields as a tick input.
struct HeldInput {
    bool boost = false;
    bool brake = false;
    std::int8_t steer = 0;  // −1 left, 0, +1 right

    [[nodiscard]] sim::TickInput tick_input() const { return {boost, brake, steer}; }
    friend bool operator==(const HeldInput&, const HeldInput&) = default;
};

// The riding keys: A/D or the arrows steer (both sides give 0), W or up boosts, S or down brakes.
[[nodiscard]] HeldInput keyboard_input(const engine::Keyboard& keys);
// The scripted input of a launch mode at match tick t; none for the modes the keyboard drives.
// The lean check's ranges end before their last number: steer −1 for m in [8, 39), +1 in
// [58, 89).
[[nodiscard]] std::optional<HeldInput> scripted_input(std::uint8_t kind, std::uint8_t arg,
                                                      std::uint64_t tick);
// What `read_input` puts in HeldInput this frame.
[[nodiscard]] HeldInput frame_input(bool in_game, std::uint8_t kind, std::uint8_t arg,
                                    std::uint64_t tick, const engine::Keyboard& keys);

// One input per bike, in slot order, offline: slot 0 from the held input, the others by mode
// (bots, braking, or the dummy rider); every bike a bot in the camera shots and the bench.
[[nodiscard]] std::vector<sim::TickInput> inputs_for(const sim::Sim& sim, std::uint8_t kind,
                                                     std::uint8_t arg, const HeldInput& held,
                                                     std::uint8_t teams);
// Networked: the local seat from the held input, every other slot a bot standing in for its
// rider until the next snapshot (every slot with seat 255).
[[nodiscard]] std::vector<sim::TickInput> predicted_inputs(const sim::Sim& sim,
                                                           std::uint8_t local_seat,
                                                           const HeldInput& held,
                                                           std::uint8_t teams);

// R in a match where riders respawn (no elimination, no teams): bike 0 back at its spawn, drawn
// there at once. True when it acted.
bool respawn_own(ClientSim& cs, std::uint8_t teams);

// ---- The step ------------------------------------------------------------------------------

// What one frame of `step_sim` reads besides the match and the role.
struct Frame {
    float delta = 0.0f;   // the frame's seconds; negative, NaN or huge values are tamed
    bool in_game = true;  // off the game screen a networked role is only drained
    std::uint8_t kind = mode::play;
    std::uint8_t arg = 0;
    bool slow_motion = false;
    HeldInput held;
};

struct StepResult {
    int ticks = 0;
    // A snapshot of a new round replaced the match: the caller empties the crash debris.
    bool new_round = false;
};

// The seconds one frame adds to the accumulator: at most 0.1 (a quarter in slow motion); a
// negative or NaN frame time adds nothing.
[[nodiscard]] float frame_seconds(float delta, bool slow_motion);

// One frame of the simulation step.
StepResult step_frame(ClientSim& cs, NetPlay& play, round::Watch& watch, const Frame& frame);

// ---- Systems -----------------------------------------------------------------------------------
// The first update chain runs read_input → respawn_on_key → step_sim (after round::round_keys).

inline constexpr const char* read_input_name = "sim_driver::read_input";
inline constexpr const char* respawn_on_key_name = "sim_driver::respawn_on_key";
inline constexpr const char* step_sim_name = "sim_driver::step_sim";

// Menu screens that the driver and the round flow act on.
inline constexpr std::uint8_t screen_main = 0;
inline constexpr std::uint8_t screen_in_game = 4;
inline constexpr std::uint8_t screen_team = 8;

// `menu::MenuUi`'s current screen; without the menu resource, the one the start-up opens (in
// game for every launch mode, the main menu for a bare launch).
[[nodiscard]] std::uint8_t menu_screen(const engine::World& world);

// HeldInput from the keys or the launch mode's script; zero outside the game screen.
void read_input(engine::World& world);
// R puts bike 0 back at its spawn in the matches where riders respawn.
void respawn_on_key(engine::World& world);
// The frame's ticks of the match, from `engine::Time`'s delta.
void step_sim(engine::World& world);

// Empties the crash debris after the match changed (a new round): `Shattered` emptied and the
// `ShardPool` cleared.
void clear_debris(engine::World& world);

}  // namespace client::sim_driver
