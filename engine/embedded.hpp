#pragma once
// A file embedded in the program at build time by zarvo_embed (engine/CMakeLists.txt), which
// generates a table of them. Header-only, so that the window-free core embeds its fonts the way
// the engine embeds its shaders and the client its assets.

#include <cstdint>
#include <span>
#include <string_view>

namespace engine {

// One embedded file: its path relative to the embedding folder, and its bytes (static data).
struct EmbeddedFile {
    std::string_view path;
    std::span<const std::uint8_t> bytes;
};

}  // namespace engine
