#pragma once
// Byte-range writes into GPU storage buffers, queued by the main-world systems that know what
// changed and handed to the renderer once it has made the frame's buffers.
//
// A producer queues an `UploadJob` on `RibbonTransfers`; `extract_ribbon_uploads` moves the
// queue into `RenderRibbonTransfers` in the extract stage (dropping last frame's jobs), and
// `write_ribbon_uploads` hands each job to the renderer's `StorageWrites`, which it applies after
// creating the storage buffers that appeared this frame. So a job for a buffer made in the same
// frame lands before that frame's draw. A job is tried once: one whose buffer is gone, or that
// has no bytes, is dropped unannounced.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/assets.hpp"

namespace engine {
class World;
}

namespace client::upload {

struct UploadJob {
    engine::Handle<engine::StorageBuffer> buffer;
    std::uint64_t offset = 0;      // bytes into the buffer
    std::vector<std::byte> bytes;  // already in the buffer's GPU layout; owned
};

// The main-world queue. The mutex sits behind a pointer so the resource stays movable.
struct RibbonTransfers {
    std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
    std::vector<UploadJob> jobs;

    // Appends one job, keeping the order of queueing.
    void queue(UploadJob job);
};

// The jobs extracted for the frame being drawn.
struct RenderRibbonTransfers {
    std::vector<UploadJob> jobs;
};

inline constexpr const char* extract_ribbon_uploads_name = "ribbon_view::extract_ribbon_uploads";
inline constexpr const char* write_ribbon_uploads_name = "ribbon_view::write_ribbon_uploads";

// Drops last frame's extracted jobs and moves the queued ones behind them (no byte copies).
void extract_ribbon_uploads(engine::World& world);
// Hands every extracted job with bytes and a live buffer to `engine::StorageWrites`, in order;
// the extracted list stays until the next extraction.
void write_ribbon_uploads(engine::World& world);

}  // namespace client::upload
