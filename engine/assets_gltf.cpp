// glTF binary scenes into the asset stores. The file is outside input: every accessor is
// checked against its buffer before a byte is read, and node graphs that loop are refused.

#include <tiny_gltf.h>

#include <cstring>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <map>

#include "engine/assets.hpp"

namespace engine {

namespace assets {

namespace {

// Turns the bytes of a binary glTF into a Scene of flat nodes, with meshes, materials and images
// added to the world's asset stores. parse_glb lets tinygltf decode the container, picks a scene
// and hands each root to Loader::node, which recurses through the children and pulls in
// primitives, materials and textures as it meets them. Vertex and index data pass through locate,
// which yields a checked Span, before read_floats or read_ints copies them out. Geometry and graph
// failures write a message to Loader::error and unwind as nullopt, ending the load, while an
// unusable texture just leaves its slot empty.
constexpr int gl_unsigned_byte = 5121;
constexpr int gl_unsigned_short = 5123;
constexpr int gl_unsigned_int = 5125;
constexpr int gl_float = 5126;

// Where an accessor's elements lie in its buffer, once checked.
struct Span {
    // Points into the model's own buffer, so a Span must not outlive the tinygltf::Model it came
    // from.
    const std::uint8_t* first = nullptr;
    std::size_t stride = 0;
    std::size_t count = 0;
};

// Follows accessor to buffer view to buffer, checking each index before it is used. element_size
// must be the byte size the caller will copy per element, since the bounds check covers exactly
// that much.
std::optional<Span> locate(const tinygltf::Model& m, int accessor_index, std::size_t element_size,
                           std::string& error) {
    if (accessor_index < 0 || static_cast<std::size_t>(accessor_index) >= m.accessors.size()) {
        error = "accessor out of range";
        return std::nullopt;
    }
    const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(accessor_index)];
    // A sparse accessor overrides some elements of its base data, so reading the base alone would
    // give wrong values.
    if (a.sparse.isSparse) {
        error = "sparse accessors are not supported";
        return std::nullopt;
    }
    if (a.bufferView < 0 || static_cast<std::size_t>(a.bufferView) >= m.bufferViews.size()) {
        error = "accessor without a buffer view";
        return std::nullopt;
    }
    const tinygltf::BufferView& v = m.bufferViews[static_cast<std::size_t>(a.bufferView)];
    if (v.buffer < 0 || static_cast<std::size_t>(v.buffer) >= m.buffers.size()) {
        error = "buffer view without a buffer";
        return std::nullopt;
    }
    const std::vector<unsigned char>& data = m.buffers[static_cast<std::size_t>(v.buffer)].data;
    // A byteStride of 0 means the elements are tightly packed, so the step is the element size
    // itself.
    const std::size_t stride = v.byteStride ? v.byteStride : element_size;
    const std::size_t start = v.byteOffset + a.byteOffset;
    const std::size_t view_end = v.byteOffset + v.byteLength;
    // The stride test comes first for a reason: it keeps stride above zero for the division below.
    // With start <= view_end established, view_end - start cannot wrap either.
    bool inside = stride >= element_size && view_end <= data.size() && start <= view_end;
    if (inside && a.count > 0) {
        // The last element needs only its own bytes, not a full stride: 3 elements of 12 bytes at
        // stride 16 need 2 * 16 + 12 = 44 bytes, not 48. An accessor with no elements skips this
        // test, as count - 1 would wrap.
        const std::size_t steps = a.count - 1;
        // Dividing first shows that steps * stride + element_size fits in size_t before the next
        // line computes it.
        inside = steps <= (SIZE_MAX - element_size) / stride &&
                 steps * stride + element_size <= view_end - start;
    }
    if (!inside) {
        error = "accessor outside its buffer";
        return std::nullopt;
    }
    return Span{data.data() + start, stride, a.count};
}

// Returns false in two different ways: a missing attribute or another format leaves error
// untouched, while a failed locate sets it. Callers must therefore look at error, not at the
// result, to tell optional data from broken data. Vec must be packed floats matching type, such as
// a 12-byte vec3 for TINYGLTF_TYPE_VEC3.
template <typename Vec>
bool read_floats(const tinygltf::Model& m, int accessor, int type, std::vector<Vec>& out,
                 std::string& error) {
    const tinygltf::Accessor* a =
        accessor >= 0 && static_cast<std::size_t>(accessor) < m.accessors.size()
            ? &m.accessors[static_cast<std::size_t>(accessor)]
            : nullptr;
    if (!a || a->componentType != gl_float || a->type != type)
        return false;  // another format: not read
    const auto span = locate(m, accessor, sizeof(Vec), error);
    if (!span)
        return false;
    out.resize(span->count);
    // Copied with memcpy because the source address may not be aligned for Vec, and one by one
    // because interleaved data has a stride wider than the element.
    for (std::size_t i = 0; i < span->count; ++i)
        std::memcpy(&out[i], span->first + i * span->stride, sizeof(Vec));
    return true;
}

// T must have the size that was given to locate as element_size, or the copy would leave the range
// that was checked.
template <typename T>
std::vector<T> read_ints(const Span& s) {
    std::vector<T> out(s.count);
    for (std::size_t i = 0; i < s.count; ++i)
        std::memcpy(&out[i], s.first + i * s.stride, sizeof(T));
    return out;
}

// State of one parse_glb call. The world and model are borrowed and must outlive it.
struct Loader {
    World& world;
    const tinygltf::Model& model;
    // These maps go from glTF index to the handle already added, so things shared within a file
    // are stored once. Only successes are entered.
    std::map<std::size_t, Handle<Image>> images;
    std::map<std::size_t, Handle<StandardMaterial>> materials;
    std::map<std::pair<std::size_t, std::size_t>, Handle<Mesh>> meshes;
    // Once set, the whole load is abandoned; primitive relies on it being empty on entry.
    std::string error;

