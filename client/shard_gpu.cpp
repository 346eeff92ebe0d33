#include "client/shard_gpu.hpp"

#include <atomic>

namespace client::shard_gpu {

namespace {

// The count plus one, so that 0 means no draw yet.
std::atomic<std::uint64_t> last_drawn{0};

}  // namespace

std::optional<std::uint32_t> last_drawn_instances() {
    const std::uint64_t v = last_drawn.load(std::memory_order_relaxed);
    if (v == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(v - 1);
}

void record_drawn(std::uint32_t instances) {
    if (instances == 0 && last_drawn.load(std::memory_order_relaxed) == 0) {
        return;  // only a draw of at least one instance starts the count
    }
    last_drawn.exchange(std::uint64_t{instances} + 1, std::memory_order_relaxed);
}

}  // namespace client::shard_gpu
