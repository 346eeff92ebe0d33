#include "engine/shader_sources.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

using namespace engine;

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shader folder is the list: every file in it is served, byte for byte, under the engine's
// prefix, and nothing else is.
TEST(ShaderSources, EveryFileOfTheShaderFolderIsServedByteForByte) {
    std::map<std::string, std::string> on_disk;
    for (const auto& entry : std::filesystem::directory_iterator(ZARVO_ENGINE_SHADER_DIR)) {
        on_disk["embedded://engine/" + entry.path().filename().string()] = read_file(entry.path());
    }
    std::map<std::string, std::string> served;
    for (const shader_sources::Source& s : shader_sources::all()) {
        EXPECT_TRUE(served.emplace(std::string(s.path), std::string(s.text)).second) << s.path;
    }
    ASSERT_FALSE(on_disk.empty());
    EXPECT_EQ(served, on_disk);
    // The views stay valid across calls: the table is built once.
    EXPECT_EQ(shader_sources::all().data(), shader_sources::all().data());
}

}  // namespace
