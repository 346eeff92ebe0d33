/*
 * Turns the server's arguments into settings, and settings into the listen address, the startup
 * line and the session's config. The parser edits its own copy of the defaults, so asking for help
 * or passing an unknown argument discards whatever was read before it. The 32-bit and 16-bit
 * number readers share one decimal parser and give it their type's maximum, so their narrowing
 * casts lose nothing.
 */
#include "server/cli.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <limits>

#include "sim/world.hpp"

namespace server {

namespace cli {
namespace {

// Indexed by the numeric arena setting, so the order matters: 0 prints Auto, 4 prints Huge.
constexpr std::array<std::string_view, 5> arena_names = {"Auto", "Small", "Medium", "Large",
                                                         "Huge"};

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
    // std::from_chars rejects a leading plus, so one is stripped here: "+80" gives 80, while "+",
    // "++80" and "-80" give nothing.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The error covers values beyond 64 bits; the comparison covers the narrower types, so 65536
    // fails as a port.
    if (error != std::errc{} || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

std::uint8_t parse_teams(std::string_view text) {
    // The whole text must match, so "02" and "+2" give 0 although they are valid numbers
    // elsewhere.
    if (text == "2" || text == "3" || text == "4") {
        return static_cast<std::uint8_t>(text.front() - '0');
    }
    return 0;
}

}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    const auto value = parse_decimal(text, std::numeric_limits<std::uint32_t>::max());
    return value ? std::optional(static_cast<std::uint32_t>(*value)) : std::nullopt;
}

std::optional<std::uint16_t> parse_u16(std::string_view text) {
    const auto value = parse_decimal(text, std::numeric_limits<std::uint16_t>::max());
    return value ? std::optional(static_cast<std::uint16_t>(*value)) : std::nullopt;
}

std::uint32_t clock_seed() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanos <= 0) {
        return 1;
    }
    // The remainder is at most 999,999,999, which fits 32 bits.
    const auto sub_second = static_cast<std::uint32_t>(nanos % 1'000'000'000);
    return sub_second == 0 ? 1 : sub_second;
}

Parsed parse(std::span<const std::string_view> args, ServerSettings settings) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool has_value = i + 1 < args.size();
        const std::string_view value = has_value ? args[i + 1] : std::string_view{};
        if (arg == "-h" || arg == "--help") {
            return ShowUsage{};
        }
        if (arg == "--port") {
            if (has_value) {
                settings.port = parse_u16(value).value_or(settings.port);
            }
        } else if (arg == "--min-players") {
            if (has_value) {
                settings.min_players = parse_u32(value).value_or(settings.min_players);
            }
        } else if (arg == "--teams") {
            // Unlike the other options, a missing or unaccepted value sets 0 here instead of
            // keeping the earlier setting.
            settings.teams = has_value ? parse_teams(value) : 0;
        } else if (arg == "--arena") {
            if (has_value) {
                if (const auto size = sim::world::parse_arena_size(value)) {
                    settings.arena = static_cast<std::uint8_t>(*size);
                }
            }
        } else if (arg == "--seed") {
            if (has_value) {
                settings.seed = parse_u32(value).value_or(settings.seed);
            }
        } else {
            return UnknownArgument{std::string(arg)};
        }
        // In "--port --help" the second word is taken as the port's value, so no usage is shown.
        // After a last option without a value, the index passes the end and the loop stops.
        ++i;  // the value, present or not, is consumed
    }
    return settings;
}

std::string listen_address(std::uint16_t port) {
    return "0.0.0.0:" + std::to_string(port);
}

std::string listening_line(const ServerSettings& settings) {
    // An index outside the table is printed as Auto.
    const std::string_view arena =
        settings.arena < arena_names.size() ? arena_names[settings.arena] : arena_names[0];
    return "zarvo-server listening on " + listen_address(settings.port) + " (players " +
           std::to_string(settings.min_players) + ", teams " + std::to_string(settings.teams) +
           ", " + std::string(arena) + ")\n";
}

sim::HostedConfig hosted_config(const ServerSettings& settings) {
    return sim::HostedConfig{settings.seed, settings.min_players, settings.teams, settings.arena};
}

}  // namespace cli

}  // namespace server
