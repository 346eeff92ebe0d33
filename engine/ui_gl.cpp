/*
 * Draws UI trees in one GL call: every background, glyph and rule becomes a quad in a single
 * vertex list, in back-to-front order. A frame measures and shapes the texts through the layout
 * callback, builds quads from the resulting draw list, uploads the changed atlas rows and only
 * then draws. Layout works in logical pixels, while shaping and quads use device pixels, with the
 * scale applied between them. Program, vertex buffer and atlas texture are made once and reused,
 * so the GL context must be current for creation and drawing alike.
 */
#include "engine/ui_gl.hpp"

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

namespace {

// Maps pixels with y down to clip space with y up: on a target 800 wide, x = 200 becomes 200 / 800
// * 2 - 1 = -0.5, and y = 0 becomes 1, the top edge.
constexpr const char* vertex_source = R"(#version 450 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texel;
layout(location = 2) in vec4 colour;
layout(location = 0) uniform vec2 target_size;
out vec2 v_texel;
out vec4 v_colour;
void main() {
    v_texel = texel;
    v_colour = colour;
    gl_Position = vec4(position.x / target_size.x * 2.0 - 1.0,
                       1.0 - position.y / target_size.y * 2.0, 0.0, 1.0);
}
)";

// A negative texel marks a solid quad (background or rule); glyph quads are drawn texel for
// pixel, so fetching beats filtering.
constexpr const char* fragment_source = R"(#version 450 core
layout(binding = 0) uniform sampler2D atlas;
in vec2 v_texel;
in vec4 v_colour;
out vec4 fragment;
void main() {
    float cover = v_texel.x < 0.0 ? 1.0 : texelFetch(atlas, ivec2(v_texel), 0).r;
    fragment = vec4(v_colour.rgb, v_colour.a * cover);
}
)";

// The attribute offsets and the stride in create() come from this layout, so a changed field needs
// a matching change there and in the shader's inputs.
struct Vertex {
    float x, y;
    float u, v;
    float r, g, b, a;
};

// The short linear piece near black joins the power curve; an encoded 0.5 becomes about 0.214.
float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

struct Quads {
    std::vector<Vertex> vertices;
    bool linear = false;  // the target stores sRGB: hand it linear colours

    // Appends two triangles that share a diagonal. A glyph's width and height serve as both pixels
    // and texels: 10 by 12 at texel (100, 40) reaches to (110, 52). A solid quad keeps -1 at all
    // corners, so the interpolated texel stays negative across it.
    void add(float x, float y, float w, float h, float u, float v, Srgba c) {
        // Alpha is a blend weight, not an encoded colour, so it passes through unchanged.
        if (linear) {
            c = {srgb_to_linear(c.r), srgb_to_linear(c.g), srgb_to_linear(c.b), c.a};
        }
        const bool solid = u < 0.0f;
        const float u1 = solid ? -1.0f : u + w;
        const float v1 = solid ? -1.0f : v + h;
        const Vertex a{x, y, u, v, c.r, c.g, c.b, c.a};
        const Vertex b{x + w, y, u1, v, c.r, c.g, c.b, c.a};
        const Vertex d{x, y + h, u, v1, c.r, c.g, c.b, c.a};
        const Vertex e{x + w, y + h, u1, v1, c.r, c.g, c.b, c.a};
        vertices.insert(vertices.end(), {a, b, d, b, e, d});
    }
    void solid(float x, float y, float w, float h, Srgba c) { add(x, y, w, h, -1.0f, -1.0f, c); }
    void glyph(float x, float y, const AtlasRect& r, Srgba c) { add(x, y, r.w, r.h, r.x, r.y, c); }
};

// `shaped` is in device pixels already; `scale` turns the shadow's logical offset into them.
void add_text(Quads& quads, const ShapedText& shaped, const TextContent& content, float x, float y,
              float scale) {
    // Whole pixels: glyph bitmaps then land texel for pixel and stay sharp.
    x = std::round(x);
    y = std::round(y);
    // Shadows go in first: quads blend in list order, so the whole shadow ends up beneath the
    // whole text.
    if (content.shadow) {
        const TextShadow& s = *content.shadow;
        for (const GlyphQuad& g : shaped.glyphs) {
            Srgba colour = s.colour;
            // Faded text fades its shadow too: 0.75 times a glyph alpha of 0.5 gives 0.375.
            colour.a *= g.colour.a;
            // The offset is rounded after scaling to keep the shadow on whole pixels: 4 at scale
            // 1.3 is 5.2, drawn 5 away.
            quads.glyph(x + g.x + std::round(s.dx * scale), y + g.y + std::round(s.dy * scale),
                        g.rect, colour);
        }
        for (const TextRule& r : shaped.rules) {
            quads.solid(x + r.x + std::round(s.dx * scale), y + r.y + std::round(s.dy * scale), r.w,
                        r.h, s.colour);
        }
    }
    for (const GlyphQuad& g : shaped.glyphs) {
        quads.glyph(x + g.x, y + g.y, g.rect, g.colour);
    }
    for (const TextRule& r : shaped.rules) {
        quads.solid(x + r.x, y + r.y, r.w, r.h, r.colour);
    }
}

