// The renderer's frame: its targets, the order of its passes and the picture it leaves.

#include "engine/render.hpp"

#include <SDL.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "engine/log.hpp"
#include "engine/render_state.hpp"

namespace engine {

using namespace render::detail;

namespace {

// Makes everything whose size follows the frame. Nothing happens while the size stays the same;
// the test on depth also catches targets that were never made.
void make_targets(Renderer::State& s, std::uint32_t width, std::uint32_t height) {
    Targets& t = s.targets;
    if (t.width == width && t.height == height && t.depth) {
        return;
    }
    // Replaces the whole set, bloom chain included, so no texture of the old size can be paired
    // with one of the new. bloom makes its chain again when it next runs.
    t = Targets{};
    t.width = width;
    t.height = height;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    t.depth = gl::make_texture_2d(GL_DEPTH_COMPONENT32F, w, h);
    // Averaging depths across an edge would give a surface that is not there, so depth is read one
    // texel at a time.
    glTextureParameteri(t.depth.name(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(t.depth.name(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    for (gl::Texture& g : t.gbuffer) {
        g = gl::make_texture_2d(GL_RGBA16F, w, h);
    }
    for (gl::Texture& c : t.colour) {
        c = gl::make_texture_2d(GL_RGBA16F, w, h);
    }
    for (gl::Texture& c : t.history) {
        c = gl::make_texture_2d(GL_RGBA16F, w, h);
    }
    for (gl::Texture& p : t.picture) {
        p = gl::make_texture_2d(GL_RGBA8, w, h);
    }
    t.oit_heads = gl::make_texture_2d(GL_R32UI, w, h);
    // An integer texture is incomplete under linear filtering and could not be sampled.
    glTextureParameteri(t.oit_heads.name(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(t.oit_heads.name(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    t.oit_counter = gl::make_buffer(16 + oit_share_stride * oit_shares);
    t.gbuffer_framebuffer = gl::make_framebuffer();
    const GLuint fb = t.gbuffer_framebuffer.name();
    for (std::size_t i = 0; i < t.gbuffer.size(); ++i) {
        // Attachment i holds G-buffer texture i, the same order in which reflections binds them to
        // units 4 to 7.
        glNamedFramebufferTexture(fb, static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i),
                                  t.gbuffer[i].name(), 0);
    }
    glNamedFramebufferTexture(fb, GL_DEPTH_ATTACHMENT, t.depth.name(), 0);
    const GLenum buffers[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                               GL_COLOR_ATTACHMENT3};
    glNamedFramebufferDrawBuffers(fb, 4, buffers);
    // Made without attachments. bind_target, bind_bloom_target, temporal and blit_to attach what
    // they need, so none of them may count on what the one before left there.
    t.framebuffer = gl::make_framebuffer();
    // The new history textures hold no earlier frame, so temporal has to start over.
    s.history_valid = false;
}

// The context's highest anisotropy, or 1 where it stalls the driver (said once a process).
float anisotropy_limit() {
    // Without the extension the limit cannot be asked for, so filtering stays at 1.
    if (!has_anisotropy()) {
        return 1.0f;
    }
    // glGetString can return null, from which a string_view must not be built; an empty text
    // stands in for it.
    const auto text = [](GLenum name) {
        const auto* p = reinterpret_cast<const char*>(glGetString(name));
        return std::string_view(p != nullptr ? p : "");
    };
    if (render::anisotropy_stalls(text(GL_RENDERER), text(GL_VERSION))) {
        // Static, so several renderers in one process share it and the warning is logged once.
        static std::once_flag said;
        std::call_once(said, [&] {
            log::warn("renderer: anisotropic filtering is capped at 1 on " +
                      std::string(text(GL_RENDERER)) + " (" + std::string(text(GL_VERSION)) +
                      "), where it stalls frames");
        });
        return 1.0f;
    }
    // Starts at 1 so that a query that fails and writes nothing still leaves a valid limit.
    GLfloat most = 1.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    return std::max(most, 1.0f);
}

// A texture of one texel per face in a single colour. A 2D texture takes one face and a cube map
// six.
gl::Texture solid_texture(GLenum target, int faces, std::array<std::uint8_t, 4> rgba) {
    GLuint name = 0;
    glCreateTextures(target, 1, &name);
    glTextureStorage2D(name, 1, GL_RGBA8, 1, 1);
    for (int face = 0; face < faces; ++face) {
        if (target == GL_TEXTURE_CUBE_MAP) {
            // Direct state access treats the faces of a cube map as layers, so the face number
            // goes in as the z offset.
            glTextureSubImage3D(name, 0, 0, 0, face, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                rgba.data());
        } else {
            glTextureSubImage2D(name, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        }
    }
    return gl::Texture(name);
}

}  // namespace

namespace render::detail {

// Notes the moment the GPU has finished the commands issued so far. Query objects are kept between
// frames: render sets used back to 0 and new ones are made only when a frame has more marks than
// any before. Name and query share an index.
void Timer::mark(const std::string& name) {
    if (!on) {
        return;
    }
    if (used == queries.size()) {
        queries.push_back(gl::make_query(GL_TIMESTAMP));
    }
    glQueryCounter(queries[used].name(), GL_TIMESTAMP);
    if (names.size() <= used) {
        names.resize(used + 1);
    }
    names[used] = name;
    ++used;
}

void draw_fullscreen(Renderer::State& s) {
    // A core profile does not draw without a vertex array, even when no attribute is read. This
    // one is empty, so the vertex shader has to derive the three corners itself.
    glBindVertexArray(s.empty_vertex_array.name());
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// Attaches the textures to the shared framebuffer; a depth of 0 removes the one attached before.
// The viewport is set each time because bloom levels leave a smaller one behind.
void bind_target(Renderer::State& s, GLuint colour, GLuint depth) {
    const GLuint fb = s.targets.framebuffer.name();
    glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT0, colour, 0);
    glNamedFramebufferTexture(fb, GL_DEPTH_ATTACHMENT, depth, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glViewport(0, 0, static_cast<GLsizei>(s.targets.width), static_cast<GLsizei>(s.targets.height));
}

// The state keeps only the latest buffer, so a pass must bind its block again and cannot rely on
// one bound by an earlier pass.
void bind_scratch_uniform(Renderer::State& s, GLuint binding, const std::vector<std::byte>& bytes) {
    // A fresh buffer per use: GL orphans the old one, so a draw still reading it is not disturbed.
    s.scratch_uniform = gl::make_buffer(std::max<std::size_t>(bytes.size(), 16), bytes.data());
    glBindBufferBase(GL_UNIFORM_BUFFER, binding, s.scratch_uniform.name());
}

}  // namespace render::detail

// Gives back either a working renderer or a message saying why there is none. The context is
// checked first because asking for the version needs a current one.
std::variant<Renderer, std::string> Renderer::create() {
    if (SDL_GL_GetCurrentContext() == nullptr) {
        return std::string("the renderer needs a current OpenGL context");
    }
    const int version = epoxy_gl_version();
    // The version comes as ten times the major number plus the minor, so 4.5 is 45, and 43 would
    // be reported as 4.3.
    if (version < 45) {
        return "the renderer needs OpenGL 4.5, the context offers " + std::to_string(version / 10) +
               "." + std::to_string(version % 10);
    }
    auto state = std::make_unique<State>();
    state->max_anisotropy = anisotropy_limit();
    state->empty_vertex_array = gl::make_vertex_array();
    // The offset of a uniform range bound from a larger buffer must be a multiple of this.
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &state->uniform_alignment);
    state->white = solid_texture(GL_TEXTURE_2D, 1, {255, 255, 255, 255});
    state->black_cube = solid_texture(GL_TEXTURE_CUBE_MAP, 6, {0, 0, 0, 255});
    return Renderer(std::move(state));
}

Renderer::Renderer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is a complete type, as unique_ptr needs for deleting it.
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;
Renderer::~Renderer() = default;

void Renderer::reload_shaders() {
    // Empties the program store, so the passes have to get their programs anew in the next frame.
    state_->programs.clear();
}

float Renderer::max_anisotropy() const {
    return state_->max_anisotropy;
}

const std::map<std::string, std::uint64_t>& Renderer::drawn_instances() const {
    return state_->drawn_instances;
}

// True for llvmpipe in Mesa versions before 25.1. A version text containing "Mesa 25.0.7" gives 25
// and 0, so true; "Mesa 25.1.0" gives false. Other renderers are never held back, whatever their
// version.
bool render::anisotropy_stalls(std::string_view renderer, std::string_view version) {
    if (renderer.find("llvmpipe") == std::string_view::npos) {
        return false;
    }
    const std::size_t at = version.find("Mesa ");
    if (at == std::string_view::npos) {
        return true;  // an llvmpipe that does not say its version: take it for an old one
    }
    const char* end = version.data() + version.size();
    int major = 0;
    int minor = 0;
    // Starts five characters on, past "Mesa ", because from_chars does not skip spaces. It stops
    // at the first character that is not a digit, normally the dot.
    const auto parsed = std::from_chars(version.data() + at + 5, end, major);
    if (parsed.ec != std::errc{}) {
        return true;
    }
    // Without a minor number it stays 0, so a bare 25 counts as 25.0 and is taken to stall.
    if (parsed.ptr != end && *parsed.ptr == '.') {
        std::from_chars(parsed.ptr + 1, end, minor);
    }
    return major < 25 || (major == 25 && minor < 1);
}

const FrameStats& Renderer::stats() const {
    return state_->stats;
}

const std::vector<std::string>& Renderer::errors() const {
    return state_->programs.errors();
}

// Draws one frame and leaves it in the current picture for read_picture or blit_to. Passes up to
// bloom work on the HDR colour; tonemap turns that into the 8-bit picture, which edge
// anti-aliasing and sharpening then refine. Passes hand over through current_colour and
// current_picture, so one that is left out needs no replacement.
void Renderer::render(const RenderScene& scene, std::uint32_t width, std::uint32_t height,
                      bool measure, PassTimer* pass_timer) {
    State& s = *state_;
    const auto started = std::chrono::steady_clock::now();
    s.stats = FrameStats{};
    s.timer.on = measure;
    s.timer.used = 0;
    // Borrowed for this call only, so that post_passes can time its parts; it is cleared again
    // before the frame ends.
    s.pass_timer = pass_timer;
    collect_counts(s);
    // A size of zero is raised to 1, since a texture cannot have an empty side.
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    make_targets(s, width, height);
    // Reversed depth wants the whole 0..1 range; the GL default goes back after the frame.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    // Gives the first pass a mark to be measured from.
    s.timer.mark("start");
    // Each pass is bracketed for the engine's diagnostics and, when measuring, timestamped.
    const auto pass = [&](const char* name, const auto& run) {
        if (pass_timer != nullptr) {
            pass_timer->begin(name);
        }
        run();
        if (pass_timer != nullptr) {
            pass_timer->end();
        }
        s.timer.mark(name);
    };
    const CameraView& camera = scene.camera;
    std::vector<Visible> opaque;
    std::vector<Visible> transparent;
    // Declared outside the passes because prepare fills them and later passes read them.
    Matrices m;
    Prepared prepared;
    pass("prepare", [&] {
        prepare_storage(s);
        // The matrices come first, since both the view upload and the culling take them.
        m = view_matrices(s, camera);
        upload_view(s, scene, m);
        prepared = cull_and_upload(s, scene, m);
        for (const Visible& v : prepared.visible) {
            (blended(v.item->material) ? transparent : opaque).push_back(v);
        }
    });
    pass("prepass", [&] { geometry_pass(s, scene, prepared, opaque); });
    pass("lighting", [&] { lighting_pass(s, scene); });
    if (camera.reflections) {
        pass("reflections", [&] { reflections(s, *camera.reflections); });
    }
    // Comes after lighting and reflections, so the transparent surfaces go onto a finished opaque
    // scene. The list is moved because nothing needs it afterwards.
    pass("transparent", [&] { transparent_pass(s, scene, prepared, std::move(transparent)); });
    if (camera.anti_alias == AntiAlias::taa) {
        pass("taa", [&] { temporal(s, camera); });
    } else {
        // A frame without this pass writes no history. Otherwise, when it is switched on again, it
        // would mix in a picture from long ago.
        s.history_valid = false;
    }
    if (!camera.post_passes.empty()) {
        pass("post", [&] { post_passes(s, camera.post_passes); });
    }
    if (camera.bloom) {
        pass("bloom", [&] { bloom(s, *camera.bloom); });
    }
    // Runs in every frame, as it is what makes the picture and clears the bloom result.
    pass("tonemap", [&] { tonemap(s, camera.tonemapping); });
    if (camera.anti_alias == AntiAlias::fxaa || camera.anti_alias == AntiAlias::smaa) {
        pass(camera.anti_alias == AntiAlias::fxaa ? "fxaa" : "smaa",
             [&] { edge_anti_alias(s, camera); });
    }
    if (camera.sharpening) {
        pass("sharpen", [&] { sharpen(s, *camera.sharpening); });
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    // A sampler object overrides the settings of any texture on its unit, so it is taken off
    // before other code uses unit 2.
    glBindSampler(2, 0);
    s.pass_timer = nullptr;

    // Kept for the next frame as its previous view; has_previous tells that there is one.
    s.previous_clip_from_world = m.unjittered;
    s.has_previous = true;
    ++s.frame;
    if (measure) {
        // Waits for the GPU, so the query results are ready and the frame time covers its work
        // too. The stall is why this happens only when measuring.
        glFinish();
        std::vector<GLuint64> times(s.timer.used);
        for (std::size_t i = 0; i < s.timer.used; ++i) {
            glGetQueryObjectui64v(s.timer.queries[i].name(), GL_QUERY_RESULT, &times[i]);
        }
        // Each mark follows its pass, so a pass took the difference to the mark before it, and the
        // "start" mark gets no entry. Timestamps are in nanoseconds: 2500000 becomes 2.5
        // milliseconds.
        for (std::size_t i = 1; i < s.timer.used; ++i) {
            s.stats.passes.push_back(
                {s.timer.names[i], static_cast<double>(times[i] - times[i - 1]) * 1e-6});
        }
        s.stats.frame_milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
    }
}

// Copies the current picture back with the top row first. Before the first frame the size is 0 and
// an empty image comes back without any GL call.
RgbaImage Renderer::read_picture() const {
    const State& s = *state_;
    RgbaImage image;
    image.width = s.targets.width;
    image.height = s.targets.height;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    if (image.pixels.empty()) {
        return image;
    }
    std::vector<std::uint8_t> bottom_up(image.pixels.size());
    // Rows are written without padding, whatever alignment was set before; the setting stays at 1
    // afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(s.targets.picture[static_cast<std::size_t>(s.current_picture)].name(), 0,
                      GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(bottom_up.size()),
                      bottom_up.data());
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // GL delivers the bottom row first, so the rows are reversed: with a height of 3, row 0
        // comes from row 2.
        std::memcpy(image.pixels.data() + y * row, bottom_up.data() + (image.height - 1 - y) * row,
                    row);
    }
    return image;
}

void Renderer::blit_to(unsigned framebuffer, std::uint32_t width, std::uint32_t height) const {
    const State& s = *state_;
    // No depth texture means no frame has been rendered, so there is nothing to copy.
    if (!s.targets.depth) {
        return;
    }
    const GLuint fb = s.targets.framebuffer.name();
    glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT0,
                              s.targets.picture[static_cast<std::size_t>(s.current_picture)].name(),
                              0);
    glNamedFramebufferTexture(fb, GL_DEPTH_ATTACHMENT, 0, 0);
    // Stretches the picture to the given size when it differs from the frame's, smoothed by the
    // linear filter. Framebuffer 0 is the window.
    glBlitNamedFramebuffer(fb, framebuffer, 0, 0, static_cast<GLint>(s.targets.width),
                           static_cast<GLint>(s.targets.height), 0, 0, static_cast<GLint>(width),
                           static_cast<GLint>(height), GL_COLOR_BUFFER_BIT, GL_LINEAR);
}

}  // namespace engine
