/*
 * Checks asset stores and their change logs, the mesh builders, reading of embedded and disk
 * files, and loading of glTF scenes. The glTF tests share one small model, built in memory by
 * tiny_glb: it is parsed directly, loaded through an embedded path and spawned as entities, and
 * also cut short to provoke an error. Expected names, counts and positions follow from that model,
 * so a change to it must be carried into those tests.
 */
#include "engine/assets.hpp"

#include <gtest/gtest.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "embedded/engine_test_files.hpp"
#include "engine/app.hpp"
#include "engine/mesh.hpp"

using namespace engine;

namespace {

TEST(Assets, HandlesNameOneAssetUntilItIsRemoved) {
    Assets<int> store;
    const Handle<int> a = store.add(1);
    // A reserved handle is valid but has no value yet, so get gives null until set fills it.
    const Handle<int> pending = store.reserve();
    EXPECT_EQ(*store.get(a), 1);
    EXPECT_EQ(store.get(pending), nullptr);
    store.set(pending, 2);
    *store.get_mut(a) = 10;
    ASSERT_TRUE(store.remove(a));
    const Handle<int> reused = store.add(3);
    // The freed slot is used again, so the index alone cannot tell the old asset from the new one;
    // the handle must carry something more for the next check to hold.
    EXPECT_EQ(reused.index, a.index);
    EXPECT_EQ(store.get(a), nullptr);  // a stale handle does not reach the new asset
    EXPECT_FALSE(store.remove(a));
    // What remains is the value set on the reserved handle and the one in the reused slot.
    EXPECT_EQ(store.size(), 2u);

    std::vector<AssetChange> changes;
    for (const auto& ev : store.take_events())
        changes.push_back(ev.change);
    // Reserving logs nothing, while filling the reserved slot counts as an addition. The second,
    // failed remove leaves no event either.
    EXPECT_EQ(changes, (std::vector<AssetChange>{AssetChange::added, AssetChange::added,
                                                 AssetChange::modified, AssetChange::removed,
                                                 AssetChange::added}));
    // Taking the events empties the log, so a second reader would find nothing.
    EXPECT_TRUE(store.take_events().empty());
}

// The game edits a material every frame and nothing reads the scene store: over a long run
// neither log grows, while a reader that takes its changes each frame still sees every one.
TEST(Assets, UnreadChangesAreDroppedSoStoresStayFlatOverALongRun) {
    App app;
    assets::install(app, ".");
    World& world = app.world();
    const Handle<StandardMaterial> edited =
        world.resource_mut<Assets<StandardMaterial>>().add(StandardMaterial{});
    world.resource_mut<Assets<Scene>>().add(Scene{});
    const Handle<Mesh> read = world.resource_mut<Assets<Mesh>>().add(Mesh{});
    std::size_t seen = 0;
    app.add_system(Stage::update, "edit", [&](World& w) {
        // Asking for mutable access is what records a change. The mesh on the next line is
        // therefore marked as modified although nothing is written to it.
        w.resource_mut<Assets<StandardMaterial>>().get_mut(edited)->metallic += 0.001f;
        (void)w.resource_mut<Assets<Mesh>>().get_mut(read);
    });
    // Running in the last stage, this reader takes the change made in update during the same
    // frame, before old events are dropped.
    app.add_system(Stage::last, "read meshes",
                   [&](World& w) { seen += w.resource_mut<Assets<Mesh>>().take_events().size(); });
    for (int frame = 0; frame < 600; ++frame) {
        ASSERT_TRUE(app.update());
    }
    // Nobody takes the material events, yet after 600 edits no more than two may still be waiting.
    EXPECT_LE(world.resource<Assets<StandardMaterial>>().pending_events(), 2u);
    // The scene was added before the first frame and never touched again, so its one event must be
    // gone by now.
    EXPECT_EQ(world.resource<Assets<Scene>>().pending_events(), 0u);
    EXPECT_EQ(seen, 601u);  // the add and one change a frame
}

TEST(Assets, ShapeBuildersMakeMeshAssetsWithBothTextureCoordinateSets) {
    const Mesh box = mesh::box_asset({2, 2, 2});
    // Six faces of two triangles each give 6 * 2 * 3 = 36 indices.
    EXPECT_EQ(box.index_count(), 36u);
    EXPECT_EQ(box.positions.size(), box.uvs.size());
    EXPECT_EQ(mesh::plane_asset(4, 4).index_count(), 6u);
    // The sphere has 8 * 4 = 32 cells of two triangles, which makes 192 indices, with the cells at
    // the poles counted in full.
    EXPECT_EQ(mesh::sphere_asset(1.0f, 8, 4).index_count(), 8u * 4u * 6u);
    MeshData data = mesh::plane(1, 1);
    // One value for each of the plane's four corners. They lie far outside 0..1, so clamping or
    // wrapping on the way through the asset would show.
    data.uv1.assign(4, glm::vec2(261.0f, 20.0f));  // road paint packs its kind and length here
    const MeshData back = mesh::from_asset(mesh::to_asset(data));
    EXPECT_EQ(back.uv1, data.uv1);
    EXPECT_EQ(back.indices, data.indices);
}

TEST(Assets, EmbeddedFilesAreFoundByPathAndFilesUnderTheRoot) {
    App app;
    // Named by process: two test runs on one machine never share it.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("zarvo_assets_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is read.
    std::ofstream(root / "plain.txt") << "from disk";
    assets::install(app, root);
    assets::embed(app.world(), test_files::embedded_files());

    const auto embedded =
        assets::read(app.world(), "embedded://zarvo/tests/data/embedded_probe.txt");
    ASSERT_TRUE(embedded.value) << embedded.error;
    EXPECT_EQ(std::string(embedded.value->begin(), embedded.value->end()), "probe bytes\n");

    // Every byte value survives the trip through the generated source, a NUL included.
    const auto binary = assets::read(app.world(), "embedded://zarvo/tests/data/embedded_bytes.bin");
    ASSERT_TRUE(binary.value) << binary.error;
    ASSERT_EQ(binary.value->size(), 512u);
    // The file holds the bytes 0 to 255 followed by the same values backwards: 255 stands at index
    // 255 and again at 256, and 0 at both ends.
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ((*binary.value)[i], i);
        EXPECT_EQ((*binary.value)[511 - i], i);
    }

