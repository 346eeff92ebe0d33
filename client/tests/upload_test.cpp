#include "client/upload.hpp"

#include <gtest/gtest.h>

#include "engine/world.hpp"

namespace {

using client::upload::RenderRibbonTransfers;
using client::upload::RibbonTransfers;
using client::upload::UploadJob;
using engine::Assets;
using engine::StorageBuffer;
using engine::StorageWrites;

std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (const int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

struct Worlds {
    engine::World world;
    Worlds() {
        world.insert_resource(Assets<StorageBuffer>{});
        world.insert_resource(RibbonTransfers{});
        world.insert_resource(RenderRibbonTransfers{});
        world.insert_resource(StorageWrites{});
    }
    // One rendered frame's two steps; the renderer would then apply and empty the writes.
    std::vector<engine::StorageWrite> frame() {
        client::upload::extract_ribbon_uploads(world);
        client::upload::write_ribbon_uploads(world);
        return std::exchange(world.resource_mut<StorageWrites>().writes, {});
    }
};

TEST(Upload, JobsReachTheRenderersWritesInQueueOrderTheFrameTheyAreQueued) {
    Worlds w;
    auto& buffers = w.world.resource_mut<Assets<StorageBuffer>>();
    // Made in the same frame as its jobs: the renderer makes it before it applies the writes.
    const auto buffer = buffers.add(StorageBuffer{64});
    auto& queue = w.world.resource_mut<RibbonTransfers>();
    queue.queue({buffer, 0, bytes({1, 2, 3, 4})});
    queue.queue({buffer, 2, bytes({9, 9})});  // overlaps: written after, so it wins
    queue.queue({buffer, 8, {}});             // no bytes: skipped

    const auto writes = w.frame();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].buffer, buffer);
    EXPECT_EQ(writes[0].offset, 0u);
    EXPECT_EQ(writes[0].bytes, bytes({1, 2, 3, 4}));
    EXPECT_EQ(writes[1].offset, 2u);
    EXPECT_EQ(writes[1].bytes, bytes({9, 9}));
    EXPECT_TRUE(w.world.resource<RibbonTransfers>().jobs.empty());

    // A frame with nothing queued drops last frame's jobs and writes nothing.
    EXPECT_TRUE(w.frame().empty());
    EXPECT_TRUE(w.world.resource<RenderRibbonTransfers>().jobs.empty());
}

TEST(Upload, AJobForAGoneBufferIsDroppedAndNotRetried) {
    Worlds w;
    auto& buffers = w.world.resource_mut<Assets<StorageBuffer>>();
    const auto gone = buffers.add(StorageBuffer{64});
    const auto kept = buffers.add(StorageBuffer{64});
    ASSERT_TRUE(buffers.remove(gone));
    auto& queue = w.world.resource_mut<RibbonTransfers>();
    queue.queue({gone, 0, bytes({1})});
    queue.queue({kept, 4, bytes({2})});
    const auto writes = w.frame();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].buffer, kept);
    EXPECT_TRUE(w.frame().empty());
}

}  // namespace
