/*
 * Runs the client's match at a fixed tick: picks the starting simulation for a launch mode,
 * gathers one input per bike, steps the simulation and blends the last two sets of poses for
 * drawing. `read_input` fills `HeldInput` from a script or the keyboard, then `step_sim` copies it
 * into a `Frame` for `step_frame`, so the input has to be read first. `ClientSim` carries the
 * shared state: the simulation, the poses before and after the last tick, the unspent time and the
 * blend factor. In a networked game polled snapshots overwrite the simulation and the ticks in
 * between are predicted. Code that replaces the simulation or places a bike must also keep both
 * pose lists in step, or the drawing slides bikes across the arena.
 */
#include "client/sim_driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/debug_view.hpp"
#include "client/launch.hpp"
#include "client/menu.hpp"
#include "client/round.hpp"
#include "client/shards.hpp"
#include "engine/input.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"
#include "sim/bot.hpp"
#include "sim/dummy.hpp"
#include "sim/scenario.hpp"
#include "sim/showcase.hpp"
#include "sim/snapshot.hpp"

namespace client::sim_driver {

// `DemoKind::kind` is compared directly with the `mode` constants below, so a renumbering on one
// side alone would start the wrong mode. The build stops for these five values instead.
static_assert(mode::play == launch::kind_play && mode::mark_shot == launch::kind_mark_shot &&
                  mode::bench == launch::kind_bench &&
                  mode::shard_bench == launch::kind_shard_bench &&
                  mode::shard_soak == launch::kind_shard_soak,
              "the launch modes are numbered once, by the command line");

namespace {

// An automatic size prints as Medium, in agreement with `concrete`. The return after the switch
// also covers a value outside the enum.
const char* arena_name(sim::ArenaSize size) {
    switch (size) {
        case sim::ArenaSize::small:
            return "Small";
        case sim::ArenaSize::large:
            return "Large";
        case sim::ArenaSize::huge:
            return "Huge";
        case sim::ArenaSize::automatic:
        case sim::ArenaSize::medium:
            break;
    }
    return "Medium";
}

// `automatic` is a request, not a size, so it is settled here before being stored or sent on as a
// number.
sim::ArenaSize concrete(sim::ArenaSize size) {
    return size == sim::ArenaSize::automatic ? sim::ArenaSize::medium : size;
}

// Takes only the speed away; places and headings stay. Both callers set `go_tick` to the countdown
// as well.
void stand_still(sim::Sim& sim) {
    for (sim::Bike& bike : sim.bikes) {
        bike.motion.speed = 0.0f;
    }
}

// The lean check's one bike, braking along +z from the course's middle.
sim::Bike lean_bike(const sim::Tuning& tuning) {
    sim::Bike bike = sim::Bike::at(0, sim::Vec3{0.0f, 0.0f, -24.0f}, 0.0f);
    bike.motion.speed = tuning.brake_speed;
    return bike;
}

// The bot decides from the whole simulation as it stands, so a tick's inputs must all be gathered
// before `step` changes anything.
sim::TickInput bot_for(const sim::Sim& sim, const sim::Bike& bike, std::uint8_t teams) {
    return sim::bot::bot_input(bike, sim.arena, sim.bikes, sim.tick, teams, sim.go_tick);
}

// Tells both `step_frame` to rebuild the scene and `inputs_for` how to drive the other bikes. The
// cases must match those where `scripted_input` returns `crash_script`, or script and scene would
// run out of phase.
bool crash_loop(std::uint8_t kind, std::uint8_t arg) {
    return kind == mode::crash_demo || (kind == mode::scenario && arg == sim::scenario::ribbons);
}

// The time is taken within one loop, so the script starts over exactly when `step_frame` rebuilds
// the scene. The first 1.15 s, about 69 ticks, hold the second flag; after that the first flag is
// held, with a steer of -1 between 1.27 s and 1.7 s.
HeldInput crash_script(std::uint64_t tick) {
    const float s = static_cast<float>(tick % crash_loop_ticks) * (1.0f / 60.0f);
    if (s < 1.15f) {
        return {false, true, 0};
    }
    const bool swerve = s >= 1.27f && s < 1.7f;
    return {true, false, static_cast<std::int8_t>(swerve ? -1 : 0)};
}

// One lap of the script lasts 22 s, so tick 1320 is back at the start. Each test relies on the
// earlier ones having returned, so the limits must stay in rising order.
HeldInput demo_script(std::uint64_t tick) {
    const float s = std::fmod(static_cast<float>(tick) * (1.0f / 60.0f), 22.0f);
    if (s < 2.6f) {
        return {};
    }
    if (s < 8.2f) {
        return {false, true, -1};
    }
    if (s < 9.4f) {
        return {true, false, 0};
    }
    if (s < 14.5f) {
        return {false, false, 1};
    }
    if (s < 18.0f) {
        return {true, false, 1};
    }
    return {false, false, -1};
}

// In a cycle of 100 ticks the bike steers -1 for 31 ticks (8 to 38) and +1 for 31 ticks (58 to
// 88). Between them lie 19 straight ticks each time, counting 89 to 99 together with 0 to 7 of the
// next cycle, so both sides get equal time.
HeldInput lean_script(std::uint64_t tick) {
    const std::uint64_t m = tick % 100;
    std::int8_t steer = 0;
    if (m >= 8 && m < 39) {
        steer = -1;
    } else if (m >= 58 && m < 89) {
        steer = 1;
    }
    return {false, true, steer};
}

// A placed bike (respawn, re-placement, correction) is drawn where it is, not slid there.
void snap_placed(std::vector<Pose>& prev, const std::vector<Pose>& old, std::vector<Pose>& now) {
    // The lists can differ in length when the simulation was replaced during the tick, so only
    // bikes present in all three are compared.
    const std::size_t n = std::min({prev.size(), old.size(), now.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const sim::Vec3 d = now[i].pos - old[i].pos;
        if (d.x * d.x + d.y * d.y + d.z * d.z > snap_distance_squared) {
            // With both ends of the blend equal, `render_bike` returns the new place for every
            // alpha.
            prev[i] = now[i];
        }
    }
}

// Writes a polled snapshot into the match as the step does; true when it began a new round.
bool take_snapshot(ClientSim& cs, NetPlay& play, const sim::Snapshot& snap) {
    // Compared before the snapshot is applied, so that nothing the call does to `play` can hide
    // the change of round.
    const bool new_round = snap.round != play.round;
    if (!net::apply_snapshot(cs.sim, play, snap)) {
        // A refused snapshot leaves the poses alone and reports no new round, even if its round
        // number differed.
        return false;
    }
    // Both lists take the corrected places, so a correction shows at once. The accumulator is left
    // as it is and the tick rhythm goes on.
    cs.prev_poses = poses_of(cs.sim);
    cs.poses = cs.prev_poses;
    return new_round;
}

}  // namespace

// The values are matched to the fields of `Pose` by position, so a field added or moved there must
// be followed here.
Pose pose_of_bike(const sim::Bike& bike) {
    const sim::BikeMotion& m = bike.motion;
    return {m.pos, m.heading, m.pitch, m.roll, m.lean, m.speed, m.airborne};
}

std::vector<Pose> poses_of(const sim::Sim& sim) {
    std::vector<Pose> poses;
    poses.reserve(sim.bikes.size());
    for (const sim::Bike& bike : sim.bikes) {
        poses.push_back(pose_of_bike(bike));
    }
    return poses;
}

std::uint32_t clock_seed() {
    // The same clock reading a hosted match is seeded from.
    return net::host_seed();
}

// The separate flag lets 0 be a seed like any other. Without one, the bench falls back to a fixed
// seed so that its runs play the same match.
std::uint32_t launch_seed(std::uint8_t kind, bool seed_given, std::uint32_t seed) {
    if (seed_given) {
        return seed;
    }
    return kind == mode::bench ? bench_default_seed : clock_seed();
}

ClientSim ClientSim::create(std::uint8_t kind, std::uint8_t arg, bool seed_given,
                            std::uint32_t seed, sim::ArenaSize arena) {
    ClientSim cs;
    // Seed and arena are set before `reset_sim`, which reads them for the bench and the camera
    // shots.
    cs.seed = launch_seed(kind, seed_given, seed);
    cs.shot_arena = concrete(arena);
    if (mode::is_camera_shot(kind)) {
        std::fprintf(stderr, "exhibition seed %u arena %s\n", cs.seed, arena_name(cs.shot_arena));
    }
    reset_sim(cs, kind, arg);
    return cs;
}

// Blends bike `i` between the last two ticks by `alpha`. Place, pitch, roll, lean and heading are
// blended, while speed and the airborne flag come from the newer pose. An index past both lists
// gets a pose of bike 0, and with no poses at all the result is a default `Pose`.
Pose ClientSim::render_bike(std::size_t i) const {
    if (poses.empty() && prev_poses.empty()) {
        return {};
    }
    const Pose p =
        i < prev_poses.size() ? prev_poses[i] : (poses.empty() ? prev_poses[0] : poses[0]);
    const Pose c = i < poses.size() ? poses[i] : p;
    const float t = std::clamp(alpha, 0.0f, 1.0f);
    const auto mix = [t](float a, float b) { return a + t * (b - a); };
    Pose out = c;
    out.pos = {mix(p.pos.x, c.pos.x), mix(p.pos.y, c.pos.y), mix(p.pos.z, c.pos.z)};
    out.pitch = mix(p.pitch, c.pitch);
    out.roll = mix(p.roll, c.roll);
    out.lean = mix(p.lean, c.lean);
    constexpr float pi = 3.14159265f;
    constexpr float two_pi = 6.2831855f;
    // Turns the short way round. From 3.0 to -3.0 the plain difference is -6.0, which becomes
    // about 0.28 after adding a full turn, so halfway the heading is about 3.14 and not 0. The
    // result is not wrapped back and may lie a little beyond pi.
    float d = std::fmod(c.heading - p.heading, two_pi);
    if (d > pi) {
        d -= two_pi;
    } else if (d < -pi) {
        d += two_pi;
    }
    out.heading = p.heading + t * d;
    return out;
}

// The way to swap in a whole new simulation: the poses are read after the move, both lists are
// made equal, and time left over from the old match is dropped so that it cannot run ticks in the
// new one.
void adopt_sim(ClientSim& cs, sim::Sim sim) {
    cs.sim = std::move(sim);
    cs.poses = poses_of(cs.sim);
    cs.prev_poses = cs.poses;
    cs.accumulator = 0.0f;
    cs.alpha = 1.0f;
}

sim::Sim bench_sim(std::uint32_t seed) {
    // `inputs_for` uses the same team count for the bench, so the bots play on as they did in
    // these warm-up ticks.
    constexpr std::uint8_t bench_teams = 4;
    sim::Sim sim = sim::Sim::instant_match(seed, sim::ArenaSize::huge, true);
    std::vector<sim::TickInput> inputs;
    for (int i = 0; i < bench_preticks; ++i) {
        // The list is emptied each tick because `step` needs one input per bike, in bike order;
        // the vector's memory is kept for the next round of the loop.
        inputs.clear();
        for (const sim::Bike& bike : sim.bikes) {
            inputs.push_back(bot_for(sim, bike, bench_teams));
        }
        sim.step(inputs);
    }
    std::fprintf(stderr, "bench seed %u arena huge teams %u riders %zu alive %zu preticks %d\n",
                 seed, unsigned{bench_teams}, sim.bikes.size(), sim.alive_count(), bench_preticks);
    return sim;
}

// Modes with a scene of their own return from the switch. The rest fall out of it, first to the
// camera shots, which are known by a test and not by a single value, and then to normal play.
void reset_sim(ClientSim& cs, std::uint8_t kind, std::uint8_t arg) {
    switch (kind) {
        case mode::demo:
        case mode::shard_bench:
        case mode::shard_soak:
            adopt_sim(cs, sim::Sim::practice());
            return;
        case mode::crash_demo:
            adopt_sim(cs, sim::showcase::ribbon_crash_sim());
            return;
        case mode::lean_check: {
            sim::Sim sim = sim::Sim::practice();
            // Cut to one bike, which is then replaced whole, so nothing of the practice line-up is
            // left beside it.
            sim.bikes.resize(1);
            sim.bikes[0] = lean_bike(sim.tuning);
            adopt_sim(cs, std::move(sim));
            return;
        }
        case mode::scenario:
            adopt_sim(cs, sim::scenario::scenario_sim(arg));
            return;
        case mode::bench:
            adopt_sim(cs, bench_sim(cs.seed));
            return;
        case mode::win_shot: {
            sim::Sim sim = sim::Sim::instant_match(clock_seed(), sim::ArenaSize::small, false);
            sim.go_tick = countdown_ticks;
            stand_still(sim);
            adopt_sim(cs, std::move(sim));
            return;
        }
        default:
            break;
    }
    if (mode::is_camera_shot(kind)) {
        adopt_sim(cs, sim::Sim::exhibition(cs.seed, cs.shot_arena));
        return;
    }
    // Normal play: a match that only stands behind the main menu until a round starts.
    adopt_sim(cs, sim::Sim::instant_match(clock_seed(), cs.instant_size, cs.instant_teams));
}

// Riders and teams of a round when the player chose no rider count. Zero teams means everyone
// rides alone, and an automatic size counts as medium.
RoundSize default_round_size(sim::ArenaSize size, bool teams) {
    switch (size) {
        case sim::ArenaSize::small:
            return teams ? RoundSize{4, 2} : RoundSize{2, 0};
        case sim::ArenaSize::large:
            return teams ? RoundSize{9, 3} : RoundSize{4, 0};
        case sim::ArenaSize::huge:
            return teams ? RoundSize{12, 4} : RoundSize{6, 0};
        case sim::ArenaSize::automatic:
        case sim::ArenaSize::medium:
            break;
    }
    return teams ? RoundSize{6, 2} : RoundSize{3, 0};
}

void start_instant_round(ClientSim& cs, NetPlay& play, std::string_view name, std::uint8_t color) {
    start_instant_round_seeded(cs, play, name, color, clock_seed());
}

// Builds the round so that the player's bike is in slot 0, where `inputs_for` hands out the held
// input. Names and colours are cast afterwards, because they need the id of the bike that ended up
// there.
void start_instant_round_seeded(ClientSim& cs, NetPlay& play, std::string_view name,
                                std::uint8_t color, std::uint32_t seed) {
    const RoundSize size = default_round_size(cs.instant_size, cs.instant_teams);
    const std::uint32_t riders =
        std::clamp<std::uint32_t>(cs.rider_count.value_or(size.riders), 1, sim::max_riders);
    std::uint32_t local_team = 0;
    if (size.teams >= 2) {
        // A picked team counts only if this size has it. Otherwise the seed decides: seed 7 with 3
        // teams gives team 1.
        local_team = cs.team_pick && *cs.team_pick < size.teams ? *cs.team_pick : seed % size.teams;
    }
    sim::Sim sim;
    // The usual head count has a ready-made builder that takes the local team. Other counts go
    // through a hosted configuration, where the bike has to be brought to the front by hand.
    if (riders == size.riders) {
        sim = sim::Sim::instant_match_on_team(seed, cs.instant_size, cs.instant_teams, local_team);
    } else {
        const sim::HostedConfig config{seed, riders, size.teams,
                                       static_cast<std::uint8_t>(concrete(cs.instant_size))};
        sim = sim::Sim::hosted(config);
        if (size.teams >= 2 && !sim.bikes.empty()) {
            std::size_t r = local_team % size.teams;
            // With fewer riders than teams the wanted place may not exist: team 3 among 3 riders
            // becomes place 0.
            if (r >= sim.bikes.size()) {
                r %= sim.bikes.size();
            }
            // Rotating keeps the bikes' cyclic order and their ids. With 6 bikes and place 2 the
            // ids 0 to 5 become 2, 3, 4, 5, 0, 1.
            std::rotate(sim.bikes.begin(), sim.bikes.begin() + static_cast<std::ptrdiff_t>(r),
                        sim.bikes.end());
        }
    }
    sim.go_tick = countdown_ticks;
    stand_still(sim);
    adopt_sim(cs, std::move(sim));

    // The player sits in the seat of the bike in slot 0: its id, which is the local team in a
    // team game (and stays a seat the round has when there are fewer riders than teams).
    const std::size_t seat = cs.sim.bikes.empty() ? 0 : cs.sim.bikes[0].id;
    const sim::snapshot::HumanEntry human{
        std::string(name), seat,
        color == sim::no_seat ? sim::no_seat : static_cast<std::uint8_t>(color % 16)};
    const sim::snapshot::Cast cast = sim::snapshot::cast_round(riders, seed, std::span(&human, 1));
    play.teams = size.teams;
    play.seat_names = cast.names;
    play.seat_colors = cast.colors;
    // This is a position in `sim.bikes`, not the bike id used as `seat` above. The two differ as
    // soon as the list was rotated.
    play.local_seat = 0;
}

// ---- Inputs ------------------------------------------------------------------------------------

std::optional<HeldInput> scripted_input(std::uint8_t kind, std::uint8_t arg, std::uint64_t tick) {
    switch (kind) {
        case mode::demo:
            return demo_script(tick);
        case mode::crash_demo:
            return crash_script(tick);
        case mode::lean_check:
            return lean_script(tick);
        case mode::scenario:
            switch (arg) {
                case sim::scenario::head_on:
                    return HeldInput{true, false, 0};
                case sim::scenario::ramp_jump:
                    return HeldInput{};
                case sim::scenario::ribbons:
                    return crash_script(tick);
                default:  // the bounce, as the scene itself reads any other value
                    return HeldInput{false, true, 0};
            }
        default:
            break;
    }
    if (mode::is_camera_shot(kind)) {
        return HeldInput{};
    }
    return std::nullopt;
}

HeldInput keyboard_input(const engine::Keyboard& keys) {
    using engine::Key;
    const bool left = keys.held(Key::a) || keys.held(Key::left);
    const bool right = keys.held(Key::d) || keys.held(Key::right);
    HeldInput held;
    // Left and right held together cancel out to 0.
    held.steer = static_cast<std::int8_t>((left ? -1 : 0) + (right ? 1 : 0));
    held.boost = keys.held(Key::w) || keys.held(Key::up);
    held.brake = keys.held(Key::s) || keys.held(Key::down);
    return held;
}

HeldInput frame_input(bool in_game, std::uint8_t kind, std::uint8_t arg, std::uint64_t tick,
                      const engine::Keyboard& keys) {
    if (!in_game) {
        return {};
    }
    return scripted_input(kind, arg, tick).value_or(keyboard_input(keys));
}

// Returns one input per bike in list order. The order of the tests matters: a mode in which all
// bikes are bots must be caught before slot 0 is given the held input.
std::vector<sim::TickInput> inputs_for(const sim::Sim& sim, std::uint8_t kind, std::uint8_t arg,
                                       const HeldInput& held, std::uint8_t teams) {
    std::vector<sim::TickInput> inputs;
    inputs.reserve(sim.bikes.size());
    const bool all_bots = mode::is_camera_shot(kind) || kind == mode::bench;
    const std::uint8_t bot_teams = kind == mode::bench ? 4 : teams;
    for (std::size_t i = 0; i < sim.bikes.size(); ++i) {
        const sim::Bike& bike = sim.bikes[i];
        if (all_bots) {
            inputs.push_back(bot_for(sim, bike, bot_teams));
        } else if (i == 0) {
            inputs.push_back(held.tick_input());
        } else if (kind == mode::play || kind == mode::win_shot) {
            inputs.push_back(bot_for(sim, bike, bot_teams));
        } else if (crash_loop(kind, arg)) {
            inputs.push_back({false, true, 0});
        } else {
            inputs.push_back(sim::dummy::dummy_input(bike, sim.arena, sim.bikes, sim.tick));
        }
    }
    return inputs;
}

// Guesses the tick for a networked game: the local seat gets the real input and the others what a
// bot would do, until a snapshot corrects them. An observer has no seat, so every bike is guessed.
std::vector<sim::TickInput> predicted_inputs(const sim::Sim& sim, std::uint8_t local_seat,
                                             const HeldInput& held, std::uint8_t teams) {
    std::vector<sim::TickInput> inputs;
    inputs.reserve(sim.bikes.size());
    for (std::size_t i = 0; i < sim.bikes.size(); ++i) {
        inputs.push_back(local_seat != sim::no_seat && i == local_seat
                             ? held.tick_input()
                             : bot_for(sim, sim.bikes[i], teams));
    }
    return inputs;
}

bool respawn_own(ClientSim& cs, std::uint8_t teams) {
    // Respawning is refused in team and elimination rounds, and when there is no bike to place.
    if (teams >= 2 || cs.sim.elimination || cs.sim.bikes.empty()) {
        return false;
    }
    sim::Bike& bike = cs.sim.bikes[0];
    bike.respawn();
    const Pose pose = pose_of_bike(bike);
    if (cs.prev_poses.empty()) {
        cs.prev_poses.push_back(pose);
        cs.poses.push_back(pose);
    } else {
        // Both poses move to the new place, so the bike is not drawn sliding there from where it
        // was.
        cs.prev_poses[0] = pose;
        if (cs.poses.empty()) {
            cs.poses.push_back(pose);
        } else {
            cs.poses[0] = pose;
        }
    }
    cs.accumulator = 0.0f;
    return true;
}

// ---- The step ----------------------------------------------------------------------------------

float frame_seconds(float delta, bool slow_motion) {
    // `!(delta > 0)` also catches NaN, which would otherwise stop the step for good: every
    // comparison with a NaN accumulator is false.
    if (!(delta > 0.0f)) {
        return 0.0f;
    }
    // The cap comes before the scaling, so a long hitch in slow motion adds at most
    // `max_frame_seconds * slow_motion_scale`.
    const float dt = std::min(delta, max_frame_seconds);
    return slow_motion ? dt * slow_motion_scale : dt;
}

// Adds the frame's time to the accumulator and runs as many whole ticks as fit, up to
// `max_ticks_per_frame`. Network news is taken in first, so the ticks are predicted from the
// newest state. Off the game screen and in the still modes nothing is stepped and the accumulator
// stays as it was.
StepResult step_frame(ClientSim& cs, NetPlay& play, round::Watch& watch, const Frame& frame) {
    StepResult result;
    const bool networked = !play.idle();
    const bool still = frame.kind == mode::mark_shot || frame.kind == mode::shard_bench ||
                       frame.kind == mode::shard_soak;
    if (!frame.in_game || still) {
        // The role is drained on every screen, not only on the Team screen: a host channel
        // that nobody reads grows without bound (the Paused screen can stay for hours), and
        // a socket that nobody reads drops what overflows, join chunks and RoundSeats
        // included. Off the game screen only the team headcounts and the tick are used; the
        // ribbon intake, the acknowledgements and the round seats go on as in a ride.
        if (networked) {
            if (const auto snap = play.poll_snapshot()) {
                // A snapshot without headcounts keeps the last known ones.
                if (!snap->headcounts.empty()) {
                    play.team_headcounts = snap->headcounts;
                }
                play.last_snapshot_tick = snap->tick;
            }
        }
        return result;
    }

    if (networked) {
        if (const auto snap = play.poll_snapshot()) {
            result.new_round = take_snapshot(cs, play, *snap);
        }
        // A seat applies only to its own round, so it waits until `play.round` has reached that
        // number. Testing after the snapshot lets both take effect in the same frame.
        if (play.pending_round_seat && play.pending_round_seat->round == play.round) {
            play.local_seat = play.pending_round_seat->seat;
            play.pending_round_seat.reset();
        }
        const bool observing = play.local_seat == sim::no_seat;
        // While observing, or when the seat has no bike, the old value stays, so `own` is not set
        // to an index outside the list.
        const std::uint64_t own =
            !observing && play.local_seat < cs.sim.bikes.size() ? play.local_seat : watch.own;
        // The watch is rewritten only on a change; doing it each frame would undo any other choice
        // of the watched bike.
        if (observing != watch.observing || own != watch.own) {
            watch.observing = observing;
            watch.own = own;
            watch.watched = observing ? 0 : own;
        }
    }

    // Suppose 2.5 ticks' worth of time has gathered: two ticks run, half a tick stays for the next
    // frame, and alpha becomes 0.5.
    cs.accumulator += frame_seconds(frame.delta, frame.slow_motion);
    std::vector<sim::TickInput> inputs;
    while (cs.accumulator >= tick_seconds && result.ticks < max_ticks_per_frame) {
        cs.prev_poses = cs.poses;
        // Rebuilt at the start of each loop, with the tick set to 0 to keep the script in phase.
        // `cs.poses` still holds the old places here, so `snap_placed` sees the jump after the
        // step.
        if (crash_loop(frame.kind, frame.arg) && cs.sim.tick % crash_loop_ticks == 0) {
            cs.sim = sim::showcase::ribbon_crash_sim();
            cs.sim.tick = 0;
        }
        if (frame.kind == mode::lean_check && cs.sim.tick % lean_replace_ticks == 0 &&
            !cs.sim.bikes.empty()) {
            cs.sim.bikes[0] = lean_bike(cs.sim.tuning);
            // Here the poses are replaced together with the bike, so the step is compared with the
            // new place and a single bike.
            cs.prev_poses = {pose_of_bike(cs.sim.bikes[0])};
            cs.poses = cs.prev_poses;
        }
        inputs = networked ? predicted_inputs(cs.sim, play.local_seat, frame.held, play.teams)
                           : inputs_for(cs.sim, frame.kind, frame.arg, frame.held, play.teams);
        if (networked) {
            // Stored and sent before `step`, under the tick the inputs are about to be applied to.
            play.remember(cs.sim.tick, inputs);
            if (play.local_seat != sim::no_seat) {
                play.send_input(cs.sim.tick, frame.held.tick_input());
            }
        }
        cs.sim.step(inputs);
        if (frame.kind == mode::win_shot && cs.sim.tick == win_shot_cull_tick) {
            // Every bike but slot 0 is marked dead directly in its books, once, on this exact
            // tick.
            for (std::size_t i = 1; i < cs.sim.bikes.size(); ++i) {
                cs.sim.bikes[i].books.alive = false;
            }
        }
        std::vector<Pose> now = poses_of(cs.sim);
        snap_placed(cs.prev_poses, cs.poses, now);
        cs.poses = std::move(now);
        // Subtracting one tick, rather than clearing, keeps the remainder that alpha is made from.
        cs.accumulator -= tick_seconds;
        ++result.ticks;
    }
    // When the tick limit ends the loop, more than a whole tick can be left; the clamp then holds
    // the drawing at the newest pose.
    cs.alpha = std::clamp(cs.accumulator / tick_seconds, 0.0f, 1.0f);
    return result;
}

// ---- Systems -----------------------------------------------------------------------------------

std::uint8_t menu_screen(const engine::World& world) {
    if (const auto* ui = world.try_resource<menu::MenuUi>()) {
        return static_cast<std::uint8_t>(ui->screen);
    }
    // A world without the menu (a system tried on its own) is where the start-up would open.
    const launch::DemoKind demo = world.resource<launch::DemoKind>();
    return demo.kind == mode::play ? screen_main : screen_in_game;
}

// Called when a snapshot begins a new round, so that the next round's bikes are not compared with
// what burst in the last one.
void clear_debris(engine::World& world) {
    shards::clear(world);
}

void read_input(engine::World& world) {
    const launch::DemoKind demo = world.resource<launch::DemoKind>();
    const bool in_game = menu_screen(world) == screen_in_game;
    const std::uint64_t tick = world.resource<ClientSim>().sim.tick;
    const engine::Keyboard* keys = world.try_resource<engine::Keyboard>();
    // The input is made once per frame, so all ticks run in that frame share it. Without a
    // keyboard the scripts still work and normal play gets a neutral input.
    world.resource_mut<HeldInput>() =
        frame_input(in_game, demo.kind, demo.arg, tick, keys ? *keys : engine::Keyboard{});
}

// Reacts to the press and not to the key being held, and only on the game screen.
void respawn_on_key(engine::World& world) {
    const engine::Keyboard* keys = world.try_resource<engine::Keyboard>();
    if (menu_screen(world) != screen_in_game || !keys || !keys->pressed(engine::Key::r)) {
        return;
    }
    (void)respawn_own(world.resource_mut<ClientSim>(), world.resource<NetPlay>().teams);
}

void step_sim(engine::World& world) {
    const launch::DemoKind demo = world.resource<launch::DemoKind>();
    const std::uint8_t screen = menu_screen(world);
    Frame frame;
    const engine::Time* time = world.try_resource<engine::Time>();
    // A world without a clock adds no time.
    frame.delta = time ? time->delta : 0.0f;
    frame.in_game = screen == screen_in_game;
    frame.kind = demo.kind;
    frame.arg = demo.arg;
    const auto* debug = world.try_resource<debug_view::DebugView>();
    frame.slow_motion = debug != nullptr && debug->slow_motion;  // F2
    frame.held = world.resource<HeldInput>();
    const StepResult result =
        step_frame(world.resource_mut<ClientSim>(), world.resource_mut<NetPlay>(),
                   world.resource_mut<round::Watch>(), frame);
    // The debris is cleared after the step, once the new round's bikes are already in place.
    if (result.new_round) {
        clear_debris(world);
    }
}

}  // namespace client::sim_driver