    const auto missing = assets::read(app.world(), "embedded://zarvo/tests/data/nothing.txt");
    EXPECT_FALSE(missing.value);
    EXPECT_EQ(missing.error, "no embedded asset embedded://zarvo/tests/data/nothing.txt");

    const auto disk = assets::read(app.world(), "plain.txt");
    ASSERT_TRUE(disk.value) << disk.error;
    EXPECT_EQ(std::string(disk.value->begin(), disk.value->end()), "from disk");
    // A missing file on disk gives an empty value, just as a missing embedded path does.
    EXPECT_FALSE(assets::read(app.world(), "absent.txt").value);
    std::filesystem::remove_all(root);
}

// A two-node scene: a "bike" root with a child "glow" whose triangle has u16 indices and an
// emissive double-sided material, and a second mesh with two primitives and no indices.
std::vector<std::uint8_t> tiny_glb() {
    tinygltf::Model m;
    std::vector<unsigned char> data;
    // Padding to a multiple of four keeps the next block aligned. The positions take 36 bytes and
    // need none; the indices take 6, so the buffer grows from 42 to 44.
    auto append = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        data.insert(data.end(), b, b + n);
        while (data.size() % 4)
            data.push_back(0);
    };
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::uint16_t indices[] = {0, 1, 2};
    append(positions, sizeof positions);
    append(indices, sizeof indices);
    m.buffers.push_back({});
    // The buffer gets a copy, so both blocks have to be appended before this line.
    m.buffers[0].data = data;
    tinygltf::BufferView pv;
    pv.buffer = 0;
    pv.byteOffset = 0;
    pv.byteLength = sizeof positions;
    tinygltf::BufferView iv;
    iv.buffer = 0;
    // Nine floats of four bytes come first, so the indices start at 36. This must change with the
    // positions or the order of the appends.
    iv.byteOffset = 36;
    iv.byteLength = sizeof indices;
    m.bufferViews = {pv, iv};
    tinygltf::Accessor pa;
    pa.bufferView = 0;
    pa.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    pa.type = TINYGLTF_TYPE_VEC3;
    pa.count = 3;
    // glTF requires the bounds on a position accessor; these are the smallest and largest
    // coordinates of the triangle.
    pa.minValues = {0, 0, 0};
    pa.maxValues = {1, 1, 0};
    tinygltf::Accessor ia;
    ia.bufferView = 1;
    ia.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    ia.type = TINYGLTF_TYPE_SCALAR;
    ia.count = 3;
    m.accessors = {pa, ia};

    tinygltf::Material glow;
    glow.name = "glow";
    glow.pbrMetallicRoughness.baseColorFactor = {1, 0.5, 0.25, 1};
    glow.pbrMetallicRoughness.metallicFactor = 0;
    glow.pbrMetallicRoughness.roughnessFactor = 0.35;
    glow.emissiveFactor = {1, 1, 1};
    glow.doubleSided = true;
    m.materials = {glow};

    tinygltf::Primitive indexed;
    indexed.attributes["POSITION"] = 0;
    indexed.indices = 1;
    indexed.material = 0;
    indexed.mode = TINYGLTF_MODE_TRIANGLES;
    // Copying the first primitive shares its position accessor, and -1 then means no indices and
    // no material. The three vertices are drawn as they stand.
    tinygltf::Primitive bare = indexed;
    bare.indices = -1;
    bare.material = -1;
    tinygltf::Mesh glow_mesh;
    glow_mesh.name = "glow_mesh";
    glow_mesh.primitives = {indexed};
    tinygltf::Mesh split;
    split.name = "split";
    split.primitives = {indexed, bare};
    m.meshes = {glow_mesh, split};

    tinygltf::Node root;
    root.name = "bike";
    root.translation = {0, 0, 5};
    // Children are indexes into m.nodes, so 1 and 2 depend on the order in which the nodes are
    // listed below.
    root.children = {1, 2};
    tinygltf::Node child;
    child.name = "glow.001";
    child.mesh = 0;
    child.translation = {1, 0, 0};
    tinygltf::Node parts;
    parts.name = "body";
    parts.mesh = 1;
    m.nodes = {root, child, parts};
    tinygltf::Scene scene;
    scene.nodes = {0};
    m.scenes = {scene};
    m.defaultScene = 0;
    m.asset.version = "2.0";

    // Written to memory, as a .glb file would hold it: no file for two test runs to share.
    std::ostringstream glb;
    tinygltf::TinyGLTF gltf;
    // The last two arguments turn pretty printing off and the binary form on, which is what
    // parse_glb reads.
    EXPECT_TRUE(gltf.WriteGltfSceneToStream(&m, glb, false, true));
    const std::string bytes = glb.str();
    return {bytes.begin(), bytes.end()};
}

