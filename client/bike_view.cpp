#include "client/bike_view.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include "client/model.hpp"
#include "client/net.hpp"
#include "client/spawn_fx.hpp"
#include "engine/hierarchy.hpp"
#include "engine/material.hpp"

namespace client::bike_view {

namespace {

// A vector that cannot be normalized becomes zero, so a degenerate pose gives a degenerate
// (but finite) rotation rather than NaNs in every transform below it.
glm::vec3 normalized_or_zero(glm::vec3 v) {
    // A NaN length fails the first test and an infinite one the second, so neither reaches the
    // division.
    const float length = glm::length(v);
    return length > 0.0f && std::isfinite(length) ? v / length : glm::vec3(0.0f);
}

float linear_to_srgb(float c) {
    // Written as a negation so that NaN takes this branch along with zero and negatives, which
    // `pow` could not handle.
    if (!(c > 0.0f)) {
        return 0.0f;
    }
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// HSV (hue in turns) to RGB, all in the same encoding.
color::Rgb hsv(float hue, float saturation, float value) {
    // Dropping the whole turns makes a hue of 1.25 or -0.75 act as 0.25. The result picks one of
    // six sectors, each a sixth of a turn wide.
    const float h = (hue - std::floor(hue)) * 6.0f;
    const float c = value * saturation;
    // The middle channel, which rises through even sectors and falls through odd ones. For hue
    // 0.25, saturation 1 and value 0.3: h = 1.5, c = 0.3, x = 0.3 * (1 - 0.5) = 0.15 and m = 0, so
    // case 1 gives (0.15, 0.3, 0).
    const float x = c * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
    const float m = value - c;
    color::Rgb rgb{};
    switch (static_cast<int>(h)) {
        case 0:
            rgb = {c, x, 0};
            break;
        case 1:
            rgb = {x, c, 0};
            break;
        case 2:
            rgb = {0, c, x};
            break;
        case 3:
            rgb = {0, x, c};
            break;
        case 4:
            rgb = {x, 0, c};
            break;
        // Sector 5, and also h = 6 when a tiny negative hue rounds up to a whole turn: x is then
        // 0, which gives the same red as hue 0.
        default:
            rgb = {c, 0, x};
            break;
    }
    return {rgb[0] + m, rgb[1] + m, rgb[2] + m};
}

// A copy of everything a rider's colour depends on, taken once per tinting pass so that every part
// is coloured from the same inputs.
struct Riders {
    color::PlayerColor player;
    std::uint8_t teams = 0;
    std::vector<std::uint8_t> seat_colors;

    [[nodiscard]] color::Rgb of(std::uint32_t id) const {
        return color::rider_rgb(id, player, teams, seat_colors);
    }
};

// Works with either resource absent: the defaults then stand, with no teams and no seat colours.
Riders riders_of(const engine::World& world) {
    Riders r;
    if (const auto* player = world.try_resource<color::PlayerColor>()) {
        r.player = *player;
    }
    if (const auto* net = world.try_resource<NetPlay>()) {
        r.teams = net->teams;
        r.seat_colors = net->seat_colors;
    }
    return r;
}

}  // namespace

// Angles are in radians. Heading 0 faces +z and a quarter turn faces +x; positive pitch lifts the
// nose; positive roll tips the up vector towards the model's +x side. The model is therefore taken
// to have +z forward and +y up.
glm::quat visual_rotation(float heading, float pitch, float roll) {
    const float sh = std::sin(heading), ch = std::cos(heading);
    const float sp = std::sin(pitch), cp = std::cos(pitch);
    const float sr = std::sin(roll), cr = std::cos(roll);
    const glm::vec3 forward = normalized_or_zero({cp * sh, sp, cp * ch});
    const glm::vec3 up0 =
        normalized_or_zero(cr * glm::vec3(-sp * sh, cp, -sp * ch) + sr * glm::vec3(ch, 0.0f, -sh));
    // The two cross products square the axes up again after rounding. Their order matters: up ×
    // forward gives a right-handed basis, while the reverse would mirror it, and a quaternion
    // cannot hold a mirroring.
    const glm::vec3 side = normalized_or_zero(glm::cross(up0, forward));
    const glm::vec3 up = normalized_or_zero(glm::cross(forward, side));
    return glm::quat_cast(glm::mat3(side, up, forward));
}

void spawn_bikes(engine::World& world) {
    auto& meshes = world.insert_resource_if_absent(engine::Assets<engine::Mesh>{});
    world.insert_resource_if_absent(engine::Assets<engine::StandardMaterial>{});
    const engine::Handle<engine::Scene> scene = model::bike_scene(world);
    // Until the far mesh exists the far entities hold a 5 cm triangle, hidden.
    const std::vector<glm::vec3> corners = {{0, 0, 0}, {0, 0.05f, 0}, {0.05f, 0, 0}};
    const std::vector<std::uint32_t> triangle = {0, 1, 2};
    // All far entities share this one mesh, whereas each gets its own material below, so that
    // tinting one slot leaves the others alone.
    const engine::Handle<engine::Mesh> placeholder = meshes.add(lod_shell(corners, triangle));
    for (std::uint32_t slot = 0; slot < slot_count; ++slot) {
        // Starts hidden, and stays so until `place_bikes` finds a living bike whose id equals this
        // slot.
        world.spawn_with(BikeRoot{slot}, BikeFar{false}, engine::SceneRoot{scene},
                         engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::hidden,
                         engine::InheritedVisibility{});
        const auto material =
            world.resource_mut<engine::Assets<engine::StandardMaterial>>().add(far_material());
        world.spawn_with(BikeLod{slot}, engine::MeshRef{placeholder}, engine::MaterialRef{material},
                         engine::Transform{}, engine::GlobalTransform{}, engine::Visibility::hidden,
                         engine::InheritedVisibility{});
    }
}

// Walks the slots rather than the poses, so a slot whose bike has left the match is hidden too. If
// two poses share an id the first one counts, and a pose whose id matches no slot is not drawn.
void place_bikes(engine::World& world, std::span<const BikePose> bikes) {
    for (auto [e, root, transform, visibility] :
         world.query<const BikeRoot, engine::Transform, engine::Visibility>()) {
        const auto found = std::find_if(bikes.begin(), bikes.end(),
                                        [&](const BikePose& b) { return b.id == root.slot; });
        if (found == bikes.end()) {
            visibility = engine::Visibility::hidden;
            continue;
        }
        transform.translation = found->position;
        // Lean and roll both turn the bike about its forward axis, so they simply add up.
        transform.rotation =
            visual_rotation(found->heading, found->pitch, found->roll + found->lean);
        // A dead bike is still moved to its pose, only hidden.
        visibility = found->alive ? engine::Visibility::visible : engine::Visibility::hidden;
    }
}

std::vector<BikePose> render_poses(const sim_driver::ClientSim& cs) {
    std::vector<BikePose> out;
    out.reserve(cs.sim.bikes.size());
    for (std::size_t i = 0; i < cs.sim.bikes.size(); ++i) {
        const sim::Bike& bike = cs.sim.bikes[i];
        // `render_bike` takes the position in the list, while the pose carries the bike's id; the
        // two need not be equal.
        const sim_driver::Pose pose = cs.render_bike(i);
        out.push_back({bike.id,
                       bike.books.alive,
                       {pose.pos.x, pose.pos.y, pose.pos.z},
                       pose.heading,
                       pose.pitch,
                       pose.roll,
                       pose.lean});
    }
    return out;
}

void sync_bikes(engine::World& world) {
    if (const auto* cs = world.try_resource<sim_driver::ClientSim>()) {
        place_bikes(world, render_poses(*cs));
    }
}

// Without a simulation the id list is empty, but `tint_bikes` still runs, so a changed player
// colour or a newly instanced bike is picked up.
void tint_bike_materials(engine::World& world) {
    std::vector<std::uint32_t> ids;
    if (const auto* cs = world.try_resource<sim_driver::ClientSim>()) {
        for (const sim::Bike& bike : cs->sim.bikes) {
            ids.push_back(bike.id);
        }
    }
    tint_bikes(world, ids);
}

// Bikes spawned from one scene start out with shared materials, so tinting one would recolour them
// all. Each glow and glass part therefore gets its own copy. The body can stay shared, since
// `tint_part` gives it the same values for every rider.
void instance_glow_materials(engine::World& world) {
    auto* materials = world.try_resource_mut<engine::Assets<engine::StandardMaterial>>();
    if (materials == nullptr) {
        return;
    }
    std::vector<engine::Entity> roots;
    for (auto [e, root] : world.query<const BikeRoot>().without<GlowInstanced>()) {
        roots.push_back(e);
    }
    for (const engine::Entity root : roots) {
        std::vector<engine::Entity> kept;
        for (const engine::Entity d : engine::hierarchy::descendants(world, root)) {
            const auto* name = world.get<engine::Name>(d);
            if (name == nullptr) {
                continue;
            }
            const std::string_view part = model::part_name(name->value);
            if (part == "glow" || part == "glass") {
                kept.push_back(d);
            }
        }
        if (kept.empty()) {
            // The root stays unmarked, so the next call tries it again.
            continue;  // the scene is not spawned yet
        }
        for (const engine::Entity part : kept) {
            const auto* ref = world.get<engine::MaterialRef>(part);
            const engine::StandardMaterial* shared = ref ? materials->get(ref->handle) : nullptr;
            if (shared == nullptr) {
                continue;
            }
            world.commands().insert(part, engine::MaterialRef{materials->add(*shared)});
        }
        // The marker keeps later calls from copying the materials again, and it is what
        // `tint_bikes` looks for before colouring a bike's parts.
        world.commands().insert(root, GlowInstanced{});
    }
}

engine::StandardMaterial far_material() {
    engine::StandardMaterial m;
    tint_far(m, {1.0f, 1.0f, 1.0f});
    return m;
}

void tint_far(engine::StandardMaterial& m, color::Rgb c) {
    m.base_color = {1.8f * c[0], 1.8f * c[1], 1.8f * c[2], 1.0f};
    m.emissive = {0.0f, 0.0f, 0.0f, 1.0f};
    m.alpha_mode = engine::AlphaMode::opaque;
    m.double_sided = true;
    m.unlit = true;
    m.cull = engine::FaceCull::none;
}

// Fields not set here keep their authored values, and a part with another name is left untouched.
void tint_part(engine::StandardMaterial& m, std::string_view part, color::Rgb c) {
    if (part == "glow") {
        m.base_color = {4.0f * c[0], 4.0f * c[1], 4.0f * c[2], 1.0f};
        m.emissive = {4.0f * c[0], 4.0f * c[1], 4.0f * c[2], 1.0f};
        m.unlit = true;
    } else if (part == "glass") {
        m.base_color = glass_colour(c);
        m.alpha_mode = engine::AlphaMode::opaque;
        m.double_sided = true;
        m.cull = engine::FaceCull::none;
        m.perceptual_roughness = 0.05f;
        m.metallic = 0.0f;
        m.reflectance = 0.5f;
    } else if (part == "body") {
        m.base_color = engine::material::srgb(0.012f, 0.014f, 0.018f, 1.0f);
        m.perceptual_roughness = 0.16f;
        m.metallic = 1.0f;
        m.clearcoat = 1.0f;
        m.clearcoat_perceptual_roughness = 0.06f;
    }
}

// Returns the hue in turns. For (1, 0, 0.5) red is highest: (0 - 0.5) / 1 = -0.5, a sixth of that
// is -0.083, and adding a turn gives 0.917.
float hue_of(color::Rgb c) {
    const float hi = std::max({c[0], c[1], c[2]});
    const float lo = std::min({c[0], c[1], c[2]});
    const float span = hi - lo;
    if (!(span > 0.0f)) {
        return 0.0f;  // grey, or NaN somewhere
    }
    float h;
    // On a tie the first match wins, and the formulas agree: (1, 1, 0) gives 1 by the red one and
    // 2 - 1 = 1 by the green one.
    if (hi == c[0]) {
        h = (c[1] - c[2]) / span;
    } else if (hi == c[1]) {
        h = 2.0f + (c[2] - c[0]) / span;
    } else {
        h = 4.0f + (c[0] - c[1]) / span;
    }
    h /= 6.0f;
    return h < 0.0f ? h + 1.0f : h;
}

glm::vec4 glass_colour(color::Rgb c) {
    // Rider colours are linear; the hue a player picks is the one of the encoded colour.
    const float hue = hue_of({linear_to_srgb(c[0]), linear_to_srgb(c[1]), linear_to_srgb(c[2])});
    // Only the hue survives: full saturation and a value of 0.3 make every rider's glass equally
    // deep. A grey rider has hue 0 and so gets dark red, (0.3, 0, 0).
    const color::Rgb encoded = hsv(hue, 1.0f, 0.3f);
    return engine::material::srgb(encoded[0], encoded[1], encoded[2], 1.0f);
}

// The comparison is exact, and NaN equals nothing, so a NaN colour counts as a change on every
// call.
bool same_colours(std::span<const color::Rgb> a, std::span<const color::Rgb> b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (!(a[i][k] == b[i][k])) {
                return false;
            }
        }
    }
    return true;
}

