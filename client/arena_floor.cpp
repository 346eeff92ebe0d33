/*
 * Supplies the images, materials and standing geometry around the arena floor, and runs the two
 * systems that use them. Each frame `spawn_arena` packs the simulation's arena, the first bike and
 * a set of callbacks into one call of `step`; the callbacks lead back here to make the images,
 * shell, slot materials or flat course. `FloorGlass` is the shared state: the image and material
 * builders store their handles in it, and the opacity code later rewrites those same assets in
 * place, so entities already spawned follow without being touched. The grid images must exist
 * before the slot materials can be made.
 */
#include "client/arena_floor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/camera.hpp"
#include "client/launch.hpp"
#include "client/sim_driver.hpp"
#include "engine/hierarchy.hpp"
#include "engine/mesh.hpp"
#include "engine/render.hpp"

namespace client::arena {

namespace {

// Starting fill alpha of the road materials, equal to the 242 given to the underside glass, so
// both start equally opaque until `apply_floor_opacity` writes its own value into them.
constexpr float glass_alpha = 242.0f / 255.0f;

float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// For colours written as sRGB values; alpha is fixed at 1. Other materials here pass their base
// colour directly as linear numbers, so the two kinds of literal are not interchangeable.
glm::vec4 srgb(float r, float g, float b) {
    return {srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), 1.0f};
}

// An unlit glow whose colour and emissive both go through the "edge-fade" image.
engine::StandardMaterial glow(glm::vec3 colour, std::optional<engine::Handle<engine::Image>> fade) {
    engine::StandardMaterial m;
    m.base_color = glm::vec4(colour, 1.0f);
    m.emissive = glm::vec4(colour, 0.0f);
    // An empty `fade` leaves both texture slots empty, which gives an even glow; the stand strips
    // and the ramp rails use it that way.
    m.base_color_texture = fade;
    m.emissive_texture = fade;
    m.unlit = true;
    return m;
}

engine::StandardMaterial plain(glm::vec4 base, float roughness, float metallic) {
    engine::StandardMaterial m;
    m.base_color = base;
    m.perceptual_roughness = roughness;
    m.metallic = metallic;
    return m;
}

// Cuts the chain's single byte block into one array per level, largest first, at four bytes a
// pixel. A 256 × 256 level takes 262,144 bytes and the next one starts right there with 65,536.
// The block must hold every level for exactly this `w` and `h`, because the offsets are not
// checked against its size.
std::vector<std::vector<std::uint8_t>> split_levels(const MipChain& chain, std::uint32_t w,
                                                    std::uint32_t h) {
    std::vector<std::vector<std::uint8_t>> levels;
    std::size_t at = 0;
    for (std::uint32_t k = 0; k < chain.levels; ++k) {
        const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
        levels.emplace_back(chain.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            chain.bytes.begin() + static_cast<std::ptrdiff_t>(at + bytes));
        at += bytes;
        // Each side halves but stops at 1, so a narrow image still has one row or column in its
        // last levels instead of zero bytes.
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
    }
    return levels;
}

// Spawns one arena piece; shell pieces also carry `ArenaShell`, course pieces their generation.
engine::Entity spawn_piece(engine::World& world, engine::Mesh mesh,
                           engine::Handle<engine::StandardMaterial> material,
                           engine::Transform transform) {
    // Each call adds its own mesh to the store, even for repeated shapes such as the posts. The
    // callers insert the `ArenaShell` or `ArenaFloorGen` tag on the returned entity.
    auto& meshes = world.resource_mut<engine::Assets<engine::Mesh>>();
    return world.spawn_with(ArenaProp{}, engine::MeshRef{meshes.add(std::move(mesh))},
                            engine::MaterialRef{material}, transform, engine::GlobalTransform{});
}

engine::Mesh cuboid(glm::vec3 size) {
    return engine::mesh::box_asset(size);
}

}  // namespace