    // Returns nullopt for a texture that is absent or unusable and leaves error alone, so the
    // material is still built without it.
    std::optional<Handle<Image>> image(int texture_index) {
        if (texture_index < 0 || static_cast<std::size_t>(texture_index) >= model.textures.size())
            return std::nullopt;
        const int source = model.textures[static_cast<std::size_t>(texture_index)].source;
        if (source < 0 || static_cast<std::size_t>(source) >= model.images.size())
            return std::nullopt;
        // Keyed by the source image rather than the texture, so two textures over the same image
        // share one handle.
        const auto key = static_cast<std::size_t>(source);
        if (auto it = images.find(key); it != images.end())
            return it->second;
        const tinygltf::Image& src = model.images[key];
        if (src.bits != 8 || src.component < 1 || src.component > 4 || src.width <= 0 ||
            src.height <= 0)
            return std::nullopt;
        // Widened to size_t before multiplying, so that the pixel count is not computed in int.
        const auto w = static_cast<std::size_t>(src.width),
                   h = static_cast<std::size_t>(src.height);
        const auto comp = static_cast<std::size_t>(src.component);
        if (src.image.size() < w * h * comp)
            return std::nullopt;
        // Filling with 255 makes the alpha opaque for three-component images, whose copy loop
        // never writes the fourth byte.
        std::vector<std::uint8_t> rgba(w * h * 4, 255);
        for (std::size_t p = 0; p < w * h; ++p)
            for (std::size_t c = 0; c < std::min<std::size_t>(comp, 4); ++c)
                rgba[p * 4 + c] = src.image[p * comp + c];
        if (comp == 1 || comp == 2)  // grey (and alpha): spread the grey over red, green and blue
            for (std::size_t p = 0; p < w * h; ++p) {
                // Alpha is read from the source again because the loop above put it in the green
                // byte. A pixel of grey 100 and alpha 50 is first 100, 50, 255, 255 and ends as
                // 100, 100, 100, 50.
                rgba[p * 4 + 3] = comp == 2 ? src.image[p * 2 + 1] : 255;
                rgba[p * 4 + 1] = rgba[p * 4 + 2] = rgba[p * 4];
            }
        Image img{static_cast<std::uint32_t>(w),
                  static_cast<std::uint32_t>(h),
                  ImageFormat::rgba8_srgb,
                  {std::move(rgba)}};
        const Handle<Image> handle = world.resource_mut<Assets<Image>>().add(std::move(img));
        images.emplace(key, handle);
        return handle;
    }