bool target_is_srgb() {
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    GLenum attachment = GL_COLOR_ATTACHMENT0;
    // Framebuffer 0 has no numbered colour attachments; its buffers are queried by their own
    // names.
    if (bound == 0) {
        GLint buffer = GL_BACK;
        glGetIntegerv(GL_DRAW_BUFFER, &buffer);
        attachment = buffer == GL_FRONT || buffer == GL_FRONT_LEFT ? GL_FRONT_LEFT : GL_BACK_LEFT;
    }
    // A query that raises a GL error leaves this value as it is, so the target then counts as
    // linear.
    GLint encoding = GL_LINEAR;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment,
                                          GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    while (glGetError() != GL_NO_ERROR) {
        // An unusual default framebuffer may refuse the query: treat it as plain.
    }
    return encoding == GL_SRGB;
}

// On failure the log goes to stderr and an empty shader is returned, which create() tests for.
gl::Shader compile(GLenum kind, const char* source) {
    gl::Shader shader(glCreateShader(kind));
    const GLuint name = shader.name();
    glShaderSource(name, 1, &source, nullptr);
    glCompileShader(name);
    GLint ok = GL_FALSE;
    glGetShaderiv(name, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {};
        glGetShaderInfoLog(name, sizeof log, nullptr, log);
        std::fprintf(stderr, "ui: shader does not compile: %s\n", log);
        return {};
    }
    return shader;
}

// Restores the capabilities the pass changes, so that the passes around it see their own.
class SavedCaps {
  public:
    SavedCaps() {
        for (std::size_t i = 0; i < caps.size(); ++i) {
            was[i] = glIsEnabled(caps[i]) == GL_TRUE;
        }
    }
    SavedCaps(const SavedCaps&) = delete;
    SavedCaps& operator=(const SavedCaps&) = delete;
    ~SavedCaps() {
        for (std::size_t i = 0; i < caps.size(); ++i) {
            if (was[i]) {
                glEnable(caps[i]);
            } else {
                glDisable(caps[i]);
            }
        }
    }

  private:
    // Only these enable flags are restored; the blend function, viewport and texture binding stay
    // as draw() sets them.
    static constexpr std::array<GLenum, 5> caps{GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE,
                                                GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB};
    std::array<bool, 5> was{};
};

}  // namespace

std::optional<UiRenderer> UiRenderer::create() {
    const gl::Shader vs = compile(GL_VERTEX_SHADER, vertex_source);
    const gl::Shader fs = compile(GL_FRAGMENT_SHADER, fragment_source);
    if (!vs || !fs) {
        return std::nullopt;
    }
    UiRenderer renderer;
    renderer.program_ = gl::Program(glCreateProgram());
    const GLuint program = renderer.program_.name();
    glAttachShader(program, vs.name());
    glAttachShader(program, fs.name());
    glLinkProgram(program);
    // A linked program no longer needs its shaders, and an attached shader would outlive its own
    // deletion.
    glDetachShader(program, vs.name());
    glDetachShader(program, fs.name());
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        std::fprintf(stderr, "ui: shaders do not link: %s\n", log);
        return std::nullopt;
    }

    // Not `gl::make_buffer`: the quads are re-specified every frame at their own size.
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    renderer.buffer_ = gl::Buffer(buffer);
    renderer.vertex_array_ = gl::make_vertex_array();
    const GLuint va = renderer.vertex_array_.name();
    // The vertex array refers to the buffer by name, so draw() can give the buffer new storage
    // without attaching it again.
    glVertexArrayVertexBuffer(va, 0, buffer, 0, sizeof(Vertex));
    // Each pair is a component count and a byte offset; its index is the attribute location in the
    // vertex shader.
    const std::array<std::pair<GLint, GLuint>, 3> attributes{
        {{2, offsetof(Vertex, x)}, {2, offsetof(Vertex, u)}, {4, offsetof(Vertex, r)}}};
    for (GLuint i = 0; i < attributes.size(); ++i) {
        glEnableVertexArrayAttrib(va, i);
        glVertexArrayAttribFormat(va, i, attributes[i].first, GL_FLOAT, GL_FALSE,
                                  attributes[i].second);
        glVertexArrayAttribBinding(va, i, 0);
    }

    renderer.texture_ = gl::make_texture_2d(GL_R8, GlyphAtlas::size, GlyphAtlas::size);
    const GLuint texture = renderer.texture_.name();
    // The default minifying filter expects mipmaps; nearest reads the base level alone.
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return renderer;
}

