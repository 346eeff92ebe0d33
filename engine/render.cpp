#include "engine/render.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/render_state.hpp"

using namespace render_detail;

namespace {

constexpr const char* mesh_vertex = "embedded://engine/mesh.vert";
constexpr const char* standard_fragment = "embedded://engine/standard.frag";
constexpr const char* fullscreen_vertex = "embedded://engine/fullscreen.vert";

// Block 0 of every pass; std140, mirrored in view.glsl.
struct ViewBlock {
    glm::mat4 clip_from_world;
    glm::mat4 world_from_clip;
    glm::mat4 unjittered_clip_from_world;
    glm::mat4 prev_clip_from_world;
    glm::vec4 camera_position;
    glm::vec4 viewport;
    glm::vec4 fog_colour;
    glm::vec4 fog_params;
    glm::vec4 ambient;
    glm::vec4 environment;
    glm::vec4 jitter;
    glm::ivec4 light_counts;
    glm::vec4 sampling;
};
static_assert(sizeof(ViewBlock) == 4 * 64 + 9 * 16);

// Block 1, mirrored in draw.glsl.
struct DrawBlock {
    glm::mat4 world_from_local;
    glm::mat4 prev_world_from_local;
    glm::mat4 normal_from_local;
    glm::vec4 base_colour;
    glm::vec4 emissive;
    glm::vec4 pbr;
    glm::vec4 uv_row0;
    glm::vec4 uv_row1;
    glm::ivec4 flags;
};
static_assert(sizeof(DrawBlock) == 3 * 64 + 6 * 16);

struct LightRecord {
    glm::vec4 position_range;
    glm::vec4 colour_intensity;
    glm::vec4 direction_radius;
};

constexpr int material_base_texture = 1;
constexpr int material_emissive_texture = 2;
constexpr int material_unlit = 4;
constexpr int material_fog = 8;
constexpr int material_blend = 16;
constexpr int material_mask = 32;

constexpr float pi = 3.14159265358979f;

std::size_t align_up(std::size_t value, std::size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

GLenum internal_format(TextureFormat f) {
    switch (f) {
        case TextureFormat::rgba8:
            return GL_RGBA8;
        case TextureFormat::rgba8_srgb:
            return GL_SRGB8_ALPHA8;
        case TextureFormat::rgba16f:
            return GL_RGBA16F;
        case TextureFormat::rgba32f:
            break;
    }
    return GL_RGBA32F;
}

GLenum pixel_type(TextureFormat f) {
    switch (f) {
        case TextureFormat::rgba8:
        case TextureFormat::rgba8_srgb:
            return GL_UNSIGNED_BYTE;
        case TextureFormat::rgba16f:
            return GL_HALF_FLOAT;
        case TextureFormat::rgba32f:
            break;
    }
    return GL_FLOAT;
}

void apply_sampler(GLuint texture, const SamplerDesc& d, std::uint32_t levels) {
    const bool mips = levels > 1;
    GLenum min = d.linear ? GL_LINEAR : GL_NEAREST;
    if (mips) {
        min = d.linear ? (d.mip_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                       : (d.mip_linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    }
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
    glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, d.linear ? GL_LINEAR : GL_NEAREST);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_S, d.repeat_u ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_T, d.repeat_v ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels) - 1);
    if (epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") || epoxy_gl_version() >= 46) {
        glTextureParameterf(texture, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::max(d.anisotropy, 1.0f));
    }
}

// Writes every level (and face) of the image's data into the texture.
void upload_levels(GLuint texture, const ImageData& image) {
    const std::size_t pixel = material::pixel_bytes(image.format);
    std::size_t at = 0;
    GLsizei w = static_cast<GLsizei>(image.width);
    GLsizei h = static_cast<GLsizei>(image.height);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (std::uint32_t level = 0; level < image.levels; ++level) {
        const std::size_t face_bytes =
            static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * pixel;
        const GLsizei depth = image.cube ? 6 : 1;
        if (image.cube) {
            glTextureSubImage3D(texture, static_cast<GLint>(level), 0, 0, 0, w, h, depth, GL_RGBA,
                                pixel_type(image.format), image.data.data() + at);
        } else {
            glTextureSubImage2D(texture, static_cast<GLint>(level), 0, 0, w, h, GL_RGBA,
                                pixel_type(image.format), image.data.data() + at);
        }
        at += face_bytes * static_cast<std::size_t>(depth);
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

GpuImage make_image(const ImageData& image) {
    GpuImage g;
    GLuint name = 0;
    glCreateTextures(image.cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, 1, &name);
    g.texture = gl::Texture(name);
    // A cube given as one level is an environment's source: its blurred levels, which rough
    // surfaces read, are generated here.
    const bool generate = image.cube && image.levels == 1;
    const auto levels = generate
                            ? static_cast<std::uint32_t>(gl::full_mip_count(
                                  static_cast<int>(image.width), static_cast<int>(image.height)))
                            : image.levels;
    glTextureStorage2D(name, static_cast<GLsizei>(levels), internal_format(image.format),
                       static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height));
    upload_levels(name, image);
    if (generate) {
        glGenerateTextureMipmap(name);
    }
    apply_sampler(name, image.sampler, levels);
    g.width = image.width;
    g.height = image.height;
    g.format = image.format;
    g.levels = levels;
    g.given_levels = image.levels;
    g.cube = image.cube;
    return g;
}

GLuint texture_of(const Renderer::State& s, std::optional<ImageId> id) {
    if (!id) {
        return 0;
    }
    const auto it = s.images.find(id->value);
    return it == s.images.end() ? 0 : it->second.texture.name();
}

void set_cull(FaceCull mode) {
    if (mode == FaceCull::none) {
        glDisable(GL_CULL_FACE);
        return;
    }
    glEnable(GL_CULL_FACE);
    glCullFace(mode == FaceCull::back ? GL_BACK : GL_FRONT);
}

DrawBlock draw_block(const DrawItem& item) {
    DrawBlock b{};
    b.world_from_local = item.transform;
    b.prev_world_from_local = item.previous_transform.value_or(item.transform);
    b.normal_from_local = glm::mat4(glm::transpose(glm::inverse(glm::mat3(item.transform))));
    if (const auto* m = std::get_if<PbrMaterial>(&item.material)) {
        b.base_colour = m->base_colour;
        b.emissive = m->emissive;
        b.pbr = {m->perceptual_roughness, m->metallic, m->reflectance, m->alpha_cutoff};
        // mat3 is column-major: column 2 holds the translation.
        b.uv_row0 = {m->uv_transform[0][0], m->uv_transform[1][0], m->uv_transform[2][0], 0.0f};
        b.uv_row1 = {m->uv_transform[0][1], m->uv_transform[1][1], m->uv_transform[2][1], 0.0f};
        int flags = 0;
        flags |= m->base_colour_texture ? material_base_texture : 0;
        flags |= m->emissive_texture ? material_emissive_texture : 0;
        flags |= m->unlit ? material_unlit : 0;
        flags |= m->fog ? material_fog : 0;
        flags |= m->alpha_mode == AlphaMode::blend ? material_blend : 0;
        flags |= m->alpha_mode == AlphaMode::mask ? material_mask : 0;
        b.flags = {flags, 0, 0, 0};
    } else {
        b.base_colour = glm::vec4(1.0f);
        b.uv_row0 = {1, 0, 0, 0};
        b.uv_row1 = {0, 1, 0, 0};
    }
    return b;
}

bool blended(AlphaMode mode) {
    return mode == AlphaMode::blend;
}

bool blended(const Material& m) {
    return blended(std::visit([](const auto& v) { return v.alpha_mode; }, m));
}

enum class Pass : std::uint8_t { deferred, forward, oit };

const char* pass_define(Pass p) {
    switch (p) {
        case Pass::deferred:
            return "PASS_DEFERRED";
        case Pass::forward:
            return "PASS_FORWARD";
        case Pass::oit:
            break;
    }
    return "PASS_OIT";
}

void ensure_buffer(gl::Buffer& buffer, std::size_t& capacity, std::size_t bytes) {
    if (bytes > capacity || !buffer) {
        capacity = std::max<std::size_t>(bytes, std::max<std::size_t>(capacity * 2, 1024));
        buffer = gl::make_buffer(capacity);
    }
}

}  // namespace

namespace render_detail {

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
    glBindVertexArray(s.empty_vertex_array.name());
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void bind_target(Renderer::State& s, GLuint colour, GLuint depth) {
    const GLuint fb = s.targets.framebuffer.name();
    glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT0, colour, 0);
    glNamedFramebufferTexture(fb, GL_DEPTH_ATTACHMENT, depth, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glViewport(0, 0, static_cast<GLsizei>(s.targets.width), static_cast<GLsizei>(s.targets.height));
}

void bind_scratch_uniform(Renderer::State& s, GLuint binding, const std::vector<std::byte>& bytes) {
    // A fresh buffer per use: GL orphans the old one, so a draw still reading it is not disturbed.
    s.scratch_uniform = gl::make_buffer(std::max<std::size_t>(bytes.size(), 16), bytes.data());
    glBindBufferBase(GL_UNIFORM_BUFFER, binding, s.scratch_uniform.name());
}

}  // namespace render_detail

namespace {

void make_targets(Renderer::State& s, std::uint32_t width, std::uint32_t height) {
    Targets& t = s.targets;
    if (t.width == width && t.height == height && t.depth) {
        return;
    }
    t = Targets{};
    t.width = width;
    t.height = height;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    t.depth = gl::make_texture_2d(GL_DEPTH_COMPONENT32F, w, h);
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
    glTextureParameteri(t.oit_heads.name(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(t.oit_heads.name(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    t.oit_counter = gl::make_buffer(16);
    t.gbuffer_framebuffer = gl::make_framebuffer();
    const GLuint fb = t.gbuffer_framebuffer.name();
    for (std::size_t i = 0; i < t.gbuffer.size(); ++i) {
        glNamedFramebufferTexture(fb, static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i),
                                  t.gbuffer[i].name(), 0);
    }
    glNamedFramebufferTexture(fb, GL_DEPTH_ATTACHMENT, t.depth.name(), 0);
    const GLenum buffers[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                               GL_COLOR_ATTACHMENT3};
    glNamedFramebufferDrawBuffers(fb, 4, buffers);
    t.framebuffer = gl::make_framebuffer();
    s.history_valid = false;
}

void prepare_storage(Renderer::State& s) {
    for (auto& [id, buffer] : s.storage) {
        if (!buffer.buffer) {
            std::vector<std::byte> zeros(buffer.bytes);
            buffer.buffer = gl::make_buffer(buffer.bytes, zeros.data());
        }
    }
    for (const PendingWrite& w : s.writes) {
        const auto it = s.storage.find(w.buffer.value);
        if (it == s.storage.end() || w.bytes.empty() || w.offset > it->second.bytes ||
            w.bytes.size() > it->second.bytes - w.offset) {
            continue;
        }
        glNamedBufferSubData(it->second.buffer.name(), static_cast<GLintptr>(w.offset),
                             static_cast<GLsizeiptr>(w.bytes.size()), w.bytes.data());
    }
    s.writes.clear();
}

struct Matrices {
    glm::mat4 clip_from_world{1.0f};
    glm::mat4 unjittered{1.0f};
    glm::vec2 jitter{0.0f};
};

Matrices view_matrices(const Renderer::State& s, const CameraView& camera) {
    const float aspect = static_cast<float>(s.targets.width) / static_cast<float>(s.targets.height);
    glm::mat4 projection = camera::projection(camera.perspective, aspect);
    const glm::mat4 view = glm::inverse(camera.world_from_view);
    Matrices m;
    m.unjittered = projection * view;
    if (camera.anti_alias == AntiAlias::taa) {
        m.jitter = camera::halton_jitter(static_cast<unsigned>(s.frame % 8 + 1));
        projection[2][0] += m.jitter.x * 2.0f / static_cast<float>(s.targets.width);
        projection[2][1] += m.jitter.y * 2.0f / static_cast<float>(s.targets.height);
    }
    m.clip_from_world = projection * view;
    return m;
}

void upload_view(Renderer::State& s, const RenderScene& scene, const Matrices& m) {
    const CameraView& c = scene.camera;
    ViewBlock v{};
    v.clip_from_world = m.clip_from_world;
    v.world_from_clip = glm::inverse(m.clip_from_world);
    v.unjittered_clip_from_world = m.unjittered;
    v.prev_clip_from_world = s.has_previous ? s.previous_clip_from_world : m.unjittered;
    v.camera_position =
        glm::vec4(glm::vec3(c.world_from_view[3]), camera::exposure_scale(c.exposure));
    const auto w = static_cast<float>(s.targets.width);
    const auto h = static_cast<float>(s.targets.height);
    v.viewport = {w, h, 1.0f / w, 1.0f / h};
    if (c.fog) {
        v.fog_colour = c.fog->colour;
        v.fog_params = {c.fog->density, c.fog->directional_exponent, 0.0f, 0.0f};
    }
    v.fog_params.z = static_cast<float>(s.frame % 65536);
    v.fog_params.w = c.perspective.near;
    v.ambient = glm::vec4(scene.ambient.colour * scene.ambient.brightness, 0.0f);
    if (scene.environment) {
        const auto it = s.images.find(scene.environment->cube.value);
        if (it != s.images.end() && it->second.cube) {
            v.environment = {scene.environment->intensity, static_cast<float>(it->second.levels),
                             1.0f, 0.0f};
        }
    }
    v.jitter = glm::vec4(m.jitter, 0.0f, 0.0f);
    v.light_counts = {static_cast<int>(scene.directional_lights.size()),
                      static_cast<int>(scene.point_lights.size()), 0, 0};
    const bool motion = c.motion_vector_prepass || c.anti_alias == AntiAlias::taa;
    v.sampling = {c.mip_bias ? c.mip_bias->levels : 0.0f, motion ? 1.0f : 0.0f, 0.0f, 0.0f};
    if (!s.view_buffer) {
        s.view_buffer = gl::make_buffer(sizeof(ViewBlock));
    }
    glNamedBufferSubData(s.view_buffer.name(), 0, sizeof v, &v);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, s.view_buffer.name());

    std::vector<LightRecord> lights;
    for (const DirectionalLight& d : scene.directional_lights) {
        lights.push_back({glm::vec4(0.0f), glm::vec4(d.colour * d.illuminance, 0.0f),
                          glm::vec4(glm::normalize(d.direction), 0.0f)});
    }
    for (const PointLight& p : scene.point_lights) {
        // Lumens spread over the whole sphere give the intensity in candela.
        lights.push_back({glm::vec4(p.position, p.range),
                          glm::vec4(p.colour * (p.intensity / (4.0f * pi)), 0.0f),
                          glm::vec4(0.0f, 0.0f, 0.0f, p.radius)});
    }
    const std::size_t bytes = std::max<std::size_t>(lights.size(), 1) * sizeof(LightRecord);
    ensure_buffer(s.light_buffer, s.light_capacity, bytes);
    if (!lights.empty()) {
        glNamedBufferSubData(s.light_buffer.name(), 0,
                             static_cast<GLsizeiptr>(lights.size() * sizeof(LightRecord)),
                             lights.data());
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.light_buffer.name());
    const GLuint environment = scene.environment ? texture_of(s, scene.environment->cube) : 0;
    glBindTextureUnit(
        3, environment != 0 && v.environment.z > 0.0f ? environment : s.black_cube.name());
}

// A byte range of the frame's draw buffer.
struct Range {
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct Visible {
    const DrawItem* item;
    std::size_t draw_offset;
    Range material_uniform;  // the extension's or custom material's block
    float depth;             // view distance, for sorting blended draws
};

struct Prepared {
    std::vector<Visible> visible;
    std::vector<Range> instanced_uniforms;  // one per `RenderScene::instanced`
};

const std::vector<std::byte>* material_uniform(const Material& m) {
    if (const auto* standard = std::get_if<PbrMaterial>(&m)) {
        return standard->extension ? &standard->extension->uniform : nullptr;
    }
    return &std::get<CustomMaterial>(m).uniform;
}

// Appends bytes at the next aligned offset; every uniform of a frame goes up in one upload.
Range stage_bytes(std::vector<std::byte>& staging, const void* data, std::size_t size,
                  std::size_t alignment) {
    if (size == 0) {
        return {};
    }
    const std::size_t offset = align_up(staging.size(), alignment);
    staging.resize(offset + align_up(size, 16));
    std::memcpy(staging.data() + offset, data, size);
    return {offset, size};
}

void bind_range(GLuint binding, GLuint buffer, Range r) {
    if (r.size > 0) {
        glBindBufferRange(GL_UNIFORM_BUFFER, binding, buffer, static_cast<GLintptr>(r.offset),
                          static_cast<GLsizeiptr>(align_up(r.size, 16)));
    }
}

Prepared cull_and_upload(Renderer::State& s, const RenderScene& scene, const Matrices& m) {
    const Frustum frustum = camera::frustum(m.unjittered);
    const auto alignment = static_cast<std::size_t>(s.uniform_alignment);
    Prepared prepared;
    std::vector<Visible>& visible = prepared.visible;
    std::vector<std::byte> blocks;
    const glm::vec3 eye(scene.camera.world_from_view[3]);
    for (const DrawItem& item : scene.items) {
        const auto it = s.meshes.find(item.mesh.value);
        if (it == s.meshes.end()) {
            continue;
        }
        const Aabb box = item.bounds.value_or(it->second.bounds);
        if (!item.no_frustum_culling && !camera::may_see(frustum, box, item.transform)) {
            ++s.stats.culled;
            continue;
        }
        const DrawBlock block = draw_block(item);
        const std::size_t offset = stage_bytes(blocks, &block, sizeof block, alignment).offset;
        Range uniform;
        if (const std::vector<std::byte>* bytes = material_uniform(item.material)) {
            uniform = stage_bytes(blocks, bytes->data(), bytes->size(), alignment);
        }
        const glm::vec3 centre(item.transform * glm::vec4((box.min + box.max) * 0.5f, 1.0f));
        visible.push_back({&item, offset, uniform, glm::length(centre - eye)});
    }
    for (const InstancedDraw& d : scene.instanced) {
        prepared.instanced_uniforms.push_back(
            stage_bytes(blocks, d.uniform.data(), d.uniform.size(), alignment));
    }
    ensure_buffer(s.draw_buffer, s.draw_capacity,
                  std::max<std::size_t>(blocks.size(), sizeof(DrawBlock)));
    if (!blocks.empty()) {
        glNamedBufferSubData(s.draw_buffer.name(), 0, static_cast<GLsizeiptr>(blocks.size()),
                             blocks.data());
    }
    s.stats.drawn = static_cast<std::uint32_t>(visible.size());
    return prepared;
}

// Binds the program and resources of one item for a pass; false when it cannot be drawn.
bool bind_item(Renderer::State& s, const Visible& v, Pass pass) {
    const DrawItem& item = *v.item;
    const std::vector<std::string> defines{pass_define(pass)};
    GLuint program = 0;
    if (const auto* m = std::get_if<PbrMaterial>(&item.material)) {
        const std::string& fragment =
            m->extension ? m->extension->fragment_path : std::string(standard_fragment);
        program = s.programs.get(mesh_vertex, fragment, defines);
        glBindTextureUnit(
            0, m->base_colour_texture ? texture_of(s, m->base_colour_texture) : s.white.name());
        glBindTextureUnit(
            1, m->emissive_texture ? texture_of(s, m->emissive_texture) : s.white.name());
        bind_range(3, s.draw_buffer.name(), v.material_uniform);
        set_cull(m->cull);
    } else {
        const auto& c = std::get<CustomMaterial>(item.material);
        program = s.programs.get(c.vertex_path, c.fragment_path, defines);
        bind_range(2, s.draw_buffer.name(), v.material_uniform);
        if (c.storage) {
            const auto it = s.storage.find(c.storage->value);
            if (it == s.storage.end()) {
                return false;
            }
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, it->second.buffer.name());
        }
        glBindTextureUnit(2, c.texture ? texture_of(s, c.texture) : s.white.name());
        set_cull(c.cull);
    }
    if (program == 0) {
        return false;
    }
    glUseProgram(program);
    glBindBufferRange(GL_UNIFORM_BUFFER, 1, s.draw_buffer.name(),
                      static_cast<GLintptr>(v.draw_offset), sizeof(DrawBlock));
    return true;
}

void draw_mesh(const GpuMesh& mesh, GLsizei instances) {
    glBindVertexArray(mesh.vertex_array.name());
    if (mesh.indexed) {
        glDrawElementsInstanced(mesh.mode, mesh.count, GL_UNSIGNED_INT, nullptr, instances);
    } else {
        glDrawArraysInstanced(mesh.mode, 0, mesh.count, instances);
    }
}

void draw_items(Renderer::State& s, const std::vector<Visible>& items, Pass pass) {
    for (const Visible& v : items) {
        if (bind_item(s, v, pass)) {
            draw_mesh(s.meshes.at(v.item->mesh.value), 1);
        }
    }
}

void draw_instanced(Renderer::State& s, const RenderScene& scene,
                    const std::vector<Range>& uniforms, Pass pass) {
    const bool opaque_pass = pass == Pass::deferred;
    for (std::size_t index = 0; index < scene.instanced.size(); ++index) {
        const InstancedDraw& d = scene.instanced[index];
        if (blended(d.alpha_mode) == opaque_pass) {
            continue;
        }
        const auto mesh = s.meshes.find(d.mesh.value);
        if (mesh == s.meshes.end() || d.instances == 0) {
            continue;
        }
        const std::vector<std::string> defines{pass_define(pass)};
        const std::string& fragment = opaque_pass && !d.prepass_fragment_path.empty()
                                          ? d.prepass_fragment_path
                                          : d.fragment_path;
        const GLuint program = s.programs.get(d.vertex_path, fragment, defines);
        if (program == 0) {
            continue;
        }
        bool bound = true;
        for (std::size_t i = 0; i < d.storage.size(); ++i) {
            const auto it = s.storage.find(d.storage[i].value);
            if (it == s.storage.end()) {
                bound = false;
                break;
            }
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(1 + i),
                             it->second.buffer.name());
        }
        if (!bound) {
            continue;
        }
        glUseProgram(program);
        bind_range(2, s.draw_buffer.name(), uniforms[index]);
        set_cull(d.cull);
        draw_mesh(mesh->second, static_cast<GLsizei>(d.instances));
    }
}

void geometry_pass(Renderer::State& s, const RenderScene& scene, const Prepared& prepared,
                   const std::vector<Visible>& opaque) {
    glBindFramebuffer(GL_FRAMEBUFFER, s.targets.gbuffer_framebuffer.name());
    glViewport(0, 0, static_cast<GLsizei>(s.targets.width), static_cast<GLsizei>(s.targets.height));
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_GREATER);
    const float zero[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        glClearBufferfv(GL_COLOR, i, zero);
    }
    const float far_depth = 0.0f;
    glClearBufferfv(GL_DEPTH, 0, &far_depth);
    draw_items(s, opaque, Pass::deferred);
    draw_instanced(s, scene, prepared.instanced_uniforms, Pass::deferred);
    glDisable(GL_CULL_FACE);
}

void lighting_pass(Renderer::State& s, const RenderScene& scene) {
    const GLuint program =
        s.programs.get(fullscreen_vertex, "embedded://engine/deferred_lighting.frag");
    bind_target(s, s.targets.colour[0].name());
    s.current_colour = 0;
    glDisable(GL_DEPTH_TEST);
    if (program == 0) {
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);  // a loud colour: the lighting shader is broken
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    glUseProgram(program);
    for (int i = 0; i < 4; ++i) {
        glBindTextureUnit(static_cast<GLuint>(4 + i),
                          s.targets.gbuffer[static_cast<std::size_t>(i)].name());
    }
    glBindTextureUnit(8, s.targets.depth.name());
    glProgramUniform4fv(program, 0, 1, &scene.camera.clear_colour[0]);
    draw_fullscreen(s);
}

void transparent_pass(Renderer::State& s, const RenderScene& scene, const Prepared& prepared,
                      std::vector<Visible> items) {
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
    glDepthFunc(GL_GREATER);
    glDepthMask(GL_FALSE);
    const auto& oit = scene.camera.oit;
    if (!oit) {
        // Far to near, so each layer blends over what lies behind it.
        std::stable_sort(items.begin(), items.end(),
                         [](const Visible& a, const Visible& b) { return a.depth > b.depth; });
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        draw_items(s, items, Pass::forward);
        draw_instanced(s, scene, prepared.instanced_uniforms, Pass::forward);
        glDisable(GL_BLEND);
    } else {
        const std::size_t pixels = static_cast<std::size_t>(t.width) * t.height;
        const auto capacity =
            static_cast<std::size_t>(static_cast<double>(pixels) *
                                     std::max(static_cast<double>(oit->fragments_per_pixel), 1.0));
        if (capacity != t.oit_capacity) {
            t.oit_capacity = capacity;
            t.oit_nodes = gl::make_buffer(capacity * 12);  // three words a fragment, see oit.glsl
        }
        const GLuint end = 0xffffffffu;
        glClearTexImage(t.oit_heads.name(), 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &end);
        struct Counter {
            std::uint32_t count;
            std::uint32_t capacity;
            float alpha_threshold;
            std::uint32_t layers;
        } counter{0, static_cast<std::uint32_t>(capacity), oit->alpha_threshold,
                  std::clamp<std::uint32_t>(oit->sorted_fragment_limit, 1, 32)};
        glNamedBufferSubData(t.oit_counter.name(), 0, sizeof counter, &counter);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, t.oit_nodes.name());
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, t.oit_counter.name());
        glBindImageTexture(0, t.oit_heads.name(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        draw_items(s, items, Pass::oit);
        draw_instanced(s, scene, prepared.instanced_uniforms, Pass::oit);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
        glDisable(GL_DEPTH_TEST);
        const GLuint program =
            s.programs.get(fullscreen_vertex, "embedded://engine/oit_resolve.frag");
        if (program != 0) {
            const int next = 1 - s.current_colour;
            bind_target(s, t.colour[static_cast<std::size_t>(next)].name());
            glUseProgram(program);
            glBindTextureUnit(0, colour);
            draw_fullscreen(s);
            s.current_colour = next;
        }
        if (s.timer.on) {
            glGetNamedBufferSubData(t.oit_counter.name(), 0, 4, &s.stats.transparent_fragments);
        }
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
}

gl::Texture solid_texture(GLenum target, int faces, std::array<std::uint8_t, 4> rgba) {
    GLuint name = 0;
    glCreateTextures(target, 1, &name);
    glTextureStorage2D(name, 1, GL_RGBA8, 1, 1);
    for (int face = 0; face < faces; ++face) {
        if (target == GL_TEXTURE_CUBE_MAP) {
            glTextureSubImage3D(name, 0, 0, 0, face, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                rgba.data());
        } else {
            glTextureSubImage2D(name, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        }
    }
    return gl::Texture(name);
}

}  // namespace

std::variant<Renderer, std::string> Renderer::create() {
    if (SDL_GL_GetCurrentContext() == nullptr) {
        return std::string("the renderer needs a current OpenGL context");
    }
    const int version = epoxy_gl_version();
    if (version < 45) {
        return "the renderer needs OpenGL 4.5, the context offers " + std::to_string(version / 10) +
               "." + std::to_string(version % 10);
    }
    auto state = std::make_unique<State>();
    state->empty_vertex_array = gl::make_vertex_array();
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &state->uniform_alignment);
    state->white = solid_texture(GL_TEXTURE_2D, 1, {255, 255, 255, 255});
    state->black_cube = solid_texture(GL_TEXTURE_CUBE_MAP, 6, {0, 0, 0, 255});
    return Renderer(std::move(state));
}

Renderer::Renderer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;
Renderer::~Renderer() = default;

MeshId Renderer::add_mesh(const MeshData& mesh) {
    struct Vertex {
        glm::vec3 position;
        glm::vec3 normal;
        glm::vec2 uv0;
        glm::vec2 uv1;
    };
    std::vector<Vertex> vertices(mesh.positions.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i].position = mesh.positions[i];
        vertices[i].normal = i < mesh.normals.size() ? mesh.normals[i] : glm::vec3(0.0f);
        vertices[i].uv0 = i < mesh.uv0.size() ? mesh.uv0[i] : glm::vec2(0.0f);
        vertices[i].uv1 = i < mesh.uv1.size() ? mesh.uv1[i] : glm::vec2(0.0f);
    }
    GpuMesh g;
    g.vertex_array = gl::make_vertex_array();
    g.vertices = gl::make_buffer(vertices.size() * sizeof(Vertex), vertices.data());
    const GLuint vao = g.vertex_array.name();
    glVertexArrayVertexBuffer(vao, 0, g.vertices.name(), 0, sizeof(Vertex));
    const GLuint offsets[4] = {offsetof(Vertex, position), offsetof(Vertex, normal),
                               offsetof(Vertex, uv0), offsetof(Vertex, uv1)};
    const GLint sizes[4] = {3, 3, 2, 2};
    for (GLuint a = 0; a < 4; ++a) {
        glEnableVertexArrayAttrib(vao, a);
        glVertexArrayAttribFormat(vao, a, sizes[a], GL_FLOAT, GL_FALSE, offsets[a]);
        glVertexArrayAttribBinding(vao, a, 0);
    }
    if (!mesh.indices.empty()) {
        g.indices =
            gl::make_buffer(mesh.indices.size() * sizeof(std::uint32_t), mesh.indices.data());
        glVertexArrayElementBuffer(vao, g.indices.name());
        g.indexed = true;
        g.count = static_cast<GLsizei>(mesh.indices.size());
    } else {
        g.count = static_cast<GLsizei>(mesh.positions.size());
    }
    g.mode = mesh.topology == Topology::line_list ? GL_LINES : GL_TRIANGLES;
    g.bounds = mesh::bounds(mesh);
    const std::uint32_t id = state_->next_id++;
    state_->meshes.emplace(id, std::move(g));
    return MeshId{id};
}

void Renderer::remove_mesh(MeshId id) {
    state_->meshes.erase(id.value);
}

Aabb Renderer::mesh_bounds(MeshId id) const {
    const auto it = state_->meshes.find(id.value);
    return it == state_->meshes.end() ? Aabb{} : it->second.bounds;
}

ImageId Renderer::add_image(const ImageData& image) {
    if (image.width == 0 || image.height == 0 || image.levels == 0 ||
        image.data.size() != material::expected_bytes(image)) {
        return {};
    }
    const std::uint32_t id = state_->next_id++;
    state_->images.emplace(id, make_image(image));
    return ImageId{id};
}

bool Renderer::update_image(ImageId id, const ImageData& image) {
    const auto it = state_->images.find(id.value);
    if (it == state_->images.end() || image.width == 0 || image.height == 0 || image.levels == 0 ||
        image.data.size() != material::expected_bytes(image)) {
        return false;
    }
    GpuImage& g = it->second;
    if (g.width == image.width && g.height == image.height && g.format == image.format &&
        g.given_levels == image.levels && g.cube == image.cube) {
        upload_levels(g.texture.name(), image);
        if (g.levels != g.given_levels) {
            glGenerateTextureMipmap(g.texture.name());
        }
        apply_sampler(g.texture.name(), image.sampler, g.levels);
    } else {
        g = make_image(image);
    }
    return true;
}

void Renderer::remove_image(ImageId id) {
    state_->images.erase(id.value);
}

BufferId Renderer::add_storage_buffer(std::size_t bytes) {
    const std::uint32_t id = state_->next_id++;
    state_->storage.emplace(id, GpuStorage{bytes, gl::Buffer()});
    return BufferId{id};
}

void Renderer::remove_storage_buffer(BufferId id) {
    state_->storage.erase(id.value);
}

void Renderer::write_storage(BufferId id, std::uint64_t offset, std::vector<std::byte> bytes) {
    state_->writes.push_back({id, offset, std::move(bytes)});
}

bool Renderer::has_storage_buffer(BufferId id) const {
    return state_->storage.contains(id.value);
}

std::uint64_t Renderer::max_storage_binding() const {
    GLint64 bytes = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &bytes);
    return static_cast<std::uint64_t>(std::max<GLint64>(bytes, 0));
}