// Copies the struct's memory as it stands, so the field order and the two pads of `RoadParams` are
// the layout of the uniform block; moving a field changes what the shader reads.
std::vector<std::byte> road_params_bytes(const RoadParams& params) {
    std::vector<std::byte> out(sizeof(RoadParams));
    std::memcpy(out.data(), &params, sizeof(RoadParams));
    return out;
}

// The inverse of `road_params_bytes`. A block that is too short fills only the leading fields and
// leaves the rest at their zero defaults; extra bytes are ignored.
RoadParams road_params_of(const std::vector<std::byte>& bytes) {
    RoadParams p;
    std::memcpy(&p, bytes.data(), std::min(bytes.size(), sizeof(RoadParams)));
    return p;
}

// The chain must have been made for a `grid_size` square, since the levels are cut by that size
// and not by anything stored in the chain.
engine::Image grid_image(const MipChain& chain) {
    engine::Image image;
    image.width = grid_size;
    image.height = grid_size;
    image.format = engine::ImageFormat::rgba8_srgb;
    image.mips = split_levels(chain, grid_size, grid_size);
    image.sampler = engine::SamplerDesc{true, true, true, true, 16.0f};
    return image;
}

void ensure_images(FloorGlass& glass, engine::Assets<engine::Image>& images) {
    // Both images are rebuilt together if either handle is unset or its image has left the store.
    // The new fill handle also makes `apply_floor_opacity` run again, because that function
    // remembers which fill image it last treated.
    if (glass.fill && glass.lines && images.contains(*glass.fill) && images.contains(*glass.lines))
        return;
    glass.lines = images.add(grid_image(grid_mips(lines_level0(), grid_size, grid_size, true, 0)));
    glass.fill = images.add(grid_image(grid_mips(fill_level0(), grid_size, grid_size, false, 0)));
}

engine::Image edge_fade_image() {
    // Level 0 is plain white, so a glow textured with it keeps its full colour up close and dims
    // only where the sampler picks the darker, smaller levels.
    const std::vector<std::uint8_t> white(static_cast<std::size_t>(grid_size) * grid_size * 4, 255);
    return grid_image(grid_mips(white, grid_size, grid_size, true, 0.09f));
}

engine::StandardMaterial glass_material(engine::Handle<engine::Image> lines) {
    engine::StandardMaterial m = plain(srgb(0.012f, 0.016f, 0.024f), 0.045f, 0.94f);
    m.emissive = {0.45f, 2.8f, 5.2f, 0.0f};
    m.emissive_texture = lines;
    m.reflectance = 0.62f;
    m.cull = engine::FaceCull::none;
    return m;
}

engine::StandardMaterial underside_glass(std::uint8_t alpha) {
    // The alpha is the only part that varies: 242 gives about 0.95. The opacity code calls this
    // again for each new alpha and replaces the whole material, so a change made to the stored
    // material elsewhere would be lost.
    engine::StandardMaterial m =
        plain({0.004f, 0.008f, 0.014f, static_cast<float>(alpha) / 255.0f}, 0.07f, 0.92f);
    m.emissive = {0.02f, 0.06f, 0.12f, 0.0f};
    m.reflectance = 0.55f;
    m.alpha_mode = engine::AlphaMode::blend;
    m.cull = engine::FaceCull::none;
    return m;
}

engine::ExtendedMaterial road_material(const RoadParams& params) {
    engine::ExtendedMaterial m;
    m.base = plain({0.015f, 0.022f, 0.034f, 1.0f}, 0.045f, 0.94f);
    // The base gives off no light of its own; the glow colour travels in the uniform block to the
    // fragment stage instead.
    m.base.emissive = {0.0f, 0.0f, 0.0f, 0.0f};
    m.base.reflectance = 0.62f;
    m.base.alpha_mode = engine::AlphaMode::blend;
    m.base.cull = engine::FaceCull::none;
    m.fragment_path = std::string(road_shader_path);
    m.uniform = road_params_bytes(params);
    return m;
}

