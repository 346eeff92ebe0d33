#pragma once
// Shader sources by path, the include mechanism, and building GL programs from them.
//
// Sources live in one process-wide registry under paths such as
// "embedded://engine/lighting.glsl"; the renderer's own are embedded in the program and
// registered on first use. Registering a text at a path that already has one replaces it, which
// is how a client swaps one of the renderer's shaders for its own (the renderer rebuilds its
// programs on `Renderer::reload_shaders`).
//
// A line `#include "path"` is replaced by that source, each path at most once per program, so
// shared files need no guards. The renderer adds `#version 450 core` and the pass's defines.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/assets.hpp"
#include "engine/gl.hpp"

namespace engine {

namespace shader {

// Adds or replaces the source at `path`.
void register_source(std::string path, std::string text);
// Registers every file under "embedded://zarvo/" + its path, as `assets::embed` finds it, so
// a module's embedded shaders can include one another (see `zarvo_embed`).
void register_embedded(std::span<const EmbeddedFile> files);
// The source at `path`, when there is one (the renderer's embedded ones included).
[[nodiscard]] std::optional<std::string> find_source(std::string_view path);
// Every registration bumps this; programs built from an older registry may be stale.
[[nodiscard]] unsigned registry_generation();

// The full text of one stage: version line, defines, then the source with its includes spliced
// in and `#line` markers (file numbers are indexes into `files`).
struct Expanded {
    std::string text;
    std::vector<std::string> files;
};

// The expanded source, or a message naming the file and line of an unknown include.
[[nodiscard]] std::variant<Expanded, std::string> expand(std::string_view path,
                                                         std::span<const std::string> defines);

// A linked program, or a message naming the stage's files and the compiler's log.
[[nodiscard]] std::variant<gl::Program, std::string> build(std::string_view vertex_path,
                                                           std::string_view fragment_path,
                                                           std::span<const std::string> defines);

}  // namespace shader

// Programs built on demand and kept by their sources and defines. A program that fails to
// build is remembered as failed (its message kept) so a broken shader costs one report, not one
// per frame; `clear` forgets everything, for reloading replaced sources.
class ProgramCache {
  public:
    // The program's GL name, or 0 when it does not build (see `errors`).
    [[nodiscard]] GLuint get(std::string_view vertex_path, std::string_view fragment_path,
                             std::span<const std::string> defines = {});
    void clear();
    [[nodiscard]] const std::vector<std::string>& errors() const { return errors_; }

  private:
    struct Entry {
        std::string key;
        gl::Program program;
    };
    std::vector<Entry> entries_;
    std::vector<std::string> errors_;
};

}  // namespace engine
