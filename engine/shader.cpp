/*
 * Keeps shader source texts by path, expands their includes and builds GL programs from them.
 * `ProgramCache::get` calls `shader::build` for a combination it hasn't seen; that expands both
 * stages through `find_source`, compiles them and links the result. The source registry is shared
 * by the whole process and guarded by a mutex, while compiling and linking need a current GL
 * context. Failures travel upwards as text in a variant or optional, and the cache records them
 * and returns 0.
 */
#include "engine/shader.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "engine/shader_sources.hpp"

namespace engine {

namespace shader {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> sources;
    unsigned generation = 0;
    bool embedded_loaded = false;
};

// Built on first use, so sources can be registered even during static initialisation.
Registry& registry() {
    static Registry r;
    return r;
}

// The embedded sources go in before anything else, so a client's text registered later wins.
void load_embedded(Registry& r) {
    // The caller must hold the registry's mutex.
    if (r.embedded_loaded) {
        return;
    }
    r.embedded_loaded = true;
    for (const shader_sources::Source& s : shader_sources::all()) {
        r.sources.emplace(std::string(s.path), std::string(s.text));
    }
}

// Joins a file and its includes into one text. A file's index in `files` is the number written in
// its `#line` directives, which lets `describe` translate the driver's messages back to paths.
struct Expander {
    std::vector<std::string> files;
    std::set<std::string, std::less<>> included;
    std::string out;

    std::optional<std::string> add(std::string_view path) {
        if (included.contains(path)) {
            return std::nullopt;
        }
        // Marked before its text is read, so files that include each other end the recursion, and
        // a file included twice appears once.
        included.emplace(path);
        // `find_source` returns a copy and releases the lock before the recursion below. Holding
        // it would deadlock, as the mutex isn't recursive.
        const std::optional<std::string> text = find_source(path);
        if (!text) {
            return "no shader source at \"" + std::string(path) + "\"";
        }
        const std::size_t file = files.size();
        files.emplace_back(path);
        out += "#line 1 " + std::to_string(file) + "\n";
        std::size_t line_number = 0;
        std::size_t at = 0;
        // `at` ends up one past the size after the last line, which stops the loop: "a\nb" is read
        // from 0 and 2, then `at` is 4. Text ending in a newline gives one more, empty line.
        while (at <= text->size()) {
            std::size_t end = text->find('\n', at);
            if (end == std::string::npos) {
                end = text->size();
            }
            const std::string_view line(text->data() + at, end - at);
            ++line_number;
            if (const auto target = include_target(line)) {
                if (auto error = add(*target)) {
                    // Each level puts its own place in front, so a missing file reads like a chain
                    // of includes: `a.frag:3: b.glsl:7: no shader source at ...`.
                    return std::string(path) + ":" + std::to_string(line_number) + ": " + *error;
                }
                // Returns the numbering to this file after the included text. It is written even
                // when the include was skipped as a repeat, since the directive's own line has
                // gone from the output.
                out +=
                    "#line " + std::to_string(line_number + 1) + " " + std::to_string(file) + "\n";
            } else {
                out.append(line);
                out += '\n';
            }
            at = end + 1;
        }
        return std::nullopt;
    }

    // Only the quoted form is recognised, with blanks allowed before the `#` but not after it.
    // Anything else is passed on to the GLSL compiler as it stands. The result points into `line`.
    static std::optional<std::string_view> include_target(std::string_view line) {
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line.substr(first, 8) != "#include") {
            return std::nullopt;
        }
        const std::size_t open = line.find('"', first + 8);
        const std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        return line.substr(open + 1, close - open - 1);
    }
};

std::string describe(const std::vector<std::string>& files) {
    std::string out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        out += "  file " + std::to_string(i) + ": " + files[i] + "\n";
    }
    return out;
}

std::variant<gl::Shader, std::string> compile(GLenum kind, const Expanded& source) {
    gl::Shader shader(glCreateShader(kind));
    const char* text = source.text.c_str();
    glShaderSource(shader.name(), 1, &text, nullptr);
    glCompileShader(shader.name());
    GLint ok = 0;
    glGetShaderiv(shader.name(), GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) {
        return shader;
    }
    GLint length = 0;
    glGetShaderiv(shader.name(), GL_INFO_LOG_LENGTH, &length);
    // The log gets at least one character even if the driver reports none. Reading it through
    // `c_str()` below drops the terminator and anything after it.
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader.name(), length, nullptr, log.data());
    return std::string(kind == GL_VERTEX_SHADER ? "vertex" : "fragment") +
           " stage does not compile:\n" + describe(source.files) + log.c_str();
}

}  // namespace

