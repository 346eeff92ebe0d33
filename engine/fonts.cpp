/*
 * Finds a face's TrueType bytes by comparing its file name with the paths in the embedded table,
 * returning a view of that static data.
 */
#include "engine/fonts.hpp"

#include <string_view>

#include "embedded/engine_font_files.hpp"

namespace engine::fonts {

std::span<const std::uint8_t> face_bytes(FontFace face) {
    const std::string_view name = face == FontFace::Sans ? "DejaVuSans.ttf" : "DejaVuSansMono.ttf";
    for (const EmbeddedFile& file : font_files::embedded_files()) {
        if (file.path == name) {
            return file.bytes;
        }
    }
    return {};  // the build embeds both faces or stops
}

}  // namespace engine::fonts
