// Lobby rules of the snapshot module: seat casting, bot names, colours and team seats. Pure
// functions whose only randomness is the match seed, so server, host preview and offline
// rounds cast identical rounds from identical inputs.

#include <algorithm>
#include <array>

#include "sim/snapshot.hpp"

namespace sim {

namespace snapshot {
namespace {

// The `& 15` masks below wrap colour indices and rely on this being sixteen, since masked values
// index the `used` table without a bounds check.
constexpr std::size_t palette_size = 16;

// The order matters: bot_name indexes it directly and pick_bots shuffles from it, so moving a name
// changes what a given seed casts.
constexpr std::array<std::string_view, 12> bot_names = {
    "Ion", "Nyx", "Vex", "Quill", "Rook", "Sable", "Jinx", "Hex", "Lux", "Echo", "Drift", "Nova",
};

struct BotColor {
    std::string_view name;
    std::uint8_t color;
};
// Sorted by colour rather than in bot_names order, hence the lookup by name. The twelve colours
// are distinct, so twelve differently named bots alone never compete for one.
constexpr std::array<BotColor, 12> bot_colors = {{
    {"Ion", 0},
    {"Nyx", 1},
    {"Vex", 2},
    {"Quill", 3},
    {"Rook", 4},
    {"Sable", 5},
    {"Lux", 7},
    {"Jinx", 8},
    {"Echo", 9},
    {"Drift", 11},
    {"Nova", 13},
    {"Hex", 14},
}};

// The colour at or after `start` that nobody holds yet; `start` again when all sixteen are held.
std::uint8_t first_free_from(std::uint8_t start, const std::array<bool, palette_size>& used) {
    std::uint8_t c = start & 15;
    // The step limit ends the search after a full lap, which brings c back to the start. From 14,
    // with 14 and 15 held, the result is 0.
    for (std::size_t step = 0; step < palette_size && used[c]; ++step) {
        c = (c + 1) & 15;
    }
    return c;
}

// Unsigned wraparound and fixed shifts make the result the same on every platform. The last shift
// folds high bits into the low ones, because the caller reduces the hash with a small modulo.
std::uint32_t seat_hash(std::size_t seat, std::uint32_t seed) {
    std::uint32_t h = (static_cast<std::uint32_t>(seat) * 0x9E3779B9u) ^ (seed ^ 0x5EEDC010u);
    h = (h ^ (h >> 16)) * 0x7FEB352Du;
    return h ^ (h >> 15);
}

}  // namespace

std::string bot_name(std::size_t index) {
    return std::string(bot_names[index % bot_names.size()]);
}

// Shuffles a copy of the name list with the seed, then deals from the front. Beyond twelve the
// deal wraps, so a count of 14 repeats the first two names.
std::vector<std::string> pick_bots(std::uint32_t seed, std::size_t count) {
    std::array<std::string_view, 12> order = bot_names;
    std::uint32_t s = seed;
    // Stops at 1, which keeps the unsigned index from wrapping below zero; a swap at 0 would do
    // nothing anyway.
    for (std::size_t i = order.size() - 1; i >= 1; --i) {
        // Forced odd before each step, so the xorshift never sticks at zero.
        s |= 1;
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        std::swap(order[i], order[s % (i + 1)]);
    }
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        out.emplace_back(order[k % order.size()]);
    }
    return out;
}

// An unknown name yields 0, which is also Ion's colour, so a caller can't tell the two apart.
std::uint8_t bot_preferred_color(std::string_view name) {
    for (const BotColor& bot : bot_colors) {
        if (bot.name == name) {
            return bot.color;
        }
    }
    return 0;
}

// Humans claim seats first, in list order, and bots fill the rest in ascending seat order. The
// requests keep that order, so a human's chosen colour beats a bot's.
Cast cast_round(std::size_t seats, std::uint32_t seed, std::span<const HumanEntry> humans) {
    Cast cast;
    cast.names.assign(seats, std::string());
    std::vector<bool> taken(seats, false);
    std::vector<ColorRequest> requests;
    for (const HumanEntry& human : humans) {
        // The range test has to come first, as it guards the index into `taken`.
        if (human.seat >= seats || taken[human.seat]) {
            continue;  // first claim wins
        }
        cast.names[human.seat] = sanitize_name(human.name);
        // no_seat also means "no colour chosen" and must escape the mask, which would turn it into
        // a real colour. Other values wrap, so 17 becomes 1.
        requests.push_back({human.seat, human.color == no_seat
                                            ? no_seat
                                            : static_cast<std::uint8_t>(human.color & 15)});
        taken[human.seat] = true;
    }
    const auto free_seats = static_cast<std::size_t>(std::count(taken.begin(), taken.end(), false));
    // One name per free seat, so next_bot can't run past the end in the loop below.
    const std::vector<std::string> bots = pick_bots(seed, free_seats);
    std::size_t next_bot = 0;
    for (std::size_t seat = 0; seat < seats; ++seat) {
        if (taken[seat]) {
            continue;
        }
        cast.names[seat] = bots[next_bot++];
        // A bot asks for a definite colour and is therefore served before a human who left the
        // colour open.
        requests.push_back({seat, bot_preferred_color(cast.names[seat])});
    }
    cast.colors = seat_colors_seeded(seats, requests, seed);
    return cast;
}

// Serves definite preferences in request order, then open ones by seed, then seats without a
// request. With one request per seat and at most sixteen seats, no colour repeats.
std::vector<std::uint8_t> seat_colors_seeded(std::size_t seats,
                                             std::span<const ColorRequest> requests,
                                             std::uint32_t seed) {
    std::vector<std::uint8_t> colors(seats, 0);
    std::array<bool, palette_size> used{};
    std::vector<bool> assigned(seats, false);

    for (const ColorRequest& request : requests) {
        if (request.seat >= seats || request.preference == no_seat) {
            continue;
        }
        // Two requests for 5 give 5 and then 6. Once the palette is exhausted, the preference
        // itself is shared.
        const std::uint8_t c = first_free_from(request.preference, used);
        colors[request.seat] = c;
        used[c] = true;
        assigned[request.seat] = true;
    }

    for (const ColorRequest& request : requests) {
        if (request.seat >= seats || request.preference != no_seat || assigned[request.seat]) {
            continue;
        }
        std::vector<std::uint8_t> free;
        for (std::uint8_t c = 0; c < palette_size; ++c) {
            if (!used[c]) {
                free.push_back(c);
            }
        }
        // Guards the modulo below against zero; the seat falls through to the last pass, which
        // allows sharing.
        if (free.empty()) {
            continue;
        }
        const std::uint8_t c = free[seat_hash(request.seat, seed) % free.size()];
        colors[request.seat] = c;
        used[c] = true;
        assigned[request.seat] = true;
    }

    // A leftover seat starts looking at its own number: seat 3 gets colour 3, or 4 if 3 is held.
    for (std::size_t seat = 0; seat < seats; ++seat) {
        if (assigned[seat]) {
            continue;
        }
        const std::uint8_t c = first_free_from(static_cast<std::uint8_t>(seat & 15), used);
        colors[seat] = c;
        used[c] = true;
    }
    return colors;
}

std::vector<std::uint8_t> seat_colors(std::size_t seats, std::span<const ColorRequest> requests) {
    return seat_colors_seeded(seats, requests, 0);
}

// Seat j belongs to team j % teams. The result has one entry per preference, in the same order,
// and an empty entry means no seat was found.
std::vector<std::optional<std::size_t>> assign_team_seats(
    std::size_t seats, std::uint8_t teams,
    std::span<const std::optional<std::uint8_t>> preferences) {
    std::vector<std::optional<std::size_t>> out;
    out.reserve(preferences.size());
    if (teams < 2) {
        for (std::size_t k = 0; k < preferences.size(); ++k) {
            out.push_back(k < seats ? std::optional<std::size_t>(k) : std::nullopt);
        }
        return out;
    }
    std::vector<std::size_t> fill(teams, 0);
    std::vector<bool> taken(seats, false);
    for (const std::optional<std::uint8_t>& preference : preferences) {
        const std::size_t least = *std::min_element(fill.begin(), fill.end());
        std::size_t target =
            static_cast<std::size_t>(std::find(fill.begin(), fill.end(), least) - fill.begin());
        // A preference counts only while its team is among the least filled. With two teams and
        // three requests for team 1, the seats are 1, 0 and 3.
        if (preference && *preference < teams && fill[*preference] == least) {
            target = *preference;
        }
        std::optional<std::size_t> seat;
        for (std::size_t j = target; j < seats; j += teams) {
            if (!taken[j]) {
                seat = j;
                break;
            }
        }
        if (seat) {
            taken[*seat] = true;
            ++fill[target];
        }
        out.push_back(seat);
    }
    return out;
}

// Ties all qualify: headcounts 3, 2, 2 give teams 1 and 2.
std::vector<std::uint8_t> eligible_teams(std::span<const std::uint8_t> headcounts) {
    std::vector<std::uint8_t> out;
    if (headcounts.empty()) {
        return out;
    }
    const std::uint8_t least = *std::min_element(headcounts.begin(), headcounts.end());
    // Team numbers are returned in eight bits, so the scan ends at 255.
    for (std::size_t team = 0; team < headcounts.size() && team <= 255; ++team) {
        if (headcounts[team] == least) {
            out.push_back(static_cast<std::uint8_t>(team));
        }
    }
    return out;
}

}  // namespace snapshot

}  // namespace sim
