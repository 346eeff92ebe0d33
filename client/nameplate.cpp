/*
 * Places riders' names over their bikes as UI text. spawn_nameplates makes one hidden entity per
 * rider id, and sync_nameplates later fills them in: it builds a view from the camera and window,
 * has place_labels decide what is shown, and writes the results to the entities. place_labels runs
 * its per-rider tests first, then lets SightWalls gather the ribbon quads around the remaining
 * sight lines and drops the labels whose line is blocked. The gathered walls are valid for that
 * one pass, so gather must run before blocks.
 */
#include "client/nameplate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "client/color.hpp"
#include "client/hud.hpp"
#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/settings.hpp"
#include "client/sim_driver.hpp"
#include "engine/hierarchy.hpp"
#include "engine/render_app.hpp"
#include "engine/ui.hpp"
#include "engine/ui_app.hpp"
#include "engine/window.hpp"
#include "engine/world.hpp"
#include "sim/snapshot.hpp"

namespace client::nameplate {

namespace {

glm::vec3 to_glm(sim::Vec3 v) {
    return {v.x, v.y, v.z};
}

// Bounds are widened by this much before they reject a quad or a run: a crossing that the
// triangle test accepts lies on the quad and on the line up to rounding, far inside it.
constexpr float bounds_slack = 0.1f;
// The ribbon's buckets are looked up over the gathered box widened by this much.
constexpr float bucket_margin = 1.0f;
// Quads per run: consecutive quads of a ribbon lie a few metres apart at most.
constexpr std::uint32_t run_length = 16;

// Names read in the proportional face, as the kill feed and the player list set them.
engine::TextContent label_text(std::string text, engine::Srgba colour) {
    engine::TextContent content = engine::TextContent::plain(std::move(text), font_size, colour);
    content.face = engine::FontFace::Sans;
    return content;
}

// Boxes that merely touch count as overlapping, so the test errs towards keeping a quad for the
// exact check.
bool overlaps(glm::vec3 alo, glm::vec3 ahi, glm::vec3 blo, glm::vec3 bhi) {
    return alo.x <= bhi.x && blo.x <= ahi.x && alo.y <= bhi.y && blo.y <= ahi.y && alo.z <= bhi.z &&
           blo.z <= ahi.z;
}

}  // namespace

// Möller-Trumbore intersection of the line p to q with triangle abc. The sign of det is not
// tested, so a wall blocks from either side.
bool segment_hits_triangle(glm::vec3 p, glm::vec3 q, glm::vec3 a, glm::vec3 b, glm::vec3 c) {
    const glm::vec3 d = q - p;
    const glm::vec3 e1 = b - a;
    const glm::vec3 e2 = c - a;
    const glm::vec3 h = glm::cross(d, e2);
    const float det = glm::dot(e1, h);
    // A determinant near zero means the line runs parallel to the triangle's plane or the triangle
    // has almost no area. Returning here also keeps the divisions below from blowing up.
    if (std::abs(det) < 1e-6f) {
        return false;
    }
    const glm::vec3 s = p - a;
    const float u = glm::dot(s, h) / det;
    if (u < 0.0f || u > 1.0f) {
        return false;
    }
    const glm::vec3 r = glm::cross(s, e1);
    const float v = glm::dot(d, r) / det;
    if (v < 0.0f || u + v > 1.0f) {
        return false;
    }
    // t is the fraction of the way from p (0) to q (1). Hits before sight_near_skip or from
    // sight_far_skip onwards are ignored, so walls right at either end do not hide the label.
    const float t = glm::dot(e2, r) / det;
    return t >= sight_near_skip && t < sight_far_skip;
}

// Builds the wall quad from its two base points, each raised along its own up vector by its own
// height, and tests it as two triangles sharing the diagonal from start_base to end_top. The four
// corners need not lie in one plane, which is why one flat quad test would not do.
bool segment_hides(const sim::RibbonSegment& segment, glm::vec3 p, glm::vec3 q) {
    const glm::vec3 start_base = to_glm(segment.start);
    const glm::vec3 end_base = to_glm(segment.end);
    const glm::vec3 end_top = end_base + to_glm(segment.end_up) * segment.end_height;
    const glm::vec3 start_top = start_base + to_glm(segment.start_up) * segment.start_height;
    return segment_hits_triangle(p, q, start_base, end_base, end_top) ||
           segment_hits_triangle(p, q, start_base, end_top, start_top);
}

// Fades linearly between the two distances: halfway between them gives 0.5. The early returns keep
// the result within 0 to 1.
float opacity_at(float distance) {
    if (distance <= full_opacity_distance) {
        return 1.0f;
    }
    if (distance >= clear_distance) {
        return 0.0f;
    }
    return 1.0f - (distance - full_opacity_distance) / (clear_distance - full_opacity_distance);
}

// A rider's team is id % teams: with 2 teams and local id 1, rider 3 is a teammate and rider 2 an
// enemy. Fewer than 2 teams means free-for-all, and the remainders are evaluated just in team
// games, so teams = 0 never divides. An observer has no side: "only your team" shows nobody and
// "only enemies" shows everyone.
bool shows_name(std::uint8_t setting, bool observing, std::uint32_t id, std::uint32_t local_id,
                std::uint8_t teams) {
    const bool team_game = teams >= 2;
    switch (setting) {
        case 0:  // everyone except you
            return observing || id != local_id;
        case 1:  // only your team
            return !observing && team_game && id != local_id && id % teams == local_id % teams;
        case 2:  // only enemies
            if (observing) {
                return true;
            }
            return team_game ? id % teams != local_id % teams : id != local_id;
        default:  // 3 off, and any value the settings never hold
            return false;
    }
}

// Takes the first name that applies: a non-empty seat name, then the player's own name for rider 0
// while the session is idle, then a bot name. An empty seat entry counts as no name.
std::string label_name(std::uint32_t id, std::span<const std::string> seat_names, bool session_idle,
                       std::string_view player_name) {
    if (id < seat_names.size() && !seat_names[id].empty()) {
        return seat_names[id];
    }
    if (id == 0 && session_idle) {
        return std::string(player_name);
    }
    return sim::snapshot::bot_name(id);
}

// Collects the ribbon quads near the box lo to hi, replacing the previous contents. The box must
// contain each sight line later passed to blocks; a wall outside it is not collected and would not
// hide anything.
void SightWalls::gather(std::span<const sim::Bike> bikes, glm::vec3 lo, glm::vec3 hi) {
    quads_.clear();
    runs_.clear();
    const glm::vec3 slack(bounds_slack);
    const glm::vec3 box_lo = lo - slack;
    const glm::vec3 box_hi = hi + slack;
    for (const sim::Bike& bike : bikes) {
        const auto run_start = static_cast<std::uint32_t>(quads_.size());
        bike.ribbon.visit_sweep(
            {lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}, bucket_margin,
            [&](const sim::RibbonSegment& segment) {
                const glm::vec3 corners[4] = {
                    to_glm(segment.start), to_glm(segment.end),
                    to_glm(segment.end) + to_glm(segment.end_up) * segment.end_height,
                    to_glm(segment.start) + to_glm(segment.start_up) * segment.start_height};
                glm::vec3 qlo = corners[0];
                glm::vec3 qhi = corners[0];
                for (const glm::vec3& c : corners) {
                    qlo = glm::min(qlo, c);
                    qhi = glm::max(qhi, c);
                }
                qlo -= slack;
                qhi += slack;
                // The visit can hand over quads that lie outside the box. Dropping them here keeps
                // the runs tight.
                if (overlaps(qlo, qhi, box_lo, box_hi)) {
                    quads_.push_back({segment, qlo, qhi});
                }
            });
        // Runs never span two ribbons, so each stays as tight as one wall's stretch.
        for (auto first = run_start; first < quads_.size(); first += run_length) {
            // The last run of a ribbon may be short: 40 quads give runs of 16, 16 and 8. `end` is
            // one past the last quad, as blocks expects.
            const auto end = std::min<std::uint32_t>(first + run_length,
                                                     static_cast<std::uint32_t>(quads_.size()));
            Run run{first, end, quads_[first].lo, quads_[first].hi};
            for (std::uint32_t k = first + 1; k < end; ++k) {
                run.lo = glm::min(run.lo, quads_[k].lo);
                run.hi = glm::max(run.hi, quads_[k].hi);
            }
            runs_.push_back(run);
        }
    }
}

// Narrows down in three steps: run bounds, quad bounds, then the exact triangle test. One overlap
// check can skip up to 16 quads, and the first hit ends the search.
bool SightWalls::blocks(glm::vec3 eye, glm::vec3 anchor) const {
    const glm::vec3 slack(bounds_slack);
    const glm::vec3 lo = glm::min(eye, anchor) - slack;
    const glm::vec3 hi = glm::max(eye, anchor) + slack;
    for (const Run& run : runs_) {
        if (!overlaps(run.lo, run.hi, lo, hi)) {
            continue;
        }
        for (std::uint32_t k = run.first; k < run.end; ++k) {
            const Quad& quad = quads_[k];
            if (overlaps(quad.lo, quad.hi, lo, hi) && segment_hides(quad.segment, eye, anchor)) {
                return true;
            }
        }
    }
    return false;
}

// Returns labels indexed by rider id; entries not filled in stay invisible. Riders with an id of
// label_count or more get no label.
std::array<Label, label_count> place_labels(const LabelInputs& in, const sim_driver::ClientSim& cs,
                                            const NetPlay& play, const round::Watch& watch,
                                            const color::PlayerColor& player, SightWalls& walls) {
    std::array<Label, label_count> labels{};
    const sim::Sim& sim = cs.sim;
    // Column 3 of the camera's world matrix is its translation, which is the eye position.
    const glm::vec3 eye(in.view.world_from_view[3]);
    const bool observing = !in.in_game || watch.observing;
    // watch.own is a position in the bike list, while the name rules compare ids. When no bike is
    // at that position the number itself stands in as the id, capped first because a plain
    // narrowing would wrap: 2^32 would become 0 and match rider 0.
    const std::uint32_t local_id = watch.own < sim.bikes.size()
                                       ? sim.bikes[watch.own].id
                                       : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                             watch.own, std::numeric_limits<std::uint32_t>::max()));

    // The cheap tests first; the walls are gathered once for the labels that pass them.
    struct Candidate {
        std::uint32_t id = 0;
        glm::vec3 anchor{0.0f};
        glm::vec2 at{0.0f};
        float distance = 0.0f;
        float opacity = 0.0f;
    };
    std::array<Candidate, label_count> candidates{};
    std::size_t candidate_count = 0;
    if (in.in_game && in.hud_shown) {
        for (std::uint32_t k = 0; k < label_count; ++k) {
            // Bikes are searched by id because their position in the list need not equal it; the
            // position is still needed for render_bike below.
            const auto bike = std::find_if(sim.bikes.begin(), sim.bikes.end(),
                                           [k](const sim::Bike& b) { return b.id == k; });
            if (bike == sim.bikes.end() || !bike->books.alive ||
                !shows_name(in.show_names, observing, k, local_id, play.teams)) {
                continue;
            }
            const sim_driver::Pose pose =
                cs.render_bike(static_cast<std::size_t>(bike - sim.bikes.begin()));
            // The anchor is raised along world Y, not along the bike's own up direction, so a
            // leaning bike does not swing its name sideways.
            const glm::vec3 anchor = to_glm(pose.pos) + glm::vec3(0.0f, anchor_height, 0.0f);
            const float distance = glm::distance(eye, anchor);
            const float opacity = opacity_at(distance);
            const std::optional<glm::vec2> at = engine::camera::world_to_viewport(
                in.view.world_from_view, in.view.perspective, in.view.size, anchor);
            // The order matters for cost: sight_blocked runs just for riders that project into the
            // view and are not too faded.
            if (!at || opacity <= min_opacity ||
                sim.arena.sight_blocked({eye.x, eye.y, eye.z}, {anchor.x, anchor.y, anchor.z})) {
                continue;
            }
            candidates[candidate_count++] = {k, anchor, *at, distance, opacity};
        }
    }
    // With nobody left to label, the ribbons are not walked at all.
    if (candidate_count == 0) {
        return labels;
    }
    // Starting at the eye and growing to each anchor makes a box that contains every line from the
    // eye to a candidate, as gather requires.
    glm::vec3 lo = eye;
    glm::vec3 hi = eye;
    for (std::size_t i = 0; i < candidate_count; ++i) {
        lo = glm::min(lo, candidates[i].anchor);
        hi = glm::max(hi, candidates[i].anchor);
    }
    walls.gather(sim.bikes, lo, hi);

    std::array<std::pair<float, std::uint32_t>, label_count> shown{};
    std::size_t shown_count = 0;
    for (std::size_t i = 0; i < candidate_count; ++i) {
        const Candidate& c = candidates[i];
        if (walls.blocks(eye, c.anchor)) {
            continue;
        }
        Label& label = labels[c.id];
        label.visible = true;
        label.text = label_name(c.id, play.seat_names, play.idle(), in.player_name);
        const color::Rgb rgb = color::rider_rgb(c.id, player, play.teams, play.seat_colors);
        label.colour = {rgb[0], rgb[1], rgb[2], c.opacity};
        label.left = c.at.x;
        // UI coordinates grow downwards, so subtracting moves the label up from the projected
        // anchor.
        label.top = c.at.y - label_lift;
        label.distance = c.distance;
        shown[shown_count++] = {c.distance, c.id};
    }
    // Farthest first, so the nearest label gets the highest z-order and draws on top.
    std::stable_sort(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(shown_count),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Distances 30, 10 and 20 sort to 30, 20, 10 and get z 1, 2 and 3. The entries were added in
    // id order and the sort is stable, so equal distances keep the same stacking from one pass to
    // the next.
    for (std::size_t rank = 0; rank < shown_count; ++rank) {
        labels[shown[rank].second].z = static_cast<int>(rank) + 1;
    }
    return labels;
}