    // An index of -1, meaning no material, gives nullopt and is not an error; the scene part then
    // carries no material.
    std::optional<Handle<StandardMaterial>> material(int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= model.materials.size())
            return std::nullopt;
        const auto key = static_cast<std::size_t>(index);
        if (auto it = materials.find(key); it != materials.end())
            return it->second;
        const tinygltf::Material& src = model.materials[key];
        StandardMaterial mat;
        const auto& pbr = src.pbrMetallicRoughness;
        // The size checks let a short factor array pass: components it lacks keep the
        // StandardMaterial defaults.
        for (std::size_t i = 0; i < 4 && i < pbr.baseColorFactor.size(); ++i)
            mat.base_color[static_cast<int>(i)] = static_cast<float>(pbr.baseColorFactor[i]);
        for (std::size_t i = 0; i < 3 && i < src.emissiveFactor.size(); ++i)
            mat.emissive[static_cast<int>(i)] = static_cast<float>(src.emissiveFactor[i]);
        mat.metallic = static_cast<float>(pbr.metallicFactor);
        mat.perceptual_roughness = static_cast<float>(pbr.roughnessFactor);
        mat.base_color_texture = image(pbr.baseColorTexture.index);
        mat.emissive_texture = image(src.emissiveTexture.index);
        if (const auto it = src.extensions.find("KHR_materials_clearcoat");
            it != src.extensions.end() && it->second.IsObject()) {
            // A key that is absent or not a number gives the fallback, so a partly filled
            // extension object is accepted.
            const auto number = [&](const char* key, float fallback) {
                const tinygltf::Value& v = it->second.Get(key);
                return v.IsNumber() ? static_cast<float>(v.GetNumberAsDouble()) : fallback;
            };
            mat.clearcoat = number("clearcoatFactor", 0.0f);
            mat.clearcoat_perceptual_roughness = number("clearcoatRoughnessFactor", 0.0f);
        }
        mat.double_sided = src.doubleSided;
        mat.cull = src.doubleSided ? FaceCull::none : FaceCull::back;
        mat.alpha_mode = src.alphaMode == "BLEND"  ? AlphaMode::blend
                         : src.alphaMode == "MASK" ? AlphaMode::mask
                                                   : AlphaMode::opaque;
        mat.alpha_cutoff = static_cast<float>(src.alphaCutoff);
        mat.unlit = src.extensions.count("KHR_materials_unlit") > 0;
        const Handle<StandardMaterial> handle =
            world.resource_mut<Assets<StandardMaterial>>().add(mat);
        materials.emplace(key, handle);
        return handle;
    }

