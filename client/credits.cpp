/*
 * Builds and runs the credits screen: a floor and a bike of its own, the credit texts, and a
 * camera circling the bike. Everything is spawned hidden at start-up, and `sync_credits` shows or
 * hides it each frame from the menu's current screen. The bike's scene may arrive later, so
 * `tint_credits_bike` keeps looking until it finds parts to recolour, and only then does
 * `spawn_credits_bike` play the appearing effect. The texts come from one credits table through
 * plain functions. Opening the model's page is separate: it starts an outside program and leaves
 * the waiting to a detached thread.
 */
#include "client/credits.hpp"

#include <errno.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include "client/arena_floor.hpp"
#include "client/camera.hpp"
#include "client/color.hpp"
#include "client/menu.hpp"
#include "client/model.hpp"
#include "client/spawn_fx.hpp"
#include "engine/app.hpp"
#include "engine/assets.hpp"
#include "engine/camera.hpp"
#include "engine/hierarchy.hpp"
#include "engine/material.hpp"
#include "engine/mesh.hpp"
#include "engine/time.hpp"
#include "engine/ui_app.hpp"

extern char** environ;

namespace client::credits {

namespace {

constexpr float two_pi = 6.28318530717958647692f;
constexpr color::Rgb cyan{0.15f, 0.85f, 1.0f};
constexpr engine::Srgba bright{0.75f, 0.95f, 1.0f, 1.0f};
constexpr engine::Srgba dim{0.5f, 0.7f, 0.8f, 1.0f};
constexpr int text_z = 21;

// The model has no page on the web: it is made from code by the build, so its page is the
// generator's source, whose opening comment describes the model.
const std::string& model_page() {
    // Built on the first call and kept for the rest of the run, so views into the text stay valid.
    static const std::string page = file_url(ZARVO_MODEL_SOURCE);
    return page;
}

// The model's entry must stay first, because `model_credit` takes the front of the table. An entry
// of kind 0 gets no line from `audio_lines`.
const std::array<Credit, 1>& table() {
    static const std::array<Credit, 1> entries = {Credit{
        "Zarvo light cycle",
        game_author,  // ours: the game's authors made it
        model_page(),
        "made by zarvo-make-bike-model, under the game's own licence",
        0,
    }};
    return entries;
}

const Credit& model_credit() {
    return table().front();
}

}  // namespace

std::span<const Credit> credits_table() {
    return table();
}

std::string_view model_site() {
    return "Zarvo source";
}

std::string_view model_url() {
    return model_credit().page;
}

std::string file_url(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char ch : path) {
        // Plain `char` may be signed, and a byte above 127 would then give a negative index into
        // `hex`. As unsigned, the two UTF-8 bytes of "é" come out as %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> row_texts() {
    return {"Open model page (" + std::string(model_site()) + ")", "Back"};
}

// Both prefixes are two characters wide, so a row's text keeps its place in the string when the
// selection moves. A `selected` past the end marks no row.
std::vector<std::string> credits_rows(std::span<const std::string> rows, std::size_t selected) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        lines.push_back((i == selected ? "> " : "  ") + rows[i]);
    }
    return lines;
}

std::string rows_text(std::size_t selected) {
    const std::vector<std::string> lines = credits_rows(row_texts(), selected);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? "" : "    ") + lines[i];
    }
    return text + "\n" + std::string(hint);
}

// Kind 1 is labelled as music and any other non-zero kind as sound. With only kind 0 entries the
// result is empty, and the screen then shows no audio lines.
std::vector<std::string> audio_lines(std::span<const Credit> entries) {
    std::vector<std::string> lines;
    for (const Credit& c : entries) {
        if (c.kind == 0) {
            continue;
        }
        lines.push_back(std::string(c.kind == 1 ? "Music" : "Sound") + ": " + std::string(c.title) +
                        " by " + std::string(c.author) + " (" + std::string(c.licence) + ")");
    }
    return lines;
}

std::string model_line() {
    const Credit& c = model_credit();
    return std::string(c.title) + " - " + std::string(model_site()) + " - " +
           std::string(c.licence);
}

// Adds the share of a full turn that `dt` covers: a quarter of `orbit_period` from angle 0 gives
// π/2. The remainder keeps the angle below one turn, so it does not lose float precision as the
// screen stays open.
float advance_orbit(float angle, float dt) {
    return std::fmod(angle + dt * two_pi / orbit_period, two_pi);
}

