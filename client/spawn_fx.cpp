#include "client/spawn_fx.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "client/bike_view.hpp"
#include "client/edges.hpp"
#include "client/net.hpp"
#include "client/sim_driver.hpp"
#include "engine/app.hpp"
#include "engine/hierarchy.hpp"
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

float SpawnGlow::of(std::uint32_t id) const {
    const auto it = gain.find(id);
    return it != gain.end() ? it->second : 1.0f;
}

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
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

bool closeup() {
    static const bool set = std::getenv("ZV_SPAWN_CLOSEUP") != nullptr;
    return set;
}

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

std::optional<Clock> watch_root(std::optional<Clock> current, bool fresh, bool alive, float start,
                                const Seen& seen) {
    if (fresh && start < duration) {
        if (!current) {
            return Clock{start, false, false, false};
        }
        current->t = start;
        current->reverse = false;
        current->started = current->started && current->swapped;
        return current;
    }
    const std::uint64_t left = seen.round_over_at
                                   ? (*seen.round_over_at + restart_ticks > seen.tick
                                          ? *seen.round_over_at + restart_ticks - seen.tick
                                          : 0)
                                   : 0;
    const bool open = seen.round_over_at.has_value() && left <= reverse_ticks;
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
    if (!open && current && current->reverse) {
        current->reverse = false;
        current->t = duration;  // ends at its next update
    }
    return current;
}

float effective_time(float t, std::optional<float> freeze, bool reverse) {
    const float e = freeze ? *freeze : t;
    return reverse ? duration - std::min(std::max(e, 0.0f), 4.0f) : e;
}

float sweep_high(float e) {
    return std::clamp(e - 2.1f, 0.0f, 1.0f) * 1.24f - 0.04f;
}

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
        const auto found = std::find_if(bikes.begin(), bikes.end(),
                                        [slot](const sim::Bike& b) { return b.id == slot; });
        if (found == bikes.end()) {
            continue;
        }
        const auto at = static_cast<std::size_t>(found - bikes.begin());
        const bool alive = found->books.alive;
        const bool fresh = alive && watch.alive[at] == 0;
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

void run_spawn_fx(engine::World& world) {
    const auto* time = world.try_resource<engine::Time>();
    const float step = std::min(time != nullptr ? time->delta : 0.0f, max_step);
    const auto* freeze_res = world.try_resource<SpawnFreeze>();
    const std::optional<float> freeze =
        freeze_res != nullptr ? freeze_res->seconds : std::optional<float>();
    SpawnGlow& glow = world.insert_resource_if_absent(SpawnGlow{});

    std::vector<engine::Entity> effects;
    for (auto [e, fx] : world.query<const SpawnFx>()) {
        effects.push_back(e);
    }
    for (const engine::Entity e : effects) {
        SpawnFx& fx = *world.get<SpawnFx>(e);
        const auto* root = world.get<bike_view::BikeRoot>(e);
        if (!fx.started) {
            // The model's parts show as soon as they are loaded; the clock runs meanwhile.
            bool loaded = false;
            for (const engine::Entity d : engine::hierarchy::descendants(world, e)) {
                loaded =
                    loaded || (world.has<engine::MeshRef>(d) && world.has<engine::MaterialRef>(d));
            }
            if (!loaded) {
                fx.t += step;
                if (fx.t >= duration && !freeze) {
                    world.commands().remove<SpawnFx>(e);
                }
                continue;
            }
            fx.started = true;
        }
        fx.t += step;
        const float e_time = effective_time(fx.t, freeze, fx.reverse);
        const float g = glow_gain(e_time);
        if (root != nullptr) {
            glow.gain[root->slot] = g;
        }
        if (!freeze && e_time >= duration && !fx.reverse) {
            world.commands().remove<SpawnFx>(e);
            if (root != nullptr) {
                glow.gain.erase(root->slot);
            }
        }
    }
}

void install(engine::App& app) {
    engine::World& world = app.world();
    const char* text = std::getenv("ZV_SPAWN_FREEZE");
    world.insert_resource(SpawnFreeze{text != nullptr ? parse_freeze(text) : std::nullopt});
    world.insert_resource_if_absent(edges::EdgeCache{});
    world.insert_resource_if_absent(SpawnGlow{});
    app.add_chain(engine::Stage::update, {{warm_edge_cache_name, edges::warm_edge_cache},
                                          {start_spawn_fx_name, start_spawn_fx},
                                          {run_spawn_fx_name, run_spawn_fx}})
        .after("bike_view::instance_glow_materials");
}

}  // namespace client::spawn_fx
