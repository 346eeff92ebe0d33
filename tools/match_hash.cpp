// zarvo-match-hash: plays a few fixed matches headless and prints one hash of each whole match,
// so that builds from different compilers, flags and processors can be compared bit for bit:
// the practice set-up with scripted inputs, twelve bots on the huge arena for 10,000 ticks and
// a three-team match of bots, each from a fixed seed. The bot matches are played in rounds as
// a server plays them: the next round (seed + 1) starts when the last one's wind-down is over.
//
//   zarvo-match-hash [--trace] [--match NAME]
//
// Each output line is "NAME TICKS HASH": the match, the ticks stepped and a 64-bit hash (16 hex
// digits) of its state after every tick. With --trace every tick prints "NAME TICK HASH" with
// that tick's own hash instead (tick 0: the state as built, arena included), so two traces
// differ first at the match and tick where two builds part. --match plays one match only.
//
// Per tick the hash covers every field of the match state that a tick changes: each bike's
// fields (those `state_bits` leaves out too), its ribbon's head, sample count and newest sample,
// and the navigation grid's block fingerprint and trails. Laid samples never change afterwards,
// so a divergence in any of them shows at the tick it was laid; the whole of `state_bits`, the
// full navigation grid and, at the end, every ribbon's wall quads are hashed every 300 ticks.

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bot.hpp"
#include "sim/match.hpp"

namespace {

// FNV-1a over 32-bit words: plain integer arithmetic, the same on every platform.
class Hash {
  public:
    void add(std::uint32_t word) { value_ = (value_ ^ word) * 0x100000001b3ull; }
    void add(std::uint64_t word) {
        add(static_cast<std::uint32_t>(word));
        add(static_cast<std::uint32_t>(word >> 32));
    }
    void add(std::int32_t word) { add(static_cast<std::uint32_t>(word)); }
    void add(float word) { add(std::bit_cast<std::uint32_t>(word)); }
    void add(bool word) { add(static_cast<std::uint32_t>(word ? 1 : 0)); }
    void add(std::uint8_t word) { add(static_cast<std::uint32_t>(word)); }
    void add(std::int8_t word) { add(static_cast<std::int32_t>(word)); }
    void add(sim::Vec3 v) {
        add(v.x);
        add(v.y);
        add(v.z);
    }
    void add(std::optional<std::uint64_t> word) {
        add(word.has_value());
        add(word.value_or(0));
    }
    void add(const sim::RibbonSample& s) {
        add(s.rear);
        add(s.forward);
        add(s.up);
        add(s.lean);
    }
    template <typename Word>
    void add_all(std::span<const Word> words) {
        add(static_cast<std::uint64_t>(words.size()));
        for (const Word w : words) {
            add(static_cast<std::uint32_t>(w));
        }
    }
    [[nodiscard]] std::uint64_t value() const { return value_; }

