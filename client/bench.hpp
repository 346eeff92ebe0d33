#pragma once
// The crash-debris measurement modes: `--shard-bench N` times frames with N resting shards and
// prints one result line; `--shard-soak` drives the shard ring through a wrap-around and two
// shrinks and checks that the GPU draws the expected count at each stage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view measure_shards_name = "bench::measure_shards";
inline constexpr std::string_view soak_shards_name = "bench::soak_shards";
void measure_shards(engine::World& world);
void soak_shards(engine::World& world);

}  // namespace client::bench
