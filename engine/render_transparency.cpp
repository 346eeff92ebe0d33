// Blended items over the lit colour: sorted far to near, or gathered per pixel and resolved
// when order-independent transparency is on.

#include <algorithm>

#include "engine/render.hpp"
#include "engine/render_state.hpp"

namespace engine::render::detail {

void transparent_pass(Renderer::State& s, const RenderScene& scene, const Prepared& prepared,
                      std::vector<Visible> items) {
    // Instanced draws aren't among `items`, so the scene is asked separately; either kind is
    // enough to need the pass.
    const bool any_instanced =
        std::any_of(scene.instanced.begin(), scene.instanced.end(),
                    [](const InstancedDraw& d) { return blended(d.alpha_mode); });
    if (items.empty() && !any_instanced) {
        return;
    }
    Targets& t = s.targets;
    const GLuint colour = t.colour[static_cast<std::size_t>(s.current_colour)].name();
    bind_target(s, colour, t.depth.name());
    glEnable(GL_DEPTH_TEST);
    // Depth is reversed, with nearer surfaces holding greater values. Blended surfaces are tested
    // against the opaque depth but don't write it, so they can't hide one another.
    glDepthFunc(GL_GREATER);
    glDepthMask(GL_FALSE);
    const auto& oit = scene.camera.oit;
    if (!oit) {
        // Far to near, so each layer blends over what lies behind it.
        std::stable_sort(items.begin(), items.end(),
                         [](const Visible& a, const Visible& b) { return a.depth > b.depth; });
        glEnable(GL_BLEND);
        // The source factor of one expects colours already multiplied by their alpha. Instanced
        // draws follow all the sorted items and take no part in the sort.
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        draw_items(s, items, Pass::forward);
        draw_instanced(s, scene, prepared.instanced_uniforms, Pass::forward);
        glDisable(GL_BLEND);
    } else {
        const std::size_t pixels = static_cast<std::size_t>(t.width) * t.height;
        // At 1920 by 1080 with 4 fragments per pixel this is 8,294,400 nodes, or 99,532,800 bytes.
        // A setting below 1 counts as 1.
        const auto capacity =
            static_cast<std::size_t>(static_cast<double>(pixels) *
                                     std::max(static_cast<double>(oit->fragments_per_pixel), 1.0));
        if (capacity != t.oit_capacity) {
            t.oit_capacity = capacity;
            t.oit_nodes = gl::make_buffer(capacity * 12);  // three words a fragment, see oit.glsl
        }
        // All ones marks the end of a list, so this clear empties every pixel's list before the
        // gather.
        const GLuint end = 0xffffffffu;
        glClearTexImage(t.oit_heads.name(), 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &end);
        // One share of the pool per tile up to the most shares there are (see oit.glsl).
        const std::uint32_t tiles = ((t.width + 63) / 64) * ((t.height + 63) / 64);
        const std::uint32_t shares = std::clamp<std::uint32_t>(tiles, 1, oit_shares);
        // This 16-byte header sits at the start of the counter buffer, and the shares' counters
        // follow directly. Its layout has to match the shader's block.
        struct Counter {
            std::uint32_t shares;
            std::uint32_t capacity;
            float alpha_threshold;
            std::uint32_t layers;
        } counter{shares, static_cast<std::uint32_t>(capacity), oit->alpha_threshold,
                  std::clamp<std::uint32_t>(oit->sorted_fragment_limit, 1, 32)};
        glNamedBufferSubData(t.oit_counter.name(), 0, sizeof counter, &counter);
        const std::uint32_t zero = 0;
        glClearNamedBufferSubData(t.oit_counter.name(), GL_R32UI, sizeof counter,
                                  oit_share_stride * oit_shares, GL_RED_INTEGER, GL_UNSIGNED_INT,
                                  &zero);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, t.oit_nodes.name());
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, t.oit_counter.name());
        glBindImageTexture(0, t.oit_heads.name(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
        // The gather only records fragments in the lists; the lit colour must stay untouched
        // because the resolve reads it.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        draw_items(s, items, Pass::oit);
        draw_instanced(s, scene, prepared.instanced_uniforms, Pass::oit);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // Image and storage writes aren't ordered with later draws by themselves. Without this
        // barrier the resolve could read unfinished lists.
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
        glDisable(GL_DEPTH_TEST);
        s.timer.mark("transparent_gather");  // the lists built; the resolve follows
        const GLuint program =
            s.programs.get(fullscreen_vertex, "embedded://engine/oit_resolve.frag");
        if (program != 0) {
            // A pass can't read the texture it renders to, so the result goes to the other colour
            // target, which then becomes current. If the program failed to build, the current
            // colour stays the one without the blended items.
            const int next = 1 - s.current_colour;
            bind_target(s, t.colour[static_cast<std::size_t>(next)].name());
            glUseProgram(program);
            glBindTextureUnit(0, colour);
            draw_fullscreen(s);
            s.current_colour = next;
        }
        if (s.timer.on) {
            // Reading back makes the CPU wait for the GPU, so it is done only while measuring.
            // Each share takes 16 words with its count in the first, so 8 shares are read at words
            // 0, 16 and so on up to 112.
            std::vector<std::uint32_t> counts(oit_share_stride / 4 * shares);
            glGetNamedBufferSubData(t.oit_counter.name(), sizeof counter,
                                    static_cast<GLsizeiptr>(counts.size() * 4), counts.data());
            s.stats.transparent_fragments = 0;
            for (std::size_t i = 0; i < counts.size(); i += oit_share_stride / 4) {
                s.stats.transparent_fragments += counts[i];
            }
        }
    }
    // The depth mask also governs clears, so leaving it off would stop a later depth clear from
    // working.
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
}

}  // namespace engine::render::detail
