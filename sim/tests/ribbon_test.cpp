#include "sim/ribbon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

constexpr Vec3 forward_z{0.0f, 0.0f, 1.0f};
constexpr Vec3 up_y{0.0f, 1.0f, 0.0f};

Ribbon ribbon_at(Vec3 rear) {
    return Ribbon(7, RibbonSample{rear, forward_z, up_y, 0.0f});
}

// A straight ribbon along +z with a sample every `step` metres, head on the last sample.
Ribbon straight_ribbon(int samples, float step = 0.5f) {
    Ribbon r = ribbon_at({0, 0, 0});
    for (int i = 1; i < samples; ++i) {
        r.track({0, 0, static_cast<float>(i) * step}, forward_z, up_y, 0.0f);
    }
    return r;
}

std::vector<std::uint32_t> visited_starts(const Ribbon& r, Vec3 from, Vec3 to, float margin) {
    std::vector<std::uint32_t> seen;
    const std::vector<RibbonSegment> all = r.segments();
    r.visit_sweep(from, to, margin, [&](const RibbonSegment& s) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == s) {
                seen.push_back(static_cast<std::uint32_t>(i));
            }
        }
    });
    return seen;
}

TEST(RibbonTest, TrackStoresASampleEveryHalfMetreOrSo) {
    struct Case {
        float distance;
        std::size_t samples;
    };
    for (const Case c : {Case{0.44f, 1}, Case{0.45f, 2}, Case{3.0f, 2}}) {
        SCOPED_TRACE(c.distance);
        Ribbon r = ribbon_at({1, 0, 1});
        r.track({1 + c.distance, 0, 1}, forward_z, up_y, 0.25f);
        EXPECT_EQ(r.samples().size(), c.samples);
        EXPECT_EQ(r.head().rear, (Vec3{1 + c.distance, 0, 1}));
        EXPECT_EQ(r.head().lean, 0.25f);
    }
}

TEST(RibbonTest, TheCapDropsTheOldestFiveHundredTwelve) {
    Ribbon r = straight_ribbon(24000);
    ASSERT_EQ(r.samples().size(), 24000u);
    r.track({0, 0, 24000 * 0.5f}, forward_z, up_y, 0.0f);
    ASSERT_EQ(r.samples().size(), 23489u);
    EXPECT_EQ(r.samples().front().rear.z, 512 * 0.5f);
    EXPECT_EQ(r.samples().back().rear.z, 24000 * 0.5f);
}

TEST(RibbonTest, ThePointsEndWithTheHeadOnlyWhenItHasMovedOn) {
    Ribbon r = straight_ribbon(3);
    EXPECT_EQ(r.points().size(), 3u);
    r.track({0, 0, 1.2f}, forward_z, up_y, 0.0f);  // 0.2 m past the last sample
    const auto profile = r.profile();
    ASSERT_EQ(profile.size(), 4u);
    EXPECT_EQ(profile[3].arc, 0.0f);
    EXPECT_FLOAT_EQ(profile[3].height, 0.22f);
    EXPECT_FLOAT_EQ(profile[2].arc, 0.2f);
    EXPECT_FLOAT_EQ(profile[0].arc, 1.2f);

    // An empty ribbon still has its head as its one point.
    Ribbon empty;
    EXPECT_EQ(empty.points().size(), 1u);
}

TEST(RibbonTest, TheWallGrowsFromItsHeadToFullHeight) {
    struct Case {
        float arc;
        float height;
    };
    const float at_one_metre =
        0.22f +
        0.98f * (1.0f - (1.0f - 1.0f / 2.05f) * (1.0f - 1.0f / 2.05f) * (1.0f - 1.0f / 2.05f));
    for (const Case c : {Case{0.0f, 0.22f}, Case{-1.0f, 0.22f}, Case{1.0f, at_one_metre},
                         Case{2.05f, 1.2f}, Case{40.0f, 1.2f}}) {
        SCOPED_TRACE(c.arc);
        EXPECT_FLOAT_EQ(ribbon::ribbon_height_at(c.arc), c.height);
    }
    EXPECT_NEAR(at_one_metre, 1.07f, 0.005f);
}

