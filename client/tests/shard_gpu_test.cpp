/*
 * Checks the arithmetic that maps pool slots onto storage chunks of 48-byte instances and merges
 * dirty slots into runs with byte offsets.
 */
#include "client/shard_gpu.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace gpu = client::shard_gpu;

TEST(ShardGpu, ChunksFollowTheStorageBlockLimit) {
    // 16,777,216 / 48 is 349,525.3, rounded down; a limit smaller than one instance still yields
    // 1.
    EXPECT_EQ(gpu::slots_per_chunk(16'777'216), 349'525u);
    EXPECT_EQ(gpu::slots_per_chunk(128u << 20), 1'000'000u);  // one chunk holds the ring
    EXPECT_EQ(gpu::slots_per_chunk(10), 1u);
}

TEST(ShardGpu, DirtySlotsBecomeRunsCutAtChunkBoundaries) {
    // Unsorted input with a repeat: 3, 4 and 5 merge into one run at 3 × 48 = 144, while 9 starts
    // another.
    const auto runs = gpu::coalesce({5, 3, 4, 4, 9}, 349'525);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].offset, 144u);
    EXPECT_EQ(runs[0].count, 3u);
    EXPECT_EQ(runs[1].offset, 432u);
    EXPECT_EQ(runs[1].count, 1u);

    const auto cut = gpu::coalesce({349'524, 349'525, 349'526}, 349'525);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].chunk, 0u);
    EXPECT_EQ(cut[0].count, 1u);
    EXPECT_EQ(cut[1].chunk, 1u);
    EXPECT_EQ(cut[1].offset, 0u);
    EXPECT_EQ(cut[1].count, 2u);
    // Slot 700,000 is instance 950 of chunk 2.
    const auto far = gpu::coalesce({700'000}, 349'525);
    EXPECT_EQ(far[0].chunk, 2u);
    EXPECT_EQ(far[0].offset, 950u * 48u);
}

}  // namespace