TEST(Gltf, WrittenSceneLoadsBackWithNamesMeshesAndMaterials) {
    World w;
    const std::vector<std::uint8_t> glb = tiny_glb();
    // A GLB file opens with a 12-byte header, so anything no longer than that holds no content.
    ASSERT_GT(glb.size(), 12u);
    const Loaded<Scene> loaded = assets::parse_glb(w, glb, std::nullopt);
    ASSERT_TRUE(loaded.value) << loaded.error;
    const Scene& scene = *loaded.value;
    ASSERT_EQ(scene.roots.size(), 1u);
    ASSERT_EQ(scene.nodes.size(), 3u);
    const SceneNode& root = scene.nodes[scene.roots[0]];
    EXPECT_EQ(root.name, "bike");
    EXPECT_EQ(root.transform.translation, glm::vec3(0, 0, 5));
    ASSERT_EQ(root.children.size(), 2u);

    const SceneNode& glow = scene.nodes[root.children[0]];
    ASSERT_EQ(glow.parts.size(), 1u);
    const Mesh* mesh = w.resource<Assets<Mesh>>().get(glow.parts[0].mesh);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->positions, (std::vector<glm::vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    // The 16-bit indices must stay 16-bit and not be widened on loading.
    ASSERT_TRUE(std::holds_alternative<Indices16>(mesh->indices));
    EXPECT_EQ(std::get<Indices16>(mesh->indices), (Indices16{0, 1, 2}));
    EXPECT_TRUE(mesh->keep_on_cpu);
    const StandardMaterial* mat =
        w.resource<Assets<StandardMaterial>>().get(*glow.parts[0].material);
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(mat->base_color, glm::vec4(1, 0.5f, 0.25f, 1));
    // glTF gives emission three components; the fourth is filled with 1.
    EXPECT_EQ(mat->emissive, glm::vec4(1, 1, 1, 1));
    EXPECT_FLOAT_EQ(mat->perceptual_roughness, 0.35f);
    EXPECT_TRUE(mat->double_sided);
    // A double-sided material has to turn culling off as well, or its back faces would still be
    // dropped.
    EXPECT_EQ(mat->cull, FaceCull::none);

    const SceneNode& body = scene.nodes[root.children[1]];
    ASSERT_EQ(body.parts.size(), 2u);
    const Mesh* bare = w.resource<Assets<Mesh>>().get(body.parts[1].mesh);
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(bare->indices));
    // Without indices the count falls back to the number of vertices.
    EXPECT_EQ(bare->index_count(), 3u);
    EXPECT_FALSE(body.parts[1].material);
}

