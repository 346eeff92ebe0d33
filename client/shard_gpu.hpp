#pragma once
// The shard draw's counter: the instance count of the most recent debris draw, written by the
// render world's draw and read by the soak mode.

#include <cstdint>
#include <optional>

namespace client::shard_gpu {

// None until the first draw that drew at least one instance.
[[nodiscard]] std::optional<std::uint32_t> last_drawn_instances();
// Files the instance count of a debris draw (one atomic swap).
void record_drawn(std::uint32_t instances);

}  // namespace client::shard_gpu
