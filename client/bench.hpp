#pragma once
// The measurement modes. `--bench` times frames of the twelve-bot match on the huge arena and
// prints one BENCH line with what was drawn; `--shard-bench N` times frames with N resting
// shards and prints one result line; `--shard-soak` drives the shard ring through a wrap-around
// and two shrinks and checks that the GPU draws the expected count at each stage. Each ends the
// program through the exit request once its line is out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

namespace engine {
class World;
}

namespace client::shards {
struct ShardPool;
}

namespace client::bench {

struct Sample {
    float frame_ms = 0.0f;
    std::uint32_t draws = 0;
    std::uint32_t triangles = 0;
    std::uint32_t extra = 0;
};

struct BenchRun {
    std::vector<Sample> samples;
    std::uint32_t frames = 0;
};

struct Stats {
    float median = 0.0f;
    float p95 = 0.0f;
    float mean = 0.0f;
    float max = 0.0f;
    std::uint32_t draws = 0;
    std::uint32_t triangles = 0;
    std::uint32_t extra = 0;
};

// The statistics of a finished run (at least one sample).
[[nodiscard]] Stats statistics(const std::vector<Sample>& samples);

// ---- the frame bench (mode 10) ----

inline constexpr std::uint32_t bench_warm_frames = 45;  // the first sample is frame 46's
inline constexpr std::uint32_t bench_samples = 60;      // the line follows frame 105

// One visible mesh entity as the bench counts it: its mesh and standard material (none for
// any other kind) by handle index and generation, and its triangle count.
struct VisibleMesh {
    std::uint64_t mesh = 0;
    std::optional<std::uint64_t> material;
    std::uint32_t triangles = 0;
};

// The frame's sample: draws are the distinct (mesh, material) pairs, triangles the sum over
// every entity (a shared mesh counts each time), `extra` the ribbon triangles.
[[nodiscard]] Sample frame_sample(float frame_ms, std::vector<VisibleMesh> meshes,
                                  std::uint32_t ribbon_triangles);

// The distance from the camera to the nearest bike but the followed one (the nearest of all):
// the second smallest distance, 0 with fewer than two bikes.
[[nodiscard]] float nearest_other(glm::vec3 camera, std::span<const glm::vec3> bikes);

// What the last frame of the bench measures of the scene besides the samples.
struct SceneFigures {
    std::uint32_t arena_triangles = 0;  // every arena prop's mesh, shown or not
    std::uint32_t far_bikes = 0;        // bike roots drawn by their far mesh
    std::uint32_t lod_visible = 0;      // far meshes on screen
    std::uint32_t lod_triangles = 0;
    float nearest_other_m = 0.0f;
};

[[nodiscard]] std::string bench_line(const Stats& stats, const SceneFigures& scene);

// ---- the shard modes (11, 12) ----

inline constexpr std::uint32_t shard_warm_frames = 8;
inline constexpr std::uint32_t shard_samples = 16;
inline constexpr std::uint64_t ring_bytes = 48000072;  // 1,000,000 × 48 + the 72-byte cube indices

[[nodiscard]] std::string shard_bench_line(std::uint32_t count, const Stats& stats,
                                           std::uint64_t live);

// The soak's phases.
enum class SoakPhase : std::uint8_t { fill, wrapped, reset };

struct Soak {
    std::optional<SoakPhase> phase;
    std::uint32_t expect = 0;  // of `reset`
    std::uint32_t round = 0;   // of `reset`, 1 or 2
    std::uint32_t frames = 0;
};

// What one frame of the soak says and whether it ends the program.
struct SoakFrame {
    std::vector<std::string> errors;  // lines for the error stream
    std::string out;                  // the result line for standard output
    std::optional<int> exit;
};

// One frame of the soak on `pool`, with the GPU's last drawn instance count.
[[nodiscard]] SoakFrame soak_frame(Soak& soak, shards::ShardPool& pool,
                                   std::optional<std::uint32_t> drawn);

inline constexpr std::string_view measure_name = "bench::measure";
inline constexpr std::string_view measure_shards_name = "bench::measure_shards";
inline constexpr std::string_view soak_shards_name = "bench::soak_shards";
// Post-update systems, after the visibility checks; each acts only in its own mode.
void measure(engine::World& world);
void measure_shards(engine::World& world);
// In the update, after the shard motion and before the shard upload.
void soak_shards(engine::World& world);

}  // namespace client::bench