void Renderer::reload_shaders() {
    state_->programs.clear();
}

const FrameStats& Renderer::stats() const {
    return state_->stats;
}

const std::vector<std::string>& Renderer::errors() const {
    return state_->programs.errors();
}

void Renderer::render(const RenderScene& scene, std::uint32_t width, std::uint32_t height,
                      bool measure, PassTimer* pass_timer) {
    State& s = *state_;
    const auto started = std::chrono::steady_clock::now();
    s.stats = FrameStats{};
    s.timer.on = measure;
    s.timer.used = 0;
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    make_targets(s, width, height);
    // Reversed depth wants the whole 0..1 range; the GL default goes back after the frame.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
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
    Matrices m;
    Prepared prepared;
    pass("prepare", [&] {
        prepare_storage(s);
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
    pass("transparent", [&] { transparent_pass(s, scene, prepared, std::move(transparent)); });
    if (camera.anti_alias == AntiAlias::taa) {
        pass("taa", [&] { temporal(s, camera); });
    } else {
        s.history_valid = false;
    }
    if (!camera.post_passes.empty()) {
        pass("post", [&] { post_passes(s, camera.post_passes); });
    }
    if (camera.bloom) {
        pass("bloom", [&] { bloom(s, *camera.bloom); });
    }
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

    s.previous_clip_from_world = m.unjittered;
    s.has_previous = true;
    ++s.frame;
    if (measure) {
        glFinish();
        std::vector<GLuint64> times(s.timer.used);
        for (std::size_t i = 0; i < s.timer.used; ++i) {
            glGetQueryObjectui64v(s.timer.queries[i].name(), GL_QUERY_RESULT, &times[i]);
        }
        for (std::size_t i = 1; i < s.timer.used; ++i) {
            s.stats.passes.push_back(
                {s.timer.names[i], static_cast<double>(times[i] - times[i - 1]) * 1e-6});
        }
        s.stats.frame_milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
    }
}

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
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(s.targets.picture[static_cast<std::size_t>(s.current_picture)].name(), 0,
                      GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(bottom_up.size()),
                      bottom_up.data());
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(image.pixels.data() + y * row, bottom_up.data() + (image.height - 1 - y) * row,
                    row);
    }
    return image;
}

void Renderer::blit_to(unsigned framebuffer, std::uint32_t width, std::uint32_t height) const {
    const State& s = *state_;
    if (!s.targets.depth) {
        return;
    }
    const GLuint fb = s.targets.framebuffer.name();
    glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT0,
                              s.targets.picture[static_cast<std::size_t>(s.current_picture)].name(),
                              0);
    glNamedFramebufferTexture(fb, GL_DEPTH_ATTACHMENT, 0, 0);
    glBlitNamedFramebuffer(fb, framebuffer, 0, 0, static_cast<GLint>(s.targets.width),
                           static_cast<GLint>(s.targets.height), 0, 0, static_cast<GLint>(width),
                           static_cast<GLint>(height), GL_COLOR_BUFFER_BIT, GL_LINEAR);
}
