#pragma once
// Assets: typed stores addressed by handles, the files embedded in the binary at build time, the
// asset folder, and glTF binary scenes loaded into stores and spawned as entity hierarchies.
//
// A store never hands out pointers that outlive a frame; modules keep `Handle<T>` values and look
// them up. Stores record what was added, changed and removed, so the renderer can upload only
// what moved.
//
// Embedded files are registered under "embedded://zarvo/" followed by their path relative to the
// folder of the CMakeLists.txt that embedded them (see `zarvo_embed` in engine/CMakeLists.txt).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "engine/embedded.hpp"
#include "engine/hierarchy.hpp"
#include "engine/world.hpp"

namespace engine {

class App;

// ---- handles and stores ----

// Names one asset of type T. The generation tells a live slot from a removed asset's.
template <typename T>
struct Handle {
    std::uint32_t index = UINT32_MAX;
    std::uint32_t generation = 0;

    [[nodiscard]] bool is_set() const { return index != UINT32_MAX; }
    friend bool operator==(const Handle&, const Handle&) = default;
    friend auto operator<=>(const Handle&, const Handle&) = default;
};

enum class AssetChange : std::uint8_t { added, modified, removed };

template <typename T>
struct AssetEvent {
    AssetChange change;
    Handle<T> handle;
};

template <typename T>
class Assets {
  public:
    Handle<T> add(T value) {
        const Handle<T> h = reserve();
        set(h, std::move(value));
        return h;
    }
    // A handle whose asset comes later (or never, when its load fails).
    Handle<T> reserve() {
        std::uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            index = static_cast<std::uint32_t>(slots_.size());
            slots_.emplace_back();
        }
        slots_[index].live = true;
        return Handle<T>{index, slots_[index].generation};
    }
    // Fills a reserved handle, or replaces the asset it names.
    void set(Handle<T> h, T value) {
        Slot* s = slot(h);
        if (!s)
            return;
        const bool had = s->value.has_value();
        s->value = std::move(value);
        s->error.clear();
        events_.push_back({had ? AssetChange::modified : AssetChange::added, h});
    }
    void fail(Handle<T> h, std::string error) {
        if (Slot* s = slot(h))
            s->error = std::move(error);
    }
    [[nodiscard]] const T* get(Handle<T> h) const {
        const Slot* s = const_cast<Assets*>(this)->slot(h);
        return s && s->value ? &*s->value : nullptr;
    }
    // Counts as a change of the asset.
    [[nodiscard]] T* get_mut(Handle<T> h) {
        Slot* s = slot(h);
        if (!s || !s->value)
            return nullptr;
        events_.push_back({AssetChange::modified, h});
        return &*s->value;
    }
    // A change no reader needs to hear about (the renderer emptying the arrays of a mesh it
    // has uploaded, which must not read as a new mesh).
    [[nodiscard]] T* get_mut_unlogged(Handle<T> h) {
        Slot* s = slot(h);
        return s && s->value ? &*s->value : nullptr;
    }
    [[nodiscard]] bool contains(Handle<T> h) const { return get(h) != nullptr; }
    // Why a reserved asset never arrived; empty while it is pending or when it loaded.
    [[nodiscard]] std::string_view error(Handle<T> h) const {
        const Slot* s = const_cast<Assets*>(this)->slot(h);
        return s ? std::string_view(s->error) : std::string_view("no such asset");
    }
    bool remove(Handle<T> h) {
        Slot* s = slot(h);
        if (!s)
            return false;
        const bool had = s->value.has_value();
        s->value.reset();
        s->error.clear();
        s->live = false;
        ++s->generation;
        free_.push_back(h.index);
        if (had)
            events_.push_back({AssetChange::removed, h});
        return true;
    }
    [[nodiscard]] std::size_t size() const {
        std::size_t n = 0;
        for (const Slot& s : slots_)
            n += s.value ? 1 : 0;
        return n;
    }
    // The changes since the last call, in order.
    [[nodiscard]] std::vector<AssetEvent<T>> take_events() {
        unread_before_ = 0;
        return std::exchange(events_, {});
    }
    // Drops the changes that were already waiting at the previous call and that nobody took
    // since: a store whose changes no system reads (scenes, say) must not grow for the whole
    // run. Called once a frame, so a reader in any stage sees every change once.
    void drop_unread_events() {
        events_.erase(events_.begin(),
                      events_.begin() + static_cast<std::ptrdiff_t>(unread_before_));
        unread_before_ = events_.size();
    }
    [[nodiscard]] std::size_t pending_events() const { return events_.size(); }

