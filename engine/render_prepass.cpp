// A frame's preparation (view block, lights, culling, one upload of every draw's uniforms) and
// the G-buffer pass that the opaque items and instanced draws fill.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/render.hpp"
#include "engine/render_state.hpp"

namespace engine::render::detail {

namespace {

constexpr const char* mesh_vertex = "embedded://engine/mesh.vert";
constexpr const char* standard_fragment = "embedded://engine/standard.frag";

// Block 0 of every pass; std140, mirrored in view.glsl.
struct ViewBlock {
    glm::mat4 clip_from_world;
    glm::mat4 world_from_clip;
    // Equals clip_from_world except under TAA, where clip_from_world also carries the frame's
    // sub-pixel jitter.
    glm::mat4 unjittered_clip_from_world;
    glm::mat4 prev_clip_from_world;
    // The w component carries the exposure scale, not a coordinate.
    glm::vec4 camera_position;
    glm::vec4 viewport;
    glm::vec4 fog_colour;
    // x is fog density and y its directional exponent, both 0 without fog; z is the wrapped frame
    // number and w the near distance, which upload_view sets with or without fog.
    glm::vec4 fog_params;
    glm::vec4 ambient;
    // Intensity, mip level count, then a flag that is 1 only when the environment's image is found
    // and is a cube; all zero otherwise.
    glm::vec4 environment;
    glm::vec4 jitter;
    // Directional count, then point count. The light buffer holds its records in the same order,
    // so the first point light sits at index x.
    glm::ivec4 light_counts;
    glm::vec4 sampling;
};
// Matrices and four-component vectors have no padding under std140, so 400 bytes here match the
// shader's layout. A lone float or vec3 member would bring alignment rules that C++ does not
// follow.
static_assert(sizeof(ViewBlock) == 4 * 64 + 9 * 16);

// Block 1, mirrored in draw.glsl.
struct DrawBlock {
    glm::mat4 world_from_local;
    glm::mat4 prev_world_from_local;
    // A full mat4 although only 3x3 is used: std140 pads each mat3 column to 16 bytes, which
    // glm::mat3 does not.
    glm::mat4 normal_from_local;
    glm::vec4 base_colour;
    glm::vec4 emissive;
    // Roughness, metallic, reflectance and alpha cutoff, in that order.
    glm::vec4 pbr;
    glm::vec4 uv_row0;
    glm::vec4 uv_row1;
    glm::ivec4 flags;
    glm::vec4 clearcoat;
};
static_assert(sizeof(DrawBlock) == 3 * 64 + 7 * 16);

// One element of the light storage buffer, shared by both kinds of light. A directional light
// leaves position and range zero and fills the direction; a point light leaves the direction zero
// and puts its radius in the last w.
struct LightRecord {
    glm::vec4 position_range;
    glm::vec4 colour_intensity;
    glm::vec4 direction_radius;
};

// Bits of DrawBlock::flags.x, so each needs its own power of two and the shaders must test the
// same values. A masked material with fog and a base texture gets 1 + 8 + 32 = 41.
constexpr int material_base_texture = 1;
constexpr int material_emissive_texture = 2;
constexpr int material_unlit = 4;
constexpr int material_fog = 8;
constexpr int material_blend = 16;
constexpr int material_mask = 32;

constexpr float pi = 3.14159265358979f;

// Rounds up by integer division, so the alignment must not be 0 but need not be a power of two:
// 304 at 256 gives 559 / 256 = 2, hence 512.
std::size_t align_up(std::size_t value, std::size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Returns 0 both for an absent id and for an id without a GPU image; callers that want the white
// fallback test the optional first.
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
    // An item with no previous transform counts as unmoved, so its motion comes from the camera
    // alone.
    b.prev_world_from_local = item.previous_transform.value_or(item.transform);
    // The inverse transpose keeps normals perpendicular to surfaces under uneven scale: scaling x
    // by 2 scales a normal's x by 0.5. Taking the mat3 first drops the translation.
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
        b.clearcoat = {std::clamp(m->clearcoat, 0.0f, 1.0f), m->clearcoat_perceptual_roughness,
                       0.0f, 0.0f};
    } else {
        // Custom materials get a white base colour and an identity UV transform; their remaining
        // fields, flags included, stay zero from the initialisation above.
        b.base_colour = glm::vec4(1.0f);
        b.uv_row0 = {1, 0, 0, 0};
        b.uv_row1 = {0, 1, 0, 0};
    }
    return b;
}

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

// Grows to at least double, so slowly rising sizes do not reallocate every frame: capacity 1024
// asked for 1500 becomes 2048. It never shrinks. Growth replaces the buffer and loses its
// contents, so callers must ensure first, then upload everything and bind the new name.
void ensure_buffer(gl::Buffer& buffer, std::size_t& capacity, std::size_t bytes) {
    if (bytes > capacity || !buffer) {
        capacity = std::max<std::size_t>(bytes, std::max<std::size_t>(capacity * 2, 1024));
        buffer = gl::make_buffer(capacity);
    }
}

// The pointer refers into the material itself, so it lasts only as long as the item. Null means a
// standard material without an extension, which has no uniform of its own.
const std::vector<std::byte>* material_uniform(const Material& m) {
    if (const auto* standard = std::get_if<PbrMaterial>(&m)) {
        return standard->extension ? &standard->extension->uniform : nullptr;
    }
    return &std::get<CustomMaterial>(m).uniform;
}

// Appends bytes at the next aligned offset; every uniform of a frame goes up in one upload.
Range stage_bytes(std::vector<std::byte>& staging, const void* data, std::size_t size,
                  std::size_t alignment) {
    // An empty uniform takes no room in the staging bytes, and bind_range skips a range of size 0.
    if (size == 0) {
        return {};
    }
    const std::size_t offset = align_up(staging.size(), alignment);
    // The tail is padded to 16 because bind_range binds the size rounded up to 16. With 304 bytes
    // staged and alignment 256, a 20-byte uniform lands at 512, staging grows to 544, and 32 bytes
    // get bound.
    staging.resize(offset + align_up(size, 16));
    std::memcpy(staging.data() + offset, data, size);
    return {offset, size};
}

// An empty range leaves the binding point as the previous draw set it. The offset must be a
// multiple of the driver's uniform alignment, which stage_bytes takes care of.
void bind_range(GLuint binding, GLuint buffer, Range r) {
    if (r.size > 0) {
        glBindBufferRange(GL_UNIFORM_BUFFER, binding, buffer, static_cast<GLintptr>(r.offset),
                          static_cast<GLsizeiptr>(align_up(r.size, 16)));
    }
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
        // Units 0 and 1 are set for every standard item, since texture units keep their binding
        // from one draw to the next.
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
            // A storage buffer that is named but has no GPU copy drops the item for this pass
            // instead of drawing it with another item's buffer.
            if (it == s.storage.end()) {
                return false;
            }
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, it->second.buffer.name());
        }
        const GLuint texture = c.texture ? texture_of(s, c.texture) : s.white.name();
        // Only a texture that is named but not on the GPU ends here; a material that names none
        // has the white one.
        if (texture == 0) {
            return false;
        }
        glBindTextureUnit(2, texture);
        // Sampler 0 removes an earlier item's sampler object from the unit, so the texture's own
        // sampling settings apply again.
        glBindSampler(2, c.sampler ? sampler_for(s, *c.sampler) : 0);
        set_cull(c.cull);
    }
    // No program was available for this path and pass. Textures and culling may already be changed
    // by now, but the next item sets its own.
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

}  // namespace