    // Both indices must already be in range; node guarantees that. The cache key is the pair, so
    // several nodes using one glTF mesh share the same handles.
    std::optional<Handle<Mesh>> primitive(std::size_t mesh_index, std::size_t prim_index) {
        const auto key = std::pair{mesh_index, prim_index};
        if (auto it = meshes.find(key); it != meshes.end())
            return it->second;
        const tinygltf::Primitive& p = model.meshes[mesh_index].primitives[prim_index];
        Mesh mesh;
        switch (p.mode) {
            case TINYGLTF_MODE_TRIANGLES:
                mesh.topology = Topology::triangle_list;
                break;
            case TINYGLTF_MODE_LINE:
                mesh.topology = Topology::line_list;
                break;
            case TINYGLTF_MODE_POINTS:
                mesh.topology = Topology::point_list;
                break;
            // Strips, loops and fans would need their indices rewritten as lists, so they stop the
            // load.
            default:
                error = "only triangle, line and point lists are supported";
                return std::nullopt;
        }
        // Gives -1 for an attribute the primitive lacks, which read_floats treats as nothing to
        // read.
        auto attribute = [&](const char* name) {
            const auto it = p.attributes.find(name);
            return it == p.attributes.end() ? -1 : it->second;
        };
        read_floats(model, attribute("POSITION"), TINYGLTF_TYPE_VEC3, mesh.positions, error);
        read_floats(model, attribute("NORMAL"), TINYGLTF_TYPE_VEC3, mesh.normals, error);
        read_floats(model, attribute("TEXCOORD_0"), TINYGLTF_TYPE_VEC2, mesh.uvs, error);
        read_floats(model, attribute("TEXCOORD_1"), TINYGLTF_TYPE_VEC2, mesh.uvs1, error);
        read_floats(model, attribute("COLOR_0"), TINYGLTF_TYPE_VEC4, mesh.colors, error);
        // One check serves all five reads: absent attributes leave their arrays empty, but an
        // accessor that fails locate ends the load here.
        if (!error.empty())
            return std::nullopt;
        if (p.indices >= 0) {
            if (static_cast<std::size_t>(p.indices) >= model.accessors.size()) {
                error = "index accessor out of range";
                return std::nullopt;
            }
            const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(p.indices)];
            // The 1 also covers unsupported component types, which the next check refuses before
            // size is used.
            const std::size_t size = a.componentType == gl_unsigned_int     ? 4
                                     : a.componentType == gl_unsigned_short ? 2
                                                                            : 1;
            if (a.type != TINYGLTF_TYPE_SCALAR ||
                (a.componentType != gl_unsigned_byte && a.componentType != gl_unsigned_short &&
                 a.componentType != gl_unsigned_int)) {
                error = "indices must be unsigned scalars";
                return std::nullopt;
            }
            // Runs after the type check, since size is meaningful only for the three accepted
            // component types.
            const auto span = locate(model, p.indices, size, error);
            if (!span)
                return std::nullopt;
            if (a.componentType == gl_unsigned_int) {
                mesh.indices = read_ints<std::uint32_t>(*span);
            } else if (a.componentType == gl_unsigned_short) {
                mesh.indices = read_ints<std::uint16_t>(*span);
            } else {
                // Byte indices are widened to 16 bits, so the mesh holds either 16-bit or 32-bit
                // indices.
                const auto bytes = read_ints<std::uint8_t>(*span);
                mesh.indices = Indices16(bytes.begin(), bytes.end());
            }
        }
        const Handle<Mesh> handle = world.resource_mut<Assets<Mesh>>().add(std::move(mesh));
        meshes.emplace(key, handle);
        return handle;
    }