void UiRenderer::upload_atlas(GlyphAtlas& atlas) {
    if (atlas.generation != atlas_generation_) {
        // A texture that never saw this page: send all of it once.
        atlas.dirty_begin = 0;
        atlas.dirty_end = GlyphAtlas::size;
        atlas_generation_ = atlas.generation;
    }
    if (atlas.dirty_begin == atlas.dirty_end) {
        return;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Whole rows are sent: for dirty rows [10, 42) that is 32 rows, read from byte 10 * 2048 =
    // 20480.
    glTextureSubImage2D(
        texture_.name(), 0, 0, atlas.dirty_begin, GlyphAtlas::size,
        atlas.dirty_end - atlas.dirty_begin, GL_RED, GL_UNSIGNED_BYTE,
        atlas.pixels.data() + static_cast<std::size_t>(atlas.dirty_begin) * GlyphAtlas::size);
    atlas.dirty_begin = atlas.dirty_end = 0;
}

void UiRenderer::draw(std::span<const UiNode> roots, int width, int height, Fonts& fonts,
                      float scale) {
    last_quads_ = 0;
    // Written as a negation so that NaN falls back to 1 as well.
    if (!(scale > 0.0f)) {
        scale = 1.0f;
    }
    if (width <= 0 || height <= 0) {
        return;
    }
    Quads quads;
    // Asked on every draw, because the bound framebuffer may differ between calls.
    quads.linear = target_is_srgb();
    // A page that runs full mid-frame is cleared and the frame shaped again from scratch; a
    // second overflow would need more glyphs than one page holds, and draws what fitted.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Layout measures every text once; keep those shapes for drawing, keyed by the text's
        // address, which stays put while `roots` lives.
        std::unordered_map<const TextContent*, ShapedText> shaped;
        bool complete = true;
        const TextMeasure measure = [&](const TextContent& content) {
            const auto [at, fresh] = shaped.try_emplace(&content);
            if (fresh) {
                // Glyphs are rasterised at the device size, so they stay sharp when scaled.
                TextContent device = content;
                // Size 20 at scale 1.5 is shaped at 30, and the measured size is divided by 1.5
                // again so that layout stays in logical pixels.
                device.size *= scale;
                at->second = text::shape(fonts, device);
                complete = complete && at->second.complete;
            }
            return TextSize{at->second.size.width / scale, at->second.size.height / scale};
        };
        const auto draws = ui::draw_list(roots, static_cast<float>(width) / scale,
                                         static_cast<float>(height) / scale, measure);
        // Quads of a first attempt hold atlas rectangles that the clear has made invalid.
        quads.vertices.clear();
        for (const UiDraw& d : draws) {
            if (d.kind == UiDraw::Kind::Background) {
                quads.solid(d.rect.x * scale, d.rect.y * scale, d.rect.w * scale, d.rect.h * scale,
                            *d.node->background);
                continue;
            }
            const TextContent& content = *d.node->text;
            (void)measure(content);
            // The measure call just before guarantees an entry, so at() finds one even if layout
            // never asked for this text.
            add_text(quads, shaped.at(&content), content, d.text_x * scale, d.text_y * scale,
                     scale);
        }
        if (complete || attempt == 1) {
            break;
        }
        // Clearing invalidates every rectangle shaped so far, hence the fresh map and quads in the
        // second attempt.
        fonts.clear_atlas();
    }
    // Must follow all shaping, which may add glyphs, and precede the draw that samples them.
    upload_atlas(fonts.atlas());
    last_quads_ = quads.vertices.size() / 6;
    if (quads.vertices.empty()) {
        return;
    }

    // Lives to the end of the function, so its destructor restores the flags after the draw call.
    const SavedCaps saved;
    glEnable(GL_BLEND);
    // Alpha has its own factors so that coverage accumulates: 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 =
    // 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    // The quads wind clockwise on screen, which GL's default culling settings would discard.
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    // With an sRGB target, GL blends in linear light and encodes on write. Otherwise the colours
    // are still encoded and must be written unchanged.
    if (quads.linear) {
        glEnable(GL_FRAMEBUFFER_SRGB);
    } else {
        glDisable(GL_FRAMEBUFFER_SRGB);
    }
    glViewport(0, 0, width, height);
    // GL copies the vertices here, so the local vector may be freed afterwards.
    glNamedBufferData(buffer_.name(),
                      static_cast<GLsizeiptr>(quads.vertices.size() * sizeof(Vertex)),
                      quads.vertices.data(), GL_STREAM_DRAW);
    glUseProgram(program_.name());
    glUniform2f(0, static_cast<float>(width), static_cast<float>(height));
    glBindTextureUnit(0, texture_.name());
    glBindVertexArray(vertex_array_.name());
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(quads.vertices.size()));
    glBindVertexArray(0);
    glUseProgram(0);
}

}  // namespace engine
