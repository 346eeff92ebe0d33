// The renderer's full-screen passes after lighting: reflections, temporal anti-aliasing, the
// caller's post passes, bloom, tone mapping, edge anti-aliasing and sharpening.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "engine/render_state.hpp"

namespace engine {

namespace render::detail {

namespace {

GLuint colour_texture(const Renderer::State& s, int index) {
    return s.targets.colour[static_cast<std::size_t>(index)].name();
}

// Runs `program` reading the current HDR colour at unit 0 and writing the other one.
void hdr_step(Renderer::State& s, GLuint program) {
    // The two colour targets swap roles at each step, because sampling the texture being rendered
    // to is undefined in GL.
    const int next = 1 - s.current_colour;
    bind_target(s, colour_texture(s, next));
    glUseProgram(program);
    glBindTextureUnit(0, colour_texture(s, s.current_colour));
    draw_fullscreen(s);
    // Flipped only after the draw. A pass that returns before reaching this step leaves the chain
    // as it was, and the next one reads the same picture.
    s.current_colour = next;
}

// The same swap as hdr_step, over the two 8-bit pictures. It needs tonemap to have run first in
// the frame, since that fills picture 0 and makes it current.
void picture_step(Renderer::State& s, GLuint program) {
    const int next = 1 - s.current_picture;
    bind_target(s, s.targets.picture[static_cast<std::size_t>(next)].name());
    glUseProgram(program);
    glBindTextureUnit(0, s.targets.picture[static_cast<std::size_t>(s.current_picture)].name());
    draw_fullscreen(s);
    s.current_picture = next;
}

// xy is the size of one texel in texture coordinates, 1/1920 and 1/1080 for a 1920x1080 target; z
// and w carry up to two settings of the pass.
glm::vec4 texel_params(const Renderer::State& s, float z = 0.0f, float w = 0.0f) {
    return {1.0f / static_cast<float>(s.targets.width), 1.0f / static_cast<float>(s.targets.height),
            z, w};
}

}  // namespace

// Reads the G-buffer at units 4 to 7, depth at unit 8 and the scene at unit 0, which hdr_step
// binds. Without a program the scene passes through unchanged.
void reflections(Renderer::State& s, const ScreenSpaceReflections& r) {
    const GLuint program = s.programs.get(fullscreen_vertex, "embedded://engine/ssr.frag");
    if (program == 0) {
        return;
    }
    // Three 16-byte vectors leave no padding, so the 48 bytes can be uploaded as they lie in
    // memory. The order of the members is the layout the shader sees.
    struct Block {
        glm::vec4 roughness_fades;
        glm::vec4 edge_and_depth;
        glm::ivec4 steps;
    } block{{r.min_perceptual_roughness, r.min_perceptual_roughness_fully_active,
             r.max_perceptual_roughness_starts_to_fade, r.max_perceptual_roughness},
            {r.edge_fadeout_fully_active, r.edge_fadeout_no_longer_active, r.thickness,
             r.linear_march_exponent},
            {static_cast<int>(r.linear_steps), static_cast<int>(r.bisection_steps),
             r.use_secant ? 1 : 0, 0}};
    const auto* p = reinterpret_cast<const std::byte*>(&block);
    bind_scratch_uniform(s, 4, std::vector<std::byte>(p, p + sizeof block));
    for (int i = 0; i < 4; ++i) {
        glBindTextureUnit(static_cast<GLuint>(4 + i),
                          s.targets.gbuffer[static_cast<std::size_t>(i)].name());
    }
    glBindTextureUnit(8, s.targets.depth.name());
    hdr_step(s, program);
}

// Combines the current colour with the history of the frame before. The two history textures
// alternate like the colour targets, but across frames: this frame's output is the next frame's
// input. A missing program leaves history and colour chain untouched.
void temporal(Renderer::State& s, const CameraView& camera) {
    const GLuint program = s.programs.get(fullscreen_vertex, "embedded://engine/taa.frag");
    if (program == 0) {
        return;
    }
    // The history is unusable after a resize or after a frame without this pass, both of which
    // clear history_valid. The flag reaches the shader as 1 in the last parameter.
    const bool reset = camera.reset_history || !s.history_valid;
    const int next = 1 - s.history_index;
    const int out = 1 - s.current_colour;
    // The resolve goes to the new history and, through a second colour output, on down the
    // chain in the same pass (no copy of the history afterwards).
    bind_target(s, s.targets.history[static_cast<std::size_t>(next)].name());
    const GLuint fb = s.targets.framebuffer.name();
    // bind_target has already put the new history at attachment 0 of this shared framebuffer, so
    // only the second output is added here.
    glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT1, colour_texture(s, out), 0);
    const GLenum both[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glNamedFramebufferDrawBuffers(fb, 2, both);
    glUseProgram(program);
    glBindTextureUnit(0, colour_texture(s, s.current_colour));
    glBindTextureUnit(1, s.targets.history[static_cast<std::size_t>(s.history_index)].name());
    glBindTextureUnit(7, s.targets.gbuffer[3].name());
    const glm::vec4 params = texel_params(s, 0.1f, reset ? 1.0f : 0.0f);
    glProgramUniform4fv(program, 0, 1, &params[0]);
    draw_fullscreen(s);
    // The framebuffer is shared by the later passes. Left attached, this texture would be both
    // source and target of the next one, which reads it as the current colour.
    glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT1, 0, 0);
    glNamedFramebufferDrawBuffer(fb, GL_COLOR_ATTACHMENT0);
    s.history_index = next;
    s.history_valid = true;
    s.current_colour = out;
}

// Runs the caller's passes in list order, each reading the result of the one before. One whose
// program is missing is left out and the rest still run.
void post_passes(Renderer::State& s, const std::vector<PostPass>& passes) {
    for (const PostPass& pass : passes) {
        const GLuint program = s.programs.get(fullscreen_vertex, pass.fragment_path);
        if (program == 0) {
            continue;
        }
        // Begun only after the program check, so each begin has its end. Renderer::render has
        // already begun "post" around the whole list, so these entries nest inside it.
        if (s.pass_timer != nullptr) {
            s.pass_timer->begin("post/" + pass.name);
        }
        bind_scratch_uniform(s, 4, pass.uniform);
        hdr_step(s, program);
        if (s.pass_timer != nullptr) {
            s.pass_timer->end();
        }
    }
}

}  // namespace render::detail

