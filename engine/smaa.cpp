/*
 * Works out how much of a pixel a rebuilt edge line covers, and smooths the current picture with
 * three full-screen passes. The coverage is computed once on the CPU into a table texture. The
 * edge pass fills the edge texture, the weight pass turns it and the table into blend weights, and
 * the blend pass writes the other picture, which then becomes the current one.
 */
#include "engine/smaa.hpp"

#include <algorithm>

#include "engine/render_state.hpp"

namespace engine {

namespace smaa {

namespace {

// Kind 3 takes the default like kind 0: turns to both sides cancel, so that end stays on the edge
// and adds no area.
float end_height(int kind) {
    switch (kind) {
        case 1:
            return 0.5f;
        case 2:
            return -0.5f;
        default:
            return 0.0f;
    }
}

// The rebuilt silhouette's height at run position x (0 at the run's start, length at its end).
float silhouette(float h1, float h2, float length, float x) {
    const float middle = length * 0.5f;
    if (h1 != 0.0f && h2 != 0.0f && h1 != h2) {
        return h1 + (h2 - h1) * x / length;
    }
    // Two slopes meet at height 0 in the middle. With h1 = 0.5 and length 4, x = 1 gives 0.5 * (1
    // - 1/2) = 0.25.
    if (x < middle) {
        return h1 * (1.0f - x / middle);
    }
    return h2 * (x - middle) / middle;
}

}  // namespace

glm::vec2 area(int end1, int d1, int end2, int d2) {
    const float h1 = end_height(end1);
    const float h2 = end_height(end2);
    // The weighed pixel itself counts too, so the length is at least 1 and silhouette never
    // divides by zero.
    const float length = static_cast<float>(d1 + d2 + 1);
    // The silhouette is piecewise linear; 64 samples across one pixel integrate it closely.
    constexpr int samples = 64;
    glm::vec2 total(0.0f);
    for (int i = 0; i < samples; ++i) {
        // Samples sit at the middle of their strips, starting d1 pixels into the run. For area(1,
        // 0, 0, 0) the line falls from 0.5 to 0 over half the pixel, giving (0, 0.125).
        const float x = static_cast<float>(d1) + (static_cast<float>(i) + 0.5f) / samples;
        const float h = silhouette(h1, h2, length, x);
        // The two sides are summed apart because a Z shape can cross the edge inside the pixel:
        // area(1, 0, 2, 0) gives 0.125 on each side, where a signed sum would cancel to 0.
        total.x += std::max(-h, 0.0f);
        total.y += std::max(h, 0.0f);
    }
    return total / static_cast<float>(samples);
}

std::vector<glm::vec2> area_lookup() {
    constexpr int side = 4 * distances;
    std::vector<glm::vec2> out(static_cast<std::size_t>(side) * side);
    for (int e2 = 0; e2 < 4; ++e2) {
        for (int d2 = 0; d2 < distances; ++d2) {
            // Each pair of end kinds owns a block of 33 by 33 texels, so e2 = 1 with d2 = 2 lands
            // in row 35 of 132.
            const int row = e2 * distances + d2;
            for (int e1 = 0; e1 < 4; ++e1) {
                for (int d1 = 0; d1 < distances; ++d1) {
                    const int column = e1 * distances + d1;
                    out[static_cast<std::size_t>(row) * side + static_cast<std::size_t>(column)] =
                        area(e1, d1, e2, d2);
                }
            }
        }
    }
    return out;
}

}  // namespace smaa

namespace render::detail {

namespace {

void ensure_smaa_targets(Renderer::State& s) {
    Targets& t = s.targets;
    if (!t.smaa_edges) {
        t.smaa_edges =
            gl::make_texture_2d(GL_RG8, static_cast<int>(t.width), static_cast<int>(t.height));
        t.smaa_weights =
            gl::make_texture_2d(GL_RGBA16F, static_cast<int>(t.width), static_cast<int>(t.height));
        for (gl::Texture* texture : {&t.smaa_edges, &t.smaa_weights}) {
            glTextureParameteri(texture->name(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTextureParameteri(texture->name(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
    }
    // The table does not depend on the picture's size, so it has its own check apart from the
    // targets.
    if (!s.smaa_area) {
        const std::vector<glm::vec2> lookup = smaa::area_lookup();
        constexpr int side = 4 * smaa::distances;
        s.smaa_area = gl::make_texture_2d(GL_RG32F, side, side);
        glTextureSubImage2D(s.smaa_area.name(), 0, 0, 0, side, side, GL_RG, GL_FLOAT,
                            lookup.data());
        // Neighbouring blocks belong to different end kinds, and linear filtering would mix them
        // at the borders.
        glTextureParameteri(s.smaa_area.name(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(s.smaa_area.name(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
}

}  // namespace

void smaa(Renderer::State& s, const Smaa& settings) {
    const GLuint edges = s.programs.get(fullscreen_vertex, "embedded://engine/smaa_edges.frag");
    const GLuint weights = s.programs.get(fullscreen_vertex, "embedded://engine/smaa_weights.frag");
    const GLuint blend = s.programs.get(fullscreen_vertex, "embedded://engine/smaa_blend.frag");
    // Leaving before current_picture changes keeps the unsmoothed picture as the result when a
    // shader does not build.
    if (edges == 0 || weights == 0 || blend == 0) {
        return;
    }
    ensure_smaa_targets(s);
    Targets& t = s.targets;
    const GLuint picture = t.picture[static_cast<std::size_t>(s.current_picture)].name();

    bind_target(s, t.smaa_edges.name());
    glUseProgram(edges);
    glProgramUniform1f(edges, 0, settings.threshold);
    glBindTextureUnit(0, picture);
    draw_fullscreen(s);

    bind_target(s, t.smaa_weights.name());
    glUseProgram(weights);
    // The upper limit of 32 matches the longest distance the table has a texel for.
    glProgramUniform1i(weights, 0, std::clamp(settings.max_search_steps, 1, smaa::max_distance));
    glBindTextureUnit(0, t.smaa_edges.name());
    glBindTextureUnit(1, s.smaa_area.name());
    draw_fullscreen(s);

    // The blend pass still samples the picture it smooths, so it has to draw into the other one;
    // the index flips between 0 and 1.
    const int next = 1 - s.current_picture;
    bind_target(s, t.picture[static_cast<std::size_t>(next)].name());
    glUseProgram(blend);
    glBindTextureUnit(0, picture);
    glBindTextureUnit(1, t.smaa_weights.name());
    draw_fullscreen(s);
    s.current_picture = next;
}

}  // namespace render::detail

}  // namespace engine
