// The renderer's resources: meshes, images and storage buffers, kept by id until removed.

#include <algorithm>

#include "engine/render.hpp"
#include "engine/render_state.hpp"

namespace engine {

using namespace render::detail;

namespace {

// The last format leaves the switch with a break instead of returning inside it, so a value is
// returned on any path and one outside the enum also becomes 32-bit float.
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

// The component type of the caller's bytes, which has to agree with `material::pixel_bytes`, since
// `upload_levels` steps through the data by that size. Plain and sRGB images hold the same bytes;
// only the internal format tells GL to decode them.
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

// `levels` is the count held on the GPU, not the count in the caller's data. It caps sampling at
// the last level that exists: 1 level gives a maximum of 0, 9 levels give 8. `max_anisotropy` must
// be at least 1, because `std::clamp` needs its bounds in order.
void apply_sampler(GLuint texture, const SamplerDesc& d, std::uint32_t levels,
                   float max_anisotropy) {
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, min_filter(d, levels > 1));
    glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, d.linear ? GL_LINEAR : GL_NEAREST);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_S, d.repeat_u ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_T, d.repeat_v ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels) - 1);
    if (has_anisotropy()) {
        glTextureParameterf(texture, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                            std::clamp(d.anisotropy, 1.0f, max_anisotropy));
    }
}

