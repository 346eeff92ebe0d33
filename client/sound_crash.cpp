// The crash recording, built into the program so that the game never looks for it on disk.
// The assembler copies the file's bytes in at build time (its path comes from the build).

#include <cstdint>
#include <span>

#include "client/sound.hpp"

#ifndef ZARVO_CRASH_WAV
#error "the build names the crash recording's path"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    ".global zarvo_crash_wav_begin\n"
    "zarvo_crash_wav_begin:\n"
    ".incbin \"" ZARVO_CRASH_WAV
    "\"\n"
    ".global zarvo_crash_wav_end\n"
    "zarvo_crash_wav_end:\n"
    ".previous\n");

extern "C" const std::uint8_t zarvo_crash_wav_begin[];
extern "C" const std::uint8_t zarvo_crash_wav_end[];

namespace client::sound {

std::span<const std::uint8_t> crash_wav() {
    return {zarvo_crash_wav_begin, zarvo_crash_wav_end};
}

}  // namespace client::sound