  private:
    struct Slot {
        std::optional<T> value;
        std::string error;
        std::uint32_t generation = 0;
        bool live = false;
    };
    Slot* slot(Handle<T> h) {
        if (h.index >= slots_.size())
            return nullptr;
        Slot& s = slots_[h.index];
        return s.live && s.generation == h.generation ? &s : nullptr;
    }

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::vector<AssetEvent<T>> events_;
    std::size_t unread_before_ = 0;  // how many of events_ were there at the last drop
};

// ---- asset contents the loaders produce ----

enum class ImageFormat : std::uint8_t { rgba8_srgb, rgba8_unorm, r8_unorm, rgba16_float };

// How an image is sampled. The renderer lowers `anisotropy` to 1 on a driver where anisotropic
// filtering stalls (see render.hpp).
struct SamplerDesc {
    bool repeat_u = false;
    bool repeat_v = false;
    bool linear = true;      // magnification and minification
    bool mip_linear = true;  // between mip levels
    float anisotropy = 1.0f;
};

// Pixels, top row first; `mips[0]` is the full size, each further level half the one before.
// A cube image holds its six faces (+x, −x, +y, −y, +z, −z) one after another in every level.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ImageFormat format = ImageFormat::rgba8_srgb;
    std::vector<std::vector<std::uint8_t>> mips;
    bool cube = false;
    SamplerDesc sampler{true, true, true, true, 16.0f};
};

enum class Topology : std::uint8_t { triangle_list, line_list, point_list };

using Indices16 = std::vector<std::uint16_t>;
using Indices32 = std::vector<std::uint32_t>;

// Vertex attributes as separate arrays of equal length (the ones a mesh lacks are empty).
struct Mesh {
    Topology topology = Topology::triangle_list;
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> uvs;
    std::vector<glm::vec2> uvs1;    // the second texture-coordinate set, read by custom shaders
    std::vector<glm::vec4> colors;  // linear RGBA
    std::variant<std::monostate, Indices16, Indices32> indices;
    // False: the renderer empties the arrays once it has uploaded them (its own copy of the
    // bounds and index count stays; see `render_app::index_count`).
    bool keep_on_cpu = true;

    // Indices drawn: the index list's length, or the vertex count without one.
    [[nodiscard]] std::size_t index_count() const;
};

enum class AlphaMode : std::uint8_t { opaque, mask, blend };
enum class FaceCull : std::uint8_t { none, back, front };

// A metallic-roughness surface; colours are linear.
struct StandardMaterial {
    glm::vec4 base_color{1.0f};
    std::optional<Handle<Image>> base_color_texture;
    // Linear rgb; the fourth value is not used (the emissive colour is never exposed, so a glow
    // keeps its brightness at any exposure).
    glm::vec4 emissive{0.0f, 0.0f, 0.0f, 1.0f};
    std::optional<Handle<Image>> emissive_texture;
    float metallic = 0.0f;
    float perceptual_roughness = 0.5f;
    float reflectance = 0.5f;
    // A second, colourless specular lobe over the base (lacquer, glass over paint): its
    // strength 0..1 and roughness.
    float clearcoat = 0.0f;
    float clearcoat_perceptual_roughness = 0.5f;
    bool unlit = false;
    bool fog = true;  // false: distance fog leaves the surface alone
    bool double_sided = false;
    FaceCull cull = FaceCull::back;
    AlphaMode alpha_mode = AlphaMode::opaque;
    float alpha_cutoff = 0.5f;
    glm::mat3 uv_transform{1.0f};  // applied to the first texture coordinates
};

// A standard material whose fragment stage is replaced by `fragment_path` (which includes
// "embedded://engine/standard_material.glsl" to reuse the standard steps), with `uniform` bound
// as block 3.
struct ExtendedMaterial {
    StandardMaterial base;
    std::string fragment_path;
    std::vector<std::byte> uniform;
};

// A byte buffer on the GPU that shaders read as a storage buffer, zero-filled when made. Its
// contents are written by range through `StorageWrites`; the CPU keeps no copy.
struct StorageBuffer {
    std::size_t bytes = 0;
};

// A material with its own shaders (see the renderer's `CustomMaterial` for the bindings):
// a uniform block, a read-only storage buffer, and a texture sampled with `sampler` when it is
// given (else with the image's own).
struct ShaderMaterial {
    std::string vertex_path = "embedded://engine/mesh.vert";
    std::string fragment_path;
    std::vector<std::byte> uniform;
    std::optional<Handle<StorageBuffer>> storage;
    std::optional<Handle<Image>> texture;
    std::optional<SamplerDesc> sampler;
    AlphaMode alpha_mode = AlphaMode::opaque;
    FaceCull cull = FaceCull::back;
};

