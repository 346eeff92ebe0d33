#pragma once
// The credits screen (menu screen `Credits`): the game's credits and two rows over the whole
// window, and behind them the chase camera circling the bike model on a glowing grid floor of
// its own, 400 m below the arena. The bike materialises with the spawn effect each time the
// screen is entered; row 0 opens the model's page in the user's browser.
//
// The texts are pure functions of the credits table; the systems build the scene once and keep
// it in step with the menu. The menu state machine moves to and from the screen and calls the
// link opener (`LinkOpener`, replaceable so that tests record the address instead).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

namespace engine {
class App;
class World;
struct StandardMaterial;
}  // namespace engine

namespace client::credits {

// One credited work.
struct Credit {
    std::string_view title;
    std::string_view author;
    std::string_view page;  // web address of the work's page
    std::string_view licence;
    std::uint8_t kind = 0;  // 0 the bike model, 1 music, 2 sound
};

// The credits table: one entry, our own bike model (kind 0).
[[nodiscard]] std::span<const Credit> credits_table();
// The name of the place that hosts the model's page, shown in row 0 and the model line.
[[nodiscard]] std::string_view model_site();
// The `page` of the bike model's credit.
[[nodiscard]] std::string_view model_url();
// A file:// address for an absolute path, every byte but letters, digits, "-._~" and "/"
// percent-encoded.
[[nodiscard]] std::string file_url(std::string_view path);

inline constexpr std::string_view hint = "Enter select    Esc back";
inline constexpr std::string_view game_author = "the Zarvo project";

// Row 0 "Open model page (site)" and row 1 "Back"; `MenuUi::selected` indexes them.
[[nodiscard]] std::vector<std::string> row_texts();
// One line per row: the marker (">" on the selected row, " " elsewhere), a space, the row text.
[[nodiscard]] std::vector<std::string> credits_rows(std::span<const std::string> rows,
                                                    std::size_t selected);
// The rows text: the rows on one line, four spaces apart, then a line break and the hint.
[[nodiscard]] std::string rows_text(std::size_t selected);
// One line per credit that is not the bike model, in table order: "Music: {} by {} ({})" for
// kind 1, "Sound: ..." for any other kind, with the title, author and licence.
[[nodiscard]] std::vector<std::string> audio_lines(std::span<const Credit> table);
// The line under "Bike model by": title, site and licence joined by " - ".
[[nodiscard]] std::string model_line();

// The camera's orbit: one turn every 40 s around the bike, 6.5 m out and 2.2 m above the floor,
// looking at the point 0.7 m above the floor over the bike.
inline constexpr float floor_y = -400.0f;
inline constexpr float orbit_period = 40.0f;  // seconds per turn
// The angle (radians, 0..2π) after `dt` seconds more.
[[nodiscard]] float advance_orbit(float angle, float dt);
struct Orbit {
    glm::vec3 eye{0.0f};
    glm::vec3 look{0.0f};  // the direction the camera looks along (not normalised)
};
[[nodiscard]] Orbit orbit_at(float angle);

// The credits bike's look for a part name: "glow" shines cyan (unlit), "body" is dark metal,
// "glass" a cyan-tinted opaque canopy. False, and `material` untouched, for any other part.
[[nodiscard]] bool tint_credits_part(engine::StandardMaterial& material, std::string_view part);

// ---- opening the page ----

// Starts `xdg-open address` without a shell and without waiting; a detached thread reaps the
// child. A failure to start writes "could not open {address}: {reason}\n" to stderr.
void open_link(std::string_view address);
// `open_link` with another program in place of xdg-open (found on PATH); true when it started.
bool open_with(std::string_view command, std::string_view address);

// The opener the menu's row 0 calls with `model_url()`: `open_link` unless a test puts a
// stand-in here.
struct LinkOpener {
    std::function<void(std::string_view)> open = open_link;
};

// ---- components ----

// The root node of the credits text.
struct CreditsUi {};
// The text node of the rows and the hint.
struct CreditsRows {};
// The floor and the credits bike.
struct CreditsScene {};
// The credits bike (its scene root): `tinted` once its parts have their own recoloured materials.
struct CreditsBike {
    bool tinted = false;
};

// ---- systems ----

inline constexpr const char* spawn_credits_name = "credits::spawn_credits";
inline constexpr const char* tint_credits_bike_name = "credits::tint_credits_bike";
inline constexpr const char* spawn_credits_bike_name = "credits::spawn_credits_bike";
inline constexpr const char* sync_credits_name = "credits::sync_credits";

// Start-up: the floor, the credits bike and the text, all hidden.
void spawn_credits(engine::World& world);
// Per frame until done: gives the credits bike's glow, body and glass parts recoloured copies
// of their materials (deferred), and marks it tinted once one part got a copy.
void tint_credits_bike(engine::World& world);
// Per frame: on entering the screen, starts the spawn effect on every tinted credits bike that
// has none running; until the bike is tinted, the entry counts as not made yet.
void spawn_credits_bike(engine::World& world);
// Per frame, after the chase camera: shows the scene and text on the screen, hides them
// elsewhere, and while open writes the rows text and circles the chase camera.
void sync_credits(engine::World& world);

// Inserts `LinkOpener` if absent and adds the four systems (the last module install).
void install(engine::App& app);

}  // namespace client::credits
