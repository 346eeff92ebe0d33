#pragma once
// Name labels over the bikes: a pool of twelve UI texts, one per possible rider, each placed
// every frame at the screen position of a point above its bike, in the rider's colour, fading
// with distance and hidden when the arena's floor or a ribbon wall stands in the line of sight.
//
// What a label shows is worked out by plain functions (`place_labels` and the rules it uses), so
// tests check it without a window; `sync_nameplates` only reads the engine's resources, calls
// them and writes the label entities.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "engine/camera.hpp"
#include "engine/text.hpp"
#include "sim/bike.hpp"

namespace engine {
class World;
}

namespace client {
struct NetPlay;
}

namespace client::color {
struct PlayerColor;
}

namespace client::round {
struct Watch;
}

namespace client::sim_driver {
struct ClientSim;
}

namespace client::nameplate {

inline constexpr std::size_t label_count = 12;
inline constexpr float font_size = 20.0f;
inline constexpr float anchor_height = 2.15f;  // metres above the bike's position
inline constexpr float full_opacity_distance = 36.0f;
inline constexpr float clear_distance = 48.0f;  // transparent from here on
inline constexpr float min_opacity = 0.02f;     // at or below it a label is hidden
inline constexpr float label_lift = 22.0f;      // px from the label's top edge to the anchor
// Crossings this close to the camera or to the anchor (fractions of the sight line) do not
// hide a label: the wall the camera stands in, or one just in front of the rider.
inline constexpr float sight_near_skip = 0.05f;
inline constexpr float sight_far_skip = 0.92f;

// On every label entity: the bike id (0 to 11) whose name it shows.
struct NamePlate {
    std::uint32_t id = 0;
};

// Whether the segment p → q crosses the triangle a, b, c at a parameter t with
// 0.05 <= t < 0.92 (t = 0 at p, 1 at q).
[[nodiscard]] bool segment_hits_triangle(glm::vec3 p, glm::vec3 q, glm::vec3 a, glm::vec3 b,
                                         glm::vec3 c);

// Whether either triangle of the segment's wall quad (split along start base → end top) crosses
// the sight line p → q, by `segment_hits_triangle`.
[[nodiscard]] bool segment_hides(const sim::RibbonSegment& segment, glm::vec3 p, glm::vec3 q);

// 1 up to 36 m, 0 from 48 m, linear between.
[[nodiscard]] float opacity_at(float distance);

// The Show Names setting (0 everyone except you, 1 only your team, 2 only enemies, 3 off; any
// other value shows nobody): whether rider `id` gets a label, seen by the local rider
// `local_id`. Teams below 2 mean a free-for-all.
[[nodiscard]] bool shows_name(std::uint8_t setting, bool observing, std::uint32_t id,
                              std::uint32_t local_id, std::uint8_t teams);

// The label's text: the roster's name for `id` when it has a non-empty one, else the player's
// own name for id 0 while no session runs, else the bot name of `id`.
[[nodiscard]] std::string label_name(std::uint32_t id, std::span<const std::string> seat_names,
                                     bool session_idle, std::string_view player_name);

// The wall quads of every ribbon near this frame's sight lines, gathered once for all labels:
// each ribbon's bucketed segment cache is walked once over the box around every sight line, so
// no ribbon's segment list is copied, and each label then tests only the quads whose bounds
// touch its own line. The answer is exactly the one of testing every segment of every ribbon.
class SightWalls {
  public:
    // Forgets the last frame's quads and gathers, from every bike's ribbon, those that may reach
    // into the box [lo, hi].
    void gather(std::span<const sim::Bike> bikes, glm::vec3 lo, glm::vec3 hi);
    // Whether a gathered wall hides `anchor` from `eye`; both must lie inside the gathered box.
    [[nodiscard]] bool blocks(glm::vec3 eye, glm::vec3 anchor) const;
    [[nodiscard]] std::size_t quad_count() const { return quads_.size(); }

  private:
    struct Quad {
        sim::RibbonSegment segment;
        glm::vec3 lo;
        glm::vec3 hi;
    };
    // Runs of consecutive quads of one ribbon, which lie close together, with their bounds, so
    // that a line far from a run skips it whole.
    struct Run {
        std::uint32_t first = 0;
        std::uint32_t end = 0;
        glm::vec3 lo;
        glm::vec3 hi;
    };
    std::vector<Quad> quads_;
    std::vector<Run> runs_;
};

// What the labels read of the frame: the 3-D camera's placement and lens, and the UI's size in
// logical pixels.
struct View {
    glm::mat4 world_from_view{1.0f};
    engine::Perspective perspective;
    glm::vec2 size{1280.0f, 720.0f};
};

// What the frame's state says of one label.
struct Label {
    bool visible = false;
    std::string text;      // meaningful only when visible
    engine::Srgba colour;  // the rider's colour, the opacity as alpha
    float left = 0.0f;     // px
    float top = 0.0f;      // px
    float distance = 0.0f;
    int z = 1;  // 1 for the farthest shown label, up to 12 for the nearest
};

struct LabelInputs {
    bool in_game = false;  // the menu shows the in-game screen
    bool hud_shown = true;
    std::uint8_t show_names = 0;
    std::string_view player_name;
    View view;
};

// Every label of the frame, by bike id. `walls` is scratch kept between frames.
[[nodiscard]] std::array<Label, label_count> place_labels(
    const LabelInputs& in, const sim_driver::ClientSim& cs, const NetPlay& play,
    const round::Watch& watch, const color::PlayerColor& player, SightWalls& walls);

inline constexpr const char* spawn_nameplates_name = "nameplate::spawn_nameplates";
inline constexpr const char* sync_nameplates_name = "nameplate::sync_nameplates";

// Start-up: spawns the twelve hidden, empty labels for the ids 0 to 11.
void spawn_nameplates(engine::World& world);
// Every frame after the chase camera: places, names, colours, orders and shows or hides every
// label. Does nothing unless exactly one 3-D camera exists.
void sync_nameplates(engine::World& world);

}  // namespace client::nameplate