    // A full 16-value matrix wins, and translation, rotation and scale are then ignored. Otherwise
    // each part the node leaves out keeps its Transform default.
    static Transform node_transform(const tinygltf::Node& n) {
        Transform t;
        if (n.matrix.size() == 16) {
            glm::mat4 m;
            // Both glTF and glm store matrices by column, so the values copy straight across
            // without a transpose.
            for (int i = 0; i < 16; ++i)
                glm::value_ptr(m)[i] = static_cast<float>(n.matrix[static_cast<std::size_t>(i)]);
            t.translation = glm::vec3(m[3]);
            // The length of each of the first three columns is the scale on that axis. A first
            // column of (0, 2, 0) gives scale.x = 2, and dividing it out leaves (0, 1, 0), the
            // unit column that quat_cast needs.
            t.scale = {glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])),
                       glm::length(glm::vec3(m[2]))};
            glm::mat3 r(glm::vec3(m[0]) / t.scale.x, glm::vec3(m[1]) / t.scale.y,
                        glm::vec3(m[2]) / t.scale.z);
            t.rotation = glm::quat_cast(r);
            return t;
        }
        if (n.translation.size() == 3)
            t.translation = {static_cast<float>(n.translation[0]),
                             static_cast<float>(n.translation[1]),
                             static_cast<float>(n.translation[2])};
        // The glm constructor takes w first, hence index 3 leads: the stored identity 0, 0, 0, 1
        // becomes quat(1, 0, 0, 0).
        if (n.rotation.size() == 4)  // glTF stores x, y, z, w
            t.rotation =
                glm::quat(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]),
                          static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2]));
        if (n.scale.size() == 3)
            t.scale = {static_cast<float>(n.scale[0]), static_cast<float>(n.scale[1]),
                       static_cast<float>(n.scale[2])};
        return t;
    }

    // Adds glTF node `index` and its subtree to `scene`; `on_path` catches loops.
    std::optional<std::size_t> node(int index, Scene& scene, std::vector<bool>& on_path) {
        if (index < 0 || static_cast<std::size_t>(index) >= model.nodes.size()) {
            error = "node out of range";
            return std::nullopt;
        }
        const auto i = static_cast<std::size_t>(index);
        // Flags mark only the nodes between the root and here, not all those visited. A node
        // reached through two parents is therefore no loop and is added once for each.
        if (on_path[i]) {
            error = "the node graph loops";
            return std::nullopt;
        }
        on_path[i] = true;
        const tinygltf::Node& src = model.nodes[i];
        SceneNode out;
        out.name = src.name;
        out.transform = node_transform(src);
        if (src.mesh >= 0) {
            if (static_cast<std::size_t>(src.mesh) >= model.meshes.size()) {
                error = "mesh out of range";
                return std::nullopt;
            }
            const auto mi = static_cast<std::size_t>(src.mesh);
            if (out.name.empty())
                out.name = model.meshes[mi].name;
            for (std::size_t pi = 0; pi < model.meshes[mi].primitives.size(); ++pi) {
                const auto mesh = primitive(mi, pi);
                if (!mesh)
                    return std::nullopt;
                out.parts.push_back({*mesh, material(model.meshes[mi].primitives[pi].material)});
            }
        }
        // The parent is pushed before its children, and kept as an index because their pushes can
        // reallocate scene.nodes and would leave a reference dangling. For a root with children A
        // and B, where A has child C, the order is root 0, A 1, C 2, B 3, and the root's children
        // are 1 and 3.
        const std::size_t mine = scene.nodes.size();
        scene.nodes.push_back(std::move(out));
        for (int child : src.children) {
            const auto c = node(child, scene, on_path);
            if (!c)
                return std::nullopt;
            scene.nodes[mine].children.push_back(*c);
        }
        // Cleared on the way out so that a sibling branch may use this node again. The failure
        // returns skip this, which is harmless as the load ends there.
        on_path[i] = false;
        return mine;
    }
};

}  // namespace

// Returns either a scene with an empty message or no scene and the reason.
Loaded<Scene> parse_glb(World& world, std::span<const std::uint8_t> bytes,
                        std::optional<std::size_t> scene_index) {
    // The loader fetches these stores with resource_mut, so they are put in place first; stores
    // that already exist are kept with their contents.
    world.insert_resource_if_absent(Assets<Mesh>{});
    world.insert_resource_if_absent(Assets<StandardMaterial>{});
    world.insert_resource_if_absent(Assets<Image>{});
    // The tinygltf call below takes an unsigned length, and a larger size would be cut off by the
    // cast.
    if (bytes.size() > UINT32_MAX)
        return {std::nullopt, "file too large"};
    tinygltf::TinyGLTF gltf;
    tinygltf::Model model;
    std::string err, warn;
    if (!gltf.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                   static_cast<unsigned>(bytes.size()), "")) {
        return {std::nullopt, err.empty() ? "not a glTF binary" : err};
    }
    // The caller's choice comes first, then the file's default scene, then scene 0 when the file
    // names none.
    const std::size_t which = scene_index.value_or(
        model.defaultScene >= 0 ? static_cast<std::size_t>(model.defaultScene) : 0);
    // Also catches a file with no scenes at all: which is then 0 and the message is "no scene 0".
    if (which >= model.scenes.size())
        return {std::nullopt, "no scene " + std::to_string(which)};
    // The caches start empty on each call, so parsing the same bytes twice adds a second set of
    // assets.
    Loader loader{world, model, {}, {}, {}, {}};
    Scene scene;
    // One flag per model node, shared by all the roots; each root that succeeds leaves them all
    // false again.
    std::vector<bool> on_path(model.nodes.size(), false);
    for (int root : model.scenes[which].nodes) {
        const auto r = loader.node(root, scene, on_path);
        if (!r)
            return {std::nullopt, loader.error};
        scene.roots.push_back(*r);
    }
    return {std::move(scene), {}};
}

}  // namespace assets

}  // namespace engine