// The eye moves on a circle of radius 6.5, 2.2 above the floor. The second value is a direction,
// not a target: at angle 0 the eye is at z = 6.5 and the look is (0, −1.5, −6.5), which meets the
// vertical axis 0.7 above the floor, where the bike stands.
Orbit orbit_at(float angle) {
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    return {{6.5f * s, floor_y + 2.2f, 6.5f * c}, {-6.5f * s, -1.5f, -6.5f * c}};
}

// ---- opening the page ----

bool open_with(std::string_view command, std::string_view address) {
    // The argument list needs writable, null-terminated text, which a view does not promise, so
    // both are copied. The copies must live until the spawn call returns.
    std::string program(command);
    std::string argument(address);
    std::array<char*, 3> argv{program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    // These calls return their error number instead of setting `errno`, so one variable carries
    // the first failure through to the report below.
    int error = posix_spawn_file_actions_init(&actions);
    pid_t pid = 0;
    if (error == 0) {
        // The browser outlives the game: it must not keep the game's files, sockets or devices.
        error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (error == 0) {
            // The program is looked up on PATH and started without a shell, so the address reaches
            // it as a single argument whatever characters it holds.
            error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        }
        // Reached whether or not the spawn worked, but only after a successful init, since there
        // is nothing to destroy otherwise.
        posix_spawn_file_actions_destroy(&actions);
    }
    if (error != 0) {
        std::fprintf(stderr, "could not open %s: %s\n", argument.c_str(),
                     std::generic_category().message(error).c_str());
        return false;
    }
    // xdg-open may run as long as the browser does: a thread of its own waits for it, so the
    // game never blocks and leaves no zombie behind.
    try {
        // The thread takes `pid` by value, because it outlives this call and its locals.
        std::thread([pid] {
            pthread_setname_np(pthread_self(), "zarvo-open");
            int status = 0;
            // A signal can interrupt the wait before the child has ended, so only EINTR repeats
            // it. Any other error ends the thread.
            while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the page opens all the same, and the ended child waits as a
        // zombie until the game ends.
    }
    // True means the program was started, not that it managed to show the page.
    return true;
}

void open_link(std::string_view address) {
    // The result can be dropped because `open_with` has already printed any failure to stderr.
    static_cast<void>(open_with("xdg-open", address));
}

// ---- the systems ----

namespace {

engine::UiStyle column(float gap) {
    engine::UiStyle style;
    style.direction = engine::Direction::Column;
    style.align = engine::Align::Center;
    style.gap = gap;
    return style;
}

// Returns the new entity so that a caller can add a marker to it, as the rows line does.
engine::Entity spawn_line(engine::World& world, engine::Entity parent, std::string text, float size,
                          engine::Srgba colour) {
    const engine::Entity line = world.spawn_with(
        engine::UiStyle{}, engine::TextContent::plain(std::move(text), size, colour));
    engine::hierarchy::set_parent(world, line, parent);
    return line;
}

engine::StandardMaterial floor_material(engine::Handle<engine::Image> lines) {
    engine::StandardMaterial m;
    m.base_color = engine::material::srgb(0.012f, 0.016f, 0.024f, 1.0f);
    m.emissive = {0.45f, 2.8f, 5.2f, 1.0f};
    m.emissive_texture = lines;
    // Scales the texture coordinates by 750 on both axes so the line image repeats. If the
    // coordinates span 0 to 1 over the 6000-unit plane, one repeat covers 8 units.
    m.uv_transform =
        glm::mat3(glm::vec3{750.0f, 0, 0}, glm::vec3{0, 750.0f, 0}, glm::vec3{0, 0, 1});
    m.perceptual_roughness = 0.045f;
    m.metallic = 0.94f;
    m.reflectance = 0.62f;
    m.cull = engine::FaceCull::none;
    m.alpha_mode = engine::AlphaMode::opaque;
    return m;
}

}  // namespace

// Edits `m` in place for the three known part names. For any other name it returns false with `m`
// untouched, which tells the caller to keep the part's existing material.
bool tint_credits_part(engine::StandardMaterial& m, std::string_view part) {
    if (part == "glow") {
        // The cyan palette colour times three, shining whatever the light.
        m.base_color = {0.45f, 2.55f, 3.0f, 1.0f};
        m.emissive = {0.45f, 2.55f, 3.0f, 1.0f};
        m.unlit = true;
    } else if (part == "body") {
        m.base_color = engine::material::srgb(0.012f, 0.014f, 0.018f, 1.0f);
        m.perceptual_roughness = 0.16f;
        m.metallic = 1.0f;
    } else if (part == "glass") {
        // The cyan palette colour times 0.6: 0.15, 0.85 and 1.0 become 0.09, 0.51 and 0.6.
        m.base_color = engine::material::srgb(0.09f, 0.51f, 0.6f, 1.0f);
        m.alpha_mode = engine::AlphaMode::opaque;
    } else {
        return false;
    }
    return true;
}

void spawn_credits(engine::World& world) {
    auto& images = world.insert_resource_if_absent(engine::Assets<engine::Image>{});
    auto& glass = world.insert_resource_if_absent(arena::FloorGlass{});
    // Must come before the next line, which dereferences `lines`.
    arena::ensure_images(glass, images);
    const engine::Handle<engine::Image> lines = *glass.lines;

    auto& meshes = world.insert_resource_if_absent(engine::Assets<engine::Mesh>{});
    const engine::Handle<engine::Mesh> plane = meshes.add(engine::mesh::plane_asset(6000, 6000));
    auto& materials = world.insert_resource_if_absent(engine::Assets<engine::StandardMaterial>{});
    const engine::Handle<engine::StandardMaterial> floor = materials.add(floor_material(lines));
    const engine::Transform placed = engine::Transform::from_translation({0.0f, floor_y, 0.0f});
    // The floor and the bike both carry `CreditsScene`, so one query in `sync_credits` switches
    // them together. They also share one transform, which stands the bike's origin at floor
    // height.
    world.spawn_with(CreditsScene{}, engine::MeshRef{plane}, engine::MaterialRef{floor}, placed,
                     engine::GlobalTransform{}, engine::Visibility::hidden,
                     engine::InheritedVisibility{});
    // No `BikeRoot`: the bike slots, their tints and far detail leave this bike alone.
    world.spawn_with(CreditsScene{}, CreditsBike{false},
                     engine::SceneRoot{model::bike_scene(world)}, placed, engine::GlobalTransform{},
                     engine::Visibility::hidden, engine::InheritedVisibility{});

    engine::UiStyle root_style = engine::UiStyle::covering();
    root_style.align = engine::Align::Center;  // a column, its groups centred
    root_style.padding = engine::Edges::sides(32.0f, 48.0f);
    // With two groups in the column, this pushes the titles to the top edge and the model's credit
    // and rows to the bottom, leaving the middle free for the bike.
    root_style.justify = engine::Justify::SpaceBetween;
    const engine::Entity root = world.spawn_with(CreditsUi{}, root_style, engine::UiZIndex{text_z},
                                                 engine::Visibility::hidden);

    const engine::Entity top = world.spawn_with(column(8.0f));
    engine::hierarchy::set_parent(world, top, root);
    spawn_line(world, top, "CREDITS", 44.0f, bright);
    spawn_line(world, top, "Code & design: " + std::string(game_author), 28.0f, bright);
    for (std::string& line : audio_lines(credits_table())) {
        spawn_line(world, top, std::move(line), 20.0f, bright);
    }

    const engine::Entity bottom = world.spawn_with(column(6.0f));
    engine::hierarchy::set_parent(world, bottom, root);
    spawn_line(world, bottom, "Bike model by " + std::string(model_credit().author), 30.0f, bright);
    spawn_line(world, bottom, model_line(), 18.0f, dim);
    // Spawned empty: `sync_credits` finds the line by its marker and fills it on the first frame
    // the screen is open, keeping the size given here.
    world.insert(spawn_line(world, bottom, "", 22.0f, bright), CreditsRows{});
}

// Gives the bike's named parts recoloured materials of their own. It runs every frame but passes
// over a bike once at least one of its parts has been recoloured.
void tint_credits_bike(engine::World& world) {
    auto* materials = world.try_resource_mut<engine::Assets<engine::StandardMaterial>>();
    if (materials == nullptr) {
        return;
    }
    // The bikes are gathered first, so the walk over their descendants and the write to `tinted`
    // happen outside the query.
    std::vector<engine::Entity> bikes;
    for (auto [e, bike] : world.query<const CreditsBike>()) {
        if (!bike.tinted) {
            bikes.push_back(e);
        }
    }
    for (const engine::Entity bike : bikes) {
        bool any = false;
        for (const engine::Entity d : engine::hierarchy::descendants(world, bike)) {
            const auto* name = world.get<engine::Name>(d);
            const auto* ref = world.get<engine::MaterialRef>(d);
            const engine::StandardMaterial* shared =
                name != nullptr && ref != nullptr ? materials->get(ref->handle) : nullptr;
            if (shared == nullptr) {
                continue;
            }
            // The change is made on a copy stored under a new handle. Editing the stored material
            // itself would recolour everything else that uses the same handle.
            engine::StandardMaterial copy = *shared;
            if (!tint_credits_part(copy, model::part_name(name->value))) {
                continue;
            }
            world.commands().insert(d, engine::MaterialRef{materials->add(std::move(copy))});
            any = true;
        }
        // No part yet: the scene is not spawned; look again next frame.
        world.get<CreditsBike>(bike)->tinted = any;
    }
}

// Starts the appearing effect once per opening of the screen, using `was.open` to tell a new entry
// from a screen that simply stays open. If the screen opens while the bike is untinted, `was.open`
// stays false; on the frame the tint lands the effect is added and `was.open` turns true. Closing
// the screen resets it for the next entry.
void spawn_credits_bike(engine::World& world) {
    struct Entered {
        bool open = false;  // the screen was open, and the entry has been acted on
    };
    Entered& was = world.local<Entered>();
    const auto* ui = world.try_resource<menu::MenuUi>();
    const bool open = ui != nullptr && ui->screen == menu::MenuScreen::Credits;
    if (!open) {
        was.open = false;
        return;
    }
    bool all_tinted = true;
    for (auto [e, bike] : world.query<const CreditsBike>()) {
        all_tinted = all_tinted && bike.tinted;
        // A bike whose effect is still present is skipped, so leaving and quickly returning does
        // not restart it.
        if (!was.open && bike.tinted && !world.has<spawn_fx::SpawnFx>(e)) {
            spawn_fx::SpawnFx fx;
            fx.color = cyan;
            world.commands().insert(e, std::move(fx));
        }
    }
    // While a bike waits for its recolouring the entry stays pending, so its effect starts the
    // frame it is tinted rather than never.
    was.open = all_tinted;
}

// Visibility is written on every frame, open or not, since this is also what hides the screen
// after it closes. The text and camera work below runs only while it is open.
void sync_credits(engine::World& world) {
    const auto* ui = world.try_resource<menu::MenuUi>();
    const bool open = ui != nullptr && ui->screen == menu::MenuScreen::Credits;
    const engine::Visibility shown =
        open ? engine::Visibility::visible : engine::Visibility::hidden;
    for (auto [e, scene, visibility] : world.query<const CreditsScene, engine::Visibility>()) {
        visibility = shown;
    }
    for (auto [e, root, visibility] : world.query<const CreditsUi, engine::Visibility>()) {
        visibility = shown;
    }
    if (!open) {
        return;
    }
    const std::string text = rows_text(ui->selected);
    for (auto [e, rows, content] : world.query<const CreditsRows, engine::TextContent>()) {
        // The text is replaced only when it differs, so a frame without a selection change leaves
        // the component alone.
        if (content.joined() != text) {
            content = engine::TextContent::plain(text, content.size, bright);
        }
    }
    struct Angle {
        float radians = 0.0f;
    };
    // The angle belongs to this system and is not reset on closing, so the orbit resumes where it
    // stopped. Without a `Time` resource the step is 0 and the camera stands still.
    Angle& angle = world.local<Angle>();
    const auto* time = world.try_resource<engine::Time>();
    angle.radians = advance_orbit(angle.radians, time != nullptr ? time->delta : 0.0f);
    const Orbit at = orbit_at(angle.radians);
    // `look_at` takes a point, so the direction is added to the eye. The look keeps a horizontal
    // length of 6.5 at every angle, so it is never parallel to the up vector.
    const glm::quat rotation = glm::quat_cast(
        glm::mat3(engine::camera::look_at(at.eye, at.eye + at.look, {0.0f, 1.0f, 0.0f})));
    for (auto [e, chase, transform] : world.query<const camera::ChaseCam, engine::Transform>()) {
        transform = engine::Transform{at.eye, rotation, glm::vec3(1.0f)};
    }
}

void install(engine::App& app) {
    // An opener already placed in the world is kept, so another one can be supplied before this
    // call.
    app.world().insert_resource_if_absent(LinkOpener{});
    app.add_system(engine::Stage::startup, spawn_credits_name, spawn_credits);
    // The order matters: tinting sets `tinted` directly, so the effect system sees it in the same
    // frame.
    app.add_chain(engine::Stage::update, {{tint_credits_bike_name, tint_credits_bike},
                                          {spawn_credits_bike_name, spawn_credits_bike}});
    // Both systems write the chase camera's transform. Running after the chase camera lets the
    // orbit have the last word while the credits are open.
    app.add_system(engine::Stage::update, sync_credits_name, sync_credits)
        .after(camera::chase_camera_name);
}

}  // namespace client::credits