// Fills the nine materials in slot order 0 to 8, which the two arrays split up: `road` holds slots
// 0, 2, 3 and 4, `plain` holds 1, 5, 6, 7 and 8. Each successful call adds new materials and
// appends four more handles to `glass.road_mats`, so the caller should keep the result rather than
// call again.
std::optional<FloorMats> ensure_floor_mats(FloorGlass& glass,
                                           std::optional<engine::Handle<engine::Image>> edge_fade,
                                           engine::Assets<engine::StandardMaterial>& standard,
                                           engine::Assets<engine::ExtendedMaterial>& road) {
    if (!glass.fill || !glass.lines)
        return std::nullopt;
    // Made once and kept in `glass`, so later calls hand out the same handle and the opacity code
    // has a single underside material to rewrite.
    if (!glass.underside)
        glass.underside = standard.add(underside_glass(242));
    const auto road_mat = [&](float repeat, glm::vec3 g) -> SlotMat {
        const auto h =
            road.add(road_material(RoadParams{glass_alpha, repeat, 0, 0, {g.x, g.y, g.z, 1}}));
        // The handle is recorded so that `apply_floor_opacity` can find this material and change
        // its fill alpha; a road material left out of the list would keep its starting opacity.
        glass.road_mats.push_back(h);
        return h;
    };
    FloorMats mats;
    mats.road[0] = road_mat(16.0f, {0.1f, 0.42f, 1.15f});
    engine::StandardMaterial deck = plain({0.015f, 0.022f, 0.034f, 1.0f}, 0.045f, 0.94f);
    // The deck's see-through part comes from the alpha of the fill image. That is why the deck
    // handle is not recorded in `glass`: rewriting the image's pixels is enough to change it.
    deck.base_color_texture = glass.fill;
    deck.emissive = {0.45f, 2.8f, 5.2f, 0.0f};
    deck.emissive_texture = glass.lines;
    deck.reflectance = 0.62f;
    deck.alpha_mode = engine::AlphaMode::blend;
    deck.cull = engine::FaceCull::none;
    mats.plain[0] = standard.add(deck);
    mats.road[1] = road_mat(4.0f, {0.85f, 3.6f, 4.6f});
    mats.road[2] = road_mat(8.0f, {0.45f, 2.8f, 5.2f});
    mats.road[3] = road_mat(4.0f, {0.85f, 3.6f, 4.6f});
    engine::StandardMaterial wall = plain({0.01f, 0.016f, 0.028f, 0.45f}, 0.36f, 0.5f);
    wall.emissive = {0.05f, 0.16f, 0.28f, 0.0f};
    wall.alpha_mode = engine::AlphaMode::blend;
    wall.cull = engine::FaceCull::none;
    mats.plain[1] = *glass.underside;
    mats.plain[2] = standard.add(wall);
    mats.plain[3] = standard.add(glow({10.0f, 26.0f, 42.0f}, edge_fade));
    mats.plain[4] = standard.add(glow({1.6f, 4.2f, 7.0f}, edge_fade));
    return mats;
}

// ---- shell and course ----

