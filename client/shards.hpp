#pragma once
// Crash debris: the ring of one million pieces (`ShardPool`), the bursts a destroyed bike and a
// bounce throw into it (`spawn_shards`, remembering what it burst in `Shattered`), and the
// pieces' flight, bounces and rest (`ShardPool::step`, `move_shards`).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/bike.hpp"
#include "sim/math.hpp"
#include "sim/ribbon.hpp"
#include "sim/world.hpp"

namespace engine {
class World;
}

namespace client::shards {

inline constexpr std::uint32_t not_active = 0xFFFFFFFFu;
inline constexpr std::size_t default_capacity = 1'000'000;
inline constexpr std::size_t instance_size = 48;
inline constexpr std::size_t wreck_pieces = 136;
inline constexpr std::size_t spray_pieces = 96;
inline constexpr std::size_t fan_pieces = 72;
inline constexpr std::size_t death_pieces = wreck_pieces + spray_pieces + fan_pieces;  // 304
inline constexpr std::size_t spark_pieces = 22;
// Pieces that fall this far below the arena are out of every view: they are put to rest there
// so that they stop costing a step each frame.
inline constexpr float lost_below = -200.0f;

struct ShardSlot {
    std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
    sim::Vec3 position;
    sim::Vec3 velocity;
    sim::Vec3 spin;
    float scale = 1.0f;
    std::uint32_t seed = 0;
    std::uint32_t bounces = 0;
    std::uint32_t active_index = not_active;
    bool resting = false;
    bool visible = false;

    // The 48-byte little-endian record the shard shader reads.
    [[nodiscard]] std::array<std::uint8_t, instance_size> instance_bytes() const;
};

struct ShardSpawn {
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
    sim::Vec3 position;
    sim::Vec3 velocity;
    sim::Vec3 spin;
    float scale = 1.0f;
    std::uint32_t seed = 0;
};

// The ribbon segments of the living bikes by 4 m cell, rebuilt by every `move_shards`.
struct SegmentGrid {
    struct Key {
        std::int32_t x = 0;
        std::int32_t z = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    std::unordered_map<Key, std::vector<sim::RibbonSegment>, KeyHash> cells;
    float cell = 4.0f;

    [[nodiscard]] static Key key_of(float x, float z, float cell);
    void add(const sim::RibbonSegment& segment);
};

// The pool resource: a fixed ring of slots with the active and dirty lists.
struct ShardPool {
    std::vector<ShardSlot> slots;
    std::vector<std::uint32_t> active;
    std::vector<std::uint32_t> dirty;
    std::size_t cursor = 0;
    std::size_t live = 0;
    std::uint32_t generation = 0;

    ShardPool() : ShardPool(with_limit(default_capacity)) {}
    [[nodiscard]] static ShardPool with_limit(std::size_t n);

    [[nodiscard]] std::size_t capacity() const { return slots.size(); }
    std::size_t push(const ShardSpawn& spawn);
    void deactivate(std::size_t slot);
    void clear();
    void fill_resting(std::size_t n);
    void push_resting(std::size_t n);
    // One physics step of every active piece.
    void step(float dt, const sim::Arena& arena, const SegmentGrid& grid);

  private:
    struct Sized {
        std::size_t n;
    };
    explicit ShardPool(Sized size);
};

// What the bursts already turned into debris, per bike list position.
struct Shattered {
    std::vector<std::optional<std::uint64_t>> died;
    std::vector<std::uint32_t> bounces;
};

// One event found by one run of the watcher.
struct Shatter {
    enum class Kind : std::uint8_t { bounce, death };
    Kind kind = Kind::bounce;
    std::size_t bike = 0;
    std::uint32_t count = 0;  // the new bounce count of a bounce
};

struct BurstPiece {
    sim::Vec3 position;
    sim::Vec3 velocity;
    sim::Vec3 spin;
    std::uint32_t seed = 0;
};

// Hash randomness of the bursts and of a piece's spin after a hit.
[[nodiscard]] std::uint32_t fmix32(std::uint32_t x);
[[nodiscard]] float hash_unit(std::uint32_t n);
[[nodiscard]] sim::Vec3 hash_spin(std::uint32_t n);

// Compares the bikes with `Shattered`, updating it; returns the new events in order.
[[nodiscard]] std::vector<Shatter> watch_bikes(Shattered& shattered,
                                               const std::vector<sim::Bike>& bikes);
// The 304 pieces of a destroyed bike, wreck, spray and fan in push order.
[[nodiscard]] std::vector<BurstPiece> death_burst(const sim::Bike& bike);
// The 22 sparks of bounce number `count`, all at the returned point.
struct Sparks {
    sim::Vec3 position;
    std::vector<BurstPiece> pieces;
};
[[nodiscard]] Sparks bounce_sparks(const sim::Bike& bike, std::uint32_t count);
// Pushes the events' pieces with the rider colours `rgb` (one per event).
void push_events(ShardPool& pool, const std::vector<sim::Bike>& bikes,
                 const std::vector<Shatter>& events, const std::vector<std::array<float, 3>>& rgb);

// A box on the floor plan, metres.
struct XzBox {
    float min_x = 0.0f;
    float min_z = 0.0f;
    float max_x = 0.0f;
    float max_z = 0.0f;
};

// The grid of the living bikes' ribbons; with `near`, only the segments that reach into the box.
[[nodiscard]] SegmentGrid build_grid(const std::vector<sim::Bike>& bikes,
                                     std::optional<XzBox> near = std::nullopt);
// Where this step's moving pieces can meet a ribbon: the box of their places now and after `dt`,
// widened by the two grid cells a piece looks around itself; none when every piece has settled.
[[nodiscard]] std::optional<XzBox> moving_reach(const ShardPool& pool, float dt, float cell);

// Milliseconds per step of a private pool of n flying or settled pieces.
[[nodiscard]] float measure_step_ms(std::size_t n, bool flying, std::uint32_t steps);
// The shard benchmark's CPU line.
[[nodiscard]] std::string shard_cpu_line(std::uint32_t count, float flying_ms, float resting_ms);

// Per-frame systems, in the order the start-up chains them.
inline constexpr std::string_view spawn_shards_name = "shards::spawn_shards";
inline constexpr std::string_view move_shards_name = "shards::move_shards";
inline constexpr std::string_view seed_shard_bench_name = "shards::seed_shard_bench";
void spawn_shards(engine::World& world);
void move_shards(engine::World& world);
void seed_shard_bench(engine::World& world);

// Empties `Shattered` and clears the pool (a new round or match).
void clear(engine::World& world);

}  // namespace client::shards
