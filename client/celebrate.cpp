/*
 * Runs the end-of-round show: fireworks over the arena in the winner's colour, and the large
 * centre text for countdown, GO and result. Pure functions work out launch spots, burst curves and
 * text lines from numbers and the sim state, and the systems apply them to entities. The fireworks
 * system keeps everything in the `Fireworks` resource, where a launched rocket becomes a burst at
 * its apex and the burst is removed once it has faded. The text system keeps no state of its own
 * and derives both lines anew from the sim on each run, so `spawn_center` must first have made the
 * two marked text entities.
 */
#include "client/celebrate.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "client/menu.hpp"
#include "client/net.hpp"
#include "client/round.hpp"
#include "client/sim_driver.hpp"
#include "client/sound_events.hpp"
#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/material.hpp"
#include "engine/mesh.hpp"
#include "engine/time.hpp"
#include "engine/ui.hpp"
#include "engine/ui_app.hpp"

namespace client::celebrate {

namespace {

engine::Srgba srgba(const color::Rgb& rgb) {
    return {rgb[0], rgb[1], rgb[2], 1.0f};
}

std::string upper(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed because `toupper` is undefined for negative values,
        // which a plain char can hold for non-ASCII bytes. The text is treated byte by byte.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Whole seconds still to go, rounded up.
std::uint64_t seconds_left(std::uint64_t ticks) {
    // At 60 ticks per second, adding 59 before the division rounds up: 1 and 60 ticks both give 1,
    // 61 gives 2, and 0 stays 0.
    return (ticks + 59) / 60;
}

color::Rgb winner_rgb(std::uint32_t winner, const NetPlay& play, const color::PlayerColor& player) {
    return color::rider_rgb(winner, player, play.teams, play.seat_colors);
}

// The burst pieces' material at opacity `light`: the colour far brighter than 1, so that it
// blooms, in its linear form for the base and as it is for the glow.
engine::StandardMaterial burst_material(const color::Rgb& rgb, float light) {
    engine::StandardMaterial m;
    // The base fades through its alpha alone, so its colour isn't scaled by `light`. The glow has
    // to be scaled itself: at a light of 0.5 it drops from 4 to 2 times the colour.
    m.base_color = {4.5f * engine::material::srgb_to_linear(rgb[0]),
                    4.5f * engine::material::srgb_to_linear(rgb[1]),
                    4.5f * engine::material::srgb_to_linear(rgb[2]), light};
    const float glow = 4.0f * light;
    m.emissive = {glow * rgb[0], glow * rgb[1], glow * rgb[2], glow};
    m.alpha_mode = engine::AlphaMode::blend;
    return m;
}

engine::Entity spawn_piece(engine::World& world, engine::Handle<engine::Mesh> mesh,
                           engine::Handle<engine::StandardMaterial> material, glm::vec3 at) {
    const engine::Transform placed = engine::Transform::from_translation(at);
    // The global transform is filled from the same matrix at once, so the piece has its right
    // world placement from the moment it exists.
    return world.spawn_with(placed, engine::GlobalTransform{placed.matrix()},
                            engine::Visibility::inherited, engine::MeshRef{mesh},
                            engine::MaterialRef{material}, FireworkPiece{});
}

void place(engine::World& world, engine::Entity e, glm::vec3 at) {
    if (auto* tf = world.get<engine::Transform>(e)) {
        tf->translation = at;
    }
}

// Despawns every rocket and burst piece and drops the bursts' own materials.
void clear_show(engine::World& world, Fireworks& show) {
    auto* materials = world.try_resource_mut<engine::Assets<engine::StandardMaterial>>();
    for (const Rocket& rocket : show.rockets) {
        world.despawn(rocket.entity);
    }
    for (const Burst& burst : show.bursts) {
        for (const engine::Entity piece : burst.pieces) {
            world.despawn(piece);
        }
        if (materials != nullptr) {
            materials->remove(burst.material);
        }
    }
    show.rockets.clear();
    show.bursts.clear();
}

// Called every frame. Each part is made only while it is missing, so later calls change nothing,
// and a call that finds no asset stores leaves the work to a later frame.
void make_assets(engine::World& world, Fireworks& show) {
    auto* meshes = world.try_resource_mut<engine::Assets<engine::Mesh>>();
    auto* materials = world.try_resource_mut<engine::Assets<engine::StandardMaterial>>();
    if (meshes == nullptr || materials == nullptr) {
        return;
    }
    if (!show.piece_mesh) {
        show.piece_mesh = meshes->add(engine::mesh::box_asset(glm::vec3(0.7f)));
    }
    if (!show.rocket_assets) {
        engine::StandardMaterial body;
        body.base_color = glm::vec4(2.125f, 2.125f, 2.25f, 2.5f);
        body.emissive = glm::vec4(2.2f, 2.2f, 2.4f, 1.0f);
        show.rocket_assets = {meshes->add(engine::mesh::box_asset({0.12f, 2.6f, 0.12f})),
                              materials->add(body)};
    }
    if (show.directions.empty()) {
        show.directions = sphere_directions(burst_pieces);
    }
}

// Launches up to `count` rockets. The cap counts rockets and bursts together, so a rocket that
// turns into a burst keeps its place, and launches beyond the cap are dropped, not queued.
// `launched` is raised before it is used as the seed, so the first rocket of a show has number 1.
void launch(engine::World& world, Fireworks& show, std::uint32_t count, const sim::Arena& arena) {
    if (!show.rocket_assets) {
        return;
    }
    while (count > 0 && show.rockets.size() + show.bursts.size() < max_in_air) {
        --count;
        show.launched += 1;
        const LaunchSpot spot = launch_spot(show.launched, arena.extent, arena.wall_height);
        const engine::Entity e =
            spawn_piece(world, show.rocket_assets->first, show.rocket_assets->second, spot.start);
        show.rockets.push_back({e, spot.start, spot.apex, spot.flight, 0.0f});
    }
}

void burst_at(engine::World& world, Fireworks& show, glm::vec3 at) {
    auto* materials = world.try_resource_mut<engine::Assets<engine::StandardMaterial>>();
    if (materials == nullptr || !show.piece_mesh) {
        return;
    }
    Burst burst;
    // All pieces of the burst share this one material, which lets a single material change fade
    // them together. Other bursts have their own and fade at their own age.
    burst.material = materials->add(burst_material(show.color, 1.0f));
    burst.center = at;
    burst.pieces.reserve(burst_pieces);
    for (std::size_t i = 0; i < burst_pieces; ++i) {
        burst.pieces.push_back(spawn_piece(world, *show.piece_mesh, burst.material, at));
    }
    if (auto* queue = world.try_resource_mut<sound::SfxQueue>()) {
        sound::Sfx pop;
        pop.kind = sound::kind::firework;
        pop.position = {at.x, at.y, at.z};
        queue->push(pop);
    }
    show.bursts.push_back(std::move(burst));
}

}  // namespace

// Mixes `n` and `k` by wrapping multiplications and shifts into a repeatable value from 0 up to
// but not including 1. The last step keeps 24 bits, which a float holds exactly, so the scaling by
// 2^-24 can't round up to 1.
float hash01(std::uint32_t n, std::uint32_t k) {
    std::uint32_t x = (n * 0x9E3779B9u) ^ k;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    return static_cast<float>((x >> 8) ^ (x >> 23)) * (1.0f / 16777216.0f);
}

std::vector<glm::vec3> sphere_directions(std::size_t n) {
    std::vector<glm::vec3> out;
    out.reserve(n);
    constexpr float golden_angle = 2.3999631f;
    for (std::size_t i = 0; i < n; ++i) {
        // Takes the middle of `n` slices of equal height, which cover equal areas of a sphere: for
        // n = 4 the heights are 0.75, 0.25, −0.25 and −0.75. Turning by the golden angle from one
        // to the next keeps the points from lining up.
        const float y = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
        // The clamp keeps rounding from handing `sqrt` a negative number near the poles.
        const float r = std::sqrt(std::max(1.0f - y * y, 0.0f));
        const float theta = static_cast<float>(i) * golden_angle;
        out.emplace_back(r * std::cos(theta), y, r * std::sin(theta));
    }
    return out;
}

// The same number gives the same spot each time. Successive numbers go round the four sides of the
// arena through `n % 4`, so a volley is spread over them.
LaunchSpot launch_spot(std::uint32_t n, float extent, float wall_height) {
    const float r1 = hash01(n, 0xF59F09C7u);
    const float r3 = hash01(n, 0x59EFFF32u);
    const float r2 = static_cast<float>(((n * 0x9E3779B1u) >> 8) % 1000u) / 1000.0f;
    // `d` is the distance out from the centre and `o` the offset along the side. With an extent of
    // 100, `d` runs from 114 to just under 170 and `o` from −80 to just under 80, so rockets start
    // outside the arena.
    const float d = extent + 14.0f + 56.0f * r1;
    const float o = (2.0f * r2 - 1.0f) * 0.8f * extent;
    LaunchSpot spot;
    switch (n % 4) {
        case 0:
            spot.start = {o, 0.0f, d};
            break;
        case 1:
            spot.start = {o, 0.0f, -d};
            break;
        case 2:
            spot.start = {d, 0.0f, o};
            break;
        default:
            spot.start = {-d, 0.0f, o};
            break;
    }
    spot.apex = 2.0f * wall_height + 4.0f * wall_height * r3;
    // The flight time grows with the square root of the height: 1.1 s for an apex of two wall
    // heights, about 1.9 s near six. The inner bound avoids a division by zero for a wall of no
    // height, and the outer one keeps the time at 1.1 s or more, so the caller can divide by it.
    spot.flight =
        1.1f * std::sqrt(std::max(spot.apex / std::max(2.0f * wall_height, 0.001f), 1.0f));
    return spot;
}

std::uint32_t launch_count(float timer, std::uint32_t launched, bool empty_sky) {
    if (launched == 0) {
        return volley;
    }
    // The timer gets below −1 only when a frame overshoots the launch time by more than a second.
    // If nothing is left in the air by then, a whole volley refills the sky instead of a single
    // rocket.
    return timer < -1.0f && empty_sky ? volley : 1;
}

BurstShape burst_shape(float age) {
    if (age < 1.2f) {
        // A fifth-power ease-out: the burst shoots out and slows down, with about 97% of the
        // radius reached at 0.6 s, half of the time.
        const float rest = 1.0f - std::clamp(age / 1.2f, 0.0f, 1.0f);
        return {1.0f - rest * rest * rest * rest * rest, 1.0f, false};
    }
    if (age < 2.2f) {
        return {1.0f, 1.0f, false};
    }
    if (age < burst_life) {
        // Fades linearly over 0.8 s: the light is 0.5 at age 2.6 and reaches 0 at age 3.0.
        return {1.0f, 1.0f - (age - 2.2f) / 0.8f, false};
    }
    return {1.0f, 0.0f, true};
}

std::string headline(const sim::Sim& sim, std::uint32_t winner, const NetPlay& play,
                     const color::PlayerColor& player) {
    // A seat's name is used only without teams, and only if the seat has a non-empty one;
    // otherwise the general round headline is used.
    if (play.teams < 2 && winner < play.seat_names.size() && !play.seat_names[winner].empty()) {
        return upper(play.seat_names[winner]) + " WINS";
    }
    return round::winner_headline(sim, player, play.teams, play.seat_colors);
}

// The branches are tested in order, so a round that ends while GO is still up shows its result
// only afterwards. Countdown and GO leave `sub` empty.
CenterLines center_lines(bool in_game, const sim::Sim& sim, const NetPlay& play,
                         const color::PlayerColor& player) {
    CenterLines lines;
    if (!in_game) {
        return lines;
    }
    const auto next_round = [&] {
        const std::uint64_t next = sim.round_over_at.value_or(sim.tick) + next_round_ticks;
        // The comparison guards the unsigned subtraction: once the time has passed, the line stays
        // at 0 instead of wrapping to a huge number.
        return "next round in " +
               std::to_string(seconds_left(next > sim.tick ? next - sim.tick : 0));
    };
    if (sim.tick < sim.go_tick) {
        lines.shown = true;
        // The tick is below `go_tick` here, so the count ends at 1 and never shows 0.
        lines.text = std::to_string(seconds_left(sim.go_tick - sim.tick));
    } else if (sim.go_tick != 0 && sim.tick < sim.go_tick + go_ticks) {
        lines.shown = true;
        lines.text = "GO";
    } else if (sim.round_over()) {
        lines.shown = true;
        if (const std::optional<std::uint32_t> winner = sim.winner()) {
            lines.text = headline(sim, *winner, play, player);
            lines.colour = winner_rgb(*winner, play, player);
        } else {
            lines.text = "DRAW";
        }
        lines.sub = next_round();
    } else {
        return lines;
    }
    // One or two characters, such as "3", "10" or "GO", get the short-text size; "DRAW" and the
    // headlines get the long one.
    lines.size = lines.text.size() < 3 ? short_text_size : long_text_size;
    return lines;
}

void install(engine::App& app) {
    // `run_fireworks` needs this resource to exist. One that is already in the world is kept.
    app.world().insert_resource_if_absent(Fireworks{});
    app.add_system(engine::Stage::startup, spawn_center_name, spawn_center);
    app.add_system(engine::Stage::update, run_fireworks_name, run_fireworks);
    app.add_system(engine::Stage::update, sync_center_name, sync_center);
}

// Builds a full-cover column that centres its two children. Both start hidden and empty, and
// `sync_center` finds them by their marker components.
void spawn_center(engine::World& world) {
    engine::UiStyle frame = engine::UiStyle::covering();
    frame.direction = engine::Direction::Column;
    frame.justify = engine::Justify::Center;
    frame.align = engine::Align::Center;
    frame.gap = line_gap;
    const engine::Entity root = world.spawn_with(frame, engine::Visibility::inherited);

    engine::TextContent big = engine::TextContent::plain("", text_size, srgba(text_rgb));
    big.face = engine::FontFace::Sans;
    big.shadow = engine::TextShadow{4.0f, 4.0f, {0.0f, 0.0f, 0.0f, 0.75f}};
    const engine::Entity text = world.spawn_with(engine::UiStyle{}, std::move(big),
                                                 engine::Visibility::hidden, CenterText{});
    engine::TextContent small = engine::TextContent::plain("", sub_size, srgba(text_rgb));
    small.face = engine::FontFace::Sans;
    const engine::Entity sub = world.spawn_with(engine::UiStyle{}, std::move(small),
                                                engine::Visibility::hidden, CenterSub{});
    engine::hierarchy::set_parent(world, text, root);
    engine::hierarchy::set_parent(world, sub, root);
}

void sync_center(engine::World& world) {
    const auto& cs = world.resource<sim_driver::ClientSim>();
    const bool in_game = sim_driver::menu_screen(world) == sim_driver::screen_in_game;
    const CenterLines lines = center_lines(in_game, cs.sim, world.resource<NetPlay>(),
                                           world.resource<color::PlayerColor>());
    const engine::Visibility shown =
        lines.shown ? engine::Visibility::visible : engine::Visibility::hidden;
    for (auto [e, text, visibility] :
         world.query<engine::TextContent, engine::Visibility>().with<CenterText>()) {
        visibility = shown;
        if (!lines.shown) {
            continue;
        }
        const engine::Srgba colour = srgba(lines.colour);
        // The spans are rebuilt only when the text differs, or when there are none to colour. The
        // loop below sets the colour regardless, since it can change while the words stay the
        // same.
        if (text.joined() != lines.text || text.spans.empty()) {
            text.spans = {{lines.text, colour}};
        }
        for (engine::TextSpan& span : text.spans) {
            span.colour = colour;
        }
        text.size = lines.size;
    }
    for (auto [e, text, visibility] :
         world.query<engine::TextContent, engine::Visibility>().with<CenterSub>()) {
        visibility = shown;
        if (lines.shown && text.joined() != lines.sub) {
            // The line keeps the colour it was spawned with.
            const engine::Srgba colour =
                text.spans.empty() ? srgba(text_rgb) : text.spans.front().colour;
            text.spans = {{lines.sub, colour}};
        }
    }
}

void run_fireworks(engine::World& world) {
    const auto& cs = world.resource<sim_driver::ClientSim>();
    const sim::Sim& sim = cs.sim;
    const NetPlay& play = world.resource<NetPlay>();
    const std::uint8_t screen = sim_driver::menu_screen(world);
    Fireworks& show = world.resource_mut<Fireworks>();

    // 1. Whether a celebration runs, and of which round.
    const std::optional<std::uint32_t> winner =
        sim.round_over() ? sim.winner() : std::optional<std::uint32_t>{};
    const bool should_run = winner.has_value() && screen != sim_driver::screen_main;
    const std::uint64_t over_tick = sim.round_over_at.value_or(sim.tick);
    if (should_run) {
        // Round number and end tick together identify a celebration, so a new result replaces a
        // running show even if no frame without a winner came between.
        if (!show.active || show.round != play.round || show.over_tick != over_tick) {
            clear_show(world, show);
            show.active = true;
            show.round = play.round;
            show.over_tick = over_tick;
            // The colour is taken once at the start; bursts and their fading read it from here for
            // the rest of the show.
            show.color = winner_rgb(*winner, play, world.resource<color::PlayerColor>());
            // A timer of 0 makes the launch step below fire in this same frame.
            show.timer = 0.0f;
            // Every celebration opens with its volley, also one that follows another at once.
            show.launched = 0;
        }
    } else if (show.active) {
        clear_show(world, show);
        show.active = false;
    }

    // 2. The shared meshes and material, made once.
    make_assets(world, show);

    // 3. A pause stops the whole show.
    const auto* time = world.try_resource<engine::Time>();
    const float dt =
        screen == static_cast<std::uint8_t>(menu::MenuScreen::Paused) || time == nullptr
            ? 0.0f
            : time->delta;

    // 4. Launching.
    if (show.active) {
        show.timer -= dt;
        if (show.timer <= 0.0f) {
            const bool empty_sky = show.rockets.empty() && show.bursts.empty();
            launch(world, show, launch_count(show.timer, show.launched, empty_sky), sim.arena);
            // Set anew rather than added to, so a long frame doesn't cause a run of catch-up
            // launches.
            show.timer = launch_interval;
        }
    } else {
        show.launched = 0;
    }

    // 5. Rockets rise, easing out, to their apex, where they burst (6).
    std::vector<glm::vec3> bursting;
    for (Rocket& rocket : show.rockets) {
        rocket.age += dt;
        const float u = std::min(rocket.age / rocket.flight, 1.0f);
        // A quadratic ease-out: halfway through its flight the rocket is already at 75% of its
        // apex.
        const float rise = 1.0f - (1.0f - u) * (1.0f - u);
        const glm::vec3 at(rocket.start.x, rise * rocket.apex, rocket.start.z);
        place(world, rocket.entity, at);
        if (u >= 1.0f) {
            bursting.push_back(at);
            world.despawn(rocket.entity);
        }
    }
    // This test must select the same rockets as `u >= 1` above. One kept here would burst again
    // next frame, and one erased without its entity being despawned would leave a piece hanging in
    // the air.
    std::erase_if(show.rockets, [](const Rocket& r) { return !(r.flight > r.age); });
    for (const glm::vec3& at : bursting) {
        burst_at(world, show, at);
    }

    // 7. Bursts spread, hang and fade; 8. spent ones go, last first.
    auto* materials = world.try_resource_mut<engine::Assets<engine::StandardMaterial>>();
    std::vector<std::size_t> spent;
    for (std::size_t b = 0; b < show.bursts.size(); ++b) {
        Burst& burst = show.bursts[b];
        burst.age += dt;
        const BurstShape shape = burst_shape(burst.age);
        if (shape.over) {
            spent.push_back(b);
            continue;
        }
        const float reach = burst_radius * shape.spread;
        for (std::size_t i = 0; i < burst.pieces.size() && i < show.directions.size(); ++i) {
            place(world, burst.pieces[i], burst.center + show.directions[i] * reach);
        }
        // The material keeps its full light until the fade begins, so it is rewritten only from
        // then on.
        if (shape.light < 1.0f && materials != nullptr) {
            if (auto* m = materials->get_mut(burst.material)) {
                *m = burst_material(show.color, shape.light);
            }
        }
    }
    // Going from the highest index down keeps the remaining ones valid: with 1 and 3 spent,
    // erasing 1 first would move burst 3 to index 2.
    for (auto it = spent.rbegin(); it != spent.rend(); ++it) {
        const Burst& burst = show.bursts[*it];
        for (const engine::Entity piece : burst.pieces) {
            world.despawn(piece);
        }
        if (materials != nullptr) {
            materials->remove(burst.material);
        }
        show.bursts.erase(show.bursts.begin() + static_cast<std::ptrdiff_t>(*it));
    }
}

}  // namespace client::celebrate