TEST(RibbonTest, CollapseShrinksTheWallAndEmptiesItAfterFiftyNineTicks) {
    constexpr std::uint64_t start = 1000;
    struct Case {
        std::uint64_t now;
        float scale;
        bool samples_left;
    };
    const Case cases[] = {
        {start - 5, 1.0f, true},   {start, 1.0f, true},
        {start + 30, 0.5f, true},  {start + 58, 1.0f - 58.0f * (1.0f / 60.0f), true},
        {start + 59, 0.0f, false}, {start + 500, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        Ribbon r = straight_ribbon(10);
        r.begin_collapse(start);
        r.update_collapse(c.now);
        EXPECT_FLOAT_EQ(r.scale(), c.scale);
        EXPECT_EQ(!r.samples().empty(), c.samples_left);
        EXPECT_TRUE(r.collapsing());
        EXPECT_TRUE(r.segments().empty());
        if (!c.samples_left) {
            EXPECT_EQ(r.head(), RibbonSample{});
            EXPECT_TRUE(r.profile().empty());
        }
    }
    // The drawing side's smooth scale agrees until the ribbon is emptied, then reaches 0 at 60.
    EXPECT_FLOAT_EQ(ribbon::collapse_scale(start, start + 30), 0.5f);
    EXPECT_NEAR(ribbon::collapse_scale(start, start + 59), 1.0f / 60.0f, 1e-6f);
    EXPECT_EQ(ribbon::collapse_scale(start, start + 60), 0.0f);
    EXPECT_EQ(ribbon::collapse_scale(start, start - 1), 1.0f);
}

TEST(RibbonTest, ASecondCollapseChangesNothingAndLayingRaisesACollapsedWall) {
    Ribbon r = straight_ribbon(10);
    r.begin_collapse(100);
    r.begin_collapse(110);
    EXPECT_EQ(r.collapse_start(), 100u);
    r.update_collapse(159);
    ASSERT_TRUE(r.samples().empty());
    r.update_collapse(300);
    EXPECT_EQ(r.collapse_start(), 100u);  // stays down until something raises it

    r.track({5, 0, 5}, forward_z, up_y, 0.0f);
    EXPECT_FALSE(r.collapsing());
    EXPECT_EQ(r.scale(), 1.0f);
    EXPECT_EQ(r.samples().size(), 1u);

    r.begin_collapse(400);
    r.clear_collapse();
    EXPECT_FALSE(r.collapsing());
    EXPECT_EQ(r.scale(), 1.0f);
}

TEST(RibbonTest, SegmentsJoinConsecutiveProfilePoints) {
    Ribbon one = ribbon_at({0, 0, 0});
    EXPECT_TRUE(one.segments().empty());

    Ribbon r = straight_ribbon(6);  // 2.5 m long, head on the last sample
    const auto profile = r.profile();
    const auto segments = r.segments();
    ASSERT_EQ(segments.size(), 5u);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].start, profile[i].sample.rear);
        EXPECT_EQ(segments[i].end, profile[i + 1].sample.rear);
        EXPECT_EQ(segments[i].start_height, profile[i].height);
        EXPECT_EQ(segments[i].end_height, profile[i + 1].height);
        EXPECT_EQ(segments[i].start_arc, profile[i].arc);
        EXPECT_EQ(segments[i].start_up, up_y);
    }
    EXPECT_FLOAT_EQ(segments[0].start_height, 1.2f);
    EXPECT_FLOAT_EQ(segments[4].end_height, 0.22f);
}

TEST(RibbonTest, TheCacheFollowsEveryChange) {
    Ribbon r = straight_ribbon(4);
    EXPECT_EQ(r.segments().size(), 3u);
    EXPECT_TRUE(r.cache_valid());
    r.track({0, 0, 3.0f}, forward_z, up_y, 0.0f);
    EXPECT_FALSE(r.cache_valid());
    EXPECT_EQ(r.segments().size(), 4u);
    r.truncate_samples(2);
    EXPECT_EQ(r.segments().size(), 2u);  // two samples and the head beyond them
    r.seed({9, 0, 9}, forward_z, up_y, 0.0f);
    EXPECT_TRUE(r.segments().empty());
}

TEST(RibbonTest, VisitSweepOffersTheNearbySegmentsInIndexOrder) {
    const Ribbon r = straight_ribbon(201);  // 100 m along +z
    std::vector<std::uint32_t> every(200);
    for (std::uint32_t i = 0; i < 200; ++i) {
        every[i] = i;
    }
    EXPECT_TRUE(visited_starts(r, {60, 0, 50}, {61, 0, 50}, 2.3f).empty());
    EXPECT_EQ(visited_starts(r, {-900, 0, -900}, {900, 0, 900}, 2.3f), every);
}

