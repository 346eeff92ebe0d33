#pragma once
// The round's big centre text and the win celebration.
//
// During play a large line in the middle of the window counts the start of a round down, shows
// "GO", and at the end announces the winner (or "DRAW") above a smaller "next round in {}".
// While a finished round has a winner, rockets rise from beyond the four arena walls and burst
// over the arena into spheres of glowing pieces in the winner's colour, each burst with a
// firework pop.
//
// The text and the rockets' numbers come from plain functions (`center_lines`, `launch_spot`,
// `burst_shape`), so tests check them without a window; the systems read the engine's
// resources, call them and write the entities.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "client/color.hpp"
#include "engine/assets.hpp"
#include "engine/world.hpp"
#include "sim/match.hpp"

namespace engine {
class App;
}

namespace client {
struct NetPlay;
}

namespace client::celebrate {

// Markers of the two text lines.
struct CenterText {};
struct CenterSub {};
// On every rocket and every burst piece.
struct FireworkPiece {};

inline constexpr float text_size = 120.0f;        // as spawned
inline constexpr float short_text_size = 160.0f;  // "GO" and one- or two-digit counts
inline constexpr float long_text_size = 88.0f;
inline constexpr float sub_size = 30.0f;
inline constexpr float line_gap = 10.0f;  // px between the two lines
inline constexpr color::Rgb text_rgb{0.75f, 0.95f, 1.0f};
inline constexpr std::uint64_t go_ticks = 45;           // "GO" stays this long after the count
inline constexpr std::uint64_t next_round_ticks = 600;  // from the round's end

inline constexpr std::size_t burst_pieces = 96;
inline constexpr std::uint32_t volley = 26;      // rockets of a celebration's first frame
inline constexpr std::size_t max_in_air = 60;    // rockets plus bursts
inline constexpr float launch_interval = 0.14f;  // seconds between single launches
inline constexpr float burst_radius = 13.0f;
inline constexpr float burst_life = 3.0f;

struct Rocket {
    engine::Entity entity;
    glm::vec3 start{0.0f};  // launch point (x, 0, z)
    float apex = 0.0f;      // metres
    float flight = 0.0f;    // seconds to the apex
    float age = 0.0f;       // seconds since launch
};

struct Burst {
    std::vector<engine::Entity> pieces;
    engine::Handle<engine::StandardMaterial> material;  // this burst's own, faded alone
    glm::vec3 center{0.0f};
    float age = 0.0f;  // seconds since the burst
};

// The celebration's state (a resource).
struct Fireworks {
    bool active = false;
    std::uint32_t round = 0;      // the network round of the celebrated round
    std::uint64_t over_tick = 0;  // its round-over tick
    std::vector<Rocket> rockets;
    std::vector<Burst> bursts;
    std::vector<glm::vec3> directions;  // the burst directions, made once
    std::optional<engine::Handle<engine::Mesh>> piece_mesh;
    std::optional<std::pair<engine::Handle<engine::Mesh>, engine::Handle<engine::StandardMaterial>>>
        rocket_assets;
    float timer = 0.0f;  // seconds to the next launch
    std::uint32_t launched = 0;
    color::Rgb color{0.0f, 0.0f, 0.0f};  // the winner's
};

// A number in [0, 1) from a launch number and a variant constant, the same on every run.
[[nodiscard]] float hash01(std::uint32_t n, std::uint32_t k);

// `n` unit vectors spread evenly over the sphere (a golden-angle spiral from +y down to −y).
[[nodiscard]] std::vector<glm::vec3> sphere_directions(std::size_t n);

// Where rocket number `n` (from 1) rises, how high and how long, in an arena of this extent and
// wall height: beyond the four walls in turn, up to 2 to 6 wall heights.
struct LaunchSpot {
    glm::vec3 start{0.0f};
    float apex = 0.0f;
    float flight = 0.0f;
};
[[nodiscard]] LaunchSpot launch_spot(std::uint32_t n, float extent, float wall_height);

// How many rockets a frame launches once the timer has run out (`timer` is after this frame's
// decrement): a volley on the celebration's first launch, and again after a frame so long
// that the timer fell below −1 with nothing left in the air; else one.
[[nodiscard]] std::uint32_t launch_count(float timer, std::uint32_t launched, bool empty_sky);

// A burst at `age` seconds: how far its sphere has spread (0..1), its opacity (0..1), and
// whether it is over.
struct BurstShape {
    float spread = 0.0f;
    float light = 1.0f;
    bool over = false;
};
[[nodiscard]] BurstShape burst_shape(float age);

// What the two centre lines show this frame.
struct CenterLines {
    bool shown = false;
    std::string text;
    color::Rgb colour = text_rgb;
    float size = long_text_size;
    std::string sub;  // shown with the text, empty during the countdown
};

// The headline of a round with a winner: the winner's seat name in capitals with " WINS" when
// no teams play and the roster names that seat, else the round flow's headline.
[[nodiscard]] std::string headline(const sim::Sim& sim, std::uint32_t winner, const NetPlay& play,
                                   const color::PlayerColor& player);

[[nodiscard]] CenterLines center_lines(bool in_game, const sim::Sim& sim, const NetPlay& play,
                                       const color::PlayerColor& player);

inline constexpr const char* spawn_center_name = "celebrate::spawn_center";
inline constexpr const char* sync_center_name = "celebrate::sync_center";
inline constexpr const char* run_fireworks_name = "celebrate::run_fireworks";

// Inserts `Fireworks` when absent, `spawn_center` at start-up, and `run_fireworks` and
// `sync_center` in the update stage, unordered.
void install(engine::App& app);

// Start-up: the full-window node that centres the two empty lines.
void spawn_center(engine::World& world);
// Every frame: the two lines' text, colour, size and visibility.
void sync_center(engine::World& world);
// Every frame: starts, runs and ends the celebration.
void run_fireworks(engine::World& world);

}  // namespace client::celebrate