// Masked materials count as opaque here: they discard or keep whole fragments, so they can go
// through the G-buffer.
bool blended(AlphaMode mode) {
    return mode == AlphaMode::blend;
}

// The visitor is generic, so each alternative of Material needs an alpha_mode member.
bool blended(const Material& m) {
    return blended(std::visit([](const auto& v) { return v.alpha_mode; }, m));
}

// Reads the target size for the aspect and the jitter, so the targets must already have this
// frame's size, with a height above 0.
Matrices view_matrices(const Renderer::State& s, const CameraView& camera) {
    const float aspect = static_cast<float>(s.targets.width) / static_cast<float>(s.targets.height);
    glm::mat4 projection = camera::projection(camera.perspective, aspect);
    const glm::mat4 view = glm::inverse(camera.world_from_view);
    Matrices m;
    m.unjittered = projection * view;
    if (camera.anti_alias == AntiAlias::taa) {
        // The index runs from 1 to 8 and repeats: frame 7 gives 8, frame 8 gives 1 again.
        m.jitter = camera::halton_jitter(static_cast<unsigned>(s.frame % 8 + 1));
        // Clip space is 2 units wide, so an offset in pixels becomes offset * 2 / width: 0.25 px
        // at width 1000 is 0.0005. Written into the column that multiplies view z, it is cancelled
        // by the perspective divide and shifts every depth by the same amount on screen.
        projection[2][0] += m.jitter.x * 2.0f / static_cast<float>(s.targets.width);
        projection[2][1] += m.jitter.y * 2.0f / static_cast<float>(s.targets.height);
    }
    m.clip_from_world = projection * view;
    return m;
}