engine::Mesh fade_box(glm::vec3 size) {
    const glm::vec3 h = size * 0.5f;
    struct Face {
        std::array<glm::vec3, 4> c;
        glm::vec3 n;
        int u;  // which coordinates make the texture coordinate: 0 (x, y), 1 (z, y), 2 (x, z)
    };
    // Corners run counter-clockwise seen from outside, in agreement with the written normals. Each
    // face has its own four vertices, 24 in all, so edges stay hard and each face can map its own
    // pair of axes.
    const std::array<Face, 6> faces = {
        Face{{glm::vec3{-h.x, -h.y, h.z}, {h.x, -h.y, h.z}, {h.x, h.y, h.z}, {-h.x, h.y, h.z}},
             {0, 0, 1},
             0},
        Face{{glm::vec3{h.x, -h.y, -h.z}, {-h.x, -h.y, -h.z}, {-h.x, h.y, -h.z}, {h.x, h.y, -h.z}},
             {0, 0, -1},
             0},
        Face{{glm::vec3{h.x, -h.y, h.z}, {h.x, -h.y, -h.z}, {h.x, h.y, -h.z}, {h.x, h.y, h.z}},
             {1, 0, 0},
             1},
        Face{{glm::vec3{-h.x, -h.y, -h.z}, {-h.x, -h.y, h.z}, {-h.x, h.y, h.z}, {-h.x, h.y, -h.z}},
             {-1, 0, 0},
             1},
        Face{{glm::vec3{-h.x, h.y, h.z}, {h.x, h.y, h.z}, {h.x, h.y, -h.z}, {-h.x, h.y, -h.z}},
             {0, 1, 0},
             2},
        Face{{glm::vec3{-h.x, -h.y, -h.z}, {h.x, -h.y, -h.z}, {h.x, -h.y, h.z}, {-h.x, -h.y, h.z}},
             {0, -1, 0},
             2},
    };
    engine::Mesh m;
    std::vector<std::uint32_t> idx;
    for (const Face& f : faces) {
        const auto base = static_cast<std::uint32_t>(m.positions.size());
        for (const glm::vec3& c : f.c) {
            m.positions.push_back(c);
            m.normals.push_back(f.n);
            // Measured from the box's centre in its own axes, before any rotation, so the texture
            // repeats every 8 m at any size. A wall 256.55 m long runs from about -16 to 16, or 32
            // repeats.
            m.uvs.push_back(f.u == 0   ? glm::vec2{c.x, c.y} / 8.0f
                            : f.u == 1 ? glm::vec2{c.z, c.y} / 8.0f
                                       : glm::vec2{c.x, c.z} / 8.0f);
        }
        idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    m.indices = engine::Indices32(std::move(idx));
    return m;
}

// Appends one quad with texture coordinates from 0 to 1 whatever its size. The normal comes from
// the first three corners by the right-hand rule, so list them counter-clockwise seen from the
// side that should face out. The caller collects `indices` and must store them in the mesh at the
// end.
void push_face(engine::Mesh& mesh, std::vector<std::uint32_t>& indices,
               const std::array<glm::vec3, 4>& c) {
    const glm::vec3 n = glm::cross(c[1] - c[0], c[2] - c[0]);
    const float len = std::sqrt(glm::dot(n, n));
    // If the first three corners lie on one line the cross product is zero, and the normal stays
    // zero instead of becoming NaN through the division.
    const glm::vec3 normal = len > 0.0f && std::isfinite(len) ? n / len : glm::vec3{0.0f};
    const auto base = static_cast<std::uint32_t>(mesh.positions.size());
    const std::array<glm::vec2, 4> uvs = {glm::vec2{0, 0}, glm::vec2{1, 0}, glm::vec2{1, 1},
                                          glm::vec2{0, 1}};
    for (std::size_t k = 0; k < 4; ++k) {
        mesh.positions.push_back(c[k]);
        mesh.normals.push_back(normal);
        mesh.uvs.push_back(uvs[k]);
    }
    indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// Two strips 0.11 m wide that follow the slope from (z_a, h_a) to (z_b, h_b), with no sides
// between them. The lower one, 0.02 m above the surface, faces down and the upper one, at 0.09 m,
// faces up when z_b is greater than z_a; that is why their corners run in opposite orders.
engine::Mesh rail(float x, float z_a, float h_a, float z_b, float h_b) {
    engine::Mesh m;
    std::vector<std::uint32_t> idx;
    push_face(m, idx,
              {glm::vec3{x - 0.055f, h_a + 0.02f, z_a},
               {x + 0.055f, h_a + 0.02f, z_a},
               {x + 0.055f, h_b + 0.02f, z_b},
               {x - 0.055f, h_b + 0.02f, z_b}});
    push_face(m, idx,
              {glm::vec3{x - 0.055f, h_a + 0.09f, z_a},
               {x - 0.055f, h_b + 0.09f, z_b},
               {x + 0.055f, h_b + 0.09f, z_b},
               {x + 0.055f, h_a + 0.09f, z_a}});
    m.indices = engine::Indices32(std::move(idx));
    return m;
}

void build_shell(engine::World& world, ArenaJob& job, const sim::Arena& arena) {
    // The entities are gathered first and despawned in a second loop, so the world is not changed
    // while the query is still being walked.
    std::vector<engine::Entity> old;
    for (auto [e, shell] : world.query<const ArenaShell>())
        old.push_back(e);
    for (const engine::Entity e : old)
        world.despawn(e);
    // Made on the first shell build and then kept in `job`, from where the slot materials take it
    // for their two glow strips. Building the shell first is therefore what gives those strips
    // their fade.
    if (!job.edge_fade)
        job.edge_fade = world.resource_mut<engine::Assets<engine::Image>>().add(edge_fade_image());
    auto& mats = world.resource_mut<engine::Assets<engine::StandardMaterial>>();
    const auto wall_glow = mats.add(glow({0.45f, 1.6f, 2.8f}, job.edge_fade));
    const auto cap_glow = mats.add(glow({10.0f, 26.0f, 42.0f}, job.edge_fade));
    const auto post_glow = mats.add(glow({6.0f, 18.0f, 30.0f}, job.edge_fade));
    const auto stand_body = mats.add(plain(srgb(0.008f, 0.01f, 0.014f), 0.86f, 0.35f));
    const auto stand_glow = mats.add(glow({7.0f, 12.0f, 16.0f}, std::nullopt));

    const float e = arena.extent;
    const float h = arena.wall_height;
    // Centre line of the walls: half their 0.55 m thickness beyond the extent, so the inner faces
    // stand exactly on the arena's edge.
    const float r = e + 0.275f;
    const auto shell = [&](engine::Mesh mesh, engine::Handle<engine::StandardMaterial> m,
                           glm::vec3 at, glm::quat rot) {
        const engine::Entity ent =
            spawn_piece(world, std::move(mesh), m, engine::Transform{at, rot, glm::vec3{1.0f}});
        // The tag is what lets the next build find and remove this piece.
        world.insert(ent, ArenaShell{});
    };
    const glm::quat none{1.0f, 0.0f, 0.0f, 0.0f};
    const glm::quat quarter{0.7071068f, 0.0f, 0.7071068f, 0.0f};  // 90° about +y (w first)
    const std::array<std::pair<glm::vec3, glm::quat>, 4> sides = {
        std::pair{glm::vec3{0, h / 2, r}, none}, std::pair{glm::vec3{0, h / 2, -r}, none},
        std::pair{glm::vec3{r, h / 2, 0}, quarter}, std::pair{glm::vec3{-r, h / 2, 0}, quarter}};
    // Each wall reaches `e + 0.275` to both sides, the centre line of its neighbours, so the
    // corners close. The cap is centred on the wall's top edge and juts out 0.06 m on both faces.
    for (const auto& [at, rot] : sides) {
        shell(fade_box({2 * e + 0.55f, h, 0.55f}), wall_glow, at, rot);
        shell(fade_box({2 * e + 0.55f, 0.1f, 0.67f}), cap_glow, at + glm::vec3{0, h / 2, 0}, rot);
    }
    // Half the post's height, which puts its foot at 0 and its top 2.4 m above the wall.
    const float post_y = (h + 2.4f) / 2;
    // Posts stand every 16 m along all four sides. The 0.01 keeps the last one when `v` lands a
    // rounding error above `e`; an extent of 128 gives 17 posts a side.
    for (float v = -e; v <= e + 0.01f; v += 16.0f)
        for (const glm::vec3 at : {glm::vec3{v, post_y, r}, glm::vec3{v, post_y, -r},
                                   glm::vec3{r, post_y, v}, glm::vec3{-r, post_y, v}})
            shell(fade_box({0.16f, h + 2.4f, 0.16f}), post_glow, at, none);
    // Five rows of stands, each 1.7 m higher and 3.6 m further out than the last: from height 0.3
    // at `e + 5.5` to height 7.1 at `e + 19.9`. They run 18 m past the extent at both ends. The
    // glow strip's centre is 0.66 above the body's, half of 1.2 plus half of 0.12, so it rests on
    // top.
    for (int i = 0; i < 5; ++i)
        for (const float s : {-1.0f, 1.0f}) {
            const float y = 0.3f + 1.7f * static_cast<float>(i);
            const float d = e + 5.5f + 3.6f * static_cast<float>(i);
            shell(cuboid({2 * e + 36, 1.2f, 3.2f}), stand_body, {0, y, s * d}, none);
            shell(cuboid({2 * e + 36, 0.12f, 0.18f}), stand_glow, {0, y + 0.66f, s * d - 1.344f},
                  none);
            shell(cuboid({3.2f, 1.2f, 2 * e + 36}), stand_body, {s * d, y, 0}, none);
            shell(cuboid({0.18f, 0.12f, 2 * e + 36}), stand_glow, {s * d - 1.344f, y + 0.66f, 0},
                  none);
        }
    // The tower stands at one corner only, its centre at half its 46 m height so that it starts at
    // 0. Its strip straddles the face at `e + 13.5`, showing 0.24 m of its 0.28 m width.
    shell(cuboid({9, 46, 9}), stand_body, {e + 18, 23, e + 18}, none);
    shell(cuboid({0.28f, 35.88f, 1.1f}), stand_glow, {e + 13.4f, 19.32f, e + 18}, none);
    const glm::vec3 light_colour = glm::vec3(srgb(0.85f, 0.92f, 1.0f));
    for (const glm::vec3 at : {glm::vec3{0, 16, e + 8}, glm::vec3{0, 16, -(e + 8)},
                               glm::vec3{e + 8, 16, 0}, glm::vec3{-(e + 8), 16, 0}}) {
        engine::PointLight light;
        light.colour = light_colour;
        light.intensity = 140000.0f;
        light.range = 70.0f;
        light.radius = 0.0f;
        // Lights are spawned directly because they have no mesh, so they need their own
        // `ArenaShell` tag to be removed with the other pieces.
        world.spawn_with(ArenaProp{}, ArenaShell{}, light, engine::Transform::from_translation(at),
                         engine::GlobalTransform{});
    }
    // The extent is kept as its bit pattern, the form `ArenaKey` uses, so it can be compared
    // exactly as an integer. It is written last, once the shell stands.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &arena.extent, sizeof(bits));
    job.shell_extent = bits;
}

// Lays the glass plane, then three ramp segments: the rise from 0 to `h1`, a level stretch, and
// the kick from `h1` to `h2`. `FloorGlass` must already be in the world; it may still lack the
// lines image, in which case the floor is plain and has no glow.
void build_flat_course(engine::World& world, const sim::Arena& arena, std::uint32_t gen) {
    const FloorGlass& glass = world.resource<FloorGlass>();
    auto& mats = world.resource_mut<engine::Assets<engine::StandardMaterial>>();
    const float e = arena.extent;
    const auto course = [&](engine::Mesh mesh, engine::Handle<engine::StandardMaterial> m,
                            glm::vec3 at) {
        const engine::Entity ent =
            spawn_piece(world, std::move(mesh), m, engine::Transform::from_translation(at));
        world.insert(ent, ArenaFloorGen{gen});
        world.insert(ent, engine::Visibility::visible);
    };
    engine::StandardMaterial floor = glass.lines
                                         ? glass_material(*glass.lines)
                                         : plain(srgb(0.012f, 0.016f, 0.024f), 0.045f, 0.94f);
    // A diagonal matrix that scales both texture coordinates by `e / 4`, so the number of repeats
    // grows with the arena: an extent of 64 gives a plane 128 m wide and a factor of 16.
    floor.uv_transform =
        glm::mat3(glm::vec3{e / 4, 0, 0}, glm::vec3{0, e / 4, 0}, glm::vec3{0, 0, 1});
    course(engine::mesh::plane_asset(2 * e, 2 * e), mats.add(floor), {0, -0.02f, 0});

    engine::StandardMaterial body_m = plain(srgb(0.015f, 0.02f, 0.03f), 0.2f, 0.9f);
    body_m.emissive = {0.25f, 1.1f, 2.2f, 0.0f};
    const auto body = mats.add(body_m);
    const auto ramp_glow = mats.add(glow({1.6f, 5.5f, 9.0f}, std::nullopt));
    const float w = arena.ramp_half_width;
    // A course without a ramp width is only the plane; no segment, rail or lip bar is made.
    if (w <= 0.0f)
        return;
    const float z0 = arena.ramp_rise_start;
    const float z1 = arena.ramp_rise_end;
    const float z2 = arena.ramp_kick_start;
    const float z3 = arena.ramp_kick_end;
    const float h1 = arena.ramp_height;
    const float h2 = arena.ramp_kick_height;
    for (const auto& [za, ha, zb, hb] :
         {std::array<float, 4>{z0, 0, z1, h1}, std::array<float, 4>{z1, h1, z2, h1},
          std::array<float, 4>{z2, h1, z3, h2}}) {
        engine::Mesh m;
        std::vector<std::uint32_t> idx;
        push_face(m, idx, {glm::vec3{-w, ha, za}, {-w, hb, zb}, {w, hb, zb}, {w, ha, za}});
        // End faces are made only where the segment is more than 0.05 m high. The rise starts at
        // height 0, so it gets no face at `z0`, where the quad would have no area.
        if (hb > 0.05f)
            push_face(m, idx, {glm::vec3{-w, 0, zb}, {w, 0, zb}, {w, hb, zb}, {-w, hb, zb}});
        if (ha > 0.05f)
            push_face(m, idx, {glm::vec3{w, 0, za}, {-w, 0, za}, {-w, ha, za}, {w, ha, za}});
        push_face(m, idx, {glm::vec3{-w, 0, za}, {-w, 0, zb}, {-w, hb, zb}, {-w, ha, za}});
        push_face(m, idx, {glm::vec3{w, 0, zb}, {w, 0, za}, {w, ha, za}, {w, hb, zb}});
        m.indices = engine::Indices32(std::move(idx));
        course(std::move(m), body, {0, 0, 0});
        course(rail(-w, za, ha, zb, hb), ramp_glow, {0, 0, 0});
        course(rail(w, za, ha, zb, hb), ramp_glow, {0, 0, 0});
    }
    // The lip bar marks the top edge of the kick and sticks out 0.15 m past the ramp on each side.
    course(cuboid({2 * w + 0.3f, 0.08f, 0.16f}), ramp_glow, {0, h2, z3});
}

// ---- opacity ----

void apply_floor_opacity(engine::World& world, FloorOpacityState& state) {
    FloorGlass& glass = world.resource_mut<FloorGlass>();
    if (!glass.fill || !glass.lines) {
        // Forgetting the last result makes the opacity apply afresh once the images exist, even if
        // the percentage is the same as before.
        state.applied.reset();
        return;
    }
    const camera::TunnelCover* cover = world.try_resource<camera::TunnelCover>();
    const std::uint8_t p = shown_floor_opacity(cover ? cover->value : 0.0f);
    const std::uint8_t a = floor_fill_alpha(p);
    // The work below rebuilds a whole image chain, so it runs only when the percentage changes or
    // the fill image has been replaced by a new one.
    if (state.applied && state.applied->first == p && state.applied->second == *glass.fill)
        return;
    auto& images = world.resource_mut<engine::Assets<engine::Image>>();
    // One value per pixel, the red channel of the line image's largest level, handed to
    // `apply_fill_alpha` along with the fill's pixels. It is copied out, so nothing still points
    // into the image store when the fill image is fetched for writing. The count is cut to the
    // pixels really present.
    std::vector<std::uint8_t> mask;
    if (const engine::Image* lines = images.get(*glass.lines); lines && !lines->mips.empty()) {
        const std::vector<std::uint8_t>& l0 = lines->mips[0];
        const std::size_t n = std::min<std::size_t>(
            static_cast<std::size_t>(lines->width) * lines->height, l0.size() / 4);
        mask.reserve(n);
        for (std::size_t j = 0; j < n; ++j)
            mask.push_back(l0[j * 4]);
    }
    if (engine::Image* fill = images.get_mut(*glass.fill)) {
        const std::size_t need = static_cast<std::size_t>(fill->width) * fill->height * 4;
        if (!fill->mips.empty() && fill->mips[0].size() >= need) {
            // Only level 0 is edited, on a copy; the smaller levels are then made again from it so
            // that distant floor shows the same opacity. An image with too few bytes for its size
            // is left as it is.
            std::vector<std::uint8_t> level0(
                fill->mips[0].begin(), fill->mips[0].begin() + static_cast<std::ptrdiff_t>(need));
            apply_fill_alpha(mask, a, level0);
            fill->mips = split_levels(grid_mips(level0, fill->width, fill->height, false, 0.0f),
                                      fill->width, fill->height);
        }
    }
    auto& standard = world.resource_mut<engine::Assets<engine::StandardMaterial>>();
    if (glass.underside && standard.contains(*glass.underside))
        standard.set(*glass.underside, underside_glass(a));
    auto& road = world.resource_mut<engine::Assets<engine::ExtendedMaterial>>();
    for (const auto h : glass.road_mats)
        if (engine::ExtendedMaterial* m = road.get_mut(h)) {
            // The block is read back, one field changed and written again, so each material keeps
            // its own repeat length and glow colour.
            RoadParams params = road_params_of(m->uniform);
            params.fill_alpha = static_cast<float>(a) / 255.0f;
            m->uniform = road_params_bytes(params);
        }
    state.applied = std::pair{p, *glass.fill};
}

// ---- the systems ----

namespace {

// The steps that need only the world and their arguments. `floor_mats` is left empty here because
// it also needs the job's fade image; `spawn_arena` fills it in.
RoundSteps world_steps() {
    RoundSteps steps;
    steps.images = [](engine::World& w) {
        ensure_images(w.resource_mut<FloorGlass>(),
                      w.resource_mut<engine::Assets<engine::Image>>());
    };
    steps.shell = [](engine::World& w, ArenaJob& job, const sim::Arena& a) {
        build_shell(w, job, a);
    };
    steps.flat_course = [](engine::World& w, const sim::Arena& a, std::uint32_t gen) {
        build_flat_course(w, a, gen);
    };
    return steps;
}

}  // namespace

void spawn_arena(engine::World& world) {
    // Both resources are created before the simulation is looked up, so they exist even in frames
    // that end early without one.
    static_cast<void>(world.insert_resource_if_absent(FloorGlass{}));
    ArenaJob& job = world.insert_resource_if_absent(ArenaJob{});
    const auto* sim = world.try_resource<sim_driver::ClientSim>();
    if (!sim)
        return;
    ArenaInput in;
    // Points into the simulation resource instead of copying the arena, so `in` is good only for
    // this frame's call.
    in.arena = &sim->sim.arena;
    if (!sim->sim.bikes.empty()) {
        const sim::Vec3 p = sim->sim.bikes.front().motion.pos;
        in.first_bike = glm::vec3{p.x, p.y, p.z};
    }
    if (const auto* demo = world.try_resource<launch::DemoKind>())
        in.demo = *demo;
    RoundSteps steps = world_steps();
    // The materials wait for the edge-fade image, which the shell build makes just before.
    steps.floor_mats = [&job](engine::World& w) {
        // `job` is captured by reference, so `edge_fade` is read when the step runs and not when
        // it is set up; an image made earlier in the same frame is seen. `steps` ends with this
        // function and must not be kept beyond it.
        return ensure_floor_mats(w.resource_mut<FloorGlass>(), job.edge_fade,
                                 w.resource_mut<engine::Assets<engine::StandardMaterial>>(),
                                 w.resource_mut<engine::Assets<engine::ExtendedMaterial>>());
    };
    step(world, in, steps, job);
}

void sync_floor_opacity(engine::World& world) {
    // Inserted here as well, so this system does not depend on `spawn_arena` having run first;
    // with no images yet, the call below just clears its state and returns.
    static_cast<void>(world.insert_resource_if_absent(FloorGlass{}));
    FloorOpacityState& state = world.insert_resource_if_absent(FloorOpacityState{});
    apply_floor_opacity(world, state);
}

}  // namespace client::arena
