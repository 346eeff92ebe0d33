// The crash recording, built into the program so that the game never looks for it on disk.

#include <cstdint>
#include <span>
#include <string_view>

#include "client/sound.hpp"
#include "embedded/client_sound_files.hpp"

namespace client::sound {

std::span<const std::uint8_t> crash_wav() {
    // Found by its path in the sound files' table; missing, it is empty and fails to decode,
    // which the bank takes as the build fault it is.
    for (const engine::EmbeddedFile& file : sound_files::embedded_files()) {
        if (file.path == std::string_view{"assets/crash.wav"}) {
            return file.bytes;
        }
    }
    return {};
}

}  // namespace client::sound