TEST(RibbonTest, VisitSweepMissesNoSegmentNearTheSweep) {
    // A winding ribbon, and sweeps all over it: every segment whose box comes within the margin
    // of the sweep's box must be offered, each once, in index order.
    Ribbon r = ribbon_at({0, 0, 0});
    for (int i = 1; i < 400; ++i) {
        const float a = static_cast<float>(i) * 0.05f;
        r.track({30.0f * std::sin(a) + 0.1f * static_cast<float>(i), 0, 30.0f * std::cos(a)},
                forward_z, up_y, 0.0f);
    }
    const std::vector<RibbonSegment> all = r.segments();
    constexpr float margin = 2.3f;
    for (int k = 0; k < 60; ++k) {
        const float a = static_cast<float>(k) * 0.7f;
        const Vec3 from{35.0f * std::sin(a), 0, 35.0f * std::cos(1.3f * a)};
        const Vec3 to = from + Vec3{3.0f * std::cos(a), 0, -2.0f};
        std::vector<std::uint32_t> near;
        for (std::uint32_t i = 0; i < all.size(); ++i) {
            const RibbonSegment& s = all[i];
            const float top_x = s.end.x + s.end_up.x * s.end_height;
            const float lo_x = std::min({s.start.x, s.end.x, top_x});
            const float hi_x = std::max({s.start.x, s.end.x, top_x});
            const float lo_z = std::min(s.start.z, s.end.z);
            const float hi_z = std::max(s.start.z, s.end.z);
            if (hi_x >= std::min(from.x, to.x) - margin &&
                lo_x <= std::max(from.x, to.x) + margin &&
                hi_z >= std::min(from.z, to.z) - margin &&
                lo_z <= std::max(from.z, to.z) + margin) {
                near.push_back(i);
            }
        }
        const auto seen = visited_starts(r, from, to, margin);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
        EXPECT_TRUE(std::includes(seen.begin(), seen.end(), near.begin(), near.end())) << k;
    }
}

TEST(RibbonTest, ACollapsingWallOffersNothingToSweeps) {
    Ribbon r = straight_ribbon(20);
    r.begin_collapse(5);
    r.update_collapse(10);
    ASSERT_FALSE(r.samples().empty());
    int visits = 0;
    r.visit_sweep({-900, 0, -900}, {900, 0, 900}, 2.3f, [&](const RibbonSegment&) { ++visits; });
    EXPECT_EQ(visits, 0);
}

TEST(RibbonTest, AVisitorMayReadTheRibbonItIsVisiting) {
    const Ribbon r = straight_ribbon(50);
    int outer = 0;
    int inner = 0;
    r.visit_sweep({0, 0, 0}, {0, 0, 25}, 2.3f, [&](const RibbonSegment&) {
        ++outer;
        EXPECT_EQ(r.segments().size(), 49u);
        r.visit_sweep({0, 0, 0}, {0, 0, 1}, 0.5f, [&](const RibbonSegment&) { ++inner; });
    });
    EXPECT_EQ(outer, 49);
    EXPECT_GT(inner, 0);
}

TEST(RibbonTest, CopiesAreIndependentAndStartWithAnEmptyCache) {
    Ribbon source = straight_ribbon(30);
    source.begin_collapse(3);
    source.clear_collapse();
    ASSERT_EQ(source.segments().size(), 29u);
    ASSERT_TRUE(source.cache_valid());

    Ribbon copy = source;
    EXPECT_FALSE(copy.cache_valid());
    EXPECT_EQ(copy.samples(), source.samples());
    EXPECT_EQ(copy.owner(), source.owner());
    EXPECT_EQ(copy.segments(), source.segments());

    copy.track({0, 0, 40}, forward_z, up_y, 0.0f);
    EXPECT_EQ(copy.segments().size(), 30u);
    EXPECT_EQ(source.segments().size(), 29u);

    Ribbon assigned;
    assigned = source;
    EXPECT_EQ(assigned.segments(), source.segments());

    Ribbon moved = std::move(copy);
    EXPECT_EQ(moved.segments().size(), 30u);
    EXPECT_TRUE(copy.samples().empty());  // NOLINT(bugprone-use-after-move): defined as empty
    EXPECT_TRUE(copy.segments().empty());
}

TEST(RibbonTest, ReadersOnSeveralThreadsSeeTheSameWall) {
    const Ribbon r = straight_ribbon(2000);
    std::vector<std::size_t> counts(4);
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < counts.size(); ++t) {
        readers.emplace_back([&r, &counts, t] {
            std::size_t n = r.segments().size();
            r.visit_sweep({0, 0, 0}, {0, 0, 1000}, 2.3f, [&](const RibbonSegment&) { ++n; });
            counts[t] = n;
        });
    }
    for (auto& thread : readers) {
        thread.join();
    }
    for (const std::size_t n : counts) {
        EXPECT_EQ(n, 2 * 1999u);
    }
}

}  // namespace
