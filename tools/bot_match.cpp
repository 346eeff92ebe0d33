// zarvo-bot-match: plays one round of bots only, as an offline quick match of that seed and size
// sets it up, and prints how it went: the round's length, the winner and how each rider died,
// so that bot behaviour can be judged from the console: for each death the cause, the place (the
// arena wall, when it lies within 3 m of it) and the rider credited with it, if any.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "sim/bot.hpp"
#include "sim/match.hpp"

namespace {

// The command line becomes either a full set of options or one message, and only a full set starts
// a match. The simulation is then stepped with the bots' inputs for its current state until the
// round is over or the tick cap is reached. Nothing is recorded along the way: the report reads
// the final state, so it has to come after the loop. The exit code is 0 for help and for a match
// that ran, capped or not, and 2 for a bad command line.
constexpr std::string_view usage =
    "usage: zarvo-bot-match [--size small|medium|large|huge] [--teams] [--ticks N] SEED\n"
    "Plays one round of bots only after the 300-tick countdown and prints its length, the\n"
    "winner and how each rider died. --ticks caps the round (default 216000, an hour).\n";

constexpr std::uint64_t countdown = 300;
// The largest cap for which countdown plus cap still fits in 64 bits, so the limit computed in
// main cannot wrap round to a small tick.
constexpr std::uint64_t max_ticks = std::numeric_limits<std::uint64_t>::max() - countdown;

struct Options {
    std::uint32_t seed = 0;
    sim::ArenaSize size = sim::ArenaSize::medium;
    bool teams = false;
    // Counted from the end of the countdown, at 60 ticks a second: 216000 / 60 = 3600 s.
    std::uint64_t ticks = 216000;
};

template <typename T>
std::optional<T> parse_number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12x" fails although 12 was read. Empty text, a plus
    // sign and a value too large for T, such as 4294967296 for 32 bits, fail too.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The options, or the message to print before the usage.
struct Parsed {
    // Empty both for help and for an error, so help has to be tested first.
    std::optional<Options> options;
    std::string error;
    bool help = false;
};

// Stops at the first problem or help request, reading left to right. A repeated option overrides
// the earlier one, while a second seed is an error.
Parsed parse(int argc, char** argv) {
    Options o;
    std::optional<std::uint32_t> seed;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            return {std::nullopt, "", true};
        }
        if (arg == "--teams") {
            o.teams = true;
        } else if (arg == "--size") {
            // A missing value and an unknown one both end up empty and share one message. The
            // increment consumes the value, so the loop doesn't take it for the seed.
            const std::optional<sim::ArenaSize> size =
                has_value ? sim::world::parse_arena_size(argv[++i]) : std::nullopt;
            // The parser also knows "auto", which is refused here because the size must be
            // explicit.
            if (!size || *size == sim::ArenaSize::automatic) {
                return {std::nullopt, "--size needs small, medium, large or huge"};
            }
            o.size = *size;
        } else if (arg == "--ticks") {
            const std::optional<std::uint64_t> ticks =
                has_value ? parse_number<std::uint64_t>(argv[++i]) : std::nullopt;
            if (!ticks || *ticks == 0) {
                return {std::nullopt, "--ticks needs a positive whole number"};
            }
            // The round ends at the countdown plus this many ticks, a tick the match must reach.
            if (*ticks > max_ticks) {
                return {std::nullopt, "--ticks must be at most " + std::to_string(max_ticks)};
            }
            // Anything else with a leading dash lands here, so "-5" is reported as an unknown
            // option, not as a bad seed.
            o.ticks = *ticks;
        } else if (arg.starts_with("-")) {
            return {std::nullopt, "unknown option '" + std::string(arg) + "'"};
        } else if (seed) {
            return {std::nullopt, "expected one seed"};
        } else {
            seed = parse_number<std::uint32_t>(arg);
            if (!seed) {
                return {std::nullopt, "the seed must be a whole number from 0 to 4294967295"};
            }
        }
    }
    if (!seed) {
        return {std::nullopt, "no seed given"};
    }
    o.seed = *seed;
    return {o, ""};
}