// Creates the entities with the components that the query in sync_nameplates asks for. They start
// hidden and empty, and the id in NamePlate ties each one to its entry in the label array.
void spawn_nameplates(engine::World& world) {
    for (std::uint32_t id = 0; id < label_count; ++id) {
        engine::UiStyle style;
        style.position = engine::Position::Absolute;
        style.left = engine::Length::px(0.0f);
        style.top = engine::Length::px(0.0f);
        world.spawn_with(style, label_text("", engine::Srgba{}), engine::UiZIndex{1},
                         engine::Visibility::hidden, NamePlate{id});
    }
}

void sync_nameplates(engine::World& world) {
    const auto camera =
        world.query<const engine::Camera3d, const engine::GlobalTransform>().single();
    // With no camera to place against, the plates are left as the last pass set them.
    if (!camera) {
        return;
    }
    const engine::Entity camera_entity = std::get<0>(*camera);
    View view;
    view.world_from_view = std::get<2>(*camera).matrix;
    // The chase camera has just moved its transform; a root camera's global one is only brought
    // up to date after the update stage, and a label placed with last frame's camera would
    // trail its bike by a frame's travel.
    if (const auto* placed = world.get<engine::Transform>(camera_entity);
        placed != nullptr &&
        engine::hierarchy::parent_of(world, camera_entity) == engine::no_entity) {
        view.world_from_view = placed->matrix();
    }
    view.perspective = std::get<1>(*camera).view.perspective;
    if (const auto* window = world.try_resource<engine::Window>()) {
        // UI lengths are in logical pixels, so the drawable size is divided by the scale: 2560 x
        // 1440 at scale 2 gives 1280 x 720. A scale of zero or less is replaced by 1 to avoid a
        // bad division, and a zero drawable size falls back to the window size.
        const float scale = window->effective_scale() > 0.0f ? window->effective_scale() : 1.0f;
        const auto w = window->drawable_width != 0 ? window->drawable_width : window->width;
        const auto h = window->drawable_height != 0 ? window->drawable_height : window->height;
        view.size = {static_cast<float>(w) / scale, static_cast<float>(h) / scale};
    }

    const auto& settings = world.resource<settings::GameSettings>();
    const auto* hud = world.try_resource<hud::HudVisible>();
    LabelInputs in;
    in.in_game = sim_driver::menu_screen(world) == sim_driver::screen_in_game;
    // A missing HudVisible resource counts as a shown HUD.
    in.hud_shown = hud == nullptr || hud->shown;
    in.show_names = settings.show_names;
    in.player_name = settings.name;
    in.view = view;
    const std::array<Label, label_count> labels =
        place_labels(in, world.resource<sim_driver::ClientSim>(), world.resource<NetPlay>(),
                     world.resource<round::Watch>(), world.resource<color::PlayerColor>(),
                     world.local<SightWalls>());

    for (auto [e, plate, style, text, z, visibility] :
         world.query<const NamePlate, engine::UiStyle, engine::TextContent, engine::UiZIndex,
                     engine::Visibility>()) {
        // The id is checked before it is used as an index. A hidden plate keeps its old text and
        // position, which are refreshed before it is shown again.
        if (plate.id >= label_count || !labels[plate.id].visible) {
            visibility = engine::Visibility::hidden;
            continue;
        }
        const Label& label = labels[plate.id];
        style.left = engine::Length::px(label.left);
        style.top = engine::Length::px(label.top);
        // The text content is rebuilt just when the name differs from what the entity holds.
        if (text.joined() != label.text) {
            text = label_text(label.text, label.colour);
        }
        // The colour is written on each pass even when the name is unchanged, because its alpha
        // follows the distance.
        for (engine::TextSpan& span : text.spans) {
            span.colour = label.colour;
        }
        z.value = label.z;
        visibility = engine::Visibility::visible;
    }
}

}  // namespace client::nameplate
