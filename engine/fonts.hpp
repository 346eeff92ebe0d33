#pragma once
// The DejaVu fonts, embedded in the program at build time so that text never depends on what
// the player's machine has installed.

#include <cstdint>
#include <span>

namespace engine {

// The monospaced face is the default: padded labels and value columns line up with it.
enum class FontFace : std::uint8_t { Mono, Sans };

namespace fonts {

// The TrueType file of a face; lives as long as the program.
[[nodiscard]] std::span<const std::uint8_t> face_bytes(FontFace face);

}  // namespace fonts

}  // namespace engine