  private:
    std::uint64_t value_ = 0xcbf29ce484222325ull;
};

void add_arena(const sim::Arena& arena, Hash& hash) {
    hash.add(arena.extent);
    hash.add(arena.wall_height);
    hash.add(arena.ramp_half_width);
    hash.add(arena.ramp_rise_start);
    hash.add(arena.ramp_rise_end);
    hash.add(arena.ramp_kick_start);
    hash.add(arena.ramp_kick_end);
    hash.add(arena.ramp_height);
    hash.add(arena.ramp_kick_height);
    hash.add(arena.seed);
    hash.add(arena.field.has_value());
    if (!arena.field) {
        return;
    }
    const sim::HeightField& field = *arena.field;
    hash.add(field.cell_size);
    hash.add(field.size);
    hash.add(field.origin);
    for (const sim::Cell& cell : field.cells) {
        hash.add(static_cast<std::uint32_t>(cell.slope.axis));
        hash.add(static_cast<std::uint32_t>(cell.slope.profile));
        hash.add(cell.slope.h0);
        hash.add(cell.slope.h1);
        hash.add(cell.tunnel_plate);
        hash.add(cell.deck);
        hash.add(cell.viaduct_plate);
    }
}

void add_bike(const sim::Bike& b, Hash& hash) {
    sim::visit_fields(b, [&hash](const auto& field) { hash.add(field); });

    const sim::Ribbon& r = b.ribbon;
    hash.add(r.owner());
    hash.add(r.collapse_start());
    hash.add(r.scale());
    hash.add(r.head());
    hash.add(static_cast<std::uint64_t>(r.samples().size()));
    if (!r.samples().empty()) {
        hash.add(r.samples().front());
        hash.add(r.samples().back());
    }
}

// What a tick can change, without the bulk that only grows by appending.
void add_tick_state(const sim::Sim& sim, Hash& hash) {
    hash.add(sim.tick);
    hash.add(sim.go_tick);
    hash.add(sim.round_over_at);
    hash.add(sim.elimination);
    hash.add(static_cast<std::uint32_t>(sim.teams));
    for (const sim::Bike& b : sim.bikes) {
        add_bike(b, hash);
    }
    hash.add(sim.nav.checksum());
    for (const sim::Trail& trail : sim.nav.trails) {
        hash.add(static_cast<std::uint64_t>(trail.keys.size()));
        hash.add(trail.seen);
        hash.add(trail.first_x);
        hash.add(trail.first_z);
    }
}

// Everything: the tick's state, all of state_bits and the whole navigation grid.
void add_full_state(const sim::Sim& sim, Hash& hash) {
    add_tick_state(sim, hash);
    hash.add_all<std::uint32_t>(sim::state_bits(sim));
    const sim::NavGrid& nav = sim.nav;
    hash.add_all<std::uint8_t>(nav.open_edges);
    hash.add_all<std::uint16_t>(nav.z_blocks);
    hash.add_all<std::uint16_t>(nav.x_blocks);
    for (const sim::Trail& trail : nav.trails) {
        hash.add_all<std::uint32_t>(trail.keys);
    }
    hash.add_all<std::uint32_t>(nav.barriers);
    hash.add(nav.corner);
    hash.add(nav.cells_per_side);
    hash.add(nav.built_extent);
    hash.add(nav.built_field_size);
    hash.add(nav.built_field_origin);
}

// The ribbons' wall quads, as collision and the client's ribbon view read them.
void add_segments(const sim::Sim& sim, Hash& hash) {
    for (const sim::Bike& b : sim.bikes) {
        for (const sim::RibbonSegment& s : b.ribbon.segments()) {
            hash.add(s.start);
            hash.add(s.end);
            hash.add(s.start_up);
            hash.add(s.end_up);
            hash.add(s.start_height);
            hash.add(s.end_height);
            hash.add(s.start_arc);
        }
    }
}

using InputSource = std::function<std::vector<sim::TickInput>(const sim::Sim&)>;

// A fixed match: `build` sets up round r (from 0). An elimination round is followed by the next
// once its wind-down is over, as the server session does, so ribbons stay as long as in play.
struct Match {
    std::string_view name;
    std::uint64_t ticks;
    std::function<sim::Sim(std::uint32_t)> build;
    InputSource inputs;
};

constexpr std::uint64_t full_every = 300;

// Every rider a bot, as the server seats them.
std::vector<sim::TickInput> bot_inputs(const sim::Sim& sim) {
    return sim::bot::match_inputs(sim);
}

// A fixed script per slot: steering spells of uneven length, boosts and brakes on their own
// rhythms, so the riders cross the ramp, hit walls and ribbons and respawn.
std::vector<sim::TickInput> scripted_inputs(const sim::Sim& sim) {
    std::vector<sim::TickInput> inputs(sim.bikes.size());
    for (std::size_t slot = 0; slot < inputs.size(); ++slot) {
        const std::uint64_t t = sim.tick + 37 * slot;
        constexpr std::int8_t steers[] = {0, 1, 0, -1, -1, 0, 1};
        inputs[slot].steer = steers[(t / (45 + 11 * slot)) % 7];
        inputs[slot].boost = (t / 130) % 3 == 0;
        inputs[slot].brake = (t / 70) % 5 == 2;
    }
    return inputs;
}

sim::Sim hosted_round(sim::HostedConfig config, std::uint32_t round) {
    config.seed += round;
    sim::Sim sim = sim::Sim::hosted(config);
    sim.go_tick = 300;
    for (sim::Bike& b : sim.bikes) {
        b.motion.speed = 0.0f;
    }
    return sim;
}

std::vector<Match> matches() {
    constexpr auto huge = static_cast<std::uint8_t>(sim::ArenaSize::huge);
    constexpr auto large = static_cast<std::uint8_t>(sim::ArenaSize::large);
    return {
        {"practice", 3000, [](std::uint32_t) { return sim::Sim::practice(); }, scripted_inputs},
        {"huge-ffa-12", 10000,
         [](std::uint32_t round) {
             return hosted_round({.seed = 20261218, .players = 12, .teams = 0, .arena = huge},
                                 round);
         },
         bot_inputs},
        {"large-teams-9", 4000,
         [](std::uint32_t round) {
             return hosted_round({.seed = 7, .players = 9, .teams = 3, .arena = large}, round);
         },
         bot_inputs},
    };
}

std::string hex(std::uint64_t value) {
    char text[17] = {};
    const auto end = std::to_chars(text, text + 16, value, 16).ptr;
    const std::string digits(text, end);
    return std::string(16 - digits.size(), '0') + digits;
}

void print_line(std::string_view name, std::uint64_t count, std::uint64_t hash) {
    std::printf("%.*s %llu %s\n", static_cast<int>(name.size()), name.data(),
                static_cast<unsigned long long>(count), hex(hash).c_str());
}

bool round_done(const sim::Sim& sim) {
    return sim.round_over_at && sim.tick >= *sim.round_over_at + sim::wind_down;
}

// Plays the match; prints its hash, or with `trace` every tick's hash, the tick counted from
// the match's start across its rounds.
void play(const Match& match, bool trace) {
    std::uint32_t round = 0;
    sim::Sim sim = match.build(round);
    Hash whole;
    const auto record = [&](std::uint64_t played, const Hash& tick_hash) {
        whole.add(tick_hash.value());
        if (trace) {
            print_line(match.name, played, tick_hash.value());
        }
    };

    Hash start;
    add_arena(sim.arena, start);
    add_full_state(sim, start);
    record(0, start);
    for (std::uint64_t played = 1; played <= match.ticks; ++played) {
        sim.step(match.inputs(sim));
        Hash tick;
        const bool last = played == match.ticks;
        if (round_done(sim) && !last) {
            sim = match.build(++round);
            add_arena(sim.arena, tick);
            add_full_state(sim, tick);
        } else if (sim.tick % full_every == 0 || last) {
            add_full_state(sim, tick);
        } else {
            add_tick_state(sim, tick);
        }
        if (last) {
            add_segments(sim, tick);
        }
        record(played, tick);
    }
    if (!trace) {
        print_line(match.name, match.ticks, whole.value());
    }
}

int usage_error(std::string_view message) {
    std::fprintf(stderr,
                 "zarvo-match-hash: %.*s\nusage: zarvo-match-hash [--trace] [--match NAME]\n",
                 static_cast<int>(message.size()), message.data());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool trace = false;
    std::optional<std::string_view> only;
    const std::span<char*> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--trace") {
            trace = true;
        } else if (arg == "--match" && i + 1 < args.size()) {
            only = args[++i];
        } else if (arg == "--match") {
            return usage_error("--match needs a match name");
        } else {
            return usage_error("unknown argument '" + std::string(arg) + "'");
        }
    }

    bool played = false;
    for (const Match& match : matches()) {
        if (!only || *only == match.name) {
            play(match, trace);
            played = true;
        }
    }
    if (!played) {
        return usage_error("no match named '" + std::string(*only) + "'");
    }
    return 0;
}
