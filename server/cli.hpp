#pragma once
// The dedicated server's command line: read left to right, each argument compared with an
// option exactly; a later option overrides an earlier one; an option's value is always the
// next argument, and an invalid value keeps the setting as it was.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "sim/match.hpp"

namespace server {

namespace cli {

inline constexpr std::string_view usage =
    "zarvo-server [--port 27500] [--min-players 2] [--teams 0|2|3|4] "
    "[--arena auto|small|medium|large|huge] [--seed N]\n";

struct ServerSettings {
    std::uint16_t port = 27500;
    std::uint32_t min_players = 2;
    std::uint8_t teams = 0;
    std::uint8_t arena = 0;
    std::uint32_t seed = 1;

    friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

struct ShowUsage {};
struct UnknownArgument {
    std::string argument;
};
using Parsed = std::variant<ServerSettings, ShowUsage, UnknownArgument>;

// The clock's default seed: the sub-second nanoseconds of the wall clock; 0 (or a clock
// before the epoch) gives 1.
[[nodiscard]] std::uint32_t clock_seed();
// Reads the arguments after the program name, starting from `defaults`.
[[nodiscard]] Parsed parse(std::span<const std::string_view> args, ServerSettings defaults);
// An optional '+' then one or more digits that fit the type.
[[nodiscard]] std::optional<std::uint32_t> parse_u32(std::string_view text);
[[nodiscard]] std::optional<std::uint16_t> parse_u16(std::string_view text);

[[nodiscard]] std::string listen_address(std::uint16_t port);
// "zarvo-server listening on 0.0.0.0:27500 (players 2, teams 0, Auto)\n"
[[nodiscard]] std::string listening_line(const ServerSettings& settings);
[[nodiscard]] sim::HostedConfig hosted_config(const ServerSettings& settings);

}  // namespace cli

}  // namespace server
