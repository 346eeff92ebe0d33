#include "engine/fonts.hpp"

namespace engine {

// The font files are pulled in by the assembler, byte for byte; ZARVO_FONT_DIR comes from the
// build. Each blob gets a start and an end label, and 16-byte alignment for FreeType's sake.
#define ZARVO_STRINGIFY_(x) #x
#define ZARVO_STRINGIFY(x) ZARVO_STRINGIFY_(x)
#define ZARVO_EMBED(name, file)                                                     \
    asm(".pushsection .rodata\n"                                                    \
        ".balign 16\n"                                                              \
        ".globl " #name "_start\n" #name                                            \
        "_start:\n"                                                                 \
        ".incbin \"" ZARVO_STRINGIFY(ZARVO_FONT_DIR) "/" file                       \
                                                     "\"\n"                         \
                                                     ".globl " #name "_end\n" #name \
                                                     "_end:\n"                      \
                                                     ".popsection\n")

ZARVO_EMBED(zarvo_font_mono, "DejaVuSansMono.ttf");
ZARVO_EMBED(zarvo_font_sans, "DejaVuSans.ttf");

extern "C" {
extern const std::uint8_t zarvo_font_mono_start[];
extern const std::uint8_t zarvo_font_mono_end[];
extern const std::uint8_t zarvo_font_sans_start[];
extern const std::uint8_t zarvo_font_sans_end[];
}

namespace fonts {

std::span<const std::uint8_t> face_bytes(FontFace face) {
    switch (face) {
        case FontFace::Sans:
            return {zarvo_font_sans_start, zarvo_font_sans_end};
        case FontFace::Mono:
            break;
    }
    return {zarvo_font_mono_start, zarvo_font_mono_end};
}

}  // namespace fonts

}  // namespace engine
