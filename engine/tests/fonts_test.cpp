/*
 * Fetches the embedded bytes of the monospaced and the sans face and checks the size, first four
 * bytes and address of both.
 */
#include "engine/fonts.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using namespace engine;

namespace {

TEST(Fonts, BothFacesAreEmbeddedTrueTypeFiles) {
    const auto mono = fonts::face_bytes(FontFace::Mono);
    const auto sans = fonts::face_bytes(FontFace::Sans);
    for (const auto face : {mono, sans}) {
        ASSERT_GT(face.size(), 100'000u);
        // The sfnt version of a TrueType file, and FreeType's alignment.
        EXPECT_EQ(face[0], 0x00);
        EXPECT_EQ(face[1], 0x01);
        EXPECT_EQ(face[2], 0x00);
        EXPECT_EQ(face[3], 0x00);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(face.data()) % 16, 0u);
    }
    // Differing sizes show that the two enum values do not return the same file.
    EXPECT_NE(mono.size(), sans.size());
}

}  // namespace
