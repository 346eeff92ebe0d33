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

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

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
    [[nodiscard]] std::vector<AssetEvent<T>> take_events() { return std::exchange(events_, {}); }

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
};

// ---- asset contents the loaders produce ----

enum class ImageFormat : std::uint8_t { rgba8_srgb, rgba8_unorm, r8_unorm, rgba16_float };

// Pixels, top row first; `mips[0]` is the full size, each further level half the one before.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ImageFormat format = ImageFormat::rgba8_srgb;
    std::vector<std::vector<std::uint8_t>> mips;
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
    std::vector<glm::vec4> colors;  // linear RGBA
    std::variant<std::monostate, Indices16, Indices32> indices;
    bool keep_on_cpu = true;  // false lets the renderer drop the arrays after uploading them

    [[nodiscard]] std::size_t index_count() const;
};

enum class AlphaMode : std::uint8_t { opaque, mask, blend };
enum class FaceCull : std::uint8_t { none, back, front };

// A metallic-roughness surface; colours are linear.
struct StandardMaterial {
    glm::vec4 base_color{1.0f};
    std::optional<Handle<Image>> base_color_texture;
    glm::vec4 emissive{0.0f, 0.0f, 0.0f, 1.0f};
    float metallic = 0.0f;
    float perceptual_roughness = 0.5f;
    float reflectance = 0.5f;
    float clearcoat = 0.0f;
    float clearcoat_perceptual_roughness = 0.5f;
    bool unlit = false;
    bool double_sided = false;
    FaceCull cull = FaceCull::back;
    AlphaMode alpha_mode = AlphaMode::opaque;
    float alpha_cutoff = 0.5f;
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

struct MaterialRef {
    Handle<StandardMaterial> handle;
};

// Put on an entity to have the scene's nodes spawned under it once the scene is loaded.
struct SceneRoot {
    Handle<Scene> handle;
};

// Marks a `SceneRoot` whose nodes have been spawned.
struct SceneSpawned {};

// ---- embedded files and the asset folder ----

// One embedded file: its path relative to the embedding folder, and its bytes (static data).
struct EmbeddedFile {
    std::string_view path;
    std::span<const std::uint8_t> bytes;
};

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

// Inserts the stores, the embedded registry and the server with `root`, and registers the scene
// spawning in post-update, before transform propagation.
void install(App& app, std::filesystem::path root);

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