namespace {
// Whether a point light can reach anything the frame shows: its light ends at its range (or at
// the shortest range the fall-off allows), so a sphere wholly outside the view lights nothing
// on screen. Every pass reads the list for every fragment (the blended ones too, where a
// software rasteriser runs the whole loop for each), so the others are left out.
bool may_light_view(const Frustum& f, const PointLight& p) {
    const float reach = std::max(p.range, 0.01f);
    // Comparisons with NaN are false and infinities give no useful distance, so such a light is
    // kept rather than judged.
    if (!std::isfinite(reach) || !std::isfinite(p.position.x) || !std::isfinite(p.position.y) ||
        !std::isfinite(p.position.z)) {
        return true;
    }
    for (const glm::vec4& plane : f.planes) {
        const glm::vec3 n(plane);
        // The reach is scaled by the normal's length, so planes need not be normalised: with
        // length 2 and range 5 the light goes once the sum is below -10. One plane suffices to
        // reject; a sphere outside near a corner may still pass, which costs time but no
        // correctness.
        if (glm::dot(n, p.position) + plane.w < -reach * glm::length(n)) {
            return false;
        }
    }
    return true;
}
}  // namespace

// Fills and binds what the passes share: the view block (uniform binding 0), the lights (storage
// binding 0) and the environment cube (unit 3). Later code must leave those slots alone, which is
// why per-draw blocks and buffers start at 1.
void upload_view(Renderer::State& s, const RenderScene& scene, const Matrices& m) {
    const CameraView& c = scene.camera;
    ViewBlock v{};
    v.clip_from_world = m.clip_from_world;
    v.world_from_clip = glm::inverse(m.clip_from_world);
    v.unjittered_clip_from_world = m.unjittered;
    // With no earlier frame the current unjittered matrix stands in, so still objects show no
    // motion.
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
    // Wrapping keeps the number small enough for a float to hold it exactly, however long the app
    // runs.
    v.fog_params.z = static_cast<float>(s.frame % 65536);
    v.fog_params.w = c.perspective.near;
    v.ambient = glm::vec4(scene.ambient.colour * scene.ambient.brightness, 0.0f);
    if (scene.environment) {
        const auto it = s.images.find(scene.environment->cube.value);
        // An image that is not a cube leaves the block's environment at zero, and the texture
        // choice at the end then falls back to the black cube.
        if (it != s.images.end() && it->second.cube) {
            v.environment = {scene.environment->intensity, static_cast<float>(it->second.levels),
                             1.0f, 0.0f};
        }
    }
    v.jitter = glm::vec4(m.jitter, 0.0f, 0.0f);
    // The jittered view: the one the frame's pixels are drawn with.
    const Frustum frustum = camera::frustum(m.clip_from_world);
    std::vector<const PointLight*> points;
    for (const PointLight& p : scene.point_lights) {
        if (may_light_view(frustum, p)) {
            points.push_back(&p);
        }
    }
    v.light_counts = {static_cast<int>(scene.directional_lights.size()),
                      static_cast<int>(points.size()), 0, 0};
    // TAA needs motion vectors to find last frame's pixels, so it turns them on even when the
    // camera does not ask for them.
    const bool motion = c.motion_vector_prepass || c.anti_alias == AntiAlias::taa;
    v.sampling = {c.mip_bias ? c.mip_bias->levels : 0.0f, motion ? 1.0f : 0.0f, 0.0f, 0.0f};
    if (!s.view_buffer) {
        s.view_buffer = gl::make_buffer(sizeof(ViewBlock));
    }
    glNamedBufferSubData(s.view_buffer.name(), 0, sizeof v, &v);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, s.view_buffer.name());

    // Directional lights go first and point lights second, matching light_counts. Only point
    // lights that passed the view test are written, so the count and the records agree.
    std::vector<LightRecord> lights;
    for (const DirectionalLight& d : scene.directional_lights) {
        lights.push_back({glm::vec4(0.0f), glm::vec4(d.colour * d.illuminance, 0.0f),
                          glm::vec4(glm::normalize(d.direction), 0.0f)});
    }
    for (const PointLight* p : points) {
        // Lumens spread over the whole sphere give the intensity in candela.
        lights.push_back({glm::vec4(p->position, p->range),
                          glm::vec4(p->colour * (p->intensity / (4.0f * pi)), 0.0f),
                          glm::vec4(0.0f, 0.0f, 0.0f, p->radius)});
    }
    // Room for one record even without lights, so there is always a buffer to bind; the counts of
    // 0 tell the shaders not to read it.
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