// Replaces any text already at the path. The generation goes up even if the text is the same;
// loading the embedded sources doesn't change it.
void register_source(std::string path, std::string text) {
    Registry& r = registry();
    const std::scoped_lock lock(r.mutex);
    load_embedded(r);
    r.sources.insert_or_assign(std::move(path), std::move(text));
    ++r.generation;
}

void register_embedded(std::span<const EmbeddedFile> files) {
    for (const EmbeddedFile& f : files) {
        register_source(std::string(embedded_prefix) + std::string(f.path),
                        std::string(f.bytes.begin(), f.bytes.end()));
    }
}

std::optional<std::string> find_source(std::string_view path) {
    Registry& r = registry();
    const std::scoped_lock lock(r.mutex);
    load_embedded(r);
    const auto it = r.sources.find(path);
    if (it == r.sources.end()) {
        return std::nullopt;
    }
    return it->second;
}

unsigned registry_generation() {
    Registry& r = registry();
    const std::scoped_lock lock(r.mutex);
    return r.generation;
}

std::variant<Expanded, std::string> expand(std::string_view path,
                                           std::span<const std::string> defines) {
    Expander e;
    // GLSL wants `#version` before anything else, so the defines come after it. A define is given
    // as "NAME VALUE", without an equals sign.
    e.out = "#version 450 core\n";
    for (const std::string& d : defines) {
        e.out += "#define " + d + "\n";
    }
    if (auto error = e.add(path)) {
        return *error;
    }
    return Expanded{std::move(e.out), std::move(e.files)};
}

// Stops at the first failure and returns its message. Both stages are expanded before either is
// compiled, so a missing include costs no GL work.
std::variant<gl::Program, std::string> build(std::string_view vertex_path,
                                             std::string_view fragment_path,
                                             std::span<const std::string> defines) {
    auto vertex_source = expand(vertex_path, defines);
    if (auto* error = std::get_if<std::string>(&vertex_source)) {
        return *error;
    }
    auto fragment_source = expand(fragment_path, defines);
    if (auto* error = std::get_if<std::string>(&fragment_source)) {
        return *error;
    }
    auto vertex = compile(GL_VERTEX_SHADER, std::get<Expanded>(vertex_source));
    if (auto* error = std::get_if<std::string>(&vertex)) {
        return *error;
    }
    auto fragment = compile(GL_FRAGMENT_SHADER, std::get<Expanded>(fragment_source));
    if (auto* error = std::get_if<std::string>(&fragment)) {
        return *error;
    }
    gl::Program program(glCreateProgram());
    // The shader objects are released when this function returns. GL keeps an attached shader
    // alive until its program is deleted, so the program isn't affected.
    glAttachShader(program.name(), std::get<gl::Shader>(vertex).name());
    glAttachShader(program.name(), std::get<gl::Shader>(fragment).name());
    glLinkProgram(program.name());
    GLint ok = 0;
    glGetProgramiv(program.name(), GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        glGetProgramiv(program.name(), GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
        glGetProgramInfoLog(program.name(), length, nullptr, log.data());
        return std::string(vertex_path) + " + " + std::string(fragment_path) + " do not link:\n" +
               log.c_str();
    }
    return program;
}

}  // namespace shader

GLuint ProgramCache::get(std::string_view vertex_path, std::string_view fragment_path,
                         std::span<const std::string> defines) {
    // The defines enter the key in the order given, so the same set in another order is built and
    // stored separately.
    std::string key = std::string(vertex_path) + "|" + std::string(fragment_path);
    for (const std::string& d : defines) {
        key += "|" + d;
    }
    for (const Entry& e : entries_) {
        if (e.key == key) {
            return e.program.name();
        }
    }
    auto built = shader::build(vertex_path, fragment_path, defines);
    if (auto* error = std::get_if<std::string>(&built)) {
        errors_.push_back(*error);
        std::fprintf(stderr, "renderer: %s\n", error->c_str());
        // A failed build is remembered as an empty program. Later calls then return without
        // building again, and the error is printed once instead of every frame.
        entries_.push_back(Entry{std::move(key), gl::Program()});
        return 0;
    }
    entries_.push_back(Entry{std::move(key), std::move(std::get<gl::Program>(built))});
    return entries_.back().program.name();
}

// Drops the programs and remembered failures, so names handed out earlier must no longer be used.
// `get` doesn't compare registry generations, so changed source text reaches an already built
// combination only after this.
void ProgramCache::clear() {
    entries_.clear();
    errors_.clear();
}

}  // namespace engine
