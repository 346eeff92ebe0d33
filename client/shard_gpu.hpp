#pragma once
// The crash debris's own instanced draw: one small box per pool slot, each instance reading its
// 48-byte record from chunked storage buffers, drawn unlit into the G-buffer; and the draw's
// counter, the instance count of the most recent debris draw, read by the soak mode.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {
class App;
class World;
}  // namespace engine

namespace client::shard_gpu {

inline constexpr std::string_view sync_shards_name = "shard_gpu::sync_shards";
inline constexpr std::uint32_t record_bytes = 48;

// One coalesced upload: the records of slots `first` .. `first + count - 1`, all in one chunk.
struct UploadRun {
    std::uint32_t chunk = 0;
    std::uint64_t offset = 0;  // bytes into the chunk's buffer
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Slots per chunk for a storage-block limit of `limit_bytes` (at least one slot).
[[nodiscard]] std::uint32_t slots_per_chunk(std::uint64_t limit_bytes);
// The dirty list as runs of consecutive slots, cut at chunk boundaries.
[[nodiscard]] std::vector<UploadRun> coalesce(std::vector<std::uint32_t> dirty,
                                              std::uint32_t per_chunk);

// Registers the shard shaders.
void install(engine::App& app);
// Per frame, last of the debris chain: uploads the dirty records and sets the frame's draws.
void sync_shards(engine::World& world);

// None until the first draw that drew at least one instance.
[[nodiscard]] std::optional<std::uint32_t> last_drawn_instances();
// Files the instance count of a debris draw (one atomic swap).
void record_drawn(std::uint32_t instances);

}  // namespace client::shard_gpu