const char* size_name(sim::ArenaSize size) {
    switch (size) {
        case sim::ArenaSize::small:
            return "small";
        case sim::ArenaSize::large:
            return "large";
        case sim::ArenaSize::huge:
            return "huge";
        // Medium is the one size left for this branch, since parse never lets automatic through.
        default:
            return "medium";
    }
}

const char* cause_name(std::uint8_t cause) {
    switch (cause) {
        case sim::death::impact:
            return "impact";
        case sim::death::collision:
            return "collision";
        case sim::death::fall:
            return "fall";
        default:
            return "unknown";
    }
}

void report(const Options& o, const sim::Sim& sim) {
    std::printf("seed %u, %s arena, %s, %zu riders\n", o.seed, size_name(o.size),
                o.teams ? "teams" : "free-for-all", sim.bikes.size());
    if (sim.round_over_at) {
        // Ticks are counted from the start, countdown included: a round over at tick 1500 lasted
        // 1200 ticks, or 20.0 s.
        const std::uint64_t riding = *sim.round_over_at - countdown;
        std::printf("round over at tick %llu: %llu ticks (%.1f s) after the countdown\n",
                    static_cast<unsigned long long>(*sim.round_over_at),
                    static_cast<unsigned long long>(riding), static_cast<double>(riding) / 60.0);
    } else {
        std::printf("round still running at tick %llu\n",
                    static_cast<unsigned long long>(sim.tick));
    }
    // A draw is printed only when the round is over without a winner; a capped round with no
    // winner prints neither line.
    if (const std::optional<std::uint32_t> w = sim.winner()) {
        std::printf("winner: rider %u", *w);
        if (sim.teams >= 2) {
            // The team follows from the id alone: with two teams, rider 5 is in team 1.
            std::printf(" (team %u)", *w % sim.teams);
        }
        std::printf("\n");
    } else if (sim.round_over_at) {
        std::printf("draw\n");
    }
    for (const sim::Bike& b : sim.bikes) {
        std::printf("rider %2u", b.id);
        if (sim.teams >= 2) {
            std::printf("  team %u", b.id % sim.teams);
        }
        if (b.books.alive) {
            std::printf("  alive\n");
            continue;
        }
        std::printf("  died at tick %llu by %s at (%.1f, %.1f, %.1f)",
                    static_cast<unsigned long long>(b.books.died_at.value_or(0)),
                    cause_name(b.books.death_cause), static_cast<double>(b.motion.pos.x),
                    static_cast<double>(b.motion.pos.y), static_cast<double>(b.motion.pos.z));
        // The larger of |x| and |z| measures closeness to the square boundary, whatever the
        // height. With an extent of 300, a death at x = -298 counts and one at 296 doesn't.
        if (std::fmax(std::fabs(b.motion.pos.x), std::fabs(b.motion.pos.z)) >
            sim.arena.extent - 3.0f) {
            std::printf(" by the arena wall");
        }
        // A negative killer means that nobody is credited.
        if (b.books.killer >= 0) {
            std::printf(", credited to rider %d", b.books.killer);
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Parsed parsed = parse(argc, argv);
    if (parsed.help) {
        // Passing data() as a C string works because the view covers a whole string literal, which
        // ends in a null.
        std::fputs(usage.data(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "zarvo-bot-match: %s\n%s", parsed.error.c_str(), usage.data());
        return 2;
    }
    const Options& o = *parsed.options;
    sim::Sim sim = sim::Sim::instant_match(o.seed, o.size, o.teams);
    // Set before the first step, so that the match starts on the tick from which the limit and the
    // report count.
    sim.go_tick = countdown;
    const std::uint64_t limit = countdown + o.ticks;
    while (!sim.round_over_at && sim.tick < limit) {
        sim.step(sim::bot::match_inputs(sim));
    }
    report(o, sim);
    return 0;
}
