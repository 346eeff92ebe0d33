#include "client/start.hpp"

#include <string_view>
#include <vector>

#include "client/arena_floor.hpp"
#include "client/bench.hpp"
#include "client/bike_view.hpp"
#include "client/camera.hpp"
#include "client/celebrate.hpp"
#include "client/color.hpp"
#include "client/credits.hpp"
#include "client/debug_view.hpp"
#include "client/hud.hpp"
#include "client/menu.hpp"
#include "client/model.hpp"
#include "client/nameplate.hpp"
#include "client/net.hpp"
#include "client/overlay.hpp"
#include "client/ribbon_view.hpp"
#include "client/road_paint.hpp"
#include "client/round.hpp"
#include "client/shard_gpu.hpp"
#include "client/shards.hpp"
#include "client/sim_driver.hpp"
#include "client/sound.hpp"
#include "client/spawn_fx.hpp"
#include "client/speed_blur.hpp"
#include "client/ssr_denoise.hpp"
#include "engine/app.hpp"
#include "engine/audio_app.hpp"
#include "engine/defaults.hpp"
#include "engine/diagnostics.hpp"
#include "engine/hierarchy.hpp"
#include "engine/material.hpp"
#include "engine/render_app.hpp"
#include "engine/ui_app.hpp"

namespace client::start {

using engine::Stage;

namespace {

// One place in a schedule list: the system's name and, once its module exists, the system.
struct Slot {
    std::string_view name;
    engine::SystemFn run;
};

// One place among the module installs.
struct InstallSlot {
    std::string_view name;
    void (*install)(engine::App&);
};

// Adds the slots whose systems exist as one chain: each runs after the built one before it.
void add_chain(engine::App& app, Stage stage, const std::vector<Slot>& slots) {
    std::vector<engine::NamedSystem> built;
    for (const Slot& slot : slots) {
        if (slot.run) {
            built.push_back({std::string(slot.name), slot.run});
        }
    }
    if (!built.empty()) {
        app.add_chain(stage, std::move(built));
    }
}

// Adds the slots whose systems exist, unordered among themselves.
void add_each(engine::App& app, Stage stage, const std::vector<Slot>& slots) {
    for (const Slot& slot : slots) {
        if (slot.run) {
            app.add_system(stage, std::string(slot.name), slot.run);
        }
    }
}

// `first` before `then` when both exist.
void order(engine::App& app, Stage stage, std::string_view first, std::string_view then) {
    if (app.has_system(stage, first) && app.has_system(stage, then)) {
        app.order(stage, first, then);
    }
}

// Each of `slots` after `first`, where both exist.
void order_after(engine::App& app, Stage stage, std::string_view first,
                 const std::vector<Slot>& slots) {
    for (const Slot& slot : slots) {
        order(app, stage, first, slot.name);
    }
}

void set_up_engine(engine::App& app, const StartUp& start) {
    engine::DefaultSettings set_up;
    set_up.window = launch::initial_window(start.settings, start.launch.demo);
    set_up.asset_root = start.assets;
    set_up.frame_history = 120;
    set_up.frame_smoothing = 2.0 / 121.0;
    // The default set brings the frame-time diagnostics and, when a GL context exists, the
    // per-pass render timings (installed once only).
    engine::defaults::install(app, set_up);
    if (app.failure()) {
        return;  // no window: the one line of `engine::App::run` says why
    }
    engine::ui_app::install(app);  // first, so that the renderer orders its draw before the UI's
    engine::render_app::install(app);
    engine::audio_app::install(app);  // no output device: the game runs silent
}

// The modules that bring their own materials, shaders, assets or render-world systems, in the
// order their installs must run.
void install_modules(engine::App& app) {
    const std::vector<InstallSlot> installs = {
        {ribbon_view::gpu::install_name, ribbon_view::gpu::install},
        {"ssr_denoise::install", ssr_denoise::install},
        {"shard_gpu::install", shard_gpu::install},
        {"road_paint::install", road_paint::install},
        {"spawn_fx::install", spawn_fx::install},
        {"speed_blur::install", speed_blur::install},
        {"sound::install", sound::install},
        {"model::install", model::install},
        // the celebration: `Fireworks` if absent, `celebrate::spawn_center` at start-up,
        // `celebrate::run_fireworks` and `celebrate::sync_center` in the update, unordered
        {"celebrate::install", celebrate::install},
        {"credits::install", credits::install},
    };
    for (const InstallSlot& slot : installs) {
        if (slot.install != nullptr) {
            app.install(slot.install);
        }
    }
}

// The shared resources, in their order. Places for resources whose modules are not built yet
// are marked where the resource goes.
void insert_resources(engine::App& app, const StartUp& start) {
    engine::World& world = app.world();
    world.insert_resource(start.settings.player_color());
    world.insert_resource(start.settings);
    world.insert_resource(start.launch.demo);
    world.insert_resource(menu::menu_for_launch(launch::start_screen(start.launch)));
    world.insert_resource(round::Watch{});
    // The default opaque render method is deferred: the engine's renderer draws every opaque
    // material through its G-buffer, so there is nothing to choose.
    if (auto* frame = world.try_resource_mut<engine::RenderFrame>()) {
        frame->scene.camera.clear_colour = engine::material::srgb(0.008f, 0.012f, 0.02f, 1.0f);
    }
    // Building the launch's match may print the exhibition or bench line.
    const launch::Launch& chosen = start.launch;
    world.insert_resource(sim_driver::ClientSim::create(chosen.demo.kind, chosen.demo.arg,
                                                        chosen.seed.has_value(),
                                                        chosen.seed.value_or(0), chosen.arena));
    world.insert_resource(sim_driver::HeldInput{});
    // The mark shot is a clean picture of the road paint: no HUD until F1.
    world.insert_resource(hud::HudVisible{chosen.demo.kind != launch::kind_mark_shot});
    world.insert_resource(shards::Shattered{});
    world.insert_resource(shards::ShardPool{});  // 1,000,000 empty slots, allocated once
    world.insert_resource(debug_view::DebugView{});
    world.insert_resource(NetPlay{});
    if (auto* frame = world.try_resource_mut<engine::RenderFrame>()) {
        frame->scene.ambient.colour = glm::vec3(engine::material::srgb(0.45f, 0.6f, 0.9f, 1.0f));
        frame->scene.ambient.brightness = 28.0f;
    }
}

}  // namespace

void register_schedule(engine::App& app) {
    // 1. Start-up, unordered among themselves.
    add_each(app, Stage::startup,
             {
                 {"bike_view::spawn_bikes", bike_view::spawn_bikes},
                 {camera::spawn_reflection_sky_name, camera::spawn_reflection_sky},
                 {camera::spawn_camera_name, camera::spawn_camera},
                 {ribbon_view::gpu::spawn_ribbons_name, ribbon_view::gpu::spawn_ribbons},
                 {nameplate::spawn_nameplates_name, nameplate::spawn_nameplates},
                 {hud::spawn_hud_name, hud::spawn_hud},
                 {overlay::spawn_overlay_name, overlay::spawn_overlay},
                 {debug_view::spawn_debug_text_name, debug_view::spawn_debug_text},
                 {menu::spawn_menu_name, menu::spawn_menu},
             });
    // The centre text shares the HUD's z-order 0 and draws over it, the later-spawned tree.
    order(app, Stage::startup, hud::spawn_hud_name, celebrate::spawn_center_name);

    // 2. Chain A: input, settings, toggles, then the simulation step.
    add_chain(app, Stage::update,
              {
                  {menu::drive_menu_name, menu::drive_menu},
                  {settings::apply_settings_window_name, settings::apply_settings_window},
                  {debug_view::toggle_debug_name, debug_view::toggle_debug},
                  {debug_view::tune_speed_feel_name, debug_view::tune_speed_feel},
                  {hud::toggle_hud_name, hud::toggle_hud},
                  {sim_driver::read_input_name, sim_driver::read_input},
                  {sim_driver::respawn_on_key_name, sim_driver::respawn_on_key},
                  {sim_driver::step_sim_name, sim_driver::step_sim},
              });

    // 3. Chain B, the whole chain after the simulation step.
    const std::vector<Slot> chain_b = {
        {"bike_view::instance_glow_materials", bike_view::instance_glow_materials},
        {"bike_view::sync_bikes", bike_view::sync_bikes},
        {"bike_view::tint_bike_materials", bike_view::tint_bike_materials},
        {camera::sync_render_quality_name, camera::sync_render_quality},
        {shards::spawn_shards_name, shards::spawn_shards},
        {shards::move_shards_name, shards::move_shards},
        {shards::seed_shard_bench_name, shards::seed_shard_bench},
        {bench::soak_shards_name, bench::soak_shards},
        {shard_gpu::sync_shards_name, shard_gpu::sync_shards},
        {camera::fit_oit_budget_name, camera::fit_oit_budget},
        {camera::chase_camera_name, camera::chase_camera},
        {speed_blur::sync_speed_blur_name, speed_blur::sync_speed_blur},
        {debug_view::fly_camera_name, debug_view::fly_camera},
        {camera::sync_bike_light_name, camera::sync_bike_light},
        {hud::update_hud_name, hud::update_hud},
        {debug_view::update_debug_text_name, debug_view::update_debug_text},
        {debug_view::draw_nav_goals_name, debug_view::draw_nav_goals},
        {menu::sync_menu_text_name, menu::sync_menu_text},
    };
    add_chain(app, Stage::update, chain_b);
    order_after(app, Stage::update, sim_driver::step_sim_name, chain_b);
    order(app, Stage::update, "camera::chase_camera", "camera::sync_speed_blur");
    order(app, Stage::update, engine::diagnostics::frame_time_name,
          "debug_view::update_debug_text");

    // 4. After the chase camera, unordered among themselves.
    const std::vector<Slot> after_camera = {
        {"bike_view::sync_bike_lod", bike_view::sync_bike_lod},
        {ribbon_view::gpu::sync_ribbons_name, ribbon_view::gpu::sync_ribbons},
        {nameplate::sync_nameplates_name, nameplate::sync_nameplates},
        {overlay::sync_overlay_name, overlay::sync_overlay},
    };
    add_each(app, Stage::update, after_camera);
    order_after(app, Stage::update, "camera::chase_camera", after_camera);
    // Implied by the chase camera's place in chain B, and needed while it is not built: the
    // far-detail switch hides roots the slots have just placed.
    order(app, Stage::update, "bike_view::sync_bikes", "bike_view::sync_bike_lod");

    // 5. FloorGlass (no images, no underside material, no road materials), TunnelCover (0)
    //    and, if absent, BikeLodReady (empty).
    app.world().insert_resource(arena::FloorGlass{});
    app.world().insert_resource(camera::TunnelCover{});
    app.world().insert_resource_if_absent(bike_view::BikeLodReady{});

    // 6. The arena rebuild before the chase camera.
    add_each(app, Stage::update, {{arena::spawn_arena_name, arena::spawn_arena}});
    order(app, Stage::update, "arena::spawn_arena", "camera::chase_camera");
    // A new round's match (from the round flow or a snapshot) is drawn the frame it arrives.
    order(app, Stage::update, sim_driver::step_sim_name, "arena::spawn_arena");

    // 7. The floor opacity after the chase camera.
    add_each(app, Stage::update, {{arena::sync_floor_opacity_name, arena::sync_floor_opacity}});
    order(app, Stage::update, "camera::chase_camera", "arena::sync_floor_opacity");

    // 8. The bikes' far level of detail, after transform propagation.
    add_each(app, Stage::post_update, {{"bike_view::build_bike_lod", bike_view::build_bike_lod}});
    order(app, Stage::post_update, engine::hierarchy::propagate_transforms_name,
          "bike_view::build_bike_lod");

    // 9. The measurements, each after the visibility check: the view's too, where a renderer
    //    judges it, so that they count what is on screen.
    const std::vector<Slot> measures = {{bench::measure_name, bench::measure},
                                        {bench::measure_shards_name, bench::measure_shards}};
    add_each(app, Stage::post_update, measures);
    order_after(app, Stage::post_update, engine::hierarchy::check_visibility_name, measures);
    order_after(app, Stage::post_update, engine::render_app::check_view_visibility_name, measures);

    // 10. The window title after the menu text.
    add_each(app, Stage::update, {{menu::sync_window_title_name, menu::sync_window_title}});
    order(app, Stage::update, "menu::sync_menu_text", "menu::sync_window_title");

    // 11. The round keys after the menu input and before the keyboard input.
    add_each(app, Stage::update, {{round::round_keys_name, round::round_keys}});
    order(app, Stage::update, "menu::drive_menu", round::round_keys_name);
    order(app, Stage::update, round::round_keys_name, sim_driver::read_input_name);
}

void install(engine::App& app, const StartUp& start) {
    set_up_engine(app, start);
    install_modules(app);
    insert_resources(app, start);
    register_schedule(app);
}

}  // namespace client::start
