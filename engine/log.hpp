#pragma once
// A small levelled log: one line a message on the error stream, "zarvo [level] text", lines
// below the threshold dropped. A sink may take the lines instead (tests, an in-game console).

#include <cstdint>
#include <functional>
#include <string_view>

namespace engine::log {

enum class Level : std::uint8_t { debug, info, warn, error };

// Messages below `level` are dropped; the default keeps info and above.
void set_level(Level level);
[[nodiscard]] Level level();
// Sends the kept lines to `sink` in place of the error stream; an empty function restores it.
void set_sink(std::function<void(Level, std::string_view)> sink);

void write(Level level, std::string_view message);
inline void debug(std::string_view message) {
    write(Level::debug, message);
}
inline void info(std::string_view message) {
    write(Level::info, message);
}
inline void warn(std::string_view message) {
    write(Level::warn, message);
}
inline void error(std::string_view message) {
    write(Level::error, message);
}

[[nodiscard]] std::string_view level_name(Level level);

}  // namespace engine::log
