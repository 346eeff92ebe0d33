/*
 * Reads asset bytes, loads scenes into their store and spawns them as entities, and trims the
 * change logs of the stores once a frame. load_scene sends bytes from read through parse_glb and
 * files the scene, or the reason it failed, under a handle reserved beforehand. An entity with a
 * SceneRoot waits until that handle has a value; spawn_scenes then builds the nodes beneath it and
 * adds SceneSpawned so that it is not picked again. install has to run first for the two systems
 * to be registered.
 */
#include "engine/assets.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "engine/app.hpp"

namespace engine {

// A mesh without an index list holds monostate, matches neither type and falls back to its vertex
// count.
std::size_t Mesh::index_count() const {
    if (const auto* i16 = std::get_if<Indices16>(&indices))
        return i16->size();
    if (const auto* i32 = std::get_if<Indices32>(&indices))
        return i32->size();
    return positions.size();
}

namespace assets {

namespace {
// The stores whose unread changes are dropped once a frame.
struct StoreUpkeep {
    // Plain function pointers, not std::function, so that add_upkeep can compare them and keep one
    // entry per store type.
    std::vector<void (*)(World&)> drops;
};
}  // namespace

World& detail::world_of(App& app) {
    return app.world();
}

// One system serves all the stores, and has_system keeps it from being registered twice, which
// build would reject. A change logged in update of frame 1 is only counted by the drop in frame 2
// and erased in frame 3 if nobody took it, so readers in each stage get a turn.
void detail::add_upkeep(App& app, void (*drop)(World&)) {
    StoreUpkeep& upkeep = app.world().insert_resource_if_absent(StoreUpkeep{});
    if (std::find(upkeep.drops.begin(), upkeep.drops.end(), drop) != upkeep.drops.end())
        return;
    upkeep.drops.push_back(drop);
    if (!app.has_system(Stage::first, drop_unread_changes_name)) {
        app.add_system(Stage::first, drop_unread_changes_name, [](World& world) {
            for (void (*d)(World&) : world.resource<StoreUpkeep>().drops)
                d(world);
        });
    }
}

void install(App& app, std::filesystem::path root) {
    World& w = app.world();
    install_store<Mesh>(app);
    install_store<StandardMaterial>(app);
    install_store<ExtendedMaterial>(app);
    install_store<ShaderMaterial>(app);
    install_store<StorageBuffer>(app);
    install_store<Image>(app);
    install_store<Scene>(app);
    w.insert_resource_if_absent(StorageWrites{});
    w.insert_resource_if_absent(EmbeddedAssets{});
    // An AssetServer that is already there keeps its loaded scenes, but its root is replaced.
    w.insert_resource_if_absent(AssetServer{}).root = std::move(root);
    app.add_system(Stage::post_update, spawn_scenes_name, spawn_scenes);
    // The rule is added only if propagation is already registered, because build fails on a rule
    // that names an absent system. Running first lets new nodes get their global transforms in the
    // same frame.
    if (app.has_system(Stage::post_update, hierarchy::propagate_transforms_name))
        app.order(Stage::post_update, spawn_scenes_name, hierarchy::propagate_transforms_name);
}

void embed(EmbeddedAssets& registry, std::span<const EmbeddedFile> files) {
    // The registry stores a span and not a copy, so the bytes must outlive it.
    for (const EmbeddedFile& f : files)
        registry.files[std::string(embedded_prefix) + std::string(f.path)] = f.bytes;
}

void embed(World& world, std::span<const EmbeddedFile> files) {
    embed(world.insert_resource_if_absent(EmbeddedAssets{}), files);
}

// Failures come back as a message with no value, and nothing is printed here. The registry is
// searched by the whole path, prefix included.
Loaded<std::vector<std::uint8_t>> read(const World& world, std::string_view path) {
    if (path.starts_with("embedded://")) {
        const EmbeddedAssets* registry = world.try_resource<EmbeddedAssets>();
        if (!registry)
            return {std::nullopt, "no embedded assets are registered"};
        const auto it = registry->files.find(path);
        if (it == registry->files.end())
            return {std::nullopt, "no embedded asset " + std::string(path)};
        return {std::vector<std::uint8_t>(it->second.begin(), it->second.end()), {}};
    }
    const AssetServer* server = world.try_resource<AssetServer>();
    // Without an AssetServer the path is used as given, relative to the working directory.
    const std::filesystem::path file = server ? server->root / std::filesystem::path(path) : path;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {std::nullopt, "cannot open " + file.string()};
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad())
        return {std::nullopt, "cannot read " + file.string()};
    return {std::move(bytes), {}};
}

namespace {

// "model.glb#Scene2" → ("model.glb", 2); a missing or other label picks the default scene.
std::pair<std::string_view, std::optional<std::size_t>> split_label(std::string_view full) {
    // The last # splits the path, so earlier ones stay part of the file name.
    const std::size_t hash = full.rfind('#');
    if (hash == std::string_view::npos)
        return {full, std::nullopt};
    const std::string_view label = full.substr(hash + 1);
    std::optional<std::size_t> index;
    if (label.starts_with("Scene") && label.size() > 5) {
        std::size_t n = 0;
        bool digits = true;
        for (char c : label.substr(5)) {
            // The limit is tested before the next digit is added, so n can't pass 1000009 and
            // can't overflow. For "Scene12" n goes 1, then 12; a label such as "Scene1x" gives no
            // index.
            if (c < '0' || c > '9' || n > 100000) {
                digits = false;
                break;
            }
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (digits)
            index = n;
    }
    return {full.substr(0, hash), index};
}

}  // namespace

// The lookup uses the full text, so "a.glb" and "a.glb#Scene0" are loaded separately even if they
// mean the same scene.
Handle<Scene> load_scene(World& world, std::string_view path_with_label) {
    AssetServer& server = world.insert_resource_if_absent(AssetServer{});
    if (const auto it = server.scenes.find(path_with_label); it != server.scenes.end())
        return it->second;
    Assets<Scene>& scenes = world.insert_resource_if_absent(Assets<Scene>{});
    const Handle<Scene> handle = scenes.reserve();
    // Recorded before loading, so a failed path is remembered too and later calls return its empty
    // handle without trying again.
    server.scenes.emplace(std::string(path_with_label), handle);

    const auto [path, index] = split_label(path_with_label);
    Loaded<std::vector<std::uint8_t>> bytes = read(world, path);
    std::string error = bytes.error;
    if (bytes.value) {
        Loaded<Scene> scene = parse_glb(world, *bytes.value, index);
        if (scene.value) {
            // The store is fetched again because parse_glb had mutable access to the world since
            // the first lookup.
            world.resource_mut<Assets<Scene>>().set(handle, std::move(*scene.value));
            return handle;
        }
        error = scene.error;
    }
    // A string_view need not end in a zero byte, so its length is passed along.
    std::fprintf(stderr, "could not load %.*s: %s\n", static_cast<int>(path_with_label.size()),
                 path_with_label.data(), error.c_str());
    world.resource_mut<Assets<Scene>>().fail(handle, error);
    return handle;
}

namespace {

// Creates the entity before its children, so they have a parent to attach to. The caller must pass
// an index within scene.nodes.
Entity spawn_node(World& world, const Scene& scene, std::size_t index, Entity parent, int depth) {
    const SceneNode& node = scene.nodes[index];
    const Entity e = world.spawn_with(Name{node.name}, node.transform, GlobalTransform{},
                                      Visibility::inherited, InheritedVisibility{});
    hierarchy::set_parent(world, e, parent);
    // A single part puts its mesh on the node's own entity. Several parts become children, so a
    // node "wheel" with two parts gets "wheel.0" and "wheel.1"; a node with none stays a bare
    // transform.
    if (node.parts.size() == 1) {
        world.insert(e, MeshRef{node.parts[0].mesh});
        if (node.parts[0].material)
            world.insert(e, MaterialRef{*node.parts[0].material});
    } else {
        for (std::size_t i = 0; i < node.parts.size(); ++i) {
            const Entity part = world.spawn_with(
                Name{node.name + "." + std::to_string(i)}, Transform{}, GlobalTransform{},
                Visibility::inherited, InheritedVisibility{}, MeshRef{node.parts[i].mesh});
            if (node.parts[i].material)
                world.insert(part, MaterialRef{*node.parts[i].material});
            hierarchy::set_parent(world, part, e);
        }
    }
    // The loader rejects cyclic node graphs; the depth bound guards hand-built scenes too.
    if (depth < 256)
        for (std::size_t child : node.children)
            if (child < scene.nodes.size())
                spawn_node(world, scene, child, e, depth + 1);
    return e;
}

}  // namespace

// False means the root entity is gone. The marker is not checked here, so a second direct call
// spawns the nodes again. Root indexes outside the node list are skipped.
bool spawn_scene(World& world, Entity root, const Scene& scene) {
    if (!world.alive(root))
        return false;
    for (std::size_t r : scene.roots)
        if (r < scene.nodes.size())
            spawn_node(world, scene, r, root, 0);
    // Set even when the scene has no roots, otherwise spawn_scenes would pick the entity again in
    // the next frame.
    world.insert(root, SceneSpawned{});
    return true;
}

void spawn_scenes(World& world) {
    const Assets<Scene>* scenes = world.try_resource<Assets<Scene>>();
    if (!scenes)
        return;
    // Matches are gathered first because spawning adds entities and components, which must not
    // happen while the query is being walked. Scenes that are still pending or have failed are
    // passed over and looked at again next frame.
    std::vector<std::pair<Entity, Handle<Scene>>> ready;
    for (auto [e, root] : world.query<const SceneRoot>().without<SceneSpawned>())
        if (scenes->contains(root.handle))
            ready.emplace_back(e, root.handle);
    for (auto [e, handle] : ready)
        spawn_scene(world, e, *scenes->get(handle));
}

}  // namespace assets

}  // namespace engine