// Byte-range writes into storage buffers, queued during the frame by any system and handed to
// the GPU by the renderer after it has made the frame's new buffers, in queue order. A write
// for a buffer that no longer exists, or that runs past its end, is skipped.
struct StorageWrite {
    Handle<StorageBuffer> buffer;
    std::uint64_t offset = 0;
    std::vector<std::byte> bytes;
};

struct StorageWrites {
    std::vector<StorageWrite> writes;
};

// One node of a loaded scene; a node with several mesh parts spawns one child per part.
struct SceneNode {
    struct Part {
        Handle<Mesh> mesh;
        std::optional<Handle<StandardMaterial>> material;
    };
    std::string name;
    Transform transform;
    std::vector<Part> parts;
    std::vector<std::size_t> children;  // indexes into Scene::nodes
};

struct Scene {
    std::vector<SceneNode> nodes;
    std::vector<std::size_t> roots;
};

// ---- components ----

struct MeshRef {
    Handle<Mesh> handle;
};

// An entity with a mesh draws with one of these; swapping materials is swapping the component.
// With more than one, the custom one wins, then the extended one.
struct MaterialRef {
    Handle<StandardMaterial> handle;
};

struct ExtendedMaterialRef {
    Handle<ExtendedMaterial> handle;
};

struct ShaderMaterialRef {
    Handle<ShaderMaterial> handle;
};

// Put on an entity to have the scene's nodes spawned under it once the scene is loaded.
struct SceneRoot {
    Handle<Scene> handle;
};

// Marks a `SceneRoot` whose nodes have been spawned.
struct SceneSpawned {};

// ---- embedded files and the asset folder ----

inline constexpr std::string_view embedded_prefix = "embedded://zarvo/";

struct EmbeddedAssets {
    std::map<std::string, std::span<const std::uint8_t>, std::less<>> files;  // by full path
};

// Where non-embedded paths are read from, and what was loaded by which path.
struct AssetServer {
    std::filesystem::path root;
    std::map<std::string, Handle<Scene>, std::less<>> scenes;
};

// A loader's answer: the value, or why there is none.
template <typename T>
struct Loaded {
    std::optional<T> value;
    std::string error;
};

namespace assets {

inline constexpr const char* spawn_scenes_name = "assets::spawn_scenes";

inline constexpr const char* drop_unread_changes_name = "assets::drop_unread_changes";

// Inserts the stores, the embedded registry and the server with `root`, and registers the scene
// spawning in post-update, before transform propagation.
void install(App& app, std::filesystem::path root);

namespace detail {
World& world_of(App& app);
void add_upkeep(App& app, void (*drop)(World&));
}  // namespace detail

// Inserts `Assets<T>` when absent and drops its unread changes once a frame (first stage), so
// a store whose changes nobody takes stays flat over a long run. Every store the engine makes
// goes through here.
template <typename T>
Assets<T>& install_store(App& app) {
    Assets<T>& store = detail::world_of(app).insert_resource_if_absent(Assets<T>{});
    detail::add_upkeep(app, [](World& world) {
        if (auto* s = world.try_resource_mut<Assets<T>>())
            s->drop_unread_events();
    });
    return store;
}

// Registers files under embedded_prefix + their path; a later file replaces an earlier one.
void embed(EmbeddedAssets& registry, std::span<const EmbeddedFile> files);
void embed(World& world, std::span<const EmbeddedFile> files);

// The bytes at `path`: an "embedded://" path from the registry, any other from the asset folder.
[[nodiscard]] Loaded<std::vector<std::uint8_t>> read(const World& world, std::string_view path);

// Parses a glTF binary (.glb) into the stores: meshes keep their CPU arrays, materials map onto
// `StandardMaterial`, images onto RGBA8 `Image`s. `scene` picks the glTF scene (none: the file's
// default scene).
[[nodiscard]] Loaded<Scene> parse_glb(World& world, std::span<const std::uint8_t> bytes,
                                      std::optional<std::size_t> scene);

// Loads "path#SceneN" (or "path", the default scene) once; later calls give the same handle.
// A failed load leaves the handle empty, with the reason in the store and on the error stream.
Handle<Scene> load_scene(World& world, std::string_view path_with_label);

// Spawns the nodes of each loaded `SceneRoot` scene as descendants of its entity.
void spawn_scenes(World& world);
// The same for one entity now; false when the scene is not loaded.
bool spawn_scene(World& world, Entity root, const Scene& scene);

}  // namespace assets

}  // namespace engine
