/*
 * Presents the embedded shader files as pairs of full path and text, viewing their bytes in place.
 * The first call builds the prefixed paths, then the sources that view them, and later calls
 * return the same list.
 */
#include "engine/shader_sources.hpp"

#include <string>
#include <vector>

#include "embedded/engine_shader_files.hpp"

namespace engine::shader_sources {

namespace {

constexpr std::string_view prefix = "embedded://engine/";

std::vector<std::string> full_paths(std::span<const EmbeddedFile> files) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const EmbeddedFile& file : files) {
        paths.push_back(std::string(prefix) + std::string(file.path));
    }
    return paths;
}

}  // namespace

std::span<const Source> all() {
    // Built once; the sources view the paths, which live as long as the program.
    static const std::vector<std::string> paths = full_paths(shader_files::embedded_files());
    // Pairing by index relies on embedded_files() giving the same order on both calls. The paths
    // must be complete before this runs, because a growing vector would move its strings and leave
    // the views dangling.
    static const std::vector<Source> sources = [] {
        const auto files = shader_files::embedded_files();
        std::vector<Source> out;
        out.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& bytes = files[i].bytes;
            out.push_back({paths[i], {reinterpret_cast<const char*>(bytes.data()), bytes.size()}});
        }
        return out;
    }();
    return sources;
}

}  // namespace engine::shader_sources
