/*
 * Passes queued byte ranges on to the renderer's write list in two steps, moving the bytes along.
 * Extraction has to run before writing in each frame, because it replaces the list that the write
 * step reads. The mutex guards only the queue; the extracted list is used without a lock.
 */
#include "client/upload.hpp"

#include <iterator>
#include <utility>

#include "engine/world.hpp"

namespace client::upload {

void RibbonTransfers::queue(UploadJob job) {
    const std::scoped_lock held(*lock);
    jobs.push_back(std::move(job));
}

void extract_ribbon_uploads(engine::World& world) {
    auto* queued = world.try_resource_mut<RibbonTransfers>();
    auto* extracted = world.try_resource_mut<RenderRibbonTransfers>();
    if (queued == nullptr || extracted == nullptr) {
        return;
    }
    extracted->jobs.clear();
    const std::scoped_lock held(*queued->lock);
    extracted->jobs.insert(extracted->jobs.end(), std::make_move_iterator(queued->jobs.begin()),
                           std::make_move_iterator(queued->jobs.end()));
    // Moved-from jobs still count as elements, so without this they would be extracted again next
    // frame.
    queued->jobs.clear();
}

void write_ribbon_uploads(engine::World& world) {
    auto* extracted = world.try_resource_mut<RenderRibbonTransfers>();
    auto* writes = world.try_resource_mut<engine::StorageWrites>();
    const auto* buffers = world.try_resource<engine::Assets<engine::StorageBuffer>>();
    if (extracted == nullptr || writes == nullptr || buffers == nullptr) {
        return;
    }
    for (UploadJob& job : extracted->jobs) {
        if (job.bytes.empty() || !buffers->contains(job.buffer)) {
            continue;
        }
        // The job is spent once handed on: its bytes move rather than copy.
        writes->writes.push_back({job.buffer, job.offset, std::move(job.bytes)});
        // Leaves the bytes definitely empty after the move, so a repeated write step before the
        // next extraction skips this job.
        job.bytes.clear();
    }
}

}  // namespace client::upload