// Stages every block in CPU memory first and uploads once at the end, recording offsets as it
// goes. The result keeps pointers into scene.items, so the scene must stay alive and unchanged
// until the passes have drawn it.
Prepared cull_and_upload(Renderer::State& s, const RenderScene& scene, const Matrices& m) {
    // The unjittered view is used so that the sub-pixel jitter does not make items at the edge
    // come and go between frames.
    const Frustum frustum = camera::frustum(m.unjittered);
    const auto alignment = static_cast<std::size_t>(s.uniform_alignment);
    Prepared prepared;
    std::vector<Visible>& visible = prepared.visible;
    std::vector<std::byte> blocks;
    const glm::vec3 eye(scene.camera.world_from_view[3]);
    for (const DrawItem& item : scene.items) {
        const auto it = s.meshes.find(item.mesh.value);
        // An item whose mesh is not on the GPU is dropped silently and counts neither as culled
        // nor as drawn.
        if (it == s.meshes.end()) {
            continue;
        }
        const Aabb box = item.bounds.value_or(it->second.bounds);
        if (!item.no_frustum_culling && !camera::may_see(frustum, box, item.transform)) {
            ++s.stats.culled;
            continue;
        }
        const DrawBlock block = draw_block(item);
        // The offset is kept, not a pointer, because later appends may reallocate the staging
        // vector.
        const std::size_t offset = stage_bytes(blocks, &block, sizeof block, alignment).offset;
        Range uniform;
        if (const std::vector<std::byte>* bytes = material_uniform(item.material)) {
            uniform = stage_bytes(blocks, bytes->data(), bytes->size(), alignment);
        }
        // The distance is measured to the middle of the culling box, not to the item's origin,
        // which can lie far from the geometry.
        const glm::vec3 centre(item.transform * glm::vec4((box.min + box.max) * 0.5f, 1.0f));
        visible.push_back({&item, offset, uniform, glm::length(centre - eye)});
    }
    // Every instanced draw gets an entry, even an empty one or one that will be skipped, because
    // draw_instanced looks ranges up by the draw's index in the scene.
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
    // Counts items that passed culling; instanced draws are not in it, and bind_item may still
    // refuse some of these.
    s.stats.drawn = static_cast<std::uint32_t>(visible.size());
    return prepared;
}

void draw_items(Renderer::State& s, const std::vector<Visible>& items, Pass pass) {
    for (const Visible& v : items) {
        if (bind_item(s, v, pass)) {
            // The lookup succeeds because cull_and_upload kept only items whose mesh was present;
            // meshes must not be removed between the two.
            draw_mesh(s.meshes.at(v.item->mesh.value), 1);
        }
    }
}