// From low to ultra the first number never rises and the second doubles at each step. Ultra leaves
// the switch for the last return, which also serves a value outside the enumeration.
Smaa render::smaa_preset(SmaaPreset preset) {
    switch (preset) {
        case SmaaPreset::low:
            return {0.15f, 4};
        case SmaaPreset::medium:
            return {0.1f, 8};
        case SmaaPreset::high:
            return {0.1f, 16};
        case SmaaPreset::ultra:
            break;
    }
    return {0.05f, 32};
}

// Neither number rises from one level to the next. Extreme shares the final return with values
// outside the enumeration.
Fxaa render::fxaa_sensitivity(FxaaSensitivity level) {
    switch (level) {
        case FxaaSensitivity::low:
            return {0.25f, 0.0833f};
        case FxaaSensitivity::medium:
            return {0.166f, 0.0833f};
        case FxaaSensitivity::high:
            return {0.125f, 0.0625f};
        case FxaaSensitivity::ultra:
            return {0.063f, 0.0312f};
        case FxaaSensitivity::extreme:
            break;
    }
    return {0.031f, 0.0156f};
}

float render::bloom_level_factor(const Bloom& b, float level, float top_level) {
    // A chain of a single level has top_level 0, and x is then 0 instead of a division by zero.
    const float x = top_level > 0.0f ? level / top_level : 0.0f;
    // Kept below 1 because the exponent divides by 1 - curvature; at the cap of 0.999 it is about
    // 1000.
    const float curvature = std::clamp(b.low_frequency_boost_curvature, 0.0f, 0.999f);
    float boost = (1.0f - std::pow(1.0f - x, 1.0f / (1.0f - curvature))) * b.low_frequency_boost;
    // Stays 1 up to the given frequency and falls to 0 at twice that. With 0.25, x = 0.375 gives
    // 0.5. A frequency of 1 lets every level through, and 0 turns all of them off.
    const float high_pass =
        b.high_pass_frequency > 0.0f
            ? 1.0f - std::clamp((x - b.high_pass_frequency) / b.high_pass_frequency, 0.0f, 1.0f)
            : 0.0f;
    // Scaled by what the intensity leaves over, so that the sum stays at or below 1 for an
    // intensity and a boost between 0 and 1, as a blend weight must.
    if (b.composite == BloomComposite::energy_conserving) {
        boost *= 1.0f - b.intensity;
    }
    return (b.intensity + boost) * high_pass;
}

