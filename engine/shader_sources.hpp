#pragma once
// The renderer's shader texts, embedded in the program at build time: every file of
// engine/shaders/.

#include <span>
#include <string_view>

namespace engine {

namespace shader_sources {

struct Source {
    std::string_view path;  // "embedded://engine/<file>"
    std::string_view text;
};

[[nodiscard]] std::span<const Source> all();

}  // namespace shader_sources

}  // namespace engine