TEST(Gltf, SceneRootSpawnsTheNodesAsAHierarchy) {
    App app;
    hierarchy::install(app);
    assets::install(app, std::filesystem::temp_directory_path());
    const std::vector<std::uint8_t> glb = tiny_glb();
    const EmbeddedFile file{"models/tiny.glb", glb};
    assets::embed(app.world(), std::span(&file, 1));
    World& w = app.world();
    const Handle<Scene> scene = assets::load_scene(w, "embedded://zarvo/models/tiny.glb#Scene0");
    // Loading the same path again returns the same handle, so the scene is not stored twice.
    EXPECT_EQ(assets::load_scene(w, "embedded://zarvo/models/tiny.glb#Scene0"), scene);
    const Entity root = w.spawn_with(SceneRoot{scene}, Transform::from_translation({10, 0, 0}));
    // The scene's entities are created during the update, not when SceneRoot is attached.
    ASSERT_TRUE(app.update());

    EXPECT_TRUE(w.has<SceneSpawned>(root));
    const std::vector<Entity> all = hierarchy::descendants(w, root);
    std::vector<std::string> names;
    for (Entity e : all)
        names.emplace_back(hierarchy::name_of(w, e));
    // Each node is followed by its own descendants. "glow.001" has a single part and carries the
    // mesh itself, while "body" has two and gets the numbered children "body.0" and "body.1".
    EXPECT_EQ(names, (std::vector<std::string>{"bike", "glow.001", "body", "body.0", "body.1"}));
    EXPECT_TRUE(w.has<MeshRef>(all[1]));
    EXPECT_TRUE(w.has<MaterialRef>(all[1]));
    EXPECT_FALSE(w.has<MeshRef>(all[2]));  // several parts: one child each
    // The translations add up from the root down: (10, 0, 0) + (0, 0, 5) + (1, 0, 0) = (11, 0, 5).
    EXPECT_EQ(w.get<GlobalTransform>(all[1])->translation(), glm::vec3(11, 0, 5));

    ASSERT_TRUE(app.update());  // spawned once only
    EXPECT_EQ(hierarchy::descendants(w, root).size(), all.size());
}

TEST(Gltf, BrokenInputIsRefusedWithAReason) {
    App app;
    assets::install(app, std::filesystem::temp_directory_path());
    World& w = app.world();
    std::vector<std::uint8_t> glb = tiny_glb();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> truncated(glb.begin(),
                                        glb.begin() + static_cast<std::ptrdiff_t>(glb.size() / 2));
    // The text is 16 bytes, longer than a GLB header, so it has to be refused for its content and
    // not just its length. The truncated case starts with a valid header but lacks half of its
    // data.
    const std::vector<Case> cases{
        {"empty", {}},
        {"not glTF",
         {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'}},
        {"truncated", truncated},
    };
    for (const Case& c : cases) {
        const Loaded<Scene> loaded = assets::parse_glb(w, c.bytes, std::nullopt);
        EXPECT_FALSE(loaded.value) << c.what;
        EXPECT_FALSE(loaded.error.empty()) << c.what;
    }
    // The model has one scene, so 0 is the only index it could satisfy. The bytes are intact here
    // and only the request is wrong.
    EXPECT_FALSE(assets::parse_glb(w, glb, 3).value);  // no such scene

    // A failed load still returns a handle. The store holds no scene for it but keeps the reason,
    // which the caller can look up by that handle.
    const Handle<Scene> missing = assets::load_scene(w, "embedded://zarvo/none.glb");
    EXPECT_FALSE(w.resource<Assets<Scene>>().contains(missing));
    EXPECT_EQ(w.resource<Assets<Scene>>().error(missing),
              "no embedded asset embedded://zarvo/none.glb");
}

}  // namespace