// Writes every level (and face) of the image's data into the texture.
void upload_levels(GLuint texture, const ImageData& image) {
    const std::size_t pixel = material::pixel_bytes(image.format);
    std::size_t at = 0;
    GLsizei w = static_cast<GLsizei>(image.width);
    GLsizei h = static_cast<GLsizei>(image.height);
    // The levels lie in the data with no padding between rows. The alignment is context state, so
    // it goes back to GL's default of 4 at the end for other uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Data is ordered by level, and within a cube's level by face. At 4 bytes a pixel, an 8 by 2
    // image has levels of 8x2, 4x1, 2x1 and 1x1, starting at bytes 0, 64, 80 and 88. Each side
    // stops at 1 while the other goes on halving. Nothing here checks the data's length, so
    // callers compare it with `material::expected_bytes` first.
    for (std::uint32_t level = 0; level < image.levels; ++level) {
        const std::size_t face_bytes =
            static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * pixel;
        const GLsizei depth = image.cube ? 6 : 1;
        if (image.cube) {
            // A cube's six faces count as layers here, so one call writes them all.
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

GpuImage make_image(const ImageData& image, float max_anisotropy) {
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
    // This storage is immutable: size, format and level count can't change later, which is why
    // `update_image` builds a new texture when any of them differs.
    glTextureStorage2D(name, static_cast<GLsizei>(levels), internal_format(image.format),
                       static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height));
    upload_levels(name, image);
    // Generation reads level 0, so it has to come after the upload.
    if (generate) {
        glGenerateTextureMipmap(name);
    }
    apply_sampler(name, image.sampler, levels, max_anisotropy);
    g.width = image.width;
    g.height = image.height;
    g.format = image.format;
    // Both counts are kept because a generated cube may have more levels than it was given.
    // `update_image` compares new data with `given_levels` and takes a difference between the two
    // as the sign to generate again.
    g.levels = levels;
    g.given_levels = image.levels;
    g.cube = image.cube;
    return g;
}

}  // namespace

namespace render::detail {

// `linear` picks the filter within a level and `mip_linear` the one between levels, so linear
// without `mip_linear` gives GL_LINEAR_MIPMAP_NEAREST.
GLint min_filter(const SamplerDesc& d, bool mips) {
    if (!mips) {
        return d.linear ? GL_LINEAR : GL_NEAREST;
    }
    return d.linear ? (d.mip_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                    : (d.mip_linear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
}

// Anisotropic filtering became core in GL 4.6, which epoxy reports as 46; older contexts need the
// extension.
bool has_anisotropy() {
    return epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") || epoxy_gl_version() >= 46;
}

// Descriptions that agree in all five key fields share one sampler object. The state owns it, so
// callers must not delete the returned name. While bound to a unit, a sampler overrides the
// filtering and wrapping `apply_sampler` set on the texture.
GLuint sampler_for(Renderer::State& s, const SamplerDesc& d) {
    const auto key = std::tuple(d.repeat_u, d.repeat_v, d.linear, d.mip_linear, d.anisotropy);
    auto it = s.samplers.find(key);
    if (it == s.samplers.end()) {
        gl::Sampler sampler = gl::make_sampler();
        const GLuint name = sampler.name();
        // A sampler can't know how many levels its texture has, so the mip filters are chosen
        // regardless. A one-level image still works, since `apply_sampler` limits it to level 0.
        glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, min_filter(d, true));
        glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, d.linear ? GL_LINEAR : GL_NEAREST);
        glSamplerParameteri(name, GL_TEXTURE_WRAP_S, d.repeat_u ? GL_REPEAT : GL_CLAMP_TO_EDGE);
        glSamplerParameteri(name, GL_TEXTURE_WRAP_T, d.repeat_v ? GL_REPEAT : GL_CLAMP_TO_EDGE);
        if (has_anisotropy()) {
            glSamplerParameterf(name, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                                std::clamp(d.anisotropy, 1.0f, s.max_anisotropy));
        }
        it = s.samplers.emplace(key, std::move(sampler)).first;
    }
    return it->second.name();
}

// Creation comes before the writes, so a buffer added and written since the last call already
// exists when its bytes arrive.
void prepare_storage(Renderer::State& s) {
    for (auto& [id, buffer] : s.storage) {
        if (!buffer.buffer) {
            // Starting from zeros gives shaders defined contents in the parts no write has
            // covered.
            std::vector<std::byte> zeros(buffer.bytes);
            buffer.buffer = gl::make_buffer(buffer.bytes, zeros.data());
        }
    }
    for (const PendingWrite& w : s.writes) {
        const auto it = s.storage.find(w.buffer.value);
        // A write that doesn't fit whole is dropped, not trimmed: at offset 48 of a 64-byte
        // buffer, 16 bytes pass and 20 don't. The offset is tested before the subtraction, which
        // would otherwise wrap around, and no sum is formed that could overflow.
        if (it == s.storage.end() || w.bytes.empty() || w.offset > it->second.bytes ||
            w.bytes.size() > it->second.bytes - w.offset) {
            continue;
        }
        glNamedBufferSubData(it->second.buffer.name(), static_cast<GLintptr>(w.offset),
                             static_cast<GLsizeiptr>(w.bytes.size()), w.bytes.data());
    }
    // Dropped writes go too, so a write to an unknown buffer isn't tried again next time.
    s.writes.clear();
}

}  // namespace render::detail

MeshId Renderer::add_mesh(const MeshData& mesh) {
    struct Vertex {
        glm::vec3 position;
        glm::vec3 normal;
        glm::vec2 uv0;
        glm::vec2 uv1;
    };
    // Positions decide the vertex count. Shorter attribute arrays are filled up with zeros, and
    // entries beyond the positions are ignored.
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
    // With glm's packed vectors the offsets are 0, 12, 24 and 32 in a 40-byte vertex. The array
    // index is also the attribute location, so the order has to match the vertex shaders' inputs.
    const GLuint offsets[4] = {offsetof(Vertex, position), offsetof(Vertex, normal),
                               offsetof(Vertex, uv0), offsetof(Vertex, uv1)};
    const GLint sizes[4] = {3, 3, 2, 2};
    for (GLuint a = 0; a < 4; ++a) {
        glEnableVertexArrayAttrib(vao, a);
        glVertexArrayAttribFormat(vao, a, sizes[a], GL_FLOAT, GL_FALSE, offsets[a]);
        glVertexArrayAttribBinding(vao, a, 0);
    }
    // `count` holds indices for an indexed mesh and vertices otherwise, so `mesh_index_count`
    // returns the vertex count for a mesh without indices.
    if (!mesh.indices.empty()) {
        g.indices =
            gl::make_buffer(mesh.indices.size() * sizeof(std::uint32_t), mesh.indices.data());
        glVertexArrayElementBuffer(vao, g.indices.name());
        g.indexed = true;
        g.count = static_cast<GLsizei>(mesh.indices.size());
    } else {
        g.count = static_cast<GLsizei>(mesh.positions.size());
    }
    switch (mesh.topology) {
        case Topology::triangle_list:
            g.mode = GL_TRIANGLES;
            break;
        case Topology::line_list:
            g.mode = GL_LINES;
            break;
        case Topology::point_list:
            g.mode = GL_POINTS;
            break;
    }
    g.bounds = mesh::bounds(mesh);
    // Meshes, images and storage buffers draw from one counter, which starts at 1 and isn't wound
    // back on removal.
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

std::uint32_t Renderer::mesh_index_count(MeshId id) const {
    const auto it = state_->meshes.find(id.value);
    return it == state_->meshes.end() ? 0 : static_cast<std::uint32_t>(it->second.count);
}

ImageId Renderer::add_image(const ImageData& image) {
    // The exact size match keeps `upload_levels` within the data. A refused image uses up no id
    // and gets a default `ImageId`.
    if (image.width == 0 || image.height == 0 || image.levels == 0 ||
        image.data.size() != material::expected_bytes(image)) {
        return {};
    }
    const std::uint32_t id = state_->next_id++;
    state_->images.emplace(id, make_image(image, state_->max_anisotropy));
    return ImageId{id};
}

// The id stays valid either way. Data of the same shape is written into the existing texture; a
// different shape replaces it, and its GL name with it, so names shouldn't be held across an
// update. Refused data leaves the old image as it was.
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
        // The sampler isn't part of the shape comparison, so it is applied again in case it
        // changed.
        apply_sampler(g.texture.name(), image.sampler, g.levels, state_->max_anisotropy);
    } else {
        g = make_image(image, state_->max_anisotropy);
    }
    return true;
}

void Renderer::remove_image(ImageId id) {
    state_->images.erase(id.value);
}

// Makes no GL call: only the size is recorded, and `prepare_storage` creates the buffer.
BufferId Renderer::add_storage_buffer(std::size_t bytes) {
    const std::uint32_t id = state_->next_id++;
    state_->storage.emplace(id, GpuStorage{bytes, gl::Buffer()});
    return BufferId{id};
}

void Renderer::remove_storage_buffer(BufferId id) {
    state_->storage.erase(id.value);
}

// The write is queued unchecked, and `prepare_storage` tests its target and range later. Writes
// are applied in the order queued, so where two overlap the later one wins.
void Renderer::write_storage(BufferId id, std::uint64_t offset, std::vector<std::byte> bytes) {
    state_->writes.push_back({id, offset, std::move(bytes)});
}

bool Renderer::has_storage_buffer(BufferId id) const {
    return state_->storage.contains(id.value);
}

// The zero start and the clamp keep a failed or negative answer from turning into a huge unsigned
// number.
std::uint64_t Renderer::max_storage_binding() const {
    GLint64 bytes = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &bytes);
    return static_cast<std::uint64_t>(std::max<GLint64>(bytes, 0));
}

}  // namespace engine
