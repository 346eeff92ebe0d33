/*
 * Runs a timed effect on a bike when it comes alive, and runs it backwards in the last ticks
 * before a restart. Each frame start_spawn_fx compares the bikes with its memory through observe
 * and watch_root and sets the clock in SpawnFx; run_spawn_fx then advances that clock and turns it
 * into heights and a glow gain for the material uniforms. start_effect swaps the parts' materials
 * for sweep copies and adds wireframes, and finish_effect undoes both from the lists kept in
 * SpawnFx.
 */
#include "client/spawn_fx.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "client/bike_view.hpp"
#include "client/edges.hpp"
#include "client/model.hpp"
#include "client/net.hpp"
#include "client/sim_driver.hpp"
#include "embedded/client_shaders.hpp"
#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
#include "engine/log.hpp"
#include "engine/material.hpp"
#include "engine/shader.hpp"
#include "engine/time.hpp"

namespace client::spawn_fx {

std::optional<SpawnFx::Handles> SpawnFx::swapped_part(engine::Entity part) const {
    for (const SwappedPart& s : swapped) {
        if (s.entity == part) {
            return Handles{s.standard, s.sweep};
        }
    }
    return std::nullopt;
}

// A slot without an entry counts as full glow, so erasing the entry at the end of an effect is
// enough to return to normal.
float SpawnGlow::of(std::uint32_t id) const {
    const auto it = gain.find(id);
    return it != gain.end() ? it->second : 1.0f;
}

// std::from_chars takes no leading plus, so one is removed first: +1.5 gives 1.5, -1 passes as it
// stands and +-1 is refused.
std::optional<float> parse_freeze(std::string_view text) {
    // One plus sign is a number's own; a second sign, a space or a hex prefix is not.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    float value = 0.0f;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // The whole text must be used up, so 1.5s fails. The finite test is needed because from_chars
    // also reads inf and nan.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

bool closeup() {
    static const bool set = std::getenv("ZV_SPAWN_CLOSEUP") != nullptr;
    return set;
}

// Updates the watch and returns the second at which a bike that comes alive now starts its effect.
// Clearing the alive marks makes every living bike count as new; that happens on a changed bike
// count or round, on a tick that went back, and on a countdown that begins again within the same
// round. Tick 90 with go_tick at 240 returns 1.5; after the start, or with go_tick at 0, the
// result is 0.
float observe(SpawnWatch& watch, const Seen& seen) {
    const bool continuation = seen.bike_count == watch.alive.size() && seen.round == watch.round &&
                              seen.tick >= watch.tick;
    const bool before_go = seen.tick < seen.go_tick;
    bool reset = false;
    if (continuation) {
        reset = before_go && !watch.counting_down;
        watch.counting_down = before_go;
    } else {
        watch.round = seen.round;
        watch.counting_down = before_go;
        reset = true;
    }
    watch.tick = seen.tick;
    if (reset) {
        watch.alive.assign(seen.bike_count, 0);
    }
    // A bike seen during the countdown joins where the countdown stands.
    if (seen.go_tick != 0 && seen.tick <= seen.go_tick) {
        return static_cast<float>(seen.tick) * (1.0f / 60.0f);
    }
    return 0.0f;
}

// Decides the next clock from the present one; the result is empty only where there was no effect
// and none is due. A bike that has just come alive takes priority over the reverse run, which in
// turn needs a living bike. A start at or beyond duration creates no spawn effect, so a bike first
// seen that late in a countdown appears plain.
std::optional<Clock> watch_root(std::optional<Clock> current, bool fresh, bool alive, float start,
                                const Seen& seen) {
    if (fresh && start < duration) {
        if (!current) {
            return Clock{start, false, false, false};
        }
        current->t = start;
        current->reverse = false;
        // With parts swapped, started must stay set: the swap takes their MaterialRef away, so
        // start_effect would find nothing to start from. With none swapped it is cleared, and the
        // start is tried again.
        current->started = current->started && current->swapped;
        return current;
    }
    const std::uint64_t left = seen.round_over_at
                                   ? (*seen.round_over_at + restart_ticks > seen.tick
                                          ? *seen.round_over_at + restart_ticks - seen.tick
                                          : 0)
                                   : 0;
    const bool open = seen.round_over_at.has_value() && left <= reverse_ticks;
    // Seconds since the reverse window opened: with reverse_ticks − 30 ticks left it is 0.5. A
    // bike that joins late in the window thus runs in step with the others.
    const float reverse_t =
        static_cast<float>(reverse_ticks - std::min(left, reverse_ticks)) / 60.0f;
    if (open && alive) {
        if (!current) {
            return Clock{reverse_t, true, false, false};
        }
        if (!current->reverse) {
            current->t = reverse_t;
            current->started = current->started && current->swapped;
            current->reverse = true;
        }
        return current;
    }
    // A started effect in reverse does not finish by itself. Set forward and to duration, it meets
    // the finishing test in run_spawn_fx, which gives the parts their materials back unless the
    // time is frozen.
    if (!open && current && current->reverse) {
        current->reverse = false;
        current->t = duration;  // ends at its next update
    }
    return current;
}

// In reverse the time is held between 0 and 4 s and taken from duration: 1 s gives duration − 1,
// and from 4 s on the result stays at duration − 4. A freeze replaces the clock before this step,
// so it is mirrored too.
float effective_time(float t, std::optional<float> freeze, bool reverse) {
    const float e = freeze ? *freeze : t;
    return reverse ? duration - std::min(std::max(e, 0.0f), 4.0f) : e;
}

// Stays at −0.04 until 2.1 s, is 0.58 at 2.6 s and holds 1.2 from 3.1 s on.
float sweep_high(float e) {
    return std::clamp(e - 2.1f, 0.0f, 1.0f) * 1.24f - 0.04f;
}

// Dark until 4.5 s, then two flashes of 0.1 s, each followed by 0.05 s of dark, then a rise over
// 0.2 s to full at 5 s. At 4.9 s, d is 0.4 and the gain 0.5.
float glow_gain(float e) {
    const float d = e - 4.5f;
    if (d < 0.0f) {
        return 0.0f;
    }
    if (d < 0.1f) {
        return 1.0f;
    }
    if (d < 0.15f) {
        return 0.0f;
    }
    if (d < 0.25f) {
        return 1.0f;
    }
    if (d < 0.3f) {
        return 0.0f;
    }
    const float span = 0.5f - 0.3f;
    return std::clamp((d - 0.3f) / span, 0.0f, 1.0f);
}

// Both heights make the same one-second climb from −0.04 to 1.2, with low starting 1.65 s after
// high. At 1.5 s an early line has high at 0.58 and low still at −0.04, while a late line, which
// begins at 1.55 s, has not moved.
LineHeights line_heights(float e, bool early) {
    const float a = early ? 1.0f : 1.55f;
    const float b = early ? 2.65f : 3.2f;
    return {std::clamp(e - a, 0.0f, 1.0f) * 1.24f - 0.04f,
            std::clamp(e - b, 0.0f, 1.0f) * 1.24f - 0.04f};
}

namespace {

struct StartState {
    SpawnWatch watch;
};

Seen seen_of(const engine::World& world) {
    const auto& cs = world.resource<sim_driver::ClientSim>();
    const auto* play = world.try_resource<NetPlay>();
    return Seen{cs.sim.bikes.size(), cs.sim.tick, cs.sim.go_tick, cs.sim.round_over_at,
                play != nullptr ? play->round : 0};
}

}  // namespace

void start_spawn_fx(engine::World& world) {
    if (world.try_resource<sim_driver::ClientSim>() == nullptr) {
        return;
    }
    SpawnWatch& watch = world.local<StartState>().watch;
    const Seen seen = seen_of(world);
    const float start = observe(watch, seen);
    const auto& bikes = world.resource<sim_driver::ClientSim>().sim.bikes;

    std::vector<std::pair<engine::Entity, std::uint32_t>> roots;
    for (auto [e, root] :
         world.query<const bike_view::BikeRoot>().with<bike_view::GlowInstanced>()) {
        roots.emplace_back(e, root.slot);
    }
    for (const auto& [e, slot] : roots) {
        // The root's slot is matched with the bike's id, while the alive marks go by the bike's
        // place in the list. observe has sized the marks to that list, so the index is in range.
        const auto found = std::find_if(bikes.begin(), bikes.end(),
                                        [slot](const sim::Bike& b) { return b.id == slot; });
        if (found == bikes.end()) {
            continue;
        }
        const auto at = static_cast<std::size_t>(found - bikes.begin());
        const bool alive = found->books.alive;
        const bool fresh = alive && watch.alive[at] == 0;
        // Written only for bikes whose root was found, so a living bike whose root appears later
        // still counts as new then.
        watch.alive[at] = alive ? 1 : 0;

        SpawnFx* fx = world.get<SpawnFx>(e);
        const std::optional<Clock> before =
            fx != nullptr
                ? std::optional<Clock>(Clock{fx->t, fx->reverse, fx->started, !fx->swapped.empty()})
                : std::nullopt;
        const std::optional<Clock> after = watch_root(before, fresh, alive, start, seen);
        if (!after) {
            continue;
        }
        if (fx != nullptr) {
            fx->t = after->t;
            fx->reverse = after->reverse;
            fx->started = after->started;
        } else {
            SpawnFx made;
            made.t = after->t;
            made.reverse = after->reverse;
            world.commands().insert(e, std::move(made));
        }
    }
}

namespace {

color::Rgb rider_colour(const engine::World& world, std::uint32_t slot) {
    const auto* player = world.try_resource<color::PlayerColor>();
    const auto* play = world.try_resource<NetPlay>();
    const std::uint8_t teams = play != nullptr ? play->teams : 0;
    const std::span<const std::uint8_t> seats =
        play != nullptr ? std::span<const std::uint8_t>(play->seat_colors)
                        : std::span<const std::uint8_t>();
    return color::rider_rgb(slot, player != nullptr ? *player : color::PlayerColor{}, teams, seats);
}

// Triples the colour, so a channel can go above 1: 0.5 becomes 1.5. The sweep part keeps its
// defaults until run_spawn_fx fills it in.
LineParams line_params(const color::Rgb& c) {
    LineParams p;
    p.color[0] = 3.0f * c[0];
    p.color[1] = 3.0f * c[1];
    p.color[2] = 3.0f * c[2];
    return p;
}

// The parts (mesh and standard material) under `e`, or none while one is not loaded yet.
std::optional<std::vector<engine::Entity>> loaded_parts(const engine::World& world,
                                                        std::span<const engine::Entity> below) {
    const auto* meshes = world.try_resource<engine::Assets<engine::Mesh>>();
    const auto* materials = world.try_resource<engine::Assets<engine::StandardMaterial>>();
    if (meshes == nullptr || materials == nullptr) {
        return std::nullopt;
    }
    std::vector<engine::Entity> parts;
    for (const engine::Entity d : below) {
        const auto* mesh = world.get<engine::MeshRef>(d);
        const auto* material = world.get<engine::MaterialRef>(d);
        if (mesh == nullptr || material == nullptr) {
            continue;
        }
        // One unloaded part fails the whole list, so the swap does not begin on half a bike;
        // run_spawn_fx tries again next frame. A list without parts counts as not loaded too.
        if (meshes->get(mesh->handle) == nullptr || materials->get(material->handle) == nullptr) {
            return std::nullopt;
        }
        parts.push_back(d);
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    return parts;
}

// Swaps every part's material for a sweep copy and hangs the part's wireframe under it; false
// while the model is not ready.
bool start_effect(engine::World& world, engine::Entity e, SpawnFx& fx, std::uint32_t slot) {
    const std::vector<engine::Entity> below = engine::hierarchy::descendants(world, e);
    const std::optional<std::vector<engine::Entity>> parts = loaded_parts(world, below);
    if (!parts) {
        return false;
    }
    fx.started = true;
    const color::Rgb c = fx.color ? *fx.color : rider_colour(world, slot);
    auto& standard = world.resource_mut<engine::Assets<engine::StandardMaterial>>();
    auto& sweeps = world.insert_resource_if_absent(engine::Assets<engine::ExtendedMaterial>{});
    auto& shaders = world.insert_resource_if_absent(engine::Assets<engine::ShaderMaterial>{});
    auto& cache = world.insert_resource_if_absent(edges::EdgeCache{});
    for (const engine::Entity part : *parts) {
        const auto* name = world.get<engine::Name>(part);
        const bool glow = name != nullptr && model::part_name(name->value) == "glow";
        const engine::Handle<engine::StandardMaterial> was =
            world.get<engine::MaterialRef>(part)->handle;
        const engine::StandardMaterial* base = standard.get(was);
        if (base == nullptr) {
            continue;
        }
        // Each part gets its own copy, because the origin differs between bikes and the gain
        // between glow parts and the rest. The default uniform is overwritten by run_spawn_fx in
        // the same frame.
        const engine::Handle<engine::ExtendedMaterial> sweep = sweeps.add(engine::ExtendedMaterial{
            *base, std::string(sweep_shader_path), engine::material::bytes_of(SweepParams{})});
        fx.swapped.push_back(SwappedPart{was, sweep, part, glow});
        world.commands().push([part](engine::World& w) {
            if (!w.alive(part) || !w.has<engine::MaterialRef>(part)) {
                engine::log::warn("spawn effect: a part lost its material before the swap");
            }
            w.remove<engine::MaterialRef>(part);
        });
        world.commands().insert(part, engine::ExtendedMaterialRef{sweep});

        const engine::Handle<engine::Mesh> mesh = world.get<engine::MeshRef>(part)->handle;
        // Lines are built once per mesh and shared by later effects on the same mesh; only the
        // materials are made anew.
        if (!cache.lines.contains(mesh) && !edges::build_entry(world, mesh)) {
            continue;  // not a triangle list: no wireframe
        }
        const auto [long_edges, short_edges] = cache.lines.at(mesh);
        // Long edges appear first and short ones 0.55 s later. The two sets need separate
        // materials because line_heights gives them different heights at the same time.
        for (const auto& [lines, early] : {std::pair{long_edges, true}, {short_edges, false}}) {
            engine::ShaderMaterial wire_material;
            wire_material.fragment_path = std::string(lines_shader_path);
            wire_material.uniform = engine::material::bytes_of(line_params(c));
            wire_material.alpha_mode = engine::AlphaMode::blend;
            wire_material.cull = engine::FaceCull::none;
            const engine::Handle<engine::ShaderMaterial> material =
                shaders.add(std::move(wire_material));
            const engine::Entity wire =
                world.spawn_with(engine::MeshRef{lines}, engine::ShaderMaterialRef{material},
                                 engine::Transform{}, engine::GlobalTransform{},
                                 engine::Visibility::inherited, engine::InheritedVisibility{});
            engine::hierarchy::set_parent(world, wire, part);
            fx.lines.push_back(SpawnLine{material, wire, early});
        }
    }
    return true;
}

// Undoes start_effect. Parts and lines may have been despawned meanwhile, so the entities are
// checked, while the assets are removed in either case so that none pile up. SpawnFx itself goes
// last, through the queue, because fx may refer to that very component and its lists are still
// being read here.
void finish_effect(engine::World& world, engine::Entity e, const SpawnFx& fx) {
    auto* sweeps = world.try_resource_mut<engine::Assets<engine::ExtendedMaterial>>();
    auto* shaders = world.try_resource_mut<engine::Assets<engine::ShaderMaterial>>();
    for (const SwappedPart& s : fx.swapped) {
        if (world.alive(s.entity)) {
            world.commands().remove<engine::ExtendedMaterialRef>(s.entity);
            world.commands().insert(s.entity, engine::MaterialRef{s.standard});
        }
        if (sweeps != nullptr) {
            sweeps->remove(s.sweep);
        }
    }
    for (const SpawnLine& l : fx.lines) {
        if (world.alive(l.entity)) {
            world.commands().despawn(l.entity);
        }
        if (shaders != nullptr) {
            shaders->remove(l.material);
        }
    }
    world.commands().push([e](engine::World& w) {
        if (!w.alive(e) || !w.has<SpawnFx>(e)) {
            engine::log::warn("spawn effect: the finished effect's entity is gone");
            return;
        }
        w.remove<SpawnFx>(e);
    });
}

}  // namespace

void run_spawn_fx(engine::World& world) {
    const auto* time = world.try_resource<engine::Time>();
    // A long frame moves the effect on by max_step at most, so a hitch does not jump over its
    // stages.
    const float step = std::min(time != nullptr ? time->delta : 0.0f, max_step);
    const auto* freeze_res = world.try_resource<SpawnFreeze>();
    const std::optional<float> freeze =
        freeze_res != nullptr ? freeze_res->seconds : std::optional<float>();
    world.insert_resource_if_absent(SpawnGlow{});

    // Collected before the loop because start_effect spawns wireframe entities, which would change
    // the world under a running query.
    std::vector<engine::Entity> effects;
    for (auto [e, fx, global] : world.query<const SpawnFx, const engine::GlobalTransform>()) {
        effects.push_back(e);
    }
    for (const engine::Entity e : effects) {
        SpawnFx& fx = *world.get<SpawnFx>(e);
        const auto* root = world.get<bike_view::BikeRoot>(e);
        const std::uint32_t slot = root != nullptr ? root->slot : 0;
        // The clock runs on while the model loads, so the effect joins at the right moment instead
        // of starting late. If loading outlasts the effect, removing the component is enough:
        // nothing has been swapped, so there is nothing to restore.
        if (!fx.started && !start_effect(world, e, fx, slot)) {
            fx.t += step;
            if (fx.t >= duration && !freeze) {
                world.commands().remove<SpawnFx>(e);
            }
            continue;
        }
        const color::Rgb c = fx.color ? *fx.color : rider_colour(world, slot);
        fx.t += step;
        const float at = effective_time(fx.t, freeze, fx.reverse);
        const float g = glow_gain(at);
        if (root != nullptr) {
            world.resource_mut<SpawnGlow>().gain[slot] = g;
        }
        const engine::GlobalTransform& global = *world.get<engine::GlobalTransform>(e);
        const glm::vec3 origin = global.translation();
        // The w of 0 leaves the translation out, and normalizing takes away the bike's scale.
        const glm::vec3 up = glm::normalize(glm::vec3(global.matrix * glm::vec4(0, 1, 0, 0)));
        SweepParams frame;
        frame.origin[0] = origin.x;
        frame.origin[1] = origin.y;
        frame.origin[2] = origin.z;
        frame.origin[3] = 1.0f;
        frame.up[0] = up.x;
        frame.up[1] = up.y;
        frame.up[2] = up.z;
        frame.high = sweep_high(at);
        if (auto* sweeps = world.try_resource_mut<engine::Assets<engine::ExtendedMaterial>>()) {
            for (const SwappedPart& s : fx.swapped) {
                if (engine::ExtendedMaterial* m = sweeps->get_mut(s.sweep)) {
                    SweepParams p = frame;
                    p.gain = s.glow ? g : 1.0f;
                    m->uniform = engine::material::bytes_of(p);
                }
            }
        }
        if (auto* shaders = world.try_resource_mut<engine::Assets<engine::ShaderMaterial>>()) {
            for (const SpawnLine& l : fx.lines) {
                if (engine::ShaderMaterial* m = shaders->get_mut(l.material)) {
                    LineParams p = line_params(c);
                    p.sweep = frame;
                    const LineHeights h = line_heights(at, l.early);
                    p.sweep.high = h.high;
                    p.sweep.low = h.low;
                    m->uniform = engine::material::bytes_of(p);
                }
            }
        }
        // A reversed effect starts from duration, so with a step of 0 it would end at once without
        // the reverse test; watch_root ends it when the window closes. A frozen effect is kept,
        // even at a time past duration.
        if (!freeze && at >= duration && !fx.reverse) {
            finish_effect(world, e, fx);
            if (root != nullptr) {
                world.resource_mut<SpawnGlow>().gain.erase(slot);
            }
        }
    }
}

void install(engine::App& app) {
    engine::World& world = app.world();
    const char* text = std::getenv("ZV_SPAWN_FREEZE");
    for (const engine::EmbeddedFile& f : shaders::embedded_files()) {
        const std::string text(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
        if (f.path == "shaders/spawn_sweep.glsl") {
            engine::shader::register_source(std::string(sweep_shader_path), text);
        } else if (f.path == "shaders/spawn_lines.glsl") {
            engine::shader::register_source(std::string(lines_shader_path), text);
        }
    }
    // A text that does not parse counts as no freeze, so the effect then runs normally.
    world.insert_resource(SpawnFreeze{text != nullptr ? parse_freeze(text) : std::nullopt});
    world.insert_resource_if_absent(edges::EdgeCache{});
    world.insert_resource_if_absent(SpawnGlow{});
    // The order matters: the edge cache is worked on before start_effect looks meshes up in it,
    // and a clock that start_spawn_fx changes on a running effect is advanced and drawn by
    // run_spawn_fx in the same frame.
    app.add_chain(engine::Stage::update, {{warm_edge_cache_name, edges::warm_edge_cache},
                                          {start_spawn_fx_name, start_spawn_fx},
                                          {run_spawn_fx_name, run_spawn_fx}})
        .after("bike_view::instance_glow_materials");
}

}  // namespace client::spawn_fx