namespace render::detail {

namespace {

// Makes the textures bloom works in. The longer side is reduced to max_mip_dimension but never
// enlarged, then each level halves the last. A 1920x1080 target with a limit of 512 and a scale of
// 1 starts at 512x288 and ends at 4x2, eight levels.
void make_bloom_chain(Renderer::State& s, const Bloom& b) {
    Targets& t = s.targets;
    const float longest = static_cast<float>(std::max(t.width, t.height));
    const float scale = std::min(
        1.0f, static_cast<float>(std::max<std::uint32_t>(b.max_mip_dimension, 2)) / longest);
    const int w =
        std::max(1, static_cast<int>(std::lround(static_cast<float>(t.width) * scale * b.scale.x)));
    const int h = std::max(
        1, static_cast<int>(std::lround(static_cast<float>(t.height) * scale * b.scale.y)));
    // All later sizes follow from the first, so comparing that one is enough to keep the chain.
    // After a resize make_targets has emptied the lists and the chain is built again.
    if (!t.bloom_sizes.empty() && t.bloom_sizes.front() == glm::ivec2(w, h)) {
        return;
    }
    t.bloom.clear();
    t.bloom_sizes.clear();
    glm::ivec2 size(w, h);
    // Pushes before it tests, so there is at least one level; bloom relies on that for level 0 and
    // for levels - 1.
    while (true) {
        t.bloom.push_back(gl::make_texture_2d(GL_RGBA16F, size.x, size.y));
        t.bloom_sizes.push_back(size);
        if (std::min(size.x, size.y) <= 2) {
            break;
        }
        size = glm::max(size / 2, glm::ivec2(1));
    }
}

// bind_target would set the viewport to the full frame, but a level has to be drawn at its own
// size.
void bind_bloom_target(Renderer::State& s, std::size_t level) {
    const GLuint fb = s.targets.framebuffer.name();
    glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT0, s.targets.bloom[level].name(), 0);
    glNamedFramebufferTexture(fb, GL_DEPTH_ATTACHMENT, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glViewport(0, 0, s.targets.bloom_sizes[level].x, s.targets.bloom_sizes[level].y);
}

}  // namespace

// Leaves its result in s.bloom_composite for tonemap instead of writing to the scene, so it has to
// run before that pass. All three programs are checked before anything changes; if one is missing
// the frame goes on without bloom.
void bloom(Renderer::State& s, const Bloom& b) {
    const std::vector<std::string> first{"BLOOM_FIRST"};
    const std::vector<std::string> down{"BLOOM_DOWN"};
    const GLuint first_program =
        s.programs.get(fullscreen_vertex, "embedded://engine/bloom.frag", first);
    const GLuint down_program =
        s.programs.get(fullscreen_vertex, "embedded://engine/bloom.frag", down);
    const GLuint up_program = s.programs.get(fullscreen_vertex, "embedded://engine/bloom.frag");
    if (first_program == 0 || down_program == 0 || up_program == 0) {
        return;
    }
    make_bloom_chain(s, b);
    Targets& t = s.targets;
    const std::size_t levels = t.bloom.size();
    glDisable(GL_BLEND);
    // Down: each level reads the one above it (the scene for the first).
    for (std::size_t level = 0; level < levels; ++level) {
        const GLuint program = level == 0 ? first_program : down_program;
        bind_bloom_target(s, level);
        glUseProgram(program);
        const GLuint source =
            level == 0 ? colour_texture(s, s.current_colour) : t.bloom[level - 1].name();
        // The texel size handed to the shader belongs to the texture being read, not to the level
        // being written.
        const glm::ivec2 source_size =
            level == 0 ? glm::ivec2(t.width, t.height) : t.bloom_sizes[level - 1];
        const glm::vec4 params(1.0f / static_cast<float>(source_size.x),
                               1.0f / static_cast<float>(source_size.y), b.threshold,
                               b.threshold_softness);
        glProgramUniform4fv(program, 0, 1, &params[0]);
        glBindTextureUnit(0, source);
        draw_fullscreen(s);
    }
    // Up: blend each level into the one above with its factor; the largest goes into the scene
    // as tone mapping reads it.
    const float top = static_cast<float>(levels - 1);
    // Holds the GL name of level 0, not the texture itself, so the chain must stay as it is until
    // tonemap has read it. The upward loop below still has to fill that level.
    s.bloom_composite =
        Renderer::State::BloomComposite{t.bloom[0].name(),
                                        {1.0f / static_cast<float>(t.bloom_sizes[0].x),
                                         1.0f / static_cast<float>(t.bloom_sizes[0].y)},
                                        render::bloom_level_factor(b, 0.0f, top),
                                        b.composite == BloomComposite::energy_conserving};
    glEnable(GL_BLEND);
    glUseProgram(up_program);
    // Goes from the smallest level to level 1, since each must have received everything below it
    // before it is read itself. With eight levels it runs 7 to 1; with one it does not run.
    for (std::size_t level = levels; level-- > 1;) {
        const float factor = render::bloom_level_factor(b, static_cast<float>(level), top);
        bind_bloom_target(s, level - 1);
        glBlendColor(factor, factor, factor, 1.0f);
        if (b.composite == BloomComposite::energy_conserving) {
            // The factor travels as the blend constant. With a factor of 0.2, a source of 2 over a
            // target of 1 gives 0.4 + 0.8 = 1.2 here and 0.4 + 1 = 1.4 in the additive case.
            glBlendFunc(GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR);
        } else {
            glBlendFunc(GL_CONSTANT_COLOR, GL_ONE);
        }
        const glm::vec4 params(1.0f / static_cast<float>(t.bloom_sizes[level].x),
                               1.0f / static_cast<float>(t.bloom_sizes[level].y), 0.0f, 0.0f);
        glProgramUniform4fv(up_program, 0, 1, &params[0]);
        glBindTextureUnit(0, t.bloom[level].name());
        draw_fullscreen(s);
    }
    // The passes that follow must overwrite their target, not blend into what an earlier frame
    // left there.
    glDisable(GL_BLEND);
}

void tonemap(Renderer::State& s, Tonemapping mode) {
    const GLuint program = s.programs.get(fullscreen_vertex, "embedded://engine/tonemap.frag");
    const std::optional<Renderer::State::BloomComposite> bloom = s.bloom_composite;
    // Taken out of the state even when the program is missing, so a later frame without bloom
    // cannot pick up this one's result.
    s.bloom_composite.reset();
    bind_target(s, s.targets.picture[0].name());
    // Restarts the picture chain at 0 each frame; the edge and sharpening passes carry on from
    // here.
    s.current_picture = 0;
    if (program == 0) {
        // Fills the picture with magenta, so a missing program shows plainly and later passes do
        // not read an old frame.
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    glUseProgram(program);
    glProgramUniform1i(program, 0, mode == Tonemapping::neutral ? 1 : 0);
    // Bloom's share: x the factor, y 1 when the scene keeps only the rest; texel size zw.
    const glm::vec4 bloom_params =
        bloom ? glm::vec4(bloom->factor, bloom->energy_conserving ? 1.0f : 0.0f, bloom->texel)
              : glm::vec4(0.0f);
    glProgramUniform4fv(program, 1, 1, &bloom_params[0]);
    glBindTextureUnit(0, colour_texture(s, s.current_colour));
    // Without bloom the unit is unbound and the factor is 0.
    glBindTextureUnit(1, bloom ? bloom->level : 0);
    draw_fullscreen(s);
}

// Any mode other than FXAA ends in smaa, so the caller must call this only for one of those two,
// as Renderer::render does.
void edge_anti_alias(Renderer::State& s, const CameraView& camera) {
    if (camera.anti_alias == AntiAlias::fxaa) {
        const GLuint program = s.programs.get(fullscreen_vertex, "embedded://engine/fxaa.frag");
        if (program == 0) {
            return;
        }
        const glm::vec4 params =
            texel_params(s, camera.fxaa.edge_threshold, camera.fxaa.edge_threshold_min);
        glProgramUniform4fv(program, 0, 1, &params[0]);
        picture_step(s, program);
        return;
    }
    smaa(s, camera.smaa);
}

void sharpen(Renderer::State& s, const Sharpening& settings) {
    const GLuint program = s.programs.get(fullscreen_vertex, "embedded://engine/sharpen.frag");
    if (program == 0) {
        return;
    }
    // The last parameter keeps its default of 0.
    const glm::vec4 params = texel_params(s, settings.strength);
    glProgramUniform4fv(program, 0, 1, &params[0]);
    picture_step(s, program);
}

}  // namespace render::detail

}  // namespace engine