// The ids serve only to notice a change of colour; the tinting itself goes by each entity's slot.
void tint_bikes(engine::World& world, std::span<const std::uint32_t> bike_ids) {
    struct LastColours {
        std::vector<color::Rgb> colours;
    };
    // Kept in the world between calls. It starts empty, so the first call with any bikes always
    // tints.
    LastColours& last = world.local<LastColours>();
    const Riders riders = riders_of(world);
    std::vector<color::Rgb> now;
    now.reserve(bike_ids.size());
    for (const std::uint32_t id : bike_ids) {
        now.push_back(riders.of(id));
    }
    // Fresh copies still have the authored colours, so they need a pass even when no rider's
    // colour has changed.
    bool instanced = false;
    for (auto [e, root] : world.query<const BikeRoot>().with<GlowInstanced>()) {
        instanced = instanced || world.added<GlowInstanced>(e);
    }
    // Team and seat colours need no check of their own, because a change in them shows up in
    // `now`.
    if (!world.changed<color::PlayerColor>() && same_colours(now, last.colours) && !instanced) {
        return;
    }
    auto* materials = world.try_resource_mut<engine::Assets<engine::StandardMaterial>>();
    auto* sweeps = world.try_resource_mut<engine::Assets<engine::ExtendedMaterial>>();
    if (materials != nullptr) {
        std::vector<std::pair<engine::Entity, std::uint32_t>> roots;
        for (auto [e, root] : world.query<const BikeRoot>().with<GlowInstanced>()) {
            roots.emplace_back(e, root.slot);
        }
        for (const auto& [root, slot] : roots) {
            const color::Rgb c = riders.of(slot);
            const auto* fx = world.get<spawn_fx::SpawnFx>(root);
            for (const engine::Entity d : engine::hierarchy::descendants(world, root)) {
                const auto* name = world.get<engine::Name>(d);
                if (name == nullptr) {
                    continue;
                }
                const std::string_view part = model::part_name(name->value);
                if (part != "glow" && part != "glass" && part != "body") {
                    continue;  // left as authored: no need to report it changed
                }
                // While the spawn effect holds the part, both the material it will get back
                // and the sweep copy it shows take the colour.
                const auto swapped = fx != nullptr ? fx->swapped_part(d) : std::nullopt;
                const auto* ref = world.get<engine::MaterialRef>(d);
                if (swapped) {
                    if (engine::StandardMaterial* m = materials->get_mut(swapped->standard)) {
                        tint_part(*m, part, c);
                    }
                    if (sweeps != nullptr) {
                        if (engine::ExtendedMaterial* m = sweeps->get_mut(swapped->sweep)) {
                            tint_part(m->base, part, c);
                        }
                    }
                } else if (ref != nullptr) {
                    if (engine::StandardMaterial* m = materials->get_mut(ref->handle)) {
                        tint_part(*m, part, c);
                    }
                }
            }
        }
        // The far entities need no marker, as each has had its own material since `spawn_bikes`.
        for (auto [e, lod, ref] : world.query<const BikeLod, const engine::MaterialRef>()) {
            if (engine::StandardMaterial* m = materials->get_mut(ref.handle)) {
                tint_far(*m, riders.of(lod.slot));
            }
        }
    }
    last.colours = std::move(now);
}

}  // namespace client::bike_view
