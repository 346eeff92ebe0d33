#include "client/bench.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/shards.hpp"

namespace {

namespace bench = client::bench;
using client::shards::ShardPool;

TEST(ShardBench, StatisticsPickTheNinthAndFifteenthOfSixteen) {
    std::vector<bench::Sample> samples;
    for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint32_t r = (i * 7) % 16;  // 0..15 shuffled
        samples.push_back({static_cast<float>(r), r, 100 + r, 16 - r});
    }
    const bench::Stats st = bench::statistics(samples);
    EXPECT_EQ(st.median, 8.0f);
    EXPECT_EQ(st.p95, 14.0f);
    EXPECT_EQ(st.max, 15.0f);
    EXPECT_FLOAT_EQ(st.mean, 7.5f);
    EXPECT_EQ(st.draws, 8u);
    EXPECT_EQ(st.triangles, 108u);
    EXPECT_EQ(st.extra, 9u);
}

// The soak against a stand-in for the GPU's drawn count: a GPU that draws what the pool holds
// one frame late.
TEST(ShardSoak, PhasesRunFillWrapAndTwoShrinksToTheOkLine) {
    ShardPool pool;
    bench::Soak soak;
    std::optional<std::uint32_t> drawn;
    std::vector<std::string> errors;
    std::string out;
    std::optional<int> exit;
    for (int frame = 0; frame < 40 && !exit; ++frame) {
        const bench::SoakFrame f = bench::soak_frame(soak, pool, drawn);
        errors.insert(errors.end(), f.errors.begin(), f.errors.end());
        out += f.out;
        exit = f.exit;
        drawn = static_cast<std::uint32_t>(pool.live);
    }
    EXPECT_EQ(exit, 0);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "SHARD_SOAK fill=1000000\n",
                          "SHARD_SOAK wrapped mark0=3221225472 filled=1000000\n",
                          "SHARD_SOAK reset round=1 expect=4000\n",
                          "SHARD_SOAK reset round=2 expect=1500\n",
                      }));
    EXPECT_EQ(out, "SHARD_SOAK ok rounds=2 wrapped=1000 full=1000000 drawn=1500 bytes=48000072\n");
    EXPECT_EQ(pool.slots[0].seed, 0u);  // the last shrink laid the spiral again
}

TEST(ShardSoak, GpuThatNeverDrawsTheRingTimesOutInTheHundredTwentyFirstFrame) {
    for (const std::optional<std::uint32_t> drawn :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{999'999}}) {
        ShardPool pool;
        bench::Soak soak;
        bench::SoakFrame last;
        int frames = 0;
        while (!last.exit && frames < 200) {
            last = bench::soak_frame(soak, pool, drawn);
            ++frames;
        }
        EXPECT_EQ(frames, 121);
        EXPECT_EQ(last.exit, 1);
        const std::string shown = drawn ? "Some(999999)" : "None";
        ASSERT_EQ(last.errors.size(), 1u);
        EXPECT_EQ(last.errors[0],
                  "SHARD_SOAK timeout drawn=" + shown + " filled=1000000 frames=121\n");
        EXPECT_TRUE(last.out.empty());
    }
}

TEST(ShardBench, ResultLineCarriesTheRingFigures) {
    const bench::Stats st{1.234f, 2.0f, 1.5f, 3.0f, 12, 1000, 400};
    EXPECT_EQ(bench::shard_bench_line(5000, st, 5000),
              "SHARD_BENCH count=5000 frames=16 median_ms=1.23 p95_ms=2.00 mean_ms=1.50 "
              "max_ms=3.00 draws=12 triangles=1000 largest_mesh_tris=400 shard_instances=5000 "
              "shard_tris=60000 shard_bytes=48000072 shard_indices=36\n");
}

}  // namespace