namespace {
// Turns a primitive count back into instances: 36 indices as triangles make 12 primitives. The
// floor of 1 keeps collect_counts from dividing by zero for a tiny or empty mesh.
std::uint64_t primitives_per_instance(const GpuMesh& mesh) {
    const auto count = static_cast<std::uint64_t>(mesh.count);
    switch (mesh.mode) {
        case GL_TRIANGLES:
            return std::max<std::uint64_t>(count / 3, 1);
        case GL_LINES:
            return std::max<std::uint64_t>(count / 2, 1);
        default:
            return std::max<std::uint64_t>(count, 1);
    }
}
}  // namespace

void collect_counts(Renderer::State& s) {
    constexpr int give_up_after = 16;  // frames
    std::vector<PendingCount> still;
    for (PendingCount& p : s.pending_counts) {
        GLint ready = 0;
        // Availability is asked first because reading an unfinished result would make the CPU wait
        // for the GPU.
        glGetQueryObjectiv(p.query.name(), GL_QUERY_RESULT_AVAILABLE, &ready);
        if (ready != 0) {
            GLuint64 primitives = 0;
            glGetQueryObjectui64v(p.query.name(), GL_QUERY_RESULT, &primitives);
            // 1200 primitives at 12 per instance file 100 instances. Entries are visited in
            // submission order, so for a repeated label the later draw's count stays.
            s.drawn_instances[p.label] = primitives / p.primitives_per_instance;
        }
        // The age rises only while the result is not ready, so the 17th fruitless poll gives up.
        // Either way the query object returns to the pool for reuse.
        if (ready != 0 || ++p.age > give_up_after) {
            s.spare_count_queries.push_back(std::move(p.query));
        } else {
            still.push_back(std::move(p));
        }
    }
    s.pending_counts = std::move(still);
}

void draw_instanced(Renderer::State& s, const RenderScene& scene,
                    const std::vector<Range>& uniforms, Pass pass) {
    const bool opaque_pass = pass == Pass::deferred;
    for (std::size_t index = 0; index < scene.instanced.size(); ++index) {
        const InstancedDraw& d = scene.instanced[index];
        // Skips when both are true or both false: blended draws stay out of the deferred pass, and
        // all others stay out of the remaining passes.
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
        // Storage slots start at 1 because slot 0 holds the lights. One missing buffer cancels the
        // whole draw.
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
        if (d.label.empty()) {
            draw_mesh(mesh->second, static_cast<GLsizei>(d.instances));
            continue;
        }
        PendingCount pending{d.label, gl::Query(), primitives_per_instance(mesh->second), 0};
        if (!s.spare_count_queries.empty()) {
            pending.query = std::move(s.spare_count_queries.back());
            s.spare_count_queries.pop_back();
        } else {
            pending.query = gl::make_query(GL_PRIMITIVES_GENERATED);
        }
        // GL allows one active query per target, so begin and end enclose just this draw. The
        // result is picked up later by collect_counts.
        glBeginQuery(GL_PRIMITIVES_GENERATED, pending.query.name());
        draw_mesh(mesh->second, static_cast<GLsizei>(d.instances));
        glEndQuery(GL_PRIMITIVES_GENERATED);
        s.pending_counts.push_back(std::move(pending));
    }
}

void geometry_pass(Renderer::State& s, const RenderScene& scene, const Prepared& prepared,
                   const std::vector<Visible>& opaque) {
    glBindFramebuffer(GL_FRAMEBUFFER, s.targets.gbuffer_framebuffer.name());
    glViewport(0, 0, static_cast<GLsizei>(s.targets.width), static_cast<GLsizei>(s.targets.height));
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    // Depth writes must be on before the clear, since the depth mask also blocks glClearBufferfv.
    glDepthMask(GL_TRUE);
    // Depth is reversed: nearer is greater and the far end is 0, so the clear value below and this
    // comparison must change together.
    glDepthFunc(GL_GREATER);
    const float zero[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        glClearBufferfv(GL_COLOR, i, zero);
    }
    const float far_depth = 0.0f;
    glClearBufferfv(GL_DEPTH, 0, &far_depth);
    draw_items(s, opaque, Pass::deferred);
    draw_instanced(s, scene, prepared.instanced_uniforms, Pass::deferred);
    // The last draw leaves its own cull mode behind; turning culling off keeps it from affecting
    // passes that do not set one, such as the full-screen lighting.
    glDisable(GL_CULL_FACE);
}

}  // namespace engine::render::detail
